/*
 * Runs a scriptable chat server on loopback: one thread per listener accepts, and one thread per
 * connection reads, cuts the stream into frames, records each frame and runs the handler
 * registered for its type. Answers pass through OutgoingBytes, which applies the body filter and
 * the junk prefix and records the frame before it is written. m_lock guards the shared lists and
 * settings, and a connection's writeLock guards its outgoing bytes; code that needs both takes
 * writeLock first. m_changed is notified after changes and wakes waiting tests as well as held or
 * paced readers.
 */
#include "peer/ChatServer.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "peer/ChatExchanges.h"
#include "peer/ChatServerHandlers.h"

namespace peer {

namespace {

void RegisterDefaultHandlers(ChatServer& server)
{
    RegisterLoginHandlers(server);
    RegisterListHandlers(server);
    RegisterNoticeHandlers(server);
    RegisterMessageHandlers(server);
    RegisterExchangeHandlers(server);
}

// The chat messages the journal follows: friend and flock messages, live and stored.
bool IsChatMessage(uint16_t type)
{
    return type == msg::UserMessage || type == msg::FlockMessage || type == msg::KeepMsgRsp || type == msg::FlockKeepMsgRsp;
}

// Adds one to the eventfd's counter, which makes the poll in AcceptLoop return. Several wakes
// before the loop reads the counter merge into one, which is enough because the loop looks at the
// wanted state and not at the number of wakes.
void Wake(int fd)
{
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

}  // namespace

// The exchanges are built from m_fixture, since the parameter has been moved from by then; this
// needs m_fixture to be declared before m_exchanges.
ChatServer::ChatServer(ChatFixture fixture)
    : m_fixture(std::move(fixture)), m_exchanges(std::make_unique<ChatExchanges>(m_fixture))
{
    m_pageSize = m_fixture.pageSize;
    RegisterDefaultHandlers(*this);
}

ChatServer::~ChatServer() { Stop(); }

bool ChatServer::OpenListener(Listener& listener, uint16_t port, std::string* error)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = "socket: " + std::string(std::strerror(errno));
        return false;
    }
    // Lets a listener that was closed and is opened again bind its old port while earlier
    // connections on that port still linger.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Set before listen, because accepted sockets inherit the buffer size and the window offered
    // in the handshake depends on it.
    Narrow(fd, m_narrow);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        if (error) *error = "bind/listen: " + std::string(std::strerror(errno));
        ::close(fd);
        return false;
    }
    // With port 0 the kernel picks a free port, so the real number is read back here. It is kept
    // in listener.port, which a later reopening passes in again.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    listener.fd = fd;
    listener.port = ntohs(addr.sin_port);
    return true;
}

bool ChatServer::Start(std::string* error)
{
    // A second call on a running server changes nothing and reports success.
    if (m_started)
        return true;
    m_stopping = false;
    for (int i = 0; i < m_fixture.listeners; ++i) {
        auto listener = std::make_unique<Listener>();
        // A listener without an entry in m_ports gets port 0, which means any free one. With two
        // listeners and one port given, the first is fixed and the second is free.
        const uint16_t port = i < static_cast<int>(m_ports.size()) ? m_ports[static_cast<std::size_t>(i)] : 0;
        if (!OpenListener(*listener, port, error)) {
            // Closes the listeners opened before the one that failed, so a failed Start leaves
            // none behind.
            Stop();
            return false;
        }
        listener->wakeFd = ::eventfd(0, EFD_CLOEXEC);
        m_listeners.push_back(std::move(listener));
    }
    if (!m_fileServer.Start() || !m_oldFileServer.Start()) {
        if (error) *error = "the file server cannot listen";
        Stop();
        return false;
    }
    m_started = true;
    // The accept threads start after the last push_back: AcceptLoop indexes m_listeners without
    // the lock, and a growing vector would move its elements under it.
    for (int i = 0; i < static_cast<int>(m_listeners.size()); ++i)
        m_listeners[static_cast<std::size_t>(i)]->thread = std::thread(&ChatServer::AcceptLoop, this, i);
    return true;
}

