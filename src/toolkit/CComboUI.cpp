/*
 * Runs a drop-down box that owns its items and lends them to a pop-up window while it is open. The
 * combo keeps the item list and the selected index m_iCurSel, and paints only the selected item's
 * text; m_pWindow is set while the pop-up exists. Keys and the wheel change the selection through
 * SelectItem, which sends "itemselect". Methods that insert, move or remove items renumber them
 * and correct m_iCurSel without that notification.
 */
#include "toolkit/CComboUI.h"

#include <QTimer>

#include <cstring>

#include "toolkit/CComboWnd.h"
#include "toolkit/CDialogBuilder.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CRenderEngine.h"
#include "toolkit/CUIHostWidget.h"
#include "toolkit/CVerticalLayoutUI.h"

namespace {

IListItemUI* AsListItem(CControlUI* control)
{
    return control ? static_cast<IListItemUI*>(control->GetInterface("ListItem")) : nullptr;
}

}  // namespace

// Keeps the parsed row layout between calls of AddItemFromLayout, so further rows are built
// without parsing it again.
struct CComboUI::Builder {
    CDialogBuilder builder;
    bool parsed = false;
};

CComboUI::CComboUI()
{
    m_uTextStyle = DT_VCENTER | DT_SINGLELINE | DT_LEFT;
    // The 22 pixels on the right keep the text clear of the arrow, which DoPaint draws from 14.5
    // to 6.5 pixels before the right edge.
    m_rcTextPadding = QMargins(5, 0, 22, 0);
    SetBorderSize(1);
    SetBorderColor(0xFFA8B4C2);
    m_dwBackColor = 0xFFFFFFFF;
}

CComboUI::~CComboUI()
{
    // The pop-up gives the items back before the combo deletes them.
    if (m_pWindow) {
        CComboWnd* window = m_pWindow;
        window->GiveItemsBack();
        // Cleared before DestroyWindow, so whatever the closing pop-up calls on the combo finds no
        // window to act on.
        m_pWindow = nullptr;
        window->DestroyWindow();
    }
}

QString CComboUI::GetClass() const { return "ComboUI"; }

void* CComboUI::GetInterface(const QString& name)
{
    if (name.compare(QLatin1String("Combo"), Qt::CaseInsensitive) == 0) return this;
    if (name.compare(QLatin1String("IListOwner"), Qt::CaseInsensitive) == 0) return static_cast<IListOwnerUI*>(this);
    return CContainerUI::GetInterface(name);
}

QString CComboUI::GetText() const
{
    CControlUI* item = CContainerUI::GetItemAt(m_iCurSel);
    return item ? item->GetText() : QString();
}

void CComboUI::SetEnabled(bool enabled)
{
    CContainerUI::SetEnabled(enabled);
    if (!enabled) CloseDropDown();
}

void CComboUI::Renumber()
{
    // An item's index is its place in m_items; a control that is no list item takes up a place but
    // is not told its number.
    for (size_t i = 0; i < m_items.size(); ++i)
        if (IListItemUI* item = AsListItem(m_items[i])) item->SetIndex(static_cast<int>(i));
}

bool CComboUI::SelectItem(int index, bool takeFocus, bool triggerEvent)
{
    (void)takeFocus;
    // Selecting the current item again succeeds without a notification.
    if (index == m_iCurSel) return true;
    const int old = m_iCurSel;
    if (IListItemUI* previous = AsListItem(CContainerUI::GetItemAt(m_iCurSel))) previous->Select(false, false);
    // From here a failure leaves nothing selected: with three items and item 1 selected,
    // SelectItem(5) deselects item 1, leaves -1, returns false and sends nothing.
    m_iCurSel = -1;
    if (index < 0 || index >= static_cast<int>(m_items.size())) {
        Invalidate();
        return false;
    }
    IListItemUI* item = AsListItem(m_items[index]);
    if (!item) return false;
    m_iCurSel = index;
    item->Select(true, false);
    if (m_pWindow) m_pWindow->EnsureVisible(index);
    Invalidate();
    // wParam carries the new index and lParam the previous one, -1 when nothing was selected.
    if (triggerEvent && m_pManager) m_pManager->SendNotify(this, "itemselect", m_iCurSel, old);
    return true;
}

bool CComboUI::Add(CControlUI* control)
{
    if (!control) return false;
    // The size before adding is the place the item is about to get, so owner and index are already
    // right when the container takes it.
    if (IListItemUI* item = AsListItem(control)) {
        item->SetOwner(this);
        item->SetIndex(static_cast<int>(m_items.size()));
    }
    if (!CContainerUI::Add(control)) return false;
    // The layout's selected="true" on an item selects it.
    if (IListItemUI* item = AsListItem(control); item && item->IsSelected()) m_iCurSel = item->GetIndex();
    return true;
}

