// The emoticon picker: opening it up to its first paint (the window from its layout, the grid decoding the
// emoticons of the face list, one render), beside decoding the same emoticon pictures alone with the
// program's decoder (the anchor: what the picker cannot avoid).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QRect>

#include <string>

#include "BenchGui.h"
#include "chat/FaceSelInterface.h"
#include "controls/CQDGifImage.h"
#include "data/CVLTDataManager.h"

namespace {

// The program folder with the emoticons, once.
void Prepare()
{
    static bool done = false;
    if (done) return;
    done = true;
    bench::PrepareProgramDirWithEmoticons();
}

void BM_FaceSelOpenToFirstPaint(benchmark::State& state)
{
    bench::GuiApp();
    Prepare();
    QImage target(FaceSelInterface::kWidth, FaceSelInterface::kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        FaceSelInterface picker;
        picker.SetFaceList(&GetDataManager().GetFaceList());
        if (!picker.Open(nullptr, QRect(300, 500, 26, 24))) {
            state.SkipWithError("the picker did not open");
            break;
        }
        picker.GetPaintManager()->UpdateLayout();
        {
            QPainter painter(&target);
            picker.GetWidget()->render(&painter);
        }
        benchmark::DoNotOptimize(target.constBits());
        state.PauseTiming();
        picker.DestroyWindow();
        state.ResumeTiming();
    }
    state.counters["emoticons"] = static_cast<double>(GetDataManager().GetFaceList().m_arrFaceInfo.size());
}

void BM_DecodeEmoticonsAnchor(benchmark::State& state)
{
    bench::GuiApp();
    Prepare();
    const CVLTFaceList& faces = GetDataManager().GetFaceList();
    for (auto _ : state) {
        std::size_t frames = 0;
        for (const auto& face : faces.m_arrFaceInfo) {
            CQDGifImage picture;
            if (picture.Load(face->m_strFileName)) frames += picture.GetFrameCount();
        }
        benchmark::DoNotOptimize(frames);
    }
    state.counters["emoticons"] = static_cast<double>(faces.m_arrFaceInfo.size());
}

}  // namespace

BENCHMARK(BM_FaceSelOpenToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_DecodeEmoticonsAnchor)->Unit(benchmark::kMillisecond)->Iterations(20);
VELINTA_GUI_BENCHMARK_MAIN()
