// The merged chat window and the switch between display modes, the opening view of a conversation, and
// the chat windows' layouts by own user type, in a client logged in to the test chat server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTextEdit>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "chat/ChatTestSupport.h"
#include "controls/CMergeChatTreeNodeUI.h"
#include "controls/CQDRichEdit.h"
#include "platform/Profile.h"
#include "support/WindowShows.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CMenuWnd.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/ForegroundLock.h"

using namespace chat_test;

namespace {

struct ChatWindowsMerged : ChatLinkFixture {
    // Message boxes answer from this list (1 OK, 0 Cancel) and are recorded.
    void ScriptBoxes(std::vector<int> answers)
    {
        client->desktop.AnswerBoxes([this, answers](const testing_support::AskedBox& box) mutable {
            const QString& text = box.text;
            boxes.push_back(text);
            if (answers.empty()) return 1;
            const int answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        });
    }
    std::vector<QString> boxes;
};

TEST_F(ChatWindowsMerged, ASecondConversationShowsTheListAndBackgroundMessagesMarkTheirItems)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    const QRect one = window.GetWindowRect();
    EXPECT_FALSE(window.IsListShown());
    OpenChat(0, "carol");
    EXPECT_TRUE(window.IsListShown());
    const QRect two = window.GetWindowRect();
    EXPECT_EQ(two.left(), one.left() - 100);
    EXPECT_EQ(two.width(), one.width() + 200);
    EXPECT_EQ(window.GetChatCount(), 2u);

    // bob writes while carol is in front: his item counts the message, carol's view does not show it.
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", now, "[bs001]" + Gbk("在吗"))));
    ASSERT_TRUE(WaitGui([&] { return window.FindItem(0, "bob") && window.FindItem(0, "bob")->GetUnreadCount() == 1; }));
    EXPECT_TRUE(window.FindItem(0, "bob")->IsBadgeShown());
    EXPECT_FALSE(ViewText(window.GetShowEdit()).contains(QString::fromUtf8("在吗")));

    // Switching keeps each conversation's unsent input; coming back to bob shows his message and clears the mark.
    SetInput(window.GetInputEdit(), Gbk("给陈静的草稿"));
    window.ShowConversation(0, "bob");
    EXPECT_TRUE(ViewText(window.GetShowEdit()).contains(QString::fromUtf8("在吗")));
    EXPECT_EQ(window.FindItem(0, "bob")->GetUnreadCount(), 0);
    EXPECT_EQ(window.GetInputEdit()->GetTextLength(), 0);
    window.ShowConversation(0, "carol");
    EXPECT_EQ(window.GetInputEdit()->GetDocument()->toPlainText(), QString::fromUtf8("给陈静的草稿"));

    // Up and Down with an empty input switch the conversations, wrapping.
    window.GetInputEdit()->SetText("");
    const std::string before = window.GetChatId();
    Key(window.GetInputEdit(), Qt::Key_Down);
    const std::string after = window.GetChatId();
    EXPECT_NE(after, before);
    Key(window.GetInputEdit(), Qt::Key_Down);
    EXPECT_EQ(window.GetChatId(), before);
    EXPECT_FALSE(SaveScreenshot(window, "chat-merged-two.png").empty());
}

TEST_F(ChatWindowsMerged, AFlockRenamedWhileItsConversationIsOpenIsListedUnderItsNewName)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(1, "800001");
    OpenChat(0, "carol");
    ASSERT_TRUE(window.IsListShown());
    ASSERT_NE(window.FindItem(1, "800001"), nullptr);
    EXPECT_EQ(window.FindItem(1, "800001")->LabelText("MergeChatName"), QString::fromUtf8("早盘交流群"));
    // bob, a manager, renames the flock; the server tells alice.
    ASSERT_TRUE(bob.Send(166, peer::BodyWriter(349).Text(0, 12, "800001").Text(12, 40, Gbk("晚盘交流群")).U8(52, 1).Take()));
    EXPECT_TRUE(WaitGui([&] {
        return window.FindItem(1, "800001")->LabelText("MergeChatName") == QString::fromUtf8("晚盘交流群");
    })) << window.FindItem(1, "800001")->LabelText("MergeChatName").toStdString();
    window.ShowConversation(1, "800001");
    EXPECT_FALSE(SaveScreenshot(window, "chat-merged-flock-renamed.png").empty());
}

