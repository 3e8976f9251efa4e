#include "shell/CVLTClientApp.h"

#include "link/CVLTOldTransFileManager.h"
#include "link/CVLTTransFileManager.h"
#include "link/CVLTUserLink.h"

#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <utility>

#include <unistd.h>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTContactRecords.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CQDWorkerThreads.h"
#include "platform/CrashReport.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "platform/MessageRouter.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/QuitSignals.h"
#include "platform/SingleInstance.h"
#include "shell/MainInterface.h"
#include "shell/CSingleInstanceChannel.h"
#include "shell/CVLTIncomingMessages.h"
#include "shell/Desktop.h"
#include "shell/LoginInterface.h"
#include "shell/ShellText.h"
#include "shell/StartCommandLine.h"
#include "shell/WiringFault.h"
#include "shell/UpdateInterface.h"
#include "toolkit/UIApplication.h"

namespace {

// The application of the program object that exists.
std::atomic<CVLTClientApp*> g_app{nullptr};

constexpr const char* kWindowTitle = "VLTClient";
// How long a second copy waits for the first one to answer its raise request.
constexpr int kRaiseTimeoutMs = 1000;
// Logged when the market terminal started the program with a log-in: "**************Velinta拽起***************".
constexpr const char* kLaunchedBanner = "**************Velinta\xD7\xA7\xC6\xF0***************";
// A closed-event wait longer than this is logged (it goes on waiting).
constexpr std::chrono::seconds kSlowClose{5};
// How long shut-down waits for the link's worker threads (questions on boxes, delayed notices).
constexpr std::chrono::seconds kWorkerWait{5};

// The chat link, when there is one, for a step of the end.
template <class Step>
void WithChatLink(CVLTDataManager& dm, Step step)
{
    const CVLTDataManager::UserLinkHold hold = dm.HoldUserLink();
    if (auto* link = dynamic_cast<CVLTUserLink*>(hold.Get())) step(*link);
}

bool DefaultLauncher(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    return platform::SpawnDetached(path, argv, env) > 0;
}

}  // namespace

CVLTClientApp& GetApp()
{
    CVLTClientApp* app = g_app.load();
    if (app == nullptr) EndForWiringFault("GetApp", "a window asked for the application before the program object was made");
    return *app;
}

CVLTClientApp::CVLTClientApp(const CVLTAppParts& parts)
    : m_Desktop(parts.desktop), m_Services(parts.shellServices), m_MainServices(parts.mainServices), m_WindowRegistry(parts.registry),
      m_MainParts(parts.mainParts), m_VersionUpdate(parts.versionUpdate), m_MainCommands(parts.mainCommands),
      m_Launcher(&DefaultLauncher)
{
    CVLTClientApp* none = nullptr;
    if (!g_app.compare_exchange_strong(none, this))
        EndForWiringFault("CVLTClientApp::CVLTClientApp", "a second program object was made while one exists");
}

CVLTClientApp::~CVLTClientApp()
{
    CVLTClientApp* self = this;
    g_app.compare_exchange_strong(self, nullptr);
}

// ---- Pieces ---------------------------------------------------------------------------------------

bool CVLTClientApp::RewriteVersion(const std::string& iniPath)
{
    const std::string version = platform::GetPrivateProfileText("options", "VLTVersion", kVersion, 19, iniPath);
    if (version == kVersion) return false;
    return platform::WritePrivateProfileString("options", "VLTVersion", kVersion, iniPath);
}

