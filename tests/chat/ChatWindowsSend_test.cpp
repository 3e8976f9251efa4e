// Sending from the chat windows through the real link to the test chat server (frames read by scripted peer
// accounts), with a fixed clock: pieces and stamps, the limits and refusals, the send key, pasting and its undo
// steps, the typing notice, and receipts with their time-out.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextEdit>

#include <cstring>
#include <set>

#include "chat/ChatTestSupport.h"
#include "controls/CQDRichEdit.h"
#include "platform/Profile.h"
#include "toolkit/CMenuWnd.h"

using namespace chat_test;

namespace {

using ChatWindowsSend = ChatLinkFixture;

constexpr int32_t kNow = 1700000000;

int32_t FrameTime(const peer::PeerFrame& f)
{
    int32_t t = 0;
    std::memcpy(&t, f.body.data() + 76, 4);
    return t;
}

TEST_F(ChatWindowsSend, PiecesStampsLimitsAndRefusals)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    int millis = 6;
    client->desktop.SetClock([] { return kNow; }, [&millis] { return ++millis; });
    CRichEditUI* input = window.GetInputEdit();
    std::size_t seen = 0, probes = 0;
    // Sends what the input holds and returns the texts of the frames bob got for it (a probe after it
    // proves that nothing else came).
    auto send = [&](const std::string& gbk) {
        SetInput(input, gbk);
        window.SendMsg();
        SetInput(input, "probe");
        window.SendMsg();
        auto probe = bob.WaitFor(kUserMessage, [](const peer::PeerFrame& f) { return FrameText(f).substr(7) == "probe"; }, 5s, probes++);
        std::vector<std::string> texts;
        const auto frames = bob.Received(kUserMessage);
        std::size_t i = seen;
        for (; i < frames.size(); ++i) {
            const std::string t = FrameText(frames[i]);
            if (t.substr(7) == "probe") break;
            texts.push_back(t);
            EXPECT_EQ(FrameTime(frames[i]), kNow);
        }
        seen = i + 1;
        EXPECT_TRUE(probe.has_value());
        return texts;
    };
    const std::string han = Gbk("中");
    const struct {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {std::string(1800, 'a'), {std::string(1800, 'a')}},
        {std::string(1801, 'b'), {std::string(1800, 'b'), "b"}},
        {std::string(1799, 'c') + han + "d", {std::string(1799, 'c'), han + "d"}},
        {"x<#pic=unfinished", {"x<#pic=unfinished"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const auto texts = send(c.text);
        ASSERT_EQ(texts.size(), c.pieces.size()) << c.text.size();
        std::set<std::string> stamps;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(texts[i].substr(0, 3), "[bs");
            EXPECT_EQ(texts[i].substr(7), c.pieces[i]);
            stamps.insert(texts[i].substr(0, 7));
        }
        EXPECT_EQ(stamps.size(), texts.size()) << "each piece has its own stamp";
    }
    EXPECT_EQ(input->GetTextLength(), 0);

    // Own user type 1: 5,000 bytes go as one piece, 5,001 are refused and the input is kept.
    USER_DETAIL_INFO me = client->data.GetOwnUserInfo();
    me.user.userType = 1;
    client->data.SetOwnUserInfo(me);
    const auto whole = send(std::string(5000, 'e'));
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].substr(7), std::string(5000, 'e'));
    SetInput(input, std::string(5001, 'f'));
    window.SendMsg();
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains(QString::fromUtf8("消息内容过长，禁止发送。")); }));
    EXPECT_EQ(input->GetTextLength(), 5001);
    me.user.userType = 0;
    client->data.SetOwnUserInfo(me);

    // Offline: the refusal line, nothing sent, the input kept.
    client->data.SetOnlineState(0, 0);
    SetInput(input, "offline text");
    window.SendMsg();
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains(QString::fromUtf8("当前为离线状态，无法发送消息。")); }));
    EXPECT_EQ(input->GetTextLength(), 12);
    client->data.SetOnlineState(1, 0);
    const auto after = send("after");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].substr(7), "after");
}

