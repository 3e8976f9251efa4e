// The two row kinds of lists and combos.
#include "toolkit/CListContainerElementUI.h"
#include "toolkit/CListLabelElementUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CRenderEngine.h"

namespace {

// The result passes through void*, so the owner's GetInterface must return exactly an IListOwnerUI
// pointer: the cast back cannot adjust the address. A null owner gives null, and rows then work on
// their own.
IListOwnerUI* OwnerOf(CControlUI* owner)
{
    return owner ? static_cast<IListOwnerUI*>(owner->GetInterface(QStringLiteral("IListOwner"))) : nullptr;
}

// Row background: selected, hot, or the list's row colour.
void PaintRowBackground(QPainter& painter, CControlUI* row, IListOwnerUI* owner, bool selected, uint32_t state,
                        uint32_t ownBk)
{
    if (!owner) {
        CRenderEngine::DrawColor(painter, row->GetPos(), ownBk);
        return;
    }
    TListInfoUI* info = owner->GetListInfo();
    CPaintManagerUI* manager = row->GetManager();
    // Selected goes before hot, so a selected row does not change under the pointer.
    if (selected) {
        CRenderEngine::DrawColor(painter, row->GetPos(), info->dwSelectedBkColor);
        if (!info->sSelectedImage.isEmpty())
            CRenderEngine::DrawImageString(painter, manager, row->GetPos(), info->sSelectedImage);
    } else if (state & UISTATE_HOT) {
        CRenderEngine::DrawColor(painter, row->GetPos(), info->dwHotBkColor);
        if (!info->sHotImage.isEmpty()) CRenderEngine::DrawImageString(painter, manager, row->GetPos(), info->sHotImage);
    } else {
        // The row's own colour goes before the list's; 0 means that it has none.
        CRenderEngine::DrawColor(painter, row->GetPos(), ownBk ? ownBk : info->dwBkColor);
        if (!info->sBkImage.isEmpty()) CRenderEngine::DrawImageString(painter, manager, row->GetPos(), info->sBkImage);
    }
    if (info->dwLineColor) {
        // The pen is restored so that whatever is painted next does not inherit the line colour.
        painter.save();
        painter.setPen(toolkit::ArgbToColor(info->dwLineColor));
        painter.drawLine(row->GetPos().bottomLeft(), row->GetPos().bottomRight());
        painter.restore();
    }
}

// Shared pointer behaviour of rows: hot tracking, select + "itemclick" on press, "itemactivate" on double click.
bool RowEvent(CControlUI* row, IListItemUI* item, IListOwnerUI* owner, uint32_t& state, TEventUI& event)
{
    // True means the event is used up and the caller must not pass it on; false leaves it to the
    // row's base class.
    CPaintManagerUI* manager = row->GetManager();
    switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_RBUTTONDOWN:
        if (row->IsEnabled() && manager) {
            // The notification goes out before the selection changes, so a handler called during
            // it still finds the previous selection.
            manager->SendNotify(row, "itemclick");
            if (owner) owner->SelectItem(item->GetIndex(), true);
            row->Invalidate();
        }
        // A disabled row also uses up the press, so it does not reach the base class.
        return true;
    case UIEVENT_DBLCLICK:
        if (row->IsEnabled()) row->Activate();
        return true;
    case UIEVENT_MOUSEENTER:
        if (row->IsEnabled()) {
            state |= UISTATE_HOT;
            row->Invalidate();
        }
        return true;
    case UIEVENT_MOUSELEAVE:
        // Done for disabled rows too; otherwise a row disabled under the pointer would stay hot.
        state &= ~UISTATE_HOT;
        row->Invalidate();
        return true;
    case UIEVENT_KEYDOWN:
        if (owner) {
            // Keys belong to the list, which moves the selection; a row without an owner leaves
            // them to its base class.
            owner->DoEvent(event);
            return true;
        }
        return false;
    default:
        return false;
    }
}