void ChatServer::HoldReading(const std::string& account, bool hold)
{
    SetReading(account, hold ? std::optional<int>(0) : std::nullopt);
}

void ChatServer::PaceReading(const std::string& account, int bytesPerSecond)
{
    SetReading(account, bytesPerSecond > 0 ? std::optional<int>(bytesPerSecond) : std::nullopt);
}

// Stores the pace by account, so it may be set before the account logs in and it holds for its
// later connections too. An entry of 0 means do not read, and no entry means read at full speed.
// The notify lets a waiting ReadLoop look at the pace again; a recv already in progress still
// finishes.
void ChatServer::SetReading(const std::string& account, std::optional<int> bytesPerSecond)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (bytesPerSecond)
            m_readingPace[account] = *bytesPerSecond;
        else
            m_readingPace.erase(account);
    }
    m_changed.notify_all();
}

void ChatServer::SetNarrowConnections(int bytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_narrow = bytes;
    // Reaches connections accepted from now on; those already accepted keep their sizes. A
    // listener that is refusing has no descriptor to set, and OpenListener applies m_narrow when
    // it opens again.
    for (auto& l : m_listeners)
        if (l->fd >= 0)
            Narrow(l->fd, bytes);
}

void ChatServer::Narrow(int fd, int bytes)
{
    // Zero or less leaves the socket as it is, so it does not undo an earlier narrowing of the
    // same listener.
    if (bytes <= 0)
        return;
    // Caps the segment size, which on loopback would otherwise be far larger.
    const int segment = 1460;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
}

// Takes the server down in an order that matters: the accept threads are joined first so that no
// connection can be added, then the sockets are shut so that the read threads come out of recv,
// then those are joined, and their descriptors are closed last. Closing a descriptor before the
// join could let its number be reused while a thread still reads from it. It also serves as the
// clean-up of a Start that failed halfway, and a repeated call finds empty lists.
void ChatServer::Stop()
{
    m_fileServer.Stop();
    m_oldFileServer.Stop();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Set under the lock, so that a thread which has just tested its wait condition cannot
        // fall asleep after the notify and miss the stop.
        m_stopping = true;
    }
    m_changed.notify_all();
    for (auto& l : m_listeners) {
        if (l->wakeFd >= 0)
            Wake(l->wakeFd);
    }
    for (auto& l : m_listeners) {
        if (l->thread.joinable())
            l->thread.join();
        if (l->fd >= 0)
            ::close(l->fd);
        if (l->wakeFd >= 0)
            ::close(l->wakeFd);
        l->fd = l->wakeFd = -1;
    }
    // The list is copied so that the joins below run without m_lock: ReadLoop takes that lock on
    // its way out and would otherwise wait for us while we wait for it.
    std::vector<std::shared_ptr<ChatConnection>> connections;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        connections = m_connections;
    }
    for (auto& c : connections)
        ::shutdown(c->fd, SHUT_RDWR);
    for (auto& c : connections) {
        if (c->thread.joinable())
            c->thread.join();
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& c : m_connections) {
            if (c->fd >= 0)
                ::close(c->fd);
            c->fd = -1;
        }
        m_connections.clear();
    }
    m_listeners.clear();
    m_started = false;
    m_changed.notify_all();
}

uint16_t ChatServer::Port(int listener) const
{
    // An index out of range gives 0. A refusing listener still reports its port, as closing it
    // clears just the descriptor.
    if (listener < 0 || listener >= static_cast<int>(m_listeners.size()))
        return 0;
    return m_listeners[static_cast<std::size_t>(listener)]->port;
}

int ChatServer::Accepted(int listener) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (listener < 0 || listener >= static_cast<int>(m_listeners.size()))
        return 0;
    return m_listeners[static_cast<std::size_t>(listener)]->accepted;
}

ChatHandler ChatServer::Handler(uint16_t type) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_handlers.find(type);
    // Gives a copy, so the caller can run it, or wrap it in a new handler, after the lock is
    // released. A type without a handler gives an empty function.
    return it == m_handlers.end() ? ChatHandler() : it->second;
}

