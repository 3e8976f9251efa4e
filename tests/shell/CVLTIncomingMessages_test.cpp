// Received chat messages in the main window: the mention rule, the alert decision, the administrator's error
// reports, a chat window reached through the seam, and the whole path against the test chat server — a
// friend's message lands in the day file and the database, its receipt reaches the peer, it stays unshown
// with the tray flashing; a flock message that mentions the user is marked; the automatic reply while away.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>

#include "data/CVLTDataManager.h"
#include "data/FakeShellServices.h"
#include "data/FixedField.h"
#include "link/CVLTLinkModel.h"
#include "link/CVLTUserLink.h"
#include "link/VLTChatMessageFrames.h"
#include "peer/ChatBot.h"
#include "peer/ChatServer.h"
#include "platform/FileSystem.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/MessageListInterface.h"
#include "shell/IVLTChatWindow.h"
#include "shell/ShellTestSupport.h"
#include "support/TestSupport.h"
#include "client/RecordingDesktop.h"
#include "client/WindowLinkServices.h"

namespace {

using namespace std::chrono_literals;
using shell_test::MainStandIn;
using shell_test::WaitGui;
using Alert = CVLTIncomingMessages::Alert;

CVLTChatHistoryInfo Record(const std::string& sender, const std::string& text)
{
    CVLTChatHistoryInfo r;
    r.SetSender(sender.c_str(), "");
    r.SetText(text.data(), static_cast<int>(text.size()));
    return r;
}

TEST(CVLTIncomingMessages, FindsTheMentionOfTheUser)
{
    const struct {
        const char* text;
        const char* sender;
        int state;        // before
        int mention;
        int stateAfter;
    } cases[] = {
        {"[@alice] look", "bob", 0, 1, 1},
        {"hi [@Alice] and [@bob]", "bob", 0, 1, 1},               // the first mention counts
        {"[@\xCB\xF9\xD3\xD0\xC8\xCB] meeting", "bob", 0, 2, 2},  // 所有人
        {"[@all] meeting", "bob", 0, 2, 2},
        {"[@carol] not me", "bob", 0, 0, 3},
        {"[@] empty", "bob", 0, 0, 3},
        {"[@alice without end", "bob", 0, 0, 3},
        {"no mention", "bob", 0, 0, 3},
        {"[@alice] my own", "alice", 0, 0, 0},
        {"[@alice] cached none", "bob", 3, 0, 3},
        {"[@alice] already shown", "bob", 4, 0, 4},
        {"anything", "bob", 2, 2, 2},                             // cached
    };
    for (const auto& c : cases) {
        CVLTChatHistoryInfo r = Record(c.sender, c.text);
        r.nAtState = c.state;
        EXPECT_EQ(CVLTIncomingMessages::GetAtMeState(r, "alice", "Alice"), c.mention) << c.text;
        EXPECT_EQ(r.nAtState, c.stateAfter) << c.text;
    }
}

TEST(CVLTIncomingMessages, DecidesTheAlertOfAClosedConversation)
{
    const struct {
        int chatType, popwin, mode, mention;
        Alert alert;
    } cases[] = {
        {0, 0, 0, 0, Alert::OpenWindow},   {0, 1, 0, 0, Alert::ToastAndTray}, {0, 1, 3, 1, Alert::ToastAndTray},
        {1, 1, 0, 0, Alert::OpenWindow},   {1, 0, 1, 0, Alert::ToastAndTray}, {1, 0, 1, 1, Alert::ToastAndTray},
        {1, 0, 2, 0, Alert::TrayOnly},     {1, 0, 2, 2, Alert::TrayOnly},     {1, 0, 3, 0, Alert::Silent},
        {1, 0, 3, 1, Alert::OpenWindow},   {1, 0, 3, 2, Alert::OpenWindow},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CVLTIncomingMessages::DecideAlert(c.chatType, c.popwin, c.mode, c.mention), c.alert)
            << c.chatType << " " << c.popwin << " " << c.mode << " " << c.mention;
}

TEST(CVLTIncomingMessages, FilesErrorReportsOnlyInTheAdministratorsClient)
{
    const std::string report = std::string("[bs123]") + "\xA1\xBE" "ERROR MSG\xA1\xBF" "upload failed";
    const struct {
        const char* what;
        std::string text;
        int chatType;
        const char* own;
        const char* admin;
        bool filed;
    } cases[] = {
        {"administrator, friend message", report, 0, "admin", "admin", true},
        {"another client", report, 0, "alice", "admin", false},
        {"flock message quoting the marker", report, 1, "admin", "admin", false},
        {"marker without the stamp", report.substr(7), 0, "admin", "admin", false},
        {"marker later in the text", "[bs123]see " + report.substr(7), 0, "admin", "admin", false},
        {"no administrator set", report, 0, "", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CVLTIncomingMessages::IsAdminErrorReport(Record("bob", c.text), c.chatType, c.own, c.admin), c.filed) << c.what;
}

// A conversation's chat window as the chat-window code will make it: registered under the conversation's key.
class FakeChatWindow : public WindowImplBase, public IVLTChatWindow {
public:
    FakeChatWindow(CVLTWindowRegistry& registry, int chatType, std::string id) : m_registry(registry), m_type(chatType), m_id(std::move(id))
    {
        Create(nullptr, "chat", UI_WNDSTYLE_FRAME, 0, 10, 10, 200, 120);
    }
    ~FakeChatWindow() override { m_registry.ForgetWindow(this); }
    QString GetSkinType() const override { return QString(); }
    QString GetSkinFile() const override { return QString::fromUtf8(shell_test::kSmallLayout); }

    CWindowWnd* GetWindow() override { return this; }
    int GetChatType() const override { return m_type; }
    std::string GetChatId() const override { return m_id; }
    std::vector<std::pair<int, std::string>> GetConversations() const override { return {{m_type, m_id}}; }
    bool IsMinimisedOnly() const override { return minimisedOnly; }
    bool IsActiveWindow() const override { return false; }
    void StartFlash() override { ++flashes; }
    bool ShowRealWindow(const std::string&, int, int) override
    {
        minimisedOnly = false;
        return true;
    }
    void ShowConversation(int, const std::string&) override {}
    void FocusReceiveView() override {}
    void UpdateBanUserState(int banned, int32_t) override { ban = banned; }
    void ShowReceivedMessage(std::unique_ptr<CVLTChatHistoryInfo> record, int mention) override
    {
        shown.push_back(std::string(record->TextView()) + " @" + std::to_string(mention));
    }
    void ShowUnshownMessage(std::unique_ptr<CVLTChatHistoryInfo> record, int mention) override
    {
        moved.push_back(std::string(record->TextView()) + " @" + std::to_string(mention));
    }
    void AddUnShowChatMsg(const std::string&, std::unique_ptr<CVLTChatHistoryInfo>) override {}
    bool SaveAndShowFriendMsg(int, const std::string&, const CVLTChatHistoryInfo&, bool) override { return false; }
    void MarkReceipt(const std::string&, int32_t, int) override {}

    bool minimisedOnly = false;
    int flashes = 0, ban = 0;
    std::vector<std::string> shown, moved;

private:
    CVLTWindowRegistry& m_registry;
    int m_type;
    std::string m_id;
};

struct Factory : IVLTChatWindowFactory {
    explicit Factory(CVLTWindowRegistry& registry) : registry(registry) {}
    IVLTChatWindow* CreateChatWindow(int chatType, const std::string& id, const std::string& title, bool, bool minimised) override
    {
        titles.push_back(title);
        made = new FakeChatWindow(registry, chatType, id);
        made->minimisedOnly = minimised;
        return made;
    }
    CVLTWindowRegistry& registry;
    FakeChatWindow* made = nullptr;
    std::vector<std::string> titles;
};

struct RoutingFixture : ::testing::Test {
    RoutingFixture() : tray(data, registry, main), router(data, registry, tray, main), incoming(data, router, tray, main)
    {
        main.tray = &tray;
        main.router = &router;
        main.incoming = &incoming;
        USER_DETAIL_INFO me;
        vlt::CopyField(me.user.account, "alice");
        vlt::CopyField(me.user.nickName, "Alice");
        data.SetOwnUserInfo(me);
        auto* flock = new FLOCK_INFO;
        vlt::CopyField(flock->flockId, "888");
        vlt::CopyField(flock->name, "Traders");
        data.AddToFlockMap(flock);
    }
    ~RoutingFixture() override
    {
        for (const auto& event : registry.CloseAll()) toolkit::WaitPumpingEvents(*event, 2s);
    }
    void Receive(int chatType, const std::string& id, const std::string& sender, const std::string& text)
    {
        auto key = std::make_unique<CHAT_FLAG_INFO>();
        key->ChatType = chatType;
        vlt::CopyField(key->ChatFlag, id);
        auto record = std::make_unique<CVLTChatHistoryInfo>(Record(sender, text));
        record->nMsgType = CVLTChatHistoryInfo::kChat;
        incoming.DealRecvMsg(std::move(key), std::move(record));
    }
    CVLTWindowRegistry registry;
    CVLTDataManager data;
    MainStandIn main;
    CVLTMainTray tray;
    CVLTChatRouter router;
    CVLTIncomingMessages incoming;
};

// "查看全部" (and the tray's second click) opens every listed conversation; only those that opened lose their
// waiting messages (into their windows), one that could not be opened stays unread with the tray flashing.
TEST_F(RoutingFixture, OpenAllLeavesAConversationThatCouldNotOpenUnread)
{
    struct Refusing : Factory {
        using Factory::Factory;
        IVLTChatWindow* CreateChatWindow(int chatType, const std::string& id, const std::string& title, bool merged,
                                         bool minimised) override
        {
            if (id == "bob") return nullptr;   // this one cannot be made
            return Factory::CreateChatWindow(chatType, id, title, merged, minimised);
        }
    } factory(registry);
    data.m_UserOptions.MergeDisplayChatWin = 0;
    data.m_UserOptions.PopwinWhenUserMsg = 1;
    data.AddToFlockMsgAlertMap("888", 2);
    Receive(0, "bob", "bob", "hello");
    Receive(1, "888", "carol", "in the flock");
    ASSERT_EQ(data.GetUnShowChatMsgMapSize(), 2);
    ASSERT_TRUE(tray.IsFlashing());
    router.SetChatWindowFactory(&factory);
    MessageListInterface* list = tray.OpenMessageListInterface(QPoint(700, 590), QRect(0, 0, 800, 600));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Entries().size(), 2u);
    list->OnBtn_OpenAll();
    ASSERT_NE(factory.made, nullptr);
    EXPECT_EQ(factory.made->moved, (std::vector<std::string>{"in the flock @0"}));
    EXPECT_EQ(data.GetSizeFromUnShowChatMsgMap("1-888"), 0);
    EXPECT_EQ(data.GetSizeFromUnShowChatMsgMap("0-bob"), 1);
    EXPECT_TRUE(tray.IsFlashing());
    ASSERT_TRUE(WaitGui([&] { return tray.GetMessageList() == nullptr; }));
}

// "查看全部" opens every listed conversation and drops the messages of the conversations it does not list
// (a quiet flock without a mention); with every listed one opened the tray stops flashing.
TEST_F(RoutingFixture, OpenAllDropsTheMessagesOfConversationsNotListed)
{
    Factory factory(registry);
    data.m_UserOptions.MergeDisplayChatWin = 0;
    data.m_UserOptions.PopwinWhenUserMsg = 1;
    data.AddToFlockMsgAlertMap("888", 2);
    auto* quiet = new FLOCK_INFO;
    vlt::CopyField(quiet->flockId, "556");
    data.AddToFlockMap(quiet);
    data.AddToFlockMsgAlertMap("556", 3);
    Receive(0, "bob", "bob", "hello");
    Receive(1, "888", "carol", "in the flock");
    Receive(1, "556", "carol", "quiet, no mention");
    ASSERT_EQ(data.GetUnShowChatMsgMapSize(), 3);
    ASSERT_TRUE(tray.IsFlashing());
    router.SetChatWindowFactory(&factory);
    MessageListInterface* list = tray.OpenMessageListInterface(QPoint(700, 590), QRect(0, 0, 800, 600));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Entries().size(), 2u);
    main.opened.clear();
    list->OnBtn_OpenAll();
    EXPECT_EQ(main.opened, (std::vector<std::string>{"0-bob", "1-888"}));
    EXPECT_EQ(data.GetUnShowChatMsgMapSize(), 0);
    EXPECT_FALSE(tray.IsFlashing());
    ASSERT_TRUE(WaitGui([&] { return tray.GetMessageList() == nullptr; }));
}

