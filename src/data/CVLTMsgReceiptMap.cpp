/*
 * Messages wait here for a receipt under a key built from conversation, send time and stamp; one
 * mutex serialises registration, removal by receipt and the timed sweep, so an entry leaves either
 * through its receipt or as a failure, not both.
 */
#include "data/CVLTMsgReceiptMap.h"

#include <cstdio>

std::string CVLTMsgReceiptMap::MakeKey(const std::string& conversation, int32_t sendTime, int32_t stamp)
{
    // The longest text, two negative 11-character numbers with their dashes, takes 24 characters
    // and the terminator, so it fits.
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "-%d-%d", sendTime, stamp);
    return conversation + numbers;
}

bool CVLTMsgReceiptMap::Add(const std::string& conversation, int32_t sendTime, int32_t stamp)
{
    if (conversation.empty()) return false;
    MSG_RECEIPT_TIMEOUT_INFO entry;
    entry.key = MakeKey(conversation, sendTime, stamp);
    entry.conversation = conversation;
    entry.sendTime = sendTime;
    entry.stamp = stamp;
    std::lock_guard<std::mutex> guard(m_lock);
    m_map[entry.key] = entry;
    return true;
}

bool CVLTMsgReceiptMap::Remove(const std::string& key)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_map.erase(key) > 0;
}

size_t CVLTMsgReceiptMap::Size() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_map.size();
}

void CVLTMsgReceiptMap::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_map.clear();
}

std::vector<MSG_RECEIPT_TIMEOUT_INFO> CVLTMsgReceiptMap::Sweep(int32_t now)
{
    std::vector<MSG_RECEIPT_TIMEOUT_INFO> failed;
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_map.begin(); it != m_map.end();) {
        // Widened to 64 bits so that distant times cannot overflow the subtraction. With a limit
        // of 5, an entry sent at 100 still waits at 105 and fails at 106.
        if (static_cast<int64_t>(now) - it->second.sendTime <= kTimeoutSeconds) {
            ++it;
            continue;
        }
        failed.push_back(std::move(it->second));
        it = m_map.erase(it);
    }
    return failed;
}
