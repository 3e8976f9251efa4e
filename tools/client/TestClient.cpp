#include "client/TestClient.h"

#include <limits>

#include "client/WindowLinkServices.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "peer/ChatServer.h"
#include "platform/Network.h"
#include "shell/LoginInterface.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/UIApplication.h"

namespace testing_support {

namespace {

bool WaitPumping(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        toolkit::ProcessEventsFor(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

TestClientOptions::TestClientOptions() : link(FastLinkTimings()) {}

TestClient::TestClient() : TestClient(TestClientOptions()) {}

TestClient::TestClient(TestClientOptions options) : m_options(std::move(options))
{
    m_desktop.SetTrayAvailable(false);
    m_desktop.AnswerHotKeys(true);
    Start();
}

VelintaProgram& TestClient::Start()
{
    if (m_program) return *m_program;
    ProgramSetup setup;
    setup.userActivity = m_userActivity;
    m_program = std::make_unique<VelintaProgram>(m_desktop.Get(), std::move(setup));
    // The process's data manager starts each life of the program with empty lists, as a new process does.
    CVLTDataManager& data = Data();
    data.ClearFriendMap();
    data.ClearGroupMap();
    data.ClearSysGroupMap();
    data.ClearFlockMap();
    data.ClearSearchResultMap();
    // The font bars' lists, which the program's start fills.
    data.InitFontList();
    return *m_program;
}

TestClient::~TestClient() { Close(); }

CVLTDataManager& TestClient::Data() { return GetDataManager(); }

MainInterface* TestClient::Main() const { return m_program ? MainInterface::Current() : nullptr; }

CVLTUserLink* TestClient::Link() const { return dynamic_cast<CVLTUserLink*>(GetDataManager().GetUserLink()); }

bool TestClient::LogIn(const peer::ChatServer& server, const std::string& account, const std::string& password)
{
    return LogIn(server.Port(0), account, password);
}

bool TestClient::LogIn(uint16_t port, const std::string& account, const std::string& password)
{
    CVLTDataManager& data = Data();
    if (Main() != nullptr) {
        CQDLogManager::WriteLog(1, "TestClient::LogIn the client is logged in already");
        return false;
    }
    Start();
    // The server as the settings name it, the version the client reports, the main window shown.
    vlt::CopyField(data.m_ClientOptions.VLTServer, "127.0.0.1");
    data.m_ClientOptions.VLTPort = port;
    vlt::CopyField(data.m_ClientOptions.VLTVersion, m_options.version);
    data.m_ClientOptions.AutoMainWindow = 1;
    LoginTimings timings;
    timings.link = m_options.link;
    timings.link.connectTimeoutSec = 1;
    timings.internetWaitMs = 20;
    // The test machine may have no network but the loopback, which the log-in would wait for.
    platform::SetInternetOverride(1);

    auto* login = new LoginInterface(m_program->GetDesktop(), m_program->MainServices(), timings, false);
    if (!login->ShowLoginWindow()) {   // a window that failed to be made deletes itself
        platform::SetInternetOverride(-1);
        return false;
    }
    const auto closed = login->GetClosedEvent();
    CPaintManagerUI& pm = *login->GetPaintManager();
    auto* accountEdit = static_cast<CEditUI*>(pm.FindControl("AccountEdt"));
    auto* passwordEdit = static_cast<CEditUI*>(pm.FindControl("PasswordEdt"));
    CControlUI* button = pm.FindControl("LoginBtn");
    bool loggedIn = false;
    if (accountEdit && passwordEdit && button) {
        accountEdit->SetText(shell::FromGbk(account));
        passwordEdit->SetText(shell::FromGbk(password));
        pm.SendNotify(button, "click");
        // On success the log-in window opens the main window and closes; a failure leaves it open.
        loggedIn = WaitPumping([&] { return closed->IsSet() && Main() != nullptr; }, m_options.logInWait);
    }
    platform::SetInternetOverride(-1);
    if (!loggedIn) {
        CQDLogManager::WriteLog(1, "TestClient::LogIn %s did not log in", account.c_str());
        if (CWindowWnd::FromHandle(LoginInterface::CurrentHandle()) == login && !closed->IsSet()) {
            login->OnBtn_Cancel();
            login->Close();
            toolkit::WaitPumpingEvents(*closed, std::chrono::seconds(5));
        }
    }
    return loggedIn;
}

void TestClient::Close()
{
    if (!m_program) return;
    CVLTDataManager& data = Data();
    // The link first, so that nothing more comes in while the windows go.
    if (CVLTUserLink* link = Link()) link->StopSocket();
    m_program->CloseWindows();
    // The process's data manager outlives this client; the receipts its messages still wait for end with it,
    // as they end with the program, whose log-out starts a new process.
    data.SweepMsgReceipts(std::numeric_limits<int32_t>::max());
    data.SetUserLink(nullptr);
    // As the program's shut-down leaves it: no main window, no shell (a test may have put its own in).
    data.SetMainWindow(nullptr);
    data.SetShellServices(nullptr);
    m_program.reset();
}

}  // namespace testing_support
