/*
 * Holds an ordered list of child controls and gives them layout, scrolling, hit testing, painting
 * and visibility. The order of m_items is also the stacking order: painting walks it forwards and
 * hit testing backwards, both through VisitSpan over the candidates that ItemsMeeting names.
 * Scroll state is made on demand; ProcessScrollBar and ProcessHScrollBar derive its ranges from
 * the content size, and the scroll setters, painting and dragging rely on those ranges, so they
 * follow the last layout. This class itself gives each visible item that does not float the whole
 * inner area.
 */
#include "toolkit/CContainerUI.h"

#include <algorithm>

#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CRenderEngine.h"

CContainerUI::~CContainerUI()
{
    // Items are deleted here; the manager hears of each through the item's own destructor.
    std::vector<CControlUI*> items;
    // The member list is emptied before any item is deleted, so code that an item's destructor
    // sets off finds no half-deleted items here.
    items.swap(m_items);
    if (m_bAutoDestroy)
        for (CControlUI* item : items) delete item;
}

QString CContainerUI::GetClass() const { return "ContainerUI"; }

void* CContainerUI::GetInterface(const QString& name)
{
    // The result travels as a void pointer and FindSubControl casts it straight back to
    // CContainerUI, so it has to be the address of exactly that type. An override in a class with
    // several bases must keep to this.
    if (name.compare(QLatin1String("Container"), Qt::CaseInsensitive) == 0) return this;
    return CControlUI::GetInterface(name);
}

CControlUI* CContainerUI::GetItemAt(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_items.size())) return nullptr;
    return m_items[index];
}

int CContainerUI::GetItemIndex(CControlUI* control) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i] == control) return static_cast<int>(i);
    return -1;
}

// The index is the item's final place, counted after it has been taken out: moving A to 2 in A B C
// D gives B C A D. An unknown control or an index outside the list changes nothing.
bool CContainerUI::SetItemIndex(CControlUI* control, int index)
{
    const int from = CContainerUI::GetItemIndex(control);
    if (from < 0 || index < 0 || index >= static_cast<int>(m_items.size())) return false;
    m_items.erase(m_items.begin() + from);
    m_items.insert(m_items.begin() + index, control);
    NeedUpdate();
    return true;
}

// The item gets its parent and manager before it joins the list. If this container is hidden, the
// item is marked hidden too and needs no layout yet; SetInternVisible passes the change on when
// the container is shown.
bool CContainerUI::Add(CControlUI* control)
{
    if (!control) return false;
    if (m_pManager) m_pManager->InitControls(control, this);
    else control->SetManager(nullptr, this, false);
    m_items.push_back(control);
    if (IsVisible()) NeedUpdate();
    else control->SetInternVisible(false);
    return true;
}

bool CContainerUI::AddAt(CControlUI* control, int index)
{
    if (!control) return false;
    // An index equal to the count appends. The check comes before the control is given a parent,
    // so a refused control is left untouched.
    if (index < 0 || index > static_cast<int>(m_items.size())) return false;
    if (m_pManager) m_pManager->InitControls(control, this);
    else control->SetManager(nullptr, this, false);
    m_items.insert(m_items.begin() + index, control);
    if (IsVisible()) NeedUpdate();
    else control->SetInternVisible(false);
    return true;
}

bool CContainerUI::Remove(CControlUI* control, bool doNotDestroy)
{
    // Qualified: a list overrides these to work on its rows.
    const int index = CContainerUI::GetItemIndex(control);
    if (index < 0) return false;
    return CContainerUI::RemoveAt(index, doNotDestroy);
}

// With doNotDestroy, or with auto-destroy off, the caller gets the control back with its parent
// and manager pointers still set to the old ones, and has to set them anew if it keeps the
// control.
bool CContainerUI::RemoveAt(int index, bool doNotDestroy)
{
    CControlUI* control = CContainerUI::GetItemAt(index);
    if (!control) return false;
    m_items.erase(m_items.begin() + index);
    NeedUpdate();
    if (!doNotDestroy && m_bAutoDestroy) {
        // Delayed cleanup passes the control to the manager instead of deleting it at once, for an
        // item that may be removed while its own event is still running. Without a manager it is
        // deleted here.
        if (m_bDelayedDestroy && m_pManager) m_pManager->AddDelayedCleanup(control);
        else delete control;
    }
    return true;
}

void CContainerUI::RemoveAll() { RemoveAllFrom(0); }

