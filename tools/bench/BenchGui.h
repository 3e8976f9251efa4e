// The Qt application of the window benchmarks: made once, on the offscreen platform unless the caller chose
// another, with the toolkit's GUI-thread set-up done. Call from the benchmark's (main) thread only.
#pragma once

#include <QApplication>

#include "toolkit/UIApplication.h"

namespace bench {

inline QApplication& GuiApp()
{
    static int argc = 1;
    static char name[] = "velinta_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* a = new QApplication(argc, argv);
        toolkit::InitGui();
        return a;
    }();
    return *app;
}

}  // namespace bench
