// The bytes of the chat link: builders against vectors taken from the message tables, the bounded page
// and answer readers, the gateway order, and the supervision rules as a table.
#include "link/VLTLinkFrames.h"

#include <gtest/gtest.h>

#include "link/VLTLinkSupervision.h"
#include "peer/ChatServer.h"
#include "support/TestSupport.h"

using testing_support::Bytes;

namespace {

std::vector<uint8_t> Head(uint16_t type, uint16_t length)
{
    return {0x56, 0x4C, 0x54, 0x20, static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8),
            static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(VLTLinkFrames, LogInRequestIs86BytesWithAccountCutAndCombinedPassword)
{
    // Account of 12 characters: the first 11 go out; presence 0 becomes 1.
    const auto frame = vlt::BuildLoginRequest("abcdefghijkl", "Secret1", "3.5.1", 0);
    const auto expected = Bytes(
        "56 4c 54 20 64 00 4e 00 61 62 63 64 65 66 67 68"
        "69 6a 6b 00 a7 67 aa dd 91 76 f8 af f4 02 c9 00"
        "33 2e 35 2e 31 00 00 00 00 00 00 00 00 00 00 00"
        "00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00"
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        "00 00 00 00 00 00");
    EXPECT_EQ(frame, expected);
    // A chosen presence is sent as it is; the version is cut to 19 characters.
    const auto busy = vlt::BuildLoginRequest("a", "p", std::string(30, 'v'), 2);
    EXPECT_EQ(busy[8 + 44], 2);
    EXPECT_EQ(busy[8 + 24 + 18], 'v');
    EXPECT_EQ(busy[8 + 24 + 19], 0);
}

TEST(VLTLinkFrames, TheTestServerUndoesThePasswordCombination)
{
    const struct { std::string account, password, seen; } cases[] = {
        {"alice", "Secret1", "Secret1"},
        {"abcdefghijkl", "PassWord", "PassWord"},
        {"x", "123456789012", "12345678901"},     // a 12-character password goes out with its first 11
        {"", "pw", "pw"},
    };
    for (const auto& c : cases) {
        const auto frame = vlt::BuildLoginRequest(c.account, c.password, "1", 1);
        EXPECT_EQ(frame[8 + 12 + 11], 0);
        EXPECT_EQ(peer::UncombinePassword(c.account.substr(0, 11), frame.data() + 8 + 12), c.seen) << c.account;
    }
}

TEST(VLTLinkFrames, RequestBuildersMatchTheirTables)
{
    GROUP_INFO group;
    group.groupId = 0x01020304;
    vlt::CopyField(group.name, "Friends");
    group.expanded = 1;
    std::vector<uint8_t> groupBody(45, 0);
    groupBody[0] = 4; groupBody[1] = 3; groupBody[2] = 2; groupBody[3] = 1;
    std::memcpy(groupBody.data() + 4, "Friends", 7);
    groupBody[44] = 1;

    std::vector<uint8_t> turn(16, 0);
    std::memcpy(turn.data(), "abcdefghijk", 11);      // 12-character account cut to 11
    turn[12] = 0xFE; turn[13] = 0xFF; turn[14] = 0xFF; turn[15] = 0xFF;   // group -2

    std::vector<uint8_t> extra(24, 0);
    std::memcpy(extra.data(), "alice", 5);
    std::memcpy(extra.data() + 12, "alice", 5);

    std::vector<uint8_t> flockId(12, 0);
    std::memcpy(flockId.data(), "90001", 5);

    std::vector<uint8_t> confirm(68, 0);
    std::memcpy(confirm.data(), "notifier", 8);
    std::memcpy(confirm.data() + 12, "alice", 5);
    std::memset(confirm.data() + 24, 'n', 39);        // nickname cut to 39
    confirm[64] = 0x78; confirm[65] = 0x56; confirm[66] = 0x34; confirm[67] = 0x12;

    const struct { const char* name; vlt::Frame frame; std::vector<uint8_t> expected; } cases[] = {
        {"196", vlt::BuildFrame(MSG_FRIEND_GROUP_LIST_REQ), Head(196, 0)},
        {"113", vlt::BuildFrame(MSG_SYS_GROUP_LIST_REQ), Head(113, 0)},
        {"111", vlt::BuildFrame(MSG_FLOCK_LIST_REQ), Head(111, 0)},
        {"101", vlt::BuildFrame(MSG_FRIEND_LIST_REQ), Head(101, 0)},
        {"244", vlt::BuildFrame(MSG_FILE_SERVER_LIST_REQ), Head(244, 0)},
        {"756", vlt::BuildFrame(MSG_GATEWAY_LIST_REQ), Head(756, 0)},
        {"115", vlt::BuildFrame(MSG_KEEP_MSG_REQ), Head(115, 0)},
        {"187", vlt::BuildFrame(MSG_FLOCK_KEEP_MSG_REQ), Head(187, 0)},
        {"191", vlt::BuildFrame(MSG_PING), Bytes("56 4C 54 20 BF 00 00 00")},
        {"192", vlt::BuildFrame(MSG_KEEP_ALIVE), Bytes("56 4C 54 20 C0 00 00 00")},
        {"109", vlt::BuildIdRequest(MSG_FLOCK_USER_LIST_REQ, "90001"), Concat(Head(109, 12), flockId)},
        {"762", vlt::BuildIdRequest(MSG_USER_CHAT_BULLETIN_REQ, "90001"), Concat(Head(762, 12), flockId)},
        {"198", vlt::BuildModifyFriendGroup(group), Concat(Head(198, 45), groupBody)},
        {"199", vlt::BuildTurnToGroup("abcdefghijkl", -2), Concat(Head(199, 16), turn)},
        {"142", vlt::BuildOnlineState(3), Concat(Head(142, 1), {3})},
        {"193", vlt::BuildAccountExtraRequest("alice", "alice"), Concat(Head(193, 24), extra)},
        {"761", vlt::BuildNoticeConfirmResponse("notifier", "alice", std::string(50, 'n'), 0x12345678),
         Concat(Head(761, 68), confirm)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.frame, c.expected) << c.name;
}

TEST(VLTLinkFrames, PagesAreBoundedByTheirBody)
{
    auto page = [](uint16_t total, uint16_t start, uint16_t num, std::size_t entries, std::size_t extra = 0) {
        std::vector<uint8_t> body(6 + entries * 45 + extra, 0xAB);
        body[0] = static_cast<uint8_t>(total); body[1] = static_cast<uint8_t>(total >> 8);
        body[2] = static_cast<uint8_t>(start); body[3] = static_cast<uint8_t>(start >> 8);
        body[4] = static_cast<uint8_t>(num); body[5] = static_cast<uint8_t>(num >> 8);
        return body;
    };
    const struct { const char* name; std::vector<uint8_t> body; bool ok; std::size_t count; bool last; } cases[] = {
        {"empty list", page(0, 0, 0, 0), true, 0, true},
        {"first of two", page(3, 0, 2, 2), true, 2, false},
        {"second of two", page(3, 2, 1, 1), true, 1, true},
        {"lying count", page(1000, 0, 1000, 2), true, 2, true},
        {"short last entry", page(2, 0, 2, 1, 44), true, 1, true},
        {"no wrap at 16 bits", page(0, 0xFFFF, 1, 1), true, 1, false},
        {"short head", std::vector<uint8_t>(5, 0), false, 0, false},
    };
    for (const auto& c : cases) {
        vlt::PageView view;
        EXPECT_EQ(vlt::ReadPage(c.body, 0, 45, view), c.ok) << c.name;
        EXPECT_EQ(view.count, c.count) << c.name;
        EXPECT_EQ(view.last, c.last) << c.name;
        EXPECT_EQ(view.entries.size(), view.count * 45) << c.name;
    }
}

TEST(VLTLinkFrames, FramesAndAnswersAreReadWithinTheirBytes)
{
    vlt::FrameView f;
    auto bytes = Concat(Head(757, 100), {1, 2, 3});                  // says 100, holds 3
    ASSERT_TRUE(vlt::ReadFrame(bytes, f));
    EXPECT_EQ(f.type, 757);
    EXPECT_EQ(f.body.size(), 3u);
    EXPECT_FALSE(vlt::ReadFrame(Bytes("56 4C 54 21 01 00 00 00"), f));

    std::vector<uint8_t> answer(532, 0);
    std::memcpy(answer.data(), "alice", 5);
    answer[401] = 1;
    std::memset(answer.data() + 405, 'x', 124);                       // unterminated text
    answer[529] = 0x34; answer[530] = 0x12; answer[531] = 7;
    vlt::LoginAnswer a;
    ASSERT_TRUE(vlt::ReadLoginAnswer(answer, a));
    EXPECT_EQ(a.result, 1);
    EXPECT_EQ(std::string(a.record.text), std::string(123, 'x'));
    EXPECT_EQ(a.record.value, 0x1234);
    EXPECT_EQ(a.record.flag, 7);
    EXPECT_EQ(a.record.zero, 0);
    EXPECT_FALSE(vlt::ReadLoginAnswer(std::span<const uint8_t>(answer).first(531), a));

    std::vector<uint8_t> notice(2284, 'L');                           // nothing terminated
    vlt::NOTICE_CONFIRM_INFO n;
    ASSERT_TRUE(vlt::ReadNotice(notice, n));
    EXPECT_EQ(std::strlen(n.shortText), 127u);
    EXPECT_EQ(std::strlen(n.longText), 2047u);
    EXPECT_FALSE(vlt::ReadNotice(std::span<const uint8_t>(notice).first(2283), n));
}

TEST(VLTLinkFrames, GatewaysAreTriedFromTheAccountsIndex)
{
    // 0x2B5 over the characters: 8-bit sum 0xB5 = 181, 181 mod 3 = 1.
    const std::string account = "ccccccc";                           // 7 * 0x63 = 0x2B5
    EXPECT_EQ(vlt::GatewayOrder(account, 3), (std::vector<int>{1, 2, 0, -1}));
    EXPECT_EQ(vlt::GatewayOrder(account, 0), (std::vector<int>{-1}));
    EXPECT_EQ(vlt::GatewayOrder("", 4), (std::vector<int>{0, 1, 2, 3, -1}));
    // Only 11 characters count.
    EXPECT_EQ(vlt::FirstGatewayIndex("aaaaaaaaaaa", 7), vlt::FirstGatewayIndex("aaaaaaaaaaab", 7));
}

TEST(VLTLinkSupervision, DecidesByStatusSpansAndPing)
{
    using A = SupervisionAction;
    const struct { int status, socketState; int64_t recv, send, reconn; bool ping; A action; bool unconfirmed = false; } cases[] = {
        {4, 3, 0, 4, 0, false, A::KeepAlive},      // send span > 3
        {4, 3, 0, 3, 0, false, A::None},
        {4, 3, 6, 4, 0, false, A::KeepAlive},      // keep-alive first, nothing more this second
        {4, 3, 6, 0, 0, false, A::Ping},
        {4, 3, 5, 0, 0, false, A::None},
        {4, 3, 6, 0, 0, true, A::None},
        {4, 3, 10, 0, 0, true, A::ReconnectSilent},
        {4, 3, 10, 0, 0, false, A::Ping},
        {4, 3, 9, 0, 0, true, A::None},
        // Through a proxy, written messages or receipts the server has not shown it read: a ping asks, one at a time.
        {4, 3, 0, 0, 0, false, A::Ping, true},
        {4, 3, 0, 0, 0, true, A::None, true},
        {4, 3, 0, 4, 0, false, A::KeepAlive, true},
        {4, 3, 10, 0, 0, true, A::ReconnectSilent, true},
        {4, 2, 0, 0, 0, false, A::ReconnectLost, true},
        {3, 2, 0, 0, 0, false, A::None, true},
        {4, 2, 0, 0, 0, false, A::ReconnectLost},
        {2, 0, 0, 0, 0, false, A::ReconnectRetry},
        {3, 2, 50, 50, 11, false, A::ReconnectRetry},
        {3, 2, 50, 50, 10, false, A::None},
        {1, 2, 100, 100, 100, false, A::None},     // the first log-in is never retried
        {0, 0, 100, 100, 100, false, A::None},
    };
    for (const auto& c : cases) {
        SupervisionState s;
        s.hasSocket = true;
        s.status = c.status;
        s.socketState = c.socketState;
        s.recvSpan = c.recv;
        s.sendSpan = c.send;
        s.reconnectSpan = c.reconn;
        s.pingPending = c.ping;
        s.unconfirmed = c.unconfirmed;
        EXPECT_EQ(DecideSupervision(s), c.action)
            << "status " << c.status << " recv " << c.recv << " send " << c.send << " reconn " << c.reconn
            << " unconfirmed " << c.unconfirmed;
    }
    EXPECT_EQ(DecideSupervision(SupervisionState{}), A::None);     // no socket
}
