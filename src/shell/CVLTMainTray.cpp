#include "shell/CVLTMainTray.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cassert>

#include "data/CVLTDataManager.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "platform/Resource.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/IVLTMainWindowHost.h"
#include "shell/MainInterface.h"
#include "shell/MessageListInterface.h"
#include "shell/ShellText.h"
#include "toolkit/CMenuWnd.h"
#include "toolkit/CWindowWnd.h"

CVLTMainTray::CVLTMainTray(CVLTDataManager& data, CVLTWindowRegistry& registry, IVLTMainWindowHost& host)
    : m_data(data), m_registry(registry), m_host(host)
{
}

CVLTMainTray::~CVLTMainTray() { Remove(); }

QString CVLTMainTray::MakeTip(const std::string& shownNameGbk, const std::string& accountGbk)
{
    return MainInterface::TrayTip(shell::FromGbk(shownNameGbk), shell::FromGbk(accountGbk));
}

QImage CVLTMainTray::Picture(int id)
{
    const auto bytes = platform::GetResource("images/" + std::to_string(id) + ".png");
    QImage image;
    if (!bytes.empty()) image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "PNG");
    return image;
}

CTrayIcon& CVLTMainTray::Icon()
{
    CTrayIcon* hosts = m_host.GetTrayIcon();
    return hosts ? *hosts : m_icon;
}

bool CVLTMainTray::IsShown() { return !Icon().IsBlank(); }

bool CVLTMainTray::Add()
{
    CWindowWnd* main = m_host.GetMainWnd();
    if (!main || !main->GetHWND()) return false;
    std::lock_guard<std::recursive_mutex> guard(m_trayLock);
    m_nPicture = kNormalPicture;
    if (CTrayIcon* hosts = m_host.GetTrayIcon()) return hosts->IsCreated();
    return m_icon.Create(main->GetHWND(), kIconId, WM_VLT_MAIN_TRAY, Picture(kNormalPicture),
                         MakeTip(m_host.GetShownUserName(), m_data.GetOwnAccount()));
}

void CVLTMainTray::Remove()
{
    std::lock_guard<std::recursive_mutex> guard(m_trayLock);
    m_icon.Delete();
}

bool CVLTMainTray::OnTimer(uintptr_t id)
{
    switch (id) {
    case TM_FLASHTRAY: FlashTrayIcon(); return true;   // periodic: not killed
    case TM_TRAYNORMAL:
    case TM_TRAYOFFLINE:
        if (CWindowWnd* main = m_host.GetMainWnd()) main->KillTimer(id);
        SetPicture(id == TM_TRAYNORMAL ? kNormalPicture : kOfflinePicture);
        return true;
    default: return false;
    }
}

void CVLTMainTray::FlashTrayIcon()
{
    std::lock_guard<std::recursive_mutex> guard(m_trayLock);
    CTrayIcon& icon = Icon();
    icon.SetBlank(!icon.IsBlank());
}

void CVLTMainTray::SetPicture(int id)
{
    std::lock_guard<std::recursive_mutex> guard(m_trayLock);
    Icon().SetIcon(Picture(id));
    m_nPicture = id;
}

void CVLTMainTray::StartFlashing(const char* logText)
{
    CWindowWnd* main = m_host.GetMainWnd();
    if (!main) return;
    main->SetTimer(TM_FLASHTRAY, 500);
    CQDLogManager::WriteLog(0, "CVLTMainTray::StartFlashing %s", logText);
}

bool CVLTMainTray::IsFlashing() const
{
    CWindowWnd* main = m_host.GetMainWnd();
    return main && main->IsTimerActive(TM_FLASHTRAY);
}

void CVLTMainTray::StopFlashing(const char* logText)
{
    if (CWindowWnd* main = m_host.GetMainWnd()) {
        main->KillTimer(TM_FLASHTRAY);
        CQDLogManager::WriteLog(0, "CVLTMainTray::StopFlashing %s", logText);
        main->SetTimer(TM_TRAYNORMAL, 500);
    }
    std::lock_guard<std::recursive_mutex> guard(m_trayLock);
    if (Icon().IsBlank()) Icon().SetBlank(false);
}

