/*
 * Plays the proxy's side of one handshake per connection and then carries bytes between client and
 * target. Serve picks the handshake for the scripted kind; the handshake takes its input through
 * Read, which records it, answers through Reply and has Lookup turn the asked host into a loopback
 * address. Only a handshake that returns true leads on to Relay, whose traffic is not recorded; a
 * failed one goes to WaitForClose. The script is only read while serving, whereas the recorded
 * bytes and the last target are shared between threads under m_lock.
 */
#include "peer/TestProxy.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace peer {
namespace {

constexpr int kReadMs = 3000;    // a client that stalls longer than this mid-request is dropped

bool IsLoopback(const std::string& dotted)
{
    in_addr addr{};
    return inet_pton(AF_INET, dotted.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

std::string DottedOf(const unsigned char* a)
{
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

}  // namespace

std::string TestProxy::Handshake() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_handshake;
}

std::string TestProxy::LastTarget() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastTarget;
}

void TestProxy::Record(const void* bytes, size_t len)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_handshake.append(static_cast<const char*>(bytes), len);
}

bool TestProxy::Read(platform::TcpSocket& c, void* buf, size_t len)
{
    const int got = c.RecvExact(buf, len, kReadMs);
    // When RecvExact gives a short count, those bytes are recorded before the failure is reported,
    // so a test also sees an unfinished request.
    if (got > 0) Record(buf, static_cast<size_t>(got));
    return got == static_cast<int>(len);
}

// Takes one byte at a time so that nothing behind the zero is consumed; it belongs to the next
// field or to the tunnel. The zero is not stored, and a text without one in its first 1024 bytes
// fails.
bool TestProxy::ReadUntilZero(platform::TcpSocket& c, std::string& out)
{
    for (int i = 0; i < 1024; ++i) {
        char ch;
        if (!Read(c, &ch, 1)) return false;
        if (ch == '\0') return true;
        out += ch;
    }
    return false;
}

// The delay comes before every reply, so a SOCKS5 handshake with a password waits three times: 200
// ms adds up to 600 ms. In pieces, an 8-byte SOCKS4 reply goes out as 1 byte and then 7.
void TestProxy::Reply(platform::TcpSocket& c, const std::string& bytes)
{
    if (m_script.replyDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_script.replyDelayMs));
    if (m_script.replyInPieces && bytes.size() > 1) {
        c.SendAll(bytes.data(), 1, 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        c.SendAll(bytes.data() + 1, bytes.size() - 1, 1000);
        return;
    }
    c.SendAll(bytes.data(), bytes.size(), 1000);
}

void TestProxy::WaitForClose(platform::TcpSocket& c)
{
    // Keep recording whatever still arrives (a test checks that nothing does) until the client goes.
    char buf[256];
    while (!m_server.Stopping()) {
        int n = c.RecvTimeout(buf, sizeof(buf), 50);
        if (n == platform::TcpSocket::kTimedOut) continue;
        if (n <= 0) return;
        Record(buf, static_cast<size_t>(n));
    }
}

bool TestProxy::Lookup(const std::string& host, std::string& ip) const
{
    auto it = m_script.names.find(host);
    ip = it != m_script.names.end() ? it->second : host;
    return IsLoopback(ip);   // this proxy reaches nothing but the loopback network
}

void TestProxy::Serve(platform::TcpSocket& client)
{
    if (m_script.fault == CLOSE_AT_ONCE) return;
    std::string ip;
    uint16_t port = 0;
    bool ok = false;
    switch (m_script.kind) {
    case SOCKS4:
    case SOCKS4A: ok = ServeSocks4(client, ip, port); break;
    case SOCKS5: ok = ServeSocks5(client, ip, port); break;
    case HTTP: ok = ServeHttp(client, ip, port); break;
    }
    // A failed handshake keeps the connection open until the client leaves or the server stops;
    // this is also how the SILENT fault leaves a client waiting.
    if (!ok) {
        WaitForClose(client);
        return;
    }
    platform::TcpSocket target;
    if (!target.Create() || target.ConnectTimeout(ip.c_str(), port, 2000) != 0) return;
    ++m_tunnels;
    Relay(client, target);
}

bool TestProxy::ServeSocks4(platform::TcpSocket& c, std::string& ip, uint16_t& port)
{
    unsigned char head[8];
    std::string user, name;
    if (!Read(c, head, sizeof(head)) || !ReadUntilZero(c, user)) return false;
    port = static_cast<uint16_t>(head[2] << 8 | head[3]);
    // An address 0.0.0.x with x not zero marks a SOCKS4a request, whose host name follows the zero
    // that ends the user. Kind SOCKS4 does not read that name and refuses the request below.
    const bool byName = head[4] == 0 && head[5] == 0 && head[6] == 0 && head[7] != 0;
    if (byName && m_script.kind == SOCKS4A && !ReadUntilZero(c, name)) return false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lastTarget = (byName ? name : DottedOf(head + 4)) + ":" + std::to_string(port);
    }
    if (m_script.fault == SILENT) return false;
    const bool reachable = byName ? (m_script.kind == SOCKS4A && Lookup(name, ip)) : Lookup(DottedOf(head + 4), ip);
    // The length is given because the text holds zero bytes; without it the string would stop at
    // the first one and be empty. 5A grants the request, 5B refuses it.
    std::string reply("\x00\x5A\x00\x00\x00\x00\x00\x00", 8);
    if (m_script.fault == WRONG_VERSION) reply[0] = 0x04;
    if (m_script.fault == REJECT || !reachable || head[0] != 4 || head[1] != 1) reply[1] = 0x5B;
    Reply(c, reply);
    return reply[0] == 0 && reply[1] == 0x5A;
}

