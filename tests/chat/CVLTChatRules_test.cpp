/*
 * Pins down the byte-level results of the static functions in CVLTChatRules, most of them as
 * tables of inputs and expected outputs. Chinese literals pass through Gbk first, because the
 * rules count, cut and store text as GBK bytes, in which a Chinese character takes two. The tests
 * share no state and may run in any order. Where one text is built and read back, as with the
 * recall record, the exact bytes are compared before the round trip, so an error made the same way
 * in both directions would still show.
 */
#include "chat/CVLTChatRules.h"

#include <gtest/gtest.h>

#include "data/FixedField.h"
#include "data/VLTContactRecords.h"
#include "foundation/strCoding.h"
#include "platform/Cp936.h"

namespace {

// Literals in this source are UTF-8, where a Chinese character takes three bytes, so sizes and
// limits are right only after this conversion.
std::string Gbk(const char* utf8) { return platform::Utf8StdToGbk(utf8); }

// Reduces pieces to their byte lengths, enough where the text is one repeated letter and only the
// cut positions matter.
std::vector<std::size_t> Sizes(const std::vector<std::string>& pieces)
{
    std::vector<std::size_t> out;
    for (const auto& p : pieces) out.push_back(p.size());
    return out;
}

TEST(CVLTChatRules, LayoutByOwnUserType)
{
    // The index is the user type: 1 and 8 share layout 407, type 3 has 1004 and the others fall to
    // 308.
    const int expected[] = {308, 407, 308, 1004, 308, 308, 308, 308, 407};
    for (int type = 0; type <= 8; ++type) EXPECT_EQ(CVLTChatRules::LayoutId(type), expected[type]) << type;
}

TEST(CVLTChatRules, PiecesAreCutAtTheLimitByBytes)
{
    // An empty text gives no piece at all, not one empty piece. A text exactly as long as the
    // limit stays whole, and one byte more starts a new piece: 3601 = 1800 + 1800 + 1.
    const struct {
        std::size_t length, limit;
        std::vector<std::size_t> sizes;
    } cases[] = {
        {0, 1800, {}},
        {1, 1800, {1}},
        {1800, 1800, {1800}},
        {1801, 1800, {1800, 1}},
        {3601, 1800, {1800, 1800, 1}},
        {5000, 5000, {5000}},
    };
    for (const auto& c : cases) EXPECT_EQ(Sizes(CVLTChatRules::CutPieces(std::string(c.length, 'a'), c.limit)), c.sizes) << c.length;
}

TEST(CVLTChatRules, PiecesKeepCharactersAndTokensWhole)
{
    // The cut may not fall between these two bytes, as neither half is a character by itself.
    const std::string han = Gbk("中");   // two bytes
    // 1799 ASCII bytes, then a character whose lead byte is byte 1800: it goes whole into the next piece.
    const std::string text = std::string(1799, 'a') + han + "b";
    const auto pieces = CVLTChatRules::CutPieces(text, 1800);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], std::string(1799, 'a'));
    EXPECT_EQ(pieces[1], han + "b");
    // A Chinese text: every piece ends on a whole character.
    std::string chinese;
    for (int i = 0; i < 1000; ++i) chinese += han;
    // The leading "x" shifts the characters to odd offsets, so byte 1800 is a lead byte. The 2001
    // bytes must therefore split as 1799 and 202; without the "x" the limit would fall between two
    // characters and prove nothing.
    for (const std::string& piece : CVLTChatRules::CutPieces("x" + chinese, 1800)) {
        EXPECT_LE(piece.size(), 1800u);
        // Half a character would not survive the trip to UTF-16 and back, so equality shows that
        // the piece holds whole characters.
        EXPECT_EQ(platform::Utf16ToGbk(platform::GbkToUtf16(piece)), piece);
    }
    // Tokens that straddle the limit move whole into the next piece.
    for (const std::string& token : {std::string("{#12#}"), std::string("<#pic=0123456789abcdef0123456789abcdef>"),
                                    "[@" + Gbk("李明") + "]"}) {
        // Leaves two bytes free before the limit, so each token would start in the first piece but
        // not fit there.
        const std::string filler(1798, 'a');
        const auto cut = CVLTChatRules::CutPieces(filler + token + "z", 1800);
        ASSERT_EQ(cut.size(), 2u) << token;
        EXPECT_EQ(cut[0], filler);
        EXPECT_EQ(cut[1], token + "z");
    }
    // A token longer than a piece is cut at characters rather than never.
    const std::string huge = "[@" + std::string(50, 'n') + "]";
    // The token is 2 + 50 + 1 = 53 bytes, so with a limit of 20 it can't be moved whole into any
    // piece and falls apart as 20 + 20 + 13.
    EXPECT_EQ(Sizes(CVLTChatRules::CutPieces(huge, 20)), (std::vector<std::size_t>{20, 20, 13}));
}

