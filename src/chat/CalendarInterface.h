// CalendarInterface — the date picker (layout 315, 245 x 185): one month, the week starting on Sunday, over
// 42 day buttons. In the chat window and the history viewer only days with chat history of the contact can
// be picked; the problem form lets every day be picked (SetEnableAll). The picker never calls its owner:
// every close (a day picked, or the picker losing activation) posts WM_VLT_CALENDAR_SELECT to the owner,
// which reads GetYear, GetMonth and GetDay (-1: nothing picked, the owner changes nothing).
//
// Life: a member object of its owner window. Popup makes the native window (a tool pop-up owned by the
// owner) as often as needed; closing destroys only the native window, the object stays (the window base's
// self-deletion is off). The history days, year and month stay between openings; the picked day does not.
//
// Threads: GUI thread only.
#pragma once

#include <QPoint>

#include <array>
#include <set>
#include <string>

#include "toolkit/WindowImplBase.h"

class CButtonUI;
class CLabelUI;
class CVLTChatHistoryList;

class CalendarInterface : public WindowImplBase {
public:
    static constexpr int kButtons = 42;
    static constexpr int kWidth = 245;
    static constexpr int kHeight = 185;
    // Where the picker opens: this far left of and above the top-left corner of the button that opens it.
    static constexpr int kLeftOfButton = 118;
    static constexpr int kAboveButton = 194;

    // ---- Pure rules --------------------------------------------------------------------------------
    // Days of a month: 30 for 4, 6, 9, 11; February 29 in a Gregorian leap year, else 28; 31 otherwise.
    static int GetMonthDays(int month, int year);
    // The weekday of a date, 1 Sunday ... 7 Saturday (proleptic Gregorian, any year).
    static int DayOfWeek(int year, int month, int day);
    // The day key of a day file: the name between the last "/" or "\" and the last "."; empty when the path
    // has no separator or the name no ".".
    static std::string DayKeyOfFile(const std::string& path);
    // "%.4d%.2d%.2d".
    static std::string DayKey(int year, int month, int day);
    // One day button: its day (0: empty) and whether it can be picked.
    struct DayButton {
        int day = 0;
        bool enabled = false;
    };
    static std::array<DayButton, kButtons> MonthButtons(int year, int month, const std::set<std::string>& days,
                                                        bool enableAll);
    // "%.4d年%.2d月".
    static QString TitleText(int year, int month);
    // The index of a day's file in the contact's day-file list, -1 when the contact has none of that day.
    static int DayFileIndex(CVLTChatHistoryList& store, const std::string& contact, int year, int month, int day);

    CalendarInterface();
    ~CalendarInterface() override;

    QString GetWindowClassName() const override { return "CalendarInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override { return "315"; }
    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnClose(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    void DeleteALL() override {}   // the owner keeps the object

    // The contact's days with history, from the store's day-file list (the list may be null: no days).
    void LoadHistoryDays(CVLTChatHistoryList* list, const std::string& contact);
    const std::string& GetContact() const { return m_contact; }
    const std::set<std::string>& GetHistoryDays() const { return m_days; }
    void SetYearMonth(int year, int month);
    void SetEnableAll(bool on) { m_bEnableAll = on; }
    int GetYear() const { return m_nYear; }
    int GetMonth() const { return m_nMonth; }
    int GetDay() const { return m_nDay; }
    void PrevMonth();
    void NextMonth();
    // Enables every day button that shows a day (the problem form, right after opening).
    void EnableFilledDays();

    // Whether the native window exists now.
    bool IsOpen() const { return GetHWND() != nullptr; }
    // Makes and shows the picker owned by `owner`, placed from the opening button's top-left corner (screen
    // coordinates). Nothing when it is open already; false when it could not be made.
    bool Popup(HWND owner, const QPoint& buttonTopLeft);

    CButtonUI* DayButtonAt(int index) const;   // 1..42

private:
    void ShowMonth();

    int m_nYear = -1;
    int m_nMonth = -1;
    int m_nDay = -1;
    std::string m_contact;
    std::set<std::string> m_days;
    bool m_bEnableAll = false;
    HWND m_owner = nullptr;
    CButtonUI* m_pPrevButton = nullptr;
    CButtonUI* m_pNextButton = nullptr;
    CLabelUI* m_pTitleLabel = nullptr;
};
