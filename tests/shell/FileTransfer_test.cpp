// Files between two clients through the test chat server and its file server on 127.0.0.1. Each client is
// whole but has no windows (FileTransferClient.h).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "data/VLTReceiveNames.h"
#include "foundation/CMD5.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTTransFileLink.h"
#include "link/VLTOldFileFrames.h"
#include "link/VLTExchangeTexts.h"
#include "link/VLTTransferTexts.h"
#include "peer/PeerFrame.h"
#include "platform/Process.h"
#include "platform/TcpSocket.h"
#include "shell/FileTransferClient.h"
#include "support/SmallFolder.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using namespace transfer_test;
using shell_test::WaitGui;

// Runs the GUI loop until pred holds; gives up only once `progress` has stayed the same for `stall`: a long
// transfer that keeps moving on a slow machine is waited for, one that has stopped is not.
static bool WaitGuiWhileMoving(const std::function<bool()>& pred, const std::function<int64_t()>& progress,
                        std::chrono::milliseconds stall)
{
    int64_t last = progress();
    auto moved = std::chrono::steady_clock::now();
    while (!pred()) {
        const auto now = std::chrono::steady_clock::now();
        if (const int64_t seen = progress(); seen != last) {
            last = seen;
            moved = now;
        } else if (now - moved > stall) {
            return false;
        }
        toolkit::ProcessEventsFor(std::chrono::milliseconds(2));
    }
    return true;
}

namespace {

// alice and bob, and carol for the tests of two senders to one receiver.
peer::ChatFixture Accounts()
{
    peer::ChatFixture f;
    std::string error;
    EXPECT_TRUE(peer::ChatFixture::Parse("account alice pa nick=Alice\naccount bob pb nick=Bob\naccount carol pc nick=Carol\n",
                                         f, error))
        << error;
    return f;
}

std::string MakeFile(const testing_support::TempDir& dir, const std::string& name, std::size_t size, uint32_t seed)
{
    std::vector<char> bytes(size);
    std::mt19937 random(seed);
    for (auto& b : bytes) b = static_cast<char>(random());
    const std::string path = dir / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A port on 127.0.0.1 where nothing listens any more: connections to it are refused.
uint16_t DeadPort()
{
    peer::FileServer gone;
    EXPECT_TRUE(gone.Start());
    const uint16_t port = gone.Port();
    gone.Stop();
    return port;
}

// The data manager's history download on a link of its own (no transfer around it): connected to the file
// server, logging in.
void StartHistoryDownload(CVLTTransFileLink& link, TRANS_FILE_TASK& task, uint16_t port)
{
    vlt::CopyField(task.sender, "HISTORYFILE");
    vlt::CopyField(task.receiver, "alice");
    vlt::CopyField(task.md5, "HISTORYFILE");
    vlt::CopyField(task.key, "HISTORYFILE");
    task.kind = 6;
    task.direction = 1;
    ASSERT_EQ(link.InitSocket(0, 0, 0, CVLTTransFileLink::kTransfer), 0);
    ASSERT_EQ(link.SetTransFileNode(&task), 0);
    ASSERT_EQ(link.ConnectServer("127.0.0.1", port), 0);
}

bool HasLine(const Client& c, const std::string& line)
{
    for (const auto& l : c.mainWindow.Lines())
        if (l == line) return true;
    return false;
}

class FileTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetProgramDir(home.Path());
        // The clients log into home/Log, and from a log-in on into that account's folder: kept with the home of
        // a failed test under $VELINTA_KEEP_FAILED.
        CQDLogManager::InitLog(home.Path());
        ASSERT_TRUE(server.Start());
        server.Files().SetPingIntervalMs(50);
    }
    void TearDown() override
    {
        server.Stop();
        CQDLogManager::UninitLog();
    }

    // alice and bob, made with the timings a test needs, logged in on the test server.
    void LogIn(Client& alice, Client& bob)
    {
        ASSERT_TRUE(alice.LogIn(server, "alice", "pa"));
        ASSERT_TRUE(bob.LogIn(server, "bob", "pb"));
    }

    testing_support::TempDir home;
    testing_support::TempDir files;
    peer::ChatServer server{Accounts()};
};

// A part link that gives up has its contact's transfer list rebuilt from the GUI thread a moment later: by
// then the handlers and the windows their finder looks in may be gone (a log-out), and no window is looked
// for. The refresh used to run the finder of handlers already destroyed.
TEST(FileTransferHandlers, AListRefreshPostedBeforeTheHandlersWentLooksForNoWindow)
{
    CVLTDataManager data;
    CVLTTransFileManager transfers(data, FastTimings());
    CVLTOldTransFileManager oldTransfers(data, FastTimings());
    std::vector<std::string> looked;
    {
        CVLTFileTransferHandlers handlers(data, transfers, oldTransfers, [&looked](const std::string& contact) {
            looked.push_back(contact);
            return static_cast<IVLTChatWindow*>(nullptr);
        });
        transfers.RefreshTransFileList("bob");
        platform::ProcessPending();
        transfers.RefreshTransFileList("carol");
    }
    platform::ProcessPending();
    EXPECT_EQ(looked, std::vector<std::string>{"bob"});
}

// Files of several sizes, one and two parts, arrive byte-exact; both sides get their chat line, the parts
// are merged and gone, and the receiver's chat window saw its entry redrawn.
TEST_F(FileTransfer, FilesArriveWholeOverOneAndTwoParts)
{
    Client alice(server), bob(server);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    bob.window.id = "alice";
    const std::set<int> threadsBefore = testing_support::ThreadIds();

    const struct {
        std::size_t size;
        int parts;
    } cases[] = {{1, 1}, {4096, 1}, {4097, 1}, {10u << 20, 1}, {67108865, 2}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string name = "f" + std::to_string(n++) + ".bin";
        const std::string source = MakeFile(files, name, c.size, static_cast<uint32_t>(c.size));
        const std::string target = files / ("in-" + name);
        const std::string key = alice.Offer("bob", source);
        ASSERT_TRUE(bob.Accept(key, target));
        const std::string received = "alice:" + vlt::texts::Fill(VLT_TEXT_RECEIVED, name, target);
        const std::string delivered = "bob:" + vlt::texts::Fill(VLT_TEXT_PEER_RECEIVED, name);
        ASSERT_TRUE(WaitGui([&] { return HasLine(bob, received) && HasLine(alice, delivered); }, 120s));
        EXPECT_EQ(CVLTDataManager::GetFileMD5(target), CVLTDataManager::GetFileMD5(source));
        EXPECT_EQ(platform::FileSize(target), static_cast<int64_t>(c.size));
        for (int p = 0; p < c.parts; ++p) EXPECT_FALSE(platform::FileExists(target + ".part" + std::to_string(p)));
        EXPECT_TRUE(bob.transfers.IsReceivedFile(target));
        // Reaped: the transfers are gone from both sides, and so are their tasks.
        EXPECT_TRUE(WaitGui([&] {
            return alice.transfers.GetTransLinkManagerCount() == 0 && bob.transfers.GetTransLinkManagerCount() == 0 &&
                   !alice.transfers.GetFromTransNodeMap(key) && !bob.transfers.GetFromTransNodeMap(key);
        }));
    }
    EXPECT_GT(bob.window.redraws.size(), 0u) << "progress reached the contact's chat window";
    EXPECT_TRUE(WaitGui([&] { return testing_support::ThreadsBeyond(threadsBefore) == 0; }));
    EXPECT_TRUE(alice.shell.Boxes().empty());
}

}  // namespace

