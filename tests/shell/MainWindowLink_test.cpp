// The main window against the test chat server on 127.0.0.1: a client logs in (chat link, its exchanges,
// the data manager, the windows' services) and the main window fills its trees from the lists; presence
// pushed by the server, the own presence menu, a dropped connection and the shut-down race of presence
// hand-overs; screenshots of the demonstration accounts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "chat/GroupMsgInterface.h"
#include "chat/HistoryBoxInterface.h"
#include "controls/CFriendTreeNodeUI.h"
#include "controls/CFriendTreeUI.h"
#include "controls/CGroupTreeNodeUI.h"
#include "data/CVLTChatHistoryInfo.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "dialogs/GroupFlockMsgInterface.h"
#include "foundation/CTimeValue.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTLinkModel.h"
#include "link/CVLTUserLink.h"
#include "link/VLTExchangeRecords.h"
#include "link/VLTLinkFrames.h"
#include "peer/ChatBot.h"
#include "peer/ChatServer.h"
#include "peer/ContactListFixture.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/CVLTMainServices.h"
#include "client/TestClient.h"
#include "shell/MainWindowTestSupport.h"
#include "shell/ShellTestSupport.h"
#include "support/TestSupport.h"
#include "client/WindowLinkServices.h"
#include "toolkit/CListUI.h"
#include "toolkit/CMenuWnd.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/CTreeNodeUI.h"
#include "toolkit/ToolkitTestSupport.h"

using namespace main_test;
using testing_support::TestClient;
using namespace std::chrono_literals;
using shell_test::WaitGui;

namespace {

constexpr int kFriends = 5000;
constexpr int kGroups = 50;
constexpr int kSysGroups = 10;
constexpr int kFlocks = 500;
constexpr int kServiceFriends = 10;     // user type 1: filed under "0-1"

using peer::FriendId;

// The big fixture: "me" with 50 groups, 10 system groups (numbered 1..10, so "0-2" is one of them and no
// separate strangers' group is added), 5,000 friends and 500 flocks.
std::string BigFixture() { return peer::ContactListFixtureText(); }

struct TreeCounts {
    int groups = 0;
    int friends = 0;
    std::set<std::string> names;        // every node name, to find duplicates
    int duplicates = 0;
};

TreeCounts Count(CFriendTreeUI* tree)
{
    TreeCounts out;
    if (!tree) return out;
    for (int i = 0; i < tree->GetCount(); ++i) {
        auto* node = dynamic_cast<CTreeNodeUI*>(tree->GetItemAt(i));
        if (!node) continue;
        (node->GetParentNode() ? out.friends : out.groups)++;
        if (!out.names.insert(node->GetName().toStdString()).second) ++out.duplicates;
    }
    return out;
}

CTreeNodeUI* Node(CFriendTreeUI* tree, const std::string& name)
{
    return tree ? tree->FindNode(QString::fromStdString(name)) : nullptr;
}

// A friend node's presence (-1 without the node).
int Presence(CFriendTreeUI* tree, const std::string& account)
{
    auto* node = dynamic_cast<CFriendTreeNodeUI*>(Node(tree, account));
    return node ? node->GetOnlineState() : -1;
}

QString Counter(CFriendTreeUI* tree, const std::string& key)
{
    auto* group = dynamic_cast<CGroupTreeNodeUI*>(Node(tree, key));
    return group ? group->LabelText("GroupState") : QString();
}

int IndexInGroup(CFriendTreeUI* tree, const std::string& account)
{
    CTreeNodeUI* node = Node(tree, account);
    return node && node->GetParentNode() ? node->GetParentNode()->GetChildIndex(node) : -1;
}

class MainWindowLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        platform::SetProgramDir(home.Path());
        platform::RestartRouter();
        platform::SetGuiThread();
    }
    void TearDown() override
    {
        client.reset();
        bots.clear();
        if (server) server->Stop();
    }
    void StartServer(const std::string& text)
    {
        std::string error;
        ASSERT_TRUE(peer::ChatFixture::Parse(text, fixture, error)) << error;
        server = std::make_unique<peer::ChatServer>(fixture);
        ASSERT_TRUE(server->Start());
    }
    peer::ChatBot& Bot(const std::string& account, uint8_t presence = 1)
    {
        bots.push_back(std::make_unique<peer::ChatBot>());
        EXPECT_TRUE(bots.back()->Login(server->Port(0), account, "pw"));
        bots.back()->Send(142, {presence});
        return *bots.back();
    }
    // The demonstration fixture with alice logged in and her five friends in the tree, laid out.
    bool LogInAliceOnTheDemo()
    {
        StartServer(testing_support::ReadFile(testing_support::SourceDir() + "/tools/peer/demo.fixture"));
        client = std::make_unique<TestClient>();
        if (!client->LogIn(*server, "alice", "alice123")) return false;
        if (!WaitGui([&] { return Count(client->Main()->GetFriendTree()).friends == 5; }, 20s)) return false;
        client->Main()->GetPaintManager()->UpdateLayout();
        return true;
    }
    bool WaitFilled(int groups, int friends, int flocks)
    {
        return WaitGui([&] {
            const TreeCounts c = Count(client->Main()->GetFriendTree());
            return c.groups == groups && c.friends == friends && client->Main()->GetFlockTree()->GetCount() == flocks;
        }, 60s);
    }

    testing_support::TempDir home;
    peer::ChatFixture fixture;
    std::unique_ptr<peer::ChatServer> server;
    std::vector<std::unique_ptr<peer::ChatBot>> bots;
    std::unique_ptr<TestClient> client;
};

}  // namespace

