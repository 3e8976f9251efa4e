// CVLTVersionUpdate — the version check and what follows it: the maker of the version link handed to the data
// manager (a file-server link in mode 1 that asks 901 on every connection), the version answer's handler
// (902: nothing, "up to date", or the question whether to update now), the writer of update blocks the file
// server sends (904, only while start-up's update window is open), and the main window's two update
// messages: WM_VLT_UPDATE_VERSION (the version link goes; an accepted update opens the update window, or
// raises the one already open and drops the answer) and WM_VLT_UPDATE_QUIT (the update window and the main
// window close, the loop ends and the update step starts at once when the update is ready).
//
// The answer's first handling in a run sets the application's start-up-done flag (after storing the
// pending answer and its flag, release order); once that flag is set and the main window is open, an answer
// to a check the user did not ask for only posts WM_VLT_UPDATE_VERSION with 0.
//
// Ownership: belongs to the application object; refers to the data manager, the registry and the
// application, which outlive it. Threads: the answer and block handlers on the version link's receive
// thread; the rest on the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/MessageRouter.h"
#include "shell/UpdateInterface.h"

class CVLTClientApp;
class CVLTDataManager;
class IVLTTransFileLink;
class CVLTWindowRegistry;

class CVLTVersionUpdate {
public:
    // Sends a frame over the link the block came on.
    using FrameSender = std::function<void(uint32_t nextIndex)>;
    // Whether another running process is this very program file (the warning before the update window).
    using RunningCopyFinder = std::function<bool()>;

    CVLTVersionUpdate(CVLTDataManager& data, CVLTWindowRegistry& registry, CVLTClientApp& app);
    ~CVLTVersionUpdate();
    CVLTVersionUpdate(const CVLTVersionUpdate&) = delete;
    CVLTVersionUpdate& operator=(const CVLTVersionUpdate&) = delete;

    // Hands the data manager the version link's maker; Uninstall takes it back.
    void Install();
    void Uninstall();

    // The main menu's check: from now on the user is told every answer while the main window is open (the
    // request says the user asked). GUI thread; IsAskedByUser from any thread.
    void CheckAskedByUser();
    bool IsAskedByUser() const { return m_bAskedByUser.load(); }

    // 902: the whole frame, head included, answered on `link` (only compared: its notice retires that link).
    void OnVersionAnswer(std::span<const uint8_t> frame, const IVLTTransFileLink* link = nullptr);
    // 904: the block's body. `next` is the link's next update block index; `askNext` asks for a block.
    void OnUpdateBlock(std::span<const uint8_t> body, uint32_t& next, const FrameSender& askNext);

    // The main window's messages; true when the message is one of the two (its payload is then taken).
    bool HandleMessage(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam);
    // The check on `link` is over (null: whichever link is current).
    void DealUpdateVersion(std::unique_ptr<char[]> answer, const IVLTTransFileLink* link = nullptr);
    void DealUpdateQuit();

    // Shows the warning box once when another process runs this program's own file.
    void WarnOfRunningCopy();
    void SetRunningCopyFinder(RunningCopyFinder finder) { m_finder = std::move(finder); }

    // How the update windows it opens download: the program's own tries, pauses and time-outs, or a test's
    // (GUI thread; a window takes them when it opens).
    void SetWindowTimings(const UpdateInterface::Timings& timings) { m_windowTimings = timings; }
    const UpdateInterface::Timings& WindowTimings() const { return m_windowTimings; }

private:
    CVLTDataManager& m_data;
    CVLTWindowRegistry& m_registry;
    CVLTClientApp& m_app;
    RunningCopyFinder m_finder;
    std::atomic<bool> m_bAskedByUser{false};
    UpdateInterface::Timings m_windowTimings;
};
