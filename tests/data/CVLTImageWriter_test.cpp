#include "data/CVLTImageWriter.h"

#include <gtest/gtest.h>

#include "data/CVLTDataManager.h"
#include "data/CVLTImageFrames.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

using testing_support::TempDir;

namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

uint32_t Le32(const std::string& b, std::size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

VLT_ICON_IMAGE Pattern(int w, int h)
{
    VLT_ICON_IMAGE icon;
    icon.width = w;
    icon.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t alpha = (x + y) % 4 == 0 ? 0 : (x % 3 == 0 ? 0x80 : 0xFF);
            icon.pixels.push_back(alpha << 24 | uint32_t(x * 5 % 256) << 16 | uint32_t(y * 7 % 256) << 8 | uint32_t((x + y) % 256));
        }
    return icon;
}

}  // namespace

// The icon file, byte by byte: header (reserved 0, type 1, one image), its directory entry (2×2, no
// palette, one plane, 32 bits, 64 bytes at offset 22), the bitmap header (height doubled, 24 bytes of
// pixels and mask), the colour rows bottom to top as blue-green-red-alpha, then the mask rows bottom to
// top, each padded to 4 bytes, with the transparent pixel's bit set.
TEST(CVLTImageWriterIcon, TwoByTwoIconIsWrittenByteForByte)
{
    VLT_ICON_IMAGE icon;
    icon.width = 2;
    icon.height = 2;
    icon.pixels = {0x80FF0000, 0xFF00FF00,      // top row: half-transparent red, green
                   0x00000000, 0xFF0000FF};     // bottom row: transparent, blue
    const std::string expected =
        "000001000100"                                      // ICON_FILE_HEADER
        "02020000" "0100" "2000" "40000000" "16000000"      // ICON_DIR_ENTRY
        "28000000" "02000000" "04000000" "0100" "2000"      // ICON_BITMAP_HEADER
        "00000000" "18000000" "00000000" "00000000" "00000000" "00000000"
        "00000000" "ff0000ff"                               // bottom row colours
        "0000ff80" "00ff00ff"                               // top row colours
        "80000000"                                          // bottom row mask: first pixel transparent
        "00000000";                                         // top row mask
    EXPECT_EQ(Hex(CVLTImageWriter::EncodeIcon(icon)), expected);
}

TEST(CVLTImageWriterIcon, SidesMaskRowsAndRefusals)
{
    const struct {
        int w, h;
        std::size_t pixels;
        uint8_t entryWidth, entryHeight;
        std::size_t maskStride;      // 0: refused
    } cases[] = {
        {1, 1, 1, 1, 1, 4},
        {33, 2, 66, 33, 2, 8},       // 33 mask bits need two 32-bit words a row
        {256, 256, 65536, 0, 0, 32}, // 256 is written as 0
        {16, 32, 512, 16, 32, 4},
        {257, 1, 257, 0, 0, 0},
        {0, 0, 0, 0, 0, 0},
        {4, 4, 15, 0, 0, 0},         // fewer pixels than the sides say
    };
    for (const auto& c : cases) {
        VLT_ICON_IMAGE icon;
        icon.width = c.w;
        icon.height = c.h;
        icon.pixels.assign(c.pixels, 0xFF102030);
        const std::string bytes = CVLTImageWriter::EncodeIcon(icon);
        if (c.maskStride == 0) {
            EXPECT_EQ(bytes, "") << c.w << "x" << c.h;
            continue;
        }
        const std::size_t image = 40 + static_cast<std::size_t>(c.w) * c.h * 4 + c.maskStride * c.h;
        ASSERT_EQ(bytes.size(), 22 + image) << c.w << "x" << c.h;
        EXPECT_EQ(uint8_t(bytes[6]), c.entryWidth);
        EXPECT_EQ(uint8_t(bytes[7]), c.entryHeight);
        EXPECT_EQ(Le32(bytes, 14), image);                  // bytes of the image
        EXPECT_EQ(Le32(bytes, 18), 22u);                    // its offset
        EXPECT_EQ(Le32(bytes, 22 + 4), uint32_t(c.w));
        EXPECT_EQ(Le32(bytes, 22 + 8), uint32_t(2 * c.h));
        EXPECT_EQ(Le32(bytes, 22 + 20), image - 40);
    }
}

