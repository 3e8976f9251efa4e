// Helpers of the dialogs' tests: one whole client in the test process as the program makes it (the
// process's data manager, the windows' services, the chat link with its exchanges, the main window with its
// parts on the application's window registry, and the dialogs installed the way start-up installs them),
// logged in to the test chat server on 127.0.0.1; a recording message box; clicks and screenshots.
#pragma once

#include "app/VelintaProgram.h"
#include <gtest/gtest.h>

#include <QKeyEvent>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "controls/ControlsTestSupport.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "dialogs/CVLTDialogs.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTLinkModel.h"
#include "link/CVLTUserLink.h"
#include "link/VLTLinkFrames.h"
#include "peer/ChatFixture.h"
#include "peer/ChatServer.h"
#include "peer/WebServer.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "platform/MessageRouter.h"
#include "shell/CVLTClientApp.h"
#include "shell/CVLTMainServices.h"
#include "shell/CVLTMainWindowParts.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/MainInterface.h"
#include "support/TestSupport.h"
#include "client/WindowLinkServices.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/UIApplication.h"
#include "toolkit/WindowImplBase.h"

namespace dialogs_test {

using namespace std::chrono_literals;
using controls_test::App;

inline bool WaitGui(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        toolkit::ProcessEventsFor(std::chrono::milliseconds(2));
    }
    return true;
}

inline void Pump(int ms = 20) { toolkit::ProcessEventsFor(std::chrono::milliseconds(ms)); }
inline std::string G(const char* utf8) { return platform::Utf8StdToGbk(utf8); }
inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// A reply of the test web server: status, body, the JSON content type when asked, or a close without
// answering.
inline peer::WebReply Answer(int status, const std::string& body, bool json = false, bool silent = false)
{
    peer::WebReply reply;
    reply.status = status;
    if (status != 200) reply.reason = "Internal Server Error";
    if (json) reply.headers.push_back("Content-Type: application/json");
    reply.body = body;
    reply.closeWithoutAnswer = silent;
    return reply;
}

// Every box the dialogs show: text, title, type and buttons; answers `answer`.
struct RecordedBox {
    QString text, title;
    int type = 0, buttons = 0;
};
struct BoxRecorder {
    BoxRecorder()
    {
        CVLTDialogs::SetMessageBox([this](platform::HWND, const QString& text, const QString& title, int type, int buttons) {
            boxes.push_back({text, title, type, buttons});
            return answer;
        });
    }
    ~BoxRecorder() { CVLTDialogs::SetMessageBox({}); }
    std::vector<RecordedBox> boxes;
    int answer = 1;
};

// The log-in window's side of the log-in result: takes the record and frees it.
class LoginTarget : public platform::MessageTarget {
public:
    LoginTarget() { handle = platform::RegisterWindow(this); }
    ~LoginTarget() override { platform::UnregisterWindow(handle); }
    LRESULT OnRoutedMessage(uint32_t msg, WPARAM, LPARAM lParam) override
    {
        if (msg == WM_VLT_LOGIN_RESULT) {
            delete reinterpret_cast<vlt::LOGIN_RESULT_INFO*>(lParam);
            ++results;
        }
        return 0;
    }
    HWND handle = nullptr;
    std::atomic<int> results{0};
};

// One client as the program makes it, on the process's data manager and the application's registry.
struct Client {
    explicit Client(const peer::ChatServer& server) : data(GetDataManager()), registry(program.Registry())
    {
        // The process's data manager starts each client with empty lists, as after a log-out.
        data.ClearFriendMap();
        data.ClearGroupMap();
        data.ClearSysGroupMap();
        data.ClearFlockMap();
        data.ClearSearchResultMap();
        vlt::CopyField(data.m_ClientOptions.VLTServer, "127.0.0.1");
        data.m_ClientOptions.VLTPort = server.Port(0);
        vlt::CopyField(data.m_ClientOptions.VLTVersion, "3.6.5");
        data.m_ClientOptions.AutoMainWindow = 1;
        link = new CVLTUserLink(model, services, testing_support::FastLinkTimings());
        link->SetExchanges(std::make_unique<CVLTLinkExchanges>(data, *link, services));
        data.SetUserLink(link);
        services.SetLoginWindowFinder([this] { return login.handle; });
        parts.Install();
        CVLTDialogs::Install(registry, services);
    }
    ~Client() { Close(); }

