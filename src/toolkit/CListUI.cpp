/*
 * Draws column headers and keeps a scrolling list's rows, row numbers and selection in step. A
 * CListUI has two real children, a header and a body; its row methods pass through to the body,
 * whose m_items holds the rows, and the body sends key and focus events back up. Inserting,
 * removing or moving rows only records in m_iRenumberFrom where stored indexes go stale; a row
 * asked for its index calls UpdateRowIndexes, which catches up. m_iCurSel is a position, not a
 * pointer, so a change to the rows has to adjust it too.
 */
#include "toolkit/CListUI.h"

#include <algorithm>

#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CRenderEngine.h"

namespace {

// Spares the name comparisons of GetInterface on the paths that touch every row (renumbering after an insert).
IListItemUI* RowOf(CControlUI* control) { return control ? control->GetListItemInterface() : nullptr; }

}  // namespace

// ---- header ----

CListHeaderItemUI::CListHeaderItemUI()
{
    m_uTextStyle = DT_VCENTER | DT_SINGLELINE | DT_LEFT;
    m_rcTextPadding = QMargins(4, 0, 4, 0);
}

QString CListHeaderItemUI::GetClass() const { return "ListHeaderItemUI"; }

void* CListHeaderItemUI::GetInterface(const QString& name)
{
    if (name.compare(QLatin1String("ListHeaderItem"), Qt::CaseInsensitive) == 0) return this;
    return CControlUI::GetInterface(name);
}

void CListHeaderItemUI::SetAttribute(const QString& name, const QString& value)
{
    if (name.compare(QLatin1String("normalimage"), Qt::CaseInsensitive) == 0) m_sNormalImage = value;
    else CControlUI::SetAttribute(name, value);
}

void CListHeaderItemUI::PaintStatusImage(QPainter& painter)
{
    // An image that fails to draw falls through to the built-in look, which appears only while no
    // background colour is set (0 means unset).
    if (!m_sNormalImage.isEmpty() && DrawImage(painter, m_sNormalImage)) return;
    if (m_dwBackColor == 0) {
        QLinearGradient g(m_rcItem.topLeft(), m_rcItem.bottomLeft());
        g.setColorAt(0, QColor(0xFA, 0xFB, 0xFC));
        g.setColorAt(1, QColor(0xEC, 0xEF, 0xF3));
        painter.fillRect(m_rcItem, g);
        painter.setPen(QColor(0xD0, 0xD6, 0xDE));
        painter.drawLine(m_rcItem.topRight(), m_rcItem.bottomRight());
        painter.drawLine(m_rcItem.bottomLeft(), m_rcItem.bottomRight());
    }
}

void CListHeaderItemUI::PaintText(QPainter& painter)
{
    uint32_t color = m_dwTextColor ? m_dwTextColor : (m_pManager ? m_pManager->GetDefaultFontColor() : 0xFF000000);
    CRenderEngine::DrawText(painter, m_rcItem.marginsRemoved(m_rcTextPadding), m_sText, toolkit::ArgbToColor(color),
                            ResolveFont(), m_uTextStyle | DT_END_ELLIPSIS);
}

CListHeaderUI::CListHeaderUI() = default;

QString CListHeaderUI::GetClass() const { return "ListHeaderUI"; }

void* CListHeaderUI::GetInterface(const QString& name)
{
    if (name.compare(QLatin1String("ListHeader"), Qt::CaseInsensitive) == 0) return this;
    return CHorizontalLayoutUI::GetInterface(name);
}

QSize CListHeaderUI::EstimateSize(const QSize& available)
{
    // A header with columns but no fixed height takes it from the font: 14 pixels give 24, while
    // 10 give 20, raised to 22.
    if (m_cxyFixed.height() == 0 && !m_items.empty()) {
        const int h = m_pManager ? m_pManager->GetFont(-1).pixelSize() + 10 : 24;
        return QSize(m_cxyFixed.width(), std::max(h, 22));
    }
    return CHorizontalLayoutUI::EstimateSize(available);
}

// ---- body ----

CListBodyUI::CListBodyUI(CListUI* owner) : m_pOwner(owner) {}

QString CListBodyUI::GetClass() const { return "ListBodyUI"; }

