// The smaller exchanges end to end: clients of their own (chat link, data manager, exchanges, recording
// windows) logged in to the test chat server on 127.0.0.1, talking to each other through it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <random>

#include "data/CVLTDataManager.h"
#include "foundation/CQDWorkerThreads.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTLinkModel.h"
#include "link/CVLTUserLink.h"
#include "link/ExchangeFixture.h"
#include "link/VLTChatMessageFrames.h"
#include "link/VLTExchangeFrames.h"
#include "link/VLTExchangeTexts.h"
#include "peer/ChatBot.h"
#include "peer/ChatExchanges.h"
#include "peer/ChatServer.h"
#include "peer/PeerFrame.h"
#include "platform/FileSystem.h"
#include "platform/TcpSocket.h"
#include "support/ScopedClock.h"
#include "support/TestSupport.h"
#include "client/WindowLinkServices.h"

using exchange_test::Posted;
using exchange_test::RecordingWindow;
using namespace std::chrono_literals;
using testing_support::WaitUntil;

namespace {

const char* kFixture =
    "pagesize 10\n"
    "account alice pw nick=Alice\n"
    "account bob pw nick=Bob\n"
    "account carol pw nick=Carol\n"
    "friend alice bob 0\n"
    "friend bob alice 0\n";

// The windows' side of both service interfaces, recording.
class Services : public IVLTLinkServices, public IVLTExchangeServices {
public:
    platform::HWND GetMainWindow() override { return main; }
    platform::HWND GetLoginWindow() override { return login; }
    platform::HWND GetSearchWindow() override { return search; }
    void PostMessageBox(const std::string& text, const std::string& title, int) override { PostMessageBox(text, title); }
    void PostMessageBox(const std::string& text, const std::string& title) override
    {
        std::lock_guard<std::mutex> guard(lock);
        boxes.push_back({text, title});
    }
    // The user's answer; while he is away a question waits for him (Answer).
    int AskOkCancel(const std::string& text, const std::string&) override
    {
        std::unique_lock<std::mutex> guard(lock);
        questions.push_back(text);
        back.wait(guard, [&] { return !away; });
        return answer;
    }
    void Answer(int value)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            answer = value;
            away = false;
        }
        back.notify_all();
    }
    std::size_t Questions()
    {
        std::lock_guard<std::mutex> guard(lock);
        return questions.size();
    }
    int ShowDueNotifyMessageBox(const std::string&, const std::string&) override { return 0; }
    void ShowUserOffline() override {}
    void UpdateChatFriendInfo() override {}
    void MarkSendFailedMessages(const std::vector<SEND_FAILED_INFO>&) override {}
    void UpdateMyInfo() override {}
    void CloseCreateFlockDialog() override {}
    void InsertSystemMessage(int chatType, const std::string& key, int kind, const std::string& text) override
    {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back({chatType, key, kind, text});
    }
    std::vector<exchange_test::Box> Boxes()
    {
        std::lock_guard<std::mutex> guard(lock);
        return boxes;
    }
    std::vector<exchange_test::SystemLine> Lines()
    {
        std::lock_guard<std::mutex> guard(lock);
        return lines;
    }

    std::atomic<platform::HWND> main{nullptr}, login{nullptr}, search{nullptr};
    std::atomic<int> answer{1};
    std::mutex lock;
    std::condition_variable back;
    bool away = false;                          // under lock
    std::vector<std::string> questions;         // under lock
    std::vector<exchange_test::Box> boxes;
    std::vector<exchange_test::SystemLine> lines;
};

// One client: its own data manager, link and exchanges.
struct Client {
    explicit Client(const peer::ChatServer& server, LinkTimings timings = testing_support::FastLinkTimings())
    {
        vlt::CopyField(data->m_ClientOptions.VLTServer, "127.0.0.1");
        data->m_ClientOptions.VLTPort = server.Port(0);
        vlt::CopyField(data->m_ClientOptions.VLTVersion, "3.5.1");
        link = std::make_unique<CVLTUserLink>(model, services, timings);
        link->SetExchanges(std::make_unique<CVLTLinkExchanges>(*data, *link, services));
        services.login = loginWindow.Handle();
        services.search = searchWindow.Handle();
    }
    ~Client()
    {
        link.reset();
        // A question still waiting for the user ends before the services go.
        services.Answer(0);
        EXPECT_TRUE(CQDWorkerThreads::WaitAllDone(5s));
    }