TEST_F(MainWindowLink, FillsTheTreesFromTheListsFollowsPresenceAndRefillsAfterAReconnection)
{
    StartServer(BigFixture());
    // Three friends are online before the log-in.
    for (int i : {kServiceFriends, kServiceFriends + 1, kServiceFriends + 2}) Bot(FriendId(i));
    client = std::make_unique<TestClient>();
    // Two recent conversations as the user's configuration keeps them.
    for (auto [id, type] : {std::pair<std::string, int>{FriendId(kServiceFriends + 1), 0}, {"900003", 1}}) {
        auto* recent = new RECENT_CHAT_DATA();
        vlt::CopyField(recent->ChatFlag, id);
        recent->ChatType = type;
        client->Data().AddToRecentChatDataVec(recent, false);
    }
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(client->LogIn(*server, "me", "pw"));
    const int groups = kGroups + 1 + kSysGroups;   // "0-0", no separate "0-2"
    ASSERT_TRUE(WaitFilled(groups, kFriends, kFlocks));
    std::printf("log-in to filled trees: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()));
    MainInterface& main = *client->Main();
    CFriendTreeUI* tree = main.GetFriendTree();
    EXPECT_EQ(Count(tree).duplicates, 0);
    // Groups with their counters; friends under their groups with presence and signature.
    EXPECT_NE(Node(tree, "1-0"), nullptr);
    EXPECT_NE(Node(tree, "0-10"), nullptr);
    ASSERT_NE(Node(tree, "0-1"), nullptr);
    EXPECT_EQ(Node(tree, "0-1")->GetCountChild(), kServiceFriends);   // the service accounts
    const std::string first = FriendId(kServiceFriends);
    CTreeNodeUI* online = Node(tree, first);
    ASSERT_NE(online, nullptr);
    const std::string groupKey = std::to_string(1 + kServiceFriends % kGroups) + "-0";
    EXPECT_EQ(online->GetParentNode()->GetName(), QString::fromStdString(groupKey));
    EXPECT_EQ(Presence(tree, first), 1);
    EXPECT_EQ(static_cast<CFriendTreeNodeUI*>(online)->LabelText("FriendRemark").trimmed(), QString("s%1").arg(kServiceFriends));
    EXPECT_EQ(IndexInGroup(tree, first), 0);   // online first
    const std::string watched = FriendId(kServiceFriends + 50);   // same group as the first online friend
    EXPECT_EQ(Counter(tree, groupKey), "(1/100)");
    EXPECT_EQ(Presence(tree, watched), 0);
    EXPECT_GT(IndexInGroup(tree, watched), 0);
    // Flocks and recent chats.
    EXPECT_EQ(main.GetFlockTree()->GetCount(), kFlocks);
    EXPECT_NE(Node(main.GetFlockTree(), "900499"), nullptr);
    ASSERT_EQ(main.GetRecentTree()->GetCount(), 2);
    EXPECT_EQ(main.FindControl("UserNameLabel")->GetText(), "Me");

    // A friend comes online: the server pushes it; node, counter and order follow (the 2-second refresh), and
    // the program's player plays the built-in sound of a friend coming online.
    client->Data().m_UserOptions.PlaySoundWhenOnline = 1;
    client->Data().m_UserOptions.SoundFileOnline[0] = '\0';
    client->DesktopServices().AnswerSounds([](const testing_support::PlayedSound&) {});
    const uint64_t before = server->LastSeq();
    Bot(watched);
    ASSERT_TRUE(WaitGui([&] { return Presence(tree, watched) == 1 && Counter(tree, groupKey) == "(2/100)"; }, 10s))
        << Counter(tree, groupKey).toStdString();
    EXPECT_EQ(client->DesktopServices().Sounds(), (std::vector<testing_support::PlayedSound>{{true, "sounds/164.wav"}}));
    EXPECT_LT(IndexInGroup(tree, watched), 2);
    // ... goes busy (still counted online), then offline: counted out and back behind the online ones.
    bots.back()->Send(142, {2});
    ASSERT_TRUE(WaitGui([&] { return Presence(tree, watched) == 2; }, 10s));
    bots.back()->Send(142, {0});
    ASSERT_TRUE(WaitGui([&] { return Presence(tree, watched) == 0 && Counter(tree, groupKey) == "(1/100)"; }, 10s));
    EXPECT_GT(IndexInGroup(tree, watched), 0);

    // The own presence menu sends the presence and shows it.
    CMenuWnd* menu = CMenuWnd::CreateMenu(main.GetHWND(), "362", "XML", QPoint(0, 0), nullptr, false);
    ASSERT_NE(menu, nullptr);
    menu->Choose("menu_busy");
    ASSERT_TRUE(server->WaitFor(142, [](const peer::RecordedFrame& f) { return !f.body.empty() && f.body[0] == 2; }, 10s, before)
                    .has_value());
    EXPECT_TRUE(WaitGui([&] { return main.FindControl("UserStateBtn")->GetBkImage().contains("res='292'"); }, 5s));
    // A friend of "me" sees it.
    EXPECT_TRUE(bots.front()->WaitFor(140, [](const peer::PeerFrame& f) { return f.body.size() >= 13 && f.body[12] == 2; }, 10s)
                    .has_value());

    // The server drops the connection: offline at once (every friend offline, the tray turns 161 and flashes),
    // then the link logs in again and the trees are filled again without duplicates.
    const int loginsBefore = server->CountLoginsOf("me");
    server->CloseAll();
    // The link finds the cut when it next writes (its keep-alive would, later).
    ASSERT_TRUE(WaitGui([&] {
        client->Link()->SendPing();
        return server->CountLoginsOf("me") > loginsBefore;
    }, 20s));
    ASSERT_TRUE(WaitGui([&] {
        const TreeCounts c = Count(tree);
        return c.groups == groups && c.friends == kFriends && main.GetFlockTree()->GetCount() == kFlocks;
    }, 90s));
    // The cut took the friends' connections too: they are listed offline (the server may list a friend whose
    // cut it has not seen yet, and tells the client when it does), and one coming back shows.
    EXPECT_TRUE(WaitGui([&] { return Presence(tree, first) == 0; }, 10s));
    Bot(first);
    ASSERT_TRUE(WaitGui([&] { return Presence(tree, first) == 1; }, 10s));
    EXPECT_EQ(Count(tree).duplicates, 0);
    EXPECT_EQ(client->Data().GetFriendCount(), static_cast<std::size_t>(kFriends));
    EXPECT_EQ(main.GetRecentTree()->GetCount(), 2);
    EXPECT_NE(client->Data().GetOnlineState(), 0);   // online again
}

TEST_F(MainWindowLink, PresenceHandOversWhileTheMainWindowClosesNeitherDeadlockNorLeak)
{
    StartServer("account me pw\n");
    client = std::make_unique<TestClient>();
    ASSERT_TRUE(client->LogIn(*server, "me", "pw"));
    // A link thread hands over 1,000 presence changes, waiting for each, while the GUI thread closes the main
    // window and then logs out (stops the link), as log-out and shut-down do.
    std::atomic<int> done{0};
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i) {
            auto* change = new USER_STATE_CHANGE();
            vlt::CopyField(change->account, "nobody");
            change->state = i % 3;
            const HWND main = MainInterface::CurrentHandle();
            client->Link()->SendToWindowAndWait(main, WM_VLT_USER_STATE_CHANGE, change,
                                              [](void* p) { delete static_cast<USER_STATE_CHANGE*>(p); });
            ++done;
        }
    });
    ASSERT_TRUE(WaitGui([&] { return done.load() > 50; }, 10s));
    auto closed = client->Main()->GetClosedEvent();
    client->Main()->Close(0);
    client->Link()->StopSocket();
    ASSERT_TRUE(WaitGui([&] { return done.load() == 1000; }, 20s));
    worker.join();
    ASSERT_TRUE(toolkit::WaitPumpingEvents(*closed, 5s));
}

