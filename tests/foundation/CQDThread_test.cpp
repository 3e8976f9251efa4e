#include "foundation/CQDThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/MessageRouter.h"
#include "support/TestSupport.h"

using namespace std::chrono;
using testing_support::WaitUntil;

namespace {

struct Worker {
    CQDThread thread;
    std::atomic<int> batches{0};
    std::atomic<int> items{0};
    std::atomic<bool> inBatch{false};
    std::atomic<bool> releaseItem{true};

    // The loop every worker of the program shares.
    static void Loop(void* arg)
    {
        auto* w = static_cast<Worker*>(arg);
        while (w->thread.WaitForStop(1, 0) == 0) {
            ++w->batches;
            for (int i = 0; i < 15 && !w->thread.IsStopped(); ++i) {
                w->inBatch = true;
                while (!w->releaseItem.load()) std::this_thread::yield();
                ++w->items;
            }
            w->inBatch = false;
        }
    }
};

template <typename F>
microseconds TimedUs(F f)
{
    auto start = steady_clock::now();
    f();
    return duration_cast<microseconds>(steady_clock::now() - start);
}

template <typename F>
milliseconds Timed(F f)
{
    return duration_cast<milliseconds>(TimedUs(f));
}

// The shortest of a few runs: an upper bound on a wait must not fail because a loaded machine
// preempted the test once (waits only ever get longer, so lower bounds need no such care).
template <typename F>
microseconds FastestOf3(F f)
{
    microseconds best = microseconds::max();
    for (int i = 0; i < 3; ++i) best = std::min(best, TimedUs(f));
    return best;
}

}  // namespace

TEST(CQDThread, WaitForStopTimes)
{
    CQDThread idle;
    EXPECT_EQ(idle.WaitForStop(1000, 0), 1);   // never started: at once
    EXPECT_TRUE(idle.IsStopped());

    CQDThread t;
    ASSERT_EQ(t.Start([](void*) {}, nullptr, 0), 1);
    // (0, 0) does not wait at all: a thousand calls stay well below the thousand milliseconds that
    // even the shortest wait would cost.
    EXPECT_LT(FastestOf3([&] {
                  for (int i = 0; i < 1000; ++i) ASSERT_EQ(t.WaitForStop(0, 0), 0);
              }),
              milliseconds(1000));
    // 100 us rounds up to 1 ms.
    EXPECT_GE(TimedUs([&] { EXPECT_EQ(t.WaitForStop(0, 100), 0); }).count(), 900);
    EXPECT_LT(FastestOf3([&] { EXPECT_EQ(t.WaitForStop(0, 100), 0); }), milliseconds(500));
    EXPECT_GE(Timed([&] { EXPECT_EQ(t.WaitForStop(30, 0), 0); }), milliseconds(29));
    EXPECT_EQ(t.Stop(), 1);
    EXPECT_EQ(t.WaitForStop(1000, 0), 1);   // stopped: at once
}

TEST(CQDThread, StopEndsTheLoopAndIsIdempotent)
{
    Worker w;
    ASSERT_EQ(w.thread.Start(&Worker::Loop, &w, 0), 1);
    EXPECT_FALSE(w.thread.IsStopped());
    ASSERT_TRUE(WaitUntil([&] { return w.batches.load() > 2; }));
    EXPECT_EQ(w.thread.Stop(), 1);
    const int batches = w.batches.load();
    EXPECT_TRUE(w.thread.IsStopped());
    EXPECT_EQ(w.thread.Stop(), 1);
    EXPECT_EQ(w.batches.load(), batches);
}

TEST(CQDThread, ClearedRunFlagEndsTheBatchButNotTheLoop)
{
    Worker w;
    w.releaseItem = false;
    ASSERT_EQ(w.thread.Start(&Worker::Loop, &w, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return w.inBatch.load(); }));
    w.thread.SetRunFlag(false);
    w.releaseItem = true;
    ASSERT_TRUE(WaitUntil([&] { return w.batches.load() >= 3; }));
    EXPECT_EQ(w.items.load(), 1);   // the current item finished, the rest of the batch was left
    w.thread.Stop();
}

TEST(CQDThread, RestartsAfterStopAndAfterARunThatEndedByItself)
{
    CQDThread t;
    std::atomic<int> runs{0};
    auto once = [&runs, &t](void*) {
        ++runs;
        t.SetRunFlag(false);   // the worker's last act lets its owner start it again
    };
    ASSERT_EQ(t.Start(once, nullptr, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return runs.load() == 1 && t.IsStopped(); }));
    ASSERT_TRUE(WaitUntil([&] { return t.Start(once, nullptr, 0) == 1; }));   // no Stop in between
    ASSERT_TRUE(WaitUntil([&] { return runs.load() == 2; }));
    t.Stop();
    ASSERT_EQ(t.Start(once, nullptr, 0), 1);
    t.Stop();
    EXPECT_EQ(runs.load(), 3);

    // A run still going refuses a second start.
    Worker w;
    ASSERT_EQ(w.thread.Start(&Worker::Loop, &w, 0), 1);
    EXPECT_EQ(w.thread.Start(&Worker::Loop, &w, 0), 0);
    w.thread.Stop();
}

TEST(CQDThread, SelfDeletingJobLeavesNothingBehind)
{
    std::atomic<int> finished{0};
    struct Job {
        CQDThread thread;
        std::atomic<int>* finished;
        std::string payload = std::string(1000, 'j');
    };
    for (int i = 0; i < 20; ++i) {
        auto* job = new Job;
        job->finished = &finished;
        ASSERT_EQ(job->thread.Start(
                      [](void* arg) {
                          auto* self = static_cast<Job*>(arg);
                          std::atomic<int>* done = self->finished;
                          delete self;   // the job owns and frees its own wrapper
                          ++*done;
                      },
                      job, 0),
                  1);
    }
    EXPECT_TRUE(WaitUntil([&] { return finished.load() == 20; }));
    std::this_thread::sleep_for(milliseconds(20));   // let the detached threads run out before exit
}

TEST(CQDThread, StopOnTheGuiThreadServesAWorkersSendMessage)
{
    struct Window : platform::MessageTarget {
        std::atomic<int> got{0};
        platform::LRESULT OnRoutedMessage(uint32_t, platform::WPARAM, platform::LPARAM) override
        {
            ++got;
            return 7;
        }
    } window;
    platform::SetGuiThread();
    platform::HWND hwnd = platform::RegisterWindow(&window);
    struct Ctx {
        CQDThread thread;
        platform::HWND hwnd;
        std::atomic<platform::LRESULT> answer{0};
    } ctx;
    ctx.hwnd = hwnd;
    ASSERT_EQ(ctx.thread.Start(
                  [](void* arg) {
                      auto* c = static_cast<Ctx*>(arg);
                      while (c->thread.WaitForStop(1, 0) == 0) {
                      }
                      // Sent while the GUI thread is already in Stop().
                      c->answer = platform::SendMessage(c->hwnd, platform::WM_USER + 1, 0, 0);
                  },
                  &ctx, 0),
              1);
    EXPECT_EQ(ctx.thread.Stop(), 1);
    EXPECT_EQ(ctx.answer.load(), 7);
    EXPECT_EQ(window.got.load(), 1);
    platform::UnregisterWindow(hwnd);
    platform::ShutdownRouter();
}
