// The flock settings window in a whole client against the test chat server: opened through the main
// window's delayed opener (one window, three requests, the four pages), Apply as a table of changes (the
// flock record with only the changed fields, the card, the alert mode in config.ini), the change tracking
// and the close question, the role and selection tables, the member actions with the server's broadcasts
// and refusals, the members page of a 25-member flock (paging by the wheel, sort, filter, debounced
// search), bad texts from the server, and the timer guard's report.
#include "dialogs/FlockSetupInterface.h"

#include <gtest/gtest.h>

#include <QWheelEvent>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "dialogs/FlockTestSupport.h"
#include "foundation/CTimeValue.h"
#include "platform/Profile.h"
#include "shell/ShellText.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CTabLayoutUI.h"

using namespace flock_test;

namespace {

constexpr int32_t kCreated = peer::ChatExchanges::kFixtureFlockCreated;

// The demonstration accounts plus: flock 800003 made by bob with alice and carol as managers and dave as a
// member, and flock 800009 of 25 members (m01..m22, alice as manager, bob as creator, carol).
peer::ChatFixture FlockFixture()
{
    std::string text = testing_support::ReadFile(testing_support::SourceDir() + "/tools/peer/demo.fixture");
    text += "\nflock 800003 \"\\xd1\\xd0\\xbe\\xbf\\xd0\\xa1\\xd7\\xe9\" auth=2\n";   // 研究小组
    text += "member 800003 bob 2\nmember 800003 alice 1\nmember 800003 carol 1\nmember 800003 dave 0\n";
    text += "flock 800009 \"\\xb4\\xf3\\xc8\\xba\" auth=0\n";   // 大群
    text += "member 800009 bob 2\nmember 800009 alice 1\nmember 800009 carol 0\n";
    for (int i = 1; i <= 22; ++i) {
        char account[8];
        std::snprintf(account, sizeof account, "m%02d", i);
        text += std::string("account ") + account + " pw nick=\"N" + account + "\" presence=" + std::to_string(i % 4) + "\n";
        text += std::string("member 800009 ") + account + (i == 5 || i == 9 ? " 1\n" : " 0\n");
    }
    peer::ChatFixture fixture;
    std::string error;
    EXPECT_TRUE(peer::ChatFixture::Parse(text, fixture, error)) << error;
    return fixture;
}

class FlockSetup : public FlockDialogs {
protected:
    void SetUp() override
    {
        Start(FlockFixture());
        client->data.m_UserOptions.UseCommonFlockMsgAlert = 0;   // each flock its own alert mode
    }

    FlockSetupInterface* Window(const std::string& flockId)
    {
        return Registry().FindAs<FlockSetupInterface>(VLTWindowKind::FlockSetupInterface, flockId);
    }
    // Opens the flock's settings through the main window and waits for its information and member list.
    FlockSetupInterface* Open(const std::string& flockId, int page = 0)
    {
        client->main->DelayShowFlockSetupInterface(flockId, page);
        const bool ready = WaitGui([&] {
            FlockSetupInterface* w = Window(flockId);
            return w && vlt::FieldText(w->FlockRecord().flock.flockId) == flockId && !vlt::FieldEmpty(w->OwnMember().account);
        });
        if (!ready) return nullptr;
        FlockSetupInterface* w = Window(flockId);
        w->GetPaintManager()->UpdateLayout();
        return w;
    }
    bool Enabled(WindowImplBase& w, const char* name) { return Ctl(w, name)->IsEnabled(); }
    std::vector<std::string> RowAccounts(FlockSetupInterface& w)
    {
        std::vector<std::string> accounts;
        auto* list = Ctl<CListUI>(w, "FlockUserList");
        for (int i = 0; i < list->GetCount(); ++i)
            accounts.push_back(static_cast<CContainerUI*>(list->GetItemAt(i))->FindSubControl("FlockListItemUserName")->GetText().toStdString());
        return accounts;
    }
    int RowOf(FlockSetupInterface& w, const std::string& account)
    {
        const auto accounts = RowAccounts(w);
        for (std::size_t i = 0; i < accounts.size(); ++i)
            if (accounts[i] == account) return static_cast<int>(i);
        return -1;
    }
    std::string FlockDetail(const std::string& id, const std::string& name, uint8_t auth, const std::string& creator,
                            const std::string& intro, const std::string& bulletin)
    {
        const auto body = peer::BodyWriter(349).Text(0, 12, id).Text(12, 40, name).U8(52, auth).Text(53, 12, creator)
                              .U32(65, kCreated).Text(69, 80, intro).Text(149, 200, bulletin).Take();
        return std::string(body.begin(), body.end());
    }
};

std::string Bytes(const std::vector<uint8_t>& body) { return std::string(body.begin(), body.end()); }

}  // namespace

