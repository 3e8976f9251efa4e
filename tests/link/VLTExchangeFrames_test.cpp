// The bytes of the smaller exchanges: every builder against a body laid out by offset from the message
// tables (with the test server's own writer), a few whole frames as literal vectors, and the bounded
// body readers.
#include "link/VLTExchangeFrames.h"

#include <gtest/gtest.h>

#include "peer/PeerFrame.h"
#include "support/TestSupport.h"

using peer::BodyWriter;
using testing_support::Bytes;

namespace {

// Frames the expected body with the test server's encoder instead of the library's, so a wrong
// type or length in a built header shows up as a mismatch.
std::vector<uint8_t> FrameOf(uint16_t type, const std::vector<uint8_t>& body) { return peer::EncodeFrame(type, body); }

// Appends the text with no terminator and no length update, so the head passed in must already
// hold the text's length.
std::vector<uint8_t> WithText(std::vector<uint8_t> head, const std::string& text)
{
    head.insert(head.end(), text.begin(), text.end());
    return head;
}

}  // namespace

// Spells out the 8 header bytes by hand, so these vectors do not depend on the test server's
// encoder: four fixed bytes, then type and body length as little-endian 16-bit values. For 143, 8f
// 00 is the type and 19 00 is 25, two 12-byte accounts plus the state byte.
TEST(VLTExchangeFrames, WholeFramesMatchLiteralVectors)
{
    // 143 typing: both accounts lower-cased, the state byte last.
    EXPECT_EQ(vlt::BuildInputState("Alice", "BOB", 1),
              Bytes("56 4c 54 20 8f 00 19 00 61 6c 69 63 65 00 00 00 00 00 00 00"
                    "62 6f 62 00 00 00 00 00 00 00 00 00 01"));
    // 747 echo answer.
    EXPECT_EQ(vlt::BuildEchoResponse(0x5a), Bytes("56 4c 54 20 eb 02 01 00 5a"));
    // 162 remove a member: flock id and account, 24 bytes; a 12-character account keeps 11.
    EXPECT_EQ(vlt::BuildFlockMemberRequest(MSG_DEL_FLOCK_USER_REQ, "10032", "abcdefghijkl"),
              Bytes("56 4c 54 20 a2 00 18 00 31 30 30 33 32 00 00 00 00 00 00 00"
                    "61 62 63 64 65 66 67 68 69 6a 6b 00"));
}

