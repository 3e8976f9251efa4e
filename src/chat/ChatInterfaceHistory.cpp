// ChatInterface: the history tab of the side column — opening and closing it, its page rendering (timer
// 1038), paging and the page label, the search of the conversation's stored messages (a worker that only
// reads the store; its results are shown 50 per tick by timer 1045, and only while the window still shows
// the conversation and the tab they were asked for), the download from the server and the history viewer.
#include <QTextBlock>
#include <QTextDocument>

#include "chat/CVLTChatWindows.h"
#include "chat/CalendarInterface.h"
#include "chat/ChatInterface.h"
#include "controls/CChatHistoryEditUI.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CQDWorkerThreads.h"
#include "shell/ShellText.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CTabLayoutUI.h"


// Keeps the history view in step with the conversation, mostly by changing the view's state and
// letting a timer do the drawing. Opening, paging and picking a day set the contact, page or flags
// in m_pHistoryEdit and start TM_SHOWHISTORY; OnShowHistoryTick then loads, draws batch by batch
// and finally places the scroll position. A search goes another way: the worker posts its list
// back, m_pPendingSearch holds it until its own timer hands it to the view, and m_pShownSearch
// then only points at what the view owns. That pointer has to be dropped before the view turns to
// other content, and a ticket counter decides whether posted results are still wanted.
bool ChatInterface::IsHistoryPaneOpen() const { return m_pHistoryOption && m_pHistoryOption->IsVisible(); }

void ChatInterface::ToggleHistoryPane()
{
    if (!m_pHistoryOption || !m_pUserInfoShow) return;
    if (!IsHistoryPaneOpen()) {
        if (!m_pUserInfoShow->IsVisible()) m_pUserInfoShow->SetVisible(true);
        m_pUserInfoShow->SetFixedWidth(300);
        // GrowWindow and ShrinkWindow are called in pairs with Growth::History: whichever method
        // hides the history option also gives the width back, once.
        GrowWindow(Growth::History);
        if (m_pHistoryEdit) {
            m_pHistoryEdit->SetContact(std::string());   // the first tick loads the conversation again
            m_pHistoryEdit->m_bShowMore = true;
        }
        SetTimer(TM_SHOWHISTORY, 20);
        m_pHistoryOption->SetVisible(true);
        UpdateTransFileList();
        m_pHistoryOption->Selected(true);
    } else {
        // The timer stops before the contact is emptied below. A later tick would find the empty
        // contact different from the chat's id and load the conversation again into the closed
        // tab.
        KillTimer(TM_SHOWHISTORY);
        AbandonHistorySearch();
        m_pUserInfoShow->SetFixedWidth(200);
        ShrinkWindow(Growth::History);
        if (m_pHistoryEdit) {
            m_pHistoryEdit->SetContact(std::string());
            m_pHistoryEdit->ShowHistory(nullptr);
        }
        m_pHistoryOption->SetVisible(false);
        UpdateTransFileList();
    }
}

// Exactly one of the two buttons is left visible: with hidden true it is the one that brings the
// pane back.
void ChatInterface::SwapFriendInfoButtons(bool hidden)
{
    if (CControlUI* c = FindControl("HideFriendInfoButton")) c->SetVisible(!hidden);
    if (CControlUI* c = FindControl("ShowFriendInfoButton")) c->SetVisible(hidden);
}

// Acts only when the request differs from the pane's state: a hidden pane asked to show, or a
// visible one asked to hide. The other two combinations change nothing and are only logged.
// Showing brings back the user info at width 200 and does not reopen the history.
void ChatInterface::OnBtn_ChangeVisFriendInfo(bool hide)
{
    if (!m_pUserInfoShow) return;
    const bool visible = m_pUserInfoShow->IsVisible();
    if (!visible && !hide) {
        m_pUserInfoShow->SetFixedWidth(200);
        if (m_pUserInfoOption && !m_pUserInfoOption->IsVisible()) {
            m_pUserInfoOption->SetVisible(true);
            m_pUserInfoOption->Selected(true);
        }
        m_pUserInfoShow->SetVisible(true);
    } else if (visible && hide) {
        // The history goes with the pane; the window gives back the width it took for it.
        KillTimer(TM_SHOWHISTORY);
        AbandonHistorySearch();
        if (m_pHistoryEdit) m_pHistoryEdit->SetContact(std::string());
        // ShrinkWindow runs only if the history was really open; otherwise the window would give
        // back width it never took.
        if (m_pHistoryOption && m_pHistoryOption->IsVisible()) {
            m_pHistoryOption->SetVisible(false);
            ShrinkWindow(Growth::History);
        }
        if (m_pHistoryEdit) m_pHistoryEdit->ShowHistory(nullptr);
        m_pUserInfoShow->SetVisible(false);
    } else {
        CQDLogManager::WriteLog(1, "ChatInterface::OnBtn_ChangeVisFriendInfo bVisible=%s bWantToHide=%s", visible ? "true" : "false",
                                hide ? "true" : "false");
    }
}

