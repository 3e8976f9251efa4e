// The friend tree's moves: dragging a friend onto another group, and the arrow keys that move the selection
// through the search results or the friend tree.
#include <mutex>

#include "controls/CFriendTreeUI.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/CTreeNodeUI.h"

namespace {

// The first selected row of a list, or -1.
int SelectedRow(CListUI* list)
{
    for (int i = 0; i < list->GetCount(); ++i) {
        CControlUI* control = list->GetItemAt(i);
        auto* row = control ? static_cast<IListItemUI*>(control->GetInterface("ListItem")) : nullptr;
        if (row && row->IsSelected()) return i;
    }
    return -1;
}

CTreeNodeUI* NodeAt(CListUI* list, int index)
{
    CControlUI* control = list->GetItemAt(index);
    return control ? static_cast<CTreeNodeUI*>(control->GetInterface("TreeNode")) : nullptr;
}

bool IsGroup(CTreeNodeUI* node) { return node && node->GetClass() == "GroupTreeNode"; }

// From `from`, the next row in the direction (-1 up, +1 down) that is shown, wrapping at both ends; `from`
// itself counts. -1 when no row is shown.
int ShownRowFrom(CListUI* list, int from, int step)
{
    const int count = list->GetCount();
    for (int i = 0, index = from; i < count; ++i, index += step) {
        index = (index % count + count) % count;
        CControlUI* row = list->GetItemAt(index);
        if (row && row->IsVisible()) return index;
    }
    return -1;
}

}  // namespace

void MainInterface::OnEndDrag(TNotifyUI& msg)
{
    // The tree has filed the friend under the group he was dropped on: the server and his record follow.
    if (!m_pFriendTree || msg.pSender != m_pFriendTree) return;
    auto* target = reinterpret_cast<CTreeNodeUI*>(msg.wParam);
    auto* moved = reinterpret_cast<CTreeNodeUI*>(msg.lParam);
    if (!moved || IsGroup(moved)) return;
    std::lock_guard<std::recursive_mutex> guard(m_pFriendTree->TreeLock());
    m_pFriendTree->SortGroupAndFriend(false);
    FileFriendInGroup(shell::ToGbk(moved->GetName()), target ? GroupNumberOfKey(target->GetName(), 0) : 0);
    const int row = m_pFriendTree->NodeRow(moved);
    if (row >= 0) m_pFriendTree->SelectItem(row, false, false);
}

bool MainInterface::OnArrowKey(uint32_t vk)
{
    // Up and down move in the search results while they show, else in the friend tree; left and right open
    // and close groups, and are left to an edit that has the focus (its caret).
    if (m_data.GetUserType() > 5) return false;
    if (m_pSignatureEdit && m_pSignatureEdit->IsVisible()) return false;
    const bool friendsShown = m_pMainShowTab && m_pMainShowTab->GetCurSel() == 0;
    const bool resultsShown = m_pMainSearchOrShowTab && m_pMainSearchOrShowTab->GetCurSel() == 1 && m_pSearchTree &&
                              m_pSearchTree->GetCount() > 0;
    int direction = -1;
    switch (vk) {
    case VK_UP: direction = 0; break;
    case VK_DOWN: direction = 1; break;
    case VK_LEFT: direction = 2; break;
    case VK_RIGHT: direction = 3; break;
    default: return false;
    }
    if (direction >= 2) {
        CControlUI* focus = m_pm.GetFocus();
        if (!friendsShown || resultsShown || (focus && focus->GetInterface("Edit"))) return false;
    } else if (!friendsShown && !resultsShown) {
        return false;
    }
    MoveSearchSelection(direction);
    return true;
}

void MainInterface::MoveSearchSelection(int direction)
{
    if (m_data.GetUserType() > 5) return;
    const bool resultsShown = m_pMainSearchOrShowTab && m_pMainSearchOrShowTab->GetCurSel() == 1 && m_pSearchTree &&
                              m_pSearchTree->GetCount() > 0;
    if (resultsShown) {
        const int count = m_pSearchTree->GetCount();
        int i = SelectedRow(m_pSearchTree);
        if (direction == 0) i = i - 1 < 0 ? count - 1 : i - 1;
        else if (direction == 1) i = i + 1 >= count ? 0 : i + 1;
        m_pSearchTree->SetFocus();
        if (i >= 0) m_pSearchTree->SelectItem(i, false, false);
        return;
    }
    if (!m_pFriendTree || !m_pMainShowTab || m_pMainShowTab->GetCurSel() != 0 || m_pFriendTree->GetCount() == 0)
        return;
    // The row selected last (a click selects its row), and from there past the rows of closed groups.
    int i = SelectedRow(m_pFriendTree);
    CTreeNodeUI* node = i >= 0 ? NodeAt(m_pFriendTree, i) : nullptr;
    switch (direction) {
    case 0: i = ShownRowFrom(m_pFriendTree, i - 1, -1); break;
    case 1: i = ShownRowFrom(m_pFriendTree, i + 1, +1); break;
    case 2:
        if (IsGroup(node) && node->IsExpanded()) node->Expand(false);
        else if (node && !IsGroup(node) && node->GetParentNode()) i = m_pFriendTree->NodeRow(node->GetParentNode());
        break;
    case 3:
        if (IsGroup(node) && node->IsHasChild()) {
            if (!node->IsExpanded()) node->Expand(true);
            else i = ShownRowFrom(m_pFriendTree, i + 1, +1);
        }
        break;
    default: return;
    }
    m_pFriendTree->SetFocus();
    if (i >= 0) m_pFriendTree->SelectItem(i, false, false);
}
