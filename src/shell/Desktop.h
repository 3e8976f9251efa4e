// Desktop — the outside services a window may need, in one value: the program's message box and the clock,
// opening addresses and files, the file and colour dialogs, the tray and docking, the work area, the screen
// and its windows for the capture tool, the global hot keys and the sound player.
// The program object holds the real one (Desktop::Real()) and hands it to the parts that make windows; a
// window gets it when it is made. Tests give the program a recording one instead of replacing a service in
// each window; Missing() names a service left out, and the program ends at start-up with those names.
//
// Ownership: a value of functions; the program's outlives every window made with it.
// Threads: the message box, the clock and the sound player may be called from any thread (the box crosses to
// the GUI thread, shell/ShowMessageBox.h); the rest on the GUI thread. The value does not change once the program is made.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MessageRouter.h"
#include "platform/SoundPlayer.h"
#include "shell/ShowMessageBox.h"
#include "toolkit/DesktopWindows.h"
#include "toolkit/FileDialogs.h"

struct Desktop {
    // The program's own box (shell/ShowMessageBox.h): owner, text, title, type (0 information, 1 warning,
    // 2 question, 3 choice of the two options), buttons (0 OK, 1 OK and Cancel), how it differs from a box the
    // user's action opened; the answer (0 Cancel or closed, 1 OK, with type 3 the option chosen).
    using MessageBoxFn = std::function<int(platform::HWND parent, const QString& text, const QString& title, int type,
                                           int buttons, const QString& firstOption, const QString& secondOption,
                                           const MessageBoxManner& manner)>;
    MessageBoxFn messageBox;
    // Milliseconds since 1970-01-01 00:00:00 UTC.
    std::function<int64_t()> now;

    // Opens a web address in the desktop's browser, or a local file or folder (native path) in the program the
    // desktop has for it; the target goes as one argument, never through a shell. True when the opener
    // started; `laterFailure` (may be empty) runs on the GUI thread when it gives up afterwards.
    using OpenFn = std::function<bool(const std::string& target, std::function<void()> laterFailure)>;
    OpenFn openAddress;
    OpenFn openFile;
    // The file and colour dialogs, modal over the owner window (toolkit/FileDialogs); paths are the program's
    // GBK text, filters (description, patterns) as the windows give them.
    // Open: 1 and the chosen files appended to `paths` in the dialog's order (one unless `several`), 0 when
    // cancelled; a chosen name without a GBK form is left out and told in `refused` when that is given.
    using OpenFilesFn = std::function<int(platform::HWND owner, const QString& title, const FileFilters& filters,
                                          bool several, std::vector<std::string>& paths, QStringList* refused)>;
    OpenFilesFn openFiles;
    // Save: 1 and the chosen path in `path`, which starts the dialog (a name, or a folder and a name); 0 with it
    // unchanged. `defaultExtension` is added to a name typed without one; an existing file is replaced only
    // when the user agrees.
    using SaveFileFn = std::function<int(platform::HWND owner, const QString& title, const FileFilters& filters,
                                         const QString& defaultExtension, std::string& path)>;
    SaveFileFn saveFile;
    // Folder: 1 and the chosen folder in `folder`, which the dialog opens on when it is one; 2 when cancelled or
    // refused for want of a GBK form (the name then in `refused`).
    using ChooseFolderFn = std::function<int(platform::HWND owner, const QString& title, std::string& folder, QString& refused)>;
    ChooseFolderFn chooseFolder;
    // Colour: true and the chosen colour (a COLORREF) in `colour`, which the dialog starts from; false with it
    // unchanged when cancelled.
    std::function<bool(platform::HWND owner, uint32_t& colour)> chooseColour;
    // Whether the desktop shows tray icons (offscreen it does not): without one the windows keep their taskbar
    // entries, and the icon object is kept without showing.
    std::function<bool()> trayAvailable;
    // Whether the program may place its own windows, as the main window docked at an edge does (not on Wayland).
    std::function<bool()> dockingAvailable;
    // The work area: the primary screen less the desktop's panels, where the toasts stand.
    std::function<QRect()> workArea;
    // What the capture tool takes: the primary screen's picture in device pixels, its place and size in
    // logical pixels, and the windows standing on it (screen coordinates, topmost first; none where the
    // desktop tells none, as offscreen). Asked before the tool shows, so that none of its own is listed. On a
    // desktop that gives programs no screen pixels (Wayland) `readable` is false and the rest empty.
    struct Screen {
        bool readable = true;
        QImage grab;
        QRect geometry;
        std::vector<toolkit::DesktopWindow> windows;
    };
    std::function<Screen()> screen;

    // Grabs (on) or releases (off) a key combination on the whole desktop for the window, which then gets
    // WM_HOTKEY with the id whichever window has the focus (toolkit/CHotKeyManager.h); false when it could not.
    using HotKeyRegistrar = std::function<bool(platform::HWND hwnd, int id, uint32_t modifiers, uint32_t vk, bool on)>;
    HotKeyRegistrar registerHotKey;
    // The one player of the program's sounds: the alerts of the data layer and the settings window's play
    // buttons. Shared by the copies of the value; it plays on a thread of its own, made at its first sound.
    std::shared_ptr<platform::ISoundPlayer> soundPlayer;

    // The desktop the program runs on.
    static Desktop Real();

    int MessageBox(platform::HWND parent, const QString& text, const QString& title, int type, int buttons,
                   const QString& firstOption = QString(), const QString& secondOption = QString(),
                   const MessageBoxManner& manner = MessageBoxManner()) const;
    // The same box with the program's GBK record texts.
    int MessageBoxGbk(platform::HWND parent, const std::string& text, const std::string& title, int type, int buttons,
                      const std::string& firstOption = std::string(), const std::string& secondOption = std::string(),
                      const MessageBoxManner& manner = MessageBoxManner()) const;
    // The clock in the program's units: seconds since 1970 (UTC) and the millisecond of the second.
    int32_t NowSeconds() const;
    int NowMilliseconds() const;

    // The names of the services left out (empty when the value is whole).
    std::vector<std::string> Missing() const;
};
