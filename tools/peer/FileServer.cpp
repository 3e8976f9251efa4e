/*
 * Relays file parts block by block between two logged-in clients, and can itself be the far end of
 * a download, an upload or an update. Serve reads one connection's frames and hands them to
 * OnFrame; the log-in then decides whether the connection is joined to a partner in m_pairs or
 * talks to the server alone. The tables shared between connections are guarded by m_lock, which is
 * released before a frame is written, so a slow client does not hold up the others. Switches set
 * by a test make the server lose, damage, stall or cut a transfer.
 */
#include "peer/FileServer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "foundation/CMD5.h"

namespace peer {

namespace {

// Blocks (805) travel to the receiving side; 806, 809 and 810 travel to the sending side, whether
// a client or the server plays the other part.
constexpr uint16_t kLoginReq = 801, kLoginRsp = 802, kPing = 803, kBlock = 805, kStartPos = 806, kFinished = 809,
                   kAck = 810, kVersionReq = 901, kVersionRsp = 902, kUpdateBlockReq = 903, kUpdateBlock = 904;
// Data bytes per block, after a 48-byte head; block 3 therefore starts at byte 12288 of the part.
constexpr std::size_t kBlockSize = 4096;

// The steady clock does not jump when the system time is set, so ping intervals stay right.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Lower(std::string s)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // plain char can give for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

// State of one connection. The socket belongs to the caller of Serve and is only borrowed here;
// other connections may still hold the Conn after Serve has ended, so they have to look at open
// before using the socket.
struct FileServer::Conn {
    platform::TcpSocket* socket = nullptr;
    // Held for a whole frame: the connection's own loop and its partner's relay both write here,
    // and their bytes must not mix.
    std::mutex writeLock;
    std::string pairKey;
    int direction = -1;             // 1 receiving, 0 sending, -1 not logged in
    bool server = false;            // the server itself is the far end (upload or download)
    std::string md5;
    uint16_t partIndex = 0;
    uint32_t partLength = 0;
    std::atomic<bool> open{true};
};

// The two ends of one file part. The weak pointers let a closed connection go, while the pair
// stays and keeps its counters for an end that logs in again.
struct FileServer::Pair {
    std::weak_ptr<Conn> sender;
    std::weak_ptr<Conn> receiver;
    std::vector<std::vector<uint8_t>> pendingStarts;   // 806 bodies from a receiver waiting for its sender
    int relayed = 0;                // blocks relayed to the receiver
    bool deliveredAll = false;      // the last block went out and nothing was asked since
};

FileServer::FileServer() = default;

// The callback given to m_server holds this, so serving has to end before the members go.
FileServer::~FileServer() { Stop(); }

bool FileServer::Start(uint16_t port)
{
    return m_server.Start([this](platform::TcpSocket& socket) { Serve(socket); }, port);
}

void FileServer::Stop() { m_server.Stop(); }

void FileServer::SetDownload(const std::string& serverPath, std::vector<uint8_t> bytes, int64_t announcedSize)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_downloadPath = serverPath;
    // A negative size announces the real one. Any other value changes only the log-in answer:
    // 10000 bytes announced as 5 are still sent in full by ServeDownload.
    m_downloadSize = announcedSize < 0 ? static_cast<uint32_t>(bytes.size()) : static_cast<uint32_t>(announcedSize);
    m_download = std::move(bytes);
}

std::map<std::string, std::vector<uint8_t>> FileServer::Uploads() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_uploads;
}

bool FileServer::Write(const std::shared_ptr<Conn>& conn, uint16_t type, const std::vector<uint8_t>& body)
{
    // A connection marked closed gets nothing, and the caller learns it from the false result.
    if (!conn || !conn->open.load()) return false;
    const std::vector<uint8_t> bytes = EncodeFrame(type, body);
    std::lock_guard<std::mutex> guard(conn->writeLock);
    return conn->socket->SendAll(bytes.data(), bytes.size(), 5000) >= 0;
}

