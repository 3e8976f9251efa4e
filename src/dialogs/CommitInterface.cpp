/*
 * Gathers a problem report about one customer and posts it to the service desk. Open makes the
 * window first and names the customer afterwards, because InitInterface, the last step of
 * InitWindow, empties the account that SetUserInfo fills in. The two date buttons share one
 * picker, and m_nPickerTarget tells OnCalendarSel which date a pick belongs to. OnBtn_IDOK joins
 * the dates with the typed times into two moments, lets CollectContent build the chat text between
 * them and hands everything to the poster. Option texts and times are handled as GBK bytes, the
 * topic as UTF-8.
 */
#include "dialogs/CommitInterface.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "data/CVLTChatHistoryList.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CTimeValue.h"
#include "foundation/VLTHttpPostSend.h"
#include "shell/Desktop.h"
#include "shell/ShellText.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/COptionUI.h"

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The limit counts GBK bytes. Both callers pass 63, far above the 8 bytes of a time, so an
// overlong entry arrives still too long and fails their length check instead of being trimmed into
// a valid time.
std::string EditText(const CEditUI* edit, std::size_t max)
{
    return edit ? shell::ToGbk(edit->GetText()).substr(0, max) : std::string();
}

// The text as typed, in UTF-8 (the desk's code, which carries every character): cut where its GBK form would
// pass `max` bytes (a character GBK lacks taking two bytes a unit), never inside a character.
std::string EditTextUtf8(const CEditUI* edit, std::size_t max)
{
    const QString text = edit ? edit->GetText() : QString();
    qsizetype end = 0;
    std::size_t bytes = 0;
    while (end < text.size()) {
        // A surrogate pair is taken as one step of two units, so the cut cannot leave half of it
        // behind.
        const qsizetype units = text[end].isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
        const std::size_t width = text[end].unicode() < 0x80 ? 1 : 2 * static_cast<std::size_t>(units);
        // With max 99, fifty Chinese characters stop here at the fiftieth: 49 of them count 98
        // bytes and one more would make 100. The result is then 49 characters, which are 147 bytes
        // in UTF-8, so the returned string may be longer than max.
        if (bytes + width > max) break;
        bytes += width;
        end += units;
    }
    return text.left(end).toStdString();
}

void Today(int (&date)[3])
{
    const CTimeValue now = CTimeValue::GetCurrentTime();
    date[0] = now.GetYear();
    date[1] = now.GetMonth();
    date[2] = now.GetDay();
}

// The text of the first selected option among the first `shown`, cut to `max` bytes; empty when none.
std::string SelectedText(COptionUI* const* options, int shown, std::size_t max)
{
    // Options from `shown` on are hidden and were given no text from the lists, so they must stay
    // out of the search. A selected option with an empty text gives the same result as no
    // selection.
    for (int i = 0; i < shown; ++i)
        if (options[i] && options[i]->IsSelected()) return shell::ToGbk(options[i]->GetText()).substr(0, max);
    return std::string();
}

// Needs decimal digits at `at` and `at + 1`; nothing is checked here, so CheckTimeFormat has to
// pass first. In "23:59:59", position 3 gives 5 * 10 + 9 = 59.
int Digits(const std::string& text, std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

}  // namespace

CommitInterface::CommitInterface(CVLTDataManager& data, const Desktop& desktop, DatePickerMaker makePicker)
    : m_data(data), m_desktop(desktop), m_makePicker(std::move(makePicker))
{
    Today(m_start);
    Today(m_end);
}

CommitInterface::~CommitInterface() = default;

CommitInterface* CommitInterface::Open(CVLTDataManager& data, const Desktop& desktop, DatePickerMaker makePicker,
                                       const std::string& account, const std::string& nickName, std::function<void()> releaseOwner)
{
    auto* form = new CommitInterface(data, desktop, std::move(makePicker));
    // Without the maximize box and the thick frame the window keeps the size of its layout.
    if (!form->Create(nullptr, U("问题提交"), UI_WNDSTYLE_FRAME & ~(WS_MAXIMIZEBOX | WS_THICKFRAME), 0)) return nullptr;
    // Has to follow Create: the label and edits it fills are looked up in InitWindow, and the
    // reset there would wipe an account set earlier.
    form->SetUserInfo(account, nickName, std::move(releaseOwner));
    form->CenterWindow();
    form->ShowWindow(true, true);
    return form;
}

