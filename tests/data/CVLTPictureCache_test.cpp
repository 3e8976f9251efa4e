/*
 * Exercises an on-disk picture cache with real files in a temporary folder. A picture copied in is
 * named after the MD5 of its bytes, stored in the current month's folder and given a thumbnail in
 * the Tmp folder beside it. Lookups take that name and a month, and may go on to the cache root.
 * The fixture sets the root before each test, and the tests also write straight into the tree to
 * stage older months, empty files and unreadable pictures.
 */
#include "data/CVLTPictureCache.h"

#include <gtest/gtest.h>

#include "data/CVLTImageFrames.h"
#include "data/CVLTImageWriter.h"
#include "data/GifFixture.h"
#include "foundation/CMD5.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

struct PictureCacheTest : ::testing::Test {
    void SetUp() override
    {
        root = dir / "users/u1/ImageCache";
        platform::MakeDirs(root + "/Tmp");
        platform::MakeDirs(root + "/Icon");
        cache.SetRoot(root);
        // Expected paths are built from this value, while the cache chooses the month folder
        // itself when it copies a picture.
        month = CVLTPictureCache::GetCurrentMonthText();
    }
    // A w × h PNG of one colour; returns its path.
    std::string Png(const std::string& path, int w, int h, uint8_t r = 200)
    {
        // Three bytes a pixel, all zero; the loop then sets the first of each three, so the colour
        // is a pure red of strength r.
        std::vector<uint8_t> rgb(static_cast<std::size_t>(w * h * 3), 0);
        for (std::size_t i = 0; i < rgb.size(); i += 3)
            rgb[i] = r;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return a string.
        EXPECT_TRUE(CVLTImageWriter::SaveRgb(path, w, h, rgb.data()));
        return path;
    }
    static std::string Md5(const std::string& bytes) { return CMD5(bytes.data(), bytes.size()).ToString(); }

    TempDir dir;
    std::string root;
    std::string month;
    CVLTPictureCache cache;
};

}  // namespace