TEST_F(RoutingFixture, ChatWindowsAreReachedThroughTheSeam)
{
    data.m_UserOptions.MergeDisplayChatWin = 0;
    data.AddToFlockMsgAlertMap("888", 3);
    // Without chat windows an opening fails and the message stays unshown with the tray flashing.
    Receive(1, "888", "bob", "[@Alice] before any window");
    EXPECT_EQ(main.opened, (std::vector<std::string>{"1-888"})) << "mode 3 with a mention opens the chat";
    EXPECT_EQ(data.GetSizeFromUnShowChatMsgMap("1-888"), 1);
    EXPECT_TRUE(tray.IsFlashing());
    Receive(1, "888", "bob", "silent in mode 3");
    EXPECT_EQ(main.opened.size(), 1u);
    EXPECT_EQ(data.GetSizeFromUnShowChatMsgMap("1-888"), 2);

    // With a factory the chat opens, takes the waiting messages (the mention marked) and stops the flashing.
    Factory factory(registry);
    router.SetChatWindowFactory(&factory);
    EXPECT_TRUE(router.OnShowChatInterface(1, "888", false));
    ASSERT_NE(factory.made, nullptr);
    EXPECT_EQ(factory.titles, (std::vector<std::string>{"Traders(888)"}));
    EXPECT_EQ(factory.made->moved, (std::vector<std::string>{"[@Alice] before any window @1", "silent in mode 3 @0"}));
    EXPECT_EQ(data.GetSizeFromUnShowChatMsgMap("1-888"), 0);
    EXPECT_FALSE(tray.IsFlashing());
    EXPECT_EQ(registry.FindAs<FakeChatWindow>(VLTWindowKind::ChatInterface, "1-888"), factory.made);

    // The next message of the shown conversation goes straight into its window; a friend with the same id
    // text is another conversation.
    Receive(1, "888", "bob", "[@all] now shown");
    EXPECT_EQ(factory.made->shown, (std::vector<std::string>{"[@all] now shown @2"}));
    data.m_UserOptions.PopwinWhenUserMsg = 1;
    Receive(0, "888", "888", "a friend called 888");
    EXPECT_EQ(factory.made->shown.size(), 1u);
    EXPECT_EQ(data.GetSizeFromUnShowChatMsgMap("0-888"), 1);
    EXPECT_EQ(main.toasts, 1);
    EXPECT_TRUE(tray.IsFlashing());

    // A window standing only minimised keeps the messages unshown and flashes.
    factory.made->minimisedOnly = true;
    Receive(1, "888", "bob", "while minimised");
    EXPECT_EQ(factory.made->flashes, 1);
    EXPECT_EQ(data.GetSizeFromUnShowChatMsgMap("1-888"), 1);
}

