// FakeUserActivity — the desktop's user activity as a test sets it: the idle time and whether a full-screen
// program is active, which the test client's program gives the data manager in place of the desktop's.
// Starts with the user present (no idle time) and no full-screen program.
//
// Threads: any (the values are atomic).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/UserActivity.h"

namespace testing_support {

class FakeUserActivity : public platform::IUserActivity {
public:
    void SetIdleMilliseconds(uint64_t idle) { m_idle.store(idle); }
    void SetFullscreen(bool fullscreen) { m_fullscreen.store(fullscreen); }
    uint64_t IdleMilliseconds() override { return m_idle.load(); }
    bool IsFullscreenWindowActive() override { return m_fullscreen.load(); }

private:
    std::atomic<uint64_t> m_idle{0};
    std::atomic<bool> m_fullscreen{false};
};

}  // namespace testing_support
