#include "link/CVLTUserLink.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CQDSocket.h"
#include "link/CVLTLinkExchanges.h"
#include "link/VLTSendFailures.h"
#include "platform/MessageRouter.h"

namespace {

// GBK texts of the log and the boxes.
constexpr const char* kReconnecting = "\xd5\xfd\xd4\xda\xd6\xd8\xc1\xac\x20\x20\xcd\xcb\xb3\xf6";   // 正在重连  退出
constexpr const char* kStopReconnect = "\xcd\xa3\xd6\xb9\xd6\xd8\xd0\xc2\xc1\xac\xbd\xd3";        // 停止重新连接
constexpr const char* kToGateway = "\xc1\xac\xbd\xd3\xb5\xbd\xcd\xf8\xb9\xd8";                   // 连接到网关
constexpr const char* kSendFailedTitle =                                                        // 网络异常，消息发送失败！
    "\xcd\xf8\xc2\xe7\xd2\xec\xb3\xa3\xa3\xac\xcf\xfb\xcf\xa2\xb7\xa2\xcb\xcd\xca\xa7\xb0\xdc\xa3\xa1";
constexpr const char* kSendFailedLog =                                                          // 网络异常，消息发送失败
    "\xcd\xf8\xc2\xe7\xd2\xec\xb3\xa3\xa3\xac\xcf\xfb\xcf\xa2\xb7\xa2\xcb\xcd\xca\xa7\xb0\xdc";

// One read takes at most this much: what has been read is held only in memory until the windows store it,
// so the link reads little ahead of them (a chat message is about 200 bytes on the wire).
constexpr int kRecvBuffer = 4096;
constexpr int kBatch = 15;

void Wipe(char* p, std::size_t n)
{
    volatile char* v = p;
    for (std::size_t i = 0; i < n; ++i)
        v[i] = 0;
}

}  // namespace

CVLTUserLink::CVLTUserLink(IVLTLinkModel& model, IVLTLinkServices& services, LinkTimings timings)
    : m_model(model), m_services(services), m_timings(timings), m_alive(std::make_shared<Alive>())
{
    m_alive->link = this;
}

CVLTUserLink::~CVLTUserLink()
{
    {
        std::lock_guard<std::mutex> guard(m_alive->lock);
        m_alive->link = nullptr;
    }
    StopSocket();
    ClearPassword();
}

std::shared_ptr<CQDSocket> CVLTUserLink::GetSocket() const
{
    std::lock_guard<std::mutex> guard(m_socketLock);
    return m_socket;
}

std::string CVLTUserLink::GetAccount() const
{
    std::lock_guard<std::mutex> guard(m_identityLock);
    return vlt::FieldText(m_account);
}

std::string CVLTUserLink::GetPassword() const
{
    std::lock_guard<std::mutex> guard(m_identityLock);
    return vlt::FieldText(m_password);
}

void CVLTUserLink::ClearPassword()
{
    std::lock_guard<std::mutex> guard(m_identityLock);
    Wipe(m_password, sizeof m_password);
}

int CVLTUserLink::InitSocket()
{
    m_end = kRunning;
    m_shutAsked = false;
    m_serverEnded = false;
    m_droppedAtEnd = 0;
    std::shared_ptr<CQDSocket> socket = GetSocket();
    if (!socket) {
        socket = std::make_shared<CQDSocket>();
        std::lock_guard<std::mutex> guard(m_socketLock);
        m_socket = socket;
    }
    const LINK_PROXY_OPTIONS proxy = m_model.GetProxyOptions();
    if (proxy.useProxy == 1) {
        const bool typeOk = proxy.needAuth == 1 ? (proxy.type == 3 || proxy.type == 4) : (proxy.type >= 1 && proxy.type <= 4);
        if (!typeOk || proxy.host.empty() || proxy.port < 1 || proxy.port > 65535) {
            CQDLogManager::WriteLog(1, "CVLTUserLink::InitSocket unusable proxy settings type=%d port=%d", proxy.type,
                                    proxy.port);
            return -1;
        }
        ProxySettings settings;
        settings.kind = proxy.type;
        settings.host = proxy.host;
        settings.port = proxy.port;
        settings.withCredentials = proxy.needAuth == 1;
        if (settings.withCredentials) {
            settings.user = proxy.user;
            settings.password = proxy.password;
        }
        socket->SetProxy(settings);
        // The proxy is a setting of the link: every socket a reconnection makes goes through it too.
        std::lock_guard<std::mutex> guard(m_socketLock);
        m_proxy = std::move(settings);
    } else {
        std::lock_guard<std::mutex> guard(m_socketLock);
        m_proxy = ProxySettings();
    }
    m_recvThread.Start(&CVLTUserLink::RecvThread, this, 0);
    m_sendThread.Start(&CVLTUserLink::SendThread, this, 0);
    if (m_timings.linkTickMs > 0)
        m_linkThread.Start(&CVLTUserLink::LinkThread, this, 0);
    return 0;
}