bool TestProxy::ServeSocks5(platform::TcpSocket& c, std::string& ip, uint16_t& port)
{
    unsigned char greet[2];
    if (!Read(c, greet, 2) || greet[0] != 5 || greet[1] == 0) return false;
    std::string methods(greet[1], '\0');
    if (!Read(c, methods.data(), methods.size())) return false;
    if (m_script.fault == SILENT) return false;
    const char wanted = m_script.requireAuth ? '\x02' : '\x00';
    const bool offered = methods.find(wanted) != std::string::npos;
    std::string choice("\x05", 1);
    // Answers with the one method this script accepts, or FF when the client's list lacks it: with
    // requireAuth set, a client that offers only 00 is refused.
    choice += m_script.fault == NO_METHOD || !offered ? '\xFF' : wanted;
    if (m_script.fault == WRONG_VERSION) choice[0] = 0x04;
    Reply(c, choice);
    if (choice[0] != 5 || choice[1] == '\xFF') return false;

    if (wanted == '\x02') {
        unsigned char ver[2];
        std::string user, pass;
        unsigned char plen = 0;
        if (!Read(c, ver, 2) || ver[0] != 1) return false;
        user.resize(ver[1]);
        if (!user.empty() && !Read(c, user.data(), user.size())) return false;
        if (!Read(c, &plen, 1)) return false;
        pass.resize(plen);
        if (!pass.empty() && !Read(c, pass.data(), pass.size())) return false;
        const bool good = m_script.fault != AUTH_FAILURE && user == m_script.user && pass == m_script.password;
        Reply(c, std::string(good ? "\x01\x00" : "\x01\x01", 2));
        if (!good) return false;
    }

    unsigned char req[4];
    if (!Read(c, req, 4) || req[0] != 5 || req[1] != 1) return false;
    std::string host;
    if (req[3] == 1) {
        unsigned char a[4];
        if (!Read(c, a, 4)) return false;
        host = DottedOf(a);
    } else if (req[3] == 3) {
        unsigned char len = 0;
        if (!Read(c, &len, 1)) return false;
        host.resize(len);
        if (!Read(c, host.data(), host.size())) return false;
    } else {
        return false;
    }
    unsigned char p[2];
    if (!Read(c, p, 2)) return false;
    port = static_cast<uint16_t>(p[0] << 8 | p[1]);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lastTarget = host + ":" + std::to_string(port);
    }
    const bool reachable = Lookup(host, ip);
    std::string reply("\x05\x00\x00\x01\x7F\x00\x00\x01\x00\x00", 10);
    reply[8] = static_cast<char>(p[0]);
    reply[9] = static_cast<char>(p[1]);
    if (m_script.fault == REJECT || !reachable) reply = std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    Reply(c, reply);
    return reply[1] == 0;
}

bool TestProxy::ServeHttp(platform::TcpSocket& c, std::string& ip, uint16_t& port)
{
    std::string request;
    // Byte by byte, so that reading stops right behind the blank line and what the client sends
    // next is left for the tunnel.
    while (request.size() < 16384 && (request.size() < 4 || request.compare(request.size() - 4, 4, "\r\n\r\n") != 0)) {
        char ch;
        if (!Read(c, &ch, 1)) return false;
        request += ch;
    }
    if (m_script.fault == SILENT) return false;
    // "CONNECT host:port HTTP/1.1"
    std::string hostPort;
    if (request.rfind("CONNECT ", 0) == 0) {
        // For "CONNECT gw.test:443 HTTP/1.1" the space is found at 19, and substr(8, 11) gives
        // gw.test:443.
        const size_t end = request.find(' ', 8);
        if (end != std::string::npos) hostPort = request.substr(8, end - 8);
    }
    const size_t colon = hostPort.rfind(':');
    if (colon == std::string::npos) return false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lastTarget = hostPort;
    }
    port = static_cast<uint16_t>(std::atoi(hostPort.c_str() + colon + 1));
    const bool reachable = Lookup(hostPort.substr(0, colon), ip);
    bool authorised = true;
    if (m_script.requireAuth) {
        // The line ends on both sides are part of the search, so the token must match whole: a
        // longer one that merely begins with it is not accepted.
        authorised = request.find("\r\nProxy-Authorization: Basic " + m_script.basicToken + "\r\n") != std::string::npos;
    }
    if (m_script.fault == AUTH_FAILURE || m_script.fault == REJECT || !authorised || !reachable) {
        Reply(c, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"t\"\r\n\r\n");
        return false;
    }
    Reply(c, m_script.http10 ? "HTTP/1.0 200 OK\r\n\r\n" : "HTTP/1.1 200 Connection established\r\n\r\n");
    return true;
}

void TestProxy::Relay(platform::TcpSocket& client, platform::TcpSocket& target)
{
    // The end of either direction sets done, which stops the other at its next check, so a half
    // close ends the whole tunnel. The second thread uses this flag and the caller's sockets by
    // reference and must be joined before returning.
    std::atomic<bool> done{false};
    auto pump = [this, &done](platform::TcpSocket& from, platform::TcpSocket& to) {
        std::vector<char> buf(65536);
        while (!done.load() && !m_server.Stopping()) {
            int n = from.RecvTimeout(buf.data(), buf.size(), 50);
            if (n == platform::TcpSocket::kTimedOut) continue;
            if (n <= 0 || to.SendAll(buf.data(), static_cast<size_t>(n), 5000) < 0) break;
        }
        done = true;
    };
    std::thread back([&] { pump(target, client); });
    pump(client, target);
    back.join();
}

}  // namespace peer
