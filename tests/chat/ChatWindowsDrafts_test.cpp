// What the user typed in a chat and did not send outlives the chat's window in this run: closed by Escape or
// by its close button, in a window of its own or as a tab of the merged window, the chat opened again from the
// friend tree shows its input as it was left, and no other chat shows it.
#include <gtest/gtest.h>

#include <QTextEdit>

#include "chat/ChatTestSupport.h"
#include "toolkit/CButtonUI.h"

using namespace chat_test;

namespace {

class ChatWindowsDrafts : public ChatLinkFixture {
protected:
    // The window showing a friend's conversation in front, or null.
    ChatInterface* Shown(const std::string& account) const
    {
        if (client->data.m_UserOptions.MergeDisplayChatWin == 0) return client->windows.FindChatWindow(0, account);
        MergeChatInterface* merged = client->Merged();
        return merged && merged->GetChatId() == account ? merged : nullptr;
    }
    // Opens a friend's chat as the user does: a double click on his row of the friend tree (after one on his
    // group when it is closed).
    ChatInterface& OpenFromTree(const char* account)
    {
        CFriendTreeUI* tree = client->main->GetFriendTree();
        CTreeNodeUI* node = tree->FindNode(QString::fromLatin1(account));
        EXPECT_NE(node, nullptr) << account;
        QApplication::setActiveWindow(client->main->GetWidget());
        if (node && !node->IsVisible() && node->GetParentNode()) controls_test::Click(*client->main, node->GetParentNode(), true);
        EXPECT_TRUE(node && node->IsVisible()) << account;
        if (node) controls_test::Click(*client->main, node, true);
        EXPECT_TRUE(WaitGui([&] { return Shown(account) != nullptr; })) << account;
        ChatInterface* window = Shown(account);
        return *window;
    }
    // The frames of a type the client sent after a mark.
    std::vector<peer::RecordedFrame> SentAfter(uint64_t mark, uint16_t type) const
    {
        std::vector<peer::RecordedFrame> out;
        for (peer::RecordedFrame& frame : server->Frames())
            if (frame.seq > mark && frame.fromClient && frame.type == type) out.push_back(std::move(frame));
        return out;
    }
    // Empties every open chat's input and closes every chat window, so the next case starts with none.
    void CloseAll()
    {
        client->desktop.AnswerBoxes([](const testing_support::AskedBox&) { return 1; });
        std::vector<ChatInterface*> windows = client->windows.GetChatWindows();
        if (MergeChatInterface* merged = client->Merged()) windows.push_back(merged);
        for (ChatInterface* window : windows) {
            if (MergeChatInterface* merged = dynamic_cast<MergeChatInterface*>(window))
                for (const auto& [type, id] : merged->GetConversations()) merged->GetFromChatDataMap(type, id)->unsentInput = {};
            window->GetInputEdit()->SetText(QString());
            auto closed = window->GetClosedEvent();
            window->Close(1);
            EXPECT_TRUE(toolkit::WaitPumpingEvents(*closed, 5s));
        }
        client->desktop.AnswerBoxes({});
    }
};

struct DraftCase {
    const char* name;
    int merged;         // MergeDisplayChatWin
    bool escape;        // else the window's close button
    bool secondChat;    // carol's chat is open too, with a draft of its own
};

TEST_F(ChatWindowsDrafts, AClosedChatsDraftIsInItsInputWhenItOpensAgain)
{
    LogInAlice();
    const DraftCase cases[] = {
        {"own window, Escape", 0, true, false},
        {"own window, close button", 0, false, false},
        {"merged window, Escape", 1, true, false},
        {"merged window, close button", 1, false, false},
        {"merged tab, Escape", 1, true, true},           // only bob's tab closes
        {"merged tabs, close button", 1, false, true},   // the window closes with both, after its question
        {"own windows, Escape", 0, true, true},
    };
    // Characters the service cannot carry stay as typed (sending them is refused, never turned into "?").
    const QString before = QString::fromUtf8("明天 9:00 见 ñ 😀");
    const QString after = QString::fromUtf8(" ok");
    int shot = 0;
    for (const DraftCase& c : cases) {
        SCOPED_TRACE(c.name);
        client->data.m_UserOptions.MergeDisplayChatWin = c.merged;
        if (c.secondChat) controls_test::TypeCharacters(OpenFromTree("carol").GetInputEdit()->GetTextEdit(), "carol's");
        ChatInterface& bob = OpenFromTree("bob");
        CRichEditUI* input = bob.GetInputEdit();
        controls_test::TypeCharacters(input->GetTextEdit(), before);
        controls_test::Click(bob, bob.FindControl("AddExpressionButton"));
        ASSERT_TRUE(WaitGui([&] { return bob.GetFacePicker() != nullptr; }));
        ClickCell(*bob.GetFacePicker(), 3);
        ASSERT_TRUE(WaitGui([&] { return input->GetPictureCount() == 1; }));
        input->GetTextEdit()->moveCursor(QTextCursor::End);
        controls_test::TypeCharacters(input->GetTextEdit(), after);
        const QString typed = input->GetText();
        ASSERT_EQ(typed, before + QChar(0xFFFC) + after);
        RichPictureInfo emoticon;
        ASSERT_TRUE(input->GetPicture(0, emoticon));

        std::vector<QString> questions;
        client->desktop.AnswerBoxes([&](const testing_support::AskedBox& box) {
            questions.push_back(box.text);
            return 1;
        });
        auto closed = bob.GetClosedEvent();
        const bool windowGoes = !(c.merged && c.secondChat && c.escape);
        if (c.escape) Key(input, Qt::Key_Escape);
        else controls_test::Click(bob, bob.FindControl("CloseButton"));
        if (windowGoes) {
            ASSERT_TRUE(toolkit::WaitPumpingEvents(*closed, 5s));
        } else {
            ASSERT_TRUE(WaitGui([&] { return client->Merged()->GetFromChatDataMap(0, "bob") == nullptr; }));
        }
        client->desktop.AnswerBoxes({});
        EXPECT_EQ(questions.size(), c.merged && c.secondChat && !c.escape ? 1u : 0u);

        // Another chat shows none of it.
        EXPECT_EQ(OpenFromTree("dave").GetInputEdit()->GetText(), QString());
        // bob's chat opened again: the input as it was, the emoticon in its place.
        ChatInterface& again = OpenFromTree("bob");
        EXPECT_EQ(again.GetInputEdit()->GetText(), typed);
        RichPictureInfo back;
        ASSERT_TRUE(again.GetInputEdit()->GetPicture(0, back));
        EXPECT_EQ(back.number, emoticon.number);
        EXPECT_EQ(back.cp, emoticon.cp);
        EXPECT_FALSE(SaveScreenshot(again, "chat-draft-" + std::to_string(++shot) + ".png").empty());
        if (c.secondChat) {
            EXPECT_EQ(OpenFromTree("carol").GetInputEdit()->GetText(), QString("carol's"));
        }
        CloseAll();
    }
}

// The draft keeps what the service cannot carry as it was typed: sending it after the chat opened again is
// refused with the box that names those characters, and nothing goes to bob.
TEST_F(ChatWindowsDrafts, ADraftOpenedAgainIsRefusedAsTypedNotSentWithQuestionMarks)
{
    LogInAlice();
    client->data.m_UserOptions.MergeDisplayChatWin = 0;
    ChatInterface& bob = OpenFromTree("bob");
    controls_test::TypeCharacters(bob.GetInputEdit()->GetTextEdit(), QString::fromUtf8("café ñ 😀"));
    auto closed = bob.GetClosedEvent();
    Key(bob.GetInputEdit(), Qt::Key_Escape);
    ASSERT_TRUE(toolkit::WaitPumpingEvents(*closed, 5s));
    ChatInterface& again = OpenFromTree("bob");
    std::vector<QString> boxes;
    client->desktop.AnswerBoxes([&](const testing_support::AskedBox& box) {
        boxes.push_back(box.text);
        return 1;
    });
    const uint64_t mark = server->LastSeq();
    Key(again.GetInputEdit(), Qt::Key_Return);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].contains(QString::fromUtf8("ñ 😀\n"))) << boxes[0].toStdString();
    EXPECT_EQ(again.GetInputEdit()->GetText(), QString::fromUtf8("café ñ 😀"));
    // Mended, it goes, and it is the only message bob got.
    again.GetInputEdit()->SetText(QString());
    controls_test::TypeCharacters(again.GetInputEdit()->GetTextEdit(), QString::fromUtf8("café"));
    Key(again.GetInputEdit(), Qt::Key_Return);
    ASSERT_TRUE(WaitGui([&] { return !SentAfter(mark, kUserMessage).empty(); }));
    const std::vector<peer::RecordedFrame> sent = SentAfter(mark, kUserMessage);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(std::string(sent[0].body.begin(), sent[0].body.end()).find(Gbk("café")), std::string::npos);
    EXPECT_EQ(boxes.size(), 1u);
    client->desktop.AnswerBoxes({});
}

