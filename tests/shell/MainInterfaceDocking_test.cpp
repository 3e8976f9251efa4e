// The main window's docking at a screen edge (the rules as tables, then a real window dragged by its caption
// offscreen), and the arrow keys over a small friend tree.
#include "app/VelintaProgram.h"
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "controls/CFriendTreeUI.h"
#include "data/FixedField.h"
#include "platform/FileSystem.h"
#include "shell/CVLTChatRouter.h"
#include "shell/CVLTClientApp.h"
#include "shell/IVLTChatWindow.h"
#include "shell/MainWindowTestSupport.h"
#include "shell/ShellTestSupport.h"
#include "support/HoldingDesktop.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/CTreeNodeUI.h"
#include "toolkit/ToolkitTestSupport.h"
#include "client/RecordingDesktop.h"

using namespace main_test;
using namespace std::chrono_literals;
using shell_test::WaitGui;

namespace {

MainInterface::DockInput Input(QPoint cursor, QRect rect, int edge, int tw, int th)
{
    MainInterface::DockInput in;
    in.cursor = cursor;
    in.screen = QSize(1920, 1080);
    in.rect = rect;
    in.taskbarEdge = edge;
    in.taskbarWidth = tw;
    in.taskbarHeight = th;
    return in;
}

}  // namespace

TEST(MainInterfaceDocking, TheEdgeRulesPlaceTheDraggedWindow)
{
    const QRect middle(800, 300, 290, 700);
    const struct {
        const char* what;
        QPoint cursor;
        int edge, tw, th;
        int side;
        QRect placed;
        int stretched;
    } cases[] = {
        {"top, taskbar at the bottom", {900, 8}, 3, 1920, 40, 1, QRect(800, -1, 290, 700), 0},
        {"top, taskbar at the top", {900, 45}, 1, 1920, 40, 1, QRect(800, 39, 290, 700), 0},
        {"just below the top", {900, 11}, 3, 1920, 40, 0, middle, 0},
        {"bottom, taskbar at the bottom", {900, 1025}, 3, 1920, 40, 2, QRect(800, 340, 290, 700), 0},
        {"bottom, no taskbar", {900, 1065}, -1, 0, 0, 2, QRect(800, 380, 290, 700), 0},
        {"left, taskbar at the bottom", {10, 500}, 3, 1920, 40, 3, QRect(0, -1, 290, 1041), 1},
        {"left, taskbar on the left", {65, 500}, 0, 60, 1080, 3, QRect(60, -1, 290, 1081), 1},
        {"left, taskbar at the top", {10, 500}, 1, 1920, 40, 3, QRect(0, 39, 290, 1041), 1},
        {"right, taskbar at the bottom", {1905, 500}, 3, 1920, 40, 4, QRect(1630, -1, 290, 1041), 1},
        {"right, taskbar on the right", {1855, 500}, 2, 60, 1080, 4, QRect(1570, -1, 290, 1081), 1},
        {"right, taskbar on the left", {1905, 500}, 0, 60, 1080, 4, QRect(1630, -1, 290, 1081), 1},
        {"middle", {900, 500}, 3, 1920, 40, 0, middle, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MainInterface::DockState state;
        const QRect placed = MainInterface::DockRect(Input(c.cursor, middle, c.edge, c.tw, c.th), state, 700);
        EXPECT_EQ(placed, c.placed);
        EXPECT_EQ(state.side, c.side);
        EXPECT_EQ(state.stretched, c.stretched);
    }
    // Stretched at the left edge, then back in the middle: the old height again.
    MainInterface::DockState state;
    QRect rc = MainInterface::DockRect(Input({10, 500}, middle, 3, 1920, 40), state, 700);
    EXPECT_EQ(state.savedHeight, 700);
    rc = MainInterface::DockRect(Input({10, 600}, rc, 3, 1920, 40), state, rc.height());   // still there
    EXPECT_EQ(state.savedHeight, 700);
    rc = MainInterface::DockRect(Input({900, 500}, rc.translated(500, 200), 3, 1920, 40), state, rc.height());
    EXPECT_EQ(rc.height(), 700);
    EXPECT_EQ(state.stretched, 0);
    EXPECT_EQ(state.side, 0);
}

TEST(MainInterfaceDocking, SlidesEndAtTheirPositionsAndTheMouseCheckKeepsANearWindow)
{
    const auto in = Input({0, 0}, QRect(), 3, 1920, 40);
    const struct {
        int side;
        bool intoView;
        QRect start;
        QRect end;
    } cases[] = {
        {1, false, QRect(800, -1, 290, 700), QRect(800, -699, 290, 700)},
        {1, true, QRect(800, -699, 290, 700), QRect(800, -1, 290, 700)},
        {2, false, QRect(800, 380, 290, 700), QRect(800, 1079, 290, 700)},
        {2, true, QRect(800, 1079, 290, 700), QRect(800, 380, 290, 700)},
        {3, false, QRect(0, -1, 290, 1041), QRect(-289, -1, 290, 1041)},
        {3, true, QRect(-289, -1, 290, 1041), QRect(0, -1, 290, 1041)},
        {4, false, QRect(1630, -1, 290, 1041), QRect(1919, -1, 290, 1041)},
        {4, true, QRect(1919, -1, 290, 1041), QRect(1630, -1, 290, 1041)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.side) + (c.intoView ? " into view" : " away"));
        QRect rc = c.start;
        bool done = false;
        int steps = 0;
        while (!done && steps < 50) {
            rc = MainInterface::SlideStep(rc, c.side, c.intoView, in, 1, done);
            ++steps;
        }
        EXPECT_EQ(rc, c.end);
        EXPECT_GE(steps, 10);   // a tenth per step
        EXPECT_LE(steps, 11);
    }
    bool done = false;
    EXPECT_EQ(MainInterface::SlideStep(QRect(5, 5, 10, 10), 0, true, in, 1, done), QRect(5, 5, 10, 10));
    EXPECT_TRUE(done);
    // The mouse check: within 10 px nothing, beyond it away, never while a menu is open.
    const QRect window(100, 0, 290, 700);
    EXPECT_FALSE(MainInterface::ShouldSlideAway({100 + 290 + 8, 300}, window, false));
    EXPECT_TRUE(MainInterface::ShouldSlideAway({100 + 290 + 11, 300}, window, false));
    EXPECT_FALSE(MainInterface::ShouldSlideAway({100 + 290 + 11, 300}, window, true));
    EXPECT_TRUE(MainInterface::ShouldSlideAway({200, 711}, window, false));
}