// Shared selection of rows: the row's own flag and state, and the owner told of a new selection.
bool SelectRow(CControlUI* row, IListOwnerUI* owner, int index, bool& selected, uint32_t& state, bool select)
{
    if (!row->IsEnabled()) return false;
    // Nothing to change counts as success, and the owner is not told again.
    if (select == selected) return true;
    // Set before the owner is called: if the owner selects this row in turn, that inner call
    // returns at the check above instead of going round in a circle.
    selected = select;
    if (select) state |= UISTATE_SELECTED;
    else state &= ~UISTATE_SELECTED;
    if (select && owner) owner->SelectItem(index, false, true);
    row->Invalidate();
    return true;
}

}  // namespace

// ---- container row ----

CListContainerElementUI::CListContainerElementUI() = default;

QString CListContainerElementUI::GetClass() const { return "ListContainerElementUI"; }

void* CListContainerElementUI::GetInterface(const QString& name)
{
    // The cast matters: the IListItemUI part lies at another address than the control, and the
    // caller gets only a void* to convert back.
    if (name.compare(QLatin1String("ListItem"), Qt::CaseInsensitive) == 0) return static_cast<IListItemUI*>(this);
    if (name.compare(QLatin1String("ListContainerElement"), Qt::CaseInsensitive) == 0) return this;
    return CHorizontalLayoutUI::GetInterface(name);
}

void CListContainerElementUI::SetOwner(CControlUI* owner) { m_pOwner = OwnerOf(owner); }

bool CListContainerElementUI::Select(bool select, bool)
{
    // GetIndex lets the owner bring the row's index up to date first, so the owner is told the
    // right row after insertions or removals. The second argument has no effect here.
    return SelectRow(this, m_pOwner, GetIndex(), m_bSelected, m_uState, select);
}

bool CListContainerElementUI::Activate()
{
    if (!CControlUI::Activate()) return false;
    if (m_pManager) m_pManager->SendNotify(this, "itemactivate");
    return true;
}

void CListContainerElementUI::SetVisible(bool visible)
{
    CHorizontalLayoutUI::SetVisible(visible);
    // A hidden row cannot stay selected; the owner is told with -1. The flag is cleared first, so
    // the owner already finds the row unselected.
    if (!IsVisible() && m_bSelected) {
        m_bSelected = false;
        if (m_pOwner) m_pOwner->SelectItem(-1);
    }
}

void CListContainerElementUI::Invalidate()
{
    CControlUI::Invalidate();
}

void CListContainerElementUI::DoEvent(TEventUI& event)
{
    // With its mouse switched off, the row hands mouse events to the list as if it were not there.
    if (!IsMouseEnabled() && event.Type > UIEVENT__FIRST && event.Type < UIEVENT__LAST) {
        if (m_pOwner) m_pOwner->DoEvent(event);
        else CHorizontalLayoutUI::DoEvent(event);
        return;
    }
    if (event.Type == UIEVENT_CONTEXTMENU || event.Type == UIEVENT_TIMER) {
        // Goes straight to the basic control, past the handling of the layout classes between.
        CControlUI::DoEvent(event);
        return;
    }
    if (RowEvent(this, this, m_pOwner, m_uState, event)) return;
    if (event.Type == UIEVENT_SCROLLWHEEL && m_pParent) {
        // The wheel goes to the parent, so the list scrolls even with the pointer over a row.
        m_pParent->DoEvent(event);
        return;
    }
    CHorizontalLayoutUI::DoEvent(event);
}

void CListContainerElementUI::PaintBkColor(QPainter& painter)
{
    PaintRowBackground(painter, this, m_pOwner, m_bSelected, m_uState, m_dwBackColor);
}

void CListContainerElementUI::SetAttribute(const QString& name, const QString& value)
{
    if (name.compare(QLatin1String("selected"), Qt::CaseInsensitive) == 0) Select(toolkit::ParseBool(value));
    else CHorizontalLayoutUI::SetAttribute(name, value);
}

// ---- text row ----

CListLabelElementUI::CListLabelElementUI()
{
    // Counts only for a row without list information; PaintText otherwise takes the list's style.
    m_uTextStyle = DT_VCENTER | DT_SINGLELINE | DT_LEFT;
}

QString CListLabelElementUI::GetClass() const { return "ListLabelElementUI"; }

