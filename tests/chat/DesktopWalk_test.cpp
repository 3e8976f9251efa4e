// Alice at a real desktop: Xvfb with openbox, which gives every new window the keys unless it says it takes
// none, her mouse and keyboard through the X server (xdotool), and her client logged in to the test chat server
// on 127.0.0.1, where the server stands for her peers. She acts as a person does, on a thread of her own, and
// looks at the windows between the program's events (also while a box's loop runs), while the program's loop
// goes on. This program runs again as the child on the display; the walks are skipped elsewhere.
//
// - A signature or a group's new name that the service cannot carry is refused by one box, once the focus
//   change (Return, a click elsewhere, Tab) has finished; answered, no second box comes, the edit keeps its
//   text and gets the keys back; a click elsewhere with the same text raises none; Returns pressed together
//   raise one at a time; and the program stays up through it all. Escape gives the old text back.
// - A friend request, a flock application and an admission come up while she types in the main window's search
//   field or in a chat: they take none of her keys, the field or the chat gets every one, the Return runs the
//   search or sends the line; the window takes the keys once she clicks it, and gives them back when answered.
// - With a chat window open beside or over the main window (which a notification area makes a tool window), the
//   keys she types once she answered a refusal go to the refused edit, never to the chat, and not for a moment
//   to the desktop; after Alt+Tab to the chat, the chat keeps them.
// - A line of a chat that the service cannot carry, refused by its box: answered, the keys are the chat input's
//   again, never the merged window's contact search's, and only the mended line reaches bob.
// - Ctrl+Z in the chat input takes back the last typing, a paste, a pasted picture or an emoticon one at a time,
//   Ctrl+Y and Ctrl+Shift+Z bring them back, and the line goes to bob with its pictures in their places.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QScreen>

#include <atomic>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "chat/ChatTestSupport.h"
#include "dialogs/AddFlockReqInterface.h"
#include "dialogs/AddFlockRspInterface.h"
#include "dialogs/AddUserReqInterface.h"
#include "link/VLTMessageTypes.h"
#include "peer/PeerFrame.h"
#include "platform/MessageRouter.h"
#include "shell/MessageBoxTestSupport.h"
#include "support/XDesktop.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CMenuWnd.h"

using namespace chat_test;
using shell_test::OpenMessageBoxes;

namespace {

// The walks, each run in a child of this program on a display of its own under openbox.
TEST(DesktopWalk, ARefusedTextOnXvfbUnderAWindowManager)
{
    if (testing_support::IsX11Child()) GTEST_SKIP() << "the child runs it";
    testing_support::RunChildTestsOnXvfb("DesktopWalkChild.ARefused*", 1, true, std::chrono::minutes(4));
}

TEST(DesktopWalk, PeersWindowsOnXvfbUnderAWindowManager)
{
    if (testing_support::IsX11Child()) GTEST_SKIP() << "the child runs it";
    testing_support::RunChildTestsOnXvfb("DesktopWalkChild.AWindowAPeerRaises*", 1, true, std::chrono::minutes(4));
}

TEST(DesktopWalk, ARefusedChatLineOnXvfbUnderAWindowManager)
{
    if (testing_support::IsX11Child()) GTEST_SKIP() << "the child runs it";
    testing_support::RunChildTestsOnXvfb("DesktopWalkChild.TheChatInput*", 1, true, std::chrono::minutes(4), true);
}

TEST(DesktopWalk, TheChatInputsUndoOnXvfbUnderAWindowManager)
{
    if (testing_support::IsX11Child()) GTEST_SKIP() << "the child runs it";
    testing_support::RunChildTestsOnXvfb("DesktopWalkChild.CtrlZInTheChatInput*", 1, true, std::chrono::minutes(4));
}

// The keys typed after a refusal's box, with a chat window open beside or over the main window: one walk per
// place of the chat window, on a desktop with a notification area, where the program's tray icon is docked.
class DesktopWalkKeys : public ::testing::TestWithParam<const char*> {};

TEST_P(DesktopWalkKeys, AfterARefusalOnXvfbUnderAWindowManager)
{
    if (testing_support::IsX11Child()) GTEST_SKIP() << "the child runs it";
    testing_support::RunChildTestsOnXvfb(QStringLiteral("DesktopWalkChild/TheKeysAfterARefusal.*/") + GetParam(), 1, true,
                                         std::chrono::minutes(4), true);
}

INSTANTIATE_TEST_SUITE_P(ChatWindow, DesktopWalkKeys, ::testing::Values("MergedBeside", "MergedOver", "SingleBeside"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Alice's hands and eyes. Her hands are xdotool's input through the X server; her eyes look at the windows on
// the GUI thread, between the program's events. Every call from her own thread.
class User {
public:
    explicit User(std::atomic<bool>& abort) : m_abort(abort) {}

    // What a look at the windows finds.
    template <class F>
    auto Look(F f) -> decltype(f())
    {
        decltype(f()) out{};
        platform::RunOnGuiBlocking([&] { out = f(); });
        return out;
    }
    void Do(const std::function<void()>& f) { platform::RunOnGuiBlocking(f); }
    // Whether the state comes within the time.
    bool WaitFor(const std::function<bool()>& state, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!m_abort.load()) {
            if (Look(state)) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Whether the state holds all the time.
    bool Keeps(const std::function<bool()>& state, std::chrono::milliseconds time)
    {
        const auto until = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < until && !m_abort.load()) {
            if (!Look(state)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    void Keys(const QStringList& keys) { Xdotool(QStringList{"key", "--delay", "60"} + keys); }
    // Letters the keyboard has keys for.
    void Type(const QString& text) { Xdotool({"type", "--delay", "40", "--", text}); }
    // Any text, pasted as she pastes it (Ctrl+V): xdotool types a character the keyboard has no key for through
    // a key it maps to it for the moment, and a key can come before the program has read the new map.
    void Paste(const QString& text)
    {
        Do([&] { QGuiApplication::clipboard()->setText(text); });
        Keys({"ctrl+v"});
    }
    // Starts typing and returns at once; the keys go on while she does other things.
    std::unique_ptr<QProcess> StartTyping(const QString& text, int delayMs = 70)
    {
        auto typing = std::make_unique<QProcess>();
        typing->start(QStringLiteral("xdotool"), {"type", "--delay", QString::number(delayMs), "--", text});
        typing->waitForStarted(5000);
        return typing;
    }
    // Starts typing lines, each ended with Return.
    std::unique_ptr<QProcess> StartTypingLines(const QStringList& lines, int delayMs = 70)
    {
        QString script;
        for (const QString& line : lines)
            script += QString("xdotool type --delay %1 -- '%2' && xdotool key Return && ").arg(delayMs).arg(line);
        auto typing = std::make_unique<QProcess>();
        typing->start(QStringLiteral("sh"), {"-c", script + "true"});
        typing->waitForStarted(5000);
        return typing;
    }
    static void Finish(QProcess& typing) { typing.waitForFinished(30000); }
    void ClickAt(const QPoint& global, int button = 1)
    {
        Xdotool({"mousemove", QString::number(global.x()), QString::number(global.y()), "click",
                 QString::number(button)});
    }
    // A control of a window, at its middle (on the screen).
    QPoint Where(CWindowWnd* window, const QString& control)
    {
        return Look([&] {
            auto* pm = window ? window->GetPaintManager() : nullptr;
            CControlUI* c = pm ? pm->FindControl(control) : nullptr;
            if (!c) return QPoint(-1, -1);
            pm->UpdateLayout();
            return window->GetWidget()->mapToGlobal(c->GetPos().center());
        });
    }
    void Click(CWindowWnd* window, const QString& control)
    {
        const QPoint at = Where(window, control);
        EXPECT_GE(at.x(), 0) << control.toStdString();
        if (at.x() >= 0) ClickAt(at);
    }
    // The whole screen as the desktop shows it, for the eye of whoever reads the test's pictures.
    void Picture(const std::string& name)
    {
        Do([&] {
            if (QScreen* screen = QGuiApplication::primaryScreen())
                screen->grabWindow(0).save(QString::fromStdString(testing_support::OutputDir() + "/" + name));
        });
    }

    // Whether the window comes to rest where the program has it: the place of its client area as the X server
    // has it is the program's, in three looks in a row. A window just shown is placed by the window manager, and
    // the program hears of the place only after it; a point read from the program before that lies beside the
    // window, and a click there lands on the desktop.
    bool WaitPlaced(CWindowWnd* window)
    {
        auto placed = [&] {
            const auto [id, ours] = Look([&] {
                QWidget* top = window->GetWidget() ? window->GetWidget()->window() : nullptr;
                return top && top->isVisible() ? std::make_pair(top->internalWinId(), top->mapToGlobal(QPoint(0, 0)))
                                               : std::make_pair(WId(0), QPoint());
            });
            m_placed = {id != 0 ? ServerPlace(id) : QPoint(-1, -1), ours};
            return id != 0 && m_placed.first == m_placed.second;
        };
        // Looked at from her thread: the server is asked between the program's events.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int still = 0; !m_abort.load() && std::chrono::steady_clock::now() < until;) {
            still = placed() ? still + 1 : 0;
            if (still == 3) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The last look of WaitPlaced: where the server has the window, where the program has it.
    std::string PlacedText() const
    {
        return "at " + std::to_string(m_placed.first.x()) + "," + std::to_string(m_placed.first.y()) + ", the program has "
               + std::to_string(m_placed.second.x()) + "," + std::to_string(m_placed.second.y());
    }

private:
    // The top left of a window's client area on the screen as the X server has it; (-1, -1) when unknown.
    static QPoint ServerPlace(WId id)
    {
        QPoint at(-1, -1);
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c) == 0) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            xcb_translate_coordinates_reply_t* r =
                xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, static_cast<xcb_window_t>(id), root, 0, 0), nullptr);
            if (r) at = QPoint(r->dst_x, r->dst_y);
            free(r);
        }
        xcb_disconnect(c);
        return at;
    }
    static void Xdotool(const QStringList& args)
    {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), args);
        EXPECT_TRUE(tool.waitForStarted(5000) && tool.waitForFinished(30000)) << args.join(' ').toStdString();
    }
    std::atomic<bool>& m_abort;
    std::pair<QPoint, QPoint> m_placed;   // PlacedText()
};

