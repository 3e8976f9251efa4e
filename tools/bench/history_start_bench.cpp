// A start over a large history: 2,000 day files (100 conversations of 20 days, 20 records each, 40,000 rows),
// all of them in the database, as the history looks at a log-in with the database on:
//   - the whole look of a log-in (CVLTDataManager::DBConvertCheackThread with DBFlag 2: the day-file index is
//     loaded, then the history writer puts in what a run before left out), with nothing left out: every day
//     file is in with its place;
//   - the same after ten day files each got one record without its row since the last run (as a run killed
//     before its commit leaves them): exactly those ten rows go in;
//   - the writer's catch-up alone (CVLTChatHistoryList::ReconcileDatabase on a new store, over a connection
//     already open), nothing left out.
// The history is made and put in once per process (BenchDir.h: under $VELINTA_BENCH_DIR, else /dev/shm); each
// iteration is a new data manager or store on it, as a new process is.
//
// Every case is checked outside its time, and its run fails with what went wrong when the look did not do what
// the case is: the benchmark knows how many records each conversation's day files hold, and after every look
// each conversation's table must hold as many rows; a look with nothing left out must write nothing at all
// (SQLite's total_changes on the data manager's connection), and the catch-up must put in no row. rows_put_in
// is what a look added to the tables, db_changes the rows it inserted, changed or deleted (places included).
//
// A place keeps its day file's stamp only when the file had not changed for the writer's settle time before the
// place was set (CVLTHistoryWriter::PlaceStampOf): a day file written just before its look keeps being read at
// each start until a look after that time. Each case therefore begins after that time and one look (Settle), so
// that the only day files whose stamps differ from their places are those the case changes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchDir.h"
#include "data/CVLTChatHistoryList.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTHistoryDatabase.h"
#include "data/CVLTHistoryWriter.h"
#include "data/FixedField.h"
#include "data/SqliteLibrary.h"
#include "platform/FileSystem.h"