void CContainerUI::RemoveAllFrom(int keep)
{
    // The first keep items stay. The clamp makes a negative count remove everything and a count
    // beyond the end remove nothing. The removed items leave m_items before any is destroyed.
    const auto from = m_items.begin() + std::clamp<std::ptrdiff_t>(keep, 0, static_cast<std::ptrdiff_t>(m_items.size()));
    std::vector<CControlUI*> items(from, m_items.end());
    m_items.erase(from, m_items.end());
    if (m_pScroll) m_pScroll->pos = 0;
    if (m_bAutoDestroy) {
        for (CControlUI* item : items) {
            if (m_bDelayedDestroy && m_pManager) m_pManager->AddDelayedCleanup(item);
            else delete item;
        }
    }
    NeedUpdate();
}

// Searches depth first in item order and checks an item before its own children, so the first
// match wins when a name occurs twice. The container itself is not tested.
CControlUI* CContainerUI::FindSubControl(const QString& name)
{
    for (CControlUI* item : m_items) {
        if (item->GetName() == name) return item;
        if (auto* sub = static_cast<CContainerUI*>(item->GetInterface(QStringLiteral("Container"))))
            if (CControlUI* found = sub->FindSubControl(name)) return found;
    }
    return nullptr;
}

CContainerUI::ScrollState& CContainerUI::EditScrolling()
{
    // Made at the first need, so a container that never scrolls carries only a null pointer. Code
    // that only reads goes through Scrolling and does not create the state.
    if (!m_pScroll) m_pScroll = std::make_unique<ScrollState>();
    return *m_pScroll;
}

void CContainerUI::EnableScrollBar(bool vertical)
{
    m_bVScroll = vertical;
    if (vertical) EditScrolling();
    NeedUpdate();
}

int CContainerUI::ViewHeight() const
{
    return std::max(0, m_rcItem.height() - m_rcInset.top() - m_rcInset.bottom());
}

void CContainerUI::SetScrollPos(int pos)
{
    // The range comes from the last layout. With a range of 300, a request for 350 ends at 300; a
    // request that changes nothing returns before any item is moved or repainted.
    pos = std::clamp(pos, 0, std::max(0, Scrolling().range));
    if (pos == Scrolling().pos) return;
    EditScrolling().pos = pos;
    // Only this container's items move.
    ScrollContent();
    Invalidate();
}

void CContainerUI::EnsureVisibleControl(CControlUI* control)
{
    if (!control || !m_bVScroll) return;
    const QRect inner = InnerRect();
    const QRect rc = control->GetPos();
    // Scrolls just far enough. If the inner area ends at 109 and the item at 149, the position
    // grows by 40. The top is tested first, so an item cut off at both ends is aligned by its top.
    if (rc.top() < inner.top()) SetScrollPos(Scrolling().pos - (inner.top() - rc.top()));
    else if (rc.bottom() > inner.bottom()) SetScrollPos(Scrolling().pos + (rc.bottom() - inner.bottom()));
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init)
{
    // Items keep this container as their parent; the parent argument is only for the container
    // itself. Nested containers pass the new manager further down the same way.
    for (CControlUI* item : m_items) item->SetManager(manager, this, init);
    CControlUI::SetManager(manager, parent, init);
}

namespace {

// Visits the indexes of a span in ascending (or descending) order until visit answers true.
template <typename Visit>
void VisitSpan(size_t count, size_t first, size_t last, const std::vector<size_t>* floats, bool descending,
               Visit visit)
{
    // Cutting last first and then first to it keeps the span valid: with 5 items, 3 to 9 becomes 3
    // to 5, and 7 to 9 becomes the empty span 5 to 5.
    last = std::min(last, count);
    first = std::min(first, last);
    if (!floats || floats->empty()) {
        if (descending) {
            // The counter runs one above the visited index, since an unsigned index could not go
            // below 0 to end the loop.
            for (size_t i = last; i > first; --i)
                if (visit(i - 1)) return;
        } else {
            for (size_t i = first; i < last; ++i)
                if (visit(i)) return;
        }
        return;
    }
    // Merge the range with the floating items, keeping the items' order (floating items paint over the
    // items before them and under the ones after them).
    std::vector<size_t> order;
    order.reserve(last - first + floats->size());
    // The floats must be in ascending order. Floats 1 and 6 with the span 3 to 5 give 1, 3, 4, 6.
    // A float inside the span is skipped in the float list, so it is visited once.
    auto f = floats->begin();
    for (size_t i = first; i < last; ++i) {
        while (f != floats->end() && *f < i) order.push_back(*f++);
        if (f != floats->end() && *f == i) ++f;
        order.push_back(i);
    }
    for (; f != floats->end(); ++f)
        if (*f < count) order.push_back(*f);
    if (descending) {
        for (auto it = order.rbegin(); it != order.rend(); ++it)
            if (visit(*it)) return;
    } else {
        for (size_t i : order)
            if (visit(i)) return;
    }
}

}  // namespace