void ChatServer::SetHandler(uint16_t type, ChatHandler handler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // An empty handler removes the entry; frames of that type are then still recorded, but
    // Dispatch leaves them unanswered.
    if (handler)
        m_handlers[type] = std::move(handler);
    else
        m_handlers.erase(type);
}

bool ChatServer::SetRefusing(int listener, bool refuse)
{
    if (listener < 0 || listener >= static_cast<int>(m_listeners.size()))
        return false;
    Listener& l = *m_listeners[static_cast<std::size_t>(listener)];
    std::unique_lock<std::mutex> guard(m_lock);
    l.wantRefuse = refuse;
    // The accept thread sleeps in poll and does not watch m_changed, so it is woken through its
    // eventfd. It can apply the switch once the wait below lets go of m_lock.
    Wake(l.wakeFd);
    // False after five seconds or when the server stops. A reopening that cannot bind the port
    // leaves refusing true, so it ends in this false as well.
    return m_changed.wait_for(guard, std::chrono::seconds(5),
                              [&] { return l.refusing == refuse || m_stopping; }) && !m_stopping;
}

void ChatServer::SetLoginMode(LoginMode mode, std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_loginMode = mode;
    m_loginDelay = delay;
}

LoginMode ChatServer::GetLoginMode() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_loginMode;
}

std::chrono::milliseconds ChatServer::LoginDelay() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_loginDelay;
}

void ChatServer::SetJunkBefore(std::vector<uint8_t> junk)
{
    // OutgoingBytes puts these bytes in front of every frame it builds, until they are replaced by
    // an empty vector.
    std::lock_guard<std::mutex> guard(m_lock);
    m_junk = std::move(junk);
}

void ChatServer::SetBodyFilter(std::function<void(uint16_t, std::vector<uint8_t>&)> filter)
{
    // The filter later runs with m_lock held, so it must not call a server method that takes that
    // lock: the mutex is not recursive and the thread would block on itself.
    std::lock_guard<std::mutex> guard(m_lock);
    m_filter = std::move(filter);
}

void ChatServer::CloseAll()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Shuts the sockets and nothing more. Each ReadLoop then reads the end of its stream and does
    // the rest, such as clearing open; the descriptors stay until Stop closes them.
    for (auto& c : m_connections) {
        if (c->open)
            ::shutdown(c->fd, SHUT_RDWR);
    }
}

void ChatServer::AcceptLoop(int index)
{
    // The reference stays good for the whole loop, because Stop clears m_listeners after it has
    // joined this thread.
    Listener& l = *m_listeners[static_cast<std::size_t>(index)];
    while (!m_stopping) {
        {
            // Apply a refuse / accept switch asked by a test: a closed listener makes the client's
            // connect fail at once; reopening binds the same port again.
            std::lock_guard<std::mutex> guard(m_lock);
            if (l.wantRefuse && l.fd >= 0) {
                ::close(l.fd);
                l.fd = -1;
            } else if (!l.wantRefuse && l.fd < 0) {
                // Uses the port kept from the first opening, so clients find the listener at the
                // same address.
                OpenListener(l, l.port, nullptr);
            }
            // Taken from the real state of the descriptor and not from the wish; SetRefusing waits
            // for this value.
            l.refusing = l.fd < 0;
            m_changed.notify_all();
        }
        pollfd fds[2] = {{l.wakeFd, POLLIN, 0}, {l.fd, POLLIN, 0}};
        // A refusing listener has no socket, so just the eventfd is watched. There is no timeout:
        // new connections and wakes are what move the loop on.
        const int n = ::poll(fds, l.fd >= 0 ? 2 : 1, -1);
        if (n < 0 && errno != EINTR)
            break;
        // The wake is handled before a waiting client: the counter is read back to zero and the
        // loop starts over, so a refusal takes effect before the next accept.
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            [[maybe_unused]] ssize_t r = ::read(l.wakeFd, &v, sizeof v);
            continue;
        }
        if (l.fd < 0 || !(fds[1].revents & POLLIN))
            continue;
        const int fd = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Answers go out at once: without this, Nagle's rule holds every second small write of a list
        // until the client's delayed acknowledgement, 40 ms per step of the log-in chain.
        const int noDelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        // Shared, because the list, the read thread and callers of FindConnection can each hold
        // the connection at the same time.
        auto connection = std::make_shared<ChatConnection>();
        connection->fd = fd;
        connection->listener = index;
        sockaddr_in client{};
        socklen_t clientLength = sizeof client;
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&client), &clientLength);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopping) {
                ::close(fd);
                break;
            }
            // One counter serves all listeners, so an id names a connection across the whole
            // server.
            connection->id = m_nextConnection++;
            ++l.accepted;
            // ReadLoop neither removes the entry nor closes the descriptor when the connection
            // ends; Stop does both. The descriptor's number thus cannot pass to another socket
            // while a sender still holds the connection.
            m_connections.push_back(connection);
            // Journalled before the read thread starts, so this line comes before the other lines
            // of the connection.
            if (m_journal)
                m_journal->Opened(connection->id, index, ntohs(client.sin_port));
            // Started under m_lock, which ReadLoop takes before its first recv, so the thread
            // member is set before any frame is handled.
            connection->thread = std::thread(&ChatServer::ReadLoop, this, connection);
        }
        m_changed.notify_all();
    }
}

