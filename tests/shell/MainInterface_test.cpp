// The main window on its own: placement, layout choice, state pictures, the timer table, initialisation per
// layout, the own presence menu, hot keys, and the clean-up.
#include "shell/MainInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "shell/CVLTAppShellServices.h"
#include "shell/Desktop.h"
#include "shell/IVLTTransferDBWindow.h"
#include "shell/MainWindowTestSupport.h"
#include "client/RecordingDesktop.h"
#include "support/TestSupport.h"
#include "support/WithdrawingDesktop.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListUI.h"
#include "toolkit/CMenuWnd.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/CTrayIcon.h"

using namespace main_test;

TEST(MainInterface, PlacesTheWindowFromStoredGeometryOrTheDefault)
{
    const QRect desktop(0, 0, 1920, 1080);
    const QSize primary(1920, 1080);
    const struct {
        int x, y, w, h;
        QRect expected;
        bool reset;
    } cases[] = {
        {-1, -1, -1, -1, QRect(1485, 95, 290, 700), true},     // first log-in on the machine
        {5000, 10, 290, 700, QRect(1485, 95, 290, 700), true},  // wholly off the screen
        {100, -1, 290, 700, QRect(1485, 95, 290, 700), true},   // one value unset
        {1800, 900, 290, 700, QRect(1800, 900, 290, 700), false},   // partly visible: kept
        {-200, 20, 290, 700, QRect(-200, 20, 290, 700), false},
        {-290, 20, 290, 700, QRect(1485, 95, 290, 700), true},  // ends exactly at the left edge
    };
    for (const auto& c : cases) {
        const auto place = MainInterface::PlaceWindow(c.x, c.y, c.w, c.h, desktop, primary);
        EXPECT_EQ(place.rect, c.expected) << c.x << "," << c.y;
        EXPECT_EQ(place.reset, c.reset) << c.x << "," << c.y;
    }
    // A second monitor to the right keeps a window placed there.
    const auto second = MainInterface::PlaceWindow(2500, 100, 290, 700, QRect(0, 0, 3840, 1080), primary);
    EXPECT_FALSE(second.reset);
}

TEST(MainInterface, LayoutStatePicturesHotKeyIdsAndTip)
{
    const struct {
        int song, type, layout;
    } layouts[] = {{0, 3, 306}, {1, 3, 388}, {0, 5, 306}, {1, 5, 388}, {0, 6, 411}, {1, 6, 411}};
    for (const auto& c : layouts) EXPECT_EQ(MainInterface::LayoutId(c.song, c.type), c.layout) << c.song << c.type;

    const struct {
        int presence, type, image;
    } pictures[] = {{0, 0, 293}, {1, 0, 294}, {2, 0, 292}, {3, 0, 291}, {4, 0, 409}, {4, 3, 294}, {7, 0, -1}};
    for (const auto& c : pictures) EXPECT_EQ(MainInterface::StateImageId(c.presence, c.type), c.image) << c.presence;

    EXPECT_EQ(MainInterface::HotKeyIdFromAtom(0xC000), 0);
    EXPECT_EQ(MainInterface::HotKeyIdFromAtom(0xC001), 1);
    EXPECT_EQ(MainInterface::TrayTip("", "10001"), "Quendal Finance-Velinta\n(10001)");
    EXPECT_EQ(MainInterface::TrayTip(QString(200, 'x'), "1").size(), 127);

    FRIEND_INFO f;
    f.groupId = 7;
    const struct {
        int type;
        const char* key;
    } keys[] = {{1, "0-1"}, {3, "7-0"}, {4, "7-0"}, {0, "7-0"}, {2, "7-2"}, {5, "7-5"}};
    for (const auto& c : keys) {
        f.user.userType = static_cast<uint8_t>(c.type);
        EXPECT_EQ(MainInterface::FriendGroupKey(f), c.key) << c.type;
    }
}

