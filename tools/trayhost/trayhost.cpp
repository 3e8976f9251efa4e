// velinta-trayhost — a small notification area (system tray) for the X desktops of the tests: a dock strip at the
// top right of the screen that owns the screen's system tray selection and embeds every icon that asks to be
// docked (XEmbed), as a panel's tray does on a user's desktop. It never takes the keys. It prints "ready" once it
// owns the selection and ends when another tray takes the selection or the display goes.
//
// Usage: velinta-trayhost (on $DISPLAY)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kIconSize = 24;
constexpr long kRequestDock = 0;            // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kEmbeddedNotify = 0;         // XEMBED_EMBEDDED_NOTIFY

// A client message of five longs about `window`, sent to `to` (the first long is the time).
void SendMessage(Display* dpy, Window to, long mask, Window window, Atom type, long l1, long l2, long l3, long l4)
{
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    XSendEvent(dpy, to, False, mask, &ev);
}

}  // namespace

int main()
{
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "velinta-trayhost: no display\n");
        return 1;
    }
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    const int width = DisplayWidth(dpy, screen);
    const Atom selection = XInternAtom(dpy, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
    const Atom opcode = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom manager = XInternAtom(dpy, "MANAGER", False);
    const Atom xembed = XInternAtom(dpy, "_XEMBED", False);
    const Atom orientation = XInternAtom(dpy, "_NET_SYSTEM_TRAY_ORIENTATION", False);
    const Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    const Atom dock = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DOCK", False);

    // The strip: a dock, which window managers keep above and never give the keys.
    const int stripWidth = kIconSize * 8;
    const Window tray = XCreateSimpleWindow(dpy, root, width - stripWidth, 0, stripWidth, kIconSize, 0, 0, 0x404040);
    XChangeProperty(dpy, tray, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
    XSizeHints place{};   // where it asked to be, not where the window manager would put a new window
    place.flags = USPosition | PPosition | PMinSize | PMaxSize;
    place.x = width - stripWidth;
    place.min_width = place.max_width = stripWidth;
    place.min_height = place.max_height = kIconSize;
    XSetWMNormalHints(dpy, tray, &place);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(dpy, tray, &hints);
    const long horizontal = 0;
    XChangeProperty(dpy, tray, orientation, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&horizontal), 1);
    XStoreName(dpy, tray, "velinta-trayhost");
    XSelectInput(dpy, tray, SubstructureNotifyMask | StructureNotifyMask);
    XMapWindow(dpy, tray);

    XSetSelectionOwner(dpy, selection, tray, CurrentTime);
    if (XGetSelectionOwner(dpy, selection) != tray) {
        std::fprintf(stderr, "velinta-trayhost: another tray owns the selection\n");
        return 1;
    }
    // Announced to the clients waiting for a tray.
    SendMessage(dpy, root, StructureNotifyMask, root, manager, static_cast<long>(selection), static_cast<long>(tray), 0, 0);
    XFlush(dpy);
    std::printf("ready\n");
    std::fflush(stdout);

    std::vector<Window> icons;
    auto layout = [&] {
        for (std::size_t i = 0; i < icons.size(); ++i)
            XMoveResizeWindow(dpy, icons[i], static_cast<int>(i) * kIconSize, 0, kIconSize, kIconSize);
    };
    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == SelectionClear) break;
        if (ev.type == ClientMessage && ev.xclient.message_type == opcode && ev.xclient.data.l[1] == kRequestDock) {
            const Window icon = static_cast<Window>(ev.xclient.data.l[2]);
            if (std::find(icons.begin(), icons.end(), icon) != icons.end()) continue;
            XSelectInput(dpy, icon, StructureNotifyMask);
            XReparentWindow(dpy, icon, tray, 0, 0);
            icons.push_back(icon);
            layout();
            SendMessage(dpy, icon, NoEventMask, icon, xembed, kEmbeddedNotify, 0, static_cast<long>(tray), 0);
            XMapRaised(dpy, icon);
            XFlush(dpy);
        } else if (ev.type == DestroyNotify || (ev.type == ReparentNotify && ev.xreparent.parent != tray)) {
            const Window gone = ev.type == DestroyNotify ? ev.xdestroywindow.window : ev.xreparent.window;
            const auto it = std::find(icons.begin(), icons.end(), gone);
            if (it == icons.end()) continue;
            icons.erase(it);
            layout();
            XFlush(dpy);
        }
    }
    XCloseDisplay(dpy);
    return 0;
}
