// MainInterface: docking at a screen edge. Dragged against the top, bottom, left or right edge of the
// primary screen, the window snaps there (left and right stretch it over the free height) and, once the
// mouse has left it, slides away leaving a one-pixel strip; the mouse over the strip slides it back. The
// rules are pure functions (DockRect, SlideStep, ShouldSlideAway); the window feeds them the cursor, the
// screen and the taskbar and runs the slide on timers 1025 (mouse check) and 1026 (steps); timer 1027 looks
// at where the desktop put the window 200 ms after a slide away.
//
// A window manager may keep a part of every window on the screen (openbox keeps a tenth): a window it holds
// short of the end of its slide away is cut down to the strip (its mask), so that only the strip shows and
// the rest of the screen's edge is free; the strip brings it back the same way.
//
// Only where the program may place its own windows (X11): on Wayland the options are kept, nothing docks
// and the window is never hidden.
#include <QCursor>
#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <QWindow>

#include "data/CVLTDataManager.h"
#include "shell/Desktop.h"
#include "shell/MainInterface.h"
#include "toolkit/CMenuWnd.h"

namespace {

// Right and bottom as the edges beyond the window (left + width), the way the rules count.
QRect FromEdges(int left, int top, int right, int bottom) { return QRect(left, top, right - left, bottom - top); }

}  // namespace

QRect MainInterface::DockRect(const DockInput& in, DockState& state, int currentHeight)
{
    const int x = in.cursor.x(), y = in.cursor.y();
    const int W = in.screen.width(), H = in.screen.height();
    const int w = in.rect.width(), h = in.rect.height();
    const int E = in.taskbarEdge, TW = in.taskbarWidth, TH = in.taskbarHeight, M = in.margin;
    int left = in.rect.left(), top = in.rect.top(), right = left + w, bottom = top + h;
    if ((E == 1 && y <= TH + 10) || (E != 1 && y <= 10)) {
        state.side = 1;
        top = E == 1 ? TH - M : -M;
        bottom = top + h;
    } else if ((E == 3 && y >= H - TH - 20) || (E != 3 && y >= H - 20)) {
        state.side = 2;
        bottom = E == 3 ? H - TH : H;
        top = bottom - h;
    } else if ((E == 0 && x <= TW + 10) || (E != 0 && x < 20)) {
        if (!state.stretched) state.savedHeight = currentHeight;
        left = E == 0 ? TW : 0;
        right = left + w;
        top = E == 1 ? TH - M : -M;
        bottom = E == 3 ? H - TH : H;
        state.side = 3;
        state.stretched = 1;
    } else if ((E == 2 && x >= W - TW - 10) || (E != 2 && x >= W - 20)) {
        if (!state.stretched) state.savedHeight = currentHeight;
        right = E == 2 ? W - TW : W;
        left = right - w;
        top = E == 1 ? TH - M : -M;
        bottom = E == 3 ? H - TH : H;
        state.side = 4;
        state.stretched = 1;
    } else {
        if (state.stretched) {
            bottom = top + state.savedHeight;
            state.stretched = 0;
        }
        state.side = 0;
    }
    return FromEdges(left, top, right, bottom);
}

QRect MainInterface::SlideStep(const QRect& rc, int side, bool intoView, const DockInput& in, int strip, bool& done)
{
    done = false;
    const int W = in.screen.width(), H = in.screen.height();
    const int w = rc.width(), h = rc.height();
    const int M = in.margin;
    int left = rc.left(), top = rc.top();
    switch (side) {
    case 1: {
        const int step = std::max(1, h / 10);
        const int end = intoView ? -M : strip - h;
        top = intoView ? top + step : top - step;
        if (intoView ? top >= end : top <= end) top = end, done = true;
        break;
    }
    case 2: {
        const int step = std::max(1, h / 10);
        const int end = intoView ? H - h : H - strip;
        top = intoView ? top - step : top + step;
        if (intoView ? top <= end : top >= end) top = end, done = true;
        break;
    }
    case 3:
    case 4: {
        const int step = std::max(1, w / 10);
        int end;
        if (side == 3) {
            end = intoView ? 0 : strip - w;
            left = intoView ? left + step : left - step;
            if (intoView ? left >= end : left <= end) left = end, done = true;
        } else {
            end = intoView ? W - w : W - strip;
            left = intoView ? left - step : left + step;
            if (intoView ? left <= end : left >= end) left = end, done = true;
        }
        // Over the free height of the screen.
        const int E = in.taskbarEdge, TH = in.taskbarHeight;
        top = E == 1 ? TH - M : -M;
        const int bottom = E == 3 ? H - TH : H;
        return QRect(left, top, w, bottom - top);
    }
    default:
        done = true;   // not docked: nothing to slide
        return rc;
    }
    return QRect(left, top, w, h);
}

