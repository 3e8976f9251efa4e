// The QApplication of a test or benchmark program: the one the process has, or a new one made on the offscreen
// platform (unless QT_QPA_PLATFORM chose another). Each program adds its own set-up once, in its own App().
// Header only, for the window tests and the window benchmarks. Call from the main thread only.
#pragma once

#include <QApplication>

namespace testing_support {

inline QApplication& OffscreenApplication(const char* programName)
{
    static int argc = 1;
    static char name[64] = {};
    static char* argv[] = {name, nullptr};
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qstrncpy(name, programName, sizeof name);
    return *new QApplication(argc, argv);
}

}  // namespace testing_support
