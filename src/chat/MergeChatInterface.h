// MergeChatInterface — the one chat window of the merged mode (MergeDisplayChatWin 1): the chat window's
// panes show the conversation in front, and the column MergeLayout lists every open conversation
// (MergeFriendTree, one CMergeChatTreeNodeUI each: icon, name, unread count or "@" mark, close button).
//
// Switching saves the leaving conversation's unsent input (never a speaking ban's text) and ends its typing
// notice at once, then shows the next one with its own ban state; closing a conversation (or the window)
// leaves its unsent input with the chat windows for the next time it opens. Messages of conversations in the
// background are kept in their records and mark their items; the column shows (the window 200 px wider,
// its left edge 100 px further left, unless maximised, and never beyond the screen's work area) while two or
// more conversations are open.
//
// Invariant: the map and the list hold the same conversations, keyed by CVLTWindowRegistry::ConversationKey.
// Ownership: conversations are shared; handing one to a chat window (TakeConversation) or taking one from
// it (AddChatData) moves a reference, so nothing is freed twice. Threads: GUI thread only; the map's lock
// orders the main window's walks with the window's own changes.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chat/ChatInterface.h"
#include "foundation/CTimeValue.h"

class CMergeChatTreeNodeUI;

class MergeChatInterface : public ChatInterface {
public:
    // The merged window, with the conversation it opens for (or none: a switch to the merged mode).
    MergeChatInterface(CVLTChatWindows& owner, std::shared_ptr<CHAT_DATA> first);
    ~MergeChatInterface() override;

    void InitWindow() override;
    bool CanClose() override;
    void OnItemSelect(TNotifyUI& msg) override;
    void SendMsg() override;
    void CloseCurrentChat() override;
    void OnTimer(uintptr_t id) override;

    std::vector<std::pair<int, std::string>> GetConversations() const override;
    void ShowConversation(int chatType, const std::string& id) override;
    void AddUnShowChatMsg(const std::string& unshownKey, std::unique_ptr<CVLTChatHistoryInfo> record) override;
    std::shared_ptr<CHAT_DATA> FindConversation(const std::string& id) const override;
    void RefreshPresence() override;
    void CloseConversation(int chatType, const std::string& id) override;

    // The map.
    int AddToChatDataMap(std::shared_ptr<CHAT_DATA> chat);
    std::shared_ptr<CHAT_DATA> GetFromChatDataMap(int chatType, const std::string& id) const;
    std::size_t GetChatCount() const;
    // A conversation of a chat window being merged: into the map and the list; the column when needed.
    void AddChatData(std::shared_ptr<CHAT_DATA> chat);
    // Hands a conversation to a chat window of its own: it leaves the map and the list, not freed.
    std::shared_ptr<CHAT_DATA> TakeConversation(int chatType, const std::string& id);

    // Shows a conversation of the map (byClick: the user picked its item).
    void ShowChat(const std::shared_ptr<CHAT_DATA>& chat, bool byClick);
    // Closes one conversation; asks first when it holds unread messages. False when the user kept it.
    bool CloseMergeChat(int chatType, const std::string& id);
    void UpdateChatIcon(const CHAT_DATA& chat);
    CMergeChatTreeNodeUI* FindItem(int chatType, const std::string& id) const;
    bool IsListShown() const;

protected:
    bool IsMergedWindow() const override { return true; }
    void OnRestored() override;
    void OnClearUnread() override;
    void OnMergeItemClose(CControlUI* button) override;
    void KeepDrafts() override;

private:
    static std::string KeyOf(const CHAT_DATA& chat);
    void LeaveCurrent();
    void ShowListWhenNeeded();
    void HideListWhenOne();
    void Resort();
    void SelectItemOf(const CHAT_DATA& chat);
    CMergeChatTreeNodeUI* ItemAt(int index) const;

    std::map<std::string, std::shared_ptr<CHAT_DATA>> m_chats;
    mutable std::recursive_mutex m_ChatInterfaceDataLock;
    CTimeValue m_lastListUpdate;
};