    bool LogIn(const peer::ChatServer& server, const std::string& account, const std::string& password)
    {
        if (link->ConnectServer("127.0.0.1", server.Port(0)) != 0 || link->InitSocket() != 0) return false;
        link->ProcessLoginRequest(account, password);
        if (!WaitGui([&] { return login.results.load() > 0; })) return false;
        // The program's commands with this client's own parts in place of the program's.
        MainInterfaceCommands commands = program.MainCommands();
        parts.FillMainWindowCommands(commands);
        commands.registerHotKey = [](HWND, int, uint32_t, uint32_t, bool) { return true; };
        main = MainInterface::CreateMainWindow(data, commands);
        if (!main) return false;
        link->ProcessFriendGroupListRequest();
        return true;
    }
    void Close()
    {
        if (link) link->StopSocket();
        for (auto& closed : registry.CloseAll())
            if (closed) toolkit::WaitPumpingEvents(*closed, 5s);
        if (main) {
            auto closed = main->GetClosedEvent();
            main->Close(0);
            toolkit::WaitPumpingEvents(*closed, 5s);
        }
        main = nullptr;
        CVLTDialogs::Uninstall(services);
        data.SetUserLink(nullptr);
        link = nullptr;
        Pump(150);   // the windows' deletion after their final message
    }

    VelintaProgram program;   // the program's parts, wired as main() wires them
    CVLTDataManager& data;
    CVLTWindowRegistry& registry;
    CVLTMainServices services{data};
    CVLTLinkModel model{data};
    LoginTarget login;
    CVLTMainWindowParts parts{data, registry};
    CVLTUserLink* link = nullptr;
    MainInterface* main = nullptr;
};

// The demonstration accounts and "frank" (李华), whom nobody has as a friend yet.
inline peer::ChatFixture DemoFixture()
{
    std::string text = testing_support::ReadFile(testing_support::SourceDir() + "/tools/peer/demo.fixture");
    text += "\naccount frank frank123 nick=\"\\xc0\\xee\\xbb\\xaa\" presence=1\n";
    peer::ChatFixture fixture;
    std::string error;
    EXPECT_TRUE(peer::ChatFixture::Parse(text, fixture, error)) << error;
    return fixture;
}

// Clicks a control of a window the way the mouse does.
inline void Click(WindowImplBase& window, CControlUI* c)
{
    ASSERT_NE(c, nullptr);
    window.GetPaintManager()->UpdateLayout();
    controls_test::Mouse(window, QEvent::MouseMove, c->GetPos().center());
    controls_test::Mouse(window, QEvent::MouseButtonPress, c->GetPos().center(), Qt::LeftButton);
    controls_test::Mouse(window, QEvent::MouseButtonRelease, c->GetPos().center(), Qt::LeftButton);
}
inline void Click(WindowImplBase& window, const char* name)
{
    CControlUI* c = window.GetPaintManager()->FindControl(QString::fromLatin1(name));
    ASSERT_NE(c, nullptr) << name;
    Click(window, c);
}

inline std::string Screenshot(WindowImplBase& window, const std::string& name)
{
    window.GetPaintManager()->UpdateLayout();
    Pump(50);
    const QImage shot = window.GetPaintManager()->Grab();
    const std::string path = testing_support::OutputDir() + "/" + name;
    return !shot.isNull() && shot.save(QString::fromStdString(path)) ? path : std::string();
}

}  // namespace dialogs_test
