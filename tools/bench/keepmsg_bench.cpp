// Stored messages through the pacer's queue: a log-in burst of 30,000 stored messages pushed as the chat link
// reads them (each written through to the spill file), then handed out, their place in a day file noted and
// marked done, as the main window does with each; beside the same burst through a queue without a file
// (memory only), the yardstick of what the file costs. The folder is BenchDir's: /dev/shm unless
// VELINTA_BENCH_DIR names one on a disk (the queue flushes nothing to the disk itself, so the numbers are
// close either way).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchDir.h"
#include "data/CVLTChatHistoryInfo.h"
#include "data/CVLTKeepMsgQueue.h"
#include "data/FixedField.h"

namespace {

constexpr int kMessages = 30000;

std::unique_ptr<KEEP_MSG_ITEM> Stored(int i)
{
    auto item = std::make_unique<KEEP_MSG_ITEM>();
    item->chatFlag = std::make_unique<CHAT_FLAG_INFO>();
    vlt::CopyField(item->chatFlag->ChatFlag, "10002");
    item->message = std::make_unique<CVLTChatHistoryInfo>();
    item->message->SetSender("10002", "\xD5\xC5\xC8\xFD");
    item->message->tmSendTime.SetTime(1704067200 + i / 1000);
    const std::string text = "[bs" + std::to_string(100 + i % 900) + "]stored message " + std::to_string(i) +
                             " \xC4\xE3\xBA\xC3 with a little text around it";
    item->message->SetText(text);
    return item;
}

// The bytes a record of such a message takes in its day file, about.
const std::string kRecord(260, 'r');

void Burst(benchmark::State& state, bool spill, bool drain)
{
    for (auto _ : state) {
        state.PauseTiming();
        bench::BenchDir dir("keepmsg");
        auto queue = std::make_unique<CVLTKeepMsgQueue>();
        queue->SetSpillPath(spill ? dir / "KeepMsgQueue.tmp" : std::string());
        std::vector<std::unique_ptr<KEEP_MSG_ITEM>> items;
        for (int i = 0; i < kMessages; ++i) items.push_back(Stored(i));
        state.ResumeTiming();
        for (auto& item : items) queue->Push(std::move(item));
        if (drain) {
            uint64_t offset = 0;
            for (auto item = queue->Pop(); item; item = queue->Pop()) {
                const uint64_t ticket = item->message->nKeepTicket;
                queue->NoteWrite(ticket, "20240101.dat", offset, kRecord);
                offset += kRecord.size();
                queue->Done(ticket);
            }
        }
        state.PauseTiming();
        if (queue->Count() != (drain ? 0u : static_cast<std::size_t>(kMessages))) state.SkipWithError("the burst was not taken whole");
        queue.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_KeepMsgBurstPushedWithFile(benchmark::State& state) { Burst(state, true, false); }
void BM_KeepMsgBurstPushedInMemory(benchmark::State& state) { Burst(state, false, false); }
void BM_KeepMsgBurstPushedAndDoneWithFile(benchmark::State& state) { Burst(state, true, true); }
void BM_KeepMsgBurstPushedAndDoneInMemory(benchmark::State& state) { Burst(state, false, true); }

BENCHMARK(BM_KeepMsgBurstPushedWithFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_KeepMsgBurstPushedInMemory)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_KeepMsgBurstPushedAndDoneWithFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_KeepMsgBurstPushedAndDoneInMemory)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
