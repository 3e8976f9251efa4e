// CVLTHistoryWriter — the history database's writer. The history store appends every record to its day
// file at once; the day files are the history and the database an index of them, which this writer keeps up
// with the day files on a thread of its own, so that a commit (which waits for the disk) never holds up the
// threads that write the history (the GUI thread, for each received message).
//
// The day file is the only record of what is to go in:
// - The database keeps, for each day file, its place (CVLTHistoryDatabase::DayFilePlace): the records of its
//   first bytes are in, with the digest and the number of those bytes' records, the file's stamp (device,
//   inode, size, change times) when the place was set, and which rows came from it. Place and rows are written
//   in one transaction, by this writer and by the conversion alike.
// - Whoever puts rows in (this writer after the store told it that a day file grew, a start, another copy of
//   the program) takes the database's write lock, reads the place inside that transaction, puts in the whole
//   records past it and moves it. A database that does not take them (busy, held by another process, full,
//   gone) keeps the place, and the day file is read again at the next try, after a pause that doubles up to
//   kMaxPause: nothing is given up, nothing put in twice.
// - A day file that cannot be read (not a file, not readable), or a row of which its table refuses, fails
//   alone: what it put in is undone, its place is kept, the log names it, it is tried again after a pause of its
//   own, and the other day files go in meanwhile. No place is written for rows that are not there.
// - A start reads every day file whose stamp is not its place's (also a rewrite of the same size), and every
//   place whose day file is gone: that day file's rows go with its place. A place keeps a stamp only when its
//   pass read every byte below it (or the file stands as the read that stamped the place saw it), and only
//   once no change to come can show the file's time (PlaceStampOf).
// - The look that follows the conversion (which wrote the places of the day files it read) reads only what
//   changed since: a day file whose place and stamp are as the conversion left and saw them, and which this
//   store did not change while the database was not written, is not read again (Reconcile).
// - A place past the day file's end, or bytes below it that are not those it was set on (the file was
//   rewritten: a recall, the import's merge, a hand edit, a rewrite a kill cut short), puts that day file's
//   rows in again: those that came from it go and all its records go in, in one transaction.
// - Rows are deleted only when they are exactly the day file's (its ranges meet no other day file's, name
//   only rows there, as many as its records). When they are not (the program's tables damaged), or when the
//   conversation's rows are not told apart (a database made elsewhere, or by a build that kept no ranges,
//   whose places are marked untraced at its first start), the whole conversation is put in again: every row
//   of its table goes and every record of its day files goes in, in one transaction; a day file of it that
//   cannot be read fails alone (a place naming none of its records, tried again later).
// - Every transaction looks for the program's tables first: tables missing (dropped while the program runs),
//   or made anew then, are taken as at a first start: every place untraced.
// What the writer knows of a day file in memory (its note: the place its last read set) spares reading the
// bytes below that place again only while this store's own appends explain every change of the file since
// that read: the store tells the file's stamps before and after each append, and the writer follows them
// from the stamp of its read (Follow). Any other change (another copy's append, a tool writing into the file,
// a rewrite) breaks the chain, and the file is read from its start. The place in the database, read inside
// the transaction, decides.
//
// Ownership: a member of the history store; the database is not owned and outlives the writer's thread
// (Stop ends it). Threads: Grew/Replaced/Unwritten from any thread that writes the history (under the day
// file's lock), Flush and Reconcile from any thread that holds no database lock, the rest from the store's owner.
// Lock order: the commit lock, then the database lock, then the writer's lock; the writer never takes the
// store's locks.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/CVLTHistoryDatabase.h"
#include "foundation/CQDThread.h"

class CVLTHistoryWriter {
public:
    using DayFile = CVLTHistoryDatabase::DayFile;
    using DayFilePlace = CVLTHistoryDatabase::DayFilePlace;
    using FileStamp = CVLTHistoryDatabase::FileStamp;

    // Rows one transaction takes at most (more go in the next one, at once).
    static constexpr size_t kMaxBatch = 2000;
    // The first and the longest pause before what the database did not take, or a day file that could not be
    // read, is tried again.
    static constexpr std::chrono::milliseconds kFirstPause{1000};
    static constexpr std::chrono::milliseconds kMaxPause{30000};

    CVLTHistoryWriter() = default;
    ~CVLTHistoryWriter();
    CVLTHistoryWriter(const CVLTHistoryWriter&) = delete;
    CVLTHistoryWriter& operator=(const CVLTHistoryWriter&) = delete;

