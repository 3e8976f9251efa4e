/*
 * Shows one month as a grid of day buttons in a pop-up and lets the user pick a day, normally only
 * among days that have a history file. Days are matched as text keys, which DayKeyOfFile takes
 * from file names and DayKey builds from dates. LoadHistoryDays and SetYearMonth only store state
 * and do not redraw, so they belong before Popup. A picked day and a lost activation both end in
 * OnClose, which posts WM_VLT_CALENDAR_SELECT to the owner; m_nDay then holds the day, or -1 if
 * none was picked.
 */
#include "chat/CalendarInterface.h"

#include <cstdio>

#include "data/CVLTChatHistoryList.h"
#include "data/VLTWindowMessages.h"
#include "platform/MessageRouter.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CLabelUI.h"

// ---- Pure rules --------------------------------------------------------------------------------------

int CalendarInterface::GetMonthDays(int month, int year)
{
    switch (month) {
    case 4: case 6: case 9: case 11: return 30;
    // Century years are leap years only when divisible by 400: 2000 has 29 days here, 1900 has 28.
    case 2: return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
    default: return 31;
    }
}

// Returns 1 for Sunday to 7 for Saturday, which is also the 1-based cell in the grid's first row.
// For 1 March 2024 the sum is 2024 + 506 - 20 + 5 + 2 + 1 = 2518, the remainder by 7 is 5, and the
// result is 6, a Friday.
int CalendarInterface::DayOfWeek(int year, int month, int day)
{
    // Sakamoto's method: 0 Sunday ... 6 Saturday.
    static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 1 || month > 12) return 1;
    // January and February count with the year before, so a leap day comes at the end of the
    // counted year.
    if (month < 3) year -= 1;
    int w = (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
    // In C++ the remainder of a negative sum is negative, so it is moved back into 0 to 6.
    if (w < 0) w += 7;
    return w + 1;
}

// Returns the file name without folder and extension: /h/20240305.dat gives 20240305. A path
// without a separator, or without a dot after the last one, gives an empty key, so a dot in a
// folder name is not mistaken for an extension.
std::string CalendarInterface::DayKeyOfFile(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return std::string();
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= slash) return std::string();
    return path.substr(slash + 1, dot - slash - 1);
}

// Zero padding gives each date one spelling, 5 March 2024 being 20240305, so keys can be compared
// as plain text.
std::string CalendarInterface::DayKey(int year, int month, int day)
{
    char key[32];
    std::snprintf(key, sizeof key, "%.4d%.2d%.2d", year, month, day);
    return key;
}

std::array<CalendarInterface::DayButton, CalendarInterface::kButtons>
CalendarInterface::MonthButtons(int year, int month, const std::set<std::string>& days, bool enableAll)
{
    std::array<DayButton, kButtons> buttons{};
    const int first = DayOfWeek(year, month, 1);
    const int count = GetMonthDays(month, year);
    int day = 0;
    for (int j = 1; j <= kButtons; ++j) {
        // Skips the cells before the first weekday and after the last day; they keep day 0, which
        // ShowMonth draws blank. In March 2024 first is 6, so cells 1 to 5 stay empty and cell 6
        // gets day 1.
        if (j < first || day >= count) continue;
        ++day;
        buttons[j - 1].day = day;
        buttons[j - 1].enabled = enableAll || days.count(DayKey(year, month, day)) > 0;
    }
    return buttons;
}

QString CalendarInterface::TitleText(int year, int month)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4d", year);
    char monthText[16];
    std::snprintf(monthText, sizeof monthText, "%.2d", month);
    return QString::fromLatin1(text) + QString::fromUtf8("年") + QString::fromLatin1(monthText) + QString::fromUtf8("月");
}

// ---- The window ----------------------------------------------------------------------------------------

CalendarInterface::CalendarInterface() { SetAutoDelete(false); }

CalendarInterface::~CalendarInterface()
{
    // The object is not deleted along with its window, so a window that still exists has to be
    // destroyed here.
    if (GetHWND()) DestroyWindow();
}

void CalendarInterface::InitWindow()
{
    m_pPrevButton = dynamic_cast<CButtonUI*>(m_pm.FindControl("PrevButton"));
    m_pNextButton = dynamic_cast<CButtonUI*>(m_pm.FindControl("NextButton"));
    m_pTitleLabel = dynamic_cast<CLabelUI*>(m_pm.FindControl("TitleLabel"));
    // Forgets the previous pick, so that closing without a choice leaves -1 for the owner to read.
    m_nDay = -1;
    ShowMonth();
}

CButtonUI* CalendarInterface::DayButtonAt(int index) const
{
    if (index < 1 || index > kButtons || !GetHWND()) return nullptr;
    return dynamic_cast<CButtonUI*>(const_cast<CPaintManagerUI&>(m_pm).FindControl(QString("Date%1_Btn").arg(index)));
}

