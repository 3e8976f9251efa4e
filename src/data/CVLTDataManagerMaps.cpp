// The data manager's locked maps: friend groups, system groups, flocks, friends, flock members, search
// results, file servers, remembered accounts and flock alert modes, with the contact searches.
#include <cstdio>
#include <cstring>

#include "data/CVLTDataManager.h"
#include "foundation/CQDLogManager.h"

namespace {

// MarkHit adds both marks raw, between pieces that are already escaped. Passing them through
// EscapeMarkup as well would show them as text instead of colouring the hit.
constexpr const char* kMarkBegin = "<c #3A90FF>";
constexpr const char* kMarkEnd = "</c>";

// The candidate with the first occurrence of text wrapped in the colour mark; both escaped for the
// label, so a nickname cannot bring markup of its own. Empty optional when text does not occur.
// The first occurrence of text in candidate that starts and ends on a character boundary of the GBK text:
// a match that begins on the second byte of a double-byte character (or ends on its first) is not a hit,
// and the mark never splits a character.
std::size_t FindWholeCharacters(const std::string& candidate, const std::string& text)
{
    // A byte from 0x81 to 0xFE opens a double-byte character only when read from a character
    // start. Second bytes can fall in the same range, so a byte seen on its own proves nothing.
    // That is why the loops below step through the text from a known boundary.
    const auto isLead = [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x81 && b <= 0xFE;
    };
    std::size_t boundary = 0;   // the next character start at or after the search position
    // Each retry starts one byte after the rejected match, so overlapping occurrences are tried
    // too. An empty text is found at 0 and passes both checks, so it counts as a hit in any
    // candidate, even an empty one.
    for (std::size_t at = candidate.find(text); at != std::string::npos; at = candidate.find(text, at + 1)) {
        while (boundary < at) boundary += (isLead(candidate[boundary]) && boundary + 1 < candidate.size()) ? 2 : 1;
        // The match starts inside a character. With candidate bytes D6 D0 B9 FA and text D0 B9,
        // find gives 1 while boundary steps from 0 to 2, so the match is dropped. Boundary is kept
        // for the next round because at only grows, so the candidate is walked once.
        if (boundary != at) continue;
        // The same stepping now runs from the start of the match to test its end. With text D6 in
        // candidate D6 D0, end goes from 0 to 2, past the wanted 1, and the match is refused. A
        // lead byte that is the candidate's last byte counts as one, so end cannot pass the
        // string.
        std::size_t end = at;
        while (end < at + text.size()) end += (isLead(candidate[end]) && end + 1 < candidate.size()) ? 2 : 1;
        if (end == at + text.size()) return at;
    }
    // Callers must test for npos, since 0 is a valid hit at the very start.
    return std::string::npos;
}

// Builds the label from three pieces: text before the hit, the hit between the marks, and the
// rest. "Tommy" searched for "om" gives "T<c #3A90FF>om</c>my". The comparison is by exact bytes,
// so case matters. On a miss, marked is left untouched, which lets the searches try a second field
// with the same variable.
bool MarkHit(const std::string& candidate, const std::string& text, std::string& marked)
{
    const std::size_t at = FindWholeCharacters(candidate, text);
    if (at == std::string::npos) return false;
    // The offset belongs to the raw candidate, so the string is cut first and each piece escaped
    // afterwards. Escaping the whole candidate first could move the hit away from that offset.
    marked = CVLTDataManager::EscapeMarkup(std::string_view(candidate).substr(0, at));
    marked += kMarkBegin;
    marked += CVLTDataManager::EscapeMarkup(text);
    marked += kMarkEnd;
    marked += CVLTDataManager::EscapeMarkup(std::string_view(candidate).substr(at + text.size()));
    return true;
}

// Friend groups carry their id before the dash and system groups after it: id 5 gives "5-0" here
// and "0-5" in SysGroupKey. Callers of the lookups by key must pass the same form. The longest int
// takes 11 characters, so 32 bytes leave ample room.
std::string GroupKey(int id)
{
    char key[32];
    std::snprintf(key, sizeof key, "%d-0", id);
    return key;
}

std::string SysGroupKey(int id)
{
    char key[32];
    std::snprintf(key, sizeof key, "0-%d", id);
    return key;
}

}  // namespace

// ---- Group map ----------------------------------------------------------------------------------

