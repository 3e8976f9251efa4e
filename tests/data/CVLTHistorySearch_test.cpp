// The history search over the same stored history in both forms: the database (one bound statement per
// table) and the day files; the period bound, the ranges and their notices, the LIKE pattern's edge cases.
#include "data/CVLTHistorySearch.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>

#include "data/CVLTChatHistoryList.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTHistoryDatabase.h"
#include "data/FixedField.h"
#include "platform/Cp936.h"
#include "support/ScopedClock.h"
#include "support/TestSupport.h"

namespace {

// Names and double-byte text are written here as UTF-8 literals but compared with history fields
// held in GBK, so both the values written and the values expected go through this conversion.
std::string Gbk(const char* utf8) { return platform::Utf8StdToGbk(utf8); }

// The default hour of noon keeps a message well inside its day, so tests that care only about the
// date need not think about midnight; tests of the bound pass the full time.
CTimeValue At(int year, int month, int day, int hour = 12, int minute = 0, int second = 0)
{
    CTimeValue t(int64_t{0});
    t.SetDateTime(year, month, day, hour, minute, second);
    return t;
}

// Joins the texts in the order of the records, so comparing the result checks order as well as
// content. An empty result is also what a single record with empty text would give, so tests that
// need "no records" exactly look at the size or empty() instead.
std::string Texts(const ChatHistoryRecords& records)
{
    std::string out;
    for (const auto& r : records) out.append(out.empty() ? "" : "|").append(r->TextView());
    return out;
}

// One store writes every message both to the day files and to the database, and Search() picks the
// form to read. The same written history can therefore be asked both ways and the two answers
// compared.
class HistorySearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A bias of -480 minutes is UTC+8, which makes days and stored time texts independent of
        // the machine's own zone. The setting is static and outlives the fixture object, hence the
        // clearing in TearDown.
        CTimeValue::SetTimeZoneBiasForTest(-480);
        m_base = m_dir.Path() + "/users/alice/data";
        std::filesystem::create_directories(m_base);
        m_db.SetConnectionSource([this] { return Connection(); }, &m_lock);
        m_db.SetErrorReporter([this](const std::string& text) { m_reports.push_back(text); });
        m_store.SetBaseDir(m_base);
        m_store.SetDatabase(&m_db, [] { return true; });   // both forms written alike
    }
    void TearDown() override
    {
        m_store.StopDatabaseWriter();   // its last rows go in before the connection goes
        // SQLite refuses to close a connection that still has unfinalized statements:
        // sqlite3_close would return SQLITE_BUSY and leave it open.
        m_db.ReleaseStatements();
        if (m_conn) sqlite3_close(m_conn);
        CTimeValue::ClearTimeZoneBiasForTest();
    }
    sqlite3* Connection()
    {
        // Tested before the kept connection, so setting the flag simulates a failed open even when
        // an earlier write has already opened the database.
        if (m_failOpen) return nullptr;
        if (!m_conn && sqlite3_open((m_base + "/alice.db").c_str(), &m_conn) != SQLITE_OK) {
            // sqlite3_open usually hands back a handle even when it fails, and that handle must be
            // closed too. Resetting the pointer lets the next call try to open the file again.
            sqlite3_close(m_conn);
            m_conn = nullptr;
        }
        return m_conn;
    }
    // A message from `sender` in the conversation, written on its own day.
    void Write(const std::string& conversation, const char* sender, const char* name, const CTimeValue& when,
               const std::string& text, int flock = 0)
    {
        CVLTChatHistoryInfo r;
        r.nMsgType = 1;
        r.nMsec = 0;   // a stamped message "[bs000]...": its time is stored with ":000"
        r.SetSender(sender, Gbk(name).c_str());
        r.tmSendTime = when;
        // The "[bs000]" prefix carries the same stamp as nMsec above. It is not part of the text a
        // search gives back, so expected results leave it out.
        const std::string stamped = "[bs000]" + text;
        r.SetText(stamped.data(), static_cast<int>(stamped.size()));
        // The store files a message under the clock's current day, not under tmSendTime, so the
        // clock is moved to the message's time. The object has to stay in scope until WriteHistory
        // has returned.
        const testing_support::ScopedClock day(testing_support::ScopedClock::At(when.GetTime()));
        // A fatal assertion in a helper leaves only the helper; the calling test runs on and would
        // then fail on its missing message.
        ASSERT_TRUE(m_store.WriteHistory(conversation, r, flock));
    }
    // The default bound is time value 0, which lets every message written here through. There is
    // no flush before the search: the tests expect Run to find rows that were written just before.
    CVLTHistorySearch::Result Search(const std::string& text, bool database, std::vector<std::string> conversations,
                                     CTimeValue bound = CTimeValue(int64_t{0}))
    {
        CVLTHistorySearch::Request request;
        request.text = text;
        request.bound = bound;
        request.conversations = std::move(conversations);
        request.database = database;
        return CVLTHistorySearch::Run(request, m_store, m_db);
    }
    std::vector<std::string> Tables()
    {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(Connection(), "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) out.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return out;
    }

    // Members are destroyed in reverse order, so m_store goes before the m_db it points to, and
    // the directory goes last, after everything that uses files in it.
    testing_support::TempDir m_dir;
    std::string m_base;
    std::recursive_mutex m_lock;
    sqlite3* m_conn = nullptr;
    std::atomic<bool> m_failOpen{false};   // read by the database writer's thread too
    CVLTHistoryDatabase m_db;
    CVLTChatHistoryList m_store;
    // Collects what the database reports as errors, so a test can show that an expected condition,
    // such as a table not there yet, was handled silently.
    std::vector<std::string> m_reports;
};

}  // namespace

