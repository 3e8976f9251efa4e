/*
 * Offers the members of a flock that match the text typed after an "@" and puts the chosen one
 * into the chat window's input. The chat window sets the filter and calls ShowAt, which refills
 * the list, sizes the pop-up by its rows and shows it without activation. ChooseMembers decides
 * which records qualify, for the list and for the count that tells whether more can be loaded. A
 * pick only starts a short timer; InsertSelected then edits the input and destroys the window,
 * while the object lives on.
 */
#include "chat/CFloatWnd.h"

#include <QTextEdit>
#include <QWidget>

#include <limits>
#include <set>

#include "chat/CVLTChatRules.h"
#include "chat/ChatInterface.h"
#include "controls/CFloatFriendTreeNodeUI.h"
#include "controls/CFriendTreeUI.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "platform/Cp936.h"
#include "shell/ShellText.h"
#include "toolkit/CRichEditUI.h"

CFloatWnd::CFloatWnd(ChatInterface& owner, CVLTDataManager& data) : m_owner(owner), m_data(data)
{
    // The chat window deletes the pop-up; its window may go long before.
    SetAutoDelete(false);
}

CFloatWnd::~CFloatWnd()
{
    // The rows were given this object when they were added, so they go while it is still whole.
    // With the pointer cleared, messages arriving during DestroyWindow find no list to work on.
    if (m_pList) m_pList->RemoveAll();
    m_pList = nullptr;
    if (GetHWND()) DestroyWindow();
}

bool CFloatWnd::Open()
{
    if (!Create(m_owner.GetHWND(), "CFloatWnd", WS_POPUP | WS_CHILD, WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, 0, 0, kWidth,
                kRowHeight + 2)) {
        CQDLogManager::WriteLog(1, "CFloatWnd::Open the pop-up window could not be made");
        return false;
    }
    SetTimer(TM_FOCUSWATCH, 200);
    return true;
}

QRect CFloatWnd::Place(const QPoint& caretTop, int rows)
{
    // Three rows give 3 × 32 + 2 = 98 pixels; twelve are held to five, 162 pixels, so a caret top
    // at y = 500 puts the pop-up at y = 338.
    const int height = std::min(rows, kMaxShownRows) * kRowHeight + 2;
    return QRect(caretTop.x(), caretTop.y() - height, kWidth, height);
}

void CFloatWnd::ShowAt(const QPoint& caretTop)
{
    if (!GetHWND()) return;
    // The list is filled first because its row count sets the height in Place.
    FillList();
    MoveWindow(Place(caretTop, m_pList ? m_pList->GetCount() : 0));
    ShowWindow(true, false);
    if (QWidget* widget = GetWidget()) {
        widget->raise();
        widget->update();
    }
}

CControlUI* CFloatWnd::CreateControl(const QString& className)
{
    if (className == "FriendTree") return new CFriendTreeUI();
    return nullptr;
}

void CFloatWnd::InitWindow()
{
    m_pList = dynamic_cast<CFriendTreeUI*>(m_pm.FindControl("FloatTree"));
    if (m_pList) m_pList->SetDataManager(&m_data);
}

// Only stores the filter; the rows stay as they are until the next FillList.
void CFloatWnd::SetSearchText(const std::string& gbk) { m_strFilter = CVLTChatRules::CutText(gbk, kMaxFilter); }

std::set<const USER_INFO*> CFloatWnd::ChooseMembers(int limit)
{
    std::set<const USER_INFO*> chosen;
    const auto matches = m_data.GetSearchFromGroupMap(m_owner.GetChatId().c_str(), m_strFilter.c_str());
    if (!matches) return chosen;
    // The user does not mention himself: his own row is never offered, nor counted.
    const std::string own = m_data.GetOwnAccount();
    // Several records may share a key. The inner loop takes the first one that is neither null nor
    // the user's own, then the outer loop jumps to the next key. With key a holding the user and
    // X, key b holding Y, and a limit of 1, X is chosen and the walk ends.
    for (auto it = matches->begin(); it != matches->end() && static_cast<int>(chosen.size()) < limit;) {
        const auto last = matches->upper_bound(it->first);
        for (; it != last; ++it)
            if (it->second && vlt::FieldText(it->second->account) != own) {
                // Kept as a bare address: FillList only compares it with the members it walks and
                // copies from those, never through this pointer.
                chosen.insert(it->second.get());
                break;
            }
        it = last;
    }
    return chosen;
}

// Runs the same choice without a limit, so the count follows the same rules as the rows.
int CFloatWnd::CountMatches() { return static_cast<int>(ChooseMembers(std::numeric_limits<int>::max()).size()); }

