#include "data/CVLTHistoryWriter.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <thread>

#include "data/CVLTChatHistoryList.h"
#include "foundation/CTimeValue.h"
#include "platform/FileSystem.h"
#include "support/ScopedClock.h"
#include "support/TestSupport.h"

namespace {

using testing_support::ScopedClock;
using testing_support::TempDir;

constexpr int32_t kNewYear = 1704067200;

// A user's data folder with its database: the history store writes through the writer; a run before
// is left behind as day files, a note and the rows it committed.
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
        m_db.ReleaseStatements();
        if (m_conn) sqlite3_close(m_conn);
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
    // Record i of sender 10001: its own second and stamp.
    static CVLTChatHistoryInfo Record(int i)
    {
        CVLTChatHistoryInfo record;
        record.SetSender("10001", "Ann");
        record.tmSendTime.SetTime(kNewYear + i);
        record.nMsec = i + 1;
        const std::string text = "[bs" + std::to_string(100 + i) + "]line " + std::to_string(i) + "\nsecond (" + std::to_string(i) + ")";
        record.SetText(text.data(), static_cast<int>(text.size()));
        return record;
    }
    // The history store of the folder, written while DBFlag is 2.
    CVLTChatHistoryList& List()
    {
        if (!m_list) {
            m_list = std::make_unique<CVLTChatHistoryList>();
            m_list->SetDatabase(&m_db, [] { return true; });
            m_list->SetBaseDir(m_base);
        }
        return *m_list;
    }
    std::vector<std::string> StoredTimes()
    {
        std::vector<CVLTHistoryDatabase::Row> rows;
        m_db.ReadRows("10001", &rows);
        std::vector<std::string> times;
        for (const auto& row : rows) times.push_back(row.timec);
        return times;
    }
    static std::vector<std::string> TimesOf(int first, int last)
    {
        std::vector<std::string> times;
        for (int i = first; i <= last; ++i) times.push_back(CVLTChatHistoryList::RowOf(Record(i)).timec);
        return times;
    }
    std::string Note() const { return m_base + "/" + CVLTHistoryWriter::kNoteName; }

    TempDir m_dir;
    std::string m_base = m_dir.Path() + "/data";
    std::recursive_mutex m_lock;
    sqlite3* m_conn = nullptr;
    CVLTHistoryDatabase m_db;
    const ScopedClock m_clock{ScopedClock::At(kNewYear)};
    std::unique_ptr<CVLTChatHistoryList> m_list;
};