TEST_F(ChatWindowsSend, SendKeyMenuSwitchesEnterAndCtrlEnterAndSavesTheStyle)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    CControlUI* sendButton = window.FindControl("SendMsgBtn");
    EXPECT_EQ(sendButton->GetToolTip(), QString::fromUtf8("按Enter键发送消息，按Ctrl+Enter键换行"));
    window.ShowSendKeyMenu();
    CMenuWnd* menu = window.GetOpenMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->FindItem("SendButtonMenu_Enter")->isChecked());
    EXPECT_FALSE(menu->FindItem("SendButtonMenu_CtrlEnter")->isChecked());
    EXPECT_FALSE(menu->FindItem("SendButtonMenu_Merge")->isEnabled());
    ASSERT_TRUE(menu->Choose("SendButtonMenu_CtrlEnter"));
    ASSERT_TRUE(WaitGui([&] { return client->data.m_UserOptions.SendMessageStyle == 1; }));
    EXPECT_EQ(platform::GetPrivateProfileInt("options", "SendMessageStyle", -1, client->data.GetUserConfigPath()), 1);
    EXPECT_EQ(sendButton->GetToolTip(), QString::fromUtf8("按Ctrl+Enter键发送消息，按Enter键换行"));
    // Enter is now a line break, Ctrl+Enter sends.
    CRichEditUI* input = window.GetInputEdit();
    SetInput(input, "one");
    Key(input, Qt::Key_Return);
    EXPECT_GT(input->GetTextLength(), 3);
    Key(input, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(input->GetTextLength(), 0);
    EXPECT_TRUE(bob.WaitFor(kUserMessage, [](const peer::PeerFrame& f) { return FrameText(f).substr(7, 3) == "one"; }, 5s).has_value());
}

