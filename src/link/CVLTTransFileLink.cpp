#include "link/CVLTTransFileLink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include "data/CVLTDataManager.h"
#include "data/CVLTPictureCache.h"
#include "data/FixedField.h"
#include "data/VLTReceiveNames.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CQDSocket.h"
#include "link/CVLTTransFileManager.h"
#include "link/VLTFileSocketPump.h"
#include "link/VLTSystemMessage.h"
#include "link/VLTTransferTexts.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace {

constexpr int kFilePassSteps = 120;
// Buffers of written blocks kept for the next ones: about what the send queue holds while a part runs.
constexpr std::size_t kSpareFrames = 32;
constexpr int kMaxReconnects = TransFileTimings::kReconnections;
// The source file's buffer: sixteen blocks.
constexpr std::size_t kSourceBuffer = 16 * vlt::kFileBlockSize;
// A paced block's wait ends this long before it is due in a sleep and then awake: a sleep ends a tenth of a
// millisecond late or more on a busy machine, and every block's lateness delays all that follow.
constexpr auto kPaceAwake = std::chrono::microseconds(200);

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CVLTTransFileLink::CVLTTransFileLink(CVLTDataManager& data, CVLTTransFileManager* manager, TransFileTimings timings)
    : m_data(data), m_manager(manager), m_timings(timings)
{
}

CVLTTransFileLink::~CVLTTransFileLink()
{
    StopSocket();
    CloseFile();
}

int CVLTTransFileLink::InitSocket(int16_t partIndex, uint32_t partLength, uint32_t partOffset, int mode)
{
    m_partIndex = partIndex;
    m_partLength = partLength;
    m_partOffset = partOffset;
    m_mode = mode;
    m_blockCount = static_cast<uint32_t>((static_cast<uint64_t>(partLength) + vlt::kFileBlockSize - 1) / vlt::kFileBlockSize);
    {
        std::lock_guard<std::mutex> guard(m_posLock);
        m_written = -1;
        m_position = 0;
    }
    if (mode != kProbe && !m_threadsStarted) {
        m_threadsStarted = true;
        m_pumpsQuit.store(false);
        // The receive thread starts the others once the link has its connection: the thread that sets the
        // transfer up starts one thread per part, not three or four (each start may hand its processor to
        // the new thread, and a busy machine gives it back milliseconds later, part after part before the
        // last part's first block).
        m_recvThread.Start(&CVLTTransFileLink::RecvThread, this);
    }
    return 0;
}

void CVLTTransFileLink::StartHelperThreads()
{
    m_sendThread.Start(&CVLTTransFileLink::SendThread, this);
    m_linkThread.Start(&CVLTTransFileLink::LinkThread, this);
    // A sending part's file thread waits for the first start position from here on: the block it asks for
    // leaves at once, not after a thread has been made for it.
    if (m_mode == kTransfer && m_task && !Receiving()) m_fileThread.Start(&CVLTTransFileLink::FileThread, this);
}

int CVLTTransFileLink::SetTransFileNode(TRANS_FILE_TASK* task)
{
    if (task == nullptr) return -1;
    m_task = task;
    // A kind-6 download learns its file's name from the log-in answer; nothing to open before it.
    if (Receiving() && task->kind == 6 && task->localPath.empty()) return 0;
    return OpenFile() ? 0 : -1;
}

bool CVLTTransFileLink::OpenFile()
{
    bool opened = false;
    {
        std::lock_guard<std::mutex> guard(m_fileLock);
        if (m_task == nullptr || m_fileIsOpen) return false;
        if (m_task->localPath.empty()) return false;
        opened = OpenFileLocked();
    }
    if (!opened) ReportOpenFailure();
    return opened;
}

bool CVLTTransFileLink::OpenFileLocked()
{
    const std::string local = m_task->localPath;
    if (Receiving()) {
        m_partPath = vlt::ReceivePartPath(local, m_partIndex);
        m_file = platform::OpenOwnFileEmptied(m_partPath);
        // Unbuffered: a write that fails (a full disk) fails at its own call, where it is checked.
        if (m_file) std::setvbuf(m_file, nullptr, _IONBF, 0);
        m_writeEnd = 0;
        m_writtenDigest.Reset();
        m_digestBlocks = 0;
        ++m_runEpoch;
    } else {
        m_file = std::fopen(platform::ToNativePath(local).c_str(), "rb");
        // The blocks are read one after the other: a read from the system every 16 blocks, not every block.
        if (m_file) std::setvbuf(m_file, nullptr, _IOFBF, kSourceBuffer);
    }
    m_fileIsOpen = m_file != nullptr;
    m_lastRead = -5;
    return m_fileIsOpen;
}

void CVLTTransFileLink::ReportOpenFailure()
{
    CQDLogManager::WriteLog(1, "CVLTTransFileLink::OpenFile file open fail");
    m_data.ShowMessageBox(vlt::texts::kFileOpenFailed, vlt::texts::kNoticeInfoTitle, 1, 0);
}

bool CVLTTransFileLink::CloseFile()
{
    std::lock_guard<std::mutex> guard(m_fileLock);
    if (!m_fileIsOpen) return true;
    CQDLogManager::WriteLog(1, "CVLTTransFileLink::CloseFile ");
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    m_fileIsOpen = false;
    return closed;
}

std::shared_ptr<CQDSocket> CVLTTransFileLink::GetSocket() const
{
    std::lock_guard<std::mutex> guard(m_socketLock);
    return m_socket;
}

bool CVLTTransFileLink::HasSocket() const { return GetSocket() != nullptr; }

bool CVLTTransFileLink::Connect(const std::shared_ptr<CQDSocket>& socket)
{
    // The sender waits for the receiver's acknowledgement of every 100th block: that block must not sit in
    // the socket until the file server acknowledges the one before (its delayed acknowledgement, up to
    // 40 ms a window), nor the receiver's acknowledgement in its own.
    socket->SetNoDelay(true);
    socket->Init(m_host.c_str(), m_port);
    return socket->ConnectServer(m_timings.connectTimeoutSec) == 0;
}

