// The friend request and answer windows in a whole client against the test chat server: a scripted peer
// (frank) asks alice; her request window answers through the real link (the answer bytes as the peer
// receives them) and files him; the refusal paths file nothing; a repeated request only raises the window;
// without a main window the answer still goes. An agreed answer of alice's own request opens the answer
// window, which files the new friend under the chosen group or, when closed, under "未分组用户".
#include "dialogs/AddUserReqInterface.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dialogs/AddUserRspInterface.h"
#include "dialogs/DialogsTestSupport.h"
#include "link/VLTMessageTypes.h"
#include "peer/ChatBot.h"
#include "peer/PeerFrame.h"
#include "support/WindowShows.h"
#include "toolkit/CComboUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CRichEditUI.h"

using namespace dialogs_test;

namespace {

std::vector<uint8_t> RequestBody(const std::string& requester, const std::string& nick, const std::string& target,
                                 const std::string& remark)
{
    return peer::BodyWriter(108).Text(0, 12, requester).Text(12, 40, nick).Text(52, 12, target).Text(64, 40, remark).Take();
}

std::vector<uint8_t> AnswerHead(const std::string& answerer, const std::string& nick, const std::string& requester,
                                bool agreed, const std::string& text)
{
    auto body = peer::BodyWriter(72).Text(0, 12, answerer).Text(12, 40, nick).Text(52, 12, requester).U32(64, 7)
                    .U16(68, agreed ? 1 : 0).U16(70, static_cast<uint16_t>(text.size())).Take();
    body.insert(body.end(), text.begin(), text.end());
    return body;
}

class FriendRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        platform::SetProgramDir(home.Path());
        platform::RestartRouter();
        platform::SetGuiThread();
        server = std::make_unique<peer::ChatServer>(DemoFixture());
        ASSERT_TRUE(server->Start());
        client = std::make_unique<Client>();
        ASSERT_TRUE(client->LogIn(*server, "alice", "alice123"));
        ASSERT_TRUE(WaitGui([&] { return client->data.GetFromGroupMap("3-0") != nullptr; }));
        ASSERT_TRUE(frank.Login(server->Port(0), "frank", "frank123"));
    }
    void TearDown() override
    {
        frank.Close();
        client.reset();
        if (server) server->Stop();
    }
    AddUserReqInterface* RequestWindow(const std::string& account)
    {
        return GetApp().GetWindowRegistry().FindAs<AddUserReqInterface>(VLTWindowKind::AddUserReqInterface, account);
    }
    bool WaitClosed(VLTWindowKind kind, const std::string& account)
    {
        return WaitGui([&] { return !GetApp().GetWindowRegistry().Contains(kind, account); }, 5s);
    }
    // frank asks alice; waits for the window.
    AddUserReqInterface* Ask(const std::string& remark)
    {
        EXPECT_TRUE(frank.Send(MSG_ADD_FRIEND_REQ, RequestBody("frank", G("李华"), "alice", G(remark.c_str()))));
        if (!WaitGui([&] { return RequestWindow("frank") != nullptr; })) return nullptr;
        AddUserReqInterface* window = RequestWindow("frank");
        window->GetPaintManager()->UpdateLayout();
        return window;
    }

    testing_support::TempDir home;
    std::unique_ptr<peer::ChatServer> server;
    std::unique_ptr<Client> client;
    peer::ChatBot frank;
};

}  // namespace

