// UserActivity — what the automatic busy and away presence needs to know about the desktop: how long the
// user has given no input, and whether the active window is a full-screen program.
//
// The desktop implementation asks the X server (the screen-saver extension for the idle time, the EWMH
// _NET_WM_STATE_FULLSCREEN state of the _NET_ACTIVE_WINDOW for full screen) over a connection of its own.
// Without an X display (headless, or a Wayland session without X) it answers "not idle" and "no
// full-screen program". Tests use a fake.
//
// Threads: any; calls are serialised inside.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class IUserActivity {
public:
    virtual ~IUserActivity() = default;
    // Milliseconds since the last keyboard or mouse input; 0 when it cannot be known.
    virtual uint64_t IdleMilliseconds() = 0;
    // True when the active window is in the full-screen state.
    virtual bool IsFullscreenWindowActive() = 0;
};

// The desktop's activity for the display named (nullptr or "": $DISPLAY).
std::unique_ptr<IUserActivity> CreateDesktopUserActivity(const char* display = nullptr);

}  // namespace platform
