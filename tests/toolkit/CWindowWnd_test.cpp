// Window life beyond the basics: modal loops that keep handling posted messages, dialogs run from a
// worker thread, dropped files, and hot keys where the desktop cannot grab them.
#include "toolkit/CWindowWnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <QCloseEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QPainterPath>
#include <QScreen>
#include <QWindowStateChangeEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <thread>

#include "support/TestSupport.h"
#include "support/WithdrawingDesktop.h"
#include "toolkit/CCanvasUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CHotKeyManager.h"
#include "toolkit/ToolkitTestSupport.h"

using namespace toolkit_test;

// A place restored from a file or computed for another screen: the whole window comes into the work area
// (a 1920 x 1040 area below a 40-pixel panel), cut to it when larger.
TEST(CWindowWnd, PlacesAreFittedIntoTheWorkArea)
{
    const QRect area(0, 40, 1920, 1040);
    const struct {
        QRect in, out;
    } cases[] = {
        {QRect(100, 100, 290, 700), QRect(100, 100, 290, 700)},      // inside: kept
        {QRect(100, -300, 290, 700), QRect(100, 40, 290, 700)},      // title bar above the screen
        {QRect(100, 10, 290, 700), QRect(100, 40, 290, 700)},        // under the panel
        {QRect(1800, 900, 290, 700), QRect(1630, 380, 290, 700)},    // off the right and bottom
        {QRect(-200, 20, 290, 700), QRect(0, 40, 290, 700)},
        {QRect(1485, -25, 290, 1400), QRect(1485, 40, 290, 1040)},   // taller than the area
        {QRect(0, 0, 3000, 200), QRect(0, 40, 1920, 200)},
    };
    for (const auto& c : cases) EXPECT_EQ(CWindowWnd::FitIntoArea(c.in, area), c.out) << c.in.x() << "," << c.in.y();
    EXPECT_EQ(CWindowWnd::FitIntoArea(QRect(5, 5, 10, 10), QRect()), QRect(5, 5, 10, 10)) << "no area: unchanged";
}

TEST(CWindowWnd, ModalLoopHandlesPostedMessagesAndReturnsTheCloseCode)
{
    App();
    auto* owner = new RecordingWindow("test/gallery.xml");
    CreateShown(*owner);
    auto* dialog = new RecordingWindow("test/gallery.xml");
    dialog->Create(owner->GetHWND(), "dialog", UI_WNDSTYLE_DIALOG & ~WS_VISIBLE, WS_EX_TOOLWINDOW);
    const HWND ownerHwnd = owner->GetHWND(), dialogHwnd = dialog->GetHWND();
    std::thread worker;
    bool ownerDisabled = false;
    QTimer::singleShot(20, [&] {
        ownerDisabled = !owner->GetWidget()->isEnabled();
        worker = std::thread([&] {
            platform::PostMessage(ownerHwnd, WM_USER + 1001, 1, 2);
            platform::PostMessage(dialogHwnd, WM_CLOSE, 2, 0);   // Close(2) from another thread
        });
    });
    const int code = dialog->ShowModal();
    worker.join();
    EXPECT_EQ(code, 2);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(owner->GetWidget()->isEnabled());
    ASSERT_EQ(owner->messages.size(), 1u);   // handled while the modal loop ran
    EXPECT_EQ(owner->messages[0].wParam, 1u);
    owner->Close(0);
    Pump(150);
}

