#include "data/CVLTUnShowMsgMap.h"

#include "foundation/CQDLogManager.h"

int CVLTUnShowMsgMap::Add(const std::string& key, const CVLTChatHistoryInfo* record)
{
    if (key.empty() || !record) return -1;
    CQDLogManager::WriteLog(0, "CVLTDataManager::AddToUnShowChatMsgMap begin");
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_map[key].push_back(std::make_unique<CVLTChatHistoryInfo>(*record));
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::AddToUnShowChatMsgMap \xA1\xBE%s\xA1\xBF", key.c_str());
    CQDLogManager::WriteLog(0, "CVLTDataManager::AddToUnShowChatMsgMap end");
    return 0;
}

std::unique_ptr<ChatHistoryRecords> CVLTUnShowMsgMap::GetList(const std::string& key)
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetListFromUnShowChatMsgMap begin");
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetListFromUnShowChatMsgMap m_UnShowChatMsgLock 1");
    std::lock_guard<std::mutex> guard(m_lock);
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetListFromUnShowChatMsgMap m_UnShowChatMsgLock 2");
    const auto it = m_map.find(key);
    if (it == m_map.end()) {
        CQDLogManager::WriteLog(0, "CVLTDataManager::GetListFromUnShowChatMsgMap [%s] is not existed in map!", key.c_str());
        return nullptr;
    }
    auto copy = std::make_unique<ChatHistoryRecords>();
    for (const auto& record : it->second) copy->push_back(std::make_unique<CVLTChatHistoryInfo>(*record));
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetListFromUnShowChatMsgMap end");
    return copy;
}

int CVLTUnShowMsgMap::Del(const std::string& key)
{
    if (key.empty()) return -1;
    CQDLogManager::WriteLog(0, "CVLTDataManager::DelListFromUnShowChatMsgMap begin");
    CQDLogManager::WriteLog(0, "CVLTDataManager::DelListFromUnShowChatMsgMap m_UnShowChatMsgLock 1");
    std::lock_guard<std::mutex> guard(m_lock);
    CQDLogManager::WriteLog(0, "CVLTDataManager::DelListFromUnShowChatMsgMap m_UnShowChatMsgLock 2");
    if (m_map.erase(key) == 0) {
        CQDLogManager::WriteLog(0, "CVLTDataManager::DelListFromUnShowChatMsgMap [%s] is not existed in map!", key.c_str());
        return 0;
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::DelListFromUnShowChatMsgMap end");
    return 0;
}

std::unique_ptr<ChatHistoryRecords> CVLTUnShowMsgMap::Take(const std::string& key)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_map.find(key);
    if (it == m_map.end()) return nullptr;
    auto list = std::make_unique<ChatHistoryRecords>(std::move(it->second));
    m_map.erase(it);
    return list;
}

std::vector<std::pair<std::string, int>> CVLTUnShowMsgMap::GetKeySizes()
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::pair<std::string, int>> keys;
    keys.reserve(m_map.size());
    for (const auto& [key, list] : m_map) keys.emplace_back(key, static_cast<int>(list.size()));
    return keys;
}

int CVLTUnShowMsgMap::GetSize(const std::string& key)
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetSizeFromUnShowChatMsgMap begin");
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_map.find(key);
    if (it == m_map.end()) {
        // The program logs the get operation's text here.
        CQDLogManager::WriteLog(0, "CVLTDataManager::GetListFromUnShowChatMsgMap [%s] is not existed in map!", key.c_str());
        return 0;
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetSizeFromUnShowChatMsgMap end");
    return static_cast<int>(it->second.size());
}

int CVLTUnShowMsgMap::GetMapSize()
{
    std::lock_guard<std::mutex> guard(m_lock);
    const int size = static_cast<int>(m_map.size());
    CQDLogManager::WriteLog(0, "GetUnShowChatMsgMapSize  [%d]", size);
    return size;
}

int CVLTUnShowMsgMap::Clear()
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::ClearUnShowChatMsgMap in");
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_map.clear();
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::ClearUnShowChatMsgMap out");
    return 0;
}
