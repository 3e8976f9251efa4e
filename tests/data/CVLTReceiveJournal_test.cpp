// The journal of receives: what the clean-up of an ended process's journal removes when the journal was made
// by hand or damaged, and what it logs when it runs before the program's log exists.
#include "data/CVLTReceiveJournal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "support/TestSupport.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

struct ReceiveJournal : testing::Test {
    void SetUp() override
    {
        platform::SetProgramDir(home.Path());
        CQDLogManager::UninitLog();
        platform::MakeDirs(inbox);
    }
    void TearDown() override { CQDLogManager::UninitLog(); }
    // The number of a process that has ended: its journal is a leftover.
    static pid_t EndedProcess()
    {
        const pid_t pid = platform::SpawnDetached("/bin/true", {"/bin/true"});
        EXPECT_GT(pid, 0);
        waitpid(pid, nullptr, 0);
        return pid;
    }
    std::string Journal(pid_t pid) const { return home / ("Receiving/" + std::to_string(pid)); }
    void WriteJournal(pid_t pid, const std::string& text) const
    {
        platform::MakeDirs(home / "Receiving");
        ASSERT_TRUE(WriteFile(Journal(pid), text));
    }
    // Every line of the error channel so far.
    std::string ErrorLog() const
    {
        std::string text;
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home / "Log", ec))
            if (entry.is_regular_file()) text += ReadFile(entry.path().string());
        return text;
    }
    TempDir home, files;
    const std::string inbox = files / "inbox";
};

// A journal names the part files its receives wrote. One made by hand or damaged may name anything: only a
// plain file of this user whose whole path has a part's form goes; the user's files, links, folders and
// names reached by "..", a relative name or an earlier version's "?" line stay, and an overlong line costs
// nothing and stops nothing after it.
TEST_F(ReceiveJournal, AnEndedProcesssJournalRemovesOnlyPartFiles)
{
    const struct {
        std::string file;   // made under the inbox ("/" at the end: a folder; "->x": a link to x)
        std::string line;   // the journal's line for it (the file's whole path when empty)
        bool removed;
    } cases[] = {
        {"a.txt.part0", "", true},
        {"big.bin.part3", "", true},
        {"thesis.doc", "", false},
        {"dotted.txt.part0", inbox + "/../inbox/dotted.txt.part0", false},
        {"relative.txt.part0", std::filesystem::relative(inbox + "/relative.txt.part0").string(), false},
        {"empty-target.txt", "?" + inbox + "/empty-target.txt", false},
        {"folder.part0/", "", false},
        {"link.txt.part0->thesis.doc", "", false},
        {"six.bin.part5", "", false},
    };
    std::string journal;
    for (const auto& c : cases) {
        std::string name = c.file;
        const std::size_t arrow = name.find("->");
        if (name.back() == '/') {
            name.pop_back();
            std::filesystem::create_directory(inbox + "/" + name);
        } else if (arrow != std::string::npos) {
            std::filesystem::create_symlink(inbox + "/" + name.substr(arrow + 2), inbox + "/" + name.substr(0, arrow));
            name.resize(arrow);
        } else {
            ASSERT_TRUE(WriteFile(inbox + "/" + name, name.find("empty") == 0 ? "" : "bytes of " + name));
        }
        journal += (c.line.empty() ? inbox + "/" + name : c.line) + "\n";
    }
    // A line longer than any path, a line of nothing but the user's folder, then a part that is still taken.
    const std::string after = inbox + "/after-the-long-line.part0";
    ASSERT_TRUE(WriteFile(after, "part"));
    journal += std::string(100000, 'x') + ".part0\n" + files.Path() + "\n" + after + "\n";
    const pid_t ended = EndedProcess();
    WriteJournal(ended, journal);

    EXPECT_EQ(CVLTReceiveJournal::RemoveLeftovers(), 3);
    for (const auto& c : cases) {
        const std::string name = c.file.substr(0, c.file.find("->"));
        std::error_code ec;
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(inbox + "/" + name, ec)), !c.removed) << c.file;
    }
    EXPECT_EQ(ReadFile(inbox + "/thesis.doc"), "bytes of thesis.doc");
    EXPECT_FALSE(platform::FileExists(after));
    EXPECT_TRUE(platform::DirExists(files.Path()));
    EXPECT_FALSE(platform::FileExists(Journal(ended)));
}

// A file another user owns is no part this user's receive wrote (a journal of a process run as root that
// names it stays harmless).
TEST_F(ReceiveJournal, AnotherUsersFileStays)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    const std::string part = inbox + "/theirs.txt.part0";
    ASSERT_TRUE(WriteFile(part, "theirs"));
    ASSERT_EQ(::chown(part.c_str(), 65534, 65534), 0);
    WriteJournal(EndedProcess(), part + "\n");
    EXPECT_EQ(CVLTReceiveJournal::RemoveLeftovers(), 0);
    EXPECT_EQ(ReadFile(part), "theirs");
}

// A journal of any size is read only as far as journals reach: the start goes on at once, the parts it names
// first go, and the rest is logged as skipped.
TEST_F(ReceiveJournal, AHugeJournalIsReadOnlyAsFarAsJournalsReach)
{
    const std::string part = inbox + "/first.bin.part0";
    ASSERT_TRUE(WriteFile(part, "part"));
    const pid_t ended = EndedProcess();
    WriteJournal(ended, part + "\n");
    std::filesystem::resize_file(Journal(ended), std::uintmax_t{64} << 20);   // sparse
    CQDLogManager::InitLog(home.Path());
    EXPECT_EQ(CVLTReceiveJournal::RemoveLeftovers(), 1);
    EXPECT_FALSE(platform::FileExists(part));
    EXPECT_NE(ErrorLog().find("the rest skipped"), std::string::npos) << ErrorLog();
    EXPECT_FALSE(platform::FileExists(Journal(ended)));
}

// The start looks before the program's log exists (its log-in opens it): what it removed and what it left is
// written to the log when the log-in looks again.
TEST_F(ReceiveJournal, WhatTheStartRemovesIsLoggedOnceALogExists)
{
    const std::string part = inbox + "/left.bin.part0";
    ASSERT_TRUE(WriteFile(part, "part"));
    WriteJournal(EndedProcess(), part + "\n" + inbox + "/notes.txt\n");
    EXPECT_EQ(CVLTReceiveJournal::RemoveLeftovers(), 1);
    EXPECT_FALSE(platform::FileExists(part));
    EXPECT_TRUE(ErrorLog().empty());

    CQDLogManager::InitLog(home.Path());
    EXPECT_EQ(CVLTReceiveJournal::RemoveLeftovers(), 0);
    const std::string log = ErrorLog();
    EXPECT_NE(log.find("CVLTReceiveJournal::RemoveLeftovers " + part), std::string::npos) << log;
    EXPECT_NE(log.find(inbox + "/notes.txt"), std::string::npos) << log;
    // Written once.
    EXPECT_EQ(CVLTReceiveJournal::RemoveLeftovers(), 0);
    EXPECT_EQ(ErrorLog(), log);
}

}  // namespace
