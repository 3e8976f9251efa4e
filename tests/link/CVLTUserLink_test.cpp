// The chat link against the test chat server on 127.0.0.1: log-in and the chain of lists, paged answers
// of every shape, supervision with a fake clock, reconnection through the gateways, the gateway list in
// VLTClient.ini, server notices, and stopping while a window hand-over is pending.
#include "link/CVLTUserLink.h"
#include "link/CVLTLinkModel.h"
#include "link/VLTChatMessageFrames.h"
#include "link/VLTSystemMessage.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "data/CVLTChatHistoryInfo.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CBase64Coding.h"
#include "foundation/CQDBoxQueue.h"
#include "foundation/CQDSocket.h"
#include "foundation/CQDWorkerThreads.h"
#include "peer/BlackHoleListener.h"
#include "peer/ChatBot.h"
#include "peer/ChatServer.h"
#include "peer/ChatServerHandlers.h"
#include "peer/TestProxy.h"
#include "platform/FileSystem.h"
#include "platform/MessageRouter.h"
#include "platform/Profile.h"
#include "support/ScopedClock.h"
#include "support/SystemProxy.h"
#include "support/TestSupport.h"
#include "client/WindowLinkServices.h"

using namespace std::chrono_literals;
using testing_support::ScopedClock;
using testing_support::TempDir;
using testing_support::WaitUntil;

namespace {

const std::string kLoginOk = "\xb5\xc7\xc2\xbc\xb3\xc9\xb9\xa6\xa3\xa1";   // 登录成功！

// The model as the link sees it, recording what the handlers put into the maps.
class FakeModel : public IVLTLinkModel {
public:
    std::mutex lock;
    std::vector<GATEWAY_INFO> gateways;
    std::string server = "127.0.0.1";
    int port = 1;
    std::string dir;
    USER_DETAIL_INFO own;
    uint8_t online = 1;
    int lastOnline = 0;
    std::string loginAccount;
    std::map<std::string, GROUP_INFO> groups;
    std::map<std::string, SYS_GROUP_INFO> sysGroups;
    std::map<std::string, FLOCK_INFO> flocks;
    std::map<std::string, FRIEND_INFO> friends;
    std::map<std::string, std::map<std::string, USER_INFO>> members;
    int fileServerClears = 0;

    void AddGateway(uint16_t p)
    {
        GATEWAY_INFO g;
        vlt::CopyField(g.address, "127.0.0.1");
        g.port = p;
        gateways.push_back(g);
    }
    std::vector<GATEWAY_INFO> GetGateways() override { std::lock_guard<std::mutex> g(lock); return gateways; }
    std::string GetDefaultServer() override { return server; }
    int GetDefaultPort() override { return port; }
    std::string GetVersion() override { return "3.5.1"; }
    LINK_PROXY_OPTIONS proxy;
    LINK_PROXY_OPTIONS GetProxyOptions() override { return proxy; }
    std::string GetProgramDir() override { return dir; }
    std::vector<std::vector<GATEWAY_INFO>> savedGateways;
    std::vector<std::pair<std::string, int>> onlineStates;
    void SaveGatewayList(const std::vector<GATEWAY_INFO>& list) override
    {
        std::lock_guard<std::mutex> g(lock);
        savedGateways.push_back(list);
    }
    void WriteOnlineState(const std::string& account, int state) override
    {
        std::lock_guard<std::mutex> g(lock);
        onlineStates.emplace_back(account, state);
    }
    std::size_t GatewaySaves()
    {
        std::lock_guard<std::mutex> g(lock);
        return savedGateways.size();
    }
    USER_DETAIL_INFO GetOwnUserInfo() override { std::lock_guard<std::mutex> g(lock); return own; }
    uint8_t GetOnlineState() override { return online; }
    int GetLastOnlineState() override { return lastOnline; }
    void SetUserInfo(const USER_DETAIL_INFO& info) override
    {
        {
            std::lock_guard<std::mutex> g(lock);
            own = info;
        }
        if (onUserSet)
            onUserSet();
    }
    std::function<void()> onUserSet;   // runs on the thread that sets the user
    void SetLoginAccount(std::string_view a) override { std::lock_guard<std::mutex> g(lock); loginAccount = a; }
    template <class M, class T>
    int Add(M& map, const std::string& key, T* rec)
    {
        std::lock_guard<std::mutex> g(lock);
        const bool added = map.emplace(key, *rec).second;     // a duplicate key keeps the stored record
        delete rec;
        return added ? 0 : -1;
    }
    int AddToGroupMap(GROUP_INFO* g) override { return Add(groups, std::to_string(g->groupId) + "-0", g); }
    int AddToSysGroupMap(SYS_GROUP_INFO* g) override { return Add(sysGroups, "0-" + std::to_string(g->groupId), g); }
    int AddToFlockMap(FLOCK_INFO* f) override { return Add(flocks, vlt::FieldText(f->flockId), f); }
    int AddToFriendMap(FRIEND_INFO* f) override { return Add(friends, vlt::FieldText(f->user.account), f); }
    int AddToFlockUserMap(const char* flockId, USER_INFO* u) override
    {
        std::lock_guard<std::mutex> g(lock);
        members[flockId].emplace(vlt::FieldText(u->account), *u);
        delete u;
        return 0;
    }
    int ClearFileServerMap() override { std::lock_guard<std::mutex> g(lock); ++fileServerClears; return 0; }
    // The chat messages the link handed on to the keep-message queue (no main window took them).
    std::vector<std::unique_ptr<KEEP_MSG_ITEM>> kept;
    int PushKeepMsg(std::unique_ptr<KEEP_MSG_ITEM> item) override
    {
        std::lock_guard<std::mutex> g(lock);
        kept.push_back(std::move(item));
        return 0;
    }
    std::vector<std::unique_ptr<KEEP_MSG_ITEM>> TakeKept()
    {
        std::lock_guard<std::mutex> g(lock);
        return std::exchange(kept, {});
    }
    std::size_t Size(int which)
    {
        std::lock_guard<std::mutex> g(lock);
        switch (which) {
        case 0: return groups.size();
        case 1: return sysGroups.size();
        case 2: return flocks.size();
        default: return friends.size();
        }
    }
};

// A window of the GUI thread that records what reaches it and frees the payloads.
class RecordingWindow : public platform::MessageTarget {
public:
    struct Seen {
        uint32_t msg;
        std::string text;
    };
    RecordingWindow() { hwnd = platform::RegisterWindow(this); }
    ~RecordingWindow() override { platform::UnregisterWindow(hwnd); }
    platform::LRESULT OnRoutedMessage(uint32_t msg, platform::WPARAM w, platform::LPARAM l) override
    {
        Seen s{msg, {}};
        if (msg == WM_VLT_LOGIN_RESULT) {
            auto* r = reinterpret_cast<vlt::LOGIN_RESULT_INFO*>(l);
            s.text = r->text;
            delete r;
        } else if (msg == WM_VLT_RECV_MESSAGE) {
            auto* flag = reinterpret_cast<CHAT_FLAG_INFO*>(w);
            auto* record = reinterpret_cast<CVLTChatHistoryInfo*>(l);
            s.text = std::to_string(flag->ChatType) + "-" + flag->ChatFlag + ":" + record->szSendID + ":" +
                     std::to_string(record->nNoticeType) + ":" + std::string(record->TextView());
            delete flag;
            delete record;
        } else if (msg == WM_VLT_FLOCK_USER_LIST) {
            auto* t = reinterpret_cast<char*>(l);
            s.text = t;
            delete[] t;
        }
        onGuiThread = onGuiThread && platform::IsGuiThread();
        seen.push_back(s);
        if (onMessage)
            onMessage(s);
        return 1;
    }
    int Count(uint32_t msg) const
    {
        int n = 0;
        for (const auto& s : seen)
            n += s.msg == msg;
        return n;
    }
    platform::HWND hwnd = nullptr;
    std::vector<Seen> seen;
    bool onGuiThread = true;
    std::function<void(const Seen&)> onMessage;
};

class FakeServices : public IVLTLinkServices {
public:
    std::atomic<platform::HWND> main{nullptr};
    std::atomic<platform::HWND> login{nullptr};
    std::atomic<int> noticeAnswer{0};
    std::atomic<int> notices{0};
    std::atomic<int> offline{0};
    std::atomic<int> chatUpdates{0};
    std::mutex lock;
    std::vector<std::string> boxes;
    std::vector<SEND_FAILED_INFO> failed;

    platform::HWND GetMainWindow() override { return main; }
    platform::HWND GetLoginWindow() override { return login; }
    void PostMessageBox(const std::string& text, const std::string&, int) override
    {
        std::lock_guard<std::mutex> g(lock);
        boxes.push_back(text);
    }
    int ShowDueNotifyMessageBox(const std::string&, const std::string&) override
    {
        ++notices;
        if (onNotice)
            onNotice();
        return noticeAnswer;
    }
    std::function<void()> onNotice;     // runs while the box is "open"
    void ShowUserOffline() override { ++offline; }
    void UpdateChatFriendInfo() override { ++chatUpdates; }
    void MarkSendFailedMessages(const std::vector<SEND_FAILED_INFO>& infos) override
    {
        std::lock_guard<std::mutex> g(lock);
        failed.insert(failed.end(), infos.begin(), infos.end());
    }
};

const char* kFixture =
    "pagesize 2\n"
    "account alice Secret1 nick=Alice presence=1\n"
    "account bob pw nick=Bob type=2 sign=hello\n"
    "account carol pw nick=Carol\n"
    "account dave pw\n"
    "group alice 1 Friends expanded=1\n"
    "group alice 2 Work\n"
    "group alice 3 Family\n"
    "sysgroup alice 7 Service\n"
    "friend alice bob 1\n"
    "friend alice carol 2\n"
    "friend alice dave 0\n"
    "flock 90001 Traders auth=1\n"
    "flock 90002 Quiet\n"
    "member 90001 alice 2\n"
    "member 90001 bob 0\n"
    "member 90002 alice 0\n";

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::RestartRouter();
        platform::SetGuiThread();
        model.dir = dir.Path();
        std::string error;
        ASSERT_TRUE(peer::ChatFixture::Parse(kFixture, fixture, error)) << error;
    }
    void TearDown() override
    {
        link.reset();
        if (server)
            server->Stop();
        platform::ShutdownRouter();
    }
    void StartServer(int listeners = 1)
    {
        fixture.listeners = listeners;
        server = std::make_unique<peer::ChatServer>(fixture);
        ASSERT_TRUE(server->Start());
        for (int i = 0; i < listeners; ++i)
            model.AddGateway(server->Port(i));
    }
    void MakeLink(int linkTickMs = 0)
    {
        link = std::make_unique<CVLTUserLink>(model, services, testing_support::FastLinkTimings(linkTickMs));
    }
    // Connects the way the log-in thread does and waits for the answer to reach the log-in window.
    void LogIn(const std::string& password = "Secret1")
    {
        services.login = loginWindow.hwnd;
        ASSERT_EQ(link->ConnectServer("127.0.0.1", server->Port(0)), 0);
        ASSERT_EQ(link->InitSocket(), 0);
        link->ProcessLoginRequest("alice", password);
        ASSERT_TRUE(WaitUntil([&] { return loginWindow.Count(WM_VLT_LOGIN_RESULT) == 1; }, 5s, true));
    }
    std::vector<uint16_t> ChainTypes()
    {
        std::vector<uint16_t> out;
        for (uint16_t t : server->ClientTypes())
            if (t != MSG_PING && t != MSG_KEEP_ALIVE)
                out.push_back(t);
        return out;
    }

    TempDir dir;
    FakeModel model;
    FakeServices services;
    RecordingWindow loginWindow;
    RecordingWindow mainWindow;
    peer::ChatFixture fixture;
    std::unique_ptr<peer::ChatServer> server;
    std::unique_ptr<CVLTUserLink> link;
};

}  // namespace

