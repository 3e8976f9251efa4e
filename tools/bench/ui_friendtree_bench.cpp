// The contact tree at full size: building 10,000 friends in 100 groups with the first paint, one
// RefreshFriendList after 1,000 presence changes, the grouped re-sort, and painting one screen while
// scrolling; beside a QTreeWidget holding the same rows as an anchor. The builds report the heap the built
// tree holds (bytes in use after, less before) and run at 1,000 and 20,000 friends too, to show growth.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "controls/CFriendTreeUI.h"
#include "data/FixedField.h"
#include "platform/Cp936.h"
#include "toolkit/CPaintManagerUI.h"
#include "BenchGui.h"
#include "toolkit/UIApplication.h"
#include "toolkit/WindowImplBase.h"

namespace {

// Friend n goes to group n % kGroups in both trees, so 1,000, 10,000 and 20,000 friends give 10,
// 100 and 200 rows a group; the number of groups stays the same as the tree grows.
constexpr int kGroups = 100;
constexpr int kFriends = 10000;

// Heap bytes in use by the process.
double HeapInUse()
{
    // uordblks leaves out blocks that malloc maps on their own; hblkhd adds them, or large buffers
    // would be missing from the difference.
    struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// ru_maxrss is in KiB on Linux, hence the division by 1024. It is the high-water mark of the whole
// process and never falls, so a benchmark run after a larger one reports at least that one's peak.
void ReportPeakMemory(benchmark::State& state)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

class TreeWindow : public WindowImplBase {
public:
    QString GetSkinType() const override { return QString(); }
    QString GetSkinFile() const override { return "test/friendtree.xml"; }
};

// The same count gives the same friends on each call, so both trees hold equal rows. Accounts are
// unique (100000 + n), names cycle through ten and carry n (n = 12 gives "张娜12"), and every third
// friend has state 1: 3,334 of 10,000. Texts are stored as GBK, which the readers of these fields
// convert back.
std::vector<std::shared_ptr<FRIEND_INFO>> MakeFriends(int count = kFriends)
{
    static const char* const kNames[] = {"王伟", "李芳", "张娜", "刘敏", "陈静", "杨磊", "黄洋", "赵勇", "吴艳", "周杰"};
    std::vector<std::shared_ptr<FRIEND_INFO>> friends;
    for (int n = 0; n < count; ++n) {
        auto f = std::make_shared<FRIEND_INFO>();
        vlt::CopyField(f->user.account, std::to_string(100000 + n));
        vlt::CopyField(f->user.nickName, platform::Utf8StdToGbk(std::string(kNames[n % 10]) + std::to_string(n)));
        vlt::CopyField(f->user.signature, platform::Utf8StdToGbk("今天收盘前减仓"));
        f->user.state = n % 3 == 0 ? 1 : 0;
        friends.push_back(std::move(f));
    }
    return friends;
}

struct Built {
    std::unique_ptr<TreeWindow> window;
    CFriendTreeUI* tree = nullptr;
};

// The tree is given the address of `data` and shares the friend records, so callers declare both
// before the Built and destroy the window first.
Built Build(const std::vector<std::shared_ptr<FRIEND_INFO>>& friends, CVLTDataManager& data)
{
    Built b;
    b.window = std::make_unique<TreeWindow>();
    // b.window owns the object and Destroy frees it after DestroyWindow, so the window must not
    // delete itself on closing.
    b.window->SetAutoDelete(false);
    b.window->Create(nullptr, "bench", WS_POPUP, 0, 0, 0, 280, 600);
    b.tree = static_cast<CFriendTreeUI*>(b.window->GetPaintManager()->FindControl("FriendTree")->GetInterface("FriendTree"));
    b.tree->SetDataManager(&data);
    for (int g = 0; g < kGroups; ++g)
        b.tree->AddGroup(QString::fromUtf8("分组%1").arg(g), QString("%1-0").arg(g + 1), true, false);
    // As the main window fills its tree: counters held, friends added group by group in the groups' order.
    b.tree->HoldGroupCounters(true);
    // Starting at g and stepping by kGroups picks the friends with n % kGroups == g: group 3, key
    // "4-0", takes friends 3, 103, 203 and so on.
    for (int g = 0; g < kGroups; ++g) {
        const QString key = QString("%1-0").arg(g + 1);
        for (size_t n = static_cast<size_t>(g); n < friends.size(); n += kGroups) b.tree->AddFriend(key, friends[n], false);
    }
    b.tree->HoldGroupCounters(false);
    return b;
}

// The first screen as the window paints it.
void FirstPaint(Built& b, QImage& target)
{
    // The layout comes first so that the rows just added have their places when the window is
    // rendered.
    b.window->GetPaintManager()->UpdateLayout();
    QPainter painter(&target);
    b.window->GetWidget()->render(&painter);
}

// The window is closed while its object still exists, then freed. b.tree keeps its old value and
// must not be used afterwards.
void Destroy(Built& b)
{
    b.window->DestroyWindow();
    b.window.reset();
}

// Build and first paint of n friends; the heap the built tree holds, per friend too.
void FriendTreeBuild(benchmark::State& state, int count)
{
    bench::GuiApp();
    CVLTDataManager data;
    const auto friends = MakeFriends(count);
    QImage target(280, 600, QImage::Format_ARGB32_Premultiplied);
    double held = 0;
    for (auto _ : state) {
        // Taken after the friends and the target image exist, so neither counts as held by the
        // tree; what the first paint allocates and keeps does count. The counters report the last
        // iteration: 10 MiB held for 10,000 friends would show as 10,240 KiB and about 1,049 bytes
        // per friend.
        const double before = HeapInUse();
        Built b = Build(friends, data);
        FirstPaint(b, target);
        state.PauseTiming();
        held = HeapInUse() - before;
        Destroy(b);
        state.ResumeTiming();
    }
    state.counters["heap_KiB"] = held / 1024.0;
    state.counters["heap_B_per_friend"] = held / count;
    ReportPeakMemory(state);
}

void BM_FriendTreeBuild10000(benchmark::State& state) { FriendTreeBuild(state, kFriends); }
BENCHMARK(BM_FriendTreeBuild10000)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_FriendTreeBuild1000(benchmark::State& state) { FriendTreeBuild(state, 1000); }
BENCHMARK(BM_FriendTreeBuild1000)->Unit(benchmark::kMillisecond)->Iterations(10);
void BM_FriendTreeBuild20000(benchmark::State& state) { FriendTreeBuild(state, 20000); }
BENCHMARK(BM_FriendTreeBuild20000)->Unit(benchmark::kMillisecond)->Iterations(2);

// One refresh after 1,000 presence changes (each a mark 2: the refresh re-sorts).
void BM_FriendTreeRefreshAfter1000Changes(benchmark::State& state)
{
    bench::GuiApp();
    CVLTDataManager data;
    const auto friends = MakeFriends();
    Built b = Build(friends, data);
    // Sorted once beforehand, so that the first refresh too starts from a sorted tree.
    b.tree->SortGroupAndFriend();
    for (auto _ : state) {
        state.PauseTiming();
        // A step of 10 changes 1,000 friends, but as 10 divides kGroups they all fall in groups 0,
        // 10, ... 90: every friend of ten groups changes and the other ninety groups stay as they
        // were.
        for (int n = 0; n < kFriends; n += 10) {
            // The new state is set in a copy, not in the record shared with the tree, and
            // UpdateFriend is told the old state beside it.
            FRIEND_INFO changed = *friends[n];
            const uint8_t was = changed.user.state;
            changed.user.state = was ? 0 : 1;
            b.tree->UpdateFriend(changed, was);
        }
        state.ResumeTiming();
        b.tree->RefreshFriendList();
    }
    ReportPeakMemory(state);
    Destroy(b);
}
BENCHMARK(BM_FriendTreeRefreshAfter1000Changes)->Unit(benchmark::kMillisecond);

void BM_FriendTreeSortGroupAndFriend(benchmark::State& state)
{
    bench::GuiApp();
    CVLTDataManager data;
    const auto friends = MakeFriends();
    Built b = Build(friends, data);
    // Nothing changes between iterations, so all but the first sort a tree that the call before
    // has already sorted.
    for (auto _ : state) b.tree->SortGroupAndFriend();
    ReportPeakMemory(state);
    Destroy(b);
}
BENCHMARK(BM_FriendTreeSortGroupAndFriend)->Unit(benchmark::kMillisecond);

// One screen painted after a scroll step.
void BM_FriendTreeScrollPaint(benchmark::State& state)
{
    bench::GuiApp();
    CVLTDataManager data;
    const auto friends = MakeFriends();
    Built b = Build(friends, data);
    CPaintManagerUI* pm = b.window->GetPaintManager();
    // The first iteration asks for the scroll range before its own layout, so one must have run by
    // then.
    pm->UpdateLayout();
    QImage target(280, 600, QImage::Format_ARGB32_Premultiplied);
    int pos = 0;
    for (auto _ : state) {
        // Wraps at the end: with a range of 1,000, position 980 is followed by 8. The lower bound
        // of 1 avoids a modulo by zero when nothing scrolls.
        pos = (pos + 28) % std::max(1, b.tree->GetScrollRange());
        b.tree->SetScrollPos(pos);
        pm->UpdateLayout();
        // Ends with the loop body; an image takes only one active painter at a time.
        QPainter painter(&target);
        b.window->GetWidget()->render(&painter);
    }
    ReportPeakMemory(state);
    Destroy(b);
}
BENCHMARK(BM_FriendTreeScrollPaint)->Unit(benchmark::kMicrosecond);

// Puts the friends in the same groups as Build, each as one plain text row. The caller deletes the
// tree, which frees its items; without firstPaint nothing is rendered.
QTreeWidget* BuildTreeWidget(const std::vector<std::shared_ptr<FRIEND_INFO>>& friends, QImage* firstPaint = nullptr)
{
    auto* tree = new QTreeWidget;
    tree->resize(280, 600);
    tree->setHeaderHidden(true);
    std::vector<QTreeWidgetItem*> groups;
    for (int g = 0; g < kGroups; ++g) {
        groups.push_back(new QTreeWidgetItem(tree, QStringList(QString::fromUtf8("分组%1 (0/100)").arg(g))));
        // Works only because the constructor above has already put the item in the tree; expansion
        // is kept by the view.
        groups.back()->setExpanded(true);
    }
    for (size_t n = 0; n < friends.size(); ++n) {
        const USER_INFO& u = friends[n]->user;
        const QString text = QString::fromStdString(platform::GbkToUtf8Std(vlt::FieldText(u.nickName))) + "  " +
                             QString::fromStdString(platform::GbkToUtf8Std(vlt::FieldText(u.signature)));
        new QTreeWidgetItem(groups[n % kGroups], QStringList(text));
    }
    if (firstPaint) {
        QPainter painter(firstPaint);
        tree->render(&painter);
    }
    return tree;
}

// Measures heap and time at the same points as FriendTreeBuild, so that the figures can be
// compared.
void QTreeWidgetBuild(benchmark::State& state, int count)
{
    bench::GuiApp();
    const auto friends = MakeFriends(count);
    QImage target(280, 600, QImage::Format_ARGB32_Premultiplied);
    double held = 0;
    for (auto _ : state) {
        const double before = HeapInUse();
        QTreeWidget* tree = BuildTreeWidget(friends, &target);
        state.PauseTiming();
        held = HeapInUse() - before;
        delete tree;
        state.ResumeTiming();
    }
    state.counters["heap_KiB"] = held / 1024.0;
    state.counters["heap_B_per_friend"] = held / count;
    ReportPeakMemory(state);
}

void BM_QTreeWidgetBuild10000(benchmark::State& state) { QTreeWidgetBuild(state, kFriends); }
BENCHMARK(BM_QTreeWidgetBuild10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_QTreeWidgetSort10000(benchmark::State& state)
{
    bench::GuiApp();
    const auto friends = MakeFriends();
    QTreeWidget* tree = BuildTreeWidget(friends);
    bool ascending = true;
    for (auto _ : state) {
        // The order flips each time, so that each later pass has to reverse the rows instead of
        // finding them already sorted.
        tree->sortItems(0, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
        ascending = !ascending;
    }
    ReportPeakMemory(state);
    delete tree;
}
BENCHMARK(BM_QTreeWidgetSort10000)->Unit(benchmark::kMillisecond);

void BM_QTreeWidgetScrollPaint(benchmark::State& state)
{
    bench::GuiApp();
    const auto friends = MakeFriends();
    QTreeWidget* tree = BuildTreeWidget(friends);
    QImage target(280, 600, QImage::Format_ARGB32_Premultiplied);
    int pos = 0;
    for (auto _ : state) {
        QScrollBar* bar = tree->verticalScrollBar();
        // In Qt's usual per-item scrolling the bar counts rows, so the step is one row. While the
        // bar has no range its maximum is 0, and the bound of 1 keeps the modulo valid.
        pos = (pos + 1) % std::max(1, bar->maximum());
        bar->setValue(pos);
        QPainter painter(&target);
        tree->render(&painter);
    }
    ReportPeakMemory(state);
    delete tree;
}
BENCHMARK(BM_QTreeWidgetScrollPaint)->Unit(benchmark::kMicrosecond);

}  // namespace

VELINTA_GUI_BENCHMARK_MAIN()
