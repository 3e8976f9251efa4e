// MainInterface: the object, its placement and layout, initialisation, the head, timers, menus, hot keys,
// geometry and clean-up.
#include "shell/MainInterface.h"
#include "shell/ShellText.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "controls/CFlockTreeNodeUI.h"
#include "controls/CFriendTreeNodeUI.h"
#include "controls/CFriendTreeUI.h"
#include "controls/CRecentFriendTreeNodeUI.h"
#include "controls/CSearchFriendTreeNodeUI.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTUserLink.h"
#include "platform/Cp936.h"
#include "platform/WindowMessages.h"
#include "shell/CVLTChatRouter.h"
#include "shell/CVLTMainTray.h"
#include "shell/Desktop.h"
#include "shell/IVLTChatWindow.h"
#include "shell/IVLTTransferDBWindow.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListUI.h"
#include "toolkit/CMenuWnd.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CRenderEngine.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/CTrayIcon.h"
#include "toolkit/UIApplication.h"

namespace {

MainInterface* g_main = nullptr;                       // GUI thread
std::atomic<HWND> g_mainHandle{nullptr};

// The process's global atoms of the hot keys: one number per name from 0xC000 on, kept for the process.
uint16_t GlobalAddAtom(const std::string& name)
{
    static std::mutex lock;
    static std::map<std::string, uint16_t> atoms;
    std::lock_guard<std::mutex> guard(lock);
    auto it = atoms.find(name);
    if (it != atoms.end()) return it->second;
    const auto atom = static_cast<uint16_t>(0xC000 + atoms.size());
    atoms.emplace(name, atom);
    return atom;
}

struct TimerRow {
    int id;
    int periodMs;
    bool oneShot;
};

// The main-window timers: id, period, one-shot (killed by its own tick before the tick's work).
constexpr TimerRow kTimers[] = {
    {1001, 100, true},  {1002, 500, true},  {1005, 5000, true},  {1006, 100, true},   {1012, 100, true},
    {1013, 100, true},  {1018, 200, true},  {1024, 500, false},  {1025, 200, false},  {1026, 5, false},
    {1027, 200, true},  {1028, 1000, false}, {1037, 100, true}, {1055, 500, true},   {1056, 500, true},   {1060, 10, true},
    {1062, 2000, false}, {1063, 2000, false}, {1064, 500, true},
};

QImage TrayPicture(int resourceId)
{
    TImageInfo info;
    info.res = QString::number(resourceId);
    return CRenderEngine::LoadImage(nullptr, info);
}

const TimerRow* FindTimer(int id)
{
    for (const TimerRow& row : kTimers)
        if (row.id == id) return &row;
    return nullptr;
}

}  // namespace

VLT_BEGIN_NOTIFY_MAP(MainInterface, WindowImplBase)
VLT_ON_NOTIFY("click", &MainInterface::OnClick)
VLT_ON_NOTIFY("selectchanged", &MainInterface::OnSelectChanged)
VLT_ON_NOTIFY("itemclick", &MainInterface::OnItemClick)
VLT_ON_NOTIFY("killfocus", &MainInterface::OnKillFocus)
VLT_ON_NOTIFY("itemactivate", &MainInterface::OnItemActivate)
VLT_ON_NOTIFY("return", &MainInterface::OnReturn)
VLT_ON_NOTIFY("menu", &MainInterface::OnMenu)
VLT_ON_NOTIFY("enddrag", &MainInterface::OnEndDrag)
VLT_ON_NOTIFY("textchanged", &MainInterface::OnTextChanged)
VLT_END_NOTIFY_MAP()

// ---- Pure rules --------------------------------------------------------------------------------------

int MainInterface::LayoutId(int setFontSong, int userType)
{
    if (userType > 5) return 411;
    return setFontSong == 1 ? 388 : 306;
}

MainInterface::Placement MainInterface::PlaceWindow(int x, int y, int width, int height, const QRect& desktop,
                                                    const QSize& primary)
{
    Placement out;
    const bool set = x != -1 && y != -1 && width != -1 && height != -1;
    const QRect stored(x, y, width, height);
    if (set && width > 0 && height > 0 && stored.intersects(desktop)) {
        out.rect = stored;
        return out;
    }
    out.reset = true;
    out.rect = QRect(primary.width() - 435, (primary.height() - 700) / 4, 290, 700);
    return out;
}