TEST_F(LinkTest, LogsInAndRunsTheWholeChainOfLists)
{
    StartServer();
    MakeLink();
    // The log-in window, as it does: it makes the main window and asks for the friend groups.
    loginWindow.onMessage = [&](const RecordingWindow::Seen& s) {
        if (s.text == kLoginOk) {
            services.main = mainWindow.hwnd;
            link->ProcessFriendGroupListRequest();
        }
    };
    LogIn();
    EXPECT_EQ(loginWindow.seen[0].text, kLoginOk);
    EXPECT_TRUE(loginWindow.onGuiThread);
    EXPECT_EQ(link->GetStatus(), 4);
    EXPECT_EQ(link->GetSocket()->GetState(), SOCKET_STATE_LOGIN);
    ASSERT_TRUE(server->WaitFor(MSG_ACCOUNT_EXTRA_REQ, nullptr, 5s));
    ASSERT_TRUE(WaitUntil([&] { return mainWindow.Count(WM_VLT_FRIEND_LIST) == 1; }, 5s, true));

    EXPECT_EQ(ChainTypes(), (std::vector<uint16_t>{MSG_LOGIN_REQ, MSG_FRIEND_GROUP_LIST_REQ, MSG_SYS_GROUP_LIST_REQ,
                                                   MSG_FLOCK_LIST_REQ, MSG_FRIEND_LIST_REQ, MSG_FILE_SERVER_LIST_REQ,
                                                   MSG_GATEWAY_LIST_REQ, MSG_ONLINE_STATE, MSG_KEEP_MSG_REQ,
                                                   MSG_FLOCK_KEEP_MSG_REQ, MSG_ACCOUNT_EXTRA_REQ}));
    // Each list's window message once, on its last page, in the chain's order.
    std::vector<uint32_t> posted;
    for (const auto& s : mainWindow.seen)
        posted.push_back(s.msg);
    EXPECT_EQ(posted, (std::vector<uint32_t>{WM_VLT_FRIEND_GROUP_LIST, WM_VLT_SYS_GROUP_LIST, WM_VLT_FLOCK_LIST,
                                             WM_VLT_FRIEND_LIST}));
    EXPECT_EQ(services.chatUpdates.load(), 1);
    EXPECT_EQ(model.fileServerClears, 1);

    // The maps hold exactly what the fixture says.
    EXPECT_EQ(vlt::FieldText(model.own.user.nickName), "Alice");
    EXPECT_EQ(model.loginAccount, "alice");
    ASSERT_EQ(model.groups.size(), 3u);
    EXPECT_EQ(vlt::FieldText(model.groups.at("1-0").name), "Friends");
    EXPECT_EQ(model.groups.at("1-0").expanded, 1);
    EXPECT_EQ(vlt::FieldText(model.groups.at("3-0").name), "Family");
    ASSERT_EQ(model.sysGroups.size(), 1u);
    EXPECT_EQ(vlt::FieldText(model.sysGroups.at("0-7").name), "Service");
    ASSERT_EQ(model.flocks.size(), 2u);
    EXPECT_EQ(vlt::FieldText(model.flocks.at("90001").name), "Traders");
    EXPECT_EQ(model.flocks.at("90001").authType, 1);
    ASSERT_EQ(model.friends.size(), 3u);
    const FRIEND_INFO& bob = model.friends.at("bob");
    EXPECT_EQ(vlt::FieldText(bob.user.nickName), "Bob");
    EXPECT_EQ(vlt::FieldText(bob.user.signature), "hello");
    EXPECT_EQ(bob.user.userType, 2);
    EXPECT_EQ(static_cast<int>(bob.groupId), 1);   // packed field: read by value
    EXPECT_EQ(static_cast<int>(model.friends.at("carol").groupId), 2);

    // The gateway list from the server goes to the configuration once; the presence is remembered.
    ASSERT_TRUE(WaitUntil([&] { return model.GatewaySaves() == 1; }));
    ASSERT_EQ(model.savedGateways[0].size(), 1u);
    EXPECT_EQ(vlt::FieldText(model.savedGateways[0][0].address), "127.0.0.1");
    EXPECT_EQ(static_cast<int>(model.savedGateways[0][0].port), server->Port(0));
    EXPECT_EQ(model.onlineStates, (std::vector<std::pair<std::string, int>>{{"alice", 1}}));

    // The flock-member list is posted with its flock's id.
    link->ProcessFlockUserListRequest("90001");
    ASSERT_TRUE(WaitUntil([&] { return mainWindow.Count(WM_VLT_FLOCK_USER_LIST) == 1; }, 5s, true));
    EXPECT_EQ(mainWindow.seen.back().text, "90001");
    EXPECT_EQ(model.members["90001"].size(), 2u);
    EXPECT_EQ(model.members["90001"].at("alice").userType, 2);     // the role rides in the user-type byte
}

TEST_F(LinkTest, ARefusedLogInReachesTheLogInWindowAndLeavesTheStatus)
{
    StartServer();
    MakeLink();
    LogIn("wrong");
    EXPECT_NE(loginWindow.seen[0].text, kLoginOk);
    EXPECT_EQ(link->GetStatus(), 1);
    EXPECT_EQ(link->GetSocket()->GetState(), SOCKET_STATE_CONNECTED);
}

namespace {

std::vector<uint8_t> Frame(uint16_t type, const std::vector<uint8_t>& body)
{
    return peer::EncodeFrame(type, body);
}

std::vector<uint8_t> Page(uint16_t total, uint16_t start, uint16_t num, const std::vector<std::vector<uint8_t>>& entries,
                          std::size_t cut = 0)
{
    peer::BodyWriter w(6);
    w.U16(0, total).U16(2, start).U16(4, num);
    std::vector<uint8_t> body = w.Take();
    for (const auto& e : entries)
        body.insert(body.end(), e.begin(), e.end());
    body.resize(body.size() - cut);
    return body;
}

std::vector<uint8_t> Group(int32_t id, const std::string& name)
{
    peer::BodyWriter w(45);
    w.U32(0, static_cast<uint32_t>(id)).Text(4, 40, name);
    return w.Take();
}

}  // namespace

TEST_F(LinkTest, PagedAnswersOfEveryShapeStayWithinTheirBody)
{
    MakeLink();
    services.main = mainWindow.hwnd;
    const struct {
        const char* name;
        std::vector<std::vector<uint8_t>> pages;
        std::vector<std::string> groups;     // names stored, in key order
        int posted;
    } cases[] = {
        {"no entries", {Page(0, 0, 0, {})}, {}, 1},
        {"one entry", {Page(1, 0, 1, {Group(1, "a")})}, {"a"}, 1},
        {"many entries over two pages", {Page(3, 0, 2, {Group(1, "a"), Group(2, "b")}), Page(3, 2, 1, {Group(3, "c")})},
         {"a", "b", "c"}, 1},
        {"a first page alone is not the last", {Page(3, 0, 2, {Group(1, "a"), Group(2, "b")})}, {"a", "b"}, 0},
        {"duplicate key keeps the first", {Page(2, 0, 1, {Group(5, "first")}), Page(2, 1, 1, {Group(5, "second")})},
         {"first"}, 1},
        {"lying wNum", {Page(900, 0, 900, {Group(1, "a")})}, {"a"}, 1},
        {"short last entry", {Page(2, 0, 2, {Group(1, "a"), Group(2, "b")}, 1)}, {"a"}, 1},
        {"short head", {std::vector<uint8_t>{1, 0, 0}}, {}, 0},
    };
    for (const auto& c : cases) {
        model.groups.clear();
        mainWindow.seen.clear();
        for (const auto& body : c.pages) {
            const auto f = Frame(MSG_FRIEND_GROUP_LIST_RSP, body);
            // An exact-size heap copy, so that AddressSanitizer sees any read past the frame.
            std::unique_ptr<char[]> exact(new char[f.size()]);
            std::memcpy(exact.get(), f.data(), f.size());
            link->ProcessMessage(exact.get(), static_cast<int>(f.size()));
        }
        platform::ProcessPending();
        std::vector<std::string> names;
        for (const auto& [key, g] : model.groups)
            names.push_back(vlt::FieldText(g.name));
        EXPECT_EQ(names, c.groups) << c.name;
        EXPECT_EQ(mainWindow.Count(WM_VLT_FRIEND_GROUP_LIST), c.posted) << c.name;
    }
    // A flock-member answer shorter than its head, a log-in answer shorter than 532 bytes, a gateway list
    // and a notice without their bodies, and a type nobody handles: nothing happens, nothing is read past.
    for (uint16_t type : std::vector<uint16_t>{MSG_FLOCK_USER_LIST_RSP, MSG_LOGIN_RSP, MSG_GATEWAY_LIST_RSP, MSG_NOTICE_CONFIRM_REQ,
                          MSG_FRIEND_LIST_RSP, MSG_SYS_GROUP_LIST_RSP, MSG_FLOCK_LIST_RSP, uint16_t(500)}) {
        const auto f = Frame(type, {1, 2, 3, 4, 5});
        std::unique_ptr<char[]> exact(new char[f.size()]);
        std::memcpy(exact.get(), f.data(), f.size());
        link->ProcessMessage(exact.get(), static_cast<int>(f.size()));
    }
    platform::ProcessPending();
    EXPECT_EQ(model.Size(2) + model.Size(3) + model.Size(1), 0u);
    EXPECT_EQ(link->GetStatus(), 0);
    EXPECT_EQ(services.notices.load(), 0);
}

