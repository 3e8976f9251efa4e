// A file from one chat window to another, the way two users move it: two test clients, each in a process of
// its own with its own program folder, logged in through their log-in windows to the test chat server on
// 127.0.0.1 (alice and bob of the demonstration accounts) with the program's own link and transfer timings.
// alice (this process) offers the file in her chat window with bob (the newer protocol: his client's
// version is known to her window first); bob (a child: this program started again) takes it with "接收" in
// his chat window with alice. The test file server relays the blocks; both windows stay open and redraw the
// entry's progress as it comes.
// - BM_ChatWindowFileBetweenClients/<MiB>: from bob's click on "接收" to "您成功地接收了文件“…”" in his window,
//   the file then checked byte for byte (MD5) or the run fails; paced_share is the time the pacing allows
//   (the protocol's one 4,096-byte block per 10 ms and part, one part per 64 MiB begun: the blocks of the
//   longest part times 10 ms) over the time taken, 1 being all the pacing allows; progress_steps counts the
//   values bob's progress bar showed on the way. Files up to 64 MiB go in one part, so the pacing allows
//   them 400 KiB/s; 2 MiB and 8 MiB side by side tell the time every transfer spends once (the offer's
//   answer, the file server's log-ins, the end's check) from the time spent on each block.
#include <benchmark/benchmark.h>

#include <QTextDocument>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchClient.h"
#include "BenchDir.h"
#include "BenchGui.h"
#include "TransferFiles.h"
#include "chat/CVLTChatWindows.h"
#include "chat/ChatInterface.h"
#include "chat/MergeChatInterface.h"
#include "controls/CTransFileTreeNodeUI.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTFaceList.h"
#include "data/FixedField.h"
#include "link/CVLTTransFileManager.h"
#include "link/VLTFileFrames.h"
#include "link/VLTTransferTexts.h"
#include "peer/ChatServer.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "platform/MessageRouter.h"
#include "shell/CVLTMainWindowParts.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CProgressUI.h"
#include "toolkit/CRichEditUI.h"
#include "toolkit/UIApplication.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFileName = "bench.bin";

// alice and bob of the demonstration accounts, each the other's friend.
constexpr const char* kAccounts =
    "account alice alice123 nick=\"\\xcd\\xf5\\xd0\\xa1\\xc0\\xf6\" presence=1\n"   // 王小丽
    "account bob bob123 nick=\"\\xc0\\xee\\xc3\\xf7\" presence=1\n"                 // 李明
    "group alice 1 \"\\xce\\xd2\\xb5\\xc4\\xba\\xc3\\xd3\\xd1\" expanded=1\n"   // 我的好友
    "group bob 1 \"\\xce\\xd2\\xb5\\xc4\\xba\\xc3\\xd3\\xd1\" expanded=1\n"
    "friend alice bob 1\n"
    "friend bob alice 1\n";

bool WaitPumping(const std::function<bool()>& done, Clock::duration limit)
{
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until) return false;
        toolkit::ProcessEventsFor(std::chrono::milliseconds(1));
    }
    return true;
}

// A client with the program's own timings (the test client's default link ticks every millisecond).
testing_support::TestClientOptions ProgramTimings()
{
    testing_support::TestClientOptions options;
    options.link = LinkTimings();
    return options;
}

// This process's program folder, as the program starts in one: the system pictures and the emoticons, the
// data manager initialised (its configuration, its workers); the desktop's autostart entry stays inside.
void StartProgramIn(const std::string& home)
{
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    bench::detail::Application();
    platform::SetProgramDir(home);
    CVLTDataManager& data = GetDataManager();
    data.UnpackResourceZip(home + "/users/System");
    data.GetFaceList().Load(home + "/users", CVLTFaceList::kFaceListResource);
    platform::RestartRouter();
    platform::SetGuiThread();
    data.Init();
}

// The window showing the conversation with `id`: the merged window on it, or its own chat window.
ChatInterface* Shown(VelintaProgram& program, const std::string& id)
{
    CVLTChatWindows& windows = program.ChatWindows();
    if (MergeChatInterface* merged = windows.GetMergedWindow(); merged && merged->GetChatId() == id) return merged;
    return windows.FindChatWindow(0, id);
}

