/*
 * Runs one Serve loop per accepted connection, on a LoopbackServer thread, and treats what arrives
 * by the mode fixed at construction. Received pieces add to the byte count; in echo mode they also
 * pass through a ring of that connection's own, and a frame taken out is recorded and then sent
 * back. The frame list is shared by the connections and by callers on other threads, so m_lock
 * guards it.
 */
#include "peer/LoopbackFrameServer.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "foundation/CQDBuffer.h"

namespace peer {

bool LoopbackFrameServer::Start(uint16_t port, int backlog)
{
    return m_server.Start([this](platform::TcpSocket& conn) { Serve(conn); }, port, backlog);
}

std::vector<std::string> LoopbackFrameServer::Frames() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_frames;
}

int LoopbackFrameServer::FrameCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_frames.size());
}

void LoopbackFrameServer::Serve(platform::TcpSocket& conn)
{
    if (m_mode == SILENT) {
        // Data is left unread on purpose; Stop() closes the connection.
        while (!m_server.Stopping() && conn.IsOpen()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
    }
    auto ring = std::make_unique<CQDBuffer>();
    std::vector<char> piece(65536);
    std::span<const uint8_t> frame;
    while (!m_server.Stopping()) {
        int n = conn.RecvTimeout(piece.data(), piece.size(), 50);
        // A time-out is not the end of the stream: the loop only goes round to look at Stopping()
        // again.
        if (n == platform::TcpSocket::kTimedOut) continue;
        if (n <= 0) return;
        m_bytes += n;
        if (m_mode == SINK) continue;
        int offset = 0;
        while (offset < n) {
            // Hand the ring what fits, take frames out, repeat: a piece may be larger than the ring's room.
            const int room = CQDBuffer::kSize - 1 - ring->GetBufferSize();
            const int take = std::min(room, n - offset);
            if (take > 0 && ring->WriteBuffer(piece.data() + offset, take) == take) offset += take;
            while (ring->GetAVLTFrameView(frame, kMaxFrame) > 0) {
                const char* bytes = reinterpret_cast<const char*>(frame.data());
                {
                    // The lock covers the record alone and is released before SendAll, so a slow
                    // receiver does not hold up Frames() or the other connections.
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_frames.emplace_back(bytes, frame.size());
                }
                if (conn.SendAll(bytes, frame.size(), 5000) < 0) return;
            }
        }
    }
}

}  // namespace peer
