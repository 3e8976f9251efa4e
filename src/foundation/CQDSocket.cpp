/*
 * Joins one connection to its receive ring, its send queue and a record of what was written on it.
 * Frames enter through PushFrame(), are popped and sent by the link's send thread, and
 * NoteWritten() then records where each kept one ends in the byte stream. Acknowledgements, or
 * answered requests behind a proxy, trim that record from the front. LetGoUnacknowledged() hands
 * back the rest; it only arms the reset, so it has to run before Close(). Time stamps, queue and
 * record each have their own lock.
 */
#include "foundation/CQDSocket.h"

#include <algorithm>
#include <cstring>

#include "foundation/CQDLogManager.h"

CQDSocket::CQDSocket()
{
    const CTimeValue now = CTimeValue::GetCurrentTime();
    m_lastRecv = now;
    m_lastSend = now;
    m_sendQueue.SetMaxSize(kMaxQueuedFrames);
}

CQDSocket::~CQDSocket()
{
    Close();
}

void CQDSocket::Init(const char* host, int port, const HostResolver& resolveHost, const ProxySettings* proxy)
{
    const std::string given = host ? host : "";
    CQDLogManager::WriteLog(0, "CQDSocket Init [%s]-[%d]", given.c_str(), port);
    // An empty host skips the lookup and stays empty, which ConnectServer() later answers with -1.
    std::string dotted = given.empty() ? given : (resolveHost ? resolveHost(given) : ResolveHostToDotted(given));
    if (dotted.size() > kMaxHostLength) dotted.resize(kMaxHostLength);
    m_host = dotted;
    m_port = port;
    if (resolveHost) SetResolver(resolveHost);
    if (proxy) SetProxy(*proxy);
}

int CQDSocket::ConnectServer(int timeoutSec)
{
    // Returning before the record is cleared keeps the kept frames and request ends of a live,
    // logged-in connection.
    if (GetState() == SOCKET_STATE_LOGIN) return 0;
    if (m_host.empty()) return -1;
    {
        // Stream ends and the read mark are positions in the previous connection's stream, so they
        // must be gone before the new one carries bytes. The proxy choice is fixed here for the
        // whole connection.
        std::lock_guard<std::mutex> guard(m_writtenLock);
        m_written.clear();
        m_letGo = false;
        m_letGoBehind = false;
        m_viaProxy = ThroughProxy();
        m_readMark = 0;
        m_requestEnds.clear();
    }
    CQDLogManager::WriteLog(0, "CQDSocket ConnectServer");
    return Connect(m_host.c_str(), m_port, timeoutSec);
}

void CQDSocket::Close()
{
    CLibConnectSocket::Close();
    {
        // Frames still queued are discarded here; a link that wants them calls TakeQueuedFrames()
        // first.
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_sendQueue.RemoveAll();
    }
    m_recvBuffer.Reset();
}

int CQDSocket::Recv(char* buffer, int size)
{
    return CProxySocket::Recv(buffer, size, kRecvWaitMs);
}

int CQDSocket::RecvOrClosed(char* buffer, int size)
{
    return CProxySocket::RecvOrClosed(buffer, size, kRecvWaitMs);
}

int CQDSocket::Send(const char* bytes, int length)
{
    return CProxySocket::Send(bytes, length);
}

namespace {

int FrameType(const void* frame, std::size_t length)
{
    if (frame == nullptr || length < static_cast<std::size_t>(kVltHeadSize)) return -1;
    VLT_FRAME_HEAD head;
    std::memcpy(&head, frame, sizeof(head));
    return head.wType;
}

}  // namespace

bool CQDSocket::PushFrame(const void* frame, int length, WhenFull full)
{
    const int type = FrameType(frame, length < 0 ? 0 : static_cast<std::size_t>(length));
    std::lock_guard<std::mutex> guard(m_queueLock);
    return m_sendQueue.Push(type, frame, length, full);
}

bool CQDSocket::PushFrame(std::vector<char>&& frame, WhenFull full)
{
    // The type has to be read before the move empties the vector.
    const int type = FrameType(frame.data(), frame.size());
    std::lock_guard<std::mutex> guard(m_queueLock);
    return m_sendQueue.Push(type, std::move(frame), full);
}

bool CQDSocket::PopFrame(FRAME_ITEM_LONGDATA& out)
{
    std::lock_guard<std::mutex> guard(m_queueLock);
    return m_sendQueue.Pop(out);
}

std::vector<FRAME_ITEM_LONGDATA> CQDSocket::TakeQueuedFrames()
{
    std::vector<FRAME_ITEM_LONGDATA> frames;
    // Held across the whole drain: a frame pushed between the last Pop() and RemoveAll() would
    // otherwise be lost.
    std::lock_guard<std::mutex> guard(m_queueLock);
    FRAME_ITEM_LONGDATA item;
    while (m_sendQueue.Pop(item)) frames.push_back(std::move(item));
    m_sendQueue.RemoveAll();   // gives back the slots too
    return frames;
}