using LinkServices = testing_support::WindowLinkServices;

struct LoginStandIn : platform::MessageTarget {
    platform::LRESULT OnRoutedMessage(uint32_t msg, platform::WPARAM, platform::LPARAM lParam) override
    {
        if (msg == WM_VLT_LOGIN_RESULT) {
            ++results;
            delete reinterpret_cast<vlt::LOGIN_RESULT_INFO*>(lParam);
        }
        return 0;
    }
    std::atomic<int> results{0};
};

std::string TextOfFrame(const peer::PeerFrame& frame)
{
    CVLTChatHistoryInfo r;
    if (!vlt::FillChatHistoryInfo(frame.body, &r, nullptr)) return std::string();
    return std::string(r.TextView());
}

bool HasText(const peer::PeerFrame& frame, const std::string& part) { return TextOfFrame(frame).find(part) != std::string::npos; }

// Waits, with the GUI loop running (the client handles the message there), until the bot got a text.
std::optional<peer::PeerFrame> WaitForText(peer::ChatBot& bot, const std::string& part,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    std::optional<peer::PeerFrame> found;
    WaitGui([&] {
        for (const auto& f : bot.Received(MSG_USER_MESSAGE))
            if (HasText(f, part)) found = f;
        return found.has_value();
    }, timeout);
    return found;
}

