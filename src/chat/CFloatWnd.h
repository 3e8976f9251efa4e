// CFloatWnd — the "@" mention pop-up of a flock chat (layout 398): the flock's members but the user himself
// matching what the user typed after the "@" (the first ten by their key, then the online ones first and by
// name), "所有人" last, in a small list right above the input's caret. Choosing a row (double-click, a press on
// it, or the chat window's Enter) takes away the "@" and what follows it up to the caret and appends the
// mention token "[@nickname]" at the end of the input; wheeling to the end of the list loads ten more members.
//
// A watcher looks at the focus every 200 ms and closes the pop-up when the input lost it, but only for a
// layout marked "noactivate" (layout 398 is not: the pop-up then stays until it is used, Esc, a refilter
// without "@" or a switch of conversation closes it).
//
// Ownership: the chat window owns the object (SetAutoDelete(false)); the window may be destroyed long before
// (after a pick, WM_CLOSE), the object stays until the chat window's next "@" or its end. The rows hold
// copies of the member records. Threads: GUI thread only (the watcher is a timer of the window).
#pragma once

#include <QPoint>
#include <QRect>

#include <memory>
#include <set>
#include <string>

#include "data/VLTContactRecords.h"
#include "toolkit/WindowImplBase.h"

class CFriendTreeUI;
class ChatInterface;
class CVLTDataManager;

class CFloatWnd : public WindowImplBase {
public:
    static constexpr int kWidth = 250;
    static constexpr int kRowHeight = 32;
    static constexpr int kMaxShownRows = 5;
    static constexpr int kRowBudget = 10;
    static constexpr std::size_t kMaxFilter = 39;   // bytes
    static constexpr std::size_t kMaxToken = 63;    // bytes of "[@name]"
    enum Timer : uintptr_t { TM_FOCUSWATCH = 1, TM_ATINSERT = 1048 };

    CFloatWnd(ChatInterface& owner, CVLTDataManager& data);
    ~CFloatWnd() override;

    // Creates the window as a pop-up of the chat window (not shown yet); false when it cannot be made.
    bool Open();
    // Fills the list and puts the pop-up with its lower edge on the caret's top (screen coordinates).
    void ShowAt(const QPoint& caretTop);
    // Where the pop-up goes for a caret and a number of rows (at most five of them showing).
    static QRect Place(const QPoint& caretTop, int rows);

    // Rebuilds the list from the flock's members that match the filter text, "所有人" last.
    void FillList();
    // The text after the "@" that the list is filtered by (cut at 39 bytes, at a whole character).
    void SetSearchText(const std::string& gbk);
    const std::string& GetSearchText() const { return m_strFilter; }
    // The text the last refilter used, and the list's row budget (10, growing by 10 at the list's end).
    const std::string& GetLastFilter() const { return m_strLastFilter; }
    void SetLastFilter(const std::string& gbk) { m_strLastFilter = gbk; }
    int GetRowLimit() const { return m_nRowLimit; }
    void SetRowLimit(int limit) { m_nRowLimit = limit; }
    // One row down (forward) or up, wrapping at both ends.
    void MoveSelection(bool forward);
    // Picks the selected row (row 0 when none) 5 ms later.
    virtual void SelectCurrent();
    virtual void OnTimer(uintptr_t id);

    CFriendTreeUI* GetList() const { return m_pList; }
    bool IsShowing() const { return GetHWND() && IsWindowVisible(); }

    QString GetWindowClassName() const override { return "CFloatWnd"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override { return "398"; }
    CControlUI* CreateControl(const QString& className) override;
    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

private:
    // The members other than the user matching the filter, one per key (the first of the key that is not
    // the user), the first `limit` of them in the order of their keys.
    std::set<const USER_INFO*> ChooseMembers(int limit);
    int CountMatches();
    void InsertSelected();

    ChatInterface& m_owner;
    CVLTDataManager& m_data;
    CFriendTreeUI* m_pList = nullptr;
    std::shared_ptr<USER_INFO> m_pAllEntry;
    std::string m_strLastFilter;
    std::string m_strFilter;
    int m_nRowLimit = kRowBudget;
};