std::vector<uint8_t> FriendRequest(const std::string& requester, const std::string& nick)
{
    return peer::BodyWriter(108).Text(0, 12, requester).Text(12, 40, nick).Text(52, 12, "alice").Text(64, 40, "hi").Take();
}

std::vector<uint8_t> Application(const std::string& applicant, const std::string& flock)
{
    return peer::BodyWriter(104).Text(0, 12, applicant).Text(12, 40, applicant).Text(52, 12, flock).Text(64, 40, "hi").Take();
}

std::vector<uint8_t> Admission(const std::string& flock, const std::string& flockName)
{
    const std::string text = "ok";
    auto body = peer::BodyWriter(108).Text(0, 12, "alice").Text(12, 40, Gbk("王小丽")).Text(52, 12, flock)
                    .Text(64, 40, flockName).U16(104, 1).U16(106, static_cast<uint16_t>(text.size())).Take();
    body.insert(body.end(), text.begin(), text.end());
    return body;
}

struct DesktopWalkChild : ProgramBoxesFixture {
    void SetUp() override
    {
        if (!testing_support::IsX11Child()) GTEST_SKIP() << "runs on Xvfb under a window manager only";
        ProgramBoxesFixture::SetUp();
    }
    // Flocks alice may be admitted to, of bob's.
    std::string ExtraFixture() const override
    {
        return "flock 800005 \"\\xb6\\xcc\\xcf\\xdf\\xc8\\xba\" auth=1\nmember 800005 bob 2\n"     // 短线群
               "flock 800006 \"\\xb3\\xa4\\xcf\\xdf\\xc8\\xba\" auth=1\nmember 800006 bob 2\n";   // 长线群
    }
    void LogIn()
    {
        ProgramBoxesFixture::LogIn();
        client->desktop.AnswerOpens([this](const testing_support::AskedOpen& open, const std::function<void()>&) {
            std::lock_guard<std::mutex> guard(openedLock);
            opened.push_back(open.target);
            return true;
        });
    }
    // Alice's walk on a thread of her own while the program's loop runs here.
    void Walk(const std::function<void(User&)>& walk)
    {
        std::atomic<bool> done{false}, abort{false};
        std::thread hands([&] {
            User user(abort);
            walk(user);
            done = true;
        });
        const bool finished = WaitGui([&] { return done.load(); }, std::chrono::minutes(3));
        EXPECT_TRUE(finished) << "the walk did not end";
        abort = true;
        WaitGui([&] { return done.load(); }, std::chrono::seconds(60));
        hands.join();
    }
    std::vector<std::string> Opened()
    {
        std::lock_guard<std::mutex> guard(openedLock);
        return opened;
    }
    // The main window's widget is the active window.
    bool MainHasTheKeys() const { return client->main && QApplication::activeWindow() == client->main->GetWidget(); }
    static bool HasTheKeys(CWindowWnd* w) { return w && QApplication::activeWindow() == w->GetWidget(); }
    static MessageBoxInterface* OneBox()
    {
        const std::vector<MessageBoxInterface*> open = OpenMessageBoxes();
        return open.size() == 1 ? open.front() : nullptr;
    }
    template <class T>
    T* Find(VLTWindowKind kind, const std::string& key)
    {
        T* w = client->registry.FindAs<T>(kind, key);
        return w && w->IsWindowVisible() ? w : nullptr;
    }

