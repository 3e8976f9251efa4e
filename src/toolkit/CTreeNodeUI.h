// CTreeNodeUI — one node of a CTreeViewUI: a list row whose content is a horizontal strip of an indent
// (level × the tree's indent), the folder button (checked = expanded; shown while the node has children; a
// node with the attribute folderplace="true" keeps its place empty without children, so that it lines up),
// an optional check box and the item button that shows the node's text. Other controls added to a node
// join that strip; nodes added to a node become its children. A double click sends "treeitemdbclick" and
// "itemactivate".
// The strip's controls are made when the node is first laid out in view, or when one of them is asked for or
// another control joins the strip: a long tree holds only its nodes until they are scrolled to.
//
// Ownership: the tree owns every node (each is a row of its list); a node only points at its parent and
// children, and forgets them when either goes. Threads: GUI thread only.
#pragma once

#include <memory>
#include <vector>

#include "toolkit/CCheckBoxUI.h"
#include "toolkit/CHorizontalLayoutUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListContainerElementUI.h"

class CTreeNodeUI;
class CTreeViewUI;

// A node's children: nothing but a null pointer while there are none (most nodes of a long tree are leaves).
class CTreeNodeChildren {
public:
    size_t size() const { return m_nodes ? m_nodes->size() : 0; }
    bool empty() const { return !m_nodes || m_nodes->empty(); }
    CTreeNodeUI* operator[](size_t i) const { return (*m_nodes)[i]; }
    CTreeNodeUI* back() const { return m_nodes->back(); }
    CTreeNodeUI* const* begin() const { return m_nodes ? m_nodes->data() : nullptr; }
    CTreeNodeUI* const* end() const { return m_nodes ? m_nodes->data() + m_nodes->size() : nullptr; }
    void insert(size_t i, CTreeNodeUI* node)
    {
        if (!m_nodes) m_nodes = std::make_unique<std::vector<CTreeNodeUI*>>();
        m_nodes->insert(m_nodes->begin() + static_cast<std::ptrdiff_t>(i), node);
    }
    void erase(size_t i)
    {
        m_nodes->erase(m_nodes->begin() + static_cast<std::ptrdiff_t>(i));
        if (m_nodes->empty()) m_nodes.reset();
    }

private:
    std::unique_ptr<std::vector<CTreeNodeUI*>> m_nodes;
};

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
    // Each makes the strip first when it is not made yet.
    CCheckBoxUI* GetFolderButton() const { return Strip().folder; }
    CCheckBoxUI* GetCheckBox() const { return Strip().check; }
    COptionUI* GetItemButton() const { return Strip().item; }
    CHorizontalLayoutUI* GetTreeNodeHoriznotal() const { return Strip().horiz; }
    CLabelUI* GetDottedLine() const { return Strip().dottedLine; }
    bool IsStripMade() const { return m_pStrip != nullptr; }

    QString GetText() const override;
    void SetText(const QString& text) override;
    void SetInternVisible(bool visible = true) override;
    void SetVisible(bool visible = true) override;
    void DoEvent(TEventUI& event) override;
    void SetAttribute(const QString& name, const QString& value) override;
    void SetPos(const QRect& rc) override;

    // Called by the folder button when its state changed.
    void OnFolderChanged();

protected:
    // Hides (or shows) the item button, now or when the strip is made.
    void SetItemButtonShown(bool shown);
    // Called once the strip is made, before it is laid out (a subclass adds its own controls here).
    virtual void OnStripMade() {}

private:
    struct StripControls {
        CHorizontalLayoutUI* horiz = nullptr;
        CLabelUI* dottedLine = nullptr;
        CCheckBoxUI* folder = nullptr;
        CCheckBoxUI* check = nullptr;
        COptionUI* item = nullptr;
    };
    const StripControls& Strip() const;
    // The strip's controls, all null while it is not made.
    const StripControls& Made() const
    {
        static const StripControls kNone;
        return m_pStrip ? *m_pStrip : kNone;
    }
    void MakeStrip();
    void SetTreeLevel(int level);
    void ApplyChildVisibility();
    void UpdateFolderButton();
    void ApplyLeadingSpace();

    CTreeNodeUI* m_pParentTreeNode = nullptr;
    CTreeNodeChildren m_aTreeNodes;
    CTreeViewUI* m_pTreeView = nullptr;
    std::unique_ptr<StripControls> m_pStrip;   // null until the strip is made
    unsigned short m_iTreeLevel = 0;
    bool m_bExpanded = false;         // the folder button's check, kept while there is no button
    bool m_bFolderShown = false;      // the folder button's visibility, likewise
    bool m_bItemButtonShown = true;
    bool m_bMakingStrip = false;
    bool m_bKeepFolderPlace = false;   // "folderplace": without children the strip keeps the button's place
};