void CVLTUserLink::StopSocket()
{
    m_end = kClosed;
    m_sendWake.Set();
    // A receive thread waiting for a window to take the log-in result must not hold up the join below.
    {
        std::lock_guard<std::mutex> guard(m_handoverLock);
        for (auto& e : m_handovers)
            e->Set();
    }
    if (auto socket = GetSocket()) {
        socket->ResetState();
        socket->Close();            // wakes a receive or send waiting on it
    }
    m_recvThread.Stop();
    m_sendThread.Stop();
    m_linkThread.Stop();
    {
        std::lock_guard<std::mutex> guard(m_socketLock);
        m_socket.reset();
    }
    {
        // What the link lets go at its end is not reported, and the receipts it owes are not sent: the windows
        // are going too, and the next log-in may be another user's.
        std::lock_guard<std::mutex> guard(m_lostLock);
        m_lostFrames.clear();
        if (!m_owedReceipts.empty())
            CQDLogManager::WriteLog(1, "CVLTUserLink::StopSocket %d receipts not sent again", static_cast<int>(m_owedReceipts.size()));
        m_owedReceipts.clear();
    }
    {
        std::lock_guard<std::mutex> guard(m_restLock);
        m_restOf = nullptr;
    }
    ClearPassword();
}

void CVLTUserLink::BeginEnd()
{
    std::shared_ptr<CQDSocket> connecting;
    {
        // Under the socket's lock: a reconnection replaces its socket and queues its log-in under the same lock,
        // so it did either before the end began or sees it.
        std::lock_guard<std::mutex> guard(m_socketLock);
        int running = kRunning;
        if (!m_end.compare_exchange_strong(running, kEnding))
            return;
        if (m_reconnecting.load() && m_status.load() == 0)
            connecting = m_socket;
    }
    m_endBegan = std::chrono::steady_clock::now();
    if (const std::shared_ptr<CQDSocket> socket = GetSocket()) {
        const uint64_t arrived = socket->ArrivedBytes().value_or(socket->ReadBytes());
        std::lock_guard<std::mutex> guard(m_handledLock);
        m_arrivedOf = socket.get();
        m_arrived = arrived;
    }
    // A connect under way fails at once rather than running into its time-out (the platform socket's own
    // close is safe from any thread).
    if (connecting)
        connecting->CProxySocket::Close();
    // A receive thread waiting for a window to take a hand-over goes on at once (the GUI thread waits for it).
    {
        std::lock_guard<std::mutex> guard(m_handoverLock);
        for (auto& e : m_handovers)
            e->Set();
    }
    m_linkThread.Stop();
    CQDLogManager::WriteLog(0, "CVLTUserLink::BeginEnd no connection is made from here on; the link reads and sends on");
}

void CVLTUserLink::FinishEnd(const std::function<void()>& storeLeft)
{
    if (m_end.load() == kRunning)
        BeginEnd();
    const auto bound = m_endBegan + std::chrono::milliseconds(m_timings.endMs);
    for (;;) {
        m_endWake.Reset();
        std::shared_ptr<CQDSocket> socket = GetSocket();
        // Looked at before the messages are written: when what had come when the end began and everything read
        // since are handed on by then (the posts the main window did not take come back to the queue here), they
        // are written with their receipts below, and the write side may be shut while nothing more is read.
        uint64_t readAt = 0;
        const bool handedOn = socket && HandedOnAllRead(*socket, readAt);
        if (platform::IsGuiThread())
            platform::ProcessPending();
        if (storeLeft)
            storeLeft();
        const int state = socket ? socket->GetState() : SOCKET_STATE_CLOSED;
        if (state != SOCKET_STATE_CONNECTED && state != SOCKET_STATE_LOGIN) {
            CQDLogManager::WriteLog(0, "CVLTUserLink::FinishEnd the connection is gone");
            break;
        }
        if (m_serverEnded.load()) {
            CQDLogManager::WriteLog(0, "CVLTUserLink::FinishEnd the server ended the connection");
            break;
        }
        // Their receipts are queued now: the write side is shut once the send thread has sent them, unless the
        // link has read more by then (that is handed on and written first, and the shut asked again).
        if (handedOn && !m_shutAsked.load()) {
            m_shutReadAt = readAt;
            m_shutAsked = true;
            m_sendWake.Set();
        }
        // A server read slowly is waited for however long its send waits for room, a server that reads nothing
        // until the bound: what is left then is what its side has not acknowledged.
        const auto now = std::chrono::steady_clock::now();
        if (now >= bound) {
            const auto progress = socket->GetSendProgress();
            const int queued = socket->GetQueuedFrames();
            const long long unacknowledged = progress ? static_cast<long long>(progress->written - progress->acknowledged) : -1LL;
            const auto arrived = socket->ArrivedBytes();
            const long long unread = arrived ? static_cast<long long>(*arrived - socket->ReadBytes()) : -1LL;
            CQDLogManager::WriteLog(1, "CVLTUserLink::FinishEnd the end's %d ms are up: %d frames not sent, %lld bytes not acknowledged, the write side %s, %lld bytes unread, the server's end not read",
                                    m_timings.endMs, queued, unacknowledged, m_end.load() == kWriteShut ? "shut" : "open", unread);
            break;
        }
        const auto left = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(bound - now), std::chrono::milliseconds(50));
        if (platform::IsGuiThread())
            platform::WaitPumping(m_endWake, left);
        else
            m_endWake.WaitFor(left);
    }
    if (const int dropped = m_droppedAtEnd.load())
        CQDLogManager::WriteLog(0, "CVLTUserLink::FinishEnd %d frames made after the write side was shut not sent", dropped);
    StopSocket();
}

void CVLTUserLink::NoteHandled(CQDSocket& socket)
{
    // What is read and not yet cut into a whole frame waits in the ring: it is not handed on.
    const uint64_t read = socket.ReadBytes();
    const uint64_t held = static_cast<uint64_t>(socket.GetRecvBuffer().GetBufferSize());
    std::lock_guard<std::mutex> guard(m_handledLock);
    m_handledOf = &socket;
    m_handled = read - std::min(read, held);
    m_notedRead = read;
}