// Body bytes that a writer chain below does not mention are expected to be zero, which is how
// padding and cleared fields get checked.
TEST(VLTExchangeFrames, RequestBuildersMatchTheirTables)
{
    // The expected body also holds 1 at offset 12 and 25 at offset 131, which this test does not
    // set: they have to come from the struct's defaults or the builder.
    SEARCH_USER_REQ search;
    vlt::CopyField(search.ownAccount, "alice");
    vlt::CopyField(search.sex, "1");
    search.ageBand = 80;
    search.experience = 'C';
    vlt::CopyField(search.interests, std::string(23, '0'));
    search.tradingStyles = 5;

    ADD_FRIEND_REQ add;
    vlt::CopyField(add.requester, "alice");
    vlt::CopyField(add.requesterNick, "Al");
    vlt::CopyField(add.target, "bob");
    vlt::CopyField(add.remark, std::string(50, 'r'));       // at most 39 characters go out

    CREATE_FLOCK_REQ create;
    vlt::CopyField(create.name, "Traders");
    vlt::CopyField(create.intro, "intro");
    create.sequence = 7;

    INVITE_FLOCK_USER_REQ invite;
    vlt::CopyField(invite.flockId, "9001");
    vlt::CopyField(invite.flockName, "Traders");
    // The invited account belongs at offset 52 and the inviter at 64; different names make a swap
    // of these equally wide fields visible.
    vlt::CopyField(invite.invited, "bob");
    vlt::CopyField(invite.inviter, "alice");
    vlt::CopyField(invite.inviterNick, "Al");

    JOIN_FLOCK_REQ join;
    vlt::CopyField(join.applicant, "carol");
    vlt::CopyField(join.applicantNick, "Cc");
    vlt::CopyField(join.flockId, "9001");
    vlt::CopyField(join.remark, "hi");

    FLOCK_USER_NICK_INFO nick;
    vlt::CopyField(nick.flockId, "9001");
    vlt::CopyField(nick.account, "alice");
    vlt::CopyField(nick.nickName, "Boss");

    BAN_FLOCK_USER_REQ ban;
    vlt::CopyField(ban.flockId, "9001");
    vlt::CopyField(ban.ownAccount, "alice");
    vlt::CopyField(ban.member, "bob");
    ban.ban = 1;
    // Four different bytes expose a wrong byte order. The value starts at offset 37, straight
    // after the one-byte flag at 36, so alignment padding would move it to 40 and fail the case.
    ban.until = 0x01020304;
    ban.result = 9;                                          // always sent as 0

    // The frames are built while this table is initialised, so the structs above must be complete
    // by here. The bulletin row hands 250 characters straight to its builder and expects 199 in a
    // 200-byte field, so that cut is the builder's own. The picture row expects 32 raw characters
    // from offset 28, filling the 60-byte body with no terminator.
    const struct {
        const char* name;
        vlt::Frame built;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"136 search", vlt::BuildSearchUser(search),
         FrameOf(136, BodyWriter(135).Text(0, 12, "alice").U32(12, 1).Text(68, 10, "1").U32(78, 80).U8(82, 'C')
                          .Text(83, 40, std::string(23, '0')).U32(123, 5).U32(131, 25).Take())},
        {"130 add friend", vlt::BuildAddFriendRequest(add),
         FrameOf(130, BodyWriter(108).Text(0, 12, "alice").Text(12, 40, "Al").Text(52, 12, "bob")
                          .Text(64, 40, std::string(39, 'r')).Take())},
        {"150 create flock", vlt::BuildCreateFlock(create),
         FrameOf(150, BodyWriter(124).Text(0, 40, "Traders").Text(40, 80, "intro").U32(120, 7).Take())},
        {"154 invite", vlt::BuildInviteFlockUser(invite),
         FrameOf(154, BodyWriter(116).Text(0, 12, "9001").Text(12, 40, "Traders").Text(52, 12, "bob").Text(64, 12, "alice")
                          .Text(76, 40, "Al").Take())},
        {"156 join", vlt::BuildJoinFlock(join),
         FrameOf(156, BodyWriter(104).Text(0, 12, "carol").Text(12, 40, "Cc").Text(52, 12, "9001").Text(64, 40, "hi").Take())},
        {"183 nickname", vlt::BuildModifyFlockNickName(nick),
         FrameOf(183, BodyWriter(64).Text(0, 12, "9001").Text(12, 12, "alice").Text(24, 40, "Boss").Take())},
        {"252 ban", vlt::BuildBanFlockUser(ban),
         FrameOf(252, BodyWriter(42).Text(0, 12, "9001").Text(12, 12, "alice").Text(24, 12, "bob").U8(36, 1)
                          .U32(37, 0x01020304).Take())},
        {"254 ban list", vlt::BuildFlockMemberRequest(MSG_FLOCK_BAN_USER_LIST_REQ, "9001", "alice"),
         FrameOf(254, BodyWriter(24).Text(0, 12, "9001").Text(12, 12, "alice").Take())},
        {"158 set manager", vlt::BuildFlockMemberRequest(MSG_SET_FLOCK_ADMIN_REQ, "9001", "bob"),
         FrameOf(158, BodyWriter(24).Text(0, 12, "9001").Text(12, 12, "bob").Take())},
        {"152 dismiss", vlt::BuildIdRequest(MSG_DISMISS_FLOCK_REQ, "9001"), FrameOf(152, BodyWriter(12).Text(0, 12, "9001").Take())},
        {"247 detail", vlt::BuildIdRequest(MSG_USER_DETAIL_INFO_REQ_NEW, "bob"), FrameOf(247, BodyWriter(12).Text(0, 12, "bob").Take())},
        {"758 flock bulletin", vlt::BuildSetFlockBulletin("alice", std::string(250, 'b'), "9001"),
         FrameOf(758, BodyWriter(224).Text(0, 12, "alice").Text(12, 200, std::string(199, 'b')).Text(212, 12, "9001").Take())},
        {"210 picture", vlt::BuildUploadPictureRequest("bob", "alice", 3, std::string(32, 'a')),
         FrameOf(210, BodyWriter(60).Text(0, 12, "bob").Text(12, 12, "alice").U32(24, 3)
                          .Raw(28, std::vector<uint8_t>(32, 'a')).Take())},
        {"244 file servers", vlt::BuildFrame(MSG_FILE_SERVER_LIST_REQ), FrameOf(244, {})},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the streamed name tells which row
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(c.built, c.expected) << c.name;
}

