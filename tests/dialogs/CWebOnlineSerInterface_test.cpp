// The online-service form against the test web server standing for the forum (plain HTTP on 127.0.0.1;
// production addresses are https, with certificates checked): the checks of the three inputs, Cancel and
// the close button, the request (its query decoded value by value, the token read back, the header, the JSON
// body) and the forum's answers as a table; the opening chat window is stood in by its three steps.
#include "dialogs/CWebOnlineSerInterface.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <QApplication>
#include <QTimer>

#include <filesystem>
#include <sstream>

#include "dialogs/CVLTSysTool.h"
#include "dialogs/DialogsTestSupport.h"
#include "foundation/CQDLogManager.h"
#include "peer/WebServer.h"
#include "support/WithdrawingDesktop.h"
#include "toolkit/CUIHostWidget.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CRichEditUI.h"

using namespace dialogs_test;

namespace {

// Turns each %XX into the one byte it names, so "a%2Bb" gives "a+b" and a UTF-8 character comes
// together byte by byte. A '+' stays a plus, unlike in a form-encoded body, and a '%' with fewer
// than two characters after it is copied as it stands.
std::string PercentDecode(const std::string& raw)
{
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size()) {
            out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += raw[i];
        }
    }
    return out;
}

// A form that records the code it closes with.
class RecordingForm : public CWebOnlineSerInterface {
public:
    // The code is written when the form closes, so the int behind the pointer must outlive the
    // form; here it is the fixture's member.
    RecordingForm(CVLTDataManager& data, const Desktop& desktop, const std::string& forum, int* code)
        : CWebOnlineSerInterface(data, desktop, forum), m_code(code)
    {
    }
    LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override
    {
        // Recorded before the base class handles the message, so that nothing of this object is
        // touched once the close is under way.
        if (uMsg == WM_CLOSE) *m_code = static_cast<int>(wParam);
        return CWebOnlineSerInterface::HandleMessage(uMsg, wParam, lParam);
    }

private:
    int* m_code;
};

// Each test gets its own program folder and web server. Whether the form still exists is asked of
// its window handle, because the form pointer is not reset when the form closes.
class OnlineServiceForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        platform::SetProgramDir(home.Path());
        platform::RestartRouter();
        platform::SetGuiThread();
        CQDLogManager::InitLog(home.Path());
        // A fixed version, so that the query value and the logged URL can be compared with literal
        // text.
        vlt::CopyField(GetDataManager().m_ClientOptions.VLTVersion, "3.6.5");
        ASSERT_TRUE(forum.Start());
        chat.hwnd = nullptr;
        // Each step appends to one list, so a test sees the order of the steps as well as whether
        // they happened.
        chat.setInput = [this](const std::string& text) { steps.push_back("input " + text); };
        chat.markOnlineService = [this] { steps.push_back("flag"); };
        chat.send = [this] { steps.push_back("send"); };
    }
    void TearDown() override
    {
        // Reached with an open form after a failed assertion, or in a test that leaves it open.
        // The event is fetched before Close, since the form may be gone afterwards.
        if (handle && platform::IsWindow(handle)) {
            auto closed = form->GetClosedEvent();
            form->Close(0);
            toolkit::WaitPumpingEvents(*closed, 5s);
        }
        // Events still queued from the close get their turn while the server and the fixture's
        // members exist.
        Pump(150);
        forum.Stop();
        CQDLogManager::UninitLog();
    }
    void Make()
    {
        // Neither of the codes the tests expect (1 after a post, 2 after Cancel), so a form that
        // closed without reporting a code is noticed.
        code = -1;
        // Overwrites the pointer to the form before. TearDown closes only the last one, so a test
        // that calls Make again must have seen the earlier form close.
        form = new RecordingForm(GetDataManager(), desktop.Get(), "http://" + forum.HostPort(), &code);
        form->SetChatWindow(chat);
        ASSERT_TRUE(form->Create(nullptr, U("在线客服"), UI_WNDSTYLE_FRAME, 0));
        handle = form->GetHWND();
        form->ShowWindow(true);
        form->GetPaintManager()->UpdateLayout();
    }
    // Puts the texts in by program, past the keyboard. The main text sits in a rich edit and the
    // other two in plain edits, hence the different casts.
    void Fill(const QString& title, const QString& text, const QString& phone)
    {
        static_cast<CEditUI*>(form->GetPaintManager()->FindControl("WebOnlineTitle"))->SetText(title);
        static_cast<CRichEditUI*>(form->GetPaintManager()->FindControl("WebOnlineSerText"))->SetText(text);
        static_cast<CEditUI*>(form->GetPaintManager()->FindControl("WebOnlinePhoneNumber"))->SetText(phone);
    }
    bool Closed() { return WaitGui([&] { return !platform::IsWindow(handle); }, 5s); }
    // Joins every file whose own folder bears the channel's name. The files come in no fixed
    // order, so search the result for single lines, not for a sequence.
    std::string Log(const char* channel) const
    {
        std::string all;
        for (const auto& e : std::filesystem::recursive_directory_iterator(home.Path() + "/Log"))
            if (e.is_regular_file() && e.path().parent_path().filename() == channel) all += testing_support::ReadFile(e.path().string());
        return all;
    }

    // Declared first and therefore destroyed last: the folder is still there while the members
    // below are torn down.
    testing_support::TempDir home;
    peer::WebServer forum;
    testing_support::RecordingDesktop desktop;
    // Built on the desktop above it, so the two must keep this order of declaration.
    BoxRecorder boxes{desktop};
    CWebOnlineSerInterface::ChatWindow chat;
    std::vector<std::string> steps;
    RecordingForm* form = nullptr;
    HWND handle = nullptr;
    int code = -1;
};

}  // namespace

