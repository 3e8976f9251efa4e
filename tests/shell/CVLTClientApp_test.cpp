#include "shell/CVLTClientApp.h"

#include "app/VelintaProgram.h"

#include <QApplication>
#include <QLineEdit>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include "data/CVLTChatHistoryList.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTHistoryDatabase.h"
#include "data/SqliteLibrary.h"
#include "link/CVLTUserLink.h"
#include "data/CVLTImageWriter.h"
#include "data/CVLTPictureTransfer.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CMD5.h"
#include "foundation/CQDWorkerThreads.h"
#include "link/VLTMessageTypes.h"
#include "peer/BlackHoleListener.h"
#include "peer/ChatBot.h"
#include "peer/ChatExchanges.h"
#include "peer/ChatServer.h"
#include "peer/ThrottleRelay.h"
#include "peer/WebServer.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/SingleInstance.h"
#include "shell/CSingleInstanceChannel.h"
#include "shell/IVLTTransferDBWindow.h"
#include "shell/LoginInterface.h"
#include "shell/LoginTestSupport.h"
#include "shell/MainInterface.h"
#include "toolkit/COptionUI.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/ShowInfoInterface.h"
#include "shell/QuitInterface.h"
#include "shell/MsgPopUpInterface.h"
#include "shell/MainSetupInterface.h"
#include "shell/ShellText.h"
#include "shell/StartCommandLine.h"
#include "shell/UpdateInterface.h"
#include "shell/CVLTUpdateStep.h"
#include "data/ZipFixture.h"
#include "peer/FileServer.h"
#include "client/OffscreenApplication.h"
#include "client/RecordingDesktop.h"
#include "support/HeldDatabase.h"
#include "support/SmallFolder.h"
#include "support/TestSupport.h"
#include "toolkit/CComboUI.h"
#include "toolkit/CTrayIcon.h"
#include "toolkit/CUIHostWidget.h"
#include "toolkit/UIApplication.h"

namespace {

using namespace std::chrono_literals;

const std::string kProgram = testing_support::BinaryDir() + "/bin/velinta";

QApplication& App()
{
    static QApplication* app = [] {
        QApplication* a = &testing_support::OffscreenApplication("velinta_shell_tests");
        QApplication::setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *app;
}

// A program directory, a runtime folder for the lock and a configuration home, all temporary.
struct StartEnv {
    testing_support::TempDir home, runtime, config;
    explicit StartEnv(int multiInstance)
    {
        chmod(runtime.Path().c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        setenv("VELINTA_HOME", home.Path().c_str(), 1);
        platform::SetProgramDir(home.Path());
        platform::WritePrivateProfileString("options", "MultiInstance", std::to_string(multiInstance).c_str(),
                                            home / "VLTClient.ini");
    }
};

// Waits for a child of ours; its exit status, or -1 when it did not end in time (it is then killed).
int WaitForExit(pid_t pid, std::chrono::milliseconds timeout)
{
    int status = 0;
    const bool ended = testing_support::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Markers "<prefix>NNNN." found in the day files of one conversation of the user.
int CountMarks(const std::string& folder, const std::string& prefix, int count)
{
    std::string all;
    if (std::filesystem::exists(folder))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) all += testing_support::ReadFile(entry.path().string());
    int found = 0;
    for (int i = 0; i < count; ++i) {
        char mark[32];
        std::snprintf(mark, sizeof mark, "%s%04d.", prefix.c_str(), i);
        found += all.find(mark) != std::string::npos;
    }
    return found;
}

// How often each "<word>-NNNNN." stands in the files under a folder.
std::map<int, int> MarkCounts(const std::string& folder, const std::string& word)
{
    std::map<int, int> marks;
    if (!std::filesystem::exists(folder)) return marks;
    const std::regex mark(word + "-(\\d{5})\\.");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string text = testing_support::ReadFile(entry.path().string());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), mark); it != std::sregex_iterator(); ++it)
            ++marks[std::stoi((*it)[1].str())];
    }
    return marks;
}

// What the test chat server's journal tells of one account's clients: the chat messages they had read, by the
// "<word>-NNNNN" mark of their text (an echo request written after a message was answered: the client answers
// each as it reads it, in order), with the connection that read them, and the receipts they sent, by the time
// of the message each answers.
struct ClientJournal {
    std::map<std::string, int> read;          // mark: the connection that read it
    std::map<int, int> readOn;                // connection: how many it read
    std::map<int, int> handedOn;              // connection: how many were written to it
    std::map<int32_t, int> receipts;          // the receipted message's time: how many receipts
    std::map<std::string, long long> written; // mark: when its write to a connection ended (the journal's ms)
};

ClientJournal ReadClientJournal(const std::string& path, const std::string& account)
{
    auto text = [](const std::string& hex) {
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return bytes;
    };
    const std::regex mark("([a-z]+-\\d{5})\\.");
    struct Connection {
        std::vector<std::string> marks;       // written, in order
        std::vector<std::size_t> echoes;      // how many were written before each echo request
        std::size_t answered = 0;
    };
    std::map<int, Connection> connections;
    ClientJournal journal;
    std::istringstream lines(testing_support::ReadFile(path));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (f.size() < 4) continue;
        const int id = std::atoi(f[2].c_str());
        if (f[1] == "login" && f[3] == account) connections[id];
        if (!connections.count(id)) continue;
        Connection& c = connections[id];
        std::smatch m;
        if (f[1] == "out" && f.size() >= 9 && f[8] == "ok") {
            const std::string t = text(f[7]);
            if (std::regex_search(t, m, mark)) {
                c.marks.push_back(m[1].str());
                journal.written.emplace(m[1].str(), std::atoll(f[0].c_str()));
            }
        } else if (f[1] == "echo" && f.size() >= 5 && f[4] == "ok") {
            c.echoes.push_back(c.marks.size());
        } else if (f[1] == "echoed") {
            ++c.answered;
        } else if (f[1] == "in" && f.size() >= 8 && f[3] == std::to_string(static_cast<int>(MSG_USER_MESSAGE)) && text(f[7]).rfind("[hz", 0) == 0) {
            ++journal.receipts[std::atoi(f[6].c_str())];
        }
    }
    for (const auto& [id, c] : connections) {
        const std::size_t read = c.answered == 0 ? 0 : c.echoes[std::min(c.answered, c.echoes.size()) - 1];
        for (std::size_t i = 0; i < read; ++i) journal.read[c.marks[i]] = id;
        journal.readOn[id] = static_cast<int>(read);
        journal.handedOn[id] = static_cast<int>(c.marks.size());
    }
    return journal;
}

bool LockIsHeld(const std::string& name)
{
    const int fd = open(platform::SingleInstanceLockPath(name).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

TEST(CVLTClientApp, AnyOtherVersionTextBecomesTheProgramsVersion)
{
    testing_support::TempDir dir;
    const std::string ini = dir / "VLTClient.ini";
    EXPECT_FALSE(CVLTClientApp::RewriteVersion(ini));   // absent: reads as the default, nothing written
    EXPECT_FALSE(platform::FileExists(ini));
    platform::WritePrivateProfileString("options", "VLTVersion", "3.5.9", ini);
    platform::WritePrivateProfileString("options", "AutoRun", "1", ini);
    EXPECT_TRUE(CVLTClientApp::RewriteVersion(ini));
    EXPECT_EQ(platform::GetPrivateProfileText("options", "VLTVersion", "", 19, ini), "3.6.5");
    EXPECT_EQ(platform::GetPrivateProfileInt("options", "AutoRun", 0, ini), 1);
    EXPECT_FALSE(CVLTClientApp::RewriteVersion(ini));
}

TEST(CVLTClientApp, TheVersionWaitEndsWithTheAnswerOrAfterItsRounds)
{
    App();
    VelintaProgram program;
    CVLTClientApp& app = program.App();
    // An answer from the file link's thread after 50 ms ends the wait early; the block was written first.
    std::thread link([&] {
        std::this_thread::sleep_for(50ms);
        app.m_PendingUpdate[8] = 1;
        app.m_bUpdatePending.store(true, std::memory_order_relaxed);
        app.m_bStartupDone.store(true, std::memory_order_release);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(app.WaitForVersionAnswer(301, 10ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    link.join();
    EXPECT_TRUE(app.m_bUpdatePending.load());
    EXPECT_EQ(app.m_PendingUpdate[8], 1);
    // No answer: the wait runs out and sets the flag itself; no update in this run.
    app.m_bStartupDone.store(false);
    app.m_bUpdatePending.store(false);
    EXPECT_FALSE(app.WaitForVersionAnswer(301, 0ms));
    EXPECT_TRUE(app.m_bStartupDone.load());
    EXPECT_FALSE(app.m_bUpdatePending.load());
}

struct Launch {
    std::string path;
    std::vector<std::string> argv, env;
};

// A whole life of the application: the log-in window, a log-in that opens the main window, then `endSession`
// ends it in the main window. Checks that the windows were deleted, no thread is left, and exactly one
// restarted copy was started with the lock handed on.
void RunSessionEndingInRestart(const std::function<void(CVLTClientApp&, MainInterface&)>& endSession)
{
    StartEnv env(0);
    App();
    // A thread that has come and gone first: a sanitizer's own helper thread starts with the first one.
    std::thread([] {}).join();
    const std::set<int> baseline = testing_support::ThreadIds();
    testing_support::RecordingDesktop desktop;
    desktop.SetTrayAvailable(false);
    VelintaProgram program(desktop.Get());
    CVLTClientApp& app = program.App();
    std::vector<Launch> launches;
    app.SetProcessLauncher([&](const std::string& path, const std::vector<std::string>& argv,
                               const std::vector<std::string>& e) {
        launches.push_back({path, argv, e});
        return true;
    });
    app.SetProgramPath("/opt/velinta/VLTClient");
    app.SetInstanceName("VLTClientStartTest");
    desktop.AnswerHotKeys(true);
    bool loginShown = false, mainShown = false;
    int threadsWhileRunning = 0;   // beyond the baseline
    std::shared_ptr<platform::ManualResetEvent> loginClosed, mainClosed;
    QTimer::singleShot(20, [&] {
        LoginInterface* login = app.GetLoginInterface();
        loginShown = login && login->IsWindowVisible() && !login->IsLoginRunning();
        if (login) loginClosed = login->GetClosedEvent();
        threadsWhileRunning = testing_support::ThreadsBeyond(baseline);
        // A log-in: the main window replaces the log-in window.
        USER_DETAIL_INFO me;
        vlt::CopyField(me.user.account, "10001");
        me.user.userType = 1;
        GetDataManager().SetOwnUserInfo(me);
        mainShown = login && login->CreateMainWindow();
        MainInterface* main = app.GetMainInterface();
        mainShown = mainShown && main && main->IsWindowVisible();
        if (main) mainClosed = main->GetClosedEvent();
        if (login) login->Close();
        QTimer::singleShot(20, [&app, endSession] {
            if (MainInterface* current = app.GetMainInterface()) endSession(app, *current);
        });
    });
    char name[] = "VLTClient";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(app.InitInstance(ReadStartCommandLine(1, argv)), 0);
    EXPECT_TRUE(loginShown);
    EXPECT_TRUE(mainShown);
    EXPECT_GT(threadsWhileRunning, 0);   // the data manager's threads ran meanwhile
    // The closed events were waited for: both windows are deleted, and no thread is left.
    ASSERT_TRUE(loginClosed && mainClosed);
    EXPECT_TRUE(loginClosed->IsSet());
    EXPECT_TRUE(mainClosed->IsSet());
    EXPECT_EQ(app.GetLoginInterface(), nullptr);
    EXPECT_EQ(app.GetMainInterface(), nullptr);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return testing_support::ThreadsBeyond(baseline) == 0; }));
    EXPECT_FALSE(GetDataManager().AreThreadsRunning());
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].path, "/opt/velinta/VLTClient");
    EXPECT_EQ(launches[0].argv, (std::vector<std::string>{"/opt/velinta/VLTClient", "restart"}));
    bool home = false, lock = false;
    for (const std::string& e : launches[0].env) {
        home = home || e == "VELINTA_HOME=" + env.home.Path();
        lock = lock || e.rfind(std::string(platform::kInheritedLockVariable) + "=", 0) == 0;
    }
    EXPECT_TRUE(home);
    EXPECT_TRUE(lock);
    EXPECT_FALSE(app.StartAgain());   // once per process
}

TEST(CVLTClientApp, LogOutShowsNoMoreWindowsLeavesNoThreadAndStartsOneRestartedCopy)
{
    // Log-out from the main window, and a second restart request right after it: still one new copy.
    RunSessionEndingInRestart([](CVLTClientApp& app, MainInterface& main) {
        main.Logout();
        app.RequestRestart();
    });
}

TEST(CVLTClientApp, CancelOnTheLoggedInElsewhereBoxEndsInOneRestartedCopy)
{
    // The link's answer to Cancel on that box is WM_VLT_KICKED_OFFLINE posted to the main window.
    RunSessionEndingInRestart([](CVLTClientApp&, MainInterface& main) {
        ASSERT_TRUE(platform::PostMessage(main.GetHWND(), WM_VLT_KICKED_OFFLINE, 0, 0));
    });
}

TEST(CVLTClientApp, ASecondCopyRaisesTheFirstAndEndsWithOne)
{
    StartEnv env(0);
    App();
    // This process is the running copy: it holds the lock of "velinta" and answers raise requests.
    ASSERT_EQ(platform::AcquireSingleInstance("velinta"), platform::InstanceResult::First);
    int raised = 0;
    CSingleInstanceChannel channel([&] { ++raised; });
    ASSERT_TRUE(channel.Listen(platform::SingleInstanceChannelPath("velinta")));

    const pid_t second = platform::SpawnDetached(kProgram, {kProgram});
    ASSERT_GT(second, 0);
    int status = -2;
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] {
            toolkit::ProcessEventsFor(2ms);
            return waitpid(second, &status, WNOHANG) == second;
        },
        60s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(raised, 1);

    // "restart" does not end although the lock is held; it is still running when this copy looks.
    const pid_t restarted = platform::SpawnDetached(kProgram, {kProgram, "restart"});
    ASSERT_GT(restarted, 0);
    EXPECT_EQ(WaitForExit(restarted, 3s), -1);   // killed after the time: it was still running
    EXPECT_EQ(raised, 1);
}

TEST(CVLTClientApp, TheRestartedCopyKeepsTheLockAfterTheOldOneEnded)
{
    StartEnv env(0);
    App();
    // The old copy (a child process) holds the lock, starts the new one with "restart" as shut-down does,
    // and ends.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t old = fork();
    if (old == 0) {
        pid_t started = -1;
        if (platform::AcquireSingleInstance("velinta") == platform::InstanceResult::First)
            started = platform::SpawnDetached(kProgram, {kProgram, "restart"},
                                              {platform::InheritSingleInstanceLock("velinta")});
        (void)!write(pipeFds[1], &started, sizeof started);
        _exit(0);
    }
    pid_t restarted = -1;
    ASSERT_EQ(read(pipeFds[0], &restarted, sizeof restarted), static_cast<ssize_t>(sizeof restarted));
    ASSERT_EQ(WaitForExit(old, 10s), 0);
    ASSERT_GT(restarted, 0);
    // The new copy holds the lock and answers raise requests: it took the lock over.
    EXPECT_TRUE(LockIsHeld("velinta"));
    EXPECT_TRUE(testing_support::WaitUntil(
        [] { return CSingleInstanceChannel::AskToRaise(platform::SingleInstanceChannelPath("velinta"), 200); }, 60s));
    // A further plain start ends with 1.
    const pid_t third = platform::SpawnDetached(kProgram, {kProgram});
    EXPECT_EQ(WaitForExit(third, 60s), 1);
    kill(restarted, SIGTERM);
    EXPECT_TRUE(testing_support::WaitUntil([] { return !LockIsHeld("velinta"); }, 20s));
}


// The desktop's request to end the program (SIGTERM at the end of the session) ends it as its own "quit"
// does: the log-in window closes, shut-down runs, the exit code is 0 and the lock is given up.
TEST(CVLTClientApp, TheDesktopsRequestToEndClosesTheProgramInOrder)
{
    StartEnv env(0);
    const pid_t running = platform::SpawnDetached(kProgram, {kProgram, "restart"});
    ASSERT_GT(running, 0);
    ASSERT_TRUE(testing_support::WaitUntil(
        [] { return CSingleInstanceChannel::AskToRaise(platform::SingleInstanceChannelPath("velinta"), 200); }, 60s));
    ASSERT_EQ(kill(running, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(running, 60s), 0);
    EXPECT_FALSE(LockIsHeld("velinta"));
}

// A server that floods the running program with notices, invitations and refusals: each kind is shown one
// box at a time from a short queue, the rest dropped, so the program goes on storing what arrives next and
// ends when the desktop asks it to (today's bound: 2 s; the test allows for a loaded machine).
TEST(CVLTClientApp, AFloodOfBoxesFromTheServerLeavesTheProgramStoringAndEndingOnRequest)
{
    StartEnv env(1);
    peer::ChatFixture fixture;
    std::string error;
    ASSERT_TRUE(peer::ChatFixture::Parse(login_test::kFixture, fixture, error)) << error;
    peer::ChatServer server(fixture);
    ASSERT_TRUE(server.Start());
    login_test::WriteClientIni(env.home / "VLTClient.ini", {server.Port(0)}, server.Port(0));
    platform::WritePrivateProfileString("options", "MultiInstance", "1", env.home / "VLTClient.ini");
    const pid_t pid = platform::SpawnDetached(kProgram, {kProgram, "15,alice,Secret1,"}, {"VELINTA_ONLINE=1"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(server.WaitFor(MSG_ACCOUNT_EXTRA_REQ, nullptr, 60s).has_value()) << "the program did not log in";
    const std::vector<uint8_t> invite = peer::BodyWriter(116).Text(0, 12, "90001").Text(12, 40, "Traders").Text(52, 12, "alice")
                                            .Text(64, 12, "bob").Text(76, 40, "Bo").Take();
    const std::vector<uint8_t> refusal =
        peer::BodyWriter(32).Text(0, 12, "alice").Text(12, 12, "bob").U16(24, 0).U16(26, 4).Text(28, 4, "nope").Take();
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(server.SendNotice("alice", "notifier", "short", "long"));
        ASSERT_TRUE(server.SendTo("alice", MSG_INVITE_FLOCK_USER_REQ, invite));
        ASSERT_TRUE(server.SendTo("alice", MSG_DEL_FRIEND_NOTICE, refusal));
    }
    peer::ChatBot bob;
    ASSERT_TRUE(bob.Login(server.Port(0), "bob", "pw2"));
    ASSERT_TRUE(bob.Send(MSG_USER_MESSAGE,
                         peer::ChatBot::MessageBody("", "bob", "Bob", "alice", 1704067100, "[bs001]after-the-flood-0000.")));
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] { return CountMarks(env.home / "users/alice/data/usermessages/bob", "after-the-flood-", 1) == 1; }, 60s));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(pid, 20s), 0);
    std::cout << "ended " << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()
              << " ms after SIGTERM\n";
    server.Stop();
}

// ---- Received messages under kills and bursts, in the program itself -----------------------------------

// pred asked at most every 100 ms (it reads files or copies the server's record).
bool WaitLooking(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    auto next = std::chrono::steady_clock::now();
    return testing_support::WaitUntil([&] {
        if (std::chrono::steady_clock::now() < next) return false;
        next = std::chrono::steady_clock::now() + 100ms;
        return pred();
    }, timeout);
}

