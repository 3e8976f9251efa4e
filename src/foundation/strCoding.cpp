/*
 * Converts text between GBK and two forms of UTF-8, codes and decodes URL text, and tests whether
 * a string is a link. GbkToUtf8 and Utf8ToGbk walk the bytes themselves and pass each non-ASCII
 * character through one UTF-16 unit, looked up by the platform functions. AnsiToUtf8 and
 * Utf8ToAnsi hand the whole text to the platform instead and use standard UTF-8, so text from one
 * pair must not be read back with the other. UrlEncode and IsUrl work on raw bytes and know
 * nothing of characters.
 */
#include "foundation/strCoding.h"

#include "platform/Cp936.h"

uint16_t strCoding::GbkToUnicode(uint8_t lead, uint8_t trail)
{
    return platform::GbkPairToUnit(lead, trail);
}

std::string strCoding::UnicodeToGbk(uint16_t unit)
{
    // ASCII needs no lookup. Unit 0 also ends here and gives a string holding one zero byte, which
    // is why Utf8ToGbk filters it out beforehand.
    if (unit < 0x80) return std::string(1, static_cast<char>(unit));
    std::string gbk = platform::UnitToGbk(unit);
    return gbk.empty() ? std::string("?") : gbk;
}

uint16_t strCoding::Utf8ToUnicode(uint8_t b0, uint8_t b1, uint8_t b2)
{
    // The lead byte's high four bits are ignored, so its sequence length is not examined. E0 82 B7
    // gives 0 | 0x80 | 0x37 = 0x00B7.
    return static_cast<uint16_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
}

std::string strCoding::UnicodeToUtf8(uint16_t unit)
{
    const char out[3] = {static_cast<char>(0xE0 | (unit >> 12)), static_cast<char>(0x80 | ((unit >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (unit & 0x3F))};
    return std::string(out, 3);
}

std::string strCoding::GbkToUtf8(const char* data, size_t length)
{
    std::string out;
    if (data == nullptr) return out;
    // An estimate (two GBK bytes become three), not a limit: single euro bytes grow threefold.
    out.reserve(length * 3 / 2 + 4);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (size_t i = 0; i < length;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            i += 1;
        } else if (c == 0x80) {
            out += UnicodeToUtf8(0x20AC);   // the euro sign is a single byte in code page 936
            i += 1;
        } else if (c == 0xFF) {
            out.push_back('?');             // never a lead byte
            i += 1;
        } else if (i + 1 < length) {
            const uint16_t unit = GbkToUnicode(c, p[i + 1]);
            // An unmapped pair uses up both bytes and leaves one "?", so the bytes after it are
            // still paired correctly.
            if (unit == 0) out.push_back('?');
            else out += UnicodeToUtf8(unit);
            i += 2;
        } else {
            break;                          // a lead byte cut off at the end is dropped
        }
    }
    return out;
}

std::string strCoding::Utf8ToGbk(const char* data, size_t length)
{
    std::string out;
    if (data == nullptr) return out;
    out.reserve(length);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (size_t i = 0; i < length;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            i += 1;
            continue;
        }
        if (i + 3 > length) break;          // a sequence cut off at the end is dropped
        const uint16_t unit = Utf8ToUnicode(c, p[i + 1], p[i + 2]);
        // Only the bytes produced: a one-byte result must not leave a zero that ends the text.
        if (unit != 0) out += UnicodeToGbk(unit);
        i += 3;
    }
    return out;
}

namespace {

bool IsUrlWhiteSpace(unsigned char c)
{
    // '\t' to '\r' is 0x09 to 0x0D. UrlEncode turns these into "+" like a blank, so UrlDecode
    // gives a blank back for a line break.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsAlnum(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string strCoding::UrlEncode(std::string_view bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsAlnum(c)) {
            out.push_back(ch);
        } else if (IsUrlWhiteSpace(c)) {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

// This yields the three-byte form: the pair A1 A4 becomes E0 82 B7 and then "%E0%82%B7", where
// standard UTF-8 would give "%C2%B7".
std::string strCoding::UrlEncodeUtf8(std::string_view gbk)
{
    return UrlEncode(GbkToUtf8(gbk));
}

uint8_t strCoding::HexCharToValue(char c)
{
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return 0xFF;
}

uint8_t strCoding::HexPairToChar(char high, char low)
{
    // "41" gives 0x41. In "4G" the 0xFF of the bad digit covers everything: 0xFF. "G1" gives 0xFF0
    // | 1, and the cast keeps 0xF1.
    return static_cast<uint8_t>((HexCharToValue(high) << 4) | HexCharToValue(low));
}

std::string strCoding::UrlDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // "%41" at the very end still qualifies (0 + 2 < 3); "%4" does not, and its "%" is copied
        // as it is.
        if (c == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(HexPairToChar(text[i + 1], text[i + 2])));
            i += 2;
        } else if (c == '+') {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

namespace {

// The link pattern's two character sets, over bytes. A3, A8 and A9 are the bytes of the GBK full-width
// parentheses, each admitted on its own.
bool IsLinkByte(unsigned char c, bool last)
{
    if (IsAlnum(c)) return true;
    if (c == 0xA3 || c == 0xA8 || c == 0xA9) return true;
    const char* set = last ? "-+&@#/%=~_|()" : "-+&@#/%?=~_|!:,.;()";
    for (const char* s = set; *s != '\0'; ++s)
        if (static_cast<unsigned char>(*s) == c) return true;
    return false;
}

bool EqualsNoCase(unsigned char c, char lower)
{
    // lower must not be an upper-case letter. The shift by 32 is kept to letters, or ':' would
    // also match byte 0x1A.
    return c == static_cast<unsigned char>(lower) || (lower >= 'a' && lower <= 'z' && c == static_cast<unsigned char>(lower - 32));
}

// True when text starts with the pattern ('?' is any byte; letters in any case).
bool MatchPrefix(std::string_view text, std::string_view pattern)
{
    if (text.size() < pattern.size()) return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '?') continue;
        if (!EqualsNoCase(static_cast<unsigned char>(text[i]), pattern[i])) return false;
    }
    return true;
}

}  // namespace

bool strCoding::IsUrl(std::string_view text)
{
    // "." in the original pattern is any character, hence "www?" and the like.
    static const std::string_view kPrefixes[] = {"http://", "https://", "www?", "wap?", "ftp?", "file?"};
    for (std::string_view prefix : kPrefixes) {
        if (!MatchPrefix(text, prefix)) continue;
        std::string_view rest = text.substr(prefix.size());
        if (rest.size() < 2) continue;
        bool ok = IsLinkByte(static_cast<unsigned char>(rest.back()), true);
        for (size_t i = 0; ok && i + 1 < rest.size(); ++i) ok = IsLinkByte(static_cast<unsigned char>(rest[i]), false);
        if (ok) return true;
    }
    return false;
}

// Here U+00B7 comes out as C2 B7; strCoding::Utf8ToGbk would take the byte after it as the third
// of the same character.
std::string AnsiToUtf8(std::string_view gbk)
{
    return platform::GbkToUtf8Std(gbk);
}

std::string Utf8ToAnsi(std::string_view utf8)
{
    return platform::Utf8StdToGbk(utf8);
}
