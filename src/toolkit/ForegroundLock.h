// ForegroundLock — who may take the keyboard focus. A window of the program is raised and given the focus
// only while the program is the active application, or when the user has just given the program input: a
// mouse press or key press in one of its windows, a click on its tray icon. Otherwise what it shows appears
// without the focus and asks for the user's attention, so that a message, a request or a toast arriving
// while the user types in another program never takes the keys from it (they would go to the wrong person).
// Starting the program is the user's input too: until the program has been the active application once,
// its windows may take the focus (the log-in window, or the main window of a log-in from the command line).
//
// The windows of the toolkit ask through CWindowWnd (ShowWindow, BringToFront, ShowModal); code that
// activates a widget itself asks MayTakeFocus first.
//
// It also tells why a window became the active one when the user did not choose it: when the window that had
// the keys goes (closed, hidden or minimised) the desktop gives them to another window, and keys the user
// meant for the window that went reach that one (a second Escape after the Escape that closed a chat).
//
// A window that takes the keys as it comes up over the window the user types in (a box of the user's own action)
// gives them back to that window when it goes, before it hides: hidden first, the keys would fall to the desktop
// for a moment, and the desktop's choice is its own (openbox, when nothing has the keys, passes over a tool window
// such as the main window beside the tray while another window of the program can take them, a chat window).
//
// A press of the mouse anywhere in a window of the toolkit, its editors included, is the user's turn to that
// window (CWindowWnd::OnUserPress): a window that left the keys where they were takes them from then on.
//
// Threads: GUI thread only.
#pragma once

#include <chrono>

class QWidget;

namespace toolkit {

// Watches the user's input to the program (one filter on the application). Called by InitGui.
void InstallForegroundLock();
// True when a window of the program may take the focus now.
bool MayTakeFocus();
// The user acted on the program outside its windows (the tray icon): as a click in one of them.
void NoteUserInput();
// How long after the user's input the program may still take the focus (1.5 s; tests shorten it).
void SetUserInputGrace(std::chrono::milliseconds grace);
// Forgets the input so far and the start-up's allowance (tests).
void ResetForegroundLock();
// True when the window's latest activation came to it because the window of the program that had the keys
// had just gone, while the program was the active application and with no input of the user in between:
// the desktop handed it the keys. Asked by the window as it is activated (its WindowActivate event).
bool ActivatedByHandOver(const QWidget* window);

// `window` takes the keys as it comes up (a box of the user's own action over `owner`): `owner` (may be null) is
// disabled until it goes, and the keys go back, as it goes, to the window that had them just before it took them
// (one the user turned to while it was coming, with Alt+Tab), else to the window that has them now, else to the
// owner, whichever can take them then.
void ReturnKeysOnClose(QWidget* window, QWidget* owner);
// Called as the window goes, before it hides (or once it went): enables its owner again and, when the window has
// the keys, gives them on as ReturnKeysOnClose says. Nothing for a window that was never noted. The window is not
// used beyond the comparison of its address.
void HandKeysOn(const QWidget* window);

// While one lives, no window of the program takes the focus, whatever the user last did: what the program
// opens by itself (a chat for an arriving message) is shown without the focus and asks for attention, so the
// keys the user is typing never go into it.
class NoFocusScope {
public:
    NoFocusScope();
    ~NoFocusScope();
    NoFocusScope(const NoFocusScope&) = delete;
    NoFocusScope& operator=(const NoFocusScope&) = delete;
};

}  // namespace toolkit
