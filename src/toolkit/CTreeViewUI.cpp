/*
 * Keeps a tree as a flat list: each node is a row, its descendants are the rows right after it,
 * and the hierarchy itself lives in the nodes' parent and child pointers. Adding a child works out
 * its row and then places its whole subtree; removing one goes through the parent, which forgets
 * it and calls the tree again. Expanding or collapsing moves no rows, it only changes their
 * internal visibility. Nodes pass their pointer events to the tree, which tracks a press until it
 * becomes a drag and announces the drop.
 */
#include "toolkit/CTreeViewUI.h"

#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CTreeNodeUI.h"

namespace {

// The folder button: checked = expanded; drawn as a small triangle when it has no images.
class CTreeFolderButtonUI : public CCheckBoxUI {
public:
    explicit CTreeFolderButtonUI(CTreeNodeUI* node) : m_node(node) { SetFixedWidth(16); }
    void Selected(bool selected, bool triggerEvent = true) override
    {
        // Compared before the base call changes the state. The node is told even when triggerEvent
        // is false, which Expand and a silent state change rely on.
        const bool changed = selected != IsSelected();
        CCheckBoxUI::Selected(selected, triggerEvent);
        if (changed) m_node->OnFolderChanged();
    }
    void PaintStatusImage(QPainter& painter) override
    {
        // One image of the two is enough to leave the drawing to the base class.
        if (!m_sNormalImage.isEmpty() || !m_sSelectedImage.isEmpty()) {
            CCheckBoxUI::PaintStatusImage(painter);
            return;
        }
        const QPointF c = QRectF(m_rcItem).center();
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush((m_uState & UISTATE_HOT) ? QColor(0x1E, 0x6E, 0xD2) : QColor(0x6A, 0x74, 0x80));
        // Expanded points down, collapsed points right. Around the centre (8, 12) the expanded
        // triangle has the corners (4, 10), (12, 10) and (8, 15).
        if (IsSelected())
            painter.drawPolygon(QPolygonF{QPointF(c.x() - 4, c.y() - 2), QPointF(c.x() + 4, c.y() - 2), QPointF(c.x(), c.y() + 3)});
        else
            painter.drawPolygon(QPolygonF{QPointF(c.x() - 2, c.y() - 4), QPointF(c.x() - 2, c.y() + 4), QPointF(c.x() + 3, c.y())});
        painter.restore();
    }

private:
    CTreeNodeUI* m_node;
};

}  // namespace

// ---- node ----

CTreeNodeUI::CTreeNodeUI(CTreeNodeUI* parent)
{
    m_cxyFixed.setHeight(24);
    // A subclass's constructor has not run yet, so virtual calls made while attaching reach this
    // class's versions, not the subclass's overrides.
    if (parent) parent->AddChildNode(this);
}

// Lets the const getters build the strip on first use. Until MakeStrip has stored the controls, a
// nested call gets the set of null pointers instead of recursing.
const CTreeNodeUI::StripControls& CTreeNodeUI::Strip() const
{
    if (!m_pStrip) const_cast<CTreeNodeUI*>(this)->MakeStrip();
    return Made();
}