void CommitInterface::InitWindow()
{
    // A control that the layout lacks, or that has another type, ends as a null pointer through
    // the dynamic_cast, which is why the code below tests the pointers before using them.
    auto find = [this](const QString& name) { return m_pm.FindControl(name); };
    m_pCloseButton = dynamic_cast<CButtonUI*>(find("CloseButton"));
    m_pTitleLabel = dynamic_cast<CLabelUI*>(find("CommitTitleLabel"));
    m_pUserNameEdit = dynamic_cast<CEditUI*>(find("CommitUserNameEdit"));
    m_pUserCNameEdit = dynamic_cast<CEditUI*>(find("CommitUserCNameEdit"));
    m_pStartCalendarBtn = dynamic_cast<CButtonUI*>(find("CommitStartCalendarBtn"));
    m_pEndCalendarBtn = dynamic_cast<CButtonUI*>(find("CommitEndCalendarBtn"));
    m_pStartCalendarLabel = dynamic_cast<CLabelUI*>(find("CommitStartCalendarLabel"));
    m_pEndCalendarLabel = dynamic_cast<CLabelUI*>(find("CommitEndCalendarLabel"));
    m_pTopicEdit = dynamic_cast<CEditUI*>(find("CommitProblemTopicEdit"));
    m_pStartTimeEdit = dynamic_cast<CEditUI*>(find("CommitStartTimeEdit"));
    m_pEndTimeEdit = dynamic_cast<CEditUI*>(find("CommitEndTimeEdit"));
    m_pOkButton = dynamic_cast<CButtonUI*>(find("CommitIDOKBtn"));
    m_pCommitCloseBtn = dynamic_cast<CButtonUI*>(find("CommitCloseBtn"));
    const std::vector<std::string> versions = m_data.m_SoftwareVersionList;
    const std::vector<std::string> categories = m_data.m_ProblemClassList;
    // The layout has a fixed number of options, so entries beyond it are not shown: a list of 12
    // versions gives 10 options. The count also bounds the search for the selection in OnBtn_IDOK.
    m_nVersionCount = static_cast<int>(std::min<std::size_t>(versions.size(), kVersionOptions));
    m_nCategoryCount = static_cast<int>(std::min<std::size_t>(categories.size(), kCategoryOptions));
    for (int i = 0; i < kVersionOptions; ++i) {
        // The number is padded to two digits: i = 0 looks for "Version01", i = 9 for "Version10".
        m_pVersionOpts[i] = dynamic_cast<COptionUI*>(find(QString("Version%1").arg(i + 1, 2, 10, QChar('0'))));
        if (!m_pVersionOpts[i]) continue;
        if (i < m_nVersionCount) m_pVersionOpts[i]->SetText(shell::FromGbk(versions[i]));
        // Options without a list entry are hidden, so the user cannot pick one that has no
        // meaning.
        m_pVersionOpts[i]->SetVisible(i < m_nVersionCount);
    }
    for (int i = 0; i < kCategoryOptions; ++i) {
        m_pCategoryOpts[i] = dynamic_cast<COptionUI*>(find(QString("ProblemType%1").arg(i + 1, 2, 10, QChar('0'))));
        if (!m_pCategoryOpts[i]) continue;
        if (i < m_nCategoryCount) m_pCategoryOpts[i]->SetText(shell::FromGbk(categories[i]));
        m_pCategoryOpts[i]->SetVisible(i < m_nCategoryCount);
    }
    // Comes last because it writes into the controls found above.
    InitInterface();
}

