/*
 * Keeps one process-wide list of global hot keys and turns X11 key presses into WM_HOTKEY
 * messages. Registration maps the virtual key to a keysym, then to a keycode, grabs it on the root
 * window and records it; the native event filter matches later presses against the same list and
 * posts to the window that registered. Unregistering releases the same grabs and drops the record.
 * Without xcb in the build or an X11 connection at run time, registration returns false.
 */
#include "toolkit/CHotKeyManager.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <vector>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace {

struct HotKey {
    HWND hwnd;
    int id;
    uint32_t modifiers;
    uint32_t vk;
    uint8_t keycode;
    uint16_t xmods;
};

std::vector<HotKey>& Keys()
{
    static std::vector<HotKey> keys;
    return keys;
}

#if QT_CONFIG(xcb)
constexpr uint16_t kShift = 1, kLock = 2, kControl = 4, kMod1 = 8, kMod2 = 16;
// An X11 grab matches the modifier state exactly, so each combination is grabbed four times;
// otherwise it would stop working while Caps Lock or Mod2 (usually Num Lock) is on.
const uint16_t kLockCombos[] = {0, kLock, kMod2, kLock | kMod2};

xcb_connection_t* Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// 'W' (0x57) gives 'a' + 22 = 'w', and 0x73 gives 0xFFBE + 3 = 0xFFC1, the keysym of F4. Other
// keys give 0, which makes the registration fail.
uint32_t KeysymOf(uint32_t vk)
{
    if (vk >= 'A' && vk <= 'Z') return 'a' + (vk - 'A');
    if (vk >= '0' && vk <= '9') return vk;
    if (vk >= 0x70 && vk <= 0x7B) return 0xFFBE + (vk - 0x70);   // F1..F12
    return 0;
}

// The keycode of a keysym from the server's keyboard mapping.
uint8_t KeycodeOf(xcb_connection_t* c, uint32_t keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    const uint8_t first = setup->min_keycode, last = setup->max_keycode;
    xcb_get_keyboard_mapping_reply_t* reply =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, last - first + 1), nullptr);
    if (!reply) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int per = reply->keysyms_per_keycode;
    uint8_t found = 0;
    // The counter is an int because last may be 255, where a uint8_t would wrap round and never
    // end the loop.
    for (int code = first; code <= last && !found; ++code)
        for (int i = 0; i < per; ++i)
            if (syms[(code - first) * per + i] == keysym) {
                found = static_cast<uint8_t>(code);
                break;
            }
    free(reply);
    return found;
}

xcb_window_t Root(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

class HotKeyFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The top bit only marks events sent by another client, so it is masked off before the
        // type is compared.
        if ((event->response_type & ~0x80) != XCB_KEY_PRESS) return false;
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        // The lock bits are dropped because xmods is stored without them.
        const uint16_t mods = key->state & (kShift | kControl | kMod1);
        for (const HotKey& k : Keys()) {
            if (k.keycode == key->detail && k.xmods == mods) {
                platform::PostMessage(k.hwnd, WM_HOTKEY, static_cast<WPARAM>(k.id),
                                      platform::MakeLParam(static_cast<int>(k.modifiers), static_cast<int>(k.vk)));
                // True ends the handling here, so Qt does not also see the press as an ordinary
                // key.
                return true;
            }
        }
        return false;
    }
};

void InstallFilter()
{
    static HotKeyFilter* filter = nullptr;
    if (filter || !qGuiApp) return;
    filter = new HotKeyFilter;
    qGuiApp->installNativeEventFilter(filter);
}
#endif

}  // namespace

bool CHotKeyManager::IsSupported()
{
#if QT_CONFIG(xcb)
    return Connection() != nullptr;
#else
    return false;
#endif
}

bool CHotKeyManager::IsRegistered(HWND hwnd, int id)
{
    for (const HotKey& k : Keys())
        if (k.hwnd == hwnd && k.id == id) return true;
    return false;
}

bool CHotKeyManager::RegisterHotKey(HWND hwnd, int id, uint32_t modifiers, uint32_t vk)
{
#if QT_CONFIG(xcb)
    xcb_connection_t* c = Connection();
    // The pair of window and id must be unique: UnregisterHotKey removes just the first match.
    if (!c || IsRegistered(hwnd, id)) return false;
    const uint32_t keysym = KeysymOf(vk);
    const uint8_t keycode = keysym ? KeycodeOf(c, keysym) : 0;
    if (!keycode) return false;
    uint16_t xmods = 0;
    if (modifiers & platform::MOD_ALT) xmods |= kMod1;
    if (modifiers & platform::MOD_CONTROL) xmods |= kControl;
    if (modifiers & platform::MOD_SHIFT) xmods |= kShift;
    for (uint16_t lock : kLockCombos) {
        xcb_void_cookie_t cookie = xcb_grab_key_checked(c, 1, Root(c), xmods | lock, keycode, XCB_GRAB_MODE_ASYNC,
                                                        XCB_GRAB_MODE_ASYNC);
        // Waits for the server's answer, so a refused grab is known before anything is recorded.
        // The error is ours to free.
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            free(error);
            // Someone else holds the combination: undo what was grabbed.
            for (uint16_t undo : kLockCombos) xcb_ungrab_key(c, keycode, Root(c), xmods | undo);
            xcb_flush(c);
            return false;
        }
    }
    xcb_flush(c);
    InstallFilter();
    Keys().push_back({hwnd, id, modifiers, vk, keycode, xmods});
    return true;
#else
    (void)hwnd, (void)id, (void)modifiers, (void)vk;
    return false;
#endif
}

bool CHotKeyManager::UnregisterHotKey(HWND hwnd, int id)
{
    auto& keys = Keys();
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        if (it->hwnd != hwnd || it->id != id) continue;
#if QT_CONFIG(xcb)
        if (xcb_connection_t* c = Connection()) {
            for (uint16_t lock : kLockCombos) xcb_ungrab_key(c, it->keycode, Root(c), it->xmods | lock);
            xcb_flush(c);
        }
#endif
        keys.erase(it);
        // Returns at once, since erase has invalidated the iterator.
        return true;
    }
    return false;
}

void CHotKeyManager::UnregisterAll(HWND hwnd)
{
    // The ids are copied first because UnregisterHotKey erases from the list that is being walked.
    std::vector<int> ids;
    for (const HotKey& k : Keys())
        if (k.hwnd == hwnd) ids.push_back(k.id);
    for (int id : ids) UnregisterHotKey(hwnd, id);
}
