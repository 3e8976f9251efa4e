// The toast: its text conversion, its slide, wait and hover driven tick by tick, updates, the two label
// layouts, the settings menu, the close button, a click on the message, and the main window's three
// creators (message, friend online, error file).
#include "app/VelintaProgram.h"
#include "client/RecordingDesktop.h"
#include "shell/MsgPopUpInterface.h"

#include <gtest/gtest.h>

#include "data/CVLTChatHistoryInfo.h"
#include "data/VLTWindowMessages.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "shell/CVLTClientApp.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/MainWindowTestSupport.h"
#include "shell/ShellText.h"
#include "client/RecordingDesktop.h"
#include "support/TestSupport.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CLabelUI.h"

using namespace main_test;

namespace {

// The toast takes its texts as GBK bytes while its labels give back a QString, so inputs and
// Title, Message and Sender values go through here, and label texts are compared with
// QString::fromUtf8.
std::string G(const char* utf8) { return shell::Gbk(utf8); }

// A 260-pixel toast at the right edge of this area has its left side at 1280 - 260 = 1020 and its
// bottom at 1000. The rectangles in the tests below follow from that.
const QRect kArea(0, 0, 1280, 1000);

// Gives each test a program on a recorded desktop and a logged-in own account. The data manager
// and the window registry are reached through global getters, so whatever a test puts into them
// has to be taken out again in TearDown.
class Toast : public testing::Test {
protected:
    // Declared before program, which takes desktop.Get() when it is constructed. Members are
    // destroyed in reverse order, so the desktop also outlives the program.
    testing_support::RecordingDesktop desktop;   // hot keys recorded, all succeed; its work area kArea
    VelintaProgram program{desktop.Get()};       // the program's parts, wired as main() wires them
protected:
    void SetUp() override
    {
        App();
        platform::SetProgramDir(m_dir.Path());
        desktop.SetWorkArea(kArea);
        SetOwnUser(data(), "alice", "Alice", 3, 1);
    }
    void TearDown() override
    {
        // The toasts go before the main window, and the pumping lets their closing finish, since a
        // toast leaves the registry only once events have run.
        registry().CloseKind(VLTWindowKind::MsgPopUpInterface);
        Pump(150);
        if (m_main) CloseAndDelete(m_main);
        // A friend or flock filed by one test would otherwise still be found by the next. The
        // stranger checks rely on starting with accounts that are not on file.
        data().ClearFriendMap();
        data().ClearFlockMap();
    }
    static CVLTDataManager& data() { return GetDataManager(); }
    static CVLTWindowRegistry& registry() { return GetApp().GetWindowRegistry(); }
    // Goes through the same static Show for a new toast and for an update, and returns null when
    // the toast is refused. The layout is brought up to date here so that a caller can read the
    // labels at once.
    MsgPopUpInterface* Show(int kind, const std::string& key, const std::string& title, const std::string& message,
                            const std::string& sender = std::string(),
                            MsgPopUpInterface::Kind how = MsgPopUpInterface::Kind::Message)
    {
        MsgPopUpInterface::Content c{kind, key, title, message, sender};
        MsgPopUpInterface* toast = MsgPopUpInterface::Show(data(), registry(), program.GetDesktop(), c, how);
        if (toast) toast->GetPaintManager()->UpdateLayout();
        return toast;
    }
    static QString LabelText(MsgPopUpInterface* toast, const char* name)
    {
        CControlUI* c = toast->GetPaintManager()->FindControl(name);
        // A missing label gives a text no test expects, so it cannot pass for a label that is
        // merely empty.
        return c ? c->GetText() : QString("<none>");
    }
    void OpenMain()
    {
        // Set before the window is created, so that hot keys it asks for are answered with
        // success.
        desktop.AnswerHotKeys(true);
        m_main = MainInterface::CreateMainWindow(data(), program.GetDesktop(), program.MainCommands());
        ASSERT_NE(m_main, nullptr);
    }

    testing_support::TempDir m_dir;
    // Stays null in tests that need no main window; TearDown closes it only when OpenMain has set
    // it.
    MainInterface* m_main = nullptr;
};

}  // namespace

