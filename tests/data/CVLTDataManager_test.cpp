/*
 * Runs a CVLTDataManager object through its life: threads, resource unpacking, links, presence,
 * user folder and history database. The fixture gives each test its own program directory, an
 * error log and a fake shell that records message boxes, and shuts the manager down afterwards.
 * Fake links count their deletions in counters outside themselves, so a test can still read the
 * count when the link is gone. Database tests log in first, because the path of the database
 * follows from the local user id, and they need the user's data folder to exist before a
 * connection can open.
 */
#include "data/CVLTDataManager.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "data/FakeShellServices.h"
#include "data/ZipFixture.h"
#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "platform/Resource.h"
#include "support/TestSupport.h"

using testing_support::TempDir;

namespace {

// The counter belongs to the test and must outlive the link. TearDown calls Uninit after the
// test's locals are gone, so a test has to get its link deleted before it ends.
struct FakeUserLink : IVLTUserLink {
    std::atomic<int>* deleted;
    std::atomic<int> sent{0};
    explicit FakeUserLink(std::atomic<int>* d) : deleted(d) {}
    ~FakeUserLink() override { ++*deleted; }
    int SendOnlineState() override { return ++sent; }
};

struct FakeFileLink : IVLTTransFileLink {
    std::atomic<int>* deleted;
    explicit FakeFileLink(std::atomic<int>* d) : deleted(d) {}
    ~FakeFileLink() override { ++*deleted; }
};

// The program directory is set first, as the manager takes its paths from it, and the log stays
// open until Uninit has finished so that late errors can still be written.
class DataManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetProgramDir(m_dir.Path());
        CQDLogManager::InitLog(m_dir.Path());
        m_dm.SetShellServices(&m_shell);
    }
    void TearDown() override
    {
        m_dm.Uninit();
        CQDLogManager::UninitLog();
    }

    // Everything the error channel received so far.
    std::string ErrorLog() const
    {
        std::string all;
        // With an error code the iterator does not throw when the folder is missing: the loop then
        // has nothing to visit and the result is empty. The order of the files is not defined, so
        // tests search for single entries.
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_dir / "Log/Error", ec))
            if (e.is_regular_file()) all += testing_support::ReadFile(e.path().string());
        return all;
    }

    void LogInAs(const char* account)
    {
        // Only the account is filled in; that is enough for the user folder and database path when
        // no login name is set.
        USER_DETAIL_INFO me;
        vlt::CopyField(me.user.account, account);
        m_dm.SetOwnUserInfo(me);
    }

    int64_t CountRows(const char* table)
    {
        // Returns -1 when there is no such table or no database, which cannot be mistaken for a
        // real count. The name is joined into the text because SQL parameters cannot stand for a
        // table.
        sqlite3_stmt* st = nullptr;
        const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
        if (sqlite3_prepare_v2(m_dm.GetHistoryDB(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return -1;
        int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    }

    // Members are destroyed in reverse order, so the manager goes first, while the shell it points
    // to and the folder object still exist.
    TempDir m_dir;
    testing_support::FakeShellServices m_shell;
    CVLTDataManager m_dm;
};

// GBK texts the tests look for.
const std::string kTitleWarning = "\xCC\xE1\xCA\xBE\xBE\xAF\xB8\xE6";
const std::string kDBOpenFailed = "\xC1\xAC\xBD\xD3\xCA\xFD\xBE\xDD\xBF\xE2\xCA\xA7\xB0\xDC\xA3\xA1";
// Built from the constant above, so it must stay below it: constants in one file are initialised
// in the order they are written.
const std::string kDBOpenFailedRestart = kDBOpenFailed + "\xC7\xEB\xD6\xD8\xD0\xC2\xC6\xF4\xB6\xAF\xA3\xA1";
// Starts with two spaces, which separate it from the caller's name in the log line.
const std::string kDBOpenFailedLog = "\x20\x20\xC1\xAC\xBD\xD3\xCA\xFD\xBE\xDD\xBF\xE2\xCA\xA7\xB0\xDC";

}  // namespace

// One object is reused for all rounds, so Uninit must leave it in a state from which Init can
// start again, although IsClosing was true in between. TearDown then calls Uninit once more on a
// stopped manager.
TEST_F(DataManagerTest, InitAndUninitStartAndStopTheThreadsAHundredTimes)
{
    for (int round = 0; round < 100; ++round) {
        m_dm.Init();
        ASSERT_TRUE(m_dm.AreThreadsRunning()) << round;
        m_dm.Uninit();
        ASSERT_FALSE(m_dm.AreThreadsRunning()) << round;
        ASSERT_TRUE(m_dm.IsClosing());
    }
}

TEST_F(DataManagerTest, InitWithoutConfigurationUnpacksTheArchiveAndWritesTheDefaultScaling)
{
    // The program carries this archive while the test runs (and no longer once it has ended).
    const std::string zip = testing_support::MakeZip(
        m_dir / "a.zip", {{"Picture/", ""}, {"Picture/waitpic.gif", "GIF89a"}, {"Face/0.gif", "face"}});
    const platform::ResourceEntry table[] = {
        {"archive.zip", reinterpret_cast<const unsigned char*>(zip.data()), zip.size()}, {nullptr, nullptr, 0}};
    // Declared after the archive bytes and the table, so it is destroyed before them and never
    // refers to freed data.
    const platform::ResourceRegistrar registrar(table);

    m_dm.SetShellServices(nullptr);   // no screen
    // Init unpacks by itself, or waits for the unpack start-up began on a worker; a program folder changed
    // after that start gets its own unpack.
    const struct { const char* name; bool started; bool movedAfter; } cases[] = {
        {"by Init", false, false}, {"started first", true, false}, {"started, folder moved", true, true}};
    for (const auto& c : cases) {
        // A fresh folder for each case, so neither a configuration nor unpacked pictures from an
        // earlier case can satisfy the checks.
        const std::string home = m_dir / c.name;
        platform::SetProgramDir(home);
        if (c.started) m_dm.StartResourceUnpack();
        if (c.movedAfter) platform::SetProgramDir(home + " (moved)");
        // Read after the possible move: the files must appear in the folder that is current when
        // Init runs. In the third case that is not the folder the early unpack was started for.
        const std::string used = platform::ProgramDir();
        m_dm.Init();
        EXPECT_TRUE(m_dm.AreThreadsRunning()) << c.name;
        EXPECT_EQ(testing_support::ReadFile(used + "/users/System/Picture/waitpic.gif"), "GIF89a") << c.name;
        EXPECT_EQ(testing_support::ReadFile(used + "/users/System/Face/0.gif"), "face") << c.name;
        // The default of -1 tells a missing entry from a written 100.
        EXPECT_EQ(platform::GetPrivateProfileInt("options", "DPI", -1, used + "/VLTClient.ini"), 100) << c.name;
        m_dm.Uninit();
    }
    platform::SetProgramDir(m_dir.Path());
}

TEST_F(DataManagerTest, ScalingComesFromTheScreen)
{
    // The percentage is relative to 96 dpi: 120 * 100 / 96 = 125. A screen that reports 0 counts
    // as 96 and gives 100.
    const struct { int dpi; int percent; } cases[] = {{96, 100}, {120, 125}, {144, 150}, {0, 100}};
    for (const auto& c : cases) {
        // The 0 is replaced here because that case is meant for WriteDPIToIni, which gets it from
        // the shell below.
        EXPECT_EQ(CVLTDataManager::DpiToPercent(c.dpi == 0 ? 96 : c.dpi), c.percent);
        m_shell.dpi = c.dpi;
        m_dm.WriteDPIToIni();
        EXPECT_EQ(platform::GetPrivateProfileInt("options", "DPI", -1, m_dir / "VLTClient.ini"), c.percent) << c.dpi;
    }
}

TEST_F(DataManagerTest, UninitDeletesTheLinksAndEmptiesTheMaps)
{
    m_dm.Uninit();   // before any log-in: nothing to delete
    std::atomic<int> deleted{0};
    m_dm.Init();
    // SetUserLink and the calls after it take over the objects; the test deletes none of them.
    // Uninit must delete both links, which brings the counter to 2.
    m_dm.SetUserLink(new FakeUserLink(&deleted));
    m_dm.SetTransFileLink(new FakeFileLink(&deleted));
    m_dm.AddToGroupMap(new GROUP_INFO);
    m_dm.AddToFileServerMap(new FILE_SERVER_INFO);
    m_dm.Uninit();
    EXPECT_EQ(deleted.load(), 2);
    EXPECT_EQ(m_dm.GetUserLink(), nullptr);
    EXPECT_EQ(m_dm.GetTransFileLink(), nullptr);
    EXPECT_EQ(m_dm.GetMaxGroupID(), 0);
    EXPECT_EQ(m_dm.GetFromFileServerMap(0), nullptr);
}

TEST_F(DataManagerTest, ARetiredFileLinkGoesOnAWorkerNeverOnTheRetiringThread)
{
    // A link's threads may be waiting on the thread that retires it (a version check's receive thread waits
    // for the GUI's answer to its message box while the GUI retires the check's link). The link must go
    // elsewhere: here its stop waits until the retiring thread has returned, as those threads would.
    // Shared with the links, so that a link still going after a failed round never reaches freed memory.
    struct Counts {
        std::atomic<bool> returned{false};
        std::atomic<int> onRetiring{0};
        std::atomic<int> gone{0};
    };
    struct WaitingLink : IVLTTransFileLink {
        std::shared_ptr<Counts> counts;
        std::thread::id retiring;
        ~WaitingLink() override
        {
            if (std::this_thread::get_id() == retiring) ++counts->onRetiring;
            // The wait is limited, so a link deleted on the retiring thread makes the test fail
            // instead of hanging. It would then hold up RetireTransFileLink for two seconds, above
            // the one second allowed below.
            testing_support::WaitUntil([this] { return counts->returned.load(); }, std::chrono::seconds(2));
            ++counts->gone;
        }
    };
    constexpr int kRounds = 50;
    const auto counts = std::make_shared<Counts>();
    for (int round = 0; round < kRounds; ++round) {
        // Reset before the next link exists. The previous one has finished by now, because each
        // round ends by waiting for it.
        counts->returned = false;
        auto* link = new WaitingLink;
        link->counts = counts;
        link->retiring = std::this_thread::get_id();
        // From here on the manager owns the link, so its fields are filled in before.
        m_dm.SetTransFileLink(link);
        const auto start = std::chrono::steady_clock::now();
        m_dm.RetireTransFileLink(link);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << round;
        counts->returned = true;
        EXPECT_EQ(m_dm.GetTransFileLink(), nullptr);
        // The count must reach this round's number before the flag is cleared again, or the old
        // link would go on waiting into the next round.
        ASSERT_TRUE(testing_support::WaitUntil([&] { return counts->gone.load() == round + 1; }, std::chrono::seconds(5)));
    }
    EXPECT_EQ(counts->onRetiring.load(), 0);
}

// The worker takes a hold and reports it, then a second thread calls Uninit. Uninit may not return
// or delete the link until the worker has let go; only then are both threads joined and the
// deletion counted.
TEST_F(DataManagerTest, UninitWaitsForTheHoldsOnTheChatLink)
{
    std::atomic<int> deleted{0};
    m_dm.Init();
    auto* link = new FakeUserLink(&deleted);
    m_dm.SetUserLink(link);
    std::atomic<bool> holding{false}, release{false}, uninitDone{false};
    std::thread worker([&] {
        // The hold lasts until the end of the lambda, so it also covers the call on the link after
        // the release.
        CVLTDataManager::UserLinkHold hold = m_dm.HoldUserLink();
        EXPECT_EQ(hold.Get(), link);
        holding = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        hold.Get()->SendOnlineState();   // the link is still there while held
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread closer([&] {
        m_dm.Uninit();
        uninitDone = true;
    });
    // Gives the closing thread time to enter Uninit and come to a stop at the hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(uninitDone.load());
    EXPECT_EQ(deleted.load(), 0);
    release = true;
    worker.join();
    closer.join();
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_FALSE(m_dm.HoldUserLink());   // a later worker finds no link and stops
}

// The second argument of SetOnlineState decides whether the link sends the state. The last state
// is the one held before going offline: 2 followed by 0 stores 2, and a further 0 does not replace
// it with 0.
TEST_F(DataManagerTest, PresenceRules)
{
    std::atomic<int> deleted{0};
    auto* link = new FakeUserLink(&deleted);
    m_dm.SetUserLink(link);

    m_dm.SetOnlineState(2, 0);
    m_dm.SetOnlineState(0, 0);
    EXPECT_EQ(m_dm.GetLastOnlineState(), 2);   // busy is what comes back after being offline
    m_dm.SetOnlineState(0, 0);
    EXPECT_EQ(m_dm.GetLastOnlineState(), 2);   // offline again keeps it
    EXPECT_EQ(link->sent.load(), 0);

    m_dm.SetOnlineState(0, 1);                 // already offline: still sent, last state unchanged
    EXPECT_EQ(link->sent.load(), 1);
    EXPECT_EQ(m_dm.GetLastOnlineState(), 2);
    EXPECT_EQ(m_dm.GetOnlineState(), 0);

    m_dm.SetLastOnlineState(3);
    EXPECT_EQ(m_dm.GetLastOnlineState(), 3);
    m_dm.SetUserLink(nullptr);   // deleted while its counter still lives
    EXPECT_EQ(deleted.load(), 1);
}

TEST_F(DataManagerTest, TheLocalUserIdIsAPlainFolderName)
{
    // The login name is used when it is a valid folder name, otherwise the account, and when
    // neither is valid the id is empty. "../x" with account 8201 therefore gives 8201, and ".."
    // for both gives nothing.
    const struct { const char* loginName; const char* account; const char* id; } cases[] = {
        {"", "8201", "8201"},
        {"alice", "8201", "alice"},
        {"../x", "8201", "8201"},     // a typed name that would leave users/
        {"..\\x", "8201", "8201"},
        {"a/b", "8201", "8201"},
        {"..", "..", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        m_dm.SetLoginName(c.loginName);
        LogInAs(c.account);
        EXPECT_EQ(m_dm.GetLocalUserID(), c.id) << c.loginName << "/" << c.account;
    }
    LogInAs("8201");
    m_dm.SetLoginName("");
    EXPECT_EQ(m_dm.GetUserDir(), m_dir / "users/8201");
}

TEST_F(DataManagerTest, AnEmptyStatementDoesNothing)
{
    LogInAs("8201");
    // The second argument chooses between running at once and running as a job; both must return
    // before the database is opened. The data folder is missing, so an attempt to open it would
    // have shown a box.
    m_dm.ExecSQL("", false, "t");
    m_dm.ExecSQL("", true, "t");
    EXPECT_TRUE(m_dm.WaitForSQLJobs(1000));
    EXPECT_EQ(m_shell.BoxCount(), 0);
    EXPECT_FALSE(platform::FileExists(m_dir / "users/8201/data/8201.db"));
}

TEST_F(DataManagerTest, AnUnopenableDatabaseIsShownLoggedAndTriedAgain)
{
    // SQLite creates a missing database file but not a missing folder, which is what makes the
    // first attempt fail.
    LogInAs("8201");   // users/8201/data does not exist yet
    m_dm.ExecSQL("CREATE TABLE t (a)", false, "CVLTTest::Create");
    ASSERT_EQ(m_shell.BoxCount(), 1);
    EXPECT_EQ(m_shell.Box(0).text, kDBOpenFailed);
    EXPECT_EQ(m_shell.Box(0).title, kTitleWarning);
    EXPECT_EQ(m_shell.Box(0).iconKind, 1);
    EXPECT_EQ(m_shell.Box(0).buttons, 1);
    EXPECT_NE(ErrorLog().find("CVLTTest::Create" + kDBOpenFailedLog), std::string::npos);
    EXPECT_EQ(m_dm.GetHistoryDB(), nullptr);

    // Once the folder exists the same statement works without a restart, so a failed attempt must
    // not be remembered.
    ASSERT_TRUE(platform::MakeDirs(m_dir / "users/8201/data"));
    m_dm.ExecSQL("CREATE TABLE t (a)", false, "CVLTTest::Create");
    m_dm.ExecSQL("INSERT INTO t VALUES (1)", false, "CVLTTest::Insert");
    // Still the one box from the first statement: the GetHistoryDB call that returned null did not
    // add another.
    EXPECT_EQ(m_shell.BoxCount(), 1);
    EXPECT_EQ(CountRows("t"), 1);
    EXPECT_TRUE(platform::FileExists(m_dir / "users/8201/data/8201.db"));
}

TEST_F(DataManagerTest, TheSettingsShowTheirOwnBoxWhenTheDatabaseCannotOpen)
{
    LogInAs("8201");
    m_dm.m_UserOptions.DBFlag = 0;
    m_dm.ApplyAutoRunAndOpenDB();   // history kept in files only: nothing to open
    EXPECT_EQ(m_shell.BoxCount(), 0);
    // With this value the database is needed. The folder is still missing, so opening fails, and
    // the box has a longer text than the one ExecSQL shows.
    m_dm.m_UserOptions.DBFlag = 2;
    m_dm.ApplyAutoRunAndOpenDB();
    ASSERT_EQ(m_shell.BoxCount(), 1);
    EXPECT_EQ(m_shell.Box(0).text, kDBOpenFailedRestart);
}

TEST_F(DataManagerTest, AFailingJobLogsAndFreesItself)
{
    LogInAs("8201");
    ASSERT_TRUE(platform::MakeDirs(m_dir / "users/8201/data"));
    m_dm.ExecSQL("INSERT INTO missing VALUES (1)", true, "CVLTTest::Job");
    // The job must count as finished even though its statement failed, and the log is read only
    // after that.
    ASSERT_TRUE(m_dm.WaitForSQLJobs(5000));
    EXPECT_NE(ErrorLog().find("CVLTTest::Job   : no such table: missing"), std::string::npos) << ErrorLog();
    m_dm.ExecSQL("INSERT INTO missing VALUES (1)", false, "CVLTTest::Inline");
    // A statement run at once is logged with one space before the colon, a job with three, so the
    // two searches differ on purpose.
    EXPECT_NE(ErrorLog().find("CVLTTest::Inline : no such table: missing"), std::string::npos);
}

TEST_F(DataManagerTest, TwentyJobsFromTwoThreadsShareOneConnection)
{
    LogInAs("8201");
    ASSERT_TRUE(platform::MakeDirs(m_dir / "users/8201/data"));
    // Many threads asking at once get one connection.
    std::vector<std::thread> askers;
    // Protects only the set. GetHistoryDB is called outside it, so that the threads really compete
    // for the first opening.
    std::mutex lock;
    std::set<sqlite3*> seen;
    for (int i = 0; i < 4; ++i)
        askers.emplace_back([&] {
            sqlite3* db = m_dm.GetHistoryDB();
            std::lock_guard<std::mutex> guard(lock);
            seen.insert(db);
        });
    for (auto& t : askers) t.join();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_NE(*seen.begin(), nullptr);

    // Runs at once and not as a job, so the table exists before the writers queue their inserts.
    m_dm.ExecSQL("CREATE TABLE t (a)", false, "CVLTTest::Create");
    std::vector<std::thread> writers;
    // The writers insert 0 to 9 and 100 to 109, twenty rows in all. ExecSQL only queues them, so
    // joining the writers is not enough and the jobs are waited for separately.
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 10; ++i)
                m_dm.ExecSQL("INSERT INTO t VALUES (" + std::to_string(w * 100 + i) + ")", true, "CVLTTest::Insert");
        });
    for (auto& t : writers) t.join();
    ASSERT_TRUE(m_dm.WaitForSQLJobs(10000));
    EXPECT_EQ(CountRows("t"), 20);
    EXPECT_EQ(m_dm.GetHistoryDB(), *seen.begin());
}

// The values are passed as pointers, so the strings must live until the call returns. The text
// would end the statement and drop the table if it were joined into the SQL; the count of 1 shows
// that the table is still there with its row.
TEST_F(DataManagerTest, BoundStatementsKeepQuotesAsText)
{
    LogInAs("8201");
    ASSERT_TRUE(platform::MakeDirs(m_dir / "users/8201/data"));
    ASSERT_TRUE(m_dm.ExecSQLBind("CREATE TABLE t (a TEXT)", {}, "CVLTTest::Create"));
    const std::string text = "it's \"x\"); DROP TABLE t; --";
    ASSERT_TRUE(m_dm.ExecSQLBind("INSERT INTO t VALUES (?)", {&text}, "CVLTTest::Insert"));
    EXPECT_EQ(CountRows("t"), 1);
    EXPECT_FALSE(m_dm.ExecSQLBind("INSERT INTO nowhere VALUES (?)", {&text}, "CVLTTest::Insert"));
}

// One call must feed all three getters: account, user type and online state come from the same
// record.
TEST_F(DataManagerTest, SetUserInfoKeepsTheOwnRecord)
{
    USER_DETAIL_INFO me;
    vlt::CopyField(me.user.account, "8201");
    me.user.userType = 3;
    me.user.state = 1;
    m_dm.SetUserInfo(me);
    EXPECT_EQ(m_dm.GetOwnAccount(), "8201");
    EXPECT_EQ(m_dm.GetUserType(), 3);
    EXPECT_EQ(m_dm.GetOnlineState(), 1);
}