void CalendarInterface::ShowMonth()
{
    if (!GetHWND()) return;
    if (m_pTitleLabel) m_pTitleLabel->SetText(TitleText(m_nYear, m_nMonth));
    const auto buttons = MonthButtons(m_nYear, m_nMonth, m_days, m_bEnableAll);
    for (int j = 1; j <= kButtons; ++j) {
        CButtonUI* button = DayButtonAt(j);
        if (!button) continue;
        const DayButton& b = buttons[j - 1];
        // The blank text also matters to the logic: OnClick reads the day from it, and
        // EnableFilledDays uses it to tell filled cells from unused ones.
        button->SetText(b.day ? QString::number(b.day) : QString());
        button->SetEnabled(b.enabled);
    }
}

void CalendarInterface::LoadHistoryDays(CVLTChatHistoryList* list, const std::string& contact)
{
    m_contact = contact.substr(0, 11);
    // Cleared before the null check, so the days of an earlier contact do not remain when there is
    // no list.
    m_days.clear();
    if (!list) return;
    for (const std::string& file : list->GetDayFileList(m_contact)) {
        const std::string key = DayKeyOfFile(file.substr(0, 259));
        if (!key.empty()) m_days.insert(key);
    }
}

// Expects a month from 1 to 12 and does not check it. PrevMonth and NextMonth keep to that range
// by carrying into the year.
void CalendarInterface::SetYearMonth(int year, int month)
{
    m_nYear = year;
    m_nMonth = month;
}

void CalendarInterface::PrevMonth()
{
    if (--m_nMonth < 1) {
        m_nMonth = 12;
        --m_nYear;
    }
    ShowMonth();
}

void CalendarInterface::NextMonth()
{
    if (++m_nMonth > 12) {
        m_nMonth = 1;
        ++m_nYear;
    }
    ShowMonth();
}

// Lasts only until the next ShowMonth, which sets each button again from m_days and m_bEnableAll.
void CalendarInterface::EnableFilledDays()
{
    for (int j = 1; j <= kButtons; ++j)
        if (CButtonUI* button = DayButtonAt(j); button && !button->GetText().isEmpty()) button->SetEnabled(true);
}

void CalendarInterface::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    if (msg.pSender == m_pPrevButton) PrevMonth();
    else if (msg.pSender == m_pNextButton) NextMonth();
    else if (msg.pSender->GetName().startsWith("Date")) {
        bool ok = false;
        const int day = msg.pSender->GetText().toInt(&ok);
        // A blank cell has no number in its text, so a click on it neither picks a day nor closes
        // the window.
        if (!ok) return;
        // Stored before Close, since the owner is told about the choice when the window closes.
        m_nDay = day;
        Close();
    }
}

LRESULT CalendarInterface::HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    if (uMsg == WM_ACTIVATE && wParam == WA_INACTIVE) {
        // A click anywhere outside closes the picker.
        Close();
        bHandled = false;
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

LRESULT CalendarInterface::OnClose(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    // Once per opening, whether a day was picked or not; the native window goes, the object stays.
    if (m_owner) platform::PostMessage(m_owner, WM_VLT_CALENDAR_SELECT, 0, 0);
    // Clearing the owner keeps a second close of the same opening from posting again.
    m_owner = nullptr;
    return WindowImplBase::OnClose(uMsg, wParam, lParam, bHandled);
}

bool CalendarInterface::Popup(HWND owner, const QPoint& buttonTopLeft)
{
    // A picker that is already open keeps its owner and position, and the call still counts as a
    // success.
    if (IsOpen()) return true;
    m_owner = owner;
    const QPoint at = buttonTopLeft - QPoint(kLeftOfButton, kAboveButton);
    if (!Create(owner, QString(), WS_POPUP, WS_EX_TOOLWINDOW, at.x(), at.y(), kWidth, kHeight)) {
        m_owner = nullptr;
        return false;
    }
    ShowWindow(true, true);
    return true;
}

int CalendarInterface::DayFileIndex(CVLTChatHistoryList& store, const std::string& contact, int year, int month, int day)
{
    const std::string key = DayKey(year, month, day);
    // The store answers 0 also for a day it does not have.
    const int index = store.FindDayFileIndex(contact, key + ".dat");
    const std::vector<std::string> files = store.GetDayFileList(contact);
    // The file at the returned index must carry the requested key. If 20240305 is missing, the
    // answer 0 may point to 20240301; the keys differ and the result is -1. The range test comes
    // first, so an empty list is not indexed.
    if (index < 0 || index >= static_cast<int>(files.size()) || DayKeyOfFile(files[static_cast<std::size_t>(index)]) != key) return -1;
    return index;
}
