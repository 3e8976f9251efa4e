// ManualResetEvent — the stand-in for a manual-reset Win32 event: once Set() it stays signalled, waking
// every waiter, until Reset(). Used by the worker threads' stop and done events and by cross-thread waits.
//
// Threads: every method may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class ManualResetEvent {
public:
    explicit ManualResetEvent(bool initiallySet = false) : m_set(initiallySet) {}
    ManualResetEvent(const ManualResetEvent&) = delete;
    ManualResetEvent& operator=(const ManualResetEvent&) = delete;

    void Set()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_set = true;
        m_cond.notify_all();
    }

    void Reset()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_set = false;
    }

    bool IsSet() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_set;
    }

    // True when the event was (or became) signalled within the time; a negative time waits for ever.
    bool WaitFor(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        if (timeout.count() < 0) {
            m_cond.wait(guard, [this] { return m_set; });
            return true;
        }
        return m_cond.wait_for(guard, timeout, [this] { return m_set; });
    }

    // True when the event was (or became) signalled before the moment.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_cond.wait_until(guard, deadline, [this] { return m_set; });
    }

    void Wait() { WaitFor(std::chrono::milliseconds(-1)); }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_set;
};

}  // namespace platform
