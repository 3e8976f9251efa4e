/*
 * Converts text between code page 936, UTF-16 and UTF-8 by two routes. Whole texts to or from GBK
 * go through Run, which lets iconv convert as far as it can, then handles the one refused
 * character with a GB18030 fallback or a replacement and carries on. Single characters go through
 * two process-wide tables that are filled on demand by ComputePair and ComputeUnit. Conversions
 * between UTF-8 and UTF-16 use no iconv and keep no state. The iconv route takes its descriptors
 * from a per-thread set, reset each time one is fetched.
 */
#include "platform/Cp936.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace platform {

namespace {

// The values index kFrom, kTo and the descriptor arrays, so a new conversion must be added at the
// same position in both name tables and before kConvCount.
enum Conv { kGbkTo16, kGb18030To16, k16ToGbk, k16ToGb18030, kGbkTo8, kGb18030To8, k8ToGbk, k8ToGb18030, kConvCount };

const char* const kFrom[kConvCount] = {"CP936", "GB18030", "UTF-16LE", "UTF-16LE", "CP936", "GB18030", "UTF-8", "UTF-8"};
const char* const kTo[kConvCount] = {"UTF-16LE", "UTF-16LE", "CP936", "GB18030", "UTF-8", "UTF-8", "CP936", "GB18030"};

// The calling thread's descriptors; (iconv_t)-1 until first use or when the system lacks the pair.
struct Descriptors {
    iconv_t cd[kConvCount];
    bool opened[kConvCount] = {};
    Descriptors()
    {
        for (auto& c : cd) c = reinterpret_cast<iconv_t>(-1);
    }
    ~Descriptors()
    {
        for (auto c : cd)
            if (c != reinterpret_cast<iconv_t>(-1)) iconv_close(c);
    }
    iconv_t Get(Conv which)
    {
        if (!opened[which]) {
            // Marked before the attempt, so a pair that iconv_open refuses is not tried again on
            // every call; its slot simply stays invalid.
            opened[which] = true;
            cd[which] = iconv_open(kTo[which], kFrom[which]);
        }
        // A call with null buffers returns the descriptor to its initial state, so nothing left
        // from an earlier, failed text affects the next one.
        if (cd[which] != reinterpret_cast<iconv_t>(-1)) iconv(cd[which], nullptr, nullptr, nullptr, nullptr);
        return cd[which];
    }
};

Descriptors& ThreadDescriptors()
{
    thread_local Descriptors d;
    return d;
}

bool Valid(iconv_t cd) { return cd != reinterpret_cast<iconv_t>(-1); }

// Converts exactly [in, in+len) as one piece; true with its output when all of it converted.
bool ConvertPiece(iconv_t cd, const char* in, size_t len, std::string& out)
{
    if (!Valid(cd)) return false;
    // Sixteen bytes hold any single character in the encodings used here; a longer piece would end
    // in E2BIG and be reported as not converted.
    char buf[16];
    char* src = const_cast<char*>(in);
    size_t srcLeft = len;
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        return false;
    }
    out.assign(buf, static_cast<size_t>(dst - buf));
    return true;
}

enum class Input { Gbk, Utf16, Utf8 };

// Length of the character that iconv refused at p, so that it can be retried or replaced whole.
size_t RefusedLength(Input kind, const unsigned char* p, size_t left)
{
    switch (kind) {
    case Input::Gbk:
        // A lead byte takes its trail with it only when the trail is a possible one, so that a broken
        // pair does not swallow the ASCII byte after it.
        return (p[0] >= 0x81 && p[0] <= 0xFE && left >= 2 && p[1] >= 0x40 && p[1] <= 0xFE && p[1] != 0x7F) ? 2 : 1;
    case Input::Utf16: {
        if (left < 2) return left;
        uint16_t u = static_cast<uint16_t>(p[0] | (p[1] << 8));
        if (u >= 0xD800 && u <= 0xDBFF && left >= 4) {
            uint16_t lo = static_cast<uint16_t>(p[2] | (p[3] << 8));
            if (lo >= 0xDC00 && lo <= 0xDFFF) return 4;
        }
        return 2;
    }
    case Input::Utf8: {
        size_t n = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC0 ? 2 : 1;
        // A sequence that is cut short or has a wrong continuation byte gives up only its first
        // byte. For E4 41 42 the E4 is replaced and "AB" is kept.
        if (n > left) return 1;
        for (size_t i = 1; i < n; ++i)
            if ((p[i] & 0xC0) != 0x80) return 1;
        return n;
    }
    }
    return 1;
}

