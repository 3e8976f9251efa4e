// A client as the program makes it, against the test chat server on 127.0.0.1: data manager, windows'
// services, chat link with its exchanges, and the main window opened after a log-in the way the log-in
// window opens it. Shared by the main window's tests that talk to the server.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTLinkModel.h"
#include "link/CVLTUserLink.h"
#include "link/VLTLinkFrames.h"
#include "peer/ChatServer.h"
#include "platform/MessageRouter.h"
#include "shell/CVLTMainServices.h"
#include "shell/MainWindowTestSupport.h"
#include "shell/ShellTestSupport.h"
#include "support/TestSupport.h"
#include "support/WindowLinkServices.h"

namespace main_test {

using testing_support::LoginTarget;

// One client as the program makes it: data manager, services, link with its exchanges, the main window.
struct Client {
    explicit Client(const peer::ChatServer& server)
    {
        vlt::CopyField(data.m_ClientOptions.VLTServer, "127.0.0.1");
        data.m_ClientOptions.VLTPort = server.Port(0);
        vlt::CopyField(data.m_ClientOptions.VLTVersion, "3.5.1");
        data.m_ClientOptions.AutoMainWindow = 1;
        link = new CVLTUserLink(model, services, testing_support::FastLinkTimings());
        link->SetExchanges(std::make_unique<CVLTLinkExchanges>(data, *link, services));
        data.SetUserLink(link);   // the data manager owns the link
        services.SetLoginWindowFinder([this] { return login.handle; });
        RecordHotKeys(commands);
    }
    ~Client() { Close(); }

    // Logs in the way the log-in window does, then opens the main window and starts the list chain.
    bool LogIn(const peer::ChatServer& server, const std::string& account, const std::string& password)
    {
        if (link->ConnectServer("127.0.0.1", server.Port(0)) != 0 || link->InitSocket() != 0) return false;
        link->ProcessLoginRequest(account, password);
        if (!shell_test::WaitGui([&] { return login.results.load() > 0; }, std::chrono::seconds(10))) return false;
        main = MainInterface::CreateMainWindow(data, commands);
        if (!main) return false;
        link->ProcessFriendGroupListRequest();
        return true;
    }
    void Close()
    {
        if (link) link->StopSocket();   // the link first, then the windows
        if (main) CloseAndDelete(main);
        main = nullptr;
    }

    CVLTDataManager data;
    CVLTMainServices services{data};
    CVLTLinkModel model{data};
    LoginTarget login;
    CVLTUserLink* link = nullptr;
    // What its main window reaches beyond itself: hot keys recorded, nothing else unless a test puts it in.
    MainInterfaceCommands commands;
    MainInterface* main = nullptr;
};

}  // namespace main_test
