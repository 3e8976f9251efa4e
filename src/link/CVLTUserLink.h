// CVLTUserLink — the client's one connection to the chat server. It connects to a gateway, logs in, and
// then runs three worker threads: receive (cuts frames out of the stream and dispatches them by type to
// their handlers), send (drains the socket's send queue) and supervision (keep-alive, ping, and
// reconnection through the gateways in the order derived from the account, then the default server,
// logging in again). Request builders queue frames from any thread; without a socket they are dropped.
//
// Status: 0 not connected (also during a reconnection), 1 connected by the log-in thread, 2 the last
// reconnection failed, 3 reconnected with the log-in sent, 4 logged in.
//
// Ownership: the link owns its socket through a shared pointer; a reconnection closes the old socket
// (which wakes the threads waiting on it) and each thread keeps the one it took for its batch alive until
// it lets go. The model and the services outlive the link. The kept password is wiped by StopSocket and
// by the destructor.
//
// Threads: the builders, SendFrame and the getters from any thread; InitSocket, ConnectServer and
// StopSocket from the log-in thread or the GUI thread (StopSocket never from the link's own threads);
// BeginEnd and FinishEnd from the GUI thread at the end.
// Handlers run on the receive thread and never touch a window: they post (or hand over and wait for,
// cancellably) window messages through the router and call the services. The receive thread reads nothing
// while the GUI thread has platform::kGuiBacklogLimit messages to handle, until it is down to half of them;
// while kMaxUnstored chat messages it posted wait for the main window (which stores them), until one is
// stored; and while kMaxSendBacklog frames wait to be sent, until half have gone, as long as the send thread
// gets frames out (a queue that does not move for LinkTimings::stuckSendMs is not waited for: the server may
// be waiting for this side to read). A server that sends faster than the windows store its messages, or reads
// slower than the receipts come, is held back by the connection: no more than a few messages read are ever
// held in memory alone. No frame of this link is refused for a full send queue.
//
// Frames that never go out: a write that fails loses its frame and the rest of its socket's queue, and a
// reconnection lets the old socket go with its queue. Frames written last may not have reached the server
// either: the socket keeps the user's messages and the receipts written until the server's side acknowledges
// their bytes, and those it has not acknowledged when the connection fails or is let go are lost with it (the
// close resets the connection, so none arrives later). Through a proxy the acknowledgement is the proxy's and
// proves nothing: there only the server's answer to a ping written after them counts (the keep-alive it answers
// with), and the supervision pings, one at a time, while such frames wait. The send thread tells the user of his
// messages among them (chat messages he sent to a friend or a flock) in one box for all that one cut lost, and
// greys each in its chat, as for a single failed write. The receipts among them are kept and queued again once a new
// connection has logged in (the same account's: StopSocket drops them), so that a sender hears of each message
// stored here once the server lets him, and of none twice.
//
// Frames that came in before a cut: a write that fails on a logged-in connection does not reconnect at once.
// The server may have written frames before it ended the connection (messages, a "logged in elsewhere"
// notice), and a reconnection would let them go with the old socket: the receive thread reads and handles
// them first, as it reads any frame, and reconnects once the old connection gives nothing more (its end, an
// error, a read that waits in vain) or LinkTimings::restReadMs after the failure. A notice read meanwhile
// stops the reconnection as it would anyway.
//
// A chat message the main window does not take (there is none yet, or it went before the post reached it) is
// not dropped: it joins the stored messages in the model's keep-message queue, which hands it to the main
// window once there is one, and which the end of the program writes to the history, keeps for the next start
// or names.
//
// The end of the program (BeginEnd, then FinishEnd) has one state, checked before every connect and every
// log-in request: once the end begins no connection is made and no log-in goes out (a reconnection under way
// gives up, its connect in progress fails at once). The link reads on while the end writes what is left and
// sends its receipts, and every message it reads goes the way of the others, into the keep-message queue that
// the end goes on taking. Once the receive thread has handed on every frame that had arrived when the end began
// (by the stream's byte count), it reads nothing more until the write side is shut (unless the send queue stops
// moving for LinkTimings::stuckSendMs), so that every message read by then, whose echo this side may have answered,
// is written and receipted first; once the end has written every message read (a read that was under way when
// the reading paused counts too), the send thread sends what is queued, their receipts among it, and shuts the
// connection's write side, unless more was read meanwhile (then that is written first and the shut asked again):
// the server reads every frame and then the end of the stream, and ends the connection. The link reads on until
// that end and only then closes, with nothing unread, so the close resets nothing. A message read after the write
// side is shut is written all the same, without a receipt (frames made then are dropped and counted). A server that
// reads slowly is waited for however long a send waits for room (it is never taken for a stuck one), and the
// whole end lasts at most LinkTimings::endMs from BeginEnd: what is left then (frames not sent, bytes the
// server's side has not acknowledged, bytes not read) is logged with its count and goes with the close.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/VLTContactRecords.h"
#include "data/VLTLinkInterfaces.h"
#include "foundation/CProxySocket.h"
#include "foundation/CQDBoxQueue.h"
#include "foundation/CQDThread.h"
#include "foundation/CTimeValue.h"
#include "link/IVLTExchangeLink.h"
#include "link/IVLTLinkModel.h"
#include "link/IVLTLinkServices.h"
#include "link/VLTLinkFrames.h"
#include "link/VLTLinkSupervision.h"
#include "platform/ManualResetEvent.h"