void FileServer::Serve(platform::TcpSocket& socket)
{
    auto conn = std::make_shared<Conn>();
    conn->socket = &socket;
    // Frames go out as they are written: without this, Nagle's rule holds the last block of a window (and an
    // acknowledgement) until the far end's delayed acknowledgement, tens of milliseconds per window.
    socket.SetNoDelay(true);
    PeerFrameReader reader;
    std::vector<uint8_t> piece(65536);
    int64_t lastPing = NowMs();
    while (!m_server.Stopping() && conn->open.load()) {
        // The short timeout brings the loop back to the stop flag and the ping even when the
        // client sends nothing.
        const int n = socket.RecvTimeout(piece.data(), piece.size(), 20);
        if (!m_silent.load() && NowMs() - lastPing >= m_pingMs.load()) {
            Write(conn, kPing, {});
            lastPing = NowMs();
        }
        // Tested ahead of the general check, so that an idle connection is not taken for a closed
        // one.
        if (n == platform::TcpSocket::kTimedOut) continue;
        if (n <= 0) break;
        reader.Append(piece.data(), static_cast<std::size_t>(n));
        // One piece may hold several frames or only part of one, hence the inner loop over what
        // the reader can complete.
        while (auto frame = reader.Next()) {
            // Frames that arrive while the server is silent are taken out and dropped, so they are
            // not answered late when it speaks again.
            if (m_silent.load()) continue;
            OnFrame(conn, *frame);
        }
    }
    // Marked closed first, so that writes begun by a partner from here on are turned away while
    // OnClosed settles the pair.
    conn->open.store(false);
    OnClosed(conn);
}

void FileServer::OnFrame(const std::shared_ptr<Conn>& conn, const PeerFrame& frame)
{
    switch (frame.type) {
    case kLoginReq: OnLogin(conn, frame); break;
    case kBlock: OnBlock(conn, frame); break;
    case kStartPos:
    case kAck: OnFromReceiver(conn, frame); break;
    case kVersionReq: OnVersionCheck(conn, frame); break;
    case kUpdateBlockReq: {
        const uint32_t index = ReadU32(frame.body, 0);
        {
            // Recorded ahead of the answer, so a test that has seen the block finds its request in
            // UpdateBlockRequests.
            std::lock_guard<std::mutex> guard(m_lock);
            m_updateRequests.push_back(index);
        }
        ServeUpdateBlock(conn, index);
        break;
    }
    default: break;   // keep-alives and anything else
    }
}

void FileServer::OnLogin(const std::shared_ptr<Conn>& conn, const PeerFrame& frame)
{
    if (frame.body.size() < 372) return;
    // Counted and recorded before the refusal is looked at, so refused log-ins show up in both.
    ++m_logins;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_loginPaths.push_back(ReadText(frame.body, 60, 260));
    }
    BodyWriter answer(329);
    // A refusal goes out without the 1 that an accepted log-in gets at offset 0, and the
    // connection keeps direction -1, so its later blocks and start requests are ignored.
    if (m_refuse.load()) {
        Write(conn, kLoginRsp, answer.Take());
        return;
    }
    const std::string sender = Lower(ReadText(frame.body, 0, 12));
    const std::string receiver = Lower(ReadText(frame.body, 12, 12));
    conn->md5 = std::string(reinterpret_cast<const char*>(frame.body.data() + 24), 32);
    conn->direction = static_cast<int>(ReadU32(frame.body, 56));
    conn->partIndex = ReadU16(frame.body, 362);
    conn->partLength = ReadU32(frame.body, 364);
    // Both ends must arrive at the same key to meet, which is why the names are lowered: Bob
    // sending part 2 to AMY gives "bob|amy|", the md5, then "|2".
    conn->pairKey = sender + "|" + receiver + "|" + conn->md5 + "|" + std::to_string(conn->partIndex);
    answer.U16(0, 1);
    // Two reserved names make the server the far end: this sender for a download, and the receiver
    // "errormsg" below for an upload.
    if (conn->direction == 1 && sender == "historyfile") {
        conn->server = true;
        std::lock_guard<std::mutex> guard(m_lock);
        answer.Text(25, 300, m_downloadPath).U32(325, m_downloadSize);
    }
    if (conn->direction == 0 && receiver == "errormsg") conn->server = true;
    // The answer precedes any start position, so the client knows it is logged in before it is
    // asked for blocks.
    Write(conn, kLoginRsp, answer.Take());
    if (conn->server) {
        // The server is the far end: an upload starts from the beginning at once.
        if (conn->direction == 0) {
            std::lock_guard<std::mutex> guard(m_lock);
            // The buffer gets its full size before the start position goes out, because OnBlock
            // stores only what fits into it. A new log-in with the same md5 begins again with
            // zeros.
            m_uploading[conn->md5].assign(conn->partLength, 0);
        }
        if (conn->direction == 0) Write(conn, kStartPos, std::vector<uint8_t>(4, 0));
        return;
    }
    std::vector<std::vector<uint8_t>> pending;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Either end may log in first and create the pair; a later log-in of the same end replaces
        // the earlier connection.
        auto& pair = m_pairs[conn->pairKey];
        if (!pair) pair = std::make_shared<Pair>();
        if (conn->direction == 1) {
            pair->receiver = conn;
        } else {
            pair->sender = conn;
            // Swapped out under the lock and sent after it, so each waiting request goes to a
            // sender once.
            pending.swap(pair->pendingStarts);
        }
    }
    for (const auto& body : pending) Write(conn, kStartPos, body);
}

