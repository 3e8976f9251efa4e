// IVLTFlockWindows — what the main window needs of the flock windows that the dialogs build: the flock
// settings window, which the dispatcher hands the flock's information and member-list changes, and the
// flock creation window, which shows the server's answer to a creation. The main window finds them in the
// window registry (kinds FlockSetupInterface by flock id, CreateFlockInterface) and makes them through the
// request-window makers the dialogs put in its commands (MainInterfaceCommands::requestWindows; the settings window's
// record is the flock id as a std::string, the creation window's is null).
//
// Threads: GUI thread only. Ownership: the windows own themselves (they go when closed).
#pragma once

#include <memory>
#include <string>

struct FLOCK_DETAIL_INFO;
struct FLOCK_INFO;

class IVLTFlockSetupWindow {
public:
    virtual ~IVLTFlockSetupWindow() = default;
    // Page 0 details, 1 members, 2 own card, 3 settings; other numbers do nothing.
    virtual void ShowPage(int page) = 0;
    // The flock's information as the server sent it (the window keeps a copy).
    virtual void SetFlockInfo(const FLOCK_DETAIL_INFO& info) = 0;
    // The member list of the data manager changed: the members page is filled again.
    virtual void ShowFlockMember() = 0;
};

class IVLTCreateFlockWindow {
public:
    virtual ~IVLTCreateFlockWindow() = default;
    // The server made the flock: the result page shows its id; the new flock's record (id, the name typed,
    // flag 1) for the caller, or null.
    virtual std::unique_ptr<FLOCK_INFO> ShowCreateResult(const std::string& flockId) = 0;
};