TEST(HistorySearchRules, PeriodBoundsAreDayOneOfAnEarlierMonth)
{
    // These are plain tests without the fixture, so the bias is set and cleared by hand. It is
    // what makes time value 0 read as 08:00 on 1970-01-01 in the table below.
    CTimeValue::SetTimeZoneBiasForTest(-480);
    const struct {
        int choice, year, month;
        const char* bound;
    } cases[] = {
        {0, 2024, 1, "2023-12-01 00:00:00:000"},   // last month in January: December of the year before
        {0, 2024, 7, "2024-06-01 00:00:00:000"},
        {1, 2024, 1, "2023-10-01 00:00:00:000"},
        {1, 2024, 2, "2023-11-01 00:00:00:000"},
        {1, 2024, 3, "2023-12-01 00:00:00:000"},
        {1, 2024, 4, "2024-01-01 00:00:00:000"},
        {2, 2024, 5, "2023-05-01 00:00:00:000"},
        {3, 2024, 5, "1970-01-01 08:00:00:000"},   // everything: the time value 0
        {-1, 2024, 5, "1970-01-01 08:00:00:000"},
    };
    // Choices 0, 1 and 2 go back one, three and twelve months; other values give no bound. For
    // choice 1 in February 2024, 2 - 3 = -1 lands on November 2023, while April gives 4 - 3 = 1,
    // January of the same year.
    for (const auto& c : cases)
        EXPECT_EQ(CVLTHistorySearch::BoundText(CVLTHistorySearch::TimeBound(c.choice, c.year, c.month)), c.bound)
            << c.choice << " " << c.year << "-" << c.month;
    EXPECT_EQ(CVLTHistorySearch::TimeBound(3, 2024, 5).GetTime(), 0);
    CTimeValue::ClearTimeZoneBiasForTest();
}

TEST(HistorySearchRules, RangesNameTheirConversationsOrANotice)
{
    // Kind 0 marks single contacts and kind 1 flocks; ranges 1 and 2 below split the headers by
    // this. Ranges 0 to 2 give keys in the map's sorted order ("100001" before "bob"), whereas a
    // selected group keeps the order of its own list ("carol" before "bob").
    std::map<std::string, CONTACT_HEADER> headers;
    headers["bob"].kind = 0;
    headers["carol"].kind = 0;
    headers["100001"].kind = 1;
    using S = CVLTHistorySearch;
    const struct {
        S::Range range;
        std::vector<std::string> keys;
        S::Notice notice;
    } cases[] = {
        {{0, -1, -1, {}, ""}, {"100001", "bob", "carol"}, S::kNoNotice},
        {{1, -1, -1, {}, ""}, {"bob", "carol"}, S::kNoNotice},
        {{2, -1, -1, {}, ""}, {"100001"}, S::kNoNotice},
        {{3, 1, 0, {"100001"}, ""}, {}, S::kFlockGroup},      // the flock tree has no group search
        {{3, 0, 1, {"bob"}, "bob"}, {}, S::kNoGroup},          // one conversation selected
        {{3, 0, 0, {"carol", "bob"}, ""}, {"carol", "bob"}, S::kNoNotice},
        {{3, -1, -1, {}, ""}, {}, S::kNoNotice},               // no such group node: nothing
        {{4, 0, 1, {}, ""}, {}, S::kNoUser},
        {{4, 0, 1, {}, "carol"}, {"carol"}, S::kNoNotice},
        {{-1, 0, 1, {}, "carol"}, {}, S::kNoNotice},
    };
    for (const auto& c : cases) {
        const S::Conversations out = S::ChooseConversations(c.range, headers);
        EXPECT_EQ(out.keys, c.keys) << c.range.choice;
        EXPECT_EQ(out.notice, c.notice) << c.range.choice;
    }
    EXPECT_STREQ(S::NoticeText(S::kFlockGroup), "群历史消息不支持分组查询");
    EXPECT_STREQ(S::NoticeText(S::kNoGroup), "未选中分组");
    EXPECT_STREQ(S::NoticeText(S::kNoUser), "未选中用户");
}

