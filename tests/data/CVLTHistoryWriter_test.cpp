#include "data/CVLTHistoryWriter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "data/CVLTChatHistoryList.h"
#include "data/CVLTDataManager.h"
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
// left behind as its day files and what it put into the database.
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
    // The history store of the folder, written while DBFlag is 2: a start of the program (its data manager,
    // whose import merges backup day files into the same store).
    CVLTChatHistoryList& List() { return Program().GetChatHistoryList(); }
    CVLTDataManager& Program()
    {
        if (!m_list) {
            m_list = std::make_unique<CVLTDataManager>();
            m_list->GetChatHistoryList().SetDatabase(&m_db, [] { return true; });
            m_list->GetChatHistoryList().SetBaseDir(m_base);
        }
        return *m_list;
    }
    // The import's merge of a backup day file holding `record` into the day file `name` of 10001.
    void ImportMerge(const CVLTChatHistoryInfo& record, const std::string& name = "20240101.dat")
    {
        const std::string backup = m_dir.Path() + "/backup/" + name;
        std::filesystem::create_directories(m_dir.Path() + "/backup");
        ASSERT_TRUE(testing_support::WriteFile(backup, CVLTChatHistoryList::FormatRecord(record)));
        ASSERT_EQ(Program().MergeLogfiles("10001", name, backup, DayFile(name), 0), 0);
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
    // The bytes of records as a process writes them into one day file.
    static std::string Written(int from, int to, Kind kind = Kind::Distinct)
    {
        std::string bytes;
        for (int i = from; i < to; ++i) bytes += CVLTChatHistoryList::FormatRecord(Record(i, kind));
        return bytes;
    }
    void Exec(const std::string& sql)
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        ASSERT_EQ(sqlite3_exec(Connection(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(Connection());
    }
    // Another process holding the database's write lock.
    struct OtherProcess {
        explicit OtherProcess(const std::string& path)
        {
            EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        ~OtherProcess() { Release(); }
        void Release()
        {
            if (!db) return;
            sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            db = nullptr;
        }
        sqlite3* db = nullptr;
    };
    std::string DbPath() const { return m_base + "/u1.db"; }
    // The recall notice of Record(which): "[ch000]" and the recall record, the recalled message's time at
    // byte 28, its stamp at 32.
    static CVLTChatHistoryInfo RecallNotice(int which)
    {
        std::string text = "[ch000]" + std::string(36, '\0');
        const CVLTChatHistoryInfo recalled = Record(which);
        const int32_t time = recalled.tmSendTime.GetTime(), stamp = recalled.nMsec;
        std::memcpy(text.data() + 7 + 28, &time, 4);
        std::memcpy(text.data() + 7 + 32, &stamp, 4);
        CVLTChatHistoryInfo notice;
        notice.SetSender("10001", "Ann");
        notice.SetText(text.data(), static_cast<int>(text.size()));
        return notice;
    }
    // The texts of a conversation's rows, and of the records of all its day files, each sorted.
    std::vector<std::string> SortedStoredTexts(const std::string& contact = "10001")
    {
        std::vector<CVLTHistoryDatabase::Row> rows;
        m_db.ReadRows(contact, &rows);
        std::vector<std::string> texts;
        for (const auto& row : rows) texts.push_back(row.msg);
        std::sort(texts.begin(), texts.end());
        return texts;
    }
    std::vector<std::string> SortedDayFileTexts(const std::string& contact = "10001")
    {
        std::vector<std::string> texts;
        std::error_code ec;
        for (const auto& day : std::filesystem::directory_iterator(m_base + "/usermessages/" + contact, ec))
            for (const auto& row : CVLTChatHistoryList::RowsOfDayFileBytes(testing_support::ReadFile(day.path().string())))
                texts.push_back(row.msg);
        std::sort(texts.begin(), texts.end());
        return texts;
    }
    // The rows equal the day files' records, none twice; and a later start finds nothing to change.
    void ExpectEqualToTheDayFiles(size_t records, const std::string& contact = "10001")
    {
        const std::vector<std::string> stored = SortedStoredTexts(contact);
        EXPECT_EQ(stored, SortedDayFileTexts(contact));
        EXPECT_EQ(stored.size(), records);
        m_list.reset();
        CloseConnection();
        EXPECT_EQ(List().ReconcileDatabase(), 0);
        EXPECT_EQ(SortedStoredTexts(contact), SortedDayFileTexts(contact));
    }
    std::string Places() const { return "\"" + std::string(CVLTHistoryDatabase::kPlacesTable) + "\""; }
    std::string RowsTable() const { return "\"" + std::string(CVLTHistoryDatabase::kRowsTable) + "\""; }
    // The IDs of a conversation's rows in order: a conversation put in again gets new ones.
    std::vector<int64_t> RowIds(const std::string& contact = "10001")
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        std::vector<int64_t> ids;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(Connection(), ("SELECT ID FROM \"" + contact + "\" ORDER BY ID;").c_str(), -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st, 0));
        sqlite3_finalize(st);
        return ids;
    }
    static CVLTHistoryWriter::FileStamp StampAt(const std::string& path)
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? CVLTHistoryWriter::StampOf(st) : CVLTHistoryWriter::FileStamp{};
    }
    // Writes `bytes` into the file where it stands (the same file, as a tool that writes into it does), once the
    // file system's clock has left the file's times: a change in the same step of that clock would keep the
    // file's stamp, which only the next start's read of the whole file sees through.
    static void ChangeInPlace(const std::string& path, const std::string& bytes)
    {
        const CVLTHistoryWriter::FileStamp was = StampAt(path);
        ASSERT_NE(was.ino, 0) << path;
        ASSERT_TRUE(testing_support::WaitUntil([&] {
            struct timespec now {};
            ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
            return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec > std::max(was.mtime, was.ctime);
        }));
        ASSERT_TRUE(testing_support::WriteFile(path, bytes));
        const CVLTHistoryWriter::FileStamp is = StampAt(path);
        ASSERT_EQ(is.ino, was.ino) << "not the same file";
        ASSERT_FALSE(is == was) << "the change left the stamp as it was";
    }

    TempDir m_dir;
    std::string m_base = m_dir.Path() + "/data";
    std::recursive_mutex m_lock;
    sqlite3* m_conn = nullptr;
    CVLTHistoryDatabase m_db;
    const ScopedClock m_clock{ScopedClock::At(kNewYear)};
    std::unique_ptr<CVLTDataManager> m_list;   // the program while it runs
};