// The frame is taken by value because the corruption switch changes a byte of it before it is
// relayed.
void FileServer::OnBlock(const std::shared_ptr<Conn>& conn, PeerFrame frame)
{
    if (conn->direction != 0 || frame.body.size() < 48) return;
    const uint32_t count = ReadU32(frame.body, 34);
    const uint32_t index = ReadU32(frame.body, 38);
    const uint16_t length = ReadU16(frame.body, 46);
    if (conn->server) {
        // An upload to the server: stored at its place; acknowledged every 100 blocks; finished at the last.
        bool complete = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto& file = m_uploading[conn->md5];
            // Widened before multiplying, so that a large index does not wrap at 32 bits.
            const std::size_t at = static_cast<std::size_t>(index) * kBlockSize;
            if (at + length <= file.size() && frame.body.size() >= 48u + length)
                std::memcpy(file.data() + at, frame.body.data() + 48, length);
            // The index alone tells the end: with count 3, block 2 publishes the buffer to
            // Uploads, so the sender is expected to send in order.
            if (index + 1 == count) {
                m_uploads[conn->md5] = file;
                complete = true;
            }
        }
        if (index % 100 == 0) Write(conn, kAck, {});
        if (complete) Write(conn, kFinished, {});
        return;
    }
    std::shared_ptr<Conn> receiver;
    bool cut = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_pairs.find(conn->pairKey);
        if (it == m_pairs.end()) return;
        // Without a receiver the block is dropped and not counted as relayed.
        receiver = it->second->receiver.lock();
        if (!receiver) return;
        ++it->second->relayed;
        if (index + 1 == count) it->second->deliveredAll = true;
        int cutAfter = m_cutAfter.load();
        // Swapping in -1 lets the cut happen once. With m_cutAfter at 5, the pair's fifth block is
        // counted but not forwarded, and the receiver's connection is closed instead.
        if (cutAfter >= 0 && it->second->relayed >= cutAfter && m_cutAfter.compare_exchange_strong(cutAfter, -1))
            cut = true;
    }
    int corrupt = static_cast<int>(index);
    const int part = m_corruptPart.load();
    // The exchange succeeds only for the armed index and disarms it, so a block sent again arrives
    // intact. It stands last in the condition so that a block of another part does not use it up;
    // a negative part matches all parts.
    if (length > 0 && (part < 0 || part == conn->partIndex) && m_corruptIndex.compare_exchange_strong(corrupt, -1))
        frame.body[48] ^= 0xFF;
    if (cut) {
        ++m_cuts;
        receiver->open.store(false);
        receiver->socket->ShutdownAndClose();
        return;
    }
    Write(receiver, kBlock, frame.body);
}