// Paths longer than the 260 bytes of the original platform, sent from and received into, in both protocols:
// the file is read from and written to the whole path, and nothing lands at the path cut short. The newer
// protocol's log-in still carries the path in its 260-byte field: its first 259 bytes and the zero.
TEST_F(FileTransfer, PathsLongerThan260BytesAreUsedWhole)
{
    Client alice(server), bob(server);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    // Every component within the system's 255 bytes; the cut at 259 falls inside the file's name.
    const std::string deep = files / (std::string(100, 'd') + "/" + std::string(100, 'e'));
    ASSERT_TRUE(platform::MakeDirs(deep));
    const std::string stem(60, 'n');
    const struct {
        const char* name;
        bool old;
    } cases[] = {{"new.bin", false}, {"old.bin", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = stem + c.name;
        const std::string source = deep + "/" + name;
        const std::string target = deep + "/in-" + name;
        ASSERT_GT(source.size(), 260u);
        {
            std::vector<char> bytes(100000);
            std::mt19937 random(11);
            for (auto& b : bytes) b = static_cast<char>(random());
            std::ofstream(source, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        const std::size_t logins = server.Files().LoginPaths().size();
        if (c.old) {
            ASSERT_TRUE(bob.AcceptOld(alice.OfferOld("bob", source), target));
        } else {
            ASSERT_TRUE(bob.Accept(alice.Offer("bob", source), target));
        }
        const std::string received = "alice:" + vlt::texts::Fill(VLT_TEXT_RECEIVED, name, target);
        ASSERT_TRUE(WaitGui([&] { return HasLine(bob, received); }, 60s));
        EXPECT_EQ(CVLTDataManager::GetFileMD5(target), CVLTDataManager::GetFileMD5(source));
        EXPECT_FALSE(platform::FileExists(target.substr(0, 259)));
        EXPECT_FALSE(platform::FileExists(target.substr(0, 259) + ".part0"));
        EXPECT_TRUE(alice.shell.Boxes().empty());
        EXPECT_TRUE(bob.shell.Boxes().empty());
        if (!c.old) {
            const std::vector<std::string> paths = server.Files().LoginPaths();
            ASSERT_EQ(paths.size(), logins + 2);
            for (std::size_t i = logins; i < paths.size(); ++i)
                EXPECT_TRUE(paths[i] == source.substr(0, 259) || paths[i] == target.substr(0, 259)) << paths[i];
        }
    }
}

namespace {

int CountLines(const Client& c, const std::string& line)
{
    int n = 0;
    for (const auto& l : c.mainWindow.Lines()) n += l == line ? 1 : 0;
    return n;
}

// The receiving side's "reject" or the sending side's "cancel" as the chat window does it.
void CancelAsTheChatWindow(Client& c, const std::string& contact, const std::string& key)
{
    auto task = c.transfers.GetFromTransNodeMap(key);
    ASSERT_TRUE(task);
    c.data.SendTransFileResponse(*task, false);
    if (task->state == 2 || task->state == 3) {
        c.transfers.DelFromTransFileNodeList(contact, key);
        c.transfers.StopTransAFile(key);
    } else {
        c.transfers.DelFromTransNodeMap(contact, key);
    }
}

}  // namespace

// A refused offer: the offering side writes its line and forgets the task. The same offer twice: refused at
// once with file server 1, the first stays listed. An answer for a key nobody knows is dropped.
TEST_F(FileTransfer, RefusalsDuplicatesAndUnknownKeys)
{
    Client alice(server), bob(server);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    const std::string source = MakeFile(files, "r.txt", 5000, 1);

    const std::string key = alice.Offer("bob", source);
    ASSERT_TRUE(WaitGui([&] { return bob.transfers.GetFromTransNodeMap(key) != nullptr; }));
    CancelAsTheChatWindow(bob, "alice", key);
    const std::string refused = "bob:" + vlt::texts::Fill(VLT_TEXT_PEER_REFUSED, "r.txt");
    ASSERT_TRUE(WaitGui([&] { return HasLine(alice, refused); }));
    EXPECT_EQ(alice.transfers.GetFromTransNodeMap(key), nullptr);
    EXPECT_EQ(alice.transfers.GetTransFileNodeCount("bob"), 0);

    // The same offer twice reaches bob: the second is refused with file server 1, the first stays.
    const uint64_t mark = server.LastSeq();
    alice.Offer("bob", source);
    TRANS_FILE_REQ again;
    vlt::CopyField(again.sender, "alice");
    vlt::CopyField(again.receiver, "bob");
    again.fileSize = 5000;
    vlt::CopyField(again.fileName, "r.txt");
    vlt::CopyMd5Field(again.md5, CVLTDataManager::GetFileMD5(source));
    alice.link->Exchanges()->SendTransFileRequest(again);
    std::optional<peer::RecordedFrame> answer;
    WaitGui([&] { return (answer = server.WaitFor(242, nullptr, 0ms, mark)).has_value(); });
    ASSERT_TRUE(answer) << [&] {
        std::string types;
        for (const auto& f : server.Frames())
            if (f.seq > mark) types += std::to_string(f.type) + (f.fromClient ? "c " : "s ");
        return types;
    }();
    EXPECT_EQ(peer::ReadText(answer->body, 0, 12), "bob");
    EXPECT_EQ(peer::ReadU32(answer->body, 56), 0u) << "refused";
    EXPECT_EQ(peer::ReadU32(answer->body, 60), 1u) << "file server 1";
    EXPECT_EQ(answer->body[68], 1) << "from the receiver";
    EXPECT_EQ(bob.transfers.GetTransFileNodeCount("alice"), 1);
    EXPECT_TRUE(bob.transfers.GetFromTransNodeMap(key));
    // Every offer that reached bob wrote its line, the refused one too: the link posts that line after the
    // offer itself, so it may still be on its way when the refusal is seen.
    const std::string offered = "alice:" + std::string(vlt::texts::kOfferLine);
    EXPECT_TRUE(WaitGui([&] { return CountLines(bob, offered) == 3; }));

    // An answer and a cancellation for a key nobody has: nothing happens.
    const std::size_t lines = bob.mainWindow.Lines().size();
    TRANS_FILE_RSP stray;
    vlt::CopyField(stray.account, "alice");
    vlt::CopyField(stray.other, "bob");
    vlt::CopyMd5Field(stray.md5, "0123456789abcdef0123456789abcdef");
    stray.accepted = 1;
    alice.link->Exchanges()->SendTransFileResponse(stray);
    stray.accepted = 0;
    alice.link->Exchanges()->SendTransFileResponse(stray);
    WaitGui([] { return false; }, 300ms);
    EXPECT_EQ(bob.mainWindow.Lines().size(), lines);
}

// A cancel while the file flows: the other side writes its line, every link stops and the transfer is
// reaped, the receiver's part files go with it (never a file under the target's name), and no transfer
// thread is left.
TEST_F(FileTransfer, ACancelWhileRunningStopsBothSides)
{
    TransFileTimings slow = FastTimings();
    slow.blockPaceMs = 2;
    Client alice(server, slow), bob(server, slow);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    const std::set<int> threadsBefore = testing_support::ThreadIds();
    const std::string source = MakeFile(files, "big.bin", 4u << 20, 2);
    const std::string target = files / "in-big.bin";
    const std::string key = alice.Offer("bob", source);
    ASSERT_TRUE(bob.Accept(key, target));
    ASSERT_TRUE(WaitGui([&] { return bob.transfers.IsRunning(key) && platform::FileSize(target + ".part0") > 40000; }, 20s));

    CancelAsTheChatWindow(alice, "bob", key);
    const std::string stopped = "alice:" + vlt::texts::Fill(VLT_TEXT_PEER_STOPPED_SEND, "big.bin");
    ASSERT_TRUE(WaitGui([&] { return HasLine(bob, stopped); }));
    EXPECT_TRUE(WaitGui([&] { return !bob.transfers.IsRunning(key) && !alice.transfers.IsRunning(key); }));
    // The reaper takes the transfer out of its map first, then its parts away.
    EXPECT_TRUE(WaitGui([&] { return !platform::FileExists(target + ".part0"); }));
    EXPECT_FALSE(platform::FileExists(target));
    EXPECT_TRUE(WaitGui([&] { return testing_support::ThreadsBeyond(threadsBefore) == 0; }));
    EXPECT_EQ(CountLines(alice, "bob:" + vlt::texts::Fill(VLT_TEXT_PEER_RECEIVED, "big.bin")), 0);
}

// A block corrupted once fails the digest, every part starts again and the second pass succeeds; a
// receiver's link cut in the middle reconnects at once, logs in again and the file still arrives whole.
TEST_F(FileTransfer, ACorruptBlockRestartsAndACutLinkResumes)
{
    TransFileTimings t = FastTimings();
    t.silenceMs = 120000;   // the cut connection is seen as closed, long before any silence
    Client alice(server, t), bob(server, t);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));

    // Files of other bytes, so of other keys: a file offered again while its first transfer is still being
    // reaped is refused as a duplicate.
    const struct {
        const char* name;
        int corrupt;
        int cut;
        uint32_t seed;
    } cases[] = {{"corrupt.bin", 7, -1, 3}, {"cut.bin", -1, 150, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.Files().SetCorruptBlockOnce(c.corrupt);
        server.Files().SetCutReceiverAfter(c.cut);
        const int logins = server.Files().Logins();
        const std::string source = MakeFile(files, c.name, 1u << 20, c.seed);
        const std::string target = files / (std::string("in-") + c.name);
        const std::string key = alice.Offer("bob", source);
        ASSERT_TRUE(bob.Accept(key, target));
        const std::string received = "alice:" + vlt::texts::Fill(VLT_TEXT_RECEIVED, c.name, target);
        ASSERT_TRUE(WaitGui([&] { return HasLine(bob, received); }, 45s));
        EXPECT_EQ(CVLTDataManager::GetFileMD5(target), CVLTDataManager::GetFileMD5(source));
        if (c.cut >= 0) {
            EXPECT_EQ(server.Files().Cuts(), 1);
            EXPECT_GE(server.Files().Logins(), logins + 3) << "the receiver logged in again";
        }
    }
}

// A file server that goes away in the middle of a file: the links find their connections closed and
// reconnect at once; with no server to reach a side gives up after its five attempts, with its line, and
// tells the other, in a moment rather than after the silence.
TEST_F(FileTransfer, AFileServerThatGoesAwayMidFileIsGivenUpAtOnce)
{
    TransFileTimings t = FastTimings();
    t.blockPaceMs = 2;
    t.silenceMs = 60000;   // only the closed connections can tell
    Client alice(server, t), bob(server, t);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    const std::string source = MakeFile(files, "gone.bin", 4u << 20, 9);
    const std::string target = files / "in-gone.bin";
    const std::string key = alice.Offer("bob", source);
    ASSERT_TRUE(bob.Accept(key, target));
    ASSERT_TRUE(WaitGui([&] { return platform::FileSize(target + ".part0") > 40000; }, 20s));

    const auto dropped = std::chrono::steady_clock::now();
    server.Files().Stop();
    // Both sides' links see their connections closed; the side that gives up first ends the transfer for the
    // other with its refusal.
    const std::string bobGaveUp = "alice:" + vlt::texts::Fill(VLT_TEXT_NET_STOP_RECEIVE, "gone.bin");
    const std::string aliceGaveUp = "bob:" + vlt::texts::Fill(VLT_TEXT_NET_STOP_SEND, "gone.bin");
    const std::string bobHeard = "alice:" + vlt::texts::Fill(VLT_TEXT_PEER_STOPPED_SEND, "gone.bin");
    const std::string aliceHeard = "bob:" + vlt::texts::Fill(VLT_TEXT_PEER_STOPPED_RECEIVE, "gone.bin");
    ASSERT_TRUE(WaitGui([&] { return HasLine(bob, bobGaveUp) || HasLine(alice, aliceGaveUp); }, 15s));
    EXPECT_LT(std::chrono::steady_clock::now() - dropped, 10s);
    EXPECT_TRUE(WaitGui([&] {
        return (HasLine(bob, bobGaveUp) || HasLine(bob, bobHeard)) && (HasLine(alice, aliceGaveUp) || HasLine(alice, aliceHeard));
    }));
    EXPECT_TRUE(WaitGui([&] { return !bob.transfers.IsRunning(key) && !alice.transfers.IsRunning(key); }));
    EXPECT_LE(CountLines(bob, bobGaveUp), 1);
    EXPECT_LE(CountLines(alice, aliceGaveUp), 1);
    EXPECT_FALSE(platform::FileExists(target));
}

// No file server can be reached for an accepted file: the sender is told once, the receiver refused, and
// the sender's chat gets the line.
TEST_F(FileTransfer, NoFileServerTellsTheSenderOnce)
{
    Client alice(server), bob(server);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    const uint16_t deadPort = DeadPort();
    alice.data.ClearFileServerMap();
    auto* dead = new FILE_SERVER_INFO();
    dead->index = 1;
    vlt::CopyField(dead->address, "127.0.0.1");
    dead->port = deadPort;
    alice.data.AddToFileServerMap(dead);

    const std::string source = MakeFile(files, "n.txt", 100, 4);
    const std::string key = alice.Offer("bob", source);
    ASSERT_TRUE(bob.Accept(key, files / "in-n.txt"));
    ASSERT_TRUE(WaitGui([&] { return HasLine(alice, std::string("bob:") + vlt::texts::kConnectFailed); }, 20s));
    EXPECT_EQ(alice.shell.Boxes(),
              std::vector<std::string>{std::string(vlt::texts::kSendFileTitle) + "|" + vlt::texts::kConnectFailed});
    EXPECT_EQ(alice.transfers.GetFromTransNodeMap(key), nullptr);
    const std::string cancelled = "alice:" + vlt::texts::Fill(VLT_TEXT_PEER_CANCELLED, "n.txt");
    EXPECT_TRUE(WaitGui([&] { return HasLine(bob, cancelled); }));
}

// A file server that falls silent: each link reconnects after the silence and waits the whole silence again
// before its next attempt; the sixth attempt gives up once, with the refusal and the line of the task's state.
TEST_F(FileTransfer, ASilentServerEndsInOneGiveUp)
{
    // Only the sender's links notice the silence here (the receiver's wait a minute), so the sender is the one
    // that gives up, and the receiver hears of it. (A receiver's links would also give the sender up for want
    // of blocks after as long as the six silences, so which of its two give-ups came first would depend on
    // the machine's load; a sender has only the one.)
    TransFileTimings t = FastTimings(), patient = FastTimings();
    t.silenceMs = 150;
    patient.silenceMs = 60000;
    Client alice(server, t), bob(server, patient);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    server.Files().SetSilent(true);
    const std::string source = MakeFile(files, "s.txt", 100000, 5);
    const std::string key = alice.Offer("bob", source);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(bob.Accept(key, files / "in-s.txt"));
    const std::string gaveUp = "bob:" + vlt::texts::Fill(VLT_TEXT_NET_STOP_SEND, "s.txt");
    ASSERT_TRUE(WaitGui([&] { return HasLine(alice, gaveUp); }, 30s)) << [&] {
        std::string all = "alice:";
        for (const auto& l : alice.mainWindow.Lines()) all += " [" + l + "]";
        all += " bob:";
        for (const auto& l : bob.mainWindow.Lines()) all += " [" + l + "]";
        return all + " connections " + std::to_string(server.Files().Connections());
    }();
    // One silence before the first reconnection and one after each of the five.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6 * t.silenceMs));
    const std::string heard = "alice:" + vlt::texts::Fill(VLT_TEXT_PEER_STOPPED_SEND, "s.txt");
    EXPECT_TRUE(WaitGui([&] { return HasLine(bob, heard); })) << "the refusal reached the receiver";
    // The server counts a connection when its accepting thread takes it, which may come after the link gave up.
    EXPECT_TRUE(WaitGui([&] { return server.Files().Connections() >= 1 + 6; }))
        << "the receiver's link, the sender's and its five reconnections: " << server.Files().Connections();
    WaitGui([] { return false; }, 300ms);
    EXPECT_EQ(CountLines(alice, gaveUp), 1);
    EXPECT_EQ(server.Files().Connections(), 1 + 6) << "no link connected again after the give-up";
    EXPECT_TRUE(WaitGui([&] { return !bob.transfers.IsRunning(key) && !alice.transfers.IsRunning(key); }));
}

// A cancel while the file links still wait for the server's log-in answer: both sides stop, the links and
// their threads end, and nothing is written.
TEST_F(FileTransfer, ACancelWhileTheLinksWaitForTheirLogInAnswer)
{
    Client alice(server, FastTimings()), bob(server, FastTimings());
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    const std::set<int> threadsBefore = testing_support::ThreadIds();
    server.Files().SetSilent(true);
    const int connectionsBefore = server.Files().Connections();
    const std::string source = MakeFile(files, "w.txt", 100000, 3);
    const std::string target = files / "in-w.txt";
    const std::string key = alice.Offer("bob", source);
    ASSERT_TRUE(bob.Accept(key, target));
    ASSERT_TRUE(WaitGui([&] { return server.Files().Connections() >= connectionsBefore + 2; }))
        << "both links connected and sent their log-in";
    CancelAsTheChatWindow(bob, "alice", key);
    EXPECT_TRUE(WaitGui([&] { return !bob.transfers.IsRunning(key) && !alice.transfers.IsRunning(key); }));
    EXPECT_TRUE(WaitGui([&] { return testing_support::ThreadsBeyond(threadsBefore) == 0; }));
    EXPECT_FALSE(platform::FileExists(target));
    EXPECT_EQ(CountLines(bob, "alice:" + vlt::texts::Fill(VLT_TEXT_PEER_RECEIVED, "w.txt")), 0);
    server.Files().SetSilent(false);
}

// An empty file: no transfer runs and no line is written on either side.
TEST_F(FileTransfer, AnEmptyFileEndsWithoutALine)
{
    Client alice(server), bob(server);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    const std::string source = MakeFile(files, "empty.txt", 0, 6);
    const std::string key = alice.Offer("bob", source);
    ASSERT_TRUE(bob.Accept(key, files / "in-empty.txt"));
    ASSERT_TRUE(WaitGui([&] { return !alice.transfers.GetFromTransNodeMap(key) && !bob.transfers.GetFromTransNodeMap(key); }));
    EXPECT_EQ(server.Files().Logins(), 0);
    for (const auto& l : alice.mainWindow.Lines()) EXPECT_EQ(l.find("empty.txt"), std::string::npos) << l;
    for (const auto& l : bob.mainWindow.Lines()) EXPECT_EQ(l.find("empty.txt"), std::string::npos) << l;
}

// Files that cannot be written: a part file that does not open ("文件打开失败", the start fails with -2, the
// refusal and the task's removal follow); a target that cannot be made after a good digest (the box, the
// failure line, the parts stay).
TEST_F(FileTransfer, FilesThatCannotBeWrittenAreReported)
{
    Client alice(server), bob(server);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    const std::string source = MakeFile(files, "w.txt", 9000, 7);

    const std::string key = alice.Offer("bob", source);
    ASSERT_TRUE(bob.Accept(key, files / "no-such-folder/w.txt"));
    ASSERT_TRUE(WaitGui([&] { return !bob.transfers.GetFromTransNodeMap(key); }, 10s));
    EXPECT_EQ(bob.shell.Boxes(),
              std::vector<std::string>{std::string(vlt::texts::kNoticeInfoTitle) + "|" + vlt::texts::kFileOpenFailed});
    EXPECT_TRUE(WaitGui([&] { return !alice.transfers.GetFromTransNodeMap(key); })) << "the sender was refused";

    // The target is a folder: the parts arrive and check out, but the file cannot be made.
    const std::string folder = files / "taken";
    ASSERT_TRUE(platform::MakeDir(folder));
    const std::string key2 = alice.Offer("bob", source);
    ASSERT_TRUE(bob.Accept(key2, folder));
    const std::string failed = "alice:" + vlt::texts::Fill(VLT_TEXT_RECEIVE_FAILED, "w.txt");
    ASSERT_TRUE(WaitGui([&] { return HasLine(bob, failed); }, 20s));
    EXPECT_EQ(bob.shell.Boxes().back(), std::string(vlt::texts::kMergeFailedTitle) + "|" + vlt::texts::kMergeFailed);
    EXPECT_TRUE(platform::FileExists(folder + ".part0"));
}

// The client's own transfers with the file server: after an abnormal exit the report goes up once the user
// says OK (the server stores it whole and is told with 249) and is deleted when the upload ended; the
// chat-history download lands in the picture cache under the last part of the name the server gives.
TEST_F(FileTransfer, CrashReportUploadAndHistoryDownload)
{
    Client alice(server);
    ASSERT_TRUE(alice.LogIn(server, "alice", "pa"));
    const std::string report = CVLTDataManager::GetCrashReportPath();
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of the crash report\r\n";
    ASSERT_TRUE(testing_support::WriteFile(report, text));
    const std::string md5 = CVLTDataManager::GetFileMD5(report);

    alice.data.AskUploadErrorLog();
    ASSERT_TRUE(WaitGui([&] { return server.Files().Uploads().count(md5) == 1; }, 20s));
    const auto stored = server.Files().Uploads().at(md5);
    EXPECT_EQ(std::string(stored.begin(), stored.end()), text);
    EXPECT_TRUE(WaitGui([&] { return server.Count(249) == 1; }));
    EXPECT_TRUE(WaitGui([&] { return !platform::FileExists(report); })) << "deleted once the upload ended";

    std::vector<uint8_t> history(70000);
    for (std::size_t i = 0; i < history.size(); ++i) history[i] = static_cast<uint8_t>(i * 7);
    server.Files().SetDownload("D:\\server\\files\\..\\history_alice.db", history);
    ASSERT_EQ(alice.data.AddTransFileTask(0), 0);
    const std::string cached = home.Path() + "/users/alice/ImageCache/history_alice.db";
    ASSERT_TRUE(WaitGui([&] { return platform::FileSize(cached) == static_cast<int64_t>(history.size()); }, 20s));
    EXPECT_EQ(testing_support::ReadFile(cached), std::string(history.begin(), history.end()));
    EXPECT_TRUE(WaitGui([&] { return alice.transfers.GetTransLinkManagerCount() == 0; }));
    EXPECT_FALSE(platform::FileExists(cached + ".part0"));
}

// A download's link says it has finished only once its part is whole on disk: the transfer's watcher merges
// the part the moment it reads that, and a last block still in the part file's buffer was left out of the
// merged file (the history came 368 bytes short now and then). The test looks at the part as the watcher does,
// at once.
TEST_F(FileTransfer, ADownloadsPartIsWholeOnDiskOnceItsLinkHasFinished)
{
    Client alice(server);
    ASSERT_TRUE(alice.LogIn(server, "alice", "pa"));
    std::vector<uint8_t> history(70000);
    for (std::size_t i = 0; i < history.size(); ++i) history[i] = static_cast<uint8_t>(i * 13);
    server.Files().SetDownload("history_alice.db", history);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        TRANS_FILE_TASK task;
        CVLTTransFileLink link(alice.data, nullptr, FastTimings());
        ASSERT_NO_FATAL_FAILURE(StartHistoryDownload(link, task, server.Files().Port()));
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!link.IsFinished() && std::chrono::steady_clock::now() < deadline) {
        }
        ASSERT_TRUE(link.IsFinished());
        EXPECT_EQ(platform::FileSize(link.GetPartFilePath()), static_cast<int64_t>(history.size()));
        link.StopSocket();
        EXPECT_EQ(testing_support::ReadFile(link.GetPartFilePath()), std::string(history.begin(), history.end()));
    }
}

