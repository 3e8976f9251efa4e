// The chat windows' state in a client logged in to the test chat server: a friend's presence on the list
// and in a separate window, flock mentions with their mark and notice, the automatic reply in an open chat,
// flashing, the capture entry points (menu, keys, timers and the terminal capture's answer), and the
// window's own state: its saved size, the maximise and restore buttons, the list after a restore and the
// place of the next separate window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include "chat/ChatTestSupport.h"
#include "controls/CMergeChatTreeNodeUI.h"
#include "platform/Profile.h"
#include "toolkit/CMenuWnd.h"
#include "toolkit/WindowCaption.h"

using namespace chat_test;

namespace {

using ChatWindowsState = ChatLinkFixture;

TEST_F(ChatWindowsState, PresenceFollowsOnTheListAndInASeparateWindowAndFlockCounts)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    OpenChat(1, "800001");
    auto icon = [&] { return window.FindItem(0, "bob")->Label("MergeChatIcon")->GetBkImage(); };
    ASSERT_TRUE(WaitGui([&] { return icon().contains("res='268'"); }));
    // Busy: within the main window's 2 s refresh the list shows picture 266.
    ASSERT_TRUE(bob.Send(142, {2}));
    ASSERT_TRUE(WaitGui([&] { return icon().contains("res='266'"); }, 4s));
    // The flock in front counts its members online: alice and bob of four.
    ASSERT_TRUE(WaitGui([&] { return window.FindControl("FlockStateLabel")->GetText() == "(2/4)"; }));

    // Separate windows: the busy picture 292 beside the name.
    client->parts.Router().ChangeChatShowMode(0);
    ChatInterface* bobWindow = client->windows.FindChatWindow(0, "bob");
    ASSERT_NE(bobWindow, nullptr);
    ASSERT_TRUE(WaitGui([&] { return bobWindow->FindControl("UserStateLabel")->GetBkImage().contains("res='292'"); }, 4s));
    EXPECT_TRUE(bobWindow->IsTimerActive(ChatInterface::TM_ICON_BUSY) || !bobWindow->GetWidget()->windowIcon().isNull());
    ASSERT_TRUE(bob.Send(142, {1}));
    ASSERT_TRUE(WaitGui([&] { return bobWindow->FindControl("UserStateLabel")->GetBkImage().contains("res='294'"); }, 4s));
}

TEST_F(ChatWindowsState, AFlockMentionMarksTheItemAndShowsTheNoticeInFront)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    OpenChat(1, "800001");
    window.ShowConversation(0, "bob");
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    ASSERT_TRUE(bob.Send(kFlockMessage, peer::ChatBot::MessageBody("800001", "bob", Gbk("李明"), "", now,
                                                                   "[bs005][@" + Gbk("王小丽") + "] " + Gbk("看这里"))));
    ASSERT_TRUE(WaitGui([&] { return window.FindItem(1, "800001")->IsMentionShown(); }));
    EXPECT_EQ(window.FindItem(1, "800001")->LabelText("MergeChatMsgAtLabe"), QString::fromUtf8("@我"));
    window.ShowConversation(1, "800001");
    EXPECT_TRUE(ViewText(window.GetShowEdit()).contains(QString::fromUtf8("看这里")));
    CControlUI* notice = window.FindControl("AtSkipBtn");
    ASSERT_TRUE(WaitGui([&] { return notice->IsVisible(); }));
    EXPECT_EQ(notice->GetText(), QString::fromUtf8("有人@我 "));
    EXPECT_GE(window.GetFirstMentionLine(), 0);
    window.GetPaintManager()->SendNotify(notice, "click");
    EXPECT_FALSE(notice->IsVisible());
    EXPECT_EQ(window.GetFirstMentionLine(), -1);
    // alice's own flock message is never marked " (超时)".
    SetInput(window.GetInputEdit(), "ok");
    window.SendMsg();
    EXPECT_EQ(client->data.SweepMsgReceipts(now + 3600), 0);
}

TEST_F(ChatWindowsState, TheAutomaticReplyShowsInTheOpenChatOnce)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    vlt::CopyField(client->data.m_UserOptions.AutoReplyMsg, Gbk("稍后回复"));
    client->data.SetOnlineState(3, 0);
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", now, "[bs006]" + Gbk("在吗"))));
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains(QString::fromUtf8("【自动回复消息】稍后回复")); }));
    auto replies = [&] {
        int n = 0;
        for (const auto& f : bob.Received(kUserMessage)) n += FrameText(f).find(Gbk("【自动回复消息】")) != std::string::npos;
        return n;
    };
    ASSERT_TRUE(WaitGui([&] { return replies() == 1; }));
    Pump(200);
    EXPECT_EQ(replies(), 1);
}