TEST_F(HistorySearchTest, BothFormsFindWhatTheirMatchingAllows)
{
    // The messages are chosen so that the two forms disagree: the database matches with LIKE,
    // where "%" stands for any run of characters and ASCII case is ignored, while the day files
    // are compared literally and by case.
    Write("bob", "bob", "李明", At(2024, 1, 2), "rate 50% today");
    Write("bob", "alice", "王小丽", At(2024, 1, 3), "path a/b 50/x");
    Write("bob", "bob", "李明", At(2024, 1, 4), "see ABC and it's [x] done_now");
    Write("bob", "bob", "李明", At(2024, 1, 5), "lower abc only");
    Write("bob", "bob", "李明", At(2024, 1, 6), Gbk("丂") + "x");   // 81 40: a trail byte that reads as "@"

    const struct {
        std::string text;
        const char* database;
        const char* dayFiles;
    } cases[] = {
        {"50%", "rate 50% today|path a/b 50/x", "rate 50% today"},   // the "%" stays a wildcard in the database
        {"ABC", "see ABC and it's [x] done_now|lower abc only", "see ABC and it's [x] done_now"},
        {"it's", "see ABC and it's [x] done_now", "see ABC and it's [x] done_now"},
        {"'", "see ABC and it's [x] done_now", "see ABC and it's [x] done_now"},
        {"[x]", "see ABC and it's [x] done_now", "see ABC and it's [x] done_now"},
        {"a/b", "path a/b 50/x", "path a/b 50/x"},
        {"done_now", "see ABC and it's [x] done_now", "see ABC and it's [x] done_now"},
        {"@", "", ""},                                               // never inside a double-byte character
        {"nothing", "", ""},
    };
    for (const auto& c : cases) {
        // The database stores "a/b" as "a//b" and "[x]" as "/[x/]", so these expectations also
        // check that the search undoes that escaping in the records it returns.
        EXPECT_EQ(Texts(*Search(c.text, true, {"bob"}).records), c.database) << c.text;
        EXPECT_EQ(Texts(*Search(c.text, false, {"bob"}).records), c.dayFiles) << c.text;
    }
    EXPECT_TRUE(m_reports.empty());
}

TEST_F(HistorySearchTest, OnlyMessagesLaterThanTheBoundCountAndNamesTellTheConversation)
{
    // With nMsec 0, a message sent at this moment is stored with the same time text as the bound
    // itself, "2023-12-01 00:00:00:000". Only a strict "later than" leaves plan B out.
    const CTimeValue bound = At(2023, 12, 1, 0, 0, 0);
    Write("carol", "carol", "陈静", At(2023, 11, 30, 23, 59, 59), "plan A");
    Write("carol", "carol", "陈静", bound, "plan B");                      // exactly at the bound: not later
    Write("carol", "carol", "陈静", At(2023, 12, 1, 0, 0, 1), "plan C");
    Write("bob", "bob", "李明", At(2023, 12, 5), "plan D");
    Write("carol", "carol", "陈静", At(2023, 12, 9), "plan E");
    Write("bob", "bob", "李明", At(2023, 12, 3), "plan F");                // written after E, a day earlier

    // Database: over several conversations ordered by time, each name "(id)-name".
    auto several = Search("plan", true, {"carol", "bob"}, bound);
    // The rows of both tables are merged by time: C on the 1st, F on the 3rd, D on the 5th, E on
    // the 9th. F was written last and carol was asked first, yet neither decides the order.
    EXPECT_EQ(Texts(*several.records), "plan C|plan F|plan D|plan E");
    ASSERT_EQ(several.records->size(), 4u);
    EXPECT_EQ(vlt::FieldText(several.records->at(0)->szSendName), Gbk("(carol)-陈静"));
    EXPECT_EQ(vlt::FieldText(several.records->at(1)->szSendName), Gbk("(bob)-李明"));
    // Only the display name gets the "(id)-" label; the sender id stays bare, so it can still be
    // used as a key.
    EXPECT_EQ(vlt::FieldText(several.records->at(1)->szSendID), "bob");
    EXPECT_EQ(several.records->at(1)->tmSendTime, At(2023, 12, 3));
    // One conversation: the name alone.
    auto one = Search("plan", true, {"carol"}, bound);
    EXPECT_EQ(Texts(*one.records), "plan C|plan E");
    EXPECT_EQ(vlt::FieldText(one.records->at(0)->szSendName), Gbk("陈静"));
    // Day files: reading order (conversation, day, place), over several conversations labelled as well.
    auto files = Search("plan", false, {"carol", "bob"}, bound);
    // Carol comes first because the request names her first, then bob. Within bob, F precedes D
    // because the day files are read by date, not in the order they were written.
    EXPECT_EQ(Texts(*files.records), "plan C|plan E|plan F|plan D");
    EXPECT_EQ(vlt::FieldText(files.records->at(2)->szSendName), Gbk("(bob)-李明"));
    EXPECT_EQ(vlt::FieldText(files.records->at(2)->szSendID), "bob");
    EXPECT_EQ(vlt::FieldText(Search("plan", false, {"bob"}, bound).records->at(0)->szSendName), Gbk("李明"));
    // Everything.
    EXPECT_EQ(Search("plan", true, {"carol"}).records->size(), 4u);
}