// With no knowledge of where its items lie, this version names them all, and needs no separate
// list of floats. A layout that overrides it must not leave out an item that meets the given rows,
// or that item is neither drawn nor hit.
CContainerUI::ItemSpan CContainerUI::ItemsMeeting(int, int) const { return {0, m_items.size(), nullptr}; }

CControlUI* CContainerUI::FindControlAt(const QPoint& pt)
{
    if (!IsVisible() || !m_rcItem.contains(pt)) return nullptr;
    // The bars are tested before the items, so an item reaching under a bar does not take its
    // clicks. Where the mouse is disabled for this container the answer is null, not the
    // container.
    if (Scrolling().visible && pt.x() >= m_rcItem.right() + 1 - kScrollBarWidth - m_rcInset.right())
        return m_bMouseEnabled ? this : nullptr;
    if (Scrolling().hVisible && pt.y() >= m_rcItem.bottom() + 1 - kScrollBarWidth - m_rcInset.bottom())
        return m_bMouseEnabled ? this : nullptr;
    if (m_bMouseChildEnabled) {
        const QRect inner = InnerRect();
        // Floating items sit above the others: look at them (and later items) first.
        CControlUI* hit = nullptr;
        const ItemSpan span = ItemsMeeting(pt.y(), pt.y());
        VisitSpan(m_items.size(), span.first, span.last, span.floats, true, [&](size_t i) {
            CControlUI* item = m_items[i];
            if (!item->IsVisible()) return false;
            // Floating items may lie over the inset, so only the others are held to the inner
            // area. An item that answers null lets the search go on to the one beneath it.
            if (!item->IsFloat() && !inner.contains(pt)) return false;
            hit = item->FindControlAt(pt);
            return hit != nullptr;
        });
        if (hit) return hit;
    }
    return m_bMouseEnabled ? this : nullptr;
}

void CContainerUI::SetVisible(bool visible)
{
    if (m_bVisible == visible) return;
    CControlUI::SetVisible(visible);
    // The container's own internal flag stays as it is; the call is made to pass the new
    // visibility on to the items.
    SetInternVisible(m_bInternVisible);
}

void CContainerUI::SetInternVisible(bool visible)
{
    CControlUI::SetInternVisible(visible);
    for (CControlUI* item : m_items) item->SetInternVisible(IsVisible());
}

void CContainerUI::SetEnabled(bool enabled)
{
    CControlUI::SetEnabled(enabled);
}

QRect CContainerUI::InnerRect() const
{
    // Takes off the inset and then the bars that the last layout found necessary, so the result
    // can change once ProcessScrollBar or ProcessHScrollBar has run.
    QRect rc = m_rcItem.marginsRemoved(m_rcInset);
    if (Scrolling().visible) rc.setWidth(std::max(0, rc.width() - kScrollBarWidth));
    if (Scrolling().hVisible) rc.setHeight(std::max(0, rc.height() - kScrollBarWidth));
    return rc;
}

void CContainerUI::SetFloatPos(CControlUI* item, const QRect& inner)
{
    const QRect f = item->GetFloatPos();
    (void)inner;
    // The float rectangle is relative to the container's outer corner, without inset or scroll
    // position: at (100, 50), a float at (10, 5) is placed at (110, 55).
    item->SetPos(f.translated(m_rcItem.topLeft()));
}

void CContainerUI::EnableHScrollBar(bool on)
{
    m_bHScroll = on;
    if (on) EditScrolling();
    else if (m_pScroll) m_pScroll->hPos = 0;
    NeedUpdate();
}

void CContainerUI::SetHScrollPos(int pos)
{
    pos = std::clamp(pos, 0, std::max(0, Scrolling().hRange));
    if (pos == Scrolling().hPos) return;
    EditScrolling().hPos = pos;
    // Unlike vertical scrolling, this places the items by running the whole layout again on the
    // unchanged rectangle.
    SetPos(m_rcItem);
    Invalidate();
}

void CContainerUI::ProcessHScrollBar(const QRect& inner, int contentWidth)
{
    const bool need = m_bHScroll && contentWidth > inner.width();
    if (!m_pScroll) return;   // never scrolled: nothing to keep
    m_pScroll->hRange = need ? contentWidth - inner.width() : 0;
    m_pScroll->hPos = std::clamp(m_pScroll->hPos, 0, m_pScroll->hRange);
    m_pScroll->hVisible = need;
}

