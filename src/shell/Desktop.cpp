/*
 * Fills Desktop's replaceable functions with the real desktop's dialogs, openers, clock, tray, hot
 * keys, sound and screen. Real builds the whole set, and callers then reach the system through the
 * members, so single ones can be exchanged for others. The member functions at the end are thin
 * helpers over those functions and call them unchecked, so messageBox and now must be set before
 * they are used; Missing names whatever is still empty.
 */
#include "shell/Desktop.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <mutex>

#include "foundation/CQDLogManager.h"
#include "platform/Clock.h"
#include "shell/CVLTWebPages.h"
#include "shell/ShellText.h"
#include "shell/ShowMessageBox.h"
#include "toolkit/CHotKeyManager.h"
#include "toolkit/CTrayIcon.h"
#include "toolkit/DesktopOpener.h"

namespace {

// The desktop's default browser, else one that $BROWSER names; the address as one argument. Not Qt's own
// opener: where it finds no browser it writes the whole address out, key and all.
bool OpenAddress(const std::string& address, std::function<void()> laterFailure)
{
    if (address.empty()) return false;
    // The masked form goes to the log, while the opener below gets the full address.
    CQDLogManager::WriteLog(0, "Desktop::OpenAddress %s", CVLTWebPages::MaskKey(address).c_str());
    const QString url = QString::fromStdString(address);
    // The later-failure callback is moved into this attempt. A browser started from $BROWSER below
    // therefore reports nothing later; only its start is checked.
    if (toolkit::OpenWithDesktop(url, std::move(laterFailure))) return true;
    // The variable holds a colon-separated list tried in order: "a::b" gives a and then b, as
    // empty parts are skipped. Each part is taken whole as a program name, with the address as its
    // single argument.
    for (const QString& browser : qEnvironmentVariable("BROWSER").split(':', Qt::SkipEmptyParts))
        if (QProcess::startDetached(browser, QStringList{url})) return true;
    CQDLogManager::WriteLog(1, "Desktop::OpenAddress no browser (xdg-open, $BROWSER) for %s", CVLTWebPages::MaskKey(address).c_str());
    return false;
}

// A folder goes to the desktop as its "file://" address, as a file does.
bool OpenFile(const std::string& nativePath, std::function<void()> laterFailure)
{
    if (nativePath.empty()) return false;
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(nativePath));
    CQDLogManager::WriteLog(0, "Desktop::OpenFile %s", nativePath.c_str());
    if (toolkit::OpenWithDesktop(url.toString(), std::move(laterFailure))) return true;
    CQDLogManager::WriteLog(1, "Desktop::OpenFile no opener (xdg-open) for %s", nativePath.c_str());
    return false;
}

// The desktop's player (libcanberra), made at the first sound: its thread and the library wait until a sound
// is played, so a program or test that plays none never opens a sound device.
class DesktopSoundPlayer : public platform::ISoundPlayer {
public:
    void PlayFile(const std::string& path) override { Player().PlayFile(path); }
    void PlayResource(const std::string& name) override { Player().PlayResource(name); }

private:
    platform::CanberraSoundPlayer& Player()
    {
        // call_once makes a single player even when two threads play their first sound together;
        // the later one waits until it is ready.
        std::call_once(m_made, [this] { m_player = std::make_unique<platform::CanberraSoundPlayer>(); });
        return *m_player;
    }

    std::once_flag m_made;
    std::unique_ptr<platform::CanberraSoundPlayer> m_player;
};

// A Wayland session gives a program neither the screen's pixels nor its windows.
bool WaylandSession()
{
    const QByteArray display = qgetenv("WAYLAND_DISPLAY");
    // Either sign is enough: a set WAYLAND_DISPLAY counts even when the session type says
    // something else.
    return !display.isEmpty() || qgetenv("XDG_SESSION_TYPE") == "wayland";
}

Desktop::Screen PrimaryScreen()
{
    Desktop::Screen screen;
    if (WaylandSession()) {
        // The caller must look at readable first: here the picture, the geometry and the window
        // list all stay as they were constructed.
        screen.readable = false;
        return screen;
    }
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        screen.geometry = primary->geometry();
        // Window 0 stands for the whole screen in Qt. Without a primary screen the picture stays
        // empty, but the windows are still listed.
        screen.grab = primary->grabWindow(0).toImage();
    }
    screen.windows = toolkit::ListDesktopWindows();
    return screen;
}

}  // namespace