bool CVLTUserLink::PauseBeforeTheShut()
{
    // Once what had come when the end began is handed on, nothing more is read until the write side is shut: every
    // message read before the shut (whose echo this side answered) is then written and receipted before it, and one
    // read after it is written without a receipt. A send queue that does not move for stuckSendMs is not waited for
    // (the server may wait for this side to read before it reads again): the reading goes on then.
    uint64_t sent = m_framesSent.load();
    auto moved = std::chrono::steady_clock::now();
    while (m_end.load() == kEnding && HandedOnWhatCameBeforeTheEnd()) {
        if (m_recvThread.WaitForStop(2, 0) != 0 || m_recvThread.IsStopped() || Stopping())
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (m_framesSent.load() != sent) {
            sent = m_framesSent.load();
            moved = now;
        } else if (now - moved >= std::chrono::milliseconds(m_timings.stuckSendMs)) {
            CQDLogManager::WriteLog(1, "CVLTUserLink::RecvThread nothing sent for %d ms before the write side is shut: reading goes on",
                                    m_timings.stuckSendMs);
            return true;
        }
    }
    return true;
}

bool CVLTUserLink::HandedOnWhatCameBeforeTheEnd()
{
    std::lock_guard<std::mutex> guard(m_handledLock);
    return HandedOnBeforeTheEndLocked();
}

bool CVLTUserLink::HandedOnBeforeTheEndLocked() const
{
    return m_arrivedOf == nullptr || m_arrived == 0 || (m_handledOf == m_arrivedOf && m_handled >= m_arrived);
}

bool CVLTUserLink::HandedOnAllRead(const CQDSocket& socket, uint64_t& readAt)
{
    // The receive thread notes before each read, having handed on every whole frame it read: nothing read since
    // that note means nothing read waits to be handed on (but the start of a frame whose rest has not come).
    std::lock_guard<std::mutex> guard(m_handledLock);
    readAt = socket.ReadBytes();
    return HandedOnBeforeTheEndLocked() && m_handledOf == &socket && m_notedRead == readAt;
}

void CVLTUserLink::ShutWriteWhenSent()
{
    if (!m_shutAsked.load() || m_end.load() != kEnding)
        return;
    platform::TcpSocket::WriteShut shut;
    {
        // Under the socket's lock, as SendFrame queues: nothing is queued between the look at the queue and the
        // shut, and nothing after it. The shut and the socket's reads exclude each other: a message read after
        // the end had it asked (its echo answered, so the server knows it read) is written and receipted first.
        std::lock_guard<std::mutex> guard(m_socketLock);
        if (!m_socket || m_socket->GetQueuedFrames() != 0 || m_end.load() != kEnding)
            return;
        shut = m_socket->ShutdownWriteIfReadUpTo(m_shutReadAt.load());
        if (shut == platform::TcpSocket::WriteShut::kReadPast) {
            m_shutAsked = false;
        } else {
            m_end = kWriteShut;
        }
    }
    if (shut == platform::TcpSocket::WriteShut::kReadPast)
        CQDLogManager::WriteLog(0, "CVLTUserLink::SendThread more read before the write side was shut: written and receipted first");
    else
        CQDLogManager::WriteLog(shut == platform::TcpSocket::WriteShut::kShut ? 0 : 1, "CVLTUserLink::SendThread %s after %llu frames",
                                shut == platform::TcpSocket::WriteShut::kShut ? "write side shut" : "write side not shut",
                                static_cast<unsigned long long>(m_framesSent.load()));
    m_endWake.Set();
}

int CVLTUserLink::ConnectServer(const std::string& host, int port)
{
    std::shared_ptr<CQDSocket> socket = GetSocket();
    if (!socket) {
        socket = std::make_shared<CQDSocket>();
        std::lock_guard<std::mutex> guard(m_socketLock);
        m_socket = socket;
    }
    socket->Init(host.c_str(), port);
    if (socket->ConnectServer(m_timings.connectTimeoutSec) != 0) {
        CQDLogManager::WriteLog(1, "CVLTUserLink ConnectServer Failed [%s]-[%ud]", host.c_str(), port);
        return -1;
    }
    const CTimeValue now = CTimeValue::GetCurrentTime();
    socket->SetLastRecvTime(now);
    socket->SetLastSendTime(now);
    m_pingPending = false;
    m_status = 1;
    return 0;
}

void CVLTUserLink::InterruptConnect()
{
    // The platform socket's own close is the part that is safe from any thread: it shuts the descriptor
    // down, which wakes the connect's wait.
    if (auto socket = GetSocket()) socket->CProxySocket::Close();
}

