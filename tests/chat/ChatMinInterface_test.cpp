// The small window that stands for a hidden chat, in a client logged in to the test chat server: made
// minimised when bob writes and separate chats open minimised, once per chat, flashing while his messages
// wait; the desktop's close, move and maximise change nothing; its restore opens the chat (or runs the
// main window's Alt+W in the merged mode); it goes when the chat is shown or closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QScreen>

#include <cstdlib>

#include "chat/ChatMinInterface.h"
#include "chat/ChatTestSupport.h"

using namespace chat_test;

namespace {

struct ChatMinWindow : ChatLinkFixture {
    // alice in separate mode, chats popping up when a friend writes.
    void LogInSeparate()
    {
        LogInAlice();
        client->data.m_UserOptions.MergeDisplayChatWin = 0;
        client->data.m_UserOptions.PopwinWhenUserMsg = 0;
    }
    void BobWrites(peer::ChatBot& bob, int stamp, const char* text)
    {
        const int32_t now = CTimeValue::GetCurrentTime().GetTime();
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "[bs%03d]", stamp);
        ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", now, prefix + Gbk(text))));
    }
    ChatInterface* BobWindow() const { return client->windows.FindChatWindow(0, "bob"); }
};

// A desktop like the X window managers: a minimised window whose place or size changes is restored
// (mapped normally again), as a click on its taskbar button would.
struct RestoringDesktop : QObject {
    RestoringDesktop() { qApp->installEventFilter(this); }
    ~RestoringDesktop() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(object);
        if (widget && widget->isWindow() && widget->isVisible() && widget->isMinimized() &&
            (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
            ++restored;
            QMetaObject::invokeMethod(widget, [widget] { widget->setWindowState(Qt::WindowNoState); }, Qt::QueuedConnection);
        }
        return false;
    }
    int restored = 0;
};

TEST(ChatMinInterfaceIcon, FriendChatsInSeparateModeShow170AndEverythingElse171)
{
    struct Case { int chatType; bool merged; int picture; };
    for (const Case& c : {Case{0, false, 170}, Case{0, true, 171}, Case{1, false, 171}, Case{1, true, 171}})
        EXPECT_EQ(ChatMinInterface::IconPicture(c.chatType, c.merged), c.picture) << c.chatType << c.merged;
}

TEST_F(ChatMinWindow, AMessageOfBobMakesOneMinimisedStandInThatFlashesAndSwallowsSystemCommands)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInSeparate();
    BobWrites(bob, 11, "第一条");
    ASSERT_TRUE(WaitGui([&] { return BobWindow() && BobWindow()->GetMinChatWindow(); }));
    ChatInterface& chat = *BobWindow();
    ChatMinInterface* stand = chat.GetMinChatWindow();
    EXPECT_TRUE(chat.IsMinimisedOnly());
    EXPECT_FALSE(chat.IsWindowVisible());
    EXPECT_TRUE(stand->IsIconic());
    EXPECT_EQ(stand->GetWidget()->windowTitle(), QString::fromUtf8("李明(bob)"));
    EXPECT_FALSE(stand->GetWidget()->windowIcon().isNull());
    EXPECT_TRUE(stand->GetWidget()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(stand->GetWidget()->windowType(), Qt::Window);   // a taskbar button of its own
    // The message waits unshown, and the button flashes (timer 1023 of the stand-in, not of the chat).
    EXPECT_EQ(client->data.GetSizeFromUnShowChatMsgMap("0-bob"), 1);
    EXPECT_TRUE(stand->IsTimerActive(ChatMinInterface::kFlashTimer));
    EXPECT_FALSE(chat.IsTimerActive(ChatInterface::TM_FLASHWINDOW));
    ASSERT_TRUE(WaitGui([&] { return stand->GetFlashCount() >= 2; }));

    // A second message and a second request keep the one stand-in.
    BobWrites(bob, 12, "第二条");
    ASSERT_TRUE(WaitGui([&] { return client->data.GetSizeFromUnShowChatMsgMap("0-bob") == 2; }));
    EXPECT_FALSE(client->parts.Router().OnShowChatInterface(0, "bob", true));
    EXPECT_EQ(chat.GetMinChatWindow(), stand);

    // The desktop's close, Alt+F4, move, maximise and minimise do nothing to it.
    for (uint32_t command : {SC_CLOSE, SC_MAXIMIZE, SC_MOVE, SC_MINIMIZE, SC_SIZE}) {
        stand->SendMessage(WM_SYSCOMMAND, command, 0);
        stand->SendMessage(WM_CLOSE, 0, 0);
    }
    stand->GetWidget()->close();
    Pump(50);
    EXPECT_EQ(chat.GetMinChatWindow(), stand);
    EXPECT_FALSE(stand->IsDestroyed());
    EXPECT_TRUE(stand->IsIconic());
    EXPECT_FALSE(chat.IsWindowVisible());
}

