// ShowMessageBox — the program's own message box, used instead of the desktop's by every window: errors,
// warnings, confirmations and a choice between two options. ShowDueNotifyMessageBox shows the same box
// for the server's account-expiry notice (short text, a "查看详情" link to the full text, a tick "我已知晓，
// 不再提醒").
//
// Box types: 0 information (blue "!"), 1 warning or error (red "!"), 2 question (blue "?"), 3 choice:
// question picture and two options (the first one selected). Buttons: 0 OK alone, 1 OK and Cancel.
// Answers: 0 for Cancel, the close button or any other way of closing (also 0 when the box cannot be
// made); 1 for OK; in type 3 OK answers 1 with the first option selected and 2 with the second. The
// notice answers 1 only when closed with OK while the tick is set.
//
// Threads: any thread may call, the box itself always lives on the GUI thread.
// - On the GUI thread the box runs modally (a nested loop; posted messages keep being handled; the owner
//   is disabled until it closes). This works before the main loop has started (start-up boxes) too.
// - From another thread the box is opened on the GUI thread without blocking it, and the calling thread
//   waits until it is closed (the owner, if any, is disabled meanwhile).
// - 0 at once, without a box, when there is no application, when the main loop has ended (shut-down), when
//   a worker calls while the main loop is not running, or when the message router is shut down. A worker
//   waiting for an open box is released with 0 as soon as the main loop ends or the router shuts down, so
//   shut-down never waits for a user.
//
// Texts are shown as they are (a "%" or a "<b>" stays visible as itself). The QString form is for texts the
// program writes itself; the Gbk form takes the program's GBK record texts.
#pragma once

#include <QString>

#include <memory>
#include <string>

#include "foundation/CQDLiveText.h"
#include "toolkit/UIDefine.h"

// How a box differs from one that the user's own action opened (the default).
struct MessageBoxManner {
    // Raised for a peer, the server or an automatic log-in while the user may be typing in any window: the
    // box shows without the focus, asks for attention and leaves its owner usable; no key answers it until the
    // user has turned to it (a click on it, or brought forward by him), and once he answered it there the focus
    // goes back to the window he was typing in.
    bool unasked = false;
    // Escape answers the box as Cancel (0) instead of being swallowed.
    bool escapeCancels = false;
    // The program's last word, asked on the GUI thread by its shut-down: shown (modal) also once the main loop
    // has ended, but never without a screen to show it on (the offscreen platform of tests and services), where
    // it answers 0 at once, so that a quit nobody watches does not wait for an answer. A second request of the
    // desktop to end the program ends it at once, box or not (platform/QuitSignals.h).
    bool atEnd = false;
    // A text (GBK) that may grow while the box is open: the box shows what it holds when it opens in place of
    // the text given, and each change of it, sized again. None: the text given.
    std::shared_ptr<CQDLiveText> liveText;
};

int ShowMessageBox(HWND parent, const QString& text, const QString& title, int type, int buttons,
                   const QString& firstOption = QString(), const QString& secondOption = QString(),
                   const MessageBoxManner& manner = MessageBoxManner());

int ShowMessageBoxGbk(HWND parent, const std::string& text, const std::string& title, int type, int buttons,
                      const std::string& firstOption = std::string(), const std::string& secondOption = std::string(),
                      const MessageBoxManner& manner = MessageBoxManner());

// The account-expiry notice (texts GBK, as the server sends them), an unasked box. Called on a thread of its own.
int ShowDueNotifyMessageBox(HWND parent, const std::string& shortText, const std::string& fullText);
