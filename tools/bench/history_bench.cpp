// Chat-history throughput: 100,000 messages of one conversation
//   - through the history store's database path (one transaction per message, as every received or sent
//     message is written), then the newest page read back;
//   - its fair yardstick: bare SQLite storing the same messages one per transaction;
//   - the limit: the same rows through one prepared statement in one transaction by bare SQLite (the
//     yardstick of the bulk paths);
//   - day-file writing of the same messages;
//   - old logs: 100,000 day-file records of 100 conversations converted into the database (beside the bare
//     SQLite insert above), with the look over the day files that follows it, in day files days old as a real
//     history's and in day files written a moment before; and two day files of 10,000 records each merged by the
//     backup import.
// Each iteration writes to a fresh folder (BenchDir.h: under $VELINTA_BENCH_DIR, else /dev/shm, so the
// numbers are the program's work and not the disk's flushes, else /tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchDir.h"
#include "data/CVLTChatHistoryList.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTHistoryDatabase.h"
#include "data/FixedField.h"
#include "foundation/CTimeValue.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace {

constexpr int kMessages = 100000;

// A fresh folder for this iteration; the previous iteration's goes (while the timing is paused, as the
// callers make it), the last one at exit.
std::string BenchDir()
{
    static std::unique_ptr<bench::BenchDir> current;
    current.reset();
    current = std::make_unique<bench::BenchDir>("history");
    return current->path();
}

CVLTHistoryDatabase::Row MakeRow(int i)
{
    CVLTHistoryDatabase::Row row;
    row.ename = "10001";
    row.cname = "\xD5\xC5\xC8\xFD";
    row.timec = "2024-01-01 08:00:00:" + std::to_string(100 + i % 900);
    row.font = "80000008FFFFFFF1000B006008600004\xCB\xCE\xCC\xE5";
    row.msg = "message number " + std::to_string(i) + " \xC4\xE3\xBA\xC3 with a little text around it";
    return row;
}

struct Db {
    sqlite3* db = nullptr;
    std::recursive_mutex lock;
    explicit Db(const std::string& path) { sqlite3_open(path.c_str(), &db); }
    ~Db() { sqlite3_close(db); }
};