TEST_F(LinkTest, AccountsAboveType5SkipTheirOwnLists)
{
    fixture.accounts[0].type = 6;
    StartServer();
    MakeLink();
    loginWindow.onMessage = [&](const RecordingWindow::Seen& s) {
        if (s.text == kLoginOk)
            link->ProcessFriendGroupListRequest();
    };
    LogIn();
    ASSERT_TRUE(server->WaitFor(MSG_ACCOUNT_EXTRA_REQ, nullptr, 5s));
    EXPECT_EQ(ChainTypes(), (std::vector<uint16_t>{MSG_LOGIN_REQ, MSG_FRIEND_GROUP_LIST_REQ, MSG_FLOCK_LIST_REQ,
                                                   MSG_FRIEND_LIST_REQ, MSG_FILE_SERVER_LIST_REQ, MSG_GATEWAY_LIST_REQ,
                                                   MSG_ONLINE_STATE, MSG_KEEP_MSG_REQ, MSG_FLOCK_KEEP_MSG_REQ,
                                                   MSG_ACCOUNT_EXTRA_REQ}));
    EXPECT_EQ(model.groups.size(), 0u);
    // Only the contact every such account gets: "service", online in group 0.
    ASSERT_EQ(model.friends.size(), 1u);
    EXPECT_EQ(model.friends.at("service").user.state, 1);
    EXPECT_EQ(vlt::FieldText(model.friends.at("service").user.nickName), "\xbd\xf0\xc8\xda\xb9\xa4\xb3\xcc\xca\xa6");
}

TEST_F(LinkTest, LogInAnswerAddsFolderContactsAndRemembersThePresence)
{
    // Type 8: a contact for each folder under usermessages, named by the first line of its .txt file; the
    // program folder and the contact folders may be named in Chinese (GBK in the program, UTF-8 on disk).
    const std::string zhangsan = "\xD5\xC5\xC8\xFD";   // 张三
    for (const std::string home : {"", "/\xD6\xD0\xCE\xC4"}) {   // none, 中文
        model.dir = dir.Path() + home;
        model.friends.clear();
        model.onlineStates.clear();
        const std::string base = model.dir + "/users/alice/data/usermessages";
        for (const std::string& folder : {std::string("a1"), std::string("b2"), zhangsan})
            ASSERT_TRUE(platform::MakeDirs(base + "/" + folder));
        testing_support::WriteFile(platform::ToNativePath(base + "/a1/a1.txt"), "Ann\r\nmore\r\n");
        testing_support::WriteFile(platform::ToNativePath(base + "/" + zhangsan + "/" + zhangsan + ".txt"), zhangsan);
        MakeLink();
        peer::BodyWriter w(532);
        w.Text(0, 12, "alice").U8(52, 8).U8(53, 3).U16(401, 1).Text(405, 124, kLoginOk);
        const auto f = Frame(MSG_LOGIN_RSP, w.Take());
        link->ProcessMessage(reinterpret_cast<const char*>(f.data()), static_cast<int>(f.size()));

        EXPECT_EQ(link->GetStatus(), 4);
        ASSERT_EQ(model.friends.size(), 3u) << home;
        EXPECT_EQ(vlt::FieldText(model.friends.at("a1").user.nickName), "Ann");
        EXPECT_EQ(vlt::FieldText(model.friends.at("b2").user.nickName), "");
        EXPECT_EQ(vlt::FieldText(model.friends.at(zhangsan).user.nickName), zhangsan);
        EXPECT_EQ(model.friends.at("b2").user.state, 1);
        EXPECT_EQ(model.onlineStates, (std::vector<std::pair<std::string, int>>{{"alice", 3}}));
    }
}

TEST_F(LinkTest, ASilentServerGetsKeepAlivesOnePingThenAReconnection)
{
    StartServer(2);
    MakeLink();           // no supervision thread: the test ticks with its own clock
    // The link's threads may read the clock after this body returns, when the link goes.
    auto clock = std::make_shared<std::atomic<int32_t>>(1000);
    auto& now = *clock;
    const ScopedClock linkClock([clock] { return int64_t{clock->load()} * 1000; });
    LogIn();
    services.main = mainWindow.hwnd;
    server->SetKeepAliveMode(peer::KeepAliveMode::Silent);
    auto sentAfter = [&](uint16_t type, uint64_t mark) { return server->WaitFor(type, nullptr, 5s, mark).has_value(); };

    uint64_t mark = server->LastSeq();
    now = 1004;
    EXPECT_EQ(link->LinkTick(), SupervisionAction::KeepAlive);
    EXPECT_TRUE(sentAfter(MSG_KEEP_ALIVE, mark));
    // Wait until the send thread has stamped the send time before the next tick reads it.
    ASSERT_TRUE(WaitUntil([&] { return link->GetSocket()->GetLastSendTime().GetTime() == 1004; }));
    now = 1005;
    EXPECT_EQ(link->LinkTick(), SupervisionAction::None);
    now = 1006;
    mark = server->LastSeq();
    EXPECT_EQ(link->LinkTick(), SupervisionAction::Ping);
    EXPECT_TRUE(sentAfter(MSG_PING, mark));
    EXPECT_TRUE(link->IsPingPending());
    ASSERT_TRUE(WaitUntil([&] { return link->GetSocket()->GetLastSendTime().GetTime() == 1006; }));
    now = 1009;
    EXPECT_EQ(link->LinkTick(), SupervisionAction::None);   // no second ping
    now = 1010;
    EXPECT_EQ(link->LinkTick(), SupervisionAction::KeepAlive);
    ASSERT_TRUE(WaitUntil([&] { return link->GetSocket()->GetLastSendTime().GetTime() == 1010; }));
    now = 1011;
    mark = server->LastSeq();
    EXPECT_EQ(link->LinkTick(), SupervisionAction::ReconnectSilent);
    // A new connection, the log-in sent again with the password as typed, ping pending cleared.
    auto relogin = server->WaitFor(MSG_LOGIN_REQ, nullptr, 5s, mark);
    ASSERT_TRUE(relogin);
    EXPECT_EQ(peer::UncombinePassword("alice", relogin->body.data() + 12), "Secret1");
    EXPECT_EQ(link->GetStatus(), 3);
    EXPECT_FALSE(link->IsPingPending());
    EXPECT_EQ(services.offline.load(), 1);
    // The silent server never answers: after more than 10 s in status 3 the link tries again.
    now = 1021;
    EXPECT_EQ(link->LinkTick(), SupervisionAction::None);
    now = 1022;
    EXPECT_EQ(link->LinkTick(), SupervisionAction::ReconnectRetry);
}

TEST_F(LinkTest, APingIsMarkedPendingBeforeItCanBeAnswered)
{
    // The send thread sends a queued frame at once and a server on 127.0.0.1 answers within microseconds,
    // so a ping marked pending only after it was queued could be answered first: the mark would then stay,
    // no further ping would go out, and a healthy link would reconnect after ten silent seconds.
    StartServer();
    MakeLink();
    auto clock = std::make_shared<std::atomic<int32_t>>(1000);
    auto& now = *clock;
    const ScopedClock linkClock([clock] { return int64_t{clock->load()} * 1000; });
    LogIn();
    services.main = mainWindow.hwnd;
    server->SetKeepAliveMode(peer::KeepAliveMode::PingsOnly);   // keep-alives get no answer, pings do
    std::shared_ptr<CQDSocket> socket = link->GetSocket();
    ASSERT_NE(socket, nullptr);
    now = 1004;
    ASSERT_EQ(link->LinkTick(), SupervisionAction::KeepAlive);
    ASSERT_TRUE(WaitUntil([&] { return socket->GetLastSendTime().GetTime() == 1004; }));

    // Each round: a ping after more than five silent seconds, its answer, a keep-alive four seconds later.
    for (int32_t second : {1006, 1012, 1018}) {
        now = second;
        SupervisionAction action = SupervisionAction::None;
        {
            // While the socket's queue is held the ping cannot be queued, let alone sent and answered.
            std::unique_lock<std::mutex> queue(socket->GetQueueLock());
            std::thread tick([&] { action = link->LinkTick(); });
            EXPECT_TRUE(WaitUntil([&] { return link->IsPingPending(); }, 1s)) << "at " << second;
            queue.unlock();
            tick.join();
        }
        EXPECT_EQ(action, SupervisionAction::Ping);
        // The answer clears the mark, so the next silence gets its ping again.
        EXPECT_TRUE(WaitUntil([&] { return !link->IsPingPending(); })) << "at " << second;
        ASSERT_TRUE(WaitUntil([&] { return socket->GetLastRecvTime().GetTime() == second; }));
        now = second + 4;
        ASSERT_EQ(link->LinkTick(), SupervisionAction::KeepAlive);
        ASSERT_TRUE(WaitUntil([&] { return socket->GetLastSendTime().GetTime() == second + 4; }));
    }
    EXPECT_EQ(link->GetStatus(), 4);
}