void CListBodyUI::DoEvent(TEventUI& event)
{
    // Keys and focus changes concern the whole list. CListUI::DoEvent hands what it does not use
    // to its own base class, not back to the body, so the two do not loop.
    if (event.Type == UIEVENT_KEYDOWN || event.Type == UIEVENT_SETFOCUS || event.Type == UIEVENT_KILLFOCUS) {
        m_pOwner->DoEvent(event);
        return;
    }
    CVerticalLayoutUI::DoEvent(event);
}

void CListBodyUI::SortItems(const std::function<bool(CControlUI*, CControlUI*)>& less)
{
    // less must be a strict weak ordering (false for a row against itself), as std::stable_sort
    // requires. Row indexes and selection are left to CListUI::SortItems.
    std::stable_sort(m_items.begin(), m_items.end(), less);
    NeedUpdate();
}

void CListBodyUI::SetItemOrder(std::vector<CControlUI*> rows)
{
    // The old vector is dropped without destroying or detaching a control, so rows must hold
    // exactly the controls already in the body, each once.
    m_items = std::move(rows);
    NeedUpdate();
}

// ---- list ----

CListUI::CListUI() : m_pHeader(new CListHeaderUI), m_pList(new CListBodyUI(this))
{
    m_pList->EnableScrollBar(true);
    // The base-class Add is needed: CListUI::Add would find the header already in m_pHeader and
    // insert nothing, and would try to put the body into itself.
    CVerticalLayoutUI::Add(m_pHeader);
    CVerticalLayoutUI::Add(m_pList);
}

QString CListUI::GetClass() const { return "ListUI"; }

void* CListUI::GetInterface(const QString& name)
{
    if (name.compare(QLatin1String("List"), Qt::CaseInsensitive) == 0) return this;
    // The cast matters: IListOwnerUI is a second base with its own address inside the object,
    // which a void* made from plain this would lose.
    if (name.compare(QLatin1String("IListOwner"), Qt::CaseInsensitive) == 0) return static_cast<IListOwnerUI*>(this);
    return CVerticalLayoutUI::GetInterface(name);
}

TListInfoUI* CListUI::GetListInfo() { return &m_ListInfo; }

// These overrides see rows only; code that wants the header or body among the children has to name
// CContainerUI::, as Add does.
CControlUI* CListUI::GetItemAt(int index) const { return m_pList->GetItemAt(index); }
int CListUI::GetItemIndex(CControlUI* control) const { return m_pList->GetItemIndex(control); }
int CListUI::GetCount() const { return m_pList->GetCount(); }

void CListUI::Renumber(int from)
{
    // Nothing is numbered yet, only the lowest stale position is kept: changes at 8, 3 and then 5
    // leave 3.
    m_iRenumberFrom = std::min(m_iRenumberFrom, std::max(0, from));
}

// Example: a row is inserted at 3 in a list of ten. The row now at 6 still holds 5, where another
// row sits, so positions 3 to 6 are numbered and m_iRenumberFrom becomes 7; later rows wait until
// one of them is asked.
void CListUI::UpdateRowIndexes(const IListItemUI* row, int rowIndex)
{
    if (rowIndex >= 0 && RowOf(m_pList->GetItemAt(rowIndex)) == row) return;   // still where it was numbered
    // Rows before the first change have not moved: number them from there up to the row asking (to the end
    // when it is not a row of this list).
    const int count = m_pList->GetCount();
    int i = m_iRenumberFrom;
    while (i < count) {
        IListItemUI* item = RowOf(m_pList->GetItemAt(i));
        if (item) item->SetIndex(i);
        ++i;
        if (item == row) break;
    }
    m_iRenumberFrom = i < count ? i : std::numeric_limits<int>::max();
}

bool CListUI::SetItemIndex(CControlUI* control, int index)
{
    // Read before the move, because the rows between both places shift as well: moving 7 to 2
    // makes positions from 2 on stale.
    const int old = m_pList->GetItemIndex(control);
    if (old < 0 || !m_pList->SetItemIndex(control, index)) return false;
    Renumber(std::min(old, index));
    // The selection follows the selected row.
    m_iCurSel = -1;
    for (int i = 0; i < GetCount(); ++i)
        if (IListItemUI* item = RowOf(GetItemAt(i)); item && item->IsSelected()) m_iCurSel = i;
    return true;
}

