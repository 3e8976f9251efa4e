// The chat link as a test drives it: the services naming the log-in and main windows and nothing else, and
// link ticks fast enough for a test. Header only, for the tests of the link and the windows and the benchmarks.
#pragma once

#include <atomic>
#include <string>

#include "data/VLTWindowMessages.h"
#include "link/CVLTUserLink.h"
#include "link/IVLTLinkServices.h"
#include "link/VLTLinkFrames.h"
#include "platform/MessageRouter.h"

namespace testing_support {

// Receive and send every millisecond; the keep-alive/reconnection round as given (0: every pass).
inline LinkTimings FastLinkTimings(int linkTickMs = 0)
{
    LinkTimings t;
    t.recvTickMs = 1;
    t.sendTickMs = 1;
    t.linkTickMs = linkTickMs;
    return t;
}

// The log-in window's side of the log-in result: takes the record and frees it.
class LoginTarget : public platform::MessageTarget {
public:
    LoginTarget() { handle = platform::RegisterWindow(this); }
    ~LoginTarget() override { platform::UnregisterWindow(handle); }
    platform::LRESULT OnRoutedMessage(uint32_t msg, platform::WPARAM, platform::LPARAM lParam) override
    {
        if (msg == WM_VLT_LOGIN_RESULT) {
            delete reinterpret_cast<vlt::LOGIN_RESULT_INFO*>(lParam);
            ++results;
        }
        return 0;
    }
    platform::HWND handle = nullptr;
    std::atomic<int> results{0};
};

struct WindowLinkServices : IVLTLinkServices {
    std::atomic<platform::HWND> main{nullptr}, login{nullptr};
    platform::HWND GetMainWindow() override { return main; }
    platform::HWND GetLoginWindow() override { return login; }
    void PostMessageBox(const std::string&, const std::string&, int) override {}
    int ShowDueNotifyMessageBox(const std::string&, const std::string&) override { return 0; }
    void ShowUserOffline() override {}
    void UpdateChatFriendInfo() override {}
    void MarkSendFailedMessages(const std::vector<SEND_FAILED_INFO>&) override {}
};

}  // namespace testing_support
