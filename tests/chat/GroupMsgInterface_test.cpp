// The batch-message window of a real client (alice) on the test chat server: opened from the main window's
// menus, its groups, rows, ticks and search; the send of one record to every ticked friend (frames pinned at
// the server and read by the friends' scripted accounts, histories written, progress and the end box); the
// input's keys, paste, pictures, font bar and menu; closing during a send.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "chat/ChatTestSupport.h"
#include "chat/FaceSelInterface.h"
#include "chat/GroupMsgInterface.h"
#include "controls/CFaceCtrlUI.h"
#include "controls/CFriendTreeBaseNodeUI.h"
#include "controls/CQDRichEdit.h"
#include "foundation/CQDSocket.h"
#include "link/VLTMessageTypes.h"
#include "shell/MessageBoxTestSupport.h"
#include "shell/ShellText.h"
#include "toolkit/CCheckBoxEXUI.h"
#include "toolkit/CComboUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListUI.h"
#include "toolkit/CMenuWnd.h"

using namespace chat_test;

namespace {

constexpr int32_t kNow = 1700000000;

struct Box {
    QString text, title;
};

struct GroupMsgWindow : ChatLinkFixture {
    void SetUp() override
    {
        ChatLinkFixture::SetUp();
        if (HasFatalFailure()) return;
        LogInAlice();
        if (HasFatalFailure()) return;
        client->desktop.SetClock([] { return kNow; }, [] { return 7; });
        client->desktop.AnswerBoxes([this](const testing_support::AskedBox& box) {
            const QString& text = box.text;
            const QString& title = box.title;
            boxes.push_back({text, title});
            if (onBox) onBox();
            return 1;
        });
        client->desktop.AnswerOpens([this](const testing_support::AskedOpen& open, const std::function<void()>&) {
            if (open.file) opened.push_back(open.target);
            return true;
        });
    }
    GroupMsgInterface& Open(const char* menuItem = "MainFriendMenu_Mass")
    {
        client->main->OnMenuClick(menuItem);
        auto* window = client->registry.FindAs<GroupMsgInterface>(VLTWindowKind::GroupMsgInterface, std::string());
        EXPECT_NE(window, nullptr);
        window->GetPaintManager()->UpdateLayout();
        return *window;
    }
    // The row boxes on show, by account, and the names in the rows' order.
    static std::vector<std::string> RowNames(GroupMsgInterface& window, const char* label = "GroupMsgFriendCNameLabel")
    {
        std::vector<std::string> names;
        CListUI* list = window.GetUserList();
        for (int i = 0; i < list->GetCount(); ++i)
            names.push_back(platform::Utf16ToGbk(
                window.GetPaintManager()->FindSubControlByName(list->GetItemAt(i), label)->GetText().toStdU16String()));
        return names;
    }
    static CCheckBoxEXUI* BoxOf(GroupMsgInterface& window, const char* name)
    {
        return dynamic_cast<CCheckBoxEXUI*>(window.GetPaintManager()->FindControl(QString::fromLatin1(name)));
    }
    static void ShowGroup(GroupMsgInterface& window, const char* key)
    {
        CControlUI* node = window.GetGroupTree()->FindNode(key);
        ASSERT_NE(node, nullptr) << key;
        window.GetPaintManager()->SendNotify(node, "itemclick");
    }
    static std::string Label(GroupMsgInterface& window) { return platform::Utf16ToGbk(window.GetNumberLabel()->GetText().toStdU16String()); }