namespace {

class MainWindowAlone : public ::testing::Test {
protected:
    testing_support::RecordingDesktop desktop;   // a tray and docking as each test says
    VelintaProgram program{desktop.Get()};       // the program's parts, wired as main() wires them
protected:
    void SetUp() override
    {
        App();
        platform::SetProgramDir(home.Path());
        platform::RestartRouter();
        platform::SetGuiThread();
        desktop.SetTrayAvailable(false);
        desktop.AnswerHotKeys(true);
        commands = program.MainCommands();
        SetOwnUser(data, "me", "Me", 1, 1);
    }
    void TearDown() override
    {
        CloseAndDelete(main);
    }
    testing_support::TempDir home;
    CVLTDataManager data;
    MainInterfaceCommands commands;
    MainInterface* main = nullptr;
};

}  // namespace

TEST_F(MainWindowAlone, ACaptionDragDocksAtTheRightEdgeSlidesAwayAndBackAndIsDockedAfterARestart)
{
    desktop.SetDockingAvailable(true);
    data.m_ClientOptions.AutoMainWindow = 1;
    main = MainInterface::CreateMainWindow(data, program.GetDesktop(), commands);
    ASSERT_NE(main, nullptr);
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    main->MoveWindow(QRect(300, 100, 290, 600));
    Pump();
    // A press on the caption and a move far right: the cursor reaches the right edge.
    const QPoint grip(150, 10);
    const QPoint pressAt = main->GetWidget()->mapToGlobal(grip);
    const int dx = screen.width() - 5 - pressAt.x();
    main->SetCursorForTest(QPoint(screen.width() - 5, pressAt.y()));
    main->DispatchHostMessage(platform::WM_LBUTTONDOWN, MK_LBUTTON, platform::MakeLParam(grip.x(), grip.y()));
    main->DispatchHostMessage(platform::WM_MOUSEMOVE, MK_LBUTTON, platform::MakeLParam(grip.x() + dx, grip.y()));
    main->DispatchHostMessage(platform::WM_LBUTTONUP, 0, platform::MakeLParam(grip.x() + dx, grip.y()));
    EXPECT_EQ(main->DockSide(), 4);
    const QRect docked = main->GetWindowRect();
    EXPECT_EQ(docked.left(), screen.width() - 290);
    EXPECT_EQ(docked.top(), -1);
    EXPECT_EQ(docked.bottom() + 1, screen.height());   // no taskbar offscreen: the whole height
    EXPECT_EQ(data.m_ClientOptions.HideMode, 0);   // saved 5 s later, not yet

    // The mouse leaves: the mouse check slides it away to a one-pixel strip.
    main->SetCursorForTest(QPoint(100, 500));
    main->SlideIntoViewOnHover();   // the check starts with a hover, as on the strip
    ASSERT_TRUE(WaitGui([&] { return main->GetWindowRect().left() == screen.width() - 1; }, 5s)) << main->GetWindowRect().left();
    // Back over the strip: into view.
    main->SetCursorForTest(QPoint(screen.width() - 1, 500));
    main->SlideIntoViewOnHover();
    ASSERT_TRUE(WaitGui([&] { return main->GetWindowRect().left() == screen.width() - 290; }, 5s));

    // The geometry with the docking state is saved 5 s after the last move (here: the timer's tick at once),
    // never while the window is minimised.
    main->GetWidget()->showMinimized();
    main->OnTimer(1005);
    EXPECT_EQ(data.m_ClientOptions.HideMode, 0);
    main->GetWidget()->showNormal();
    main->OnTimer(1005);
    EXPECT_EQ(data.m_ClientOptions.HideMode, 4);
    EXPECT_EQ(data.m_ClientOptions.SizeChanged, 1);
    EXPECT_EQ(data.m_ClientOptions.OldWndHeight, 600);
    // A new window from the saved options is docked there.
    CloseAndDelete(main);
    main = MainInterface::CreateMainWindow(data, program.GetDesktop(), commands);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->DockSide(), 4);
    EXPECT_EQ(main->GetWindowRect().left(), screen.width() - 290);

    // Where windows cannot be placed, nothing docks.
    desktop.SetDockingAvailable(false);
    QRect proposed(10, 300, 290, 600);
    main->SetCursorForTest(QPoint(2, 400));
    main->OnMoving(proposed);
    EXPECT_EQ(proposed, QRect(10, 300, 290, 600));
}

