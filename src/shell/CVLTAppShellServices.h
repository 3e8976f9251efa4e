// CVLTAppShellServices — the application's answer to what the data layer asks of the shell
// (CVLTShellServices): the program's message box from any thread, the screen's resolution, the taskbar
// button, the main window's presence hooks and the log conversion's progress window (the main window
// fills those in when it exists).
//
// The message box is the program's own (shell/ShowMessageBox.h): from a worker it crosses to the GUI thread
// and blocks the caller until it is answered; while the GUI loop does not run (start-up before the loop,
// shut-down) a worker gets 0 at once instead of blocking, so a worker that reports during shut-down is
// released. On the GUI thread the box runs its own modal loop, also before the program's loop starts.
// The box is the desktop's (shell/Desktop.h), which tests give the program.
//
// Ownership: the program object owns it and the application hands it to the data manager; the desktop is
// the program's. Threads: any.
#pragma once

#include <string>

#include "data/CVLTShellServices.h"

struct Desktop;

class CVLTAppShellServices : public CVLTShellServices {
public:
    explicit CVLTAppShellServices(const Desktop& desktop) : m_desktop(desktop) {}

    int ShowMessageBox(platform::HWND owner, const std::string& text, const std::string& title, int iconKind,
                       int buttons, const std::string& option1 = std::string(),
                       const std::string& option2 = std::string()) override;
    int ShowUnaskedMessageBox(platform::HWND owner, const std::string& text, const std::string& title, int iconKind,
                              int buttons) override;
    int ShowUnaskedMessageBox(platform::HWND owner, const std::shared_ptr<CQDLiveText>& text, const std::string& title,
                              int iconKind, int buttons) override;
    int GetScreenDpi() override;
    // The main-window parts go to the main window's services (nothing happens without a main window).
    bool HasMainWindow() override;
    void SetUserState(int state, int send) override;
    void ShowSignature(const std::string& text) override;
    void DeleteTaskbarTab(platform::HWND hwnd) override;
    void OpenTransferDBWindow() override;
    void SetTransferDBProgress(int percent) override;
    void CloseTransferDBWindow(int result) override;

private:
    const Desktop& m_desktop;
};
