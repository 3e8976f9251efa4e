/*
 * Keeps a locked map from window kind and id to a handle and pointer, and trusts an entry only
 * after IsLive has checked it. Open ties the parts together: Find looks for a live window, Raise
 * shows it, and otherwise the caller's factory builds one that Add registers. Dead entries may
 * stay in the map until they are replaced, forgotten or closed, so the lookups and counts skip
 * them. The mutex is not recursive, so factories, posted closures and window messages run with it
 * released, since they may call back into the registry.
 */
#include "shell/CVLTWindowRegistry.h"

#include <cassert>

#include "foundation/CQDLogManager.h"
#include "toolkit/CWindowWnd.h"
#include "toolkit/WindowImplBase.h"

namespace {

struct KindInfo {
    const char* name;
    const char* addName;      // the operation names of the log lines
    const char* findName;
};

// Rows are indexed by the enum's value, so they must stand in the order of VLTWindowKind. The
// assertion below catches a missing or extra row, but not two that are swapped.
constexpr KindInfo kKinds[] = {
    {"ChatInterface", "MainInterface::AddToChatInterfaceMap", "MainInterface::GetFromChatInterfaceMap"},
    {"FlockSetupInterface", "MainInterface::AddToFlockSetupInterfaceMap", "MainInterface::GetFromFlockSetupInterfaceMap"},
    {"AddUserReqInterface", "MainInterface::AddToAddUserReqInterfaceMap", "MainInterface::GetFromAddUserReqInterfaceMap"},
    {"AddUserRspInterface", "MainInterface::AddToAddUserRspInterfaceMap", "MainInterface::GetFromAddUserRspInterfaceMap"},
    {"AddFlockReqInterface", "MainInterface::AddToAddFlockReqInterfaceMap", "MainInterface::GetFromAddFlockReqInterfaceMap"},
    {"AddFlockRspInterface", "MainInterface::AddToAddFlockRspInterfaceMap", "MainInterface::GetFromAddFlockRspInterfaceMap"},
    {"ShowInfoInterface", "MainInterface::AddToShowInfoInterfaceMap", "MainInterface::GetFromShowInfoInterfaceMap"},
    {"MsgPopUpInterface", "MainInterface::AddToMsgPopUpInterfaceMap", "MsgPopUpInterface* GetFromMsgPopUpInterfaceMap"},
    {"AbortInterface", "CVLTWindowRegistry::Add", "CVLTWindowRegistry::Find"},
    {"CreateFlockInterface", "CVLTWindowRegistry::Add", "CVLTWindowRegistry::Find"},
    {"GroupMsgInterface", "CVLTWindowRegistry::Add", "CVLTWindowRegistry::Find"},
    {"GroupFlockMsgInterface", "CVLTWindowRegistry::Add", "CVLTWindowRegistry::Find"},
    {"MainSetupInterface", "CVLTWindowRegistry::Add", "CVLTWindowRegistry::Find"},
    {"UserSearchInterface", "CVLTWindowRegistry::Add", "CVLTWindowRegistry::Find"},
    {"HistoryBoxInterface", "CVLTWindowRegistry::Add", "CVLTWindowRegistry::Find"},
    {"MergeChatInterface", "CVLTWindowRegistry::Add", "CVLTWindowRegistry::Find"},
    {"MessageListInterface", "CVLTWindowRegistry::Add", "CVLTWindowRegistry::Find"},
    {"UpdateInterface", "CVLTWindowRegistry::Add", "CVLTWindowRegistry::Find"},
    {"CTransferDBInterface", "CVLTWindowRegistry::Add", "CVLTWindowRegistry::Find"},
};
static_assert(sizeof kKinds / sizeof kKinds[0] == static_cast<std::size_t>(VLTWindowKind::Count));

const KindInfo& Info(VLTWindowKind kind)
{
    const auto index = static_cast<std::size_t>(kind);
    // A value outside the table, Count included, falls back to row 0; a negative one becomes a
    // huge index and does the same.
    return kKinds[index < static_cast<std::size_t>(VLTWindowKind::Count) ? index : 0];
}

}  // namespace

const char* CVLTWindowRegistry::KindName(VLTWindowKind kind) { return Info(kind).name; }