// The chat window saves a file's icon under ImageCache/Icon with a ".jpg" name and shows it from there:
// the file is an icon whatever its name, and the program's picture decoder reads it back pixel for pixel.
TEST(CVLTImageWriterIcon, SavedIconLoadsBack)
{
    TempDir dir;
    const std::string path = dir / "report.doc.jpg";
    testing_support::WriteFile(path, std::string(5000, 'x'));      // an older file is replaced
    const VLT_ICON_IMAGE icon = Pattern(48, 40);
    ASSERT_TRUE(CVLTDataManager::SaveIconToFile(&icon, path));
    EXPECT_EQ(testing_support::ReadFile(path), CVLTImageWriter::EncodeIcon(icon));
    CVLTImageFrames img;
    ASSERT_EQ(img.LoadFile(path), 1);
    ASSERT_EQ(img.Width(), 48);
    ASSERT_EQ(img.Height(), 40);
    EXPECT_FALSE(img.IsAnimated());
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x) {
            const uint8_t* p = img.Frame(0) + (static_cast<std::size_t>(y) * 48 + x) * 4;
            const uint32_t got = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            ASSERT_EQ(got, icon.pixels[static_cast<std::size_t>(y) * 48 + x]) << x << "," << y;
        }

    // Without an icon, or with one that cannot be written, nothing happens.
    const std::string other = dir / "none.jpg";
    EXPECT_FALSE(CVLTDataManager::SaveIconToFile(nullptr, other));
    const VLT_ICON_IMAGE huge = Pattern(300, 2);
    EXPECT_FALSE(CVLTDataManager::SaveIconToFile(&huge, other));
    EXPECT_FALSE(platform::FileExists(other));
}

// Icon files from elsewhere: an old-style image (no alpha anywhere) takes its transparency from the mask;
// of two images the larger loads; a PNG image inside loads; cut or lying files do not.
TEST(CVLTImageWriterIcon, IconReaderTakesWhatItCanCheck)
{
    VLT_ICON_IMAGE icon;
    icon.width = 2;
    icon.height = 1;
    icon.pixels = {0x00FF0000, 0x000000FF};
    std::string oldStyle = CVLTImageWriter::EncodeIcon(icon);     // mask: both bits clear (alpha is 0) ...
    oldStyle[oldStyle.size() - 4] = char(0x80);                    // ... set for the first pixel only
    CVLTImageFrames img;
    ASSERT_EQ(img.LoadMemory(Bytes(oldStyle), oldStyle.size()), 1);
    EXPECT_EQ(img.Frame(0)[3], 0);
    EXPECT_EQ(img.Frame(0)[4 + 3], 0xFF);
    EXPECT_EQ(img.Frame(0)[4 + 2], 0xFF);                          // blue

    // Two images: a 1×1 and a 3×2 one; the 3×2 loads.
    const std::string small = CVLTImageWriter::EncodeIcon(Pattern(1, 1)).substr(22);
    const std::string large = CVLTImageWriter::EncodeIcon(Pattern(3, 2)).substr(22);
    auto entry = [](uint8_t w, uint8_t h, uint32_t size, uint32_t offset) {
        std::string e = {char(w), char(h), 0, 0, 1, 0, 32, 0};
        for (uint32_t v : {size, offset})
            for (int k = 0; k < 4; ++k)
                e += char(v >> (8 * k));
        return e;
    };
    std::string two = std::string("\0\0\1\0\2\0", 6) + entry(1, 1, uint32_t(small.size()), 38) +
                      entry(3, 2, uint32_t(large.size()), uint32_t(38 + small.size())) + small + large;
    ASSERT_EQ(img.LoadMemory(Bytes(two), two.size()), 1);
    EXPECT_EQ(img.Width(), 3);
    EXPECT_EQ(img.Height(), 2);

    // A PNG image inside the icon.
    TempDir dir;
    std::vector<uint8_t> rgb(5 * 4 * 3, 0x40);
    ASSERT_TRUE(CVLTImageWriter::SaveRgb(dir / "p.png", 5, 4, rgb.data()));
    const std::string png = testing_support::ReadFile(dir / "p.png");
    std::string withPng = std::string("\0\0\1\0\1\0", 6) + entry(5, 4, uint32_t(png.size()), 22) + png;
    ASSERT_EQ(img.LoadMemory(Bytes(withPng), withPng.size()), 1);
    EXPECT_EQ(img.Width(), 5);

    const std::string good = CVLTImageWriter::EncodeIcon(Pattern(8, 8));
    const std::vector<std::string> bad = {
        good.substr(0, good.size() - 300),                        // the file ends inside its image
        std::string("\0\0\1\0\1\0", 6) + entry(8, 8, 140, 22) + good.substr(22, 140),  // colour rows cut
        std::string("\0\0\1\0\1\0", 6) + entry(8, 8, 30, 22) + good.substr(22, 30),    // bitmap header cut
        std::string("\0\0\1\0\1\0", 6) + entry(8, 8, 9999, 22) + good.substr(22),   // size past the end
        std::string("\0\0\1\0\1\0", 6) + entry(8, 8, 100, 900) + good.substr(22),   // offset past the end
        std::string("\0\0\1\0\5\0", 6) + good.substr(6, 16),      // five entries announced, one there
    };
    for (std::size_t i = 0; i < bad.size(); ++i)
        EXPECT_EQ(img.LoadMemory(Bytes(bad[i]), bad[i].size()), 0) << i;
    std::string eightBit = good;
    eightBit[22 + 14] = 8;                                        // biBitCount 8: not an image we read
    EXPECT_EQ(img.LoadMemory(Bytes(eightBit), eightBit.size()), 0);
}