void CFloatWnd::FillList()
{
    if (!m_pList) return;
    m_pList->RemoveAll();
    const std::string flockId = m_owner.GetChatId();
    const std::set<const USER_INFO*> chosen = ChooseMembers(m_nRowLimit);
    // The map's records change in place (presence): the rows get copies taken under the data manager's lock.
    std::vector<std::shared_ptr<USER_INFO>> rows;
    m_data.ForEachFlockMember(flockId.c_str(), [&](const std::string&, const CVLTDataManager::UserPtr& member) {
        if (member && chosen.count(member.get())) rows.push_back(std::make_shared<USER_INFO>(*member));
        return true;
    });
    for (const auto& member : rows) m_pList->AddFloatFriend(member, this);
    // Sorted before the entry for everyone is added, which keeps that entry last whatever the
    // names are.
    m_pList->SortFloatFriend();
    m_pAllEntry = std::make_shared<USER_INFO>();
    vlt::CopyField(m_pAllEntry->account, "all");
    vlt::CopyField(m_pAllEntry->nickName, shell::Gbk("所有人"));
    m_pAllEntry->state = 1;
    m_pList->AddFloatFriend(m_pAllEntry, this);
}

void CFloatWnd::MoveSelection(bool forward)
{
    if (!m_pList || m_pList->GetCount() == 0) return;
    const int count = m_pList->GetCount();
    const int cur = m_pList->GetCurSel();
    // With four rows, forward from row 3 goes to 0 and back from row 0 goes to 3. With nothing
    // selected (−1), forward gives row 0 and back gives the last row.
    const int next = forward ? (cur + 1 >= count ? 0 : cur + 1) : (cur - 1 < 0 ? count - 1 : cur - 1);
    m_pList->SelectItem(next, true);
}

void CFloatWnd::SelectCurrent()
{
    // InsertSelected destroys the window, so it runs from a timer, after the notification from the
    // row has returned.
    if (GetHWND()) SetTimer(TM_ATINSERT, 5);
}

void CFloatWnd::Notify(TNotifyUI& msg)
{
    if (msg.sType == "itemactivate") SelectCurrent();
}

void CFloatWnd::OnTimer(uintptr_t id)
{
    if (id == TM_ATINSERT) {
        // Stopped first, as the timer would otherwise fire again and repeat the insertion.
        KillTimer(id);
        InsertSelected();
    } else if (id == TM_FOCUSWATCH) {
        // Only a pop-up that never takes the activation closes when the input loses the focus.
        CRichEditUI* input = m_owner.GetInputEdit();
        if (GetHWND() && m_pm.IsNoActivate() && !(input && input->IsFocused())) {
            // Stopped so that the close is posted once.
            KillTimer(id);
            PostMessage(WM_CLOSE);
        }
    }
}

void CFloatWnd::InsertSelected()
{
    if (!m_pList || m_pList->GetCount() == 0) return;
    if (m_pList->GetCurSel() < 0) m_pList->SelectItem(0);
    auto* row = dynamic_cast<CFloatFriendTreeNodeUI*>(m_pList->GetItemAt(m_pList->GetCurSel()));
    if (!row || !row->GetNodeData()) return;
    // This refers to the row's own record, so the token is built from it before the window and its
    // rows go.
    const USER_INFO& member = *row->GetNodeData();
    const std::string token = CVLTChatRules::MentionToken(vlt::FieldText(member.nickName), vlt::FieldText(member.account));
    if (CRichEditUI* input = m_owner.GetInputEdit()) {
        if (input->GetTextLength() > 0) {
            long start = 0, end = 0;
            input->GetSel(start, end);
            // With "hi @an" and the caret at 6, the mention starts at 3: characters 3 to 6 are
            // removed, and the token is then added to "hi ". When no mention is found, nothing is
            // removed and the token is still added.
            const std::size_t at = CVLTChatRules::MentionStart(input->GetRichText(), static_cast<std::size_t>(std::max(0L, end)), false);
            if (at != std::u16string::npos) {
                input->SetSel(static_cast<long>(at), end);
                input->ReplaceSel("", true);
            }
        }
        m_owner.AddTextToInput(token);
    }
    DestroyWindow();
}

LRESULT CFloatWnd::HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_CLOSE:
        DestroyWindow();
        return 0;
    case WM_KEYDOWN:
        if ((wParam == VK_UP || wParam == VK_DOWN) && m_pList && GetHWND()) {
            MoveSelection(wParam == VK_DOWN);
            return 0;
        }
        break;
    case WM_MOUSEWHEEL:
        if (m_pList) {
            const int pos = m_pList->GetScrollPos();
            CQDLogManager::WriteLog(0, "%s [%d]", shell::Gbk("浮动窗口鼠标滚动").c_str(), pos);
            // The position is the one before this wheel step is passed on. With a limit of 10 the
            // list grows from (10 − 4) × 32 = 192 pixels on, provided more than ten members match;
            // with 20 the mark is 512.
            if (m_nRowLimit < CountMatches() && pos >= (m_nRowLimit - 4) * kRowHeight) {
                m_nRowLimit += kRowBudget;
                FillList();
                // The refill emptied the list, so the new rows are laid out before the old scroll
                // position is put back.
                m_pm.UpdateLayout();
                m_pList->SetScrollPos(pos);
            }
        }
        break;
    default: break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CFloatWnd::HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    if (uMsg == WM_TIMER) OnTimer(wParam);   // the message stays unhandled
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}