// The link drops while the user is busy and logs in again before the GUI thread has got round to showing
// him offline (a nearby server answers within milliseconds): the new log-in asks for "busy" and, once the
// GUI thread catches up, he is shown busy, not left offline by the late "offline".
TEST_F(MainWindowLink, AReconnectionKeepsTheOwnPresenceWhenTheLogInIsAnsweredBeforeTheGuiShowsOffline)
{
    ASSERT_TRUE(LogInAliceOnTheDemo());
    MainInterface& main = *client->Main();
    const uint64_t before = server->LastSeq();
    main.SetUserState(2, 1);   // 忙碌 from the presence menu
    ASSERT_TRUE(server->WaitFor(142, [](const peer::RecordedFrame& f) { return !f.body.empty() && f.body[0] == 2; }, 10s, before)
                    .has_value());

    // The supervision thread's reconnection; this (the GUI) thread does not run queued work meanwhile.
    const uint64_t mark = server->LastSeq();
    std::thread([&] { client->Link()->ReConnect(); }).join();
    auto relogin = server->WaitFor(MSG_LOGIN_REQ, nullptr, 5s, mark);
    ASSERT_TRUE(relogin.has_value());
    ASSERT_GT(relogin->body.size(), 44u);
    EXPECT_EQ(relogin->body[44], 2);   // the presence asked for
    ASSERT_TRUE(testing_support::WaitUntil([&] { return client->Link()->GetStatus() == 4; }, 5s));
    std::this_thread::sleep_for(50ms);   // the answer's record is stored right after the status

    // The GUI thread catches up: the queued "offline", then the log-in result, which asks for the lists again.
    ASSERT_TRUE(WaitGui([&] { return server->WaitFor(MSG_FRIEND_GROUP_LIST_REQ, nullptr, 0ms, mark).has_value(); }, 5s));
    WaitGui([] { return false; }, 100ms);
    EXPECT_EQ(client->Data().GetOnlineState(), 2);
    EXPECT_TRUE(main.FindControl("UserStateBtn")->GetBkImage().contains("res='292'"))
        << main.FindControl("UserStateBtn")->GetBkImage().toStdString();
}

