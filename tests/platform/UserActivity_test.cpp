/*
 * Checks the idle time and full-screen answers of the object CreateDesktopUserActivity returns,
 * first with no display, then against a private Xvfb server. The second test plays the window
 * manager itself: over its own connection it writes the root's active-window property and the
 * window's state atoms, and the object under test must read them back. Where Xvfb does not start,
 * that test is skipped.
 */
#include "platform/UserActivity.h"

#include <gtest/gtest.h>
// Xlib defines None, Bool and Status as macros: after GoogleTest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

using namespace platform;

namespace {

TEST(UserActivity, WithoutADisplayNobodyIsIdleOrFullScreen)
{
    // Changes the environment of the whole process; the other test is unaffected because it passes
    // its display name explicitly.
    unsetenv("DISPLAY");
    auto activity = CreateDesktopUserActivity();
    EXPECT_EQ(activity->IdleMilliseconds(), 0u);
    EXPECT_FALSE(activity->IsFullscreenWindowActive());
}

// A private X server for the test (Xvfb picks a free display number and tells it on a pipe).
class XvfbServer {
public:
    XvfbServer()
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            // pipe() sets no close-on-exec flag, so this descriptor number stays valid in Xvfb.
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            // Reached only when execlp fails; the exit closes the last write end, so the parent
            // reads end-of-file and Display() stays empty.
            _exit(127);
        }
        // Without this the parent's own write end would keep the pipe open, and the read below
        // would hang if Xvfb died.
        close(fds[1]);
        char buf[32] = {};
        std::string number;
        ssize_t n;
        // The number may come in pieces; only a full line counts, so "99\n" becomes ":99".
        while ((n = read(fds[0], buf, sizeof buf)) > 0) {
            number.append(buf, static_cast<std::size_t>(n));
            if (number.find('\n') != std::string::npos) break;
        }
        close(fds[0]);
        if (!number.empty() && number.find('\n') != std::string::npos)
            m_display = std::string(":").append(number, 0, number.find('\n'));
    }
    ~XvfbServer()
    {
        // After a failed pipe or fork m_pid is -1, and kill(-1, ...) would signal every process
        // the user may signal.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

TEST(UserActivity, ReadsIdleTimeAndTheActiveWindowsFullScreenState)
{
    // Declared before activity and so destroyed after it.
    XvfbServer server;
    if (server.Display().empty()) GTEST_SKIP() << "Xvfb did not start";
    auto activity = CreateDesktopUserActivity(server.Display().c_str());
    const uint64_t first = activity->IdleMilliseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_GE(activity->IdleMilliseconds(), first + 50);   // nobody types on a virtual server

    ::Display* d = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(d, nullptr);
    const Window root = DefaultRootWindow(d);
    const Window w = XCreateSimpleWindow(d, root, 0, 0, 640, 480, 0, 0, 0);
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    // ABOVE stands first: a count of 1 publishes it alone, a count of 2 adds FULLSCREEN in second
    // place.
    Atom states[2] = {XInternAtom(d, "_NET_WM_STATE_ABOVE", False), XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False)};
    auto setActive = [&](Window win) {
        XChangeProperty(d, root, active, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&win), 1);
        // Waits until the server has handled the change, since the check does not go through this
        // connection.
        XSync(d, False);
    };

    EXPECT_FALSE(activity->IsFullscreenWindowActive());   // no active window at all
    setActive(w);
    XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(states), 1);
    XSync(d, False);
    EXPECT_FALSE(activity->IsFullscreenWindowActive());   // above, not full screen
    XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(states), 2);
    XSync(d, False);
    EXPECT_TRUE(activity->IsFullscreenWindowActive());
    // The root property still names w afterwards, as nothing here clears it.
    XDestroyWindow(d, w);
    XSync(d, False);
    EXPECT_FALSE(activity->IsFullscreenWindowActive());   // the active window went away: no crash
    setActive(0x7fffff);                                   // and one that never existed
    EXPECT_FALSE(activity->IsFullscreenWindowActive());
    XCloseDisplay(d);
}

}  // namespace