std::shared_ptr<CQDSocket> CVLTUserLink::ReplaceSocket(const std::string& host, int port)
{
    auto fresh = std::make_shared<CQDSocket>();
    fresh->Init(host.c_str(), port);
    fresh->ResetState();
    std::shared_ptr<CQDSocket> old;
    {
        std::lock_guard<std::mutex> guard(m_socketLock);
        if (Ending())
            return nullptr;
        if (m_proxy.kind != PROXY_NONE)
            fresh->SetProxy(m_proxy);
        old = std::move(m_socket);
        m_socket = fresh;
    }
    // The threads may still be inside a receive or send on the old socket: closing it wakes them, and
    // the object lives on until the last of them lets go of its reference. Nothing is queued on it any more
    // (SendFrame queues under the same lock), so what waits in its queue never goes out: it is handed to the
    // send thread before the close, and a frame the send thread is writing, which the close makes fail, is
    // reported in the same box.
    if (old) {
        {
            std::lock_guard<std::mutex> guard(m_restLock);
            m_restOf = nullptr;
        }
        // The user's messages and the receipts written last whose bytes the server's side has not acknowledged
        // go with it too (the close resets the connection, so they never arrive late), before those still queued.
        std::vector<std::vector<char>> letGo = old->LetGoUnacknowledged();
        for (FRAME_ITEM_LONGDATA& item : old->TakeQueuedFrames())
            letGo.push_back(std::move(item.data));
        HandBack(std::move(letGo));
        old->Close();
        m_sendWake.Set();
    }
    return fresh;
}

bool CVLTUserLink::TryConnect(const std::string& host, int port)
{
    std::shared_ptr<CQDSocket> socket = ReplaceSocket(host, port);
    if (!socket)
        return false;
    m_reconnectStart = CTimeValue::GetCurrentTime().GetTime();
    if (socket->ConnectServer(m_timings.connectTimeoutSec) != 0)
        return false;
    // The end began while it connected: the connection is not used (its log-in would be refused anyway).
    if (Ending()) {
        socket->Close();
        return false;
    }
    const CTimeValue now = CTimeValue::GetCurrentTime();
    socket->SetLastRecvTime(now);
    socket->SetLastSendTime(now);
    return true;
}

void CVLTUserLink::ReConnect()
{
    if (m_reconnecting.exchange(true)) {
        CQDLogManager::WriteLog(1, "CVLTUserLink ReConnect %s", kReconnecting);
        return;
    }
    m_status = 0;
    if (m_model.GetOnlineState() != 0 && m_services.GetMainWindow() != nullptr)
        m_services.ShowUserOffline();
    if (m_stop || Ending()) {
        m_reconnecting = false;
        CQDLogManager::WriteLog(0, "CVLTUserLink ReConnect %s", kStopReconnect);
        return;
    }
    const std::vector<GATEWAY_INFO> gateways = m_model.GetGateways();
    const std::string own = vlt::FieldText(m_model.GetOwnUserInfo().user.account);
    const std::vector<int> order = vlt::GatewayOrder(own, static_cast<int>(gateways.size()));
    const int first = order.front();
    auto loggedIn = [this] {
        m_status = 3;
        m_pingPending = false;
        ProcessLoginRequest(GetAccount(), GetPassword());
        m_reconnecting = false;
    };
    for (int index : order) {
        if (index < 0 || Ending())
            break;
        m_gatewayIndex = index;
        const std::string host = vlt::FieldText(gateways[static_cast<std::size_t>(index)].address);
        const int port = gateways[static_cast<std::size_t>(index)].port;
        if (TryConnect(host, port)) {
            loggedIn();
            CQDLogManager::WriteLog(0, index >= first ? "CVLTUserLink ReConnect %s%d[%s]-[%d]" : "CVLTUserLink ReConnect %s%d [%s]-[%d]",
                                    kToGateway, index, host.c_str(), port);
            return;
        }
    }
    if (Ending()) {
        m_reconnecting = false;
        CQDLogManager::WriteLog(0, "CVLTUserLink ReConnect %s", kStopReconnect);
        return;
    }
    const std::string host = m_model.GetDefaultServer();
    const int port = m_model.GetDefaultPort();
    if (TryConnect(host, port)) {
        const CTimeValue start(static_cast<int64_t>(m_reconnectStart.load()));
        CQDLogManager::WriteLog(0, "CVLTUserLink::Reconnect()  ReconnectTime: %04d-%02d-%02d %02d:%02d:%02d",
                                start.GetYear(), start.GetMonth(), start.GetDay(), start.GetHour(), start.GetMinute(),
                                start.GetSecond());
        loggedIn();
        return;
    }
    m_status = 2;
    CQDLogManager::WriteLog(1, "CVLTUserLink ReConnect Failed [%s]-[%d]", host.c_str(), port);
    m_reconnecting = false;
}

void CVLTUserLink::SendFrame(const void* frame, int length)
{
    if (frame == nullptr || length < static_cast<int>(VLT_FRAME_HEAD))
        return;
    vlt::FrameView view;
    const bool login = vlt::ReadFrame(std::span<const uint8_t>(static_cast<const uint8_t*>(frame), static_cast<std::size_t>(length)), view) &&
                       view.type == MSG_LOGIN_REQ;
    {
        // Queued under the socket's lock: a reconnection that replaces the socket takes its queue after the
        // swap, so no frame is queued on a socket that is already let go (where it would vanish unreported).
        std::lock_guard<std::mutex> guard(m_socketLock);
        if (!m_socket)
            return;
        // Once the end began no log-in goes out; once the write side is shut nothing more does.
        if (m_end.load() >= kWriteShut) {
            ++m_droppedAtEnd;
            return;
        }
        if (login && Ending()) {
            CQDLogManager::WriteLog(1, "CVLTUserLink::SendFrame no log-in once the end began");
            return;
        }
        // Every frame of this link must go out (a receipt, the user's message, an answer the server waits
        // for): a full queue takes it all the same, while the reading holds back what makes the queue long.
        m_socket->PushFrame(frame, length, WhenFull::Exceed);
    }
    m_sendWake.Set();
}

