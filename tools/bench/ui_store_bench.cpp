// Messages stored per second as the program receives them: a burst of 3,000 friend messages from a scripted
// peer through the test chat server on 127.0.0.1 to the test client (the real program logged in), from the
// first send until the main window has handled the last (its day file written, its receipt sent) and, with
// the history database on (DBFlag 2), every row is committed; beside the same with the database off. The
// user's folder is on the disk (under /tmp), whose flushes are what the database's commits wait for. After
// each burst, outside the time, every message of it must stand once in the day files and, with the database
// on, once in the database file (read through a connection of its own): a burst not stored whole is an error.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchGui.h"
#include "data/CVLTChatHistoryInfo.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTHistoryDatabase.h"
#include "data/SqliteLibrary.h"
#include "data/VLTWindowMessages.h"
#include "link/VLTMessageTypes.h"
#include "peer/ChatBot.h"
#include "peer/ChatServer.h"
#include "platform/FileSystem.h"
#include "platform/MessageRouter.h"
#include "platform/Profile.h"
#include "shell/MainInterfaceCommands.h"
#include "toolkit/UIApplication.h"

namespace {

constexpr int kMessages = 3000;

// Message i of a round: its text names both ("burst R-IIII."), its time and stamp tell it from every other.
std::string BurstText(int round, int i)
{
    char text[64];
    std::snprintf(text, sizeof text, "[bs%03d]burst %d-%04d. \xC4\xE3\xBA\xC3", 100 + i % 900, round, i);
    return text;
}

// Adds how often each message of the round stands in the text.
void CountMarks(const std::string& text, int round, std::vector<int>* seen)
{
    const std::string key = "burst " + std::to_string(round) + "-";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const size_t from = at + key.size();
        if (from + 5 > text.size() || text[from + 4] != '.') continue;
        const int i = std::atoi(text.substr(from, 4).c_str());
        if (i >= 0 && i < kMessages) ++(*seen)[static_cast<size_t>(i)];
    }
}

// Empty when each message of the round stands exactly once; else how many are missing and doubled, and where.
std::string Fault(const char* where, const std::vector<int>& seen)
{
    int missing = 0, doubled = 0;
    for (int n : seen) {
        if (n == 0) ++missing;
        if (n > 1) ++doubled;
    }
    if (missing == 0 && doubled == 0) return std::string();
    return std::string(where) + ": " + std::to_string(missing) + " missing, " + std::to_string(doubled) + " doubled";
}

peer::ChatFixture Fixture()
{
    peer::ChatFixture f;
    f.accounts.push_back({"alice", "pw", "Alice", 0, 1, "", ""});
    f.accounts.push_back({"bob", "pw", "Bob", 0, 1, "", ""});
    return f;
}

// alice logged in with the database on or off, in a program folder of her own, and bob sending.
struct Receiving {
    explicit Receiving(bool database)
    {
        bench::GuiApp();
        platform::RestartRouter();
        platform::SetGuiThread();
        char pattern[] = "/tmp/velinta-store-XXXXXX";
        home = ::mkdtemp(pattern) ? pattern : "";
        if (home.empty() || !server.Start()) return;
        platform::SetProgramDir(home);
        // With the database on as after a conversion: DBFlag 2 and the database file there.
        std::filesystem::create_directories(home + "/users/alice/data");
        platform::WritePrivateProfileString("options", "DBFlag", database ? "2" : "0", home + "/users/alice/config.ini");
        if (database) std::fclose(std::fopen((home + "/users/alice/data/alice.db").c_str(), "wb"));
        // A received message counts once the program's own handler is done with it (its day file written, its
        // receipt sent, the message shown): the readiness messages apart from the burst's.
        MainInterfaceCommands& commands = client.Program().MainCommands();
        commands.messageHook = [hook = commands.messageHook, this](MainInterface& main, uint32_t msg, platform::WPARAM w,
                                                                   platform::LPARAM l) {
            const bool received = msg == WM_VLT_RECV_MESSAGE && l != 0;
            const bool burst = received && reinterpret_cast<const CVLTChatHistoryInfo*>(l)->TextView().find("]burst ") != std::string_view::npos;
            const bool taken = hook && hook(main, msg, w, l);
            if (burst) ++handled;
            else if (received) ++readyHandled;
            return taken;
        };
        ok = client.LogIn(server, "alice", "pw") && bot.Login(server.Port(0), "bob", "pw");
        // The main window takes messages once a first one is handled.
        for (int i = 0; ok && readyHandled == 0 && i < 200; ++i) {
            bot.Send(MSG_USER_MESSAGE, peer::ChatBot::MessageBody("", "bob", "Bob", "alice", 1704067200, "[bs000]ready"));
            toolkit::ProcessEventsFor(std::chrono::milliseconds(50));
        }
        ok = ok && readyHandled > 0;
    }
    ~Receiving()
    {
        client.Close();
        // As the program's end leaves them (its log-out ends the process): the rows waiting go in and the
        // connection to this folder's database closes, so that the next log-in opens its own folder's.
        client.Data().GetChatHistoryList().StopDatabaseWriter();
        client.Data().CloseHistoryDB();
        bot.Close();
        server.Stop();
        if (!home.empty()) platform::RemoveTree(home, "/tmp");
    }

