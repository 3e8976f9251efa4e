#include "toolkit/DesktopWindows.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace toolkit {

#if QT_CONFIG(xcb)
namespace {

// Deep trees of a few programs would make the finder slow; rectangles that deep are too small to aim at.
constexpr int kMaxDepth = 6;
constexpr int kMaxWindows = 4000;

struct Walk {
    xcb_connection_t* c;
    xcb_window_t root;
    int count = 0;
};

// The viewable children of a window, topmost first. All requests of one level go out before the first
// reply is read, so a level costs one round trip.
std::vector<DesktopWindow> Children(Walk& walk, xcb_window_t parent, int depth)
{
    std::vector<DesktopWindow> out;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(walk.c, xcb_query_tree(walk.c, parent), nullptr);
    if (!tree) return out;
    const int n = xcb_query_tree_children_length(tree);
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    std::vector<xcb_get_window_attributes_cookie_t> attrs(n);
    std::vector<xcb_get_geometry_cookie_t> geoms(n);
    std::vector<xcb_translate_coordinates_cookie_t> places(n);
    for (int i = 0; i < n; ++i) {
        attrs[i] = xcb_get_window_attributes(walk.c, kids[i]);
        geoms[i] = xcb_get_geometry(walk.c, kids[i]);
        places[i] = xcb_translate_coordinates(walk.c, kids[i], walk.root, 0, 0);
    }
    std::vector<std::pair<xcb_window_t, QRect>> shown;
    for (int i = 0; i < n; ++i) {
        xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(walk.c, attrs[i], nullptr);
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(walk.c, geoms[i], nullptr);
        xcb_translate_coordinates_reply_t* p = xcb_translate_coordinates_reply(walk.c, places[i], nullptr);
        if (a && g && p && a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT &&
            g->width > 0 && g->height > 0)
            shown.emplace_back(kids[i], QRect(p->dst_x, p->dst_y, g->width, g->height));
        free(a);
        free(g);
        free(p);
    }
    free(tree);
    // The server lists children bottom to top.
    for (auto it = shown.rbegin(); it != shown.rend() && walk.count < kMaxWindows; ++it) {
        ++walk.count;
        DesktopWindow window;
        window.id = it->first;
        window.rect = it->second;
        if (depth + 1 < kMaxDepth) window.children = Children(walk, it->first, depth + 1);
        out.push_back(std::move(window));
    }
    return out;
}

xcb_connection_t* Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t Root(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return a;
}

// A property of 32-bit items (at most `max` of them); empty when the window has none of that type.
std::vector<uint32_t> Property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                 uint32_t max = 1)
{
    std::vector<uint32_t> out;
    if (property == XCB_ATOM_NONE) return out;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, max), nullptr);
    if (reply && reply->format == 32 && reply->type == type) {
        const auto* items = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        const int n = xcb_get_property_value_length(reply) / 4;
        out.assign(items, items + n);
    }
    free(reply);
    return out;
}

// A client message of the window-manager protocol about `window`, sent to the root window.
void SendToWindowManager(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, std::initializer_list<uint32_t> data)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    int i = 0;
    for (const uint32_t d : data) event.data.data32[i++] = d;
    xcb_send_event(c, 0, Root(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

}  // namespace
#endif

uintptr_t FindProcessMainWindow(long pid)
{
#if QT_CONFIG(xcb)
    xcb_connection_t* c = Connection();
    if (!c || pid <= 0) return 0;
    const xcb_window_t root = Root(c);
    // Bottom to top as the window manager and the server list them.
    std::vector<uint32_t> windows = Property32(c, root, Atom(c, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 65536);
    if (windows.empty()) windows = Property32(c, root, Atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 65536);
    if (windows.empty()) {
        if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
            const xcb_window_t* kids = xcb_query_tree_children(tree);
            windows.assign(kids, kids + xcb_query_tree_children_length(tree));
            free(tree);
        }
    }
    const xcb_atom_t pidAtom = Atom(c, "_NET_WM_PID");
    const xcb_atom_t wmState = Atom(c, "WM_STATE");
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const std::vector<uint32_t> owner = Property32(c, *it, pidAtom, XCB_ATOM_CARDINAL);
        if (owner.empty() || static_cast<long>(owner[0]) != pid) continue;
        if (!Property32(c, *it, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW).empty()) continue;
        xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, *it), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
        // An iconified window is unmapped but still the program's shown window (WM_STATE 3, iconic).
        const std::vector<uint32_t> state = Property32(c, *it, wmState, wmState);
        if (viewable || (!state.empty() && state[0] == 3)) return *it;
    }
    return 0;
#else
    (void)pid;
    return 0;
#endif
}

void MaximiseAndRaiseWindow(uintptr_t window)
{
#if QT_CONFIG(xcb)
    xcb_connection_t* c = Connection();
    if (!c || window == 0) return;
    const auto w = static_cast<xcb_window_t>(window);
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t vertical = Atom(c, "_NET_WM_STATE_MAXIMIZED_VERT");
    const xcb_atom_t horizontal = Atom(c, "_NET_WM_STATE_MAXIMIZED_HORZ");
    const xcb_atom_t above = Atom(c, "_NET_WM_STATE_ABOVE");
    const xcb_atom_t active = Atom(c, "_NET_ACTIVE_WINDOW");
    // 1 add, 0 remove; the last word says the request comes from an application (1) or a pager (2): a
    // program raising another program's window speaks as a pager, which window managers obey.
    SendToWindowManager(c, w, state, {1, vertical, horizontal, 2, 0});
    SendToWindowManager(c, w, state, {1, above, 0, 2, 0});
    SendToWindowManager(c, w, state, {0, above, 0, 2, 0});
    SendToWindowManager(c, w, active, {2, XCB_CURRENT_TIME, 0, 0, 0});
    // Without a window manager nobody hears those; the window is raised itself (a window manager turns
    // this into a request of its own, or ignores it).
    const uint32_t top = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, &top);
    xcb_flush(c);
#else
    (void)window;
#endif
}

std::vector<DesktopWindow> ListDesktopWindows()
{
#if QT_CONFIG(xcb)
    xcb_connection_t* c = Connection();
    if (!c) return {};
    Walk walk{c, Root(c)};
    return Children(walk, walk.root, 0);
#else
    return {};
#endif
}

void AskLeaveTaskbar(QWindow* window)
{
#if QT_CONFIG(xcb)
    xcb_connection_t* c = Connection();
    if (!c || !window) return;
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t skip = Atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE) return;
    // Add, asked by an application.
    SendToWindowManager(c, static_cast<xcb_window_t>(window->winId()), state, {1, skip, 0, 1, 0});
    xcb_flush(c);
#else
    (void)window;
#endif
}

}  // namespace toolkit