// Puts the form back to its opening state: today for both dates, no customer, no choice made.
// Whoever calls it must call SetUserInfo again, since OK refuses an empty account.
void CommitInterface::InitInterface()
{
    Today(m_start);
    Today(m_end);
    for (CControlUI* c : std::initializer_list<CControlUI*>{m_pTitleLabel, m_pUserNameEdit, m_pUserCNameEdit, m_pTopicEdit})
        if (c) c->SetText(QString());
    // The period starts as the whole day, in real values the user may keep: a form sent as it opens
    // reports the day's chat.
    if (m_pStartTimeEdit) m_pStartTimeEdit->SetText(QString::fromLatin1(kDayStart));
    if (m_pEndTimeEdit) m_pEndTimeEdit->SetText(QString::fromLatin1(kDayEnd));
    m_account.clear();
    m_nickName.clear();
    m_nPickerTarget = 0;
    const QString date = DateText(m_start[0], m_start[1], m_start[2]);
    if (m_pStartCalendarLabel) m_pStartCalendarLabel->SetText(date);
    if (m_pEndCalendarLabel) m_pEndCalendarLabel->SetText(date);
    // Nothing is preselected, so OK insists on a deliberate choice of version and category as long
    // as the lists have entries.
    for (COptionUI* o : m_pVersionOpts)
        if (o) o->Selected(false, false);
    for (COptionUI* o : m_pCategoryOpts)
        if (o) o->Selected(false, false);
    CQDLogManager::WriteLog(CQDLogManager::kCommit, "CommitInterface::InitInterface start %04d-%02d-%02d end %04d-%02d-%02d",
                            m_start[0], m_start[1], m_start[2], m_end[0], m_end[1], m_end[2]);
}

void CommitInterface::SetUserInfo(const std::string& account, const std::string& nickName, std::function<void()> releaseOwner)
{
    // The limits count bytes, not characters. OK and the date picker use this shortened account,
    // not the one passed in.
    m_account = account.substr(0, 11);
    m_nickName = nickName.substr(0, 39);
    m_releaseOwner = std::move(releaseOwner);
    // An account of at most 11 bytes plus the 8 GBK bytes of the suffix makes 19, so the limit of
    // 99 is not reached.
    if (m_pTitleLabel) m_pTitleLabel->SetText(shell::FromGbk((m_account + shell::Gbk("问题提交")).substr(0, 99)));
    if (m_pUserNameEdit) m_pUserNameEdit->SetText(shell::FromGbk(m_account));
    if (m_pUserCNameEdit) m_pUserCNameEdit->SetText(shell::FromGbk(m_nickName));
}

QString CommitInterface::DateText(int year, int month, int day)
{
    char text[32];
    // The widths pad with blanks, so year 2000, month 3, day 5 gives "2000- 3- 5".
    std::snprintf(text, sizeof text, "%4d-%2d-%2d", year, month, day);
    return QString::fromLatin1(text);
}

int CommitInterface::Box(const QString& text, const QString& title) { return m_desktop.MessageBox(nullptr, text, title, 1, 1); }

void CommitInterface::ReleaseOwnerAndClose()
{
    if (m_releaseOwner) {
        // The function is moved to a local and the member emptied before the call. A second close
        // then finds nothing to release, and the function object stays alive while it runs even if
        // the member is replaced meanwhile.
        auto release = std::move(m_releaseOwner);
        m_releaseOwner = nullptr;
        release();
    }
    CloseDialog();
}

void CommitInterface::OnClick(TNotifyUI& msg)
{
    CControlUI* sender = msg.pSender;
    // This test must come first: a button missing from the layout is a null pointer, and a null
    // sender would compare equal to it and close the form.
    if (!sender) return;
    if (sender == m_pCloseButton || sender == m_pCommitCloseBtn) ReleaseOwnerAndClose();
    else if (sender == m_pOkButton) OnBtn_IDOK();
    else if (sender == m_pStartCalendarBtn) OnBtn_StartCalendar();
    else if (sender == m_pEndCalendarBtn) OnBtn_EndCalendar();
}

LRESULT CommitInterface::HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam)
{
    const LRESULT result = WindowImplBase::HandleMessage(uMsg, wParam, lParam);
    // The message only says that the picker has finished; the date itself is read from the picker
    // object.
    if (uMsg == WM_VLT_CALENDAR_SELECT) OnCalendarSel();
    return result;
}

// ---- Dates ----------------------------------------------------------------------------------------

void CommitInterface::OpenPicker(int target, CControlUI* anchor, int year, int month)
{
    // Set before the test for an open picker, so pressing the other date button while the calendar
    // is up redirects the coming pick to that date. The calendar stays open on the month it
    // already shows.
    m_nPickerTarget = target;
    if (m_picker && m_picker->IsOpen()) return;
    // Made on first use and then kept, so both buttons and later openings share it. If the maker
    // gave nothing, the next press tries again.
    if (!m_picker && m_makePicker) m_picker = m_makePicker();
    if (!m_picker) {
        CQDLogManager::WriteLog(CQDLogManager::kCommit, "CommitInterface::OpenPicker no date picker");
        return;
    }
    const QRect place = anchor ? anchor->GetPos() : QRect();
    if (!m_picker->Open(GetHWND(), place, m_account, year, month))
        CQDLogManager::WriteLog(CQDLogManager::kCommit, "CommitInterface::OpenPicker the date picker did not open");
}

