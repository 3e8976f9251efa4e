/*
 * Walks the hook-ups the main window depends on and collects a printable name for each empty one,
 * without calling any of them. Plain members are tested first, then the request-window makers by
 * kind, then the menu openers by name, and the result keeps that order.
 */
#include "shell/MainInterfaceCommands.h"

#include "shell/CVLTWindowRegistry.h"

std::vector<std::string> MainInterfaceCommands::Missing() const
{
    std::vector<std::string> missing;
    // The table is kept by hand, so a new required member needs its own row. openChat, openWindow
    // and dispatchTrace have none because the program runs with them unset.
    const struct {
        const char* name;
        bool set;
    } pieces[] = {
        {"logout", static_cast<bool>(logout)},
        {"closeChildWindows", static_cast<bool>(closeChildWindows)},
        {"makeCloseChoice", static_cast<bool>(makeCloseChoice)},
        {"makeTransferDBWindow", static_cast<bool>(makeTransferDBWindow)},
        {"checkForUpdate", static_cast<bool>(checkForUpdate)},
        {"chatRouter", chatRouter != nullptr},
        {"messageHook", static_cast<bool>(messageHook)},
        {"runFileCommand", static_cast<bool>(runFileCommand)},
        {"closeMinChats", static_cast<bool>(closeMinChats)},
        {"historyBox.open", static_cast<bool>(historyBox.open)},
        {"historyBox.show", static_cast<bool>(historyBox.show)},
        {"openAbout", static_cast<bool>(openAbout)},
        {"openUserSearch", static_cast<bool>(openUserSearch)},
    };
    for (const auto& piece : pieces)
        if (!piece.set) missing.emplace_back(piece.name);
    const struct {
        VLTWindowKind kind;
        const char* name;
    } windows[] = {
        {VLTWindowKind::AddUserReqInterface, "requestWindows[AddUserReqInterface]"},
        {VLTWindowKind::AddUserRspInterface, "requestWindows[AddUserRspInterface]"},
        {VLTWindowKind::AddFlockReqInterface, "requestWindows[AddFlockReqInterface]"},
        {VLTWindowKind::AddFlockRspInterface, "requestWindows[AddFlockRspInterface]"},
        {VLTWindowKind::FlockSetupInterface, "requestWindows[FlockSetupInterface]"},
        {VLTWindowKind::CreateFlockInterface, "requestWindows[CreateFlockInterface]"},
    };
    for (const auto& window : windows) {
        const auto it = requestWindows.find(window.kind);
        // A kind that is present but maps to an empty function counts as left out too; find() also
        // leaves the map unchanged, which this const method needs.
        if (it == requestWindows.end() || !it->second) missing.emplace_back(window.name);
    }
    // An absent opener is reported with its key, for example
    // "windowOpeners[OpenGroupMsgInterface]".
    for (const char* opener : {"OpenGroupMsgInterface", "OpenGroupFlockMsgInterface"}) {
        const auto it = windowOpeners.find(QString::fromLatin1(opener));
        if (it == windowOpeners.end() || !it->second) missing.emplace_back(std::string("windowOpeners[") + opener + "]");
    }
    return missing;
}
