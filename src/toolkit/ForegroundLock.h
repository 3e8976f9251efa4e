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
