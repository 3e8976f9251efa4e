// The problem-submission form with a formula.ini and a customer history in the test's program folder,
// posting to the test web server standing for the service desk: the form's texts and options, the date
// picker (a stand-in posting WM_VLT_CALENDAR_SELECT, until the history viewer's calendar is installed), the
// checks in their order, the content of the period, the request as the desk decodes it, and the desk's
// answers; the opening chat window is stood in by its release function.
#include "dialogs/CommitInterface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "data/CVLTChatHistoryList.h"
#include "dialogs/DialogsTestSupport.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CTimeValue.h"
#include "foundation/VLTHttpPostSend.h"
#include "peer/ServiceDesk.h"
#include "peer/WebServer.h"
#include "platform/Cp936.h"
#include "platform/Profile.h"
#include "support/ScopedClock.h"
#include "toolkit/CEditUI.h"
#include "toolkit/COptionUI.h"

using namespace dialogs_test;

namespace {

// Serves both as the account the form is opened for and as the contact the history is filed under.
constexpr const char* kCustomer = "10001";
// 2024-03-05 10:00:00 at the program's fixed bias of -480 minutes (UTC+8).
constexpr int32_t kTen = 1709604000;

// The calendar's stand-in: records how it was opened and posts the pick to its owner.
struct PickerLog {
    // Kept in the fixture, apart from the picker, because each form gets a new picker from the
    // factory while the counts have to run on across them.
    int opens = 0;
    std::string contact;
    int year = 0, month = 0;
    bool open = false;
};
// Plays the calendar without a window: Open only notes its arguments, and the test supplies the
// user's choice later through Pick.
class StandInPicker : public CommitInterface::DatePicker {
public:
    explicit StandInPicker(PickerLog& log) : m_log(log) {}
    bool IsOpen() const override { return m_log.open; }
    bool Open(HWND owner, const QRect&, const std::string& contact, int year, int month) override
    {
        ++m_log.opens;
        m_log.contact = contact;
        m_log.year = year;
        m_log.month = month;
        m_log.open = true;
        // Pick is static and has no other way to find the form and the picker, so it works only
        // after an Open, and only while that form lives.
        s_owner = owner;
        s_current = this;
        return true;
    }
    int GetYear() const override { return m_y; }
    int GetMonth() const override { return m_m; }
    int GetDay() const override { return m_d; }
    // The user picks a day (or -1: clicks elsewhere).
    static void Pick(int y, int m, int d)
    {
        // The date is stored before the message is posted, because the form asks the picker for it
        // when the message arrives.
        s_current->m_y = y;
        s_current->m_m = m;
        s_current->m_d = d;
        // Closed before the form hears of it, so that the next date button opens the picker again
        // instead of only switching the date.
        s_current->m_log.open = false;
        // Posted, not sent: the form handles it from the event loop. The pumping after it lets a
        // test read the date label as soon as Pick returns.
        platform::PostMessage(s_owner, WM_VLT_CALENDAR_SELECT, 0, 0);
        Pump(50);
    }
    static inline HWND s_owner = nullptr;
    static inline StandInPicker* s_current = nullptr;

private:
    PickerLog& m_log;
    // A day of -1 means that nothing was picked.
    int m_y = 0, m_m = 0, m_d = -1;
};

// Name and text are expected in the code page, as G() gives them. The sender "SYSMSG" makes a
// record of type 2, the kind the form leaves out of the report; any other sender gives type 1.
std::unique_ptr<CVLTChatHistoryInfo> Record(const std::string& sender, const std::string& name, int32_t time, const std::string& text)
{
    auto r = std::make_unique<CVLTChatHistoryInfo>();
    r->nMsgType = sender == "SYSMSG" ? 2 : 1;
    r->SetSender(sender.c_str(), name.c_str());
    r->tmSendTime.SetTime(time);
    r->nMsec = -1;
    r->SetText(text.data(), static_cast<int>(text.size()));
    return r;
}

// The value of a form field decoded as a standard x-www-form-urlencoded body.
std::string FormField(const std::string& body, const std::string& name)
{
    // The "=" belongs to the key, so "version" cannot match a longer field name that begins the
    // same way.
    const std::string key = name + "=";
    std::size_t at = 0;
    while (at < body.size()) {
        std::size_t end = body.find('&', at);
        if (end == std::string::npos) end = body.size();
        // Compared only at the start of a field. An "&" sent unencoded inside a value would end
        // that value early, and the caller's comparison would fail.
        if (body.compare(at, key.size(), key) == 0) {
            // For "version=V3.2" the key takes 8 of the 12 bytes, which leaves the 4 of "V3.2".
            const std::string raw = body.substr(at + key.size(), end - at - key.size());
            std::string out;
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '+') out += ' ';
                else if (raw[i] == '%' && i + 2 < raw.size()) {
                    out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else out += raw[i];
            }
            return out;
        }
        at = end + 1;
    }
    // A text no field is expected to hold, so that a missing field differs from an empty one.
    return "<absent>";
}

