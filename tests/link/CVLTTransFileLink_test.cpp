// A part link against the test file server, with the other side played by hand on a socket of its own, so
// that the test decides what that side says and when.
#include "link/CVLTTransFileLink.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "platform/Clock.h"
#include "peer/FileServer.h"
#include "peer/LoopbackFrameServer.h"
#include "peer/PeerFrame.h"
#include "platform/FileSystem.h"
#include "platform/TcpSocket.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// One side of one part: logs in (1 receiving, 0 sending), then says start positions and reads the blocks
// relayed to it, or sends blocks and reads the start positions.
class HandPeer {
public:
    bool LogIn(uint16_t port, const std::string& md5, uint32_t partLength, uint32_t direction = 1)
    {
        if (!m_socket.Create() || m_socket.ConnectTimeout("127.0.0.1", port, 2000) != 0) return false;
        peer::BodyWriter login(372);
        // The digest fills its 32 bytes without a terminating zero.
        login.Text(0, 12, "alice").Text(12, 12, "bob").Raw(24, std::vector<uint8_t>(md5.begin(), md5.end()));
        login.U32(56, direction);
        login.U16(360, 1).U16(362, 0).U32(364, partLength).U32(368, 0);
        return Send(801, login.Take()) && Next(802, 5s).has_value();
    }
    bool StartPosition(uint32_t written) { return Send(806, peer::BodyWriter(4).U32(0, written).Take()); }
    // The index of the next block relayed, or none within the time.
    std::optional<uint32_t> NextBlock(std::chrono::milliseconds wait = 10s)
    {
        const auto frame = Next(805, wait);
        if (!frame) return std::nullopt;
        return peer::ReadU32(frame->body, 38);
    }
    std::optional<uint32_t> NextStartPosition(std::chrono::milliseconds wait = 10s)
    {
        const auto frame = Next(806, wait);
        if (!frame) return std::nullopt;
        return peer::ReadU32(frame->body, 0);
    }
    bool Block(const std::string& md5, uint32_t count, uint32_t index, std::string_view data)
    {
        peer::BodyWriter block(48 + data.size());
        block.Raw(0, std::vector<uint8_t>(md5.begin(), md5.end())).U16(32, 0).U32(34, count).U32(38, index);
        block.U32(42, index * vlt::kFileBlockSize).U16(46, static_cast<uint16_t>(data.size()));
        block.Raw(48, std::vector<uint8_t>(data.begin(), data.end()));
        return Send(805, block.Take());
    }

private:
    bool Send(uint16_t type, const std::vector<uint8_t>& body)
    {
        const std::vector<uint8_t> bytes = peer::EncodeFrame(type, body);
        return m_socket.SendAll(bytes.data(), bytes.size(), 2000) == static_cast<int>(bytes.size());
    }
    std::optional<peer::PeerFrame> Next(uint16_t type, std::chrono::milliseconds wait)
    {
        const auto until = std::chrono::steady_clock::now() + wait;
        std::vector<uint8_t> piece(65536);
        while (std::chrono::steady_clock::now() < until) {
            while (auto frame = m_reader.Next())
                if (frame->type == type) return frame;
            const int n = m_socket.RecvTimeout(piece.data(), piece.size(), 20);
            if (n == platform::TcpSocket::kTimedOut) continue;
            if (n <= 0) return std::nullopt;
            m_reader.Append(piece.data(), static_cast<std::size_t>(n));
        }
        return std::nullopt;
    }

    platform::TcpSocket m_socket;
    peer::PeerFrameReader m_reader;
};

std::string RandomBlocks(uint32_t blocks, unsigned seed)
{
    std::string bytes(blocks * vlt::kFileBlockSize, '\0');
    std::mt19937 random(seed);
    for (char& b : bytes) b = static_cast<char>(random());
    return bytes;
}

// Alice's file to Bob, one part: the sending (0) or receiving (1) side's task.
void FillTask(TRANS_FILE_TASK& task, int direction, const std::string& path, const std::string& md5, std::size_t size)
{
    vlt::CopyField(task.sender, "alice");
    vlt::CopyField(task.receiver, "bob");
    vlt::CopyField(task.md5, md5);
    task.localPath = path;
    task.fileSize = static_cast<uint32_t>(size);
    task.direction = direction;
    task.state = direction == 1 ? 3 : 2;
}