// Reads one connection until it ends. Each round waits for the account's reading pace, receives a
// block, and takes the complete frames out of it; each frame is journalled where it applies,
// recorded, and then dispatched on this same thread. A slow handler therefore holds up the
// connection's later frames, but not other connections. After the loop the end is journalled, the
// session is closed, and friends may be told that the user is offline.
void ChatServer::ReadLoop(std::shared_ptr<ChatConnection> connection)
{
    std::vector<uint8_t> buffer(32768);
    const char* ended = "server";   // who ended the reading, for the journal: the server unless the socket says
    for (;;) {
        std::size_t most = buffer.size();
        {
            // The logged-in account's reading pace (HoldReading, PaceReading): -1 reads at once, 0 not at all.
            std::unique_lock<std::mutex> guard(m_lock);
            auto pace = [&] {
                // The pace goes by account, so a connection that has not logged in yet reads at
                // full speed.
                const auto it = connection->loggedIn ? m_readingPace.find(connection->account) : m_readingPace.end();
                return it == m_readingPace.end() ? -1 : it->second;
            };
            // A held connection sleeps here until the hold is lifted, the connection is cut or the
            // server stops.
            m_changed.wait(guard, [&] { return m_stopping || !connection->open || pace() != 0; });
            // A connection held unread is cut unread: a server that stops reads nothing more of it.
            if (m_stopping && pace() == 0)
                break;
            if (const int bytesPerSecond = pace(); bytesPerSecond > 0) {
                most = std::max<std::size_t>(1, static_cast<std::size_t>(bytesPerSecond) / 10);
                // Waiting on the condition instead of sleeping lets a new pace, a cut or a stop
                // end the pause early.
                m_changed.wait_for(guard, std::chrono::milliseconds(100),
                                   [&] { return m_stopping || !connection->open || pace() != bytesPerSecond; });
            }
        }
        const ssize_t n = ::recv(connection->fd, buffer.data(), most, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            // A cut or a stop shuts the socket: the end then read is the server's own. (A reset reads as an end of
            // the stream when a write met it first, so the two are not told apart.)
            std::lock_guard<std::mutex> guard(m_lock);
            if (connection->open && !m_stopping)
                ended = "client";
            break;
        }
        connection->reader.Append(buffer.data(), static_cast<std::size_t>(n));
        // TCP keeps no frame borders: one block may hold several frames or part of one. The loop
        // takes frames until the reader has no whole one left, and the rest waits for the next
        // block.
        while (auto frame = connection->reader.Next()) {
            // The mode in force when the frame is recorded decides its answer, so a test that waits for
            // the frame and then switches the mode knows which rule applied.
            const KeepAliveMode mode = m_keepAliveMode;
            // Journalled before it is recorded: a test that waits for the frame finds its line written.
            if (m_journal && IsChatMessage(frame->type))
                m_journal->MessageIn(connection->id, frame->type, frame->body);
            else if (m_journal && frame->type == msg::EchoRsp)
                m_journal->Echoed(connection->id, frame->body.empty() ? 0 : frame->body[0]);
            // Recorded before it is dispatched and whatever the keep-alive mode, so a test can see
            // a frame that gets no answer. WaitFor may also return before the answer is written.
            Record(connection->id, true, frame->type, frame->body);
            Dispatch(*connection, *frame, mode);
        }
    }
    if (m_journal) {
        // Under the write lock, so that the journal places the end among the frames written to the connection.
        std::lock_guard<std::mutex> guard(connection->writeLock);
        m_journal->Ended(connection->id, ended);
    }
    // Like the real server, a user whose last connection ends goes offline for his friends and flocks. A
    // connection cut for a later log-in of the account ended its session at the cut, with the new one on; two
    // sessions ending together find out under the lock which of them was the last.
    bool wentOffline = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Cleared before the presence is looked up, so this connection does not count itself. The
        // old value is false when SendAndCut had already ended the session, and then nothing is
        // announced.
        const bool wasOpen = connection->open.exchange(false);
        wentOffline = wasOpen && connection->loggedIn && !m_stopping && PresenceLocked(connection->account) == 0;
    }
    ::shutdown(connection->fd, SHUT_RDWR);
    if (m_journal)
        m_journal->Closed(connection->id);
    // Called with m_lock released, since the server's sending methods take it themselves.
    if (wentOffline)
        AnnouncePresence(*this, connection->account, 0);
    m_changed.notify_all();
}

