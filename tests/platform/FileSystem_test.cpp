#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/Cp936.h"
#include "support/TestSupport.h"

using testing_support::ReadFile;
using testing_support::TempDir;

TEST(FileSystem, ProgramDirComesFromHomeOptionThenEnvironment)
{
    TempDir tmp;
    const std::string home = tmp / "home";
    char prog[] = "velinta";
    char opt[] = "--home";
    std::string dir = home;
    std::vector<char*> argv = {prog, opt, dir.data()};
    ASSERT_TRUE(platform::ApplyHomeOption(3, argv.data()));
    EXPECT_EQ(platform::ProgramDir(), home);
    EXPECT_TRUE(platform::DirExists(home));   // made on first use

    std::vector<char*> none = {prog};
    EXPECT_FALSE(platform::ApplyHomeOption(1, none.data()));

    // Without --home: $VELINTA_HOME.
    platform::SetProgramDir("");
    ::setenv("VELINTA_HOME", (tmp / "env/").c_str(), 1);
    EXPECT_EQ(platform::ProgramDir(), tmp / "env");
    ::unsetenv("VELINTA_HOME");
    platform::SetProgramDir("");
    ::setenv("XDG_DATA_HOME", (tmp / "xdg").c_str(), 1);
    EXPECT_EQ(platform::ProgramDir(), tmp / "xdg/velinta");
    platform::SetProgramDir(tmp.Path());
}

TEST(FileSystem, GbkPathsBecomeUtf8AtTheSystemCall)
{
    TempDir tmp;
    // 表 is GBK B1 ED; 陈 is B3 C2; 誠 ends in 5C, which must not turn into a separator.
    const std::string gbkName = std::string("\xB1\xED") + "\\" + "\xD5\x5C";
    const std::string native = platform::ToNativePath(gbkName);
    EXPECT_EQ(native, platform::GbkToUtf8Std(std::string("\xB1\xED") + "/" + "\xD5\x5C"));
    EXPECT_EQ(native.find('\\'), std::string::npos);

    const std::string dir = platform::JoinPath(tmp.Path(), std::string("\xB1\xED"));
    ASSERT_TRUE(platform::MakeDir(dir));
    EXPECT_TRUE(platform::MakeDir(dir));   // "already exists" is success
    const std::string file = platform::JoinPath(dir, "a.txt");
    ASSERT_TRUE(platform::AppendFile(file, "one\n"));
    ASSERT_TRUE(platform::AppendFile(file, "two\n"));
    EXPECT_EQ(platform::FileSize(file), 8);
    EXPECT_EQ(ReadFile(tmp.Path() + "/" + platform::GbkToUtf8Std("\xB1\xED") + "/a.txt"), "one\ntwo\n");
    EXPECT_EQ(platform::FileSize(dir), -1);
    EXPECT_EQ(platform::FileSize(tmp / "missing"), -1);
}

TEST(FileSystem, JoinMakeCopyRename)
{
    const struct { const char* a; const char* b; const char* joined; } joins[] = {
        {"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a", "/b", "a/b"}, {"a/", "/b", "a/b"}, {"", "b", "b"}, {"a", "", "a"},
    };
    for (const auto& j : joins) EXPECT_EQ(platform::JoinPath(j.a, j.b), j.joined);

    TempDir tmp;
    ASSERT_TRUE(platform::MakeDirs(tmp / "x/y/z"));
    ASSERT_TRUE(platform::AppendFile(tmp / "x/y/z/f", "data"));
    EXPECT_TRUE(platform::Copy(tmp / "x/y/z/f", tmp / "g"));
    EXPECT_FALSE(platform::Copy(tmp / "x/y/z/f", tmp / "g", false));
    EXPECT_TRUE(platform::Rename(tmp / "g", tmp / "h"));
    EXPECT_EQ(ReadFile(tmp / "h"), "data");
    EXPECT_FALSE(platform::FileExists(tmp / "g"));
    EXPECT_FALSE(platform::Rename(tmp / "missing", tmp / "other"));
}

