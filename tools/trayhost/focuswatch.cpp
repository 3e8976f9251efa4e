// velinta-focuswatch — tells when the keys of an X display fall to the desktop: a line "fell" each time the input
// focus reverts to the root (PointerRoot or None), as it does when the window that has the keys is unmapped
// before another one took them; the window manager then picks a window by rules of its own. It prints "ready"
// once it watches, and ends with the display or when its standard input closes.
//
// Usage: velinta-focuswatch (on $DISPLAY)
#include <X11/Xlib.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>

int main()
{
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "velinta-focuswatch: no display\n");
        return 1;
    }
    XSelectInput(dpy, DefaultRootWindow(dpy), FocusChangeMask);
    XSync(dpy, False);
    std::printf("ready\n");
    std::fflush(stdout);
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == FocusIn && (ev.xfocus.detail == NotifyPointerRoot || ev.xfocus.detail == NotifyDetailNone)) {
                std::printf("fell\n");
                std::fflush(stdout);
            }
        }
        if (poll(fds, 2, -1) < 0) break;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char c;
            if (read(STDIN_FILENO, &c, 1) <= 0) break;
        }
        if (fds[0].revents & (POLLERR | POLLHUP)) break;
    }
    XCloseDisplay(dpy);
    return 0;
}
