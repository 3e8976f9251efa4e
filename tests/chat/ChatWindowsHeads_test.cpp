// The head and side of a chat window in a client logged in to the test chat server: a flock's picture,
// title, member list and bulletin; the own speaking ban of each conversation of a merged window; the
// formula boxes and the side-pane buttons by own user type.
#include <gtest/gtest.h>

#include "chat/ChatTestSupport.h"
#include "controls/CFriendTreeUI.h"
#include "peer/ChatExchanges.h"
#include "toolkit/CComboUI.h"
#include "toolkit/COptionUI.h"

using namespace chat_test;

namespace {

using ChatWindowsHeads = ChatLinkFixture;

QString Text(ChatInterface& window, const char* name)
{
    CControlUI* control = window.FindControl(name);
    return control ? control->GetText() : QString("<none>");
}

CRichEditUI* Bulletin(ChatInterface& window) { return dynamic_cast<CRichEditUI*>(window.FindControl("FlockBulletinEdit")); }

bool Visible(ChatInterface& window, const char* name)
{
    CControlUI* control = window.FindControl(name);
    return control && control->IsVisible();
}

TEST_F(ChatWindowsHeads, AFlockChatShowsItsPictureNameMembersAndBulletin)
{
    Bot("bob", "bob123");
    server->Exchanges().SetFlockDetail("800001", Gbk("早盘交流群"), Gbk("每天开盘前交流"), Gbk("周五收盘后聚餐，请在群里报名。"));
    LogInAlice();
    MergeChatInterface& window = OpenChat(1, "800001");
    EXPECT_TRUE(window.FindControl("IconLabel")->GetBkImage().contains("res='220'"));
    EXPECT_EQ(Text(window, "UserNameLabel"), QString::fromUtf8("早盘交流群(800001)"));
    EXPECT_FALSE(Visible(window, "UserStateLabel"));
    // The bulletin and the members come with the flock's details.
    ASSERT_TRUE(WaitGui([&] { return ViewText(Bulletin(window)) == QString::fromUtf8("周五收盘后聚餐，请在群里报名。"); }));
    auto* members = dynamic_cast<CFriendTreeUI*>(window.FindControl("FlockFriendTree"));
    ASSERT_NE(members, nullptr);
    ASSERT_TRUE(WaitGui([&] { return members->FindNode("bob") && members->FindNode("dave"); }));
    ASSERT_TRUE(WaitGui([&] { return Text(window, "FlockStateLabel") == "(2/4)"; }));
    for (int i = 0; i < 3; ++i) {
        const int32_t now = CTimeValue::GetCurrentTime().GetTime();
        auto record = std::make_unique<CVLTChatHistoryInfo>();
        record->SetSender("bob", Gbk("李明").c_str());
        record->tmSendTime.SetTime(now);
        record->nMsec = 100 + i;
        const std::string text = "[bs10" + std::to_string(i) + "]" + Gbk(i == 1 ? "下午的会改到三点" : "收到，谢谢");
        record->SetText(text.data(), static_cast<int>(text.size()));
        window.ShowReceivedMessage(std::move(record), 0);
    }
    EXPECT_FALSE(SaveScreenshot(window, "chat-flock-members-bulletin.png").empty());

    // A member's row opens the member's friend chat with the friend's record: bob's role (1, a manager)
    // never stands in for his user type. Own user types 3, 6 and 7 open nothing from the list.
    for (int ownType : {3, 6, 7}) {
        USER_DETAIL_INFO me = client->data.GetOwnUserInfo();
        me.user.userType = static_cast<uint8_t>(ownType);
        client->data.SetOwnUserInfo(me);
        window.GetPaintManager()->SendNotify(members->FindNode("bob"), "itemactivate");
        Pump(50);
        EXPECT_EQ(window.GetChatCount(), 1u) << ownType;
    }
    USER_DETAIL_INFO me = client->data.GetOwnUserInfo();
    me.user.userType = 0;
    client->data.SetOwnUserInfo(me);
    window.GetPaintManager()->SendNotify(members->FindNode("bob"), "itemactivate");
    ASSERT_TRUE(WaitGui([&] { return window.GetChatId() == "bob"; }));
    EXPECT_EQ(window.GetChatType(), 0);
    EXPECT_EQ(window.FindConversation("bob")->peer.user.userType, client->data.GetFromFriendMap("bob")->user.userType);
    EXPECT_EQ(client->data.GetFromFriendMap("bob")->user.userType, 0);

    // Without a bulletin the pane says so.
    server->Exchanges().SetFlockDetail("800002", Gbk("期货研究组"), "", "");
    OpenChat(1, "800002");
    ASSERT_TRUE(WaitGui([&] { return ViewText(Bulletin(window)) == QString::fromUtf8("目前暂无任何公告！"); }));
}

TEST_F(ChatWindowsHeads, EachConversationOfTheMergedWindowKeepsItsOwnSpeakingBan)
{
    Bot("bob", "bob123");
    const int32_t until = CTimeValue::GetCurrentTime().GetTime() + 3600;
    server->Exchanges().SetBan("800001", "alice", 1, until);
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    CRichEditUI* input = window.GetInputEdit();
    const char* const buttons[] = {"SendMsgBtn", "AddExpressionButton", "ScreenshotButton", "ScreenshotButtonSel", "AddPictureButton"};
    auto enabledButtons = [&] {
        int n = 0;
        for (const char* name : buttons) n += window.FindControl(name) && window.FindControl(name)->IsEnabled();
        return n;
    };
    CTimeValue end;
    end.SetTime(until);
    const QString banText = QString::fromUtf8("您已被禁言至") + QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", end.GetYear(), end.GetMonth(),
                                                                               end.GetDay(), end.GetHour(), end.GetMinute(), end.GetSecond());
    // The flock's ban comes with its details: a read-only input with the ban's end and the five buttons off.
    SetInput(input, Gbk("给李明的草稿"));
    OpenChat(1, "800001");
    ASSERT_TRUE(WaitGui([&] { return input->IsReadOnly(); }));
    EXPECT_EQ(ViewText(input), banText);
    EXPECT_EQ(enabledButtons(), 0);

