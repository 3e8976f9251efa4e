// CFloatFriendTreeNodeUI — an entry of the "@" mention pop-up ("FloatFriendTreeNode", layout 400): role icon,
// name and the account in parentheses. Pressing it starts the pop-up window's 5 ms timer 1048
// (TM_ATINSERT), which puts the picked member into the chat input; system keys are dropped.
//
// Ownership: the tree owns the node; the record is shared; the pop-up window is not owned.
// Threads: GUI thread only.
#pragma once

#include <memory>

#include "controls/CFriendTreeBaseNodeUI.h"
#include "data/VLTContactRecords.h"

class CWindowWnd;

class CFloatFriendTreeNodeUI : public CFriendTreeBaseNodeUI {
public:
    static constexpr int kAtInsertTimer = 1048;   // TM_ATINSERT of the pop-up window

    const char16_t* XmlName() const override { return u"FloatFriendTreeNode"; }

    void SetNodeData(std::shared_ptr<USER_INFO> member) { m_pUser = std::move(member); }
    const std::shared_ptr<USER_INFO>& GetNodeData() const { return m_pUser; }
    void SetOwnerWnd(CWindowWnd* owner) { m_pOwnerWnd = owner; }
    CWindowWnd* GetOwnerWnd() const { return m_pOwnerWnd; }

    void DoEvent(TEventUI& event) override;

private:
    std::shared_ptr<USER_INFO> m_pUser;
    CWindowWnd* m_pOwnerWnd = nullptr;
};
