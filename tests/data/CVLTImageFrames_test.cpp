#include "data/CVLTImageFrames.h"
#include "data/CVLTImageWriter.h"

#include <gtest/gtest.h>

#include "data/GifFixture.h"
#include "support/TestSupport.h"

using testing_support::MakeGif;
using testing_support::MakeSolidGif;
using testing_support::TempDir;

namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

uint32_t PixelAt(const CVLTImageFrames& img, int frame, int x, int y)
{
    const uint8_t* p = img.Frame(frame) + (static_cast<std::size_t>(y) * img.Width() + x) * 4;
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

}  // namespace

TEST(CVLTImageFrames, GifDelaysAreRaisedToTheMinimum)
{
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
        ASSERT_EQ(img.FrameCount(), static_cast<int>(c.expectedMs.size()));
        EXPECT_TRUE(img.IsAnimated());
        for (std::size_t i = 0; i < c.expectedMs.size(); ++i)
            EXPECT_EQ(img.Delay(static_cast<int>(i)), c.expectedMs[i]) << i;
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
    EXPECT_EQ(PixelAt(img, 0, 4, 3), 0xFF0000u);
    EXPECT_EQ(PixelAt(img, 1, 0, 0), 0x00FF00u);
    EXPECT_EQ(PixelAt(img, 2, 2, 2), 0x0000FFu);
    EXPECT_EQ(img.Frame(3), nullptr);
}

TEST(CVLTImageFrames, StillPicturesHaveOneFrameAndNoDelay)
{
    TempDir dir;
    std::vector<uint8_t> rgb(6 * 2 * 3, 0);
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
        EXPECT_GT(PixelAt(img, 0, 1, 1) >> 16, 0xF0u) << name;
    }
}

TEST(CVLTImageFrames, RefusesWhatCannotOrMustNotBeDecoded)
{
    TempDir dir;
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
    EXPECT_EQ(CVLTImageFrames::CountGifFrames(Bytes(many), many.size()), CVLTImageFrames::kMaxFrames + 1);
    EXPECT_EQ(img.LoadMemory(Bytes(many), many.size()), 0);

    // A GIF cut inside its pixel data does not crash; a cut header does not load.
    std::string gif = MakeSolidGif(8, 8, {0xFF0000, 0x00FF00}, {5, 5});
    for (std::size_t cut : {std::size_t(5), std::size_t(20), gif.size() / 2, gif.size() - 3}) {
        CVLTImageFrames part;
        part.LoadMemory(Bytes(gif), cut);
    }
    EXPECT_EQ(img.LoadMemory(Bytes(gif), 10), 0);
}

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
