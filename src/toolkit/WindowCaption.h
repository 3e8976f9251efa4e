// WindowCaption — the title bar of a window the toolkit draws itself (no frame of the desktop's): the caption
// area its layout names, less the controls there that take their own clicks. A press there drags the window;
// a window with a maximise button also toggles maximised on a double-click there, as on any desktop.
//
// Threads: GUI thread.
#pragma once

#include <QPoint>

class CPaintManagerUI;

namespace toolkit {

// Whether the point (the window's coordinates) lies in the title bar: inside the caption area, on no button,
// edit or list.
bool IsCaptionAt(const CPaintManagerUI& pm, const QPoint& pt);

}  // namespace toolkit