// History and names are kept in the code page but the desk receives UTF-8, so expected values go
// through here.
std::string Utf8(const std::string& gbk) { return platform::GbkToUtf8Std(gbk); }

// Runs the form on the process-wide data manager with a folder, a desk and a history of the test's
// own. What SetUp changes outside the fixture, such as the time bias, the log and the history
// index, TearDown has to put back.
class CommitForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        // Makes kTen 10:00:00 on a machine in any time zone.
        CTimeValue::SetTimeZoneBiasForTest(-480);
        platform::SetProgramDir(home.Path());
        platform::RestartRouter();
        platform::SetGuiThread();
        CQDLogManager::InitLog(home.Path());
        ASSERT_TRUE(desk.Start());
        // The desk must be running first, since its port is known only then and goes into
        // formula.ini, which LoadFormula reads next.
        WriteFormula(3, 4, desk.Port());
        data.LoadFormula();
        // Keeps a desk that does not answer from holding up the test for long.
        FormPoster().SetTimeoutMs(2000);
        USER_DETAIL_INFO me;
        // The user's own nickname is what the report carries as smatername.
        vlt::CopyField(me.user.account, "staff1");
        vlt::CopyField(me.user.nickName, G("客服小王"));
        data.SetOwnUserInfo(me);
        // Puts the history under this test's folder; the tests write to the same list the form
        // reads.
        history.SetBaseDir(home.Path() + "/users/staff1/data");
    }
    void TearDown() override
    {
        if (form && alive()) {
            auto closed = form->GetClosedEvent();
            form->Close(0);
            toolkit::WaitPumpingEvents(*closed, 5s);
        }
        Pump(150);
        // The list belongs to the process-wide data manager, so its index would otherwise carry
        // over to the next test, whose folder is a different one.
        history.ClearHistoryIndex();
        desk.Stop();
        CQDLogManager::UninitLog();
        CTimeValue::ClearTimeZoneBiasForTest();
    }
    // Writes a count and then entries numbered from 1 for each list, as version1 to version3 and
    // class1 to class4 in SetUp. The texts are stored in the code page.
    void WriteFormula(int versions, int categories, uint16_t port)
    {
        const std::string ini = home / "formula.ini";
        platform::WritePrivateProfileString("option", "num", "1", ini);
        platform::WritePrivateProfileString("option", "type0", "K", ini);
        platform::WritePrivateProfileString("softwareversion", "num", std::to_string(versions).c_str(), ini);
        for (int i = 1; i <= versions; ++i)
            platform::WritePrivateProfileString("softwareversion", ("version" + std::to_string(i)).c_str(), ("V3." + std::to_string(i)).c_str(), ini);
        platform::WritePrivateProfileString("problemclassify", "num", std::to_string(categories).c_str(), ini);
        const char* names[] = {"登录问题", "行情问题", "交易问题", "其他问题"};
        // The four names repeat when more categories are asked for: the fifth is the first name
        // again.
        for (int i = 1; i <= categories; ++i)
            platform::WritePrivateProfileString("problemclassify", ("class" + std::to_string(i)).c_str(), G(names[(i - 1) % 4]).c_str(), ini);
        platform::WritePrivateProfileString("WebServer", "IP", "127.0.0.1", ini);
        platform::WritePrivateProfileString("WebServer", "Port", std::to_string(port).c_str(), ini);
        platform::WritePrivateProfileString("WebServer", "API", "/t/add", ini);
        platform::WritePrivateProfileString("WebServer", "Host", "test", ini);
    }
    CommitInterface* Open(const std::string& account)
    {
        // Counts anew for each form, so a test can ask for exactly one release.
        released = 0;
        // The form makes its picker through this factory. Every picker writes to the same log, so
        // the number of opens covers all the forms of a test.
        form = CommitInterface::Open(data, desktop.Get(), [this] { return std::make_unique<StandInPicker>(picker); }, account, G("张三"),
                                     [this] { ++released; });
        if (form) {
            handle = form->GetHWND();
            form->GetPaintManager()->UpdateLayout();
        }
        return form;
    }
    // Goes by the handle because the form pointer is left as it was when the form closes. C, Set
    // and Choose may be called only while this is true.
    bool alive() const { return handle && platform::IsWindow(handle); }
    CControlUI* C(const char* name) { return form->GetPaintManager()->FindControl(QString::fromLatin1(name)); }
    void Set(const char* edit, const std::string& utf8) { static_cast<CEditUI*>(C(edit))->SetText(QString::fromStdString(utf8)); }
    void Choose(const char* option) { static_cast<COptionUI*>(C(option))->Selected(true); }
    // The start and end dates through the picker: 2024-03-05 for both.
    void PickDates()
    {
        // A form opens with today's dates, which the records around kTen do not fall in, so both
        // dates have to be set.
        Click(*form, "CommitStartCalendarBtn");
        StandInPicker::Pick(2024, 3, 5);
        Click(*form, "CommitEndCalendarBtn");
        StandInPicker::Pick(2024, 3, 5);
    }
    // A form filled to pass every check: the period 10:00:00 .. 10:30:00 of 2024-03-05.
    void FillValid()
    {
        // The refusal test starts from here and spoils one thing at a time. The options chosen are
        // V3.2 and the third category, the values the desk is later expected to receive.
        PickDates();
        Set("CommitProblemTopicEdit", "行情不刷新");
        Set("CommitStartTimeEdit", "10:00:00");
        Set("CommitEndTimeEdit", "10:30:00");
        Choose("Version02");
        Choose("ProblemType03");
    }
    void WriteHistory(const std::string& contact, const std::vector<std::unique_ptr<CVLTChatHistoryInfo>>& records)
    {
        // The clock stands at kTen only while the records are written and goes back when this
        // function ends.
        const testing_support::ScopedClock day(testing_support::ScopedClock::At(kTen));   // filed under that day
        for (const auto& r : records) ASSERT_TRUE(history.WriteHistory(contact, *r, 0));
    }
    std::string CommitLog() const
    {
        std::string all;
        for (const auto& e : std::filesystem::recursive_directory_iterator(home.Path() + "/Log"))
            if (e.is_regular_file() && e.path().string().find("Commit") != std::string::npos)
                all += testing_support::ReadFile(e.path().string());
        return all;
    }

    // Declared first, so the folder outlasts the desk, the boxes and the other members declared
    // after it.
    testing_support::TempDir home;
    CVLTDataManager& data = GetDataManager();
    CVLTChatHistoryList& history = GetDataManager().GetChatHistoryList();
    peer::WebServer desk;
    testing_support::RecordingDesktop desktop;
    BoxRecorder boxes{desktop};
    PickerLog picker;
    CommitInterface* form = nullptr;
    HWND handle = nullptr;
    int released = 0;
};

}  // namespace