// A download of the server's own file is held to what its log-in answer announced: a picture larger than
// any picture is refused before a byte is written, and a file whose blocks are not those of the announced
// size (a last block that runs past it) is given up, never made the size the blocks say.
TEST_F(FileTransfer, ADownloadIsHeldToTheSizeItsServerAnnounced)
{
    Client alice(server);
    ASSERT_TRUE(alice.LogIn(server, "alice", "pa"));
    std::vector<uint8_t> bytes(70000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 11);
    const std::string picture = std::string(32, 'c') + ".png";
    const struct {
        const char* name;
        std::string serverPath;
        int64_t announced;
        bool arrives;
    } cases[] = {
        {"a picture of its size", picture, -1, true},
        {"a picture larger than any picture", picture, int64_t{CVLTPictureCache::kMaxPictureBytes} + 1, false},
        {"a file whose last block runs past the announced size", "history_alice.db", 65000, false},
        {"a file announced larger than its blocks", "history_alice.db", 75000, false},
        {"a history larger than any history", "history_alice.db", int64_t{CVLTTransFileLink::kMaxHistoryFileBytes} + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.Files().SetDownload(c.serverPath, bytes, c.announced);
        TRANS_FILE_TASK task;
        CVLTTransFileLink link(alice.data, nullptr, FastTimings());
        ASSERT_NO_FATAL_FAILURE(StartHistoryDownload(link, task, server.Files().Port()));
        const uint32_t announced = c.announced < 0 ? static_cast<uint32_t>(bytes.size()) : static_cast<uint32_t>(c.announced);
        if (c.arrives) {
            ASSERT_TRUE(WaitGui([&] { return link.IsFinished(); }, 20s));
            link.StopSocket();
            EXPECT_EQ(testing_support::ReadFile(link.GetPartFilePath()), std::string(bytes.begin(), bytes.end()));
        } else if (c.announced > static_cast<int64_t>(CVLTTransFileLink::kMaxHistoryFileBytes)) {
            // Refused on the announcement: no file is made for it.
            ASSERT_TRUE(WaitGui([&] { return link.IsStopped(); }, 20s));
            link.StopSocket();
            EXPECT_EQ(link.GetPartFilePath(), "");
            EXPECT_EQ(task.localPath, "");
        } else if (c.announced > static_cast<int64_t>(bytes.size())) {
            // Its last block is short of the announced rest: given up once it comes.
            ASSERT_TRUE(WaitGui([&] { return link.IsStopped(); }, 20s));
            EXPECT_FALSE(link.IsFinished());
            link.StopSocket();
            EXPECT_LE(platform::FileSize(link.GetPartFilePath()), static_cast<int64_t>(announced));
        } else {
            ASSERT_TRUE(WaitGui([&] { return link.IsStopped(); }, 20s));
            EXPECT_FALSE(link.IsFinished());
            link.StopSocket();
            if (!link.GetPartFilePath().empty()) {
                EXPECT_LE(platform::FileSize(link.GetPartFilePath()), static_cast<int64_t>(announced));
            }
        }
        if (!link.GetPartFilePath().empty()) CVLTDataManager::DeleteFileByShell(link.GetPartFilePath());
    }
}

// The server's own file (kind 6: the chat history, or a chat picture) from a file server that stops sending
// part-way but stays connected and pings on: given up after the stall time, as a lost server is, with its
// part file removed; the next download then runs. Without the limit it waited for good, and every later
// download was refused as running already.
TEST_F(FileTransfer, ADownloadThatStopsComingIsGivenUp)
{
    TransFileTimings timings = FastTimings();
    // Longer than a loaded machine takes to connect, log in and hand over a block: the download that runs
    // must not be taken for a stalled one.
    timings.stallMs = 2000;
    Client alice(server, timings);
    ASSERT_TRUE(alice.LogIn(server, "alice", "pa"));
    std::vector<uint8_t> history(50 * 4096 + 7);
    for (std::size_t i = 0; i < history.size(); ++i) history[i] = static_cast<uint8_t>(i * 7);
    server.Files().SetDownload("history_alice.db", history);
    server.Files().SetStallDownloadAfter(10);
    const std::string target = home / "users/alice/ImageCache/history_alice.db";
    ASSERT_EQ(alice.data.AddTransFileTask(0), 0);
    // The part file holds the ten blocks only for the stall time, which a loaded machine can sleep through:
    // the server's word that it stopped there is waited for instead.
    ASSERT_TRUE(WaitGui([&] { return server.Files().Stalls() == 1; }, 10s));
    // The reaper takes the transfer out of its map first, then ends it.
    ASSERT_TRUE(WaitGui([&] {
        return alice.transfers.GetTransLinkManagerCount() == 0 && !platform::FileExists(target + ".part0");
    }, 10s));
    EXPECT_FALSE(platform::FileExists(target));
    EXPECT_TRUE(alice.mainWindow.Lines().empty());

    server.Files().SetStallDownloadAfter(-1);
    ASSERT_EQ(alice.data.AddTransFileTask(0), 0);
    ASSERT_TRUE(WaitGui([&] {
        return alice.transfers.GetTransLinkManagerCount() == 0 && !platform::FileExists(target + ".part0");
    }, 20s));
    EXPECT_EQ(testing_support::ReadFile(target), std::string(history.begin(), history.end()));
}

// The time a download is paused is no stall: a server that sends nothing while the user holds the download
// is not taken for a stalled one, however long; after the resume the limit counts afresh, and a server that
// still sends nothing is given up as before.
TEST_F(FileTransfer, ThePausedTimeOfADownloadIsNoStall)
{
    TransFileTimings timings = FastTimings();
    timings.stallMs = 200;
    Client alice(server, timings);
    ASSERT_TRUE(alice.LogIn(server, "alice", "pa"));
    server.Files().SetDownload("history_alice.db", std::vector<uint8_t>(50 * 4096, 7));
    server.Files().SetStallDownloadAfter(10);
    TRANS_FILE_TASK task;
    SetPaused(task, true);
    CVLTTransFileLink link(alice.data, nullptr, timings);
    ASSERT_NO_FATAL_FAILURE(StartHistoryDownload(link, task, server.Files().Port()));
    ASSERT_TRUE(WaitGui([&] { return GetBytes(task.bytesDone) == 10 * 4096; }, 10s));
    WaitGui([] { return false; }, std::chrono::milliseconds(5 * timings.stallMs));
    EXPECT_FALSE(link.IsStopped()) << "given up while paused";

    SetPaused(task, false);
    const auto resumed = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitGui([&] { return link.IsStopped(); }, 10s));
    // Counted from the last supervision tick of the pause, shortly before the resume: not at once, as it would
    // be had the paused time counted.
    EXPECT_GE(std::chrono::steady_clock::now() - resumed, std::chrono::milliseconds(timings.stallMs / 2));
    link.StopSocket();
    if (!link.GetPartFilePath().empty()) CVLTDataManager::DeleteFileByShell(link.GetPartFilePath());
}

