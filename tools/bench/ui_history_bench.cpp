// Chat-history view: rendering 1,000 mixed messages (headers, day separators with their arrows, text,
// emoticons, a mention, a link and a cached picture) into the view as the window's timer does, and the
// heap the view then holds (heap_KiB: in-use bytes after minus before, the records it owns included);
// beside the same texts inserted into a plain QTextDocument as HTML in one call (Qt's own cost of laying
// the same characters into a document, without our model) and the heap that document holds.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextDocument>
#include <QTextEdit>

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "BenchDir.h"
#include "controls/CChatHistoryEditUI.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTImageWriter.h"
#include "foundation/CTimeValue.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"

namespace {

constexpr int kMessages = 1000;

QApplication& App()
{
    static int argc = 1;
    static char name[] = "ui_history_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Heap bytes in use by the process, in KiB (the resident set hides memory freed and reused by the
// iterations before).
long HeapInUseKiB()
{
    struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

// A program folder with the emoticons, the arrows and one cached picture; returns the picture's name.
std::string PrepareProgramFolder()
{
    static std::string name;
    if (!name.empty())
        return name;
    const std::string dir = bench::ProcessDir("history-view");
    platform::SetProgramDir(dir);
    CVLTDataManager& dm = GetDataManager();
    dm.UnpackResourceZip(dir + "/users/System");
    dm.GetFaceList().Load(dir + "/users", CVLTFaceList::kFaceListResource);
    dm.GetPictureCache().SetRoot(dir + "/users/me/ImageCache");
    platform::MakeDirs(dir + "/users/me/ImageCache/Tmp");
    std::vector<uint8_t> rgb(320 * 180 * 3, 128);
    CVLTImageWriter::SaveRgb(dir + "/photo.png", 320, 180, rgb.data());
    name = CVLTPictureCache::GetFileMD5(dm.GetPictureCache().MoveAndRenamePicture(dir + "/photo.png"));
    return name;
}

std::string Text(int i, const std::string& picture)
{
    std::string t = "message " + std::to_string(i) + " " + platform::Utf8StdToGbk("你好，今天的行情怎么样？");
    switch (i % 5) {
    case 0: t += " {#" + std::to_string(i % 105) + "#}/f[\"13\"]"; break;
    case 1: t += " [@Peer] http://example.com/x" + std::to_string(i); break;
    case 2: t.append("\n").append(platform::Utf8StdToGbk("第二行")).append(" <#pic=").append(picture).append(">"); break;
    default: break;
    }
    return t;
}

// The first of this month at noon: the records fall in the month whose folder holds the cached picture,
// as in a history whose pictures were received then.
int32_t FirstOfThisMonth()
{
    CTimeValue now = CTimeValue::GetCurrentTime();
    CTimeValue first;
    first.SetDateTime(now.GetYear(), now.GetMonth(), 1, 12, 0, 0);
    return first.GetTime();
}

std::unique_ptr<ChatHistoryRecords> Records(const std::string& picture)
{
    static const int32_t kStart = FirstOfThisMonth();
    auto records = std::make_unique<ChatHistoryRecords>();
    for (int i = 0; i < kMessages; ++i) {
        auto r = std::make_unique<CVLTChatHistoryInfo>();
        r->nMsgType = CVLTChatHistoryInfo::kChat;
        r->SetSender(i % 2 ? "me" : "peer", i % 2 ? "Me" : "Peer");
        r->tmSendTime.SetTime(kStart + i * 600);          // about seven days, one month
        std::string text = Text(i, picture);
        r->SetText(text.data(), static_cast<int>(text.size()));
        records->push_back(std::move(r));
    }
    return records;
}

void BM_HistoryViewRender1000(benchmark::State& state)
{
    App();
    std::string picture = PrepareProgramFolder();
    long held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const long before = HeapInUseKiB();
        auto view = std::make_unique<CChatHistoryEditUI>();
        view->GetTextEdit()->resize(480, 600);
        auto records = Records(picture);
        auto* list = records.release();
        state.ResumeTiming();
        view->ShowHistory(list);                          // the first batch of 50
        while (view->GetTextLength() > 0 && static_cast<std::size_t>(view->GetRecordCount()) > 0) {
            long length = view->GetTextLength();
            view->ShowHistory(list);                      // the timer's next batches
            if (view->GetTextLength() == length)
                break;
        }
        state.PauseTiming();
        held = HeapInUseKiB() - before;
        view.reset();
        state.ResumeTiming();
    }
    state.counters["messages"] = kMessages;
    state.counters["heap_KiB"] = static_cast<double>(held);
    // Of which the records the view owns (fixed-size text buffers):
    state.counters["records_KiB"] = static_cast<double>(kMessages * sizeof(CVLTChatHistoryInfo) / 1024);
}

void BM_QtHtmlAnchor1000(benchmark::State& state)
{
    App();
    std::string picture = PrepareProgramFolder();
    QString html;
    for (int i = 0; i < kMessages; ++i) {
        html += QStringLiteral("<p style=\"color:#ff6e00\">%1(%2) 12:00:00</p><p style=\"margin-left:20px\">")
                    .arg(i % 2 ? "Me" : "Peer", i % 2 ? "me" : "peer");
        html += QString::fromStdU16String(platform::GbkToUtf16(Text(i, picture))).toHtmlEscaped();
        html += "</p>";
    }
    long held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const long before = HeapInUseKiB();
        state.ResumeTiming();
        auto edit = std::make_unique<QTextEdit>();
        edit->resize(480, 600);
        edit->document()->setHtml(html);
        benchmark::DoNotOptimize(edit->document()->characterCount());
        state.PauseTiming();
        held = HeapInUseKiB() - before;
        edit.reset();
        state.ResumeTiming();
    }
    state.counters["messages"] = kMessages;
    state.counters["heap_KiB"] = static_cast<double>(held);
}

}  // namespace

BENCHMARK(BM_HistoryViewRender1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QtHtmlAnchor1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
