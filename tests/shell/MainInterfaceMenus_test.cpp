// The main window's menus and commands: the context menus of the trees (which menu, which node, which items
// disabled), friend groups made, renamed, deleted and opened against the test chat server, friends moved
// between groups, flocks dismissed, the main menu's items, closing and exit, and the web pages.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "controls/CFriendTreeNodeUI.h"
#include "controls/CFriendTreeText.h"
#include "controls/CFriendTreeUI.h"
#include "controls/CGroupTreeNodeUI.h"
#include "controls/ControlsTestSupport.h"
#include "data/FakeShellServices.h"
#include "peer/ChatBot.h"
#include "peer/ChatExchanges.h"
#include "peer/ChatServer.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "link/VLTExchangeRecords.h"
#include "shell/CVLTClientApp.h"
#include "shell/CVLTMainWindowParts.h"
#include "shell/CVLTWebPages.h"
#include "shell/Desktop.h"
#include "shell/CVLTWindowRegistry.h"
#include "client/TestClient.h"
#include "shell/MainInterface.h"
#include "shell/MainWindowTestSupport.h"
#include "shell/ShellTestSupport.h"
#include "support/TestSupport.h"
#include "shell/MsgPopUpInterface.h"
#include "shell/ShellText.h"
#include "support/WithdrawingDesktop.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CMenuWnd.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/ToolkitTestSupport.h"

using namespace main_test;
using testing_support::TestClient;
using namespace std::chrono_literals;
using shell_test::WaitGui;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }
std::string G(const char* utf8) { return platform::Utf8StdToGbk(utf8); }

// A menu as it shows (its submenu beside it when one is open), saved under the test output folder.
bool SaveMenuShot(CMenuWnd* menu, const std::string& name, QMenu* open = nullptr)
{
    QMenu* m = menu->GetMenu();
    m->adjustSize();
    QImage shot = m->grab().toImage();
    if (open) {
        open->adjustSize();
        const QImage sub = open->grab().toImage();
        QImage both(shot.width() + sub.width() - 4, std::max(shot.height(), sub.height() + 60), QImage::Format_ARGB32);
        both.fill(Qt::transparent);
        QPainter p(&both);
        p.drawImage(0, 0, shot);
        p.drawImage(shot.width() - 4, 60, sub);
        p.end();
        shot = both;
    }
    return !shot.isNull() && shot.save(QString::fromStdString(testing_support::OutputDir() + "/" + name));
}

TEST(MainInterfaceMenus, EachTreeNodeGetsItsMenuWithTheItemsItMayUse)
{
    using Node = MainInterface::MenuNode;
    auto friendRow = [](int presence, int type, const char* key, bool groupsEmpty = false) {
        Node n;
        n.nodeClass = "FriendTreeNode";
        n.presence = presence;
        n.userType = type;
        n.groupKey = key;
        n.groupMapEmpty = groupsEmpty;
        return n;
    };
    auto of = [](const char* cls, bool flockRow = false, bool selection = false, const char* key = "") {
        Node n;
        n.nodeClass = cls;
        n.flockRow = flockRow;
        n.hasSelection = selection;
        n.groupKey = key;
        n.presence = 1;
        n.userType = 3;
        return n;
    };
    const QStringList kFlockEmpty = {"MainFlockMenu_SendMsg", "MainFlockMenu_ViewInfo", "MainFlockMenu_SetUp",
                                     "MainFlockMenu_Manager", "MainFlockMenu_ChangeName", "MainFlockMenu_Disbanded",
                                     "MainFlockMenu_ExitGroup"};
    const QStringList kOwn3 = {"MainFlockMenu_Create", "MainFlockMenu_MyGroup", "MainFlockMenu_Disbanded"};
    const struct {
        const char* what;
        Node node;
        int ownType;
        const char* layout;
        QStringList disabled;
        int kind;
        bool fill;
    } cases[] = {
        {"online friend of type 3 in a group", friendRow(1, 3, "1-0"), 1, "351",
         {"MainFriendMenu_AddFriend"}, 1, true},
        {"offline friend", friendRow(0, 3, "1-0"), 1, "351",
         {"MainFriendMenu_SendMsg", "MainFriendMenu_SendFile", "MainFriendMenu_AddFriend"}, 1, true},
        {"friend of another type", friendRow(1, 1, "1-0"), 1, "351",
         {"MainFriendMenu_DelFriend", "MainFriendMenu_AddFriend"}, 1, true},
        {"stranger", friendRow(1, 3, "0-2"), 1, "351", {}, 1, true},
        {"unfiled", friendRow(1, 3, "0-0"), 1, "351",
         {"MainFriendMenu_AddFriend", "MainFriendMenu_DelFromGroup"}, 1, true},
        {"no friend groups", friendRow(1, 3, "1-0", true), 1, "351",
         {"MainFriendMenu_AddFriend", "MainFriendMenu_TurnToGroup"}, 1, true},
        {"own group", of("GroupTreeNode", false, false, "3-0"), 1, "353", {}, 0, false},
        {"unfiled group", of("GroupTreeNode", false, false, "0-0"), 1, "353",
         {"MainGroupMenu_Change", "MainGroupMenu_Del"}, 0, false},
        {"system group", of("GroupTreeNode", false, false, "0-7"), 1, "353",
         {"MainGroupMenu_Change", "MainGroupMenu_Del"}, 0, false},
        {"flock, own type 1", of("FlockTreeNode"), 1, "352", {}, 0, false},
        {"flock, own type 3", of("FlockTreeNode"), 3, "352", kOwn3, 0, false},
        {"flock, own type 5", of("FlockTreeNode"), 5, "352", {}, 0, false},
        {"flock, own type 6", of("FlockTreeNode"), 6, "", {}, 0, false},
        {"flock, own type 7", of("FlockTreeNode"), 7, "414", {}, 0, false},
        {"flock tree's empty area, nothing selected", of("FlockTree"), 1, "352", kFlockEmpty, 0, false},
        {"flock tree's empty area, own type 3", of("FlockTree"), 3, "352", kFlockEmpty + QStringList{"MainFlockMenu_Create", "MainFlockMenu_MyGroup"}, 0, false},
        {"flock tree's empty area, a flock selected", of("FlockTree", false, true), 1, "352", {}, 0, false},
        {"flock tree's empty area, own type 6", of("FlockTree"), 6, "", {}, 0, false},
        {"recent friend", of("RecentFriendTreeNode"), 1, "350", {}, 2, true},
        {"recent flock", of("RecentFriendTreeNode", true), 1, "350",
         {"MainRecentFriendMenu_SendFile", "MainFriendMenu_TurnToGroup"}, 2, false},
        {"recent row, own type 6", of("RecentFriendTreeNode"), 6, "", {}, 0, false},
        {"search hit", of("SearchFriendTreeNode"), 1, "350", {"MainRecentFriendMenu_Mass"}, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MainInterface::MenuPlan plan = MainInterface::PlanContextMenu(c.node, c.ownType);
        EXPECT_EQ(plan.layout, c.layout);
        QStringList got = plan.disabled, want = c.disabled;
        got.sort();
        want.removeDuplicates();
        want.sort();
        EXPECT_EQ(got, want);
        EXPECT_EQ(plan.menuKind, c.kind);
        EXPECT_EQ(plan.fillGroups, c.fill);
    }
    EXPECT_EQ(MainInterface::MainMenuLayout(5), "348");
    EXPECT_EQ(MainInterface::MainMenuLayout(6), "412");
}

TEST(MainInterfaceMenus, NewGroupsAreNumberedAndGroupKeysRead)
{
    QStringList taken;
    for (int i = 0; i < 3; ++i) taken << MainInterface::NewGroupName([&](const QString& n) { return taken.contains(n); });
    EXPECT_EQ(taken, (QStringList{U("新建用户组"), U("新建用户组(1)"), U("新建用户组(2)")}));
    EXPECT_EQ(MainInterface::GroupNumberOfKey("12-0"), 12);
    EXPECT_EQ(MainInterface::GroupNumberOfKey("0-2", -1), -1);
    EXPECT_EQ(MainInterface::GroupNumberOfKey("x-0", -1), -1);
    EXPECT_EQ(MainInterface::GroupNumberOfKey("", 0), 0);
}

TEST(CVLTWebPages, AddressesCarryTheirKeysAndTheLogNever)
{
    CVLTWebPages::Hosts hosts = CVLTWebPages::DefaultHosts();
    hosts.accountHost = "a-very-long-account-server-name-for-this-site.example.org:8080";
    hosts.businessAccountHost = "biz.example";
    hosts.helpHost = "help.example";
    const std::string key = CVLTWebPages::AccountKey("Alice", "Secret1");
    EXPECT_EQ(key, CVLTWebPages::AccountKey("alice", "secret1"));   // lower-cased
    EXPECT_EQ(key.size(), 32u);
    // Held whole, however long the host.
    const std::string pwd = CVLTWebPages::PasswordPage(hosts, 1, "alice", key);
    EXPECT_EQ(pwd, "http://" + hosts.accountHost + "/loading.aspx?uid=alice&to=pwd&key=" + key);
    EXPECT_EQ(CVLTWebPages::PasswordPage(hosts, 6, "alice", key), "http://biz.example/loading.aspx?uid=alice&to=pwd&key=" + key);
    EXPECT_EQ(CVLTWebPages::FlockSpace(hosts, "alice", key),
              "http://" + hosts.accountHost + "/loading.aspx?uid=alice&to=space&key=" + key);
    EXPECT_EQ(CVLTWebPages::OnlineService(hosts, "k+1"), "https://help.example/?key=k%2B1");
    EXPECT_EQ(CVLTWebPages::ForumSearch(hosts, "K", ""), "https://help.example/index.asp?key=K&stype=2&boardid=0&stable=Dv_bbs1");
    EXPECT_EQ(CVLTWebPages::ForumSearch(hosts, "K", G("期货 a")),
              "http://help.example/query.asp?key=K&stype=2&boardid=0&stable=Dv_bbs1&keyword=%C6%DA%BB%F5+a");
    // The log's form.
    EXPECT_EQ(CVLTWebPages::MaskKey(pwd), "http://" + hosts.accountHost + "/loading.aspx?uid=alice&to=pwd&key=***");
    EXPECT_EQ(CVLTWebPages::MaskKey("https://h/?key=abc&x=1&monkey=2"), "https://h/?key=***&x=1&monkey=2");
}

// A desktop without a browser: the page goes nowhere, the call says so, and the key is written nowhere (Qt's own
// opener prints the whole address when it finds no browser).
TEST(CVLTWebPages, WithoutABrowserThePageFailsAndItsKeyIsNotWrittenOut)
{
    App();
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { messages << text; });
    testing_support::TempDir nothing;   // a PATH with no xdg-open on it
    const QByteArray path = qgetenv("PATH");
    const bool hadBrowser = qEnvironmentVariableIsSet("BROWSER");
    const QByteArray browser = qgetenv("BROWSER");
    qputenv("PATH", QByteArray::fromStdString(nothing.Path()));
    qputenv("BROWSER", "no-such-browser:another-missing-one");
    const std::string key = "0123456789abcdef0123456789abcdef";
    EXPECT_FALSE(Desktop::Real().openAddress("http://a.example/loading.aspx?uid=alice&to=pwd&key=" + key, {}));
    qputenv("PATH", path);
    if (hadBrowser) qputenv("BROWSER", browser);
    else qunsetenv("BROWSER");
    qInstallMessageHandler(previous);
    for (const QString& message : messages) EXPECT_FALSE(message.contains(QString::fromStdString(key))) << message.toStdString();
}

