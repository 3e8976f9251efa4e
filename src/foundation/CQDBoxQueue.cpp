/*
 * Runs queued jobs one after another on a worker that exists only while there is work. Push adds a
 * job under the lock and starts a worker if none is running; Work takes jobs from the front until
 * the queue is empty. Both rely on the running flag, which changes only under the lock.
 */
#include "foundation/CQDBoxQueue.h"

#include <deque>
#include <mutex>

#include "foundation/CQDLogManager.h"
#include "foundation/CQDWorkerThreads.h"

struct CQDBoxQueue::State {
    std::string kind;
    std::size_t capacity = 0;
    mutable std::mutex lock;
    std::deque<std::function<void()>> jobs;
    bool running = false;      // a worker is showing the jobs
    int dropped = 0;
};

CQDBoxQueue::CQDBoxQueue(std::string kind, std::size_t capacity) : m_state(std::make_shared<State>())
{
    m_state->kind = std::move(kind);
    m_state->capacity = capacity;
}

CQDBoxQueue::~CQDBoxQueue() { Clear(); }

bool CQDBoxQueue::Push(std::function<void()> job)
{
    std::shared_ptr<State> state = m_state;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        if (state->jobs.size() >= state->capacity) {
            // Logged at the first drop and then once per thousand, so a flood does not flood the log too.
            if (state->dropped++ % 1000 == 0)
                CQDLogManager::WriteLog(1, "CQDBoxQueue::Push %s queue full (%d waiting): not queued, %d so far",
                                        state->kind.c_str(), static_cast<int>(state->jobs.size()), state->dropped);
            return false;
        }
        state->jobs.push_back(std::move(job));
        if (state->running)
            return true;
        state->running = true;
    }
    // The lambda holds its own reference to the state, so the worker can go on after the queue
    // object is gone.
    if (CQDWorkerThreads::Start([state] { Work(state); }))
        return true;
    std::lock_guard<std::mutex> guard(state->lock);
    CQDLogManager::WriteLog(1, "CQDBoxQueue::Push %s: no thread, %d not shown", state->kind.c_str(),
                            static_cast<int>(state->jobs.size()));
    state->dropped += static_cast<int>(state->jobs.size());
    state->jobs.clear();
    // With the flag cleared, the next Push tries for a worker again.
    state->running = false;
    return false;
}

void CQDBoxQueue::Work(const std::shared_ptr<State>& state)
{
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            // Finding the queue empty and clearing running happen under one lock, so a concurrent
            // Push either has its job taken here or starts a new worker.
            if (state->jobs.empty()) {
                state->running = false;
                return;
            }
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        // Runs unlocked, so other threads can push while a job is busy.
        job();
    }
}

void CQDBoxQueue::Clear()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        dropped.swap(m_state->jobs);
    }
    // The jobs (and what they hold) go outside the lock.
}