void CTreeNodeUI::MakeStrip()
{
    if (m_pStrip || m_bMakingStrip) return;
    m_bMakingStrip = true;
    StripControls strip;
    strip.horiz = new CHorizontalLayoutUI;
    strip.dottedLine = new CLabelUI;
    strip.folder = new CTreeFolderButtonUI(this);
    strip.check = new CCheckBoxUI;
    strip.item = new COptionUI;
    strip.dottedLine->SetFixedWidth(0);
    strip.dottedLine->SetVisible(false);
    strip.dottedLine->SetMouseEnabled(false);
    strip.folder->SetVisible(m_bFolderShown);
    strip.folder->Selected(m_bExpanded, false);   // no change to report: the node already shows that state
    strip.check->SetFixedWidth(18);
    strip.check->SetAttribute("mark", "true");
    strip.check->SetVisible(false);
    // The item button shows the text; the node itself takes the pointer (selection, dragging).
    strip.item->SetMouseEnabled(false);
    strip.item->SetAttribute("align", "left");
    strip.item->SetVisible(m_bItemButtonShown);
    // The text moves into the button, which is its only holder from here on; GetText and SetText
    // switch over with it.
    strip.item->SetText(m_sText);
    m_sText.clear();
    strip.horiz->SetMouseEnabled(false);
    strip.horiz->CContainerUI::Add(strip.dottedLine);
    strip.horiz->CContainerUI::Add(strip.folder);
    strip.horiz->CContainerUI::Add(strip.check);
    strip.horiz->CContainerUI::Add(strip.item);
    // Stored before the next two calls: ApplyLeadingSpace does nothing without it, and a
    // subclass's OnStripMade can then use the getters.
    m_pStrip = std::make_unique<StripControls>(strip);
    ApplyLeadingSpace();
    OnStripMade();
    // The strip joins the node (and its manager) whole and is laid out with the node: made while the node is
    // being placed, it must not ask the window for another layout.
    m_items.insert(m_items.begin(), strip.horiz);
    if (m_pManager) m_pManager->InitControls(strip.horiz, this);
    else strip.horiz->SetManager(nullptr, this, false);
    // A strip made in a hidden node has to take over that state, because the node's own visibility
    // change happened before the strip existed.
    if (!IsVisible()) strip.horiz->SetInternVisible(false);
    m_bMakingStrip = false;
}

void CTreeNodeUI::SetItemButtonShown(bool shown)
{
    m_bItemButtonShown = shown;
    if (Made().item) Made().item->SetVisible(shown);
}

void CTreeNodeUI::SetPos(const QRect& rc)
{
    if (!m_pStrip) {
        // Laid out in view: the strip is wanted now. Its controls ask for a layout as they are built; the
        // node lays them out right here, so a request made only by them is withdrawn (else every row
        // scrolled into view for the first time would lay the whole list out again).
        const bool asked = m_pManager && m_pManager->IsUpdateNeeded();
        MakeStrip();
        if (m_pManager && !asked) m_pManager->WithdrawUpdate();
    }
    CListContainerElementUI::SetPos(rc);
}

CTreeNodeUI::~CTreeNodeUI()
{
    // A node deleted directly still leaves its parent's child list, and the parent's folder button
    // goes when this was the last child.
    if (m_pParentTreeNode) {
        if (const int index = m_pParentTreeNode->GetChildIndex(this); index >= 0)
            m_pParentTreeNode->m_aTreeNodes.erase(static_cast<size_t>(index));
        m_pParentTreeNode->UpdateFolderButton();
    }
    // The children are not deleted here, they are rows of the tree. Clearing their pointer keeps
    // their own destructors from reaching this node.
    for (CTreeNodeUI* child : m_aTreeNodes) child->m_pParentTreeNode = nullptr;
}

QString CTreeNodeUI::GetClass() const { return "TreeNodeUI"; }

void* CTreeNodeUI::GetInterface(const QString& name)
{
    // The void pointer is made from a CTreeNodeUI*, so callers must cast it back to exactly that
    // type.
    if (name.compare(QLatin1String("TreeNode"), Qt::CaseInsensitive) == 0) return this;
    return CListContainerElementUI::GetInterface(name);
}

bool CTreeNodeUI::Add(CControlUI* control)
{
    if (!control) return false;
    if (auto* node = static_cast<CTreeNodeUI*>(control->GetInterface(QStringLiteral("TreeNode")))) return AddChildNode(node);
    return Strip().horiz->Add(control);
}

bool CTreeNodeUI::AddAt(CControlUI* control, int index)
{
    if (!control) return false;
    if (auto* node = static_cast<CTreeNodeUI*>(control->GetInterface(QStringLiteral("TreeNode")))) return AddChildNode(node, index);
    return Strip().horiz->AddAt(control, index);
}