// A modal window of the user's own action takes the keys as it comes, and gives them back as it goes to the
// window the user was typing in when it came: its owner, or another window of the program he had turned to (the
// owner is enabled again either way). Its owner is not that window's stand-in.
TEST(CWindowWnd, AModalWindowGivesTheKeysBackToTheWindowTheUserTypedIn)
{
    App();
    for (const bool inOwner : {true, false}) {
        SCOPED_TRACE(inOwner ? "typing in the owner" : "typing in another window");
        auto* owner = new RecordingWindow("test/gallery.xml");
        auto* other = new RecordingWindow("test/gallery.xml");
        CreateShown(*owner);
        CreateShown(*other);
        QWidget* typing = (inOwner ? owner : other)->GetWidget();
        typing->activateWindow();
        ASSERT_TRUE(testing_support::WaitUntil([&] {
            Pump(1);
            return typing->isActiveWindow();
        }));
        auto* dialog = new RecordingWindow("test/gallery.xml");
        dialog->Create(owner->GetHWND(), "dialog", UI_WNDSTYLE_DIALOG & ~WS_VISIBLE, WS_EX_TOOLWINDOW);
        QWidget* box = dialog->GetWidget();
        bool hadTheKeys = false;
        std::function<void()> answer = [&] {
            if (!box->isActiveWindow()) return QTimer::singleShot(5, answer);
            hadTheKeys = true;
            dialog->Close(1);
        };
        QTimer::singleShot(5, answer);
        EXPECT_EQ(dialog->ShowModal(), 1);
        EXPECT_TRUE(hadTheKeys);
        EXPECT_TRUE(owner->GetWidget()->isEnabled());
        EXPECT_TRUE(testing_support::WaitUntil([&] {
            Pump(1);
            return QApplication::activeWindow() == typing;
        })) << "the keys went to " << (QApplication::activeWindow() == owner->GetWidget() ? "the owner" : "another window");
        owner->Close(0);
        other->Close(0);
        Pump(50);
    }
}

// The desktop's close (the window manager's button, its Alt+F4) reaches the window once the close event has
// finished, never inside it: a window that asks the user first runs the box's loop outside the event.
TEST(CWindowWnd, TheDesktopsCloseReachesTheWindowOnceItsEventHasFinished)
{
    App();
    auto* window = new RecordingWindow("test/gallery.xml");
    CreateShown(*window);
    const HWND hwnd = window->GetHWND();
    QCloseEvent close;
    QApplication::sendEvent(window->GetWidget(), &close);
    EXPECT_FALSE(close.isAccepted()) << "the widget closed by itself";
    EXPECT_NE(CWindowWnd::FromHandle(hwnd), nullptr) << "the window closed inside the desktop's close event";
    EXPECT_TRUE(testing_support::WaitUntil([&] {
        Pump(1);
        return CWindowWnd::FromHandle(hwnd) == nullptr;
    })) << "the desktop's close never reached the window";
    Pump(150);
}

TEST(CWindowWnd, DialogFromAWorkerWaitsForTheAnswer)
{
    App();
    // On the GUI thread the dialog runs at once.
    EXPECT_EQ(toolkit::RunDialogFromAnyThread([] { return 7; }, [](std::function<void(int)> done) { done(8); }), 7);
    // From a worker: started on the GUI thread without blocking it, answered later.
    std::atomic<int> answer{-1};
    std::thread worker([&] {
        answer = toolkit::RunDialogFromAnyThread([] { return -2; },
                                                 [](std::function<void(int)> done) {
                                                     QTimer::singleShot(30, [done] { done(2); });
                                                 });
    });
    ASSERT_TRUE(testing_support::WaitUntil([&] {
        Pump(1);
        return answer != -1;
    }));
    worker.join();
    EXPECT_EQ(answer, 2);
    // Without a running loop the answer is "no answer" at once.
    toolkit::SetMessageLoopRunning(false);
    std::atomic<int> late{-1};
    std::thread lateWorker([&] { late = toolkit::RunDialogFromAnyThread([] { return 1; }, [](auto done) { done(1); }, 0); });
    lateWorker.join();
    EXPECT_EQ(late, 0);
    EXPECT_EQ(toolkit::RunDialogFromAnyThread([] { return 1; }, [](auto done) { done(1); }, 0), 0);
    toolkit::SetMessageLoopRunning(true);
}