// These bodies are a fixed head followed by a variable text, with the text's byte count in the
// last two bytes of the head. The text is a separate builder argument and goes out without a
// terminator, so "ok!" gives 72 + 3 bytes.
TEST(VLTExchangeFrames, AnswersCarryTheirTextBehindTheHead)
{
    ADD_FRIEND_RSP friendAnswer;
    vlt::CopyField(friendAnswer.answerer, "bob");
    vlt::CopyField(friendAnswer.answererNick, "Bo");
    vlt::CopyField(friendAnswer.requester, "alice");
    friendAnswer.sequence = 12;
    friendAnswer.agreed = 1;
    // Deliberately wrong: the expected head holds 3 at offset 70. Copying 999 would announce 996
    // bytes that the frame does not contain.
    friendAnswer.textLength = 999;                           // set from the text
    EXPECT_EQ(vlt::BuildAddFriendResponse(friendAnswer, "ok!"),
              FrameOf(131, WithText(BodyWriter(72).Text(0, 12, "bob").Text(12, 40, "Bo").Text(52, 12, "alice").U32(64, 12)
                                        .U16(68, 1).U16(70, 3).Take(), "ok!")));

    // An invitation answer with a text of 20 bytes is a frame of 8 + 100 bytes; the text stops at 127.
    INVITE_FLOCK_USER_RSP invite;
    vlt::CopyField(invite.flockId, "9001");
    vlt::CopyField(invite.answerer, "bob");
    vlt::CopyField(invite.answererNick, "Bo");
    vlt::CopyField(invite.inviter, "alice");
    invite.agreed = 1;
    const std::string twenty(20, 't');
    const auto built = vlt::BuildInviteFlockUserResponse(invite, twenty);
    EXPECT_EQ(built.size(), 8u + 100u);
    EXPECT_EQ(built, FrameOf(155, WithText(BodyWriter(80).Text(0, 12, "9001").Text(12, 12, "bob").Text(24, 40, "Bo")
                                               .Text(64, 12, "alice").U16(76, 1).U16(78, 20).Take(), twenty)));
    EXPECT_EQ(vlt::BuildInviteFlockUserResponse(invite, std::string(300, 'x')).size(), 8u + 80u + 127u);

    // Bytes 12 to 51 and 104 to 105 are expected as zero although nothing is assigned there, so
    // this case relies on the struct starting out cleared.
    JOIN_FLOCK_RSP join;
    vlt::CopyField(join.applicant, "carol");
    vlt::CopyField(join.flockId, "9001");
    vlt::CopyField(join.flockName, "Traders");
    EXPECT_EQ(vlt::BuildJoinFlockResponse(join, "no"),
              FrameOf(157, WithText(BodyWriter(108).Text(0, 12, "carol").Text(52, 12, "9001").Text(64, 40, "Traders")
                                        .U16(106, 2).Take(), "no")));
}