bool CTreeNodeUI::Remove(CControlUI* control, bool doNotDestroy)
{
    if (!control) return false;
    if (auto* node = static_cast<CTreeNodeUI*>(control->GetInterface(QStringLiteral("TreeNode")))) return RemoveChildNode(node, doNotDestroy);
    // Without a strip no other control can have been added, so there is nothing to remove and no
    // reason to build one.
    return Made().horiz && Made().horiz->Remove(control, doNotDestroy);
}

CTreeNodeUI* CTreeNodeUI::GetChildNode(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_aTreeNodes.size())) return nullptr;
    return m_aTreeNodes[index];
}

int CTreeNodeUI::GetChildIndex(const CTreeNodeUI* node) const
{
    for (size_t i = 0; i < m_aTreeNodes.size(); ++i)
        if (m_aTreeNodes[i] == node) return static_cast<int>(i);
    return -1;
}

// Equals the number of rows that follow the node as its subtree. A node with child A, which has
// two leaves, and a leaf B gives (1 + 2) + (1 + 0) = 4.
int CTreeNodeUI::GetDescendantCount() const
{
    int count = 0;
    for (CTreeNodeUI* child : m_aTreeNodes) count += 1 + child->GetDescendantCount();
    return count;
}

void CTreeNodeUI::SetTreeView(CTreeViewUI* tree)
{
    m_pTreeView = tree;
    for (CTreeNodeUI* child : m_aTreeNodes) child->SetTreeView(tree);
}

// Renumbers the whole subtree, so a branch built beforehand gets the right indents when it is
// attached.
void CTreeNodeUI::SetTreeLevel(int level)
{
    m_iTreeLevel = static_cast<unsigned short>(level);
    ApplyLeadingSpace();
    for (CTreeNodeUI* child : m_aTreeNodes) child->SetTreeLevel(level + 1);
}

void CTreeNodeUI::UpdateFolderButton()
{
    // Kept in the field even without a button, for MakeStrip to apply later. A node outside a tree
    // counts as having folder buttons enabled.
    m_bFolderShown = IsHasChild() && (!m_pTreeView || m_pTreeView->IsVisibleFolderBtn());
    if (Made().folder) Made().folder->SetVisible(m_bFolderShown);
    ApplyLeadingSpace();
}

void CTreeNodeUI::ApplyLeadingSpace()
{
    // The level's indent, and the folder button's place when a node that keeps it has no button to show.
    if (!Made().horiz) return;   // worked out when the strip is made
    int space = (m_pTreeView ? m_pTreeView->GetIndentWidth() : 16) * m_iTreeLevel;
    const bool buttons = !m_pTreeView || m_pTreeView->IsVisibleFolderBtn();
    // At level 2 with an indent of 16 the space is 32; a node that keeps the place of a hidden 16
    // wide button gets 48, which lines its text up with siblings that show theirs.
    if (m_bKeepFolderPlace && buttons && !m_bFolderShown) space += Made().folder->GetFixedWidth();
    Made().dottedLine->SetFixedWidth(space);
    Made().dottedLine->SetVisible(space > 0);
}

