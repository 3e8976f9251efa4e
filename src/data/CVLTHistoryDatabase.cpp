/*
 * Stores chat rows in SQLite, one table per conversation, and records which rows came from which
 * day file, with a place (offset, digest, record count) for that file. Texts are GBK outside and
 * UTF-8 in the database; ToDb and FromDb stand at the border. Plain inserts, reads and searches
 * take the lock and ask the source for the connection, while a WriteTransaction holds the lock for
 * its whole life and is rolled back by its destructor unless Commit succeeds. Both insert paths
 * meet in InsertRowsLocked, which works with statements kept per table until the connection
 * changes or the table is found gone.
 */
#include "data/CVLTHistoryDatabase.h"

#include <algorithm>
#include <cstring>

#include "data/CVLTChatHistoryList.h"
#include "data/SqliteLibrary.h"
#include "foundation/CQDLogManager.h"
#include "foundation/strCoding.h"

namespace {

std::string ToDb(const std::string& gbk) { return strCoding::GbkToUtf8(gbk); }
// SQL NULL arrives as a null pointer and becomes an empty string, so NULL and empty text look the
// same to callers.
std::string FromDb(const unsigned char* utf8) { return utf8 ? strCoding::Utf8ToGbk(reinterpret_cast<const char*>(utf8)) : std::string(); }

// Works in one pass from left to right and does not read again what it has put in, so a
// replacement that contains the searched text cannot loop: "/" to "//" turns "a/b" into "a//b" and
// stops. The searched text must not be empty, because find would then hit at the same position
// again and again.
void ReplaceAll(std::string* text, const std::string& from, const std::string& to)
{
    std::string out;
    out.reserve(text->size());
    size_t pos = 0;
    for (;;) {
        const size_t hit = text->find(from, pos);
        if (hit == std::string::npos) break;
        out.append(*text, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    out.append(*text, pos, std::string::npos);
    *text = std::move(out);
}

constexpr const char* kSpecials[] = {"[", "]", "%", "&", "_", "(", ")"};

// Slashes are doubled before the specials get theirs, otherwise the added slashes would be doubled
// as well. "5%/" becomes "5%//" and then "5/%//".
std::string Escape(const std::string& text, bool doubleApostrophe)
{
    std::string s = text;
    if (doubleApostrophe) ReplaceAll(&s, "'", "''");
    ReplaceAll(&s, "\"", "\\\"");
    ReplaceAll(&s, "/", "//");
    for (const char* c : kSpecials) ReplaceAll(&s, c, std::string("/") + c);
    return s;
}

// The statement texts keep the program's own spacing: sqlite_master holds the CREATE text as written.
constexpr const char* kCreateTail =
    " (ID    INTEGER  PRIMARY KEY   AUTOINCREMENT NOT NULL,ENAME CHAR(21) NOT NULL,CNAME CHAR(50) ,TIMEC CHAR(30) "
    "NOT NULL,TIME  TIME     CONSTRAINT[select datetime(CURRENT_TIMESTAMP, 'localtime');] NOT NULL,FONT  CHAR(50) "
    "NOT NULL,MSG   TEXT);";

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { Sqlite()->finalize(stmt); }
};

// The insert statement text of a table (quoted UTF-8 name) for a number of rows at a time.
std::string InsertText(const std::string& quotedTable, size_t rowCount)
{
    // One row takes five parameters, as TIME is filled in from the database's own clock in local
    // time. Two rows therefore use parameters 1 to 5 and 6 to 10, the numbering that
    // InsertRowsLocked binds by.
    static const std::string kValues = "(? , ? , ? , (select datetime(CURRENT_TIMESTAMP, 'localtime')), ? , ? )";
    std::string insert = "INSERT INTO " + quotedTable + " (ENAME, CNAME, TIMEC, TIME, FONT, MSG) VALUES" + kValues;
    for (size_t i = 1; i < rowCount; ++i) insert += ", " + kValues;
    return insert + "; ";
}

// Rows a bulk insert statement takes at a time: each statement runs the table's AUTOINCREMENT bookkeeping
// (a pass over sqlite_sequence and its update) once, for all of them.
constexpr size_t kRowsPerStatement = 16;

// The key of a table's kept bulk insert statement beside its one-row statement (a table name never holds
// a line feed).
std::string BulkKey(const std::string& tableUtf8) { return tableUtf8 + "\n" + std::to_string(kRowsPerStatement); }

// A conversation's table is named by its contact id alone: any other name is refused and logged.
bool IsValidTable(const std::string& table, const char* tag)
{
    if (CVLTChatHistoryList::IsValidContact(table)) return true;
    CQDLogManager::WriteLog(1, "%s refused table name [%s]", tag, table.c_str());
    return false;
}

// The row a "SELECT ENAME, CNAME, TIMEC, FONT, MSG" statement stands on.
CVLTHistoryDatabase::Row RowAt(sqlite3_stmt* stmt)
{
    CVLTHistoryDatabase::Row row;
    std::string* const columns[] = {&row.ename, &row.cname, &row.timec, &row.font, &row.msg};
    for (int i = 0; i < 5; ++i) *columns[i] = FromDb(Sqlite()->column_text(stmt, i));
    return row;
}

// SQLite gives a missing table the general code SQLITE_ERROR, so the message text has to tell it
// apart. The text belongs to the connection's latest failure, so this must be asked before another
// call on the connection replaces it.
bool NoSuchTable(sqlite3* db) { return std::string(Sqlite()->errmsg(db)).rfind("no such table", 0) == 0; }

}  // namespace

// A row that fails for such a cause is reported and skipped, and the others go in; any other failure ends the
// whole transaction.
bool CVLTHistoryDatabase::FailsOnlyTheRow(int result)
{
    // The low byte is the primary code; the bits above it hold the extended cause. A NOT NULL
    // failure, 1299, is 5 * 256 + 19, so the mask gives 19, SQLITE_CONSTRAINT, and the row alone
    // fails. Codes such as SQLITE_BUSY, SQLITE_FULL or SQLITE_IOERR fall to the default and end
    // the transaction.
    switch (result & 0xFF) {
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
    case SQLITE_ERROR:
        return true;
    default:
        return false;
    }
}

void CVLTHistoryDatabase::SetConnectionSource(std::function<sqlite3*()> connection, std::recursive_mutex* lock)
{
    m_connection = std::move(connection);
    m_lock = lock ? lock : &m_ownLock;
}

void CVLTHistoryDatabase::SetErrorReporter(std::function<void(const std::string&)> reporter)
{
    std::lock_guard<std::recursive_mutex> guard(*m_lock);
    m_reporter = std::move(reporter);
}

sqlite3* CVLTHistoryDatabase::ConnectionLocked()
{
    sqlite3* db = m_connection ? m_connection() : nullptr;
    if (!db) CQDLogManager::WriteLog(1, "CVLTHistoryDatabase::Connection no database");
    return db;
}

// On failure *error gets SQLite's message, or the code's general text when there is none; on
// success it keeps what it held. *result gets the code in both cases.
bool CVLTHistoryDatabase::ExecLocked(sqlite3* db, const char* sql, std::string* error, int* result)
{
    char* message = nullptr;
    const int rc = Sqlite()->exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK && error) *error = message ? message : Sqlite()->errstr(rc);
    if (result) *result = rc;
    Sqlite()->free(message);
    return rc == SQLITE_OK;
}