TEST_F(LinkTest, ReconnectionStartsAtTheAccountsGatewayAndSkipsARefusingOne)
{
    StartServer(3);
    MakeLink();
    LogIn();
    // "alice": 0x61+0x6C+0x69+0x63+0x65 = 0x1FE, 8-bit 0xFE = 254, 254 mod 3 = 2; gateway 2 refuses, so the
    // reconnection wraps round to gateway 0.
    ASSERT_EQ(vlt::FirstGatewayIndex("alice", 3), 2);
    ASSERT_TRUE(server->SetRefusing(2, true));
    const uint64_t mark = server->LastSeq();
    link->ReConnect();
    EXPECT_EQ(link->GetGatewayIndex(), 0);
    EXPECT_TRUE(WaitUntil([&] { return server->Accepted(0) == 2; }));
    EXPECT_EQ(server->Accepted(1), 0);
    ASSERT_TRUE(server->WaitFor(MSG_LOGIN_REQ, nullptr, 5s, mark));
    // The answer to the new log-in makes the link logged in again.
    ASSERT_TRUE(WaitUntil([&] { return link->GetStatus() == 4; }, 5s, true));

    // With every gateway and the default server refusing, the status is 2 (retried every second).
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(server->SetRefusing(i, true));
    model.port = server->Port(0);
    link->ReConnect();
    EXPECT_EQ(link->GetStatus(), 2);

    // While "logged in elsewhere" is shown, nothing reconnects.
    ASSERT_TRUE(server->SetRefusing(0, false));
    link->SetStopFlag(true);
    const uint64_t before = server->LastSeq();
    link->ReConnect();
    link->ProcessGatewayListRequest();       // would reach a new connection if one had been made
    EXPECT_FALSE(server->WaitFor(MSG_GATEWAY_LIST_REQ, nullptr, 200ms, before));
    EXPECT_EQ(link->GetStatus(), 0);
}

// The proxy the user configured is a setting of the link: after the server cuts the connection, the link
// reconnects through the same proxy (SOCKS5 with a user name, HTTP CONNECT), never directly.
TEST_F(LinkTest, AReconnectionGoesThroughTheSameProxy)
{
    const struct {
        const char* name;
        peer::TestProxy::Kind kind;
        bool auth;
    } cases[] = {{"SOCKS5", peer::TestProxy::SOCKS5, true}, {"HTTP", peer::TestProxy::HTTP, false}};
    for (const auto& c : cases) {
        link.reset();
        server.reset();
        model.gateways.clear();
        loginWindow.seen.clear();
        StartServer();
        peer::TestProxy::Script script;
        script.kind = c.kind;
        script.requireAuth = c.auth;
        script.user = "proxyuser";
        script.password = "proxypass";
        peer::TestProxy proxy(script);
        ASSERT_TRUE(proxy.Start()) << c.name;
        model.proxy = {1, c.kind, "127.0.0.1", proxy.Port(), c.auth ? 1 : 0, "proxyuser", "proxypass"};
        MakeLink();
        services.login = loginWindow.hwnd;
        // As the log-in thread does it: the link first, then the first connection.
        ASSERT_EQ(link->InitSocket(), 0) << c.name;
        ASSERT_EQ(link->ConnectServer("127.0.0.1", server->Port(0)), 0) << c.name;
        link->ProcessLoginRequest("alice", "Secret1");
        ASSERT_TRUE(WaitUntil([&] { return loginWindow.Count(WM_VLT_LOGIN_RESULT) == 1; }, 5s, true)) << c.name;
        ASSERT_EQ(link->GetStatus(), 4) << c.name;
        EXPECT_EQ(proxy.Tunnels(), 1) << c.name;

        const uint64_t mark = server->LastSeq();
        server->CloseAll();
        link->ReConnect();   // what the supervision does once the cut connection has fallen silent
        ASSERT_TRUE(server->WaitFor(MSG_LOGIN_REQ, nullptr, 5s, mark)) << c.name;
        ASSERT_TRUE(WaitUntil([&] { return link->GetStatus() == 4; }, 5s, true)) << c.name;
        // The new log-in's answer reaches the window too (and is not left queued for the next case).
        ASSERT_TRUE(WaitUntil([&] { return loginWindow.Count(WM_VLT_LOGIN_RESULT) == 2; }, 5s, true)) << c.name;
        // The proxy saw the second CONNECT, and every connection the server took came through it.
        EXPECT_EQ(proxy.Tunnels(), 2) << c.name;
        EXPECT_EQ(server->Accepted(0), 2) << c.name;
        EXPECT_NE(proxy.LastTarget().find(std::to_string(server->Port(0))), std::string::npos) << c.name;
        link->StopSocket();
    }
}

TEST_F(LinkTest, AMultiPageGatewayListIsSavedOnceWhole)
{
    MakeLink();
    auto gateway = [](const std::string& ip, int32_t port) {
        peer::BodyWriter w(24);
        w.Text(0, 20, ip).U32(20, static_cast<uint32_t>(port));
        return w.Take();
    };
    auto deliver = [&](const std::vector<uint8_t>& body) {
        const auto f = Frame(MSG_GATEWAY_LIST_RSP, body);
        link->ProcessMessage(reinterpret_cast<const char*>(f.data()), static_cast<int>(f.size()));
    };
    deliver(Page(2, 0, 1, {gateway("10.0.0.1", 8201)}));
    EXPECT_EQ(model.GatewaySaves(), 0u);                        // nothing before the last page
    deliver(Page(2, 1, 1, {gateway("10.0.0.2", 443)}));
    ASSERT_EQ(model.GatewaySaves(), 1u);
    ASSERT_EQ(model.savedGateways[0].size(), 2u);
    EXPECT_EQ(vlt::FieldText(model.savedGateways[0][1].address), "10.0.0.2");
    EXPECT_EQ(static_cast<int>(model.savedGateways[0][1].port), 443);
    deliver(Page(1, 0, 1, {gateway("10.0.0.3", 8201)}));        // the next list starts afresh
    ASSERT_EQ(model.GatewaySaves(), 2u);
    EXPECT_EQ(model.savedGateways[1].size(), 1u);

    // A chain that a reconnection broke: its first page is dropped when a new request or a log-in answer
    // starts the list again, and a gateway sent twice is saved once.
    auto addresses = [&](std::size_t save) {
        std::vector<std::string> out;
        for (const auto& g : model.savedGateways[save]) out.push_back(vlt::FieldText(g.address));
        return out;
    };
    deliver(Page(2, 0, 1, {gateway("10.0.0.1", 8201)}));
    link->ProcessGatewayListRequest();                           // asked again on the new connection
    deliver(Page(2, 0, 1, {gateway("10.0.0.1", 8201)}));
    deliver(Page(3, 1, 2, {gateway("10.0.0.2", 443), gateway("10.0.0.1", 8201)}));
    ASSERT_EQ(model.GatewaySaves(), 3u);
    EXPECT_EQ(addresses(2), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));

    deliver(Page(2, 0, 1, {gateway("10.0.0.7", 8201)}));
    peer::BodyWriter answer(532);
    answer.Text(0, 12, "alice").U8(52, 2).U16(401, 1).Text(405, 124, kLoginOk);
    const auto login = Frame(MSG_LOGIN_RSP, answer.Take());
    link->ProcessMessage(reinterpret_cast<const char*>(login.data()), static_cast<int>(login.size()));
    deliver(Page(1, 0, 1, {gateway("10.0.0.8", 8201)}));
    ASSERT_EQ(model.GatewaySaves(), 4u);
    EXPECT_EQ(addresses(3), (std::vector<std::string>{"10.0.0.8"}));
}

TEST_F(LinkTest, ATickedNoticeIsConfirmedExactlyOnce)
{
    StartServer();
    MakeLink();
    LogIn();
    services.noticeAnswer = 0;
    ASSERT_TRUE(server->SendNotice("alice", "notifier", "short", "long"));
    ASSERT_TRUE(WaitUntil([&] { return services.notices == 1; }));
    services.noticeAnswer = 1;
    ASSERT_TRUE(server->SendNotice("alice", "notifier2", "short", "long"));
    auto confirm = server->WaitFor(MSG_NOTICE_CONFIRM_RSP, nullptr, 5s);
    ASSERT_TRUE(confirm);
    EXPECT_EQ(peer::ReadText(confirm->body, 0, 12), "notifier2");
    EXPECT_EQ(peer::ReadText(confirm->body, 12, 12), "alice");
    EXPECT_EQ(peer::ReadText(confirm->body, 24, 40), "Alice");
    EXPECT_EQ(confirm->body.size(), 68u);
    // Give a stray second confirmation the chance to arrive: a keep-alive sent after it comes behind it.
    const uint64_t mark = server->LastSeq();
    link->SendKeepAlive();
    ASSERT_TRUE(server->WaitFor(MSG_KEEP_ALIVE, nullptr, 5s, mark));
    EXPECT_EQ(server->Count(MSG_NOTICE_CONFIRM_RSP), 1u);
}

TEST_F(LinkTest, AFloodOfNoticesShowsOneBoxAtATimeAndTheLinkGoesOn)
{
    StartServer();
    MakeLink();
    LogIn();
    services.main = mainWindow.hwnd;
    std::atomic<bool> hold{true};
    std::atomic<int> open{0}, most{0};
    services.onNotice = [&] {
        const int now = ++open;
        if (now > most)
            most = now;
        while (hold)
            std::this_thread::sleep_for(1ms);
        --open;
    };
    const int workersBefore = CQDWorkerThreads::Running();
    ASSERT_TRUE(server->SendNotice("alice", "n0", "short", "long"));
    ASSERT_TRUE(WaitUntil([&] { return services.notices == 1; }));
    // A server that floods the client: one box on screen, a short queue behind it, the rest dropped.
    for (int i = 1; i <= 500; ++i)
        ASSERT_TRUE(server->SendNotice("alice", "n" + std::to_string(i), "short", "long"));
    // The next message still arrives and is handed on while the box is open.
    peer::BodyWriter w(168);
    w.Text(12, 12, "bob").Text(64, 12, "alice").U32(76, 1700000000);
    std::vector<uint8_t> body = w.Take();
    const std::string text = "[bs001]after the flood";
    body[166] = static_cast<uint8_t>(text.size());
    body.insert(body.end(), text.begin(), text.end());
    ASSERT_TRUE(server->SendTo("alice", MSG_USER_MESSAGE, body));
    ASSERT_TRUE(WaitUntil([&] { return mainWindow.Count(WM_VLT_RECV_MESSAGE) == 1; }, 10s, true));
    EXPECT_EQ(CQDWorkerThreads::Running(), workersBefore + 1);
    EXPECT_EQ(services.notices, 1);
    hold = false;
    ASSERT_TRUE(WaitUntil([&] { return services.notices == 1 + static_cast<int>(CQDBoxQueue::kWaitingBoxes); }, 10s));
    EXPECT_TRUE(WaitUntil([&] { return CQDWorkerThreads::Running() == workersBefore; }));
    EXPECT_EQ(services.notices, 1 + static_cast<int>(CQDBoxQueue::kWaitingBoxes));
    EXPECT_EQ(most, 1);
}

