#include "toolkit/DesktopWindows.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <cstring>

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

}  // namespace
#endif

std::vector<DesktopWindow> ListDesktopWindows()
{
#if QT_CONFIG(xcb)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return {};
    Walk walk{c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root};
    return Children(walk, walk.root, 0);
#else
    return {};
#endif
}

void AskLeaveTaskbar(QWindow* window)
{
#if QT_CONFIG(xcb)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || !window) return;
    const auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(reply);
        return a;
    };
    const xcb_atom_t state = atom("_NET_WM_STATE");
    const xcb_atom_t skip = atom("_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE) return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window->winId());
    event.type = state;
    event.data.data32[0] = 1;   // add
    event.data.data32[1] = skip;
    event.data.data32[3] = 1;   // asked by an application
    xcb_send_event(c, 0, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
#else
    (void)window;
#endif
}

}  // namespace toolkit