PENDING_UPDATE CVLTClientApp::ReadPendingUpdate(const std::array<char, kPendingUpdateSize>& block)
{
    constexpr std::size_t kCopied = kPendingUpdateSize - 1;   // the answer's copy; the last byte stays 0
    constexpr std::size_t kBody = 8;
    constexpr std::size_t kT = kBody + 5;
    constexpr std::size_t kNoteSize = 256;
    const auto u16 = [&](std::size_t at) -> std::size_t {
        if (at + 2 > kCopied) return 0;
        return static_cast<unsigned char>(block[at]) | (static_cast<std::size_t>(static_cast<unsigned char>(block[at + 1])) << 8);
    };
    const auto text = [&](std::size_t at, std::size_t maxLen) {
        if (at >= kCopied) return std::string();
        return std::string(block.data() + at, ::strnlen(block.data() + at, std::min(maxLen, kCopied - at)));
    };
    PENDING_UPDATE update;
    update.version = text(kT + 128, 19);
    update.keptTexts[0] = text(kT, 63);
    update.keptTexts[1] = text(kT + 64, 63);
    const std::size_t noteCount = u16(kT + 148 + 4);
    for (std::size_t i = 0; i < noteCount; ++i) {
        const std::size_t at = kT + 154 + i * kNoteSize;
        if (at + kNoteSize > kCopied) break;
        update.notes.push_back(text(at, kNoteSize - 1));
    }
    const std::size_t fileHeader = kT + 154 + kNoteSize * std::max<std::size_t>(noteCount, 1);
    const std::size_t fileCount = u16(fileHeader + 4);
    for (std::size_t i = 0; i < fileCount; ++i) {
        const std::size_t at = fileHeader + 6 + i * PENDING_UPDATE::kFileEntrySize;
        if (at + PENDING_UPDATE::kFileEntrySize > kCopied) break;
        std::array<char, PENDING_UPDATE::kFileEntrySize> entry;
        std::memcpy(entry.data(), block.data() + at, entry.size());
        update.files.push_back(entry);
    }
    return update;
}

bool CVLTClientApp::WaitForVersionAnswer(int rounds, std::chrono::milliseconds step)
{
    // The version question may be a message box shown through the GUI thread, so the wait keeps the
    // events (and the router's sends) running instead of sleeping.
    for (int i = 0; i < rounds && !m_bStartupDone.load(std::memory_order_acquire); ++i)
        toolkit::ProcessEventsFor(step);
    const bool answered = m_bStartupDone.load(std::memory_order_acquire);
    m_bStartupDone.store(true, std::memory_order_release);
    return answered;
}

void CVLTClientApp::SetUpdatePlan(std::vector<UPDATE_ENTRY> entries, std::string updateDir)
{
    std::lock_guard<std::mutex> guard(m_UpdatePlanLock);
    m_UpdateEntries = std::move(entries);
    m_UpdateDir = std::move(updateDir);
}

bool CVLTClientApp::StartUpdateStep()
{
    if (!m_bRunUpdateScript.load() || m_bUpdateStepStarted.exchange(true)) return false;
    std::vector<UPDATE_ENTRY> entries;
    std::string updateDir;
    {
        std::lock_guard<std::mutex> guard(m_UpdatePlanLock);
        entries = m_UpdateEntries;
        updateDir = m_UpdateDir;
    }
    // The step is this program's own file in its update mode; it restarts the program when it is done.
    const std::string path = platform::ExecutablePath();
    const std::vector<std::string> argv =
        CVLTUpdateStep::BuildArguments(path, static_cast<long>(::getpid()), platform::ProgramDir(), updateDir, entries);
    const bool started = m_Launcher && m_Launcher(path, argv, {"VELINTA_HOME=" + platform::GbkToUtf8Std(platform::ProgramDir())});
    CQDLogManager::WriteLog(started ? 0 : 1, "CVLTClientApp::StartUpdateStep %s with %d entries", started ? "started" : "failed",
                            static_cast<int>(entries.size()));
    return started;
}