TEST(MainInterface, TimerTableMatchesTheMainWindowTimers)
{
    const struct {
        int id, period;
        bool oneShot;
    } timers[] = {
        {1001, 100, true},   {1002, 500, true},   {1005, 5000, true},  {1006, 100, true},  {1012, 100, true},
        {1013, 100, true},   {1018, 200, true},   {1024, 500, false},  {1025, 200, false}, {1026, 5, false},
        {1027, 200, true},   {1028, 1000, false}, {1037, 100, true},   {1055, 500, true},   {1056, 500, true},  {1060, 10, true},
        {1062, 2000, false}, {1063, 2000, false}, {1064, 500, true},
    };
    for (const auto& t : timers) {
        EXPECT_EQ(MainInterface::TimerPeriodMs(t.id), t.period) << t.id;
        EXPECT_EQ(MainInterface::IsOneShotTimer(t.id), t.oneShot) << t.id;
    }
    EXPECT_EQ(MainInterface::TimerPeriodMs(1003), 0);
}

class MainInterfaceWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        platform::SetProgramDir(home.Path());
        desktop.SetTrayAvailable(false);
        desktop.AnswerHotKeys(true);
        data.SetUserLink(link);
        SetOwnUser(data, "10001", "Alice", 0, 1, "sign here");
        data.m_UserOptions.UseAltW = 1;
    }
    void TearDown() override
    {
        CloseAndDelete(main);
    }
    MainInterface* Open()
    {
        main = MainInterface::CreateMainWindow(data, desktop.Get(), commands);
        Pump(5);
        return main;
    }
    QString Text(const char* name) { return main->FindControl(name) ? main->FindControl(name)->GetText() : QString("<none>"); }

    testing_support::TempDir home;
    testing_support::RecordingDesktop desktop;   // no tray unless a test says so; hot keys recorded, all succeed
    CVLTDataManager data;
    MainInterfaceCommands commands;   // nothing
    RecordingUserLink* link = new RecordingUserLink;
    MainInterface* main = nullptr;
};

// The main window never opens with its title bar off the screen: a stored place above the screen, or the
// default one on a screen lower than the window, is fitted into the work area.
TEST_F(MainInterfaceWindow, OpensWithItsTitleBarOnTheScreen)
{
    const QRect work = CWindowWnd::WorkAreaAt(QRect(0, 0, 1, 1));
    ASSERT_FALSE(work.isEmpty());
    const struct {
        int x, y, w, h;
    } cases[] = {{20, -300, 290, 700}, {-1, -1, -1, -1}, {20, work.bottom() - 10, 290, 700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.y);
        CLIENT_OPTIONS& o = data.m_ClientOptions;
        o.WinPosX = c.x;
        o.WinPosY = c.y;
        o.WinWidth = c.w;
        o.WinHeight = c.h;
        ASSERT_NE(Open(), nullptr);
        const QRect rc = main->GetWindowRect();
        EXPECT_TRUE(work.contains(rc.topLeft())) << rc.x() << "," << rc.y();
        EXPECT_LE(rc.bottom(), work.bottom());
        CloseAndDelete(main);
        main = nullptr;
    }
}

// The main window is made hidden, given its kind (no taskbar button beside a tray icon) and place, and
// shown once, or not at all when it is not to open at log-in; it is never hidden while being shown.
TEST_F(MainInterfaceWindow, OpensWithOneShowThatTheDesktopCannotUndo)
{
    const struct {
        int autoShow, tray;
        bool shown;
    } cases[] = {{1, 1, true}, {1, 0, true}, {0, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.autoShow * 10 + c.tray);
        desktop.SetTrayAvailable(c.tray == 1);
        data.m_ClientOptions.AutoMainWindow = c.autoShow;
        testing_support::WithdrawingDesktop manager;
        ASSERT_NE(Open(), nullptr);
        EXPECT_TRUE(manager.withdrawn.empty());
        EXPECT_EQ(main->IsWindowVisible(), c.shown);
        EXPECT_EQ(main->GetWidget()->windowType() == Qt::Tool, c.tray == 1);
        CloseAndDelete(main);
        main = nullptr;
    }
}