TEST_F(ChatWindowsSend, CtrlVPastesTheClipboardTextAsPlainText)
{
    Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    QGuiApplication::clipboard()->setText(QString::fromUtf8("粘贴的文字"));
    CRichEditUI* input = window.GetInputEdit();
    Key(input, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(window.IsTimerActive(ChatInterface::TM_PASTE));
    ASSERT_TRUE(WaitGui([&] { return input->GetDocument()->toPlainText() == QString::fromUtf8("粘贴的文字"); }));
}

// The input takes back one step at a time: the last typing, then the paste, then the typing before it; a pasted
// picture and an emoticon from the picker are steps of their own too. Ctrl+Y and Ctrl+Shift+Z bring them back,
// and the line then goes with its pictures in their places.
TEST_F(ChatWindowsSend, CtrlZTakesBackTheLastTypingOrPasteAndCtrlYBringsItBack)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    CRichEditUI* input = window.GetInputEdit();
    QTextEdit* edit = input->GetTextEdit();
    auto type = [&](const QString& text) {
        for (QChar c : text) Key(input, 0, Qt::NoModifier, QString(c));
    };
    auto paste = [&](const std::function<bool()>& in) {
        Key(input, Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(WaitGui([&] { return !window.IsTimerActive(ChatInterface::TM_PASTE) && in(); }));
    };
    const QString object(QChar::ObjectReplacementCharacter);
    auto text = [&] { return edit->toPlainText(); };
    auto shown = [&] { return text().toStdString(); };
    type("abc ");
    QGuiApplication::clipboard()->setText("xyz");
    paste([&] { return text() == "abc xyz"; });
    type(" q");
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(QColor(0x20, 0x80, 0xE0));
    QGuiApplication::clipboard()->setImage(picture);
    paste([&] { return input->GetPictureCount() == 1; });
    window.GetPaintManager()->SendNotify(window.FindControl("AddExpressionButton"), "click");
    ASSERT_NE(window.GetFacePicker(), nullptr);
    ClickCell(*window.GetFacePicker(), 104);
    ASSERT_TRUE(WaitGui([&] { return input->GetPictureCount() == 2; }));
    type(" r");
    const QString all = "abc xyz q" + object + object + " r";
    ASSERT_EQ(shown(), all.toStdString());
    // Each Ctrl+Z: what the input holds after it, and its pictures.
    const struct {
        QString text;
        int pictures;
    } steps[] = {{"abc xyz q" + object + object, 2}, {"abc xyz q" + object, 1}, {"abc xyz q", 0}, {"abc xyz", 0},
                 {"abc ", 0}};
    for (const auto& step : steps) {
        Key(input, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(shown(), step.text.toStdString());
        EXPECT_EQ(input->GetPictureCount(), step.pictures) << step.text.toStdString();
    }
    // Back, with Ctrl+Y and Ctrl+Shift+Z in turn.
    for (int i = static_cast<int>(std::size(steps)) - 2; i >= -1; --i) {
        if (i % 2 == 0) Key(input, Qt::Key_Y, Qt::ControlModifier);
        else Key(input, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(shown(), (i >= 0 ? steps[i].text : all).toStdString());
    }
    window.SendMsg();
    auto frame = bob.WaitFor(kUserMessage, nullptr, 5s);
    ASSERT_TRUE(frame.has_value());
    const std::string sent = FrameText(*frame).substr(7);
    EXPECT_EQ(sent.substr(0, 9), "abc xyz q");
    EXPECT_EQ(sent.substr(9 + 6 + 32 + 1), "{#104#} r") << sent;   // after the picture's "<#pic=" name ">"
    EXPECT_EQ(sent.substr(9, 6), "<#pic=") << sent;
}

TEST_F(ChatWindowsSend, TypingNoticeGoesToFriendsOnlyAndEndsWhenTheWindowLeavesThem)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    CRichEditUI* input = window.GetInputEdit();
    auto states = [&] {
        std::vector<int> out;
        for (const auto& f : bob.Received(kInputState)) out.push_back(f.body.size() >= 25 ? f.body[24] : -1);
        return out;
    };
    Key(input, Qt::Key_A, Qt::NoModifier, "a");
    Key(input, Qt::Key_B, Qt::NoModifier, "b");
    ASSERT_TRUE(bob.WaitFor(kInputState, nullptr, 5s).has_value());
    EXPECT_TRUE(window.IsTimerActive(ChatInterface::TM_INPUTSTATE));
    window.OnTimer(ChatInterface::TM_INPUTSTATE);   // 2 s after the last key
    ASSERT_TRUE(bob.WaitFor(kInputState, nullptr, 5s, 1).has_value());
    EXPECT_EQ(states(), (std::vector<int>{1, 0}));

    // Typing again, then leaving bob for the flock ends the notice at once; typing in the flock sends nothing.
    Key(input, Qt::Key_C, Qt::NoModifier, "c");
    ASSERT_TRUE(bob.WaitFor(kInputState, nullptr, 5s, 2).has_value());
    window.ShowConversation(1, "800001");
    ASSERT_TRUE(bob.WaitFor(kInputState, nullptr, 5s, 3).has_value());
    Key(window.GetInputEdit(), Qt::Key_D, Qt::NoModifier, "d");
    window.OnTimer(ChatInterface::TM_INPUTSTATE);
    Pump(200);
    EXPECT_EQ(states(), (std::vector<int>{1, 0, 1, 0}));

    // Bob types to alice: his title says so until his notice ends.
    window.ShowConversation(0, "bob");
    std::vector<uint8_t> notice(25, 0);
    std::memcpy(notice.data(), "bob", 3);
    std::memcpy(notice.data() + 12, "alice", 5);
    notice[24] = 1;
    ASSERT_TRUE(bob.Send(kInputState, notice));
    ASSERT_TRUE(WaitGui([&] { return window.FindControl("UserNameLabel")->GetText() == QString::fromUtf8("李明(bob)(正在输入...)"); }));
    notice[24] = 0;
    ASSERT_TRUE(bob.Send(kInputState, notice));
    ASSERT_TRUE(WaitGui([&] { return window.FindControl("UserNameLabel")->GetText() == QString::fromUtf8("李明(bob)"); }));
}

TEST_F(ChatWindowsSend, ReceiptsConfirmOrTimeOutAndFlockPiecesNeverWait)
{
    peer::ChatBot& bob = Bot("bob", "bob123", 1, "3.6.5");
    LogInAlice();
    int millis = 40;
    client->desktop.SetClock([] { return kNow; }, [&millis] { return ++millis; });

    // carol is offline: the piece waits, and without a receipt its header turns red " (超时)".
    MergeChatInterface& window = OpenChat(0, "carol");
    SetInput(window.GetInputEdit(), "hello carol");
    window.SendMsg();
    EXPECT_EQ(client->data.SweepMsgReceipts(kNow + 5), 0);
    EXPECT_EQ(client->data.SweepMsgReceipts(kNow + 6), 1);
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains(QString::fromUtf8("(超时)")); }));
    const QTextBlock header = window.GetShowEdit()->GetDocument()->findBlockByNumber(window.GetMsgIndex()[0].headerLine);
    bool red = false;
    for (auto it = header.begin(); !it.atEnd(); ++it)
        if (it.fragment().text().contains(QString::fromUtf8("超时"))) red = it.fragment().charFormat().foreground().color() == QColor(0xFF, 0, 0);
    EXPECT_TRUE(red);

    // bob runs a client of 3.6.5 (his profile says so): his receipt confirms the piece, nothing times out.
    window.ShowConversation(0, "bob");
    ASSERT_TRUE(WaitGui([&] { return window.FindControl("VersionLabel")->GetText() == "3.6.5"; }));
    SetInput(window.GetInputEdit(), "hello bob");
    window.SendMsg();
    auto frame = bob.WaitFor(kUserMessage, nullptr, 5s);
    ASSERT_TRUE(frame.has_value());
    const std::string stamp = FrameText(*frame).substr(3, 3);
    ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", kNow, "[hz" + stamp + "]")));
    ASSERT_TRUE(WaitGui([&] {
        auto chat = window.FindConversation("bob");
        std::lock_guard<std::recursive_mutex> guard(chat->messageLock);
        return !chat->messages.empty() && chat->messages.back()->nReceiptState == CVLTChatHistoryInfo::kReceiptReceived;
    }));
    EXPECT_EQ(client->data.SweepMsgReceipts(kNow + 60), 0);

    // A flock piece is never registered.
    window.ShowConversation(1, "800001");
    SetInput(window.GetInputEdit(), "hello flock");
    window.SendMsg();
    EXPECT_EQ(client->data.SweepMsgReceipts(kNow + 60), 0);
    Pump(100);
    EXPECT_FALSE(ViewText(window.GetShowEdit()).contains(QString::fromUtf8("(超时)")));
}