// A request window of the dialogs to come: an empty small window.
class RequestStandIn : public WindowImplBase {
public:
    QString GetWindowClassName() const override { return "RequestStandIn"; }
    QString GetSkinType() const override { return QString(); }
    QString GetSkinFile() const override { return QString::fromUtf8(shell_test::kSmallLayout); }
};

// The demonstration accounts on the test chat server; alice logged in, her main window filled.
class MainWindowCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        platform::SetProgramDir(home.Path());
        platform::RestartRouter();
        platform::SetGuiThread();
        // The demonstration accounts, and frank, nobody's friend yet.
        const std::string demo = testing_support::ReadFile(testing_support::SourceDir() + "/tools/peer/demo.fixture") +
                                 "\naccount frank frank123 nick=\"\\xd0\\xa1\\xb7\\xbd\" presence=1\n";
        std::string error;
        ASSERT_TRUE(peer::ChatFixture::Parse(demo, fixture, error)) << error;
        server = std::make_unique<peer::ChatServer>(fixture);
        ASSERT_TRUE(server->Start());
        client = std::make_unique<TestClient>();
        client->Data().SetShellServices(&boxes);
        boxes.answer = 1;
        // The program's commands with stand-ins for the conversations, the windows of other folders and the
        // chat windows' file commands, and without the close choice and the minimised chats' closing.
        MainInterfaceCommands& hooks = client->Program().MainCommands();
        hooks.makeCloseChoice = {};
        hooks.closeMinChats = {};
        hooks.openChat = [this](int type, const std::string& id) { chats.push_back(std::to_string(type) + "-" + id); };
        hooks.openWindow = [this](const QString& opener, const std::string& arg) {
            windows.push_back(opener.toStdString() + (arg.empty() ? "" : " " + arg));
            // The settings window and the contact card exist: taken here, so that none opens in this test.
            return opener == "OpenMainSetupInterface" || opener == "OpenShowInfoInterface";
        };
        hooks.runFileCommand = [this](const std::string& account, const QString& command) {
            fileCommands.push_back(account + " " + command.toStdString());
            return true;
        };
        // A folder as the desktop's opener gets it, its "file://" address.
        client->DesktopServices().AnswerOpens([this](const testing_support::AskedOpen& open, const std::function<void()>&) {
            pages.push_back(open.file ? "file://" + open.target : open.target);
            return true;
        });
        ASSERT_TRUE(client->LogIn(*server, "alice", "alice123"));
        ASSERT_TRUE(WaitFilled());
    }
    void TearDown() override
    {
        client.reset();
        if (server) server->Stop();
    }
    bool WaitFilled() { return WaitGui([&] { return Filled(); }, 20s); }
    bool Filled()
    {
        MainInterface* main = client->Main();
        int friends = 0;
        for (int i = 0; main && i < main->GetFriendTree()->GetCount(); ++i)
            if (auto* n = dynamic_cast<CTreeNodeUI*>(main->GetFriendTree()->GetItemAt(i)); n && n->GetParentNode()) ++friends;
        return main && friends == 5 && main->GetFlockTree()->GetCount() == 2;
    }
    MainInterface& Main() { return *client->Main(); }
    CFriendTreeUI* Tree() { return Main().GetFriendTree(); }
    CTreeNodeUI* Node(const char* name) { return Tree()->FindNode(name); }
    // The "menu" notification of a node (or a tree's empty area), as a right click sends it.
    CMenuWnd* RightClick(CControlUI* sender)
    {
        TNotifyUI msg;
        msg.sType = "menu";
        msg.pSender = sender;
        msg.ptMouse = QPoint(20, 20);
        Main().OnMenu(msg);
        return CMenuWnd::GetOpenMenu(Main().GetHWND());
    }
    // Chooses an item of the open menu and lets the click reach the window.
    void Choose(CMenuWnd* menu, const QString& item)
    {
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(menu->Choose(item)) << item.toStdString();
        menu->Close();
        Pump(30);
    }
    std::vector<std::string> Disabled(CMenuWnd* menu)
    {
        std::vector<std::string> out;
        for (QAction* a : menu->GetMenu()->findChildren<QAction*>())
            if (!a->isEnabled() && !a->objectName().isEmpty()) out.push_back(a->objectName().toStdString());
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    QString GroupName(const char* key)
    {
        auto* g = dynamic_cast<CGroupTreeNodeUI*>(Node(key));
        return g ? g->LabelText("GroupName") : QString();
    }
    QString ParentOf(const char* account)
    {
        CTreeNodeUI* n = Node(account);
        return n && n->GetParentNode() ? n->GetParentNode()->GetName() : QString();
    }
    // A click of the mouse on a control, as the desktop delivers one.
    void ClickOn(CControlUI* control)
    {
        const QPoint at = control->GetPos().center();
        controls_test::Mouse(Main(), QEvent::MouseButtonPress, at, Qt::LeftButton);
        controls_test::Mouse(Main(), QEvent::MouseButtonRelease, at, Qt::LeftButton);
    }
    // A click elsewhere: the edit loses the focus.
    void Leave(CEditUI* edit)
    {
        TNotifyUI kill;
        kill.sType = "killfocus";
        kill.pSender = edit;
        Main().OnKillFocus(kill);
    }
    std::vector<peer::RecordedFrame> Sent(uint16_t type, uint64_t after)
    {
        std::vector<peer::RecordedFrame> out;
        for (const auto& f : server->Frames())
            if (f.fromClient && f.type == type && f.seq > after) out.push_back(f);
        return out;
    }
    // Waits, running the GUI loop, for a frame the client sent after `after`.
    std::optional<peer::RecordedFrame> WaitSent(uint16_t type, const std::function<bool(const peer::RecordedFrame&)>& pred,
                                                uint64_t after)
    {
        std::optional<peer::RecordedFrame> found;
        WaitGui([&] {
            for (const auto& f : Sent(type, after))
                if (!pred || pred(f)) {
                    found = f;
                    return true;
                }
            return false;
        }, 5s);
        return found;
    }
    bool Reconnect()
    {
        const int before = server->CountLoginsOf("alice");
        server->CloseAll();
        if (!WaitGui([&] {
                client->Link()->SendPing();
                return server->CountLoginsOf("alice") > before;
            }, 20s))
            return false;
        return WaitGui([&] { return Tree()->GetCount() > 0; }, 10s) && WaitFilled();
    }

    testing_support::TempDir home;
    peer::ChatFixture fixture;
    std::unique_ptr<peer::ChatServer> server;
    std::unique_ptr<TestClient> client;
    testing_support::FakeShellServices boxes;
    std::vector<std::string> chats, windows, fileCommands, pages;
};

}  // namespace