TEST_F(CommitForm, TextsOptionsDatesAndTheCloseButtons)
{
    ASSERT_NE(Open(kCustomer), nullptr);
    EXPECT_EQ(C("CommitTitleLabel")->GetText(), U("10001问题提交"));
    EXPECT_EQ(C("CommitUserNameEdit")->GetText(), QString("10001"));
    EXPECT_EQ(C("CommitUserCNameEdit")->GetText(), U("张三"));
    for (int i = 1; i <= 10; ++i) {
        // The number is padded to two digits, so 3 gives "Version03". formula.ini lists three
        // versions, so the first three options show and the other seven are hidden.
        CControlUI* v = C(QString("Version%1").arg(i, 2, 10, QChar('0')).toLatin1().constData());
        EXPECT_EQ(v->IsVisible(), i <= 3) << i;
        if (i <= 3) {
            EXPECT_EQ(v->GetText(), QString("V3.%1").arg(i));
        }
    }
    EXPECT_EQ(C("ProblemType04")->GetText(), U("其他问题"));
    EXPECT_TRUE(C("ProblemType04")->IsVisible());
    EXPECT_FALSE(C("ProblemType05")->IsVisible());
    const CTimeValue now = CTimeValue::GetCurrentTime();
    EXPECT_EQ(C("CommitStartCalendarLabel")->GetText(), CommitInterface::DateText(now.GetYear(), now.GetMonth(), now.GetDay()));
    // A month or day of one digit is padded with a space, not a zero, so the length stays the
    // same.
    EXPECT_EQ(CommitInterface::DateText(2024, 8, 5), QString("2024- 8- 5"));
    EXPECT_EQ(CommitInterface::DateText(2024, 12, 25), QString("2024-12-25"));
    Choose("Version01");
    Choose("ProblemType02");
    EXPECT_FALSE(Screenshot(*form, "commit-form.png").empty());

    // The first pass uses the form that is already open and closes it, so the second pass has to
    // open another.
    for (const char* button : {"CloseButton", "CommitCloseBtn"}) {
        if (!alive()) {
            ASSERT_NE(Open(kCustomer), nullptr);
        }
        Click(*form, button);
        ASSERT_TRUE(WaitGui([&] { return !alive(); }, 5s)) << button;
        // The chat window must be let go exactly once, whichever button closes the form.
        EXPECT_EQ(released, 1) << button;
        Pump(150);
    }
    EXPECT_EQ(desk.RequestCount(), 0u);
}

