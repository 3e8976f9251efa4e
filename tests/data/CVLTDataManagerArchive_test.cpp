/*
 * Checks archive unpacking against real directory trees: a zip goes in through the data manager's
 * static unpack calls, from memory or from a path, and the resulting files are compared by name
 * and content. The archives are built on the spot, except in the last test, which takes the one
 * the build produced. Each test works in its own temporary directory, so a full listing of that
 * directory also reveals anything written outside the target.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "data/CVLTDataManager.h"
#include "data/ZipFixture.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

using testing_support::MakeZip;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

// The result is a view that owns nothing, so the string has to outlive it; the tests keep the zip
// bytes in a named local for that reason.
std::span<const uint8_t> Span(const std::string& bytes)
{
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// Every file below root, relative, sorted.
std::vector<std::string> Files(const std::string& root)
{
    // Folders are listed too, with a trailing slash, so an expected list tells an empty folder
    // from a file. Sorting is needed because directory iteration has no defined order.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        out.push_back(std::filesystem::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(DataManagerArchive, UnpacksFoldersAndFilesAndOverwritesOnTheNextStart)
{
    TempDir dir;
    const std::string target = dir / "users/System";
    // MakeZip both writes the archive to the path and returns its bytes, which lets one fixture
    // serve the buffer and file calls. "Picture/sub/deep.png" has no folder entries of its own, so
    // its parents must come from the path.
    const std::string zip = MakeZip(dir / "a.zip", {{"Face/", ""}, {"Face/0.gif", "zero"}, {"Picture/sub/deep.png", "deep"}});
    ASSERT_FALSE(zip.empty());
    ASSERT_TRUE(CVLTDataManager::UnZipBufferToDir(Span(zip), target));
    EXPECT_EQ(Files(target), (std::vector<std::string>{"Face/", "Face/0.gif", "Picture/", "Picture/sub/", "Picture/sub/deep.png"}));
    EXPECT_EQ(ReadFile(target + "/Face/0.gif"), "zero");

    // A changed file is written again, also one of the same size; an unchanged one is left as it is.
    const std::filesystem::file_time_type old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    // Backdated by a day: rewriting the file would move its time to now, so the equality check
    // after the loop shows it was not touched.
    std::filesystem::last_write_time(target + "/Picture/sub/deep.png", old);
    // Longer content would leave a tail if not truncated, "zer0" has the same four bytes in length
    // as "zero", and the last case is an empty file.
    for (const char* changed : {"an older, longer picture", "zer0", ""}) {
        ASSERT_TRUE(testing_support::WriteFile(target + "/Face/0.gif", changed));
        ASSERT_TRUE(CVLTDataManager::UnZipBufferToDir(Span(zip), target));
        EXPECT_EQ(ReadFile(target + "/Face/0.gif"), "zero") << changed;
    }
    EXPECT_EQ(std::filesystem::last_write_time(target + "/Picture/sub/deep.png"), old);

    ASSERT_TRUE(CVLTDataManager::UnZipToDir(dir / "again", dir / "a.zip"));   // the same from a file
    EXPECT_EQ(ReadFile(dir / "again/Picture/sub/deep.png"), "deep");
}

TEST(DataManagerArchive, EntriesThatLeaveTheTargetAreRefused)
{
    TempDir dir;
    const std::string target = dir / "users/System";
    // "a/../../evil2" climbs out only in sum: into a, back to the target, then up to users.
    // "a/..b" is legitimate, as only a whole ".." component means the parent.
    const std::string zip = MakeZip(dir / "evil.zip", {{"../evil", "x"}, {"/abs", "x"}, {"a/../../evil2", "x"},
                                                        {"..\\evil3", "x"}, {"C:/evil4", "x"}, {"ok/fine.txt", "fine"},
                                                        {"a/..b", "dots in a name are fine"}});
    ASSERT_FALSE(zip.empty());
    EXPECT_FALSE(CVLTDataManager::UnZipBufferToDir(Span(zip), target));   // reported, the good entries still land
    EXPECT_EQ(Files(dir / "users"), (std::vector<std::string>{"System/", "System/a/", "System/a/..b", "System/ok/",
                                                              "System/ok/fine.txt"}));
    EXPECT_EQ(Files(dir.Path()), (std::vector<std::string>{"evil.zip", "users/", "users/System/", "users/System/a/",
                                                           "users/System/a/..b", "users/System/ok/",
                                                           "users/System/ok/fine.txt"}));
    // An absolute path would land outside the temporary directory, where the listings above cannot
    // see it.
    EXPECT_FALSE(platform::FileExists("/abs"));
}

TEST(DataManagerArchive, BrokenOrMissingArchivesWriteNothing)
{
    TempDir dir;
    // Starts with the zip local header signature, so a check of the first bytes alone would accept
    // it.
    const std::string junk = "PK\x03\x04 not really a zip";
    EXPECT_FALSE(CVLTDataManager::UnZipBufferToDir(Span(junk), dir / "t"));
    EXPECT_FALSE(CVLTDataManager::UnZipBufferToDir({}, dir / "t"));
    EXPECT_FALSE(CVLTDataManager::UnZipToDir(dir / "t", dir / "missing.zip"));

    // This program carries no archive: the start-up unpacking does nothing and does not fail.
    CVLTDataManager dm;
    dm.UnpackResourceZip(dir / "users/System");
    EXPECT_FALSE(platform::FileExists(dir / "users/System/Face/0.gif"));
}

TEST(DataManagerArchive, TheBuildPacksTheResourceFolder)
{
    // The folder the build packed: resources/archive with the emoticons drawn by the build.
    const std::string source = testing_support::BinaryDir() + "/resource-archive/stage";
    ASSERT_TRUE(platform::DirExists(source + "/Face")) << source;
    TempDir dir;
    ASSERT_TRUE(CVLTDataManager::UnZipToDir(dir / "System", testing_support::BinaryDir() + "/resource-archive/archive.zip"));
    for (const auto& rel : Files(source)) {
        // The slash added by Files marks a folder, which has no content to compare.
        if (rel.back() != '/') {
            EXPECT_EQ(ReadFile(dir / ("System/" + rel)), ReadFile(source + "/" + rel)) << rel;
        }
    }
}