void CommitInterface::OnBtn_StartCalendar() { OpenPicker(1, m_pStartCalendarBtn, m_start[0], m_start[1]); }

void CommitInterface::OnBtn_EndCalendar() { OpenPicker(2, m_pEndCalendarBtn, m_end[0], m_end[1]); }

void CommitInterface::OnCalendarSel()
{
    // A day of -1 means the picker closed without a pick; both dates then stay as they were.
    if (!m_picker || m_picker->GetDay() == -1) return;
    int* date = m_nPickerTarget == 1 ? m_start : m_nPickerTarget == 2 ? m_end : nullptr;
    // With no target this falls to the end label, but the label is used only when `date` is set.
    CLabelUI* label = m_nPickerTarget == 1 ? m_pStartCalendarLabel : m_pEndCalendarLabel;
    if (date) {
        date[0] = m_picker->GetYear();
        date[1] = m_picker->GetMonth();
        date[2] = m_picker->GetDay();
        if (label) label->SetText(DateText(date[0], date[1], date[2]));
    }
    CQDLogManager::WriteLog(CQDLogManager::kCommit, "CommitInterface::OnCalendarSel start %d-%d-%d end %d-%d-%d", m_start[0],
                            m_start[1], m_start[2], m_end[0], m_end[1], m_end[2]);
}

// ---- Checks and the report --------------------------------------------------------------------------

int CommitInterface::CheckTimeFormat(const std::string& text)
{
    std::string t = text.substr(0, 8);
    // Padding with NUL keeps the fixed positions below inside the string when the text is short,
    // and a NUL is neither a colon nor a digit. "9:05:00" fails at once, as position 2 holds '0'.
    t.resize(8, '\0');
    const char* shown = text.c_str();
    if (t[2] != ':' || t[5] != ':') {
        CQDLogManager::WriteLog(CQDLogManager::kCommit, "CheckTimeFormat return  1  , Time : %s", shown);
        return -1;
    }
    for (std::size_t at : {0u, 1u, 3u, 4u, 6u, 7u})
        if (!std::isdigit(static_cast<unsigned char>(t[at]))) {
            CQDLogManager::WriteLog(CQDLogManager::kCommit, "CheckTimeFormat return  2  , Time : %s", shown);
            return -1;
        }
    // Two digits cannot be negative, so upper bounds are enough here and below: "24:00:00" and
    // "23:59:60" are both refused.
    if (Digits(t, 0) > 23) {
        CQDLogManager::WriteLog(CQDLogManager::kCommit, "CheckTimeFormat return  3  , Time : %s, Hour : %s", shown, t.substr(0, 2).c_str());
        return -1;
    }
    if (Digits(t, 3) > 59) {
        CQDLogManager::WriteLog(CQDLogManager::kCommit, "CheckTimeFormat return  4  , Time : %s, Minute : %s", shown, t.substr(3, 2).c_str());
        return -1;
    }
    if (Digits(t, 6) > 59) {
        CQDLogManager::WriteLog(CQDLogManager::kCommit, "CheckTimeFormat return  5  , Time : %s, Second : %s", shown, t.substr(6, 2).c_str());
        return -1;
    }
    return 0;
}