void BM_StoreInsertThenNewestPage(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = BenchDir();
        Db db(dir + "/u.db");
        CVLTHistoryDatabase history;
        history.SetConnectionSource([&] { return db.db; }, &db.lock);
        state.ResumeTiming();
        for (int i = 0; i < kMessages; ++i)
            history.InsertRows("10001", {MakeRow(i)}, CVLTHistoryDatabase::CreateText::SingleQuoted, "bench");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db.db, "SELECT ENAME, CNAME, TIMEC, FONT, MSG FROM \"10001\" ORDER BY ID DESC LIMIT 20", -1,
                           &st, nullptr);
        int rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) ++rows;
        sqlite3_finalize(st);
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_BareSqliteOneTransaction(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = BenchDir();
        Db db(dir + "/u.db");
        sqlite3_exec(db.db, CVLTHistoryDatabase::CreateTableText("10001", CVLTHistoryDatabase::CreateText::DoubleQuoted).c_str(),
                     nullptr, nullptr, nullptr);
        std::vector<CVLTHistoryDatabase::Row> rows;
        for (int i = 0; i < kMessages; ++i) rows.push_back(MakeRow(i));
        state.ResumeTiming();
        sqlite3_exec(db.db, "begin;", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db.db,
                           "INSERT INTO \"10001\" (ENAME, CNAME, TIMEC, TIME, FONT, MSG) VALUES(?, ?, ?, "
                           "(select datetime(CURRENT_TIMESTAMP, 'localtime')), ?, ?)",
                           -1, &st, nullptr);
        for (const auto& row : rows) {
            sqlite3_bind_text(st, 1, row.ename.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 2, row.cname.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 3, row.timec.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 4, row.font.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 5, row.msg.c_str(), -1, SQLITE_STATIC);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(db.db, "commit;", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

// The fair yardstick of the store's per-message path: bare SQLite storing each message in a transaction of
// its own, with the same (default) journal mode and synchronous setting as the store.
void BM_BareSqlitePerTransaction(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = BenchDir();
        Db db(dir + "/u.db");
        sqlite3_exec(db.db, CVLTHistoryDatabase::CreateTableText("10001", CVLTHistoryDatabase::CreateText::DoubleQuoted).c_str(),
                     nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db.db,
                           "INSERT INTO \"10001\" (ENAME, CNAME, TIMEC, TIME, FONT, MSG) VALUES(?, ?, ?, "
                           "(select datetime(CURRENT_TIMESTAMP, 'localtime')), ?, ?)",
                           -1, &st, nullptr);
        for (int i = 0; i < kMessages; ++i) {
            const CVLTHistoryDatabase::Row row = MakeRow(i);
            sqlite3_bind_text(st, 1, row.ename.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 2, row.cname.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 3, row.timec.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 4, row.font.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 5, row.msg.c_str(), -1, SQLITE_STATIC);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_DayFileWrite(benchmark::State& state)
{
    platform::SetClockForTest([] { return int64_t{1704067200} * 1000; });   // every round writes one day file
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = BenchDir();
        CVLTChatHistoryList list;
        list.SetBaseDir(dir);
        CVLTChatHistoryInfo record;
        record.SetSender("10001", "\xD5\xC5\xC8\xFD");
        record.tmSendTime.SetTime(1704067200);
        record.nMsec = 37;
        state.ResumeTiming();
        for (int i = 0; i < kMessages; ++i) {
            const std::string text = "[bs037]message number " + std::to_string(i) + " \xC4\xE3\xBA\xC3 with a little text";
            record.SetText(text.data(), static_cast<int>(text.size()));
            list.WriteHistory("10001", record, 0);
        }
    }
    platform::SetClockForTest({});
    state.SetItemsProcessed(state.iterations() * kMessages);
}

// Day-file bytes of `count` records of one sender, a second apart from `first` (odd or even seconds).
std::string DayFileBytes(const char* sender, int count, int32_t first, int step)
{
    CVLTChatHistoryInfo record;
    record.SetSender(sender, "\xD5\xC5\xC8\xFD");
    record.nMsec = -1;
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        record.tmSendTime.SetTime(first + i * step);
        const std::string text = "message number " + std::to_string(i) + " \xC4\xE3\xBA\xC3 with a little text around it";
        record.SetText(text.data(), static_cast<int>(text.size()));
        bytes += CVLTChatHistoryList::FormatRecord(record);
    }
    return bytes;
}

struct AnswerOk : CVLTShellServices {
    int ShowMessageBox(platform::HWND, const std::string&, const std::string&, int, int, const std::string&,
                       const std::string&) override
    {
        return 1;
    }
    int GetScreenDpi() override { return 0; }
};

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A day file's times set back to a second of the past, as a real history's are; its change time cannot be, and
// is waited for until a place can keep the file's stamp (CVLTHistoryWriter::PlaceStampOf), as it can a day
// file that has not changed for a moment.
void MakeOld(const std::vector<std::string>& paths, int64_t second)
{
    const struct timespec times[2] = {{static_cast<time_t>(second), 0}, {static_cast<time_t>(second), 0}};
    for (const std::string& path : paths) ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    for (;;) {
        struct stat st {};
        if (paths.empty() || ::stat(paths.back().c_str(), &st) != 0 ||
            !(CVLTHistoryWriter::PlaceStampOf(st) == CVLTHistoryWriter::FileStamp{}))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The conversion of 100 conversations' day files as a user waits for it after the question: its rows, and the
// look over the day files that follows before its box. The day files are days old (as a user's history is), or
// written a moment before (their places keep no stamps).
void ConvertOldLogs(benchmark::State& state, bool daysOld)
{
    constexpr int kConversations = 100;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = BenchDir();
        platform::SetProgramDir(dir);
        std::vector<std::string> paths;
        for (int c = 0; c < kConversations; ++c) {
            const std::string contact = std::to_string(20000 + c);
            paths.push_back(dir + "/users/10001/data/usermessages/" + contact + "/20240101.dat");
            WriteBytes(paths.back(), DayFileBytes(contact.c_str(), kMessages / kConversations, 1704067200, 1));
        }
        if (daysOld) MakeOld(paths, 1704067200 + 86400);
        AnswerOk shell;
        auto dm = std::make_unique<CVLTDataManager>();
        dm->SetShellServices(&shell);
        USER_DETAIL_INFO me;
        vlt::CopyField(me.user.account, "10001");
        dm->SetOwnUserInfo(me);
        dm->CreateUserDir();
        state.ResumeTiming();
        dm->DBConvertCheackThread();
        state.PauseTiming();
        dm.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_ConvertOldLogsIntoDatabase(benchmark::State& state) { ConvertOldLogs(state, true); }
void BM_ConvertLogsWrittenJustBeforeIntoDatabase(benchmark::State& state) { ConvertOldLogs(state, false); }

void BM_MergeTwoDayFilesOf10000(benchmark::State& state)
{
    constexpr int kRecords = 10000;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = BenchDir();
        WriteBytes(dir + "/backup.dat", DayFileBytes("10002", kRecords, 1704067201, 2));
        WriteBytes(dir + "/local.dat", DayFileBytes("10002", kRecords, 1704067200, 2));
        CVLTDataManager dm;
        state.ResumeTiming();
        dm.MergeLogfiles("10002", "20240101.dat", dir + "/backup.dat", dir + "/local.dat", 0);
    }
    state.SetItemsProcessed(state.iterations() * 2 * kRecords);
}

}  // namespace

BENCHMARK(BM_ConvertOldLogsIntoDatabase)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertLogsWrittenJustBeforeIntoDatabase)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeTwoDayFilesOf10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreInsertThenNewestPage)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSqliteOneTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSqlitePerTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DayFileWrite)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