    std::vector<Box> boxes;
    std::function<void()> onBox;
    std::vector<std::string> opened;
};

TEST(GroupMsgRules, BatchTextCutsAtWholeCharactersAndTokens)
{
    const std::string han = Gbk("中");
    const std::string head = "[bs007]" + Gbk("【群发消息】");
    ASSERT_EQ(head.size(), 19u);
    const struct {
        std::string message, kept;
    } cases[] = {
        {"hello", "hello"},
        {std::string(3000, 'a'), std::string(2028, 'a')},
        {std::string(2027, 'a') + han + "b", std::string(2027, 'a')},      // the 2,028th byte would split 中
        {std::string(2026, 'a') + han + "b", std::string(2026, 'a') + han},
        {std::string(2024, 'a') + "{#12#}", std::string(2024, 'a')},       // an emoticon is not cut in half
    };
    for (const auto& c : cases) EXPECT_EQ(GroupMsgInterface::BatchText(1007, c.message), head + c.kept) << c.message.size();
    EXPECT_EQ(GroupMsgInterface::ProgressText(5, 2, false), Gbk("5        发送中 --- 2/5"));
    EXPECT_EQ(GroupMsgInterface::ProgressText(5, 5, true), Gbk("5        发送完成！ 5/5"));
    const std::string presence[] = {Gbk("离线"), Gbk("在线"), Gbk("忙碌"), Gbk("离开"), Gbk("离线")};
    for (int state = 0; state < 5; ++state) EXPECT_EQ(GroupMsgInterface::PresenceText(state), presence[state]) << state;
}

TEST_F(GroupMsgWindow, OpensWithItsGroupsTicksAndSearch)
{
    Bot("carol", "carol123", 3);
    Bot("dave", "dave123", 2);
    ASSERT_TRUE(WaitGui([&] {
        auto carol = client->data.CurrentFriend("carol");
        auto dave = client->data.CurrentFriend("dave");
        return carol && dave && carol->user.state == 3 && dave->user.state == 2;
    }));
    GroupMsgInterface& window = Open("MainGroupMenu_Mass");
    // One group per key of alice's friends: bob in 1, carol and dave in 2, erin in 3, the service account in "0-1".
    EXPECT_EQ(window.GroupKeys(), (std::vector<std::string>{"0-1", "1-0", "2-0", "3-0"}));
    EXPECT_EQ(window.GetGroupTree()->GetCount(), 4);
    auto* group2 = dynamic_cast<CFriendTreeBaseNodeUI*>(window.GetGroupTree()->FindNode("2-0"));
    ASSERT_NE(group2, nullptr);
    EXPECT_EQ(group2->LabelText("GroupCNameLabel"), QString::fromUtf8("同事"));
    EXPECT_EQ(window.GetUserList()->GetCount(), 0);
    EXPECT_EQ(Label(window), "0");

    // A group's rows, by nickname bytes (陈静 before 赵强), with their presence.
    ShowGroup(window, "2-0");
    EXPECT_EQ(RowNames(window), (std::vector<std::string>{Gbk("陈静"), Gbk("赵强")}));
    EXPECT_EQ(RowNames(window, "GroupMsgFriendStateLabel"), (std::vector<std::string>{Gbk("离开"), Gbk("忙碌")}));

    // Rows and group boxes tick each other; the group's box also ticks contacts not on show.
    CCheckBoxEXUI* groupBox = BoxOf(window, "2-0Check");
    ASSERT_NE(groupBox, nullptr);
    BoxOf(window, "carol")->Selected(true);
    EXPECT_TRUE(groupBox->IsHalfSelected());
    BoxOf(window, "dave")->Selected(true);
    EXPECT_TRUE(groupBox->IsSelected());
    BoxOf(window, "1-0Check")->Selected(true);   // bob, whose row is not on show
    BoxOf(window, "3-0Check")->Selected(true);   // erin
    EXPECT_TRUE(window.IsTicked("1-0", "bob"));
    EXPECT_EQ(Label(window), "4");
    BoxOf(window, "dave")->Selected(false);
    EXPECT_EQ(Label(window), "3");
    EXPECT_TRUE(groupBox->IsHalfSelected());
    // A click on the half box clears the group (its flag was set), a second one ticks it again.
    groupBox->Activate();
    EXPECT_EQ(Label(window), "2");
    groupBox->Activate();
    EXPECT_EQ(Label(window), "4");

    // The account search: every contact whose account holds the text; nicknames are not searched.
    window.BeginSearch();
    struct {
        const char* text;
        std::vector<std::string> rows;
    } const searches[] = {
        {"a", {Gbk("陈静"), Gbk("赵强")}},
        {"", {Gbk("陈静"), Gbk("客服中心"), Gbk("李明"), Gbk("孙悦"), Gbk("赵强")}},
        {"李", {}},
    };
    CRichEditUI* search = dynamic_cast<CRichEditUI*>(window.GetPaintManager()->FindControl("GroupMsgSearchEdit"));
    ASSERT_NE(search, nullptr);
    for (const auto& s : searches) {
        search->SetText(QString::fromUtf8(s.text));
        window.SearchFriends();
        EXPECT_EQ(RowNames(window), s.rows) << s.text;
    }
    search->SetText("a");
    window.SearchFriends();
    EXPECT_TRUE(BoxOf(window, "carol")->IsSelected());   // rows show their contacts' ticks
    window.EndSearch();
    EXPECT_EQ(window.GetPaintManager()->FindControl("GroupMsgSearchBtn")->GetText(), "a");
    window.BeginSearch();
    search->SetText("");
    window.EndSearch();
    EXPECT_EQ(window.GetPaintManager()->FindControl("GroupMsgSearchBtn")->GetText(), QString::fromUtf8("输入Velinta账号"));

    // A second command raises the same window with its ticks and text.
    SetInput(window.GetInputEdit(), "draft");
    const HWND handle = window.GetHWND();
    GroupMsgInterface& again = Open("MainRecentFriendMenu_Mass");
    EXPECT_EQ(again.GetHWND(), handle);
    EXPECT_EQ(Label(again), "4");
    EXPECT_EQ(again.GetInputEdit()->GetText(), "draft");
    EXPECT_EQ(client->registry.Size(VLTWindowKind::GroupMsgInterface), 1u);
}

TEST_F(GroupMsgWindow, SendsOneRecordToEveryTickedFriend)
{
    const char* friends[] = {"bob", "carol", "dave", "erin", "service1"};
    const char* passwords[] = {"bob123", "carol123", "dave123", "erin123", "service123"};
    for (int i = 0; i < 5; ++i) Bot(friends[i], passwords[i]);
    MergeChatInterface& chat = OpenChat(0, "bob");   // an open chat with bob shows nothing of the batch
    GroupMsgInterface& window = Open();

    // Refusals: nothing ticked (Ctrl+Enter sends), then an empty input.
    Key(window.GetInputEdit(), Qt::Key_Return, Qt::ControlModifier);
    for (const char* key : {"0-1", "1-0", "2-0", "3-0"}) BoxOf(window, (std::string(key) + "Check").c_str())->Selected(true);
    window.OnBtn_Send();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, QString::fromUtf8("没有选择用户"));
    EXPECT_EQ(boxes[1].text, QString::fromUtf8("没有发送信息"));
    EXPECT_EQ(boxes[1].title, QString::fromUtf8("提示"));

