/*
 * Reads a picture from a file or from memory, picks a decoder by the leading bytes and keeps the
 * result as one block of RGBA pixels, frame after frame. LoadFile only fetches the bytes and hands
 * them to LoadMemory, which sends icon files to LoadIcon and the rest to the decoders. Each load
 * drops the previous picture first, and the members are filled only after the checks have passed,
 * so a failed load leaves the object empty. Frame and Delay then index into what was kept.
 */
#include "data/CVLTImageFrames.h"

#include "data/VLTIconRecords.h"
#include "data/VLTPictureDecoders.h"
#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Takes the length by seeking to the end, then reads that many bytes in one call. A short read
// counts as failure, though `out` has already been resized by then.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out)
{
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(platform::ToNativePath(path).c_str(), "rb"), &std::fclose);
    if (!f)
        return false;
    if (std::fseek(f.get(), 0, SEEK_END) != 0)
        return false;
    long size = std::ftell(f.get());
    // Covers an empty file and ftell's -1 before the cast to unsigned, and applies the size cap
    // before the buffer is allocated.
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
        // This may carry pos past size; the loop condition catches that, and the chain is reported
        // as cut short.
        pos += n;
    }
    return false;
}

}  // namespace

// Walks block by block and stops at the first thing it cannot follow, returning the images met so
// far. The first 13 bytes are the signature and the screen descriptor.
int CVLTImageFrames::CountGifFrames(const uint8_t* d, std::size_t size)
{
    if (d == nullptr || size < 13 || std::memcmp(d, "GIF8", 4) != 0)
        return -1;
    std::size_t pos = 13;
    // The low three bits give the colour table's size: 7 means 1 << 8 = 256 entries of 3 bytes, so
    // 768 bytes are skipped.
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
            // Counted before the bounds checks, so an image whose data is cut off still counts.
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

// The icon test comes before Sniff because icon files have a path of their own. LoadIcon may call
// back here with an embedded PNG, whose first byte is not 0, so the recursion ends after one
// level.
int CVLTImageFrames::LoadMemory(const uint8_t* data, std::size_t size)
{
    Release();
    if (data == nullptr || size == 0 || size > kMaxFileBytes)
        return 0;
    if (size >= sizeof(ICON_FILE_HEADER) && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0)
        return LoadIcon(data, size);
    picture_decoders::Limits limits;
    limits.maxSide = kMaxSide;
    limits.maxFrames = kMaxFrames;
    limits.maxTotalPixels = kMaxTotalPixels;
    picture_decoders::Frames frames;
    bool ok = false;
    switch (picture_decoders::Sniff(data, size)) {
    case picture_decoders::Format::Png:
        ok = picture_decoders::DecodePng(data, size, limits, frames);
        break;
    case picture_decoders::Format::Jpeg:
        ok = picture_decoders::DecodeJpeg(data, size, limits, frames);
        break;
    case picture_decoders::Format::Gif: {
        // The frame count and the pixels of all frames are checked before anything is decoded.
        const int gifFrames = CountGifFrames(data, size);
        // Leaves ok false, so the refusal below handles it. A count of -1 passes on to the
        // decoder, which decides for itself.
        if (gifFrames > kMaxFrames)
            break;
        ok = picture_decoders::DecodeGif(data, size, limits, frames);
        break;
    }
    case picture_decoders::Format::Bmp:
        ok = picture_decoders::DecodeBmp(data, size, limits, frames);
        break;
    case picture_decoders::Format::Unknown:
        break;
    }
    if (!ok || frames.count <= 0) {
        CQDLogManager::WriteLog(0, "CVLTImageFrames::LoadMemory refused a picture of %zu bytes", size);
        return 0;
    }
    m_pixels = std::move(frames.pixels);
    m_width = frames.width;
    m_height = frames.height;
    m_frameCount = frames.count;
    if (m_frameCount > 1) {
        // Delays are kept only for animations; Delay relies on this and answers 0 for a still
        // picture without touching the vector.
        m_delays.resize(static_cast<std::size_t>(m_frameCount));
        for (int i = 0; i < m_frameCount; ++i)
            m_delays[static_cast<std::size_t>(i)] = std::max(frames.delaysMs[static_cast<std::size_t>(i)], kMinDelayMs);
    }
    return 1;
}

// Picks one directory entry, then either passes its PNG to LoadMemory or unpacks its 32-bit bitmap
// here. The caller has already released the old picture and checked that a whole file header is
// present.
int CVLTImageFrames::LoadIcon(const uint8_t* data, std::size_t size)
{
    ICON_FILE_HEADER header;
    std::memcpy(&header, data, sizeof header);
    if (header.idType != 1 || header.idCount == 0 ||
        size < sizeof header + static_cast<std::size_t>(header.idCount) * sizeof(ICON_DIR_ENTRY))
        return 0;
    // The largest image; of equal sizes the deeper one.
    ICON_DIR_ENTRY best{};
    // Below any real area, so the first entry is always taken and best is a real entry after the
    // loop.
    int bestArea = -1;
    for (std::size_t i = 0; i < header.idCount; ++i) {
        ICON_DIR_ENTRY e;
        std::memcpy(&e, data + sizeof header + i * sizeof e, sizeof e);
        // A side of 256 does not fit in the byte and is stored as 0, so an entry of 0 by 0 has
        // area 65536.
        const int area = (e.bWidth ? e.bWidth : 256) * (e.bHeight ? e.bHeight : 256);
        if (area > bestArea || (area == bestArea && e.wBitCount > best.wBitCount)) {
            best = e;
            bestArea = area;
        }
    }
    // Testing the offset first keeps the subtraction from wrapping; adding offset and length
    // instead could overflow 32 bits.
    if (best.dwImageOffset >= size || best.dwBytesInRes > size - best.dwImageOffset)
        return 0;
    const uint8_t* image = data + best.dwImageOffset;
    const std::size_t imageSize = best.dwBytesInRes;
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (imageSize >= sizeof kPng && std::memcmp(image, kPng, sizeof kPng) == 0)
        return LoadMemory(image, imageSize);

    ICON_BITMAP_HEADER bitmap;
    if (imageSize < sizeof bitmap)
        return 0;
    std::memcpy(&bitmap, image, sizeof bitmap);
    const int w = bitmap.biWidth;
    const int h = bitmap.biHeight / 2;
    // biHeight counts the colour rows and the mask rows together, so a 32-pixel icon has 64; an
    // odd value fails the last test. The limit of 256 also keeps the size products below small.
    if (bitmap.biSize < sizeof bitmap || bitmap.biBitCount != 32 || bitmap.biCompression != 0 || w <= 0 || h <= 0 ||
        w > 256 || h > 256 || bitmap.biHeight != 2 * h)
        return 0;
    const std::size_t colourBytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    // Mask rows hold one bit per pixel, padded to 4 bytes: a width of 48 gives 79 / 32 = 2 words,
    // 8 bytes.
    const std::size_t maskStride = (static_cast<std::size_t>(w) + 31) / 32 * 4;
    const uint8_t* colour = image + bitmap.biSize;
    if (bitmap.biSize > imageSize || imageSize - bitmap.biSize < colourBytes)
        return 0;
    // A missing or short mask is tolerated: no pixel then counts as masked.
    const bool hasMask = imageSize - bitmap.biSize - colourBytes >= maskStride * static_cast<std::size_t>(h);
    const uint8_t* mask = colour + colourBytes;
    // An image whose alpha is 0 everywhere is an old-style icon: its mask alone says what shows.
    bool anyAlpha = false;
    for (std::size_t i = 3; i < colourBytes && !anyAlpha; i += 4)
        anyAlpha = colour[i] != 0;
    m_pixels.resize(colourBytes);
    for (int y = 0; y < h; ++y) {
        const std::size_t row = static_cast<std::size_t>(h - 1 - y);    // stored bottom to top
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = colour + (row * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4;
            uint8_t* out = m_pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4;
            const bool masked = hasMask && (mask[row * maskStride + static_cast<std::size_t>(x) / 8] & (0x80 >> (x % 8)));
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
            // Once any pixel has alpha the mask is ignored; otherwise a pixel is either fully
            // transparent or fully opaque.
            out[3] = anyAlpha ? p[3] : (masked ? 0 : 0xFF);
        }
    }
    m_width = w;
    m_height = h;
    m_frameCount = 1;
    return 1;
}

// The pointer goes into m_pixels, so it holds only until the next load or Release.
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