bool CommitInterface::CollectContent(CVLTDataManager& data, const std::string& account, int32_t start, int32_t end,
                                     std::string& content, bool& anyHistory)
{
    content.clear();
    auto records = data.GetChatHistoryList().GetHistory(account, 0, -1);
    // Tells a customer without any records from one whose records all lie outside the period; in
    // both cases the content is empty and the result true.
    anyHistory = records && !records->empty();
    if (!anyHistory) return true;
    for (auto& record : *records) {
        std::unique_ptr<CVLTChatHistoryInfo> r = std::move(record);   // released as it is read
        const int32_t t = r->tmSendTime.GetTime();
        if (t < start || t > end) continue;
        // The field is a fixed array that may be filled to its last byte without a terminator, so
        // its length is bounded by its size.
        const std::string sender(r->szSendID, strnlen(r->szSendID, sizeof r->szSendID));
        if (sender == CVLTChatHistoryInfo::kSystemSender) continue;
        const std::string name(r->szSendName, strnlen(r->szSendName, sizeof r->szSendName));
        const std::string text(r->TextView());
        // The size includes the joining newline, except for the first record, and the two bytes of
        // ":\n". A 4-byte name with a 10-byte text adds 16 first, and 17 when it comes again, 33
        // in all.
        const std::size_t add = (content.empty() ? 0 : 1) + name.size() + 2 + text.size();
        // Tested before anything is appended, so the content never exceeds the limit; exactly 4095
        // bytes still pass.
        if (content.size() + add > kMaxContent) {
            content.clear();
            return false;
        }
        if (!content.empty()) content += '\n';
        content += name;
        content += ":\n";
        content += text;
    }
    return true;
}