    // Logs in the way the log-in window does and waits for the chain to reach the friend list.
    void LogIn(const peer::ChatServer& server, const std::string& account)
    {
        ASSERT_EQ(link->ConnectServer("127.0.0.1", server.Port(0)), 0);
        ASSERT_EQ(link->InitSocket(), 0);
        link->ProcessLoginRequest(account, "pw");
        ASSERT_TRUE(WaitUntil([&] { return !loginWindow.Of(WM_VLT_LOGIN_RESULT).empty(); }, 5s, true));
        services.main = mainWindow.Handle();
        link->ProcessFriendGroupListRequest();
        ASSERT_TRUE(WaitUntil([&] { return !mainWindow.Of(WM_VLT_FRIEND_LIST).empty(); }, 5s, true));
    }
    CVLTLinkExchanges& Ex() { return *link->Exchanges(); }
    bool Waits(uint32_t msg, std::size_t count = 1)
    {
        return WaitUntil([&] { return mainWindow.Of(msg).size() >= count; }, 5s, true);
    }
    std::set<std::string> MemberKeys(const std::string& flock)
    {
        std::set<std::string> out;
        data->ForEachFlockMember(flock.c_str(), [&out](const std::string& key, const CVLTDataManager::UserPtr&) {
            out.insert(key);
            return true;
        });
        return out;
    }
    // Read under the map's lock: the receive thread changes members in place.
    int RoleOf(const std::string& flock, const std::string& account)
    {
        int role = -1;
        data->ForEachFlockMember(flock.c_str(), [&](const std::string& key, const CVLTDataManager::UserPtr& member) {
            if (member && key == account) role = member->userType;
            return role == -1;
        });
        return role;
    }

    std::unique_ptr<CVLTDataManager> data = std::make_unique<CVLTDataManager>();
    CVLTLinkModel model{*data};
    Services services;
    RecordingWindow loginWindow, mainWindow, searchWindow;
    std::unique_ptr<CVLTUserLink> link;
};

// The test chat server on 127.0.0.1 with the fixture's accounts; the clients are the test's.
class ChatServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetProgramDir(home.Path());
        platform::RestartRouter();
        platform::SetGuiThread();
        std::string error;
        ASSERT_TRUE(peer::ChatFixture::Parse(kFixture, fixture, error)) << error;
        server = std::make_unique<peer::ChatServer>(fixture);
        ASSERT_TRUE(server->Start());
    }
    void TearDown() override
    {
        server->Stop();
        platform::ShutdownRouter();
    }

    testing_support::TempDir home;
    peer::ChatFixture fixture;
    std::unique_ptr<peer::ChatServer> server;
};

// Alice, Bob and Carol logged in.
class LinkExchangesTest : public ChatServerTest {
protected:
    void SetUp() override
    {
        ChatServerTest::SetUp();
        for (const char* account : {"alice", "bob", "carol"}) {
            clients[account] = std::make_unique<Client>(*server);
            clients[account]->LogIn(*server, account);
        }
    }
    void TearDown() override
    {
        clients.clear();
        ChatServerTest::TearDown();
    }
    Client& C(const char* account) { return *clients.at(account); }

    std::map<std::string, std::unique_ptr<Client>> clients;
};

}  // namespace

TEST_F(LinkExchangesTest, AFriendRequestReachesTheOtherClientAndTheAnswerComesBack)
{
    ADD_FRIEND_REQ request;
    vlt::CopyField(request.requester, "alice");
    vlt::CopyField(request.requesterNick, "Alice");
    vlt::CopyField(request.target, "carol");
    vlt::CopyField(request.remark, "hello");
    C("alice").Ex().ProcessAddFriendRequest(request);
    ASSERT_TRUE(C("carol").Waits(WM_VLT_ADD_FRIEND_REQ));
    const auto got = C("carol").mainWindow.Of(WM_VLT_ADD_FRIEND_REQ)[0].As<ADD_FRIEND_REQ>();
    EXPECT_EQ(vlt::FieldText(got.requester), "alice");
    EXPECT_EQ(vlt::FieldText(got.remark), "hello");

    ADD_FRIEND_RSP answer;
    vlt::CopyField(answer.answerer, "carol");
    vlt::CopyField(answer.answererNick, "Carol");
    vlt::CopyField(answer.requester, "alice");
    answer.agreed = 1;
    C("carol").Ex().SendAddFriendResponse(answer, "ok");
    ASSERT_TRUE(C("alice").Waits(WM_VLT_ADD_FRIEND_RSP));
    EXPECT_EQ(vlt::FieldText(C("alice").mainWindow.Of(WM_VLT_ADD_FRIEND_RSP)[0].As<ADD_FRIEND_RSP>().answerer), "carol");
    EXPECT_TRUE(C("bob").mainWindow.Of(WM_VLT_ADD_FRIEND_RSP).empty());
}

