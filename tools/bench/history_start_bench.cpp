// A start over a large history: 2,000 day files (100 conversations of 20 days, 20 records each, 40,000 rows),
// all of them in the database, as the history looks at a log-in with the database on:
//   - the whole look of a log-in (CVLTDataManager::DBConvertCheackThread with DBFlag 2: the day-file index is
//     loaded, then the history writer puts in what a run before left out), with nothing left out;
//   - the same after ten day files each got a record without its row (as a run killed before its commit leaves
//     them);
//   - the writer's catch-up alone (CVLTChatHistoryList::ReconcileDatabase on a new store), nothing left out.
// The history is made and put in once per process (BenchDir.h: under $VELINTA_BENCH_DIR, else /dev/shm); each
// iteration is a new data manager or store on it, as a new process is. rows_put_in counts what each look put
// in.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchDir.h"
#include "data/CVLTChatHistoryList.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTHistoryDatabase.h"
#include "data/FixedField.h"
#include "platform/FileSystem.h"

namespace {

constexpr int kConversations = 100;
constexpr int kDays = 20;
constexpr int kRecords = 20;
constexpr int kChanged = 10;
constexpr const char* kUser = "10001";

std::string Contact(int c) { return std::to_string(20000 + c); }
std::string DayName(int d)
{
    char name[32];
    std::snprintf(name, sizeof name, "202401%02d.dat", d + 1);
    return name;
}

std::string RecordBytes(const std::string& sender, int32_t time, int n)
{
    CVLTChatHistoryInfo record;
    record.SetSender(sender.c_str(), "\xD5\xC5\xC8\xFD");
    record.tmSendTime.SetTime(time);
    record.nMsec = -1;
    const std::string text = "message number " + std::to_string(n) + " \xC4\xE3\xBA\xC3 with a little text around it";
    record.SetText(text.data(), static_cast<int>(text.size()));
    return CVLTChatHistoryList::FormatRecord(record);
}

void Append(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A data manager of the user as a log-in leaves it, with the database on.
std::unique_ptr<CVLTDataManager> UserDataManager()
{
    auto dm = std::make_unique<CVLTDataManager>();
    USER_DETAIL_INFO me;
    vlt::CopyField(me.user.account, kUser);
    dm->SetOwnUserInfo(me);
    dm->CreateUserDir();
    dm->SetDBFlag(2);
    return dm;
}

// The program folder with the history, every day file in the database; made at the first call.
const std::string& History()
{
    static const std::string dir = [] {
        const std::string& base = bench::ProcessDir("history-start");
        platform::SetProgramDir(base);
        const std::string data = base + "/users/" + kUser + "/data";
        for (int c = 0; c < kConversations; ++c) {
            const std::string folder = data + "/usermessages/" + Contact(c);
            std::filesystem::create_directories(folder);
            for (int d = 0; d < kDays; ++d) {
                std::string bytes;
                for (int r = 0; r < kRecords; ++r) bytes += RecordBytes(Contact(c), 1704067200 + d * 86400 + r, r);
                Append(folder + "/" + DayName(d), bytes);
            }
        }
        // An empty database: the first look puts every day file in, each with its place.
        Append(data + "/" + kUser + ".db", "");
        auto dm = UserDataManager();
        dm->DBConvertCheackThread();
        dm->GetChatHistoryList().FlushDatabase();
        return base;
    }();
    platform::SetProgramDir(dir);
    return dir;
}

int64_t RowsOf(CVLTDataManager& dm, int c)
{
    std::vector<CVLTHistoryDatabase::Row> rows;
    dm.GetHistoryDatabase().ReadRows(Contact(c), &rows);
    return static_cast<int64_t>(rows.size());
}

void LogInLook(benchmark::State& state, int changed)
{
    History();
    int64_t put = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Records of the last day of the first conversations, a run's writes whose rows it did not commit.
        for (int c = 0; c < changed; ++c)
            Append(History() + "/users/" + kUser + "/data/usermessages/" + Contact(c) + "/" + DayName(kDays - 1),
                   RecordBytes(Contact(c), 1704067200 + (kDays - 1) * 86400 + kRecords + round, kRecords + round));
        ++round;
        auto dm = UserDataManager();
        int64_t before = 0;
        for (int c = 0; c < changed; ++c) before += RowsOf(*dm, c);
        state.ResumeTiming();
        dm->DBConvertCheackThread();
        state.PauseTiming();
        dm->GetChatHistoryList().FlushDatabase();
        for (int c = 0; c < changed; ++c) put += RowsOf(*dm, c);
        put -= before;
        dm.reset();
        state.ResumeTiming();
    }
    state.counters["rows_put_in"] = benchmark::Counter(static_cast<double>(put), benchmark::Counter::kAvgIterations);
    state.counters["day_files"] = kConversations * kDays;
}

void BM_StartOver2000DayFilesNothingLeftOut(benchmark::State& state) { LogInLook(state, 0); }
void BM_StartOver2000DayFilesTenLeftOut(benchmark::State& state) { LogInLook(state, kChanged); }

void BM_ReconcileOver2000DayFilesNothingLeftOut(benchmark::State& state)
{
    const std::string data = History() + "/users/" + kUser + "/data";
    int64_t put = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dm = UserDataManager();   // the database's connection
        {
            CVLTChatHistoryList list;
            list.SetBaseDir(data);
            list.SetDatabase(&dm->GetHistoryDatabase(), [] { return true; });
            state.ResumeTiming();
            put += list.ReconcileDatabase();
            state.PauseTiming();
            list.StopDatabaseWriter();
        }
        dm.reset();
        state.ResumeTiming();
    }
    state.counters["rows_put_in"] = benchmark::Counter(static_cast<double>(put), benchmark::Counter::kAvgIterations);
    state.counters["day_files"] = kConversations * kDays;
}

}  // namespace

BENCHMARK(BM_StartOver2000DayFilesNothingLeftOut)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartOver2000DayFilesTenLeftOut)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReconcileOver2000DayFilesNothingLeftOut)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