TEST_F(FriendRequests, AgreeingAnswersFirstThenFilesTheRequesterUnderTheChosenGroup)
{
    // A peer raised it: it comes up without the keys, and keys answer it once the user turned to it.
    testing_support::WindowShows<AddUserReqInterface> shows;
    AddUserReqInterface* window = Ask("我是李华");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(shows.withoutFocus, std::vector<bool>{true});
    EXPECT_EQ(shows.takingNoKeys, std::vector<bool>{true});
    EXPECT_FALSE(window->AnswersKeys());
    CPaintManagerUI& pm = *window->GetPaintManager();
    EXPECT_EQ(window->GetWidget()->windowTitle(), QString("frank"));
    EXPECT_TRUE(window->GetWidget()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(pm.FindControl("UserReqNameLabel")->GetText(), U("李华(frank)"));
    EXPECT_EQ(pm.FindControl("UserReqAuthInfoEdt")->GetText(), U("我是李华"));
    auto* combo = static_cast<CComboUI*>(pm.FindControl("UserReqGroupCombo"));
    // "未分组用户" first and selected, then the friend groups in the map's order, filled once.
    std::vector<QString> items;
    for (int i = 0; i < combo->GetCount(); ++i) items.push_back(combo->GetItemAt(i)->GetText());
    EXPECT_EQ(items, (std::vector<QString>{U("未分组用户"), U("我的好友"), U("同事"), U("家人")}));
    EXPECT_EQ(combo->GetCurSel(), 0);
    EXPECT_FALSE(Screenshot(*window, "friend-request.png").empty());

    // A second request from frank raises the open window and sends nothing.
    const uint64_t before = server->LastSeq();
    ASSERT_TRUE(frank.Send(MSG_ADD_FRIEND_REQ, RequestBody("frank", G("李华"), "alice", G("再问一次"))));
    Pump(300);
    EXPECT_EQ(GetApp().GetWindowRegistry().Size(VLTWindowKind::AddUserReqInterface), 1u);
    EXPECT_EQ(pm.FindControl("UserReqAuthInfoEdt")->GetText(), U("我是李华"));
    EXPECT_FALSE(server->WaitFor(MSG_ADD_FRIEND_RSP, nullptr, 100ms, before).has_value());

    // Refusing disables the group list, agreeing enables it again.
    Click(*window, "UserReqDisAgreeOpt");
    EXPECT_TRUE(window->AnswersKeys()) << "her click did not turn her to the window";
    EXPECT_FALSE(combo->IsEnabled());
    Click(*window, "UserReqAgreeOpt");
    EXPECT_TRUE(combo->IsEnabled());

    combo->SelectItem(2);   // 同事
    Click(*window, "IDOKButton");
    const auto answer = frank.WaitFor(MSG_ADD_FRIEND_RSP, nullptr, 5s);
    ASSERT_TRUE(answer.has_value());
    const std::string text = G("添加好友成功！");
    ASSERT_EQ(answer->body.size(), 86u);
    std::vector<uint8_t> expected = AnswerHead("alice", G("王小丽"), "frank", true, text);
    std::memcpy(expected.data() + 64, answer->body.data() + 64, 4);   // the sequence number is the client's
    EXPECT_EQ(answer->body, expected);
    // Filed after the answer: the friend map, the group told to the server, the profile asked.
    ASSERT_TRUE(WaitGui([&] { return client->data.GetFromFriendMap("frank") != nullptr; }));
    EXPECT_EQ(static_cast<int>(client->data.GetFromFriendMap("frank")->groupId), 2);
    const auto answered = server->WaitFor(MSG_ADD_FRIEND_RSP, nullptr, 1s);
    const auto turned = server->WaitFor(MSG_TURN_TO_GROUP, nullptr, 5s);
    ASSERT_TRUE(answered && turned);
    EXPECT_LT(answered->seq, turned->seq);
    EXPECT_TRUE(server->WaitFor(MSG_USER_DETAIL_INFO_REQ_NEW, nullptr, 5s, answered->seq).has_value());
    EXPECT_TRUE(WaitClosed(VLTWindowKind::AddUserReqInterface, "frank"));
}

TEST_F(FriendRequests, EveryOtherWayOutRefusesAndFilesNothing)
{
    const char* ways[] = {"UserReqDisAgreeOpt+IDOKButton", "CloseButton", "CancleButton"};
    for (std::size_t i = 0; i < std::size(ways); ++i) {
        AddUserReqInterface* window = Ask("你好");
        ASSERT_NE(window, nullptr) << ways[i];
        const std::string way = ways[i];
        if (way.find('+') != std::string::npos) {
            Click(*window, "UserReqDisAgreeOpt");
            Click(*window, "IDOKButton");
        } else {
            Click(*window, way.c_str());
        }
        const auto answer = frank.WaitFor(MSG_ADD_FRIEND_RSP, nullptr, 5s, i);
        ASSERT_TRUE(answer.has_value()) << way;
        const std::string text = G("拒绝您的好友邀请");
        ASSERT_EQ(answer->body.size(), 88u) << way;
        std::vector<uint8_t> expected = AnswerHead("alice", G("王小丽"), "frank", false, text);
        std::memcpy(expected.data() + 64, answer->body.data() + 64, 4);
        EXPECT_EQ(answer->body, expected) << way;
        ASSERT_TRUE(WaitClosed(VLTWindowKind::AddUserReqInterface, "frank")) << way;
        Pump(150);
    }
    EXPECT_EQ(client->data.GetFromFriendMap("frank"), nullptr);
    EXPECT_EQ(server->Count(MSG_TURN_TO_GROUP), 0u);
    EXPECT_EQ(frank.Received(MSG_ADD_FRIEND_RSP).size(), 3u);
}

TEST_F(FriendRequests, WithoutAMainWindowTheAnswerStillGoesAndNothingIsFiled)
{
    AddUserReqInterface* window = Ask("");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetPaintManager()->FindControl("UserReqNameLabel")->GetText(), U("李华(frank)"));
    // The main window goes and leaves the request window open (the program's main window closes its child
    // windows as it goes; here the request window alone is tried).
    client->main->Commands().closeChildWindows = {};
    auto closed = client->main->GetClosedEvent();
    client->main->Close(0);
    toolkit::WaitPumpingEvents(*closed, 5s);
    client->main = nullptr;
    ASSERT_EQ(MainInterface::Current(), nullptr);
    ASSERT_EQ(RequestWindow("frank"), window);
    Click(*window, "IDOKButton");
    const auto answer = frank.WaitFor(MSG_ADD_FRIEND_RSP, nullptr, 5s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body.size(), 86u);
    Pump(200);
    EXPECT_EQ(client->data.GetFromFriendMap("frank"), nullptr);
}

