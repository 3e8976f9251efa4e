// RecordingDesktop — the desktop a test gives the program (or a window it makes itself) in place of the real
// one: every service it has not been told to answer passes through to the real desktop; the message boxes
// asked for, the addresses and files opened, the file and colour dialogs asked for, the hot keys registered
// and released and the sounds played are recorded. The desktop Get() hands out calls back into this object, which must outlive the
// program or window given it. The test client makes its program objects with one; header only, for the window
// tests and the benchmarks.
//
// Threads: any (the program asks for boxes from worker threads); the answers may be changed while it runs.
#pragma once

#include <QRect>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "shell/Desktop.h"
#include "shell/ShellText.h"

namespace testing_support {

// One message box as the program asked for it.
struct AskedBox {
    platform::HWND parent = nullptr;
    QString text;
    QString title;
    int type = 0;
    int buttons = 0;
    QString firstOption;
    QString secondOption;
    MessageBoxManner manner;

    std::string TextGbk() const { return shell::ToGbk(text); }
    std::string TitleGbk() const { return shell::ToGbk(title); }
};

// One address or local file (native path) the program asked the desktop to open.
struct AskedOpen {
    bool file = false;   // openFile (a file or folder), else openAddress
    std::string target;
    bool operator==(const AskedOpen&) const = default;
};

// One file or colour dialog as the program asked for it.
struct AskedDialog {
    std::string kind;   // "open", "save", "folder", "colour"
    platform::HWND owner = nullptr;
    QString title;
    FileFilters filters;
    QString defaultExtension;
    std::string start;   // the save dialog's path, the folder dialog's folder
    bool several = false;   // an open dialog of several files
};

// One hot key the program registered (on) or released (off).
struct AskedHotKey {
    platform::HWND hwnd = nullptr;
    int id = 0;
    uint32_t modifiers = 0;
    uint32_t vk = 0;
    bool on = false;
};

// One sound the program played: an embedded one ("sounds/166.wav") or a file (native path).
struct PlayedSound {
    bool resource = false;
    std::string name;
    bool operator==(const PlayedSound&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const PlayedSound& sound)
    {
        return out << (sound.resource ? "resource " : "file ") << sound.name;
    }
};

class RecordingDesktop {
public:
    // The paths the user chooses in the open, save or folder dialog (the save and folder dialogs take the
    // first); none: cancelled.
    using DialogAnswer = std::function<std::vector<std::string>(const AskedDialog& dialog)>;
    // The colour chosen from the one given (true), or cancelled (false).
    using ColourAnswer = std::function<bool(uint32_t& colour)>;
    using BoxAnswer = std::function<int(const AskedBox& box)>;
    // Whether the opener started; the later failure, when the test wants one, may be kept and run.
    using OpenAnswer = std::function<bool(const AskedOpen& open, const std::function<void()>& laterFailure)>;
    // Whether the hot key was registered (released).
    using HotKeyAnswer = std::function<bool(const AskedHotKey& hotKey)>;
    // Plays the sound in place of the real player.
    using SoundAnswer = std::function<void(const PlayedSound& sound)>;

    RecordingDesktop() : m_real(Desktop::Real()), m_desktop(Recording()) {}
    RecordingDesktop(const RecordingDesktop&) = delete;
    RecordingDesktop& operator=(const RecordingDesktop&) = delete;

    // The desktop to give the program or a window.
    const Desktop& Get() const { return m_desktop; }

