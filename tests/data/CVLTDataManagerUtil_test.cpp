/*
 * Checks the helpers of CVLTDataManager that work without a log-in: font records and their text
 * form, size texts, marker parsing, path parts, format ids, sequence numbers, folders, files and
 * code pages. Many tests run a table of cases through static methods and print the input of a case
 * that fails. Only the font list and sequence number tests create a manager object. Tests that
 * write to disk do so below a TempDir, and the folder deletion test also makes it the program
 * directory, so that the users folder lies inside it.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "data/CVLTDataManager.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

using testing_support::TempDir;

namespace {
// Four bytes in code page 936, two for each character. The font texts below carry this length as
// the last field of their header.
const std::string kSong = "\xCB\xCE\xCC\xE5";   // 宋体
}

// The text is a header of 32 hex characters followed by the face name. The fields are colour (8),
// height (8), size (4), resolution (4), charset (3), style (1) and face length in bytes (4). Size
// 9 in bold and underline gives 00000000, FFFFFFF4 (-12), 0009, 0060 (96), 086 (134), 5 and 0004.
// The style digit adds 1 for bold, 2 for italic and 4 for underline.
TEST(DataManagerUtil, ChatFontTexts)
{
    CQDFontInfo font;
    font.size = 9;
    font.colour = 0;
    font.bold = 1;
    font.underline = 1;
    const std::string text = CVLTDataManager::FontInfoToMsgFontText(font);
    EXPECT_EQ(text, "00000000FFFFFFF40009006008650004" + kSong);

    // Size and italic start with values the text does not hold, which shows that parsing
    // overwrites them and also clears a flag.
    CQDFontInfo back;
    back.size = 30;
    back.italic = 1;
    CVLTDataManager::MsgFontTextToFontInfo(text.c_str(), &back);
    EXPECT_EQ(back.size, 9);
    EXPECT_EQ(back.colour, 0u);
    EXPECT_EQ(back.bold, 1);
    EXPECT_EQ(back.italic, 0);
    EXPECT_EQ(back.underline, 1);
    EXPECT_EQ(back.faceName, kSong);

    // The same object is parsed into again: style digit 0 must clear the bold and underline left
    // by the text before, and the top bit of the colour must survive.
    CVLTDataManager::MsgFontTextToFontInfo(("80000008FFFFFFF1000B006008600004" + kSong).c_str(), &back);
    EXPECT_EQ(back.colour, 0x80000008u);
    EXPECT_EQ(back.size, 11);
    EXPECT_EQ(back.bold + back.italic + back.underline, 0);

    // Face length 0000 must not leave an empty name behind. Style digit 2 is italic alone.
    CVLTDataManager::MsgFontTextToFontInfo("80000008FFFFFFF1000C006008620000", &back);   // no face
    EXPECT_EQ(back.faceName, kSong);
    EXPECT_EQ(back.size, 12);
    EXPECT_EQ(back.italic, 1);

    // 0000FF00 fills the colour field, and FFFF is only half of the height field, so the size
    // field is not reached.
    CVLTDataManager::MsgFontTextToFontInfo("0000FF00FFFF", &back);   // cut short: the rest reads as 0
    EXPECT_EQ(back.colour, 0xFF00u);
    EXPECT_EQ(back.size, 0);
}

// The height is the negated size times 96 / 72, rounded to the nearest whole number: 11 gives
// 14.67 and so -15, 32 gives 42.67 and so -43. The way back must return the exact size in spite of
// the rounding.
TEST(DataManagerUtil, MessageFontRecord)
{
    const struct { int size; int height; } cases[] = {{9, -12}, {11, -15}, {12, -16}, {32, -43}};
    for (const auto& c : cases) {
        CQDFontInfo font;
        font.size = c.size;
        // An empty face name is replaced in the record, as the check on msg.face shows.
        font.faceName = "";
        font.italic = 1;
        MSG_FONT_INFO msg;
        CVLTDataManager::FontInfoToMsgFont(&font, &msg);
        EXPECT_EQ(int32_t{msg.height}, c.height) << c.size;
        EXPECT_EQ(int32_t{msg.resolution}, 96);
        EXPECT_EQ(msg.charset, 134);
        EXPECT_EQ(msg.style, 2);
        EXPECT_EQ(vlt::FieldText(msg.face), kSong);
        CQDFontInfo back;
        CVLTDataManager::MsgFontToFontInfo(&msg, &back);
        EXPECT_EQ(back.size, c.size);
        EXPECT_EQ(back.italic, 1);
    }
    CVLTDataManager::FontInfoToMsgFont(nullptr, nullptr);   // nothing happens
}

// A received font's size is the peer's word: one no font dialog offers is shown at the default size, and
// the font's height and text form are made from a size that fits them.
TEST(DataManagerUtil, AFontSizeOutOfRangeBecomesTheDefault)
{
    // Sizes 0 to 72 are kept, and 73 and above or below zero become 9. The limit has to apply
    // before anything is computed from the size: INT32_MAX times 96 does not fit 32 bits, and
    // 100000 is 186A0 in hex, five digits in a field of four, which would shift the fields behind
    // it.
    const struct { int32_t sent; int32_t kept; } cases[] = {
        {0, 0}, {1, 1}, {72, 72}, {73, 9}, {100000, 9}, {INT32_MAX, 9}, {-1, 9}, {INT32_MIN, 9}};
    for (const auto& c : cases) {
        MSG_FONT_INFO msg;
        msg.size = c.sent;
        CQDFontInfo font;
        CVLTDataManager::MsgFontToFontInfo(&msg, &font);
        EXPECT_EQ(font.size, c.kept) << c.sent;
        // The stored text keeps its fixed widths.
        EXPECT_EQ(CVLTDataManager::FontInfoToMsgFontText(font).size(), 32 + font.faceName.size()) << c.sent;
    }
}

TEST(DataManagerUtil, FontLists)
{
    CVLTDataManager dm;
    // Comes before the getters and index lookups, which read the lists.
    dm.InitFontList();
    EXPECT_EQ(CVLTDataManager::GetFontNames().size(), 22u);
    EXPECT_EQ(CVLTDataManager::GetFontSizes().size(), 17u);
    EXPECT_EQ(dm.GetFontNameIndex(kSong), 1);
    EXPECT_EQ(dm.GetFontNameIndex("\xD0\xC2\xCB\xCE\xCC\xE5"), 21);   // 新宋体
    EXPECT_EQ(dm.GetFontNameIndex("Arial"), -1);
    // The positions do not follow from the sizes, since the list has gaps. 23 lies between two
    // offered sizes and gives -1, not the nearest entry.
    const struct { int size; int index; } sizes[] = {{9, 0}, {22, 13}, {24, 14}, {28, 15}, {32, 16}, {23, -1}};
    for (const auto& s : sizes) EXPECT_EQ(dm.GetFontSizeIndex(s.size), s.index) << s.size;
}

TEST(DataManagerUtil, FileSizeTexts)
{
    // Units step by 1024. Values up to and including 100 have two decimals, larger ones have one:
    // 102400 is exactly 100.00KB, one byte more gives 100.0KB. The largest int32_t rounds up to
    // 2.00G, and a negative size is printed as plain bytes.
    const struct { int32_t size; const char* text; } cases[] = {
        {-5, "-5B"}, {0, "0B"}, {1023, "1023B"}, {1024, "1.00KB"}, {102400, "100.00KB"}, {102401, "100.0KB"},
        {1048576, "1.00M"}, {157286400, "150.0M"}, {104857600, "100.00M"}, {2147483647, "2.00G"},
    };
    for (const auto& c : cases) EXPECT_EQ(CVLTDataManager::GetFileSizeText(c.size), c.text) << c.size;
}

TEST(DataManagerUtil, MarkersAndDigits)
{
    // Both markers must be present, and the text ends at the first closing marker after the
    // opening one, so "a<#pic=1>2>" gives "1".
    const struct { const char* src; const char* text; } cases[] = {
        {"a<#pic=x.png>b", "x.png"}, {"ab>", ""}, {"<#pic=>", ""}, {"<#pic=x", ""}, {"a<#pic=1>2>", "1"}};
    for (const auto& c : cases) EXPECT_EQ(CVLTDataManager::GetMidString(c.src, "<#pic=", ">"), c.text) << c.src;
    EXPECT_EQ(CVLTDataManager::GetMidString(nullptr, "<", ">"), "");
    // The last argument is returned when the text between the markers is not a number.
    EXPECT_EQ(CVLTDataManager::GetMidStringInt("{#12#}", "{#", "#}", -1), 12);
    EXPECT_EQ(CVLTDataManager::GetMidStringInt("{#1a#}", "{#", "#}", -1), -1);
    // IsAllDigits accepts an empty string, so the empty middle part needs its own check to end up
    // as the default.
    EXPECT_EQ(CVLTDataManager::GetMidStringInt("{##}", "{#", "#}", -1), -1);
    EXPECT_TRUE(CVLTDataManager::IsAllDigits(""));
    EXPECT_TRUE(CVLTDataManager::IsAllDigits("0123"));
    EXPECT_FALSE(CVLTDataManager::IsAllDigits("12 "));
}

TEST(DataManagerUtil, PathParts)
{
    // A dot counts only after the last separator, so "dir.old" gives no extension. Slash,
    // backslash and the drive colon all end the directory part, which keeps its separator.
    // Extensions come back in lower case.
    const struct { const char* path; const char* ext; const char* dir; } cases[] = {
        {"D:\\dir.old\\file", "", "D:\\dir.old\\"},
        {"/home/u/dir.old/file", "", "/home/u/dir.old/"},
        {"photo.JPG", ".jpg", ""},
        {"/tmp/a/photo.JPG", ".jpg", "/tmp/a/"},
        {"C:photo.Png", ".png", "C:"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CVLTDataManager::GetFileExtension(c.path), c.ext) << c.path;
        EXPECT_EQ(CVLTDataManager::GetDirectoryPart(c.path), c.dir) << c.path;
    }
    EXPECT_EQ(CVLTDataManager::GetFileExtension(nullptr), "");
}

TEST(DataManagerUtil, MakeDirectoryPathCreatesEveryLevel)
{
    TempDir dir;
    EXPECT_TRUE(CVLTDataManager::MakeDirectoryPath(dir / "a/b/c/"));
    EXPECT_TRUE(platform::DirExists(dir / "a/b/c"));
    // Without a trailing slash the last part is still created as a folder.
    EXPECT_TRUE(CVLTDataManager::MakeDirectoryPath(dir / "x/y"));
    EXPECT_TRUE(platform::DirExists(dir / "x/y"));
    EXPECT_TRUE(CVLTDataManager::MakeDirectoryPath(dir / "x/y"));   // exists
    EXPECT_FALSE(CVLTDataManager::MakeDirectoryPath("bare-name"));
    EXPECT_FALSE(CVLTDataManager::MakeDirectoryPath(""));
    ASSERT_TRUE(testing_support::WriteFile(dir / "file", "x"));
    // A regular file stands where a folder is needed, so no level can be created below it.
    EXPECT_FALSE(CVLTDataManager::MakeDirectoryPath(dir / "file/sub"));
}

TEST(DataManagerUtil, ImageFormatsByExtension)
{
    const CVLTDataManager::FormatGuid jpeg = {0xAE, 0x3C, 0x6B, 0xB9, 0x28, 0x07, 0xD3, 0x11,
                                              0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E};
    // The first byte is enough to tell the formats in this table apart; the whole id is compared
    // once, for .jpg. Case does not matter, but the leading dot is required: "png" gets the same
    // zero id as an unknown extension.
    const struct { const char* ext; uint8_t first; } cases[] = {
        {".jpeg", 0xAE}, {".JPG", 0xAE}, {".jfif", 0xAE}, {".bmp", 0xAB}, {".rle", 0xAB}, {".gif", 0xB0},
        {".tiff", 0xB1}, {".png", 0xAF}, {".xyz", 0}, {"png", 0}, {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(CVLTDataManager::GetFileTypeGuidByExtension(c.ext)[0], c.first) << c.ext;
    EXPECT_EQ(CVLTDataManager::GetFileTypeGuidByExtension(".jpg"), jpeg);
    EXPECT_EQ(CVLTDataManager::GetFileTypeGuidByExtension(".xyz"), CVLTDataManager::FormatGuid{});
    EXPECT_EQ(CVLTDataManager::GetFileTypeGuidByExtension(nullptr), CVLTDataManager::FormatGuid{});
}

// The first number is taken before the threads start, so the 4 x 10000 calls that follow must give
// exactly 1 to 40000. A number handed out twice would make the set smaller.
TEST(DataManagerUtil, SequenceNumbersAreDistinctAcrossThreads)
{
    CVLTDataManager dm;
    EXPECT_EQ(dm.GetNextSequence(), 0);
    std::vector<std::vector<int>> got(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread appends only to its own vector, so the test needs no lock, and t is
            // captured by value because the loop goes on changing it.
            for (int i = 0; i < 10000; ++i) got[t].push_back(dm.GetNextSequence());
        });
    for (auto& t : threads) t.join();
    std::set<int> all;
    for (const auto& g : got) all.insert(g.begin(), g.end());
    EXPECT_EQ(all.size(), 40000u);
    EXPECT_EQ(*all.begin(), 1);
}

TEST(DataManagerUtil, FolderIds)
{
    // Two dots are refused anywhere in the id, not only as the whole name. Bytes above 0x7F pass,
    // so ids in code page 936 can name folders.
    const struct { const char* id; bool ok; } cases[] = {
        {"8201", true}, {"alice.b-c_d", true}, {"", false}, {".", false}, {"..", false}, {"a..b", false},
        {"a/b", false}, {"a\\b", false}, {"C:", false},
        // Control characters: a peer id with a line break or a tab never names a folder.
        {"bob\r", false}, {"bo\nb", false}, {"\tbob", false}, {"b\x01", false}, {"b\x7f", false},
        {"\xcd\xf5\xd0\xa1\xc0\xf6", true}};
    for (const auto& c : cases) EXPECT_EQ(CVLTDataManager::IsValidFolderId(c.id), c.ok) << c.id;
}

TEST(DataManagerUtil, DeletingAUserFolderStaysInsideUsers)
{
    TempDir dir;
    platform::SetProgramDir(dir.Path());
    ASSERT_TRUE(platform::MakeDirs(dir / "users/8201/data"));
    ASSERT_TRUE(testing_support::WriteFile(dir / "users/8201/data/x.dat", "x"));
    ASSERT_TRUE(testing_support::WriteFile(dir / "VLTClient.ini", "[options]\r\n"));
    ASSERT_TRUE(platform::MakeDirs(dir / "users/8202"));

    // Each target is the users folder itself, something above it, or empty. "users/8202/../.."
    // starts inside users but resolves to the program directory, so comparing the start of the
    // path would not be enough.
    const std::string refused[] = {dir / "users", dir / "users/", dir / "users/.", dir / "users/..",
                                   dir / "users/8202/../..", dir.Path(), "", "/"};
    for (const auto& target : refused) EXPECT_FALSE(CVLTDataManager::SHDeleteFolder(target)) << target;
    EXPECT_TRUE(platform::FileExists(dir / "VLTClient.ini"));
    EXPECT_TRUE(platform::DirExists(dir / "users/8202"));

    EXPECT_TRUE(CVLTDataManager::SHDeleteFolder(dir / "users/8201"));
    EXPECT_FALSE(platform::DirExists(dir / "users/8201"));
    EXPECT_TRUE(platform::DirExists(dir / "users/8202"));
}

TEST(DataManagerUtil, FileOperations)
{
    TempDir dir;
    ASSERT_TRUE(testing_support::WriteFile(dir / "a.txt", "12345"));
    EXPECT_EQ(CVLTDataManager::GetFileLength(dir / "a.txt"), 5u);
    // A missing file reads as length 0, the same as an empty one.
    EXPECT_EQ(CVLTDataManager::GetFileLength(dir / "missing"), 0u);
    ASSERT_TRUE(testing_support::WriteFile(dir / "b.txt", "old"));
    // The target already exists and is overwritten.
    EXPECT_TRUE(CVLTDataManager::CopyFileByShell(dir / "a.txt", dir / "b.txt"));
    EXPECT_EQ(testing_support::ReadFile(dir / "b.txt"), "12345");
    EXPECT_TRUE(CVLTDataManager::RenameFileByShell(dir / "b.txt", dir / "c.txt"));
    EXPECT_FALSE(platform::FileExists(dir / "b.txt"));
    EXPECT_TRUE(CVLTDataManager::DeleteFileByShell(dir / "c.txt"));
    // The file went with the call before, and deleting a missing file reports failure.
    EXPECT_FALSE(CVLTDataManager::DeleteFileByShell(dir / "c.txt"));
    EXPECT_FALSE(CVLTDataManager::RenameFileByShell("", dir / "x"));
}

TEST(DataManagerUtil, CodePages)
{
    const std::u16string wide = CVLTDataManager::MultiByteToUnicode(kSong.c_str(), 936);
    EXPECT_EQ(wide, u"\u5B8B\u4F53");
    // Code page 0 must give the same result as 936, whatever the machine's own setting.
    EXPECT_EQ(CVLTDataManager::MultiByteToUnicode(kSong.c_str(), 0), wide);
    EXPECT_EQ(CVLTDataManager::UnicodeToMultiByte(wide, 936), kSong);
    EXPECT_EQ(CVLTDataManager::UnicodeToMultiByte(wide, 65001), "\xE5\xAE\x8B\xE4\xBD\x93");
}