// The older protocol: files of several sizes over five links; a file of whole pages finishes after the
// sender asked for the page after the last; a block lost on the way is listed by the receiver and sent again.
TEST_F(FileTransfer, OldProtocolFilesArriveOverFiveLinks)
{
    Client alice(server), bob(server);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    const struct {
        std::size_t size;
        int drop;
    } cases[] = {{1, -1}, {2048, -1}, {2049, -1}, {64 * 2048, -1}, {64 * 2048 + 1, -1}, {200000, 10}, {10u << 20, -1}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        server.OldFiles().SetDropBlockOnce(c.drop);
        const uint64_t mark = server.LastSeq();
        const std::string name = "old" + std::to_string(n++) + ".bin";
        const std::string source = MakeFile(files, name, c.size, static_cast<uint32_t>(c.size) + 7);
        const std::string target = files / ("in-" + name);
        const std::string key = alice.OfferOld("bob", source);
        ASSERT_TRUE(bob.AcceptOld(key, target));
        const std::string received = "alice:" + vlt::texts::Fill(VLT_TEXT_RECEIVED, name, target);
        const std::string delivered = "bob:" + vlt::texts::Fill(VLT_TEXT_PEER_RECEIVED, name);
        // The 10 MiB file takes a minute or more under a thread checker on a loaded machine: waited for while its
        // blocks keep coming.
        ASSERT_TRUE(WaitGuiWhileMoving([&] { return HasLine(bob, received) && HasLine(alice, delivered); },
                                                   [&] { return server.OldFiles().Relayed(); }, 30s)) << [&] {
            std::string types;
            for (const auto& f : server.Frames())
                if (f.seq > mark) types += std::to_string(f.type) + (f.fromClient ? "c " : "s ");
            return types + " old logins " + std::to_string(server.OldFiles().Logins()) + " relayed " +
                   std::to_string(server.OldFiles().Relayed());
        }();
        EXPECT_EQ(CVLTDataManager::GetFileMD5(target), CVLTDataManager::GetFileMD5(source));
        EXPECT_EQ(platform::FileSize(target), static_cast<int64_t>(c.size));
        EXPECT_TRUE(WaitGui([&] {
            return !alice.oldTransfers.IsRunning(key) && !bob.oldTransfers.IsRunning(key) &&
                   !alice.oldTransfers.GetFromTransNodeMap(key) && !bob.oldTransfers.GetFromTransNodeMap(key);
        }, 10s));
        // One link notice per link whose log-in was answered while the transfer ran, each going out half a
        // second after the answer. A small file can be through before the last links' answers come (a busy
        // machine delays them): those links are released without a notice. No link ever sends two.
        WaitGui([] { return false; }, 700ms);
        const uint32_t number = static_cast<uint32_t>(std::stoul(key.substr(key.rfind('-') + 1)));
        std::multiset<int> links;
        for (const auto& f : server.Frames())
            if (f.seq > mark && f.fromClient && f.type == 222 && peer::ReadU32(f.body, 44) == number) links.insert(f.body[48]);
        EXPECT_GE(links.size(), 1u);
        EXPECT_LE(links.size(), 5u);
        EXPECT_EQ(std::set<int>(links.begin(), links.end()).size(), links.size()) << "one link notice per link";
    }
    EXPECT_GT(bob.mainWindow.taskUpdates.load(), 0);
}

// The receiver of a file of whole pages in the older protocol stays until its sender has asked for the page
// after the last, however late that comes: the sender asks only a requery interval after the last page's
// state reached it over the chat link, and a loaded machine adds to both. Here the sender asks thirty times
// less often than the receiver does: the receiver used to go three of its own intervals after its last sign
// of the sender, and the sender, asking a receiver that was gone, never heard that its file had arrived.
TEST_F(FileTransfer, OldProtocolReceiverOfWholePagesWaitsForALateSendersLastQuestion)
{
    TransFileTimings late = FastTimings();
    late.pageRequeryMs = 3000;
    Client alice(server, late), bob(server);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    const std::string source = MakeFile(files, "pages.bin", 2 * vlt::kOldPageBlocks * vlt::kOldBlockSize, 31);
    const std::string target = files / "in-pages.bin";
    const std::string key = alice.OfferOld("bob", source);
    ASSERT_TRUE(bob.AcceptOld(key, target));
    const std::string received = "alice:" + vlt::texts::Fill(VLT_TEXT_RECEIVED, "pages.bin", target);
    const std::string delivered = "bob:" + vlt::texts::Fill(VLT_TEXT_PEER_RECEIVED, "pages.bin");
    ASSERT_TRUE(WaitGui([&] { return HasLine(bob, received); }, 30s));
    EXPECT_TRUE(WaitGui([&] { return HasLine(alice, delivered); }, 20s)) << "the sender did not hear that its file arrived";
    EXPECT_EQ(CVLTDataManager::GetFileMD5(target), CVLTDataManager::GetFileMD5(source));
    EXPECT_TRUE(WaitGui([&] { return !alice.oldTransfers.IsRunning(key) && !bob.oldTransfers.IsRunning(key); }, 10s));
}

// The receiver's link notices can come before the sender has started its side of the transfer (a worker
// started by the acceptance does that, and a loaded machine runs it late): they are kept for that start, and
// the file arrives. They were dropped before, and the transfer then waited for good.
TEST_F(FileTransfer, OldProtocolLinkNoticesBeforeTheSendersStartAreKeptForIt)
{
    Client alice(server), bob(server);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    const std::string source = MakeFile(files, "early.bin", 100000, 5);
    const std::string target = files / "in-early.bin";
    alice.mainWindow.HoldOldAcceptance();
    const std::string key = alice.OfferOld("bob", source);
    ASSERT_TRUE(bob.AcceptOld(key, target));
    ASSERT_TRUE(WaitGui([&] { return alice.mainWindow.oldLinkNotices.load() == 5; }, 20s));
    EXPECT_FALSE(alice.oldTransfers.IsRunning(key));
    alice.mainWindow.ReleaseOldAcceptance();
    const std::string received = "alice:" + vlt::texts::Fill(VLT_TEXT_RECEIVED, "early.bin", target);
    ASSERT_TRUE(WaitGui([&] { return HasLine(bob, received); }, 30s)) << "relayed " << server.OldFiles().Relayed();
    EXPECT_EQ(CVLTDataManager::GetFileMD5(target), CVLTDataManager::GetFileMD5(source));

    // Notices for an offer that is gone are not kept: a refused offer's link notice finds nothing.
    OLD_TRANS_FILE_LINK_INFO stray;
    vlt::CopyField(stray.sender, "alice");
    vlt::CopyField(stray.receiver, "bob");
    stray.transferId = 424242;
    stray.linkNo = 1;
    EXPECT_EQ(alice.oldTransfers.InitTransLink(stray), -1);
}

namespace {

// A 1 x 1 PNG (a picture the thumbnail maker can read).
std::string TinyPng()
{
    const auto bytes = testing_support::Bytes("89504E470D0A1A0A0000000D49484452000000010000000108060000001F15C489"
                                              "0000000D4944415478DA63F8CFC0F01F00050001FF56C72F0D"
                                              "0000000049454E44AE426082");
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Files a picture in an account's cache as the sender's chat window does (its content's MD5 as its name).
std::string CachePicture(const std::string& home, const std::string& account)
{
    const std::string folder = home + "/users/" + account + "/ImageCache/" + CVLTPictureCache::GetCurrentMonthText();
    EXPECT_TRUE(platform::MakeDirs(folder));
    const std::string png = TinyPng();
    const std::string name = CMD5(png.data(), png.size()).ToString();
    EXPECT_TRUE(testing_support::WriteFile(folder + "/" + name + ".png", png));
    return name;
}

}  // namespace

// Friend pictures: the receiver of a message asks the sender for a picture it lacks (210); the sender offers
// it over the older protocol from its picture cache; the receiver takes it unasked because it asked, keeps it
// in its cache with a thumbnail, marks it received, and both sides say so. Offers that were not asked for, or
// whose name is not a picture name, are refused and write nothing.
TEST_F(FileTransfer, FriendPicturesComeFromTheSendersCache)
{
    Client alice(server), bob(server);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    const std::string png = TinyPng();
    const std::string month = CVLTPictureCache::GetCurrentMonthText();
    const std::string name = CachePicture(home.Path(), "bob");

    // What alice's data manager does for a friend message whose picture she lacks.
    UPLOAD_PICTURE_REQ ask{};
    vlt::CopyField(ask.szUserID, "alice");
    vlt::CopyField(ask.szSenderID, "bob");
    std::memcpy(ask.szPicName, name.data(), 32);
    alice.data.GetPictureTransfer().NoteAskedPicture("bob", name);
    const uint64_t mark = server.LastSeq();
    ASSERT_EQ(alice.link->SendUploadPictureRequest(ask), 0);

    const std::string aliceCopy = home.Path() + "/users/alice/ImageCache/" + month + "/" + name + ".png";
    ASSERT_TRUE(WaitGui([&] { return alice.data.GetPictureState(name) == 1; }, 20s));
    EXPECT_EQ(testing_support::ReadFile(aliceCopy), png);
    EXPECT_TRUE(platform::FileExists(home.Path() + "/users/alice/ImageCache/" + month + "/Tmp/" + name + ".png"));
    EXPECT_TRUE(WaitGui([&] { return alice.mainWindow.Pictures().size() == 1 && bob.mainWindow.Pictures().size() == 1; }));
    EXPECT_EQ(alice.mainWindow.Pictures(), std::vector<std::string>{"bob"});
    EXPECT_EQ(bob.mainWindow.Pictures(), std::vector<std::string>{"bob"});
    auto offer = server.WaitFor(120, nullptr, 0ms, mark);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->body.size(), 202u);
    EXPECT_EQ(offer->body[28], 0xA8);
    EXPECT_EQ(peer::ReadU32(offer->body, 29), 6u);
    EXPECT_EQ(peer::ReadU32(offer->body, 33), 2048u);
    EXPECT_EQ(peer::ReadU32(offer->body, 37), png.size());
    EXPECT_EQ(offer->body[169], 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(offer->body.data() + 170), 32), name);
    EXPECT_EQ(alice.mainWindow.Lines().size(), 0u) << "a picture writes no chat line";

    // bob's offer (older protocol) of a picture to alice.
    auto offerPicture = [&](int transferId, const std::string& fileName, uint32_t fileSize, const std::string& md5) {
        OLD_TRANS_FILE_REQ req;
        vlt::CopyField(req.sender, "bob");
        vlt::CopyField(req.receiver, "alice");
        req.transferId = transferId;
        req.offerByte = 0xA8;
        req.six = 6;
        req.blockSize = 2048;
        req.fileSize = fileSize;
        vlt::CopyField(req.fileName, fileName);
        req.kind = 6;
        vlt::CopyMd5Field(req.md5, md5);
        bob.link->Exchanges()->SendOldTransFileRequest(req);
    };
    // Offers of pictures nobody asked for, or of names that are not picture names: refused, nothing written.
    const std::string other(32, 'a');
    const struct {
        std::string fileName;
        std::string md5;
        bool asked;
    } refused[] = {{other + ".png", other, false}, {"../x.png", other, true}, {"..\\x.png", other, true},
                   {"a/b.png", other, true}, {other + "a.png", other, true}, {other + ".exe", other, true}};
    int number = 500;
    for (const auto& r : refused) {
        SCOPED_TRACE(r.fileName);
        if (r.asked) alice.data.GetPictureTransfer().NoteAskedPicture("bob", other);
        const uint64_t before = server.LastSeq();
        offerPicture(++number, r.fileName, 10, r.md5);
        std::optional<peer::RecordedFrame> answer;
        ASSERT_TRUE(WaitGui([&] { return (answer = server.WaitFor(121, nullptr, 0ms, before)).has_value(); }));
        EXPECT_EQ(peer::ReadU32(answer->body, 28), 0u) << "refused";
        EXPECT_FALSE(alice.oldTransfers.GetFromTransNodeMap("bob-alice-" + std::to_string(number)));
        alice.data.GetPictureTransfer().TakeAskedPicture("bob", other);
    }
    EXPECT_FALSE(platform::FileExists(home.Path() + "/users/alice/ImageCache/x.png"));
    EXPECT_FALSE(platform::FileExists(home.Path() + "/users/x.png"));

    // A picture asked for whose offer is larger than any picture: refused, and it ends as not received (the
    // chat stops waiting for it) instead of filling the cache as long as the friend says.
    const std::string big(32, 'b');
    alice.data.GetPictureTransfer().NoteAskedPicture("bob", big);
    alice.data.SetPictureState(big, 0);
    const uint64_t before = server.LastSeq();
    offerPicture(++number, big + ".png", CVLTPictureCache::kMaxPictureBytes + 1, big);
    std::optional<peer::RecordedFrame> answer;
    ASSERT_TRUE(WaitGui([&] { return (answer = server.WaitFor(121, nullptr, 0ms, before)).has_value(); }));
    EXPECT_EQ(peer::ReadU32(answer->body, 28), 0u) << "refused";
    EXPECT_FALSE(alice.oldTransfers.GetFromTransNodeMap("bob-alice-" + std::to_string(number)));
    EXPECT_TRUE(WaitGui([&] { return alice.data.GetPictureState(big) == 2 && alice.mainWindow.Pictures().size() == 2; }));
    EXPECT_FALSE(platform::FileExists(home.Path() + "/users/alice/ImageCache/" + month + "/" + big + ".png"));
}

