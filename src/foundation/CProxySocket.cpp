/*
 * Opens a TCP connection straight to a target, or through a proxy that is asked to open a tunnel,
 * and then sends and receives over it. SetProxy and CreateSocket come first, since ConnectViaProxy
 * fails without an open socket. ConnectViaProxy works out the target's address, keeps host,
 * address and port in members, connects to the proxy and hands over to the one handshake that fits
 * the configured kind. The handshakes build their requests from those members; when one fails the
 * socket is closed, so the caller is not left with a half-negotiated tunnel.
 */
#include "foundation/CProxySocket.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>

#include "foundation/CBase64Coding.h"
#include "foundation/CQDLogManager.h"

namespace {

// A host text that may go into a proxy request: letters, digits, '-' and '.', nothing else (no CR, LF,
// space or ':', which would change the request's meaning).
bool IsPlainHostText(const std::string& host)
{
    // The limit of 255 lets the length fit the single length byte of a SOCKS5 request. An empty
    // text is refused too.
    if (host.empty() || host.size() > 255) return false;
    for (unsigned char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.';
        if (!ok) return false;
    }
    return true;
}

const char* KindName(int kind)
{
    switch (kind) {
    case PROXY_SOCKS4: return "SOCKS4";
    case PROXY_SOCKS4A: return "SOCKS4a";
    case PROXY_SOCKS5: return "SOCKS5";
    case PROXY_HTTP: return "HTTP";
    default: return "unknown";
    }
}

}  // namespace

// Falls back to the text it was given, so a caller has to test the result for dotted form to learn
// whether the lookup worked.
std::string ResolveHostToDotted(const std::string& host)
{
    auto dotted = platform::ResolveIPv4(host);
    return dotted ? *dotted : host;
}

void CProxySocket::SetProxy(int kind, const char* proxyHost, int proxyPort, bool withCredentials, const char* user,
                            const char* password)
{
    m_proxy.kind = kind;
    m_proxy.host = proxyHost ? proxyHost : "";
    m_proxy.port = proxyPort;
    m_proxy.withCredentials = withCredentials;
    m_proxy.user = withCredentials && user ? user : "";
    m_proxy.password = withCredentials && password ? password : "";
}

void CProxySocket::SetProxy(const ProxySettings& proxy)
{
    SetProxy(proxy.kind, proxy.host.c_str(), proxy.port, proxy.withCredentials, proxy.user.c_str(),
             proxy.password.c_str());
}

bool CProxySocket::CreateSocket()
{
    if (!m_socket.Create()) {
        CQDLogManager::WriteLog(1, "CProxySocket::CreateSocket failed errno=%d", m_socket.LastError());
        return false;
    }
    if (m_noDelay && !m_socket.SetNoDelay(true))
        CQDLogManager::WriteLog(1, "CProxySocket::CreateSocket TCP_NODELAY refused errno=%d", m_socket.LastError());
    return true;
}

void CProxySocket::Close()
{
    m_socket.ShutdownAndClose();
}

int CProxySocket::Recv(char* buffer, int size, int waitMs)
{
    const int n = RecvOrClosed(buffer, size, waitMs);
    // Folds kPeerClosed (-2) into 0, so callers that must notice a hang-up use RecvOrClosed.
    return n == kPeerClosed ? 0 : n;
}

int CProxySocket::WaitReadable(int waitMs) { return m_socket.IsOpen() ? m_socket.WaitReadable(waitMs) : -1; }

int CProxySocket::RecvOrClosed(char* buffer, int size, int waitMs)
{
    if (!m_socket.IsOpen() || buffer == nullptr || size <= 0) return -1;
    const int n = m_socket.RecvTimeout(buffer, static_cast<size_t>(size), waitMs);
    if (n == platform::TcpSocket::kTimedOut) return 0;
    if (n == platform::TcpSocket::kClosed) return kPeerClosed;
    return n < 0 ? -1 : n;
}

int CProxySocket::Send(const char* bytes, int length)
{
    if (!m_socket.IsOpen() || length < 0 || (bytes == nullptr && length > 0)) return -1;
    return m_socket.SendAll(bytes, static_cast<size_t>(length), kSendChunkMs);
}

