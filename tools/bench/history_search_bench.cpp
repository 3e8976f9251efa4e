// The message manager's search over 100 conversations of 10,000 messages each, 1,000,000 rows (one in a
// hundred holds the word searched for), as the viewer's worker runs it:
//   - the database form (one bound LIKE statement per table inside one transaction, results by time);
//   - the day-file form (every day file read one at a time and tested, results in reading order);
//   - the floor: the same LIKE statements over the same tables by a bare SQLite program.
// Each reports the peak resident memory of one search run in a child process of its own, beside the peak of
// a child that does nothing (peak_MB, idle_MB): what a search adds is the difference.
// Files go to a fresh folder (BenchDir.h), removed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "BenchDir.h"
#include "data/CVLTChatHistoryList.h"
#include "data/CVLTHistoryDatabase.h"
#include "data/CVLTHistorySearch.h"
#include "foundation/CTimeValue.h"

namespace {

constexpr int kConversations = 100;
constexpr int kMessages = 10000;
constexpr int kDays = 20;

struct Fixture {
    bench::BenchDir folder{"history-search"};
    std::string dir = folder.path();
    std::recursive_mutex lock;
    sqlite3* db = nullptr;
    CVLTHistoryDatabase database;
    CVLTChatHistoryList store;
    std::vector<std::string> conversations;

    Fixture()
    {
        sqlite3_open((dir + "/u.db").c_str(), &db);
        database.SetConnectionSource([this] { return db; }, &lock);
        store.SetBaseDir(dir);
        store.SetDatabase(&database, [] { return true; });
        CTimeValue day(int64_t{1704067200});   // 2024-01-01
        for (int c = 0; c < kConversations; ++c) {
            const std::string id = std::to_string(20000 + c);
            conversations.push_back(id);
            for (int d = 0; d < kDays; ++d) {
                std::vector<CVLTChatHistoryInfo> records(kMessages / kDays);
                std::vector<const CVLTChatHistoryInfo*> pointers;
                for (int i = 0; i < kMessages / kDays; ++i) {
                    const int n = d * (kMessages / kDays) + i;
                    CVLTChatHistoryInfo& r = records[static_cast<size_t>(i)];
                    r.nMsgType = 1;
                    r.SetSender(id.c_str(), "\xD5\xC5\xC8\xFD");
                    r.tmSendTime = day + CTimeValue::MakeSpan(d, 0, 0, i);
                    const std::string text = "message " + std::to_string(n) + (n % 100 == 7 ? " needle " : " hay ") +
                                             "\xC4\xE3\xBA\xC3 with a little text around it";
                    r.SetText(text.data(), static_cast<int>(text.size()));
                    pointers.push_back(&r);
                }
                char name[16];
                const CTimeValue t = day + CTimeValue::MakeSpan(d, 0, 0, 0);
                std::snprintf(name, sizeof name, "%04d%02d%02d.dat", t.GetYear(), t.GetMonth(), t.GetDay());
                store.WriteNewHistory(id, name, pointers, 0);
            }
        }
        store.SetDatabase(nullptr, {});
    }
    ~Fixture()
    {
        database.ReleaseStatements();
        sqlite3_close(db);
    }
    size_t Search(bool inDatabase)
    {
        CVLTHistorySearch::Request request;
        request.text = "needle";
        request.conversations = conversations;
        request.database = inDatabase;
        return CVLTHistorySearch::Run(request, store, database).records->size();
    }
    // The same statements by a bare program: rows copied out, nothing else.
    size_t BareLike()
    {
        size_t rows = 0;
        std::vector<std::string> out;
        sqlite3_exec(db, "begin;", nullptr, nullptr, nullptr);
        for (const std::string& table : conversations) {
            const std::string sql = "SELECT ENAME, CNAME, TIMEC, FONT, MSG FROM \"" + table +
                                    "\" WHERE MSG LIKE ? AND TIMEC > ? ORDER BY ID ASC";
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
            sqlite3_bind_text(st, 1, "%needle%", -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 2, "1970-01-01 08:00:00:000", -1, SQLITE_STATIC);
            while (sqlite3_step(st) == SQLITE_ROW) {
                for (int i = 0; i < 5; ++i) {
                    const unsigned char* text = sqlite3_column_text(st, i);
                    out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
                }
                ++rows;
            }
            sqlite3_finalize(st);
        }
        sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
        return rows;
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

// The peak resident memory (MB) of a child that runs the work once.
double ChildPeakMB(const std::function<void()>& work)
{
    const pid_t pid = fork();
    if (pid == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Report(benchmark::State& state, const std::function<void()>& work, size_t results)
{
    state.counters["results"] = static_cast<double>(results);
    state.counters["peak_MB"] = ChildPeakMB(work);
    state.counters["idle_MB"] = ChildPeakMB([] {});
    state.SetItemsProcessed(state.iterations() * kConversations * kMessages);
}

void BM_SearchDatabase(benchmark::State& state)
{
    Fixture& f = Shared();
    size_t results = 0;
    for (auto _ : state) benchmark::DoNotOptimize(results = f.Search(true));
    Report(state, [&f] { f.Search(true); }, results);
}

void BM_SearchDayFiles(benchmark::State& state)
{
    Fixture& f = Shared();
    size_t results = 0;
    for (auto _ : state) benchmark::DoNotOptimize(results = f.Search(false));
    Report(state, [&f] { f.Search(false); }, results);
}

void BM_BareSqliteLike(benchmark::State& state)
{
    Fixture& f = Shared();
    size_t results = 0;
    for (auto _ : state) benchmark::DoNotOptimize(results = f.BareLike());
    Report(state, [&f] { f.BareLike(); }, results);
}

}  // namespace

BENCHMARK(BM_SearchDatabase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchDayFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSqliteLike)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
