// The contact tree at full size: building 10,000 friends in 100 groups, one RefreshFriendList after 1,000
// presence changes, the grouped re-sort, and painting one screen while scrolling; beside a QTreeWidget
// holding the same 10,000 rows as an anchor. Each benchmark reports the process's peak resident memory.
#include <benchmark/benchmark.h>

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

constexpr int kGroups = 100;
constexpr int kFriends = 10000;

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

std::vector<std::shared_ptr<FRIEND_INFO>> MakeFriends()
{
    static const char* const kNames[] = {"王伟", "李芳", "张娜", "刘敏", "陈静", "杨磊", "黄洋", "赵勇", "吴艳", "周杰"};
    std::vector<std::shared_ptr<FRIEND_INFO>> friends;
    for (int n = 0; n < kFriends; ++n) {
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

Built Build(const std::vector<std::shared_ptr<FRIEND_INFO>>& friends, CVLTDataManager& data)
{
    Built b;
    b.window = std::make_unique<TreeWindow>();
    b.window->SetAutoDelete(false);
    b.window->Create(nullptr, "bench", WS_POPUP, 0, 0, 0, 280, 600);
    b.tree = static_cast<CFriendTreeUI*>(b.window->GetPaintManager()->FindControl("FriendTree")->GetInterface("FriendTree"));
    b.tree->SetDataManager(&data);
    for (int g = 0; g < kGroups; ++g)
        b.tree->AddGroup(QString::fromUtf8("分组%1").arg(g), QString("%1-0").arg(g + 1), true, false);
    b.tree->HoldGroupCounters(true);   // as the main window fills its tree
    for (int n = 0; n < kFriends; ++n) b.tree->AddFriend(QString("%1-0").arg(n % kGroups + 1), friends[n], false);
    b.tree->HoldGroupCounters(false);
    return b;
}

void Destroy(Built& b)
{
    b.window->DestroyWindow();
    b.window.reset();
}

void BM_FriendTreeBuild10000(benchmark::State& state)
{
    bench::GuiApp();
    CVLTDataManager data;
    const auto friends = MakeFriends();
    for (auto _ : state) {
        Built b = Build(friends, data);
        state.PauseTiming();
        Destroy(b);
        state.ResumeTiming();
    }
    ReportPeakMemory(state);
}
BENCHMARK(BM_FriendTreeBuild10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One refresh after 1,000 presence changes (each a mark 2: the refresh re-sorts).
void BM_FriendTreeRefreshAfter1000Changes(benchmark::State& state)
{
    bench::GuiApp();
    CVLTDataManager data;
    const auto friends = MakeFriends();
    Built b = Build(friends, data);
    b.tree->SortGroupAndFriend();
    for (auto _ : state) {
        state.PauseTiming();
        for (int n = 0; n < kFriends; n += 10) {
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
    pm->UpdateLayout();
    QImage target(280, 600, QImage::Format_ARGB32_Premultiplied);
    int pos = 0;
    for (auto _ : state) {
        pos = (pos + 28) % std::max(1, b.tree->GetScrollRange());
        b.tree->SetScrollPos(pos);
        pm->UpdateLayout();
        QPainter painter(&target);
        b.window->GetWidget()->render(&painter);
    }
    ReportPeakMemory(state);
    Destroy(b);
}
BENCHMARK(BM_FriendTreeScrollPaint)->Unit(benchmark::kMicrosecond);

QTreeWidget* BuildTreeWidget(const std::vector<std::shared_ptr<FRIEND_INFO>>& friends)
{
    auto* tree = new QTreeWidget;
    tree->resize(280, 600);
    tree->setHeaderHidden(true);
    std::vector<QTreeWidgetItem*> groups;
    for (int g = 0; g < kGroups; ++g) {
        groups.push_back(new QTreeWidgetItem(tree, QStringList(QString::fromUtf8("分组%1 (0/100)").arg(g))));
        groups.back()->setExpanded(true);
    }
    for (int n = 0; n < kFriends; ++n) {
        const USER_INFO& u = friends[n]->user;
        const QString text = QString::fromStdString(platform::GbkToUtf8Std(vlt::FieldText(u.nickName))) + "  " +
                             QString::fromStdString(platform::GbkToUtf8Std(vlt::FieldText(u.signature)));
        new QTreeWidgetItem(groups[n % kGroups], QStringList(text));
    }
    return tree;
}

void BM_QTreeWidgetBuild10000(benchmark::State& state)
{
    bench::GuiApp();
    const auto friends = MakeFriends();
    for (auto _ : state) {
        QTreeWidget* tree = BuildTreeWidget(friends);
        state.PauseTiming();
        delete tree;
        state.ResumeTiming();
    }
    ReportPeakMemory(state);
}
BENCHMARK(BM_QTreeWidgetBuild10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_QTreeWidgetSort10000(benchmark::State& state)
{
    bench::GuiApp();
    const auto friends = MakeFriends();
    QTreeWidget* tree = BuildTreeWidget(friends);
    bool ascending = true;
    for (auto _ : state) {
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

BENCHMARK_MAIN();
