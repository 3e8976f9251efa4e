// The chat windows in a client logged in to the test chat server on 127.0.0.1: opening a conversation from
// the friend tree, sending through the real link (frames read by a scripted peer account), received
// messages opening and filling the merged window, receipts and their time-out, typing notices.
#include <gtest/gtest.h>

#include <QTextBlock>

#include <cstring>

#include "chat/ChatTestSupport.h"
#include "controls/CFriendTreeUI.h"
#include "controls/CQDRichEdit.h"
#include "link/VLTMessageTypes.h"
#include "shell/ChatLinkFactory.h"
#include "toolkit/CTreeNodeUI.h"

using namespace chat_test;

namespace {


using ChatWindowsLink = ChatLinkFixture;

TEST_F(ChatWindowsLink, DoubleClickOpensTheMergedWindowAndEnterSendsAStampedPiece)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    DoubleClickFriend("bob");
    ASSERT_TRUE(WaitGui([&] { return client->Merged() != nullptr && client->Merged()->IsWindowVisible(); }));
    MergeChatInterface& window = *client->Merged();
    EXPECT_EQ(window.GetChatId(), "bob");
    EXPECT_EQ(window.GetChatType(), 0);
    EXPECT_EQ(client->registry.Size(VLTWindowKind::MergeChatInterface), 1u);
    // The profile asked for on opening arrives and fills the side pane.
    ASSERT_TRUE(WaitGui([&] { return window.FindControl("AccountLabel")->GetText() == "bob"; }));
    EXPECT_EQ(window.FindControl("UserNameLabel")->GetText(), QString::fromUtf8("李明(bob)"));

    // A text with an emoticon, put into the input the way the emoticon picker puts it, then Enter.
    CRichEditUI* input = window.GetInputEdit();
    CQDRichEdit::AddMsg(input, true, Gbk("你好").c_str(), &client->data.m_ChatFont, CQDRichEdit::kChatView, 0, "");
    CVLTFaceInfo* face = GetDataManager().GetFaceList().GetFace(12);
    ASSERT_NE(face, nullptr);
    CQDRichEdit::InsertFaceImage(input, true, face->m_strFileName, 12, 0);
    Key(input, Qt::Key_Return);
    EXPECT_EQ(input->GetTextLength(), 0);

    auto frame = bob.WaitFor(kUserMessage, [](const peer::PeerFrame&) { return true; }, 5s);
    ASSERT_TRUE(frame.has_value());
    const std::string wire = FrameText(*frame);
    ASSERT_GE(wire.size(), 7u);
    EXPECT_EQ(wire.substr(0, 3), "[bs");
    EXPECT_EQ(wire[6], ']');
    EXPECT_EQ(wire.substr(7), Gbk("你好") + "{#12#}");

    // Alice's own copy: her green header "王小丽(alice) hh:mm:ss", the body without the stamp.
    const QString shown = ViewText(window.GetShowEdit());
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8("王小丽(alice) "))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromUtf8("你好"))) << shown.toStdString();
    const auto index = window.GetMsgIndex();
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].headerLine, 0);
    EXPECT_EQ(index[0].firstLine, 1);
    const QTextBlock header = window.GetShowEdit()->GetDocument()->findBlockByNumber(0);
    EXPECT_EQ(header.begin().fragment().charFormat().foreground().color(), QColor(0x42, 0xB4, 0x75));
    // Written to alice's history.
    EXPECT_FALSE(client->data.GetChatHistoryList().GetLastMessageTime("bob").empty());

    // Bob answers: the receipt is not shown; his message is, under his blue header with his id as a link.
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", now, "[bs042]" + Gbk("收到"))));
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains(QString::fromUtf8("收到")); }));
    const QString both = ViewText(window.GetShowEdit());
    EXPECT_TRUE(both.contains(QString::fromUtf8("李明(bob) "))) << both.toStdString();
    EXPECT_FALSE(both.contains("[bs042]"));
    // Alice's client answered bob's stamped piece with its receipt.
    EXPECT_TRUE(bob.WaitFor(kUserMessage, [](const peer::PeerFrame& f) { return FrameText(f) == "[hz042]"; }, 5s).has_value());
    EXPECT_FALSE(SaveScreenshot(window, "chat-merged-bob.png").empty());
}

}  // namespace
