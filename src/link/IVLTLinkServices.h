// IVLTLinkServices — what the chat link needs of the windows beyond window messages: where the log-in and
// main windows are, the program's message box, the notice box, and the few window operations the link
// starts itself. The shell implements it; tests hand in a recording fake.
//
// No implementation may touch a window on the calling thread: the link calls these from its receive,
// send and supervision threads and from the notice thread. PostMessageBox, ShowUserOffline,
// UpdateChatFriendInfo and MarkSendFailedMessages queue their work to the GUI thread and return at once;
// ShowDueNotifyMessageBox waits for the GUI thread's answer (it is only called on a thread of its own).
//
// Threads: any.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/MessageRouter.h"

namespace vlt {
struct FailedUserMessage;
}

// A message of the user whose sending failed, as its chat window needs it to grey the shown text.
struct SEND_FAILED_INFO {
    int chatType = 0;           // 0 to a friend, 1 to a flock
    std::string sender;         // account
    std::string receiver;       // the friend's account or the flock's id: the conversation that shows the message
    int32_t time = 0;           // send time, seconds since 1970
    int stamp = -1;             // the three digits of "[bs%03d]", -1 without a stamp
};

class IVLTLinkServices {
public:
    virtual ~IVLTLinkServices() = default;

    // The windows the link reports to; nullptr while there is none.
    virtual platform::HWND GetMainWindow() = 0;
    virtual platform::HWND GetLoginWindow() = 0;

    // The program's message box with one OK button and no owner; texts are GBK and shown as text.
    virtual void PostMessageBox(const std::string& text, const std::string& title, int iconKind) = 0;
    // The notice box (short text, long text behind a button, the "don't remind me" tick): 1 when ticked.
    virtual int ShowDueNotifyMessageBox(const std::string& shortText, const std::string& longText) = 0;
    // Shows the user offline without telling the server (the start of a reconnection).
    virtual void ShowUserOffline() = 0;
    // Lets the open chats take over the friends' current records (after the friend list).
    virtual void UpdateChatFriendInfo() = 0;
    // Greys sent messages whose sending failed, each in its conversation's chat window (all of them in one go: a cut may
    // lose thousands).
    virtual void MarkSendFailedMessages(const std::vector<SEND_FAILED_INFO>& infos) = 0;
    // Tells the user of his messages the link lost (vlt::SendFailedBoxText) in a box with the title, which
    // returns at once. By default in a box of their own (VLTSendFailures.cpp); the shell names those of a
    // later loss in the box still open.
    virtual void PostSendFailedBox(const std::vector<vlt::FailedUserMessage>& messages, const std::string& title);
};
