// ThrottleRelay — a relay on 127.0.0.1 that passes each connection on to one target on 127.0.0.1, the client's
// bytes at a bounded pace (a slow uplink), the target's at once. The end of one side's stream is passed on as
// the end of the other's (a half close, shutdown of the write side), so a client that shuts its write side is
// seen doing so by the target once every byte before it has been passed on; a connection ends once both
// directions have. A reset of either side resets the other.
//
// Threads: configure and Start/Stop on the owning (test) thread; the counters from any thread. Each
// connection runs on a thread of the listener and one of its own for the target's direction. Ownership: the
// listener and its connections.
#pragma once

#include <atomic>
#include <cstdint>

#include "peer/LoopbackServer.h"

namespace peer {

class ThrottleRelay {
public:
    // The client's bytes at most `bytesPerSecond` (in slices of a tenth of it every 100 ms; 0: at once).
    ThrottleRelay(uint16_t targetPort, int bytesPerSecond) : m_targetPort(targetPort), m_pace(bytesPerSecond) {}
    ~ThrottleRelay() { Stop(); }
    ThrottleRelay(const ThrottleRelay&) = delete;
    ThrottleRelay& operator=(const ThrottleRelay&) = delete;

    bool Start(uint16_t port = 0);
    void Stop() { m_server.Stop(); }
    uint16_t Port() const { return m_server.Port(); }
    int Accepted() const { return m_server.Accepted(); }
    // Bytes passed on from the clients to the target, all connections together.
    uint64_t PassedUp() const { return m_up.load(); }

private:
    void Serve(platform::TcpSocket& client);

    uint16_t m_targetPort;
    int m_pace;
    LoopbackServer m_server;
    std::atomic<uint64_t> m_up{0};
};

}  // namespace peer