// How often each "<word>-NNNNN." stands in the rows of bob's table in alice's database of the program folder
// `home` (read after the program ended, or, with `whileRunning`, while it runs: a table or database not made
// yet is then no failure).
std::map<int, int> DatabaseMarkCounts(const std::string& home, const std::string& word, bool whileRunning)
{
    sqlite3* db = nullptr;
    std::map<int, int> marks;
    if (Sqlite()->open_v2((home + "/users/alice/data/alice.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        Sqlite()->close(db);
        if (!whileRunning) ADD_FAILURE() << "the database does not open";
        return marks;
    }
    std::recursive_mutex lock;
    {
        CVLTHistoryDatabase reader;
        reader.SetConnectionSource([db] { return db; }, &lock);
        std::vector<CVLTHistoryDatabase::Row> rows;
        const bool read = reader.ReadRows("bob", &rows);
        EXPECT_TRUE(read || whileRunning);
        const std::regex mark(word + "-(\\d{5})\\.");
        for (const auto& row : rows)
            for (auto it = std::sregex_iterator(row.msg.begin(), row.msg.end(), mark); it != std::sregex_iterator(); ++it)
                ++marks[std::stoi((*it)[1].str())];
    }
    Sqlite()->close(db);
    return marks;
}

// bob's receipts from alice of his messages sent at `first` or later, by message number ((time - first) * 1000 +
// stamp: a receipt repeats its message's time and stamp), and how many of each.
std::map<int, int> ReceiptCountsOf(const peer::ChatBot& bot, int32_t first)
{
    std::map<int, int> numbers;
    for (const peer::PeerFrame& f : bot.Received(MSG_USER_MESSAGE)) {
        if (f.body.size() < 175 || std::memcmp(f.body.data() + 168, "[hz", 3) != 0) continue;
        int32_t time = 0;
        std::memcpy(&time, f.body.data() + 76, 4);
        const int stamp = std::atoi(std::string(reinterpret_cast<const char*>(f.body.data()) + 171, 3).c_str());
        if (time >= first) ++numbers[(time - first) * 1000 + stamp];
    }
    return numbers;
}

// The real program logged in as alice (DBFlag 2 and the database file there, as after a conversion) against
// an in-process chat server, and bob, a scripted peer, sending her messages "[bsSSS]burst-NNNNN." whose
// time and stamp tell each apart.
class MessageBurst : public ::testing::Test {
protected:
    static constexpr int32_t kFirstTime = 1704067200;
    // Bounds a wait for a burst of thousands to be in the day files: beside the sanitizers the program stores
    // 80 to 200 messages a second, on a machine loaded fifty times over some ten (long_tests.cmake gives these
    // tests the time).
    static constexpr std::chrono::seconds kStoreDeadline{400};

    MessageBurst() : env(1)
    {
        peer::ChatFixture fixture;
        std::string error;
        EXPECT_TRUE(peer::ChatFixture::Parse(login_test::kFixture, fixture, error)) << error;
        server = std::make_unique<peer::ChatServer>(fixture);
        EXPECT_TRUE(server->Start());
        login_test::WriteClientIni(env.home / "VLTClient.ini", {server->Port(0)}, server->Port(0));
        platform::WritePrivateProfileString("options", "MultiInstance", "1", env.home / "VLTClient.ini");
        std::filesystem::create_directories(env.home / "users/alice/data");
        platform::WritePrivateProfileString("options", "DBFlag", "2", env.home / "users/alice/config.ini");
        testing_support::WriteFile(env.home / "users/alice/data/alice.db", "");
    }
    // A failed run leaves the program's logs in the tests' output folder: a slow or stalled store (a deadline
    // missed) is told only there.
    void TearDown() override
    {
        if (!HasFailure())
            return;
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::filesystem::path kept = std::filesystem::path(testing_support::OutputDir()) /
                                           (std::string("logs-") + test->test_suite_name() + "." + test->name());
        std::error_code ec;
        std::filesystem::remove_all(kept, ec);
        std::filesystem::copy(env.home / "users/alice/Log", kept, std::filesystem::copy_options::recursive, ec);
        std::cout << "the program's logs: " << kept.string() << (ec ? " (not all copied: " + ec.message() + ")" : "") << "\n";
    }
    ~MessageBurst() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        server->Stop();
    }

    // Message number i of a kind ("burst"; "ready" a day earlier, any other two days earlier, so that no two
    // share time and stamp).
    static std::vector<uint8_t> Message(int i, const std::string& word = "burst")
    {
        char text[48];
        std::snprintf(text, sizeof text, "[bs%03d]%s-%05d.", i % 1000, word.c_str(), i);
        const int32_t first = word == "burst" ? kFirstTime : word == "ready" ? kFirstTime - 86400 : kFirstTime - 2 * 86400;
        return peer::ChatBot::MessageBody("", "bob", "Bob", "alice", first + i / 1000, text);
    }
    // Starts the program and waits until its main window stores what arrives (a message sent now is in its
    // day file); `round` tells the readiness messages of two starts apart.
    void StartAlice(int round)
    {
        pid = platform::SpawnDetached(kProgram, {kProgram, "15,alice,Secret1,"}, {"VELINTA_ONLINE=1"});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(testing_support::WaitUntil([&] { return server->CountLoginsOf("alice") > round; }, 60s))
            << "the program did not log in";
        ASSERT_TRUE(testing_support::WaitUntil([&] {
            if (!bot.Send(MSG_USER_MESSAGE, Message(round, "ready"))) return false;
            return testing_support::WaitUntil([&] { return Marks("ready").count(round) > 0; }, 2s);
        }, 60s)) << "the program did not store a message";
    }
    // How often each message number "<word>-NNNNN." stands in alice's day files of bob.
    std::map<int, int> Marks(const std::string& word) const
    {
        std::string all;
        const std::string folder = env.home / "users/alice/data/usermessages/bob";
        if (std::filesystem::exists(folder))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
                if (entry.is_regular_file()) all += testing_support::ReadFile(entry.path().string());
        return MarksIn(all, word);
    }
    static std::map<int, int> MarksIn(const std::string& text, const std::string& word)
    {
        std::map<int, int> marks;
        const std::regex mark(word + "-(\\d{5})\\.");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), mark); it != std::sregex_iterator(); ++it)
            ++marks[std::stoi((*it)[1].str())];
        return marks;
    }
    // The same of the rows of bob's table in alice's database (read after the program ended, or, with
    // `whileRunning`, while it runs: a table or database not made yet is then no failure).
    std::map<int, int> DatabaseMarks(const std::string& word, bool whileRunning = false) const
    {
        return DatabaseMarkCounts(env.home.Path(), word, whileRunning);
    }
    // The bytes the kernel holds between the server and alice's program: what alice has not read of her
    // connection and what the server's side has not got out yet.
    std::size_t BytesInFlight() const
    {
        auto connection = server->FindConnection("alice");
        if (!connection) return 0;
        sockaddr_in peerAddr{};
        socklen_t length = sizeof peerAddr;
        getpeername(connection->fd, reinterpret_cast<sockaddr*>(&peerAddr), &length);
        const unsigned clientPort = ntohs(peerAddr.sin_port);
        const unsigned serverPort = server->Port(0);
        std::size_t bytes = 0;
        std::istringstream table(testing_support::ReadFile("/proc/net/tcp"));
        std::string line;
        std::getline(table, line);
        while (std::getline(table, line)) {
            unsigned sl, localAddr, localPort, remoteAddr, remotePort, state;
            unsigned long tx, rx;
            if (std::sscanf(line.c_str(), " %u: %x:%x %x:%x %x %lx:%lx", &sl, &localAddr, &localPort, &remoteAddr,
                            &remotePort, &state, &tx, &rx) != 8)
                continue;
            if (localPort == clientPort && remotePort == serverPort) bytes += rx;   // alice's side, unread
            if (localPort == serverPort && remotePort == clientPort) bytes += tx;   // the server's side, not out
        }
        return bytes;
    }
    // bob's receipts from alice of the burst, by message number (a receipt repeats its message's time and
    // stamp), and how many of each.
    std::set<int> Receipts() const
    {
        std::set<int> numbers;
        for (const auto& [number, count] : ReceiptCounts()) numbers.insert(number);
        return numbers;
    }
    std::map<int, int> ReceiptCounts() const { return ReceiptCountsOf(bot, kFirstTime); }
    // The message numbers of the day files in the order they stand there.
    std::vector<int> MarksInOrder(const std::string& word) const
    {
        std::vector<int> numbers;
        const std::string folder = env.home / "users/alice/data/usermessages/bob";
        std::vector<std::string> files;
        if (std::filesystem::exists(folder))
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (CVLTChatHistoryList::IsDayFileName(entry.path().filename().string())) files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        const std::regex mark(word + "-(\\d{5})\\.");
        for (const std::string& file : files) {
            const std::string text = testing_support::ReadFile(file);
            for (auto it = std::sregex_iterator(text.begin(), text.end(), mark); it != std::sregex_iterator(); ++it)
                numbers.push_back(std::stoi((*it)[1].str()));
        }
        return numbers;
    }
    // Where an order of message numbers first goes back, as a text for a failure (empty: nowhere).
    static std::string OrderBreak(const std::vector<int>& order)
    {
        const auto at = std::is_sorted_until(order.begin(), order.end());
        if (at == order.end()) return "";
        std::string text = "at " + std::to_string(at - order.begin()) + ":";
        for (auto it = at - std::min<std::ptrdiff_t>(at - order.begin(), 5); it != order.end() && it != at + 5; ++it)
            text += " " + std::to_string(*it);
        return text;
    }
    // alice's folder on a disk of its own of `bytes`, with her settings (the history database off: the day
    // files and the receipts are what is looked at).
    std::unique_ptr<testing_support::SmallFolder> SmallUserFolder(std::size_t bytes)
    {
        auto disk = std::make_unique<testing_support::SmallFolder>(env.home / "users/alice", bytes);
        if (!disk->Mounted()) return disk;
        std::filesystem::create_directories(env.home / "users/alice/data");
        platform::WritePrivateProfileString("options", "DBFlag", "0", env.home / "users/alice/config.ini");
        return disk;
    }
    // What bob was told arrived and is in no day file, as a text for a failure (empty: none). The receipts are
    // read first: the record of a message receipted by then is in the day files read after, while a message
    // written and receipted between two reads in the other order would be named though it was written first.
    std::string ReceiptsNotWritten() const
    {
        const std::map<int, int> receipts = ReceiptCounts();
        const std::map<int, int> days = Marks("burst");
        std::string text;
        for (const auto& [number, count] : receipts)
            if (days.count(number) == 0) text += " " + std::to_string(number);
        return text;
    }
    // The lines of alice's logs that hold one of the texts (the logs read once).
    int LogLines(std::initializer_list<std::string_view> texts) const
    {
        int lines = 0;
        const std::filesystem::path folder = env.home / "users/alice/Log";
        if (!std::filesystem::exists(folder)) return 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            std::istringstream log(testing_support::ReadFile(entry.path().string()));
            for (std::string line; std::getline(log, line);)
                lines += std::any_of(texts.begin(), texts.end(), [&](std::string_view t) { return line.find(t) != std::string::npos; });
        }
        return lines;
    }
    // Another process holds alice's database (HeldDatabase) until ReleaseDatabase.
    void HoldDatabase() { holder.Hold(env.home / "users/alice/data/alice.db", env.home / "sqlite.out"); }
    void ReleaseDatabase() { holder.Release(); }

    StartEnv env;
    std::unique_ptr<peer::ChatServer> server;
    peer::ChatBot bot;
    pid_t pid = -1;
    testing_support::HeldDatabase holder;
};

// kill -9 of the program while bob's messages arrive 1 ms apart, with the history database on: no more is lost
// than what the connection held (the server had handed it out, and a server that relays once does not hand
// it out again), nothing is stored twice, and after the restart the database holds exactly what the day
// files hold (the records written before the kill whose rows were not committed are put in).
TEST_F(MessageBurst, AKillWhileMessagesArriveLosesNoMoreThanTheConnectionHeld)
{
    constexpr int kMessages = 2000;
    ASSERT_TRUE(bot.Login(server->Port(0), "bob", "pw2"));
    ASSERT_NO_FATAL_FAILURE(StartAlice(0));
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        for (int i = 0; i < kMessages && !stop; ++i) {
            if (!bot.Send(MSG_USER_MESSAGE, Message(i))) break;
            ++sent;
            std::this_thread::sleep_for(1ms);
        }
    });
    auto relayed = [&] {
        std::size_t n = 0;
        for (const auto& f : server->Frames())
            if (!f.fromClient && f.type == MSG_USER_MESSAGE && MarksIn(std::string(f.body.begin(), f.body.end()), "burst").size() == 1) ++n;
        return n;
    };
    // Killed when about two thirds have reached the program's connection.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return sent >= kMessages * 2 / 3; }, 60s));
    stop = true;
    sender.join();
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(WaitLooking([&] { return relayed() >= static_cast<std::size_t>(sent); }, 20s));
    const std::size_t frameBytes = peer::EncodeFrame(MSG_USER_MESSAGE, Message(0)).size();
    const int inFlight = static_cast<int>((BytesInFlight() + frameBytes - 1) / frameBytes);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    waitpid(pid, nullptr, 0);
    pid = -1;
    const int storedAtKill = static_cast<int>(Marks("burst").size());
    const std::size_t kept = server->KeptCount("alice", MSG_KEEP_MSG_RSP);

    // The restart: what the server kept (its write to the killed connection failed) comes as stored messages.
    ASSERT_NO_FATAL_FAILURE(StartAlice(1));
    EXPECT_TRUE(WaitLooking([&] { return Marks("burst").size() >= static_cast<std::size_t>(storedAtKill) + kept; }, 60s));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(pid, 60s), 0);
    pid = -1;

    const std::map<int, int> days = Marks("burst");
    const int lost = sent - static_cast<int>(days.size());
    std::cout << sent << " sent, " << storedAtKill << " stored at the kill, " << inFlight << " in the connection, " << lost
              << " lost\n";
    // What was read ahead of the main window's store: the link's bound of unstored messages and one read.
    constexpr int kReadAhead = CVLTUserLink::kMaxUnstored + 4096 / 190 + 2;
    EXPECT_LE(lost, inFlight + kReadAhead);
    for (const auto& [number, count] : days) EXPECT_EQ(count, 1) << "message " << number << " stored " << count << " times";
    EXPECT_EQ(DatabaseMarks("burst"), days) << "the database and the day files disagree";
}

// Stored messages the server hands out once at the log-in, and kill -9 of the program at random moments while
// it paces them into the history (50 a second), three times in a row: once the last start has paced what was
// left, every one stands exactly once in the day files and in the database.
TEST_F(MessageBurst, KillsWhileStoredMessagesArePacedLoseNoneAndWriteNoneTwice)
{
    // More than the pacer's queue holds in memory.
    constexpr int kStored = 1300;
    for (int i = 0; i < kStored; ++i) server->KeepFor("alice", MSG_KEEP_MSG_RSP, Message(i, "kept"));
    ASSERT_TRUE(bot.Login(server->Port(0), "bob", "pw2"));
    std::mt19937 random(std::random_device{}());
    constexpr int kKills = 3;
    for (int round = 0; round < kKills; ++round) {
        ASSERT_NO_FATAL_FAILURE(StartAlice(round));
        // Every stored message has left the server (the log-in asks for them after the friend list) and the
        // connection.
        ASSERT_TRUE(WaitLooking([&] { return server->KeptCount("alice", MSG_KEEP_MSG_RSP) == 0 && BytesInFlight() == 0; }, 20s));
        const std::size_t killAt = Marks("kept").size() + 10 + random() % 250;
        EXPECT_TRUE(WaitLooking([&] { return Marks("kept").size() >= killAt; }, 60s))
            << "the pacing stopped with " << Marks("kept").size() << " in the day files";
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        waitpid(pid, nullptr, 0);
        pid = -1;
        std::cout << "killed with " << Marks("kept").size() << " of " << kStored << " stored messages in the day files\n";
    }
    ASSERT_NO_FATAL_FAILURE(StartAlice(kKills));
    EXPECT_TRUE(WaitLooking([&] { return Marks("kept").size() >= static_cast<std::size_t>(kStored); }, kStoreDeadline))
        << Marks("kept").size() << " of " << kStored << " in the day files";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(pid, 60s), 0);
    pid = -1;

    const std::map<int, int> days = Marks("kept");
    EXPECT_EQ(days.size(), static_cast<std::size_t>(kStored));
    for (const auto& [number, count] : days) EXPECT_EQ(count, 1) << "message " << number << " stored " << count << " times";
    EXPECT_EQ(DatabaseMarks("kept"), days) << "the database and the day files disagree";
    EXPECT_FALSE(platform::FileExists(env.home / "users/alice/KeepMsgQueue.tmp")) << "every stored message is done";
}

// Another process (the sqlite3 tool) holds a write transaction on alice's database while bob's burst arrives,
// until the program has met the lock and stored half the burst in its day files. A batch the database does
// not take is never counted as in: once the lock goes every message is in the database once, as in the day
// files.
TEST_F(MessageBurst, AnotherProcessHoldingTheDatabaseDuringABurstLosesNoRow)
{
    constexpr int kMessages = 3000;
    ASSERT_TRUE(bot.Login(server->Port(0), "bob", "pw2"));
    ASSERT_NO_FATAL_FAILURE(StartAlice(0));
    ASSERT_NO_FATAL_FAILURE(HoldDatabase());
    std::thread sender([&] {
        for (int i = 0; i < kMessages; ++i)
            if (!bot.Send(MSG_USER_MESSAGE, Message(i))) break;
    });
    EXPECT_TRUE(WaitLooking([&] { return LogLines({"the database did not take the rows"}) > 0 && Marks("burst").size() >= kMessages / 2; }, kStoreDeadline))
        << "the program did not meet the lock";
    ReleaseDatabase();
    sender.join();
    EXPECT_TRUE(WaitLooking([&] { return Marks("burst").size() == static_cast<std::size_t>(kMessages); }, kStoreDeadline));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(pid, 60s), 0);
    pid = -1;
    const std::map<int, int> days = Marks("burst");
    EXPECT_EQ(days.size(), static_cast<std::size_t>(kMessages));
    for (const auto& [number, count] : days) EXPECT_EQ(count, 1) << "message " << number << " stored " << count << " times";
    EXPECT_EQ(DatabaseMarks("burst"), days) << "the database and the day files disagree";
}

// The user's data folder on a full disk (a 1 MiB tmpfs with some 48 KB free; the day files on the big disk)
// while bob's burst arrives: the database cannot grow and takes no rows. Once space is back every message is
// in the database once, as in the day files, by the program's end at the latest, and a new start finds
// nothing left out.
TEST_F(MessageBurst, AFullDiskUnderTheDatabaseGivesUpNoRow)
{
    constexpr int kMessages = 3000;
    const std::filesystem::path data = env.home / "users/alice/data";
    const std::filesystem::path big = env.home / "big/usermessages";
    std::filesystem::create_directories(big);
    if (::system(("mount -t tmpfs -o size=1m tmpfs '" + data.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (not root)";
    struct Unmount {
        std::string path;
        ~Unmount() { ::system(("umount -l '" + path + "'").c_str()); }
    } unmount{data.string()};
    std::filesystem::create_directory_symlink(big, data / "usermessages");
    testing_support::WriteFile(data / "alice.db", "");
    // All but some 48 KB taken.
    auto freeBytes = [&] { return std::filesystem::space(data).available; };
    ASSERT_GT(freeBytes(), 64u * 1024);
    testing_support::WriteFile(data / "filler", std::string(freeBytes() - 48 * 1024, 'x'));
    ASSERT_TRUE(bot.Login(server->Port(0), "bob", "pw2"));
    ASSERT_NO_FATAL_FAILURE(StartAlice(0));
    std::thread sender([&] {
        for (int i = 0; i < kMessages; ++i)
            if (!bot.Send(MSG_USER_MESSAGE, Message(i))) break;
    });
    sender.join();
    EXPECT_TRUE(WaitLooking([&] { return Marks("burst").size() == static_cast<std::size_t>(kMessages); }, kStoreDeadline));
    EXPECT_TRUE(WaitLooking([&] { return LogLines({"the database did not take the rows"}) > 0; }, 60s)) << "the database took the rows";
    std::filesystem::remove(data / "filler");   // space again
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(pid, 60s), 0);
    pid = -1;
    const std::map<int, int> days = Marks("burst");
    EXPECT_EQ(days.size(), static_cast<std::size_t>(kMessages));
    for (const auto& [number, count] : days) EXPECT_EQ(count, 1) << "message " << number << " stored " << count << " times";
    EXPECT_EQ(DatabaseMarks("burst"), days) << "the database and the day files disagree at the end";
    ASSERT_NO_FATAL_FAILURE(StartAlice(1));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(pid, 60s), 0);
    pid = -1;
    EXPECT_EQ(DatabaseMarks("burst"), days) << "the database and the day files disagree after a new start";
}

// bob's burst arrives while another process holds alice's database, and the program ends with the rows
// waiting; between the runs a record in the middle of the day file is removed by hand. The next start puts in
// the day file as it stands: every other message once, the removed one not.
TEST_F(MessageBurst, ADayFileEditedBetweenRunsWhileItsRowsWaitedIsPutInAsItStands)
{
    constexpr int kMessages = 100;
    ASSERT_TRUE(bot.Login(server->Port(0), "bob", "pw2"));
    ASSERT_NO_FATAL_FAILURE(StartAlice(0));
    // The lock falls on bob's table as it stands once the readiness message's row is in.
    ASSERT_TRUE(WaitLooking([&] { return DatabaseMarks("ready", true).count(0) > 0; }, 60s));
    ASSERT_NO_FATAL_FAILURE(HoldDatabase());
    for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(bot.Send(MSG_USER_MESSAGE, Message(i)));
    EXPECT_TRUE(WaitLooking([&] { return Marks("burst").size() == static_cast<std::size_t>(kMessages); }, 60s));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(pid, 60s), 0);
    pid = -1;
    ReleaseDatabase();
    EXPECT_LT(DatabaseMarks("burst").size(), static_cast<std::size_t>(kMessages)) << "the rows did not wait";

    // The record of message 10 removed by hand.
    const std::filesystem::path folder = env.home / "users/alice/data/usermessages/bob";
    bool edited = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string bytes = testing_support::ReadFile(entry.path().string());
        const size_t at = bytes.find("burst-00010.");
        if (at == std::string::npos) continue;
        const size_t begin = bytes.rfind(CVLTChatHistoryList::kBeginMarker, at);
        const size_t end = bytes.find("\r\n", bytes.find(CVLTChatHistoryList::kEndMarker, at)) + 2;
        bytes.erase(begin, end - begin);
        ASSERT_TRUE(testing_support::WriteFile(entry.path().string(), bytes));
        edited = true;
    }
    ASSERT_TRUE(edited);
    ASSERT_NO_FATAL_FAILURE(StartAlice(1));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(pid, 60s), 0);
    pid = -1;
    const std::map<int, int> days = Marks("burst");
    EXPECT_EQ(days.size(), static_cast<std::size_t>(kMessages - 1));
    EXPECT_EQ(days.count(10), 0u);
    EXPECT_EQ(DatabaseMarks("burst"), days) << "the database and the day files disagree";
}

