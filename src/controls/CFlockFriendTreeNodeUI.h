// CFlockFriendTreeNodeUI — a member in a flock chat's member list ("FlockFriendTreeNode", layout 338): role
// icon, name and the account in parentheses, filled by CFriendTreeUI::UpdateFlockFriend.
//
// Ownership: the tree owns the node; the record is shared. Threads: GUI thread only.
#pragma once

#include <memory>

#include "controls/CFriendTreeBaseNodeUI.h"
#include "data/VLTContactRecords.h"

class CFlockFriendTreeNodeUI : public CFriendTreeBaseNodeUI {
public:
    const char16_t* XmlName() const override { return u"FlockFriendTreeNode"; }

    void SetNodeData(std::shared_ptr<USER_INFO> member) { m_pUser = std::move(member); }
    const std::shared_ptr<USER_INFO>& GetNodeData() const { return m_pUser; }

private:
    std::shared_ptr<USER_INFO> m_pUser;
};
