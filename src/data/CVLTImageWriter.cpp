/*
 * Encodes pictures to files: RGB pixels as JPEG, BMP or PNG through stb_image_write, and icons as
 * a single 32-bit bitmap image with its mask. Both paths build the complete file in a memory
 * string first and write it out in one go, so a refused or failed encoding never opens the target.
 * The icon layout is the one CVLTImageFrames::LoadIcon reads back.
 */
#include "data/CVLTImageWriter.h"

#include "data/CVLTDataManager.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

// The one place in the program that compiles stb_image_write.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

// Callback for stb_image_write, which may deliver the output in several pieces; `context` is the
// string that collects them.
void AppendBytes(void* context, void* data, int size)
{
    auto* out = static_cast<std::string*>(context);
    if (size > 0)
        out->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

bool WriteWholeFile(const std::string& path, const std::string& bytes)
{
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(platform::ToNativePath(path).c_str(), "wb"), &std::fclose);
    if (!f)
        return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        return false;
    // Flushing here brings out write errors still held in the buffer; the fclose run by the
    // pointer has its result dropped.
    return std::fflush(f.get()) == 0;
}

// Copies the record's memory as it stands, so its layout and byte order in memory must be those of
// the file.
template <typename T>
void AppendRecord(std::string& out, const T& record)
{
    out.append(reinterpret_cast<const char*>(&record), sizeof record);
}

}  // namespace

// The extension chooses the format, and anything other than the JPEG and BMP ones is written as
// PNG. `rgb` must hold width × height × 3 bytes with no padding between rows, as the PNG stride of
// width * 3 shows.
bool CVLTImageWriter::SaveRgb(const std::string& path, int width, int height, const uint8_t* rgb)
{
    if (path.empty() || rgb == nullptr || width <= 0 || height <= 0)
        return false;
    std::string bytes;
    const std::string ext = CVLTDataManager::GetFileExtension(path.c_str());
    int ok = 0;
    if (ext == ".jpg" || ext == ".jpeg")
        ok = stbi_write_jpg_to_func(AppendBytes, &bytes, width, height, 3, rgb, kJpegQuality);
    else if (ext == ".bmp")
        ok = stbi_write_bmp_to_func(AppendBytes, &bytes, width, height, 3, rgb);
    else
        ok = stbi_write_png_to_func(AppendBytes, &bytes, width, height, 3, rgb, width * 3);
    if (!ok || bytes.empty())
        return false;
    return WriteWholeFile(path, bytes);
}

// Lays out file header, directory entry, bitmap header, colour rows and mask rows in that order.
// An empty string means the icon was refused: a side out of range, or fewer pixels than width ×
// height.
std::string CVLTImageWriter::EncodeIcon(const VLT_ICON_IMAGE& icon)
{
    const int w = icon.width;
    const int h = icon.height;
    if (w <= 0 || h <= 0 || w > kMaxIconSide || h > kMaxIconSide ||
        icon.pixels.size() < static_cast<std::size_t>(w) * static_cast<std::size_t>(h))
        return "";
    // For a 32 × 32 icon this gives 4096 colour bytes, a mask stride of 4 and 128 mask bytes.
    const uint32_t colourBytes = static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * 4;
    const uint32_t maskStride = (static_cast<uint32_t>(w) + 31) / 32 * 4;
    const uint32_t maskBytes = maskStride * static_cast<uint32_t>(h);

    ICON_FILE_HEADER header{};
    header.idType = 1;
    header.idCount = 1;
    ICON_DIR_ENTRY entry{};
    // The directory has one byte per side, and 0 there stands for 256.
    entry.bWidth = static_cast<uint8_t>(w == 256 ? 0 : w);
    entry.bHeight = static_cast<uint8_t>(h == 256 ? 0 : h);
    entry.wPlanes = 1;
    entry.wBitCount = 32;
    entry.dwBytesInRes = static_cast<uint32_t>(sizeof(ICON_BITMAP_HEADER)) + colourBytes + maskBytes;
    entry.dwImageOffset = static_cast<uint32_t>(sizeof header + sizeof entry);
    ICON_BITMAP_HEADER bitmap{};
    bitmap.biSize = sizeof bitmap;
    bitmap.biWidth = w;
    // Doubled because the height covers the mask rows as well as the colour rows; the reader
    // halves it again.
    bitmap.biHeight = 2 * h;
    bitmap.biPlanes = 1;
    bitmap.biBitCount = 32;
    bitmap.biSizeImage = colourBytes + maskBytes;

    std::string out;
    out.reserve(entry.dwImageOffset + entry.dwBytesInRes);
    AppendRecord(out, header);
    AppendRecord(out, entry);
    AppendRecord(out, bitmap);
    for (int y = h - 1; y >= 0; --y) {               // colour rows, bottom to top, blue green red alpha
        for (int x = 0; x < w; ++x) {
            const uint32_t p = icon.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
            // Pixels carry alpha in the top byte and blue in the lowest, so 0x80FF0000
            // (half-transparent red) is written as 00 00 FF 80.
            const char bgra[4] = {static_cast<char>(p & 0xFF), static_cast<char>((p >> 8) & 0xFF),
                                  static_cast<char>((p >> 16) & 0xFF), static_cast<char>(p >> 24)};
            out.append(bgra, 4);
        }
    }
    for (int y = h - 1; y >= 0; --y) {               // mask rows: a set bit is a transparent pixel
        // Starting from zeros leaves the padding bits clear. The leftmost pixel is the highest
        // bit: x = 10 sets 0x20 in byte 1.
        std::string row(maskStride, '\0');
        for (int x = 0; x < w; ++x)
            if ((icon.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] >> 24) == 0)
                row[static_cast<std::size_t>(x) / 8] = static_cast<char>(row[static_cast<std::size_t>(x) / 8] | (0x80 >> (x % 8)));
        out += row;
    }
    return out;
}

bool CVLTImageWriter::SaveIcon(const std::string& path, const VLT_ICON_IMAGE& icon)
{
    if (path.empty())
        return false;
    const std::string bytes = EncodeIcon(icon);
    // The empty check comes first, so a refused icon leaves an existing file at `path` as it was.
    return !bytes.empty() && WriteWholeFile(path, bytes);
}