void CContainerUI::ProcessScrollBar(const QRect& inner, int contentHeight)
{
    const bool need = m_bVScroll && contentHeight > inner.height();
    if (!m_pScroll) return;   // never scrolled: nothing to keep
    // With content of 500 and a view of 300 the range is 200. If the view grows to 400 the range
    // falls to 100, and the clamp pulls a position of 180 back to 100, so no empty space shows
    // past the end. Content that fits resets both to 0.
    m_pScroll->range = need ? contentHeight - inner.height() : 0;
    m_pScroll->pos = std::clamp(m_pScroll->pos, 0, m_pScroll->range);
    m_pScroll->visible = need;
}

void CContainerUI::SetPos(const QRect& rc)
{
    CControlUI::SetPos(rc);
    const QRect inner = m_rcItem.marginsRemoved(m_rcInset);
    for (CControlUI* item : m_items) {
        // Hidden items keep their old rectangle, so their position means nothing until a layout
        // runs with them visible.
        if (!item->IsVisible()) continue;
        if (item->IsFloat()) SetFloatPos(item, inner);
        else item->SetPos(inner.marginsRemoved(item->GetPadding()));
    }
}

void CContainerUI::PaintScrollBar(QPainter& painter)
{
    if (!Scrolling().visible) return;
    const QRect track(m_rcItem.right() + 1 - m_rcInset.right() - kScrollBarWidth, m_rcItem.top() + m_rcInset.top(),
                      kScrollBarWidth, ViewHeight());
    painter.fillRect(track, QColor(0xF0, 0xF0, 0xF0));
    const int content = track.height() + Scrolling().range;
    // The thumb takes the share of the track that the view has of the content: a track of 100 with
    // a range of 300 gives 100 * 100 / 400 = 25. The minimum of 16 keeps it easy to grab, and at
    // position 150 it sits 75 * 150 / 300 = 37 down.
    const int thumbH = std::max(16, track.height() * track.height() / std::max(1, content));
    const int thumbY = track.top() + (track.height() - thumbH) * Scrolling().pos / std::max(1, Scrolling().range);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xC2, 0xC2, 0xC2));
    painter.drawRoundedRect(QRect(track.left() + 1, thumbY, track.width() - 2, thumbH), 3, 3);
    painter.setRenderHint(QPainter::Antialiasing, false);
}

void CContainerUI::DoPaint(QPainter& painter, const QRect& dirty)
{
    const QRect clip = m_rcItem.intersected(dirty);
    // Leaving here comes before the save, so each save is matched by the restore at the end. The
    // clips are intersected with the one already set, which keeps items inside their ancestors'
    // areas as well.
    if (clip.isEmpty()) return;
    painter.save();
    painter.setClipRect(clip, Qt::IntersectClip);
    PaintBkColor(painter);
    PaintBkImage(painter);
    PaintStatusImage(painter);
    PaintText(painter);
    const QRect inner = m_rcItem.marginsRemoved(m_rcInset);
    const QRect innerClip = clip.intersected(inner);
    // Items outside the inner clip are not drawn: a layout that knows its items' places names the candidates.
    const ItemSpan span = ItemsMeeting(innerClip.top(), innerClip.bottom());
    // The visitor answers false throughout, so no candidate ends the walk early. Floats are
    // clipped to the whole container, other items to the area inside the inset.
    VisitSpan(m_items.size(), span.first, span.last, span.floats, false, [&](size_t i) {
        CControlUI* item = m_items[i];
        if (!item->IsVisible()) return false;
        const QRect pos = item->GetPos();
        if (item->IsFloat()) {
            if (pos.intersects(clip)) item->DoPaint(painter, clip);
            return false;
        }
        if (!pos.intersects(innerClip)) return false;
        painter.save();
        painter.setClipRect(innerClip, Qt::IntersectClip);
        item->DoPaint(painter, innerClip);
        painter.restore();
        return false;
    });
    PaintScrollBar(painter);
    if (Scrolling().hVisible) {
        // The track is as wide as the inner area, so it stops short of the vertical bar and the
        // two do not overlap in the corner.
        const QRect inner2 = InnerRect();
        const QRect track(inner2.left(), m_rcItem.bottom() + 1 - m_rcInset.bottom() - kScrollBarWidth, inner2.width(),
                          kScrollBarWidth);
        painter.fillRect(track, QColor(0xF0, 0xF0, 0xF0));
        const int content = track.width() + Scrolling().hRange;
        const int thumbW = std::max(16, track.width() * track.width() / std::max(1, content));
        const int thumbX = track.left() + (track.width() - thumbW) * Scrolling().hPos / std::max(1, Scrolling().hRange);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xC2, 0xC2, 0xC2));
        painter.drawRoundedRect(QRect(thumbX, track.top() + 1, thumbW, track.height() - 2), 3, 3);
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    // The border goes over the items: one that reaches the edge (a window's title bar or button bar) does
    // not hide it.
    PaintBorder(painter);
    painter.restore();
}