    // Each switch applies the conversation's own state; the ban text is never kept as unsent input.
    const struct {
        int chatType;
        const char* id;
        bool readOnly;
        QString input;
    } steps[] = {
        {0, "bob", false, QString::fromUtf8("给李明的草稿")},
        {1, "800001", true, banText},
        {0, "bob", false, QString::fromUtf8("给李明的草稿")},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.id);
        window.ShowConversation(step.chatType, step.id);
        EXPECT_EQ(input->IsReadOnly(), step.readOnly);
        EXPECT_EQ(ViewText(input), step.input);
        EXPECT_EQ(enabledButtons(), step.readOnly ? 0 : 5);
        EXPECT_TRUE(window.FindConversation("800001")->unsentInput.empty());
    }
    // A state-0 record clears only the ban's own text: the user's typed text stays.
    window.UpdateBanUserState(0, 0);
    EXPECT_EQ(ViewText(input), QString::fromUtf8("给李明的草稿"));
    window.ShowConversation(1, "800001");
    client->data.ModifyBanUserInfo("800001", "alice", 0, end);
    window.UpdateBanUserState(0, 0);
    EXPECT_FALSE(input->IsReadOnly());
    EXPECT_EQ(input->GetTextLength(), 0);
    EXPECT_EQ(enabledButtons(), 5);
}

