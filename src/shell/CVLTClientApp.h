// CVLTClientApp — the application object: the whole life of the process after main() has made the
// QApplication. InitInstance prepares the process (dump handler, version text, SIGPIPE, data manager,
// single instance), waits for the version answer while a version check exists, shows the log-in window,
// runs the message loop, waits for the windows' closed events while still processing events, shuts down
// (the chat link reads on until its connection has ended, see ShutDown; the link's worker threads are waited
// for, bounded), and starts the program again with the command line
// "restart" when a log-out asked for it.
//
// The program object (src/app) builds it with the parts it owns and registers it as the one of the process
// (GetApp()); the windows reach it for the window pointers and the flags below. The
// version-answer fields are written by the file link's receive thread: the block and the update flag first,
// then the start-up-done flag (release); start-up reads them after it has seen that flag (acquire).
//
// Ownership: the windows own themselves (they delete themselves after their final message) and clear their
// pointer here in their destructors. The object owns the raise channel; the shell and main services, the window
// registry, the main window's parts and the version update belong to the program object, which outlives it.
// Threads: InitInstance, RequestRestart, CreateMainWindow and RaiseFirstWindow on the GUI thread; the flags
// from any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ManualResetEvent.h"
#include "shell/CVLTAppShellServices.h"
#include "shell/CVLTMainServices.h"
#include "shell/CVLTMainWindowParts.h"
#include "shell/CVLTUpdateStep.h"
#include "shell/CVLTVersionUpdate.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/LoginInterface.h"

class MainInterface;
class WindowImplBase;
class CSingleInstanceChannel;
struct LOGIN_USER_INFO;
struct START_COMMAND_LINE;
struct MainInterfaceCommands;
struct Desktop;

// What the pending version answer offers (read by start-up for the self-update window): the new version,
// the note lines in order and the file entries (168 bytes each, as the update window reads them).
struct PENDING_UPDATE {
    static constexpr std::size_t kFileEntrySize = 168;
    std::string version;                                      // GBK, at most 19 bytes
    std::array<std::string, 2> keptTexts;                     // the two texts kept with the update (63 bytes)
    std::vector<std::string> notes;                           // GBK, one per 256-byte line
    std::vector<std::array<char, kFileEntrySize>> files;
};

// The parts of the program the application works with; the program object owns them.
struct CVLTAppParts {
    // The outside services the windows use (the log-in window's message box).
    const Desktop& desktop;
    CVLTAppShellServices& shellServices;
    CVLTMainServices& mainServices;
    CVLTWindowRegistry& registry;
    CVLTMainWindowParts& mainParts;
    CVLTVersionUpdate& versionUpdate;
    // What the main window reaches beyond itself; the main window is made with it.
    const MainInterfaceCommands& mainCommands;
};

class CVLTClientApp {
public:
    // The version this program reports (VLTVersion of VLTClient.ini, the crash reports).
    static constexpr const char* kVersion = "3.6.5";
    // The command line of a copy started again after a log-out.
    static constexpr const char* kRestartCommandLine = "restart";
    static constexpr std::size_t kPendingUpdateSize = 32768;

    // Registers itself as the process's application until it goes; one at a time.
    explicit CVLTClientApp(const CVLTAppParts& parts);
    ~CVLTClientApp();
    CVLTClientApp(const CVLTClientApp&) = delete;
    CVLTClientApp& operator=(const CVLTClientApp&) = delete;

    // The whole life (the QApplication exists) with the command line main() read (ReadStartCommandLine): 1
    // when a second copy ends or the auto-login command line is refused, 0 otherwise (normal end and failures
    // alike).
    int InitInstance(const START_COMMAND_LINE& command);