namespace {

constexpr int kConversations = 100;
constexpr int kDays = 20;
constexpr int kRecords = 20;
constexpr int kChanged = 10;
constexpr const char* kUser = "10001";
// Longer than the writer's settle time: a place set after it keeps its day file's stamp.
constexpr auto kSettled = CVLTHistoryWriter::kSettle + std::chrono::milliseconds(50);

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

bool Append(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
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

// Rows of each conversation's table, read through the data manager's connection.
std::vector<int64_t> RowCounts(CVLTDataManager& dm)
{
    std::vector<int64_t> counts(kConversations);
    std::vector<CVLTHistoryDatabase::Row> rows;
    for (int c = 0; c < kConversations; ++c) {
        dm.GetHistoryDatabase().ReadRows(Contact(c), &rows);
        counts[static_cast<size_t>(c)] = static_cast<int64_t>(rows.size());
    }
    return counts;
}

// Rows inserted, changed or deleted through the data manager's connection since it was opened; -1 when it
// cannot be read.
int64_t TotalChanges(CVLTDataManager& dm)
{
    sqlite3* const db = dm.GetHistoryDB();
    sqlite3_stmt* st = nullptr;
    int64_t changes = -1;
    if (db && Sqlite()->prepare_v2(db, "SELECT total_changes();", -1, &st, nullptr) == SQLITE_OK &&
        Sqlite()->step(st) == SQLITE_ROW)
        changes = Sqlite()->column_int64(st, 0);
    if (st) Sqlite()->finalize(st);
    return changes;
}

// The history: its program folder, and how many records each conversation's day files hold (what its table
// must hold after a look).
struct History {
    std::string dir;
    std::string data;
    std::vector<int64_t> records = std::vector<int64_t>(kConversations, kDays * kRecords);
    int appended = 0;   // records appended by the cases so far
    std::string fault;  // why the history could not be made

    std::string DayFile(int c, int d) const { return data + "/usermessages/" + Contact(c) + "/" + DayName(d); }

    // What is wrong with the tables' rows (empty when each holds its conversation's records), and the rows
    // the look added.
    std::string Compare(const std::vector<int64_t>& before, const std::vector<int64_t>& after, int64_t* added) const
    {
        *added = 0;
        for (int c = 0; c < kConversations; ++c) {
            const size_t i = static_cast<size_t>(c);
            *added += after[i] - before[i];
            if (after[i] != records[i])
                return "conversation " + Contact(c) + " has " + std::to_string(after[i]) + " rows for " + std::to_string(records[i]) +
                       " records";
        }
        return {};
    }

    // One record more at the end of the last day file of each of the first `changed` conversations, without
    // its row.
    bool Grow(int changed)
    {
        for (int c = 0; c < changed; ++c) {
            const int n = kRecords + appended;
            if (!Append(DayFile(c, kDays - 1), RecordBytes(Contact(c), 1704067200 + (kDays - 1) * 86400 + n, n))) return false;
            ++records[static_cast<size_t>(c)];
        }
        ++appended;
        return true;
    }
};

// A look of a new data manager at the history, outside any time, once the writer's settle time is over: every
// place keeps its day file's stamp afterwards. The rows of each conversation then; a fault when they are not
// its records.
std::string Settle(const History& history, std::vector<int64_t>* rows)
{
    std::this_thread::sleep_for(kSettled);
    auto dm = UserDataManager();
    dm->DBConvertCheackThread();
    dm->GetChatHistoryList().FlushDatabase();
    *rows = RowCounts(*dm);
    int64_t added = 0;
    const std::string fault = history.Compare(*rows, *rows, &added);
    return fault.empty() ? fault : "after the look that settles the places, " + fault;
}

// The program folder with the history, every day file in the database; made at the first call.
History& TheHistory()
{
    static History history = [] {
        History h;
        h.dir = bench::ProcessDir("history-start");
        platform::SetProgramDir(h.dir);
        h.data = h.dir + "/users/" + kUser + "/data";
        for (int c = 0; c < kConversations; ++c) {
            std::filesystem::create_directories(h.data + "/usermessages/" + Contact(c));
            for (int d = 0; d < kDays; ++d) {
                std::string bytes;
                for (int r = 0; r < kRecords; ++r) bytes += RecordBytes(Contact(c), 1704067200 + d * 86400 + r, r);
                if (!Append(h.DayFile(c, d), bytes)) h.fault = "cannot write " + h.DayFile(c, d);
            }
        }
        // An empty database: the first look puts every day file in, each with its place.
        if (!Append(h.data + "/" + kUser + ".db", "")) h.fault = "cannot make the database file";
        return h;
    }();
    platform::SetProgramDir(history.dir);
    return history;
}

void Fail(benchmark::State& state, const std::string& what) { state.SkipWithError(what.c_str()); }

void Report(benchmark::State& state, int64_t added, int64_t changes)
{
    state.counters["rows_put_in"] = benchmark::Counter(static_cast<double>(added), benchmark::Counter::kAvgIterations);
    state.counters["db_changes"] = benchmark::Counter(static_cast<double>(changes), benchmark::Counter::kAvgIterations);
    state.counters["day_files"] = kConversations * kDays;
}

// A log-in's look after `changed` day files each got one record since the last look.
void LogInLook(benchmark::State& state, int changed)
{
    History& history = TheHistory();
    std::vector<int64_t> before;
    if (history.fault.empty()) history.fault = Settle(history, &before);
    if (!history.fault.empty()) return Fail(state, history.fault);
    int64_t added = 0, changes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!history.Grow(changed)) return Fail(state, "cannot append to the day files");
        // The data manager's connection is opened by the look, which then made every change it counts.
        auto dm = UserDataManager();
        state.ResumeTiming();
        dm->DBConvertCheackThread();
        state.PauseTiming();
        dm->GetChatHistoryList().FlushDatabase();
        const std::vector<int64_t> after = RowCounts(*dm);
        const int64_t written = TotalChanges(*dm);
        dm.reset();
        int64_t put = 0;
        std::string fault = history.Compare(before, after, &put);
        if (fault.empty() && put != changed)
            fault = std::to_string(put) + " rows put in for " + std::to_string(changed) + " records left out";
        if (fault.empty() && changed == 0 && written != 0)
            fault = "nothing was left out, yet the look wrote " + std::to_string(written) + " rows";
        if (!fault.empty()) {
            history.fault = fault;   // the history no longer is what the cases assume
            return Fail(state, fault);
        }
        added += put;
        changes += written;
        before = after;
        state.ResumeTiming();
    }
    Report(state, added, changes);
}

void BM_StartOver2000DayFilesNothingLeftOut(benchmark::State& state) { LogInLook(state, 0); }
void BM_StartOver2000DayFilesTenLeftOut(benchmark::State& state) { LogInLook(state, kChanged); }

void BM_ReconcileOver2000DayFilesNothingLeftOut(benchmark::State& state)
{
    History& history = TheHistory();
    std::vector<int64_t> before;
    if (history.fault.empty()) history.fault = Settle(history, &before);
    if (!history.fault.empty()) return Fail(state, history.fault);
    int64_t added = 0, changes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dm = UserDataManager();   // the database's connection, opened here
        const int64_t opened = TotalChanges(*dm);
        int put = 0;
        {
            CVLTChatHistoryList list;
            list.SetBaseDir(history.data);
            list.SetDatabase(&dm->GetHistoryDatabase(), [] { return true; });
            state.ResumeTiming();
            put = list.ReconcileDatabase();
            state.PauseTiming();
            list.StopDatabaseWriter();
        }
        const std::vector<int64_t> after = RowCounts(*dm);
        const int64_t written = TotalChanges(*dm) - opened;
        dm.reset();
        int64_t grew = 0;
        std::string fault = history.Compare(before, after, &grew);
        if (fault.empty() && (put != 0 || written != 0))
            fault = "nothing was left out, yet the catch-up put in " + std::to_string(put) + " rows and wrote " +
                    std::to_string(written);
        if (!fault.empty()) {
            history.fault = fault;
            return Fail(state, fault);
        }
        added += put;
        changes += written;
        state.ResumeTiming();
    }
    Report(state, added, changes);
}

}  // namespace

BENCHMARK(BM_StartOver2000DayFilesNothingLeftOut)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartOver2000DayFilesTenLeftOut)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReconcileOver2000DayFilesNothingLeftOut)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
