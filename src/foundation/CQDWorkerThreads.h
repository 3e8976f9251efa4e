// CQDWorkerThreads — the process's one-shot worker threads that no object owns: a question that waits for
// the user on a thread of its own, a notice sent half a second later. Start runs the job on a new detached
// thread and counts it until the job (and what it holds) is gone; shut-down calls WaitAllDone once nothing
// the jobs wait on can hold them any longer (the boxes answer 0 once the message loop has ended), so the
// process does not end while one of them still works. After the count a thread only returns.
//
// Jobs must not keep pointers to objects that may go before them (they hold shared "alive" blocks).
//
// Threads: Start and Running from any thread; WaitAllDone from the thread that shuts down (on the GUI
// thread it waits with platform::WaitPumping, so a job that sends to a window meanwhile still ends).
// Ownership: the count is the process's and is never destroyed.
#pragma once

#include <chrono>
#include <functional>

class CQDWorkerThreads {
public:
    // Runs job on a new thread. False when the thread cannot be made (the job does not run).
    static bool Start(std::function<void()> job);
    // Jobs started and not yet returned.
    static int Running();
    // Waits until every job has returned; true then. On time-out the workers still running are left to end
    // by themselves (logged with their number) and false is returned.
    static bool WaitAllDone(std::chrono::milliseconds timeout);
};