// A server that sends chat messages faster than the GUI thread takes them (here a GUI thread that takes
// none for a while): the link stops reading once CVLTUserLink::kMaxUnstored messages wait for the main
// window, so the rest wait in the connection instead of in memory (a kill loses what memory alone holds); the
// held link is not taken for a silent one; and once the GUI thread catches up every message arrives, in
// order, over the same connection.
TEST_F(LinkTest, AMessageFloodWaitsInTheConnectionWhileTheGuiThreadIsBehind)
{
    StartServer();
    MakeLink();           // no supervision thread: the test ticks with its own clock
    auto clock = std::make_shared<std::atomic<int32_t>>(1000);
    const ScopedClock linkClock([clock] { return int64_t{clock->load()} * 1000; });
    LogIn();
    services.main = mainWindow.hwnd;
    constexpr int kMessages = 5000;
    auto message = [](int i) { return "[bs001]flood " + std::to_string(i); };
    std::thread flood([&] {
        for (int i = 0; i < kMessages; ++i) {
            peer::BodyWriter w(168);
            w.Text(12, 12, "bob").Text(64, 12, "alice").U32(76, 1700000000);
            std::vector<uint8_t> body = w.Take();
            const std::string text = message(i);
            body[166] = static_cast<uint8_t>(text.size());
            body.insert(body.end(), text.begin(), text.end());
            if (!server->SendTo("alice", MSG_USER_MESSAGE, body)) break;
        }
    });
    // Each message waits as two items: the message and the task behind it that counts it stored.
    const std::size_t limit = 2 * CVLTUserLink::kMaxUnstored;
    // The flood may be all in the connection's buffers well before the link has read up to the limit.
    ASSERT_TRUE(WaitUntil([&] { return platform::PendingPosts() >= limit; }, 20s));
    std::this_thread::sleep_for(300ms);
    // At most what one read brought past the limit (a read takes 4 KB, here some 20 messages).
    EXPECT_GE(platform::PendingPosts(), limit);
    EXPECT_LE(platform::PendingPosts(), limit + 2 * 25);
    // Thirty seconds later by the link's clock: a keep-alive is due, but no ping and no reconnection.
    *clock = 1030;
    // The held receive thread notes the link's time as heard from the server on its next round (some ms).
    ASSERT_TRUE(WaitUntil([&] { return link->GetSocket()->GetLastRecvTime().GetTime() == 1030; }));
    EXPECT_EQ(link->LinkTick(), SupervisionAction::KeepAlive);
    ASSERT_TRUE(WaitUntil([&] { return link->GetSocket()->GetLastSendTime().GetTime() == 1030; }));
    EXPECT_EQ(link->LinkTick(), SupervisionAction::None);

    ASSERT_TRUE(WaitUntil([&] { return mainWindow.Count(WM_VLT_RECV_MESSAGE) == kMessages; }, 60s, true));
    flood.join();
    int i = 0;
    for (const auto& s : mainWindow.seen)
        if (s.msg == WM_VLT_RECV_MESSAGE) {
            ASSERT_EQ(s.text, "0-bob:bob:0:" + message(i++));
        }
    EXPECT_EQ(link->GetStatus(), 4);
    EXPECT_EQ(server->CountLoginsOf("alice"), 1);
}

// The end of the program against a server that reads at once, one that reads steadily but slowly and one that
// reads nothing: what was queued before the end goes out while the server's side acknowledges it, then the write
// side is shut, and the server reads every frame, then the end of the stream, and ends the connection. A server
// read slowly takes a little every tenth of a second, while the link's send waits for room far longer than the
// stuck time: the end waits for it, within its bound. Where the bound is shorter than such a server needs, and
// for a server that reads nothing, the end ends at its bound, the rest left.
struct EndServer {
    const char* name;
    int pace;    // bytes a second the server reads; -1 at once, 0 nothing
    int endMs;   // the end's bound
};

class LinkEnd : public LinkTest, public ::testing::WithParamInterface<EndServer> {};

TEST_P(LinkEnd, SendsWhatWasQueuedWhileTheServerAcknowledgesItThenShutsItsWriteSide)
{
    constexpr int kFrames = 2000;
    const int pace = GetParam().pace;
    StartServer();
    server->SetNarrowConnections(16384);
    LinkTimings timings = testing_support::FastLinkTimings();
    timings.stuckSendMs = 500;
    timings.endMs = GetParam().endMs;
    link = std::make_unique<CVLTUserLink>(model, services, timings);
    LogIn();
    // Held while they are queued and the end begins, so that most of them still wait when the end begins.
    server->HoldReading("alice", true);
    const std::size_t before = server->Count(MSG_USER_MESSAGE);
    for (int i = 0; i < kFrames; ++i) {
        CVLTChatHistoryInfo message;
        message.SetSender("alice", "Alice");
        message.SetText("[bs001]m" + std::to_string(i));
        link->SendUserMessage("bob", message);
    }
    link->BeginEnd();
    const std::shared_ptr<CQDSocket> socket = link->GetSocket();
    ASSERT_GT(socket->GetQueuedFrames(), 0) << "the connection took them all";
    if (pace > 0)
        server->PaceReading("alice", pace);
    else
        server->HoldReading("alice", pace == 0);
    const auto start = std::chrono::steady_clock::now();
    link->FinishEnd({});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(link->GetSocket(), nullptr) << "the end closes the connection";
    if (timings.endMs < 10000) {
        // About 400 KB at 40 KB a second, or a server that reads nothing: the end's bound comes first.
        EXPECT_LT(took, std::chrono::milliseconds(timings.endMs + 3000)) << "the end ran past its bound";
        EXPECT_LT(server->Count(MSG_USER_MESSAGE) - before, static_cast<std::size_t>(kFrames));
    } else {
        EXPECT_TRUE(WaitUntil([&] { return server->Count(MSG_USER_MESSAGE) - before == static_cast<std::size_t>(kFrames); }, 30s))
            << server->Count(MSG_USER_MESSAGE) - before << " of " << kFrames << " read by the server";
        // It read the end of the stream after them and ended the connection.
        EXPECT_TRUE(WaitUntil([&] { return server->FindConnection("alice") == nullptr; }, 5s));
    }
    EXPECT_EQ(server->CountLoginsOf("alice"), 1);
}

INSTANTIATE_TEST_SUITE_P(Server, LinkEnd,
                         ::testing::Values(EndServer{"Reads", -1, 60000}, EndServer{"ReadsSlowly", 40000, 60000},
                                           EndServer{"ReadsSlowlyPastTheBound", 40000, 2000}, EndServer{"ReadsNothing", 0, 2000}),
                         [](const auto& info) { return std::string(info.param.name); });

// The receipts the server read from alice's side, by the time of the message each names, and how many of each.
std::map<int32_t, int> ReceiptsReadByTheServer(const peer::ChatServer& server)
{
    std::map<int32_t, int> receipts;
    for (const peer::RecordedFrame& f : server.Frames()) {
        if (!f.fromClient || f.type != MSG_USER_MESSAGE || f.body.size() < 175 || std::memcmp(f.body.data() + 168, "[hz", 3) != 0)
            continue;
        int32_t time = 0;
        std::memcpy(&time, f.body.data() + 76, 4);
        ++receipts[time];
    }
    return receipts;
}

// Takes what the link handed on to the keep-message queue, counts each by its time in `read` and answers it with a
// receipt, as the end of the program does with what it writes.
void TakeAndReceipt(FakeModel& model, CVLTUserLink& link, std::map<int32_t, int>& read)
{
    for (const auto& item : model.TakeKept()) {
        ++read[static_cast<int32_t>(item->message->tmSendTime.GetTime())];
        CVLTChatHistoryInfo receipt;
        receipt.SetSender("alice", "Alice");
        receipt.tmSendTime = item->message->tmSendTime;
        receipt.SetText("[hz001]");
        link.SendUserMessage("bob", receipt);
    }
}

// bob's messages come without pause while alice's program ends; no main window takes them, so each joins the
// kept ones, which the end takes and answers with a receipt. The link reads on until the server, having read the
// end of alice's stream, ends the connection: every message written to the connection was read once, and every
// one written before the end began has its receipt at the server, once.
TEST_F(LinkTest, TheEndReadsOnUntilTheServerEndsTheConnectionAndReceiptsWhatCameBeforeIt)
{
    constexpr int32_t kFirst = 1700000000;
    StartServer();
    LinkTimings timings = testing_support::FastLinkTimings();
    timings.endMs = 60000;
    link = std::make_unique<CVLTUserLink>(model, services, timings);
    LogIn();
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};   // SendTo returned: the message is in the connection
    std::thread writer([&] {
        for (int n = 0; !stop; ++n) {
            const auto body = peer::ChatBot::MessageBody("", "bob", "Bob", "alice", kFirst + n, "[bs001]m" + std::to_string(n));
            if (!server->SendTo("alice", MSG_USER_MESSAGE, body))
                return;
            ++written;
            std::this_thread::sleep_for(1ms);
        }
    });
    std::map<int32_t, int> read;   // by the message's time
    auto take = [&] { TakeAndReceipt(model, *link, read); };
    ASSERT_TRUE(WaitUntil([&] {
        take();
        return read.size() >= 100;
    }, 10s, true));
    const int before = written;
    link->BeginEnd();
    link->FinishEnd(take);
    take();
    EXPECT_TRUE(WaitUntil([&] { return server->FindConnection("alice") == nullptr; }, 5s)) << "the server did not end the connection";
    stop = true;
    writer.join();
    std::map<int32_t, int> receipts = ReceiptsReadByTheServer(*server);
    int unread = 0, twice = 0, unreceipted = 0;
    for (int n = 0; n < written; ++n) {
        unread += read.count(kFirst + n) == 0;
        twice += read.count(kFirst + n) != 0 && read[kFirst + n] != 1;
        unreceipted += n < before && receipts[kFirst + n] != 1;
    }
    EXPECT_EQ(unread, 0) << "of " << written << " written to the connection";
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(read.size(), static_cast<std::size_t>(written.load()));
    EXPECT_EQ(unreceipted, 0) << "of " << before << " written before the end began";
    for (const auto& [time, count] : receipts)
        EXPECT_EQ(count, 1) << "the message of " << time << " receipted " << count << " times";
    std::cout << written << " written, " << before << " before the end, " << receipts.size() << " receipts\n";
}

