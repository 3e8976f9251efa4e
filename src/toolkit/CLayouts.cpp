// The three stacking containers: vertical, horizontal and tab layouts.
#include "toolkit/CHorizontalLayoutUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/CVerticalLayoutUI.h"

namespace {

// One axis of the stacking algorithm: fixed sizes first, the rest shared among the adjustable items.
struct AxisPlan {
    // One entry for each item, by index; -1 marks an item that is hidden or floating and takes no
    // room.
    std::vector<int> sizes;
    int total = 0;
};

template <typename MainOf, typename MinOf, typename MaxOf>
AxisPlan PlanAxis(const std::vector<CControlUI*>& items, int available, int childPadding, const QSize& availSize,
                  MainOf mainOf, MinOf minOf, MaxOf maxOf, int paddingOf(const CControlUI*))
{
    // The first pass adds up paddings, fixed sizes and the minimums of adjustable items; the
    // second hands out what remains. With 300 available, one item of 100 and two adjustable ones
    // without minimum, each of those gets 100. If the first of them has a maximum of 60, it takes
    // 60 and the next gets the other 140. Room refused by a later item does not go back to earlier
    // ones.
    AxisPlan plan;
    plan.sizes.assign(items.size(), -1);
    int fixed = 0, adjustable = 0, count = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        CControlUI* item = items[i];
        if (!item->IsVisible() || item->IsFloat()) continue;
        ++count;
        const int size = mainOf(item->EstimateSize(availSize));
        fixed += paddingOf(item);
        if (size > 0) {
            // The upper bound is raised to the minimum because std::clamp needs ordered bounds;
            // the minimum wins when the two conflict.
            const int s = std::clamp(size, minOf(item), std::max(minOf(item), maxOf(item)));
            plan.sizes[i] = s;
            fixed += s;
        } else {
            ++adjustable;
            fixed += minOf(item);
        }
    }
    if (count > 1) fixed += childPadding * (count - 1);
    // When the fixed part alone is too large this is 0: adjustable items fall to their minimum and
    // the total exceeds the available size, which is what makes the callers show a scroll bar.
    int remaining = std::max(0, available - fixed);
    int left = adjustable;
    for (size_t i = 0; i < items.size(); ++i) {
        CControlUI* item = items[i];
        if (!item->IsVisible() || item->IsFloat() || plan.sizes[i] >= 0) continue;
        // Dividing again for each item spreads the rounding: 100 among three gives 33, 33 and 34,
        // with no pixel lost.
        int share = left > 0 ? remaining / left : 0;
        int s = std::clamp(minOf(item) + share, minOf(item), std::max(minOf(item), maxOf(item)));
        remaining -= (s - minOf(item));
        --left;
        plan.sizes[i] = s;
    }
    // Counted afresh from the final sizes, since limits may leave the items shorter than the
    // available room.
    plan.total = 0;
    int n = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (plan.sizes[i] < 0) continue;
        plan.total += plan.sizes[i] + paddingOf(items[i]);
        ++n;
    }
    if (n > 1) plan.total += childPadding * (n - 1);
    return plan;
}

int VerticalPadding(const CControlUI* c) { return c->GetPadding().top() + c->GetPadding().bottom(); }
int HorizontalPadding(const CControlUI* c) { return c->GetPadding().left() + c->GetPadding().right(); }

}  // namespace

QString CVerticalLayoutUI::GetClass() const { return "VerticalLayoutUI"; }

void* CVerticalLayoutUI::GetInterface(const QString& name)
{
    if (name.compare(QLatin1String("VerticalLayout"), Qt::CaseInsensitive) == 0) return this;
    return CContainerUI::GetInterface(name);
}

QSize CVerticalLayoutUI::EstimateSize(const QSize& available)
{
    return CContainerUI::EstimateSize(available);
}