int MainInterface::StateImageId(int presence, int userType)
{
    switch (presence) {
    case 0: return 293;
    case 1: return 294;
    case 2: return 292;
    case 3: return 291;
    case 4: return userType == 3 ? 294 : 409;
    default: return -1;
    }
}

QString MainInterface::TrayTip(const QString& shownName, const QString& account)
{
    return QString("Quendal Finance-Velinta\n%1(%2)").arg(shownName, account).left(127);
}

uint16_t MainInterface::HotKeyIdFromAtom(uint16_t atom) { return static_cast<uint16_t>(atom + 0x4000); }

int MainInterface::TimerPeriodMs(int id)
{
    const TimerRow* row = FindTimer(id);
    return row ? row->periodMs : 0;
}

bool MainInterface::IsOneShotTimer(int id)
{
    const TimerRow* row = FindTimer(id);
    return row && row->oneShot;
}

std::string MainInterface::FriendGroupKey(const FRIEND_INFO& info)
{
    const int type = info.user.userType;
    char key[32];
    if (type == 1) std::snprintf(key, sizeof key, "0-%d", type);
    else if (type == 3 || type == 4) std::snprintf(key, sizeof key, "%d-0", info.groupId);
    else std::snprintf(key, sizeof key, "%d-%d", info.groupId, type);
    return key;
}

// ---- Hooks ------------------------------------------------------------------------------------------

bool MainInterface::RegisterHotKey(int id, uint32_t modifiers, uint32_t vk, bool on)
{
    return m_desktop.registerHotKey(GetHWND(), id, modifiers, vk, on);
}

bool MainInterface::IsTrayAvailable() const { return m_desktop.trayAvailable(); }

// ---- Life ---------------------------------------------------------------------------------------------

MainInterface::MainInterface(CVLTDataManager& data, const Desktop& desktop, MainInterfaceCommands commands)
    : m_data(data), m_desktop(desktop), m_commands(std::move(commands))
{
    m_nSizeChanged = data.m_ClientOptions.SizeChanged;
    m_nOldWndHeight = data.m_ClientOptions.OldWndHeight;
    m_nHideMode = data.m_ClientOptions.HideMode;
}

MainInterface::~MainInterface()
{
    ForgetCurrent();
    ReleaseHotKeys();
}

MainInterface* MainInterface::Current() { return g_main; }

HWND MainInterface::CurrentHandle() { return g_mainHandle.load(); }

void MainInterface::ForgetCurrent()
{
    if (g_main != this) return;
    g_main = nullptr;
    g_mainHandle.store(nullptr);
    if (m_data.GetMainWindow() == GetHWND()) m_data.SetMainWindow(nullptr);
}