bool CVLTClientApp::CheckSingleInstance()
{
    CVLTDataManager& dm = GetDataManager();
    if (dm.m_ClientOptions.MultiInstance == 1) return true;
    const platform::InstanceResult result = platform::AcquireSingleInstance(m_strInstanceName);
    if (result == platform::InstanceResult::AlreadyRunning) {
        // A restarted copy goes on although the old copy may still hold the lock.
        if (IsRestartedCopy()) return true;
        const bool answered =
            CSingleInstanceChannel::AskToRaise(platform::SingleInstanceChannelPath(m_strInstanceName), kRaiseTimeoutMs);
        CQDLogManager::WriteLog(0, "CVLTClientApp::CheckSingleInstance another copy runs (%s)",
                                answered ? "raised" : "no answer");
        dm.Uninit();
        return false;
    }
    if (result == platform::InstanceResult::Failed)
        CQDLogManager::WriteLog(1, "CVLTClientApp::CheckSingleInstance no lock for %s, taken as the only copy",
                                m_strInstanceName.c_str());
    // The lock holder answers the raise requests of later copies.
    m_pChannel = std::make_unique<CSingleInstanceChannel>([this] { RaiseFirstWindow(); });
    m_pChannel->Listen(platform::SingleInstanceChannelPath(m_strInstanceName));
    return true;
}

bool CVLTClientApp::StartAgain()
{
    if (m_bRestartStarted.exchange(true)) return false;   // exactly one new copy
    const std::string path = m_strProgramPath.empty() ? platform::ExecutablePath() : m_strProgramPath;
    std::vector<std::string> env;
    // The new copy uses the same program directory, and goes on holding the single-instance lock.
    env.push_back("VELINTA_HOME=" + platform::GbkToUtf8Std(platform::ProgramDir()));
    const std::string lock = platform::InheritSingleInstanceLock(m_strInstanceName);
    if (!lock.empty()) env.push_back(lock);
    const bool started = m_Launcher && m_Launcher(path, {path, kRestartCommandLine}, env);
    if (!started) CQDLogManager::WriteLog(1, "CVLTClientApp::StartAgain %s did not start", path.c_str());
    return started;
}

// ---- Services for the windows -----------------------------------------------------------------------

void CVLTClientApp::RequestRestart()
{
    m_bRestart.store(true);
    if (MainInterface* main = GetMainInterface()) main->Close();
    if (LoginInterface* login = GetLoginInterface()) login->Close();
    toolkit::QuitMessageLoop();
}

MainInterface* CVLTClientApp::CreateMainWindow()
{
    MainInterface* main = MainInterface::CreateMainWindow(GetDataManager(), m_Desktop, m_MainCommands);
    if (main) m_MainClosed = main->GetClosedEvent();
    return main;
}

MainInterface* CVLTClientApp::GetMainInterface() const { return MainInterface::Current(); }

LoginInterface* CVLTClientApp::GetLoginInterface() const
{
    CWindowWnd* window = CWindowWnd::FromHandle(LoginInterface::CurrentHandle());
    return window && !window->IsDestroyed() ? dynamic_cast<LoginInterface*>(window) : nullptr;
}

void CVLTClientApp::RaiseFirstWindow()
{
    CWindowWnd* window = GetMainInterface();
    if (!window) window = GetLoginInterface();
    if (!window || window->IsDestroyed()) return;
    window->ShowWindow(true, true);
    window->BringToFront();
}

// ---- Start-up and shut-down ---------------------------------------------------------------------------