    // Opens the rename of the group "2-0" from its menu: a right click on its row (at its name, left of what a
    // window over the tree may cover), then the menu's item.
    void OpenGroupRename(User& u)
    {
        MainInterface* main = client->main;
        const QPoint row = u.Look([&] {
            CTreeNodeUI* group = main->GetFriendTree()->FindNode("2-0");
            return group ? main->GetWidget()->mapToGlobal(QPoint(group->GetPos().left() + 30, group->GetPos().center().y()))
                         : QPoint(-1, -1);
        });
        ASSERT_GE(row.x(), 0);
        u.ClickAt(row, 3);
        ASSERT_TRUE(u.WaitFor([&] { return CMenuWnd::GetOpenMenu(main->GetHWND()) != nullptr; }));
        const QPoint item = u.Look([&] {
            CMenuWnd* menu = CMenuWnd::GetOpenMenu(main->GetHWND());
            QAction* change = menu ? menu->FindItem("MainGroupMenu_Change") : nullptr;
            return change ? menu->GetMenu()->mapToGlobal(menu->GetMenu()->actionGeometry(change).center()) : QPoint(-1, -1);
        });
        ASSERT_GE(item.x(), 0);
        u.ClickAt(item);
    }

    std::mutex openedLock;
    std::vector<std::string> opened;
};

// ---- Item: the refusal of the signature line and of a group's new name ----------------------------------

TEST_F(DesktopWalkChild, ARefusedSignatureOrGroupNameIsToldOnceAtATimeAndStaysForMending)
{
    LogIn();
    MainInterface* main = client->main;
    auto* signature = static_cast<CEditUI*>(main->FindControl("signature_edit"));
    auto* rename = static_cast<CEditUI*>(main->FindControl("ChengeGroupNameEdit"));
    ASSERT_TRUE(signature && rename);
    const uint64_t mark = server->LastSeq();
    shell_test::MessageBoxShows shows;
    Walk([&](User& u) {
        auto focused = [&](CEditUI* edit) {
            return [edit] { return edit->IsVisible() && QApplication::focusWidget() == edit->GetHostedWidget(); };
        };
        auto boxes = [] { return OpenMessageBoxes().size(); };
        auto shown = [&] { return shows.withoutFocus.size(); };   // boxes shown so far
        // Somewhere in the main window that takes the keys and does nothing else: the tree below its rows.
        const QPoint elsewhere = u.Look([&] {
            const QRect tree = main->GetFriendTree()->GetPos();
            return main->GetWidget()->mapToGlobal(QPoint(tree.center().x(), tree.bottom() - 20));
        });
        u.ClickAt(elsewhere);
        ASSERT_TRUE(u.WaitFor([&] { return MainHasTheKeys(); })) << "the main window never got the keys";

        // One round: the text typed into the open edit, the keys moved on by `leave`; one box, answered with
        // a click; none again at once, none for a click elsewhere; the text stays, the edit gets the keys back.
        auto round = [&](CEditUI* edit, const std::function<void()>& open, const QString& text, const char* leave,
                         const std::string& what) {
            SCOPED_TRACE(what + ", left by " + leave);
            if (!u.Look([&] { return edit->IsVisible(); })) open();
            else u.Click(main, edit->GetName());
            ASSERT_TRUE(u.WaitFor(focused(edit))) << "the edit did not take the keys";
            u.Keys({"ctrl+a"});
            u.Paste(text);
            ASSERT_TRUE(u.WaitFor([&] { return edit->GetText() == text; })) << "typed: " << edit->GetText().toStdString();
            const std::size_t before = u.Look(shown);
            if (QLatin1String(leave) == QLatin1String("Return")) u.Keys({"Return"});
            else if (QLatin1String(leave) == QLatin1String("Tab")) u.Keys({"Tab"});
            else u.ClickAt(elsewhere);
            ASSERT_TRUE(u.WaitFor([&] { return boxes() == 1; })) << "no box";
            EXPECT_TRUE(u.Keeps([&] { return boxes() == 1; }, std::chrono::milliseconds(500))) << "the boxes piled up";
            EXPECT_EQ(u.Look(shown), before + 1);
            ASSERT_TRUE(u.WaitFor([&] { return OneBox() && HasTheKeys(OneBox()); })) << "the box of her own action has no keys";
            u.Click(u.Look([] { return static_cast<CWindowWnd*>(OneBox()); }), "IDOKButton");
            ASSERT_TRUE(u.WaitFor([&] { return boxes() == 0; })) << "the click did not answer the box";
            EXPECT_TRUE(u.Keeps([&] { return boxes() == 0; }, std::chrono::milliseconds(800))) << "a second box came at once";
            EXPECT_TRUE(u.WaitFor(focused(edit))) << "the edit did not get the keys back";
            EXPECT_EQ(u.Look([&] { return edit->GetText(); }), text);
            u.ClickAt(elsewhere);
            EXPECT_TRUE(u.Keeps([&] { return boxes() == 0; }, std::chrono::milliseconds(800)))
                << "a click elsewhere raised the box again for the same text";
            EXPECT_EQ(u.Look(shown), before + 1);
            EXPECT_TRUE(u.Look([&] { return edit->IsVisible() && edit->GetText() == text; })) << "the text did not stay";
            // Returns pressed together: a box for the first; the next ones reach the edit or answer the box that
            // has the keys, never raising a second box over the first.
            u.Click(main, edit->GetName());
            ASSERT_TRUE(u.WaitFor(focused(edit)));
            const std::size_t beforeReturns = u.Look(shown);
            u.Keys({"Return", "Return", "Return"});
            EXPECT_TRUE(u.Keeps([&] { return boxes() <= 1; }, std::chrono::milliseconds(1200))) << "the Returns piled boxes up";
            const std::size_t told = u.Look(shown) - beforeReturns;
            EXPECT_GE(told, 1u) << "no box for the Returns";
            EXPECT_LE(told, 3u);
            for (int answered = 0; answered < 3 && u.WaitFor([&] { return boxes() == 1; }, std::chrono::milliseconds(1000)); ++answered) {
                u.Click(u.Look([] { return static_cast<CWindowWnd*>(OneBox()); }), "IDOKButton");
                u.WaitFor([&] { return boxes() == 0; });
            }
            EXPECT_TRUE(u.Keeps([&] { return boxes() == 0; }, std::chrono::milliseconds(500)));
        };

        const char* leaves[] = {"Return", "a click elsewhere", "Tab"};
        auto openSignature = [&] { u.Click(main, "signature_tip"); };
        for (int r = 0; r < 6; ++r)
            round(signature, openSignature, QString::fromUtf8("签名 😀 ñ ß 한 中文 %1").arg(r), leaves[r % 3], "signature");
        u.Picture("desktop-walk-signature-refused.png");

        // Mended, it goes; then a new text abandoned with Escape leaves the mended one.
        u.Click(main, "signature_edit");
        ASSERT_TRUE(u.WaitFor(focused(signature)));
        u.Keys({"ctrl+a"});
        u.Paste(QString::fromUtf8("好签名"));
        u.Keys({"Return"});
        EXPECT_TRUE(u.WaitFor([&] { return !signature->IsVisible() && main->FindControl("signature_tip")->GetText() == QString::fromUtf8("好签名"); }));
        EXPECT_TRUE(server->WaitFor(MSG_MODIFY_USER_INFO_REQ, [](const peer::RecordedFrame& f) {
            return std::string(f.body.begin(), f.body.end()).find(Gbk("好签名")) != std::string::npos;
        }, std::chrono::seconds(5), mark).has_value());
        // A text typed into the edit the click opens, then Escape and a click elsewhere: the edit closes.
        auto abandon = [&](CEditUI* edit, const char* click, const QString& text) {
            u.Click(main, click);
            ASSERT_TRUE(u.WaitFor(focused(edit)));
            u.Keys({"ctrl+a"});
            u.Paste(text);
            u.Keys({"Escape"});
            EXPECT_TRUE(u.WaitFor([&] { return !edit->IsVisible(); })) << "Escape did not close the edit";
            u.ClickAt(elsewhere);
        };
        abandon(signature, "signature_tip", QString::fromUtf8("不要了"));
        EXPECT_TRUE(u.Keeps([&] { return main->FindControl("signature_tip")->GetText() == QString::fromUtf8("好签名"); },
                            std::chrono::milliseconds(500)));

        // A group's new name: the rename opened from the group's menu.
        auto openRename = [&] { OpenGroupRename(u); };
        for (int r = 0; r < 3; ++r)
            round(rename, openRename, QString::fromUtf8("分组 😀 %1").arg(r), leaves[r % 3], "group rename");
        u.Picture("desktop-walk-group-name-refused.png");
        abandon(rename, "ChengeGroupNameEdit", QString::fromUtf8("不要的名字"));
        EXPECT_FALSE(u.Look([&] { return main->IsRenamingGroup(); })) << "Escape did not end the rename";
        EXPECT_TRUE(u.Keeps([&] {
            auto* group = dynamic_cast<CFriendTreeBaseNodeUI*>(main->GetFriendTree()->FindNode("2-0"));
            return group && group->Label("GroupName")->GetText() == QString::fromUtf8("同事");
        }, std::chrono::milliseconds(500))) << "the group did not keep its name";
    });
    // Nothing refused went out: no group name but the old one, no signature but the mended one.
    for (const peer::RecordedFrame& f : server->Frames()) {
        if (f.seq <= mark || !f.fromClient) continue;
        EXPECT_NE(f.type, MSG_MODIFY_FRIEND_GROUP) << "a group name went out";
        if (f.type == MSG_MODIFY_USER_INFO_REQ) {
            EXPECT_NE(std::string(f.body.begin(), f.body.end()).find(Gbk("好签名")), std::string::npos);
        }
    }
}