int CVLTTransFileLink::ConnectServer(const std::string& host, int port)
{
    // The supervision thread already runs: it must neither count the silence from before this attempt nor
    // start a reconnection of its own while the first connection is being made.
    std::lock_guard<std::mutex> busy(m_reconnectLock);
    m_host = host.substr(0, 127);
    m_port = port;
    m_lastRecvMs.store(NowMs());
    m_lastSendMs.store(NowMs());
    m_lastBlockMs.store(NowMs());
    m_lastNewBlockMs.store(NowMs());
    m_lastPeerMs.store(NowMs());
    auto socket = std::make_shared<CQDSocket>();
    std::shared_ptr<CQDSocket> old;
    {
        std::lock_guard<std::mutex> guard(m_socketLock);
        old = std::exchange(m_socket, socket);
    }
    if (old) old->Close();
    if (!Connect(socket)) {
        CQDLogManager::WriteLog(1, "CVLTTransFileLink::ConnectServer Failed [%s]-[%d] Ret=%d", m_host.c_str(), port, -1);
        return -1;
    }
    m_lastRecvMs.store(NowMs());
    m_lastSendMs.store(NowMs());
    m_status.store(1);
    // The log-in (or version check) is written here, on the new connection that nothing else writes to yet:
    // the send thread may not run before the receive thread sees this connection.
    if (const vlt::Frame hello = Hello(); !hello.empty()) {
        socket->PushFrame(hello.data(), static_cast<int>(hello.size()));
        SendBatch(socket);
    }
    m_recvWake.Set();
    return 0;
}

void CVLTTransFileLink::QueueHello()
{
    if (const vlt::Frame hello = Hello(); !hello.empty()) SendFrame(hello);
}

vlt::Frame CVLTTransFileLink::Hello()
{
    if (m_mode == kTransfer && m_task) {
        // The log-in's field holds 259 bytes of the path; the server is only told of it, the file used here is
        // always the whole path.
        const std::string local = m_task->localPath;
        if (local.size() >= vlt::kFileLoginPathField)
            CQDLogManager::WriteLog(1, "CVLTTransFileLink::ProcessLoginRequest path of %d bytes, the log-in carries its first %d",
                                    static_cast<int>(local.size()), static_cast<int>(vlt::kFileLoginPathField - 1));
        CQDLogManager::WriteLog(2, "CVLTTransFileLink::ProcessLoginRequest   \xCE\xC4\xBC\xFE\xC3\xFB\xA3\xBA%s   \xB3\xA4\xB6\xC8\xA3\xBA%d   \xC6\xF0\xCA\xBC\xCE\xBB\xD6\xC3\xA3\xBA%d",   // 文件名：%s 长度：%d 起始位置：%d
                                local.c_str(), static_cast<int>(m_partLength), static_cast<int>(m_partOffset));
        return vlt::BuildFileLoginRequest(vlt::FieldText(m_task->sender), vlt::FieldText(m_task->receiver),
                                          vlt::FieldText(m_task->md5), m_task->direction, local, m_task->partCount,
                                          m_partIndex, m_partLength, m_partOffset);
    }
    if (m_mode == kVersion && m_versionRequest) return m_versionRequest();
    return {};
}

void CVLTTransFileLink::SetVersionHandlers(std::function<vlt::Frame()> request,
                                           std::function<void(std::span<const uint8_t>)> answer,
                                           std::function<void(std::span<const uint8_t>)> block)
{
    m_versionRequest = std::move(request);
    m_versionAnswer = std::move(answer);
    m_updateBlock = std::move(block);
}

void CVLTTransFileLink::SendFrame(const vlt::Frame& frame)
{
    if (std::shared_ptr<CQDSocket> socket = GetSocket()) SendFrameOn(*socket, frame);
}

void CVLTTransFileLink::SendFrameOn(CQDSocket& socket, const vlt::Frame& frame)
{
    socket.PushFrame(frame.data(), static_cast<int>(frame.size()));
    m_sendWake.Set();
}

void CVLTTransFileLink::SendFrameNow(const vlt::Frame& frame)
{
    std::shared_ptr<CQDSocket> socket = GetSocket();
    if (!socket) return;
    socket->PushFrame(frame.data(), static_cast<int>(frame.size()));
    SendBatch(socket);
}

void CVLTTransFileLink::QueueFrame(std::vector<char>&& frame)
{
    std::shared_ptr<CQDSocket> socket = GetSocket();
    if (!socket) return;
    socket->PushFrame(std::move(frame));
    m_sendWake.Set();
}

std::vector<char> CVLTTransFileLink::TakeSpareFrame()
{
    std::lock_guard<std::mutex> guard(m_spareLock);
    if (m_spareFrames.empty()) return {};
    std::vector<char> frame = std::move(m_spareFrames.back());
    m_spareFrames.pop_back();
    return frame;
}

void CVLTTransFileLink::KeepSpareFrame(std::vector<char>& frame)
{
    // Only a block's buffer is worth keeping: others are small, and would grow again at the first block.
    if (frame.capacity() < VLT_FRAME_HEAD + vlt::kFileBlockHead + vlt::kFileBlockSize) return;
    std::lock_guard<std::mutex> guard(m_spareLock);
    if (m_spareFrames.size() < kSpareFrames) m_spareFrames.push_back(std::move(frame));
}

void CVLTTransFileLink::StopSocket()
{
    if (std::shared_ptr<CQDSocket> socket = GetSocket()) socket->ResetState();
    {
        // Closing first wakes a receive that waits on the socket.
        std::shared_ptr<CQDSocket> socket = GetSocket();
        if (socket) socket->Close();
    }
    if (m_threadsStarted) {
        m_pumpsQuit.store(true);
        m_sendWake.Set();
        m_recvWake.Set();
        // The receive thread first: it starts the others, and starts none once it has ended.
        m_recvThread.Stop();
        m_sendThread.Stop();
        m_linkThread.Stop();
        m_threadsStarted = false;
    }
    m_mode = kProbe;
    m_started.store(false);
    m_fileWake.Set();
    m_fileThread.Stop();
    std::shared_ptr<CQDSocket> socket;
    {
        std::lock_guard<std::mutex> guard(m_socketLock);
        socket = std::move(m_socket);
    }
    if (socket) socket->Close();
}

void CVLTTransFileLink::Hangup()
{
    m_hungUp.store(true);
    // A reconnection under way ends first: the connection it makes is the one closed here.
    std::lock_guard<std::mutex> busy(m_reconnectLock);
    std::shared_ptr<CQDSocket> socket = GetSocket();
    if (!socket) return;
    socket->ResetState();   // the read that fails now asks for no reconnection
    socket->Close();
}

