#include "controls/CMergeChatTreeNodeUI.h"

bool CMergeChatTreeNodeUI::ShowCloseButton(bool show)
{
    if (!IsEnabled()) return false;
    if (!m_pCloseButton) m_pCloseButton = Label("MergeChatClose");
    if (m_pCloseButton) m_pCloseButton->SetVisible(show);
    Invalidate();
    return true;
}

void CMergeChatTreeNodeUI::AddUnreadMsg(int mention)
{
    ++m_nUnread;
    UpdateLastMsgTime();
    CControlUI* badge = Label("MergeChatMsgNumLabel");
    CControlUI* at = Label("MergeChatMsgAtLabe");   // sic: the layout's name
    if (mention == 0) {
        if (m_bMentionShown) return;
        if (badge) badge->SetVisible(true);
        m_bBadgeShown = true;
        return;
    }
    if (m_bMentionShown) return;
    if (at) {
        at->SetText(QString::fromUtf8(mention == 1 ? "@我" : "@所有人"));
        at->SetVisible(true);
    }
    m_bMentionShown = true;
    if (CControlUI* name = Label("MergeChatName")) name->SetFixedWidth(100);
    if (badge) badge->SetVisible(false);
    m_bBadgeShown = false;
}

void CMergeChatTreeNodeUI::ClearUnreadMsg()
{
    m_nUnread = 0;
    UpdateLastMsgTime();
    if (CControlUI* badge = Label("MergeChatMsgNumLabel")) badge->SetVisible(false);
    m_bBadgeShown = false;
    if (m_bMentionShown) {
        if (CControlUI* at = Label("MergeChatMsgAtLabe")) {
            at->SetText(QString());
            at->SetVisible(false);
        }
        if (CControlUI* name = Label("MergeChatName")) name->SetFixedWidth(148);
        m_bMentionShown = false;
    }
    SetBkColor(0);
    m_nBlinkCountdown = 0;
    m_nBlinkPhase = 1;
}

void CMergeChatTreeNodeUI::BlinkStep()
{
    if (m_nBlinkCountdown > 0) {
        --m_nBlinkCountdown;
        return;
    }
    m_nBlinkCountdown = 4;
    m_nBlinkPhase = m_nBlinkPhase == 1 ? 0 : 1;
    SetBkColor(m_nBlinkPhase == 0 ? kBlinkOff : kBlinkOn);
}

void CMergeChatTreeNodeUI::DoEvent(TEventUI& event)
{
    if (event.Type == UIEVENT_MOUSEENTER || event.Type == UIEVENT_MOUSELEAVE) {
        ShowCloseButton(event.Type == UIEVENT_MOUSEENTER);
        return;
    }
    CFriendTreeBaseNodeUI::DoEvent(event);
}