void* CListLabelElementUI::GetInterface(const QString& name)
{
    if (name.compare(QLatin1String("ListItem"), Qt::CaseInsensitive) == 0) return static_cast<IListItemUI*>(this);
    if (name.compare(QLatin1String("ListLabelElement"), Qt::CaseInsensitive) == 0) return this;
    return CLabelUI::GetInterface(name);
}

void CListLabelElementUI::SetOwner(CControlUI* owner) { m_pOwner = OwnerOf(owner); }

bool CListLabelElementUI::Select(bool select, bool)
{
    return SelectRow(this, m_pOwner, GetIndex(), m_bSelected, m_uState, select);
}

bool CListLabelElementUI::Activate()
{
    if (!CControlUI::Activate()) return false;
    if (m_pManager) m_pManager->SendNotify(this, "itemactivate");
    return true;
}

QSize CListLabelElementUI::EstimateSize(const QSize& available)
{
    // A fixed height wins; otherwise the font decides, so a font 16 high gives a row of 24.
    if (m_cxyFixed.height() > 0) return m_cxyFixed;
    const int h = m_pManager ? QFontMetrics(ResolveFont()).height() + 8 : 22;
    return QSize(m_cxyFixed.width(), std::max(h, available.height() > 0 ? 0 : h));
}

void CListLabelElementUI::DoEvent(TEventUI& event)
{
    if (RowEvent(this, this, m_pOwner, m_uState, event)) return;
    CLabelUI::DoEvent(event);
}

void CListLabelElementUI::PaintBkColor(QPainter& painter)
{
    PaintRowBackground(painter, this, m_pOwner, m_bSelected, m_uState, m_dwBackColor);
}

void CListLabelElementUI::PaintText(QPainter& painter)
{
    TListInfoUI* info = m_pOwner ? m_pOwner->GetListInfo() : nullptr;
    uint32_t color = m_dwTextColor;
    QMargins padding = m_rcTextPadding;
    uint32_t style = m_uTextStyle;
    QFont font = ResolveFont();
    // The colours are applied in rising priority: the row's own or else the list's, then selected
    // or hot, and disabled last. A selected row takes the hot colour only when the list sets no
    // selected one.
    if (info) {
        if (!color) color = info->dwTextColor;
        if (m_bSelected && info->dwSelectedTextColor) color = info->dwSelectedTextColor;
        else if ((m_uState & UISTATE_HOT) && info->dwHotTextColor) color = info->dwHotTextColor;
        if (!IsEnabled()) color = info->dwDisabledTextColor;
        if (padding.isNull()) padding = info->rcTextPadding;
        // The list's font applies only when the row has chosen none, which a negative m_iFont
        // marks.
        if (m_iFont < 0 && info->nFont >= 0 && m_pManager) font = m_pManager->GetFont(info->nFont);
        style = info->uTextStyle;
    }
    if (!color) color = m_pManager ? m_pManager->GetDefaultFontColor() : 0xFF000000;
    QRect rc = m_rcItem.marginsRemoved(padding);
    // In a list with columns the text keeps to the first one: a column ending at 120 with a right
    // padding of 5 cuts it off at 115.
    if (info && info->nColumns > 0) {
        rc.setLeft(std::max(rc.left(), info->rcColumn[0].left() + padding.left()));
        rc.setRight(std::min(rc.right(), info->rcColumn[0].right() - padding.right()));
    }
    // No link list is passed, unlike in the label, so links are drawn here but m_links stays
    // empty.
    if (m_bShowHtml && m_sText.contains('<'))
        CRenderEngine::DrawHtmlText(painter, m_pManager, rc, m_sText, toolkit::ArgbToColor(color), font, style);
    else
        CRenderEngine::DrawText(painter, rc, m_sText, toolkit::ArgbToColor(color), font, style | DT_END_ELLIPSIS);
}

void CListLabelElementUI::SetAttribute(const QString& name, const QString& value)
{
    if (name.compare(QLatin1String("selected"), Qt::CaseInsensitive) == 0) Select(toolkit::ParseBool(value));
    else CLabelUI::SetAttribute(name, value);
}
