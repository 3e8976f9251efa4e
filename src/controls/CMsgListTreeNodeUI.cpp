#include "controls/CMsgListTreeNodeUI.h"

#include "controls/CFriendTreeText.h"
#include "toolkit/CTabLayoutUI.h"

void CMsgListTreeNodeUI::SetData(int kind, const QString* name, int count)
{
    if (!name) return;
    m_nKind = kind;
    m_sName = CFriendTreeText::CutGbk(*name, 31);
    m_nCount = count;
}

void CMsgListTreeNodeUI::ToggleItemTab()
{
    if (auto* tab = dynamic_cast<CTabLayoutUI*>(Label("MsgListItemTab"))) tab->SelectItem(tab->GetCurSel() == 0 ? 1 : 0);
    Invalidate();
}

void CMsgListTreeNodeUI::DoEvent(TEventUI& event)
{
    if (event.Type == UIEVENT_MOUSEENTER && IsEnabled()) {
        if (!(m_uState & UISTATE_HOT)) {
            m_uState |= UISTATE_HOT;
            ToggleItemTab();
        }
        return;
    }
    if (event.Type == UIEVENT_MOUSELEAVE) {
        if (m_uState & UISTATE_HOT) {
            m_uState &= ~UISTATE_HOT;
            ToggleItemTab();
        }
        return;
    }
    CFriendTreeBaseNodeUI::DoEvent(event);
}