TEST_F(CommitForm, TheDatePickerSetsTheDateItWasOpenedFor)
{
    ASSERT_NE(Open(kCustomer), nullptr);
    Click(*form, "CommitStartCalendarBtn");
    EXPECT_EQ(picker.opens, 1);
    EXPECT_EQ(picker.contact, kCustomer);
    // A second button while the picker is open only changes which date it sets.
    Click(*form, "CommitEndCalendarBtn");
    EXPECT_EQ(picker.opens, 1);
    // The end button was pressed last, so the pick belongs to the end date although the picker was
    // opened for the start date.
    StandInPicker::Pick(2024, 1, 2);
    EXPECT_EQ(C("CommitEndCalendarLabel")->GetText(), QString("2024- 1- 2"));
    Click(*form, "CommitStartCalendarBtn");
    EXPECT_EQ(picker.opens, 2);
    StandInPicker::Pick(2023, 11, 30);
    EXPECT_EQ(C("CommitStartCalendarLabel")->GetText(), QString("2023-11-30"));
    // The end date's month is where the picker opens for it; closing without a pick changes nothing.
    Click(*form, "CommitEndCalendarBtn");
    // January 2024 comes from the end date picked above, not from the start date of November 2023
    // that was set in between.
    EXPECT_EQ(picker.year, 2024);
    EXPECT_EQ(picker.month, 1);
    StandInPicker::Pick(0, 0, -1);
    EXPECT_EQ(C("CommitEndCalendarLabel")->GetText(), QString("2024- 1- 2"));
}

TEST_F(CommitForm, TheChecksRefuseInTheirOrderAndSendNothing)
{
    WriteHistory(kCustomer, {});
    std::vector<std::unique_ptr<CVLTChatHistoryInfo>> records;
    // Together the two records get the form past the check for a customer without history, yet
    // leave nothing to send: the one in the period is a system line, and the customer's own is
    // from 09:00:00, an hour too early.
    records.push_back(Record("SYSMSG", "", kTen + 60, G("系统消息")));   // only a system line in the period
    records.push_back(Record(kCustomer, G("张三"), kTen - 3600, "before"));
    WriteHistory(kCustomer, records);
    struct Case {
        const char* what;
        std::function<void()> change;   // applied to a valid form
        const char* box;
    };
    // Each row spoils one field of a valid form. A time needs two digits in every part, so
    // "10:0:00" fails although its numbers are in range, hours end at 23 and minutes at 59, and an
    // end equal to the start is refused too. The last row changes nothing, because there the
    // history itself is the reason.
    const std::vector<Case> cases = {
        {"no topic", [&] { Set("CommitProblemTopicEdit", ""); }, "请填写问题主题！"},
        {"start of seven characters", [&] { Set("CommitStartTimeEdit", "10:0:00"); }, "填写的开始时间不符合规范！"},
        {"start hour 24", [&] { Set("CommitStartTimeEdit", "24:00:00"); }, "填写的开始时间不符合规范！"},
        {"end minute 60", [&] { Set("CommitEndTimeEdit", "12:60:00"); }, "填写的结束时间不符合规范！"},
        {"end of seven characters", [&] { Set("CommitEndTimeEdit", "1:00:00"); }, "填写的结束时间不符合规范！"},
        {"equal times", [&] { Set("CommitEndTimeEdit", "10:00:00"); }, "开始时间必须小于结束时间！"},
        {"no version", [&] { static_cast<COptionUI*>(C("Version02"))->Selected(false); }, "请选择软件版本！"},
        {"no category", [&] { static_cast<COptionUI*>(C("ProblemType03"))->Selected(false); }, "请选择问题分类！"},
        {"only a system line in the period", [] {}, "选择的时间范围内没有聊天记录！"},
    };
    for (const Case& c : cases) {
        // A new form for each row, so that the spoiled field of one row cannot cause the refusal
        // of the next.
        ASSERT_NE(Open(kCustomer), nullptr);
        FillValid();
        c.change();
        boxes.boxes.clear();
        Click(*form, "CommitIDOKBtn");
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.what;
        EXPECT_EQ(boxes.boxes[0].text, U(c.box)) << c.what;
        EXPECT_EQ(boxes.boxes[0].title, U("提交失败")) << c.what;
        EXPECT_EQ(boxes.boxes[0].buttons, 1) << c.what;
        EXPECT_TRUE(alive()) << c.what;
        // Taken while the form is certain to exist. The wait then makes sure that one form is gone
        // before the next is opened.
        auto closed = form->GetClosedEvent();
        form->Close(0);
        toolkit::WaitPumpingEvents(*closed, 5s);
    }
    // No customer, and a customer without any history.
    for (const auto& [account, box] : std::vector<std::pair<std::string, const char*>>{{"", "用户账号为空！"}, {"20002", "选择的客户没有聊天记录！"}}) {
        // An empty account has a text of its own and is not reported as a customer without
        // history. Nothing was ever written for 20002.
        ASSERT_NE(Open(account), nullptr);
        FillValid();
        boxes.boxes.clear();
        Click(*form, "CommitIDOKBtn");
        ASSERT_EQ(boxes.boxes.size(), 1u) << account;
        EXPECT_EQ(boxes.boxes[0].text, U(box)) << account;
        auto closed = form->GetClosedEvent();
        form->Close(0);
        toolkit::WaitPumpingEvents(*closed, 5s);
    }
    EXPECT_EQ(desk.RequestCount(), 0u);
}

