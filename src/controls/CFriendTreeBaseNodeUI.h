// CFriendTreeBaseNodeUI — what every node kind of the contact tree shares: the class name of its layout
// element ("FriendTreeNode", "GroupTreeNode", ...), answered by GetClass and, compared with case, by
// GetInterface; the lookup and filling of the labels its layout holds (a missing label is skipped); and the
// tree's name index, which the node leaves when it goes. The tree node's own handling does the rest:
// selection, folding, "treeitemdbclick", dragging, and "menu" when the layout sets menu="true".
//
// Ownership: the tree owns the node; the node shares its records (std::shared_ptr). Threads: GUI thread only.
#pragma once

#include "toolkit/CTreeNodeUI.h"

class CFriendTreeUI;

class CFriendTreeBaseNodeUI : public CTreeNodeUI {
public:
    explicit CFriendTreeBaseNodeUI(QString xmlName);
    ~CFriendTreeBaseNodeUI() override;

    QString GetClass() const override { return m_xmlName; }
    void* GetInterface(const QString& name) override;

    // The contact tree that shows the node, or null.
    CFriendTreeUI* GetFriendTree() const;
    // The label of that name inside the node, or null.
    CControlUI* Label(const QString& name);
    // Each false (and nothing changes) when the node has no such label.
    bool SetLabelText(const QString& name, const QString& text);
    bool SetLabelImage(const QString& name, const QString& image);
    bool ShowLabel(const QString& name, bool show);
    QString LabelText(const QString& name);

    // The tree whose name index lists the node (set by the tree).
    void SetIndexTree(CFriendTreeUI* tree) { m_pIndexTree = tree; }

private:
    QString m_xmlName;
    CFriendTreeUI* m_pIndexTree = nullptr;
};