// ---- Item: the windows a peer raises --------------------------------------------------------------------

TEST_F(DesktopWalkChild, AWindowAPeerRaisesComesUpWithoutTheKeysOfTheWindowSheTypesIn)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogIn();
    MainInterface* main = client->main;
    // The search field the main window shows (the forum's, the users' or the flocks', as the last search left it).
    std::string search;
    for (const char* page : {"SearchForum", "SearchUser", "SearchFlock"})
        if (search.empty() && main->FindControl(QString(page) + "Tip")->IsVisible()) search = page;
    ASSERT_EQ(search, "SearchForum") << "the walk types forum searches";
    auto* field = static_cast<CEditUI*>(main->FindControl("SearchForumEdit"));
    Walk([&](User& u) {
        const QPoint elsewhere = u.Look([&] {
            const QRect tree = main->GetFriendTree()->GetPos();
            return main->GetWidget()->mapToGlobal(QPoint(tree.center().x(), tree.bottom() - 20));
        });
        u.ClickAt(elsewhere);
        ASSERT_TRUE(u.WaitFor([&] { return MainHasTheKeys(); })) << "the main window never got the keys";
        auto openSearch = [&] {
            if (!u.Look([&] { return field->IsVisible(); })) u.Click(main, "SearchForumTip");
            else u.Click(main, "SearchForumEdit");
            ASSERT_TRUE(u.WaitFor([&] { return field->IsVisible() && QApplication::focusWidget() == field->GetHostedWidget(); }));
            u.Keys({"ctrl+a", "BackSpace"});
        };
        // She types a word into the search while the window comes; the word and its Return are the search's.
        auto typeWhileItComes = [&](const QString& word, const std::function<void()>& arrive, const std::function<CWindowWnd*()>& window) {
            openSearch();
            const std::size_t searches = Opened().size();
            auto typing = u.StartTyping(word);
            EXPECT_TRUE(u.WaitFor([&] { return field->GetText().size() >= 3; }));
            arrive();
            EXPECT_TRUE(u.WaitFor([&] { return window() != nullptr; })) << "the window did not come";
            User::Finish(*typing);
            u.Keys({"Return"});
            EXPECT_TRUE(u.WaitFor([&] { return Opened().size() == searches + 1; })) << "no search ran";
            EXPECT_EQ(u.Look([&] { return field->GetText(); }), word) << "keys went elsewhere";
            if (Opened().size() > searches) {
                EXPECT_NE(Opened().back().find(word.toStdString()), std::string::npos) << Opened().back();
            }
            EXPECT_TRUE(u.Look([&] { return MainHasTheKeys() && !HasTheKeys(window()); })) << "the window took the keys";
        };
        // She turns to the window with a click: it takes the keys.
        auto turnTo = [&](CWindowWnd* w, const char* control) {
            u.Click(w, control);
            EXPECT_TRUE(u.WaitFor([&] { return HasTheKeys(w); })) << "her click did not give it the keys";
        };

        for (int r = 0; r < 2; ++r) {
            // A friend request.
            SCOPED_TRACE("round " + std::to_string(r));
            const std::string requester = r == 0 ? "frank" : "grace";
            auto request = [&] { return static_cast<CWindowWnd*>(Find<AddUserReqInterface>(VLTWindowKind::AddUserReqInterface, requester)); };
            const uint64_t before = server->LastSeq();
            typeWhileItComes(QStringLiteral("franksearchtyping"),
                             [&] { EXPECT_TRUE(server->SendTo("alice", MSG_ADD_FRIEND_REQ, FriendRequest(requester, Gbk("李华")))); },
                             request);
            if (r == 0) u.Picture("desktop-walk-friend-request.png");
            CWindowWnd* w = u.Look(request);
            ASSERT_NE(w, nullptr);
            turnTo(w, "UserReqAuthInfoEdt");
            u.Click(w, "IDOKButton");
            EXPECT_TRUE(server->WaitFor(MSG_ADD_FRIEND_RSP, nullptr, std::chrono::seconds(5), before).has_value()) << "not answered";
            EXPECT_TRUE(u.WaitFor([&] { return request() == nullptr && MainHasTheKeys(); })) << "the keys did not come back";

            // An admission to a flock she applied to: its nickname field gets nothing of hers until she clicks it.
            const std::string flock = r == 0 ? "800005" : "800006";
            auto admission = [&] { return static_cast<CWindowWnd*>(Find<AddFlockRspInterface>(VLTWindowKind::AddFlockRspInterface, flock)); };
            const uint64_t beforeAdmission = server->LastSeq();
            typeWhileItComes(QStringLiteral("dtypesdtypes"),
                             [&] { EXPECT_TRUE(server->SendTo("alice", MSG_JOIN_FLOCK_RSP, Admission(flock, Gbk("短线群")))); },
                             admission);
            if (r == 0) u.Picture("desktop-walk-admission.png");
            w = u.Look(admission);
            ASSERT_NE(w, nullptr);
            auto* nick = u.Look([&] { return static_cast<CEditUI*>(w->GetPaintManager()->FindControl("FlockRspNickNameEdt")); });
            EXPECT_EQ(u.Look([&] { return nick->GetText(); }), QString()) << "her keys went into the nickname";
            turnTo(w, "FlockRspNickNameEdt");
            u.Type(QStringLiteral("mycard"));
            u.Click(w, "IDOKButton");
            const auto card = server->WaitFor(MSG_MODIFY_FLOCK_NICKNAME_REQ, nullptr, std::chrono::seconds(5), beforeAdmission);
            ASSERT_TRUE(card.has_value()) << "no card name went out";
            EXPECT_EQ(peer::ReadText(card->body, 24, 40), "mycard");
            EXPECT_TRUE(u.WaitFor([&] { return admission() == nullptr && MainHasTheKeys(); })) << "the keys did not come back";
        }

        // Lines typed into a chat while someone applies to her flock: every line is sent.
        u.Do([&] { client->parts.Router().OnShowChatInterface(0, "bob", false); });
        ASSERT_TRUE(u.WaitFor([&] { return client->Merged() && client->Merged()->IsWindowVisible(); }));
        CWindowWnd* chat = u.Look([&] { return static_cast<CWindowWnd*>(client->Merged()); });
        // She clicks it where she sees it, once the window manager placed it.
        ASSERT_TRUE(u.WaitPlaced(chat)) << "the chat did not come to rest where the program has it: " << u.PlacedText();
        for (int r = 0; r < 2; ++r) {
            SCOPED_TRACE("chat round " + std::to_string(r));
            const std::string applicant = r == 0 ? "frank" : "grace";
            const std::string key = "800001-" + applicant;
            auto application = [&] { return static_cast<CWindowWnd*>(Find<AddFlockReqInterface>(VLTWindowKind::AddFlockReqInterface, key)); };
            u.Click(chat, "InputEdit");
            ASSERT_TRUE(u.WaitFor([&] { return HasTheKeys(chat); })) << "the chat did not take the keys";
            const std::size_t linesBefore = bob.Received(kUserMessage).size();
            QStringList lines;
            for (int i = 1; i <= 6; ++i) lines << QString("ap%1%2").arg(r).arg(i);
            auto typing = u.StartTypingLines(lines, 60);
            EXPECT_TRUE(bob.WaitFor(kUserMessage, [&](const peer::PeerFrame& f) { return FrameText(f).substr(7) == "ap" + std::to_string(r) + "2"; },
                                    std::chrono::seconds(10)).has_value());
            EXPECT_TRUE(server->SendTo("alice", MSG_JOIN_FLOCK_REQ, Application(applicant, "800001")));
            EXPECT_TRUE(u.WaitFor(application)) << "the application did not come";
            User::Finish(*typing);
            EXPECT_TRUE(u.WaitFor([&] { return bob.Received(kUserMessage).size() >= linesBefore + 6; }))
                << "lines were lost: " << bob.Received(kUserMessage).size() - linesBefore << " of 6 came";
            std::vector<std::string> got;
            for (const peer::PeerFrame& f : bob.Received(kUserMessage)) got.push_back(FrameText(f).substr(7));
            got.erase(got.begin(), got.begin() + static_cast<long>(std::min(linesBefore, got.size())));
            std::vector<std::string> want;
            for (int i = 1; i <= 6; ++i) want.push_back("ap" + std::to_string(r) + std::to_string(i));
            EXPECT_EQ(got, want);
            EXPECT_TRUE(u.Look([&] { return HasTheKeys(chat) && !HasTheKeys(application()); })) << "the application took the keys";
            if (r == 0) u.Picture("desktop-walk-application.png");
            CWindowWnd* w = u.Look(application);
            ASSERT_NE(w, nullptr);
            const uint64_t before = server->LastSeq();
            turnTo(w, "FlockReqAuthInfoEdt");
            u.Click(w, "IDOKButton");
            EXPECT_TRUE(server->WaitFor(MSG_JOIN_FLOCK_RSP, nullptr, std::chrono::seconds(5), before).has_value()) << "not answered";
            EXPECT_TRUE(u.WaitFor([&] { return application() == nullptr && HasTheKeys(chat); })) << "the keys did not go back to the chat";
        }
    });
}