bool CTreeNodeUI::AddChildNode(CTreeNodeUI* node, int index)
{
    // A node that still has a parent is refused; it must be removed from there first.
    if (!node || node == this || node->m_pParentTreeNode) return false;
    // Any index out of range, such as the default -1, appends.
    if (index < 0 || index > static_cast<int>(m_aTreeNodes.size())) index = static_cast<int>(m_aTreeNodes.size());
    // Where the child's rows go in the tree's list: before the sibling now at index, else after this
    // node's last descendant.
    int row = -1;
    // The row is worked out before the child joins m_aTreeNodes; afterwards the sibling at index
    // and the last descendant would be the new node itself, which has no row yet.
    if (m_pTreeView) {
        if (index < static_cast<int>(m_aTreeNodes.size())) {
            row = m_pTreeView->NodeRow(m_aTreeNodes[index]);
        } else {
            // A node's descendants are the rows right after it: the new rows go after the last of them.
            CTreeNodeUI* last = this;
            while (!last->m_aTreeNodes.empty()) last = last->m_aTreeNodes.back();
            const int own = m_pTreeView->NodeRow(this);
            const int lastRow = own >= 0 && last != this ? m_pTreeView->NodeRow(last) : own;
            // For a node at row 3 whose last descendant is at row 5 the child goes to row 6. If
            // that descendant's row is not found, its count gives the place: 3 + 1 + 2 = 6.
            row = own >= 0 && lastRow >= own ? lastRow + 1 : own + 1 + GetDescendantCount();
        }
    }
    m_aTreeNodes.insert(static_cast<size_t>(index), node);
    // Parent, tree and level are set before the rows go in, and SetInternVisible below reads the
    // parent pointer. A child added to a collapsed node therefore starts hidden.
    node->m_pParentTreeNode = this;
    node->SetTreeView(m_pTreeView);
    node->SetTreeLevel(m_iTreeLevel + 1);
    if (m_pTreeView && row >= 0) m_pTreeView->InsertNodeRows(node, row);
    node->SetInternVisible(IsExpanded() && IsVisible());
    UpdateFolderButton();
    return true;
}

bool CTreeNodeUI::RemoveChildNode(CTreeNodeUI* node, bool doNotDestroy)
{
    const int index = GetChildIndex(node);
    if (index < 0) return false;
    m_aTreeNodes.erase(static_cast<size_t>(index));
    // Cleared before the tree is called: RemoveAt sends a node that has a parent back to this
    // method, so with the pointer still set the removal would not reach the list.
    node->m_pParentTreeNode = nullptr;
    UpdateFolderButton();
    if (m_pTreeView) return m_pTreeView->Remove(node, doNotDestroy);
    if (!doNotDestroy) delete node;
    return true;
}

bool CTreeNodeUI::IsExpanded() const { return m_bExpanded; }

bool CTreeNodeUI::Expand(bool expand)
{
    if (Made().folder) {
        Made().folder->Selected(expand, false);   // reports a change through OnFolderChanged
    } else if (expand != m_bExpanded) {
        // Set before the call, because without a button OnFolderChanged works from this field as
        // it stands.
        m_bExpanded = expand;
        OnFolderChanged();
    }
    return true;
}

void CTreeNodeUI::OnFolderChanged()
{
    if (m_bMakingStrip) return;   // the new button only takes the node's state
    // Once there is a button its check is what counts, whether a click or Expand changed it.
    if (Made().folder) m_bExpanded = Made().folder->IsSelected();
    ApplyChildVisibility();
    if (m_pTreeView) m_pTreeView->NeedUpdate();
}

void CTreeNodeUI::ApplyChildVisibility()
{
    // Each child passes the change on through its own SetInternVisible, so the whole subtree
    // follows, while the children of a collapsed child stay hidden.
    for (CTreeNodeUI* child : m_aTreeNodes) child->SetInternVisible(IsExpanded() && IsVisible());
}

void CTreeNodeUI::SetInternVisible(bool visible)
{
    // A container showing its rows again must not show the children of a collapsed node.
    if (m_pParentTreeNode) visible = visible && m_pParentTreeNode->IsExpanded() && m_pParentTreeNode->IsVisible();
    CListContainerElementUI::SetInternVisible(visible);
    // Must follow the base call, as the children's visibility is derived from this node's
    // IsVisible().
    ApplyChildVisibility();
}

void CTreeNodeUI::SetVisible(bool visible)
{
    CListContainerElementUI::SetVisible(visible);
    ApplyChildVisibility();
}

QString CTreeNodeUI::GetText() const { return Made().item ? Made().item->GetText() : m_sText; }

void CTreeNodeUI::SetText(const QString& text)
{
    if (Made().item) Made().item->SetText(text);
    else m_sText = text;
}