TEST_F(LinkExchangesTest, AFlockIsMadeJoinedManagedBannedAndCleared)
{
    Client& alice = C("alice");
    Client& bob = C("bob");
    Client& carol = C("carol");
    CREATE_FLOCK_REQ create;
    vlt::CopyField(create.name, "Traders");
    alice.Ex().ProcessCreateFlockRequest(create);
    ASSERT_TRUE(alice.Waits(WM_VLT_FLOCK_CREATED));
    const std::string flock = alice.mainWindow.Of(WM_VLT_FLOCK_CREATED)[0].Text();
    alice.link->ProcessFlockUserListRequest(flock);
    ASSERT_TRUE(WaitUntil([&] { return alice.MemberKeys(flock).size() == 1; }, 5s, true));

    // Invitations, accepted: the inviter's map takes each new member, the members' too (171).
    const auto invite = [&](const char* account) {
        INVITE_FLOCK_USER_REQ request;
        vlt::CopyField(request.flockId, flock);
        vlt::CopyField(request.flockName, "Traders");
        vlt::CopyField(request.invited, account);
        vlt::CopyField(request.inviter, "alice");
        vlt::CopyField(request.inviterNick, "Alice");
        alice.Ex().ProcessInviteFlockUserRequest(request);
    };
    invite("bob");
    ASSERT_TRUE(WaitUntil([&] { return alice.MemberKeys(flock).count("bob") == 1; }, 5s, true));
    EXPECT_NE(bob.data->GetFromFlockMap(flock.c_str()), nullptr);
    bob.link->ProcessFlockUserListRequest(flock);
    ASSERT_TRUE(WaitUntil([&] { return bob.MemberKeys(flock).size() == 2; }, 5s, true));
    invite("carol");
    ASSERT_TRUE(WaitUntil([&] { return alice.MemberKeys(flock).count("carol") && bob.MemberKeys(flock).count("carol"); }, 5s, true));
    carol.link->ProcessFlockUserListRequest(flock);
    ASSERT_TRUE(WaitUntil([&] { return carol.MemberKeys(flock).size() == 3; }, 5s, true));
    ASSERT_TRUE(WaitUntil([&] { return !bob.services.Lines().empty(); }, 5s, true));
    EXPECT_EQ(bob.services.Lines()[0].text, vlt::FormatText(VLT_TEXT_LINE_INVITED, "Alice", "alice", "Carol", "carol"));

    // Bob becomes a manager: the requester from the answer, the others from the notice.
    alice.Ex().ProcessSetFlockAdminRequest(flock, "bob");
    ASSERT_TRUE(WaitUntil([&] { return alice.RoleOf(flock, "bob") == 1 && bob.RoleOf(flock, "bob") == 1 &&
                                       carol.RoleOf(flock, "bob") == 1; }, 5s, true));

    // Bob bans Carol: Bob sees the result; Carol's client records it from the ban list and tells its window.
    CTimeValue until = CTimeValue::GetCurrentTime();
    until.SetTime(until.GetTime() + 3600);
    BAN_FLOCK_USER_REQ ban;
    vlt::CopyField(ban.flockId, flock);
    vlt::CopyField(ban.ownAccount, "bob");
    vlt::CopyField(ban.member, "carol");
    ban.ban = 1;
    ban.until = until.GetTime();
    bob.Ex().ProcessBanFlockUserRequest(ban);
    ASSERT_TRUE(WaitUntil([&] { return !bob.services.Boxes().empty(); }, 5s, true));
    EXPECT_EQ(bob.services.Boxes().back().title, vlt::texts::kBanTitle);
    EXPECT_EQ(bob.services.Boxes().back().text,
              vlt::FormatText(VLT_TEXT_BANNED, "carol", until.GetYear(), until.GetMonth(), until.GetDay(), until.GetHour(),
                              until.GetMinute(), until.GetSecond()));
    carol.Ex().ProcessFlockBanUserRequest(flock);
    ASSERT_TRUE(carol.Waits(WM_VLT_FLOCK_BAN_USER));
    EXPECT_EQ(carol.data->GetBanUserState(flock, "carol"), 1);
    EXPECT_EQ(carol.data->GetBanUserTime(flock, "carol").GetTime(), until.GetTime());

    // Carol is removed: Alice from her answer, Bob from the notice with its line, Carol loses the flock.
    alice.Ex().ProcessDelFlockUserRequest(flock, "carol");
    ASSERT_TRUE(WaitUntil([&] { return alice.MemberKeys(flock).count("carol") == 0 && bob.MemberKeys(flock).count("carol") == 0 &&
                                       carol.data->GetFromFlockMap(flock.c_str()) == nullptr; }, 5s, true));
    ASSERT_TRUE(carol.Waits(WM_VLT_FLOCK_REMOVED));
    // Her box is shown by a thread of its own, which may come after the message.
    ASSERT_TRUE(WaitUntil([&] { return !carol.services.Boxes().empty(); }, 5s, true));
    EXPECT_EQ(carol.services.Boxes().back().text, vlt::FormatText(VLT_TEXT_REMOVED_SELF, "Alice", "alice", flock.c_str()));
    // Bob's lines: Carol invited, Bob made manager, Carol removed.
    ASSERT_TRUE(WaitUntil([&] { return bob.services.Lines().size() == 3; }, 5s, true));
    EXPECT_EQ(bob.services.Lines()[1].text, vlt::FormatText(VLT_TEXT_LINE_ADMIN_SET, "Alice", "alice", "Bob", "bob"));
    EXPECT_EQ(bob.services.Lines()[2].text, vlt::FormatText(VLT_TEXT_LINE_REMOVED, "Alice", "alice", "Carol", "carol"));

    // A refused request reaches the requester as its box.
    server->Exchanges().Refuse(MSG_CANCEL_FLOCK_ADMIN_REQ, "no");
    alice.Ex().ProcessCancelFlockAdminRequest(flock, "bob");
    ASSERT_TRUE(WaitUntil([&] { return alice.services.Boxes().size() == 1; }, 5s, true));
    EXPECT_EQ(alice.services.Boxes()[0].title, vlt::texts::kCancelAdminFailed);
    EXPECT_EQ(bob.RoleOf(flock, "bob"), 1);
}

