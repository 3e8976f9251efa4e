// CQDBoxQueue — questions and notices of one kind that wait for the user (the server's notices, flock
// invitations): shown one at a time, in arrival order, by one worker thread (CQDWorkerThreads), from a
// queue of bounded length. What arrives while the queue is full is not queued (logged; the caller drops it
// or answers it otherwise), so a server that floods the client with them costs one thread and the boxes
// of one queue, never a thread and a box per frame.
//
// The worker starts with the first job and ends when the queue is empty; the next job starts a new one.
// Jobs must hold no pointer to an object that may go before them (they hold the owner's "alive" block).
//
// Ownership: the queue's state is shared with its worker; destroying the queue drops the jobs still
// waiting (the one being shown finishes). Threads: any.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class CQDBoxQueue {
public:
    // How many notices may wait behind the one on screen.
    static constexpr std::size_t kWaitingBoxes = 16;

    CQDBoxQueue(std::string kind, std::size_t capacity);
    ~CQDBoxQueue();
    CQDBoxQueue(const CQDBoxQueue&) = delete;
    CQDBoxQueue& operator=(const CQDBoxQueue&) = delete;

    // Queues the job; false when the queue is full (the job is not queued; logged) or no thread can run it.
    bool Push(std::function<void()> job);
    // Drops the jobs still waiting.
    void Clear();

private:
    struct State;
    static void Work(const std::shared_ptr<State>& state);
    std::shared_ptr<State> m_state;
};