TEST_F(HistorySearchTest, AConversationWithoutATableGetsOneAndTheSearchGoesOn)
{
    Write("bob", "bob", "李明", At(2024, 1, 2), "hello there");
    auto result = Search("hello", true, {"dave", "bob", "x\"y"});
    EXPECT_FALSE(result.databaseFailed);
    EXPECT_EQ(Texts(*result.records), "hello there");
    // The label depends on how many conversations were asked for, not on how many had hits: three
    // were searched, one matched, and the name is still labelled.
    EXPECT_EQ(vlt::FieldText(result.records->at(0)->szSendName), Gbk("(bob)-李明"));
    // The odd name is a table of its own, quoted as an identifier (beside the history writer's own tables).
    EXPECT_EQ(Tables(), (std::vector<std::string>{CVLTHistoryDatabase::kPlacesTable, CVLTHistoryDatabase::kRowsTable, "bob", "dave",
                                                  "sqlite_sequence", "x\"y"}));
    EXPECT_TRUE(m_reports.empty());   // nothing reported for the new table
    // The double-quoted CREATE text of the viewer.
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(Connection(), "SELECT sql FROM sqlite_master WHERE name='dave'", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    std::string create = CVLTHistoryDatabase::CreateTableText("dave", CVLTHistoryDatabase::CreateText::DoubleQuoted);
    create.pop_back();   // SQLite keeps the statement without its ";"
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))), create);
    // The column text belongs to the statement and is gone after this call, so the comparison has
    // to come first.
    sqlite3_finalize(st);
}

TEST_F(HistorySearchTest, ADatabaseThatCannotBeOpenedEndsTheSearchAndIsTriedAgain)
{
    Write("bob", "bob", "李明", At(2024, 1, 2), "hello there");
    m_failOpen = true;
    auto failed = Search("hello", true, {"bob"});
    EXPECT_TRUE(failed.databaseFailed);
    // A failed search still returns a record list, an empty one, so callers can read it without a
    // null check.
    EXPECT_TRUE(failed.records->empty());
    m_failOpen = false;
    auto again = Search("hello", true, {"bob"});
    EXPECT_FALSE(again.databaseFailed);
    // The one hit shows that the failure was not remembered and that the message written before it
    // was not lost.
    EXPECT_EQ(again.records->size(), 1u);
    // An empty text or no conversation finds nothing at all.
    EXPECT_TRUE(Search("", true, {"bob"}).records->empty());
    EXPECT_TRUE(Search("hello", false, {}).records->empty());
}

TEST_F(HistorySearchTest, AStopEndsTheSearchBetweenConversations)
{
    Write("bob", "bob", "李明", At(2024, 1, 2), "hello bob");
    Write("carol", "carol", "陈静", At(2024, 1, 3), "hello carol");
    for (const bool database : {true, false}) {
        // The request is built by hand because the Search() helper has no parameter for the stop
        // callback.
        CVLTHistorySearch::Request request;
        request.text = "hello";
        request.conversations = {"bob", "carol"};
        request.database = database;
        int asked = 0;
        // The first ask answers no and lets bob through; the second answers yes before carol is
        // added. The test thus relies on Run asking just once up to the end of bob's conversation;
        // a further check there would change the expected result.
        auto result = CVLTHistorySearch::Run(request, m_store, m_db, [&] { return ++asked > 1; });
        EXPECT_TRUE(result.stopped) << database;
        // What was found before the stop is kept, not thrown away.
        EXPECT_EQ(Texts(*result.records), "hello bob") << database;
    }
}
