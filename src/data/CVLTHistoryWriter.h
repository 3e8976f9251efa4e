// CVLTHistoryWriter — the history database's writer. The history store appends every record to its day
// file at once; the record's row then waits here and a thread of this writer puts the waiting rows into the
// database, as many as have gathered in one transaction. A commit waits for the disk: one commit per
// gathering, off the threads that write the history (the GUI thread, for each received message), keeps the
// database up with a fast sender.
//
// What is in the database and what is not is known exactly, per process:
// - Each record whose row is to go in gets this process's next number, and before the record goes into its
//   day file a line naming it goes into the process's journal, "HistoryPending/<writer>" in the user's data
//   folder (see JournalLine: the number, the day file, where the record starts in it, its length and the MD5
//   of its bytes). The store holds the day file locked against the other copies of the program while the
//   record goes in, so the place named is where the record is.
// - Every transaction that puts rows in also writes the number of the last of them as the process's place in
//   the database (CVLTHistoryDatabase::Progress, under the journal's name "<pid>-<16 hex digits>", new for
//   each journal). The rows in are exactly those up to that number, whatever ended the process.
// - The process holds its journal locked (flock) while it runs. A journal nobody holds is an ended process's:
//   a start of the program on that folder takes it over (holding it in turn), puts in the rows of its lines
//   past its place, each read back from its day file and used only when the bytes there are those named, then
//   removes the journal and forgets the place. A journal another copy holds is never touched; one whose place
//   in the database is damaged (no number a writer wrote) is set aside, as which of its rows are in cannot be
//   known.
// - A batch the database does not take (busy, locked by another process, deleted) puts nothing in and keeps
//   its place: its rows leave memory and go in later from the day files, before anything newer, tried again
//   after a pause that doubles up to kMaxPause. A failing database never makes a writer of the history wait.
// The journal is emptied whenever every row is in, and removed when the process leaves the folder with every
// row in.
//
// The note the version before kept ("HistoryPending.txt", one line per day file: "<kind>\t<contact>\t<day
// file>\t<offset>") names no process and no rows: it is taken over once, and the records from its places on go
// in only as far as the database lacks rows equal to them in every field, counted against the records equal to
// them in those day files (as they were when the note was taken over), so a record is never put in twice.
//
// A journal or note larger than one can grow (kMaxJournalBytes, kMaxNoteBytes) is set aside under its name
// with ".bad" added, with a log line; nothing of it is read.
//
// Ownership: a member of the history store; the database is not owned and outlives the writer's thread
// (Stop ends it). Threads: Reserve/Queue from any thread that writes the history (under the store's file
// lock; Reserve waits while kMaxWaiting rows wait in memory), Flush and Reconcile from any thread that holds
// no database lock, the rest from the store's owner. Lock order: the commit lock, then the writer's lock;
// the writer's thread takes the database lock under the commit lock, never the store's locks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "data/CVLTHistoryDatabase.h"
#include "foundation/CQDThread.h"

class CVLTHistoryWriter {
public:
    // Rows that may wait in memory at once; a writer past it waits for the next commit.
    static constexpr size_t kMaxWaiting = 4000;
    // Rows one transaction takes at most.
    static constexpr size_t kMaxBatch = 2000;
    // The journals' folder in the user's data folder, and the version before's note beside it.
    static constexpr const char* kJournalFolder = "HistoryPending";
    static constexpr const char* kNoteName = "HistoryPending.txt";
    // The most a journal holds (about three million lines; past it a process names no more rows, and a row
    // it could not put in is given up with a log line) and the most a note of the version before held (one
    // line for each day file with rows waiting).
    static constexpr uint64_t kMaxJournalBytes = uint64_t{256} << 20;
    static constexpr uint64_t kMaxNoteBytes = uint64_t{1} << 20;
    // The first and the longest pause before a batch the database did not take is tried again.
    static constexpr std::chrono::milliseconds kFirstPause{1000};
    static constexpr std::chrono::milliseconds kMaxPause{30000};

    // Where a record's row waits: the conversation (kind 0 friend, 1 flock; the contact is the table) and
    // the day file's name.
    struct Place {
        int kind = 0;
        std::string contact;
        std::string dayFile;
        bool operator<(const Place& o) const { return std::tie(kind, contact, dayFile) < std::tie(o.kind, o.contact, o.dayFile); }
        bool operator==(const Place& o) const = default;
    };

    // One line of a journal: "<seq>\t<kind>\t<contact>\t<day file>\t<offset>\t<length>\t<md5>\n", GBK. The
    // record numbered seq is the `length` bytes at `offset` of the day file, whose MD5 is `md5` (32 lower-case
    // hex digits).
    struct JournalLine {
        uint64_t seq = 0;
        Place place;
        uint64_t offset = 0;
        uint64_t length = 0;
        std::string md5;
        bool operator==(const JournalLine& o) const = default;
    };

    // A record on its way into its day file: made by Reserve, holding the writer's lock until Queue or its
    // end (a record that did not go in: its journal line names bytes that are not there, and is skipped).
    class Slot {
    public:
        Slot(Slot&&) = default;
        ~Slot() = default;
        // The record went in: its row waits for the next commit.
        void Queue(CVLTHistoryDatabase::Row row);

    private:
        friend class CVLTHistoryWriter;
        Slot(CVLTHistoryWriter& writer, std::unique_lock<std::mutex> lock, Place place, uint64_t seq, uint64_t journalAt, bool journaled)
            : m_writer(&writer), m_lock(std::move(lock)), m_place(std::move(place)), m_seq(seq), m_journalAt(journalAt), m_journaled(journaled) {}
        CVLTHistoryWriter* m_writer;
        std::unique_lock<std::mutex> m_lock;
        Place m_place;
        uint64_t m_seq;
        uint64_t m_journalAt;
        bool m_journaled;
    };

