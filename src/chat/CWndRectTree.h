// CWndRectTree — the windows on the screen as a tree of rectangles, for the capture tool's "rectangle
// under the cursor": the top-level windows topmost first, each with its child windows. HitTest gives the
// deepest rectangle on the first matching path (a child beats its parent; of two overlapping top-level
// windows the earlier, upper one wins).
//
// Fill takes the tree from the desktop's list of its windows (Desktop::screen); without one it stays empty.
//
// Ownership: a value. Threads: GUI thread only.
#pragma once

#include <QPoint>
#include <QRect>

#include <cstdint>
#include <vector>

#include "toolkit/DesktopWindows.h"

struct WND_RECT_NODE {
    uint32_t hWnd = 0;                 // the X window (0 when unknown)
    QRect rect;                        // screen coordinates
    std::vector<WND_RECT_NODE> children;
};

class CWndRectTree {
public:
    void Clear() { m_nodes.clear(); }
    void Add(WND_RECT_NODE node) { m_nodes.push_back(std::move(node)); }
    const std::vector<WND_RECT_NODE>& Nodes() const { return m_nodes; }
    bool IsEmpty() const { return m_nodes.empty(); }

    bool HitTest(const QPoint& pt, QRect& rect) const;
    // The desktop's windows (screen coordinates, topmost first), shifted by origin so that rectangles are
    // relative to the captured screen's top-left corner.
    void Fill(const std::vector<toolkit::DesktopWindow>& windows, const QPoint& origin);

private:
    static bool HitNode(const WND_RECT_NODE& node, const QPoint& pt, QRect& rect);
    std::vector<WND_RECT_NODE> m_nodes;
};