TEST_F(ChatWindowsHeads, FormulaBoxesAndSidePaneButtonsFollowTheOwnUserType)
{
    Bot("bob", "bob123");
    LogInAlice();
    client->data.m_UserOptions.MergeDisplayChatWin = 0;
    auto open = [&](int userType) {
        USER_DETAIL_INFO me = client->data.GetOwnUserInfo();
        me.user.userType = static_cast<uint8_t>(userType);
        client->data.SetOwnUserInfo(me);
        auto* window = dynamic_cast<ChatInterface*>(client->windows.CreateChatWindow(0, "bob", "bob", false, false));
        EXPECT_NE(window, nullptr);
        return window;
    };
    auto close = [](ChatInterface* window) {
        auto closed = window->GetClosedEvent();
        window->Close(1);
        toolkit::WaitPumpingEvents(*closed, 5s);
    };
    auto items = [](ChatInterface& window, const char* name) {
        std::vector<QString> out;
        auto* combo = dynamic_cast<CComboUI*>(window.FindControl(name));
        for (int i = 0; combo && i < combo->GetCount(); ++i) out.push_back(combo->GetItemAt(i)->GetText());
        return out;
    };
    // Own user type 1: the three boxes hold formula.ini's lists, the first entry chosen; empty lists stay empty.
    client->data.m_OptionList = {Gbk("均线"), "MACD"};
    client->data.m_CycleList = {Gbk("日线")};
    client->data.m_VersionList = {};
    ChatInterface* window = open(1);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(items(*window, "FormulaCombo"), (std::vector<QString>{QString::fromUtf8("均线"), "MACD"}));
    EXPECT_EQ(items(*window, "CycleCombo"), std::vector<QString>{QString::fromUtf8("日线")});
    EXPECT_TRUE(items(*window, "VersionCombo").empty());
    EXPECT_EQ(dynamic_cast<CComboUI*>(window->FindControl("FormulaCombo"))->GetCurSel(), 0);
    EXPECT_TRUE(Visible(*window, "FormulaBar"));
    window->ResizeClient(600, 480);
    EXPECT_FALSE(SaveScreenshot(*window, "chat-layout-407-friend.png").empty());
    close(window);
    // Own user type 8 (the same layout): no boxes, no row for them.
    window = open(8);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(Visible(*window, "FormulaBar"));
    EXPECT_FALSE(Visible(*window, "FormulaCombo"));
    close(window);

    // Own user type 3: the side pane hides and shows with the two buttons beside it; hiding it closes
    // the history tab and gives its 100 px back.
    window = open(3);
    ASSERT_NE(window, nullptr);
    window->ResizeClient(600, 480);
    auto click = [&](const char* name) { window->GetPaintManager()->SendNotify(window->FindControl(name), "click"); };
    EXPECT_TRUE(Visible(*window, "HideFriendInfoButton"));
    EXPECT_FALSE(Visible(*window, "ShowFriendInfoButton"));
    EXPECT_TRUE(Visible(*window, "UserInfoShow"));
    click("ShowHistoryButton");
    ASSERT_TRUE(window->IsHistoryPaneOpen());
    const QRect withHistory = window->GetWindowRect();
    click("HideFriendInfoButton");
    EXPECT_FALSE(Visible(*window, "UserInfoShow"));
    EXPECT_FALSE(window->IsHistoryPaneOpen());
    EXPECT_EQ(window->GetWindowRect().width(), withHistory.width() - 100);
    EXPECT_FALSE(Visible(*window, "HideFriendInfoButton"));
    EXPECT_TRUE(Visible(*window, "ShowFriendInfoButton"));
    EXPECT_FALSE(SaveScreenshot(*window, "chat-layout-1004-pane-hidden.png").empty());
    click("ShowFriendInfoButton");
    EXPECT_TRUE(Visible(*window, "UserInfoShow"));
    EXPECT_TRUE(dynamic_cast<COptionUI*>(window->FindControl("UserInfoOption"))->IsSelected());
    EXPECT_TRUE(Visible(*window, "HideFriendInfoButton"));
    // The history button opens the pane again when it was hidden.
    click("HideFriendInfoButton");
    click("ShowHistoryButton");
    EXPECT_TRUE(Visible(*window, "UserInfoShow"));
    EXPECT_TRUE(window->IsHistoryPaneOpen());
    EXPECT_TRUE(Visible(*window, "HideFriendInfoButton"));
    EXPECT_FALSE(Visible(*window, "ShowFriendInfoButton"));
    close(window);
}

}  // namespace
