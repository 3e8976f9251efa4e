#include "toolkit/UIApplication.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/MessageRouter.h"
#include "support/TestSupport.h"
#include "toolkit/ToolkitTestSupport.h"

using namespace std::chrono_literals;

namespace {

// A nested loop as a modal box runs it, opened from a task the router runs, ended when `open` goes false
// (or after ten seconds, so that a stalled queue fails the test instead of hanging it).
void RunNestedLoop(std::atomic<bool>& open)
{
    QEventLoop loop;
    QTimer poll;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!open.load() || std::chrono::steady_clock::now() > deadline) loop.exit(0);
    });
    poll.start(5);
    loop.exec(QEventLoop::DialogExec);
}

}  // namespace

TEST(UIApplication, WorkQueuedForTheGuiRunsWhileTwoModalLoopsAreOpen)
{
    toolkit_test::App();
    std::atomic<bool> open{true};
    std::atomic<int> depth{0};
    std::atomic<int> ranInside{0};
    // Two boxes, the second queued behind the first, as two refusals read in one go open them.
    platform::PostTask([&] {
        ++depth;
        RunNestedLoop(open);
        --depth;
    });
    platform::PostTask([&] {
        ++depth;
        RunNestedLoop(open);
        --depth;
    });
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        testing_support::WaitUntil([&] { return depth.load() == 2; }, 5s);
        // Behind them: queued tasks, a blocking hand-over and a send, each answered while both loops are open.
        for (int i = 0; i < 30; ++i)
            platform::PostTask([&] {
                if (depth.load() == 2) ++ranInside;
            });
        const bool handed = platform::RunOnGuiBlocking([&] {
            if (depth.load() == 2) ++ranInside;
        });
        EXPECT_TRUE(handed);
        workerDone = true;
        open = false;      // the user closes both boxes
    });
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] {
            toolkit::ProcessEventsFor(5ms);
            return workerDone.load() && ranInside.load() == 31;
        },
        10s))
        << "depth " << depth.load() << ", ran " << ranInside.load();
    open = false;
    worker.join();
    toolkit::ProcessEventsFor(50ms);
}