// Runs the handler for one frame and gathers its replies when coalescing is on. Silent drops every
// frame, and PingsOnly drops all but pings; a type without a handler is dropped too.
void ChatServer::Dispatch(ChatConnection& connection, const PeerFrame& frame, KeepAliveMode mode)
{
    if (mode == KeepAliveMode::Silent)
        return;
    if (mode == KeepAliveMode::PingsOnly && frame.type != msg::Ping)
        return;
    ChatHandler handler;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_handlers.find(frame.type);
        if (it == m_handlers.end())
            return;
        // The handler is copied and run without the lock, so it may call methods that take m_lock,
        // and SetHandler may replace it meanwhile.
        handler = it->second;
    }
    {
        std::lock_guard<std::mutex> guard(connection.writeLock);
        // While this is set, Reply adds frames to pending instead of writing them. SendTo does not
        // gather, so a frame it sends during the handler goes out ahead of the gathered replies.
        connection.coalescing = m_coalesce;
    }
    handler(*this, connection, frame);
    std::vector<uint8_t> pending;
    {
        std::lock_guard<std::mutex> guard(connection.writeLock);
        connection.coalescing = false;
        pending.swap(connection.pending);
    }
    // The gathered replies leave in one write, so the client can receive several frames in one
    // block.
    if (!pending.empty())
        WriteBytes(connection, pending);
}

bool ChatServer::WriteBytes(ChatConnection& connection, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> guard(connection.writeLock);
    return WriteBytesLocked(connection, bytes);
}

