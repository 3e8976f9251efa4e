// CVLTHistoryDatabase — the statements the chat-history store runs on the user's history database
// ("<program>/users/<id>/data/<id>.db"): inserts with the table made on first need, the history writer's
// and the conversion's transaction (rows with the day file they came from), reading rows back, the search,
// and the message escaping the viewer's search relies on.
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
#include <optional>
#include <set>
#include <string>
#include <tuple>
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
    // FNV-1a, 64 bits, carried on over more bytes: Fnv64(Fnv64(kFnvStart, a), b) is the digest of a then b.
    static constexpr uint64_t kFnvStart = 0xcbf29ce484222325ull;
    static uint64_t Fnv64(uint64_t digest, const char* bytes, size_t size);
    // A day file of the history store (kind 0 friend, 1 flock; the contact names the table) and how far its
    // records are in the database: the records of its first `offset` bytes (`records` of them) are in, each
    // row of them named in the rows table as the day file's, and `digest` (Fnv64 of those bytes) tells
    // whether they are still the bytes they were. `stamp`: the file as it stood when the place was set (what
    // a rewrite changes even when the size does not); a start reads a day file whose stamp differs.
    // `traced` is false only in a place an earlier build wrote for records whose rows it did not tell apart.
    struct DayFile {
        int kind = 0;
        std::string contact;
        std::string name;
        bool operator<(const DayFile& o) const { return std::tie(kind, contact, name) < std::tie(o.kind, o.contact, o.name); }
        bool operator==(const DayFile& o) const = default;
    };
    // Device, inode, size and the change times in nanoseconds; all 0: not known (never a file's).
    struct FileStamp {
        int64_t dev = 0, ino = 0, size = 0, mtime = 0, ctime = 0;
        bool operator==(const FileStamp& o) const = default;
    };
    struct DayFilePlace {
        int64_t offset = 0;
        uint64_t digest = kFnvStart;
        int64_t records = 0;
        bool traced = true;
        FileStamp stamp;
        bool operator==(const DayFilePlace& o) const = default;
    };
    // The program's own tables beside the conversations' ones: names no contact can have (a contact id holds no
    // ':'), so they never meet a conversation's table. The places of the day files, and which rows (ID ranges
    // of a conversation's table) were put in from which day file.
    static constexpr const char* kPlacesTable = "HistoryWriter:Places";
    static constexpr const char* kRowsTable = "HistoryWriter:Rows";

    // One write transaction of the history writer or the conversion: the database lock and SQLite's write lock
    // ("begin immediate") from its making to Commit; rolled back when it ends uncommitted. Made while the
    // connection has a transaction open (the conversion's), it joins that one and leaves its end to its owner.
    // Every method gives SQLite's result (SQLITE_OK when it went well); any other ends what the transaction can
    // do: it is rolled back.
    class WriteTransaction {
    public:
        WriteTransaction(CVLTHistoryDatabase& database, const char* tag);
        ~WriteTransaction();
        WriteTransaction(const WriteTransaction&) = delete;
        WriteTransaction& operator=(const WriteTransaction&) = delete;
        bool Begun() const { return m_begun; }
        // Makes the program's tables where missing; `kept`: both were there, so every row put in from a day file
        // is named in them (else the database was made elsewhere, or they were dropped).
        int Tables(bool* kept);
        // Whether every place of the conversation's day files names its rows (none was set by an earlier build
        // without naming them).
        int ContactTraced(const std::string& contact, bool* traced);
        // Marks every place as not naming its rows (the program's tables were dropped or made only now).
        int MarkAllUntraced();
        // The place of a day file: none when the database keeps none for it, or what stands there is no place
        // the writer wrote.
        int ReadPlace(const DayFile& file, std::optional<DayFilePlace>* place);
        int ReadPlaces(std::map<DayFile, DayFilePlace>* places);
        // Sets the place, or removes it (the day file is gone).
        int WritePlace(const DayFile& file, const DayFilePlace& place);
        int DeletePlace(const DayFile& file);
        // Inserts the rows of records of the day file into its conversation's table (made when missing) and
        // notes their IDs as the day file's. `rowFailed` as for CVLTHistoryDatabase::InsertRows. SQLITE_OK only
        // when every row went in: a row refused for a cause of its own (or its table's) gives a result
        // FailsOnlyTheRow takes, after which the transaction goes on but what the day file put in is to be undone
        // (its part), so that no place is written for rows that are not there.
        int InsertRows(const DayFile& file, const std::vector<Row>& rows, const std::function<void(int result)>& rowFailed = {});
        // Whether the rows noted as the day file's are its own and all of them: no other day file's range meets
        // theirs, every ID in them is a row, and (when a place is given) they are as many as its records.
        int RowsOfAreSound(const DayFile& file, const std::optional<DayFilePlace>& place, bool* sound);
        // Deletes the rows noted as the day file's, and the note; `deleted` counts them.
        int DeleteRowsOf(const DayFile& file, int* deleted);
        // Deletes every row of the conversation's table and every note and place of its day files.
        int DeleteConversation(const std::string& contact, int* deleted);
        // A part of the transaction that can be undone alone (a savepoint): what one day file changes.
        int BeginPart();
        int EndPart(bool keep);
        bool Commit();

    private:
        int Exec(const std::string& sql);
        // The statement of `sql`, prepared once in the transaction; Idle resets them all.
        int Prepare(const std::string& sql, sqlite3_stmt** stmt);
        void Idle();
        int MakeTables();
        int MaxId(const std::string& table, int64_t* id);
        int RangesOf(const DayFile& file, std::vector<std::pair<int64_t, int64_t>>* ranges);
        std::unique_lock<std::recursive_mutex> m_guard;
        CVLTHistoryDatabase& m_database;
        const char* m_tag;
        sqlite3* m_db = nullptr;
        bool m_begun = false;
        bool m_joined = false;
        bool m_tablesMade = false;
        std::map<std::string, sqlite3_stmt*> m_statements;
    };

    // A failure that is a row's or its table's own (a constraint, a value or a text the table refuses, a table
    // whose insert cannot be made as it stands): trying again changes nothing. Any other (busy, locked by
    // another process, moved or deleted, full, read-only, damaged) is the database's.
    static bool FailsOnlyTheRow(int result);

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
    // Makes the conversation's table with the given CREATE text. False, with SQLite's message in `error`,
    // when the name is not a valid id, the database cannot be opened or the statement fails (the table
    // exists already, for one).
    bool CreateTable(const std::string& table, CreateText create, std::string* error);
    // Every row of a table in insertion order (texts converted back to GBK). For the viewer and tests.
    bool ReadRows(const std::string& table, std::vector<Row>* rows);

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
    // Finalizes and forgets the kept insert statements of a table (UTF-8 name).
    void ForgetInsertsLocked(const std::string& tableUtf8);
    // InsertRows on that connection (the table name checked already): SQLITE_OK, or the result of the
    // database's failure that ended the rows (a failure of a row's own is reported and skipped; a table that
    // went while its statements were kept is made again with them).
    int InsertRowsLocked(sqlite3* db, const std::string& table, const std::vector<Row>& rows, CreateText create,
                         const char* tag, const std::function<void(int result)>& rowFailed);

    std::recursive_mutex m_ownLock;                 // used until a source brings its own
    std::recursive_mutex* m_lock = &m_ownLock;
    std::function<sqlite3*()> m_connection;
    std::function<void(const std::string&)> m_reporter;
    // The insert statement of each table (UTF-8 name), prepared on the connection m_statementsOf.
    std::map<std::string, sqlite3_stmt*> m_inserts;
    sqlite3* m_statementsOf = nullptr;
};
