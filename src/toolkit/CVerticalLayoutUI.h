// CVerticalLayoutUI — a container that stacks its items from top to bottom. Items with a fixed height keep
// it; the others share what is left (within their minimum and maximum). Items are as wide as the layout
// unless they have a fixed width (then they sit at the left). Scrolls when "vscrollbar" is on; a scrolling
// layout lays out in full only the items in its view (the others just take their place), and a scroll step
// reuses the heights of the last layout as long as nothing asked for a new one (NeedUpdate) — so a list of
// thousands of rows scrolls at the cost of the rows shown.
//
// Threads: GUI thread only.
#pragma once

#include <vector>

#include "toolkit/CContainerUI.h"

class CVerticalLayoutUI : public CContainerUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    void SetPos(const QRect& rc) override;
    QSize EstimateSize(const QSize& available) override;

protected:
    void ScrollContent() override;
    ItemSpan ItemsMeeting(int top, int bottom) const override;

private:
    // Places the items where the plan puts them, shifted by the scroll position; with invalidateMoved an
    // item that leaves the view has its old place redrawn.
    void PlaceItems(const QRect& inner, bool invalidateMoved);
    // True while the plan still tells where every item is (nothing asked for a new layout since).
    bool IsPlanCurrent() const;

    // The last layout, in content coordinates (0 = the top of the content at scroll position 0): each
    // item's top, left, width and height; height -1 for an item that is not stacked (hidden or floating),
    // whose top is then where the next item starts.
    struct PlannedItem {
        int top;
        int left;
        int width;
        int height;
    };
    std::vector<PlannedItem> m_plan;
    std::vector<size_t> m_planFloats;   // visible floating items
    QRect m_planInner;                  // the inner rectangle the items were placed in
    QRect m_planItem;                   // the layout's own place then
    bool m_bPlanValid = false;
    bool m_bPlanSorted = false;         // tops never decrease (no negative paddings)
};