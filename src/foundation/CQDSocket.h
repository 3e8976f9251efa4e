// CQDSocket — the TCP connection of one link (the chat link or a file link): the target, the connection
// state (0 closed, 1 connecting, 2 connected, 3 logged in), the time stamps of the last frame received and
// sent, the receive ring that cuts frames out of the stream, and the send queue with its lock.
//
// Waits: Recv waits at most 1 s; Send waits up to 20 s per chunk and retries; a connect waits for the time
// its caller gives (every caller passes 2 s). Close from any thread ends the waits of the others at once.
//
// Threads: one link's receive thread calls Recv and the ring, its send thread pops and Sends, its
// supervision thread connects and closes; any thread queues frames (PushFrame). Ownership: owns its
// socket, ring and queue; the link owns the CQDSocket and keeps it alive while its threads use it.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/CDataFrameManagerLongData.h"
#include "foundation/CLibConnectSocket.h"
#include "foundation/CQDBuffer.h"
#include "foundation/CTimeValue.h"

class CQDSocket : public CLibConnectSocket {
public:
    static constexpr int kMaxHostLength = 31;    // the target is kept as at most 31 characters
    static constexpr int kMaxQueuedFrames = 5000;
    static constexpr int kRecvWaitMs = 1000;

    CQDSocket();
    ~CQDSocket() override;

    // The target: host is turned into dotted IPv4 text by resolveHost (the data manager's lookup; the text
    // stays as it is when it cannot be resolved), at most 31 characters are kept. resolveHost also serves
    // the proxy layer's lookup of target names. A proxy, when given, replaces the one set before.
    void Init(const char* host, int port, const HostResolver& resolveHost = ResolveHostToDotted,
              const ProxySettings* proxy = nullptr);
    // 0 connected (at once, without touching the connection, when logged in already); -1 no host;
    // -2 connecting failed.
    int ConnectServer(int timeoutSec);
    // Hard close, state 0; then empties the send queue and the receive ring.
    void Close();

    void ResetState() { SetState(SOCKET_STATE_CLOSED); }
    void SetLoginState() { SetState(SOCKET_STATE_LOGIN); }

    // One receive waiting at most 1 s: bytes, 0 when nothing came or the peer closed, -1 on error or
    // without a socket.
    int Recv(char* buffer, int size);
    // The same receive, but a peer that has closed the connection gives kPeerClosed instead of 0 (the file
    // links take that as the error it is; the chat link keeps Recv).
    int RecvOrClosed(char* buffer, int size);
    // Every byte: length, or -1.
    int Send(const char* bytes, int length);

    // The send queue, under the queue lock. PushFrame takes the type from the frame's head (offset 4); a
    // full queue refuses the frame unless told to exceed its limit (a frame the link must send).
    bool PushFrame(const void* frame, int length, WhenFull full = WhenFull::Refuse);
    // The same, the frame's buffer moved into the queue.
    bool PushFrame(std::vector<char>&& frame, WhenFull full = WhenFull::Refuse);
    bool PopFrame(FRAME_ITEM_LONGDATA& out);
    // Empties the queue in one step and returns its frames, oldest first (what a link lets go with the
    // socket, for it to tell the user of his messages among them).
    std::vector<FRAME_ITEM_LONGDATA> TakeQueuedFrames();
    int GetQueuedFrames() const { return m_sendQueue.GetCount(); }
    std::mutex& GetQueueLock() { return m_queueLock; }
    CDataFrameManagerLongData& GetSendQueue() { return m_sendQueue; }

    CQDBuffer& GetRecvBuffer() { return m_recvBuffer; }

    // What was written on the connection, for a link that lets it go to tell which of its frames never reached
    // the far end. NoteWritten, after a whole frame was written by the connection's one writing thread, keeps
    // it when asked with where it ends in the stream: the count of every byte the system has taken on this
    // connection (a kept frame goes once the far end has acknowledged it); false when the connection was let
    // go already: its bytes went in after the count, and the frame stays with the caller.
    // LetGoUnacknowledged, when the link lets the connection go, returns the frames kept whose bytes the far
    // end has not all acknowledged (all of them when the system cannot tell), oldest first, and makes the close
    // reset the connection, so that none of them reaches the far end after all. What is acknowledged is
    // measured on the same count, the bytes taken of a frame still being written included: a frame the far end
    // acknowledged is never handed back. WasLetGo tells whether it has been, and LetGoBehindUnacknowledged
    // whether the far end had then not acknowledged every byte written (or the system could not tell): a frame
    // whose writing ended as it was let go has not reached the far end then. A new connection starts a new
    // record.
    bool NoteWritten(std::vector<char>& frame, bool keep);
    std::vector<std::vector<char>> LetGoUnacknowledged();
    bool WasLetGo() const;
    bool LetGoBehindUnacknowledged() const;
    // Through a proxy the system's acknowledgement is the proxy's: it proves nothing about the far end, and the
    // proxy may hold what it took (and lose it when it ends). There a byte counts as acknowledged only once the
    // far end has shown it read past it, by answering a request written after it. NoteRequest, before a request
    // of length bytes is written (by the writing thread), keeps where the request ends in the stream;
    // NoteAnswered, when an answer comes (in the order of the requests), moves the far end's read mark to the end
    // of the oldest request not yet answered and lets go of the kept frames before it. AwaitsReadProof: the
    // connection goes through a proxy and frames are kept that the far end has not shown it read. On a direct
    // connection the system's count stays what counts.
    void NoteRequest(int length);
    void NoteAnswered();
    bool AwaitsReadProof() const;

    const std::string& GetHost() const { return m_host; }

    CTimeValue GetLastRecvTime() const;
    void SetLastRecvTime(const CTimeValue& t);
    CTimeValue GetLastSendTime() const;
    void SetLastSendTime(const CTimeValue& t);

private:
    std::string m_host;
    int m_port = 0;

    mutable std::mutex m_timeLock;
    CTimeValue m_lastRecv;
    CTimeValue m_lastSend;

    CQDBuffer m_recvBuffer;
    CDataFrameManagerLongData m_sendQueue;
    std::mutex m_queueLock;     // taken around push, pop and the close's emptying

    // The record of NoteWritten: the frames kept (with their ends in the stream, oldest first) and whether the
    // connection was let go.
    struct WrittenFrame {
        uint64_t end = 0;
        std::vector<char> frame;
    };
    void DropAcknowledgedLocked();
    // What the far end is known to have of what was written: the system's count, through a proxy no further than
    // the read mark; nothing when the system cannot tell.
    std::optional<platform::TcpSocket::SendProgress> ProgressLocked() const;
    mutable std::mutex m_writtenLock;
    std::deque<WrittenFrame> m_written;
    bool m_letGo = false;
    bool m_letGoBehind = false;   // when let go, not every byte written was acknowledged (or the system could not tell)
    bool m_viaProxy = false;      // the connection goes through a proxy: only the read mark counts
    uint64_t m_readMark = 0;      // the far end has read the stream up to here (through a proxy)
    std::deque<uint64_t> m_requestEnds;   // the ends of the requests written and not yet answered, oldest first
};