// Opens the conversation as a double-click in the friend tree does, and waits for its window.
ChatInterface* OpenChat(VelintaProgram& program, const std::string& id)
{
    program.MainParts().Router().OnShowChatInterface(0, id, false);
    ChatInterface* window = nullptr;
    WaitPumping([&] { return (window = Shown(program, id)) != nullptr; }, std::chrono::seconds(10));
    return window;
}

bool Shows(ChatInterface& window, const std::string& gbk)
{
    CRichEditUI* view = window.GetShowEdit();
    return view && view->GetDocument() &&
           view->GetDocument()->toPlainText().contains(QString::fromStdString(platform::GbkToUtf8Std(gbk)));
}

// The received line's beginning, up to the file's name and its closing quote.
std::string ReceivedLine(const std::string& name)
{
    const std::string line = vlt::texts::Fill(VLT_TEXT_RECEIVED, name, "");
    return line.substr(0, line.find(name) + name.size() + 2);
}

void Say(int fd, const std::string& line)
{
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) < 0) std::perror("ui_chatfile_bench: answer");
}

// ---- bob, the child ---------------------------------------------------------------------------------

// Logs bob in, opens his chat with alice, takes her first offer with "接收" and tells the parent on `answer`:
// "ready" once logged in with the window open, then "received <seconds> <md5> <progress steps>" (or
// "failed <what>").
int BobChild(uint16_t port, const std::string& home, int answer)
{
    StartProgramIn(home);
    int status = 1;
    {
        testing_support::TestClient bob(ProgramTimings());
        VelintaProgram& program = bob.Program();
        ChatInterface* window = bob.LogIn(port, "bob", "bob123") ? OpenChat(program, "alice") : nullptr;
        if (!window) {
            Say(answer, "failed log-in");
            ::_exit(1);
        }
        Say(answer, "ready");
        CVLTTransFileManager& transfers = program.MainParts().Transfers();
        std::shared_ptr<TRANS_FILE_TASK> task;
        CTransFileTreeNodeUI* node = nullptr;
        const bool offered = WaitPumping([&] {
            for (const std::string& key : transfers.GetFromTransFileNodeList("alice"))
                if (auto t = transfers.GetFromTransNodeMap(key); t && t->direction == 1 && t->state == 1) task = t;
            window = Shown(program, "alice");
            return task && window && (node = window->FindTransFileNode(vlt::FieldText(task->key))) != nullptr;
        }, std::chrono::seconds(60));
        CControlUI* accept = offered ? window->GetPaintManager()->FindSubControlByName(node, "TransFileRecvButton") : nullptr;
        if (!accept) {
            Say(answer, "failed no offer");
            ::_exit(1);
        }
        const std::string key = vlt::FieldText(task->key);
        const std::string line = ReceivedLine(vlt::FieldText(task->fileName));
        const auto start = Clock::now();
        window->GetPaintManager()->SendNotify(accept, "click");
        // The progress bar's values as bob sees them, until the line says the file is in.
        std::vector<int> shown;
        const bool received = WaitPumping([&] {
            ChatInterface* w = Shown(program, "alice");
            if (CTransFileTreeNodeUI* n = w ? w->FindTransFileNode(key) : nullptr)
                if (auto* bar = dynamic_cast<CProgressUI*>(w->GetPaintManager()->FindSubControlByName(n, "TransFileProgress")))
                    if (shown.empty() || shown.back() != bar->GetValue()) shown.push_back(bar->GetValue());
            return w && Shows(*w, line);
        }, std::chrono::seconds(600));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!received) {
            Say(answer, "failed not received");
        } else {
            std::ostringstream out;
            out << "received " << seconds << " " << CVLTDataManager::GetFileMD5(task->localPath) << " " << shown.size();
            Say(answer, out.str());
            status = 0;
        }
        bob.Close();
    }
    GetDataManager().Uninit();
    // The answer is written; the parent removes the folder.
    ::_exit(status);
}

