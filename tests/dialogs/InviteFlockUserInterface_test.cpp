// The flock invitation window, run modally from the settings window of a 30-member flock in which alice is a
// manager: the counts (470, then 469), the contact tree's groups, members and listed friends refused with
// their warning, a group node adding nothing, the debounced search with its marked hits and the way back,
// removing from the send list, the presence icons of the listed friends (those of the main contact tree), and
// the invitations sent in list order (the invited ChatBot receives his).
#include "dialogs/InviteFlockUserInterface.h"

#include <gtest/gtest.h>

#include <QTimer>

#include "controls/CFriendTreeUI.h"
#include "dialogs/FlockSetupInterface.h"
#include "dialogs/FlockTestSupport.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/CTreeNodeUI.h"

using namespace flock_test;

namespace {

// The demonstration accounts plus flock 800030: bob its creator, alice a manager, carol and 27 others.
peer::ChatFixture InviteFixture()
{
    std::string text = testing_support::ReadFile(testing_support::SourceDir() + "/tools/peer/demo.fixture");
    text += "\nflock 800030 \"\\xb4\\xf3\\xc8\\xba\" auth=1\nmember 800030 bob 2\nmember 800030 alice 1\nmember 800030 carol 0\n";
    for (int i = 1; i <= 27; ++i) {
        char account[8];
        std::snprintf(account, sizeof account, "x%02d", i);
        text += std::string("account ") + account + " pw\nmember 800030 " + account + " 0\n";
    }
    peer::ChatFixture fixture;
    std::string error;
    EXPECT_TRUE(peer::ChatFixture::Parse(text, fixture, error)) << error;
    return fixture;
}

class InviteFlock : public FlockDialogs {
protected:
    void SetUp() override { Start(InviteFixture()); }
    // The background image of a label of a tree's node ("" without that node or label).
    static QString Icon(CFriendTreeUI* tree, const char* account, const char* label)
    {
        auto* node = dynamic_cast<CFriendTreeBaseNodeUI*>(tree->FindNode(QString::fromLatin1(account)));
        CControlUI* icon = node ? node->Label(QString::fromLatin1(label)) : nullptr;
        return icon ? icon->GetBkImage() : QString();
    }
    void ClickNode(InviteFlockUserInterface& w, CFriendTreeUI* tree, const char* name, bool twice = false)
    {
        CTreeNodeUI* node = tree->FindNode(QString::fromLatin1(name));
        ASSERT_NE(node, nullptr) << name;
        w.GetPaintManager()->UpdateLayout();
        CControlUI* row = node;
        const QPoint at = row->GetPos().center();
        controls_test::Mouse(w, QEvent::MouseMove, at);
        controls_test::Mouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
        controls_test::Mouse(w, QEvent::MouseButtonRelease, at, Qt::LeftButton);
        if (twice) controls_test::Mouse(w, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
    }
};

}  // namespace

TEST_F(InviteFlock, FriendsAreListedCountedAndInvitedInListOrder)
{
    peer::ChatBot& erin = Bot("erin", "erin123");
    erin.Send(142, {1});
    // erin is online (her presence reached the main contact tree), dave offline.
    CFriendTreeUI* contacts = client->main->GetFriendTree();
    const QString online = "res='268' restype='PNG' dest='5,5,23,23'", offline = "res='269' restype='PNG' dest='5,5,23,23'";
    ASSERT_TRUE(WaitGui([&] { return Icon(contacts, "erin", "FriendIcon") == online; }));
    ASSERT_EQ(Icon(contacts, "dave", "FriendIcon"), offline);
    client->main->DelayShowFlockSetupInterface("800030", 1);
    ASSERT_TRUE(WaitGui([&] {
        auto* s = Registry().FindAs<FlockSetupInterface>(VLTWindowKind::FlockSetupInterface, "800030");
        return s && s->GetMemberCount() == 30 && !vlt::FieldEmpty(s->FlockRecord().flock.flockId) && s->OwnMember().userType == 1;
    }));
    auto* setup = Registry().FindAs<FlockSetupInterface>(VLTWindowKind::FlockSetupInterface, "800030");
    setup->GetPaintManager()->UpdateLayout();
    const uint64_t before = server->LastSeq();
    bool ran = false;
    QTimer::singleShot(0, [&] {
        InviteFlockUserInterface* w = setup->InviteWindow();
        ASSERT_NE(w, nullptr);
        ran = true;
        w->GetPaintManager()->UpdateLayout();
        // Clicking the button again while it runs opens no second window.
        setup->OnBtn_InvitMembers();
        EXPECT_EQ(setup->InviteWindow(), w);
        EXPECT_FALSE(setup->GetWidget()->isEnabled());   // the owner takes no input meanwhile
        EXPECT_EQ(TextOf(*w, "InviteMaxUserNumLabel"), U("500"));
        EXPECT_EQ(TextOf(*w, "InviteRestUserNumLabel"), U("470"));
        EXPECT_FALSE(Ctl(*w, "InviteSendButton")->IsEnabled());
        auto* all = Ctl<CFriendTreeUI>(*w, "InviteALLTree");
        auto* send = Ctl<CFriendTreeUI>(*w, "InviteSendTree");
        // The groups: friend groups opened as stored, the fixed and system groups closed.
        const struct {
            const char* key;
            bool expanded;
        } groups[] = {{"1-0", true}, {"2-0", false}, {"3-0", false}, {"0-0", false}, {"0-1", false}, {"0-2", false}};
        for (const auto& g : groups) {
            CTreeNodeUI* node = all->FindNode(g.key);
            ASSERT_NE(node, nullptr) << g.key;
            EXPECT_EQ(node->IsExpanded(), g.expanded) << g.key;
        }
        EXPECT_EQ(all->FindNode("bob")->GetParentNode(), all->FindNode("1-0"));
        all->SetItemExpand(true, all->FindNode("2-0"));
        all->SetItemExpand(true, all->FindNode("3-0"));
        // A member cannot be added; a group node then ">>" adds nothing.
        ClickNode(*w, all, "bob");
        EXPECT_EQ(TextOf(*w, "InviteWarnLabel"), U("已经是群中的成员"));
        EXPECT_FALSE(Ctl(*w, "InviteAddButton")->IsEnabled());
        ClickNode(*w, all, "bob", true);
        EXPECT_EQ(send->GetCount(), 0);
        ClickNode(*w, all, "erin");
        EXPECT_TRUE(Ctl(*w, "InviteAddButton")->IsEnabled());
        ClickNode(*w, all, "2-0");
        Click(*w, "InviteAddButton");
        EXPECT_EQ(send->GetCount(), 0);
        // erin through ">>", then refused a second time.
        ClickNode(*w, all, "erin");
        Click(*w, "InviteAddButton");
        EXPECT_EQ(send->GetCount(), 1);
        EXPECT_EQ(TextOf(*w, "InviteRestUserNumLabel"), U("469"));
        EXPECT_TRUE(Ctl(*w, "InviteSendButton")->IsEnabled());
        ClickNode(*w, all, "erin");
        EXPECT_EQ(TextOf(*w, "InviteWarnLabel"), U("已经添加到发送列表中"));
        EXPECT_FALSE(Ctl(*w, "InviteAddButton")->IsEnabled());
        // The search: keys refresh 500 ms later, the hits are marked, a double click adds.
        auto* edit = Ctl<CRichEditUI>(*w, "InviteSearchRichEdit");
        Type(edit, "dav");
        EXPECT_TRUE(w->IsTimerActive(InviteFlockUserInterface::kSearchTimer));
        auto* tab = Ctl<CTabLayoutUI>(*w, "InviteSearchOrShowTab");
        ASSERT_TRUE(WaitGui([&] { return tab->GetCurSel() == 1; }, 2s));
        EXPECT_EQ(TextOf(*w, "InviteSearchResultLabel"), U("共搜索到1条记录"));
        auto* hits = Ctl<CFriendTreeUI>(*w, "InviteSearchTree");
        ASSERT_EQ(hits->GetCount(), 1);
        ClickNode(*w, hits, "dave", true);
        EXPECT_EQ(send->GetCount(), 2);
        // Each listed friend shows the presence icon the contact trees show for him.
        for (const char* who : {"erin", "dave"}) {
            EXPECT_EQ(Icon(send, who, "InviteFlockUserIconLabel"), Icon(contacts, who, "FriendIcon")) << who;
            EXPECT_EQ(Icon(send, who, "InviteFlockUserIconLabel"), Icon(all, who, "FriendIcon")) << who;
        }
        EXPECT_EQ(Icon(send, "dave", "InviteFlockUserIconLabel"), offline);
        EXPECT_FALSE(Screenshot(*w, "flock-invite.png").empty());
        // A listed friend clicked in the send list: "<<" enabled, ">>" not; "<<" takes him out.
        ClickNode(*w, send, "dave");
        EXPECT_TRUE(Ctl(*w, "InviteDelButton")->IsEnabled());
        EXPECT_FALSE(Ctl(*w, "InviteAddButton")->IsEnabled());
        Click(*w, "InviteDelButton");
        EXPECT_EQ(send->GetCount(), 1);
        EXPECT_EQ(TextOf(*w, "InviteRestUserNumLabel"), U("469"));
        ClickNode(*w, hits, "dave", true);
        // The way back empties the edit.
        Click(*w, "InviteSearchReturnButton");
        EXPECT_EQ(tab->GetCurSel(), 0);
        EXPECT_EQ(edit->GetText(), QString());
        Click(*w, "InviteSendButton");
    });
    Click(*setup, "InvitMembersButton");
    ASSERT_TRUE(ran);
    EXPECT_EQ(setup->InviteWindow(), nullptr);
    // One 116-byte invitation per listed friend, in list order.
    ASSERT_TRUE(WaitGui([&] { return server->Count(MSG_INVITE_FLOCK_USER_REQ) >= 2; }, 5s));
    std::vector<std::string> invited;
    for (const auto& f : server->Frames())
        if (f.seq > before && f.fromClient && f.type == MSG_INVITE_FLOCK_USER_REQ) {
            EXPECT_EQ(f.body.size(), 116u);
            const std::string who = peer::ReadText(f.body, 52, 12);
            EXPECT_EQ(f.body, peer::BodyWriter(116).Text(0, 12, "800030").Text(12, 40, G("大群")).Text(52, 12, who)
                                  .Text(64, 12, "alice").Text(76, 40, G("王小丽")).Take());
            invited.push_back(who);
        }
    EXPECT_EQ(invited, (std::vector<std::string>{"erin", "dave"}));
    EXPECT_TRUE(erin.WaitFor(MSG_INVITE_FLOCK_USER_REQ, nullptr, 5s).has_value());
}

TEST_F(InviteFlock, TheCloseButtonsSendNothing)
{
    client->main->DelayShowFlockSetupInterface("800030", 1);
    ASSERT_TRUE(WaitGui([&] {
        auto* s = Registry().FindAs<FlockSetupInterface>(VLTWindowKind::FlockSetupInterface, "800030");
        return s && s->OwnMember().userType == 1;
    }));
    auto* setup = Registry().FindAs<FlockSetupInterface>(VLTWindowKind::FlockSetupInterface, "800030");
    setup->GetPaintManager()->UpdateLayout();
    for (const char* button : {"CloseButton", "InviteCancleButton"}) {
        QTimer::singleShot(0, [&] {
            InviteFlockUserInterface* w = setup->InviteWindow();
            ASSERT_NE(w, nullptr);
            w->GetPaintManager()->UpdateLayout();
            Click(*w, button);
        });
        Click(*setup, "InvitMembersButton");
        EXPECT_EQ(setup->InviteWindow(), nullptr) << button;
        Pump(150);
    }
    EXPECT_EQ(server->Count(MSG_INVITE_FLOCK_USER_REQ), 0u);
}