void CVLTTransFileLink::StopTrans()
{
    m_stop.store(true);
    PartEnded();
}

void CVLTTransFileLink::PartEnded()
{
    if (m_partEnded) m_partEnded();
}

// ---- Threads ------------------------------------------------------------------------------------

void CVLTTransFileLink::RecvThread(void* self)
{
    auto* link = static_cast<CVLTTransFileLink*>(self);
    const auto going = [link] { return !link->m_pumpsQuit.load() && !link->m_recvThread.IsStopped(); };
    // A pass goes as soon as there is something to read: a part streaming its blocks is read as fast as they
    // come, not a batch of reads per tick (which capped a part at a few hundred KiB per tick).
    vlt::PumpEnd last = vlt::PumpEnd::NotReady;
    bool helpers = false;
    while (going()) {
        link->WaitToReceive(last);
        if (!going()) break;
        // The first connection is made (the link is set up, its task attached): the other threads start.
        if (!helpers && link->GetSocket()) {
            link->StartHelperThreads();
            helpers = true;
        }
        last = link->RecvBatch();
    }
}

void CVLTTransFileLink::WaitToReceive(vlt::PumpEnd last)
{
    const int tick = m_timings.recvTickMs;
    // A socket that failed, closed or is not connected stays readable (or useless) until the link reconnects:
    // waiting on it would spin. Those wait for the new connection (or the stop) instead.
    if (last == vlt::PumpEnd::Drained)
        if (std::shared_ptr<CQDSocket> socket = GetSocket(); socket && socket->WaitReadable(tick) >= 0) return;
    m_recvWake.WaitFor(std::chrono::milliseconds(tick));
    m_recvWake.Reset();
}

vlt::PumpEnd CVLTTransFileLink::RecvBatch()
{
    std::shared_ptr<CQDSocket> socket = GetSocket();
    if (!socket) return vlt::PumpEnd::NotReady;
    const vlt::PumpEnd end = vlt::PumpReceived(*socket, [this] { return !m_recvThread.IsStopped(); },
                                               [this, &socket](std::span<const uint8_t> frame) {
                                                   m_lastRecvMs.store(NowMs());
                                                   ProcessMessage(frame, socket);
                                               });
    // A file server that closed the connection has failed the read as surely as an error: the link reconnects
    // now, not after the silence (the user would watch a progress that stands still for that long).
    if (end == vlt::PumpEnd::Failed || end == vlt::PumpEnd::Closed) {
        if (end == vlt::PumpEnd::Failed)
            CQDLogManager::WriteLog(1, "CVLTTransFileLink::RecvThread ret<0 \xBD\xD3\xCA\xD5\xB3\xF6\xB4\xED");   // 接收出错
        else
            CQDLogManager::WriteLog(1, "CVLTTransFileLink::RecvThread ret=0 \xCE\xC4\xBC\xFE\xB7\xFE\xCE\xF1\xC6\xF7\xB9\xD8\xB1\xD5\xC1\xCB\xC1\xAC\xBD\xD3");   // 文件服务器关闭了连接
        if (socket->GetState() == SOCKET_STATE_LOGIN) ReConnect();
    }
    return end;
}

void CVLTTransFileLink::SendThread(void* self)
{
    auto* link = static_cast<CVLTTransFileLink*>(self);
    // A queued frame wakes the thread; without one it looks every tick (a socket that became ready meanwhile).
    for (;;) {
        link->m_sendWake.WaitFor(std::chrono::milliseconds(link->m_timings.sendTickMs));
        link->m_sendWake.Reset();
        if (link->m_pumpsQuit.load() || link->m_sendThread.IsStopped()) break;
        if (std::shared_ptr<CQDSocket> socket = link->GetSocket()) link->SendBatch(socket);
    }
}

void CVLTTransFileLink::SendBatch(const std::shared_ptr<CQDSocket>& socket, std::vector<char>* block)
{
    vlt::PumpEnd end;
    {
        std::lock_guard<std::mutex> sending(m_sendLock);
        if (block) socket->PushFrame(std::move(*block));
        // Everything queued goes out in this round: frames queued meanwhile set the wake again.
        end = vlt::PumpQueued(*socket, [this] { return !m_pumpsQuit.load(); },
                              [this](std::vector<char>& frame) {
                                  m_lastSendMs.store(NowMs());
                                  KeepSpareFrame(frame);
                              },
                              std::numeric_limits<int>::max());
    }
    switch (end) {
    case vlt::PumpEnd::Failed:
        CQDLogManager::WriteLog(1, "CVLTTransFileLink::SendThread ret<0 \xB7\xA2\xCB\xCD\xB3\xF6\xB4\xED");   // 发送出错
        if (socket->GetState() == SOCKET_STATE_LOGIN) ReConnect();
        break;
    case vlt::PumpEnd::TimedOut: CQDLogManager::WriteLog(1, "CVLTTransFileLink::SendThread ret=0 \xB7\xA2\xCB\xCD\xB3\xAC\xCA\xB1"); break;   // 发送超时
    default: break;
    }
}

void CVLTTransFileLink::LinkThread(void* self)
{
    auto* link = static_cast<CVLTTransFileLink*>(self);
    while (link->m_linkThread.WaitForStop(link->m_timings.linkTickMs) == 0 && !link->m_linkThread.IsStopped())
        link->LinkTick();
}

void CVLTTransFileLink::LinkTick()
{
    if (!GetSocket() || m_hungUp.load()) return;
    const int64_t now = NowMs();
    if (GiveUpStalled(now)) return;
    ReleaseHeldAck(now);
    RepeatStartPos(now);
    if (PeerSilent(now)) return;
    if (now - m_lastSendMs.load() > m_timings.keepAliveMs) {
        SendFrame(vlt::BuildFileKeepAlive());
        m_lastSendMs.store(now);   // queued: the next keep-alive waits its whole span again
        return;
    }
    if (now - m_lastRecvMs.load() > m_timings.silenceMs) {
        CQDLogManager::WriteLog(1, "CVLTTransFileLink::LinkThread \xB3\xAC\xB9\xFD" "10s \xC3\xBB\xD3\xD0\xCA\xD5\xB5\xBD\xCF\xFB\xCF\xA2\xA3\xAC\xD6\xD8\xC1\xAC");   // 超过10s 没有收到消息，重连
        ReConnect();
        return;
    }
    if (m_status.load() == 2) {
        CQDLogManager::WriteLog(1, "CVLTTransFileLink::LinkThread \xD6\xD8\xC1\xAC");   // 重连
        ReConnect();
    }
}