// Two copies of the program on one folder and account: the first copy's transaction is held up while the
// second starts and writes; whoever puts rows in reads the day file past the place the database keeps, so
// every record of the day file is in the database once.
TEST_F(HistoryWriterTest, TwoCopiesOnOneFolderPutInEachRecordOnce)
{
    CVLTChatHistoryList& first = List();
    std::unique_lock<std::recursive_mutex> held(m_lock);   // the first copy's transaction waits for it
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(first.WriteHistory("10001", Record(i), 0));

    std::recursive_mutex secondLock;
    sqlite3* secondConn = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &secondConn), SQLITE_OK);
    sqlite3_busy_timeout(secondConn, 5000);
    {
        CVLTHistoryDatabase secondDb;
        secondDb.SetConnectionSource([secondConn] { return secondConn; }, &secondLock);
        CVLTChatHistoryList second;
        second.SetDatabase(&secondDb, [] { return true; });
        second.SetBaseDir(m_base);
        second.ReconcileDatabase();
        for (int i = 3; i < 5; ++i) ASSERT_TRUE(second.WriteHistory("10001", Record(i), 0));
        second.FlushDatabase();
        second.StopDatabaseWriter();
        secondDb.ReleaseStatements();
    }
    sqlite3_close(secondConn);
    held.unlock();
    first.FlushDatabase();

    EXPECT_EQ(DayFileTexts().size(), 5u);
    EXPECT_EQ(StoredTexts(), DayFileTexts());
    // And a later start finds nothing left out.
    m_list.reset();
    EXPECT_EQ(List().ReconcileDatabase(), 0);
    EXPECT_EQ(StoredTexts(), DayFileTexts());
}

// What the database does not take (another process holds it, the program ends meanwhile, it was deleted, it
// is full) goes in later, once: after the lock went, at the program's end, or at the next start. A new
// database file holds what the day files hold.
TEST_F(HistoryWriterTest, RowsTheDatabaseDoesNotTakeGoInLaterOnce)
{
    enum class Fault { Locked, LockedThenEnded, LockGoneThenEnded, Deleted, Full };
    const struct {
        const char* what;
        Fault fault;
    } cases[] = {
        {"another connection holds the write lock", Fault::Locked},
        {"the program ends while the lock is held", Fault::LockedThenEnded},
        {"the program ends after the lock went, before the writer's pause is over", Fault::LockGoneThenEnded},
        {"the database file was deleted under the connection", Fault::Deleted},
        {"the database cannot grow", Fault::Full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        ASSERT_TRUE(List().WriteHistory("10001", Record(0), 0));
        List().FlushDatabase();
        ASSERT_EQ(StoredTexts().size(), 1u);
        std::optional<OtherProcess> other;
        if (c.fault == Fault::Deleted) {
            ASSERT_TRUE(std::filesystem::remove(DbPath()));
        } else if (c.fault == Fault::Full) {
            Exec("PRAGMA max_page_count=" + std::to_string(std::filesystem::file_size(DbPath()) / 4096) + ";");
        } else {
            other.emplace(DbPath());
        }
        for (int i = 1; i < 60; ++i) ASSERT_TRUE(List().WriteHistory("10001", Record(i), 0));
        List().FlushDatabase();
        if (c.fault == Fault::Locked || c.fault == Fault::Full) {
            EXPECT_LT(StoredTexts().size(), 60u);
            if (other) other->Release();
            if (c.fault == Fault::Full) Exec("PRAGMA max_page_count=1000000;");
            EXPECT_TRUE(testing_support::WaitUntil([&] { return StoredTexts().size() >= 60; }, 20s));
        } else if (c.fault == Fault::LockGoneThenEnded) {
            EXPECT_EQ(StoredTexts().size(), 1u);
            other->Release();
            m_list.reset();
            EXPECT_EQ(StoredTexts(), DayFileTexts()) << "the end put in what waited";
        } else {
            m_list.reset();
            if (other) other->Release();
            CloseConnection();   // a new start opens the database anew (a new file, when it was deleted)
            EXPECT_EQ(List().ReconcileDatabase(), c.fault == Fault::Deleted ? 60 : 59);
        }
        EXPECT_EQ(StoredTexts(), DayFileTexts());
        List().FlushDatabase();
        m_list.reset();
        EXPECT_EQ(List().ReconcileDatabase(), 0);
        EXPECT_EQ(StoredTexts(), DayFileTexts());
        EXPECT_EQ(StoredTexts().size(), 60u);
    }
}

// The rows go in by the writer's thread, many to a transaction: once it has caught up every record has its
// row, in the order written.
TEST_F(HistoryWriterTest, RowsOfRecordsWrittenFromSeveralThreadsAllGoIn)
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
}

// The end of the program while the writer's pass is under way: a day file told after that pass took what was
// told (another conversation's message, written in the end's last moments) goes in at the end too, not at the
// next start.
TEST_F(HistoryWriterTest, TheEndPutsInWhatWasToldWhileAPassWasUnderWay)
{
    std::filesystem::create_directories(m_base + "/usermessages/10002");
    CVLTChatHistoryList& list = List();
    ASSERT_TRUE(list.WriteHistory("10001", Record(0), 0));
    list.FlushDatabase();
    // The writer's next transaction waits at its connection until the gate opens.
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool armed = true, asked = false, open = false;
    m_db.SetConnectionSource([&] {
        std::unique_lock<std::mutex> gate(gateLock);
        if (armed) {
            armed = false;
            asked = true;
            gateChanged.notify_all();
            gateChanged.wait(gate, [&] { return open; });
        }
        return Connection();
    }, &m_lock);
    ASSERT_TRUE(list.WriteHistory("10001", Record(1), 0));
    {
        std::unique_lock<std::mutex> gate(gateLock);
        ASSERT_TRUE(gateChanged.wait_for(gate, 10s, [&] { return asked; })) << "no pass began";
    }
    ASSERT_TRUE(list.WriteHistory("10002", Record(2), 0));
    std::thread end([&list] { list.StopDatabaseWriter(); });
    // The end is asked for before the pass goes on (were it later, the pass after would take the file anyway).
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard<std::mutex> gate(gateLock);
        open = true;
    }
    gateChanged.notify_all();
    end.join();
    EXPECT_EQ(SortedStoredTexts("10001"), SortedDayFileTexts("10001"));
    EXPECT_EQ(SortedStoredTexts("10002"), (std::vector<std::string>{StoredText(2)})) << "what was told during the last pass waits for the next start";
}

