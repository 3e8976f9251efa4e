#include "toolkit/UIApplication.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontInfo>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/MessageRouter.h"
#include "support/TestSupport.h"
#include "toolkit/ToolkitTestSupport.h"

using namespace std::chrono_literals;

namespace {

// How long a wait for work that must run soon may last: far beyond a slow run under load, short enough that
// a stalled queue fails the test instead of hanging it.
constexpr auto kWait = 10s;

// A nested loop as a modal box runs it, ended when `open` goes false (or after kWait, so that a stalled
// queue fails the test instead of hanging it).
void RunNestedLoop(const std::atomic<bool>& open)
{
    QEventLoop loop;
    QTimer poll;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!open.load() || std::chrono::steady_clock::now() > deadline) loop.exit(0);
    });
    poll.start(5);
    loop.exec(QEventLoop::DialogExec);
}

// Two modal loops, each opened from a task the router runs, the second queued behind the first (as two
// refusals read in one go open two boxes). Shared with the tasks, which may outlive a failed test.
struct TwoModalLoops {
    std::atomic<bool> open{true};
    std::atomic<int> depth{0};
    std::atomic<int> ranInside{0};   // work that found both loops open
    std::atomic<int> ran{0};         // all work that ran

    static std::shared_ptr<TwoModalLoops> Open()
    {
        auto loops = std::make_shared<TwoModalLoops>();
        for (int i = 0; i < 2; ++i)
            platform::PostTask([loops] {
                ++loops->depth;
                RunNestedLoop(loops->open);
                --loops->depth;
            });
        return loops;
    }
    // A piece of work that counts where it ran.
    static std::function<void()> Work(const std::shared_ptr<TwoModalLoops>& loops)
    {
        return [loops] {
            if (loops->depth.load() == 2) ++loops->ranInside;
            ++loops->ran;
        };
    }
};

// Runs the GUI thread's Qt events (only: router work reaches it through the waker) until `done` holds.
bool PumpQtUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    return testing_support::WaitUntil(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return done();
        },
        timeout);
}

}  // namespace

TEST(UIApplication, WorkQueuedForTheGuiRunsWhileTwoModalLoopsAreOpen)
{
    toolkit_test::App();
    auto loops = TwoModalLoops::Open();
    std::atomic<bool> workerDone{false};
    bool bothOpened = false, handed = false, allRan = false;
    std::thread worker([&] {
        bothOpened = testing_support::WaitUntil([&] { return loops->depth.load() == 2; }, kWait);
        // Behind them: queued tasks and a blocking hand-over, each answered while both loops are open. The
        // hand-over goes ahead of the tasks still queued; the user closes the boxes once all has run.
        for (int i = 0; i < 30; ++i) platform::PostTask(TwoModalLoops::Work(loops));
        handed = platform::RunOnGuiBlocking(TwoModalLoops::Work(loops));
        allRan = testing_support::WaitUntil([&] { return loops->ran.load() == 31; }, kWait);
        loops->open = false;
        workerDone = true;
    });
    EXPECT_TRUE(PumpQtUntil([&] { return workerDone.load() && loops->depth.load() == 0; }, 3 * kWait));
    loops->open = false;
    worker.join();
    EXPECT_TRUE(bothOpened);
    EXPECT_TRUE(handed);
    EXPECT_TRUE(allRan) << "ran " << loops->ran.load();
    EXPECT_EQ(loops->ranInside.load(), 31);
}

// A worker posts in a tight loop while the GUI opens two nested loops and closes them, round after round.
// Every piece of work posted while both loops are open runs inside them without waiting for a later post to
// wake the GUI, and work posted while they close runs too: a wake-up lost between the GUI clearing its
// "woken" mark and draining the queue, or a queued wake-up left behind in a loop that ends, stalls a round.
TEST(UIApplication, WorkPostedInATightLoopRunsWhileNestedLoopsOpenAndClose)
{
    toolkit_test::App();
    constexpr int kRounds = 30, kPosts = 300;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        auto loops = TwoModalLoops::Open();
        auto closing = std::make_shared<std::atomic<int>>(0);
        std::atomic<bool> workerDone{false};
        std::string stalled;
        std::thread worker([&] {
            if (!testing_support::WaitUntil([&] { return loops->depth.load() == 2; }, kWait)) {
                stalled = "the loops did not open";
            } else {
                for (int i = 0; i < kPosts; ++i) platform::PostTask(TwoModalLoops::Work(loops));
                if (!testing_support::WaitUntil([&] { return loops->ran.load() == kPosts; }, kWait))
                    stalled = "work stopped running inside the loops";
            }
            loops->open = false;
            for (int i = 0; i < kPosts; ++i) platform::PostTask([closing] { ++*closing; });
            workerDone = true;
        });
        const bool finished = PumpQtUntil(
            [&] { return workerDone.load() && loops->depth.load() == 0 && closing->load() == kPosts; }, 3 * kWait);
        loops->open = false;
        worker.join();
        ASSERT_TRUE(stalled.empty()) << stalled << ": depth " << loops->depth.load() << ", ran " << loops->ran.load();
        EXPECT_EQ(loops->ranInside.load(), kPosts);
        ASSERT_TRUE(finished) << "work posted while the loops closed: " << closing->load() << " of " << kPosts << " ran";
    }
}

namespace {

// The chat fonts' faces draw with installed faces of their kind, through the font configuration with the
// program's rules; the face name stays first, as the chat font names it (and is read back from the text). The
// face named here is the first the text takes: the Latin one where the rules put a proportional Latin face
// before the CJK one (the Ming and kai faces), the CJK face itself where its own Latin letters serve.
TEST(UIApplication, ChatFacesDrawWithAnInstalledFaceOfTheirKind)
{
    toolkit_test::App();
    const struct {
        const char* face;
        const char* drawnBy;
    } cases[] = {
        {"宋体", "Liberation Serif"},       {"新宋体", "Liberation Serif"},   {"SimSun", "Liberation Serif"},
        {"隶书", "Liberation Serif"},       {"楷体", "P052"},                 {"华文楷体", "P052"},
        {"楷体_GB2312", "P052"},            {"仿宋_GB2312", "cwTeXFangSong"}, {"华文仿宋", "cwTeXFangSong"},
        {"微软雅黑", "WenQuanYi Micro Hei"}, {"幼圆", "WenQuanYi Micro Hei"}, {"黑体", "WenQuanYi Zen Hei"},
    };
    for (const auto& c : cases) {
        const QStringList families = toolkit::ChatFontFamilies(QString::fromUtf8(c.face));
        ASSERT_FALSE(families.isEmpty()) << c.face;
        EXPECT_EQ(families.front(), QString::fromUtf8(c.face));
        QFont font;
        font.setFamilies(families);
        font.setPixelSize(16);
        // fontconfig names a family that two foundries make with its foundry ("P052 [UKWN]").
        const QString drawn = QFontInfo(font).family();
        EXPECT_TRUE(drawn == QString::fromUtf8(c.drawnBy) || drawn.startsWith(QString::fromUtf8(c.drawnBy) + " ["))
            << c.face << ": " << drawn.toStdString();
    }
    // A face the rules do not name is left to the layouts' mapping.
    EXPECT_EQ(toolkit::ChatFontFamilies("Courier New"), QStringList{"Courier New"});
}

}  // namespace