void CTreeNodeUI::DoEvent(TEventUI& event)
{
    if (m_pTreeView) {
        // Only the press names a node. Moves and releases are matched to the node stored then,
        // whichever row receives them.
        if (event.Type == UIEVENT_BUTTONDOWN) m_pTreeView->NodeButtonDown(this, event.ptMouse);
        else if (event.Type == UIEVENT_MOUSEMOVE) m_pTreeView->NodeMouseMove(event.ptMouse);
        else if (event.Type == UIEVENT_BUTTONUP) m_pTreeView->NodeButtonUp(event.ptMouse);
    }
    if (event.Type == UIEVENT_DBLCLICK && IsEnabled() && m_pManager) {
        m_pManager->SendNotify(this, "treeitemdbclick");
        // Toggles after the notification, so its receiver still sees the state from before the
        // double click.
        if (IsHasChild()) Expand(!IsExpanded());
    }
    CListContainerElementUI::DoEvent(event);
}

// The attributes for single strip controls go through the getters and so build the strip at once;
// "text", "expand" and "folderplace" leave it unmade.
void CTreeNodeUI::SetAttribute(const QString& name, const QString& value)
{
    const QString n = name.toLower();
    if (n == QLatin1String("text")) SetText(value);
    else if (n == QLatin1String("expand")) Expand(toolkit::ParseBool(value));
    else if (n == QLatin1String("folderattr")) GetFolderButton()->ApplyAttributeList(value);
    else if (n == QLatin1String("folderplace")) {
        m_bKeepFolderPlace = toolkit::ParseBool(value);
        ApplyLeadingSpace();
    }
    else if (n == QLatin1String("checkboxattr")) {
        GetCheckBox()->ApplyAttributeList(value);
        // The check box is made hidden, and giving it attributes is what shows it. This comes
        // last, so it overrides a visibility set in the list.
        GetCheckBox()->SetVisible(true);
    } else if (n == QLatin1String("itemattr")) GetItemButton()->ApplyAttributeList(value);
    else if (n == QLatin1String("horizattr")) GetTreeNodeHoriznotal()->ApplyAttributeList(value);
    else if (n == QLatin1String("dotlineattr")) GetDottedLine()->ApplyAttributeList(value);
    else CListContainerElementUI::SetAttribute(name, value);
}

// ---- tree ----

CTreeViewUI::CTreeViewUI() = default;

QString CTreeViewUI::GetClass() const { return "TreeViewUI"; }

void* CTreeViewUI::GetInterface(const QString& name)
{
    if (name.compare(QLatin1String("TreeView"), Qt::CaseInsensitive) == 0) return this;
    return CListUI::GetInterface(name);
}

// Places a node and its subtree depth first and returns the number of rows used. At index 5, a
// node with child A, which has one leaf, and child B takes row 5, A 6, the leaf 7 and B 8, and the
// result is 4.
int CTreeViewUI::InsertNodeRows(CTreeNodeUI* node, int index)
{
    // The list's own AddAt is called on purpose: the tree's version inserts nothing for a node
    // that has a parent. If the list refuses the node, its children are skipped too.
    if (!CListUI::AddAt(node, index)) return 0;
    int placed = 1;
    for (int i = 0; i < node->GetCountChild(); ++i) placed += InsertNodeRows(node->GetChildNode(i), index + placed);
    return placed;
}

int CTreeViewUI::NodeRow(CTreeNodeUI* node) const
{
    const int numbered = node ? node->GetIndex() : -1;
    // The node's stored index spares a search, but it is used only if that row really holds the
    // node; otherwise the list is searched.
    if (numbered >= 0 && numbered < GetCount() && GetItemAt(numbered) == node) return numbered;
    return GetItemIndex(node);
}

bool CTreeViewUI::Add(CControlUI* control)
{
    return AddAt(control, GetCount());
}