TEST_F(ChatWindowsState, AnInactiveWindowFlashesOnAMessageAndActivationStopsIt)
{
    Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    // Activation between top-level windows is not reliable offscreen: the window is told it lost it.
    window.SendMessage(WM_ACTIVATE, WA_INACTIVE, 0);
    auto record = std::make_unique<CVLTChatHistoryInfo>();
    record->SetSender("bob", Gbk("李明").c_str());
    record->nMsec = 7;
    record->SetText("[bs007]hi", 9);
    window.ShowReceivedMessage(std::move(record), 0);
    EXPECT_TRUE(window.IsFlashing());
    EXPECT_TRUE(window.IsTimerActive(ChatInterface::TM_FLASHWINDOW));
    window.SendMessage(WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_FALSE(window.IsFlashing());
    EXPECT_FALSE(window.IsTimerActive(ChatInterface::TM_FLASHWINDOW));
}

TEST_F(ChatWindowsState, CaptureMenuKeysAndTimers)
{
    Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    std::vector<bool> visibleDuringTool;
    client->windows.SetCaptureTool([&](ChatInterface& owner, bool) { visibleDuringTool.push_back(owner.IsWindowVisible()); });
    std::vector<QString> boxes;
    client->desktop.AnswerBoxes([&](const testing_support::AskedBox& box) {
        const QString& text = box.text;
        const QString& title = box.title;
        const int buttons = box.buttons;
        boxes.push_back(text + "|" + title + "|" + QString::number(buttons));
        return 1;
    });

    // The menu ticks "截图时隐藏当前窗口" by the option and switches it; another stored value becomes 0.
    client->data.m_UserOptions.HideWindowBeforeCapture = 0;
    window.ShowScreenMenu();
    ASSERT_NE(window.GetOpenMenu(), nullptr);
    EXPECT_FALSE(window.GetOpenMenu()->FindItem("ScreenButtonMenu_Hide")->isChecked());
    // The items' texts are the system's own, key names as it spells them.
    EXPECT_EQ(window.GetOpenMenu()->FindItem("ScreenButtonMenu_Screen")->text(), QString::fromUtf8("屏幕截图 Crtl+Alt+P"));
    EXPECT_EQ(window.GetOpenMenu()->FindItem("ScreenButtonMenu_QDScreen")->text(),
              QString::fromUtf8("截取Quendal行情软件窗口 Crtl+Alt+W "));
    ASSERT_TRUE(window.GetOpenMenu()->Choose("ScreenButtonMenu_Hide"));
    ASSERT_TRUE(WaitGui([&] { return client->data.m_UserOptions.HideWindowBeforeCapture == 1; }));
    EXPECT_EQ(platform::GetPrivateProfileInt("options", "HideWindowBeforeCapture", -1, client->data.GetUserConfigPath()), 1);
    client->data.m_UserOptions.HideWindowBeforeCapture = 7;
    window.OnMenuCommand("ScreenButtonMenu_Hide");
    EXPECT_EQ(client->data.m_UserOptions.HideWindowBeforeCapture, 0);

    // Ctrl+Alt+P and Ctrl+Alt+W start the two capture timers (200 ms).
    Key(window.GetInputEdit(), Qt::Key_P, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(window.IsTimerActive(ChatInterface::TM_SCREENSHOT));
    Key(window.GetInputEdit(), Qt::Key_W, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(window.IsTimerActive(ChatInterface::TM_QDSCREENSHOT));
    ASSERT_TRUE(WaitGui([&] { return !visibleDuringTool.empty() && !boxes.empty(); }, 3s));
    EXPECT_EQ(visibleDuringTool, std::vector<bool>{true});   // option 0: the window stays
    EXPECT_EQ(boxes[0], QString::fromUtf8("未发现正在运行的Quendal行情客户端软件|截图提醒|0"));
    EXPECT_TRUE(window.IsWindowVisible());
    // Option 1: hidden while the tool runs, shown again after.
    client->data.m_UserOptions.HideWindowBeforeCapture = 1;
    window.OnTimer(ChatInterface::TM_SCREENSHOT);
    EXPECT_EQ(visibleDuringTool, (std::vector<bool>{true, false}));
    EXPECT_TRUE(window.IsWindowVisible());
}

TEST_F(ChatWindowsState, TheSizeIsSavedOnceASecondAfterTheLastChangeLessTheListAndTheHistoryTab)
{
    Bot("bob", "bob123");
    LogInAlice();
    client->data.m_ClientOptions.ChatWidth = 600;
    client->data.m_ClientOptions.ChatHeight = 480;
    MergeChatInterface& window = OpenChat(0, "bob");
    const std::string ini = client->data.GetClientConfigPath();
    auto saved = [&] {
        return std::make_pair(platform::GetPrivateProfileInt("GUI", "ChatWidth", -1, ini),
                              platform::GetPrivateProfileInt("GUI", "ChatHeight", -1, ini));
    };
    // Two changes in a row: nothing yet, then one save a second after the last one.
    window.MoveWindow(QRect(50, 60, 650, 500));
    EXPECT_TRUE(window.IsTimerActive(ChatInterface::TM_SAVESIZE));
    window.MoveWindow(QRect(50, 60, 700, 520));
    EXPECT_EQ(client->data.m_ClientOptions.ChatWidth, 600);
    ASSERT_TRUE(WaitGui([&] { return client->data.m_ClientOptions.ChatWidth == 700; }, 3s));
    EXPECT_EQ(saved(), std::make_pair(700, 520));
    EXPECT_FALSE(window.IsTimerActive(ChatInterface::TM_SAVESIZE));

    // What the tick stores in each state of the window (width less the list and the history tab).
    const struct {
        const char* what;
        QSize size;
        std::pair<int, int> stored;   // (-1, -1): nothing stored
    } cases[] = {
        {"list of two conversations", {900, 530}, {700, 530}},
        {"list and history tab", {1010, 540}, {710, 540}},
        {"minimised", {1100, 550}, {-1, -1}},
        {"maximised", {1100, 560}, {-1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        if (what == "list of two conversations") OpenChat(0, "carol");
        if (what == "list and history tab") window.ToggleHistoryPane();
        window.MoveWindow(QRect(QPoint(50, 60), c.size));
        if (what == "minimised") window.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
        if (what == "maximised") window.SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        const auto before = saved();
        window.OnTimer(ChatInterface::TM_SAVESIZE);
        EXPECT_EQ(saved(), c.stored.first < 0 ? before : c.stored);
        if (what == "minimised" || what == "maximised") window.SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    }

    // A history tab that a narrow screen cut took less than 100 px: that is what the tick leaves out.
    window.ToggleHistoryPane();
    ASSERT_TRUE(window.CloseMergeChat(0, "carol"));
    const QRect area = CWindowWnd::WorkAreaAt(window.GetWindowRect());
    window.MoveWindow(QRect(area.left(), area.top() + 60, area.width() - 50, 540));
    window.ToggleHistoryPane();
    ASSERT_EQ(window.GetWindowRect().width(), area.width());
    window.OnTimer(ChatInterface::TM_SAVESIZE);
    EXPECT_EQ(saved(), std::make_pair(area.width() - 50, 540));
}

// A double-click on the title bar maximises a chat window and another restores it, with the buttons swapped
// each time: a friend's and a flock's window of their own, and the merged window.
TEST_F(ChatWindowsState, TheTitleBarsDoubleClickMaximisesAndRestores)
{
    Bot("bob", "bob123");
    LogInAlice();
    const struct {
        const char* what;
        int merged, chatType;
        const char* id;
    } windows[] = {{"friend", 0, 0, "bob"}, {"flock", 0, 1, "800001"}, {"merged", 1, 0, "carol"}};
    for (const auto& w : windows) {
        SCOPED_TRACE(w.what);
        client->data.m_UserOptions.MergeDisplayChatWin = w.merged;
        ASSERT_TRUE(client->parts.Router().OnShowChatInterface(w.chatType, w.id, false));
        ChatInterface* window = w.merged ? static_cast<ChatInterface*>(client->Merged()) : client->windows.FindChatWindow(w.chatType, w.id);
        ASSERT_NE(window, nullptr);
        window->GetPaintManager()->UpdateLayout();
        // A point of the title bar: in the caption, on no button.
        QPoint title(-1, -1);
        for (int x = 5; x < window->GetWidget()->width() && title.x() < 0; x += 5)
            if (toolkit::IsCaptionAt(*window->GetPaintManager(), QPoint(x, 12))) title = QPoint(x, 12);
        ASSERT_GE(title.x(), 0);
        auto doubleClick = [&] {
            QWidget* host = window->GetWidget();
            QMouseEvent press(QEvent::MouseButtonPress, title, host->mapToGlobal(title), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(host, &press);
            QMouseEvent release(QEvent::MouseButtonRelease, title, host->mapToGlobal(title), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(host, &release);
            QMouseEvent twice(QEvent::MouseButtonDblClick, title, host->mapToGlobal(title), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(host, &twice);
            QApplication::sendEvent(host, &release);
            Pump(50);
        };
        CControlUI* maxButton = window->FindControl("MaxButton");
        CControlUI* restoreButton = window->FindControl("RestoreButton");
        doubleClick();
        EXPECT_TRUE(WaitGui([&] { return window->IsZoomed(); }));
        EXPECT_FALSE(maxButton->IsVisible());
        EXPECT_TRUE(restoreButton->IsVisible());
        if (std::string(w.what) == "merged") {
            EXPECT_FALSE(SaveScreenshot(*window, "chat-title-maximised.png").empty());
        }
        doubleClick();
        EXPECT_TRUE(WaitGui([&] { return !window->IsZoomed(); }));
        EXPECT_TRUE(maxButton->IsVisible());
        EXPECT_FALSE(restoreButton->IsVisible());
        window->Close(1);
        Pump(150);
    }
}

TEST_F(ChatWindowsState, MaximiseAndRestoreSwapTheirButtonsAndARestoreShowsTheHiddenList)
{
    Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    client->desktop.AnswerBoxes([](const testing_support::AskedBox&) { return 1; });
    CControlUI* maxButton = window.FindControl("MaxButton");
    CControlUI* restoreButton = window.FindControl("RestoreButton");
    ASSERT_TRUE(maxButton && restoreButton);
    auto buttons = [&] { return std::make_pair(maxButton->IsVisible(), restoreButton->IsVisible()); };
    EXPECT_EQ(buttons(), std::make_pair(true, false));
    // The caption's buttons, and the desktop's own maximise and restore (its title bar, its keys).
    window.GetPaintManager()->SendNotify(maxButton, "click");
    EXPECT_TRUE(window.IsZoomed());
    EXPECT_EQ(buttons(), std::make_pair(false, true));
    window.GetPaintManager()->SendNotify(restoreButton, "click");
    EXPECT_FALSE(window.IsZoomed());
    EXPECT_EQ(buttons(), std::make_pair(true, false));
    window.GetWidget()->showMaximized();
    EXPECT_EQ(buttons(), std::make_pair(false, true));
    window.GetWidget()->showNormal();
    EXPECT_EQ(buttons(), std::make_pair(true, false));

    // A second conversation arriving while the window is minimised leaves the list hidden; restoring the
    // window, by its taskbar button or by the program, shows it and widens the window by 200 px.
    for (const bool byDesktop : {true, false}) {
        SCOPED_TRACE(byDesktop ? "restored by the desktop" : "restored by SC_RESTORE");
        const std::string id = byDesktop ? "carol" : "dave";
        // Placed so that the wider window still fits the 800 px test screen (it grows inward at an edge).
        window.MoveWindow(QRect(100, 100, 600, 480));
        window.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
        ASSERT_TRUE(window.IsIconic());
        auto record = std::make_unique<CVLTChatHistoryInfo>();
        record->SetSender(id.c_str(), id.c_str());
        record->nMsec = 9;
        record->SetText("[bs009]hi", 9);
        window.AddUnShowChatMsg("0-" + id, std::move(record));
        ASSERT_NE(window.FindItem(0, id), nullptr);
        EXPECT_FALSE(window.IsListShown());
        if (byDesktop) window.GetWidget()->showNormal();
        else window.SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
        EXPECT_TRUE(window.IsListShown());
        EXPECT_EQ(window.GetWindowRect(), QRect(0, 100, 800, 480));
        EXPECT_TRUE(window.IsTimerActive(MergeChatInterface::TM_MERGEFLASH));
        // Back to one conversation for the next round (the unread message is let go).
        EXPECT_TRUE(window.CloseMergeChat(0, id));
        EXPECT_FALSE(window.IsListShown());
    }
}

TEST_F(ChatWindowsState, ClosingTheLastSeparateWindowStepsTheNextOnesPlaceBack)
{
    Bot("bob", "bob123");
    LogInAlice();
    client->data.m_UserOptions.MergeDisplayChatWin = 0;
    auto open = [&](const std::string& id) {
        EXPECT_TRUE(client->parts.Router().OnShowChatInterface(0, id, false));
        ChatInterface* window = client->windows.FindChatWindow(0, id);
        EXPECT_NE(window, nullptr);
        return window;
    };
    ChatInterface* bob = open("bob");
    ChatInterface* carol = open("carol");
    ASSERT_TRUE(bob && carol);
    const QPoint first = bob->GetWindowRect().topLeft();
    const QPoint second = carol->GetWindowRect().topLeft();
    EXPECT_EQ(second, first + QPoint(20, 20));
    // carol's window was the last one placed: closing it moves the remembered place back to bob's.
    auto closed = carol->GetClosedEvent();
    carol->GetPaintManager()->SendNotify(carol->FindControl("CloseButton"), "click");
    ASSERT_TRUE(toolkit::WaitPumpingEvents(*closed, 5s));
    EXPECT_EQ(client->parts.Router().GetLastChatRect().topLeft(), first);
    // The next window takes carol's place instead of one further down.
    ChatInterface* dave = open("dave");
    ASSERT_NE(dave, nullptr);
    EXPECT_EQ(dave->GetWindowRect().topLeft(), second);
    // Closing a window that is not the last one placed leaves the place alone.
    closed = bob->GetClosedEvent();
    bob->GetPaintManager()->SendNotify(bob->FindControl("CloseButton"), "click");
    ASSERT_TRUE(toolkit::WaitPumpingEvents(*closed, 5s));
    EXPECT_EQ(client->parts.Router().GetLastChatRect().topLeft(), second);
}

TEST_F(ChatWindowsState, AltWOpensTheWaitingConversationElseMinimisesOrBringsBackTheChatWindows)
{
    Bot("bob", "bob123");
    LogInAlice();
    auto waiting = [&](const std::string& key, const char* sender) {
        CVLTChatHistoryInfo record;
        record.SetSender(sender, sender);
        record.nMsgType = 1;
        record.nMsec = 3;
        record.SetText("[bs003]hi", 9);
        client->data.AddToUnShowChatMsgMap(key, &record);
    };
    // Nothing open and nothing waiting: the key shows and hides the main window.
    ASSERT_TRUE(client->main->IsWindowVisible());
    client->main->HotKeyAltW();
    EXPECT_FALSE(client->main->IsWindowVisible());
    client->main->HotKeyAltW();
    EXPECT_TRUE(client->main->IsWindowVisible());

    // A flock's waiting message opens nothing while its chat is not open; a friend's opens his chat.
    waiting("1-800001", "bob");
    waiting("0-carol", "carol");
    client->main->HotKeyAltW();
    ASSERT_NE(client->Merged(), nullptr);
    MergeChatInterface& window = *client->Merged();
    EXPECT_EQ(window.GetChatId(), "carol");
    EXPECT_EQ(window.GetChatCount(), 1u);
    EXPECT_EQ(client->data.GetSizeFromUnShowChatMsgMap("0-carol"), 0);
    client->data.DelListFromUnShowChatMsgMap("1-800001");

    // The merged window: minimised when it is the active window, restored when minimised, brought
    // forward (and made the active one) otherwise; the main window stays as it is.
    const struct {
        bool minimised, active;
        bool minimisedAfter;
    } cases[] = {{false, true, true}, {true, false, false}, {false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.minimised) + std::to_string(c.active));
        if (c.minimised) window.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
        window.SendMessage(WM_ACTIVATE, c.active ? WA_ACTIVE : WA_INACTIVE, 0);
        client->main->HotKeyAltW();
        EXPECT_EQ(window.IsIconic(), c.minimisedAfter);
        EXPECT_TRUE(client->main->IsWindowVisible());
        if (!c.minimised && !c.minimisedAfter) {
            EXPECT_TRUE(window.IsActiveWindow());
        }
        if (window.IsIconic()) window.SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    }

    // Separate windows: each is minimised, then restored.
    client->parts.Router().ChangeChatShowMode(0);
    ChatInterface* carol = client->windows.FindChatWindow(0, "carol");
    ASSERT_NE(carol, nullptr);
    client->main->HotKeyAltW();
    EXPECT_TRUE(carol->IsIconic());
    client->main->HotKeyAltW();
    EXPECT_FALSE(carol->IsIconic());
}

}  // namespace
