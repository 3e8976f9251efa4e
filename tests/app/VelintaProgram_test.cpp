// The program object's tear-down: every window goes before the parts its destructor reaches, whether it is
// still open, closed and not yet handled, closed with its deletion (100 ms after its final message) still to
// come, or closed by the main window's clean-up as the main window went. A window left behind is found here
// (its closed event never came) and by AddressSanitizer when its deletion runs after the program went.
#include "app/VelintaProgram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat/ChatInterface.h"
#include "chat/ChatTestSupport.h"
#include "chat/MergeChatInterface.h"
#include "data/CVLTDataManager.h"
#include "foundation/CQDLogManager.h"
#include "platform/Cp936.h"
#include "platform/MessageRouter.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/Desktop.h"
#include "shell/MainInterface.h"
#include "shell/MainInterfaceCommands.h"
#include "shell/MainWindowTestSupport.h"
#include "client/RecordingDesktop.h"
#include "client/TestClient.h"
#include "peer/ChatServer.h"
#include "support/TestSupport.h"
#include "toolkit/CGifAnimUI.h"

namespace {

using namespace std::chrono_literals;

// The window that shows bob's conversation, opened as the main window's rows open it.
WindowImplBase* OpenBobsChat(VelintaProgram& program)
{
    program.MainParts().Router().OnShowChatInterface(0, "bob", false);
    chat_test::Pump(20);
    if (MergeChatInterface* merged = program.ChatWindows().GetMergedWindow()) return merged;
    return program.ChatWindows().FindChatWindow(0, "bob");
}

TEST(VelintaProgram, EveryWindowGoesBeforeThePartsItUses)
{
    main_test::App();
    platform::RestartRouter();
    platform::SetGuiThread();
    testing_support::TempDir home;
    chat_test::PrepareProgramDir(home.Path());
    main_test::SetOwnUser(GetDataManager(), "alice", "Alice", 0, 1);
    testing_support::RecordingDesktop desktop;
    desktop.SetTrayAvailable(false);
    desktop.AnswerHotKeys(true);
    const struct {
        const char* way;
        std::function<void(WindowImplBase&)> leave;
    } cases[] = {
        {"still open", [](WindowImplBase&) {}},
        {"closed, its close not yet handled", [](WindowImplBase& window) { window.Close(); }},
        {"closed, its deletion still to come",
         [](WindowImplBase& window) {
             window.Close();
             platform::ProcessPending();
             ASSERT_EQ(window.GetHWND(), nullptr);
         }},
        {"closed by the main window as it went",
         [](WindowImplBase&) {
             MainInterface* main = MainInterface::Current();
             ASSERT_NE(main, nullptr);
             auto mainClosed = main->GetClosedEvent();
             main->Close(0);
             ASSERT_TRUE(toolkit::WaitPumpingEvents(*mainClosed, 5s));
         }},
    };
    for (const auto& c : cases) {
        std::shared_ptr<platform::ManualResetEvent> closed;
        {
            VelintaProgram program(desktop.Get());
            ASSERT_NE(MainInterface::CreateMainWindow(GetDataManager(), program.GetDesktop(), program.MainCommands()), nullptr)
                << c.way;
            WindowImplBase* window = OpenBobsChat(program);
            ASSERT_NE(window, nullptr) << c.way;
            closed = window->GetClosedEvent();
            c.leave(*window);
        }
        EXPECT_TRUE(closed->IsSet()) << c.way;
        EXPECT_EQ(MainInterface::Current(), nullptr) << c.way;
        chat_test::Pump(150);   // a deletion left behind would run now, after the program went
    }
}

TEST(VelintaProgram, TheMainWindowsCommandsAreWholeAndAPieceLeftOutIsNamedAtStartUp)
{
    main_test::App();
    VelintaProgram program;
    EXPECT_EQ(program.MainCommands().Missing(), std::vector<std::string>{});
    const struct {
        const char* missing;
        std::function<void(MainInterfaceCommands&)> leaveOut;
    } cases[] = {
        {"logout", [](MainInterfaceCommands& c) { c.logout = {}; }},
        {"checkForUpdate", [](MainInterfaceCommands& c) { c.checkForUpdate = {}; }},
        {"chatRouter", [](MainInterfaceCommands& c) { c.chatRouter = nullptr; }},
        {"messageHook", [](MainInterfaceCommands& c) { c.messageHook = {}; }},
        {"historyBox.show", [](MainInterfaceCommands& c) { c.historyBox.show = {}; }},
        {"openUserSearch", [](MainInterfaceCommands& c) { c.openUserSearch = {}; }},
        {"requestWindows[CreateFlockInterface]",
         [](MainInterfaceCommands& c) { c.requestWindows.erase(VLTWindowKind::CreateFlockInterface); }},
        {"requestWindows[AddFlockRspInterface]",
         [](MainInterfaceCommands& c) { c.requestWindows[VLTWindowKind::AddFlockRspInterface] = {}; }},
        {"windowOpeners[OpenGroupMsgInterface]", [](MainInterfaceCommands& c) { c.windowOpeners.erase("OpenGroupMsgInterface"); }},
    };
    for (const auto& c : cases) {
        MainInterfaceCommands commands = program.MainCommands();
        c.leaveOut(commands);
        EXPECT_EQ(commands.Missing(), std::vector<std::string>{c.missing});
    }
    // The stand-ins of tests are no piece of the program's.
    MainInterfaceCommands commands = program.MainCommands();
    commands.openChat = {};
    commands.openWindow = {};
    commands.dispatchTrace = {};
    EXPECT_EQ(commands.Missing(), std::vector<std::string>{});
    // Start-up ends with the names of what was left out.
    commands.logout = {};
    commands.windowOpeners.erase("OpenGroupFlockMsgInterface");
    EXPECT_DEATH(VelintaProgram::RequireWhole(commands),
                 "did not wire the main window's commands: logout, windowOpeners\\[OpenGroupFlockMsgInterface\\]");
}

TEST(VelintaProgram, TheToolkitsErrorLinesGoToTheProgramsErrorLogInGbk)
{
    main_test::App();
    testing_support::TempDir home;
    const std::string picture = home.Path() + "/坏图.gif";
    ASSERT_TRUE(testing_support::WriteFile(picture, "not a picture"));
    const std::string errorLog = home.Path() + "/Log/Error";
    const auto logged = [&] {
        std::string log;
        if (std::filesystem::is_directory(errorLog))
            for (const auto& e : std::filesystem::directory_iterator(errorLog)) log += testing_support::ReadFile(e.path().string());
        return log;
    };
    const std::string line = platform::Utf8StdToGbk("CGifAnimUI::SetGifFile cannot decode " + picture + "\n");
    CQDLogManager::InitLog(home.Path());
    {
        VelintaProgram program;
        CGifAnimUI gif;
        EXPECT_FALSE(gif.SetGifFile(QString::fromStdString(picture)));
        EXPECT_NE(logged().find(line), std::string::npos) << logged();
        EXPECT_EQ(logged().find("坏图"), std::string::npos) << "no UTF-8 text in the log";
    }
    CQDLogManager::UninitLog();
}

TEST(VelintaProgram, TheDesktopIsWholeAndAServiceLeftOutEndsStartUpWithItsName)
{
    main_test::App();
    EXPECT_EQ(Desktop::Real().Missing(), std::vector<std::string>{});
    const struct {
        const char* missing;
        std::function<void(Desktop&)> leaveOut;
    } cases[] = {
        {"messageBox", [](Desktop& d) { d.messageBox = {}; }},
        {"now", [](Desktop& d) { d.now = {}; }},
        {"openAddress", [](Desktop& d) { d.openAddress = {}; }},
        {"openFile", [](Desktop& d) { d.openFile = {}; }},
        {"openFiles", [](Desktop& d) { d.openFiles = {}; }},
        {"saveFile", [](Desktop& d) { d.saveFile = {}; }},
        {"chooseFolder", [](Desktop& d) { d.chooseFolder = {}; }},
        {"chooseColour", [](Desktop& d) { d.chooseColour = {}; }},
        {"trayAvailable", [](Desktop& d) { d.trayAvailable = {}; }},
        {"dockingAvailable", [](Desktop& d) { d.dockingAvailable = {}; }},
        {"registerHotKey", [](Desktop& d) { d.registerHotKey = {}; }},
        {"soundPlayer", [](Desktop& d) { d.soundPlayer = {}; }},
        {"workArea", [](Desktop& d) { d.workArea = {}; }},
        {"screen", [](Desktop& d) { d.screen = {}; }},
    };
    for (const auto& c : cases) {
        Desktop desktop = Desktop::Real();
        c.leaveOut(desktop);
        EXPECT_EQ(desktop.Missing(), std::vector<std::string>{c.missing});
    }
    Desktop desktop = Desktop::Real();
    desktop.messageBox = {};
    desktop.now = {};
    EXPECT_DEATH(VelintaProgram program(desktop), "did not wire the desktop's services: messageBox, now");
}

// The data layer's alerts play on the desktop's one player while the program lives, and on nothing once it went.
TEST(VelintaProgram, TheAlertsPlayOnTheDesktopsPlayerWhileTheProgramLives)
{
    main_test::App();
    CVLTDataManager& data = GetDataManager();
    const USER_OPTIONS kept = data.m_UserOptions;
    data.m_UserOptions.PlaySoundWhenUserMsg = 1;
    data.m_UserOptions.SoundFileUserMsg[0] = '\0';
    testing_support::RecordingDesktop desktop;
    desktop.AnswerSounds([](const testing_support::PlayedSound&) {});
    {
        VelintaProgram program(desktop.Get());
        data.MessagePrompt(1);
    }
    data.MessagePrompt(1);
    EXPECT_EQ(desktop.Sounds(), (std::vector<testing_support::PlayedSound>{{true, "sounds/166.wav"}}));
    data.m_UserOptions = kept;
}

// The automatic away reads the user's activity the program was made with (the test client's), and nothing once
// the program went: the user then counts as present.
TEST(VelintaProgram, TheAutomaticAwayReadsTheProgramsUserActivity)
{
    main_test::App();
    EXPECT_DEATH(VelintaProgram program(Desktop::Real(), ProgramSetup{}), "did not wire the program's setup: userActivity");
    testing_support::TempDir home;
    platform::SetProgramDir(home.Path());
    peer::ChatFixture fixture;
    std::string error;
    ASSERT_TRUE(peer::ChatFixture::Parse(testing_support::ReadFile(testing_support::SourceDir() + "/tools/peer/demo.fixture"),
                                         fixture, error)) << error;
    peer::ChatServer server(fixture);
    ASSERT_TRUE(server.Start());
    testing_support::TestClient client;
    ASSERT_TRUE(client.LogIn(server, "alice", "alice123"));
    CVLTDataManager& data = client.Data();
    // The data manager reaches the main window through the program's shell services, as the program's start-up
    // sets them (the test client logs in without that start-up).
    data.SetShellServices(&client.Program().ShellServices());
    const USER_OPTIONS kept = data.m_UserOptions;
    data.m_UserOptions.AutoLeave = 1;
    data.m_UserOptions.AutoLeaveMins = 5;
    client.UserActivity().SetIdleMilliseconds(5 * 60000);
    client.Main()->OnTimer(1028);   // the main window's look at the desktop
    EXPECT_EQ(data.GetOnlineState(), 3);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return server.PresenceOf("alice") == 3; }));
    client.Close();
    EXPECT_FALSE(data.IsIdleTimeout());
    data.m_UserOptions = kept;
    server.Stop();
}

