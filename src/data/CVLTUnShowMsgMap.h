// CVLTUnShowMsgMap — per conversation, copies of the chat messages that arrived while the conversation's
// window was not open. The key is the main window's "%d-%s" of chat type and chat flag. When the user
// opens the conversation the window takes the messages and the list is deleted.
//
// Ownership: the map owns its copies. GetList() hands out copies of its own, so a reader never holds a
// record that another thread frees. Threads: any; every operation holds the map's lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "data/CVLTChatHistoryInfo.h"

class CVLTUnShowMsgMap {
public:
    // Appends a copy of the record; -1 when the key or the record is missing, else 0.
    int Add(const std::string& key, const CVLTChatHistoryInfo* record);
    // Copies of the conversation's records in arrival order; nullptr when the map has no such key.
    std::unique_ptr<ChatHistoryRecords> GetList(const std::string& key);
    // Frees the conversation's list; -1 when no key is given, else 0 (also for an absent key).
    int Del(const std::string& key);
    // Takes the conversation's list out of the map: the caller owns the records and walks them without the
    // lock. nullptr when the map has no such key.
    std::unique_ptr<ChatHistoryRecords> Take(const std::string& key);
    int GetSize(const std::string& key);
    // The keys in key order, each with the number of its records.
    std::vector<std::pair<std::string, int>> GetKeySizes();
    int GetMapSize();
    int Clear();

private:
    std::mutex m_lock;
    std::map<std::string, ChatHistoryRecords> m_map;
};