TEST(ToastText, CodesBecomeWordsAndOpenCodesStayWithinTheText)
{
    // A closed {#...#} becomes [表情] and a closed <#...> becomes [图片], whatever stands between the
    // marks. An opening without its end is kept as plain text, also when it is the last thing in
    // the input.
    const struct {
        std::string in, out;
    } cases[] = {
        {"{#12#}" + G("你好") + "<#pic=abc>", G("[表情]你好[图片]")},
        {"a{#1#}{#2#}b", G("a[表情][表情]b")},
        {"x{#unclosed", "x{#unclosed"},
        {"x<#unclosed", "x<#unclosed"},
        {"{#", "{#"},
        {"<#", "<#"},
        {"<b>bold</b>", "<b>bold</b>"},             // markup is not a code
        {"\xC4{#1#}", "\xC4{#1#}"},                 // '{' as the second byte of a character is no opening
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MsgPopUpInterface::ConvertToastText(c.in), c.out) << c.in;

    // At most 255 bytes, never ending inside a character; only the first 1,023 bytes are read.
    std::string chinese;
    // Each character is two bytes in GBK, so this makes 400 bytes.
    for (int i = 0; i < 200; ++i) chinese += G("你");
    const std::string cut = MsgPopUpInterface::ConvertToastText("a" + chinese);
    EXPECT_EQ(cut.size(), 255u);
    // The leading 'a' makes the sum come out even: 1 + 127 * 2 = 255, so the longest allowed text
    // ends exactly after the 127th character.
    EXPECT_EQ(cut, std::string("a").append(chinese, 0, 254));
    // The code opens after 1,022 bytes, so a read of 1,023 bytes takes in its '{' and nothing
    // more. The result is cut to 255 bytes long before that point.
    const std::string late = std::string(1022, 'x') + "{#1#}";
    EXPECT_EQ(MsgPopUpInterface::ConvertToastText(late), std::string(255, 'x'));
}

TEST_F(Toast, SlidesUpWaitsAndSlidesDownTickByTick)
{
    // Kind 0 and key "bob" give the registry key "0-bob", which is looked for at the end of this
    // test.
    MsgPopUpInterface* toast = Show(0, "bob", G("Bob(bob)"), G("你好"));
    ASSERT_NE(toast, nullptr);
    EXPECT_TRUE(toast->IsSlidingUp());
    EXPECT_TRUE(toast->IsTimerActive(MsgPopUpInterface::TM_POPUP_SHOW));
    // The toast starts as a strip 10 pixels high at the bottom of the work area: 1280 - 260 = 1020
    // and 1000 - 10 = 990.
    EXPECT_EQ(toast->GetWindowRect(), QRect(1020, 990, 260, 10));
    // Slide-up: five steps of 2 pixels a tick, to 140, then the wait starts.
    const int expectedHeights[] = {20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140};
    for (int h : expectedHeights) {
        // The test calls OnTimer itself instead of waiting for the clock, so the number of ticks
        // is exact. Each tick adds 5 * 2 = 10 pixels while the bottom stays at 1000.
        toast->OnTimer(MsgPopUpInterface::TM_POPUP_SHOW);
        EXPECT_EQ(toast->GetWindowRect(), QRect(1020, 1000 - h, 260, h)) << h;
    }
    // Reaching 140 does not yet end the slide. Thirteen ticks bring the height from 10 to 140 and
    // the fourteenth switches to the wait, which is why other tests loop 14 times to get there.
    EXPECT_FALSE(toast->IsTimerActive(MsgPopUpInterface::TM_POPUP_WAIT));
    toast->OnTimer(MsgPopUpInterface::TM_POPUP_SHOW);
    EXPECT_FALSE(toast->IsTimerActive(MsgPopUpInterface::TM_POPUP_SHOW));
    EXPECT_FALSE(toast->IsSlidingUp());
    // The slide height goes back to 10 because the slide-down counts it up again: the visible
    // height is then 140 minus this value.
    EXPECT_EQ(toast->SlideHeight(), 10);
    EXPECT_TRUE(toast->IsTimerActive(MsgPopUpInterface::TM_POPUP_WAIT));
    EXPECT_EQ(toast->WaitCountdown(), 100);
    // The wait: 100 ticks, the next starts the slide-down.
    for (int i = 0; i < 100; ++i) toast->OnTimer(MsgPopUpInterface::TM_POPUP_WAIT);
    // A countdown of 0 is still part of the wait. Only tick 101 starts the slide-down, hence the
    // loops of 101 in the other tests.
    EXPECT_EQ(toast->WaitCountdown(), 0);
    EXPECT_FALSE(toast->IsTimerActive(MsgPopUpInterface::TM_POPUP_HIDE));
    toast->OnTimer(MsgPopUpInterface::TM_POPUP_WAIT);
    EXPECT_FALSE(toast->IsTimerActive(MsgPopUpInterface::TM_POPUP_WAIT));
    EXPECT_TRUE(toast->IsTimerActive(MsgPopUpInterface::TM_POPUP_HIDE));
    // Slide-down: the top goes down 2 pixels a step, the bottom stays; at 130 the toast closes.
    toast->OnTimer(MsgPopUpInterface::TM_POPUP_HIDE);
    // The first tick raises the slide height from 10 to 20, so 140 - 20 = 120 pixels remain and
    // the top is at 1000 - 120 = 880.
    EXPECT_EQ(toast->GetWindowRect(), QRect(1020, 880, 260, 120));
    // Eleven more ticks make twelve: the slide height is 20 + 110 = 130 and 10 pixels remain.
    for (int i = 0; i < 11; ++i) toast->OnTimer(MsgPopUpInterface::TM_POPUP_HIDE);
    EXPECT_EQ(toast->GetWindowRect(), QRect(1020, 990, 260, 10));
    // The toast is still registered with its last strip showing; the thirteenth tick finds 130
    // reached and closes it.
    EXPECT_TRUE(registry().Contains(VLTWindowKind::MsgPopUpInterface, "0-bob"));
    toast->OnTimer(MsgPopUpInterface::TM_POPUP_HIDE);
    // Closing completes through the event queue, so the registry is polled while events are
    // pumped.
    EXPECT_TRUE(testing_support::WaitUntil([] { Pump(5); return !registry().Contains(VLTWindowKind::MsgPopUpInterface, "0-bob"); }));
}

