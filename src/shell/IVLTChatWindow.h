// IVLTChatWindow — what the main window needs of the window that shows a conversation: a friend's or a
// flock's chat window, or the merged window that holds several conversations. The chat windows implement
// it (beside their toolkit window base) and are registered in the application's window registry: a chat
// window under VLTWindowKind::ChatInterface with CVLTWindowRegistry::ConversationKey, the merged window in
// its slot. IVLTChatWindowFactory makes them. Until the chat windows exist no factory is installed, and a
// received message stays unshown in the data manager.
//
// Ownership: the window owns itself (toolkit life); the main window holds no pointer beyond one handler.
// Records handed in are the window's from then on (unique_ptr) or copied (const reference).
// Threads: GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CWindowWnd;
class CVLTChatHistoryInfo;
struct FLOCK_DETAIL_INFO;
struct FRIEND_INFO;
struct USER_CHAT_BULLETIN;
struct USER_DETAIL_INFO;
struct USER_PRODUCT_INFO;

class IVLTChatWindow {
public:
    virtual ~IVLTChatWindow() = default;

    virtual CWindowWnd* GetWindow() = 0;
    // The conversation in front (the merged window's selected one).
    virtual int GetChatType() const = 0;
    virtual std::string GetChatId() const = 0;
    // Every conversation the window holds (one for a chat window), as (chat type, id).
    virtual std::vector<std::pair<int, std::string>> GetConversations() const = 0;
    // True while the window stands only as its small minimised window.
    virtual bool IsMinimisedOnly() const = 0;
    virtual bool IsActiveWindow() const = 0;
    // Starts the window's (or its minimised window's) flashing.
    virtual void StartFlash() = 0;

    // Turns a minimised-only window into its real window (title, size ChatWidth × ChatHeight, centred).
    virtual bool ShowRealWindow(const std::string& title, int width, int height) = 0;
    // The merged window brings a conversation to the front.
    virtual void ShowConversation(int chatType, const std::string& id) = 0;
    // Focus to the receive view and the window's timer 1041 (50 ms).
    virtual void FocusReceiveView() = 0;
    // The own speaking ban in the flock in front (until: seconds since 1970).
    virtual void UpdateBanUserState(int banned, int32_t until) = 0;

    // A received message of the conversation in front: kept in its message list, rendered (the scroll
    // position kept when the user had scrolled up), the mention notice armed for a flock message with
    // mention kind 1 or 2 (the record's mention state becomes 4), flashing when the window is not active.
    virtual void ShowReceivedMessage(std::unique_ptr<CVLTChatHistoryInfo> record, int mention) = 0;
    // An unshown message moved in when the conversation is shown: the same, but never written again.
    virtual void ShowUnshownMessage(std::unique_ptr<CVLTChatHistoryInfo> record, int mention) = 0;
    // The merged window: a message of a conversation that is not in front (its list entry counts it).
    virtual void AddUnShowChatMsg(const std::string& unshownKey, std::unique_ptr<CVLTChatHistoryInfo> record) = 0;
    // A message of the user's own (the automatic reply) into the window's conversation of that type and id,
    // whichever conversation is in front: kept there, shown when it is the one in front and, with write,
    // stored in its history. False when the window does not hold the conversation (nothing done).
    virtual bool SaveAndShowFriendMsg(int chatType, const std::string& id, const CVLTChatHistoryInfo& record, bool write) = 0;
    // The receipt of a sent piece came back: the sent record (time, stamp) is marked received.
    virtual void MarkReceipt(const std::string& conversation, int32_t sendTime, int stamp) = 0;

    // What the server says about a conversation the window holds (in front or not); a window that does not
    // hold it ignores the call. The main window's handlers of server events call these.
    virtual void SetFriendRecord(const FRIEND_INFO& info) { (void)info; }
    virtual void SetUserDetailInfo(const USER_DETAIL_INFO& detail, const std::string& ascription)
    {
        (void)detail;
        (void)ascription;
    }
    virtual void SetUserChatBulletin(const USER_CHAT_BULLETIN& bulletin) { (void)bulletin; }
    virtual void SetUserProductInfo(const USER_PRODUCT_INFO& info) { (void)info; }
    virtual void SetFlockDetailInfo(const FLOCK_DETAIL_INFO& info) { (void)info; }
    virtual void UpdateFlockMemberList(const std::string& flockId) { (void)flockId; }
    // The friend's typing notice (1 typing, 0 stopped).
    virtual void SetPeerTyping(const std::string& account, int state)
    {
        (void)account;
        (void)state;
    }
    // The main window's periodic refresh: conversations whose presence-refresh flag is set redraw the peer's
    // presence or the flock's online count, and the flag is cleared.
    virtual void RefreshPresence() {}
    // A picture of a shown message arrived: the conversation in front is drawn again.
    virtual void PictureArrived() {}
    // Closes a conversation (a flock that was removed): the merged window drops it, a chat window closes.
    virtual void CloseConversation(int chatType, const std::string& id)
    {
        (void)chatType;
        (void)id;
    }

    // The transfer list of a friend's chat (the chat windows with a transfer pane fill these in): redraw the
    // entry of one transfer key after a progress report, or rebuild the whole list.
    virtual void UpdateTransFileNode(const std::string& key) { (void)key; }
    virtual void UpdateTransFileList() {}

    // Ctrl+Alt+P reached the main window: the window starts the capture itself (its timer 1030).
    virtual void StartScreenshot() {}
};

class IVLTChatWindowFactory {
public:
    virtual ~IVLTChatWindowFactory() = default;
    // Makes the window of a conversation with its native window: the merged window in the merged mode,
    // else a chat window; with minimised, only its small minimised window. Null when it cannot be made.
    virtual IVLTChatWindow* CreateChatWindow(int chatType, const std::string& id, const std::string& title,
                                             bool merged, bool minimised) = 0;
    // Moves every open conversation into one merged window (mode 1) or into chat windows of their own (0).
    virtual void ChangeChatShowMode(int mode) { (void)mode; }
    // The capture tool with no chat receiving the picture (the main window's Ctrl+Alt+P): 1 or 2.
    virtual int RunCaptureTool() { return 2; }
};
