// CVLTMainServices — the windows' side of what the chat link and its exchanges ask of them
// (IVLTLinkServices, IVLTExchangeServices), and the main-window parts of the shell services the data manager
// calls (HasMainWindow, SetUserState, ShowSignature, DeleteTaskbarTab). It also gives the history views
// their day-file store (InstallHistoryStore).
//
// No method touches a window on the calling thread. Work for the main window is queued to the GUI thread,
// where the main window is looked up again (MainInterface::Current): a window that closed meanwhile is not
// touched, and the work is dropped. The main window's handle is read atomically and is cleared when the
// window closes, so the link's posts to a gone window are refused and it frees its payloads.
//
// Boxes go through the data manager's shell services (the program's message box, which crosses threads
// itself): PostMessageBox queues and returns at once, AskOkCancel and ShowDueNotifyMessageBox wait. The
// link's notices (PostMessageBox) are shown one at a time, in the order they came, by a worker thread; up to
// kWaitingNotices wait behind the one shown. The link's boxes come from what a peer or the server did, so they
// are unasked ones: above the main window, they leave the keyboard in the window the user is typing in, no
// key answers them until the user has turned to them, and Escape answers them as Cancel. A question is the
// logged-in session's: once the main window has gone or the loop has ended, AskOkCancel shows none and answers
// one still open with -1 (left unanswered), never with a Cancel the user did not give.
//
// Ownership: refers to the data manager, which outlives it; the application owns one and hands it to the
// link (CVLTUserLink's services) and to its exchanges. Threads: any.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/CQDBoxQueue.h"
#include "foundation/CQDLiveText.h"
#include "link/IVLTExchangeServices.h"
#include "link/IVLTLinkServices.h"
#include "link/VLTSendFailures.h"

class CVLTDataManager;

class CVLTMainServices : public IVLTLinkServices, public IVLTExchangeServices {
public:
    // The link's notices that may wait behind the one on the screen. Only a flood reaches it (a notice holds
    // at most about a kilobyte, so a few megabytes in all); one that comes past it is dropped (logged).
    static constexpr std::size_t kWaitingNotices = 4096;

    explicit CVLTMainServices(CVLTDataManager& data);
    ~CVLTMainServices() override;

    // Where the log-in and user-search windows are (set by their owners; none by default).
    void SetLoginWindowFinder(std::function<platform::HWND()> finder);
    void SetSearchWindowFinder(std::function<platform::HWND()> finder);
    // The chat windows' side (greying a failed message, system lines, closing the create-flock dialog):
    // queued to the GUI thread and run there by the handler the chat windows install; logged without one.
    void SetChatWindowWork(std::function<void(const SEND_FAILED_INFO&)> markFailed,
                           std::function<void(int chatType, const std::string& key, int kind, const std::string& text)> systemLine,
                           std::function<void()> closeCreateFlock);

    // IVLTLinkServices / IVLTExchangeServices.
    platform::HWND GetMainWindow() override;
    platform::HWND GetLoginWindow() override;
    platform::HWND GetSearchWindow() override;
    void PostMessageBox(const std::string& text, const std::string& title, int iconKind) override;
    void PostMessageBox(const std::string& text, const std::string& title) override;
    int AskOkCancel(const std::string& text, const std::string& title) override;
    int ShowDueNotifyMessageBox(const std::string& shortText, const std::string& longText) override;
    void ShowUserOffline() override;
    void UpdateChatFriendInfo() override;
    void MarkSendFailedMessages(const std::vector<SEND_FAILED_INFO>& infos) override;
    // One box for the messages of one outage: those the link loses while its box is still open (or waiting
    // behind another notice) are named in it too; once it is answered, the next loss has a box of its own.
    void PostSendFailedBox(const std::vector<vlt::FailedUserMessage>& messages, const std::string& title) override;
    void UpdateMyInfo() override;
    void CloseCreateFlockDialog() override;
    void InsertSystemMessage(int chatType, const std::string& key, int noticeKind, const std::string& text) override;

    // The main-window parts of the shell services (CVLTShellServices), for the application's implementation
    // to forward to. Any thread: off the GUI thread the work is queued.
    static bool HasMainWindow();
    static void SetUserState(int state, int send);
    static void ShowSignature(const std::string& gbkText);
    static void DeleteTaskbarTab(platform::HWND hwnd);
    // The log conversion's progress window in the main window's slot: opened (from a worker while the
    // message loop runs: at once, the caller waiting; otherwise by the main window's timer 1060), advanced,
    // closed with the slot emptied. Progress and closing are queued to the GUI thread; nothing without a
    // main window or a window.
    static void OpenTransferDBWindow();
    static void SetTransferDBProgress(int percent);
    static void CloseTransferDBWindow(int result);

    // Every history view ("ChatHistoryEdit" in a layout) made from now on reads the data manager's day files.
    static void InstallHistoryStore(CVLTDataManager& data);

private:
    CVLTDataManager& m_data;
    std::mutex m_lock;
    std::function<platform::HWND()> m_loginFinder;
    std::function<platform::HWND()> m_searchFinder;
    std::function<void(const SEND_FAILED_INFO&)> m_markFailed;
    std::function<void(int, const std::string&, int, const std::string&)> m_systemLine;
    std::function<void()> m_closeCreateFlock;
    // The send-failure box not answered yet and the messages it names (shared with its job in the queue).
    struct FailedBox {
        std::mutex lock;
        std::shared_ptr<CQDLiveText> text;   // null while none is open or waiting
        std::vector<vlt::FailedUserMessage> named;
    };
    const std::shared_ptr<FailedBox> m_failedBox = std::make_shared<FailedBox>();
    CQDBoxQueue m_noticeBoxes{"link notice", kWaitingNotices};
};