// The receive thread waits in a read when the end begins, with everything before handed on; while the end writes
// what it found waiting, one more message comes and the link reads it (the program answers the echo after it then,
// so the server knows it was read while the link could still write). The end writes it and sends its receipt
// before the write side is shut, rather than shutting first because what it had looked at was all written.
TEST_F(LinkTest, AMessageReadWhileTheEndWritesIsReceiptedBeforeTheWriteSideIsShut)
{
    constexpr int32_t kFirst = 1700000000;
    StartServer();
    MakeLink();   // the end's usual bound (10 s): it ends in a tenth of a second
    LogIn();
    auto send = [&](int n) {
        return server->SendTo("alice", MSG_USER_MESSAGE,
                              peer::ChatBot::MessageBody("", "bob", "Bob", "alice", kFirst + n, "[bs001]m" + std::to_string(n)));
    };
    std::map<int32_t, int> read;
    auto take = [&] { TakeAndReceipt(model, *link, read); };
    for (int n = 0; n < 5; ++n)
        ASSERT_TRUE(send(n));
    ASSERT_TRUE(WaitUntil([&] {
        take();
        return read.size() == 5;
    }, 5s, true));
    // The reading goes on into its next read, which waits for data far longer than this.
    std::this_thread::sleep_for(50ms);
    link->BeginEnd();
    bool first = true;
    bool readMeanwhile = false;
    link->FinishEnd([&] {
        if (!std::exchange(first, false)) {
            take();
            return;
        }
        // What the end found waiting (nothing) is written; the message comes meanwhile.
        if (send(5))
            readMeanwhile = WaitUntil([&] {
                std::lock_guard<std::mutex> g(model.lock);
                return !model.kept.empty();
            }, 5s);
    });
    take();
    ASSERT_TRUE(readMeanwhile) << "the link did not read the message that came during the end";
    EXPECT_TRUE(WaitUntil([&] { return server->FindConnection("alice") == nullptr; }, 5s)) << "the server did not end the connection";
    EXPECT_EQ(read[kFirst + 5], 1) << "the message read during the end was not handed on once";
    const std::map<int32_t, int> receipts = ReceiptsReadByTheServer(*server);
    for (int n = 0; n <= 5; ++n)
        EXPECT_EQ(receipts.count(kFirst + n) ? receipts.at(kFirst + n) : 0, 1) << "message " << n;
}

// A reconnection under way when the end begins: its connect to a gateway that does not answer fails at once,
// and neither another gateway nor the default server is tried: no connection reaches the server and no log-in.
TEST_F(LinkTest, AReconnectionUnderWayWhenTheEndBeginsMakesNoConnection)
{
    peer::BlackHoleListener hole;
    if (!hole.Start())
        GTEST_SKIP() << "no port here whose connects go unanswered";
    StartServer();
    MakeLink();
    LogIn();
    {
        std::lock_guard<std::mutex> g(model.lock);
        model.gateways.clear();
    }
    model.AddGateway(hole.Port());
    model.port = server->Port(0);   // the default server answers
    const int accepted = server->Accepted(0);
    std::thread supervision([&] { link->ReConnect(); });
    const bool connecting = WaitUntil([&] {
        const std::shared_ptr<CQDSocket> socket = link->GetSocket();
        return socket && socket->GetState() == SOCKET_STATE_CONNECTING && socket->GetHost() == "127.0.0.1";
    }, 5s);
    link->BeginEnd();
    supervision.join();
    ASSERT_TRUE(connecting);
    EXPECT_FALSE(WaitUntil([&] { return server->Accepted(0) != accepted; }, 300ms)) << "a connection was made after the end began";
    EXPECT_EQ(server->CountLoginsOf("alice"), 1);
    EXPECT_NE(link->GetStatus(), 4);
}

// A server that reads nothing of the client's for a while (its reading thread busy relaying elsewhere) while it
// sends messages, each answered with a receipt by the main window: once the send queue has not moved for a
// while the link reads on, and the receipts wait in it past the queue's limit of frames; none is refused, and
// once the server reads again it gets every one, over the same connection.
TEST_F(LinkTest, ReceiptsAreNeverRefusedWhileTheServerReadsNothing)
{
    StartServer();
    server->SetNarrowConnections(16384);
    LinkTimings timings = testing_support::FastLinkTimings();
    timings.stuckSendMs = 100;
    link = std::make_unique<CVLTUserLink>(model, services, timings);
    LogIn();
    services.main = mainWindow.hwnd;
    constexpr int kMessages = 12000;
    int received = 0;
    mainWindow.onMessage = [&](const RecordingWindow::Seen& s) {
        if (s.msg != WM_VLT_RECV_MESSAGE) return;
        ++received;
        CVLTChatHistoryInfo receipt;
        receipt.SetSender("alice", "Alice");
        receipt.SetText("[hz001]");
        link->SendUserMessage("bob", receipt);
    };
    server->HoldReading("alice", true);
    std::thread flood([&] {
        for (int i = 0; i < kMessages; ++i) {
            const auto body = peer::ChatBot::MessageBody("", "bob", "Bob", "alice", 1700000000 + i, "[bs001]m" + std::to_string(i));
            if (!server->SendTo("alice", MSG_USER_MESSAGE, body)) break;
        }
    });
    const std::shared_ptr<CQDSocket> socket = link->GetSocket();
    EXPECT_TRUE(WaitUntil([&] { return received == kMessages; }, 60s, true)) << received << " messages read";
    EXPECT_GT(socket->GetQueuedFrames(), CQDSocket::kMaxQueuedFrames);
    server->HoldReading("alice", false);
    flood.join();
    EXPECT_TRUE(WaitUntil([&] { return server->Count(MSG_USER_MESSAGE) == static_cast<std::size_t>(kMessages); }, 60s, true))
        << server->Count(MSG_USER_MESSAGE) << " receipts read by the server";
    EXPECT_EQ(socket->GetSendQueue().GetRefusedCount(), 0);
    EXPECT_EQ(server->CountLoginsOf("alice"), 1);
}

// Two users' programs send each other a flood of messages, each message answered with a receipt by the
// receiving main window, through a server that relays each frame on the reading thread of the connection it came
// from, so its reading of one side waits while the other side does not read. Each link's send queue is long
// from the start, and neither server thread takes a frame from it while the other link does not read: a link
// that stops reading for as long as its queue is long waits for the other for ever, and they both do. Every
// message and every receipt arrives on both sides, over the first connections, and no frame is refused.
TEST_F(LinkTest, TwoLinksFloodingEachOtherThroughTheServerBothGetEverything)
{
    StartServer();
    server->SetNarrowConnections(16384);
    constexpr int kMessages = 6000;
    struct Side {
        std::string account, password, other;
        FakeModel model;
        FakeServices services;
        RecordingWindow login, main;
        std::unique_ptr<CVLTUserLink> link;
        int messages = 0, receipts = 0;
    };
    Side sides[2];
    sides[0].account = sides[1].other = "alice";
    sides[0].password = "Secret1";
    sides[1].account = sides[0].other = "bob";
    sides[1].password = "pw";
    for (Side& side : sides) {
        side.model.dir = dir.Path();
        side.model.AddGateway(server->Port(0));
        LinkTimings timings = testing_support::FastLinkTimings();
        timings.stuckSendMs = 200;
        side.link = std::make_unique<CVLTUserLink>(side.model, side.services, timings);
        side.services.login = side.login.hwnd;
        ASSERT_EQ(side.link->ConnectServer("127.0.0.1", server->Port(0)), 0);
        ASSERT_EQ(side.link->InitSocket(), 0);
        side.link->ProcessLoginRequest(side.account, side.password);
        ASSERT_TRUE(WaitUntil([&] { return side.login.Count(WM_VLT_LOGIN_RESULT) == 1; }, 5s, true));
        side.services.main = side.main.hwnd;
        side.main.onMessage = [&side](const RecordingWindow::Seen& s) {
            if (s.msg != WM_VLT_RECV_MESSAGE) return;
            if (s.text.find("[hz") != std::string::npos) {
                ++side.receipts;
                return;
            }
            ++side.messages;
            CVLTChatHistoryInfo receipt;
            receipt.SetSender(side.account.c_str(), side.account.c_str());
            receipt.SetText("[hz001]");
            side.link->SendUserMessage(side.other, receipt);
        };
    }
    // Each user's messages are queued as the queue takes them: 2,000 waiting at a time.
    int queued = 0;
    const bool all = WaitUntil([&] {
        for (; queued < kMessages && sides[0].link->GetSocket()->GetQueuedFrames() < 2000 &&
               sides[1].link->GetSocket()->GetQueuedFrames() < 2000; ++queued) {
            for (Side& side : sides) {
                CVLTChatHistoryInfo message;
                message.SetSender(side.account.c_str(), side.account.c_str());
                message.SetText("[bs001]m" + std::to_string(queued));
                side.link->SendUserMessage(side.other, message);
            }
        }
        return sides[0].messages == kMessages && sides[1].messages == kMessages && sides[0].receipts == kMessages &&
               sides[1].receipts == kMessages;
    }, 60s, true);
    for (Side& side : sides) {
        EXPECT_TRUE(all) << side.account << ": " << side.messages << " messages, " << side.receipts << " receipts, "
                         << side.link->GetSocket()->GetQueuedFrames() << " frames to send";
        EXPECT_EQ(side.link->GetSocket()->GetSendQueue().GetRefusedCount(), 0) << side.account;
        EXPECT_EQ(server->CountLoginsOf(side.account), 1) << side.account;
        side.link->StopSocket();
    }
}

TEST_F(LinkTest, StopSocketDuringAPendingHandOverDoesNotDeadlock)
{
    StartServer();
    MakeLink();
    services.login = loginWindow.hwnd;
    ASSERT_EQ(link->ConnectServer("127.0.0.1", server->Port(0)), 0);
    ASSERT_EQ(link->InitSocket(), 0);
    link->ProcessLoginRequest("alice", "Secret1");
    // The answer arrives and the receive thread waits for the log-in window, which this (GUI) thread does
    // not pump; then the user cancels.
    ASSERT_TRUE(WaitUntil([&] { return link->GetStatus() == 4; }));
    link->StopSocket();
    EXPECT_EQ(link->GetSocket(), nullptr);
    EXPECT_EQ(link->GetPassword(), "");
    platform::ProcessPending();          // the queued hand-over still reaches the window, or is freed
    EXPECT_LE(loginWindow.Count(WM_VLT_LOGIN_RESULT), 1);
}