// The running child and the lines it answers; its end when this goes.
class BobProcess {
public:
    BobProcess(uint16_t port, const std::string& home)
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return;
        const std::string portText = std::to_string(port), fd = std::to_string(pipeFds[1]);
        m_child = ::fork();
        if (m_child == 0) {
            ::close(pipeFds[0]);
            const char* argv[] = {"ui_chatfile_bench", "--bob", portText.c_str(), home.c_str(), fd.c_str(), nullptr};
            ::execv("/proc/self/exe", const_cast<char**>(argv));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        m_answers = pipeFds[0];
    }
    ~BobProcess()
    {
        if (m_answers >= 0) ::close(m_answers);
        if (m_child <= 0) return;
        // A child that has not ended within 30 s is stopped.
        for (int i = 0; i < 3000; ++i) {
            if (::waitpid(m_child, nullptr, WNOHANG) != 0) return;
            ::usleep(10000);
        }
        ::kill(m_child, SIGKILL);
        ::waitpid(m_child, nullptr, 0);
    }
    // The next line of the child, pumping this process's windows meanwhile; "" when none came in time.
    std::string Next(Clock::duration limit)
    {
        std::string line;
        WaitPumping([&] {
            const std::size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return true;
            }
            pollfd p{m_answers, POLLIN, 0};
            if (m_answers >= 0 && ::poll(&p, 1, 0) > 0) {
                char chunk[256];
                const ssize_t n = ::read(m_answers, chunk, sizeof chunk);
                if (n > 0) m_buffer.append(chunk, static_cast<std::size_t>(n));
                else return true;   // the child ended
            }
            return false;
        }, limit);
        return line;
    }

private:
    pid_t m_child = -1;
    int m_answers = -1;
    std::string m_buffer;
};

// ---- alice, the benchmark ---------------------------------------------------------------------------

void BM_ChatWindowFileBetweenClients(benchmark::State& state)
{
    static bool started = false;
    if (!started) {
        StartProgramIn(bench::ProcessDir("chatfile-alice"));
        started = true;
    }
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
    const TransFileTimings timings;
    const double allowed = bench::LongestPartBlocks(size, timings) * timings.blockPaceMs / 1000.0;
    static uint32_t seed = 1;
    for (auto _ : state) {
        bench::BenchDir files("chatfile"), bobHome("chatfile-bob");
        peer::ChatFixture fixture;
        std::string error;
        if (!peer::ChatFixture::Parse(kAccounts, fixture, error)) return state.SkipWithError(error.c_str());
        peer::ChatServer server(fixture);
        if (files.path().empty() || bobHome.path().empty() || !server.Start())
            return state.SkipWithError("no test chat server");
        const std::string source = files / kFileName;
        const std::string md5 = bench::MakeTransferFile(source, size, ++seed);

        BobProcess bob(server.Port(0), bobHome.path());
        if (bob.Next(std::chrono::seconds(60)) != "ready") return state.SkipWithError("bob did not log in");
        testing_support::TestClient alice(ProgramTimings());
        ChatInterface* window = alice.LogIn(server, "alice", "alice123") ? OpenChat(alice.Program(), "bob") : nullptr;
        // bob's client version reaches her window with his profile: the offer then takes the newer protocol.
        if (!window || !WaitPumping([&] { return window->FindControl("VersionLabel")->GetText() == "3.6.5"; },
                                    std::chrono::seconds(20)))
            return state.SkipWithError("alice's chat with bob did not open");
        window->SendFile(source);
        const std::string answer = bob.Next(std::chrono::seconds(static_cast<int>(allowed * 10) + 120));
        double seconds = 0;
        std::string received;
        std::size_t steps = 0;
        std::istringstream in(answer);
        std::string word;
        if (!(in >> word >> seconds >> received >> steps) || word != "received") {
            return state.SkipWithError(("bob: " + (answer.empty() ? std::string("no answer") : answer)).c_str());
        }
        if (received != md5) return state.SkipWithError("the file did not arrive whole");
        // Both sides of the part logged in to the file server, which relayed the blocks.
        if (server.Files().Logins() < 2) return state.SkipWithError("the file did not go through the file server");
        // alice's window hears of it too, before her client goes.
        WaitPumping([&] { return Shows(*window, vlt::texts::Fill(VLT_TEXT_PEER_RECEIVED, kFileName)); },
                    std::chrono::seconds(10));
        alice.Close();
        state.SetIterationTime(seconds);
        state.counters["KiB/s"] = size / 1024.0 / seconds;
        state.counters["paced_KiB/s"] = size / 1024.0 / allowed;
        state.counters["paced_share"] = allowed / seconds;
        state.counters["progress_steps"] = static_cast<double>(steps);
    }
}

}  // namespace

BENCHMARK(BM_ChatWindowFileBetweenClients)->Arg(2)->Arg(8)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--bob") == 0)
        return BobChild(static_cast<uint16_t>(std::atoi(argv[2])), argv[3], std::atoi(argv[4]));
    return bench::RunGuiBenchmarks(argc, argv);
}