// alice's folder fills up while her log-in paces 1,200 stored messages into the history (the spill file
// takes the first ones, memory the rest), and has room again a few seconds later. No message is given up: each
// stands once in the day files, in the order the server handed them out, and bob gets exactly one receipt for
// each, none while its record was not written.
TEST_F(MessageBurst, StoredMessagesPacedOntoAFullDiskAreWrittenOnceThereIsRoomAndOnlyThenReceipted)
{
    auto disk = SmallUserFolder(8u << 20);
    if (!disk->Mounted()) GTEST_SKIP() << "a full user's folder needs a tmpfs, which cannot be mounted here: " << disk->Error();
    constexpr int kStored = 1200;
    for (int i = 0; i < kStored; ++i) server->KeepFor("alice", MSG_KEEP_MSG_RSP, Message(i));
    ASSERT_TRUE(bot.Login(server->Port(0), "bob", "pw2"));
    // Room for about 150 of them in the spill file.
    ASSERT_TRUE(disk->Fill(96 * 1024));
    pid = platform::SpawnDetached(kProgram, {kProgram, "15,alice,Secret1,"}, {"VELINTA_ONLINE=1"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitLooking([&] { return server->CountLoginsOf("alice") > 0 && server->KeptCount("alice", MSG_KEEP_MSG_RSP) == 0; }, 60s))
        << "the program did not log in and take its stored messages";
    // Full: the pacer meets the disk for a while (nothing past its room goes in).
    const auto full = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - full < 4s) {
        ASSERT_EQ(ReceiptsNotWritten(), "") << "receipts of messages in no day file";
        std::this_thread::sleep_for(200ms);
    }
    const std::size_t whileFull = Marks("burst").size();
    disk->Free();
    EXPECT_TRUE(WaitLooking([&] { return Marks("burst").size() >= static_cast<std::size_t>(kStored); }, kStoreDeadline))
        << Marks("burst").size() << " of " << kStored << " in the day files";
    EXPECT_TRUE(WaitLooking([&] { return Receipts().size() >= static_cast<std::size_t>(kStored); }, 60s))
        << Receipts().size() << " receipts of " << kStored;
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(pid, 60s), 0);
    pid = -1;
    std::cout << whileFull << " stored messages written while the disk was full\n";
    EXPECT_LT(whileFull, static_cast<std::size_t>(kStored)) << "the disk never filled";
    const std::map<int, int> days = Marks("burst");
    EXPECT_EQ(days.size(), static_cast<std::size_t>(kStored));
    for (const auto& [number, count] : days) EXPECT_EQ(count, 1) << "message " << number << " stored " << count << " times";
    EXPECT_EQ(OrderBreak(MarksInOrder("burst")), "") << "the records are not in the order of their messages";
    for (const auto& [number, count] : ReceiptCounts()) EXPECT_EQ(count, 1) << "message " << number << " receipted " << count << " times";
    EXPECT_EQ(ReceiptsNotWritten(), "");
    EXPECT_FALSE(platform::FileExists(env.home / "users/alice/KeepMsgQueue.tmp"))
        << "every stored message is done; " << LogLines({"CVLTKeepMsgQueue"}) << " lines of the queue";
    if (HasFailure()) {
        const std::filesystem::path folder = env.home / "users/alice/Log";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) {
                std::istringstream log(testing_support::ReadFile(entry.path().string()));
                for (std::string line; std::getline(log, line);)
                    if (line.find("KeepMsg") != std::string::npos || line.find("kept to be") != std::string::npos ||
                        line.find("failed") != std::string::npos)
                        std::cout << line << "\n";
            }
    }
}

// bob's burst reaches alice while her folder is full: bob hears of none of them, and once there is room
// again each is written once, in order, and receipted once.
TEST_F(MessageBurst, ABurstOntoAFullDiskIsReceiptedOnlyOnceWritten)
{
    auto disk = SmallUserFolder(8u << 20);
    if (!disk->Mounted()) GTEST_SKIP() << "a full user's folder needs a tmpfs, which cannot be mounted here: " << disk->Error();
    constexpr int kMessages = 300;
    ASSERT_TRUE(bot.Login(server->Port(0), "bob", "pw2"));
    ASSERT_NO_FATAL_FAILURE(StartAlice(0));
    ASSERT_TRUE(disk->Fill());
    for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(bot.Send(MSG_USER_MESSAGE, Message(i)));
    auto relayed = [&] {
        std::size_t n = 0;
        for (const auto& f : server->Frames())
            if (!f.fromClient && f.type == MSG_USER_MESSAGE && MarksIn(std::string(f.body.begin(), f.body.end()), "burst").size() == 1) ++n;
        return n;
    };
    ASSERT_TRUE(WaitLooking([&] { return relayed() >= static_cast<std::size_t>(kMessages) && BytesInFlight() == 0; }, 60s));
    // The main window has had them all (its log cannot tell on a full disk): a while for the last ones.
    const auto full = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - full < 3s) {
        ASSERT_EQ(ReceiptsNotWritten(), "") << "receipts of messages in no day file";
        std::this_thread::sleep_for(200ms);
    }
    // A few may go into the last page the day file has.
    EXPECT_LT(Marks("burst").size(), static_cast<std::size_t>(kMessages / 2)) << "written on a full disk";
    disk->Free();
    EXPECT_TRUE(WaitLooking([&] { return Marks("burst").size() >= static_cast<std::size_t>(kMessages); }, 60s))
        << Marks("burst").size() << " of " << kMessages << " in the day files";
    EXPECT_TRUE(WaitLooking([&] { return Receipts().size() >= static_cast<std::size_t>(kMessages); }, 60s))
        << Receipts().size() << " receipts of " << kMessages;
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(pid, 60s), 0);
    pid = -1;
    const std::map<int, int> days = Marks("burst");
    EXPECT_EQ(days.size(), static_cast<std::size_t>(kMessages));
    for (const auto& [number, count] : days) EXPECT_EQ(count, 1) << "message " << number << " stored " << count << " times";
    EXPECT_EQ(OrderBreak(MarksInOrder("burst")), "") << "the records are not in the order of their messages";
    for (const auto& [number, count] : ReceiptCounts()) EXPECT_EQ(count, 1) << "message " << number << " receipted " << count << " times";
    EXPECT_EQ(ReceiptsNotWritten(), "");
}

// A burst of 20,000 messages whose receipts the server reads slowly (as when its reading thread relays each
// receipt to a sender that takes them slowly): alice stores faster than her receipts leave, so they wait in
// her send queue. The slow reading ends once her log tells of a frame refused or queued past the queue's
// limit, or once her storing has stood still for a while (her reading waits for the queue), then the server
// reads at once. With the database on and off, every message is stored once and bob gets every receipt:
// none is refused for a full send queue.
class MessageBurstReceipts : public MessageBurst, public ::testing::WithParamInterface<bool> {
protected:
    MessageBurstReceipts()
    {
        if (GetParam()) return;
        platform::WritePrivateProfileString("options", "DBFlag", "0", env.home / "users/alice/config.ini");
        std::filesystem::remove(env.home / "users/alice/data/alice.db");
    }
};

TEST_P(MessageBurstReceipts, EveryMessageIsStoredOnceAndEveryReceiptReachesTheSender)
{
    constexpr int kMessages = 20000;
    // Connections as over a network, not the loopback's megabytes of buffers: the receipts the server does
    // not read soon wait in the program.
    server->SetNarrowConnections(16384);
    ASSERT_TRUE(bot.Login(server->Port(0), "bob", "pw2"));
    ASSERT_NO_FATAL_FAILURE(StartAlice(0));
    // About 20 receipts a second, far fewer than alice stores.
    server->PaceReading("alice", 4000);
    std::thread sender([&] {
        for (int i = 0; i < kMessages; ++i)
            if (!bot.Send(MSG_USER_MESSAGE, Message(i))) break;
    });
    const auto paced = std::chrono::steady_clock::now();
    std::size_t stored = 0;
    auto still = paced;
    const bool full = WaitLooking([&] {
        if (LogLines({"past the limit", "Push refused"}) > 0) return true;
        const std::size_t now = Marks("burst").size();
        if (now != stored) {
            stored = now;
            still = std::chrono::steady_clock::now();
        }
        return stored >= 1000 && std::chrono::steady_clock::now() - still >= 5s;
    }, 200s);
    server->PaceReading("alice", 0);
    std::cout << "paced " << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - paced).count()
              << " ms, " << stored << " stored by then" << (full ? "" : " (still storing)") << ", "
              << LogLines({"past the limit"}) << " lines of frames queued past the limit\n";
    sender.join();
    EXPECT_TRUE(WaitLooking([&] { return Receipts().size() == static_cast<std::size_t>(kMessages); }, 400s))
        << Receipts().size() << " receipts of " << kMessages;
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(pid, 60s), 0);
    pid = -1;
    EXPECT_EQ(LogLines({"Push refused"}), 0);
    const std::map<int, int> days = Marks("burst");
    EXPECT_EQ(days.size(), static_cast<std::size_t>(kMessages));
    for (const auto& [number, count] : days) EXPECT_EQ(count, 1) << "message " << number << " stored " << count << " times";
    if (GetParam()) {
        EXPECT_EQ(DatabaseMarks("burst"), days) << "the database and the day files disagree";
    }
}

INSTANTIATE_TEST_SUITE_P(Database, MessageBurstReceipts, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// The auto-login password leaves the program's arguments before the program makes anything. The program
// runs under this test as its tracer, which stops it when it starts its first thread (a worker, or the
// window toolkit's), and reads /proc/PID/cmdline there: the request is still there, its password is not.
TEST(CVLTClientApp, TheAutoLoginPasswordIsWipedFromTheArgumentsBeforeTheFirstThread)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer starts a thread of its own before main()";
#endif
    StartEnv env(1);
    const std::string program = kProgram;
    char commandLine[] = "15,alice,Secret1,";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execl(program.c_str(), program.c_str(), commandLine, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the program did not stop at its start";
    ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL), 0) << std::strerror(errno);
    int signal = 0;
    for (;;) {
        ASSERT_EQ(ptrace(PTRACE_CONT, pid, nullptr, signal), 0) << std::strerror(errno);
        ASSERT_EQ(waitpid(pid, &status, __WALL), pid);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the program ended before it started a thread";
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_CLONE << 8))) break;
        signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);   // the program's own signals go on to it
    }
    const std::string cmdline = testing_support::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    unsigned long thread = 0;
    ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &thread);
    kill(pid, SIGKILL);
    // The new thread is traced too: both are waited for to their end.
    for (const pid_t traced : {static_cast<pid_t>(thread), pid})
        while (traced > 0 && waitpid(traced, &status, __WALL) == traced && !WIFEXITED(status) && !WIFSIGNALED(status)) {
        }
    EXPECT_NE(cmdline.find("15,alice,"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("Secret1"), std::string::npos) << "the password was readable when the first thread started";
}

TEST(CVLTClientApp, ThePendingUpdateIsReadWithinTheCopiedBytes)
{
    using Block = std::array<char, CVLTClientApp::kPendingUpdateSize>;
    auto put16 = [](Block& b, std::size_t at, unsigned v) {
        b[at] = static_cast<char>(v & 0xFF);
        b[at + 1] = static_cast<char>(v >> 8);
    };
    const std::size_t body = 8, t = body + 5;
    {
        // No note lines: the note area still spans one line, so the file list starts at body 415.
        auto block = std::make_unique<Block>();
        std::memcpy(block->data() + t + 128, "3.7.0", 5);
        put16(*block, body + 415 + 4, 2);
        (*block)[body + 415 + 6] = 'a';
        (*block)[body + 415 + 6 + 168] = 'b';
        const PENDING_UPDATE update = CVLTClientApp::ReadPendingUpdate(*block);
        EXPECT_EQ(update.version, "3.7.0");
        EXPECT_TRUE(update.notes.empty());
        ASSERT_EQ(update.files.size(), 2u);
        EXPECT_EQ(update.files[0][0], 'a');
        EXPECT_EQ(update.files[1][0], 'b');
    }
    {
        // Two notes, a version text without its terminator (cut at 19), and a file count that runs past
        // the copied bytes: only the entries that end inside them are read.
        auto block = std::make_unique<Block>();
        std::memset(block->data() + t + 128, 'v', 20);
        put16(*block, t + 148 + 4, 2);
        std::memcpy(block->data() + t + 154, "first", 5);
        std::memcpy(block->data() + t + 154 + 256, "second", 6);
        const std::size_t files = t + 154 + 512;
        put16(*block, files + 4, 0xFFFF);
        const PENDING_UPDATE update = CVLTClientApp::ReadPendingUpdate(*block);
        EXPECT_EQ(update.version, std::string(19, 'v'));
        EXPECT_EQ(update.notes, (std::vector<std::string>{"first", "second"}));
        EXPECT_EQ(update.files.size(), (32767 - (files + 6)) / 168);
    }
    {
        // A note count beyond the block: the notes that fit, and no file list.
        auto block = std::make_unique<Block>();
        put16(*block, t + 148 + 4, 0xFFFF);
        const PENDING_UPDATE update = CVLTClientApp::ReadPendingUpdate(*block);
        EXPECT_EQ(update.notes.size(), (32767 - (t + 154)) / 256);
        EXPECT_TRUE(update.files.empty());
    }
}

TEST(CVLTClientApp, AFaultOfTheRunningProgramLeavesOnlyItsDump)
{
    StartEnv env(0);
    App();
    const pid_t pid = platform::SpawnDetached(kProgram, {kProgram});
    ASSERT_GT(pid, 0);
    // Running: it holds the lock and answers on its channel (start-up is past the dump step).
    ASSERT_TRUE(testing_support::WaitUntil(
        [] { return CSingleInstanceChannel::AskToRaise(platform::SingleInstanceChannelPath("velinta"), 200); }, 60s));
    kill(pid, SIGSEGV);
    EXPECT_EQ(WaitForExit(pid, 30s), 128 + SIGSEGV);
    std::vector<std::string> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(env.home / "dump"))
        dumps.push_back(entry.path().filename().string());
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_TRUE(std::regex_match(dumps[0], std::regex(R"(\d{4}_\d{6}\.dmp)"))) << dumps[0];
    EXPECT_NE(testing_support::ReadFile(env.home / "dump/" + dumps[0]).find("Version VLTClient 3.6.5"),
              std::string::npos);
    // The text report would be velinta.RPT in the program directory, never beside (or in) the program file.
    EXPECT_FALSE(platform::FileExists(env.home / "velinta.RPT"));
}

TEST(CVLTClientApp, ARefusedAutoLoginRequestEndsStartUpWithOne)
{
    StartEnv env(1);
    App();
    testing_support::RecordingDesktop desktop;
    VelintaProgram program(desktop.Get());
    CVLTClientApp& app = program.App();
    std::vector<std::pair<std::string, std::string>> boxes;
    desktop.AnswerBoxes([&](const testing_support::AskedBox& box) {
        boxes.emplace_back(box.TextGbk(), box.TitleGbk());
        return 1;
    });
    const std::string accountError = "\xD5\xCB\xBA\xC5\xD3\xD0\xCE\xF3\xA3\xAC\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC";   // 账号有误，登录失败
    const std::string passwordError = "\xC3\xDC\xC2\xEB\xD3\xD0\xCE\xF3\xA3\xAC\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC";  // 密码有误，登录失败
    const struct {
        const char* line;
        std::string box;   // empty: ends without a box
    } cases[] = {
        {"1,a,p,", ""},              // first field below 10
        {"15", ""},                  // no comma
        {"12,abc", accountError},    // one comma
        {"12,abc,pw", passwordError},
        {"15,../x,pw,", accountError},   // an account that would leave users/
    };
    for (const auto& c : cases) {
        boxes.clear();
        std::string line = c.line;
        char name[] = "VLTClient";
        char* argv[] = {name, line.data(), nullptr};
        EXPECT_EQ(app.InitInstance(ReadStartCommandLine(2, argv)), 1) << c.line;
        if (c.box.empty()) {
            EXPECT_TRUE(boxes.empty()) << c.line;
        } else {
            ASSERT_EQ(boxes.size(), 1u) << c.line;
            EXPECT_EQ(boxes[0].first, c.box);
            EXPECT_EQ(boxes[0].second, "\xCC\xE1\xCA\xBE");   // 提示
        }
        EXPECT_EQ(app.GetLoginInterface(), nullptr);
        EXPECT_FALSE(GetDataManager().AreThreadsRunning());
    }
}

// Run by the next test only, in a child process: a start-up as the tests run it in their own process, then
// a wait that only a signal ends early. The file named by VELINTA_TEST_READY_FILE is written before the wait.
TEST(CVLTClientApp, DISABLED_ChildStartsUpThenWaits)
{
    StartEnv env(1);
    App();
    std::string line = "1,a,p,";   // refused at once, without a box
    char name[] = "VLTClient";
    char* argv[] = {name, line.data(), nullptr};
    VelintaProgram program;
    ASSERT_EQ(program.Run(ReadStartCommandLine(2, argv)), 1);
    const char* ready = std::getenv("VELINTA_TEST_READY_FILE");
    ASSERT_NE(ready, nullptr);
    ASSERT_TRUE(testing_support::WriteFile(ready, "ready"));
    std::this_thread::sleep_for(60s);
}