TEST_F(FlockSetup, OpensOnceAsksOnceAndShowsTheFlockOnItsPages)
{
    server->Exchanges().SetFlockDetail("800001", G("早盘交流群"), G("每天早上八点半交流当日行情。"), "");
    const uint64_t before = server->LastSeq();
    FlockSetupInterface* w = Open("800001");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetWidget()->windowTitle(), U("群设置"));
    EXPECT_EQ(Registry().Size(VLTWindowKind::FlockSetupInterface), 1u);
    // The three requests, once each, byte for byte.
    const struct {
        uint16_t type;
        std::vector<uint8_t> body;
    } requests[] = {
        {MSG_FLOCK_USER_LIST_REQ, peer::BodyWriter(12).Text(0, 12, "800001").Take()},
        {MSG_FLOCK_INFO_REQ, peer::BodyWriter(12).Text(0, 12, "800001").Take()},
        {MSG_FLOCK_BAN_USER_LIST_REQ, peer::BodyWriter(24).Text(0, 12, "800001").Text(12, 12, "alice").Take()},
    };
    for (const auto& r : requests) {
        const auto sent = server->WaitFor(r.type, nullptr, 5s, before);
        ASSERT_TRUE(sent.has_value()) << r.type;
        EXPECT_EQ(sent->body, r.body) << r.type;
        EXPECT_FALSE(server->WaitFor(r.type, nullptr, 50ms, sent->seq).has_value()) << r.type;
    }
    // Page 0.
    CTimeValue created;
    created.SetTime(kCreated);
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", created.GetYear(), created.GetMonth(), created.GetDay());
    EXPECT_EQ(TextOf(*w, "FlockFlagLabel"), U("800001"));
    EXPECT_EQ(TextOf(*w, "FlockCreateTimeLabel"), QString::fromLatin1(date));
    EXPECT_EQ(TextOf(*w, "FlockCNameEdit"), U("早盘交流群"));
    EXPECT_EQ(TextOf(*w, "FlockUserNumLabel"), U("4"));
    EXPECT_EQ(TextOf(*w, "FlockCreaterLabel"), U("alice"));
    EXPECT_EQ(TextOf(*w, "FlockIntroduceEdit"), U("每天早上八点半交流当日行情。"));
    EXPECT_EQ(TextOf(*w, "FlockBulletinEdit"), QString());   // the hint "目前暂无任何公告!" shows
    EXPECT_EQ(TextOf(*w, "FlockSetupTitleLable"), U("早盘交流群(800001) - 群设置 (群主)"));
    EXPECT_TRUE(Ctl<COptionUI>(*w, "AuthOptions")->IsSelected());
    EXPECT_FALSE(Enabled(*w, "ApplyBtn"));
    EXPECT_FALSE(Screenshot(*w, "flock-setup-details.png").empty());

    // A second open raises the window on the requested page and sends nothing.
    const uint64_t opened = server->LastSeq();
    client->main->DelayShowFlockSetupInterface("800001", 2);
    auto* tab = Ctl<CTabLayoutUI>(*w, "FlockSetupSwitchType");
    ASSERT_TRUE(WaitGui([&] { return tab->GetCurSel() == 2; }));
    EXPECT_EQ(Registry().Size(VLTWindowKind::FlockSetupInterface), 1u);
    for (const auto& r : requests) EXPECT_FALSE(server->WaitFor(r.type, nullptr, 50ms, opened).has_value()) << r.type;
    EXPECT_EQ(TextOf(*w, "FlockNickNameEdit"), U("王小丽"));
    EXPECT_FALSE(Screenshot(*w, "flock-setup-card.png").empty());
    // The options and ShowPage reach the four pages.
    const char* options[] = {"FlockDetialOpt", "FlockMemberOpt", "FlockCardOpt", "FlockSetupOpt"};
    for (int page : {1, 3, 0, 2}) {
        Click(*w, options[page]);
        EXPECT_EQ(tab->GetCurSel(), page) << options[page];
    }
    w->ShowPage(3);
    EXPECT_EQ(tab->GetCurSel(), 3);
    w->ShowPage(4);   // no such page
    EXPECT_EQ(tab->GetCurSel(), 3);
    EXPECT_FALSE(Screenshot(*w, "flock-setup-settings.png").empty());
    Click(*w, "MinButton");
    EXPECT_TRUE(WaitGui([&] { return w->IsIconic(); }, 2s));
}