void CommitInterface::OnBtn_IDOK()
{
    if (m_account.empty()) {
        Box(U("用户账号为空！"));
        return;
    }
    const std::string topic = EditTextUtf8(m_pTopicEdit, 99);
    if (topic.empty()) {
        Box(U("请填写问题主题！"));
        return;
    }
    const std::string startTime = EditText(m_pStartTimeEdit, 63);
    // CheckTimeFormat looks only at the first eight characters and would accept "12:00:001", so
    // the length is checked here first.
    if (startTime.size() != 8) {
        // Typed text goes in as an argument, never as the format, since it may contain a percent
        // sign.
        CQDLogManager::WriteLog(CQDLogManager::kCommit, "%s", (shell::Gbk("开始时间长度不正确， StartTime: ") + startTime).c_str());
        Box(U("填写的开始时间不符合规范！"));
        return;
    }
    if (CheckTimeFormat(startTime) != 0) {
        Box(U("填写的开始时间不符合规范！"));
        return;
    }
    const std::string endTime = EditText(m_pEndTimeEdit, 63);
    if (endTime.size() != 8) {
        CQDLogManager::WriteLog(CQDLogManager::kCommit, "%s", (shell::Gbk("结束时间长度不正确， EndTime: ") + endTime).c_str());
        Box(U("填写的结束时间不符合规范！"));
        return;
    }
    if (CheckTimeFormat(endTime) != 0) {
        Box(U("填写的结束时间不符合规范！"));
        return;
    }
    // Both times have passed the format check by now, which Digits relies on.
    const int sh = Digits(startTime, 0), sm = Digits(startTime, 3), ss = Digits(startTime, 6);
    const int eh = Digits(endTime, 0), em = Digits(endTime, 3), es = Digits(endTime, 6);
    CTimeValue start, end;
    start.SetDateTime(m_start[0], m_start[1], m_start[2], sh, sm, ss);
    end.SetDateTime(m_end[0], m_end[1], m_end[2], eh, em, es);
    char line[256];
    std::snprintf(line, sizeof line, "CommitInterface::OnBtn_IDOK() %s:%04d  %s:%02d  %s:%02d  %s:%02d  %s:%02d  %s:%02d",
                  shell::Gbk("起始年").c_str(), m_start[0], shell::Gbk("月").c_str(), m_start[1], shell::Gbk("日").c_str(), m_start[2],
                  shell::Gbk("时").c_str(), sh, shell::Gbk("分").c_str(), sm, shell::Gbk("秒").c_str(), ss);
    CQDLogManager::WriteLog(CQDLogManager::kCommit, "%s", line);
    std::snprintf(line, sizeof line, "CommitInterface::OnBtn_IDOK() %s:%04d  %s:%02d  %s:%02d  %s:%02d  %s:%02d  %s:%02d",
                  shell::Gbk("结束年").c_str(), m_end[0], shell::Gbk("月").c_str(), m_end[1], shell::Gbk("日").c_str(), m_end[2],
                  shell::Gbk("时").c_str(), eh, shell::Gbk("分").c_str(), em, shell::Gbk("秒").c_str(), es);
    CQDLogManager::WriteLog(CQDLogManager::kCommit, "%s", line);
    CQDLogManager::WriteLog(CQDLogManager::kCommit, "CommitInterface::OnBtn_IDOK() startTime:%d   endTime:%d", start.GetTime(),
                            end.GetTime());
    CQDLogManager::WriteLog(CQDLogManager::kCommit, "CommitInterface::OnBtn_IDOK() nBias:%d", CTimeValue::GetTimeZoneBias());
    CQDLogManager::WriteLog(CQDLogManager::kCommit, "CommitInterface::OnBtn_IDOK()  %s%s%s%s", shell::Gbk("开始时间：").c_str(),
                            startTime.c_str(), shell::Gbk("，结束时间：").c_str(), endTime.c_str());
    // Equal moments are refused too, so the period cannot be empty.
    if (start.GetTime() >= end.GetTime()) {
        Box(U("开始时间必须小于结束时间！"));
        CQDLogManager::WriteLog(0, "%s", shell::Gbk("问题提交选择的开始时间大于或等于结束时间！！！！").c_str());
        std::snprintf(line, sizeof line, "%s%04d-%02d-%02d %02d:%02d:%02d      %s%04d-%02d-%02d %02d:%02d:%02d",
                      shell::Gbk("开始时间为:").c_str(), m_start[0], m_start[1], m_start[2], sh, sm, ss,
                      shell::Gbk("结束时间为：").c_str(), m_end[0], m_end[1], m_end[2], eh, em, es);
        CQDLogManager::WriteLog(0, "%s", line);
        return;
    }
    const std::string version = SelectedText(m_pVersionOpts, m_nVersionCount, 19);
    // A choice is demanded only when the list has entries; with an empty list there is nothing to
    // pick and the report goes out without a version. The category follows the same rule.
    if (m_nVersionCount > 0 && version.empty()) {
        Box(U("请选择软件版本！"));
        return;
    }
    const std::string category = SelectedText(m_pCategoryOpts, m_nCategoryCount, 49);
    if (m_nCategoryCount > 0 && category.empty()) {
        Box(U("请选择问题分类！"));
        return;
    }
    std::string content;
    bool anyHistory = false;
    const bool fits = CollectContent(m_data, m_account, start.GetTime(), end.GetTime(), content, anyHistory);
    // The order of the next three tests matters. No records at all also means empty content, so it
    // is asked first; an overflow empties the content as well, so it must be asked before the
    // emptiness that means no record in the period.
    if (!anyHistory) {
        Box(U("选择的客户没有聊天记录！"));
        return;
    }
    if (!fits) {
        Box(U("选择的聊天记录太多！"));
        return;
    }
    if (content.empty()) {
        Box(U("选择的时间范围内没有聊天记录！"));
        return;
    }
    const std::string key = m_data.GetQDStockKey(false).substr(0, 99);
    const std::string ownNick = vlt::FieldText(m_data.GetOwnUserInfo().user.nickName);
    // Zero-filled, so the request's length can be found by its terminator. A content of 2047
    // two-byte characters, each three bytes in UTF-8 and so nine once percent-encoded, takes 18423
    // of the 24576 bytes.
    std::vector<char> request(kRequestBufferSize, '\0');
    VLTHttpPostSend& poster = FormPoster();
    if (poster.FormatAndEncode(key.c_str(), m_account.c_str(), ownNick.c_str(), version.c_str(), content.c_str(),
                               category.c_str(), topic.c_str(), request.data(), request.size()) != 0) {
        Box(U("选择的聊天记录太多！"));
        return;
    }
    std::vector<char> reply(VLTHttpPostSend::kBufferSize, '\0');
    const int result = poster.SendHttpPost(request.data(), strnlen(request.data(), request.size()), reply.data());
    switch (result) {
    case 0: {
        const std::string answer(reply.data(), strnlen(reply.data(), reply.size()));
        // A result of 0 only means that an answer came back. The report counts as accepted when
        // that answer contains the word for success; otherwise the answer is shown and the form
        // stays open with its inputs, as it does for the error results below.
        if (answer.find(shell::Gbk("成功")) != std::string::npos) {
            Box(U("提交成功"), U("提交成功"));
            ReleaseOwnerAndClose();
        } else {
            Box(shell::FromGbk(answer));
        }
        break;
    }
    case -1: Box(U("与网站的连接发送失败！")); break;
    case -2: Box(U("与网站的连接接收失败！")); break;
    case -3: Box(U("返回的response中没有message字段！")); break;
    case -4: Box(U("返回的response内容不完整！"), U("提交成功")); break;
    default: Box(U("与网站连接失败！")); break;
    }
}
