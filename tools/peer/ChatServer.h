// ChatServer — the test chat server: one listener per fake gateway on 127.0.0.1, one reader thread per
// connection, and a table of message handlers keyed by message type (each group of handlers lives in its own
// ChatServer*.cpp file and registers itself in RegisterDefaultHandlers). It answers log-in, the contact
// lists page by page, keep-alive and ping, the gateway and file-server lists, and sends server notices on
// demand; it records every frame in both directions and lets a test wait for one without sleeping.
//
// A journal (ChatJournal.h), when one is set, tells where every chat message went; with echo markers on, an
// echo request follows every so many chat messages written to a connection, so that the client's answers tell
// how far it has read.
//
// Faults a test can inject: refuse new connections on a listener, close every connection now, stay silent
// (or answer pings only), stop reading what an account's client sends (a server whose reading is held back)
// and keep little of it unread in the connection, answer the log-in late or never, refuse a re-log-in, write
// frames byte by byte or many per write, put junk before the magic, and rewrite any outgoing body (lying
// counts, short bodies).
//
// Threads: Start/Stop on the owning (test) thread; everything else from any thread. Handlers run on the
// reader thread of their connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "peer/ChatFixture.h"
#include "peer/ChatJournal.h"
#include "peer/FileServer.h"
#include "peer/OldFileServer.h"
#include "peer/PeerFrame.h"

namespace peer {

struct RecordedFrame {
    uint64_t seq = 0;               // 1, 2, ... in recording order
    int connection = 0;             // id of the connection (1, 2, ...)
    bool fromClient = true;         // false: written by the server
    uint16_t type = 0;
    std::vector<uint8_t> body;
    std::chrono::steady_clock::time_point at;
};

struct ChatConnection {
    int id = 0;
    int listener = 0;               // index of the gateway listener it came in on
    int fd = -1;
    std::string account;            // set by a successful log-in
    uint8_t presence = 0;
    std::string version;            // the client version the log-in gave
    bool loggedIn = false;
    std::atomic<bool> open{true};
    std::mutex writeLock;
    bool coalescing = false;        // under writeLock: replies go to pending until the handler returns
    std::vector<uint8_t> pending;
    int sinceEcho = 0;              // under writeLock: chat messages written since the last echo request
    uint8_t echoes = 0;             // under writeLock: echo requests written (their byte counts on)
    PeerFrameReader reader;
    std::thread thread;
};

class ChatServer;
class ChatExchanges;
using ChatHandler = std::function<void(ChatServer&, ChatConnection&, const PeerFrame&)>;

enum class KeepAliveMode { Normal, Silent, PingsOnly };
enum class LoginMode { Normal, Late, Never, RefuseRelogin };

class ChatServer {
public:
    explicit ChatServer(ChatFixture fixture);
    ~ChatServer();
    ChatServer(const ChatServer&) = delete;
    ChatServer& operator=(const ChatServer&) = delete;

    bool Start(std::string* error = nullptr);
    void Stop();
    // The ports the next Start opens its listeners on, in listener order (a server started again at the
    // address of one that stopped, as the clients know it); a listener without a port here, or with 0,
    // takes a free one.
    void ListenOn(std::vector<uint16_t> ports) { m_ports = std::move(ports); }

    const ChatFixture& Fixture() const { return m_fixture; }
    int ListenerCount() const { return static_cast<int>(m_listeners.size()); }
    uint16_t Port(int listener) const;
    int Accepted(int listener) const;                 // connections taken on that listener so far

    // Handlers. SetHandler replaces the one of that type (an empty handler removes it).
    void SetHandler(uint16_t type, ChatHandler handler);
    ChatHandler Handler(uint16_t type) const;          // empty when none
    // The file server of the newer protocol, started with the chat server on a port of its own; the
    // file-server list names it when the fixture names none.
    FileServer& Files() { return m_fileServer; }
    const FileServer& Files() const { return m_fileServer; }
    // The older protocol's file server, started with the chat server on a port of its own.
    OldFileServer& OldFiles() { return m_oldFileServer; }
    const OldFileServer& OldFiles() const { return m_oldFileServer; }
    // The changing world of friends, flocks, bans and scripted refusals (ChatExchanges.h).
    ChatExchanges& Exchanges() const { return *m_exchanges; }