// A place changed less than 5 s before the window closes (docked at the right edge, and the program quit at
// once) is saved as the window closes: the next start reads it from the file and docks the window there.
TEST_F(MainWindowAlone, ADockedPlaceIsSavedWhenTheWindowClosesBeforeItsSave)
{
    desktop.SetDockingAvailable(true);
    data.m_ClientOptions.AutoMainWindow = 1;
    main = MainInterface::CreateMainWindow(data, program.GetDesktop(), commands);
    ASSERT_NE(main, nullptr);
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    main->OnTimer(1005);   // the place of the new window is saved
    main->SetCursorForTest(QPoint(screen.width() - 5, screen.height() / 2));
    QRect proposed(300, 20, 290, std::min(600, screen.height() - 40));
    main->OnMoving(proposed);
    main->MoveWindow(proposed);
    Pump(20);
    ASSERT_EQ(main->DockSide(), 4);
    EXPECT_TRUE(main->IsTimerActive(1005));   // its save would come 5 s later
    CloseAndDelete(main);
    main = nullptr;

    CVLTDataManager next;
    next.LoadClientConfig();
    EXPECT_EQ(next.m_ClientOptions.HideMode, 4);
    EXPECT_EQ(next.m_ClientOptions.WinPosX, screen.width() - 290);
    EXPECT_EQ(next.m_ClientOptions.WinPosY, -1);
    EXPECT_EQ(next.m_ClientOptions.SizeChanged, 1);
    MainInterface* again = MainInterface::CreateMainWindow(next, program.GetDesktop(), commands);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->DockSide(), 4);
    EXPECT_EQ(again->GetWindowRect().left(), screen.width() - 290);
    CloseAndDelete(again);
}