TEST(CVLTChatRules, OwnFriendPiecesWaitForTheirReceiptFlockPiecesNever)
{
    // A receipt is awaited only for the user's own message in chat type 0, and then if the peer's
    // version is at least "3.4.9" or the peer is known to be offline (presence 0). Versions
    // compare as strings: "3.5" passes because '5' is above '4', while "3.4.10" fails because '1'
    // is below '9'. Presence 0 counts only when known is true.
    const struct {
        int chatType;
        bool own;
        const char* version;
        bool known;
        int presence;
        bool registers;
    } cases[] = {
        {0, true, "3.4.9", true, 1, true},
        {0, true, "3.5", true, 1, true},
        {0, true, "3.4.10", true, 1, false},   // byte-wise below "3.4.9"
        {0, true, "3.4.10", true, 0, true},    // unless offline
        {0, true, "3.4.8", true, 1, false},
        {0, true, "", true, 0, true},
        {0, true, "", false, 0, false},        // a stranger, presence unknown
        {0, false, "3.6.5", true, 1, false},   // not the user's own message
        {1, true, "3.6.5", true, 1, false},    // flocks answer no receipt
        {1, true, "", true, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CVLTChatRules::RegistersReceipt(c.chatType, c.own, c.version, c.known, c.presence), c.registers)
            << c.chatType << " " << c.version << " " << c.presence;
}

TEST(CVLTChatRules, HeaderTextsAndGrouping)
{
    CTimeValue t;
    t.SetDateTime(2024, 8, 1, 14, 5, 9);
    // The text begins with the closing bracket, and each part is padded to two digits. A second
    // argument of 0 adds the date.
    EXPECT_EQ(CVLTChatRules::HeaderTimeText(t, 1), ") 14:05:09");
    EXPECT_EQ(CVLTChatRules::HeaderTimeText(t, 0), ") 2024-08-01 14:05:09");
    // The first name that isn't empty wins, in argument order.
    EXPECT_EQ(CVLTChatRules::HeaderName("m", "s", "id"), "m");
    EXPECT_EQ(CVLTChatRules::HeaderName("", "s", "id"), "s");
    EXPECT_EQ(CVLTChatRules::HeaderName("", "", "id"), "id");
    // The one case where all conditions hold; each call below breaks a single one. The gap must be
    // under 60, so 59 still groups and 60 doesn't.
    EXPECT_TRUE(CVLTChatRules::SkipsHeader(true, true, 1, "bob", "bob", 59));
    EXPECT_FALSE(CVLTChatRules::SkipsHeader(true, true, 1, "bob", "bob", 60));
    EXPECT_FALSE(CVLTChatRules::SkipsHeader(false, true, 1, "bob", "bob", 1));
    EXPECT_FALSE(CVLTChatRules::SkipsHeader(true, false, 1, "bob", "bob", 1));
    EXPECT_FALSE(CVLTChatRules::SkipsHeader(true, true, 0, "bob", "bob", 1));
    EXPECT_FALSE(CVLTChatRules::SkipsHeader(true, true, 1, "bob", "amy", 1));
    USER_INFO peer;
    vlt::CopyField(peer.account, "u1001");
    // With no nickname set, the account stands in both places.
    EXPECT_EQ(CVLTChatRules::FriendTitle(peer, false), "u1001(u1001)");
    vlt::CopyField(peer.nickName, Gbk("王小丽"));
    EXPECT_EQ(CVLTChatRules::FriendTitle(peer, true), Gbk("王小丽(u1001)(正在输入...)"));
}

TEST(CVLTChatRules, WebLinksOpenOnlyOverHttpTheKeyGoesToHelpHostsAndTheBusinessHostJumps)
{
    CVLTChatRules::WebLinkRules rules;
    rules.helpHosts = {"help.example.com"};
    rules.helpKey = "K";
    // The port is used to build the jump page and index targets, but an address needs no port, or
    // the same one, to match this host.
    rules.businessHost = "biz.example.com:8080";
    rules.account = "alice";
    rules.businessKey = "alice-K";
    const std::string jump = "http://biz.example.com:8080/api/index.asp?uid=alice&jump=";
    // An empty result means the link isn't opened. The help key is joined with "?" or "&"
    // depending on whether a query exists; an existing key is replaced and what follows it is
    // dropped, so "?key=old&x=1" becomes "?key=K". A jump target is percent-encoded, dots
    // included, so that its own "?" and "=" can't mix with the jump page's parameters.
    const struct {
        std::string text;
        std::string opened;
    } cases[] = {
        {"http://news.example.org/a?b=1", "http://news.example.org/a?b=1"},
        {"www.example.org", "http://www.example.org"},
        {"https://help.example.com/page", "https://help.example.com/page?key=K"},
        {"http://help.example.com/page?x=1", "http://help.example.com/page?x=1&key=K"},
        {"http://help.example.com/page?key=old&x=1", "http://help.example.com/page?key=K"},
        {"http://www.help.example.com/", "http://www.help.example.com/?key=K"},
        {"http://evil.example.net/?u=help.example.com", "http://evil.example.net/?u=help.example.com"},
        {"http://help.example.com.evil.net/", "http://help.example.com.evil.net/"},
        // The business host (any port, or a host below it): its jump page, the address as the target...
        {"http://biz.example.com/news/1.html", jump + "http%3A%2F%2Fbiz%2Eexample%2Ecom%2Fnews%2F1%2Ehtml&Key=alice-K"},
        {"https://shop.biz.example.com:8080/x", jump + "https%3A%2F%2Fshop%2Ebiz%2Eexample%2Ecom%3A8080%2Fx&Key=alice-K"},
        // ... or the path its own index names, decoded, on the business host (Chinese as UTF-8).
        {"http://biz.example.com/index.asp?f=bbs%2Fview.asp%3Fid%3D7",
         jump + "http%3A%2F%2Fbiz%2Eexample%2Ecom%3A8080%2Fbbs%2Fview%2Easp%3Fid%3D7&Key=alice-K"},
        {"http://biz.example.com/index.asp?f=" + strCoding::UrlEncode(Gbk("行情")) + ".asp",
         jump + "http%3A%2F%2Fbiz%2Eexample%2Ecom%3A8080%2F%E8%A1%8C%E6%83%85%2Easp&Key=alice-K"},
        {"http://evil.example/?biz.example.com&index.asp?f=x", "http://evil.example/?biz.example.com&index.asp?f=x"},
        {"http://biz.example.com.evil.net/", "http://biz.example.com.evil.net/"},
        {"file:///etc/passwd", ""},
        {"ftp://files.example.org/x", ""},
        {"javascript:alert(1)", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CVLTChatRules::ResolveWebLink(c.text, rules), c.opened) << c.text;
    // Without a business host, its addresses open as they are.
    rules.businessHost.clear();
    EXPECT_EQ(CVLTChatRules::ResolveWebLink("http://biz.example.com/index.asp?f=x", rules), "http://biz.example.com/index.asp?f=x");
}

TEST(CVLTChatRules, AnAddressIsOnAHostOrBelowItComparedOnTheParsedHost)
{
    // Both sides compare without regard to case, and the port of the host is ignored. A host below
    // must be separated by a dot, so "nothelp.example.com" isn't below "help.example.com". A
    // missing scheme counts as http, ftp never matches, and an empty host matches nothing.
    const struct {
        const char* address;
        const char* host;
        bool on;
    } hosts[] = {{"http://help.example.com/x", "help.example.com", true},
                 {"https://a.help.example.com/x", "help.example.com", true},
                 {"http://HELP.example.com/x", "help.EXAMPLE.com", true},
                 {"http://nothelp.example.com/x", "help.example.com", false},
                 {"http://evil.example/?help.example.com", "help.example.com", false},
                 {"www.help.example.com/x", "help.example.com", true},
                 {"http://erp.example.com:8080/x", "erp.example.com:8080", true},
                 {"http://erp.example.com/x", "erp.example.com:8080", true},
                 {"ftp://help.example.com/x", "help.example.com", false},
                 {"http://x.example.com/", "", false}};
    for (const auto& c : hosts) EXPECT_EQ(CVLTChatRules::IsOnHost(c.address, c.host), c.on) << c.address;
}

TEST(CVLTChatRules, FileLinkPathIsTheQuotedPathAfterTheFirstComma)
{
    // The file name is quoted too, but it stands before the full-width comma, so searching from
    // the comma skips it.
    EXPECT_EQ(CVLTChatRules::FileLinkPath(Gbk("您成功地接收了文件“a.txt”，保存在“/home/u/files/a.txt”[#file]")), "/home/u/files/a.txt");
    EXPECT_EQ(CVLTChatRules::FileLinkPath(Gbk("没有逗号“/x”")), "");
}

}  // namespace

namespace {

TEST(CVLTChatRules, RecallTextIsTheMarkerAndThe36ByteRecordByteForByte)
{
    MSG_RECALL_INFO info;
    info.senderId = "alice";
    info.chatFlag = "800001";
    info.chatType = 1;
    info.sendTime = 0x6553F100;   // 1700000000
    info.stamp = 7;
    const std::string text = CVLTChatRules::MakeRecallText(info);
    // The explicit lengths keep the zero padding, since a string built from a plain literal would
    // end at the first zero. Numbers are little-endian: 0x6553F100 is stored as 00 F1 53 65. The
    // marker's 7 bytes and the record's 12 + 12 + 4 + 4 + 4 make 43.
    const std::string expected = std::string("[ch000]") +
                                 std::string("alice\0\0\0\0\0\0\0", 12) +                  // sender id @0
                                 std::string("800001\0\0\0\0\0\0", 12) +                   // chat flag @12
                                 std::string("\x01\0\0\0", 4) +                           // chat type @24
                                 std::string("\x00\xF1\x53\x65", 4) +                     // send time @28
                                 std::string("\x07\0\0\0", 4);                            // stamp @32
    ASSERT_EQ(text.size(), 43u);
    EXPECT_EQ(text, expected);

    MSG_RECALL_INFO back;
    ASSERT_TRUE(CVLTChatRules::ParseRecallText(text, back));
    EXPECT_EQ(back.senderId, "alice");
    EXPECT_EQ(back.chatFlag, "800001");
    EXPECT_EQ(back.chatType, 1);
    EXPECT_EQ(back.sendTime, 1700000000);
    EXPECT_EQ(back.stamp, 7);

    // An id of 12 characters keeps its terminating zero; a negative stamp survives; wrong texts are refused.
    info.senderId = "abcdefghijkl";
    info.stamp = -1;
    ASSERT_TRUE(CVLTChatRules::ParseRecallText(CVLTChatRules::MakeRecallText(info), back));
    EXPECT_EQ(back.senderId, "abcdefghijk");
    EXPECT_EQ(back.stamp, -1);
    // One byte short, one byte long, another marker of the same length, and empty: both the exact
    // size and the marker are required.
    for (const std::string& bad : {text.substr(0, 42), text + "x", "[bs000]" + text.substr(7), std::string()})
        EXPECT_FALSE(CVLTChatRules::ParseRecallText(bad, back)) << bad.size();
}

TEST(CVLTChatRules, QuoteTextNamesTheSenderAndDropsTheStamp)
{
    const std::string rule = std::string(30, '-');
    // With stamped set, the first 7 bytes of the text are dropped; without it the text is quoted
    // as it is. An empty name falls back to the id.
    const struct {
        std::string name, id, text;
        bool stamped;
        std::string quote;
    } cases[] = {
        {Gbk("李明"), "bob", "[bs042]hello", true, "[[@" + Gbk("李明") + "]: hello]\n" + rule + "\n"},
        {"", "bob", "[bs042]hello", true, "[[@bob]: hello]\n" + rule + "\n"},
        {"x", "bob", "plain", false, "[[@x]: plain]\n" + rule + "\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(CVLTChatRules::QuoteText(c.name, c.id, c.text, c.stamped), c.quote) << c.text;
    // At most 7,999 bytes, never half a character.
    const std::string longText = "[bs001]" + std::string(1, 'a') + [] {
        // Builds 8,000 bytes of two-byte characters. The single "a" before them makes the prefix
        // even, so the limit of 7,999 falls inside a character.
        std::string s;
        for (int i = 0; i < 4000; ++i) s += Gbk("中");
        return s;
    }();
    const std::string cut = CVLTChatRules::QuoteText("n", "id", longText, true);
    // The limit covers the whole quote, so here the closing bracket and the rule line are cut away
    // too.
    EXPECT_EQ(cut.size(), 7998u);   // "[[@n]: a" is 8 bytes, then whole two-byte characters up to 7,998
    EXPECT_EQ(CVLTChatRules::RecallName("", "carol"), "carol");
    // A name is cut to 31 bytes, and the id is used only when the name is empty.
    EXPECT_EQ(CVLTChatRules::RecallName(std::string(40, 'n'), "carol"), std::string(31, 'n'));
}

}  // namespace