// The window grows when a second conversation brings the list (200 px, 100 of them to the left) and when
// the history tab opens (100 px to the right); at an edge of the screen it grows inward and stays wholly
// on the work area.
TEST_F(ChatWindowsMerged, GrowingAtAnEdgeOfTheScreenKeepsTheWindowOnIt)
{
    Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    const QRect area = CWindowWnd::WorkAreaAt(window.GetWindowRect());
    const QSize one = window.GetWindowRect().size();
    const auto onScreen = [&] { return area.contains(window.GetWindowRect()); };

    // At the left edge, a second conversation opens.
    window.MoveWindow(QRect(area.topLeft() + QPoint(0, 40), one));
    OpenChat(0, "carol");
    ASSERT_TRUE(window.IsListShown());
    EXPECT_TRUE(onScreen()) << window.GetWindowRect().left() << "," << window.GetWindowRect().right();
    EXPECT_EQ(window.GetWindowRect().left(), area.left());
    EXPECT_EQ(window.GetWindowRect().width(), std::min(one.width() + 200, area.width()));
    EXPECT_FALSE(SaveScreenshot(window, "chat-merged-left-edge.png").empty());

    // Back to one conversation, at the right edge, the history tab opens.
    ASSERT_TRUE(window.CloseMergeChat(0, "carol"));
    ASSERT_FALSE(window.IsListShown());
    window.MoveWindow(QRect(QPoint(area.right() - one.width() + 1, area.top() + 40), one));
    window.ToggleHistoryPane();
    EXPECT_TRUE(onScreen()) << window.GetWindowRect().left() << "," << window.GetWindowRect().right();
    EXPECT_EQ(window.GetWindowRect().right(), area.right());
    EXPECT_EQ(window.GetWindowRect().width(), one.width() + 100);
}

// A growth and its shrink bring the window back to its place and width however often the user shows the
// list or the history tab: at the edges of the screen (where it grew inward), on a screen narrower than the
// grown window (where the growth was cut), and with the two growths nested either way. Once the user has
// moved the grown window, the shrink gives back the fixed amounts.
TEST_F(ChatWindowsMerged, AShrinkUndoesItsGrowthAtTheEdgesOfTheScreen)
{
    Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    const QRect area = CWindowWnd::WorkAreaAt(window.GetWindowRect());
    const QSize one = window.GetWindowRect().size();
    ASSERT_LT(one.width() + 100, area.width());
    const auto rect = [&] { return window.GetWindowRect(); };
    const auto text = [](const QRect& r) {
        return testing::Message() << r.left() << "," << r.top() << " " << r.width() << "x" << r.height();
    };
    const auto list = [&](bool show) {
        if (show) OpenChat(0, "carol");
        else EXPECT_TRUE(window.CloseMergeChat(0, "carol"));
        EXPECT_EQ(window.IsListShown(), show);
    };
    const auto history = [&](bool show) {
        window.ToggleHistoryPane();
        EXPECT_EQ(window.IsHistoryPaneOpen(), show);
    };

    const int narrow = area.width() - 50;   // cut by either growth
    const struct {
        const char* name;
        int left;
        int width;
    } places[] = {
        {"left edge", area.left(), one.width()},
        {"right edge", area.right() + 1 - one.width(), one.width()},
        {"50 px from the left edge", area.left() + 50, one.width()},
        {"narrow screen, left edge", area.left(), narrow},
        {"narrow screen, right edge", area.right() + 1 - narrow, narrow},
    };
    using Step = std::pair<bool, bool>;   // (the list or the history tab, shown)
    const struct {
        const char* name;
        std::vector<Step> steps;
    } orders[] = {
        {"list", {{true, true}, {true, false}}},
        {"history tab", {{false, true}, {false, false}}},
        {"history tab inside the list", {{true, true}, {false, true}, {false, false}, {true, false}}},
        {"list, then history tab, list closed first", {{true, true}, {false, true}, {true, false}, {false, false}}},
        {"history tab, then list, history closed first", {{false, true}, {true, true}, {false, false}, {true, false}}},
    };
    for (const auto& place : places) {
        const QRect start(place.left, area.top() + 40, place.width, one.height());
        for (const auto& order : orders) {
            SCOPED_TRACE(testing::Message() << place.name << ", " << order.name);
            window.MoveWindow(start);
            for (int round = 0; round < 3; ++round) {
                for (const auto& [isList, show] : order.steps) {
                    isList ? list(show) : history(show);
                    EXPECT_TRUE(area.contains(rect())) << text(rect());
                }
                EXPECT_EQ(rect(), start) << "round " << round << ": " << text(rect()) << " for " << text(start);
            }
        }
    }

    // Moved while grown: the fixed amounts (the list's left edge 100 px right, 200 px narrower; the history
    // tab's 100 px narrower).
    window.MoveWindow(QRect(area.topLeft() + QPoint(0, 40), one));
    list(true);
    window.MoveWindow(rect().translated(50, 0));
    const QRect moved = rect();
    list(false);
    EXPECT_EQ(rect(), moved.adjusted(100, 0, -100, 0));
    history(true);
    window.MoveWindow(rect().translated(-20, 10));
    const QRect movedAgain = rect();
    history(false);
    EXPECT_EQ(rect(), movedAgain.adjusted(0, 0, -100, 0));
}

