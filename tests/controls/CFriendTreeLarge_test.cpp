// The contact tree at full size: 10,000 friends in 100 groups built, refreshed after presence changes and
// scrolled; and a screenshot of the main window's three lists.
#include <gtest/gtest.h>

#include <QImage>

#include <random>

#include "controls/CFlockTreeNodeUI.h"
#include "controls/CFriendTreeNodeUI.h"
#include "controls/CFriendTreeOrder.h"
#include "controls/CFriendTreeText.h"
#include "controls/CFriendTreeUI.h"
#include "controls/ControlsTestSupport.h"
#include "data/FixedField.h"
#include "platform/Cp936.h"
#include "support/TestSupport.h"
#include "toolkit/CPaintManagerUI.h"

using namespace controls_test;

namespace {

// The counts of both name tables, 12 and 14, are repeated as the moduli in MakeFriend, so adding
// or removing an entry means changing those too.
const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙"};
const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静", "磊", "洋", "勇", "艳", "杰", "涛", "明", "超", "霞"};

// The number alone fixes account and nickname: 100 gives account "100100", surname 100 % 12 = 4
// (陈), given names (100 / 12) % 14 = 8 (艳) and (100 / 7) % 14 = 0 (伟). There are at most 12 * 14 *
// 14 = 2352 nicknames, so a list of 10,000 is sure to contain equal ones; only the account tells
// friends apart. Text is converted because the literals are UTF-8 and the record fields hold GBK.
std::shared_ptr<FRIEND_INFO> MakeFriend(int n, uint8_t state, const std::string& signature = std::string())
{
    auto f = std::make_shared<FRIEND_INFO>();
    vlt::CopyField(f->user.account, std::to_string(100000 + n));
    const std::string nick = std::string(kSurnames[n % 12]) + kGiven[(n / 12) % 14] + kGiven[(n / 7) % 14];
    vlt::CopyField(f->user.nickName, platform::Utf8StdToGbk(nick));
    vlt::CopyField(f->user.signature, platform::Utf8StdToGbk(signature));
    f->user.state = state;
    return f;
}

// Gives null both when the window has no control of that name and when the control does not offer
// the "FriendTree" interface, so callers assert the result before using it.
CFriendTreeUI* TreeOf(RecordingWindow& window, const char* name)
{
    CControlUI* c = window.Find(name);
    return c ? static_cast<CFriendTreeUI*>(c->GetInterface("FriendTree")) : nullptr;
}

// Every group followed by its children, online first and then by name in GBK order.
void ExpectGroupedOrder(CFriendTreeUI* tree, CVLTDataManager&)
{
    // The index moves from one group row to the next: a group at row 0 with 100 children puts the
    // next group at row 101. A failed ASSERT in here leaves only this helper; the calling test
    // carries on.
    for (int i = 0; i < tree->GetCount();) {
        auto* group = static_cast<CTreeNodeUI*>(tree->GetItemAt(i)->GetInterface("TreeNode"));
        ASSERT_NE(group, nullptr);
        ASSERT_EQ(group->GetParentNode(), nullptr) << "row " << i;
        CFriendTreeOrder::Key previous;
        for (int c = 1; c <= group->GetCountChild(); ++c) {
            auto* node = dynamic_cast<CFriendTreeNodeUI*>(tree->GetItemAt(i + c));
            ASSERT_NE(node, nullptr);
            ASSERT_EQ(node->GetParentNode(), group);
            // Any state other than 0 counts as online, so states 1 and 2 rank alike and only the
            // name separates them.
            const auto key = CFriendTreeOrder::FriendKey(node, "FriendName", node->GetOnlineState() != 0);
            if (c > 1) {
                // Asks that a row is not less than the one before it, which lets friends with the
                // same nickname stand next to each other in either order.
                ASSERT_FALSE(CFriendTreeOrder::LessFriend(key, previous)) << "row " << i + c;
            }
            previous = key;
        }
        i += 1 + group->GetCountChild();
    }
}

}  // namespace

