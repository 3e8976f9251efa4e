#include "shell/CVLTClientApp.h"

#include <csignal>
#include <cstring>

#include "data/CVLTDataManager.h"
#include "data/VLTContactRecords.h"
#include "foundation/CQDLogManager.h"
#include "platform/CrashReport.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "platform/MessageRouter.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/SingleInstance.h"
#include "shell/MainInterface.h"
#include "shell/CSingleInstanceChannel.h"
#include "shell/LoginInterface.h"
#include "toolkit/UIApplication.h"

namespace {

constexpr const char* kWindowTitle = "VLTClient";
// How long a second copy waits for the first one to answer its raise request.
constexpr int kRaiseTimeoutMs = 1000;
// A closed-event wait longer than this is logged (it goes on waiting).
constexpr std::chrono::seconds kSlowClose{5};

bool DefaultLauncher(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    return platform::SpawnDetached(path, argv, env) > 0;
}

}  // namespace

CVLTClientApp& GetApp()
{
    static CVLTClientApp app;
    return app;
}

CVLTClientApp::CVLTClientApp() : m_MainServices(GetDataManager()), m_Launcher(&DefaultLauncher) {}

CVLTClientApp::~CVLTClientApp() = default;

// ---- Pieces ---------------------------------------------------------------------------------------

std::string CVLTClientApp::JoinCommandLine(int argc, char** argv)
{
    std::string text;
    for (int i = 1; i < argc && argv && argv[i]; ++i) {
        const std::string arg = argv[i];
        if (arg == "--home") {   // the program directory option of main(), with its value
            ++i;
            continue;
        }
        if (arg.rfind("--home=", 0) == 0) continue;
        if (!text.empty()) text += ' ';
        text += arg;
    }
    return text;
}

bool CVLTClientApp::RewriteVersion(const std::string& iniPath)
{
    const std::string version = platform::GetPrivateProfileText("options", "VLTVersion", kVersion, 19, iniPath);
    if (version == kVersion) return false;
    return platform::WritePrivateProfileString("options", "VLTVersion", kVersion, iniPath);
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
    if (m_pLoginInterface && !m_pLoginInterface->IsDestroyed()) m_pLoginInterface->Close();
    toolkit::QuitMessageLoop();
}

MainInterface* CVLTClientApp::CreateMainWindow()
{
    MainInterface* main = MainInterface::CreateMainWindow(GetDataManager());
    if (main) m_MainClosed = main->GetClosedEvent();
    return main;
}

MainInterface* CVLTClientApp::GetMainInterface() const { return MainInterface::Current(); }

void CVLTClientApp::RaiseFirstWindow()
{
    CWindowWnd* window = GetMainInterface();
    if (!window) window = m_pLoginInterface;
    if (!window || window->IsDestroyed()) return;
    window->ShowWindow(true, true);
    window->BringToFront();
}

// ---- Start-up and shut-down ---------------------------------------------------------------------------

int CVLTClientApp::InitInstance(int argc, char** argv)
{
    m_argc = argc;
    m_argv = argv;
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
    // 5. A send to a closed socket reports an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // 6. The data manager: configuration, resource archive, database, fonts, threads.
    CVLTDataManager& dm = GetDataManager();
    dm.SetShellServices(&m_Services);
    InstallWindowHooks();
    dm.Init();
    // 7. The command line as one text.
    m_strCommandLine = JoinCommandLine(argc, argv);
    // 8. Single instance.
    if (!CheckSingleInstance()) {
        dm.SetShellServices(nullptr);
        toolkit::ShutdownGui();
        platform::ShutdownRouter();
        return 1;
    }
    // 14-15. The version check. The version question is asked by the file link that LoadFileServerFromFile
    // connects; while the program has no version check no link exists that could answer, and start-up goes
    // on at once instead of waiting three seconds for an answer that cannot come.
    dm.LoadFileServerFromFile();
    if (dm.GetTransFileLink() != nullptr) {
        WaitForVersionAnswer(m_nVersionWaitRounds, m_VersionWaitStep);
        dm.SetTransFileLink(nullptr);
    } else {
        m_bStartupDone.store(true, std::memory_order_release);
    }
    // 16. An accepted update would take the update path; the self-update window does not exist yet.
    if (m_bUpdatePending.load(std::memory_order_acquire))
        CQDLogManager::WriteLog(1, "CVLTClientApp::InitInstance update pending, no update window: normal start");
    const int result = RunNormalPath();
    ShutDown();
    if (result == 0 && m_bRestart.load()) StartAgain();
    return result;
}

