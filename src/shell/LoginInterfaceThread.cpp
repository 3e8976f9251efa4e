// The log-in: the button, the log-in thread and Cancel.
//
// The thread works on a copy of the fields taken when the button was clicked and reaches the window only by
// posting to its handle: a failure is shown by the window (box, then timer 1061) when it comes from the
// attempt still running, and dropped when the user cancelled that attempt meanwhile. Every wait of the
// thread watches its stop event, so Cancel holds the window at most for one connection attempt.
#include <cstring>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"
#include "platform/MessageRouter.h"
#include "platform/Network.h"
#include "shell/ChatLinkFactory.h"
#include "shell/LoginInterface.h"
#include "shell/ShellText.h"
#include "shell/StartCommandLine.h"
#include "toolkit/CEditUI.h"
#include "toolkit/COptionUI.h"

using shell::Gbk;
using shell::ToGbk;

namespace {

void Wipe(std::string& secret)
{
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

}  // namespace

LoginInterface::LoginRequest::~LoginRequest() { Wipe(password); }

void LoginInterface::OnBtn_Login()
{
    const QString typedAccount = m_pAccountEdt ? m_pAccountEdt->GetText() : QString();
    const std::string account = ToGbk(typedAccount);
    std::string password = m_pPasswordEdt ? ToGbk(m_pPasswordEdt->GetText()) : std::string();
    if (account.empty() || password.empty()) {
        Wipe(password);
        ShowFailure(Gbk("请输入用户名和密码"));
        return;
    }
    // The account names the user's folder (users/<account>) and its log channels, and goes out in the
    // program's code page: a character that has no place in it would be sent (and filed) as "?".
    if (!IsAcceptableAccount(account) || shell::FromGbk(account) != typedAccount) {
        Wipe(password);
        ShowFailure(Gbk("账号有误，登录失败"));
        return;
    }
    CVLTDataManager& data = GetDataManager();
    // One log-in at a time: a second one would replace the data manager's link under the first.
    if (!m_loginThread.IsStopped() || data.GetUserLink() != nullptr) {
        Wipe(password);
        CQDLogManager::WriteLog(1, "LoginInterface::OnBtn_Login a log-in is already running");
        return;
    }
    CQDLogManager::InitLog(platform::JoinPath(platform::JoinPath(data.GetProgramDir(), "users"), account));
    CQDLogManager::WriteLog(0, "%s", Gbk("*******************Velinta正式启动********************").c_str());

    auto request = std::make_unique<LoginRequest>();
    request->thread = &m_loginThread;
    request->hwnd = m_hWnd;
    request->attempt = ++m_attempt;
    request->account = account;
    request->password = std::move(password);
    request->remember = m_pRememberPsd && m_pRememberPsd->IsSelected() ? 1 : 0;
    request->autoLogin = m_pAutoLogin && m_pAutoLogin->IsSelected() ? 1 : 0;
    request->useProxy = data.m_ClientOptions.UseProxy;
    request->timings = m_timings;
    request->services = &m_services;
    m_request = std::move(request);
    if (m_loginThread.Start(&LoginInterface::LoginThread, m_request.get(), 0) == 0) {
        CQDLogManager::WriteLog(1, "LoginInterface::OnBtn_Login the log-in thread did not start");
        ShowFailure(Gbk("登录后台服务器失败"));
    }
}

void LoginInterface::ReportFailure(const LoginRequest& request, const std::string& text)
{
    const platform::HWND hwnd = request.hwnd;
    const unsigned attempt = request.attempt;
    platform::PostTask([hwnd, attempt, text] {
        if (auto* window = dynamic_cast<LoginInterface*>(CWindowWnd::FromHandle(hwnd)))
            window->OnLoginThreadFailed(attempt, text);
    });
}

void LoginInterface::OnLoginThreadFailed(unsigned attempt, const std::string& text)
{
    if (attempt != m_attempt) return;   // that attempt was cancelled
    ShowFailure(text);
}

void LoginInterface::ReportRequestSent(const LoginRequest& request)
{
    const platform::HWND hwnd = request.hwnd;
    const unsigned attempt = request.attempt;
    const int answerMs = request.timings.loginAnswerMs;
    platform::PostTask([hwnd, attempt, answerMs] {
        auto* window = dynamic_cast<LoginInterface*>(CWindowWnd::FromHandle(hwnd));
        if (window && attempt == window->m_attempt) window->SetTimer(kLoginAnswerTimer, answerMs);
    });
}

void LoginInterface::OnLoginAnswerOverdue()
{
    // A server that took the connection and never answers the log-in: the attempt is broken off first, so
    // an answer arriving while the box is open opens nothing, and the user gets the input page back.
    if (!IsWaiting()) return;
    CQDLogManager::WriteLog(0, "LoginInterface::OnLoginAnswerOverdue no log-in answer within %d ms",
                            m_request ? m_request->timings.loginAnswerMs : m_timings.loginAnswerMs);
    OnBtn_Cancel();
    const int useProxy = GetDataManager().m_ClientOptions.UseProxy;
    ShowFailure(useProxy == 1 ? Gbk("登录后台服务器失败, 请确认代理设置") : Gbk("登录后台服务器失败"));
}

void LoginInterface::LoginThread(void* arg)
{
    LoginRequest& r = *static_cast<LoginRequest*>(arg);
    CQDThread& self = *r.thread;
    CVLTDataManager& data = GetDataManager();
    const LoginTimings timings = r.timings;
    auto finish = [&self] { self.SetRunFlag(false); };
    const std::string serverFailed =
        r.useProxy == 1 ? Gbk("登录后台服务器失败, 请确认代理设置") : Gbk("登录后台服务器失败");

    CVLTUserLink* link = CreateChatLink(*r.services, timings.link);
    data.SetUserLink(link);
    if (link->InitSocket() != 0) {
        ReportFailure(r, serverFailed);
        return finish();
    }

    for (int waits = 0; platform::IsConnectedToInternet() == 0; ++waits) {
        if (waits >= timings.internetWaits) {
            ReportFailure(r, Gbk("网络连接不上，请稍后再试！"));
            return finish();
        }
        if (self.WaitForStop(timings.internetWaitMs) != 0) return finish();
    }

    // The first log-in after start-up tries the gateways from the first one, then the default server.
    bool connected = false;
    for (const GATEWAY_INFO& gateway : data.GetGatewayList()) {
        if (self.IsStopped()) return finish();
        if (link->ConnectServer(vlt::FieldText(gateway.address), gateway.port) == 0) {
            connected = true;
            break;
        }
    }
    if (!connected) {
        if (self.IsStopped()) return finish();
        const std::string server = data.ResolveHostAddress(vlt::FieldText(data.m_ClientOptions.VLTServer).c_str());
        connected = link->ConnectServer(server.substr(0, 63), data.m_ClientOptions.VLTPort) == 0;
    }
    if (self.IsStopped()) return finish();
    if (!connected) {
        // Nothing reachable: said in every case, never a silent waiting page.
        CQDLogManager::WriteLog(1, "LoginInterface::LoginThread no gateway and no default server could be connected");
        ReportFailure(r, serverFailed);
        return finish();
    }

    if (data.GetFromLoginUserMap(r.account.c_str()) == nullptr) {
        auto* user = new LOGIN_USER_INFO;
        vlt::CopyField(user->userName, r.account);
        data.AddToLoginUserMap(user);
    }
    data.UpdateLoginUser(r.account.c_str(), [&](LOGIN_USER_INFO& user) {
        vlt::CopyField(user.password, r.password);
        user.rememberPassword = r.remember;
        user.autoLogin = r.autoLogin;
    });
    link->ProcessLoginRequest(r.account, r.password);
    ReportRequestSent(r);
    finish();
}

void LoginInterface::OnBtn_Cancel()
{
    // Failures still on their way from the attempt being cancelled are dropped from here on.
    ++m_attempt;
    KillTimer(kLoginAnswerTimer);
    if (m_pCancelBtn) m_pCancelBtn->SetVisible(false);
    // Stopped first in every case: a thread that has not made its link yet must not make one afterwards.
    // The thread sees the stop before its next connect, and the connect it may be in fails at once, so the
    // wait below is short even against a server that never answers.
    m_loginThread.SetRunFlag(false);
    CVLTDataManager& data = GetDataManager();
    if (auto* chat = dynamic_cast<CVLTUserLink*>(data.GetUserLink())) chat->InterruptConnect();
    m_loginThread.Stop();
    if (IVLTUserLink* link = data.GetUserLink()) {
        if (auto* chat = dynamic_cast<CVLTUserLink*>(link)) chat->StopSocket();
        data.SetUserLink(nullptr);   // deletes it
    }
    m_request.reset();
    if (m_pCancelBtn) m_pCancelBtn->SetVisible(true);
}