TEST_F(MainWindowCommands, GroupsAreMadeRenamedKeptByTheServerAndDeletedWithTheirFriendsMovedOut)
{
    uint64_t mark = server->LastSeq();
    // "添加分组" three times: numbered names, one record each, the rename edit open 100 ms later.
    for (const char* want : {"新建用户组", "新建用户组(1)", "新建用户组(2)"}) {
        Choose(RightClick(Node("1-0")), "MainGroupMenu_Add");
        ASSERT_TRUE(WaitGui([&] { return Main().IsRenamingGroup(); }, 2s)) << want;
        auto* edit = static_cast<CEditUI*>(Main().FindControl("ChengeGroupNameEdit"));
        EXPECT_TRUE(edit->IsVisible());
        EXPECT_EQ(edit->GetText(), U(want));
        TNotifyUI kill;   // a click elsewhere: the edit loses the focus
        kill.sType = "killfocus";
        kill.pSender = edit;
        Main().OnKillFocus(kill);
        ASSERT_TRUE(WaitGui([&] { return !Main().IsRenamingGroup(); }, 2s));
    }
    EXPECT_EQ(GroupName("4-0"), U("新建用户组"));
    EXPECT_EQ(GroupName("6-0"), U("新建用户组(2)"));
    ASSERT_TRUE(server->WaitFor(198, [](const peer::RecordedFrame& f) { return f.body.size() == 45 && f.body[0] == 6; }, 5s, mark));
    EXPECT_EQ(peer::ReadText(Sent(198, mark).front().body, 4, 40), G("新建用户组"));

    // Renaming the fourth: typed name, Return.
    mark = server->LastSeq();
    Choose(RightClick(Node("4-0")), "MainGroupMenu_Change");
    auto* edit = static_cast<CEditUI*>(Main().FindControl("ChengeGroupNameEdit"));
    ASSERT_TRUE(Main().IsRenamingGroup());
    edit->SetText(U("交易员"));
    TNotifyUI ret;
    ret.sType = "return";
    ret.pSender = edit;
    Main().OnReturn(ret);
    EXPECT_FALSE(Main().IsRenamingGroup());
    EXPECT_EQ(GroupName("4-0"), U("交易员"));
    // The fourth group's record (a late record of the third, left by its edit, may come first).
    auto renamed = server->WaitFor(198, [](const peer::RecordedFrame& f) { return f.body.size() == 45 && f.body[0] == 4; }, 5s, mark);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(peer::ReadText(renamed->body, 4, 40), G("交易员"));

    // "0-0" and system groups offer neither.
    EXPECT_TRUE(SaveMenuShot(RightClick(Node("1-0")), "group-menu.png"));
    CMenuWnd* unfiled = RightClick(Node("0-0"));
    ASSERT_NE(unfiled, nullptr);
    EXPECT_EQ(Disabled(unfiled), (std::vector<std::string>{"MainGroupMenu_Change", "MainGroupMenu_Del"}));
    unfiled->Close();
    Pump();

    // Deleting "同事" (carol, dave): asked, two moves to group 0, then the deletion record.
    ASSERT_EQ(ParentOf("carol"), "2-0");
    mark = server->LastSeq();
    Choose(RightClick(Node("2-0")), "MainGroupMenu_Del");
    ASSERT_GE(boxes.BoxCount(), 1);
    EXPECT_EQ(boxes.Box(boxes.BoxCount() - 1).text,
              G("指定的用户组内有联系人，删除该组后联系人将自动转移到[未分组用户]下。确定要删除选中的用户组吗？"));
    ASSERT_TRUE(server->WaitFor(198, nullptr, 5s, mark));
    std::vector<std::pair<uint16_t, std::string>> order;
    for (const auto& f : server->Frames())
        if (f.fromClient && f.seq > mark && (f.type == 198 || f.type == 199))
            order.push_back({f.type, f.type == 199 ? peer::ReadText(f.body, 0, 12) + "/" + std::to_string(peer::ReadU32(f.body, 12))
                                                   : std::to_string(peer::ReadU32(f.body, 0)) + "/" + peer::ReadText(f.body, 4, 40)});
    EXPECT_EQ(order, (std::vector<std::pair<uint16_t, std::string>>{{199, "carol/0"}, {199, "dave/0"}, {198, "2/"}}));
    EXPECT_EQ(Node("2-0"), nullptr);
    EXPECT_EQ(ParentOf("carol"), "0-0");
    EXPECT_EQ(ParentOf("dave"), "0-0");
    EXPECT_FALSE(client->Data().GetFromGroupMap("2-0"));

    // The server kept it all: after a reconnection the lists show the groups as left.
    ASSERT_TRUE(Reconnect());
    EXPECT_EQ(GroupName("4-0"), U("交易员"));
    EXPECT_EQ(GroupName("5-0"), U("新建用户组(1)"));
    EXPECT_EQ(Node("2-0"), nullptr);
    EXPECT_EQ(ParentOf("carol"), "0-0");
}

// Renaming "同事": an empty name keeps the old one and sends nothing; a name another group row shows (a friend
// group, or one of the rows the program adds) is refused with a box and sends nothing; any other name is kept
// without its surrounding blanks, cut between characters to the group's field, and sent (an unchanged one too).
TEST_F(MainWindowCommands, AGroupRenamedToNothingOrToAnotherGroupsNameKeepsItsName)
{
    const struct {
        const char* typed;
        const char* shown;   // the group's row afterwards
        bool sent;
        const char* box;     // the box's text, or none
    } cases[] = {
        {"", "同事", false, nullptr},
        {"   ", "同事", false, nullptr},
        {"家人", "同事", false, "已有名为“家人”的分组，请换一个名称。"},
        {"未分组用户", "同事", false, "已有名为“未分组用户”的分组，请换一个名称。"},
        {" 交易员 ", "交易员", true, nullptr},
        {"交易员", "交易员", true, nullptr},
        {"一二三四五六七八九十一二三四五六七八九十一", "一二三四五六七八九十一二三四五六七八九", true, nullptr},
    };
    // The offscreen platform activates the main window again when the first menu after the log-in closes, which
    // takes the focus from an edit opened meanwhile; a menu opened and closed first leaves that behind.
    RightClick(Node("2-0"))->Close();
    Pump(30);
    const uint64_t mark = server->LastSeq();
    std::vector<std::string> wanted;
    for (const auto& c : cases) {
        const int boxesBefore = boxes.BoxCount();
        Choose(RightClick(Node("2-0")), "MainGroupMenu_Change");
        ASSERT_TRUE(Main().IsRenamingGroup()) << "[" << c.typed << "]";
        auto* edit = static_cast<CEditUI*>(Main().FindControl("ChengeGroupNameEdit"));
        EXPECT_EQ(edit->GetText(), GroupName("2-0")) << c.typed;
        edit->SetText(U(c.typed));
        TNotifyUI ret;
        ret.sType = "return";
        ret.pSender = edit;
        Main().OnReturn(ret);
        EXPECT_FALSE(Main().IsRenamingGroup()) << c.typed;
        EXPECT_EQ(GroupName("2-0"), U(c.shown)) << c.typed;
        EXPECT_EQ(std::string(client->Data().GetFromGroupMap("2-0")->name), G(c.shown)) << c.typed;
        if (c.sent) wanted.push_back(G(c.shown));
        // The box comes once the Return has been handled.
        WaitGui([&] { return boxes.BoxCount() >= boxesBefore + (c.box ? 1 : 0); }, 2s);
        Pump(30);
        ASSERT_EQ(boxes.BoxCount(), boxesBefore + (c.box ? 1 : 0)) << c.typed;
        if (c.box) {
            EXPECT_EQ(boxes.Box(boxesBefore).text, G(c.box));
            if (boxesBefore == 0) {
                EXPECT_FALSE(SaveScreenshotOf(Main(), "group-rename-refused.png").empty());
            }
        }
    }
    // Once the last record came, every one before it has: only the kept names were sent.
    ASSERT_TRUE(server->WaitFor(198, [&](const peer::RecordedFrame& f) { return peer::ReadText(f.body, 4, 40) == wanted.back(); }, 5s, mark));
    std::vector<std::string> sent;
    for (const auto& f : Sent(198, mark)) sent.push_back(std::to_string(peer::ReadU32(f.body, 0)) + "/" + peer::ReadText(f.body, 4, 40));
    std::vector<std::string> expected;
    for (const auto& name : wanted) expected.push_back("2/" + name);
    EXPECT_EQ(sent, expected);

    // The server kept the last name, and the groups stay apart after a reconnection.
    ASSERT_TRUE(Reconnect());
    EXPECT_EQ(GroupName("2-0"), U(cases[std::size(cases) - 1].shown));
    EXPECT_EQ(GroupName("3-0"), U("家人"));
}