// The link logs in again and drops once more before the flock list of that log-in has come, then logs in a
// third time: the member list alice held before the first drop is still asked for again once the flock list
// comes, so the flock's members (her own entry among them) are listed anew.
TEST_F(MainWindowLink, AMemberListHeldBeforeTwoReconnectionsInARowIsAskedForAgain)
{
    ASSERT_TRUE(LogInAliceOnTheDemo());
    MainInterface& main = *client->Main();
    auto listed = [&] { return client->Data().GetFromFlockUserMap("800001", "alice") != nullptr; };
    client->Link()->ProcessFlockUserListRequest("800001");
    ASSERT_TRUE(WaitGui(listed, 10s));

    // Two log-in results in a row, the flock list of neither come yet (the GUI thread runs nothing between). The
    // server reads the lists' requests once both are in: the first log-in's flock list, stored by the link
    // before the second result empties the map, would be a list of a connection that had dropped.
    const uint64_t mark = server->LastSeq();
    const std::string succeeded = platform::Utf8StdToGbk("登录成功！");
    server->HoldReading("alice", true);
    main.UpdateLoginResault(succeeded);
    main.UpdateLoginResault(succeeded);
    EXPECT_FALSE(listed());
    server->HoldReading("alice", false);
    EXPECT_TRUE(WaitGui(listed, 10s)) << "the member list was not asked for again";
    EXPECT_TRUE(server->WaitFor(MSG_FLOCK_USER_LIST_REQ, nullptr, 0ms, mark).has_value());
}