bool CTreeViewUI::AddAt(CControlUI* control, int index)
{
    auto* node = control ? static_cast<CTreeNodeUI*>(control->GetInterface(QStringLiteral("TreeNode"))) : nullptr;
    if (!node) return CListUI::AddAt(control, index);
    // A node with a parent got its rows from AddChildNode, so this only tells whether it belongs
    // to this tree.
    if (node->GetParentNode()) return node->GetParentNode()->GetTreeView() == this;
    node->SetTreeView(this);
    index = std::clamp(index, 0, GetCount());
    // Top-level nodes go before another top-level node, never inside a node's descendants.
    while (index < GetCount()) {
        // With A, a child of A and B in rows 0 to 2, a request for index 1 moves on to 2. The loop
        // also stops at a row that is not a node.
        auto* at = static_cast<CTreeNodeUI*>(GetItemAt(index)->GetInterface(QStringLiteral("TreeNode")));
        if (!at || !at->GetParentNode()) break;
        ++index;
    }
    return InsertNodeRows(node, index) > 0;
}

bool CTreeViewUI::Remove(CControlUI* control, bool doNotDestroy)
{
    const int index = GetItemIndex(control);
    return index >= 0 && RemoveAt(index, doNotDestroy);
}

bool CTreeViewUI::RemoveAt(int index, bool doNotDestroy)
{
    CControlUI* control = GetItemAt(index);
    auto* node = control ? static_cast<CTreeNodeUI*>(control->GetInterface(QStringLiteral("TreeNode"))) : nullptr;
    if (!node) return CListUI::RemoveAt(index, doNotDestroy);
    // The drag must not keep a pointer to a node that may be deleted below.
    if (m_pDragNode == node) m_pDragNode = nullptr;
    if (CTreeNodeUI* parent = node->GetParentNode()) {
        // Through the parent so that it forgets the child; it calls back here.
        return parent->RemoveChildNode(node, doNotDestroy);
    }
    // Descendants first (they follow the node in the list), from the last one.
    const int descendants = node->GetDescendantCount();
    for (int i = index + descendants; i > index; --i) {
        CControlUI* row = GetItemAt(i);
        if (auto* child = static_cast<CTreeNodeUI*>(row->GetInterface(QStringLiteral("TreeNode"))); child && child == m_pDragNode)
            m_pDragNode = nullptr;
        // The list's own RemoveAt, because the tree's would go through the parent again for each
        // descendant.
        CListUI::RemoveAt(i, doNotDestroy);
    }
    // A kept subtree forgets the tree at every level but keeps its parent and child links, so it
    // can be added again as a whole.
    node->SetTreeView(doNotDestroy ? nullptr : node->GetTreeView());
    return CListUI::RemoveAt(index, doNotDestroy);
}

void CTreeViewUI::RemoveAll()
{
    m_pDragNode = nullptr;
    CListUI::RemoveAll();
}

void CTreeViewUI::SetItemExpand(bool expand, CTreeNodeUI* node)
{
    if (node) {
        node->Expand(expand);
        return;
    }
    for (int i = 0; i < GetCount(); ++i) {
        auto* n = static_cast<CTreeNodeUI*>(GetItemAt(i)->GetInterface(QStringLiteral("TreeNode")));
        // Without a given node only the top level is changed; deeper nodes keep their own state
        // and show it again when their parents open.
        if (n && !n->GetParentNode()) n->Expand(expand);
    }
}

// Climbs from the innermost control at the point to the nearest node, so a hit on a control inside
// a row counts as that row. Null when no node is there.
CTreeNodeUI* CTreeViewUI::NodeAt(const QPoint& pt)
{
    if (!m_pManager) return nullptr;
    for (CControlUI* c = m_pManager->FindControl(pt); c; c = c->GetParent())
        if (auto* node = static_cast<CTreeNodeUI*>(c->GetInterface(QStringLiteral("TreeNode")))) return node;
    return nullptr;
}

