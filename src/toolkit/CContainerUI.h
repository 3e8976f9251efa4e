// CContainerUI — a control that holds other controls: adding, inserting, removing, finding by name, and a
// vertical scroll position with a thin scroll bar when "vscrollbar" is on. The container lays its items
// out on top of each other (each takes the whole inner rectangle); the vertical and horizontal layouts
// stack them. It paints its background, its items, then its border over them.
//
// Ownership: the container owns its items (Remove deletes unless told otherwise; with "delay" the
// deletion waits for the end of the current event). Threads: GUI thread only.
#pragma once

#include <vector>

#include "toolkit/CControlUI.h"

class CContainerUI : public CControlUI {
public:
    CContainerUI() = default;
    ~CContainerUI() override;

    QString GetClass() const override;
    void* GetInterface(const QString& name) override;

    virtual CControlUI* GetItemAt(int index) const;
    virtual int GetItemIndex(CControlUI* control) const;
    virtual bool SetItemIndex(CControlUI* control, int index);
    virtual int GetCount() const { return static_cast<int>(m_items.size()); }
    virtual bool Add(CControlUI* control);
    virtual bool AddAt(CControlUI* control, int index);
    // Takes the control out; deletes it unless doNotDestroy. Deletion waits for the end of the event.
    virtual bool Remove(CControlUI* control, bool doNotDestroy = false);
    virtual bool RemoveAt(int index, bool doNotDestroy = false);
    virtual void RemoveAll();
    // RemoveAll for every item from index keep on; the items before it stay where they are.
    void RemoveAllFrom(int keep);
    void SetAutoDestroy(bool on) { m_bAutoDestroy = on; }
    void SetDelayedDestroy(bool on) { m_bDelayedDestroy = on; }

    // Descendant lookup by name (depth first), or null.
    CControlUI* FindSubControl(const QString& name);

    QMargins GetInset() const { return m_rcInset; }
    void SetInset(const QMargins& inset) { m_rcInset = inset; NeedUpdate(); }
    void SetChildPadding(int padding) { m_iChildPadding = padding; NeedUpdate(); }
    void SetMouseChildEnabled(bool on) { m_bMouseChildEnabled = on; }

    // Vertical scrolling, in pixels.
    void EnableScrollBar(bool vertical = true);
    int GetScrollPos() const { return Scrolling().pos; }
    int GetScrollRange() const { return Scrolling().range; }
    void SetScrollPos(int pos);
    void LineUp() { SetScrollPos(Scrolling().pos - Scrolling().line); }
    void LineDown() { SetScrollPos(Scrolling().pos + Scrolling().line); }
    void EndDown() { SetScrollPos(Scrolling().range); }
    // Scrolls so that the control is inside the visible part.
    void EnsureVisibleControl(CControlUI* control);
    // Horizontal scrolling ("hscrollbar"), in pixels: a vertical layout whose items are wider than its view
    // (their fixed or minimum widths), or a horizontal layout whose items do not fit, scrolls sideways with a
    // thin bar along its bottom; the wheel with Shift scrolls it too.
    void EnableHScrollBar(bool on = true);
    bool IsHScrollVisible() const { return Scrolling().hVisible; }
    int GetHScrollPos() const { return Scrolling().hPos; }
    int GetHScrollRange() const { return Scrolling().hRange; }
    void SetHScrollPos(int pos);

    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    CControlUI* FindControlAt(const QPoint& pt) override;
    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;
    void SetEnabled(bool enabled = true) override;
    void SetPos(const QRect& rc) override;
    void DoPaint(QPainter& painter, const QRect& dirty) override;
    void DoEvent(TEventUI& event) override;
    void SetAttribute(const QString& name, const QString& value) override;

protected:
    static constexpr int kScrollBarWidth = 8;
    // Where the scroll bars stand and what they are doing; made when scrolling is first enabled (or its line
    // set): most containers never scroll, and a container without it answers the defaults.
    struct ScrollState {
        int pos = 0;
        int range = 0;
        int line = 30;
        int hPos = 0;
        int hRange = 0;
        int dragOffset = 0;
        bool visible = false;
        bool hVisible = false;
        bool dragging = false;
        bool hDragging = false;
    };
    const ScrollState& Scrolling() const
    {
        static const ScrollState kNone;
        return m_pScroll ? *m_pScroll : kNone;
    }
    ScrollState& EditScrolling();
    // The inner rectangle (inset and scroll bar taken off), with contentHeight the items' total height.
    QRect InnerRect() const;
    int ViewHeight() const;
    // Places the floating item relative to the container.
    void SetFloatPos(CControlUI* item, const QRect& inner);
    // Called by the layouts after they measured the content: updates the scroll range, and shifts by pos.
    void ProcessScrollBar(const QRect& inner, int contentHeight);
    // Moves the items after the scroll position changed; lays the container out again at its own place
    // unless a layout knows a cheaper way.
    virtual void ScrollContent() { SetPos(m_rcItem); }
    // The items that can meet the window rows top..bottom: those with an index in [first, last) and the
    // floating ones listed in floats (ascending). Without floats the range covers every item that can; a
    // container that cannot tell answers all of its items.
    struct ItemSpan {
        size_t first = 0;
        size_t last = 0;
        const std::vector<size_t>* floats = nullptr;
    };
    virtual ItemSpan ItemsMeeting(int top, int bottom) const;
    void PaintScrollBar(QPainter& painter);
    // Called by the layouts with the content's width: updates the horizontal range and bar.
    void ProcessHScrollBar(const QRect& inner, int contentWidth);

    std::vector<CControlUI*> m_items;
    QMargins m_rcInset;
    int m_iChildPadding = 0;
    bool m_bAutoDestroy = true;
    bool m_bDelayedDestroy = true;
    bool m_bMouseChildEnabled = true;
    bool m_bVScroll = false;
    bool m_bHScroll = false;
    std::unique_ptr<ScrollState> m_pScroll;
};
