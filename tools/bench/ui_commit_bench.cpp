// The problem-submission form's collection of a report: one day's records of a customer whose history holds
// 100,000 records in 365 day files (every file is read, as the form reads the customer's whole history),
// beside the history store's read of the same history alone in the same run (the yardstick: the collection
// should cost little more than the read).
// Files go to a fresh folder (BenchDir.h), removed at exit.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BenchDir.h"
#include "data/CVLTChatHistoryList.h"
#include "data/CVLTDataManager.h"
#include "dialogs/CommitInterface.h"
#include "foundation/CTimeValue.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kDays = 365;
constexpr int32_t kFirstDay = 1704067200;   // 2024-01-01 08:00 at the program's bias
const char* const kCustomer = "10001";

void Prepare()
{
    static bool done = false;
    if (done) return;
    done = true;
    const std::string dir = bench::ProcessDir("commit");
    CVLTChatHistoryList& history = GetDataManager().GetChatHistoryList();
    history.SetBaseDir(dir + "/users/staff1/data");
    const int perDay = kRecords / kDays + 1;
    int written = 0;
    for (int day = 0; day < kDays && written < kRecords; ++day) {
        std::vector<std::unique_ptr<CVLTChatHistoryInfo>> records;
        for (int i = 0; i < perDay && written < kRecords; ++i, ++written) {
            auto r = std::make_unique<CVLTChatHistoryInfo>();
            r->nMsgType = 1;
            r->SetSender(i % 2 ? kCustomer : "staff1", i % 2 ? "\xD5\xC5\xC8\xFD" : "\xBF\xCD\xB7\xFE");
            r->tmSendTime.SetTime(kFirstDay + day * 86400 + i * 60);
            r->nMsec = -1;
            const std::string text = "message " + std::to_string(written) + " \xC4\xE3\xBA\xC3";
            r->SetText(text.data(), static_cast<int>(text.size()));
            records.push_back(std::move(r));
        }
        std::vector<const CVLTChatHistoryInfo*> refs;
        for (const auto& r : records) refs.push_back(r.get());
        const CTimeValue t(kFirstDay + day * 86400);
        char name[16];
        std::snprintf(name, sizeof name, "%04d%02d%02d.dat", t.GetYear(), t.GetMonth(), t.GetDay());
        history.WriteNewHistory(kCustomer, name, refs, 0);
    }
}

void BM_CommitCollectsOneDayOf100000(benchmark::State& state)
{
    Prepare();
    const int32_t start = kFirstDay + 200 * 86400, end = start + 86400 - 1;
    for (auto _ : state) {
        std::string content;
        bool any = false;
        // A day holds some 274 records, more than a report takes: the collection reads, filters and measures
        // them all and refuses, the same work as a report that fits.
        CommitInterface::CollectContent(GetDataManager(), kCustomer, start, end, content, any);
        if (!any) {
            state.SkipWithError("no history was read");
            break;
        }
        benchmark::DoNotOptimize(content);
    }
}
BENCHMARK(BM_CommitCollectsOneDayOf100000)->Unit(benchmark::kMillisecond);

void BM_HistoryReadsAll100000(benchmark::State& state)
{
    Prepare();
    for (auto _ : state) {
        auto records = GetDataManager().GetChatHistoryList().GetHistory(kCustomer, 0, -1);
        if (!records || records->size() != kRecords) {
            state.SkipWithError("the history is not whole");
            break;
        }
        benchmark::DoNotOptimize(records);
    }
}
BENCHMARK(BM_HistoryReadsAll100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