TEST_F(FlockSetup, ApplySendsWhatChangedInOneGo)
{
    peer::ChatBot& carol = Bot("carol", "carol123");
    struct Case {
        const char* what;
        std::function<void(FlockSetupInterface&)> change;
        bool info, card;
        int alert;   // the mode stored in config.ini, -2 none
    };
    const Case cases[] = {
        {"name, introduction, bulletin and authentication",
         [](FlockSetupInterface& w) {
             w.ShowPage(0);
             Type(Ctl<CEditUI>(w, "FlockCNameEdit"), U("新早盘群"), true);
             Type(Ctl<CRichEditUI>(w, "FlockIntroduceEdit"), U("简介"));
             Type(Ctl<CRichEditUI>(w, "FlockBulletinEdit"), U("公告"));
             w.ShowPage(3);
             Click(w, "NoBodyOptions");
         },
         true, false, -2},
        {"the card alone", [](FlockSetupInterface& w) { w.ShowPage(2); Type(Ctl<CEditUI>(w, "FlockNickNameEdit"), U("小丽"), true); }, false, true, -2},
        {"the alert alone", [](FlockSetupInterface& w) { Click(w, "PreventAllOption"); }, false, false, 3},
        {"all three",
         [](FlockSetupInterface& w) {
             w.ShowPage(0);
             Type(Ctl<CEditUI>(w, "FlockCNameEdit"), U("第三次"), true);
             w.ShowPage(2);
             Type(Ctl<CEditUI>(w, "FlockNickNameEdit"), U("丽丽"), true);
             w.ShowPage(3);
             Click(w, "AutoPopUpOption");
         },
         true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlockSetupInterface* w = Open("800001", 3);
        ASSERT_NE(w, nullptr);
        const FLOCK_DETAIL_INFO stored = w->FlockRecord();
        const uint64_t before = server->LastSeq();
        c.change(*w);
        EXPECT_TRUE(Enabled(*w, "ApplyBtn"));
        const std::string name = shell::ToGbk(TextOf(*w, "FlockCNameEdit"));
        Click(*w, "ApplyBtn");
        EXPECT_FALSE(Enabled(*w, "ApplyBtn"));
        const auto info = server->WaitFor(MSG_MODIFY_FLOCK_INFO_REQ, nullptr, c.info ? 5s : 200ms, before);
        ASSERT_EQ(info.has_value(), c.info);
        if (c.info) {
            FLOCK_DETAIL_INFO expected = stored;
            vlt::CopyField(expected.flock.name, name);
            if (std::string(c.what).find("introduction") != std::string::npos) {
                vlt::CopyField(expected.intro, G("简介"));
                vlt::CopyField(expected.bulletin, G("公告"));
                expected.flock.authType = 2;
            }
            EXPECT_EQ(Bytes(info->body), std::string(reinterpret_cast<const char*>(&expected), sizeof expected));
            // The answer refreshes the window; another member sees the new name.
            EXPECT_TRUE(WaitGui([&] { return vlt::FieldText(w->FlockRecord().flock.name) == name; }));
            EXPECT_TRUE(carol.WaitFor(MSG_FLOCK_INFO_CHANGED, [&](const peer::PeerFrame& f) { return peer::ReadText(f.body, 12, 40) == name; }, 5s)
                            .has_value());
        }
        const auto card = server->WaitFor(MSG_MODIFY_FLOCK_NICKNAME_REQ, nullptr, c.card ? 5s : 100ms, before);
        ASSERT_EQ(card.has_value(), c.card);
        if (c.card) {
            EXPECT_EQ(card->body, peer::BodyWriter(64).Text(0, 12, "800001").Text(12, 12, "alice")
                                      .Text(24, 40, shell::ToGbk(TextOf(*w, "FlockNickNameEdit"))).Take());
        }
        if (c.alert != -2) {
            const std::string config = client->data.GetUserConfigPath();
            EXPECT_EQ(platform::GetPrivateProfileInt("FLOCK", "Num", -1, config), 1);
            EXPECT_EQ(platform::GetPrivateProfileText("FLOCK1", "flockname", "", 64, config), "800001");
            EXPECT_EQ(platform::GetPrivateProfileInt("FLOCK1", "MsgAlert", -1, config), c.alert);
        }
        Click(*w, "IDOKBtn");   // nothing left: closes without asking
        ASSERT_TRUE(WaitGui([&] { return Window("800001") == nullptr; }));
        Pump(150);
    }
}

// Applying changes nothing of the window's look: the details and members pages keep every control where it
// was in a fresh window, whatever was applied from whichever page and whatever the server's answers refill.
TEST_F(FlockSetup, ApplyKeepsTheLayoutOfThePages)
{
    struct Case {
        const char* what;
        const char* flockId;
        std::function<void(FlockSetupInterface&)> change;
        std::function<bool(FlockSetupInterface&)> applied;   // the change came back or was stored
    };
    const Case cases[] = {
        {"the name", "800001", [](FlockSetupInterface& w) { w.ShowPage(0); Type(Ctl<CEditUI>(w, "FlockCNameEdit"), U("新早盘群"), true); },
         [](FlockSetupInterface& w) { return vlt::FieldText(w.FlockRecord().flock.name) == G("新早盘群"); }},
        {"the bulletin as a manager", "800003",
         [](FlockSetupInterface& w) { w.ShowPage(0); Type(Ctl<CRichEditUI>(w, "FlockBulletinEdit"), U("公告")); },
         [](FlockSetupInterface& w) { return vlt::FieldText(w.FlockRecord().bulletin) == G("公告"); }},
        {"the card", "800001", [](FlockSetupInterface& w) { w.ShowPage(2); Type(Ctl<CEditUI>(w, "FlockNickNameEdit"), U("小丽"), true); },
         [](FlockSetupInterface& w) { return vlt::FieldText(w.OwnMember().nickName) == G("小丽"); }},
        {"the alert", "800002", [](FlockSetupInterface& w) { w.ShowPage(3); Click(w, "PreventAllOption"); },
         [this](FlockSetupInterface&) { return client->data.GetFromFlockMsgAlertMap("800002") == 3; }},
    };
    int shot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlockSetupInterface* w = Open(c.flockId);
        ASSERT_NE(w, nullptr);
        CPaintManagerUI* pm = w->GetPaintManager();
        // Every control of the two pages, named or not, by its place in the tree.
        auto places = [&] {
            std::vector<std::pair<QString, QRect>> rects;
            auto* tab = Ctl<CTabLayoutUI>(*w, "FlockSetupSwitchType");
            std::function<void(CControlUI*)> walk = [&](CControlUI* ctl) {
                rects.emplace_back(ctl->GetName().isEmpty() ? ctl->GetText() : ctl->GetName(), ctl->GetPos());
                if (auto* box = dynamic_cast<CContainerUI*>(ctl))
                    for (int i = 0; i < box->GetCount(); ++i) walk(box->GetItemAt(i));
            };
            for (int page : {0, 1}) {
                w->ShowPage(page);
                pm->UpdateLayout();
                walk(tab->GetItemAt(page));
            }
            return rects;
        };
        const auto before = places();
        w->ShowPage(0);
        ++shot;
        EXPECT_FALSE(Screenshot(*w, "flock-setup-before-apply-" + std::to_string(shot) + ".png").empty());
        w->Close(1);
        ASSERT_TRUE(WaitGui([&] { return Window(c.flockId) == nullptr; }));
        Pump(150);
        w = Open(c.flockId, 3);
        ASSERT_NE(w, nullptr);
        pm = w->GetPaintManager();
        c.change(*w);
        EXPECT_TRUE(Enabled(*w, "ApplyBtn"));
        Click(*w, "ApplyBtn");
        ASSERT_TRUE(WaitGui([&] { return c.applied(*w); }));
        Pump(100);   // the member list that follows a changed card
        w->ShowPage(0);
        EXPECT_FALSE(Screenshot(*w, "flock-setup-after-apply-" + std::to_string(shot) + ".png").empty());
        const auto after = places();
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].second, before[i].second) << before[i].first.toStdString();
        w->Close(1);
        ASSERT_TRUE(WaitGui([&] { return Window(c.flockId) == nullptr; }));
        Pump(150);
    }
}

