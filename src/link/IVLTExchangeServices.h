// IVLTExchangeServices — what the chat link's smaller exchanges (CVLTLinkExchanges) need of the windows
// beyond window messages: where the main and search windows are, the program's message boxes, and the few
// window operations they start. The shell implements it; tests hand in a recording fake.
//
// No implementation touches a window on the calling thread: the exchanges call these from the link's
// receive thread and from their own worker threads. PostMessageBox, UpdateMyInfo, CloseCreateFlockDialog
// and InsertSystemMessage queue their work to the GUI thread and return at once. AskOkCancel waits for the
// user's answer: the exchanges call it only on a worker thread of their own, never on a link thread.
//
// Threads: any.
#pragma once

#include <cstdint>
#include <string>

#include "platform/MessageRouter.h"

class IVLTExchangeServices {
public:
    virtual ~IVLTExchangeServices() = default;

    // Windows; nullptr while there is none.
    virtual platform::HWND GetMainWindow() = 0;
    virtual platform::HWND GetSearchWindow() = 0;               // the user-search window

    // Boxes (texts GBK, shown as text). OK only, returns at once / OK and Cancel: 1 for OK, 0 for Cancel, -1
    // when the program's end came before the user answered (the question is left unanswered).
    virtual void PostMessageBox(const std::string& text, const std::string& title) = 0;
    virtual int AskOkCancel(const std::string& text, const std::string& title) = 0;

    // Window work queued to the GUI thread.
    virtual void UpdateMyInfo() = 0;                           // the main window's head from the own record
    virtual void CloseCreateFlockDialog() = 0;                 // the open create-flock dialog ends with 1
    // A grey line from "系统消息" in a conversation: chat type 0 friend / 1 flock, its key, the line's kind.
    virtual void InsertSystemMessage(int chatType, const std::string& key, int noticeKind, const std::string& text) = 0;

};