// Whatever lies in the folder of the receive journals, the program starts: a name that is no process number
// the journal writes (a number past any process's, a zero, leading zeros, a sign, letters, a folder) is left
// where it is and the start goes on; a journal of a process that has ended is still taken (its part goes).
// A number too long for any process number must not end the start (an uncaught out_of_range, exit 134).
TEST(CVLTClientApp, NoNameInTheReceivingFolderStopsAStart)
{
    StartEnv env(1);
    const std::string folder = env.home / "Receiving";
    platform::MakeDirs(folder + "/4321");
    const std::vector<std::string> strangers = {"99999999999999999999", "4194305", "0", "007", "-5", "12ab", "8.tmp"};
    for (const std::string& name : strangers) ASSERT_TRUE(testing_support::WriteFile(folder + "/" + name, "x\n"));
    // The journal of a process that has ended, naming the part it left.
    const pid_t ended = platform::SpawnDetached("/bin/true", {"/bin/true"});
    ASSERT_GT(ended, 0);
    ASSERT_EQ(WaitForExit(ended, 10s), 0);
    const std::string part = env.home / "left.bin.part0";
    ASSERT_TRUE(testing_support::WriteFile(part, "part"));
    ASSERT_TRUE(testing_support::WriteFile(folder + "/" + std::to_string(ended), part + "\n"));

    // The whole program, up to an auto-login request it refuses at once (exit 1).
    const pid_t pid = platform::SpawnDetached(kProgram, {kProgram, "1,a,p,"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitForExit(pid, 60s), 1);
    for (const std::string& name : strangers) EXPECT_TRUE(platform::FileExists(folder + "/" + name)) << name;
    EXPECT_TRUE(platform::DirExists(folder + "/4321"));
    EXPECT_FALSE(platform::FileExists(part));
    EXPECT_FALSE(platform::FileExists(folder + "/" + std::to_string(ended)));
}

// A process that ran the program in it (a test's) still ends on SIGTERM afterwards: a stuck test run is
// ended by the test runner's first signal.
TEST(CVLTClientApp, AProcessThatRanTheProgramEndsOnSigtermAfterIt)
{
    constexpr auto kEndsWithin = 10s;   // the signal's default action is immediate; this is only for a loaded machine
    testing_support::TempDir dir;
    const std::string ready = dir / "ready";
    const std::string self = platform::ExecutablePath();
    // The child ends by the signal, before its folders' destructors: it makes them inside this test's.
    const pid_t child = platform::SpawnDetached(
        self, {self, "--gtest_also_run_disabled_tests", "--gtest_filter=CVLTClientApp.DISABLED_ChildStartsUpThenWaits"},
        {"VELINTA_TEST_READY_FILE=" + ready, "TMPDIR=" + dir.Path()});
    ASSERT_GT(child, 0);
    ASSERT_TRUE(testing_support::WaitUntil([&] { return platform::FileExists(ready); }, 60s)) << "the child did not start up";
    ASSERT_EQ(kill(child, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(child, kEndsWithin), 128 + SIGTERM);
}


// How a person closes a window: the window manager's close (title-bar button, its own Alt+F4, a taskbar's
// close), Alt+F4 reaching the window, or the window's own close button.
enum class CloseBy { Desktop, AltF4, Button };

void CloseWindow(WindowImplBase& window, CloseBy how)
{
    QWidget* widget = window.GetWidget();
    switch (how) {
    case CloseBy::Desktop: widget->close(); break;   // what the window manager's WM_DELETE_WINDOW does
    case CloseBy::AltF4: {
        QWidget* focused = widget->focusWidget() ? widget->focusWidget() : widget;
        toolkit_test::Key(focused, Qt::Key_F4, QString(), Qt::AltModifier);
        break;
    }
    case CloseBy::Button: toolkit_test::ClickControl(window, login_test::Ctl<CControlUI>(window, "CloseButton")); break;
    }
}

struct CloseCase {
    bool main;         // the main window (after a log-in) or the log-in window
    int tray;          // the desktop shows a tray
    int closeToTray;
    CloseBy how;
    bool ends;
};

// The application's whole life against the test chat server on 127.0.0.1: InitInstance with a temporary
// ProgramDir() shows the log-in window; Run's `drive` acts on it from inside the message loop as a person
// would, then the loop ends and shut-down runs. Boxes come to the application's own message box (recorded).
class AppLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        std::string error;
        ASSERT_TRUE(peer::ChatFixture::Parse(login_test::kFixture, fixture, error)) << error;
        std::thread([] {}).join();   // a sanitizer's helper thread starts with the first thread
        baseline = testing_support::ThreadIds();
        server = std::make_unique<peer::ChatServer>(fixture);
        ASSERT_TRUE(server->Start());
        // A port whose connects get no answer (SYNs dropped); refused instead where this machine cannot.
        blackHole = hole.Start();
        if (!blackHole) std::cout << "no black-hole port on this machine: a refused port stands in\n";
        holePort = blackHole ? hole.Port() : login_test::ClosedPort();
        app.SetLoginTimings(login_test::FastTimings());
        desktop.AnswerHotKeys(true);
        desktop.SetTrayAvailable(false);
        app.SetProcessLauncher([this](const std::string&, const std::vector<std::string>&, const std::vector<std::string>&) {
            ++launches;
            return true;
        });
        app.SetInstanceName("VLTClientLoginTest");
        desktop.AnswerBoxes([this](const testing_support::AskedBox& box) {
            return boxes.Record(box.TextGbk(), box.TitleGbk(), box.type, box.buttons);
        });
    }
    // Stored messages from carol to alice, "kept-00000." on, which the server hands out at alice's log-in.
    void KeepForAlice(int count)
    {
        for (int i = 0; i < count; ++i) {
            char text[40];
            std::snprintf(text, sizeof text, "[bs%03d]kept-%05d.", i % 1000, i);
            server->KeepFor("alice", MSG_KEEP_MSG_RSP, peer::ChatBot::MessageBody("", "carol", "", "alice", 1704067100 + i, text));
        }
    }
    // Waits until the client has read all `count` stored messages (the server having sent them all is not
    // enough: the last frames may still be in the socket), that is until those the main window took (`dealt`,
    // counted on the GUI thread) and those still queued make them all; then lets the pacer go on and returns
    // once the main window took one more. The pacer posts one every 20 ms whether or not the main window took
    // the last (on a busy machine the window falls behind and some are always on their way), so it is held
    // while they are counted and what it posted before reaches the window meanwhile. `look` runs at every
    // look while they are counted.
    bool ReadAllStoredThenPaceOn(const std::size_t& dealt, std::size_t count, std::chrono::milliseconds timeout,
                                 const std::function<void()>& look = {})
    {
        CVLTDataManager& data = GetDataManager();
        data.HoldKeepMsgPacer(true);
        const bool read = shell_test::WaitGui(
            [&] {
                if (look) look();
                return dealt + data.GetKeepMsgCount() == count;
            },
            timeout);
        data.HoldKeepMsgPacer(false);
        EXPECT_TRUE(read) << dealt << " dealt, " << data.GetKeepMsgCount() << " waiting";
        const std::size_t before = dealt;
        return read && shell_test::WaitGui([&] { return dealt > before; }, timeout);
    }
    // Every one of them is in alice's day files of carol once, none lost and none twice.
    void ExpectEachKeptOnceInTheHistory(int count)
    {
        std::string all;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(env.home / "users/alice/data/usermessages/carol"))
            if (entry.is_regular_file()) all += testing_support::ReadFile(entry.path().string());
        for (int i = 0; i < count; ++i) {
            char mark[24];
            std::snprintf(mark, sizeof mark, "kept-%05d.", i);
            const std::size_t first = all.find(mark);
            ASSERT_NE(first, std::string::npos) << mark;
            EXPECT_EQ(all.find(mark, first + 1), std::string::npos) << mark << " written twice";
        }
    }
    void TearDown() override
    {
        if (server) server->Stop();
        hole.Stop();
    }
    // VLTClient.ini of the program directory (single instance kept on).
    void WriteIni(const std::vector<int>& gateways, int defaultPort, const std::string& extra = std::string())
    {
        login_test::WriteClientIni(env.home / "VLTClient.ini", gateways, defaultPort, extra);
        platform::WritePrivateProfileString("options", "MultiInstance", "0", env.home / "VLTClient.ini");
    }
    // The whole life, with the command line given (null: none); `inLoop` runs inside the message loop, which
    // ends after it (with `endLoop`; otherwise the program must end the loop itself within 60 s of the end of
    // `inLoop`, however long that ran). Shut-down then leaves no window, no link and no thread of the application.
    void RunApp(const std::function<void()>& inLoop, char* commandLine = nullptr, bool endLoop = true)
    {
        bool stuck = false;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            stuck = true;
            toolkit::QuitMessageLoop();
        });
        // Start-up keeps events running while it waits for the version answer: the drive starts once the
        // message loop itself runs.
        std::function<void()> start = [&] {
            if (!toolkit::IsMessageLoopRunning()) {
                QTimer::singleShot(5, start);
                return;
            }
            inLoop();
            if (endLoop) toolkit::QuitMessageLoop();
            else watchdog.start(60s);
        };
        QTimer::singleShot(0, start);
        char name[] = "VLTClient";
        char* argv[] = {name, commandLine, nullptr};
        EXPECT_EQ(app.InitInstance(ReadStartCommandLine(commandLine ? 2 : 1, argv)), 0);
        watchdog.stop();
        EXPECT_FALSE(stuck) << "the program did not end by itself";
        EXPECT_EQ(app.GetLoginInterface(), nullptr);
        EXPECT_EQ(app.GetMainInterface(), nullptr);
        EXPECT_EQ(GetDataManager().GetUserLink(), nullptr);
        EXPECT_EQ(CQDWorkerThreads::Running(), 0);
        EXPECT_FALSE(GetDataManager().AreThreadsRunning());
        EXPECT_EQ(launches, restarts);
        if (ended) ended();
        server->Stop();
        // Qt's own pool (which the chat windows' text documents use) keeps its idle threads for half a minute;
        // they are Qt's, not the program's, and are let go here.
        QThreadPool::globalInstance()->waitForDone(5000);
        EXPECT_TRUE(testing_support::WaitUntil([&] { return testing_support::ThreadsBeyond(baseline) == 0; }, 5s))
            << "threads left: " << testing_support::NamesOfThreadsBeyond(baseline);
    }
    // As RunApp with no command line; `drive` gets the log-in window once it shows.
    void Run(const std::function<void(LoginInterface&)>& drive, bool endLoop = true)
    {
        RunApp([&] {
            const bool shown = shell_test::WaitGui(
                [&] {
                    LoginInterface* login = app.GetLoginInterface();
                    return login && login->IsWindowVisible();
                },
                10s);
            EXPECT_TRUE(shown);
            if (shown) drive(*app.GetLoginInterface());
            else toolkit::QuitMessageLoop();
        }, nullptr, endLoop);
    }
    // One life of the program in which a window is closed as a person would.
    void RunClose(const CloseCase& c)
    {
        WriteIni({server->Port(0)}, holePort);
        platform::WritePrivateProfileString("options", "CloseToTray", std::to_string(c.closeToTray).c_str(),
                                            env.home / "VLTClient.ini");
        // The stored choice acts without the close-choice dialog (its own test answers it).
        platform::WritePrivateProfileString("options", "UnShowNextTime", "1", env.home / "VLTClient.ini");
        desktop.SetTrayAvailable(c.tray == 1);
        Run([&](LoginInterface& login) {
            WindowImplBase* window = &login;
            // Without a tray the taskbar entry is the way back to the window.
            EXPECT_EQ(login.GetWidget()->windowType() == Qt::Tool, c.tray == 1);
            MainInterface* main = c.main ? LogIn(login) : nullptr;
            if (c.main) {
                if (!main) toolkit::QuitMessageLoop();
                ASSERT_NE(main, nullptr);
                EXPECT_EQ(main->GetWidget()->windowType() == Qt::Tool, c.tray == 1);
                window = main;
            }
            CloseWindow(*window, c.how);
            if (c.ends) return;   // the program's own quit ends the loop (else RunApp reports it stuck)
            toolkit_test::Pump(200);
            ASSERT_EQ(app.GetMainInterface(), main);
            EXPECT_FALSE(main->IsWindowVisible());
            EXPECT_TRUE(main->GetTrayIcon() && main->GetTrayIcon()->IsCreated());
            toolkit::QuitMessageLoop();   // the tray menu's quit
        }, false);
    }
    // Logs alice in through the window; the main window that opens, or null.
    MainInterface* LogIn(LoginInterface& login)
    {
        login_test::LogInAs(login, "alice", "Secret1");
        if (!shell_test::WaitGui([&] { return app.GetLoginInterface() == nullptr && app.GetMainInterface(); }, 15s)) {
            for (const auto& box : boxes.Boxes()) ADD_FAILURE() << "box: " << box.text;
            return nullptr;
        }
        return app.GetMainInterface();
    }
    bool Waiting(LoginInterface& login) { return app.GetLoginInterface() == &login && login.IsWaiting(); }

    StartEnv env{0};
    QApplication& qtApplication = App();
    testing_support::RecordingDesktop desktop;   // the boxes come to `boxes`
    VelintaProgram program{desktop.Get()};
    CVLTClientApp& app = program.App();
    peer::ChatFixture fixture;
    std::unique_ptr<peer::ChatServer> server;
    peer::BlackHoleListener hole;
    bool blackHole = false;
    int holePort = 0;
    std::set<int> baseline;   // the threads before the program's
    int launches = 0;
    int restarts = 0;                    // the new copies the life is to start (a log-out starts one)
    std::function<void()> ended;         // runs once the program has ended, before the server stops
    login_test::BoxRecorder boxes;
};

TEST_F(AppLogin, TypedLogInOpensTheMainWindowAndRunsTheListChain)
{
    // The first gateway gets no answer to its connect: the log-in goes on with the second after the time-out.
    WriteIni({holePort, server->Port(0)}, holePort,
             "[logins]\r\nNum=2\r\n[User1]\r\nusername=alice\r\nlastlogin=0\r\n[User2]\r\nusername=bob\r\nlastlogin=0\r\n");
    MainInterface* main = nullptr;
    Run([&](LoginInterface& login) {
        // The remembered accounts of VLTClient.ini.
        auto* combo = login_test::Ctl<CComboUI>(login, "AccountCombo");
        ASSERT_EQ(combo->GetCount(), 2);
        EXPECT_EQ(combo->GetItemAt(0)->GetName(), "alice");
        EXPECT_EQ(combo->GetItemAt(1)->GetName(), "bob");
        login_test::LogInAs(login, "alice", "Secret1");
        EXPECT_TRUE(login.IsWaiting());
        // The result reaches the window: it closes and the application's main window opens.
        ASSERT_TRUE(shell_test::WaitGui([&] { return app.GetLoginInterface() == nullptr; }, 15s));
        main = app.GetMainInterface();
        ASSERT_NE(main, nullptr);
        EXPECT_TRUE(main->IsWindowVisible());
        auto request = server->WaitFor(MSG_LOGIN_REQ, nullptr, 1s);
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(request->body.data())), "alice");
        // The chain of list requests runs to its end and fills the data manager and the main window.
        ASSERT_TRUE(shell_test::WaitGui([&] { return server->Count(MSG_ACCOUNT_EXTRA_REQ) >= 1; }, 10s));
        for (uint16_t type : {MSG_FRIEND_GROUP_LIST_REQ, MSG_SYS_GROUP_LIST_REQ, MSG_FLOCK_LIST_REQ, MSG_FRIEND_LIST_REQ})
            EXPECT_EQ(server->Count(type), 1u) << type;
        EXPECT_TRUE(shell_test::WaitGui([&] { return GetDataManager().GetFriendCount() == 2; }));
        EXPECT_TRUE(GetDataManager().GetFromFlockMap("90001"));
        EXPECT_TRUE(shell_test::WaitGui([&] { return main->GetFlockTree() && main->GetFlockTree()->GetCount() >= 1; }));
        EXPECT_EQ(app.GetMainInterface(), main);
        EXPECT_TRUE(boxes.Boxes().empty());
    });
    EXPECT_NE(main, nullptr);
}

TEST_F(AppLogin, FailuresShowTheirMessageAndCancelEndsAnAttemptThatHangs)
{
    WriteIni({server->Port(0)}, holePort);
    const std::string failed = shell::Gbk("登录后台服务器失败");
    const struct {
        const char* name;
        bool toServer;               // the gateway is the chat server (else the black hole, as the default is)
        peer::LoginMode mode;
        const char* password;
        std::string box;             // the box that ends the attempt; empty: Cancel ends it
        int answerMs = 0;            // the log-in answer's time-out; 0: the program's own
    } cases[] = {
        {"wrong password", true, peer::LoginMode::Normal, "nope", login_test::kWrongPasswordReason},
        {"no connection accepted", false, peer::LoginMode::Normal, "Secret1", failed},
        {"cancel while connecting", false, peer::LoginMode::Normal, "Secret1", ""},
        {"cancel while the server does not answer", true, peer::LoginMode::Never, "Secret1", ""},
        {"server that never answers", true, peer::LoginMode::Never, "Secret1", failed, 700},
    };
    Run([&](LoginInterface& login) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            LoginTimings timings = login_test::FastTimings();
            if (c.answerMs > 0) timings.loginAnswerMs = c.answerMs;
            login.SetTimings(timings);
            login_test::UseGateways({c.toServer ? server->Port(0) : holePort});
            server->SetLoginMode(c.mode);
            boxes.Clear();
            login_test::Type(login, "AccountEdt", "alice");
            login_test::Type(login, "PasswordEdt", c.password);
            const auto clicked = std::chrono::steady_clock::now();
            login_test::ClickLogin(login);
            EXPECT_TRUE(login.IsWaiting());
            if (!c.box.empty()) {
                ASSERT_TRUE(shell_test::WaitGui([&] { return !boxes.Boxes().empty(); }, 15s));
                const auto took = std::chrono::steady_clock::now() - clicked;
                EXPECT_EQ(boxes.Boxes()[0].text, c.box);
                EXPECT_EQ(boxes.Boxes()[0].title, shell::Gbk("登录提示信息"));
                // Unanswered connects end only after their time-outs: the gateway's and the default server's.
                if (!c.toServer && blackHole) {
                    EXPECT_GE(took, 1900ms);
                }
                // The server took the request and stayed silent: the attempt ends after the answer's time-out.
                if (c.answerMs > 0) {
                    EXPECT_TRUE(server->WaitFor(MSG_LOGIN_REQ, nullptr, 1s).has_value());
                    EXPECT_GE(took, std::chrono::milliseconds(c.answerMs));
                }
                // Timer 1061 clicks Cancel: the input page again, the link gone.
                ASSERT_TRUE(shell_test::WaitGui([&] { return !Waiting(login) && GetDataManager().GetUserLink() == nullptr; }));
            } else {
                // Still waiting well after a connect time-out: the page stays until Cancel.
                if (c.toServer) {
                    ASSERT_TRUE(server->WaitFor(MSG_LOGIN_REQ, nullptr, 5s).has_value());
                }
                toolkit_test::Pump(c.toServer ? 1500 : 300);
                EXPECT_TRUE(Waiting(login));
                const auto start = std::chrono::steady_clock::now();
                login_test::ClickCancel(login);
                EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
                EXPECT_FALSE(login.IsWaiting());
                EXPECT_FALSE(login.IsLoginRunning());
                EXPECT_EQ(GetDataManager().GetUserLink(), nullptr);
                toolkit_test::Pump(300);
            }
            EXPECT_EQ(app.GetLoginInterface(), &login);
            EXPECT_EQ(app.GetMainInterface(), nullptr);
            EXPECT_EQ(boxes.Boxes().size(), c.box.empty() ? 0u : 1u);
        }
    });
}


TEST_F(AppLogin, ShutDownWaitsForTheLinksWorkerThatWaitsOnABox)
{
    WriteIni({server->Port(0)}, holePort);
    // A box that stays until the program's loop has ended and then takes a moment more to go, as the
    // program's box answers 0 once the loop is over.
    std::atomic<int> asked{0};
    desktop.AnswerBoxes([&](const testing_support::AskedBox&) {
        ++asked;
        testing_support::WaitUntil([] { return toolkit::HasMessageLoopEnded(); }, 30s);
        std::this_thread::sleep_for(500ms);
        return 0;
    });
    Run([&](LoginInterface& login) {
        login_test::LogInAs(login, "alice", "Secret1");
        ASSERT_TRUE(shell_test::WaitGui([&] { return app.GetMainInterface() != nullptr; }, 15s));
        // Logged in elsewhere: the question waits for the user on a worker thread of the link.
        const std::set<int> before = testing_support::ThreadIds();
        ASSERT_TRUE(server->SendTo("alice", MSG_LOGIN_ELSEWHERE, {}));
        ASSERT_TRUE(shell_test::WaitGui([&] { return asked == 1; }));
        toolkit_test::Pump(200);
        EXPECT_EQ(CQDWorkerThreads::Running(), 1);   // still asking
        EXPECT_GE(testing_support::ThreadsBeyond(before), 1);
        // The program ends now, with the box open; shut-down waits for that thread (Run checks it).
    });
}


