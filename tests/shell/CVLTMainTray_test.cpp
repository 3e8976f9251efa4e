// The main window's tray icon with the real toolkit objects offscreen: the unread list's placement, the
// alerting count under the three alert settings, the pictures and the flashing (every stop restores the
// icon), the desktop's clicks mapped onto the icon's mouse messages, the tray menu of layout 349, and the
// unread list itself (rows, ignore, open all) with a screenshot.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/MessageListInterface.h"
#include "shell/ShellTestSupport.h"
#include "support/TestSupport.h"
#include "controls/CFriendTreeUI.h"
#include "controls/CMsgListTreeNodeUI.h"

namespace {

using namespace std::chrono_literals;
using shell_test::MainStandIn;
using shell_test::WaitGui;

TEST(CVLTMainTray, PlacesTheUnreadListAtTheCursor)
{
    const struct {
        const char* what;
        QRect work;
        QPoint cursor;
        int count;
        QRect expect;
    } cases[] = {
        {"three conversations", QRect(0, 0, 1920, 1040), QPoint(1800, 1030), 3, QRect(1680, 867, 240, 173)},
        {"near the right edge", QRect(0, 0, 1920, 1040), QPoint(1850, 1030), 3, QRect(1680, 867, 240, 173)},
        {"exactly 120 from the edge", QRect(0, 0, 1920, 1040), QPoint(1800, 1030), 1, QRect(1680, 931, 240, 109)},
        {"119 from the edge", QRect(0, 0, 1920, 1040), QPoint(1801, 1030), 1, QRect(1680, 931, 240, 109)},
        {"work area below a top offset", QRect(0, 32, 1920, 1048), QPoint(900, 1060), 2, QRect(780, 939, 240, 141)},
        {"panel at the top", QRect(0, 32, 1920, 1048), QPoint(1890, 12), 2, QRect(1680, 32, 240, 141)},
        {"second screen", QRect(1920, 0, 1280, 1024), QPoint(3150, 1010), 1, QRect(2960, 915, 240, 109)},
        {"tray at the left edge", QRect(0, 0, 1600, 974), QPoint(12, 987), 2, QRect(0, 833, 240, 141)},
        {"left edge of a second screen", QRect(1920, 0, 1280, 1024), QPoint(1950, 1010), 1, QRect(1920, 915, 240, 109)},
    };
    for (const auto& c : cases) EXPECT_EQ(CVLTMainTray::PlaceMessageList(c.work, c.cursor, c.count), c.expect) << c.what;
}

void AddUnshown(CVLTDataManager& data, const std::string& key, const std::string& sender, const std::string& text)
{
    CVLTChatHistoryInfo record;
    record.SetSender(sender.c_str(), "");
    record.SetText(text.data(), static_cast<int>(text.size()));
    data.AddToUnShowChatMsgMap(key, &record);
}

TEST(CVLTMainTray, CountsAlertingConversationsByTheAlertSettings)
{
    CVLTDataManager data;
    data.AddToFlockMsgAlertMap("888", 3);
    data.AddToFlockMsgAlertMap("999", 1);
    AddUnshown(data, "0-bob", "bob", "hi");
    AddUnshown(data, "1-888", "carol", "quiet flock");
    AddUnshown(data, "1-999", "carol", "loud flock");
    const struct {
        int useCommon, commonType, expect;
    } cases[] = {
        {1, 3, 1},   // friends only
        {1, 1, 3},   // every conversation
        {1, 0, 3},
        {0, 1, 2},   // friends and the flocks not in mode 3
    };
    for (const auto& c : cases) {
        data.m_UserOptions.UseCommonFlockMsgAlert = c.useCommon;
        data.m_UserOptions.CommonFlockMsgAlertType = c.commonType;
        EXPECT_EQ(CVLTMainTray::CountAlerting(data), c.expect) << c.useCommon << "/" << c.commonType;
    }
}

struct TrayFixture : ::testing::Test {
    TrayFixture() : tray(data, registry, main), router(data, registry, tray, main)
    {
        main.tray = &tray;
        USER_DETAIL_INFO me;
        vlt::CopyField(me.user.account, "alice");
        vlt::CopyField(me.user.nickName, "Alice");
        data.SetOwnUserInfo(me);
        auto* bob = new FRIEND_INFO;
        vlt::CopyField(bob->user.account, "bob");
        vlt::CopyField(bob->user.nickName, "\xB2\xA8\xB2\xA8");   // 波波
        data.AddToFriendMap(bob);
        auto* flock = new FLOCK_INFO;
        vlt::CopyField(flock->flockId, "888");
        vlt::CopyField(flock->name, "\xBD\xBB\xD2\xD7\xD4\xB1");   // 交易员
        data.AddToFlockMap(flock);
        data.AddToFlockMsgAlertMap("888", 2);
    }
    ~TrayFixture() override
    {
        for (const auto& event : registry.CloseAll()) toolkit::WaitPumpingEvents(*event, 2s);
        CMenuWnd::CloseAll();
        // Lists closed earlier are deleted 100 ms after they closed; the registry must still be there.
        WaitGui([] { return false; }, 300ms);
    }
    CVLTWindowRegistry registry;
    CVLTDataManager data;
    MainStandIn main;
    CVLTMainTray tray;
    CVLTChatRouter router;
};

TEST_F(TrayFixture, PicturesAndFlashingAlwaysEndShown)
{
    ASSERT_TRUE(tray.Add());
    EXPECT_TRUE(tray.Icon().IsCreated());
    EXPECT_EQ(tray.Icon().GetTip(), QString::fromUtf8("Quendal Finance-Velinta\nAlice(alice)"));
    EXPECT_FALSE(CVLTMainTray::Picture(160).isNull());
    EXPECT_FALSE(CVLTMainTray::Picture(161).isNull());
    EXPECT_EQ(tray.GetPicture(), 160);

    // Five ticks of timer 1024 blank and restore in turn.
    const bool expectBlank[] = {true, false, true, false, true};
    for (bool blank : expectBlank) {
        EXPECT_TRUE(tray.OnTimer(CVLTMainTray::TM_FLASHTRAY));
        EXPECT_EQ(tray.Icon().IsBlank(), blank);
        EXPECT_EQ(tray.IsShown(), !blank);
    }
    // A stop while blank shows the icon again and sets the normal picture 500 ms later.
    tray.StopFlashing("test");
    EXPECT_FALSE(tray.Icon().IsBlank());
    EXPECT_TRUE(tray.IsShown());
    EXPECT_TRUE(main.IsTimerActive(CVLTMainTray::TM_TRAYNORMAL));
    EXPECT_TRUE(tray.OnTimer(CVLTMainTray::TM_TRAYOFFLINE));
    EXPECT_EQ(tray.GetPicture(), 161);
    ASSERT_TRUE(WaitGui([&] { return tray.GetPicture() == 160; }, 3s)) << "timer 1055 sets the normal picture";
    EXPECT_FALSE(main.IsTimerActive(CVLTMainTray::TM_TRAYNORMAL)) << "one-shot";
    EXPECT_FALSE(tray.OnTimer(1028)) << "not the tray's timer";

    // The real timer flashes while a conversation alerts, and the stop after the last one is shown ends it.
    AddUnshown(data, "0-bob", "bob", "hi");
    tray.StartFlashing("test");
    ASSERT_TRUE(WaitGui([&] { return tray.Icon().IsBlank(); }, 3s));
    tray.StopFlashingIfQuiet("still alerting");
    EXPECT_TRUE(tray.IsFlashing());
    data.DelListFromUnShowChatMsgMap("0-bob");
    tray.StopFlashingIfQuiet("quiet");
    EXPECT_FALSE(tray.IsFlashing());
    EXPECT_FALSE(tray.Icon().IsBlank());

    tray.Remove();
    EXPECT_FALSE(tray.Icon().IsCreated());
}

TEST_F(TrayFixture, DesktopClicksReachTheIconsActions)
{
    ASSERT_TRUE(tray.Add());
    // A click with nothing alerting opens no list.
    tray.Icon().OnActivated(QSystemTrayIcon::Trigger);
    shell_test::WaitGui([] { return false; }, 50ms);
    EXPECT_EQ(tray.GetMessageList(), nullptr);

    // With three alerting conversations a click opens the list ...
    AddUnshown(data, "0-bob", "bob", "hi");
    AddUnshown(data, "0-bob", "bob", "again");
    AddUnshown(data, "0-dave", "dave", "a stranger");
    AddUnshown(data, "1-888", "carol", "flock");
    tray.StartFlashing("test");
    tray.Icon().OnActivated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(WaitGui([&] { return tray.GetMessageList() != nullptr; }));
    MessageListInterface* list = tray.GetMessageList();
    ASSERT_EQ(list->Entries().size(), 3u);
    EXPECT_EQ(list->GetWindowRect().height(), 3 * 32 + 77);

    // ... and a click with the list open opens every listed conversation. None can be opened here (no chat
    // windows): every waiting message stays, and the tray goes on flashing.
    tray.Icon().OnActivated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(WaitGui([&] { return tray.GetMessageList() == nullptr; }));
    EXPECT_EQ(main.opened, (std::vector<std::string>{"0-bob", "0-dave", "1-888"}));
    EXPECT_EQ(data.GetUnShowChatMsgMapSize(), 3);
    EXPECT_TRUE(tray.IsFlashing());

    // A double click shows the main window; another icon's messages are ignored.
    tray.Icon().OnActivated(QSystemTrayIcon::DoubleClick);
    ASSERT_TRUE(WaitGui([&] { return main.shows == 1; }));
    main.SendMessage(WM_VLT_MAIN_TRAY, 161, WM_LBUTTONDBLCLK);
    EXPECT_EQ(main.shows, 1);

    // The context click opens the tray menu of layout 349.
    tray.Icon().OnActivated(QSystemTrayIcon::Context);
    ASSERT_TRUE(WaitGui([&] { return CMenuWnd::IsMenuOpen(main.GetHWND()); }));
    CMenuWnd* menu = CMenuWnd::GetOpenMenu(main.GetHWND());
    QStringList names;
    for (QAction* action : menu->GetMenu()->actions()) names << (action->isSeparator() ? "separator" : action->objectName());
    EXPECT_EQ(names, QStringList({"MainTrayMenu_Homepage", "MainTrayMenu_Forum", "separator", "MainTrayMenu_Online",
                                  "MainTrayMenu_Busy", "MainTrayMenu_Away", "MainTrayMenu_Hide", "separator",
                                  "MainTrayMenu_Logoff", "separator", "MainTrayMenu_Show", "MainTrayMenu_Quit"}));
    EXPECT_EQ(menu->FindItem("MainTrayMenu_Hide")->text(), QString::fromUtf8("隐身"));
    EXPECT_TRUE(menu->FindItem("MainTrayMenu_Hide")->isEnabled());
    menu->Choose("MainTrayMenu_Away");
    ASSERT_TRUE(WaitGui([&] { return main.menuClicks.size() == 1; }));
    EXPECT_EQ(main.menuClicks[0], "MainTrayMenu_Away");

    // For the own user type 3 "隐身" is disabled.
    USER_DETAIL_INFO me = data.GetOwnUserInfo();
    me.user.userType = 3;
    data.SetOwnUserInfo(me);
    ASSERT_TRUE(tray.OpenTrayMenu(QPoint(900, 700)));
    EXPECT_FALSE(CMenuWnd::GetOpenMenu(main.GetHWND())->FindItem("MainTrayMenu_Hide")->isEnabled());
}

TEST_F(TrayFixture, UnreadListShowsIgnoresAndOpensConversations)
{
    ASSERT_TRUE(tray.Add());
    AddUnshown(data, "0-bob", "bob", "hi");
    AddUnshown(data, "0-bob", "bob", "there");
    AddUnshown(data, "0-dave", "dave", "a stranger");
    AddUnshown(data, "1-888", "carol", "flock in tray mode");
    AddUnshown(data, "1-777", "carol", "a flock not in the flock map");
    MessageListInterface* list = tray.OpenMessageListInterface(QPoint(700, 590), QRect(0, 0, 800, 600));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(tray.OpenMessageListInterface(QPoint(700, 590), QRect(0, 0, 800, 600)), nullptr) << "one list at a time";
    EXPECT_EQ(list->GetWindowRect(), QRect(560, 600 - (4 * 32 + 77), 240, 4 * 32 + 77));
    ASSERT_EQ(list->Entries().size(), 3u);
    EXPECT_EQ(list->Entries()[0].name, "\xB2\xA8\xB2\xA8");
    EXPECT_EQ(list->Entries()[0].count, 2);
    EXPECT_EQ(list->Entries()[1].name, "dave") << "a stranger is listed under his account";
    EXPECT_EQ(list->Entries()[2].name, "\xBD\xBB\xD2\xD7\xD4\xB1");
    EXPECT_EQ(list->GetList()->GetCount(), 3);
    CControlUI* label = list->GetPaintManager()->FindControl("UserNameLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetText(), "Alice");

    list->GetPaintManager()->UpdateLayout();
    controls_test::Pump(20);
    const std::string png = testing_support::OutputDir() + "/unread-list.png";
    ASSERT_TRUE(list->GetWidget()->grab().toImage().save(QString::fromStdString(png)));

    // A row's ignore button drops that conversation only; the flashing goes on while others wait.
    tray.StartFlashing("test");
    auto* daveRow = dynamic_cast<CMsgListTreeNodeUI*>(list->GetList()->GetItemAt(1));
    ASSERT_NE(daveRow, nullptr);
    EXPECT_EQ(daveRow->GetCount(), 1);
    // The pointer over the row shows its ignore button in place of the count.
    controls_test::Mouse(*list, QEvent::MouseMove, daveRow->GetPos().center());
    list->GetPaintManager()->UpdateLayout();
    CControlUI* ignore = list->GetPaintManager()->FindSubControlByName(daveRow, "MsgListItemIgnoreBtn");
    ASSERT_NE(ignore, nullptr);
    controls_test::Mouse(*list, QEvent::MouseButtonPress, ignore->GetPos().center(), Qt::LeftButton);
    controls_test::Mouse(*list, QEvent::MouseButtonRelease, ignore->GetPos().center(), Qt::LeftButton);
    ASSERT_TRUE(WaitGui([&] { return tray.GetMessageList() == nullptr; }));
    EXPECT_EQ(data.GetSizeFromUnShowChatMsgMap("0-dave"), 0);
    EXPECT_EQ(data.GetSizeFromUnShowChatMsgMap("0-bob"), 2);
    EXPECT_TRUE(tray.IsFlashing());

    // A click on a row opens its conversation and closes the list.
    list = tray.OpenMessageListInterface(QPoint(700, 590), QRect(0, 0, 800, 600));
    ASSERT_NE(list, nullptr);
    list->GetPaintManager()->UpdateLayout();
    CControlUI* row = list->GetList()->GetItemAt(1);
    ASSERT_NE(row, nullptr);
    const QPoint onName = list->GetPaintManager()->FindSubControlByName(row, "MsgListItemNameLabel")->GetPos().center();
    controls_test::Mouse(*list, QEvent::MouseButtonPress, onName, Qt::LeftButton);
    controls_test::Mouse(*list, QEvent::MouseButtonRelease, onName, Qt::LeftButton);
    ASSERT_TRUE(WaitGui([&] { return tray.GetMessageList() == nullptr; }));
    EXPECT_EQ(main.opened, (std::vector<std::string>{"1-888"}));

    // "忽略全部" drops every unshown message, clears the unread marks of the friends and the flocks in the
    // recent list, and stops the flashing.
    for (const auto& [id, type] : {std::pair<std::string, int>{"bob", 0}, {"888", 1}}) {
        auto* recent = new RECENT_CHAT_DATA();
        vlt::CopyField(recent->ChatFlag, id);
        recent->ChatType = type;
        recent->unreadCount = 2;
        data.AddToRecentChatDataVec(recent, false);
    }
    list = tray.OpenMessageListInterface(QPoint(700, 590), QRect(0, 0, 800, 600));
    ASSERT_NE(list, nullptr);
    list->OnBtn_IgnoreAll();
    EXPECT_EQ(data.GetUnShowChatMsgMapSize(), 0);
    EXPECT_FALSE(tray.IsFlashing());
    EXPECT_EQ(data.GetFromRecentChatDataVec("bob", 0)->unreadCount, 0);
    EXPECT_EQ(data.GetFromRecentChatDataVec("888", 1)->unreadCount, 0);
    ASSERT_TRUE(WaitGui([&] { return tray.GetMessageList() == nullptr; }));
}

TEST_F(TrayFixture, UnreadListListsQuietFlocksOnlyWhenMentionedAndHidesAfterThePointerLeft)
{
    ASSERT_TRUE(tray.Add());
    for (const char* id : {"555", "556"}) {
        auto* flock = new FLOCK_INFO;
        vlt::CopyField(flock->flockId, id);
        vlt::CopyField(flock->name, id);
        data.AddToFlockMap(flock);
        data.AddToFlockMsgAlertMap(id, 3);
    }
    // A quiet flock (alert mode 3) is listed only when its oldest unshown message mentions the user.
    AddUnshown(data, "1-555", "carol", "[@Alice] look");
    AddUnshown(data, "1-555", "carol", "later");
    AddUnshown(data, "1-556", "carol", "no mention first");
    AddUnshown(data, "1-556", "carol", "[@alice] then one");
    AddUnshown(data, "0-bob", "bob", "hi");
    MessageListInterface* list = tray.OpenMessageListInterface(QPoint(700, 590), QRect(0, 0, 800, 600));
    ASSERT_NE(list, nullptr);
    std::vector<std::string> listed;
    for (const auto& entry : list->Entries()) listed.push_back(std::to_string(entry.kind) + "-" + entry.id);
    EXPECT_EQ(listed, (std::vector<std::string>{"0-bob", "1-555"}));

    list->Close(1);
    ASSERT_TRUE(WaitGui([&] { return tray.GetMessageList() == nullptr; }));

    // Hiding: while the pointer has not come within 50 pixels the list stays; once it came near, leaving by
    // more than 50 pixels closes the list at the next tick of its 500 ms timer.
    list = tray.OpenMessageListInterface(QPoint(700, 590), QRect(0, 0, 800, 600));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->IsTimerActive(MessageListInterface::TM_HIDEMSGLIST));
    const QRect rc = list->GetWindowRect();
    const struct {
        QPoint cursor;
        bool stays;
    } steps[] = {
        {QPoint(10, 10), true},                                  // far, never near yet
        {QPoint(rc.left() - 60, rc.top()), true},                // still not near
        {QPoint(rc.left() - 50, rc.top() + 5), true},            // within 50 pixels: near
        {QPoint(rc.left() + 5, rc.top() + 5), true},             // over it
        {QPoint(rc.left() - 51, rc.top() + 5), false},           // 51 pixels away: gone
    };
    for (const auto& step : steps) {
        list->SetCursorForTest(step.cursor);
        list->HandleMessage(WM_TIMER, MessageListInterface::TM_HIDEMSGLIST, 0);
        controls_test::Pump(10);
        EXPECT_EQ(tray.GetMessageList() != nullptr, step.stays) << step.cursor.x() << "," << step.cursor.y();
        if (!step.stays) break;
    }
    ASSERT_TRUE(WaitGui([&] { return tray.GetMessageList() == nullptr; }));
}

}  // namespace
