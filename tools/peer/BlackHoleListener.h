// BlackHoleListener — a port on 127.0.0.1 where a connect neither succeeds nor fails: it listens with a
// backlog of 0 and fills its accept queue with one connection of its own that nobody accepts. The kernel
// then drops further SYNs (tcp_abort_on_overflow is 0 by default), so a client's connect waits until its
// own time-out, as against a server that is down behind a silent network.
//
// Start() checks this: a probe connect must run into its time-out (not be refused); false otherwise, and
// the test can say that this machine cannot make one.
//
// Threads: Start/Stop on the owning thread; no thread of its own. Ownership: the sockets.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/TcpSocket.h"

namespace peer {

class BlackHoleListener {
public:
    BlackHoleListener() = default;
    ~BlackHoleListener() { Stop(); }
    BlackHoleListener(const BlackHoleListener&) = delete;
    BlackHoleListener& operator=(const BlackHoleListener&) = delete;

    // Listens on an ephemeral port and fills the queue; true when a probe connect then timed out after
    // probeMs.
    bool Start(int probeMs = 200);
    void Stop();
    uint16_t Port() const { return m_port; }

private:
    platform::TcpSocket m_listener;
    platform::TcpSocket m_filler;   // the connection left in the accept queue
    uint16_t m_port = 0;
};

}  // namespace peer
