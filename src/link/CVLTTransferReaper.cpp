#include "link/CVLTTransferReaper.h"

#include <chrono>
#include <thread>

void CVLTTransferReaper::Wake()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_woken = true;
    if (m_running || m_stopped) return;
    m_running = true;
    // A routine that just decided to end may not have returned yet: Start refuses until it has.
    while (m_thread.Start(&CVLTTransferReaper::Run, this) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CVLTTransferReaper::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopped = true;
    }
    m_nudge.Set();
    m_thread.Stop();
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopped = false;      // a later transfer may start it again
    m_running = false;
}

void CVLTTransferReaper::Run(void* self)
{
    auto* reaper = static_cast<CVLTTransferReaper*>(self);
    for (;;) {
        reaper->m_nudge.WaitFor(std::chrono::milliseconds(reaper->m_periodMs));
        reaper->m_nudge.Reset();   // a nudge from here on is seen by this round or makes the next
        {
            std::lock_guard<std::mutex> guard(reaper->m_lock);
            if (reaper->m_stopped || reaper->m_thread.IsStopped()) return;
            reaper->m_woken = false;
        }
        if (reaper->m_round()) continue;
        std::lock_guard<std::mutex> guard(reaper->m_lock);
        // A transfer registered since the round began keeps the run going; otherwise the end is decided under
        // the lock, so a Wake after this starts a new run.
        if (reaper->m_woken) continue;
        reaper->m_running = false;
        reaper->m_thread.SetRunFlag(false);
        return;
    }
}
