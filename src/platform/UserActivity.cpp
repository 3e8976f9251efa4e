/*
 * Answers the idle-time and full-screen questions from an X display, or with fixed "nothing"
 * answers when none can be opened. CreateDesktopUserActivity picks between the two implementations
 * once, when the object is made. The X11 one looks up its atoms and the screen-saver extension in
 * the constructor, and both queries then share its connection under m_lock. The full-screen query
 * goes in two steps: the root window names the active window, whose state list is then searched.
 */
#include "platform/UserActivity.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>

#include "platform/LateLibrary.h"

namespace platform {
namespace {

// The screen-saver extension's library (and libXext, which it brings) is loaded with the first desktop
// activity query, not with the program.
struct ScreenSaverApi {
    Bool (*queryExtension)(Display*, int*, int*);
    XScreenSaverInfo* (*allocInfo)();
    Status (*queryInfo)(Display*, Drawable, XScreenSaverInfo*);
};

// The loaded library, or nullptr when it cannot be loaded (idle time then reads as none).
const ScreenSaverApi* ScreenSaver()
{
    // A function-local static: the load is tried once, on first use, even with several threads
    // arriving together. A failure is kept too and not tried again.
    static const ScreenSaverApi* const api =
        LoadLateApi<ScreenSaverApi>("libXss.so.1", [](auto Bind, ScreenSaverApi& loaded) {
        // All three functions must be found, so callers need to test only the one pointer.
        return Bind("XScreenSaverQueryExtension", loaded.queryExtension) &&
               Bind("XScreenSaverAllocInfo", loaded.allocInfo) &&
               Bind("XScreenSaverQueryInfo", loaded.queryInfo);
    });
    return api;
}

// Xlib's default error handler ends the process; a window that went away between two requests must not.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

class NoDesktopActivity : public IUserActivity {
public:
    uint64_t IdleMilliseconds() override { return 0; }
    bool IsFullscreenWindowActive() override { return false; }
};

class X11UserActivity : public IUserActivity {
public:
    // Takes over the open display, which the destructor closes. An atom keeps its number as long
    // as the X server runs, so looking the three up once is enough.
    explicit X11UserActivity(Display* display) : m_display(display)
    {
        int eventBase = 0, errorBase = 0;
        m_screenSaver = ScreenSaver();
        m_hasScreenSaver = m_screenSaver && m_screenSaver->queryExtension(m_display, &eventBase, &errorBase) != 0;
        m_activeWindow = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        m_wmState = XInternAtom(m_display, "_NET_WM_STATE", False);
        m_fullscreen = XInternAtom(m_display, "_NET_WM_STATE_FULLSCREEN", False);
    }
    ~X11UserActivity() override { XCloseDisplay(m_display); }

    uint64_t IdleMilliseconds() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_hasScreenSaver) return 0;
        // Allocated by the library and released with XFree below, also when the query fails and
        // idle stays 0.
        XScreenSaverInfo* info = m_screenSaver->allocInfo();
        if (!info) return 0;
        uint64_t idle = 0;
        if (m_screenSaver->queryInfo(m_display, DefaultRootWindow(m_display), info)) idle = info->idle;
        XFree(info);
        return idle;
    }

    bool IsFullscreenWindowActive() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The handler belongs to the whole process, not to this connection, so it is replaced for
        // the length of the query and put back on the single way out.
        auto* previous = XSetErrorHandler(&IgnoreXError);
        bool fullscreen = false;
        Window active = 0;
        unsigned char* data = nullptr;
        unsigned long count = 0;
        // The count is tested as well because Xlib returns a non-null buffer even for a property
        // of zero length.
        if (Property(DefaultRootWindow(m_display), m_activeWindow, XA_WINDOW, &data, &count) && count > 0)
            active = reinterpret_cast<Window*>(data)[0];
        // Freed whatever Property answered: a false result can still come with a buffer.
        if (data) XFree(data);
        data = nullptr;
        if (active != 0 && Property(active, m_wmState, XA_ATOM, &data, &count)) {
            const Atom* atoms = reinterpret_cast<Atom*>(data);
            // The state is a list, and full screen may stand anywhere among other states such as
            // "above".
            for (unsigned long i = 0; i < count; ++i) fullscreen = fullscreen || atoms[i] == m_fullscreen;
        }
        if (data) XFree(data);
        // Makes the server answer everything sent so far, so that a late error still meets the
        // ignoring handler and not the restored one.
        XSync(m_display, False);
        XSetErrorHandler(previous);
        return fullscreen;
    }

private:
    // Reads a property as a list of 32-bit items and accepts it only with the expected type. Xlib
    // delivers such items as an array of C longs, 8 bytes each on 64-bit systems, which is why
    // callers may cast to Window or Atom. The length 1024 counts 32-bit units, so at most 1024
    // items are seen.
    bool Property(Window w, Atom name, Atom type, unsigned char** data, unsigned long* count)
    {
        Atom actualType = 0;
        int format = 0;
        unsigned long after = 0;
        *data = nullptr;
        *count = 0;
        const int rc = XGetWindowProperty(m_display, w, name, 0, 1024, False, type, &actualType, &format, count,
                                          &after, data);
        return rc == Success && actualType == type && format == 32 && *data != nullptr;
    }

    // Serialises the queries, keeping their requests on the shared connection from mixing.
    std::mutex m_lock;
    Display* m_display;
    const ScreenSaverApi* m_screenSaver = nullptr;
    bool m_hasScreenSaver = false;
    Atom m_activeWindow = 0, m_wmState = 0, m_fullscreen = 0;
};

}  // namespace

std::unique_ptr<IUserActivity> CreateDesktopUserActivity(const char* display)
{
    if (display && !*display) display = nullptr;
    Display* d = XOpenDisplay(display);
    // The caller gets a usable object either way and needs no null test.
    if (!d) return std::make_unique<NoDesktopActivity>();
    return std::make_unique<X11UserActivity>(d);
}

}  // namespace platform