void ChatInterface::ShowHistoryMenu()
{
    if (CMenuWnd* open = GetOpenMenu()) open->Close();
    // Emptied after the old menu is closed and before the new one gets its address, so no entries
    // carry over from the previous menu.
    m_menuChecks.clear();
    CMenuWnd::CreateMenu(GetHWND(), "358", "XML", BelowLeftOf(FindControl("ShowHistoryButton")), &m_menuChecks);
}

void ChatInterface::OnBtn_HistoryBox()
{
    if (!m_pChatData) return;
    m_owner.ShowHistoryViewer(GetChatId(), m_pChatData->ChatType);
}

void ChatInterface::ToggleHistorySearchBar()
{
    CControlUI* bar = FindControl("HistorySearch");
    if (!bar) return;
    // Flipped first, so the test below sees the new state and the day pages are reloaded only when
    // the bar has just been hidden.
    bar->SetVisible(!bar->IsVisible());
    // The results go with the bar (the paging buttons page them while they show): the day pages come back.
    if (!bar->IsVisible() && (m_pShownSearch || m_pPendingSearch) && m_pHistoryEdit) {
        AbandonHistorySearch();
        m_pHistoryEdit->SetContact(std::string());
        m_pHistoryEdit->m_bShowMore = true;
        SetTimer(TM_SHOWHISTORY, 20);
    }
}

void ChatInterface::OnBtn_HistorySearch()
{
    auto* tab = dynamic_cast<CTabLayoutUI*>(FindControl("HistorySearchTab"));
    if (!tab || !m_pChatData) return;
    if (tab->GetCurSel() == 1) return;   // a search runs
    // Page 1 of the tab doubles as the "search running" flag. It is set before the worker starts,
    // and each way a search ends has to select page 0 again, or the next click returns early.
    tab->SelectItem(1);
    CQDLogManager::WriteLog(1, " ChatInterface::OnBtn_HistorySearch 1");
    auto* edit = dynamic_cast<CEditUI*>(FindControl("HistorySearchEdit"));
    // The worker gets its text here: it never reads a control.
    const std::string text = edit ? shell::ToGbk(edit->GetText()) : std::string();
    const std::string id = GetChatId();
    const HWND hwnd = GetHWND();
    CVLTDataManager& data = m_data;
    // The results belong to this search only: the window may show another conversation when they come.
    const uint64_t ticket = ++m_historySearchTicket;
    CQDLogManager::WriteLog(1, " ChatInterface::OnBtn_HistorySearch 2");
    // The closure takes the window's handle, not this, and reaches the window only through
    // PostToWindow. The data manager is captured by reference, so it has to outlive the worker.
    const bool started = CQDWorkerThreads::Start([&data, text, id, hwnd, ticket] {
        // Stays null for an empty text, while a search without a match gives an empty list;
        // OnHistorySearchDone treats the two differently. The shared pointer keeps the posted
        // closure copyable, and the records are moved into a unique_ptr only on delivery.
        std::shared_ptr<ChatHistoryRecords> found;
        if (!text.empty()) found = SearchHistory(data.GetChatHistoryList(), id, text);
        PostToWindow(hwnd, [found, ticket](ChatInterface& w) mutable {
            w.OnHistorySearchDone(ticket, found ? std::make_unique<ChatHistoryRecords>(std::move(*found)) : nullptr);
        });
    });
    if (!started) tab->SelectItem(0);
    CQDLogManager::WriteLog(1, " ChatInterface::OnBtn_HistorySearch 3");
}

