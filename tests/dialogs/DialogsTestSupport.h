// Helpers of the dialogs' tests: the one test client (the program object, logged in through its log-in
// window to the test chat server on 127.0.0.1); a recording message box; clicks and screenshots.
#pragma once

#include <gtest/gtest.h>

#include <QKeyEvent>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "chat/CVLTChatWindows.h"
#include "support/WindowTestClient.h"
#include "controls/ControlsTestSupport.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "dialogs/CVLTDialogs.h"
#include "peer/ChatFixture.h"
#include "peer/ChatServer.h"
#include "peer/WebServer.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "platform/MessageRouter.h"
#include "shell/CVLTMainServices.h"
#include "shell/CVLTMainWindowParts.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/MainInterface.h"
#include "client/RecordingDesktop.h"
#include "support/TestSupport.h"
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

// Every box the desktop shows while it lives: text, title, type and buttons; answers `answer`.
struct RecordedBox {
    QString text, title;
    int type = 0, buttons = 0;
};
struct BoxRecorder {
    explicit BoxRecorder(testing_support::RecordingDesktop& desktop) : desktop(desktop)
    {
        desktop.AnswerBoxes([this](const testing_support::AskedBox& box) {
            boxes.push_back({box.text, box.title, box.type, box.buttons});
            return answer;
        });
    }
    ~BoxRecorder() { desktop.AnswerBoxes({}); }
    testing_support::RecordingDesktop& desktop;
    std::vector<RecordedBox> boxes;
    int answer = 1;
};

using Client = testing_support::WindowTestClient;

// The demonstration accounts and "frank" (李华), whom nobody has as a friend yet, with the fixture lines a test
// adds.
inline peer::ChatFixture DemoFixture(const std::string& more = std::string())
{
    std::string text = testing_support::ReadFile(testing_support::SourceDir() + "/tools/peer/demo.fixture");
    text += "\naccount frank frank123 nick=\"\\xc0\\xee\\xbb\\xaa\" presence=1\n" + more;
    peer::ChatFixture fixture;
    std::string error;
    EXPECT_TRUE(peer::ChatFixture::Parse(text, fixture, error)) << error;
    return fixture;
}

using controls_test::Click;

inline std::string Screenshot(WindowImplBase& window, const std::string& name)
{
    window.GetPaintManager()->UpdateLayout();
    Pump(50);
    const QImage shot = window.GetPaintManager()->Grab();
    const std::string path = testing_support::OutputDir() + "/" + name;
    return !shot.isNull() && shot.save(QString::fromStdString(path)) ? path : std::string();
}

}  // namespace dialogs_test