TEST_F(Toast, HoverHoldsTheToastAndLeavingStartsTheWaitAgain)
{
    // Held while sliding up: shown fully at once, and after the wait it closes without sliding down.
    MsgPopUpInterface* toast = Show(0, "bob", G("Bob(bob)"), "hi");
    ASSERT_NE(toast, nullptr);
    // Three ticks bring the height to 40, so the jump to 140 on hover can be told from an ordinary
    // step.
    for (int i = 0; i < 3; ++i) toast->OnTimer(MsgPopUpInterface::TM_POPUP_SHOW);
    // The pointer is given in screen coordinates and read by the TM_POPUP_MOUSE ticks, while the
    // mouse message carries a position inside the window. Both have to be supplied.
    toast->SetCursorForTest(QPoint(1100, 900));
    toast->HandleMessage(WM_MOUSEMOVE, 0, platform::MakeLParam(50, 50));
    EXPECT_TRUE(toast->IsHovered());
    EXPECT_FALSE(toast->IsTimerActive(MsgPopUpInterface::TM_POPUP_SHOW));
    EXPECT_TRUE(toast->IsTimerActive(MsgPopUpInterface::TM_POPUP_MOUSE));
    EXPECT_EQ(toast->GetWindowRect(), QRect(1020, 860, 260, 140));
    // Unlike a slide-up that ran to its end, this one leaves the slide height at 140 instead of
    // 10. That is past the 130 at which a slide-down closes, so the first hide tick will close the
    // toast without moving it.
    EXPECT_EQ(toast->SlideHeight(), 140);
    // The pointer within 10 pixels of the toast keeps it.
    toast->SetCursorForTest(QPoint(1012, 855));
    // The point (1012, 855) is outside the toast, but only 8 pixels left of 1020 and 5 above 860.
    for (int i = 0; i < 5; ++i) toast->OnTimer(MsgPopUpInterface::TM_POPUP_MOUSE);
    EXPECT_TRUE(toast->IsHovered());
    EXPECT_FALSE(toast->IsTimerActive(MsgPopUpInterface::TM_POPUP_WAIT));
    // Gone: the wait runs again; at its end the slide-down closes the toast at its first tick.
    toast->SetCursorForTest(QPoint(1000, 800));
    // Now the pointer is 20 pixels to the left and 60 above, beyond the margin, so a single tick
    // ends the hover.
    toast->OnTimer(MsgPopUpInterface::TM_POPUP_MOUSE);
    EXPECT_FALSE(toast->IsHovered());
    EXPECT_FALSE(toast->IsTimerActive(MsgPopUpInterface::TM_POPUP_MOUSE));
    EXPECT_EQ(toast->WaitCountdown(), 100);
    for (int i = 0; i < 101; ++i) toast->OnTimer(MsgPopUpInterface::TM_POPUP_WAIT);
    toast->OnTimer(MsgPopUpInterface::TM_POPUP_HIDE);
    EXPECT_EQ(toast->GetWindowRect(), QRect(1020, 860, 260, 140));   // not moved: closing
    EXPECT_TRUE(testing_support::WaitUntil([] { Pump(5); return !registry().Contains(VLTWindowKind::MsgPopUpInterface, "0-bob"); }));

    // Held while sliding down: it slides on from where it stands after the wait.
    toast = Show(0, "carol", G("Carol(carol)"), "hi");
    ASSERT_NE(toast, nullptr);
    // Here the slide-up runs to its end, so the slide height is reset to 10. Two hide ticks then
    // make it 30 and leave 140 - 30 = 110 pixels.
    for (int i = 0; i < 14; ++i) toast->OnTimer(MsgPopUpInterface::TM_POPUP_SHOW);
    for (int i = 0; i < 101; ++i) toast->OnTimer(MsgPopUpInterface::TM_POPUP_WAIT);
    toast->OnTimer(MsgPopUpInterface::TM_POPUP_HIDE);
    toast->OnTimer(MsgPopUpInterface::TM_POPUP_HIDE);
    EXPECT_EQ(toast->GetWindowRect(), QRect(1020, 890, 260, 110));
    toast->SetCursorForTest(QPoint(1100, 950));
    // Calls the hover handler directly; the pointer at (1100, 950) lies inside the toast, whose
    // top is at 890.
    toast->OnHover();
    EXPECT_FALSE(toast->IsTimerActive(MsgPopUpInterface::TM_POPUP_HIDE));
    toast->SetCursorForTest(QPoint(0, 0));
    toast->OnTimer(MsgPopUpInterface::TM_POPUP_MOUSE);
    for (int i = 0; i < 101; ++i) toast->OnTimer(MsgPopUpInterface::TM_POPUP_WAIT);
    toast->OnTimer(MsgPopUpInterface::TM_POPUP_HIDE);
    // The slide height was kept through the hover and the second wait: it goes from 30 to 40,
    // leaving 100 pixels. A slide begun afresh would show 120.
    EXPECT_EQ(toast->GetWindowRect(), QRect(1020, 900, 260, 100));
}