// A friend's picture whose download cannot start (no old file server listens): the receiver is told with the
// box, keeps no file where the cache looks, and marks the picture failed and says so, so the chat shows the
// mark of a picture that cannot be shown. Sent again once the server is there, the picture is asked for and
// arrives.
TEST_F(FileTransfer, AFriendsPictureThatCannotComeIsMarkedFailedAndAskedForAgain)
{
    Client alice(server), bob(server);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    // The log-in sets up the picture cache and its way of asking a friend, then the user's folders.
    ASSERT_TRUE(WaitGui([&] { return platform::DirExists(home.Path() + "/users/alice/ImageCache/Icon"); }));
    const std::string name = CachePicture(home.Path(), "bob");
    const std::string aliceCopy =
        home.Path() + "/users/alice/ImageCache/" + CVLTPictureCache::GetCurrentMonthText() + "/" + name + ".png";
    alice.oldTransfers.SetServer("127.0.0.1", DeadPort());

    const std::string message = "<#pic=" + name + ">";
    alice.data.GetPictureTransfer().DownLoadMsgPictures(0, "bob", "bob", message);
    EXPECT_EQ(alice.data.GetPictureState(name), 0);
    ASSERT_TRUE(WaitGui([&] { return alice.data.GetPictureState(name) == 2; }, 20s));
    EXPECT_EQ(alice.shell.Boxes(),
              std::vector<std::string>{std::string(vlt::texts::kSendFileTitle) + "|" + vlt::texts::kConnectFailed});
    EXPECT_TRUE(WaitGui([&] { return alice.mainWindow.Pictures() == std::vector<std::string>{"bob"}; }));
    EXPECT_FALSE(platform::FileExists(aliceCopy));
    EXPECT_EQ(alice.data.GetImageCacheFilePath(name, CVLTPictureCache::GetCurrentMonthText(), true), "");
    EXPECT_EQ(alice.oldTransfers.GetTransLinkManagerCount(), 0);

    alice.oldTransfers.SetServer("127.0.0.1", server.OldFiles().Port());
    alice.data.GetPictureTransfer().DownLoadMsgPictures(0, "bob", "bob", message);
    ASSERT_TRUE(WaitGui([&] { return alice.data.GetPictureState(name) == 1; }, 20s));
    EXPECT_EQ(testing_support::ReadFile(aliceCopy), TinyPng());
    EXPECT_EQ(alice.shell.Boxes().size(), 1u);
}

// An older-protocol file accepted while no old file server listens: the start fails and leaves no empty
// file at the chosen path.
TEST_F(FileTransfer, AnOldProtocolStartWithoutServerLeavesNoFile)
{
    Client alice(server), bob(server);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    bob.oldTransfers.SetServer("127.0.0.1", DeadPort());
    const std::string target = files / "in-o.bin";
    const std::string key = alice.OfferOld("bob", MakeFile(files, "o.bin", 5000, 8));
    EXPECT_FALSE(bob.AcceptOld(key, target));
    EXPECT_FALSE(platform::FileExists(target));
    EXPECT_FALSE(bob.oldTransfers.IsRunning(key));
}

// A refusal of an older-protocol offer, at once or after the friend first accepted (its own start failed, or
// it could not write a block): the sender forgets the task, stops whatever of the transfer it had started,
// takes the entry from the friend's transfer list and redraws that list; a file also writes its line.
TEST_F(FileTransfer, AnOldProtocolRefusalLeavesNothingOnTheSendersSide)
{
    Client alice(server), bob(server);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    ASSERT_TRUE(WaitGui([&] { return platform::DirExists(home.Path() + "/users/alice/ImageCache/Icon"); }));
    bob.window.id = "alice";
    const std::string picture = CachePicture(home.Path(), "bob");
    const uint16_t deadPort = DeadPort();

    // alice answers as her chat window ("reject"), or as her transfer does: first yes, then no.
    const auto answer = [&](const std::string& key, bool acceptFirst) {
        auto task = alice.oldTransfers.GetFromTransNodeMap(key);
        ASSERT_TRUE(task);
        if (acceptFirst) {
            alice.data.SendOldTransFileResponse(*task, true);
            ASSERT_TRUE(WaitGui([&] { return bob.oldTransfers.IsRunning(key); }));
        }
        alice.data.SendOldTransFileResponse(*task, false);
        alice.oldTransfers.DelFromTransNodeMap("bob", key);
    };
    // bob offers a picture of his cache that alice asks for; the key from his offer.
    const auto offerPicture = [&](bool asked) {
        const uint64_t mark = server.LastSeq();
        if (asked) alice.data.GetPictureTransfer().NoteAskedPicture("bob", picture);
        UPLOAD_PICTURE_REQ ask{};
        vlt::CopyField(ask.szUserID, "alice");
        vlt::CopyField(ask.szSenderID, "bob");
        std::memcpy(ask.szPicName, picture.data(), 32);
        EXPECT_EQ(alice.link->SendUploadPictureRequest(ask), 0);
        std::optional<peer::RecordedFrame> offer;
        WaitGui([&] { return (offer = server.WaitFor(120, nullptr, 0ms, mark)).has_value(); });
        return offer ? "bob-alice-" + std::to_string(peer::ReadU32(offer->body, 24)) : std::string();
    };

    const struct {
        const char* what;
        bool picture;
        bool acceptFirst;
    } cases[] = {{"file refused in the chat window", false, false},
                 {"file accepted, then refused", false, true},
                 {"picture nobody asked for", true, false},
                 {"picture whose download cannot start", true, true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t lines = bob.mainWindow.Lines().size();
        const int rebuilds = bob.window.rebuilds;
        std::string key, refused;
        if (!c.picture) {
            const std::string name = "refused" + std::to_string(n++) + ".bin";
            key = bob.OfferOld("alice", MakeFile(files, name, 300000, 3));
            ASSERT_TRUE(WaitGui([&] { return alice.oldTransfers.GetFromTransNodeMap(key) != nullptr; }));
            answer(key, c.acceptFirst);
            refused = "alice:" + vlt::texts::Fill(VLT_TEXT_PEER_REFUSED, name);
        } else {
            // alice accepts an asked-for picture at once and refuses it when her start fails.
            alice.oldTransfers.SetServer("127.0.0.1", c.acceptFirst ? deadPort : server.OldFiles().Port());
            key = offerPicture(c.acceptFirst);
            ASSERT_FALSE(key.empty());
        }
        ASSERT_TRUE(WaitGui([&] {
            return !bob.oldTransfers.IsRunning(key) && !bob.oldTransfers.GetFromTransNodeMap(key) &&
                   bob.oldTransfers.GetTransFileNodeCount("alice") == 0 && bob.window.rebuilds > rebuilds;
        })) << "running " << bob.oldTransfers.IsRunning(key) << " registered " << !!bob.oldTransfers.GetFromTransNodeMap(key)
            << " listed " << bob.oldTransfers.GetTransFileNodeCount("alice") << " rebuilds " << bob.window.rebuilds - rebuilds;
        if (c.picture) {
            EXPECT_EQ(bob.mainWindow.Lines().size(), lines) << "a picture writes no line";
        } else {
            EXPECT_TRUE(WaitGui([&] { return CountLines(bob, refused) == 1; }));
            EXPECT_EQ(bob.mainWindow.Lines().size(), lines + 1);
        }
    }
    EXPECT_EQ(bob.oldTransfers.GetTransLinkManagerCount(), 0);
}

namespace {

using testing_support::SmallFolder;

std::string KeyOf(Client& c, bool old, const std::string& contact)
{
    const std::vector<std::string> keys =
        old ? c.oldTransfers.GetFromTransFileNodeList(contact) : c.transfers.GetFromTransFileNodeList(contact);
    return keys.empty() ? std::string() : keys.back();
}

bool Running(const Client& c, bool old, const std::string& key)
{
    return old ? c.oldTransfers.IsRunning(key) : c.transfers.IsRunning(key);
}

}  // namespace

// A file that cannot arrive whole or is not the one offered is never announced as received, in either
// protocol: a receive folder that fills up part-way (every write is checked), and a sender whose file changed
// after its offer (the older protocol checks the whole file against the offer's digest; the newer one starts
// its parts again three times, then gives up). The receiver writes "接收文件“%s”失败", the sender hears that
// the receive ended, and nothing is left under the file's name or as a part.
TEST_F(FileTransfer, AFileThatCannotArriveWholeIsNotReceived)
{
    SmallFolder full(files / "full", 1u << 20);
    if (!full.Mounted()) GTEST_SKIP() << "a full receive folder needs a 1 MiB tmpfs, which cannot be mounted here: " << full.Error();
    Client alice(server), bob(server);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    const struct {
        const char* name;
        bool old;
        bool changed;   // else: the receive folder fills up
    } cases[] = {{"old-full.bin", true, false}, {"old-changed.bin", true, true},
                 {"new-full.bin", false, false}, {"new-changed.bin", false, true}};
    int seed = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = MakeFile(files, c.name, c.changed ? 300000 : 3u << 20, static_cast<uint32_t>(++seed));
        const std::string target = (c.changed ? files.Path() : files / "full") + "/in-" + c.name;
        const std::string key = c.old ? alice.OfferOld("bob", source) : alice.Offer("bob", source);
        // The same size, other bytes: the offer's digest no longer fits what is sent.
        if (c.changed) MakeFile(files, c.name, 300000, static_cast<uint32_t>(++seed));
        ASSERT_TRUE(c.old ? bob.AcceptOld(key, target) : bob.Accept(key, target));

        const std::string failed = "alice:" + vlt::texts::Fill(VLT_TEXT_RECEIVE_FAILED, c.name);
        const std::string heard = "bob:" + vlt::texts::Fill(VLT_TEXT_PEER_STOPPED_RECEIVE, c.name);
        ASSERT_TRUE(WaitGui([&] { return HasLine(bob, failed) && HasLine(alice, heard); }, 90s)) << [&] {
            std::string all = "bob:";
            for (const auto& l : bob.mainWindow.Lines()) all += " [" + l + "]";
            all += " alice:";
            for (const auto& l : alice.mainWindow.Lines()) all += " [" + l + "]";
            return all;
        }();
        EXPECT_TRUE(WaitGui([&] { return !Running(alice, c.old, key) && !Running(bob, c.old, key); }, 10s));
        EXPECT_EQ(CountLines(bob, failed), 1);
        EXPECT_EQ(CountLines(bob, "alice:" + vlt::texts::Fill(VLT_TEXT_RECEIVED, c.name, target)), 0);
        EXPECT_EQ(CountLines(alice, "bob:" + vlt::texts::Fill(VLT_TEXT_PEER_RECEIVED, c.name)), 0);
        // The reaper takes the transfer out of its map first, then its files away.
        EXPECT_TRUE(WaitGui([&] { return !platform::FileExists(target + ".part0"); }));
        EXPECT_FALSE(platform::FileExists(target)) << "nothing under the file's name";
        EXPECT_FALSE(bob.transfers.IsReceivedFile(target));
    }
}

// A page state is the sender's message: one that reaches a receiving transfer of the older protocol (only a
// hostile or broken server sends it there) is dropped; it used to mark the receive finished, after which
// every block was dropped and the file stayed short.
TEST_F(FileTransfer, APageStateReachingAReceivingTransferIsDropped)
{
    TransFileTimings slow = FastTimings();
    slow.blockPaceMs = 1;
    Client alice(server, slow), bob(server, slow);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    const std::string source = MakeFile(files, "page.bin", 2u << 20, 31);
    const std::string target = files / "in-page.bin";
    const std::string key = alice.OfferOld("bob", source);
    ASSERT_TRUE(bob.AcceptOld(key, target));
    ASSERT_TRUE(WaitGui([&] {
        return std::max(platform::FileSize(target), platform::FileSize(target + ".part0")) > 100000;
    }, 30s));

    // The state of a complete last page, its accounts turned as a page state has them, for bob's receive.
    OLD_TRANS_FILE_BLOCK_HEAD head;
    vlt::CopyField(head.sender, "bob");
    vlt::CopyField(head.receiver, "alice");
    head.transferNo = static_cast<int32_t>(std::stol(key.substr(key.rfind('-') + 1)));
    head.blockCount = static_cast<uint16_t>(((2u << 20) + 2047) / 2048);
    head.index = static_cast<uint16_t>(head.blockCount / 64);
    head.check = 1;
    head.flag = 3;
    EXPECT_EQ(bob.oldTransfers.PageStateMsg(head, std::string()), -1);

    const std::string received = "alice:" + vlt::texts::Fill(VLT_TEXT_RECEIVED, "page.bin", target);
    ASSERT_TRUE(WaitGui([&] { return HasLine(bob, received); }, 60s));
    EXPECT_EQ(CVLTDataManager::GetFileMD5(target), CVLTDataManager::GetFileMD5(source));
}

namespace {

// A client in a child process of the test (one that is killed): its folder, its file, the servers' ports and
// the protocol, handed over in an environment variable.
struct ChildClient {
    std::string home, path;
    int chatPort = 0, filePort = 0, oldPort = 0;
    bool old = false;
    int silenceMs = 0;   // the child's silence (0: its default)