void CVLTHistoryDatabase::Report(const std::string& text)
{
    if (m_reporter) m_reporter(text);
    else CQDLogManager::WriteLog(1, "%s", text.c_str());
}

std::string CVLTHistoryDatabase::QuoteIdentifier(const std::string& name)
{
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    return quoted + "\"";
}

std::string CVLTHistoryDatabase::CreateTableText(const std::string& table, CreateText create)
{
    std::string name;
    if (create == CreateText::DoubleQuoted) {
        name = QuoteIdentifier(table);
    } else {
        name = "'";
        for (char c : table) {
            name += c;
            if (c == '\'') name += '\'';
        }
        name += "'";
    }
    return "CREATE TABLE " + name + kCreateTail;
}

std::string CVLTHistoryDatabase::EscapeSqlLike(const std::string& text) { return Escape(text, true); }
std::string CVLTHistoryDatabase::EscapeForStorage(const std::string& text) { return Escape(text, false); }

// Undoes Escape, reducing double slashes before it takes away the slashes in front of specials.
// The text "/%" is escaped to "///%"; the slash step here gives "//%" and the step for "%" gives
// "/%" again.
std::string CVLTHistoryDatabase::UnEscapeSqlLike(const std::string& text)
{
    std::string s = text;
    ReplaceAll(&s, "''", "'");
    ReplaceAll(&s, "\\\"", "\"");
    ReplaceAll(&s, "//", "/");
    for (const char* c : kSpecials) ReplaceAll(&s, std::string("/") + c, c);
    return s;
}

