// Chat window: 1,000 received messages shown one by one in an open conversation (header, stamped body with
// an emoticon, a mention or a link, the index entry), then the "查看更多记录" re-render of all of them in the
// window's slices of 50, with the heap each leaves held; beside a plain QTextEdit appending the same 1,000
// texts (the anchor: Qt's own cost of adding the same characters paragraph by paragraph).
#include <benchmark/benchmark.h>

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
#include "platform/FileSystem.h"
#include "shell/CVLTMainWindowParts.h"
#include "shell/CVLTWindowRegistry.h"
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

struct ChatWindowSet {
    CVLTWindowRegistry registry;
    CVLTMainWindowParts parts{GetDataManager(), registry};
    CVLTChatWindows windows{GetDataManager(), registry, parts};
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
        const long before = HeapInUseKiB();
        auto set = std::make_unique<ChatWindowSet>();
        state.ResumeTiming();
        for (int i = 0; i < kMessages; ++i) set->window->ShowReceivedMessage(std::make_unique<CVLTChatHistoryInfo>(Record(i)), 0);
        state.PauseTiming();
        held = HeapInUseKiB() - before;
        set.reset();
        state.ResumeTiming();
    }
    state.counters["messages"] = kMessages;
    state.counters["held_KiB"] = static_cast<double>(held);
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
        state.PauseTiming();
        held = HeapInUseKiB() - before;
        set.reset();
        state.ResumeTiming();
    }
    state.counters["messages"] = kMessages;
    state.counters["held_KiB"] = static_cast<double>(held);
}

void BM_QTextEditAppendAnchor1000(benchmark::State& state)
{
    bench::GuiApp();
    Prepare();
    std::vector<QString> texts;
    for (int i = 0; i < kMessages; ++i) texts.push_back(QString::fromStdU16String(platform::GbkToUtf16(Text(i).substr(7))));
    long held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const long before = HeapInUseKiB();
        state.ResumeTiming();
        auto edit = std::make_unique<QTextEdit>();
        edit->resize(400, 260);
        for (int i = 0; i < kMessages; ++i) {
            edit->append(QStringLiteral("Peer(peer) 12:00:00"));
            edit->append(texts[i]);
        }
        benchmark::DoNotOptimize(edit->document()->characterCount());
        state.PauseTiming();
        held = HeapInUseKiB() - before;
        edit.reset();
        state.ResumeTiming();
    }
    state.counters["messages"] = kMessages;
    state.counters["held_KiB"] = static_cast<double>(held);
}

}  // namespace

BENCHMARK(BM_ChatWindowReceive1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChatWindowShowMore1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QTextEditAppendAnchor1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
