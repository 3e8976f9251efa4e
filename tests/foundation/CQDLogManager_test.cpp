/*
 * Checks the text logger from the files it leaves under Log, one folder per channel and one file
 * per day. LogTest fixes the clock, so whole files can be compared, time stamps included;
 * InitLog() must come before any line that is to be kept. Each line is written as time,
 * milliseconds, text, "\n" and then "\r\n". The last two tests deal with threads: writers running
 * while InitLog() is called again, and a writer still active at process exit.
 */
#include "foundation/CQDLogManager.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "support/TestSupport.h"

using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

// Epoch milliseconds of a local calendar moment.
int64_t LocalMs(int year, int month, int day, int hour, int minute, int second, int ms)
{
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // -1 lets mktime() work out whether daylight saving time applies on that date, so the result
    // matches local time in any zone.
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t)) * 1000 + ms;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { FixClock(LocalMs(2024, 8, 15, 12, 30, 5, 42)); }
    void TearDown() override
    {
        // The logger is shut down while m_tmp still exists, since the fixture's members are
        // destroyed after TearDown().
        CQDLogManager::UninitLog();
        platform::SetClockForTest({});
    }
    void FixClock(int64_t ms)
    {
        // ms is captured by value because the clock function is called long after FixClock() has
        // returned.
        platform::SetClockForTest([ms] { return ms; });
    }
    std::string Day(const std::string& channel, const std::string& date = "20240815") const
    {
        // The channel name appears twice in the path: Log/Error/Error_20240815.log, for example.
        return ReadFile(m_tmp.Path() + "/Log/" + channel + "/" + channel + "_" + date + ".log");
    }
    TempDir m_tmp;
};

}  // namespace

TEST_F(LogTest, ChannelIndexesPickTheirFolderOrNothing)
{
    CQDLogManager::InitLog(m_tmp.Path());
    // Indexes outside the table fall back to channel 0, whereas unused ones within it are dropped
    // without a trace.
    const struct { int channel; const char* folder; } cases[] = {
        {0, "NOMAL"}, {1, "Error"}, {2, "File"}, {3, "Commit"},
        {-1, "NOMAL"}, {100, "NOMAL"},   // outside the table: channel 0
        {7, nullptr}, {50, nullptr},      // inside but never configured: nothing
    };
    for (const auto& c : cases) CQDLogManager::WriteLog(c.channel, "line of %d", c.channel);

    EXPECT_EQ(Day("NOMAL"), "12:30:05 042 line of 0\n\r\n12:30:05 042 line of -1\n\r\n12:30:05 042 line of 100\n\r\n");
    EXPECT_EQ(Day("Error"), "12:30:05 042 line of 1\n\r\n");
    EXPECT_EQ(Day("File"), "12:30:05 042 line of 2\n\r\n");
    EXPECT_EQ(Day("Commit"), "12:30:05 042 line of 3\n\r\n");
    int files = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(m_tmp.Path())) files += e.is_regular_file();
    // Counts the files of the whole tree, so a file made for channel 7 or 50 under any name would
    // be noticed.
    EXPECT_EQ(files, 4);
}

TEST_F(LogTest, LongTextIsCutAndValuesAreNeverFormats)
{
    CQDLogManager::InitLog(m_tmp.Path());
    const std::string big(5000, 'x');
    CQDLogManager::WriteLog(0, "%s", big.c_str());
    CQDLogManager::WriteLog(0, "CQDLogManager_test::Reply %s", "%s%n%d");
    const std::string day = Day("NOMAL");
    // The text is cut to 4,086 characters, but the time stamp and the line end stay complete, so
    // the next line starts cleanly. The second line shows that percent signs in a value are
    // printed as they are.
    EXPECT_EQ(day, "12:30:05 042 " + std::string(4086, 'x') + "\n\r\n" + "12:30:05 042 CQDLogManager_test::Reply %s%n%d\n\r\n");
}

TEST_F(LogTest, LinesBeforeInitAndAfterUninitGoNowhere)
{
    CQDLogManager::WriteLog(0, "before");
    CQDLogManager::InitLog(m_tmp.Path());
    CQDLogManager::WriteLog(0, "during");
    CQDLogManager::UninitLog();
    CQDLogManager::WriteLog(0, "after");
    // The early line is not kept back for later: the file holds just the one written between
    // InitLog() and UninitLog().
    EXPECT_EQ(Day("NOMAL"), "12:30:05 042 during\n\r\n");
}