MainInterface* MainInterface::CreateMainWindow(CVLTDataManager& data, const Desktop& desktop,
                                               const MainInterfaceCommands& commands)
{
    QSize primary(1920, 1080);
    QRect screens(QPoint(0, 0), primary);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        primary = screen->geometry().size();
        screens = QRect();
        for (QScreen* s : QGuiApplication::screens()) screens = screens.united(s->geometry());
    }
    // Made hidden, given its kind and place, and only then shown once: a tool window's kind is set by hiding
    // and showing it again, and an X window manager that handles that hide after the new show (a fast
    // log-in) withdraws the window for good, while the program takes it as shown, so that no "show" (the
    // tray's "打开主面板") could bring it back.
    auto* main = new MainInterface(data, desktop, commands);
    if (!main->Create(nullptr, ProgramTitle(), WS_OVERLAPPEDWINDOW, WS_EX_APPWINDOW | WS_EX_STATICEDGE)) {
        CQDLogManager::WriteLog(1, "MainInterface::CreateMainWindow the window could not be made");
        return nullptr;   // a failed creation destroyed the window, which deletes the object
    }
    // Without a tray the taskbar entry is the way back to a minimised window: it stays.
    if (main->IsTrayAvailable()) main->DeleteTaskbarTab();
    CLIENT_OPTIONS& o = data.m_ClientOptions;
    // A window docked at an edge was saved reaching one pixel beyond it (y -1), which is not "unset" then.
    const bool dockedAbove = o.HideMode != 0 && o.WinPosY == -1;
    Placement place = PlaceWindow(o.WinPosX, dockedAbove ? 0 : o.WinPosY, o.WinWidth, o.WinHeight, screens, primary);
    if (dockedAbove && !place.reset) place.rect.moveTop(-1);
    if (place.reset) {
        o.WinPosX = o.WinPosY = o.WinWidth = o.WinHeight = -1;
        o.SizeChanged = o.OldWndHeight = -1;
        o.HideMode = 0;
        main->m_nSizeChanged = main->m_nOldWndHeight = -1;
        main->m_nHideMode = 0;
    }
    // Never with its title bar off the screen: a stored place of another screen layout, or the default
    // computed for a screen smaller than the window (a large scale factor), is fitted into the work area.
    main->MoveWindow(CWindowWnd::FitIntoArea(place.rect, CWindowWnd::WorkAreaAt(place.rect)));
    if (o.AutoMainWindow != 0) main->ShowMainWindow();
    else main->ShowWindow(false);
    return main;
}

QString MainInterface::GetSkinFile() const
{
    return QString::number(LayoutId(m_data.m_ClientOptions.SetFontSong, m_data.GetUserType()));
}

CControlUI* MainInterface::CreateControl(const QString& className)
{
    if (className == "FriendTree") {
        auto* tree = new CFriendTreeUI(&m_pm);
        tree->SetDataManager(&m_data);
        return tree;
    }
    return nullptr;
}

CControlUI* MainInterface::FindControl(const QString& name) const
{
    return const_cast<CPaintManagerUI&>(m_pm).FindControl(name);
}

CVLTUserLink* MainInterface::Link() const { return dynamic_cast<CVLTUserLink*>(m_data.GetUserLink()); }

