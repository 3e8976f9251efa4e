// Whole-program timings of the log-in:
// - BM_ExecToLoginWindow: from exec of a fresh process to the first paint of the log-in window with its
//   remembered accounts (the start-up path: Qt application, GUI side of the router, the data manager's Init with the
//   resource archive unpacked, the log-in window made, shown and filled), and the process's resident memory
//   at that moment. The child is login_window_child (beside this program, linked as velinta is, without this
//   program's benchmark library and test chat server); it reports over a pipe.
// - BM_ExecToQtLoginWindow: its anchor, a fresh process showing a plain Qt window with what the log-in window
//   shows: the same texts in the same face, the fields, check boxes and buttons, and the same skin picture
//   (bare_qt_window --login), timed the same way.
// - BM_ExecToBareQtWindow: for reference, a fresh process showing a bare QWidget (bare_qt_window).
// - BM_ClickToMainWindow5000: from the click on the log-in button to the main window open and filled with
//   5,000 friends in 50 groups and 500 flocks, against the test chat server on 127.0.0.1 (the real log-in
//   thread, chat link, data manager, log-in and main windows; offscreen; the link's own 10 ms ticks), and the
//   process's resident memory while the main window is up. The server runs in a child process: the memory
//   read is the client's alone.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BenchClient.h"
#include "BenchDir.h"
#include "BigChatFixture.h"
#include "ResidentMemory.h"
#include "app/VelintaProgram.h"
#include "client/TestClient.h"
#include "data/CVLTDataManager.h"
#include "data/VLTWindowMessages.h"
#include "peer/ChatServer.h"
#include "platform/FileSystem.h"
#include "platform/MessageRouter.h"
#include "platform/Network.h"
#include "shell/LoginInterface.h"
#include "shell/MainInterface.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CTreeNodeUI.h"
#include "toolkit/UIApplication.h"

