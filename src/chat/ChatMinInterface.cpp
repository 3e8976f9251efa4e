#include "chat/ChatMinInterface.h"

#include "chat/CVLTChatWindows.h"
#include "chat/ChatInterface.h"
#include "data/CVLTDataManager.h"
#include "foundation/CQDLogManager.h"
#include "shell/CVLTChatRouter.h"
#include "shell/CVLTMainTray.h"
#include "shell/MainInterface.h"
#include "toolkit/UIDefine.h"

ChatMinInterface::ChatMinInterface(ChatInterface& owner) : m_pOwner(&owner) {}

void ChatMinInterface::Release()
{
    m_pOwner = nullptr;
    m_bClosing = true;
    KillTimer(kFlashTimer);
    FlashWindow(false);
    if (GetHWND() && !IsDestroyed()) SendMessage(WM_CLOSE, 1, 0);
}

int ChatMinInterface::IconPicture(int chatType, bool merged) { return merged || chatType == 1 ? 171 : 170; }

bool ChatMinInterface::Open(const QString& title)
{
    // Made hidden, centred, and only then shown minimised: a desktop restores a minimised window that is
    // moved or resized, and that restore would open the chat at once.
    if (!Create(nullptr, title, WS_POPUP, WS_EX_NOACTIVATE | WS_EX_APPWINDOW | WS_EX_STATICEDGE, 0, CW_USEDEFAULT,
                CW_USEDEFAULT, CW_USEDEFAULT))
        return false;
    // The desktop's restore (a click on the button) reaches OnSysCommand and the window stays minimised.
    SetStayMinimized(true);
    CenterWindow();
    ShowMinimized();
    return true;
}

void ChatMinInterface::InitWindow()
{
    if (!m_pOwner || m_pOwner->GetChatType() < 0) return;
    const int chatType = m_pOwner->GetChatType();
    const bool merged = m_pOwner->Windows().Data().m_UserOptions.MergeDisplayChatWin != 0;
    SetIcon(CVLTMainTray::Picture(IconPicture(chatType, merged)));
}

LRESULT ChatMinInterface::HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_SYSCOMMAND) {
        OnSysCommand(static_cast<uint32_t>(wParam & 0xFFF0));
        return 0;
    }
    if (uMsg == WM_CLOSE && !m_bClosing) return 0;   // only its chat window closes it
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT ChatMinInterface::HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    if (uMsg == WM_TIMER) {
        OnTimer(wParam);
        bHandled = false;
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

void ChatMinInterface::OnFinalMessage(HWND hWnd)
{
    if (m_pOwner) m_pOwner->MinChatWindowGone(this);
    m_pOwner = nullptr;
    WindowImplBase::OnFinalMessage(hWnd);
}

void ChatMinInterface::OnTimer(uintptr_t id)
{
    if (id == kFlashTimer && m_pOwner) FlashWindow(true);
}

void ChatMinInterface::OnSysCommand(uint32_t command)
{
    if (command != SC_RESTORE || !m_pOwner) return;
    MainInterface* main = MainInterface::Current();
    if (!main) return;
    // The chat window lets go of this window while it shows: nothing of it is read afterwards.
    ChatInterface& owner = *m_pOwner;
    const int chatType = owner.GetChatType();
    const std::string id = owner.GetChatId();
    CVLTChatWindows& windows = owner.Windows();
    CQDLogManager::WriteLog(0, "ChatMinInterface::OnSysCommand restore [%d-%s]", chatType, id.c_str());
    if (windows.Data().m_UserOptions.MergeDisplayChatWin != 0) main->HotKeyAltW();
    else windows.Router().OnShowChatInterface(chatType, id, false);
}
