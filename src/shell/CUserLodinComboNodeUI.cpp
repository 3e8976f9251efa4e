/*
 * Shows the item's delete button on entering and hides it on leaving, then passes each event to
 * the base class and repaints.
 */
#include "shell/CUserLodinComboNodeUI.h"

#include "toolkit/CPaintManagerUI.h"

void* CUserLodinComboNodeUI::GetInterface(const QString& name)
{
    if (name == "UserLodinComboNode") return this;
    return CListContainerElementUI::GetInterface(name);
}

CControlUI* CUserLodinComboNodeUI::CloseButton()
{
    // The button is kept once found; until then each call searches again, and without a manager
    // the result is null.
    if (m_pClose == nullptr && m_pManager != nullptr) m_pClose = m_pManager->FindSubControlByName(this, "LodinComboClose");
    return m_pClose;
}

void CUserLodinComboNodeUI::DoEvent(TEventUI& event)
{
    if (event.Type == UIEVENT_MOUSEENTER || event.Type == UIEVENT_MOUSELEAVE) {
        // Moving onto the item's own delete button is not leaving the item.
        const bool inside = event.Type == UIEVENT_MOUSEENTER || m_rcItem.contains(event.ptMouse);
        if (CControlUI* close = CloseButton()) close->SetVisible(inside);
    }
    CListContainerElementUI::DoEvent(event);
    Invalidate();
}
