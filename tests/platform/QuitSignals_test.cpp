// The desktop's requests to end the program arrive as bytes on a pipe; a second one ends the program at once.
#include "platform/QuitSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(QuitSignals, EachSignalIsReadOnceAndASecondOneHasItsDefaultAction)
{
    const int fd = platform::InstallQuitSignals();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::InstallQuitSignals(), fd);
    EXPECT_EQ(platform::TakeQuitSignal(fd), 0) << "nothing waits before a signal";
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        ASSERT_EQ(std::raise(signalNumber), 0);   // the process goes on: the handler only writes the pipe
        EXPECT_EQ(platform::TakeQuitSignal(fd), signalNumber);
        EXPECT_EQ(platform::TakeQuitSignal(fd), 0) << "read once";
        struct sigaction now = {};
        ASSERT_EQ(sigaction(signalNumber, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << "the next one ends the program";
    }
    platform::RestoreQuitSignals();
}

std::atomic<int> g_ownHandlerCalls{0};
void OwnHandler(int) { ++g_ownHandlerCalls; }

// After the program's life the signals have the actions they had before it: a process that goes on (a
// test's) is not left writing them into a pipe nobody reads, and ends on SIGTERM again.
TEST(QuitSignals, RestoringGivesBackTheEarlierActionsAndDropsWhatWaits)
{
    platform::RestoreQuitSignals();
    struct sigaction ignore = {}, own = {}, earlierInt = {}, earlierHup = {};
    ignore.sa_handler = SIG_IGN;
    own.sa_handler = OwnHandler;
    ASSERT_EQ(sigaction(SIGINT, &ignore, &earlierInt), 0);
    ASSERT_EQ(sigaction(SIGHUP, &own, &earlierHup), 0);

    const int fd = platform::InstallQuitSignals();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(std::raise(SIGTERM), 0);
    ASSERT_EQ(std::raise(SIGHUP), 0);   // its handler resets itself; installing again puts it back
    EXPECT_EQ(platform::InstallQuitSignals(), fd);
    platform::RestoreQuitSignals();
    EXPECT_EQ(platform::TakeQuitSignal(fd), 0) << "what waited is dropped";
    const struct {
        int signalNumber;
        void (*action)(int);
    } earlier[] = {{SIGTERM, SIG_DFL}, {SIGINT, SIG_IGN}, {SIGHUP, OwnHandler}};
    for (const auto& e : earlier) {
        SCOPED_TRACE(e.signalNumber);
        struct sigaction now = {};
        ASSERT_EQ(sigaction(e.signalNumber, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, e.action);
    }
    ASSERT_EQ(std::raise(SIGHUP), 0);
    EXPECT_EQ(g_ownHandlerCalls.load(), 1);
    platform::RestoreQuitSignals();   // a second restore changes nothing
    struct sigaction now = {};
    ASSERT_EQ(sigaction(SIGHUP, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, OwnHandler);

    // A process that installed and restored them ends on SIGTERM.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::InstallQuitSignals();
        platform::RestoreQuitSignals();
        std::raise(SIGTERM);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;

    ASSERT_EQ(sigaction(SIGINT, &earlierInt, nullptr), 0);
    ASSERT_EQ(sigaction(SIGHUP, &earlierHup, nullptr), 0);
}

}  // namespace
