// The animated picture control: frames and their delays from the picture, advancing on the control timer
// while it is visible, stopping when it or its page is hidden, and the log-in window's waiting picture.
#include "toolkit/CGifAnimUI.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "toolkit/CTabLayoutUI.h"
#include "toolkit/ToolkitTestSupport.h"

using namespace toolkit_test;

namespace {

// Pumps events until the condition holds or the time is up.
bool WaitFor(const std::function<bool()>& done, int ms = 2000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) Pump(10);
    return done();
}

}  // namespace

TEST(CGifAnimUI, PlaysWithItsOwnDelaysAndStopsWhenHidden)
{
    App();
    auto* w = new RecordingWindow("test/gallery2.xml");
    CreateShown(*w);
    auto* gif = static_cast<CGifAnimUI*>(w->Find("WaitGif"));
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(gif->GetFrameCount(), 12);
    EXPECT_EQ(gif->GetPictureSize(), QSize(48, 48));
    EXPECT_EQ(gif->GetFrameDelay(0), 100);
    EXPECT_EQ(gif->GetFrameDelay(12), 0);
    EXPECT_TRUE(gif->IsPlaying());
    EXPECT_TRUE(gif->IsTimerRunning());

    const int first = gif->GetCurrentFrame();
    ASSERT_TRUE(WaitFor([&] { return gif->GetCurrentFrame() != first; })) << "frames advance on the control timer";
    const QImage a = w->Manager().Grab().copy(gif->GetPos());
    ASSERT_TRUE(WaitFor([&] { return gif->GetCurrentFrame() != (first + 1) % 12; }));
    EXPECT_NE(w->Manager().Grab().copy(gif->GetPos()), a) << "the shown frame changes";

    // Hidden: the timer stops and the frame stays; shown again it goes on from there.
    gif->SetVisible(false);
    EXPECT_FALSE(gif->IsTimerRunning());
    const int stopped = gif->GetCurrentFrame();
    Pump(250);
    EXPECT_EQ(gif->GetCurrentFrame(), stopped);
    gif->SetVisible(true);
    EXPECT_TRUE(gif->IsTimerRunning());
    ASSERT_TRUE(WaitFor([&] { return gif->GetCurrentFrame() != stopped; }));

    // Paused and stopped by the window.
    gif->StopGif();
    EXPECT_FALSE(gif->IsTimerRunning());
    EXPECT_EQ(gif->GetCurrentFrame(), 0);
    gif->PlayGif();
    EXPECT_TRUE(gif->IsTimerRunning());

    // A picture that does not decode shows nothing and runs no timer.
    EXPECT_FALSE(gif->SetGifFile("no-such-picture.gif"));
    EXPECT_EQ(gif->GetFrameCount(), 0);
    EXPECT_FALSE(gif->IsTimerRunning());
    w->Close(0);
    Pump(150);
}

TEST(CGifAnimUI, LogInWaitingPageAnimatesOnlyWhileShown)
{
    App();
    auto* w = new RecordingWindow("311", "XML");
    CreateShown(*w);
    auto* gif = static_cast<CGifAnimUI*>(w->Find("LoginWaitGif"));
    auto* pages = static_cast<CTabLayoutUI*>(w->Find("LoginStateTab"));
    ASSERT_NE(gif, nullptr);
    ASSERT_NE(pages, nullptr);
    EXPECT_GT(gif->GetFrameCount(), 1);
    EXPECT_EQ(pages->GetCurSel(), 0);
    EXPECT_FALSE(gif->IsTimerRunning()) << "the input page is shown; the waiting picture rests";
    pages->SelectItem(1);
    EXPECT_TRUE(gif->IsTimerRunning());
    w->Manager().UpdateLayout();
    const int first = gif->GetCurrentFrame();
    ASSERT_TRUE(WaitFor([&] { return gif->GetCurrentFrame() != first; }));
    SaveScreenshot(w->Manager().Grab(), "login-waiting.png");
    pages->SelectItem(0);
    EXPECT_FALSE(gif->IsTimerRunning());
    w->Close(0);
    Pump(150);
}
