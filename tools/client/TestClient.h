// TestClient — the client as the window tests and the benchmarks start it: the program object made as main()
// makes it, and a log-in the way the user logs in (the program's log-in window, the account and password
// typed, its button clicked; the window makes the chat link, connects, and on success opens the main window
// and asks for the lists). Against a chat server on 127.0.0.1 (tools/peer).
//
// Where a test must swap a piece it does so through the program's own seams before LogIn: the main window's
// commands (Program().MainCommands()), the parts' setters. The client's desktop answers two things itself: the
// hot keys (a test grabs none on the desktop: every registration succeeds) and the tray, which it does not show
// (as offscreen); a test answers otherwise through DesktopServices(). The user's activity the program reads is
// the client's fake (UserActivity()): present, no full-screen program, until a test sets otherwise.
//
// Ownership: owns the program object from its making (or from the LogIn or Program() after a Close) until
// Close(), as one life of the program; the chat link belongs to the process's data manager and goes in
// Close(). One client at a time in a process (one program object). Threads: GUI thread only; the
// QApplication and the toolkit's GUI side exist before the client is made.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "app/VelintaProgram.h"
#include "client/FakeUserActivity.h"
#include "client/RecordingDesktop.h"
#include "link/CVLTUserLink.h"

class CVLTDataManager;
class MainInterface;
namespace peer { class ChatServer; }

namespace testing_support {

// What a test chooses for its client; the defaults are a test's. The outside services each program object is
// made with are the client's recording desktop (DesktopServices()).
struct TestClientOptions {
    // The version the client reports in its log-in.
    std::string version = "3.6.5";
    // The chat link's periods (default: every millisecond, see FastLinkTimings).
    LinkTimings link;
    // How long LogIn waits for the main window.
    std::chrono::milliseconds logInWait{20000};
    TestClientOptions();
};

class TestClient {
public:
    TestClient();
    explicit TestClient(TestClientOptions options);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // Logs in through the log-in window to the server on 127.0.0.1 at the port: true once the main window is
    // open (the first list request has gone out), false when the log-in failed or took too long (the log-in
    // window is closed again then).
    bool LogIn(const peer::ChatServer& server, const std::string& account, const std::string& password);
    bool LogIn(uint16_t port, const std::string& account, const std::string& password);
    // Stops the link, closes every window, removes the link and frees the program object, as the program's
    // end does. Idempotent; a LogIn or Program() afterwards makes a new program object.
    void Close();

    VelintaProgram& Program() { return Start(); }
    // The desktop every program object of the client is made with: the real one until a test answers a
    // service itself (its boxes, its clock).
    RecordingDesktop& DesktopServices() { return m_desktop; }
    // The user's activity every program object of the client reads.
    FakeUserActivity& UserActivity() { return *m_userActivity; }
    CVLTDataManager& Data();
    // The main window while it is open, else null.
    MainInterface* Main() const;
    // The chat link of the data manager while there is one.
    CVLTUserLink* Link() const;

private:
    // The program object of this life of the client, made when there is none.
    VelintaProgram& Start();

    TestClientOptions m_options;
    RecordingDesktop m_desktop;
    std::shared_ptr<FakeUserActivity> m_userActivity = std::make_shared<FakeUserActivity>();
    std::unique_ptr<VelintaProgram> m_program;
};

}  // namespace testing_support