// The boxes of every part come to the one desktop the program was given: the data layer's from a worker (its
// GBK texts as the box shows them) and the windows'; each gets the desktop's answer.
TEST(VelintaProgram, EveryPartsBoxComesToTheProgramsDesktop)
{
    main_test::App();
    testing_support::RecordingDesktop desktop;
    desktop.AnswerBoxes([](const testing_support::AskedBox& box) { return box.type == 3 ? 2 : 1; });
    VelintaProgram program(desktop.Get());
    int fromWorker = -1;
    std::thread worker([&] {
        // 删除账号信息 / 选择信息, a choice of two options
        fromWorker = program.ShellServices().ShowMessageBox(nullptr, "\xC9\xBE\xB3\xFD\xD5\xCB\xBA\xC5\xD0\xC5\xCF\xA2",
                                                            "\xD1\xA1\xD4\xF1\xD0\xC5\xCF\xA2", 3, 1, "a", "b");
    });
    worker.join();
    EXPECT_EQ(fromWorker, 2);
    EXPECT_EQ(program.ChatWindows().MessageBox(nullptr, QString::fromUtf8("是否要从服务器下载聊天记录？"),
                                               QString::fromUtf8("操作提示"), 1, 1), 1);
    const std::vector<testing_support::AskedBox> boxes = desktop.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, QString::fromUtf8("删除账号信息"));
    EXPECT_EQ(boxes[0].title, QString::fromUtf8("选择信息"));
    EXPECT_EQ(std::make_pair(boxes[0].type, boxes[0].buttons), std::make_pair(3, 1));
    EXPECT_EQ(boxes[0].secondOption, "b");
    EXPECT_EQ(boxes[1].title, QString::fromUtf8("操作提示"));
}

}  // namespace
