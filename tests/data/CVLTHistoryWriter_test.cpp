#include "data/CVLTHistoryWriter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

#include "data/CVLTChatHistoryList.h"
#include "foundation/CMD5.h"
#include "foundation/CTimeValue.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "support/ScopedClock.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ScopedClock;
using testing_support::TempDir;

constexpr int32_t kNewYear = 1704067200;
constexpr const char* kWriter = "4242-0123456789abcdef";

// Records of sender 10001: each with its own second and stamp; alike (no stamp, one second: every time text
// "...:001", as from a peer that sends none); or equal in every field.
enum class Kind { Distinct, Alike, Equal };

CVLTChatHistoryInfo Record(int i, Kind kind = Kind::Distinct)
{
    CVLTChatHistoryInfo record;
    record.SetSender("10001", "Ann");
    std::string text;
    switch (kind) {
    case Kind::Distinct:
        record.tmSendTime.SetTime(kNewYear + i);
        record.nMsec = i + 1;
        text = "[bs" + std::to_string(100 + i) + "]line " + std::to_string(i) + "\nsecond (" + std::to_string(i) + ")";
        break;
    case Kind::Alike:
        record.tmSendTime.SetTime(kNewYear);
        record.nMsec = -1;
        text = "alike " + std::to_string(i);
        break;
    case Kind::Equal:
        record.tmSendTime.SetTime(kNewYear);
        record.nMsec = -1;
        text = "equal";
        break;
    }
    record.SetText(text.data(), static_cast<int>(text.size()));
    return record;
}

std::string StoredText(int i, Kind kind = Kind::Distinct) { return CVLTChatHistoryList::RowOf(Record(i, kind)).msg; }

// A user's data folder with its database: the history store writes through the writer; a process before is
// left behind as day files, its journal (or the version before's note) and the rows it committed.
class HistoryWriterTest : public ::testing::Test {
protected:
    HistoryWriterTest()
    {
        CTimeValue::SetTimeZoneBiasForTest(-480);
        std::filesystem::create_directories(m_base + "/usermessages/10001");
        m_db.SetConnectionSource([this] { return Connection(); }, &m_lock);
    }
    ~HistoryWriterTest() override
    {
        m_list.reset();
        CloseConnection();
        CTimeValue::ClearTimeZoneBiasForTest();
    }
    sqlite3* Connection()
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (!m_conn && sqlite3_open((m_base + "/u1.db").c_str(), &m_conn) != SQLITE_OK) {
            sqlite3_close(m_conn);
            m_conn = nullptr;
        }
        return m_conn;
    }
    void CloseConnection()
    {
        m_db.ReleaseStatements();
        if (m_conn) sqlite3_close(m_conn);
        m_conn = nullptr;
    }
    // A fresh folder and database, for each case of a table.
    void Reset()
    {
        m_list.reset();
        CloseConnection();
        std::filesystem::remove_all(m_dir.Path());
        std::filesystem::create_directories(m_base + "/usermessages/10001");
    }
    // The history store of the folder, written while DBFlag is 2: a start of the program.
    CVLTChatHistoryList& List()
    {
        if (!m_list) {
            m_list = std::make_unique<CVLTChatHistoryList>();
            m_list->SetDatabase(&m_db, [] { return true; });
            m_list->SetBaseDir(m_base);
        }
        return *m_list;
    }
    std::vector<std::string> StoredTexts()
    {
        std::vector<CVLTHistoryDatabase::Row> rows;
        m_db.ReadRows("10001", &rows);
        std::vector<std::string> texts;
        for (const auto& row : rows) texts.push_back(row.msg);
        return texts;
    }
    std::vector<std::string> DayFileTexts(const std::string& name = "20240101.dat")
    {
        std::vector<std::string> texts;
        for (const auto& row : CVLTChatHistoryList::RowsOfDayFileBytes(testing_support::ReadFile(DayFile(name)))) texts.push_back(row.msg);
        return texts;
    }
    std::string DayFile(const std::string& name = "20240101.dat") const { return m_base + "/usermessages/10001/" + name; }
    std::string Journal(const std::string& name = kWriter) const { return m_base + "/" + CVLTHistoryWriter::kJournalFolder + "/" + name; }
    std::string Note() const { return m_base + "/" + CVLTHistoryWriter::kNoteName; }
    // The files of the journals' folder.
    std::vector<std::string> Journals() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(m_base + "/" + CVLTHistoryWriter::kJournalFolder, ec))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // Records as a process writes them into one day file, and the journal lines naming them (numbered from 1).
    static std::pair<std::string, std::vector<CVLTHistoryWriter::JournalLine>> Written(int count, Kind kind)
    {
        std::string bytes;
        std::vector<CVLTHistoryWriter::JournalLine> lines;
        for (int i = 0; i < count; ++i) {
            const std::string record = CVLTChatHistoryList::FormatRecord(Record(i, kind));
            lines.push_back({static_cast<uint64_t>(i + 1), {0, "10001", "20240101.dat"}, bytes.size(), record.size(),
                             CMD5(record.data(), record.size()).ToString()});
            bytes += record;
        }
        return {bytes, lines};
    }

    TempDir m_dir;
    std::string m_base = m_dir.Path() + "/data";
    std::recursive_mutex m_lock;
    sqlite3* m_conn = nullptr;
    CVLTHistoryDatabase m_db;
    const ScopedClock m_clock{ScopedClock::At(kNewYear)};
    std::unique_ptr<CVLTChatHistoryList> m_list;
};

