// The capture tool on a real X server: a test starts Xvfb on a free display and runs this program again
// there on the X platform (the child tests below). The grab holds the pixels of windows shown at known
// places, the window finder lists them topmost first with their X child windows, hovering frames one and a
// right-click selects exactly its rectangle; a chat window hidden before the capture is not in the grab,
// neither over the bare desktop nor over a window that has to paint itself again where it stood.
// Skipped when Xvfb cannot start.
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdlib>

#include "chat/CaptureTestSupport.h"
#include "chat/ChatTestSupport.h"
#include "chat/CCMagnifyDlg.h"
#include "shell/Desktop.h"

using namespace chat_test;
using namespace capture_test;

namespace {

bool IsChild() { return IsX11Child(); }

TEST(CaptureOnX11, RunsTheCaptureTestsOnXvfb)
{
    if (IsChild()) GTEST_SKIP() << "the child runs the tests themselves";
    RunChildTestsOnXvfb("CaptureOnX11Child.*:CaptureOnX11Chat.*", 2);
}

TEST(CaptureOnX11Child, GrabsShownWindowsAndFindsThemTopmostFirst)
{
    if (!IsChild()) GTEST_SKIP() << "runs under Xvfb only";
    App();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    GetDataManager().m_ClientOptions.DPI = 100;
    const QRect lower(100, 100, 300, 200), upper(250, 180, 300, 200), pane(20, 20, 100, 60);
    auto a = ColourWindow(lower, QColor(200, 40, 40));
    auto b = ColourWindow(upper, QColor(40, 40, 200));
    auto child = ColourWindow(pane, QColor(40, 200, 40), b.get());
    Pump(300);
    ASSERT_TRUE(WaitGui([&] { return b->windowHandle() && b->windowHandle()->isExposed(); }));
    Pump(200);

    const Desktop desktop = Desktop::Real();
    CScreenShotToolDlg tool(GetDataManager(), desktop);
    ASSERT_TRUE(tool.Open(nullptr));
    Pump(100);
    const QImage& screen = tool.GetScreenImage();
    ASSERT_EQ(screen.size(), QSize(1280, 720));
    EXPECT_EQ(QColor(screen.pixel(120, 120)), QColor(200, 40, 40));
    EXPECT_EQ(QColor(screen.pixel(500, 350)), QColor(40, 40, 200));
    EXPECT_EQ(QColor(screen.pixel(300, 230)), QColor(40, 200, 40));
    EXPECT_EQ(QColor(screen.pixel(1000, 600)), QColor(Qt::black));

    // Topmost first, each with its X child windows.
    const auto& nodes = tool.GetWndRectTree().Nodes();
    ASSERT_GE(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].rect, upper);
    EXPECT_EQ(nodes[1].rect, lower);
    ASSERT_EQ(nodes[0].children.size(), 1u);
    EXPECT_EQ(nodes[0].children[0].rect, pane.translated(upper.topLeft()));
    for (const auto& node : nodes) EXPECT_NE(node.rect, QRect(0, 0, 1280, 720)) << "the tool itself is not listed";

    // Hovering frames the window under the cursor (its pane inside it); a right-click selects it exactly.
    MoveTo(tool, QPoint(450, 300));
    EXPECT_EQ(tool.GetHoverRect(), upper);
    EXPECT_EQ(QColor(tool.Grab().pixel(upper.left() + 1, 300)), QColor(0, 174, 255));
    MoveTo(tool, QPoint(300, 230));
    EXPECT_EQ(tool.GetHoverRect(), pane.translated(upper.topLeft()));
    MoveTo(tool, QPoint(120, 120));
    EXPECT_EQ(tool.GetHoverRect(), lower);
    Press(tool, QPoint(120, 120), Qt::RightButton);
    EXPECT_EQ(tool.GetSelection(), lower);
    EXPECT_EQ(tool.CopySelection(), screen.copy(lower));
    SaveShot(tool.Grab(), "capture-x11.png");
    tool.Close(2);
    ASSERT_TRUE(WaitGui([&] { return tool.GetHWND() == nullptr; }));
}

using CaptureOnX11Chat = ChatLinkFixture;

TEST_F(CaptureOnX11Chat, AChatHiddenBeforeTheCaptureIsNotInTheGrab)
{
    if (!IsChild()) GTEST_SKIP() << "runs under Xvfb only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Bot("bob", "bob123");
    LogInAlice();
    client->data.m_ClientOptions.DPI = 100;
    // Half of the chat stands over the bare desktop, half over a window beneath it. That window is shown
    // before the chat: with no window manager a window shown later stands above, and the chat's own show
    // raises it only while the program may take the focus (not once the hidden main window has taken the
    // application's activity with it and no input came for a while, as on a loaded machine).
    const QColor below(40, 160, 90);
    auto under = ColourWindow(QRect(600, 100, 400, 550), below);
    ASSERT_TRUE(WaitGui([&] { return under->windowHandle() && under->windowHandle()->isExposed(); }));
    MergeChatInterface& window = OpenChat(0, "bob");
    client->main->ShowWindow(false);
    window.MoveWindow(QRect(300, 150, 600, 450));
    window.ShowWindow(true, true);
    // The X server shows and paints the chat in its own time (slow on a busy machine).
    const QPoint overDesktop(450, 400), overWindow(750, 400);
    ASSERT_TRUE(WaitGui([&] {
        const QImage before = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return QColor(before.pixel(overDesktop)) != QColor(Qt::black) && QColor(before.pixel(overWindow)) != below;
    })) << "the chat is shown over the desktop and the window beneath it";

    for (int hide : {1, 0}) {
        client->data.m_UserOptions.HideWindowBeforeCapture = hide;
        QColor seenOverDesktop, seenOverWindow;
        OnToolOpen([&](CScreenShotToolDlg& tool) {
            seenOverDesktop = QColor(tool.GetScreenImage().pixel(overDesktop));
            seenOverWindow = QColor(tool.GetScreenImage().pixel(overWindow));
            tool.Close(2);
        });
        window.OnBtn_Screen();
        EXPECT_TRUE(window.IsWindowVisible());
        if (hide) {
            EXPECT_EQ(seenOverDesktop, QColor(Qt::black)) << "hidden: the desktop behind it";
            EXPECT_EQ(seenOverWindow, below) << "hidden: the window behind it, painted again, not what the chat left";
        } else {
            EXPECT_NE(seenOverDesktop, QColor(Qt::black)) << "left: the chat in the picture";
            EXPECT_NE(seenOverWindow, below) << "left: the chat in the picture";
        }
        Pump(200);
    }
}

}  // namespace