// Dragging a friend onto another group files him there, tells the server (one move record), selects him
// at his new place, and his record takes the group at once (bob from "我的好友" onto "家人"), so the windows
// that file friends by their records (the message manager, the batch window) show him there at once; after
// a new log-in the server's list files him there.
TEST_F(MainWindowLink, AFriendDraggedToAnotherGroupIsFiledThereInEveryWindowAndAfterANewLogIn)
{
    ASSERT_TRUE(LogInAliceOnTheDemo());
    MainInterface& main = *client->Main();
    CVLTChatHistoryInfo said;   // the message manager lists the friends with a history
    said.nMsgType = 1;
    said.SetSender("bob", platform::Utf8StdToGbk("李明").c_str());
    said.tmSendTime = CTimeValue::GetCurrentTime();
    said.SetText("hello alice", 11);
    ASSERT_TRUE(client->Data().GetChatHistoryList().WriteHistory("bob", said, 0));
    CFriendTreeUI* tree = main.GetFriendTree();
    Node(tree, "1-0")->Expand(true);
    Node(tree, "3-0")->Expand(true);
    main.GetPaintManager()->UpdateLayout();
    ASSERT_EQ(Node(tree, "bob")->GetParentNode(), Node(tree, "1-0"));
    const QPoint from = Node(tree, "bob")->GetPos().center();
    const QPoint to = Node(tree, "3-0")->GetPos().center();
    controls_test::Mouse(main, QEvent::MouseButtonPress, from, Qt::LeftButton);
    controls_test::Mouse(main, QEvent::MouseMove, from + QPoint(0, 8));
    controls_test::Mouse(main, QEvent::MouseMove, to);
    controls_test::Mouse(main, QEvent::MouseButtonRelease, to, Qt::LeftButton);
    auto move = server->WaitFor(199, nullptr, 5s);
    ASSERT_TRUE(move.has_value());
    ASSERT_EQ(move->body.size(), 16u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(move->body.data())), "bob");
    EXPECT_EQ(move->body[12], 3);
    EXPECT_EQ(server->Count(199), 1u);
    CTreeNodeUI* bob = Node(tree, "bob");
    EXPECT_EQ(bob->GetParentNode(), Node(tree, "3-0"));
    EXPECT_EQ(tree->GetCurSel(), tree->NodeRow(bob));
    auto stored = client->Data().GetFromFriendMap("bob");
    ASSERT_TRUE(stored);
    EXPECT_EQ(int{stored->groupId}, 3);

    // The message manager's friend tree and the batch window's "家人" file him there.
    main.OnMenuClick("MainSetupMenu_HistoryBox");
    auto* viewer = client->Program().Registry().FindAs<HistoryBoxInterface>(VLTWindowKind::HistoryBoxInterface, std::string());
    ASSERT_NE(viewer, nullptr);
    CTreeNodeUI* listed = viewer->FriendTree()->FindNode("bob");
    ASSERT_NE(listed, nullptr);
    ASSERT_NE(listed->GetParentNode(), nullptr);
    EXPECT_EQ(listed->GetParentNode()->GetName(), "3-0");
    main.OnMenuClick("MainGroupMenu_Mass");
    auto* batch = client->Program().Registry().FindAs<GroupMsgInterface>(VLTWindowKind::GroupMsgInterface, std::string());
    ASSERT_NE(batch, nullptr);
    batch->GetPaintManager()->UpdateLayout();
    CControlUI* family = batch->GetGroupTree()->FindNode("3-0");
    ASSERT_NE(family, nullptr);
    batch->GetPaintManager()->SendNotify(family, "itemclick");
    std::vector<QString> rows;
    for (int i = 0; i < batch->GetUserList()->GetCount(); ++i)
        rows.push_back(batch->GetPaintManager()->FindSubControlByName(batch->GetUserList()->GetItemAt(i), "GroupMsgFriendCNameLabel")->GetText());
    EXPECT_EQ(rows, (std::vector<QString>{QString::fromUtf8("李明"), QString::fromUtf8("孙悦")}));

    // A new log-in: the server keeps the move.
    client.reset();
    client = std::make_unique<TestClient>();
    ASSERT_TRUE(client->LogIn(*server, "alice", "alice123"));
    ASSERT_TRUE(WaitGui([&] { return Count(client->Main()->GetFriendTree()).friends == 5; }, 20s));
    CFriendTreeUI* again = client->Main()->GetFriendTree();
    EXPECT_EQ(Node(again, "bob")->GetParentNode(), Node(again, "3-0"));
    const int32_t groupAfter = client->Data().GetFromFriendMap("bob")->groupId;
    EXPECT_EQ(groupAfter, 3);
}

