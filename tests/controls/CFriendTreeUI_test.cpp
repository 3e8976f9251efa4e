// The contact tree: groups and friends added, replaced and dropped; refresh marks, counters and re-sorts
// keeping the selection; the records shared with the data manager; dragging a friend to another group.
#include "controls/CFriendTreeUI.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "controls/CFriendTreeNodeUI.h"
#include "controls/CFriendTreeOrder.h"
#include "controls/CFriendTreeText.h"
#include "controls/CGroupTreeNodeUI.h"
#include "controls/CMergeChatTreeNodeUI.h"
#include "controls/CSearchFriendTreeNodeUI.h"
#include "controls/CTransFileTreeNodeUI.h"
#include "data/VLTChatData.h"
#include "controls/ControlsTestSupport.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "platform/Cp936.h"
#include "support/TestSupport.h"
#include "toolkit/CCheckBoxEXUI.h"
#include "toolkit/CPaintManagerUI.h"

using namespace controls_test;

namespace {

std::shared_ptr<FRIEND_INFO> Friend(const char* account, const char* nickUtf8, uint8_t state, const char* sigUtf8 = "")
{
    // The text fields of a record hold GBK, while the literals here are UTF-8, so nickname and
    // signature are converted. Accounts are plain ASCII, the same in both.
    auto f = std::make_shared<FRIEND_INFO>();
    vlt::CopyField(f->user.account, account);
    vlt::CopyField(f->user.nickName, platform::Utf8StdToGbk(nickUtf8));
    vlt::CopyField(f->user.signature, platform::Utf8StdToGbk(sigUtf8));
    f->user.state = state;
    return f;
}

// Shows a real window with the tree in it for each test. The data manager is a member of the
// fixture, which is destroyed after TearDown, so it outlives the tree that was given its address.
struct FriendTree : ::testing::Test {
    void SetUp() override
    {
        App();
        window = new RecordingWindow("test/friendtree.xml");
        CreateShown(*window);
        tree = static_cast<CFriendTreeUI*>(window->Find("FriendTree")->GetInterface("FriendTree"));
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the tree
        // without checking it again.
        ASSERT_NE(tree, nullptr);
        tree->SetDataManager(&data);
    }
    void TearDown() override
    {
        // The fixture never deletes the window itself. It closes it and lets pending events run
        // before the data manager goes.
        window->Close(0);
        Pump(150);
    }
    // The names of all rows from top to bottom, each group followed by its friends. Friends under
    // a closed group are listed as well, so this shows the order and not what is visible.
    std::vector<QString> Rows() const
    {
        std::vector<QString> names;
        for (int i = 0; i < tree->GetCount(); ++i) names.push_back(tree->GetItemAt(i)->GetName());
        return names;
    }
    QString Label(const QString& node, const QString& label)
    {
        auto* n = dynamic_cast<CFriendTreeBaseNodeUI*>(tree->FindNode(node));
        // The marker text keeps a node that is not there, or is no contact tree node, apart from a
        // label that is merely empty.
        return n ? n->LabelText(label) : QString("<no node>");
    }
    CVLTDataManager data;
    RecordingWindow* window = nullptr;
    CFriendTreeUI* tree = nullptr;
};

}  // namespace

TEST_F(FriendTree, GroupsAndFriendsAreAddedReplacedAndDropped)
{
    ASSERT_NE(tree->AddGroup("好友", "1-0", true, false), nullptr);
    ASSERT_NE(tree->AddGroup("未分组用户", "0-0", true, false), nullptr);
    // The second argument is the key and becomes the node's name. A repeated key is refused even
    // with another title, so the first group stays.
    EXPECT_EQ(tree->AddGroup("again", "1-0", true, false), nullptr) << "a key already in the tree";
    auto zhang = Friend("1001", "张三", 1, "今天收盘");
    auto li = Friend("1002", "", 0);
    const struct {
        const char* what;
        QString group;
        std::shared_ptr<FRIEND_INFO> info;
        int result;
        std::vector<QString> rows;
    } cases[] = {
        {"into its group", "1-0", zhang, 1, {"1-0", "1001", "0-0"}},
        {"same record again: nothing", "0-0", zhang, 0, {"1-0", "1001", "0-0"}},
        {"unknown group: 0-0", "7-0", li, 1, {"1-0", "1001", "0-0", "1002"}},
        {"another record of a shown account replaces it", "0-0", Friend("1001", "张三", 0), 1,
         {"1-0", "0-0", "1002", "1001"}},
    };
    // The cases build on each other and must stay in this order. In the last one a new record for
    // 1001 names 0-0: its node leaves 1-0 and goes to the end of 0-0, behind 1002, which got there
    // because 7-0 does not exist.
    for (const auto& c : cases) {
        EXPECT_EQ(tree->AddFriend(c.group, c.info, false), c.result) << c.what;
        EXPECT_EQ(Rows(), c.rows) << c.what;
    }
    EXPECT_EQ(Label("1002", "FriendName"), "1002") << "no nickname: the account";
    // A friend is named by its record's account and found through the tree; the window's name registry
    // lists the groups only.
    EXPECT_EQ(tree->FindNode("1002")->GetName(), "1002");
    EXPECT_EQ(window->GetPaintManager()->FindControl("1002"), nullptr);
    EXPECT_EQ(window->GetPaintManager()->FindControl("0-0"), tree->FindNode("0-0"));
    // Both friends here are offline by now, since the record that replaced 1001 has presence 0.
    // The group it left has to be counted down as well.
    EXPECT_EQ(Label("0-0", "GroupState"), "(0/2)");
    EXPECT_EQ(Label("1-0", "GroupState"), "(0/0)");
    // Removing a group takes its friends with it. This also removes the fallback group, so the
    // next add has nowhere to go and returns 0.
    tree->Remove(tree->FindNode("0-0"));
    EXPECT_EQ(tree->AddFriend("9-0", Friend("1003", "王五", 1), false), 0) << "neither the group nor 0-0";
    EXPECT_EQ(Rows(), (std::vector<QString>{"1-0"}));
    EXPECT_EQ(tree->FindNode("1001"), nullptr);
}

TEST_F(FriendTree, FriendLabelsFollowTheRecord)
{
    tree->AddGroup("好友", "1-0", true, false);
    auto service = Friend("2001", "客服", 2, "有问必答");
    // User type 1 with presence 2 gives icon 270; with user type 0 the same presence would give
    // 266.
    service->user.userType = 1;
    tree->AddFriend("1-0", service, false);
    EXPECT_EQ(Label("2001", "FriendName"), "客服");
    // A signature is shown with one space in front, and the tooltip repeats that text, space
    // included.
    EXPECT_EQ(Label("2001", "FriendRemark"), " 有问必答");
    EXPECT_EQ(tree->FindNode("2001")->GetToolTip(), " 有问必答");
    auto* icon = dynamic_cast<CFriendTreeBaseNodeUI*>(tree->FindNode("2001"))->Label("FriendIcon");
    EXPECT_EQ(icon->GetBkImage(), "res='270' restype='PNG' dest='5,5,23,23'");
}