    // The database and whether it is written now (DBFlag 2).
    void SetDatabase(CVLTHistoryDatabase* database, std::function<bool()> enabled);
    // The user's data folder (the store's base folder); what was told of the folder before is left to that
    // folder's next start. Empty: none.
    void SetFolder(const std::string& folder);

    // The store appended a record to the day file of `folder` (still holding the day file's lock): its row goes
    // in with the writer's next transaction, from the day file past its place. `before` and `after` are the
    // file's stamps just before and after the append, taken under that lock. Starts the thread at its first use.
    void Grew(const std::string& folder, const DayFile& file, const FileStamp& before, const FileStamp& after);
    // The day file was replaced (held locked while it was): its rows go in again from it.
    void Replaced(const std::string& folder, const DayFile& file);
    // Waits until every day file told of before the call (and every one that could not be read) was tried once.
    void Flush();
    // What the conversion put in of a day file: the place it wrote, in a transaction that committed, and the
    // file's stamp as it stat'ed the file before reading it, also one that place could not keep (PlaceStampOf).
    struct ConvertedFile {
        DayFilePlace place;
        FileStamp seen;
    };
    using Converted = std::map<DayFile, ConvertedFile>;
    // At a start: every day file of the folder whose stamp is not its place's, and every place whose day file
    // is gone, is put in; the number of rows inserted. What cannot go in now is tried again later (the
    // writer's thread), or at a later start. After the conversion, `converted` is what it put in: a day file
    // whose place is still the one it wrote and whose stamp is still the one it saw is not read again, unless
    // this store changed it meanwhile (Unwritten). `taken`, when given: the database took every day file the
    // look read (false when it refused them: they are tried again later).
    int Reconcile(const Converted* converted = nullptr, bool* taken = nullptr);
    // The store changed a day file of `folder` while the database was not written (DBFlag 0: the conversion
    // reads the day files, or was declined), holding the day file's lock. Such a day file is read at the look
    // after the conversion whatever its stamp says; what is noted goes with Forget and a new folder.
    void Unwritten(const std::string& folder, const DayFile& file);
    // The database is being rebuilt from the day files: what the writer knows of places is forgotten.
    void Forget();
    // Tries once more what waits and ends the thread; a later Grew starts it again.
    void Stop();

    // The path of a day file in a data folder.
    static std::string DayFilePath(const std::string& folder, const DayFile& file);
    // A file's stamp as stat gives it.
    static FileStamp StampOf(const struct stat& st);
    // The stamp a place keeps of a file stat'ed before it was read: not known (read again at the next start)
    // while a change to come could still show the file's time. `now` is the wall clock in ns, read before the
    // stat (the first form reads it at the call, for a file stat'ed just before). A time with a fraction of a
    // second comes from a fine clock; a whole second may be all the file system keeps (a change later in that
    // second shows the same time), and an even one FAT's two seconds. The file system's clock moves in ticks
    // and may lag the wall clock by one: kSettle covers that (and exFAT's 10 ms).
    static constexpr std::chrono::milliseconds kSettle{100};
    static FileStamp PlaceStampOf(const struct stat& st);
    static FileStamp PlaceStampOf(const FileStamp& stamp, int64_t now);

private:
    // What the writer last set as a day file's place (its note), and the read of the file it rests on.
    struct Hint {
        DayFilePlace place;
        uint64_t read = 0;
    };
    // A day file's chain: the stamp it has if nothing but this store's appends changed it since the writer's
    // read `read` (which the notes set from that read carry).
    struct Chain {
        FileStamp at;
        uint64_t read = 0;
    };
    // What one try did: the day files not put in because the database refused them, or because they could
    // not be read, and the rows inserted.
    struct Pass {
        bool refused = false;
        std::vector<DayFile> left;
        std::vector<DayFile> unreadable;
        int inserted = 0;
    };
    // What one day file's part did: all of it, part of it (the budget), nothing because the file could not be read
    // or its rows were refused (undone: tried again later), or the database failed (the transaction fails).
    enum class Step { Done, More, Unreadable, Failed };
    using Hints = std::map<DayFile, Hint>;
    // What a transaction, or one day file's part of it, put in: its rows, the notes of the files it read, and
    // the day files that could not be read while the rest went in.
    struct Part {
        size_t rows = 0;
        Hints hints;
        std::vector<DayFile> unreadable;
    };

