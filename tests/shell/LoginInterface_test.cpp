// The log-in window against the test chat server on 127.0.0.1: remembered accounts, typing and clicking
// the log-in button up to the window that opens after it and the list requests, the server's refusal, the
// failures of the log-in thread (nothing reachable, no network), Cancel while connecting and while the
// answer never comes, the auto-login command line, the options and the proxy page, the delete button of a
// remembered account, the Tab order of the fields, and the screenshots of the window, its proxy page and its
// presence menu. On a desktop (Xvfb under openbox, keys typed through the X server): the account, Tab, the
// password and Return log in with an account remembered.
#include "app/VelintaProgram.h"
#include "shell/LoginInterface.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QScreen>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CBase64Coding.h"
#include "link/VLTMessageTypes.h"
#include "peer/BlackHoleListener.h"
#include "peer/ChatServer.h"
#include "platform/FileSystem.h"
#include "platform/Network.h"
#include "platform/Profile.h"
#include "platform/TcpSocket.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "shell/StartCommandLine.h"
#include "client/RecordingDesktop.h"
#include "support/TestSupport.h"
#include "support/XDesktop.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CComboUI.h"
#include "toolkit/CComboWnd.h"
#include "toolkit/CListUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CMenuWnd.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CTabLayoutUI.h"
#include "controls/ControlsTestSupport.h"
#include "toolkit/ToolkitTestSupport.h"
#include "shell/MainWindowTestSupport.h"
#include "shell/LoginTestSupport.h"

using namespace std::chrono_literals;
using shell::Gbk;
using testing_support::WaitUntil;

namespace {

using login_test::Box;
using login_test::ClosedPort;

class LoginTest : public ::testing::Test {
protected:
    testing_support::RecordingDesktop desktop;   // the boxes come to `boxes`
    VelintaProgram program{desktop.Get()};   // the program's parts, wired as main() wires them
protected:
    void SetUp() override
    {
        controls_test::App();
        desktop.AnswerHotKeys(true);
        platform::RestartRouter();
        toolkit::InitGui();
        platform::SetProgramDir(dir.Path());
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        platform::SetInternetOverride(1);
        desktop.AnswerBoxes([this](const testing_support::AskedBox& box) {
            return boxes.Record(box.TextGbk(), box.TitleGbk(), box.type, box.buttons);
        });
        std::string error;
        ASSERT_TRUE(peer::ChatFixture::Parse(login_test::kFixture, fixture, error)) << error;
    }
    void TearDown() override
    {
        if (window && platform::IsWindow(handle)) window->Close(0);
        main_test::CloseAndDelete(MainInterface::Current());
        toolkit_test::Pump(150);
        GetDataManager().Uninit();
        if (server) server->Stop();
    }

    void StartServer()
    {
        server = std::make_unique<peer::ChatServer>(fixture);
        ASSERT_TRUE(server->Start());
    }
    // VLTClient.ini: the gateways given (plain text), the default server, the remembered accounts.
    void WriteIni(const std::vector<int>& gatewayPorts, int defaultPort, const std::string& extra = std::string())
    {
        login_test::WriteClientIni(dir / "VLTClient.ini", gatewayPorts, defaultPort, extra);
    }
    // Loads the configuration and opens the window as start-up does.
    void OpenWindow(bool afterRestart = false, bool fillCombo = true)
    {
        GetDataManager().LoadClientConfig();
        window = new LoginInterface(program.GetDesktop(), program.MainServices(), timings, afterRestart);
        ASSERT_TRUE(window->ShowLoginWindow());
        handle = window->GetHWND();
        window->GetPaintManager()->UpdateLayout();
        if (fillCombo) window->InitLoginUserCombo();
        toolkit_test::Pump(5);
    }
    template <typename T>
    T* Ctl(const char* name)
    {
        return login_test::Ctl<T>(*window, name);
    }
    void Type(const char* edit, const QString& text) { login_test::Type(*window, edit, text); }
    void ClickLogin() { login_test::ClickLogin(*window); }
    bool Pumped(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s)
    {
        return shell_test::WaitGui(pred, timeout);
    }
    std::vector<Box> Boxes() { return boxes.Boxes(); }
    bool WindowGone() { return !platform::IsWindow(handle); }
    bool Waiting() { return !WindowGone() && window->IsWaiting(); }

    testing_support::TempDir dir;
    peer::ChatFixture fixture;
    std::unique_ptr<peer::ChatServer> server;
    LoginInterface* window = nullptr;
    platform::HWND handle = nullptr;
    login_test::BoxRecorder boxes;
    LoginTimings timings = login_test::FastTimings();   // the window's, when it is opened
};

std::string SaveShot(const QImage& image, const std::string& name)
{
    const std::string folder = testing_support::OutputDir() + "/shell";
    QDir().mkpath(QString::fromStdString(folder));
    const std::string path = folder + "/" + name;
    EXPECT_TRUE(image.save(QString::fromStdString(path)));
    return path;
}

}  // namespace