// ---- Item: a chat line refused ----------------------------------------------------------------------------

// She has looked for a contact in the merged window once (its search edit stays open), then sends bob a line the
// service cannot carry; the box comes, she answers it by Return or a click and at once mends the line and sends it.
// The keys are the input's again, in the merged window and in a chat window of its own.
TEST_F(DesktopWalkChild, TheChatInputHasTheKeysAgainAfterARefusedLine)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogIn();
    std::vector<std::string> mended;
    Walk([&](User& u) {
        auto boxes = [] { return OpenMessageBoxes().size(); };
        int n = 0;
        for (const bool merged : {true, false}) {
            SCOPED_TRACE(merged ? "merged window" : "a window of its own");
            // The merged window lists its conversations (and has its contact search) from the second one on.
            u.Do([&] {
                client->data.m_UserOptions.MergeDisplayChatWin = merged ? 1 : 0;
                if (merged) client->parts.Router().OnShowChatInterface(0, "carol", false);
                client->parts.Router().OnShowChatInterface(0, "bob", false);
            });
            ChatInterface* chat = nullptr;
            ASSERT_TRUE(u.WaitFor([&] {
                chat = merged ? static_cast<ChatInterface*>(client->Merged()) : client->windows.FindChatWindow(0, "bob");
                return chat && chat->IsWindowVisible() && (!merged || client->Merged()->GetChatId() == "bob");
            })) << "no chat window";
            // The main window at the left, the chat beside it, where she turns to it.
            const QPoint beside(40 + u.Look([&] { return client->main->GetWindowRect().width(); }) + 30, 40);
            u.Do([&] {
                QRect main = client->main->GetWindowRect();
                main.moveTopLeft(QPoint(40, 40));
                client->main->MoveWindow(main);
                QRect rc = chat->GetWindowRect();
                rc.moveTopLeft(beside);
                chat->MoveWindow(rc);
            });
            ASSERT_TRUE(u.WaitFor([&] { return chat->GetWindowRect().topLeft() == beside; })) << "the chat window did not move";
            // The program has the new places at once; the windows are there once the window manager moved them.
            ASSERT_TRUE(u.WaitPlaced(client->main)) << "the main window did not come to rest: " << u.PlacedText();
            ASSERT_TRUE(u.WaitPlaced(chat)) << "the chat did not come to rest: " << u.PlacedText();
            CRichEditUI* input = u.Look([&] { return chat->GetInputEdit(); });
            auto* search = u.Look([&] { return dynamic_cast<CEditUI*>(chat->GetPaintManager()->FindControl("MergeSearchEdit")); });
            if (merged) {
                ASSERT_NE(search, nullptr);
                u.Click(chat, "MergeSearchBtn");
                ASSERT_TRUE(u.WaitFor([&] { return search->IsVisible(); })) << "the contact search did not open";
            }
            for (const char* answer : {"Return", "a click"}) {
                SCOPED_TRACE(std::string("answered by ") + answer);
                u.Click(chat, "InputEdit");
                ASSERT_TRUE(u.WaitFor([&] { return HasTheKeys(chat) && QApplication::focusWidget() == input->GetTextEdit(); }))
                    << "the input did not take the keys";
                u.Keys({"ctrl+a"});
                const QString refused = QString::fromUtf8("线 😀 x%1").arg(n);
                u.Paste(refused);
                ASSERT_TRUE(u.WaitFor([&] { return input->GetText() == refused; })) << "typed: " << input->GetText().toStdString();
                u.Keys({"Return"});
                ASSERT_TRUE(u.WaitFor([&] { return OneBox() && HasTheKeys(OneBox()); })) << "no box with the keys";
                if (QLatin1String(answer) == QLatin1String("Return")) u.Keys({"Return"});
                else u.Click(u.Look([] { return static_cast<CWindowWnd*>(OneBox()); }), "IDOKButton");
                ASSERT_TRUE(u.WaitFor([&] { return boxes() == 0; })) << "the box was not answered";
                // At once, as she does: the mended line, and Return.
                const std::string fix = "fix" + std::to_string(n++);
                u.Keys({"ctrl+a"});
                u.Paste(QString::fromStdString(fix));
                u.Keys({"Return"});
                mended.push_back(fix);
                EXPECT_TRUE(bob.WaitFor(kUserMessage, [&](const peer::PeerFrame& f) { return FrameText(f).find(fix) != std::string::npos; },
                                        std::chrono::seconds(5)).has_value())
                    << "the mended line did not go; the input holds " << u.Look([&] { return input->GetText(); }).toStdString()
                    << (search ? ", the contact search " + u.Look([&] { return search->GetText(); }).toStdString() : std::string());
                if (search) {
                    EXPECT_EQ(u.Look([&] { return search->GetText(); }).toStdString(), "") << "her keys went into the contact search";
                }
            }
            u.Picture(std::string("desktop-walk-chat-line-refused-") + (merged ? "merged" : "single") + ".png");
            u.Do([&] { chat->Close(0); });
            u.WaitFor([&] { return merged ? client->Merged() == nullptr : client->windows.FindChatWindow(0, "bob") == nullptr; });
        }
    });
    // Bob got the mended lines only.
    std::vector<std::string> got;
    for (const peer::PeerFrame& f : bob.Received(kUserMessage)) got.push_back(FrameText(f).substr(7));
    EXPECT_EQ(got, mended);
}

