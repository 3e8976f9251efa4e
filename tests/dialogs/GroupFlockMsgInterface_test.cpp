// The batch flock window of a real client (gina, user type 7, in three flocks) on the test chat server:
// opened from menu 414 in each mode, its rows, tick buttons and search; flock messages and bulletins pinned
// at the server (with the pictures of a message uploaded to the test web store first); the input's keys.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextDocument>

#include <algorithm>
#include <cstring>
#include <set>

#include "chat/ChatInterface.h"
#include "controls/CQDRichEdit.h"
#include "data/CVLTPictureCache.h"
#include "data/CVLTPictureTransfer.h"
#include "dialogs/DialogsTestSupport.h"
#include "dialogs/GroupFlockMsgInterface.h"
#include "peer/WebServer.h"
#include "shell/ShellText.h"
#include "toolkit/CCheckBoxEXUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CListUI.h"
#include "toolkit/CRichEditUI.h"

using namespace dialogs_test;

namespace {

constexpr int32_t kNow = 1700000000;
constexpr uint16_t kFlockMessage = 168;
constexpr uint16_t kSetBulletin = 758;

// A key typed into a rich edit's editor.
void Key(CRichEditUI* edit, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(edit->GetTextEdit(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(edit->GetTextEdit(), &release);
}

struct GroupFlockWindow : ::testing::Test {
    void SetUp() override
    {
        App();
        platform::SetProgramDir(home.Path());
        platform::RestartRouter();
        platform::SetGuiThread();
        std::string text = testing_support::ReadFile(testing_support::SourceDir() + "/tools/peer/demo.fixture");
        text += "\naccount gina gina123 nick=\"\\xb8\\xf0\\xc4\\xc8\" type=7 presence=1\n"   // 葛娜
                "flock 700001 \"\\xb7\\xc7\\xb9\\xab\\xcb\\xbe\\xc8\\xba\" auth=0\n"           // 非公司群
                "member 700001 gina 2\nmember 800001 gina 1\nmember 800002 gina 1\n";
        peer::ChatFixture fixture;
        std::string error;
        ASSERT_TRUE(peer::ChatFixture::Parse(text, fixture, error)) << error;
        server = std::make_unique<peer::ChatServer>(fixture);
        ASSERT_TRUE(server->Start());
        client = std::make_unique<Client>();
        boxRecorder = std::make_unique<BoxRecorder>(client->desktop);
        ASSERT_TRUE(client->LogIn(*server, "gina", "gina123"));
        ASSERT_TRUE(WaitGui([&] { return client->data.GetFromFlockMap("800002") != nullptr; }, 20s));
        ASSERT_EQ(client->data.GetUserType(), 7);
    }
    void TearDown() override
    {
        boxRecorder.reset();
        client.reset();
        if (server) server->Stop();
    }
    GroupFlockMsgInterface& Open(const char* item)
    {
        client->main->OnMenuClick(item);
        auto* window = client->registry.FindAs<GroupFlockMsgInterface>(VLTWindowKind::GroupFlockMsgInterface, std::string());
        EXPECT_NE(window, nullptr);
        window->GetPaintManager()->UpdateLayout();
        return *window;
    }
    static QString Text(GroupFlockMsgInterface& w, const char* name) { return w.GetPaintManager()->FindControl(name)->GetText(); }
    static bool Shown(GroupFlockMsgInterface& w, const char* name) { return w.GetPaintManager()->FindControl(name)->IsVisible(); }
    static std::vector<std::string> Ticked(GroupFlockMsgInterface& w)
    {
        std::vector<std::string> ids;
        for (const char* id : {"700001", "800001", "800002"})
            if (w.IsTicked(id)) ids.push_back(id);
        return ids;
    }
    static void SetInput(CRichEditUI* input, const std::string& gbk) { input->SetText(shell::FromGbk(gbk)); }
    // The bodies the client sent of a type after the first `skip`.
    std::vector<std::vector<uint8_t>> Sent(uint16_t type, std::size_t skip = 0) const
    {
        std::vector<std::vector<uint8_t>> bodies;
        for (const auto& f : server->Frames())
            if (f.fromClient && f.type == type) bodies.push_back(f.body);
        bodies.erase(bodies.begin(), bodies.begin() + static_cast<long>(std::min(skip, bodies.size())));
        return bodies;
    }
    static std::string Field(const std::vector<uint8_t>& body, std::size_t at, std::size_t width)
    {
        std::string text(reinterpret_cast<const char*>(body.data()) + at, width);
        return text.substr(0, text.find('\0'));
    }

    testing_support::TempDir home;
    std::unique_ptr<peer::ChatServer> server;
    std::unique_ptr<Client> client;
    std::unique_ptr<BoxRecorder> boxRecorder;
};

TEST_F(GroupFlockWindow, OpensInEachModeWithItsRowsTicksAndSearch)
{
    EXPECT_EQ(MainInterface::PlanContextMenu({"FlockTreeNode"}, 7).layout, "414");
    GroupFlockMsgInterface& window = Open("GroupFlockMsg_SendMsg");
    EXPECT_EQ(window.GetMode(), 0);
    EXPECT_EQ(Text(window, "TitleLabel"), U("批量发送群消息"));
    EXPECT_EQ(Text(window, "NormalLabel"), U("总发送群数"));
    EXPECT_EQ(Text(window, "SendButton"), U("发送"));
    EXPECT_TRUE(Shown(window, "SetFontButton") && Shown(window, "AddExpressionButton"));
    // One row per flock in id order: id and name.
    CListUI* list = window.GetFlockList();
    ASSERT_EQ(list->GetCount(), 3);
    const char* ids[] = {"700001", "800001", "800002"};
    const char* names[] = {"非公司群", "早盘交流群", "期货研究组"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(window.GetPaintManager()->FindSubControlByName(list->GetItemAt(i), "GroupMsgFriendCNameLabel")->GetText(), U(ids[i]));
        EXPECT_EQ(window.GetPaintManager()->FindSubControlByName(list->GetItemAt(i), "GroupMsgFriendStateLabel")->GetText(), U(names[i]));
    }
    Screenshot(window, "group-flock-msg-mode0.png");

    // The tick buttons, one after the other: the ticked flocks and the count.
    const struct {
        const char* button;
        std::vector<std::string> ticked;
    } steps[] = {
        {"AllSelectCompanyButton", {"800001", "800002"}},
        {"InvertNoCompanyButton", {"700001", "800001", "800002"}},
        {"InvertCompanyButton", {"700001"}},
        {"AllSelectButton", {"700001", "800001", "800002"}},
        {"InvertButton", {}},
        {"AllSelectNoCompanyButton", {"700001"}},
        {"ClearButton", {}},
    };
    for (const auto& s : steps) {
        Click(window, s.button);
        EXPECT_EQ(Ticked(window), s.ticked) << s.button;
        EXPECT_EQ(Text(window, "CurNumberLabel"), QString::number(static_cast<int>(s.ticked.size()))) << s.button;
        EXPECT_EQ(window.GetTickedCount(), static_cast<int>(s.ticked.size())) << s.button;
    }
    // Boxes ticked by hand: four changes, "全选" counts only the boxes that change.
    auto* box = dynamic_cast<CCheckBoxEXUI*>(window.GetPaintManager()->FindControl("800001"));
    ASSERT_NE(box, nullptr);
    box->Selected(true);
    EXPECT_EQ(Text(window, "CurNumberLabel"), "1");
    Click(window, "AllSelectButton");
    EXPECT_EQ(Text(window, "CurNumberLabel"), "3");
    box->Selected(false);
    EXPECT_EQ(Text(window, "CurNumberLabel"), "2");

    // The search selects the first row whose id or name holds the text, and ticks nothing.
    auto* search = dynamic_cast<CEditUI*>(window.GetPaintManager()->FindControl("SearchEdit"));
    const struct {
        const char* text;
        int row;
    } searches[] = {{"研究", 2}, {"0000", 0}, {"800001", 1}, {"无此群", 1}};
    for (const auto& s : searches) {
        search->SetText(U(s.text));
        Click(window, "SearchButton");
        EXPECT_EQ(list->GetCurSel(), s.row) << s.text;
    }
    // Eleven bytes of the text count, cut at a whole character: "期货研究组X" + more still finds 800002.
    search->SetText(U("期货研究组织和其他"));
    Click(window, "SearchButton");
    EXPECT_EQ(list->GetCurSel(), 2);
    EXPECT_EQ(window.GetTickedCount(), 2);
    search->SetText(QString(40, 'x'));
    Click(window, "SearchButton");
    EXPECT_TRUE(search->GetText().isEmpty());

    // The other item switches the open window's mode and keeps the ticks and the text.
    SetInput(window.GetInputEdit(), "draft");
    const HWND handle = window.GetHWND();
    GroupFlockMsgInterface& bulletin = Open("GroupFlockMsg_SetNotice");
    EXPECT_EQ(bulletin.GetHWND(), handle);
    EXPECT_EQ(bulletin.GetMode(), 1);
    EXPECT_EQ(Text(bulletin, "TitleLabel"), U("批量设置群公告"));
    EXPECT_EQ(Text(bulletin, "NormalLabel"), U("总设置群数"));
    EXPECT_EQ(Text(bulletin, "SendButton"), U("设置"));
    EXPECT_FALSE(Shown(bulletin, "SetFontButton"));
    EXPECT_FALSE(Shown(bulletin, "AddExpressionButton"));
    EXPECT_EQ(bulletin.GetTickedCount(), 2);
    EXPECT_EQ(bulletin.GetInputEdit()->GetText(), "draft");
    Screenshot(bulletin, "group-flock-msg-mode1.png");
    Open("GroupFlockMsg_SendMsg");
    EXPECT_TRUE(Shown(bulletin, "SetFontButton"));
}

TEST_F(GroupFlockWindow, SendsMessagesAndBulletinsToTheTickedFlocks)
{
    peer::WebServer web;
    ASSERT_TRUE(web.Start());
    PictureWebSettings settings = client->data.GetPictureTransfer().GetSettings();
    settings.webHost = web.HostPort();
    settings.businessHost = web.HostPort();   // user types above 5 use the business store
    client->data.GetPictureTransfer().SetSettings(settings);
    GroupFlockMsgInterface& window = Open("GroupFlockMsg_SendMsg");

    // Refusals in both modes; an empty text only in mode 0.
    window.OnBtn_Send();
    Click(window, "AllSelectCompanyButton");
    window.OnBtn_Send();
    window.SetMode(1);
    Click(window, "ClearButton");
    window.OnBtn_Send();
    ASSERT_EQ(boxRecorder->boxes.size(), 3u);
    EXPECT_EQ(boxRecorder->boxes[0].text, U("没有选择群"));
    EXPECT_EQ(boxRecorder->boxes[1].text, U("没有发送信息"));
    EXPECT_EQ(boxRecorder->boxes[2].text, U("没有选择群"));
    EXPECT_EQ(boxRecorder->boxes[1].title, U("提示"));

    // Mode 0: one flock message per ticked flock in id order, each flock's history written; a picture of the
    // input uploaded for each flock before the message goes; "操作成功" shows before anything goes out.
    window.SetMode(0);
    window.UpdateModeShow();
    Click(window, "AllSelectCompanyButton");
    const std::string picture = home.Path() + "/chart.png";
    QImage image(6, 6, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(QString::fromStdString(picture)));
    SetInput(window.GetInputEdit(), G("看图"));
    QStringList files{QString::fromStdString(picture)};
    window.SendMessage(WM_DROPFILES, reinterpret_cast<WPARAM>(&files), 0);
    ASSERT_EQ(window.GetInputEdit()->GetPictureCount(), 1);
    web.QueueReply("/api/upload.aspx", {200, "OK", {}, "false"});   // the store lacks it: uploaded
    web.QueueReply("/api/upload.aspx", {200, "OK", {}, ""});
    web.QueueReply("/api/upload.aspx", {200, "OK", {}, "true"});    // the second flock's store has it
    std::size_t sentAtBox = 99;
    boxRecorder->boxes.clear();
    client->desktop.AnswerBoxes([&](const testing_support::AskedBox& box) {
        boxRecorder->boxes.push_back({box.text, box.title, box.type, box.buttons});
        Pump(100);
        sentAtBox = Sent(kFlockMessage).size();
        return 1;
    });
    Key(window.GetInputEdit(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(boxRecorder->boxes.size(), 1u);
    EXPECT_EQ(boxRecorder->boxes[0].text, U("操作成功"));
    EXPECT_EQ(sentAtBox, 0u);   // nothing goes out while the box is open
    EXPECT_EQ(window.GetInputEdit()->GetTextLength(), 0);
    EXPECT_EQ(window.GetTickedCount(), 2);
    ASSERT_TRUE(WaitGui([&] { return Sent(kFlockMessage).size() == 2; }));
    const std::string name = CVLTPictureCache::GetFileMD5(picture);
    auto checkSent = [&](std::size_t skip, const std::string& message) {
        const auto bodies = Sent(kFlockMessage, skip);
        ASSERT_EQ(bodies.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const std::vector<uint8_t>& body = bodies[i];
            const char* flock = i == 0 ? "800001" : "800002";
            EXPECT_EQ(Field(body, 0, 12), flock);
            EXPECT_EQ(Field(body, 12, 12), "gina");
            const std::size_t length = body[166] | (body[167] << 8);
            const std::string text(body.begin() + 168, body.end());
            ASSERT_EQ(text.size(), length);
            EXPECT_EQ(text.substr(0, 3), "[bs");
            EXPECT_EQ(text[6], ']');
            EXPECT_EQ(text.substr(7), message);
            // The worker writes a flock's history after its message goes out, so the frame can be seen first.
            // The store keeps the stamp apart from the text.
            std::string stored;
            EXPECT_TRUE(WaitGui([&] {
                auto history = client->data.GetChatHistoryList().GetHistory(flock, 0, -1);
                if (history && !history->empty())
                    stored.assign(history->back()->TextView());
                return stored == message;
            })) << flock;
            EXPECT_EQ(stored, message);
        }
    };
    checkSent(0, G("看图") + "<#pic=" + name + ">");
    const auto requests = web.Requests();
    ASSERT_EQ(requests.size(), 3u);   // check and upload for 800001, check for 800002
    EXPECT_EQ(requests[0].QueryValue("m"), name);
    EXPECT_NE(requests[1].body.find("name=\"groupid\"\r\n\r\n800001"), std::string::npos);
    EXPECT_EQ(requests[2].QueryValue("m"), name);
    client->desktop.AnswerBoxes([&](const testing_support::AskedBox& box) {
        boxRecorder->boxes.push_back({box.text, box.title, box.type, box.buttons});
        return 1;
    });
    // A message longer than 2,040 bytes is cut after its 2,040th byte, at a whole character.
    SetInput(window.GetInputEdit(), std::string(2039, 'm') + G("图"));
    window.OnBtn_Send();
    ASSERT_TRUE(WaitGui([&] { return Sent(kFlockMessage).size() == 4; }));
    checkSent(2, std::string(2039, 'm'));

    // Mode 1: one 224-byte request per flock (own account at 0, the bulletin at 12, the flock at 212), the
    // text as typed with "%" and "%s", cut to 199 bytes at a whole character; an empty bulletin is allowed.
    window.SetMode(1);
    window.UpdateModeShow();
    const std::string percent = G("限时5%优惠 %s");
    const std::string longText = std::string(198, 'b') + G("公告");
    const struct {
        std::string typed, sent;
    } bulletins[] = {{percent, percent}, {longText, std::string(198, 'b')}, {"", ""}};
    for (const auto& b : bulletins) {
        const std::size_t before = Sent(kSetBulletin).size();
        SetInput(window.GetInputEdit(), b.typed);
        window.OnBtn_Send();
        ASSERT_TRUE(WaitGui([&] { return Sent(kSetBulletin).size() == before + 2; })) << b.typed;
        const auto sent = Sent(kSetBulletin, before);
        for (std::size_t i = 0; i < 2; ++i) {
            ASSERT_EQ(sent[i].size(), 224u);
            std::vector<uint8_t> expectedBody(224, 0);
            std::memcpy(expectedBody.data(), "gina", 4);
            std::memcpy(expectedBody.data() + 12, b.sent.data(), b.sent.size());
            std::memcpy(expectedBody.data() + 212, i == 0 ? "800001" : "800002", 6);
            EXPECT_EQ(sent[i], expectedBody) << b.typed;
        }
    }

    // Two sends in quick succession each go to the flocks ticked for them.
    const std::size_t before = Sent(kSetBulletin).size();
    SetInput(window.GetInputEdit(), "first");
    window.OnBtn_Send();
    Click(window, "ClearButton");
    Click(window, "AllSelectNoCompanyButton");
    SetInput(window.GetInputEdit(), "second");
    window.OnBtn_Send();
    ASSERT_TRUE(WaitGui([&] { return Sent(kSetBulletin).size() == before + 3; }));
    std::multiset<std::string> pairs;
    for (const auto& body : Sent(kSetBulletin, before)) pairs.insert(Field(body, 12, 200) + "@" + Field(body, 212, 12));
    EXPECT_EQ(pairs, (std::multiset<std::string>{"first@800001", "first@800002", "second@700001"}));
}

// A picture of the batch message that the web store did not take reaches no member of that flock: "操作成功"
// still shows (the sending began) and the message goes to every ticked flock, and each flock whose upload
// failed gets the flock chat's failure line in its conversation; a flock whose store had the picture, none.
TEST_F(GroupFlockWindow, APictureTheStoreRefusedIsReportedInItsFlocks)
{
    peer::WebServer web;
    ASSERT_TRUE(web.Start());
    PictureWebSettings settings = client->data.GetPictureTransfer().GetSettings();
    settings.webHost = settings.businessHost = web.HostPort();
    client->data.GetPictureTransfer().SetSettings(settings);
    web.QueueReply("/api/upload.aspx", {200, "OK", {}, "false"});                  // 800001 lacks it...
    web.QueueReply("/api/upload.aspx", {500, "Internal Server Error", {}, ""});    // ...and refuses the upload
    web.QueueReply("/api/upload.aspx", {200, "OK", {}, "true"});                   // 800002 has it
    // Silent flocks: the lines wait unshown instead of opening the chats.
    client->data.AddToFlockMsgAlertMap("800001", 4);
    client->data.AddToFlockMsgAlertMap("800002", 4);
    GroupFlockMsgInterface& window = Open("GroupFlockMsg_SendMsg");
    Click(window, "AllSelectCompanyButton");
    const std::string picture = home.Path() + "/chart.png";
    QImage image(6, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(picture)));
    SetInput(window.GetInputEdit(), G("看图"));
    QStringList files{QString::fromStdString(picture)};
    window.SendMessage(WM_DROPFILES, reinterpret_cast<WPARAM>(&files), 0);
    ASSERT_EQ(window.GetInputEdit()->GetPictureCount(), 1);
    window.OnBtn_Send();
    ASSERT_EQ(boxRecorder->boxes.size(), 1u);
    EXPECT_EQ(boxRecorder->boxes[0].text, U("操作成功"));
    ASSERT_TRUE(WaitGui([&] { return Sent(kFlockMessage).size() == 2; }));

    const std::string failed = G(ChatInterface::kPictureUploadFailed);
    auto lines = [&](const char* flock) {
        int n = 0;
        if (auto list = client->data.GetListFromUnShowChatMsgMap(std::string("1-") + flock))
            for (const auto& record : *list)
                if (record->nMsgType == CVLTChatHistoryInfo::kSystemLine &&
                    std::string(record->TextView()) == failed)
                    ++n;
        return n;
    };
    ASSERT_TRUE(WaitGui([&] { return lines("800001") == 1; })) << lines("800001");
    Pump(100);
    EXPECT_EQ(lines("800001"), 1);
    EXPECT_EQ(lines("800002"), 0);
}

TEST_F(GroupFlockWindow, InputKeysAndPaste)
{
    GroupFlockMsgInterface& window = Open("GroupFlockMsg_SendMsg");
    CRichEditUI* input = window.GetInputEdit();
    input->SetFocus();
    auto key = [&](int k, Qt::KeyboardModifiers mods, const QString& text) { Key(input, k, mods, text); };
    key(Qt::Key_V, Qt::NoModifier, "v");
    key(Qt::Key_Return, Qt::NoModifier, "\r");
    auto* data = new QMimeData;
    data->setHtml("<i>rich</i>");
    data->setText("plain");
    QGuiApplication::clipboard()->setMimeData(data);
    key(Qt::Key_V, Qt::ControlModifier, QString());
    EXPECT_EQ(input->GetDocument()->toPlainText(), "v\nplain");
    EXPECT_TRUE(boxRecorder->boxes.empty());
    key(Qt::Key_Return, Qt::ControlModifier, QString());   // sends: nothing ticked
    ASSERT_EQ(boxRecorder->boxes.size(), 1u);
    EXPECT_EQ(boxRecorder->boxes[0].text, U("没有选择群"));
}

}  // namespace