    // A refill of the friend map (a reconnection) leaves the window working.
    client->data.ClearFriendMap();
    const std::string message = Gbk("早上好，") + std::string(3000, 'x');
    SetInput(window.GetInputEdit(), message);
    std::string labelAtBox;
    ShowGroup(window, "2-0");
    onBox = [&] {
        if (!labelAtBox.empty()) return;
        labelAtBox = Label(window);
        window.GetPaintManager()->UpdateLayout();
        window.GetPaintManager()->Grab().save(QString::fromStdString(testing_support::OutputDir() + "/group-msg-sending.png"));
    };
    const std::size_t before = server->Count(kUserMessage);
    Key(window.GetInputEdit(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(WaitGui([&] { return boxes.size() == 3; }));
    EXPECT_EQ(boxes[2].text, QString::fromUtf8("发送完成"));
    EXPECT_EQ(labelAtBox, Gbk("5        发送完成！ 5/5"));
    EXPECT_EQ(window.GetInputEdit()->GetTextLength(), 0);
    EXPECT_EQ(Label(window), Gbk("5        发送完成！ 5/5"));
    for (const char* account : friends) EXPECT_TRUE(window.IsTicked(account == std::string("service1") ? "0-1" : account == std::string("bob") ? "1-0" : account == std::string("erin") ? "3-0" : "2-0", account));

    // Pinned at the server: five bodies that differ only in the receiver; the text cut after 2,028 bytes. The box
    // comes once the link has the five, which the server reads a little later.
    ASSERT_TRUE(WaitGui([&] { return server->Count(kUserMessage) >= before + 5; })) << server->Count(kUserMessage);
    std::vector<std::vector<uint8_t>> bodies;
    for (const auto& f : server->Frames())
        if (f.fromClient && f.type == kUserMessage) bodies.push_back(f.body);
    ASSERT_EQ(bodies.size(), before + 5);
    bodies.erase(bodies.begin(), bodies.begin() + static_cast<long>(before));
    const std::string text = "[bs007]" + Gbk("【群发消息】") + (Gbk("早上好，") + std::string(3000, 'x')).substr(0, 2028);
    std::set<std::string> receivers;
    for (const auto& body : bodies) {
        ASSERT_EQ(body.size(), 168 + text.size());
        std::vector<uint8_t> head(168, 0);
        std::memcpy(head.data() + 12, "alice", 5);
        const std::string nick = Gbk("王小丽");
        std::memcpy(head.data() + 24, nick.data(), nick.size());
        const char* receiver = reinterpret_cast<const char*>(body.data() + 64);
        receivers.insert(receiver);
        std::memcpy(head.data() + 64, receiver, std::strlen(receiver));
        const int32_t time = kNow;
        std::memcpy(head.data() + 76, &time, 4);
        std::memcpy(head.data() + 80, body.data() + 80, 86);   // the chat font, as the chat windows send it
        head[166] = static_cast<uint8_t>(text.size() & 0xFF);
        head[167] = static_cast<uint8_t>(text.size() >> 8);
        EXPECT_EQ(std::vector<uint8_t>(body.begin(), body.begin() + 168), head);
        EXPECT_EQ(std::string(body.begin() + 168, body.end()), text);
        EXPECT_EQ(std::vector<uint8_t>(body.begin() + 80, body.begin() + 166), std::vector<uint8_t>(bodies[0].begin() + 80, bodies[0].begin() + 166));
    }
    EXPECT_EQ(receivers, (std::set<std::string>(std::begin(friends), std::end(friends))));
    for (auto& bot : bots)
        EXPECT_TRUE(bot->WaitFor(kUserMessage, [&](const peer::PeerFrame& f) { return FrameText(f) == text; }, 5s).has_value());
    // Each friend's history holds it as alice's message; the open chat does not show it.
    for (const char* account : friends) {
        auto history = client->data.GetChatHistoryList().GetHistory(account, 0, -1);
        ASSERT_NE(history, nullptr) << account;
        ASSERT_FALSE(history->empty()) << account;
        const CVLTChatHistoryInfo& last = *history->back();
        // The store keeps the stamp apart from the text.
        EXPECT_EQ(std::string(last.TextView()), text.substr(7)) << account;
        EXPECT_STREQ(last.szSendID, "alice");
        EXPECT_EQ(last.tmSendTime.GetTime(), kNow);
    }
    EXPECT_FALSE(ViewText(chat.GetShowEdit()).contains(QString::fromUtf8("群发消息")));

    // Two sends in a row: the second waits for the first and goes to the contacts ticked when it started.
    SetInput(window.GetInputEdit(), "one");
    window.OnBtn_Send();
    BoxOf(window, "1-0Check")->Selected(false);
    SetInput(window.GetInputEdit(), "two");
    window.OnBtn_Send();
    ASSERT_TRUE(WaitGui([&] { return boxes.size() == 5; }));
    EXPECT_EQ(Label(window), Gbk("4        发送完成！ 4/4"));
    ASSERT_TRUE(WaitGui([&] { return server->Count(kUserMessage) >= before + 5 + 5 + 4; })) << server->Count(kUserMessage);
    auto textsTo = [&](const std::string& account) {
        std::vector<std::string> texts;
        for (const auto& f : server->Frames())
            if (f.fromClient && f.type == kUserMessage && reinterpret_cast<const char*>(f.body.data() + 64) == account)
                texts.push_back(std::string(f.body.begin() + 168 + 19, f.body.end()));
        return texts;
    };
    EXPECT_EQ(textsTo("bob"), (std::vector<std::string>{text.substr(19), "one"}));
    EXPECT_EQ(textsTo("carol"), (std::vector<std::string>{text.substr(19), "one", "two"}));
}

// A batch message typed with characters GBK lacks goes to nobody: the box names them, bob gets nothing and no
// history holds it, and the input keeps it for mending; mended, it goes once and is reported done.
TEST_F(GroupMsgWindow, ABatchMessageWithCharactersGbkLacksIsRefusedAndReachesNobody)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    GroupMsgInterface& window = Open();
    controls_test::Click(window, "1-0Check");   // 我的好友: bob
    QApplication::setActiveWindow(window.GetWidget());
    QTextEdit* input = window.GetInputEdit()->GetTextEdit();
    input->setFocus();
    const QString typed = QString::fromUtf8("群发 batch 😀 ñ ß 测试");
    controls_test::TypeCharacters(input, typed);
    ASSERT_EQ(window.GetInputEdit()->GetText(), typed);
    const uint64_t mark = server->LastSeq();
    // The program's own box this time, shown, looked at and answered with its button.
    client->desktop.AnswerBoxes({});
    client->desktop.ClearBoxes();
    int shown = 0;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const std::vector<MessageBoxInterface*> open = shell_test::OpenMessageBoxes();
        if (open.empty()) return;
        ++shown;
        open.front()->GetPaintManager()->UpdateLayout();
        EXPECT_TRUE(open.front()->GetPaintManager()->Grab().save(QString::fromStdString(testing_support::OutputDir() + "/group-msg-refused-box.png")));
        controls_test::Click(*open.front(), "IDOKButton");
    });
    poll.start();
    controls_test::Click(window, "SendButton");
    poll.stop();
    // Any box from now on is answered and recorded again (a send that went would end with one).
    client->desktop.AnswerBoxes([this](const testing_support::AskedBox& box) {
        boxes.push_back({box.text, box.title});
        return 1;
    });
    EXPECT_EQ(shown, 1);
    const std::vector<testing_support::AskedBox> asked = client->desktop.Boxes();
    EXPECT_EQ(asked.size(), 1u);
    if (!asked.empty()) {
        EXPECT_EQ(asked[0].text, QString::fromUtf8("输入的文字中有以下字符无法发送或保存：\n😀 ñ ß\n请删去或换成其他字符后再试。"));
        EXPECT_EQ(asked[0].title, QString::fromUtf8("提示"));
    }
    EXPECT_EQ(window.GetInputEdit()->GetText(), typed);
    window.GetPaintManager()->UpdateLayout();
    EXPECT_TRUE(window.GetPaintManager()->Grab().save(QString::fromStdString(testing_support::OutputDir() + "/group-msg-refused.png")));

    // Mended, it goes; it is the only batch message the server and bob saw, and the only one in the history.
    input->selectAll();
    controls_test::Key(input, Qt::Key_Backspace);
    controls_test::TypeCharacters(input, QString::fromUtf8("群发 batch 测试"));
    controls_test::Click(window, "SendButton");
    ASSERT_TRUE(WaitGui([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QString::fromUtf8("发送完成"));
    const std::string sent = "[bs007]" + Gbk("【群发消息】群发 batch 测试");
    ASSERT_TRUE(bob.WaitFor(kUserMessage, [&](const peer::PeerFrame& f) { return FrameText(f) == sent; }, 5s).has_value());
    EXPECT_EQ(bob.Received(kUserMessage).size(), 1u);
    std::size_t atServer = 0;
    for (const auto& f : server->Frames()) atServer += f.seq > mark && f.fromClient && f.type == kUserMessage;
    EXPECT_EQ(atServer, 1u);
    auto history = client->data.GetChatHistoryList().GetHistory("bob", 0, -1);
    ASSERT_NE(history, nullptr);
    std::size_t batch = 0;
    for (const auto& record : *history) batch += std::string(record->TextView()).find(Gbk("【群发消息】")) != std::string::npos;
    EXPECT_EQ(batch, 1u);
}

TEST_F(GroupMsgWindow, InputKeysPastePicturesFontAndMenu)
{
    GroupMsgInterface& window = Open();
    CRichEditUI* input = window.GetInputEdit();
    input->SetFocus();
    // Enter makes a new line, "v" types, Ctrl+V pastes the clipboard's text only.
    Key(input, Qt::Key_A, Qt::NoModifier, "a");
    Key(input, Qt::Key_Return);
    Key(input, Qt::Key_V, Qt::NoModifier, "v");
    auto* rich = new QMimeData;
    rich->setHtml("<b>bold</b>");
    rich->setText("plain");
    QGuiApplication::clipboard()->setMimeData(rich);
    Key(input, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(ViewText(input), "a\nvplain");
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(picture);
    Key(input, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(input->GetPictureCount(), 0);
    EXPECT_TRUE(boxes.empty());   // Ctrl+Enter was not pressed

    // The menu's paste takes the picture: saved in the picture cache and shown in the input.
    const QPoint inside = input->GetPos().center();
    window.Tools().ShowMenu(window.GetWidget()->mapToGlobal(inside));
    CMenuWnd* menu = CMenuWnd::GetOpenMenu(window.GetHWND());
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->FindItem("SendEditMenu_Copy")->isEnabled());
    EXPECT_TRUE(menu->FindItem("SendEditMenu_Paste")->isEnabled());
    menu->Choose("SendEditMenu_Paste");
    ASSERT_TRUE(WaitGui([&] { return input->GetPictureCount() == 1; }));
    RichPictureInfo info;
    ASSERT_TRUE(input->GetPicture(0, info));
    const std::string cacheRoot = client->data.GetPictureCache().GetRoot();
    EXPECT_EQ(info.path.rfind(cacheRoot, 0), 0u) << info.path;
    std::string sent;
    CQDRichEdit::GetEditMsgText(input, sent);
    EXPECT_NE(sent.find("<#pic="), std::string::npos) << sent;

    // A left press on the picture opens it; the menu over it offers Save as; Copy with a selection.
    window.GetPaintManager()->UpdateLayout();
    Pump(30);
    ASSERT_TRUE(input->GetPicture(0, info));
    ASSERT_TRUE(info.hasRect);
    const QPoint onPicture((info.left + info.right) / 2, (info.top + info.bottom) / 2);
    window.SendMessage(WM_LBUTTONDOWN, 0, static_cast<LPARAM>((onPicture.y() << 16) | (onPicture.x() & 0xFFFF)));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(opened[0]));
    input->SetSel(0, 1);
    window.Tools().ShowMenu(window.GetWidget()->mapToGlobal(onPicture));
    menu = CMenuWnd::GetOpenMenu(window.GetHWND());
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->FindItem("SendEditMenu_SaveAs")->isEnabled());
    EXPECT_TRUE(menu->FindItem("SendEditMenu_Copy")->isEnabled());
    menu->Choose("SendEditMenu_Copy");
    Pump(30);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "a");
    menu = nullptr;

    // A dropped picture goes in as a picture; another file does not.
    const std::string dropped = home.Path() + "/drop.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(dropped)));
    QStringList files{QString::fromStdString(dropped), QString::fromStdString(home.Path() + "/VLTClient.ini")};
    window.SendMessage(WM_DROPFILES, reinterpret_cast<WPARAM>(&files), 0);
    EXPECT_EQ(input->GetPictureCount(), 2);

    // The emoticon picker above its button puts the pick into the input.
    window.GetPaintManager()->SendNotify(window.GetPaintManager()->FindControl("AddExpressionButton"), "click");
    FaceSelInterface* picker = window.Tools().GetFacePicker();
    ASSERT_NE(picker, nullptr);
    const QPoint cell = picker->GetFaceCtrl()->GetCellRect(12).center();
    controls_test::Mouse(*picker, QEvent::MouseMove, cell);
    controls_test::Mouse(*picker, QEvent::MouseButtonPress, cell, Qt::LeftButton);
    controls_test::Mouse(*picker, QEvent::MouseButtonRelease, cell, Qt::LeftButton);
    ASSERT_TRUE(WaitGui([&] { return input->GetPictureCount() == 3; }));
    CQDRichEdit::GetEditMsgText(input, sent);
    EXPECT_NE(sent.find("{#12#}"), std::string::npos) << sent;

    // The font bar: shown by its button; bold and the size change the shared chat font.
    auto* fontButton = dynamic_cast<COptionUI*>(window.GetPaintManager()->FindControl("SetFontButton"));
    fontButton->Selected(true);
    EXPECT_TRUE(window.GetPaintManager()->FindControl("fontbar")->IsVisible());
    const CQDFontInfo start = client->data.m_ChatFont;
    dynamic_cast<COptionUI*>(window.GetPaintManager()->FindControl("boldbtn"))->Selected(start.bold == 0);
    EXPECT_EQ(client->data.m_ChatFont.bold, start.bold == 0 ? 1 : 0);
    auto* size = dynamic_cast<CComboUI*>(window.GetPaintManager()->FindControl("font_size"));
    const auto& sizes = CVLTDataManager::GetFontSizes();
    size->SelectItem(static_cast<int>(std::find(sizes.begin(), sizes.end(), 14) - sizes.begin()));
    EXPECT_EQ(client->data.m_ChatFont.size, 14);
    fontButton->Selected(false);
    EXPECT_FALSE(window.GetPaintManager()->FindControl("fontbar")->IsVisible());
    client->data.m_ChatFont = start;
}

