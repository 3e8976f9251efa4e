#include "app/VelintaProgram.h"

#include "data/CVLTDataManager.h"
#include "foundation/CQDLogManager.h"
#include "platform/Cp936.h"
#include "platform/MessageRouter.h"
#include "platform/UserActivity.h"
#include "dialogs/CVLTDialogs.h"
#include "shell/CTransferDBInterface.h"
#include "shell/LoginInterface.h"
#include "shell/MainInterface.h"
#include "shell/QuitInterface.h"
#include "shell/WiringFault.h"
#include "toolkit/UIApplication.h"
#include "toolkit/UILog.h"
#include "toolkit/WindowImplBase.h"

#include <chrono>
#include <string>
#include <vector>

namespace {

// How long the tear-down waits for one window to close.
constexpr std::chrono::seconds kCloseWait{5};

}  // namespace

ProgramSetup ProgramSetup::Real()
{
    ProgramSetup setup;
    setup.userActivity = platform::CreateDesktopUserActivity();
    return setup;
}

std::vector<std::string> ProgramSetup::Missing() const
{
    std::vector<std::string> missing;
    if (!userActivity) missing.push_back("userActivity");
    return missing;
}

VelintaProgram::VelintaProgram() : VelintaProgram(Desktop::Real(), ProgramSetup::Real()) {}

VelintaProgram::VelintaProgram(Desktop desktop) : VelintaProgram(std::move(desktop), ProgramSetup::Real()) {}

VelintaProgram::VelintaProgram(Desktop desktop, ProgramSetup setup)
    : m_desktop((RequireWhole(desktop), std::move(desktop))),
      m_setup((RequireWhole(setup), std::move(setup))),
      m_data(GetDataManager()),
      m_shellServices(m_desktop),
      m_mainServices(m_data),
      m_mainParts(m_data, m_registry),
      m_versionUpdate(m_data, m_registry, m_app),
      m_chatWindows(m_data, m_registry, m_mainParts, m_desktop),
      m_mainCommands(MakeMainWindowCommands()),
      m_app(CVLTAppParts{m_desktop, m_shellServices, m_mainServices, m_registry, m_mainParts, m_versionUpdate, m_mainCommands})
{
    RequireWhole(m_mainCommands);
    // The data layer's alerts play on the desktop's player, as the settings window's play buttons do.
    m_data.SetSoundPlayer(m_desktop.soundPlayer.get());
    // The automatic away and busy read the program's source of the user's activity.
    m_data.SetUserActivity(m_setup.userActivity.get());
    // The toolkit's failures (a layout, a picture, a chosen file's name) go to the error channel, in GBK like
    // every line of the log; the toolkit writes UTF-8.
    toolkit::SetUILogHook([](const std::string& line) {
        CQDLogManager::WriteLog(CQDLogManager::kError, "%s", platform::Utf8StdToGbk(line).c_str());
    });
    // Received messages and the tray's mouse go to the parts beside the main window.
    m_mainParts.Install();
    // The version check: the data manager makes its link through the version update.
    m_versionUpdate.Install();
    m_mainParts.SetUpdateHandler([this](uint32_t msg, platform::WPARAM w, platform::LPARAM l) {
        return m_versionUpdate.HandleMessage(msg, w, l);
    });
    m_chatWindows.Install(&m_mainServices);
    CVLTDialogs::Install(m_registry, m_mainServices);
    CVLTDialogs::InstallInto(m_chatWindows);
    // The chat link a log-in makes tells the log-in window through the main services.
    m_mainServices.SetLoginWindowFinder(&LoginInterface::CurrentHandle);
    CVLTMainServices::InstallHistoryStore(m_data);
}

VelintaProgram::~VelintaProgram()
{
    if (platform::IsGuiThread()) CloseWindows();
    m_mainServices.SetLoginWindowFinder({});
    CVLTDialogs::Uninstall(m_mainServices);
    m_chatWindows.Uninstall();
    m_mainParts.SetUpdateHandler({});
    m_versionUpdate.Uninstall();
    toolkit::SetUILogHook({});
    m_data.SetSoundPlayer(nullptr);
    m_data.SetUserActivity(nullptr);
}

void VelintaProgram::CloseWindows()
{
    // Every window goes before the parts its destructor reaches (the registry, the chat windows): those still
    // open (a late message may open a chat during shut-down), those closed whose final message has not come
    // (the main window's clean-up closes its child windows) and those whose deletion, 100 ms after their final
    // message, is still to come. A window that goes may close or open others: a few rounds.
    if (MainInterface* main = MainInterface::Current())
        if (auto closed = main->GetClosedEvent()) {
            main->Close();
            toolkit::WaitPumpingEvents(*closed, kCloseWait);
        }
    for (int round = 0; round < 5; ++round) {
        m_app.CloseChildWindows();
        const std::size_t waited = m_app.WaitForChildWindowsClosed(kCloseWait);
        if (WindowImplBase::DeleteClosedWindows() == 0 && waited == 0) return;
    }
}

int VelintaProgram::Run(const START_COMMAND_LINE& command) { return m_app.InitInstance(command); }

MainInterfaceCommands VelintaProgram::MakeMainWindowCommands()
{
    MainInterfaceCommands commands;
    // Log-out and the logged-in-elsewhere box end in a restart.
    commands.logout = [this] { m_app.RequestRestart(); };
    // The main window's clean-up closes its child windows; shut-down waits for their closed events too.
    commands.closeChildWindows = [this] { m_app.CloseChildWindows(); };
    // The shell's own windows the main window opens: the close choice and the log conversion's progress.
    commands.makeCloseChoice = [this]() -> CWindowWnd* { return new QuitInterface(m_data); };
    commands.makeTransferDBWindow = [this]() -> IVLTTransferDBWindow* { return CTransferDBInterface::Open(m_data, m_registry); };
    // The main menu's version check is the version update's.
    commands.checkForUpdate = [this] { m_versionUpdate.CheckAskedByUser(); };
    m_mainParts.FillMainWindowCommands(commands);
    m_chatWindows.FillMainWindowCommands(commands);
    CVLTDialogs::FillMainWindowCommands(commands, m_registry, m_data, m_desktop);
    return commands;
}

namespace {

void RequireNone(const std::vector<std::string>& missing, const char* what)
{
    if (missing.empty()) return;
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    EndForWiringFault("VelintaProgram::RequireWhole", std::string("the program did not wire ") + what + ": " + names);
}

}  // namespace

void VelintaProgram::RequireWhole(const MainInterfaceCommands& commands)
{
    RequireNone(commands.Missing(), "the main window's commands");
}

void VelintaProgram::RequireWhole(const Desktop& desktop) { RequireNone(desktop.Missing(), "the desktop's services"); }

void VelintaProgram::RequireWhole(const ProgramSetup& setup) { RequireNone(setup.Missing(), "the program's setup"); }
