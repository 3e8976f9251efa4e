#include "data/CVLTRecentChatList.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "platform/Profile.h"

namespace {

bool Same(const RECENT_CHAT_DATA& entry, const std::string& chatFlag, int chatType)
{
    return entry.ChatType == chatType && vlt::FieldText(entry.ChatFlag) == chatFlag;
}

}  // namespace

void CVLTRecentChatList::SetIniPathSource(std::function<std::string()> iniPath)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_iniPath = std::move(iniPath);
}

void CVLTRecentChatList::SetLastMessageTimeSource(std::function<std::string(const std::string&)> lastTime)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_lastTime = std::move(lastTime);
}

void CVLTRecentChatList::SetErrorReporter(std::function<void(const std::string&)> reporter)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_reporter = std::move(reporter);
}

void CVLTRecentChatList::Add(std::unique_ptr<RECENT_CHAT_DATA> record, bool refresh)
{
    if (!record) return;
    CQDLogManager::WriteLog(0, "CVLTDataManager::AddToRecentChatDataVec begin");
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (refresh && m_lastTime) vlt::CopyField(record->LastDate, m_lastTime(vlt::FieldText(record->ChatFlag)).substr(0, 31));
    const std::string flag = vlt::FieldText(record->ChatFlag);
    const bool known = std::any_of(m_list.begin(), m_list.end(),
                                   [&](const auto& entry) { return Same(*entry, flag, record->ChatType); });
    if (!known) m_list.push_back(std::move(record));   // a duplicate is freed here
    if (refresh) Save();
    CQDLogManager::WriteLog(0, "CVLTDataManager::AddToRecentChatDataVec end");
}

std::optional<RECENT_CHAT_DATA> CVLTRecentChatList::Get(const std::string& chatFlag, int chatType) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (const auto& entry : m_list)
        if (Same(*entry, chatFlag, chatType)) return *entry;
    return std::nullopt;
}

bool CVLTRecentChatList::Update(const std::string& chatFlag, int chatType,
                                const std::function<void(RECENT_CHAT_DATA&)>& change)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (const auto& entry : m_list)
        if (Same(*entry, chatFlag, chatType)) {
            change(*entry);
            return true;
        }
    return false;
}

void CVLTRecentChatList::Sort()
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::SortRecentChatDataVec begin");
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::stable_sort(m_list.begin(), m_list.end(), [](const auto& a, const auto& b) {
        return std::strncmp(a->LastDate, b->LastDate, sizeof a->LastDate) > 0;
    });
    if (m_list.size() > kMaxEntries) m_list.resize(kMaxEntries);
    CQDLogManager::WriteLog(0, "CVLTDataManager::SortRecentChatDataVec end");
}

void CVLTRecentChatList::Clear()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_list.clear();
}

std::vector<RECENT_CHAT_DATA> CVLTRecentChatList::Snapshot() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::vector<RECENT_CHAT_DATA> copy;
    for (const auto& entry : m_list) copy.push_back(*entry);
    return copy;
}

size_t CVLTRecentChatList::Size() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_list.size();
}

void CVLTRecentChatList::Save()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const std::string path = m_iniPath ? m_iniPath() : std::string();
    if (path.empty()) return;
    bool ok = true;
    int number = 0;
    for (const auto& entry : m_list) {
        if (entry->ChatType != 0 && entry->ChatType != 1) continue;
        char section[32], type[16];
        std::snprintf(section, sizeof section, "RecentUser%02d", ++number);
        std::snprintf(type, sizeof type, "%d", entry->ChatType);
        ok &= platform::WritePrivateProfileString(section, "ChatFlag", vlt::FieldText(entry->ChatFlag).c_str(), path);
        ok &= platform::WritePrivateProfileString(section, "ChatType", type, path);
        ok &= platform::WritePrivateProfileString(section, "LastDate", vlt::FieldText(entry->LastDate).c_str(), path);
    }
    char count[16];
    std::snprintf(count, sizeof count, "%d", number);
    ok &= platform::WritePrivateProfileString("RecentUser", "NUM", count, path);
    if (!ok) {
        char text[64];
        std::snprintf(text, sizeof text, "CVLTDataManager::SaveRecentUserInfo errno=%d", errno);
        if (m_reporter) m_reporter(text);
        else CQDLogManager::WriteLog(1, "%s", text);
    }
}

void CVLTRecentChatList::Load()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const std::string path = m_iniPath ? m_iniPath() : std::string();
    if (path.empty()) return;
    // A damaged NUM stops at the first missing section and never goes past the list's own length.
    const int count = platform::CountNumberedSections(
        path, platform::GetPrivateProfileInt("RecentUser", "NUM", 0, path), static_cast<int>(kMaxEntries), [](int i) {
            char section[32];
            std::snprintf(section, sizeof section, "RecentUser%02d", i);
            return std::string(section);
        });
    for (int i = 1; i <= count; ++i) {
        char section[32];
        std::snprintf(section, sizeof section, "RecentUser%02d", i);
        auto record = std::make_unique<RECENT_CHAT_DATA>();
        // An id has up to 11 characters; reading only 10 would name another conversation.
        vlt::CopyField(record->ChatFlag, platform::GetPrivateProfileText(section, "ChatFlag", "", 11, path));
        record->ChatType = platform::GetPrivateProfileInt(section, "ChatType", 0, path);
        vlt::CopyField(record->LastDate, platform::GetPrivateProfileText(section, "LastDate", "", 30, path));
        if (record->ChatType != 0 && record->ChatType != 1) continue;
        Add(std::move(record), false);
    }
}
