// CFriendTreeNodeUI — a friend in a group of the contact tree ("FriendTreeNode", layout 331): icon, name and
// remark (the signature, also the node's tooltip). It shares the friend's record and carries the refresh
// mark of CFriendTreeUI::UpdateFriend (0 nothing, 1 redraw, 2 redraw and re-sort), cleared by
// CFriendTreeUI::RefreshFriendList.
//
// Ownership: the tree owns the node; the record is shared. Threads: GUI thread only.
#pragma once

#include <memory>

#include "controls/CFriendTreeBaseNodeUI.h"
#include "data/VLTContactRecords.h"

class CFriendTreeNodeUI : public CFriendTreeBaseNodeUI {
public:
    CFriendTreeNodeUI() : CFriendTreeBaseNodeUI("FriendTreeNode") {}

    void SetNodeData(std::shared_ptr<FRIEND_INFO> info) { m_pInfo = std::move(info); }
    const std::shared_ptr<FRIEND_INFO>& GetNodeData() const { return m_pInfo; }
    int GetRefreshMark() const { return m_nRefreshMark; }
    void SetRefreshMark(int mark) { m_nRefreshMark = mark; }
    // The held record's presence (0 without a record).
    uint8_t GetOnlineState() const;

private:
    std::shared_ptr<FRIEND_INFO> m_pInfo;
    int m_nRefreshMark = 0;
};
