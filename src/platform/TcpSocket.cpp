/*
 * Wraps one non-blocking IPv4 stream descriptor so that connect, send, receive and accept wait in
 * poll() with a limit, and adds a replaceable name lookup. Create or Adopt installs a descriptor
 * and zeroes the byte counts; the calls then take m_use shared, load m_fd and try the system call,
 * with the waiting left to WaitFor. ShutdownAndClose works from the other side: it empties m_fd,
 * wakes the waiters and takes m_use exclusively before closing. The counts of bytes written and
 * read each have a lock of their own, held around the system call too, so that a count and the
 * kernel's figure can be read as one moment.
 */
#include "platform/TcpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

bool SetNonBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Clamped at 0 because poll() takes a negative time-out as "wait for ever": a deadline already
// passed, or a negative timeoutMs, gives one immediate check instead.
int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Guards g_resolver, which ResolveIPv4 copies and SetIPv4Resolver replaces, possibly on different
// threads.
std::mutex g_resolverLock;
IPv4Resolver g_resolver;

}  // namespace

TcpSocket::~TcpSocket()
{
    ShutdownAndClose();
}

bool TcpSocket::SetNoDelay(bool on)
{
    // The lock comes before the load: a descriptor read as valid under the shared lock cannot be
    // closed until the lock is released, as the close needs it exclusively.
    std::shared_lock use(m_use);
    const int fd = m_fd.load();
    const int value = on ? 1 : 0;
    if (fd >= 0 && ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0) return true;
    m_lastError = fd >= 0 ? errno : EBADF;
    return false;
}

bool TcpSocket::Create()
{
    // Must run without m_use held, because closing an old descriptor takes that lock exclusively
    // and would wait for this very thread.
    ShutdownAndClose();
    // Both flags are set in the same call that makes the socket, so it is never blocking, nor
    // inherited by a program started from another thread in between.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_lastError = errno;
        return false;
    }
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        m_lastError = errno;
        ::close(fd);   // a half-made socket goes
        return false;
    }
    // The counts are zeroed before the descriptor is published in m_fd; the other way round, a
    // send or receive on another thread could be counted and then wiped.
    ResetWritten();
    m_fd = fd;
    return true;
}

void TcpSocket::Adopt(int fd)
{
    ShutdownAndClose();
    if (fd >= 0) SetNonBlocking(fd);
    ResetWritten();
    m_fd = fd;
}

// The two locks are taken one after the other, never nested, so no lock order arises between the
// sending and the receiving side.
void TcpSocket::ResetWritten()
{
    {
        std::lock_guard<std::mutex> written(m_writtenLock);
        m_written = 0;
    }
    std::lock_guard<std::mutex> read(m_readLock);
    m_read = 0;
}

int TcpSocket::WaitFor(int fd, short events, int timeoutMs)
{
    // The deadline is fixed once, so a signal does not restart the wait: with 1000 ms asked for
    // and an interruption after 300, the next poll gets about 700.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, RemainingMs(deadline));
        if (rc > 0) return 1;   // ready, or an error/hang-up that the next call reports
        if (rc == 0) return 0;
        if (errno != EINTR) {
            m_lastError = errno;
            return -1;
        }
    }
}

// Starts a non-blocking connect, waits for the socket to become writable, then asks for the
// outcome. The address is checked first, so bad text fails with EINVAL whether or not there is a
// socket. After a time-out the descriptor stays open; closing it is left to the caller.
int TcpSocket::ConnectTimeout(const char* dottedIp, uint16_t port, int timeoutMs)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (dottedIp == nullptr || ::inet_pton(AF_INET, dottedIp, &addr.sin_addr) != 1) {
        m_lastError = EINVAL;
        return -1;
    }
    std::shared_lock use(m_use);
    int fd = m_fd.load();
    if (fd < 0) {
        m_lastError = EBADF;
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) return 0;
    // Both codes mean that the connection attempt goes on in the background; an interrupted
    // connect is waited for, not started again.
    if (errno != EINPROGRESS && errno != EINTR) {
        m_lastError = errno;
        return -1;
    }
    int ready = WaitFor(fd, POLLOUT, timeoutMs);
    if (ready <= 0) {
        if (ready == 0) m_lastError = ETIMEDOUT;
        return -1;
    }
    // Writable only means that the attempt has ended. A refused connection wakes poll() as well,
    // and SO_ERROR then holds ECONNREFUSED, where a successful one leaves 0.
    int pending = 0;
    socklen_t len = sizeof(pending);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) pending = errno;
    if (pending != 0) {
        m_lastError = pending;
        return -1;
    }
    // A close from another thread during the wait leaves the descriptor shut down: that is no connection.
    if (m_fd.load() != fd) {
        m_lastError = EBADF;
        return -1;
    }
    return 0;
}

int TcpSocket::WaitReadable(int timeoutMs)
{
    std::shared_lock use(m_use);
    const int fd = m_fd.load();
    return fd < 0 ? -1 : WaitFor(fd, POLLIN, timeoutMs);
}

