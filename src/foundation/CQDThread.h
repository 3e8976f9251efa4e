// CQDThread — one worker thread with a stop event, a done event and a running flag.
//
// The owner Start()s it with a routine and an argument; the routine loops on WaitForStop(period) and
// checks IsStopped() between the items of a batch; the owner Stop()s it, which signals the stop event and
// waits (without a time limit) until the routine has returned. The destructor does not stop the thread.
//
// Two uses beyond the plain one are safe:
// - A one-shot job that owns its wrapper may delete it from inside the routine: the events live in a
//   block shared with the thread, so nothing the routine freed is touched after it returns.
// - A routine that ends by itself (SetRunFlag(false) as its last act) can be started again: Start() joins
//   the finished thread first. Start() on a wrapper whose routine is still running refuses (returns 0).
//
// Threads: Start/Stop on the owner's thread; WaitForStop/IsStopped/SetRunFlag from the routine or the
// owner. A routine must not Stop() its own wrapper. Stop() on the GUI thread waits with
// platform::WaitPumping, so a worker that SendMessage()s to a window while being stopped cannot deadlock.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

class CQDThread {
public:
    using Routine = std::function<void(void*)>;

    CQDThread();
    virtual ~CQDThread();
    CQDThread(const CQDThread&) = delete;
    CQDThread& operator=(const CQDThread&) = delete;

    // 1 when the thread runs, 0 when it could not be created or the earlier run has not finished.
    // priority is accepted for the callers' sake and ignored.
    int Start(Routine routine, void* argument, int priority = 0);
    // Clears the running flag, signals stop and waits until the routine returned. Idempotent; returns 1.
    int Stop();
    // Waits on the stop event: ms when at least 1, else us rounded up to whole milliseconds, else not at
    // all. 1 when stop was signalled (or the wrapper was never started / already stopped), 0 on time-out.
    int WaitForStop(int ms, int us = 0);
    // The same wait up to a moment (to the clock's precision, not whole milliseconds).
    int WaitForStopUntil(std::chrono::steady_clock::time_point deadline);
    bool IsStopped() const { return !m_running.load(); }
    void SetRunFlag(bool running) { m_running.store(running); }

private:
    struct State;
    void Reap();

    std::shared_ptr<State> m_state;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};