TEST_F(LinkExchangesTest, ASearchOfThirtyArrivesInTwoPagesAndPostsOnce)
{
    server->Exchanges().SetSearchPopulation(27);                 // and the three accounts
    SEARCH_USER_REQ request;
    vlt::CopyField(request.ownAccount, "alice");
    C("alice").Ex().ProcessSearchUserRequest(request);
    ASSERT_TRUE(WaitUntil([&] { return !C("alice").searchWindow.Of(WM_VLT_SEARCH_RESULT).empty(); }, 5s, true));
    ASSERT_TRUE(WaitUntil([&] { return C("alice").data->GetSearchResultPageCount() == 2; }, 5s, true));
    EXPECT_EQ(C("alice").data->GetResultFromSearchResultMap(1)->size(), 25u);
    EXPECT_EQ(C("alice").data->GetResultFromSearchResultMap(2)->size(), 5u);
    std::this_thread::sleep_for(20ms);
    platform::ProcessPending();
    EXPECT_EQ(C("alice").searchWindow.Of(WM_VLT_SEARCH_RESULT).size(), 1u);
}

TEST_F(LinkExchangesTest, PresenceReachesFriendsAndMembersAndTypingReachesThePeer)
{
    // A flock of all three, known to the server.
    CREATE_FLOCK_REQ create;
    vlt::CopyField(create.name, "Desk");
    C("carol").Ex().ProcessCreateFlockRequest(create);
    ASSERT_TRUE(C("carol").Waits(WM_VLT_FLOCK_CREATED));
    const std::string flock = C("carol").mainWindow.Of(WM_VLT_FLOCK_CREATED)[0].Text();
    server->Exchanges().SetMember(flock, "alice", 0);

    for (const char* c : {"bob", "carol"})
        C(c).mainWindow.Clear();
    C("alice").data->SetOnlineState(VLT_STATE_BUSY, 0);
    C("alice").link->SendOnlineState();
    ASSERT_TRUE(C("bob").Waits(WM_VLT_USER_STATE_CHANGE));
    const auto change = C("bob").mainWindow.Of(WM_VLT_USER_STATE_CHANGE)[0].As<USER_STATE_CHANGE>();
    EXPECT_EQ(vlt::FieldText(change.account), "alice");
    EXPECT_EQ(int32_t{change.state}, VLT_STATE_BUSY);
    EXPECT_EQ(int32_t{change.kind}, 0);
    ASSERT_TRUE(C("carol").Waits(WM_VLT_USER_STATE_CHANGE));
    const auto member = C("carol").mainWindow.Of(WM_VLT_USER_STATE_CHANGE)[0].As<USER_STATE_CHANGE>();
    EXPECT_EQ(vlt::FieldText(member.flockId), flock);
    EXPECT_EQ(int32_t{member.kind}, 1);

    const uint64_t mark = server->LastSeq();
    C("alice").data->SetOnlineState(VLT_STATE_ONLINE, 0);
    C("alice").Ex().SendInputState("alice", "Bob", 1);
    ASSERT_TRUE(server->WaitFor(MSG_INPUT_STATE, {}, 5s, mark).has_value());
    ASSERT_TRUE(C("bob").Waits(WM_VLT_INPUT_STATE));
    EXPECT_EQ(vlt::FieldText(C("bob").mainWindow.Of(WM_VLT_INPUT_STATE)[0].As<INPUT_STATE_INFO>().sender), "alice");
}