void MainInterface::InitWindow()
{
    g_main = this;
    g_mainHandle.store(GetHWND());
    m_data.SetMainWindow(GetHWND());
    const int userType = m_data.GetUserType();
    auto find = [this](const char* name) { return m_pm.FindControl(name); };
    m_pSetButton = static_cast<CButtonUI*>(find("SetButton"));
    m_pMinButton = static_cast<CButtonUI*>(find("MinButton"));
    m_pCloseButton = static_cast<CButtonUI*>(find("CloseButton"));
    m_pProgramNameLabel = static_cast<CLabelUI*>(find("ProgramNameLabel"));
    m_pUserNameLabel = static_cast<CLabelUI*>(find("UserNameLabel"));
    m_pUserStateBtn = static_cast<CButtonUI*>(find("UserStateBtn"));
    m_pSignatureTip = static_cast<CLabelUI*>(find("signature_tip"));
    m_pSignatureEdit = static_cast<CEditUI*>(find("signature_edit"));
    if (userType > 5) {
        for (CControlUI* c : {static_cast<CControlUI*>(m_pSignatureTip), static_cast<CControlUI*>(m_pSignatureEdit)}) {
            if (!c) continue;
            c->SetVisible(false);
            c->SetEnabled(false);
        }
    }
    m_pMainSearchModelTab = static_cast<CTabLayoutUI*>(find("MainSearchModelTab"));
    m_pSearchFlockEdit = static_cast<CEditUI*>(find("SearchFlockEdit"));
    m_pSearchResultLabel = static_cast<CLabelUI*>(find("SearchResultLabel"));
    m_pSearchTree = static_cast<CFriendTreeUI*>(find("SearchTree"));
    m_pRecentTree = static_cast<CFriendTreeUI*>(find("RecentTree"));
    m_pRecentOption = static_cast<COptionUI*>(find("RecentOption"));
    if (userType <= 5) {
        m_pSearchForumEdit = static_cast<CEditUI*>(find("SearchForumEdit"));
        m_pSearchUserEdit = static_cast<CEditUI*>(find("SearchUserEdit"));
        m_pFriendTree = static_cast<CFriendTreeUI*>(find("FriendTree"));
        m_pFriendOption = static_cast<COptionUI*>(find("FriendOption"));
        m_pDrag = find("drag");
        if (m_pFriendTree) {
            m_pFriendTree->SetDragImage(m_pDrag);
            m_pFriendTree->SetDragEnabled(true);
        }
    }
    m_pMainShowTab = static_cast<CTabLayoutUI*>(find("MainShowTab"));
    m_pFlockTree = static_cast<CFriendTreeUI*>(find("FlockTree"));
    m_pFlockOption = static_cast<COptionUI*>(find("FlockOption"));
    m_pChengeGroupNameEdit = static_cast<CEditUI*>(find("ChengeGroupNameEdit"));
    m_pMainSearchOrShowTab = static_cast<CTabLayoutUI*>(find("MainSearchOrShowTab"));

    UpdateMyInfo(m_data.GetOwnUserInfo().user);
    AddTrayIcon();
    CQDLogManager::WriteLog(0, "MainInterface::InitWindow show Icon");
    if (userType < 6 && m_pMainSearchModelTab) {
        const int engine = m_data.m_UserOptions.SearchEngine;
        SwitchSearchPage(engine == 0 ? 0 : engine == 1 ? 1 : 2);
    }
    // The taskbar's edge: where the primary screen's work area differs from the screen.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect full = screen->geometry();
        const QRect work = screen->availableGeometry();
        m_nTaskbarEdge = -1;
        if (work.left() > full.left()) m_nTaskbarEdge = 0;
        else if (work.top() > full.top()) m_nTaskbarEdge = 1;
        else if (work.right() < full.right()) m_nTaskbarEdge = 2;
        else if (work.bottom() < full.bottom()) m_nTaskbarEdge = 3;
        m_nTaskbarWidth = m_nTaskbarEdge == 0 || m_nTaskbarEdge == 2 ? full.width() - work.width() : full.width();
        m_nTaskbarHeight = m_nTaskbarEdge == 1 || m_nTaskbarEdge == 3 ? full.height() - work.height() : full.height();
        if (m_nTaskbarEdge < 0) m_nTaskbarWidth = m_nTaskbarHeight = 0;   // no taskbar: nothing to leave free
    }
    StartTimer(1028);
    RegisterHotKeys();
    StartTimer(1062);
    StartTimer(1063);
}

void MainInterface::RegisterHotKeys()
{
    if (m_data.m_UserOptions.UseAltW == 1) {
        m_nHotKeyWId = HotKeyIdFromAtom(GlobalAddAtom("myHotKeyWId"));
        if (RegisterHotKey(m_nHotKeyWId, platform::MOD_ALT, 'W', true)) {
            CQDLogManager::WriteLog(0, "MainInterface::InitWindow m_bIsRegisterAltW = true");
            m_bIsRegisterAltW = true;
        }
    }
    m_nHotKeyPId = HotKeyIdFromAtom(GlobalAddAtom("myHotKeyPId"));
    RegisterHotKey(m_nHotKeyPId, platform::MOD_CONTROL | platform::MOD_ALT, 'P', true);
}

void MainInterface::ReleaseHotKeys()
{
    if (m_bHotKeysReleased || GetHWND() == nullptr) return;
    m_bHotKeysReleased = true;
    if (m_bIsRegisterAltW && RegisterHotKey(m_nHotKeyWId, 0, 0, false)) {
        CQDLogManager::WriteLog(0, "MainInterface::DeleteALL m_bIsRegisterAltW = false");
        m_bIsRegisterAltW = false;
    }
    RegisterHotKey(m_nHotKeyPId, 0, 0, false);
}