// Does not stop the worker but makes its answer worthless: if the running search holds ticket 7,
// the counter goes to 8 and the posted 7 is dropped on arrival. Callers run this before they empty
// the view's contact, so m_pShownSearch is gone before the list it points to.
void ChatInterface::AbandonHistorySearch()
{
    ++m_historySearchTicket;
    KillTimer(TM_SHOWSEARCHRESULT);
    m_pPendingSearch.reset();
    LeaveSearchResults();   // the view lets the results go with the conversation
    if (auto* tab = dynamic_cast<CTabLayoutUI*>(FindControl("HistorySearchTab")); tab && tab->GetCurSel() == 1) {
        CQDLogManager::WriteLog(0, "ChatInterface::AbandonHistorySearch the running search is given up");
        tab->SelectItem(0, false);
    }
}

// Runs on the worker thread, so it must not touch controls or window members. The match is byte
// for byte on the converted text, so letter case counts, and the records keep the order of the
// store.
std::shared_ptr<ChatHistoryRecords> ChatInterface::SearchHistory(CVLTChatHistoryList& history, const std::string& id,
                                                                 const std::string& text)
{
    auto found = std::make_shared<ChatHistoryRecords>();
    std::unique_ptr<ChatHistoryRecords> all = history.GetHistory(id, 0, -1);
    // An empty list rather than null, so the caller sees a finished search with no hits.
    if (!all) return found;
    for (auto& record : *all) {
        const std::string_view stored = record->TextView();
        // The record is moved, not copied, which leaves a null entry in the source list; that list
        // is discarded on return.
        if (stored.find(text) != std::string_view::npos) found->push_back(std::move(record));
    }
    return found;
}

void ChatInterface::OnHistorySearchDone(uint64_t ticket, std::unique_ptr<ChatHistoryRecords> found)
{
    if (ticket != m_historySearchTicket) {
        // A search given up (the user went to another conversation) or overtaken by a newer one.
        CQDLogManager::WriteLog(0, "ChatInterface::OnHistorySearchDone the results of a search given up are dropped");
        return;
    }
    if (!found) {
        // An empty text: back to the search button only.
        if (auto* tab = dynamic_cast<CTabLayoutUI*>(FindControl("HistorySearchTab"))) tab->SelectItem(0, false);
        return;
    }
    m_pPendingSearch = std::move(found);   // a list not yet shown is replaced (and freed)
    // The old results stop counting as shown at once, so a page click before the timer fires goes
    // to the day pages. The pending list meanwhile keeps ShowNewHistory from adding records.
    m_pShownSearch = nullptr;
    SetTimer(TM_SHOWSEARCHRESULT, 30);
}

void ChatInterface::OnShowSearchResultTick()
{
    if (!m_pHistoryEdit) {
        KillTimer(TM_SHOWSEARCHRESULT);
        return;
    }
    // One shot: the whole list is handed over in a single tick.
    KillTimer(TM_SHOWSEARCHRESULT);
    if (!m_pPendingSearch) return;
    if (auto* tab = dynamic_cast<CTabLayoutUI*>(FindControl("HistorySearchTab"))) tab->SelectItem(0, false);
    // A day page may still be half drawn; its next batch must not land among the results.
    KillTimer(TM_SHOWHISTORY);
    // The results are paged as the history viewer pages its own, 50 a page, opening on the last (newest) page;
    // the pager counts the result pages until the day pages come back.
    const int pages = static_cast<int>((m_pPendingSearch->size() + CChatHistoryEditUI::kBatch - 1) / CChatHistoryEditUI::kBatch);
    m_pHistoryEdit->m_bShowMore = false;
    m_pHistoryEdit->m_nSearchResultMode = 1;
    // The count is rounded up: with 50 a page, 101 results give (101 + 49) / 50 = 3 pages, 100
    // give 2 and none give 0. Count and current page are set before ShowHistory, which takes no
    // page number itself.
    m_pHistoryEdit->SetPageCount(pages);
    m_pHistoryEdit->SetCurPage(pages);
    m_pShownSearch = m_pPendingSearch.release();   // the view owns it from here
    m_pHistoryEdit->ShowHistory(m_pShownSearch);
    ShowHistoryPage();
}

// Only forgets the pointer and deletes nothing, since the view owns the list.
void ChatInterface::LeaveSearchResults()
{
    m_pShownSearch = nullptr;
    if (m_pHistoryEdit) m_pHistoryEdit->m_nSearchResultMode = 0;
}

void ChatInterface::OnBtn_HistoryDownLoad()
{
    const int answer = m_owner.MessageBox(nullptr, QString::fromUtf8("是否要从服务器下载聊天记录？"), QString::fromUtf8("操作提示"), 1, 1);
    // Nothing is queued unless the box answers 1.
    if (answer != 1) return;
    m_data.AddTransFileTask(0);
}