TEST_F(ChatWindowsMerged, ClosingAsksAboutUnreadMessagesAndAboutAllConversations)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    OpenChat(0, "carol");
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", now, "[bs002]" + Gbk("未读"))));
    ASSERT_TRUE(WaitGui([&] { return window.FindItem(0, "bob")->GetUnreadCount() == 1; }));

    // The window with two conversations asks first; Cancel keeps it.
    ScriptBoxes({0});
    window.CloseChatInterface();
    Pump(50);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], QString::fromUtf8("要关闭当前所有聊天界面吗？"));
    EXPECT_TRUE(window.IsWindowVisible());
    // OK, then Cancel at the second question about unread messages: still open.
    ScriptBoxes({1, 0});
    boxes.clear();
    window.CloseChatInterface();
    Pump(50);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[1].startsWith(QString::fromUtf8("要关闭的聊天界面中存在未查看的消息")));
    EXPECT_EQ(client->Merged(), &window);

    // Closing bob's item asks because of his unread message; Cancel keeps it, OK closes it and narrows the window.
    const QRect wide = window.GetWindowRect();
    ScriptBoxes({0});
    EXPECT_FALSE(window.CloseMergeChat(0, "bob"));
    EXPECT_EQ(window.GetChatCount(), 2u);
    ScriptBoxes({1});
    EXPECT_TRUE(window.CloseMergeChat(0, "bob"));
    EXPECT_EQ(window.GetChatCount(), 1u);
    EXPECT_EQ(window.GetChatId(), "carol");
    EXPECT_FALSE(window.IsListShown());
    EXPECT_EQ(window.GetWindowRect().width(), wide.width() - 200);
    // The last conversation closes the window.
    auto closed = window.GetClosedEvent();
    window.CloseCurrentChat();
    EXPECT_TRUE(toolkit::WaitPumpingEvents(*closed, 5s));
    EXPECT_EQ(client->Merged(), nullptr);
}

TEST_F(ChatWindowsMerged, CtrlFSearchesContactsAndAResultOpensItsConversation)
{
    Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    OpenChat(0, "dave");   // the search stands in the list column, which two conversations show
    Key(window.GetInputEdit(), Qt::Key_F, Qt::ControlModifier);
    auto* edit = dynamic_cast<CEditUI*>(window.FindControl("MergeSearchEdit"));
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->IsVisible());
    edit->SetText("car");
    window.OnTimer(ChatInterface::TM_MERGESEARCH);
    auto* results = dynamic_cast<CFriendTreeUI*>(window.FindControl("MergeSearchTree"));
    ASSERT_NE(results, nullptr);
    ASSERT_GT(results->GetCount(), 0);
    window.GetPaintManager()->SendNotify(results->GetItemAt(0), "itemactivate");
    ASSERT_TRUE(WaitGui([&] { return window.GetChatId() == "carol"; }));
    EXPECT_EQ(dynamic_cast<CTabLayoutUI*>(window.FindControl("MergeSearchOrShowTab"))->GetCurSel(), 0);
}

