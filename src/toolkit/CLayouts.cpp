// The three stacking containers: vertical, horizontal and tab layouts.
#include "toolkit/CHorizontalLayoutUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/CVerticalLayoutUI.h"

namespace {

// One axis of the stacking algorithm: fixed sizes first, the rest shared among the adjustable items.
struct AxisPlan {
    std::vector<int> sizes;
    int total = 0;
};

template <typename MainOf, typename MinOf, typename MaxOf>
AxisPlan PlanAxis(const std::vector<CControlUI*>& items, int available, int childPadding, const QSize& availSize,
                  MainOf mainOf, MinOf minOf, MaxOf maxOf, int paddingOf(const CControlUI*))
{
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
            const int s = std::clamp(size, minOf(item), std::max(minOf(item), maxOf(item)));
            plan.sizes[i] = s;
            fixed += s;
        } else {
            ++adjustable;
            fixed += minOf(item);
        }
    }
    if (count > 1) fixed += childPadding * (count - 1);
    int remaining = std::max(0, available - fixed);
    int left = adjustable;
    for (size_t i = 0; i < items.size(); ++i) {
        CControlUI* item = items[i];
        if (!item->IsVisible() || item->IsFloat() || plan.sizes[i] >= 0) continue;
        int share = left > 0 ? remaining / left : 0;
        int s = std::clamp(minOf(item) + share, minOf(item), std::max(minOf(item), maxOf(item)));
        remaining -= (s - minOf(item));
        --left;
        plan.sizes[i] = s;
    }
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
    if (name.compare("VerticalLayout", Qt::CaseInsensitive) == 0) return this;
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
    auto plan = [&](const QRect& area) {
        return PlanAxis(
            m_items, area.height(), m_iChildPadding, area.size(), [](const QSize& s) { return s.height(); },
            [](CControlUI* c) { return c->GetMinHeight(); }, [](CControlUI* c) { return c->GetMaxHeight(); },
            VerticalPadding);
    };
    AxisPlan p = plan(inner);
    m_bScrollVisible = false;
    if (m_bVScroll && p.total > inner.height()) {
        m_bScrollVisible = true;
        inner.setWidth(std::max(0, inner.width() - m_nScrollBarWidth));
        p = plan(inner);
    }
    ProcessScrollBar(inner, p.total);
    int y = inner.top() - m_nScrollPos;
    for (size_t i = 0; i < m_items.size(); ++i) {
        CControlUI* item = m_items[i];
        if (!item->IsVisible()) continue;
        if (item->IsFloat()) {
            SetFloatPos(item, inner);
            continue;
        }
        const QMargins pad = item->GetPadding();
        const int h = p.sizes[i];
        int w = inner.width() - pad.left() - pad.right();
        const int fixedW = item->GetFixedWidth();
        if (fixedW > 0) w = std::min(fixedW, w);
        w = std::clamp(w, item->GetMinWidth(), std::max(item->GetMinWidth(), item->GetMaxWidth()));
        y += pad.top();
        item->SetPos(QRect(inner.left() + pad.left(), y, w, h));
        y += h + pad.bottom() + m_iChildPadding;
    }
}

QString CHorizontalLayoutUI::GetClass() const { return "HorizontalLayoutUI"; }

void* CHorizontalLayoutUI::GetInterface(const QString& name)
{
    if (name.compare("HorizontalLayout", Qt::CaseInsensitive) == 0) return this;
    return CContainerUI::GetInterface(name);
}

QSize CHorizontalLayoutUI::EstimateSize(const QSize& available)
{
    return CContainerUI::EstimateSize(available);
}

void CHorizontalLayoutUI::SetPos(const QRect& rc)
{
    CControlUI::SetPos(rc);
    const QRect inner = m_rcItem.marginsRemoved(m_rcInset);
    AxisPlan p = PlanAxis(
        m_items, inner.width(), m_iChildPadding, inner.size(), [](const QSize& s) { return s.width(); },
        [](CControlUI* c) { return c->GetMinWidth(); }, [](CControlUI* c) { return c->GetMaxWidth(); },
        HorizontalPadding);
    m_bScrollVisible = false;
    m_nScrollRange = 0;
    int x = inner.left();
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
    if (name.compare("TabLayout", Qt::CaseInsensitive) == 0) return this;
    return CContainerUI::GetInterface(name);
}

void CTabLayoutUI::ApplyVisibility()
{
    for (size_t i = 0; i < m_items.size(); ++i)
        m_items[i]->SetInternVisible(IsVisible() && static_cast<int>(i) == m_iCurSel);
    NeedUpdate();
}

bool CTabLayoutUI::Add(CControlUI* control)
{
    if (!CContainerUI::Add(control)) return false;
    if (m_iCurSel < 0) m_iCurSel = 0;
    ApplyVisibility();
    return true;
}

bool CTabLayoutUI::AddAt(CControlUI* control, int index)
{
    if (!CContainerUI::AddAt(control, index)) return false;
    if (m_iCurSel < 0) m_iCurSel = 0;
    else if (index <= m_iCurSel) ++m_iCurSel;
    ApplyVisibility();
    return true;
}

bool CTabLayoutUI::Remove(CControlUI* control, bool doNotDestroy)
{
    const int index = GetItemIndex(control);
    if (!CContainerUI::Remove(control, doNotDestroy)) return false;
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
    if (index == m_iCurSel) return true;
    const int old = m_iCurSel;
    m_iCurSel = index;
    ApplyVisibility();
    if (m_pManager) {
        m_pManager->SetFocus(nullptr);
        if (triggerEvent) m_pManager->SendNotify(this, "tabselect", m_iCurSel, old);
    }
    return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* control, bool triggerEvent)
{
    const int index = GetItemIndex(control);
    return index >= 0 && SelectItem(index, triggerEvent);
}

void CTabLayoutUI::SetInternVisible(bool visible)
{
    CControlUI::SetInternVisible(visible);
    for (size_t i = 0; i < m_items.size(); ++i)
        m_items[i]->SetInternVisible(IsVisible() && static_cast<int>(i) == m_iCurSel);
}

void CTabLayoutUI::SetPos(const QRect& rc)
{
    CControlUI::SetPos(rc);
    const QRect inner = m_rcItem.marginsRemoved(m_rcInset);
    m_bScrollVisible = false;
    for (size_t i = 0; i < m_items.size(); ++i) {
        CControlUI* item = m_items[i];
        if (static_cast<int>(i) != m_iCurSel || !item->IsVisible()) continue;
        if (item->IsFloat()) SetFloatPos(item, inner);
        else item->SetPos(inner.marginsRemoved(item->GetPadding()));
    }
}

void CTabLayoutUI::SetAttribute(const QString& name, const QString& value)
{
    if (name.compare("selectedid", Qt::CaseInsensitive) == 0) {
        const int index = value.toInt();
        if (index >= 0 && index < GetCount()) {
            m_iCurSel = index;
            ApplyVisibility();
        } else {
            m_iCurSel = index;   // applied as pages are added
        }
        return;
    }
    CContainerUI::SetAttribute(name, value);
}