void ChatInterface::OnBtn_Page(int how)
{
    if (!m_pHistoryEdit) return;
    // A page chosen by hand must not jump to the remembered scroll position, so the tick falls
    // through to the end of the page instead.
    if (m_pChatData) m_pChatData->restoreScroll = 0;
    if (m_pShownSearch && m_pHistoryEdit->m_nSearchResultMode) {
        const int page = m_pHistoryEdit->SearchPageOf(how);
        // 0 means there is no page to go to, and the one on screen stays.
        if (page == 0) return;
        m_pHistoryEdit->SetCurPage(page);
        m_pHistoryEdit->ClearText();
        m_pHistoryEdit->ShowHistory(m_pShownSearch);
        ShowHistoryPage();
        return;
    }
    LeaveSearchResults();
    m_pHistoryEdit->m_bShowMore = true;
    m_pHistoryEdit->ChangePage(how);
    ShowHistoryPage();
    // Unlike a result page, which is drawn at once above, a day page is drawn by the ticks.
    SetTimer(TM_SHOWHISTORY, 20);
}

void ChatInterface::ShowHistoryPage()
{
    if (!m_pHistoryEdit) return;
    const int pages = m_pHistoryEdit->GetPageCount();
    const int current = m_pHistoryEdit->GetCurPage();
    if (CControlUI* label = FindControl("PageNumberLabel")) label->SetText(QString::asprintf("%d/%d", current, pages));
    // At 1/3 only Prev is off, at 3/3 only Next, and at 2/3 all four are on. A single page leaves
    // First and Last enabled, and no pages turns everything off.
    bool first = true, prev = true, next = true, last = true;
    if (pages <= 0) first = prev = next = last = false;
    else if (pages == 1) prev = next = false;
    else if (current <= 1) prev = false;
    else if (current >= pages) next = false;
    const std::pair<const char*, bool> buttons[] = {{"FirstButton", first}, {"PrevButton", prev}, {"NextButton", next}, {"LastButton", last}};
    for (const auto& [name, on] : buttons)
        if (CControlUI* b = FindControl(name)) b->SetEnabled(on);
}

// Does one step per tick: load the conversation, draw a further batch, or, once all records are
// drawn, stop the timer and place the scroll position. The position is chosen once, in the order
// jump text, lines saved by ShowMoreHistory, remembered scroll, end of page.
void ChatInterface::OnShowHistoryTick()
{
    if (!m_pHistoryEdit || !m_pChatData) {
        KillTimer(TM_SHOWHISTORY);
        return;
    }
    const std::string id = GetChatId();
    // The view's contact is compared with the first 11 characters of the id, as in ShowNewHistory.
    // An emptied contact fails this test, which is how other methods force a reload.
    if (m_pHistoryEdit->GetContact() != id.substr(0, 11)) {
        // Another conversation's history is listed whole: the last one's search text goes with its results.
        LeaveSearchResults();
        if (CControlUI* search = FindControl("HistorySearchEdit")) search->SetText(QString());
        m_pHistoryEdit->SetContact(id);
        ShowHistoryPage();
        m_pHistoryEdit->RewriteToInterface(m_pHistoryEdit->m_bShowMore);
        return;
    }
    if (m_pShownSearch) {   // a page of search results is drawn whole when it is chosen
        KillTimer(TM_SHOWHISTORY);
        return;
    }
    if (m_pHistoryEdit->GetRenderPos() < static_cast<int>(m_pHistoryEdit->GetRecordCount())) {
        m_pHistoryEdit->RewriteToInterface(m_pHistoryEdit->m_bShowMore);
        return;
    }
    KillTimer(TM_SHOWHISTORY);
    CHAT_DATA& chat = *m_pChatData;
    if (!m_pHistoryEdit->m_strJumpText.empty()) {
        const long at = m_pHistoryEdit->GetDatePos(m_pHistoryEdit->m_strJumpText);
        if (at >= 0) m_pHistoryEdit->SetSel(at, at);
        // Cleared even if the date was not found, so a later page does not jump to it.
        m_pHistoryEdit->m_strJumpText.clear();
    } else if (m_nSavedHistoryLines != 0) {
        const int lines = m_pHistoryEdit->GetDocument() ? m_pHistoryEdit->GetDocument()->blockCount() : 0;
        m_pHistoryEdit->SetScrollPos(QPoint(0, 0));
        // Keeps the reader's place when the page has grown: with 120 lines saved and 300 now, it
        // scrolls 300 - 120 + 1 = 181 lines down from the top. If the page has shrunk, the
        // difference counts as 0 and it moves one line.
        m_pHistoryEdit->LineScroll(std::max(0, lines - m_nSavedHistoryLines) + 1);
        m_nSavedHistoryLines = 0;
    } else if (chat.restoreScroll == 1 && chat.historyScrollY >= 0) {
        m_pHistoryEdit->SetScrollPos(QPoint(chat.historyScrollX, chat.historyScrollY));
    } else {
        m_pHistoryEdit->EndDown();
    }
}

