// CVLTHistoryWriter — the history database's writer. The history store appends every record to its day
// file at once; the record's row then waits here and a thread of this writer puts the waiting rows into the
// database, as many as have gathered in one transaction. A commit waits for the disk: one commit per
// gathering, off the threads that write the history (the GUI thread, for each received message), keeps the
// database up with a fast sender.
//
// Rows not yet committed are named on disk in a small note beside the database ("HistoryPending.txt" in the
// user's data folder): for each day file that has such rows, where in it the first of them starts. The note
// names a day file before the first of its waiting records goes in (Reserve), and follows each commit. A
// run that ends without committing (killed, crashed) leaves the note; the next run that sets the same
// folder takes it over and, before it commits anything new, puts in the rows of the records from those
// places on that the database lacks: it reads them from the day files, finds the database's newest row of
// the conversation among them and inserts those after it (Reconcile). A run that rebuilds the database from
// the day files instead drops the note (DropInherited).
//
// Note format (GBK text, one line per day file, "\n" line ends): "<kind>\t<contact>\t<day file>\t<offset>"
// with kind 0 friend or 1 flock, the day file's name ("YYYYMMDD.dat") and the byte offset of the first
// record whose row was not committed. No note file: nothing waits.
//
// Ownership: a member of the history store; the database is not owned and outlives the writer's thread
// (Stop ends it). Threads: Reserve/Queue from any thread that writes the history (under the store's file
// lock; Reserve waits while kMaxWaiting rows wait, so a writer never runs away from the disk), Flush and
// Reconcile from any thread that holds no database lock, the rest from the store's owner. The writer's
// thread takes the database lock, never the store's locks; the writer's own lock is taken last.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "data/CVLTHistoryDatabase.h"
#include "foundation/CQDThread.h"

class CVLTHistoryWriter {
public:
    // Rows that may wait at once; a writer past it waits for the next commit.
    static constexpr size_t kMaxWaiting = 4000;
    // Rows one transaction takes at most.
    static constexpr size_t kMaxBatch = 2000;
    static constexpr const char* kNoteName = "HistoryPending.txt";

    // Where a record's row waits: the conversation (kind 0 friend, 1 flock; the contact is the table) and
    // the day file's name.
    struct Place {
        int kind = 0;
        std::string contact;
        std::string dayFile;
        bool operator<(const Place& o) const { return std::tie(kind, contact, dayFile) < std::tie(o.kind, o.contact, o.dayFile); }
        bool operator==(const Place& o) const = default;
    };

    // A record on its way into its day file: made by Reserve, holding the writer's lock until Queue or its
    // end (a record that did not go in).
    class Slot {
    public:
        Slot(Slot&&) = default;
        ~Slot() = default;
        // The record went in: its row waits for the next commit.
        void Queue(CVLTHistoryDatabase::Row row);

    private:
        friend class CVLTHistoryWriter;
        Slot(CVLTHistoryWriter& writer, std::unique_lock<std::mutex> lock, Place place, uint64_t offset, uint64_t end)
            : m_writer(&writer), m_lock(std::move(lock)), m_place(std::move(place)), m_offset(offset), m_end(end) {}
        CVLTHistoryWriter* m_writer;
        std::unique_lock<std::mutex> m_lock;
        Place m_place;
        uint64_t m_offset;
        uint64_t m_end;
    };

    CVLTHistoryWriter() = default;
    ~CVLTHistoryWriter();
    CVLTHistoryWriter(const CVLTHistoryWriter&) = delete;
    CVLTHistoryWriter& operator=(const CVLTHistoryWriter&) = delete;

    // The database and whether it is written now (DBFlag 2): what a run before left out goes in only then.
    void SetDatabase(CVLTHistoryDatabase* database, std::function<bool()> enabled);
    // The user's data folder (the store's base folder): rows of the folder before are committed first, and
    // the note of the new one, when a run before left it, is taken over. Empty: none.
    void SetFolder(const std::string& folder);

    // Before a record of `length` bytes goes into its day file at `offset` (the file's size): names the
    // place in the note when the day file has no row waiting yet. Starts the thread at its first use.
    Slot Reserve(const Place& place, uint64_t offset, uint64_t length);
    // Waits until every row queued before the call is committed, and the rows a run before left out are in
    // (only while a database is set). Returns at once when the thread is not running.
    void Flush();
    // Puts in the rows a run before left out (see above), and those of a commit of this run that failed (the
    // database could not be opened, or its commit failed): the number of rows inserted. What cannot go in
    // now is tried again at the next commit, flush or start.
    int Reconcile();
    // Forgets what a run before left out: the database is being rebuilt from the day files.
    void DropInherited();
    // Commits what waits and ends the thread; a later Reserve starts it again.
    void Stop();

    // The note's text for the places and their offsets, and the places a note's text names (a line that is
    // not one of ours is skipped; the smaller offset of a place named twice).
    static std::string NoteText(const std::map<Place, uint64_t>& places);
    static std::map<Place, uint64_t> ParseNote(const std::string& text);

private:
    struct Waiting {
        Place place;
        uint64_t offset = 0;          // where the record starts in its day file
        uint64_t end = 0;             // and where it ends
        CVLTHistoryDatabase::Row row;
    };
    // A day file with rows waiting: the offset the note names, and the offsets of its waiting rows.
    struct Noted {
        uint64_t noted = 0;
        std::deque<uint64_t> waiting;
    };
    // Records whose rows are left out: of a run before, from `offset` up to `end` (the day file's size when it
    // was taken over); of a failed commit, its records of that day file.
    struct Inherited {
        Place place;
        uint64_t offset = 0;
        uint64_t end = 0;
    };

    void Run();
    bool CommitBatch(std::vector<Waiting>& batch);
    int ReconcileLocked(std::unique_lock<std::mutex>& lock);
    void WriteNoteLocked();
    void StartLocked();
    static std::string DayFilePath(const std::string& folder, const Place& place);

    CVLTHistoryDatabase* m_database = nullptr;
    std::function<bool()> m_enabled;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_folder;
    std::deque<Waiting> m_rows;                 // waiting, oldest first
    std::map<Place, Noted> m_noted;
    std::vector<Inherited> m_inherited;
    uint64_t m_queued = 0;                      // rows queued so far
    uint64_t m_committed = 0;                   // rows of those the thread has written (or given up on)
    bool m_busy = false;                        // the thread is writing a batch
    bool m_stopping = false;
    bool m_running = false;
    bool m_noteOnDisk = false;
    // Serialises the thread's transactions with Reconcile called from outside.
    std::mutex m_commitLock;
    CQDThread m_thread;
};