TEST_F(ChatWindowsSend, ServiceAccountsWriteTheContactHeaderOrAskForTheForumAfterASend)
{
    Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    auto setOwnType = [&](int type) {
        USER_DETAIL_INFO me = client->data.GetOwnUserInfo();
        me.user.userType = static_cast<uint8_t>(type);
        client->data.SetOwnUserInfo(me);
    };
    auto send = [&](const char* text) {
        SetInput(window.GetInputEdit(), text);
        window.SendMsg();
    };
    // Own user type 8 writes the friend's contact header after each send; others write none for their
    // own messages (the store writes it when the friend's messages come).
    const std::string header = home.Path() + "/users/alice/data/usermessages/bob/bob.txt";
    send("first");
    EXPECT_FALSE(platform::FileExists(header));
    setOwnType(8);
    send("second");
    EXPECT_EQ(testing_support::ReadFile(header), Gbk("李明"));

    // Own user type 3 writing to an offline friend of user type 1: asked once per send; OK opens the
    // online-service form, whose own text (sent back through SendMsg) asks nothing.
    setOwnType(3);
    std::vector<QString> boxes;
    std::vector<int> answers = {2, 1};
    client->desktop.AnswerBoxes([&](const testing_support::AskedBox& box) {
        const QString& text = box.text;
        const QString& title = box.title;
        const int buttons = box.buttons;
        boxes.push_back(text + "|" + title + "|" + QString::number(buttons));
        const int answer = answers.empty() ? 1 : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        return answer;
    });
    int forms = 0;
    client->windows.SetOnlineServiceForm([&](ChatInterface& owner) {
        ++forms;
        SetInput(owner.GetInputEdit(), "forum link");
        owner.SetOnlineServiceFlag();
        owner.SendMsg();
        return 1;
    });
    MergeChatInterface& carolChat = OpenChat(0, "carol");
    auto carol = carolChat.FindConversation("carol");
    carol->peer.user.userType = 1;
    carol->peer.user.state = 0;
    const QString question = QString::fromUtf8("点击确定按钮去发帖到论坛咨询在线客服|客服不在线提示|1");
    send("where are you");               // Cancel: no form
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], question);
    EXPECT_EQ(forms, 0);
    send("again");                        // OK: the form, whose text asks nothing
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(forms, 1);
    EXPECT_TRUE(ViewText(carolChat.GetShowEdit()).contains("forum link"));
    // A friend of another user type, or one online, is not asked about.
    carol->peer.user.userType = 0;
    send("plain");
    carol->peer.user.userType = 1;
    carol->peer.user.state = 1;
    send("online");
    EXPECT_EQ(boxes.size(), 2u);
    client->windows.SetOnlineServiceForm({});
    setOwnType(0);
}

}  // namespace
