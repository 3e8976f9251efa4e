// DesktopOpener — hands a web address or a local path to the desktop's opener (xdg-open), which starts the
// program the desktop has for it: the browser, the file manager, the picture viewer. The opener runs as a
// child of this program so that its end is seen: it cannot be started at all on a desktop without it, and it
// ends with a failure when the desktop has no program for the address or the file's type. Either is told to
// the caller, who says in a box what could not be opened; a log line alone is nothing the user sees.
//
// xdg-open may wait for the program it started (a desktop without a session of its own): a failure is only
// taken as such within the first seconds; later its end is let go. The target goes as one argument, never
// through a shell.
//
// Threads: GUI thread (the callback runs there, from the event loop, never inside the call).
#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace toolkit {

// Starts the opener on the target. False when it could not be started (not installed); the callback then
// never runs. Otherwise `laterFailure`, when given, runs at most once: when the opener ends with a failure
// (or could not run after all) within the watch time.
bool OpenWithDesktop(const QString& target, std::function<void()> laterFailure);

// The opener program, "xdg-open" (found in PATH) by default; tests name one of their own. An empty name
// restores the default.
void SetDesktopOpenerProgram(const QString& program);
// How long an ending with a failure still counts as the open failing (8 s; tests shorten it).
void SetDesktopOpenerWatch(std::chrono::milliseconds watch);

}  // namespace toolkit
