// CGroupTreeNodeUI — a group of the contact tree ("GroupTreeNode", layout 332): name and counter, with its
// friends (or, in the history box's flock tree, its flocks) as children. The counter is "(%d/%d)" online
// and all friends, "(%d)" in a total-only tree or for flocks; a lock of its own guards its write.
//
// Ownership: the tree owns the node and its children. Threads: GUI thread only.
#pragma once

#include <mutex>

#include "controls/CFriendTreeBaseNodeUI.h"

class CGroupTreeNodeUI : public CFriendTreeBaseNodeUI {
public:
    const char16_t* XmlName() const override { return u"GroupTreeNode"; }

    // Insert a child (at the end or at index) and recount.
    bool AddChild(CTreeNodeUI* node, bool totalOnly);
    bool AddChildAt(CTreeNodeUI* node, bool totalOnly, int index);
    bool AddFlockChild(CTreeNodeUI* node);
    bool AddFlockChildAt(CTreeNodeUI* node, int index);
    // "(%d)" with the number of children when totalOnly, else "(%d/%d)" with the online friends too.
    // While the tree holds its group counters the recount is only noted; UpdateDueGroupState does a noted one.
    void UpdateGroupState(bool totalOnly);
    // The same with the online friends already counted by the caller.
    void ShowGroupState(int online, bool totalOnly);
    void UpdateDueGroupState();
    // Writes the counter text into "GroupState" (at most 15 characters).
    void SetGroupState(const QString& text);

private:
    std::recursive_mutex m_lock;
    bool m_bCountDue = false;
    bool m_bDueTotalOnly = false;
};