TEST_F(MainWindowCommands, FriendsMoveBetweenGroupsFromTheirMenus)
{
    // bob (offline, type 0) under "我的好友": the menu's disabled items and its submenu filled 200 ms later.
    CMenuWnd* menu = RightClick(Node("bob"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Main().MenuKind(), 1);
    EXPECT_EQ(Main().StoredFriendNode(), Node("bob"));
    EXPECT_EQ(Disabled(menu), (std::vector<std::string>{"MainFriendMenu_AddFriend", "MainFriendMenu_DelFriend",
                                                        "MainFriendMenu_SendFile", "MainFriendMenu_SendMsg"}));
    ASSERT_TRUE(WaitGui([&] { return menu->FindItem("3-0") != nullptr; }, 2s));
    for (const char* key : {"1-0", "2-0", "3-0"}) {
        QAction* item = menu->FindItem(key);
        ASSERT_NE(item, nullptr) << key;
        EXPECT_EQ(item->property("fixedWidth").toInt(), 160);
    }
    EXPECT_EQ(menu->FindItem("3-0")->text(), U("家人"));
    ASSERT_NE(menu->FindItem("MainFriendMenu_TurnToGroup")->menu(), nullptr);
    EXPECT_EQ(menu->FindItem("MainFriendMenu_TurnToGroup")->menu()->actions().size(), 3);
    int turnItems = 0;
    for (QAction* a : menu->GetMenu()->actions()) turnItems += a->objectName() == "MainFriendMenu_TurnToGroup" ? 1 : 0;
    EXPECT_EQ(turnItems, 1);
    EXPECT_TRUE(SaveMenuShot(menu, "friend-menu.png", menu->FindItem("MainFriendMenu_TurnToGroup")->menu()));
    uint64_t mark = server->LastSeq();
    Choose(menu, "3-0");
    EXPECT_EQ(ParentOf("bob"), "3-0");
    auto move = server->WaitFor(199, nullptr, 5s, mark);
    ASSERT_TRUE(move);
    EXPECT_EQ(move->body.size(), 16u);
    EXPECT_EQ(peer::ReadText(move->body, 0, 12), "bob");
    EXPECT_EQ(peer::ReadU32(move->body, 12), 3u);
    EXPECT_EQ(int{client->Data().GetFromFriendMap("bob")->groupId}, 3);
    EXPECT_EQ(server->Exchanges().FriendGroup("alice", "bob", -1), 3);

    // "从组中删除联系人": to "0-0", group 0 sent and kept.
    mark = server->LastSeq();
    Choose(RightClick(Node("erin")), "MainFriendMenu_DelFromGroup");
    EXPECT_EQ(ParentOf("erin"), "0-0");
    ASSERT_TRUE(server->WaitFor(199, [](const peer::RecordedFrame& f) { return peer::ReadU32(f.body, 12) == 0; }, 5s, mark));
    EXPECT_EQ(int{client->Data().GetFromFriendMap("erin")->groupId}, 0);

    // A menu whose node has left its tree does nothing.
    menu = RightClick(Node("dave"));
    ASSERT_TRUE(WaitGui([&] { return menu->FindItem("1-0") != nullptr; }, 2s));
    Node("dave")->GetParentNode()->RemoveChildNode(Node("dave"));
    mark = server->LastSeq();
    Choose(menu, "1-0");
    Pump(100);
    EXPECT_TRUE(Sent(199, mark).empty());

    // The friend's menu actions that leave the window: chat, file, contact card (bob comes online).
    peer::ChatBot bob;
    ASSERT_TRUE(bob.Login(server->Port(0), "bob", "bob123"));
    bob.Send(142, {1});
    ASSERT_TRUE(WaitGui([&] {
        auto* n = dynamic_cast<CFriendTreeNodeUI*>(Node("bob"));
        return n && n->GetOnlineState() == 1;
    }, 10s));
    Choose(RightClick(Node("bob")), "MainFriendMenu_SendMsg");
    Choose(RightClick(Node("bob")), "MainFriendMenu_Picture");
    Choose(RightClick(Node("bob")), "MainFriendMenu_TradingModel");
    Choose(RightClick(Node("bob")), "MainFriendMenu_ViewInfo");
    EXPECT_EQ(chats, (std::vector<std::string>{"0-bob", "0-bob", "0-bob"}));
    EXPECT_EQ(fileCommands, (std::vector<std::string>{"bob Picture", "bob Formula"}));
    EXPECT_EQ(windows.back(), "OpenShowInfoInterface bob");
    // Items that change nothing.
    mark = server->LastSeq();
    const auto before = chats.size() + windows.size() + pages.size();
    Main().OnMenuClick("MainFriendMenu_AddFriend");
    Main().OnMenuClick("MainFriendMenu_DelFriend");
    Main().OnMenuClick("MainTrayMenu_Intranet");
    Pump(50);
    EXPECT_EQ(chats.size() + windows.size() + pages.size(), before);
    EXPECT_EQ(server->LastSeq(), mark);
}

TEST_F(MainWindowCommands, FlocksAreDismissedOnlyAfterTheQuestion)
{
    CTreeNodeUI* flock = Main().GetFlockTree()->FindNode("800001");
    ASSERT_NE(flock, nullptr);
    uint64_t mark = server->LastSeq();
    boxes.answer = 0;
    Choose(RightClick(flock), "MainFlockMenu_Disbanded");
    ASSERT_GE(boxes.BoxCount(), 1);
    EXPECT_EQ(boxes.Box(boxes.BoxCount() - 1).text, G("确定要解散选中的群【早盘交流群】吗？该操作不可恢复。"));
    Pump(100);
    EXPECT_TRUE(Sent(152, mark).empty());
    boxes.answer = 1;
    Choose(RightClick(flock), "MainFlockMenu_Disbanded");
    auto sent = server->WaitFor(152, nullptr, 5s, mark);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->body.size(), 12u);
    EXPECT_EQ(peer::ReadText(sent->body, 0, 12), "800001");
    EXPECT_TRUE(WaitGui([&] { return Main().GetFlockTree()->FindNode("800001") == nullptr; }, 5s));
    // The flock menu's chat and its settings pages.
    Choose(RightClick(Main().GetFlockTree()->FindNode("800002")), "MainFlockMenu_SendMsg");
    Choose(RightClick(Main().GetFlockTree()->FindNode("800002")), "MainFlockMenu_Manager");
    ASSERT_FALSE(chats.empty());
    EXPECT_EQ(chats.back(), "1-800002");
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(windows.back(), "DelayShowFlockSetupInterface 800002,1");
    // Leaving the other flock asks its own question.
    Choose(RightClick(Main().GetFlockTree()->FindNode("800002")), "MainFlockMenu_ExitGroup");
    EXPECT_EQ(boxes.Box(boxes.BoxCount() - 1).text, G("确定要退出选中的群【期货研究组】吗？该操作不可恢复。"));
    EXPECT_TRUE(server->WaitFor(164, nullptr, 5s, mark));
    EXPECT_TRUE(WaitGui([&] { return Main().GetFlockTree()->FindNode("800002") == nullptr; }, 5s));
}

TEST_F(MainWindowCommands, AFlockRenamedByItsManagerIsAskedAboutUnderItsNewName)
{
    // bob, a manager of 早盘交流群, renames it; the server tells alice, whose flock list shows the new name.
    peer::ChatBot bob;
    ASSERT_TRUE(bob.Login(server->Port(0), "bob", "bob123"));
    const std::vector<uint8_t> renamed =
        peer::BodyWriter(349).Text(0, 12, "800001").Text(12, 40, G("晚盘交流群")).U8(52, 1).Take();
    ASSERT_TRUE(bob.Send(166, renamed));
    auto* node = dynamic_cast<CFriendTreeBaseNodeUI*>(Main().GetFlockTree()->FindNode("800001"));
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(WaitGui([&] { return node->LabelText("FlockName") == QString::fromUtf8("晚盘交流群"); }, 5s));
    // The questions of the flock's menu name it as it is called now.
    boxes.answer = 0;
    Choose(RightClick(node), "MainFlockMenu_Disbanded");
    ASSERT_GE(boxes.BoxCount(), 1);
    EXPECT_EQ(boxes.Box(boxes.BoxCount() - 1).text, G("确定要解散选中的群【晚盘交流群】吗？该操作不可恢复。"));
    Choose(RightClick(node), "MainFlockMenu_ExitGroup");
    EXPECT_EQ(boxes.Box(boxes.BoxCount() - 1).text, G("确定要退出选中的群【晚盘交流群】吗？该操作不可恢复。"));
}

