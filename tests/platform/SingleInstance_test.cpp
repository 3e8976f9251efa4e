/*
 * Checks that one process at a time holds a program name, by a lock file in the runtime folder. A
 * forked child plays the first copy and the test process the second; two pipes keep their steps in
 * order. The second test covers a symbolic link in the lock's place and a name that leads out of
 * the folder.
 */
#include "platform/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/TestSupport.h"

using namespace platform;

namespace {

TEST(SingleInstance, ASecondProcessOfTheSameNameFindsTheFirst)
{
    testing_support::TempDir runtime;
    chmod(runtime.Path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);

    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {   // the first copy: takes the lock and keeps it until told to go
        const char held = AcquireSingleInstance("VLTClient") == InstanceResult::First ? 'y' : 'n';
        (void)!write(toParent[1], &held, 1);
        // Blocks until the parent writes its byte, so the lock is held through all the parent's
        // checks.
        char c;
        (void)!read(toChild[0], &c, 1);
        _exit(0);
    }
    char held = 0;
    // Waiting for this byte makes sure the child has tried for the lock before the parent does.
    ASSERT_EQ(read(toParent[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');
    EXPECT_EQ(SingleInstanceLockPath("VLTClient"), runtime / "VLTClient.lock");
    EXPECT_EQ(AcquireSingleInstance("VLTClient"), InstanceResult::AlreadyRunning);
    EXPECT_EQ(AcquireSingleInstance("OtherName"), InstanceResult::First);
    EXPECT_EQ(AcquireSingleInstance("OtherName"), InstanceResult::First);   // held by us already

    (void)!write(toChild[1], "x", 1);
    int status = 0;
    // The child must have ended before the next attempt, since its end is what frees the name.
    waitpid(pid, &status, 0);
    EXPECT_EQ(AcquireSingleInstance("VLTClient"), InstanceResult::First);   // the first copy ended
}

TEST(SingleInstance, APlantedLinkIsNotFollowedAndABadNameFails)
{
    testing_support::TempDir runtime;
    chmod(runtime.Path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    ASSERT_EQ(symlink((runtime / "target").c_str(), (runtime / "Linked.lock").c_str()), 0);
    EXPECT_EQ(AcquireSingleInstance("Linked"), InstanceResult::Failed);
    // The target did not exist before; opening the lock through the link would have created it.
    EXPECT_FALSE(std::ifstream(runtime / "target").good());
    EXPECT_EQ(AcquireSingleInstance("../x"), InstanceResult::Failed);
}

}  // namespace
