/*
 * Checks how CVLTImageFrames turns GIF, PNG, BMP and JPEG bytes into RGBA frames, and how it
 * refuses input it can't decode. Pictures are mostly built in memory by fixture helpers or by
 * MakeBmp, loaded through LoadMemory or LoadFile, then read back through the frame pointer by
 * PixelAt or Rgba. Load results are compared with 1 for success and 0 for refusal, and size and
 * pixel checks only make sense after a 1. The last tests feed damaged bytes, where surviving the
 * call matters more than its result.
 */
#include "data/CVLTImageFrames.h"
#include "data/CVLTImageWriter.h"

#include <gtest/gtest.h>

#include "data/GifFixture.h"
#include "support/TestSupport.h"

using testing_support::MakeGif;
using testing_support::MakeSolidGif;
using testing_support::TempDir;

namespace {

// The pointer refers to the string's own storage, so the string must stay alive and unchanged
// while it is used.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Pixels are four bytes each in rows without padding, and alpha is dropped here. For a picture 5
// wide, (4, 3) starts at byte (3 * 5 + 4) * 4 = 76. Nothing is range checked, so callers must pass
// a frame and position that exist.
uint32_t PixelAt(const CVLTImageFrames& img, int frame, int x, int y)
{
    const uint8_t* p = img.Frame(frame) + (static_cast<std::size_t>(y) * img.Width() + x) * 4;
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

}  // namespace

TEST(CVLTImageFrames, GifDelaysAreRaisedToTheMinimum)
{
    // Input is in hundredths of a second and output in milliseconds: 5 would be 50 ms and is
    // raised to 100, while 11 gives 110 and passes unchanged.
    const struct {
        std::vector<int> hundredths;
        std::vector<int> expectedMs;
    } cases[] = {
        {{0, 5, 20}, {100, 100, 200}},
        {{-1, -1}, {100, 100}},            // no delay at all plays at 100 ms, never 0
        {{10, 11}, {100, 110}},
    };
    for (const auto& c : cases) {
        std::string gif = MakeSolidGif(4, 3, {0xFF0000, 0x00FF00, 0x0000FF}, c.hundredths);
        CVLTImageFrames img;
        ASSERT_EQ(img.LoadMemory(Bytes(gif), gif.size()), 1);
        // The frame count follows the list of delays, not the colours: the second and third cases
        // pass three colours but expect two frames.
        ASSERT_EQ(img.FrameCount(), static_cast<int>(c.expectedMs.size()));
        EXPECT_TRUE(img.IsAnimated());
        for (std::size_t i = 0; i < c.expectedMs.size(); ++i)
            EXPECT_EQ(img.Delay(static_cast<int>(i)), c.expectedMs[i]) << i;
        // An index just outside either end must give 0 rather than read past the delays.
        EXPECT_EQ(img.Delay(-1), 0);
        EXPECT_EQ(img.Delay(img.FrameCount()), 0);
    }
}

TEST(CVLTImageFrames, FramesHoldTheirOwnPixels)
{
    std::string gif = MakeSolidGif(5, 4, {0xFF0000, 0x00FF00, 0x0000FF}, {0, 5, 20});
    CVLTImageFrames img;
    ASSERT_EQ(img.LoadMemory(Bytes(gif), gif.size()), 1);
    EXPECT_EQ(img.Width(), 5);
    EXPECT_EQ(img.Height(), 4);
    // (4, 3) is the last pixel of a 5 by 4 frame, so a wrong row length or a short frame shows up
    // here.
    EXPECT_EQ(PixelAt(img, 0, 4, 3), 0xFF0000u);
    EXPECT_EQ(PixelAt(img, 1, 0, 0), 0x00FF00u);
    EXPECT_EQ(PixelAt(img, 2, 2, 2), 0x0000FFu);
    EXPECT_EQ(img.Frame(3), nullptr);
}

TEST(CVLTImageFrames, StillPicturesHaveOneFrameAndNoDelay)
{
    TempDir dir;
    std::vector<uint8_t> rgb(6 * 2 * 3, 0);
    // Sets the first byte of each RGB triple, which makes all 12 pixels pure red.
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        rgb[i] = 0xFF;
    for (const char* name : {"a.png", "b.bmp", "c.jpg"}) {
        ASSERT_TRUE(CVLTImageWriter::SaveRgb(dir / name, 6, 2, rgb.data())) << name;
        CVLTImageFrames img;
        ASSERT_EQ(img.LoadFile(dir / name), 1) << name;
        EXPECT_FALSE(img.IsAnimated());
        EXPECT_EQ(img.FrameCount(), 1);
        EXPECT_EQ(img.Delay(0), 0);
        EXPECT_EQ(img.Width(), 6);
        EXPECT_EQ(img.Height(), 2);
        // JPEG is lossy, so red is only required to be above 240 instead of exactly 255.
        EXPECT_GT(PixelAt(img, 0, 1, 1) >> 16, 0xF0u) << name;
    }
}

TEST(CVLTImageFrames, RefusesWhatCannotOrMustNotBeDecoded)
{
    TempDir dir;
    // One object takes all the refused loads in turn, so the IsLoaded check below also shows that
    // none of them left a picture behind.
    CVLTImageFrames img;
    EXPECT_EQ(img.LoadFile(""), 0);
    EXPECT_EQ(img.LoadFile(dir / "missing.gif"), 0);
    testing_support::WriteFile(dir / "junk.png", "not a picture at all");
    EXPECT_EQ(img.LoadFile(dir / "junk.png"), 0);
    EXPECT_FALSE(img.IsLoaded());

    // A side over the cap is refused from the header alone.
    std::string wide = MakeSolidGif(CVLTImageFrames::kMaxSide + 1, 1, {0xFFFFFF}, {-1});
    EXPECT_EQ(img.LoadMemory(Bytes(wide), wide.size()), 0);

    // More frames than the cap.
    std::string many = MakeSolidGif(1, 1, {0xFFFFFF}, std::vector<int>(CVLTImageFrames::kMaxFrames + 1, 1));
    // Counting goes past the cap and reports the real number; it is the load that refuses.
    EXPECT_EQ(CVLTImageFrames::CountGifFrames(Bytes(many), many.size()), CVLTImageFrames::kMaxFrames + 1);
    EXPECT_EQ(img.LoadMemory(Bytes(many), many.size()), 0);

    // A GIF cut inside its pixel data does not crash; a cut header does not load.
    std::string gif = MakeSolidGif(8, 8, {0xFF0000, 0x00FF00}, {5, 5});
    // The result is ignored on purpose, since a cut file may still yield a picture. The cuts run
    // from inside the header to just before the end.
    for (std::size_t cut : {std::size_t(5), std::size_t(20), gif.size() / 2, gif.size() - 3}) {
        CVLTImageFrames part;
        part.LoadMemory(Bytes(gif), cut);
    }
    // Ten bytes end inside the 13 that a GIF needs for its signature and screen descriptor.
    EXPECT_EQ(img.LoadMemory(Bytes(gif), 10), 0);
}

// The second picture is larger but has fewer frames and no delay, so a size, count or delay left
// over from the first would be noticed.
TEST(CVLTImageFrames, ReloadReplacesThePicture)
{
    std::string anim = MakeSolidGif(2, 2, {0xFF0000, 0x00FF00}, {5, 5});
    std::string still = MakeSolidGif(3, 3, {0x0000FF}, {-1});
    CVLTImageFrames img;
    ASSERT_EQ(img.LoadMemory(Bytes(anim), anim.size()), 1);
    ASSERT_EQ(img.LoadMemory(Bytes(still), still.size()), 1);
    EXPECT_EQ(img.FrameCount(), 1);
    EXPECT_EQ(img.Width(), 3);
    EXPECT_EQ(img.Delay(0), 0);
    img.Release();
    EXPECT_EQ(img.FrameCount(), 0);
    EXPECT_EQ(img.Frame(0), nullptr);
}

namespace {

// A small bitmap written field by field: file header, a 40-byte info header (or the 12-byte core one),
// then the given tail (bit fields, palette) and rows.
std::string MakeBmp(int headerSize, int32_t width, int32_t height, int bits, uint32_t compression,
                    const std::string& afterHeader, const std::string& rows, uint32_t paletteUsed = 0)
{
    std::string h;
    auto u16 = [&h](uint32_t v) { h.push_back(char(v & 0xFF)); h.push_back(char((v >> 8) & 0xFF)); };
    auto u32 = [&u16](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    // The info header is built first because the pixel offset in the file header depends on its
    // length.
    u32(static_cast<uint32_t>(headerSize));
    // The core header stores 16-bit sizes and ends after the bit depth, so compression and
    // paletteUsed have no effect in this branch.
    if (headerSize == 12) {
        u16(static_cast<uint32_t>(width));
        u16(static_cast<uint32_t>(height));
        u16(1);
        u16(static_cast<uint32_t>(bits));
    } else {
        u32(static_cast<uint32_t>(width));
        // The cast keeps the two's complement bits, so a height of -2 is stored as 0xFFFFFFFE and
        // marks a top-down bitmap.
        u32(static_cast<uint32_t>(height));
        u16(1);
        u16(static_cast<uint32_t>(bits));
        u32(compression);
        u32(static_cast<uint32_t>(rows.size()));
        u32(2835);
        u32(2835);
        u32(paletteUsed);
        u32(0);
    }
    // The file header takes 14 bytes. With a 40-byte info header and a two-entry palette, the rows
    // start at 14 + 40 + 8 = 62.
    const uint32_t offset = static_cast<uint32_t>(14 + h.size() + afterHeader.size());
    std::string f = "BM";
    auto f32 = [&f](uint32_t v) { for (int i = 0; i < 4; ++i) f.push_back(char((v >> (8 * i)) & 0xFF)); };
    f32(static_cast<uint32_t>(offset + rows.size()));
    f32(0);
    f32(offset);
    return f + h + afterHeader + rows;
}

// Lowest byte first, so 0x000000FF becomes FF 00 00 00, which as a B, G, R, 0 palette entry is
// blue.
std::string Le32(std::initializer_list<uint32_t> values)
{
    std::string s;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            s.push_back(char((v >> (8 * i)) & 0xFF));
    return s;
}

// Unlike PixelAt this keeps alpha in the low byte, which the 32-bit cases depend on.
uint32_t Rgba(const CVLTImageFrames& img, int x, int y)
{
    const uint8_t* p = img.Frame(0) + (static_cast<std::size_t>(y) * img.Width() + x) * 4;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

TEST(CVLTImageFrames, ReadsTheBitmapKindsPicturesComeIn)
{
    // Palette entries are B, G, R, 0; rows run bottom to top unless the height is negative.
    const std::string palette2 = Le32({0x000000FF, 0x0000FF00});            // 0 = blue, 1 = green
    // Entry 0 is red and the other 15 are black, so a pixel with index 0 must come out red.
    const std::string palette16 = std::string(Le32({0x00FF0000})) + std::string(15 * 4, '\0');
    // Rows are padded to four bytes. In the 1-bit case the first stored row is 00, two blue pixels
    // at the bottom, and the second is C0, two green ones at the top. The 16-bit value 0x7C00 has
    // all five red bits set and must widen to 255. A 32-bit value 0x80102030 is stored as 30 20 10
    // 80, read as B, G, R, A; when alpha is zero throughout, the picture is treated as opaque.
    const struct {
        const char* name;
        // Row literals contain zero bytes, so they need an explicit length or the string would
        // stop at the first one.
        std::string bmp;
        int width, height;
        // Opposite corners are enough to reveal a flipped row order or a wrong row stride.
        uint32_t topLeft, bottomRight;                                      // RGBA
    } cases[] = {
        {"1-bit, bottom-up", MakeBmp(40, 2, 2, 1, 0, palette2, std::string("\x00\0\0\0\xC0\0\0\0", 8)),
         2, 2, 0x00FF00FF, 0x0000FFFF},
        {"4-bit, colour count from the header", MakeBmp(40, 2, 1, 4, 0, palette16, std::string("\x00\0\0\0", 4), 16),
         2, 1, 0xFF0000FF, 0xFF0000FF},
        {"8-bit, two colours used", MakeBmp(40, 1, 1, 8, 0, palette2, std::string("\x01\0\0\0", 4), 2),
         1, 1, 0x00FF00FF, 0x00FF00FF},
        {"16-bit 5-5-5", MakeBmp(40, 1, 1, 16, 0, "", std::string("\x00\x7C\0\0", 4)), 1, 1, 0xFF0000FF, 0xFF0000FF},
        {"16-bit 5-6-5 bit fields", MakeBmp(40, 1, 1, 16, 3, Le32({0xF800, 0x07E0, 0x001F}), std::string("\xE0\x07\0\0", 4)),
         1, 1, 0x00FF00FF, 0x00FF00FF},
        {"24-bit, top-down", MakeBmp(40, 2, -2, 24, 0, "", std::string("\0\0\xFF\0\0\0\0\0" "\0\0\0\xFF\0\0\0\0", 16)),
         2, 2, 0xFF0000FF, 0x0000FFFF},
        {"32-bit with alpha", MakeBmp(40, 1, 1, 32, 0, "", Le32({0x80102030})), 1, 1, 0x10203080, 0x10203080},
        {"32-bit, alpha byte never used", MakeBmp(40, 1, 1, 32, 0, "", Le32({0x00102030})), 1, 1, 0x102030FF, 0x102030FF},
        {"core header", MakeBmp(12, 1, 1, 24, 0, "", std::string("\x30\x20\x10\0", 4)), 1, 1, 0x102030FF, 0x102030FF},
    };
    for (const auto& c : cases) {
        CVLTImageFrames img;
        ASSERT_EQ(img.LoadMemory(Bytes(c.bmp), c.bmp.size()), 1) << c.name;
        EXPECT_EQ(img.Width(), c.width) << c.name;
        EXPECT_EQ(img.Height(), c.height) << c.name;
        EXPECT_EQ(Rgba(img, 0, 0), c.topLeft) << c.name;
        EXPECT_EQ(Rgba(img, c.width - 1, c.height - 1), c.bottomRight) << c.name;
    }
}

TEST(CVLTImageFrames, RefusesBitmapsThatLieAboutTheirSize)
{
    // One 24-bit pixel takes three bytes, padded to four.
    const std::string row24(4, '\0');
    // Each case breaks one promise of the header. Four rows of 4 pixels at 24 bits need 48 bytes
    // but get 20; 200 palette entries would need 800 bytes. INT32_MIN can't be negated in 32 bits,
    // so it has no usable top-down height. The last file is 26 bytes long yet claims a 255-byte
    // info header.
    const struct {
        const char* name;
        std::string bmp;
    } cases[] = {
        {"rows cut short", MakeBmp(40, 4, 4, 24, 0, "", std::string(20, '\0'))},
        {"palette past the end", MakeBmp(40, 1, 1, 8, 0, "", row24, 200)},
        {"width over the cap", MakeBmp(40, CVLTImageFrames::kMaxSide + 1, 1, 24, 0, "", std::string(12400, '\0'))},
        {"negative width", MakeBmp(40, -1, 1, 24, 0, "", row24)},
        {"lowest height", MakeBmp(40, 1, INT32_MIN, 24, 0, "", row24)},
        {"run-length coded", MakeBmp(40, 1, 1, 8, 1, Le32({0}), row24)},
        {"bit fields on 24 bits", MakeBmp(40, 1, 1, 24, 3, Le32({0xFF, 0xFF00, 0xFF0000}), row24)},
        {"odd depth", MakeBmp(40, 1, 1, 7, 0, "", row24)},
        {"header past the end", std::string("BM\0\0\0\0\0\0\0\0\x1A\0\0\0\xFF\0\0\0", 18) + std::string(8, '\0')},
    };
    for (const auto& c : cases) {
        CVLTImageFrames img;
        EXPECT_EQ(img.LoadMemory(Bytes(c.bmp), c.bmp.size()), 0) << c.name;
        EXPECT_FALSE(img.IsLoaded()) << c.name;
    }
}

TEST(CVLTImageFrames, GifFramesKeepTransparentPixelsAndFollowTheirDisposal)
{
    // Frame 0 red everywhere; frame 1 draws green on the left and leaves the right transparent, then asks
    // for its area to be cleared; frame 2 draws nothing but transparent pixels.
    testing_support::GifFrame red{{0, 0, 0, 0}, 5, -1, 1};
    // Index 2 is the transparent one here, and the final 2 is the GIF disposal that clears the
    // frame's area.
    testing_support::GifFrame half{{1, 2, 1, 2}, 5, 2, 2};
    testing_support::GifFrame clear{{2, 2, 2, 2}, 5, 2, 1};
    // Slot 2 holds a colour of its own, so a decoder that ignored transparency would paint
    // 0x123456 where red or nothing is expected.
    std::string gif = MakeGif(2, 2, {0xFF0000, 0x00FF00, 0x123456}, {red, half, clear});
    CVLTImageFrames img;
    ASSERT_EQ(img.LoadMemory(Bytes(gif), gif.size()), 1);
    ASSERT_EQ(img.FrameCount(), 3);
    EXPECT_EQ(PixelAt(img, 1, 0, 0), 0x00FF00u);
    EXPECT_EQ(PixelAt(img, 1, 1, 0), 0xFF0000u);                 // transparent: the red below shows
    // Frame 1 covers the whole canvas, so its disposal also wipes the red from frame 0. Alpha is
    // read directly because PixelAt drops it.
    const uint8_t* cleared = img.Frame(2);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(cleared[i * 4 + 3], 0) << "pixel " << i << " of the frame after a clear";
}

TEST(CVLTImageFrames, HostileFilesAreRefusedOrReadSafely)
{
    // Files that broke the earlier decoder (a wild read in its GIF reader, a write past a table and a
    // signed overflow in its JPEG reader): each loads or is refused, with nothing read or written wild.
    for (const char* name : {"picture-gif-wild-read.gif", "picture-jpeg-dht-oob.jpg", "picture-jpeg-idct-overflow.jpg"}) {
        CVLTImageFrames img;
        const int loaded = img.LoadFile(testing_support::SourceDir() + "/tests/data/hostile/" + name);
        // Either outcome is accepted, but the return value and the object's state must agree.
        EXPECT_EQ(loaded, img.IsLoaded() ? 1 : 0) << name;
        if (loaded) {
            // Asking for the last frame catches a count larger than the frames really held.
            EXPECT_NE(img.Frame(img.FrameCount() - 1), nullptr) << name;
        }
    }
}

TEST(CVLTImageFrames, DamagedPicturesOfEveryKindNeverCrashTheDecoder)
{
    // Every format, cut at many points and with bytes overwritten through its headers and data: the
    // decoders must refuse or read each one without a sanitizer report.
    TempDir dir;
    std::vector<uint8_t> rgb(16 * 9 * 3);
    // The values wrap at 256 and vary from byte to byte, which gives the encoders more than a flat
    // colour to store.
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 7);
    std::vector<std::string> pictures;
    for (const char* name : {"a.png", "b.bmp", "c.jpg"}) {
        ASSERT_TRUE(CVLTImageWriter::SaveRgb(dir / name, 16, 9, rgb.data())) << name;
        pictures.push_back(testing_support::ReadFile(dir / name));
    }
    pictures.push_back(MakeSolidGif(7, 5, {0xFF0000, 0x00FF00, 0x0000FF}, {5, 5, 5}));
    // A fixed seed repeats the same damage on each run, so a failure can be reproduced.
    uint32_t seed = 12345;
    // The low bits of this kind of generator repeat quickly, the lowest simply alternating, so
    // they are shifted out before the values are used with %.
    auto next = [&seed] { seed = seed * 1103515245u + 12345u; return seed >> 8; };
    for (const std::string& original : pictures) {
        // The step grows with the file to keep the number of cuts near 40 at most: 400 bytes give
        // a step of 11 and 37 cuts.
        for (std::size_t cut = 1; cut < original.size(); cut += 1 + original.size() / 40) {
            CVLTImageFrames img;
            img.LoadMemory(Bytes(original), cut);
        }
        for (int round = 0; round < 300; ++round) {
            std::string damaged = original;
            const int changes = 1 + static_cast<int>(next() % 4);
            for (int k = 0; k < changes; ++k) {
                // Most changes land in the first 64 bytes, where the headers and tables are.
                const std::size_t span = (next() % 3 == 0) ? damaged.size() : std::min<std::size_t>(64, damaged.size());
                damaged[next() % span] = static_cast<char>(next() & 0xFF);
            }
            CVLTImageFrames img;
            // Damage may leave a readable picture, so only a successful load is held to the size
            // limits.
            if (img.LoadMemory(Bytes(damaged), damaged.size()) == 1) {
                ASSERT_GT(img.Width(), 0);
                ASSERT_LE(img.Width(), CVLTImageFrames::kMaxSide);
                ASSERT_LE(img.Height(), CVLTImageFrames::kMaxSide);
            }
        }
    }
}
