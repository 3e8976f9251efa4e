#include "controls/CGroupTreeNodeUI.h"

#include "controls/CFriendTreeNodeUI.h"
#include "controls/CFriendTreeText.h"
#include "controls/CFriendTreeUI.h"

bool CGroupTreeNodeUI::AddChild(CTreeNodeUI* node, bool totalOnly) { return AddChildAt(node, totalOnly, -1); }

bool CGroupTreeNodeUI::AddChildAt(CTreeNodeUI* node, bool totalOnly, int index)
{
    if (!AddChildNode(node, index)) return false;
    UpdateGroupState(totalOnly);
    return true;
}

bool CGroupTreeNodeUI::AddFlockChild(CTreeNodeUI* node) { return AddFlockChildAt(node, -1); }

bool CGroupTreeNodeUI::AddFlockChildAt(CTreeNodeUI* node, int index)
{
    if (!AddChildNode(node, index)) return false;
    SetGroupState(QString::asprintf("(%d)", GetCountChild()));
    return true;
}

void CGroupTreeNodeUI::UpdateGroupState(bool totalOnly)
{
    CFriendTreeUI* tree = GetFriendTree();
    int online = 0;
    if (!totalOnly && !(tree && tree->GroupCountersHeld())) {
        for (int i = 0; i < GetCountChild(); ++i) {
            auto* child = dynamic_cast<CFriendTreeNodeUI*>(GetChildNode(i));
            if (!child || !child->GetNodeData()) continue;
            const uint8_t presence = tree ? tree->CurrentRecord(child->GetNodeData())->user.state : child->GetOnlineState();
            if (tree ? tree->IsCountedOnline(presence) : presence != 0) ++online;
        }
    }
    ShowGroupState(online, totalOnly);
}

void CGroupTreeNodeUI::ShowGroupState(int online, bool totalOnly)
{
    CFriendTreeUI* tree = GetFriendTree();
    if (tree && tree->GroupCountersHeld()) {
        m_bCountDue = true;
        m_bDueTotalOnly = totalOnly;
        return;
    }
    m_bCountDue = false;
    if (totalOnly) SetGroupState(QString::asprintf("(%d)", GetCountChild()));
    else SetGroupState(QString::asprintf("(%d/%d)", online, GetCountChild()));
}

void CGroupTreeNodeUI::UpdateDueGroupState()
{
    if (m_bCountDue) UpdateGroupState(m_bDueTotalOnly);
}

void CGroupTreeNodeUI::SetGroupState(const QString& text)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    SetLabelText("GroupState", CFriendTreeText::CutGbk(text, 15));
}