TEST_F(LoginTest, TypedAccountLogsInOpensTheMainWindowAndRunsTheListChain)
{
    StartServer();
    // The first gateway refuses: the log-in goes on with the second.
    WriteIni({ClosedPort(), server->Port(0)}, ClosedPort(),
             "[logins]\r\nNum=2\r\n[User1]\r\nusername=alice\r\nlastlogin=0\r\n[User2]\r\nusername=bob\r\nlastlogin=0\r\n");
    OpenWindow();
    auto* combo = Ctl<CComboUI>("AccountCombo");
    ASSERT_EQ(combo->GetCount(), 2);
    EXPECT_EQ(combo->GetItemAt(0)->GetName(), "alice");
    EXPECT_EQ(combo->GetItemAt(1)->GetName(), "bob");
    EXPECT_TRUE(combo->IsEnabled());

    Type("AccountEdt", "alice");
    Type("PasswordEdt", "Secret1");
    ClickLogin();
    EXPECT_TRUE(window->IsWaiting());
    // The log-in thread works on the fields as they were at the click.
    Ctl<CEditUI>("AccountEdt")->SetText("bob");
    Ctl<CEditUI>("PasswordEdt")->SetText("pw2");
    ASSERT_TRUE(Pumped([&] { return WindowGone(); })) << "the log-in window did not close";
    auto request = server->WaitFor(MSG_LOGIN_REQ, nullptr, 1s);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(request->body.data())), "alice");
    ASSERT_NE(MainInterface::Current(), nullptr);
    EXPECT_TRUE(Boxes().empty());
    // The list chain, in order, up to the closing requests.
    ASSERT_TRUE(Pumped([&] { return server->Count(MSG_ACCOUNT_EXTRA_REQ) >= 1; }));
    std::vector<uint16_t> seen;
    for (uint16_t type : server->ClientTypes())
        if (type != MSG_KEEP_ALIVE && type != MSG_PING) seen.push_back(type);
    const std::vector<uint16_t> expected = {MSG_LOGIN_REQ, MSG_FRIEND_GROUP_LIST_REQ, MSG_SYS_GROUP_LIST_REQ,
                                            MSG_FLOCK_LIST_REQ, MSG_FRIEND_LIST_REQ};
    ASSERT_GE(seen.size(), expected.size());
    EXPECT_EQ(std::vector<uint16_t>(seen.begin(), seen.begin() + 5), expected);
    CVLTDataManager& data = GetDataManager();
    EXPECT_EQ(data.GetFriendCount(), 2u);
    EXPECT_TRUE(data.GetFromGroupMap("3-0"));
    EXPECT_TRUE(data.GetFromFlockMap("90001"));
    EXPECT_EQ(data.GetOwnAccount(), "alice");
    // The typed account is remembered in VLTClient.ini, without its password (not ticked).
    const std::string ini = dir / "VLTClient.ini";
    ASSERT_TRUE(Pumped([&] { return platform::GetPrivateProfileInt("User1", "lastlogin", 0, ini) == 1; }, 5s));
    EXPECT_EQ(platform::GetPrivateProfileText("User1", "password", "x", 64, ini), "");
    // The main window is filled from the lists.
    MainInterface* main = MainInterface::Current();
    ASSERT_TRUE(Pumped([&] { return main->GetFlockTree() && main->GetFlockTree()->GetCount() >= 1; }, 5s));
    ASSERT_NE(main->GetFriendTree(), nullptr);
    // The group nodes: three own, "0-0", "0-7" and "0-2".
    EXPECT_TRUE(Pumped([&] { return main->GetFriendTree()->GetCount() >= 6; }, 5s)) << main->GetFriendTree()->GetCount();
    SaveShot(main->GetPaintManager()->Grab(), "main-after-login.png");
}

TEST_F(LoginTest, RefusalsAndFailuresEndInTheBoxAndBackOnTheInputPage)
{
    StartServer();
    const struct {
        const char* name;
        std::vector<int> gateways;
        bool serverDefault;     // the default server is the chat server
        int online;             // the network state the log-in sees
        QString password;
        std::string text;       // the box's text (GBK)
    } cases[] = {
        {"wrong password", {0}, false, 1, "nope", login_test::kWrongPasswordReason},
        {"nothing reachable", {-1, -1}, false, 1, "Secret1", Gbk("登录后台服务器失败")},
        {"no network", {0}, false, 0, "Secret1", Gbk("网络连接不上，请稍后再试！")},
        {"empty password", {0}, false, 1, "", Gbk("请输入用户名和密码")},
    };
    const int closed = ClosedPort();
    WriteIni({server->Port(0)}, closed);
    OpenWindow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> ports;
        for (int p : c.gateways) ports.push_back(p == 0 ? server->Port(0) : closed);
        login_test::UseGateways(ports);
        platform::SetInternetOverride(c.online);
        boxes.Clear();
        Type("AccountEdt", "alice");
        Type("PasswordEdt", c.password);
        ClickLogin();
        ASSERT_TRUE(Pumped([&] { return !Boxes().empty(); }));
        EXPECT_EQ(Boxes()[0].text, c.text);
        EXPECT_EQ(Boxes()[0].title, Gbk("登录提示信息"));
        EXPECT_TRUE(window->IsTimerActive(LoginInterface::kLoginFailedTimer));
        // Timer 1061 clicks Cancel: the input page again, the link gone.
        ASSERT_TRUE(Pumped([&] { return !Waiting() && GetDataManager().GetUserLink() == nullptr; }, 5s));
        EXPECT_FALSE(WindowGone());
        EXPECT_EQ(MainInterface::Current(), nullptr);
        EXPECT_EQ(Boxes().size(), 1u);
    }
}

