/*
 * Looks up live processes by program name and by program file: the test program itself, a stream
 * of short-lived children, and a private copy of sleep. Both lookups answer with a pid, or 0 when
 * nothing matches. Children are reaped with waitpid, since an ended child keeps its pid until
 * then.
 */
#include "platform/Process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/TestSupport.h"

extern char** environ;

using namespace platform;

namespace {

TEST(Process, FindsItsOwnProgramByName)
{
    const std::string self = ExecutablePath();
    ASSERT_FALSE(self.empty());
    const std::string file = self.substr(self.find_last_of('/') + 1);
    ASSERT_GT(file.size(), 15u);   // longer than /proc/<pid>/comm keeps
    const pid_t found = FindProcessByName(file);
    EXPECT_NE(found, 0);
    // A second copy of this test program may be running, so a lower pid than ours is accepted too.
    EXPECT_LE(found, getpid());
    // These 15 characters are what comm holds for this program, so a match would mean the cut name
    // was compared.
    EXPECT_EQ(FindProcessByName(file.substr(0, 15)), 0);
    EXPECT_EQ(FindProcessByName("no-such-program-velinta"), 0);
    EXPECT_EQ(FindProcessByName(""), 0);
}

// Processes that start and end while the scan runs: one that is gone between listing /proc and reading its
// files is skipped; the scan never throws and never leaves its folder handle open.
TEST(Process, TheScanSkipsProcessesThatEndDuringIt)
{
    auto openDescriptors = [] {
        std::size_t n = 0;
        // The iterator's own descriptor is counted as well, in both counts alike, so they stay
        // comparable.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.exists() ? 1 : 0;
        return n;
    };
    const std::size_t before = openDescriptors();
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        char arg0[] = "true";
        char* argv[] = {arg0, nullptr};
        while (!stop) {
            pid_t pid = 0;
            if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) == 0) waitpid(pid, nullptr, 0);
        }
    });
    for (int i = 0; i < 150; ++i) EXPECT_NO_THROW(EXPECT_EQ(FindProcessByName("no-such-program-velinta"), 0));
    // The other thread is joined before the second count, so that nothing it does can change the
    // descriptors meanwhile.
    stop = true;
    churn.join();
    EXPECT_EQ(openDescriptors(), before);
}

TEST(Process, BaseNameDropsFolderAndExtension)
{
    // Dots in folders do not count, and just the last extension goes: "/a.b/c.d.e" gives "c.d".
    const struct { const char* path; const char* base; } cases[] = {
        {"/opt/velinta/VLTClient.bin", "VLTClient"}, {"/usr/bin/velinta", "velinta"},
        {"/a.b/c.d.e", "c.d"}, {"plain", "plain"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ExecutableBaseName(c.path), c.base) << c.path;
}


TEST(Process, AnotherProcessOfTheSameFileIsFoundAndItsEndSeen)
{
    // A program file of its own, so that no other test's process runs it.
    const std::string dir = std::filesystem::temp_directory_path() / ("velinta-sleep-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string program = dir + "/sleeper";
    std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(FindOtherProcessOfFile(program), 0);
    const pid_t child = fork();
    if (child == 0) {
        execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
        // If execl fails, the child must not run on into the rest of the test.
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // Until execl has run, the child is still the test program, so the lookup is repeated.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return FindOtherProcessOfFile(program) == child; }));
    EXPECT_EQ(FindOtherProcessOfFile(program + ".other"), 0);
    EXPECT_EQ(FindOtherProcessOfFile(""), 0);
    EXPECT_TRUE(ProcessExists(child));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(ProcessExists(child));
    EXPECT_EQ(FindOtherProcessOfFile(program), 0);
    EXPECT_FALSE(ProcessExists(0));
    std::filesystem::remove_all(dir);
}

}  // namespace