Desktop Desktop::Real()
{
    Desktop desktop;
    desktop.messageBox = [](platform::HWND parent, const QString& text, const QString& title, int type, int buttons,
                            const QString& firstOption, const QString& secondOption, const MessageBoxManner& manner) {
        return ::ShowMessageBox(parent, text, title, type, buttons, firstOption, secondOption, manner);
    };
    desktop.now = [] { return platform::NowMilliseconds(); };
    desktop.openAddress = OpenAddress;
    desktop.openFile = OpenFile;
    desktop.openFiles = [](platform::HWND owner, const QString& title, const FileFilters& filters, bool several,
                           std::vector<std::string>& paths, QStringList* refused) {
        // Hands the arguments on in the selector's own order, which differs from this function's:
        // filters first, owner third.
        return SelectOpenFiles(filters, title, owner, paths, several, refused);
    };
    desktop.saveFile = [](platform::HWND owner, const QString& title, const FileFilters& filters, const QString& defaultExtension,
                          std::string& path) { return SelectSaveFile(filters, defaultExtension, title, owner, path); };
    desktop.chooseFolder = [](platform::HWND owner, const QString& title, std::string& folder, QString& refused) {
        CFolderDialog dialog(owner, title);
        dialog.SetSelectedFolder(folder);
        const int chosen = dialog.DoModal();
        refused = dialog.GetRefusedPath();
        // The folder is written back only when the dialog returns 1, so any other result leaves
        // the caller's choice alone. The refused path is handed over in every case.
        if (chosen == 1) folder = dialog.GetFolderPath();
        return chosen;
    };
    desktop.chooseColour = [](platform::HWND owner, uint32_t& colour) { return ChooseColor(owner, colour); };
    desktop.trayAvailable = [] { return CTrayIcon::IsAvailable(); };
    // This asks which Qt platform is in use, not which session is running. A program on "xcb"
    // inside a Wayland session can therefore dock although its screen counts as unreadable.
    desktop.dockingAvailable = [] { return !QGuiApplication::platformName().startsWith("wayland"); };
    desktop.registerHotKey = [](platform::HWND hwnd, int id, uint32_t modifiers, uint32_t vk, bool on) {
        // Switching off needs only the window and the id; the modifiers and the key code are then
        // ignored.
        return on ? CHotKeyManager::RegisterHotKey(hwnd, id, modifiers, vk) : CHotKeyManager::UnregisterHotKey(hwnd, id);
    };
    // Held by a shared pointer, so copies of this Desktop play through the same player. Making it
    // here opens no sound device yet.
    desktop.soundPlayer = std::make_shared<DesktopSoundPlayer>();
    desktop.workArea = [] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        // The available geometry leaves out panels and docks. The fixed rectangle gives callers a
        // usable size when there is no screen.
        return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    };
    desktop.screen = PrimaryScreen;
    return desktop;
}

int Desktop::MessageBox(platform::HWND parent, const QString& text, const QString& title, int type, int buttons,
                        const QString& firstOption, const QString& secondOption, const MessageBoxManner& manner) const
{
    return messageBox(parent, text, title, type, buttons, firstOption, secondOption, manner);
}

int Desktop::MessageBoxGbk(platform::HWND parent, const std::string& text, const std::string& title, int type,
                           int buttons, const std::string& firstOption, const std::string& secondOption,
                           const MessageBoxManner& manner) const
{
    // Converts the GBK texts, button captions included, and then goes through the same messageBox
    // function, so a replacement sees both kinds of call.
    return messageBox(parent, shell::FromGbk(text), shell::FromGbk(title), type, buttons, shell::FromGbk(firstOption),
                      shell::FromGbk(secondOption), manner);
}

// The clock gives milliseconds: 1700000123456 yields 1700000123 here and 456 from NowMilliseconds.
int32_t Desktop::NowSeconds() const { return static_cast<int32_t>(now() / 1000); }

// Only the part within the current second, 0 to 999, and not the full time that
// platform::NowMilliseconds returns.
int Desktop::NowMilliseconds() const { return static_cast<int>(now() % 1000); }

// Calling an empty std::function throws, so this list shows beforehand what a hand-built Desktop
// lacks; an empty result means that everything tested here is set. A new function needs its line
// here as well as in Real.
std::vector<std::string> Desktop::Missing() const
{
    std::vector<std::string> missing;
    if (!messageBox) missing.emplace_back("messageBox");
    if (!now) missing.emplace_back("now");
    if (!openAddress) missing.emplace_back("openAddress");
    if (!openFile) missing.emplace_back("openFile");
    if (!openFiles) missing.emplace_back("openFiles");
    if (!saveFile) missing.emplace_back("saveFile");
    if (!chooseFolder) missing.emplace_back("chooseFolder");
    if (!chooseColour) missing.emplace_back("chooseColour");
    if (!trayAvailable) missing.emplace_back("trayAvailable");
    if (!dockingAvailable) missing.emplace_back("dockingAvailable");
    if (!registerHotKey) missing.emplace_back("registerHotKey");
    if (!soundPlayer) missing.emplace_back("soundPlayer");
    if (!workArea) missing.emplace_back("workArea");
    if (!screen) missing.emplace_back("screen");
    return missing;
}