TEST_F(ChatWindowsMerged, SwitchingDisplayModesMovesEveryConversationOnceAndBack)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    client->data.m_ClientOptions.ChatWidth = 600;
    client->data.m_ClientOptions.ChatHeight = 480;
    MergeChatInterface& merged = OpenChat(0, "bob");
    OpenChat(0, "carol");
    OpenChat(1, "800001");
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", now, "[bs003]one")));
    ASSERT_TRUE(WaitGui([&] { return merged.FindConversation("bob")->messages.size() == 1; }));

    // The setup menu ticks the mode in force; "分开显示聊天窗口" gives every conversation its own window.
    merged.ShowChatSetupMenu();
    CMenuWnd* menu = merged.GetOpenMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->FindItem("ChatSetupMenu_Merge")->isChecked());
    ASSERT_TRUE(menu->Choose("ChatSetupMenu_Alone"));
    ASSERT_TRUE(WaitGui([&] { return client->windows.GetChatWindows().size() == 3 && client->Merged() == nullptr; }));
    EXPECT_EQ(client->data.m_UserOptions.MergeDisplayChatWin, 0);
    EXPECT_EQ(platform::GetPrivateProfileInt("options", "MergeDisplayChatWin", -1, client->data.GetUserConfigPath()), 0);
    ChatInterface* bobWindow = client->windows.FindChatWindow(0, "bob");
    ASSERT_NE(bobWindow, nullptr);
    EXPECT_EQ(bobWindow->GetChatData()->messages.size(), 1u);
    EXPECT_TRUE(ViewText(bobWindow->GetShowEdit()).contains("one"));

    // "分开显示聊天窗口" again changes nothing; "合并显示聊天窗口" in one of them merges all three back.
    bobWindow->ShowChatSetupMenu();
    EXPECT_TRUE(bobWindow->GetOpenMenu()->FindItem("ChatSetupMenu_Alone")->isChecked());
    bobWindow->OnMenuCommand("ChatSetupMenu_Alone");
    EXPECT_EQ(client->windows.GetChatWindows().size(), 3u);
    bobWindow->OnMenuCommand("ChatSetupMenu_Merge");
    ASSERT_TRUE(WaitGui([&] { return client->Merged() != nullptr && client->windows.GetChatWindows().empty(); }));
    MergeChatInterface& again = *client->Merged();
    EXPECT_EQ(again.GetChatCount(), 3u);
    EXPECT_TRUE(again.IsListShown());
    EXPECT_EQ(again.GetWindowRect().width(), client->data.m_ClientOptions.ChatWidth + 200);
    EXPECT_EQ(again.FindConversation("bob")->messages.size(), 1u);
    EXPECT_EQ(client->data.m_UserOptions.MergeDisplayChatWin, 1);
}

TEST_F(ChatWindowsMerged, AWindowThatCannotBeMadeLeavesTheRestInTheMergedWindow)
{
    Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& merged = OpenChat(0, "bob");
    OpenChat(0, "carol");
    OpenChat(1, "800001");
    int allowed = 1;
    client->windows.SetWindowMaker([&allowed] { return allowed-- > 0; });
    client->parts.Router().ChangeChatShowMode(0);
    Pump(50);
    EXPECT_EQ(client->windows.GetChatWindows().size(), 1u);
    ASSERT_EQ(client->Merged(), &merged);
    EXPECT_EQ(merged.GetChatCount(), 2u);
    // Each conversation is held by exactly one window.
    std::set<std::string> held;
    for (ChatInterface* w : client->windows.GetChatWindows()) held.insert(w->GetChatId());
    for (const auto& [type, id] : merged.GetConversations()) EXPECT_TRUE(held.insert(id).second) << id;
    EXPECT_EQ(held.size(), 3u);
    client->windows.SetWindowMaker({});
}

