#include "platform/MessageRouter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

using namespace platform;

namespace {

struct RecordingWindow : MessageTarget {
    std::vector<uint32_t> seen;
    LRESULT OnRoutedMessage(uint32_t msg, WPARAM wParam, LPARAM) override
    {
        seen.push_back(msg);
        return static_cast<LRESULT>(wParam * 2);
    }
};

class MessageRouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestartRouter();
        SetGuiThread();
    }
    void TearDown() override { ShutdownRouter(); }
};

}  // namespace

TEST_F(MessageRouterTest, PostsRunInOrderOnTheGuiThreadOnly)
{
    RecordingWindow w;
    HWND h = RegisterWindow(&w);
    std::thread worker([&] {
        for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(PostMessage(h, WM_USER + i, 0, 0));
    });
    worker.join();
    EXPECT_TRUE(w.seen.empty());
    EXPECT_EQ(ProcessPending(), 3);
    EXPECT_EQ(w.seen, (std::vector<uint32_t>{WM_USER, WM_USER + 1, WM_USER + 2}));
    UnregisterWindow(h);
}

TEST_F(MessageRouterTest, PayloadOfAGoneWindowIsTheCallersOrIsDroppedOnce)
{
    RecordingWindow w;
    HWND h = RegisterWindow(&w);
    int drops = 0;
    ASSERT_TRUE(PostMessage(h, WM_USER, 0, 0, [&] { ++drops; }));
    UnregisterWindow(h);
    EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0, [&] { ++drops; }));   // refused: caller frees, no drop
    ProcessPending();
    EXPECT_EQ(drops, 1);
    EXPECT_TRUE(w.seen.empty());
}

TEST_F(MessageRouterTest, SendFromWorkerWaitsForTheGuiThreadAndSendToGoneWindowAnswersZero)
{
    RecordingWindow w;
    HWND h = RegisterWindow(&w);
    std::atomic<LRESULT> answer{-1};
    std::thread worker([&] { answer = SendMessage(h, WM_USER + 5, 21, 0); });
    ASSERT_TRUE(testing_support::WaitUntil([&] { return answer.load() != -1; }, std::chrono::seconds(5), true));
    worker.join();
    EXPECT_EQ(answer.load(), 42);
    EXPECT_EQ(SendMessage(h, WM_USER, 1, 0), 2);      // GUI thread: direct
    UnregisterWindow(h);
    EXPECT_EQ(SendMessage(h, WM_USER, 1, 0), 0);
}

TEST_F(MessageRouterTest, GuiWaitingOnAWorkerStillServesItsSend)
{
    RecordingWindow w;
    HWND h = RegisterWindow(&w);
    ManualResetEvent done;
    std::thread worker([&] {
        SendMessage(h, WM_USER + 1, 1, 0);   // would deadlock against a plain wait
        done.Set();
    });
    EXPECT_TRUE(WaitPumping(done, std::chrono::seconds(5)));
    worker.join();
    EXPECT_EQ(w.seen.size(), 1u);
}

TEST_F(MessageRouterTest, ShutdownReleasesWaitingSendersAndBlockingTasks)
{
    RecordingWindow w;
    HWND h = RegisterWindow(&w);
    std::atomic<int> finished{0};
    std::thread sender([&] { EXPECT_EQ(SendMessage(h, WM_USER, 1, 0), 0); ++finished; });
    std::thread tasker([&] { EXPECT_FALSE(RunOnGuiBlocking([] { FAIL() << "must not run"; })); ++finished; });
    // Whether they queued before the shut-down or arrive after it, both must come back.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ShutdownRouter();
    sender.join();
    tasker.join();
    EXPECT_EQ(finished.load(), 2);
}

// A worker's bounded wait for a GUI closure: it comes back after its time when the GUI thread does not pump,
// and the closure still runs at the next pump, ahead of what was posted before it; a pumping GUI thread runs
// it within the wait; the GUI thread itself runs it in place.
TEST_F(MessageRouterTest, AWaitingClosureRunsInItsTurnAheadOfPostsAfterItsWaitEnds)
{
    RecordingWindow w;
    HWND h = RegisterWindow(&w);
    std::vector<std::string> order;
    ASSERT_TRUE(PostMessage(h, WM_USER, 0, 0));
    PostTask([&] { order.push_back("task"); });
    std::atomic<int> answer{-1};
    std::thread late([&] { answer = RunOnGuiWaiting([&] { order.push_back("waited"); }, std::chrono::milliseconds(50)) ? 1 : 0; });
    late.join();
    EXPECT_EQ(answer.load(), 0);
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(ProcessPending(), 3);
    EXPECT_EQ(order, (std::vector<std::string>{"waited", "task"}));
    EXPECT_EQ(w.seen.size(), 1u);

    answer = -1;
    std::thread served([&] { answer = RunOnGuiWaiting([&] { order.push_back("served"); }, std::chrono::seconds(10)) ? 1 : 0; });
    EXPECT_TRUE(testing_support::WaitUntil([&] { return answer.load() != -1; }, std::chrono::seconds(10), true));
    served.join();
    EXPECT_EQ(answer.load(), 1);
    EXPECT_TRUE(RunOnGuiWaiting([&] { order.push_back("in place"); }, std::chrono::milliseconds(0)));
    EXPECT_EQ(order, (std::vector<std::string>{"waited", "task", "served", "in place"}));
    UnregisterWindow(h);
}
