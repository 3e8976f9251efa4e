#include "shell/CVLTMainWindowParts.h"

#include "data/CVLTDataManager.h"
#include "data/VLTWindowMessages.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTOldTransFileManager.h"
#include "link/CVLTTransFileManager.h"
#include "platform/Profile.h"
#include "link/CVLTUserLink.h"
#include "link/VLTExchangeRecords.h"
#include "foundation/CQDLogManager.h"
#include "data/FixedField.h"
#include "shell/IVLTChatWindow.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CWindowWnd.h"

CVLTMainWindowParts::CVLTMainWindowParts(CVLTDataManager& data, CVLTWindowRegistry& registry)
    : m_data(data),
      m_registry(registry),
      m_tray(data, registry, *this),
      m_router(data, registry, m_tray, *this),
      m_incoming(data, m_router, m_tray, *this),
      m_transferManager(std::make_unique<CVLTTransFileManager>(data)),
      m_oldTransferManager(std::make_unique<CVLTOldTransFileManager>(data)),
      m_transfers(data, *m_transferManager, *m_oldTransferManager,
                  [this](const std::string& contact) { return TransferWindow(contact); })
{
}

CVLTMainWindowParts::~CVLTMainWindowParts()
{
    if (!m_bInstalled) return;
    if (m_data.GetFileTransferServices() == m_transferManager.get()) m_data.SetFileTransferServices(nullptr);
}

void CVLTMainWindowParts::DealInputState(const INPUT_STATE_INFO& info)
{
    // Accounts are lower-cased on the wire.
    std::string sender = vlt::FieldText(info.sender);
    for (char& c : sender) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    IVLTChatWindow* window = m_router.FindTarget(0, sender);
    if (!window) {
        CQDLogManager::WriteLog(0, "MainInterface::DealInputState no chat of [%s]", sender.c_str());
        return;
    }
    window->SetPeerTyping(sender, info.state);
}

void CVLTMainWindowParts::DealPictureReceived()
{
    for (IVLTChatWindow* window : m_router.OpenWindows()) window->PictureArrived();
}

void CVLTMainWindowParts::FillMainWindowCommands(MainInterfaceCommands& commands)
{
    commands.chatRouter = &m_router;
    commands.messageHook = [this](MainInterface& main, uint32_t msg, WPARAM wParam, LPARAM lParam) {
        return HandleMessage(main, msg, wParam, lParam);
    };
}

void CVLTMainWindowParts::Install()
{
    m_data.SetFileTransferServices(m_transferManager.get());
    ReadOldFileServer();
    m_bInstalled = true;
}

void CVLTMainWindowParts::ReadOldFileServer()
{
    // The old file server: a program setting (options OldFileServer and OldFileServerPort of VLTClient.ini).
    const std::string ini = m_data.GetClientConfigPath();
    m_oldTransferManager->SetServer(
        platform::GetPrivateProfileText("options", "OldFileServer", CVLTOldTransFileManager::kDefaultServerHost, 127, ini),
        platform::GetPrivateProfileInt("options", "OldFileServerPort", CVLTOldTransFileManager::kDefaultServerPort, ini));
}

IVLTChatWindow* CVLTMainWindowParts::TransferWindow(const std::string& contact)
{
    IVLTChatWindow* window = m_router.FindTarget(0, contact);
    // The merged window shows a contact's transfers only while that conversation is in front.
    if (window && m_router.IsMergedMode() && (window->GetChatType() != 0 || window->GetChatId() != contact)) return nullptr;
    return window;
}

bool CVLTMainWindowParts::HandleMessage(MainInterface&, uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam)
{
    switch (msg) {
    case WM_VLT_RECV_MESSAGE: m_incoming.DealRecvMsg(wParam, lParam); return true;
    case WM_VLT_MAIN_TRAY: m_tray.DealMainTrayMsg(wParam, lParam); return true;
    case WM_VLT_INPUT_STATE: {
        std::unique_ptr<INPUT_STATE_INFO> info(reinterpret_cast<INPUT_STATE_INFO*>(lParam));
        if (info) DealInputState(*info);
        return true;
    }
    case WM_VLT_USER_DETAIL_INFO: {
        // A profile answer goes on to the user search window when one is open, which takes the record.
        if (!m_registry.Contains(VLTWindowKind::UserSearchInterface, std::string())) return false;
        CWindowWnd* search = m_registry.Find(VLTWindowKind::UserSearchInterface, std::string());
        if (!search) return false;
        search->SendMessage(msg, wParam, lParam);
        return true;
    }
    case WM_VLT_PICTURE_RECEIVED: {
        std::unique_ptr<char[]> flockId(reinterpret_cast<char*>(lParam));
        DealPictureReceived();
        return true;
    }
    default:
        if (m_updateHandler && m_updateHandler(msg, wParam, lParam)) return true;
        return m_transfers.HandleMessage(msg, wParam, lParam);
    }
}

CWindowWnd* CVLTMainWindowParts::GetMainWnd() { return MainInterface::Current(); }

CTrayIcon* CVLTMainWindowParts::GetTrayIcon()
{
    MainInterface* main = MainInterface::Current();
    return main ? main->GetTrayIcon() : nullptr;
}

void CVLTMainWindowParts::ShowMainWindow()
{
    if (MainInterface* main = MainInterface::Current()) main->ShowMainWindow();
}

void CVLTMainWindowParts::OnShowChatInterface(int chatType, const std::string& id, bool minimised)
{
    m_router.OnShowChatInterface(chatType, id, minimised);
}

void CVLTMainWindowParts::UpdateRecentTree()
{
    if (MainInterface* main = MainInterface::Current()) main->UpdateRecentTree();
}

void CVLTMainWindowParts::ShowMsgPopUp(const CHAT_FLAG_INFO& key, const CVLTChatHistoryInfo& record)
{
    if (MainInterface* main = MainInterface::Current()) main->ShowMsgPopUp(key, record);
}

void CVLTMainWindowParts::RequestChatDetails(int chatType, const std::string& id)
{
    MainInterface* main = MainInterface::Current();
    CVLTUserLink* link = main ? main->Link() : nullptr;
    if (!link) return;
    CVLTLinkExchanges* exchanges = link->Exchanges();
    if (chatType == 1) {
        if (exchanges) exchanges->ProcessFlockInfoRequest(id);
        link->ProcessFlockUserListRequest(id);
        if (exchanges) exchanges->ProcessFlockBanUserRequest(id);
    } else if (exchanges) {
        exchanges->ProcessUserDetailInfoRequestNew(id);
    }
}

std::string CVLTMainWindowParts::GetShownUserName()
{
    MainInterface* main = MainInterface::Current();
    CControlUI* label = main ? main->FindControl("UserNameLabel") : nullptr;
    return label ? shell::ToGbk(label->GetText()) : std::string();
}
