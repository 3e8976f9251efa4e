// A received message that cannot be stored: the program's box that says so is owned by the main window and
// comes above the chat the same message opened, not under it.
#include <gtest/gtest.h>

#include <QTimer>
#include <QWindow>

#include <filesystem>
#include <fstream>

#include "chat/ChatTestSupport.h"
#include "shell/CVLTClientApp.h"
#include "shell/MessageBoxTestSupport.h"

using namespace chat_test;

namespace {

// The one message box open, or null.
MessageBoxInterface* OpenBox()
{
    const std::vector<MessageBoxInterface*> open = shell_test::OpenMessageBoxes();
    return open.empty() ? nullptr : open.front();
}

using StoreFailureBox = ChatLinkFixture;

TEST_F(StoreFailureBox, IsOwnedByTheMainWindowAndComesAboveTheChatTheMessageOpened)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    client->data.m_UserOptions.PopwinWhenUserMsg = 0;   // a friend's message opens his chat
    // bob's history folder is taken by a file: no day file of his can be written.
    const std::string folder = home.Path() + "/users/alice/data/usermessages/bob";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
    std::ofstream(folder) << "not a folder";
    client->data.SetShellServices(&GetApp().GetShellServices());

    struct Seen {
        bool box = false, owned = false, chatShown = false, above = false;
        QString text;
    } seen;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        MessageBoxInterface* box = OpenBox();
        if (!box || seen.box) return;
        if (!box->GetWidget()->isActiveWindow()) return;   // shown; the keys and the top go to it once active
        seen.box = true;
        seen.text = box->GetPaintManager()->FindControl("MsgBoxContentTextLabel")->GetText();
        QWindow* transient = box->GetWidget()->windowHandle() ? box->GetWidget()->windowHandle()->transientParent() : nullptr;
        seen.owned = transient && transient == client->main->GetWidget()->windowHandle();
        MergeChatInterface* chat = client->Merged();
        seen.chatShown = chat && chat->IsWindowVisible() && chat->GetChatId() == "bob";
        seen.above = QApplication::activeWindow() == box->GetWidget();
        box->GetPaintManager()->Grab().save(QString::fromStdString(testing_support::OutputDir() + "/store-failure-box.png"));
        box->Close(1);
    });
    poll.start();
    ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", 1704067200, "[bs001]lost")));
    EXPECT_TRUE(WaitGui([&] { return seen.box; }, 15s));
    poll.stop();
    client->data.SetShellServices(nullptr);
    EXPECT_TRUE(seen.text.startsWith(QString::fromUtf8("收到的消息无法保存到聊天记录"))) << seen.text.toStdString();
    EXPECT_TRUE(seen.owned) << "the box has no owner";
    EXPECT_TRUE(seen.chatShown) << "the box came before the chat the message opened";
    EXPECT_TRUE(seen.above) << "the box is not the active window above the chat";
    ASSERT_TRUE(WaitGui([&] { return client->Merged() && client->Merged()->IsWindowVisible(); }));
    EXPECT_TRUE(ViewText(client->Merged()->GetShowEdit()).contains("lost"));
    Pump(150);
}

}  // namespace
