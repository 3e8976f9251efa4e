/*
 * Carries a one-line request and answer over a Unix stream socket. On the listening side, Qt
 * notifiers drive non-blocking calls: Accept makes a Peer for each connection, Read gathers its
 * line, answers it, drops the peer and then runs the callback. The asking side, AskToRaise, uses
 * no event loop and waits with poll against a deadline. Close undoes Listen and also runs at its
 * start and in the destructor, so listening again replaces the earlier socket.
 */
#include "shell/CSingleInstanceChannel.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "foundation/CQDLogManager.h"

namespace {

// Both arrays end in a zero that is not sent, hence the "sizeof - 1" at each send: "raise\n" goes
// out as 6 bytes.
constexpr char kRaise[] = "raise\n";
constexpr char kAnswer[] = "ok\n";
constexpr std::size_t kMaxLine = 64;   // a longer line is not one of ours

// The socket address of path; false when the path does not fit.
bool MakeAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because the zeroed last byte must remain as
    // terminator.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

// Waits until fd is ready for events or the deadline passes.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // The time left is worked out anew on each round, so a poll interrupted by a signal does
        // not extend the total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

}  // namespace

// One connected second copy: its line is read as it arrives, answered, and the connection closed.
struct CSingleInstanceChannel::Peer {
    int fd = -1;
    std::string line;
    std::unique_ptr<QSocketNotifier> notifier;
    ~Peer()
    {
        // The notifier goes before the descriptor is closed, so it does not watch a closed or
        // reused number.
        notifier.reset();
        if (fd >= 0) ::close(fd);
    }
};

CSingleInstanceChannel::CSingleInstanceChannel(std::function<void()> onRaise) : m_onRaise(std::move(onRaise)) {}

CSingleInstanceChannel::~CSingleInstanceChannel() { Close(); }

bool CSingleInstanceChannel::Listen(const std::string& path)
{
    Close();
    sockaddr_un address;
    if (!MakeAddress(path, address)) return false;
    ::unlink(path.c_str());   // a stale socket of an ended copy
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // bind creates the socket file with the rights the mask leaves. The mask belongs to the whole
    // process, so it is put back right after.
    const mode_t mask = ::umask(0077);   // only the user may connect
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(mask);
    if (!bound || ::listen(fd, 8) != 0) {
        CQDLogManager::WriteLog(1, "CSingleInstanceChannel::Listen %s: %s", path.c_str(), std::strerror(errno));
        if (fd >= 0) ::close(fd);
        // The file is removed just when this call's bind created it.
        if (bound) ::unlink(path.c_str());
        return false;
    }
    m_fd = fd;
    m_path = path;
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { Accept(); });
    return true;
}

void CSingleInstanceChannel::Accept()
{
    // Several connections may wait behind one signal, so all are taken until accept4 fails. This
    // needs the listening socket to be non-blocking; otherwise the last call would hold up the GUI
    // thread.
    for (;;) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        auto peer = std::make_unique<Peer>();
        peer->fd = fd;
        Peer* raw = peer.get();
        peer->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        // The raw pointer stays valid when m_peers grows, since the vector moves the owning
        // pointers and not the Peer objects. The notifier is its own context object, so the
        // connection ends with it.
        QObject::connect(raw->notifier.get(), &QSocketNotifier::activated, raw->notifier.get(), [this, raw] { Read(raw); });
        m_peers.push_back(std::move(peer));
    }
}

void CSingleInstanceChannel::Read(Peer* peer)
{
    char buffer[kMaxLine];
    const ssize_t n = ::recv(peer->fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) return Drop(peer);   // closed or failed
    peer->line.append(buffer, static_cast<std::size_t>(n));
    const std::size_t end = peer->line.find('\n');
    // A stream may deliver the line in pieces: "rai" waits here for "se\n". Without a line end,
    // more than 64 gathered bytes end the connection.
    if (end == std::string::npos) {
        if (peer->line.size() > kMaxLine) Drop(peer);
        return;
    }
    const bool raise = peer->line.compare(0, end + 1, kRaise) == 0;
    if (raise && ::send(peer->fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL) < 0)
        CQDLogManager::WriteLog(1, "CSingleInstanceChannel cannot answer: %s", std::strerror(errno));
    Drop(peer);
    // The peer is already destroyed, and nothing of the channel is used after the callback, so the
    // callback may call Close.
    if (raise && m_onRaise) m_onRaise();
}

void CSingleInstanceChannel::Drop(Peer* peer)
{
    // The notifier that called is deleted once its signal has returned.
    peer->notifier->setEnabled(false);
    // Ownership is released first, or erasing the Peer below would delete the notifier inside its
    // own signal.
    peer->notifier.release()->deleteLater();
    for (auto it = m_peers.begin(); it != m_peers.end(); ++it)
        if (it->get() == peer) {
            m_peers.erase(it);
            return;
        }
}

void CSingleInstanceChannel::Close()
{
    m_peers.clear();
    m_notifier.reset();
    // A channel that is not listening stops here and so does not remove a socket file it did not
    // make.
    if (m_fd < 0) return;
    ::close(m_fd);
    m_fd = -1;
    ::unlink(m_path.c_str());
    m_path.clear();
}

bool CSingleInstanceChannel::IsListening() const { return m_fd >= 0; }

bool CSingleInstanceChannel::AskToRaise(const std::string& path, int timeoutMs)
{
    sockaddr_un address;
    if (!MakeAddress(path, address)) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    std::string answer;
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
              WaitFor(fd, POLLOUT, deadline) && ::send(fd, kRaise, sizeof kRaise - 1, MSG_NOSIGNAL) == sizeof kRaise - 1;
    // Reads until a line end, too many bytes, a closed connection or the deadline. The answer must
    // then equal "ok\n" exactly; anything after it counts as failure.
    while (ok && answer.find('\n') == std::string::npos && answer.size() <= kMaxLine) {
        char buffer[kMaxLine];
        ok = WaitFor(fd, POLLIN, deadline);
        const ssize_t n = ok ? ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) : -1;
        // Nothing to read after all, or an interrupting signal: the loop waits again under the
        // same deadline.
        if (n < 0 && ok && (errno == EAGAIN || errno == EINTR)) continue;
        ok = n > 0;
        if (ok) answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok && answer == kAnswer;
}
