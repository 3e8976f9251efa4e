// VelintaProgram — the one object that builds, wires and owns the client's parts, in the order they depend on
// each other: the desktop's outside services (the real ones, or a test's), what the program runs with beside
// them (the source of the user's activity, which the data manager reads while the program lives), the shell
// services the data manager calls, the services of the chat link (which the log-in window is made with and
// hands to the link each log-in makes), the registry of the main window's child windows, the parts beside the
// main window (tray, routing of conversations, received messages, transfers), the version update, the chat
// windows, the main window's commands (each part puts its own in: a piece left out ends the program at
// start-up with its name) and the dialogs. The destructor closes every window, takes the wiring out and frees
// them in the reverse order. Run() is the application's whole life (CVLTClientApp::InitInstance) with these
// parts.
//
// main() makes one after the QApplication with the real desktop; the window tests and the benchmarks make one
// the same way, so they run the client as it is wired here. One exists at a time (GetApp() finds its
// application).
//
// Ownership: owns every part named above; the data manager is the process's (GetDataManager()).
// Threads: made, run and destroyed on the GUI thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "chat/CVLTChatWindows.h"
#include "shell/CVLTAppShellServices.h"
#include "shell/CVLTClientApp.h"
#include "shell/CVLTMainServices.h"
#include "shell/CVLTMainWindowParts.h"
#include "shell/CVLTVersionUpdate.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/Desktop.h"
#include "shell/MainInterfaceCommands.h"

class CVLTDataManager;
struct START_COMMAND_LINE;
namespace platform { class IUserActivity; }

// What the program runs with beside its desktop: Real() is the program's own; the test client gives its own.
struct ProgramSetup {
    // How long the user has given no input and whether a full-screen program is active, which the automatic
    // away and busy read (platform/UserActivity.h); any thread.
    std::shared_ptr<platform::IUserActivity> userActivity;

    static ProgramSetup Real();
    // The names of the pieces left out.
    std::vector<std::string> Missing() const;
};

class VelintaProgram {
public:
    // The program on the desktop it runs on, or on the one given (a test's recording one), with its own setup
    // or the one given. A service left out of either ends the program here with its name.
    VelintaProgram();
    explicit VelintaProgram(Desktop desktop);
    VelintaProgram(Desktop desktop, ProgramSetup setup);
    ~VelintaProgram();
    VelintaProgram(const VelintaProgram&) = delete;
    VelintaProgram& operator=(const VelintaProgram&) = delete;

    // The whole life of the client with the command line main() read: the application's exit code.
    int Run(const START_COMMAND_LINE& command);

    CVLTClientApp& App() { return m_app; }
    const Desktop& GetDesktop() const { return m_desktop; }
    CVLTDataManager& Data() { return m_data; }
    CVLTAppShellServices& ShellServices() { return m_shellServices; }
    CVLTMainServices& MainServices() { return m_mainServices; }
    CVLTWindowRegistry& Registry() { return m_registry; }
    CVLTMainWindowParts& MainParts() { return m_mainParts; }
    CVLTVersionUpdate& VersionUpdate() { return m_versionUpdate; }
    CVLTChatWindows& ChatWindows() { return m_chatWindows; }

    // What the main window reaches beyond itself, as the program filled it; the application makes the main
    // window with it (tests put stand-ins in before the log-in).
    MainInterfaceCommands& MainCommands() { return m_mainCommands; }

    // Ends the process with the names of the pieces left out of the commands or the desktop, when there are any.
    static void RequireWhole(const MainInterfaceCommands& commands);
    static void RequireWhole(const Desktop& desktop);
    static void RequireWhole(const ProgramSetup& setup);

    // Closes the main window and every other window and waits for them to go (the destructor's first step;
    // a test client calls it before it removes the chat link).
    void CloseWindows();

private:
    MainInterfaceCommands MakeMainWindowCommands();

    const Desktop m_desktop;
    const ProgramSetup m_setup;
    CVLTDataManager& m_data;
    CVLTAppShellServices m_shellServices;
    CVLTMainServices m_mainServices;
    CVLTWindowRegistry m_registry;
    CVLTMainWindowParts m_mainParts;
    // The version update and the application refer to each other; neither uses the other before both exist.
    CVLTVersionUpdate m_versionUpdate;
    CVLTChatWindows m_chatWindows;
    MainInterfaceCommands m_mainCommands;
    CVLTClientApp m_app;
};