// The caller holds writeLock for the whole call; without it the frames of two threads could mix on
// the wire. The socket blocks, so a client that does not read can keep the caller here until its
// window opens or the socket is shut. True means the kernel took the bytes, not that the client
// read them.
bool ChatServer::WriteBytesLocked(ChatConnection& connection, const std::vector<uint8_t>& bytes)
{
    const bool oneByOne = m_byteByByte;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One byte per send, which with Nagle's rule switched off lets the client see frames in
        // very small pieces.
        const std::size_t chunk = oneByOne ? 1 : bytes.size() - done;
        // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
        // SIGPIPE, which would end the process.
        const ssize_t n = ::send(connection.fd, bytes.data() + done, chunk, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // Part of the bytes may already have gone out when this returns false.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<uint8_t> ChatServer::OutgoingBytes(const ChatConnection& connection, uint16_t type, std::vector<uint8_t>& body)
{
    std::vector<uint8_t> bytes;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The filter changes the caller's body in place, so the record and the journal show what
        // is really sent.
        if (m_filter)
            m_filter(type, body);
        bytes = m_junk;
    }
    // Record takes m_lock itself, which is why the block above has released it. The frame is
    // recorded before it is written, so finding it in the record does not prove that the write
    // worked.
    Record(connection.id, false, type, body);
    const std::vector<uint8_t> frame = EncodeFrame(type, body);
    // The junk comes first and is not recorded: two junk bytes and a 20-byte frame give 22 bytes
    // on the wire and one recorded frame.
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    return bytes;
}

bool ChatServer::SendFrame(ChatConnection& connection, uint16_t type, std::vector<uint8_t> body, bool allowCoalesce)
{
    const std::vector<uint8_t> bytes = OutgoingBytes(connection, type, body);
    // The journal's line and the echo request are written under the connection's write lock with the frame,
    // so the journal keeps the order of the frames on the wire.
    std::lock_guard<std::mutex> guard(connection.writeLock);
    // A gathered frame counts as written here, although its bytes go out when Dispatch empties
    // pending.
    if (allowCoalesce && connection.coalescing) {
        connection.pending.insert(connection.pending.end(), bytes.begin(), bytes.end());
        AfterMessageLocked(connection, type, body, true);
        return true;
    }
    const bool written = WriteBytesLocked(connection, bytes);
    AfterMessageLocked(connection, type, body, written);
    return written;
}

// Journals a chat message and sends an echo request after every m_echoEvery of them. The caller
// holds writeLock, so the request follows its message directly.
void ChatServer::AfterMessageLocked(ChatConnection& connection, uint16_t type, const std::vector<uint8_t>& body, bool written)
{
    if (!IsChatMessage(type))
        return;
    if (m_journal)
        m_journal->MessageOut(connection.id, type, body, written);
    const int every = m_echoEvery;
    // The order of the tests matters: the counter goes up just for messages that were written, and
    // just while echoes are on. With m_echoEvery at 3, the third message brings it to 3 and it
    // starts again from 0.
    if (!written || every <= 0 || ++connection.sinceEcho < every)
        return;
    connection.sinceEcho = 0;
    std::vector<uint8_t> echo{++connection.echoes};
    // Built directly and not through SendFrame, which would try to take the writeLock already held
    // here.
    const std::vector<uint8_t> bytes = OutgoingBytes(connection, msg::EchoReq, echo);
    // The message itself may still lie in pending, so the request must queue behind it; written at
    // once it would overtake it.
    if (connection.coalescing) {
        connection.pending.insert(connection.pending.end(), bytes.begin(), bytes.end());
        if (m_journal)
            m_journal->Echo(connection.id, echo[0], true);
        return;
    }
    const bool echoed = WriteBytesLocked(connection, bytes);
    if (m_journal)
        m_journal->Echo(connection.id, echo[0], echoed);
}

bool ChatServer::Reply(ChatConnection& connection, uint16_t type, std::vector<uint8_t> body)
{
    return SendFrame(connection, type, std::move(body), true);
}

bool ChatServer::SendAndCut(ChatConnection& connection, uint16_t type, std::vector<uint8_t> body)
{
    // Cleared before the frame is sent: FindConnection and PresenceOf pass over this connection
    // from here on, and ReadLoop sees an end made by the server and announces nothing.
    connection.open = false;
    if (m_journal)
        m_journal->Cut(connection.id, type);
    // Not gathered, because bytes left in pending would be written after the socket had been shut.
    const bool sent = SendFrame(connection, type, std::move(body), false);
    {
        // After the frame's bytes: the client reads the frame, then the end of the stream.
        std::lock_guard<std::mutex> guard(connection.writeLock);
        ::shutdown(connection.fd, SHUT_RDWR);
    }
    // Wakes a reader that is held or paced, which then sees that the connection is no longer open.
    m_changed.notify_all();
    return sent;
}

// Sends a list as one or more frames, each holding the prefix, then total, start and count as
// 16-bit numbers with the low byte first, then the entries. With 120 entries and a page size of 50
// the three heads read 120/0/50, 120/50/50 and 120/100/20.
void ChatServer::ReplyPaged(ChatConnection& connection, uint16_t type, const std::vector<uint8_t>& prefix,
                            const std::vector<std::vector<uint8_t>>& entries)
{
    const std::size_t total = entries.size();
    // Read once, so a change of the setting while the list goes out does not mix page sizes.
    const int pageSize = m_pageSize;
    // Zero or less puts the whole list on one page.
    const std::size_t page = pageSize <= 0 ? std::max<std::size_t>(total, 1) : static_cast<std::size_t>(pageSize);
    std::size_t start = 0;
    // The body runs before the test, so an empty list still gets one frame, with total, start and
    // count all 0; a client waiting for the list has its answer.
    do {
        const std::size_t num = std::min(page, total - start);
        std::vector<uint8_t> body = prefix;
        const std::size_t head = body.size();
        body.resize(head + 6);
        auto put16 = [&](std::size_t at, std::size_t v) {
            // A value of 300 is 0x012C and is stored as 2C 01.
            body[at] = static_cast<uint8_t>(v & 0xFF);
            body[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
        };
        put16(head, total);
        put16(head + 2, start);
        put16(head + 4, num);
        for (std::size_t i = start; i < start + num; ++i)
            body.insert(body.end(), entries[i].begin(), entries[i].end());
        Reply(connection, type, std::move(body));
        start += num;
    } while (start < total);
}

std::shared_ptr<ChatConnection> ChatServer::FindConnection(const std::string& account) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Searched from the newest, so after a second log-in of an account the later connection is
    // found. The shared pointer returned keeps the connection alive after the lock is released.
    for (auto it = m_connections.rbegin(); it != m_connections.rend(); ++it) {
        if ((*it)->open && (*it)->loggedIn && (*it)->account == account)
            return *it;
    }
    return nullptr;
}

bool ChatServer::SendTo(const std::string& account, uint16_t type, std::vector<uint8_t> body)
{
    auto c = FindConnection(account);
    // False when the account has no open session or the write fails. The frame is not gathered, so
    // it goes out at once.
    return c && SendFrame(*c, type, std::move(body), false);
}

bool ChatServer::SendRawTo(const std::string& account, const std::vector<uint8_t>& bytes)
{
    auto c = FindConnection(account);
    // The bytes go out as given, past the filter, the junk, the record and the journal, so a test
    // can send what is not a proper frame.
    return c && WriteBytes(*c, bytes);
}

bool ChatServer::SendNotice(const std::string& account, const std::string& noticeAccount,
                            const std::string& shortText, const std::string& longText)
{
    BodyWriter w(2284);
    // The fields meet without a gap: 108 + 128 = 236, and 236 + 2048 = 2284, the size of the body.
    w.Text(0, 12, noticeAccount).Text(108, 128, shortText).Text(236, 2048, longText);
    return SendTo(account, msg::NoticeConfirmReq, w.Take());
}

void ChatServer::Record(int connection, bool fromClient, uint16_t type, const std::vector<uint8_t>& body)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        RecordedFrame f;
        // Numbered and appended under one lock, so m_frames is in the order of seq.
        f.seq = m_nextSeq++;
        f.connection = connection;
        f.fromClient = fromClient;
        f.type = type;
        f.body = body;
        f.at = std::chrono::steady_clock::now();
        m_frames.push_back(std::move(f));
    }
    m_changed.notify_all();
}

