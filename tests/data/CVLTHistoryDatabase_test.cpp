#include "data/CVLTHistoryDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "data/CVLTChatHistoryList.h"
#include "foundation/CTimeValue.h"
#include "support/ScopedClock.h"
#include "support/TestSupport.h"

namespace {

using testing_support::ScopedClock;
using testing_support::TempDir;

constexpr int32_t kNewYear = 1704067200;

// Runs a query and gives the first column of every row as text.
std::vector<std::string> Query(sqlite3* db, const std::string& sql)
{
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return {"error: " + std::string(sqlite3_errmsg(db))};
    while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(st, 0);
        out.push_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(st);
    return out;
}

class HistoryDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CTimeValue::SetTimeZoneBiasForTest(-480);
        m_base = m_dir.Path() + "/users/u1/data";
        m_dbPath = m_base + "/u1.db";
        std::filesystem::create_directories(m_base);
        // Stands in for the data manager's one connection, opened on first need.
        m_db.SetConnectionSource([this] { return Connection(); }, &m_lock);
        m_db.SetErrorReporter([this](const std::string& text) { m_reports.push_back(text); });
        m_list.SetBaseDir(m_base);
        m_list.SetDatabase(&m_db, [this] { return m_dbFlag == 2; });
    }
    void TearDown() override
    {
        m_list.StopDatabaseWriter();   // its last rows go in before the connection goes
        m_db.ReleaseStatements();      // the kept statements go before their connection
        if (m_conn) sqlite3_close(m_conn);
        CTimeValue::ClearTimeZoneBiasForTest();
    }

    sqlite3* Connection()
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (!m_conn && sqlite3_open(m_dbPath.c_str(), &m_conn) != SQLITE_OK) {
            sqlite3_close(m_conn);
            m_conn = nullptr;
        }
        return m_conn;
    }

    std::unique_ptr<CVLTChatHistoryInfo> Message(const std::string& id, const std::string& name, int stamp,
                                                 const std::string& text)
    {
        auto record = std::make_unique<CVLTChatHistoryInfo>();
        record->SetSender(id.c_str(), name.c_str());
        record->tmSendTime.SetTime(kNewYear);
        record->nMsec = stamp;
        record->fontInfo = CQDFontInfo();
        record->SetText(text.data(), static_cast<int>(text.size()));
        return record;
    }

    TempDir m_dir;
    std::string m_base, m_dbPath;
    int m_dbFlag = 2;
    std::vector<std::string> m_reports;
    std::recursive_mutex m_lock;
    sqlite3* m_conn = nullptr;
    CVLTHistoryDatabase m_db;
    const ScopedClock m_clock{ScopedClock::At(kNewYear)};   // the day the list files under
    CVLTChatHistoryList m_list;
};

TEST(CVLTHistoryDatabaseEscape, EscapesAndUnescapesLikeTheViewer)
{
    const struct {
        std::string text, escaped, stored;
    } cases[] = {
        {"plain", "plain", "plain"},
        {"it's", "it''s", "it's"},
        {"say \"hi\"", "say \\\"hi\\\"", "say \\\"hi\\\""},
        {"a/b", "a//b", "a//b"},
        {"[x]%&_()", "/[x/]/%/&/_/(/)", "/[x/]/%/&/_/(/)"},
        {"/[", "///[", "///["},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CVLTHistoryDatabase::EscapeSqlLike(c.text), c.escaped) << c.text;
        EXPECT_EQ(CVLTHistoryDatabase::EscapeForStorage(c.text), c.stored) << c.text;
        EXPECT_EQ(CVLTHistoryDatabase::UnEscapeSqlLike(c.escaped), c.text) << c.text;
    }
    // Rows the log conversion wrote hold their text unescaped; the viewer's unescape changes those.
    EXPECT_EQ(CVLTHistoryDatabase::UnEscapeSqlLike("a//b /[c"), "a/b [c");
}

