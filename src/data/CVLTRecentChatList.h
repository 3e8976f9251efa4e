// CVLTRecentChatList — the conversations of the recent-contacts tree, newest first, at most 30 after
// sorting, kept in the user's config.ini:
//   [RecentUser]  NUM=n
//   [RecentUser01] ... [RecentUserNN]  ChatFlag=<account or flock id>  ChatType=0|1  LastDate=<time text>
// Sections are numbered 01..n without gaps; sections of an earlier, longer list stay in the file and are
// not read because NUM bounds the reading.
//
// Ownership: the list owns its entries. Threads: any; one re-entrant lock (loading adds, adding may save).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "data/VLTContactRecords.h"

class CVLTRecentChatList {
public:
    static constexpr size_t kMaxEntries = 30;

    // The config.ini the list is stored in (empty: not stored).
    void SetIniPathSource(std::function<std::string()> iniPath);
    // The time text of a conversation's newest history line (for adds with refresh).
    void SetLastMessageTimeSource(std::function<std::string(const std::string& chatFlag)> lastTime);
    // Failures the administrator should hear of.
    void SetErrorReporter(std::function<void(const std::string&)> reporter);

    // Takes the record. With refresh, LastDate becomes the conversation's newest history time and the list
    // is saved. A conversation already in the list (same ChatFlag and ChatType) leaves the list unchanged.
    void Add(std::unique_ptr<RECENT_CHAT_DATA> record, bool refresh);
    std::optional<RECENT_CHAT_DATA> Get(const std::string& chatFlag, int chatType) const;
    // Changes an entry in place under the lock; false when there is none.
    bool Update(const std::string& chatFlag, int chatType, const std::function<void(RECENT_CHAT_DATA&)>& change);
    // Newest first by byte comparison of LastDate; keeps the first 30.
    void Sort();
    void Clear();
    std::vector<RECENT_CHAT_DATA> Snapshot() const;
    size_t Size() const;

    void Save();
    void Load();

private:
    mutable std::recursive_mutex m_lock;
    std::vector<std::unique_ptr<RECENT_CHAT_DATA>> m_list;
    std::function<std::string()> m_iniPath;
    std::function<std::string(const std::string&)> m_lastTime;
    std::function<void(const std::string&)> m_reporter;
};