void CVLTUserLink::RecvThread(void* self)
{
    auto* link = static_cast<CVLTUserLink*>(self);
    CQDLogManager::WriteLog(0, "CVLTUserLink::RecvThread begin");
    // A batch that ended with data still coming (a long list) goes on without the tick's pause.
    bool more = false;
    while (link->m_recvThread.WaitForStop(more ? 0 : link->m_timings.recvTickMs, 0) == 0 && !link->m_recvThread.IsStopped())
        more = link->RecvBatch();
    CQDLogManager::WriteLog(0, "CVLTUserLink::RecvThread end");
}

bool CVLTUserLink::RecvBatch()
{
    std::shared_ptr<CQDSocket> socket = GetSocket();
    if (!socket) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::RecvThread  pVLTUser->clientSocket  is NULL");
        return false;
    }
    const int state = socket->GetState();
    if (state != SOCKET_STATE_CONNECTED && state != SOCKET_STATE_LOGIN)
        return false;
    std::vector<char> buffer(kRecvBuffer);
    std::span<const uint8_t> frame;
    int received = 0;
    // A write on this socket failed: once its rest is read, the reconnection the write would have made.
    auto reconnectAfterRest = [this] {
        CQDLogManager::WriteLog(0, "CVLTUserLink::RecvThread ReConnect after the rest of the connection");
        ReConnect();
        return false;
    };
    for (int i = 0; i < kBatch && !m_recvThread.IsStopped() && !Stopping(); ++i) {
        NoteHandled(*socket);
        if (!PauseBeforeTheShut())
            return false;
        if (!WaitForGui(*socket))
            return RestReadDue(*socket, false, true) ? reconnectAfterRest() : false;
        received = socket->RecvOrClosed(buffer.data(), kRecvBuffer);
        // During the end the server's end of the stream (or an error) ends the link's wait.
        if ((received == CProxySocket::kPeerClosed || received < 0) && Ending() && !m_serverEnded.exchange(true))
            m_endWake.Set();
        if (received == CProxySocket::kPeerClosed)
            received = 0;
        // The end of the stream, a second without data or an error: nothing more comes on this connection.
        if (received <= 0 && RestReadDue(*socket, true, true))
            return reconnectAfterRest();
        if (received == 0)
            break;
        if (received < 0) {
            if (socket->GetState() == SOCKET_STATE_LOGIN) {
                CQDLogManager::WriteLog(0, "CVLTUserLink::RecvThread ReConnect");
                ReConnect();
                break;
            }
            continue;
        }
        CQDBuffer& ring = socket->GetRecvBuffer();
        const int written = ring.WriteBuffer(buffer.data(), received);
        if (written < received)
            CQDLogManager::WriteLog(1, "WriteBuffer error writeLen(%d) recvLen(%d) BufferSize(%d)", written, received,
                                    ring.GetBufferSize());
        // Each frame is handled in place in the ring, before the next piece is written.
        while (ring.GetAVLTFrameView(frame, static_cast<int>(VLT_MAX_FRAME)) > 0) {
            socket->SetLastRecvTime(CTimeValue::GetCurrentTime());
            // The server answers a ping with a keep-alive: it has read this connection up to the ping.
            if (vlt::FrameView head; vlt::ReadFrame(frame, head) && head.type == MSG_KEEP_ALIVE)
                socket->NoteAnswered();
            ProcessMessage(reinterpret_cast<const char*>(frame.data()), static_cast<int>(frame.size()));
        }
        if (RestReadDue(*socket, false, true))
            return reconnectAfterRest();
    }
    return received == kRecvBuffer;   // the last read filled the buffer: more is waiting
}

bool CVLTUserLink::WaitForGui(CQDSocket& socket)
{
    // Why the reading holds back, if it does, and down to where before it reads on:
    //  - the GUI thread's queue is long (a chat message is a record of more than 8 KB there): until it is
    //    down to half;
    //  - kMaxUnstored received messages wait to be stored by the main window: a message read is held in
    //    memory alone until then, and a kill loses it (the server has handed it out), so no more is read
    //    until one of them is stored;
    //  - the send queue is long and the server takes its frames slower than they come (each message read
    //    makes a receipt): see SendBacklogged.
    // Meanwhile the server's frames wait in the connection, and the server is held back by it; none is lost.
    // The link does not hear the server while it does not read, so the silence it watches is not counted.
    auto reason = [&socket, this](bool resume) -> const char* {
        const std::size_t posts = platform::PendingPosts();
        if (posts >= (resume ? platform::kGuiBacklogLimit / 2 : platform::kGuiBacklogLimit)) return "window messages wait for the GUI";
        if (m_unstored->load() >= kMaxUnstored) return "received messages wait to be stored";
        if (SendBacklogged(socket, resume)) return "frames wait to be sent";
        return nullptr;
    };
    const char* why = reason(false);
    if (why == nullptr)
        return true;
    const auto start = std::chrono::steady_clock::now();
    ++m_guiWaits;
    if (start - m_guiWaitLogged >= std::chrono::seconds(10)) {
        m_guiWaitLogged = start;
        CQDLogManager::WriteLog(1, "CVLTUserLink::RecvThread reading paused: %s (%d window messages, %d unstored, %d frames to send; %d pauses since the last line)",
                                why, static_cast<int>(platform::PendingPosts()), m_unstored->load(), socket.GetQueuedFrames(), m_guiWaits);
        m_guiWaits = 0;
    }
    while (reason(true) != nullptr) {
        if (m_recvThread.WaitForStop(2, 0) != 0 || m_recvThread.IsStopped() || Stopping() ||
            RestReadDue(socket, false, false))
            return false;
        socket.SetLastRecvTime(CTimeValue::GetCurrentTime());
    }
    return true;
}

