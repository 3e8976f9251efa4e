// Chat messages over the chat link: the body's bytes, the parser's bounds, and a whole round with the test
// chat server — a scripted peer's friend and flock messages reach the main window, the client's reach the
// peer byte for byte, and stored messages are paced through the data manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "link/CVLTLinkModel.h"
#include "link/CVLTUserLink.h"
#include "link/VLTChatMessageFrames.h"
#include "peer/ChatBot.h"
#include "peer/ChatServer.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"
#include "client/WindowLinkServices.h"

namespace {

using namespace std::chrono_literals;
using testing_support::WaitUntil;

CVLTChatHistoryInfo Record(const std::string& id, const std::string& name, const std::string& text)
{
    CVLTChatHistoryInfo r;
    r.SetSender(id.c_str(), name.c_str());
    r.tmSendTime.SetTime(1704067200);
    r.fontInfo = CQDFontInfo();
    r.SetText(text.data(), static_cast<int>(text.size()));
    return r;
}

std::string Text(const vlt::Frame& f, std::size_t at, std::size_t width)
{
    return vlt::FieldText(reinterpret_cast<const char*>(f.data()) + 8 + at, width);
}

TEST(VLTChatMessageFrames, BuildsTheBody)
{
    const vlt::Frame empty = vlt::BuildChatMessage(MSG_USER_MESSAGE, "", "bob", Record("alice", "", ""));
    ASSERT_EQ(empty.size(), 176u);
    EXPECT_EQ(std::vector<uint8_t>(empty.begin(), empty.begin() + 8),
              testing_support::Bytes("56 4C 54 20 75 00 A8 00"));           // "VLT ", 117, 168
    EXPECT_EQ(Text(empty, 12, 12), "alice");
    EXPECT_EQ(Text(empty, 24, 40), "alice") << "an empty nickname goes as the account";
    EXPECT_EQ(Text(empty, 64, 12), "bob");
    EXPECT_EQ(Text(empty, 0, 12), "");
    // Time and the font: colour 0, height -12, size 9, 96, 0, 134, style 0, "宋体".
    EXPECT_EQ(std::vector<uint8_t>(empty.begin() + 8 + 76, empty.begin() + 8 + 80 + 23),
              testing_support::Bytes("80 00 92 65  00 00 00 00  F4 FF FF FF  09 00 00 00  60 00 00 00  00 86 00 00 00 00 CB"));

    const std::string recall = std::string("[ch000]") + std::string(36, '\0');
    CVLTChatHistoryInfo r = Record("alice", "", recall);
    const vlt::Frame flock = vlt::BuildChatMessage(MSG_FLOCK_MESSAGE, "888", "", r);
    ASSERT_EQ(flock.size(), 176u + 43);
    EXPECT_EQ(Text(flock, 0, 12), "888");
    EXPECT_EQ(Text(flock, 24, 40), "") << "a flock message keeps the name as it is";
    EXPECT_EQ(std::string(flock.begin() + 176, flock.end()), recall);
    EXPECT_EQ(flock[8 + 166], 43);
}

TEST(VLTChatMessageFrames, ParsesWithinTheBody)
{
    const struct {
        const char* name;
        std::string text;
        int lengthField;       // -1: the true length
        std::string expect;
    } cases[] = {
        {"stamp", "[bs037]hello", -1, "[bs037]hello"},
        {"receipt", "[hz007]", -1, "[hz007]"},
        {"recall", std::string("[ch000]") + std::string(36, '\0'), -1, std::string("[ch000]") + std::string(36, '\0')},
        {"length beyond the body", "short", 5000, "short"},
        {"empty", "", -1, ""},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> body = peer::ChatBot::MessageBody("", "bob", "", "alice", 1704067200, c.text);
        if (c.lengthField >= 0) {
            body[166] = static_cast<uint8_t>(c.lengthField & 0xFF);
            body[167] = static_cast<uint8_t>(c.lengthField >> 8);
        }
        CVLTChatHistoryInfo r;
        vlt::ChatMessageHead head;
        ASSERT_TRUE(vlt::FillChatHistoryInfo(body, &r, &head)) << c.name;
        EXPECT_EQ(std::string(r.TextView()), c.expect) << c.name;
        EXPECT_STREQ(r.szSendName, "bob") << c.name << ": an empty nickname reads as the account";
        EXPECT_EQ(r.tmSendTime.GetTime(), 1704067200);
        EXPECT_EQ(r.fontInfo.faceName, CQDFontInfo::kDefaultFace);
        EXPECT_EQ(head.receiver, "alice");
    }
    CVLTChatHistoryInfo r;
    EXPECT_FALSE(vlt::FillChatHistoryInfo(std::vector<uint8_t>(167, 0), &r, nullptr));
}

// The main window's stand-in: records what the link and the pacer post, frees the payloads.
struct MainWindow : platform::MessageTarget {
    platform::LRESULT OnRoutedMessage(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam) override
    {
        if (msg != WM_VLT_RECV_MESSAGE) return 0;
        auto* flag = reinterpret_cast<CHAT_FLAG_INFO*>(wParam);
        auto* message = reinterpret_cast<CVLTChatHistoryInfo*>(lParam);
        got.push_back(std::to_string(flag->ChatType) + "-" + vlt::FieldText(flag->ChatFlag) + " " + message->szSendName +
                      " " + std::to_string(message->nMsgType) + " " + std::string(message->TextView()));
        delete flag;
        delete message;
        return 0;
    }
    std::vector<std::string> got;
};

struct LoginWindow : platform::MessageTarget {
    platform::LRESULT OnRoutedMessage(uint32_t msg, platform::WPARAM, platform::LPARAM lParam) override
    {
        if (msg == WM_VLT_LOGIN_RESULT) {
            results++;
            delete reinterpret_cast<vlt::LOGIN_RESULT_INFO*>(lParam);
        }
        return 0;
    }
    int results = 0;
};

using Services = testing_support::WindowLinkServices;

TEST(CVLTUserLinkMessages, ChatsWithAScriptedPeerThroughTheTestServer)
{
    testing_support::TempDir dir;
    platform::SetProgramDir(dir.Path());
    platform::RestartRouter();
    platform::SetGuiThread();
    MainWindow mainWindow;
    LoginWindow loginWindow;
    Services services;
    const platform::HWND mainHwnd = platform::RegisterWindow(&mainWindow);
    services.login = platform::RegisterWindow(&loginWindow);

    peer::ChatFixture fixture;
    std::string error;
    ASSERT_TRUE(peer::ChatFixture::Parse("account alice pa nick=Alice\naccount bob pb nick=Bob\naccount carol pc\n"
                                         "flock 888 Traders\nmember 888 alice 0\nmember 888 bob 0\nmember 888 carol 0\n",
                                         fixture, error));
    peer::ChatServer server(fixture);
    ASSERT_TRUE(server.Start());
    // Stored for alice while she is away.
    server.KeepFor("alice", MSG_KEEP_MSG_RSP, peer::ChatBot::MessageBody("", "carol", "", "alice", 1704067100, "[bs001]while away"));
    server.KeepFor("alice", MSG_FLOCK_KEEP_MSG_RSP, peer::ChatBot::MessageBody("888", "carol", "C", "", 1704067101, "[bs002]flock, away"));
    server.KeepFor("alice", MSG_KEEP_MSG_RSP, peer::ChatBot::MessageBody("", "carol", "", "dave", 1704067102, "[bs003]not hers"));

    {
        CVLTDataManager data;
        data.SetMainWindow(mainHwnd);
        data.Init();
        CVLTLinkModel model(data);
        auto* owned = new CVLTUserLink(model, services, testing_support::FastLinkTimings());
        data.SetUserLink(owned);                     // the data manager owns the link, as in the program
        CVLTUserLink& link = *owned;
        ASSERT_EQ(link.ConnectServer("127.0.0.1", server.Port(0)), 0);
        ASSERT_EQ(link.InitSocket(), 0);
        link.ProcessLoginRequest("alice", "pa");
        ASSERT_TRUE(WaitUntil([&] { return loginWindow.results == 1; }, 5s, true));
        services.main = mainHwnd;                    // the log-in window made the main window

        peer::ChatBot bob;
        ASSERT_TRUE(bob.Login(server.Port(0), "bob", "pb"));
        ASSERT_TRUE(bob.Send(MSG_USER_MESSAGE, peer::ChatBot::MessageBody("", "bob", "", "alice", 1704067200, "[bs010]hi")));
        ASSERT_TRUE(bob.Send(MSG_USER_MESSAGE, peer::ChatBot::MessageBody("", "bob", "Bob", "carol", 1704067200, "[bs011]not for alice")));
        ASSERT_TRUE(bob.Send(MSG_FLOCK_MESSAGE, peer::ChatBot::MessageBody("888", "bob", "Bob", "", 1704067201, "[bs012]all")));
        ASSERT_TRUE(WaitUntil([&] { return mainWindow.got.size() == 2; }, 5s, true));
        EXPECT_EQ(mainWindow.got[0], "0-bob bob 1 [bs010]hi");
        EXPECT_EQ(mainWindow.got[1], "1-888 Bob 1 [bs012]all");

        // The client's messages reach bob byte for byte.
        const CVLTChatHistoryInfo mine = Record("alice", "Alice", "[bs020]hello \xC4\xE3\xBA\xC3");
        EXPECT_EQ(link.SendUserMessage("bob", mine), 0);
        EXPECT_EQ(link.SendFlockMessage("888", mine), 0);
        auto atBob = bob.WaitFor(MSG_USER_MESSAGE, nullptr, 5s);
        ASSERT_TRUE(atBob);
        const vlt::Frame sent = vlt::BuildChatMessage(MSG_USER_MESSAGE, "", "bob", mine);
        EXPECT_EQ(atBob->body, std::vector<uint8_t>(sent.begin() + 8, sent.end()));
        auto flockAtBob = bob.WaitFor(MSG_FLOCK_MESSAGE, nullptr, 5s);
        ASSERT_TRUE(flockAtBob);
        const vlt::Frame sentFlock = vlt::BuildChatMessage(MSG_FLOCK_MESSAGE, "888", "", mine);
        EXPECT_EQ(flockAtBob->body, std::vector<uint8_t>(sentFlock.begin() + 8, sentFlock.end()));

        // Stored messages come through the data manager's pacer; one addressed to another account is dropped.
        link.ProcessKeepMsgRequest();
        link.ProcessFlockKeepMsgRequest();
        ASSERT_TRUE(WaitUntil([&] { return mainWindow.got.size() == 4; }, 5s, true));
        EXPECT_EQ(mainWindow.got[2], "0-carol carol 0 [bs001]while away");
        EXPECT_EQ(mainWindow.got[3], "1-888 C 0 [bs002]flock, away");

        // An error report goes to the administrator account as a chat message, and his client files it.
        vlt::CopyField(data.m_UserOptions.AdminName, "bob");
        data.SendErrorMsgToAdmin("CVLTDataManager::UploadPicture errno=5");
        auto report = bob.WaitFor(MSG_USER_MESSAGE, nullptr, 5s, 1);
        ASSERT_TRUE(report);
        CVLTChatHistoryInfo received;
        ASSERT_TRUE(vlt::FillChatHistoryInfo(report->body, &received, nullptr));
        EXPECT_NE(std::string(received.Text()).find("\xA1\xBE" "ERROR MSG\xA1\xBF" "CVLTDataManager::UploadPicture errno=5"),
                  std::string::npos);
        CVLTDataManager admin;
        USER_DETAIL_INFO me;
        vlt::CopyField(me.user.account, "bob");
        admin.SetOwnUserInfo(me);
        admin.WriteAdminErrorLog(&received);
        const std::string log = admin.GetAdminErrorLogPath(received.tmSendTime);
        ASSERT_FALSE(log.empty());
        EXPECT_NE(testing_support::ReadFile(log).find("UploadPicture errno=5"), std::string::npos);
        EXPECT_EQ(log.rfind(dir.Path() + "/users/bob/Log/AdminErrorLog/", 0), 0u);

        link.StopSocket();
        data.Uninit();
    }
    EXPECT_EQ(mainWindow.got.size(), 4u);
    server.Stop();
    platform::ShutdownRouter();
}

// A log-in typed in another letter case: the server confirms the account as registered, and friend and
// stored messages addressed to that account are the user's own.
TEST(CVLTUserLinkMessages, ALogInTypedInAnotherCaseStillReceivesFriendMessages)
{
    testing_support::TempDir dir;
    platform::SetProgramDir(dir.Path());
    platform::RestartRouter();
    platform::SetGuiThread();
    MainWindow mainWindow;
    LoginWindow loginWindow;
    Services services;
    const platform::HWND mainHwnd = platform::RegisterWindow(&mainWindow);
    services.login = platform::RegisterWindow(&loginWindow);

    peer::ChatFixture fixture;
    std::string error;
    ASSERT_TRUE(peer::ChatFixture::Parse("account alice pa nick=Alice\naccount bob pb nick=Bob\n", fixture, error));
    peer::ChatServer server(fixture);
    ASSERT_TRUE(server.Start());
    server.KeepFor("alice", MSG_KEEP_MSG_RSP, peer::ChatBot::MessageBody("", "bob", "", "alice", 1704067100, "[bs001]kept"));
    {
        CVLTDataManager data;
        data.SetMainWindow(mainHwnd);
        data.Init();
        CVLTLinkModel model(data);
        auto* owned = new CVLTUserLink(model, services, testing_support::FastLinkTimings());
        data.SetUserLink(owned);
        CVLTUserLink& link = *owned;
        ASSERT_EQ(link.InitSocket(), 0);
        ASSERT_EQ(link.ConnectServer("127.0.0.1", server.Port(0)), 0);
        link.ProcessLoginRequest("ALice", "pa");
        ASSERT_TRUE(WaitUntil([&] { return loginWindow.results == 1; }, 5s, true));
        ASSERT_EQ(link.GetStatus(), 4);
        EXPECT_EQ(vlt::FieldText(data.GetOwnUserInfo().user.account), "alice");
        services.main = mainHwnd;

        peer::ChatBot bob;
        ASSERT_TRUE(bob.Login(server.Port(0), "bob", "pb"));
        ASSERT_TRUE(bob.Send(MSG_USER_MESSAGE, peer::ChatBot::MessageBody("", "bob", "", "alice", 1704067200, "[bs010]hi")));
        link.ProcessKeepMsgRequest();
        ASSERT_TRUE(WaitUntil([&] { return mainWindow.got.size() == 2; }, 5s, true));
        std::sort(mainWindow.got.begin(), mainWindow.got.end());
        EXPECT_EQ(mainWindow.got, (std::vector<std::string>{"0-bob bob 0 [bs001]kept", "0-bob bob 1 [bs010]hi"}));
        link.StopSocket();
        data.Uninit();
    }
    server.Stop();
    platform::ShutdownRouter();
}

// A live message the main window does not take is not lost: one that comes before there is a main window, and
// one whose post is dropped because the window went before the post reached it (as at the end of the program),
// wait in the data manager's queue with the stored ones, which hands them to the main window (a live message
// still) once there is one. A message before the log-in's answer is no one's and is not kept.
TEST(CVLTUserLinkMessages, ALiveMessageTheMainWindowDoesNotTakeWaitsWithTheStoredOnes)
{
    testing_support::TempDir dir;
    platform::SetProgramDir(dir.Path());
    platform::RestartRouter();
    platform::SetGuiThread();
    MainWindow mainWindow, goneWindow;
    LoginWindow loginWindow;
    Services services;
    services.login = platform::RegisterWindow(&loginWindow);

    peer::ChatFixture fixture;
    std::string error;
    ASSERT_TRUE(peer::ChatFixture::Parse("account alice pa\naccount bob pb\nflock 888 Traders\nmember 888 alice 0\nmember 888 bob 0\n",
                                         fixture, error));
    peer::ChatServer server(fixture);
    ASSERT_TRUE(server.Start());
    {
        CVLTDataManager data;
        data.Init();
        data.HoldKeepMsgPacer(true);   // the queue counted whole until the main window comes
        CVLTLinkModel model(data);
        auto* owned = new CVLTUserLink(model, services, testing_support::FastLinkTimings());
        data.SetUserLink(owned);
        CVLTUserLink& link = *owned;
        // Before the server confirmed an account no message is the user's: a flock message (which names no
        // receiver) is not kept either.
        const std::vector<uint8_t> early =
            peer::EncodeFrame(MSG_FLOCK_MESSAGE, peer::ChatBot::MessageBody("888", "bob", "", "", 1704067199, "[bs000]before the log-in"));
        link.ProcessMessage(reinterpret_cast<const char*>(early.data()), static_cast<int>(early.size()));
        EXPECT_EQ(data.GetKeepMsgCount(), 0u);
        ASSERT_EQ(link.ConnectServer("127.0.0.1", server.Port(0)), 0);
        ASSERT_EQ(link.InitSocket(), 0);
        link.ProcessLoginRequest("alice", "pa");
        ASSERT_TRUE(WaitUntil([&] { return loginWindow.results == 1; }, 5s, true));
        peer::ChatBot bob;
        ASSERT_TRUE(bob.Login(server.Port(0), "bob", "pb"));

        // No main window yet.
        ASSERT_TRUE(bob.Send(MSG_USER_MESSAGE, peer::ChatBot::MessageBody("", "bob", "", "alice", 1704067200, "[bs001]before the window")));
        ASSERT_TRUE(WaitUntil([&] { return data.GetKeepMsgCount() == 1; }, 5s, true));

        // A main window that goes while the posts to it wait.
        const platform::HWND gone = platform::RegisterWindow(&goneWindow);
        services.main = gone;
        while (platform::ProcessPending() > 0) {}
        ASSERT_TRUE(bob.Send(MSG_USER_MESSAGE, peer::ChatBot::MessageBody("", "bob", "", "alice", 1704067201, "[bs002]as it went")));
        ASSERT_TRUE(bob.Send(MSG_FLOCK_MESSAGE, peer::ChatBot::MessageBody("888", "bob", "", "", 1704067202, "[bs003]flock, as it went")));
        ASSERT_TRUE(WaitUntil([&] { return platform::PendingPosts() >= 4; }));   // each post and the task behind it
        platform::UnregisterWindow(gone);
        while (platform::ProcessPending() > 0) {}
        EXPECT_EQ(data.GetKeepMsgCount(), 3u);
        EXPECT_TRUE(goneWindow.got.empty());

        // The main window comes: the pacer hands them to it in the order they came.
        data.SetMainWindow(platform::RegisterWindow(&mainWindow));
        data.HoldKeepMsgPacer(false);
        ASSERT_TRUE(WaitUntil([&] { return mainWindow.got.size() == 3; }, 5s, true));
        EXPECT_EQ(mainWindow.got, (std::vector<std::string>{"0-bob bob 1 [bs001]before the window", "0-bob bob 1 [bs002]as it went",
                                                            "1-888 bob 1 [bs003]flock, as it went"}));
        link.StopSocket();
        data.Uninit();
    }
    server.Stop();
    platform::ShutdownRouter();
}

}  // namespace