// A desktop that keeps a tenth of every window on the screen holds the window short of the end of its slide
// away: only the one-pixel strip at the edge is left to show (and to touch), and the touch brings the whole
// window back.
TEST_F(MainWindowAlone, AWindowTheDesktopHoldsOnTheScreenShowsOnlyItsStripWhenSlidAway)
{
    desktop.SetDockingAvailable(true);
    data.m_ClientOptions.AutoMainWindow = 1;
    main = MainInterface::CreateMainWindow(data, program.GetDesktop(), commands);
    ASSERT_NE(main, nullptr);
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const int W = screen.width(), H = screen.height();
    testing_support::HoldingDesktop desktop(screen);
    const QPoint away(W / 2, H / 2);
    const struct {
        int side;
        QPoint edge;       // the cursor that docks the window
        QPoint outside;    // a cursor beyond the docked window
        QRect strip;       // the screen's column or row of which the slid-away window is to show its part
    } cases[] = {
        {4, {W - 5, H / 2}, {10, H / 2}, QRect(W - 1, 0, 1, H)},
        {3, {5, H / 2}, {W - 10, H / 2}, QRect(0, 0, 1, H)},
        {1, {10, 5}, {W - 10, H / 2}, QRect(0, 0, W, 1)},
        {2, {10, H - 5}, {W - 10, H / 2}, QRect(0, H - 1, W, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        // Dragged from the middle to the edge.
        main->SetCursorForTest(away);
        QRect proposed(W / 2 - 145, 20, 290, std::min(600, H - 40));
        main->OnMoving(proposed);
        main->MoveWindow(proposed);
        main->SetCursorForTest(c.edge);
        proposed = main->GetWindowRect();
        main->OnMoving(proposed);
        main->MoveWindow(proposed);
        ASSERT_EQ(main->DockSide(), c.side);
        Pump(20);
        // The mouse leaves: the window slides away as far as the desktop lets it.
        main->SetCursorForTest(c.outside);
        main->SlideIntoViewOnHover();
        auto shown = [&] {
            const QRect rc = main->GetWindowRect();
            const QRegion mask = main->GetWidget()->mask();
            const QRect visible = mask.isEmpty() ? rc : mask.boundingRect().translated(rc.topLeft());
            return visible & QRect(QPoint(0, 0), screen);
        };
        const QRect expected = c.strip & QRect(main->GetWindowRect().left(), 0, main->GetWindowRect().width(), H);
        ASSERT_TRUE(WaitGui([&] { return main->IsSlideDone() && shown() == expected; }, 5s))
            << "shown " << shown().x() << "," << shown().y() << " " << shown().width() << "x" << shown().height();
        EXPECT_TRUE(main->IsWindowVisible());
        if (c.side == 4) {
            // What the screen shows: the window where the desktop holds it, through its mask.
            QImage shot(screen, QImage::Format_RGB32);
            shot.fill(Qt::darkGray);
            QPainter painter(&shot);
            painter.setClipRegion(main->GetWidget()->mask().translated(main->GetWindowRect().topLeft()));
            painter.drawImage(main->GetWindowRect().topLeft(), main->GetPaintManager()->Grab());
            painter.end();
            EXPECT_TRUE(shot.save(QString::fromStdString(testing_support::OutputDir() + "/main-docked-right-slid-away.png")));
        }
        // The strip is touched: the whole window slides back into view.
        main->SetCursorForTest(expected.center());
        main->SlideIntoViewOnHover();
        ASSERT_TRUE(WaitGui([&] { return main->IsSlideDone() && main->GetWidget()->mask().isEmpty(); }, 5s));
        EXPECT_TRUE(QRect(0, -1, W, H + 2).contains(main->GetWindowRect())) << "the whole window on the screen";
    }
    EXPECT_GT(desktop.holds, 0);
}

TEST_F(MainWindowAlone, ArrowKeysMoveThroughTheFriendTreeAndTheSearchResults)
{
    main = MainInterface::CreateMainWindow(data, program.GetDesktop(), commands);
    ASSERT_NE(main, nullptr);
    CFriendTreeUI* tree = main->GetFriendTree();
    ASSERT_NE(tree, nullptr);
    auto friendOf = [](const char* account) {
        auto f = std::make_shared<FRIEND_INFO>();
        vlt::CopyField(f->user.account, account);
        f->user.state = 1;
        return f;
    };
    tree->AddGroup("G1", "1-0", true, false);
    tree->AddGroup("G2", "2-0", true, false);
    tree->AddGroup("G3", "3-0", true, false);
    tree->AddFriend("1-0", friendOf("f1"), false);
    tree->AddFriend("1-0", friendOf("f2"), false);
    tree->AddFriend("2-0", friendOf("f3"), false);
    tree->AddFriend("3-0", friendOf("f4"), false);
    auto reset = [&] {
        tree->FindNode("1-0")->Expand(true);
        tree->FindNode("2-0")->Expand(false);
        tree->FindNode("3-0")->Expand(false);
    };
    auto selected = [&] {
        auto* n = dynamic_cast<CTreeNodeUI*>(tree->GetItemAt(tree->GetCurSel()));
        return n ? n->GetName().toStdString() : std::string();
    };
    // Rows: (start, key) → selected; keys 0 up, 1 down, 2 left, 3 right.
    const struct {
        const char* start;
        int key;
        const char* selected;
        const char* opened;   // a group the key opened, or "" / "-1-0" one it closed
    } cases[] = {
        {"1-0", 0, "3-0", ""}, {"1-0", 1, "f1", ""}, {"1-0", 2, "1-0", "-1-0"}, {"1-0", 3, "f1", ""},
        {"f1", 0, "1-0", ""},  {"f1", 1, "f2", ""},  {"f1", 2, "1-0", ""},     {"f1", 3, "f1", ""},
        {"f2", 0, "f1", ""},   {"f2", 1, "2-0", ""}, {"f2", 2, "1-0", ""},     {"f2", 3, "f2", ""},
        {"2-0", 0, "f2", ""},  {"2-0", 1, "3-0", ""}, {"2-0", 2, "2-0", ""},   {"2-0", 3, "2-0", "2-0"},
        {"3-0", 0, "2-0", ""}, {"3-0", 1, "1-0", ""}, {"3-0", 2, "3-0", ""},   {"3-0", 3, "3-0", "3-0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " key " + std::to_string(c.key));
        reset();
        tree->SelectItem(tree->NodeRow(tree->FindNode(c.start)), false, false);
        main->MoveSearchSelection(c.key);
        EXPECT_EQ(selected(), c.selected);
        const std::string opened = c.opened;
        if (opened.empty()) {
            EXPECT_TRUE(tree->FindNode("1-0")->IsExpanded());
            EXPECT_FALSE(tree->FindNode("2-0")->IsExpanded());
            EXPECT_FALSE(tree->FindNode("3-0")->IsExpanded());
        } else if (opened[0] == '-') {
            EXPECT_FALSE(tree->FindNode(opened.substr(1).c_str())->IsExpanded());
        } else {
            EXPECT_TRUE(tree->FindNode(opened.c_str())->IsExpanded());
        }
    }
    // In the search results Up and Down wrap.
    CFriendTreeUI* results = main->GetSearchTree();
    ASSERT_NE(results, nullptr);
    static_cast<CTabLayoutUI*>(main->FindControl("MainSearchOrShowTab"))->SelectItem(1);
    for (const char* account : {"a1", "a2", "a3"}) {
        auto hit = std::make_shared<USER_INFO>();
        vlt::CopyField(hit->account, account);
        results->AddSearchFriend(account, hit);
    }
    results->SelectItem(2, false, false);
    main->MoveSearchSelection(1);
    EXPECT_EQ(results->GetCurSel(), 0);
    main->MoveSearchSelection(0);
    EXPECT_EQ(results->GetCurSel(), 2);
    main->MoveSearchSelection(0);
    EXPECT_EQ(results->GetCurSel(), 1);
    // Enter on the chosen result opens its chat and returns to the trees, as a double click does.
    struct Opened : IVLTChatWindowFactory {
        IVLTChatWindow* CreateChatWindow(int type, const std::string& id, const std::string&, bool, bool) override
        {
            chats.push_back(std::to_string(type) + "-" + id);
            return nullptr;
        }
        std::vector<std::string> chats;
    } factory;
    CVLTChatRouter router(data, GetApp().GetWindowRegistry(), GetApp().GetMainWindowParts().Tray(),
                          GetApp().GetMainWindowParts());
    router.SetChatWindowFactory(&factory);
    main->Commands().chatRouter = &router;
    toolkit_test::Key(main->GetWidget(), Qt::Key_Return, "\r");
    main->Commands().chatRouter = nullptr;
    EXPECT_EQ(factory.chats, std::vector<std::string>{"0-a2"});
    EXPECT_EQ(static_cast<CTabLayoutUI*>(main->FindControl("MainSearchOrShowTab"))->GetCurSel(), 0);
}

namespace {

// The close-choice dialog's stand-in: answers at once with its result, after noting how it was shown.
class CloseChoiceStandIn : public WindowImplBase {
public:
    CloseChoiceStandIn(int result, int* shown, bool* topmost) : m_result(result), m_shown(shown), m_topmost(topmost)
    {
    }
    QString GetWindowClassName() const override { return "CloseChoiceStandIn"; }
    QString GetSkinType() const override { return QString(); }
    QString GetSkinFile() const override { return QString::fromUtf8(shell_test::kSmallLayout); }
    void InitWindow() override
    {
        QTimer::singleShot(0, GetWidget(), [this] {
            ++*m_shown;
            *m_topmost = GetWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            Close(m_result);
        });
    }

private:
    int m_result;
    int* m_shown;
    bool* m_topmost;
};

}  // namespace

TEST_F(MainWindowAlone, CloseButtonAsksWhenToldAndThenHidesOrQuits)
{
    const struct {
        int unShowNextTime, closeToTray, dialogResult;
        bool asked;
        const char* outcome;   // "stays", "hidden", "quits"
    } cases[] = {
        {0, 1, 2, true, "stays"},  {0, 0, 2, true, "stays"},  {0, 1, 1, true, "hidden"},
        {0, 0, 1, true, "quits"},  {1, 1, 1, false, "hidden"}, {1, 0, 1, false, "quits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.unShowNextTime) + "/" + std::to_string(c.closeToTray) + "/" + std::to_string(c.dialogResult));
        data.m_ClientOptions.UnShowNextTime = c.unShowNextTime;
        data.m_ClientOptions.CloseToTray = c.closeToTray;
        data.m_ClientOptions.AutoMainWindow = 1;
        desktop.SetTrayAvailable(true);
        main = MainInterface::CreateMainWindow(data, program.GetDesktop(), commands);
        ASSERT_NE(main, nullptr);
        Pump();
        int shown = 0, minChatsClosed = 0;
        bool topmost = false;
        main->Commands().makeCloseChoice = [&] { return new CloseChoiceStandIn(c.dialogResult, &shown, &topmost); };
        main->Commands().closeMinChats = [&] { ++minChatsClosed; };
        auto closed = main->GetClosedEvent();
        TNotifyUI click;
        click.sType = "click";
        click.pSender = main->FindControl("CloseButton");
        main->OnClick(click);
        Pump(50);
        EXPECT_EQ(shown, c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_TRUE(topmost);
        }
        const std::string outcome = c.outcome;
        if (outcome == "quits") {
            EXPECT_TRUE(toolkit::WaitPumpingEvents(*closed, 5s));
            EXPECT_EQ(minChatsClosed, 1);
            main = nullptr;
        } else {
            EXPECT_FALSE(closed->IsSet());
            EXPECT_EQ(main->IsWindowVisible(), outcome == "stays");
            EXPECT_EQ(minChatsClosed, 0);
            CloseAndDelete(main);
            main = nullptr;
        }
    }
    // Alt+F4 takes the same way.
    data.m_ClientOptions.UnShowNextTime = 1;
    data.m_ClientOptions.CloseToTray = 1;
    main = MainInterface::CreateMainWindow(data, program.GetDesktop(), commands);
    main->HandleMessage(platform::WM_SYSKEYDOWN, platform::VK_F4, 0);
    EXPECT_FALSE(main->IsWindowVisible());
}
