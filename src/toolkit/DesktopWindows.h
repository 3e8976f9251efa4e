// DesktopWindows — the windows that stand on the desktop, for the capture tool's window finder: the
// viewable top-level windows of the X root window in stacking order, topmost first (with a reparenting
// window manager, its frames), each with its viewable child windows, rectangles in root coordinates. Read
// over the toolkit's own X connection; empty on other platforms (Wayland, the offscreen platform).
//
// Threads: GUI thread only.
#pragma once

#include <QRect>

#include <cstdint>
#include <vector>

namespace toolkit {

struct DesktopWindow {
    uintptr_t id = 0;
    QRect rect;
    std::vector<DesktopWindow> children;   // topmost first
};

std::vector<DesktopWindow> ListDesktopWindows();

}  // namespace toolkit
