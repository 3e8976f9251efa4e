// The desktop's requests to end the program arrive as bytes on a pipe; a second one ends the program at once.
#include "platform/QuitSignals.h"

#include <gtest/gtest.h>

#include <csignal>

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
}

}  // namespace