TEST_F(MainInterfaceWindow, InitialisesThePagesControlsTimersAndHotKeysOfLayout306)
{
    data.m_UserOptions.SearchEngine = 2;
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(main->GetSkinFile(), "306");
    EXPECT_EQ(MainInterface::Current(), main);
    EXPECT_EQ(MainInterface::CurrentHandle(), main->GetHWND());
    EXPECT_EQ(data.GetMainWindow(), main->GetHWND());
    for (const char* name : {"SetButton", "UserStateBtn", "signature_tip", "signature_edit", "MainSearchModelTab",
                             "FriendTree", "FlockTree", "RecentTree", "SearchTree", "drag", "ChengeGroupNameEdit"})
        EXPECT_NE(main->FindControl(name), nullptr) << name;
    EXPECT_NE(main->GetFriendTree(), nullptr);
    EXPECT_EQ(Text("UserNameLabel"), "Alice");
    EXPECT_EQ(Text("signature_tip"), "sign here");
    EXPECT_TRUE(main->FindControl("UserStateBtn")->GetBkImage().contains("res='294'"));
    EXPECT_EQ(static_cast<CTabLayoutUI*>(main->FindControl("MainSearchModelTab"))->GetCurSel(), 2);
    EXPECT_EQ(main->GetTrayIcon()->GetTip(), "Quendal Finance-Velinta\nAlice(10001)");
    for (int id : {1028, 1062, 1063}) EXPECT_TRUE(main->IsTimerActive(id)) << id;
    EXPECT_FALSE(main->IsTimerActive(1024));
    // Alt+W and Ctrl+Alt+P, each with its own id, for the main window.
    std::vector<testing_support::AskedHotKey> hotKeys = desktop.HotKeys();
    ASSERT_EQ(hotKeys.size(), 2u);
    EXPECT_EQ(hotKeys[0].modifiers, platform::MOD_ALT);
    EXPECT_EQ(hotKeys[0].vk, uint32_t('W'));
    EXPECT_EQ(hotKeys[1].modifiers, platform::MOD_CONTROL | platform::MOD_ALT);
    EXPECT_EQ(hotKeys[1].vk, uint32_t('P'));
    EXPECT_NE(hotKeys[0].id, hotKeys[1].id);
    for (const auto& key : hotKeys) EXPECT_EQ(key.hwnd, main->GetHWND());
    EXPECT_TRUE(main->IsAltWRegistered());

    // The clean-up releases both keys; the globals are cleared at the close already.
    desktop.ClearHotKeys();
    auto closed = main->GetClosedEvent();
    main->Close(0);
    ASSERT_TRUE(testing_support::WaitUntil([&] {
        Pump(1);
        return MainInterface::CurrentHandle() == nullptr;
    }, std::chrono::seconds(3)));
    EXPECT_FALSE(closed->IsSet());   // the deletion step comes later
    EXPECT_EQ(MainInterface::CurrentHandle(), nullptr);
    EXPECT_EQ(MainInterface::Current(), nullptr);
    EXPECT_EQ(data.GetMainWindow(), nullptr);
    ASSERT_TRUE(toolkit::WaitPumpingEvents(*closed, std::chrono::seconds(5)));
    main = nullptr;
    hotKeys = desktop.HotKeys();
    ASSERT_EQ(hotKeys.size(), 2u);
    EXPECT_FALSE(hotKeys[0].on);
    EXPECT_FALSE(hotKeys[1].on);
}