TEST_F(MainWindowCommands, TheMainMenuOpensItsPagesAndWindowsAndAsksBeforeExit)
{
    MainInterface* const window = client->Main();
    ASSERT_TRUE(window->FindControl("SetButton"));
    TNotifyUI click;
    click.sType = "click";
    click.pSender = Main().FindControl("SetButton");
    Main().OnClick(click);
    CMenuWnd* menu = CMenuWnd::GetOpenMenu(Main().GetHWND());
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(menu->FindItem("MainSetupMenu_Forum"), nullptr);   // layout 348
    EXPECT_EQ(menu->FindItem("MainSetupMenu_SetPassword"), nullptr);
    EXPECT_TRUE(SaveMenuShot(menu, "main-menu.png"));
    menu->Close();
    Pump();
    for (const char* item : {"MainSetupMenu_Homepage", "MainSetupMenu_Forum", "MainTrayMenu_Homepage", "MainFlockMenu_MyGroup",
                             "MainSetupMenu_SetPassword", "MainSetupMenu_File"})
        Main().OnMenuClick(item);
    ASSERT_EQ(pages.size(), 6u);
    EXPECT_EQ(pages[0], CVLTWebPages::DefaultHosts().homePage);
    EXPECT_EQ(pages[1].rfind("https://" + CVLTWebPages::DefaultHosts().helpHost + "/?key=", 0), 0u) << pages[1];
    EXPECT_EQ(pages[2], pages[0]);
    const std::string key = CVLTWebPages::AccountKey("alice", "alice123");
    EXPECT_NE(pages[3].find("to=space&key=" + key), std::string::npos) << pages[3];
    EXPECT_NE(pages[4].find("uid=alice&to=pwd&key=" + key), std::string::npos) << pages[4];
    EXPECT_EQ(pages[5].rfind("file://", 0), 0u);
    // No log line holds the key.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.Path())) {
        if (entry.is_regular_file() && entry.path().string().find("Log") != std::string::npos) {
            EXPECT_EQ(testing_support::ReadFile(entry.path().string()).find(key), std::string::npos) << entry.path();
        }
    }
    // Windows of other parts: asked for by name; not there yet, nothing opens.
    for (const char* item : {"MainSetupMenu_Setup", "MainSetupMenu_SearchUser", "MainSetupMenu_AddFlock", "MainSetupMenu_HistoryBox",
                             "MainSetupMenu_Abort", "MainGroupMenu_Mass", "MainFlockMenu_Create", "GroupFlockMsg_SetNotice"})
        Main().OnMenuClick(item);
    EXPECT_EQ(windows, (std::vector<std::string>{"OpenMainSetupInterface", "OpenUserSearchInterface 0", "OpenUserSearchInterface 2",
                                                 "OpenHistoryBoxInterface", "OpenAboutInterface", "OpenGroupMsgInterface",
                                                 "OpenCreateFlockInterface", "OpenGroupFlockMsgInterface 1"}));
    // "退出" asks; Cancel changes nothing, OK closes the window.
    boxes.answer = 0;
    Main().OnMenuClick("MainSetupMenu_Exit");
    EXPECT_EQ(boxes.Box(boxes.BoxCount() - 1).text, G("确定要退出Velinta程序吗？\r\n退出后将无法收到好友发来的消息"));
    EXPECT_EQ(boxes.Box(boxes.BoxCount() - 1).title, G("退出提示"));
    Pump(50);
    ASSERT_EQ(MainInterface::Current(), window);
    boxes.answer = 1;
    auto closed = Main().GetClosedEvent();
    Main().OnMenuClick("MainTrayMenu_Quit");
    EXPECT_TRUE(toolkit::WaitPumpingEvents(*closed, 5s));
}

TEST_F(MainWindowCommands, OpeningAndClosingAGroupIsKeptByTheServer)
{
    CTreeNodeUI* group = Node("3-0");   // "家人", closed
    ASSERT_NE(group, nullptr);
    ASSERT_FALSE(group->IsExpanded());
    uint64_t mark = server->LastSeq();
    auto doubleClick = [](CTreeNodeUI* node) {
        TEventUI e;
        e.Type = UIEVENT_DBLCLICK;
        e.pSender = node;
        node->DoEvent(e);
    };
    // A double click opens it (the tree) and 100 ms later its record goes out with the flag.
    doubleClick(group);
    EXPECT_TRUE(group->IsExpanded());
    auto sent = WaitSent(198, nullptr, mark);
    ASSERT_TRUE(sent);
    EXPECT_EQ(peer::ReadU32(sent->body, 0), 3u);
    EXPECT_EQ(peer::ReadText(sent->body, 4, 40), G("家人"));
    EXPECT_EQ(sent->body[44], 1);
    // "我的好友" closed the same way.
    mark = server->LastSeq();
    doubleClick(Node("1-0"));
    ASSERT_TRUE(WaitSent(198, [](const peer::RecordedFrame& f) { return f.body[0] == 1 && f.body[44] == 0; }, mark));
    ASSERT_TRUE(Reconnect());
    EXPECT_TRUE(Node("3-0")->IsExpanded());
    EXPECT_FALSE(Node("1-0")->IsExpanded());
}

// Escape in the signature line or in a group's new name gives the old text back: the edit closes, nothing is
// sent, and the keys leaving afterwards save nothing.
TEST_F(MainWindowCommands, EscapeAbandonsTheEditingOfTheSignatureAndOfAGroupsName)
{
    // The offscreen platform activates the main window again when the first menu after the log-in closes, which
    // takes the focus from an edit opened meanwhile; a menu opened and closed first leaves that behind.
    RightClick(Node("2-0"))->Close();
    Pump(30);
    const uint64_t mark = server->LastSeq();
    auto* tip = Main().FindControl("signature_tip");
    auto* signature = static_cast<CEditUI*>(Main().FindControl("signature_edit"));
    auto* rename = static_cast<CEditUI*>(Main().FindControl("ChengeGroupNameEdit"));
    ASSERT_TRUE(tip && signature && rename);
    auto leave = [&](CEditUI* edit) {
        TNotifyUI kill;
        kill.sType = "killfocus";
        kill.pSender = edit;
        Main().OnKillFocus(kill);
    };
    controls_test::Mouse(Main(), QEvent::MouseButtonPress, tip->GetPos().center(), Qt::LeftButton);
    controls_test::Mouse(Main(), QEvent::MouseButtonRelease, tip->GetPos().center(), Qt::LeftButton);
    ASSERT_TRUE(signature->IsVisible());
    signature->SetText(U("不要的签名"));
    controls_test::Key(signature->GetHostedWidget(), Qt::Key_Escape);
    EXPECT_FALSE(signature->IsVisible()) << "Escape did not close the signature's edit";
    EXPECT_TRUE(tip->IsVisible());
    EXPECT_EQ(tip->GetText(), U("交易从2009年开始"));
    leave(signature);

    Choose(RightClick(Node("2-0")), "MainGroupMenu_Change");
    ASSERT_TRUE(Main().IsRenamingGroup());
    rename->SetText(U("不要的名字"));
    controls_test::Key(rename->GetHostedWidget(), Qt::Key_Escape);
    EXPECT_FALSE(Main().IsRenamingGroup()) << "Escape did not end the rename";
    EXPECT_FALSE(rename->IsVisible());
    EXPECT_EQ(GroupName("2-0"), U("同事"));
    leave(rename);
    Pump(300);
    EXPECT_EQ(GroupName("2-0"), U("同事"));
    EXPECT_EQ(tip->GetText(), U("交易从2009年开始"));
    EXPECT_TRUE(Sent(134, mark).empty()) << "a signature went out";
    EXPECT_TRUE(Sent(198, mark).empty()) << "a group name went out";
}