void FileServer::OnFromReceiver(const std::shared_ptr<Conn>& conn, const PeerFrame& frame)
{
    if (conn->direction != 1 || conn->server) {
        // A download's receiver asks where to start: the server sends the whole part from there.
        if (conn->direction == 1 && conn->server && frame.type == kStartPos) ServeDownload(conn, ReadU32(frame.body, 0));
        return;
    }
    if (frame.type == kStartPos) {
        int lose = m_loseStarts.load();
        // Takes one off the counter without going below zero; a failed exchange reloads lose.
        // Afterwards lose holds the value before the decrement, so with 2 set the first two start
        // requests vanish and the third passes.
        while (lose > 0 && !m_loseStarts.compare_exchange_weak(lose, lose - 1)) {
        }
        if (lose > 0) return;
    }
    std::shared_ptr<Conn> sender;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto& pair = m_pairs[conn->pairKey];
        if (!pair) pair = std::make_shared<Pair>();
        // A new start request means the receiver still wants blocks, so its leaving must not count
        // as the end of the part.
        if (frame.type == kStartPos) pair->deliveredAll = false;
        sender = pair->sender.lock();
        // Only a start request waits for the sender's log-in; an acknowledgement without a sender
        // is dropped.
        if (!sender && frame.type == kStartPos) {
            pair->pendingStarts.push_back(frame.body);
            return;
        }
    }
    if (sender) Write(sender, frame.type, frame.body);
}

// Runs inside the connection's own Serve loop: until it returns, nothing is read from this client
// and no ping is sent to it.
void FileServer::ServeDownload(const std::shared_ptr<Conn>& conn, uint32_t from)
{
    std::vector<uint8_t> file;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Sent from a copy, so a SetDownload meanwhile does not mix two files.
        file = m_download;
    }
    // Rounded up: 10000 bytes make 3 blocks, the last with 1808 bytes; an empty file makes none.
    const uint32_t count = static_cast<uint32_t>((file.size() + kBlockSize - 1) / kBlockSize);
    const std::string md5 = conn->md5;
    const int stallAfter = m_stallAfter.load();
    // Zero means from the beginning; any other value resumes after that block, so 3 goes on with
    // block 4 at byte 16384.
    for (uint32_t i = from == 0 ? 0 : from + 1; i < count; ++i) {
        // Stalling leaves the connection open: with 2 set, blocks 0 and 1 go out and then nothing
        // more.
        if (stallAfter >= 0 && i >= static_cast<uint32_t>(stallAfter)) {
            ++m_stalls;
            return;
        }
        const std::size_t at = static_cast<std::size_t>(i) * kBlockSize;
        const std::size_t n = std::min(kBlockSize, file.size() - at);
        BodyWriter block(48 + n);
        block.Raw(0, std::vector<uint8_t>(md5.begin(), md5.end()));
        block.U16(32, conn->partIndex).U32(34, count).U32(38, i).U32(42, static_cast<uint32_t>(at)).U16(46, static_cast<uint16_t>(n));
        block.Raw(48, std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at),
                                           file.begin() + static_cast<std::ptrdiff_t>(at + n)));
        if (!Write(conn, kBlock, block.Take())) return;
    }
}

std::vector<std::string> FileServer::LoginPaths() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_loginPaths;
}

void FileServer::SetVersionScript(VersionScript script)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_versionScript = std::move(script);
}

std::vector<uint8_t> FileServer::BuildVersionAnswer(const VersionScript& script)
{
    // One note slot is laid out even without notes, so the file list starts at offset 419 for none
    // or one note and at 675 for two.
    const std::size_t lines = std::max<std::size_t>(script.notes.size(), 1);
    const std::size_t files = 159 + 256 * lines + 4;
    BodyWriter w(files + 2 + 168 * script.files.size());
    w.U16(0, script.updateFlag).Text(5, 64, script.keptText1).Text(69, 64, script.keptText2).Text(133, 20, script.version);
    w.U16(157, static_cast<uint16_t>(script.notes.size()));
    for (std::size_t i = 0; i < script.notes.size(); ++i) w.Text(159 + 256 * i, 256, script.notes[i]);
    w.U16(files, static_cast<uint16_t>(script.files.size()));
    for (std::size_t i = 0; i < script.files.size(); ++i) {
        const std::size_t at = files + 2 + 168 * i;
        w.Text(at, 160, script.files[i].name).U32(at + 160, static_cast<uint32_t>(script.files[i].action));
        w.U32(at + 164, static_cast<uint32_t>(script.files[i].kind));
    }
    return w.Take();
}