TEST_F(LogTest, MidnightStartsTheNextDaysFile)
{
    CQDLogManager::InitLog(m_tmp.Path());
    FixClock(LocalMs(2024, 12, 31, 23, 59, 59, 999));
    CQDLogManager::WriteLog(1, "old year");
    // One millisecond later by the clock. The file is chosen at each write, so the new day needs
    // no further InitLog().
    FixClock(LocalMs(2025, 1, 1, 0, 0, 0, 0));
    CQDLogManager::WriteLog(1, "new year");
    EXPECT_EQ(Day("Error", "20241231"), "23:59:59 999 old year\n\r\n");
    EXPECT_EQ(Day("Error", "20250101"), "00:00:00 000 new year\n\r\n");
}

TEST_F(LogTest, LongBaseFoldersAreNotCut)
{
    std::string base = m_tmp.Path();
    while (base.size() < 300) base += "/a-rather-long-folder-name";
    // The test does not create these nested folders itself; they have to come into being through
    // the logger.
    CQDLogManager::InitLog(base);
    CQDLogManager::WriteLog(0, "deep");
    EXPECT_EQ(ReadFile(base + "/Log/NOMAL/NOMAL_20240815.log"), "12:30:05 042 deep\n\r\n");
}

TEST_F(LogTest, ReinitWhileFourThreadsWriteLosesAndTearsNoLine)
{
    // Replaces the clock fixed by SetUp(). The time stamps may therefore differ, which is why they
    // are cut off before the lines are compared.
    platform::SetClockForTest({});
    const std::string first = m_tmp / "first";
    const std::string second = m_tmp / "second";
    CQDLogManager::InitLog(first);
    constexpr int kThreads = 4;
    constexpr int kLines = 400;
    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t, &go] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kLines; ++i) CQDLogManager::WriteLog(0, "writer %d line %d end", t, i);
        });
    std::thread reinit([&] {
        // Releases the waiting writers just before the first InitLog(), so that writing and
        // switching overlap.
        go.store(true);
        for (int k = 0; k < 20; ++k) CQDLogManager::InitLog(k % 2 == 0 ? second : first);
    });
    for (auto& w : writers) w.join();
    reinit.join();

    // A multiset keeps duplicates, so a line written twice shows up in the size and in its own
    // count.
    std::multiset<std::string> seen;
    for (const std::string& base : {first, second}) {
        if (!std::filesystem::exists(base + "/Log/NOMAL")) continue;
        for (auto& e : std::filesystem::directory_iterator(base + "/Log/NOMAL")) {
            std::istringstream in(ReadFile(e.path().string()));
            std::string line;
            while (std::getline(in, line)) {
                if (line == "\r") continue;   // the "\r\n" after each text's own "\n"
                ASSERT_GE(line.size(), 13u) << line;
                // The prefix "12:30:05 042 " is 8 + 1 + 3 + 1 = 13 characters long.
                seen.insert(line.substr(13));
            }
        }
    }
    // 4 x 400 = 1,600 lines over both folders. Together with a count of one for each expected
    // text, this leaves no room for torn or foreign lines.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i)
            EXPECT_EQ(seen.count("writer " + std::to_string(t) + " line " + std::to_string(i) + " end"), 1u);
}

namespace {

// A worker that still logs while the process ends (its static objects being destroyed) must find the
// logger intact: the child process exits normally instead of dying in a destroyed logger.
TEST(LogAtExit, AThreadStillLoggingWhileTheProcessEndsDoesNoHarm)
{
    TempDir dir;
    const pid_t pid = fork();
    if (pid == 0) {
        CQDLogManager::InitLog(dir.Path());
        // Static, so the detached thread can go on using it after this block's locals are out of
        // reach.
        static std::atomic<int> written{0};
        std::thread([] {
            for (;;) {
                CQDLogManager::WriteLog(0, "LogAtExit::Worker line %d", written.load());
                ++written;
            }
        }).detach();
        while (written.load() < 50) std::this_thread::yield();
        // Runs the static destructors while the worker is still writing, and keeps the child from
        // returning into the test runner.
        std::exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has not exited normally, so WIFEXITED is false and a crash during
    // shutdown fails the test.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
