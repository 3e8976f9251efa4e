// CVLTShellServices — what the data layer asks of the application shell: the program's own message box,
// the screen's resolution, the main window's presence hooks and the log conversion's progress window. The
// shell implements it and hands it to the data manager (CVLTDataManager::SetShellServices); tests hand in
// a recording fake. Without one, a message box
// answers 0 (Cancel) and the screen reads as absent.
//
// Threads: any thread may call ShowMessageBox; the implementation crosses to the GUI thread (blocking
// until the box is closed) and never touches a window from the calling thread. GetScreenDpi likewise.
#pragma once

#include <memory>
#include <string>

#include "foundation/CQDLiveText.h"
#include "platform/MessageRouter.h"

class CVLTShellServices {
public:
    virtual ~CVLTShellServices() = default;

    // Texts are GBK. iconKind 0..2 picks a picture, 3 adds the two options; buttons 0 OK, 1 OK and Cancel.
    // Returns 0 for Cancel or closing, 1 for OK, with iconKind 3 the chosen option (1 or 2).
    virtual int ShowMessageBox(platform::HWND owner, const std::string& text, const std::string& title, int iconKind,
                               int buttons, const std::string& option1 = std::string(),
                               const std::string& option2 = std::string()) = 0;

    // A box the program raises by itself while the user may be busy in one of its windows (the log
    // conversion's, which an automatic log-in can bring up mid-chat): it stands above the owner, takes the
    // keyboard from no other window of the program, and Escape answers it as Cancel (0). Else as above.
    virtual int ShowUnaskedMessageBox(platform::HWND owner, const std::string& text, const std::string& title, int iconKind,
                                      int buttons)
    {
        return ShowMessageBox(owner, text, title, iconKind, buttons);
    }
    // The same box with a text that may grow while it is open: it opens with what the text holds then and
    // follows each change. Without a box that follows, the text as it is when the box opens.
    virtual int ShowUnaskedMessageBox(platform::HWND owner, const std::shared_ptr<CQDLiveText>& text, const std::string& title,
                                      int iconKind, int buttons)
    {
        return ShowUnaskedMessageBox(owner, text->Get(), title, iconKind, buttons);
    }

    // Logical dots per inch of the primary screen (horizontal); 0 when the process has no screen.
    virtual int GetScreenDpi() = 0;

    // The main window's part of the automatic busy and away presence: whether it exists, setting the own
    // presence as its presence menu does (send 1: tell the server), and showing a text in its signature
    // controls. Without a main window nothing happens.
    virtual bool HasMainWindow() { return false; }
    virtual void SetUserState(int /*state*/, int /*send*/) {}
    virtual void ShowSignature(const std::string& /*text*/) {}
    // Takes a window's button off the taskbar (the skip-taskbar hint).
    virtual void DeleteTaskbarTab(platform::HWND /*hwnd*/) {}

    // The log conversion's progress window, which the main window opens (its timer 1060) into a slot of
    // its own: open it, set its progress (0..100), close it with a result and empty the slot. Handed to
    // the GUI thread; nothing happens without a main window or once the user has closed the window.
    virtual void OpenTransferDBWindow() {}
    virtual void SetTransferDBProgress(int /*percent*/) {}
    virtual void CloseTransferDBWindow(int /*result*/) {}
};
