// CommitInterface — the problem-submission form ("问题提交", layout 1003), opened from a chat window for its
// peer, the customer: a period (dates from the date picker, times typed as hh:mm:ss, the whole day when it
// opens), a topic, the customer's software version and a problem category (formula.ini's lists). OK checks
// the inputs in a fixed order (each refusal a box, nothing sent), collects the customer's chat records of the
// period (both ends included, "SYSMSG" lines left out) as "name:\ntext" lines, and posts the report through the
// form poster (FormPoster) to the service desk of formula.ini; the poster's result decides the box and whether
// the form closes. The topic goes in UTF-8 as typed (the desk takes UTF-8), also with characters the program's
// code page lacks; it is cut where its code-page form would pass 99 bytes.
//
// The content is measured exactly and never cut: more than kMaxContent bytes, or a request the poster cannot
// hold, is refused with "选择的聊天记录太多！". The request is built in a buffer sized for the largest report
// the form lets through (the poster percent-encodes every value).
//
// The date picker is the history viewer's calendar; it is reached through DatePicker, whose maker the form is
// made with (the program's dialogs give the calendar's). The picker posts WM_VLT_CALENDAR_SELECT to the form.
//
// Ownership: the opening chat window keeps one form and is told through the release function when the form
// lets go of it (its close buttons, a successful submission); the window base deletes the form after its final
// message. Threads: GUI thread only (the post waits on the GUI thread, bounded by the poster's time-out).
#pragma once

#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "toolkit/WindowImplBase.h"

class CButtonUI;
class CEditUI;
class CLabelUI;
class COptionUI;
class CVLTDataManager;
struct Desktop;

class CommitInterface : public WindowImplBase {
public:
    static constexpr int kVersionOptions = 10;
    static constexpr int kCategoryOptions = 52;
    static constexpr std::size_t kMaxContent = 4095;
    // The times the two time edits hold when the form opens: the whole day.
    static constexpr const char* kDayStart = "00:00:00";
    static constexpr const char* kDayEnd = "23:59:59";
    // The largest request: every value at its limit, each GBK byte of the content three bytes of UTF-8 at
    // most, each of those "%XX".
    static constexpr std::size_t kRequestBufferSize = 24 * 1024;

    // The calendar the two date buttons open: one object for both dates.
    class DatePicker {
    public:
        virtual ~DatePicker() = default;
        virtual bool IsOpen() const = 0;
        // Loads the history days of the contact, shows the month as a pop-up child of owner placed at the
        // anchor (owner coordinates) with every day enabled; it posts WM_VLT_CALENDAR_SELECT to the owner
        // when a day is picked or it closes without one. False when it could not be opened.
        virtual bool Open(HWND owner, const QRect& anchor, const std::string& contact, int year, int month) = 0;
        virtual int GetYear() const = 0;
        virtual int GetMonth() const = 0;
        virtual int GetDay() const = 0;   // -1: closed without a pick
    };
    using DatePickerMaker = std::function<std::unique_ptr<DatePicker>()>;

    // The picker is made on the first date button.
    CommitInterface(CVLTDataManager& data, const Desktop& desktop, DatePickerMaker makePicker);
    ~CommitInterface() override;

    QString GetWindowClassName() const override { return "CommitInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override { return QString::number(1003); }
    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;
    LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override;

    // The customer (GBK) and the opening chat window's release of its reference to this form.
    void SetUserInfo(const std::string& account, const std::string& nickName, std::function<void()> releaseOwner);
    void InitInterface();

    void OnBtn_IDOK();
    void OnBtn_StartCalendar();
    void OnBtn_EndCalendar();
    void OnCalendarSel();

    // 0 for a time of the day "hh:mm:ss" in the first eight characters, else -1 with the reason (1 colons,
    // 2 a non-digit, 3 hour, 4 minute, 5 second) logged on the "Commit" channel.
    static int CheckTimeFormat(const std::string& text);
    // "%4d-%2d-%2d": blanks, not zeros.
    static QString DateText(int year, int month, int day);
    // The report's content from the customer's records in [start, end]: "name:\ntext" joined by "\n",
    // "SYSMSG" left out. False when it would exceed kMaxContent bytes (content then empty).
    static bool CollectContent(CVLTDataManager& data, const std::string& account, int32_t start, int32_t end,
                               std::string& content, bool& anyHistory);

    // Makes, centres and shows a form for the customer; null when it could not be made.
    static CommitInterface* Open(CVLTDataManager& data, const Desktop& desktop, DatePickerMaker makePicker,
                                 const std::string& account, const std::string& nickName, std::function<void()> releaseOwner);

private:
    void OpenPicker(int target, CControlUI* anchor, int year, int month);
    void ReleaseOwnerAndClose();
    int Box(const QString& text, const QString& title = QString::fromUtf8("提交失败"));

    CVLTDataManager& m_data;
    const Desktop& m_desktop;
    DatePickerMaker m_makePicker;
    std::string m_account;
    std::string m_nickName;
    std::function<void()> m_releaseOwner;
    int m_nVersionCount = 0;
    int m_nCategoryCount = 0;
    std::unique_ptr<DatePicker> m_picker;
    int m_nPickerTarget = 0;   // 0 none, 1 start date, 2 end date
    int m_start[3] = {};       // year, month, day
    int m_end[3] = {};

    CButtonUI* m_pCloseButton = nullptr;
    CLabelUI* m_pTitleLabel = nullptr;
    CEditUI* m_pUserNameEdit = nullptr;
    CEditUI* m_pUserCNameEdit = nullptr;
    CButtonUI* m_pStartCalendarBtn = nullptr;
    CButtonUI* m_pEndCalendarBtn = nullptr;
    CLabelUI* m_pStartCalendarLabel = nullptr;
    CLabelUI* m_pEndCalendarLabel = nullptr;
    CEditUI* m_pTopicEdit = nullptr;
    CEditUI* m_pStartTimeEdit = nullptr;
    CEditUI* m_pEndTimeEdit = nullptr;
    CButtonUI* m_pOkButton = nullptr;
    CButtonUI* m_pCommitCloseBtn = nullptr;
    COptionUI* m_pVersionOpts[kVersionOptions] = {};
    COptionUI* m_pCategoryOpts[kCategoryOptions] = {};
};
