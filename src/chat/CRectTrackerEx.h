// CRectTrackerEx — the capture tool's rectangle tracker: a rectangle with resize handles that the mouse
// moves or resizes (a drag runs as Begin/TrackTo/End from the window's mouse messages), or that a rubber
// band drags out anew, and that draws its own border: a 1-pixel line around the rectangle grown by 2
// pixels (handles outside it are live but not drawn; handles inside are filled blue).
//
// Rectangles are the window's client coordinates; left/top inside, right/bottom one past (as the original's
// rectangles: r − l is the width).
//
// Ownership: a value. Threads: GUI thread only.
#pragma once

#include <QPen>
#include <QPoint>
#include <QRect>

class QPainter;

class CRectTrackerEx {
public:
    enum StyleFlags { solidLine = 1, dottedLine = 2, hatchedBorder = 4, resizeInside = 8, resizeOutside = 16 };
    // Hit codes: the eight handles, the inside, nothing.
    enum Hit { hitNothing = -1, hitTopLeft = 0, hitTopRight, hitBottomRight, hitBottomLeft, hitTop, hitRight, hitBottom,
               hitLeft, hitMiddle };

    int m_nStyle = 0;
    int m_nHandleSize = 6;

    // l, t, r, b (r and b one past the last pixel).
    void SetRect(int l, int t, int r, int b) { m_l = l; m_t = t; m_r = r; m_b = b; }
    void SetRect(const QRect& rc) { SetRect(rc.x(), rc.y(), rc.x() + rc.width(), rc.y() + rc.height()); }
    void SetEmpty() { SetRect(0, 0, 0, 0); }
    QRect GetNormalRect() const;
    void NormalizeRect() { SetRect(GetNormalRect()); }
    bool IsEmpty() const { return m_r <= m_l || m_b <= m_t; }
    int Left() const { return m_l; }
    int Top() const { return m_t; }
    int Right() const { return m_r; }
    int Bottom() const { return m_b; }

    // The handle or inside under a point (handles first), hitNothing elsewhere.
    int HitTest(const QPoint& pt) const;
    // The rectangle of a handle (hitTopLeft..hitLeft).
    QRect HandleRect(int hit) const;
    // The cursor shape over a hit code (Qt::CursorShape), -1 for none.
    static int CursorOf(int hit);

    // A drag: hitMiddle moves, a handle resizes, hitNothing drags a rubber band from the point. TrackTo keeps
    // a move inside the bounds.
    void BeginTrack(const QPoint& pt, int hit);
    void TrackTo(const QPoint& pt, const QRect& bounds);
    // Ends the drag; the rectangle is normalised. False when no drag was running.
    bool EndTrack();
    bool IsTracking() const { return m_nTrackHit != kNotTracking; }
    bool IsRubberBand() const { return m_nTrackHit == hitNothing; }

    // The border in the pen (solid or dotted styles); the library's plain border otherwise.
    void Draw(QPainter& painter, const QPen& pen) const;

private:
    static constexpr int kNotTracking = -2;
    int m_l = 0, m_t = 0, m_r = 0, m_b = 0;
    int m_nTrackHit = kNotTracking;
    QPoint m_ptStart;
    int m_sl = 0, m_st = 0, m_sr = 0, m_sb = 0;   // the rectangle when the drag began
};
