// ChatMinInterface — the stand-in of a chat that is hidden but keeps a taskbar button of its own (layout
// 387): a 20 × 20 window that is made minimised, never takes the activation and never restores. Its
// button carries the chat's title and icon (170 for a friend chat in separate mode, 171 in the merged mode
// or for a flock) and flashes on timer 1023 while messages wait. Restoring it from the taskbar opens the
// chat (separate mode) or runs the main window's Alt+W action (merged mode); every system command, close
// included, is swallowed, so the window goes only when its chat shows again or closes.
//
// Ownership: the window deletes itself (on the GUI thread, after its final message); the chat window keeps a
// pointer and, when the chat is shown or closed, lets go of it (Release) and closes it, so a late system
// command or timer never reaches a chat window that is gone. Threads: GUI thread only.
#pragma once

#include <string>

#include "toolkit/WindowImplBase.h"

class ChatInterface;

class ChatMinInterface : public WindowImplBase {
public:
    static constexpr uintptr_t kFlashTimer = 1023;   // TM_FLASHWINDOW
    static constexpr int kFlashPeriodMs = 200;

    explicit ChatMinInterface(ChatInterface& owner);

    // Makes the window without a parent, titled, minimised; false when it could not be made.
    bool Open(const QString& title);
    // The icon the button shows for a conversation kind and display mode.
    static int IconPicture(int chatType, bool merged);

    QString GetWindowClassName() const override { return "ChatMinInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override { return "387"; }
    void InitWindow() override;
    LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    void OnFinalMessage(HWND hWnd) override;
    void OnTimer(uintptr_t id);
    // The desktop's system commands: a restore opens the chat; none acts on this window.
    void OnSysCommand(uint32_t command);
    // The chat window lets go: no flashing, no restore, and the window closes at once.
    void Release();

private:
    ChatInterface* m_pOwner;
    bool m_bClosing = false;
};
