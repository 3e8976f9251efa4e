/*
 * Passes events other than system keys to the base node, then starts the owner window's timer on a
 * button press.
 */
#include "controls/CFloatFriendTreeNodeUI.h"

#include "toolkit/CWindowWnd.h"

void CFloatFriendTreeNodeUI::DoEvent(TEventUI& event)
{
    if (event.Type == UIEVENT_SYSKEY) return;
    CFriendTreeBaseNodeUI::DoEvent(event);
    if (event.Type == UIEVENT_BUTTONDOWN && m_pOwnerWnd) m_pOwnerWnd->SetTimer(kAtInsertTimer, 5);
}