namespace {

QApplication* MakeApp()
{
    static int argc = 1;
    static char name[] = "ui_login_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* app = new QApplication(argc, argv);
    toolkit::InitGui();
    toolkit::SetMessageLoopRunning(true);
    return app;
}

std::string MakeHome(const char* tag)
{
    std::string pattern = std::string("/tmp/velinta-") + tag + "-XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

// Starts program with args (the write end of a pipe appended as the last one) in a fresh process and times
// it from the fork to the one line it writes on the pipe: its resident memory (KiB) when its window has
// painted. cpuSeconds is the child's CPU time (all its threads; it ends right after writing). False when the
// child wrote nothing.
bool TimeChild(const std::string& program, std::vector<std::string> args, double& seconds, double& rssKb,
               double& cpuSeconds)
{
    int fds[2];
    if (::pipe(fds) != 0) return false;
    args.insert(args.begin(), program);
    args.push_back(std::to_string(fds[1]));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    char buffer[64] = {};
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    rssKb = std::atof(buffer);
    return n > 0;
}

// A program built beside this one (login_window_child, bare_qt_window), or empty.
std::string SiblingProgram(const char* name)
{
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return std::string();
    const std::string path(self, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + name;
}

void BM_ExecToLoginWindow(benchmark::State& state)
{
    const std::string program = SiblingProgram("login_window_child");
    if (program.empty()) return state.SkipWithError("no program path");
    bench::BenchDir home("login-bench");
    if (home.path().empty()) return state.SkipWithError("no temporary folder");
    std::ofstream(home / "VLTClient.ini") << "[logins]\r\nNum=2\r\n[User1]\r\nusername=alice\r\nlastlogin=1\r\n"
                                            "[User2]\r\nusername=bob\r\nlastlogin=0\r\n";
    double rss = 0, cpu = 0;
    for (auto _ : state) {
        double seconds = 0, childCpu = 0;
        if (!TimeChild(program, {home.path()}, seconds, rss, childCpu))
            return state.SkipWithError("the child did not show the log-in window");
        state.SetIterationTime(seconds);
        cpu += childCpu;
    }
    state.counters["rss_kb_at_window"] = rss;
    state.counters["child_cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}

// The anchors: bare_qt_window (beside this program) shows a bare QWidget, or with --login a plain Qt window
// with the log-in window's texts and picture, started and measured the same way.
void TimeAnchor(benchmark::State& state, std::vector<std::string> args)
{
    const std::string program = SiblingProgram("bare_qt_window");
    if (program.empty()) return state.SkipWithError("no program path");
    double rss = 0, cpu = 0;
    for (auto _ : state) {
        double seconds = 0, childCpu = 0;
        if (!TimeChild(program, args, seconds, rss, childCpu))
            return state.SkipWithError("bare_qt_window did not show its window");
        state.SetIterationTime(seconds);
        cpu += childCpu;
    }
    state.counters["rss_kb_at_window"] = rss;
    state.counters["child_cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}

void BM_ExecToBareQtWindow(benchmark::State& state) { TimeAnchor(state, {}); }
void BM_ExecToQtLoginWindow(benchmark::State& state) { TimeAnchor(state, {"--login"}); }

// The test chat server of BM_ClickToMainWindow5000 runs in a process of its own, so that the resident memory
// read is the client's alone (the server holds 5,000 accounts and records every frame it sends). The child
// writes its port on the pipe and serves until the parent closes the other pipe.
int ChatServerChild(int portFd, int quitFd)
{
    peer::ChatServer server(bench::BigChatFixture());
    const std::string port = server.Start() ? std::to_string(server.Port(0)) + "\n" : std::string("0\n");
    if (::write(portFd, port.data(), port.size()) < 0) return 1;
    ::close(portFd);
    char byte;
    while (::read(quitFd, &byte, 1) > 0) {}   // the parent's end closed: done
    server.Stop();
    return 0;
}

// The running server child: its port, and its end when this goes.
class ChatServerProcess {
public:
    ChatServerProcess()
    {
        int portPipe[2], quitPipe[2];
        if (::pipe(portPipe) != 0) return;
        if (::pipe(quitPipe) != 0) {
            ::close(portPipe[0]);
            ::close(portPipe[1]);
            return;
        }
        const std::string portFd = std::to_string(portPipe[1]), quitFd = std::to_string(quitPipe[0]);
        m_child = ::fork();
        if (m_child == 0) {
            ::close(portPipe[0]);
            ::close(quitPipe[1]);
            const char* argv[] = {"ui_login_bench", "--chat-server-child", portFd.c_str(), quitFd.c_str(), nullptr};
            ::execv("/proc/self/exe", const_cast<char**>(argv));
            ::_exit(127);
        }
        ::close(portPipe[1]);
        ::close(quitPipe[0]);
        m_quit = quitPipe[1];
        char buffer[16] = {};
        if (m_child > 0 && ::read(portPipe[0], buffer, sizeof buffer - 1) > 0) m_port = std::atoi(buffer);
        ::close(portPipe[0]);
    }
    ~ChatServerProcess()
    {
        if (m_quit >= 0) ::close(m_quit);
        if (m_child > 0) ::waitpid(m_child, nullptr, 0);
    }
    int Port() const { return m_port; }

private:
    pid_t m_child = -1;
    int m_quit = -1;
    int m_port = 0;
};

// The main window's trees hold this many friend rows and flock rows.
bool TreesFilled(int friends, int flocks)
{
    MainInterface* main = MainInterface::Current();
    if (!main || !main->GetFriendTree() || !main->GetFlockTree() || main->GetFlockTree()->GetCount() != flocks) return false;
    int rows = 0;
    for (int i = 0; i < main->GetFriendTree()->GetCount(); ++i)
        if (auto* node = dynamic_cast<CTreeNodeUI*>(main->GetFriendTree()->GetItemAt(i)); node && node->GetParentNode()) ++rows;
    return rows == friends;
}

void BM_ClickToMainWindow5000(benchmark::State& state)
{
    static QApplication* app = MakeApp();
    (void)app;
    // The log-in makes its chat link and the main window through the program object, as in the program; the
    // test client holds it (the log-in itself is what is timed here, through the window).
    testing_support::TestClient& client = bench::MadeClient();
    VelintaProgram& program = client.Program();
    // Every box is answered with Cancel at once.
    client.DesktopServices().AnswerBoxes([](const testing_support::AskedBox&) { return 0; });
    const std::string home = MakeHome("main-bench");
    if (home.empty()) return state.SkipWithError("no temporary folder");
    ChatServerProcess server;
    if (server.Port() <= 0) return state.SkipWithError("the test chat server did not start");
    std::ofstream(home + "/VLTClient.ini") << "[options]\r\nVLTServer=127.0.0.1\r\nVLTPort=" << server.Port()
                                           << "\r\n[Gateway]\r\nNum=1\r\n[Gateway1]\r\nIP=127.0.0.1\r\nPort="
                                           << server.Port() << "\r\n";
    platform::SetProgramDir(home);
    platform::SetInternetOverride(1);
    CVLTDataManager& data = GetDataManager();
    data.LoadClientConfig();
    double toWindowMs = 0;
    long rssWithWindow = 0;
    bool friendsShown = false;
    // The main window has taken the friend list once its handler ran (the trace comes from its dispatch).
    program.MainCommands().dispatchTrace = [&friendsShown](uint32_t msg, const char*) {
        if (msg == WM_VLT_FRIEND_LIST) friendsShown = true;
    };
    for (auto _ : state) {
        auto* login = new LoginInterface(program.GetDesktop(), program.MainServices(), LoginTimings(), false);
        if (!login->ShowLoginWindow()) return state.SkipWithError("no log-in window");
        static_cast<CEditUI*>(login->GetPaintManager()->FindControl("AccountEdt"))->SetText("bench");
        static_cast<CEditUI*>(login->GetPaintManager()->FindControl("PasswordEdt"))->SetText("pw");
        toolkit::ProcessEventsFor(std::chrono::milliseconds(5));
        const auto start = std::chrono::steady_clock::now();
        static_cast<CButtonUI*>(login->GetPaintManager()->FindControl("LoginBtn"))->Activate();
        bool opened = false;
        friendsShown = false;
        const auto deadline = start + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            toolkit::ProcessEventsFor(std::chrono::milliseconds(1));
            if (!opened && MainInterface::Current() != nullptr) {
                opened = true;
                toWindowMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            }
            // Filled: every friend in the map, the main window's friend-list handler done, and its trees showing
            // every friend and every flock.
            if (opened && friendsShown && data.GetFriendCount() == 5000 && TreesFilled(5000, 500)) break;
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        toolkit::ProcessEventsFor(std::chrono::milliseconds(0));
        if (!opened || data.GetFriendCount() != 5000) return state.SkipWithError("the main window was not filled");
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        rssWithWindow = bench::ResidentKb();   // while the main window is up, before anything is torn down
        // Back to the start: main window closed, link removed, lists emptied.
        if (MainInterface* main = MainInterface::Current()) {
            auto closed = main->GetClosedEvent();
            main->Close(0);
            toolkit::WaitPumpingEvents(*closed, std::chrono::seconds(10));
        }
        data.SetUserLink(nullptr);
        data.ClearGroupMap();
        data.ClearSysGroupMap();
        data.ClearFlockMap();
        data.ClearFriendMap();
        toolkit::ProcessEventsFor(std::chrono::milliseconds(150));
    }
    state.counters["ms_to_main_window"] = toWindowMs;
    state.counters["rss_kb_with_main_window"] = static_cast<double>(rssWithWindow);
    program.MainCommands().dispatchTrace = {};
    platform::RemoveTree(home, "/tmp");
}

}  // namespace

BENCHMARK(BM_ExecToLoginWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExecToBareQtWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExecToQtLoginWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ClickToMainWindow5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--chat-server-child") == 0)
        return ChatServerChild(std::atoi(argv[2]), std::atoi(argv[3]));
    return bench::RunGuiBenchmarks(argc, argv);
}