TEST_F(MainWindowCommands, TheSignatureLineEditsTheSignatureOrWhileAwayTheAutomaticReply)
{
    auto* tip = Main().FindControl("signature_tip");
    auto* edit = static_cast<CEditUI*>(Main().FindControl("signature_edit"));
    ASSERT_TRUE(tip && edit);
    auto clickTip = [&] { ClickOn(tip); };
    auto leave = [&] { Leave(edit); };
    // A profile without a signature shows the placeholder, the place to click to write one.
    USER_INFO unsigned_ = client->Data().GetOwnUserInfo().user;
    vlt::CopyField(unsigned_.signature, "");
    Main().UpdateMyInfo(unsigned_);
    EXPECT_EQ(tip->GetText(), U("编辑个性签名"));
    Main().UpdateMyInfo(client->Data().GetOwnUserInfo().user);
    // The signature shown: the edit opens with it.
    EXPECT_EQ(tip->GetText(), U("交易从2009年开始"));
    clickTip();
    EXPECT_FALSE(tip->IsVisible());
    EXPECT_TRUE(edit->IsVisible());
    EXPECT_EQ(edit->GetText(), U("交易从2009年开始"));
    uint64_t mark = server->LastSeq();
    edit->SetText(U("新的签名") + QString(80, 'x'));
    leave();
    auto sent = server->WaitFor(134, nullptr, 5s, mark);
    ASSERT_TRUE(sent);
    const std::string kept = G("新的签名") + std::string(63 - G("新的签名").size(), 'x');
    EXPECT_EQ(peer::ReadText(sent->body, 54, 64), kept);
    EXPECT_TRUE(tip->IsVisible());
    ASSERT_TRUE(WaitGui([&] { return server->Exchanges().Signature("alice") == kept; }, 5s));
    // Emptied: sent empty, the placeholder shows; a click on the placeholder opens an empty edit.
    clickTip();
    edit->SetText(QString());
    mark = server->LastSeq();
    leave();
    sent = server->WaitFor(134, nullptr, 5s, mark);
    ASSERT_TRUE(sent);
    EXPECT_EQ(peer::ReadText(sent->body, 54, 64), "");
    EXPECT_EQ(tip->GetText(), U("编辑个性签名"));
    clickTip();
    EXPECT_EQ(edit->GetText(), QString());
    leave();
    // Away: the same line edits the automatic reply, kept in config.ini, nothing sent.
    // (The server's answer to the profile change carries the presence it was sent with: let it arrive first.)
    ASSERT_TRUE(WaitGui([&] { return server->Count(135, false) >= 2; }, 5s));
    Pump(100);
    vlt::CopyField(client->Data().m_UserOptions.AutoReplyMsg, "");
    Main().OnMenuClick("menu_away");
    Pump();
    ASSERT_EQ(int{client->Data().GetOnlineState()}, 3);
    // No automatic reply: the line shows its placeholder, and the edit opens empty on it.
    EXPECT_EQ(tip->GetText(), U("编辑自动回复信息"));
    clickTip();
    EXPECT_TRUE(edit->IsVisible());
    EXPECT_EQ(edit->GetText(), QString());
    edit->SetText(U("稍后回复"));
    mark = server->LastSeq();
    leave();
    Pump(100);
    EXPECT_TRUE(Sent(134, mark).empty());
    EXPECT_EQ(vlt::FieldText(client->Data().m_UserOptions.AutoReplyMsg), G("稍后回复"));
    EXPECT_NE(testing_support::ReadFile(client->Data().GetUserConfigPath()).find(G("稍后回复")), std::string::npos);
}

// A group's new name the service cannot carry keeps its edit open for as long as the user leaves it there; the
// friend tree meanwhile goes on showing presence: carol logging out shows offline and is counted out of 同事 at
// the tree's next refresh, while the edit stays open on the text typed, over its group's name.
TEST_F(MainWindowCommands, PresenceShowsWhileAGroupsRefusedNameStaysOpen)
{
    client->DesktopServices().AnswerBoxes([](const testing_support::AskedBox&) { return 1; });
    // The offscreen platform activates the main window again when the first menu after the log-in closes, which
    // takes the focus from an edit opened meanwhile; a menu opened and closed first leaves that behind.
    RightClick(Node("2-0"))->Close();
    Pump(30);
    auto icon = [&](const char* account) {
        auto* node = dynamic_cast<CFriendTreeBaseNodeUI*>(Node(account));
        CControlUI* label = node ? node->Label("FriendIcon") : nullptr;
        return label ? label->GetBkImage() : QString();
    };
    auto iconOf = [&](const char* account, uint8_t presence) {
        USER_INFO user = client->Data().GetFromFriendMap(account)->user;
        user.state = presence;
        return CFriendTreeText::FriendIconImage(user);
    };
    auto counter = [&](const char* key) {
        auto* group = dynamic_cast<CGroupTreeNodeUI*>(Node(key));
        return group ? group->LabelText("GroupState") : QString();
    };
    peer::ChatBot carol;
    ASSERT_TRUE(carol.Login(server->Port(0), "carol", "carol123"));
    carol.Send(142, {1});
    ASSERT_TRUE(WaitGui([&] { return icon("carol") == iconOf("carol", 1) && counter("2-0") == "(1/2)"; }, 10s))
        << counter("2-0").toStdString();

    // 我的好友 renamed to a name with an emoji; a click elsewhere, the box answered, a click elsewhere again.
    Choose(RightClick(Node("1-0")), "MainGroupMenu_Change");
    ASSERT_TRUE(Main().IsRenamingGroup());
    auto* edit = static_cast<CEditUI*>(Main().FindControl("ChengeGroupNameEdit"));
    const QString typed = U("组 😀 T");
    edit->SetText(typed);
    auto leave = [&] { Leave(edit); };
    leave();
    ASSERT_TRUE(WaitGui([&] { return client->DesktopServices().Boxes().size() == 1; }, 5s));
    Pump(50);
    leave();
    Pump(50);
    ASSERT_TRUE(Main().IsRenamingGroup());
    ASSERT_EQ(client->DesktopServices().Boxes().size(), 1u);
    Main().GetPaintManager()->UpdateLayout();
    const int row = Tree()->NodeRow(Node("1-0"));
    const QRect place = edit->GetPos();

    // carol logs out.
    carol.Close();
    EXPECT_TRUE(WaitGui([&] { return icon("carol") == iconOf("carol", 0) && counter("2-0") == "(0/2)"; }, 6s))
        << "carol shows " << icon("carol").toStdString() << ", 同事 " << counter("2-0").toStdString();
    EXPECT_TRUE(Main().IsRenamingGroup());
    EXPECT_TRUE(edit->IsVisible());
    EXPECT_EQ(edit->GetText(), typed);
    Main().GetPaintManager()->UpdateLayout();
    EXPECT_EQ(Tree()->NodeRow(Node("1-0")), row) << "the group moved from under its open edit";
    EXPECT_EQ(edit->GetPos(), place);
    EXPECT_EQ(GroupName("1-0"), U("我的好友"));
    EXPECT_EQ(client->DesktopServices().Boxes().size(), 1u);
}

// The signature line's edit left open with text not saved yet keeps that text whatever the own presence does
// meanwhile (the presence menu, the server going down, the reconnection), and none of it saves or sends the
// text; leaving the edit afterwards saves it where it was opened: as the signature when the line showed the
// signature, as the automatic reply when it showed the reply.
TEST_F(MainWindowCommands, AnOpenSignatureEditKeepsItsTextWhenThePresenceChanges)
{
    auto* tip = Main().FindControl("signature_tip");
    auto* edit = static_cast<CEditUI*>(Main().FindControl("signature_edit"));
    auto* stateButton = Main().FindControl("UserStateBtn");
    ASSERT_TRUE(tip && edit && stateButton);
    auto clickTip = [&] { ClickOn(tip); };
    auto leave = [&] { Leave(edit); };
    auto signature = [&] { return vlt::FieldText(client->Data().GetOwnUserInfo().user.signature); };
    auto reply = [&] { return vlt::FieldText(client->Data().m_UserOptions.AutoReplyMsg); };
    std::vector<uint16_t> ports;
    for (int i = 0; i < server->ListenerCount(); ++i) ports.push_back(server->Port(i));
    int logins = 0;
    // Each change, and when it has been shown.
    const struct {
        const char* what;
        std::function<void()> change;
        std::function<bool()> shown;
    } changes[] = {
        {"the presence menu: busy", [&] { Main().OnMenuClick("menu_busy"); },
         [&] { return stateButton->GetBkImage().contains("res='292'"); }},
        {"the server goes down",
         [&] {
             logins = server->CountLoginsOf("alice");
             server->Stop();
         },
         [&] {
             if (CVLTUserLink* link = client->Link()) link->SendPing();
             return client->Data().GetOnlineState() == 0 && stateButton->GetBkImage().contains("res='293'");
         }},
        {"the reconnection",
         [&] {
             server->ListenOn(ports);
             ASSERT_TRUE(server->Start());
             // The test client runs without the link's supervision: its next try is made here, on a thread of
             // its own as the supervision makes it.
             std::thread([&] { client->Link()->ReConnect(); }).join();
         },
         [&] {
             return server->CountLoginsOf("alice") > logins && stateButton->GetBkImage().contains("res='292'") &&
                    Filled();
         }},
        {"the presence menu: away", [&] { Main().OnMenuClick("menu_away"); },
         [&] { return stateButton->GetBkImage().contains("res='291'"); }},
    };
    vlt::CopyField(client->Data().m_UserOptions.AutoReplyMsg, G("正在开会"));
    client->Data().SaveUserConfig();   // the log-in of the reconnection reads it again
    // Online, whatever presence the log-in took over from an earlier test: the line shows the signature.
    Main().OnMenuClick("menu_online");
    ASSERT_TRUE(WaitGui([&] { return stateButton->GetBkImage().contains("res='294'"); }, 5s));
    const std::string stored = signature();
    ASSERT_EQ(stored, G("交易从2009年开始"));
    uint64_t mark = server->LastSeq();
    clickTip();
    ASSERT_TRUE(edit->IsVisible());
    const QString typed = U("还没存的签名");
    edit->SetText(typed);
    for (const auto& c : changes) {
        c.change();
        ASSERT_TRUE(WaitGui(c.shown, 20s)) << c.what;
        Pump(50);
        EXPECT_TRUE(edit->IsVisible()) << c.what;
        EXPECT_EQ(edit->GetText(), typed) << c.what;
        EXPECT_EQ(signature(), stored) << c.what;
        EXPECT_EQ(reply(), G("正在开会")) << c.what;
    }
    EXPECT_TRUE(Sent(134, mark).empty()) << "the open edit's text went out";
    // Left now, while away: the signature it was opened on takes the text; the line shows the reply.
    mark = server->LastSeq();
    leave();
    auto sent = server->WaitFor(134, nullptr, 5s, mark);
    ASSERT_TRUE(sent) << "logins " << server->CountLoginsOf("alice") << " status " << client->Link()->GetStatus()
                      << " 142 " << Sent(142, 0).size() << " visible " << edit->IsVisible();
    EXPECT_EQ(peer::ReadText(sent->body, 54, 64), G("还没存的签名"));
    EXPECT_EQ(signature(), G("还没存的签名"));
    EXPECT_EQ(reply(), G("正在开会"));
    EXPECT_EQ(tip->GetText(), U("正在开会"));

    // Opened while away on the reply, then online: the reply takes the text, the signature stays, nothing goes out.
    // The server's answer to the change carries the presence it was sent with: let it arrive first (the answer
    // written after the change was read, which may come before the look at it).
    ASSERT_TRUE(server->WaitFor(135, nullptr, 5s, sent->seq, false)) << "the server did not answer the change";
    Pump(100);
    clickTip();
    ASSERT_TRUE(edit->IsVisible());
    EXPECT_EQ(edit->GetText(), U("正在开会"));
    edit->SetText(U("马上回来"));
    mark = server->LastSeq();
    Main().OnMenuClick("menu_online");
    ASSERT_TRUE(WaitGui([&] { return stateButton->GetBkImage().contains("res='294'"); }, 5s));
    EXPECT_EQ(edit->GetText(), U("马上回来"));
    leave();
    Pump(100);
    EXPECT_TRUE(Sent(134, mark).empty()) << "the reply went out as the signature";
    EXPECT_EQ(signature(), G("还没存的签名"));
    EXPECT_EQ(reply(), G("马上回来"));
    EXPECT_EQ(tip->GetText(), U("还没存的签名"));
}