// The CREATE text has no IF NOT EXISTS, so a table that is there already makes this fail, with
// SQLite's message in *error.
bool CVLTHistoryDatabase::CreateTable(const std::string& table, CreateText create, std::string* error)
{
    if (!CVLTChatHistoryList::IsValidContact(table)) {
        if (error) *error = "not a valid table name";
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(*m_lock);
    sqlite3* const db = ConnectionLocked();
    if (!db) {
        if (error) *error = "no database";
        return false;
    }
    return ExecLocked(db, CreateTableText(ToDb(table), create).c_str(), error);
}

CVLTHistoryDatabase::~CVLTHistoryDatabase() { ReleaseStatements(); }

// sqlite3_close answers SQLITE_BUSY while a connection still has statements, so the kept ones must
// go before their connection is closed.
void CVLTHistoryDatabase::ReleaseStatements()
{
    std::lock_guard<std::recursive_mutex> guard(*m_lock);
    for (auto& [table, stmt] : m_inserts) Sqlite()->finalize(stmt);
    m_inserts.clear();
    m_statementsOf = nullptr;
}

void CVLTHistoryDatabase::ForgetInsertsLocked(const std::string& tableUtf8)
{
    for (const std::string& key : {tableUtf8, BulkKey(tableUtf8)}) {
        if (auto it = m_inserts.find(key); it != m_inserts.end()) {
            Sqlite()->finalize(it->second);
            m_inserts.erase(it);
        }
    }
}

// Returns the kept one-row statement, making it, and the table if need be, on first use; m_inserts
// owns it. On null, an unchanged *failed means that this table was refused, a code that the
// database failed.
sqlite3_stmt* CVLTHistoryDatabase::InsertStatementLocked(sqlite3* db, const std::string& table, CreateText create,
                                                         const char* tag, int* failed)
{
    // Statements belong to one connection: a new one (the old was closed) starts a new set.
    if (db != m_statementsOf) {
        ReleaseStatements();
        m_statementsOf = db;
    }
    const std::string tableUtf8 = ToDb(table);
    if (auto it = m_inserts.find(tableUtf8); it != m_inserts.end()) return it->second;
    const std::string insert = InsertText(QuoteIdentifier(tableUtf8), 1);
    sqlite3_stmt* stmt = nullptr;
    // A failure of the table's own leaves its rows out (reported); the database's fails the transaction.
    auto refused = [&](const std::string& what, int rc, const std::string& error) -> sqlite3_stmt* {
        Report(std::string(tag) + " " + what + " table=" + table + " error: " + error + "\n");
        if (!FailsOnlyTheRow(rc)) *failed = rc;
        return nullptr;
    };
    if (int rc = Sqlite()->prepare_v2(db, insert.c_str(), -1, &stmt, nullptr); rc != SQLITE_OK) {
        const std::string error = Sqlite()->errmsg(db);
        if (error.rfind("no such table", 0) != 0) return refused("insert", rc, error);
        CQDLogManager::WriteLog(1, "%s table=%s is not exist !", tag, table.c_str());
        std::string createError;
        // The create runs in whatever transaction is open, so a rollback takes the new table away
        // again while its statement stays in m_inserts.
        if (!ExecLocked(db, CreateTableText(tableUtf8, create).c_str(), &createError, &rc)) return refused("create", rc, createError);
        if ((rc = Sqlite()->prepare_v2(db, insert.c_str(), -1, &stmt, nullptr)) != SQLITE_OK)
            return refused("insert", rc, Sqlite()->errmsg(db));
    }
    m_inserts.emplace(tableUtf8, stmt);
    return stmt;
}

// True means that the database did not fail, not that the rows are in: rows refused for their own
// cause, or a table that could not be made for such a cause, still give true.
bool CVLTHistoryDatabase::InsertRows(const std::string& table, const std::vector<Row>& rows, CreateText create,
                                     const char* tag, const std::function<void(int result)>& rowFailed)
{
    if (!IsValidTable(table, tag)) return false;
    std::lock_guard<std::recursive_mutex> guard(*m_lock);
    sqlite3* const db = ConnectionLocked();
    return db && InsertRowsLocked(db, table, rows, create, tag, rowFailed) == SQLITE_OK;
}

// Gives the code of a database failure, or SQLITE_OK, also when single rows were left out. An
// empty list still makes a missing table, since the statement is prepared before the rows are
// looked at.
int CVLTHistoryDatabase::InsertRowsLocked(sqlite3* db, const std::string& table, const std::vector<Row>& rows,
                                          CreateText create, const char* tag, const std::function<void(int result)>& rowFailed)
{
    // One row is one statement, its own transaction; several go in one transaction. A transaction the
    // connection has open already (a bulk writer's, which holds the lock) is joined instead.
    const bool batch = rows.size() > 1 && Sqlite()->get_autocommit(db) != 0;
    std::string error;
    int failed = SQLITE_OK;
    if (batch && !ExecLocked(db, "begin;", &error, &failed)) {
        Report(std::string(tag) + " begin error: " + error);
        return failed;
    }
    // Prepared once per table and connection, and kept: the one-row statement, and for many rows one that
    // inserts kRowsPerStatement in order. A group that fails goes in again row by row, so that each
    // failing row is reported and the others still go in. A failure of the database itself ends the rows
    // there: a statement after it could run outside the transaction SQLite may have ended.
    // A kept statement whose table has gone since (a transaction that made it was rolled back, or it was
    // dropped) fails on it as a statement of no table: the table and its statements are made again, once.
    size_t next = 0;
    // Runs twice at most: gone can be set only while remade is false, and the second round has it
    // true. next lives outside the loop, so the second round goes on at the first row not yet
    // dealt with.
    for (bool remade = false;;) {
        sqlite3_stmt* const one = InsertStatementLocked(db, table, create, tag, &failed);
        if (!one) break;
        std::vector<std::string> values;
        // SQLITE_STATIC makes SQLite keep the pointers instead of copying, so values must stay
        // unchanged until the step is over; clear_bindings then drops them before the next fill.
        // Parameters count from 1: the font of the third row, r = 2 and i = 3, is 2 * 5 + 3 + 1 =
        // 14.
        auto bind = [&values](sqlite3_stmt* stmt, const Row* first, size_t count) {
            values.resize(count * 5);
            for (size_t r = 0; r < count; ++r) {
                std::string* const v = &values[r * 5];
                v[0] = ToDb(first[r].ename);
                v[1] = ToDb(first[r].cname);
                v[2] = ToDb(first[r].timec);
                v[3] = ToDb(first[r].font);
                v[4] = ToDb(first[r].msg);
                for (int i = 0; i < 5; ++i)
                    Sqlite()->bind_text(stmt, static_cast<int>(r * 5) + i + 1, v[i].data(),
                                        static_cast<int>(v[i].size()), SQLITE_STATIC);
            }
        };
        // The bulk statement is kept beside the one-row one (the table exists now); without it the rows go
        // one by one.
        sqlite3_stmt* many = nullptr;
        // With 40 rows the bulk statement takes 16 and 16, and the last 8 go through the one-row
        // statement. Below 16 rows the bulk one is not even prepared.
        if (rows.size() >= kRowsPerStatement) {
            const std::string tableUtf8 = ToDb(table);
            if (auto it = m_inserts.find(BulkKey(tableUtf8)); it != m_inserts.end()) {
                many = it->second;
            } else if (Sqlite()->prepare_v2(db, InsertText(QuoteIdentifier(tableUtf8), kRowsPerStatement).c_str(),
                                            -1, &many, nullptr) == SQLITE_OK) {
                m_inserts.emplace(BulkKey(tableUtf8), many);
            } else {
                Sqlite()->finalize(many);
                many = nullptr;
            }
        }
        bool gone = false;
        while (many && rows.size() - next >= kRowsPerStatement) {
            bind(many, &rows[next], kRowsPerStatement);
            const int rc = Sqlite()->step(many);
            gone = rc != SQLITE_DONE && !remade && NoSuchTable(db);
            Sqlite()->reset(many);
            Sqlite()->clear_bindings(many);
            // A failed INSERT undoes its whole group, so next stays and nothing goes in twice. The
            // break hands the remaining rows, not just this group, to the one-row loop: with 40
            // rows and a bad 20th, rows 1 to 16 are in and 17 to 40 follow singly, leaving out the
            // 20th.
            if (rc != SQLITE_DONE) {
                if (!FailsOnlyTheRow(rc)) failed = rc;
                break;
            }
            next += kRowsPerStatement;
        }
        while (!gone && next < rows.size() && failed == SQLITE_OK) {
            bind(one, &rows[next], 1);
            const int rc = Sqlite()->step(one);
            gone = rc != SQLITE_DONE && !remade && NoSuchTable(db);
            if (rc != SQLITE_DONE && !gone) {
                // A row's own failure goes to rowFailed when the caller gave one, and to the
                // report otherwise; a failure of the database is reported in both cases. The
                // message is read before the reset below.
                if (FailsOnlyTheRow(rc) && rowFailed) rowFailed(rc);
                else Report(std::string(tag) + " insert table=" + table + " error: " + Sqlite()->errmsg(db) + "\n");
                if (!FailsOnlyTheRow(rc)) failed = rc;
            }
            Sqlite()->reset(one);
            Sqlite()->clear_bindings(one);
            if (!gone) ++next;
        }
        if (!gone || failed != SQLITE_OK) break;
        CQDLogManager::WriteLog(1, "%s table=%s is gone: made again", tag, table.c_str());
        ForgetInsertsLocked(ToDb(table));
        remade = true;
    }
    if (batch && failed != SQLITE_OK) {
        ExecLocked(db, "rollback;", nullptr);
        return failed;
    }
    // A commit that fails, for instance with SQLITE_BUSY, can leave the transaction open. The
    // rollback closes it, or the next begin on this connection would fail.
    if (batch && !ExecLocked(db, "commit;", &error, &failed)) {
        Report(std::string(tag) + " commit error: " + error);
        ExecLocked(db, "rollback;", nullptr);
    }
    return failed;
}

// The digest passed in is the state so far, so data may come in pieces: the digest of "ab" is that
// of "b" started from that of "a". Size 0 gives the digest back unchanged.
uint64_t CVLTHistoryDatabase::Fnv64(uint64_t digest, const char* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        // Without the cast, bytes from 0x80 up would be sign-extended where char is signed, and
        // would flip the digest's upper bits too.
        digest ^= static_cast<uint8_t>(bytes[i]);
        digest *= 0x100000001b3ull;
    }
    return digest;
}