TEST_F(ChatWindowsMerged, OpeningViewShowsTheLast15AndTheLinkRendersTheRest)
{
    Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    auto chat = window.FindConversation("bob");
    auto addMessages = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            CVLTChatHistoryInfo record;
            record.nMsgType = 1;
            record.SetSender("bob", Gbk("李明").c_str());
            record.tmSendTime = CTimeValue::GetCurrentTime();
            record.nMsec = i;
            const std::string text = "[bs" + std::string(i < 10 ? "00" : "0") + std::to_string(i) + "]m" + std::to_string(i);
            record.SetText(text.data(), static_cast<int>(text.size()));
            ChatInterface::AddToChatMsgVec(*chat, record);
        }
    };
    addMessages(0, 15);
    window.PictureRefresh(3);
    EXPECT_FALSE(ViewText(window.GetShowEdit()).contains(QString::fromUtf8("查看更多记录")));
    EXPECT_EQ(window.GetMsgIndex().size(), 15u);
    addMessages(15, 16);
    window.PictureRefresh(3);
    const QString view = ViewText(window.GetShowEdit());
    EXPECT_TRUE(view.contains(QString::fromUtf8("查看更多记录")));
    EXPECT_FALSE(view.contains("m0\n"));
    EXPECT_EQ(window.GetMsgIndex().size(), 15u);
    // The link renders everything, 50 at a time, and the index then holds all of them.
    window.ShowMoreMessages();
    ASSERT_TRUE(WaitGui([&] { return !window.IsTimerActive(ChatInterface::TM_SHOWMOREMSG); }));
    EXPECT_EQ(window.GetMsgIndex().size(), 16u);
    EXPECT_TRUE(ViewText(window.GetShowEdit()).contains("m0"));

    // A click on a message highlights it; a second click removes the highlight.
    const MSG_INDEX_ITEM first = window.GetMsgIndex()[0];
    QTextCursor cursor(window.GetShowEdit()->GetDocument()->findBlockByNumber(first.firstLine));
    window.GetShowEdit()->GetTextEdit()->setTextCursor(cursor);
    window.TrackMsgUnderCursor();
    ASSERT_NE(window.GetHighlightedMsg(), nullptr);
    EXPECT_EQ(window.GetHighlightedMsg()->stamp, 0);
    EXPECT_EQ(cursor.block().begin().fragment().charFormat().background().color(), QColor(0xE6, 0xE6, 0xE6));
    window.TrackMsgUnderCursor();
    EXPECT_EQ(window.GetHighlightedMsg(), nullptr);
}