// ---- Item: the chat input's undo steps ----------------------------------------------------------------------

// She types, pastes a text, types on; Ctrl+Z, Ctrl+Z, Ctrl+Y, Ctrl+Shift+Z; then she pastes a picture, picks an
// emoticon and types on, takes the three back and brings them back, and sends the line with Return.
TEST_F(DesktopWalkChild, CtrlZInTheChatInputTakesBackOneTypingOrPasteAtATime)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogIn();
    Walk([&](User& u) {
        u.Do([&] {
            client->data.m_UserOptions.MergeDisplayChatWin = 0;
            client->parts.Router().OnShowChatInterface(0, "bob", false);
        });
        ChatInterface* chat = nullptr;
        ASSERT_TRUE(u.WaitFor([&] {
            chat = client->windows.FindChatWindow(0, "bob");
            return chat && chat->IsWindowVisible();
        })) << "no chat window";
        ASSERT_TRUE(u.WaitPlaced(chat)) << "the window manager did not place the chat";
        CRichEditUI* input = u.Look([&] { return chat->GetInputEdit(); });
        u.Click(chat, "InputEdit");
        ASSERT_TRUE(u.WaitFor([&] { return HasTheKeys(chat) && QApplication::focusWidget() == input->GetTextEdit(); }))
            << "the input did not take the keys";
        const QString object(QChar::ObjectReplacementCharacter);
        auto holds = [&](const QString& text, int pictures = 0) {
            return u.WaitFor([&] { return input->GetTextEdit()->toPlainText() == text && input->GetPictureCount() == pictures; });
        };
        auto shown = [&] { return u.Look([&] { return input->GetTextEdit()->toPlainText(); }).toStdString(); };
        // Each step: the keys she presses (or the text she types, or pastes), and what the input holds after them.
        u.Type(QStringLiteral("abc "));
        ASSERT_TRUE(holds("abc ")) << shown();
        u.Paste(QStringLiteral("xyz"));
        ASSERT_TRUE(holds("abc xyz")) << shown();
        u.Type(QStringLiteral(" q"));
        ASSERT_TRUE(holds("abc xyz q")) << shown();
        const struct {
            const char* keys;
            QString text;
        } steps[] = {{"ctrl+z", "abc xyz"}, {"ctrl+z", "abc "}, {"ctrl+y", "abc xyz"}, {"ctrl+shift+z", "abc xyz q"}};
        for (const auto& step : steps) {
            u.Keys({step.keys});
            ASSERT_TRUE(holds(step.text)) << step.keys << ": " << shown();
        }
        // A picture pasted, an emoticon picked from the picker, typing.
        u.Do([] {
            QImage picture(40, 30, QImage::Format_RGB32);
            picture.fill(QColor(0x20, 0x80, 0xE0));
            QGuiApplication::clipboard()->setImage(picture);
        });
        u.Keys({"ctrl+v"});
        ASSERT_TRUE(holds("abc xyz q" + object, 1)) << shown();
        u.Click(chat, "AddExpressionButton");
        FaceSelInterface* picker = nullptr;
        ASSERT_TRUE(u.WaitFor([&] { return (picker = chat->GetFacePicker()) != nullptr && picker->IsWindowVisible(); }))
            << "no emoticon picker";
        ASSERT_TRUE(u.WaitPlaced(picker)) << "the window manager did not place the picker";
        u.ClickAt(u.Look([&] {
            return picker->GetWidget()->mapToGlobal(picker->GetFaceCtrl()->GetCellRect(104).center());
        }));
        ASSERT_TRUE(holds("abc xyz q" + object + object, 2)) << shown();
        u.Type(QStringLiteral(" r"));
        const QString all = "abc xyz q" + object + object + " r";
        ASSERT_TRUE(holds(all, 2)) << shown();
        const struct {
            const char* keys;
            QString text;
            int pictures;
        } pictureSteps[] = {{"ctrl+z", "abc xyz q" + object + object, 2}, {"ctrl+z", "abc xyz q" + object, 1},
                            {"ctrl+z", "abc xyz q", 0},                   {"ctrl+y", "abc xyz q" + object, 1},
                            {"ctrl+shift+z", "abc xyz q" + object + object, 2}, {"ctrl+y", all, 2}};
        for (const auto& step : pictureSteps) {
            u.Keys({step.keys});
            ASSERT_TRUE(holds(step.text, step.pictures)) << step.keys << ": " << shown();
        }
        u.Picture("desktop-walk-chat-undo.png");
        u.Keys({"Return"});
        const auto sent = bob.WaitFor(kUserMessage, nullptr, std::chrono::seconds(10));
        ASSERT_TRUE(sent.has_value()) << "the line did not go";
        const std::string line = FrameText(*sent).substr(7);
        EXPECT_TRUE(std::regex_match(line, std::regex("abc xyz q<#pic=[0-9A-Fa-f]{32}>\\{#104#\\} r"))) << line;
    });
}