    // The test binary again, running only `test` with these fields in `variable`: its process id.
    pid_t Start(const char* variable, const char* test) const
    {
        const std::string text = home + "|" + path + "|" + std::to_string(chatPort) + "|" + std::to_string(filePort) +
                                 "|" + std::to_string(oldPort) + "|" + (old ? "1" : "0") + "|" + std::to_string(silenceMs);
        const pid_t child = fork();
        if (child == 0) {
            setenv(variable, text.c_str(), 1);
            execl("/proc/self/exe", "child", ("--gtest_filter=" + std::string(test)).c_str(), nullptr);
            _exit(127);
        }
        return child;
    }
    // In the child: the fields from `variable` (false without them), its folder and log taken.
    bool Enter(const char* variable)
    {
        const char* text = std::getenv(variable);
        if (text == nullptr) return false;
        std::istringstream fields(text);
        int protocol = 0;
        EXPECT_TRUE(std::getline(fields, home, '|') && std::getline(fields, path, '|') && fields >> chatPort &&
                    fields.ignore() && fields >> filePort && fields.ignore() && fields >> oldPort && fields.ignore() &&
                    fields >> protocol && fields.ignore() && fields >> silenceMs);
        old = protocol != 0;
        platform::SetProgramDir(home);
        CQDLogManager::InitLog(home);
        return true;
    }
};

}  // namespace

// The receiving client of AReceiverKilledMidFileLeavesNothingBehind, in a process of its own.
TEST(FileTransferChild, ReceivesUntilKilled)
{
    ChildClient child;
    if (!child.Enter("VELINTA_TRANSFER_CHILD")) GTEST_SKIP() << "runs only as the receiving child of FileTransfer.AReceiverKilledMidFileLeavesNothingBehind";
    Client bob(static_cast<uint16_t>(child.filePort), static_cast<uint16_t>(child.oldPort), FastTimings());
    ASSERT_TRUE(bob.LogIn(static_cast<uint16_t>(child.chatPort), "bob", "pb"));
    ASSERT_TRUE(testing_support::WriteFile(child.home + "/child-ready", "1"));
    std::string key;
    ASSERT_TRUE(WaitGui([&] { return !(key = KeyOf(bob, child.old, "alice")).empty(); }, 30s));
    ASSERT_TRUE(child.old ? bob.AcceptOld(key, child.path) : bob.Accept(key, child.path));
    WaitGui([] { return false; }, 120s);   // until the test kills it
}