bool MainInterface::ShouldSlideAway(const QPoint& cursor, const QRect& window, bool menuOpen)
{
    if (window.adjusted(-10, -10, 10, 10).contains(cursor)) return false;
    return !menuOpen;
}

QRect MainInterface::StripPart(const QRect& window, int side, const QSize& screen, int strip)
{
    QRect band;
    switch (side) {
    case 1: band = QRect(0, 0, screen.width(), strip); break;
    case 2: band = QRect(0, screen.height() - strip, screen.width(), strip); break;
    case 3: band = QRect(0, 0, strip, screen.height()); break;
    case 4: band = QRect(screen.width() - strip, 0, strip, screen.height()); break;
    default: return QRect();
    }
    const QRect shown = window & QRect(QPoint(0, 0), screen);
    if ((shown & band) == shown) return QRect();
    return (window & band).translated(-window.topLeft());
}

bool MainInterface::IsDockingAvailable() const { return m_desktop.dockingAvailable(); }

MainInterface::DockInput MainInterface::CurrentDockInput(const QRect& rect) const
{
    DockInput in;
    in.cursor = m_cursorForTest ? *m_cursorForTest : QCursor::pos();
    in.screen = QSize(1920, 1080);
    if (QScreen* screen = QGuiApplication::primaryScreen()) in.screen = screen->geometry().size();
    in.rect = rect;
    in.taskbarEdge = m_nTaskbarEdge;
    in.taskbarWidth = m_nTaskbarWidth;
    in.taskbarHeight = m_nTaskbarHeight;
    in.margin = 1;
    return in;
}

void MainInterface::OnMoving(QRect& rect)
{
    if (!IsDockingAvailable()) return;
    DockState state{m_nHideMode, m_nSizeChanged == 1 ? 1 : 0, m_nOldWndHeight};
    rect = DockRect(CurrentDockInput(rect), state, GetWindowRect().height());
    m_nHideMode = state.side;
    m_nSizeChanged = state.stretched;
    m_nOldWndHeight = state.savedHeight;
    if (state.side == 0 && m_bDockCheckRunning) {
        StopTimer(1025);
        m_bDockCheckRunning = false;
    }
}

void MainInterface::StartSlide(bool intoView)
{
    m_bSlideDone = false;
    m_bSlideIntoView = intoView;
    m_rcStepFrom = QRect();
    FitToStrip();
    StartTimer(1026);
}

void MainInterface::FitToStrip()
{
    QWidget* widget = GetWidget();
    if (!widget) return;
    const bool slidAway = m_nHideMode != 0 && m_bSlideDone && !m_bSlideIntoView;
    // Where the desktop has the window: a window manager that keeps it where it already stands does not
    // answer the move (openbox), and the widget goes on taking the place it asked for as its own.
    const QRect rc = widget->windowHandle() ? widget->windowHandle()->geometry() : GetWindowRect();
    const QRect part = slidAway ? StripPart(rc, m_nHideMode, CurrentDockInput(rc).screen, 1) : QRect();
    if (!part.isEmpty()) {
        if (widget->mask() != QRegion(part)) widget->setMask(QRegion(part));
    } else if (!widget->mask().isEmpty()) {
        widget->clearMask();
    }
}

void MainInterface::SlideIntoViewOnHover()
{
    if (m_nHideMode == 0 || m_bDockCheckRunning || !IsDockingAvailable()) return;
    const DockInput in = CurrentDockInput(GetWindowRect());
    if (in.cursor.x() >= in.screen.width() + 10) return;
    StartTimer(1025);
    m_bDockCheckRunning = true;
    StartSlide(true);
}

void MainInterface::CheckDockHide()
{
    const bool menuOpen = CMenuWnd::IsMenuOpen(GetHWND());
    if (!ShouldSlideAway(CurrentDockInput(GetWindowRect()).cursor, GetWindowRect(), menuOpen)) return;
    StopTimer(1025);
    m_bDockCheckRunning = false;
    StartSlide(false);
}

void MainInterface::SlideOneStep()
{
    if (m_bSlideDone) {
        StopTimer(1026);
        return;
    }
    bool done = false;
    const QRect rc = GetWindowRect();
    if (!m_rcStepFrom.isNull() && rc == m_rcStepFrom) {
        done = true;   // the desktop put it back where the last step started: it goes no further
    } else {
        const QRect next = SlideStep(rc, m_nHideMode, m_bSlideIntoView, CurrentDockInput(rc), 1, done);
        m_rcStepFrom = rc;
        if (next != rc) MoveWindow(next);
    }
    m_bSlideDone = done;
    if (!done) return;
    // Where it stopped; where the desktop holds it comes with its move, or (a window manager that keeps the
    // window where it already stands moves nothing) is looked at again once the desktop has had its say.
    FitToStrip();
    if (!m_bSlideIntoView) StartTimer(1027);
}