// Five flock invitations from bob (one asked in the program's box, four waiting behind it), a friend request and
// a flock application in their windows, none answered, and the user quits or logs out: nothing is answered in
// her name. The server hears no refusal and no answer of any of them from her, before or after the end.
TEST_F(AppLogin, AQuitOrALogOutAnswersNothingTheUserLeftOpen)
{
    for (const bool logOut : {false, true}) {
        SCOPED_TRACE(logOut ? "log-out" : "quit");
        // The flocks of each life's invitations are its own (the box a life left open at its end stays on the
        // screen until the process ends, as the program's own process does).
        static int lives = 10;
        const std::string flocks = "9" + std::to_string(++lives) + "00";
        auto invitation = [&](int n) {
            return peer::BodyWriter(116).Text(0, 12, flocks + std::to_string(n)).Text(12, 40, "Traders").Text(52, 12, "alice")
                .Text(64, 12, "bob").Text(76, 40, "Bob").Take();
        };
        auto asked = [&] {
            int n = 0;
            for (MessageBoxInterface* box : shell_test::OpenMessageBoxes())
                n += shell_test::MessageBoxText(box).contains(QString::fromStdString("(" + flocks)) ? 1 : 0;
            return n;
        };
        ASSERT_TRUE(server->Start());   // RunApp stops it at the end of each life
        WriteIni({server->Port(0)}, holePort);
        platform::WritePrivateProfileString("options", "CloseToTray", "0", env.home / "VLTClient.ini");
        platform::WritePrivateProfileString("options", "UnShowNextTime", "1", env.home / "VLTClient.ini");
        const uint64_t before = server->LastSeq();
        restarts = logOut ? 1 : 0;
        launches = 0;
        ended = [&] {
            // Alice's connection read to its end: whatever her client wrote is recorded.
            EXPECT_TRUE(testing_support::WaitUntil([&] { return server->FindConnection("alice") == nullptr; }, 10s));
        };
        Run([&](LoginInterface& login) {
            MainInterface* main = LogIn(login);
            ASSERT_NE(main, nullptr);
            desktop.AnswerBoxes({});     // the program's own boxes from here on
            // Carol's application is shown only for a flock the program knows as the user's: it is sent once the
            // flock list is in (on a loaded machine the list came after it, and the application was not shown).
            ASSERT_TRUE(shell_test::WaitGui([] { return GetDataManager().GetFromFlockMap("90001") != nullptr; }, 30s));
            peer::ChatBot bob, carol;
            ASSERT_TRUE(bob.Login(server->Port(0), "bob", "pw2"));
            ASSERT_TRUE(carol.Login(server->Port(0), "carol", "pw3"));
            for (int n = 0; n < 5; ++n) ASSERT_TRUE(bob.Send(MSG_INVITE_FLOCK_USER_REQ, invitation(n)));
            ASSERT_TRUE(bob.Send(MSG_ADD_FRIEND_REQ, peer::BodyWriter(108).Text(0, 12, "bob").Text(12, 40, "Bob").Text(52, 12, "alice").Take()));
            ASSERT_TRUE(carol.Send(MSG_JOIN_FLOCK_REQ, peer::BodyWriter(104).Text(0, 12, "carol").Text(12, 40, "Carol").Text(52, 12, "90001").Take()));
            CVLTWindowRegistry& registry = app.GetWindowRegistry();
            ASSERT_TRUE(shell_test::WaitGui([&] {
                return asked() == 1 && registry.Size(VLTWindowKind::AddUserReqInterface) == 1 &&
                       registry.Size(VLTWindowKind::AddFlockReqInterface) == 1;
            }, 15s)) << asked() << " invitations asked, " << registry.Size(VLTWindowKind::AddUserReqInterface)
                     << " friend requests, " << registry.Size(VLTWindowKind::AddFlockReqInterface) << " applications";
            // The four behind the box have reached the client too: the echo asked after them has come back.
            ASSERT_TRUE(server->SendTo("alice", MSG_ECHO_REQ, {7}));
            ASSERT_TRUE(server->WaitFor(MSG_ECHO_RSP, {}, 10s, before).has_value());
            toolkit_test::Pump(100);
            ASSERT_EQ(asked(), 1) << "one at a time";
            if (logOut) main->Logout();
            else CloseWindow(*main, CloseBy::Desktop);
        }, false);
        for (const uint16_t answer : {MSG_INVITE_FLOCK_USER_RSP, MSG_ADD_FRIEND_RSP, MSG_JOIN_FLOCK_RSP})
            for (const peer::RecordedFrame& f : server->Frames())
                EXPECT_FALSE(f.seq > before && f.fromClient && f.type == answer) << "answer " << answer << " sent";
        ended = {};
    }
}

// Closing a window never leaves the program running with no window and no tray icon: the log-in window's
// close ends it; the main window's close hides it in the tray (CloseToTray 1 and a tray shown) or ends the
// program through its normal quit. Without a tray the windows keep their taskbar entries.
TEST_F(AppLogin, ClosingTheLogInWindowEndsTheProgram)
{
    // Several lives of the program in one test (none logs in).
    const struct {
        const char* name;
        int tray;
        CloseBy how;
    } cases[] = {{"desktop close", 0, CloseBy::Desktop}, {"desktop close with a tray", 1, CloseBy::Desktop},
                 {"Alt+F4", 0, CloseBy::AltF4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunClose({false, c.tray, 1, c.how, true});
    }
}

// The main window: one life with a log-in per case (a process logs in once).
class MainWindowClose : public AppLogin, public ::testing::WithParamInterface<std::pair<const char*, CloseCase>> {};

TEST_P(MainWindowClose, EndsTheProgramOrLeavesItInTheTray) { RunClose(GetParam().second); }

INSTANTIATE_TEST_SUITE_P(
    Cases, MainWindowClose,
    ::testing::Values(std::make_pair("NoTrayDesktopClose", CloseCase{true, 0, 1, CloseBy::Desktop, true}),
                      std::make_pair("NoTrayAltF4", CloseCase{true, 0, 1, CloseBy::AltF4, true}),
                      std::make_pair("NoTrayCloseButton", CloseCase{true, 0, 1, CloseBy::Button, true}),
                      std::make_pair("TrayDesktopClose", CloseCase{true, 1, 1, CloseBy::Desktop, false}),
                      std::make_pair("TrayAltF4", CloseCase{true, 1, 1, CloseBy::AltF4, false}),
                      std::make_pair("TrayCloseButton", CloseCase{true, 1, 1, CloseBy::Button, false}),
                      std::make_pair("TrayButCloseToTray0", CloseCase{true, 1, 0, CloseBy::Desktop, true})),
    [](const auto& info) { return std::string(info.param.first); });

// A first log-in at an ordinary typing speed: the account, Tab, the password, 30 ms per key. The check of the
// typed account (200 ms after its last key) runs while the password is being typed and must not wipe it;
// with another remembered account shown first, its own password is what goes. One log-in per process.
class TypedLogIn : public AppLogin, public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(TypedLogIn, APasswordTypedAfterTheAccountIsKept)
{
    WriteIni({server->Port(0)}, holePort, GetParam().second);
    Run([&](LoginInterface& login) {
        auto slowType = [](QLineEdit* line, const QString& text) {
            line->setFocus();
            line->selectAll();
            for (QChar ch : text) {
                toolkit_test::Key(line, 0, QString(ch));
                toolkit_test::Pump(30);
            }
        };
        QLineEdit* account = login_test::Ctl<CEditUI>(login, "AccountEdt")->GetEditWidget();
        QLineEdit* password = login_test::Ctl<CEditUI>(login, "PasswordEdt")->GetEditWidget();
        slowType(account, "alice");
        toolkit_test::Key(account, Qt::Key_Tab);
        slowType(password, "Secret1");
        toolkit_test::Pump(300);   // the account check has long run
        EXPECT_EQ(password->text(), "Secret1");
        login_test::ClickLogin(login);
        EXPECT_TRUE(shell_test::WaitGui([&] { return app.GetMainInterface() != nullptr; }, 15s));
        for (const auto& box : boxes.Boxes()) ADD_FAILURE() << "box: " << box.text;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Remembered, TypedLogIn,
    ::testing::Values(std::make_pair("NothingRemembered", ""),
                      std::make_pair("AnotherAccountShown",
                                     "[logins]\r\nNum=1\r\n[User1]\r\nusername=bob\r\npassword=pw2\r\nlastlogin=1\r\n")),
    [](const auto& info) { return std::string(info.param.first); });

// The log-in window's minimise button: into the tray, or iconified when there is no tray to come back from.
TEST_F(AppLogin, MinimisingTheLogInWindowKeepsAWayBack)
{
    WriteIni({server->Port(0)}, holePort);
    for (int tray : {0, 1}) {
        SCOPED_TRACE(tray);
        desktop.SetTrayAvailable(tray == 1);
        Run([&](LoginInterface& login) {
            toolkit_test::ClickControl(login, login_test::Ctl<CControlUI>(login, "MinButton"));
            toolkit_test::Pump(50);
            if (tray == 1) {
                EXPECT_FALSE(login.IsWindowVisible());
            } else {
                EXPECT_TRUE(login.IsIconic());
                EXPECT_TRUE(login.IsWindowVisible());
            }
        });
    }
}

TEST_F(AppLogin, ABoxOpenAndOneWaitingNeitherStallTheLinkNorHoldBackTheMessagesBehindThem)
{
    WriteIni({server->Port(0)}, holePort);
    constexpr int kMessages = 30;
    std::atomic<int> openBoxes{0}, shownBoxes{0};
    std::atomic<bool> closeBoxes{false}, driven{false}, storedWhileOpen{false};
    // What the user sees and does, on the GUI thread: a timer runs inside the boxes' own loops too.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        int open = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* host = dynamic_cast<CUIHostWidget*>(w);
            if (!host || !host->isVisible() || !host->GetOwner()) continue;
            if (host->GetOwner()->GetWindowClassName() != "MessageBoxInterface") continue;
            ++open;
            if (!host->property("seen").toBool()) {
                host->setProperty("seen", true);
                ++shownBoxes;
            }
            if (closeBoxes) host->close();
        }
        openBoxes = open;
    });
    std::thread driver;
    Run([&](LoginInterface& login) {
        login_test::LogInAs(login, "alice", "Secret1");
        ASSERT_TRUE(shell_test::WaitGui([&] { return app.GetMainInterface() != nullptr; }, 15s));
        desktop.AnswerBoxes({});     // the program's own boxes from here on
        watch.start(10);
        const std::string bobFolder = env.home / "users/alice/data/usermessages/bob";
        driver = std::thread([&] {
            // Two refusals of a friend deletion read in one go: the first box open, the second waiting for it.
            std::vector<uint8_t> both;
            for (const char* text : {"refused once", "refused twice"}) {
                peer::BodyWriter w(28 + std::strlen(text));
                w.Text(0, 12, "alice").Text(12, 12, "bob").U16(24, 0).U16(26, static_cast<uint16_t>(std::strlen(text)))
                    .Text(28, std::strlen(text), text);
                const std::vector<uint8_t> frame = peer::EncodeFrame(MSG_DEL_FRIEND_NOTICE, w.Take());
                both.insert(both.end(), frame.begin(), frame.end());
            }
            // Behind them, in the same write, a presence change: bob goes busy.
            const std::vector<uint8_t> presence = peer::EncodeFrame(MSG_FRIEND_STATE, peer::BodyWriter(13).Text(0, 12, "bob").U8(12, 2).Take());
            both.insert(both.end(), presence.begin(), presence.end());
            EXPECT_TRUE(server->SendRawTo("alice", both));
            EXPECT_TRUE(testing_support::WaitUntil([&] { return openBoxes == 1; }, 10s));
            // Then bob's messages, a few dozen ms apart.
            peer::ChatBot bob;
            EXPECT_TRUE(bob.Login(server->Port(0), "bob", "pw2"));
            for (int i = 0; i < kMessages; ++i) {
                char text[40];
                std::snprintf(text, sizeof text, "[bs%03d]flood-%04d.", i, i);
                bob.Send(MSG_USER_MESSAGE, peer::ChatBot::MessageBody("", "bob", "Bob", "alice", 1704067100 + i, text));
                std::this_thread::sleep_for(30ms);
            }
            // Every one is stored while the first box is still open and the second waits.
            storedWhileOpen = testing_support::WaitUntil([&] { return CountMarks(bobFolder, "flood-", kMessages) == kMessages; }, 15s) &&
                              openBoxes == 1 && shownBoxes == 1;
            closeBoxes = true;
            EXPECT_TRUE(testing_support::WaitUntil([&] { return shownBoxes == 2 && openBoxes == 0; }, 10s));
            driven = true;
        });
        EXPECT_TRUE(shell_test::WaitGui([&] { return driven.load(); }, 60s));
        watch.stop();
        EXPECT_TRUE(storedWhileOpen);
        EXPECT_EQ(openBoxes, 0);
        EXPECT_EQ(server->CountLoginsOf("alice"), 1) << "the link reconnected";
    });
    if (driver.joinable()) driver.join();
}

// A quit while carol's stored messages are paced: the end writes those still waiting, and each of them is
// receipted once written, as the paced ones are: carol gets exactly one receipt for each.
TEST_F(AppLogin, AQuitWhileStoredMessagesArePacedWritesAndReceiptsEveryOne)
{
    WriteIni({server->Port(0)}, holePort);
    constexpr int kStored = 400;
    KeepForAlice(kStored);
    std::size_t waiting = 0;
    std::size_t dealt = 0;  // read and written on the GUI thread only
    program.MainCommands().dispatchTrace = [&](uint32_t msg, const char*) {
        if (msg == WM_VLT_RECV_MESSAGE) ++dealt;
    };
    std::map<int32_t, int> receipts;   // by the time of the message each answers
    ended = [&] {
        // Alice's connection read to its end: whatever her client wrote is recorded.
        EXPECT_TRUE(testing_support::WaitUntil([&] { return server->FindConnection("alice") == nullptr; }, 10s));
        for (const peer::RecordedFrame& f : server->Frames()) {
            if (!f.fromClient || f.type != MSG_USER_MESSAGE || f.body.size() < 175 || std::memcmp(f.body.data() + 168, "[hz", 3) != 0)
                continue;
            int32_t time = 0;
            std::memcpy(&time, f.body.data() + 76, 4);
            ++receipts[time];
        }
    };
    Run([&](LoginInterface& login) {
        login_test::LogInAs(login, "alice", "Secret1");
        ASSERT_TRUE(shell_test::WaitGui([&] { return app.GetMainInterface() != nullptr; }, 15s));
        // Every one read, the pacer feeding the main window one per 20 ms: most are still waiting. Quit now.
        ASSERT_TRUE(ReadAllStoredThenPaceOn(dealt, static_cast<std::size_t>(kStored), 10s));
        waiting = GetDataManager().GetKeepMsgCount();
    });
    program.MainCommands().dispatchTrace = {};
    ended = {};
    EXPECT_GE(waiting, 100u);
    ExpectEachKeptOnceInTheHistory(kStored);
    EXPECT_EQ(receipts.size(), static_cast<std::size_t>(kStored)) << "messages receipted";
    for (const auto& [time, count] : receipts) EXPECT_EQ(count, 1) << "the message of " << time << " receipted " << count << " times";
}

// A server that delivers more stored messages than the pacer's queue keeps in memory: the client reads them
// all at once, holds no more than the queue's share in memory (the rest wait in the user's folder), and a quit
// while they are paced writes every one of them to the history once; the folder keeps no queue file.
TEST_F(AppLogin, AFloodOfStoredMessagesWaitsInTheUsersFolderAndEveryOneIsKept)
{
    WriteIni({server->Port(0)}, holePort);
    const int kStored = static_cast<int>(CVLTKeepMsgQueue::kInMemory * 5 / 2);
    KeepForAlice(kStored);
    const std::string spill = env.home / "users/alice/KeepMsgQueue.tmp";
    std::size_t dealt = 0;  // read and written on the GUI thread only
    std::size_t mostInMemory = 0;
    bool spilled = false;
    program.MainCommands().dispatchTrace = [&](uint32_t msg, const char*) {
        if (msg == WM_VLT_RECV_MESSAGE) ++dealt;
    };
    Run([&](LoginInterface& login) {
        login_test::LogInAs(login, "alice", "Secret1");
        ASSERT_TRUE(shell_test::WaitGui([&] { return app.GetMainInterface() != nullptr; }, 15s));
        ASSERT_TRUE(ReadAllStoredThenPaceOn(dealt, static_cast<std::size_t>(kStored), 20s, [&] {
            mostInMemory = std::max(mostInMemory, GetDataManager().GetKeepMsgCountInMemory());
            spilled = spilled || platform::FileExists(spill);
        }));
        EXPECT_LE(mostInMemory, CVLTKeepMsgQueue::kInMemory);
        EXPECT_TRUE(spilled);
        EXPECT_GT(GetDataManager().GetKeepMsgCount(), CVLTKeepMsgQueue::kInMemory);
    });
    program.MainCommands().dispatchTrace = {};
    ExpectEachKeptOnceInTheHistory(kStored);
    EXPECT_FALSE(platform::FileExists(spill));
}

// alice's folder on a small tmpfs that is full while bob's burst of 300 messages arrives, and the desktop asks
// the program to end (SIGTERM) before there is room again; then a new start with room. Where the queue's file
// was made while there was room (stored messages waited in it when the disk filled) every message, stored and
// live, stands in the day files once after the new start and the end told of nothing lost. Where no file could
// be made any more, what is not in the day files was named at the end: bob's conversation and how many.
TEST_F(AppLogin, AQuitOnAFullDiskKeepsEveryMessageForTheNextStartOrNamesTheConversationsAtTheEnd)
{
    const struct {
        const char* name;
        int stored;   // carol's stored messages waiting when the disk fills
    } cases[] = {{"a file made before the disk filled", 400}, {"no room for any file", 0}};
    constexpr int kBurst = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::SmallFolder disk(env.home / "users/alice", 8u << 20);
        if (!disk.Mounted()) GTEST_SKIP() << "a full user's folder needs a tmpfs, which cannot be mounted here: " << disk.Error();
        ASSERT_TRUE(server->Start());   // RunApp stops it at the end of each life
        WriteIni({server->Port(0)}, holePort);
        KeepForAlice(c.stored);
        desktop.ClearBoxes();
        desktop.AnswerSounds([](const testing_support::PlayedSound&) {});   // no player thread of the desktop's
        // The box at the end goes to the program's own box, which shows none offscreen and does not wait.
        desktop.AnswerBoxes([this](const testing_support::AskedBox& box) {
            if (box.manner.atEnd)
                return ShowMessageBox(box.parent, box.text, box.title, box.type, box.buttons, box.firstOption, box.secondOption,
                                      box.manner);
            return boxes.Record(box.TextGbk(), box.TitleGbk(), box.type, box.buttons);
        });
        const std::string bobs = env.home / "users/alice/data/usermessages/bob";
        const std::string carols = env.home / "users/alice/data/usermessages/carol";
        std::size_t dealt = 0;   // GUI thread only
        program.MainCommands().dispatchTrace = [&](uint32_t msg, const char*) {
            if (msg == WM_VLT_RECV_MESSAGE) ++dealt;
        };
        std::map<int, int> writtenWhileFull;
        Run([&](LoginInterface& login) {
            CVLTDataManager& data = GetDataManager();
            ASSERT_NE(LogIn(login), nullptr);
            // Every stored message read (the queue's file holds them, the pacer held) before the disk fills.
            data.HoldKeepMsgPacer(true);
            ASSERT_TRUE(shell_test::WaitGui([&] { return dealt + data.GetKeepMsgCount() == static_cast<std::size_t>(c.stored); }, 60s));
            ASSERT_TRUE(disk.Fill());
            data.HoldKeepMsgPacer(false);
            peer::ChatBot bob;
            ASSERT_TRUE(bob.Login(server->Port(0), "bob", "pw2"));
            for (int i = 0; i < kBurst; ++i) {
                char text[40];
                std::snprintf(text, sizeof text, "[bs%03d]burst-%05d.", i % 1000, i);
                ASSERT_TRUE(bob.Send(MSG_USER_MESSAGE, peer::ChatBot::MessageBody("", "bob", "Bob", "alice", 1704067200 + i, text)));
            }
            // Every message is in the day files (a few fit the last page a day file has) or waits in the queue.
            ASSERT_TRUE(shell_test::WaitGui([&] {
                return MarkCounts(bobs, "burst").size() + MarkCounts(carols, "kept").size() + data.GetKeepMsgCount() ==
                       static_cast<std::size_t>(kBurst + c.stored);
            }, 120s)) << MarkCounts(bobs, "burst").size() << " written, " << data.GetKeepMsgCount() << " waiting";
            writtenWhileFull = MarkCounts(bobs, "burst");
            ASSERT_EQ(raise(SIGTERM), 0);   // the desktop's request: the program's clean end
        }, false);
        program.MainCommands().dispatchTrace = {};
        std::vector<testing_support::AskedBox> atEnd;
        for (const auto& box : desktop.Boxes())
            if (box.manner.atEnd) atEnd.push_back(box);
        EXPECT_LT(writtenWhileFull.size(), static_cast<std::size_t>(kBurst / 2)) << "the disk was not full";

        disk.Free();
        ASSERT_TRUE(server->Start());
        WriteIni({server->Port(0)}, holePort);
        Run([&](LoginInterface& login) {
            ASSERT_NE(LogIn(login), nullptr);
            const std::size_t expected = c.stored > 0 ? static_cast<std::size_t>(kBurst) : writtenWhileFull.size();
            EXPECT_TRUE(shell_test::WaitGui([&] {
                return MarkCounts(bobs, "burst").size() >= expected &&
                       MarkCounts(carols, "kept").size() == static_cast<std::size_t>(c.stored) && GetDataManager().GetKeepMsgCount() == 0;
            }, 60s)) << MarkCounts(bobs, "burst").size() << " of " << kBurst << " written";
        });
        const std::map<int, int> burst = MarkCounts(bobs, "burst");
        for (const auto& [number, count] : burst) EXPECT_EQ(count, 1) << "message " << number << " stored " << count << " times";
        if (c.stored > 0) {
            EXPECT_EQ(burst.size(), static_cast<std::size_t>(kBurst));
            ExpectEachKeptOnceInTheHistory(c.stored);
            EXPECT_TRUE(atEnd.empty()) << atEnd.front().TextGbk();
        } else {
            ASSERT_EQ(atEnd.size(), 1u) << "the end did not tell what it could not keep";
            const int lost = kBurst - static_cast<int>(burst.size());
            EXPECT_GT(lost, 0);
            const QString named = QString::fromUtf8("好友 bob：%1 条").arg(lost);
            EXPECT_TRUE(atEnd[0].text.contains(named)) << atEnd[0].text.toStdString();
            EXPECT_TRUE(atEnd[0].manner.unasked) << "the box at the end takes the keys";
        }
    }
}