TEST_F(ChatMinWindow, TheStandInIsPlacedBeforeItShowsSoTheDesktopLeavesItMinimised)
{
    RestoringDesktop desktop;
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInSeparate();
    BobWrites(bob, 41, "在吗");
    ASSERT_TRUE(WaitGui([&] { return BobWindow() && BobWindow()->GetMinChatWindow(); }));
    ChatInterface& chat = *BobWindow();
    ChatMinInterface* stand = chat.GetMinChatWindow();
    Pump(100);
    EXPECT_EQ(desktop.restored, 0);
    EXPECT_TRUE(chat.IsMinimisedOnly());
    EXPECT_FALSE(chat.IsWindowVisible());
    EXPECT_GE(client->data.GetSizeFromUnShowChatMsgMap("0-bob"), 1);   // still waiting unshown
    ASSERT_EQ(chat.GetMinChatWindow(), stand);
    EXPECT_TRUE(stand->IsIconic());
    // Centred on the screen all the same.
    const QRect area = stand->GetWidget()->screen()->availableGeometry();
    EXPECT_LE(std::abs(stand->GetWidget()->frameGeometry().center().x() - area.center().x()), 1);
}

TEST_F(ChatMinWindow, RestoringTheButtonOpensTheChatWithItsMessagesAndTheStandInGoes)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInSeparate();
    BobWrites(bob, 21, "你好");
    ASSERT_TRUE(WaitGui([&] { return BobWindow() && BobWindow()->GetMinChatWindow(); }));
    ChatInterface& chat = *BobWindow();
    ChatMinInterface* stand = chat.GetMinChatWindow();
    ASSERT_TRUE(WaitGui([&] { return stand->GetFlashCount() >= 1; }));
    // The desktop restores it (a click on its button).
    stand->GetWidget()->showNormal();
    ASSERT_TRUE(WaitGui([&] { return chat.IsWindowVisible(); }));
    EXPECT_FALSE(chat.IsMinimisedOnly());
    EXPECT_EQ(chat.GetMinChatWindow(), nullptr);
    EXPECT_EQ(chat.GetWidget()->windowTitle(), QString::fromUtf8("李明(bob)"));
    ASSERT_TRUE(WaitGui([&] { return ViewText(chat.GetShowEdit()).contains(QString::fromUtf8("你好")); }));
    EXPECT_EQ(client->data.GetSizeFromUnShowChatMsgMap("0-bob"), 0);
    // The next message shows at once.
    BobWrites(bob, 22, "再见");
    ASSERT_TRUE(WaitGui([&] { return ViewText(chat.GetShowEdit()).contains(QString::fromUtf8("再见")); }));
}

TEST_F(ChatMinWindow, InTheMergedModeTheRestoreRunsAltWAndClosingTheChatTakesTheStandIn)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInSeparate();
    BobWrites(bob, 31, "合并");
    ASSERT_TRUE(WaitGui([&] { return BobWindow() && BobWindow()->GetMinChatWindow(); }));
    // The option changed meanwhile: Alt+W opens the oldest waiting conversation, in the merged window.
    client->data.m_UserOptions.MergeDisplayChatWin = 1;
    BobWindow()->GetMinChatWindow()->SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_TRUE(WaitGui([&] { return client->Merged() && client->Merged()->GetChatId() == "bob"; }));
    EXPECT_TRUE(ViewText(client->Merged()->GetShowEdit()).contains(QString::fromUtf8("合并")));

    // Closing a hidden chat lets its stand-in go with it.
    client->data.m_UserOptions.MergeDisplayChatWin = 0;
    peer::ChatBot& carol = Bot("carol", "carol123");
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    ASSERT_TRUE(carol.Send(kUserMessage, peer::ChatBot::MessageBody("", "carol", "", "alice", now, "[bs032]hi")));
    ASSERT_TRUE(WaitGui([&] {
        ChatInterface* w = client->windows.FindChatWindow(0, "carol");
        return w && w->GetMinChatWindow();
    }));
    ChatInterface* carolChat = client->windows.FindChatWindow(0, "carol");
    auto closed = carolChat->GetMinChatWindow()->GetClosedEvent();
    carolChat->CloseChatInterface();
    EXPECT_TRUE(toolkit::WaitPumpingEvents(*closed, 5s));
}

// Quitting the program (the main window's close, MainInterface::QuitProgram) first closes the small window
// of every minimised chat, through the command the chat windows install; the chats themselves stay until
// the main window's clean-up.
TEST_F(ChatMinWindow, QuittingClosesTheStandInsOfEveryMinimisedChat)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    peer::ChatBot& carol = Bot("carol", "carol123");
    LogInSeparate();
    BobWrites(bob, 51, "一");
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    ASSERT_TRUE(carol.Send(kUserMessage, peer::ChatBot::MessageBody("", "carol", "", "alice", now, "[bs052]hi")));
    ChatInterface* carolChat = nullptr;
    ASSERT_TRUE(WaitGui([&] {
        carolChat = client->windows.FindChatWindow(0, "carol");
        return BobWindow() && BobWindow()->GetMinChatWindow() && carolChat && carolChat->GetMinChatWindow();
    }));
    auto bobClosed = BobWindow()->GetMinChatWindow()->GetClosedEvent();
    auto carolClosed = carolChat->GetMinChatWindow()->GetClosedEvent();
    const MainInterfaceCommands& hooks = client->main->Commands();
    ASSERT_TRUE(hooks.closeMinChats) << "the chat windows put in the quit's command";
    hooks.closeMinChats();
    EXPECT_EQ(BobWindow()->GetMinChatWindow(), nullptr);
    EXPECT_EQ(carolChat->GetMinChatWindow(), nullptr);
    EXPECT_TRUE(toolkit::WaitPumpingEvents(*bobClosed, 5s));
    EXPECT_TRUE(toolkit::WaitPumpingEvents(*carolClosed, 5s));
    EXPECT_EQ(client->windows.FindChatWindow(0, "carol"), carolChat);
}

}  // namespace
