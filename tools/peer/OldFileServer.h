// OldFileServer — the test file server of the older protocol (types 220, 221, 191, 192 and 122) on
// 127.0.0.1. A receiving link's log-in (direction 1) is answered with its own 33 bytes and a fresh server
// value at 29; a sending link's log-in (direction 2) names that value, is answered with its own bytes and is
// paired with that receiving link; blocks and page queries go from each sending link to its pair. Pings go to every connection.
//
// Faults: drop the data block of one number once (a lost block); answer only the first receiving link of
// a transfer (the sender then has a single link).
//
// Threads: Start/Stop on the owner's thread; everything else from any thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "peer/LoopbackServer.h"
#include "peer/PeerFrame.h"

namespace peer {

class OldFileServer {
public:
    OldFileServer() = default;
    ~OldFileServer() { Stop(); }
    OldFileServer(const OldFileServer&) = delete;
    OldFileServer& operator=(const OldFileServer&) = delete;

    bool Start(uint16_t port = 0);
    void Stop() { m_server.Stop(); }
    uint16_t Port() const { return m_server.Port(); }

    void SetPingIntervalMs(int ms) { m_pingMs.store(ms); }
    void SetDropBlockOnce(int number) { m_dropNumber.store(number); }
    void SetSingleLink(bool single) { m_singleLink.store(single); }
    int Logins() const { return m_logins.load(); }
    int Relayed() const { return m_relayed.load(); }

private:
    struct Conn;
    void Serve(platform::TcpSocket& socket);
    void OnFrame(const std::shared_ptr<Conn>& conn, const PeerFrame& frame);
    bool Write(const std::shared_ptr<Conn>& conn, uint16_t type, const std::vector<uint8_t>& body);

    LoopbackServer m_server;
    std::atomic<int> m_pingMs{1000};
    std::atomic<int> m_dropNumber{-1};
    std::atomic<bool> m_singleLink{false};
    std::atomic<int> m_logins{0};
    std::atomic<int> m_relayed{0};
    std::atomic<int32_t> m_nextValue{7001};
    std::mutex m_lock;
    std::map<int32_t, std::weak_ptr<Conn>> m_receivers;     // by server value
    std::map<int32_t, int> m_linksPerTransfer;               // receiving links answered per transfer
};

}  // namespace peer