int MainInterface::VLTChangeHotKey_AltW(int enable)
{
    CQDLogManager::WriteLog(0, "MainInterface::VLTChangeHotKey_AltW in Alt + W : %s %s",
                            shell::ToGbk(enable == 1 ? QString::fromUtf8("启用") : QString::fromUtf8("停用")).c_str(),
                            shell::ToGbk(m_bIsRegisterAltW ? QString::fromUtf8("注册状态") : QString::fromUtf8("解绑状态")).c_str());
    if (enable == 1) {
        if (m_bIsRegisterAltW) return 0;
        m_nHotKeyWId = HotKeyIdFromAtom(GlobalAddAtom("myHotKeyWId"));
        if (!RegisterHotKey(m_nHotKeyWId, platform::MOD_ALT, 'W', true)) {
            CQDLogManager::WriteLog(0, "MainInterface::VLTChangeHotKey_AltW register failed");
            return 0;
        }
        m_bIsRegisterAltW = true;
        CQDLogManager::WriteLog(0, "MainInterface::VLTChangeHotKey_AltW m_bIsRegisterAltW = true");
        return 1;
    }
    if (enable == 0) {
        if (!m_bIsRegisterAltW) {
            CQDLogManager::WriteLog(0, "MainInterface::VLTChangeHotKey_AltW not registered");
            return 0;
        }
        if (!RegisterHotKey(m_nHotKeyWId, 0, 0, false)) return 0;
        m_bIsRegisterAltW = false;
        CQDLogManager::WriteLog(0, "MainInterface::VLTChangeHotKey_AltW m_bIsRegisterAltW = false");
        return 1;
    }
    return 0;
}

void MainInterface::UpdateMyInfo(const USER_INFO& own)
{
    const std::string nick = vlt::FieldText(own.nickName);
    const std::string account = vlt::FieldText(own.account);
    if (m_pUserNameLabel) m_pUserNameLabel->SetText(shell::FromGbk(nick.empty() ? account : nick));
    const int presence = m_data.GetOnlineState();
    // An empty line shows its placeholder, as after a presence change: the line is where the user clicks to
    // write one.
    if (m_pSignatureTip) m_pSignatureTip->SetText(SignatureLine(presence, vlt::FieldText(own.signature)));
    const int image = StateImageId(presence, m_data.GetUserType());
    if (image < 0) {
        CQDLogManager::WriteLog(1, "MainInterface::InitWindow HandleCustomMessage WM_MENUCLICK Menu item err [%d]", presence);
        return;
    }
    if (m_pUserStateBtn)
        m_pUserStateBtn->SetBkImage(QString("res='%1' restype='PNG' dest='2,2,14,14'").arg(image));
    if (m_pTray && m_pUserNameLabel)
        m_pTray->SetTip(TrayTip(m_pUserNameLabel->GetText(), shell::FromGbk(account)));
}

void MainInterface::SwitchSearchPage(int page)
{
    if (!m_pMainSearchModelTab) return;
    const int count = m_pMainSearchModelTab->GetCount();
    if (count <= 0) return;
    m_pMainSearchModelTab->SelectItem(std::min(page, count - 1));
}

void MainInterface::AddTrayIcon()
{
    if (!m_pTray) m_pTray = std::make_unique<CTrayIcon>();
    const bool available = IsTrayAvailable();
    const QString tip = TrayTip(m_pUserNameLabel ? m_pUserNameLabel->GetText() : QString(),
                                shell::FromGbk(m_data.GetOwnAccount()));
    m_nTrayIconId = 160;
    if (available)
        m_pTray->Create(GetHWND(), 160, WM_VLT_MAIN_TRAY, TrayPicture(160), tip);
    else
        m_pTray->SetTip(tip);
}

void MainInterface::SetTrayPicture(int resourceId)
{
    m_nTrayIconId = resourceId;
    if (m_pTray)
        m_pTray->SetIcon(TrayPicture(resourceId));
}

void MainInterface::FlashTrayIcon()
{
    if (m_pTray) m_pTray->SetBlank(!m_pTray->IsBlank());
}

void MainInterface::StopTrayFlash()
{
    StopTimer(1024);
    if (m_pTray && m_pTray->IsBlank()) m_pTray->SetBlank(false);
}

bool MainInterface::IsTrayBlank() const { return m_pTray && m_pTray->IsBlank(); }

int MainInterface::CountAlertingConversations() const { return CVLTMainTray::CountAlerting(m_data); }

void MainInterface::ShowMainWindow()
{
    ShowWindow(true, true);
    BringToFront();
    // Docked at an edge: it slides into view.
    if (m_nHideMode != 0 && IsDockingAvailable()) StartSlide(true);
}

