// FixedField — the one way to write and read the fixed-width, zero-padded GBK text fields of the
// records that cross the wire or a file.
//
// A field of width N holds at most N-1 bytes of text followed by at least one zero byte; every writer
// goes through CopyField, which cuts the text, zero-fills the rest and always terminates. Readers go
// through FieldText, which never reads past the field even when a peer sent it without a terminator.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace vlt {

// Copies at most width-1 bytes of src into dst[0..width), zero-fills the rest. width 0 does nothing.
inline void CopyField(char* dst, std::size_t width, std::string_view src)
{
    if (dst == nullptr || width == 0) return;
    std::size_t n = src.size() < width - 1 ? src.size() : width - 1;
    // A zero byte inside src ends the text, as it would in the C string the field stands for.
    const void* nul = n ? std::memchr(src.data(), 0, n) : nullptr;
    if (nul != nullptr) n = static_cast<std::size_t>(static_cast<const char*>(nul) - src.data());
    if (n) std::memcpy(dst, src.data(), n);
    std::memset(dst + n, 0, width - n);
}

template <std::size_t N>
inline void CopyField(char (&dst)[N], std::string_view src)
{
    CopyField(dst, N, src);
}

// A null pointer copies as an empty text.
template <std::size_t N>
inline void CopyField(char (&dst)[N], const char* src)
{
    CopyField(dst, N, src ? std::string_view(src) : std::string_view());
}

// The text of a field: the bytes up to the first zero or the end of the field.
inline std::string FieldText(const char* src, std::size_t width)
{
    if (src == nullptr) return std::string();
    const void* nul = std::memchr(src, 0, width);
    return std::string(src, nul ? static_cast<const char*>(nul) - src : width);
}

template <std::size_t N>
inline std::string FieldText(const char (&src)[N])
{
    return FieldText(src, N);
}

template <std::size_t N>
inline bool FieldEmpty(const char (&src)[N])
{
    return src[0] == '\0';
}

}  // namespace vlt