TEST_F(OnlineServiceForm, TheInputsAreCheckedAndARefusalKeepsTheForm)
{
    // Each row passes the checks that come before the one it is aimed at. In the first title the
    // 13 letters, digits and ASCII marks count nothing, which leaves five Chinese characters, one
    // short. The phone rows show that six digits are too few and that a hyphen or a leading plus
    // is refused.
    const struct {
        const char *title, *text, *phone, *box;
    } cases[] = {
        {"五个中文字abcdefg123,.!", "正文", "", "标题不得少于6个或大于200个汉字"},
        {"。，！？、；：“”（）《》", "正文", "", "标题不得少于6个或大于200个汉字"},   // full-width punctuation counts 0
        {"六个中文字符", "", "", "请输入正文"},                                    // six pass: the next check speaks
        {"六个中文字符", "正文", "123456", "电话号码格式不正确，请重新输入"},
        {"六个中文字符", "正文", "123-4567", "电话号码格式不正确，请重新输入"},
        {"六个中文字符", "正文", "+861234567", "电话号码格式不正确，请重新输入"},
    };
    Make();
    for (const auto& c : cases) {
        // One form serves all the rows, so the boxes of the row before must go for the count of
        // one to mean this row.
        boxes.boxes.clear();
        Fill(U(c.title), U(c.text), U(c.phone));
        Click(*form, "WebOnlineSerIDOKButton");
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.title << " " << c.phone;
        EXPECT_EQ(boxes.boxes[0].text, U(c.box)) << c.title << " " << c.phone;
        EXPECT_EQ(boxes.boxes[0].title, U("提示信息"));
        EXPECT_EQ(boxes.boxes[0].type, 1);
        EXPECT_TRUE(platform::IsWindow(handle));
    }
    EXPECT_EQ(forum.RequestCount(), 0u);
    // A valid input for the picture only: OK is not pressed, and TearDown closes the form.
    Fill(U("行情软件无法登录请帮忙"), U("今天早上开始无法登录，提示网络错误。"), U("13800138000"));
    EXPECT_FALSE(Screenshot(*form, "online-service-form.png").empty());
}

TEST_F(OnlineServiceForm, CancelAndCloseSendNothingAndCloseWithTwo)
{
    for (const char* button : {"WebOnlineSerCancelButton", "CloseButton"}) {
        Make();
        // The input would pass every check, so it is the button alone that keeps it from being
        // sent.
        Fill(U("六个中文字符"), U("正文"), U(""));
        Click(*form, button);
        ASSERT_TRUE(Closed()) << button;
        EXPECT_EQ(code, 2) << button;
        Pump(150);
    }
    // Asked after both passes and their pumping, so a request sent late would be counted too.
    EXPECT_EQ(forum.RequestCount(), 0u);
    EXPECT_TRUE(steps.empty());
}

// Opened from a chat window, the form is made hidden, given its kind (no taskbar button, on top) and shown
// once by its modal loop: never hidden while the desktop is still mapping it.
TEST_F(OnlineServiceForm, OpensWithOneShowThatTheDesktopCannotUndo)
{
    testing_support::WithdrawingDesktop withdrawing;
    CWebOnlineSerInterface* shown = nullptr;
    QTimer poll;
    poll.setInterval(5);
    bool cancelled = false;
    // RunModal returns only when the form has closed, so the test must act from a timer that fires
    // inside the modal loop. The first tick that finds the form visible checks it, the next one
    // presses Cancel, and later ticks do nothing.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (shown) {
            // A tick later: the desktop has mapped the form before anyone can click it (and close it: a hide).
            if (!cancelled) Click(*shown, "WebOnlineSerCancelButton");
            cancelled = true;
            return;
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* host = dynamic_cast<CUIHostWidget*>(w);
            // The form is made hidden before it is shown, so a hidden one is passed over until it
            // is really on screen.
            auto* open = host && host->isVisible() ? dynamic_cast<CWebOnlineSerInterface*>(host->GetOwner()) : nullptr;
            if (!open) continue;
            shown = open;
            // The window flags have to be read here, while the modal loop runs; after RunModal
            // there is no open form to ask.
            EXPECT_EQ(w->windowType(), Qt::Tool);
            EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
            open->GetPaintManager()->UpdateLayout();
        }
    });
    poll.start();
    EXPECT_EQ(CWebOnlineSerInterface::RunModal(GetDataManager(), desktop.Get(), "http://" + forum.HostPort(), chat), 2);
    // Compared only, not used: the form it points to has closed by now. Null would mean that the
    // timer never met the form.
    ASSERT_NE(shown, nullptr);
    Pump(20);
    EXPECT_TRUE(withdrawing.withdrawn.empty());
}