int CVLTClientApp::InitInstance(const START_COMMAND_LINE& command)
{
    if (m_strProgramPath.empty()) m_strProgramPath = platform::ExecutablePath();
    if (m_strInstanceName.empty()) m_strInstanceName = platform::ExecutableBaseName(m_strProgramPath);
    const std::string programDir = platform::ProgramDir();

    // 1. The QApplication exists (main made it); the toolkit joins its loop.
    platform::RestartRouter();
    toolkit::InitGui();
    // 2. From here on a fault writes the dump only.
    platform::CCrashReport::InstallMiniDumpFilter(programDir);
    // 4. The version text of the settings file.
    RewriteVersion(platform::JoinPath(programDir, "VLTClient.ini"));
    // 5. A send to a closed socket reports an error instead of ending the process; the desktop's requests to
    //    end the program (session log-out, a terminal's Ctrl+C) end it the way its own "quit" does.
    std::signal(SIGPIPE, SIG_IGN);
    m_nQuitSignalFd = platform::InstallQuitSignals();
    //    They are the program's for this call only: a process that goes on after it (a test's) ends on them
    //    again instead of writing them into a pipe nobody reads.
    struct QuitSignalsRestorer {
        ~QuitSignalsRestorer() { platform::RestoreQuitSignals(); }
    } restoreQuitSignals;
    // 6. The data manager: configuration, resource archive, database, fonts, threads.
    CVLTDataManager& dm = GetDataManager();
    dm.SetShellServices(&m_Services);
    m_MainParts.ReadOldFileServer();
    dm.Init();
    // 7. The command line (main() read it first thing).
    m_bRestartedCopy = command.kind == START_COMMAND_LINE::Restart;
    // 8. Single instance.
    if (!CheckSingleInstance()) {
        dm.SetShellServices(nullptr);
        toolkit::ShutdownGui();
        platform::ShutdownRouter();
        return 1;
    }
    // 14-15. The version check: LoadFileServerFromFile connects the version link, which asks at once. When
    // no link could be connected no answer can come, and start-up goes on without waiting.
    dm.LoadFileServerFromFile();
    if (dm.GetTransFileLink() != nullptr) {
        WaitForVersionAnswer(m_nVersionWaitRounds, m_VersionWaitStep);
        dm.RetireTransFileLink();
    } else {
        m_bStartupDone.store(true, std::memory_order_release);
    }
    // 16. An update accepted before the log-in takes the update path.
    if (m_bUpdatePending.load(std::memory_order_acquire)) {
        const int result = RunUpdatePath();
        ShutDown();
        // The update step waits for this process to end before it touches a file.
        StartUpdateStep();
        return result;
    }
    const int result = RunNormalPath(command);
    ShutDown();
    if (result == 0 && m_bRestart.load()) StartAgain();
    // An update the main window finished (its step usually started at once).
    StartUpdateStep();
    return result;
}

int CVLTClientApp::RunUpdatePath()
{
    const PENDING_UPDATE update = ReadPendingUpdate(m_PendingUpdate);
    m_VersionUpdate.WarnOfRunningCopy();
    UpdateInterface* window = UpdateInterface::Open(GetDataManager(), nullptr, update, m_VersionUpdate.WindowTimings());
    if (window == nullptr) {
        m_Services.ShowMessageBox(nullptr, shell::Gbk("Velinta更新模块启动失败！"), shell::Gbk("提示"), 0, 0);
        return 0;
    }
    std::shared_ptr<platform::ManualResetEvent> closed = window->GetClosedEvent();
    RunMessageLoopUntilQuit();
    if (CWindowWnd* open = m_pUpdateInterface) open->Close(1);
    if (closed) toolkit::WaitPumpingEvents(*closed, kSlowClose);
    return 0;
}

int CVLTClientApp::ApplyAutoLoginRequest(const START_COMMAND_LINE& command)
{
    switch (command.kind) {
    case START_COMMAND_LINE::EndSilently:
        return 1;
    case START_COMMAND_LINE::AccountError:
    case START_COMMAND_LINE::PasswordError:
        m_Services.ShowMessageBox(nullptr, command.message, command.title, 0, 0);
        return 1;
    case START_COMMAND_LINE::Login: {
        const std::string account = vlt::FieldText(command.user.userName);
        CQDLogManager::InitLog(platform::JoinPath(platform::ProgramDir(), "users/" + account));
        CQDLogManager::WriteLog(0, "%s", kLaunchedBanner);
        if (!command.backupFolder.empty()) ImportBackup(command.backupFolder);
        return -1;
    }
    default:
        return -1;
    }
}

void CVLTClientApp::ImportBackup(const std::string& backupFolder)
{
    const std::string title = shell::Gbk("备份提示");
    m_Services.ShowMessageBox(nullptr, shell::Gbk("点击 \"确定\" 开始恢复Velinta备份，大约需要30秒，请耐心等待。"), title, 0, 0);
    const int result = GetDataManager().ImportUserLogs(backupFolder);
    CQDLogManager::WriteLog(0, "CVLTClientApp::ImportBackup %s result %d", backupFolder.c_str(), result);
    // A refused folder or one not fully brought in is kept (and says so); a missing one is just a failure.
    const char* closing = result == 0 ? "备份恢复完成" : result == -1 ? "备份恢复失败" : "备份恢复失败，备份文件夹已保留";
    m_Services.ShowMessageBox(nullptr, shell::Gbk(closing), title, 0, 0);
}