int CProxySocket::ConnectViaProxy(const char* host, int port, int timeoutSec)
{
    if (!m_socket.IsOpen()) return -1;
    const std::string target = host ? host : "";
    const int timeoutMs = timeoutSec * 1000;

    if (m_proxy.kind == PROXY_NONE) {
        if (m_socket.ConnectTimeout(target.c_str(), static_cast<uint16_t>(port), timeoutMs) != 0) {
            CQDLogManager::WriteLog(1, "CProxySocket::ConnectViaProxy [%s]-[%d] failed errno=%d", target.c_str(), port,
                                    m_socket.LastError());
            return -1;
        }
        return 0;
    }

    // The target: dotted text as it is; a name looked up here, or left to the proxy (not for SOCKS4).
    std::string dotted = target;
    // Only a name goes to the resolver. A failed lookup may hand the name back, which is why the
    // result is tested for dotted form again before it is parsed.
    if (!platform::IsDottedIPv4(target)) dotted = m_resolver ? m_resolver(target) : ResolveHostToDotted(target);
    in_addr addr{};
    // 0 stands for unresolved and makes the SOCKS4a and SOCKS5 handshakes send the name instead of
    // four address bytes.
    m_targetAddr = platform::IsDottedIPv4(dotted) && inet_pton(AF_INET, dotted.c_str(), &addr) == 1 ? addr.s_addr : 0;
    m_targetHost = target;
    m_targetPort = static_cast<uint16_t>(port);
    // Plain SOCKS4 has no field for a name, so without an address there is nothing to ask for;
    // giving up here saves the connect to the proxy.
    if (m_targetAddr == 0 && m_proxy.kind == PROXY_SOCKS4) {
        CQDLogManager::WriteLog(1, "CProxySocket::ConnectViaProxy SOCKS4 cannot reach unresolved [%s]", target.c_str());
        Close();
        return -1;
    }
    // Kinds 1 to 4 pass. This keeps the switch below complete, and no connection is opened for a
    // number it does not handle.
    if (m_proxy.kind < PROXY_SOCKS4 || m_proxy.kind > PROXY_HTTP) {
        CQDLogManager::WriteLog(1, "CProxySocket::ConnectViaProxy unknown proxy kind %d", m_proxy.kind);
        Close();
        return -1;
    }
    if (!platform::IsDottedIPv4(m_proxy.host)) {
        CQDLogManager::WriteLog(1, "CProxySocket::ConnectViaProxy proxy host [%s] is not a dotted IPv4 address",
                                m_proxy.host.c_str());
        Close();
        return -1;
    }
    if (m_socket.ConnectTimeout(m_proxy.host.c_str(), static_cast<uint16_t>(m_proxy.port), timeoutMs) != 0) {
        CQDLogManager::WriteLog(1, "CProxySocket::ConnectViaProxy proxy [%s]-[%d] connect failed errno=%d",
                                m_proxy.host.c_str(), m_proxy.port, m_socket.LastError());
        Close();
        return -1;
    }

    bool ok = false;
    switch (m_proxy.kind) {
    case PROXY_SOCKS4: ok = HandshakeSocks4(false); break;
    case PROXY_SOCKS4A: ok = HandshakeSocks4(true); break;
    case PROXY_SOCKS5: ok = HandshakeSocks5(); break;
    case PROXY_HTTP: ok = HandshakeHttp(); break;
    }
    if (!ok) {
        CQDLogManager::WriteLog(1, "CProxySocket::ConnectViaProxy %s handshake for [%s]-[%d] failed",
                                KindName(m_proxy.kind), target.c_str(), port);
        Close();
        return -1;
    }
    return 0;
}

bool CProxySocket::SendRequest(const std::string& bytes)
{
    return m_socket.SendAll(bytes.data(), bytes.size(), kSendChunkMs) == static_cast<int>(bytes.size());
}

bool CProxySocket::ReadReply(void* reply, int length)
{
    // The time limit applies to each call: a SOCKS5 negotiation reads up to five pieces, and each
    // gets its own 1000 ms.
    return m_socket.RecvExact(reply, static_cast<size_t>(length), kHandshakeReplyMs) == length;
}

// Request layout: version 4, command 1 (connect), port with the high byte first, four address
// bytes, then a user id ended by zero. Port 443 is sent as 01 BB. With allowName and no address,
// the name follows as a second zero-ended text.
bool CProxySocket::HandshakeSocks4(bool allowName)
{
    std::string req;
    req += '\x04';
    req += '\x01';
    req += static_cast<char>(m_targetPort >> 8);
    req += static_cast<char>(m_targetPort & 0xFF);
    if (m_targetAddr != 0) {
        req.append(reinterpret_cast<const char*>(&m_targetAddr), 4);
        req += '\0';                                   // empty user id
    } else {
        if (!allowName || !IsPlainHostText(m_targetHost)) return false;
        // The explicit 4 matters: the text begins with a zero byte, and without a count nothing
        // would be appended.
        req.append("\x00\x00\x00\x01", 4);             // 0.0.0.1: the proxy resolves the name that follows
        req += '\0';
        req += m_targetHost;
        req += '\0';
    }
    if (!SendRequest(req)) return false;
    unsigned char reply[8];
    if (!ReadReply(reply, sizeof(reply))) return false;
    // The reply is eight bytes: a zero, the result code, then port and address, which are not
    // used. 5A means the request was granted.
    return reply[0] == 0x00 && reply[1] == 0x5A;
}