TEST_F(HistoryDatabaseTest, FirstInsertCreatesTheTableAndStoresTheRow)
{
    // "·" (A1A4) goes in in the program's three-byte form E0 82 B7, not the standard C2 B7.
    auto record = Message("10001", "a\xA1\xA4" "b", 37, "[bs037]it's 100% [ok]");
    ASSERT_TRUE(m_list.WriteHistory("10001", *record, 0));
    m_list.FlushDatabase();   // the row goes in with the writer's next commit
    sqlite3* db = Connection();
    ASSERT_TRUE(db);
    const std::string create =
        "CREATE TABLE '10001' (ID    INTEGER  PRIMARY KEY   AUTOINCREMENT NOT NULL,ENAME CHAR(21) NOT NULL,CNAME "
        "CHAR(50) ,TIMEC CHAR(30) NOT NULL,TIME  TIME     CONSTRAINT[select datetime(CURRENT_TIMESTAMP, 'localtime');] "
        "NOT NULL,FONT  CHAR(50) NOT NULL,MSG   TEXT);";
    EXPECT_EQ(CVLTHistoryDatabase::CreateTableText("10001", CVLTHistoryDatabase::CreateText::SingleQuoted), create);
    EXPECT_EQ(CVLTHistoryDatabase::CreateTableText("10001", CVLTHistoryDatabase::CreateText::DoubleQuoted),
              "CREATE TABLE \"10001\"" + create.substr(20));
    EXPECT_EQ(Query(db, "SELECT sql || ';' FROM sqlite_master WHERE name='10001'"), std::vector<std::string>{create});
    EXPECT_EQ(Query(db, "SELECT ENAME || '|' || hex(CNAME) || '|' || TIMEC || '|' || FONT || '|' || MSG FROM \"10001\""),
              std::vector<std::string>{"10001|61E082B762|2024-01-01 08:00:00:037|00000000FFFFFFF40009006008600004\xE5\xAE\x8B\xE4\xBD\x93|"
                                       "it's 100/% /[ok/]"});
    EXPECT_EQ(Query(db, "SELECT count(*) FROM \"10001\" WHERE TIME IS NOT NULL"), std::vector<std::string>{"1"});

    std::vector<CVLTHistoryDatabase::Row> rows;
    ASSERT_TRUE(m_db.ReadRows("10001", &rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cname, "a\xA1\xA4" "b");
    EXPECT_EQ(CVLTHistoryDatabase::UnEscapeSqlLike(rows[0].msg), "it's 100% [ok]");
    EXPECT_TRUE(m_reports.empty());
}

TEST_F(HistoryDatabaseTest, HostileValuesAreStoredVerbatimAndTouchNothingElse)
{
    ASSERT_TRUE(m_list.WriteHistory("10002", *Message("10002", "victim", 1, "[bs001]keep me"), 0));
    const std::string nick = "',0,0,0,0);DROP TABLE'10002';--";     // 31 characters of SQL
    ASSERT_EQ(nick.size(), 31u);
    auto record = Message("10001", nick, 2, "[bs002]'); DELETE FROM \"10002\"; --");
    record->fontInfo.faceName = "x'); DROP TABLE \"10002\"; --";
    ASSERT_TRUE(m_list.WriteHistory("10001", *record, 0));
    m_list.FlushDatabase();

    std::vector<CVLTHistoryDatabase::Row> rows;
    ASSERT_TRUE(m_db.ReadRows("10002", &rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].msg, "keep me");
    ASSERT_TRUE(m_db.ReadRows("10001", &rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cname, nick);
    EXPECT_EQ(rows[0].font.substr(32), "x'); DROP TABLE \"10002\"; --");
    EXPECT_EQ(CVLTHistoryDatabase::UnEscapeSqlLike(rows[0].msg), "'); DELETE FROM \"10002\"; --");
    // The writer's own tables of places and rows beside the conversations' tables.
    EXPECT_EQ(Query(Connection(), "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
              (std::vector<std::string>{"10001", "10002", CVLTHistoryDatabase::kPlacesTable, CVLTHistoryDatabase::kRowsTable, "sqlite_sequence"}));
    EXPECT_TRUE(m_reports.empty());
    // A contact made of quotes and SQL is only ever a quoted table name.
    ASSERT_TRUE(m_list.WriteHistory("a'(b\");--", *Message("a'(b\");--", "x", 3, "[bs003]odd"), 0));
    m_list.FlushDatabase();
    ASSERT_TRUE(m_db.ReadRows("a'(b\");--", &rows));
    EXPECT_EQ(rows.size(), 1u);
    ASSERT_TRUE(m_db.ReadRows("10002", &rows));
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_FALSE(m_db.InsertRows("../x", {}, CVLTHistoryDatabase::CreateText::DoubleQuoted, "test"));
}

TEST_F(HistoryDatabaseTest, RecallDeletesOnlyTheSendersRow)
{
    ASSERT_TRUE(m_list.WriteHistory("777", *Message("10001", "a", 9, "[bs009]mine"), 1));
    ASSERT_TRUE(m_list.WriteHistory("777", *Message("10002", "b", 9, "[bs009]same time, other sender"), 1));
    auto notice = Message("10001", "a", 3, "[ch000]");
    char info[36] = "10001";
    const int32_t t = kNewYear, stamp = 9;
    std::memcpy(info + 28, &t, 4);
    std::memcpy(info + 32, &stamp, 4);
    notice->SetText((std::string("[ch000]") + std::string(info, 36)).data(), 43);
    ASSERT_TRUE(m_list.DeleteHistory("777", *notice, 1));
    m_list.FlushDatabase();   // the recall reaches the database with the writer's next transaction
    std::vector<CVLTHistoryDatabase::Row> rows;
    ASSERT_TRUE(m_db.ReadRows("777", &rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].ename, "10002");
}

TEST_F(HistoryDatabaseTest, LongMessagesGoInWhole)
{
    const std::string text(6000, 'x');
    ASSERT_TRUE(m_list.WriteHistory("10001", *Message("10001", "a", 1, "[bs001]" + text), 0));
    m_list.FlushDatabase();
    std::vector<CVLTHistoryDatabase::Row> rows;
    ASSERT_TRUE(m_db.ReadRows("10001", &rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].msg, text);
}

TEST_F(HistoryDatabaseTest, FlagZeroOpensNoDatabase)
{
    m_dbFlag = 0;
    ASSERT_TRUE(m_list.WriteHistory("10001", *Message("10001", "a", 1, "[bs001]x"), 0));
    m_list.FlushDatabase();
    EXPECT_EQ(m_conn, nullptr);
    EXPECT_FALSE(std::filesystem::exists(m_dbPath));
}

TEST_F(HistoryDatabaseTest, ConcurrentWritersLoseNothing)
{
    auto writer = [&](const std::string& contact) {
        for (int i = 0; i < 50; ++i) m_list.WriteHistory(contact, *Message(contact, "n", i, "[bs000]m" + std::to_string(i)), 0);
    };
    std::thread a(writer, "10001"), b(writer, "10002");
    a.join();
    b.join();
    m_list.FlushDatabase();
    std::vector<CVLTHistoryDatabase::Row> rows;
    ASSERT_TRUE(m_db.ReadRows("10001", &rows));
    EXPECT_EQ(rows.size(), 50u);
    ASSERT_TRUE(m_db.ReadRows("10002", &rows));
    EXPECT_EQ(rows.size(), 50u);
    EXPECT_TRUE(m_reports.empty()) << m_reports.front();
}

}  // namespace

namespace {

TEST_F(HistoryDatabaseTest, AFailingRowGoesToItsListenerAndTheNextRowIsTried)
{
    std::string error;
    ASSERT_TRUE(m_db.CreateTable("10001", CVLTHistoryDatabase::CreateText::DoubleQuoted, &error)) << error;
    EXPECT_FALSE(m_db.CreateTable("10001", CVLTHistoryDatabase::CreateText::DoubleQuoted, &error));
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
    EXPECT_FALSE(m_db.CreateTable("a/b", CVLTHistoryDatabase::CreateText::DoubleQuoted, &error));
    ASSERT_EQ(sqlite3_exec(Connection(),
                           "CREATE TRIGGER refuse BEFORE INSERT ON \"10001\" WHEN NEW.MSG='bad' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // A few rows go one by one; many go in groups, and a group with a failing row goes in again row by row.
    for (const size_t count : {size_t{3}, size_t{40}}) {
        ASSERT_EQ(sqlite3_exec(Connection(), "DELETE FROM \"10001\";", nullptr, nullptr, nullptr), SQLITE_OK);
        std::vector<CVLTHistoryDatabase::Row> rows(count);
        for (size_t i = 0; i < count; ++i) {
            rows[i].ename = "e" + std::to_string(i);
            rows[i].cname = "\xD5\xC5\xC8\xFD";
            rows[i].timec = "2024-01-01 08:00:00:" + std::to_string(100 + i);
            rows[i].font = "f" + std::to_string(i);
            rows[i].msg = "m" + std::to_string(i);
        }
        const size_t badAt = count == 3 ? 1 : 20;
        rows[badAt].msg = "bad";
        std::vector<int> failed;
        ASSERT_TRUE(m_db.InsertRows("10001", rows, CVLTHistoryDatabase::CreateText::DoubleQuoted, "test",
                                    [&](int rc) { failed.push_back(rc); }));
        EXPECT_EQ(failed, (std::vector<int>{SQLITE_CONSTRAINT})) << count;
        EXPECT_TRUE(m_reports.empty());
        std::vector<CVLTHistoryDatabase::Row> back;
        ASSERT_TRUE(m_db.ReadRows("10001", &back));
        ASSERT_EQ(back.size(), count - 1);
        for (size_t i = 0, k = 0; i < count; ++i) {
            if (i == badAt) continue;
            const CVLTHistoryDatabase::Row& row = back[k++];
            EXPECT_EQ(row.ename + row.cname + row.timec + row.font + row.msg,
                      rows[i].ename + rows[i].cname + rows[i].timec + rows[i].font + rows[i].msg) << count << " row " << i;
        }
        // In order, ids one after the other.
        const std::vector<std::string> ids = Query(Connection(), "SELECT ID FROM \"10001\" ORDER BY ID;");
        ASSERT_EQ(ids.size(), count - 1);
        for (size_t k = 1; k < ids.size(); ++k) EXPECT_EQ(std::stol(ids[k]), std::stol(ids[k - 1]) + 1) << k;
    }
}

// The rows of several day files in one write transaction, as the history writer puts them in, each day file in a
// part of its own: true when it committed, a day file a row of which its table refused left out whole (named in
// `refused`); false with nothing of them stored.
bool PutIn(CVLTHistoryDatabase& db, const std::vector<std::string>& order, const std::map<std::string, std::vector<CVLTHistoryDatabase::Row>>& rows,
           std::vector<std::string>* refused = nullptr)
{
    CVLTHistoryDatabase::WriteTransaction tx(db, "test");
    bool ok = tx.Begun();
    for (const std::string& table : order) {
        if (!ok || tx.BeginPart() != SQLITE_OK) return false;
        const int rc = tx.InsertRows(CVLTHistoryDatabase::DayFile{0, table, "20240101.dat"}, rows.at(table));
        const bool own = rc != SQLITE_OK && CVLTHistoryDatabase::FailsOnlyTheRow(rc);
        if (own && refused) refused->push_back(table);
        ok = (rc == SQLITE_OK || own) && tx.EndPart(rc == SQLITE_OK) == SQLITE_OK;
    }
    return ok && tx.Commit();
}

// A write transaction's rows go in on the connection it was begun on: a source that has no connection at a
// later ask (one the test's search makes unopenable while the writer's commit runs) never leaves a commit
// that says the rows are in while they are not.
TEST_F(HistoryDatabaseTest, ABatchGoesInOnTheConnectionItsTransactionBegan)
{
    int asks = 0;
    CVLTHistoryDatabase once;
    once.SetConnectionSource([&] { return asks++ == 0 ? Connection() : nullptr; }, &m_lock);
    std::map<std::string, std::vector<CVLTHistoryDatabase::Row>> rows;
    for (const char* table : {"10001", "10002"})
        for (int i = 0; i < 3; ++i)
            rows[table].push_back({"e", "n", "2024-01-01 08:00:00:10" + std::to_string(i), "f", table + std::string("-") + std::to_string(i)});
    ASSERT_TRUE(PutIn(once, {"10001", "10002"}, rows));
    for (const char* table : {"10001", "10002"})
        EXPECT_EQ(Query(Connection(), std::string("SELECT group_concat(MSG, ',') FROM \"") + table + "\";"),
                  std::vector<std::string>{table + std::string("-0,") + table + "-1," + table + "-2"});
}

// A batch the database does not take (another connection holds its write lock; the file was deleted under the
// connection) leaves nothing in it and says so; taken later, all of it is in. A row that fails for a cause of
// its own (a trigger refuses it) fails its day file, none of whose rows then stay, and the others go in.
TEST_F(HistoryDatabaseTest, ABatchTheDatabaseDoesNotTakeLeavesNothingAndSaysSo)
{
    enum class Fault { None, Locked, Deleted, RowRefused };
    const struct {
        const char* what;
        Fault fault;
    } cases[] = {
        {"a database that takes it", Fault::None},
        {"another connection holds the write lock", Fault::Locked},
        {"the file was deleted under the connection", Fault::Deleted},
        {"a row refused by its table", Fault::RowRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_list.StopDatabaseWriter();
        m_db.ReleaseStatements();
        if (m_conn) sqlite3_close(m_conn);
        m_conn = nullptr;
        std::filesystem::remove(m_dbPath);
        for (const char* table : {"10001", "10002"}) ASSERT_TRUE(m_db.CreateTable(table, CVLTHistoryDatabase::CreateText::SingleQuoted, nullptr));
        std::map<std::string, std::vector<CVLTHistoryDatabase::Row>> rows;
        for (const char* table : {"10001", "10002"})
            for (int i = 0; i < 20; ++i)
                rows[table].push_back({"e", "n", "2024-01-01 08:00:00:1" + std::to_string(10 + i), "f", table + std::string("-") + std::to_string(i)});
        sqlite3* other = nullptr;
        if (c.fault == Fault::Locked) {
            ASSERT_EQ(sqlite3_open(m_dbPath.c_str(), &other), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
        } else if (c.fault == Fault::Deleted) {
            ASSERT_TRUE(std::filesystem::remove(m_dbPath));
        } else if (c.fault == Fault::RowRefused) {
            ASSERT_EQ(sqlite3_exec(Connection(), "CREATE TRIGGER refuse BEFORE INSERT ON \"10002\" WHEN NEW.MSG='10002-3' "
                                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;", nullptr, nullptr, nullptr),
                      SQLITE_OK);
        }
        const bool taken = c.fault == Fault::None || c.fault == Fault::RowRefused;
        std::vector<std::string> refused;
        EXPECT_EQ(PutIn(m_db, {"10001", "10002"}, rows, &refused), taken);
        EXPECT_EQ(refused, c.fault == Fault::RowRefused ? std::vector<std::string>{"10002"} : std::vector<std::string>{});
        if (other) {
            ASSERT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(other);
        }
        std::vector<CVLTHistoryDatabase::Row> back;
        ASSERT_TRUE(m_db.ReadRows("10001", &back));
        EXPECT_EQ(back.size(), taken ? 20u : 0u);
        ASSERT_TRUE(m_db.ReadRows("10002", &back));
        EXPECT_EQ(back.size(), c.fault == Fault::None ? 20u : 0u);
        if (c.fault == Fault::Locked) {
            // Taken once the lock has gone.
            EXPECT_TRUE(PutIn(m_db, {"10001", "10002"}, rows));
            ASSERT_TRUE(m_db.ReadRows("10002", &back));
            EXPECT_EQ(back.size(), 20u);
        }
    }
}

}  // namespace