TEST_F(CommitForm, CheckTimeFormatCodesAreLoggedOnTheCommitChannel)
{
    // Every refusal returns -1 and only the logged number tells the reason: 1 for the length or
    // the separators, 2 for a character that is no digit, 3, 4 and 5 for the hour, minute and
    // second out of range.
    const struct {
        const char* text;
        int result;
        const char* line;
    } cases[] = {
        {"00:00:00", 0, nullptr},
        {"23:59:59", 0, nullptr},
        {"10-00:00", -1, "CheckTimeFormat return  1  , Time : 10-00:00"},
        {"1a:00:00", -1, "CheckTimeFormat return  2  , Time : 1a:00:00"},
        {"24:00:00", -1, "CheckTimeFormat return  3  , Time : 24:00:00, Hour : 24"},
        {"12:60:00", -1, "CheckTimeFormat return  4  , Time : 12:60:00, Minute : 60"},
        {"12:00:61", -1, "CheckTimeFormat return  5  , Time : 12:00:61, Second : 61"},
        {"12:00", -1, "CheckTimeFormat return  1  , Time : 12:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommitInterface::CheckTimeFormat(c.text), c.result) << c.text;
        if (c.line) {
            // The log grows from row to row, but each line searched for contains its own time, so
            // an earlier row cannot satisfy a later one.
            EXPECT_NE(CommitLog().find(c.line), std::string::npos) << c.text;
        }
    }
}

TEST_F(CommitForm, TheReportReachesTheDeskWithEveryFieldIntactAndItsAnswersDecide)
{
    std::vector<std::unique_ptr<CVLTChatHistoryInfo>> records;
    // The period is kTen to kTen + 1800 with both ends included, so the records one second outside
    // on either side must be missing from the report. The system line at ten seconds past lies
    // inside and is dropped for its type.
    records.push_back(Record(kCustomer, G("张三"), kTen - 1, "too early"));
    // The text holds "&", "=", "+" and "%", the characters that would break a form-encoded body if
    // they were sent as they are.
    records.push_back(Record(kCustomer, G("张三"), kTen, G("价格 a&b=c+d%e 不对")));   // exactly at the start
    records.push_back(Record("SYSMSG", "", kTen + 10, G("对方已离线")));
    records.push_back(Record("staff1", G("客服小王"), kTen + 600, G("我看一下")));
    records.push_back(Record(kCustomer, G("张三"), kTen + 1800, "ok"));               // exactly at the end
    records.push_back(Record(kCustomer, G("张三"), kTen + 1801, "too late"));
    WriteHistory(kCustomer, records);
    // Each record gives its sender's name, a colon and a line break, then the text. A line break
    // joins the records, and none follows the last.
    const std::string content = G("张三:\n价格 a&b=c+d%e 不对\n客服小王:\n我看一下\n张三:\nok");

    struct Case {
        const char* what;
        peer::WebReply reply;
        const char* box;
        const char* title;
        bool closes;
    };
    auto json = [](const std::string& body) { return Answer(200, body, true); };
    // The refusal is shown as it stands in the raw answer, with the key and its quotes, and an
    // answer whose message comes last gets the box for an incomplete one. Only the last row closes
    // the form, so it must stay last.
    const std::vector<Case> cases = {
        {"refused", json("{\"message\":\"参数错误\",\"code\":1}"), "\"message\":\"参数错误\"", "提交失败", false},
        {"no message field", json("{\"code\":1}"), "返回的response中没有message字段！", "提交失败", false},
        {"message last", json("{\"code\":1,\"message\":\"x\"}"), "返回的response内容不完整！", "提交成功", false},
        {"silent close", Answer(200, "", false, true), "与网站的连接接收失败！", "提交失败", false},
        {"success", json("{\"message\":\"提交成功\",\"code\":0}"), "提交成功", "提交成功", true},
    };
    // One form goes through all the rows. After a failed answer it keeps its input, so pressing
    // the button again must send the same report in full.
    ASSERT_NE(Open(kCustomer), nullptr);
    FillValid();
    for (const Case& c : cases) {
        desk.ClearRequests();
        desk.QueueReply("/t/add", c.reply);
        boxes.boxes.clear();
        Click(*form, "CommitIDOKBtn");
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.what;
        EXPECT_EQ(boxes.boxes[0].text, U(c.box)) << c.what;
        EXPECT_EQ(boxes.boxes[0].title, U(c.title)) << c.what;
        ASSERT_EQ(desk.RequestCount(), 1u) << c.what;
        const peer::WebRequest request = desk.Requests()[0];
        EXPECT_EQ(request.requestLine, "POST /t/add HTTP/1.1");
        EXPECT_EQ(request.Header("Host"), "test");
        // Counted in bytes of the encoded body, not in characters of the text.
        EXPECT_EQ(request.Header("Content-Length"), std::to_string(request.body.size()));
        const struct {
            const char* field;
            std::string value;
        } fields[] = {{"vltacc", kCustomer},          {"smatername", Utf8(G("客服小王"))}, {"version", "V3.2"},
                      {"content", Utf8(content)},    {"questiontype", Utf8(G("交易问题"))},  {"theme", Utf8(G("行情不刷新"))}};
        // Compared after decoding, so the test fixes what the desk reads and not how the form
        // chose to escape it.
        for (const auto& f : fields) EXPECT_EQ(FormField(request.body, f.field), f.value) << c.what << " " << f.field;
        EXPECT_FALSE(FormField(request.body, "key").empty());
        if (c.closes) {
            ASSERT_TRUE(WaitGui([&] { return !alive(); }, 5s));
            EXPECT_EQ(released, 1);
        } else {
            // Gives a close that should not happen the time to show itself.
            Pump(50);
            EXPECT_TRUE(alive()) << c.what;
            EXPECT_EQ(released, 0) << c.what;
        }
    }
    // The step-5 lines on the Commit channel.
    const std::string log = CommitLog();
    // The two times differ by 1800 seconds, the half hour between 10:00:00 and 10:30:00. Lines
    // with Chinese text are searched for in the code page, as the log holds them.
    for (const std::string& line : {G("CommitInterface::OnBtn_IDOK() 起始年:2024  月:03  日:05  时:10  分:00  秒:00"),
                                   G("CommitInterface::OnBtn_IDOK() 结束年:2024  月:03  日:05  时:10  分:30  秒:00"),
                                   std::string("CommitInterface::OnBtn_IDOK() startTime:1709604000   endTime:1709605800"),
                                   std::string("CommitInterface::OnBtn_IDOK() nBias:-480"),
                                   G("CommitInterface::OnBtn_IDOK()  开始时间：10:00:00，结束时间：10:30:00")})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// The desk takes UTF-8: the topic goes as typed, also with characters the program's code page lacks, and
// without a box; a long one is cut at the 99 bytes it has in the code page, never inside a character.
TEST_F(CommitForm, TheTopicGoesAsTypedAlsoWithCharactersTheCodePageLacks)
{
    std::vector<std::unique_ptr<CVLTChatHistoryInfo>> records;
    records.push_back(Record(kCustomer, G("张三"), kTen + 5, "ok"));
    WriteHistory(kCustomer, records);
    // The cut ends at the first character that does not fit: in the second row 96 + 4 bytes would
    // make 100, so the pair is left out, and the "x" after it goes too, although it alone would
    // have fitted.
    const struct {
        QString typed;
        QString sent;
    } cases[] = {
        {U("行情不刷新 Señor ñ 😀"), U("行情不刷新 Señor ñ 😀")},
        {QString(48, QChar(0x4E2D)) + U("😀x"), QString(48, QChar(0x4E2D))},     // 96 bytes: the pair (4) would pass 99
        {QString(95, 'a') + U("ñ😀"), QString(95, 'a') + U("ñ")},               // 97 bytes: the pair would pass 99
    };
    ASSERT_NE(Open(kCustomer), nullptr);
    FillValid();
    for (const auto& c : cases) {
        desk.ClearRequests();
        desk.QueueReply("/t/add", Answer(200, "{\"message\":\"x\",\"code\":1}", true));
        boxes.boxes.clear();
        auto* topic = static_cast<CEditUI*>(C("CommitProblemTopicEdit"));
        // The form stays open between the rows, so the topic of the row before has to be cleared
        // before typing.
        topic->SetText(QString());
        QApplication::setActiveWindow(form->GetWidget());
        controls_test::TypeCharacters(topic->GetEditWidget(), c.typed);
        // The edit holds the whole topic, also the part that will not be sent, so the cut is made
        // on sending and not while typing.
        ASSERT_EQ(topic->GetText(), c.typed);
        Click(*form, "CommitIDOKBtn");
        ASSERT_EQ(boxes.boxes.size(), 1u);   // the desk's answer only
        EXPECT_EQ(boxes.boxes[0].text, U("\"message\":\"x\""));
        ASSERT_EQ(desk.RequestCount(), 1u);
        EXPECT_EQ(QString::fromStdString(FormField(desk.Requests()[0].body, "theme")), c.sent);
    }
}

TEST_F(CommitForm, AContentJustUnderTheLimitArrivesWholeAndOneOverIsRefused)
{
    // "张三:\n" is 7 bytes; the text fills the rest of 4,095 with Chinese (2 bytes each) but one byte.
    const std::string name = G("张三");
    // The loop counts the name, the two bytes of ":\n", the text so far and the two bytes of the
    // next character, so it stops before a character that would reach the limit and never splits
    // one.
    std::string text;
    while (name.size() + 2 + text.size() + 2 <= CommitInterface::kMaxContent - 1) text += G("中");
    std::vector<std::unique_ptr<CVLTChatHistoryInfo>> records;
    records.push_back(Record(kCustomer, name, kTen + 5, text));
    WriteHistory(kCustomer, records);
    const std::string content = name + ":\n" + text;
    // Makes sure that the loop ended exactly one byte under the limit; with another length the
    // test would no longer examine the edge.
    ASSERT_EQ(content.size(), CommitInterface::kMaxContent - 1);
    desk.QueueReply("/t/add", Answer(200, "{\"message\":\"提交成功\",\"code\":0}"));
    ASSERT_NE(Open(kCustomer), nullptr);
    FillValid();
    Click(*form, "CommitIDOKBtn");
    ASSERT_EQ(desk.RequestCount(), 1u);
    EXPECT_EQ(FormField(desk.Requests()[0].body, "content"), Utf8(content));
    ASSERT_TRUE(WaitGui([&] { return !alive(); }, 5s));

    // One more record of 2 bytes makes 4,095 + "\n" + 7 bytes: refused, nothing sent.
    records.clear();
    // The earlier record is still in the history, so only the new one is written. It brings its
    // own name line as well as its two bytes, and that takes the content over the limit.
    records.push_back(Record(kCustomer, name, kTen + 6, "ab"));
    WriteHistory(kCustomer, records);
    // The first half sent one request; without this the final count of zero could not hold.
    desk.ClearRequests();
    ASSERT_NE(Open(kCustomer), nullptr);
    FillValid();
    boxes.boxes.clear();
    Click(*form, "CommitIDOKBtn");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, U("选择的聊天记录太多！"));
    EXPECT_EQ(desk.RequestCount(), 0u);
}

TEST_F(CommitForm, WithoutFormulaIniOrAListeningDeskTheConnectionFails)
{
    std::vector<std::unique_ptr<CVLTChatHistoryInfo>> records;
    records.push_back(Record(kCustomer, G("张三"), kTen + 5, "hello"));
    WriteHistory(kCustomer, records);
    // Nobody listening at the desk's address.
    desk.Stop();
    ASSERT_NE(Open(kCustomer), nullptr);
    FillValid();
    Click(*form, "CommitIDOKBtn");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, U("与网站连接失败！"));
    // A failed connection leaves the form open, so the user can try again without typing
    // everything anew.
    EXPECT_TRUE(alive());
    auto closed = form->GetClosedEvent();
    form->Close(0);
    toolkit::WaitPumpingEvents(*closed, 5s);

    // No formula.ini (as at a start without one): no lists, every option hidden, no desk address.
    std::filesystem::remove(home / "formula.ini");
    // Removing the file does not change what SetUp already loaded, so the lists are emptied by
    // hand and the poster is given an empty address and port 0.
    data.m_SoftwareVersionList.clear();
    data.m_ProblemClassList.clear();
    FormPoster().Init("", 0, "/t/add", "test");
    ASSERT_NE(Open(kCustomer), nullptr);
    EXPECT_FALSE(C("Version01")->IsVisible());
    EXPECT_FALSE(C("ProblemType01")->IsVisible());
    // FillValid would choose a version and a category, which do not exist here. With empty lists
    // the form does not ask for them, so the box to expect is the one about the connection.
    PickDates();
    Set("CommitProblemTopicEdit", "topic");
    Set("CommitStartTimeEdit", "10:00:00");
    Set("CommitEndTimeEdit", "10:30:00");
    boxes.boxes.clear();
    Click(*form, "CommitIDOKBtn");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, U("与网站连接失败！"));
}