int CVLTClientApp::ApplyAutoLoginCommandLine(LOGIN_USER_INFO& record, bool& login)
{
    // The auto-login command line of the market terminal is read by the log-in window's parser.
    (void)record;
    login = false;
    return -1;
}

bool CVLTClientApp::ShowLoginWindow(bool restart, const LOGIN_USER_INFO* commandLineLogin)
{
    auto* login = new LoginInterface(restart ? 1 : 0);
    m_pLoginInterface = login;
    if (commandLineLogin) login->SetCommandLineLogin(*commandLineLogin);
    if (!login->Create(nullptr, kWindowTitle,
                       WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU,
                       WS_EX_TOOLWINDOW | WS_EX_STATICEDGE | WS_EX_APPWINDOW, 0)) {
        m_pLoginInterface = nullptr;
        delete login;
        return false;
    }
    m_LoginClosed = login->GetClosedEvent();
    GetDataManager().DeleteTaskbarTab(login->GetHWND());
    login->SetTopmost(true);
    login->CenterWindow();
    login->ShowWindow(true, true);
    login->BringToFront();
    if (m_pLoginInterface != login) return true;   // gone already
    if (commandLineLogin) login->SelectLoginUser();
    else login->InitLoginUserCombo();
    return true;
}

int CVLTClientApp::RunNormalPath()
{
    const bool restart = IsRestartedCopy();
    LOGIN_USER_INFO record;
    bool login = false;
    if (!restart) {
        const int exitCode = ApplyAutoLoginCommandLine(record, login);
        if (exitCode >= 0) return exitCode;
    }
    const bool shown = ShowLoginWindow(restart, login ? &record : nullptr);
    explicit_bzero(static_cast<void*>(&record), sizeof record);
    if (!shown) return 0;
    toolkit::RunMessageLoop();
    WaitForWindowsClosed();
    return 0;
}

void CVLTClientApp::InstallWindowHooks()
{
    CVLTDataManager& dm = GetDataManager();
    // Log-out and the logged-in-elsewhere box end in a restart.
    MainInterface::SetLogoutHandler([this] { RequestRestart(); });
    // The main window's clean-up closes its child windows; their closed events are waited for too.
    MainInterface::SetChildWindowCloser([this] {
        for (auto& closed : m_WindowRegistry.CloseAll())
            if (closed) m_ChildClosed.push_back(std::move(closed));
    });
    m_MainServices.SetLoginWindowFinder([this]() -> platform::HWND {
        return m_pLoginInterface && !m_pLoginInterface->IsDestroyed() ? m_pLoginInterface->GetHWND() : nullptr;
    });
    CVLTMainServices::InstallHistoryStore(dm);
}

void CVLTClientApp::WaitForWindowsClosed()
{
    // Windows still open when the loop ended are closed now, so that their closed events come.
    if (m_pLoginInterface && !m_pLoginInterface->IsDestroyed()) m_pLoginInterface->Close();
    if (MainInterface* main = GetMainInterface()) {
        m_MainClosed = main->GetClosedEvent();
        main->Close();
    }
    for (auto& closed : m_WindowRegistry.CloseAll())
        if (closed) m_ChildClosed.push_back(std::move(closed));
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

void CVLTClientApp::ShutDown()
{
    // The raise channel goes first: a restarted copy makes its own, which must not be removed after it.
    if (m_pChannel) m_pChannel->Close();
    m_pChannel.reset();
    CVLTDataManager& dm = GetDataManager();
    dm.Uninit();
    dm.SetMainWindow(nullptr);
    dm.SetShellServices(nullptr);
    MainInterface::SetLogoutHandler({});
    MainInterface::SetChildWindowCloser({});
    toolkit::ShutdownGui();
    platform::ShutdownRouter();
}