bool CVLTUserLink::SendBacklogged(CQDSocket& socket, bool resume)
{
    // The reading waits for a long send queue (kMaxSendBacklog frames, until half have gone) only while the
    // send thread gets frames out: the server reads, slower than the receipts come. A queue that has not
    // moved for stuckSendMs is not waited for: the server may be held writing to this connection (a server
    // that relays each frame on the reading thread of the connection it came from, to a client that itself
    // waits for this one, reads nothing of ours until we read), so both sides would wait for ever. The reading
    // goes on then, and what it makes is queued past the limit (no frame is refused); the queue is waited for
    // again once it moves. A server that is gone sends nothing more: its silence counts as the reading goes on.
    const auto now = std::chrono::steady_clock::now();
    const uint64_t sent = m_framesSent.load();
    if (socket.GetQueuedFrames() < (resume ? kMaxSendBacklog / 2 : kMaxSendBacklog)) {
        m_sentSeen = sent;
        m_sentMoved = now;
        return false;
    }
    if (sent != m_sentSeen) {
        m_sentSeen = sent;
        m_sentMoved = now;
    }
    if (now - m_sentMoved < std::chrono::milliseconds(m_timings.stuckSendMs))
        return true;
    if (now - m_stuckLogged >= std::chrono::seconds(10)) {
        m_stuckLogged = now;
        CQDLogManager::WriteLog(1, "CVLTUserLink::RecvThread %d frames to send and none sent for %d ms: reading goes on",
                                socket.GetQueuedFrames(), static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now - m_sentMoved).count()));
    }
    return false;
}

void CVLTUserLink::SendThread(void* self)
{
    auto* link = static_cast<CVLTUserLink*>(self);
    CQDLogManager::WriteLog(0, "CVLTUserLink::SendThread begin");
    // A queued frame wakes the thread; without one it looks every tick (a batch leaves the rest of a flood).
    for (;;) {
        link->m_sendWake.WaitFor(std::chrono::milliseconds(link->m_timings.sendTickMs));
        link->m_sendWake.Reset();
        if (link->m_sendThread.IsStopped() || link->Stopping())   // closing sends nothing more
            break;
        link->SendBatch();
        link->ReportLostFrames({});
        link->SendOwedReceipts();
        link->ShutWriteWhenSent();
        link->m_endWake.Set();
    }
    CQDLogManager::WriteLog(0, "CVLTUserLink::SendThread end");
}

void CVLTUserLink::SendBatch()
{
    std::shared_ptr<CQDSocket> socket = GetSocket();
    if (!socket)
        return;
    const int state = socket->GetState();
    if (state != SOCKET_STATE_CONNECTED && state != SOCKET_STATE_LOGIN)
        return;
    for (int i = 0; i < kBatch && !m_sendThread.IsStopped() && !Stopping(); ++i) {
        FRAME_ITEM_LONGDATA item;
        if (!socket->PopFrame(item))
            break;
        CQDLogManager::WriteLog(0, "Send VLT [%d]", item.type);
        // A ping's answer shows the server has read everything written before it (what a proxy acknowledged
        // proves nothing more): its end is kept before it is written, for the answer may come before the write
        // returns.
        if (item.type == MSG_PING)
            socket->NoteRequest(item.Length());
        if (socket->Send(item.data.data(), item.Length()) < 0) {
            OnSendFailed(std::move(item.data), socket);
            break;
        }
        ++m_framesSent;
        socket->SetLastSendTime(CTimeValue::GetCurrentTime());
        // The user's messages and the receipts are kept until the server's side has acknowledged them: a
        // connection let go before then hands them back. A message written as it was let go is reported lost
        // with it; a receipt then is sent again only when the server's side had not acknowledged all that was
        // written by then (so it never got this one whole): else it may have reached the server, and a
        // receipt goes at most once.
        vlt::FailedUserMessage message;
        const bool users = vlt::ReadFailedUserMessage(item.data, message);
        const bool receipt = !users && vlt::IsReceiptFrame(item.data);
        if (!socket->NoteWritten(item.data, users || receipt) && (users || (receipt && socket->LetGoBehindUnacknowledged())))
            HandBack({std::move(item.data)});
    }
}

void CVLTUserLink::OnSendFailed(std::vector<char>&& frame, const std::shared_ptr<CQDSocket>& socket)
{
    // The connection is gone: neither the frame nor what waits behind it on this socket goes out (a
    // reconnection lets the socket go with its queue), and what was written before it and not acknowledged by
    // the server's side never gets there. The user hears of his messages among them at once, in one box with
    // what a reconnection let go meanwhile.
    std::vector<std::vector<char>> lost = socket->LetGoUnacknowledged();
    lost.push_back(std::move(frame));
    for (FRAME_ITEM_LONGDATA& item : socket->TakeQueuedFrames())
        lost.push_back(std::move(item.data));
    HandBack(std::move(lost));
    ReportLostFrames({});
    if (socket->GetState() == SOCKET_STATE_LOGIN) {
        // Not at once: what the server wrote before the end (a "logged in elsewhere" notice among it) would go
        // with the old socket. The receive thread reads it and then reconnects.
        std::lock_guard<std::mutex> guard(m_restLock);
        if (m_restOf != socket.get()) {
            m_restOf = socket.get();
            m_restUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timings.restReadMs);
            CQDLogManager::WriteLog(0, "CVLTUserLink::SendThread ReConnect once the rest is read");
        }
    }
}

