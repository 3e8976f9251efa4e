// CProxySocket — a TCP socket that reaches its target directly or through a proxy: SOCKS4, SOCKS4a, SOCKS5
// (with user name and password, RFC 1928/1929) or HTTP CONNECT (with Basic credentials). The proxy itself is
// given as dotted IPv4 text; a name there fails the connection.
//
// Every handshake sends its whole request and then reads exactly the reply the protocol defines (a reply
// that arrives in pieces is put together within the reply's time-out, and no byte after it is taken from
// the tunnel).
//
// Threads: one thread configures and connects; afterwards one thread may receive while another sends, and
// any thread may Close(), which ends their waits. Ownership: owns its platform socket.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/TcpSocket.h"

// Proxy kinds, as the configuration numbers them.
enum ProxyKind {
    PROXY_NONE = 0,
    PROXY_SOCKS4 = 1,
    PROXY_SOCKS4A = 2,
    PROXY_SOCKS5 = 3,
    PROXY_HTTP = 4,
};

// The proxy a socket goes through.
struct ProxySettings {
    int kind = PROXY_NONE;
    std::string host;              // dotted IPv4 text
    int port = 0;
    bool withCredentials = false;  // user and password are used only when set
    std::string user;              // GBK bytes, as configured
    std::string password;
};

// Turns a host text into dotted IPv4 text; returns the text unchanged when it cannot be resolved.
using HostResolver = std::function<std::string(const std::string& host)>;

// The resolver used when none is given: the platform's IPv4 lookup.
std::string ResolveHostToDotted(const std::string& host);

class CProxySocket {
public:
    static constexpr int kHandshakeReplyMs = 1000;     // each handshake reply must be complete within this
    static constexpr int kSendChunkMs = 20000;         // each chunk of a send waits at most this long for room

    CProxySocket() = default;
    virtual ~CProxySocket() = default;
    CProxySocket(const CProxySocket&) = delete;
    CProxySocket& operator=(const CProxySocket&) = delete;

    // Keeps kind, host and port; user and password only with credentials.
    void SetProxy(int kind, const char* proxyHost, int proxyPort, bool withCredentials, const char* user,
                  const char* password);
    void SetProxy(const ProxySettings& proxy);
    // The lookup of target names (tests and the data manager replace it).
    void SetResolver(HostResolver resolver) { m_resolver = std::move(resolver); }

    // A new socket (any old one is closed first). False on failure.
    bool CreateSocket();
    // Sockets made from now on write every frame at once (TCP_NODELAY) rather than holding a small write
    // until the far end acknowledges the one before: for links that wait on answers to what they stream.
    void SetNoDelay(bool on) { m_noDelay = on; }
    // Connects to host:port directly or through the proxy, each connect waiting at most timeoutSec seconds.
    // 0 on success; -1 on failure (the socket is then closed).
    int ConnectViaProxy(const char* host, int port, int timeoutSec);
    // Hard close, from any thread.
    void Close();

    // One receive waiting at most waitMs: bytes, 0 when nothing came or the peer closed, -1 on error or
    // without a socket.
    int Recv(char* buffer, int size, int waitMs);
    // Waits at most waitMs for something to read (bytes or the peer's close): 1, 0 when nothing came, -1
    // without a socket or on an error.
    int WaitReadable(int waitMs);
    // The same receive, telling the two zeros apart: kPeerClosed when the peer has closed the connection
    // (every later call says so again at once), 0 only when nothing came within waitMs.
    static constexpr int kPeerClosed = -2;
    int RecvOrClosed(char* buffer, int size, int waitMs);
    // Sends every byte: length, or -1.
    int Send(const char* bytes, int length);

    bool HasSocket() const { return m_socket.IsOpen(); }
    // Whether connections go through a proxy (set before the connect).
    bool ThroughProxy() const { return m_proxy.kind != PROXY_NONE; }
    // What the system took for sending on this connection and how much of it the far end (the proxy, through
    // one) has acknowledged; nothing without a socket or when the system does not say.
    std::optional<platform::TcpSocket::SendProgress> GetSendProgress() const { return m_socket.GetSendProgress(); }
    // What has arrived on this connection (read or waiting to be read) and what has been read, as stream
    // positions (the proxy's replies included).
    std::optional<uint64_t> ArrivedBytes() const { return m_socket.ArrivedBytes(); }
    uint64_t ReadBytes() const { return m_socket.ReadBytes(); }
    // Shuts the sending side only, unless more than `readUpTo` bytes were read by then: the far end reads what
    // was written, then the end of the stream; receiving goes on.
    platform::TcpSocket::WriteShut ShutdownWriteIfReadUpTo(uint64_t readUpTo) { return m_socket.ShutdownWriteIfReadUpTo(readUpTo); }

protected:
    platform::TcpSocket m_socket;
    bool m_noDelay = false;

private:
    bool HandshakeSocks4(bool allowName);
    bool HandshakeSocks5();
    bool HandshakeHttp();
    bool SendRequest(const std::string& bytes);
    bool ReadReply(void* reply, int length);

    ProxySettings m_proxy;
    HostResolver m_resolver;
    // The target of the current connection.
    std::string m_targetHost;
    uint32_t m_targetAddr = 0;     // network order; 0 when the proxy is to resolve the name
    uint16_t m_targetPort = 0;     // host order
};