// The run command's program folder: formula.ini from the demonstration lists and the peer's service desk.
// The form shows those lists, and its period opens as the whole day in real values, so a form sent as it
// opens (a topic, a version and a category chosen) reports today's chat and the desk accepts it.
TEST_F(CommitForm, TheDemonstrationFormShowsItsListsAndIsSentWithTheTimesItOpensWith)
{
    const std::string ini = home / "formula.ini";
    // Starts from no file, so that no entry SetUp wrote is mixed with the demonstration lists.
    std::filesystem::remove(ini);
    {
        // The inner scope closes the stream, so the whole file is on disk before the next calls
        // change entries in it. The source is UTF-8 and formula.ini is in the code page, hence the
        // conversion.
        std::ofstream out(ini, std::ios::binary);
        out << platform::Utf8StdToGbk(testing_support::ReadFile(testing_support::SourceDir() + "/tools/peer/demo.formula"));
    }
    // Only the address is replaced, to reach this test's desk; the path of the request stays the
    // one from the demonstration file.
    platform::WritePrivateProfileString("WebServer", "IP", "127.0.0.1", ini);
    platform::WritePrivateProfileString("WebServer", "Port", std::to_string(desk.Port()).c_str(), ini);
    peer::AnswerProblemReports(desk);
    // Loaded a second time, now that the file is complete, to replace the lists and the address
    // from SetUp.
    data.LoadFormula();
    // The form opens with today's date, so the record has to carry the present time and not kTen.
    // WriteHistory still sets the clock to kTen while it writes, and the report is expected to
    // find the record by its own time.
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    std::vector<std::unique_ptr<CVLTChatHistoryInfo>> records;
    records.push_back(Record(kCustomer, G("张三"), now, G("行情卡住了")));
    WriteHistory(kCustomer, records);

    ASSERT_NE(Open(kCustomer), nullptr);
    // The first and last entry of each list: four versions and six categories, so the options
    // right after them, 05 and 07, must be hidden.
    const std::vector<std::pair<const char*, const char*>> shown = {
        {"Version01", "3.6.5"}, {"Version04", "其他版本"}, {"ProblemType01", "登录问题"}, {"ProblemType06", "其他问题"}};
    for (const auto& [option, text] : shown) {
        EXPECT_TRUE(C(option)->IsVisible()) << option;
        EXPECT_EQ(C(option)->GetText(), U(text)) << option;
    }
    EXPECT_FALSE(C("Version05")->IsVisible());
    EXPECT_FALSE(C("ProblemType07")->IsVisible());
    // Real values, drawn as text, not a grey hint over an empty edit.
    for (const auto& [edit, time] : {std::pair{"CommitStartTimeEdit", "00:00:00"}, std::pair{"CommitEndTimeEdit", "23:59:59"}}) {
        auto* e = static_cast<CEditUI*>(C(edit));
        EXPECT_EQ(e->GetText(), QString(time)) << edit;
        EXPECT_EQ(e->GetEditWidget()->placeholderText(), QString()) << edit;
    }
    // The dates and times are left untouched on purpose; only what a user must choose is filled
    // in.
    Set("CommitProblemTopicEdit", "行情不刷新");
    Choose("Version01");
    Choose("ProblemType02");
    EXPECT_FALSE(Screenshot(*form, "commit-form-demo.png").empty());
    Click(*form, "CommitIDOKBtn");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, U("提交成功"));
    ASSERT_EQ(desk.RequestCount(), 1u);
    // The path comes from the demonstration file and must be the one the peer's desk answers,
    // which ties the two together.
    EXPECT_EQ(desk.Requests()[0].requestLine, std::string("POST ") + peer::kProblemReportPath + " HTTP/1.1");
    EXPECT_EQ(FormField(desk.Requests()[0].body, "content"), Utf8(G("张三:\n行情卡住了")));
    EXPECT_EQ(FormField(desk.Requests()[0].body, "version"), "3.6.5");
    ASSERT_TRUE(WaitGui([&] { return !alive(); }, 5s));
}