// ---- Item: where the keys go once a refusal is answered --------------------------------------------------

// The moments the keys fall to the desktop (tools/trayhost's velinta-focuswatch): the window that had them went
// before another took them, and the window manager gives them to a window of its choice. Used on one thread.
class FocusFalls {
public:
    FocusFalls()
    {
        m_watch.start(QString::fromStdString(testing_support::BinaryDir() + "/bin/velinta-focuswatch"), {});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_watch.waitForStarted(5000) && !m_out.contains("ready") && std::chrono::steady_clock::now() < until) {
            m_watch.waitForReadyRead(50);
            m_out += m_watch.readAllStandardOutput();
        }
    }
    ~FocusFalls()
    {
        m_watch.closeWriteChannel();
        if (!m_watch.waitForFinished(3000)) {
            m_watch.kill();
            m_watch.waitForFinished(3000);
        }
    }
    bool Ready() const { return m_out.contains("ready"); }
    // How often they fell so far.
    int Count()
    {
        m_watch.waitForReadyRead(50);
        m_out += m_watch.readAllStandardOutput();
        return static_cast<int>(m_out.count("fell\n"));
    }

private:
    QProcess m_watch;
    QByteArray m_out;
};

// Where the chat window stands while she mends the signature and a group's name.
struct ChatPlace {
    const char* name;
    bool merged;   // the merged window of conversations, or a chat window of its own
    bool over;     // over the right of the main window's friend tree, or beside the main window
};

struct TheKeysAfterARefusal : DesktopWalkChild, ::testing::WithParamInterface<ChatPlace> {};

