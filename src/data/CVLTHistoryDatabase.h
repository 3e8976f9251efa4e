// CVLTHistoryDatabase — the statements the chat-history store runs on the user's history database
// ("<program>/users/<id>/data/<id>.db"): inserts with the table made on first need, the recall delete,
// reading rows back, and the message escaping the viewer's search relies on.
//
// The connection is not its own: it comes from a source (the data manager's one connection, opened on
// first need) together with the database lock. The insert statement of each table is prepared once and
// kept for that connection; whoever closes the connection calls ReleaseStatements first. That lock is held from "begin" to "commit" of every
// transaction, so no thread's statements fall inside another thread's transaction; the search and the SQL
// jobs take the same lock. Lock order: the history store's file lock, then the database lock.
//
// Texts: every value is GBK inside the program and goes into the database in the program's own
// three-byte UTF-8 form (strCoding), never the standard conversion, so existing databases still match.
// Values are always bound; table names are checked ids, quoted.
//
// Ownership: the data manager holds one instance; the connection belongs to the source.
// Threads: every method may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class CVLTChatHistoryInfo;

class CVLTHistoryDatabase {
public:
    // Which CREATE text makes a missing table: the day-file writer's single-quoted one, or the double-quoted
    // one of the import, the conversion and the viewer. Both make the same table.
    enum class CreateText { SingleQuoted, DoubleQuoted };

    // One row as it is stored (texts already GBK; converted at the edge).
    struct Row {
        std::string ename, cname, timec, font, msg;
    };
    // Where a writer of rows stands: the number of the last of its rows that is in. It is written in the
    // transaction that puts those rows in, into a table of the program's own (kProgressTable) beside the
    // conversations' tables, so that it never says more or less than the rows that are in.
    struct Progress {
        std::string writer;
        int64_t seq = 0;
    };
    // A name no contact id can have (contact ids hold no ':'): the table never meets a conversation's.
    static constexpr const char* kProgressTable = "HistoryWriter:Progress";

    CVLTHistoryDatabase() = default;
    ~CVLTHistoryDatabase();
    CVLTHistoryDatabase(const CVLTHistoryDatabase&) = delete;
    CVLTHistoryDatabase& operator=(const CVLTHistoryDatabase&) = delete;

    // The connection (opened on first need by the source; nullptr when it cannot be) and the lock that
    // guards it. Set once, before any statement runs.
    void SetConnectionSource(std::function<sqlite3*()> connection, std::recursive_mutex* lock);
    // Failures the administrator should hear of (insert and table errors); default: the error log only.
    void SetErrorReporter(std::function<void(const std::string&)> reporter);

    std::recursive_mutex& Lock() { return *m_lock; }
    // Finalizes the kept insert statements; the connection's owner calls it before closing the connection.
    void ReleaseStatements();

    // Inserts rows into the conversation's table in one transaction, creating the table when it is missing.
    // `tag` names the caller in reports ("CVLTChatHistoryList::WriteHistory"). False when the database cannot
    // be opened or the table name is not a valid id; a row that fails for a cause of its own (a constraint, a
    // value the table refuses) is reported and the others still go in. A failure of the database itself (busy,
    // locked, gone, full) ends the rows there, rolls back a transaction of its own and gives false.
    // `rowFailed`, when given, hears of a row failing for its own cause (SQLite's result) instead of the error
    // reporter.
    bool InsertRows(const std::string& table, const std::vector<Row>& rows, CreateText create, const char* tag,
                    const std::function<void(int result)>& rowFailed = {});
    // The rows of several tables in one transaction (InsertRows for each, in the given order), and with them,
    // when given, where their writer stands. False, with nothing of it stored, when the database cannot be
    // opened, the transaction not begun or committed, or a row fails for a cause that is not the row's or its
    // table's own (the database busy, locked by another process, deleted, full): such a batch is tried again.
    bool InsertBatch(const std::vector<std::string>& order, const std::map<std::string, std::vector<Row>>& rows,
                     CreateText create, const char* tag, const Progress* progress = nullptr);
    // Where a writer stands (see Progress): Found with its number, None when it has stored nothing (or its
    // place has been forgotten), Damaged when what stands there is no number a writer wrote, Failed when the
    // database cannot be read now.
    enum class ProgressRead { Found, None, Damaged, Failed };
    ProgressRead ReadProgress(const std::string& writer, int64_t* seq);
    // Forgets a writer's place (its rows are all in and nothing names it any more). True when it is gone.
    bool DeleteProgress(const std::string& writer);
    // The writers whose places are kept. False when the database cannot be read.
    bool ReadProgressWriters(std::vector<std::string>* writers);
    // Makes the conversation's table with the given CREATE text. False, with SQLite's message in `error`,
    // when the name is not a valid id, the database cannot be opened or the statement fails (the table
    // exists already, for one).
    bool CreateTable(const std::string& table, CreateText create, std::string* error);
    // Removes the sender's rows with that time text from the conversation's table. False on failure.
    bool DeleteRow(const std::string& table, const std::string& timec, const std::string& ename);
    // Every row of a table in insertion order (texts converted back to GBK). For the viewer and tests.
    bool ReadRows(const std::string& table, std::vector<Row>* rows);
    // The rows of a table whose time text lies between `from` and `to` (both included), in insertion order;
    // none when the table is missing. False when the database cannot be opened or read.
    bool ReadRowsWithTimes(const std::string& table, const std::string& from, const std::string& to, std::vector<Row>* rows);