    // ---- Windows and flags ----------------------------------------------------------------------
    WindowImplBase* m_pUpdateInterface = nullptr;  // the self-update window; cleared by its destructor
    std::atomic<bool> m_bRunUpdateScript{false};   // the update window's work is done
    std::atomic<bool> m_bRestart{false};           // start again with "restart" at shut-down
    std::atomic<bool> m_bStartupDone{false};       // the version answer came (or the wait is over)
    std::atomic<bool> m_bUpdatePending{false};     // the user accepted an update during start-up
    // A copy (32,767 bytes) of the version answer, frame header first; valid once m_bStartupDone is seen.
    std::array<char, kPendingUpdateSize> m_PendingUpdate{};

    // The update step's entries, handed over by the update window before it sets m_bRunUpdateScript (none:
    // the step only starts the program again), and the unpacked update they come from.
    void SetUpdatePlan(std::vector<UPDATE_ENTRY> entries, std::string updateDir);
    // Starts the update step (CVLTUpdateStep, a new process of this program that waits for this one to
    // end) through the launcher: once per process, only when m_bRunUpdateScript is set. True when started.
    bool StartUpdateStep();

    // ---- Services for the windows ---------------------------------------------------------------
    // Log-out and the logged-in-elsewhere box: sets the restart flag, closes the log-in and main windows
    // and ends the message loop; shut-down then starts exactly one new copy with "restart".
    void RequestRestart();
    // The main window after a successful log-in: made, placed and shown (AutoMainWindow) as the native
    // window "Velinta"; its closed event is waited for at shut-down. Null when it cannot be made.
    MainInterface* CreateMainWindow();
    // The main window while it is open (null before the log-in and once it closes).
    MainInterface* GetMainInterface() const;
    // The log-in window while it is open, else null.
    LoginInterface* GetLoginInterface() const;
    // Shows and raises the main window, else the log-in window (a second copy asked for it).
    void RaiseFirstWindow();
    // Whether this copy was started again with the command line "restart".
    bool IsRestartedCopy() const { return m_bRestartedCopy; }
    CVLTAppShellServices& GetShellServices() { return m_Services; }
    const Desktop& GetDesktop() const { return m_Desktop; }
    // What the chat link and its exchanges ask of the windows (handed to the link when it is made).
    CVLTMainServices& GetMainServices() { return m_MainServices; }
    // The main window's child windows.
    CVLTWindowRegistry& GetWindowRegistry() { return m_WindowRegistry; }
    // The main window's tray, routing of conversations and received messages.
    CVLTMainWindowParts& GetMainWindowParts() { return m_MainParts; }
    CVLTVersionUpdate& GetVersionUpdate() { return m_VersionUpdate; }
    // The main window's clean-up: closes the child windows of the registry; shut-down waits for their closed
    // events too.
    void CloseChildWindows();
    // Waits, at most `limit` each, for the closed events of the child windows closed so far, and forgets
    // them: how many it waited for (the program object's tear-down).
    std::size_t WaitForChildWindowsClosed(std::chrono::milliseconds limit);

    // ---- Pieces of start-up, public for the tests ------------------------------------------------
    // Writes kVersion as options/VLTVersion of the file when it holds anything else. True when written.
    static bool RewriteVersion(const std::string& iniPath);
    // Waits for the version answer: rounds x step at most, processing events meanwhile. True when the
    // answer came; the start-up-done flag is set either way.
    bool WaitForVersionAnswer(int rounds, std::chrono::milliseconds step);
    // Reads the version answer kept in the block (body offsets from byte 8; T = body 5): the version at
    // T+128, the note count at T+152 and the notes from T+154, 256 bytes each; the file count at N+4 and the
    // entries from N+6 with N = T+154+256*max(notes,1). Only the 32,767 bytes copied are read: a note or
    // an entry that does not end inside them is left out.
    static PENDING_UPDATE ReadPendingUpdate(const std::array<char, kPendingUpdateSize>& block);
    // Starts the program again with "restart", once per process; the launcher gets (path, argv, env).
    bool StartAgain();
    // The single-instance step: true when start-up goes on, false when this second copy must end.
    bool CheckSingleInstance();