TEST_F(LinkExchangesTest, TransferSignallingTravelsByteExact)
{
    Client& alice = C("alice");
    Client& bob = C("bob");
    const std::string md5 = "00112233445566778899aabbccddeeff";
    TRANS_FILE_REQ offer;
    vlt::CopyField(offer.sender, "alice");
    vlt::CopyField(offer.receiver, "bob");
    offer.fileSize = 4096;
    vlt::CopyField(offer.fileName, "plan.xls");
    vlt::CopyMd5Field(offer.md5, md5);
    offer.partCount = 1;
    TRANS_FILE_RSP answer;
    vlt::CopyField(answer.account, "alice");
    vlt::CopyField(answer.other, "bob");
    vlt::CopyMd5Field(answer.md5, md5);
    answer.accepted = 1;
    answer.serverIndex = 1;
    TRANS_FILE_CONNECT connect;
    vlt::CopyField(connect.account, "alice");
    vlt::CopyField(connect.other, "bob");
    vlt::CopyMd5Field(connect.md5, md5);
    connect.serverIndex = 1;
    OLD_TRANS_FILE_REQ oldOffer;
    vlt::CopyField(oldOffer.sender, "alice");
    vlt::CopyField(oldOffer.receiver, "bob");
    oldOffer.transferId = 7;
    oldOffer.six = 6;
    oldOffer.blockSize = 2048;
    vlt::CopyField(oldOffer.fileName, "a.txt");
    OLD_TRANS_FILE_RSP oldAnswer;
    vlt::CopyField(oldAnswer.account, "alice");
    vlt::CopyField(oldAnswer.other, "bob");
    oldAnswer.transferId = 7;
    oldAnswer.accepted = 1;
    OLD_TRANS_FILE_BLOCK_HEAD page;
    vlt::CopyField(page.sender, "alice");
    vlt::CopyField(page.receiver, "bob");
    page.transferNo = 7;
    page.flag = 3;
    OLD_TRANS_FILE_CANCEL_INFO cancel;
    vlt::CopyField(cancel.account, "alice");
    vlt::CopyField(cancel.other, "bob");
    cancel.transferId = 7;
    OLD_TRANS_FILE_LINK_INFO link;
    // alice receives a file from bob and tells him the link she opened.
    vlt::CopyField(link.receiver, "alice");
    vlt::CopyField(link.sender, "bob");
    vlt::CopyField(link.address, "127.0.0.1");
    link.transferId = 7;
    link.linkNo = 1;

    const struct {
        uint32_t msg;
        vlt::Frame frame;
        std::function<void()> send;
    } cases[] = {
        {WM_VLT_TRANS_FILE_REQ, vlt::BuildTransFileRequest(offer), [&] { alice.Ex().SendTransFileRequest(offer); }},
        {WM_VLT_TRANS_FILE_RSP, vlt::BuildTransFileResponse(answer), [&] { alice.Ex().SendTransFileResponse(answer); }},
        {WM_VLT_TRANS_FILE_CONNECT_REQ, vlt::BuildTransFileConnect(MSG_TRANS_FILE_CONNECT_REQ, connect),
         [&] { alice.Ex().SendTransFileConnectRequest(connect); }},
        {WM_VLT_TRANS_FILE_CONNECT_RSP, vlt::BuildTransFileConnect(MSG_TRANS_FILE_CONNECT_RSP, connect),
         [&] { alice.Ex().SendTransFileConnectResponse(connect); }},
        {WM_VLT_OLD_TRANS_FILE_REQ, vlt::BuildOldTransFileRequest(oldOffer), [&] { alice.Ex().SendOldTransFileRequest(oldOffer); }},
        {WM_VLT_OLD_TRANS_FILE_RSP, vlt::BuildOldTransFileResponse(oldAnswer), [&] { alice.Ex().SendOldTransFileResponse(oldAnswer); }},
        {WM_VLT_OLD_TRANS_FILE_PAGE, vlt::BuildOldTransFilePage(page), [&] { alice.Ex().SendOldTransFilePageMsg(page); }},
        {WM_VLT_OLD_TRANS_FILE_CANCEL, vlt::BuildOldTransFileCancel(cancel), [&] { alice.Ex().SendOldTransFileCancel(cancel); }},
        {WM_VLT_OLD_TRANS_FILE_LINK, vlt::BuildOldTransFileLink(link), [&] { alice.Ex().SendOldTransFileLink(link); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msg);
        c.send();
        ASSERT_TRUE(bob.Waits(c.msg));
        const Posted got = bob.mainWindow.Of(c.msg)[0];
        const std::vector<uint8_t> body(c.frame.begin() + 8, c.frame.end());
        ASSERT_GE(got.payload.size(), body.size());
        EXPECT_EQ(std::vector<uint8_t>(got.payload.begin(), got.payload.begin() + static_cast<std::ptrdiff_t>(body.size())), body);
    }
    EXPECT_TRUE(C("carol").mainWindow.Of(WM_VLT_TRANS_FILE_REQ).empty());
}

TEST_F(LinkExchangesTest, ASecondLogInTellsTheFirstClientItWasLoggedInElsewhere)
{
    C("bob").services.answer = 0;
    Client again(*server);
    again.LogIn(*server, "bob");
    ASSERT_TRUE(C("bob").Waits(WM_VLT_KICKED_OFFLINE));
}

// A server that tells "logged in elsewhere" again while the question is open (its session not ended): the
// later notice is taken as told, one question; 确定 logs in once.
TEST_F(ChatServerTest, ASecondLoggedInElsewhereNoticeWhileTheQuestionIsOpenAsksNothingMore)
{
    Client client(*server);
    client.services.away = true;
    client.LogIn(*server, "alice");
    uint64_t mark = server->LastSeq();
    ASSERT_TRUE(server->SendTo("alice", MSG_LOGIN_ELSEWHERE, {}));
    ASSERT_TRUE(server->SendTo("alice", MSG_LOGIN_ELSEWHERE, {}));
    // The echo's answer comes once the client has read both notices.
    ASSERT_TRUE(server->SendTo("alice", MSG_ECHO_REQ, {7}));
    ASSERT_TRUE(server->WaitFor(MSG_ECHO_RSP, nullptr, 5s, mark).has_value());
    ASSERT_TRUE(WaitUntil([&] { return client.services.Questions() == 1; }, 5s, true));
    WaitUntil([] { return false; }, 200ms, true);   // a second question would come meanwhile
    EXPECT_EQ(client.services.Questions(), 1u);

    mark = server->LastSeq();
    client.services.Answer(1);
    ASSERT_TRUE(server->WaitFor(MSG_LOGIN_REQ, nullptr, 5s, mark).has_value());
    EXPECT_TRUE(CQDWorkerThreads::WaitAllDone(5s));
    ASSERT_TRUE(WaitUntil([&] { return client.link->GetStatus() == 4; }, 5s, true));
    EXPECT_EQ(server->Count(MSG_LOGIN_REQ), 2u);   // the first log-in and the one after 确定
    EXPECT_EQ(client.services.Questions(), 1u);
}

// What the server wrote before it ended a connection is read before the reconnection. Alice's windows take
// nothing for a while, so her link has stopped reading and the server's messages wait in the connection; the
// server ends it (a log-in of her account elsewhere, its notice last; or a cut), and a write of hers fails
// before the link has read them. Every message still reaches the main window; then, after the notice, the
// user is asked and nobody logs in again; after a cut, the link logs in again.
TEST_F(ChatServerTest, WhatTheServerWroteBeforeTheEndIsReadBeforeTheReconnection)
{
    for (const bool elsewhere : {true, false}) {
        SCOPED_TRACE(elsewhere ? "logged in elsewhere" : "cut");
        LinkTimings timings = testing_support::FastLinkTimings();
        timings.restReadMs = 60000;   // the windows are held until the test has seen the write fail
        Client client(*server, timings);
        client.services.away = true;
        client.LogIn(*server, "alice");
        const int logins = server->CountLoginsOf("alice");
        const std::shared_ptr<peer::ChatConnection> connection = server->FindConnection("alice");
        ASSERT_NE(connection, nullptr);
        constexpr int kMessages = 30;
        for (int i = 0; i < kMessages; ++i)
            ASSERT_TRUE(server->SendTo("alice", MSG_USER_MESSAGE,
                                       peer::ChatBot::MessageBody("", "bob", "Bob", "alice", 1700000000, "[bs001]m" + std::to_string(i))));
        // The link stops reading once the main window has its limit of messages to store (two posts each). The
        // rest are in alice's side of the connection: what waits on the server's side is lost with it when her
        // write resets the connection, whatever she does.
        ASSERT_TRUE(WaitUntil([] { return platform::PendingPosts() >= 2 * CVLTUserLink::kMaxUnstored; }, 10s));
        ASSERT_TRUE(WaitUntil([&] { return server->Unsent(*connection) == 0; }, 10s)) << server->Unsent(*connection);
        peer::ChatBot other;
        if (elsewhere)
            ASSERT_TRUE(other.Login(server->Port(0), "alice", "pw"));
        else
            server->CloseAll();
        // Alice writes to bob until a write fails (its box says so).
        int written = 0;
        ASSERT_TRUE(WaitUntil([&] {
            if (!client.services.Boxes().empty()) return true;
            CVLTChatHistoryInfo info;
            info.SetSender("alice", "Alice");
            info.tmSendTime.SetTime(1700000000);
            info.SetText("[bs002]written " + std::to_string(written++));
            client.link->SendFrame(vlt::BuildChatMessage(MSG_USER_MESSAGE, "", "bob", info));
            return false;
        }, 10s));

        // The windows take their messages again: every one the server wrote comes, in order.
        ASSERT_TRUE(WaitUntil([&] { return client.mainWindow.Of(WM_VLT_RECV_MESSAGE).size() >= kMessages; }, 20s, true))
            << client.mainWindow.Of(WM_VLT_RECV_MESSAGE).size() << " messages";
        const std::vector<Posted> got = client.mainWindow.Of(WM_VLT_RECV_MESSAGE);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(kMessages));
        for (int i = 0; i < kMessages; ++i)
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(got[static_cast<std::size_t>(i)].payload.data())),
                      "0-bob:[bs001]m" + std::to_string(i));
        if (elsewhere) {
            ASSERT_TRUE(WaitUntil([&] { return client.services.Questions() == 1 && client.link->GetStatus() == 0; }, 10s, true));
            EXPECT_EQ(client.services.questions.at(0), vlt::texts::kKickText);
            EXPECT_EQ(server->CountLoginsOf("alice"), logins + 1);   // the other's, and not hers again
        } else {
            ASSERT_TRUE(WaitUntil([&] { return server->CountLoginsOf("alice") == logins + 1 && client.link->GetStatus() == 4; }, 10s, true));
            EXPECT_EQ(client.services.Questions(), 0u);
        }
    }
}

