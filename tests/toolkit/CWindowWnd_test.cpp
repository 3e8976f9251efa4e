// Window life beyond the basics: modal loops that keep handling posted messages, dialogs run from a
// worker thread, dropped files, and hot keys where the desktop cannot grab them.
#include "toolkit/CWindowWnd.h"

#include <gtest/gtest.h>

#include <atomic>

#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <thread>

#include "support/TestSupport.h"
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
