#include "platform/Cp936.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/TestSupport.h"

using testing_support::Bytes;

namespace {

std::string B(const std::string& hex)
{
    auto v = Bytes(hex);
    return std::string(v.begin(), v.end());
}

}  // namespace

TEST(Cp936, PairsMapThroughTheCodePageWithTheUserAreaFallback)
{
    const struct { uint8_t lead, trail; uint16_t unit; } cases[] = {
        {0xC4, 0xE3, 0x4F60},   // 你
        {0xBA, 0xC3, 0x597D},   // 好
        {0xA1, 0xA4, 0x00B7},   // middle dot
        {0xA1, 0xAA, 0x2014},
        {0xA3, 0xA8, 0xFF08},
        {0xA3, 0xA9, 0xFF09},
        {0xAA, 0xA1, 0xE000},   // user-defined area, only through the fallback
        {0xF8, 0xA1, 0xE234},
        {0x81, 0x20, 0x0000},   // not a pair at all
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::GbkPairToUnit(c.lead, c.trail), c.unit) << std::hex << int(c.lead) << int(c.trail);
        if (c.unit != 0) {
            std::string back = platform::UnitToGbk(c.unit);
            EXPECT_EQ(back, std::string({static_cast<char>(c.lead), static_cast<char>(c.trail)})) << std::hex << c.unit;
        }
    }
    EXPECT_EQ(platform::UnitToGbk(u'A'), "A");
    EXPECT_EQ(platform::UnitToGbk(0xD800), "");   // a lone surrogate has no GBK form
}

TEST(Cp936, WholeStringsToUtf8AndBack)
{
    const struct { std::string gbk, utf8; } cases[] = {
        {"", ""},
        {"abc/def", "abc/def"},
        {B("C4E3BAC3"), B("E4BDA0E5A5BD")},
        {B("61A1A462"), B("61C2B762")},                   // "a·b"; the standard form of the dot: C2 B7
        {B("AAA1"), B("EE8080")},                         // U+E000 through GB18030
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::GbkToUtf8Std(c.gbk), c.utf8);
        EXPECT_EQ(platform::Utf8StdToGbk(c.utf8), c.gbk);
        EXPECT_EQ(platform::Utf16ToGbk(platform::GbkToUtf16(c.gbk)), c.gbk);
        EXPECT_EQ(platform::Utf16ToUtf8Std(platform::Utf8StdToUtf16(c.utf8)), c.utf8);
    }
}

TEST(Cp936, BrokenInputIsReplacedOrDroppedNeverOverread)
{
    EXPECT_EQ(platform::GbkToUtf8Std("ab" + B("C4")), "ab");                 // cut lead byte dropped
    EXPECT_EQ(platform::GbkToUtf8Std(B("FF") + "a"), "?a");                  // never a lead byte
    EXPECT_EQ(platform::GbkToUtf8Std(B("81") + " x"), "? x");                // broken pair keeps the blank
    EXPECT_EQ(platform::Utf8StdToGbk(B("F09F9880") + "a"), "?a");            // emoji has no GBK form
    EXPECT_EQ(platform::Utf8StdToUtf16(B("C0AF") + "a"), std::u16string(u"\uFFFD\uFFFDa"));   // overlong
    EXPECT_EQ(platform::Utf16ToUtf8Std(u"\U0001F600"), B("F09F9880"));
}

TEST(Cp936, CharsWithoutGbkAreListedOnceInTheirOrder)
{
    using List = std::vector<std::u16string>;
    const struct {
        std::u16string text;
        List found;
    } cases[] = {
        {u"", {}},
        {u"\u4F60\u597D abc \u00E9\u20AC\u00B7", {}},                              // 你好, é, € and · have GBK forms
        {u"a\u00F1b\u00DFc\u00F1", {u"\u00F1", u"\u00DF"}},                        // each once, as first seen
        {u"\U0001F600x\U0001F600", {u"\U0001F600"}},                                // beyond U+FFFF: its pair
        {u"\uFFFC\uFFFC", {}},                                                     // a picture's place
        {std::u16string(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00), {std::u16string(1, char16_t(0xD800)), std::u16string(1, char16_t(0xDC00))}},
        {u"\uC548\uB155\u00F1", {u"\uC548", u"\uB155", u"\u00F1"}},                   // 안녕: Hangul lacks GBK forms
    };
    for (const auto& c : cases) EXPECT_EQ(platform::CharsWithoutGbk(c.text), c.found) << platform::Utf16ToUtf8Std(c.text);
}

TEST(Cp936, ThreadsConvertIndependently)
{
    const std::string gbk = B("C4E3BAC3") + "x" + B("AAA1");
    const std::string utf8 = B("E4BDA0E5A5BD") + "x" + B("EE8080");
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                if (platform::GbkToUtf8Std(gbk) != utf8 || platform::Utf8StdToGbk(utf8) != gbk) ++bad;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
}