// Two machines of one account. The second log-in tells the first client once and ends its session: it
// goes off-line and waits for its user, whatever the other one does meanwhile (here its link reconnects by
// itself, as after a quiet spell), and no client logs in again on its own. 确定 logs the first in again once,
// which tells the second once in turn. The supervision threads run on a clock kPace times the real one, so
// a quiet spell of kQuiet covers keep-alives, pings and the silence rule. The pace stays low: a thread held
// back for a second on a loaded machine is that many seconds of the links' clock, and a ping answer or a
// log-in answer that late is the silence or the unanswered log-in the links rightly act on.
TEST_F(ChatServerTest, ALogInElsewhereIsToldOnceAndNobodyLogsInAgainUntilTheUserAnswers)
{
    constexpr int kPace = 2;
    constexpr auto kQuiet = 6500ms;   // 13 seconds of the links' clock
    const auto start = std::chrono::steady_clock::now();
    const testing_support::ScopedClock clock([start] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return int64_t{1000} * 1000 + ms.count() * kPace;
    });
    auto logInsAfter = [&](uint64_t mark) {
        std::vector<int> connections;
        for (const peer::RecordedFrame& f : server->Frames())
            if (f.seq > mark && f.fromClient && f.type == MSG_LOGIN_REQ) connections.push_back(f.connection);
        return connections;
    };
    // What came and went after the mark, for a failure's message: "c<connection>:<type>@<ms>" from a client,
    // "s..." from the server.
    auto framesAfter = [&](uint64_t mark) {
        std::string trace;
        for (const peer::RecordedFrame& f : server->Frames())
            if (f.seq > mark)
                trace += (f.fromClient ? " c" : " s") + std::to_string(f.connection) + ":" + std::to_string(f.type) + "@" +
                         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(f.at - start).count());
        return trace;
    };
    // Waits the spell out with the windows' messages delivered, as the program's loop does.
    auto quietSpell = [] { WaitUntil([] { return false; }, kQuiet, true); };

    Client first(*server, testing_support::FastLinkTimings(20));
    Client second(*server, testing_support::FastLinkTimings(20));
    for (Client* c : {&first, &second}) c->services.away = true;
    first.LogIn(*server, "alice");
    second.LogIn(*server, "alice");
    ASSERT_TRUE(WaitUntil([&] { return first.services.Questions() == 1; }, 5s, true));
    EXPECT_EQ(first.services.questions.at(0), vlt::texts::kKickText);

    uint64_t mark = server->LastSeq();
    second.link->ReConnect();
    ASSERT_TRUE(WaitUntil([&] { return second.link->GetStatus() == 4; }, 5s, true));
    quietSpell();
    EXPECT_EQ(logInsAfter(mark).size(), 1u) << framesAfter(mark);   // the second's own reconnection, and no other
    EXPECT_EQ(first.services.Questions(), 1u);
    EXPECT_EQ(second.services.Questions(), 0u);
    EXPECT_EQ(first.link->GetStatus(), 0);     // off-line, not reconnecting
    EXPECT_EQ(second.link->GetStatus(), 4);

    // 确定 on the first client.
    mark = server->LastSeq();
    first.services.Answer(1);
    ASSERT_TRUE(WaitUntil([&] { return second.services.Questions() == 1; }, 5s, true));
    ASSERT_TRUE(WaitUntil([&] { return first.link->GetStatus() == 4; }, 5s, true));
    const uint64_t answered = server->LastSeq();
    quietSpell();
    ASSERT_EQ(logInsAfter(mark).size(), 1u) << framesAfter(mark);
    EXPECT_EQ(logInsAfter(answered).size(), 0u) << framesAfter(answered);
    EXPECT_EQ(first.services.Questions(), 1u);
    EXPECT_EQ(second.services.Questions(), 1u);
    EXPECT_EQ(second.link->GetStatus(), 0);
    EXPECT_EQ(first.link->GetStatus(), 4);
}