bool CVLTUserLink::RestReadDue(const CQDSocket& socket, bool nothingMore, bool take)
{
    std::lock_guard<std::mutex> guard(m_restLock);
    if (m_restOf != &socket || (!nothingMore && std::chrono::steady_clock::now() < m_restUntil))
        return false;
    if (take)
        m_restOf = nullptr;
    return true;
}

void CVLTUserLink::HandBack(std::vector<std::vector<char>> frames)
{
    std::lock_guard<std::mutex> guard(m_lostLock);
    for (std::vector<char>& f : frames)
        (vlt::IsReceiptFrame(f) ? m_owedReceipts : m_lostFrames).push_back(std::move(f));
}

void CVLTUserLink::SendOwedReceipts()
{
    {
        std::lock_guard<std::mutex> guard(m_lostLock);
        if (m_owedReceipts.empty())
            return;
    }
    std::vector<std::vector<char>> owed;
    {
        // Queued under the socket's lock, as SendFrame queues: a reconnection that lets this socket go meanwhile
        // takes them with its queue and hands them back again.
        std::lock_guard<std::mutex> guard(m_socketLock);
        if (!m_socket || m_socket->GetState() != SOCKET_STATE_LOGIN || m_socket->WasLetGo() || m_end.load() >= kWriteShut)
            return;
        {
            std::lock_guard<std::mutex> lost(m_lostLock);
            owed.swap(m_owedReceipts);
        }
        for (std::vector<char>& f : owed)
            m_socket->PushFrame(std::move(f), WhenFull::Exceed);
    }
    CQDLogManager::WriteLog(0, "CVLTUserLink::SendThread %d receipts a connection let go sent again", static_cast<int>(owed.size()));
}

void CVLTUserLink::ReportLostFrames(std::vector<std::vector<char>> frames)
{
    {
        std::lock_guard<std::mutex> guard(m_lostLock);
        for (std::vector<char>& f : m_lostFrames)
            frames.push_back(std::move(f));
        m_lostFrames.clear();
    }
    if (frames.empty())
        return;
    // Only the user's own messages are reported; receipts and the program's other frames go unsaid.
    std::vector<vlt::FailedUserMessage> messages;
    for (const std::vector<char>& f : frames) {
        vlt::FailedUserMessage message;
        if (vlt::ReadFailedUserMessage(f, message))
            messages.push_back(std::move(message));
    }
    if (frames.size() > 1)
        CQDLogManager::WriteLog(1, "CVLTUserLink::SendThread %d frames not sent, %d of them the user's messages",
                                static_cast<int>(frames.size()), static_cast<int>(messages.size()));
    if (messages.empty())
        return;
    // The messages are marked failed before the box is asked for: the box, shown after the greying queued
    // before it, never names a message that its conversation still shows as sent.
    std::vector<SEND_FAILED_INFO> infos;
    infos.reserve(messages.size());
    for (const vlt::FailedUserMessage& message : messages)
        infos.push_back(message.info);
    m_services.MarkSendFailedMessages(infos);
    m_services.PostSendFailedBox(messages, kSendFailedTitle);
    CQDLogManager::WriteLog(0, "CVLTUserLink::SendThread %s", kSendFailedLog);
}

void CVLTUserLink::LinkThread(void* self)
{
    auto* link = static_cast<CVLTUserLink*>(self);
    CQDLogManager::WriteLog(0, "CVLTUserLink::LinkThread begin");
    while (link->m_linkThread.WaitForStop(link->m_timings.linkTickMs, 0) == 0 && !link->m_linkThread.IsStopped())
        link->LinkTick();
    CQDLogManager::WriteLog(0, "CVLTUserLink::LinkThread end");
}

SupervisionAction CVLTUserLink::LinkTick()
{
    std::shared_ptr<CQDSocket> socket = GetSocket();
    SupervisionState s;
    s.hasSocket = socket != nullptr;
    if (socket) {
        const CTimeValue now = CTimeValue::GetCurrentTime();
        s.status = m_status;
        s.socketState = socket->GetState();
        s.recvSpan = now - socket->GetLastRecvTime();
        s.sendSpan = now - socket->GetLastSendTime();
        s.reconnectSpan = static_cast<int64_t>(now.GetTime()) - m_reconnectStart.load();
        s.pingPending = m_pingPending;
        s.unconfirmed = socket->AwaitsReadProof();
    }
    const SupervisionAction action = DecideSupervision(s);
    switch (action) {
    case SupervisionAction::None:
        break;
    case SupervisionAction::KeepAlive:
        SendKeepAlive();
        break;
    case SupervisionAction::Ping:
        // Marked before it is queued: the send thread sends it at once and the answer, which clears the
        // mark, may be handled before this thread goes on.
        m_pingPending = true;
        SendPing();
        break;
    case SupervisionAction::ReconnectSilent:
        CQDLogManager::WriteLog(0, "CVLTUserLink::LinkThread ReConnect 1, RecvSpaceSecond:%d", static_cast<int>(s.recvSpan));
        ReConnect();
        break;
    case SupervisionAction::ReconnectLost:
        CQDLogManager::WriteLog(0, "CVLTUserLink::LinkThread ReConnect 2");
        ReConnect();
        break;
    case SupervisionAction::ReconnectRetry:
        CQDLogManager::WriteLog(0, "CVLTUserLink::LinkThread ReConnect 3, pVLTUser->loginStatus:%d, RconSpaceSecond:%d",
                                s.status, static_cast<int>(s.reconnectSpan));
        ReConnect();
        break;
    }
    return action;
}

