/*
 * Runs one file-server connection with three threads around a shared socket. The receive thread
 * splits input into frames and dispatches them by type, the send thread drains the socket's queue,
 * and the link thread queues a keep-alive after a quiet spell. SendFrame only queues, so other
 * threads can call it without writing to the network themselves. InitSocket and SetTransFileNode
 * come before ConnectServer, which builds the log-in from what they stored. The status goes from 0
 * to 1 on connecting and to 4 once the log-in is answered.
 */
#include "link/CVLTOldTransFileLink.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CQDSocket.h"
#include "link/CVLTOldTransFileLinkManager.h"
#include "link/CVLTOldTransFileManager.h"
#include "link/VLTFileSocketPump.h"
#include "link/VLTOldFileFrames.h"

namespace {


// Steady clock, so a change of the system time neither triggers nor delays a keep-alive.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CVLTOldTransFileLink::CVLTOldTransFileLink(CVLTOldTransFileManager& manager, const TransFileTimings& timings)
    : m_manager(manager), m_timings(timings)
{
}

CVLTOldTransFileLink::~CVLTOldTransFileLink() { StopSocket(); }

// The threads start before there is a socket and idle until ConnectServer sets one. A repeated
// call changes the numbers but starts no second set of threads.
int CVLTOldTransFileLink::InitSocket(int16_t linkNo, int32_t serverValue)
{
    m_linkNo = linkNo;
    m_serverValue = serverValue;
    if (!m_threadsStarted) {
        m_threadsStarted = true;
        m_recvThread.Start(&CVLTOldTransFileLink::RecvThread, this);
        m_sendThread.Start(&CVLTOldTransFileLink::SendThread, this);
        m_linkThread.Start(&CVLTOldTransFileLink::LinkThread, this);
    }
    return 0;
}

int CVLTOldTransFileLink::SetTransFileNode(TRANS_FILE_TASK* task)
{
    if (task == nullptr) return -1;
    m_task = task;
    return 0;
}

// Returns a counted copy, so the socket outlives a swap by another thread and the lock is not held
// during network calls.
std::shared_ptr<CQDSocket> CVLTOldTransFileLink::GetSocket() const
{
    std::lock_guard<std::mutex> guard(m_socketLock);
    return m_socket;
}

int CVLTOldTransFileLink::ConnectServer(const std::string& host, int port)
{
    auto socket = std::make_shared<CQDSocket>();
    socket->Init(host.c_str(), port);
    // The new socket is published only once connected, so a failed attempt leaves m_socket as it
    // was and the caller can simply try again.
    if (socket->ConnectServer(m_timings.connectTimeoutSec) != 0) {
        CQDLogManager::WriteLog(1, "CVLTOldTransFileLink::ConnectServer Failed");
        return -1;
    }
    m_host = socket->GetHost();
    std::shared_ptr<CQDSocket> old;
    {
        std::lock_guard<std::mutex> guard(m_socketLock);
        old = std::exchange(m_socket, socket);
    }
    if (old) old->Close();
    CQDLogManager::WriteLog(1, "CVLTOldTransFileLink::ConnectServer success");
    m_status.store(1);
    m_lastSendMs.store(NowMs());
    const bool receiving = Receiving();
    // Both sides name themselves first. A receiver logs in with 1 and value 0; a sender with 2 and
    // the value from its link notice, which the receiver took from its own log-in answer.
    const std::string own = vlt::FieldText(receiving ? m_task->receiver : m_task->sender);
    const std::string peer = vlt::FieldText(receiving ? m_task->sender : m_task->receiver);
    SendFrame(vlt::BuildOldFileLogin(own, peer, receiving ? 1 : 2, m_task->transferNo, receiving ? 0 : m_serverValue));
    return 0;
}

void CVLTOldTransFileLink::StopSocket()
{
    // Never cleared again, so a stopped link is not reused. Code running on the link's own threads
    // calls Stop() instead, which only sets this flag, as StopSocket would have a thread stop
    // itself.
    m_stop.store(true);
    if (std::shared_ptr<CQDSocket> socket = GetSocket()) socket->Close();   // wakes a waiting receive
    if (m_threadsStarted) {
        m_sendThread.Stop();
        m_linkThread.Stop();
        m_recvThread.Stop();
        m_threadsStarted = false;
    }
    std::shared_ptr<CQDSocket> socket;
    {
        std::lock_guard<std::mutex> guard(m_socketLock);
        socket = std::move(m_socket);
    }
    if (socket) socket->Close();
}

void CVLTOldTransFileLink::SendFrame(const vlt::Frame& frame)
{
    if (std::shared_ptr<CQDSocket> socket = GetSocket()) socket->PushFrame(frame.data(), static_cast<int>(frame.size()));
}

void CVLTOldTransFileLink::RecvThread(void* self)
{
    auto* link = static_cast<CVLTOldTransFileLink*>(self);
    while (link->m_recvThread.WaitForStop(link->m_timings.recvTickMs) == 0 && !link->m_recvThread.IsStopped()) {
        if (link->m_stop.load()) break;
        link->RecvBatch();
    }
}

void CVLTOldTransFileLink::RecvBatch()
{
    if (std::shared_ptr<CQDSocket> socket = GetSocket())
        vlt::PumpReceived(*socket, [this] { return !m_recvThread.IsStopped() && !m_stop.load(); },
                          [this](std::span<const uint8_t> frame) { ProcessMessage(frame); });
}

void CVLTOldTransFileLink::SendThread(void* self)
{
    auto* link = static_cast<CVLTOldTransFileLink*>(self);
    // Does not look at m_stop: after Stop() frames already queued still go out, until StopSocket
    // ends the thread.
    while (link->m_sendThread.WaitForStop(link->m_timings.sendTickMs) == 0 && !link->m_sendThread.IsStopped())
        link->SendBatch();
}

void CVLTOldTransFileLink::SendBatch()
{
    if (std::shared_ptr<CQDSocket> socket = GetSocket())
        vlt::PumpQueued(*socket, [this] { return !m_sendThread.IsStopped(); },
                        [this](std::vector<char>&) { m_lastSendMs.store(NowMs()); });
}

void CVLTOldTransFileLink::LinkThread(void* self)
{
    auto* link = static_cast<CVLTOldTransFileLink*>(self);
    while (link->m_linkThread.WaitForStop(link->m_timings.linkTickMs) == 0 && !link->m_linkThread.IsStopped()) {
        if (link->GetSocket() && NowMs() - link->m_lastSendMs.load() > link->m_timings.oldKeepAliveMs) {
            link->SendFrame(vlt::BuildOldFileKeepAlive());
            // Stamped on queueing, so the next tick does not add another keep-alive before the
            // send thread has got to this one.
            link->m_lastSendMs.store(NowMs());
        }
    }
}

int CVLTOldTransFileLink::ProcessMessage(std::span<const uint8_t> bytes)
{
    vlt::FrameView frame;
    if (!vlt::ReadFrame(bytes, frame)) {
        CQDLogManager::WriteLog(1, "CVLTOldTransFileLink ProcessMessage Unrecognized frame");
        return 0;
    }
    CQDLogManager::WriteLog(0, "Recv File [%d]", frame.type);
    switch (frame.type) {
    case MSG_OLD_TRANS_FILE_BLOCK: ProcessOldTransFileSendRecv(frame.body); break;
    case MSG_OLD_FILE_PING: SendFrame(vlt::BuildOldFileKeepAlive()); break;
    case MSG_OLD_FILE_LOGIN_RSP: ProcessLoginResponse(frame.body); break;
    default: break;
    }
    return frame.type;
}

void CVLTOldTransFileLink::ProcessLoginResponse(std::span<const uint8_t> body)
{
    if (m_task == nullptr) return;
    if (Receiving()) {
        // The last field read starts at 29 and takes 4 bytes, hence 33. A shorter answer sends no
        // notice and leaves the status at 1.
        if (body.size() < 33) return;
        OLD_TRANS_FILE_LINK_INFO notice;
        vlt::CopyField(notice.receiver, vlt::FieldText(m_task->receiver));
        vlt::CopyField(notice.sender, vlt::FieldText(m_task->sender));
        vlt::CopyField(notice.address, m_host);
        std::memcpy(&notice.transferId, body.data() + 25, 4);
        // Links count from 0 here and from 1 in the notice: link 4 is sent as 5, and InitLink
        // subtracts the 1 again.
        notice.linkNo = static_cast<uint8_t>(m_linkNo + 1);
        std::memcpy(&notice.value, body.data() + 29, 4);
        m_manager.SendLinkNotice(notice);
    }
    m_status.store(4);
}

void CVLTOldTransFileLink::ProcessOldTransFileSendRecv(std::span<const uint8_t> body)
{
    OLD_TRANS_FILE_BLOCK_HEAD head;
    if (!DecodeRecord(body, head)) return;
    // Relies on DecodeRecord having refused a body shorter than the head, since the unsigned
    // subtraction would wrap. With 100 bytes after the head, a textLength of 101 is dropped.
    if (head.textLength > body.size() - sizeof head || head.textLength > 8191) return;
    const std::string text(reinterpret_cast<const char*>(body.data() + sizeof head), head.textLength);
    // Only data blocks (flag 1) are checked: a page query has no text and carries a fixed check of
    // 1.
    if (head.flag == 1 && (vlt::OldBlockCheck(text) != head.check || vlt::OldBlockLastTwo(text) != head.lastTwo)) return;
    const std::string key = vlt::FieldText(head.sender) + "-" + vlt::FieldText(head.receiver) + "-" +
                            std::to_string(head.transferNo);
    m_manager.WithTransfer(key, [&](CVLTOldTransFileLinkManager& transfer) { transfer.RecvOldTransFileBlock(head, text); });
}
