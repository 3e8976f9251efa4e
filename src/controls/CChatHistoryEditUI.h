// CChatHistoryEditUI — the read-only history pane ("ChatHistoryEdit" in layouts): shows one conversation's
// day files page by page (3 day files a page), or a list of records the history viewer gives it (search
// results, 50 a page). Loading replaces the records and empties the text; rendering (RewriteToInterface,
// driven by the window's timer) appends records: a day separator when the date changes (its text position
// kept for jumps), a coloured header line and the message text with its markup (CQDRichEdit).
//
// Ownership: owns its records. The day-file store is the caller's (SetHistoryList), not owned.
// Threads: GUI thread only; the view lock and the date-position lock only order the control's own calls.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "data/CVLTChatHistoryInfo.h"
#include "toolkit/CRichEditUI.h"

class CVLTChatHistoryList;

class CChatHistoryEditUI : public CRichEditUI {
public:
    static constexpr int kShowMoreCount = 15;      // records rendered after the "more" link
    static constexpr int kBatch = 50;              // records per rendering batch and search page

    CChatHistoryEditUI();
    ~CChatHistoryEditUI() override;

    QString GetClass() const override;
    void* GetInterface(const QString& name) override;

    void SetHistoryList(CVLTChatHistoryList* list) { m_pHistoryList = list; }
    void SetContact(const std::string& contact);
    void ReloadPages();
    void ChangePage(int how);                      // 0 first, 1 previous, 2 next, 3 last
    void GotoDay(int dayPos, const std::string& jumpText);
    int GetCurPage() const { return m_nCurPage; }
    // How many of the held records are rendered.
    int GetRenderPos() const { return m_nRenderPos; }
    int GetPageCount() const { return m_nPageCount; }
    void SetCurPage(int page) { m_nCurPage = page; }
    void SetPageCount(int count) { m_nPageCount = count; }   // the pages of search results
    // The search-result page a page button leads to (0 first, 1 previous, 2 next, 3 last), or 0 for none.
    int SearchPageOf(int how) const;
    void ShowHistory(ChatHistoryRecords* records);  // takes the list over
    void LoadDays(int first, int last);
    void FreeHistory();
    void RewriteToInterface(bool showMore);
    // Messages written to the contact's history after its last page was loaded come in below the shown ones,
    // without taking the focus; the view stays where the user scrolled it unless it was at the end. A new
    // day beyond a full page makes that day the last page, shown in its place. Only the whole last page of
    // the day files does it (not an earlier page, search results, a page still rendering); true when the
    // view changed.
    bool ShowNewRecords();
    void WriteHisMessage(const CVLTChatHistoryInfo& record);
    int AddDatePos(const std::string& key, long pos);
    long GetDatePos(const std::string& key) const;
    void ClearDatePos();

    std::size_t GetRecordCount() const;
    // How many records of a day page have been rendered.
    int GetRenderedCount() const { return m_nRenderPos; }
    const std::string& GetContact() const { return m_strContact; }

    // Read and set by the windows.
    bool m_bShowMore = true;
    int m_nSearchResultMode = 0;
    std::string m_strJumpText;                      // a day key to scroll to after rendering
    int m_nDaysPerPage = 3;

private:
    void LoadPositions(int first, int last);
    void FocusView();

    mutable std::recursive_mutex m_ViewLock;
    std::unique_ptr<ChatHistoryRecords> m_pRecords;
    int m_nRenderPos = 0;
    std::string m_strContact;
    int m_nCurPage = 0;
    int m_nPageCount = 0;
    std::string m_strLastDate;
    int m_nDayCount = 0;
    mutable std::mutex m_DatePosLock;
    std::map<std::string, long> m_DatePos;
    CVLTChatHistoryList* m_pHistoryList = nullptr;
};