// The link of the task's part 0 connected to the server (it logs in at once).
void StartLink(CVLTTransFileLink& link, TRANS_FILE_TASK& task, uint16_t port)
{
    ASSERT_EQ(link.InitSocket(0, task.fileSize, 0, CVLTTransFileLink::kTransfer), 0);
    ASSERT_EQ(link.SetTransFileNode(&task), 0);
    ASSERT_EQ(link.ConnectServer("127.0.0.1", port), 0);
}

// Holds the link's threads, in the order they come, at their next log line while it is shut: the logger reads
// the program's clock for every line, and this clock waits there until the test lets that line go on. The
// test's own thread always passes. Logs must be open (CQDLogManager::InitLog).
class LineGate {
public:
    LineGate() : m_owner(std::this_thread::get_id())
    {
        platform::SetClockForTest([this] { return Now(); });
    }
    ~LineGate()
    {
        Open();
        platform::SetClockForTest({});
    }
    void Shut()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_shut = true;
    }
    // Every held line goes on, and no line is held any more.
    void Open()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_shut = false;
        m_changed.notify_all();
    }
    // The number of the first line held after `after` of a thread (of any thread when none is given).
    std::optional<std::size_t> WaitForHeld(std::size_t after, std::optional<std::thread::id> of = std::nullopt,
                                           std::chrono::milliseconds wait = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(m_lock);
        std::optional<std::size_t> found;
        m_changed.wait_for(lock, wait, [&] {
            for (std::size_t i = after; i < m_held.size() && !found; ++i)
                if (!of || m_held[i] == *of) found = i;
            return found.has_value();
        });
        return found;
    }
    std::thread::id Thread(std::size_t line)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_held.at(line);
    }
    void Let(std::size_t line)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_let.at(line) = true;
        m_changed.notify_all();
    }

private:
    int64_t Now()
    {
        const std::thread::id me = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_shut && me != m_owner) {
            const std::size_t line = m_held.size();
            m_held.push_back(me);
            m_let.push_back(false);
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return !m_shut || m_let[line]; });
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    const std::thread::id m_owner;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_shut = false;
    std::vector<std::thread::id> m_held;
    std::vector<bool> m_let;
};

// Whether a log file under `dir` holds `text`.
bool LogHas(const std::string& dir, const std::string& text)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error))
        if (entry.is_regular_file() && testing_support::ReadFile(entry.path().string()).find(text) != std::string::npos)
            return true;
    return false;
}

}  // namespace

// The receiver asks again for the block the sender handed out last (it did not get it whole: the sender
// emptied its queue for the start position, or the block came during a gap). The sender sends that block
// again. It used to take a start position equal to its own place for "go on", never sent that block again,
// and stood at the next hundredth block waiting for an acknowledgement that could not come.
TEST(CVLTTransFileLink, AStartPositionAskingForTheBlockSentLastGetsItAgain)
{
    testing_support::TempDir home;
    platform::SetProgramDir(home.Path());
    CVLTDataManager data;
    peer::FileServer server;
    ASSERT_TRUE(server.Start());
    const std::string bytes = RandomBlocks(10, 7);
    ASSERT_TRUE(testing_support::WriteFile(home / "source.bin", bytes));
    const std::string md5 = CVLTDataManager::GetFileMD5(home / "source.bin");

    TRANS_FILE_TASK task;
    FillTask(task, 0, home / "source.bin", md5, bytes.size());
    // A block every half second: the receiver's answer to a block comes before the next one goes.
    TransFileTimings timings;
    timings.blockPaceMs = 500;
    CVLTTransFileLink link(data, nullptr, timings);
    StartLink(link, task, server.Port());
    if (HasFatalFailure()) return;

    HandPeer bob;
    ASSERT_TRUE(bob.LogIn(server.Port(), md5, task.fileSize));
    ASSERT_TRUE(bob.StartPosition(0));
    for (uint32_t i = 0; i <= 3; ++i) ASSERT_EQ(bob.NextBlock(), std::optional<uint32_t>(i));
    // Block 3 is the one sent last: the receiver has written 2 and waits for 3.
    ASSERT_TRUE(bob.StartPosition(2));
    EXPECT_EQ(bob.NextBlock(), std::optional<uint32_t>(3));
    EXPECT_EQ(bob.NextBlock(), std::optional<uint32_t>(4));
    link.StopSocket();
    server.Stop();
}

