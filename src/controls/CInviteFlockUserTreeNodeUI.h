// CInviteFlockUserTreeNodeUI — an invitee of the flock invitation window ("InviteFlockUserTreeNode", layout
// 339): presence icon (as the contact tree draws it), name and the account in parentheses.
//
// Ownership: the tree owns the node; the record is shared. Threads: GUI thread only.
#pragma once

#include <memory>

#include "controls/CFriendTreeBaseNodeUI.h"
#include "data/VLTContactRecords.h"

class CInviteFlockUserTreeNodeUI : public CFriendTreeBaseNodeUI {
public:
    const char16_t* XmlName() const override { return u"InviteFlockUserTreeNode"; }

    void SetNodeData(std::shared_ptr<FRIEND_INFO> info) { m_pInfo = std::move(info); }
    const std::shared_ptr<FRIEND_INFO>& GetNodeData() const { return m_pInfo; }

private:
    std::shared_ptr<FRIEND_INFO> m_pInfo;
};