bool CListUI::Add(CControlUI* control)
{
    if (!control) return false;
    // A header replaces the current one instead of becoming a row. Whatever answers "ListHeader"
    // must really be a CListHeaderUI, since the cast below relies on it.
    if (control->GetInterface(QStringLiteral("ListHeader"))) {
        if (m_pHeader != control) {
            // Qualified calls: the list's own Remove/AddAt work on the rows.
            const int index = CContainerUI::GetItemIndex(m_pHeader);
            if (index >= 0) CContainerUI::RemoveAt(index);
            m_pHeader = static_cast<CListHeaderUI*>(control);
            CContainerUI::AddAt(m_pHeader, 0);
        }
        return true;
    }
    // The index is the position the row is about to get, so appending needs no Renumber: in a list
    // of 5 it is 5. Controls that are not list items are passed on too, but SelectItem refuses
    // them.
    if (IListItemUI* item = RowOf(control)) {
        item->SetOwner(this);
        item->SetIndex(GetCount());
    }
    return m_pList->Add(control);
}

bool CListUI::AddAt(CControlUI* control, int index)
{
    if (!control) return false;
    if (control->GetInterface(QStringLiteral("ListHeader"))) return Add(control);
    // The body inserts first, so a refused insert leaves owner, indexes and selection untouched.
    if (!m_pList->AddAt(control, index)) return false;
    if (IListItemUI* item = RowOf(control)) {
        item->SetOwner(this);
        item->SetIndex(index);
    }
    Renumber(index);
    // An insert at or above the selected row pushes it down: selection 4, insert at 2, gives 5.
    if (m_iCurSel >= index) ++m_iCurSel;
    return true;
}

bool CListUI::Remove(CControlUI* control, bool doNotDestroy)
{
    const int index = m_pList->GetItemIndex(control);
    if (index < 0) return false;
    return RemoveAt(index, doNotDestroy);
}

bool CListUI::RemoveAt(int index, bool doNotDestroy)
{
    if (!m_pList->RemoveAt(index, doNotDestroy)) return false;
    Renumber(index);
    // Removing the selected row clears the selection without sending "itemselect" from here;
    // removing one above it moves it up, so selection 4 becomes 3 after removing 2.
    if (index == m_iCurSel) m_iCurSel = -1;
    else if (index < m_iCurSel) --m_iCurSel;
    return true;
}

void CListUI::RemoveAll()
{
    m_iCurSel = -1;
    m_iRenumberFrom = std::numeric_limits<int>::max();
    m_pList->RemoveAll();
}

void CListUI::RemoveAllKeeping(int keep)
{
    keep = std::clamp(keep, 0, GetCount());
    constexpr uint32_t kTransient = UISTATE_FOCUSED | UISTATE_SELECTED | UISTATE_HOT | UISTATE_PUSHED | UISTATE_CAPTURED;
    for (int i = 0; i < keep; ++i) {
        CControlUI* row = GetItemAt(i);
        if (IListItemUI* item = RowOf(row); item && item->IsSelected()) item->Select(false, false);
        if (row->GetState() & kTransient) row->SetState(row->GetState() & ~kTransient);
        if (m_pManager && m_pManager->GetFocus() == row) m_pManager->SetFocus(nullptr);
        if (m_pManager) m_pManager->ReapObjects(row);
    }
    m_iCurSel = -1;
    // Stale positions among the kept rows stay recorded: stale from 3 with keep 5 leaves rows 3
    // and 4 to number. Stale from 8 concerns only rows about to go.
    if (m_iRenumberFrom >= keep) m_iRenumberFrom = std::numeric_limits<int>::max();
    m_pList->RemoveAllFrom(keep);
}

void CListUI::SortItems(const std::function<bool(CControlUI*, CControlUI*)>& less)
{
    // Held as a pointer, because after the sort the old position may belong to another row.
    CControlUI* selected = GetItemAt(m_iCurSel);
    m_pList->SortItems(less);
    Renumber();
    m_iCurSel = selected ? GetItemIndex(selected) : -1;
}