bool CProxySocket::HandshakeSocks5()
{
    const bool auth = m_proxy.withCredentials;
    // Version 5, the number of methods, then the methods: 02 (user name and password) and 00
    // (none), or 00 alone without credentials. The lengths are given because the texts contain
    // zero bytes.
    if (!SendRequest(auth ? std::string("\x05\x02\x02\x00", 4) : std::string("\x05\x01\x00", 3))) return false;
    unsigned char method[2];
    if (!ReadReply(method, 2) || method[0] != 0x05) return false;
    // The proxy picks the method. With 02 and 00 offered it may choose 00, and then the user name
    // and password are not sent.
    if (method[1] == 0x02) {
        // Each text is preceded by a one-byte length, so more than 255 bytes could not be
        // described.
        if (!auth || m_proxy.user.size() > 255 || m_proxy.password.size() > 255) return false;
        std::string sub;
        sub += '\x01';
        sub += static_cast<char>(m_proxy.user.size());
        sub += m_proxy.user;
        sub += static_cast<char>(m_proxy.password.size());
        sub += m_proxy.password;
        if (!SendRequest(sub)) return false;
        unsigned char status[2];
        if (!ReadReply(status, 2) || status[0] != 0x01 || status[1] != 0x00) return false;
    } else if (method[1] != 0x00) {
        return false;                                  // FF (nothing acceptable) or a method never offered
    }

    std::string req("\x05\x01\x00", 3);
    if (m_targetAddr != 0) {
        req += '\x01';
        req.append(reinterpret_cast<const char*>(&m_targetAddr), 4);
    } else {
        if (!IsPlainHostText(m_targetHost)) return false;
        req += '\x03';
        req += static_cast<char>(m_targetHost.size());
        req += m_targetHost;
    }
    req += static_cast<char>(m_targetPort >> 8);
    req += static_cast<char>(m_targetPort & 0xFF);
    if (!SendRequest(req)) return false;

    // 05 00 00 ATYP, then the bound address by its type and the port: read all of it, so that nothing of the
    // reply is left in the tunnel.
    unsigned char head[4];
    if (!ReadReply(head, 4) || head[0] != 0x05 || head[1] != 0x00) return false;
    int rest = 0;
    if (head[3] == 0x01) {
        rest = 4 + 2;
    } else if (head[3] == 0x04) {
        rest = 16 + 2;
    } else if (head[3] == 0x03) {
        unsigned char len = 0;
        if (!ReadReply(&len, 1)) return false;
        // A bound name of 11 bytes leaves 13 to read: the name and a two-byte port.
        rest = len + 2;
    } else {
        return false;                                  // the reply's length cannot be known
    }
    unsigned char tail[16 + 255 + 2];
    return ReadReply(tail, rest);
}

// Asks the proxy by name even when an address was found: the request line carries m_targetHost, so
// the plain-text check comes first to keep the header lines intact.
bool CProxySocket::HandshakeHttp()
{
    if (!IsPlainHostText(m_targetHost)) {
        CQDLogManager::WriteLog(1, "CProxySocket::HandshakeHttp target host text refused");
        return false;
    }
    const std::string hostPort = m_targetHost + ":" + std::to_string(m_targetPort);
    std::string req = "CONNECT " + hostPort + " HTTP/1.1\r\nHost: " + hostPort + "\r\n";
    if (m_proxy.withCredentials) {
        // Basic credentials are standard Base64 on one line (RFC 7617), not the program's own flavour.
        const std::string token = CBase64Coding::EncodeStandard(m_proxy.user + ":" + m_proxy.password);
        req += "Authorization: Basic " + token + "\r\n";
        req += "Proxy-Authorization: Basic " + token + "\r\n";
    }
    req += "\r\n";
    if (req.size() > 32767 || !SendRequest(req)) return false;

    // The status block ends with an empty line; read up to it and not one byte beyond (the tunnel follows).
    constexpr size_t kMaxReply = 8192;
    std::string reply;
    // One deadline covers the whole reply, however many single-byte reads it takes; a proxy that
    // trickles bytes cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandshakeReplyMs);
    while (reply.size() < kMaxReply && (reply.size() < 4 || reply.compare(reply.size() - 4, 4, "\r\n\r\n") != 0)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        char c = 0;
        if (left.count() <= 0 || m_socket.RecvTimeout(&c, 1, static_cast<int>(left.count())) != 1) return false;
        reply += c;
    }
    // The loop also ends at 8192 bytes; only a reply that really finishes with the empty line
    // passes.
    if (reply.size() < 4 || reply.compare(reply.size() - 4, 4, "\r\n\r\n") != 0) return false;
    // "HTTP/1.x 2xx": the first digit of the status stands at index 9.
    return reply.size() >= 10 && reply[9] == '2';
}