TEST_F(PictureCacheTest, ThumbnailsAreFramedAndScaledToTheLongerSide)
{
    // The longer side becomes 100 and the frame adds one pixel on each edge, hence 102. The
    // shorter side is scaled and rounded down: 7x3 gives 300/7 = 42, plus 2 is 44. 1000x10 would
    // shrink to a height of 1, but the expected 22 leaves 20 inside the frame, so a very thin
    // picture keeps a minimum. The widths also name the files, so they must differ from case to
    // case.
    const struct {
        int w, h, tw, th;
    } cases[] = {
        {50, 25, 102, 52}, {1000, 10, 102, 22}, {1, 1, 102, 102}, {7, 3, 102, 44}, {300, 300, 102, 102},
    };
    for (const auto& c : cases) {
        std::string src = Png(dir / std::string("s").append(std::to_string(c.w)).append(".png"), c.w, c.h);
        std::string dst = dir / std::string("t").append(std::to_string(c.w)).append(".png");
        ASSERT_TRUE(CVLTPictureCache::CreatePictureThumbnail(src, dst)) << c.w;
        CVLTImageFrames thumb;
        ASSERT_EQ(thumb.LoadFile(dst), 1);
        EXPECT_EQ(thumb.Width(), c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(thumb.Height(), c.th) << c.w << "x" << c.h;
        const uint8_t* p = thumb.Frame(0);
        EXPECT_EQ(p[0], 0);                                   // frame: black
        // Four bytes a pixel: width + 1 steps over the first row and one more pixel, to row 1,
        // column 1. At width 102 that is byte 412, the red of the first pixel within the frame.
        EXPECT_EQ(p[(static_cast<std::size_t>(thumb.Width()) + 1) * 4], 200);   // inside: the picture
    }
    // A GIF (any case of the extension) is copied as it is; a JPEG thumbnail is a JPEG.
    std::string gif = testing_support::MakeSolidGif(3, 3, {0xFF0000, 0x00FF00}, {5, 5});
    WriteFile(dir / "a.GIF", gif);
    ASSERT_TRUE(CVLTPictureCache::CreatePictureThumbnail(dir / "a.GIF", dir / "ta.gif"));
    EXPECT_EQ(ReadFile(dir / "ta.gif"), gif);
    ASSERT_TRUE(CVLTPictureCache::CreatePictureThumbnail(Png(dir / "j.png", 10, 10), dir / "tj.jpg"));
    // FF D8 is the marker that opens a JPEG stream, so the target's extension decides the format
    // even though the source is a PNG.
    EXPECT_EQ(ReadFile(dir / "tj.jpg").substr(0, 2), "\xFF\xD8");
    EXPECT_FALSE(CVLTPictureCache::CreatePictureThumbnail(dir / "missing.png", dir / "x.png"));
}

TEST_F(PictureCacheTest, MonthOfACachedPath)
{
    // The month counts only as the folder right below ImageCache. Tmp and Icon in that place give
    // an empty result, and so does 202401 under another parent.
    const struct {
        const char* path;
        const char* month;
    } cases[] = {
        {"/p/users/u/ImageCache/202401/0123.jpg", "202401"},
        {"/p/users/u/ImageCache/202401/Tmp/0123.jpg", "202401"},
        {"/p/users/u/ImageCache/Tmp/0123.png", ""},
        {"/p/users/u/ImageCache/Icon/doc.png", ""},
        {"/p/users/u/ImageCache/0123.jpg", ""},
        {"/p/other/202401/x.jpg", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CVLTPictureCache::GetImageCacheMonth(c.path), c.month) << c.path;
}

TEST_F(PictureCacheTest, LookupIsByExactCacheName)
{
    const std::string a = "0123456789abcdef0123456789abcdef";
    // Differs from a in the last digit only, so a match on a shorter prefix would show up.
    const std::string b = "0123456789abcdef0123456789abcde0";
    platform::MakeDirs(root + "/" + month + "/Tmp");
    WriteFile(root + "/" + month + "/" + a + ".gif", "gif");
    WriteFile(root + "/" + b + ".png", "png");
    // Begins with b's name and a picture extension but has a further suffix, so it must not be
    // found.
    WriteFile(root + "/" + b + ".jpg.bak", "other");

    EXPECT_EQ(cache.GetImageCacheFilePath(a, month, false), root + "/" + month + "/" + a + ".gif");
    // With false the search stays in the month folder; true lets it go on to the root. An empty
    // month searches the root directly, even with false.
    EXPECT_EQ(cache.GetImageCacheFilePath(b, month, false), "");
    EXPECT_EQ(cache.GetImageCacheFilePath(b, month, true), root + "/" + b + ".png");
    EXPECT_EQ(cache.GetImageCacheFilePath(b, "", false), root + "/" + b + ".png");
    // An empty file (what a failed receipt leaves) is no picture, whether found by its extension or in the
    // listing: the search goes on to the root, and the sender's copy is not taken for one already cached.
    const std::string c = "0123456789abcdef0123456789abcdee";
    WriteFile(root + "/" + month + "/" + c + ".png", "");
    WriteFile(root + "/" + month + "/" + c + ".gif", "");
    EXPECT_EQ(cache.GetImageCacheFilePath(c, month, false), "");
    EXPECT_EQ(cache.GetPictureThumbPath(c, month, false), "");
    WriteFile(root + "/" + c + ".jpg", "jpg");
    EXPECT_EQ(cache.GetImageCacheFilePath(c, month, true), root + "/" + c + ".jpg");
    // Names and months that are not the cache's own are refused.
    for (const std::string& bad : {std::string(""), std::string("1"), std::string("0"), std::string("Tmp"),
                                   std::string("../x"), std::string("../../users/u1/ImageCache/") + b,
                                   a.substr(0, 31), a + "0", std::string("0123456789ABCDEF0123456789ABCDEF")}) {
        EXPECT_EQ(cache.GetImageCacheFilePath(bad, month, true), "") << bad;
        EXPECT_EQ(cache.GetPictureThumbPath(bad, month, true), "") << bad;
    }
    EXPECT_EQ(cache.GetImageCacheFilePath(b, "../../", true), root + "/" + b + ".png");   // month ignored
}

TEST_F(PictureCacheTest, CopyingNamesByContentAndMakesTheThumbnail)
{
    std::string src = Png(dir / "1.png", 50, 25);
    // The expected name is worked out here from the source bytes, apart from the cache's own
    // naming.
    std::string name = Md5(ReadFile(src));
    std::string cached = cache.MoveAndRenamePicture(src);
    EXPECT_EQ(cached, root + "/" + month + "/" + name + ".png");
    EXPECT_EQ(ReadFile(cached), ReadFile(src));
    CVLTImageFrames thumb;
    ASSERT_EQ(thumb.LoadFile(root + "/" + month + "/Tmp/" + name + ".png"), 1);
    EXPECT_EQ(thumb.Width(), 102);
    // Copying also records state 1 under the digest name, without a call to SetPictureState.
    EXPECT_EQ(cache.GetPictureState(name), 1);

    // A cached picture (or its thumbnail) is not copied again.
    EXPECT_EQ(cache.MoveAndRenamePicture(cached), cached);
    EXPECT_EQ(cache.MoveAndRenamePicture(root + "/" + month + "/Tmp/" + name + ".png"), cached);

    // "1.png" elsewhere is not taken for a cached picture whose name starts with "1".
    std::string other = Png(dir / "sub.png", 4, 4, 10);
    platform::MakeDirs(dir / "x");
    std::string one = dir / "x/1.png";
    platform::Copy(other, one);
    std::string otherCached = cache.MoveAndRenamePicture(one);
    EXPECT_EQ(otherCached, root + "/" + month + "/" + Md5(ReadFile(other)) + ".png");

    // A thumbnail of an older month brings its full picture, not itself.
    const std::string old = "202001";
    platform::MakeDirs(root + "/" + old + "/Tmp");
    std::string full = Png(root + "/" + old + "/full.bmp", 30, 30, 90);
    platform::Copy(dir / "t.none", root + "/" + old + "/Tmp/full.bmp");
    // These bytes differ from the full picture's, so the digest in the returned name tells which
    // of the two was copied.
    WriteFile(root + "/" + old + "/Tmp/full.bmp", "a thumbnail");
    std::string moved = cache.MoveAndRenamePicture(root + "/" + old + "/Tmp/full.bmp");
    // The copy goes to the current month, not back to 202001, and keeps the source's extension.
    EXPECT_EQ(moved, root + "/" + month + "/" + Md5(ReadFile(full)) + ".bmp");

    EXPECT_EQ(cache.MoveAndRenamePicture(dir / "missing.png"), "");
}

TEST_F(PictureCacheTest, ThumbnailOnDemandAndDigestOfAMissingFile)
{
    const std::string name = "fedcba9876543210fedcba9876543210";
    Png(root + "/" + name + ".jpg", 200, 100);
    std::string thumb = cache.GetPictureThumbPath(name, month, true);
    // The thumbnail goes beside the place where the picture was found, here the root's Tmp and not
    // the month's, and is a PNG although the picture is a .jpg.
    EXPECT_EQ(thumb, root + "/Tmp/" + name + ".png");
    CVLTImageFrames img;
    ASSERT_EQ(img.LoadFile(thumb), 1);
    // 200x100 scales to 100x50, and the frame makes the height 52.
    EXPECT_EQ(img.Height(), 52);
    EXPECT_EQ(cache.GetPictureThumbPath(name, month, true), thumb);           // found the second time
    EXPECT_EQ(cache.GetPictureThumbPath("00000000000000000000000000000000", month, true), "");
    // A picture of an earlier month whose folder has no thumbnail folder yet: it is made there.
    const std::string older = "fedcba9876543210fedcba9876543211";
    platform::MakeDirs(root + "/202001");
    Png(root + "/202001/" + older + ".png", 40, 40);
    thumb = cache.GetPictureThumbPath(older, "202001", true);
    EXPECT_EQ(thumb, root + "/202001/Tmp/" + older + ".png");
    EXPECT_EQ(img.LoadFile(thumb), 1);
    // A full picture that cannot be read gives no thumbnail path.
    WriteFile(root + "/202001/" + std::string(31, 'a') + "b.png", "not a picture");
    // 31 letters and a b make a well-formed 32-digit name, so the empty result comes from the
    // content and not from the name check.
    EXPECT_EQ(cache.GetPictureThumbPath(std::string(31, 'a') + "b", "202001", true), "");

    // A missing file gives an empty string, not the digest of empty input.
    EXPECT_EQ(CVLTPictureCache::GetFileMD5(dir / "none"), "");
    WriteFile(dir / "abc", "abc");
    // The well-known MD5 test value for "abc".
    EXPECT_EQ(CVLTPictureCache::GetFileMD5(dir / "abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(PictureCacheTest, PictureStates)
{
    // -1 stands for a name with no state, and also for a refused empty name; 0 from the setter
    // means stored. A later state replaces the earlier one, so 2 is read back and not 0.
    EXPECT_EQ(cache.GetPictureState("n"), -1);
    EXPECT_EQ(cache.SetPictureState("", 1), -1);
    EXPECT_EQ(cache.SetPictureState("n", 0), 0);
    EXPECT_EQ(cache.SetPictureState("n", 2), 0);
    EXPECT_EQ(cache.GetPictureState("n"), 2);
    EXPECT_EQ(cache.GetPictureState(""), -1);
}
