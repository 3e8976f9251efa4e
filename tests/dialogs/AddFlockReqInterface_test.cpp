// The join application and admission windows in a whole client against the test chat server: frank (a
// ChatBot) applies to alice's flock, her application window answers through the real link (the answer bytes
// as frank receives them) for every way out; a repeated application raises the window, another applicant
// gets his own, an application for a flock she is not in opens nothing. bob agrees to alice's application to
// his flock: the admission window adds the flock and sends the nickname when one is typed.
#include "dialogs/AddFlockReqInterface.h"

#include <gtest/gtest.h>

#include "controls/CFriendTreeUI.h"
#include "dialogs/AddFlockRspInterface.h"
#include "dialogs/FlockTestSupport.h"
#include "toolkit/COptionUI.h"

using namespace flock_test;

namespace {

// The demonstration accounts plus flock 800005 of bob's, in which alice is not.
peer::ChatFixture JoinFixture()
{
    peer::ChatFixture fixture;
    std::string text = testing_support::ReadFile(testing_support::SourceDir() + "/tools/peer/demo.fixture");
    text += "\naccount frank frank123 nick=\"\\xc0\\xee\\xbb\\xaa\" presence=1\n";   // 李华
    text += "flock 800005 \"\\xb6\\xcc\\xcf\\xdf\\xc8\\xba\" auth=1\nmember 800005 bob 2\n";   // 短线群
    std::string error;
    EXPECT_TRUE(peer::ChatFixture::Parse(text, fixture, error)) << error;
    return fixture;
}

std::vector<uint8_t> Application(const std::string& applicant, const std::string& nick, const std::string& flock,
                                 const std::string& remark)
{
    return peer::BodyWriter(104).Text(0, 12, applicant).Text(12, 40, nick).Text(52, 12, flock).Text(64, 40, remark).Take();
}

std::vector<uint8_t> Answer(const std::string& applicant, const std::string& nick, const std::string& flock,
                            const std::string& flockName, bool agree, const std::string& text)
{
    auto body = peer::BodyWriter(108).Text(0, 12, applicant).Text(12, 40, nick).Text(52, 12, flock).Text(64, 40, flockName)
                    .U16(104, agree ? 1 : 0).U16(106, static_cast<uint16_t>(text.size())).Take();
    body.insert(body.end(), text.begin(), text.end());
    return body;
}

class JoinFlock : public FlockDialogs {
protected:
    void SetUp() override { Start(JoinFixture()); }
    AddFlockReqInterface* Application(const std::string& key)
    {
        return Registry().FindAs<AddFlockReqInterface>(VLTWindowKind::AddFlockReqInterface, key);
    }
    AddFlockRspInterface* Admission(const std::string& flock)
    {
        return Registry().FindAs<AddFlockRspInterface>(VLTWindowKind::AddFlockRspInterface, flock);
    }
    AddFlockReqInterface* Apply(peer::ChatBot& bot, const std::string& account, const std::string& nick, const std::string& remark)
    {
        EXPECT_TRUE(bot.Send(MSG_JOIN_FLOCK_REQ, ::Application(account, nick, "800001", remark)));
        if (!WaitGui([&] { return Application("800001-" + account) != nullptr; })) return nullptr;
        AddFlockReqInterface* w = Application("800001-" + account);
        w->GetPaintManager()->UpdateLayout();
        return w;
    }
};

}  // namespace

