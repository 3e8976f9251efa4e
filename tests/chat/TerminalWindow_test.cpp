// The capture of the market-data terminal: the terminal, a Windows program under the compatibility layer,
// is found by the product name in its program file's version information and its main window is maximised
// and brought to the front. Offscreen, through the chat window's Ctrl+Alt+W: a stand-in process whose
// command line is the layer's, with program files of the product, of another product, damaged, and gone.
// On Xvfb (this program run again there), the stand-in is a real X client with a main window and an owned
// dialog: its main window is found (not the dialog), raised over a window that covered it and captured, and
// a window manager's client list is followed and asked to maximise and activate it.
#include "chat/TerminalWindow.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <xcb/xcb.h>

#include <array>
#include <optional>

#include "chat/CaptureTestSupport.h"
#include "chat/ChatTestSupport.h"
#include "platform/Process.h"
#include "support/PeFixture.h"
#include "toolkit/DesktopWindows.h"

using namespace chat_test;
using namespace capture_test;

namespace {

constexpr const char* kStandInPath = "C:\\Quendal\\terminal.exe";
const QString kNoTerminal = QString::fromUtf8("未发现正在运行的Quendal行情客户端软件|截图提醒");
const QRect kTerminalRect(200, 150, 600, 400);
const QRect kTerminalDialogRect(850, 120, 220, 140);
const QColor kTerminalColour(230, 120, 20);

// A stand-in of the terminal started as the layer starts a Windows program; `program` and `arguments`
// after the Windows path.
pid_t StartStandIn(const std::string& prefix, const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& env = {})
{
    std::vector<std::string> argv = {kStandInPath};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = {"WINEPREFIX=" + prefix};
    environment.insert(environment.end(), env.begin(), env.end());
    return platform::SpawnDetached(program, argv, environment);
}

testing_support::PeShape Named(const std::u16string& product)
{
    testing_support::PeShape shape;
    shape.productName = product;
    return shape;
}

void Stop(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

bool Listed(pid_t pid)
{
    for (const platform::WindowsProcess& p : platform::ListWindowsProcesses())
        if (p.pid == pid) return true;
    return false;
}

class TerminalCapture : public ChatLinkFixture {
protected:
    void TearDown() override
    {
        // A stand-in left by a failed test does not outlive it.
        if (client)
            for (const pid_t pid : client->terminals)
                if (::kill(pid, 0) == 0) Stop(pid);
        ChatLinkFixture::TearDown();
    }
    void Boxes()
    {
        client->desktop.AnswerBoxes([this](const testing_support::AskedBox& box) {
            const QString& text = box.text;
            const QString& title = box.title;
            boxes.push_back(text + "|" + title);
            return 1;
        });
    }
    // Ctrl+Alt+W in the chat's input, then the tool or the box.
    void PressCtrlAltW(ChatInterface& window)
    {
        boxes.clear();
        tools.clear();
        Key(window.GetInputEdit(), Qt::Key_W, Qt::ControlModifier | Qt::AltModifier);
        EXPECT_TRUE(WaitGui([&] { return !boxes.empty() || !tools.empty(); }, 5s));
    }

    testing_support::TempDir dir;
    std::string prefix = testing_support::MakeCompatPrefix(dir.Path());
    std::vector<QString> boxes;
    std::vector<std::pair<bool, bool>> tools;   // the chat window and the main window shown while it ran
};

TEST_F(TerminalCapture, CtrlAltWCapturesOnlyWhileATerminalRuns)
{
    Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    client->main->ShowWindow(true, false);
    Boxes();
    client->windows.SetCaptureTool([&](ChatInterface& owner, bool) {
        tools.emplace_back(owner.IsWindowVisible(), client->main->IsWindowVisible());
    });
    const pid_t standIn = StartStandIn(prefix, "/bin/sleep", {"60"});
    ASSERT_GT(standIn, 0);
    client->terminals.push_back(standIn);
    ASSERT_TRUE(testing_support::WaitUntil([&] { return Listed(standIn); }));

    std::vector<uint8_t> damaged = testing_support::PeImage({});
    testing_support::PutU16(damaged, testing_support::kPeVersionOffset, 0xFFFF);   // the resource's length
    const struct {
        const char* name;
        std::optional<std::vector<uint8_t>> file;
        bool found;
    } cases[] = {
        {"the product", testing_support::PeImage({}), true},
        {"another product", testing_support::PeImage(Named(u"Other Viewer")), false},
        {"the name in another case", testing_support::PeImage(Named(u"QUENDAL行情终端")), false},
        {"a damaged resource", damaged, false},
        {"no file at the path", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(prefix + "/drive_c/Quendal/terminal.exe");
        if (c.file) {
            ASSERT_TRUE(testing_support::WritePeFile(prefix, "Quendal/terminal.exe", *c.file));
        }
        PressCtrlAltW(window);
        if (c.found) {
            // The tool ran with the chat and the main window out of the way, which came back after.
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(tools, (std::vector<std::pair<bool, bool>>{{false, false}}));
            EXPECT_TRUE(WaitGui([&] { return window.IsWindowVisible() && client->main->IsWindowVisible(); }));
        } else {
            EXPECT_TRUE(tools.empty());
            EXPECT_EQ(boxes, std::vector<QString>{kNoTerminal});
        }
    }
    // The terminal ended: none runs.
    ASSERT_TRUE(testing_support::WritePeFile(prefix, "Quendal/terminal.exe", testing_support::PeImage({})));
    Stop(standIn);
    PressCtrlAltW(window);
    EXPECT_EQ(boxes, std::vector<QString>{kNoTerminal});
    EXPECT_TRUE(tools.empty());
}

// ---- On Xvfb -------------------------------------------------------------------------------------------

TEST(TerminalOnX11, RunsTheTerminalTestsOnXvfb)
{
    if (IsX11Child() || qEnvironmentVariableIsSet("VELINTA_TERMINAL_STANDIN")) GTEST_SKIP() << "the child runs them";
    RunChildTestsOnXvfb("TerminalOnX11Child.*", 1, false, std::chrono::minutes(4));
}

// The stand-in itself (this program started again by the test below): its main window, then a dialog it
// owns above it, until it is killed.
TEST(TerminalStandIn, ShowsItsWindowsUntilKilled)
{
    if (!qEnvironmentVariableIsSet("VELINTA_TERMINAL_STANDIN")) GTEST_SKIP() << "runs as the stand-in only";
    controls_test::App();
    auto main = ColourWindow(kTerminalRect, kTerminalColour);
    auto* layout = new QVBoxLayout(main.get());
    auto* title = new QLabel(QString::fromUtf8("Quendal行情终端 (stand-in)"));
    QFont font = title->font();
    font.setPixelSize(28);
    title->setFont(font);
    layout->addWidget(title, 0, Qt::AlignCenter);
    controls_test::Pump(200);
    QWidget dialog(main.get(), Qt::Dialog);
    dialog.setGeometry(kTerminalDialogRect);
    dialog.show();
    for (;;) controls_test::Pump(100);
}

using TerminalOnX11Child = TerminalCapture;

// The window manager's side: a second connection that takes the root's redirect and reads what clients ask.
struct WindowManagerStandIn {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    bool Redirect()
    {
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
        xcb_generic_error_t* error = xcb_request_check(c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask));
        free(error);
        return error == nullptr;
    }
    xcb_atom_t Atom(const char* name)
    {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        free(r);
        return a;
    }
    void SetList(const std::vector<uint32_t>& windows)
    {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, Atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 32,
                            static_cast<uint32_t>(windows.size()), windows.data());
        xcb_flush(c);
    }
    // The client messages about `window` that arrive within `wait`: type and the first two data words.
    std::vector<std::array<uint32_t, 3>> Messages(xcb_window_t window, std::size_t count, std::chrono::milliseconds wait)
    {
        std::vector<std::array<uint32_t, 3>> out;
        const auto until = std::chrono::steady_clock::now() + wait;
        while (out.size() < count && std::chrono::steady_clock::now() < until) {
            xcb_generic_event_t* e = xcb_poll_for_event(c);
            if (!e) {
                controls_test::Pump(10);
                continue;
            }
            if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->window == window) out.push_back({m->type, m->data.data32[0], m->data.data32[1]});
            }
            free(e);
        }
        return out;
    }
    ~WindowManagerStandIn()
    {
        xcb_delete_property(c, root, Atom("_NET_CLIENT_LIST_STACKING"));
        xcb_flush(c);
        xcb_disconnect(c);
    }
};

