// The log-in window itself: controls, options, the remembered accounts, the proxy page, menus, tray icon,
// timers and the log-in result. The log-in thread and Cancel are in LoginInterfaceThread.cpp.
#include "shell/LoginInterface.h"

#include <QCursor>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "link/VLTLinkFrames.h"
#include "platform/FileSystem.h"
#include "shell/CUserLodinComboNodeUI.h"
#include "shell/CVLTWebPages.h"
#include "shell/Desktop.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "shell/StartCommandLine.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CComboUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CMenuWnd.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CRenderEngine.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/CTrayIcon.h"
#include "toolkit/UIApplication.h"

using shell::FromGbk;
using shell::Gbk;
using shell::ToGbk;

// Handle of the log-in window now standing, null when there is none. InitWindow stores it and the
// destructor takes it back; being atomic, it can be read from another thread without a lock.
std::atomic<platform::HWND> LoginInterface::s_current{nullptr};

namespace {

// The presence icons of the state button and menu (1 online, 3 away, 2 busy, 4 hidden).
int StateIcon(int state)
{
    // An unknown state gives 0, which callers take as "no picture": SetStateIcon then leaves the
    // button alone and SelectLoginUser keeps the state it had.
    switch (state) {
    case 1: return 294;
    case 3: return 291;
    case 2: return 292;
    case 4: return 409;
    default: return 0;
    }
}

QString StateImage(int icon) { return QString("res='%1' restype='PNG' dest='2,2,14,14'").arg(icon); }

// The cast is unchecked, so T must be the class the skin gives the control of that name. A name
// the skin lacks comes back as null, which is why the methods below test their control pointers
// before use.
template <typename T>
T* Find(CPaintManagerUI& pm, const char* name)
{
    return static_cast<T*>(pm.FindControl(QString::fromLatin1(name)));
}

}  // namespace

VLT_BEGIN_NOTIFY_MAP(LoginInterface, WindowImplBase)
VLT_ON_NOTIFY("click", &LoginInterface::OnClick)
VLT_ON_NOTIFY("selectchanged", &LoginInterface::OnSelectChanged)
VLT_ON_NOTIFY("itemselect", &LoginInterface::OnItemSelect)
VLT_ON_NOTIFY("textchanged", &LoginInterface::OnTextChanged)
VLT_END_NOTIFY_MAP()

LoginInterface::LoginInterface(const Desktop& desktop, CVLTMainServices& services, const LoginTimings& timings,
                               bool afterRestart)
    : m_desktop(desktop), m_services(services), m_bAfterRestart(afterRestart), m_timings(timings)
{
}

LoginInterface::~LoginInterface()
{
    // A log-in still running when the window goes (the program ends) is stopped first: its routine must
    // not outlive the wrapper.
    m_loginThread.Stop();
    if (CMenuWnd* menu = CMenuWnd::GetOpenMenu(m_hWnd)) menu->Close();
    // A local copy, because compare_exchange_strong writes the value it found into its first
    // argument when the two differ. The exchange clears s_current only while it still holds this
    // window's handle, so the handle of a newer log-in window would stay.
    platform::HWND self = m_hWnd;
    s_current.compare_exchange_strong(self, nullptr);
    if (m_tray) m_tray->Delete();
}

// ---- Window ---------------------------------------------------------------------------------------

QString LoginInterface::GetSkinFile() const
{
    // Two layouts, chosen by the font option. Both need the control names InitWindow looks up and
    // the button names OnClick compares; a renamed control loses its function without any error.
    return GetDataManager().m_ClientOptions.SetFontSong == 1 ? "389" : "311";
}

// Called back by the builder for class names in the markup. AddLoginUserItem passes this window to
// its builder for that reason: the account rows are of a class made here. Null means the name is
// not one of this window's own.
CControlUI* LoginInterface::CreateControl(const QString& className)
{
    if (className == "UserLodinComboNode") return new CUserLodinComboNodeUI();
    return nullptr;
}