TEST_F(MainWindowCommands, SearchesFillTheResultsAndTheForumSearchOpensItsPage)
{
    auto* edit = static_cast<CEditUI*>(Main().FindControl("SearchUserEdit"));
    auto* results = static_cast<CTabLayoutUI*>(Main().FindControl("MainSearchOrShowTab"));
    ASSERT_TRUE(edit && results);
    client->Data().m_UserOptions.SearchEngine = 1;
    // Five letters typed quickly: one search 500 ms after the last.
    int searches = 0;
    for (const char* text : {"b", "bo", "bob", "bo", "d"}) {
        edit->SetText(text);
        TNotifyUI changed;
        changed.sType = "textchanged";
        changed.pSender = edit;
        Main().OnTextChanged(changed);
        Pump(20);
        searches += results->GetCurSel() == 1 ? 1 : 0;
    }
    EXPECT_EQ(searches, 0);
    ASSERT_TRUE(WaitGui([&] { return results->GetCurSel() == 1; }, 2s));
    EXPECT_EQ(Main().GetSearchTree()->GetCount(), 1);   // dave
    EXPECT_EQ(Main().FindControl("SearchResultLabel")->GetText(), U("共搜索到1条记录"));
    // Return searches at once; Escape from the results returns to the trees.
    edit->SetText("a");
    TNotifyUI ret;
    ret.sType = "return";
    ret.pSender = edit;
    Main().OnReturn(ret);
    EXPECT_GE(Main().GetSearchTree()->GetCount(), 2);   // carol, dave
    // The result rows as the user sees them: icon, name and the account with the found text marked.
    EXPECT_TRUE(Main().GetWidget()->grab().save(QString::fromStdString(testing_support::OutputDir() + "/main-search-results.png")));
    Main().GetSearchTree()->SetFocus();
    Main().ResponseDefaultKeyEvent(platform::VK_ESCAPE);
    EXPECT_EQ(results->GetCurSel(), 0);
    EXPECT_EQ(Main().GetSearchTree()->GetCount(), 0);
    // SearchEngine 0 searches no friend; the flock search needs 2.
    client->Data().m_UserOptions.SearchEngine = 0;
    Main().SearchFriend();
    EXPECT_EQ(results->GetCurSel(), 0);
    static_cast<CEditUI*>(Main().FindControl("SearchFlockEdit"))->SetText(U("早盘"));
    Main().SearchFlock();
    EXPECT_EQ(results->GetCurSel(), 0);
    client->Data().m_UserOptions.SearchEngine = 2;
    Main().SearchFlock();
    EXPECT_EQ(results->GetCurSel(), 1);
    EXPECT_EQ(Main().GetSearchTree()->GetCount(), 1);
    TNotifyUI back;
    back.sType = "click";
    back.pSender = Main().FindControl("SearchReturnBtn");
    Main().OnClick(back);
    EXPECT_EQ(results->GetCurSel(), 0);
    EXPECT_EQ(Main().FindControl("SearchFlockTip")->GetText(), U("搜索群"));
    // The mode buttons store the page they switch to.
    for (const auto& [button, engine] : std::vector<std::pair<const char*, int>>{{"SearchForumBtn", 1}, {"SearchUserBtn", 2}, {"SearchFlockBtn", 0}}) {
        TNotifyUI click;
        click.sType = "click";
        click.pSender = Main().FindControl(button);
        Main().OnClick(click);
        EXPECT_EQ(client->Data().m_UserOptions.SearchEngine, engine) << button;
    }
    // The forum search: the query page with the URL-encoded GBK text, or the index page when empty.
    auto* forum = static_cast<CEditUI*>(Main().FindControl("SearchForumEdit"));
    forum->SetText(U("期货"));
    Main().ForumSearch();
    forum->SetText(QString());
    Main().ForumSearch();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NE(pages[0].find("/query.asp?key="), std::string::npos);
    EXPECT_EQ(pages[0].substr(pages[0].size() - 21), "&keyword=%C6%DA%BB%F5");
    EXPECT_EQ(pages[1].rfind("https://", 0), 0u);
    EXPECT_NE(pages[1].find("/index.asp?key="), std::string::npos);
}

// The results page that typing brings up takes no focus from the search edit: the edit keeps the window's
// keys as the user goes on typing, so Left moves its caret (it used to close the edit, and the next letters
// went nowhere) and Escape leaves the results.
TEST_F(MainWindowCommands, TheSearchEditKeepsItsKeysWhileItsResultsShow)
{
    auto* edit = static_cast<CEditUI*>(Main().FindControl("SearchUserEdit"));
    auto* results = static_cast<CTabLayoutUI*>(Main().FindControl("MainSearchOrShowTab"));
    auto* modes = static_cast<CTabLayoutUI*>(Main().FindControl("MainSearchModelTab"));
    ASSERT_TRUE(edit && results && modes);
    client->Data().m_UserOptions.SearchEngine = 1;
    modes->SelectItem(1);
    QWidget* line = edit->GetHostedWidget();
    ASSERT_NE(line, nullptr);
    for (const char* typed : {"zz", "e"}) {   // no friend matches, then some do
        TNotifyUI start;
        start.sType = "click";
        start.pSender = Main().FindControl("SearchUserTip");
        Main().OnClick(start);   // opens the edit, emptied, with the focus
        ASSERT_EQ(Main().GetPaintManager()->GetFocus(), edit) << typed;
        edit->SetText(QString());
        toolkit_test::TypeText(line, typed);
        ASSERT_TRUE(WaitGui([&] { return results->GetCurSel() == 1; }, 2s)) << typed;
        EXPECT_EQ(Main().GetPaintManager()->GetFocus(), edit) << typed;
        toolkit_test::Key(line, Qt::Key_Left);
        toolkit_test::TypeText(line, "x");
        EXPECT_TRUE(edit->IsVisible()) << typed;
        EXPECT_EQ(edit->GetText().toStdString(), std::string(typed).insert(std::strlen(typed) - 1, "x"));
        toolkit_test::Key(line, Qt::Key_Escape);
        EXPECT_EQ(results->GetCurSel(), 0) << typed;
    }
}