    // The burst, and the time until the last message is stored.
    bool Burst(int round, std::chrono::duration<double>* took)
    {
        const int before = handled;
        const auto start = std::chrono::steady_clock::now();
        std::thread sender([this, round] {
            for (int i = 0; i < kMessages; ++i) {
                bot.Send(MSG_USER_MESSAGE,
                         peer::ChatBot::MessageBody("", "bob", "Bob", "alice", 1704067300 + round * 10 + i / 900, BurstText(round, i)));
            }
        });
        const auto deadline = start + std::chrono::seconds(300);
        while (handled - before < kMessages && std::chrono::steady_clock::now() < deadline)
            toolkit::ProcessEventsFor(std::chrono::milliseconds(1));
        sender.join();
        client.Data().GetChatHistoryList().FlushDatabase();
        *took = std::chrono::steady_clock::now() - start;
        return handled - before == kMessages;
    }

    // Empty when every message of the round is in bob's day files once and, with the database on, in his table
    // of the database file once; else what is wrong.
    std::string CheckStored(int round, bool database) const
    {
        std::vector<int> seen(kMessages);
        const std::filesystem::path folder = home + "/users/alice/data/usermessages/bob";
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            std::ifstream file(entry.path(), std::ios::binary);
            CountMarks(std::string(std::istreambuf_iterator<char>(file), {}), round, &seen);
        }
        std::string fault = Fault("day files", seen);
        if (!database || !fault.empty()) return fault;
        sqlite3* db = nullptr;
        if (!Sqlite() || Sqlite()->open_v2((home + "/users/alice/data/alice.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            if (db) Sqlite()->close(db);
            return "the database file does not open";
        }
        std::fill(seen.begin(), seen.end(), 0);
        std::recursive_mutex lock;
        {
            CVLTHistoryDatabase reader;
            reader.SetConnectionSource([db] { return db; }, &lock);
            std::vector<CVLTHistoryDatabase::Row> rows;
            if (!reader.ReadRows("bob", &rows)) fault = "bob's table does not read";
            for (const auto& row : rows) CountMarks(row.msg, round, &seen);
        }
        Sqlite()->close(db);
        return fault.empty() ? Fault("database", seen) : fault;
    }

    std::string home;
    peer::ChatServer server{Fixture()};
    peer::ChatBot bot;
    testing_support::TestClient& client = bench::Client();
    int handled = 0;        // burst messages handled (GUI thread)
    int readyHandled = 0;   // others
    bool ok = false;
};

void StoreBurst(benchmark::State& state, bool database)
{
    Receiving alice(database);
    if (!alice.ok) return state.SkipWithError("no log-in to the test chat server");
    int round = 0;
    for (auto _ : state) {
        std::chrono::duration<double> took{};
        if (!alice.Burst(round, &took)) return state.SkipWithError("the burst was not handled");
        state.SetIterationTime(took.count());
        if (const std::string fault = alice.CheckStored(round, database); !fault.empty())
            return state.SkipWithError(("the burst was not stored once: " + fault).c_str());
        ++round;
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_StoreReceivedBurstDatabaseOn(benchmark::State& state) { StoreBurst(state, true); }
void BM_StoreReceivedBurstDatabaseOff(benchmark::State& state) { StoreBurst(state, false); }

}  // namespace

BENCHMARK(BM_StoreReceivedBurstDatabaseOn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_StoreReceivedBurstDatabaseOff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
VELINTA_GUI_BENCHMARK_MAIN()
