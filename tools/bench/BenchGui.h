// The Qt application of the window benchmarks: made once, on the offscreen platform unless the caller chose
// another, with the toolkit's GUI-thread set-up done. Call from the benchmark's (main) thread only.
#pragma once

#include <QApplication>

#include "support/OffscreenApplication.h"
#include "toolkit/UIApplication.h"

namespace bench {

inline QApplication& GuiApp()
{
    static QApplication& app = []() -> QApplication& {
        QApplication& a = testing_support::OffscreenApplication("velinta_bench");
        toolkit::InitGui();
        return a;
    }();
    return app;
}

}  // namespace bench