void LoginInterface::InitWindow()
{
    // The controls are looked up once and kept as plain pointers; the window's control tree owns
    // them.
    m_pShowTab = Find<CTabLayoutUI>(m_pm, "LoginShowTab");
    m_pStateTab = Find<CTabLayoutUI>(m_pm, "LoginStateTab");
    m_pStateBtn = Find<CButtonUI>(m_pm, "LoginStateBtn");
    m_pAccountCombo = Find<CComboUI>(m_pm, "AccountCombo");
    m_pAccountEdt = Find<CEditUI>(m_pm, "AccountEdt");
    m_pPasswordEdt = Find<CEditUI>(m_pm, "PasswordEdt");
    m_pRememberPsd = Find<COptionUI>(m_pm, "RememberPsd");
    m_pAutoLogin = Find<COptionUI>(m_pm, "AutoLogin");
    m_pLoginBtn = Find<CButtonUI>(m_pm, "LoginBtn");
    m_pCancelBtn = Find<CButtonUI>(m_pm, "LoginCancleBtn");
    m_pUseProxyOpt = Find<COptionUI>(m_pm, "UseProxyOpt");
    m_pProxyTypeCombo = Find<CComboUI>(m_pm, "ProxyTypeCombo");
    m_pProxyHostEdit = Find<CEditUI>(m_pm, "ProxyHostEdit");
    m_pProxyPortEdit = Find<CEditUI>(m_pm, "ProxyPortEdit");
    m_pProxyNeedAuthOpt = Find<COptionUI>(m_pm, "ProxyNeedAuthOpt");
    m_pProxyUserEdit = Find<CEditUI>(m_pm, "ProxyAuthUsernameEdit");
    m_pProxyPasswordEdit = Find<CEditUI>(m_pm, "ProxyAuthPasswordEdit");
    s_current.store(m_hWnd);

    // The icon object is made even on a desktop without a tray, but created there only when one is
    // available. The minimise button therefore asks IsCreated() and not just whether m_tray is
    // set.
    m_tray = std::make_unique<CTrayIcon>();
    if (m_desktop.trayAvailable())
        m_tray->Create(m_hWnd, kTrayIconId, WM_VLT_LOGIN_TRAY,
                   CRenderEngine::LoadImage(&m_pm, [] {
                       TImageInfo info;
                       CRenderEngine::ParseImageString("res='294' restype='PNG'", info);
                       return info;
                   }()),
                   "Quendal Finance-Velinta");
    GetDataManager().SetOnlineState(0, 0);
}

bool LoginInterface::ShowLoginWindow()
{
    // A pop-up with a caption and no maximise box, topmost, without a taskbar button while the tray icon
    // leads back to it; on a desktop without a tray the taskbar entry is the way back.
    const bool tray = m_desktop.trayAvailable();
    // WS_EX_APPWINDOW asks for a taskbar button, so with a tray the entry is taken away again once
    // the window exists. When Create fails, nothing has been shown and the caller gets false.
    if (Create(nullptr, ProgramTitle(), WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
               (tray ? WS_EX_TOOLWINDOW : 0) | WS_EX_STATICEDGE | WS_EX_APPWINDOW | WS_EX_TOPMOST) == nullptr)
        return false;
    if (tray) DeleteTaskbarTab();
    CenterWindow();
    ShowWindow(true, true);
    BringToFront();
    return true;
}

// Closes the window and ends the message loop with exit code 0. A successful log-in calls Close(1)
// alone, so that the loop runs on for the main window.
void LoginInterface::QuitProgram()
{
    Close(1);
    toolkit::QuitMessageLoop(0);
}

// The page in front is itself the record of whether a log-in is waiting: page 1 is the waiting
// page, page 0 the input page. No separate flag has to be kept in step.
bool LoginInterface::IsWaiting() const { return m_pStateTab != nullptr && m_pStateTab->GetCurSel() == 1; }

void LoginInterface::SwitchLoginPage(int page)
{
    if (m_pStateTab) m_pStateTab->SelectItem(page);
}

