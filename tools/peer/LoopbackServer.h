// LoopbackServer — the listening half of every test peer: listens on 127.0.0.1 (an ephemeral port unless
// one is asked for), accepts, and runs a handler on its own thread for each connection. Stop() (or the
// destructor) closes the listener and every accepted connection, which ends the handlers' waits, and joins
// all threads, so a test leaves no thread or descriptor behind.
//
// Handlers wait with short time-outs and look at Stopping() between waits.
//
// Threads: Start/Stop from the owning (test) thread; handlers run on the server's threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/TcpSocket.h"

namespace peer {

class LoopbackServer {
public:
    using Handler = std::function<void(platform::TcpSocket& conn)>;

    LoopbackServer() = default;
    virtual ~LoopbackServer() { Stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Listens and starts accepting; false when the port cannot be had.
    bool Start(Handler handler, uint16_t port = 0, int backlog = 16);
    void Stop();
    uint16_t Port() const { return m_port; }
    bool Stopping() const { return m_stopping.load(); }
    int Accepted() const { return m_accepted.load(); }

private:
    void AcceptLoop();

    Handler m_handler;
    platform::TcpSocket m_listener;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_accepted{0};
    std::thread m_acceptThread;
    std::mutex m_lock;
    std::vector<std::shared_ptr<platform::TcpSocket>> m_conns;
    std::vector<std::thread> m_threads;
};

}  // namespace peer