// A row not built yet keeps the record it was drawn from: its name, remark and tooltip, and the sort bytes
// read straight from the record, are those of the built row, also for bytes that do not read back as they are.
TEST_F(FriendTree, ARowNotBuiltYetReadsAndSortsAsTheBuiltRow)
{
    tree->AddGroup("好友", "1-0", false, false);   // closed: its rows are not shown
    // This first friend uses up the row that is built at once, so that the cases below meet rows
    // still waiting to be built.
    ASSERT_EQ(tree->AddFriend("1-0", Friend("5000", "先", 1), false), 1);   // the layout's first row is built whole
    const struct {
        const char* what;
        std::string nick;   // GBK bytes
        std::string signature;
    } cases[] = {
        {"Chinese", platform::Utf8StdToGbk("张三丰"), platform::Utf8StdToGbk("今天收盘")},
        {"ASCII", "Zoe", ""},
        {"no nickname: the account", "", "sig"},
        {"a lead byte cut off", platform::Utf8StdToGbk("李") + "\xB0", ""},
        {"a pair no code page maps", "\x81\x20x", ""},
        {"a lone 0x80", "a\x80" "b", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto f = Friend(std::to_string(5001 + n++).c_str(), "", 1);
        // The bytes go into the record directly. Passing them through Friend would convert them
        // from UTF-8 and lose the broken sequences these cases are about.
        vlt::CopyField(f->user.nickName, c.nick);
        vlt::CopyField(f->user.signature, c.signature);
        ASSERT_EQ(tree->AddFriend("1-0", f, false), 1) << c.what;
        auto* deferred = dynamic_cast<CFriendTreeNodeUI*>(tree->FindNode(vlt::FieldText(f->user.account).c_str()));
        // A row already built would make the comparison below compare a row with itself.
        ASSERT_TRUE(deferred && !deferred->IsStripMade()) << c.what;
        // The key, name, remark and tooltip are all taken before Label is called, because Label
        // builds the row. The check after them makes sure that reading alone has not built it.
        const auto key = CFriendTreeOrder::FriendKey(deferred, "FriendName", true);
        const QString name = deferred->LabelText("FriendName");
        const QString remark = deferred->LabelText("FriendRemark");
        const QString tip = deferred->GetToolTip();
        ASSERT_FALSE(deferred->IsStripMade()) << c.what;
        // The key has to match the bytes of the name as displayed, not the bytes stored in the
        // record. The two can differ where the stored bytes do not decode.
        EXPECT_EQ(key.text, CFriendTreeOrder::GbkBytes(name)) << c.what;
        // From here on the same values are read from the real labels and compared with those taken
        // from the record.
        ASSERT_NE(deferred->Label("FriendName"), nullptr);   // builds the row
        ASSERT_TRUE(deferred->IsStripMade());
        EXPECT_EQ(deferred->Label("FriendName")->GetText(), name) << c.what;
        EXPECT_EQ(deferred->Label("FriendRemark")->GetText(), remark) << c.what;
        EXPECT_EQ(deferred->GetToolTip(), tip) << c.what;
        EXPECT_EQ(remark, c.signature.empty() ? QString() : " " + CFriendTreeText::Field(f->user.signature)) << c.what;
        // Building the row must not change its key, or its place would depend on whether it had
        // ever been shown.
        EXPECT_EQ(CFriendTreeOrder::FriendKey(deferred, "FriendName", true).text, key.text) << c.what;
    }
}

namespace {

// Friends shared with the data manager's map, as the main window files them.
struct FriendTreeShared : FriendTree {
    // Files a friend the way the program does, so that the map and the tree node share one record.
    // A later UpdateFriend can then be checked on both sides.
    std::shared_ptr<FRIEND_INFO> Add(const char* group, const char* account, const char* nick, uint8_t state)
    {
        // The map is given a plain pointer and keeps the record; the shared pointer used from here
        // on is fetched back from the map, so that there is a single set of owners.
        auto* record = new FRIEND_INFO(*Friend(account, nick, state));
        EXPECT_EQ(data.AddToFriendMap(record), 0);
        auto shared = data.GetFromFriendMap(account);
        EXPECT_EQ(tree->AddFriend(group, shared, false), 1);
        return shared;
    }
    void SetOwnType(uint8_t type)
    {
        USER_DETAIL_INFO own;
        own.user.userType = type;
        data.SetOwnUserInfo(own);
    }
    // Returns a changed copy and leaves the shared record alone. Editing the shared record here
    // would hide whether UpdateFriend writes the new values itself.
    FRIEND_INFO With(const std::shared_ptr<FRIEND_INFO>& f, uint8_t state, const char* nick = nullptr)
    {
        FRIEND_INFO copy = *f;
        copy.user.state = state;
        if (nick) vlt::CopyField(copy.user.nickName, platform::Utf8StdToGbk(nick));
        return copy;
    }
};

}  // namespace

TEST_F(FriendTreeShared, MarksBatchIntoOneRefreshThatRecountsAndResortsKeepingTheSelection)
{
    tree->AddGroup("未分组用户", "0-0", true, false);
    tree->AddGroup("好友", "1-0", true, false);
    auto a = Add("1-0", "3001", "阿安", 1);
    auto b = Add("1-0", "3002", "白冰", 0);
    auto c = Add("1-0", "3003", "陈晨", 1);
    Add("0-0", "3004", "丁丁", 0);
    tree->SortGroupAndFriend();
    // The groups were added the other way round. 好友 has rank 0 and goes before 未分组用户 with rank 1;
    // inside it the two online friends precede 白冰, who is offline.
    EXPECT_EQ(Rows(), (std::vector<QString>{"1-0", "3001", "3003", "3002", "0-0", "3004"}));
    EXPECT_EQ(Label("1-0", "GroupState"), "(2/3)");
    ASSERT_TRUE(tree->SelectItem(2));   // 陈晨
    CControlUI* focus = window->GetPaintManager()->GetFocus();

    // Mark 1 (online to busy, and a new nickname that would sort first): redrawn, recounted, not moved.
    EXPECT_TRUE(tree->UpdateFriend(With(c, 2, "啊"), 1));
    EXPECT_EQ(Label("3003", "FriendName"), "陈晨") << "nothing is drawn before the refresh";
    EXPECT_TRUE(tree->RefreshFriendList());
    EXPECT_EQ(Label("3003", "FriendName"), "啊");
    EXPECT_EQ(dynamic_cast<CFriendTreeBaseNodeUI*>(tree->FindNode("3003"))->Label("FriendIcon")->GetBkImage(),
              "res='266' restype='PNG' dest='5,5,23,23'");
    // 啊 (B0 A1) would go before 阿 (B0 A2), but the row waits in its old place until something asks
    // for a sort.
    EXPECT_EQ(Rows(), (std::vector<QString>{"1-0", "3001", "3003", "3002", "0-0", "3004"}));
    EXPECT_EQ(data.GetFromFriendMap("3003")->user.state, 2) << "written into the map's record";

    // Mark 2 (白冰 comes online): re-sorted; the selected friend keeps the selection at its new row.
    EXPECT_TRUE(tree->UpdateFriend(With(b, 1), 0));
    EXPECT_TRUE(tree->RefreshFriendList());
    // All three are online now and the names alone decide. The new nickname of 3003 takes effect
    // only here, moving it from row 2 to row 1.
    EXPECT_EQ(Rows(), (std::vector<QString>{"1-0", "3003", "3001", "3002", "0-0", "3004"}));
    EXPECT_EQ(Label("1-0", "GroupState"), "(3/3)");
    EXPECT_EQ(tree->GetCurSel(), 1);
    // The selection is checked twice, as the row number held by the list and as the flag on the
    // node, because a sort has to keep both in step.
    EXPECT_TRUE(static_cast<IListItemUI*>(tree->FindNode("3003")->GetInterface("ListItem"))->IsSelected());
    EXPECT_EQ(window->GetPaintManager()->GetFocus(), focus);

    // A re-sort still pending survives a later mark 1 (came online, then busy within one period).
    EXPECT_TRUE(tree->UpdateFriend(With(a, 0), 1));
    EXPECT_TRUE(tree->UpdateFriend(With(a, 0), 1));
    EXPECT_TRUE(tree->RefreshFriendList());
    EXPECT_EQ(Rows(), (std::vector<QString>{"1-0", "3003", "3002", "3001", "0-0", "3004"}));
    EXPECT_EQ(Label("1-0", "GroupState"), "(2/3)");

    // An update for an account without a friend node is refused with false. A group is found by
    // its name in the same lookup, so its kind has to be checked too.
    EXPECT_FALSE(tree->UpdateFriend(*Friend("9999", "", 1), 1)) << "no such node";
    EXPECT_FALSE(tree->UpdateFriend(*Friend("1-0", "", 1), 1)) << "a group is not a friend";
}

TEST_F(FriendTreeShared, ARowsSortKeyFollowsEveryChangeOfItsName)
{
    // The sorts keep each row's GBK key from one sort to the next; every way a name changes makes it anew.
    // GBK order: 啊 B0A1, 阿 B0A2, 丙 B1FB, 甲 BCD7, 乙 D2D2.
    tree->AddGroup("好友", "1-0", false, false);   // closed: rows stay unbuilt unless asked
    auto bing = Add("1-0", "4001", "丙", 1);
    Add("1-0", "4002", "乙", 1);
    auto jia = Add("1-0", "4003", "甲", 1);
    // Looks the node up again for each use, so the cases hold no pointers to rows across sorts.
    auto node = [this](const char* account) { return dynamic_cast<CFriendTreeBaseNodeUI*>(tree->FindNode(account)); };
    tree->SortGroupAndFriend();
    ASSERT_EQ(Rows(), (std::vector<QString>{"1-0", "4001", "4003", "4002"}));

    const struct {
        const char* how;
        std::function<void()> rename;
        std::vector<QString> rows;
    } cases[] = {
        {"a built row's label given a text", [&] {
             ASSERT_NE(node("4001")->Label("FriendName"), nullptr);   // builds the row
             // 乙乙 starts with 乙, and a prefix goes first, so 4001 falls from the first friend to
             // the last.
             node("4001")->SetLabelText("FriendName", QString::fromUtf8("乙乙"));
         }, {"1-0", "4003", "4002", "4001"}},
        {"an unbuilt row drawn from a renamed record", [&] {
             // Both checks for an unbuilt row matter: a row built by an earlier step would take
             // the other path and repeat a case already covered.
             ASSERT_TRUE(node("4003")->IsContentDeferred());
             EXPECT_TRUE(tree->UpdateFriend(With(jia, 1, "啊"), 1));
             EXPECT_TRUE(tree->RefreshFriendList());
         }, {"1-0", "4003", "4002", "4001"}},
        {"an unbuilt row given a text over its drawing", [&] {
             ASSERT_TRUE(node("4002")->IsContentDeferred());
             // The order stays the same here, but only if both new keys are in use. 4002 is now 阿
             // (B0 A2) and has to follow 4003, renamed 啊 (B0 A1) one case earlier. With the old
             // key of 甲 (BC D7), 4003 would fall behind it.
             node("4002")->SetLabelText("FriendName", QString::fromUtf8("阿"));
         }, {"1-0", "4003", "4002", "4001"}},
        {"a built row drawn from a renamed record", [&] {
             // 啊啊 begins with 啊 and its second byte is less than that of 阿, so 4001 lands between
             // the other two. The text set by hand in the first case must give way to the record's
             // name.
             EXPECT_TRUE(tree->UpdateFriend(With(bing, 1, "啊啊"), 1));
             EXPECT_TRUE(tree->RefreshFriendList());
         }, {"1-0", "4003", "4001", "4002"}},
    };
    for (const auto& c : cases) {
        c.rename();
        tree->SortGroupAndFriend();
        EXPECT_EQ(Rows(), c.rows) << c.how;
        // The second sort works from kept keys and must change nothing.
        tree->SortGroupAndFriend();
        EXPECT_EQ(Rows(), c.rows) << c.how << ", sorted again";
    }
}

TEST_F(FriendTreeShared, PresenceFourCountsOnlineUnlessTheOwnUserTypeIsThree)
{
    tree->AddGroup("好友", "1-0", true, false);
    Add("1-0", "3101", "隐身", VLT_STATE_HIDE);
    Add("1-0", "3102", "在线", 1);
    EXPECT_EQ(dynamic_cast<CFriendTreeBaseNodeUI*>(tree->FindNode("3101"))->Label("FriendIcon")->GetBkImage(),
              "res='269' restype='PNG' dest='5,5,23,23'") << "shown offline in the friend tree";
    const struct { uint8_t ownType; const char* counter; } cases[] = {{0, "(2/2)"}, {1, "(2/2)"}, {3, "(1/2)"}};
    for (const auto& c : cases) {
        SetOwnType(c.ownType);
        // No friend was marked, yet the counters have to follow: a change of the own user type
        // alters how presence 4 is counted.
        tree->RefreshFriendList();
        // With own type 3 the hidden friend leaves the online number but still belongs to the
        // total, hence 1 of 2.
        EXPECT_EQ(Label("1-0", "GroupState"), c.counter) << int(c.ownType);
    }
}

// A fill with the counters held ends with every group counted as after each add, and every friend row right
// under its group: adds at the end and in the middle, a friend moved to another group by a new record, a
// removal, presence changed in a record meanwhile, a nested hold.
TEST_F(FriendTreeShared, HeldCountersEndAsAFullRecountWithRowsUnderTheirGroups)
{
    const QString groups[] = {"1-0", "2-0", "0-0"};
    // One of the groups is closed, so the order of rows is also checked for friends that are not
    // visible.
    for (const QString& g : groups) tree->AddGroup(g, g, g != "2-0", false);
    SetOwnType(3);   // presence 4 is not counted online
    // Added before the hold, so 1-0 shows (1/1), and that text has to stay while the hold lasts.
    Add("1-0", "4000", "先来", 1);
    std::vector<std::shared_ptr<FRIEND_INFO>> records;
    tree->HoldGroupCounters(true);
    // Each group gets 20 of the 60 friends. Of every four in a row, one is offline, one is hidden
    // and two are online.
    for (int n = 0; n < 60; ++n) {
        const std::string account = std::to_string(4001 + n);
        const uint8_t state = n % 4 == 0 ? 0 : n % 4 == 1 ? VLT_STATE_HIDE : 1;
        auto* record = new FRIEND_INFO(*Friend(account.c_str(), "某", state));
        ASSERT_EQ(data.AddToFriendMap(record), 0);
        records.push_back(data.GetFromFriendMap(account.c_str()));
        // Every fourth friend goes to a place from 0 to 6 among the group's children and the
        // others go to the end, so rows are inserted in the middle of the list too.
        const int index = n % 4 == 0 ? n % 7 : -1;   // some in front of earlier friends
        ASSERT_EQ(tree->AddFriend(groups[n % 3], records.back(), false, index), 1);
        if (n == 20) tree->HoldGroupCounters(true);
        if (n == 40) {
            // Holds nest: this ends only the inner one. 1-0 has 15 friends at this point and must
            // still show the old counter.
            tree->HoldGroupCounters(false);
            EXPECT_EQ(Label("1-0", "GroupState"), "(1/1)") << "still held by the outer hold";
        }
    }
    // These changes reach the records behind the tree's back. A counter kept by adding up single
    // changes would miss them; the release has to look at the records again.
    data.UpdateFriend("4002", [](FRIEND_INFO& f) { f.user.state = 0; });
    records[5]->user.state = 1;   // 4006: hidden, now online
    // 4003 was filed under 0-0. The new record moves it to the front of 1-0, so both groups change
    // while their counters are held.
    ASSERT_EQ(tree->AddFriend("1-0", Friend("4003", "换组", 1), false, 0), 1) << "another record: moved";
    tree->Remove(tree->FindNode("4011"));
    tree->HoldGroupCounters(false);

    std::vector<QString> preorder;
    for (const QString& g : groups) {
        CTreeNodeUI* group = tree->FindNode(g);
        ASSERT_NE(group, nullptr);
        int online = 0;
        // Builds the expected rows from the tree's own parent and child links, so the flat list is
        // compared with the structure it should mirror.
        preorder.push_back(g);
        for (int c = 0; c < group->GetCountChild(); ++c) {
            auto* f = dynamic_cast<CFriendTreeNodeUI*>(group->GetChildNode(c));
            ASSERT_NE(f, nullptr);
            preorder.push_back(f->GetName());
            const uint8_t state = f->GetNodeData()->user.state;
            // The same rule as in the tree for own type 3: neither offline nor hidden counts as
            // online.
            online += state != 0 && state != VLT_STATE_HIDE;
        }
        const QString counted = QString("(%1/%2)").arg(online).arg(group->GetCountChild());
        EXPECT_EQ(Label(g, "GroupState").toStdString(), counted.toStdString()) << g.toStdString();
    }
    EXPECT_EQ(Rows(), preorder);
    // 1-0 has 4000, its 20 from the loop and the moved 4003, which makes 22. Ten of the 20 are
    // online, and the other two are as well.
    EXPECT_EQ(Label("1-0", "GroupState"), "(12/22)");
    EXPECT_EQ(tree->AddFriend("2-0", Friend("4999", "后来", 1), false), 1);
    // 2-0 had 20 friends, lost 4011 and now gains 4999, so 20 again. Of its ten online friends
    // 4011 went and 4999 came.
    EXPECT_EQ(Label("2-0", "GroupState"), "(10/20)") << "no hold: counted at once";
}

TEST_F(FriendTreeShared, NodesKeepTheirRecordsWhenTheMapIsEmptiedFirst)
{
    tree->AddGroup("好友", "1-0", true, false);
    auto a = Add("1-0", "3201", "阿安", 1);
    Add("1-0", "3202", "白冰", 0);
    std::weak_ptr<FRIEND_INFO> watch = a;
    // Drops the test's own share, so that after the map is emptied the node is the one holder
    // left.
    a.reset();
    data.ClearFriendMap();   // a reconnection empties the maps before the window clears its trees
    ASSERT_FALSE(watch.expired()) << "the node still holds the record";
    auto* node = dynamic_cast<CFriendTreeNodeUI*>(tree->FindNode("3201"));
    ASSERT_NE(node, nullptr);
    // Source and target are the same object here, which the update has to allow for.
    EXPECT_TRUE(tree->UpdateFriend(*node->GetNodeData(), 1)) << "the held record itself: no self-copy";
    // This record is a fresh one that the emptied map does not know. The counter below shows that
    // its presence still reaches the node.
    EXPECT_TRUE(tree->UpdateFriend(*Friend("3202", "白冰", 1), 0));
    EXPECT_TRUE(tree->RefreshFriendList());
    tree->SortGroupAndFriend();
    EXPECT_EQ(Label("1-0", "GroupState"), "(2/2)");
    tree->RemoveAll();
    // Removed nodes are deleted later from the event loop, so their records are released only
    // after it has run.
    Pump(20);
    EXPECT_TRUE(watch.expired()) << "the last holder was the node";
}

namespace {

// Adds four groups to drag between: two open ones with friends, one without any and one closed.
// The expected counters rely on 4001 and 4002 being online and the other two offline.
struct FriendTreeDrag : FriendTree {
    void SetUp() override
    {
        FriendTree::SetUp();
        tree->SetDragImage(window->Find("drag"));
        tree->AddGroup("好友", "1-0", true, false);
        tree->AddGroup("同事", "2-0", true, false);
        tree->AddGroup("空组", "3-0", true, false);
        tree->AddGroup("关着", "4-0", false, false);
        tree->AddFriend("1-0", Friend("4001", "阿安", 1), false);
        tree->AddFriend("1-0", Friend("4002", "白冰", 1), false);
        tree->AddFriend("2-0", Friend("4003", "陈晨", 0), false);
        tree->AddFriend("4-0", Friend("4004", "丁丁", 0), false);
        // Rows get their positions in the layout pass, and At would otherwise aim at stale ones.
        window->GetPaintManager()->UpdateLayout();
    }
    QPoint At(const QString& name) { return tree->FindNode(name)->GetPos().center(); }
    // Plays a whole drag as real mouse events sent to the widget. The image is read between the
    // moves, because it is hidden again after the release.
    void Drag(const QPoint& from, const QPoint& to)
    {
        QWidget* w = window->GetWidget();
        auto send = [&](QEvent::Type type, const QPoint& pt, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent e(type, QPointF(pt), QPointF(w->mapToGlobal(pt)), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(w, &e);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        // A short first move starts the drag while the pointer is still on the dragged row, where
        // the image must stay empty.
        send(QEvent::MouseMove, from + QPoint(0, 8), Qt::NoButton, Qt::LeftButton);
        selfImage = window->Find("drag")->GetFloatPos();
        send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        image = window->Find("drag")->GetFloatPos();
        imageText = window->Find("DragText")->GetText();
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        // A drop can move rows, so the positions are brought up to date for a following drag.
        window->GetPaintManager()->UpdateLayout();
    }
    QRect selfImage, image;
    QString imageText;
};

}  // namespace

TEST_F(FriendTreeDrag, AFriendDroppedOnAnotherGroupSendsOneEnddrag)
{
    CTreeNodeUI* moved = tree->FindNode("4001");
    Drag(At("4001"), At("4003"));   // onto a friend: its group
    const auto notes = window->Of("enddrag");
    // The notification carries the two nodes as integers: the receiving group in wParam and the
    // moved friend in lParam. Dropping on a friend names the group, not that friend.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].wParam, reinterpret_cast<WPARAM>(tree->FindNode("2-0")));
    EXPECT_EQ(notes[0].lParam, reinterpret_cast<LPARAM>(moved));
    EXPECT_EQ(moved->GetParentNode(), tree->FindNode("2-0"));
    // 4001 was online. 1-0 keeps the online 4002, and 2-0 has one online friend beside the offline
    // 4003.
    EXPECT_EQ(Label("1-0", "GroupState"), "(1/1)");
    EXPECT_EQ(Label("2-0", "GroupState"), "(1/2)");
    EXPECT_TRUE(tree->FindNode("2-0")->IsExpanded());
    EXPECT_EQ(imageText, "4001") << "the drag image names the account";
    EXPECT_EQ(image.size(), QSize(100, 20));
    EXPECT_EQ(selfImage.size(), QSize(0, 0)) << "over the dragged node itself";
    EXPECT_FALSE(window->Find("drag")->IsVisible());
}

TEST_F(FriendTreeDrag, DropsThatMoveNothingSendNothing)
{
    const struct { const char* what; QString from, to; } cases[] = {
        {"onto its own group", "4002", "1-0"},
        {"onto a friend of its own group", "4002", "4001"},
        {"a group is not dragged", "1-0", "2-0"},
    };
    // All the drags run on one tree, which works because none of them may change it; the rows are
    // compared once at the end.
    for (const auto& c : cases) {
        Drag(At(c.from), At(c.to));
        EXPECT_TRUE(window->Of("enddrag").empty()) << c.what;
    }
    EXPECT_EQ(Rows(), (std::vector<QString>{"1-0", "4001", "4002", "2-0", "4003", "3-0", "4-0", "4004"}));
}

TEST_F(FriendTreeDrag, GroupsKeepTheirOpenOrClosedState)
{
    // 3-0 was added as open, but without children that does not count, and the friend dropped
    // there ends up hidden.
    Drag(At("4002"), At("3-0"));   // a group without children counts as closed
    ASSERT_EQ(window->Of("enddrag").size(), 1u);
    EXPECT_FALSE(tree->FindNode("3-0")->IsExpanded());
    EXPECT_FALSE(tree->FindNode("4002")->IsVisible());
    Drag(At("4001"), At("4-0"));   // closed before, closed after
    // The recorded notes add up over the test, so two means one for each drop.
    EXPECT_EQ(window->Of("enddrag").size(), 2u);
    EXPECT_FALSE(tree->FindNode("4-0")->IsExpanded());
    EXPECT_EQ(tree->FindNode("4001")->GetParentNode(), tree->FindNode("4-0"));
}

namespace {

std::shared_ptr<USER_INFO> User(const char* account, const char* nick, uint8_t state, uint8_t typeOrRole = 0)
{
    auto u = std::make_shared<USER_INFO>(Friend(account, nick, state)->user);
    // One byte serves both readings: the user type in most lists and the role in a flock's member
    // list.
    u->userType = typeOrRole;
    return u;
}

std::shared_ptr<FLOCK_INFO> Flock(const char* id, const char* name)
{
    auto f = std::make_shared<FLOCK_INFO>();
    vlt::CopyField(f->flockId, id);
    vlt::CopyField(f->name, platform::Utf8StdToGbk(name));
    return f;
}

QString Image(CFriendTreeUI* tree, const QString& node, const QString& label)
{
    // Goes through Label, which builds the row if need be, so the image of a row not yet shown can
    // be read.
    return dynamic_cast<CFriendTreeBaseNodeUI*>(tree->FindNode(node))->Label(label)->GetBkImage();
}

}  // namespace

TEST_F(FriendTree, EachNodeKindIsBuiltFromItsLayoutAndFilled)
{
    EXPECT_TRUE(tree->AddFlock(Flock("50001", "期货交流群")));
    EXPECT_EQ(tree->FindNode("50001")->GetClass(), "FlockTreeNode");
    EXPECT_EQ(Label("50001", "FlockName"), "期货交流群");

    tree->AddGroup("我的群", "1-0-0", true, true);
    // An unknown group is refused here, with no fallback to another group as AddFriend has.
    EXPECT_TRUE(tree->AddFlockToGroup("1-0-0", Flock("50002", "")));
    EXPECT_FALSE(tree->AddFlockToGroup("1-0-9", Flock("50003", "x"))) << "no such group";
    EXPECT_EQ(Label("50002", "FlockName"), "50002") << "no name: the id";
    EXPECT_EQ(Label("50002", "FlockState"), "(50002)");
    // A group of flocks shows just its number of entries, without an online part.
    EXPECT_EQ(Label("1-0-0", "GroupState"), "(1)");

    auto recent = std::make_shared<RECENT_CHAT_DATA>();
    vlt::CopyField(recent->ChatFlag, "6001");
    recent->unreadCount = 3;
    EXPECT_FALSE(tree->AddRecentFriend(recent, nullptr, nullptr)) << "a friend chat without its record";
    // The record is what supplies the name and the presence. Presence 4 appears as online in the
    // recent rows, hence icon 268 and not 269.
    EXPECT_TRUE(tree->AddRecentFriend(recent, Friend("6001", "", VLT_STATE_HIDE), nullptr));
    EXPECT_EQ(Label("6001", "RecentFriendName"), "6001");
    EXPECT_EQ(Label("6001", "RecentFriendMsgNum"), "3");
    EXPECT_EQ(Image(tree, "6001", "RecentFriendIcon"), "res='268' restype='PNG' dest='5,5,23,23'");
    auto* remark = dynamic_cast<CFriendTreeBaseNodeUI*>(tree->FindNode("6001"))->Label("RecentFriendRemark");
    EXPECT_FALSE(remark->IsVisible()) << "the count stands in for the date";

    EXPECT_TRUE(tree->AddSearchFriend("<c #3A90FF>600</c>2", User("6002", "搜到", 2)));
    // The marked key is put in brackets with its markup kept, which is where the mark position for
    // sorting is later read.
    EXPECT_EQ(Label("6002", "RecentFriendRemark"), "(<c #3A90FF>600</c>2)");
    EXPECT_EQ(Image(tree, "6002", "RecentFriendIcon"), "res='266' restype='PNG' dest='5,5,23,23'");

    EXPECT_TRUE(tree->AddFlockFriend(User("6003", "群主", 1, 2)));
    // Adding a member creates an empty row. Name, remark and icon come with the first
    // UpdateFlockFriend, and an account without a row is answered with false.
    EXPECT_EQ(Label("6003", "RecentFriendName"), "") << "filled by UpdateFlockFriend";
    EXPECT_TRUE(tree->UpdateFlockFriend(*User("6003", "群主", 1, 2)));
    EXPECT_FALSE(tree->UpdateFlockFriend(*User("6999", "", 1)));
    EXPECT_EQ(Label("6003", "RecentFriendName"), "群主");
    EXPECT_EQ(Label("6003", "RecentFriendRemark"), "(6003)");
    // Presence 1 with role 2 gives icon 262, drawn one pixel further up and left than the icons of
    // the friend tree.
    EXPECT_EQ(Image(tree, "6003", "RecentFriendIcon"), "res='262' restype='PNG' dest='4,4,22,22'");

    EXPECT_TRUE(tree->AddFloatFriend(User("6004", "", 3, 1), window));
    EXPECT_EQ(Label("6004", "FloatRecentFriendName"), "6004");
    // The floating list uses the member icons too: presence 3 with type 1 is 264.
    EXPECT_EQ(Image(tree, "6004", "FloatRecentFriendIcon"), "res='264' restype='PNG' dest='4,4,22,22'");

    EXPECT_TRUE(tree->AddInviteFlockUser(Friend("6005", "受邀", 0)));
    EXPECT_EQ(Label("6005", "InviteFlockUserENameLabel"), " (6005)");
    // An invitee shows his presence by the friend tree's rules (4 offline too).
    const struct {
        const char* account;
        uint8_t presence;
        int icon;
    } invitees[] = {{"6005", 0, 269}, {"6006", 1, 268}, {"6007", 2, 266}, {"6008", VLT_STATE_HIDE, 269}};
    for (const auto& i : invitees) {
        // 6005 is already in the tree from above and is only checked; the others are added first.
        if (!tree->FindNode(i.account)) {
            EXPECT_TRUE(tree->AddInviteFlockUser(Friend(i.account, "受邀", i.presence)));
        }
        EXPECT_EQ(Image(tree, i.account, "InviteFlockUserIconLabel"), QString("res='%1' restype='PNG' dest='5,5,23,23'").arg(i.icon))
            << i.account;
    }

    EXPECT_TRUE(tree->AddGroupMsgGroup("同事", "7-0"));
    EXPECT_EQ(Label("7-0", "GroupCNameLabel"), "同事");
    // The box takes the group's key plus "Check" as its name. Boxes of other rows join the heading
    // through this name, so it must be registered with the window.
    EXPECT_NE(window->GetPaintManager()->FindControl("7-0Check"), nullptr) << "the box is known by its new name";

    // The first argument 1 makes this a flock entry, which cannot be drawn without the flock's
    // record.
    EXPECT_FALSE(tree->AddMsgList(1, nullptr, nullptr, "x", 2)) << "a flock entry without its record";
    EXPECT_TRUE(tree->AddMsgList(1, nullptr, Flock("50004", "行情群"), "行情群", 12));
    // The entry is taken as the last row of the tree, since the lines here do not look it up by a
    // name.
    auto* msg = dynamic_cast<CFriendTreeBaseNodeUI*>(tree->GetItemAt(tree->GetCount() - 1));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->GetClass(), "MsgListTreeNode");
    EXPECT_EQ(msg->LabelText("MsgListItemNumLabel"), "12");
    EXPECT_EQ(msg->Label("MsgListItemIconLabel")->GetBkImage(), "res='257' restype='PNG' dest='4,4,22,22'");
}

// The heading of a recipient group (the shipped layout 344) is the three-state box of its rows: a click on
// it ticks every row, a row unticked shows it half ticked, the last row unticked clears it.
TEST_F(FriendTree, ARecipientGroupHeadingTicksItsRowsAndShowsTheirState)
{
    ASSERT_TRUE(tree->AddGroupMsgGroup("同事", "7-0"));
    window->GetPaintManager()->UpdateLayout();
    auto* heading = dynamic_cast<CCheckBoxEXUI*>(window->GetPaintManager()->FindControl("7-0Check"));
    ASSERT_NE(heading, nullptr) << "the heading is a three-state box";
    std::vector<std::unique_ptr<CCheckBoxEXUI>> rows;
    for (int i = 0; i < 2; ++i) {
        // Two boxes made by hand take the part of recipient rows. They join the heading by its
        // name alone and are freed at the end of the test, before TearDown closes the window.
        rows.push_back(std::make_unique<CCheckBoxEXUI>());
        rows.back()->SetManager(window->GetPaintManager(), nullptr, false);
        rows.back()->SetSelectGroup("7-0Check");
    }
    // A press and a release at the same point make one click, sent through the window so that the
    // heading handles it as it would for a user.
    Mouse(*window, QEvent::MouseButtonPress, heading->GetPos().center(), Qt::LeftButton);
    Mouse(*window, QEvent::MouseButtonRelease, heading->GetPos().center(), Qt::LeftButton);
    EXPECT_TRUE(heading->IsSelected());
    EXPECT_TRUE(rows[0]->IsSelected() && rows[1]->IsSelected());
    // With one of two rows still ticked the heading must show neither the full nor the empty
    // state.
    rows[0]->Selected(false);
    EXPECT_TRUE(heading->IsHalfSelected());
    window->GetPaintManager()->UpdateLayout();
    const std::string png = testing_support::OutputDir() + "/recipient-group-half.png";
    // Saves the half ticked state as a picture; the check covers only that it was written.
    EXPECT_TRUE(window->GetPaintManager()->Grab().save(QString::fromStdString(png)));
    rows[1]->Selected(false);
    EXPECT_FALSE(heading->IsHalfSelected());
    EXPECT_FALSE(heading->IsSelected());
}

TEST_F(FriendTree, NodeKindsAnswerTheirXmlNameAndARightClickSendsMenu)
{
    for (const char* name : {"FriendTreeNode", "grouptreenode", "FLOCKTREENODE", "RecentFriendTreeNode",
                             "SearchFriendTreeNode", "FlockFriendTreeNode", "FloatFriendTreeNode", "MsgListTreeNode",
                             "InviteFlockUserTreeNode", "GroupMsgGroupNode"}) {
        // These controls are never put into a tree, so the test owns them and frees them itself.
        std::unique_ptr<CControlUI> made(tree->CreateControl(name));
        ASSERT_NE(made, nullptr) << name;
        EXPECT_EQ(made->GetClass().toLower(), QString(name).toLower());
        EXPECT_EQ(made->GetInterface(made->GetClass()), made.get());
        // The condition holds only for a kind whose name is all lower case. For a name with
        // capitals, such as FlockTreeNode, asking in lower case has to give null, although
        // CreateControl accepts any case.
        EXPECT_EQ(made->GetInterface(made->GetClass().toLower()), made->GetInterface("TreeNode") == made.get() &&
                                                                          made->GetClass() == made->GetClass().toLower()
                                                                      ? made.get()
                                                                      : nullptr)
            << "the kind's own name is compared with case";
    }
    // A name that is no node kind gives null instead of a default control.
    EXPECT_EQ(tree->CreateControl("Label"), nullptr);
    tree->AddGroup("好友", "1-0", true, false);
    tree->AddFriend("1-0", Friend("8001", "右键", 1), false);
    window->GetPaintManager()->UpdateLayout();
    const QPoint pt = tree->FindNode("8001")->GetPos().center();
    Mouse(*window, QEvent::MouseButtonPress, pt, Qt::RightButton);
    // The click needs the row's position, so the layout is brought up to date first, and the
    // events run before the menu note is looked for.
    Mouse(*window, QEvent::MouseButtonRelease, pt, Qt::RightButton);
    Pump(10);
    ASSERT_FALSE(window->Of("menu").empty());
}

TEST_F(FriendTree, FlatListsSortByTheirOwnOrders)
{
    tree->AddSearchFriend("12<c #3A90FF>34</c>", User("1234", "乙", 1));
    tree->AddSearchFriend("3<c #3A90FF>34</c>", User("334", "甲", 1));
    tree->AddSearchFriend("<c #3A90FF>34</c>5", User("345", "丙", 1));
    tree->AddSearchFriend("<c #3A90FF>34</c>6", User("346", "乙", 1));
    tree->AddSearchFriend("34", User("34", "丁", 1));
    // Selects 1234, whose mark comes last (after "(12"), so the selection has to travel from the
    // first row to row 4.
    ASSERT_TRUE(tree->SelectItem(0));
    tree->SortSearchFriend();
    // No mark first, then by the mark's position; equal positions by name in GBK order (丙 B1FB before 乙 D2D2).
    EXPECT_EQ(Rows(), (std::vector<QString>{"34", "345", "346", "334", "1234"}));
    EXPECT_EQ(tree->GetCurSel(), 4);

    tree->RemoveAll();
    tree->AddFloatFriend(User("9003", "丙", 0), nullptr);
    tree->AddFloatFriend(User("9001", "乙", 2), nullptr);
    tree->AddFloatFriend(User("9002", "甲", 1), nullptr);
    // Presence 2 counts as online just like 1, so 甲 and 乙 are ordered by name, and the offline 丙
    // goes last although its bytes are the smallest.
    tree->SortFloatFriend();
    EXPECT_EQ(Rows(), (std::vector<QString>{"9002", "9001", "9003"})) << "online first, then by name (GBK: 甲 乙 丙)";
}

// A result page filled again from the rows it shows: every row shows its new hit alone (record, name, icon,
// texts) whether its labels were built or not, unselected and without the pointer's or the focus's state; a
// hit of an earlier page is not found any more, and rows beyond the new hits go (set aside, they come back
// shown for a longer page).
TEST_F(FriendTree, SearchPagesRefilledFromTheirRowsShowOnlyTheirOwnHits)
{
    struct Hit {
        std::string account;
        const char* nick;
        uint8_t state;
    };
    // Makes hits with consecutive accounts and presences that cycle through 0 to 3, so
    // neighbouring rows differ and a row that kept its former icon would be noticed.
    auto page = [](int first, int count, uint8_t stateBase, bool nicks) {
        std::vector<Hit> hits;
        for (int i = 0; i < count; ++i)
            hits.push_back({std::to_string(first + i), nicks ? "甲乙" : "", static_cast<uint8_t>((stateBase + i) % 4)});
        return hits;
    };
    const struct {
        const char* what;
        std::vector<Hit> hits;
        bool hidden;   // the page is filled while the list is hidden
    } steps[] = {
        {"a first page longer than the view", page(1000, 40, 0, true), false},
        {"fewer hits, other friends and presences, no nicknames", page(2000, 25, 1, false), true},
        {"the same friends in another presence", page(2000, 25, 2, false), false},
        {"more hits than rows (the rows set aside come back)", page(3000, 60, 3, true), false},
        {"no hit", {}, false},
        {"hits after an empty page", page(4000, 3, 1, true), false},
    };
    tree->AddFlock(Flock("50001", "群"));   // the page showed something else before
    std::set<std::string> shownBefore = {"50001"};
    // All steps run on the same tree, each page filled over the rows the one before left behind.
    for (const auto& step : steps) {
        // The user's marks on the page shown: a selected row with the focus, the pointer over another.
        if (tree->GetCount() > 3) {
            // Gives two rows a state that refilling could carry over. Short pages are skipped
            // because they have no row 2 to select.
            ASSERT_TRUE(tree->SelectItem(2, true));
            Mouse(*window, QEvent::MouseMove, tree->GetItemAt(1)->GetPos().center());
            ASSERT_TRUE(tree->GetItemAt(1)->GetState() & UISTATE_HOT) << step.what;
        }
        // Kept until the checks are done, because the rows are compared with these very user
        // records and not with equal copies.
        std::vector<CFriendTreeUI::SearchHit> hits;
        for (const Hit& h : step.hits)
            hits.push_back({QString::fromStdString("<c #3A90FF>" + h.account.substr(0, 2) + "</c>" + h.account.substr(2)),
                            User(h.account.c_str(), h.nick, h.state)});
        // Filling a hidden list leaves its rows without a layout for that moment; the page must
        // look the same once the list is shown.
        tree->SetVisible(!step.hidden);
        EXPECT_EQ(tree->ShowSearchFriends(hits), static_cast<int>(hits.size())) << step.what;
        tree->SetVisible(true);
        window->GetPaintManager()->UpdateLayout();   // the rows in view build their labels
        ASSERT_EQ(tree->GetCount(), static_cast<int>(hits.size())) << step.what;
        // The selected row now stands for another person, so neither the selection nor the focus
        // may stay with it.
        EXPECT_EQ(tree->GetCurSel(), -1) << step.what;
        EXPECT_EQ(window->GetPaintManager()->GetFocus(), nullptr) << step.what;
        std::set<std::string> shown;
        for (int i = 0; i < tree->GetCount(); ++i) {
            const Hit& h = step.hits[static_cast<size_t>(i)];
            const std::string at = std::string(step.what) + ", row " + std::to_string(i);
            auto* row = dynamic_cast<CSearchFriendTreeNodeUI*>(tree->GetItemAt(i));
            ASSERT_NE(row, nullptr) << at;
            EXPECT_EQ(row->GetNodeData(), hits[static_cast<size_t>(i)].user) << at;
            // The lookup by account has to lead to this row, which shows that its former name was
            // replaced and not added to.
            EXPECT_EQ(tree->FindNode(QString::fromStdString(h.account)), row) << at;
            EXPECT_EQ(row->LabelText("RecentFriendName"), *h.nick ? QString::fromUtf8(h.nick) : QString::fromStdString(h.account)) << at;
            EXPECT_EQ(row->LabelText("RecentFriendRemark"), "(" + hits[static_cast<size_t>(i)].markedKey + ")") << at;
            EXPECT_EQ(row->Label("RecentFriendIcon")->GetBkImage(),
                      CFriendTreeText::IconImage(CFriendTreeText::RecentIcon(h.state))) << at;
            EXPECT_FALSE(row->IsSelected()) << at;
            // Checks the state bits directly, since a leftover hot or pushed bit would be drawn
            // although the list no longer counts the row as selected.
            EXPECT_EQ(row->GetState() & (UISTATE_SELECTED | UISTATE_HOT | UISTATE_FOCUSED | UISTATE_PUSHED), 0u) << at;
            EXPECT_FALSE(row->IsFocused()) << at;
            EXPECT_TRUE(row->IsVisible()) << at;
            shown.insert(h.account);
        }
        for (const std::string& gone : shownBefore) {
            // Successive pages can share accounts, as the second and third do, so only accounts
            // that are not on the new page must be gone.
            if (!shown.count(gone)) {
                EXPECT_EQ(tree->FindNode(QString::fromStdString(gone)), nullptr) << step.what << ": " << gone;
            }
        }
        shownBefore = shown;
        Pump(5);   // the rows that went are freed
    }
}

TEST_F(FriendTree, MergedChatEntriesCountMentionBlinkAndSortNewestFirst)
{
    auto chat = std::make_shared<CHAT_DATA>();
    vlt::CopyField(chat->ChatFlag, "7001");
    chat->peer.user = *User("7001", "对方", 3);
    CMergeChatTreeNodeUI* node = tree->AddMergeChat(chat, false);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->LabelText("MergeChatName"), "对方");
    EXPECT_EQ(node->Label("MergeChatIcon")->GetBkImage(), "res='267' restype='PNG' dest='5,5,23,23'");
    CControlUI* name = node->Label("MergeChatName");
    CControlUI* at = node->Label("MergeChatMsgAtLabe");
    CControlUI* badge = node->Label("MergeChatMsgNumLabel");
    const struct { const char* step; int mention; bool clear; bool badge, at; const char* atText; int nameWidth; } steps[] = {
        {"plain message: badge", 0, false, true, false, "", 148},
        {"mention of the user: @我, badge hidden", 1, false, false, true, "@我", 100},
        {"plain message after a mention: nothing visible", 0, false, false, true, "@我", 100},
        {"mention of everybody after a mention: nothing", 2, false, false, true, "@我", 100},
        {"cleared", 0, true, false, false, "", 148},
        {"mention of everybody", 2, false, false, true, "@所有人", 100},
    };
    // The steps run in sequence on one entry, and the expected values depend on what came before:
    // after a mention, later messages leave the display alone until it is cleared.
    for (const auto& s : steps) {
        if (s.clear) node->ClearUnreadMsg();
        else node->AddUnreadMsg(s.mention);
        EXPECT_EQ(badge->IsVisible(), s.badge) << s.step;
        EXPECT_EQ(at->IsVisible(), s.at) << s.step;
        EXPECT_EQ(at->GetText(), QString::fromUtf8(s.atText)) << s.step;
        // The name gives up 48 pixels, from 148 to 100, while the mention label is shown, and gets
        // them back on clearing.
        EXPECT_EQ(name->GetFixedWidth(), s.nameWidth) << s.step;
    }
    // One message has arrived since the last clearing, so clearing sets the count back to zero.
    EXPECT_EQ(node->GetUnreadCount(), 1);

    // Blinking: the colour changes on every fifth step; a cleared entry starts white, a fresh one blue-grey.
    node->ClearUnreadMsg();
    EXPECT_EQ(node->GetBkColor(), 0u);
    std::vector<uint32_t> colours;
    // Eleven steps cover two changes of colour: five white, five blue-grey and the first white one
    // after that.
    for (int i = 0; i < 11; ++i) {
        node->BlinkStep();
        colours.push_back(node->GetBkColor());
    }
    const uint32_t w = CMergeChatTreeNodeUI::kBlinkOff, g = CMergeChatTreeNodeUI::kBlinkOn;
    EXPECT_EQ(colours, (std::vector<uint32_t>{w, w, w, w, w, g, g, g, g, g, w}));
    CMergeChatTreeNodeUI fresh;
    fresh.BlinkStep();
    EXPECT_EQ(fresh.GetBkColor(), g);

    // The close button shows under the pointer.
    TEventUI enter;
    // The same event object is sent twice with only its type changed, first entering and then
    // leaving.
    enter.Type = UIEVENT_MOUSEENTER;
    node->DoEvent(enter);
    EXPECT_TRUE(node->Label("MergeChatClose")->IsVisible());
    enter.Type = UIEVENT_MOUSELEAVE;
    node->DoEvent(enter);
    EXPECT_FALSE(node->Label("MergeChatClose")->IsVisible());

    // Newest first.
    auto flock = std::make_shared<CHAT_DATA>();
    vlt::CopyField(flock->ChatFlag, "50010");
    // For chat type 1 the name is taken from the flock part of the record and not from the peer.
    flock->ChatType = 1;
    vlt::CopyField(flock->flock.flock.name, platform::Utf8StdToGbk("讨论群"));
    CMergeChatTreeNodeUI* older = tree->AddMergeChat(flock, true);
    ASSERT_NE(older, nullptr);
    EXPECT_EQ(older->LabelText("MergeChatName"), "讨论群");
    EXPECT_EQ(older->Label("MergeChatIcon")->GetBkImage(), "res='257' restype='PNG' dest='5,5,23,23'");
    node->UpdateLastMsgTime();
    tree->SortMergeChat();
    EXPECT_EQ(Rows(), (std::vector<QString>{"7001", "50010"}));
    // Both entries can carry the same time when the clock has not moved on between them. Neither
    // is then newer, and the comparison may answer false.
    EXPECT_TRUE(tree->CompareMergeChatNode(node, older) || node->GetLastMsgTime() == older->GetLastMsgTime());
}

TEST_F(FriendTree, TransferEntriesDrawTheirTaskByState)
{
    // The pause button follows the user's pause, not a link's give-up.
    const struct { int32_t state; uint8_t answered, paused, gaveUp; const char* title; int height; bool recv, server, pause;
                   const char* pauseText; const char* cancelText; } cases[] = {
        {0, 0, 0, 0, "发送文件请求：", 60, false, true, false, "<u>暂停</u>", "<u>取消</u>"},
        {1, 0, 0, 0, "收到文件请求：", 60, true, true, false, "<u>暂停</u>", "<u>拒绝</u>"},
        {1, 1, 0, 0, "收到文件请求：", 60, true, false, false, "<u>暂停</u>", "<u>拒绝</u>"},
        {2, 0, 0, 0, "发送文件：", 88, false, false, false, "<u>暂停</u>", "<u>取消</u>"},
        {3, 0, 1, 0, "接收文件：", 88, false, false, true, "<u>启动</u>", "<u>取消</u>"},
        {3, 0, 0, 1, "接收文件：", 88, false, false, true, "<u>暂停</u>", "<u>取消</u>"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto task = std::make_shared<TRANS_FILE_TASK>();
        // Each entry needs its own key: it names the node, and the window keeps the entry's icon
        // under it.
        const std::string key = "me-peer-" + std::to_string(++n);
        vlt::CopyField(task->key, key);
        vlt::CopyField(task->fileName, platform::Utf8StdToGbk("行情数据.xlsx"));
        task->state = c.state;
        task->connectAnswered = c.answered;
        task->paused = c.paused;
        task->gaveUp = c.gaveUp;
        // With a size of 0 the percentage would mean a division by zero, so this also covers that
        // guard.
        task->fileSize = 0;             // an empty file: a bar at 0
        task->bytesDone = 0;
        task->startTime = CTimeValue::GetCurrentTime().GetTime();   // started now: speed 0
        task->listWidth = 300;
        ASSERT_TRUE(tree->AddTransFile(task)) << c.title;
        auto* node = dynamic_cast<CTransFileTreeNodeUI*>(tree->FindNode(QString::fromStdString(key)));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->LabelText("TransFileTitleLabel"), QString::fromUtf8(c.title));
        EXPECT_EQ(node->LabelText("TransFileNameLabel"), "行情数据.xlsx");
        EXPECT_EQ(node->GetFixedHeight(), c.height) << c.title;
        EXPECT_EQ(node->Label("TransFileLayout")->GetFixedWidth(), 300);
        // Receive and save-as belong to an incoming request alone (state 1). The server button is
        // offered for requests too, but goes once the connection has been answered.
        EXPECT_EQ(node->Label("TransFileRecvButton")->IsVisible(), c.recv) << c.title;
        EXPECT_EQ(node->Label("TransFileSaveAsButton")->IsVisible(), c.recv) << c.title;
        EXPECT_EQ(node->Label("TransFileServerTransferButton")->IsVisible(), c.server) << c.title;
        EXPECT_EQ(node->Label("TransFilePauseOrStartButton")->IsVisible(), c.pause) << c.title;
        // The text depends on the user's own pause. With gaveUp set and paused not, the button
        // still offers to pause.
        EXPECT_EQ(node->LabelText("TransFilePauseOrStartButton"), QString::fromUtf8(c.pauseText));
        EXPECT_EQ(node->LabelText("TransFileCancelOrRejectButton"), QString::fromUtf8(c.cancelText));
        // Entries of height 60 are requests without any progress yet; speed and size are read only
        // for the tall ones of a running transfer.
        if (c.height == 88) {
            EXPECT_EQ(node->LabelText("TransFileSpeed"), "0B");
            EXPECT_EQ(node->LabelText("TransFileTotalNum"), "0B");
        }
        EXPECT_EQ(node->Label("TransFileIconLabel")->GetBkImage(), QString::fromStdString(key));
        EXPECT_NE(window->GetPaintManager()->GetImage(QString::fromStdString(key)), nullptr);
        node->ShowReSendButton(true);
        // Asking for the resend button has an effect only in state 0, an outgoing request still
        // waiting.
        EXPECT_EQ(node->Label("TransFileReSendButton")->IsVisible(), c.state == 0);
    }
    tree->RemoveAll();
    Pump(20);
    // The image is looked up after the pump, since entries and their icons go only when the event
    // loop deletes them.
    EXPECT_EQ(window->GetPaintManager()->GetImage("me-peer-1"), nullptr) << "the icon goes with its entry";

    const struct { uint32_t done, total; int percent; } progress[] = {
        {0, 0, 0}, {5, 0, 0}, {1, 3, 33}, {50, 100, 50}, {100, 100, 100}, {200, 100, 100},
        {16777217u, 33554432u, 50}, {4294967295u, 4294967295u, 100},
    };
    // Fractions are cut off, so 1 of 3 gives 33, a total of 0 gives 0, and more done than the
    // total stays at 100. In the last row, 4294967295 times 100 does not fit into 32 bits, so the
    // product needs a wider type.
    for (const auto& p : progress)
        EXPECT_EQ(CTransFileTreeNodeUI::ProgressPercent(p.done, p.total), p.percent) << p.done << "/" << p.total;
}

TEST_F(FriendTree, ATransferEntryLogsItsProgressInGbk)
{
    testing_support::TempDir dir;
    CQDLogManager::InitLog(dir.Path());
    auto task = std::make_shared<TRANS_FILE_TASK>();
    vlt::CopyField(task->key, "me-peer-log");
    vlt::CopyField(task->fileName, platform::Utf8StdToGbk("行情数据.xlsx"));
    task->state = 3;   // receiving
    task->fileSize = 4000;
    task->bytesDone = 1000;
    task->startTime = CTimeValue::GetCurrentTime().GetTime();
    ASSERT_TRUE(tree->AddTransFile(task));
    auto* node = dynamic_cast<CTransFileTreeNodeUI*>(tree->FindNode("me-peer-log"));
    ASSERT_NE(node, nullptr);
    // The size text is read from the entry, because the log line must contain the same text as the
    // label.
    const QString total = node->LabelText("TransFileTotalNum");
    // The log is closed before its files are read, so that what was written is complete.
    CQDLogManager::UninitLog();

    std::string log;
    // Reads every file in the folder, so the check does not depend on how the log file is named.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path() + "/Log/File"))
        log += testing_support::ReadFile(e.path().string());
    // A reader of the log (GBK) sees these words, not mojibake of their UTF-8 bytes.
    const std::string lines[] = {
        platform::Utf8StdToGbk("CTransFileTreeNodeUI::UpdateShowOut  开始更新进度条\n"),
        platform::Utf8StdToGbk("CTransFileTreeNodeUI::UpdateShowOut  修改进度条 文件传输当前位置：1000，总大小：4000，传输进度：25\n"),
        platform::Utf8StdToGbk("CTransFileTreeNodeUI::UpdateShowOut  获取传输文件总大小   ") +
            platform::Utf16ToGbk(total.toStdU16String()) + "\n",
        platform::Utf8StdToGbk("CTransFileTreeNodeUI::UpdateShowOut  结束更新进度条\n"),
    };
    // Compares raw bytes. 1000 of 4000 gives the 25 in the progress line.
    for (const std::string& line : lines) EXPECT_NE(log.find(line), std::string::npos) << line;
    // This literal is UTF-8 in the source, so finding it would mean that a text went into the log
    // unconverted.
    EXPECT_EQ(log.find("进度条"), std::string::npos) << "no UTF-8 text in the log";
}

TEST_F(FriendTree, ARebuiltTransferListKeepsTheIconsOfItsEntries)
{
    // The chat window rebuilds its transfer list after every step of a transfer: the same tasks come back as
    // new entries while the old ones are deleted later, after the window's current event.
    std::vector<std::shared_ptr<TRANS_FILE_TASK>> tasks;
    for (const char* name : {"report.bin", "note.txt"}) {
        auto task = std::make_shared<TRANS_FILE_TASK>();
        vlt::CopyField(task->key, std::string("alice-bob-") + name);
        vlt::CopyField(task->fileName, name);
        task->state = 1;
        task->listWidth = 200;
        tasks.push_back(task);
        ASSERT_TRUE(tree->AddTransFile(task));
    }
    for (int rebuild = 0; rebuild < 2; ++rebuild) {
        // The order of these three steps is the point. The new entries take over the same keys
        // while the old ones still wait for deletion, and the pump then deletes the old ones. An
        // entry that dropped its icon by key alone would take it away from its successor.
        tree->RemoveAll();
        for (const auto& task : tasks) ASSERT_TRUE(tree->AddTransFile(task));
        Pump(20);
    }
    window->GetPaintManager()->UpdateLayout();
    const std::string png = testing_support::OutputDir() + "/transfer-list-rebuilt.png";
    EXPECT_TRUE(window->GetPaintManager()->Grab().save(QString::fromStdString(png)));
    for (const auto& task : tasks) {
        const QString key = QString::fromStdString(vlt::FieldText(task->key));
        auto* node = dynamic_cast<CTransFileTreeNodeUI*>(tree->FindNode(key));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->Label("TransFileIconLabel")->GetBkImage(), key);
        // Asks the window for the image itself, because the label keeps the key as its image name
        // even when nothing is stored under it.
        EXPECT_NE(window->GetPaintManager()->GetImage(key), nullptr) << key.toStdString() << ": the entry shows no icon";
    }
    tree->RemoveAll();
    Pump(20);
    // Keeping icons across a rebuild must not keep them for good: once no entry uses the key, the
    // image has to go.
    EXPECT_EQ(window->GetPaintManager()->GetImage("alice-bob-note.txt"), nullptr) << "the icon goes with its last entry";
}
