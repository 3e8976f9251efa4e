// The bytes of the older file link: the log-in, the keep-alive, a data block's text (Base64 without the
// encoder's extra "="), its check value and last-two field, and the page query and page state heads.
#include <gtest/gtest.h>

#include "link/VLTExchangeFrames.h"
#include "link/VLTOldFileFrames.h"
#include "support/TestSupport.h"

namespace {

using testing_support::Bytes;

TEST(VLTOldFileFrames, LogInAndKeepAliveAreByteExact)
{
    EXPECT_EQ(vlt::BuildOldFileLogin("bob", "alice", 1, 0x0A0B0C0D, 0),
              Bytes("564C5420 DC00 2100"
                    "626F6200 00000000 00000000  616C6963 65000000 00000000  01  0D0C0B0A  00000000"));
    EXPECT_EQ(vlt::BuildOldFileLogin("alice_has_long", "bob", 2, 7, 7001),
              Bytes("564C5420 DC00 2100"
                    "616C6963 655F6861 735F6C00  626F6200 00000000 00000000  02  07000000  591B0000"));
    EXPECT_EQ(vlt::BuildOldFileKeepAlive(), Bytes("564C5420 C000 0000"));
}

TEST(VLTOldFileFrames, BlockTextsCheckValuesAndLastTwo)
{
    const struct {
        std::size_t bytes;
        std::size_t chars;
    } sizes[] = {{2048, 2732}, {2046, 2728}, {2047, 2732}, {1, 4}, {3, 4}};
    for (const auto& c : sizes) {
        const std::vector<uint8_t> data(c.bytes, 0x5A);
        const std::string text = vlt::EncodeOldBlockText(data);
        EXPECT_EQ(text.size(), c.chars) << c.bytes;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    }
    EXPECT_EQ(vlt::EncodeOldBlockText(std::vector<uint8_t>{'a', 'b', 'c'}), "YWJj");
    EXPECT_EQ(vlt::EncodeOldBlockText(std::vector<uint8_t>{'a', 'b'}), "YWI=");

    const struct {
        std::string text;
        uint16_t check;
        uint16_t lastTwo;
    } checks[] = {
        {"A", 1000 + 'A', 'A'},
        {"AB", 1000 + ('A' + 'B') % 256, 'B' * 256 + 'A'},
        {"0123456789", 1000 + (48 * 10 + 45) % 256, '9' * 256 + '8'},
        {"xx0123456789", 1000 + (48 * 10 + 45) % 256, '9' * 256 + '8'},   // only the last ten count
    };
    for (const auto& c : checks) {
        EXPECT_EQ(vlt::OldBlockCheck(c.text), c.check) << c.text;
        EXPECT_EQ(vlt::OldBlockLastTwo(c.text), c.lastTwo) << c.text;
    }
}

TEST(VLTOldFileFrames, BlockAndPageHeads)
{
    OLD_TRANS_FILE_BLOCK_HEAD head;
    vlt::CopyField(head.sender, "alice");
    vlt::CopyField(head.receiver, "bob");
    head.transferNo = 3;
    head.blockCount = 0x0102;
    head.index = 5;
    head.check = vlt::OldBlockCheck("YWJj");
    head.lastTwo = vlt::OldBlockLastTwo("YWJj");
    head.flag = 1;
    head.textLength = 4;
    EXPECT_EQ(vlt::BuildOldBlock(head, "YWJj"),
              Bytes("564C5420 7A00 2E00"
                    "616C6963 65000000 00000000  626F6200 00000000 00000000  03000000  0201  0500"
                    "4C04  4A6A  01000000  0400  59574A6A"));

    // A page query on a file link and a page state on the chat link: check 1, last-two 0, no text; a state
    // with missing blocks carries them as 16-bit offsets within the page.
    OLD_TRANS_FILE_BLOCK_HEAD page;
    vlt::CopyField(page.sender, "bob");
    vlt::CopyField(page.receiver, "alice");
    page.transferNo = 3;
    page.blockCount = 200;
    page.index = 1;
    page.check = 1;
    page.flag = 3;
    const std::vector<uint8_t> head42 = Bytes("626F6200 00000000 00000000  616C6963 65000000 00000000  03000000  C800  0100"
                                              "0100  0000  03000000");
    std::vector<uint8_t> empty = Bytes("564C5420 7A00 2A00");
    empty.insert(empty.end(), head42.begin(), head42.end());
    empty.push_back(0), empty.push_back(0);
    EXPECT_EQ(vlt::BuildOldTransFilePage(page), empty);
    const std::string missing("\x09\x00\x3F\x00", 4);
    std::vector<uint8_t> listed = Bytes("564C5420 7A00 2E00");
    listed.insert(listed.end(), head42.begin(), head42.end());
    for (uint8_t b : {0x04, 0x00, 0x09, 0x00, 0x3F, 0x00}) listed.push_back(b);
    EXPECT_EQ(vlt::BuildOldTransFilePage(page, missing), listed);
}

}  // namespace
