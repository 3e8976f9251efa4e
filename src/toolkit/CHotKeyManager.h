// CHotKeyManager — global hot keys (Alt+W, Ctrl+Alt+P): a key combination grabbed on the desktop that
// reaches its window as WM_HOTKEY (wParam the id, lParam the modifiers in the low word and the virtual key
// in the high word), whichever window has the focus. Grabbed on X11 for every combination of the lock
// keys; on other platforms (Wayland, the offscreen platform of the tests) registration fails and the
// callers run without the hot key.
//
// Threads: GUI thread only.
#pragma once

#include "toolkit/UIDefine.h"

class CHotKeyManager {
public:
    static bool IsSupported();
    // modifiers: platform::MOD_ALT / MOD_CONTROL / MOD_SHIFT; vk: 'A'..'Z', '0'..'9' or F1..F12.
    static bool RegisterHotKey(HWND hwnd, int id, uint32_t modifiers, uint32_t vk);
    static bool UnregisterHotKey(HWND hwnd, int id);
    static void UnregisterAll(HWND hwnd);
    static bool IsRegistered(HWND hwnd, int id);
};