int CVLTDataManager::AddToGroupMap(GROUP_INFO* group)
{
    if (group == nullptr) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::AddToGroupMap NULL return");
        return -1;
    }
    std::unique_ptr<GROUP_INFO> owned(group);
    CQDLogManager::WriteLog(0, "CVLTDataManager::AddToGroupMap begin");
    // The key is built before the record is moved into the map, because owned is empty after the
    // move and the log line for a duplicate still needs the key.
    const std::string key = GroupKey(owned->groupId);
    if (!m_GroupMap.Insert(key, GroupPtr(std::move(owned)))) {
        CQDLogManager::WriteLog(0, "CVLTDataManager::AddToGroupMap [%s] is exet", key.c_str());
        return -1;
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::AddToGroupMap end");
    return 0;
}

// An unknown key and a null key both give null, so the caller has to check the result. The key is
// the "id-0" text made by GroupKey, not the bare number.
CVLTDataManager::GroupPtr CVLTDataManager::GetFromGroupMap(const char* key)
{
    if (key == nullptr) return nullptr;
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromGroupMap begin");
    GroupPtr group = m_GroupMap.Get(std::string_view(key));
    if (!group) {
        CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromGroupMap [%s] is not existed in map!", key);
        return nullptr;
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromGroupMap end");
    return group;
}

int CVLTDataManager::DelFromGroupMap(const char* key)
{
    if (key == nullptr) return -1;
    CQDLogManager::WriteLog(0, "CVLTDataManager::DelFromGroupMap begin");
    m_GroupMap.Erase(std::string_view(key));
    CQDLogManager::WriteLog(0, "CVLTDataManager::DelFromGroupMap end");
    return 0;
}

// Compares the whole name, byte for byte, walking the groups one by one because the map is keyed
// by id.
bool CVLTDataManager::FindNameFromGroupMap(const char* name)
{
    if (name == nullptr) return false;
    CQDLogManager::WriteLog(0, "CVLTDataManager::FindNameFromGroupMap begin");
    bool found = false;
    m_GroupMap.ForEach([&](const std::string&, const GroupPtr& group) {
        // Each step overwrites found, which is correct only because the next line ends the walk at
        // the first match. If the walk went on, a later group would reset it to false.
        found = group && vlt::FieldText(group->name) == name;
        return !found;
    });
    CQDLogManager::WriteLog(0, "CVLTDataManager::FindNameFromGroupMap end");
    return found;
}

int CVLTDataManager::GetMaxGroupID()
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetMaxGroupID begin");
    // Starting at 0 means an empty map gives 0, as does one holding only negative ids. Ids 3, 7
    // and 5 give 7.
    int maxId = 0;
    m_GroupMap.ForEach([&](const std::string&, const GroupPtr& group) {
        if (group && group->groupId > maxId) maxId = group->groupId;
        return true;
    });
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetMaxGroupID end");
    return maxId;
}

int CVLTDataManager::ClearGroupMap()
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::ClearGroupMap begin");
    m_GroupMap.Clear();
    CQDLogManager::WriteLog(0, "CVLTDataManager::ClearGroupMap end");
    return 0;
}

// Hands fn straight to the map; as in the lambdas above, fn returns true to go on and false to
// stop.
void CVLTDataManager::ForEachGroup(const std::function<bool(const std::string&, const GroupPtr&)>& fn) const
{
    m_GroupMap.ForEach(fn);
}

// Returns false for a null key without calling change. The map key was built from groupId when the
// group was added, so change should leave that field alone.
bool CVLTDataManager::UpdateGroup(const char* key, const std::function<void(GROUP_INFO&)>& change)
{
    return key != nullptr && m_GroupMap.Update(std::string_view(key), change);
}

// ---- System-group map ---------------------------------------------------------------------------

int CVLTDataManager::AddToSysGroupMap(SYS_GROUP_INFO* group)
{
    if (group == nullptr) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::AddToSysGroupMap NULL return");
        return -1;
    }
    std::unique_ptr<SYS_GROUP_INFO> owned(group);
    CQDLogManager::WriteLog(0, "CVLTDataManager::AddToSysGroupMap begin");
    const std::string key = SysGroupKey(owned->groupId);
    if (!m_SysGroupMap.Insert(key, SysGroupPtr(std::move(owned)))) {
        CQDLogManager::WriteLog(0, "CVLTDataManager::AddToSysGroupMap [%s] is exet", key.c_str());
        return -1;
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::AddToSysGroupMap end");
    return 0;
}

CVLTDataManager::SysGroupPtr CVLTDataManager::GetFromSysGroupMap(const char* key)
{
    if (key == nullptr) return nullptr;
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromSysGroupMap begin");
    SysGroupPtr group = m_SysGroupMap.Get(std::string_view(key));
    if (!group) {
        CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromSysGroupMap [%s] is not existed in map!", key);
        return nullptr;
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromSysGroupMap end");
    return group;
}

int CVLTDataManager::ClearSysGroupMap()
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::ClearSysGroupMap begin");
    m_SysGroupMap.Clear();
    CQDLogManager::WriteLog(0, "CVLTDataManager::ClearSysGroupMap end");
    return 0;
}