TEST_F(FlockSetup, ChangeTrackingAndTheCloseQuestion)
{
    BoxRecorder boxes{client->desktop};
    FlockSetupInterface* w = Open("800001");
    ASSERT_NE(w, nullptr);
    auto* name = Ctl<CEditUI>(*w, "FlockCNameEdit");
    Type(name, U("ab"));
    EXPECT_TRUE(w->IsFlockInfoChanged());
    EXPECT_TRUE(Enabled(*w, "ApplyBtn"));
    Backspace(name, 2);   // back to the stored name
    EXPECT_FALSE(w->IsFlockInfoChanged());
    EXPECT_FALSE(Enabled(*w, "ApplyBtn"));
    // A pending change: the close button and "CancleBtn" ask, and anything but OK keeps the window.
    Type(Ctl<CEditUI>(*w, "FlockNickNameEdit"), U("x"));
    boxes.answer = 0;
    for (const char* button : {"CloseButton", "CancleBtn"}) {
        Click(*w, button);
        Pump(100);
        ASSERT_NE(Window("800001"), nullptr) << button;
    }
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text, U("你刚刚对群信息做了修改，确定不保存就退出吗?"));
    EXPECT_EQ(boxes.boxes[0].title, U("退出提示"));
    EXPECT_EQ(boxes.boxes[0].buttons, 1);
    EXPECT_EQ(server->Count(MSG_MODIFY_FLOCK_NICKNAME_REQ), 0u);
    boxes.answer = 1;
    Click(*w, "CancleBtn");
    EXPECT_TRUE(WaitGui([&] { return Window("800001") == nullptr; }));
    EXPECT_EQ(server->Count(MSG_MODIFY_FLOCK_NICKNAME_REQ), 0u);
}