// A run killed before its commit left day files (records 0..4 over two days), a note and some rows: the next
// run puts in the rows after the newest one the database holds, whatever the note's offset lags behind, once.
TEST_F(HistoryWriterTest, TheNextRunPutsInWhatAKilledRunLeftOutOnce)
{
    const struct {
        const char* what;
        int committed;          // records 0 .. committed-1 have their rows
        int notedFrom;          // the note names record notedFrom (in the first day file) on
        std::string junk;       // note lines that are not ours
    } cases[] = {
        {"nothing committed", 0, 0, ""},
        {"the note names the first record without a row", 2, 2, ""},
        {"a commit whose note was not rewritten yet", 3, 1, ""},
        {"all committed", 5, 2, ""},
        {"a note with lines that are not ours", 2, 0, "0\t../x\t20240101.dat\t0\nbad line\n1\t10001\tnot-a-day\t3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_dir.Path());
        std::filesystem::create_directories(m_base + "/usermessages/10001");
        m_db.ReleaseStatements();
        if (m_conn) sqlite3_close(m_conn);
        m_conn = nullptr;
        std::string first, second;
        uint64_t offset = 0;
        for (int i = 0; i < 3; ++i) {
            if (i == c.notedFrom) offset = first.size();
            first += CVLTChatHistoryList::FormatRecord(Record(i));
        }
        for (int i = 3; i < 5; ++i) second += CVLTChatHistoryList::FormatRecord(Record(i));
        ASSERT_TRUE(testing_support::WriteFile(m_base + "/usermessages/10001/20240101.dat", first));
        ASSERT_TRUE(testing_support::WriteFile(m_base + "/usermessages/10001/20240102.dat", second));
        std::vector<CVLTHistoryDatabase::Row> rows;
        for (int i = 0; i < c.committed; ++i) rows.push_back(CVLTChatHistoryList::RowOf(Record(i)));
        ASSERT_TRUE(m_db.CreateTable("10001", CVLTHistoryDatabase::CreateText::SingleQuoted, nullptr));
        if (!rows.empty()) {
            ASSERT_TRUE(m_db.InsertRows("10001", rows, CVLTHistoryDatabase::CreateText::SingleQuoted, "test"));
        }
        ASSERT_TRUE(testing_support::WriteFile(Note(), c.junk + "0\t10001\t20240101.dat\t" + std::to_string(offset) +
                                                           "\n0\t10001\t20240102.dat\t0\n"));

        m_list.reset();
        EXPECT_EQ(List().ReconcileDatabase(), 5 - c.committed);
        EXPECT_EQ(StoredTimes(), TimesOf(0, 4));
        EXPECT_FALSE(platform::FileExists(Note()));
        // Once: a second look finds nothing left out.
        EXPECT_EQ(List().ReconcileDatabase(), 0);
        // The rows put in are those the run would have written, texts and all.
        std::vector<CVLTHistoryDatabase::Row> back;
        m_db.ReadRows("10001", &back);
        ASSERT_EQ(back.size(), 5u);
        EXPECT_EQ(back[4].ename, "10001");
        EXPECT_EQ(back[4].cname, "Ann");
        EXPECT_EQ(back[4].font, CVLTChatHistoryList::RowOf(Record(4)).font);
        EXPECT_EQ(back[4].msg, "line 4\nsecond /(4/)");
    }
}

// The rows go in by the writer's thread, many to a commit: once it has caught up every record has its row,
// in the order written, and the note is gone; while rows wait the note names where the first of them starts.
TEST_F(HistoryWriterTest, RowsOfRecordsWrittenFromSeveralThreadsAllGoInAndTheNoteGoes)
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
    const std::vector<std::string> times = StoredTimes();
    EXPECT_EQ(times.size(), 3u * kPerThread);
    // The rows are in the day file's order.
    std::vector<std::string> inFile;
    for (const auto& row : CVLTChatHistoryList::RowsOfDayFileBytes(testing_support::ReadFile(m_base + "/usermessages/10001/20240101.dat")))
        inFile.push_back(row.timec);
    EXPECT_EQ(times, inFile);
    EXPECT_FALSE(platform::FileExists(Note()));
}

TEST(CVLTHistoryWriterNote, NamesEachDayFileOnceWithItsFirstOffset)
{
    const std::map<CVLTHistoryWriter::Place, uint64_t> places = {{{0, "10001", "20240101.dat"}, 120}, {{1, "777", "20240102.dat"}, 0}};
    const std::string text = CVLTHistoryWriter::NoteText(places);
    EXPECT_EQ(text, "0\t10001\t20240101.dat\t120\n1\t777\t20240102.dat\t0\n");
    EXPECT_EQ(CVLTHistoryWriter::ParseNote(text), places);
    // A place named twice keeps its smaller offset; what is not a line of ours is skipped.
    EXPECT_EQ(CVLTHistoryWriter::ParseNote(text + "0\t10001\t20240101.dat\t80\n2\t10001\t20240101.dat\t1\n0\t10001\t20240101.dat\t-1\n"
                                                  "0\t10001\t20240101.dat\t99999999999999999999\n"),
              (std::map<CVLTHistoryWriter::Place, uint64_t>{{{0, "10001", "20240101.dat"}, 80}, {{1, "777", "20240102.dat"}, 0}}));
}

}  // namespace