TEST(VLTExchangeFrames, TransferSignallingMatchesItsTables)
{
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    TRANS_FILE_REQ offer;
    vlt::CopyField(offer.sender, "alice");
    vlt::CopyField(offer.receiver, "bob");
    // Larger than 65535, so a size cut to 16 bits would arrive as 4464 and fail the case.
    offer.fileSize = 70000;
    vlt::CopyField(offer.fileName, "report.pdf");
    // All 32 characters must reach the frame; a copy that reserves a terminator inside the field
    // would keep 31.
    vlt::CopyMd5Field(offer.md5, md5);
    offer.partCount = 3;
    offer.kind = 0;

    TRANS_FILE_RSP answer;
    vlt::CopyField(answer.account, "bob");
    vlt::CopyField(answer.other, "alice");
    vlt::CopyMd5Field(answer.md5, md5);
    answer.accepted = 1;
    answer.serverIndex = 2;
    answer.kind = 6;
    answer.fromReceiver = 1;

    TRANS_FILE_CONNECT connect;
    // The mixed case matters: this one struct feeds both the 246 and the 243 frame, and the
    // message type decides whether the accounts are lower-cased.
    vlt::CopyField(connect.account, "Bob");
    vlt::CopyField(connect.other, "ALICE");
    vlt::CopyMd5Field(connect.md5, md5);
    connect.serverIndex = 2;

    OLD_TRANS_FILE_REQ old;
    vlt::CopyField(old.sender, "alice");
    vlt::CopyField(old.receiver, "bob");
    old.transferId = 41;
    // One byte at offset 28, with the next 32-bit value directly at 29, so this layout has no
    // alignment padding either.
    old.offerByte = ' ';
    old.six = 6;
    old.blockSize = 2048;
    old.fileSize = 5000;
    vlt::CopyField(old.fileName, "a.txt");
    old.kind = 0;
    vlt::CopyMd5Field(old.md5, md5);

    OLD_TRANS_FILE_RSP oldAnswer;
    vlt::CopyField(oldAnswer.account, "bob");
    vlt::CopyField(oldAnswer.other, "alice");
    oldAnswer.transferId = 41;
    oldAnswer.accepted = 1;

    OLD_TRANS_FILE_BLOCK_HEAD page;
    vlt::CopyField(page.sender, "bob");
    vlt::CopyField(page.receiver, "alice");
    page.transferNo = 41;
    page.blockCount = 3;
    page.index = 1;
    page.check = 1;
    page.flag = 3;
    // The expected 42 bytes contain no 77, so the builder has to clear the count rather than copy
    // it.
    page.textLength = 77;                                    // the head goes alone

    OLD_TRANS_FILE_CANCEL_INFO cancel;
    vlt::CopyField(cancel.account, "alice");
    vlt::CopyField(cancel.other, "bob");
    cancel.transferId = 41;

    OLD_TRANS_FILE_LINK_INFO link;
    vlt::CopyField(link.receiver, "bob");
    vlt::CopyField(link.sender, "alice");
    vlt::CopyField(link.address, "127.0.0.1");
    link.transferId = 41;
    link.linkNo = 2;
    link.value = 99;

    // The digest travels as its 32 ASCII characters, not as 16 binary bytes.
    const std::vector<uint8_t> md5Bytes(md5.begin(), md5.end());
    const struct {
        const char* name;
        vlt::Frame built;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"241", vlt::BuildTransFileRequest(offer),
         FrameOf(241, BodyWriter(196).Text(0, 12, "alice").Text(12, 12, "bob").U32(24, 70000).Text(28, 128, "report.pdf")
                          .Raw(156, md5Bytes).U32(188, 3).U32(192, 0).Take())},
        {"242", vlt::BuildTransFileResponse(answer),
         FrameOf(242, BodyWriter(69).Text(0, 12, "bob").Text(12, 12, "alice").Raw(24, md5Bytes).U32(56, 1).U32(60, 2)
                          .U32(64, 6).U8(68, 1).Take())},
        {"246 keeps the case", vlt::BuildTransFileConnect(MSG_TRANS_FILE_CONNECT_REQ, connect),
         FrameOf(246, BodyWriter(60).Text(0, 12, "Bob").Text(12, 12, "ALICE").Raw(24, md5Bytes).U32(56, 2).Take())},
        {"243 lower-cases", vlt::BuildTransFileConnect(MSG_TRANS_FILE_CONNECT_RSP, connect),
         FrameOf(243, BodyWriter(60).Text(0, 12, "bob").Text(12, 12, "alice").Raw(24, md5Bytes).U32(56, 2).Take())},
        {"120", vlt::BuildOldTransFileRequest(old),
         FrameOf(120, BodyWriter(202).Text(0, 12, "alice").Text(12, 12, "bob").U32(24, 41).U8(28, ' ').U32(29, 6)
                          .U32(33, 2048).U32(37, 5000).Text(41, 128, "a.txt").U8(169, 0).Raw(170, md5Bytes).Take())},
        {"121", vlt::BuildOldTransFileResponse(oldAnswer),
         FrameOf(121, BodyWriter(36).Text(0, 12, "bob").Text(12, 12, "alice").U32(24, 41).U32(28, 1).Take())},
        {"122", vlt::BuildOldTransFilePage(page),
         FrameOf(122, BodyWriter(42).Text(0, 12, "bob").Text(12, 12, "alice").U32(24, 41).U16(28, 3).U16(30, 1).U16(32, 1)
                          .U32(36, 3).Take())},
        {"123", vlt::BuildOldTransFileCancel(cancel),
         FrameOf(123, BodyWriter(29).Text(0, 12, "alice").Text(12, 12, "bob").U32(24, 41).Take())},
        {"222", vlt::BuildOldTransFileLink(link),
         FrameOf(222, BodyWriter(53).Text(0, 12, "bob").Text(12, 12, "alice").Text(24, 20, "127.0.0.1").U32(44, 41)
                          .U8(48, 2).U32(49, 99).Take())},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.built, c.expected) << c.name;
}

