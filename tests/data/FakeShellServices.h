// A recording stand-in for the shell's services: every message box is remembered and answered with a
// configurable result (or by a handler); the screen's dpi is a field (0: no screen); the log conversion's
// progress window is a record of its openings, progress values and closings.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "data/CVLTShellServices.h"

namespace testing_support {

class FakeShellServices : public CVLTShellServices {
public:
    struct BoxCall {
        std::string text, title;
        int iconKind, buttons;
    };

    int ShowMessageBox(platform::HWND, const std::string& text, const std::string& title, int iconKind, int buttons,
                       const std::string&, const std::string&) override
    {
        std::function<int(const std::string&)> handler;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_boxes.push_back({text, title, iconKind, buttons});
            handler = onBox;
        }
        return handler ? handler(text) : answer;
    }
    bool HasMainWindow() override { return mainWindow; }
    void OpenTransferDBWindow() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_opened;
    }
    void SetTransferDBProgress(int percent) override
    {
        std::function<void(int)> hook;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_progress.push_back(percent);
            hook = onProgress;
        }
        if (hook) hook(percent);
    }
    void CloseTransferDBWindow(int result) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_closed.push_back(result);
    }
    int Opened() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_opened;
    }
    std::vector<int> Progress() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_progress;
    }
    std::vector<int> Closed() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_closed;
    }
    int GetScreenDpi() override { return dpi; }

    int BoxCount() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<int>(m_boxes.size());
    }
    BoxCall Box(int i) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_boxes.at(static_cast<std::size_t>(i));
    }

    int answer = 1;
    int dpi = 0;
    bool mainWindow = false;
    std::function<int(const std::string& text)> onBox;   // set before use; answers instead of `answer`
    std::function<void(int)> onProgress;                 // set before use

private:
    mutable std::mutex m_lock;
    std::vector<BoxCall> m_boxes;
    int m_opened = 0;
    std::vector<int> m_progress, m_closed;
};

}  // namespace testing_support