bool CComboUI::AddAt(CControlUI* control, int index)
{
    if (!CContainerUI::AddAt(control, index)) return false;
    if (IListItemUI* item = AsListItem(control)) item->SetOwner(this);
    Renumber();
    // Keeps the same item selected: with index 2 selected, inserting at 1 makes it 3, while
    // inserting at 3 leaves it at 2.
    if (m_iCurSel >= index) ++m_iCurSel;
    return true;
}

bool CComboUI::Remove(CControlUI* control, bool doNotDestroy)
{
    const int index = CContainerUI::GetItemIndex(control);
    return index >= 0 && RemoveAt(index, doNotDestroy);
}

bool CComboUI::RemoveAt(int index, bool doNotDestroy)
{
    CControlUI* control = CContainerUI::GetItemAt(index);
    if (!control) return false;
    // An open pop-up holds the item as well. It is taken out there without being destroyed, so
    // only the container call below decides whether it is deleted.
    if (m_pWindow && m_pWindow->GetLayout()) m_pWindow->GetLayout()->Remove(control, true);
    if (!CContainerUI::RemoveAt(index, doNotDestroy)) return false;
    Renumber();
    // Removing the selected item leaves nothing selected; with index 3 selected, removing item 1
    // makes it 2.
    if (index == m_iCurSel) m_iCurSel = -1;
    else if (index < m_iCurSel) --m_iCurSel;
    Invalidate();
    return true;
}

void CComboUI::RemoveAll()
{
    if (m_pWindow && m_pWindow->GetLayout()) m_pWindow->GetLayout()->RemoveAll();
    m_iCurSel = -1;
    CContainerUI::RemoveAll();
    Invalidate();
}

bool CComboUI::SetItemIndex(CControlUI* control, int index)
{
    // The selected item is remembered by pointer, because the move may change its index; it is
    // looked up again afterwards.
    CControlUI* selected = CContainerUI::GetItemAt(m_iCurSel);
    if (!CContainerUI::SetItemIndex(control, index)) return false;
    Renumber();
    m_iCurSel = selected ? CContainerUI::GetItemIndex(selected) : -1;
    return true;
}

bool CComboUI::HasItem(const CControlUI* control) const
{
    for (CControlUI* item : m_items)
        if (item == control) return true;
    return false;
}

CControlUI* CComboUI::AddItemFromLayout()
{
    if (m_sItemLayout.isEmpty()) return nullptr;
    if (!m_builder) m_builder = std::make_shared<Builder>();
    CControlUI* row = nullptr;
    // Only a row that was really built marks the layout as parsed, so a failed first try is
    // repeated in full on the next call.
    if (!m_builder->parsed) {
        // A positive number such as 347 is asked for with the type "XML"; other text goes with an
        // empty type.
        const bool isNumber = m_sItemLayout.toInt() > 0;
        row = m_builder->builder.Create(m_sItemLayout, isNumber ? QString("XML") : QString(), nullptr, m_pManager);
        m_builder->parsed = row != nullptr;
    } else {
        row = m_builder->builder.Create(nullptr, m_pManager);
    }
    // A row the combo did not accept has no owner yet, so it is deleted here.
    if (row && !Add(row)) {
        delete row;
        return nullptr;
    }
    return row;
}

bool CComboUI::Activate()
{
    // Refuses while a pop-up is open, so a second click or key cannot make another one.
    if (!CControlUI::Activate() || m_pWindow) return false;
    if (!m_pManager || !m_pManager->GetPaintWindow()) return false;
    // Set before Open, so calls that reach the combo during the opening, such as SetManager,
    // already find the pop-up.
    m_pWindow = new CComboWnd(this);
    m_pWindow->Open();
    Invalidate();
    return true;
}

void CComboUI::CloseDropDown()
{
    // m_pWindow stays set here; OnDropWindowGone is what clears it.
    if (m_pWindow) m_pWindow->Close(0);
}

void CComboUI::OnDropWindowGone()
{
    m_pWindow = nullptr;
    Invalidate();
}

void CComboUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init)
{
    // While the pop-up is open its items belong to the pop-up's manager.
    if (m_pWindow) {
        CControlUI::SetManager(manager, parent, init);
        return;
    }
    CContainerUI::SetManager(manager, parent, init);
}

void CComboUI::SetPos(const QRect& rc)
{
    // The items are laid out by the pop-up, not here.
    CControlUI::SetPos(rc);
}

