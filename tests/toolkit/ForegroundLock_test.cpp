// The foreground lock: while another program has the focus, a window of the program comes up without it and
// asks for attention, unless the user has just given the program input.
//
// The offscreen platform never takes the focus from the program, so the test announces the desktop's change of
// the application's state itself, as the X platform does when the user clicks another program's window.
#include "toolkit/ForegroundLock.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QWindow>

#include <functional>
#include <memory>
#include <vector>

#include "toolkit/CTrayIcon.h"
#include "toolkit/ToolkitTestSupport.h"

using namespace toolkit_test;

namespace {

constexpr auto kGrace = std::chrono::milliseconds(150);

void AnnounceState(Qt::ApplicationState state)
{
    emit static_cast<QGuiApplication*>(QCoreApplication::instance())->applicationStateChanged(state);
}

// The focus is in another program: the program had it (the offscreen platform gives it to the first window
// shown, and keeps it there), the desktop took it away, and the user has not touched the program since.
struct OtherProgramHasTheFocus {
    OtherProgramHasTheFocus()
    {
        App();
        had = std::make_unique<QWidget>();
        had->resize(50, 50);
        had->show();
        Pump(10);
        toolkit::SetUserInputGrace(kGrace);
        AnnounceState(Qt::ApplicationInactive);
        toolkit::ResetForegroundLock();
    }
    ~OtherProgramHasTheFocus()
    {
        AnnounceState(Qt::ApplicationActive);
        toolkit::SetUserInputGrace(std::chrono::milliseconds(1500));
    }
    std::unique_ptr<QWidget> had;
};

// Records whether each show of the window asked the desktop to leave the focus where it is.
class ShowWatch : public QObject {
public:
    explicit ShowWatch(QWidget* widget) { widget->installEventFilter(this); }
    std::vector<bool> withoutFocus;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::Show)
            withoutFocus.push_back(static_cast<QWidget*>(watched)->testAttribute(Qt::WA_ShowWithoutActivating));
        return false;
    }
};

// Records, at each activation of the window, whether the lock takes it for the keys of a window that went.
class ActivationWatch : public QObject {
public:
    ActivationWatch(QWidget* widget, std::vector<bool>& out) : m_out(out) { widget->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::WindowActivate) m_out.push_back(toolkit::ActivatedByHandOver(static_cast<QWidget*>(watched)));
        return false;
    }

private:
    std::vector<bool>& m_out;
};

bool WaitFor(const std::function<bool()>& pred)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        toolkit::ProcessEventsFor(std::chrono::milliseconds(2));
    }
    return true;
}

using Window = std::unique_ptr<RecordingWindow, void (*)(RecordingWindow*)>;

Window MakeWindow(const char* title, int x)
{
    auto* window = new RecordingWindow("test/gallery.xml");
    window->Create(nullptr, title, UI_WNDSTYLE_FRAME & ~WS_VISIBLE, 0, x, 0, 300, 200);
    return Window(window, [](RecordingWindow* w) {
        w->Close(0);
        Pump(20);
    });
}

}  // namespace

TEST(ForegroundLock, TakesTheFocusOnlyWhenActiveJustUsedOrStarting)
{
    App();
    const struct {
        const char* what;
        bool active;
        bool input;        // the user clicked in the program ...
        int inputAgeMs;    // ... this long ago
        bool expected;
    } cases[] = {
        {"another program has the focus", false, false, 0, false},
        {"the user just clicked in the program", false, true, 0, true},
        {"the click was a while ago", false, true, 300, false},
        {"the program is active", true, false, 0, true},
    };
    for (const auto& c : cases) {
        OtherProgramHasTheFocus inactive;
        auto clicked = MakeWindow("clicked", 0);
        clicked->ShowWindow(true, false);
        Pump(10);
        toolkit::ResetForegroundLock();
        if (c.input) Click(*clicked, QPoint(5, 5));
        if (c.inputAgeMs > 0) Pump(c.inputAgeMs);
        if (c.active) AnnounceState(Qt::ApplicationActive);
        EXPECT_EQ(toolkit::MayTakeFocus(), c.expected) << c.what;
    }
    {
        OtherProgramHasTheFocus inactive;
        CTrayIcon tray;
        tray.OnActivated(QSystemTrayIcon::Trigger);
        EXPECT_TRUE(toolkit::MayTakeFocus()) << "a click on the tray icon is input to the program";
    }
}