void CVLTMainTray::StopFlashingIfQuiet(const char* logText)
{
    if (CountAlerting(m_data) == 0) StopFlashing(logText);
}

int CVLTMainTray::CountAlerting(CVLTDataManager& data)
{
    const USER_OPTIONS& options = data.m_UserOptions;
    int count = 0;
    for (const auto& [key, size] : data.GetUnShowChatMsgKeys()) {
        if (size < 1) continue;
        const bool flock = key.rfind("1-", 0) == 0;
        if (options.UseCommonFlockMsgAlert == 1) {
            if (options.CommonFlockMsgAlertType == 3 && flock) continue;
        } else if (flock && data.GetFlockMsgAlert(key.substr(2, 11).c_str()) == 3) {
            continue;
        }
        ++count;
    }
    return count;
}

QRect CVLTMainTray::PlaceMessageList(const QRect& workArea, const QPoint& cursor, int count)
{
    const int width = 240;
    const int height = count * 32 + 77;
    const int right = workArea.x() + workArea.width();
    const int bottom = workArea.y() + workArea.height();
    // Centred under the cursor, kept inside the work area at both sides (a tray at the left edge too).
    const int left = std::max(workArea.x(), right - cursor.x() > 119 ? cursor.x() - 120 : right - width);
    const bool panelAtTop = cursor.y() < workArea.y() + workArea.height() / 2;
    const int top = panelAtTop ? workArea.y() : bottom - height;
    return QRect(left, top, width, height);
}

MessageListInterface* CVLTMainTray::GetMessageList() const
{
    return m_registry.FindAs<MessageListInterface>(VLTWindowKind::MessageListInterface, std::string());
}

MessageListInterface* CVLTMainTray::OpenMessageListInterface()
{
    const QPoint cursor = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(cursor);
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    return OpenMessageListInterface(cursor, work);
}

MessageListInterface* CVLTMainTray::OpenMessageListInterface(const QPoint& cursor, const QRect& workArea)
{
    const int count = CountAlerting(m_data);
    if (count == 0 || GetMessageList()) return nullptr;
    auto* list = new MessageListInterface(m_data, m_registry, *this, m_host);
    if (!list->Create(nullptr, QString(), WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE)) {
        delete list;
        CQDLogManager::WriteLog(1, "MainInterface::OpenMessageListInterface Create failed");
        return nullptr;
    }
    m_registry.Add(VLTWindowKind::MessageListInterface, std::string(), list);
    list->MoveWindow(PlaceMessageList(workArea, cursor, count));
    list->ShowWindow(true, false);
    return list;
}

bool CVLTMainTray::OpenTrayMenu(const QPoint& cursor)
{
    CWindowWnd* main = m_host.GetMainWnd();
    if (!main) return false;
    CMenuWnd::CloseAll();
    CMenuWnd* menu = CMenuWnd::CreateMenu(main->GetHWND(), "349", "XML", cursor - QPoint(185, 275));
    if (!menu) return false;
    if (m_data.GetUserType() == 3) menu->EnableItem("MainTrayMenu_Hide", false);
    return true;
}

void CVLTMainTray::DealMainTrayMsg(uintptr_t iconId, intptr_t mouse)
{
    if (iconId != kIconId) return;
    switch (mouse) {
    case WM_MOUSEMOVE: OpenMessageListInterface(); break;
    case WM_LBUTTONDOWN:
        // The desktop's single click: the hover's list first, "open all" once it is open.
        if (MessageListInterface* list = GetMessageList()) {
            CQDLogManager::WriteLog(0, "MainInterface::DealMainTrayMsg  OnBtn_OpenAll");
            list->OnBtn_OpenAll();
        } else {
            OpenMessageListInterface();
        }
        break;
    case WM_LBUTTONDBLCLK: m_host.ShowMainWindow(); break;
    case WM_RBUTTONUP: OpenTrayMenu(QCursor::pos()); break;
    default: break;
    }
}
