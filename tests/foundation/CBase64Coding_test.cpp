/*
 * Checks the Base64 coder's own text form, its decoder and the plain form for HTTP credentials.
 * Encode() runs the buffer encoder and hands back its text, and Seq() supplies letter data of a
 * wanted length. The tests compare the buffer, vector and string overloads on the same input, so
 * that they cannot drift apart. Later tests decode what Encode() wrote, which ties the two
 * directions together.
 */
#include "foundation/CBase64Coding.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::string Encode(const std::string& in)
{
    CBase64Coding coder;
    // The filler is not zero, so the terminator that ends the returned string has to come from the
    // encoder. Without it the text would run on into 0x7f bytes and the comparison would fail.
    std::vector<char> out(CBase64Coding::EncodedBufferSize(in.size()), '\x7f');
    EXPECT_EQ(coder.Encode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out.data()), 1);
    return std::string(out.data());
}

std::string Seq(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
    return s;
}

}  // namespace

TEST(CBase64Coding, EncodesInTheProgramsFlavour)
{
    const struct { std::string in, out; } cases[] = {
        {"", "="},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj="},         // a full final group still gets "="
        {"8201", "ODIwMQ=="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encode(c.in), c.out) << c.in;
        EXPECT_EQ(CBase64Coding::EncodeText(c.in), c.out) << c.in;
    }
}

TEST(CBase64Coding, OneLineBreakAfterTheFirst72Characters)
{
    const std::string e54 = Encode(Seq(54));
    // 54 bytes make 18 groups of four characters, 72 in all. The break is written even though no
    // further group follows, then the closing "=": 72 + 2 + 1 = 75.
    ASSERT_EQ(e54.size(), 75u);
    EXPECT_EQ(e54.substr(72), "\r\n=");
    const std::string e60 = Encode(Seq(60));
    ASSERT_EQ(e60.size(), 72u + 2 + 8 + 1);
    EXPECT_EQ(e60.substr(72, 2), "\r\n");
    EXPECT_EQ(e60.back(), '=');
    const std::string e300 = Encode(Seq(300));
    EXPECT_EQ(e300.find("\r\n"), 72u);
    // Searching from 73 steps past the break found at 72, so a hit here would be a second break.
    EXPECT_EQ(e300.find("\r\n", 73), std::string::npos);
    EXPECT_EQ(e300.size(), 400u + 2 + 1);

    // The byte-array encoder writes the same text without the break.
    CBase64Coding coder;
    std::string s = Seq(300);
    std::vector<uint8_t> in(s.begin(), s.end()), out;
    coder.Encode(in, out);
    std::string text;
    coder.Encode(in, text);
    EXPECT_EQ(text, e300);
    std::string noBreak = e300;
    noBreak.erase(72, 2);
    EXPECT_EQ(std::string(out.begin(), out.end()), noBreak);
}

TEST(CBase64Coding, DecoderQuirks)
{
    // rc tells whether an "=" was reached, not whether bytes came out: "YWJj" yields "abc" with 0,
    // while "=" yields nothing with 1.
    const struct { std::string in, out; int rc; } cases[] = {
        {"YWJj=", "abc", 1},
        {"YWJj", "abc", 0},           // end at a group boundary: kept, 0
        {"YWJj\r\n", "", 0},          // white space after the last group: cleared
        {"YW=", "a", 1},
        {"YWI=", "ab", 1},
        {"Y!Jj", "", 0},              // invalid character: cleared
        {"YWJ", "", 0},               // ends inside a group
        {"Y W\tJj=", "abc", 1},       // white space skipped
        {"YWJj=garbage!", "abc", 1},  // "=" ends it wherever it stands
        {"=", "", 1},
    };
    for (const auto& c : cases) {
        CBase64Coding coder;
        std::vector<uint8_t> out;
        EXPECT_EQ(coder.Decode(c.in, out), c.rc) << c.in;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.out) << c.in;

        std::vector<unsigned char> buf(CBase64Coding::DecodedBufferSize(c.in.size()), 0xEE);
        EXPECT_EQ(coder.Decode(c.in.data(), c.in.size(), buf.data()), c.rc) << c.in;
        // The string stops at the first zero, so the decoder must terminate its output over the
        // 0xEE filler. Where the result is cleared, the very first byte has to be zero.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data())), c.out) << c.in;
    }
    const std::string data = Seq(54);
    // The encoded text holds a line break just before its "=". The decoder skips it there, because
    // the "=" still follows.
    EXPECT_EQ(CBase64Coding::DecodeText(Encode(data)), data);
    CBase64Coding coder;
    std::string enc = Encode(data);
    std::vector<uint8_t> in(enc.begin(), enc.end()), out;
    EXPECT_EQ(coder.Decode(in, out), 1);
    EXPECT_EQ(std::string(out.begin(), out.end()), data);
}

TEST(CBase64Coding, StandardFormForHttpCredentials)
{
    // Unlike EncodeText(), empty input gives empty text and a full last group gets no "=". The
    // 54-byte case gives exactly 72 characters, the length at which the other form breaks the
    // line.
    const struct { std::string in, out; } cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},             // a complete final group ends without "="
        {"user:pass", "dXNlcjpwYXNz"},
        {"abcdefghijklmnopqrstuvwxyzA:0123456789abcdefghijklmnop",   // 54 bytes: still one line
         "YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXpBOjAxMjM0NTY3ODlhYmNkZWZnaGlqa2xtbm9w"},
    };
    for (const auto& c : cases) EXPECT_EQ(CBase64Coding::EncodeStandard(c.in), c.out) << c.in;
}