void CContainerUI::DoEvent(TEventUI& event)
{
    if (m_pScroll && m_pScroll->hVisible) {
        ScrollState& sc = *m_pScroll;
        const int trackY = m_rcItem.bottom() + 1 - m_rcInset.bottom() - kScrollBarWidth;
        // The wheel scrolls sideways with Shift held, or when there is no vertical bar to use it;
        // otherwise the event falls through to the vertical part below.
        if (event.Type == UIEVENT_SCROLLWHEEL && ((event.wKeyState & MK_SHIFT) || !sc.visible)) {
            SetHScrollPos(sc.hPos + (event.wParam == 0 ? -sc.line : sc.line));
            return;
        }
        if (event.Type == UIEVENT_BUTTONDOWN && event.ptMouse.y() >= trackY && m_rcItem.contains(event.ptMouse)) {
            sc.hDragging = true;
            sc.dragOffset = event.ptMouse.x();
            return;
        }
        if (event.Type == UIEVENT_MOUSEMOVE && sc.hDragging) {
            const int track = std::max(1, InnerRect().width());
            const int delta = event.ptMouse.x() - sc.dragOffset;
            sc.dragOffset = event.ptMouse.x();
            SetHScrollPos(sc.hPos + delta * (track + sc.hRange) / track);
            return;
        }
        if (event.Type == UIEVENT_BUTTONUP && sc.hDragging) {
            sc.hDragging = false;
            return;
        }
    }
    if (m_pScroll && m_pScroll->visible) {
        ScrollState& sc = *m_pScroll;
        if (event.Type == UIEVENT_SCROLLWHEEL) {
            if (event.wParam == 0) LineUp();
            else LineDown();
            return;
        }
        const int trackX = m_rcItem.right() + 1 - m_rcInset.right() - kScrollBarWidth;
        // A press anywhere on the track starts a drag without moving the content. Only later mouse
        // moves scroll, by their distance from the last point kept in dragOffset.
        if (event.Type == UIEVENT_BUTTONDOWN && event.ptMouse.x() >= trackX && m_rcItem.contains(event.ptMouse)) {
            sc.dragging = true;
            sc.dragOffset = event.ptMouse.y();
            return;
        }
        if (event.Type == UIEVENT_MOUSEMOVE && sc.dragging) {
            const int track = std::max(1, ViewHeight());
            const int delta = event.ptMouse.y() - sc.dragOffset;
            sc.dragOffset = event.ptMouse.y();
            // Scales thumb movement to content movement: with a track of 100 and a range of 300,
            // 10 pixels of mouse travel scroll 10 * 400 / 100 = 40.
            SetScrollPos(sc.pos + delta * (track + sc.range) / track);
            return;
        }
        if (event.Type == UIEVENT_BUTTONUP && sc.dragging) {
            sc.dragging = false;
            return;
        }
    }
    CControlUI::DoEvent(event);
}

void CContainerUI::SetAttribute(const QString& name, const QString& value)
{
    // Names match in any case. An inset that cannot be parsed leaves the old one in place, and a
    // scroll line that is no number becomes 1, so the wheel still moves. Unknown names go on to
    // the base class.
    const QString n = name.toLower();
    QMargins m;
    if (n == QLatin1String("inset")) { if (toolkit::ParseMargins(value, m)) SetInset(m); }
    else if (n == QLatin1String("childpadding")) SetChildPadding(value.toInt());
    else if (n == QLatin1String("mousechild")) SetMouseChildEnabled(toolkit::ParseBool(value));
    else if (n == QLatin1String("vscrollbar")) EnableScrollBar(toolkit::ParseBool(value));
    else if (n == QLatin1String("hscrollbar")) EnableHScrollBar(toolkit::ParseBool(value));
    else if (n == QLatin1String("scrollline")) EditScrolling().line = std::max(1, value.toInt());
    else if (n == QLatin1String("autodestroy")) SetAutoDestroy(toolkit::ParseBool(value));
    else if (n == QLatin1String("delayeddestroy")) SetDelayedDestroy(toolkit::ParseBool(value));
    else CControlUI::SetAttribute(name, value);
}
