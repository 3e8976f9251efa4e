// The message manager's search: the values are taken on the GUI thread, the search runs on the worker
// (CVLTHistorySearch::Run, which reads no window), its end is posted back, and the results are shown 50 to a
// page by timer 1045.
#include <QString>

#include "chat/HistoryBoxInterface.h"
#include "controls/CChatHistoryEditUI.h"
#include "controls/CFriendTreeUI.h"
#include "data/CVLTDataManager.h"
#include "foundation/CQDLogManager.h"
#include "shell/ShellText.h"
#include "toolkit/CComboUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/CTreeNodeUI.h"

struct HistoryBoxInterface::SearchJob {
    uint64_t number = 0;   // told back with the end: only the search the viewer waits for is shown
    CVLTHistorySearch::Request request;
    CVLTHistorySearch::Result result;
    std::atomic<bool> stop{false};
};

void HistoryBoxInterface::OnBtn_MsgSearch()
{
    if (!m_pSearchTab || !m_pSearchEdit || !m_pHistoryEdit) return;
    const std::string text = shell::ToGbk(m_pSearchEdit->GetText());
    if (m_pSearchTab->GetCurSel() == 1 || m_searching || text.empty()) return;
    CQDLogManager::WriteLog(0, "HistoryBoxInterface OnBtn_MsgSearch");
    m_pSearchTab->SelectItem(1);
    // A search given up for another view may still be ending (it stops before its next conversation).
    if (!m_searchThread.IsStopped()) m_searchThread.Stop();
    m_pHistoryEdit->m_nSearchResultMode = 1;

    // Everything the worker needs, taken here.
    auto job = std::make_shared<SearchJob>();
    job->number = ++m_searchNumber;
    job->request.text = text;
    const CTimeValue now(int64_t{m_seams.desktop.NowSeconds()});
    job->request.bound = CVLTHistorySearch::TimeBound(m_pComboTime ? m_pComboTime->GetCurSel() : -1, now.GetYear(),
                                                      now.GetMonth());
    job->request.database = m_data.GetDBFlag() == 2;
    CVLTHistorySearch::Range range;
    range.choice = m_pComboRange ? m_pComboRange->GetCurSel() : -1;
    range.selectionTree = m_selTree;
    range.selectionKind = m_selKind;
    range.shownContact = m_calendar.GetContact();
    if (range.choice == 3) {
        for (CFriendTreeUI* tree : {m_pFriendTree, m_pFlockTree}) {
            auto* group = tree ? dynamic_cast<CTreeNodeUI*>(tree->FindNode(QString::fromStdString(m_selKey))) : nullptr;
            if (!group) continue;
            for (int i = 0; i < group->GetCountChild(); ++i)
                if (CTreeNodeUI* child = group->GetChildNode(i)) range.groupChildren.push_back(shell::ToGbk(child->GetName()));
            break;
        }
    }
    const CVLTHistorySearch::Conversations chosen = CVLTHistorySearch::ChooseConversations(range, m_data.GetContactHeaders());
    // A notice comes before the search, which then finds nothing.
    if (chosen.notice != CVLTHistorySearch::kNoNotice)
        Box(QString::fromUtf8(CVLTHistorySearch::NoticeText(chosen.notice)), QString::fromUtf8("搜索历史消息提示"), 1, 0);
    job->request.conversations = chosen.keys;

    CQDLogManager::WriteLog(0, "HistoryBoxInterface OnBtn_MsgSearch 1");
    m_job = job;
    m_searching = true;
    CVLTChatHistoryList* store = &m_data.GetChatHistoryList();
    CVLTHistoryDatabase* database = &m_data.GetHistoryDatabase();
    CQDThread* thread = &m_searchThread;
    const HWND hwnd = GetHWND();
    const int started = m_searchThread.Start(
        [job, store, database, thread, hwnd](void*) {
            job->result = CVLTHistorySearch::Run(job->request, *store, *database, [job] { return job->stop.load(); });
            thread->SetRunFlag(false);
            platform::PostMessage(hwnd, WM_VLT_SEARCH_DONE, static_cast<WPARAM>(job->number), 0);   // refused when the viewer is gone
        },
        nullptr);
    if (!started) {
        CQDLogManager::WriteLog(1, "HistoryBoxInterface OnBtn_MsgSearch the worker did not start");
        m_searching = false;
        m_job.reset();
        m_pSearchTab->SelectItem(0);
        return;
    }
    CQDLogManager::WriteLog(0, "HistoryBoxInterface OnBtn_MsgSearch 2");
}

void HistoryBoxInterface::StopSearchWorker()
{
    if (m_job) m_job->stop = true;
    m_searchThread.Stop();
    m_searching = false;
}

void HistoryBoxInterface::AbandonSearch()
{
    if (m_searching) {
        CQDLogManager::WriteLog(0, "HistoryBoxInterface the running search is given up");
        if (m_job) m_job->stop = true;   // the worker keeps its job until it ends
        m_job.reset();
        m_searching = false;
        if (m_pSearchTab) m_pSearchTab->SelectItem(0);
    }
    KillTimer(TM_SHOWSEARCHRESULT);
    m_pendingResults.reset();
}

void HistoryBoxInterface::OnSearchDone(uint64_t number)
{
    if (!m_job || m_job->number != number) {
        CQDLogManager::WriteLog(0, "HistoryBoxInterface OnSearchDone the results of a search given up are dropped");
        return;
    }
    // The routine's last act was the post; the next Start joins its thread.
    std::shared_ptr<SearchJob> job = std::move(m_job);
    m_searching = false;
    if (job->result.databaseFailed) {
        if (m_pSearchTab) m_pSearchTab->SelectItem(0);
        Box(QString::fromUtf8("连接数据库失败！"), QString::fromUtf8("提示警告"), 1, 1);
        return;
    }
    m_pendingResults = std::move(job->result.records);
    SetTimer(TM_SHOWSEARCHRESULT, 20);
}

void HistoryBoxInterface::ShowSearchPage()
{
    if (!m_pHistoryEdit) return;
    if (m_pendingResults) {
        // A fresh result list opens on its last page.
        if (m_pShowTab) m_pShowTab->SelectItem(0);
        if (m_pSearchTab) m_pSearchTab->SelectItem(0);
        const int count = static_cast<int>(m_pendingResults->size());
        const int pages = (count + kResultsPerPage - 1) / kResultsPerPage;
        m_pHistoryEdit->m_nSearchResultMode = 1;
        m_pHistoryEdit->SetPageCount(pages);
        m_pHistoryEdit->SetCurPage(pages);
        UpdatePageLabel();
        UpdatePageButtons();
        m_pShownResults = m_pendingResults.get();
        m_pHistoryEdit->ClearText();
        m_pHistoryEdit->ShowHistory(m_pendingResults.release());
        return;
    }
    if (!m_pShownResults) return;
    m_pHistoryEdit->ClearText();
    m_pHistoryEdit->ShowHistory(m_pShownResults);
}