TEST_F(OnlineServiceForm, TheForumsAnswersDecideWhatTheUserSees)
{
    struct Case {
        const char* what;
        peer::WebReply reply;
        const char* box;     // nullptr: none
        const char* title;
        bool sent;
    };
    auto ok = [](const std::string& body) { return Answer(200, body, true); };
    const std::vector<Case> cases = {
        {"success", ok(R"({"code":"0","status":true,"message":"ok","data":"http://x/t/1"})"), "请点击连接查看在线客服回复", "提交成功", true},
        {"refused", ok(R"({"code":"0","status":false,"message":"标题重复"})"), "标题重复", "提示信息", false},
        {"bad code", ok(R"({"code":"1","status":true,"message":"编码错误","data":"x"})"), "编码错误", "提示信息", false},
        {"not JSON", ok("hello"), nullptr, nullptr, false},
        {"escaped message", ok(R"({"code":"0","status":false,"message":"\u6210\u529f"})"), "成功", "提示信息", false},
        {"server error", Answer(500, "oops"), "帖子发送失败", "提示信息", false},
    };
    for (const Case& c : cases) {
        forum.ClearRequests();
        // Queued before the click, because the post follows from it at once.
        forum.QueueReply("/api/Forum/Post", c.reply);
        boxes.boxes.clear();
        steps.clear();
        Make();
        Fill(U("行情软件无法登录请帮忙"), U("今天早上开始\n无法登录。"), U("13800138000"));
        Click(*form, "WebOnlineSerIDOKButton");
        ASSERT_TRUE(Closed()) << c.what;
        EXPECT_EQ(code, 1) << c.what;   // after any post
        if (c.box) {
            ASSERT_EQ(boxes.boxes.size(), 1u) << c.what;
            EXPECT_EQ(boxes.boxes[0].text, U(c.box)) << c.what;
            EXPECT_EQ(boxes.boxes[0].title, U(c.title)) << c.what;
        } else {
            EXPECT_TRUE(boxes.boxes.empty()) << c.what;
        }
        // The order counts: the link is in the input and the flag is set before the send.
        if (c.sent) EXPECT_EQ(steps, (std::vector<std::string>{"input http://x/t/1", "flag", "send"})) << c.what;
        else EXPECT_TRUE(steps.empty()) << c.what;

        // The request as the forum got it.
        ASSERT_EQ(forum.RequestCount(), 1u) << c.what;
        const peer::WebRequest r = forum.Requests()[0];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/api/Forum/Post");
        EXPECT_EQ(r.Header("Content-Type"), "application/json");
        // The value alone would not show a header that was set twice.
        EXPECT_EQ(r.HeaderValues("Content-Type").size(), 1u);
        EXPECT_EQ(r.query.find("acc="), 0u);
        // The appid is sent, but empty.
        EXPECT_NE(r.query.find("&appid=&ver="), std::string::npos);
        EXPECT_EQ(PercentDecode(r.QueryValue("ver")), "3.6.5");
        EXPECT_EQ(r.QueryValue("panel"), "-1");
        EXPECT_EQ(PercentDecode(r.QueryValue("key")), GetDataManager().GetQDStockKey(false));
        // Two layers come off: first the percent encoding of the query, then the token's own
        // coding, which the form's class reads back. The hardware number is looked for inside the
        // text because the token carries other fields as well.
        const std::string token = PercentDecode(r.QueryValue("acc"));
        const std::string carried = CWebOnlineSerInterface::ReadServiceToken(token);
        EXPECT_NE(carried.find(GetSysTool().GetHardwareNumber()), std::string::npos) << carried;
        Json::Value body;
        std::istringstream in(r.body);
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &body, nullptr)) << r.body;
        EXPECT_EQ(body["topic"].asString(), "行情软件无法登录请帮忙");
        EXPECT_EQ(body["body"].asString(), "今天早上开始\n无法登录。");
        EXPECT_EQ(body["mobile"].asString(), "13800138000");
        // The line break typed into the text travels as the escape \n, so a raw one could only
        // come from indented JSON.
        EXPECT_EQ(r.body.find('\n'), std::string::npos);   // compact
        Pump(150);
    }
    // The URL in the log: acc and key masked.
    const std::string log = Log("NOMAL");
    // The version and the panel stay readable; only the two masked values are replaced.
    EXPECT_NE(log.find("/api/Forum/Post?acc=***&appid=&ver=3.6.5&panel=-1&key=***"), std::string::npos);
}