TEST(VLTExchangeFrames, ProfilePresenceAndErrorLog)
{
    // A hidden user of type 3 tells the server "online"; any other hidden user says hidden.
    EXPECT_EQ(vlt::PresenceToSend(VLT_STATE_HIDE, 3), VLT_STATE_ONLINE);
    // Both conditions are needed for the switch to online: here the state is hidden but the type
    // is not 3, and in the next check the type is 3 but the state is away. Both pass through
    // unchanged.
    EXPECT_EQ(vlt::PresenceToSend(VLT_STATE_HIDE, 1), VLT_STATE_HIDE);
    EXPECT_EQ(vlt::PresenceToSend(VLT_STATE_AWAY, 3), VLT_STATE_AWAY);

    USER_DETAIL_INFO me;
    vlt::CopyField(me.user.account, "alice");
    // The builder has to give up the last character, index 39, for the zero, or a reader of the
    // field would run on into whatever follows it.
    std::memset(me.area, 'x', sizeof me.area);               // unterminated: goes out terminated
    const auto profile = vlt::BuildModifyUserInfo(me);
    // ASSERT leaves the test on failure, because the next lines index into the frame and must not
    // read past a short one. It stands before the time zone override, so this early exit cannot
    // leave the override set.
    ASSERT_EQ(profile.size(), 8u + 401u);
    EXPECT_EQ(profile[4], 134);
    EXPECT_EQ(profile[8 + offsetof(USER_DETAIL_INFO, area) + 39], 0);

    // Pins the bias so that the result does not depend on the machine's time zone. The setting is
    // static, so it is cleared at the end to keep it from reaching later tests in the same
    // process.
    CTimeValue::SetTimeZoneBiasForTest(-480);
    CTimeValue at;
    // Single-digit parts show the zero padding: 8, 5, 9, 7, 3 become 0805 09:07:03. With the
    // bracketed 2 the text is 23 characters, which fits its 32-byte field at offset 24.
    at.SetDateTime(2024, 8, 5, 9, 7, 3);
    EXPECT_EQ(vlt::BuildUploadErrorMsg("alice", 2, at),
              FrameOf(249, BodyWriter(56).Text(0, 12, "alice").Text(24, 32, "[2] [20240805 09:07:03]").Take()));
    CTimeValue::ClearTimeZoneBiasForTest();
}

// A read that does not fit gives zero, an empty string or a shortened one instead of failing. The
// body has five bytes, so the last valid index is 4.
TEST(VLTExchangeFrames, BodyReadersNeverPassTheBody)
{
    const std::vector<uint8_t> body = {'a', 'b', 'c', 0x34, 0x12};
    // The two bytes are read little-endian, and this read ends exactly at the end of the body,
    // which must still succeed.
    EXPECT_EQ(vlt::BodyU16(body, 3), 0x1234);
    EXPECT_EQ(vlt::BodyU16(body, 4), 0);                    // one byte left
    // Four bytes from offset 2 would need index 5, so the result is zero and not a value made from
    // the three bytes left.
    EXPECT_EQ(vlt::BodyU32(body, 2), 0u);
    EXPECT_EQ(vlt::BodyField(body, 0, 12), std::string("abc\x34\x12"));   // unterminated: cut at the body
    // The offset itself lies past the end. A reader that computes 5 - 9 in unsigned arithmetic
    // without checking first would get a huge remainder.
    EXPECT_EQ(vlt::BodyField(body, 9, 12), "");
    // After the offset come the stated length and a cap, and the smallest of these and the bytes
    // left wins: of 100, 4 and 2 it is 2, giving "bc"; on the next line, of 1, 4 and 100 it is 1.
    EXPECT_EQ(vlt::BodyTail(body, 1, 100, 2), "bc");
    EXPECT_EQ(vlt::BodyTail(body, 1, 1, 100), "b");
    // Bytes above 0x7f pass through unchanged, and the Z behind them is still lowered.
    EXPECT_EQ(vlt::LowerAccount("AbC\xb0\xa1Z"), "abc\xb0\xa1z");
}