bool CVLTTransFileLink::GiveUpStalled(int64_t now)
{
    if (m_mode != kTransfer || m_task == nullptr || !Receiving()) return false;
    // A receive the user paused gets no block by his will: its time without one starts again on resuming.
    if (IsPaused(*m_task)) {
        m_lastNewBlockMs.store(now);
        return false;
    }
    // The file server pings on whether or not anyone sends: only new blocks tell that the sender is there. A
    // file the user accepted gives its sender up after as long as the sender gives a silent receiver; a
    // download no one watches (kind 6) after its own stall.
    const int limit = m_task->kind == 6 ? m_timings.stallMs : m_timings.GiveUpMs();
    const int64_t lastNewBlock = m_lastNewBlockMs.load();
    if (m_finished.load() || m_stop.load() || now - lastNewBlock <= limit) return false;
    NoteSenderGivenUp(*m_task, lastNewBlock, now);
    std::string name;
    {
        std::lock_guard<std::mutex> guard(m_fileLock);
        name = vlt::FieldText(m_task->fileName);
    }
    CQDLogManager::WriteLog(1, "CVLTTransFileLink::LinkThread [%s] part %d: no new block for %d ms, the sender is given up",
                            name.c_str(), m_partIndex, limit);
    // As after a lost server: the refusal to the sender, the "网络异常，…" line, the entry ended; the reaper
    // takes the part files away.
    StopTrans();
    StopReconnect();
    return true;
}

void CVLTTransFileLink::ReConnect()
{
    // One reconnection at a time: the receive, send and supervision threads may all ask for one.
    std::unique_lock<std::mutex> busy(m_reconnectLock, std::try_to_lock);
    if (!busy.owns_lock() || m_hungUp.load()) return;
    if (m_reconnects.fetch_add(1) + 1 > kMaxReconnects) {
        CQDLogManager::WriteLog(1, "CVLTTransFileLink::ReConnect failed %d times: giving up", kMaxReconnects);
        StopReconnect();
        return;
    }
    m_status.store(0);
    auto socket = std::make_shared<CQDSocket>();
    std::shared_ptr<CQDSocket> old;
    {
        std::lock_guard<std::mutex> guard(m_socketLock);
        if (!m_socket) return;   // stopped meanwhile
        old = std::exchange(m_socket, socket);
    }
    old->Close();
    const bool connected = Connect(socket);
    // Every attempt, good or bad, restarts the silence (the server's and the receiver's): the next one waits
    // the whole span again.
    m_lastRecvMs.store(NowMs());
    m_lastPeerMs.store(NowMs());
    if (!connected) {
        m_status.store(2);
        return;
    }
    m_status.store(1);
    // The new connection's log-in answer asks for the blocks again; until then there is no one to ask.
    m_startSentMs.store(0);
    m_recvWake.Set();
    QueueHello();
}

bool CVLTTransFileLink::PeerSilent(int64_t now)
{
    if (m_mode != kTransfer || m_task == nullptr || Receiving() || m_finished.load() || m_stop.load()) return false;
    // The silence runs from the receiver's latest word or this side's latest block on the wire, whichever
    // came later: a sender busy with its window of blocks is not waiting for anyone, and a reconnection would
    // drop the blocks still queued. (One frame queued is the answer to a ping, which comes all the time.)
    if (std::shared_ptr<CQDSocket> socket = GetSocket(); socket && socket->GetSendQueue().GetCount() > 1) {
        m_lastBlockSentMs.store(now);
        return false;
    }
    if (now - std::max(m_lastPeerMs.load(), m_lastBlockSentMs.load()) <= m_timings.silenceMs) return false;
    CQDLogManager::WriteLog(1, "CVLTTransFileLink::LinkThread [%s] part %d: nothing from the receiver for %d ms, reconnecting",
                            vlt::FieldText(m_task->fileName).c_str(), m_partIndex, m_timings.silenceMs);
    // Every attempt restarts the silence, as ReConnect does for the server's.
    m_lastPeerMs.store(now);
    ReConnect();
    return true;
}

void CVLTTransFileLink::FailReceive()
{
    StopTrans();
    EndTransfer(VLT_TEXT_RECEIVE_FAILED);
}

void CVLTTransFileLink::StopReconnect()
{
    m_status.store(0);
    EndTransfer(nullptr);
}

void CVLTTransFileLink::EndTransfer(const char* line)
{
    if (m_task == nullptr || std::atomic_ref<uint8_t>(m_task->gaveUp).exchange(1) != 0) return;
    const std::string sender = vlt::FieldText(m_task->sender);
    const std::string receiver = vlt::FieldText(m_task->receiver);
    const std::string key = sender + "-" + receiver + "-" + vlt::FieldText(m_task->md5);
    const std::string contact = Receiving() ? sender : receiver;
    const int state = GetTaskState(*m_task);
    if ((state == 2 || state == 3) && m_manager) {
        m_manager->DelFromTransFileNodeList(contact, key);
        m_manager->StopTransAFile(key);
        m_data.SendTransFileResponse(*m_task, false);
    }
    if (m_manager) m_manager->RefreshTransFileList(contact);
    const char* format = line;
    switch (line ? -1 : state) {
    case -1: break;
    case 0: format = VLT_TEXT_NET_CANCEL_SEND; break;
    case 1: format = VLT_TEXT_NET_REFUSE; break;
    case 2: format = VLT_TEXT_NET_STOP_SEND; break;
    case 3: format = VLT_TEXT_NET_STOP_RECEIVE; break;
    default: return;
    }
    if (m_task->kind != 6)
        InsertSystemMessage(m_data.GetMainWindow(), 0, contact, 3, vlt::texts::Fill(format, vlt::FieldText(m_task->fileName)));
}

// ---- Frames -------------------------------------------------------------------------------------

int CVLTTransFileLink::ProcessMessage(std::span<const uint8_t> bytes)
{
    return ProcessMessage(bytes, GetSocket());
}

