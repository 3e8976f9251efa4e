#include "data/CVLTImageFrames.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

// The one place in the program that compiles stb_image: only the formats chat pictures use, and a side
// limit of our own on top of the checks below.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 16384
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out)
{
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(platform::ToNativePath(path).c_str(), "rb"), &std::fclose);
    if (!f)
        return false;
    if (std::fseek(f.get(), 0, SEEK_END) != 0)
        return false;
    long size = std::ftell(f.get());
    if (size <= 0 || static_cast<unsigned long>(size) > CVLTImageFrames::kMaxFileBytes)
        return false;
    std::rewind(f.get());
    out.resize(static_cast<std::size_t>(size));
    return std::fread(out.data(), 1, out.size(), f.get()) == out.size();
}

// Skips a chain of GIF data sub-blocks; false when the chain runs past the end.
bool SkipSubBlocks(const uint8_t* d, std::size_t size, std::size_t& pos)
{
    while (pos < size) {
        uint8_t n = d[pos++];
        if (n == 0)
            return true;
        pos += n;
    }
    return false;
}

}  // namespace

int CVLTImageFrames::CountGifFrames(const uint8_t* d, std::size_t size)
{
    if (d == nullptr || size < 13 || std::memcmp(d, "GIF8", 4) != 0)
        return -1;
    std::size_t pos = 13;
    if (d[10] & 0x80)
        pos += 3u * (1u << ((d[10] & 7) + 1));
    int frames = 0;
    while (pos < size) {
        uint8_t block = d[pos++];
        if (block == 0x21) {                       // extension: label, then sub-blocks
            ++pos;
            if (!SkipSubBlocks(d, size, pos))
                break;
        } else if (block == 0x2C) {                // image: descriptor, local table, code size, sub-blocks
            ++frames;
            if (pos + 9 > size)
                break;
            uint8_t flags = d[pos + 8];
            pos += 9;
            if (flags & 0x80)
                pos += 3u * (1u << ((flags & 7) + 1));
            ++pos;
            if (!SkipSubBlocks(d, size, pos))
                break;
        } else {                                   // trailer or garbage ends the walk
            break;
        }
    }
    return frames;
}

void CVLTImageFrames::Release()
{
    m_width = m_height = m_frameCount = 0;
    m_pixels.clear();
    m_pixels.shrink_to_fit();
    m_delays.clear();
}

int CVLTImageFrames::LoadFile(const std::string& path)
{
    Release();
    if (path.empty())
        return 0;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes))
        return 0;
    return LoadMemory(bytes.data(), bytes.size());
}

int CVLTImageFrames::LoadMemory(const uint8_t* data, std::size_t size)
{
    Release();
    if (data == nullptr || size == 0 || size > kMaxFileBytes)
        return 0;
    int len = static_cast<int>(size);
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(data, len, &w, &h, &comp))
        return 0;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
        return 0;

    int gifFrames = CountGifFrames(data, size);
    uint8_t* pixels = nullptr;
    int* delays = nullptr;
    int frames = 1;
    if (gifFrames >= 0) {
        if (gifFrames == 0 || gifFrames > kMaxFrames ||
            static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * static_cast<uint64_t>(gifFrames) > kMaxTotalPixels)
            return 0;
        int z = 0;
        pixels = stbi_load_gif_from_memory(data, len, &delays, &w, &h, &z, &comp, 4);
        frames = z;
    } else {
        if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxTotalPixels)
            return 0;
        pixels = stbi_load_from_memory(data, len, &w, &h, &comp, 4);
    }
    if (pixels == nullptr || frames <= 0 || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide ||
        frames > kMaxFrames) {
        stbi_image_free(pixels);
        stbi_image_free(delays);
        return 0;
    }

    std::size_t frameBytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    m_pixels.assign(pixels, pixels + frameBytes * static_cast<std::size_t>(frames));
    m_width = w;
    m_height = h;
    m_frameCount = frames;
    if (frames > 1) {
        m_delays.resize(static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i)
            m_delays[static_cast<std::size_t>(i)] = std::max(delays ? delays[i] : 0, kMinDelayMs);
    }
    stbi_image_free(pixels);
    stbi_image_free(delays);
    return 1;
}

const uint8_t* CVLTImageFrames::Frame(int index) const
{
    if (index < 0 || index >= m_frameCount)
        return nullptr;
    return m_pixels.data() + static_cast<std::size_t>(index) * static_cast<std::size_t>(m_width) *
                                 static_cast<std::size_t>(m_height) * 4;
}

int CVLTImageFrames::Delay(int index) const
{
    if (m_frameCount <= 1 || index < 0 || index >= m_frameCount)
        return 0;
    return m_delays[static_cast<std::size_t>(index)];
}
