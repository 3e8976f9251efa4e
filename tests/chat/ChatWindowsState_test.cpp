// The chat windows' state in a client logged in to the test chat server: a friend's presence on the list
// and in a separate window, flock mentions with their mark and notice, the automatic reply in an open chat,
// flashing, and the capture entry points (menu, keys, timers and the terminal capture's answer).
#include <gtest/gtest.h>

#include "chat/ChatTestSupport.h"
#include "controls/CMergeChatTreeNodeUI.h"
#include "platform/Profile.h"
#include "toolkit/CMenuWnd.h"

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
    client->windows.SetMessageBox([&](HWND, const QString& text, const QString& title, int, int buttons) {
        boxes.push_back(text + "|" + title + "|" + QString::number(buttons));
        return 1;
    });

    // The menu ticks "截图时隐藏当前窗口" by the option and switches it; another stored value becomes 0.
    client->data.m_UserOptions.HideWindowBeforeCapture = 0;
    window.ShowScreenMenu();
    ASSERT_NE(window.GetOpenMenu(), nullptr);
    EXPECT_FALSE(window.GetOpenMenu()->FindItem("ScreenButtonMenu_Hide")->isChecked());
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

}  // namespace
