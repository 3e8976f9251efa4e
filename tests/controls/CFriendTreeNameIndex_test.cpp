// The contact tree's name index: nodes found by name through growth and removals, a name held by several
// nodes answered in the order they were added (also across rebuilds of the table), a renamed node dropped.
#include "controls/CFriendTreeNameIndex.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "toolkit/CTreeNodeUI.h"

namespace {

std::vector<CTreeNodeUI*> All(const CFriendTreeNameIndex& index, const QString& name)
{
    std::vector<CTreeNodeUI*> found;
    index.Find(name, [&found](CTreeNodeUI* node) {
        found.push_back(node);
        return false;   // keep going: every node of the name
    });
    return found;
}

}  // namespace

TEST(CFriendTreeNameIndex, FindsEveryNameThroughGrowthRemovalsAndRenames)
{
    std::vector<std::unique_ptr<CTreeNodeUI>> nodes;
    CFriendTreeNameIndex index;
    auto add = [&](const QString& name) {
        nodes.push_back(std::make_unique<CTreeNodeUI>());
        nodes.back()->SetName(name);
        index.Add(nodes.back().get());
        return nodes.back().get();
    };
    // One name held three times, added early, in the middle and late: the table is rebuilt in between.
    CTreeNodeUI* first = add("twin");
    for (int n = 0; n < 3000; ++n) add(QString::number(100000 + n));
    CTreeNodeUI* second = add("twin");
    for (int n = 3000; n < 6000; ++n) add(QString::number(100000 + n));
    CTreeNodeUI* third = add("twin");
    EXPECT_EQ(All(index, "twin"), (std::vector<CTreeNodeUI*>{first, second, third}));

    // Every third account removed, some renamed first (found again by the name they were added under).
    for (int n = 0; n < 6000; n += 3) {
        CTreeNodeUI* node = nodes[static_cast<size_t>(n) + 1 + (n >= 3000 ? 1 : 0)].get();
        ASSERT_EQ(node->GetName(), QString::number(100000 + n));
        if (n % 2 == 0) node->SetName("renamed");
        index.Remove(node);
    }
    index.Remove(second);
    for (int n = 0; n < 6000; ++n) {
        const auto found = All(index, QString::number(100000 + n));
        ASSERT_EQ(found.size(), n % 3 == 0 ? 0u : 1u) << n;
        if (!found.empty()) {
            EXPECT_EQ(found[0]->GetName(), QString::number(100000 + n));
        }
    }
    EXPECT_TRUE(All(index, "renamed").empty());
    // Adds after the removals reuse the table and keep the order of a name.
    CTreeNodeUI* fourth = add("twin");
    for (int n = 0; n < 5000; ++n) add("x" + QString::number(n));
    EXPECT_EQ(All(index, "twin"), (std::vector<CTreeNodeUI*>{first, third, fourth}));
    EXPECT_EQ(index.Find("x4999", [](CTreeNodeUI*) { return true; }), nodes.back().get());
    int count = 0;
    index.ForEach([&count](CTreeNodeUI*) { ++count; });
    EXPECT_EQ(count, 3 + 4000 + 5000);
    index.Clear();
    EXPECT_TRUE(All(index, "twin").empty());
}