// The time limit covers one wait, and the loop makes at most one: receive, wait if nothing is
// there, receive again. The shared lock is held throughout, so a close on another thread wakes the
// wait and then stays until this call has returned.
int TcpSocket::RecvTimeout(void* buf, size_t len, int timeoutMs)
{
    std::shared_lock use(m_use);
    int fd = m_fd.load();
    if (fd < 0) return kError;
    // Try at once and wait only when nothing is there: one system call per piece on a busy link.
    bool waited = false;
    for (;;) {
        ssize_t n;
        {
            // Receive and count form one step under m_readLock; ArrivedBytes and
            // ShutdownWriteIfReadUpTo would otherwise see bytes that have left the kernel's queue
            // but are not in m_read yet.
            std::lock_guard<std::mutex> read(m_readLock);
            n = ::recv(fd, buf, len, 0);   // non-blocking: the lock is held briefly
            if (n > 0) m_read += static_cast<uint64_t>(n);
        }
        if (n > 0) return static_cast<int>(n);
        // A receive into an empty buffer also returns 0, which says nothing about the peer, so it
        // must not be reported as a close.
        if (n == 0) return len == 0 ? kTimedOut : kClosed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            m_lastError = errno;
            return kError;
        }
        // Poll reported data but there was still none, for instance because another reader took
        // it. Giving up here keeps the call to a single wait of timeoutMs.
        if (waited) return kTimedOut;
        int ready = WaitFor(fd, POLLIN, timeoutMs);
        if (ready < 0) return kError;
        if (ready == 0) return kTimedOut;
        waited = true;
    }
}

// Mirrors RecvTimeout for the sending side. It may take only part of the buffer, so callers that
// need all of it use SendAll or continue from the returned count.
int TcpSocket::SendTimeout(const void* buf, size_t len, int timeoutMs)
{
    std::shared_lock use(m_use);
    int fd = m_fd.load();
    if (fd < 0) return kError;
    bool waited = false;
    for (;;) {
        ssize_t n;
        {
            std::lock_guard<std::mutex> written(m_writtenLock);
            // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; without it SIGPIPE
            // would end the process by default.
            n = ::send(fd, buf, len, MSG_NOSIGNAL);   // the descriptor is non-blocking: the lock is held briefly
            if (n > 0) m_written += static_cast<uint64_t>(n);
        }
        if (n > 0 || (n == 0 && len == 0)) return static_cast<int>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            m_lastError = errno;
            return kError;
        }
        if (waited) return kTimedOut;
        int ready = WaitFor(fd, POLLOUT, timeoutMs);
        if (ready < 0) return kError;
        if (ready == 0) return kTimedOut;
        waited = true;
    }
}

// Advances through the buffer by what each send took: of 10 bytes, 6 and then 4. The time-out
// applies to each piece, so a peer that stays connected but reads nothing holds the caller here.
// After -1 some bytes may already have gone out, and WrittenBytes tells how many.
int TcpSocket::SendAll(const void* buf, size_t len, int chunkTimeoutMs)
{
    const char* p = static_cast<const char*>(buf);
    size_t sent = 0;
    while (sent < len) {
        int n = SendTimeout(p + sent, len - sent, chunkTimeoutMs);
        if (n == kTimedOut) continue;   // the peer is slow: wait again (a close ends this with an error)
        if (n < 0) return -1;
        sent += static_cast<size_t>(n);
    }
    return static_cast<int>(len);
}

// One deadline is shared by all pieces: with 500 ms in total, a first piece that took 200 leaves
// about 300 for the rest. A short result does not tell a time-out from a close or an error, but
// the bytes it counts are in buf and have left the stream.
int TcpSocket::RecvExact(void* buf, size_t len, int totalTimeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(totalTimeoutMs);
    char* p = static_cast<char*>(buf);
    size_t got = 0;
    while (got < len) {
        int n = RecvTimeout(p + got, len - got, RemainingMs(deadline));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<int>(got);
}

std::optional<TcpSocket::SendProgress> TcpSocket::GetSendProgress() const
{
    std::shared_lock use(m_use);
    const int fd = m_fd.load();
    if (fd < 0) return std::nullopt;
    // Keeps sends out while the kernel is asked. With 1000 bytes written and 300 unacknowledged
    // the result is 1000 and 700; a send slipping in between would make the two figures disagree.
    std::lock_guard<std::mutex> written(m_writtenLock);
    // SIOCOUTQ counts the bytes taken and not yet acknowledged, those not sent yet included.
    int unacknowledged = 0;
    if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0 ||
        static_cast<uint64_t>(unacknowledged) > m_written)
        return std::nullopt;
    return SendProgress{m_written, m_written - static_cast<uint64_t>(unacknowledged)};
}

