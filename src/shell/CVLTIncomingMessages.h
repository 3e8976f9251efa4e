// CVLTIncomingMessages — the main window's handling of every chat text that reaches the client
// (WM_VLT_RECV_MESSAGE: friend and flock messages, their stored forms paced by the data manager, the link's
// own system lines, receipts and error reports for the administrator). It answers a stamped friend message
// with its "[hz%03d]" receipt, consumes receipts, writes the history (day file, and the database while
// DBFlag is 2) and the recent list, computes the "@" mention, and then, by the conversation's window and
// the user's alert settings: shows the message in its window, or keeps it unshown and opens the window,
// shows the toast with the sound and flashes the tray, flashes the tray only, or waits silently. While the
// user is away it sends the automatic reply.
//
// Alert of a message whose conversation has no window (DecideAlert): a friend's by PopwinWhenUserMsg (0 open
// the window, 1 toast); a flock's by its alert mode (0 open, 1 toast, 2 tray, 3 silent — but open when the
// message mentions the user). When a conversation should open and no window can be made (no chat windows
// yet), the tray flashes instead, so a waiting message is never silent.
//
// A stored message from the keep-message queue (its record carries the queue's ticket) has its place in its
// day file noted in the queue's file before its record is written, and is marked done there once written, or
// at once when it gets no record. A message, stored or live, whose record could not be written (a full disk)
// goes to the queue, which keeps it (in its file too when it can) and hands it out again after a while, in
// order; it is shown, and its receipt goes, only once its record stands (CVLTKeepMsgQueue).
//
// Error reports ("【ERROR MSG】") are filed only by the administrator's own client, for a friend message that
// starts with "[bs%03d]" and the marker; anywhere else the text is an ordinary message. No automatic reply
// goes to a system line or to a message of the user's own.
//
// Ownership: owned by the main window; takes the two payloads of each message and frees them on every path.
// Threads: GUI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/MessageRouter.h"

class CVLTChatHistoryInfo;
class CVLTChatRouter;
class CVLTDataManager;
class CVLTMainTray;
class IVLTChatWindow;
class IVLTMainWindowHost;
struct CHAT_FLAG_INFO;
struct KEEP_MSG_ITEM;

class CVLTIncomingMessages {
public:
    enum class Alert { OpenWindow, ToastAndTray, TrayOnly, Silent };

    CVLTIncomingMessages(CVLTDataManager& data, CVLTChatRouter& router, CVLTMainTray& tray, IVLTMainWindowHost& host);

    // WM_VLT_RECV_MESSAGE: wParam a heap CHAT_FLAG_INFO, lParam a heap CVLTChatHistoryInfo; both freed here.
    void DealRecvMsg(platform::WPARAM wParam, platform::LPARAM lParam);
    void DealRecvMsg(std::unique_ptr<CHAT_FLAG_INFO> key, std::unique_ptr<CVLTChatHistoryInfo> record);
    // The automatic reply to a friend: kept, shown and written in his own conversation where a window holds
    // it (whichever conversation is in front), else kept unshown and written; then sent. 1, or 0 when
    // nothing was sent.
    int AutoReplyMsg(const std::string& account);

    // The mention of the user in a record: 0 none, 1 the user (account or nickname), 2 everyone ("所有人" or
    // "all"), from the text between the first "[@" and the next "]". Cached in the record's nAtState (1, 2,
    // or 3 for none); 0 for a record already shown with its mention (4) and for the user's own messages.
    static int GetAtMeState(CVLTChatHistoryInfo& record, const std::string& ownAccount, const std::string& ownNick);
    static Alert DecideAlert(int chatType, int popwinWhenUserMsg, int flockMode, int mention);
    // True when a text is an error report this client files: the administrator's own client, a friend
    // message, "[bs%03d]" followed by the marker.
    static bool IsAdminErrorReport(const CVLTChatHistoryInfo& record, int chatType, const std::string& ownAccount,
                                   const std::string& adminName);
    // The end of the program: stored messages the main window has not taken yet (and live ones it did not
    // take) are written to the history as DealRecvMsg writes them (receipts consumed, error reports filed, a
    // stamped friend message receipted once written), and counted unread in the recent list, since nobody
    // saw them. Returns how many were written; -1 when a write failed, after which that one and the rest went
    // back to the queue (which keeps them for the next start).
    static int StoreLeftOnQuit(CVLTDataManager& data, std::deque<std::unique_ptr<KEEP_MSG_ITEM>> left);

private:
    void KeepUnshown(const std::string& unshownKey, const CHAT_FLAG_INFO& key, const CVLTChatHistoryInfo& record);
    // The "[hz%03d]" receipt of a stamped friend message whose record stands in the history.
    static void SendReceipt(CVLTDataManager& data, const CVLTChatHistoryInfo& received);
    bool WriteHistoryAndRecent(const CHAT_FLAG_INFO& key, const CVLTChatHistoryInfo& record);
    static bool WriteHistoryOf(CVLTDataManager& data, const CHAT_FLAG_INFO& key, const CVLTChatHistoryInfo& record);
    // The checks before a record is written: false for a bad conversation, a receipt or a filed error report.
    static bool IsToBeWritten(CVLTDataManager& data, const CHAT_FLAG_INFO& key, CVLTChatHistoryInfo& record);
    void NoWindow(const std::string& unshownKey, const CHAT_FLAG_INFO& key, const CVLTChatHistoryInfo& record, int mention);
    void OtherInFront(IVLTChatWindow* window, const std::string& unshownKey, const CHAT_FLAG_INFO& key,
                      const CVLTChatHistoryInfo& record, int mention);

    CVLTDataManager& m_data;
    CVLTChatRouter& m_router;
    CVLTMainTray& m_tray;
    IVLTMainWindowHost& m_host;
};