int CVLTTransFileLink::ProcessMessage(std::span<const uint8_t> bytes, const std::shared_ptr<CQDSocket>& from)
{
    vlt::FrameView frame;
    if (!vlt::ReadFrame(bytes, frame)) {
        CQDLogManager::WriteLog(1, "CVLTTransFileLink ProcessMessage Unrecognized frame");
        return 0;
    }
    CQDLogManager::WriteLog(0, "Recv File [%d]", frame.type);
    // What the far end said on a connection that has been replaced is of that connection alone: the new one
    // logs in and is told where to go on afresh.
    if (from != GetSocket()) {
        CQDLogManager::WriteLog(1, "CVLTTransFileLink ProcessMessage [%d] of a replaced connection dropped", frame.type);
        return 0;
    }
    const bool transfer = m_mode == kTransfer && m_task != nullptr;
    switch (frame.type) {
    case MSG_FILE_LOGIN_RSP: if (transfer) ProcessLoginResponse(frame.body, from.get()); break;
    case MSG_FILE_PING: if (from) SendFrameOn(*from, vlt::BuildFileKeepAlive()); break;
    // Transfer frames on a link without a task (the version link) are dropped.
    case MSG_FILE_BLOCK: if (transfer) RecvTransFile(frame.body); break;
    case MSG_FILE_START_POS: if (transfer) ProcessTransFileStartPos(frame.body, from.get()); break;
    case MSG_FILE_FINISHED: if (transfer) ProcessTransFileFinished(); break;
    case MSG_FILE_BLOCK_ACK: if (transfer) ProcessTransFileAck(); break;
    case MSG_VERSION_CHECK_RSP: if (m_versionAnswer) m_versionAnswer(bytes); break;
    case MSG_UPDATE_BLOCK: if (m_updateBlock) m_updateBlock(frame.body); break;
    default: break;
    }
    return frame.type;
}

void CVLTTransFileLink::ProcessLoginResponse(std::span<const uint8_t> body, CQDSocket* from)
{
    vlt::FileLoginAnswer answer;
    if (!vlt::ReadFileLoginAnswer(body, answer)) return;
    if (Receiving() && m_task->kind == 6 && answer.hasFile) {
        // The server names the file: only its last component, and only into the picture cache.
        const std::string name = vlt::SafeFileNameComponent(answer.serverPath);
        const std::string id = m_data.GetLocalUserID();
        if (name.empty() || id.empty()) {
            CQDLogManager::WriteLog(1, "CVLTTransFileLink::ProcessLoginResponse refused file name [%s]",
                                    answer.serverPath.c_str());
            StopTrans();
            return;
        }
        // The size is the server's word, and the part is written as long as it says: a picture larger than
        // any picture is refused, and so is a file by another name (the chat history, downloaded on the
        // user's asking) larger than any history.
        if (IsPictureDownload(name) && answer.fileSize > CVLTPictureCache::kMaxPictureBytes) {
            CQDLogManager::WriteLog(1, "CVLTTransFileLink::ProcessLoginResponse picture [%s] refused: %u bytes, more than %u",
                                    name.c_str(), answer.fileSize, CVLTPictureCache::kMaxPictureBytes);
            StopTrans();
            return;
        }
        if (!IsPictureDownload(name) && answer.fileSize > kMaxHistoryFileBytes) {
            CQDLogManager::WriteLog(1, "CVLTTransFileLink::ProcessLoginResponse server file [%s] refused: %u bytes, more than %u",
                                    name.c_str(), answer.fileSize, kMaxHistoryFileBytes);
            StopTrans();
            return;
        }
        const std::string cache = platform::JoinPath(platform::JoinPath(m_data.GetProgramDir(), "users/" + id), "ImageCache");
        platform::MakeDirs(platform::ToNativePath(cache));
        {
            // The supervision thread names the file when it gives a download up.
            std::lock_guard<std::mutex> guard(m_fileLock);
            vlt::CopyField(m_task->fileName, name);
        }
        // Named once: the log-in after a reconnection names the same file, and the paths are not written
        // again while a reconnection on the supervision thread may be reading them.
        if (m_task->localPath != cache + "/" + name) {
            m_task->localPath = cache + "/" + name;
            m_task->secondPath = cache + "/Tmp/" + name;
        }
        m_task->fileSize = answer.fileSize;
        bool opened = false;
        {
            // The watcher reads the part's length and block count under the file lock as it takes the digest.
            std::lock_guard<std::mutex> guard(m_fileLock);
            m_partLength = answer.fileSize;
            m_blockCount = static_cast<uint32_t>((static_cast<uint64_t>(m_partLength) + vlt::kFileBlockSize - 1) / vlt::kFileBlockSize);
            opened = m_fileIsOpen || OpenFileLocked();
        }
        if (!opened) {
            ReportOpenFailure();
            StopTrans();
            return;
        }
    }
    if (answer.result != 1) return;
    if (from) from->SetLoginState();
    CQDLogManager::WriteLog(2, "CVLTTransFileLink::ProcessLoginResponse \xC1\xAC\xBD\xD3\xCE\xC4\xBC\xFE\xB7\xFE\xCE\xF1\xC6\xF7\xB3\xC9\xB9\xA6\xA3\xAC\xD7\xBC\xB1\xB8\xB7\xA2\xCB\xCD\xCE\xC4\xBC\xFE");   // 连接文件服务器成功，准备发送文件
    if (Receiving()) {
        CQDLogManager::WriteLog(2, "CVLTTransFileLink::ProcessLoginResponse \xB7\xA2\xCB\xCD\xCE\xC4\xBC\xFE\xC6\xF0\xCA\xBC\xCE\xBB\xD6\xC3");   // 发送文件起始位置
        SendTransFileStartPos();
    }
}

bool CVLTTransFileLink::IsPictureDownload(const std::string& name) const
{
    // A chat picture goes by its content's digest: as the transfer's MD5 text, or as the file's stem.
    return CVLTPictureCache::IsPictureName(vlt::FieldText(m_task->md5)) ||
           CVLTPictureCache::IsPictureName(std::string_view(name).substr(0, name.find('.')));
}

