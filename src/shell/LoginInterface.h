// LoginInterface — the first window: account and password, the drop-down of remembered accounts
// (VLTClient.ini), the presence to log in with, the remember and automatic options, the proxy settings page,
// a tray icon of its own (161), and the waiting page while a log-in runs. Built from layout 311 (389 when
// options/SetFontSong is 1); the remembered accounts are CUserLodinComboNodeUI items of layout 329; the
// presence menu is layout 362, the tray menu 363.
//
// The log-in button starts LoginThread on the window's own worker thread with a copy of the typed fields
// (the thread never reads a control): it creates the one chat link, waits for the network, connects to
// the gateways in order and then the default server, remembers the account and sends the log-in request.
// The answer comes back from the link's receive thread as WM_VLT_LOGIN_RESULT (UpdateReasonDlg): on
// "登录成功！" the main window opens, the first list request goes out and this window closes. Every failure
// ends in a box titled "登录提示信息" and timer 1061, which clicks LoginCancleBtn: back to the input page,
// the chat link removed.
//
// Ownership: the window deletes itself after its final message (the toolkit's window base). The chat link
// it creates is owned by the data manager; Cancel removes it. Threads: GUI thread only, except
// CurrentHandle() (any thread) and the log-in thread's routine, which reaches the window only by posting.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "data/VLTContactRecords.h"
#include "foundation/CQDThread.h"
#include "link/CVLTUserLink.h"
#include "toolkit/WindowImplBase.h"

class CButtonUI;
class CComboUI;
class CEditUI;
class COptionUI;
class CTabLayoutUI;
class CTrayIcon;
class CVLTMainServices;
struct CLIENT_OPTIONS;
struct Desktop;
namespace vlt { struct LOGIN_RESULT_INFO; }

// How long the log-in waits; the defaults are the program's, tests shorten them.
struct LoginTimings {
    LinkTimings link;            // the chat link's periods and its connect time-out per address
    int internetWaitMs = 1000;   // between two asks of the network state
    int internetWaits = 5;       // asks after the first
    // The link's own rule: no log-in answer for more than 10 s (whole seconds) fails the attempt.
    int loginAnswerMs = 11000;
};

class LoginInterface : public WindowImplBase {
public:
    // Timers of the window.
    static constexpr uintptr_t kCheckAccountTimer = 1003;   // 200 ms after the last key in AccountEdt
    static constexpr uintptr_t kLoginFailedTimer = 1061;    // 200 ms after a failure: clicks LoginCancleBtn
    static constexpr uintptr_t kLoginAnswerTimer = 1070;    // the log-in request went out; no answer in time
    static constexpr uint32_t kTrayIconId = 161;

    // The window's message boxes are the desktop's; the chat link a log-in makes talks to the windows
    // through the main services (both the program's, which outlive the window); its log-ins wait as the
    // timings say (the program's own, or a test's shorter ones).
    LoginInterface(const Desktop& desktop, CVLTMainServices& services, const LoginTimings& timings,
                   bool afterRestart);
    ~LoginInterface() override;