// A switch between the display modes moves each conversation with its input as it was: the one in front of the
// merged window and one behind it, into windows of their own and back.
TEST_F(ChatWindowsDrafts, ASwitchOfTheDisplayModeKeepsEveryInput)
{
    LogInAlice();
    client->data.m_UserOptions.MergeDisplayChatWin = 1;
    controls_test::TypeCharacters(OpenFromTree("carol").GetInputEdit()->GetTextEdit(), QString::fromUtf8("给陈静 ñ"));
    controls_test::TypeCharacters(OpenFromTree("bob").GetInputEdit()->GetTextEdit(), QString::fromUtf8("给李明 😀"));
    client->parts.Router().ChangeChatShowMode(0);
    ASSERT_TRUE(WaitGui([&] { return client->windows.GetChatWindows().size() == 2 && client->Merged() == nullptr; }));
    for (const auto& [account, text] : {std::pair{"bob", "给李明 😀"}, std::pair{"carol", "给陈静 ñ"}}) {
        ChatInterface* window = client->windows.FindChatWindow(0, account);
        ASSERT_NE(window, nullptr) << account;
        EXPECT_EQ(window->GetInputEdit()->GetText(), QString::fromUtf8(text)) << account;
    }
    client->parts.Router().ChangeChatShowMode(1);
    ASSERT_TRUE(WaitGui([&] { return client->windows.GetChatWindows().empty() && client->Merged() != nullptr; }));
    for (const auto& [account, text] : {std::pair{"bob", "给李明 😀"}, std::pair{"carol", "给陈静 ñ"}})
        EXPECT_EQ(OpenFromTree(account).GetInputEdit()->GetText(), QString::fromUtf8(text)) << account;
}

}  // namespace
