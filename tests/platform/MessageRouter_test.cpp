#include "platform/MessageRouter.h"

#include <gtest/gtest.h>

#include <atomic>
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
