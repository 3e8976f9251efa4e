// Messages stored per second as the program receives them: a burst of 3,000 friend messages from a scripted
// peer through the test chat server on 127.0.0.1 to the test client (the real program logged in), from the
// first send until the main window has handled the last (its day file written, its receipt sent) and, with
// the history database on (DBFlag 2), every row is committed; beside the same with the database off. The
// user's folder is on the disk (under /tmp), whose flushes are what the database's commits wait for.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "BenchGui.h"
#include "data/CVLTDataManager.h"
#include "data/VLTWindowMessages.h"
#include "link/VLTMessageTypes.h"
#include "peer/ChatBot.h"
#include "peer/ChatServer.h"
#include "platform/FileSystem.h"
#include "platform/MessageRouter.h"
#include "platform/Profile.h"
#include "toolkit/UIApplication.h"

namespace {

constexpr int kMessages = 3000;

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
        client.Program().MainCommands().dispatchTrace = [this](uint32_t msg, const char*) {
            if (msg == WM_VLT_RECV_MESSAGE) ++handled;
        };
        ok = client.LogIn(server, "alice", "pw") && bot.Login(server.Port(0), "bob", "pw");
        // The main window takes messages once a first one is handled.
        for (int i = 0; ok && handled == 0 && i < 200; ++i) {
            bot.Send(MSG_USER_MESSAGE, peer::ChatBot::MessageBody("", "bob", "Bob", "alice", 1704067200, "[bs000]ready"));
            toolkit::ProcessEventsFor(std::chrono::milliseconds(50));
        }
        ok = ok && handled > 0;
    }
    ~Receiving()
    {
        client.Program().MainCommands().dispatchTrace = {};
        client.Close();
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
                const std::string text = "[bs" + std::to_string(100 + i % 900) + "]burst " + std::to_string(i) + " \xC4\xE3\xBA\xC3";
                bot.Send(MSG_USER_MESSAGE, peer::ChatBot::MessageBody("", "bob", "Bob", "alice", 1704067300 + round * 10 + i / 900, text));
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

    std::string home;
    peer::ChatServer server{Fixture()};
    peer::ChatBot bot;
    testing_support::TestClient& client = bench::Client();
    int handled = 0;   // GUI thread
    bool ok = false;
};

void StoreBurst(benchmark::State& state, bool database)
{
    Receiving alice(database);
    if (!alice.ok) return state.SkipWithError("no log-in to the test chat server");
    int round = 0;
    for (auto _ : state) {
        std::chrono::duration<double> took{};
        if (!alice.Burst(round++, &took)) return state.SkipWithError("the burst was not stored");
        state.SetIterationTime(took.count());
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_StoreReceivedBurstDatabaseOn(benchmark::State& state) { StoreBurst(state, true); }
void BM_StoreReceivedBurstDatabaseOff(benchmark::State& state) { StoreBurst(state, false); }

}  // namespace

BENCHMARK(BM_StoreReceivedBurstDatabaseOn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_StoreReceivedBurstDatabaseOff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
VELINTA_GUI_BENCHMARK_MAIN()