void MainInterface::QuitProgram()
{
    if (m_commands.closeMinChats) m_commands.closeMinChats();
    Close(1);
    toolkit::QuitMessageLoop(0);
}

void MainInterface::Logout()
{
    CQDLogManager::WriteLog(0, "MainInterface::Logout");
    if (m_commands.logout) {
        // A copy: the log-out may end in this window's going.
        const std::function<void()> logout = m_commands.logout;
        logout();
        return;
    }
    Close(0);
    toolkit::QuitMessageLoop(0);
}

void MainInterface::StartTimer(int id)
{
    const int period = TimerPeriodMs(id);
    if (period > 0) SetTimer(static_cast<uintptr_t>(id), period);
}

void MainInterface::StopTimer(int id) { KillTimer(static_cast<uintptr_t>(id)); }

void MainInterface::OnTimer(uintptr_t id)
{
    const int timer = static_cast<int>(id);
    if (IsOneShotTimer(timer)) KillTimer(id);
    switch (timer) {
    case 1005: SaveWindowGeometry(); break;
    case 1024: FlashTrayIcon(); break;
    case 1028:
        m_data.CheckAutoBusy();
        m_data.CheckAutoLeave();
        break;
    case 1037: ShowFriendOnlinePopUp(m_strOnlineToast); break;
    case 1055: SetTrayPicture(160); break;
    case 1056: SetTrayPicture(161); break;
    case 1062:
        // Also while a group's name is edited in place, however long the edit stays open (a name the service
        // cannot carry keeps it open): the refresh moves friends only within their groups and orders the groups
        // by the names they show, which the edit has not changed, so every group keeps its row under the edit.
        if (m_pFriendTree) {
            m_pFriendTree->RefreshFriendList();
            m_pFriendTree->Invalidate();
        }
        break;
    case 1060: OpenTransferDBWindow(); break;
    case 1063:
        // Open conversations whose peer's presence or flock's members changed redraw them.
        if (CVLTChatRouter* router = ChatRouter())
            for (IVLTChatWindow* window : router->OpenWindows()) window->RefreshPresence();
        break;
    case 1002: SearchFriend(); break;
    case 1064: SearchFlock(); break;
    case 1012: StartGroupRename(); break;
    case 1025: CheckDockHide(); break;
    case 1026: SlideOneStep(); break;
    case 1027: FitToStrip(); break;
    case 1013: SaveGroupExpandState(); break;
    case 1018: FillTurnToGroupMenu(); break;
    case 1001: SelectHistoryBoxContact(); break;
    case 1006: OpenFlockSetupInterface(); break;
    default:
        CQDLogManager::WriteLog(0, "MainInterface::OnTimer [%d] nothing to do here", timer);
        break;
    }
}

void MainInterface::OpenTransferDBWindow()
{
    if (m_pTransferDBWnd) return;
    m_pTransferDBWnd = m_commands.makeTransferDBWindow ? m_commands.makeTransferDBWindow() : nullptr;
    if (!m_pTransferDBWnd) {
        CQDLogManager::WriteLog(0, "MainInterface::OnTimer [1060] no conversion window opened");
        return;
    }
    if (m_nTransferDBProgress >= 0) m_pTransferDBWnd->SetTransferProgress(m_nTransferDBProgress);
}

void MainInterface::SetTransferDBProgress(int percent)
{
    m_nTransferDBProgress = percent;
    if (m_pTransferDBWnd) m_pTransferDBWnd->SetTransferProgress(percent);
}

void MainInterface::CloseTransferDBWindow(int result)
{
    KillTimer(1060);
    m_nTransferDBProgress = -1;
    IVLTTransferDBWindow* window = std::exchange(m_pTransferDBWnd, nullptr);
    if (window) window->CloseTransferWindow(result);
}

void MainInterface::ForgetTransferDBWindow(IVLTTransferDBWindow* window)
{
    if (m_pTransferDBWnd == window) m_pTransferDBWnd = nullptr;
}