// A receiving client killed in the middle of a file (SIGKILL): nothing is under the file's name (the older
// protocol wrote there before; both protocols now write parts until the file is checked), the next start of
// the program removes the parts the dead receive left, and the sender gives the receiver up by the rules of a
// silent file server (every silence of the receiver one attempt, the sixth ends it), with its line.
TEST_F(FileTransfer, AReceiverKilledMidFileLeavesNothingBehind)
{
    TransFileTimings t = FastTimings();
    t.blockPaceMs = 1;
    t.silenceMs = 1000;
    Client alice(server, t);
    ASSERT_TRUE(alice.LogIn(server, "alice", "pa"));
    const struct {
        const char* name;
        bool old;
    } cases[] = {{"killed-new.bin", false}, {"killed-old.bin", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = MakeFile(files, c.name, 6u << 20, static_cast<uint32_t>(40 + n));
        const std::string target = files / (std::string("in-") + c.name);
        const std::string ready = home / "child-ready";
        CVLTDataManager::DeleteFileByShell(ready);
        const ChildClient fields{home.Path(), target, server.Port(0), server.Files().Port(), server.OldFiles().Port(), c.old};
        const pid_t child = fields.Start("VELINTA_TRANSFER_CHILD", "FileTransferChild.ReceivesUntilKilled");
        ASSERT_GE(child, 0);
        ++n;
        // The child is a whole sanitizer build of the program logging in: on a loaded machine its start alone
        // has taken more than half a minute.
        const bool childReady = WaitGui([&] { return platform::FileExists(ready); }, 120s);
        std::string key;
        if (childReady) {
            key = c.old ? alice.OfferOld("bob", source) : alice.Offer("bob", source);
            WaitGui([&] { return platform::FileSize(target + ".part0") > 200000 || platform::FileSize(target) > 200000; }, 30s);
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        ASSERT_TRUE(childReady);
        ASSERT_GT(std::max(platform::FileSize(target + ".part0"), platform::FileSize(target)), 200000) << "the receive was under way";

        const std::string gaveUp = "bob:" + vlt::texts::Fill(VLT_TEXT_NET_STOP_SEND, c.name);
        ASSERT_TRUE(WaitGui([&] { return HasLine(alice, gaveUp); }, 30s));
        EXPECT_TRUE(WaitGui([&] { return !Running(alice, c.old, key); }));
        EXPECT_EQ(CountLines(alice, gaveUp), 1);
        EXPECT_FALSE(platform::FileExists(target)) << "nothing under the file's name";
        EXPECT_TRUE(platform::FileExists(target + ".part0")) << "the dead receive's part, until the next start";

        // The next start of the program.
        {
            CVLTDataManager next;
            next.Init();
            next.Uninit();
        }
        EXPECT_FALSE(platform::FileExists(target + ".part0"));
        EXPECT_FALSE(platform::FileExists(target));
    }
}

// A receive the user paused is not taken for one that is gone: its sender waits however long the pause lasts
// (many silences here), and the file arrives once it is resumed, in both protocols.
TEST_F(FileTransfer, APausedReceiverIsNotGivenUpByItsSender)
{
    // A second of silence, long enough that a loaded machine's slow receiver is not taken for a gone one.
    TransFileTimings t = FastTimings();
    t.silenceMs = 1000;
    Client alice(server, t), bob(server, t);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    const struct {
        const char* name;
        bool old;
    } cases[] = {{"paused-new.bin", false}, {"paused-old.bin", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = MakeFile(files, c.name, 3u << 20, 50);
        const std::string target = files / (std::string("in-") + c.name);
        const std::string key = c.old ? alice.OfferOld("bob", source) : alice.Offer("bob", source);
        const auto receive = [&] { return c.old ? bob.oldTransfers.GetFromTransNodeMap(key) : bob.transfers.GetFromTransNodeMap(key); };
        ASSERT_TRUE(WaitGui([&] { return receive() != nullptr; }));
        SetPaused(*receive(), true);
        ASSERT_TRUE(c.old ? bob.AcceptOld(key, target) : bob.Accept(key, target));
        // Longer than the six silences that give a receiver up.
        WaitGui([] { return false; }, std::chrono::milliseconds(7 * t.silenceMs));
        EXPECT_TRUE(Running(alice, c.old, key)) << "the sender gave a paused receiver up";
        EXPECT_EQ(CountLines(alice, "bob:" + vlt::texts::Fill(VLT_TEXT_NET_STOP_SEND, c.name)), 0);
        // A receive given up is gone from the receiver's list: the test ends on the failures above.
        ASSERT_NE(receive(), nullptr) << "the receive was given up while paused";
        SetPaused(*receive(), false);
        const std::string received = "alice:" + vlt::texts::Fill(VLT_TEXT_RECEIVED, c.name, target);
        ASSERT_TRUE(WaitGui([&] { return HasLine(bob, received); }, 60s));
        EXPECT_EQ(CVLTDataManager::GetFileMD5(target), CVLTDataManager::GetFileMD5(source));
    }
}

// A start position lost on the way (as when the sender reconnects while it travels) leaves the sender waiting
// for it and the receiver for blocks: the receiver, having had no block, asks again, and the file arrives
// without anyone giving up.
TEST_F(FileTransfer, ALostStartPositionIsAskedAgain)
{
    TransFileTimings t = FastTimings();
    t.silenceMs = 2000;
    Client alice(server, t), bob(server, t);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    server.Files().SetLoseStartPositions(1);
    const std::string source = MakeFile(files, "lost-start.bin", 200000, 60);
    const std::string target = files / "in-lost-start.bin";
    const std::string key = alice.Offer("bob", source);
    ASSERT_TRUE(bob.Accept(key, target));
    const std::string received = "alice:" + vlt::texts::Fill(VLT_TEXT_RECEIVED, "lost-start.bin", target);
    const std::string gaveUp = "bob:" + vlt::texts::Fill(VLT_TEXT_NET_STOP_SEND, "lost-start.bin");
    ASSERT_TRUE(WaitGui([&] { return HasLine(bob, received) || HasLine(alice, gaveUp); }, 30s));
    EXPECT_EQ(CountLines(alice, gaveUp), 0) << "the sender gave up waiting";
    ASSERT_TRUE(HasLine(bob, received));
    EXPECT_EQ(CVLTDataManager::GetFileMD5(target), CVLTDataManager::GetFileMD5(source));
}

namespace {

// How a sender the test plays itself goes wrong, after the receiver asked for its first block.
enum class Sending {
    CloseHalfWay,     // sends the first half of the blocks, then closes its connection
    Silent,           // sends the first half, then nothing (its connection stays, the server pings on)
    Reverse,          // sends the blocks last to first, the first one never, over and over
    SameBlock,        // sends the first block over and over
    Misnamed,         // names another part (newer protocol) or another transfer (older) in every block
    OtherBytesOnce,   // (newer protocol) sends the part once with a byte changed, then nothing
    Slow,             // sends every block right, each new one a little before the receiver would give up
};

const char* Name(Sending how)
{
    static const char* const kNames[] = {"close-half-way", "silent", "reverse", "same-block", "misnamed", "other-bytes", "slow"};
    return kNames[static_cast<int>(how)];
}

// A sender of either protocol written out here, on a thread of its own: one connection to the file server
// (the newer protocol's for the file's one part; the older one's as the receiver's first link notice names
// it), then blocks as `how` says.
class RawSender {
public:
    struct Setup {
        bool old = false;
        uint16_t port = 0;
        std::string md5;
        std::vector<uint8_t> bytes;
        Sending how = Sending::Silent;
        int slowMs = 0;                        // Slow: the span of each block, the first one's included
        std::chrono::steady_clock::time_point since;   // Slow: the first block's span starts here
        OLD_TRANS_FILE_LINK_INFO notice;       // older protocol: the receiver's link to pair with
        int32_t transferNo = 0;
    };
    explicit RawSender(Setup setup) : m_setup(std::move(setup)), m_thread([this] { Run(); }) {}
    ~RawSender()
    {
        m_stop.store(true);
        m_thread.join();
    }
    RawSender(const RawSender&) = delete;
    RawSender& operator=(const RawSender&) = delete;
    int BlocksSent() const { return m_sent.load(); }
    // When each block's sending began (each block of the Slow sender goes once), in order.
    std::vector<std::chrono::steady_clock::time_point> SentAt() const
    {
        std::lock_guard<std::mutex> guard(m_sentLock);
        return m_sentAt;
    }

private:
    uint32_t BlockSize() const { return m_setup.old ? vlt::kOldBlockSize : vlt::kFileBlockSize; }
    uint32_t Count() const { return static_cast<uint32_t>((m_setup.bytes.size() + BlockSize() - 1) / BlockSize()); }
    bool Send(const std::vector<uint8_t>& frame) { return m_socket.SendAll(frame.data(), frame.size(), 5000) >= 0; }
    // Block `index` (from 0) with its right bytes, or with its first byte changed.
    bool SendBlock(uint32_t index, bool changed = false)
    {
        const uint32_t at = index * BlockSize();
        const uint32_t length = std::min<uint32_t>(BlockSize(), static_cast<uint32_t>(m_setup.bytes.size()) - at);
        std::vector<uint8_t> data(m_setup.bytes.begin() + at, m_setup.bytes.begin() + at + length);
        if (changed) data[0] ^= 0x5A;
        const bool misnamed = m_setup.how == Sending::Misnamed;
        std::vector<uint8_t> frame;
        if (m_setup.old) {
            const std::string text = vlt::EncodeOldBlockText(data);
            OLD_TRANS_FILE_BLOCK_HEAD head;
            vlt::CopyField(head.sender, "alice");
            vlt::CopyField(head.receiver, "bob");
            head.transferNo = m_setup.transferNo + (misnamed ? 1 : 0);
            head.blockCount = static_cast<uint16_t>(Count());
            head.index = static_cast<uint16_t>(index + 1);
            head.check = vlt::OldBlockCheck(text);
            head.lastTwo = vlt::OldBlockLastTwo(text);
            head.flag = 1;
            head.textLength = static_cast<uint16_t>(text.size());
            frame = vlt::BuildOldBlock(head, text);
        } else {
            std::vector<char> block;
            char* room = vlt::PrepareFileBlock(block, m_setup.md5, misnamed ? 1 : 0, Count(), index, at, static_cast<uint16_t>(length));
            std::memcpy(room, data.data(), length);
            frame.assign(block.begin(), block.end());
        }
        {
            std::lock_guard<std::mutex> guard(m_sentLock);
            m_sentAt.push_back(std::chrono::steady_clock::now());
        }
        if (!Send(frame)) return false;
        ++m_sent;
        return true;
    }
    // Reads what came (answering pings) for up to `ms`: false once the connection is gone or the test ends.
    bool Listen(int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            uint8_t piece[8192];
            const int n = m_socket.RecvTimeout(piece, sizeof piece, 5);
            if (n == platform::TcpSocket::kClosed || n == platform::TcpSocket::kError) return false;
            if (n > 0) m_reader.Append(piece, static_cast<std::size_t>(n));
            while (auto frame = m_reader.Next()) {
                if (frame->type == MSG_FILE_PING) Send(vlt::BuildFileKeepAlive());
                if (frame->type == MSG_OLD_FILE_PING) Send(vlt::BuildOldFileKeepAlive());
                if (frame->type == MSG_FILE_START_POS) m_asked = true;
            }
        } while (!m_stop.load() && std::chrono::steady_clock::now() < until);
        return !m_stop.load();
    }
    void Run()
    {
        if (!m_socket.Create() || m_socket.ConnectTimeout("127.0.0.1", m_setup.port, 2000) != 0) return;
        const uint32_t count = Count();
        if (m_setup.old) {
            Send(vlt::BuildOldFileLogin("alice", "bob", 2, m_setup.transferNo, m_setup.notice.value));
            // The older receiver asks for nothing: its links wait for the blocks.
            if (!Listen(50)) return;
        } else {
            Send(vlt::BuildFileLoginRequest("alice", "bob", m_setup.md5, 0, "/raw/sender", 1, 0,
                                            static_cast<uint32_t>(m_setup.bytes.size()), 0));
            while (!m_asked)
                if (!Listen(10)) return;
        }
        switch (m_setup.how) {
        case Sending::CloseHalfWay:
        case Sending::Silent:
            for (uint32_t i = 0; i < count / 2; ++i) SendBlock(i);
            if (m_setup.how == Sending::CloseHalfWay) return m_socket.ShutdownAndClose();
            break;
        case Sending::OtherBytesOnce:
            for (uint32_t i = 0; i < count; ++i) SendBlock(i, i == 0);
            break;
        case Sending::Slow: {
            // One block at the end of each span from the receive's start: the time this sender took to come
            // (the receiver's link notices, the log-in) is part of the first span, not added to it.
            auto due = m_setup.since;
            for (uint32_t i = 0; i < count; ++i) {
                due += std::chrono::milliseconds(m_setup.slowMs);
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
                if (!Listen(static_cast<int>(std::max<int64_t>(left.count(), 0)))) break;
                SendBlock(i);
            }
            break;
        }
        case Sending::Reverse:
        case Sending::SameBlock:
        case Sending::Misnamed:
            while (Listen(20)) {
                if (m_setup.how == Sending::SameBlock) SendBlock(0);
                else if (m_setup.how == Sending::Misnamed)
                    for (uint32_t i = 0; i < count; ++i) SendBlock(i);
                else
                    for (uint32_t i = count - 1; i > 0; --i) SendBlock(i);
            }
            return;
        }
        while (Listen(10)) {
        }
    }

    const Setup m_setup;
    platform::TcpSocket m_socket;
    peer::PeerFrameReader m_reader;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    mutable std::mutex m_sentLock;
    std::vector<std::chrono::steady_clock::time_point> m_sentAt;
    bool m_asked = false;   // the receiver's start position came (the thread's own)
    std::thread m_thread;
};

// The journal of this process's receives names nothing (it is gone once no receive runs).
bool JournalEmpty(const testing_support::TempDir& home)
{
    return !platform::FileExists(home / ("Receiving/" + std::to_string(getpid())));
}

}  // namespace

// A receive whose sender has gone is ended by the receiver itself, in both protocols: the file servers ping
// on and never say that a sender left, so a receive that is not paused and has had no new block (one it had
// not written) for as long as a sender waits for a silent receiver ends as a lost connection would: the
// "网络异常，您中止了“%s”的接收" line, the refusal to the sender, the entry gone, the part files removed,
// nothing under the file's name. A sender slower than that between blocks, but never that long, is not
// given up: its file arrives whole, unless the receive saw no new block for that long after all (a sender held
// up on a loaded machine), which its own record of its last new block shows. No receive waits for ever, asking
// its start position again.
TEST_F(FileTransfer, AReceiveWhoseSenderIsGoneEndsByItself)
{
    TransFileTimings t = FastTimings();
    t.silenceMs = 400;   // the receiver gives its sender up after six of them
    Client alice(server, t), bob(server, t);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    const struct {
        bool old;
        Sending how;
    } cases[] = {{false, Sending::CloseHalfWay}, {false, Sending::Silent},   {false, Sending::Reverse},
                 {false, Sending::SameBlock},    {false, Sending::Misnamed}, {false, Sending::OtherBytesOnce},
                 {false, Sending::Slow},         {true, Sending::CloseHalfWay}, {true, Sending::Silent},
                 {true, Sending::Reverse},       {true, Sending::SameBlock},  {true, Sending::Misnamed},
                 {true, Sending::Slow}};
    uint32_t seed = 70;
    for (const auto& c : cases) {
        const std::string name = std::string(c.old ? "old-" : "new-") + Name(c.how) + ".bin";
        SCOPED_TRACE(name);
        // Twenty blocks of either protocol, the last one short; four for the slow sender, one every 0.6 of the
        // time its receiver waits.
        const std::size_t size = (c.how == Sending::Slow ? 4 : 20) * (c.old ? vlt::kOldBlockSize : vlt::kFileBlockSize) - 700;
        const std::string source = MakeFile(files, name, size, ++seed);
        const std::string target = files / ("in-" + name);
        const int refusals = alice.mainWindow.refusals.load();
        const std::string key = c.old ? alice.OfferOld("bob", source, false) : alice.Offer("bob", source, 0, false);
        // The receive's wait for a new block runs from its start at the earliest.
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(c.old ? bob.AcceptOld(key, target) : bob.Accept(key, target));
        const std::shared_ptr<TRANS_FILE_TASK> task = c.old ? bob.oldTransfers.GetFromTransNodeMap(key) : bob.transfers.GetFromTransNodeMap(key);
        ASSERT_TRUE(task);
        RawSender::Setup setup;
        setup.old = c.old;
        setup.md5 = CVLTDataManager::GetFileMD5(source);
        setup.bytes.resize(size);
        std::ifstream(source, std::ios::binary).read(reinterpret_cast<char*>(setup.bytes.data()), static_cast<std::streamsize>(size));
        setup.how = c.how;
        setup.slowMs = t.GiveUpMs() * 6 / 10;
        setup.since = started;
        if (c.old) {
            // The receiver's link notices reach the sender's client: the sender logs in as the first one says.
            setup.transferNo = static_cast<int32_t>(std::stol(key.substr(key.rfind('-') + 1)));
            ASSERT_TRUE(WaitGui([&] {
                for (const OLD_TRANS_FILE_LINK_INFO& notice : alice.mainWindow.OldNotices())
                    if (notice.transferId == setup.transferNo) {
                        setup.notice = notice;
                        return true;
                    }
                return false;
            }));
            setup.port = server.OldFiles().Port();
        } else {
            // What the sender's client says once it has started its side: the receiver starts its own.
            TRANS_FILE_CONNECT connect;
            vlt::CopyField(connect.account, "alice");
            vlt::CopyField(connect.other, "bob");
            vlt::CopyMd5Field(connect.md5, setup.md5);
            connect.serverIndex = 1;
            alice.link->Exchanges()->SendTransFileConnectResponse(connect);
            setup.port = server.Files().Port();
        }
        RawSender sender(setup);

        const std::string received = "alice:" + vlt::texts::Fill(VLT_TEXT_RECEIVED, name, target);
        const std::string gaveUp = "alice:" + vlt::texts::Fill(VLT_TEXT_NET_STOP_RECEIVE, name);
        ASSERT_TRUE(WaitGui([&] { return HasLine(bob, received) || HasLine(bob, gaveUp); }, 60s)) << sender.BlocksSent() << " blocks sent";
        const bool arrived = !HasLine(bob, gaveUp);
        if (c.how == Sending::Slow && !arrived) {
            // The slow sender is given up only as the receive saw it: a sender held up (a loaded machine) until
            // the receive had had no new block for longer than its wait is given up rightly. The receive's record
            // is of the last block it got (not older than that block's sending), and it waited longer than its
            // wait from there.
            const int64_t last = std::atomic_ref<int64_t>(task->lastNewBlockMs).load();
            const int64_t at = std::atomic_ref<int64_t>(task->gaveUpMs).load();
            ASSERT_NE(at, 0) << "the receive gave up for no new block";
            EXPECT_GT(at - last, t.GiveUpMs()) << "given up early";
            const uint32_t blockSize = c.old ? vlt::kOldBlockSize : vlt::kFileBlockSize;
            const std::size_t got = (GetBytes(task->bytesDone) + blockSize - 1) / blockSize;
            const auto sentAt = sender.SentAt();
            ASSERT_LE(got, sentAt.size());
            auto ms = [](std::chrono::steady_clock::time_point when) {
                return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
            };
            EXPECT_GE(last, ms(got == 0 ? started : sentAt[got - 1])) << got << " blocks got: the record is of the last";
        } else {
            EXPECT_EQ(arrived, c.how == Sending::Slow);
        }
        const std::string ends = arrived ? received : gaveUp;
        EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(t.GiveUpMs())) << "given up early";
        EXPECT_TRUE(WaitGui([&] { return !Running(bob, c.old, key) && KeyOf(bob, c.old, "alice").empty(); }, 10s));
        EXPECT_EQ(CountLines(bob, ends), 1);
        if (arrived) {
            EXPECT_EQ(CVLTDataManager::GetFileMD5(target), setup.md5);
        } else {
            EXPECT_TRUE(WaitGui([&] { return alice.mainWindow.refusals.load() > refusals; })) << "the sender was told";
            EXPECT_FALSE(platform::FileExists(target)) << "nothing under the file's name";
        }
        EXPECT_TRUE(WaitGui([&] { return !platform::FileExists(target + ".part0") && JournalEmpty(home); }));
    }
}

// The sending client of ASenderKilledMidFileIsGivenUpByItsReceiver, in a process of its own.
TEST(FileTransferChild, SendsUntilKilled)
{
    ChildClient child;
    if (!child.Enter("VELINTA_SENDING_CHILD")) GTEST_SKIP() << "runs only as the sending child of FileTransfer.ASenderKilledMidFileIsGivenUpByItsReceiver";
    TransFileTimings paced = FastTimings();
    paced.blockPaceMs = 2;
    if (child.silenceMs > 0) paced.silenceMs = child.silenceMs;
    Client alice(static_cast<uint16_t>(child.filePort), static_cast<uint16_t>(child.oldPort), paced);
    ASSERT_TRUE(alice.LogIn(static_cast<uint16_t>(child.chatPort), "alice", "pa"));
    if (child.old) alice.OfferOld("bob", child.path);
    else alice.Offer("bob", child.path);
    WaitGui([] { return false; }, 120s);   // until the test kills it
}

// A sending client killed in the middle of a file (SIGKILL) is given up by its receiver in both protocols, by
// the receiver's own rule (the servers do not tell it): the "网络异常，…" line, the entry gone, the part files
// removed and the journal of receives ended, nothing under the file's name. No receive stays "receiving"
// for ever, its part on disk.
TEST_F(FileTransfer, ASenderKilledMidFileIsGivenUpByItsReceiver)
{
    TransFileTimings t = FastTimings();
    // The receiver gives its sender up after six silences: long enough that a sender which is only slow (a
    // child under ThreadSanitizer on a busy machine) is not given up before it is killed.
    t.silenceMs = 1000;
    Client bob(server, t);
    ASSERT_TRUE(bob.LogIn(server, "bob", "pb"));
    int n = 0;
    for (const bool old : {false, true}) {
        const std::string name = old ? "sender-killed-old.bin" : "sender-killed-new.bin";
        SCOPED_TRACE(name);
        const std::string source = MakeFile(files, name, 6u << 20, static_cast<uint32_t>(90 + n++));
        const std::string target = files / ("in-" + name);
        const ChildClient fields{home.Path(), source, server.Port(0), server.Files().Port(), server.OldFiles().Port(), old};
        const pid_t child = fields.Start("VELINTA_SENDING_CHILD", "FileTransferChild.SendsUntilKilled");
        ASSERT_GE(child, 0);
        std::string key;
        const bool offered = WaitGui([&] { return !(key = KeyOf(bob, old, "alice")).empty(); }, 30s);
        const bool accepted = offered && (old ? bob.AcceptOld(key, target) : bob.Accept(key, target));
        const bool underWay = accepted && WaitGui([&] { return platform::FileSize(target + ".part0") >= (1 << 20); }, 60s);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        ASSERT_TRUE(underWay) << "offered " << offered << ", accepted " << accepted;
        ASSERT_LT(platform::FileSize(target + ".part0"), 6 << 20) << "the file came whole before the kill";

        const std::string gaveUp = "alice:" + vlt::texts::Fill(VLT_TEXT_NET_STOP_RECEIVE, name);
        ASSERT_TRUE(WaitGui([&] { return HasLine(bob, gaveUp); }, 60s));
        EXPECT_TRUE(WaitGui([&] { return !Running(bob, old, key) && KeyOf(bob, old, "alice").empty(); }, 10s));
        EXPECT_EQ(CountLines(bob, gaveUp), 1);
        EXPECT_TRUE(WaitGui([&] { return !platform::FileExists(target + ".part0") && JournalEmpty(home); }));
        EXPECT_FALSE(platform::FileExists(target)) << "nothing under the file's name";
    }
}

// Two receives of one name at once, in both protocols: bob takes alice's file under its name (its first part
// holds the name, as "接收" does), then carol's file of the same name on that same path, which looks free
// (as the path "另存为" offers does: only the first receive's first part stands there). The second receive
// takes the next free name: each file arrives whole under a name of its own, and its line names it. The two
// used to write the same part files: one file that was neither sender's under the name, or both failed.
TEST_F(FileTransfer, TwoReceivesOfOneNameEachWriteTheirOwnParts)
{
    // alice's blocks are paced: her receive runs on while carol's starts.
    TransFileTimings paced = FastTimings();
    paced.blockPaceMs = 2;
    Client alice(server, paced), bob(server), carol(server);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    ASSERT_TRUE(carol.LogIn(server, "carol", "pc"));
    const std::string inbox = files / "inbox";
    for (const char* folder : {"inbox", "alice", "carol"}) std::filesystem::create_directories(files / folder);
    uint32_t seed = 300;
    for (const bool old : {false, true}) {
        const std::string name = old ? "same-old.bin" : "same-new.bin";
        SCOPED_TRACE(name);
        const std::string fromAlice = MakeFile(files, "alice/" + name, 4u << 20, ++seed);
        const std::string fromCarol = MakeFile(files, "carol/" + name, 1u << 20, ++seed);
        const std::string target = vlt::GetUniqueFilePath(inbox, name, true);
        ASSERT_EQ(target, inbox + "/" + name);
        const std::string aliceKey = old ? alice.OfferOld("bob", fromAlice) : alice.Offer("bob", fromAlice);
        ASSERT_TRUE(old ? bob.AcceptOld(aliceKey, target, true) : bob.Accept(aliceKey, target, true));
        ASSERT_TRUE(WaitGui([&] { return platform::FileSize(target + ".part0") >= (256 << 10); }, 30s));
        const std::string carolKey = old ? carol.OfferOld("bob", fromCarol) : carol.Offer("bob", fromCarol);
        ASSERT_TRUE(old ? bob.AcceptOld(carolKey, target) : bob.Accept(carolKey, target));

        const std::string next = inbox + "/" + vlt::NextUniqueName(name, 0);
        const std::string aliceLine = "alice:" + vlt::texts::Fill(VLT_TEXT_RECEIVED, name, target);
        const std::string carolLine = "carol:" + vlt::texts::Fill(VLT_TEXT_RECEIVED, name, next);
        const auto parts = [&] { return platform::FileSize(target + ".part0") + platform::FileSize(next + ".part0"); };
        EXPECT_TRUE(WaitGuiWhileMoving([&] { return HasLine(bob, aliceLine) && HasLine(bob, carolLine); }, parts, 30s))
            << testing::PrintToString(bob.mainWindow.Lines());
        EXPECT_EQ(CVLTDataManager::GetFileMD5(target), CVLTDataManager::GetFileMD5(fromAlice));
        EXPECT_EQ(CVLTDataManager::GetFileMD5(next), CVLTDataManager::GetFileMD5(fromCarol));
        EXPECT_TRUE(WaitGui([&] { return !Running(bob, old, aliceKey) && !Running(bob, old, carolKey); }, 10s));
        EXPECT_FALSE(platform::FileExists(target + ".part0"));
        EXPECT_FALSE(platform::FileExists(next + ".part0"));
    }
}

// A whole, checked file that can take no name (every name the unique-name rule tries is taken meanwhile)
// keeps its bytes in its part file in both protocols, and the box says so: "接收文件“%s”失败" in the chat,
// the sender told, the part left where it is with the sender's bytes. The older protocol threw them away.
TEST_F(FileTransfer, AFileThatCanTakeNoNameKeepsItsBytesInItsPart)
{
    Client alice(server), bob(server);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    uint32_t seed = 400;
    for (const bool old : {false, true}) {
        const std::string name = old ? "full-old.bin" : "full-new.bin";
        SCOPED_TRACE(name);
        const std::string source = MakeFile(files, name, 10000, ++seed);
        const std::string inbox = files / (old ? "full-old" : "full-new");
        std::filesystem::create_directories(inbox);
        // The name is held by its first part, as "接收" holds it; then every name the rule would try is taken.
        const std::string target = vlt::GetUniqueFilePath(inbox, name, true);
        std::string taken = name;
        for (int n = 0; n < 10000; ++n) {
            ASSERT_TRUE(platform::CreateNewFile(inbox + "/" + taken)) << taken;
            taken = vlt::NextUniqueName(taken, n);
        }
        const int refusals = alice.mainWindow.refusals.load();
        const std::string key = old ? alice.OfferOld("bob", source) : alice.Offer("bob", source);
        ASSERT_TRUE(old ? bob.AcceptOld(key, target, true) : bob.Accept(key, target, true));

        const std::string failed = "alice:" + vlt::texts::Fill(VLT_TEXT_RECEIVE_FAILED, name);
        ASSERT_TRUE(WaitGui([&] { return HasLine(bob, failed); }, 30s)) << testing::PrintToString(bob.mainWindow.Lines());
        EXPECT_TRUE(WaitGui([&] { return !Running(bob, old, key) && KeyOf(bob, old, "alice").empty(); }, 10s));
        EXPECT_TRUE(WaitGui([&] { return alice.mainWindow.refusals.load() > refusals; })) << "the sender was told";
        const std::string box = std::string(vlt::texts::kMergeFailedTitle) + "|" + vlt::texts::kMergeFailed;
        const std::vector<std::string> boxes = bob.shell.Boxes();
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), box), old ? 2 : 1) << "one box for each such receive";
        EXPECT_EQ(CVLTDataManager::GetFileMD5(target + ".part0"), CVLTDataManager::GetFileMD5(source));
        EXPECT_EQ(platform::FileSize(target), 0) << "the files under the names are left alone";
        EXPECT_TRUE(WaitGui([&] { return JournalEmpty(home); })) << "the kept part is no unfinished receive's";
        EXPECT_EQ(CVLTDataManager::GetFileMD5(target + ".part0"), CVLTDataManager::GetFileMD5(source)) << "kept once ended";
    }
}