// What the link queues goes on the wire when it is queued, all of it, not a few frames at each tick of the
// send thread.
TEST(CVLTTransFileLink, QueuedFramesGoOutWhenQueuedNotAtTheNextTick)
{
    testing_support::TempDir home;
    platform::SetProgramDir(home.Path());
    std::ofstream(home / "source.bin") << std::string(3 * vlt::kFileBlockSize, 'x');
    peer::LoopbackFrameServer server(peer::LoopbackFrameServer::ECHO);
    ASSERT_TRUE(server.Start());
    CVLTDataManager data;
    TransFileTimings timings;
    timings.sendTickMs = 60000;   // a tick that never comes while the test runs
    TRANS_FILE_TASK task;
    vlt::CopyField(task.sender, "alice");
    vlt::CopyField(task.receiver, "bob");
    vlt::CopyField(task.md5, "0123456789abcdef0123456789abcdef");
    task.localPath = home / "source.bin";
    task.fileSize = 3 * vlt::kFileBlockSize;
    task.direction = 0;
    CVLTTransFileLink link(data, nullptr, timings);
    ASSERT_EQ(link.InitSocket(0, task.fileSize, 0, CVLTTransFileLink::kTransfer), 0);
    ASSERT_EQ(link.SetTransFileNode(&task), 0);
    ASSERT_EQ(link.ConnectServer("127.0.0.1", server.Port()), 0);   // queues the log-in
    // The log-in and a hundred frames more, many more than one round of the send thread used to take.
    for (int i = 0; i < 100; ++i) link.SendFrame(vlt::BuildFileKeepAlive());
    EXPECT_TRUE(testing_support::WaitUntil([&] { return server.FrameCount() == 101; }, std::chrono::seconds(10)))
        << server.FrameCount() << " frames arrived";
    const auto stopping = std::chrono::steady_clock::now();
    link.StopSocket();
    // Stopping does not wait for the tick either.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(10));
}

// One receiving part of a file of `blocks` random blocks on the test file server, and its sender played by
// hand. The receive thread's tick never comes while a test runs: whatever the link reads, it reads because
// something came.
class ReceivingPart : public testing::Test {
protected:
    void Start(uint32_t blocks)
    {
        platform::SetProgramDir(m_home.Path());
        ASSERT_TRUE(m_server.Start());
        m_bytes = RandomBlocks(blocks, 11);
        FillTask(m_task, 1, m_home / "target.bin", kMd5, m_bytes.size());
        TransFileTimings timings;
        timings.recvTickMs = 60000;
        m_link = std::make_unique<CVLTTransFileLink>(m_data, nullptr, timings);
        StartLink(*m_link, m_task, m_server.Port());
        if (HasFatalFailure()) return;
        ASSERT_TRUE(m_alice.LogIn(m_server.Port(), kMd5, m_task.fileSize, 0));
        ASSERT_EQ(m_alice.NextStartPosition(), std::optional<uint32_t>(0));
    }
    void TearDown() override
    {
        if (m_link) m_link->StopSocket();
        m_server.Stop();
    }
    // Blocks first to last of the file, with `data` in place of the file's bytes when given.
    void SendBlocks(uint32_t first, uint32_t last, const std::string* data = nullptr)
    {
        const std::string& from = data ? *data : m_bytes;
        const uint32_t count = static_cast<uint32_t>(m_bytes.size() / vlt::kFileBlockSize);
        for (uint32_t i = first; i <= last; ++i)
            ASSERT_TRUE(m_alice.Block(kMd5, count, i, std::string_view(from).substr(i * vlt::kFileBlockSize, vlt::kFileBlockSize)));
    }

    static constexpr const char* kMd5 = "00112233445566778899aabbccddeeff";
    testing_support::TempDir m_home;
    CVLTDataManager m_data;
    peer::FileServer m_server;
    std::string m_bytes;
    TRANS_FILE_TASK m_task;
    std::unique_ptr<CVLTTransFileLink> m_link;
    HandPeer m_alice;
};

// A receiving part reads its blocks as they come: a burst of them is written at once, not one batch of
// reads per tick of the receive thread (the thread waited a whole tick before its first read, and after
// every 15 reads).
TEST_F(ReceivingPart, ReadsItsBlocksAsTheyCome)
{
    constexpr uint32_t kBlocks = 300;   // far more than a batch of reads takes
    ASSERT_NO_FATAL_FAILURE(Start(kBlocks));
    SendBlocks(0, kBlocks - 1);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return m_link->IsFinished(); }, 10s));
    EXPECT_TRUE(testing_support::ReadFile(m_link->GetPartFilePath()) == m_bytes);
    const auto stopping = std::chrono::steady_clock::now();
    m_link->StopSocket();
    // Stopping does not wait for the tick either.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 10s);
}