void MainInterface::SaveWindowGeometry()
{
    if (IsIconic()) return;
    m_bGeometryUnsaved = false;
    const QRect rc = GetWindowRect();
    CLIENT_OPTIONS& o = m_data.m_ClientOptions;
    o.WinPosX = rc.x();
    o.WinPosY = rc.y();
    o.WinWidth = rc.width();
    o.WinHeight = rc.height();
    o.SizeChanged = m_nSizeChanged;
    o.OldWndHeight = m_nOldWndHeight;
    o.HideMode = m_nHideMode;
    m_data.SaveClientConfig();
}

void MainInterface::ClearTree(CFriendTreeUI* tree)
{
    if (tree) tree->RemoveAll();
}

void MainInterface::ClearContactTrees()
{
    ClearTree(m_pFriendTree);
    ClearTree(m_pFlockTree);
    ClearTree(m_pRecentTree);
}

void MainInterface::ClearAllChildWindows()
{
    if (m_commands.closeChildWindows) m_commands.closeChildWindows();
    CMenuWnd::CloseAll();
    if (m_pTray) m_pTray->Delete();
}

LRESULT MainInterface::OnClose(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    // The window goes now: nobody finds it any more, posts to it are refused or dropped (and freed).
    ForgetCurrent();
    return WindowImplBase::OnClose(uMsg, wParam, lParam, bHandled);
}

