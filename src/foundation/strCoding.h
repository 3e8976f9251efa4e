// strCoding — the program's own text conversions: GBK to and from the "three-byte" UTF-8 form that the
// chat-history databases hold, URL coding, and the link test.
//
// The three-byte form is not standard UTF-8: every non-ASCII GBK character becomes exactly three bytes,
// also below U+0800 (U+00B7, GBK A1A4, is E0 82 B7, not C2 B7), and the reverse reads every byte from
// 0x80 up as the lead of three bytes. Readers and writers of the history database must use this pair;
// file names and web bodies use AnsiToUtf8 / Utf8ToAnsi (standard UTF-8).
//
// Threads: no state; every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class strCoding {
public:
    virtual ~strCoding() = default;

    // One GBK pair to one UTF-16 unit through code page 936; 0 when it maps to nothing.
    static uint16_t GbkToUnicode(uint8_t lead, uint8_t trail);
    // One UTF-16 unit to its GBK bytes (one or two); "?" when it has none.
    static std::string UnicodeToGbk(uint16_t unit);
    // ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F)
    static uint16_t Utf8ToUnicode(uint8_t b0, uint8_t b1, uint8_t b2);
    // Always three bytes: E0|(u>>12), 80|((u>>6)&3F), 80|(u&3F).
    static std::string UnicodeToUtf8(uint16_t unit);

    static std::string GbkToUtf8(const char* data, size_t length);
    static std::string GbkToUtf8(std::string_view gbk) { return GbkToUtf8(gbk.data(), gbk.size()); }
    static std::string Utf8ToGbk(const char* data, size_t length);
    static std::string Utf8ToGbk(std::string_view utf8) { return Utf8ToGbk(utf8.data(), utf8.size()); }

    // Letters and digits kept, the six ASCII white-space bytes become "+", every other byte "%XX" in
    // upper case ("-", ".", "_" and "~" included).
    static std::string UrlEncode(std::string_view bytes);
    // GbkToUtf8, then UrlEncode.
    static std::string UrlEncodeUtf8(std::string_view gbk);
    // "%XX" becomes that byte (an invalid first digit counts as F, an invalid second makes the byte FF),
    // "+" a blank; a "%" without two characters after it is kept as it is.
    static std::string UrlDecode(std::string_view text);
    static uint8_t HexCharToValue(char c);             // 0-15, or 0xFF
    static uint8_t HexPairToChar(char high, char low);

    // True when the whole text is a link: one of the prefixes "http://", "https://", "www?", "wap?",
    // "ftp?", "file?" (any case; "?" is any one byte), then link characters, the last one not
    // "?", "!", ":", ",", "." or ";". GBK full-width parentheses (A3 A8, A3 A9) count byte by byte.
    static bool IsUrl(std::string_view text);
};

// Standard conversions between the program's GBK and UTF-8 (the form poster, file names).
std::string AnsiToUtf8(std::string_view gbk);
std::string Utf8ToAnsi(std::string_view utf8);
