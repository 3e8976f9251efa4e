/*
 * Resolves an opener program, runs it as a child process with the target as its sole argument, and
 * reports a failed end through a callback. The setters change the shared state that each later
 * call reads; a call copies the watch time, so later changes leave running openers alone.
 */
#include "toolkit/DesktopOpener.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

namespace toolkit {
namespace {

struct OpenerState {
    QString program;   // empty: xdg-open
    std::chrono::milliseconds watch{8000};
};

OpenerState& State()
{
    static OpenerState state;   // GUI thread only
    return state;
}

// A name with a slash is taken as a path, any other is searched in PATH; the result is empty
// unless it names an executable file.
QString ProgramPath()
{
    const QString name = State().program.isEmpty() ? QStringLiteral("xdg-open") : State().program;
    const QString path = name.contains('/') ? name : QStandardPaths::findExecutable(name);
    return !path.isEmpty() && QFileInfo(path).isExecutable() ? path : QString();
}

}  // namespace

bool OpenWithDesktop(const QString& target, std::function<void()> laterFailure)
{
    const QString program = ProgramPath();
    if (program.isEmpty() || QCoreApplication::instance() == nullptr) return false;
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(program);
    process->setArguments({target});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    struct Watch {
        QElapsedTimer since;
        std::chrono::milliseconds limit;
        std::function<void()> failure;
    };
    // Shared because both signal handlers hold a copy of the closure.
    auto watch = std::make_shared<Watch>(Watch{QElapsedTimer(), State().watch, std::move(laterFailure)});
    watch->since.start();
    // The process object goes first: the caller's answer may be a modal box with a loop of its own.
    auto end = [process, watch](bool failed) {
        // Deletion waits for the event loop, as this runs inside a signal of the process itself.
        process->deleteLater();
        std::function<void()> failure = std::move(watch->failure);
        watch->failure = nullptr;
        // With the 8000 ms default, exit code 1 after 3 s calls back; after 10 s it does not.
        if (failed && failure && !watch->since.hasExpired(watch->limit.count())) failure();
    };
    // A crash comes as finished too; a start that failed comes only here.
    QObject::connect(process, &QProcess::errorOccurred, process, [end](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) end(true);
    });
    QObject::connect(process, &QProcess::finished, process, [end](int code, QProcess::ExitStatus status) {
        end(status != QProcess::NormalExit || code != 0);
    });
    process->start();
    return true;
}

void SetDesktopOpenerProgram(const QString& program) { State().program = program; }

void SetDesktopOpenerWatch(std::chrono::milliseconds watch) { State().watch = watch; }

}  // namespace toolkit