LRESULT LoginInterface::HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_VLT_COMBO_ITEM_CLICK: {
        // The name is a new[] array that came with the posted message, and this handler owns it:
        // it is copied to a QString and then freed. The control pointer in lParam is only borrowed
        // and may be stale, so it goes on to OnComboItemClose unread.
        char* name = reinterpret_cast<char*>(wParam);
        const QString controlName = name ? QString::fromUtf8(name) : QString();
        delete[] name;
        OnComboItemClose(controlName, reinterpret_cast<CControlUI*>(lParam));
        return 0;
    }
    // The result record in lParam passes to UpdateReasonDlg, which deletes it on every path.
    case WM_VLT_LOGIN_RESULT:
        UpdateReasonDlg(reinterpret_cast<vlt::LOGIN_RESULT_INFO*>(lParam));
        return 0;
    case WM_VLT_LOGIN_TRAY:
        OnTrayIcon(wParam, lParam);
        return 0;
    // The low four bits of wParam are used by the system and have to be masked off before the
    // comparison: 0xF063 & 0xFFF0 is 0xF060, SC_CLOSE. Other system commands go on to the base
    // class.
    case WM_SYSCOMMAND:
        // The desktop's close (title bar, window manager) is the close button: the program ends.
        if ((wParam & 0xFFF0) != SC_CLOSE) break;
        QuitProgram();
        return 0;
    // Alt+F4 ends the program just as the close button does; other system keys go on to the base
    // class.
    case WM_SYSKEYDOWN:
        if (wParam != VK_F4) break;
        QuitProgram();
        return 1;
    case WM_DESTROY:
        // A log-in still running ends with the window, before anything after it (shut-down deletes the
        // chat link) can reach what the thread used.
        m_loginThread.Stop();
        // The base class still has to see WM_DESTROY, so this breaks instead of returning. The
        // destructor calls Stop() again, which must therefore be harmless on a thread already
        // stopped.
        break;
    default:
        break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT LoginInterface::HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    // The three timers are used as one-shots. A window timer repeats until it is killed, so each
    // is killed before its work; otherwise a message box opened by that work could let it fire
    // again. Timer messages with other ids also end here and do not reach the base class.
    if (uMsg == WM_TIMER) {
        bHandled = true;
        if (wParam == kCheckAccountTimer) {
            KillTimer(kCheckAccountTimer);
            CheckAccountInput();
        } else if (wParam == kLoginFailedTimer) {
            // Pressing Cancel by program takes the same way as the user's click: OnClick shows
            // page 0 and then calls OnBtn_Cancel, so a failed attempt is cleared up by the same
            // code as a cancelled one.
            KillTimer(kLoginFailedTimer);
            if (m_pCancelBtn) m_pCancelBtn->Activate();
        } else if (wParam == kLoginAnswerTimer) {
            KillTimer(kLoginAnswerTimer);
            OnLoginAnswerOverdue();
        }
        return 0;
    }
    if (uMsg == WM_MENUCLICK) {
        bHandled = true;
        // The menu command belongs to this handler. Its name is copied before FreeMenuCmd, since
        // szName goes with the record.
        auto* cmd = reinterpret_cast<MenuCmd*>(lParam);
        const QString name = cmd ? QString::fromUtf8(cmd->szName) : QString();
        CMenuWnd::FreeMenuCmd(cmd);
        const struct { const char* item; int state; } states[] = {
            {"menu_online", 1}, {"menu_away", 3}, {"menu_busy", 2}, {"menu_hide", 4}};
        for (const auto& s : states) {
            if (name == s.item) {
                // A chosen state is kept in three places: the button's picture, m_loginState for
                // this window, and the data manager's last state. A new way of choosing a state
                // has to set all three.
                SetStateIcon(s.state);
                m_loginState = s.state;
                GetDataManager().SetLastOnlineState(s.state);
                return 0;
            }
        }
        if (name == "LoginTrayMenu_Show") {
            ShowWindow(true, true);
            BringToFront();
        } else if (name == "LoginTrayMenu_Quit") {
            QuitProgram();
        }
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

LRESULT LoginInterface::ResponseDefaultKeyEvent(WPARAM wParam)
{
    if (wParam == VK_RETURN) {
        // A click on a hidden or disabled button does nothing, so Enter on the waiting page starts nothing.
        if (m_pLoginBtn) m_pLoginBtn->Activate();
        return 1;
    }
    // Escape is reported as handled with nothing done, so it neither closes the window nor cancels
    // a waiting log-in.
    if (wParam == VK_ESCAPE) return 1;
    return 0;
}

void LoginInterface::SetStateIcon(int state)
{
    const int icon = StateIcon(state);
    if (icon != 0 && m_pStateBtn) m_pStateBtn->SetBkImage(StateImage(icon));
}

// ---- Notifications --------------------------------------------------------------------------------

void LoginInterface::OnClick(TNotifyUI& msg)
{
    const QString name = msg.pSender ? msg.pSender->GetName() : QString();
    CVLTDataManager& data = GetDataManager();
    if (name == "CloseButton" || name == "SetCloseButton") {
        QuitProgram();
    } else if (name == "MinButton" || name == "SetMinButton") {
        // Into the tray; without one the window is iconified, so its taskbar entry brings it back.
        if (m_tray && m_tray->IsCreated()) ShowWindow(false, false);
        else ShowMinimized();
    } else if (name == "SetButton") {
        // The proxy page is filled from the stored options each time it is opened, so edits left
        // behind by an earlier Cancel do not show up again.
        LoadProxySetting(data.m_ClientOptions);
        if (m_pShowTab) m_pShowTab->SelectItem(1);
    } else if (name == "SetSetButton") {
        // Leaves the proxy page without saving: the fields are put back to the stored options
        // first.
        LoadProxySetting(data.m_ClientOptions);
        if (m_pShowTab) m_pShowTab->SelectItem(0);
    } else if (name == "LoginStateBtn") {
        ShowStateMenu();
    } else if (name == "LogonBtn") {
        OpenRegisterPage();
    } else if (name == "ForgetBtn") {
        OpenForgetPasswordPage();
    } else if (name == "LoginBtn") {
        // The page is switched first, so IsWaiting() is already true while OnBtn_Login runs.
        // Cancel keeps the same order with page 0.
        SwitchLoginPage(1);
        OnBtn_Login();
    } else if (name == "LoginCancleBtn") {
        SwitchLoginPage(0);
        OnBtn_Cancel();
    } else if (name == "LoginSetupOK") {
        if (m_pShowTab) m_pShowTab->SelectItem(0);
        // Puts the fields into the data manager's options in memory. LoginSetupCancel below only
        // changes the page and leaves the options as they were.
        SaveProxySetting(data.m_ClientOptions);
    } else if (name == "LoginSetupCancel") {
        if (m_pShowTab) m_pShowTab->SelectItem(0);
    }
}

void LoginInterface::OnSelectChanged(TNotifyUI& msg)
{
    CControlUI* sender = msg.pSender;
    if (sender == nullptr) return;
    // Automatic log-in needs a remembered password. Clearing RememberPsd clears AutoLogin, and
    // ticking AutoLogin ticks RememberPsd. If the inner Selected() call notifies in turn, neither
    // condition holds for the second control, so the exchange ends there.
    if (sender == m_pRememberPsd && !m_pRememberPsd->IsSelected()) {
        if (m_pAutoLogin && m_pAutoLogin->IsSelected()) m_pAutoLogin->Selected(false);
    } else if (sender == m_pAutoLogin && m_pAutoLogin->IsSelected()) {
        if (m_pRememberPsd && !m_pRememberPsd->IsSelected()) m_pRememberPsd->Selected(true);
    } else if (sender == m_pUseProxyOpt || sender == m_pProxyNeedAuthOpt) {
        // The user and password fields need both options. With the proxy off and authentication
        // ticked, proxy and auth are both false: all six controls are disabled, while the tick
        // itself is kept for when the proxy is turned on again.
        const bool proxy = m_pUseProxyOpt && m_pUseProxyOpt->IsSelected();
        const bool auth = proxy && m_pProxyNeedAuthOpt && m_pProxyNeedAuthOpt->IsSelected();
        for (CControlUI* c : {static_cast<CControlUI*>(m_pProxyTypeCombo), static_cast<CControlUI*>(m_pProxyHostEdit),
                              static_cast<CControlUI*>(m_pProxyPortEdit), static_cast<CControlUI*>(m_pProxyNeedAuthOpt)})
            if (c) c->SetEnabled(proxy);
        for (CControlUI* c : {static_cast<CControlUI*>(m_pProxyUserEdit), static_cast<CControlUI*>(m_pProxyPasswordEdit)})
            if (c) c->SetEnabled(auth);
    }
}

void LoginInterface::OnItemSelect(TNotifyUI& msg)
{
    if (msg.pSender != m_pAccountCombo || m_pAccountCombo == nullptr) return;
    // GetItemAt gives null when nothing is selected, and GetInterface gives null for an item of
    // another class; either way the selection is ignored.
    auto* item = static_cast<CUserLodinComboNodeUI*>(
        m_pAccountCombo->GetItemAt(m_pAccountCombo->GetCurSel())
            ? m_pAccountCombo->GetItemAt(m_pAccountCombo->GetCurSel())->GetInterface("UserLodinComboNode")
            : nullptr);
    if (item == nullptr) return;
    // The stored record is the current one (a password remembered since the item was made).
    const std::string name = vlt::FieldText(item->GetLoginUser().userName);
    if (auto stored = GetDataManager().GetFromLoginUserMap(name.c_str())) m_selectedUser = *stored;
    else m_selectedUser = item->GetLoginUser();
    SelectLoginUser();
}

// Setting a running timer again starts it afresh, so CheckAccountInput runs 200 ms after the last
// key: keys at 0, 100 and 150 ms lead to one check at about 350 ms, not to one for each half-typed
// name.
void LoginInterface::OnTextChanged(TNotifyUI& msg)
{
    // The toolkit reports typing in a hosted edit as "textchanged": every key in AccountEdt restarts 1003.
    if (msg.pSender == m_pAccountEdt) SetTimer(kCheckAccountTimer, 200);
}

// ---- Remembered accounts --------------------------------------------------------------------------

void LoginInterface::InitLoginUserCombo()
{
    if (m_pAccountCombo == nullptr) return;
    CVLTDataManager& data = GetDataManager();
    // The records are collected first and the items made afterwards. Selecting an item can lead to
    // OnItemSelect, which looks into the same map, and that should not happen in the middle of the
    // walk.
    std::vector<CVLTDataManager::LoginUserPtr> users;
    data.ForEachLoginUser([&](const std::string&, const CVLTDataManager::LoginUserPtr& user) {
        users.push_back(user);
        return true;
    });
    if (users.empty()) {
        m_pAccountCombo->SetEnabled(false);
        return;
    }
    for (const auto& user : users) {
        if (!AddLoginUserItem(*user)) continue;
        if (user->lastUsed == 1) {
            // The new item was appended, so it is the last one: after the third account GetCount()
            // is 3 and index 2 is selected. Should several records carry lastUsed 1, the last of
            // them stays selected.
            m_pAccountCombo->SelectItem(m_pAccountCombo->GetCount() - 1);
            SetStateIcon(user->onlineState);
            m_loginState = user->onlineState;
            data.SetLastOnlineState(user->onlineState);
        }
    }
}

bool LoginInterface::AddLoginUserItem(const LOGIN_USER_INFO& user, int position)
{
    if (m_pAccountCombo == nullptr) return false;
    // The first call loads the row's markup from resource 329; later calls build another row from
    // what the builder already holds, without loading it again.
    CControlUI* built = m_itemBuilderUsed ? m_itemBuilder.Create(this, &m_pm)
                                          : m_itemBuilder.Create("329", "XML", this, &m_pm);
    m_itemBuilderUsed = true;
    auto* item = built ? static_cast<CUserLodinComboNodeUI*>(built->GetInterface("UserLodinComboNode")) : nullptr;
    if (item == nullptr) {
        // Until the combo takes it, the built control belongs to this method. One of the wrong
        // class is deleted here, and so is a row the combo refuses below; after a successful add
        // the row must not be deleted here.
        delete built;
        return false;
    }
    const QString name = FromGbk(vlt::FieldText(user.userName));
    item->SetName(name);
    item->SetLoginUser(user);
    if (CControlUI* icon = m_pm.FindSubControlByName(item, "LodinComboIcon"))
        icon->SetBkImage("res='268' restype='PNG' dest='5,5,23,23'");
    if (CControlUI* label = m_pm.FindSubControlByName(item, "LodinComboName")) label->SetText(name);
    // A negative position appends, any other inserts the row there.
    const bool added = position < 0 ? m_pAccountCombo->Add(item) : m_pAccountCombo->AddAt(item, position);
    if (!added) {
        delete item;
        return false;
    }
    return true;
}

// Only keeps the record. The fields show it once SelectLoginUser runs, and an account picked from
// the list before that replaces it.
void LoginInterface::SetCommandLineLogin(const LOGIN_USER_INFO& user) { m_selectedUser = user; }

void LoginInterface::SelectLoginUser()
{
    if (m_pAccountEdt) m_pAccountEdt->SetText(FromGbk(vlt::FieldText(m_selectedUser.userName)));
    // Remembers exactly what was put into the password field, so that CheckAccountInput can later
    // tell a password filled in here from one the user typed.
    m_filledPassword = FromGbk(vlt::FieldText(m_selectedUser.password));
    m_bFilledByRemembered = true;
    if (m_pPasswordEdt) m_pPasswordEdt->SetText(m_filledPassword);
    // The second argument false sets the tick without a notification, so OnSelectChanged does not
    // couple the two options while a stored record is being shown.
    if (m_pRememberPsd) m_pRememberPsd->Selected(m_selectedUser.rememberPassword == 1, false);
    if (m_pAutoLogin) m_pAutoLogin->Selected(m_selectedUser.autoLogin == 1, false);
    SetStateIcon(m_selectedUser.onlineState);
    // A record with an unknown state changes neither the picture nor m_loginState, so the button
    // goes on showing the state that will be used.
    if (StateIcon(m_selectedUser.onlineState) != 0) m_loginState = m_selectedUser.onlineState;
    // Has to stay last: pressing the button starts the log-in with what the fields hold at that
    // moment. After a restart the fields are filled but the user has to press the button himself.
    if (m_selectedUser.autoLogin == 1 && !m_bAfterRestart && m_pLoginBtn) m_pLoginBtn->Activate();
}

// The account field is left alone, because CheckAccountInput calls this while the user is still
// typing there. The list selection is dropped quietly, so that no OnItemSelect fills the fields
// again.
void LoginInterface::ClearLoginFields()
{
    m_bFilledByRemembered = false;
    m_filledPassword.clear();
    if (m_pPasswordEdt) m_pPasswordEdt->SetText(QString());
    if (m_pRememberPsd) m_pRememberPsd->Selected(false, false);
    if (m_pAutoLogin) m_pAutoLogin->Selected(false, false);
    if (m_pAccountCombo) m_pAccountCombo->SelectItem(-1, false, false);
}

void LoginInterface::CheckAccountInput()
{
    if (m_pAccountEdt == nullptr) return;
    const std::string typed = ToGbk(m_pAccountEdt->GetText());
    // A remembered name leaves everything as it is: typing it in full does not fill in its
    // password, only picking it from the list does.
    if (GetDataManager().GetFromLoginUserMap(typed.c_str())) return;
    // Another account than the remembered one: what that account filled in goes (its password must never go
    // out with another account). What the user typed or ticked himself stays: a password typed after the
    // account, while this timer was still running, is his.
    if (!m_bFilledByRemembered) return;
    // Example: the record of "abc" was filled in and the user types on to "abcd". If the password
    // field still holds the filled text, it is cleared together with the ticks and the selection.
    if (m_pPasswordEdt && m_pPasswordEdt->GetText() == m_filledPassword) {
        ClearLoginFields();
        return;
    }
    // The user has already replaced the filled password, so the field stays. The ticks and the
    // list selection still came from the remembered record and go; with the flag cleared, later
    // checks leave the fields alone.
    m_bFilledByRemembered = false;
    m_filledPassword.clear();
    if (m_pRememberPsd) m_pRememberPsd->Selected(false, false);
    if (m_pAutoLogin) m_pAutoLogin->Selected(false, false);
    if (m_pAccountCombo) m_pAccountCombo->SelectItem(-1, false, false);
}

void LoginInterface::OnComboItemClose(const QString& controlName, CControlUI* item)
{
    if (controlName != "LodinComboClose" || m_pAccountCombo == nullptr) return;
    // The item came with a posted message: it may have gone since, and a second click may arrive while
    // the box of the first is open. Both are ignored.
    if (m_comboCloseOpen || item == nullptr || !m_pAccountCombo->HasItem(item)) return;
    auto* node = static_cast<CUserLodinComboNodeUI*>(item->GetInterface("UserLodinComboNode"));
    if (node == nullptr) return;
    // Copied out of the row before the box opens: the box runs a message loop, during which the
    // row may be deleted. From here on the account is known by its name only.
    const std::string userName = vlt::FieldText(node->GetLoginUser().userName);
    m_comboCloseOpen = true;
    // The answer is 0 for cancelled, 1 to take the account off the list, and 2 to delete its
    // record folder as well. Both 1 and 2 go on to the removal below.
    const int answer = m_desktop.MessageBoxGbk(m_hWnd, Gbk("删除账号信息"), Gbk("选择信息"), 3, 1, Gbk("从列表中删除此账号"),
                                  Gbk("删除此账号的所有记录文件"));
    m_comboCloseOpen = false;
    if (answer == 0) return;
    CVLTDataManager& data = GetDataManager();
    if (answer == 2) {
        // Only a plain folder name below users/ is ever deleted (SHDeleteFolder checks the place again).
        if (IsAcceptableAccount(userName))
            CVLTDataManager::SHDeleteFolder(platform::JoinPath(platform::JoinPath(data.GetProgramDir(), "users"), userName));
        else
            CQDLogManager::WriteLog(1, "LoginInterface::OnComboItemClose refused to delete the folder of an unusable name");
    }
    // The stored record goes first and the configuration is written, then the row is removed, so
    // the account does not return at the next start even if its row is no longer found.
    data.DelFromLoginUserMap(userName.c_str());
    data.SaveLoginInfoToConfig();
    // The box ran a loop of its own: look the item up again before removing it.
    for (int i = 0; i < m_pAccountCombo->GetCount(); ++i) {
        auto* other = static_cast<CUserLodinComboNodeUI*>(m_pAccountCombo->GetItemAt(i)->GetInterface("UserLodinComboNode"));
        if (other && vlt::FieldText(other->GetLoginUser().userName) == userName) {
            // RemoveAt shifts the following rows down, so the loop ends here instead of going on
            // with indexes that no longer fit.
            m_pAccountCombo->RemoveAt(i);
            break;
        }
    }
    // With the last account gone, nothing remembered may remain in the fields. While other
    // accounts are left, the fields keep what they show.
    if (m_pAccountCombo->GetCount() == 0) {
        if (m_pAccountEdt) m_pAccountEdt->SetText(QString());
        ClearLoginFields();
    }
    m_pm.NeedUpdate();
    m_pm.Invalidate();
}

// ---- Proxy page -----------------------------------------------------------------------------------

void LoginInterface::LoadProxySetting(const CLIENT_OPTIONS& o)
{
    if (m_pUseProxyOpt) m_pUseProxyOpt->Selected(o.UseProxy == 1, false);
    // Index = stored type: 0 none, 1 SOCKS4, 2 SOCKS4a, 3 SOCKS5, 4 HTTP.
    if (m_pProxyTypeCombo) m_pProxyTypeCombo->SelectItem(o.ProxyType, false, false);
    if (m_pProxyHostEdit) m_pProxyHostEdit->SetText(FromGbk(vlt::FieldText(o.ProxyHost)));
    if (m_pProxyPortEdit) m_pProxyPortEdit->SetText(QString::number(o.ProxyPort));
    if (m_pProxyNeedAuthOpt) m_pProxyNeedAuthOpt->Selected(o.ProxyNeedAuth == 1, false);
    if (m_pProxyUserEdit) m_pProxyUserEdit->SetText(FromGbk(vlt::FieldText(o.ProxyAuthUsername)));
    if (m_pProxyPasswordEdit) m_pProxyPasswordEdit->SetText(FromGbk(vlt::FieldText(o.ProxyAuthPassword)));
    // The options above were set without notification, so the change is reported by hand once;
    // OnSelectChanged then enables or disables the proxy fields to match. Without a UseProxyOpt
    // control the sender is null and the call does nothing.
    TNotifyUI changed;
    changed.sType = "selectchanged";
    changed.pSender = m_pUseProxyOpt;
    OnSelectChanged(changed);
}

void LoginInterface::SaveProxySetting(CLIENT_OPTIONS& o)
{
    if (m_pUseProxyOpt) o.UseProxy = m_pUseProxyOpt->IsSelected() ? 1 : 0;
    // With no entry selected the index is -1, which is no proxy type; the stored type is then
    // kept.
    if (m_pProxyTypeCombo && m_pProxyTypeCombo->GetCurSel() >= 0) o.ProxyType = m_pProxyTypeCombo->GetCurSel();
    if (m_pProxyHostEdit) vlt::CopyField(o.ProxyHost, ToGbk(m_pProxyHostEdit->GetText()));
    // toInt() gives 0 for text that is not a whole number, so an empty field or "abc" stores port
    // 0.
    if (m_pProxyPortEdit) o.ProxyPort = m_pProxyPortEdit->GetText().toInt();
    if (m_pProxyNeedAuthOpt) o.ProxyNeedAuth = m_pProxyNeedAuthOpt->IsSelected() ? 1 : 0;
    if (m_pProxyUserEdit) vlt::CopyField(o.ProxyAuthUsername, ToGbk(m_pProxyUserEdit->GetText()));
    if (m_pProxyPasswordEdit) vlt::CopyField(o.ProxyAuthPassword, ToGbk(m_pProxyPasswordEdit->GetText()));
}

// ---- Menus, tray, web pages -----------------------------------------------------------------------

void LoginInterface::ShowStateMenu()
{
    // A menu still open for this window is closed first, so that two never stand at once. The
    // choice comes back later as WM_MENUCLICK in HandleCustomMessage.
    if (CMenuWnd* open = CMenuWnd::GetOpenMenu(m_hWnd)) open->Close();
    if (m_pStateBtn == nullptr || GetWidget() == nullptr) return;
    const QRect rc = m_pStateBtn->GetPos();
    // QRect::bottom() is the last row inside the button, hence the 1; the 5 is the gap below it. A
    // button at top 40 with height 20 has bottom 59, so the menu opens at 65 in window
    // coordinates, which are then mapped to the screen.
    const QPoint at = GetWidget()->mapToGlobal(QPoint(rc.left(), rc.bottom() + 1 + 5));
    CMenuWnd::CreateMenu(m_hWnd, "362", "XML", at);
}

void LoginInterface::OnTrayIcon(WPARAM iconId, LPARAM mouseMessage)
{
    // The tray message carries the icon's id in wParam and the mouse event in lParam; other icons'
    // messages are ignored.
    if (iconId != kTrayIconId) return;
    if (mouseMessage == WM_LBUTTONDBLCLK) {
        ShowWindow(true, true);
        BringToFront();
    } else if (mouseMessage == WM_RBUTTONUP) {
        if (CMenuWnd* open = CMenuWnd::GetOpenMenu(m_hWnd)) open->Close();
        // Opens the menu up and to the left of the pointer: with the pointer at (1000, 700) its
        // corner is at (845, 625).
        const QPoint at = QCursor::pos() - QPoint(155, 75);
        CMenuWnd::CreateMenu(m_hWnd, "363", "XML", at);
    }
}

void LoginInterface::OpenRegisterPage()
{
    // The hosts are read from the configuration file at each click, here and for the forgotten
    // password, so an edited file counts without a restart.
    const CVLTWebPages::Hosts hosts = CVLTWebPages::ReadHosts(GetDataManager().GetClientConfigPath());
    CVLTWebPages::OpenOrTell(m_desktop, m_hWnd, CVLTWebPages::What::Page, CVLTWebPages::RegisterPage(hosts));
}

void LoginInterface::OpenForgetPasswordPage()
{
    const CVLTWebPages::Hosts hosts = CVLTWebPages::ReadHosts(GetDataManager().GetClientConfigPath());
    CVLTWebPages::OpenOrTell(m_desktop, m_hWnd, CVLTWebPages::What::Page, CVLTWebPages::ForgetPasswordPage(hosts));
}

// ---- The log-in result ----------------------------------------------------------------------------

void LoginInterface::ShowFailure(const std::string& text)
{
    m_desktop.MessageBoxGbk(m_hWnd, text, Gbk("登录提示信息"), 1, 0);
    // Started only after the box has been closed. Set earlier, the timer could fire in the box's
    // own message loop and press Cancel behind it.
    SetTimer(kLoginFailedTimer, 200);
}

void LoginInterface::UpdateReasonDlg(vlt::LOGIN_RESULT_INFO* result)
{
    // Takes the record over at once, so that each return below frees it.
    std::unique_ptr<vlt::LOGIN_RESULT_INFO> owned(result);
    if (!owned) return;
    // An answer has arrived, so the overdue timer must not report a missing one as well, for
    // instance while a failure box is open.
    KillTimer(kLoginAnswerTimer);
    const std::string text = vlt::FieldText(owned->text);
    // Success is known only by this exact GBK text; any other text is taken as the reason of a
    // failure and shown to the user. Whoever changes the text where the result is made has to
    // change it here too.
    if (text != Gbk("登录成功！")) {
        CQDLogManager::WriteLog(0, "%s", Gbk("LoginInterface::UpdateReasonDlg 登录失败").c_str());
        ShowFailure(text);
        return;
    }
    CQDLogManager::WriteLog(0, "%s", Gbk("LoginInterface::UpdateReasonDlg 登录成功").c_str());
    CVLTDataManager& data = GetDataManager();
    // The cast gives null both when there is no link and when it is of another class; a status of
    // 0 or less counts as not ready.
    auto* link = dynamic_cast<CVLTUserLink*>(data.GetUserLink());
    if (link == nullptr || link->GetStatus() <= 0) {
        // The answer of an attempt that was cancelled meanwhile: no main window is opened for it.
        CQDLogManager::WriteLog(0, "%s", Gbk("LoginInterface::UpdateReasonDlg user 没准备好").c_str());
        // No box here: the timer alone presses Cancel and brings the input page back.
        SetTimer(kLoginFailedTimer, 200);
        return;
    }
    if (!CreateMainWindow()) {
        // Nothing would show the logged-in link: treated as a failed log-in.
        CQDLogManager::WriteLog(1, "LoginInterface::UpdateReasonDlg the main window could not be made");
        ShowFailure(Gbk("登录后台服务器失败"));
        return;
    }
    // What an earlier log-in left is emptied before the groups are requested below. The other way
    // round, the clearing could throw away entries the answer had already brought in.
    data.ClearGroupMap();
    data.ClearSysGroupMap();
    data.ClearFlockMap();
    data.ClearFriendMap();
    if (MainInterface* main = MainInterface::Current()) main->ClearContactTrees();
    CQDLogManager::WriteLog(0, "%s", Gbk("LoginInterface::UpdateReasonDlg user 准备好，开始申请用户分组").c_str());
    link->ProcessFriendGroupListRequest();
    // Closes only this window, and only now that the main window exists; the message loop goes on.
    Close(1);
}