// The arrow keys in the friend tree: up and down pass over the rows of closed groups (wrapping at the
// ends), the first key after a click starts from the clicked row, left closes a group or goes to a
// friend's group, right opens a group or goes to its first friend.
TEST_F(MainWindowLink, ArrowKeysMoveOverTheShownRowsFromTheClickedOne)
{
    ASSERT_TRUE(LogInAliceOnTheDemo());
    MainInterface& main = *client->Main();
    CFriendTreeUI* tree = main.GetFriendTree();
    // Groups 1-0 (bob) and 3-0 (erin) open, 2-0 (carol, dave) closed.
    for (int i = 0; i < tree->GetCount(); ++i)
        if (auto* node = dynamic_cast<CTreeNodeUI*>(tree->GetItemAt(i)); node && !node->GetParentNode())
            node->Expand(node->GetName() != "2-0");
    main.GetPaintManager()->UpdateLayout();
    auto selected = [&]() -> QString {
        auto* node = dynamic_cast<CTreeNodeUI*>(tree->GetItemAt(tree->GetCurSel()));
        return node ? node->GetName() : QString("<none>");
    };
    auto key = [&](int k) {
        toolkit_test::Key(main.GetWidget(), k);
        main.GetPaintManager()->UpdateLayout();
    };
    // The shown rows in list order, as a person sees them.
    std::vector<QString> shown;
    for (int i = 0; i < tree->GetCount(); ++i)
        if (tree->GetItemAt(i)->IsVisible()) shown.push_back(tree->GetItemAt(i)->GetName());
    ASSERT_EQ(std::count(shown.begin(), shown.end(), "carol"), 0);
    // A click on erin, then Down through every shown row and round to the first: never a hidden row.
    controls_test::Mouse(main, QEvent::MouseButtonPress, Node(tree, "erin")->GetPos().center(), Qt::LeftButton);
    controls_test::Mouse(main, QEvent::MouseButtonRelease, Node(tree, "erin")->GetPos().center(), Qt::LeftButton);
    ASSERT_EQ(selected(), "erin");
    auto at = std::find(shown.begin(), shown.end(), "erin") - shown.begin();
    for (std::size_t step = 1; step <= shown.size(); ++step) {
        key(Qt::Key_Down);
        EXPECT_EQ(selected(), shown[(static_cast<std::size_t>(at) + step) % shown.size()]) << step;
    }
    // A click on bob: Up starts from bob (his open group above him), Down from bob passes over 2-0's friends.
    controls_test::Mouse(main, QEvent::MouseButtonPress, Node(tree, "bob")->GetPos().center(), Qt::LeftButton);
    controls_test::Mouse(main, QEvent::MouseButtonRelease, Node(tree, "bob")->GetPos().center(), Qt::LeftButton);
    key(Qt::Key_Up);
    EXPECT_EQ(selected(), "1-0");
    key(Qt::Key_Down);
    EXPECT_EQ(selected(), "bob");
    // Left on a friend: his group; Left on an open group closes it; Right opens it, Right again its first friend.
    key(Qt::Key_Left);
    EXPECT_EQ(selected(), "1-0");
    key(Qt::Key_Left);
    EXPECT_FALSE(Node(tree, "1-0")->IsExpanded());
    EXPECT_FALSE(Node(tree, "bob")->IsVisible());
    EXPECT_EQ(selected(), "1-0");
    key(Qt::Key_Right);
    EXPECT_TRUE(Node(tree, "1-0")->IsExpanded());
    key(Qt::Key_Right);
    EXPECT_EQ(selected(), "bob");
}

