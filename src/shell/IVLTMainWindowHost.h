// IVLTMainWindowHost — what the tray icon, the unread list and the routing of received messages need of
// the main window: the window that owns their timers and menus, showing it, opening a conversation, the
// recent-conversation tree, the toast and the server requests of an opened chat. MainInterface implements
// it; tests hand in a stand-in.
//
// Threads: GUI thread only.
#pragma once

#include <string>

class CTrayIcon;
class CWindowWnd;
class CVLTChatHistoryInfo;
struct CHAT_FLAG_INFO;

class IVLTMainWindowHost {
public:
    virtual ~IVLTMainWindowHost() = default;

    // The main window (timers 1024/1055/1056 run on it, the tray menu belongs to it); null while none.
    virtual CWindowWnd* GetMainWnd() = 0;
    // The main window's own tray icon when it keeps one (the tray then works on it); null: the tray keeps its
    // own icon.
    virtual CTrayIcon* GetTrayIcon() { return nullptr; }
    // Shows, restores and raises the main window (also from the edge where it is docked).
    virtual void ShowMainWindow() = 0;
    // Opens or brings forward a conversation (chatType 0 friend, 1 flock); minimised: only as its small
    // minimised window.
    virtual void OnShowChatInterface(int chatType, const std::string& id, bool minimised) = 0;
    // Rebuilds the recent-conversation tree from the data manager's recent list.
    virtual void UpdateRecentTree() {}
    // Shows or refreshes the toast of a conversation for a received message.
    virtual void ShowMsgPopUp(const CHAT_FLAG_INFO& /*key*/, const CVLTChatHistoryInfo& /*record*/) {}
    // The requests a newly opened chat sends: a flock's information, members and bans; a friend's details.
    virtual void RequestChatDetails(int /*chatType*/, const std::string& /*id*/) {}
    // The name the main window shows for the user (its UserNameLabel), GBK; the tray tip names it.
    virtual std::string GetShownUserName() { return std::string(); }
};
