/*
 * Keeps ban entries in one list per flock and answers lookups by account. Modify and the getters
 * take the lock themselves and share FindLocked, which searches a flock's list from front to back.
 * The getters copy the value out under the lock and log after releasing it, so no pointer into the
 * map leaves the class and logging does not hold up the other thread.
 */
#include "data/CVLTBanUserMap.h"

#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CTimeValue.h"

// The caller must hold m_lock; taking it here as well would deadlock, since std::mutex is not
// recursive. The result points into the flock's vector and is valid only until the lock is
// released, because a later push_back may move the entries.
const BAN_USER_INFO* CVLTBanUserMap::FindLocked(const std::string& flockId, const std::string& account) const
{
    const auto list = m_map.find(flockId);
    if (list == m_map.end()) return nullptr;
    for (const BAN_USER_INFO& entry : list->second)
        if (vlt::FieldText(entry.account) == account) return &entry;
    return nullptr;
}

void CVLTBanUserMap::Modify(const std::string& flockId, const std::string& account, uint8_t state, int32_t until)
{
    CTimeValue t;
    t.SetTime(until);
    CQDLogManager::WriteLog(0, "CVLTDataManager::ModifyBanUserInfo Flock[%s] User[%s] State[%d] Time[%04d-%02d-%02d %02d:%02d:%02d]",
                            flockId.c_str(), account.c_str(), state, t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(),
                            t.GetMinute(), t.GetSecond());
    {
        std::lock_guard<std::mutex> guard(m_lock);
        BAN_USER_INFO entry;
        vlt::CopyField(entry.account, account);
        // Accounts are compared as stored, that is cut to 11 characters.
        auto* found = const_cast<BAN_USER_INFO*>(FindLocked(flockId, vlt::FieldText(entry.account)));
        if (!found) {
            m_map[flockId].push_back(entry);
            // Taken after the push_back, which may have moved the list. State and time are then
            // filled in below for new and existing entries alike.
            found = &m_map[flockId].back();
        }
        found->state = state;
        found->until = until;
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::ModifyBanUserInfo Flock[%s] User[%s] end", flockId.c_str(), account.c_str());
}

uint8_t CVLTBanUserMap::GetState(const std::string& flockId, const std::string& account) const
{
    uint8_t state = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (const BAN_USER_INFO* entry = FindLocked(flockId, account)) state = entry->state;
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetBanUserState Flock[%s] User[%s] State[%d]", flockId.c_str(),
                            account.c_str(), state);
    return state;
}

int32_t CVLTBanUserMap::GetTime(const std::string& flockId, const std::string& account) const
{
    // The default stands when no entry is found.
    int32_t until = CTimeValue().GetTime();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (const BAN_USER_INFO* entry = FindLocked(flockId, account)) until = entry->until;
    }
    CTimeValue t;
    t.SetTime(until);
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetBanUserTime Flock[%s] User[%s] Time[%04d-%02d-%02d %02d:%02d:%02d]",
                            flockId.c_str(), account.c_str(), t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(),
                            t.GetMinute(), t.GetSecond());
    return until;
}

size_t CVLTBanUserMap::Count(const std::string& flockId) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Looked up with find, since operator[] would add an empty list for an unknown flock.
    const auto list = m_map.find(flockId);
    return list == m_map.end() ? 0 : list->second.size();
}