// The windows read what a log-in answer sets (the user's record, folders and options) on the GUI thread
// without a lock: the link sets it there, before the window hears of the log-in, at the first log-in and at
// the log-in of a reconnection alike; the receive thread waits for it.
TEST_F(LinkTest, EveryLogInSetsTheUserOnTheGuiThreadBeforeTheWindowHearsOfIt)
{
    StartServer();
    MakeLink();
    struct UserSet {
        bool onGuiThread;
        int resultsSeen;
    };
    std::vector<UserSet> sets;   // written on the GUI thread, read there
    model.onUserSet = [&] {
        const bool gui = platform::IsGuiThread();
        sets.push_back({gui, gui ? loginWindow.Count(WM_VLT_LOGIN_RESULT) + mainWindow.Count(WM_VLT_LOGIN_RESULT) : -1});
    };
    LogIn();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_TRUE(sets[0].onGuiThread);
    EXPECT_EQ(sets[0].resultsSeen, 0);

    services.main = mainWindow.hwnd;
    const uint64_t mark = server->LastSeq();
    link->ReConnect();
    ASSERT_TRUE(server->WaitFor(MSG_LOGIN_REQ, nullptr, 5s, mark));
    ASSERT_TRUE(WaitUntil([&] { return mainWindow.Count(WM_VLT_LOGIN_RESULT) == 1; }, 5s, true));
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_TRUE(sets[1].onGuiThread);
    EXPECT_EQ(sets[1].resultsSeen, 1) << "the reconnection's log-in result reached the window first";
}

TEST_F(LinkTest, BuildersWithoutASocketSendNothingLater)
{
    StartServer();
    MakeLink();
    link->ProcessGatewayListRequest();                   // no socket yet: dropped
    LogIn();
    const uint64_t mark = server->LastSeq();
    link->SendKeepAlive();
    ASSERT_TRUE(server->WaitFor(MSG_KEEP_ALIVE, nullptr, 5s, mark));
    EXPECT_EQ(server->Count(MSG_GATEWAY_LIST_REQ), 0u);
}

TEST_F(LinkTest, AFailedChatMessageIsReportedAsTextAndGreyed)
{
    StartServer();
    MakeLink();
    LogIn();
    // A 117 whose text holds a printf directive: it must come out as written.
    peer::BodyWriter w(168);
    w.Text(12, 12, "alice").Text(64, 12, "bob").U32(76, 1700000000);
    std::vector<uint8_t> body = w.Take();
    const std::string text = "[bs042]hello %s %n";
    body[166] = static_cast<uint8_t>(text.size());
    body.insert(body.end(), text.begin(), text.end());
    // Cut the connection and let nobody reconnect, so the failure is the one reported.
    ASSERT_TRUE(server->SetRefusing(0, true));
    server->CloseAll();
    // Writing on a socket the server has cut fails sooner or later; keep queueing until it does.
    const auto frame = peer::EncodeFrame(MSG_USER_MESSAGE, body);
    ASSERT_TRUE(WaitUntil([&] {
        link->SendFrame(frame.data(), static_cast<int>(frame.size()));
        std::lock_guard<std::mutex> g(services.lock);
        return !services.failed.empty() && !services.boxes.empty();   // the box is asked for after the greying
    }, 10s));
    std::lock_guard<std::mutex> g(services.lock);
    EXPECT_EQ(services.failed[0].receiver, "bob");
    EXPECT_EQ(services.failed[0].sender, "alice");
    EXPECT_EQ(services.failed[0].stamp, 42);
    EXPECT_EQ(services.failed[0].time, 1700000000);
    ASSERT_FALSE(services.boxes.empty());
    EXPECT_NE(services.boxes[0].find("To: bob\nTime: "), std::string::npos);
    EXPECT_NE(services.boxes[0].find("\nMsg: hello %s %n"), std::string::npos);
}

// The frame of a one-to-one message alice sends bob.
vlt::Frame AliceToBob(const std::string& text, int32_t time = 1700000000)
{
    CVLTChatHistoryInfo info;
    info.SetSender("alice", "Alice");
    info.tmSendTime.SetTime(time);
    info.SetText(text);
    return vlt::BuildChatMessage(MSG_USER_MESSAGE, "", "bob", info);
}

// The text of a recorded chat message.
std::string RecordedText(const peer::RecordedFrame& f)
{
    if (f.body.size() < 168) return std::string();
    const std::size_t length = std::min<std::size_t>(f.body[166] | (f.body[167] << 8), f.body.size() - 168);
    return std::string(reinterpret_cast<const char*>(f.body.data()) + 168, length);
}

// The server reads nothing of alice's while receipts fill the connection, and her messages wait in the queue
// behind them; then the link reconnects, which lets the socket go with its queue. She hears of her three
// messages in one box and each is greyed; the receipts and the keep-alive that went with them are not
// reported, nor the message the server got before. The server never gets the three.
TEST_F(LinkTest, TheUsersMessagesLetGoWithTheQueueAtAReconnectionAreToldInOneBox)
{
    StartServer();
    server->SetNarrowConnections(16384);
    MakeLink();
    LogIn();
    services.main = mainWindow.hwnd;
    link->SendFrame(AliceToBob("[bs001]before"));
    ASSERT_TRUE(server->WaitFor(MSG_USER_MESSAGE, nullptr, 5s));
    server->HoldReading("alice", true);
    const std::shared_ptr<CQDSocket> socket = link->GetSocket();
    const vlt::Frame receipt = AliceToBob("[hz001]");
    // Receipts until the connection takes no more of them: the send thread is held writing one, and the queue
    // keeps its length over a hundred of the send thread's ticks.
    int last = -1, still = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const int queued = socket->GetQueuedFrames();
        still = queued == last ? still + 1 : 0;
        last = queued;
        if (queued < 500)
            for (int i = 0; i < 100; ++i) link->SendFrame(receipt);
        return still >= 100;
    }, 30s)) << last << " frames queued";
    for (int i = 1; i <= 3; ++i) link->SendFrame(AliceToBob("[bs00" + std::to_string(i + 1) + "]lost " + std::to_string(i)));
    link->SendFrame(receipt);
    link->SendKeepAlive();

    std::thread([&] { link->ReConnect(); }).join();   // as the supervision thread does
    auto failed = [&] {
        std::lock_guard<std::mutex> g(services.lock);
        return services.failed;
    };
    ASSERT_TRUE(WaitUntil([&] { return failed().size() >= 3; }, 10s)) << failed().size() << " messages reported";
    ASSERT_TRUE(WaitUntil([&] { return link->GetStatus() == 4; }, 10s));
    server->HoldReading("alice", false);
    const uint64_t mark = server->LastSeq();
    link->SendFrame(AliceToBob("[bs009]after"));
    ASSERT_TRUE(server->WaitFor(MSG_USER_MESSAGE, [](const peer::RecordedFrame& f) { return RecordedText(f) == "[bs009]after"; }, 10s, mark));

    const std::vector<SEND_FAILED_INFO> reported = failed();
    ASSERT_EQ(reported.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reported[static_cast<std::size_t>(i)].stamp, i + 2);
        EXPECT_EQ(reported[static_cast<std::size_t>(i)].receiver, "bob");
        EXPECT_EQ(reported[static_cast<std::size_t>(i)].sender, "alice");
        EXPECT_EQ(reported[static_cast<std::size_t>(i)].time, 1700000000);
    }
    std::lock_guard<std::mutex> g(services.lock);
    ASSERT_EQ(services.boxes.size(), 1u);
    const std::string& box = services.boxes[0];
    for (const char* text : {"Msg: lost 1\n", "Msg: lost 2\n", "Msg: lost 3"}) EXPECT_NE(box.find(text), std::string::npos) << box;
    EXPECT_EQ(box.find("before"), std::string::npos) << box;
    for (const peer::RecordedFrame& f : server->Frames())
        EXPECT_EQ(RecordedText(f).find("lost"), std::string::npos) << "the server got " << RecordedText(f);
}

// The server reads nothing of alice's while her receipts (each of a message of its own second) fill what its
// side takes in unread, her connection and her link's queue; then the link reconnects, which lets the socket
// go. The receipts the server's side had acknowledged reach it from the old connection once it reads again;
// every other one is sent again after the new log-in: the server gets each receipt. It may get one twice: what
// the server's side has taken in but not yet acknowledged when the connection is let go reaches it all the same,
// and the link cannot tell those bytes from bytes that never arrived. A second receipt of a message is harmless:
// the client of the message's sender finds no pending entry for it any more and drops it.
TEST_F(LinkTest, ReceiptsLetGoWithAConnectionReachTheServerAfterTheNewLogIn)
{
    StartServer();
    server->SetNarrowConnections(16384);
    MakeLink();
    LogIn();
    services.main = mainWindow.hwnd;
    server->HoldReading("alice", true);
    const std::shared_ptr<CQDSocket> socket = link->GetSocket();
    constexpr int32_t kFirst = 1700000000;
    int receipts = 0;
    // Receipts until the connection takes no more of them and some wait in the queue, which keeps its length
    // over a hundred of the send thread's ticks.
    int last = -1, still = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const int queued = socket->GetQueuedFrames();
        still = queued == last ? still + 1 : 0;
        last = queued;
        if (queued < 100)
            for (int i = 0; i < 20; ++i) link->SendFrame(AliceToBob("[hz001]", kFirst + receipts++));
        return queued > 0 && still >= 100;
    }, 30s)) << last << " frames queued";

    std::thread([&] { link->ReConnect(); }).join();   // as the supervision thread does
    ASSERT_TRUE(WaitUntil([&] { return link->GetStatus() == 4 && server->CountLoginsOf("alice") == 2; }, 10s));
    server->HoldReading("alice", false);
    auto read = [&] {
        std::map<int32_t, int> times;
        for (const peer::RecordedFrame& f : server->Frames()) {
            int32_t time = 0;
            if (f.fromClient && f.type == MSG_USER_MESSAGE && RecordedText(f) == "[hz001]" && f.body.size() >= 80) {
                std::memcpy(&time, f.body.data() + 76, 4);
                ++times[time];
            }
        }
        return times;
    };
    EXPECT_TRUE(WaitUntil([&] { return read().size() == static_cast<std::size_t>(receipts); }, 20s))
        << read().size() << " of " << receipts << " receipts reached the server";
    const std::map<int32_t, int> times = read();
    ASSERT_EQ(times.size(), static_cast<std::size_t>(receipts));
    EXPECT_EQ(times.begin()->first, kFirst);
    EXPECT_EQ(times.rbegin()->first, kFirst + receipts - 1);
    std::lock_guard<std::mutex> g(services.lock);
    EXPECT_TRUE(services.boxes.empty()) << "receipts are not the user's messages";
}

