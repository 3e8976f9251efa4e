/*
 * Checks the message record: its defaults, and how text and sender fields are cut when set. The
 * text carries its own length, so zero bytes inside it survive, and a copy takes that length
 * rather than stopping at the first zero. SetText does the cutting, so Copy receives a text that
 * already fits.
 */
#include "data/CVLTChatHistoryInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(CVLTChatHistoryInfo, DefaultsOfTheRecordAndTheFont)
{
    CVLTChatHistoryInfo record;
    EXPECT_EQ(record.nMsgType, 1);
    EXPECT_EQ(record.nNoticeType, 0);
    EXPECT_STREQ(record.szSendID, "");
    EXPECT_STREQ(record.szSendName, "");
    EXPECT_EQ(record.tmSendTime.GetTime(), 1);
    EXPECT_EQ(record.fontInfo.size, 0);           // a new record's font is all zero
    EXPECT_EQ(record.fontInfo.faceName, "");
    EXPECT_EQ(record.TextLength(), 0);
    EXPECT_STREQ(record.Text(), "");
    EXPECT_EQ(record.nAtState, 0);
    EXPECT_EQ(record.nRecallState, 0);
    EXPECT_EQ(record.nMsec, -1);
    EXPECT_EQ(record.nReceiptState, -1);

    // A font made on its own starts at size 9 with a face name, unlike the zeroed font inside a
    // new record.
    CQDFontInfo font;
    EXPECT_EQ(font.size, 9);
    EXPECT_EQ(font.colour, 0u);
    EXPECT_EQ(font.faceName, "\xCB\xCE\xCC\xE5");
    EXPECT_EQ(font.bold + font.italic + font.underline, 0);
}

TEST(CVLTChatHistoryInfo, CopyKeepsExactlyTheTextLength)
{
    // A recall notice: "[ch000]" and a 36-byte record with zero bytes inside, 43 bytes in all.
    std::string recall = "[ch000]";
    // The explicit length 12 keeps the zero bytes, at which a plain literal would end: 7 + 12 + 12
    // + 12 = 43.
    recall += std::string("10001\0\0\0\0\0\0\0", 12) + std::string("20002\0\0\0\0\0\0\0", 12);
    recall += std::string("\0\0\0\0" "\x80\x70\x92\x65" "\x25\0\0\0", 12);
    ASSERT_EQ(recall.size(), 43u);

    const struct {
        const char* name;
        std::string text;
        int length;            // what the producer set
        std::string expectText;
    } cases[] = {
        {"recall with NULs", recall, 43, recall},
        {"zero bytes inside are kept", std::string("hello\0tail", 10), 10, std::string("hello\0tail", 10)},
        {"shorter length cuts", "hello", 3, "hel"},
        {"over-long text is cut", std::string(9000, 'x'), 9000, std::string(CVLTChatHistoryInfo::kMaxTextLen, 'x')},
        {"negative length is empty", "xy", -7, ""},
    };
    for (const auto& c : cases) {
        CVLTChatHistoryInfo src;
        src.SetText(c.text.data(), c.length);
        src.SetSender("10001", "name");
        src.nMsec = 37;
        src.nReceiptState = 0;
        src.fontInfo.size = 12;
        CVLTChatHistoryInfo copy;
        // Old text that is longer than several of the new ones: after copying "hel" the length
        // must be 3 and Text()[3] a zero, with none of the 100 o's left in view.
        copy.SetText(std::string(100, 'o'));
        copy.Copy(src);
        EXPECT_EQ(src.TextView(), c.expectText) << c.name << ": the source keeps its text";
        EXPECT_EQ(copy.TextLength(), static_cast<int>(c.expectText.size())) << c.name;
        EXPECT_EQ(copy.TextView(), c.expectText) << c.name;
        EXPECT_EQ(copy.Text()[copy.TextLength()], '\0') << c.name;
        EXPECT_STREQ(copy.szSendID, "10001");
        EXPECT_EQ(copy.nMsec, 37);
        EXPECT_EQ(copy.nReceiptState, 0);
        EXPECT_EQ(copy.fontInfo.size, 12);
    }
}

TEST(CVLTChatHistoryInfo, SenderFieldsAreCutAndTerminated)
{
    CVLTChatHistoryInfo record;
    // 15 characters are cut to 11 and 60 to 39. Building a std::string stops at the terminator, so
    // a missing one would show.
    record.SetSender("123456789012345", std::string(60, 'n').c_str());
    EXPECT_EQ(std::string(record.szSendID), "12345678901");
    EXPECT_EQ(std::string(record.szSendName), std::string(39, 'n'));
}

}  // namespace