// A sender that stands still for half the time its receiver waits for a new block (its process stopped, as
// a machine under load or a debugger stops it) and then goes on is waited for, in both protocols: the file
// arrives whole, with no "网络异常，…" line.
TEST_F(FileTransfer, ASenderPausedForHalfTheGiveUpTimeIsWaitedFor)
{
    // Six silences of a second: before the pause the sending child (the receiver's link notices over the chat
    // link, its links' connections and log-ins, then its blocks) has to come within them on a loaded machine.
    TransFileTimings t = FastTimings();
    t.silenceMs = 1000;
    Client bob(server, t);
    ASSERT_TRUE(bob.LogIn(server, "bob", "pb"));
    int n = 0;
    for (const bool old : {false, true}) {
        const std::string name = old ? "sender-paused-old.bin" : "sender-paused-new.bin";
        SCOPED_TRACE(name);
        const std::string source = MakeFile(files, name, 3u << 20, static_cast<uint32_t>(95 + n++));
        const std::string target = files / ("in-" + name);
        ChildClient fields{home.Path(), source, server.Port(0), server.Files().Port(), server.OldFiles().Port(), old};
        fields.silenceMs = t.silenceMs;
        const pid_t child = fields.Start("VELINTA_SENDING_CHILD", "FileTransferChild.SendsUntilKilled");
        ASSERT_GE(child, 0);
        std::string key;
        // The child is a whole test program starting and logging in: on a loaded machine that takes a while.
        const bool offered = WaitGui([&] { return !(key = KeyOf(bob, old, "alice")).empty(); }, 120s);
        const bool accepted = offered && (old ? bob.AcceptOld(key, target) : bob.Accept(key, target));
        const bool underWay = accepted && WaitGui([&] { return platform::FileSize(target + ".part0") >= (1 << 20); }, 60s);
        kill(child, SIGSTOP);
        WaitGui([] { return false; }, std::chrono::milliseconds(t.GiveUpMs() / 2));
        kill(child, SIGCONT);
        const std::string received = "alice:" + vlt::texts::Fill(VLT_TEXT_RECEIVED, name, target);
        const std::string gaveUp = "alice:" + vlt::texts::Fill(VLT_TEXT_NET_STOP_RECEIVE, name);
        const bool ended = underWay && WaitGui([&] { return HasLine(bob, received) || HasLine(bob, gaveUp); }, 60s);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        ASSERT_TRUE(underWay) << "offered " << offered << ", accepted " << accepted;
        ASSERT_TRUE(ended);
        EXPECT_TRUE(HasLine(bob, received)) << testing::PrintToString(bob.mainWindow.Lines());
        EXPECT_EQ(CVLTDataManager::GetFileMD5(target), CVLTDataManager::GetFileMD5(source));
    }
}

// Large files, run by hand: ctest does not run them (--gtest_also_run_disabled_tests
// --gtest_filter='FileTransfer.DISABLED_*' does). 200 MB over the newer protocol (three parts) arrive whole,
// with the sender's MD5, though the file server restarts in the middle of them: every part link reconnects,
// logs in again and goes on from the receiver's start position. The older protocol counts 2,048-byte blocks
// in 16 bits: a file of the 65,535 blocks it can count arrives whole, and a larger one is refused by its
// receiver before anything is sent (the sender's chat window refuses it before offering).
TEST_F(FileTransfer, DISABLED_LargeFilesArriveWholeInBothProtocols)
{
    // The protocol's supervision tick: a reconnection that finds the server not yet back tries again a tick
    // later, so the five attempts span half a second.
    TransFileTimings t = FastTimings();
    t.linkTickMs = 100;
    Client alice(server, t), bob(server, t);
    ASSERT_NO_FATAL_FAILURE(LogIn(alice, bob));
    // The newer protocol, through a restart of the file server.
    const std::string source = MakeFile(files, "large-new.bin", 200000000, 200);
    const std::string md5 = CVLTDataManager::GetFileMD5(source);
    const std::string target = files / "in-large-new.bin";
    const std::string key = alice.Offer("bob", source);
    ASSERT_TRUE(bob.Accept(key, target));
    const auto parts = [&] {
        int64_t bytes = 0;
        for (int i = 0; i < 3; ++i) bytes += std::max<int64_t>(platform::FileSize(target + ".part" + std::to_string(i)), 0);
        return bytes;
    };
    ASSERT_TRUE(WaitGui([&] { return parts() > 60000000; }, 300s));
    const uint16_t port = server.Files().Port();
    const int logins = server.Files().Logins();
    server.Files().Stop();
    ASSERT_TRUE(server.Files().Start(port));
    const std::string received = "alice:" + vlt::texts::Fill(VLT_TEXT_RECEIVED, "large-new.bin", target);
    ASSERT_TRUE(WaitGui([&] { return HasLine(bob, received); }, 600s)) << parts() << " bytes in the parts";
    EXPECT_GE(server.Files().Logins(), logins + 6) << "both sides of the three parts logged in again";
    EXPECT_EQ(platform::FileSize(target), 200000000);
    EXPECT_EQ(CVLTDataManager::GetFileMD5(target), md5);
    CVLTDataManager::DeleteFileByShell(target);
    CVLTDataManager::DeleteFileByShell(source);

    // The older protocol: its largest file arrives; one byte more is refused with the offer.
    const uint32_t largest = 65535u * 2048;
    const std::string oldSource = MakeFile(files, "large-old.bin", largest, 134);
    const std::string oldTarget = files / "in-large-old.bin";
    const std::string oldKey = alice.OfferOld("bob", oldSource);
    ASSERT_TRUE(bob.AcceptOld(oldKey, oldTarget));
    const std::string oldReceived = "alice:" + vlt::texts::Fill(VLT_TEXT_RECEIVED, "large-old.bin", oldTarget);
    ASSERT_TRUE(WaitGui([&] { return HasLine(bob, oldReceived); }, 1200s));
    EXPECT_EQ(platform::FileSize(oldTarget), static_cast<int64_t>(largest));
    EXPECT_EQ(CVLTDataManager::GetFileMD5(oldTarget), CVLTDataManager::GetFileMD5(oldSource));
    CVLTDataManager::DeleteFileByShell(oldTarget);
    CVLTDataManager::DeleteFileByShell(oldSource);

    const std::string tooLarge = files / "too-large-old.bin";
    std::filesystem::resize_file(MakeFile(files, "too-large-old.bin", 1, 1), uint64_t{largest} + 1);
    const std::string refusedKey = alice.OfferOld("bob", tooLarge);
    const std::string refused = "bob:" + vlt::texts::Fill(VLT_TEXT_PEER_REFUSED, "too-large-old.bin");
    EXPECT_TRUE(WaitGui([&] { return HasLine(alice, refused); }, 30s));
    EXPECT_EQ(bob.oldTransfers.GetFromTransNodeMap(refusedKey), nullptr);
}
