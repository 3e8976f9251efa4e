// Helpers of the chat windows' tests: the one test client (the program object, logged in through its log-in
// window to the test chat server on 127.0.0.1); the program folder with the emoticons and the system
// pictures; keys and screenshots.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chat/CVLTChatWindows.h"
#include "chat/FaceSelInterface.h"
#include "controls/CFaceCtrlUI.h"
#include "support/WindowTestClient.h"
#include "chat/ChatInterface.h"
#include "chat/MergeChatInterface.h"
#include "controls/ControlsTestSupport.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTFaceList.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "link/CVLTUserLink.h"
#include "link/VLTLinkFrames.h"
#include "peer/ChatBot.h"
#include "peer/ChatServer.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "shell/CVLTMainServices.h"
#include "shell/CVLTMainWindowParts.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/MainInterface.h"
#include "shell/MessageBoxTestSupport.h"
#include "client/RecordingDesktop.h"
#include "support/TestSupport.h"
#include "toolkit/CRichEditUI.h"
#include "toolkit/CTreeNodeUI.h"
#include "controls/CFriendTreeUI.h"
#include "toolkit/UIApplication.h"

namespace chat_test {

using namespace std::chrono_literals;

inline QApplication& App() { return controls_test::App(); }

inline bool WaitGui(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        toolkit::ProcessEventsFor(std::chrono::milliseconds(2));
    }
    return true;
}

inline void Pump(int ms = 20) { toolkit::ProcessEventsFor(std::chrono::milliseconds(ms)); }

inline std::string Gbk(const char* utf8) { return platform::Utf8StdToGbk(utf8); }

// A text field of a frame: the text cut or padded with zero bytes to its width.
inline std::string Field(const std::string& text, std::size_t width)
{
    std::string out = text.substr(0, width);
    out.resize(width, '\0');
    return out;
}

