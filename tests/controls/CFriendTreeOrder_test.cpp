/*
 * Checks the sort orders behind the contact tree in two stages. First the comparators run on keys
 * filled by hand, so that one field decides at a time: ExpectOrder shuffles tagged keys and
 * compares the sorted tags, and ExpectStrictWeakOrder tests the laws a sort relies on. Then real
 * rows with named labels show how keys are read from controls, and a real list is sorted in place
 * with its selection and row indexes checked. The tests that create controls call App() first,
 * since Qt needs its application object before any widget work.
 */
#include "controls/CFriendTreeOrder.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "client/OffscreenApplication.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListContainerElementUI.h"
#include "toolkit/CListUI.h"

namespace {

using Key = CFriendTreeOrder::Key;

QApplication& App() { return testing_support::OffscreenApplication("controls_tests"); }

Key Group(const QString& text)
{
    Key key;
    // A key left as constructed stands for a missing node and sorts last, so each builder here has
    // to set this flag before its other fields count.
    key.valid = true;
    key.rank = CFriendTreeOrder::GroupRank(text);
    key.text = CFriendTreeOrder::GbkBytes(text);
    return key;
}

Key Friend(const QString& name, bool online)
{
    Key key;
    key.valid = true;
    key.online = online;
    key.text = CFriendTreeOrder::GbkBytes(name);
    return key;
}

Key Search(const QString& name, int markPos)
{
    Key key;
    key.valid = true;
    // The position of the mark in the remark, or -1 for a remark without one.
    key.markPos = markPos;
    key.text = CFriendTreeOrder::GbkBytes(name);
    return key;
}

Key Chat(int64_t time)
{
    Key key;
    key.valid = true;
    key.time = time;
    return key;
}

// Irreflexive, asymmetric, transitive, and equivalence transitive over every triple.
void ExpectStrictWeakOrder(const std::vector<Key>& keys, CFriendTreeOrder::Less less)
{
    // Equivalent means that neither goes before the other. Sorting relies on this being transitive
    // as well, which a comparator can break even when its "less" is transitive.
    auto equiv = [&](const Key& a, const Key& b) { return !less(a, b) && !less(b, a); };
    for (const Key& a : keys) {
        EXPECT_FALSE(less(a, a));
        for (const Key& b : keys) {
            if (less(a, b)) {
                EXPECT_FALSE(less(b, a));
            }
            // Cubic in the number of keys: the 13 keys of the test below give 2197 triples for one
            // order.
            for (const Key& c : keys) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c));
                }
                if (equiv(a, b) && equiv(b, c)) {
                    EXPECT_TRUE(equiv(a, c));
                }
            }
        }
    }
}

// Sorting any shuffle of the keys gives the expected order of their tags.
void ExpectOrder(std::vector<std::pair<QString, Key>> tagged, CFriendTreeOrder::Less less,
                 const std::vector<QString>& expected)
{
    // The fixed seed repeats the same shuffles on each run with the same library, so the round
    // number of a failure can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(tagged.begin(), tagged.end(), random);
        std::vector<std::pair<QString, Key>> sorted = tagged;
        // A stable sort leaves equivalent keys in their shuffled order, so a case with two
        // equivalent keys would fail in some round. The keys passed in must all differ under the
        // order tested.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [less](const auto& a, const auto& b) { return less(a.second, b.second); });
        std::vector<QString> tags;
        for (const auto& entry : sorted) tags.push_back(entry.first);
        // A failed ASSERT leaves this helper only; the calling test goes on with its next order.
        ASSERT_EQ(tags, expected) << "round " << round;
    }
}

}  // namespace

TEST(CFriendTreeOrder, TextsCompareAsGbkBytes)
{
    struct Case {
        QString first, second;
        bool less;
    } cases[] = {
        {"好友", "同事", true},    // BA C3 before CD AC, though 同 < 好 in Unicode
        {"同事", "好友", false},
        {"abc", "abd", true},
        {"ab", "abc", true},       // a prefix first
        {"abc", "ab", false},
        {"", "a", true},
        {"a", "a", false},
        {"Z", "a", true},          // plain bytes, no case folding
        {"z", "张三", true},       // ASCII before every double-byte character
        {"张三", "张三丰", true},
    };
    for (const Case& c : cases) {
        // Both texts are converted first, so the comparison sees bytes and not QString characters.
        // Pairs listed in both directions also catch a comparator that answers true both ways.
        EXPECT_EQ(CFriendTreeOrder::GbkLess(CFriendTreeOrder::GbkBytes(c.first), CFriendTreeOrder::GbkBytes(c.second)),
                  c.less)
            << c.first.toStdString() << " / " << c.second.toStdString();
    }
}

