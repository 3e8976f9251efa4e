// DesktopWindows — the toolkit's direct words with the desktop, where Qt has none. The windows that stand
// on the desktop, for the capture tool's window finder: the viewable top-level windows of the X root window
// in stacking order, topmost first (with a reparenting window manager, its frames), each with its viewable
// child windows, rectangles in root coordinates. And the taskbar request of a shown window. Over the
// toolkit's own X connection; empty or nothing on other platforms (Wayland, the offscreen platform).
//
// Threads: GUI thread only.
#pragma once

#include <QRect>

#include <cstdint>
#include <vector>

class QWindow;

namespace toolkit {

struct DesktopWindow {
    uintptr_t id = 0;
    QRect rect;
    std::vector<DesktopWindow> children;   // topmost first
};

std::vector<DesktopWindow> ListDesktopWindows();

// The main window of a process: the first window, topmost first, of the window manager's client list
// (_NET_CLIENT_LIST_STACKING, else _NET_CLIENT_LIST; without a window manager, the root window's children)
// whose _NET_WM_PID is `pid`, that is shown or iconified and has no owner (WM_TRANSIENT_FOR). 0 when none.
uintptr_t FindProcessMainWindow(long pid);

// Maximises a window of another program and brings it to the front: the window manager is asked to
// maximise it, to keep it above the others and then no longer (it stays where that put it), and to activate
// it; without a window manager it is raised. Nothing on other platforms.
void MaximiseAndRaiseWindow(uintptr_t window);

// Asks the desktop to leave a shown window out of its taskbar (X11: the window manager's skip-taskbar state;
// a window's kind is read only when it is shown). Nothing on other platforms.
void AskLeaveTaskbar(QWindow* window);

}  // namespace toolkit
