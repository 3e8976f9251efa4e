// CFlockTreeNodeUI — a flock of the contact tree ("FlockTreeNode"; layout 330 in the main window's flock
// list, 341 under a group of the history box): name and state text ("(%d/%d)" online members and members
// while its chat is open, or the flock id in parentheses under a group).
//
// Ownership: the tree owns the node; the record is shared. Threads: GUI thread only.
#pragma once

#include <memory>

#include "controls/CFriendTreeBaseNodeUI.h"
#include "data/VLTContactRecords.h"

class CFlockTreeNodeUI : public CFriendTreeBaseNodeUI {
public:
    const char16_t* XmlName() const override { return u"FlockTreeNode"; }

    void SetNodeData(std::shared_ptr<FLOCK_INFO> flock) { m_pFlock = std::move(flock); }
    const std::shared_ptr<FLOCK_INFO>& GetNodeData() const { return m_pFlock; }
    // "FlockState" shows text; redraws.
    void SetFlockState(const QString& text);
    // "FlockName" shows the held flock's name (at most 63 characters); redraws.
    void SetFlockName();

private:
    std::shared_ptr<FLOCK_INFO> m_pFlock;
};