TEST(CFriendTreeOrder, GroupsByFixedRankThenText)
{
    struct Case {
        std::vector<QString> groups;
        std::vector<QString> expected;
    } cases[] = {
        {{"陌生人", "未分组用户", "已删除联系人", "同事", "好友"},
         {"好友", "同事", "未分组用户", "陌生人", "已删除联系人"}},
        {{"程序化咨询", "已删除联系人", "陌生人", "未分组用户", "我的好友"},
         {"我的好友", "未分组用户", "程序化咨询", "陌生人", "已删除联系人"}},
        {{"b", "a", "ab", "陌生人"}, {"a", "ab", "b", "陌生人"}},
        {{"陌生人 ", "陌生人"}, {"陌生人 ", "陌生人"}},   // only the exact text has the rank
    };
    for (const Case& c : cases) {
        std::vector<std::pair<QString, Key>> tagged;
        for (const QString& group : c.groups) tagged.emplace_back(group, Group(group));
        // In the first case 好友 and 同事 have no fixed rank and lead, ordered by their bytes (BA
        // before CD). Then come ranks 1, 3 and 4, whatever their texts.
        ExpectOrder(tagged, CFriendTreeOrder::LessGroup, c.expected);
    }
    EXPECT_EQ(CFriendTreeOrder::GroupRank("未分组用户"), 1);
    EXPECT_EQ(CFriendTreeOrder::GroupRank("程序化咨询"), 2);
    EXPECT_EQ(CFriendTreeOrder::GroupRank("陌生人"), 3);
    EXPECT_EQ(CFriendTreeOrder::GroupRank("已删除联系人"), 4);
    // An ordinary name gets 0, which puts it ahead of the named groups without a special case in
    // the comparator.
    EXPECT_EQ(CFriendTreeOrder::GroupRank("好友"), 0);
}

TEST(CFriendTreeOrder, FriendsOnlineFirstThenByName)
{
    // Online stands for any presence other than 0 (busy, away and 4 included): the key carries the answer.
    std::vector<std::pair<QString, Key>> tagged = {
        {"off-b", Friend("b", false)},    {"off-a", Friend("a", false)},   {"on-z", Friend("z", true)},
        {"on-好友", Friend("好友", true)}, {"on-同事", Friend("同事", true)}, {"off-张三", Friend("张三", false)},
        {"on-y", Friend("y", true)},
    };
    // Presence decides before the name: y and z lead although a and b would go first by text.
    // Within each half ASCII precedes Chinese, and 好 (BA) precedes 同 (CD).
    ExpectOrder(tagged, CFriendTreeOrder::LessFriend,
                {"on-y", "on-z", "on-好友", "on-同事", "off-a", "off-b", "off-张三"});
    // By name only, presence ignored.
    ExpectOrder(tagged, CFriendTreeOrder::LessName,
                {"off-a", "off-b", "on-y", "on-z", "on-好友", "on-同事", "off-张三"});
}

TEST(CFriendTreeOrder, SearchHitsByMarkPositionThenName)
{
    std::vector<std::pair<QString, Key>> tagged = {
        {"far", Search("a", 5)}, {"start-b", Search("b", 1)}, {"start-a", Search("a", 1)},
        {"none", Search("z", -1)},
    };
    // "none" has the last name of all, z, and still leads, because -1 is less than 1. The two hits
    // at position 1 are told apart by name.
    ExpectOrder(tagged, CFriendTreeOrder::LessSearch, {"none", "start-a", "start-b", "far"});
}

TEST(CFriendTreeOrder, MergedChatsNewestFirst)
{
    std::vector<std::pair<QString, Key>> tagged = {{"old", Chat(100)}, {"new", Chat(300)}, {"mid", Chat(200)}};
    ExpectOrder(tagged, CFriendTreeOrder::LessMergeChat, {"new", "mid", "old"});
    // Equal times must answer false, or the order would not be irreflexive.
    EXPECT_FALSE(CFriendTreeOrder::LessMergeChat(Chat(5), Chat(5)));
}

TEST(CFriendTreeOrder, EveryOrderIsStrictWeakWithMissingNodes)
{
    const Key missing;   // a null node or one without the label
    // Keys of different kinds are mixed on purpose: a comparator then meets fields left at their
    // defaults, and many ties. The two missing keys and the two chats at time 1 check that equal
    // keys count as equivalent.
    std::vector<Key> keys = {missing, missing, Group("好友"), Group("陌生人"), Friend("a", true),
                             Friend("a", false), Friend("b", true), Search("a", -1), Search("b", 3),
                             Chat(1), Chat(1), Chat(9), Group("")};
    for (CFriendTreeOrder::Less less : {&CFriendTreeOrder::LessGroup, &CFriendTreeOrder::LessFriend,
                                        &CFriendTreeOrder::LessName, &CFriendTreeOrder::LessSearch,
                                        &CFriendTreeOrder::LessMergeChat}) {
        ExpectStrictWeakOrder(keys, less);
        EXPECT_TRUE(less(Chat(1), missing));    // missing goes last
        EXPECT_FALSE(less(missing, Chat(1)));
    }
}