const std::vector<std::pair<uint16_t, CVLTUserLink::Handler>>& CVLTUserLink::HandlerTable()
{
    static const std::vector<std::pair<uint16_t, Handler>> table = {
        {MSG_PING, &CVLTUserLink::ProcessPing},
        {MSG_KEEP_ALIVE, &CVLTUserLink::ProcessKeepAlive},
        {MSG_LOGIN_RSP, &CVLTUserLink::ProcessLoginResponse},
        {MSG_FRIEND_GROUP_LIST_RSP, &CVLTUserLink::ProcessFriendGroupListResponse},
        {MSG_SYS_GROUP_LIST_RSP, &CVLTUserLink::ProcessSysGroupListResponse},
        {MSG_FLOCK_LIST_RSP, &CVLTUserLink::ProcessFlockListResponse},
        {MSG_FRIEND_LIST_RSP, &CVLTUserLink::ProcessFriendsResponse},
        {MSG_FLOCK_USER_LIST_RSP, &CVLTUserLink::ProcessFlockUserListResponse},
        {MSG_GATEWAY_LIST_RSP, &CVLTUserLink::ProcessGatewayListResponse},
        {MSG_NOTICE_CONFIRM_REQ, &CVLTUserLink::ProcessNoticeConfirmRequest},
        {MSG_USER_MESSAGE, &CVLTUserLink::RecvUserMassage},
        {MSG_FLOCK_MESSAGE, &CVLTUserLink::RecvFlockMessage},
        {MSG_KEEP_MSG_RSP, &CVLTUserLink::ProcessKeepMsgResponse},
        {MSG_FLOCK_KEEP_MSG_RSP, &CVLTUserLink::ProcessFlockKeepMsgResponse},
    };
    return table;
}

void CVLTUserLink::ProcessMessage(const char* frame, int length)
{
    vlt::FrameView view;
    if (frame == nullptr || length < 0 ||
        !vlt::ReadFrame(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(frame), static_cast<std::size_t>(length)), view)) {
        CQDLogManager::WriteLog(1, "CVLTUserLink ProcessMessage Unrecognized frame");
        return;
    }
    CQDLogManager::WriteLog(0, "Recv VLT [%d]", view.type);
    for (const auto& [type, handler] : HandlerTable()) {
        if (type == view.type) {
            (this->*handler)(view);
            return;
        }
    }
    if (m_exchanges)
        m_exchanges->Dispatch(view);
}

void CVLTUserLink::SetExchanges(std::unique_ptr<CVLTLinkExchanges> exchanges) { m_exchanges = std::move(exchanges); }

void CVLTUserLink::ProcessPing(const vlt::FrameView&) { SendKeepAlive(); }

void CVLTUserLink::ProcessKeepAlive(const vlt::FrameView&) { m_pingPending = false; }

void CVLTUserLink::SendPing() { SendFrame(vlt::BuildFrame(MSG_PING)); }

void CVLTUserLink::SendKeepAlive() { SendFrame(vlt::BuildFrame(MSG_KEEP_ALIVE)); }

void CVLTUserLink::SendToWindowAndWait(platform::HWND window, uint32_t msg, void* payload, void (*release)(void*))
{
    // The payload travels in a holder owned by the queued task: it is handed to the window when the task
    // runs, and freed with the task when the task is dropped undelivered. Either way the holder's end sets
    // the event this thread waits on; StopSocket sets it too.
    struct Holder {
        void* payload = nullptr;
        void (*release)(void*) = nullptr;
        std::shared_ptr<platform::ManualResetEvent> done;
        ~Holder()
        {
            if (payload)
                release(payload);
            done->Set();
        }
    };
    auto done = std::make_shared<platform::ManualResetEvent>();
    bool wait = true;
    {
        std::lock_guard<std::mutex> guard(m_handoverLock);
        if (Stopping()) {
            release(payload);
            return;
        }
        // At the end the GUI thread waits for this thread: the payload still reaches the window in its turn.
        if (Ending())
            wait = false;
        else
            m_handovers.insert(done);
    }
    auto holder = std::make_shared<Holder>();
    holder->payload = payload;
    holder->release = release;
    holder->done = done;
    platform::PostTask([holder, window, msg] {
        if (!platform::IsWindow(window))
            return;
        void* p = holder->payload;
        holder->payload = nullptr;
        platform::SendMessage(window, msg, 0, reinterpret_cast<platform::LPARAM>(p));
    });
    holder.reset();
    if (!wait)
        return;
    if (!done->WaitFor(std::chrono::milliseconds(m_timings.handoverWaitMs)))
        CQDLogManager::WriteLog(1, "CVLTUserLink::SendToWindowAndWait message %u not taken within %d ms: the link goes on",
                                msg, m_timings.handoverWaitMs);
    std::lock_guard<std::mutex> guard(m_handoverLock);
    m_handovers.erase(done);
}

void CVLTUserLink::PostToMain(uint32_t msg, void* payload, void (*release)(void*))
{
    const platform::HWND main = m_services.GetMainWindow();
    if (main == nullptr || !platform::PostMessage(main, msg, 0, reinterpret_cast<platform::LPARAM>(payload),
                                                  payload ? platform::DropFn([payload, release] { release(payload); })
                                                          : platform::DropFn())) {
        if (payload)
            release(payload);
    }
}
