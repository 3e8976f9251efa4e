/*
 * Copies the desktop's windows into a tree of rectangles and searches it downwards for a point.
 */
#include "chat/CWndRectTree.h"

bool CWndRectTree::HitNode(const WND_RECT_NODE& node, const QPoint& pt, QRect& rect)
{
    if (!node.rect.contains(pt)) return false;
    // Set before the children are tried: a matching child overwrites it, otherwise the parent's
    // rectangle stands.
    rect = node.rect;
    for (const WND_RECT_NODE& child : node.children)
        if (HitNode(child, pt, rect)) break;
    return true;
}

bool CWndRectTree::HitTest(const QPoint& pt, QRect& rect) const
{
    for (const WND_RECT_NODE& node : m_nodes)
        if (HitNode(node, pt, rect)) return true;
    return false;
}

namespace {

WND_RECT_NODE ToNode(const toolkit::DesktopWindow& window, const QPoint& origin)
{
    WND_RECT_NODE node;
    node.hWnd = window.id;
    // Children use the same origin, not their parent's corner: with origin (1920, 0), x 2000
    // becomes 80.
    node.rect = window.rect.translated(-origin);
    for (const toolkit::DesktopWindow& child : window.children) node.children.push_back(ToNode(child, origin));
    return node;
}

}  // namespace

void CWndRectTree::Fill(const std::vector<toolkit::DesktopWindow>& windows, const QPoint& origin)
{
    Clear();
    for (const toolkit::DesktopWindow& window : windows) m_nodes.push_back(ToNode(window, origin));
}