TEST_F(FlockSetup, TheCommonAlertModeIsAChangeFromTheStart)
{
    client->data.m_UserOptions.UseCommonFlockMsgAlert = 1;
    client->data.m_UserOptions.CommonFlockMsgAlertType = 2;   // the flock's own mode is 1
    FlockSetupInterface* w = Open("800001", 3);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(Ctl(*w, "HitLabel")->IsVisible());
    EXPECT_TRUE(Ctl<COptionUI>(*w, "RecvNotPromptOption")->IsSelected());
    for (const char* option : {"AutoPopUpOption", "RecvAndPromptOption", "RecvNotPromptOption", "PreventAllOption"})
        EXPECT_FALSE(Enabled(*w, option)) << option;
    EXPECT_TRUE(Enabled(*w, "ApplyBtn"));
    Click(*w, "ApplyBtn");
    EXPECT_EQ(client->data.GetFromFlockMsgAlertMap("800001"), 2);
    EXPECT_FALSE(Enabled(*w, "ApplyBtn"));
}

TEST_F(FlockSetup, PermissionsFollowTheOwnRoleAndTheSelectedMember)
{
    // The role table: alice is a member of 800002, a manager of 800003, the creator of 800001.
    const struct {
        const char* flock;
        bool nameIntro, bulletin, auth, invite;
        const char* role;
    } roles[] = {
        {"800002", false, false, false, false, "群成员"},
        {"800003", false, true, true, true, "群管理员"},
        {"800001", true, true, true, true, "群主"},
    };
    for (const auto& r : roles) {
        SCOPED_TRACE(r.flock);
        FlockSetupInterface* w = Open(r.flock, 1);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(!Ctl<CEditUI>(*w, "FlockCNameEdit")->IsReadOnly(), r.nameIntro);
        EXPECT_EQ(!Ctl<CRichEditUI>(*w, "FlockIntroduceEdit")->IsReadOnly(), r.nameIntro);
        EXPECT_EQ(!Ctl<CRichEditUI>(*w, "FlockBulletinEdit")->IsReadOnly(), r.bulletin);
        for (const char* option : {"EveryOneOptions", "AuthOptions", "NoBodyOptions"}) EXPECT_EQ(Enabled(*w, option), r.auth);
        EXPECT_EQ(Enabled(*w, "InvitMembersButton"), r.invite);
        EXPECT_FALSE(Enabled(*w, "SetManagerButton"));
        EXPECT_FALSE(Enabled(*w, "DelMembersButton"));
        EXPECT_FALSE(Ctl(*w, "BanUserButton")->IsVisible());
        EXPECT_TRUE(TextOf(*w, "FlockSetupTitleLable").endsWith("(" + U(r.role) + ")")) << TextOf(*w, "FlockSetupTitleLable").toStdString();
    }
    // The selection table, with alice as creator (800001) and as manager (800003).
    const struct {
        const char* flock;
        const char* member;
        bool setManager;
        const char* text;
        bool del;
    } selections[] = {
        {"800001", "carol", true, "设置管理员", true},  {"800001", "bob", true, "解除管理员", true},
        {"800001", "alice", false, "解除管理员", false}, {"800003", "dave", false, "设置管理员", true},
        {"800003", "carol", false, "解除管理员", false}, {"800003", "bob", false, "解除管理员", false},
    };
    for (const auto& s : selections) {
        SCOPED_TRACE(std::string(s.flock) + " " + s.member);
        FlockSetupInterface* w = Window(s.flock);
        ASSERT_NE(w, nullptr);
        auto* list = Ctl<CListUI>(*w, "FlockUserList");
        ASSERT_TRUE(list->SelectItem(RowOf(*w, s.member)));
        EXPECT_EQ(Enabled(*w, "SetManagerButton"), s.setManager);
        EXPECT_EQ(TextOf(*w, "SetManagerButton"), U(s.text));
        EXPECT_EQ(Enabled(*w, "DelMembersButton"), s.del);
        // Every refill clears the selection and the two buttons again.
        w->ShowFlockMember();
        EXPECT_EQ(list->GetCurSel(), -1);
        EXPECT_FALSE(Enabled(*w, "SetManagerButton"));
        EXPECT_FALSE(Enabled(*w, "DelMembersButton"));
    }
    // A plain member still changes and applies his own card.
    FlockSetupInterface* member = Window("800002");
    const uint64_t before = server->LastSeq();
    Type(Ctl<CEditUI>(*member, "FlockNickNameEdit"), U("阿丽"), true);
    Click(*member, "ApplyBtn");
    EXPECT_TRUE(server->WaitFor(MSG_MODIFY_FLOCK_NICKNAME_REQ, nullptr, 5s, before).has_value());
    EXPECT_FALSE(server->WaitFor(MSG_MODIFY_FLOCK_INFO_REQ, nullptr, 100ms, before).has_value());
    // The title keeps the role known when the information arrived: bob makes alice a manager of 800002.
    peer::ChatBot& bob = Bot("bob", "bob123");
    ASSERT_TRUE(bob.Send(MSG_SET_FLOCK_ADMIN_REQ, peer::BodyWriter(24).Text(0, 12, "800002").Text(12, 12, "alice").Take()));
    ASSERT_TRUE(WaitGui([&] { return Enabled(*member, "InvitMembersButton"); }));
    EXPECT_TRUE(TextOf(*member, "FlockSetupTitleLable").endsWith(U("(群成员)")));
}