// The order of the stages matters: rows are counted before one is requested explicitly, and again
// after scrolling, and each limit builds on what the earlier stages have already made.
TEST(FriendTreeLarge, TenThousandFriendsAreBuiltRefreshedAndScrolled)
{
    App();
    CVLTDataManager data;
    auto* window = new RecordingWindow("test/friendtree.xml");   // deleted by its close
    CreateShown(*window);
    CFriendTreeUI* tree = TreeOf(*window, "FriendTree");
    ASSERT_NE(tree, nullptr);
    tree->SetDataManager(&data);
    std::vector<std::shared_ptr<FRIEND_INFO>> friends;
    for (int g = 0; g < 100; ++g)
        ASSERT_NE(tree->AddGroup(QString::fromUtf8("分组") + QString::number(g), QString("%1-0").arg(g + 1), g < 3, false), nullptr);
    // The fixed seed gives the same presences on every run; about a third of the friends start
    // online.
    std::mt19937 random(7);
    for (int n = 0; n < 10000; ++n) {
        friends.push_back(MakeFriend(n, random() % 3 == 0 ? 1 : 0));
        // The remainder deals friends out evenly, 100 to a group: friend 5001 goes to 5001 % 100 +
        // 1, group "2-0". With the 100 group rows that makes 10,100 items.
        ASSERT_EQ(tree->AddFriend(QString("%1-0").arg(n % 100 + 1), friends.back(), false), 1);
    }
    ASSERT_EQ(tree->GetCount(), 10100);
    tree->SortGroupAndFriend();
    ExpectGroupedOrder(tree, data);

    // Select a friend, then change 1,000 presences (every tenth friend flips) and refresh once.
    CControlUI* selected = tree->FindNode("105001");   // in the open group "2-0"
    ASSERT_TRUE(tree->SelectItem(tree->GetItemIndex(selected)));
    // Multiples of ten land only in groups "1-0", "11-0" and so on to "91-0", where all 100
    // friends flip. The selected friend, number 5001, keeps its own state.
    for (int n = 0; n < 10000; n += 10) {
        // Works on a copy, so the object whose pointer went to AddFriend is not edited and the
        // tree learns of the change through UpdateFriend, which also takes the old state. The
        // vector then gets the new record, as the expected counts and icon below are read from it.
        FRIEND_INFO changed = *friends[n];
        const uint8_t was = changed.user.state;
        changed.user.state = was ? 0 : 2;
        ASSERT_TRUE(tree->UpdateFriend(changed, was));
        friends[n] = std::make_shared<FRIEND_INFO>(changed);   // the record handed in earlier stays as it was
    }
    ASSERT_TRUE(tree->RefreshFriendList());
    ExpectGroupedOrder(tree, data);
    // Compares node pointers, so the refresh has to keep the node object itself and not merely
    // select an equal one.
    EXPECT_EQ(tree->GetItemAt(tree->GetCurSel()), selected) << "the selection follows the friend";
    for (int g = 0; g < 100; ++g) {
        int online = 0;
        // Starting at g in steps of 100 visits exactly the friends that n % 100 placed in this
        // group.
        for (int n = g; n < 10000; n += 100) online += friends[n]->user.state != 0;
        auto* group = dynamic_cast<CFriendTreeBaseNodeUI*>(tree->FindNode(QString("%1-0").arg(g + 1)));
        ASSERT_EQ(group->LabelText("GroupState"), QString("(%1/100)").arg(online)) << g;
    }

    // Rows are made only when they come into view: the sorts and the refresh read every name without
    // making a row; a row's labels are asked for or shown, and it is made with what it was given.
    auto madeRows = [tree] {
        int made = 0;
        for (int i = 0; i < tree->GetCount(); ++i) made += static_cast<CTreeNodeUI*>(tree->GetItemAt(i))->IsStripMade();
        return made;
    };
    window->GetPaintManager()->UpdateLayout();
    // An upper estimate of the rows on one screen: dividing by 26 gives more rows than the 28 used
    // below, and 2 are added for rounding and partly visible rows. A list 520 high gives 22, so at
    // most 46 of the 10,100 rows may be made at this point.
    const int screen = tree->GetList()->GetPos().height() / 26 + 2;
    EXPECT_LE(madeRows(), 2 * screen + 2) << "the rows shown before and after the selection, and the first group and friend";
    // Friend 9990 is in group "91-0", which was added closed, and its presence was flipped above.
    // The text must be checked before Label is called, because Label makes the row.
    auto* far = dynamic_cast<CFriendTreeNodeUI*>(tree->FindNode("109990"));   // in a closed group, changed
    ASSERT_TRUE(far && !far->IsStripMade());
    EXPECT_EQ(far->LabelText("FriendName"), CFriendTreeText::Field(friends[9990]->user.nickName));
    EXPECT_FALSE(far->IsStripMade()) << "a label's text is read without making the row";
    CControlUI* icon = far->Label("FriendIcon");
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(far->IsStripMade());
    // The row is made only after the presence change, so its icon must show the new state, not the
    // one it was added with.
    EXPECT_EQ(icon->GetBkImage(), CFriendTreeText::IconImage(CFriendTreeText::FriendIcon(friends[9990]->user.state, 0)));

    // Scroll through the open groups and paint: every row in view is made, its labels in place.
    const int range = tree->GetScrollRange();
    // The three open groups hold 300 friends, 8400 at 28 each; the limit of 5600 leaves room for
    // the window's height.
    EXPECT_GT(range, 200 * 28) << "three open groups of 100";
    tree->SetScrollPos(range / 2);
    EXPECT_EQ(tree->GetScrollPos(), range / 2);
    // Painting comes before the loop, which inspects the rows at the new scroll position.
    const QImage shot = window->GetPaintManager()->Grab();
    EXPECT_FALSE(shot.isNull());
    const QRect body = tree->GetList()->GetPos();
    int inView = 0;
    for (int i = 0; i < tree->GetCount(); ++i) {
        auto* row = static_cast<CTreeNodeUI*>(tree->GetItemAt(i));
        // Drops rows hidden in closed groups and rows outside the list's body; one that is only
        // partly in view still counts.
        if (!row->IsVisible() || !row->GetPos().intersects(body)) continue;
        ++inView;
        ASSERT_TRUE(row->IsStripMade()) << "row " << i;
        auto* node = dynamic_cast<CFriendTreeNodeUI*>(row);
        if (!node) continue;
        CControlUI* name = node->FindSubControl("FriendName");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->GetText(), CFriendTreeText::Field(node->GetNodeData()->user.nickName)) << "row " << i;
        EXPECT_TRUE(node->GetPos().contains(name->GetPos())) << "row " << i;
        EXPECT_EQ(name->GetPos().height(), node->GetPos().height()) << "row " << i;
    }
    // Without this lower limit the loop could pass by finding no row in view at all.
    EXPECT_GE(inView, tree->GetList()->GetPos().height() / 28);
    // Adds one screen for the new scroll position and one row for the Label call to the earlier
    // limit: with 22 rows to a screen, 69.
    EXPECT_LE(madeRows(), 3 * screen + 3) << "three screens, the first group and friend, the one asked for";
    window->Close(0);
    // The window and its tree must not be used after the close. Events are pumped while data,
    // which the tree was given by address, still exists.
    Pump(150);
}