bool CVLTClientApp::ShowLoginWindow(bool restart, const LOGIN_USER_INFO* commandLineLogin)
{
    auto* login = new LoginInterface(m_Desktop, m_MainServices, m_LoginTimings, restart);
    if (commandLineLogin) login->SetCommandLineLogin(*commandLineLogin);
    if (!login->ShowLoginWindow()) return false;   // a window that failed to be made deletes itself
    m_LoginClosed = login->GetClosedEvent();
    if (GetLoginInterface() != login) return true;   // gone already
    if (commandLineLogin) login->SelectLoginUser();
    else login->InitLoginUserCombo();
    return true;
}

int CVLTClientApp::RunNormalPath(const START_COMMAND_LINE& command)
{
    const bool restart = command.kind == START_COMMAND_LINE::Restart;
    if (!restart) {
        const int exitCode = ApplyAutoLoginRequest(command);
        if (exitCode >= 0) return exitCode;
    }
    const bool login = command.kind == START_COMMAND_LINE::Login;
    if (!ShowLoginWindow(restart, login ? &command.user : nullptr)) return 0;
    RunMessageLoopUntilQuit();
    WaitForWindowsClosed();
    return 0;
}

void CVLTClientApp::RunMessageLoopUntilQuit()
{
    // A request that came before the loop waits on the pipe and ends the loop as soon as it runs.
    std::unique_ptr<QSocketNotifier> quitSignals;
    if (m_nQuitSignalFd >= 0) {
        quitSignals = std::make_unique<QSocketNotifier>(m_nQuitSignalFd, QSocketNotifier::Read);
        QObject::connect(quitSignals.get(), &QSocketNotifier::activated, [this] {
            const int signalNumber = platform::TakeQuitSignal(m_nQuitSignalFd);
            if (signalNumber == 0) return;
            CQDLogManager::WriteLog(0, "CVLTClientApp::RunMessageLoopUntilQuit signal %d: the program ends", signalNumber);
            toolkit::QuitMessageLoop(0);
        });
    }
    toolkit::RunMessageLoop();
}

void CVLTClientApp::CloseChildWindows()
{
    for (auto& closed : m_WindowRegistry.CloseAll())
        if (closed) m_ChildClosed.push_back(std::move(closed));
}

std::size_t CVLTClientApp::WaitForChildWindowsClosed(std::chrono::milliseconds limit)
{
    const std::vector<std::shared_ptr<platform::ManualResetEvent>> events = std::exchange(m_ChildClosed, {});
    for (const auto& closed : events)
        if (closed && !toolkit::WaitPumpingEvents(*closed, limit))
            CQDLogManager::WriteLog(1, "CVLTClientApp::WaitForChildWindowsClosed a window did not close");
    return events.size();
}

void CVLTClientApp::WaitForWindowsClosed()
{
    // Windows still open when the loop ended are closed now, so that their closed events come.
    if (LoginInterface* login = GetLoginInterface()) login->Close();
    if (MainInterface* main = GetMainInterface()) {
        m_MainClosed = main->GetClosedEvent();
        main->Close();
    }
    CloseChildWindows();
    // The windows delete themselves on the GUI thread after their final message, so the wait keeps the
    // events running; it has no time limit, a slow one is logged.
    std::vector<std::shared_ptr<platform::ManualResetEvent>> events = {m_LoginClosed, m_MainClosed};
    events.insert(events.end(), m_ChildClosed.begin(), m_ChildClosed.end());
    for (const auto& closed : events) {
        if (!closed) continue;
        if (!toolkit::WaitPumpingEvents(*closed, kSlowClose)) {
            CQDLogManager::WriteLog(1, "CVLTClientApp::WaitForWindowsClosed a window is slow to close");
            toolkit::WaitPumpingEvents(*closed, std::chrono::milliseconds(-1));
        }
    }
}