TEST(CWindowWnd, DroppedFilesArriveAsDropFiles)
{
    App();
    struct DropWindow : RecordingWindow {
        DropWindow() : RecordingWindow("test/gallery.xml") {}
        LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override
        {
            if (uMsg == WM_DROPFILES) files = *reinterpret_cast<QStringList*>(wParam);
            return RecordingWindow::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
        }
        QStringList files;
    };
    auto* w = new DropWindow;
    CreateShown(*w);
    w->DragAcceptFiles(true);
    EXPECT_TRUE(w->GetWidget()->acceptDrops());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/a.png"), QUrl("http://127.0.0.1/x"), QUrl::fromLocalFile("/tmp/b.txt")});
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject*>(w->GetWidget())->event(&drop);   // as the desktop's drag delivers it
    EXPECT_EQ(w->files, (QStringList{"/tmp/a.png", "/tmp/b.txt"}));   // local files only
    w->Close(0);
    Pump(150);
}

// A window's destroy step may let queued messages run (waiting for its workers). A post that reaches it
// then is dropped with its drop step, which frees or gives back the payload, instead of being handed to a
// window that no longer takes messages and lost.
TEST(CWindowWnd, APostReachingAWindowBeingDestroyedIsDroppedNotLost)
{
    App();
    struct Counts {
        int taken = 0, dropped = 0;
    };
    static Counts counts;
    counts = {};
    struct PumpingWindow : RecordingWindow {
        PumpingWindow() : RecordingWindow("test/gallery.xml") {}
        LRESULT OnDestroy(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override
        {
            platform::ProcessPending();
            return RecordingWindow::OnDestroy(uMsg, wParam, lParam, bHandled);
        }
        LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override
        {
            if (uMsg == WM_USER + 77) ++counts.taken;
            return RecordingWindow::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
        }
    };
    auto* w = new PumpingWindow;
    CreateShown(*w);
    const platform::HWND handle = w->GetHWND();
    ASSERT_TRUE(platform::PostMessage(handle, WM_USER + 77, 0, 0, [] { ++counts.dropped; }));
    w->DestroyWindow();
    Pump(150);
    EXPECT_EQ(counts.taken, 0);
    EXPECT_EQ(counts.dropped, 1);
}

TEST(CWindowWnd, HotKeysFailCleanlyWhereTheDesktopCannotGrabThem)
{
    App();
    auto* w = new RecordingWindow("test/gallery.xml");
    CreateShown(*w);
    if (!CHotKeyManager::IsSupported()) {
        EXPECT_FALSE(CHotKeyManager::RegisterHotKey(w->GetHWND(), 0x4001, platform::MOD_ALT, 'W'));
        EXPECT_FALSE(CHotKeyManager::IsRegistered(w->GetHWND(), 0x4001));
    } else {
        EXPECT_TRUE(CHotKeyManager::RegisterHotKey(w->GetHWND(), 0x4001, platform::MOD_ALT | platform::MOD_CONTROL, 'P'));
        EXPECT_FALSE(CHotKeyManager::RegisterHotKey(w->GetHWND(), 0x4001, platform::MOD_ALT, 'P'));   // id in use
    }
    CHotKeyManager::UnregisterAll(w->GetHWND());
    EXPECT_FALSE(CHotKeyManager::UnregisterHotKey(w->GetHWND(), 0x4001));
    w->Close(0);
    Pump(150);
}

TEST(CWindowWnd, PopUpHasRoundedTranslucentCornersAShadowAndAWindowAlpha)
{
    App();
    auto* w = new RecordingWindow("test/popup.xml");
    CreateShown(*w);
    const int shadow = w->Manager().GetShadowSize();
    EXPECT_EQ(shadow, 10);
    EXPECT_EQ(w->GetWidget()->size(), QSize(230 + 2 * shadow, 112 + 2 * shadow)) << "the shadow lies around the content";
    EXPECT_TRUE(w->GetWidget()->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(w->GetWindowAlpha(), 235);
    const QImage shot = w->Manager().Grab().convertToFormat(QImage::Format_ARGB32);
    const QRect content = QRect(QPoint(0, 0), shot.size()).marginsRemoved(w->Manager().GetFrameMargins());
    EXPECT_EQ(w->Find("PopupTitle")->GetPos().left(), content.left() + 12) << "the content sits inside the margins";
    struct Case {
        const char* where;
        QPoint pt;
        int minAlpha, maxAlpha;
    } cases[] = {
        {"outer corner", QPoint(0, 0), 0, 0},
        {"rounded content corner", content.topLeft(), 0, 200},
        {"shadow below", QPoint(content.center().x(), content.bottom() + 3), 8, 200},
        {"content", content.center(), 255, 255},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(qAlpha(shot.pixel(c.pt)) >= c.minAlpha && qAlpha(shot.pixel(c.pt)) <= c.maxAlpha)
            << c.where << " alpha " << qAlpha(shot.pixel(c.pt));
    SaveScreenshot(shot, "popup.png");
    // A toast fades with the whole-window alpha.
    w->SetWindowAlpha(0);
    EXPECT_EQ(w->GetWindowAlpha(), 0);
    w->SetWindowAlpha(300);
    EXPECT_EQ(w->GetWindowAlpha(), 255);
    w->Close(0);
    Pump(150);
}

TEST(CWindowWnd, MinimisedWindowKeepsOnlyItsTaskbarButtonAndHearsTheRestore)
{
    App();
    struct MinWindow : RecordingWindow {
        MinWindow() : RecordingWindow("test/popup.xml") {}
        LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override
        {
            if (uMsg == WM_SYSCOMMAND) {
                commands.push_back(static_cast<int>(wParam));
                return 0;   // every system command is the window's own: it never restores itself
            }
            return RecordingWindow::HandleMessage(uMsg, wParam, lParam);
        }
        std::vector<int> commands;
    };
    auto* w = new MinWindow;
    w->SetStayMinimized(true);
    ASSERT_NE(w->Create(nullptr, "张三", WS_POPUP | WS_MINIMIZE, WS_EX_NOACTIVATE | WS_EX_APPWINDOW | WS_EX_STATICEDGE), nullptr);
    Pump(10);
    EXPECT_TRUE(w->IsIconic());
    EXPECT_FALSE(w->GetWidget()->windowFlags().testFlag(Qt::Tool)) << "an application window has a taskbar button";
    // The desktop restores it (a click on its taskbar button).
    w->GetWidget()->setWindowState(Qt::WindowNoState);
    Pump(20);
    EXPECT_EQ(w->commands, (std::vector<int>{static_cast<int>(SC_RESTORE)}));
    EXPECT_TRUE(w->IsIconic()) << "it stays minimised";
    // Attention: each step flashes until the window is activated or told to stop.
    w->FlashWindow(true);
    w->FlashWindow(true);
    EXPECT_TRUE(w->IsFlashing());
    EXPECT_EQ(w->GetFlashCount(), 2);
    w->FlashWindow(false);
    EXPECT_FALSE(w->IsFlashing());
    w->Close(0);
    Pump(150);
}

// A shown window put on top, taken off the top or off the taskbar (the user's "always on top", a capture
// that takes the window out of the topmost band) keeps its native window and is never hidden, also at once
// after its show, before the desktop has handled it; a hidden window takes the same flags for its show.
TEST(CWindowWnd, AShownWindowChangesItsLayerAndKindWithoutBeingHidden)
{
    App();
    const struct {
        const char* what;
        uint32_t exStyle;
        std::function<void(CWindowWnd&)> change;
        bool topmost, tool;
    } cases[] = {
        {"put on top", WS_EX_APPWINDOW, [](CWindowWnd& w) { w.SetTopmost(true); }, true, false},
        {"taken off the top", WS_EX_APPWINDOW | WS_EX_TOPMOST, [](CWindowWnd& w) { w.SetTopmost(false); }, false, false},
        {"off the taskbar", WS_EX_APPWINDOW | WS_EX_TOPMOST, [](CWindowWnd& w) { w.DeleteTaskbarTab(); }, true, true},
    };
    for (const auto& c : cases) {
        for (const bool shown : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (shown ? ", shown" : ", hidden"));
            auto* w = new RecordingWindow("test/popup.xml");
            ASSERT_NE(w->Create(nullptr, "窗口", WS_POPUP, c.exStyle), nullptr);
            testing_support::WithdrawingDesktop desktop;
            if (shown) w->ShowWindow(true, false);
            QWindow* native = w->GetWidget()->windowHandle();
            c.change(*w);   // the desktop has not yet handled the show
            Pump(20);
            EXPECT_TRUE(desktop.withdrawn.empty());
            EXPECT_EQ(w->IsWindowVisible(), shown);
            if (shown) {
                // Also on a real desktop (the X platform): the window stands shown there.
                for (int i = 0; i < 100 && !native->isExposed(); ++i) Pump(20);
                EXPECT_TRUE(native->isExposed());
                EXPECT_EQ(w->GetWidget()->windowHandle(), native) << "the same native window";
                EXPECT_EQ(native->flags(), w->GetWidget()->windowFlags()) << "the native window has the new flags";
            } else {
                w->ShowWindow(true, false);
            }
            EXPECT_EQ(w->GetWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.topmost);
            EXPECT_EQ(w->GetWidget()->windowType() == Qt::Tool, c.tool);
            EXPECT_EQ(w->GetWidget()->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), c.topmost);
            w->Close(0);
            Pump(20);
        }
    }
}

TEST(CWindowWnd, CursorFollowsSizeEdgesControlsAndTheWindow)
{
    App();
    auto* w = new RecordingWindow("test/gallery2.xml");
    CreateShown(*w);
    w->Find("CloseButton")->SetCursor(Qt::PointingHandCursor);
    CControlUI* link = w->Find("LinkLabel");
    ASSERT_NE(link, nullptr);
    const QSize size = w->GetWidget()->size();
    struct Case {
        const char* where;
        QPoint pt;
        int shape;
    } cases[] = {
        {"right edge", QPoint(size.width() - 2, size.height() / 2), Qt::SizeHorCursor},
        {"bottom edge", QPoint(size.width() / 2, size.height() - 2), Qt::SizeVerCursor},
        {"bottom-right corner", QPoint(size.width() - 2, size.height() - 2), Qt::SizeFDiagCursor},
        {"top-right corner", QPoint(size.width() - 2, 1), Qt::SizeBDiagCursor},
        {"button asking for a hand", w->Find("CloseButton")->GetPos().center(), Qt::PointingHandCursor},
        {"link", link->GetPos().topLeft() + QPoint(8, link->GetPos().height() / 2), Qt::PointingHandCursor},
        {"plain label", w->Find("TitleLabel")->GetPos().center(), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        QMouseEvent move(QEvent::MouseMove, QPointF(c.pt), QPointF(w->GetWidget()->mapToGlobal(c.pt)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w->GetWidget(), &move);
        EXPECT_EQ(w->Manager().CursorAt(c.pt), c.shape);
        if (c.shape >= 0) {
            EXPECT_EQ(w->GetWidget()->cursor().shape(), c.shape);
        }
    }
    // A cursor the window sets shows where no control asks for one.
    w->Manager().SetWindowCursor(Qt::CrossCursor);
    EXPECT_EQ(w->Manager().CursorAt(w->Find("TitleLabel")->GetPos().center()), Qt::CrossCursor);
    w->Close(0);
    Pump(150);
}

TEST(CWindowWnd, FullScreenWindowPaintsItsCanvasItself)
{
    App();
    auto* w = new RecordingWindow("test/canvas.xml");
    CreateShown(*w);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(w->GetWidget()->geometry(), screen);
    EXPECT_TRUE(w->GetWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    auto* canvas = static_cast<CCanvasUI*>(w->Find("Canvas"));
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->GetPos(), QRect(QPoint(0, 0), screen.size()));
    // The capture tool's drawing: the frozen screen dimmed, the selection bright with a frame.
    const QRect selection(120, 90, 240, 150);
    int painted = 0;
    canvas->SetPaintHandler([&](QPainter& painter, const QRect& rc, const QRect&) {
        ++painted;
        QLinearGradient sky(rc.topLeft(), rc.bottomRight());
        sky.setColorAt(0, QColor(0x3A, 0x7B, 0xC8));
        sky.setColorAt(1, QColor(0xF4, 0xF7, 0xFB));
        painter.fillRect(rc, sky);
        QPainterPath dim;
        dim.addRect(rc);
        dim.addRect(selection);
        painter.fillPath(dim, QColor(0, 0, 0, 110));
        painter.setPen(QPen(QColor(0x1E, 0x90, 0xFF), 2));
        painter.drawRect(selection);
    });
    w->Find("ToolBar")->SetFloatPos(QRect(selection.right() - 180, selection.bottom() + 6, selection.right(), selection.bottom() + 38));
    w->Find("ToolBar")->SetVisible(true);
    w->Manager().SetWindowCursor(Qt::CrossCursor);
    const QImage shot = w->Manager().Grab();
    EXPECT_GT(painted, 0);
    SaveScreenshot(shot, "fullscreen-canvas.png");
    EXPECT_GT(qGray(shot.pixel(selection.center())), qGray(shot.pixel(QPoint(10, 10)) ) - 200);
    EXPECT_EQ(QColor(shot.pixel(selection.left(), selection.center().y())).blue(), 0xFF);
    // The mouse reaches the window as its messages; the cursor is the window's cross.
    Click(*w, selection.center());
    EXPECT_EQ(w->Manager().CursorAt(selection.center()), Qt::CrossCursor);
    EXPECT_TRUE(w->Find("DoneButton")->IsVisible());
    w->Close(0);
    Pump(150);
}

TEST(CContainerUI, LayoutScrollsSidewaysWhereItAsks)
{
    App();
    auto* w = new RecordingWindow("test/gallery2.xml");
    CreateShown(*w);
    auto* list = static_cast<CContainerUI*>(w->Find("WideList"));
    ASSERT_NE(list, nullptr);
    w->Manager().UpdateLayout();
    ASSERT_TRUE(list->IsHScrollVisible());
    const int view = list->GetPos().width() - 2;   // inset 1 on each side
    EXPECT_EQ(list->GetHScrollRange(), 760 - view);
    CControlUI* row = list->GetItemAt(1);
    const int left = row->GetPos().left();
    EXPECT_EQ(row->GetPos().width(), 760);
    list->SetHScrollPos(100);
    EXPECT_EQ(row->GetPos().left(), left - 100);
    list->SetHScrollPos(100000);
    EXPECT_EQ(list->GetHScrollPos(), list->GetHScrollRange());
    // The wheel with Shift scrolls it back.
    const QPoint at = row->GetPos().center();
    QWheelEvent wheel(QPointF(at), QPointF(w->GetWidget()->mapToGlobal(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ShiftModifier, Qt::NoScrollPhase, false);
    const int before = list->GetHScrollPos();
    QApplication::sendEvent(w->GetWidget(), &wheel);
    EXPECT_LT(list->GetHScrollPos(), before);
    // The vertical layout of the window's body does not ask and never scrolls sideways.
    EXPECT_FALSE(static_cast<CContainerUI*>(w->Find("Root"))->IsHScrollVisible());
    w->Close(0);
    Pump(150);
}