TEST_F(OnlineServiceForm, NobodyListeningIsANetworkError)
{
    // Stopped before Make, so the form posts to a server that no longer answers.
    forum.Stop();
    Make();
    Fill(U("行情软件无法登录请帮忙"), U("正文"), U(""));
    Click(*form, "WebOnlineSerIDOKButton");
    ASSERT_TRUE(Closed());
    // A failed post closes the form with the same code as an answered one; the box is what tells
    // the user.
    EXPECT_EQ(code, 1);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, U("网络错误，请稍后再试"));
    EXPECT_TRUE(steps.empty());
}

// The forum takes UTF-8: what the user types goes whole and as typed, also characters the program's code
// page lacks, without a box of the form's own.
TEST_F(OnlineServiceForm, TheInputGoesWholeAndAsTyped)
{
    // The first title has 400 characters but only 200 Chinese ones, just the allowed number, since
    // the 200 letters do not count. Forty digits are accepted as a phone number.
    const struct {
        const char* what;
        QString title, text, phone;
        bool typed;   // key by key (else put in whole)
    } cases[] = {
        {"the largest input", QString(200, QChar(0x4E2D)) + QString(200, 'a'), QString(2000, QChar(0x6587)), QString(40, '8'), false},
        {"characters the code page lacks", U("行情软件无法登录请帮忙 ñ 😀"), U("Señor Weiß 안녕 😀"), QString(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        forum.ClearRequests();
        boxes.boxes.clear();
        forum.SetReply("/api/Forum/Post", Answer(200, R"({"code":"1","status":false,"message":"x"})"));
        Make();
        if (c.typed) {
            // The window is made active first, so that the keys typed next find it ready. The
            // phone edit is left alone in this case and compares equal to the null QString of the
            // row.
            QApplication::setActiveWindow(form->GetWidget());
            controls_test::TypeCharacters(static_cast<CEditUI*>(form->GetPaintManager()->FindControl("WebOnlineTitle"))->GetEditWidget(), c.title);
            controls_test::TypeCharacters(static_cast<CRichEditUI*>(form->GetPaintManager()->FindControl("WebOnlineSerText"))->GetTextEdit(), c.text);
        } else {
            Fill(c.title, c.text, c.phone);
        }
        // Checked before the click, to tell a character lost in the edit from one lost on the way
        // to the forum.
        EXPECT_EQ(static_cast<CEditUI*>(form->GetPaintManager()->FindControl("WebOnlineTitle"))->GetText(), c.title);
        Click(*form, "WebOnlineSerIDOKButton");
        ASSERT_TRUE(Closed());
        ASSERT_EQ(forum.RequestCount(), 1u);
        Json::Value body;
        std::istringstream in(forum.Requests()[0].body);
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &body, nullptr));
        EXPECT_EQ(QString::fromStdString(body["topic"].asString()), c.title);
        EXPECT_EQ(QString::fromStdString(body["body"].asString()), c.text);
        EXPECT_EQ(QString::fromStdString(body["mobile"].asString()), c.phone);
        ASSERT_EQ(boxes.boxes.size(), 1u);   // the forum's answer only
        EXPECT_EQ(boxes.boxes[0].text, U("x"));
        Pump(150);
    }
}

TEST(OnlineServiceToken, ReadsBackAndEncodesEveryQueryValue)
{
    const std::string fingerprint = "|5c1a2b3|525400ABCDEF";
    const std::string token = CWebOnlineSerInterface::BuildServiceToken(fingerprint);
    // The closing "&" is part of the search, so a fingerprint that was cut short would not match.
    EXPECT_NE(CWebOnlineSerInterface::ReadServiceToken(token).find("fp=" + fingerprint + "&"), std::string::npos);
    // The encoder's line break stays in the token as two of its characters.
    EXPECT_NE(token.find('\r'), std::string::npos);
    EXPECT_NE(token.find('\n'), std::string::npos);
    // Plus, slash, equals, the line break, "&" and "#" would be misread in a query and become %XX,
    // while "~" may stand as it is.
    EXPECT_EQ(CWebOnlineSerInterface::PercentEncode("a+b/c=\r\n&#~"), "a%2Bb%2Fc%3D%0D%0A%26%23~");
    // Text that is no token gives an empty string, not an exception.
    EXPECT_EQ(CWebOnlineSerInterface::ReadServiceToken("not a token"), "");
}