std::string CVLTWindowRegistry::ConversationKey(int chatType, std::string_view id)
{
    // Kind 1 with id "205" gives "1-205", and kind 0 with the same id gives "0-205", which keeps
    // the two conversations apart.
    return std::to_string(chatType) + "-" + std::string(id);
}

std::string CVLTWindowRegistry::RequestKey(std::string_view flockId, std::string_view applicant)
{
    return std::string(flockId) + "-" + std::string(applicant);
}

bool CVLTWindowRegistry::IsLive(const Entry& entry)
{
    // The router never hands a handle out twice, so a handle that is still a window is still this window;
    // on the GUI thread the toolkit's own table says whether the handle leads to the same object.
    if (!entry.hwnd || !platform::IsWindow(entry.hwnd)) return false;
    // Only the GUI thread compares the object as well; other threads get the weaker answer that
    // the handle is still a window.
    if (platform::IsGuiThread()) return CWindowWnd::FromHandle(entry.hwnd) == entry.window;
    return true;
}

int CVLTWindowRegistry::Add(VLTWindowKind kind, const std::string& id, CWindowWnd* window)
{
    assert(platform::IsGuiThread());
    const KindInfo& info = Info(kind);
    if (!window || !window->GetHWND()) {
        CQDLogManager::WriteLog(1, "%s NULL return", info.addName);
        return -1;
    }
    // For a single window the caller's id is ignored, so whatever id is passed leads to the same
    // entry.
    const std::string key = IsSingle(kind) ? std::string() : id;
    std::lock_guard<std::mutex> guard(m_lock);
    // One step finds the entry or creates an empty one. The empty one is filled below before the
    // lock is released, so no other thread sees it.
    auto [it, added] = m_entries.try_emplace({kind, key});
    // Only a different live window blocks the key. Adding the same window again succeeds and
    // refreshes its handle, and a dead entry is overwritten.
    if (!added && IsLive(it->second) && it->second.window != window) {
        CQDLogManager::WriteLog(0, "%s [%s] is exet", info.addName, key.c_str());
        return -1;
    }
    it->second = Entry{window->GetHWND(), window};
    return 0;
}

CWindowWnd* CVLTWindowRegistry::Find(VLTWindowKind kind, const std::string& id) const
{
    assert(platform::IsGuiThread());
    const std::string key = IsSingle(kind) ? std::string() : id;
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_entries.find({kind, key});
    if (it == m_entries.end() || !IsLive(it->second)) {
        // A miss is logged for keyed windows only; for a single window it passes silently.
        if (!IsSingle(kind)) CQDLogManager::WriteLog(0, "%s [%s] is not existed in map!", Info(kind).findName, key.c_str());
        return nullptr;
    }
    return it->second.window;
}

platform::HWND CVLTWindowRegistry::FindHandle(VLTWindowKind kind, const std::string& id) const
{
    const std::string key = IsSingle(kind) ? std::string() : id;
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_entries.find({kind, key});
    if (it == m_entries.end() || !IsLive(it->second)) return nullptr;
    return it->second.hwnd;
}

int CVLTWindowRegistry::Forget(VLTWindowKind kind, const std::string& id, const CWindowWnd* window)
{
    const std::string key = IsSingle(kind) ? std::string() : id;
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_entries.find({kind, key});
    // The pointer is only compared, never followed, so a window may pass itself from its
    // destructor. Liveness is not asked, because a window that is closing must still be able to
    // remove its entry.
    if (it == m_entries.end() || !window || it->second.window != window) return -1;
    m_entries.erase(it);
    return 0;
}