namespace {

// A row with named labels, as a node layout gives it.
CListContainerElementUI* Row(std::initializer_list<std::pair<QString, QString>> labels)
{
    // The caller takes over the returned row: the key test puts it in a unique_ptr, the sort test
    // hands it to the list.
    auto* row = new CListContainerElementUI;
    for (const auto& [name, text] : labels) {
        auto* label = new CLabelUI;
        label->SetName(name);
        label->SetText(text);
        row->Add(label);
    }
    return row;
}

std::vector<QString> Names(CListUI& list, const QString& label)
{
    std::vector<QString> names;
    for (int i = 0; i < list.GetCount(); ++i) {
        QString text;
        // A row without the label shows as "-", so it keeps its place in the result and the order
        // of such rows can be checked too.
        names.push_back(CFriendTreeOrder::LabelText(list.GetItemAt(i), label, text) ? text : QString("-"));
    }
    return names;
}

}  // namespace

TEST(CFriendTreeOrder, KeysComeFromTheNodeLabels)
{
    App();
    std::unique_ptr<CListContainerElementUI> group(Row({{"GroupName", "陌生人"}}));
    Key key = CFriendTreeOrder::GroupKey(group.get(), "GroupName");
    EXPECT_TRUE(key.valid);
    EXPECT_EQ(key.rank, 3);
    // A label the row does not have gives an invalid key, just as a null row does.
    EXPECT_FALSE(CFriendTreeOrder::GroupKey(group.get(), "GroupCNameLabel").valid);
    EXPECT_FALSE(CFriendTreeOrder::GroupKey(nullptr, "GroupName").valid);

    std::unique_ptr<CListContainerElementUI> hit(
        Row({{"RecentFriendName", "张三"}, {"RecentFriendRemark", "(<c #3A90FF>100</c>23)"}}));
    key = CFriendTreeOrder::SearchKey(hit.get(), "RecentFriendName", "RecentFriendRemark");
    EXPECT_TRUE(key.valid);
    // The remark starts with "(", so the opening tag of the mark stands at index 1.
    EXPECT_EQ(key.markPos, 1);
    EXPECT_EQ(key.text, CFriendTreeOrder::GbkBytes("张三"));
    std::unique_ptr<CListContainerElementUI> plain(Row({{"RecentFriendName", "李四"}, {"RecentFriendRemark", "(10023)"}}));
    EXPECT_EQ(CFriendTreeOrder::SearchKey(plain.get(), "RecentFriendName", "RecentFriendRemark").markPos, -1);
    // The group row has neither of the two labels, so there is no name to sort by.
    EXPECT_FALSE(CFriendTreeOrder::SearchKey(group.get(), "RecentFriendName", "RecentFriendRemark").valid);
}

TEST(CFriendTreeOrder, FlatSortMovesRowsAndKeepsTheSelection)
{
    App();
    CListUI list;
    for (const char* name : {"d", "同事", "b", "好友", "a"}) list.Add(Row({{"FriendName", name}}));
    list.Add(Row({{"Other", "x"}}));   // no name label: last
    list.Add(Row({{"FriendName", "c"}}));
    // Row 1 is chosen because it has to move: 同事 ends at row 5, behind the ASCII names and 好友.
    ASSERT_TRUE(list.SelectItem(1, false, false));   // 同事
    // LessName ignores presence, so the order asserted below depends on the name label alone.
    auto keyOf = [](CControlUI* row) { return CFriendTreeOrder::FriendKey(row, "FriendName", false); };
    CFriendTreeOrder::SortFlat(&list, keyOf, CFriendTreeOrder::LessName);
    EXPECT_EQ(Names(list, "FriendName"), (std::vector<QString>{"a", "b", "c", "d", "好友", "同事", "-"}));
    // The selection is held by row number, so the sort has to carry it along with the row that
    // moved.
    EXPECT_EQ(list.GetCurSel(), 5);
    auto* selected = static_cast<IListItemUI*>(list.GetItemAt(5)->GetInterface("ListItem"));
    EXPECT_TRUE(selected->IsSelected());
    // Each row also stores its own index. One that kept its old number would point the list at a
    // different row.
    for (int i = 0; i < list.GetCount(); ++i)
        EXPECT_EQ(static_cast<IListItemUI*>(list.GetItemAt(i)->GetInterface("ListItem"))->GetIndex(), i);
}