    // The history viewer's search: per table, in the given order and inside one transaction,
    // "SELECT ENAME, CNAME, TIMEC, FONT, MSG FROM <table> WHERE MSG LIKE ? AND TIMEC > ? ORDER BY ID ASC"
    // with both values bound (GBK texts; the pattern as LIKE reads it, "%" and "_" being wildcards). Each row
    // goes to onRow with its table. A missing table is made (double-quoted CREATE text) and adds nothing;
    // other failures are reported ("<tag> insert table=... error: ...") and the next table follows. `stop`
    // is asked before each table. False only when the database cannot be opened.
    bool SearchTables(const std::vector<std::string>& tables, const std::string& pattern, const std::string& timeBound,
                      const std::function<void(const std::string& table, Row&& row)>& onRow,
                      const std::function<bool()>& stop, const char* tag);

    // The message escaping of the history ("'"→"''", "\""→"\\\"", "/"→"//", then each of [ ] % & _ ( ) gets
    // a "/" in front), and its reverse. The viewer escapes its keyword the same way.
    static std::string EscapeSqlLike(const std::string& text);
    static std::string UnEscapeSqlLike(const std::string& text);
    // The form a message is stored in: EscapeSqlLike without the doubled apostrophe (the writer's quoted
    // literal stored one apostrophe, and the search matches single apostrophes).
    static std::string EscapeForStorage(const std::string& text);
    // The CREATE TABLE text for a table, in the given quoting.
    static std::string CreateTableText(const std::string& table, CreateText create);
    // "\"" + name with '"' doubled + "\"".
    static std::string QuoteIdentifier(const std::string& name);

private:
    sqlite3* ConnectionLocked();
    bool ExecLocked(sqlite3* db, const char* sql, std::string* error, int* result = nullptr);
    void Report(const std::string& text);
    // The table's kept insert statement, made (and the table with it) on first need; nullptr when it cannot
    // be, with SQLite's result in `failed` when that is the database's failure rather than the table's.
    sqlite3_stmt* InsertStatementLocked(sqlite3* db, const std::string& table, CreateText create, const char* tag, int* failed);
    // InsertRows on that connection (the table name checked already): SQLITE_OK, or the result of the
    // database's failure that ended the rows (a failure of a row's own is reported and skipped).
    int InsertRowsLocked(sqlite3* db, const std::string& table, const std::vector<Row>& rows, CreateText create,
                         const char* tag, const std::function<void(int result)>& rowFailed);
    int WriteProgressLocked(sqlite3* db, const Progress& progress);

    std::recursive_mutex m_ownLock;                 // used until a source brings its own
    std::recursive_mutex* m_lock = &m_ownLock;
    std::function<sqlite3*()> m_connection;
    std::function<void(const std::string&)> m_reporter;
    // The insert statement of each table (UTF-8 name), prepared on the connection m_statementsOf.
    std::map<std::string, sqlite3_stmt*> m_inserts;
    sqlite3* m_statementsOf = nullptr;
};