    QString GetWindowClassName() const override { return "LoginInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override;
    CControlUI* CreateControl(const QString& className) override;
    void InitWindow() override;
    LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;
    void OnClick(TNotifyUI& msg) override;
    void OnSelectChanged(TNotifyUI& msg);
    void OnItemSelect(TNotifyUI& msg);
    void OnTextChanged(TNotifyUI& msg);

    // Start-up: makes the native window "Velinta" (no taskbar button, topmost, centred), shows and
    // activates it. False when the window could not be made.
    bool ShowLoginWindow();
    // Fills the drop-down from the remembered accounts; the last-used one is selected, and with its
    // automatic log-in on (and not after a restart) the log-in starts.
    void InitLoginUserCombo();
    // The account of an auto-login command line becomes the selected account; SelectLoginUser follows.
    void SetCommandLineLogin(const LOGIN_USER_INFO& user);
    // Shows the selected account; with its automatic log-in on (and not after a restart) clicks LoginBtn.
    void SelectLoginUser();
    // The handler of WM_VLT_LOGIN_RESULT; frees the record.
    void UpdateReasonDlg(vlt::LOGIN_RESULT_INFO* result);

    void LoadProxySetting(const CLIENT_OPTIONS& options);
    void SaveProxySetting(CLIENT_OPTIONS& options);
    bool AddLoginUserItem(const LOGIN_USER_INFO& user, int position = -1);
    void ClearLoginFields();
    void CheckAccountInput();
    // WM_VLT_COMBO_ITEM_CLICK: the delete button of a remembered account.
    void OnComboItemClose(const QString& controlName, CControlUI* item);
    void OnTrayIcon(WPARAM iconId, LPARAM mouseMessage);
    void ShowStateMenu();
    void OpenRegisterPage();
    void OpenForgetPasswordPage();

    // The log-in (LoginInterfaceThread.cpp).
    void OnBtn_Login();
    void OnBtn_Cancel();
    // Opens the main window after a successful log-in; false when it could not be made.
    bool CreateMainWindow();

    // The handle of the log-in window while one exists (the chat link reports to it), else null.
    static platform::HWND CurrentHandle() { return s_current.load(); }

    // What the window reads: the presence chosen for the log-in, the page shown, whether a log-in runs.
    int GetLoginState() const { return m_loginState; }
    bool IsWaiting() const;
    bool IsLoginRunning() const { return !m_loginThread.IsStopped(); }

    // The timings of the next log-in attempt on (GUI thread).
    void SetTimings(const LoginTimings& timings) { m_timings = timings; }

    VLT_DECLARE_NOTIFY_MAP()

private:
    // A copy of the typed fields for the log-in thread, and the attempt it belongs to.
    struct LoginRequest {
        CQDThread* thread = nullptr;        // the window's wrapper: the routine waits on its stop event
        platform::HWND hwnd = nullptr;
        unsigned attempt = 0;
        std::string account;    // GBK
        std::string password;   // GBK
        int remember = 0;
        int autoLogin = 0;
        int useProxy = 0;       // which failure text an unreachable server gets
        LoginTimings timings;
        CVLTMainServices* services = nullptr;   // the window's: the new chat link's
        ~LoginRequest();
    };
    static void LoginThread(void* arg);
    static void ReportFailure(const LoginRequest& request, const std::string& text);
    void OnLoginThreadFailed(unsigned attempt, const std::string& text);
    static void ReportRequestSent(const LoginRequest& request);
    void OnLoginAnswerOverdue();
    void ShowFailure(const std::string& text);
    void SetStateIcon(int state);
    void SwitchLoginPage(int page);
    // The close button, the tray menu's quit, Alt+F4 and the desktop's close: the window closes and the
    // program ends.
    void QuitProgram();

    const Desktop& m_desktop;
    CVLTMainServices& m_services;
    bool m_bAfterRestart;
    LOGIN_USER_INFO m_selectedUser;
    CQDThread m_loginThread;
    LoginTimings m_timings;
    std::unique_ptr<LoginRequest> m_request;
    unsigned m_attempt = 0;
    int m_loginState = 1;
    bool m_comboCloseOpen = false;      // the delete box is open: a second click waits
    bool m_bFilledByRemembered = false; // the fields show what a remembered account filled in
    QString m_filledPassword;           // the password it put into PasswordEdt
    std::unique_ptr<CTrayIcon> m_tray;
    CDialogBuilder m_itemBuilder;       // layout 329, parsed once
    bool m_itemBuilderUsed = false;

    CTabLayoutUI* m_pShowTab = nullptr;
    CTabLayoutUI* m_pStateTab = nullptr;
    CButtonUI* m_pStateBtn = nullptr;
    CComboUI* m_pAccountCombo = nullptr;
    CEditUI* m_pAccountEdt = nullptr;
    CEditUI* m_pPasswordEdt = nullptr;
    COptionUI* m_pRememberPsd = nullptr;
    COptionUI* m_pAutoLogin = nullptr;
    CButtonUI* m_pLoginBtn = nullptr;
    CButtonUI* m_pCancelBtn = nullptr;
    COptionUI* m_pUseProxyOpt = nullptr;
    CComboUI* m_pProxyTypeCombo = nullptr;
    CEditUI* m_pProxyHostEdit = nullptr;
    CEditUI* m_pProxyPortEdit = nullptr;
    COptionUI* m_pProxyNeedAuthOpt = nullptr;
    CEditUI* m_pProxyUserEdit = nullptr;
    CEditUI* m_pProxyPasswordEdit = nullptr;

    static std::atomic<platform::HWND> s_current;
};
