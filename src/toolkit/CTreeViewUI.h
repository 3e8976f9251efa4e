// CTreeViewUI — a tree shown as a list: every node (CTreeNodeUI) is a row of the list, and a collapsed
// node hides its descendants. Nodes are added at the top level with Add/AddAt or under another node with
// CTreeNodeUI::Add; the list keeps each node right after its parent's earlier descendants. Nodes can be
// dragged onto other nodes: OnBeginDrag when the pointer has moved a few pixels with the button held (it may
// refuse by clearing the dragged node; the drag image, when set, follows the pointer at +12,+18, 100 x 20,
// shrunk to nothing over the dragged node itself, its first child showing the node's text),
// OnEndDrag on release over a node, whose default sends "enddrag" (wParam the target node, lParam the moved
// node).
//
// Ownership: the tree owns its nodes. Threads: GUI thread only.
#pragma once

#include "toolkit/CListUI.h"

class CTreeNodeUI;

class CTreeViewUI : public CListUI {
public:
    CTreeViewUI();
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;

    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control, bool doNotDestroy = false) override;
    bool RemoveAt(int index, bool doNotDestroy = false) override;
    void RemoveAll() override;

    // Expands or collapses a node (all top-level nodes when node is null).
    void SetItemExpand(bool expand, CTreeNodeUI* node = nullptr);
    void SetVisibleFolderBtn(bool visible) { m_bVisibleFolderBtn = visible; }
    bool IsVisibleFolderBtn() const { return m_bVisibleFolderBtn; }
    int GetIndentWidth() const { return m_nIndent; }

    // Dragging nodes.
    void SetDragImage(CControlUI* floatingBox) { m_pDragImage = floatingBox; }
    CControlUI* GetDragImage() const { return m_pDragImage; }
    virtual void OnBeginDrag(CTreeNodeUI* node);
    // True when the drop was taken.
    virtual bool OnEndDrag(CTreeNodeUI* target);
    void SetDragEnabled(bool on) { m_bDragEnabled = on; }

    // Called by the nodes.
    void NodeButtonDown(CTreeNodeUI* node, const QPoint& pt);
    void NodeMouseMove(const QPoint& pt);
    void NodeButtonUp(const QPoint& pt);
    // Places a node and its descendants into the list after position index - 1; the count placed.
    int InsertNodeRows(CTreeNodeUI* node, int index);
    // A node's row in the list (its own row number when the list still has it there, else a search); -1 when
    // it is not a row of this list.
    int NodeRow(CTreeNodeUI* node) const;

    void SetAttribute(const QString& name, const QString& value) override;

protected:
    CTreeNodeUI* NodeAt(const QPoint& pt);
    CTreeNodeUI* m_pDragNode = nullptr;
    bool m_bDragStarted = false;
    QPoint m_ptDragStart;
    CControlUI* m_pDragImage = nullptr;
    bool m_bDragEnabled = false;
    bool m_bVisibleFolderBtn = true;
    int m_nIndent = 16;
};

