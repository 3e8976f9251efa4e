#include "foundation/CQDWorkerThreads.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "foundation/CQDLogManager.h"
#include "platform/ManualResetEvent.h"
#include "platform/MessageRouter.h"

namespace {

struct Table {
    std::mutex lock;
    int running = 0;                          // under lock
    platform::ManualResetEvent idle{true};    // set while running is 0
};

// Never destroyed: a worker may still be ending while static objects go at exit.
Table& Workers()
{
    static Table* table = new Table;
    return *table;
}

}  // namespace

bool CQDWorkerThreads::Start(std::function<void()> job)
{
    if (!job) return false;
    Table& t = Workers();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        ++t.running;
        t.idle.Reset();
    }
    try {
        // Detached: a finished worker leaves nothing to join. It is counted until its job, and everything
        // the job holds, is gone; after that it only returns.
        std::thread([&t, job = std::move(job)]() mutable {
            {
                std::function<void()> run = std::move(job);
                run();
            }
            std::lock_guard<std::mutex> guard(t.lock);
            if (--t.running == 0) t.idle.Set();
        }).detach();
    } catch (const std::system_error& e) {
        std::lock_guard<std::mutex> guard(t.lock);
        if (--t.running == 0) t.idle.Set();
        CQDLogManager::WriteLog(1, "CQDWorkerThreads::Start thread creation failed errno=%d", e.code().value());
        return false;
    }
    return true;
}

int CQDWorkerThreads::Running()
{
    Table& t = Workers();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.running;
}

bool CQDWorkerThreads::WaitAllDone(std::chrono::milliseconds timeout)
{
    Table& t = Workers();
    const bool idle = platform::IsGuiThread() ? platform::WaitPumping(t.idle, timeout) : t.idle.WaitFor(timeout);
    if (idle) return true;
    CQDLogManager::WriteLog(1, "CQDWorkerThreads::WaitAllDone %d worker threads still running, left to end", Running());
    return false;
}