    CVLTHistoryWriter() = default;
    ~CVLTHistoryWriter();
    CVLTHistoryWriter(const CVLTHistoryWriter&) = delete;
    CVLTHistoryWriter& operator=(const CVLTHistoryWriter&) = delete;

    // The database and whether it is written now (DBFlag 2): what ended processes left out goes in only then.
    void SetDatabase(CVLTHistoryDatabase* database, std::function<bool()> enabled);
    // The user's data folder (the store's base folder): rows of the folder before are committed first (what
    // cannot be stays in its journal), and the journals of ended processes in the new one (and a note of the
    // version before) are taken over. Empty: none.
    void SetFolder(const std::string& folder);

    // Before a record's `bytes` go into its day file at `offset` (the file's size, the file locked against
    // other writers): names them in the journal. Starts the thread at its first use.
    Slot Reserve(const Place& place, uint64_t offset, std::string_view bytes);
    // Waits until every row queued before the call is committed or waits in the journal for a database that
    // did not take it, then tries once what ended processes left out and what waits in the journal (the wait
    // ends at once when the thread is not running).
    void Flush();
    // Takes over the journals of processes that have ended since, and puts in what they left out, and this
    // process's rows that wait in its journal: the number of rows inserted. What cannot go in now is tried
    // again later (the writer's thread), or at a later start.
    int Reconcile();
    // Forgets what ended processes left out: the database is being rebuilt from the day files.
    void DropInherited();
    // Commits what waits and ends the thread; a later Reserve starts it again. Rows the database does not
    // take now stay in the journal.
    void Stop();

    static std::string JournalText(const JournalLine& line);
    // A journal line without its line end; nothing when it is not one of ours.
    static std::optional<JournalLine> ParseJournalLine(std::string_view line);
    // The places a note of the version before names (a line that is not one of its is skipped; the smaller
    // offset of a place named twice).
    static std::map<Place, uint64_t> ParseNote(const std::string& text);

private:
    struct Waiting {
        uint64_t seq = 0;
        Place place;
        uint64_t journalAt = 0;       // where its journal line starts
        bool journaled = false;
        CVLTHistoryDatabase::Row row;
    };
    // An ended process's journal, held locked while its rows go in.
    struct Ended {
        std::string writer;
        std::string path;
        int fd = -1;
        uint64_t read = 0;            // where the lines not yet looked at start
    };
    // A place of the version before's note: its records from `offset` to `end` (the day file's size when it
    // was taken over).
    struct Noted {
        Place place;
        uint64_t offset = 0;
        uint64_t end = 0;
    };
    void Run();
    void StartLocked();
    bool CommitBatch(CVLTHistoryDatabase* database, const std::string& writer, std::vector<Waiting>& batch);
    // Under the commit lock: the ended processes' rows (when the database is written), the note's, then this
    // process's rows that wait in its journal. False when the database did not take them; `inserted` counts.
    bool ReconcileLocked(int* inserted);
    bool TakeOverEnded(CVLTHistoryDatabase* database, Ended& ended, int* inserted);
    bool PutInNoted(CVLTHistoryDatabase* database, int* inserted);
    bool PutInBacklog(CVLTHistoryDatabase* database, int* inserted);
    // The rows of journal lines read back from their day files, grouped by table, in the lines' order: the
    // number of rows.
    static size_t RowsOfLines(const std::string& folder, const std::vector<JournalLine>& lines, std::vector<std::string>* order,
                              std::map<std::string, std::vector<CVLTHistoryDatabase::Row>>* byTable);
    // Under the writer's lock: rows in memory leave it for the journal (the database did not take a batch).
    void LeaveRowsLocked();
    void FailedLocked();
    void OpenJournalLocked();
    void CloseJournalLocked();
    // Ended processes' journals in the folder that nobody holds and are not taken yet.
    void FindEndedLocked();
    void ForgetGoneWriters(CVLTHistoryDatabase* database);
    static std::string DayFilePath(const std::string& folder, const Place& place);

    CVLTHistoryDatabase* m_database = nullptr;
    std::function<bool()> m_enabled;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_folder;
    // This process's journal.
    std::string m_writer;
    std::string m_journalPath;
    int m_journalFd = -1;
    uint64_t m_journalBytes = 0;
    bool m_journalTried = false;
    bool m_journalFullLogged = false;
    uint64_t m_nextSeq = 1;
    uint64_t m_inSeq = 0;                       // the last of this process's rows that is in
    uint64_t m_backlogEnd = 0;                  // rows up to it (past m_inSeq) wait in the journal only,
    uint64_t m_backlogAt = 0;                   // their lines from here on
    std::deque<Waiting> m_rows;                 // waiting in memory, oldest first
    std::vector<Ended> m_ended;
    std::vector<Noted> m_noted;
    std::string m_notePath;                     // the note of the version before taken over, while its rows wait
    bool m_writersForgotten = false;
    uint64_t m_queued = 0;                      // rows queued so far
    uint64_t m_handled = 0;                     // rows of those committed, left to the journal or given up
    bool m_failing = false;
    std::chrono::steady_clock::time_point m_retryAt;
    std::chrono::milliseconds m_pause = kFirstPause;
    bool m_stopping = false;
    bool m_triedAtEnd = false;                  // the last try of a stop that came during a pause
    bool m_running = false;
    // Serialises the thread's transactions with Reconcile called from outside.
    std::mutex m_commitLock;
    CQDThread m_thread;
};