TEST_F(JoinFlock, TheApplicationWindowAnswersEveryWayOut)
{
    peer::ChatBot& frank = Bot("frank", "frank123");
    const struct {
        const char* way;
        bool agree;
    } ways[] = {{"IDOKButton", true}, {"CloseButton", false}, {"CancleButton", false}, {"FlockReqDisAgreeOpt+IDOKButton", false}};
    for (std::size_t i = 0; i < std::size(ways); ++i) {
        const std::string way = ways[i].way;
        SCOPED_TRACE(way);
        AddFlockReqInterface* w = Apply(frank, "frank", G("李华"), G("我是<b>李华</b>"));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->GetWidget()->windowTitle(), U("800001-frank"));
        EXPECT_EQ(TextOf(*w, "UserNameLabel"), U("李华(frank)"));
        EXPECT_EQ(TextOf(*w, "FlockNameLabel"), U("早盘交流群(800001)"));
        EXPECT_EQ(TextOf(*w, "FlockReqAuthInfoEdt"), U("我是<b>李华</b>"));   // shown as it is
        EXPECT_TRUE(Ctl<COptionUI>(*w, "FlockReqAgreeOpt")->IsSelected());
        if (i == 0) {
            EXPECT_FALSE(Screenshot(*w, "flock-join-application.png").empty());
            // The same applicant again raises the window; another applicant gets his own.
            ASSERT_TRUE(frank.Send(MSG_JOIN_FLOCK_REQ, ::Application("frank", G("李华"), "800001", G("再问"))));
            ASSERT_TRUE(frank.Send(MSG_JOIN_FLOCK_REQ, ::Application("erin", "", "800001", "")));
            ASSERT_TRUE(WaitGui([&] { return Application("800001-erin") != nullptr; }));
            EXPECT_EQ(Registry().Size(VLTWindowKind::AddFlockReqInterface), 2u);
            EXPECT_EQ(TextOf(*w, "FlockReqAuthInfoEdt"), U("我是<b>李华</b>"));
            EXPECT_EQ(TextOf(*Application("800001-erin"), "UserNameLabel"), U("erin(erin)"));
            Application("800001-erin")->Close(1);
        }
        if (way.find('+') != std::string::npos) {
            Click(*w, "FlockReqDisAgreeOpt");
            Click(*w, "IDOKButton");
        } else {
            Click(*w, way.c_str());
        }
        const auto answer = frank.WaitFor(MSG_JOIN_FLOCK_RSP, nullptr, 5s, i);
        ASSERT_TRUE(answer.has_value());
        const std::string text = G(ways[i].agree ? "申请加入群成功！" : "拒绝您的入群申请");
        EXPECT_EQ(answer->body.size(), 124u);
        EXPECT_EQ(answer->body, Answer("frank", G("李华"), "800001", G("早盘交流群"), ways[i].agree, text));
        ASSERT_TRUE(WaitGui([&] { return Application("800001-frank") == nullptr; }));
        Pump(150);
    }
    EXPECT_EQ(frank.Received(MSG_JOIN_FLOCK_RSP).size(), std::size(ways));
    // An application for a flock alice is not in opens nothing and answers nothing.
    const uint64_t before = server->LastSeq();
    ASSERT_TRUE(server->SendTo("alice", MSG_JOIN_FLOCK_REQ, ::Application("frank", G("李华"), "800005", "")));
    Pump(300);
    EXPECT_EQ(Registry().Size(VLTWindowKind::AddFlockReqInterface), 0u);
    EXPECT_FALSE(server->WaitFor(MSG_JOIN_FLOCK_RSP, nullptr, 100ms, before).has_value());
}

TEST_F(JoinFlock, TheAdmissionWindowAddsTheFlockAndSendsANicknameOnlyWhenTyped)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    const struct {
        const char* way;
        const char* nick;   // typed before the click; null: none
        bool refuseNick;
    } ways[] = {{"IDOKButton", "小丽", false}, {"IDOKButton", nullptr, false}, {"CloseButton", "x", false},
                {"CancleButton", nullptr, false}, {"IDOKButton", "丽丽", true}};
    for (const auto& w : ways) {
        SCOPED_TRACE(std::string(w.way) + (w.nick ? " typed" : "") + (w.refuseNick ? " refused" : ""));
        client->data.DelFromFlockMap("800005");
        if (CTreeNodeUI* node = client->main->GetFlockTree()->FindNode("800005")) client->main->GetFlockTree()->Remove(node);
        if (w.refuseNick) server->Exchanges().Refuse(MSG_MODIFY_FLOCK_NICKNAME_REQ, G("昵称不合法"));
        const uint64_t before = server->LastSeq();
        ASSERT_TRUE(bob.Send(MSG_JOIN_FLOCK_RSP, Answer("alice", G("王小丽"), "800005", G("短线群"), true, G("申请加入群成功！"))));
        ASSERT_TRUE(WaitGui([&] { return Admission("800005") != nullptr; }));
        AddFlockRspInterface* window = Admission("800005");
        window->GetPaintManager()->UpdateLayout();
        EXPECT_EQ(window->GetWidget()->windowTitle(), U("800005"));
        EXPECT_EQ(TextOf(*window, "FlockRspNameLabel"), U("短线群(800005)"));
        // It came up without the keys: she turns to it with a click in the field.
        if (w.nick) {
            Click(*window, "FlockRspNickNameEdt");
            Type(Ctl<CEditUI>(*window, "FlockRspNickNameEdt"), U(w.nick));
        }
        if (std::string(w.way) == "IDOKButton" && w.nick && !w.refuseNick) {
            EXPECT_FALSE(Screenshot(*window, "flock-join-admission.png").empty());
        }
        Click(*window, w.way);
        ASSERT_TRUE(WaitGui([&] { return Admission("800005") == nullptr; }));
        auto flock = client->data.GetFromFlockMap("800005");
        ASSERT_NE(flock, nullptr);
        EXPECT_EQ(vlt::FieldText(flock->name), G("短线群"));
        EXPECT_NE(client->main->GetFlockTree()->FindNode("800005"), nullptr);
        const bool sends = std::string(w.way) == "IDOKButton" && w.nick;
        const auto nick = server->WaitFor(MSG_MODIFY_FLOCK_NICKNAME_REQ, nullptr, sends ? 5s : 150ms, before);
        ASSERT_EQ(nick.has_value(), sends);
        if (sends) {
            EXPECT_EQ(nick->body, peer::BodyWriter(64).Text(0, 12, "800005").Text(12, 12, "alice").Text(24, 40, G(w.nick)).Take());
        }
        if (w.refuseNick) {
            EXPECT_TRUE(WaitGui([&] { return BoxesTitled("修改群昵称失败") == 1; }));
            EXPECT_NE(client->data.GetFromFlockMap("800005"), nullptr);
            server->Exchanges().Allow(MSG_MODIFY_FLOCK_NICKNAME_REQ);
        }
        Pump(150);
    }
}

