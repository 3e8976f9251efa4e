// Chat window: 1,000 received messages shown one by one in an open conversation (header, stamped body with
// an emoticon, a mention or a link, the index entry), the view painted after each, with the heap the
// messages leave held in the open window (heap_KiB: in-use bytes after minus before, the kept messages
// included); beside a plain QTextEdit appending the same messages as HTML (coloured header, the emoticon as
// a picture, the mention coloured, the link), painted after each, and the heap it then holds.
// Then the "查看更多记录" re-render of all of them in the window's slices of 50, beside the same messages'
// HTML put into a QTextEdit's document at once and painted.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QTextDocument>
#include <QTextEdit>

#include <malloc.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "BenchGui.h"
#include "chat/CVLTChatWindows.h"
#include "chat/ChatInterface.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "platform/Cp936.h"
#include "data/CVLTFaceList.h"
#include "platform/FileSystem.h"
#include "toolkit/CRichEditUI.h"

namespace {

constexpr int kMessages = 1000;

long HeapInUseKiB()
{
    struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

// The program folder (emoticons, system pictures) and the own account, once.
void Prepare()
{
    static bool done = false;
    if (done) return;
    done = true;
    bench::PrepareProgramDirWithEmoticons();
    CVLTDataManager& dm = GetDataManager();
    USER_DETAIL_INFO me;
    vlt::CopyField(me.user.account, "me");
    vlt::CopyField(me.user.nickName, "Me");
    me.user.state = 1;
    dm.SetOwnUserInfo(me);
    dm.m_UserOptions.MergeDisplayChatWin = 0;
}

std::string Text(int i)
{
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "[bs%03d]", i % 1000);
    std::string t = stamp + ("message " + std::to_string(i) + " ") + platform::Utf8StdToGbk("你好，今天的行情怎么样？");
    switch (i % 4) {
    case 0: t += " {#" + std::to_string(i % 105) + "#}"; break;
    case 1: t += " [@Me] http://example.com/x" + std::to_string(i); break;
    default: break;
    }
    return t;
}

CVLTChatHistoryInfo Record(int i)
{
    CVLTChatHistoryInfo r;
    r.nMsgType = CVLTChatHistoryInfo::kChat;
    r.SetSender("peer", "Peer");
    r.tmSendTime.SetTime(1700000000 + i);
    r.nMsec = i % 1000;
    const std::string text = Text(i);
    r.SetText(text.data(), static_cast<int>(text.size()));
    return r;
}

// A message as a QTextEdit shows it in HTML: the header in the header colour, the body with the emoticon
// as a picture of its file, the mention red and the link a link.
QString Html(int i)
{
    QString body = QStringLiteral("message %1 ").arg(i) + QString::fromUtf8("你好，今天的行情怎么样？");
    switch (i % 4) {
    case 0:
        if (const CVLTFaceInfo* face = GetDataManager().GetFaceList().GetFace(i % 105))
            body += QStringLiteral(" <img src=\"%1\">").arg(QString::fromStdString(platform::GbkToUtf8Std(face->m_strFileName)));
        break;
    case 1:
        body += QStringLiteral(" <span style=\"color:#ff0000\">[@Me]</span> <a href=\"http://example.com/x%1\">"
                               "http://example.com/x%1</a>").arg(i);
        break;
    default: break;
    }
    return QStringLiteral("<p style=\"color:#0000ff\">Peer(peer) 12:00:00</p><p style=\"margin-left:15px\">") + body + "</p>";
}

// Paints a view as the screen gets it: the widget with its frame, scroll bar and the visible text.
void Paint(QWidget* view, QImage& target)
{
    QPainter painter(&target);
    view->render(&painter);
}

// A chat window of the program's chat windows, kept after its close so that the benchmark frees it.
struct ChatWindowSet {
    CVLTChatWindows& windows = bench::Program().ChatWindows();
    ChatInterface* window = nullptr;
    ChatWindowSet()
    {
        window = dynamic_cast<ChatInterface*>(windows.CreateChatWindow(0, "peer", "Peer(peer)", false, false));
        window->SetAutoDelete(false);
        window->ResizeClient(600, 480);
    }
    ~ChatWindowSet()
    {
        window->DestroyWindow();
        delete window;
    }
};

void BM_ChatWindowReceive1000(benchmark::State& state)
{
    bench::GuiApp();
    Prepare();
    long held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto set = std::make_unique<ChatWindowSet>();
        QWidget* view = set->window->GetShowEdit()->GetTextEdit();
        QImage target(view->size(), QImage::Format_ARGB32_Premultiplied);
        Paint(view, target);
        const long before = HeapInUseKiB();
        state.ResumeTiming();
        for (int i = 0; i < kMessages; ++i) {
            set->window->ShowReceivedMessage(std::make_unique<CVLTChatHistoryInfo>(Record(i)), 0);
            Paint(view, target);
        }
        state.PauseTiming();
        held = HeapInUseKiB() - before;
        set.reset();
        state.ResumeTiming();
    }
    state.counters["messages"] = kMessages;
    state.counters["heap_KiB"] = static_cast<double>(held);
}

