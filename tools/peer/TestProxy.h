// TestProxy — a configurable proxy on 127.0.0.1 that speaks SOCKS4, SOCKS4a, SOCKS5 (with RFC 1929 user
// name and password) or HTTP CONNECT (with Basic credentials), and relays to a target on the loopback
// network only (127.0.0.0/8; names come from its own small table, never from a name server).
//
// Every byte a client sends during the handshake is recorded, so a test can compare requests byte for byte.
// Each reply goes out in one send unless the script asks for it in pieces. Faults a script can ask for:
// closing without an answer, never answering, a wrong version, a failed authentication, a refusal, a delay.
//
// Threads: configure before Start; the recorded bytes may be read from any thread.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "peer/LoopbackServer.h"

namespace peer {

class TestProxy {
public:
    enum Kind { SOCKS4 = 1, SOCKS4A = 2, SOCKS5 = 3, HTTP = 4 };

    enum Fault {
        NONE,
        CLOSE_AT_ONCE,    // accept, then close without a word
        SILENT,           // read the request, never answer
        WRONG_VERSION,    // SOCKS: the reply carries a wrong version byte
        AUTH_FAILURE,     // SOCKS5: 01 01 to the user name and password; HTTP: 407
        REJECT,           // SOCKS4 5B, SOCKS5 05 05, HTTP 407
        NO_METHOD,        // SOCKS5: 05 FF to the greeting
    };

    struct Script {
        Kind kind = SOCKS5;
        Fault fault = NONE;
        bool requireAuth = false;        // SOCKS5 picks method 02; HTTP checks Proxy-Authorization
        std::string user, password;      // SOCKS5: what the client must send
        std::string basicToken;          // HTTP: the Base64 text "Proxy-Authorization: Basic" must carry
        bool replyInPieces = false;      // every reply in two sends, 100 ms apart
        int replyDelayMs = 0;
        bool http10 = false;             // "HTTP/1.0 200 OK" instead of "HTTP/1.1 200 Connection established"
        std::map<std::string, std::string> names{{"gw.test", "127.0.0.1"}};
    };

    explicit TestProxy(Script script) : m_script(std::move(script)) {}
    ~TestProxy() { Stop(); }

    bool Start(uint16_t port = 0) { return m_server.Start([this](platform::TcpSocket& c) { Serve(c); }, port); }
    void Stop() { m_server.Stop(); }
    uint16_t Port() const { return m_server.Port(); }
    int Accepted() const { return m_server.Accepted(); }

    // Every byte received before the tunnel was set up, all connections together.
    std::string Handshake() const;
    // The target the last CONNECT named ("host:port" as asked, name or dotted).
    std::string LastTarget() const;
    // Connections that reached the relaying stage.
    int Tunnels() const { return m_tunnels.load(); }

private:
    void Serve(platform::TcpSocket& client);
    // Each returns the loopback target's dotted address and port on success.
    bool ServeSocks4(platform::TcpSocket& c, std::string& ip, uint16_t& port);
    bool ServeSocks5(platform::TcpSocket& c, std::string& ip, uint16_t& port);
    bool ServeHttp(platform::TcpSocket& c, std::string& ip, uint16_t& port);
    void Relay(platform::TcpSocket& client, platform::TcpSocket& target);

    bool Read(platform::TcpSocket& c, void* buf, size_t len);
    bool ReadUntilZero(platform::TcpSocket& c, std::string& out);
    void Reply(platform::TcpSocket& c, const std::string& bytes);
    void WaitForClose(platform::TcpSocket& c);
    bool Lookup(const std::string& host, std::string& ip) const;
    void Record(const void* bytes, size_t len);

    Script m_script;
    LoopbackServer m_server;
    mutable std::mutex m_lock;
    std::string m_handshake;
    std::string m_lastTarget;
    std::atomic<int> m_tunnels{0};
};

}  // namespace peer