void CVLTClientApp::TellMessagesNotKept(const std::map<std::pair<int, std::string>, int>& notKept)
{
    if (notKept.empty()) return;
    QString text = QString::fromUtf8("磁盘空间不足，以下会话收到的消息未能保存，已丢失：");
    for (const auto& [conversation, count] : notKept)
        text += QString::fromUtf8("\r\n%1 %2：%3 条")
                    .arg(QString::fromUtf8(conversation.first == 1 ? "群" : "好友"), shell::FromGbk(conversation.second))
                    .arg(count);
    CQDLogManager::WriteLog(1, "CVLTClientApp::TellMessagesNotKept %s", shell::ToGbk(text).c_str());
    // Asked by the program itself once its windows are gone: it takes no keys from any other window.
    MessageBoxManner manner;
    manner.unasked = true;
    manner.escapeCancels = true;
    manner.atEnd = true;
    m_Desktop.MessageBox(nullptr, text, QString::fromUtf8("警告"), 1, 0, QString(), QString(), manner);
}

void CVLTClientApp::ShutDown()
{
    // The raise channel goes first: a restarted copy makes its own, which must not be removed after it.
    if (m_pChannel) m_pChannel->Close();
    m_pChannel.reset();
    CVLTDataManager& dm = GetDataManager();
    // Stored messages the pacer had not handed to the main window yet are written to the history now, and so is
    // every message the chat link reads until its connection has ended. The pacer ends first; the link makes no
    // connection from here on and reads on: the live messages it reads and posts to the main window, which is
    // gone or going, join the stored ones when their posts are dropped. The end takes that queue, a queue's
    // worth at a time (a burst waiting in the user's folder is not all read into memory at once), until the link
    // has ended: the link shuts its write side once what was read is written and receipted, reads on until the
    // server ends the connection or the end's bound, and closes. A write that fails (a full disk) ends the
    // taking: what is left stays with the queue, in its file for the next start.
    dm.StopKeepMsgPacer();
    bool storeFailed = false;
    // What waits when it is called, a queue's worth at a time; what comes meanwhile waits for the next call.
    auto storeLeft = [&dm, &storeFailed] {
        for (std::size_t waiting = dm.GetKeepMsgCount(); waiting > 0 && !storeFailed;) {
            auto left = dm.TakeKeepMsgsForQuit(std::min(waiting, CVLTKeepMsgQueue::kInMemory));
            if (left.empty()) return;
            waiting -= std::min(waiting, left.size());
            storeFailed = CVLTIncomingMessages::StoreLeftOnQuit(dm, std::move(left)) < 0;
        }
    };
    WithChatLink(dm, [&storeLeft](CVLTUserLink& link) {
        link.BeginEnd();
        link.FinishEnd(storeLeft);
    });
    // What the link handed on last (its posts dropped now); a message written now gets no receipt.
    if (platform::IsGuiThread()) platform::ProcessPending();
    while (!storeFailed && dm.GetKeepMsgCount() > 0) storeLeft();
    dm.Uninit();
    // What is left goes into the user's folder for the next start (Uninit); what could go nowhere is told.
    TellMessagesNotKept(dm.TakeKeepMsgsNotKept());
    // The link's worker threads: with the loop ended their boxes answer 0, and with the link gone they send
    // nothing, so they end at once; the wait pumps, since one may be handing something to the GUI thread.
    CQDWorkerThreads::WaitAllDone(kWorkerWait);
    // Transfers still running end with the program (their links and threads are stopped here).
    m_MainParts.Transfers().Shutdown();
    m_MainParts.OldTransfers().Shutdown();
    dm.SetMainWindow(nullptr);
    dm.SetShellServices(nullptr);
    toolkit::ShutdownGui();
    platform::ShutdownRouter();
}