class CQDSocket;
class CVLTLinkExchanges;

// Periods of the link's threads; tests shorten them. A supervision period of 0 starts no supervision
// thread (a test then calls LinkTick itself, with the program's clock set).
struct LinkTimings {
    int recvTickMs = 10;
    int sendTickMs = 10;
    int linkTickMs = 1000;
    int connectTimeoutSec = 2;
    // Longest wait of the receive thread for a window that takes a hand-over (a presence change, the
    // log-in result). The GUI thread may sit in a box the user has not answered; past this the link goes
    // on reading (the hand-over still reaches the window in its turn), so the server never sees it fall
    // silent.
    int handoverWaitMs = 2000;
    // How long the reading waits for a long send queue that does not move at all before it reads on.
    int stuckSendMs = 2000;
    // The longest the end of the program lasts, from BeginEnd until the connection is closed.
    int endMs = 10000;
    // Longest time a failed write's reconnection waits for the receive thread to read what the server wrote
    // before the connection ended (its pauses for the windows included).
    int restReadMs = 5000;
};

class CVLTUserLink : public IVLTUserLink, public IVLTExchangeLink {
public:
    // Chat messages posted to the main window and not yet handled (stored) there, beyond which nothing
    // more is read.
    static constexpr int kMaxUnstored = 16;
    // Frames waiting in the send queue beyond which nothing more is read while the server takes them.
    static constexpr int kMaxSendBacklog = 1000;

    CVLTUserLink(IVLTLinkModel& model, IVLTLinkServices& services, LinkTimings timings = LinkTimings());
    ~CVLTUserLink() override;
    CVLTUserLink(const CVLTUserLink&) = delete;
    CVLTUserLink& operator=(const CVLTUserLink&) = delete;

    // 0, or -1 when the socket cannot be made or the proxy settings are unusable (no thread starts then).
    int InitSocket();
    void StopSocket();
    // The log-in thread's connection: 0 (status 1) or -1.
    int ConnectServer(const std::string& host, int port);
    // From any thread: a connect (or proxy handshake) in progress fails at once instead of running into its
    // time-out; the socket is closed. Used by Cancel before it waits for the log-in thread.
    void InterruptConnect();
    void ReConnect() override;