void CVerticalLayoutUI::SetPos(const QRect& rc)
{
    CControlUI::SetPos(rc);
    QRect inner = m_rcItem.marginsRemoved(m_rcInset);
    // A lambda because the plan may be made twice: a vertical bar narrows the area, and an item's
    // estimate may depend on the width it is offered.
    auto plan = [&](const QRect& area) {
        return PlanAxis(
            m_items, area.height(), m_iChildPadding, area.size(), [](const QSize& s) { return s.height(); },
            [](CControlUI* c) { return c->GetMinHeight(); }, [](CControlUI* c) { return c->GetMaxHeight(); },
            VerticalPadding);
    };
    // Sideways the content is as wide as the widest item asks (its fixed or minimum width).
    int contentWidth = 0;
    if (m_bHScroll) {
        for (CControlUI* item : m_items) {
            if (!item->IsVisible() || item->IsFloat()) continue;
            const int want = std::max(item->GetFixedWidth(), item->GetMinWidth());
            contentWidth = std::max(contentWidth, want + HorizontalPadding(item));
        }
    }
    // Both bars start hidden on each layout, so one that is no longer needed goes away.
    if (m_pScroll) m_pScroll->hVisible = m_pScroll->visible = false;
    if (m_bHScroll && contentWidth > inner.width()) {
        EditScrolling().hVisible = true;
        // Taken off before the plan is made, because the heights are shared out of what the
        // horizontal bar leaves.
        inner.setHeight(std::max(0, inner.height() - kScrollBarWidth));
    }
    AxisPlan p = plan(inner);
    if (m_bVScroll && p.total > inner.height()) {
        EditScrolling().visible = true;
        inner.setWidth(std::max(0, inner.width() - kScrollBarWidth));
        p = plan(inner);
    }
    ProcessScrollBar(inner, p.total);
    ProcessHScrollBar(inner, contentWidth);
    const int rowWidth = std::max(inner.width(), contentWidth);
    // Keep the plan: a scroll step only moves the items.
    m_plan.resize(m_items.size());
    m_planFloats.clear();
    // ItemsMeeting searches the plan by halves, which needs tops and ends in rising order; a
    // negative gap or padding could break that order.
    m_bPlanSorted = m_iChildPadding >= 0;
    int y = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        CControlUI* item = m_items[i];
        const int h = p.sizes[i];
        if (h < 0) {
            // Not stacked: hidden, or floating.
            if (item->IsFloat() && item->IsVisible()) m_planFloats.push_back(i);
            // Keeps the plan aligned with m_items by index, and the current y keeps the order
            // intact for the search.
            m_plan[i] = {y, 0, 0, -1};
            continue;
        }
        const QMargins pad = item->GetPadding();
        if (pad.top() < 0 || pad.bottom() < 0) m_bPlanSorted = false;
        int w = rowWidth - pad.left() - pad.right();
        const int fixedW = item->GetFixedWidth();
        if (fixedW > 0) w = std::min(fixedW, w);
        // The limits come last, so a minimum width can make an item wider than the row.
        w = std::clamp(w, item->GetMinWidth(), std::max(item->GetMinWidth(), item->GetMaxWidth()));
        y += pad.top();
        // The top counts from the start of the content, without the vertical scroll position, so a
        // vertical step needs no new plan. The left already contains the horizontal position, so a
        // change of hPos does need one.
        m_plan[i] = {y, inner.left() + pad.left() - Scrolling().hPos, w, h};
        y += h + pad.bottom() + m_iChildPadding;
    }
    m_planInner = inner;
    m_planItem = m_rcItem;
    m_bPlanValid = true;
    PlaceItems(inner, true);
}

bool CVerticalLayoutUI::IsPlanCurrent() const
{
    // Anything that changes an item's height or visibility asks for a layout (NeedUpdate here or in the
    // manager); until the layout has run the plan may be out of date.
    const bool layoutAsked = m_bUpdateNeeded || (m_pManager && m_pManager->IsUpdateNeeded());
    // The count is compared because PlaceItems and ItemsMeeting use plan indexes on m_items.
    return m_bPlanValid && !layoutAsked && m_planItem == m_rcItem && m_plan.size() == m_items.size();
}

void CVerticalLayoutUI::ScrollContent()
{
    // The scroll invalidates the whole view afterwards: no item needs to invalidate its old place.
    if (IsPlanCurrent()) PlaceItems(m_planInner, false);
    else SetPos(m_rcItem);
}

void CVerticalLayoutUI::PlaceItems(const QRect& inner, bool invalidateMoved)
{
    for (size_t i : m_planFloats) SetFloatPos(m_items[i], inner);
    // Turns content positions into window positions: with the view's top at 10 and a scroll
    // position of 40 the shift is -30, so an item planned at 100 lands at 70.
    const int shift = inner.top() - Scrolling().pos;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const PlannedItem& planned = m_plan[i];
        if (planned.height < 0) continue;
        CControlUI* item = m_items[i];
        const QRect place(planned.left, planned.top + shift, planned.width, planned.height);
        // A scrolling layout lays out only the items in its view; the others just take their place.
        if (m_bVScroll && (place.bottom() < inner.top() || place.top() > inner.bottom())) {
            if (invalidateMoved && m_pManager) {
                const QRect was = item->GetPos();
                // Only an item that was in the view and has now left it needs its old place
                // repainted here.
                if (was != place && was.bottom() >= inner.top() && was.top() <= inner.bottom())
                    m_pManager->Invalidate(was.intersected(inner));
            }
            // Items out of view still get their rectangle, so the test above finds a true old
            // position at the next layout.
            item->SetPosOutOfView(place);
        } else {
            item->SetPos(place);
        }
    }
}