// She types in the chat, then in the signature line (or a group's new name): the text is refused by a box, which
// she answers by Return or a click, and at once she types the mended text and Return. Every key goes into the
// edit the box refused, wherever the chat window stands, and nothing reaches bob. Alt+Tab to the chat instead:
// the box comes, and once she answered it the chat she turned to keeps the keys.
TEST_P(TheKeysAfterARefusal, GoBackToTheRefusedEdit)
{
    const ChatPlace place = GetParam();
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogIn();
    client->data.m_UserOptions.MergeDisplayChatWin = place.merged ? 1 : 0;
    MainInterface* main = client->main;
    auto* signature = static_cast<CEditUI*>(main->FindControl("signature_edit"));
    auto* rename = static_cast<CEditUI*>(main->FindControl("ChengeGroupNameEdit"));
    ASSERT_TRUE(signature && rename);
    // The keys may reach the chat only in the Alt+Tab rounds, by these words.
    std::vector<std::string> meantForTheChat;
    Walk([&](User& u) {
        // The main window at the left, the chat window beside it or over its friend tree.
        u.Do([&] {
            QRect rc = main->GetWindowRect();
            rc.moveTopLeft(QPoint(40, 40));
            main->MoveWindow(rc);
            client->parts.Router().OnShowChatInterface(0, "bob", false);
        });
        auto findChat = [&]() -> CWindowWnd* {
            CWindowWnd* w = place.merged ? static_cast<CWindowWnd*>(client->Merged())
                                         : static_cast<CWindowWnd*>(client->windows.FindChatWindow(0, "bob"));
            return w && w->IsWindowVisible() ? w : nullptr;
        };
        ASSERT_TRUE(u.WaitFor([&] { return findChat() != nullptr; })) << "no chat window";
        CWindowWnd* chat = u.Look(findChat);
        u.Do([&] {
            const QRect m = main->GetWindowRect();
            QRect rc = chat->GetWindowRect();
            // Over it: across the tree's right part, its input clear of the main window (a tool window beside the
            // tray, which the window manager keeps above the program's other windows).
            rc.moveTopLeft(place.over ? QPoint(m.right() - 140, m.top() + 160) : QPoint(m.right() + 30, m.top()));
            chat->MoveWindow(rc);
        });
        ASSERT_TRUE(u.WaitPlaced(main)) << "the main window did not come to rest: " << u.PlacedText();
        ASSERT_TRUE(u.WaitPlaced(chat)) << "the chat did not come to rest: " << u.PlacedText();
        auto* chatInput = u.Look([&] { return dynamic_cast<CRichEditUI*>(chat->GetPaintManager()->FindControl("InputEdit")); });
        ASSERT_NE(chatInput, nullptr);
        FocusFalls falls;
        ASSERT_TRUE(falls.Ready()) << "velinta-focuswatch did not start";
        auto focused = [&](CEditUI* edit) {
            return [edit] { return edit->IsVisible() && QApplication::focusWidget() == edit->GetHostedWidget(); };
        };
        auto boxes = [] { return OpenMessageBoxes().size(); };
        // Somewhere in the main window that takes the keys and does nothing else, the chat window over it or not:
        // the tree below its rows, at its left.
        const QPoint elsewhere = u.Look([&] {
            const QRect tree = main->GetFriendTree()->GetPos();
            return main->GetWidget()->mapToGlobal(QPoint(tree.left() + 20, tree.bottom() - 20));
        });
        auto openSignature = [&] { u.Click(main, "signature_tip"); };
        auto openRename = [&] { OpenGroupRename(u); };
        // What the server is told once the mended text is taken.
        auto saved = [&](CEditUI* edit, const std::string& text, uint64_t since) {
            const uint16_t type = edit == signature ? MSG_MODIFY_USER_INFO_REQ : MSG_MODIFY_FRIEND_GROUP;
            return server->WaitFor(type, [&](const peer::RecordedFrame& f) {
                return std::string(f.body.begin(), f.body.end()).find(text) != std::string::npos;
            }, std::chrono::seconds(5), since).has_value();
        };

        // One round: she types in the chat, opens the edit, pastes a text the service cannot carry and leaves the
        // edit by `leave`; the box comes, she answers it by `answer` and at once types the mended text and Return.
        auto round = [&](CEditUI* edit, const std::function<void()>& open, const char* leave, const char* answer, int n) {
            const std::string what = std::string(edit == signature ? "signature" : "group name") + ", left by " + leave +
                                     ", answered by " + answer + ", round " + std::to_string(n);
            SCOPED_TRACE(what);
            u.Click(chat, "InputEdit");
            ASSERT_TRUE(u.WaitFor([&] { return HasTheKeys(chat) && QApplication::focusWidget() == chatInput->GetTextEdit(); }))
                << "the chat did not take the keys";
            u.Type(QStringLiteral("draft"));
            if (!u.Look([&] { return edit->IsVisible(); })) open();
            else u.Click(main, edit->GetName());
            ASSERT_TRUE(u.WaitFor(focused(edit))) << "the edit did not take the keys";
            u.Keys({"ctrl+a"});
            const QString refused = QString::fromUtf8("签 😀 x%1").arg(n);
            u.Paste(refused);
            ASSERT_TRUE(u.WaitFor([&] { return edit->GetText() == refused; })) << "typed: " << edit->GetText().toStdString();
            const bool away = QLatin1String(leave) == QLatin1String("alt+Tab");
            if (QLatin1String(leave) == QLatin1String("a click elsewhere")) u.ClickAt(elsewhere);
            else u.Keys({leave});
            ASSERT_TRUE(u.WaitFor([&] { return OneBox() && HasTheKeys(OneBox()); })) << "no box with the keys";
            const uint64_t before = server->LastSeq();
            const int fallen = falls.Count();
            if (QLatin1String(answer) == QLatin1String("Return")) u.Keys({"Return"});
            else u.Click(u.Look([] { return static_cast<CWindowWnd*>(OneBox()); }), "IDOKButton");
            ASSERT_TRUE(u.WaitFor([&] { return boxes() == 0; })) << "the box was not answered";
            // At once, as she does: the mended text, and Return.
            const std::string fix = (edit == signature ? "sig" : "grp") + std::string(away ? "away" : "fix") + std::to_string(n);
            // Pasted: typed letters a loaded desktop may repeat (its key repeat), which would only change the word.
            u.Keys({"ctrl+a"});
            u.Paste(QString::fromStdString(fix));
            u.Keys({"Return"});
            if (away) {
                // The chat she turned to had the keys: the line went to bob, the edit still holds the refused text.
                meantForTheChat.push_back(fix);
                EXPECT_TRUE(bob.WaitFor(kUserMessage, [&](const peer::PeerFrame& f) { return FrameText(f).find(fix) != std::string::npos; },
                                        std::chrono::seconds(5)).has_value()) << "the chat she turned to did not keep the keys";
                EXPECT_TRUE(u.Look([&] { return edit->IsVisible() && edit->GetText() == refused; }));
                return;
            }
            // Not for a moment were the keys nowhere, whoever took them next: the window manager's choice would be
            // the chat (it passes over the main window, a tool window beside the tray, while the chat can take them).
            EXPECT_EQ(falls.Count(), fallen) << "the keys fell to the desktop as the box went";
            EXPECT_TRUE(saved(edit, fix, before)) << "the mended text was not taken; the edit holds "
                                                  << u.Look([&] { return edit->GetText(); }).toStdString()
                                                  << ", the chat's input " << u.Look([&] { return chatInput->GetText(); }).toStdString();
            EXPECT_TRUE(u.WaitFor([&] { return !edit->IsVisible(); })) << "the edit stayed open";
        };

        const char* leaves[] = {"Return", "Tab", "a click elsewhere"};
        const char* answers[] = {"Return", "a click"};
        int n = 0;
        for (int r = 0; r < 2; ++r)
            for (const char* leave : leaves)
                for (const char* answer : answers) round(signature, openSignature, leave, answer, n++);
        for (const char* answer : answers) round(rename, openRename, "Return", answer, n++);
        u.Picture(std::string("desktop-walk-keys-after-refusal-") + place.name + ".png");
        for (const char* answer : answers) round(signature, openSignature, "alt+Tab", answer, n++);
        // The signature still open with a refused text goes without a word to the server.
        u.Click(main, "signature_edit");
        ASSERT_TRUE(u.WaitFor(focused(signature)));
        u.Keys({"Escape"});
        EXPECT_TRUE(u.WaitFor([&] { return !signature->IsVisible(); }));
    });
    // Only the lines she typed into the chat after Alt+Tab reached bob.
    std::vector<std::string> got;
    for (const peer::PeerFrame& f : bob.Received(kUserMessage)) {
        const std::string text = FrameText(f);
        const bool meant = std::any_of(meantForTheChat.begin(), meantForTheChat.end(),
                                       [&](const std::string& w) { return text.find(w) != std::string::npos; });
        if (!meant) got.push_back(text);
    }
    EXPECT_TRUE(got.empty()) << "keys meant for an edit were sent to bob: " << ::testing::PrintToString(got);
}

INSTANTIATE_TEST_SUITE_P(DesktopWalkChild, TheKeysAfterARefusal,
                         ::testing::Values(ChatPlace{"MergedBeside", true, false}, ChatPlace{"MergedOver", true, true},
                                           ChatPlace{"SingleBeside", false, false}),
                         [](const ::testing::TestParamInfo<ChatPlace>& info) { return std::string(info.param.name); });

}  // namespace