// Whole-text conversion: primary converter, the fallback for each refused character (accepted only
// when it gives maxFallbackOut bytes or fewer), else the replacement. An incomplete tail is dropped.
std::string Run(Conv primary, Conv fallback, Input kind, const char* in, size_t len, std::string_view replacement,
                size_t maxFallbackOut)
{
    std::string out;
    if (len == 0) return out;
    Descriptors& d = ThreadDescriptors();
    iconv_t cd = d.Get(primary);
    // Only a first guess, as E2BIG doubles the buffer. It must not be empty, or doubling would
    // never make room.
    out.resize(len * 2 + 16);
    size_t used = 0;
    char* src = const_cast<char*>(in);
    size_t srcLeft = len;
    while (srcLeft > 0) {
        if (!Valid(cd)) break;
        char* dst = out.data() + used;
        size_t dstLeft = out.size() - used;
        size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // iconv has moved src and dst past all it converted before stopping, so this output is
        // kept even when the call reports an error.
        used = out.size() - dstLeft;
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        if (errno == EINVAL) break;   // a character cut off at the end: dropped
        // EILSEQ (or anything else): retry this one character with the fallback, else replace it.
        size_t n = RefusedLength(kind, reinterpret_cast<const unsigned char*>(src), srcLeft);
        std::string piece;
        if (!(ConvertPiece(d.Get(fallback), src, n, piece) && piece.size() <= maxFallbackOut)) piece.assign(replacement);
        // Grown before the copy, because the refusal may have come with the buffer almost full;
        // resizing may move the data, so dst is computed afresh on the next round.
        if (out.size() - used < piece.size() + 16) out.resize(out.size() * 2 + piece.size());
        std::memcpy(out.data() + used, piece.data(), piece.size());
        used += piece.size();
        src += n;
        srcLeft -= n;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return out;
}

bool IsAscii(std::string_view s)
{
    // Both GBK and UTF-8 write ASCII as the same single bytes, so a text that passes needs no
    // conversion, and callers return it directly.
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

std::u16string BytesToUtf16(const std::string& bytes)
{
    std::u16string out(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return out;
}

std::string Utf16ToBytes(std::u16string_view text)
{
    std::string out(text.size() * 2, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        out[2 * i] = static_cast<char>(text[i] & 0xFF);
        out[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    return out;
}

void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

namespace {

// Single characters are asked for one at a time by the history's three-byte form, so each answer is
// cached process-wide: 0 not asked yet, 1 no mapping, else a tagged value. Every thread that computes an
// entry stores the same value, so the races are harmless.
constexpr uint32_t kUnknown = 0;
constexpr uint32_t kNone = 1;
// The tags lie above the 16 bits of payload, so no stored answer can be mistaken for kUnknown or
// kNone. U+554A as the answer for a pair is stored as 0x1554A.
constexpr uint32_t kUnitTag = 0x10000;     // forward: kUnitTag | unit
constexpr uint32_t kOneByteTag = 0x20000;  // reverse: kOneByteTag | byte
constexpr uint32_t kTwoByteTag = 0x40000;  // reverse: kTwoByteTag | lead << 8 | trail

std::atomic<uint32_t> g_pairToUnit[65536];
std::atomic<uint32_t> g_unitToGbk[65536];

uint32_t ComputePair(uint8_t lead, uint8_t trail)
{
    const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    Descriptors& d = ThreadDescriptors();
    std::string out;
    // Exactly one UTF-16 unit is accepted. Two ASCII bytes such as 41 42 convert to two units,
    // four bytes, and so count as no mapping.
    if (!ConvertPiece(d.Get(kGbkTo16), pair, 2, out) || out.size() != 2) {
        if (!ConvertPiece(d.Get(kGb18030To16), pair, 2, out) || out.size() != 2) return kNone;
    }
    const uint32_t unit = static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8);
    return unit == 0 ? kNone : (kUnitTag | unit);
}

uint32_t ComputeUnit(uint16_t unit)
{
    const char le[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    Descriptors& d = ThreadDescriptors();
    std::string out;
    // A lone surrogate is refused by iconv and ends as kNone. U+554A gives B0 A1, stored as
    // 0x4B0A1, and unit 0 gives one zero byte, which is a real answer and not an empty one.
    if (!(ConvertPiece(d.Get(k16ToGbk), le, 2, out) && !out.empty() && out.size() <= 2) &&
        !(ConvertPiece(d.Get(k16ToGb18030), le, 2, out) && !out.empty() && out.size() <= 2))
        return kNone;
    if (out.size() == 1) return kOneByteTag | static_cast<unsigned char>(out[0]);
    return kTwoByteTag | (static_cast<unsigned char>(out[0]) << 8) | static_cast<unsigned char>(out[1]);
}

}  // namespace

uint16_t GbkPairToUnit(uint8_t lead, uint8_t trail)
{
    std::atomic<uint32_t>& slot = g_pairToUnit[(lead << 8) | trail];
    uint32_t v = slot.load(std::memory_order_relaxed);
    if (v == kUnknown) {
        v = ComputePair(lead, trail);
        // Relaxed order is enough because the value is the whole answer; no other data has to
        // become visible with it.
        slot.store(v, std::memory_order_relaxed);
    }
    return v == kNone ? 0 : static_cast<uint16_t>(v & 0xFFFF);
}

std::string UnitToGbk(uint16_t unit)
{
    std::atomic<uint32_t>& slot = g_unitToGbk[unit];
    uint32_t v = slot.load(std::memory_order_relaxed);
    if (v == kUnknown) {
        v = ComputeUnit(unit);
        slot.store(v, std::memory_order_relaxed);
    }
    if (v & kOneByteTag) return std::string(1, static_cast<char>(v & 0xFF));
    if (v & kTwoByteTag) return std::string({static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)});
    return {};
}

std::u16string GbkToUtf16(std::string_view gbk)
{
    if (IsAscii(gbk)) return std::u16string(gbk.begin(), gbk.end());
    // The replacement is '?' as a little-endian UTF-16 unit, two bytes, so that the output stays
    // aligned for BytesToUtf16.
    return BytesToUtf16(Run(kGbkTo16, kGb18030To16, Input::Gbk, gbk.data(), gbk.size(), std::string_view("?\0", 2), 4));
}

std::string Utf16ToGbk(std::u16string_view text)
{
    std::string le = Utf16ToBytes(text);
    return Run(k16ToGbk, k16ToGb18030, Input::Utf16, le.data(), le.size(), "?", 2);
}

std::string GbkToUtf8Std(std::string_view gbk)
{
    if (IsAscii(gbk)) return std::string(gbk);
    return Run(kGbkTo8, kGb18030To8, Input::Gbk, gbk.data(), gbk.size(), "?", 4);
}

std::string Utf8StdToGbk(std::string_view utf8)
{
    if (IsAscii(utf8)) return std::string(utf8);
    return Run(k8ToGbk, k8ToGb18030, Input::Utf8, utf8.data(), utf8.size(), "?", 2);
}

std::u16string Utf8StdToUtf16(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else {
            size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
            if (need != 0 && i + need <= n) {
                uint32_t v = c & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
                bool ok = true;
                for (size_t k = 1; k < need; ++k) {
                    if ((p[i + k] & 0xC0) != 0x80) {
                        ok = false;
                        break;
                    }
                    v = (v << 6) | (p[i + k] & 0x3F);
                }
                // The smallest value each length may carry. C0 80 decodes to 0, below 0x80, so it
                // is refused as overlong and yields two U+FFFD, one for each byte.
                const uint32_t minimum = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
                if (ok && v >= minimum && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                    cp = v;
                    len = need;
                }
            }
        }
        i += len;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits are 0x3D and lower ten 0x200, giving
            // D83D DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8Std(std::u16string_view text)
{
    std::string out;
    // Three bytes is the most one unit can need; a surrogate pair takes four bytes for its two
    // units.
    out.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

std::vector<std::u16string> CharsWithoutGbk(std::u16string_view text)
{
    std::vector<std::u16string> found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::u16string one(1, text[i]);
        const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                          text[i + 1] <= 0xDFFF;
        // A surrogate pair is listed without asking UnitToGbk, since it could not be stored as one
        // or two GBK bytes. The increment steps over its low half.
        if (pair)
            one += text[++i];
        else if (text[i] == u'\uFFFC' || !UnitToGbk(text[i]).empty())
            continue;
        if (std::find(found.begin(), found.end(), one) == found.end())
            found.push_back(one);
    }
    return found;
}

}  // namespace platform
