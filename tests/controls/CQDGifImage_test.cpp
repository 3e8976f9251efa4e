/*
 * Writes a small animated GIF and a still PNG into a temporary folder, loads them through the
 * control and checks its timing, frame selection and drawing. The second test reuses one object
 * for a good and then a missing file.
 */
#include "controls/CQDGifImage.h"

#include <QPainter>
#include <gtest/gtest.h>

#include "data/CVLTImageWriter.h"
#include "data/GifFixture.h"
#include "support/TestSupport.h"

using testing_support::TempDir;

TEST(CQDGifImage, AnimatedGifPlaysWithItsDelays)
{
    TempDir dir;
    // Delays are given in GIF units of a hundredth of a second and read back in milliseconds: 20
    // becomes 200, while 0 and 5 both come back as 100.
    testing_support::WriteFile(dir / "a.gif",
                               testing_support::MakeSolidGif(4, 4, {0xFF0000, 0x00FF00, 0x0000FF}, {0, 5, 20}));
    CQDGifImage gif;
    ASSERT_EQ(gif.Load(dir / "a.gif"), 1);
    EXPECT_TRUE(gif.IsAnimated());
    EXPECT_EQ(gif.GetFrameCount(), 3u);
    EXPECT_EQ(gif.GetFrameDelay(0), 100);
    EXPECT_EQ(gif.GetFrameDelay(1), 100);
    EXPECT_EQ(gif.GetFrameDelay(2), 200);
    EXPECT_EQ(gif.GetFrameDelay(3), 0);
    EXPECT_EQ(gif.GetFrameDelay(-1), 100);
    gif.SelectFrame(2);
    EXPECT_EQ(gif.GetFrameDelay(-1), 200);
    gif.SelectFrame(7);                    // out of range: ignored
    EXPECT_EQ(gif.GetActiveFrame(), 2);

    // Drawing a frame selects it and stretches it into the rectangle.
    QImage canvas(20, 10, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    EXPECT_TRUE(gif.Draw(p, QRect(0, 0, 10, 10), 1));
    // Index -1 draws the active frame. The call before left that at 1, so both halves of the
    // canvas must be green.
    EXPECT_TRUE(gif.Draw(p, QRect(10, 0, 10, 10), -1));
    p.end();
    EXPECT_EQ(gif.GetActiveFrame(), 1);
    EXPECT_EQ(canvas.pixelColor(9, 9), QColor(0, 255, 0));
    EXPECT_EQ(canvas.pixelColor(15, 5), QColor(0, 255, 0));
}

TEST(CQDGifImage, StillAndMissingPictures)
{
    TempDir dir;
    std::vector<uint8_t> rgb(3 * 3 * 3, 0x40);
    ASSERT_TRUE(CVLTImageWriter::SaveRgb(dir / "s.png", 3, 3, rgb.data()));
    CQDGifImage img;
    ASSERT_EQ(img.Load(dir / "s.png"), 1);
    EXPECT_FALSE(img.IsAnimated());
    EXPECT_EQ(img.GetFrameDelay(-1), 0);
    EXPECT_EQ(img.GetWidth(), 3);

    // A failed load drops the earlier picture: the width falls from 3 to 0 and drawing then
    // reports false.
    EXPECT_EQ(img.Load(dir / "none.gif"), 0);
    EXPECT_EQ(img.GetWidth(), 0);
    QImage canvas(4, 4, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&canvas);
    EXPECT_FALSE(img.Draw(p, QRect(0, 0, 4, 4)));
}