    // ---- Test seams -------------------------------------------------------------------------------
    using ProcessLauncher = std::function<bool(const std::string& path, const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env)>;
    void SetProcessLauncher(ProcessLauncher launcher) { m_Launcher = std::move(launcher); }
    // The program started again (default: this program's own file).
    void SetProgramPath(std::string path) { m_strProgramPath = std::move(path); }
    // The version wait's rounds and step (default 301 x 10 ms).
    void SetVersionWait(int rounds, std::chrono::milliseconds step)
    {
        m_nVersionWaitRounds = rounds;
        m_VersionWaitStep = step;
    }
    // How long the log-in window made from now on waits (default: the program's own timings).
    void SetLoginTimings(const LoginTimings& timings) { m_LoginTimings = timings; }
    // The name of the lock and the raise channel (default: the program file's base name).
    void SetInstanceName(std::string name) { m_strInstanceName = std::move(name); }
    const std::string& GetInstanceName() const { return m_strInstanceName; }

private:
    int RunNormalPath(const START_COMMAND_LINE& command);
    // The update window of an update accepted before the log-in, until it ends the loop.
    int RunUpdatePath();
    // The auto-login request of the command line: -1 to go on, else the exit code of start-up.
    int ApplyAutoLoginRequest(const START_COMMAND_LINE& command);
    // Brings another installation's users folder in before the log-in window, between its two boxes.
    void ImportBackup(const std::string& backupFolder);
    bool ShowLoginWindow(bool restart, const LOGIN_USER_INFO* commandLineLogin);
    // The message loop, ended by the program's own quit or by the desktop's request (the quit signals).
    void RunMessageLoopUntilQuit();
    void WaitForWindowsClosed();
    // The end once the windows are gone: the stored messages left are written to the history and receipted, and
    // so is every message the chat link still reads, until its connection has ended (the link shuts its write
    // side once they are written and their receipts sent, reads on until the server ends the connection, and
    // closes; at most LinkTimings::endMs). A message read after the write side was shut is written without a
    // receipt; what cannot be written stays in the keep-message queue for the next start, or is named in the
    // box at the end. Then the data manager, the workers and the transfers end.
    void ShutDown();
    // The box at the end that names the conversations whose messages not written to the history could not be
    // kept for the next start either (a full disk): asked after the windows went, shown where there is a display.
    void TellMessagesNotKept(const std::map<std::pair<int, std::string>, int>& notKept);

    const Desktop& m_Desktop;
    CVLTAppShellServices& m_Services;
    CVLTMainServices& m_MainServices;
    CVLTWindowRegistry& m_WindowRegistry;
    CVLTMainWindowParts& m_MainParts;
    CVLTVersionUpdate& m_VersionUpdate;
    const MainInterfaceCommands& m_MainCommands;
    std::vector<std::shared_ptr<platform::ManualResetEvent>> m_ChildClosed;
    std::unique_ptr<CSingleInstanceChannel> m_pChannel;
    std::shared_ptr<platform::ManualResetEvent> m_LoginClosed;
    std::shared_ptr<platform::ManualResetEvent> m_MainClosed;
    bool m_bRestartedCopy = false;
    int m_nQuitSignalFd = -1;                      // reading end of the quit signals' pipe, -1 without one
    std::string m_strProgramPath;
    std::string m_strInstanceName;
    ProcessLauncher m_Launcher;
    LoginTimings m_LoginTimings;
    int m_nVersionWaitRounds = 301;
    std::chrono::milliseconds m_VersionWaitStep{10};
    std::atomic<bool> m_bRestartStarted{false};
    std::atomic<bool> m_bUpdateStepStarted{false};
    std::mutex m_UpdatePlanLock;
    std::vector<UPDATE_ENTRY> m_UpdateEntries;
    std::string m_UpdateDir;
};

// The application of the program object that exists; a call while none exists is a fault of the program's
// wiring: it is logged and the process ends.
CVLTClientApp& GetApp();