    // Queues a whole frame on the socket's send queue; dropped without a socket.
    void SendFrame(const void* frame, int length);
    void SendFrame(const vlt::Frame& frame) override { SendFrame(frame.data(), static_cast<int>(frame.size())); }
    // The dispatcher: one frame as the receive ring cut it out. Types of its own table are handled here,
    // every other one by the exchanges (when set).
    void ProcessMessage(const char* frame, int length);
    // The smaller exchanges (presence, profiles, friends, flocks, notices, transfer signalling), owned by
    // the link from here on; set before InitSocket.
    void SetExchanges(std::unique_ptr<CVLTLinkExchanges> exchanges);
    CVLTLinkExchanges* Exchanges() const { return m_exchanges.get(); }
    // The end of the program begins, on the GUI thread, before the end takes the keep-message queue: no
    // connection is made and no log-in request goes out from here on (a connect in progress fails at once), the
    // supervision thread ends and the hand-overs no longer wait for a window. The link reads and sends on.
    void BeginEnd();
    // The rest of the end, after BeginEnd, on the GUI thread with its events kept running: calls `storeLeft`
    // between its waits (it writes the messages handed on that wait when it is called and queues their
    // receipts); shuts the write side once what had arrived when the end began is written and its frames are
    // sent; reads on until the server ends the connection, the connection is gone, or LinkTimings::endMs have
    // passed since BeginEnd; then closes the connection (StopSocket).
    void FinishEnd(const std::function<void()>& storeLeft);
    // Hands a payload to a window on the GUI thread and waits until its handler has run, at most
    // handoverWaitMs; StopSocket cancels the wait. The payload is freed by `release` when it is not
    // delivered.
    void SendToWindowAndWait(platform::HWND window, uint32_t msg, void* payload, void (*release)(void*)) override;

    // One round of the supervision thread, at the program's clock (platform/Clock.h), which also stamps the
    // socket's receive and send times. Public for tests.
    SupervisionAction LinkTick();

    // Builders (each queues one frame).
    void ProcessLoginRequest(const std::string& account, const std::string& password);
    void SendPing();
    void SendKeepAlive();
    void ProcessFriendGroupListRequest();
    void ProcessSysGroupListRequest();
    void ProcessFlockListRequest();
    void ProcessFriendsRequest();
    void ProcessFlockUserListRequest(const std::string& flockId);
    void ProcessModifyFriendGroupRequest(const GROUP_INFO& group);
    void ProcessTurnToGroupRequest(const std::string& account, int32_t groupId);
    void ProcessFileServerListRequest();
    void ProcessGatewayListRequest();
    int SendOnlineState() override;      // 142 with the own presence
    void ProcessKeepMsgRequest();
    void ProcessFlockKeepMsgRequest();
    // Chat messages (CVLTUserLinkMessages.cpp): 117 to a friend, 168 to a flock. 0 when queued, -1 without
    // a receiver.
    int SendUserMessage(const std::string& receiver, const CVLTChatHistoryInfo& info) override;
    int SendUploadErrorMsg(int serverIndex) override;   // 249 through the exchanges
    int SendTransFileAnswer(uint16_t type, const std::vector<uint8_t>& body) override;   // 242, 121, 123 only
    int SendUploadPictureRequest(const UPLOAD_PICTURE_REQ& request) override;           // 210 through the exchanges
    std::string GetLoginPassword() const override { return GetPassword(); }
    int SendFlockMessage(const std::string& flockId, const CVLTChatHistoryInfo& info);
    void ProcessAccountExtraRequest(const std::string& account);
    void ProcessUserChatBulletinRequest(const std::string& account);
    void SendNoticeConfirmResponse(const char head[40]);

    // State.
    int GetStatus() const { return m_status.load(); }
    bool IsPingPending() const { return m_pingPending.load(); }
    void SetStopFlag(bool stop) override { m_stop = stop; }     // set while "logged in elsewhere" is being shown
    int GetGatewayIndex() const { return m_gatewayIndex.load(); }
    std::string GetAccount() const;
    std::string GetPassword() const;                    // as typed at the log-in
    void ClearPassword();
    std::shared_ptr<CQDSocket> GetSocket() const;

private:
    using Handler = void (CVLTUserLink::*)(const vlt::FrameView&);