CControlUI* CComboUI::FindControlAt(const QPoint& pt)
{
    // The answer is the combo itself and not one of its items, which have no place inside the box.
    if (!IsVisible() || !m_bMouseEnabled || !m_rcItem.contains(pt)) return nullptr;
    return this;
}

void CComboUI::DoEvent(TEventUI& event)
{
    switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
        if (IsEnabled()) {
            Activate();
            m_uState |= UISTATE_PUSHED | UISTATE_CAPTURED;
        }
        return;
    case UIEVENT_BUTTONUP:
        m_uState &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
        Invalidate();
        return;
    case UIEVENT_KEYDOWN:
        // Both keys stop at the ends, where the unchanged index makes SelectItem return early.
        // With nothing selected, either key picks item 0.
        if (event.chKey == VK_UP) SelectItem(std::max(0, m_iCurSel - 1));
        else if (event.chKey == VK_DOWN) SelectItem(std::min(GetCount() - 1, m_iCurSel + 1));
        else if (event.chKey == VK_SPACE || event.chKey == VK_RETURN) Activate();
        return;
    case UIEVENT_SCROLLWHEEL:
        if (IsEnabled()) {
            // A wParam of 0 goes to the previous item, other values to the next. Targets outside
            // the list are ignored, so the wheel does not wrap round or clear the selection.
            const int target = event.wParam == 0 ? m_iCurSel - 1 : m_iCurSel + 1;
            if (target >= 0 && target < GetCount()) SelectItem(target);
        }
        return;
    case UIEVENT_MOUSEENTER:
        m_uState |= UISTATE_HOT;
        Invalidate();
        return;
    case UIEVENT_MOUSELEAVE:
        m_uState &= ~UISTATE_HOT;
        Invalidate();
        return;
    default:
        break;
    }
    CControlUI::DoEvent(event);
}

void CComboUI::DoPaint(QPainter& painter, const QRect& dirty)
{
    if (!m_rcItem.intersects(dirty)) return;
    painter.save();
    painter.setClipRect(m_rcItem.intersected(dirty), Qt::IntersectClip);
    CRenderEngine::DrawColor(painter, m_rcItem, IsEnabled() ? m_dwBackColor : 0xFFF4F4F4);
    PaintBkImage(painter);
    // The border stays highlighted while the pop-up is open, even after the pointer has left the
    // box.
    const uint32_t border = (m_uState & UISTATE_HOT) || m_pWindow ? 0xFF5C8DC8 : GetBorderColor();
    CRenderEngine::DrawBorder(painter, m_rcItem, GetBorderSize(), border);
    // The arrow.
    const QPointF c(m_rcItem.right() - 10.5, m_rcItem.center().y() + 1.0);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(IsEnabled() ? QColor(0x50, 0x5A, 0x66) : QColor(0xB0, 0xB0, 0xB0));
    painter.drawPolygon(QPolygonF{QPointF(c.x() - 4, c.y() - 2), QPointF(c.x() + 4, c.y() - 2), QPointF(c.x(), c.y() + 2.5)});
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The combo's own colour comes first, then the manager's default, then black; a disabled combo
    // overrides all three.
    uint32_t color = m_dwTextColor ? m_dwTextColor : (m_pManager ? m_pManager->GetDefaultFontColor() : 0xFF000000);
    if (!IsEnabled()) color = m_pManager ? m_pManager->GetDefaultDisabledColor() : 0xFFA0A0A0;
    CRenderEngine::DrawText(painter, m_rcItem.marginsRemoved(m_rcTextPadding),
                            CRenderEngine::StripHtml(GetText()), toolkit::ArgbToColor(color), ResolveFont(),
                            m_uTextStyle | DT_END_ELLIPSIS);
    painter.restore();
}

void CComboUI::SetAttribute(const QString& name, const QString& value)
{
    const QString n = name.toLower();
    QSize size;
    // The item colours and font are only stored in m_ListInfo here. A "dropboxsize" that cannot be
    // parsed leaves the old size.
    if (n == QLatin1String("itemlayout")) m_sItemLayout = value;
    else if (n == QLatin1String("dropboxsize")) { if (toolkit::ParseSize(value, size)) m_szDropBox = size; }
    else if (n == QLatin1String("dropanchor")) m_sDropAnchor = value;
    else if (n == QLatin1String("itemfont")) m_ListInfo.nFont = value.toInt();
    else if (n == QLatin1String("itemtextcolor")) m_ListInfo.dwTextColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("itemselectedbkcolor")) m_ListInfo.dwSelectedBkColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("itemhotbkcolor")) m_ListInfo.dwHotBkColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("itembkcolor")) m_ListInfo.dwBkColor = toolkit::ParseArgb(value);
    else CContainerUI::SetAttribute(name, value);
}