void CVLTDataManager::ForEachSysGroup(const std::function<bool(const std::string&, const SysGroupPtr&)>& fn) const
{
    m_SysGroupMap.ForEach(fn);
}

// ---- Flock map ----------------------------------------------------------------------------------

int CVLTDataManager::AddToFlockMap(FLOCK_INFO* flock)
{
    if (flock == nullptr) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::AddToFlockMap NULL return");
        return -1;
    }
    FlockPtr owned(flock);
    CQDLogManager::WriteLog(0, "CVLTDataManager::AddToFlockMap begin");
    // Key and name are copied out first, since owned can no longer be read once it has been moved
    // into the map, and the header needs both.
    const std::string key = vlt::FieldText(owned->flockId);
    const std::string name = vlt::FieldText(owned->name);
    // The header entry is written under the flock lock: the map lock is always taken before the
    // store's index lock, never the other way round.
    std::lock_guard<std::recursive_mutex> guard(m_FlockMap.Lock());
    // The left mark goes before the insert is tried, so it is cleared even when the record is
    // already stored. A flock that was left and joined again makes this call return -1, yet
    // IsFlockMember answers true afterwards.
    m_LeftFlocks.erase(key);   // admitted anew
    if (!m_FlockMap.Insert(key, std::move(owned))) {
        CQDLogManager::WriteLog(0, "CVLTDataManager::AddToFlockMap [%s] is exet", key.c_str());
        return -1;
    }
    // The second argument tells the kinds of contact apart: 1 for a flock here, 0 for a friend in
    // AddToFriendMap.
    SetContactHeader(key, 1, name);
    CQDLogManager::WriteLog(0, "CVLTDataManager::AddToFlockMap end");
    return 0;
}

// A flock that has been left is still returned here, because leaving only sets a mark. Use
// IsFlockMember to learn whether the membership still holds.
CVLTDataManager::FlockPtr CVLTDataManager::GetFromFlockMap(const char* flockId)
{
    if (flockId == nullptr) return nullptr;
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromFlockMap begin");
    FlockPtr flock = m_FlockMap.Get(std::string_view(flockId));
    if (!flock) {
        CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromFlockMap [%s] is not existed in map!", flockId);
        return nullptr;
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromFlockMap end");
    return flock;
}

int CVLTDataManager::DelFromFlockMap(const char* flockId)
{
    if (flockId == nullptr) return -1;
    CQDLogManager::WriteLog(0, "CVLTDataManager::DelFromFlockMap begin");
    {
        // m_LeftFlocks has no lock of its own and is guarded by the flock map's lock. Removing
        // record and mark under one guard keeps the rule that a mark exists only for a flock in
        // the map. The mutex is recursive, so the same thread may take it again inside.
        std::lock_guard<std::recursive_mutex> guard(m_FlockMap.Lock());
        m_FlockMap.Erase(std::string_view(flockId));
        m_LeftFlocks.erase(flockId);
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::DelFromFlockMap end");
    return 0;
}

int CVLTDataManager::ClearFlockMap()
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::ClearFlockMap begin");
    {
        std::lock_guard<std::recursive_mutex> guard(m_FlockMap.Lock());
        m_FlockMap.Clear();
        m_LeftFlocks.clear();
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::ClearFlockMap end");
    return 0;
}

// Keeps the flock's record and only notes that the user is out, so its name and other data can
// still be looked up. The mark lasts until the flock is added again, deleted or the map is
// cleared.
void CVLTDataManager::MarkFlockLeft(const char* flockId)
{
    if (flockId == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(m_FlockMap.Lock());
    // Unknown flocks are not marked, since there would be no record for the mark to belong to.
    // Test and insert share the guard, so the flock cannot be deleted between them.
    if (m_FlockMap.Get(std::string_view(flockId))) m_LeftFlocks.insert(flockId);
}

bool CVLTDataManager::IsFlockMember(const char* flockId)
{
    if (flockId == nullptr) return false;
    std::lock_guard<std::recursive_mutex> guard(m_FlockMap.Lock());
    // Both conditions are read under one lock, so the answer cannot mix the state before and after
    // another thread's add, delete or leave.
    return m_FlockMap.Get(std::string_view(flockId)) && m_LeftFlocks.count(flockId) == 0;
}

void CVLTDataManager::ForEachFlock(const std::function<bool(const std::string&, const FlockPtr&)>& fn) const
{
    m_FlockMap.ForEach(fn);
}

bool CVLTDataManager::UpdateFlock(const char* flockId, const std::function<void(FLOCK_INFO&)>& change)
{
    return flockId != nullptr && m_FlockMap.Update(std::string_view(flockId), change);
}

// ---- Friend map ---------------------------------------------------------------------------------

int CVLTDataManager::AddToFriendMap(FRIEND_INFO* info)
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::AddToFriendMap begin");
    if (info == nullptr) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::AddToFriendMap NULL return 1");
        return -1;
    }
    FriendPtr owned(info);
    if (vlt::FieldEmpty(owned->user.account)) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::AddToFriendMap NULL return 2");
        return -1;
    }
    try {
        const std::string key = vlt::FieldText(owned->user.account);
        const std::string nick = vlt::FieldText(owned->user.nickName);
        // The lock spans lookup, erase, insert and header. Without it another thread could miss
        // the friend between erase and insert, or add its own record in the gap.
        std::lock_guard<std::recursive_mutex> guard(m_FriendMap.Lock());
        if (FriendPtr stored = m_FriendMap.Get(key)) {
            // A stored nickname decides whether the old record wins. If account 10001 is stored
            // with no nickname, a record naming it Ann replaces it; a later one naming it Ben
            // returns -1 and Ann stays.
            if (!vlt::FieldEmpty(stored->user.nickName)) {
                CQDLogManager::WriteLog(0, "CVLTDataManager::AddToFriendMap [%s] is exist", key.c_str());
                return -1;
            }
            // A friend known only by id is replaced by the fuller record.
            m_FriendMap.Erase(key);
            CQDLogManager::WriteLog(0, "CVLTDataManager::AddToFriendMap delete [%s]", key.c_str());
        }
        m_FriendMap.Insert(key, std::move(owned));
        SetContactHeader(key, 0, nick);
    } catch (const std::exception& e) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::AddToFriendMap errno=%d %s", errno, e.what());
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::AddToFriendMap end");
    return 0;
}

