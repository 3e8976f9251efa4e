// CVLTChatRouter — the main window's opening and routing of conversations: finds the window that shows a
// conversation (the merged window while MergeDisplayChatWin is set, else the chat window registered under
// the conversation's key), opens or brings it forward (OnShowChatInterface), places new chat windows in a
// cascade, and moves a conversation's unshown messages into its window when it is shown
// (ChangeMsgShowState), stopping the tray's flashing when nothing alerts any more.
//
// The chat windows themselves come from an IVLTChatWindowFactory; without one, a conversation cannot be
// opened ("New error" is logged) and its messages stay unshown.
//
// Unshown messages are detached from the data manager's map under its lock and handed to the window as
// owned records, so neither a concurrent writer nor the window ever sees a list that another frees.
//
// Ownership: owned by the main window; keeps no window pointer across calls (the registry is asked each
// time). Threads: GUI thread only.
#pragma once

#include <QRect>

#include <string>
#include <vector>

class CVLTDataManager;
class CVLTMainTray;
class CVLTWindowRegistry;
class IVLTChatWindow;
class IVLTChatWindowFactory;
class IVLTMainWindowHost;

class CVLTChatRouter {
public:
    CVLTChatRouter(CVLTDataManager& data, CVLTWindowRegistry& registry, CVLTMainTray& tray, IVLTMainWindowHost& host);

    void SetChatWindowFactory(IVLTChatWindowFactory* factory) { m_pFactory = factory; }
    bool IsMergedMode() const;
    // The merged window in the merged mode, else the conversation's chat window; null when none is open.
    IVLTChatWindow* FindTarget(int chatType, const std::string& id) const;
    // Every open chat window (the merged window and the separate ones).
    std::vector<IVLTChatWindow*> OpenWindows() const;
    // The window Ctrl+Alt+P captures for: the merged window in the merged mode, else the first registered
    // chat window; null when none is open.
    IVLTChatWindow* FindCaptureTarget() const;
    // The capture tool without a receiving chat (2 when the chat windows are not installed).
    int RunCaptureTool();
    // Opens or brings forward a conversation; true when it ends shown (not only minimised).
    bool OnShowChatInterface(int chatType, const std::string& id, bool minimised);
    // Moves the conversation's unshown messages into the window, zeroes its recent unread count, and stops
    // the tray's flashing when no conversation alerts any more.
    void ChangeMsgShowState(IVLTChatWindow* window, int chatType, const std::string& id);

    // The title of a conversation's window, GBK: "%s(%s)" of the flock name and id, or of the friend's
    // shown name and account.
    std::string MakeTitle(int chatType, const std::string& id) const;
    // Where a new chat window goes: centred (ChatWidth × ChatHeight) when fewer than two chat windows are
    // open or no last rectangle is known; else 20 right of and below the last one, or at (100, 100) when it
    // would reach below the screen's client height − 40. An empty result means "centre it".
    static QRect CascadeRect(int openWindows, const QRect& last, int width, int height, int screenClientHeight);
    QRect GetLastChatRect() const { return m_lastChatRect; }
    void SetLastChatRect(const QRect& rect) { m_lastChatRect = rect; }
    // Switches between chat windows of their own (0) and one merged window (1): stores and saves
    // MergeDisplayChatWin, has the factory move every open conversation, and forgets the last chat
    // rectangle. Nothing happens when the mode is in force already.
    void ChangeChatShowMode(int mode);
    // Asks the server for a conversation's details (the friend's profile; the flock's information,
    // members and bans).
    void RequestChatDetails(int chatType, const std::string& id);

private:
    CVLTDataManager& m_data;
    CVLTWindowRegistry& m_registry;
    CVLTMainTray& m_tray;
    IVLTMainWindowHost& m_host;
    IVLTChatWindowFactory* m_pFactory = nullptr;
    QRect m_lastChatRect;
};