TEST_F(FlockSetup, MemberActionsSendTheirRequestsAndTheBroadcastsRefreshThePage)
{
    FlockSetupInterface* w = Open("800001", 1);
    ASSERT_NE(w, nullptr);
    auto* list = Ctl<CListUI>(*w, "FlockUserList");
    const auto request = [](const char* member) {
        return peer::BodyWriter(24).Text(0, 12, "800001").Text(12, 12, member).Take();
    };
    struct Action {
        const char* member;
        const char* button;
        uint16_t type;
        std::function<bool()> done;
    };
    const Action actions[] = {
        {"carol", "SetManagerButton", MSG_SET_FLOCK_ADMIN_REQ, [&] { return w->FindMember("carol") && w->FindMember("carol")->userType == 1; }},
        {"bob", "SetManagerButton", MSG_CANCEL_FLOCK_ADMIN_REQ, [&] { return w->FindMember("bob") && w->FindMember("bob")->userType == 0; }},
        {"dave", "DelMembersButton", MSG_DEL_FLOCK_USER_REQ, [&] { return RowOf(*w, "dave") < 0 && TextOf(*w, "FlockUserNumLabel") == "3"; }},
    };
    for (const Action& a : actions) {
        SCOPED_TRACE(a.member);
        const uint64_t before = server->LastSeq();
        ASSERT_TRUE(list->SelectItem(RowOf(*w, a.member)));
        Click(*w, a.button);
        const auto sent = server->WaitFor(a.type, nullptr, 5s, before);
        ASSERT_TRUE(sent.has_value());
        EXPECT_EQ(sent->body, request(a.member));
        // The broadcast refills the page, which clears the selection.
        EXPECT_TRUE(WaitGui([&] { return a.done() && list->GetCurSel() == -1; }));
    }
    // Refusals are shown by the link with its title.
    const struct {
        uint16_t type;
        const char* member;
        const char* button;
        const char* title;
    } refusals[] = {
        {MSG_SET_FLOCK_ADMIN_REQ, "bob", "SetManagerButton", "任命管理员失败"},
        {MSG_CANCEL_FLOCK_ADMIN_REQ, "carol", "SetManagerButton", "取消任命管理员失败"},
        {MSG_DEL_FLOCK_USER_REQ, "carol", "DelMembersButton", "删除成员失败"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.title);
        server->Exchanges().Refuse(r.type, G("权限不足"));
        ASSERT_TRUE(list->SelectItem(RowOf(*w, r.member)));
        Click(*w, r.button);
        EXPECT_TRUE(WaitGui([&] { return BoxesTitled(r.title) == 1; }));
        server->Exchanges().Allow(r.type);
    }
}