CVLTDataManager::FriendPtr CVLTDataManager::GetFromFriendMap(const char* account)
{
    if (account == nullptr || account[0] == '\0') {
        CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromFriendMap szFriendFlag is NUll");
        return nullptr;
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromFriendMap begin");
    FriendPtr info = m_FriendMap.Get(std::string_view(account));
    if (!info) {
        CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromFriendMap [%s] is not existed in map!", account);
        return nullptr;
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromFriendMap end");
    return info;
}

// Finds a friend by exact nickname with a walk over the map, which is keyed by account. Nicknames
// need not be unique; the first match in the map's order is returned. An empty string matches the
// first friend without a nickname.
CVLTDataManager::FriendPtr CVLTDataManager::GetCNFromFriendMap(const char* nickName)
{
    if (nickName == nullptr) return nullptr;
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetCNFromFriendMap begin");
    FriendPtr found;
    m_FriendMap.ForEach([&](const std::string&, const FriendPtr& info) {
        if (info && vlt::FieldText(info->user.nickName) == nickName) found = info;
        return !found;
    });
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetCNFromFriendMap end");
    return found;
}

int CVLTDataManager::ClearFriendMap()
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::ClearFriendMap begin");
    CQDLogManager::WriteLog(0, "CVLTDataManager::ClearFriendMap m_FriendLock1");
    {
        std::lock_guard<std::recursive_mutex> guard(m_FriendMap.Lock());
        CQDLogManager::WriteLog(0, "CVLTDataManager::ClearFriendMap m_FriendLock2");
        m_FriendMap.Clear();
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::ClearFriendMap end");
    return 0;
}

void CVLTDataManager::ForEachFriend(const std::function<bool(const std::string&, const FriendPtr&)>& fn) const
{
    m_FriendMap.ForEach(fn);
}

bool CVLTDataManager::UpdateFriend(const char* account, const std::function<void(FRIEND_INFO&)>& change)
{
    return account != nullptr && m_FriendMap.Update(std::string_view(account), change);
}

// ---- Searches -----------------------------------------------------------------------------------

std::unique_ptr<CVLTDataManager::FriendSearchMap> CVLTDataManager::GetSearchFromFriendMap(const char* text)
{
    if (text == nullptr) return nullptr;
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetSearchFromFriendMap begin");
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetSearchFromFriendMap m_FriendLock1");
    std::unique_ptr<FriendSearchMap> result;
    const std::string needle(text);
    m_FriendMap.ForEach([&](const std::string&, const FriendPtr& info) {
        if (!info) return true;
        std::string marked;
        // The account is tried first, and the nickname only if the account does not match.
        // Searching "12" for account 1234 named Ann gives the label "<c #3A90FF>12</c>34"; the
        // nickname is then available only through the record.
        if (!MarkHit(vlt::FieldText(info->user.account), needle, marked) &&
            !MarkHit(vlt::FieldText(info->user.nickName), needle, marked))
            return true;
        // The result is created at the first hit, which is what makes null mean "no match".
        if (!result) result = std::make_unique<FriendSearchMap>();
        result->emplace(std::move(marked), info);
        return true;
    });
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetSearchFromFriendMap m_FriendLock2");
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetSearchFromFriendMap end");
    return result;
}

// Works as GetSearchFromFriendMap does, with the flock id tried before the flock name. Flocks
// marked as left are still in the map and so can turn up here.
std::unique_ptr<CVLTDataManager::FlockSearchMap> CVLTDataManager::GetSearchFromFlockMap(const char* text)
{
    if (text == nullptr) return nullptr;
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetSearchFromFlockMap begin");
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetSearchFromFlockMap m_FlockLock1");
    std::unique_ptr<FlockSearchMap> result;
    const std::string needle(text);
    m_FlockMap.ForEach([&](const std::string&, const FlockPtr& flock) {
        if (!flock) return true;
        std::string marked;
        if (!MarkHit(vlt::FieldText(flock->flockId), needle, marked) &&
            !MarkHit(vlt::FieldText(flock->name), needle, marked))
            return true;
        if (!result) result = std::make_unique<FlockSearchMap>();
        result->emplace(std::move(marked), flock);
        return true;
    });
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetSearchFromFlockMap m_FlockLock2");
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetSearchFromFlockMap end");
    return result;
}

// Searches the members of one flock, not the friend groups. Keys are display labels with the hit
// marked. Null means a null argument, an unknown flock or no match.
std::unique_ptr<CVLTDataManager::MemberSearchMap> CVLTDataManager::GetSearchFromGroupMap(const char* flockId,
                                                                                         const char* text)
{
    if (flockId == nullptr || text == nullptr) return nullptr;
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetSearchFromGroupMap begin");
    std::unique_ptr<MemberSearchMap> result;
    const std::string needle(text);
    ForEachFlockMember(flockId, [&](const std::string& account, const UserPtr& member) {
        if (!member) return true;
        std::string key;
        // An empty text lists all members under their plain escaped account. Going through MarkHit
        // would also match, but would put an empty pair of marks in front of each label.
        if (needle.empty())
            key = EscapeMarkup(account);
        else if (!MarkHit(vlt::FieldText(member->account), needle, key) &&
                 !MarkHit(vlt::FieldText(member->nickName), needle, key))
            return true;
        if (!result) result = std::make_unique<MemberSearchMap>();
        result->emplace(std::move(key), member);
        return true;
    });
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetSearchFromGroupMap end");
    return result;
}

// Uses the same matching as GetSearchFromGroupMap but keys the result by the raw account, for
// callers that need to identify the member rather than show a label. An empty text returns the
// whole list.
std::unique_ptr<CVLTDataManager::MemberSearchMap> CVLTDataManager::GetSearchFromFlockUserMap(const char* flockId,
                                                                                             const char* text)
{
    if (flockId == nullptr || text == nullptr) return nullptr;
    std::unique_ptr<MemberSearchMap> result;
    const std::string needle(text);
    ForEachFlockMember(flockId, [&](const std::string& account, const UserPtr& member) {
        if (!member) return true;
        if (!needle.empty() && FindWholeCharacters(vlt::FieldText(member->account), needle) == std::string::npos &&
            FindWholeCharacters(vlt::FieldText(member->nickName), needle) == std::string::npos)
            return true;
        if (!result) result = std::make_unique<MemberSearchMap>();
        result->emplace(account, member);
        return true;
    });
    return result;
}

// ---- Flock-member map ---------------------------------------------------------------------------

int CVLTDataManager::AddToFlockUserMap(const char* flockId, USER_INFO* member)
{
    // Ownership is taken before any check, so the member is freed even when flockId is null.
    std::unique_ptr<USER_INFO> owned(member);
    if (flockId == nullptr || !owned) return -1;
    const std::string account = vlt::FieldText(owned->account);
    std::lock_guard<std::recursive_mutex> guard(m_FlockUserMap.Lock());
    // Get hands back a shared pointer to the list that lives in the map, so the emplace below
    // changes the stored list itself. The lists have no lock of their own; any access to one must
    // hold the m_FlockUserMap lock.
    auto members = m_FlockUserMap.Get(std::string_view(flockId));
    if (!members) {
        members = std::make_shared<FlockMemberMap>();
        m_FlockUserMap.Insert(std::string(flockId), members);
    }
    // An account already in the list keeps its old record, and the call returns -1.
    // UpdateFlockMember is the way to change an existing member.
    return members->emplace(account, UserPtr(std::move(owned))).second ? 0 : -1;
}

CVLTDataManager::UserPtr CVLTDataManager::GetFromFlockUserMap(const char* flockId, const char* account)
{
    if (flockId == nullptr || account == nullptr) return nullptr;
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromFlockUserMap begin");
    // The guard must outlive the search in the inner list, not just the first lookup. The returned
    // pointer is copied before the guard is released and keeps the record alive for the caller.
    std::lock_guard<std::recursive_mutex> guard(m_FlockUserMap.Lock());
    auto members = m_FlockUserMap.Get(std::string_view(flockId));
    if (!members) {
        CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromFlockUserMap 1 [%s] is not existed in map!", flockId);
        return nullptr;
    }
    auto it = members->find(std::string_view(account));
    if (it == members->end()) {
        CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromFlockUserMap 2 [%s] is not existed in map!", account);
        return nullptr;
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromFlockUserMap end");
    return it->second;
}

// Returns true whenever both arguments are non-null, also when the flock or the account is not
// there. It therefore does not tell whether a member was removed.
bool CVLTDataManager::DelFromFlockUserMap(const char* flockId, const char* account)
{
    if (flockId == nullptr || account == nullptr) return false;
    CQDLogManager::WriteLog(0, "CVLTDataManager::DelFromFlockUserMap begin");
    // Declared outside the locked block so that, if this is the last reference, the record is
    // destroyed after the lock has been released.
    UserPtr gone;
    {
        std::lock_guard<std::recursive_mutex> guard(m_FlockUserMap.Lock());
        if (auto members = m_FlockUserMap.Get(std::string_view(flockId))) {
            auto it = members->find(std::string_view(account));
            if (it != members->end()) {
                gone = std::move(it->second);
                members->erase(it);
            }
        }
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::DelFromFlockUserMap end");
    return true;
}

// Returns a snapshot: the list is copied under the lock, while the member records are shared.
// Later adds and deletes do not show in it, and the caller can walk it without a lock. Null means
// that no list exists for the flock.
std::shared_ptr<CVLTDataManager::FlockMemberMap> CVLTDataManager::GetListFromFlockUserMap(const char* flockId)
{
    if (flockId == nullptr) return nullptr;
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetListFromFlockUserMap begin");
    std::shared_ptr<FlockMemberMap> copy;
    {
        std::lock_guard<std::recursive_mutex> guard(m_FlockUserMap.Lock());
        if (auto members = m_FlockUserMap.Get(std::string_view(flockId)))
            copy = std::make_shared<FlockMemberMap>(*members);
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetListFromFlockUserMap end");
    return copy;
}

// Lists the ids that have a member list. Deleting the last member leaves an empty list in place,
// so such a flock is still included.
std::vector<std::string> CVLTDataManager::GetFlocksWithMembers() const
{
    std::vector<std::string> flocks;
    m_FlockUserMap.ForEach([&flocks](const std::string& flockId, const std::shared_ptr<FlockMemberMap>&) {
        flocks.push_back(flockId);
        return true;
    });
    return flocks;
}

// Calls fn for the members until it returns false. The result says only whether the flock has a
// list: it is true even if fn stopped early or the list is empty.
bool CVLTDataManager::ForEachFlockMember(const char* flockId,
                                         const std::function<bool(const std::string&, const UserPtr&)>& fn) const
{
    if (flockId == nullptr) return false;
    // The lock is held while fn runs, so fn should be short. Being recursive, it does not stop fn
    // from calling back into this class, but fn must not delete members of this flock, as that
    // would invalidate the loop's iterator.
    std::lock_guard<std::recursive_mutex> guard(m_FlockUserMap.Lock());
    auto members = m_FlockUserMap.Get(std::string_view(flockId));
    if (!members) return false;
    for (const auto& [account, member] : *members)
        if (!fn(account, member)) break;
    return true;
}

bool CVLTDataManager::UpdateFlockMember(const char* flockId, const char* account,
                                        const std::function<void(USER_INFO&)>& change)
{
    if (flockId == nullptr || account == nullptr) return false;
    std::lock_guard<std::recursive_mutex> guard(m_FlockUserMap.Lock());
    auto members = m_FlockUserMap.Get(std::string_view(flockId));
    if (!members) return false;
    auto it = members->find(std::string_view(account));
    if (it == members->end() || !it->second) return false;
    // A changed copy replaces the record: a reader holding the old one (a snapshot of the members) keeps
    // reading it whole.
    auto copy = std::make_shared<USER_INFO>(*it->second);
    // The change is applied to the copy before it is put in place, so an exception from change
    // leaves the stored record as it was. The list key is not rebuilt, so change must leave the
    // account alone.
    change(*copy);
    it->second = std::move(copy);
    return true;
}

int CVLTDataManager::ClearFlockUserMap()
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::ClearFlockUserMap begin");
    m_FlockUserMap.Clear();
    CQDLogManager::WriteLog(0, "CVLTDataManager::ClearFlockUserMap end");
    return 0;
}

// ---- Search-result map --------------------------------------------------------------------------

int CVLTDataManager::AddToSearchResultMap(int page, SEARCH_RESULT_INFO* result)
{
    if (result == nullptr) return -1;
    SearchResultPtr owned(result);
    CQDLogManager::WriteLog(0, "CVLTDataManager::AddToSearchResultMap begin");
    {
        std::lock_guard<std::recursive_mutex> guard(m_SearchResultLock);
        // A page handed out earlier is never changed under its reader: appending makes a new list.
        auto& list = m_SearchResultMap[page];
        auto grown = list ? std::make_shared<SearchResultList>(*list) : std::make_shared<SearchResultList>();
        grown->push_back(std::move(owned));
        list = std::move(grown);
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::AddToSearchResultMap end");
    return 0;
}

// The list can be read without the lock for as long as the caller holds it, even after
// ClearSearchResultMap. To see results added later, the caller must ask again.
std::shared_ptr<const CVLTDataManager::SearchResultList> CVLTDataManager::GetResultFromSearchResultMap(int page)
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetResultFromSearchResultMap begin");
    std::shared_ptr<const SearchResultList> list;
    {
        std::lock_guard<std::recursive_mutex> guard(m_SearchResultLock);
        auto it = m_SearchResultMap.find(page);
        if (it != m_SearchResultMap.end()) list = it->second;
    }
    if (!list) {
        CQDLogManager::WriteLog(0, "CVLTDataManager::GetResultFromSearchResultMap [%d] is not existed in map!", page);
        return nullptr;
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetResultFromSearchResultMap end");
    return list;
}

int CVLTDataManager::GetSearchResultPageCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_SearchResultLock);
    // Counts the pages that are stored, not the highest page number: with pages 1 and 3 filled,
    // the answer is 2.
    return static_cast<int>(m_SearchResultMap.size());
}

int CVLTDataManager::ClearSearchResultMap()
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::ClearSearchResultMap begin");
    // The contents are swapped into a local map, so the lock is held only for the swap and the
    // lists are released when the function returns. Lists still held by readers survive until they
    // let go.
    std::map<int, std::shared_ptr<SearchResultList>> gone;
    {
        std::lock_guard<std::recursive_mutex> guard(m_SearchResultLock);
        gone.swap(m_SearchResultMap);
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::ClearSearchResultMap end");
    return 0;
}

// ---- File-server map ----------------------------------------------------------------------------

int CVLTDataManager::AddToFileServerMap(FILE_SERVER_INFO* server)
{
    if (server == nullptr) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::AddToFileServerMap NULL return");
        return -1;
    }
    FileServerPtr owned(server);
    CQDLogManager::WriteLog(0, "CVLTDataManager::AddToFileServerMap begin");
    // The index is read out before the call, because owned is moved from in the same argument
    // list. An index already in use gives -1, and the new record is released.
    const int index = owned->index;
    const bool stored = m_FileServerMap.Insert(index, std::move(owned));
    CQDLogManager::WriteLog(0, "CVLTDataManager::AddToFileServerMap end");
    return stored ? 0 : -1;
}

CVLTDataManager::FileServerPtr CVLTDataManager::GetFromFileServerMap(int index)
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromFileServerMap begin");
    FileServerPtr server = m_FileServerMap.Get(index);
    if (!server) {
        CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromFileServerMap [%d] is not existed in map!", index);
        return nullptr;
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromFileServerMap end");
    return server;
}

int CVLTDataManager::ClearFileServerMap()
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::ClearFileServerMap begin");
    m_FileServerMap.Clear();
    CQDLogManager::WriteLog(0, "CVLTDataManager::ClearFileServerMap end");
    return 0;
}

void CVLTDataManager::ForEachFileServer(const std::function<bool(const int&, const FileServerPtr&)>& fn) const
{
    m_FileServerMap.ForEach(fn);
}

// ---- Login-user map -----------------------------------------------------------------------------

int CVLTDataManager::AddToLoginUserMap(LOGIN_USER_INFO* user)
{
    if (user == nullptr) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::AddToLoginUserMap NULL return");
        return -1;
    }
    LoginUserPtr owned(user);
    CQDLogManager::WriteLog(0, "CVLTDataManager::AddToLoginUserMap begin");
    const std::string key = vlt::FieldText(owned->userName);
    const bool stored = m_LoginUserMap.Insert(key, std::move(owned));
    CQDLogManager::WriteLog(0, "CVLTDataManager::AddToLoginUserMap end");
    return stored ? 0 : -1;
}

