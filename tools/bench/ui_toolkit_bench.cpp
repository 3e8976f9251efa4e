// The window toolkit: building a window with 5,000 list rows from a cached row layout and painting it once,
// and the time of one scrolled frame; beside the same rows in a plain QListWidget as an anchor.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>

#include "toolkit/CDialogBuilder.h"
#include "toolkit/CListUI.h"
#include "BenchGui.h"
#include "toolkit/UIApplication.h"
#include "toolkit/WindowImplBase.h"

namespace {

// Times two jobs, build-and-paint and one scrolled frame, for the toolkit's list and for Qt's own,
// all painted into images of 520 by 470 without showing a window. The build benchmarks make, paint
// and destroy a full list in each timed pass. The scroll benchmarks build theirs before the loop,
// so a pass holds only the move and the repaint. Each run calls bench::GuiApp() first, since Qt
// widgets need an application object.
constexpr int kRows = 5000;

class BenchWindow : public WindowImplBase {
public:
    QString GetSkinType() const override { return QString(); }
    QString GetSkinFile() const override { return "test/gallery.xml"; }
};

// A hidden gallery window whose list holds kRows rows built from the row layout (parsed once, cached).
BenchWindow* BuildWindow()
{
    auto* w = new BenchWindow;
    // The benchmarks delete the window themselves after DestroyWindow.
    w->SetAutoDelete(false);
    w->Create(nullptr, "bench", WS_POPUP, 0, 0, 0, 520, 470);
    CPaintManagerUI* pm = w->GetPaintManager();
    auto* list = static_cast<CListUI*>(pm->FindControl("FriendList"));
    CDialogBuilder builder;
    for (int i = 0; i < kRows; ++i) {
        // Only row 0 names the layout file; later calls reuse what this builder holds, so one
        // builder must serve the whole loop.
        CControlUI* row = i == 0 ? builder.Create("test/row.xml", QString(), nullptr, pm) : builder.Create(nullptr, pm);
        // Looked up within the row, as the same control names recur in every row. Row 0 gets
        // 10001, row 4999 gets 15000.
        pm->FindSubControlByName(row, "AccountLabel")->SetText(QString::number(10001 + i));
        pm->FindSubControlByName(row, "NickLabel")->SetText(QString("好友%1号").arg(i + 1));
        list->Add(row);
    }
    return w;
}

void Render(QWidget* widget, QImage& target)
{
    QPainter painter(&target);
    widget->render(&painter);
}

void BM_ToolkitBuildAndPaint5000(benchmark::State& state)
{
    bench::GuiApp();
    QImage target(520, 470, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        BenchWindow* w = BuildWindow();
        // Layout and the teardown below count in the measured time.
        w->GetPaintManager()->UpdateLayout();
        Render(w->GetWidget(), target);
        w->DestroyWindow();
        delete w;
    }
}
BENCHMARK(BM_ToolkitBuildAndPaint5000)->Unit(benchmark::kMillisecond);

void BM_ToolkitScrollFrame5000(benchmark::State& state)
{
    bench::GuiApp();
    BenchWindow* w = BuildWindow();
    CPaintManagerUI* pm = w->GetPaintManager();
    auto* list = static_cast<CListUI*>(pm->FindControl("FriendList"));
    // The first pass reads the scroll range before its own layout, so one must come earlier.
    pm->UpdateLayout();
    QImage target(520, 470, QImage::Format_ARGB32_Premultiplied);
    int pos = 0;
    for (auto _ : state) {
        // Wraps near the end: with a range of 1000, 992 goes to 24. The floor of 1 avoids a modulo
        // by zero.
        pos = (pos + 32) % std::max(1, list->GetScrollRange());
        list->SetScrollPos(pos);
        pm->UpdateLayout();
        Render(w->GetWidget(), target);
    }
    w->DestroyWindow();
    delete w;
}
BENCHMARK(BM_ToolkitScrollFrame5000)->Unit(benchmark::kMicrosecond);

QListWidget* BuildListWidget()
{
    auto* list = new QListWidget;
    list->resize(520, 470);
    // The list owns its items, so deleting it frees them.
    for (int i = 0; i < kRows; ++i) list->addItem(QString("%1  好友%2号  在线").arg(10001 + i).arg(i + 1));
    return list;
}

void BM_QListWidgetBuildAndPaint5000(benchmark::State& state)
{
    bench::GuiApp();
    QImage target(520, 470, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QListWidget* list = BuildListWidget();
        Render(list, target);
        delete list;
    }
}
BENCHMARK(BM_QListWidgetBuildAndPaint5000)->Unit(benchmark::kMillisecond);

void BM_QListWidgetScrollFrame5000(benchmark::State& state)
{
    bench::GuiApp();
    QListWidget* list = BuildListWidget();
    QImage target(520, 470, QImage::Format_ARGB32_Premultiplied);
    // Qt delays item layout; this first paint brings it about, so the scroll bar has its range
    // before the loop.
    Render(list, target);
    int pos = 0;
    for (auto _ : state) {
        QScrollBar* bar = list->verticalScrollBar();
        // The bar counts rows by default, not pixels, so 1 moves one row.
        pos = (pos + 1) % std::max(1, bar->maximum());
        bar->setValue(pos);
        Render(list, target);
    }
    delete list;
}
BENCHMARK(BM_QListWidgetScrollFrame5000)->Unit(benchmark::kMicrosecond);

}  // namespace

VELINTA_GUI_BENCHMARK_MAIN()