TEST_F(MainInterfaceWindow, ServiceAccountsGetLayout411WithoutFriendTree)
{
    SetOwnUser(data, "20001", "", 6, 1);
    data.m_UserOptions.UseAltW = 0;
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(main->GetSkinFile(), "411");
    EXPECT_EQ(main->GetFriendTree(), nullptr);
    EXPECT_EQ(main->FindControl("FriendTree"), nullptr);
    EXPECT_NE(main->GetFlockTree(), nullptr);
    EXPECT_FALSE(main->FindControl("signature_tip")->IsVisible());
    // An empty nickname shows the account, and the tip carries it twice.
    EXPECT_EQ(Text("UserNameLabel"), "20001");
    EXPECT_EQ(main->GetTrayIcon()->GetTip(), "Quendal Finance-Velinta\n20001(20001)");
    // UseAltW 0: only Ctrl+Alt+P.
    ASSERT_EQ(desktop.HotKeys().size(), 1u);
    EXPECT_EQ(desktop.HotKeys()[0].vk, uint32_t('P'));
    // The friend-list handlers leave a window without friend tree alone.
    main->UpdateSysGroup();
    main->UpdateFriend();
    EXPECT_EQ(main->VLTChangeHotKey_AltW(0), 0);   // never registered
    EXPECT_EQ(main->VLTChangeHotKey_AltW(1), 1);
    EXPECT_TRUE(main->IsAltWRegistered());
    EXPECT_EQ(main->VLTChangeHotKey_AltW(5), 0);
}

TEST_F(MainInterfaceWindow, AwayAtLogInShowsTheAutoReplyAndSongLayoutIs388)
{
    SetOwnUser(data, "10001", "Alice", 3, 3, "sign here");
    data.m_ClientOptions.SetFontSong = 1;
    vlt::CopyField(data.m_UserOptions.AutoReplyMsg, "back soon");
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(main->GetSkinFile(), "388");
    EXPECT_EQ(Text("signature_tip"), "back soon");
    EXPECT_TRUE(main->FindControl("UserStateBtn")->GetBkImage().contains("res='291'"));
}

