#include "foundation/CQDWorkerThreads.h"

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/CQDLogManager.h"
#include "platform/ManualResetEvent.h"
#include "platform/MessageRouter.h"

namespace {

struct Worker {
    std::thread thread;
    std::shared_ptr<bool> done;   // under Table::lock
};

struct Table {
    std::mutex lock;
    std::vector<Worker> workers;
    int running = 0;                          // under lock
    platform::ManualResetEvent idle{true};    // set while running is 0
};

// Never destroyed: a job may still be ending while static objects go at exit.
Table& Workers()
{
    static Table* table = new Table;
    return *table;
}

// Joins the threads whose job has returned (they are past their last use of the table).
void JoinFinished(std::vector<Worker>& finished)
{
    for (Worker& w : finished)
        if (w.thread.joinable()) w.thread.join();
}

}  // namespace

void CQDWorkerThreads::ReapFinished()
{
    Table& t = Workers();
    std::vector<Worker> finished;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        for (auto it = t.workers.begin(); it != t.workers.end();) {
            if (*it->done) {
                finished.push_back(std::move(*it));
                it = t.workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    JoinFinished(finished);
}

bool CQDWorkerThreads::Start(std::function<void()> job)
{
    if (!job) return false;
    ReapFinished();
    Table& t = Workers();
    auto done = std::make_shared<bool>(false);
    std::lock_guard<std::mutex> guard(t.lock);
    ++t.running;
    t.idle.Reset();
    try {
        std::thread thread([&t, done, job = std::move(job)] {
            job();
            std::lock_guard<std::mutex> end(t.lock);
            *done = true;
            if (--t.running == 0) t.idle.Set();
        });
        t.workers.push_back({std::move(thread), done});
    } catch (const std::system_error& e) {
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
    ReapFinished();
    if (idle) return true;
    std::vector<Worker> left;
    int running = 0;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        left.swap(t.workers);
        running = t.running;
    }
    for (Worker& w : left) {
        if (w.thread.joinable()) w.thread.detach();
    }
    CQDLogManager::WriteLog(1, "CQDWorkerThreads::WaitAllDone %d worker threads still running, left to end", running);
    return false;
}
