// Helpers of the shell's tests: waiting while the GUI loop runs (Qt events, router work and the windows'
// delayed deletions), on top of the controls' test application, and a stand-in of the main window that owns
// nothing but forwards what the real one forwards: its timers and tray messages to the tray, received
// messages to the incoming-message handler, conversation openings to the router.
#pragma once

#include <QApplication>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "controls/ControlsTestSupport.h"
#include "data/CVLTChatHistoryInfo.h"
#include "data/VLTContactRecords.h"
#include "data/VLTWindowMessages.h"
#include "shell/CVLTChatRouter.h"
#include "shell/CVLTIncomingMessages.h"
#include "shell/CVLTMainTray.h"
#include "shell/IVLTMainWindowHost.h"
#include "shell/MessageBoxInterface.h"
#include "shell/MessageBoxTestSupport.h"
#include "toolkit/CMenuWnd.h"
#include "toolkit/CUIHostWidget.h"
#include "toolkit/UIApplication.h"

namespace shell_test {

// Runs the GUI loop until pred holds or the time runs out.
inline bool WaitGui(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        toolkit::ProcessEventsFor(std::chrono::milliseconds(2));
    }
    return true;
}

inline const char* const kSmallLayout =
    "<Window size=\"200,120\"><VerticalLayout bkcolor=\"#FFFFFFFF\"><Label name=\"Title\" text=\"main\"/></VerticalLayout></Window>";

// Owned by the test (no self-deletion); DestroyWindow before it goes.
class MainStandIn : public WindowImplBase, public IVLTMainWindowHost {
public:
    MainStandIn()
    {
        controls_test::App();
        SetAutoDelete(false);
        Create(nullptr, "VLTClient", UI_WNDSTYLE_FRAME, 0, 10, 10, 200, 120);
    }
    ~MainStandIn() override { DestroyWindow(); }
    QString GetWindowClassName() const override { return "MainStandIn"; }
    QString GetSkinType() const override { return QString(); }
    QString GetSkinFile() const override { return QString::fromUtf8(kSmallLayout); }

    CWindowWnd* GetMainWnd() override { return this; }
    void ShowMainWindow() override { ++shows; }
    void OnShowChatInterface(int chatType, const std::string& id, bool minimised) override
    {
        opened.push_back(std::to_string(chatType) + "-" + id + (minimised ? " min" : ""));
        if (router) router->OnShowChatInterface(chatType, id, minimised);
    }
    void UpdateRecentTree() override { ++recentRebuilds; }
    void ShowMsgPopUp(const CHAT_FLAG_INFO&, const CVLTChatHistoryInfo&) override { ++toasts; }
    std::string GetShownUserName() override { return "Alice"; }

    LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override
    {
        bHandled = true;
        switch (uMsg) {
        case WM_TIMER:
            if (tray && tray->OnTimer(wParam)) return 0;
            break;
        case WM_VLT_MAIN_TRAY:
            if (tray) tray->DealMainTrayMsg(wParam, lParam);
            return 0;
        case WM_VLT_RECV_MESSAGE:
            if (incoming) incoming->DealRecvMsg(wParam, lParam);
            else {
                delete reinterpret_cast<CHAT_FLAG_INFO*>(wParam);
                delete reinterpret_cast<CVLTChatHistoryInfo*>(lParam);
            }
            return 0;
        case WM_VLT_FRIEND_LIST: ++friendLists; return 0;
        case WM_MENUCLICK:
            menuClicks.push_back(reinterpret_cast<MenuCmd*>(lParam)->szName);
            CMenuWnd::FreeMenuCmd(reinterpret_cast<MenuCmd*>(lParam));
            return 0;
        default: break;
        }
        return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    }

    CVLTMainTray* tray = nullptr;
    CVLTChatRouter* router = nullptr;
    CVLTIncomingMessages* incoming = nullptr;
    int shows = 0, recentRebuilds = 0, toasts = 0, friendLists = 0;
    std::vector<std::string> opened;
    std::vector<std::string> menuClicks;
};

}  // namespace shell_test