TEST_F(MainInterfaceWindow, PresenceMenuSendsAndShowsTheOwnPresence)
{
    testing_support::WriteFile(home.Path() + "/VLTClient.ini",
                        "[logins]\r\nNum=3\r\n[User1]\r\nusername=30001\r\nonlinestate=1\r\n[User2]\r\nusername=10001\r\n"
                        "onlinestate=1\r\n[User3]\r\nusername=30003\r\nonlinestate=1\r\n");
    // A flock with the user and another member: the user's own row follows his presence (the server tells
    // only the others), the other member's stays as it is.
    auto* flock = new FLOCK_INFO();
    vlt::CopyField(flock->flockId, "900001");
    ASSERT_EQ(data.AddToFlockMap(flock), 0);
    for (const char* account : {"10001", "20002"}) {
        auto* member = new USER_INFO();
        vlt::CopyField(member->account, account);
        member->state = 1;
        data.AddToFlockUserMap("900001", member);
    }
    ASSERT_NE(Open(), nullptr);
    const struct {
        const char* item;
        int presence;
        const char* image;
        const char* line;
        bool away;
    } cases[] = {
        {"menu_busy", 2, "res='292'", "sign here", false},
        {"menu_away", 3, "res='291'", "编辑自动回复信息", true},   // empty AutoReplyMsg
        {"menu_hide", 4, "res='409'", "sign here", false},
        {"menu_online", 1, "res='294'", "sign here", false},
    };
    int sent = 0;
    for (const auto& c : cases) {
        CMenuWnd* menu = CMenuWnd::CreateMenu(main->GetHWND(), "362", "XML", QPoint(0, 0), nullptr, false);
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(menu->Choose(c.item));
        ASSERT_TRUE(testing_support::WaitUntil([&] {
            Pump(2);
            return data.GetOnlineState() == c.presence;
        }, std::chrono::seconds(3)));
        EXPECT_EQ(link->sent, ++sent) << c.item;
        EXPECT_TRUE(main->FindControl("UserStateBtn")->GetBkImage().contains(c.image)) << c.item;
        EXPECT_EQ(Text("signature_tip"), QString::fromUtf8(c.line)) << c.item;
        EXPECT_EQ(Text("signature_edit"), QString::fromUtf8(c.line)) << c.item;
        EXPECT_EQ(data.IsManualAway(), c.away) << c.item;
        EXPECT_EQ(int{data.GetFromFlockUserMap("900001", "10001")->state}, c.presence) << c.item;
        EXPECT_EQ(int{data.GetFromFlockUserMap("900001", "20002")->state}, 1) << c.item;
        // Only the own account's section is written.
        EXPECT_EQ(platform::GetPrivateProfileInt("User2", "onlinestate", -1, home.Path() + "/VLTClient.ini"), c.presence);
        EXPECT_EQ(platform::GetPrivateProfileInt("User1", "onlinestate", -1, home.Path() + "/VLTClient.ini"), 1);
        EXPECT_TRUE(main->IsTimerActive(1055)) << c.item;
    }
    // Offline (a reconnection): not written to the file, the tray turns 161 and flashes; a second offline
    // change while the icon is 161 starts nothing new.
    main->SetUserState(0, 0);
    EXPECT_EQ(platform::GetPrivateProfileInt("User2", "onlinestate", -1, home.Path() + "/VLTClient.ini"), 1);
    EXPECT_TRUE(main->FindControl("UserStateBtn")->GetBkImage().contains("res='293'"));
    EXPECT_TRUE(main->IsTimerActive(1056));
    EXPECT_TRUE(main->IsTimerActive(1024));
    main->OnTimer(1056);
    EXPECT_EQ(main->GetTrayPictureId(), 161);
    EXPECT_FALSE(main->IsTimerActive(1056));
    main->StopTimer(1024);
    main->SetUserState(0, 0);
    EXPECT_FALSE(main->IsTimerActive(1056));
    EXPECT_FALSE(main->IsTimerActive(1024));
    // Back online: 1055 brings 160 back and the flashing stops when nothing alerts.
    main->StartTimer(1024);
    main->OnTimer(1024);
    EXPECT_TRUE(main->IsTrayBlank());
    main->SetUserState(1, 0);
    EXPECT_FALSE(main->IsTrayBlank());
    EXPECT_FALSE(main->IsTimerActive(1024));
    main->OnTimer(1055);
    EXPECT_EQ(main->GetTrayPictureId(), 160);
}

TEST_F(MainInterfaceWindow, SearchEditsRestartTheirTimerAndCtrlFOpensTheShownPagesEdit)
{
    data.m_UserOptions.SearchEngine = 2;
    ASSERT_NE(Open(), nullptr);
    // Ctrl+F with the flock page shown opens the flock edit, not the hidden forum page's.
    CControlUI* flockEdit = main->FindControl("SearchFlockEdit");
    ASSERT_FALSE(flockEdit->IsVisible());
    main->OpenShownSearchEdit();
    EXPECT_TRUE(flockEdit->IsVisible());
    EXPECT_FALSE(main->FindControl("SearchForumEdit")->IsVisible());
    // Five changes: one timer, restarted by each; the search runs on its one tick.
    for (int i = 0; i < 5; ++i) main->GetPaintManager()->SendNotify(flockEdit, "textchanged");
    EXPECT_TRUE(main->IsTimerActive(1064));
    EXPECT_FALSE(main->IsTimerActive(1002));
    main->OnTimer(1064);
    EXPECT_FALSE(main->IsTimerActive(1064));   // one-shot
    // A click on the shown page's tip opens its edit.
    flockEdit->SetVisible(false);
    main->GetPaintManager()->SendNotify(main->FindControl("SearchFlockTip"), "click");
    EXPECT_TRUE(flockEdit->IsVisible());
}