TEST(CVLTIncomingMessagesWithServer, FriendMessageIsStoredAnsweredAndKeptUnshown)
{
    testing_support::TempDir dir;
    platform::SetProgramDir(dir.Path());
    controls_test::App();
    platform::RestartRouter();
    toolkit::InitGui();

    peer::ChatFixture fixture;
    std::string error;
    ASSERT_TRUE(peer::ChatFixture::Parse("account alice pa nick=Alice\naccount bob pb nick=Bob\n"
                                         "group alice 1 Friends\ngroup bob 1 Friends\nfriend alice bob 1\nfriend bob alice 1\n"
                                         "flock 888 Traders\nmember 888 alice 0\nmember 888 bob 0\n",
                                         fixture, error))
        << error;
    peer::ChatServer server(fixture);
    ASSERT_TRUE(server.Start());

    CVLTWindowRegistry registry;
    MainStandIn main;
    LoginStandIn login;
    LinkServices services;
    services.login = platform::RegisterWindow(&login);
    testing_support::RecordingDesktop desktop;
    desktop.AnswerSounds([](const testing_support::PlayedSound&) {});
    {
        CVLTDataManager data;
        data.SetSoundPlayer(desktop.Get().soundPlayer.get());   // as the program gives it the desktop's
        data.SetMainWindow(main.GetHWND());
        data.Init();
        CVLTMainTray tray(data, registry, main);
        CVLTChatRouter router(data, registry, tray, main);
        CVLTIncomingMessages incoming(data, router, tray, main);
        main.tray = &tray;
        main.router = &router;
        main.incoming = &incoming;

        CVLTLinkModel model(data);
        auto* owned = new CVLTUserLink(model, services, testing_support::FastLinkTimings());
        data.SetUserLink(owned);
        CVLTUserLink& link = *owned;
        ASSERT_EQ(link.ConnectServer("127.0.0.1", server.Port(0)), 0);
        ASSERT_EQ(link.InitSocket(), 0);
        link.ProcessLoginRequest("alice", "pa");
        ASSERT_TRUE(WaitGui([&] { return login.results == 1; }));
        services.main = main.GetHWND();
        ASSERT_TRUE(tray.Add());
        // The user's settings after the log-in: separate windows, toasts for friends, the database kept too.
        data.m_UserOptions.MergeDisplayChatWin = 0;
        data.m_UserOptions.PopwinWhenUserMsg = 1;
        data.m_UserOptions.PlaySoundWhenUserMsg = 1;
        data.m_UserOptions.SoundFileUserMsg[0] = '\0';
        data.m_UserOptions.UseCommonFlockMsgAlert = 0;
        data.m_UserOptions.DBFlag = 2;
        data.AddToFlockMsgAlertMap("888", 2);

        peer::ChatBot bob;
        ASSERT_TRUE(bob.Login(server.Port(0), "bob", "pb"));
        const int32_t now = CTimeValue::GetCurrentTime().GetTime();
        ASSERT_TRUE(bob.Send(MSG_USER_MESSAGE, peer::ChatBot::MessageBody("", "bob", "Bob", "alice", now, "[bs010]hello alice")));

        // Unshown, with the toast, the sound and the tray flashing.
        ASSERT_TRUE(WaitGui([&] { return data.GetSizeFromUnShowChatMsgMap("0-bob") == 1; }));
        EXPECT_EQ(main.toasts, 1);
        EXPECT_EQ(desktop.Sounds(), (std::vector<testing_support::PlayedSound>{{true, "sounds/166.wav"}}));
        EXPECT_TRUE(tray.IsFlashing());
        EXPECT_EQ(CVLTMainTray::CountAlerting(data), 1);
        auto recent = data.GetFromRecentChatDataVec("bob", 0);
        ASSERT_TRUE(recent);
        EXPECT_EQ(recent->unreadCount, 1);

        // The receipt with the same stamp reaches bob.
        auto receipt = WaitForText(bob, "[hz010]");
        ASSERT_TRUE(receipt);
        EXPECT_EQ(TextOfFrame(*receipt), "[hz010]");

        // The day file and the database hold the message.
        const std::string folder = dir.Path() + "/users/alice/data/usermessages/bob";
        std::vector<std::string> dayFiles;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".dat") dayFiles.push_back(entry.path().string());
        ASSERT_EQ(dayFiles.size(), 1u);
        EXPECT_NE(testing_support::ReadFile(dayFiles[0]).find("hello alice"), std::string::npos);
        // The row goes in with the history writer's next commit, on its own thread (later when the database
        // was busy and the batch is tried again).
        std::vector<CVLTHistoryDatabase::Row> rows;
        ASSERT_TRUE(WaitGui([&] {
            rows.clear();
            return data.GetHistoryDatabase().ReadRows("bob", &rows) && !rows.empty();
        }, 10s));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].msg, "hello alice");
        EXPECT_EQ(rows[0].ename, "bob");

        // Flock messages: no receipt, the one that mentions the user by nickname is marked.
        ASSERT_TRUE(bob.Send(MSG_FLOCK_MESSAGE, peer::ChatBot::MessageBody("888", "bob", "Bob", "", now, "[bs012][@Alice] look")));
        ASSERT_TRUE(bob.Send(MSG_FLOCK_MESSAGE, peer::ChatBot::MessageBody("888", "bob", "Bob", "", now, "[bs013]plain")));
        ASSERT_TRUE(WaitGui([&] { return data.GetSizeFromUnShowChatMsgMap("1-888") == 2; }));
        auto flockMessages = data.GetListFromUnShowChatMsgMap("1-888");
        ASSERT_TRUE(flockMessages);
        EXPECT_EQ((*flockMessages)[0]->nAtState, 1) << "mentions the user";
        EXPECT_EQ((*flockMessages)[1]->nAtState, 3) << "mentions nobody";
        EXPECT_EQ(main.opened.size(), 0u) << "a flock in tray mode opens nothing";

        // While away: a receipt, then the automatic reply; an automatic reply is never answered by another.
        vlt::CopyField(data.m_UserOptions.AutoReplyMsg, "back soon");
        data.SetOnlineState(3, 0);
        ASSERT_TRUE(bob.Send(MSG_USER_MESSAGE, peer::ChatBot::MessageBody("", "bob", "Bob", "alice", now, "[bs014]there?")));
        auto reply = WaitForText(bob, "back soon");
        ASSERT_TRUE(reply);
        EXPECT_NE(TextOfFrame(*reply).find("\xA1\xBE\xD7\xD4\xB6\xAF\xBB\xD8\xB8\xB4\xCF\xFB\xCF\xA2\xA1\xBF"), std::string::npos);
        // The reply's text length counts its terminating zero.
        const std::size_t wireLength = reply->body[166] | (reply->body[167] << 8);
        EXPECT_EQ(wireLength, std::string("[bs000]\xA1\xBE\xD7\xD4\xB6\xAF\xBB\xD8\xB8\xB4\xCF\xFB\xCF\xA2\xA1\xBF" "back soon").size() + 1);
        ASSERT_TRUE(bob.Send(MSG_USER_MESSAGE, peer::ChatBot::MessageBody("", "bob", "Bob", "alice", now,
                                                                          "[bs015]\xA1\xBE\xD7\xD4\xB6\xAF\xBB\xD8\xB8\xB4\xCF\xFB\xCF\xA2\xA1\xBF" "away too")));
        ASSERT_TRUE(WaitForText(bob, "[hz015]"));
        WaitGui([] { return false; }, 200ms);
        int replies = 0, flockReceipts = 0;
        for (const auto& f : bob.Received(MSG_USER_MESSAGE)) {
            replies += HasText(f, "back soon") ? 1 : 0;
            flockReceipts += HasText(f, "[hz012]") || HasText(f, "[hz013]") ? 1 : 0;
        }
        EXPECT_EQ(replies, 1);
        EXPECT_EQ(flockReceipts, 0);

        // Messages that cannot be stored (here the day file's name is taken by a folder; a read-only program
        // folder or a full disk fail the same way): the user is told once per log-in, in the program's box.
        data.SetOnlineState(1, 0);
        testing_support::FakeShellServices shell;
        data.SetShellServices(&shell);
        std::filesystem::remove(dayFiles[0]);
        std::filesystem::create_directory(dayFiles[0]);
        // Only the store failures count here: the next log-in's check of the old day files may ask its own
        // question about converting them, at a moment of its own thread.
        const auto storeFailures = [&shell] {
            int n = 0;
            for (int i = 0; i < shell.BoxCount(); ++i)
                n += shell.Box(i).text.find("\xCE\xDE\xB7\xA8\xB1\xA3\xB4\xE6") != std::string::npos ? 1 : 0;   // 无法保存
            return n;
        };
        for (const char* text : {"[bs016]lost one", "[bs017]lost two"})
            ASSERT_TRUE(bob.Send(MSG_USER_MESSAGE, peer::ChatBot::MessageBody("", "bob", "Bob", "alice", now, text)));
        // A message whose record is not written is not receipted: the sender is not told it arrived.
        ASSERT_TRUE(WaitGui([&] { return storeFailures() >= 1; }));
        EXPECT_FALSE(WaitForText(bob, "[hz016]", 1s)) << "a receipt for a message that was not stored";
        ASSERT_EQ(shell.BoxCount(), 1);
        EXPECT_EQ(storeFailures(), 1);
        data.SetUserInfo(data.GetOwnUserInfo());   // the next log-in
        ASSERT_TRUE(bob.Send(MSG_USER_MESSAGE, peer::ChatBot::MessageBody("", "bob", "Bob", "alice", now, "[bs018]lost three")));
        EXPECT_TRUE(WaitGui([&] { return storeFailures() == 2; }));
        EXPECT_FALSE(WaitForText(bob, "[hz018]", 500ms)) << "a receipt for a message that was not stored";
        data.SetShellServices(nullptr);

        link.StopSocket();
        main.incoming = nullptr;
        data.Uninit();
    }
    main.tray = nullptr;
    main.router = nullptr;
    server.Stop();
    platform::ShutdownRouter();
}

}  // namespace
