// Cp936 — code page 936 (GBK), the program's own text, to and from UTF-16 and standard UTF-8.
//
// GBK goes through iconv "CP936"; a pair that it leaves unmapped is retried with "GB18030", which maps the
// user-defined areas (AAA1-AFFE, F8A1-FEFE, A140-A7A0) to U+E000 and on as the original system does.
// What neither maps becomes "?"; a lead byte cut off at the end of the text is dropped. Standard UTF-8 is
// our own small codec (invalid bytes become U+FFFD). GbkToUtf8Std / Utf8StdToGbk are the edge towards
// file names, Qt and web bodies; the chat-history database uses strCoding's three-byte form instead.
//
// Threads: any. Each thread has its own iconv descriptors (an iconv_t must not be shared), opened on
// first use and closed when the thread ends. Answers for single characters are cached process-wide.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One double-byte GBK character to one UTF-16 unit; 0 when the pair maps to nothing.
uint16_t GbkPairToUnit(uint8_t lead, uint8_t trail);
// One UTF-16 unit to GBK (one or two bytes); empty when it has no GBK form.
std::string UnitToGbk(uint16_t unit);

std::u16string GbkToUtf16(std::string_view gbk);
std::string Utf16ToGbk(std::u16string_view text);

std::u16string Utf8StdToUtf16(std::string_view utf8);
std::string Utf16ToUtf8Std(std::u16string_view text);

std::string GbkToUtf8Std(std::string_view gbk);
std::string Utf8StdToGbk(std::string_view utf8);

// The characters of a text that have no GBK form, each once, in the order it first appears (a character
// beyond U+FFFF as its surrogate pair, a lone surrogate alone). U+FFFC, the place of a rich edit's picture,
// is no character of the text.
std::vector<std::u16string> CharsWithoutGbk(std::u16string_view text);

}  // namespace platform