// The part file is the user's alone (as every file the receive makes), whatever the process's mask would let
// others read.
TEST_F(ReceivingPart, ItsFileIsTheUsersAlone)
{
    const mode_t mask = ::umask(022);
    Start(4);
    ::umask(mask);
    ASSERT_FALSE(HasFatalFailure());
    struct stat st{};
    ASSERT_EQ(::stat(m_link->GetPartFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The first part keeps the digest of what it wrote, for the transfer's check: whole once the last block
// is written, the digest of the part's file as it stands, also when the sender started the part again
// with other bytes on the way (block 0 rewrites the part from its start).
TEST_F(ReceivingPart, TheFirstPartsDigestIsThatOfItsFile)
{
    constexpr uint32_t kBlocks = 12;
    ASSERT_NO_FATAL_FAILURE(Start(kBlocks));
    std::string other = m_bytes;
    for (char& b : other) b = static_cast<char>(~b);
    const struct { const char* what; uint32_t before; } cases[] = {
        {"in order", 0},
        {"block 0 again after 5 blocks of other bytes", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before > 0) SendBlocks(0, c.before - 1, &other);
        SendBlocks(0, kBlocks - 1);
        ASSERT_TRUE(testing_support::WaitUntil([&] { return m_link->IsFinished(); }, 10s));
        CMD5 written;
        ASSERT_TRUE(m_link->GetWrittenDigest(written));
        EXPECT_EQ(written.ToString(), CMD5(m_bytes.data(), m_bytes.size()).ToString());
        EXPECT_EQ(CVLTDataManager::GetFileMD5(m_link->GetPartFilePath()), written.ToString());
        m_link->RestartPart();   // emptied, and the start position 0 to the sender
        ASSERT_EQ(m_alice.NextStartPosition(), std::optional<uint32_t>(0));
        EXPECT_FALSE(m_link->GetWrittenDigest(written));
    }
}

// A receiving part tells how far its file is written in order, for the transfer's digest taken as the
// parts come: the run grows block by block under one epoch, and the epoch changes when bytes of the run may
// change (block 0 again, the part emptied for a fresh start), so bytes read before are known to be stale.
TEST_F(ReceivingPart, TheRunWrittenInOrderKeepsItsEpochWhileItsBytesStand)
{
    constexpr uint32_t kBlocks = 12;
    ASSERT_NO_FATAL_FAILURE(Start(kBlocks));
    uint32_t epoch = 0;
    const auto runIs = [&](uint32_t blocks) {
        return testing_support::WaitUntil([&] { return m_link->GetWrittenRun(epoch) == blocks * vlt::kFileBlockSize; }, 10s);
    };
    SendBlocks(0, 4);
    ASSERT_TRUE(runIs(5));
    const uint32_t first = epoch;
    SendBlocks(5, 7);
    ASSERT_TRUE(runIs(8));
    EXPECT_EQ(epoch, first) << "going on keeps the epoch";
    SendBlocks(0, 1);
    ASSERT_TRUE(runIs(2));
    EXPECT_NE(epoch, first) << "block 0 again starts the run anew";
    const uint32_t second = epoch;
    // The watcher restarts a part whose blocks are all handled. The run counts a block before the part's
    // position does: the restart waits until the receive thread has counted the last block's bytes, which it
    // does after it has moved the position, or the position of block 1 could follow the restart's.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return GetBytes(m_task.bytesDone) == 10 * vlt::kFileBlockSize; }, 10s));
    m_link->RestartPart();
    ASSERT_EQ(m_alice.NextStartPosition(), std::optional<uint32_t>(0));
    ASSERT_TRUE(runIs(0));
    EXPECT_NE(epoch, second) << "the part emptied";
}

// A part that has hung up (its transfer is over) does not connect again: the silences that make a live part
// reconnect (shown by a second part on a server of its own) follow a connection it closed itself.
TEST(CVLTTransFileLink, AHungUpPartIsNotConnectedAgain)
{
    testing_support::TempDir home;
    platform::SetProgramDir(home.Path());
    CVLTDataManager data;
    peer::FileServer liveServer, hungUpServer;
    for (peer::FileServer* server : {&liveServer, &hungUpServer}) {
        server->SetPingIntervalMs(60000);
        ASSERT_TRUE(server->Start());
    }
    TRANS_FILE_TASK live, hungUp;
    FillTask(live, 1, home / "live.bin", "00112233445566778899aabbccddeeff", 3 * vlt::kFileBlockSize);
    FillTask(hungUp, 1, home / "hungup.bin", "00112233445566778899aabbccddeeff", 3 * vlt::kFileBlockSize);
    TransFileTimings timings;
    timings.linkTickMs = 5;
    timings.silenceMs = 200;
    timings.keepAliveMs = 200;
    CVLTTransFileLink liveLink(data, nullptr, timings), hungUpLink(data, nullptr, timings);
    StartLink(hungUpLink, hungUp, hungUpServer.Port());
    if (HasFatalFailure()) return;
    hungUpLink.Hangup();
    StartLink(liveLink, live, liveServer.Port());
    if (HasFatalFailure()) return;
    EXPECT_TRUE(testing_support::WaitUntil([&] { return liveServer.Connections() >= 3; }, 10s));
    EXPECT_EQ(hungUpServer.Connections(), 1);
    liveLink.StopSocket();
    hungUpLink.StopSocket();
}

// A sending part reconnects (its write failed) while its receive thread still handles a start position read
// from the connection just replaced. That start position belongs to the old connection: it must not empty
// the new connection's send queue, where the log-in waits, or the file server never pairs the new connection
// and the part stands still until the next silence makes it reconnect again. The log-in goes out and the
// part goes on at once.
TEST(CVLTTransFileLink, AStartPositionOfAReplacedConnectionLeavesTheNewLogInAlone)
{
    testing_support::TempDir home;
    platform::SetProgramDir(home.Path());
    CQDLogManager::InitLog(home.Path());
    struct LogsClosed {
        ~LogsClosed() { CQDLogManager::UninitLog(); }
    } logsClosed;
    LineGate gate;
    CVLTDataManager data;
    peer::FileServer server;
    server.SetPingIntervalMs(60000);   // only what the test has the peers say
    ASSERT_TRUE(server.Start());
    const std::string bytes = RandomBlocks(4, 5);
    ASSERT_TRUE(testing_support::WriteFile(home / "source.bin", bytes));
    const std::string md5 = CVLTDataManager::GetFileMD5(home / "source.bin");
    TRANS_FILE_TASK task;
    FillTask(task, 0, home / "source.bin", md5, bytes.size());
    CVLTTransFileLink link(data, nullptr);
    StartLink(link, task, server.Port());
    if (HasFatalFailure()) return;
    // The part is logged in: from now on its threads log only what the test makes happen.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return LogHas(home.Path(), "CVLTTransFileLink::ProcessLoginResponse"); }));
    HandPeer bob;
    ASSERT_TRUE(bob.LogIn(server.Port(), md5, task.fileSize));

    gate.Shut();
    // The receive thread takes the start position off the connection and is held before it acts on it.
    ASSERT_TRUE(bob.StartPosition(0));
    const std::optional<std::size_t> startPos = gate.WaitForHeld(0);
    ASSERT_TRUE(startPos.has_value());
    const std::thread::id receiving = gate.Thread(*startPos);
    // The file server drops the connection; the send thread's next write fails there, and it is held as it
    // tells so.
    ASSERT_EQ(server.ResetSenders(), 1);
    std::optional<std::size_t> failedWrite;
    for (int i = 0; i < 50 && !failedWrite; ++i) {
        link.SendFrame(vlt::BuildFileKeepAlive());
        failedWrite = gate.WaitForHeld(*startPos + 1, std::nullopt, std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(failedWrite.has_value());
    // The new connection, its log-in queued for the held send thread.
    link.ReConnect();
    // The start position of the old connection is handled now, up to the receive thread's next line.
    gate.Let(*startPos);
    ASSERT_TRUE(gate.WaitForHeld(*failedWrite + 1, receiving).has_value());
    gate.Open();

    EXPECT_TRUE(testing_support::WaitUntil([&] { return server.Logins() == 3; }, 3s))
        << server.Logins() << " log-ins: the new connection's was lost";
    // Paired again, the part goes on from where its receiver asks.
    ASSERT_TRUE(bob.StartPosition(0));
    EXPECT_EQ(bob.NextBlock(3s), std::optional<uint32_t>(0));
    link.StopSocket();
    server.Stop();
}
