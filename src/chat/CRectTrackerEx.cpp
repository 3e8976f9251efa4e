/*
 * Keeps a selection rectangle that the mouse draws, moves or resizes. HitTest tells what lies
 * under a point, BeginTrack takes that code and remembers the edges, TrackTo works out new edges
 * for each pointer position, and EndTrack puts them in order. During a drag the edges may cross,
 * so hit tests and drawing go through GetNormalRect.
 */
#include "chat/CRectTrackerEx.h"

#include <QPainter>

#include <algorithm>

QRect CRectTrackerEx::GetNormalRect() const
{
    const int l = std::min(m_l, m_r), r = std::max(m_l, m_r);
    const int t = std::min(m_t, m_b), b = std::max(m_t, m_b);
    return QRect(l, t, r - l, b - t);
}

QRect CRectTrackerEx::HandleRect(int hit) const
{
    // For a rectangle at (10, 10) of 100 × 60 and handles of 6, inside handles have left 10, right
    // 104, midX 57 and midY 37. Outside ones have left 4 and right 110, touching the border from
    // without.
    const QRect n = GetNormalRect();
    const int l = n.x(), t = n.y(), r = n.x() + n.width(), b = n.y() + n.height();
    const int s = m_nHandleSize;
    // Outside handles stand beyond the border, inside ones within it.
    const int o = (m_nStyle & resizeOutside) ? s : 0;
    const int left = l - o, right = r + o - s, top = t - o, bottom = b + o - s;
    const int midX = l + (r - l - s) / 2, midY = t + (b - t - s) / 2;
    switch (hit) {
    case hitTopLeft: return QRect(left, top, s, s);
    case hitTopRight: return QRect(right, top, s, s);
    case hitBottomRight: return QRect(right, bottom, s, s);
    case hitBottomLeft: return QRect(left, bottom, s, s);
    case hitTop: return QRect(midX, top, s, s);
    case hitRight: return QRect(right, midY, s, s);
    case hitBottom: return QRect(midX, bottom, s, s);
    case hitLeft: return QRect(left, midY, s, s);
    default: return QRect();
    }
}

int CRectTrackerEx::HitTest(const QPoint& pt) const
{
    if (IsEmpty()) return hitNothing;
    // Handles come before the interior: inside ones lie within the rectangle and would otherwise
    // be reported as hitMiddle. Where handles of a small rectangle overlap, the lowest hit code
    // wins.
    if (m_nStyle & (resizeInside | resizeOutside))
        for (int hit = hitTopLeft; hit <= hitLeft; ++hit)
            if (HandleRect(hit).contains(pt)) return hit;
    return GetNormalRect().contains(pt) ? hitMiddle : hitNothing;
}

int CRectTrackerEx::CursorOf(int hit)
{
    switch (hit) {
    case hitTopLeft:
    case hitBottomRight: return Qt::SizeFDiagCursor;
    case hitTopRight:
    case hitBottomLeft: return Qt::SizeBDiagCursor;
    case hitTop:
    case hitBottom: return Qt::SizeVerCursor;
    case hitLeft:
    case hitRight: return Qt::SizeHorCursor;
    case hitMiddle: return Qt::SizeAllCursor;
    // No cursor belongs to the code; −1 lets the caller tell this from a real shape.
    default: return -1;
    }
}

void CRectTrackerEx::BeginTrack(const QPoint& pt, int hit)
{
    m_nTrackHit = hit;
    m_ptStart = pt;
    // A press on nothing starts a new, empty selection at that point. This comes before the edges
    // are remembered, so the drag starts from the new rectangle.
    if (hit == hitNothing) SetRect(pt.x(), pt.y(), pt.x(), pt.y());
    m_sl = m_l;
    m_st = m_t;
    m_sr = m_r;
    m_sb = m_b;
}

void CRectTrackerEx::TrackTo(const QPoint& pt, const QRect& bounds)
{
    if (!IsTracking()) return;
    // The offset is taken from the start of the drag and applied to the remembered edges, so
    // repeated calls do not add up.
    const int dx = pt.x() - m_ptStart.x(), dy = pt.y() - m_ptStart.y();
    int l = m_sl, t = m_st, r = m_sr, b = m_sb;
    switch (m_nTrackHit) {
    case hitNothing: r = pt.x(); b = pt.y(); break;
    case hitMiddle: {
        // A moved selection stays on the screen.
        const int w = r - l, h = b - t;
        // With bounds from 0 to 800 and a width of 200, a move from 500 by 200 stops at 600. The
        // inner max covers a selection wider than the bounds: std::clamp needs its upper limit not
        // below the lower one, and the selection then stays at the bounds' left edge.
        l = std::clamp(l + dx, bounds.x(), std::max(bounds.x(), bounds.x() + bounds.width() - w));
        t = std::clamp(t + dy, bounds.y(), std::max(bounds.y(), bounds.y() + bounds.height() - h));
        r = l + w;
        b = t + h;
        break;
    }
    default: {
        const bool left = m_nTrackHit == hitTopLeft || m_nTrackHit == hitBottomLeft || m_nTrackHit == hitLeft;
        const bool right = m_nTrackHit == hitTopRight || m_nTrackHit == hitBottomRight || m_nTrackHit == hitRight;
        const bool top = m_nTrackHit == hitTopLeft || m_nTrackHit == hitTopRight || m_nTrackHit == hitTop;
        const bool bottom = m_nTrackHit == hitBottomLeft || m_nTrackHit == hitBottomRight || m_nTrackHit == hitBottom;
        // A corner moves two edges, a side one. Dragging the left edge of 10 to 50 by 60 gives 70
        // and 50, which GetNormalRect reads as 50 to 70.
        if (left) l += dx;
        if (right) r += dx;
        if (top) t += dy;
        if (bottom) b += dy;
        break;
    }
    }
    SetRect(l, t, r, b);
}

bool CRectTrackerEx::EndTrack()
{
    if (!IsTracking()) return false;
    m_nTrackHit = kNotTracking;
    // HandleRect names the handles by the ordered rectangle while TrackTo moves the raw edges;
    // without ordering them here, the next drag of a left handle could move the right side.
    NormalizeRect();
    return true;
}

void CRectTrackerEx::Draw(QPainter& painter, const QPen& pen) const
{
    painter.save();
    // The rectangle is drawn in the device's own coordinates, whatever transform the caller has
    // set; restore gives that back.
    painter.resetTransform();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QRect n = GetNormalRect();
    if (!(m_nStyle & (solidLine | dottedLine))) {
        painter.setPen(QPen(Qt::black, 1, (m_nStyle & dottedLine) ? Qt::DotLine : Qt::SolidLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(n.adjusted(0, 0, -1, -1));
        painter.restore();
        return;
    }
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The rectangle grown by 2: its outline runs from l − 2 to r + 1 (r one past the last pixel).
    painter.drawRect(n.adjusted(-2, -2, 1, 1));
    if (m_nStyle & resizeInside)
        for (int hit = hitTopLeft; hit <= hitLeft; ++hit) painter.fillRect(HandleRect(hit), QColor(0, 0, 255));
    painter.restore();
}