void CListUI::SetRowOrder(const std::vector<CControlUI*>& order)
{
    CControlUI* selected = GetItemAt(m_iCurSel);
    const int count = GetCount();
    // Rows numbered up to date first: a row of the order finds its present place by its own index, and is
    // given its new one as it is placed (each row is touched once).
    for (int i = std::min(m_iRenumberFrom, count); i < count; ++i)
        if (IListItemUI* item = RowOf(GetItemAt(i))) item->SetIndex(i);
    // With nothing marked stale, the GetIndex calls below cannot start a renumbering that
    // overwrites indexes already given out by place.
    m_iRenumberFrom = std::numeric_limits<int>::max();
    std::vector<char> placed(static_cast<size_t>(count), 0);
    std::vector<CControlUI*> rows;
    rows.reserve(static_cast<size_t>(count));
    auto place = [&](CControlUI* control, IListItemUI* item) {
        if (item) item->SetIndex(static_cast<int>(rows.size()));
        if (control == selected) m_iCurSel = static_cast<int>(rows.size());
        rows.push_back(control);
    };
    for (CControlUI* control : order) {
        // Entries may be null or foreign, but must point to live controls, since RowOf calls into
        // them.
        IListItemUI* item = RowOf(control);
        int at = item ? item->GetIndex() : -1;
        // The index is only a hint, checked against the body, which keeps the old order until
        // SetItemOrder. Rows A B C D with order C, A, C: the second C now says 0, finds A there,
        // is searched for, found at 2 and skipped as placed. The result is C A B D.
        if (at < 0 || at >= count || GetItemAt(at) != control) at = control ? GetItemIndex(control) : -1;
        if (at < 0 || placed[static_cast<size_t>(at)]) continue;
        placed[static_cast<size_t>(at)] = 1;
        place(control, item);
    }
    for (int i = 0; i < count; ++i) {
        if (placed[static_cast<size_t>(i)]) continue;
        CControlUI* control = GetItemAt(i);
        place(control, RowOf(control));
    }
    m_pList->SetItemOrder(std::move(rows));
    if (!selected) m_iCurSel = -1;
}

bool CListUI::SelectItem(int index, bool takeFocus, bool triggerEvent)
{
    // Selecting the current row again succeeds quietly: no event, focus change or scrolling.
    if (index == m_iCurSel) return true;
    const int old = m_iCurSel;
    // The previous row is released before the new one is examined, so a missing, hidden or
    // disabled target ends with nothing selected and a false result.
    if (IListItemUI* previous = RowOf(GetItemAt(m_iCurSel))) previous->Select(false, triggerEvent);
    m_iCurSel = -1;
    // A negative index clears the selection; the result is false although the clearing is done.
    if (index < 0) {
        if (triggerEvent && m_pManager) m_pManager->SendNotify(this, "itemselect", static_cast<WPARAM>(-1), old);
        return false;
    }
    CControlUI* control = GetItemAt(index);
    IListItemUI* item = RowOf(control);
    if (!control || !item || !control->IsVisible() || !control->IsEnabled()) return false;
    m_iCurSel = index;   // first, so that the row's call back into SelectItem is a no-op
    if (!item->Select(true, triggerEvent)) {
        m_iCurSel = -1;
        return false;
    }
    EnsureVisible(index);
    if (takeFocus) control->SetFocus();
    if (triggerEvent && m_pManager) m_pManager->SendNotify(this, "itemselect", m_iCurSel, old);
    return true;
}

void CListUI::EnsureVisible(int index)
{
    // Layout comes first, since a row just added has no place to scroll to until it is laid out.
    if (m_pManager) m_pManager->UpdateLayout();
    m_pList->EnsureVisibleControl(GetItemAt(index));
}

int CListUI::GetScrollPos() const { return m_pList->GetScrollPos(); }
int CListUI::GetScrollRange() const { return m_pList->GetScrollRange(); }
void CListUI::SetScrollPos(int pos) { m_pList->SetScrollPos(pos); }