// ---- the history writer's transaction ------------------------------------------------------------------

CVLTHistoryDatabase::WriteTransaction::WriteTransaction(CVLTHistoryDatabase& database, const char* tag)
    : m_guard(*database.m_lock), m_database(database), m_tag(tag)
{
    // m_guard has taken the lock already and holds it until the object goes, so no other user of
    // that lock gets between the statements. A failed begin leaves m_begun false, and Commit then
    // returns false.
    m_db = database.ConnectionLocked();
    if (!m_db) return;
    // Inside a transaction the connection has open (the conversion's, which holds the lock): joined, and
    // ended by its owner.
    if (Sqlite()->get_autocommit(m_db) == 0) {
        m_joined = m_begun = true;
        return;
    }
    std::string error;
    // The write lock is taken first: a database another process holds is waited for (the busy time) before
    // anything is read, and a transaction that does not get it has changed nothing.
    m_begun = database.ExecLocked(m_db, "begin immediate;", &error);
    if (!m_begun) database.Report(std::string(tag) + " begin error: " + error);
}

// Undoes the work unless Commit succeeded; a joined transaction is left to its owner. The lock
// goes last, since m_guard is destroyed after this body.
CVLTHistoryDatabase::WriteTransaction::~WriteTransaction()
{
    for (auto& [sql, stmt] : m_statements) Sqlite()->finalize(stmt);
    if (m_begun && !m_joined) m_database.ExecLocked(m_db, "rollback;", nullptr);
}

// The transaction owns the statement, and the same text gives the same statement, so a caller must
// be done with one use before it prepares that text again. On failure *stmt is null, which
// DeleteRowsOf relies on.
int CVLTHistoryDatabase::WriteTransaction::Prepare(const std::string& sql, sqlite3_stmt** stmt)
{
    // Prepared once in the transaction (a day file's put-in runs the same few statements), and reset after
    // each use (Idle), so that none is under way at a savepoint's end or the commit.
    if (auto it = m_statements.find(sql); it != m_statements.end()) {
        *stmt = it->second;
        Sqlite()->reset(*stmt);
        Sqlite()->clear_bindings(*stmt);
        return SQLITE_OK;
    }
    const int rc = Sqlite()->prepare_v2(m_db, sql.c_str(), -1, stmt, nullptr);
    if (rc != SQLITE_OK) {
        Sqlite()->finalize(*stmt);
        *stmt = nullptr;
        return rc;
    }
    m_statements.emplace(sql, *stmt);
    return SQLITE_OK;
}

void CVLTHistoryDatabase::WriteTransaction::Idle()
{
    for (auto& [sql, stmt] : m_statements) {
        Sqlite()->reset(stmt);
        Sqlite()->clear_bindings(stmt);
    }
}

// In a joined transaction this just marks the work as done; whether it lasts depends on the
// owner's commit. Clearing m_begun keeps the destructor from rolling back and makes a second
// Commit return false.
bool CVLTHistoryDatabase::WriteTransaction::Commit()
{
    if (!m_begun) return false;
    Idle();
    std::string error;
    if (m_joined || m_database.ExecLocked(m_db, "commit;", &error)) {
        m_begun = false;
        return true;
    }
    m_database.Report(std::string(m_tag) + " commit error: " + error);
    return false;   // rolled back at the end
}

int CVLTHistoryDatabase::WriteTransaction::Exec(const std::string& sql)
{
    int rc = SQLITE_OK;
    m_database.ExecLocked(m_db, sql.c_str(), nullptr, &rc);
    return rc;
}

namespace {

const std::string kQuotedPlaces = CVLTHistoryDatabase::QuoteIdentifier(CVLTHistoryDatabase::kPlacesTable);
const std::string kQuotedRows = CVLTHistoryDatabase::QuoteIdentifier(CVLTHistoryDatabase::kRowsTable);
constexpr const char* kFileColumns = "KIND=? AND CONTACT=? AND DAYFILE=?";
// The columns of a place after the day file's.
constexpr const char* kPlaceColumns = "OFFSET, DIGEST, RECORDS, TRACED, DEV, INO, SIZE, MTIME, CTIME";
// The stamp's columns, added to a places table made before they were kept.
constexpr const char* kStampColumns[] = {"DEV", "INO", "SIZE", "MTIME", "CTIME"};

// Fills the first three parameters, in the order of kFileColumns. The contact comes apart from the
// file because it is already converted to UTF-8; that string must live until the step, as SQLite
// keeps its pointer.
void BindFile(sqlite3_stmt* stmt, const CVLTHistoryDatabase::DayFile& file, const std::string& contact)
{
    Sqlite()->bind_int64(stmt, 1, file.kind);
    Sqlite()->bind_text(stmt, 2, contact.data(), static_cast<int>(contact.size()), SQLITE_STATIC);
    Sqlite()->bind_text(stmt, 3, file.name.data(), static_cast<int>(file.name.size()), SQLITE_STATIC);
}

// A place as the writer wrote it (kPlaceColumns from `first` on): whole numbers, none negative; a stamp that is
// not one is not known.
std::optional<CVLTHistoryDatabase::DayFilePlace> PlaceAt(sqlite3_stmt* stmt, int first)
{
    for (int i = first; i < first + 4; ++i)
        if (Sqlite()->column_type(stmt, i) != SQLITE_INTEGER) return std::nullopt;
    CVLTHistoryDatabase::DayFilePlace place;
    place.offset = Sqlite()->column_int64(stmt, first);
    // SQLite integers are signed, so the digest is stored by its 64 bits: one with all bits set is
    // held as -1 and comes back as it was. That is why a negative digest is not taken as damage
    // below.
    place.digest = static_cast<uint64_t>(Sqlite()->column_int64(stmt, first + 1));
    place.records = Sqlite()->column_int64(stmt, first + 2);
    const int64_t traced = Sqlite()->column_int64(stmt, first + 3);
    if (place.offset < 0 || place.records < 0 || (traced != 0 && traced != 1)) return std::nullopt;
    place.traced = traced == 1;
    int64_t* const stamp[] = {&place.stamp.dev, &place.stamp.ino, &place.stamp.size, &place.stamp.mtime, &place.stamp.ctime};
    // One value that is no integer, such as the NULL of a column added later, clears the whole
    // stamp; the place itself stays valid.
    for (int i = 0; i < 5; ++i) {
        if (Sqlite()->column_type(stmt, first + 4 + i) != SQLITE_INTEGER) {
            place.stamp = {};
            break;
        }
        *stamp[i] = Sqlite()->column_int64(stmt, first + 4 + i);
    }
    return place;
}

}  // namespace