TEST_F(MainWindowCommands, RequestsOpenOneWindowEachAndFlockNoticesBecomeSystemLines)
{
    std::map<VLTWindowKind, MainInterfaceCommands::RequestWindowMaker>& makers = client->Main()->Commands().requestWindows;
    makers.clear();
    // Without the dialogs no window is made: the failure is logged and the payload freed.
    server->SendTo("alice", 130, [] {
        std::vector<uint8_t> body(108, 0);
        std::memcpy(body.data(), "erin", 4);
        std::memcpy(body.data() + 52, "alice", 5);
        return body;
    }());
    Pump(300);
    EXPECT_EQ(GetApp().GetWindowRegistry().Size(VLTWindowKind::AddUserReqInterface), 0u);
    // A maker standing in for the dialogs (the program's own makers taken out): one window per key, raised the
    // second time.
    int made = 0;
    std::vector<std::string> flockNames;
    for (VLTWindowKind kind : {VLTWindowKind::AddUserReqInterface, VLTWindowKind::AddUserRspInterface,
                               VLTWindowKind::AddFlockReqInterface, VLTWindowKind::AddFlockRspInterface})
        makers[kind] = [&](VLTWindowKind, const void*, const std::string& flockName) -> CWindowWnd* {
            ++made;
            flockNames.push_back(flockName);
            return new RequestStandIn();
        };
    testing_support::WithdrawingDesktop desktop;   // the request is made hidden, put on top, shown once
    for (int i = 0; i < 2; ++i)
        server->SendTo("alice", 130, [] {
            std::vector<uint8_t> body(108, 0);
            std::memcpy(body.data(), "erin", 4);
            std::memcpy(body.data() + 52, "alice", 5);
            return body;
        }());
    ASSERT_TRUE(WaitGui([&] { return GetApp().GetWindowRegistry().Contains(VLTWindowKind::AddUserReqInterface, "erin"); }, 5s));
    Pump(200);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(desktop.withdrawn.empty());
    // The friend request stands on top; a third request while it is minimised brings it back.
    CWindowWnd* request = GetApp().GetWindowRegistry().Find(VLTWindowKind::AddUserReqInterface, "erin");
    ASSERT_NE(request, nullptr);
    EXPECT_TRUE(request->GetWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    request->SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(request->IsIconic());
    server->SendTo("alice", 130, [] {
        std::vector<uint8_t> body(108, 0);
        std::memcpy(body.data(), "erin", 4);
        std::memcpy(body.data() + 52, "alice", 5);
        return body;
    }());
    ASSERT_TRUE(WaitGui([&] { return !request->IsIconic(); }, 5s));
    EXPECT_EQ(made, 1);
    // Answers to the user's own requests: a friend's agreement keyed by the answerer, a flock's admission
    // by the flock, one window each however often they come.
    for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> agreed(72, 0);
        std::memcpy(agreed.data(), "frank", 5);
        std::memcpy(agreed.data() + 52, "alice", 5);
        agreed[68] = 1;
        server->SendTo("alice", 131, agreed);
        std::vector<uint8_t> admitted(108, 0);
        std::memcpy(admitted.data(), "alice", 5);
        std::memcpy(admitted.data() + 52, "800002", 6);
        admitted[104] = 1;
        server->SendTo("alice", 157, admitted);
    }
    ASSERT_TRUE(WaitGui([&] { return GetApp().GetWindowRegistry().Contains(VLTWindowKind::AddUserRspInterface, "frank") &&
                                     GetApp().GetWindowRegistry().Contains(VLTWindowKind::AddFlockRspInterface, "800002"); }, 5s));
    Pump(200);
    EXPECT_EQ(made, 3);
    // A join application: for a flock of the user's a window keyed "flock-applicant"; for another, none.
    auto join = [](const char* flock) {
        std::vector<uint8_t> body(104, 0);
        std::memcpy(body.data(), "erin", 4);
        std::memcpy(body.data() + 52, flock, std::strlen(flock));
        return body;
    };
    server->SendTo("alice", 156, join("999999"));
    server->SendTo("alice", 156, join("800001"));
    ASSERT_TRUE(WaitGui([&] { return GetApp().GetWindowRegistry().Contains(VLTWindowKind::AddFlockReqInterface, "800001-erin"); }, 5s));
    EXPECT_EQ(made, 4);
    EXPECT_EQ(flockNames.back(), G("早盘交流群"));
    EXPECT_EQ(GetApp().GetWindowRegistry().Size(VLTWindowKind::AddFlockReqInterface), 1u);
    makers.clear();
    GetApp().GetWindowRegistry().CloseAll();

    // Flock notices: system lines of the flock's conversation; a peer's "[#" makes no link.
    FLOCK_FILE_SHARE_NOTICE share;
    vlt::CopyField(share.flockId, "800001");
    vlt::CopyField(share.fileName, "plan[#file].xls");
    vlt::CopyField(share.sharer, "bob");
    vlt::CopyField(share.sharerNick, G("李明"));
    share.shareNo = 7;
    EXPECT_EQ(MainInterface::FlockShareLine(share), G("李明 共享了一个文件， “plan[＃file].xls” [#share(7)]"));
    FLOCK_ALBUM_NOTICE album;
    vlt::CopyField(album.flockId, "800001");
    vlt::CopyField(album.uploader, "carol");
    album.albumNo = 12;
    album.pictureCount = 3;
    EXPECT_EQ(MainInterface::FlockAlbumLine(album), G("carol 上传图片 3 张 [#album(12)]"));
    // Through the link and the incoming-message handler to the flock's day file.
    CVLTMainWindowParts parts(client->Data(), GetApp().GetWindowRegistry());
    parts.Install();
    parts.FillMainWindowCommands(client->Main()->Commands());
    std::vector<uint8_t> body(sizeof album);
    std::memcpy(body.data(), &album, sizeof album);
    server->SendTo("alice", 305, body);
    auto dayFileHas = [&](const std::string& text) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(home.Path()))
            if (e.is_regular_file() && e.path().extension() == ".dat" && e.path().string().find("800001") != std::string::npos &&
                testing_support::ReadFile(e.path().string()).find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(WaitGui([&] { return dayFileHas(G("carol 上传图片 3 张 [#album(12)]")); }, 5s));
    body.assign(sizeof share, 0);
    std::memcpy(body.data(), &share, sizeof share);
    server->SendTo("alice", 302, body);
    EXPECT_TRUE(WaitGui([&] { return dayFileHas(G("李明 共享了一个文件， “plan[＃file].xls” [#share(7)]")); }, 5s));
    // Another client's error report: the administrator gets the topmost "上传错误文件" toast naming it.
    UPLOAD_ERROR_INFO error;
    vlt::CopyField(error.ownAccount, "dave");
    vlt::CopyField(error.text, "[2] [20260101 10:00:00]");
    body.assign(sizeof error, 0);
    std::memcpy(body.data(), &error, sizeof error);
    server->SendTo("alice", 249, body);
    MsgPopUpInterface* toast = nullptr;
    ASSERT_TRUE(WaitGui([&] {
        toast = GetApp().GetWindowRegistry().FindAs<MsgPopUpInterface>(VLTWindowKind::MsgPopUpInterface, "0-dave");
        return toast != nullptr;
    }, 5s));
    EXPECT_EQ(toast->Title(), G("上传错误文件"));
    EXPECT_EQ(toast->Message(), "[dave] [2] [20260101 10:00:00]");
    EXPECT_TRUE(toast->GetWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    GetApp().GetWindowRegistry().CloseKind(VLTWindowKind::MsgPopUpInterface);
    Pump(150);
}

TEST_F(MainWindowCommands, AFriendAcceptedIsFiledUnderTheGroupShownWithThatName)
{
    // frank is online: filed offline at first, he shows online once his profile has come.
    peer::ChatBot frank;
    ASSERT_TRUE(frank.Login(server->Port(0), "frank", "frank123"));
    uint64_t mark = server->LastSeq();
    Main().AddFriendToGroup(G("家人"), "frank", G("小方"));
    auto move = server->WaitFor(199, nullptr, 5s, mark);
    ASSERT_TRUE(move);
    EXPECT_EQ(peer::ReadText(move->body, 0, 12), "frank");
    EXPECT_EQ(peer::ReadU32(move->body, 12), 3u);
    EXPECT_TRUE(server->WaitFor(247, nullptr, 5s, mark));
    ASSERT_TRUE(WaitGui([&] { return ParentOf("frank") == "3-0"; }, 5s));
    EXPECT_TRUE(WaitGui([&] { return client->Data().GetFromFriendMap("frank")->user.state == 1; }, 5s));
    auto* family = dynamic_cast<CFriendTreeBaseNodeUI*>(Node("3-0"));
    ASSERT_NE(family, nullptr);
    EXPECT_TRUE(WaitGui([&] { return family->LabelText("GroupState") == "(1/2)"; }, 5s)) << family->LabelText("GroupState").toStdString();
    // A name no group shows: nothing.
    mark = server->LastSeq();
    Main().AddFriendToGroup(G("没有这个组"), "gina", "");
    Pump(100);
    EXPECT_FALSE(client->Data().GetFromFriendMap("gina"));
    EXPECT_TRUE(Sent(199, mark).empty());
    // A flock the user was admitted to: at the end of FlockTree at once.
    EXPECT_TRUE(Main().AddNewFlock("800009", G("新群")));
    CFriendTreeUI* flocks = Main().GetFlockTree();
    EXPECT_EQ(dynamic_cast<CTreeNodeUI*>(flocks->GetItemAt(flocks->GetCount() - 1))->GetName(), "800009");
    EXPECT_TRUE(client->Data().GetFromFlockMap("800009"));
    EXPECT_EQ(Main().GetGroupNameByKey("3-0"), G("家人"));
    EXPECT_EQ(Main().GetGroupNameByKey("9-0"), "");
}
