// The chat link's services as a test gives them: the log-in and main windows it names, nothing else.
// Header only, for the test suites of the link and the windows.
#pragma once

#include <atomic>
#include <string>

#include "link/IVLTLinkServices.h"

namespace testing_support {

struct WindowLinkServices : IVLTLinkServices {
    std::atomic<platform::HWND> main{nullptr}, login{nullptr};
    platform::HWND GetMainWindow() override { return main; }
    platform::HWND GetLoginWindow() override { return login; }
    void PostMessageBox(const std::string&, const std::string&, int) override {}
    int ShowDueNotifyMessageBox(const std::string&, const std::string&) override { return 0; }
    void ShowUserOffline() override {}
    void UpdateChatFriendInfo() override {}
    void MarkSendFailedMessage(const SEND_FAILED_INFO&) override {}
};

}  // namespace testing_support
