#include "controls/CFileLinkOpener.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace {

struct FileLinkTest : ::testing::Test {
    void SetUp() override
    {
        platform::MakeDirs(received);
        platform::MakeDirs(dir / "elsewhere");
        opener.AddAllowedFolder(received);
        opener.SetOpener([this](const std::string& native) {
            opened.push_back(native);
            return openResult;
        });
        opener.SetConfirm([this](const std::string& path) {
            asked.push_back(path);
            return confirmResult;
        });
    }
    // Makes a file at a GBK path (and its folders); returns the path.
    std::string Make(const std::string& path, const std::string& bytes = "x")
    {
        platform::MakeDirs(path.substr(0, path.find_last_of('/')));
        EXPECT_TRUE(testing_support::WriteFile(platform::ToNativePath(path), bytes)) << path;
        return path;
    }

    testing_support::TempDir dir;
    std::string received = dir / "users/me/files";
    CFileLinkOpener opener;
    std::vector<std::string> opened;
    std::vector<std::string> asked;
    bool openResult = true;
    bool confirmResult = false;
};

}  // namespace

// A peer can write any path into a chat text: only what was received is opened, never run.
TEST_F(FileLinkTest, OnlyReceivedFilesAreOpenedAndNothingIsRun)
{
    const std::string doc = Make(received + "/" + platform::Utf8StdToGbk("报告.doc"));
    const std::string outside = Make(dir / "elsewhere/secret.doc");
    const std::string script = Make(received + "/run.sh", "#!/bin/sh\n");
    const std::string program = Make(received + "/tool");
    ::chmod(platform::ToNativePath(program).c_str(), 0755);
    std::filesystem::create_symlink(platform::ToNativePath(outside), platform::ToNativePath(received + "/link.doc"));

    const struct {
        std::string path;
        CFileLinkOpener::Result result;
        bool asks;
    } cases[] = {
        {doc, CFileLinkOpener::kOpened, false},
        {outside, CFileLinkOpener::kNotAllowed, false},
        {received + "/../../../elsewhere/secret.doc", CFileLinkOpener::kNotAllowed, false},
        {received + "/link.doc", CFileLinkOpener::kNotAllowed, false},     // a link out of the folder
        {script, CFileLinkOpener::kDeclined, true},                        // runs when opened: asked first
        {program, CFileLinkOpener::kDeclined, true},                       // execute permission: asked first
        {received + "/gone.doc", CFileLinkOpener::kNoPath, false},
        {"", CFileLinkOpener::kNoPath, false},
    };
    for (const auto& c : cases) {
        opened.clear();
        asked.clear();
        EXPECT_EQ(opener.OpenFile(c.path), c.result) << c.path;
        EXPECT_EQ(opened.size(), c.result == CFileLinkOpener::kOpened ? 1u : 0u) << c.path;
        EXPECT_EQ(asked.size(), c.asks ? 1u : 0u) << c.path;
    }
    opened.clear();
    EXPECT_EQ(opener.OpenFile(doc), CFileLinkOpener::kOpened);
    EXPECT_EQ(opened, std::vector<std::string>{platform::ToNativePath(doc)});

    // Agreed to: the executable is handed to the desktop (which shows or asks), still never run by us.
    confirmResult = true;
    opened.clear();
    EXPECT_EQ(opener.OpenFile(script), CFileLinkOpener::kOpened);
    EXPECT_EQ(opened.size(), 1u);
    // The desktop failed: reported.
    openResult = false;
    EXPECT_EQ(opener.OpenFile(doc), CFileLinkOpener::kFailed);

    // A file the transfer records know is opened where it is.
    opener.SetKnownFileCheck([&](const std::string& path) { return path == outside; });
    openResult = true;
    EXPECT_EQ(opener.OpenFile(outside), CFileLinkOpener::kOpened);
}

TEST_F(FileLinkTest, FolderLinksOpenTheFolderThatHoldsTheFile)
{
    const std::string sub = received + "/2024";
    const std::string doc = Make(sub + "/a.doc");
    EXPECT_EQ(opener.OpenFolder(doc), CFileLinkOpener::kOpened);
    EXPECT_EQ(opened.back(), platform::ToNativePath(sub));
    // The file was deleted: its folder still opens; folder gone too: nothing there.
    EXPECT_EQ(opener.OpenFolder(sub + "/deleted.doc"), CFileLinkOpener::kOpened);
    EXPECT_EQ(opener.OpenFolder(received + "/nofolder/x.doc"), CFileLinkOpener::kNoPath);
    EXPECT_EQ(opener.OpenFolder(Make(received + "/top.doc")), CFileLinkOpener::kOpened);
    EXPECT_EQ(opened.back(), platform::ToNativePath(received));
    EXPECT_EQ(opener.OpenFolder(Make(dir / "elsewhere/b.doc")), CFileLinkOpener::kNotAllowed);
    EXPECT_EQ(opener.OpenFolder("noslash"), CFileLinkOpener::kNoPath);
    EXPECT_EQ(opened.size(), 3u);
}
