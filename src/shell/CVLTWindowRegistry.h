// CVLTWindowRegistry — the one registry of the main window's child windows: the keyed windows (chat windows,
// flock settings, the four request/answer windows, contact cards, toasts) and the windows of which only one
// exists (About, create flock, batch messages, settings, user search, history viewer, merged chat, the
// unread list, the update window, the log conversion). A window is found again by its kind and id; the
// single windows have the empty id.
//
// Entries are guarded references: an entry keeps the window's handle, which the router never hands out
// twice, and a window counts only while that handle still leads to it. A window that is closing (its native
// window destroyed, its object waiting for the delayed deletion) or deleted elsewhere is therefore seen as
// gone at once, so a conversation closed and opened again within the deletion delay gets a new window that
// is registered once. An entry is removed only by the window it points at (Forget compares), so a late
// destructor never drops its successor's entry.
//
// The registry belongs to the application object and outlives every window: windows forget themselves
// here, never in the main window, so a child destroyed after the main window touches nothing freed.
// CloseAll (the main window's clean-up) takes every entry out under the lock and closes the windows
// outside it through their own close path; the deletion of each runs later on the GUI thread.
//
// Keys: a friend's chat and a flock's chat never share a key — the conversation registries (chat windows,
// toasts) are keyed by ConversationKey ("%d-%s" of the conversation kind and id), like the unshown messages.
//
// Threads: Add, Find, Open, Forget, CloseAll and the window operations on the GUI thread. FindHandle,
// Contains, Size and Post may be called from any thread: other threads never get a window pointer; they get
// a handle to post to, or have a closure run on the GUI thread while the window is still registered.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ManualResetEvent.h"
#include "platform/MessageRouter.h"

class CWindowWnd;

enum class VLTWindowKind : int {
    // Keyed windows.
    ChatInterface = 0,       // ConversationKey of the conversation (only outside the merged mode)
    FlockSetupInterface,     // flock id
    AddUserReqInterface,     // requester's account
    AddUserRspInterface,     // answering account
    AddFlockReqInterface,    // RequestKey(flock id, applicant)
    AddFlockRspInterface,    // flock id
    ShowInfoInterface,       // account (contact card)
    MsgPopUpInterface,       // ConversationKey (toast)
    // Single windows (empty id).
    AbortInterface,          // "关于Velinta"
    CreateFlockInterface,
    GroupMsgInterface,
    GroupFlockMsgInterface,
    MainSetupInterface,
    UserSearchInterface,
    HistoryBoxInterface,
    MergeChatInterface,
    MessageListInterface,    // the unread list
    UpdateInterface,
    CTransferDBInterface,
    Count
};

class CVLTWindowRegistry {
public:
    CVLTWindowRegistry() = default;
    ~CVLTWindowRegistry() = default;
    CVLTWindowRegistry(const CVLTWindowRegistry&) = delete;
    CVLTWindowRegistry& operator=(const CVLTWindowRegistry&) = delete;

    static bool IsSingle(VLTWindowKind kind) { return kind >= VLTWindowKind::AbortInterface; }
    static const char* KindName(VLTWindowKind kind);
    // "%d-%s": 0 a friend's account, 1 a flock id.
    static std::string ConversationKey(int chatType, std::string_view id);
    // "%s-%s" of a flock id and an applicant's account (join applications).
    static std::string RequestKey(std::string_view flockId, std::string_view applicant);

    // Registers a window whose native window exists. 0 when added; -1 for a null window, a window without a
    // native window, or a key that a live window holds already (that one stays; "is exet" is logged). An
    // entry whose window is gone is replaced.
    int Add(VLTWindowKind kind, const std::string& id, CWindowWnd* window);
    // The live window, or null (a miss is logged).
    CWindowWnd* Find(VLTWindowKind kind, const std::string& id) const;
    template <class T>
    T* FindAs(VLTWindowKind kind, const std::string& id) const
    {
        return dynamic_cast<T*>(Find(kind, id));
    }
    // Removes the entry only when it points at this window. 0 removed, -1 otherwise.
    int Forget(VLTWindowKind kind, const std::string& id, const CWindowWnd* window);
    // Removes every entry that points at the window (a destructor that does not know its keys); how many.
    int ForgetWindow(const CWindowWnd* window);

    // Opening: a live window is shown normally and raised; otherwise make() builds the window with its native
    // window (null when that failed: nothing is registered) and it is registered. The window, or null.
    CWindowWnd* Open(VLTWindowKind kind, const std::string& id, const std::function<CWindowWnd*()>& make);
    // Shows a window normally and brings it to the front.
    static void Raise(CWindowWnd* window);

    // Closes every registered window (every kind) or those of one kind: the entries are taken out under the
    // lock, then each live window gets WM_CLOSE and, when it stayed open, is destroyed. Returns the closed
    // events of the windows that have one, for a caller that must wait for their deletion.
    std::vector<std::shared_ptr<platform::ManualResetEvent>> CloseAll();
    std::vector<std::shared_ptr<platform::ManualResetEvent>> CloseKind(VLTWindowKind kind);

    // Any thread.
    platform::HWND FindHandle(VLTWindowKind kind, const std::string& id) const;
    bool Contains(VLTWindowKind kind, const std::string& id) const { return FindHandle(kind, id) != nullptr; }
    // Live entries of a kind (all kinds for Count).
    std::size_t Size(VLTWindowKind kind = VLTWindowKind::Count) const;
    // The ids of the live entries of a kind, in key order.
    std::vector<std::string> Ids(VLTWindowKind kind) const;
    // Runs fn on the GUI thread with the window, when the window is still registered and alive by then.
    // False when there was no live entry at the call (nothing queued).
    bool Post(VLTWindowKind kind, const std::string& id, std::function<void(CWindowWnd&)> fn);

private:
    struct Entry {
        platform::HWND hwnd = nullptr;
        CWindowWnd* window = nullptr;   // read only on the GUI thread, after the handle was checked
    };
    using Key = std::pair<VLTWindowKind, std::string>;

    static bool IsLive(const Entry& entry);
    std::vector<std::shared_ptr<platform::ManualResetEvent>> Close(const std::vector<Entry>& entries);

    mutable std::mutex m_lock;
    std::map<Key, Entry> m_entries;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
