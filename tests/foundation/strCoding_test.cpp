#include "foundation/strCoding.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

std::string B(const std::string& hex)
{
    auto v = testing_support::Bytes(hex);
    return std::string(v.begin(), v.end());
}

}  // namespace

TEST(strCoding, ThreeByteFormBothWays)
{
    const struct { std::string gbk, utf8; } both[] = {
        {B("C4E3BAC3"), B("E4BDA0E5A5BD")},
        {B("A1A4"), B("E082B7")},                      // U+00B7 overlong, as the history holds it
        {B("61C4E362"), B("61E4BDA062")},              // "a你b"
        {"plain ascii 123", "plain ascii 123"},
        {B("AAA1"), B("EE8080")},                      // user-defined area
        {"", ""},
    };
    for (const auto& c : both) {
        EXPECT_EQ(strCoding::GbkToUtf8(c.gbk), c.utf8);
        EXPECT_EQ(strCoding::Utf8ToGbk(c.utf8), c.gbk);
    }
}

TEST(strCoding, BrokenInputIsDroppedOrReplaced)
{
    const struct { std::string gbk, utf8; } toUtf8[] = {
        {"ab" + B("C4"), "ab"},                        // cut lead byte dropped
        {B("80") + "a", B("E282AC") + "a"},            // 0x80 is the euro sign, one byte
        {B("FF") + "a", "?a"},                         // never a lead byte
    };
    for (const auto& c : toUtf8) EXPECT_EQ(strCoding::GbkToUtf8(c.gbk), c.utf8);

    const struct { std::string utf8, gbk; } toGbk[] = {
        {"ab" + B("E4BD"), "ab"},                      // cut sequence dropped
        {B("C2B7"), ""},                               // standard two-byte form is not read
        {B("C2B7") + "abc", "?bc"},                    // ... it swallows a byte and maps to no GBK
        {B("E08181") + "x", "Ax"},                     // overlong ASCII: one byte, the rest kept
        {B("E282AC"), B("80")},
    };
    for (const auto& c : toGbk) EXPECT_EQ(strCoding::Utf8ToGbk(c.utf8), c.gbk);
}

TEST(strCoding, UrlCodingTable)
{
    const struct { std::string in, out; } encode[] = {
        {"a b/c", "a+b%2Fc"},
        {B("C4E3"), "%C4%E3"},
        {"-._~", "%2D%2E%5F%7E"},
        {"a-b.c", "a%2Db%2Ec"},
        {"\t\n\v\f\r ", "++++++"},
    };
    for (const auto& c : encode) EXPECT_EQ(strCoding::UrlEncode(c.in), c.out) << c.in;
    EXPECT_EQ(strCoding::UrlEncodeUtf8(B("C4E3")), "%E4%BD%A0");

    const struct { std::string in, out; } decode[] = {
        {"a+b%2fc", "a b/c"},
        {"%G1", B("F1")},          // invalid first digit counts as F
        {"%1G", B("FF")},          // invalid second digit makes FF
        {"abc%", "abc%"},          // no over-read at the end
        {"ab%4", "ab%4"},
        {"%", "%"},
        {"%41%42", "AB"},
    };
    for (const auto& c : decode) {
        // Exactly sized heap copies, so that an over-read is caught by AddressSanitizer.
        auto* copy = new char[c.in.size()];
        c.in.copy(copy, c.in.size());
        EXPECT_EQ(strCoding::UrlDecode(std::string_view(copy, c.in.size())), c.out) << c.in;
        delete[] copy;
    }
}

TEST(strCoding, LinkTestMatchesTheWholeText)
{
    const struct { std::string text; bool url; } cases[] = {
        {"http://ab", true},
        {"HTTPS://example.com/a?b=c", true},
        {"www.x)", true},                   // a closing parenthesis may end it
        {"wwwxab", true},                   // "." of the pattern is any character
        {"ftp.a/b", true},
        {"file:/a", true},
        {"wap.q" + B("A3A9"), true},       // full-width parenthesis bytes
        {"http://a?", false},               // a question mark cannot end it
        {"http://a.", false},
        {" http://ab", false},              // the match is over the whole text
        {"http://ab ", false},
        {"http://a", false},                // only one character after the prefix
        {"http://", false},
        {"mailto:x@y", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(strCoding::IsUrl(c.text), c.url) << c.text;
}

TEST(strCoding, StandardConversionsForFileNamesAndBodies)
{
    EXPECT_EQ(AnsiToUtf8(B("61A1A4")), B("61C2B7"));   // "a·"
    EXPECT_EQ(Utf8ToAnsi(B("E4BDA0E5A5BD")), B("C4E3BAC3"));
}
