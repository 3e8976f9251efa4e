// Helpers of the log-in tests, for the log-in window alone and for the whole application object: the chat
// server's accounts, VLTClient.ini with its gateways and default server, a closed port, short link timings,
// typing and clicking into the log-in window, waiting while the GUI runs, and a recorder of the boxes shown.
#pragma once

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "platform/TcpSocket.h"
#include "shell/LoginInterface.h"
#include "shell/ShellTestSupport.h"
#include "support/TestSupport.h"
#include "client/WindowLinkServices.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/ToolkitTestSupport.h"

namespace login_test {

// alice (Secret1) with two friends in three groups, a system group and a flock; bob and carol.
inline constexpr const char* kFixture =
    "pagesize 2\n"
    "account alice Secret1 nick=Alice presence=1\n"
    "account bob pw2 nick=Bob\n"
    "account carol pw3 nick=Carol\n"
    "group alice 1 Friends expanded=1\n"
    "group alice 2 Work\n"
    "group alice 3 Family\n"
    "sysgroup alice 7 Service\n"
    "friend alice bob 1\n"
    "friend alice carol 2\n"
    "flock 90001 Traders auth=1\n"
    "member 90001 alice 2\n"
    "member 90001 bob 0\n";

// "用户名或密码错误", the chat server's reason for a wrong password (GBK).
inline constexpr const char* kWrongPasswordReason = "\xd3\xc3\xbb\xa7\xc3\xfb\xbb\xf2\xc3\xdc\xc2\xeb\xb4\xed\xce\xf3";

// A port on 127.0.0.1 where nothing listens (bound once, then closed).
inline int ClosedPort()
{
    platform::TcpSocket probe;
    EXPECT_TRUE(probe.Listen("127.0.0.1", 0, 1));
    return probe.LocalPort();   // closed again when the probe goes
}

// VLTClient.ini: the gateways given (plain text), the default server, then `extra` (remembered accounts...).
inline void WriteClientIni(const std::string& path, const std::vector<int>& gatewayPorts, int defaultPort,
                           const std::string& extra = std::string())
{
    std::string text = "[options]\r\nVLTServer=127.0.0.1\r\nVLTPort=" + std::to_string(defaultPort) + "\r\n";
    text += "[Gateway]\r\nNum=" + std::to_string(gatewayPorts.size()) + "\r\n";
    for (std::size_t i = 0; i < gatewayPorts.size(); ++i)
        text += "[Gateway" + std::to_string(i + 1) + "]\r\nIP=127.0.0.1\r\nPort=" + std::to_string(gatewayPorts[i]) + "\r\n";
    text += extra;
    ASSERT_TRUE(testing_support::WriteFile(path, text));
}

// The gateways of the next log-in (all on 127.0.0.1), as the gateway list answer would store them.
inline void UseGateways(const std::vector<int>& ports)
{
    std::vector<GATEWAY_INFO> gateways;
    for (int port : ports) {
        GATEWAY_INFO g;
        vlt::CopyField(g.address, "127.0.0.1");
        g.port = port;
        gateways.push_back(g);
    }
    GetDataManager().SaveGatewayListToConfig(gateways);
    GetDataManager().LoadClientConfig();
}

// Fast link ticks and a connect time-out of one second per address.
inline LoginTimings FastTimings()
{
    LoginTimings t;
    t.link = testing_support::FastLinkTimings();
    t.link.connectTimeoutSec = 1;
    t.internetWaitMs = 20;
    return t;
}

template <typename T>
T* Ctl(WindowImplBase& window, const char* name)
{
    return static_cast<T*>(window.GetPaintManager()->FindControl(QString::fromLatin1(name)));
}

// Types into an edit of the window as a person would (the field emptied first).
inline void Type(WindowImplBase& window, const char* edit, const QString& text)
{
    QLineEdit* line = Ctl<CEditUI>(window, edit)->GetEditWidget();
    Ctl<CEditUI>(window, edit)->SetText(QString());
    line->setFocus();
    toolkit_test::TypeText(line, text);
}

inline void ClickLogin(WindowImplBase& window) { toolkit_test::ClickControl(window, Ctl<CButtonUI>(window, "LoginBtn")); }
// Types the account and password into the log-in window and clicks its button.
inline void LogInAs(WindowImplBase& window, const QString& account, const QString& password)
{
    Type(window, "AccountEdt", account);
    Type(window, "PasswordEdt", password);
    ClickLogin(window);
}
inline void ClickCancel(WindowImplBase& window)
{
    toolkit_test::ClickControl(window, Ctl<CButtonUI>(window, "LoginCancleBtn"));
}

struct Box {
    std::string text;
    std::string title;
    int type = 0;
    int buttons = 0;
};

// The boxes shown, from any thread; each answered with `answer`.
class BoxRecorder {
public:
    int Record(const std::string& text, const std::string& title, int type, int buttons)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_boxes.push_back({text, title, type, buttons});
        return answer;
    }
    std::vector<Box> Boxes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_boxes;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_boxes.clear();
    }
    int answer = 1;

private:
    std::mutex m_lock;
    std::vector<Box> m_boxes;
};

}  // namespace login_test