// A program folder with the emoticons and system pictures unpacked the way start-up does, and the
// emoticon list loaded (the rich edits read both from the one data manager of the process).
inline void PrepareProgramDir(const std::string& dir)
{
    platform::SetProgramDir(dir);
    platform::MakeDirs(dir + "/users/System");
    std::filesystem::copy(testing_support::BinaryDir() + "/resource-archive/stage", dir + "/users/System",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    GetDataManager().GetFaceList().Clear();
    GetDataManager().GetFaceList().LoadFromText(dir + "/users",
                                                testing_support::ReadFile(testing_support::SourceDir() + "/resources/xml/336.xml"));
}

// The one test client, with the terminal looked for among this test's own stand-ins only.
struct Client : testing_support::WindowTestClient {
    explicit Client(testing_support::TestClientOptions options = testing_support::TestClientOptions())
        : WindowTestClient(std::move(options))
    {
        windows.SetTerminalProcesses([this] {
            std::vector<platform::WindowsProcess> own;
            for (const platform::WindowsProcess& p : platform::ListWindowsProcesses())
                if (std::find(terminals.begin(), terminals.end(), p.pid) != terminals.end()) own.push_back(p);
            return own;
        });
    }
    // The program goes before the stand-ins its chat windows look among.
    ~Client() { Close(); }
    MergeChatInterface* Merged() const { return windows.GetMergedWindow(); }

    std::vector<pid_t> terminals;    // stand-ins of the market-data terminal this test started
};

// Keys to a rich edit's editor, the way the user types them.
inline void Key(CRichEditUI* edit, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString())
{
    QWidget* target = edit->GetTextEdit();
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(target, &release);
}

// Picks an emoticon of the picker with the mouse (its cell; the first is 0).
inline void ClickCell(FaceSelInterface& picker, int cell)
{
    CFaceCtrlUI* grid = picker.GetFaceCtrl();
    ASSERT_NE(grid, nullptr);
    const QPoint at = grid->GetCellRect(cell).center();
    controls_test::Mouse(picker, QEvent::MouseMove, at);
    controls_test::Mouse(picker, QEvent::MouseButtonPress, at, Qt::LeftButton);
    controls_test::Mouse(picker, QEvent::MouseButtonRelease, at, Qt::LeftButton);
}

// The plain text of a view, paragraphs separated by '\n'.
inline QString ViewText(CRichEditUI* edit) { return edit && edit->GetDocument() ? edit->GetDocument()->toPlainText() : QString(); }

inline std::string SaveScreenshot(ChatInterface& window, const std::string& name)
{
    window.GetPaintManager()->UpdateLayout();
    const QImage shot = window.GetPaintManager()->Grab();
    const std::string path = testing_support::OutputDir() + "/" + name;
    return !shot.isNull() && shot.save(QString::fromStdString(path)) ? path : std::string();
}

// Clicks on the links of the received view: the range of a link's text, as the view reports it.
inline void ClickLink(ChatInterface& window, const QString& linkText, int occurrence = 0)
{
    CRichEditUI* view = window.GetShowEdit();
    const QString all = QString::fromStdU16String(view->GetRichText());
    int at = -1;
    for (int i = 0; i <= occurrence; ++i) at = all.indexOf(linkText, at + 1);
    ASSERT_GE(at, 0) << linkText.toStdString();
    TNotifyUI note;
    note.sType = "link";
    note.pSender = view;
    note.wParam = static_cast<WPARAM>(at);
    note.lParam = static_cast<LPARAM>(at + linkText.size());
    window.Notify(note);
}

// The desktop writes down what it is asked to open instead of opening it.
inline void RecordOpens(Client& client, std::vector<std::string>& opened)
{
    client.desktop.AnswerOpens([&opened](const testing_support::AskedOpen& open, const std::function<void()>&) {
        opened.push_back(open.target);
        return true;
    });
}

constexpr uint16_t kUserMessage = 117;
constexpr uint16_t kFlockMessage = 168;
constexpr uint16_t kInputState = 143;

// A test chat server with the demonstration accounts, scripted peer accounts and alice's client.
struct ChatLinkFixture : ::testing::Test {
    void SetUp() override
    {
        App();
        PrepareProgramDir(home.Path());
        platform::RestartRouter();
        platform::SetGuiThread();
        const std::string demo = testing_support::ReadFile(testing_support::SourceDir() + "/tools/peer/demo.fixture") +
                                 "\n" + ExtraFixture();
        std::string error;
        ASSERT_TRUE(peer::ChatFixture::Parse(demo, fixture, error)) << error;
        server = std::make_unique<peer::ChatServer>(fixture);
        ASSERT_TRUE(server->Start());
    }
    void TearDown() override
    {
        client.reset();
        bots.clear();
        if (server) server->Stop();
    }
    // Lines a suite adds to the demonstration accounts.
    virtual std::string ExtraFixture() const { return std::string(); }
    peer::ChatBot& Bot(const std::string& account, const std::string& password, uint8_t presence = 1,
                       const std::string& version = std::string())
    {
        bots.push_back(std::make_unique<peer::ChatBot>());
        EXPECT_TRUE(bots.back()->Login(server->Port(0), account, password, 5s, version));
        bots.back()->Send(142, {presence});
        return *bots.back();
    }
    // `settings`, when given, changes the program's settings before the log-in (a proxy, say).
    void LogInAlice(testing_support::TestClientOptions options = testing_support::TestClientOptions(),
                    const std::function<void(CLIENT_OPTIONS&)>& settings = {})
    {
        client = std::make_unique<Client>(std::move(options));
        if (settings) settings(client->data.m_ClientOptions);
        ASSERT_TRUE(client->LogIn(*server, "alice", "alice123"));
        ASSERT_TRUE(WaitGui([&] { return client->main->GetFriendTree()->FindNode("bob") != nullptr; }, 20s));
    }
    // Opens a conversation the way the main window does and returns the merged window showing it.
    MergeChatInterface& OpenChat(int chatType, const std::string& id)
    {
        client->parts.Router().OnShowChatInterface(chatType, id, false);
        EXPECT_TRUE(WaitGui([&] { return client->Merged() && client->Merged()->GetChatId() == id; }));
        return *client->Merged();
    }
    static void SetInput(CRichEditUI* input, const std::string& gbk)
    {
        input->SetText(QString::fromStdU16String(platform::GbkToUtf16(gbk)));
    }
    // Double-clicks a friend's row in the friend tree.
    void DoubleClickFriend(const char* account)
    {
        CTreeNodeUI* node = client->main->GetFriendTree()->FindNode(account);
        ASSERT_NE(node, nullptr);
        client->main->GetPaintManager()->SendNotify(node, "itemactivate");
    }
    // The text of the first received frame of a type whose message text (GBK) contains the piece.
    static std::string FrameText(const peer::PeerFrame& frame)
    {
        const std::vector<uint8_t>& body = frame.body;
        if (body.size() < 168) return std::string();
        const std::size_t length = body[166] | (body[167] << 8);
        if (body.size() < 168 + length) return std::string();
        return std::string(reinterpret_cast<const char*>(body.data()) + 168, length);
    }

    // The server goes down and comes back on the same ports, where the clients reconnect: each connection is
    // cut (a client that goes on writing finds it reset); the settings of the server stay.
    void CutAndRestartServer()
    {
        std::vector<uint16_t> ports;
        for (int i = 0; i < server->ListenerCount(); ++i) ports.push_back(server->Port(i));
        server->Stop();
        server->ListenOn(ports);
        ASSERT_TRUE(server->Start());
    }

    testing_support::TempDir home;
    peer::ChatFixture fixture;
    std::unique_ptr<peer::ChatServer> server;
    std::vector<std::unique_ptr<peer::ChatBot>> bots;
    std::unique_ptr<Client> client;
};

// Alice logged in with the program's own boxes for what the link asks (a peer's or the server's), as the
// program's start-up sets them; a box a failed test left open is closed, so that no worker waits for it past
// the client.
struct ProgramBoxesFixture : ChatLinkFixture {
    void LogIn()
    {
        toolkit::SetMessageLoopRunning(true);   // as in the program: the link's boxes wait on workers
        LogInAlice();
        client->data.SetShellServices(&client->Program().ShellServices());
    }
    void TearDown() override
    {
        WaitGui([] {
            for (MessageBoxInterface* box : shell_test::OpenMessageBoxes()) box->Close(0);
            return shell_test::OpenMessageBoxes().empty();
        });
        if (client) client->data.SetShellServices(nullptr);
        ChatLinkFixture::TearDown();
    }
};

}  // namespace chat_test
