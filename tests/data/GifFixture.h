// Small GIF files made by the tests themselves: full-size frames of palette indices, each with its own
// delay (in hundredths of a second, or none). The LZW stream is the plain kind (9-bit codes with a clear
// code often enough that the code width never grows), which every decoder reads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct GifFrame {
    std::vector<uint8_t> indices;   // width × height palette indices
    int delayHundredths = -1;       // -1: no graphic control block at all (unless the two below ask for one)
    int transparentIndex = -1;      // -1: every index is drawn
    int disposal = 1;               // 1 leave in place, 2 clear to the background, 3 restore the previous
};

inline std::string MakeGif(int width, int height, const std::vector<uint32_t>& paletteRgb,
                           const std::vector<GifFrame>& frames)
{
    std::string out = "GIF89a";
    auto u16 = [&out](int v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    u16(width);
    u16(height);
    out.push_back(static_cast<char>(0xF7));        // global table of 256 entries
    out.push_back(0);
    out.push_back(0);
    for (int i = 0; i < 256; ++i) {
        uint32_t c = i < static_cast<int>(paletteRgb.size()) ? paletteRgb[static_cast<std::size_t>(i)] : 0;
        out.push_back(static_cast<char>((c >> 16) & 0xFF));
        out.push_back(static_cast<char>((c >> 8) & 0xFF));
        out.push_back(static_cast<char>(c & 0xFF));
    }
    if (frames.size() > 1) {                       // loop for ever
        out += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    }
    for (const GifFrame& f : frames) {
        if (f.delayHundredths >= 0 || f.transparentIndex >= 0 || f.disposal != 1) {
            out += std::string("\x21\xF9\x04", 3);
            out.push_back(static_cast<char>((f.disposal << 2) | (f.transparentIndex >= 0 ? 1 : 0)));
            u16(std::max(f.delayHundredths, 0));
            out.push_back(static_cast<char>(std::max(f.transparentIndex, 0)));
            out.push_back(0);
        }
        out.push_back(0x2C);
        u16(0);
        u16(0);
        u16(width);
        u16(height);
        out.push_back(0);
        out.push_back(8);                          // LZW minimum code size
        std::string data;
        uint32_t acc = 0;
        int bits = 0;
        auto put = [&](uint32_t code) {
            acc |= code << bits;
            bits += 9;
            while (bits >= 8) {
                data.push_back(static_cast<char>(acc & 0xFF));
                acc >>= 8;
                bits -= 8;
            }
        };
        put(256);
        int sinceClear = 0;
        for (uint8_t idx : f.indices) {
            if (sinceClear == 254) {
                put(256);
                sinceClear = 0;
            }
            put(idx);
            ++sinceClear;
        }
        put(257);
        if (bits > 0)
            data.push_back(static_cast<char>(acc & 0xFF));
        for (std::size_t i = 0; i < data.size(); i += 255) {
            std::size_t n = std::min<std::size_t>(255, data.size() - i);
            out.push_back(static_cast<char>(n));
            out += data.substr(i, n);
        }
        out.push_back(0);
    }
    out.push_back(0x3B);
    return out;
}

// A width × height GIF whose frame i is filled with palette colour i.
inline std::string MakeSolidGif(int width, int height, const std::vector<uint32_t>& colours,
                                const std::vector<int>& delaysHundredths)
{
    std::vector<GifFrame> frames;
    for (std::size_t i = 0; i < delaysHundredths.size(); ++i) {
        GifFrame f;
        f.indices.assign(static_cast<std::size_t>(width * height), static_cast<uint8_t>(i));
        f.delayHundredths = delaysHundredths[i];
        frames.push_back(f);
    }
    return MakeGif(width, height, colours, frames);
}

}  // namespace testing_support
