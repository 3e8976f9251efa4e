// TcpSocket — one IPv4 TCP socket with bounded waits: the stand-in for the program's Winsock socket model.
// Every wait is a poll() with a time-out, so nothing here blocks without limit; the descriptor stays
// non-blocking for its whole life, so a send after "writable" never hangs on a full peer.
//
// Closing from another thread: ShutdownAndClose() takes the descriptor out of the object first, then
// shutdown(SHUT_RDWR) wakes every thread waiting in poll/recv/send on it, and only when those threads have
// left their call is the descriptor closed. A waiting thread therefore never ends up on a descriptor number
// that a new socket has reused.
//
// Also here: the IPv4 name lookup (getaddrinfo, thread-safe; replaceable for tests, since a name that cannot
// be resolved may otherwise wait on an unreachable name server), and the dotted-text test.
//
// Threads: any method from any thread. One thread connects; one may receive while another sends; any thread
// may close. Ownership: the object owns its descriptor.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace platform {

class TcpSocket {
public:
    // Results of RecvTimeout/SendTimeout besides a byte count.
    static constexpr int kClosed = 0;      // the peer closed the connection (RecvTimeout only)
    static constexpr int kError = -1;      // an error, or no socket
    static constexpr int kTimedOut = -2;   // nothing happened within the time

    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // A new IPv4 stream socket with SO_REUSEADDR, non-blocking; an old one is closed first. False on failure.
    bool Create();
    // Takes over a connected descriptor (from Accept); it is made non-blocking.
    void Adopt(int fd);
    bool IsOpen() const { return m_fd.load() >= 0; }
    // TCP_NODELAY: every write goes out at once instead of waiting, while data is unacknowledged, to fill a
    // segment. False without a socket or when refused.
    bool SetNoDelay(bool on);
    // errno of the last failure seen by this object (0 when none).
    int LastError() const { return m_lastError.load(); }

    // Connects to dotted IPv4 text and port, waiting at most timeoutMs for the connection; the connection
    // counts only when the pending error is 0. 0 on success, -1 on failure (refused, timed out, bad address).
    int ConnectTimeout(const char* dottedIp, uint16_t port, int timeoutMs);

    // Waits at most timeoutMs for something to read (data, or the peer's close, which the next receive
    // reports): 1, 0 when nothing came, -1 without a socket or on an error.
    int WaitReadable(int timeoutMs);
    // One receive after waiting at most timeoutMs for data: bytes (> 0), kClosed, kError or kTimedOut.
    int RecvTimeout(void* buf, size_t len, int timeoutMs);
    // One send after waiting at most timeoutMs for room: bytes (> 0), kError or kTimedOut.
    int SendTimeout(const void* buf, size_t len, int timeoutMs);
    // Sends every byte; a chunk that timed out is retried, so only an error (or a close from another thread)
    // ends it early. Returns len or -1.
    int SendAll(const void* buf, size_t len, int chunkTimeoutMs);
    // Reads exactly len bytes unless the total time runs out, the peer closes or an error occurs.
    // Returns the bytes read (len on success).
    int RecvExact(void* buf, size_t len, int totalTimeoutMs);

    // What the system has taken for sending on this descriptor (since Create or Adopt), and how much of it the
    // far end has acknowledged; the rest, the last bytes written, the far end may never get. Both are read
    // together, with no send of another thread between them: a send still under way has its bytes taken so
    // far counted in both. Nothing without a socket or when the system does not say.
    struct SendProgress {
        uint64_t written = 0;
        uint64_t acknowledged = 0;
    };
    std::optional<SendProgress> GetSendProgress() const;
    // The bytes the system has taken for sending on this descriptor: the stream position after the last write.
    uint64_t WrittenBytes() const;
    // What has arrived on this descriptor (since Create or Adopt): the bytes read and those waiting to be read,
    // together, with no read of another thread between them. Nothing without a socket or when the system does
    // not say.
    std::optional<uint64_t> ArrivedBytes() const;
    // The bytes read from this descriptor: the stream position after the last read.
    uint64_t ReadBytes() const;
    // The close from now on resets the connection (SO_LINGER 0): what the far end has not acknowledged is
    // thrown away, never delivered after the close. False without a socket or when refused.
    bool SetResetOnClose();

    // Shuts the sending side only (shutdown SHUT_WR): the far end reads every byte written before it, then the
    // end of the stream; receiving goes on. Only while no more than `readUpTo` bytes have been read: the shut and
    // the reads exclude each other, so a read either came before it (and is counted, kReadPast: not shut) or
    // comes after it. kFailed without a socket or when refused.
    enum class WriteShut { kShut, kReadPast, kFailed };
    WriteShut ShutdownWriteIfReadUpTo(uint64_t readUpTo);
    bool ShutdownWrite() { return ShutdownWriteIfReadUpTo(UINT64_MAX) == WriteShut::kShut; }

    // Hard close: safe from any thread, ends the waits of other threads on this socket. Idempotent.
    void ShutdownAndClose();

    // Listening side (test peers): bind to dotted ip and port (0: an ephemeral port) and listen.
    bool Listen(const char* dottedIp, uint16_t port, int backlog);
    uint16_t LocalPort() const;
    // Waits at most timeoutMs for a connection; true with `out` holding it.
    bool Accept(TcpSocket& out, int timeoutMs);

private:
    // Waits for the events on the descriptor held under the shared lock; 1 ready, 0 timed out, -1 error.
    int WaitFor(int fd, short events, int timeoutMs);
    // A new descriptor has written and read nothing yet.
    void ResetWritten();

    std::atomic<int> m_fd{-1};
    std::atomic<int> m_lastError{0};
    // Held around each send and the count it adds to, and around the reading of the system's count of what
    // is not acknowledged yet; never while waiting.
    mutable std::mutex m_writtenLock;
    uint64_t m_written = 0;
    // Held around each receive and the count it adds to, and around the reading of what waits to be read.
    mutable std::mutex m_readLock;
    uint64_t m_read = 0;
    // Held shared by every call that uses the descriptor, exclusively by the close.
    mutable std::shared_mutex m_use;
};

// True for dotted IPv4 text "a.b.c.d" (decimal, each part 0..255).
bool IsDottedIPv4(const char* text);
inline bool IsDottedIPv4(const std::string& text) { return IsDottedIPv4(text.c_str()); }

// The dotted IPv4 text of a host: dotted text comes back as it is; a name is looked up (getaddrinfo,
// AF_INET, first address). Nothing when it cannot be resolved.
std::optional<std::string> ResolveIPv4(const std::string& host);

// Replaces the lookup of names (not of dotted text) for the whole process; an empty function restores the
// system's lookup. Tests install a table so that no name server is ever asked.
using IPv4Resolver = std::function<std::optional<std::string>(const std::string& host)>;
void SetIPv4Resolver(IPv4Resolver resolver);

}  // namespace platform