// frank applies to flock 800001, whose creator alice and manager bob both get the application; bob agrees
// first. alice's window, still open, is closed as soon as frank shows up among the members, without an
// answer: her "取消" there told frank, a member by then, "拒绝您的入群申请", and her "确定" admitted him twice.
// An application whose applicant has not joined stays open.
TEST_F(JoinFlock, AnotherManagersAdmissionClosesTheApplicationWithoutAnAnswer)
{
    peer::ChatBot& frank = Bot("frank", "frank123");
    peer::ChatBot& bob = Bot("bob", "bob123");
    client->Link()->ProcessFlockUserListRequest("800001");
    ASSERT_TRUE(WaitGui([&] { return client->data.GetFromFlockUserMap("800001", "dave") != nullptr; }));
    ASSERT_NE(Apply(frank, "frank", G("李华"), ""), nullptr);
    ASSERT_TRUE(frank.Send(MSG_JOIN_FLOCK_REQ, ::Application("erin", "", "800001", "")));
    ASSERT_TRUE(WaitGui([&] { return Application("800001-erin") != nullptr; }));
    ASSERT_TRUE(bob.WaitFor(MSG_JOIN_FLOCK_REQ, nullptr, 5s).has_value());

    ASSERT_TRUE(bob.Send(MSG_JOIN_FLOCK_RSP, Answer("frank", G("李华"), "800001", G("早盘交流群"), true, G("申请加入群成功！"))));
    ASSERT_TRUE(WaitGui([&] { return client->data.GetFromFlockUserMap("800001", "frank") != nullptr; }));
    EXPECT_TRUE(WaitGui([&] { return Application("800001-frank") == nullptr; }));
    EXPECT_NE(Application("800001-erin"), nullptr);
    Pump(300);
    EXPECT_EQ(frank.Received(MSG_JOIN_FLOCK_RSP).size(), 1u);   // bob's, passed on by the server
    Application("800001-erin")->Close(1);
}

// The flock is dismissed while alice has its settings and frank's application to it open: both close with
// the flock's node and chat, instead of staying to offer invitations, member changes and an answer for a
// flock that is gone.
TEST_F(JoinFlock, ADismissedFlockClosesItsSettingsAndApplications)
{
    peer::ChatBot& frank = Bot("frank", "frank123");
    ASSERT_NE(Apply(frank, "frank", G("李华"), ""), nullptr);
    client->main->DelayShowFlockSetupInterface("800001", 1);
    ASSERT_TRUE(WaitGui([&] { return Registry().Contains(VLTWindowKind::FlockSetupInterface, "800001"); }));
    ASSERT_TRUE(server->SendTo("alice", MSG_FLOCK_DISMISSED, peer::BodyWriter(12).Text(0, 12, "800001").Take()));
    ASSERT_TRUE(WaitGui([&] { return client->main->GetFlockTree()->FindNode("800001") == nullptr; }));
    EXPECT_TRUE(WaitGui([&] {
        return !Registry().Contains(VLTWindowKind::FlockSetupInterface, "800001") && Application("800001-frank") == nullptr;
    }));
    Pump(300);
    EXPECT_TRUE(frank.Received(MSG_JOIN_FLOCK_RSP).empty());
}
