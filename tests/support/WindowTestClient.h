// The one test client as the window tests read it: names for the program's parts and the main window as the
// log-in opened it. The names hold for the program object the client made first; a test that closes the client
// and logs in again reads the parts through Program().
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "chat/CVLTChatWindows.h"
#include "client/RecordingDesktop.h"
#include "client/TestClient.h"
#include "data/CVLTDataManager.h"
#include "shell/CVLTMainServices.h"
#include "shell/CVLTMainWindowParts.h"
#include "shell/CVLTWindowRegistry.h"

namespace testing_support {

struct WindowTestClient : TestClient {
    WindowTestClient() : WindowTestClient(TestClientOptions()) {}
    explicit WindowTestClient(TestClientOptions options)
        : TestClient(std::move(options)),
          desktop(DesktopServices()),
          data(Program().Data()),
          services(Program().MainServices()),
          registry(Program().Registry()),
          parts(Program().MainParts()),
          windows(Program().ChatWindows())
    {
    }
    template <typename Server>
    bool LogIn(const Server& server, const std::string& account, const std::string& password)
    {
        if (!TestClient::LogIn(server, account, password)) return false;
        main = Main();
        return true;
    }

    RecordingDesktop& desktop;   // tests answer its boxes and set its clock
    CVLTDataManager& data;
    CVLTMainServices& services;
    CVLTWindowRegistry& registry;
    CVLTMainWindowParts& parts;
    CVLTChatWindows& windows;
    MainInterface* main = nullptr;   // as the log-in opened it
};

// A test process ends as the program does: the process's data manager ends its session (Uninit) before the
// process's static objects go. What a log-in started and a test leaves running (the conversion of the logs,
// answered by the test's boxes, the history writer) otherwise still runs while they are destroyed.
struct DataManagerEndsWithTheProcess : ::testing::Environment {
    void TearDown() override { GetDataManager().Uninit(); }
};

inline ::testing::Environment* const kDataManagerEndsWithTheProcess =
    ::testing::AddGlobalTestEnvironment(new DataManagerEndsWithTheProcess);

}  // namespace testing_support
