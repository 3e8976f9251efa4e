/*
 * Keeps the identities of lost messages in a locked set, so Note may repeat a message without
 * effect and Contains compares the four parts exactly.
 */
#include "data/CVLTFailedMessages.h"

void CVLTFailedMessages::Note(const std::string& conversation, const std::string& sender, int32_t sendTime, int stamp)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_messages.emplace(conversation, sender, sendTime, stamp);
}

bool CVLTFailedMessages::Contains(const std::string& conversation, const std::string& sender, int32_t sendTime, int stamp) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_messages.count(Key(conversation, sender, sendTime, stamp)) != 0;
}