// A window that opens on its own (a message, a request) while the user types elsewhere: it appears without the
// focus and flashes; the same window opened by the user's click takes the focus.
TEST(ForegroundLock, WindowsShowWithoutTheFocusUnlessAllowed)
{
    OtherProgramHasTheFocus inactive;
    auto incoming = MakeWindow("新消息", 0);
    ShowWatch watch(incoming->GetWidget());
    incoming->ShowWindow(true, true);
    Pump(20);
    ASSERT_EQ(watch.withoutFocus, std::vector<bool>{true});
    EXPECT_EQ(incoming->GetFlashCount(), 1) << "it asks for attention instead";
    SaveScreenshot(incoming->GetWidget()->grab().toImage(), "foreground_lock_incoming.png");

    // Shown again later by the user's click: the one show without focus is not kept on the window.
    incoming->ShowWindow(false);
    Pump(10);
    Click(*incoming, QPoint(5, 5));
    incoming->ShowWindow(true, true);
    Pump(20);
    EXPECT_EQ(watch.withoutFocus, (std::vector<bool>{true, false}));
    EXPECT_FALSE(incoming->GetWidget()->windowHandle()->property("_q_showWithoutActivating").toBool());
    EXPECT_EQ(incoming->GetFlashCount(), 1);
}

// BringToFront of a window that is open behind another: it is activated only under the rule.
TEST(ForegroundLock, BringToFrontActivatesOnlyWhenAllowed)
{
    OtherProgramHasTheFocus inactive;
    auto behind = MakeWindow("behind", 0);
    auto front = MakeWindow("front", 320);
    behind->ShowWindow(true, false);
    front->ShowWindow(true, false);
    Pump(20);
    front->GetWidget()->activateWindow();
    Pump(20);
    ASSERT_EQ(QGuiApplication::focusWindow(), front->GetWidget()->windowHandle());
    toolkit::ResetForegroundLock();

    behind->BringToFront();
    Pump(20);
    EXPECT_EQ(QGuiApplication::focusWindow(), front->GetWidget()->windowHandle()) << "no input: the focus stays";
    EXPECT_EQ(behind->GetFlashCount(), 1);

    Click(*front, QPoint(5, 5));
    behind->BringToFront();
    Pump(20);
    EXPECT_EQ(QGuiApplication::focusWindow(), behind->GetWidget()->windowHandle()) << "after a click it comes forward";
    EXPECT_EQ(behind->GetFlashCount(), 1);
}

// When the window with the keys goes, the desktop gives them to another window: that activation is told apart
// from one the user chose (a key or a click in between, another program in between, a switch between shown
// windows), so that a window can refuse the keys meant for the one that went.
TEST(ForegroundLock, TellsAnActivationThatTheKeysOfAWindowThatWentBrought)
{
    App();
    toolkit::ResetForegroundLock();
    AnnounceState(Qt::ApplicationActive);
    const struct {
        const char* what;
        std::function<void(QWidget& had, QWidget& other)> between;   // after `had` got the keys
        bool handedOver;
    } cases[] = {
        {"the window with the keys closes", [](QWidget& had, QWidget&) { had.hide(); }, true},
        {"it is minimised", [](QWidget& had, QWidget&) { had.showMinimized(); }, true},
        {"the user presses a key after it closed",
         [](QWidget& had, QWidget& other) {
             had.hide();
             Key(&other, Qt::Key_A, "a");
         },
         false},
        {"another program had the keys meanwhile",
         [](QWidget& had, QWidget&) {
             AnnounceState(Qt::ApplicationInactive);
             had.hide();
             AnnounceState(Qt::ApplicationActive);
         },
         false},
        {"another window of the program closes", [](QWidget&, QWidget& other) { other.hide(); }, false},
        {"the user switches between shown windows", [](QWidget&, QWidget&) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget had, other, next;
        for (QWidget* w : {&had, &other, &next}) {
            w->resize(60, 40);
            w->show();
        }
        had.activateWindow();
        ASSERT_TRUE(WaitFor([&] { return had.isActiveWindow(); }));
        std::vector<bool> handedOver;   // read by the window as each of its activations comes
        ActivationWatch watch(&next, handedOver);
        c.between(had, other);
        next.activateWindow();
        ASSERT_TRUE(WaitFor([&] { return next.isActiveWindow(); }));
        EXPECT_EQ(handedOver, std::vector<bool>{c.handedOver});
    }
    toolkit::ResetForegroundLock();
}