std::optional<uint64_t> TcpSocket::ArrivedBytes() const
{
    std::shared_lock use(m_use);
    const int fd = m_fd.load();
    if (fd < 0) return std::nullopt;
    // A byte read moves from the kernel's queue into m_read; holding the lock over both keeps it
    // from being missed or counted twice. With 40 read and 10 waiting the answer is 50.
    std::lock_guard<std::mutex> read(m_readLock);
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0) return std::nullopt;
    return m_read + static_cast<uint64_t>(waiting);
}

uint64_t TcpSocket::ReadBytes() const
{
    std::lock_guard<std::mutex> read(m_readLock);
    return m_read;
}

uint64_t TcpSocket::WrittenBytes() const
{
    std::lock_guard<std::mutex> written(m_writtenLock);
    return m_written;
}

bool TcpSocket::SetResetOnClose()
{
    std::shared_lock use(m_use);
    const int fd = m_fd.load();
    // Lingering on, with a time of zero seconds: this pair makes close() drop unsent data and
    // reset the connection.
    const linger reset{1, 0};
    if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0) return true;
    m_lastError = fd >= 0 ? errno : EBADF;
    return false;
}

TcpSocket::WriteShut TcpSocket::ShutdownWriteIfReadUpTo(uint64_t readUpTo)
{
    std::shared_lock use(m_use);
    const int fd = m_fd.load();
    // Receives take the same lock, so m_read cannot grow between the comparison and the shutdown.
    // With readUpTo 100, a count of 100 still shuts and 101 gives kReadPast.
    std::lock_guard<std::mutex> read(m_readLock);
    if (m_read > readUpTo) return WriteShut::kReadPast;
    if (fd >= 0 && ::shutdown(fd, SHUT_WR) == 0) return WriteShut::kShut;
    m_lastError = fd >= 0 ? errno : EBADF;
    return WriteShut::kFailed;
}

void TcpSocket::ShutdownAndClose()
{
    // The exchange hands the descriptor to exactly one caller; a second or simultaneous close gets
    // -1 and returns, so it is never closed twice. Calls that start later already find no socket.
    int fd = m_fd.exchange(-1);
    if (fd < 0) return;
    ::shutdown(fd, SHUT_RDWR);        // wakes every wait on it
    std::unique_lock use(m_use);      // ... and once they have left, the number may be reused
    ::close(fd);
}

bool TcpSocket::Listen(const char* dottedIp, uint16_t port, int backlog)
{
    // Create closes an earlier socket and sets SO_REUSEADDR before the bind, where the option has
    // to be in place to count.
    if (!Create()) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, dottedIp, &addr.sin_addr) != 1) {
        m_lastError = EINVAL;
        ShutdownAndClose();
        return false;
    }
    int fd = m_fd.load();
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, backlog) != 0) {
        m_lastError = errno;
        ShutdownAndClose();
        return false;
    }
    return true;
}

// The way to learn the port the system chose after Listen with port 0. Returned in host byte
// order; 0 means no socket or a failed query.
uint16_t TcpSocket::LocalPort() const
{
    std::shared_lock use(m_use);
    int fd = m_fd.load();
    if (fd < 0) return 0;
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

// `out` must be another object: Adopt closes its old descriptor under its own exclusive lock,
// while this socket's lock is still held shared here.
bool TcpSocket::Accept(TcpSocket& out, int timeoutMs)
{
    std::shared_lock use(m_use);
    int fd = m_fd.load();
    if (fd < 0) return false;
    if (WaitFor(fd, POLLIN, timeoutMs) <= 0) return false;
    // The accepted descriptor does not inherit the listener's flags on Linux, so they are asked
    // for again.
    int conn = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (conn < 0) {
        m_lastError = errno;
        return false;
    }
    out.Adopt(conn);
    return true;
}

bool IsDottedIPv4(const char* text)
{
    in_addr addr{};
    return text != nullptr && ::inet_pton(AF_INET, text, &addr) == 1;
}

std::optional<std::string> ResolveIPv4(const std::string& host)
{
    if (host.empty()) return std::nullopt;
    if (IsDottedIPv4(host)) return host;
    IPv4Resolver replaced;
    {
        // Only the copy is made under the lock. The replacement runs outside it, so a slow one
        // does not hold up SetIPv4Resolver or other lookups.
        std::lock_guard<std::mutex> guard(g_resolverLock);
        replaced = g_resolver;
    }
    if (replaced) return replaced(host);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    // The AF_INET hint limits the results to IPv4, which is what makes this cast valid. The text
    // is made before the list is freed, as sin points into it.
    const auto* sin = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
    const char* ok = ::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text));
    ::freeaddrinfo(list);
    if (ok == nullptr) return std::nullopt;
    return std::string(text);
}

void SetIPv4Resolver(IPv4Resolver resolver)
{
    // A lookup already running keeps the copy it took; the new function applies to those that
    // start afterwards.
    std::lock_guard<std::mutex> guard(g_resolverLock);
    g_resolver = std::move(resolver);
}

}  // namespace platform