// bob writes to alice and to their flock without pause, message n at talkTime + n ("talk" to alice when n is
// even, "group" to flock 90001 when odd), yet never more than kAhead messages beyond those alice has read (her
// echo answers), so that her connection does not hold thousands unread; until told to stop or her connection is
// gone. `in` is set once he is logged in.
static void WriteAsBobWithoutPause(peer::ChatServer& server, int32_t talkTime, std::atomic<int>& sent, const std::atomic<bool>& stop,
                                   std::atomic<bool>& in)
{
    constexpr int kAhead = 100;
    peer::ChatBot writer;
    if (!writer.Login(server.Port(0), "bob", "pw2")) return;
    in = true;
    const int first = sent;
    const std::size_t answered = server.Count(MSG_ECHO_RSP);
    while (!stop && server.FindConnection("alice")) {
        if (sent - first > static_cast<int>(server.Count(MSG_ECHO_RSP) - answered) + kAhead) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const int n = sent++;
        char text[40];
        std::snprintf(text, sizeof text, "[bs%03d]%s-%05d.", n % 1000, n % 2 ? "group" : "talk", n);
        const bool written = n % 2
            ? writer.Send(MSG_FLOCK_MESSAGE, peer::ChatBot::MessageBody("90001", "bob", "Bob", "", talkTime + n, text))
            : writer.Send(MSG_USER_MESSAGE, peer::ChatBot::MessageBody("", "bob", "Bob", "alice", talkTime + n, text));
        if (!written) return;
    }
}

// The marks of the day files of bob, the flock and carol ("talk-00012", "group-00013", "held-00004"), with how many
// times each stands.
static std::map<std::string, int> DayMarks(const std::string& bobs, const std::string& flocks, const std::string& carols)
{
    std::map<std::string, int> days;
    for (const auto& [folder, word] : {std::pair{bobs, "talk"}, std::pair{flocks, "group"}, std::pair{carols, "held"}})
        for (const auto& [number, count] : MarkCounts(folder, word)) {
            char mark[24];
            std::snprintf(mark, sizeof mark, "%s-%05d", word, number);
            days[mark] = count;
        }
    return days;
}

// The messages missing from the day files, by word ("talk", "group", "held"), are named in a box at the end (among
// the boxes the desktop was asked for), as many as are missing of each conversation.
static void ExpectNamedAtTheEnd(const std::map<std::string, std::vector<std::string>>& missing,
                                const std::vector<testing_support::AskedBox>& boxes, const char* what)
{
    for (const auto& [word, list] : missing) {
        const int count = static_cast<int>(list.size());
        std::string marks;
        for (std::size_t i = 0; i < list.size() && i < 10; ++i) marks += " " + list[i];
        const QString named = (word == "group" ? QString::fromUtf8("群 90001：%1 条") : word == "talk" ? QString::fromUtf8("好友 bob：%1 条")
                                                                                         : QString::fromUtf8("好友 carol：%1 条")).arg(count);
        const bool told = std::any_of(boxes.begin(), boxes.end(), [&](const auto& box) { return box.manner.atEnd && box.text.contains(named); });
        EXPECT_TRUE(told) << count << " " << what << ":" << marks;
    }
}

// The server stopped, to be started again journaling every chat message into `path` with an echo request after
// each, and, as over a network, keeping what alice has not read rather than the loopback's buffers. The error of
// the journal's opening, or "".
static std::string JournalEveryMessage(peer::ChatServer& server, const std::filesystem::path& path)
{
    server.Stop();
    std::string error;
    std::shared_ptr<peer::ChatJournal> journal = peer::ChatJournal::Open(path, &error);
    if (!journal)
        return error.empty() ? "the journal did not open" : error;
    server.SetJournal(journal);
    server.SetEchoEvery(1);
    server.SetNarrowConnections(16384);
    return "";
}

// The ways a clean end comes: the desktop's SIGTERM, 退出 from the menu, a log-out and a kick-off (the last two
// start the program again; one program object starts one new copy, so each way is a test of its own).
enum class CleanEndWay { Sigterm, QuitFromMenu, LogOut, KickOff };

class CleanEnd : public AppLogin, public ::testing::WithParamInterface<std::pair<const char*, CleanEndWay>> {};

// bob writes to alice and to their flock without pause, each message followed by the server's echo request,
// while alice's program ends cleanly with carol's stored messages still waiting to be paced; then the
// next start, without bob. Every message the program read (the echo after it answered) stands in its day file
// once, or was named in the box at the end; no message stands twice; each receipt alice sent names a message
// of her day files, and none came twice.
TEST_P(CleanEnd, EveryMessageReadIsWrittenOnceOrKeptOrNamed)
{
    constexpr int32_t kTalkTime = 1704153600;   // bob's message n at kTalkTime + n (n even: to alice, odd: the flock)
    constexpr int32_t kHeldTime = 1704240000;   // carol's stored message h at kHeldTime + h
    constexpr int kHeld = 200;
    const CleanEndWay way = GetParam().second;
    ASSERT_EQ(JournalEveryMessage(*server, env.home / "journal.txt"), "");
    desktop.AnswerSounds([](const testing_support::PlayedSound&) {});
    desktop.AnswerBoxes([](const testing_support::AskedBox& box) {
        // The box at the end is taken; the kick-off's question: not logged in again, the program starts anew.
        return box.manner.atEnd || box.title == QString::fromUtf8("异地登录提示") ? 0 : 1;
    });
    for (int h = 0; h < kHeld; ++h) {
        char text[40];
        std::snprintf(text, sizeof text, "[bs%03d]held-%05d.", h % 1000, h);
        server->KeepFor("alice", MSG_KEEP_MSG_RSP, peer::ChatBot::MessageBody("", "carol", "", "alice", kHeldTime + h, text));
    }
    const std::string bobs = env.home / "users/alice/data/usermessages/bob";
    const std::string flocks = env.home / "users/alice/data/flockmessages/90001";
    const std::string carols = env.home / "users/alice/data/usermessages/carol";
    std::atomic<int> sent{0};
    // The server's write to alice may wait for her reading, which waits for the GUI thread: the kick-off's
    // notice goes from a thread of its own.
    std::thread kicker;
    auto end = [&](MainInterface& main) {
        switch (way) {
        case CleanEndWay::Sigterm: ASSERT_EQ(raise(SIGTERM), 0); break;
        case CleanEndWay::QuitFromMenu: main.OnMenu_Exit(); break;
        case CleanEndWay::LogOut: main.Logout(); break;
        case CleanEndWay::KickOff: kicker = std::thread([this] { server->SendTo("alice", MSG_LOGIN_ELSEWHERE, {}); }); break;
        }
    };
    for (const bool nextStart : {false, true}) {
        SCOPED_TRACE(nextStart ? "the next start" : "the end");
        ASSERT_TRUE(server->Start());   // RunApp stops it at the end of each life
        WriteIni({server->Port(0)}, holePort);
        platform::WritePrivateProfileString("options", "CloseToTray", "0", env.home / "VLTClient.ini");
        platform::WritePrivateProfileString("options", "UnShowNextTime", "1", env.home / "VLTClient.ini");
        restarts = !nextStart && (way == CleanEndWay::LogOut || way == CleanEndWay::KickOff) ? 1 : 0;
        launches = 0;
        std::atomic<bool> stop{false};
        std::atomic<bool> bobIn{false};
        std::thread bob;
        ended = [&] {
            stop = true;
            if (bob.joinable()) bob.join();
        };
        Run([&](LoginInterface& login) {
            MainInterface* main = LogIn(login);
            ASSERT_NE(main, nullptr);
            if (nextStart) {
                // What the server kept while she was away is handed out; her end takes what is read by then.
                EXPECT_TRUE(shell_test::WaitGui([&] {
                    return server->KeptCount("alice", MSG_KEEP_MSG_RSP) + server->KeptCount("alice", MSG_FLOCK_KEEP_MSG_RSP) == 0;
                }, 60s));
                return;
            }
            // Until her connection is gone (what comes after is kept for her next start).
            bob = std::thread([&] { WriteAsBobWithoutPause(*server, kTalkTime, sent, stop, bobIn); });
            ASSERT_TRUE(shell_test::WaitGui([&] { return bobIn.load(); }, 15s)) << "bob did not log in";
            // The program takes bob's messages as they come: its end falls into the stream. (The day files are
            // read every 50 ms.)
            const std::size_t before = MarkCounts(bobs, "talk").size();
            auto next = std::chrono::steady_clock::now();
            ASSERT_TRUE(shell_test::WaitGui([&] {
                if (std::chrono::steady_clock::now() < next) return false;
                next = std::chrono::steady_clock::now() + 50ms;
                return MarkCounts(bobs, "talk").size() >= before + 20;
            }, 60s));
            end(*main);
        }, nextStart);
        ended = {};
        stop = true;
        if (bob.joinable()) bob.join();
        if (kicker.joinable()) kicker.join();
        if (HasFatalFailure()) return;
    }

    const ClientJournal read = ReadClientJournal(env.home / "journal.txt", "alice");
    const std::map<std::string, int> days = DayMarks(bobs, flocks, carols);
    for (const auto& [mark, count] : days) EXPECT_EQ(count, 1) << mark << " stands " << count << " times";
    // Read and in no day file: named at the end (bob's conversation, the flock or carol's), as many as are missing.
    std::map<std::string, std::vector<std::string>> missing;
    for (const auto& [mark, connection] : read.read)
        if (days.count(mark) == 0) missing[mark.substr(0, mark.find('-'))].push_back(mark + " (connection " + std::to_string(connection) + ")");
    ExpectNamedAtTheEnd(missing, desktop.Boxes(), "read, neither written nor named");
    // Each receipt answers one message of the day files (bob's and carol's by their times), once.
    for (const auto& [time, count] : read.receipts) {
        char mark[24];
        if (time >= kHeldTime) std::snprintf(mark, sizeof mark, "held-%05d", time - kHeldTime);
        else std::snprintf(mark, sizeof mark, "talk-%05d", time - kTalkTime);
        EXPECT_EQ(days.count(mark), 1u) << mark << " receipted and in no day file";
        EXPECT_EQ(count, 1) << mark << " receipted " << count << " times";
    }
    for (const auto& [connection, count] : read.readOn)
        std::cout << "connection " << connection << ": " << count << " of " << read.handedOn.at(connection) << " read\n";
    std::cout << read.read.size() << " read, " << days.size() << " written, " << read.receipts.size() << " receipts, " << sent
              << " sent by bob\n";
}

INSTANTIATE_TEST_SUITE_P(Ways, CleanEnd,
                         ::testing::Values(std::make_pair("Sigterm", CleanEndWay::Sigterm),
                                           std::make_pair("QuitFromMenu", CleanEndWay::QuitFromMenu),
                                           std::make_pair("LogOut", CleanEndWay::LogOut),
                                           std::make_pair("KickOff", CleanEndWay::KickOff)),
                         [](const auto& info) { return std::string(info.param.first); });

// An end soon after the log-in, directly or through a relay that passes alice's bytes on slowly (a slow uplink).
struct EarlyEndPath {
    const char* name;
    int uplink;   // bytes a second of the relay; 0: no relay
    CleanEndWay way;
};

class EarlyEnd : public AppLogin, public ::testing::WithParamInterface<EarlyEndPath> {};

// alice logs in with 400 stored messages of carol's waiting, bob writes to her and to their flock without pause,
// and 1.5 s after the log-in her program ends cleanly while the stored ones are still paced. Every message the
// server wrote to her connection stands in its day file once, or is named in the box at the end; every message
// of a friend written to her before the end began has its receipt at the server, once. (The end reads on while
// it writes and receipts what is left, shuts its write side once they are sent, and closes after the server's
// end: what the server wrote meanwhile is not thrown away by a reset, nor the receipts still on their way.)
TEST_P(EarlyEnd, EveryMessageWrittenToTheConnectionStandsOnceOrIsNamedAndThoseBeforeTheEndAreReceipted)
{
    constexpr int32_t kTalkTime = 1704153600;   // bob's message n at kTalkTime + n (n even: to alice, odd: the flock)
    constexpr int32_t kHeldTime = 1704240000;   // carol's stored message h at kHeldTime + h
    constexpr int kHeld = 400;
    const EarlyEndPath path = GetParam();
    ASSERT_EQ(JournalEveryMessage(*server, env.home / "journal.txt"), "");
    ASSERT_TRUE(server->Start());
    std::unique_ptr<peer::ThrottleRelay> relay;
    if (path.uplink > 0) {
        relay = std::make_unique<peer::ThrottleRelay>(server->Port(0), path.uplink);
        ASSERT_TRUE(relay->Start());
    }
    WriteIni({relay ? relay->Port() : server->Port(0)}, holePort);
    platform::WritePrivateProfileString("options", "CloseToTray", "0", env.home / "VLTClient.ini");
    platform::WritePrivateProfileString("options", "UnShowNextTime", "1", env.home / "VLTClient.ini");
    restarts = path.way == CleanEndWay::LogOut ? 1 : 0;
    desktop.AnswerSounds([](const testing_support::PlayedSound&) {});
    desktop.AnswerBoxes([](const testing_support::AskedBox& box) { return box.manner.atEnd ? 0 : 1; });
    for (int h = 0; h < kHeld; ++h) {
        char text[40];
        std::snprintf(text, sizeof text, "[bs%03d]held-%05d.", h % 1000, h);
        server->KeepFor("alice", MSG_KEEP_MSG_RSP, peer::ChatBot::MessageBody("", "carol", "", "alice", kHeldTime + h, text));
    }
    std::atomic<bool> stop{false};
    std::atomic<bool> bobIn{false};
    std::atomic<int> sent{0};
    long long endBegan = 0;   // the system clock's ms, as the journal's
    std::thread bob;
    ended = [&] {
        stop = true;
        if (bob.joinable()) bob.join();
        // Alice's connection ended: whatever her client wrote is in the journal.
        EXPECT_TRUE(testing_support::WaitUntil([&] { return server->FindConnection("alice") == nullptr; }, 10s));
        if (relay) relay->Stop();
    };
    Run([&](LoginInterface& login) {
        MainInterface* main = LogIn(login);
        ASSERT_NE(main, nullptr);
        const auto loggedIn = std::chrono::steady_clock::now();
        // The stored ones wait until bob writes: on a busy machine his log-in may take as long as pacing them all.
        GetDataManager().HoldKeepMsgPacer(true);
        bob = std::thread([&] { WriteAsBobWithoutPause(*server, kTalkTime, sent, stop, bobIn); });
        ASSERT_TRUE(shell_test::WaitGui([&] { return bobIn.load(); }, 15s)) << "bob did not log in";
        GetDataManager().HoldKeepMsgPacer(false);
        // The stored ones came and are being paced (one per 20 ms), and 1.5 s have passed since the log-in.
        ASSERT_TRUE(shell_test::WaitGui([&] {
            return GetDataManager().GetKeepMsgCount() > 0 && std::chrono::steady_clock::now() - loggedIn >= 1500ms;
        }, 15s)) << GetDataManager().GetKeepMsgCount() << " stored messages wait, "
                 << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - loggedIn).count()
                 << " ms after the log-in";
        endBegan = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        switch (path.way) {
        case CleanEndWay::Sigterm: ASSERT_EQ(raise(SIGTERM), 0); break;
        case CleanEndWay::QuitFromMenu: main->OnMenu_Exit(); break;
        default: main->Logout(); break;
        }
    }, false);
    ended = {};
    stop = true;
    if (bob.joinable()) bob.join();
    if (HasFatalFailure()) return;

    const ClientJournal read = ReadClientJournal(env.home / "journal.txt", "alice");
    const std::string bobs = env.home / "users/alice/data/usermessages/bob";
    const std::string flocks = env.home / "users/alice/data/flockmessages/90001";
    const std::string carols = env.home / "users/alice/data/usermessages/carol";
    const std::map<std::string, int> days = DayMarks(bobs, flocks, carols);
    for (const auto& [mark, count] : days) EXPECT_EQ(count, 1) << mark << " stands " << count << " times";
    // Written to her connection and in no day file: named at the end, as many as are missing of each conversation.
    std::map<std::string, std::vector<std::string>> missing;
    for (const auto& [mark, when] : read.written)
        if (days.count(mark) == 0) missing[mark.substr(0, mark.find('-'))].push_back(mark + " at " + std::to_string(when - endBegan) + " ms");
    ExpectNamedAtTheEnd(missing, desktop.Boxes(), "written to her connection, neither in a day file nor named");
    // A friend's message written to her before the end began has its receipt at the server, once.
    int unreceipted = 0;
    std::string marks;
    for (const auto& [mark, when] : read.written) {
        if (when >= endBegan || mark.rfind("group", 0) == 0) continue;
        const int number = std::atoi(mark.substr(mark.find('-') + 1).c_str());
        const int32_t time = (mark.rfind("held", 0) == 0 ? kHeldTime : kTalkTime) + number;
        const auto it = read.receipts.find(time);
        if (it == read.receipts.end() || it->second != 1) {
            if (++unreceipted <= 10) marks += " " + mark + "(" + std::to_string(it == read.receipts.end() ? 0 : it->second) + ")";
        }
    }
    EXPECT_EQ(unreceipted, 0) << "written before the end began without exactly one receipt:" << marks;
    for (const auto& [time, count] : read.receipts) EXPECT_EQ(count, 1) << "the message of " << time << " receipted " << count << " times";
    std::cout << read.written.size() << " written to her, " << days.size() << " in the day files, " << read.receipts.size()
              << " receipts, " << sent << " sent by bob\n";
}

