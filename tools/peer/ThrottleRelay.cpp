/*
 * Runs each accepted connection as two pumps, the client's direction on the thread that called
 * Serve and the target's on a second one. They share the reset flag: an orderly end stops one pump
 * and leaves the other running, while an error or a stop of the server sets the flag and ends
 * both.
 */
#include "peer/ThrottleRelay.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace peer {

bool ThrottleRelay::Start(uint16_t port)
{
    return m_server.Start([this](platform::TcpSocket& client) { Serve(client); }, port);
}

void ThrottleRelay::Serve(platform::TcpSocket& client)
{
    platform::TcpSocket target;
    if (!target.Create() || target.ConnectTimeout("127.0.0.1", m_targetPort, 2000) != 0)
        return;
    std::atomic<bool> reset{false};
    // One direction: read, pass on (paced when asked), and at the end of the stream shut the other side's
    // writing. An error ends both: the other direction's wait ends with the close below.
    auto pump = [this, &reset](platform::TcpSocket& from, platform::TcpSocket& to, int pace, std::atomic<uint64_t>* counted) {
        std::vector<char> buf(65536);
        auto slice = std::chrono::steady_clock::now();
        while (!reset.load() && !m_server.Stopping()) {
            std::size_t most = buf.size();
            if (pace > 0) {
                std::this_thread::sleep_until(slice);
                slice += std::chrono::milliseconds(100);
                most = std::max<std::size_t>(1, static_cast<std::size_t>(pace) / 10);
            }
            const int n = from.RecvTimeout(buf.data(), most, 50);
            if (n == platform::TcpSocket::kTimedOut) {
                // Nothing came in this slice, so the next read starts at once instead of waiting
                // out the remaining 50 ms.
                if (pace > 0) slice = std::chrono::steady_clock::now();
                continue;
            }
            if (n == platform::TcpSocket::kClosed) {
                to.ShutdownWrite();
                return;
            }
            if (n < 0 || to.SendAll(buf.data(), static_cast<std::size_t>(n), 5000) < 0) {
                reset = true;
                return;
            }
            if (counted) *counted += static_cast<uint64_t>(n);
        }
        // Reached when the other pump has set the flag or the server is stopping, so a stop also
        // ends both connections with a reset.
        reset = true;
    };
    std::thread down([&] { pump(target, client, 0, nullptr); });
    pump(client, target, m_pace, &m_up);
    // The second thread refers to the locals of this call, so it must be finished before they are
    // closed or go away.
    down.join();
    if (reset.load()) {
        client.SetResetOnClose();
        target.SetResetOnClose();
    }
    target.ShutdownAndClose();
}

}  // namespace peer