TEST_F(LoginTest, ASilentServerKeepsTheWaitingPageUntilCancelWhichEndsItWithoutDeadlock)
{
    StartServer();
    server->SetLoginMode(peer::LoginMode::Never);
    WriteIni({server->Port(0)}, ClosedPort());
    OpenWindow();
    Type("AccountEdt", "alice");
    Type("PasswordEdt", "Secret1");
    ClickLogin();
    ASSERT_TRUE(server->WaitFor(MSG_LOGIN_REQ, nullptr, 5s).has_value());
    toolkit_test::Pump(300);
    EXPECT_TRUE(window->IsWaiting());
    EXPECT_TRUE(Boxes().empty());
    const auto start = std::chrono::steady_clock::now();
    toolkit_test::ClickControl(*window, Ctl<CButtonUI>("LoginCancleBtn"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(window->IsWaiting());
    EXPECT_EQ(GetDataManager().GetUserLink(), nullptr);
    EXPECT_FALSE(window->IsLoginRunning());
    toolkit_test::Pump(100);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(LoginTest, CancelWhileConnectingOrWhileTheAnswerIsInFlightReturnsPromptly)
{
    StartServer();
    WriteIni({server->Port(0)}, ClosedPort());
    OpenWindow();
    // Answers that come late: Cancel lands while the log-in thread connects, just after it sent the
    // request, and while the answer is on its way to the window. None may hang or leave a link behind.
    for (int delayMs : {0, 5, 30, 80}) {
        SCOPED_TRACE(delayMs);
        server->SetLoginMode(peer::LoginMode::Late, std::chrono::milliseconds(delayMs));
        Type("AccountEdt", "alice");
        Type("PasswordEdt", "Secret1");
        ClickLogin();
        toolkit_test::Pump(delayMs);
        const auto start = std::chrono::steady_clock::now();
        if (!WindowGone() && window->IsWaiting()) toolkit_test::ClickControl(*window, Ctl<CButtonUI>("LoginCancleBtn"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        toolkit_test::Pump(200);
        if (WindowGone()) {   // the answer won the race: the main window is open and the log-in is done
            ASSERT_NE(MainInterface::Current(), nullptr);
            return;
        }
        EXPECT_FALSE(window->IsWaiting());
        EXPECT_FALSE(window->IsLoginRunning());
        EXPECT_EQ(GetDataManager().GetUserLink(), nullptr);
        EXPECT_EQ(MainInterface::Current(), nullptr);
    }
}

// Cancel while the connect gets no answer at all (a server down behind a silent network): the connect is
// broken off, so the window is back at once although a connect may wait ten seconds.
TEST_F(LoginTest, CancelBreaksOffAConnectThatGetsNoAnswer)
{
    peer::BlackHoleListener hole;
    if (!hole.Start()) GTEST_SKIP() << "this machine refuses connects to a full queue instead of dropping them";
    timings.link.connectTimeoutSec = 10;
    WriteIni({hole.Port()}, hole.Port());
    OpenWindow();
    Type("AccountEdt", "alice");
    Type("PasswordEdt", "Secret1");
    ClickLogin();
    toolkit_test::Pump(300);   // the log-in thread is inside the connect now
    ASSERT_TRUE(window->IsWaiting());
    const auto start = std::chrono::steady_clock::now();
    toolkit_test::ClickControl(*window, Ctl<CButtonUI>("LoginCancleBtn"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(window->IsWaiting());
    EXPECT_FALSE(window->IsLoginRunning());
    EXPECT_EQ(GetDataManager().GetUserLink(), nullptr);
    toolkit_test::Pump(100);
    EXPECT_TRUE(Boxes().empty()) << "a cancelled attempt reports nothing";
}

TEST_F(LoginTest, CommandLineLoginStartsWithoutTypingAndRestartDoesNot)
{
    StartServer();
    WriteIni({server->Port(0)}, ClosedPort());
    START_COMMAND_LINE command = ParseStartCommandLine("15,alice,Secret1,");
    ASSERT_EQ(command.kind, START_COMMAND_LINE::Login);
    OpenWindow(false, false);
    window->SetCommandLineLogin(command.user);
    window->SelectLoginUser();
    EXPECT_EQ(Ctl<CEditUI>("AccountEdt")->GetText(), "alice");
    EXPECT_TRUE(Ctl<COptionUI>("AutoLogin")->IsSelected());
    ASSERT_TRUE(Pumped([&] { return WindowGone(); }));
    EXPECT_NE(MainInterface::Current(), nullptr);
    // Remembered with its password and automatic log-in.
    auto user = GetDataManager().GetFromLoginUserMap("alice");
    ASSERT_TRUE(user);
    EXPECT_EQ(vlt::FieldText(user->password), "Secret1");
    EXPECT_EQ(user->autoLogin, 1);
}

TEST_F(LoginTest, LastUsedAccountLogsInByItselfUnlessAfterARestart)
{
    StartServer();
    const std::string encoded = CBase64Coding::EncodeStandard("Secret1");
    WriteIni({server->Port(0)}, ClosedPort(),
             "[logins]\r\nNum=2\r\nEncodeFlag=1\r\n[User1]\r\nusername=alice\r\npassword=" + encoded +
                 "\r\nautologin=1\r\nlastlogin=1\r\nonlinestate=3\r\n[User2]\r\nusername=bob\r\nlastlogin=0\r\n");
    OpenWindow(true);
    // After a restart: selected and filled, not logged in.
    EXPECT_EQ(Ctl<CComboUI>("AccountCombo")->GetCurSel(), 0);
    EXPECT_EQ(Ctl<CEditUI>("AccountEdt")->GetText(), "alice");
    EXPECT_EQ(Ctl<CEditUI>("PasswordEdt")->GetText(), "Secret1");
    EXPECT_TRUE(Ctl<COptionUI>("RememberPsd")->IsSelected());
    EXPECT_EQ(window->GetLoginState(), 3);
    EXPECT_EQ(GetDataManager().GetLastOnlineState(), 3);
    toolkit_test::Pump(100);
    EXPECT_FALSE(window->IsWaiting());
    EXPECT_EQ(server->Count(MSG_LOGIN_REQ), 0u);
    window->Close(0);
    toolkit_test::Pump(150);
    GetDataManager().ClearLoginUserMap();
    // An ordinary start logs in at once, with the remembered presence.
    OpenWindow(false);
    ASSERT_TRUE(Pumped([&] { return WindowGone(); }));
    auto request = server->WaitFor(MSG_LOGIN_REQ, nullptr, 1s);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->body[44], 3);   // presence byte after account, password and version
}

TEST_F(LoginTest, OptionsTypingAndTheAccountRules)
{
    WriteIni({}, ClosedPort(), "[logins]\r\nNum=1\r\n[User1]\r\nusername=alice\r\npassword=kept\r\nlastlogin=0\r\n");
    OpenWindow();
    auto* remember = Ctl<COptionUI>("RememberPsd");
    auto* autoLogin = Ctl<COptionUI>("AutoLogin");
    toolkit_test::ClickControl(*window, autoLogin);
    EXPECT_TRUE(autoLogin->IsSelected());
    EXPECT_TRUE(remember->IsSelected());
    toolkit_test::ClickControl(*window, remember);
    EXPECT_FALSE(remember->IsSelected());
    EXPECT_FALSE(autoLogin->IsSelected());

    // A typed account that is not remembered clears what the remembered account filled in (its password
    // and options) 200 ms after the key.
    Ctl<CComboUI>("AccountCombo")->SelectItem(0);
    ASSERT_EQ(Ctl<CEditUI>("PasswordEdt")->GetText(), "kept");
    ASSERT_TRUE(remember->IsSelected());
    Type("AccountEdt", "someone");
    EXPECT_TRUE(window->IsTimerActive(LoginInterface::kCheckAccountTimer));
    ASSERT_TRUE(Pumped([&] { return Ctl<CEditUI>("PasswordEdt")->GetText().isEmpty(); }, 2s));
    EXPECT_FALSE(remember->IsSelected());
    EXPECT_EQ(Ctl<CComboUI>("AccountCombo")->GetCurSel(), -1);

    // Accounts that would not be a plain folder name, or have a character outside the program's code page
    // (it would go out, and name a folder, as "?"), are refused before anything connects.
    for (const QString& bad : {QString(".."), QString("a/b"), QString("."), QString::fromUtf8("a\xF0\x9F\x98\x80ice")}) {
        boxes.Clear();
        Ctl<CEditUI>("AccountEdt")->SetText(bad);
        Ctl<CEditUI>("PasswordEdt")->SetText("pw");
        ClickLogin();
        ASSERT_EQ(Boxes().size(), 1u) << bad.toStdString();
        EXPECT_EQ(Boxes()[0].text, Gbk("账号有误，登录失败"));
        EXPECT_EQ(Boxes()[0].title, Gbk("登录提示信息"));
        EXPECT_TRUE(window->IsTimerActive(LoginInterface::kLoginFailedTimer));
        EXPECT_FALSE(window->IsLoginRunning());
        ASSERT_TRUE(Pumped([&] { return !window->IsWaiting(); }, 2s));
    }
    EXPECT_FALSE(platform::FileExists(platform::JoinPath(platform::ProgramDir(), "users/a?ice")));
    // Enter on the waiting page starts no second log-in: the hidden button does not click.
    Ctl<CTabLayoutUI>("LoginStateTab")->SelectItem(1);
    toolkit_test::Pump(5);
    boxes.Clear();
    Ctl<CEditUI>("AccountEdt")->SetText("");
    window->ResponseDefaultKeyEvent(VK_RETURN);
    EXPECT_TRUE(Boxes().empty());
}

// "注册帐号" and "找回密码" open the service's registration and password pages on the account server of the
// [web] settings of VLTClient.ini, where the program's other pages take their hosts from; without the
// setting, on the default one. They go to the desktop's opener (xdg-open, a stand-in on PATH here that
// writes down what it was given) as one argument each.
TEST_F(LoginTest, RegistrationAndPasswordPagesAreOnTheConfiguredAccountServer)
{
    testing_support::TempDir bin;
    const std::string given = bin.Path() + "/given";
    std::ofstream(bin.Path() + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << given << "\n";
    std::filesystem::permissions(bin.Path() + "/xdg-open", std::filesystem::perms::owner_all);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(bin.Path() + ":") + path);
    const struct {
        std::string web;
        std::string site;
    } cases[] = {
        {"", "http://account.quendal.example/"},
        {"[web]\r\nAccountHost=127.0.0.1:8421\r\nHomePage=http://127.0.0.1:9/home.html\r\n", "http://127.0.0.1:8421/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site);
        std::filesystem::remove(given);
        WriteIni({}, ClosedPort(), c.web);
        OpenWindow();
        toolkit_test::ClickControl(*window, Ctl<CControlUI>("LogonBtn"));
        toolkit_test::ClickControl(*window, Ctl<CControlUI>("ForgetBtn"));
        const std::string want = c.site + "Reg.aspx?qdid=&clientid=\n" + c.site + "ForgetPassword.aspx\n";
        EXPECT_TRUE(Pumped([&] { return testing_support::ReadFile(given).size() >= want.size(); }, 5s));
        // Each opener ran by itself: they may end in either order.
        std::string got = testing_support::ReadFile(given);
        if (got.rfind(c.site + "Forget", 0) == 0) got = got.substr(got.find('\n') + 1) + got.substr(0, got.find('\n') + 1);
        EXPECT_EQ(got, want);
        EXPECT_TRUE(Boxes().empty());
        window->Close(0);
        ASSERT_TRUE(Pumped([&] { return WindowGone(); }, 2s));
    }
    qputenv("PATH", path);
}

TEST_F(LoginTest, ProxyPageKeepsAnHttpProxyAndEnablesItsFields)
{
    WriteIni({}, ClosedPort(),
             "[Proxy]\r\nUseProxy=1\r\nProxyType=4\r\nProxyHost=127.0.0.1\r\nProxyPort=3128\r\nProxyNeedAuth=0\r\n");
    OpenWindow();
    toolkit_test::ClickControl(*window, Ctl<CButtonUI>("SetButton"));
    window->GetPaintManager()->UpdateLayout();
    EXPECT_EQ(Ctl<CTabLayoutUI>("LoginShowTab")->GetCurSel(), 1);
    EXPECT_EQ(Ctl<CComboUI>("ProxyTypeCombo")->GetCurSel(), 4);
    EXPECT_EQ(Ctl<CEditUI>("ProxyPortEdit")->GetText(), "3128");
    EXPECT_TRUE(Ctl<CEditUI>("ProxyHostEdit")->IsEnabled());
    EXPECT_FALSE(Ctl<CEditUI>("ProxyAuthUsernameEdit")->IsEnabled());
    toolkit_test::ClickControl(*window, Ctl<COptionUI>("ProxyNeedAuthOpt"));
    EXPECT_TRUE(Ctl<CEditUI>("ProxyAuthUsernameEdit")->IsEnabled());
    Ctl<CEditUI>("ProxyAuthUsernameEdit")->SetText("user");
    SaveShot(window->GetPaintManager()->Grab(), "login-proxy.png");
    toolkit_test::ClickControl(*window, Ctl<CButtonUI>("LoginSetupOK"));
    EXPECT_EQ(Ctl<CTabLayoutUI>("LoginShowTab")->GetCurSel(), 0);
    const CLIENT_OPTIONS& o = GetDataManager().m_ClientOptions;
    EXPECT_EQ(o.ProxyType, 4);
    EXPECT_EQ(o.ProxyNeedAuth, 1);
    EXPECT_EQ(vlt::FieldText(o.ProxyAuthUsername), "user");
    // Unticking the proxy disables every field of it.
    toolkit_test::ClickControl(*window, Ctl<CButtonUI>("SetButton"));
    window->GetPaintManager()->UpdateLayout();
    toolkit_test::ClickControl(*window, Ctl<COptionUI>("UseProxyOpt"));
    for (const char* name : {"ProxyTypeCombo", "ProxyHostEdit", "ProxyPortEdit", "ProxyNeedAuthOpt",
                             "ProxyAuthUsernameEdit", "ProxyAuthPasswordEdit"})
        EXPECT_FALSE(window->GetPaintManager()->FindControl(name)->IsEnabled()) << name;
}

TEST_F(LoginTest, DeletingARememberedAccountRemovesOnlyItsOwnFolder)
{
    WriteIni({}, ClosedPort(),
             "[logins]\r\nNum=2\r\n[User1]\r\nusername=alice\r\nlastlogin=0\r\n[User2]\r\nusername=bob\r\nlastlogin=0\r\n");
    ASSERT_TRUE(platform::MakeDirs(dir / "users/alice/data"));
    ASSERT_TRUE(platform::MakeDirs(dir / "users/bob/data"));
    OpenWindow();
    auto* combo = Ctl<CComboUI>("AccountCombo");
    ASSERT_EQ(combo->GetCount(), 2);
    // Option 1: the list only.
    boxes.answer = 1;
    CControlUI* alice = combo->GetItemAt(0);
    window->OnComboItemClose("LodinComboClose", alice);
    EXPECT_EQ(combo->GetCount(), 1);
    EXPECT_TRUE(platform::DirExists(dir / "users/alice"));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].type, 3);
    EXPECT_EQ(Boxes()[0].title, Gbk("选择信息"));
    // A stale item (already removed) is ignored.
    window->OnComboItemClose("LodinComboClose", alice);
    EXPECT_EQ(Boxes().size(), 1u);
    // Option 2: the folder too; the drop-down is empty and the account field cleared.
    boxes.answer = 2;
    window->OnComboItemClose("LodinComboClose", combo->GetItemAt(0));
    EXPECT_EQ(combo->GetCount(), 0);
    EXPECT_FALSE(platform::DirExists(dir / "users/bob"));
    EXPECT_TRUE(platform::DirExists(dir / "users"));
    EXPECT_TRUE(Ctl<CEditUI>("AccountEdt")->GetText().isEmpty());
    EXPECT_EQ(platform::GetPrivateProfileInt("logins", "Num", -1, dir / "VLTClient.ini"), 0);
}

TEST_F(LoginTest, ScreenshotsOfTheWindowAndItsPresenceMenu)
{
    WriteIni({}, ClosedPort(),
             "[logins]\r\nNum=1\r\n[User1]\r\nusername=alice\r\nlastlogin=1\r\nonlinestate=1\r\n");
    OpenWindow(true);
    const QImage shot = window->GetPaintManager()->Grab();
    EXPECT_EQ(shot.size(), QSize(380, 300));
    SaveShot(shot, "login.png");
    // The presence menu opens under the state button; choosing "忙碌" sets the presence and the icon.
    toolkit_test::ClickControl(*window, Ctl<CButtonUI>("LoginStateBtn"));
    CMenuWnd* menu = CMenuWnd::GetOpenMenu(handle);
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->FindItem("menu_busy"), nullptr);
    SaveShot(menu->GetMenu()->grab().toImage(), "login-state-menu.png");
    EXPECT_TRUE(menu->Choose("menu_busy"));
    toolkit_test::Pump(20);
    EXPECT_EQ(window->GetLoginState(), 2);
    EXPECT_EQ(GetDataManager().GetLastOnlineState(), 2);
    EXPECT_TRUE(Ctl<CButtonUI>("LoginStateBtn")->GetBkImage().contains("292"));
}

// Tab from the account goes to the password, then on through the window's other controls in the order they stand,
// with no account remembered and with some (the account list's ▾ is enabled then, and reached by the mouse). Once
// the ▾ has given an account, Tab goes on to the password too, never to the delete button the pointer left shown
// on the chosen account's row.
TEST_F(LoginTest, TabGoesFromTheAccountToThePasswordThenOnInTheOrderTheControlsStand)
{
    const QStringList order{"PasswordEdt", "KeyboardBtn", "RememberPsd",  "AutoLogin",   "LogonBtn",     "ForgetBtn",
                            "LoginBtn",    "SetButton",   "MinButton",    "CloseButton", "LoginStateBtn", "AccountEdt"};
    auto focusName = [&] {
        CControlUI* focus = window->GetPaintManager()->GetFocus();
        return focus ? focus->GetName() : QString();
    };
    // The keys go where the focus is: a field's editor, else the window's own widget.
    auto tab = [&] {
        CControlUI* focus = window->GetPaintManager()->GetFocus();
        toolkit_test::Key(focus && focus->GetHostedWidget() ? focus->GetHostedWidget() : window->GetWidget(), Qt::Key_Tab);
    };
    for (const bool remembered : {false, true}) {
        SCOPED_TRACE(remembered ? "an account remembered" : "none remembered");
        WriteIni({}, ClosedPort(),
                 remembered ? "[logins]\r\nNum=2\r\n[User1]\r\nusername=bob\r\nlastlogin=1\r\n[User2]\r\nusername=carol\r\n" : "");
        OpenWindow(true);
        auto* combo = Ctl<CComboUI>("AccountCombo");
        EXPECT_EQ(combo->IsEnabled(), remembered);
        Type("AccountEdt", "alice");
        QStringList seen;
        for (int i = 0; i < order.size(); ++i) {
            tab();
            seen << focusName();
        }
        EXPECT_EQ(seen.join(' ').toStdString(), order.join(' ').toStdString());
        if (remembered) {
            toolkit_test::ClickControl(*window, combo);
            ASSERT_TRUE(Pumped([&] { return combo->IsDropped(); }, 2s));
            // The account not shown yet, picked from the list.
            CControlUI* other = combo->GetItemAt(combo->GetCurSel() == 0 ? 1 : 0);
            combo->GetDropWindow()->GetPaintManager()->UpdateLayout();
            toolkit_test::ClickControl(*combo->GetDropWindow(), other);
            ASSERT_TRUE(Pumped([&] { return !combo->IsDropped(); }, 2s));
            EXPECT_EQ(Ctl<CEditUI>("AccountEdt")->GetText().toStdString(), other->GetName().toStdString());
            tab();
            EXPECT_EQ(focusName().toStdString(), "PasswordEdt");
        }
        window->Close(0);
        toolkit_test::Pump(150);
        GetDataManager().ClearLoginUserMap();
    }
}

// The remembered accounts open under the account field, as wide as it, inside the screen; the shot shows the
// window with the list open over it.
TEST_F(LoginTest, TheRememberedAccountsOpenUnderTheAccountField)
{
    WriteIni({}, ClosedPort(),
             "[logins]\r\nNum=2\r\n[User1]\r\nusername=alice\r\nlastlogin=1\r\n[User2]\r\nusername=bob\r\nlastlogin=0\r\n");
    OpenWindow(true);
    auto* combo = Ctl<CComboUI>("AccountCombo");
    toolkit_test::ClickControl(*window, combo);
    ASSERT_TRUE(Pumped([&] { return combo->IsDropped(); }, 2s));
    QWidget* list = combo->GetDropWindow()->GetWidget();
    toolkit_test::Pump(20);
    const QRect field = Ctl<CEditUI>("AccountEdt")->GetPos();
    const QPoint fieldBottomLeft = window->GetWidget()->mapToGlobal(field.bottomLeft());
    const QRect at = list->geometry();
    EXPECT_EQ(at.left(), fieldBottomLeft.x());
    EXPECT_EQ(at.top(), fieldBottomLeft.y() + 1);
    EXPECT_EQ(at.width(), field.width());
    EXPECT_TRUE(CWindowWnd::WorkAreaAt(at).contains(at));
    QImage shot = window->GetPaintManager()->Grab();
    QPainter painter(&shot);
    painter.drawImage(at.topLeft() - window->GetWidget()->mapToGlobal(QPoint(0, 0)), list->grab().toImage());
    painter.end();
    SaveShot(shot, "login-accounts.png");
    combo->CloseDropDown();
}

// The log-in window on a desktop of its own: Xvfb with openbox, which gives the new window the keys, and the user's
// mouse and keys through the X server (xdotool). The test program runs again there as the child.
TEST(LoginOnADesktop, TheAccountTabThePasswordAndReturnOnXvfbUnderAWindowManager)
{
    if (testing_support::IsX11Child()) GTEST_SKIP() << "the child runs it";
    testing_support::RunChildTestsOnXvfb("LoginOnX11.*", 1, true, std::chrono::minutes(4));
}

class LoginOnX11 : public LoginTest {
protected:
    void SetUp() override
    {
        if (!testing_support::IsX11Child()) GTEST_SKIP() << "runs on Xvfb under a window manager only";
        LoginTest::SetUp();
    }
    // xdotool with the arguments, while the window's events go on (a key typed reaches it as it would from a
    // keyboard, with the window's timers running between the keys): whether it succeeded.
    bool Xdotool(const QStringList& args)
    {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), args);
        if (!tool.waitForStarted(5000)) return false;
        Pumped([&] { return tool.state() == QProcess::NotRunning; }, 30s);
        return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }
    // A click at the middle of a control of the window, placed relative to the window as the X server has it.
    bool Click(const char* control)
    {
        QWidget* top = window->GetWidget()->window();
        const QPoint at = window->GetWidget()->mapTo(top, Ctl<CControlUI>(control)->GetPos().center());
        return Xdotool({"mousemove", "--window", QString::number(top->winId()), QString::number(at.x()),
                        QString::number(at.y()), "click", "1"});
    }
    void Picture(const std::string& name)
    {
        if (QScreen* screen = QGuiApplication::primaryScreen()) SaveShot(screen->grabWindow(0).toImage(), name);
    }
};

// Every start after the first log-in remembers an account, and the account list's ▾ is enabled: the user clicks into
// the account field, types his account over the one shown, Tab, his password and Return, and is logged in.
TEST_F(LoginOnX11, TheAccountTabThePasswordAndReturnLogIn)
{
    StartServer();
    WriteIni({server->Port(0)}, ClosedPort(), "[logins]\r\nNum=1\r\n[User1]\r\nusername=bob\r\nlastlogin=1\r\n");
    OpenWindow();
    ASSERT_TRUE(Ctl<CComboUI>("AccountCombo")->IsEnabled());
    ASSERT_EQ(Ctl<CEditUI>("AccountEdt")->GetText().toStdString(), "bob");
    ASSERT_TRUE(Pumped([&] { return QApplication::activeWindow() == window->GetWidget()->window(); }, 30s))
        << "the window manager did not give the log-in window the keys";
    QLineEdit* account = Ctl<CEditUI>("AccountEdt")->GetEditWidget();
    QLineEdit* password = Ctl<CEditUI>("PasswordEdt")->GetEditWidget();
    ASSERT_TRUE(Click("AccountEdt"));
    ASSERT_TRUE(Pumped([&] { return account->hasFocus(); }, 30s)) << "the click did not give the account field the keys";
    ASSERT_TRUE(Xdotool({"key", "--delay", "60", "ctrl+a"}));
    ASSERT_TRUE(Xdotool({"type", "--delay", "40", "--", "alice"}));
    ASSERT_TRUE(Xdotool({"key", "Tab"}));
    ASSERT_TRUE(Xdotool({"type", "--delay", "40", "--", "Secret1"}));
    EXPECT_TRUE(Pumped([&] { return account->text() == "alice" && password->text() == "Secret1"; }, 30s))
        << "the account holds \"" << account->text().toStdString() << "\", the password \""
        << password->text().toStdString() << "\", the keys are with "
        << (window->GetPaintManager()->GetFocus() ? window->GetPaintManager()->GetFocus()->GetName().toStdString() : "none");
    Picture("login-account-tab-password-xvfb.png");
    ASSERT_TRUE(Xdotool({"key", "Return"}));
    EXPECT_TRUE(Pumped([&] { return WindowGone() && MainInterface::Current() != nullptr; }, 60s)) << "not logged in";
    for (const Box& box : Boxes()) ADD_FAILURE() << "box: " << shell::FromGbk(box.text).toStdString();
}

TEST_F(LoginTest, ShutDownWhileTheAnswerIsOnItsWayDoesNotHang)
{
    StartServer();
    server->SetLoginMode(peer::LoginMode::Late, 150ms);
    WriteIni({server->Port(0)}, ClosedPort());
    OpenWindow();
    Type("AccountEdt", "alice");
    Type("PasswordEdt", "Secret1");
    ClickLogin();
    ASSERT_TRUE(server->WaitFor(MSG_LOGIN_REQ, nullptr, 5s).has_value());
    // The program ends now, as start-up's shut-down does it: the window closes, then the data manager stops
    // the link, whose receive thread may be handing the answer over at that moment. Neither may wait for the
    // other.
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(150ms);
    window->Close(1);
    ASSERT_TRUE(Pumped([&] { return WindowGone(); }, 5s));
    GetDataManager().Uninit();
    toolkit_test::Pump(200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_TRUE(WindowGone());
    EXPECT_EQ(GetDataManager().GetUserLink(), nullptr);
    EXPECT_EQ(MainInterface::Current(), nullptr);
}

TEST_F(LoginTest, TheRunCommandsDemonstrationAccountsLogIn)
{
    std::string error;
    fixture = peer::ChatFixture();
    ASSERT_TRUE(peer::ChatFixture::Load(testing_support::SourceDir() + "/tools/peer/demo.fixture", fixture, error)) << error;
    fixture.listeners = 1;
    StartServer();
    WriteIni({server->Port(0)}, server->Port(0));
    OpenWindow();
    Type("AccountEdt", "alice");
    Type("PasswordEdt", "alice123");
    ClickLogin();
    ASSERT_TRUE(Pumped([&] { return WindowGone(); }));
    ASSERT_TRUE(Pumped([&] { return GetDataManager().GetFriendCount() == 5; }, 5s));
    EXPECT_EQ(vlt::FieldText(GetDataManager().GetOwnUserInfo().user.nickName), Gbk("王小丽"));
    auto flock = GetDataManager().GetFromFlockMap("800001");
    ASSERT_TRUE(flock);
    EXPECT_EQ(vlt::FieldText(flock->name), Gbk("早盘交流群"));
}
