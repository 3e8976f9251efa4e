// CSearchFriendTreeNodeUI — a search hit ("SearchFriendTreeNode", layout 334): icon, name and the account in
// parentheses with the found text highlighted ("<c #3A90FF>…</c>").
//
// Ownership: the tree owns the node; the record is shared. Threads: GUI thread only.
#pragma once

#include <memory>

#include "controls/CFriendTreeBaseNodeUI.h"
#include "data/VLTContactRecords.h"

class CSearchFriendTreeNodeUI : public CFriendTreeBaseNodeUI {
public:
    // A result page finds its rows itself: they stay out of the window's name registry.
    CSearchFriendTreeNodeUI() { SetFoundByName(false); }
    const char16_t* XmlName() const override { return u"SearchFriendTreeNode"; }

    void SetNodeData(std::shared_ptr<USER_INFO> hit) { m_pUser = std::move(hit); }
    const std::shared_ptr<USER_INFO>& GetNodeData() const { return m_pUser; }

private:
    std::shared_ptr<USER_INFO> m_pUser;
};