namespace {

struct SlotWindow : IVLTTransferDBWindow {
    void SetTransferProgress(int percent) override { progress.push_back(percent); }
    void CloseTransferWindow(int result) override { closed.push_back(result); }
    std::vector<int> progress, closed;
};

}  // namespace

TEST_F(MainInterfaceWindow, TheConversionsProgressWindowIsDrivenFromAWorkerThroughItsSlot)
{
    ASSERT_NE(Open(), nullptr);
    const Desktop desktop = Desktop::Real();
    CVLTAppShellServices shell(desktop);
    // The calls come from the conversion's worker and are handed to the GUI thread, which goes on
    // running while the worker waits for it.
    auto fromWorker = [](const std::function<void()>& call) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            call();
            done.store(true);
        });
        for (int i = 0; i < 2500 && !done.load(); ++i) Pump(2);
        EXPECT_TRUE(done.load());
        worker.join();
        Pump(5);
    };
    // No window to make: nothing opens and the other calls do nothing.
    fromWorker([&] { shell.OpenTransferDBWindow(); });
    EXPECT_FALSE(main->IsTimerActive(1060));
    EXPECT_EQ(main->GetTransferDBWindow(), nullptr);
    fromWorker([&] { shell.SetTransferDBProgress(50); shell.CloseTransferDBWindow(1); });

    SlotWindow first, second, late, never;
    std::vector<SlotWindow*> made{&first, &second, &late, &never};
    main->Commands().makeTransferDBWindow = [&]() -> IVLTTransferDBWindow* {
        SlotWindow* next = made.front();
        made.erase(made.begin());
        return next;
    };
    // The worker's call returns with the window open, before any progress is reported.
    fromWorker([&] { shell.OpenTransferDBWindow(); });
    ASSERT_EQ(main->GetTransferDBWindow(), &first);
    main->OnTimer(1060);   // a tick of the timer keeps the open window
    EXPECT_EQ(main->GetTransferDBWindow(), &first);
    fromWorker([&] { shell.SetTransferDBProgress(33); shell.SetTransferDBProgress(66); });
    EXPECT_EQ(first.progress, (std::vector<int>{33, 66}));
    // The user closes it: the conversion goes on and its calls reach nothing.
    main->ForgetTransferDBWindow(&first);
    fromWorker([&] { shell.SetTransferDBProgress(100); shell.CloseTransferDBWindow(1); });
    EXPECT_EQ(first.progress, (std::vector<int>{33, 66}));
    EXPECT_TRUE(first.closed.empty());
    // The next one is closed by the conversion, with the slot emptied.
    main->OnTimer(1060);
    ASSERT_EQ(main->GetTransferDBWindow(), &second);
    fromWorker([&] { shell.SetTransferDBProgress(100); shell.CloseTransferDBWindow(1); });
    EXPECT_EQ(second.progress, (std::vector<int>{100}));
    EXPECT_EQ(second.closed, (std::vector<int>{1}));
    EXPECT_EQ(main->GetTransferDBWindow(), nullptr);

    // Opened by timer 1060 (the call made on the GUI thread) after a quick conversion has reported: the
    // window starts at the last progress; and none opens once the conversion has closed it.
    shell.OpenTransferDBWindow();
    EXPECT_TRUE(main->IsTimerActive(1060));
    shell.SetTransferDBProgress(50);
    shell.SetTransferDBProgress(100);
    main->OnTimer(1060);
    ASSERT_EQ(main->GetTransferDBWindow(), &late);
    EXPECT_EQ(late.progress, (std::vector<int>{100}));
    shell.CloseTransferDBWindow(1);
    shell.OpenTransferDBWindow();
    shell.SetTransferDBProgress(100);
    shell.CloseTransferDBWindow(1);
    Pump(40);
    EXPECT_EQ(main->GetTransferDBWindow(), nullptr);
    EXPECT_EQ(made.size(), 1u) << "a window opened after its conversion had ended";
    main->Commands().makeTransferDBWindow = {};
}