// Counts before it makes: *kept says whether both tables were there when the call came, and after
// MakeTables the count would be 2 in either case. One table alone gives false.
int CVLTHistoryDatabase::WriteTransaction::Tables(bool* kept)
{
    *kept = false;
    sqlite3_stmt* st = nullptr;
    int rc = Prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN (?, ?);", &st);
    if (rc != SQLITE_OK) return rc;
    Sqlite()->bind_text(st, 1, kPlacesTable, -1, SQLITE_STATIC);
    Sqlite()->bind_text(st, 2, kRowsTable, -1, SQLITE_STATIC);
    if ((rc = Sqlite()->step(st)) != SQLITE_ROW) return rc;
    *kept = Sqlite()->column_int64(st, 0) == 2;
    return MakeTables();
}

// Called first by methods that use the two tables, so that they work on a database that has
// neither. m_tablesMade is set after success alone, so a failed attempt is repeated by the next
// call.
int CVLTHistoryDatabase::WriteTransaction::MakeTables()
{
    if (m_tablesMade) return SQLITE_OK;
    int rc = Exec("CREATE TABLE IF NOT EXISTS " + kQuotedPlaces +
                  " (KIND INTEGER NOT NULL, CONTACT TEXT NOT NULL, DAYFILE TEXT NOT NULL, OFFSET INTEGER NOT NULL, "
                  "DIGEST INTEGER NOT NULL, RECORDS INTEGER NOT NULL, TRACED INTEGER NOT NULL, DEV INTEGER, INO INTEGER, "
                  "SIZE INTEGER, MTIME INTEGER, CTIME INTEGER, PRIMARY KEY (KIND, CONTACT, DAYFILE));");
    // No unique key here, as one day file may own several ranges; the index serves the lookups by
    // file.
    if (rc == SQLITE_OK)
        rc = Exec("CREATE TABLE IF NOT EXISTS " + kQuotedRows +
                  " (KIND INTEGER NOT NULL, CONTACT TEXT NOT NULL, DAYFILE TEXT NOT NULL, FIRSTID INTEGER NOT NULL, LASTID INTEGER NOT NULL);"
                  " CREATE INDEX IF NOT EXISTS " + QuoteIdentifier(std::string(kRowsTable) + ":File") + " ON " + kQuotedRows +
                  " (KIND, CONTACT, DAYFILE);");
    // A places table made before the stamps were kept gets their columns (its places' stamps are not known).
    if (rc == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        // The statement is compiled but not stepped: a missing CTIME makes the prepare fail, and
        // that is the test. CTIME is the last column added, so where it exists the others were
        // added before it.
        if (Prepare(("SELECT CTIME FROM " + kQuotedPlaces + " LIMIT 0;").c_str(), &st) != SQLITE_OK)
            for (const char* column : kStampColumns)
                if ((rc = Exec("ALTER TABLE " + kQuotedPlaces + " ADD COLUMN " + column + " INTEGER;")) != SQLITE_OK) break;
    }
    m_tablesMade = rc == SQLITE_OK;
    return rc;
}