// A day file rewritten while rows of it wait for a database another process holds (a peer's recall, the
// import's merge putting a backup record before them), or changed between runs (a record removed by hand, one
// byte changed, the file cut before its place, a rewrite cut by a kill): once the database is free, it holds
// exactly the day file's records, in their order, and the recalled message is neither in the day file nor in
// the database.
TEST_F(HistoryWriterTest, ADayFileRewrittenWhileRowsWaitLeavesTheDatabaseEqualToIt)
{
    enum class Change { Recall, RecallOfAWaitingRow, ImportMerge, HandRemoval, ByteChanged, CutBeforeThePlace, NewFileInPlace };
    const struct {
        const char* what;
        Change change;
        bool betweenRuns;
        size_t records;
    } cases[] = {
        {"a recall of a row that is in, while another process holds the database", Change::Recall, false, 9},
        {"a recall of a row that waits", Change::RecallOfAWaitingRow, false, 9},
        {"the import's merge puts a backup record before waiting ones", Change::ImportMerge, false, 11},
        {"a record removed by hand between runs", Change::HandRemoval, true, 9},
        {"one byte of an early record changed by hand between runs", Change::ByteChanged, true, 10},
        {"the file cut before its place between runs", Change::CutBeforeThePlace, true, 3},
        {"a rewrite cut by a kill left a shorter file", Change::NewFileInPlace, true, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(List().WriteHistory("10001", Record(i), 0));
        List().FlushDatabase();
        ASSERT_EQ(StoredTexts().size(), 5u);
        std::optional<OtherProcess> other(std::in_place, DbPath());
        for (int i = 5; i < 10; ++i) ASSERT_TRUE(List().WriteHistory("10001", Record(i), 0));
        if (c.betweenRuns) m_list.reset();   // the rows wait for the next start
        std::string removed;
        switch (c.change) {
        case Change::Recall:
        case Change::RecallOfAWaitingRow: {
            const int which = c.change == Change::Recall ? 2 : 7;
            removed = StoredText(which);
            ASSERT_TRUE(List().DeleteHistory("10001", RecallNotice(which), 0));
            break;
        }
        case Change::ImportMerge: {
            CVLTChatHistoryInfo backup = Record(20);
            backup.tmSendTime.SetTime(kNewYear + 3);
            ASSERT_NO_FATAL_FAILURE(ImportMerge(backup));
            break;
        }
        case Change::HandRemoval: {
            const std::string bytes = testing_support::ReadFile(DayFile());
            const size_t from = Written(0, 1).size(), to = Written(0, 2).size();
            removed = StoredText(1);
            ASSERT_TRUE(testing_support::WriteFile(DayFile(), bytes.substr(0, from) + bytes.substr(to)));
            break;
        }
        case Change::ByteChanged: {
            std::string bytes = testing_support::ReadFile(DayFile());
            const size_t at = bytes.find("line 1");
            ASSERT_NE(at, std::string::npos);
            bytes[at] = 'L';
            removed = StoredText(1);
            ASSERT_TRUE(testing_support::WriteFile(DayFile(), bytes));
            break;
        }
        case Change::CutBeforeThePlace:
            ASSERT_TRUE(testing_support::WriteFile(DayFile(), Written(0, 3)));
            removed = StoredText(4);
            break;
        case Change::NewFileInPlace:
            ASSERT_TRUE(testing_support::WriteFile(DayFile(), Written(0, 2) + Written(3, 10)));
            removed = StoredText(2);
            break;
        }
        other->Release();
        if (c.betweenRuns) {
            CloseConnection();
            List().ReconcileDatabase();
        }
        List().FlushDatabase();
        EXPECT_EQ(StoredTexts(), DayFileTexts());
        EXPECT_EQ(StoredTexts().size(), c.records);
        if (!removed.empty()) {
            const std::vector<std::string> stored = StoredTexts();
            EXPECT_EQ(std::count(stored.begin(), stored.end(), removed), 0);
        }
        // A later start finds nothing to change.
        m_list.reset();
        EXPECT_EQ(List().ReconcileDatabase(), 0);
        EXPECT_EQ(StoredTexts(), DayFileTexts());
    }
}

// A day file that cannot be read is not at its end: nothing of it goes in and its place stays, and once it
// can be read again its rows go in, once.
TEST_F(HistoryWriterTest, ADayFileThatCannotBeReadIsTriedAgainLater)
{
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(List().WriteHistory("10001", Record(i), 0));
    List().FlushDatabase();
    {
        OtherProcess other(DbPath());
        for (int i = 3; i < 6; ++i) ASSERT_TRUE(List().WriteHistory("10001", Record(i), 0));
        m_list.reset();   // the program ends while the database is held: the rows wait
    }
    ASSERT_EQ(StoredTexts().size(), 3u);
    // A folder in the day file's place: opened, but every read fails.
    std::filesystem::rename(DayFile(), DayFile() + ".aside");
    std::filesystem::create_directory(DayFile());
    EXPECT_EQ(List().ReconcileDatabase(), 0);
    EXPECT_EQ(StoredTexts().size(), 3u);
    std::filesystem::remove(DayFile());
    std::filesystem::rename(DayFile() + ".aside", DayFile());
    List().FlushDatabase();   // tried again at once
    EXPECT_EQ(StoredTexts(), DayFileTexts());
    EXPECT_EQ(StoredTexts().size(), 6u);
}

// Records a run that was killed wrote without their rows (the kill came before its transaction) go in at the
// next start, once, also when the same message is then written again after them (a stored message the server
// hands out again); the place the database keeps lowered, dropped or damaged puts no row in twice.
TEST_F(HistoryWriterTest, RowsGoInOnceWhateverThePlaceSays)
{
    enum class Place { KilledBeforeTheTransaction, WrittenAgain, Lowered, LoweredConsistently, Dropped, Damaged, TablesDropped };
    const struct {
        const char* what;
        Place place;
    } cases[] = {
        {"records written before a kill, their rows not in", Place::KilledBeforeTheTransaction},
        {"the same message written again after them", Place::WrittenAgain},
        {"the place lowered", Place::Lowered},
        {"the place lowered to an earlier record, its digest and count with it", Place::LoweredConsistently},
        {"the place dropped", Place::Dropped},
        {"the place damaged", Place::Damaged},
        {"the places' table dropped", Place::TablesDropped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        for (int i = 0; i < 9; ++i) ASSERT_TRUE(List().WriteHistory("10001", Record(i, Kind::Alike), 0));
        List().FlushDatabase();
        m_list.reset();
        ASSERT_EQ(StoredTexts().size(), 9u);
        const std::string places = "\"" + std::string(CVLTHistoryDatabase::kPlacesTable) + "\"";
        switch (c.place) {
        case Place::KilledBeforeTheTransaction:
        case Place::WrittenAgain:
            ASSERT_TRUE(testing_support::WriteFile(DayFile(), testing_support::ReadFile(DayFile()) + Written(9, 12, Kind::Alike)));
            break;
        case Place::Lowered:
            Exec("UPDATE " + places + " SET OFFSET=OFFSET/2;");
            break;
        case Place::LoweredConsistently: {
            const std::string bytes = Written(0, 3, Kind::Alike);
            Exec("UPDATE " + places + " SET OFFSET=" + std::to_string(bytes.size()) + ", RECORDS=3, DIGEST=" +
                 std::to_string(static_cast<int64_t>(CVLTHistoryDatabase::Fnv64(CVLTHistoryDatabase::kFnvStart, bytes.data(), bytes.size()))) + ";");
            break;
        }
        case Place::Dropped:
            Exec("DELETE FROM " + places + ";");
            break;
        case Place::Damaged:
            Exec("UPDATE " + places + " SET OFFSET='x';");
            break;
        case Place::TablesDropped:
            Exec("DROP TABLE " + places + ";");
            break;
        }
        CloseConnection();
        List().ReconcileDatabase();
        if (c.place == Place::WrittenAgain) {
            ASSERT_TRUE(List().WriteHistory("10001", Record(11, Kind::Alike), 0));
        }
        List().FlushDatabase();
        EXPECT_EQ(StoredTexts(), DayFileTexts());
        const size_t records = c.place == Place::WrittenAgain ? 13u : c.place == Place::KilledBeforeTheTransaction ? 12u : 9u;
        EXPECT_EQ(StoredTexts().size(), records);
    }
}

// A database an earlier build wrote (rows of records, no places) keeps the rows of its day files' records (put
// in again from them, now named as theirs), and what is written from then on goes in, also a record written
// before the writer first met the database.
TEST_F(HistoryWriterTest, ADatabaseWithoutPlacesKeepsItsRowsAndTakesWhatComesAfter)
{
    ASSERT_TRUE(testing_support::WriteFile(DayFile(), Written(0, 4)));
    ASSERT_TRUE(testing_support::WriteFile(DayFile("20231231.dat"), Written(10, 12)));
    std::vector<CVLTHistoryDatabase::Row> rows;
    for (int i : {10, 11, 0, 1, 2, 3}) rows.push_back(CVLTChatHistoryList::RowOf(Record(i)));
    ASSERT_TRUE(m_db.InsertRows("10001", rows, CVLTHistoryDatabase::CreateText::DoubleQuoted, "test"));
    CVLTChatHistoryList& list = List();
    {
        std::unique_lock<std::recursive_mutex> held(m_lock);   // the writer meets the database after the write
        ASSERT_TRUE(list.WriteHistory("10001", Record(4), 0));
    }
    List().FlushDatabase();
    EXPECT_EQ(List().ReconcileDatabase(), 0);
    ASSERT_TRUE(List().WriteHistory("10001", Record(5), 0));
    List().FlushDatabase();
    std::vector<std::string> expected;
    for (int i : {10, 11, 0, 1, 2, 3, 4, 5}) expected.push_back(StoredText(i));
    EXPECT_EQ(StoredTexts(), expected);
}
// A database made elsewhere (by a build whose places did not name their rows, or without the program's tables)
// is made to name its rows at its first start: the records it had not taken yet go in then, and from then on a
// day file it holds rows of is followed exactly: the import's merge of a backup into it, a recall while another
// process holds the database, its place dropped.
TEST_F(HistoryWriterTest, ADatabaseMadeElsewhereFollowsItsDayFilesExactly)
{
    enum class Made { PlacesNamingNoRows, NoProgramTables };
    enum class Then { Nothing, ImportMerge, RecallWhileHeld, PlaceDropped };
    const struct {
        const char* what;
        Then then;
        size_t records;
    } thens[] = {
        {"nothing more", Then::Nothing, 8},
        {"the import merges a backup record into a day file", Then::ImportMerge, 9},
        {"a recall while another process holds the database", Then::RecallWhileHeld, 8},
        {"a day file's place dropped", Then::PlaceDropped, 8},
    };
    for (const Made made : {Made::PlacesNamingNoRows, Made::NoProgramTables}) {
        for (const auto& t : thens) {
            SCOPED_TRACE(std::string(made == Made::PlacesNamingNoRows ? "an earlier build's places; " : "no program tables; ") + t.what);
            Reset();
            // Two day files; the database holds the rows of the first and of four of the second's six records
            // (the last two were written, then the program was killed).
            ASSERT_TRUE(testing_support::WriteFile(DayFile("20231231.dat"), Written(10, 12)));
            ASSERT_TRUE(testing_support::WriteFile(DayFile(), Written(0, 6)));
            std::vector<CVLTHistoryDatabase::Row> rows;
            for (int i : {10, 11, 0, 1, 2, 3}) rows.push_back(CVLTChatHistoryList::RowOf(Record(i)));
            ASSERT_TRUE(m_db.InsertRows("10001", rows, CVLTHistoryDatabase::CreateText::DoubleQuoted, "test"));
            if (made == Made::PlacesNamingNoRows) {
                // As that build set them: each day file at its end, its rows not named.
                Exec("CREATE TABLE " + Places() + " (KIND INTEGER NOT NULL, CONTACT TEXT NOT NULL, DAYFILE TEXT NOT NULL, OFFSET INTEGER "
                     "NOT NULL, DIGEST INTEGER NOT NULL, RECORDS INTEGER NOT NULL, TRACED INTEGER NOT NULL, PRIMARY KEY (KIND, CONTACT, DAYFILE));");
                Exec("CREATE TABLE " + RowsTable() + " (KIND INTEGER NOT NULL, CONTACT TEXT NOT NULL, DAYFILE TEXT NOT NULL, FIRSTID "
                     "INTEGER NOT NULL, LASTID INTEGER NOT NULL);");
                for (const auto& [name, bytes] : {std::pair{"20231231.dat", Written(10, 12)}, std::pair{"20240101.dat", Written(0, 6)}})
                    Exec("INSERT INTO " + Places() + " VALUES (0, '10001', '" + name + "', " + std::to_string(bytes.size()) + ", " +
                         std::to_string(static_cast<int64_t>(CVLTHistoryDatabase::Fnv64(CVLTHistoryDatabase::kFnvStart, bytes.data(), bytes.size()))) +
                         ", " + (std::string(name) == "20231231.dat" ? "2" : "6") + ", 0);");
            }
            CloseConnection();
            List().ReconcileDatabase();
            EXPECT_EQ(SortedStoredTexts(), SortedDayFileTexts());
            switch (t.then) {
            case Then::Nothing:
                break;
            case Then::ImportMerge: {
                CVLTChatHistoryInfo backup = Record(20);
                backup.tmSendTime.SetTime(kNewYear + 2);
                ASSERT_NO_FATAL_FAILURE(ImportMerge(backup));
                List().FlushDatabase();
                break;
            }
            case Then::RecallWhileHeld: {
                OtherProcess other(DbPath());
                ASSERT_TRUE(List().WriteHistory("10001", Record(6), 0));
                ASSERT_TRUE(List().DeleteHistory("10001", RecallNotice(1), 0));
                other.Release();
                List().FlushDatabase();
                break;
            }
            case Then::PlaceDropped:
                m_list.reset();
                Exec("DELETE FROM " + Places() + " WHERE DAYFILE='20240101.dat';");
                CloseConnection();
                List().ReconcileDatabase();
                break;
            }
            ExpectEqualToTheDayFiles(t.records);
        }
    }
}

// A start reads every day file that changed since its place was set, also when its size did not (a message
// recalled and one of the same length written while another process held the database and the program ended,
// a byte changed by hand, the file replaced by another of the same size), and the rows of a day file that is
// gone go.
TEST_F(HistoryWriterTest, AStartFollowsADayFileThatChangedWithoutChangingItsSize)
{
    enum class Change { RecallAndSameLengthWhileHeld, ByteChanged, ReplacedBySameSize, Removed };
    const struct {
        const char* what;
        Change change;
        size_t records;
    } cases[] = {
        {"a recall and a message of the same length while another process held the database", Change::RecallAndSameLengthWhileHeld, 7},
        {"one byte changed by hand", Change::ByteChanged, 7},
        {"the file replaced by another of the same size", Change::ReplacedBySameSize, 7},
        {"an earlier day file removed", Change::Removed, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        ASSERT_TRUE(testing_support::WriteFile(DayFile("20231231.dat"), Written(10, 12)));
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(List().WriteHistory("10001", Record(i), 0));
        List().ReconcileDatabase();
        List().FlushDatabase();
        ASSERT_EQ(SortedStoredTexts().size(), 7u);
        const uintmax_t size = std::filesystem::file_size(DayFile());
        switch (c.change) {
        case Change::RecallAndSameLengthWhileHeld: {
            OtherProcess other(DbPath());
            ASSERT_TRUE(List().DeleteHistory("10001", RecallNotice(2), 0));
            ASSERT_TRUE(List().WriteHistory("10001", Record(5), 0));
            m_list.reset();   // the program ends while the lock stands
            break;
        }
        case Change::ByteChanged: {
            m_list.reset();
            std::string bytes = testing_support::ReadFile(DayFile());
            bytes[bytes.find("line 1")] = 'L';
            ASSERT_TRUE(testing_support::WriteFile(DayFile(), bytes));
            break;
        }
        case Change::ReplacedBySameSize: {
            m_list.reset();
            std::string bytes = testing_support::ReadFile(DayFile());
            bytes[bytes.find("line 3")] = 'L';
            ASSERT_TRUE(testing_support::WriteFile(DayFile() + ".new", bytes));
            std::filesystem::rename(DayFile() + ".new", DayFile());
            break;
        }
        case Change::Removed:
            m_list.reset();
            ASSERT_TRUE(std::filesystem::remove(DayFile("20231231.dat")));
            break;
        }
        ASSERT_EQ(std::filesystem::file_size(DayFile()), size);
        CloseConnection();
        List().ReconcileDatabase();
        List().FlushDatabase();
        ExpectEqualToTheDayFiles(c.records);
    }
}

// A day file that cannot be read (a folder named like one) fails alone: the rows of every other day file go in,
// at a start and as they are written, and its own once it can be read.
TEST_F(HistoryWriterTest, ADayFileThatCannotBeReadFailsAlone)
{
    const std::string other = m_base + "/usermessages/10002/20240101.dat";
    std::filesystem::create_directories(other);
    {
        OtherProcess held(DbPath());
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(List().WriteHistory("10001", Record(i), 0));
        m_list.reset();   // the rows wait for the next start
    }
    CloseConnection();
    EXPECT_EQ(List().ReconcileDatabase(), 3);
    EXPECT_EQ(StoredTexts(), DayFileTexts());
    ASSERT_TRUE(List().WriteHistory("10001", Record(3), 0));
    List().FlushDatabase();
    EXPECT_EQ(StoredTexts(), DayFileTexts());
    EXPECT_EQ(StoredTexts().size(), 4u);
    // Put right, its rows go in too.
    std::filesystem::remove(other);
    ASSERT_TRUE(testing_support::WriteFile(other, Written(30, 32)));
    List().FlushDatabase();
    EXPECT_EQ(SortedStoredTexts("10002"), SortedDayFileTexts("10002"));
    EXPECT_EQ(SortedStoredTexts("10002").size(), 2u);
}

// A row that does not go in fails its day file's part: no place counts it, the day file is tried again, and the
// other day files go in meanwhile (a row its table refuses). A conversation's table that went with its places
// while its insert statements were kept (a transaction that made them was rolled back) is made again.
TEST_F(HistoryWriterTest, ARowThatDoesNotGoInLeavesItsDayFileToBeTriedAgain)
{
    enum class Fault { RowRefused, TableGone };
    for (const Fault fault : {Fault::RowRefused, Fault::TableGone}) {
        SCOPED_TRACE(fault == Fault::RowRefused ? "a row refused" : "the table gone");
        Reset();
        ASSERT_TRUE(List().WriteHistory("10001", Record(0), 0));
        List().FlushDatabase();
        if (fault == Fault::RowRefused)
            Exec("CREATE TRIGGER refuse BEFORE INSERT ON \"10001\" WHEN instr(NEW.MSG, 'line 2') > 0 BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        else
            Exec("DROP TABLE \"10001\"; DELETE FROM " + Places() + " WHERE CONTACT='10001'; DELETE FROM " + RowsTable() +
                 " WHERE CONTACT='10001';");
        for (int i = 1; i < 4; ++i) ASSERT_TRUE(List().WriteHistory("10001", Record(i), 0));
        ASSERT_TRUE(List().WriteHistory("10002", Record(9), 0));
        List().FlushDatabase();
        EXPECT_EQ(SortedStoredTexts("10002"), SortedDayFileTexts("10002"));
        if (fault == Fault::RowRefused) {
            EXPECT_EQ(StoredTexts(), (std::vector<std::string>{StoredText(0)}));
            Exec("DROP TRIGGER refuse;");
            List().FlushDatabase();   // what failed is tried again now
        }
        ExpectEqualToTheDayFiles(4);
    }
}

// The program's own tables damaged never double or delete a row: with the rows table dropped, its ranges naming
// no row, or one day file's range made to cover another day file's rows between runs, or its tables dropped by
// another process while it runs (both, the places' or the ranges'), the database holds exactly the day files'
// records once a day file of the conversation is read again, and after a rewrite.
TEST_F(HistoryWriterTest, DamagedTablesOfTheWriterNeverDoubleOrDeleteRows)
{
    enum class Damage { RowsTableDropped, RangesNameNoRow, RangeCoversAnotherDayFile, DroppedWhileRunning };
    const struct {
        const char* what;
        Damage damage;
        bool places = false;   // DroppedWhileRunning: the tables another process drops
        bool ranges = false;
    } cases[] = {
        {"the rows table dropped", Damage::RowsTableDropped},
        {"the ranges name no row", Damage::RangesNameNoRow},
        {"a day file's range covers another day file's rows", Damage::RangeCoversAnotherDayFile},
        {"both tables dropped while the program runs", Damage::DroppedWhileRunning, true, true},
        {"the places table dropped while the program runs", Damage::DroppedWhileRunning, true, false},
        {"the ranges table dropped while the program runs", Damage::DroppedWhileRunning, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        ASSERT_TRUE(testing_support::WriteFile(DayFile("20231231.dat"), Written(10, 15)));
        List().ReconcileDatabase();
        for (int i = 0; i < 9; ++i) ASSERT_TRUE(List().WriteHistory("10001", Record(i), 0));
        List().FlushDatabase();
        ASSERT_EQ(SortedStoredTexts().size(), 14u);
        if (c.damage == Damage::DroppedWhileRunning) {
            sqlite3* other = nullptr;
            ASSERT_EQ(sqlite3_open(DbPath().c_str(), &other), SQLITE_OK);
            const std::string sql = std::string(c.places ? "DROP TABLE " + Places() + ";" : "") + (c.ranges ? "DROP TABLE " + RowsTable() + ";" : "");
            EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
            sqlite3_close(other);
            // Records written while it runs: the writer's next transaction meets the damage.
            for (int i = 9; i < 12; ++i) ASSERT_TRUE(List().WriteHistory("10001", Record(i), 0));
        } else {
            m_list.reset();
            switch (c.damage) {
            case Damage::RowsTableDropped:
                Exec("DROP TABLE " + RowsTable() + ";");
                break;
            case Damage::RangesNameNoRow:
                Exec("UPDATE " + RowsTable() + " SET FIRSTID=FIRSTID+1000, LASTID=LASTID+1000;");
                break;
            case Damage::RangeCoversAnotherDayFile:
                Exec("UPDATE " + RowsTable() + " SET FIRSTID=(SELECT MIN(ID) FROM \"10001\") WHERE DAYFILE='20240101.dat';");
                break;
            case Damage::DroppedWhileRunning:
                break;
            }
            // Records written between runs: the day file is read again at the next start.
            ASSERT_TRUE(testing_support::WriteFile(DayFile(), testing_support::ReadFile(DayFile()) + Written(9, 12)));
            CloseConnection();
            List().ReconcileDatabase();
        }
        List().FlushDatabase();
        EXPECT_EQ(SortedStoredTexts(), SortedDayFileTexts());
        // And a rewrite after it.
        ASSERT_TRUE(List().DeleteHistory("10001", RecallNotice(4), 0));
        List().FlushDatabase();
        ExpectEqualToTheDayFiles(16);
    }
}
// A day file changed in place while the program runs (one character changed keeping its size, or a record
// removed, while messages arrive): the writer's note of where it stopped no longer tells what is below it, so
// the file is read from its start; the database holds exactly its records at once, and after a start. The pass
// comes once the file could keep its stamp, as it would on a busy machine.
TEST_F(HistoryWriterTest, ADayFileChangedInPlaceWhileTheProgramRunsIsReadFromItsStart)
{
    enum class Change { CharacterKeepingTheSize, RecordRemoved };
    const struct {
        const char* what;
        Change change;
        size_t records;
    } cases[] = {
        {"one character changed keeping the size", Change::CharacterKeepingTheSize, 7},
        {"a record removed while two messages arrive", Change::RecordRemoved, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(List().WriteHistory("10001", Record(i), 0));
        List().FlushDatabase();
        ASSERT_EQ(StoredTexts().size(), 5u);
        {
            std::unique_lock<std::recursive_mutex> held(m_lock);   // the writer's next transaction waits
            ASSERT_TRUE(List().WriteHistory("10001", Record(5), 0));
            std::string bytes = testing_support::ReadFile(DayFile());
            if (c.change == Change::CharacterKeepingTheSize) {
                bytes[bytes.find("line 1")] = 'L';
            } else {
                const size_t from = Written(0, 1).size(), to = Written(0, 2).size();
                bytes.erase(from, to - from);
            }
            ASSERT_NO_FATAL_FAILURE(ChangeInPlace(DayFile(), bytes));
            ASSERT_TRUE(List().WriteHistory("10001", Record(6), 0));
            ASSERT_TRUE(testing_support::WaitUntil([&] {
                struct stat st {};
                return ::stat(DayFile().c_str(), &st) == 0 && !(CVLTHistoryWriter::PlaceStampOf(st) == CVLTHistoryWriter::FileStamp{});
            }));
        }
        List().FlushDatabase();
        EXPECT_EQ(StoredTexts(), DayFileTexts());
        ExpectEqualToTheDayFiles(c.records);
    }
}

// Where the program's tables do not tell the conversation's rows apart (a database made elsewhere, or its
// ranges table gone), an entry named like a day file that cannot be read (a folder) fails alone: the
// conversation's day files go in, the next message goes in without the conversation being put in again, and
// the entry's records go in once it is a day file.
TEST_F(HistoryWriterTest, AnEntryThatCannotBeReadFailsAloneWhereTheRowsAreNotToldApart)
{
    enum class Made { Elsewhere, RangesTableGone };
    for (const Made made : {Made::Elsewhere, Made::RangesTableGone}) {
        SCOPED_TRACE(made == Made::Elsewhere ? "a database made elsewhere" : "the ranges table gone");
        Reset();
        // The database holds rows of records 0-3 of the day file's 0-5 (the last two written, then a kill).
        if (made == Made::Elsewhere) {
            ASSERT_TRUE(testing_support::WriteFile(DayFile(), Written(0, 6)));
            std::vector<CVLTHistoryDatabase::Row> rows;
            for (int i = 0; i < 4; ++i) rows.push_back(CVLTChatHistoryList::RowOf(Record(i)));
            ASSERT_TRUE(m_db.InsertRows("10001", rows, CVLTHistoryDatabase::CreateText::DoubleQuoted, "test"));
        } else {
            for (int i = 0; i < 4; ++i) ASSERT_TRUE(List().WriteHistory("10001", Record(i), 0));
            List().FlushDatabase();
            m_list.reset();
            ASSERT_TRUE(testing_support::WriteFile(DayFile(), testing_support::ReadFile(DayFile()) + Written(4, 6)));
            Exec("DROP TABLE " + RowsTable() + ";");
        }
        const std::string entry = DayFile("20231230.dat");
        ASSERT_TRUE(std::filesystem::create_directory(entry));
        CloseConnection();
        List().ReconcileDatabase();
        EXPECT_EQ(StoredTexts(), DayFileTexts());
        const std::vector<int64_t> ids = RowIds();
        ASSERT_TRUE(List().WriteHistory("10001", Record(6), 0));
        List().FlushDatabase();
        EXPECT_EQ(StoredTexts(), DayFileTexts());
        const std::vector<int64_t> after = RowIds();
        EXPECT_TRUE(after.size() == ids.size() + 1 && std::equal(ids.begin(), ids.end(), after.begin())) << "put in again";
        ASSERT_TRUE(std::filesystem::remove(entry));
        ASSERT_TRUE(testing_support::WriteFile(entry, Written(20, 22)));
        List().FlushDatabase();   // tried again at once
        ExpectEqualToTheDayFiles(9);
    }
}

// A place keeps its day file's stamp only once no change to come can show the file's time: a time with a
// fraction of a second once a step of a fine clock has passed; a whole second (all some file systems keep) once
// the clock is a tick past it (the file system's clock may lag by one), two where it is even (FAT); never while
// the time is ahead of the clock.
TEST(HistoryWriterStamps, AreKeptOnlyOnceNoChangeToComeCanShowTheFilesTime)
{
    constexpr int64_t kMs = 1000000, kS = 1000 * kMs;
    constexpr int64_t odd = 1704067201 * kS, even = 1704067202 * kS;
    const struct {
        const char* what;
        int64_t mtime, ctime, now;
        bool kept;
    } cases[] = {
        {"fine times, 99 ms before", odd + 123 * kMs, odd + 123 * kMs, odd + 222 * kMs, false},
        {"fine times, 100 ms before", odd + 123 * kMs, odd + 123 * kMs, odd + 223 * kMs, true},
        {"a whole second, the clock later in it", odd, odd, odd + 950 * kMs, false},
        {"a whole second, the clock just in the next, the file system's a tick behind", odd, odd, odd + kS + 5 * kMs, false},
        {"a whole second, the clock a tick into the next", odd, odd, odd + kS + 100 * kMs, true},
        {"an even whole second, the clock in the next", even, even, even + 1500 * kMs, false},
        {"an even whole second, the clock just two on", even, even, even + 2 * kS + 5 * kMs, false},
        {"an even whole second, the clock a tick past two on", even, even, even + 2 * kS + 100 * kMs, true},
        {"an old modification, a whole second of change", odd - 10 * kS, odd, odd + 500 * kMs, false},
        {"a whole second of modification, an old change", odd, odd - 10 * kS + 7, odd + 500 * kMs, false},
        {"both old", odd - 10 * kS, odd - 10 * kS + 7, odd, true},
        {"a time ahead of the clock", odd + 5 * kS + 1, odd + 5 * kS + 1, odd, false},
    };
    for (const auto& c : cases) {
        const CVLTHistoryWriter::FileStamp stamp{2049, 12, 4096, c.mtime, c.ctime};
        const CVLTHistoryWriter::FileStamp kept = CVLTHistoryWriter::PlaceStampOf(stamp, c.now);
        EXPECT_EQ(kept == stamp, c.kept) << c.what;
        if (!c.kept) {
            EXPECT_TRUE(kept == CVLTHistoryWriter::FileStamp{}) << c.what;
        }
    }
}

// A folder on a file system that keeps whole seconds (ext2 with 128-byte inodes, from an image of its own):
// mounting it needs the right to (root, as the CI machine runs the tests); without it the test that needs one
// is skipped and says why.
class WholeSecondFolder {
public:
    explicit WholeSecondFolder(const std::string& path) : m_path(path)
    {
        std::filesystem::create_directories(path);
        const std::string image = path + ".img";
        if (std::system(("truncate -s 8M '" + image + "' && mke2fs -q -F -t ext2 -I 128 '" + image + "' >/dev/null 2>&1").c_str()) != 0)
            m_error = "no ext2 image could be made (mke2fs)";
        else if (std::system(("mount -o loop '" + image + "' '" + path + "' 2>/dev/null").c_str()) != 0)
            m_error = "the image cannot be mounted here (not root, or no loop device)";
        else
            m_mounted = true;
    }
    ~WholeSecondFolder()
    {
        if (m_mounted) std::system(("umount -l '" + m_path + "'").c_str());
    }
    WholeSecondFolder(const WholeSecondFolder&) = delete;
    WholeSecondFolder& operator=(const WholeSecondFolder&) = delete;
    bool Mounted() const { return m_mounted; }
    const std::string& Error() const { return m_error; }

private:
    std::string m_path;
    bool m_mounted = false;
    std::string m_error;
};

// The history on a file system that keeps whole seconds, with records 0-4 written and put in. A case whose
// changes must fall in one second runs in rounds, each early in a second of its own: a round the machine
// stretched past its second shows nothing, and another begins.
class WholeSecondHistory : public HistoryWriterTest {
protected:
    void SetUp() override
    {
        m_coarse.emplace(m_dir.Path() + "/coarse");
        if (!m_coarse->Mounted()) GTEST_SKIP() << m_coarse->Error();
        m_list.reset();
        CloseConnection();
        m_base = m_dir.Path() + "/coarse/data";
        std::filesystem::create_directories(m_base + "/usermessages/10001");
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(List().WriteHistory("10001", Record(i), 0));
        List().FlushDatabase();
        ASSERT_EQ(StampAt(DayFile()).mtime % kSecond, 0) << "the file system keeps fractions of a second";
    }
    void TearDown() override
    {
        m_list.reset();
        CloseConnection();
    }
    static int64_t Now()
    {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<int64_t>(now.tv_sec) * kSecond + now.tv_nsec;
    }
    // Early in a second after the day file's (the file system's clock may lag the wall clock by a tick).
    void BeginRound()
    {
        const int64_t fileSecond = StampAt(DayFile()).mtime / kSecond;
        ASSERT_TRUE(testing_support::WaitUntil([&] {
            const int64_t now = Now();
            return now / kSecond > fileSecond && now % kSecond >= 50 * kMs && now % kSecond < 250 * kMs;
        }));
    }
    // A change of the same size: the case of one of records 0-4's first letter turned.
    void Flip(int which)
    {
        std::string bytes = testing_support::ReadFile(DayFile());
        const size_t at = bytes.find("ine " + std::to_string(which)) - 1;
        bytes[at] = bytes[at] == 'l' ? 'L' : 'l';
        ASSERT_TRUE(testing_support::WriteFile(DayFile(), bytes));
    }
    void Start()
    {
        m_list.reset();
        CloseConnection();
        List().ReconcileDatabase();
    }
    static constexpr int64_t kMs = 1000000, kSecond = 1000 * kMs;
    static constexpr int kRounds = 20;
    std::optional<WholeSecondFolder> m_coarse;
};

// A start that looks at a day file changed in a second, then a change of the same size later in that second
// (both show the same time): the next start reads the file again, as the first look kept no stamp.
TEST_F(WholeSecondHistory, AChangeLaterInTheSecondOfALookIsReadAtTheNextStart)
{
    int shown = 0;
    for (int round = 0; round < kRounds && shown == 0; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(BeginRound());
        ASSERT_NO_FATAL_FAILURE(Flip(round % 5));
        const CVLTHistoryWriter::FileStamp first = StampAt(DayFile());
        // The look once the change is older than a fine clock's step.
        ASSERT_TRUE(testing_support::WaitUntil([&] { return Now() - first.ctime >= 150 * kMs; }));
        Start();
        ASSERT_NO_FATAL_FAILURE(Flip((round + 2) % 5));
        if (StampAt(DayFile()) == first) ++shown;
        Start();
        EXPECT_EQ(StoredTexts(), DayFileTexts());
    }
    EXPECT_EQ(shown, 1) << "no round made both changes within one second";
}

// The writer reads the day file, and in the same second a tool changes it keeping its size (the stamp stays as
// it was) and a message is appended: the writer's note still counts, and its pass, though the file's time is
// long past by then, keeps no stamp, so the next start reads the file and puts the change in.
TEST_F(WholeSecondHistory, AChangeTheStampsCannotShowIsReadAtTheNextStart)
{
    int shown = 0;
    for (int round = 0; round < kRounds && shown == 0; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(BeginRound());
        ASSERT_TRUE(List().WriteHistory("10001", Record(10 + round), 0));
        List().FlushDatabase();
        const CVLTHistoryWriter::FileStamp read = StampAt(DayFile());
        {
            std::unique_lock<std::recursive_mutex> held(m_lock);   // the writer's next transaction waits
            ASSERT_NO_FATAL_FAILURE(Flip(round % 5));
            if (StampAt(DayFile()) == read) ++shown;
            ASSERT_TRUE(List().WriteHistory("10001", Record(40 + round), 0));
            // Until a stamp of the file as it stands could be kept.
            ASSERT_TRUE(testing_support::WaitUntil([&] {
                return !(CVLTHistoryWriter::PlaceStampOf(StampAt(DayFile()), Now()) == CVLTHistoryWriter::FileStamp{});
            }));
        }
        List().FlushDatabase();
        Start();
        EXPECT_EQ(StoredTexts(), DayFileTexts());
    }
    EXPECT_EQ(shown, 1) << "no round changed the file within the second of the writer's read";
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
// start putting in what the copies before left out): afterwards the database holds every record of the day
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
}

}  // namespace
