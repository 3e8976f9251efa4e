// CMsgListTreeNodeUI — a conversation in the unread-message list ("MsgListTreeNode", layout 346): icon, name
// and unread count; while the pointer is over it the tab "MsgListItemTab" shows its ignore button (page 0)
// instead of the count (page 1).
//
// Ownership: the tree owns the node; the records are shared. Threads: GUI thread only.
#pragma once

#include <memory>

#include "controls/CFriendTreeBaseNodeUI.h"
#include "data/VLTContactRecords.h"

class CMsgListTreeNodeUI : public CFriendTreeBaseNodeUI {
public:
    const char16_t* XmlName() const override { return u"MsgListTreeNode"; }

    // kind 0 friend, 1 flock; the name keeps at most 31 characters. A null name stores nothing.
    void SetData(int kind, const QString* name, int count);
    QString GetShowName() const { return m_sName; }
    int GetCount() const { return m_nCount; }
    void SetFriendData(std::shared_ptr<FRIEND_INFO> info) { m_pFriend = std::move(info); }
    const std::shared_ptr<FRIEND_INFO>& GetFriendData() const { return m_pFriend; }
    void SetFlockData(std::shared_ptr<FLOCK_INFO> flock) { m_pFlock = std::move(flock); }
    const std::shared_ptr<FLOCK_INFO>& GetFlockData() const { return m_pFlock; }

    // Shows the other page of "MsgListItemTab" and redraws.
    void ToggleItemTab();
    void DoEvent(TEventUI& event) override;

private:
    int m_nKind = -1;
    QString m_sName;
    int m_nCount = -1;
    std::shared_ptr<FRIEND_INFO> m_pFriend;
    std::shared_ptr<FLOCK_INFO> m_pFlock;
};