CContainerUI::ItemSpan CVerticalLayoutUI::ItemsMeeting(int top, int bottom) const
{
    // Without a current, ordered plan the base class has to answer.
    if (!m_bPlanSorted || !IsPlanCurrent()) return CContainerUI::ItemsMeeting(top, bottom);
    const int shift = m_planInner.top() - Scrolling().pos;
    // The band is moved into content coordinates instead of moving each item: with a shift of -30,
    // a band of 10 to 200 becomes 40 to 230.
    const int from = top - shift;
    const int to = bottom - shift;
    // Tops and ends (top + height) never decrease along the items: halve for the first item ending below
    // the band's top and the first one starting below its bottom.
    auto end = [](const PlannedItem& p) { return p.top + std::max(0, p.height); };
    // Four rows of 20 have tops 0, 20, 40, 60 and ends 20, 40, 60, 80. For a band from 25 to 45
    // the first index is 1 and the last is 3, which is exclusive, so rows 1 and 2 meet it.
    // Floating items stand outside this order and are handed over as a separate list.
    const auto first = std::partition_point(m_plan.begin(), m_plan.end(), [&](const PlannedItem& p) { return end(p) <= from; });
    const auto last = std::partition_point(first, m_plan.end(), [&](const PlannedItem& p) { return p.top <= to; });
    return {static_cast<size_t>(first - m_plan.begin()), static_cast<size_t>(last - m_plan.begin()), &m_planFloats};
}

QString CHorizontalLayoutUI::GetClass() const { return "HorizontalLayoutUI"; }

void* CHorizontalLayoutUI::GetInterface(const QString& name)
{
    if (name.compare(QLatin1String("HorizontalLayout"), Qt::CaseInsensitive) == 0) return this;
    return CContainerUI::GetInterface(name);
}

QSize CHorizontalLayoutUI::EstimateSize(const QSize& available)
{
    return CContainerUI::EstimateSize(available);
}

void CHorizontalLayoutUI::SetPos(const QRect& rc)
{
    CControlUI::SetPos(rc);
    QRect inner = m_rcItem.marginsRemoved(m_rcInset);
    // Planned once: the horizontal bar takes height, while this plan shares out width.
    AxisPlan p = PlanAxis(
        m_items, inner.width(), m_iChildPadding, inner.size(), [](const QSize& s) { return s.width(); },
        [](CControlUI* c) { return c->GetMinWidth(); }, [](CControlUI* c) { return c->GetMaxWidth(); },
        HorizontalPadding);
    if (m_pScroll) {
        m_pScroll->visible = m_pScroll->hVisible = false;
        // This layout has no vertical scrolling, so a range left in the shared scroll state is
        // cleared.
        m_pScroll->range = 0;
    }
    if (m_bHScroll && p.total > inner.width()) {
        // The items keep the widths they asked for and the row scrolls sideways.
        EditScrolling().hVisible = true;
        inner.setHeight(std::max(0, inner.height() - kScrollBarWidth));
    }
    ProcessHScrollBar(inner, p.total);
    int x = inner.left() - Scrolling().hPos;
    for (size_t i = 0; i < m_items.size(); ++i) {
        CControlUI* item = m_items[i];
        if (!item->IsVisible()) continue;
        if (item->IsFloat()) {
            SetFloatPos(item, inner);
            continue;
        }
        const QMargins pad = item->GetPadding();
        const int w = p.sizes[i];
        int h = inner.height() - pad.top() - pad.bottom();
        int top = inner.top() + pad.top();
        const int fixedH = item->GetFixedHeight();
        if (fixedH > 0 && fixedH < h) {
            // With 40 available and a fixed height of 24 the item moves down by 8. A fixed height
            // above the available one is not applied, and the item gets the row's height.
            top += (h - fixedH) / 2;
            h = fixedH;
        }
        h = std::clamp(h, item->GetMinHeight(), std::max(item->GetMinHeight(), item->GetMaxHeight()));
        x += pad.left();
        item->SetPos(QRect(x, top, w, h));
        x += w + pad.right() + m_iChildPadding;
    }
}

QString CTabLayoutUI::GetClass() const { return "TabLayoutUI"; }

