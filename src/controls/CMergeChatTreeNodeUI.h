// CMergeChatTreeNodeUI — a conversation in the merged chat window's list ("MergeChatTreeNode", layout 335):
// icon, name, a close button shown while the pointer is over it, and the unread marks: a small badge for
// plain messages or "@我" / "@所有人" for a mention (which narrows the name to 100 px). The merged window
// blinks entries with unread messages by calling BlinkStep every 100 ms: the background changes on every
// fifth step. The entry's last-message time orders the list (newest first).
//
// Unread state: clear -> counting (badge) or mentioned (mention label, badge hidden); a plain message on a
// mentioned entry changes nothing visible; ClearUnreadMsg goes back to clear.
//
// Ownership: the tree owns the node; the conversation is shared. Threads: GUI thread only.
#pragma once

#include <memory>

#include "controls/CFriendTreeBaseNodeUI.h"
#include "foundation/CTimeValue.h"

struct CHAT_DATA;

class CMergeChatTreeNodeUI : public CFriendTreeBaseNodeUI {
public:
    static constexpr uint32_t kBlinkOn = 0xFFD9E2ED;
    static constexpr uint32_t kBlinkOff = 0xFFFFFFFF;

    CMergeChatTreeNodeUI() { m_lastMsgTime.SetTime(0); }
    const char16_t* XmlName() const override { return u"MergeChatTreeNode"; }

    void SetNodeData(std::shared_ptr<CHAT_DATA> chat) { m_pChat = std::move(chat); }
    const std::shared_ptr<CHAT_DATA>& GetNodeData() const { return m_pChat; }

    // False when the node is disabled.
    bool ShowCloseButton(bool show);
    void UpdateLastMsgTime() { m_lastMsgTime = CTimeValue::GetCurrentTime(); }
    CTimeValue GetLastMsgTime() const { return m_lastMsgTime; }
    // mention 0 none, 1 the user himself, anything else everybody.
    void AddUnreadMsg(int mention);
    void ClearUnreadMsg();
    void BlinkStep();
    int GetUnreadCount() const { return m_nUnread; }
    bool IsBadgeShown() const { return m_bBadgeShown; }
    bool IsMentionShown() const { return m_bMentionShown; }

    void DoEvent(TEventUI& event) override;

private:
    std::shared_ptr<CHAT_DATA> m_pChat;
    int m_nUnread = 0;
    int m_nBlinkCountdown = 0;
    uint8_t m_nBlinkPhase = 0;
    CControlUI* m_pCloseButton = nullptr;
    bool m_bBadgeShown = false;     // the layout's own visibility of the two marks, whatever the list shows
    bool m_bMentionShown = false;
    CTimeValue m_lastMsgTime;
};
