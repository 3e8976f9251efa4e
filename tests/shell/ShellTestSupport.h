// Helpers of the shell's tests: waiting while the GUI loop runs (Qt events, router work and the windows'
// delayed deletions), on top of the controls' test application.
#pragma once

#include <chrono>
#include <functional>

#include "controls/ControlsTestSupport.h"
#include "toolkit/UIApplication.h"

namespace shell_test {

// Runs the GUI loop until pred holds or the time runs out.
inline bool WaitGui(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        toolkit::ProcessEventsFor(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace shell_test
