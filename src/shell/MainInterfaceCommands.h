// MainInterfaceCommands — what the main window reaches beyond itself: the windows other folders build (the chat
// windows' message manager and file commands, the dialogs' About box, user search, request and flock windows,
// the batch windows), the parts beside it (the routing of conversations and the handler of the messages that
// belong to them), the application's log-out and the closing of its child windows, the shell's close choice and
// log conversion window. The program object (src/app) fills one value at start-up,
// each part putting in its own, and the main window is made with it; Missing() names what was left out, and the
// program ends at start-up with those names instead of running without them.
//
// Ownership: a value; the functions refer to the program's parts, which outlive every main window.
// Threads: the main window calls them on the GUI thread.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/MessageRouter.h"

class CVLTChatRouter;
class CWindowWnd;
class IVLTTransferDBWindow;
class MainInterface;
enum class VLTWindowKind : int;

struct MainInterfaceCommands {
    // Makes the window of a request or answer (AddUserReqInterface, AddUserRspInterface, AddFlockReqInterface,
    // AddFlockRspInterface) from its record, or a flock window (FlockSetupInterface from its flock id,
    // CreateFlockInterface), without its native window; the join application also gets the flock's name.
    // Null: none could be made.
    using RequestWindowMaker =
        std::function<CWindowWnd*(VLTWindowKind kind, const void* record, const std::string& flockName)>;
    // What the parts beside the main window (incoming chat messages, tray mouse, transfers) do with a message
    // of theirs; true when taken (the payload is then theirs).
    using MessageHook =
        std::function<bool(MainInterface& main, uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam)>;
    // The message manager: open opens or raises the one viewer; show makes the open viewer show a conversation
    // (kind 1) or a group (kind 0) of a tree (0 friends, 1 flocks).
    struct HistoryBox {
        std::function<void()> open;
        std::function<void(const std::string& key, int kind, int tree)> show;
    };

    // ---- The application and the shell ----
    // Log-out and the logged-in-elsewhere box: the start-up's restart. Unset: the main window closes and the
    // message loop ends.
    std::function<void()> logout;
    // The main window's clean-up closes its child windows (the application's registry).
    std::function<void()> closeChildWindows;
    // Makes the close-choice dialog (not yet created); the main window runs it modally, owned by itself,
    // without a taskbar button, topmost and centred. Its result 2 is "cancelled"; otherwise it stored
    // CloseToTray and UnShowNextTime. Unset: the stored choice acts as if "下次不再提示" had been ticked.
    std::function<CWindowWnd*()> makeCloseChoice;
    // Opens the log conversion's progress window.
    std::function<IVLTTransferDBWindow*()> makeTransferDBWindow;
    // The main menu's "检查更新": a version check whose answer the user is told (the version update's).
    std::function<void()> checkForUpdate;
    // ---- The parts beside the main window ----
    CVLTChatRouter* chatRouter = nullptr;
    MessageHook messageHook;
    // ---- The chat windows ----
    // Runs a chat window's file command ("File", "Picture", "Formula", "Page") for a friend's chat; false when
    // no window shows that chat.
    std::function<bool(const std::string& account, const QString& command)> runFileCommand;
    // Closes the small windows of minimised chats before the program quits.
    std::function<void()> closeMinChats;
    HistoryBox historyBox;
    // ---- The dialogs ----
    std::function<void()> openAbout;
    // The user search window on page 0 (exact search), 1 (add a friend) or 2 (join a flock).
    std::function<void(int page)> openUserSearch;
    std::map<VLTWindowKind, RequestWindowMaker> requestWindows;
    // The windows the menus open by their opener's name: "OpenGroupMsgInterface" (the chat windows');
    // "OpenGroupFlockMsgInterface" with the mode "0" or "1" (the dialogs').
    std::map<QString, std::function<void(const std::string& argument)>> windowOpeners;

    // ---- In place of the program's own (tests) ----
    // Opens or raises a conversation (0 friend, 1 flock); unset: the chat router's.
    std::function<void(int chatType, const std::string& id)> openChat;
    // Opens a window by its opener's name and argument before the program's own opener; false: not taken.
    std::function<bool(const QString& opener, const std::string& argument)> openWindow;
    // Told the handler's name of every link message dispatched.
    std::function<void(uint32_t msg, const char* handler)> dispatchTrace;

    // The names of the program's pieces left out (empty when the value is whole).
    std::vector<std::string> Missing() const;
};