TEST_F(MainWindowLink, ScreenshotsOfTheDemoAccounts)
{
    const std::string demo = testing_support::ReadFile(testing_support::SourceDir() + "/tools/peer/demo.fixture");
    ASSERT_FALSE(demo.empty());
    StartServer(demo);
    bots.push_back(std::make_unique<peer::ChatBot>());
    ASSERT_TRUE(bots.back()->Login(server->Port(0), "bob", "bob123"));
    bots.back()->Send(142, {1});
    client = std::make_unique<TestClient>();
    auto* recent = new RECENT_CHAT_DATA();
    vlt::CopyField(recent->ChatFlag, "bob");
    client->Data().AddToRecentChatDataVec(recent, false);
    auto* recentFlock = new RECENT_CHAT_DATA();
    vlt::CopyField(recentFlock->ChatFlag, "800001");
    recentFlock->ChatType = 1;
    client->Data().AddToRecentChatDataVec(recentFlock, false);
    ASSERT_TRUE(client->LogIn(*server, "alice", "alice123"));
    MainInterface& main = *client->Main();
    // The demonstration accounts: alice has five friends (the service account in the system group "服务") and two
    // flocks.
    ASSERT_TRUE(WaitGui([&] {
        return Count(main.GetFriendTree()).friends == 5 && main.GetFlockTree()->GetCount() == 2 &&
               main.GetRecentTree()->GetCount() == 2;
    }, 20s));
    ASSERT_TRUE(WaitGui([&] { return Presence(main.GetFriendTree(), "bob") == 1; }, 10s));
    EXPECT_EQ(main.FindControl("UserNameLabel")->GetText(), QString::fromUtf8("王小丽"));
    ASSERT_NE(Node(main.GetFriendTree(), "service1"), nullptr);
    EXPECT_EQ(Node(main.GetFriendTree(), "service1")->GetParentNode()->GetName(), "0-1");
    main.GetPaintManager()->UpdateLayout();
    EXPECT_FALSE(SaveScreenshotOf(main, "main-window.png").empty());
    // One group open, the others closed.
    for (int i = 0; i < main.GetFriendTree()->GetCount(); ++i)
        if (auto* node = dynamic_cast<CTreeNodeUI*>(main.GetFriendTree()->GetItemAt(i)); node && !node->GetParentNode())
            node->Expand(node->GetName() == "1-0");
    EXPECT_FALSE(SaveScreenshotOf(main, "main-window-group.png").empty());
    static_cast<COptionUI*>(main.FindControl("FlockOption"))->Selected(true);
    EXPECT_EQ(static_cast<CTabLayoutUI*>(main.FindControl("MainShowTab"))->GetCurSel(), 1);
    EXPECT_FALSE(SaveScreenshotOf(main, "main-window-flocks.png").empty());
    static_cast<COptionUI*>(main.FindControl("RecentOption"))->Selected(true);
    EXPECT_EQ(static_cast<CTabLayoutUI*>(main.FindControl("MainShowTab"))->GetCurSel(), 2);
    EXPECT_FALSE(SaveScreenshotOf(main, "main-window-recent.png").empty());
}