    static void RecvThread(void* self);
    static void SendThread(void* self);
    static void LinkThread(void* self);
    bool RecvBatch();
    void SendBatch();
    // A write that failed: the frame and the rest of the socket's queue are lost (send thread).
    void OnSendFailed(std::vector<char>&& frame, const std::shared_ptr<CQDSocket>& socket);
    // Frames a connection let go without their having reached the server: receipts to be sent again, the rest
    // to be reported (any thread).
    void HandBack(std::vector<std::vector<char>> frames);
    // Tells the user, in one box, of his messages among the frames and those a reconnection let go since the
    // last report, and greys them in their chats (send thread).
    void ReportLostFrames(std::vector<std::vector<char>> frames);
    // Queues the receipts handed back once the socket has logged in (send thread).
    void SendOwedReceipts();
    bool TryConnect(const std::string& host, int port);
    std::shared_ptr<CQDSocket> ReplaceSocket(const std::string& host, int port);
    // Before each read: while the GUI thread is far behind, the main window has kMaxUnstored messages to
    // store or the send queue is long, waits (false when told to stop meanwhile).
    bool WaitForGui(CQDSocket& socket);
    // Whether the reading waits for the send queue now (receive thread).
    bool SendBacklogged(CQDSocket& socket, bool resume);
    // Whether the reconnection that waits for the rest of this socket to be read is due now: the reading found
    // nothing more, or its time is up. When due and taken, the caller reconnects (receive thread).
    bool RestReadDue(const CQDSocket& socket, bool nothingMore, bool take);
    // The end's state: running; ending (BeginEnd: no connect, no log-in); the write side shut (nothing more is
    // queued); closed (StopSocket: the threads stop, nothing more is sent).
    enum EndState { kRunning, kEnding, kWriteShut, kClosed };
    bool Ending() const { return m_end.load() != kRunning; }
    bool Stopping() const { return m_end.load() == kClosed; }
    // Send thread: once FinishEnd asked for it and the queue is empty, shuts the connection's write side.
    void ShutWriteWhenSent();
    // Receive thread, before each read: how far the frames read from this socket have been handed on.
    void NoteHandled(CQDSocket& socket);
    // Whether every frame that had arrived when the end began has been handed on.
    // During the end, before a read: waits while what had come when the end began is handed on and the write side
    // is not shut yet (false when told to stop meanwhile; receive thread).
    bool PauseBeforeTheShut();
    bool HandedOnWhatCameBeforeTheEnd();
    bool HandedOnBeforeTheEndLocked() const;
    // Whether that is handed on and so is everything read from `socket` since; `readAt`: what was read then.
    bool HandedOnAllRead(const CQDSocket& socket, uint64_t& readAt);

    void PostToMain(uint32_t msg, void* payload = nullptr, void (*release)(void*) = nullptr);

    // Handlers (on the receive thread).
    void ProcessPing(const vlt::FrameView& f);
    void ProcessKeepAlive(const vlt::FrameView& f);
    void ProcessLoginResponse(const vlt::FrameView& f);
    void ProcessFriendGroupListResponse(const vlt::FrameView& f);
    void ProcessSysGroupListResponse(const vlt::FrameView& f);
    void ProcessFlockListResponse(const vlt::FrameView& f);
    void ProcessFriendsResponse(const vlt::FrameView& f);
    void ProcessFlockUserListResponse(const vlt::FrameView& f);
    void ProcessGatewayListResponse(const vlt::FrameView& f);
    void ProcessNoticeConfirmRequest(const vlt::FrameView& f);
    // Chat messages: 117 and 168 go to the main window, the stored 116 and 188 to the data manager's pacer.
    void RecvUserMassage(const vlt::FrameView& f);
    void RecvFlockMessage(const vlt::FrameView& f);
    void ProcessKeepMsgResponse(const vlt::FrameView& f);
    void ProcessFlockKeepMsgResponse(const vlt::FrameView& f);
    void HandleChatMessage(const vlt::FrameView& f, bool flock, bool stored);
    void SendClosingRequests();
    void AddLoginContacts(const USER_DETAIL_INFO& profile);
    static const std::vector<std::pair<uint16_t, Handler>>& HandlerTable();

    IVLTLinkModel& m_model;
    IVLTLinkServices& m_services;
    const LinkTimings m_timings;

    mutable std::mutex m_socketLock;
    std::shared_ptr<CQDSocket> m_socket;
    ProxySettings m_proxy;          // the configured proxy, kept for every reconnection (under m_socketLock)

