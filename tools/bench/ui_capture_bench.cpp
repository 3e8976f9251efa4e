// The capture tool's full repaint before a selection (a hover move: the frozen screen, the darkened bands
// around the hovered window and its frame), after the first paint that the tool makes when it shows, at
// 1920 × 1080 and 3840 × 2160; beside drawing the same screen image with a bare QPainter into an image of the
// same size (the floor: one copy of the screen).
#include <benchmark/benchmark.h>

#include <QPainter>

#include <memory>

#include "BenchGui.h"
#include "chat/CScreenShotToolDlg.h"
#include "data/CVLTDataManager.h"
#include "platform/WindowMessages.h"
#include "shell/Desktop.h"

namespace {

QImage ScreenOf(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor(60, 120, 180));
    for (int i = 0; i < 12; ++i)
        p.fillRect(QRect(i * size.width() / 14, i * size.height() / 16, size.width() / 3, size.height() / 3),
                   QColor(40 + i * 15, 200 - i * 10, 120));
    return image;
}

Desktop::Screen ScreenWithWindows(const QSize& size)
{
    Desktop::Screen screen;
    screen.grab = ScreenOf(size);
    screen.geometry = QRect(QPoint(0, 0), size);
    for (int i = 11; i >= 0; --i) {
        toolkit::DesktopWindow node;
        node.rect = QRect(i * size.width() / 14, i * size.height() / 16, size.width() / 3, size.height() / 3);
        screen.windows.push_back(node);
    }
    return screen;
}

void BM_CaptureRepaintBeforeSelection(benchmark::State& state)
{
    bench::GuiApp();
    const QSize size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    GetDataManager().m_ClientOptions.DPI = 100;
    // The real desktop but for its screen, which shows twelve windows.
    Desktop desktop = Desktop::Real();
    desktop.screen = [size] { return ScreenWithWindows(size); };
    auto tool = std::make_unique<CScreenShotToolDlg>(GetDataManager(), desktop);
    if (!tool->Open(nullptr)) {
        state.SkipWithError("the tool did not open");
        return;
    }
    QImage frame(size, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&frame);   // the first paint, when the tool shows
        tool->Paint(painter);
    }
    const QPoint points[] = {QPoint(size.width() / 5, size.height() / 5), QPoint(size.width() / 2, size.height() / 2)};
    int i = 0;
    for (auto _ : state) {
        const QPoint pt = points[i++ & 1];
        tool->SendMessage(WM_MOUSEMOVE, 0, platform::MakeLParam(pt.x(), pt.y()));
        QPainter painter(&frame);
        tool->Paint(painter);
        painter.end();
        benchmark::DoNotOptimize(frame.constBits());
    }
    if (tool->GetHoverRect().isEmpty()) state.SkipWithError("no window was hovered");
    tool->Close(2);
    tool.reset();
    state.SetLabel(std::to_string(size.width()) + "x" + std::to_string(size.height()));
}
BENCHMARK(BM_CaptureRepaintBeforeSelection)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

void BM_BarePainterDrawImage(benchmark::State& state)
{
    bench::GuiApp();
    const QSize size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const QImage screen = ScreenOf(size);
    QImage frame(size, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&frame);
        painter.drawImage(QPoint(0, 0), screen);
        painter.end();
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.SetLabel(std::to_string(size.width()) + "x" + std::to_string(size.height()));
}
BENCHMARK(BM_BarePainterDrawImage)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

}  // namespace

VELINTA_GUI_BENCHMARK_MAIN()
