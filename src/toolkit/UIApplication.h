// UIApplication — the GUI side of the program's message router and the few process-wide settings of the
// toolkit. InitGui (on the GUI thread, after the QApplication exists) makes the calling thread the
// router's GUI thread, installs a waker that makes the Qt event loop run platform::ProcessPending() soon
// after anything is posted from any thread, and maps the Windows face names of the layouts ("宋体",
// "微软雅黑", ...) to an installed CJK face, and starts watching the user's input for the foreground lock
// (ForegroundLock). RunMessageLoop/QuitMessageLoop wrap the main loop and record
// whether it runs, which the cross-thread dialogs need to know.
//
// Threads: InitGui, RunMessageLoop, WaitPumpingEvents on the GUI thread; IsMessageLoopRunning anywhere.
#pragma once

#include <QFont>
#include <QString>

#include <chrono>
#include <functional>

#include "platform/ManualResetEvent.h"

namespace toolkit {

void InitGui();
// Qt's own dialogs (the file and folder choosers, the colour chooser) in Chinese, as the program's own
// windows are: loads Qt's Chinese translation once, on the GUI thread, the first time such a dialog opens,
// so that start-up does not pay for it. Without the translation installed they stay in English.
void UseChineseQtDialogs();
// Stops waking the Qt loop for router work (shut-down); posts are still queued by the router.
void ShutdownGui();

int RunMessageLoop();
void QuitMessageLoop(int code = 0);
// True while RunMessageLoop runs (or a test declared the loop running).
bool IsMessageLoopRunning();
// True once RunMessageLoop has returned (shut-down), or a test declared the loop not running.
bool HasMessageLoopEnded();
void SetMessageLoopRunning(bool running);

// Waits for the event while Qt events, router work and pending deletions keep running (the shut-down
// wait for the windows' closed events). A negative timeout waits for ever.
bool WaitPumpingEvents(platform::ManualResetEvent& event, std::chrono::milliseconds timeout);

// Runs Qt events and router work for a while (tests and modal helpers).
void ProcessEventsFor(std::chrono::milliseconds duration);

// A font of the layouts: face names of the original system map to the installed CJK face; size in pixels.
QFont MakeFont(const QString& face, int pixelSize, bool bold, bool underline, bool italic);
// The CJK face used for "宋体" and friends.
QString CjkFaceName();
// The font families that draw a chat font's face: the face name itself first (what the chat font names, read
// back from the text), then the installed faces that the font configuration, with the program's rules for the
// chat faces (resources/fonts/chat-fonts.conf), gives for it, so that "楷体" draws as a kai face and "宋体"
// as a serif one. A face the rules do not name gives itself alone (the layouts' mapping then applies). GUI
// thread.
QStringList ChatFontFamilies(const QString& face);

// MK_CONTROL / MK_SHIFT / MK_ALT of the keyboard right now (GetKeyState).
uint32_t KeyState();

// Runs a dialog that answers with an int, from any thread. On the GUI thread showModal() runs at once and
// must return the answer (it runs a nested loop, so this works before the main loop starts). From another
// thread the request crosses to the GUI thread, which starts the dialog without blocking (start(done) must
// call done(answer) exactly once, later or at once); the calling thread waits for the answer. Answers
// noAnswer at once on the GUI thread after the main loop has ended, from a worker while the main loop does
// not run, and whenever the router is shut down; a waiting worker is released with noAnswer when the loop
// ends or the router or the GUI side shuts down meanwhile, and when the dialog goes away unanswered.
int RunDialogFromAnyThread(const std::function<int()>& showModal,
                           const std::function<void(std::function<void(int)> done)>& start, int noAnswer = 0);

}  // namespace toolkit