void ChatInterface::ShowMoreHistory()
{
    if (!m_pHistoryEdit) return;
    // Has to be counted before ReloadPages changes the document. A count of 0 means nothing was
    // saved, and the tick picks another position.
    m_nSavedHistoryLines = m_pHistoryEdit->GetDocument() ? m_pHistoryEdit->GetDocument()->blockCount() : 0;
    m_pHistoryEdit->m_bShowMore = false;
    m_pHistoryEdit->ReloadPages();
    SetTimer(TM_SHOWHISTORY, 20);
}

void ChatInterface::ShowNewHistory()
{
    if (!IsHistoryPaneOpen() || !m_pHistoryEdit || !m_pChatData) return;
    if (m_pHistoryEdit->GetContact() != GetChatId().substr(0, 11)) return;   // the tab is still loading the conversation
    // New records must not be mixed into a result list, whether it is on screen, waiting for its
    // timer or, as the next test checks, still being searched.
    if (m_pShownSearch || m_pPendingSearch) return;
    if (auto* tab = dynamic_cast<CTabLayoutUI*>(FindControl("HistorySearchTab")); tab && tab->GetCurSel() == 1) return;
    if (m_pHistoryEdit->ShowNewRecords()) ShowHistoryPage();
}

// ---- The date picker ------------------------------------------------------------------------------------

void ChatInterface::OnBtn_Calendar()
{
    CControlUI* button = FindControl("CalendarButton");
    if (!m_pChatData || !button || !GetWidget()) return;
    if (m_pCalendar && m_pCalendar->IsOpen()) return;
    if (!m_pCalendar) m_pCalendar = std::make_unique<CalendarInterface>();
    // The picker object is kept between uses, so the days are loaded afresh each time for the
    // conversation now shown.
    m_pCalendar->LoadHistoryDays(&m_data.GetChatHistoryList(), GetChatId());
    m_pCalendar->SetYearMonth(m_pChatData->historyYear, m_pChatData->historyMonth);
    if (!m_pCalendar->Popup(GetHWND(), GetWidget()->mapToGlobal(button->GetPos().topLeft())))
        CQDLogManager::WriteLog(1, "ChatInterface::OnBtn_Calendar the date picker could not be made");
}

void ChatInterface::OnCalendarSel()
{
    if (!m_pCalendar || !m_pChatData) return;
    CHAT_DATA& chat = *m_pChatData;
    chat.historyDay = m_pCalendar->GetDay();
    // -1 means no day was chosen; the timers, the label and the page stay as they were.
    if (chat.historyDay == -1) return;
    // Stops both a page still being drawn and results waiting to be shown, so neither replaces the
    // chosen day. Drawing starts again at the end, when the view has its new position.
    KillTimer(TM_SHOWHISTORY);
    KillTimer(TM_SHOWSEARCHRESULT);
    chat.historyYear = m_pCalendar->GetYear();
    chat.historyMonth = m_pCalendar->GetMonth();
    if (m_pDateLabel) m_pDateLabel->SetText(QString::asprintf("%04d-%02d-%02d", chat.historyYear, chat.historyMonth, chat.historyDay));
    // Looked up with the contact the picker was loaded for, so the index belongs to the days it
    // offered.
    const int index = CalendarInterface::DayFileIndex(m_data.GetChatHistoryList(), m_pCalendar->GetContact(), chat.historyYear,
                                                      chat.historyMonth, chat.historyDay);
    LeaveSearchResults();
    if (m_pHistoryEdit) {
        m_pHistoryEdit->GotoDay(index, shell::Gbk("日期:") + CalendarInterface::DayKey(chat.historyYear, chat.historyMonth, chat.historyDay));
        m_pHistoryEdit->m_bShowMore = false;
    }
    SetTimer(TM_SHOWHISTORY, 20);
    ShowHistoryPage();
}
