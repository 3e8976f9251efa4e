// CQDLiveText — a text that may change after it was handed over: the text of a box that grows while the box is
// open (the messages one outage of the chat link lost). Whoever shows it reads it when it shows it and follows
// its changes from then on.
//
// Ownership: shared (std::shared_ptr) between whoever changes it and whoever shows it. Threads: any; one lock.
// The follower is called on the thread that changed the text, without the lock held.
#pragma once

#include <functional>
#include <mutex>
#include <string>

class CQDLiveText {
public:
    explicit CQDLiveText(std::string text) : m_text(std::move(text)) {}

    std::string Get() const;
    // Replaces the text and tells the follower.
    void Set(std::string text);
    // Called after each change from now on (one follower; empty: none).
    void Follow(std::function<void()> changed);

private:
    mutable std::mutex m_lock;
    std::string m_text;
    std::function<void()> m_follower;
};