LRESULT MainInterface::OnDestroy(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    ForgetCurrent();
    // The hot keys belong to the native window: released while it still exists, on this thread.
    ReleaseHotKeys();
    // A place not yet saved (moved, docked or slid less than 5 s before the window closes) is saved now.
    if (m_bGeometryUnsaved) SaveWindowGeometry();
    m_bClosed = true;
    return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

void MainInterface::DeleteALL()
{
    ReleaseHotKeys();
    ClearAllChildWindows();
    ForgetCurrent();
    CQDLogManager::WriteLog(0, "MainInterface::DeleteALL");
    WindowImplBase::DeleteALL();
}

// ---- Notifications ------------------------------------------------------------------------------------

void MainInterface::OnItemClick(TNotifyUI&) {}

void MainInterface::OnItemActivate(TNotifyUI& msg)
{
    // The chat-opening rows: a friend, a flock or a recent conversation of the shown page, and a friend or
    // a flock among the search results.
    // A group node of the friend tree opened or closed (the tree did it): its state goes to the server.
    if (auto* group = dynamic_cast<CTreeNodeUI*>(msg.pSender);
        group && group->GetClass() == "GroupTreeNode" && group->GetTreeView() == m_pFriendTree && m_pMainShowTab &&
        m_pMainShowTab->GetCurSel() == 0 && m_data.GetUserType() < 6) {
        m_strGroupNode = group->GetName();
        StartTimer(1013);
        return;
    }
    CVLTChatRouter* router = ChatRouter();
    if (!router) return;
    for (CControlUI* c = msg.pSender; c; c = c->GetParent()) {
        if (auto* friendNode = dynamic_cast<CFriendTreeNodeUI*>(c)) {
            if (friendNode->GetNodeData() && m_data.GetUserType() < 6)
                router->OnShowChatInterface(0, vlt::FieldText(friendNode->GetNodeData()->user.account), false);
            return;
        }
        if (auto* flockNode = dynamic_cast<CFlockTreeNodeUI*>(c)) {
            if (flockNode->GetNodeData()) router->OnShowChatInterface(1, vlt::FieldText(flockNode->GetNodeData()->flockId), false);
            return;
        }
        if (auto* recentNode = dynamic_cast<CRecentFriendTreeNodeUI*>(c)) {
            if (const auto& recent = recentNode->GetNodeData())
                router->OnShowChatInterface(recent->ChatType == 1 ? 1 : 0, vlt::FieldText(recent->ChatFlag), false);
            return;
        }
        if (auto* searchNode = dynamic_cast<CSearchFriendTreeNodeUI*>(c)) {
            if (searchNode->GetNodeData()) router->OnShowChatInterface(0, vlt::FieldText(searchNode->GetNodeData()->account), false);
            if (m_pMainSearchOrShowTab) m_pMainSearchOrShowTab->SelectItem(0);
            if (m_pSearchTree) m_pSearchTree->RemoveAll();
            return;
        }
    }
}

void MainInterface::OnTextChanged(TNotifyUI& msg)
{
    // Each change of a search edit restarts its timer: the search runs once, 500 ms after the last key.
    if (msg.pSender == m_pSearchUserEdit) StartTimer(1002);
    else if (msg.pSender == m_pSearchFlockEdit) StartTimer(1064);
}

void MainInterface::ShowStateMenu()
{
    if (!m_pUserStateBtn || !GetWidget()) return;
    const QRect rc = m_pUserStateBtn->GetPos();
    const QPoint at = GetWidget()->mapToGlobal(QPoint(rc.left(), rc.bottom() + 5));
    CMenuWnd* menu = CMenuWnd::CreateMenu(GetHWND(), "362", "XML", at);
    if (menu && m_data.GetUserType() == 3) menu->EnableItem("menu_hide", false);
}

void MainInterface::HotKeyAltW()
{
    CQDLogManager::WriteLog(0, "MainInterface::HotKeyAltW ");
    CVLTChatRouter* router = ChatRouter();
    if (router) {
        const std::vector<IVLTChatWindow*> windows = router->OpenWindows();
        auto isOpen = [&windows](int chatType, const std::string& id) {
            for (IVLTChatWindow* window : windows)
                for (const auto& [type, open] : window->GetConversations())
                    if (type == chatType && open == id) return true;
            return false;
        };
        // The first waiting conversation opens: a friend's always, a flock's only when its chat is open.
        for (const auto& [key, size] : m_data.GetUnShowChatMsgKeys()) {
            if (size < 1 || key.size() < 3 || key[1] != '-') continue;
            const int chatType = key[0] == '1' ? 1 : 0;
            const std::string id = key.substr(2);
            if (chatType == 1 && (!m_data.GetFromFlockMap(id.c_str()) || !isOpen(1, id))) continue;
            if (router->OnShowChatInterface(chatType, id, false)) return;
        }
        // Without one the chat windows come back or go down: a minimised one is restored; the merged window
        // is minimised when it is the active window, else brought forward; separate windows are minimised.
        const bool merged = m_data.m_UserOptions.MergeDisplayChatWin != 0;
        bool any = false;
        for (IVLTChatWindow* window : windows) {
            CWindowWnd* native = window->GetWindow();
            if (!native) continue;
            any = true;
            if (window->IsMinimisedOnly()) {
                native->SendMessage(platform::WM_ACTIVATE, platform::WA_ACTIVE, 0);
                native->SendMessage(platform::WM_SYSCOMMAND, platform::SC_RESTORE, 0);
            } else if (native->IsIconic()) {
                native->SendMessage(platform::WM_SYSCOMMAND, platform::SC_RESTORE, 0);
                native->BringToFront();
            } else if (!merged || window->IsActiveWindow()) {
                native->SendMessage(platform::WM_SYSCOMMAND, platform::SC_MINIMIZE, 0);
            } else {
                native->ShowWindow(true, true);
                native->BringToFront();
                native->SendMessage(platform::WM_ACTIVATE, platform::WA_ACTIVE, 0);
            }
        }
        if (any) return;
    }
    if (IsWindowVisible() && !IsIconic()) ShowWindow(false);
    else ShowMainWindow();
}

void MainInterface::StartScreenCapture()
{
    CVLTChatRouter* router = ChatRouter();
    if (!router) return;
    // An open chat window captures for itself (hiding itself first when the user wants that).
    if (IVLTChatWindow* target = router->FindCaptureTarget(); target && !target->IsMinimisedOnly()) {
        if (CWindowWnd* window = target->GetWindow()) {
            window->ShowWindow(true, true);
            window->BringToFront();
        }
        target->StartScreenshot();
        return;
    }
    // Out of the topmost band while the tool covers the screen, then back as it was.
    const bool topmost = GetWidget() && GetWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (topmost) SetTopmost(false);
    const int result = router->RunCaptureTool();
    CQDLogManager::WriteLog(0, "MainInterface::StartScreenCapture result=%d", result);
    if (topmost) SetTopmost(true);
}