void* CTabLayoutUI::GetInterface(const QString& name)
{
    if (name.compare(QLatin1String("TabLayout"), Qt::CaseInsensitive) == 0) return this;
    return CContainerUI::GetInterface(name);
}

void CTabLayoutUI::ApplyVisibility()
{
    // At most one page is visible, and none while the tab itself is hidden.
    for (size_t i = 0; i < m_items.size(); ++i)
        m_items[i]->SetInternVisible(IsVisible() && static_cast<int>(i) == m_iCurSel);
    NeedUpdate();
}

bool CTabLayoutUI::Add(CControlUI* control)
{
    if (!CContainerUI::Add(control)) return false;
    // The first page added becomes the selected one, unless "selectedid" has already chosen an
    // index.
    if (m_iCurSel < 0) m_iCurSel = 0;
    ApplyVisibility();
    return true;
}

bool CTabLayoutUI::AddAt(CControlUI* control, int index)
{
    if (!CContainerUI::AddAt(control, index)) return false;
    // A page put at or before the selected one pushes it along, so the same page stays selected:
    // with 2 selected, inserting at 1 makes it 3.
    if (m_iCurSel < 0) m_iCurSel = 0;
    else if (index <= m_iCurSel) ++m_iCurSel;
    ApplyVisibility();
    return true;
}

bool CTabLayoutUI::Remove(CControlUI* control, bool doNotDestroy)
{
    // Looked up before the removal, since the control is no longer among the items afterwards.
    const int index = GetItemIndex(control);
    if (!CContainerUI::Remove(control, doNotDestroy)) return false;
    // With three pages and the last selected, removing any one of them leaves index 1, the new
    // last page. Removing the only page gives -1, so nothing is selected.
    if (m_iCurSel >= GetCount()) m_iCurSel = GetCount() - 1;
    else if (index < m_iCurSel) --m_iCurSel;
    ApplyVisibility();
    return true;
}

void CTabLayoutUI::RemoveAll()
{
    m_iCurSel = -1;
    CContainerUI::RemoveAll();
}

bool CTabLayoutUI::SelectItem(int index, bool triggerEvent)
{
    if (index < 0 || index >= GetCount()) return false;
    // Choosing the current page again succeeds without a layout or a notification.
    if (index == m_iCurSel) return true;
    const int old = m_iCurSel;
    m_iCurSel = index;
    ApplyVisibility();
    if (m_pManager) {
        // Only a focus on a page that went out of sight is taken away: an edit outside the tab (a search
        // box whose results this switch shows) keeps it, or its window would no longer see its keys as its.
        if (CControlUI* focus = m_pManager->GetFocus(); focus && !focus->IsVisible()) m_pManager->SetFocus(nullptr);
        // Sent after the switch is complete; wParam carries the new index and lParam the old one.
        if (triggerEvent) m_pManager->SendNotify(this, "tabselect", m_iCurSel, old);
    }
    return true;
}

void CTabLayoutUI::SetInternVisible(bool visible)
{
    CControlUI::SetInternVisible(visible);
    // The selection is applied again, because showing the tab must not bring its other pages into
    // view.
    for (size_t i = 0; i < m_items.size(); ++i)
        m_items[i]->SetInternVisible(IsVisible() && static_cast<int>(i) == m_iCurSel);
}

void CTabLayoutUI::SetPos(const QRect& rc)
{
    CControlUI::SetPos(rc);
    const QRect inner = m_rcItem.marginsRemoved(m_rcInset);
    if (m_pScroll) m_pScroll->visible = false;
    for (size_t i = 0; i < m_items.size(); ++i) {
        CControlUI* item = m_items[i];
        // Hidden pages are not laid out; they get their place when selected, through the
        // NeedUpdate in ApplyVisibility.
        if (static_cast<int>(i) != m_iCurSel || !item->IsVisible()) continue;
        if (item->IsFloat()) SetFloatPos(item, inner);
        else item->SetPos(inner.marginsRemoved(item->GetPadding()));
    }
}

void CTabLayoutUI::SetAttribute(const QString& name, const QString& value)
{
    if (name.compare(QLatin1String("selectedid"), Qt::CaseInsensitive) == 0) {
        const int index = value.toInt();
        if (index >= 0 && index < GetCount()) {
            m_iCurSel = index;
            ApplyVisibility();
        } else {
            // With "selectedid" 2 set before there are pages, the first two are added hidden and
            // the third appears at once.
            m_iCurSel = index;   // applied as pages are added
        }
        return;
    }
    CContainerUI::SetAttribute(name, value);
}
