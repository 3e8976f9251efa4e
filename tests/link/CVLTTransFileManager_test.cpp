// Transfers of the newer protocol between two transfer managers (the sender's and the receiver's link
// layers) through the test file server, without chat link or windows (the result lines go nowhere): what the
// managers do around the parts' blocks.
#include "link/CVLTTransFileManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "peer/FileServer.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// Alice's file to Bob through one file server: both managers, their tasks, and the file's bytes.
class TwoManagers : public testing::Test {
protected:
    void SetUp() override
    {
        platform::SetProgramDir(m_home.Path());
        ASSERT_TRUE(m_server.Start());
        for (CVLTDataManager* d : {&m_alice, &m_bob}) {
            auto* s = new FILE_SERVER_INFO();
            s->index = 1;
            vlt::CopyField(s->address, "127.0.0.1");
            s->port = m_server.Port();
            d->AddToFileServerMap(s);
        }
    }
    void TearDown() override
    {
        m_sender.reset();
        m_receiver.reset();
        m_server.Stop();
    }

    // Both managers with `timings`, and a file of `size` random bytes cut into parts of `partUnit`.
    void Make(TransFileTimings timings, std::size_t size)
    {
        m_bytes.resize(size);
        std::mt19937 random(5);
        for (char& b : m_bytes) b = static_cast<char>(random());
        ASSERT_TRUE(testing_support::WriteFile(m_home / "source.bin", m_bytes));
        m_md5 = CVLTDataManager::GetFileMD5(m_home / "source.bin");
        m_sender = std::make_unique<CVLTTransFileManager>(m_alice, timings);
        m_receiver = std::make_unique<CVLTTransFileManager>(m_bob, timings);
    }
    std::shared_ptr<TRANS_FILE_TASK> Task(int direction)
    {
        auto t = std::make_shared<TRANS_FILE_TASK>();
        vlt::CopyField(t->sender, "alice");
        vlt::CopyField(t->receiver, "bob");
        t->localPath = direction == 1 ? Target() : m_home / "source.bin";
        vlt::CopyField(t->fileName, "source.bin");
        vlt::CopyField(t->md5, m_md5);
        vlt::CopyField(t->key, Key());
        t->fileSize = static_cast<uint32_t>(m_bytes.size());
        t->direction = direction;
        t->state = direction == 1 ? 3 : 2;
        return t;
    }
    // The receiver's side first, as the connect request reaches it before its answer reaches the sender.
    void StartBoth()
    {
        ASSERT_EQ(m_receiver->StartTransAFile(Task(1)), 0);
        ASSERT_EQ(m_sender->StartTransAFile(Task(0)), 0);
    }
    bool Running() const { return m_receiver->IsRunning(Key()) || m_sender->IsRunning(Key()); }
    std::string Target() const { return m_home / "target.bin"; }
    std::string Key() const { return "alice-bob-" + m_md5; }

    testing_support::TempDir m_home;
    peer::FileServer m_server;
    CVLTDataManager m_alice, m_bob;
    std::unique_ptr<CVLTTransFileManager> m_sender, m_receiver;
    std::string m_bytes, m_md5;
};

}  // namespace

// The end of a transfer is seen when it comes, on both sides: the receiver's parts wake its watcher, which
// checks and merges the file and leaves the file server at once; the server's "finished" wakes the
// sender's; each transfer that ends wakes its manager's reaper. The ticks of the watchers and reapers only
// bound the waits (here they never come while the test runs); they used to be the only way to notice.
TEST_F(TwoManagers, TheEndOfATransferIsSeenWhenItComes)
{
    TransFileTimings timings;
    timings.blockPaceMs = 0;
    timings.checkTickMs = 60000;
    timings.reaperTickMs = 60000;
    timings.partUnit = 64 * 1024;   // three parts
    ASSERT_NO_FATAL_FAILURE(Make(timings, 3 * 64 * 1024 - 1000));
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !Running(); }, 20s));
    EXPECT_EQ(CVLTDataManager::GetFileMD5(Target()), m_md5);
    for (int p = 0; p < 3; ++p) EXPECT_FALSE(platform::FileExists(Target() + ".part" + std::to_string(p)));
}

// The receiver's digest of the file is taken as the parts are written, each later part read from its file
// as far as it is written in order: a block that came wrong, in whichever part, still fails the check and
// every part starts again, and the file arrives whole.
TEST_F(TwoManagers, AWrongBlockInAnyPartStartsThePartsAgain)
{
    TransFileTimings timings;
    timings.blockPaceMs = 1;
    timings.checkTickMs = 2;       // the digest goes on while the blocks come
    timings.reaperTickMs = 10;
    timings.partUnit = 64 * 1024;  // three parts of 16 blocks
    ASSERT_NO_FATAL_FAILURE(Make(timings, 3 * 64 * 1024 - 1000));
    for (int part : {0, 1, 2}) {
        SCOPED_TRACE(part);
        std::remove(Target().c_str());
        m_server.SetCorruptBlockOnce(10, part);
        ASSERT_NO_FATAL_FAILURE(StartBoth());
        ASSERT_TRUE(testing_support::WaitUntil([&] { return !Running(); }, 20s));
        EXPECT_EQ(CVLTDataManager::GetFileMD5(Target()), m_md5);
    }
}
