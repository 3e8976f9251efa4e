/*
 * Swaps the text and copies the follower under the lock, then calls that copy after releasing it,
 * so a follower may itself call Get() or Follow().
 */
#include "foundation/CQDLiveText.h"

std::string CQDLiveText::Get() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_text;
}

void CQDLiveText::Set(std::string text)
{
    std::function<void()> follower;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_text = std::move(text);
        follower = m_follower;
    }
    if (follower) follower();
}

void CQDLiveText::Follow(std::function<void()> changed)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_follower = std::move(changed);
}
