// CVLTTransferReaper — the reaper thread of a transfer manager: it runs only while transfers run. Wake()
// (called by the manager after it registered a transfer) starts it when it is not running; every period it
// calls the manager's round, which answers whether anything is left, and it ends by itself when nothing
// is. So no thread of the transfers outlives the last transfer.
//
// Nudge (a transfer ended) makes the next round at once.
//
// Threads: Wake, Nudge and Stop from any thread (Stop not from the reaper itself); the round on the reaper.
#pragma once

#include <functional>
#include <mutex>

#include "foundation/CQDThread.h"
#include "platform/ManualResetEvent.h"

class CVLTTransferReaper {
public:
    // round: one pass; true while transfers remain.
    CVLTTransferReaper(int periodMs, std::function<bool()> round) : m_periodMs(periodMs), m_round(std::move(round)) {}
    ~CVLTTransferReaper() { Stop(); }

    void Wake();
    // A transfer has ended: the running reaper makes its round now instead of at the end of its period.
    // Starts nothing (a reaper that is not running has no transfer to reap).
    void Nudge() { m_nudge.Set(); }
    // Ends the run (waiting for it); a later Wake starts a new one.
    void Stop();

private:
    static void Run(void* self);

    const int m_periodMs;
    std::function<bool()> m_round;
    std::mutex m_lock;
    bool m_running = false;     // under m_lock: the routine has not decided to end
    bool m_stopped = false;
    bool m_woken = false;       // under m_lock: a transfer was registered since the round began
    platform::ManualResetEvent m_nudge;   // set by Nudge and Stop: the wait between rounds ends
    CQDThread m_thread;
};