// Looks for a counterexample, a place of kind 0 or 1 that is not traced; with none the contact
// counts as traced, also when it has no place. IS NOT, unlike <>, counts a NULL as not traced.
int CVLTHistoryDatabase::WriteTransaction::ContactTraced(const std::string& contact, bool* traced)
{
    *traced = false;
    if (const int rc = MakeTables(); rc != SQLITE_OK) return rc;
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT 1 FROM " + kQuotedPlaces + " WHERE KIND IN (0, 1) AND CONTACT=? AND TRACED IS NOT 1 LIMIT 1;";
    if (const int rc = Prepare(sql.c_str(), &st); rc != SQLITE_OK) return rc;
    const std::string name = ToDb(contact);
    Sqlite()->bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    const int rc = Sqlite()->step(st);
    *traced = rc == SQLITE_DONE;
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int CVLTHistoryDatabase::WriteTransaction::MarkAllUntraced()
{
    if (const int rc = MakeTables(); rc != SQLITE_OK) return rc;
    return Exec("UPDATE " + kQuotedPlaces + " SET TRACED=0;");
}

// SQLITE_OK with an empty place covers two cases, no place kept and a damaged one; the damaged one
// is also logged. An error code means that the question has no answer.
int CVLTHistoryDatabase::WriteTransaction::ReadPlace(const DayFile& file, std::optional<DayFilePlace>* place)
{
    place->reset();
    if (const int rc = MakeTables(); rc != SQLITE_OK) return rc;
    const std::string sql = std::string("SELECT ") + kPlaceColumns + " FROM " + kQuotedPlaces + " WHERE " + kFileColumns + ";";
    sqlite3_stmt* st = nullptr;
    if (const int rc = Prepare(sql.c_str(), &st); rc != SQLITE_OK) return rc;
    const std::string contact = ToDb(file.contact);
    BindFile(st, file, contact);
    const int rc = Sqlite()->step(st);
    if (rc == SQLITE_ROW) {
        *place = PlaceAt(st, 0);
        if (!*place) CQDLogManager::WriteLog(1, "%s place of [%s] %s damaged", m_tag, file.contact.c_str(), file.name.c_str());
        return SQLITE_OK;
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int CVLTHistoryDatabase::WriteTransaction::ReadPlaces(std::map<DayFile, DayFilePlace>* places)
{
    places->clear();
    if (const int rc = MakeTables(); rc != SQLITE_OK) return rc;
    const std::string sql = std::string("SELECT KIND, CONTACT, DAYFILE, ") + kPlaceColumns + " FROM " + kQuotedPlaces + ";";
    sqlite3_stmt* st = nullptr;
    if (const int rc = Prepare(sql.c_str(), &st); rc != SQLITE_OK) return rc;
    int rc;
    while ((rc = Sqlite()->step(st)) == SQLITE_ROW) {
        // A damaged place stands as a place never equal to its file's: the day file is read again.
        DayFile file{static_cast<int>(Sqlite()->column_int64(st, 0)), FromDb(Sqlite()->column_text(st, 1)),
                     FromDb(Sqlite()->column_text(st, 2))};
        places->emplace(std::move(file), PlaceAt(st, 3).value_or(DayFilePlace{}));
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int CVLTHistoryDatabase::WriteTransaction::WritePlace(const DayFile& file, const DayFilePlace& place)
{
    if (const int rc = MakeTables(); rc != SQLITE_OK) return rc;
    const std::string sql = "INSERT OR REPLACE INTO " + kQuotedPlaces + " (KIND, CONTACT, DAYFILE, " + kPlaceColumns +
                            ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
    sqlite3_stmt* st = nullptr;
    if (const int rc = Prepare(sql.c_str(), &st); rc != SQLITE_OK) return rc;
    const std::string contact = ToDb(file.contact);
    BindFile(st, file, contact);
    const int64_t values[] = {place.offset,     static_cast<int64_t>(place.digest), place.records,    place.traced ? 1 : 0,
                              place.stamp.dev,  place.stamp.ino,                    place.stamp.size, place.stamp.mtime,
                              place.stamp.ctime};
    // Parameters 1 to 3 are the file's, so the nine values take 4 to 12, in the order of
    // kPlaceColumns. A change to that order must be made here and in PlaceAt too.
    for (int i = 0; i < 9; ++i) Sqlite()->bind_int64(st, 4 + i, values[i]);
    const int rc = Sqlite()->step(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int CVLTHistoryDatabase::WriteTransaction::DeletePlace(const DayFile& file)
{
    if (const int rc = MakeTables(); rc != SQLITE_OK) return rc;
    const std::string sql = "DELETE FROM " + kQuotedPlaces + " WHERE " + kFileColumns + ";";
    sqlite3_stmt* st = nullptr;
    if (const int rc = Prepare(sql.c_str(), &st); rc != SQLITE_OK) return rc;
    const std::string contact = ToDb(file.contact);
    BindFile(st, file, contact);
    const int rc = Sqlite()->step(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Gives 0 for a table that does not exist or has had no rows. After rows 1 to 5 went in and 5 was
// deleted, MAX(ID) is 4 but the sequence keeps 5, and 5 is the answer; InsertRows needs that, as
// the next row gets 6.
int CVLTHistoryDatabase::WriteTransaction::MaxId(const std::string& table, int64_t* id)
{
    *id = 0;
    // The largest ID the table has given (AUTOINCREMENT never gives one again, also after its row went): that
    // of its rows, or the one its sequence keeps.
    sqlite3_stmt* st = nullptr;
    const std::string name = ToDb(table);
    const std::string sql = "SELECT MAX(ID) FROM " + QuoteIdentifier(name) + ";";
    if (const int rc = Prepare(sql.c_str(), &st); rc != SQLITE_OK)
        return NoSuchTable(m_db) ? SQLITE_OK : rc;
    if (const int rc = Sqlite()->step(st); rc != SQLITE_ROW) return rc;
    *id = Sqlite()->column_int64(st, 0);
    sqlite3_stmt* seq = nullptr;
    // SQLite makes sqlite_sequence with the first AUTOINCREMENT table, so its absence is no
    // failure.
    if (Prepare("SELECT seq FROM sqlite_sequence WHERE name=?;", &seq) != SQLITE_OK)
        return NoSuchTable(m_db) ? SQLITE_OK : Sqlite()->extended_errcode(m_db);
    Sqlite()->bind_text(seq, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    const int rc = Sqlite()->step(seq);
    if (rc == SQLITE_ROW) *id = std::max<int64_t>(*id, Sqlite()->column_int64(seq, 0));
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Puts in the rows of one day file and records their IDs as its range. On an error rows may
// already be in the table, so the caller has to undo them, with EndPart(false) inside a part or by
// leaving out Commit.
int CVLTHistoryDatabase::WriteTransaction::InsertRows(const DayFile& file, const std::vector<Row>& rows,
                                                      const std::function<void(int result)>& rowFailed)
{
    if (rows.empty()) return SQLITE_OK;
    if (!IsValidTable(file.contact, m_tag)) return SQLITE_ERROR;
    if (const int rc = MakeTables(); rc != SQLITE_OK) return rc;
    // The table's IDs only grow (AUTOINCREMENT) and nothing else inserts in this transaction: the rows put in
    // now are those past the largest ID given before.
    int64_t before = 0, after = 0;
    int rc = MaxId(file.contact, &before);
    if (rc == SQLITE_OK) rc = m_database.InsertRowsLocked(m_db, file.contact, rows, CreateText::SingleQuoted, m_tag, rowFailed);
    if (rc == SQLITE_OK) rc = MaxId(file.contact, &after);
    if (rc != SQLITE_OK) return rc;
    // Every row went in, or the day file's part fails: a row refused (reported) is not there, and neither is
    // a place that counts it.
    if (after - before != static_cast<int64_t>(rows.size())) {
        CQDLogManager::WriteLog(1, "%s %lld of the %zu rows of [%s] %s went in", m_tag, static_cast<long long>(std::max<int64_t>(after - before, 0)),
                                rows.size(), file.contact.c_str(), file.name.c_str());
        return SQLITE_ERROR;
    }
    // A range that goes on the day file's last one makes it longer.
    const std::string contact = ToDb(file.contact);
    {
        // A range of this file that ends at before is made to end at after: 5 to 10 becomes 5 to
        // 13 when 11 to 13 were added. If another file's rows lie between, no range matches and a
        // new one is inserted below.
        const std::string sql = "UPDATE " + kQuotedRows + " SET LASTID=? WHERE " + kFileColumns + " AND LASTID=?;";
        sqlite3_stmt* st = nullptr;
        if ((rc = Prepare(sql.c_str(), &st)) != SQLITE_OK) return rc;
        Sqlite()->bind_int64(st, 1, after);
        Sqlite()->bind_int64(st, 2, file.kind);
        Sqlite()->bind_text(st, 3, contact.data(), static_cast<int>(contact.size()), SQLITE_STATIC);
        Sqlite()->bind_text(st, 4, file.name.data(), static_cast<int>(file.name.size()), SQLITE_STATIC);
        Sqlite()->bind_int64(st, 5, before);
        if ((rc = Sqlite()->step(st)) != SQLITE_DONE) return rc;
        if (Sqlite()->changes(m_db) > 0) return SQLITE_OK;
    }
    const std::string sql = "INSERT INTO " + kQuotedRows + " (KIND, CONTACT, DAYFILE, FIRSTID, LASTID) VALUES (?, ?, ?, ?, ?);";
    sqlite3_stmt* st = nullptr;
    if ((rc = Prepare(sql.c_str(), &st)) != SQLITE_OK) return rc;
    BindFile(st, file, contact);
    Sqlite()->bind_int64(st, 4, before + 1);
    Sqlite()->bind_int64(st, 5, after);
    rc = Sqlite()->step(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Both ends belong to the range, and the order is not fixed. An empty result with SQLITE_OK means
// that no rows are recorded for the file.
int CVLTHistoryDatabase::WriteTransaction::RangesOf(const DayFile& file, std::vector<std::pair<int64_t, int64_t>>* ranges)
{
    ranges->clear();
    if (const int rc = MakeTables(); rc != SQLITE_OK) return rc;
    const std::string contact = ToDb(file.contact);
    const std::string sql = "SELECT FIRSTID, LASTID FROM " + kQuotedRows + " WHERE " + kFileColumns + ";";
    sqlite3_stmt* st = nullptr;
    if (const int rc = Prepare(sql.c_str(), &st); rc != SQLITE_OK) return rc;
    BindFile(st, file, contact);
    int rc;
    while ((rc = Sqlite()->step(st)) == SQLITE_ROW)
        ranges->emplace_back(Sqlite()->column_int64(st, 0), Sqlite()->column_int64(st, 1));
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// The return value says whether the check could be made, *sound what it found. Sound means that no
// range meets another file's, that each ID in the ranges has its row, and that their number
// matches the place's record count when a place is given. With no place and no ranges the answer
// is true.
int CVLTHistoryDatabase::WriteTransaction::RowsOfAreSound(const DayFile& file, const std::optional<DayFilePlace>& place, bool* sound)
{
    *sound = false;
    if (!IsValidTable(file.contact, m_tag)) return SQLITE_ERROR;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    if (const int rc = RangesOf(file, &ranges); rc != SQLITE_OK) return rc;
    const std::string contact = ToDb(file.contact);
    // Ranges of any other day file of the table (of either kind) that meet one of these.
    const std::string others = "SELECT 1 FROM " + kQuotedRows + " WHERE CONTACT=?1 AND NOT (KIND=?2 AND DAYFILE=?3) AND FIRSTID<=?5 AND LASTID>=?4 LIMIT 1;";
    const std::string count = "SELECT COUNT(*) FROM " + QuoteIdentifier(contact) + " WHERE ID BETWEEN ? AND ?;";
    sqlite3_stmt *meet = nullptr, *rows = nullptr;
    if (const int rc = Prepare(others.c_str(), &meet); rc != SQLITE_OK) return rc;
    const bool table = Prepare(count.c_str(), &rows) == SQLITE_OK;
    if (!table && !NoSuchTable(m_db)) return Sqlite()->extended_errcode(m_db);
    int64_t found = 0;
    for (const auto& [first, last] : ranges) {
        if (first > last) return SQLITE_OK;
        Sqlite()->bind_text(meet, 1, contact.data(), static_cast<int>(contact.size()), SQLITE_STATIC);
        Sqlite()->bind_int64(meet, 2, file.kind);
        Sqlite()->bind_text(meet, 3, file.name.data(), static_cast<int>(file.name.size()), SQLITE_STATIC);
        // Two ranges meet when each begins no later than the other ends: 11 to 13 and 13 to 20 do,
        // as 11 <= 20 and 13 <= 13.
        Sqlite()->bind_int64(meet, 4, first);
        Sqlite()->bind_int64(meet, 5, last);
        int rc = Sqlite()->step(meet);
        Sqlite()->reset(meet);
        if (rc == SQLITE_ROW) return SQLITE_OK;
        if (rc != SQLITE_DONE) return rc;
        if (!table) return SQLITE_OK;   // named rows of a table that is gone
        Sqlite()->bind_int64(rows, 1, first);
        Sqlite()->bind_int64(rows, 2, last);
        if ((rc = Sqlite()->step(rows)) != SQLITE_ROW) return rc;
        const int64_t n = Sqlite()->column_int64(rows, 0);
        Sqlite()->reset(rows);
        if (n != last - first + 1) return SQLITE_OK;
        found += n;
    }
    *sound = !place || found == place->records;
    return SQLITE_OK;
}

// Deletes whatever lies within the file's ranges, so these must be its own; RowsOfAreSound is the
// check for that. The file's place is kept; DeletePlace removes it.
int CVLTHistoryDatabase::WriteTransaction::DeleteRowsOf(const DayFile& file, int* deleted)
{
    *deleted = 0;
    if (!IsValidTable(file.contact, m_tag)) return SQLITE_ERROR;
    const std::string contact = ToDb(file.contact);
    std::vector<std::pair<int64_t, int64_t>> ranges;
    if (const int rc = RangesOf(file, &ranges); rc != SQLITE_OK) return rc;
    if (ranges.empty()) return SQLITE_OK;
    {
        const std::string sql = "DELETE FROM " + QuoteIdentifier(contact) + " WHERE ID BETWEEN ? AND ?;";
        sqlite3_stmt* st = nullptr;
        int rc = Prepare(sql.c_str(), &st);
        // With the conversation's table gone, st is null and the loop ends at once, but the range
        // records are still deleted below.
        if (rc != SQLITE_OK && !NoSuchTable(m_db)) return rc;
        for (const auto& [first, last] : ranges) {
            if (!st) break;
            Sqlite()->bind_int64(st, 1, first);
            Sqlite()->bind_int64(st, 2, last);
            if ((rc = Sqlite()->step(st)) != SQLITE_DONE) return rc;
            *deleted += Sqlite()->changes(m_db);
            Sqlite()->reset(st);
        }
    }
    const std::string sql = "DELETE FROM " + kQuotedRows + " WHERE " + kFileColumns + ";";
    sqlite3_stmt* st = nullptr;
    if (const int rc = Prepare(sql.c_str(), &st); rc != SQLITE_OK) return rc;
    BindFile(st, file, contact);
    const int rc = Sqlite()->step(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Empties the conversation's table but keeps it, and with it its sequence, so later rows get IDs
// above the deleted ones. A table that does not exist counts as empty, with *deleted 0.
int CVLTHistoryDatabase::WriteTransaction::DeleteConversation(const std::string& contact, int* deleted)
{
    *deleted = 0;
    if (!IsValidTable(contact, m_tag)) return SQLITE_ERROR;
    if (const int rc = MakeTables(); rc != SQLITE_OK) return rc;
    const std::string name = ToDb(contact);
    {
        sqlite3_stmt* st = nullptr;
        if (Prepare(("DELETE FROM " + QuoteIdentifier(name) + ";").c_str(), &st) != SQLITE_OK) {
            if (!NoSuchTable(m_db)) return Sqlite()->extended_errcode(m_db);
        } else {
            if (const int rc = Sqlite()->step(st); rc != SQLITE_DONE) return rc;
            *deleted = Sqlite()->changes(m_db);
        }
    }
    for (const std::string& table : {kQuotedRows, kQuotedPlaces}) {
        sqlite3_stmt* st = nullptr;
        if (const int rc = Prepare(("DELETE FROM " + table + " WHERE CONTACT=?;").c_str(), &st); rc != SQLITE_OK)
            return rc;
        Sqlite()->bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        if (const int rc = Sqlite()->step(st); rc != SQLITE_DONE) return rc;
    }
    return SQLITE_OK;
}

int CVLTHistoryDatabase::WriteTransaction::BeginPart()
{
    Idle();
    return Exec("SAVEPOINT part;");
}

// Closes the part that BeginPart opened. ROLLBACK TO undoes its changes but leaves the savepoint
// standing, so RELEASE has to follow, or the next part would nest in this one.
int CVLTHistoryDatabase::WriteTransaction::EndPart(bool keep)
{
    Idle();
    if (keep) return Exec("RELEASE part;");
    const int rc = Exec("ROLLBACK TO part;");
    return rc == SQLITE_OK ? Exec("RELEASE part;") : rc;
}

// Gives false, with rows empty, for a refused name, no database or a table that is missing; an
// existing empty table gives true. Ordering by ID gives the order of insertion.
bool CVLTHistoryDatabase::ReadRows(const std::string& table, std::vector<Row>* rows)
{
    rows->clear();
    if (!CVLTChatHistoryList::IsValidContact(table)) return false;
    std::lock_guard<std::recursive_mutex> guard(*m_lock);
    sqlite3* const db = ConnectionLocked();
    if (!db) return false;
    const std::string sql =
        "SELECT ENAME, CNAME, TIMEC, FONT, MSG FROM " + QuoteIdentifier(ToDb(table)) + " ORDER BY ID;";
    Statement st;
    if (Sqlite()->prepare_v2(db, sql.c_str(), -1, &st.stmt, nullptr) != SQLITE_OK) return false;
    while (Sqlite()->step(st.stmt) == SQLITE_ROW) {
        rows->push_back(RowAt(st.stmt));
    }
    return true;
}

// The lock is held for the whole search, so onRow and stop run under it; being recursive, it lets
// them call back on the same thread. One transaction over the tables makes them show one state of
// the database. True means that the search ran, not that each table could be read.
bool CVLTHistoryDatabase::SearchTables(const std::vector<std::string>& tables, const std::string& pattern,
                                       const std::string& timeBound,
                                       const std::function<void(const std::string& table, Row&& row)>& onRow,
                                       const std::function<bool()>& stop, const char* tag)
{
    std::lock_guard<std::recursive_mutex> guard(*m_lock);
    sqlite3* const db = ConnectionLocked();
    if (!db) return false;
    std::string error;
    // A begin that fails, as within an open transaction, does not stop the search; inTransaction
    // keeps the commit below from ending a transaction that is not this search's.
    const bool inTransaction = ExecLocked(db, "begin;", &error);
    if (!inTransaction) Report(std::string(tag) + " begin error: " + error);
    const std::string like = ToDb(pattern), bound = ToDb(timeBound);
    for (const std::string& table : tables) {
        // Asked between tables; a table once begun is read to its end.
        if (stop && stop()) break;
        if (!CVLTChatHistoryList::IsValidContact(table)) {
            CQDLogManager::WriteLog(1, "%s refused table name [%s]", tag, table.c_str());
            continue;
        }
        const std::string tableUtf8 = ToDb(table);
        // TIMEC has text affinity, so > compares character by character, where "9" is above "10".
        // The bound must have the form of the stored times for the comparison to follow time.
        const std::string sql = "SELECT ENAME, CNAME, TIMEC, FONT, MSG FROM " + QuoteIdentifier(tableUtf8) +
                                " WHERE MSG LIKE ? AND TIMEC > ? ORDER BY ID ASC;";
        Statement st;
        if (Sqlite()->prepare_v2(db, sql.c_str(), -1, &st.stmt, nullptr) != SQLITE_OK) {
            const std::string message = Sqlite()->errmsg(db);
            if (message.compare(0, 13, "no such table") != 0) {
                Report(std::string(tag) + " insert table=" + table + " error: " + message.substr(0, 255) + "\n");
                continue;
            }
            // A conversation without a table gets its table; it has nothing to find.
            CQDLogManager::WriteLog(1, "%s table=%s is not exist !", tag, table.c_str());
            // The table is made inside the search's transaction, so the commit at the end matters
            // even though the search itself just reads.
            std::string createError;
            if (!ExecLocked(db, CreateTableText(tableUtf8, CreateText::DoubleQuoted).c_str(), &createError))
                Report(std::string(tag) + " create table=" + table + " error: " + createError.substr(0, 255) + "\n");
            continue;
        }
        Sqlite()->bind_text(st.stmt, 1, like.data(), static_cast<int>(like.size()), SQLITE_STATIC);
        Sqlite()->bind_text(st.stmt, 2, bound.data(), static_cast<int>(bound.size()), SQLITE_STATIC);
        int rc;
        while ((rc = Sqlite()->step(st.stmt)) == SQLITE_ROW) {
            if (onRow) onRow(table, RowAt(st.stmt));
        }
        if (rc != SQLITE_DONE)
            Report(std::string(tag) + " insert table=" + table + " error: " + std::string(Sqlite()->errmsg(db)).substr(0, 255) + "\n");
    }
    if (inTransaction && !ExecLocked(db, "commit;", &error)) {
        Report(std::string(tag) + " commit error: " + error);
        ExecLocked(db, "rollback;", nullptr);
    }
    return true;
}