INSTANTIATE_TEST_SUITE_P(Paths, EarlyEnd,
                         ::testing::Values(EarlyEndPath{"Direct", 0, CleanEndWay::Sigterm},
                                           EarlyEndPath{"Uplink20KB", 20000, CleanEndWay::QuitFromMenu},
                                           EarlyEndPath{"Uplink60KB", 60000, CleanEndWay::LogOut}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppLogin, PicturesOfReceivedMessagesComeFromTheWebServerAndTheSendersClient)
{
    peer::WebServer web;
    ASSERT_TRUE(web.Start());
    testing_support::TempDir pictures;
    std::vector<uint8_t> rgb(8 * 8 * 3, 0x5A);
    ASSERT_TRUE(CVLTImageWriter::SaveRgb(pictures / "p.png", 8, 8, rgb.data()));
    const std::string png = testing_support::ReadFile(pictures / "p.png");
    const std::string flockPicture = CMD5(png.data(), png.size()).ToString();
    const std::string friendPicture = "0123456789abcdef0123456789abcdef";
    web.SetReply("/api/Download.aspx", {200, "OK", {}, png});
    WriteIni({server->Port(0)}, holePort);
    platform::WritePrivateProfileString("options", "WebServer", web.HostPort().c_str(), env.home / "VLTClient.ini");
    std::atomic<int> notices{0};
    program.MainCommands().dispatchTrace = [&](uint32_t msg, const char*) {
        if (msg == WM_VLT_PICTURE_RECEIVED) ++notices;
    };
    Run([&](LoginInterface& login) {
        login_test::LogInAs(login, "alice", "Secret1");
        ASSERT_TRUE(shell_test::WaitGui([&] { return app.GetMainInterface() != nullptr; }, 15s));
        // The second client, bob, writes to the flock and to alice, each time with a picture alice lacks.
        peer::ChatBot bob;
        ASSERT_TRUE(bob.Login(server->Port(0), "bob", "pw2"));
        const int32_t now = static_cast<int32_t>(std::time(nullptr));
        ASSERT_TRUE(bob.Send(MSG_FLOCK_MESSAGE,
                             peer::ChatBot::MessageBody("90001", "bob", "Bob", "", now, "[bs001]look <#pic=" + flockPicture + ">")));
        ASSERT_TRUE(bob.Send(MSG_USER_MESSAGE,
                             peer::ChatBot::MessageBody("", "bob", "Bob", "alice", now, "[bs002]mine <#pic=" + friendPicture + ">")));
        // The flock picture: fetched from the web server with the key of alice's log-in, cached, announced.
        ASSERT_TRUE(shell_test::WaitGui(
            [&] { return notices.load() >= 1 && GetDataManager().GetPictureState(flockPicture) == 1; }, 20s));
        EXPECT_FALSE(GetDataManager()
                         .GetPictureCache()
                         .GetImageCacheFilePath(flockPicture, CVLTPictureCache::GetCurrentMonthText(), true)
                         .empty());
        const std::vector<peer::WebRequest> requests = web.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].path, "/api/Download.aspx");
        EXPECT_EQ(requests[0].QueryValue("m"), flockPicture);
        EXPECT_EQ(requests[0].QueryValue("gid"), "90001");
        EXPECT_EQ(requests[0].QueryValue("key"), CVLTPictureTransfer::MakeUploadKey("alice", "Secret1"));
        // The friend's picture: asked of bob's client over the chat link.
        auto asked = server->WaitFor(MSG_UPLOAD_PICTURE_REQ, nullptr, 10s);
        ASSERT_TRUE(asked.has_value());
        ASSERT_GE(asked->body.size(), 60u);
        const char* body = reinterpret_cast<const char*>(asked->body.data());
        EXPECT_EQ(std::string(body), "alice");
        EXPECT_EQ(std::string(body + 12), "bob");
        EXPECT_EQ(std::string(body + 28, 32), friendPicture);
        EXPECT_EQ(GetDataManager().GetPictureState(friendPicture), 0);   // pending until bob's client sends it
        web.Stop();
    });
    program.MainCommands().dispatchTrace = {};
}

TEST_F(AppLogin, TheAutoLoginCommandLineLogsInWithoutTyping)
{
    WriteIni({server->Port(0)}, holePort);
    char commandLine[] = "15,alice,Secret1,";
    RunApp([&] {
        ASSERT_TRUE(shell_test::WaitGui([&] { return app.GetMainInterface() != nullptr; }, 15s));
        auto request = server->WaitFor(MSG_LOGIN_REQ, nullptr, 1s);
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(request->body.data())), "alice");
        EXPECT_TRUE(app.GetMainInterface()->IsWindowVisible());
        EXPECT_TRUE(boxes.Boxes().empty());
    }, commandLine);
    // The password was wiped from the program's arguments; the other fields are left.
    EXPECT_EQ(std::string(commandLine, 9), "15,alice,");
    EXPECT_EQ(std::string(commandLine + 9, 7), std::string(7, '\0'));
    EXPECT_EQ(commandLine[16], ',');
}


// A day file of one record (GBK, as the history store writes it).
std::string OneRecordDay(const char* sender, int32_t time, const std::string& text)
{
    CVLTChatHistoryInfo record;
    record.SetSender(sender, sender);
    record.tmSendTime.SetTime(time);
    record.nMsec = -1;
    record.SetText(text.data(), static_cast<int>(text.size()));
    return CVLTChatHistoryList::FormatRecord(record);
}

// The start takes away what the receives of ended processes left before any log exists: a part it removed is
// in the user's log once his log-in has opened it.
TEST_F(AppLogin, WhatTheStartRemovesOfAnEndedReceiveIsInTheLogAfterTheLogIn)
{
    WriteIni({server->Port(0)}, holePort);
    const pid_t ended = platform::SpawnDetached("/bin/true", {"/bin/true"});
    ASSERT_GT(ended, 0);
    ASSERT_EQ(WaitForExit(ended, 10s), 0);
    const std::string part = env.home / "left.bin.part0";
    ASSERT_TRUE(testing_support::WriteFile(part, "part"));
    ASSERT_TRUE(platform::MakeDirs(env.home / "Receiving"));
    ASSERT_TRUE(testing_support::WriteFile(env.home / ("Receiving/" + std::to_string(ended)), part + "\n"));
    const auto logged = [&] {
        std::string log;
        const std::string folder = env.home / "users/alice/Log";
        if (std::filesystem::exists(folder))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
                if (entry.is_regular_file()) log += testing_support::ReadFile(entry.path().string());
        return log.find("CVLTReceiveJournal::RemoveLeftovers " + part) != std::string::npos;
    };
    char commandLine[] = "15,alice,Secret1,";
    RunApp([&] {
        ASSERT_TRUE(shell_test::WaitGui([&] { return app.GetMainInterface() != nullptr; }, 15s));
        EXPECT_FALSE(platform::FileExists(part));
        EXPECT_TRUE(shell_test::WaitGui(logged, 10s)) << "the removal is not in alice's log";
    }, commandLine);
}

TEST_F(AppLogin, TheAutoLoginCommandLineImportsItsBackupBeforeTheLogInWindow)
{
    WriteIni({server->Port(0)}, holePort);
    testing_support::TempDir backup;
    platform::MakeDirs(backup / "alice/data/usermessages/bob");
    testing_support::WriteFile(backup / "alice/data/usermessages/bob/20240101.dat", OneRecordDay("bob", 1704074400, "from the backup"));
    struct Seen {
        std::string text;
        bool loginWindow, imported;
    };
    std::mutex lock;
    std::vector<Seen> seen;
    const std::string dayFile = env.home / "users/alice/data/usermessages/bob/20240101.dat";
    desktop.AnswerBoxes([&](const testing_support::AskedBox& box) {
        // Asked on the GUI thread before the log-in, on the conversion's worker after it: the log-in window's
        // handle is read, not the window map, which is the GUI thread's.
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back({box.TextGbk(), LoginInterface::CurrentHandle() != nullptr, platform::FileExists(dayFile)});
        return 0;   // the conversion's question after log-in is declined
    });
    std::string line = "15,alice,Secret1," + backup.Path();
    RunApp([&] {
        ASSERT_TRUE(shell_test::WaitGui([&] { return app.GetMainInterface() != nullptr; }, 15s));
        EXPECT_TRUE(server->WaitFor(MSG_LOGIN_REQ, nullptr, 1s).has_value());
    }, line.data());
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, shell::Gbk("点击 \"确定\" 开始恢复Velinta备份，大约需要30秒，请耐心等待。"));
    EXPECT_FALSE(seen[0].loginWindow);
    EXPECT_FALSE(seen[0].imported);
    EXPECT_EQ(seen[1].text, shell::Gbk("备份恢复完成"));
    EXPECT_FALSE(seen[1].loginWindow);
    EXPECT_TRUE(seen[1].imported);
    EXPECT_FALSE(std::filesystem::exists(backup / "alice"));
}

// The closing box says whether the backup came in, and whether its folder was kept: a missing folder, a
// refused one (inside the program folder) and an unfinished import (the local user has a file where the
// backup brings his message folder).
class AppBackupBox : public AppLogin, public testing::WithParamInterface<int> {};

TEST_P(AppBackupBox, TellsAMissingARefusedAndAnUnfinishedImportApart)
{
    WriteIni({server->Port(0)}, holePort);
    testing_support::TempDir scratch;
    const std::string unfinished = scratch / "unfinished";
    platform::MakeDirs(unfinished + "/alice/data/usermessages/bob");
    testing_support::WriteFile(unfinished + "/alice/data/usermessages/bob/20240101.dat", OneRecordDay("bob", 1704074400, "kept"));
    platform::MakeDirs(env.home / "users/alice/data");
    testing_support::WriteFile(env.home / "users/alice/data/usermessages", "not a folder");
    struct Case {
        std::string folder;
        const char* closing;
    };
    const Case cases[] = {
        {scratch / "missing", "备份恢复失败"},
        {env.home / "users", "备份恢复失败，备份文件夹已保留"},
        {unfinished, "备份恢复失败，备份文件夹已保留"},
    };
    const Case& c = cases[GetParam()];
    std::vector<std::string> seen;
    std::mutex lock;
    desktop.AnswerBoxes([&](const testing_support::AskedBox& box) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(box.TextGbk());
        return 0;
    });
    std::string line = "15,alice,Secret1," + c.folder;
    RunApp([&] { ASSERT_TRUE(shell_test::WaitGui([&] { return app.GetMainInterface() != nullptr; }, 15s)); }, line.data());
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_GE(seen.size(), 2u) << c.folder;
    EXPECT_EQ(seen[1], shell::Gbk(c.closing)) << c.folder;
    EXPECT_TRUE(std::filesystem::exists(env.home / "users/alice/data/usermessages"));
    EXPECT_TRUE(std::filesystem::exists(unfinished + "/alice/data/usermessages/bob/20240101.dat")) << "the backup is kept";
}

INSTANTIATE_TEST_SUITE_P(Cases, AppBackupBox, testing::Values(0, 1, 2));

// Two copies of the program on one folder and account (MultiInstance=1): copy B, a program of its own, stores
// bob's messages sent 1 ms apart while copy A, this process's, starts with a backup holding 5,000 records of the
// day file B writes, and imports it before its log-in window (A logs in elsewhere, to a server that does not
// answer, so that B stays alice's). Every message B stored and receipted stands once in the day file and in the
// database, beside every record of the backup.
TEST_F(AppLogin, AnImportBesideACopyStoringWithoutPauseKeepsEveryMessageThatCopyStored)
{
    constexpr int32_t kFirst = 1704067200;
    constexpr int kBackup = 5000;
    auto serverB = std::make_unique<peer::ChatServer>(fixture);
    ASSERT_TRUE(serverB->Start());
    struct Stop {
        peer::ChatServer& server;
        ~Stop() { server.Stop(); }
    } stopB{*serverB};
    login_test::WriteClientIni(env.home / "VLTClient.ini", {serverB->Port(0)}, serverB->Port(0));
    platform::WritePrivateProfileString("options", "MultiInstance", "1", env.home / "VLTClient.ini");
    platform::MakeDirs(env.home / "users/alice/data");
    platform::WritePrivateProfileString("options", "DBFlag", "2", env.home / "users/alice/config.ini");
    testing_support::WriteFile(env.home / "users/alice/data/alice.db", "");
    peer::ChatBot bob;
    ASSERT_TRUE(bob.Login(serverB->Port(0), "bob", "pw2"));
    struct Copy {
        pid_t pid;
        ~Copy()
        {
            if (pid <= 0) return;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } copyB{platform::SpawnDetached(kProgram, {kProgram, "15,alice,Secret1,"}, {"VELINTA_ONLINE=1"})};
    ASSERT_GT(copyB.pid, 0);
    ASSERT_TRUE(testing_support::WaitUntil([&] { return serverB->CountLoginsOf("alice") > 0; }, 60s)) << "copy B did not log in";

    const std::string days = env.home / "users/alice/data/usermessages/bob";
    std::atomic<int> sent{0};
    std::jthread sender([&](std::stop_token stop) {
        for (int i = 0; !stop.stop_requested(); ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "[bs%03d]burst-%05d.", i % 1000, i);
            if (!bob.Send(MSG_USER_MESSAGE, peer::ChatBot::MessageBody("", "bob", "Bob", "alice", kFirst + i / 1000, text))) break;
            ++sent;
            std::this_thread::sleep_for(1ms);
        }
    });
    auto stored = [&] { return MarkCounts(days, "burst").size(); };
    ASSERT_TRUE(WaitLooking([&] { return stored() >= 300; }, 120s)) << "copy B does not store";

    // The backup: the day file B writes, its records between B's in time.
    std::string day;
    for (const auto& entry : std::filesystem::directory_iterator(days))
        if (CVLTChatHistoryList::IsDayFileName(entry.path().filename().string())) day = entry.path().filename().string();
    ASSERT_FALSE(day.empty());
    testing_support::TempDir backup;
    platform::MakeDirs(backup / "alice/data/usermessages/bob");
    std::string records;
    for (int i = 0; i < kBackup; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "backup-%05d.", i);
        records += OneRecordDay("bob", kFirst + i % 8, text);
    }
    ASSERT_TRUE(testing_support::WriteFile(backup / ("alice/data/usermessages/bob/" + day), records));

    WriteIni({server->Port(0)}, holePort);
    platform::WritePrivateProfileString("options", "MultiInstance", "1", env.home / "VLTClient.ini");
    server->SetLoginMode(peer::LoginMode::Never);
    // The settings above are the program folder's, which B saves too, from what it read: once in ten runs on a
    // busy machine A found B's server in them, logged in there and logged B out. B's server refuses a second
    // log-in of alice while A runs, so that A, wherever it goes, never takes the account from B.
    serverB->SetLoginMode(peer::LoginMode::RefuseRelogin);
    baseline.merge(testing_support::ThreadIds());   // copy B's server, bob and his sender run on
    std::string line = "15,alice,Secret1," + backup.Path();
    RunApp([] {}, line.data());
    serverB->SetLoginMode(peer::LoginMode::Normal);
    ASSERT_FALSE(std::filesystem::exists(backup / "alice")) << "the import did not end";

    // B stores on after the import a while; then bob stops and B receipts what he sent.
    const std::size_t atTheImport = stored();
    EXPECT_TRUE(WaitLooking([&] { return stored() >= atTheImport + 100; }, 120s));
    sender.request_stop();
    sender.join();
    EXPECT_TRUE(WaitLooking([&] { return ReceiptCountsOf(bob, kFirst).size() == static_cast<std::size_t>(sent); }, 400s))
        << ReceiptCountsOf(bob, kFirst).size() << " receipts of " << sent;
    ASSERT_EQ(kill(copyB.pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(copyB.pid, 60s), 0);
    copyB.pid = -1;

    const std::map<int, int> burst = MarkCounts(days, "burst");
    int lost = 0;
    for (const auto& [number, count] : ReceiptCountsOf(bob, kFirst)) lost += burst.count(number) == 0;
    EXPECT_EQ(lost, 0) << "messages copy B receipted are in no day file";
    EXPECT_EQ(burst.size(), static_cast<std::size_t>(sent));
    for (const auto& [number, count] : burst) EXPECT_EQ(count, 1) << "message " << number << " stored " << count << " times";
    const std::map<int, int> fromBackup = MarkCounts(days, "backup");
    EXPECT_EQ(fromBackup.size(), static_cast<std::size_t>(kBackup));
    for (const auto& [number, count] : fromBackup) EXPECT_EQ(count, 1) << "backup record " << number << " stands " << count << " times";
    EXPECT_EQ(DatabaseMarkCounts(env.home.Path(), "burst", false), burst) << "the database and the day files disagree";
    EXPECT_EQ(DatabaseMarkCounts(env.home.Path(), "backup", false), fromBackup) << "the database and the day files disagree";
}

// The log conversion's progress window as the main window sees it: what reached it.
struct RecordingTransferWindow : IVLTTransferDBWindow {
    void SetTransferProgress(int percent) override { progress.push_back(percent); }
    void CloseTransferWindow(int result) override { closed.push_back(result); }
    std::vector<int> progress, closed;
};

TEST_F(AppLogin, OldLogsAreConvertedIntoTheDatabaseAfterTheLogIn)
{
    WriteIni({server->Port(0)}, holePort);
    const std::string data = env.home / "users/alice/data";
    platform::MakeDirs(data + "/usermessages/bob");
    platform::MakeDirs(data + "/flockmessages/90001");
    testing_support::WriteFile(data + "/usermessages/bob/20240101.dat", OneRecordDay("bob", 1704074400, "hello 100%"));
    testing_support::WriteFile(data + "/flockmessages/90001/20240101.dat", OneRecordDay("bob", 1704074460, "flock"));
    RecordingTransferWindow window;
    std::atomic<int> opened{0};
    program.MainCommands().makeTransferDBWindow = [&]() -> IVLTTransferDBWindow* {
        ++opened;
        return &window;
    };
    std::mutex lock;
    std::vector<std::string> asked;
    int openedAtTheEnd = -1;
    desktop.AnswerBoxes([&](const testing_support::AskedBox& box) {
        // The question waits until the friends and flocks are in, as a user reading it would. The closing
        // box of this quick conversion must come after the progress window (both stay on top: a window
        // opened after the box would hide it).
        if (asked.empty())
            testing_support::WaitUntil([] { return GetDataManager().GetFriendCount() == 2 && GetDataManager().GetFromFlockMap("90001"); }, 10s);
        std::lock_guard<std::mutex> guard(lock);
        if (!asked.empty()) openedAtTheEnd = opened.load();
        asked.push_back(box.TextGbk());
        return 1;
    });
    Run([&](LoginInterface& login) {
        login_test::LogInAs(login, "alice", "Secret1");
        ASSERT_TRUE(shell_test::WaitGui([&] { return app.GetMainInterface() != nullptr; }, 15s));
        MainInterface* main = app.GetMainInterface();
        ASSERT_TRUE(shell_test::WaitGui([&] { return GetDataManager().GetDBFlag() == 2 && !window.closed.empty(); }, 15s));
        EXPECT_EQ(main->GetTransferDBWindow(), nullptr);
        EXPECT_EQ(window.closed, (std::vector<int>{1}));
        // The window took every progress report, up to the end.
        EXPECT_TRUE(std::is_sorted(window.progress.begin(), window.progress.end()));
        ASSERT_FALSE(window.progress.empty());
        EXPECT_EQ(window.progress.back(), 100);
        EXPECT_EQ(opened.load(), 1);
        std::vector<CVLTHistoryDatabase::Row> rows;
        for (const char* table : {"bob", "carol", "90001"})
            EXPECT_TRUE(GetDataManager().GetHistoryDatabase().ReadRows(table, &rows)) << table;
        ASSERT_TRUE(GetDataManager().GetHistoryDatabase().ReadRows("bob", &rows));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].msg, "hello 100%");
        EXPECT_EQ(platform::GetPrivateProfileInt("options", "DBFlag", 0, env.home / "users/alice/config.ini"), 2);
    });
    program.MainCommands().makeTransferDBWindow = {};
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], shell::Gbk("本地日志转换数据库成功！"));
    EXPECT_EQ(openedAtTheEnd, 1);
}