void CVLTTransFileLink::SendTransFileStartPos()
{
    int64_t written;
    {
        std::lock_guard<std::mutex> guard(m_posLock);
        written = m_written;
    }
    const uint32_t value = written < 0 ? 0 : static_cast<uint32_t>(written);
    if (value == 0) {
        bool open;
        {
            std::lock_guard<std::mutex> guard(m_fileLock);
            open = m_fileIsOpen || (m_task && !m_task->localPath.empty() && OpenFileLocked());
        }
        if (!open) CQDLogManager::WriteLog(0, "CVLTTransFileLink::SendTransFileStartPos OpenFile fail !");
    }
    if (m_firstStart) {
        m_firstStart = false;
        AddBytes(m_task->resumedBytes, value * vlt::kFileBlockSize);
        SetStartTime(*m_task, CTimeValue::GetCurrentTime().GetTime());
    }
    {
        // The start position sets the sender's wait anew: an acknowledgement held before is owed no more.
        std::lock_guard<std::mutex> guard(m_posLock);
        m_ackHeld = false;
    }
    AskFrom(value);
}

void CVLTTransFileLink::AskFrom(uint32_t value)
{
    SendFrame(vlt::BuildFileStartPos(value));
    m_startSentMs.store(NowMs());
    // The sender of a multiple of 100 waits for its acknowledgement (which may have been lost with a position
    // asked before).
    if (value != 0 && value % 100 == 0) AckBlock(value);
}

void CVLTTransFileLink::RepeatStartPos(int64_t now)
{
    // A start position can be lost on the way (the sender reconnecting while it travels): the sender then
    // waits for it and this side for blocks, for ever. A receiver that asked and has had no block for half
    // a silence asks again for the same place, which also tells the sender that it is still there. A
    // paused side whose acknowledgement is held says so already. (A download from the server itself, kind 6,
    // is given up when it stands still instead.)
    if (m_mode != kTransfer || m_task == nullptr || !Receiving() || m_task->kind == 6 || m_finished.load() || m_stop.load())
        return;
    const int64_t asked = m_startSentMs.load();
    if (asked == 0 || now - std::max(asked, m_lastBlockMs.load()) < m_timings.silenceMs / 2) return;
    int64_t written;
    {
        std::lock_guard<std::mutex> guard(m_posLock);
        if (m_ackHeld) return;
        written = m_written;
    }
    const uint32_t value = written < 0 ? 0 : static_cast<uint32_t>(written);
    CQDLogManager::WriteLog(1, "CVLTTransFileLink::LinkThread [%s] part %d: no block for %d ms, start position %u asked again",
                            vlt::FieldText(m_task->fileName).c_str(), m_partIndex, m_timings.silenceMs / 2, value);
    AskFrom(value);
}

void CVLTTransFileLink::AckBlock(uint32_t index)
{
    // The sender waits for the acknowledgement of every non-zero 100th block before it sends the next: while
    // the user has paused the receive it is held back, and the sender stands still after that block.
    if (index != 0 && IsPaused(*m_task)) {
        std::lock_guard<std::mutex> guard(m_posLock);
        if (!m_ackHeld) CQDLogManager::WriteLog(1, "CVLTTransFileLink::AckBlock paused: acknowledgement of block %u held", index);
        m_ackHeld = true;
        return;
    }
    SendFrame(vlt::BuildFileBlockAck());
}

void CVLTTransFileLink::ReleaseHeldAck(int64_t now)
{
    if (m_task == nullptr) return;
    if (IsPaused(*m_task)) {
        // The sender stands still, waiting for the held acknowledgement: it is told now and then that this
        // side is there, or it would give a paused receiver up as gone. The position it already has (the
        // block whose acknowledgement is held, a non-zero multiple of 100) keeps it waiting for that
        // acknowledgement and changes nothing else.
        int64_t written;
        {
            std::lock_guard<std::mutex> guard(m_posLock);
            if (!m_ackHeld) return;
            written = m_written;
        }
        if (written <= 0 || written % 100 != 0 || now - m_lastPresenceMs < m_timings.silenceMs / 2) return;
        m_lastPresenceMs = now;
        SendFrame(vlt::BuildFileStartPos(static_cast<uint32_t>(written)));
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_posLock);
        if (!m_ackHeld) return;
        m_ackHeld = false;
    }
    CQDLogManager::WriteLog(1, "CVLTTransFileLink::LinkThread resumed: held acknowledgement sent");
    SendFrame(vlt::BuildFileBlockAck());
}

void CVLTTransFileLink::ProcessTransFileStartPos(std::span<const uint8_t> body, CQDSocket* from)
{
    if (body.size() < 4) return;
    uint32_t s = 0;
    std::memcpy(&s, body.data(), 4);
    if (s >= m_blockCount && m_blockCount > 0) s = m_blockCount - 1;
    m_lastPeerMs.store(NowMs());
    {
        std::lock_guard<std::mutex> guard(m_posLock);
        // The blocks counted so far run to the position, or to the one before it when a start position set
        // it and nothing was sent since (the same position told again takes nothing away).
        const int64_t through = m_sentSinceStart || !m_started.load() ? m_position : static_cast<int64_t>(m_position) - 1;
        const int64_t back = (through - s) * vlt::kFileBlockSize;
        m_sentSinceStart = false;
        const int64_t done = static_cast<int64_t>(GetBytes(m_task->bytesDone)) - back;
        SetBytes(m_task->bytesDone, static_cast<uint32_t>(done < 0 ? 0 : done));
        m_restartWait = true;
        m_position = s == 0 ? 0 : s + 1;
        // The receiver follows a start position that is a non-zero multiple of 100 with an acknowledgement;
        // for any other the sender must not wait for one.
        if (!(s != 0 && s % 100 == 0)) m_ackWait = false;
    }
    if (from) {
        // Only the connection the start position came on: its frames queued before it are the ones it replaces.
        std::lock_guard<std::mutex> guard(from->GetQueueLock());
        FRAME_ITEM_LONGDATA dropped;
        while (from->GetSendQueue().Pop(dropped)) {
        }
    }
    if (!m_started.exchange(true)) {
        m_fileWake.Set();
        if (m_firstStart) {
            m_firstStart = false;
            AddBytes(m_task->resumedBytes, s * vlt::kFileBlockSize);
            SetStartTime(*m_task, CTimeValue::GetCurrentTime().GetTime());
        }
    }
}

void CVLTTransFileLink::ProcessTransFileFinished()
{
    m_lastPeerMs.store(NowMs());
    m_finished.store(true);
    SetBytes(m_task->bytesDone, m_task->fileSize - GetBytes(m_task->resumedBytes));
    if (m_task->kind != 6) m_data.PostFileTaskUpdate(m_task);
    PartEnded();
}

