// GbkField — cutting GBK text to a byte length between characters, and the fixed-field writer that does so
// (beside vlt::CopyField, which cuts at any byte): a field cut inside a double-byte character would end in
// half a character, shown as a stray sign.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "data/FixedField.h"

namespace vlt {

// The length of the longest start of a GBK text that holds at most maxBytes bytes and does not end inside a
// double-byte character (a lead byte 0x81..0xFE takes the byte after it along).
inline std::size_t GbkPrefixLength(std::string_view src, std::size_t maxBytes)
{
    std::size_t i = 0;
    while (i < src.size()) {
        const auto c = static_cast<unsigned char>(src[i]);
        const std::size_t step = (c >= 0x81 && c <= 0xFE && i + 1 < src.size()) ? 2 : 1;
        if (i + step > maxBytes) break;
        i += step;
    }
    return i;
}

// CopyField for GBK text: the text is cut at a character boundary, never inside a double-byte character.
inline void CopyFieldGbk(char* dst, std::size_t width, std::string_view src)
{
    if (dst == nullptr || width == 0) return;
    const void* nul = src.empty() ? nullptr : std::memchr(src.data(), 0, src.size());
    if (nul != nullptr) src = src.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - src.data()));
    CopyField(dst, width, src.substr(0, GbkPrefixLength(src, width - 1)));
}

template <std::size_t N>
inline void CopyFieldGbk(char (&dst)[N], std::string_view src)
{
    CopyFieldGbk(dst, N, src);
}

// The text of a received field, cut between characters to at most the field's width less one.
template <std::size_t N>
inline std::string FieldTextGbk(const char (&field)[N])
{
    const std::string text = FieldText(field);
    return text.substr(0, GbkPrefixLength(text, N - 1));
}

}  // namespace vlt