    // Answers the boxes from now on (empty: the real box shows them again). The one answer is called each
    // time, so a mutable one keeps its state from box to box.
    void AnswerBoxes(BoxAnswer answer)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_boxAnswer = answer ? std::make_shared<BoxAnswer>(std::move(answer)) : nullptr;
    }
    // Every box asked for so far, answered or shown.
    std::vector<AskedBox> Boxes() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_boxes;
    }
    void ClearBoxes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_boxes.clear();
    }

    // Answers the openers of addresses and files from now on (empty: the real openers start again).
    void AnswerOpens(OpenAnswer answer)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_openAnswer = answer ? std::make_shared<OpenAnswer>(std::move(answer)) : nullptr;
    }
    // Every address and file asked to be opened so far, answered or opened.
    std::vector<AskedOpen> Opens() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_opens;
    }
    void ClearOpens()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_opens.clear();
    }

    // Answers the open, save and folder dialogs from now on (empty: the real dialogs show again).
    void AnswerFileDialogs(DialogAnswer answer)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_dialogAnswer = answer ? std::make_shared<DialogAnswer>(std::move(answer)) : nullptr;
    }
    // Answers the colour dialog from now on (empty: the real dialog shows again).
    void AnswerColours(ColourAnswer answer)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_colourAnswer = answer ? std::make_shared<ColourAnswer>(std::move(answer)) : nullptr;
    }
    // Every dialog asked for so far, answered or shown.
    std::vector<AskedDialog> Dialogs() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_dialogs;
    }

    // The clock in milliseconds since 1970 (UTC) from now on (empty: the real clock).
    void SetClock(std::function<int64_t()> now)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_now = now ? std::make_shared<std::function<int64_t()>>(std::move(now)) : nullptr;
    }
    // The clock from its seconds since 1970 and the millisecond of the second, each asked once per reading.
    void SetClock(std::function<int32_t()> seconds, std::function<int()> milliseconds)
    {
        SetClock([seconds = std::move(seconds), milliseconds = std::move(milliseconds)] {
            return int64_t{seconds()} * 1000 + milliseconds() % 1000;
        });
    }

    // The answers to whether the desktop shows tray icons and lets the program place its windows from now on
    // (nullopt: the real desktop's).
    void SetTrayAvailable(std::optional<bool> available) { m_tray = available ? int{*available} : -1; }
    void SetDockingAvailable(std::optional<bool> available) { m_docking = available ? int{*available} : -1; }
    // The work area from now on (nullopt: the real desktop's).
    void SetWorkArea(std::optional<QRect> area)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_workArea = area;
    }
    // What the screen shows the capture tool from now on, asked at each capture (empty: the real screen).
    void AnswerScreen(std::function<Desktop::Screen()> answer)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_screenAnswer = answer ? std::make_shared<std::function<Desktop::Screen()>>(std::move(answer)) : nullptr;
    }

    // Answers the registrations and releases of hot keys from now on (empty: the real registrar again).
    void AnswerHotKeys(HotKeyAnswer answer)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_hotKeyAnswer = answer ? std::make_shared<HotKeyAnswer>(std::move(answer)) : nullptr;
    }
    // Every registration and release succeeds (true) or fails, without grabbing the desktop's keys.
    void AnswerHotKeys(bool done)
    {
        AnswerHotKeys([done](const AskedHotKey&) { return done; });
    }
    // Every registration and release so far, answered or passed on.
    std::vector<AskedHotKey> HotKeys() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_hotKeys;
    }
    void ClearHotKeys()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_hotKeys.clear();
    }

    // Answers the sounds from now on (empty: the real player plays them again).
    void AnswerSounds(SoundAnswer answer)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_soundAnswer = answer ? std::make_shared<SoundAnswer>(std::move(answer)) : nullptr;
    }
    // Every sound played so far, answered or played.
    std::vector<PlayedSound> Sounds() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_sounds;
    }