std::vector<RecordedFrame> ChatServer::Frames() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_frames;
}

std::vector<uint16_t> ChatServer::ClientTypes() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<uint16_t> out;
    for (const auto& f : m_frames)
        if (f.fromClient)
            out.push_back(f.type);
    return out;
}

uint64_t ChatServer::LastSeq() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Taken before an action and passed to WaitFor as its "after", this number makes the wait skip
    // frames recorded earlier.
    return m_nextSeq - 1;
}

std::size_t ChatServer::Count(uint16_t type, bool fromClient) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::size_t n = 0;
    for (const auto& f : m_frames)
        if (f.type == type && f.fromClient == fromClient)
            ++n;
    return n;
}

std::optional<RecordedFrame> ChatServer::WaitFor(uint16_t type, const std::function<bool(const RecordedFrame&)>& pred,
                                                 std::chrono::milliseconds timeout, uint64_t after,
                                                 bool fromClient) const
{
    std::unique_lock<std::mutex> guard(m_lock);
    std::optional<RecordedFrame> found;
    // The test runs once before any waiting, so a frame already recorded is found at once. It
    // scans from the oldest frame, so the first match after the given number wins; on a timeout
    // the result is empty.
    m_changed.wait_for(guard, timeout, [&] {
        for (const auto& f : m_frames) {
            // The predicate runs with m_lock held and must not call server methods that take it;
            // an empty one accepts any frame of the type.
            if (f.seq > after && f.type == type && f.fromClient == fromClient && (!pred || pred(f))) {
                found = f;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool ChatServer::WaitForLogins(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(m_lock);
    // Counts log-ins made so far, not sessions now open: an account that logs in twice counts as
    // two.
    return m_changed.wait_for(guard, timeout, [&] { return m_logins >= count; });
}

int ChatServer::Logins() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_logins;
}

int ChatServer::CountLoginsOf(const std::string& account) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_loginCounts.find(account);
    return it == m_loginCounts.end() ? 0 : it->second;
}

bool ChatServer::MarkLoggedIn(ChatConnection& connection, const std::string& account, uint8_t presence,
                              const std::string& version, uint16_t answerType, std::vector<uint8_t> answer)
{
    bool written;
    {
        // The server's lock is taken under the write lock, never the other way round. The answer is written at
        // once, not coalesced: it is the only reply of its request.
        std::lock_guard<std::mutex> write(connection.writeLock);
        {
            // Account and state change together, so a search does not find a half-filled session.
            // Once the lock is released SendTo can find this connection, but its frame waits for
            // writeLock and so follows the log-in answer.
            std::lock_guard<std::mutex> guard(m_lock);
            connection.account = account;
            connection.presence = presence;
            connection.version = version;
            connection.loggedIn = true;
            ++m_loginCounts[account];
            ++m_logins;
        }
        if (m_journal)
            m_journal->LoggedIn(connection.id, account);
        written = WriteBytesLocked(connection, OutgoingBytes(connection, answerType, answer));
    }
    // After both locks are released; it wakes WaitForLogins, among others.
    m_changed.notify_all();
    return written;
}

void ChatServer::SetPresence(ChatConnection& connection, uint8_t presence)
{
    std::lock_guard<std::mutex> guard(m_lock);
    connection.presence = presence;
}

bool ChatServer::ClosedByClient(const ChatConnection& connection) const
{
    // The zero timeout makes this a look without waiting, and no data is taken from the socket.
    // POLLRDHUP has to be asked for, while POLLHUP and POLLERR are reported anyway.
    pollfd p{connection.fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

int ChatServer::Unsent(const ChatConnection& connection) const
{
    int bytes = 0;
    // On Linux this counts the bytes in the send queue that the peer has not acknowledged,
    // including those already sent; -1 means that the query failed.
    return ::ioctl(connection.fd, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

bool ChatServer::SleepUnlessStopping(std::chrono::milliseconds time) const
{
    std::unique_lock<std::mutex> guard(m_lock);
    // True when the whole time has passed, false when a stop cut it short. Other notifies do not
    // shorten the wait, because the condition is tested again after each.
    return !m_changed.wait_for(guard, time, [&] { return m_stopping.load(); });
}

uint8_t ChatServer::PresenceOf(const std::string& account) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return PresenceLocked(account);
}

// The caller holds m_lock, as ReadLoop and PresenceOf do. The newest open session decides, and 0
// comes back when there is none.
uint8_t ChatServer::PresenceLocked(const std::string& account) const
{
    for (auto it = m_connections.rbegin(); it != m_connections.rend(); ++it) {
        if ((*it)->open && (*it)->loggedIn && (*it)->account == account)
            return (*it)->presence;
    }
    return 0;
}

std::string ChatServer::VersionOf(const std::string& account) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_connections.rbegin(); it != m_connections.rend(); ++it) {
        if ((*it)->open && (*it)->loggedIn && (*it)->account == account)
            return (*it)->version;
    }
    // Without an open session the result is empty; the version from the fixture is not looked up
    // here.
    return std::string();
}

}  // namespace peer