TEST_F(Toast, ASecondEventUpdatesTheOpenToastAndRestartsTheWait)
{
    MsgPopUpInterface* toast = Show(0, "bob", G("Bob(bob)"), "first");
    ASSERT_NE(toast, nullptr);
    for (int i = 0; i < 14; ++i) toast->OnTimer(MsgPopUpInterface::TM_POPUP_SHOW);
    for (int i = 0; i < 101; ++i) toast->OnTimer(MsgPopUpInterface::TM_POPUP_WAIT);
    toast->OnTimer(MsgPopUpInterface::TM_POPUP_HIDE);
    // The toast is caught in the middle of its slide-down, the state in which an update has the
    // most to undo.
    EXPECT_EQ(toast->GetWindowRect().height(), 120);

    // The same kind and key find the open toast, so Show returns the same pointer. It brings the
    // toast back to full height, stops the slide-down and sets the countdown to 100 again.
    EXPECT_EQ(Show(0, "bob", G("Bob(bob)"), "{#1#}second"), toast);
    EXPECT_EQ(registry().Size(VLTWindowKind::MsgPopUpInterface), 1u);
    // The text of an update goes through the same conversion as that of a new toast.
    EXPECT_EQ(LabelText(toast, "PopMsgMsgLabel"), QString::fromUtf8("[表情]second"));
    EXPECT_EQ(toast->GetWindowRect(), QRect(1020, 860, 260, 140));
    EXPECT_FALSE(toast->IsTimerActive(MsgPopUpInterface::TM_POPUP_HIDE));
    EXPECT_TRUE(toast->IsTimerActive(MsgPopUpInterface::TM_POPUP_WAIT));
    EXPECT_EQ(toast->WaitCountdown(), 100);
    // A flock's toast is another key, even with the same id.
    EXPECT_NE(Show(1, "bob", G("Traders(bob)"), "x", G("Bob（bob）：")), toast);
    EXPECT_EQ(registry().Size(VLTWindowKind::MsgPopUpInterface), 2u);
    // Nothing is shown without a key, a title or a message.
    EXPECT_EQ(Show(0, "", "t", "m"), nullptr);
    EXPECT_EQ(Show(0, "k", "", "m"), nullptr);
    EXPECT_EQ(Show(0, "k", "t", ""), nullptr);
}