private:
    // The player the desktop hands out: each sound goes to the recording desktop.
    class Player : public platform::ISoundPlayer {
    public:
        explicit Player(RecordingDesktop& owner) : m_owner(owner) {}
        void PlayFile(const std::string& path) override { m_owner.Play(PlayedSound{false, path}); }
        void PlayResource(const std::string& name) override { m_owner.Play(PlayedSound{true, name}); }

    private:
        RecordingDesktop& m_owner;
    };

    Desktop Recording()
    {
        Desktop desktop = m_real;
        desktop.messageBox = [this](platform::HWND parent, const QString& text, const QString& title, int type,
                                    int buttons, const QString& firstOption, const QString& secondOption,
                                    const MessageBoxManner& manner) {
            const AskedBox box{parent, text, title, type, buttons, firstOption, secondOption, manner};
            std::shared_ptr<BoxAnswer> answer;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_boxes.push_back(box);
                answer = m_boxAnswer;
            }
            return answer ? (*answer)(box)
                          : m_real.messageBox(parent, text, title, type, buttons, firstOption, secondOption, manner);
        };
        desktop.openAddress = [this](const std::string& address, std::function<void()> laterFailure) {
            return Open(AskedOpen{false, address}, std::move(laterFailure));
        };
        desktop.openFile = [this](const std::string& nativePath, std::function<void()> laterFailure) {
            return Open(AskedOpen{true, nativePath}, std::move(laterFailure));
        };
        desktop.openFiles = [this](platform::HWND owner, const QString& title, const FileFilters& filters, bool several,
                                   std::vector<std::string>& paths, QStringList* refused) {
            const AskedDialog asked{"open", owner, title, filters, QString(), std::string(), several};
            auto answer = Ask(asked, m_dialogAnswer);
            if (!answer) return m_real.openFiles(owner, title, filters, several, paths, refused);
            const std::vector<std::string> chosen = (*answer)(asked);
            paths.insert(paths.end(), chosen.begin(), chosen.end());
            return chosen.empty() ? 0 : 1;
        };
        desktop.saveFile = [this](platform::HWND owner, const QString& title, const FileFilters& filters,
                                  const QString& defaultExtension, std::string& path) {
            const AskedDialog asked{"save", owner, title, filters, defaultExtension, path, false};
            auto answer = Ask(asked, m_dialogAnswer);
            if (!answer) return m_real.saveFile(owner, title, filters, defaultExtension, path);
            const std::vector<std::string> chosen = (*answer)(asked);
            if (chosen.empty()) return 0;
            path = chosen.front();
            return 1;
        };
        desktop.chooseFolder = [this](platform::HWND owner, const QString& title, std::string& folder, QString& refused) {
            const AskedDialog asked{"folder", owner, title, {}, QString(), folder, false};
            auto answer = Ask(asked, m_dialogAnswer);
            if (!answer) return m_real.chooseFolder(owner, title, folder, refused);
            const std::vector<std::string> chosen = (*answer)(asked);
            if (chosen.empty()) return 2;
            folder = chosen.front();
            return 1;
        };
        desktop.chooseColour = [this](platform::HWND owner, uint32_t& colour) {
            auto answer = Ask(AskedDialog{"colour", owner, QString(), {}, QString(), std::string(), false}, m_colourAnswer);
            return answer ? (*answer)(colour) : m_real.chooseColour(owner, colour);
        };
        desktop.now = [this] {
            std::shared_ptr<std::function<int64_t()>> now;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                now = m_now;
            }
            return now ? (*now)() : m_real.now();
        };
        desktop.trayAvailable = [this] { return m_tray >= 0 ? m_tray == 1 : m_real.trayAvailable(); };
        desktop.dockingAvailable = [this] { return m_docking >= 0 ? m_docking == 1 : m_real.dockingAvailable(); };
        desktop.registerHotKey = [this](platform::HWND hwnd, int id, uint32_t modifiers, uint32_t vk, bool on) {
            const AskedHotKey asked{hwnd, id, modifiers, vk, on};
            std::shared_ptr<HotKeyAnswer> answer;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_hotKeys.push_back(asked);
                answer = m_hotKeyAnswer;
            }
            return answer ? (*answer)(asked) : m_real.registerHotKey(hwnd, id, modifiers, vk, on);
        };
        desktop.soundPlayer = m_player;
        desktop.workArea = [this] {
            std::optional<QRect> area;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                area = m_workArea;
            }
            return area ? *area : m_real.workArea();
        };
        desktop.screen = [this] {
            std::shared_ptr<std::function<Desktop::Screen()>> answer;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                answer = m_screenAnswer;
            }
            return answer ? (*answer)() : m_real.screen();
        };
        return desktop;
    }

    // Records the dialog; the test's answer, or null for the real dialog.
    template <class Answer>
    std::shared_ptr<Answer> Ask(const AskedDialog& dialog, const std::shared_ptr<Answer>& answer)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_dialogs.push_back(dialog);
        return answer;
    }

    void Play(const PlayedSound& sound)
    {
        std::shared_ptr<SoundAnswer> answer;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_sounds.push_back(sound);
            answer = m_soundAnswer;
        }
        if (answer) (*answer)(sound);
        else if (sound.resource) m_real.soundPlayer->PlayResource(sound.name);
        else m_real.soundPlayer->PlayFile(sound.name);
    }

    bool Open(const AskedOpen& open, std::function<void()> laterFailure)
    {
        std::shared_ptr<OpenAnswer> answer;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_opens.push_back(open);
            answer = m_openAnswer;
        }
        if (answer) return (*answer)(open, laterFailure);
        return open.file ? m_real.openFile(open.target, std::move(laterFailure))
                         : m_real.openAddress(open.target, std::move(laterFailure));
    }

    const Desktop m_real;
    const std::shared_ptr<Player> m_player = std::make_shared<Player>(*this);
    const Desktop m_desktop;
    mutable std::mutex m_lock;
    std::shared_ptr<BoxAnswer> m_boxAnswer;
    std::vector<AskedBox> m_boxes;
    std::shared_ptr<OpenAnswer> m_openAnswer;
    std::vector<AskedOpen> m_opens;
    std::shared_ptr<DialogAnswer> m_dialogAnswer;
    std::shared_ptr<ColourAnswer> m_colourAnswer;
    std::vector<AskedDialog> m_dialogs;
    std::shared_ptr<std::function<int64_t()>> m_now;
    std::atomic<int> m_tray{-1};      // -1: the real desktop's answer
    std::atomic<int> m_docking{-1};
    std::shared_ptr<HotKeyAnswer> m_hotKeyAnswer;
    std::vector<AskedHotKey> m_hotKeys;
    std::shared_ptr<SoundAnswer> m_soundAnswer;
    std::vector<PlayedSound> m_sounds;
    std::optional<QRect> m_workArea;
    std::shared_ptr<std::function<Desktop::Screen()>> m_screenAnswer;
};

}  // namespace testing_support
