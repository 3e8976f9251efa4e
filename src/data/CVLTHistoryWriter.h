// CVLTHistoryWriter — the history database's writer. The history store appends every record to its day
// file at once; the day files are the history and the database an index of them, which this writer keeps up
// with the day files on a thread of its own, so that a commit (which waits for the disk) never holds up the
// threads that write the history (the GUI thread, for each received message).
//
// The day file is the only record of what is to go in:
// - The database keeps, for each day file, its place (CVLTHistoryDatabase::DayFilePlace): the records of its
//   first bytes are in, with the digest and the number of those bytes' records, and which rows came from it.
//   Place and rows are written in one transaction.
// - Whoever puts rows in (this writer after the store told it that a day file grew, a start, another copy of
//   the program) takes the database's write lock, reads the place inside that transaction, puts in the whole
//   records past it and moves it. A database that does not take them (busy, held by another process, full,
//   gone) keeps the place, and the day file is read again at the next try, after a pause that doubles up to
//   kMaxPause: nothing is given up, nothing put in twice. A day file that cannot be read is tried again the
//   same way, its place kept.
// - A place past the day file's end, or bytes below it that are not those it was set on (the file was
//   rewritten: a recall, the import's merge, a hand edit, a rewrite a kill cut short), puts that day file's
//   rows in again: those that came from it go and all its records go in, in one transaction.
// - A database that kept no places yet (made by an earlier build, or by the conversion) gets them for every
//   day file at its end when the writer first meets it: the records there are in as they were. Those day files
//   are not traced: when one of them is found rewritten, rows cannot be told apart, and its place is set
//   again at its end (with a log line) after the recalls told of are deleted.
// What the writer knows of a day file's place in memory is only a hint that spares reading the bytes below it
// again; the place in the database, read inside the transaction, decides.
//
// Ownership: a member of the history store; the database is not owned and outlives the writer's thread
// (Stop ends it). Threads: Grew/Replaced from any thread that writes the history (under the day file's
// lock), Flush and Reconcile from any thread that holds no database lock, the rest from the store's owner.
// Lock order: the commit lock, then the database lock, then the writer's lock; the writer never takes the
// store's locks (a day file's flock only for reading, while setting places for a database that kept none).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "data/CVLTHistoryDatabase.h"
#include "foundation/CQDThread.h"

class CVLTHistoryWriter {
public:
    using DayFile = CVLTHistoryDatabase::DayFile;
    using DayFilePlace = CVLTHistoryDatabase::DayFilePlace;

    // Rows one transaction takes at most (more go in the next one, at once).
    static constexpr size_t kMaxBatch = 2000;
    // The first and the longest pause before what the database did not take is tried again.
    static constexpr std::chrono::milliseconds kFirstPause{1000};
    static constexpr std::chrono::milliseconds kMaxPause{30000};

    // A recalled message's row: deleted with the rows of its day file's next put-in.
    struct Recalled {
        std::string timec;
        std::string ename;
    };

    CVLTHistoryWriter() = default;
    ~CVLTHistoryWriter();
    CVLTHistoryWriter(const CVLTHistoryWriter&) = delete;
    CVLTHistoryWriter& operator=(const CVLTHistoryWriter&) = delete;

    // The database and whether it is written now (DBFlag 2).
    void SetDatabase(CVLTHistoryDatabase* database, std::function<bool()> enabled);
    // The user's data folder (the store's base folder); what was told of the folder before is left to that
    // folder's next start. Empty: none.
    void SetFolder(const std::string& folder);

    // The store appended a record to the day file of `folder` (still holding the day file's lock) that
    // begins at `offset`: its row goes in with the writer's next transaction. Starts the thread at its first
    // use.
    void Grew(const std::string& folder, const DayFile& file, uint64_t offset);
    // The day file was replaced (held locked while it was): its rows go in again from it, and the recalled
    // message's row, when given, goes with them.
    void Replaced(const std::string& folder, const DayFile& file, const Recalled* recalled = nullptr);
    // Waits until every day file told of before the call is in, or the database refused it once.
    void Flush();
    // At a start: every day file of the folder whose size is not its place is put in; the number of rows
    // inserted. What cannot go in now is tried again later (the writer's thread), or at a later start.
    int Reconcile();
    // The database is being rebuilt from the day files: what the writer knows of places is forgotten.
    void Forget();
    // Tries once more what waits and ends the thread; a later Grew starts it again.
    void Stop();

    // The path of a day file in a data folder.
    static std::string DayFilePath(const std::string& folder, const DayFile& file);

private:
    // What the writer last set as a day file's place, and the file it was set on.
    struct Hint {
        DayFilePlace place;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    void Run();
    void StartLocked();
    // Under both locks: what is known of the database and the day files told of.
    void ForgetLocked();
    void FailedLocked();
    bool HasWorkLocked() const;
    // The database while it is written (DBFlag 2), else nullptr.
    CVLTHistoryDatabase* WrittenDatabase();
    // Under the commit lock: puts in the day files (in order; `left` gets those not done); `inserted` counts.
    bool PutIn(const std::string& folder, std::vector<DayFile> files, std::vector<DayFile>* left, int* inserted);
    // Under the commit lock: the day files of the folder whose size is not their place.
    bool FilesBehind(const std::string& folder, std::vector<DayFile>* files);
    // Inside a transaction: the day file's records past its place, at most `budget` rows. False (the
    // transaction fails) when the database refused or the file could not be read; `done` when its records
    // are all in.
    enum class Step { Done, More, Failed };
    Step PutInFile(CVLTHistoryDatabase::WriteTransaction& tx, const std::string& folder, const DayFile& file,
                   const std::vector<Recalled>& recalled, size_t budget, size_t* rows, std::map<DayFile, Hint>* hints);
    // Inside a transaction of a database that keeps no places: every day file of the folder gets its place.
    bool KeepPlaces(CVLTHistoryDatabase::WriteTransaction& tx, const std::string& folder, std::map<DayFile, Hint>* hints);

    CVLTHistoryDatabase* m_database = nullptr;
    std::function<bool()> m_enabled;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_folder;
    std::set<DayFile> m_grown;                          // told of, not yet in
    std::map<DayFile, std::vector<Recalled>> m_recalled;
    std::set<DayFile> m_replaced;                       // hints to forget
    // While the database is not known to keep places: where the first record told of in this run began.
    std::map<DayFile, uint64_t> m_since;
    std::atomic<bool> m_placesKept{false};
    bool m_reconcileWanted = false;                     // a start's look at every day file that failed
    uint64_t m_passes = 0;                              // tries of the thread so far
    bool m_busy = false;                                // the thread is trying
    bool m_tryNow = false;
    bool m_failing = false;
    std::chrono::steady_clock::time_point m_retryAt;
    std::chrono::milliseconds m_pause = kFirstPause;
    bool m_stopping = false;
    bool m_running = false;
    // Serialises the transactions of the thread and of Reconcile; guards m_hints.
    std::mutex m_commitLock;
    std::map<DayFile, Hint> m_hints;
    CQDThread m_thread;
};