// Every frame type the link and its exchanges take, with bodies a peer might send: empty, cut at every
// byte through the heads and smaller records, at and around the larger records' sizes, longer than any
// record, and generated (seeded) in two fillings: random bytes, and 0xFF (lying counts and lengths, no
// text field ends) with this user's account at the places records put accounts, so that the frames get
// past the "is it for me" checks. Each is an exact-size heap copy, so that AddressSanitizer sees a read
// past the frame; UBSan sees bad shifts, overflows and casts. Nothing may crash, and the own profile stays.
TEST(PeerFrames, EveryTypeTakesEveryBodyShapeWithinItsBytes)
{
    testing_support::TempDir home;
    platform::SetProgramDir(home.Path());
    platform::RestartRouter();
    platform::SetGuiThread();
    // Names in frames are never looked up.
    platform::SetIPv4Resolver([](const std::string&) { return std::optional<std::string>(); });
    {
        CVLTDataManager data;
        CVLTLinkModel model{data};
        Services services;
        services.answer = 0;                  // questions answered "no": nothing reconnects
        RecordingWindow mainWindow;
        services.main = mainWindow.Handle();
        LinkTimings timings = testing_support::FastLinkTimings();
        timings.handoverWaitMs = 0;
        CVLTUserLink link(model, services, timings);
        link.SetExchanges(std::make_unique<CVLTLinkExchanges>(data, link, services));
        USER_DETAIL_INFO me;
        vlt::CopyField(me.user.account, "alice");
        vlt::CopyField(me.user.nickName, "Alice");
        data.m_UserOptions.ShowInputState = 1;
        // A flock named like the account, with members, so member notices find their list.
        auto* flock = new FLOCK_INFO();
        vlt::CopyField(flock->flockId, "alice");
        data.AddToFlockMap(flock);
        for (const char* account : {"alice", "bob"}) {
            auto* member = new USER_INFO();
            vlt::CopyField(member->account, account);
            data.AddToFlockUserMap("alice", member);
        }

        // The link's own types, and the exchanges' (Dispatch of an empty body says whether it is one).
        std::vector<uint16_t> types = {MSG_LOGIN_RSP, MSG_FRIEND_LIST_RSP, MSG_FLOCK_USER_LIST_RSP, MSG_FLOCK_LIST_RSP,
                                       MSG_SYS_GROUP_LIST_RSP, MSG_KEEP_MSG_RSP, MSG_USER_MESSAGE, MSG_FLOCK_MESSAGE,
                                       MSG_FLOCK_KEEP_MSG_RSP, MSG_PING, MSG_KEEP_ALIVE, MSG_FRIEND_GROUP_LIST_RSP,
                                       MSG_GATEWAY_LIST_RSP, MSG_NOTICE_CONFIRM_REQ};
        for (uint16_t t = 99; t <= 767; ++t) {
            vlt::FrameView probe;
            probe.type = t;
            if (link.Exchanges()->Dispatch(probe)) types.push_back(t);
        }
        ASSERT_GE(types.size(), 70u);
        std::mt19937 random(20261214);
        // Every length through the heads and the smaller records, a seeded sample above, and the larger
        // records' sizes and one byte either side.
        std::vector<std::size_t> lengths;
        for (std::size_t n = 0; n <= 128; ++n) lengths.push_back(n);
        for (int i = 0; i < 24; ++i) lengths.push_back(129 + random() % 2300);
        for (std::size_t n : {353, 401, 451, 526, 532, 2284})
            for (std::size_t d : {n - 1, n, n + 1}) lengths.push_back(d);
        lengths.push_back(8000);
        lengths.push_back(32759);
        for (int filling = 0; filling < 2; ++filling) {
            for (uint16_t type : types) {
                for (std::size_t length : lengths) {
                    if (filling == 0 && length > 128) break;
                    std::vector<uint8_t> body(length, 0xFF);
                    if (filling == 0)
                        for (auto& b : body) b = static_cast<uint8_t>(random() % 4 == 0 ? 0 : random());
                    else
                        for (std::size_t at : {0, 12, 24, 36, 48, 64, 76, 88, 100, 112, 128, 140})
                            for (std::size_t i = 0; i < 6 && at + i < length; ++i) body[at + i] = "alice"[i];
                    const vlt::Frame frame = peer::EncodeFrame(type, body);
                    std::unique_ptr<char[]> exact(new char[frame.size()]);
                    std::memcpy(exact.get(), frame.data(), frame.size());
                    data.SetOwnUserInfo(me);
                    link.ProcessMessage(exact.get(), static_cast<int>(frame.size()));
                }
                platform::ProcessPending();
                mainWindow.Clear();
            }
        }
        EXPECT_EQ(data.GetOwnAccount(), "alice");
        EXPECT_TRUE(CQDWorkerThreads::WaitAllDone(std::chrono::seconds(10)));
    }
    platform::SetIPv4Resolver({});
    platform::ShutdownRouter();
}
