// The names a receive writes under: the unique-name rule, the form of its part files, and the name its whole
// file takes at the end.
#include "data/VLTReceiveNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(VLTReceiveNames, ReceivedNamesCountUpBeforeTheExtension)
{
    const struct {
        std::string name;
        int n;
        std::string next;
    } cases[] = {
        {"a.txt", 0, "a(1).txt"}, {"a(1).txt", 1, "a(2).txt"}, {"a(9).txt", 9, "a(10).txt"},
        {"readme", 0, "readme(1)"}, {"readme(1)", 1, "readme(2)"}, {"x.tar.gz", 0, "x.tar(1).gz"},
    };
    for (const auto& c : cases) EXPECT_EQ(vlt::NextUniqueName(c.name, c.n), c.next) << c.name;

    TempDir dir;
    WriteFile(dir / "a.txt", "first");
    EXPECT_EQ(vlt::GetUniqueFilePath(dir.Path(), "a.txt", false), dir / "a(1).txt");
    // Reserving makes the name's first part, never a file under the name (that comes only with the whole
    // file): two transfers chosen one after the other get two names, the first file stays.
    EXPECT_EQ(vlt::GetUniqueFilePath(dir.Path(), "a.txt", true), dir / "a(1).txt");
    EXPECT_EQ(vlt::GetUniqueFilePath(dir.Path(), "a.txt", true), dir / "a(2).txt");
    EXPECT_EQ(ReadFile(dir / "a.txt"), "first");
    EXPECT_EQ(vlt::GetUniqueFilePath(dir.Path(), "readme", true), dir / "readme");
    EXPECT_EQ(vlt::GetUniqueFilePath(dir.Path(), "readme", true), dir / "readme(1)");
    EXPECT_EQ(vlt::GetUniqueFilePath(dir.Path(), "readme", true), dir / "readme(2)");
    for (const char* name : {"a(1).txt", "a(2).txt", "readme", "readme(1)", "readme(2)"}) {
        EXPECT_FALSE(platform::FileExists(dir / name)) << name;
        EXPECT_EQ(platform::FileSize(dir / (std::string(name) + ".part0")), 0) << name;
    }
    // A name whose first part is there (a receive under way) is taken too.
    EXPECT_EQ(vlt::GetUniqueFilePath(dir.Path(), "readme", false), dir / "readme(3)");
}

TEST(VLTReceiveNames, OnlyWholePathsEndingInAPartIndexHaveThePartsForm)
{
    const struct {
        std::string path;
        bool part;
    } cases[] = {
        {"/home/u/inbox/a.txt.part0", true}, {"/home/u/inbox/a.txt.part4", true}, {"/x.part1", true},
        {"/home/u/\xCE\xC4\xBC\xFE.doc.part0", true},
        {"inbox/a.txt.part0", false},          // relative: to whatever folder the program runs in
        {"/home/u/inbox/../a.txt.part0", false}, {"/home/u/./a.txt.part0", false}, {"/home/u//a.txt.part0", false},
        {"/home/u/a.txt.part5", false},        // no receive has a sixth part
        {"/home/u/a.txt.part00", false}, {"/home/u/a.txt.part", false}, {"/home/u/a.txt.part-1", false},
        {"/home/u/.part0", false},             // no name before it
        {"/home/u/a.txt.part0/", false}, {"/home/u/a.txt", false}, {"/home/u/thesis.doc", false},
        {"?/home/u/a.txt", false}, {"", false}, {"/", false},
        {std::string("/home/u/a\0b.part0", 17), false},
    };
    for (const auto& c : cases) EXPECT_EQ(vlt::IsReceivePartPath(c.path), c.part) << c.path;
}

// At the end of a receive its file takes the target's name; a name the receive held but another file took
// meanwhile stays that file's, and the received file gets the next name by the rule that no file and no other
// receive's first part has. A target the user chose to replace is replaced.
TEST(VLTReceiveNames, TheWholeFileTakesTheNextFreeNameWhenItsNameWasTakenMeanwhile)
{
    const struct {
        const char* what;
        std::string target;
        bool held;
        std::vector<std::string> files;      // there before the end ("x/" a folder)
        std::vector<std::string> firstParts;  // other receives under way
        std::string used;
    } cases[] = {
        {"free", "a.txt", true, {}, {}, "a.txt"},
        {"taken by a file", "a.txt", true, {"a.txt"}, {}, "a(1).txt"},
        {"taken twice, a receive holds the third", "a.txt", true, {"a.txt", "a(1).txt"}, {"a(2).txt"}, "a(3).txt"},
        {"no extension", "readme", true, {"readme"}, {}, "readme(1)"},
        {"taken by a folder", "a.txt", true, {"a.txt/"}, {}, "a(1).txt"},
        {"chosen to replace", "a.txt", false, {"a.txt"}, {}, "a.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const std::string& name : c.files) {
            if (name.back() == '/') std::filesystem::create_directory(dir / name);
            else WriteFile(dir / name, "user's " + name);
        }
        for (const std::string& name : c.firstParts) WriteFile(dir / (name + ".part0"), "");
        const std::string part = vlt::ReceivePartPath(dir / c.target, 0);
        WriteFile(part, "received");
        EXPECT_EQ(vlt::TakeReceivedFileName(part, dir / c.target, c.held), dir / c.used);
        EXPECT_EQ(ReadFile(dir / c.used), "received");
        EXPECT_FALSE(platform::FileExists(part));
        for (const std::string& name : c.files) {
            if (name == c.used || name.back() == '/') continue;
            EXPECT_EQ(ReadFile(dir / name), "user's " + name) << name;
        }
        for (const std::string& name : c.firstParts) EXPECT_EQ(platform::FileSize(dir / (name + ".part0")), 0) << name;
    }
    // A part that is not there takes no name.
    TempDir dir;
    EXPECT_EQ(vlt::TakeReceivedFileName(dir / "gone.part0", dir / "gone", true), "");
    EXPECT_FALSE(platform::FileExists(dir / "gone"));
}

// A receive about to write claims its target by its first part: a name whose first part stands there already
// is another receive's (or bytes kept from one), and the receive takes the next free name by the rule instead.
// The other receive's part is left as it is.
TEST(VLTReceiveNames, AReceiveClaimsItsTargetByItsFirstPart)
{
    const struct {
        const char* what;
        bool held;
        std::vector<std::string> files;       // there before ("<name>.part0" another receive's first part)
        std::string target;
        bool heldAfter;
    } cases[] = {
        {"free", false, {}, "a.txt", true},
        {"a file chosen to replace", false, {"a.txt"}, "a.txt", false},
        {"held already by its own first part", true, {"a.txt.part0"}, "a.txt", true},
        {"another receive's first part", false, {"a.txt.part0"}, "a(1).txt", true},
        {"a file to replace and another receive's first part", false, {"a.txt", "a.txt.part0"}, "a(1).txt", true},
        {"the next name taken too", false, {"a.txt.part0", "a(1).txt", "a(2).txt.part0"}, "a(3).txt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const std::string& name : c.files) WriteFile(dir / name, "other's " + name);
        bool held = c.held;
        EXPECT_EQ(vlt::ClaimReceiveTarget(dir / "a.txt", held), dir / c.target);
        EXPECT_EQ(held, c.heldAfter);
        EXPECT_TRUE(platform::FileExists(vlt::ReceivePartPath(dir / c.target, 0)));
        for (const std::string& name : c.files) EXPECT_EQ(ReadFile(dir / name), "other's " + name) << name;
    }
}

}  // namespace