    std::atomic<bool> m_reconnecting{false};
    std::atomic<int> m_status{0};
    std::atomic<int32_t> m_reconnectStart{1};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_pingPending{false};
    // EndState; it becomes ending and write side shut under m_socketLock, so that a socket replaced or a frame
    // queued under that lock either came before or sees it.
    std::atomic<int> m_end{kRunning};
    // The end: when it began (GUI thread), whether the write side is to be shut once the queue is empty, whether
    // the connection gave its end (or failed), and the frames made after the write side was shut. m_endWake is
    // set at each of these and after every round of the send thread.
    std::chrono::steady_clock::time_point m_endBegan{};
    std::atomic<bool> m_shutAsked{false};
    std::atomic<uint64_t> m_shutReadAt{0};   // what had been read when the shut was asked (more read: asked again)
    std::atomic<bool> m_serverEnded{false};
    std::atomic<int> m_droppedAtEnd{0};
    platform::ManualResetEvent m_endWake;
    // Under m_handledLock: what had arrived on the connection when the end began (its stream position), and how
    // far the receive thread has handed on whole frames, on which socket (noted before each read).
    std::mutex m_handledLock;
    const CQDSocket* m_arrivedOf = nullptr;
    uint64_t m_arrived = 0;
    const CQDSocket* m_handledOf = nullptr;
    uint64_t m_handled = 0;
    uint64_t m_notedRead = 0;       // what had been read from m_handledOf at that note
    std::atomic<int> m_gatewayIndex{0};

    mutable std::mutex m_identityLock;
    char m_account[13] = {};
    char m_password[13] = {};

    CQDThread m_recvThread;
    CQDThread m_sendThread;
    CQDThread m_linkThread;
    // Set when a frame is queued (and at the end): the send thread sends it at once instead of at its next
    // tick, so a request and its answer's follow-up request do not each wait up to a tick.
    platform::ManualResetEvent m_sendWake;

    // Pending synchronous hand-overs, released by StopSocket.
    std::mutex m_handoverLock;
    std::set<std::shared_ptr<platform::ManualResetEvent>> m_handovers;
    // Chat messages posted to the main window not handled yet: counted up by the receive thread, down by a
    // task queued behind each message (which the GUI thread runs after it, or drops with it).
    std::shared_ptr<std::atomic<int>> m_unstored = std::make_shared<std::atomic<int>>(0);
    // The receive thread's waits (WaitForGui): one line per 10 s at most.
    std::chrono::steady_clock::time_point m_guiWaitLogged{};
    int m_guiWaits = 0;
    // Frames that waited in the queue of a socket a reconnection let go, for the send thread to report, and
    // the receipts handed back, for it to send after the next log-in (m_socketLock, when taken too, first).
    std::mutex m_lostLock;
    std::vector<std::vector<char>> m_lostFrames;
    std::vector<std::vector<char>> m_owedReceipts;
    // The socket whose write failed and whose rest the receive thread reads before it reconnects, and until
    // when (under m_restLock; cleared when a reconnection replaces the socket).
    std::mutex m_restLock;
    const CQDSocket* m_restOf = nullptr;
    std::chrono::steady_clock::time_point m_restUntil{};
    // Frames the send thread has written; the count as the receive thread last saw it and when it last
    // changed (or the queue was short), and its last line about a queue that does not move.
    std::atomic<uint64_t> m_framesSent{0};
    uint64_t m_sentSeen = 0;
    std::chrono::steady_clock::time_point m_sentMoved{};
    std::chrono::steady_clock::time_point m_stuckLogged{};

    // Gateway pages gathered until the last one (receive thread only); a new request or log-in answer
    // starts them afresh.
    std::vector<GATEWAY_INFO> m_gatewayPages;
    std::atomic<bool> m_gatewayRestart{false};

    // Lets a notice thread that outlives the link, or a post of a message dropped after it went, find out that
    // it is gone.
    struct Alive {
        std::mutex lock;
        CVLTUserLink* link = nullptr;
    };
    std::shared_ptr<Alive> m_alive;
    // A live chat message the main window did not take goes to the keep-message queue; once the link is gone
    // (a post dropped that late) it is logged and freed.
    static void KeepUntaken(const std::shared_ptr<Alive>& alive, std::unique_ptr<KEEP_MSG_ITEM> item);
    // Server notices waiting for the user, shown one at a time.
    CQDBoxQueue m_noticeBoxes{"notice", CQDBoxQueue::kWaitingBoxes};

    // Declared last: goes first, before anything it refers to.
    std::unique_ptr<CVLTLinkExchanges> m_exchanges;
};