    void Run();
    void StartLocked();
    // Under both locks: what is known of the database and the day files told of.
    void ForgetLocked();
    // After a try: schedules what it left.
    void TakePassLocked(const std::string& folder, Pass&& pass);
    bool HasWorkLocked() const;
    // The database while it is written (DBFlag 2), else nullptr.
    CVLTHistoryDatabase* WrittenDatabase();
    // Under the commit lock: puts in the day files (in order).
    Pass PutIn(const std::string& folder, std::vector<DayFile> files);
    // Under the commit lock: the day files of the folder whose stamp is not their place's (nor, for one the
    // conversion put in, the one it saw: Reconcile), and the places whose day file is gone.
    bool FilesBehind(const std::string& folder, std::vector<DayFile>* files, const Converted* converted = nullptr);
    // First in every transaction: a database without the program's tables (made elsewhere, or its tables
    // dropped since) gets them, and every day file's place is marked untraced (its conversation is put in
    // again when its day file is).
    bool CheckTraced(CVLTHistoryDatabase::WriteTransaction& tx, const std::string& folder);
    // Inside a transaction: the day file's records past its place, at most `budget` rows, as a part of the
    // transaction of its own (a file that cannot be read undoes only its part).
    Step PutInFile(CVLTHistoryDatabase::WriteTransaction& tx, const std::string& folder, const DayFile& file, size_t budget,
                   Part* done);
    Step PutInFilePart(CVLTHistoryDatabase::WriteTransaction& tx, const std::string& folder, const DayFile& file, size_t budget,
                       Part* part);
    // Inside a day file's part: its rows. Unreadable (the part is undone, and the day file tried again later)
    // when a row was refused for a cause of its own; Failed when the database failed.
    Step InsertFileRows(CVLTHistoryDatabase::WriteTransaction& tx, const DayFile& file, const std::vector<CVLTHistoryDatabase::Row>& rows);
    // A pass has stat'ed the day file (`now`) to read it: the read its note is to carry. That of `hint` while
    // this store's appends alone changed the file since that read, else a new one. Takes the writer's lock.
    uint64_t Follow(const DayFile& file, const FileStamp& now, const Hint* hint);
    // Whether the records below the stored place are still the bytes it was set on (the note's bytes carried
    // on to it: `carried`, or every byte below it read again); Unreadable when they could not be read.
    Step Verify(int fd, const DayFile& file, const DayFilePlace& stored, const Hint* noted, bool* same, bool* carried);
    // The day file is gone: its rows and its place go.
    Step DropFile(CVLTHistoryDatabase::WriteTransaction& tx, const std::string& folder, const DayFile& file,
                  const std::optional<DayFilePlace>& stored, Part* part);
    // Every row of the conversation's table goes, and the records of all its day files go in (one that cannot
    // be read gets a place naming none of its records and is listed in `part` as unreadable).
    Step Retrace(CVLTHistoryDatabase::WriteTransaction& tx, const std::string& folder, const std::string& contact, Part* part);

    CVLTHistoryDatabase* m_database = nullptr;
    std::function<bool()> m_enabled;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_folder;
    std::set<DayFile> m_grown;                          // told of, not yet in
    std::set<DayFile> m_unwritten;                      // changed by the store while the database was not written
    std::map<DayFile, Chain> m_chains;                  // each read day file's chain of this store's appends
    uint64_t m_reads = 0;                               // reads that began a chain so far
    std::set<DayFile> m_unreadable;                     // could not be read: tried again at m_unreadableAt
    std::chrono::steady_clock::time_point m_unreadableAt;
    std::chrono::milliseconds m_unreadablePause = kFirstPause;
    bool m_reconcileWanted = false;                     // a start's look at every day file that failed
    uint64_t m_passes = 0;                              // tries of the thread so far
    bool m_busy = false;                                // the thread is trying
    bool m_tryNow = false;
    bool m_failing = false;
    std::chrono::steady_clock::time_point m_retryAt;
    std::chrono::milliseconds m_pause = kFirstPause;
    bool m_stopping = false;
    bool m_running = false;
    // Serialises the transactions of the thread and of Reconcile; guards m_hints (the notes).
    std::mutex m_commitLock;
    Hints m_hints;
    CQDThread m_thread;
};