TEST(FriendRequestLabels, NameLabelTable)
{
    const struct {
        std::string account, nick, label;
    } cases[] = {
        {"frank", G("李华"), G("李华(frank)")},
        {"frank", "", "frank(frank)"},      // no nickname: the account twice
        {"", G("李华"), " "},               // no account: a blank
        {"abcdefghijk", std::string(39, 'n'), (std::string(39, 'n') + "(abcdefghijk)").substr(0, 63)},
    };
    for (const auto& c : cases) EXPECT_EQ(AddUserReqInterface::NameLabelText(c.account, c.nick), c.label) << c.account;
}

TEST_F(FriendRequests, AnAgreedAnswerOpensTheAnswerWindowWhichFilesTheNewFriend)
{
    struct Case {
        const char* button;
        int comboItem;
        int groupId;
    };
    // OK files under the chosen group; the close button under "未分组用户" (group 0).
    const Case cases[] = {{"IDOKButton", 3, 3}, {"CloseButton", 1, 0}};
    for (const Case& c : cases) {
        client->data.ClearFriendMap();
        ASSERT_TRUE(server->SendTo("alice", MSG_ADD_FRIEND_RSP, AnswerHead("frank", G("李华"), "alice", true, G("添加好友成功！"))));
        ASSERT_TRUE(WaitGui([&] { return GetApp().GetWindowRegistry().Contains(VLTWindowKind::AddUserRspInterface, "frank"); }));
        auto* window = GetApp().GetWindowRegistry().FindAs<AddUserRspInterface>(VLTWindowKind::AddUserRspInterface, "frank");
        ASSERT_NE(window, nullptr);
        window->GetPaintManager()->UpdateLayout();
        EXPECT_EQ(window->GetWidget()->windowTitle(), QString("frank"));
        EXPECT_FALSE(window->GetWidget()->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(window->GetPaintManager()->FindControl("UserRspNameLabel")->GetText(), U("李华(frank)"));
        auto* combo = static_cast<CComboUI*>(window->GetPaintManager()->FindControl("UserRspGroupCombo"));
        EXPECT_EQ(combo->GetCount(), 4);
        if (c.groupId == 3) {
            EXPECT_FALSE(Screenshot(*window, "friend-answer.png").empty());
        }
        combo->SelectItem(c.comboItem);
        Click(*window, c.button);
        ASSERT_TRUE(WaitGui([&] { return client->data.GetFromFriendMap("frank") != nullptr; })) << c.button;
        EXPECT_EQ(static_cast<int>(client->data.GetFromFriendMap("frank")->groupId), c.groupId) << c.button;
        ASSERT_TRUE(WaitClosed(VLTWindowKind::AddUserRspInterface, "frank"));
        Pump(150);
    }
}
