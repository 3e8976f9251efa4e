// CTreeNodeUI — one node of a CTreeViewUI: a list row whose content is a horizontal strip of an indent
// (level × the tree's indent), the folder button (checked = expanded; shown while the node has children; a
// node with the attribute folderplace="true" keeps its place empty without children, so that it lines up),
// an optional check box and the item button that shows the node's text. Other controls added to a node
// join that strip; nodes added to a node become its children. A double click sends "treeitemdbclick" and
// "itemactivate".
//
// Ownership: the tree owns every node (each is a row of its list); a node only points at its parent and
// children, and forgets them when either goes. Threads: GUI thread only.
#pragma once

#include <vector>

#include "toolkit/CCheckBoxUI.h"
#include "toolkit/CHorizontalLayoutUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListContainerElementUI.h"

class CTreeViewUI;

class CTreeNodeUI : public CListContainerElementUI {
public:
    explicit CTreeNodeUI(CTreeNodeUI* parent = nullptr);
    ~CTreeNodeUI() override;
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;

    // A TreeNode becomes a child node; any other control joins the node's strip.
    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control, bool doNotDestroy = false) override;
    bool AddChildNode(CTreeNodeUI* node, int index = -1);
    bool RemoveChildNode(CTreeNodeUI* node, bool doNotDestroy = false);

    CTreeNodeUI* GetParentNode() const { return m_pParentTreeNode; }
    int GetCountChild() const { return static_cast<int>(m_aTreeNodes.size()); }
    CTreeNodeUI* GetChildNode(int index) const;
    int GetChildIndex(const CTreeNodeUI* node) const;
    bool IsHasChild() const { return !m_aTreeNodes.empty(); }
    // The node and all its descendants, in list order.
    int GetDescendantCount() const;
    int GetTreeLevel() const { return m_iTreeLevel; }
    CTreeViewUI* GetTreeView() const { return m_pTreeView; }
    void SetTreeView(CTreeViewUI* tree);

    bool IsExpanded() const override;
    bool Expand(bool expand = true) override;
    CCheckBoxUI* GetFolderButton() const { return m_pFolderButton; }
    CCheckBoxUI* GetCheckBox() const { return m_pCheckBox; }
    COptionUI* GetItemButton() const { return m_pItemButton; }
    CHorizontalLayoutUI* GetTreeNodeHoriznotal() const { return m_pHoriz; }
    CLabelUI* GetDottedLine() const { return m_pDottedLine; }

    QString GetText() const override;
    void SetText(const QString& text) override;
    void SetInternVisible(bool visible = true) override;
    void SetVisible(bool visible = true) override;
    void DoEvent(TEventUI& event) override;
    void SetAttribute(const QString& name, const QString& value) override;

    // Called by the folder button when its state changed.
    void OnFolderChanged();

private:
    void SetParentNode(CTreeNodeUI* parent) { m_pParentTreeNode = parent; }
    void SetTreeLevel(int level);
    void ApplyChildVisibility();
    void UpdateFolderButton();
    void ApplyLeadingSpace();

    CTreeNodeUI* m_pParentTreeNode = nullptr;
    std::vector<CTreeNodeUI*> m_aTreeNodes;
    CTreeViewUI* m_pTreeView = nullptr;
    int m_iTreeLevel = 0;
    CHorizontalLayoutUI* m_pHoriz;
    CLabelUI* m_pDottedLine;
    CCheckBoxUI* m_pFolderButton;
    CCheckBoxUI* m_pCheckBox;
    COptionUI* m_pItemButton;
    bool m_bSyncingFolder = false;
    bool m_bKeepFolderPlace = false;   // "folderplace": without children the strip keeps the button's place
};