void CTreeViewUI::NodeButtonDown(CTreeNodeUI* node, const QPoint& pt)
{
    // A press only marks a candidate. With dragging disabled the pointer stays null, which makes
    // the move and release handlers return at once.
    m_pDragNode = m_bDragEnabled ? node : nullptr;
    m_bDragStarted = false;
    m_ptDragStart = pt;
}

void CTreeViewUI::NodeMouseMove(const QPoint& pt)
{
    if (!m_pDragNode) return;
    if (!m_bDragStarted) {
        // Horizontal and vertical distance are added: a move by (3, 1) gives 4 and is still a
        // click, (3, 2) gives 5 and starts the drag.
        if ((pt - m_ptDragStart).manhattanLength() < 5) return;
        m_bDragStarted = true;
        OnBeginDrag(m_pDragNode);
        if (!m_pDragNode) {   // the hook refused the drag
            m_bDragStarted = false;
            return;
        }
    }
    if (m_pDragImage) {
        CControlUI* parent = m_pDragImage->GetParent();
        const QPoint origin = parent ? parent->GetPos().topLeft() : QPoint();
        // Over the dragged node itself the image shrinks to nothing.
        const bool overSelf = NodeAt(pt) == m_pDragNode;
        // Float positions are relative to the parent. With the pointer at (200, 100) and the
        // parent at (50, 20) the image goes to (162, 98), below and to the right of the pointer.
        m_pDragImage->SetFloatPos(overSelf ? QRect(pt.x() - origin.x(), pt.y() - origin.y(), 0, 0)
                                           : QRect(pt.x() + 12 - origin.x(), pt.y() + 18 - origin.y(), 100, 20));
        m_pDragImage->SetVisible(true);
        if (m_pManager) m_pManager->Invalidate();
    }
}

void CTreeViewUI::NodeButtonUp(const QPoint& pt)
{
    if (!m_pDragNode) return;
    const bool started = m_bDragStarted;
    m_bDragStarted = false;
    if (m_pDragImage) {
        m_pDragImage->SetFloatPos(QRect(0, 0, 0, 0));
        m_pDragImage->SetVisible(false);
    }
    // The drag node is cleared only after this call, because OnEndDrag reads it. A press that
    // never became a drag ends without the call.
    if (started) OnEndDrag(NodeAt(pt));
    m_pDragNode = nullptr;
}

void CTreeViewUI::OnBeginDrag(CTreeNodeUI* node)
{
    if (!m_pDragImage || !node) return;
    // The node's text goes to the image's first item if it is a container that has one, else to
    // the image itself.
    auto* box = static_cast<CContainerUI*>(m_pDragImage->GetInterface(QStringLiteral("Container")));
    CControlUI* first = box ? box->GetItemAt(0) : nullptr;
    if (first) first->SetText(node->GetText());
    else m_pDragImage->SetText(node->GetText());
}

// Moves nothing itself: the receiver of "enddrag" gets the target as wParam and the dragged node
// as lParam and decides. A drop outside the nodes or on the dragged node sends nothing.
bool CTreeViewUI::OnEndDrag(CTreeNodeUI* target)
{
    if (!target || !m_pDragNode || target == m_pDragNode || !m_pManager) return false;
    m_pManager->SendNotify(this, "enddrag", reinterpret_cast<WPARAM>(target), reinterpret_cast<LPARAM>(m_pDragNode));
    return true;
}

void CTreeViewUI::SetAttribute(const QString& name, const QString& value)
{
    const QString n = name.toLower();
    // For "indent", a value that is not a number is read as 0, which gives the levels no indent.
    if (n == QLatin1String("visiblefolderbtn")) SetVisibleFolderBtn(toolkit::ParseBool(value));
    else if (n == QLatin1String("indent")) m_nIndent = value.toInt();
    else if (n == QLatin1String("dragenable")) SetDragEnabled(toolkit::ParseBool(value));
    else CListUI::SetAttribute(name, value);
}
