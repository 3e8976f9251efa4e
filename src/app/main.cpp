// velinta — the desktop client. main() reads the command line (wiping an auto-login password from the
// process's arguments), puts the crash handlers in place before anything else can fault, makes the
// QApplication and the program object, and runs it.
#include <QApplication>

#include "app/VelintaProgram.h"
#include "data/CVLTDataManager.h"
#include "platform/CrashReport.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "shell/CVLTClientApp.h"
#include "shell/CVLTUpdateStep.h"
#include "shell/StartCommandLine.h"

#include <cstring>

int main(int argc, char** argv)
{
    // The command line as one text, parsed, first of all: the password of an auto-login request is wiped
    // from the arguments (/proc/<pid>/cmdline) before anything is made: no thread has run and the
    // QApplication, which keeps a copy of the arguments, does not exist yet.
    const START_COMMAND_LINE command = ReadStartCommandLine(argc, argv);
    // The update step: started by an updating copy as it ends; applies the update and starts the program.
    if (argc >= 2 && std::strcmp(argv[1], CVLTUpdateStep::kOption) == 0) return CVLTUpdateStep::Main(argc, argv);
    // The text crash report; its folder is known once the program directory option is read.
    const std::string program = platform::ExecutablePath();
    platform::CCrashReport::Install(std::string(), CVLTClientApp::kVersion);
    platform::ApplyHomeOption(argc, argv);
    platform::CCrashReport::SetReportPath(platform::CCrashReport::ReportPath(platform::ProgramDir(), program));
    // The application of the window toolkit, while a worker unpacks the resource archive. The font
    // configuration is read by the first text, on this thread: read on a worker beside the application's
    // start, it cost more than it saved on a busy machine.
    GetDataManager().StartResourceUnpack();
    QApplication qtApp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    VelintaProgram velinta;
    return velinta.Run(command);
}
