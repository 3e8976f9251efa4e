// CVLTMainWindowParts — the parts of the main window that live beside MainInterface: the tray icon's
// flashing, mouse, menu and unread list (CVLTMainTray), the opening and routing of conversations
// (CVLTChatRouter), the handling of received chat messages (CVLTIncomingMessages) and of file transfers
// (CVLTFileTransferHandlers, with the two transfer managers it owns). It is the main
// window's IVLTMainWindowHost for them, and plugs into MainInterface through its commands: the message hook
// (received messages and the tray's mouse messages) and the chat router.
//
// Ownership: one object owned by the application, beside the window registry; it works on whichever main
// window is current (MainInterface::Current()) and keeps no pointer to it, so it outlives main windows.
// Install() hands the data manager the transfer manager; the destructor takes it back.
// Threads: GUI thread only (the hooks run there).
#pragma once

#include <cstdint>
#include <string>

#include "platform/MessageRouter.h"
#include <functional>
#include <memory>

#include "shell/CVLTChatRouter.h"
#include "shell/CVLTFileTransferHandlers.h"
#include "shell/CVLTIncomingMessages.h"
#include "shell/CVLTMainTray.h"
#include "shell/IVLTMainWindowHost.h"

class CVLTDataManager;
class CVLTOldTransFileManager;
class CVLTTransFileManager;
class CVLTWindowRegistry;
class MainInterface;
struct MainInterfaceCommands;
struct INPUT_STATE_INFO;

class CVLTMainWindowParts : public IVLTMainWindowHost {
public:
    CVLTMainWindowParts(CVLTDataManager& data, CVLTWindowRegistry& registry);
    ~CVLTMainWindowParts() override;
    CVLTMainWindowParts(const CVLTMainWindowParts&) = delete;
    CVLTMainWindowParts& operator=(const CVLTMainWindowParts&) = delete;

    // Hands the data manager the transfer manager and reads the old file server of the program folder's
    // settings.
    void Install();
    // Puts the main window's message hook and chat router in its commands.
    void FillMainWindowCommands(MainInterfaceCommands& commands);
    // The old file server of the program folder's settings (options OldFileServer and OldFileServerPort of
    // VLTClient.ini), read at each start-up.
    void ReadOldFileServer();
    // The hook: true when the message was taken (its payload then belongs to the part that took it).
    bool HandleMessage(MainInterface& main, uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam);

    // The friend's typing notice (WM_VLT_INPUT_STATE) reaches his open conversation; a picture that arrived
    // (WM_VLT_PICTURE_RECEIVED) redraws the conversations in front.
    void DealInputState(const INPUT_STATE_INFO& info);
    void DealPictureReceived();

    CVLTMainTray& Tray() { return m_tray; }
    CVLTChatRouter& Router() { return m_router; }
    CVLTIncomingMessages& Incoming() { return m_incoming; }
    // The newer protocol's transfer manager (handed to the data manager at Install) and its handlers.
    CVLTTransFileManager& Transfers() { return *m_transferManager; }
    CVLTOldTransFileManager& OldTransfers() { return *m_oldTransferManager; }
    CVLTFileTransferHandlers& TransferHandlers() { return m_transfers; }
    // The version check's messages (WM_VLT_UPDATE_VERSION, WM_VLT_UPDATE_QUIT), handled by the application's
    // part; true when it took the message. Unset: those messages are only freed.
    using UpdateHandler = std::function<bool(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam)>;
    void SetUpdateHandler(UpdateHandler handler) { m_updateHandler = std::move(handler); }

    // IVLTMainWindowHost, on the current main window.
    CWindowWnd* GetMainWnd() override;
    CTrayIcon* GetTrayIcon() override;
    void ShowMainWindow() override;
    void OnShowChatInterface(int chatType, const std::string& id, bool minimised) override;
    void UpdateRecentTree() override;
    void ShowMsgPopUp(const CHAT_FLAG_INFO& key, const CVLTChatHistoryInfo& record) override;
    void RequestChatDetails(int chatType, const std::string& id) override;
    std::string GetShownUserName() override;

private:
    IVLTChatWindow* TransferWindow(const std::string& contact);

    CVLTDataManager& m_data;
    CVLTWindowRegistry& m_registry;
    CVLTMainTray m_tray;
    CVLTChatRouter m_router;
    CVLTIncomingMessages m_incoming;
    std::unique_ptr<CVLTTransFileManager> m_transferManager;
    std::unique_ptr<CVLTOldTransFileManager> m_oldTransferManager;
    CVLTFileTransferHandlers m_transfers;
    UpdateHandler m_updateHandler;
    bool m_bInstalled = false;
};