CTimeValue CQDSocket::GetLastRecvTime() const
{
    std::lock_guard<std::mutex> guard(m_timeLock);
    return m_lastRecv;
}

void CQDSocket::SetLastRecvTime(const CTimeValue& t)
{
    std::lock_guard<std::mutex> guard(m_timeLock);
    m_lastRecv = t;
}

CTimeValue CQDSocket::GetLastSendTime() const
{
    std::lock_guard<std::mutex> guard(m_timeLock);
    return m_lastSend;
}

void CQDSocket::SetLastSendTime(const CTimeValue& t)
{
    std::lock_guard<std::mutex> guard(m_timeLock);
    m_lastSend = t;
}

bool CQDSocket::NoteWritten(std::vector<char>& frame, bool keep)
{
    std::lock_guard<std::mutex> guard(m_writtenLock);
    if (m_letGo) return false;
    // With 300 bytes written earlier, a 120-byte frame gets end 420 and stays until byte 420 is
    // acknowledged. The caller's vector is moved from only when keep is set.
    if (keep) m_written.push_back(WrittenFrame{m_socket.WrittenBytes(), std::move(frame)});
    DropAcknowledgedLocked();
    return true;
}

std::optional<platform::TcpSocket::SendProgress> CQDSocket::ProgressLocked() const
{
    auto progress = m_socket.GetSendProgress();
    // If the proxy acknowledged 900 bytes but the read mark is 600, only 600 count.
    if (progress && m_viaProxy) progress->acknowledged = std::min(progress->acknowledged, m_readMark);
    return progress;
}

void CQDSocket::NoteRequest(int length)
{
    std::lock_guard<std::mutex> guard(m_writtenLock);
    if (m_letGo || length <= 0) return;
    // A 20-byte request noted at count 1000 ends at 1020; noted after its writing, its length
    // would be counted twice.
    m_requestEnds.push_back(m_socket.WrittenBytes() + static_cast<uint64_t>(length));
}

void CQDSocket::NoteAnswered()
{
    std::lock_guard<std::mutex> guard(m_writtenLock);
    if (m_requestEnds.empty()) return;   // an answer to no request of this connection proves nothing
    m_readMark = std::max(m_readMark, m_requestEnds.front());
    m_requestEnds.pop_front();
    DropAcknowledgedLocked();
}

bool CQDSocket::AwaitsReadProof() const
{
    std::lock_guard<std::mutex> guard(m_writtenLock);
    return m_viaProxy && !m_letGo && !m_written.empty();
}

// Ends ascend in writing order, so trimming stops at the first frame not fully acknowledged. The
// caller holds m_writtenLock.
void CQDSocket::DropAcknowledgedLocked()
{
    if (m_written.empty()) return;
    const auto progress = ProgressLocked();
    if (!progress) return;   // kept until the system can tell
    while (!m_written.empty() && m_written.front().end <= progress->acknowledged) m_written.pop_front();
}

bool CQDSocket::WasLetGo() const
{
    std::lock_guard<std::mutex> guard(m_writtenLock);
    return m_letGo;
}

bool CQDSocket::LetGoBehindUnacknowledged() const
{
    std::lock_guard<std::mutex> guard(m_writtenLock);
    return m_letGo && m_letGoBehind;
}

std::vector<std::vector<char>> CQDSocket::LetGoUnacknowledged()
{
    std::lock_guard<std::mutex> guard(m_writtenLock);
    // Only the first call judges whether bytes were outstanding. Later calls return nothing, since
    // the record is emptied below and NoteWritten() adds no more.
    const bool first = !m_letGo;
    m_letGo = true;
    const auto progress = ProgressLocked();
    if (first) m_letGoBehind = !progress || progress->acknowledged < progress->written;
    m_socket.SetResetOnClose();
    // With kept ends 420 and 700 and 500 acknowledged, only the second frame is returned, though
    // part of it arrived. Unknown progress counts as 0, which returns every kept frame.
    const uint64_t acknowledged = progress ? progress->acknowledged : 0;
    std::vector<std::vector<char>> out;
    for (WrittenFrame& w : m_written)
        if (w.end > acknowledged) out.push_back(std::move(w.frame));
    m_written.clear();
    if (!out.empty())
        CQDLogManager::WriteLog(1, "CQDSocket let go with %lld bytes unacknowledged: %d kept frames among them",
                                progress ? static_cast<long long>(progress->written - progress->acknowledged) : -1LL,
                                static_cast<int>(out.size()));
    return out;
}