TEST_F(FlockSetup, TheMembersPageOfALargeFlockPagesSortsAndFilters)
{
    FlockSetupInterface* w = Open("800009", 1);
    ASSERT_NE(w, nullptr);
    auto* list = Ctl<CListUI>(*w, "FlockUserList");
    // The 10 lowest accounts, sorted creator, managers, members, each by account.
    EXPECT_EQ(RowAccounts(*w), (std::vector<std::string>{"bob", "alice", "m05", "carol", "m01", "m02", "m03", "m04", "m06",
                                                           "m07"}));
    EXPECT_EQ(TextOf(*w, "FlockUserNumLabel"), U("25"));
    const auto icon = [&](int row) {
        return static_cast<CContainerUI*>(list->GetItemAt(row))->FindSubControl("FlockListItemIcon")->GetBkImage();
    };
    EXPECT_EQ(icon(0), "res='269' restype='PNG' dest='4,4,22,22'");   // the creator, offline
    EXPECT_EQ(icon(1), "res='265' restype='PNG' dest='4,4,22,22'");   // alice, a manager, online
    // The wheel pages: 20 rows once the position reaches (10 - 5) x 32 - 1, then 25.
    const auto wheel = [&] {
        const QPoint at = list->GetPos().center();
        QWheelEvent e(QPointF(at), QPointF(w->GetWidget()->mapToGlobal(at)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w->GetWidget(), &e);
    };
    for (int limit : {10, 20}) {
        w->GetPaintManager()->UpdateLayout();
        ASSERT_GE(list->GetScrollRange(), (limit - 5) * 32 - 1) << limit;
        list->SetScrollPos((limit - 5) * 32 - 2 - 40);
        wheel();   // one notch short of the mark
        if (list->GetScrollPos() < (limit - 5) * 32 - 1) {
            EXPECT_EQ(list->GetCount(), limit);
        }
        list->SetScrollPos((limit - 5) * 32 - 1 - 20);
        wheel();   // brings it past the mark
        w->GetPaintManager()->UpdateLayout();
        EXPECT_EQ(list->GetCount(), limit + (limit == 20 ? 5 : 10));
    }
    EXPECT_EQ(w->ShownRowLimit(), 30);
    ASSERT_TRUE(list->SelectItem(RowOf(*w, "m07")));
    EXPECT_FALSE(Screenshot(*w, "flock-setup-members.png").empty());

    // The search: the button gives way to the edit, keys refresh once 500 ms after the last one, the limit
    // goes back to 10, the count stays the whole flock's, and a filter matching nobody shows everybody.
    Click(*w, "FlockSetupSearchBtn");
    auto* edit = Ctl<CEditUI>(*w, "FlockSetupSearchEdit");
    EXPECT_TRUE(edit->IsVisible());
    EXPECT_FALSE(Ctl(*w, "FlockSetupSearchBtn")->IsVisible());
    EXPECT_EQ(edit->GetText(), QString());
    Type(edit, "m1");
    Pump(200);
    EXPECT_EQ(list->GetCount(), 25);   // not yet
    EXPECT_TRUE(w->IsTimerActive(FlockSetupInterface::kSearchTimer));
    ASSERT_TRUE(WaitGui([&] { return list->GetCount() != 25; }, 2s));
    EXPECT_EQ(RowAccounts(*w), (std::vector<std::string>{"m10", "m11", "m12", "m13", "m14", "m15", "m16", "m17", "m18", "m19"}));
    EXPECT_EQ(w->ShownRowLimit(), 10);
    EXPECT_EQ(TextOf(*w, "FlockUserNumLabel"), U("25"));
    Type(edit, "zz", true);
    ASSERT_TRUE(WaitGui([&] { return RowOf(*w, "bob") == 0; }, 2s));
    EXPECT_EQ(list->GetCount(), 10);
    // The edit keeps its text as the filter after it lost the focus; the button shows it.
    edit->GetEditWidget()->clearFocus();
    Pump(50);
    EXPECT_FALSE(edit->IsVisible());
    EXPECT_EQ(TextOf(*w, "FlockSetupSearchBtn"), U("zz"));
    Type(edit, "m2", true);
    w->RefreshMembers();
    EXPECT_EQ(RowAccounts(*w), (std::vector<std::string>{"m20", "m21", "m22"}));
}

TEST_F(FlockSetup, TextsFromTheServerAreCutAndShownLiterally)
{
    FlockSetupInterface* w = Open("800001");
    ASSERT_NE(w, nullptr);
    // A change of the flock without terminators, and markup in its name.
    std::vector<uint8_t> body(349, 'x');
    std::memcpy(body.data(), "800001\0", 7);
    body[52] = 1;
    const std::string name = "<b>x</b><a href='y'>";
    std::memcpy(body.data() + 12, name.data(), name.size());
    ASSERT_TRUE(server->SendTo("alice", MSG_FLOCK_INFO_CHANGED, body));
    ASSERT_TRUE(WaitGui([&] { return vlt::FieldText(w->FlockRecord().flock.name).rfind(name, 0) == 0; }));
    EXPECT_EQ(TextOf(*w, "FlockCNameEdit").size(), 40);
    EXPECT_TRUE(TextOf(*w, "FlockCNameEdit").startsWith(QString::fromStdString(name)));
    EXPECT_EQ(TextOf(*w, "FlockIntroduceEdit").size(), 80);
    EXPECT_EQ(TextOf(*w, "FlockBulletinEdit").size(), 200);
    EXPECT_FALSE(w->IsFlockInfoChanged());
    // Information and member lists of a flock whose window is not open are freed (the sanitizers watch).
    ASSERT_TRUE(server->SendTo("alice", MSG_FLOCK_INFO_CHANGED,
                               peer::BodyWriter(349).Text(0, 12, "800002").Text(12, 40, "n").Take()));
    Pump(200);
    EXPECT_EQ(Window("800002"), nullptr);
}

namespace {

// A settings window whose timer handling fails the way a system call does.
class FailingSetup : public FlockSetupInterface {
public:
    using FlockSetupInterface::FlockSetupInterface;

protected:
    void OnTimer(uintptr_t id) override
    {
        if (id != 77) return FlockSetupInterface::OnTimer(id);
        KillTimer(77);
        errno = ENOSPC;
        throw std::runtime_error("no space");
    }
};

}  // namespace

TEST_F(FlockSetup, AFailureInTheTimerIsReportedToTheAdministrator)
{
    vlt::CopyField(client->data.m_UserOptions.AdminName, "service1");
    auto* w = new FailingSetup(client->data, Registry(), client->Program().GetDesktop(), "800001");
    ASSERT_TRUE(w->Create(nullptr, U("群设置"), UI_WNDSTYLE_FRAME, 0));
    const uint64_t before = server->LastSeq();
    w->SetTimer(77, 10);
    // The report is a chat message to the administrator account naming the place and the code.
    char text[80];
    std::snprintf(text, sizeof text, "FlockSetupInterface::HandleCustomMessage OnTimer errno=%d", ENOSPC);
    const auto frames = [&] {
        for (const auto& f : server->Frames())
            if (f.seq > before && f.fromClient &&
                std::string(f.body.begin(), f.body.end()).find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(WaitGui(frames, 5s));
    w->Close(1);
    Pump(150);
}