// Null means a null argument or an unknown name. Unlike the other lookups, this one logs nothing
// special when the name is missing.
CVLTDataManager::LoginUserPtr CVLTDataManager::GetFromLoginUserMap(const char* userName)
{
    if (userName == nullptr) return nullptr;
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromLoginUserMap begin");
    LoginUserPtr user = m_LoginUserMap.Get(std::string_view(userName));
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromLoginUserMap end");
    return user;
}

int CVLTDataManager::DelFromLoginUserMap(const char* userName)
{
    if (userName == nullptr) return -1;
    CQDLogManager::WriteLog(0, "CVLTDataManager::DelFromLoginUserMap begin");
    m_LoginUserMap.Erase(std::string_view(userName));
    CQDLogManager::WriteLog(0, "CVLTDataManager::DelFromLoginUserMap end");
    return 0;
}

int CVLTDataManager::ClearLoginUserMap()
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::ClearLoginUserMap begin");
    m_LoginUserMap.Clear();
    CQDLogManager::WriteLog(0, "CVLTDataManager::ClearLoginUserMap end");
    return 0;
}

void CVLTDataManager::ForEachLoginUser(const std::function<bool(const std::string&, const LoginUserPtr&)>& fn) const
{
    m_LoginUserMap.ForEach(fn);
}

