/*
 * Pairs sending links with receiving links and relays blocks between them, one Serve loop per
 * connection. A receiving link's log-in stores its Conn in m_receivers under a fresh value; a
 * sending link that names this value gets a weak pointer to that Conn, and its blocks are written
 * there from the sender's own thread. The receiving link therefore has to log in first. m_lock
 * guards the two maps, and each Conn has its own lock for writing.
 */
#include "peer/OldFileServer.h"

#include <chrono>
#include <cstring>

namespace peer {

namespace {

constexpr uint16_t kLoginReq = 220, kLoginRsp = 221, kPing = 191, kBlock = 122;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

struct OldFileServer::Conn {
    platform::TcpSocket* socket = nullptr;
    std::mutex writeLock;
    std::weak_ptr<Conn> pair;        // a sending link's receiving link
    std::atomic<bool> open{true};
};

bool OldFileServer::Start(uint16_t port)
{
    return m_server.Start([this](platform::TcpSocket& socket) { Serve(socket); }, port);
}

bool OldFileServer::Write(const std::shared_ptr<Conn>& conn, uint16_t type, const std::vector<uint8_t>& body)
{
    if (!conn || !conn->open.load()) return false;
    const std::vector<uint8_t> bytes = EncodeFrame(type, body);
    // The link's own thread (pings, answers) and its senders' threads (relayed blocks) write to
    // one socket; the lock keeps their frames from mixing.
    std::lock_guard<std::mutex> guard(conn->writeLock);
    return conn->socket->SendAll(bytes.data(), bytes.size(), 5000) >= 0;
}

void OldFileServer::Serve(platform::TcpSocket& socket)
{
    auto conn = std::make_shared<Conn>();
    conn->socket = &socket;
    PeerFrameReader reader;
    std::vector<uint8_t> piece(65536);
    int64_t lastPing = NowMs();
    while (!m_server.Stopping()) {
        const int n = socket.RecvTimeout(piece.data(), piece.size(), 20);
        // Checked before the receive result is looked at, so a link busy with data is pinged as
        // well as an idle one.
        if (NowMs() - lastPing >= m_pingMs.load()) {
            Write(conn, kPing, {});
            lastPing = NowMs();
        }
        if (n == platform::TcpSocket::kTimedOut) continue;
        if (n <= 0) break;
        reader.Append(piece.data(), static_cast<std::size_t>(n));
        while (auto frame = reader.Next()) OnFrame(conn, *frame);
    }
    conn->open.store(false);
}

void OldFileServer::OnFrame(const std::shared_ptr<Conn>& conn, const PeerFrame& frame)
{
    if (frame.type == kLoginReq && frame.body.size() >= 33) {
        ++m_logins;
        const uint8_t direction = frame.body[24];
        const int32_t transfer = static_cast<int32_t>(ReadU32(frame.body, 25));
        const int32_t value = static_cast<int32_t>(ReadU32(frame.body, 29));
        if (direction == 1) {
            std::vector<uint8_t> answer(frame.body.begin(), frame.body.begin() + 33);
            const int32_t fresh = m_nextValue++;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // Links are counted only while the switch is on. An unanswered link still uses up
                // a value: if the first got 7001, the silent second took 7002.
                if (m_singleLink.load() && m_linksPerTransfer[transfer]++ > 0) return;
                // Registered before the answer goes out, since a sender may name the value as soon
                // as the receiver has it.
                m_receivers[fresh] = conn;
            }
            std::memcpy(answer.data() + 29, &fresh, 4);
            Write(conn, kLoginRsp, answer);
        } else {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                auto it = m_receivers.find(value);
                // With an unknown value the pair stays empty: the log-in is still answered, but
                // Write refuses the blocks and they are not counted as relayed.
                if (it != m_receivers.end()) conn->pair = it->second;
            }
            // The sending link's log-in is answered too (its answer is not read, only taken as the log-in).
            Write(conn, kLoginRsp, std::vector<uint8_t>(frame.body.begin(), frame.body.begin() + 33));
        }
        return;
    }
    if (frame.type == kBlock && frame.body.size() >= 42) {
        const uint16_t number = ReadU16(frame.body, 30);
        const uint32_t flag = ReadU32(frame.body, 36);
        int drop = number;
        // The exchange matches and disarms in one step, so one block is lost even with several
        // senders. With 5 set, the first block 5 whose flag is 1 is dropped and its repeat passes;
        // the idle -1 matches no 16-bit number.
        if (flag == 1 && m_dropNumber.compare_exchange_strong(drop, -1)) return;
        if (Write(conn->pair.lock(), kBlock, frame.body)) ++m_relayed;
    }
}

}  // namespace peer
