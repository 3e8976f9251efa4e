// The child of ui_login_bench's BM_ExecToLoginWindow: the program's start-up up to the log-in window's first
// paint, then the process's resident memory (KiB) on the pipe named by the last argument. A program of its own,
// linked as velinta is (no benchmark library, no test chat server), so that its start is the program's own.
// Usage: login_window_child <program folder> <pipe fd>
#include <QApplication>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "FirstPaint.h"
#include "ResidentMemory.h"
#include "app/VelintaProgram.h"
#include "data/CVLTDataManager.h"
#include "platform/FileSystem.h"
#include "shell/LoginInterface.h"
#include "toolkit/UIApplication.h"

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    const std::string home = argv[1];
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);   // the autostart entry stays in the fresh home
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::SetProgramDir(home);
    // As the program's main: a worker unpacks the resource archive while the application is made.
    GetDataManager().StartResourceUnpack();
    QApplication app(argc, argv);
    bench::FirstPaint painted(app);
    VelintaProgram program;
    toolkit::InitGui();
    toolkit::SetMessageLoopRunning(true);
    GetDataManager().Init();
    auto* login = new LoginInterface(program.GetDesktop(), program.MainServices(), LoginTimings(), false);
    if (!login->ShowLoginWindow()) return 1;
    login->InitLoginUserCombo();
    painted.Wait();   // as the anchors wait
    if (!bench::ReportResidentKb(std::atoi(argv[2]))) return 1;
    ::_exit(0);   // the measurement is over; the parent does not wait for a tidy shut-down
}