int CVLTWindowRegistry::ForgetWindow(const CWindowWnd* window)
{
    if (!window) return 0;
    std::lock_guard<std::mutex> guard(m_lock);
    int removed = 0;
    // One window may stand under several keys, so the loop runs to the end. erase already returns
    // the next entry, which is why only the other branch advances.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.window == window) {
            it = m_entries.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

void CVLTWindowRegistry::Raise(CWindowWnd* window)
{
    if (!window) return;
    // A minimised window is restored first, so that it is back to its normal size when it is shown
    // and brought forward.
    if (window->IsIconic()) window->SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    window->ShowWindow(true, true);
    window->BringToFront();
}

CWindowWnd* CVLTWindowRegistry::Open(VLTWindowKind kind, const std::string& id, const std::function<CWindowWnd*()>& make)
{
    assert(platform::IsGuiThread());
    if (CWindowWnd* open = Find(kind, id)) {
        Raise(open);
        return open;
    }
    // The factory runs between two separate lockings, so it may use the registry itself. If it has
    // already registered its window under this key, the Add below accepts the same pointer again.
    CWindowWnd* made = make ? make() : nullptr;
    if (!made) {
        CQDLogManager::WriteLog(1, "CVLTWindowRegistry::Open %s [%s] could not be made", KindName(kind), id.c_str());
        return nullptr;
    }
    // Add refuses when the factory's window has no native window or when another live window took
    // the key meanwhile; the caller then gets null.
    if (Add(kind, id, made) != 0) return nullptr;
    return made;
}

// Works on a list already taken out of the map and must be called without the lock: a closing
// window may call Forget or ForgetWindow, which lock it. Such a call then finds no entry and
// changes nothing.
std::vector<std::shared_ptr<platform::ManualResetEvent>> CVLTWindowRegistry::Close(const std::vector<Entry>& entries)
{
    std::vector<std::shared_ptr<platform::ManualResetEvent>> closed;
    for (const Entry& entry : entries) {
        // Checked again before each step: closing one window may have closed another.
        if (!IsLive(entry)) continue;
        // The event is fetched before the close, while the object is certain to exist. Windows of
        // another base class are closed too but give no event, so the result can be shorter than
        // the list.
        if (auto* base = dynamic_cast<WindowImplBase*>(entry.window)) {
            if (auto event = base->GetClosedEvent()) closed.push_back(std::move(event));
        }
        entry.window->SendMessage(WM_CLOSE, 0, 0);
        // A window may answer WM_CLOSE by staying open; it is then destroyed without being asked
        // again.
        if (IsLive(entry)) entry.window->DestroyWindow();
    }
    return closed;
}

std::vector<std::shared_ptr<platform::ManualResetEvent>> CVLTWindowRegistry::CloseAll()
{
    assert(platform::IsGuiThread());
    std::vector<Entry> entries;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& [key, entry] : m_entries) entries.push_back(entry);
        m_entries.clear();
    }
    // The number counts the entries taken out, including those whose window was already gone.
    CQDLogManager::WriteLog(0, "CVLTWindowRegistry::CloseAll %zu windows", entries.size());
    return Close(entries);
}

std::vector<std::shared_ptr<platform::ManualResetEvent>> CVLTWindowRegistry::CloseKind(VLTWindowKind kind)
{
    assert(platform::IsGuiThread());
    std::vector<Entry> entries;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->first.first == kind) {
                entries.push_back(it->second);
                // Erasing while walking keeps the other kinds registered; the copy in entries is
                // what Close works on.
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    return Close(entries);
}

std::size_t CVLTWindowRegistry::Size(VLTWindowKind kind) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::size_t n = 0;
    for (const auto& [key, entry] : m_entries)
        if ((kind == VLTWindowKind::Count || key.first == kind) && IsLive(entry)) ++n;
    return n;
}

std::vector<std::string> CVLTWindowRegistry::Ids(VLTWindowKind kind) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> ids;
    // The map sorts by kind and then by id as text, so "10" comes before "9". A live single window
    // contributes one empty id.
    for (const auto& [key, entry] : m_entries)
        if (key.first == kind && IsLive(entry)) ids.push_back(key.second);
    return ids;
}

bool CVLTWindowRegistry::Post(VLTWindowKind kind, const std::string& id, std::function<void(CWindowWnd&)> fn)
{
    // This early check only saves a useless task; the window can still close before the task runs,
    // so the task looks it up again.
    if (!fn || !FindHandle(kind, id)) return false;
    std::weak_ptr<bool> alive = m_alive;
    // The task carries the key and no window pointer. If the window is closed and another opens
    // under the same key in between, fn gets the new one.
    platform::PostTask([this, alive, kind, id, fn = std::move(fn)] {
        if (alive.expired()) return;   // the registry went first (both live on the GUI thread)
        const std::string key = IsSingle(kind) ? std::string() : id;
        CWindowWnd* window = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto it = m_entries.find({kind, key});
            if (it != m_entries.end() && IsLive(it->second)) window = it->second.window;
        }
        // Called after the lock is released, so that fn may open, find or close windows through
        // the registry.
        if (window) fn(*window);
    });
    return true;
}
