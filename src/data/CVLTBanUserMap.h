// CVLTBanUserMap — the speaking bans the server reported: per flock, one BAN_USER_INFO per member
// (account of at most 11 characters, ban state, banned-until time). Entries change in place and are
// never removed while the program runs.
//
// Threads: written on the chat link's receive thread, read on the GUI thread; every access holds the lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "data/VLTContactRecords.h"

class CVLTBanUserMap {
public:
    // Records the ban, replacing the member's earlier one.
    void Modify(const std::string& flockId, const std::string& account, uint8_t state, int32_t until);
    // 0 when the member has no entry.
    uint8_t GetState(const std::string& flockId, const std::string& account) const;
    // The banned-until time; 1 (a default time value) when the member has no entry.
    int32_t GetTime(const std::string& flockId, const std::string& account) const;
    size_t Count(const std::string& flockId) const;

private:
    const BAN_USER_INFO* FindLocked(const std::string& flockId, const std::string& account) const;

    mutable std::mutex m_lock;
    std::map<std::string, std::vector<BAN_USER_INFO>> m_map;
};