// A process killed before it committed everything left its day file, its journal and, in the database, the
// rows it committed with its place. The next start puts in exactly the rows past that place, also when the
// records share sender and time text or are equal in every field, skips lines that name no record of their
// day file (one written just before the kill, one whose bytes are another's) and lines not of a journal;
// then the journal and the place go, and a second look finds nothing.
TEST_F(HistoryWriterTest, AnEndedProcessesJournalPutsInExactlyTheRowsPastItsPlace)
{
    const struct {
        const char* what;
        Kind kind;
        int place;              // rows 1..place are in with their place; -1: no place (nothing committed)
        bool strayLines;        // lines naming no record, lines not of a journal, a last line cut short
    } cases[] = {
        {"nothing committed", Kind::Distinct, -1, false},
        {"a place in the middle", Kind::Distinct, 3, false},
        {"every row in", Kind::Distinct, 6, false},
        {"records sharing sender and time text", Kind::Alike, 2, false},
        {"records equal in every field", Kind::Equal, 4, false},
        {"lines that name no record and lines not of a journal", Kind::Alike, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        auto [bytes, lines] = Written(6, c.kind);
        std::string journal;
        for (const auto& line : lines) journal += CVLTHistoryWriter::JournalText(line);
        if (c.strayLines) {
            const std::string other = CVLTChatHistoryList::FormatRecord(Record(9, Kind::Alike));
            // A record named before a kill that never went in, and one whose place holds another's bytes.
            journal += CVLTHistoryWriter::JournalText({7, {0, "10001", "20240101.dat"}, bytes.size(), other.size(), CMD5(other.data(), other.size()).ToString()});
            journal += CVLTHistoryWriter::JournalText({8, {0, "10001", "20240101.dat"}, 0, other.size(), CMD5(other.data(), other.size()).ToString()});
            journal += "bad line\n9\t0\t../x\t20240101.dat\t0\t10\t" + std::string(32, 'a') + "\n10\t0\t10001\t20240101.dat";
            bytes += other.substr(0, 20);   // and the day file's tail cut by the kill
        }
        ASSERT_TRUE(testing_support::WriteFile(DayFile(), bytes));
        platform::MakeDirs(m_base + "/" + CVLTHistoryWriter::kJournalFolder);
        ASSERT_TRUE(testing_support::WriteFile(Journal(), journal));
        std::vector<std::string> expected;
        for (int i = 0; i < 6; ++i) expected.push_back(StoredText(i, c.kind));
        if (c.place >= 0) {
            std::vector<CVLTHistoryDatabase::Row> rows;
            for (int i = 0; i < c.place; ++i) rows.push_back(CVLTChatHistoryList::RowOf(Record(i, c.kind)));
            const CVLTHistoryDatabase::Progress progress{kWriter, c.place};
            ASSERT_TRUE(m_db.InsertBatch({"10001"}, {{"10001", rows}}, CVLTHistoryDatabase::CreateText::SingleQuoted, "test", &progress));
        }

        EXPECT_EQ(List().ReconcileDatabase(), 6 - std::max(c.place, 0));
        EXPECT_EQ(StoredTexts(), expected);
        EXPECT_TRUE(Journals().empty());
        int64_t seq = 0;
        EXPECT_EQ(m_db.ReadProgress(kWriter, &seq), CVLTHistoryDatabase::ProgressRead::None);
        EXPECT_EQ(List().ReconcileDatabase(), 0);
        // The rows put in are those the process would have written, texts and all.
        std::vector<CVLTHistoryDatabase::Row> back;
        m_db.ReadRows("10001", &back);
        ASSERT_EQ(back.size(), 6u);
        const CVLTHistoryDatabase::Row written = CVLTChatHistoryList::RowOf(Record(5, c.kind));
        EXPECT_EQ(back[5].ename + back[5].cname + back[5].timec + back[5].font,
                  written.ename + written.cname + written.timec + written.font);
    }
}

// A damaged journal or place never ends a start nor puts a row in twice: a journal of random bytes (with lines
// naming places past the day file's end and lengths no record has) names nothing and goes; a journal whose
// place in the database is no number a writer wrote is set aside, as which of its rows are in cannot be known.
TEST_F(HistoryWriterTest, ADamagedJournalOrPlaceNeverPutsARowInTwice)
{
    enum class Damage { RandomBytes, Place };
    const struct {
        const char* what;
        Damage damage;
    } cases[] = {
        {"a journal of random bytes", Damage::RandomBytes},
        {"a place that is no number", Damage::Place},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        auto [bytes, lines] = Written(4, Kind::Alike);
        ASSERT_TRUE(testing_support::WriteFile(DayFile(), bytes));
        std::vector<CVLTHistoryDatabase::Row> rows;
        for (int i = 0; i < 4; ++i) rows.push_back(CVLTChatHistoryList::RowOf(Record(i, Kind::Alike)));
        const CVLTHistoryDatabase::Progress progress{kWriter, 2};
        ASSERT_TRUE(m_db.InsertBatch({"10001"}, {{"10001", {rows[0], rows[1]}}}, CVLTHistoryDatabase::CreateText::SingleQuoted, "test", &progress));
        std::string journal;
        if (c.damage == Damage::RandomBytes) {
            std::mt19937 random(7);
            for (int i = 0; i < 1 << 20; ++i) journal += static_cast<char>(random() % 11 == 0 ? '\n' : random() % 11 == 1 ? '\t' : random());
            journal += "3\t0\t10001\t20240101.dat\t999999\t40\t" + lines[2].md5 + "\n4\t0\t10001\t20240101.dat\t0\t999999999\t" + lines[3].md5 + "\n";
        } else {
            for (const auto& line : lines) journal += CVLTHistoryWriter::JournalText(line);
            ASSERT_EQ(sqlite3_exec(Connection(), "UPDATE \"HistoryWriter:Progress\" SET SEQ='two';", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        platform::MakeDirs(m_base + "/" + CVLTHistoryWriter::kJournalFolder);
        ASSERT_TRUE(testing_support::WriteFile(Journal(), journal));

        EXPECT_EQ(List().ReconcileDatabase(), 0);
        EXPECT_EQ(StoredTexts(), (std::vector<std::string>{StoredText(0, Kind::Alike), StoredText(1, Kind::Alike)}));
        EXPECT_EQ(Journals(), c.damage == Damage::Place ? std::vector<std::string>{std::string(kWriter) + ".bad"} : std::vector<std::string>{});
        // The start goes on: what is written now goes in.
        ASSERT_TRUE(List().WriteHistory("10001", Record(5), 0));
        List().FlushDatabase();
        EXPECT_EQ(StoredTexts().size(), 3u);
    }
}

// Two copies of the program on one folder and account: the second copy's start finds the first's journal held
// and leaves it, though its rows wait (the first's commit is held up here); each copy puts in its own rows,
// and every record of the day file is in the database once.
TEST_F(HistoryWriterTest, TwoCopiesOnOneFolderPutInEachRecordOnce)
{
    CVLTChatHistoryList& first = List();
    std::unique_lock<std::recursive_mutex> held(m_lock);   // the first copy's commit waits for it
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(first.WriteHistory("10001", Record(i), 0));

    std::recursive_mutex secondLock;
    sqlite3* secondConn = nullptr;
    ASSERT_EQ(sqlite3_open((m_base + "/u1.db").c_str(), &secondConn), SQLITE_OK);
    sqlite3_busy_timeout(secondConn, 5000);
    {
        CVLTHistoryDatabase secondDb;
        secondDb.SetConnectionSource([secondConn] { return secondConn; }, &secondLock);
        CVLTChatHistoryList second;
        second.SetDatabase(&secondDb, [] { return true; });
        second.SetBaseDir(m_base);
        EXPECT_EQ(second.ReconcileDatabase(), 0);
        for (int i = 3; i < 5; ++i) ASSERT_TRUE(second.WriteHistory("10001", Record(i), 0));
        second.FlushDatabase();
        second.StopDatabaseWriter();
        secondDb.ReleaseStatements();
    }
    sqlite3_close(secondConn);
    held.unlock();
    first.FlushDatabase();

    std::vector<std::string> stored = StoredTexts(), written = DayFileTexts();
    std::sort(stored.begin(), stored.end());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written.size(), 5u);
    EXPECT_EQ(stored, written);
    // And a later start finds nothing left out.
    m_list.reset();
    EXPECT_EQ(List().ReconcileDatabase(), 0);
    EXPECT_EQ(StoredTexts().size(), 5u);
}

// The note the version before left ("HistoryPending.txt", a place per day file and no process) is taken over
// once: the records from its places on go in as far as the database lacks rows equal to them in every field,
// so records sharing sender and time text are told apart, and a place whose rows are all in puts nothing in
// again, whatever the table's newest row is.
TEST_F(HistoryWriterTest, TheVersionBeforesNoteIsTakenOverWithoutPuttingARowInTwice)
{
    const struct {
        const char* what;
        Kind kind;
        int committed;          // records 0 .. committed-1 have their rows
        int notedFrom;          // the note names record notedFrom on
        bool newerRow;          // the table's newest row is none of the day file's
        std::string junk;       // note lines that are not of a note
    } cases[] = {
        {"nothing committed", Kind::Distinct, 0, 0, false, ""},
        {"a commit whose note was not rewritten yet", Kind::Distinct, 3, 1, false, ""},
        {"records sharing sender and time text", Kind::Alike, 2, 0, false, ""},
        {"records equal in every field", Kind::Equal, 2, 1, false, ""},
        {"every row in, the table's newest row another's", Kind::Distinct, 5, 0, true, ""},
        {"a note with lines that are not its", Kind::Distinct, 2, 0, false, "0\t../x\t20240101.dat\t0\nbad line\n1\t10001\tnot-a-day\t3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        std::string bytes;
        uint64_t offset = 0;
        for (int i = 0; i < 5; ++i) {
            if (i == c.notedFrom) offset = bytes.size();
            bytes += CVLTChatHistoryList::FormatRecord(Record(i, c.kind));
        }
        ASSERT_TRUE(testing_support::WriteFile(DayFile(), bytes));
        std::vector<CVLTHistoryDatabase::Row> rows;
        std::vector<std::string> expected;
        for (int i = 0; i < c.committed; ++i) {
            rows.push_back(CVLTChatHistoryList::RowOf(Record(i, c.kind)));
            expected.push_back(StoredText(i, c.kind));
        }
        if (c.newerRow) {
            rows.push_back(CVLTChatHistoryList::RowOf(Record(9)));
            expected.push_back(StoredText(9));
        }
        for (int i = c.committed; i < 5; ++i) expected.push_back(StoredText(i, c.kind));
        ASSERT_TRUE(m_db.CreateTable("10001", CVLTHistoryDatabase::CreateText::SingleQuoted, nullptr));
        if (!rows.empty()) {
            ASSERT_TRUE(m_db.InsertRows("10001", rows, CVLTHistoryDatabase::CreateText::SingleQuoted, "test"));
        }
        ASSERT_TRUE(testing_support::WriteFile(Note(), c.junk + "0\t10001\t20240101.dat\t" + std::to_string(offset) + "\n"));

        EXPECT_EQ(List().ReconcileDatabase(), 5 - c.committed);
        EXPECT_EQ(StoredTexts(), expected);
        EXPECT_FALSE(platform::FileExists(Note()));
        m_list.reset();
        EXPECT_EQ(List().ReconcileDatabase(), 0);
    }
}

// A note or a journal far larger than one can grow (a damaged file; sparse here) is set aside with its name
// and ".bad", nothing of it read, and the start goes on: what is written next goes in.
TEST_F(HistoryWriterTest, ANoteOrJournalLargerThanOneCanGrowIsSetAsideAndTheStartGoesOn)
{
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"the version before's note", Note()},
        {"a journal", Journal()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        platform::MakeDirs(m_base + "/" + CVLTHistoryWriter::kJournalFolder);
        ASSERT_TRUE(testing_support::WriteFile(c.path, "0\t10001\t20240101.dat\t0\n"));
        std::filesystem::resize_file(c.path, uintmax_t{64} << 30);
        ASSERT_TRUE(List().WriteHistory("10001", Record(0), 0));
        List().FlushDatabase();
        EXPECT_EQ(StoredTexts(), std::vector<std::string>{StoredText(0)});
        EXPECT_FALSE(platform::FileExists(c.path));
        EXPECT_TRUE(platform::FileExists(c.path + ".bad"));
        std::filesystem::remove(c.path + ".bad");
    }
}

// Rows the database does not take (another connection holds its write lock, or the file was deleted under
// the connection) are never counted as in: nothing of their batch stays, and they go in later, once each, in
// order: when the lock goes, or, when the program ended meanwhile, at its next start.
TEST_F(HistoryWriterTest, RowsTheDatabaseDoesNotTakeGoInLaterOnce)
{
    enum class Fault { Locked, LockedThenEnded, LockGoneThenEnded, Deleted };
    const struct {
        const char* what;
        Fault fault;
    } cases[] = {
        {"another connection holds the write lock", Fault::Locked},
        {"the program ends while the lock is held", Fault::LockedThenEnded},
        {"the program ends after the lock went, before the writer's pause is over", Fault::LockGoneThenEnded},
        {"the database file was deleted under the connection", Fault::Deleted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        ASSERT_TRUE(List().WriteHistory("10001", Record(0), 0));
        List().FlushDatabase();
        ASSERT_EQ(StoredTexts().size(), 1u);
        sqlite3* other = nullptr;
        if (c.fault == Fault::Deleted) {
            ASSERT_TRUE(std::filesystem::remove(m_base + "/u1.db"));
        } else {
            ASSERT_EQ(sqlite3_open((m_base + "/u1.db").c_str(), &other), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        for (int i = 1; i < 6; ++i) ASSERT_TRUE(List().WriteHistory("10001", Record(i), 0));
        List().FlushDatabase();
        std::vector<std::string> expected;
        for (int i = c.fault == Fault::Deleted ? 1 : 0; i < 6; ++i) expected.push_back(StoredText(i));
        if (c.fault == Fault::Locked) {
            EXPECT_EQ(StoredTexts().size(), 1u);
            ASSERT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
            EXPECT_TRUE(testing_support::WaitUntil([&] { return StoredTexts().size() >= 6; }, 20s));
        } else if (c.fault == Fault::LockGoneThenEnded) {
            EXPECT_EQ(StoredTexts().size(), 1u);
            ASSERT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
            m_list.reset();
            EXPECT_EQ(StoredTexts(), expected) << "the end put in what waited";
        } else {
            m_list.reset();
            if (other) {
                ASSERT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
            }
            CloseConnection();   // a new start opens the database anew (a new file, when it was deleted)
            EXPECT_EQ(List().ReconcileDatabase(), 5);
        }
        sqlite3_close(other);
        EXPECT_EQ(StoredTexts(), expected);
        List().FlushDatabase();
        m_list.reset();
        EXPECT_EQ(List().ReconcileDatabase(), 0);
        EXPECT_EQ(StoredTexts(), expected);
    }
}

// The rows go in by the writer's thread, many to a commit: once it has caught up every record has its row,
// in the order written, and the journal names nothing; when the store leaves the folder the journal goes.
TEST_F(HistoryWriterTest, RowsOfRecordsWrittenFromSeveralThreadsAllGoInAndTheJournalEmpties)
{
    constexpr int kPerThread = 300;
    CVLTChatHistoryList& list = List();
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([&list, t] {
            for (int i = 0; i < kPerThread; ++i) EXPECT_TRUE(list.WriteHistory("10001", Record(t * kPerThread + i), 0));
        });
    for (auto& w : writers) w.join();
    List().FlushDatabase();
    EXPECT_EQ(StoredTexts(), DayFileTexts());
    EXPECT_EQ(StoredTexts().size(), 3u * kPerThread);
    const std::vector<std::string> journals = Journals();
    ASSERT_EQ(journals.size(), 1u);
    EXPECT_EQ(platform::FileSize(Journal(journals[0])), 0);
    m_list.reset();
    EXPECT_TRUE(Journals().empty());
}

// Run by the next test only, in a child process: a copy of the program writing alike records "<tag>-N" into
// the folder's history (VELINTA_TEST_FOLDER) as fast as it can until it is killed.
TEST(HistoryWriterKills, DISABLED_ChildWritesUntilKilled)
{
    const char* folder = std::getenv("VELINTA_TEST_FOLDER");
    const char* tag = std::getenv("VELINTA_TEST_TAG");
    ASSERT_TRUE(folder && tag);
    CTimeValue::SetTimeZoneBiasForTest(-480);
    const ScopedClock clock{ScopedClock::At(kNewYear)};
    std::recursive_mutex lock;
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open((std::string(folder) + "/u1.db").c_str(), &conn), SQLITE_OK);
    sqlite3_busy_timeout(conn, 3000);
    CVLTHistoryDatabase db;
    db.SetConnectionSource([conn] { return conn; }, &lock);
    CVLTChatHistoryList list;
    list.SetDatabase(&db, [] { return true; });
    list.SetBaseDir(folder);
    // Bounded, in case its parent is gone: a copy is killed within seconds.
    const auto until = std::chrono::steady_clock::now() + 120s;
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        CVLTChatHistoryInfo record = Record(0, Kind::Alike);
        const std::string text = std::string(tag) + "-" + std::to_string(i);
        record.SetText(text.data(), static_cast<int>(text.size()));
        ASSERT_TRUE(list.WriteHistory("10001", record, 0));
    }
}

// kill -9 at random moments of two copies of the program writing one conversation's day file at once (each
// start taking over what the copies before left): afterwards the database holds every record of the day
// file once, though every record shares sender and time text.
TEST_F(HistoryWriterTest, KillsAtRandomMomentsOfTwoCopiesLeaveTheDatabaseEqualToTheDayFile)
{
    constexpr int kRounds = 6;
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string self = platform::ExecutablePath();
    auto grown = [this] { return platform::FileSize(DayFile()); };
    for (int round = 0; round < kRounds; ++round) {
        pid_t copies[2];
        for (int k = 0; k < 2; ++k) {
            copies[k] = platform::SpawnDetached(self, {self, "--gtest_also_run_disabled_tests", "--gtest_filter=HistoryWriterKills.DISABLED_ChildWritesUntilKilled"},
                                                {"VELINTA_TEST_FOLDER=" + m_base, "VELINTA_TEST_TAG=r" + std::to_string(round) + "c" + std::to_string(k)});
            ASSERT_GT(copies[k], 0);
        }
        for (int k = 0; k < 2; ++k) {
            // Each copy is killed once the day file has grown by a random number of bytes (up to some 400
            // records) since.
            const int64_t target = std::max<int64_t>(grown(), 0) + std::uniform_int_distribution<int64_t>(1, 60000)(random);
            EXPECT_TRUE(testing_support::WaitUntil([&] { return grown() >= target; }, 60s));
            ASSERT_EQ(kill(copies[k], SIGKILL), 0);
            int status = 0;
            waitpid(copies[k], &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status)) << "the copy ended by itself";
        }
    }
    const size_t before = StoredTexts().size();
    const int putIn = List().ReconcileDatabase();
    std::vector<std::string> stored = StoredTexts(), written = DayFileTexts();
    std::cout << written.size() << " records written by " << 2 * kRounds << " copies killed at random; " << before
              << " rows in after the last kill, " << putIn << " put in by the next start\n";
    std::sort(stored.begin(), stored.end());
    std::sort(written.begin(), written.end());
    EXPECT_TRUE(std::adjacent_find(written.begin(), written.end()) == written.end()) << "a record written twice";
    EXPECT_EQ(stored.size(), written.size());
    EXPECT_TRUE(stored == written) << "the database and the day file disagree";
    EXPECT_TRUE(Journals().empty());
}

TEST(CVLTHistoryWriterFormats, JournalLinesAreWrittenAndReadAsTheyStand)
{
    const CVLTHistoryWriter::JournalLine line{17, {1, "777", "20240102.dat"}, 120, 95, "0123456789abcdef0123456789abcdef"};
    const std::string text = CVLTHistoryWriter::JournalText(line);
    EXPECT_EQ(text, "17\t1\t777\t20240102.dat\t120\t95\t0123456789abcdef0123456789abcdef\n");
    EXPECT_EQ(CVLTHistoryWriter::ParseJournalLine(std::string_view(text).substr(0, text.size() - 1)), line);
    const std::string md5(32, 'a');
    for (const std::string& bad : std::vector<std::string>{"0\t1\t777\t20240102.dat\t120\t95\t" + md5, "1\t2\t777\t20240102.dat\t120\t95\t" + md5,
                                  "1\t1\t../x\t20240102.dat\t120\t95\t" + md5, "1\t1\t777\tx.dat\t120\t95\t" + md5,
                                  "1\t1\t777\t20240102.dat\t-1\t95\t" + md5, "1\t1\t777\t20240102.dat\t1234567890123456\t95\t" + md5,
                                  "1\t1\t777\t20240102.dat\t120\t0\t" + md5, "1\t1\t777\t20240102.dat\t120\t95\t" + std::string(32, 'A'),
                                  "1\t1\t777\t20240102.dat\t120\t95", "1\t1\t777\t20240102.dat\t120\t95\t" + md5 + "\tx", ""})
        EXPECT_EQ(CVLTHistoryWriter::ParseJournalLine(bad), std::nullopt) << bad;
    // The version before's note: a place named twice keeps its smaller offset; what is not a line of it is skipped.
    EXPECT_EQ(CVLTHistoryWriter::ParseNote("0\t10001\t20240101.dat\t120\n1\t777\t20240102.dat\t0\n0\t10001\t20240101.dat\t80\n"
                                           "2\t10001\t20240101.dat\t1\n0\t10001\t20240101.dat\t-1\n0\t10001\t20240101.dat\t99999999999999999999\n"),
              (std::map<CVLTHistoryWriter::Place, uint64_t>{{{0, "10001", "20240101.dat"}, 80}, {{1, "777", "20240102.dat"}, 0}}));
}

}  // namespace