TEST_F(TerminalOnX11Child, TheTerminalsMainWindowIsRaisedCapturedAndMaximised)
{
    if (!IsX11Child()) GTEST_SKIP() << "runs under Xvfb only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Bot("bob", "bob123");
    LogInAlice();
    client->data.m_ClientOptions.DPI = 100;
    MergeChatInterface& window = OpenChat(0, "bob");
    Boxes();
    ASSERT_TRUE(testing_support::WritePeFile(prefix, "Quendal/terminal.exe", testing_support::PeImage({})));
    const pid_t standIn = StartStandIn(prefix, "/proc/self/exe",
                                       {"--gtest_filter=TerminalStandIn.*"}, {"VELINTA_TERMINAL_STANDIN=1", "VELINTA_X11_CHILD=0"});
    ASSERT_GT(standIn, 0);
    client->terminals.push_back(standIn);
    // Its main window, not the dialog it owns above it. The stand-in is this whole test program started again,
    // which on a loaded machine takes a while.
    uintptr_t terminal = 0;
    ASSERT_TRUE(WaitGui([&] { return (terminal = toolkit::FindProcessMainWindow(standIn)) != 0; }, 90s));
    const auto shownAt = [](const QRect& rect) {
        for (const auto& w : toolkit::ListDesktopWindows())
            if (w.rect == rect) return w.id;
        return uintptr_t(0);
    };
    ASSERT_TRUE(WaitGui([&] { return shownAt(kTerminalDialogRect) != 0; }, 30s)) << "the dialog was not shown";
    const auto rectOf = [](uintptr_t id) {
        for (const auto& w : toolkit::ListDesktopWindows())
            if (w.id == id) return w.rect;
        return QRect();
    };
    EXPECT_EQ(toolkit::FindProcessMainWindow(standIn), terminal);
    EXPECT_EQ(rectOf(terminal), kTerminalRect);
    EXPECT_EQ(toolkit::FindProcessMainWindow(::getpid() + 100000), 0u);
    // A window of ours covers it; the chat stands in front.
    auto cover = ColourWindow(QRect(100, 100, 900, 550), QColor(40, 40, 200));
    window.ShowWindow(true, true);
    controls_test::Pump(300);

    // Ctrl+Alt+W: the terminal comes to the front and the grab holds it. The screen shows the raised window
    // once its program has painted what the cover hid: the tool looks until it does, or for 10 s.
    QImage grab;
    uintptr_t front = 0;
    client->windows.SetCaptureTool([&](ChatInterface& owner, bool) {
        tools.emplace_back(owner.IsWindowVisible(), client->main->IsWindowVisible());
        WaitGui([&] {
            grab = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            const auto windows = toolkit::ListDesktopWindows();
            front = windows.empty() ? 0 : windows.front().id;
            return front == terminal && !grab.isNull() &&
                   QColor(grab.pixel(kTerminalRect.left() + 10, kTerminalRect.bottom() - 10)) == kTerminalColour;
        }, 10s);
    });
    PressCtrlAltW(window);
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_FALSE(tools[0].first);
    ASSERT_FALSE(grab.isNull());
    SaveShot(grab, "terminal-capture-x11.png");
    EXPECT_EQ(QColor(grab.pixel(kTerminalRect.left() + 10, kTerminalRect.bottom() - 10)), kTerminalColour);
    EXPECT_EQ(front, terminal);

    // With a window manager's list, the list is followed (a process's window not in it is not its main
    // window), and the window manager is asked to maximise it, keep it above and no longer, and activate it.
    WindowManagerStandIn wm;
    ASSERT_TRUE(wm.Redirect());
    wm.SetList({static_cast<uint32_t>(cover->winId())});
    EXPECT_TRUE(WaitGui([&] { return toolkit::FindProcessMainWindow(standIn) == 0; }));
    wm.SetList({static_cast<uint32_t>(terminal), static_cast<uint32_t>(cover->winId())});
    EXPECT_TRUE(WaitGui([&] { return toolkit::FindProcessMainWindow(standIn) == terminal; }));
    client->windows.SetCaptureTool([&](ChatInterface& owner, bool) {
        tools.emplace_back(owner.IsWindowVisible(), client->main->IsWindowVisible());
    });
    PressCtrlAltW(window);
    const auto messages = wm.Messages(static_cast<xcb_window_t>(terminal), 4, 10s);
    const uint32_t state = wm.Atom("_NET_WM_STATE"), above = wm.Atom("_NET_WM_STATE_ABOVE");
    EXPECT_EQ(messages, (std::vector<std::array<uint32_t, 3>>{{state, 1, wm.Atom("_NET_WM_STATE_MAXIMIZED_VERT")},
                                                              {state, 1, above},
                                                              {state, 0, above},
                                                              {wm.Atom("_NET_ACTIVE_WINDOW"), 2, 0}}));
    Stop(standIn);
    PressCtrlAltW(window);
    EXPECT_EQ(boxes, std::vector<QString>{kNoTerminal});
}

}  // namespace