std::vector<std::vector<uint8_t>> FileServer::VersionChecks() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_versionChecks;
}

void FileServer::SetUpdateArchive(std::vector<uint8_t> bytes, bool push)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_updateArchive = std::move(bytes);
    m_pushUpdate = push;
}

std::vector<uint32_t> FileServer::UpdateBlockRequests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_updateRequests;
}

void FileServer::OnVersionCheck(const std::shared_ptr<Conn>& conn, const PeerFrame& frame)
{
    VersionScript script;
    bool push = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_versionChecks.push_back(frame.body);
        // Remembered for SendUpdateBlock, which can then reach this client without a request.
        m_versionConns.push_back(conn);
        script = m_versionScript;
        push = m_pushUpdate && !m_updateArchive.empty();
    }
    Write(conn, kVersionRsp, BuildVersionAnswer(script));
    // The pushed block 0 follows the version answer, never the other way round.
    if (push) ServeUpdateBlock(conn, 0);
}

void FileServer::ServeUpdateBlock(const std::shared_ptr<Conn>& conn, uint32_t index)
{
    std::vector<uint8_t> data;
    uint32_t count = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        count = static_cast<uint32_t>((m_updateArchive.size() + kBlockSize - 1) / kBlockSize);
        // An index past the end gets no answer; with an empty archive the count is 0 and this
        // holds for all of them.
        if (index >= count) return;
        const std::size_t at = static_cast<std::size_t>(index) * kBlockSize;
        const std::size_t n = std::min(kBlockSize, m_updateArchive.size() - at);
        data.assign(m_updateArchive.begin() + static_cast<std::ptrdiff_t>(at),
                    m_updateArchive.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    BodyWriter block(48 + data.size());
    block.U32(34, count).U32(38, index).U32(42, index * static_cast<uint32_t>(kBlockSize));
    block.U16(46, static_cast<uint16_t>(data.size())).Raw(48, data);
    Write(conn, kUpdateBlock, block.Take());
}

// Count, index and data come from the caller and are not checked against the archive, so a test
// can send blocks the archive does not hold.
void FileServer::SendUpdateBlock(uint32_t count, uint32_t index, const std::vector<uint8_t>& data)
{
    std::vector<std::shared_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Strong references are gathered under the lock and written to after it; connections
        // already gone are skipped.
        for (const auto& weak : m_versionConns)
            if (auto conn = weak.lock()) conns.push_back(conn);
    }
    BodyWriter block(48 + data.size());
    block.U32(34, count).U32(38, index).U16(46, static_cast<uint16_t>(data.size())).Raw(48, data);
    const std::vector<uint8_t> body = block.Take();
    for (const auto& conn : conns) Write(conn, kUpdateBlock, body);
}

int FileServer::ResetSenders()
{
    std::vector<std::shared_ptr<Conn>> senders;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& [key, pair] : m_pairs)
            if (std::shared_ptr<Conn> sender = pair->sender.lock()) senders.push_back(std::move(sender));
    }
    int reset = 0;
    for (const auto& sender : senders) {
        // The exchange lets one caller close a connection, so it is counted once and those already
        // closed are passed over.
        if (!sender->open.exchange(false)) continue;
        // Has to be set before the close, which it turns from an orderly end into a reset.
        sender->socket->SetResetOnClose();
        sender->socket->ShutdownAndClose();
        ++reset;
    }
    return reset;
}

void FileServer::OnClosed(const std::shared_ptr<Conn>& conn)
{
    if (conn->direction != 1 || conn->server) return;
    std::shared_ptr<Conn> sender;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_pairs.find(conn->pairKey);
        if (it == m_pairs.end()) return;
        const std::shared_ptr<Conn> current = it->second->receiver.lock();
        if (current && current != conn) return;   // a newer connection of the receiver took over
        // A receiver that leaves early keeps its pair, so it can log in again and ask for the
        // rest.
        if (!it->second->deliveredAll) return;
        sender = it->second->sender.lock();
        // Erased so that a later transfer with the same key starts with a fresh block count.
        m_pairs.erase(it);
    }
    // The receiver had the whole part and left: the sender is done.
    if (sender) Write(sender, kFinished, {});
}

}  // namespace peer