TEST_F(Toast, FlockAndFriendLayoutsWithPlainTexts)
{
    MsgPopUpInterface* flock = Show(1, "90001", G("Traders(90001)"), "{#3#}" + G("大家好") + "<#x.png>", G("Bob（bob）："));
    ASSERT_NE(flock, nullptr);
    for (int i = 0; i < 14; ++i) flock->OnTimer(MsgPopUpInterface::TM_POPUP_SHOW);
    // Puts the window at its full place whatever the slide did, so that the layout and the saved
    // picture show the whole toast.
    flock->MoveWindow(QRect(1020, 860, 260, 140));
    flock->GetPaintManager()->UpdateLayout();
    CControlUI* name = flock->GetPaintManager()->FindControl("PopMsgNameLabel");
    CControlUI* msg = flock->GetPaintManager()->FindControl("PopMsgMsgLabel");
    ASSERT_TRUE(name && msg);
    EXPECT_TRUE(name->IsVisible());
    // With a sender line above it, the message label gets 40 pixels; in a friend's toast, where
    // that line is hidden, it gets 70.
    EXPECT_EQ(msg->GetFixedHeight(), 40);
    EXPECT_EQ(name->GetText(), QString::fromUtf8("Bob（bob）："));
    EXPECT_EQ(msg->GetText(), QString::fromUtf8("[表情]大家好[图片]"));
    EXPECT_EQ(LabelText(flock, "PopMsgUserLabel"), QString::fromUtf8("Traders(90001)"));
    ASSERT_TRUE(flock->GetPaintManager()->Grab().save(QString::fromStdString(testing_support::OutputDir() + "/toast-flock.png")));

    MsgPopUpInterface* friendToast = Show(0, "bob", G("Bob(bob)"), "<b>not bold</b> {c #FF0000}");
    ASSERT_NE(friendToast, nullptr);
    // No ticks were run for this toast, so it would otherwise still be the 10-pixel strip it
    // starts as.
    friendToast->MoveWindow(QRect(1020, 860, 260, 140));
    friendToast->GetPaintManager()->UpdateLayout();
    CControlUI* fname = friendToast->GetPaintManager()->FindControl("PopMsgNameLabel");
    CControlUI* fmsg = friendToast->GetPaintManager()->FindControl("PopMsgMsgLabel");
    EXPECT_FALSE(fname->IsVisible());
    EXPECT_EQ(fmsg->GetFixedHeight(), 70);
    // Neither <b> nor {c opens a code, as both need the '#' next to the bracket. The text
    // therefore reaches the label unchanged, and with HTML off it is shown letter by letter.
    EXPECT_EQ(fmsg->GetText(), QString("<b>not bold</b> {c #FF0000}"));
    EXPECT_FALSE(fmsg->IsShowHtml());
    ASSERT_TRUE(friendToast->GetPaintManager()->Grab().save(QString::fromStdString(testing_support::OutputDir() + "/toast-friend.png")));
    // The message toast never takes the focus, has no taskbar button and is not topmost.
    const Qt::WindowFlags flags = friendToast->GetWidget()->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_FALSE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(friendToast->GetWidget()->windowType(), Qt::Tool);
    EXPECT_TRUE(friendToast->GetWidget()->testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST_F(Toast, SettingsMenuTogglesTheOnlineToastAndCloseButtonCloses)
{
    data().m_UserOptions.PopwinWhenOnline = 0;
    // Comes before the menu is used, because the choice is also written to the user's
    // configuration file, which is read back below.
    data().CreateUserDir();
    MsgPopUpInterface* toast = Show(0, "bob", G("Bob(bob)"), "hi");
    ASSERT_NE(toast, nullptr);
    // Two rounds, since the menu entry toggles: the option goes from 0 to 1 and back to 0.
    for (int expected : {1, 0}) {
        TNotifyUI click;
        click.sType = "click";
        click.pSender = toast->GetPaintManager()->FindControl("SetBtn");
        toast->OnClick(click);
        CMenuWnd* menu = CMenuWnd::GetOpenMenu(toast->GetHWND());
        ASSERT_NE(menu, nullptr);
        ASSERT_NE(menu->FindItem("PopSetButtonMenu_Online"), nullptr);
        // The check mark shows the value before the choice: unchecked in the round that ends at 1,
        // checked in the round that ends at 0.
        EXPECT_EQ(toast->MenuChecks()["PopSetButtonMenu_Online"], expected == 0);
        menu->Choose("PopSetButtonMenu_Online");
        // The choice takes effect through events, so they are pumped before the option is read.
        Pump(30);
        EXPECT_EQ(data().m_UserOptions.PopwinWhenOnline, expected);
        // The default of -1 matches neither expected value, so an entry that was not written fails
        // the check too.
        EXPECT_EQ(platform::GetPrivateProfileInt("alert", "PopwinWhenOnline", -1, data().GetUserConfigPath()), expected);
    }
    TNotifyUI close;
    close.sType = "click";
    close.pSender = toast->GetPaintManager()->FindControl("CloseButton");
    toast->OnClick(close);
    EXPECT_TRUE(testing_support::WaitUntil([] { Pump(5); return registry().Size(VLTWindowKind::MsgPopUpInterface) == 0; }));
}

TEST_F(Toast, AClickOnTheMessageOpensTheConversationAndFilesAStranger)
{
    OpenMain();
    std::vector<std::pair<int, std::string>> opened;
    // Replaces the command of the open main window with a recorder, so a click is seen as the type
    // and id it asks for and no chat window opens.
    m_main->Commands().openChat = [&](int type, const std::string& id) { opened.emplace_back(type, id); };
    auto* flock = new FLOCK_INFO;
    vlt::CopyField(flock->flockId, "90001");
    data().AddToFlockMap(flock);

    // A flock on file opens its conversation and an unknown flock does not. An unknown account
    // opens one as well and is filed in the friend map.
    struct Case {
        int kind;
        std::string key;
        bool opens;
        bool stranger;
    } cases[] = {{1, "90001", true, false}, {1, "99999", false, false}, {0, "dave", true, true}};
    for (const Case& c : cases) {
        opened.clear();
        MsgPopUpInterface* toast = Show(c.kind, c.key, "title", "message");
        ASSERT_NE(toast, nullptr);
        toast->MoveWindow(QRect(1020, 860, 260, 140));
        toast->GetPaintManager()->UpdateLayout();
        // The centre is taken only after the move and the new layout, as the label's position
        // depends on the window's size.
        const QPoint at = toast->GetPaintManager()->FindControl("PopMsgMsgLabel")->GetPos().center();
        // A click needs both messages at the same point: the press and then the release.
        toast->HandleMessage(WM_LBUTTONDOWN, 1, platform::MakeLParam(at.x(), at.y()));
        toast->HandleMessage(WM_LBUTTONUP, 0, platform::MakeLParam(at.x(), at.y()));
        if (c.opens) {
            ASSERT_EQ(opened.size(), 1u) << c.key;
            EXPECT_EQ(opened[0], std::make_pair(c.kind, c.key));
        } else {
            EXPECT_TRUE(opened.empty()) << c.key;
        }
        // For the flock cases this also checks that a flock's id does not end up among the
        // friends.
        EXPECT_EQ(data().GetFromFriendMap(c.key.c_str()) != nullptr, c.stranger) << c.key;
        // The toast closes after the click in each case, also when no conversation could be
        // opened.
        EXPECT_TRUE(testing_support::WaitUntil([&] {
            Pump(5);
            return !registry().Contains(VLTWindowKind::MsgPopUpInterface, CVLTWindowRegistry::ConversationKey(c.kind, c.key));
        }));
    }
}

TEST_F(Toast, TheMainWindowsCreatorsBuildTheirTexts)
{
    OpenMain();
    auto* bob = new FRIEND_INFO;
    vlt::CopyField(bob->user.account, "bob");
    vlt::CopyField(bob->user.nickName, "Bob");
    data().AddToFriendMap(bob);
    auto* flock = new FLOCK_INFO;
    vlt::CopyField(flock->flockId, "90001");
    vlt::CopyField(flock->name, "Traders");
    data().AddToFlockMap(flock);

    // Sends one chat record through the main window and looks the toast up by its conversation
    // key. The result is null when no toast was made, which the recall case relies on.
    auto message = [&](int kind, const char* id, const char* sender, const char* name, const std::string& text) {
        CHAT_FLAG_INFO key;
        key.ChatType = kind;
        vlt::CopyField(key.ChatFlag, id);
        CVLTChatHistoryInfo record;
        record.SetSender(sender, name);
        record.SetText(text.data(), static_cast<int>(text.size()));
        m_main->ShowMsgPopUp(key, record);
        return registry().FindAs<MsgPopUpInterface>(VLTWindowKind::MsgPopUpInterface, CVLTWindowRegistry::ConversationKey(kind, id));
    };
    MsgPopUpInterface* toast = message(0, "bob", "bob", "Bob", "[bs001]hello {#2#}");
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->Title(), "Bob(bob)");
    // The [bs001] mark at the front is dropped and the face code converted before the text is
    // shown.
    EXPECT_EQ(toast->Message(), "hello " + G("[表情]"));
    EXPECT_EQ(toast->Sender(), "");
    toast = message(1, "90001", "bob", "Bob", "[bs002]all");
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->Title(), "Traders(90001)");
    // Only a flock's toast names the sender, as its title is taken by the flock; a friend's title
    // already says who wrote.
    EXPECT_EQ(toast->Sender(), G("Bob（bob）："));
    EXPECT_EQ(toast->Message(), "all");
    // A stranger's message: titled with his account, filed as a stranger.
    toast = message(0, "erin", "erin", "", "[bs003]hi");
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->Title(), "erin(erin)");
    EXPECT_NE(data().GetFromFriendMap("erin"), nullptr);
    // A recall is never toasted.
    EXPECT_EQ(message(0, "carol", "carol", "", "[ch000]recalled"), nullptr);

    // A friend coming online and an error file: topmost notices.
    m_main->ShowFriendOnlinePopUp("bob");
    // Bob's message toast from above is still open under the same key, so the notice replaces its
    // title and text.
    toast = registry().FindAs<MsgPopUpInterface>(VLTWindowKind::MsgPopUpInterface, "0-bob");
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->Title(), G("好友上线"));
    EXPECT_EQ(toast->Message(), G("Bob（bob）上线了"));
    // Closed first so that the next notice opens a window of its own, on which the topmost flag
    // can be checked.
    registry().CloseKind(VLTWindowKind::MsgPopUpInterface);
    Pump(150);
    m_main->ShowFriendOnlinePopUp("bob");
    toast = registry().FindAs<MsgPopUpInterface>(VLTWindowKind::MsgPopUpInterface, "0-bob");
    ASSERT_NE(toast, nullptr);
    EXPECT_TRUE(toast->GetWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    m_main->UploadErrorMsgPop("alice", "err.zip");
    // The notice is filed under kind 0 and the account, here the own one, so its key is "0-alice".
    toast = registry().FindAs<MsgPopUpInterface>(VLTWindowKind::MsgPopUpInterface, "0-alice");
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->Title(), G("上传错误文件"));
    EXPECT_EQ(toast->Message(), "[alice] err.zip");
    EXPECT_TRUE(toast->GetWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    // Each stands in the work area of the main window's desktop, read again as it moves.
    registry().CloseKind(VLTWindowKind::MsgPopUpInterface);
    Pump(150);
    // The area does not begin at zero, so its offset has to be counted in: 100 + 800 - 260 = 640
    // across and 50 + 600 - 10 = 640 down.
    desktop.SetWorkArea(QRect(100, 50, 800, 600));
    toast = message(0, "bob", "bob", "Bob", "[bs004]where");
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->GetWindowRect(), QRect(640, 640, 260, 10));
    // Changed while the toast is sliding. The next tick places it by the new area: 1024 - 260 =
    // 764 across and 700 - 20 = 680 down, with the height grown to 20 as usual.
    desktop.SetWorkArea(QRect(0, 0, 1024, 700));
    toast->OnTimer(MsgPopUpInterface::TM_POPUP_SHOW);
    EXPECT_EQ(toast->GetWindowRect(), QRect(764, 680, 260, 20));
}