// "查看更多记录" fills the view again in slices: its scroll bar stays on from the first slice to the last (it
// does not go with the emptied text and come back), and afterwards it is the text's again, so a view whose
// text fits loses it.
TEST_F(ChatWindowsMerged, TheScrollBarStaysWhileShowMoreFillsTheViewAndThenFollowsTheText)
{
    Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    auto chat = window.FindConversation("bob");
    for (int i = 0; i < 80; ++i) {
        CVLTChatHistoryInfo record;
        record.nMsgType = 1;
        record.SetSender("bob", Gbk("李明").c_str());
        record.tmSendTime = CTimeValue::GetCurrentTime();
        record.nMsec = i;
        char text[32];
        std::snprintf(text, sizeof text, "[bs%03d]m%d", i, i);
        record.SetText(text, static_cast<int>(std::strlen(text)));
        ChatInterface::AddToChatMsgVec(*chat, record);
    }
    window.PictureRefresh(3);
    QTextEdit* view = window.GetShowEdit()->GetTextEdit();
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_TRUE(WaitGui([&] { return bar->isVisible(); }));
    window.ShowMoreMessages();
    EXPECT_TRUE(bar->isVisible());   // the view is empty until the timer's first slice
    bool shown = true;
    ASSERT_TRUE(WaitGui([&] {
        shown = shown && bar->isVisible();
        return !window.IsTimerActive(ChatInterface::TM_SHOWMOREMSG);
    }));
    EXPECT_TRUE(shown);
    EXPECT_EQ(window.GetMsgIndex().size(), 80u);
    EXPECT_EQ(view->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(SaveScreenshot(window, "chat-show-more.png").empty());
    // The view emptied for good: no text to scroll, no bar.
    ChatInterface::ClearChatMsgVec(*chat);
    window.PictureRefresh(3);
    EXPECT_TRUE(WaitGui([&] { return !bar->isVisible(); }));
}

TEST_F(ChatWindowsMerged, EscapeLeavesTheSearchThenClosesTheChatInFrontThenTheWindowAndAltF4TheWindow)
{
    Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    OpenChat(0, "carol");
    // The contact search open: Escape only leaves it.
    Key(window.GetInputEdit(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(window.FindControl("MergeSearchEdit")->IsVisible());
    Key(window.GetInputEdit(), Qt::Key_Escape);
    EXPECT_FALSE(window.FindControl("MergeSearchEdit")->IsVisible());
    EXPECT_EQ(window.GetChatCount(), 2u);
    // Two conversations: the one in front closes; one left: the window closes.
    Key(window.GetInputEdit(), Qt::Key_Escape);
    EXPECT_EQ(window.GetChatCount(), 1u);
    EXPECT_EQ(window.GetChatId(), "bob");
    auto closed = window.GetClosedEvent();
    Key(window.GetInputEdit(), Qt::Key_Escape);
    EXPECT_TRUE(toolkit::WaitPumpingEvents(*closed, 5s));
    EXPECT_EQ(client->Merged(), nullptr);

    // A window of its own closes with Alt+F4.
    client->data.m_UserOptions.MergeDisplayChatWin = 0;
    ASSERT_TRUE(client->parts.Router().OnShowChatInterface(0, "dave", false));
    ChatInterface* dave = client->windows.FindChatWindow(0, "dave");
    ASSERT_NE(dave, nullptr);
    closed = dave->GetClosedEvent();
    Key(dave->GetInputEdit(), Qt::Key_F4, Qt::AltModifier);
    EXPECT_TRUE(toolkit::WaitPumpingEvents(*closed, 5s));
    EXPECT_EQ(client->windows.FindChatWindow(0, "dave"), nullptr);
}

// Records how each merged chat window was shown: whether it asked the desktop to leave the focus where it is.
using ChatShows = testing_support::WindowShows<MergeChatInterface>;

// A message for a conversation that is not open opens the merged window by itself: shown without the focus
// (the keys the user types stay where they go) and asking for attention, even right after the user clicked
// in the program. The user's own opening takes the focus.
TEST_F(ChatWindowsMerged, AWindowOpenedByAMessageDoesNotTakeTheFocus)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    client->data.m_UserOptions.MergeDisplayChatWin = 1;
    client->data.m_UserOptions.PopwinWhenUserMsg = 0;   // a friend's message opens its chat
    toolkit::NoteUserInput();   // the user has just given the program input: it may take the focus
    ChatShows shows;
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", now, "[bs004]" + Gbk("在吗"))));
    ASSERT_TRUE(WaitGui([&] { return client->Merged() && client->Merged()->IsWindowVisible(); }));
    MergeChatInterface& window = *client->Merged();
    EXPECT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains(QString::fromUtf8("在吗")); }));
    ASSERT_FALSE(shows.withoutFocus.empty());
    EXPECT_EQ(std::count(shows.withoutFocus.begin(), shows.withoutFocus.end(), false), 0) << "shown with the focus";
    EXPECT_GE(window.GetFlashCount(), 1) << "the desktop is asked for attention";

    // Opened by the user (his double-click), a conversation's window comes forward with the focus.
    window.Close(1);
    ASSERT_TRUE(WaitGui([&] { return client->Merged() == nullptr; }));
    shows.withoutFocus.clear();
    toolkit::NoteUserInput();
    DoubleClickFriend("carol");
    ASSERT_TRUE(WaitGui([&] { return client->Merged() && client->Merged()->IsWindowVisible(); }));
    ASSERT_FALSE(shows.withoutFocus.empty());
    EXPECT_FALSE(shows.withoutFocus.front());
}