// A user of type 7 (layout 411: 群 on page 0, 最近联系 on page 1, no friend tree) in two flocks: after clicks on
// 最近联系 and back on 群, the flock tab shows his flocks again, and a right click on one opens the flock menu of
// his type, whose item opens the batch flock window.
TEST_F(MainWindowLink, ATypeSevenUsersTabsEachShowTheirOwnPage)
{
    StartServer(testing_support::ReadFile(testing_support::SourceDir() + "/tools/peer/demo.fixture") +
                "\naccount gina gina123 nick=\"\\xb8\\xf0\\xc4\\xc8\" type=7 presence=1\n"   // 葛娜
                "member 800001 gina 1\nmember 800002 gina 1\n");
    client = std::make_unique<TestClient>();
    ASSERT_TRUE(client->LogIn(*server, "gina", "gina123"));
    MainInterface& main = *client->Main();
    ASSERT_EQ(main.GetSkinFile(), "411");
    ASSERT_TRUE(WaitGui([&] { return main.GetFlockTree()->GetCount() == 2; }, 20s));
    main.GetPaintManager()->UpdateLayout();
    auto* pages = static_cast<CTabLayoutUI*>(main.FindControl("MainShowTab"));
    ASSERT_NE(pages, nullptr);
    auto click = [&](const char* name) {
        const QPoint at = main.FindControl(name)->GetPos().center();
        controls_test::Mouse(main, QEvent::MouseButtonPress, at, Qt::LeftButton);
        controls_test::Mouse(main, QEvent::MouseButtonRelease, at, Qt::LeftButton);
        main.GetPaintManager()->UpdateLayout();
    };
    const struct {
        const char* tab;
        CFriendTreeUI* tree;
    } steps[] = {{"RecentOption", main.GetRecentTree()}, {"FlockOption", main.GetFlockTree()},
                 {"RecentOption", main.GetRecentTree()}, {"FlockOption", main.GetFlockTree()}};
    for (const auto& step : steps) {
        click(step.tab);
        EXPECT_TRUE(static_cast<COptionUI*>(main.FindControl(step.tab))->IsSelected()) << step.tab;
        EXPECT_EQ(pages->GetItemAt(pages->GetCurSel()), step.tree) << step.tab;
        EXPECT_TRUE(step.tree->IsVisible()) << step.tab;
    }
    CTreeNodeUI* flock = Node(main.GetFlockTree(), "800002");
    ASSERT_NE(flock, nullptr);
    ASSERT_TRUE(flock->IsVisible());
    EXPECT_FALSE(SaveScreenshotOf(main, "main-window-type7-flocks.png").empty());

    // The right click on the flock's row: menu 414, whose "批量发送群消息" opens the batch flock window.
    const QPoint at = flock->GetPos().center();
    controls_test::Mouse(main, QEvent::MouseButtonPress, at, Qt::RightButton);
    controls_test::Mouse(main, QEvent::MouseButtonRelease, at, Qt::RightButton);
    CMenuWnd* menu = CMenuWnd::GetOpenMenu(main.GetHWND());
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->Choose("GroupFlockMsg_SendMsg"));
    menu->Close();
    Pump(30);
    auto* batch = client->Program().Registry().FindAs<GroupFlockMsgInterface>(VLTWindowKind::GroupFlockMsgInterface, std::string());
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->GetFlockList()->GetCount(), 2);
}