void CVLTTransFileLink::ProcessTransFileAck()
{
    m_lastPeerMs.store(NowMs());
    {
        std::lock_guard<std::mutex> guard(m_posLock);
        m_ackWait = false;
    }
    m_fileWake.Set();
}

void CVLTTransFileLink::RecvTransFile(std::span<const uint8_t> body)
{
    vlt::FileBlockView block;
    if (m_stop.load() || !vlt::ReadFileBlock(body, block)) return;
    if (block.md5 != vlt::FieldText(m_task->md5).substr(0, 32) || block.partIndex != m_partIndex) return;
    if (block.blockIndex >= m_blockCount) return;
    const uint32_t index = block.blockIndex;
    // Every block but the last is whole and the last is the rest of the part: a block of another length
    // belongs to a file of another size than the one announced, and would make the part that file.
    const uint32_t expected = index + 1 == m_blockCount ? m_partLength - index * vlt::kFileBlockSize : vlt::kFileBlockSize;
    // The transfer is given up as after a lost server (the refusal to the peer, the "网络异常，…" line).
    if (block.data.size() != expected) {
        CQDLogManager::WriteLog(1, "CVLTTransFileLink::RecvTransFile block %u of %d bytes, %u expected: the file is not the one announced",
                                index, static_cast<int>(block.data.size()), expected);
        StopTrans();
        StopReconnect();
        return;
    }
    int64_t written;
    {
        std::lock_guard<std::mutex> guard(m_posLock);
        written = m_written;
    }
    if (m_restartWait) {
        if (static_cast<int64_t>(index) != written + 1) return;
        m_restartWait = false;
    }
    if (index != 0 && static_cast<int64_t>(index) != written + 1) {
        m_restartWait = true;
        SendTransFileStartPos();
        return;
    }
    bool stored = false;
    {
        std::lock_guard<std::mutex> guard(m_fileLock);
        if (!m_fileIsOpen) {
            CQDLogManager::WriteLog(1, "CVLTTransFileLink::RecvTransFile m_File \xBE\xE4\xB1\xFA\xCE\xDE\xD0\xA7\xA3\xAC\xCE\xC4\xBC\xFE\xC3\xBB\xB4\xF2\xBF\xAA");   // 句柄无效，文件没打开
            return;
        }
        // Each block at its own place, so a block sent again after a rewind is not appended twice (the file
        // is already there when the block follows the one written last).
        const int64_t at = static_cast<int64_t>(index) * vlt::kFileBlockSize;
        stored = (at == m_writeEnd || std::fseek(m_file, static_cast<long>(at), SEEK_SET) == 0) &&
                 std::fwrite(block.data.data(), 1, block.data.size(), m_file) == block.data.size();
        m_writeEnd = stored ? at + static_cast<int64_t>(block.data.size()) : -1;
        if (stored) KeepWrittenDigest(index, block.data);
    }
    if (!stored) {
        // A full disk, or a folder gone: the part cannot be whole, and waiting changes nothing.
        CQDLogManager::WriteLog(1, "CVLTTransFileLink::RecvTransFile write failed: the receive ends");
        FailReceive();
        return;
    }
    bool fresh = false;
    {
        std::lock_guard<std::mutex> guard(m_posLock);
        m_written = index;
        fresh = static_cast<int64_t>(index) > m_furthest;
        if (fresh) m_furthest = index;
    }
    // Only a block never written before is progress: a sender that sends block 0 over and over, or the same
    // stretch again and again, moves nothing on, and the part is finite.
    m_lastBlockMs.store(NowMs());
    if (fresh) m_lastNewBlockMs.store(NowMs());
    if (index % 100 == 0) AckBlock(index);
    AddBytes(m_task->bytesDone, static_cast<uint32_t>(block.data.size()));
    if (index % 10 == 0 && m_task->kind != 6) m_data.PostFileTaskUpdate(m_task);
    if (index + 1 == m_blockCount) {
        CQDLogManager::WriteLog(1, "CVLTTransFileLink::RecvTransFile closefile");
        // Closed (so written out) before it is called finished: the watcher merges the part as soon as it
        // reads that, and would miss a last block still in the file's buffer.
        if (!CloseFile()) {
            CQDLogManager::WriteLog(1, "CVLTTransFileLink::RecvTransFile the part did not close: the receive ends");
            FailReceive();
            return;
        }
        m_finished.store(true);
        PartEnded();
    }
}

void CVLTTransFileLink::KeepWrittenDigest(uint32_t index, std::span<const uint8_t> data)
{
    // Block 0 starts the part again (it is always taken, even after later blocks); any other block follows
    // the one before, or the digest no longer says what the file holds.
    // Either starts the run of blocks written in order anew: bytes read from it before may have changed.
    if (index == 0) {
        if (m_digestBlocks != 0) ++m_runEpoch;
        m_writtenDigest.Reset();
        m_digestBlocks = 0;
    }
    if (index != m_digestBlocks) {
        if (m_digestBlocks != kNoDigest) ++m_runEpoch;
        m_digestBlocks = kNoDigest;
        return;
    }
    if (m_partIndex == 0) m_writtenDigest.Update(data.data(), data.size());
    ++m_digestBlocks;
}

uint64_t CVLTTransFileLink::GetWrittenRun(uint32_t& epoch)
{
    std::lock_guard<std::mutex> guard(m_fileLock);
    epoch = m_runEpoch;
    if (m_digestBlocks == kNoDigest) return 0;
    return std::min<uint64_t>(static_cast<uint64_t>(m_digestBlocks) * vlt::kFileBlockSize, m_partLength);
}

bool CVLTTransFileLink::GetWrittenDigest(CMD5& digest)
{
    std::lock_guard<std::mutex> guard(m_fileLock);
    if (m_partIndex != 0 || m_blockCount == 0 || m_digestBlocks != m_blockCount) return false;
    digest = m_writtenDigest;
    return true;
}

void CVLTTransFileLink::RestartPart()
{
    m_finished.store(false);
    {
        std::lock_guard<std::mutex> guard(m_posLock);
        m_written = -1;
        m_furthest = -1;
        m_ackHeld = false;
    }
    // The part comes again from its start: the time without a new block starts again too.
    m_lastNewBlockMs.store(NowMs());
    m_restartWait = false;
    CloseFile();   // opened anew and emptied by the start position
    SendTransFileStartPos();
}

