// A recording stand-in for the shell's services: every message box is remembered and answered with a
// configurable result; the screen's dpi is a field (0: no screen).
#pragma once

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
        std::lock_guard<std::mutex> guard(m_lock);
        m_boxes.push_back({text, title, iconKind, buttons});
        return answer;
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

private:
    mutable std::mutex m_lock;
    std::vector<BoxCall> m_boxes;
};

}  // namespace testing_support
