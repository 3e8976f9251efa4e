// CRecentFriendTreeNodeUI — a recent conversation of the main window ("RecentFriendTreeNode", layout 333):
// icon, name, the unread count while there are unread messages, else the date of the last message. It
// shares the conversation entry and the friend record (chat type 0) or the flock record (chat type 1).
//
// Ownership: the tree owns the node; the records are shared. Threads: GUI thread only.
#pragma once

#include <memory>

#include "controls/CFriendTreeBaseNodeUI.h"
#include "data/VLTContactRecords.h"

class CRecentFriendTreeNodeUI : public CFriendTreeBaseNodeUI {
public:
    const char16_t* XmlName() const override { return u"RecentFriendTreeNode"; }

    void SetNodeData(std::shared_ptr<RECENT_CHAT_DATA> recent) { m_pRecent = std::move(recent); }
    const std::shared_ptr<RECENT_CHAT_DATA>& GetNodeData() const { return m_pRecent; }
    void SetFriendData(std::shared_ptr<FRIEND_INFO> info) { m_pFriend = std::move(info); }
    const std::shared_ptr<FRIEND_INFO>& GetFriendData() const { return m_pFriend; }
    void SetFlockData(std::shared_ptr<FLOCK_INFO> flock) { m_pFlock = std::move(flock); }
    const std::shared_ptr<FLOCK_INFO>& GetFlockData() const { return m_pFlock; }

private:
    std::shared_ptr<RECENT_CHAT_DATA> m_pRecent;
    std::shared_ptr<FRIEND_INFO> m_pFriend;
    std::shared_ptr<FLOCK_INFO> m_pFlock;
};