TEST_F(ChatWindowsMerged, LayoutsFollowTheOwnUserType)
{
    Bot("bob", "bob123");
    LogInAlice();
    client->data.m_UserOptions.MergeDisplayChatWin = 0;
    const struct {
        int type;
        QString layout;
        bool combos, note, flockSetup, offer, download;
    } cases[] = {
        {0, "308", false, true, true, false, false},
        {1, "407", true, true, true, false, false},
        {3, "1004", false, true, true, false, true},
        {6, "308", false, true, false, true, false},
        {8, "407", false, false, true, true, false},
    };
    for (const auto& c : cases) {
        USER_DETAIL_INFO me = client->data.GetOwnUserInfo();
        me.user.userType = static_cast<uint8_t>(c.type);
        client->data.SetOwnUserInfo(me);
        auto* window = dynamic_cast<ChatInterface*>(client->windows.CreateChatWindow(1, "800001", "flock", false, false));
        ASSERT_NE(window, nullptr);
        // The history page of the side pane, where the download button stands.
        dynamic_cast<CTabLayoutUI*>(window->FindControl("ChatShowTab"))->SelectItem(2);
        EXPECT_EQ(window->GetSkinFile(), c.layout) << c.type;
        auto visible = [&](const char* name) {
            CControlUI* control = window->FindControl(name);
            return control && control->IsVisible();
        };
        EXPECT_EQ(visible("FormulaCombo"), c.combos) << c.type;
        EXPECT_EQ(visible("NoteBtn"), c.note) << c.type;
        EXPECT_EQ(visible("FlockSetupButton"), c.flockSetup) << c.type;
        EXPECT_EQ(visible("FlockChangeOfferButton"), c.offer) << c.type;
        EXPECT_EQ(visible("HistoryDownLoadButton"), c.download) << c.type;
        EXPECT_EQ(window->FindControl("TelephoneLabel") != nullptr, c.type != 3);
        if (c.type == 1 || c.type == 3) {
            dynamic_cast<CTabLayoutUI*>(window->FindControl("ChatShowTab"))->SelectItem(1);
            window->ResizeClient(600, 480);
            EXPECT_FALSE(SaveScreenshot(*window, "chat-layout-" + c.layout.toStdString() + ".png").empty());
        }
        auto closed = window->GetClosedEvent();
        window->Close(1);
        toolkit::WaitPumpingEvents(*closed, 5s);
    }
}

TEST_F(ChatWindowsMerged, NothingIsCutOffAtTheSmallestSize)
{
    // Shrunk to its smallest size, a chat window of every layout still shows the whole tool bar, font bar
    // and send row: the last button of each lies inside every pane that holds it.
    Bot("bob", "bob123");
    LogInAlice();
    client->data.m_UserOptions.MergeDisplayChatWin = 0;
    const char* rowEnds[] = {"CloseButton", "FileButton", "FlockSetupButton", "ShowHistoryButtonSel", "VersionCombo",
                             "SendMsgBtnSel"};
    for (int type : {0, 1, 3}) {
        USER_DETAIL_INFO me = client->data.GetOwnUserInfo();
        me.user.userType = static_cast<uint8_t>(type);
        client->data.SetOwnUserInfo(me);
        for (int chatType : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "own type " << type << ", chat type " << chatType);
            auto* window = dynamic_cast<ChatInterface*>(
                client->windows.CreateChatWindow(chatType, chatType == 0 ? "bob" : "800001", "chat", false, false));
            ASSERT_NE(window, nullptr);
            const QSize smallest = window->GetPaintManager()->GetMinInfo();
            window->ResizeClient(smallest.width(), smallest.height());
            Pump(50);
            EXPECT_EQ(window->GetPaintManager()->GetRoot()->GetPos().size(), smallest);
            for (const char* name : rowEnds) {
                CControlUI* control = window->FindControl(name);
                if (!control || !control->IsVisible() || !control->GetParent()->IsVisible())
                    continue;
                const QRect pos = control->GetPos();
                for (CControlUI* pane = control->GetParent(); pane; pane = pane->GetParent())
                    if (!pane->GetPos().contains(pos)) {
                        ADD_FAILURE() << name << " at " << pos.left() << "-" << pos.right() << " sticks out of "
                                      << pane->GetName().toStdString() << " " << pane->GetPos().left() << "-"
                                      << pane->GetPos().right();
                        break;
                    }
            }
            auto closed = window->GetClosedEvent();
            window->Close(1);
            toolkit::WaitPumpingEvents(*closed, 5s);
        }
    }
}

}  // namespace
