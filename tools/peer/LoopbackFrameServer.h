// LoopbackFrameServer — the simplest target of a link on 127.0.0.1: it never speaks first (so no byte of
// its own can be taken for a proxy's reply), cuts the received stream into "VLT " frames and, by its mode,
// echoes each frame back, only counts the bytes, or never reads at all (to fill the client's send path).
//
// Threads: configure before Start; the counters and the recorded frames may be read from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "peer/LoopbackServer.h"

namespace peer {

class LoopbackFrameServer {
public:
    enum Mode {
        ECHO,     // every whole frame goes back to its sender
        SINK,     // bytes are read and counted, nothing is answered
        SILENT,   // nothing is read: the client's sends fill the buffers and then wait
    };

    explicit LoopbackFrameServer(Mode mode = ECHO) : m_mode(mode) {}
    ~LoopbackFrameServer() { Stop(); }

    bool Start(uint16_t port = 0, int backlog = 16);
    void Stop() { m_server.Stop(); }
    uint16_t Port() const { return m_server.Port(); }
    int Accepted() const { return m_server.Accepted(); }

    long long BytesReceived() const { return m_bytes.load(); }
    // The whole frames received so far, in order.
    std::vector<std::string> Frames() const;
    int FrameCount() const;

private:
    void Serve(platform::TcpSocket& conn);

    Mode m_mode;
    LoopbackServer m_server;
    std::atomic<long long> m_bytes{0};
    mutable std::mutex m_lock;
    std::vector<std::string> m_frames;
};

}  // namespace peer
