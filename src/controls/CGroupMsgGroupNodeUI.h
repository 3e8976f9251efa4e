// CGroupMsgGroupNodeUI — a recipient group of the batch message window ("GroupMsgGroupNode", layout 344):
// a check box named "%sCheck" after the group key (the select group of the window's friend rows) and the
// group's name. It holds no record.
//
// Ownership: the tree owns the node. Threads: GUI thread only.
#pragma once

#include "controls/CFriendTreeBaseNodeUI.h"

class CGroupMsgGroupNodeUI : public CFriendTreeBaseNodeUI {
public:
    const char16_t* XmlName() const override { return u"GroupMsgGroupNode"; }
};