void BM_ChatWindowShowMore1000(benchmark::State& state)
{
    bench::GuiApp();
    Prepare();
    long held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto set = std::make_unique<ChatWindowSet>();
        for (int i = 0; i < kMessages; ++i) ChatInterface::AddToChatMsgVec(*set->window->GetChatData(), Record(i));
        set->window->PictureRefresh(3);   // the opening view: the last 15 and the link
        const long before = HeapInUseKiB();
        state.ResumeTiming();
        set->window->ShowMoreMessages();
        // The timer's slices of 50, back to back.
        while (set->window->GetRenderedCount() < kMessages) set->window->ShowChatMsgs(false);
        QWidget* view = set->window->GetShowEdit()->GetTextEdit();
        QImage target(view->size(), QImage::Format_ARGB32_Premultiplied);
        Paint(view, target);
        state.PauseTiming();
        held = HeapInUseKiB() - before;
        set.reset();
        state.ResumeTiming();
    }
    state.counters["messages"] = kMessages;
    state.counters["heap_KiB"] = static_cast<double>(held);
}

// The size of the chat window's view, for the anchors' views.
QSize ViewSize()
{
    static const QSize size = [] {
        ChatWindowSet set;
        return set.window->GetShowEdit()->GetTextEdit()->size();
    }();
    return size;
}

void BM_QTextEditAppendAnchor1000(benchmark::State& state)
{
    bench::GuiApp();
    Prepare();
    std::vector<QString> html;
    for (int i = 0; i < kMessages; ++i) html.push_back(Html(i));
    const QSize size = ViewSize();
    QImage target(size, QImage::Format_ARGB32_Premultiplied);
    long held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto edit = std::make_unique<QTextEdit>();
        edit->setReadOnly(true);
        edit->resize(size);
        Paint(edit.get(), target);
        const long before = HeapInUseKiB();
        state.ResumeTiming();
        for (int i = 0; i < kMessages; ++i) {
            edit->append(html[static_cast<size_t>(i)]);
            Paint(edit.get(), target);
        }
        benchmark::DoNotOptimize(edit->document()->characterCount());
        state.PauseTiming();
        held = HeapInUseKiB() - before;
        edit.reset();
        state.ResumeTiming();
    }
    state.counters["messages"] = kMessages;
    state.counters["heap_KiB"] = static_cast<double>(held);
}

void BM_QTextDocumentAtOnce1000(benchmark::State& state)
{
    bench::GuiApp();
    Prepare();
    QString html;
    for (int i = 0; i < kMessages; ++i) html += Html(i);
    const QSize size = ViewSize();
    QImage target(size, QImage::Format_ARGB32_Premultiplied);
    long held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto edit = std::make_unique<QTextEdit>();
        edit->setReadOnly(true);
        edit->resize(size);
        Paint(edit.get(), target);
        const long before = HeapInUseKiB();
        state.ResumeTiming();
        edit->document()->setHtml(html);
        Paint(edit.get(), target);
        state.PauseTiming();
        held = HeapInUseKiB() - before;
        edit.reset();
        state.ResumeTiming();
    }
    state.counters["messages"] = kMessages;
    state.counters["heap_KiB"] = static_cast<double>(held);
}

}  // namespace

BENCHMARK(BM_ChatWindowReceive1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChatWindowShowMore1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QTextEditAppendAnchor1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QTextDocumentAtOnce1000)->Unit(benchmark::kMillisecond)->Iterations(3);
VELINTA_GUI_BENCHMARK_MAIN()