void CVLTTransFileLink::FileThread(void* self)
{
    auto* link = static_cast<CVLTTransFileLink*>(self);
    // Each block's pace ends when it is due, not up to the system's slack later, a little every block.
    platform::UsePreciseTimers();
    uint32_t next = 0;
    for (;;) {
        // Before the first start position there is nothing to look at until it wakes the thread.
        const int tick = link->m_started.load() ? link->m_timings.fileTickMs : link->m_timings.linkTickMs;
        link->m_fileWake.WaitFor(std::chrono::milliseconds(tick));
        link->m_fileWake.Reset();
        if (link->m_fileThread.IsStopped()) break;
        link->FilePass(next);
    }
}

void CVLTTransFileLink::FilePass(uint32_t& next)
{
    for (int step = 0; step < kFilePassSteps && !m_fileThread.IsStopped(); ++step) {
        if (m_stop.load() || !m_started.load()) return;
        if (m_timings.blockPaceMs > 0) {
            // The block that follows is read while the pace runs, so that when it is due it only has to be
            // queued (a block asked for instead, after a start position, is read then).
            if (m_aheadIndex != next && next < m_blockCount) {
                KeepSpareFrame(m_aheadFrame);
                m_aheadFrame = ReadTransFileBlock(next, BlockLength(next));
                m_aheadIndex = m_aheadFrame.empty() ? kNoBlock : next;
            }
            // At most one block per pace: the next one goes a whole pace after this one went, the time
            // spent reading it counted in, not added to it.
            if (WaitForPace(m_nextBlockAt) != 0) return;
        }
        {
            std::lock_guard<std::mutex> guard(m_posLock);
            if (m_ackWait) return;
            // A start position came since the last step. Past block 0 it names the next block to send, even
            // when that is the one handed out last: the queue it may still have waited in was emptied, and
            // the receiver waits for it alone. (At 0 the receiver may hold block 0, which goes on to block 1.)
            const bool restarted = m_restartWait.exchange(false);
            const bool rewound = restarted && m_position != 0;
            const bool oneBlockRestart = restarted && m_blockCount == 1 && m_position == 0 && next == 1;
            if (rewound || oneBlockRestart || static_cast<int64_t>(m_position) != static_cast<int64_t>(next) - 1) {
                next = m_position;
            } else {
                m_position = next;
            }
            m_sentSinceStart = true;
            if (next != 0 && next % 100 == 0) m_ackWait = true;
        }
        if (next >= m_blockCount) return;
        const bool last = next + 1 == m_blockCount;
        std::vector<char> frame;
        if (m_aheadIndex == next) frame = std::move(m_aheadFrame);
        m_aheadIndex = kNoBlock;
        if (!SendTransFileBlock(next, BlockLength(next), std::move(frame))) continue;
        m_nextBlockAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timings.blockPaceMs);
        if ((next % 20 == 0 || last) && m_task->kind != 6) m_data.PostFileTaskUpdate(m_task);
        ++next;
    }
}

int CVLTTransFileLink::WaitForPace(std::chrono::steady_clock::time_point deadline)
{
    if (m_fileThread.WaitForStopUntil(deadline - kPaceAwake) != 0) return 1;
    while (std::chrono::steady_clock::now() < deadline)
        if (m_fileThread.IsStopped()) return 1;
    return 0;
}

bool CVLTTransFileLink::SendPacedBlock(std::vector<char>&& frame)
{
    // Queued for the send thread, a block would leave when that thread next runs: late by as much as the
    // block before was early, two blocks could follow each other closer than the pace. Written here, the
    // pace runs from the moment it left.
    for (;;) {
        if (m_stop.load() || m_pumpsQuit.load() || m_restartWait.load()) break;
        std::shared_ptr<CQDSocket> socket = GetSocket();
        const int state = socket ? socket->GetState() : SOCKET_STATE_CLOSED;
        if (state == SOCKET_STATE_CONNECTED || state == SOCKET_STATE_LOGIN) {
            SendBatch(socket, &frame);
            return true;
        }
        // Reconnecting: the block waits for the new connection (whose start position may ask for another).
        if (m_fileThread.WaitForStop(m_timings.fileTickMs) != 0) break;
    }
    KeepSpareFrame(frame);
    return false;
}

uint32_t CVLTTransFileLink::BlockLength(uint32_t index) const
{
    return index + 1 == m_blockCount ? m_partLength - index * vlt::kFileBlockSize : vlt::kFileBlockSize;
}

std::vector<char> CVLTTransFileLink::ReadTransFileBlock(uint32_t index, uint32_t length)
{
    const uint32_t offset = m_partOffset + index * vlt::kFileBlockSize;
    // The file is read straight into the frame that goes into the queue, in the buffer of a block written
    // before when there is one.
    std::vector<char> frame = TakeSpareFrame();
    char* data = vlt::PrepareFileBlock(frame, vlt::FieldText(m_task->md5), m_partIndex, m_blockCount, index, offset,
                                       static_cast<uint16_t>(length));
    std::lock_guard<std::mutex> guard(m_fileLock);
    // A source file that did not open is never read: no block goes out.
    if (!m_fileIsOpen) {
        KeepSpareFrame(frame);
        return {};
    }
    if (static_cast<int32_t>(index) != m_lastRead + 1) std::fseek(m_file, static_cast<long>(offset), SEEK_SET);
    m_lastRead = static_cast<int32_t>(index);
    const std::size_t got = std::fread(data, 1, length, m_file);
    if (got < length) std::memset(data + got, 0, length - got);
    return frame;
}

bool CVLTTransFileLink::SendTransFileBlock(uint32_t index, uint32_t length, std::vector<char>&& frame)
{
    if (m_stop.load()) {
        KeepSpareFrame(frame);
        return true;
    }
    if (frame.empty()) frame = ReadTransFileBlock(index, length);
    if (frame.empty()) return true;
    if (m_timings.blockPaceMs <= 0) QueueFrame(std::move(frame));
    else if (!SendPacedBlock(std::move(frame))) return false;
    AddBytes(m_task->bytesDone, length);
    m_lastBlockSentMs.store(NowMs());
    return true;
}