    // Behaviour switches.
    bool SetRefusing(int listener, bool refuse);      // true once the listener is closed / open again
    void SetKeepAliveMode(KeepAliveMode mode) { m_keepAliveMode = mode; }
    void SetLoginMode(LoginMode mode, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    void SetPageSize(int entries) { m_pageSize = entries; }
    int PageSize() const { return m_pageSize; }
    void CloseAll();                                  // "close now": every open connection is cut
    // While held, the frames an account's logged-in client sends are not read: they wait in the connection
    // (and the client's sends are held back by it), as with a server whose reading thread is busy elsewhere.
    void HoldReading(const std::string& account, bool hold);
    // While paced, an account's logged-in client is read slowly: at most a tenth of `bytesPerSecond` every
    // 100 ms, as by a server whose reading thread is mostly busy elsewhere yet never stops. 0: read at once.
    void PaceReading(const std::string& account, int bytesPerSecond);
    // Connections accepted from now on are narrow, as over a real network rather than the loopback: they keep
    // at most about `bytes` their client sent unread (the listeners' receive buffer, which they take over from
    // the start) and take segments of at most 1,460 bytes (so the client's system does not grow its send
    // buffer to megabytes for the loopback's 64 KB segments). A client whose frames the server does not read
    // then soon has them waiting in its own queue. 0: the system's own buffers.
    void SetNarrowConnections(int bytes);
    void SetByteByByte(bool on) { m_byteByByte = on; }
    void SetCoalesce(bool on) { m_coalesce = on; }    // all replies of one request in one write
    void SetJunkBefore(std::vector<uint8_t> junk);    // written before every frame
    // Rewrites every outgoing body before it is recorded and written (lying counts, short bodies).
    void SetBodyFilter(std::function<void(uint16_t type, std::vector<uint8_t>& body)> filter);
    // The journal of chat messages (set before Start; none by default), and the echo markers: after every
    // `messages` chat messages written to one connection, an echo request (746) whose byte counts them on
    // (0: none). The client answers an echo as it reads it, so its answer says it has read what came before.
    void SetJournal(std::shared_ptr<ChatJournal> journal) { m_journal = std::move(journal); }
    ChatJournal* Journal() const { return m_journal.get(); }
    void SetEchoEvery(int messages) { m_echoEvery = messages; }

    // Sending. Reply is for handlers (it honours coalescing); the others are for tests.
    bool Reply(ChatConnection& connection, uint16_t type, std::vector<uint8_t> body);
    bool SendTo(const std::string& account, uint16_t type, std::vector<uint8_t> body);
    bool SendRawTo(const std::string& account, const std::vector<uint8_t>& bytes);
    bool SendNotice(const std::string& account, const std::string& noticeAccount, const std::string& shortText,
                    const std::string& longText);
    // Ends a session: the frame goes out at once (never held back with replies being gathered), then the
    // connection is cut after it; from here on no look-up by account finds the connection.
    bool SendAndCut(ChatConnection& connection, uint16_t type, std::vector<uint8_t> body);
    // Sends several frames to a paged list at once; used by the list handlers.
    void ReplyPaged(ChatConnection& connection, uint16_t type, const std::vector<uint8_t>& prefix,
                    const std::vector<std::vector<uint8_t>>& entries);

    // Observation.
    std::vector<RecordedFrame> Frames() const;
    std::vector<uint16_t> ClientTypes() const;         // types the clients sent, in order
    uint64_t LastSeq() const;
    std::size_t Count(uint16_t type, bool fromClient = true) const;
    // Waits for a frame of the type (from a client unless told otherwise) recorded after `after` that
    // satisfies pred (none: any). Uses a condition variable; the time-out is only reached on failure.
    std::optional<RecordedFrame> WaitFor(uint16_t type, const std::function<bool(const RecordedFrame&)>& pred,
                                         std::chrono::milliseconds timeout, uint64_t after = 0,
                                         bool fromClient = true) const;
    bool WaitForLogins(int count, std::chrono::milliseconds timeout) const;
    int Logins() const;

    // Used by the handlers.
    LoginMode GetLoginMode() const;
    std::chrono::milliseconds LoginDelay() const;
    int CountLoginsOf(const std::string& account) const;
    // Marks the connection logged in to the account and writes the log-in's answer, both under the
    // connection's write lock: another connection's thread that finds the account's connection by the mark
    // writes to it only after the answer, which is the connection's first frame of the account (a client
    // reads the messages of its account once it knows the account). False when the answer's write failed.
    bool MarkLoggedIn(ChatConnection& connection, const std::string& account, uint8_t presence,
                      const std::string& version, uint16_t answerType, std::vector<uint8_t> answer);
    // The client version of the account's live connection; empty when it is not logged in.
    std::string VersionOf(const std::string& account) const;
    void SetPresence(ChatConnection& connection, uint8_t presence);
    uint8_t PresenceOf(const std::string& account) const;   // 0 unless logged in now
    // True when the client has closed its side of the connection (its end-of-stream is waiting to be read).
    bool ClosedByClient(const ChatConnection& connection) const;
    // Bytes written to the connection that the client's side has not taken yet (they wait in the server's
    // buffers; a reset of the connection throws them away). -1 when the connection is gone.
    int Unsent(const ChatConnection& connection) const;
    // Waits the time unless the server stops first (handlers that answer late); false when stopping.
    bool SleepUnlessStopping(std::chrono::milliseconds time) const;
    std::shared_ptr<ChatConnection> FindConnection(const std::string& account) const;

    // Messages kept for accounts that were offline (ChatServerMessages.cpp): bodies of the stored forms
    // 116 (friend) and 188 (flock), handed out on 115 and 187 in the order they were kept.
    void KeepFor(const std::string& account, uint16_t storedType, std::vector<uint8_t> body);
    std::vector<std::vector<uint8_t>> TakeKept(const std::string& account, uint16_t storedType);
    std::size_t KeptCount(const std::string& account, uint16_t storedType) const;

private:
    uint8_t PresenceLocked(const std::string& account) const;   // PresenceOf under m_lock
    struct Listener {
        int fd = -1;
        uint16_t port = 0;
        int wakeFd = -1;
        std::thread thread;
        bool wantRefuse = false;    // under m_lock
        bool refusing = false;      // under m_lock
        int accepted = 0;           // under m_lock
    };

    void AcceptLoop(int index);
    void ReadLoop(std::shared_ptr<ChatConnection> connection);
    void Dispatch(ChatConnection& connection, const PeerFrame& frame, KeepAliveMode mode);
    bool WriteBytes(ChatConnection& connection, const std::vector<uint8_t>& bytes);
    bool WriteBytesLocked(ChatConnection& connection, const std::vector<uint8_t>& bytes);   // writeLock held
    // The frame's bytes as they go out (the body filter applied, the junk before it), recorded.
    std::vector<uint8_t> OutgoingBytes(const ChatConnection& connection, uint16_t type, std::vector<uint8_t>& body);
    // After a chat message written (writeLock held): its journal line, and the echo request when one is due.
    void AfterMessageLocked(ChatConnection& connection, uint16_t type, const std::vector<uint8_t>& body, bool written);
    bool SendFrame(ChatConnection& connection, uint16_t type, std::vector<uint8_t> body, bool allowCoalesce);
    void Record(int connection, bool fromClient, uint16_t type, const std::vector<uint8_t>& body);
    bool OpenListener(Listener& listener, uint16_t port, std::string* error);
    static void Narrow(int fd, int bytes);
    // HoldReading's and PaceReading's: bytes a second, 0 to hold, none to read at once.
    void SetReading(const std::string& account, std::optional<int> bytesPerSecond);

    ChatFixture m_fixture;
    FileServer m_fileServer;
    OldFileServer m_oldFileServer;
    std::unique_ptr<ChatExchanges> m_exchanges;
    std::vector<std::unique_ptr<Listener>> m_listeners;
    std::vector<uint16_t> m_ports;             // ListenOn's
    std::atomic<bool> m_stopping{false};
    bool m_started = false;

    mutable std::mutex m_lock;                 // connections, handlers, switches, recorded frames
    mutable std::condition_variable m_changed;
    std::vector<std::shared_ptr<ChatConnection>> m_connections;
    std::map<uint16_t, ChatHandler> m_handlers;
    std::map<std::pair<std::string, uint16_t>, std::vector<std::vector<uint8_t>>> m_kept;   // under m_lock
    std::vector<RecordedFrame> m_frames;
    std::map<std::string, int> m_loginCounts;
    std::map<std::string, int> m_readingPace;  // account -> bytes read a second (0: held)
    std::atomic<int> m_narrow{0};              // SetNarrowConnections' bytes
    int m_logins = 0;
    int m_nextConnection = 1;
    uint64_t m_nextSeq = 1;
    LoginMode m_loginMode = LoginMode::Normal;
    std::chrono::milliseconds m_loginDelay{0};
    std::vector<uint8_t> m_junk;
    std::function<void(uint16_t, std::vector<uint8_t>&)> m_filter;
    std::shared_ptr<ChatJournal> m_journal;
    std::atomic<int> m_echoEvery{0};

    std::atomic<KeepAliveMode> m_keepAliveMode{KeepAliveMode::Normal};
    std::atomic<int> m_pageSize{50};
    std::atomic<bool> m_byteByByte{false};
    std::atomic<bool> m_coalesce{false};
};

// The placeholder password combination of the log-in request, undone here the way the real server undoes
// it: the 12-byte field of the request gives back the password as typed.
std::string UncombinePassword(const std::string& account, const uint8_t field[12]);
// The field a client sends for the password (what scripted peer accounts log in with).
std::vector<uint8_t> CombinePassword(const std::string& account, const std::string& password);

}  // namespace peer