// The first bytes of one file appended to another: copied by the system within one file system, through a
// buffer between two (a file in /dev/shm, when there is one); a source shorter than asked, or a file that is
// not there, fails.
TEST(FileSystem, AppendFileToAppendsTheBytesAskedFor)
{
    TempDir tmp;
    std::string source((3u << 20) + 123, '\0');
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 131 + i / 4096);
    std::vector<std::string> folders = {tmp.Path()};
    const std::string shm = "/dev/shm/velinta-append-" + std::to_string(::getpid());
    if (platform::MakeDir(shm)) folders.push_back(shm);
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        ASSERT_TRUE(testing_support::WriteFile(folder + "/from", source));
        const struct { uint64_t length; bool ok; std::string after; } cases[] = {
            {source.size(), true, "head" + source},
            {5000, true, "head" + source.substr(0, 5000)},
            {0, true, "head"},
            {source.size() + 1, false, ""},
        };
        for (const auto& c : cases) {
            ASSERT_TRUE(testing_support::WriteFile(tmp / "to", "head"));
            EXPECT_EQ(platform::AppendFileTo(folder + "/from", tmp / "to", c.length), c.ok) << c.length;
            if (c.ok) {
                EXPECT_TRUE(ReadFile(tmp / "to") == c.after) << c.length;
            }
        }
        EXPECT_FALSE(platform::AppendFileTo(folder + "/missing", tmp / "to", 1));
        EXPECT_FALSE(platform::AppendFileTo(folder + "/from", tmp / "missing", 1));
        EXPECT_FALSE(platform::FileExists(tmp / "missing"));
    }
    std::filesystem::remove_all(shm);
}

TEST(FileSystem, RemoveTreeStaysInsideItsRoot)
{
    TempDir tmp;
    const std::string root = tmp / "root";
    ASSERT_TRUE(platform::MakeDirs(root + "/users/abc/Log"));
    ASSERT_TRUE(platform::AppendFile(root + "/users/abc/Log/x", "x"));
    ASSERT_TRUE(platform::AppendFile(tmp / "outside", "keep"));
    std::filesystem::create_directory_symlink(tmp.Path(), root + "/link");

    const struct { std::string path; bool removed; } cases[] = {
        {root, false},                          // the root itself
        {root + "/", false},
        {root + "/users/..", false},            // resolves to the root
        {root + "/../outside", false},          // outside by ".."
        {root + "/link", false},                // a link leading out
        {tmp / "outside", false},
        {root + "/users/abc", true},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::RemoveTree(c.path, root), c.removed) << c.path;
    EXPECT_FALSE(platform::DirExists(root + "/users/abc"));
    EXPECT_TRUE(platform::DirExists(root + "/users"));
    EXPECT_EQ(ReadFile(tmp / "outside"), "keep");
}

// A rename that must not replace: a name taken by a file, a folder or a dangling link is refused with EEXIST
// and nothing moves; a free name takes the file.
TEST(FileSystem, RenameNoReplaceLeavesWhatHasTheName)
{
    TempDir tmp;
    ASSERT_TRUE(testing_support::WriteFile(tmp / "taken", "user's"));
    std::filesystem::create_directory(tmp / "folder");
    std::filesystem::create_symlink(tmp / "nowhere", tmp / "dangling");
    ASSERT_TRUE(testing_support::WriteFile(tmp / "part", "received"));
    for (const char* name : {"taken", "folder", "dangling"}) {
        EXPECT_EQ(platform::RenameNoReplace(tmp / "part", tmp / name), EEXIST) << name;
        EXPECT_EQ(ReadFile(tmp / "part"), "received") << name;
    }
    EXPECT_EQ(ReadFile(tmp / "taken"), "user's");
    EXPECT_EQ(platform::RenameNoReplace(tmp / "part", tmp / "free"), 0);
    EXPECT_EQ(ReadFile(tmp / "free"), "received");
    EXPECT_FALSE(platform::FileExists(tmp / "part"));
    EXPECT_EQ(platform::RenameNoReplace(tmp / "part", tmp / "again"), ENOENT);
}

// Files the program makes for itself are the user's alone, whatever the process's mask: one made new, and one
// opened emptied (also when it was there, readable by all, with bytes in it).
TEST(FileSystem, OwnFilesAreTheUsersAlone)
{
    TempDir tmp;
    const mode_t mask = ::umask(022);
    EXPECT_TRUE(platform::CreateNewFile(tmp / "new"));
    EXPECT_FALSE(platform::CreateNewFile(tmp / "new")) << "made twice";
    ASSERT_TRUE(testing_support::WriteFile(tmp / "there", "old bytes"));
    ASSERT_EQ(::chmod((tmp / "there").c_str(), 0644), 0);
    for (const char* name : {"fresh", "there"}) {
        std::FILE* file = platform::OpenOwnFileEmptied(tmp / name);
        ASSERT_NE(file, nullptr) << name;
        EXPECT_EQ(std::fwrite("ab", 1, 2, file), 2u);
        EXPECT_EQ(std::fseek(file, 0, SEEK_SET), 0);
        char back[3] = {};
        EXPECT_EQ(std::fread(back, 1, 3, file), 2u) << "read back, and emptied first";
        std::fclose(file);
        EXPECT_EQ(ReadFile(tmp / name), "ab") << name;
    }
    ::umask(mask);
    for (const char* name : {"new", "fresh", "there"}) {
        struct stat st{};
        ASSERT_EQ(::stat((tmp / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    EXPECT_EQ(platform::OpenOwnFileEmptied(tmp / "missing/file"), nullptr);
}