bool CVLTDataManager::UpdateLoginUser(const char* userName, const std::function<void(LOGIN_USER_INFO&)>& change)
{
    return userName != nullptr && m_LoginUserMap.Update(std::string_view(userName), change);
}

// ---- Flock-alert map ----------------------------------------------------------------------------

int CVLTDataManager::AddToFlockMsgAlertMap(const char* flockId, int mode)
{
    if (flockId == nullptr) return -1;
    CQDLogManager::WriteLog(0, "CVLTDataManager::AddToFlockMsgAlertMap begin");
    {
        std::lock_guard<std::recursive_mutex> guard(m_FlockAlertLock);
        // Assignment replaces an earlier mode, unlike the record maps above, where a second add
        // for the same key is refused.
        m_FlockAlertMap[flockId] = mode;
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::AddToFlockMsgAlertMap end");
    return 0;
}

int CVLTDataManager::GetFromFlockMsgAlertMap(const char* flockId)
{
    if (flockId == nullptr) return 0;
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromFlockMsgAlertMap begin");
    // A flock without an entry of its own gets mode 1, while a null id has already returned 0
    // above. The caller cannot tell the default from a stored 1.
    int mode = 1;
    {
        std::lock_guard<std::recursive_mutex> guard(m_FlockAlertLock);
        auto it = m_FlockAlertMap.find(std::string_view(flockId));
        if (it != m_FlockAlertMap.end()) mode = it->second;
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetFromFlockMsgAlertMap end");
    return mode;
}

// Gives the mode that actually applies. While the common option is 1, the common type wins for
// every flock: with common type 2 and a stored mode of 0, the answer is 2. The stored modes are
// not changed, so they apply again once the option is off.
int CVLTDataManager::GetFlockMsgAlert(const char* flockId)
{
    if (m_UserOptions.UseCommonFlockMsgAlert == 1) return m_UserOptions.CommonFlockMsgAlertType;
    return GetFromFlockMsgAlertMap(flockId);
}

int CVLTDataManager::ClearFlockMsgAlertMap()
{
    std::lock_guard<std::recursive_mutex> guard(m_FlockAlertLock);
    m_FlockAlertMap.clear();
    return 0;
}

std::map<std::string, int> CVLTDataManager::GetFlockMsgAlertMap() const
{
    std::lock_guard<std::recursive_mutex> guard(m_FlockAlertLock);
    // Returns a copy made under the lock, so the caller can walk it freely and later changes do
    // not show in it. Building it from iterators gives a plain std::map without requiring the
    // member to have that exact type.
    return std::map<std::string, int>(m_FlockAlertMap.begin(), m_FlockAlertMap.end());
}
