#include "foundation/CQDWorkerThreads.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/ManualResetEvent.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

TEST(CQDWorkerThreads, ShutDownWaitsForTheWorkersOrLeavesThemAfterItsTime)
{
    std::thread([] {}).join();   // a sanitizer's helper thread starts with the first thread
    const std::set<int> base = testing_support::ThreadIds();
    platform::ManualResetEvent release;
    std::atomic<int> ended{0};
    auto job = [&] {
        release.Wait();   // a question waiting for its answer
        ++ended;
    };
    // Answered while shut-down waits: every worker has returned, and their threads end.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(CQDWorkerThreads::Start(job));
    EXPECT_EQ(CQDWorkerThreads::Running(), 3);
    EXPECT_EQ(testing_support::ThreadsBeyond(base), 3);
    std::thread answer([&] {
        std::this_thread::sleep_for(50ms);
        release.Set();
    });
    EXPECT_TRUE(CQDWorkerThreads::WaitAllDone(5s));
    answer.join();
    EXPECT_EQ(ended.load(), 3);
    EXPECT_EQ(CQDWorkerThreads::Running(), 0);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return testing_support::ThreadsBeyond(base) == 0; }));

    // Never answered: the wait ends after its time with the worker still counted; it ends by itself later.
    release.Reset();
    ASSERT_TRUE(CQDWorkerThreads::Start(job));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(CQDWorkerThreads::WaitAllDone(100ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(CQDWorkerThreads::Running(), 1);
    release.Set();
    EXPECT_TRUE(testing_support::WaitUntil([] { return CQDWorkerThreads::Running() == 0; }));
    EXPECT_TRUE(testing_support::WaitUntil([&] { return testing_support::ThreadsBeyond(base) == 0; }));
    EXPECT_EQ(ended.load(), 4);
    // Nothing running: the wait returns at once.
    EXPECT_TRUE(CQDWorkerThreads::WaitAllDone(0ms));
}