void CListUI::SetPos(const QRect& rc)
{
    // Has to run first: the column rectangles copied below are the ones this layout pass assigns.
    CVerticalLayoutUI::SetPos(rc);
    // Column places from the header, for text rows.
    m_ListInfo.nColumns = 0;
    if (m_pHeader && m_pHeader->IsVisible()) {
        // rcColumn has 32 places, so later header items are not looked at. Hidden columns leave no
        // gap: with the second of three hidden, nColumns is 2 and rcColumn[1] is the third.
        for (int i = 0; i < m_pHeader->GetCount() && i < 32; ++i) {
            CControlUI* column = m_pHeader->GetItemAt(i);
            if (!column->IsVisible()) continue;
            m_ListInfo.rcColumn[m_ListInfo.nColumns++] = column->GetPos();
        }
    }
}

void CListUI::DoEvent(TEventUI& event)
{
    if (event.Type == UIEVENT_KEYDOWN) {
        // Without a selection this is -1, so Up and Down both give 0, the first row. In an empty
        // list Down and End give -1, equal to the current value, and nothing happens; Up and Home
        // give 0, which SelectItem refuses.
        int target = m_iCurSel;
        switch (event.chKey) {
        case VK_UP: target = std::max(0, m_iCurSel - 1); break;
        case VK_DOWN: target = std::min(GetCount() - 1, m_iCurSel + 1); break;
        case VK_HOME: target = 0; break;
        case VK_END: target = GetCount() - 1; break;
        case VK_RETURN:
            // Enter on the selected row is its double click.
            if (CControlUI* row = GetItemAt(m_iCurSel); row && row->IsVisible()) row->Activate();
            return;
        default: CVerticalLayoutUI::DoEvent(event); return;
        }
        if (target != m_iCurSel && target >= 0) SelectItem(target, true);
        return;
    }
    CVerticalLayoutUI::DoEvent(event);
}

void CListUI::SetAttribute(const QString& name, const QString& value)
{
    const QString n = name.toLower();
    // Only "hidden" hides the header; other values show it, though one without columns still
    // reports itself invisible.
    if (n == QLatin1String("header")) m_pHeader->SetVisible(value.compare(QLatin1String("hidden"), Qt::CaseInsensitive) != 0);
    else if (n == QLatin1String("itemfont")) m_ListInfo.nFont = value.toInt();
    else if (n == QLatin1String("itemtextcolor")) m_ListInfo.dwTextColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("itembkcolor")) m_ListInfo.dwBkColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("itemselectedtextcolor")) m_ListInfo.dwSelectedTextColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("itemselectedbkcolor")) m_ListInfo.dwSelectedBkColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("itemhottextcolor")) m_ListInfo.dwHotTextColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("itemhotbkcolor")) m_ListInfo.dwHotBkColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("itemdisabledtextcolor")) m_ListInfo.dwDisabledTextColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("itemlinecolor")) m_ListInfo.dwLineColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("itemselectedimage")) m_ListInfo.sSelectedImage = value;
    else if (n == QLatin1String("itemhotimage")) m_ListInfo.sHotImage = value;
    else if (n == QLatin1String("itembkimage")) m_ListInfo.sBkImage = value;
    else if (n == QLatin1String("itemtextpadding")) toolkit::ParseMargins(value, m_ListInfo.rcTextPadding);
    else if (n == QLatin1String("itemalign")) {
        // Cleared first so that a second itemalign replaces the earlier one. A value with neither
        // "center" nor "right", matched in lower case, leaves all three bits off.
        m_ListInfo.uTextStyle &= ~(DT_LEFT | DT_CENTER | DT_RIGHT);
        if (value.contains("center")) m_ListInfo.uTextStyle |= DT_CENTER;
        else if (value.contains("right")) m_ListInfo.uTextStyle |= DT_RIGHT;
    } else if (n == QLatin1String("vscrollbar")) m_pList->EnableScrollBar(toolkit::ParseBool(value));
    else if (n == QLatin1String("scrollline")) m_pList->SetAttribute(name, value);
    else if (n == QLatin1String("inset") || n == QLatin1String("childpadding")) m_pList->SetAttribute(name, value);
    else CVerticalLayoutUI::SetAttribute(name, value);
}