// Alice and three thousand friends in a group of their own.
struct GroupMsgToMany : ChatLinkFixture {
    static constexpr int kFriends = 3000;
    static std::string Friend(int i)
    {
        char account[8];
        std::snprintf(account, sizeof account, "f%04d", i);
        return account;
    }
    std::string ExtraFixture() const override
    {
        std::string lines = "group alice 4 Many\n";
        for (int i = 0; i < kFriends; ++i) lines += "account " + Friend(i) + " pw\nfriend alice " + Friend(i) + " 4\n";
        return lines;
    }
};

// A batch message to three thousand friends while the server reads nothing of alice's: most of its copies wait
// in the link's queue when the server goes down and comes back. One box names the message and the friends it
// did not reach (the first ten and their number), never a box for each copy; no copy is both named and got by
// the server.
TEST_F(GroupMsgToMany, ABatchMessageLostWithTheSendQueueIsNamedInOneBox)
{
    server->SetNarrowConnections(16384);
    testing_support::TestClientOptions options;
    options.link.linkTickMs = 50;
    LogInAlice(options);
    ASSERT_TRUE(WaitGui([&] { return client->data.GetFriendCount() == static_cast<std::size_t>(5 + kFriends); }, 60s));
    client->data.SetShellServices(&client->Program().ShellServices());   // as the program's start-up sets it
    client->desktop.AnswerBoxes([](const testing_support::AskedBox&) { return 1; });
    auto boxes = [&](const char* title) {
        std::vector<QString> texts;
        for (const testing_support::AskedBox& box : client->desktop.Boxes())
            if (box.title == QString::fromUtf8(title)) texts.push_back(box.text);
        return texts;
    };
    server->HoldReading("alice", true);
    // The server goes on writing to her meanwhile (a keep-alive every half second), as a server whose reading
    // alone is busy: her link hears from it, so that a send that lasts past her silence limit (nothing received
    // for 9 s), as on a loaded machine, does not end the connection before the cut does.
    std::jthread talking([&](std::stop_token cut) {
        while (!cut.stop_requested()) {
            server->SendTo("alice", MSG_KEEP_ALIVE, {});
            testing_support::WaitUntil([&] { return cut.stop_requested(); }, 500ms);
        }
    });
    auto stopTalking = [&] {
        talking.request_stop();
        if (talking.joinable()) talking.join();
    };
    client->main->OnMenuClick("MainFriendMenu_Mass");
    auto* window = client->registry.FindAs<GroupMsgInterface>(VLTWindowKind::GroupMsgInterface, std::string());
    ASSERT_NE(window, nullptr);
    auto* many = dynamic_cast<CCheckBoxEXUI*>(window->GetPaintManager()->FindControl("4-0Check"));
    ASSERT_NE(many, nullptr);
    many->Selected(true);
    ASSERT_EQ(window->GetTickedCount(), kFriends);
    // Long copies: far more of them than the connection takes.
    SetInput(window->GetInputEdit(), "hello all " + std::string(1990, 'x'));
    window->OnBtn_Send();
    // Each copy is written to its friend's history too: on a loaded machine the send lasts minutes.
    ASSERT_TRUE(WaitGui([&] { return boxes("提示") == std::vector<QString>{QString::fromUtf8("发送完成")}; }, 300s));
    const std::shared_ptr<CQDSocket> socket = client->Link()->GetSocket();
    ASSERT_GE(socket->GetQueuedFrames(), 1000);
    stopTalking();
    ASSERT_EQ(server->CountLoginsOf("alice"), 1) << "the link gave the connection up before the cut";

    CutAndRestartServer();
    server->HoldReading("alice", false);
    ASSERT_TRUE(WaitGui([&] { return !boxes("网络异常，消息发送失败！").empty(); }, 30s));
    ASSERT_TRUE(WaitGui([&] { return client->Link()->GetStatus() == 4; }, 30s));
    const std::vector<QString> failed = boxes("网络异常，消息发送失败！");
    ASSERT_EQ(failed.size(), 1u);
    const std::string box = failed[0].toStdString();
    EXPECT_EQ(failed[0].count("To: "), 1) << box;
    EXPECT_EQ(failed[0].count(QString::fromUtf8("Msg: 【群发消息】hello all")), 1) << box;
    const std::size_t more = box.find(", ... (");
    ASSERT_NE(more, std::string::npos) << box;
    EXPECT_EQ(std::count(box.begin(), box.begin() + static_cast<long>(more), ','), 9) << box;
    const int named = std::atoi(box.c_str() + more + 7);
    EXPECT_GE(named, 1000) << box;
    std::size_t got = 0;
    for (const auto& f : server->Frames())
        if (f.fromClient && f.type == kUserMessage) ++got;
    EXPECT_LE(got + static_cast<std::size_t>(named), static_cast<std::size_t>(kFriends)) << got << " got by the server";
    client->data.SetShellServices(nullptr);
}

TEST_F(GroupMsgWindow, ClosingDuringASendShowsNoBox)
{
    GroupMsgInterface& window = Open();
    for (const char* key : {"0-1", "1-0", "2-0", "3-0"}) BoxOf(window, (std::string(key) + "Check").c_str())->Selected(true);
    SetInput(window.GetInputEdit(), "bye");
    // The close is queued before the send starts, so the window goes before anything the send posts, however
    // soon the send is through.
    auto closed = window.GetClosedEvent();
    window.Close(1);
    window.OnBtn_Send();
    ASSERT_TRUE(toolkit::WaitPumpingEvents(*closed, 5s));
    Pump(200);
    EXPECT_TRUE(boxes.empty());
    // The next opening is a new window with nothing ticked.
    GroupMsgInterface& next = Open();
    EXPECT_EQ(next.GetTickedCount(), 0);
}

}  // namespace