// The shell's windows in the program itself, against the test chat server: toasts for a flock message and
// a friend coming online (none for a recall), a friend's card filled from the server, the profile applied
// from the settings window and a refusal's box, and the close choice asked by the close button.
TEST_F(AppLogin, ToastsCardSettingsAndCloseChoiceInTheProgram)
{
    WriteIni({server->Port(0)}, holePort);
    const std::string userIni = env.home / "users/alice/config.ini";
    platform::MakeDirs(env.home / "users/alice");
    platform::WritePrivateProfileString("alert", "PopwinWhenOnline", "1", userIni);
    platform::WritePrivateProfileString("alert", "UseCommonFlockMsgAlert", "1", userIni);
    platform::WritePrivateProfileString("alert", "CommonFlockMsgAlertType", "1", userIni);
    CVLTWindowRegistry& registry = app.GetWindowRegistry();
    auto toastOf = [&](const std::string& key) { return registry.FindAs<MsgPopUpInterface>(VLTWindowKind::MsgPopUpInterface, key); };
    Run([&](LoginInterface& login) {
        MainInterface* main = LogIn(login);
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(shell_test::WaitGui([&] { return GetDataManager().GetFriendCount() == 2 && GetDataManager().GetFromFlockMap("90001"); }, 10s));
        // bob comes online: "好友上线".
        peer::ChatBot bob;
        ASSERT_TRUE(bob.Login(server->Port(0), "bob", "pw2"));
        ASSERT_TRUE(bob.Send(MSG_ONLINE_STATE, std::vector<uint8_t>{1}));
        ASSERT_TRUE(shell_test::WaitGui([&] { return toastOf("0-bob") != nullptr; }, 10s));
        EXPECT_EQ(toastOf("0-bob")->Title(), shell::Gbk("好友上线"));
        EXPECT_EQ(toastOf("0-bob")->Message(), shell::Gbk("Bob（bob）上线了"));
        EXPECT_TRUE(toastOf("0-bob")->GetWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // A flock message in alert mode 1: the flock's toast with the sender line; markup stays text.
        const int32_t now = static_cast<int32_t>(std::time(nullptr));
        ASSERT_TRUE(bob.Send(MSG_FLOCK_MESSAGE, peer::ChatBot::MessageBody("90001", "bob", "Bob", "", now, "[bs001]<b>hi</b> {#1#}")));
        ASSERT_TRUE(shell_test::WaitGui([&] { return toastOf("1-90001") != nullptr; }, 10s));
        MsgPopUpInterface* toast = toastOf("1-90001");
        EXPECT_EQ(toast->Title(), "Traders(90001)");
        EXPECT_EQ(toast->Sender(), shell::Gbk("Bob（bob）："));
        EXPECT_EQ(toast->GetPaintManager()->FindControl("PopMsgMsgLabel")->GetText(), QString::fromUtf8("<b>hi</b> [表情]"));
        EXPECT_FALSE(toast->GetWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        registry.CloseKind(VLTWindowKind::MsgPopUpInterface);
        ASSERT_TRUE(shell_test::WaitGui([&] { return registry.Size(VLTWindowKind::MsgPopUpInterface) == 0; }));
        // A recall raises none.
        ASSERT_TRUE(bob.Send(MSG_FLOCK_MESSAGE, peer::ChatBot::MessageBody("90001", "bob", "Bob", "", now, "[ch000]1-2-3")));
        toolkit_test::Pump(500);
        EXPECT_EQ(toastOf("1-90001"), nullptr);

        // bob's card asks the server and shows his profile.
        main->OpenShowInfoInterface("bob");
        auto* card = registry.FindAs<ShowInfoInterface>(VLTWindowKind::ShowInfoInterface, "bob");
        ASSERT_NE(card, nullptr);
        ASSERT_TRUE(server->WaitFor(MSG_USER_DETAIL_INFO_REQ_NEW, nullptr, 5s).has_value());
        ASSERT_TRUE(shell_test::WaitGui([&] { return card->GetPaintManager()->FindControl("DetailCNameEdit")->GetText() == "Bob"; }, 10s));
        registry.CloseKind(VLTWindowKind::ShowInfoInterface);

        // The settings window: a new signature applied comes back as the own record and the head shows it.
        main->OpenMainSetupInterface();
        auto* setup = registry.FindAs<MainSetupInterface>(VLTWindowKind::MainSetupInterface, std::string());
        ASSERT_NE(setup, nullptr);
        CControlUI* sign = setup->GetPaintManager()->FindControl("SignEdit");
        sign->SetText("new words");
        TNotifyUI kill;
        kill.sType = "killfocus";
        kill.pSender = sign;
        setup->OnKillFocus(kill);
        TNotifyUI apply;
        apply.sType = "click";
        apply.pSender = setup->GetPaintManager()->FindControl("ApplyBtn");
        setup->OnClick(apply);
        ASSERT_TRUE(server->WaitFor(MSG_MODIFY_USER_INFO_REQ, nullptr, 5s).has_value());
        ASSERT_TRUE(shell_test::WaitGui([&] { return vlt::FieldText(GetDataManager().GetOwnUserInfo().user.signature) == "new words"; }, 10s));
        // Refused: the server's text in the box "修改个人信息提示".
        server->Exchanges().Refuse(MSG_MODIFY_USER_INFO_REQ, shell::Gbk("不允许修改"));
        setup->OnClick(apply);
        ASSERT_TRUE(shell_test::WaitGui([&] {
            for (const auto& box : boxes.Boxes())
                if (box.title == shell::Gbk("修改个人信息提示")) return true;
            return false;
        }, 10s));
        registry.CloseKind(VLTWindowKind::MainSetupInterface);

        // The close button asks first; "取消" keeps the window, "退出程序" with "下次不再提示" quits.
        GetDataManager().m_ClientOptions.UnShowNextTime = 0;
        int asked = 0;
        for (const char* answer : {"CancelButton", "IDOKButton"}) {
            QTimer::singleShot(50, [&, answer] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    auto* host = dynamic_cast<CUIHostWidget*>(w);
                    auto* dialog = host ? dynamic_cast<QuitInterface*>(host->GetOwner()) : nullptr;
                    if (!dialog || !w->isVisible()) continue;
                    ++asked;
                    if (std::string(answer) == "IDOKButton") {
                        dynamic_cast<COptionUI*>(dialog->GetPaintManager()->FindControl("CloseToOutOpt"))->Selected(true);
                        dynamic_cast<COptionUI*>(dialog->GetPaintManager()->FindControl("UnShowNextTimeOpt"))->Selected(true);
                    }
                    TNotifyUI click;
                    click.sType = "click";
                    click.pSender = dialog->GetPaintManager()->FindControl(answer);
                    dialog->OnClick(click);
                }
            });
            CloseWindow(*main, CloseBy::Button);
            if (std::string(answer) == "CancelButton") {
                EXPECT_EQ(app.GetMainInterface(), main);
                EXPECT_TRUE(main->IsWindowVisible());
            }
        }
        EXPECT_EQ(asked, 2);
        EXPECT_EQ(GetDataManager().m_ClientOptions.CloseToTray, 0);
        EXPECT_EQ(GetDataManager().m_ClientOptions.UnShowNextTime, 1);
        EXPECT_EQ(platform::GetPrivateProfileInt("options", "UnShowNextTime", 0, env.home / "VLTClient.ini"), 1);
    }, false);
}

// The version check in the real program: start-up asks the peer's file server; an update accepted before the
// log-in takes the update path (the update window downloads from the test web server, the program ends and
// the update step is started); the main menu's check asks again with the user's flag.
class AppVersion : public AppLogin {
protected:
    void SetUp() override
    {
        // The web server's thread counts into the baseline of the program's threads.
        ASSERT_TRUE(web.Start());
        AppLogin::SetUp();
        app.GetVersionUpdate().SetWindowTimings({2, 20ms, 2000ms});
        app.GetVersionUpdate().SetRunningCopyFinder([] { return false; });
        zip = testing_support::MakeZip(env.home / "made.zip", {{"VLTClient.dat", "new data"}, {"skins/a.png", "png"}});
        CMD5 md5;
        md5.Update(zip.data(), zip.size());
        offer.updateFlag = 1;
        offer.version = "3.7.0";
        offer.keptText1 = md5.ToString();
        offer.notes = {shell::Gbk("修复了文件传输中断的问题"), shell::Gbk("新增系统更新窗口")};
        offer.files = {{"VLTClient.dat", 1, 0}, {"old", 2, 1}};
    }
    void TearDown() override
    {
        app.GetVersionUpdate().SetRunningCopyFinder({});
        app.m_bUpdatePending.store(false);
        app.m_bRunUpdateScript.store(false);
        app.m_bStartupDone.store(false);
        web.Stop();
        AppLogin::TearDown();
    }
    void UseFileServer()
    {
        WriteIni({server->Port(0)}, holePort,
                 "[VLTFileServer]\r\nNum=1\r\n[Link01]\r\nIP=127.0.0.1\r\nPort=" + std::to_string(server->Files().Port()) + "\r\n");
        const std::string ini = env.home / "VLTClient.ini";
        platform::WritePrivateProfileString("options", "VersionManagerUrl1", ("http://" + web.HostPort() + "/VLT_Version_Manager").c_str(), ini);
        platform::WritePrivateProfileString("options", "VersionManagerUrl2", ("http://" + web.HostPort() + "/second").c_str(), ini);
    }
    std::string Question() const
    {
        return shell::Gbk("客户端最新版本号：3.7.0  \n是否现在更新?\n 点击\"确定\"现在更新\n 点击\"取消\"下次重启时自动更新\n\n"
                          "(如果升级人数过多可能会失败，可稍后升级)").substr(0, 255);
    }
    // Starts the program as main() does; true when it ended by itself within `limit`.
    bool RunProgram(std::chrono::milliseconds limit)
    {
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { toolkit::QuitMessageLoop(); });
        watchdog.start(limit);
        char name[] = "VLTClient";
        char* argv[] = {name, nullptr};
        EXPECT_EQ(app.InitInstance(ReadStartCommandLine(1, argv)), 0);
        const bool ended = watchdog.isActive();
        watchdog.stop();
        return ended;
    }
    std::vector<std::string> Texts()
    {
        std::vector<std::string> texts;
        for (const auto& box : boxes.Boxes()) texts.push_back(box.text);
        return texts;
    }

    peer::WebServer web;
    std::string zip;
    peer::FileServer::VersionScript offer;
};

TEST_F(AppVersion, AtStartUpACurrentAnswerShowsNothingAndADeclinedUpdateStartsNormally)
{
    UseFileServer();
    Run([&](LoginInterface&) {
        ASSERT_EQ(server->Files().VersionChecks().size(), 1u);
        const std::vector<uint8_t> check = server->Files().VersionChecks()[0];
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(check.data())), "3.6.5");
        EXPECT_EQ(check[16], 1);   // not asked by the user
        EXPECT_TRUE(boxes.Boxes().empty());
    });
    EXPECT_TRUE(app.m_bStartupDone.load());
    EXPECT_FALSE(app.m_bUpdatePending.load());
    // An offered update declined: asked once, then the log-in window as usual.
    app.m_bStartupDone.store(false);
    server = std::make_unique<peer::ChatServer>(fixture);
    ASSERT_TRUE(server->Start());
    server->Files().SetVersionScript(offer);
    UseFileServer();
    boxes.answer = 0;
    Run([&](LoginInterface&) {
        EXPECT_EQ(Texts(), std::vector<std::string>{Question()});
        EXPECT_EQ(boxes.Boxes()[0].title, shell::Gbk("系统更新"));
        EXPECT_EQ(boxes.Boxes()[0].buttons, 1);
    });
    EXPECT_FALSE(app.m_bUpdatePending.load());
    EXPECT_EQ(web.RequestCount(), 0u);
}

TEST_F(AppVersion, AnUpdateAcceptedAtStartUpIsInstalledByTheUpdatePathAndTheStepStartsAfterTheEnd)
{
    server->Files().SetVersionScript(offer);
    web.SetReply("/VLT_Version_Manager/3.7.0.zip", {200, "OK", {}, zip});
    UseFileServer();
    std::vector<std::vector<std::string>> started;
    bool loggedInWindow = false, updateWindow = false;
    app.SetProcessLauncher([&](const std::string&, const std::vector<std::string>& argv, const std::vector<std::string>&) {
        started.push_back(argv);
        loggedInWindow = app.GetLoginInterface() != nullptr;
        updateWindow = app.m_pUpdateInterface != nullptr;
        return true;
    });
    EXPECT_TRUE(RunProgram(30s)) << "the update window did not end the program";
    EXPECT_EQ(Texts(), (std::vector<std::string>{Question(), shell::Gbk("Velinta升级程序准备就绪\r\n程序关闭后请等待程序自动拽起")}));
    EXPECT_EQ(testing_support::ReadFile(env.home / "users/System/Update/3.7.0/VLTClient.dat"), "new data");
    EXPECT_EQ(platform::GetPrivateProfileText("options", "VLTVersion", "", 19, env.home / "VLTClient.ini"), "3.7.0");
    // The step: this program in its update mode, waiting for this process, with the two entries.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_FALSE(loggedInWindow);
    EXPECT_FALSE(updateWindow);
    ASSERT_EQ(started[0].size(), 7u);
    EXPECT_EQ(started[0][0], platform::ExecutablePath());
    EXPECT_EQ(started[0][1], "--apply-update");
    EXPECT_EQ(started[0][2], std::to_string(getpid()));
    EXPECT_EQ(started[0][3], env.home.Path());
    EXPECT_EQ(started[0][5], "1:0:VLTClient.dat");
    EXPECT_EQ(started[0][6], "2:1:old");
    EXPECT_EQ(app.m_pUpdateInterface, nullptr);
    EXPECT_EQ(CQDWorkerThreads::Running(), 0);
    server->Stop();
    EXPECT_TRUE(testing_support::WaitUntil([&] { return testing_support::ThreadsBeyond(baseline) == 0; }, 5s));
}

// An answer whose first kept text is no digest: the archive is used unchecked, and the update step the
// program starts refuses (and logs) what would change an account's folder and applies the rest.
TEST_F(AppVersion, AnUpdateWithoutDigestIsAppliedButLeavesTheAccountsFolders)
{
    const std::string mine = env.home / "users/alice/config.ini";
    std::filesystem::create_directories(env.home / "users/alice");
    ASSERT_TRUE(testing_support::WriteFile(mine, "mine"));
    zip = testing_support::MakeZip(env.home / "made.zip", {{"VLTClient.dat", "new data"},
                                                           {"users/alice/config.ini", "theirs"},
                                                           {"users/System/face/new.png", "new"}});
    offer.keptText1 = "3.7.0 release";
    offer.files = {{"VLTClient.dat", 1, 0}, {"users", 1, 1}, {"users/alice/config.ini", 1, 0}, {"users\\alice", 2, 1}};
    server->Files().SetVersionScript(offer);
    web.SetReply("/VLT_Version_Manager/3.7.0.zip", {200, "OK", {}, zip});
    UseFileServer();
    std::vector<std::vector<std::string>> started;
    app.SetProcessLauncher([&](const std::string&, const std::vector<std::string>& argv, const std::vector<std::string>&) {
        started.push_back(argv);
        return true;
    });
    EXPECT_TRUE(RunProgram(30s)) << "the update window did not end the program";
    EXPECT_EQ(Texts(), (std::vector<std::string>{Question(), shell::Gbk("Velinta升级程序准备就绪\r\n程序关闭后请等待程序自动拽起")}));
    ASSERT_EQ(started.size(), 1u);
    ASSERT_EQ(started[0].size(), 9u);
    // The step as the program started it (this process is still there: its wait runs out at once).
    std::vector<char*> stepArgv;
    for (std::string& a : started[0]) stepArgv.push_back(a.data());
    EXPECT_EQ(CVLTUpdateStep::Main(static_cast<int>(stepArgv.size()), stepArgv.data(), 10ms, false), 1);
    EXPECT_EQ(testing_support::ReadFile(env.home / "VLTClient.dat"), "new data");
    EXPECT_EQ(testing_support::ReadFile(env.home / "users/System/face/new.png"), "new");
    EXPECT_EQ(testing_support::ReadFile(mine), "mine");
    std::string log;
    for (const auto& file : std::filesystem::recursive_directory_iterator(env.home / "Log"))
        if (file.is_regular_file()) log += testing_support::ReadFile(file.path().string());
    EXPECT_NE(log.find("CVLTUpdateStep refused [users/alice/config.ini]"), std::string::npos) << log;
    EXPECT_NE(log.find("CVLTUpdateStep refused [users\\alice]"), std::string::npos) << log;
    server->Stop();
}

// The desktop's request to end the program (SIGTERM) while start-up's update window still downloads ends
// the program as the window's own end does: the window closes, shut-down runs, and an update not finished
// starts no update step.
TEST_F(AppVersion, TheDesktopsRequestEndsTheUpdatePathWhileItDownloads)
{
    server->Files().SetVersionScript(offer);
    peer::WebReply slow{200, "OK", {}, zip};
    slow.delay = 20s;
    web.SetReply("/VLT_Version_Manager/3.7.0.zip", slow);
    app.GetVersionUpdate().SetWindowTimings({1, 20ms, 30s});   // the window waits for the answer beyond the watchdog
    UseFileServer();
    std::vector<std::vector<std::string>> started;
    app.SetProcessLauncher([&](const std::string&, const std::vector<std::string>& argv, const std::vector<std::string>&) {
        started.push_back(argv);
        return true;
    });
    bool raised = false;
    QTimer asker;
    asker.setInterval(20ms);
    QObject::connect(&asker, &QTimer::timeout, [&] {
        if (app.m_pUpdateInterface == nullptr || web.RequestCount() == 0) return;
        asker.stop();
        raised = raise(SIGTERM) == 0;
    });
    asker.start();
    EXPECT_TRUE(RunProgram(15s)) << "the desktop's request did not end the update path";
    EXPECT_TRUE(raised) << "the update window did not open";
    EXPECT_EQ(app.m_pUpdateInterface, nullptr);
    EXPECT_TRUE(started.empty()) << "an unfinished update started its step";
    EXPECT_FALSE(platform::FileExists(env.home / "users/System/Update/3.7.0/VLTClient.dat"));
}

TEST_F(AppVersion, TheMenusCheckTellsTheUserEachTimeAndOpensOneUpdateWindow)
{
    UseFileServer();
    peer::WebReply slow{200, "OK", {}, zip};
    slow.delay = 20s;
    web.SetReply("/VLT_Version_Manager/3.7.0.zip", slow);
    Run([&](LoginInterface& login) {
        MainInterface* main = LogIn(login);
        ASSERT_NE(main, nullptr);
        EXPECT_TRUE(boxes.Boxes().empty());
        // The menu's check goes to the file server of the list the chat server sends after the main window
        // opens; before that list it does nothing (a busy machine can be that early). The server read from
        // VLTClient.ini at start-up is no sign of it: the request for the list (244) empties the map first,
        // so the list is in once the request went out and a current server is there again.
        ASSERT_TRUE(shell_test::WaitGui([&] {
            CVLTDataManager& dm = GetDataManager();
            return server->Count(244) > 0 && dm.GetFromFileServerMap(dm.GetCurFileServerIndex()) != nullptr;
        }, 20s));
        // A check the user did not ask for shows nothing.
        std::size_t checks = server->Files().VersionChecks().size();
        GetDataManager().ConnectTransFileLink();
        ASSERT_TRUE(shell_test::WaitGui([&] { return GetDataManager().GetTransFileLink() == nullptr; }, 5s));
        EXPECT_EQ(server->Files().VersionChecks().size(), checks + 1);
        EXPECT_EQ(server->Files().VersionChecks().back()[16], 1);   // not asked by the user
        EXPECT_TRUE(boxes.Boxes().empty());
        EXPECT_FALSE(app.GetVersionUpdate().IsAskedByUser());
        const std::string current = shell::Gbk("当前版本为最新版，不需要更新！");
        for (int i = 1; i <= 2; ++i) {
            main->OnMenuClick("MainSetupMenu_Update");
            // A loaded machine can take seconds for the link, the answer and the box.
            ASSERT_TRUE(shell_test::WaitGui([&] { return boxes.Boxes().size() == static_cast<std::size_t>(i); }, 20s)) << i;
            EXPECT_EQ(boxes.Boxes().back().text, current);
            EXPECT_EQ(boxes.Boxes().back().title, shell::Gbk("系统更新"));
            EXPECT_EQ(server->Files().VersionChecks().back()[16], 0);   // asked by the user
        }
        EXPECT_TRUE(app.GetVersionUpdate().IsAskedByUser());
        // An offered update, accepted: the main window opens the update window; a second offer raises it.
        server->Files().SetVersionScript(offer);
        CVLTWindowRegistry& registry = app.GetWindowRegistry();
        for (int i = 0; i < 2; ++i) {
            main->OnMenuClick("MainSetupMenu_Update");
            ASSERT_TRUE(shell_test::WaitGui([&] { return boxes.Boxes().size() == 3u + i; }, 20s));
            EXPECT_EQ(boxes.Boxes().back().text, Question());
            ASSERT_TRUE(shell_test::WaitGui([&] { return registry.Find(VLTWindowKind::UpdateInterface, std::string()); }, 5s));
            EXPECT_TRUE(shell_test::WaitGui([&] { return GetDataManager().GetTransFileLink() == nullptr; }, 5s));
        }
        EXPECT_EQ(registry.Size(), 1u);
        auto* window = registry.FindAs<UpdateInterface>(VLTWindowKind::UpdateInterface, std::string());
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->GetVersion(), "3.7.0");
        EXPECT_EQ(app.m_pUpdateInterface, nullptr);   // start-up's slot stays empty
        window->Close(1);
        shell_test::WaitGui([&] { return registry.Find(VLTWindowKind::UpdateInterface, std::string()) == nullptr; }, 2s);
        // The web server's thread still holding the stalled answer goes, and the server with it.
        web.Stop();
    });
}

}  // namespace