TEST(FriendTreeLarge, ScreenshotOfTheMainWindowsContactLists)
{
    App();
    CVLTDataManager data;
    auto* window = new RecordingWindow("test/contactlists.xml");   // deleted by its close
    CreateShown(*window);
    CFriendTreeUI* friendsTree = TreeOf(*window, "FriendTree");
    CFriendTreeUI* flocks = TreeOf(*window, "FlockTree");
    CFriendTreeUI* recent = TreeOf(*window, "RecentTree");
    ASSERT_TRUE(friendsTree && flocks && recent);
    // One tree class serves all three lists; what differs is whether friends, flocks or recent
    // chats are added.
    for (CFriendTreeUI* t : {friendsTree, flocks, recent}) t->SetDataManager(&data);

    friendsTree->AddGroup("我的好友", "1-0", true, false);
    friendsTree->AddGroup("同事", "2-0", true, false);
    friendsTree->AddGroup("客户", "3-0", false, false);
    friendsTree->AddGroup("未分组用户", "0-0", true, false);
    friendsTree->AddGroup("陌生人", "0-2", false, false);
    const struct { const char* group; int n; uint8_t state; uint8_t type; const char* signature; } people[] = {
        {"1-0", 1, 1, 0, "今天收盘前减仓"}, {"1-0", 2, 2, 0, "开会中，勿扰"}, {"1-0", 3, 0, 0, ""},
        {"1-0", 4, 3, 0, "午休"}, {"1-0", 5, 0, 0, "周末去爬山"}, {"1-0", 6, 1, 1, "在线客服，有问必答"},
        {"2-0", 7, 1, 0, "研究报告已发邮箱"}, {"2-0", 8, 0, 0, ""}, {"2-0", 9, 1, 0, ""},
        {"3-0", 10, 1, 0, ""}, {"0-0", 11, 0, 0, "新朋友"}, {"0-0", 12, 1, 0, ""}, {"0-2", 13, 0, 0, ""},
    };
    for (const auto& p : people) {
        auto f = MakeFriend(p.n, p.state, p.signature);
        // Set before AddFriend so that the tree receives a complete record.
        f->user.userType = p.type;
        friendsTree->AddFriend(p.group, f, false);
    }
    friendsTree->SortGroupAndFriend();
    // The index is looked up after the sort, since sorting can move the row. Account 100007 is
    // person 7, in the open group "2-0".
    ASSERT_TRUE(friendsTree->SelectItem(friendsTree->GetItemIndex(friendsTree->FindNode("100007"))));

    const char* const flockNames[] = {"期货交流群", "程序化交易研讨", "每日复盘", "量化策略分享", "新手答疑"};
    for (int i = 0; i < 5; ++i) {
        auto flock = std::make_shared<FLOCK_INFO>();
        vlt::CopyField(flock->flockId, std::to_string(50001 + i));
        vlt::CopyField(flock->name, platform::Utf8StdToGbk(flockNames[i]));
        flocks->AddFlock(flock);
    }
    if (auto* node = dynamic_cast<CFlockTreeNodeUI*>(flocks->FindNode("50001"))) node->SetFlockState("(12/35)");

    const CTimeValue now = CTimeValue::GetCurrentTime();
    // Dates count back from today, so the picture varies with the day it is taken. Chat 7, one day
    // ago, gets hour 9 + 7 % 9 = 16 and reads yesterday at 16:15:00; the formula keeps hours
    // between 9 and 17.
    auto date = [&](int daysAgo, int hour) {
        const CTimeValue t = now - CTimeValue::MakeSpan(daysAgo, 0, 0, 0);
        return QString::asprintf("%04d-%02d-%02d %02d:%02d:00", t.GetYear(), t.GetMonth(), t.GetDay(), hour, 15)
            .toStdString();
    };
    const struct { int n; int type; int unread; int daysAgo; } chats[] = {
        {1, 0, 3, 0}, {50002, 1, 0, 0}, {7, 0, 0, 1}, {4, 0, 0, 20}, {50004, 1, 12, 3}, {11, 0, 0, 400},
    };
    for (const auto& c : chats) {
        auto entry = std::make_shared<RECENT_CHAT_DATA>();
        entry->ChatType = c.type;
        entry->unreadCount = c.unread;
        vlt::CopyField(entry->LastDate, date(c.daysAgo, 9 + c.n % 9));
        // Type 0 is a chat with a friend, anything else here a flock. ChatFlag holds the account
        // or the flock id to match, and AddRecentFriend gets null for the record that does not
        // apply.
        if (c.type == 0) {
            auto f = MakeFriend(c.n, c.n % 2);
            vlt::CopyField(entry->ChatFlag, vlt::FieldText(f->user.account));
            recent->AddRecentFriend(entry, f, nullptr);
        } else {
            auto flock = std::make_shared<FLOCK_INFO>();
            vlt::CopyField(flock->flockId, std::to_string(c.n));
            // A flock's number must lie between 50001 and 50005 to stay inside the name table:
            // 50004 picks entry 3.
            vlt::CopyField(flock->name, platform::Utf8StdToGbk(flockNames[c.n - 50001]));
            vlt::CopyField(entry->ChatFlag, std::to_string(c.n));
            recent->AddRecentFriend(entry, nullptr, flock);
        }
    }
    // Layout and pending events are handled before the grab, so the picture includes the rows just
    // added.
    window->GetPaintManager()->UpdateLayout();
    Pump(20);
    const QImage shot = window->GetWidget()->grab().toImage();
    ASSERT_TRUE(shot.save(QString::fromStdString(testing_support::OutputDir() + "/contact_lists.png")));
    window->Close(0);
    Pump(150);
}
