// Chat link: time from the connection to the last page of the contact lists (log-in, friend groups,
// system groups, flocks, friends) against the test chat server on 127.0.0.1, for an account with 5,000
// friends in 50 groups and 500 flocks, filling a real data manager; and the process's peak memory after.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <stdlib.h>

#include <chrono>
#include <thread>
#include <memory>

#include "BigChatFixture.h"
#include "data/CVLTDataManager.h"
#include "data/VLTWindowMessages.h"
#include "link/CVLTLinkModel.h"
#include "link/CVLTUserLink.h"
#include "peer/ChatServer.h"
#include "platform/FileSystem.h"
#include "platform/MessageRouter.h"
#include "client/WindowLinkServices.h"

namespace {

// Stands in for the program's windows: it registers itself for a handle, frees the payloads of the
// login-result and flock-user messages, and turns the messages the benchmark waits for into a
// callback or a flag. Messages reach it only between construction and destruction, which register
// and unregister the handle.
class Window : public platform::MessageTarget {
public:
    Window() { hwnd = platform::RegisterWindow(this); }
    ~Window() override { platform::UnregisterWindow(hwnd); }
    platform::LRESULT OnRoutedMessage(uint32_t msg, platform::WPARAM, platform::LPARAM l) override
    {
        if (msg == WM_VLT_LOGIN_RESULT) {
            delete reinterpret_cast<vlt::LOGIN_RESULT_INFO*>(l);
            if (onLogin)
                onLogin();
        } else if (msg == WM_VLT_FLOCK_USER_LIST) {
            delete[] reinterpret_cast<char*>(l);
        } else if (msg == WM_VLT_FRIEND_LIST) {
            friendsDone = true;
        }
        return 1;
    }
    platform::HWND hwnd = nullptr;
    bool friendsDone = false;
    // Left empty on the main window; the benchmark sets it on the login window only, so the
    // handler tests it before calling.
    std::function<void()> onLogin;
};

void BM_LogInToLastListPage(benchmark::State& state)
{
    char pattern[] = "/tmp/velinta-chatlink-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string home = made;
    platform::SetProgramDir(home);
    peer::ChatServer server(bench::BigChatFixture());
    if (!server.Start()) {
        state.SkipWithError("the test chat server did not start");
        return;
    }
    for (auto _ : state) {
        // Each pass starts with a fresh router, set up before the two windows register with it,
        // and shuts it down at its end.
        platform::RestartRouter();
        platform::SetGuiThread();
        auto data = std::make_unique<CVLTDataManager>();
        CVLTLinkModel model(*data);
        testing_support::WindowLinkServices services;
        Window login, main;
        services.login = login.hwnd;
        CVLTUserLink link(model, services, testing_support::FastLinkTimings());
        login.onLogin = [&] {
            // Set before the list request goes out, because the wait loop polls the flag of the
            // main window, not of the login window.
            services.main = main.hwnd;
            link.ProcessFriendGroupListRequest();
        };
        // The data manager, windows and link are already built here, so the time covers
        // connecting, log-in and lists but not set-up.
        const auto start = std::chrono::steady_clock::now();
        if (link.ConnectServer("127.0.0.1", server.Port(0)) != 0 || link.InitSocket() != 0) {
            state.SkipWithError("connection failed");
            break;
        }
        link.ProcessLoginRequest("bench", "pw");
        const auto deadline = start + std::chrono::seconds(60);
        while (!main.friendsDone && std::chrono::steady_clock::now() < deadline) {
            // Sleeps only when no message was pending, so a backlog is handled without pauses and
            // an idle wait does not spin.
            if (platform::ProcessPending() == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        // The flag alone does not prove a full list, so the count must also match the fixture's
        // 5,000 friends; a timeout fails here too.
        if (!main.friendsDone || data->GetFriendCount() != 5000) {
            state.SkipWithError("the lists did not all arrive");
            break;
        }
        link.StopSocket();
        platform::ShutdownRouter();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is the high-water mark of the whole process in KiB on Linux, so it spans all
    // passes and includes the fixture's own data.
    state.counters["peak_rss_kb"] = static_cast<double>(usage.ru_maxrss);
    server.Stop();
    platform::RemoveTree(home, "/tmp");
}

}  // namespace

BENCHMARK(BM_LogInToLastListPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