// alice's link goes through a real proxy of the system: danted (SOCKS5) or tinyproxy (HTTP CONNECT). The server
// reads a message of hers and shows it did (it answers a ping written after it), then reads nothing more of her
// connection while her receipts and three typed messages, to a friend and to a flock, go out: the proxy takes
// and acknowledges every byte, and holds what the server does not read. Then the proxy goes down and comes back,
// and her link logs in again through it. The proxy's acknowledgement proved nothing: the three are named in one
// box and greyed as not known to have arrived (the message the server showed it read is not), and every receipt
// reaches the server, from the old connection or sent again after the new log-in (a second one of a message is
// dropped by its sender's client).
TEST_F(LinkTest, WhatAProxyHeldAtACutIsHandedBackAsNotKnownToHaveArrived)
{
    using testing_support::SystemProxy;
    const struct {
        const char* name;
        SystemProxy::Kind kind;
        int type;
    } cases[] = {{"danted, SOCKS5", SystemProxy::Socks5, PROXY_SOCKS5}, {"tinyproxy, HTTP CONNECT", SystemProxy::Http, PROXY_HTTP}};
    constexpr int32_t kFirst = 1700000000;
    constexpr int kReceipts = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link.reset();
        server.reset();
        model.gateways.clear();
        loginWindow.seen.clear();
        mainWindow.seen.clear();
        services.main = nullptr;
        {
            std::lock_guard<std::mutex> g(services.lock);
            services.boxes.clear();
            services.failed.clear();
        }
        StartServer();
        server->SetNarrowConnections(16384);
        SystemProxy proxy(c.kind);
        std::string error;
        ASSERT_TRUE(proxy.Start(&error)) << error;
        model.proxy = {1, c.type, "127.0.0.1", proxy.Port(), 0, "", ""};
        MakeLink(50);
        services.login = loginWindow.hwnd;
        ASSERT_EQ(link->InitSocket(), 0);
        ASSERT_EQ(link->ConnectServer("127.0.0.1", server->Port(0)), 0);
        link->ProcessLoginRequest("alice", "Secret1");
        ASSERT_TRUE(WaitUntil([&] { return loginWindow.Count(WM_VLT_LOGIN_RESULT) == 1; }, 5s, true));
        ASSERT_EQ(link->GetStatus(), 4);
        services.main = mainWindow.hwnd;

        link->SendFrame(AliceToBob("[bs001]before"));
        const auto before = server->WaitFor(MSG_USER_MESSAGE, [](const peer::RecordedFrame& f) { return RecordedText(f) == "[bs001]before"; }, 5s);
        ASSERT_TRUE(before.has_value());
        ASSERT_TRUE(server->WaitFor(MSG_PING, nullptr, 10s, before->seq).has_value());
        ASSERT_TRUE(WaitUntil([&] { return !link->IsPingPending(); }, 5s)) << "the ping's answer is read";

        server->HoldReading("alice", true);
        const auto start = testing_support::SendCountsOfConnectionTo(proxy.Port());
        ASSERT_TRUE(start.has_value());
        uint64_t bytes = 0;
        auto send = [&](const vlt::Frame& frame) {
            bytes += frame.size();
            link->SendFrame(frame);
        };
        for (int i = 0; i < kReceipts; ++i) send(AliceToBob("[hz001]", kFirst + i));
        CVLTChatHistoryInfo toFlock;
        toFlock.SetSender("alice", "Alice");
        toFlock.tmSendTime.SetTime(kFirst);
        toFlock.SetText("[bs003]held-2");
        send(AliceToBob("[bs002]held-1"));
        send(vlt::BuildChatMessage(MSG_FLOCK_MESSAGE, "90001", "", toFlock));
        send(AliceToBob("[bs004]held-3"));
        // The proxy has taken and acknowledged every byte of them.
        ASSERT_TRUE(WaitUntil([&] {
            const auto now = testing_support::SendCountsOfConnectionTo(proxy.Port());
            return now && now->taken - start->taken >= bytes && now->acknowledged == now->taken;
        }, 10s));

        proxy.Kill();
        ASSERT_TRUE(proxy.Start(&error)) << error;
        ASSERT_TRUE(WaitUntil([&] { return server->CountLoginsOf("alice") == 2 && link->GetStatus() == 4; }, 20s))
            << server->CountLoginsOf("alice") << " log-ins, status " << link->GetStatus();
        // The new log-in's answer reaches the window too (and is not left queued for the next case).
        ASSERT_TRUE(WaitUntil([&] { return mainWindow.Count(WM_VLT_LOGIN_RESULT) == 1; }, 5s, true));
        server->HoldReading("alice", false);

        auto receipted = [&] {
            std::set<int32_t> times;
            for (const peer::RecordedFrame& f : server->Frames()) {
                int32_t time = 0;
                if (f.fromClient && f.type == MSG_USER_MESSAGE && RecordedText(f) == "[hz001]" && f.body.size() >= 80) {
                    std::memcpy(&time, f.body.data() + 76, 4);
                    times.insert(time);
                }
            }
            return times;
        };
        EXPECT_TRUE(WaitUntil([&] { return receipted().size() == static_cast<std::size_t>(kReceipts); }, 20s))
            << receipted().size() << " of " << kReceipts << " receipts reached the server";
        auto failed = [&] {
            std::lock_guard<std::mutex> g(services.lock);
            return services.failed;
        };
        EXPECT_TRUE(WaitUntil([&] { return failed().size() >= 3; }, 10s)) << failed().size() << " messages greyed";
        std::vector<int> stamps;
        for (const SEND_FAILED_INFO& info : failed()) stamps.push_back(info.stamp);
        EXPECT_EQ(stamps, (std::vector<int>{2, 3, 4}));
        std::lock_guard<std::mutex> g(services.lock);
        ASSERT_EQ(services.boxes.size(), 1u);
        const std::string& box = services.boxes[0];
        for (const char* text : {"Msg: held-1\n", "Msg: held-2\n", "Msg: held-3"}) EXPECT_NE(box.find(text), std::string::npos) << box;
        EXPECT_EQ(box.find("before"), std::string::npos) << box;
        link->StopSocket();
    }
}

TEST_F(LinkTest, SystemLinesGoToTheMainWindowOrAreFreed)
{
    EXPECT_FALSE(InsertSystemMessage(nullptr, 0, "bob", 3, "lost"));     // nothing shown, nothing kept
    EXPECT_TRUE(InsertSystemMessage(mainWindow.hwnd, 1, "90001", 3, "failed %s"));
    platform::ProcessPending();
    ASSERT_EQ(mainWindow.Count(WM_VLT_RECV_MESSAGE), 1);
    EXPECT_EQ(mainWindow.seen[0].text, "1-90001:SYSMSG:3:failed %s");
    // A window that went before the GUI thread got to the line: both records are freed.
    auto gone = std::make_unique<RecordingWindow>();
    EXPECT_TRUE(InsertSystemMessage(gone->hwnd, 0, "bob", 0, "late"));
    gone.reset();
    platform::ProcessPending();
}

TEST_F(LinkTest, TheChainFillsTheDataManagersMapsAndConfiguration)
{
    platform::SetProgramDir(dir.Path());
    const std::string ini = dir / "VLTClient.ini";
    platform::WritePrivateProfileString("logins", "Num", "1", ini);
    platform::WritePrivateProfileString("User1", "username", "alice", ini);
    StartServer();
    CVLTDataManager data;
    data.LoadClientConfig();
    CVLTLinkModel dataModel(data);
    CVLTUserLink real(dataModel, services, testing_support::FastLinkTimings());
    services.login = loginWindow.hwnd;
    loginWindow.onMessage = [&](const RecordingWindow::Seen& s) {
        if (s.text == kLoginOk) {
            services.main = mainWindow.hwnd;
            real.ProcessFriendGroupListRequest();
        }
    };
    ASSERT_EQ(real.ConnectServer("127.0.0.1", server->Port(0)), 0);
    ASSERT_EQ(real.InitSocket(), 0);
    real.ProcessLoginRequest("alice", "Secret1");
    ASSERT_TRUE(WaitUntil([&] { return mainWindow.Count(WM_VLT_FRIEND_LIST) == 1; }, 5s, true));
    // The data manager writes the file Base64-coded (it always sets EncodeFlag).
    auto decoded = [&](const char* section, const char* key) {
        return CBase64Coding::DecodeText(platform::GetPrivateProfileText(section, key, "", 64, ini));
    };
    // Num is written after the sections.
    ASSERT_TRUE(WaitUntil([&] {
        return platform::GetPrivateProfileInt("Gateway", "Num", 0, ini) == 1 &&
               decoded("Gateway1", "Port") == std::to_string(server->Port(0));
    })) << testing_support::ReadFile(ini);
    EXPECT_EQ(decoded("Gateway1", "IP"), "127.0.0.1");

    EXPECT_EQ(data.GetOwnAccount(), "alice");
    EXPECT_EQ(data.GetFriendCount(), 3u);
    auto bob = data.GetFromFriendMap("bob");
    ASSERT_TRUE(bob);
    EXPECT_EQ(vlt::FieldText(bob->user.nickName), "Bob");
    EXPECT_EQ(static_cast<int>(bob->groupId), 1);
    auto group = data.GetFromGroupMap("2-0");
    ASSERT_TRUE(group);
    EXPECT_EQ(vlt::FieldText(group->name), "Work");
    auto sys = data.GetFromSysGroupMap("0-7");
    ASSERT_TRUE(sys);
    EXPECT_EQ(vlt::FieldText(sys->name), "Service");
    auto flock = data.GetFromFlockMap("90002");
    ASSERT_TRUE(flock);
    EXPECT_EQ(vlt::FieldText(flock->name), "Quiet");
    EXPECT_EQ(platform::GetPrivateProfileInt("User1", "onlinestate", 0, ini), 1);
    real.StopSocket();
}
