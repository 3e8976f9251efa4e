#include "data/CVLTHistoryWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "data/CVLTChatHistoryList.h"
#include "data/CVLTDayFileRecords.h"
#include "data/SqliteLibrary.h"
#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTag = "CVLTChatHistoryList::WriteHistory";
// Bytes of a day file read at a time past its place (more when no whole record is in them).
constexpr size_t kChunk = size_t{4} << 20;
constexpr int64_t kSecond = 1000000000;   // in ns, as stamps keep times

std::string Native(const std::string& path) { return platform::ToNativePath(path); }

// The wall clock in ns, as file times are kept.
int64_t WallClock()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * kSecond + now.tv_nsec;
}

// An open day file, closed at its end.
struct OpenFile {
    int fd = -1;
    ~OpenFile()
    {
        if (fd >= 0) ::close(fd);
    }
};

// Reads up to `size` bytes at `offset`: false on a read error (not the file's end, which gives fewer bytes).
bool ReadBytes(int fd, uint64_t offset, size_t size, std::string* bytes)
{
    bytes->resize(size);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, bytes->data() + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes->resize(got);
    return true;
}

// The whole records of day-file bytes: their rows (as the store writes them) and where each ends.
void WholeRecords(const std::string& bytes, std::vector<CVLTHistoryDatabase::Row>* rows, std::vector<size_t>* ends)
{
    size_t last = 0;
    vlt::ForEachDayFileRecordSpan(bytes, [&](const CVLTChatHistoryInfo&, size_t, size_t end) {
        ends->push_back(end);
        last = end;
    });
    if (rows) *rows = CVLTChatHistoryList::RowsOfDayFileBytes(bytes.substr(0, last));
}

// The place of the first `size` bytes of a day file (whole records only: `size` ends one, or is 0).
CVLTHistoryDatabase::DayFilePlace PlaceOf(const std::string& bytes, size_t size)
{
    CVLTHistoryDatabase::DayFilePlace place;
    place.offset = static_cast<int64_t>(size);
    place.digest = CVLTHistoryDatabase::Fnv64(CVLTHistoryDatabase::kFnvStart, bytes.data(), size);
    std::vector<size_t> ends;
    WholeRecords(bytes.substr(0, size), nullptr, &ends);
    place.records = static_cast<int64_t>(ends.size());
    return place;
}

std::string Describe(const CVLTHistoryDatabase::DayFile& file)
{
    return std::string(file.kind ? "flock " : "") + file.contact + " " + file.name;
}

// The folder of a kind's conversations: a day file counts as gone only while it is there (a data folder that
// is not there now, unmounted, moved, takes no row).
std::string KindFolder(const std::string& folder, int kind) { return folder + (kind ? "/flockmessages" : "/usermessages"); }
bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(Native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Calls `visit` with each day file of the user's data folder (the friends' conversations, then the flocks')
// and its path; a false from `visit` ends the walk, and is what this returns.
bool ForEachDayFile(const std::string& folder,
                    const std::function<bool(CVLTHistoryDatabase::DayFile&&, const fs::path&)>& visit)
{
    for (const int kind : {0, 1}) {
        std::error_code ec;
        const std::string kindDir = KindFolder(folder, kind);
        for (fs::directory_iterator conv(Native(kindDir), ec); !ec && conv != fs::directory_iterator(); conv.increment(ec)) {
            const std::string contact = platform::FromNativeName(conv->path().filename().string());
            if (!CVLTChatHistoryList::IsValidContact(contact)) continue;
            std::error_code ec2;
            for (fs::directory_iterator day(conv->path(), ec2); !ec2 && day != fs::directory_iterator(); day.increment(ec2)) {
                const std::string name = platform::FromNativeName(day->path().filename().string());
                if (!CVLTChatHistoryList::IsDayFileName(name)) continue;
                if (!visit(CVLTHistoryDatabase::DayFile{kind, contact, name}, day->path())) return false;
            }
        }
    }
    return true;
}

}  // namespace

CVLTHistoryWriter::~CVLTHistoryWriter() { Stop(); }

std::string CVLTHistoryWriter::DayFilePath(const std::string& folder, const DayFile& file)
{
    return KindFolder(folder, file.kind) + "/" + file.contact + "/" + file.name;
}

CVLTHistoryWriter::FileStamp CVLTHistoryWriter::StampOf(const struct stat& st)
{
    auto ns = [](const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return FileStamp{static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
                     ns(st.st_mtim), ns(st.st_ctim)};
}

CVLTHistoryWriter::FileStamp CVLTHistoryWriter::PlaceStampOf(const struct stat& st) { return PlaceStampOf(StampOf(st), WallClock()); }

CVLTHistoryWriter::FileStamp CVLTHistoryWriter::PlaceStampOf(const FileStamp& stamp, int64_t now)
{
    // A change to come gets a time of its own once the file system's clock has left the file's time by the
    // step its times are kept in, which is read off the time itself, and a tick.
    auto settled = [now](int64_t time) {
        const int64_t step = time % kSecond != 0 ? 0 : time / kSecond % 2 == 0 ? 2 * kSecond : kSecond;
        return now - time >= step + std::chrono::duration_cast<std::chrono::nanoseconds>(kSettle).count();
    };
    return settled(stamp.mtime) && settled(stamp.ctime) ? stamp : FileStamp{};
}

void CVLTHistoryWriter::SetDatabase(CVLTHistoryDatabase* database, std::function<bool()> enabled)
{
    std::lock_guard<std::mutex> commit(m_commitLock);
    std::lock_guard<std::mutex> guard(m_lock);
    m_database = database;
    m_enabled = std::move(enabled);
    m_hints.clear();
    m_chains.clear();
}

void CVLTHistoryWriter::SetFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> commit(m_commitLock);
    std::lock_guard<std::mutex> guard(m_lock);
    if (folder == m_folder) return;
    // What waits of the folder before goes in at that folder's next start (its day files keep it).
    m_folder = folder;
    ForgetLocked();
}

void CVLTHistoryWriter::Grew(const std::string& folder, const DayFile& file, const FileStamp& before, const FileStamp& after)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_database || folder != m_folder) return;
    // The chain goes on only from the stamp it stands at: a file changed otherwise in between has a stamp
    // of its own before this append.
    if (auto it = m_chains.find(file); it != m_chains.end()) {
        if (it->second.at == before) it->second.at = after;
        else m_chains.erase(it);
    }
    m_grown.insert(file);
    StartLocked();
    m_changed.notify_all();
}

void CVLTHistoryWriter::Replaced(const std::string& folder, const DayFile& file)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_database || folder != m_folder) return;
    m_chains.erase(file);   // a rewrite is no append: the file is read again from its start
    m_grown.insert(file);
    StartLocked();
    m_changed.notify_all();
}

void CVLTHistoryWriter::Unwritten(const std::string& folder, const DayFile& file)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_database || folder != m_folder) return;
    m_unwritten.insert(file);
}

void CVLTHistoryWriter::Forget()
{
    std::lock_guard<std::mutex> commit(m_commitLock);
    std::lock_guard<std::mutex> guard(m_lock);
    ForgetLocked();
}

void CVLTHistoryWriter::ForgetLocked()
{
    m_grown.clear();
    m_unwritten.clear();
    m_chains.clear();
    m_unreadable.clear();
    m_unreadablePause = kFirstPause;
    m_hints.clear();
    m_reconcileWanted = false;
}

void CVLTHistoryWriter::StartLocked()
{
    if (m_running) return;
    m_running = true;
    m_stopping = false;
    if (m_thread.Start([this](void*) { Run(); }, nullptr) == 0) {
        m_running = false;
        CQDLogManager::WriteLog(1, "CVLTHistoryWriter::Start the writer thread did not start");
    }
}

CVLTHistoryDatabase* CVLTHistoryWriter::WrittenDatabase()
{
    CVLTHistoryDatabase* database;
    std::function<bool()> enabled;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        database = m_database;
        enabled = m_enabled;
    }
    // Not written now (the conversion rebuilds it from the day files): nothing goes in.
    return database && (!enabled || enabled()) ? database : nullptr;
}

bool CVLTHistoryWriter::HasWorkLocked() const { return !m_grown.empty() || m_reconcileWanted; }

void CVLTHistoryWriter::TakePassLocked(const std::string& folder, Pass&& pass)
{
    if (folder == m_folder) {
        m_grown.insert(pass.left.begin(), pass.left.end());
        if (!pass.unreadable.empty()) {
            // Each named in the log when it failed; the others went in.
            m_unreadable.insert(pass.unreadable.begin(), pass.unreadable.end());
            m_unreadableAt = std::chrono::steady_clock::now() + m_unreadablePause;
            CQDLogManager::WriteLog(1, "CVLTHistoryWriter %d day files could not be read or put in: tried again in %d ms",
                                    static_cast<int>(m_unreadable.size()), static_cast<int>(m_unreadablePause.count()));
            m_unreadablePause = std::min(m_unreadablePause * 2, kMaxPause);
        } else if (m_unreadable.empty()) {
            m_unreadablePause = kFirstPause;
        }
    }
    if (!pass.refused) {
        m_failing = false;
        m_pause = kFirstPause;
        return;
    }
    m_failing = true;
    m_retryAt = std::chrono::steady_clock::now() + m_pause;
    CQDLogManager::WriteLog(1, "CVLTHistoryWriter the database did not take the rows: tried again in %d ms", static_cast<int>(m_pause.count()));
    m_pause = std::min(m_pause * 2, kMaxPause);
}

void CVLTHistoryWriter::Flush()
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Day files that could not be read are tried again now.
    m_grown.insert(m_unreadable.begin(), m_unreadable.end());
    m_unreadable.clear();
    if (!m_busy && !HasWorkLocked()) return;
    StartLocked();
    if (!m_running) return;
    // The try under way may have begun before the last day file was told of: the one after it then counts.
    const uint64_t until = m_passes + (m_busy && HasWorkLocked() ? 2 : 1);
    m_tryNow = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_passes >= until || !m_running; });
}

void CVLTHistoryWriter::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_running) return;
        m_stopping = true;
        m_tryNow = true;
    }
    m_changed.notify_all();
    m_thread.Stop();
    std::lock_guard<std::mutex> guard(m_lock);
    m_running = false;
    m_stopping = false;
    m_changed.notify_all();
}

void CVLTHistoryWriter::Run()
{
    CQDLogManager::WriteLog(0, "CVLTHistoryWriter::Run begin");
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // Day files that could not be read are tried again once their pause is over, or at the end.
        if (!m_unreadable.empty() && (m_stopping || std::chrono::steady_clock::now() >= m_unreadableAt)) {
            m_grown.insert(m_unreadable.begin(), m_unreadable.end());
            m_unreadable.clear();
        }
        if (!HasWorkLocked()) {
            if (m_stopping) break;
            auto wake = [this] { return m_stopping || HasWorkLocked(); };
            if (m_unreadable.empty()) m_changed.wait(lock, wake);
            else m_changed.wait_until(lock, m_unreadableAt, wake);
            continue;
        }
        // After a refusal the database is tried again once the pause is over; Flush and Stop try at once
        // (the program may end before the pause: another process's lock may be gone by now).
        if (m_failing && !m_tryNow && std::chrono::steady_clock::now() < m_retryAt) {
            m_changed.wait_until(lock, m_retryAt, [this] { return m_tryNow || m_stopping; });
            continue;
        }
        m_tryNow = false;
        m_busy = true;
        // The pass that begins once the end is asked for is the last: it takes every day file told before the
        // end. One under way then took only those told before it began, so one more follows it.
        const bool last = m_stopping;
        const std::string folder = m_folder;
        std::vector<DayFile> files(m_grown.begin(), m_grown.end());
        m_grown.clear();
        const bool reconcile = m_reconcileWanted;
        m_reconcileWanted = false;
        lock.unlock();
        Pass pass;
        {
            std::lock_guard<std::mutex> commit(m_commitLock);
            std::vector<DayFile> behind;
            bool looked = true;
            if (reconcile) {
                looked = FilesBehind(folder, &behind);
                for (const DayFile& file : files)
                    if (std::find(behind.begin(), behind.end(), file) == behind.end()) behind.push_back(file);
            } else {
                behind = std::move(files);
            }
            if (looked) {
                pass = PutIn(folder, behind);
            } else {
                pass.refused = true;
                pass.left = std::move(behind);
            }
        }
        lock.lock();
        m_busy = false;
        if (reconcile && pass.refused && folder == m_folder) m_reconcileWanted = true;
        TakePassLocked(folder, std::move(pass));
        ++m_passes;
        m_changed.notify_all();
        if (last) break;   // tried once more at the end: what is left goes in at the next start
    }
    CQDLogManager::WriteLog(0, "CVLTHistoryWriter::Run end");
}

int CVLTHistoryWriter::Reconcile(const Converted* converted, bool* taken)
{
    if (taken) *taken = true;
    std::string folder;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        folder = m_folder;
        if (!m_database || folder.empty()) return 0;
    }
    Pass pass;
    {
        std::lock_guard<std::mutex> commit(m_commitLock);
        std::vector<DayFile> behind;
        if (FilesBehind(folder, &behind, converted)) {
            pass = PutIn(folder, behind);
        } else {
            pass.refused = true;
            pass.left = std::move(behind);
        }
    }
    const int inserted = pass.inserted;
    if (taken) *taken = !pass.refused;
    std::lock_guard<std::mutex> guard(m_lock);
    if (folder == m_folder && (pass.refused || !pass.unreadable.empty())) {
        // The thread looks at every day file again after the pause.
        if (pass.refused) m_reconcileWanted = true;
        TakePassLocked(folder, std::move(pass));
        StartLocked();
    }
    m_changed.notify_all();
    if (inserted > 0) CQDLogManager::WriteLog(0, "CVLTHistoryWriter::Reconcile %d rows put in", inserted);
    return inserted;
}

bool CVLTHistoryWriter::CheckTraced(CVLTHistoryDatabase::WriteTransaction& tx, const std::string& folder)
{
    bool kept = false;
    if (tx.Tables(&kept) != SQLITE_OK) return false;
    if (kept) return true;
    // The program's tables were not there (a database made elsewhere, or they were dropped since the last
    // transaction): which rows came from which day file is not known. Every day file gets a place that says
    // so, and the first of its conversation's to be put in puts the conversation in again (a start reads them
    // all: their stamps are not known). The notes name places that are gone.
    m_hints.clear();
    int files = 0;
    const bool marked = tx.MarkAllUntraced() == SQLITE_OK && ForEachDayFile(folder, [&](DayFile&& file, const fs::path&) {
        std::optional<DayFilePlace> place;
        if (tx.ReadPlace(file, &place) != SQLITE_OK) return false;
        DayFilePlace untraced;
        untraced.traced = false;
        ++files;
        return place.has_value() || tx.WritePlace(file, untraced) == SQLITE_OK;
    });
    if (marked) CQDLogManager::WriteLog(0, "CVLTHistoryWriter the database named no day file's rows: %d day files' conversations go in again", files);
    return marked;
}

bool CVLTHistoryWriter::FilesBehind(const std::string& folder, std::vector<DayFile>* files, const Converted* converted)
{
    files->clear();
    CVLTHistoryDatabase* const database = WrittenDatabase();
    if (!database || folder.empty()) return true;
    std::map<DayFile, DayFilePlace> places;
    {
        CVLTHistoryDatabase::WriteTransaction tx(*database, kTag);
        if (!tx.Begun() || !CheckTraced(tx, folder) || tx.ReadPlaces(&places) != SQLITE_OK || !tx.Commit()) return false;
    }
    // A day file the conversion put in stands as it read it while its place is still the one the conversion
    // wrote and the file's stamp the one it saw, and this store did not change it since: any other change shows
    // in the stamp (an append in its size, a rewrite in its inode). A place that could not keep that stamp
    // keeps none, so that a start still reads the file.
    std::set<DayFile> unwritten;
    if (converted) {
        std::lock_guard<std::mutex> guard(m_lock);
        unwritten = m_unwritten;
    }
    auto asConverted = [&](const DayFile& file, const DayFilePlace& place, const FileStamp& now) {
        if (!converted || unwritten.count(file) > 0) return false;
        const auto it = converted->find(file);
        return it != converted->end() && it->second.place == place && it->second.seen == now;
    };
    // Comparing stamps reads no day file: only those that changed (or never went in) are read.
    ForEachDayFile(folder, [&](DayFile&& file, const fs::path& path) {
        struct stat st {};
        const auto it = places.find(file);
        bool same = false;
        if (it != places.end() && ::stat(path.c_str(), &st) == 0) {
            const FileStamp now = StampOf(st);
            same = it->second.stamp == now || asConverted(file, it->second, now);
        }
        if (it != places.end()) places.erase(it);
        if (same) return true;
        // Changed, maybe not by the store: what the writer knows of it is no hint of its bytes now.
        m_hints.erase(file);
        files->push_back(std::move(file));
        return true;
    });
    // The places left name day files that are gone (or not listed now): their rows go with them.
    for (auto& [file, place] : places) files->push_back(file);
    return true;
}

CVLTHistoryWriter::Pass CVLTHistoryWriter::PutIn(const std::string& folder, std::vector<DayFile> files)
{
    Pass pass;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (folder != m_folder) return pass;
    }
    CVLTHistoryDatabase* const database = WrittenDatabase();
    if (!database || folder.empty()) return pass;
    size_t next = 0;
    while (next < files.size()) {
        CVLTHistoryDatabase::WriteTransaction tx(*database, kTag);
        bool failed = !tx.Begun() || !CheckTraced(tx, folder);
        Part done;
        size_t at = next;
        while (!failed && at < files.size() && done.rows < kMaxBatch) {
            const Step step = PutInFile(tx, folder, files[at], kMaxBatch - done.rows, &done);
            if (step == Step::Failed) failed = true;
            if (step == Step::More) break;
            if (!failed) ++at;
        }
        if (failed || !tx.Commit()) {
            pass.refused = true;
            pass.left.assign(files.begin() + static_cast<std::ptrdiff_t>(next), files.end());
            return pass;
        }
        for (auto& [file, hint] : done.hints) m_hints[file] = hint;
        for (DayFile& file : done.unreadable) pass.unreadable.push_back(std::move(file));
        pass.inserted += static_cast<int>(done.rows);
        next = at;
    }
    return pass;
}

CVLTHistoryWriter::Step CVLTHistoryWriter::PutInFile(CVLTHistoryDatabase::WriteTransaction& tx, const std::string& folder,
                                                     const DayFile& file, size_t budget, Part* done)
{
    // What this day file changes is undone alone when it cannot be read; a failure of the database ends the
    // whole transaction.
    if (tx.BeginPart() != SQLITE_OK) return Step::Failed;
    Part part;
    const Step step = PutInFilePart(tx, folder, file, budget, &part);
    if (step == Step::Failed || tx.EndPart(step != Step::Unreadable) != SQLITE_OK) return Step::Failed;
    if (step == Step::Unreadable) {
        done->unreadable.push_back(file);
        return step;
    }
    done->rows += part.rows;
    for (auto& [f, hint] : part.hints) done->hints[f] = hint;
    for (DayFile& f : part.unreadable) done->unreadable.push_back(std::move(f));
    return step;
}

CVLTHistoryWriter::Step CVLTHistoryWriter::PutInFilePart(CVLTHistoryDatabase::WriteTransaction& tx, const std::string& folder,
                                                         const DayFile& file, size_t budget, Part* part)
{
    // A conversation whose rows are not told apart goes in again whole.
    bool traced = false;
    if (tx.ContactTraced(file.contact, &traced) != SQLITE_OK) return Step::Failed;
    if (!traced) return Retrace(tx, folder, file.contact, part);
    std::optional<DayFilePlace> stored;
    if (tx.ReadPlace(file, &stored) != SQLITE_OK) return Step::Failed;
    const std::string path = DayFilePath(folder, file);
    OpenFile day;
    day.fd = ::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (day.fd < 0 && errno == ENOENT && IsFolder(KindFolder(folder, file.kind))) return DropFile(tx, folder, file, stored, part);
    // Stamped before it is read: bytes that come after the stamp make it differ at the next start. The clock
    // before the stamp: a change after it is one to come.
    const int64_t lookedAt = WallClock();
    struct stat st {};
    if (day.fd < 0 || ::fstat(day.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        CQDLogManager::WriteLog(1, "CVLTHistoryWriter cannot read %s (%s): its place kept, tried again later", path.c_str(),
                                day.fd < 0 ? std::strerror(errno) : "not a file");
        return Step::Unreadable;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // The note of the writer's last read spares the bytes below its place while this store's appends alone
    // changed the file since.
    const Hint* hint = nullptr;
    if (auto it = part->hints.find(file); it != part->hints.end()) hint = &it->second;
    else if (auto it2 = m_hints.find(file); it2 != m_hints.end()) hint = &it2->second;
    const uint64_t read = Follow(file, StampOf(st), hint);
    const Hint* const noted = hint && hint->read == read ? hint : nullptr;
    // The records below the place are in while they are the bytes it was set on, and its rows are its own.
    bool kept = false, carried = false;
    if (stored && static_cast<uint64_t>(stored->offset) <= size) {
        if (const Step step = Verify(day.fd, file, *stored, noted, &kept, &carried); step != Step::Done) return step;
    }
    // Its rows are its own (as many as the records below its place), unless the writer set the place in this
    // run: else they go only when they are exactly the day file's, and else its conversation goes in again.
    if (!kept || !carried) {
        bool sound = false;
        if (tx.RowsOfAreSound(file, stored, &sound) != SQLITE_OK) return Step::Failed;
        if (!sound) {
            CQDLogManager::WriteLog(1, "CVLTHistoryWriter the rows named as %s's are not its own: its conversation goes in again",
                                    Describe(file).c_str());
            return Retrace(tx, folder, file.contact, part);
        }
    }
    // The whole records past the place, a chunk at a time (a longer one while no whole record is in it).
    DayFilePlace place = kept ? *stored : DayFilePlace{};
    Step step = Step::Done;
    std::vector<CVLTHistoryDatabase::Row> found;
    for (size_t chunk = kChunk; static_cast<uint64_t>(place.offset) < size;) {
        std::string bytes;
        const uint64_t offset = static_cast<uint64_t>(place.offset);
        if (!ReadBytes(day.fd, offset, static_cast<size_t>(std::min<uint64_t>(chunk, size - offset)), &bytes)) {
            CQDLogManager::WriteLog(1, "CVLTHistoryWriter cannot read %s at %llu (%s): its place kept, tried again later", path.c_str(),
                                    static_cast<unsigned long long>(offset), std::strerror(errno));
            return Step::Unreadable;
        }
        const bool toEnd = offset + bytes.size() >= size;
        std::vector<CVLTHistoryDatabase::Row> chunkRows;
        std::vector<size_t> ends;
        WholeRecords(bytes, &chunkRows, &ends);
        if (ends.empty()) {
            if (toEnd || bytes.empty()) break;   // a record not yet whole (being written, or cut by a kill)
            chunk *= 2;
            continue;
        }
        const size_t take = std::min(ends.size(), budget - std::min(budget, found.size()));
        if (take == 0) {
            step = Step::More;
            break;
        }
        const size_t end = ends[take - 1];
        place.digest = CVLTHistoryDatabase::Fnv64(place.digest, bytes.data(), end);
        place.offset += static_cast<int64_t>(end);
        place.records += static_cast<int64_t>(take);
        chunkRows.resize(take);
        for (auto& row : chunkRows) found.push_back(std::move(row));
        if (take < ends.size()) {
            step = Step::More;
            break;
        }
        if (toEnd) break;
    }
    if (!kept) {
        int deleted = 0;
        if (tx.DeleteRowsOf(file, &deleted) != SQLITE_OK) return Step::Failed;
        if (stored || deleted > 0)
            CQDLogManager::WriteLog(1, "CVLTHistoryWriter %s changed below its place (%lld of %llu bytes): its %d rows go in again from it",
                                    Describe(file).c_str(), static_cast<long long>(stored ? stored->offset : 0),
                                    static_cast<unsigned long long>(size), deleted);
    }
    if (const Step step = InsertFileRows(tx, file, found); step != Step::Done) return step;
    // The stamp only with a place at the records' end, of bytes this pass read from the file's start or of a
    // file that stands as the read that stamped its place saw it: a start reads a day file left part of the
    // way, and one whose lower bytes only the note vouched for (a change that left its stamp as it was, in the
    // same step of the file system's clock, is found then).
    const bool readAll = !(kept && carried && noted->place.offset > 0);
    place.traced = true;
    if (step != Step::Done) place.stamp = FileStamp{};
    else if (readAll) place.stamp = PlaceStampOf(StampOf(st), lookedAt);
    else if (!(stored->stamp == StampOf(st))) place.stamp = FileStamp{};
    if ((!stored || !(place == *stored)) && tx.WritePlace(file, place) != SQLITE_OK) return Step::Failed;
    part->rows += found.size();
    part->hints[file] = Hint{place, read};
    return step;
}

CVLTHistoryWriter::Step CVLTHistoryWriter::InsertFileRows(CVLTHistoryDatabase::WriteTransaction& tx, const DayFile& file,
                                                          const std::vector<CVLTHistoryDatabase::Row>& rows)
{
    const int rc = tx.InsertRows(file, rows);
    if (rc == SQLITE_OK) return Step::Done;
    if (!CVLTHistoryDatabase::FailsOnlyTheRow(rc)) return Step::Failed;
    CQDLogManager::WriteLog(1, "CVLTHistoryWriter rows of %s were refused: its place kept, tried again later", Describe(file).c_str());
    return Step::Unreadable;
}

uint64_t CVLTHistoryWriter::Follow(const DayFile& file, const FileStamp& now, const Hint* hint)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto [it, made] = m_chains.try_emplace(file);
    Chain& chain = it->second;
    // The note counts when its read began the chain and the chain reaches the file as it stands; else this
    // read begins a chain of its own (a note of an earlier read never counts again).
    if (made || !hint || hint->read != chain.read || !(chain.at == now)) chain.read = ++m_reads;
    chain.at = now;
    return chain.read;
}

CVLTHistoryWriter::Step CVLTHistoryWriter::Verify(int fd, const DayFile& file, const DayFilePlace& stored, const Hint* noted,
                                                  bool* same, bool* carried)
{
    *same = false;
    *carried = noted && noted->place.offset <= stored.offset;
    const int64_t from = *carried ? noted->place.offset : 0;
    std::string bytes;
    if (!ReadBytes(fd, static_cast<uint64_t>(from), static_cast<size_t>(stored.offset - from), &bytes)) {
        CQDLogManager::WriteLog(1, "CVLTHistoryWriter cannot read %s (%s): its place kept, tried again later", Describe(file).c_str(),
                                std::strerror(errno));
        return Step::Unreadable;
    }
    DayFilePlace check = PlaceOf(bytes, bytes.size());
    if (*carried) {
        check.offset += noted->place.offset;
        check.digest = CVLTHistoryDatabase::Fnv64(noted->place.digest, bytes.data(), bytes.size());
        check.records += noted->place.records;
    }
    *same = check.offset == stored.offset && check.digest == stored.digest && check.records == stored.records;
    return Step::Done;
}

CVLTHistoryWriter::Step CVLTHistoryWriter::DropFile(CVLTHistoryDatabase::WriteTransaction& tx, const std::string& folder, const DayFile& file,
                                                    const std::optional<DayFilePlace>& stored, Part* part)
{
    bool sound = false;
    if (tx.RowsOfAreSound(file, stored, &sound) != SQLITE_OK) return Step::Failed;
    if (!sound) return Retrace(tx, folder, file.contact, part);
    int deleted = 0;
    if (tx.DeleteRowsOf(file, &deleted) != SQLITE_OK || tx.DeletePlace(file) != SQLITE_OK) return Step::Failed;
    if (stored || deleted > 0) CQDLogManager::WriteLog(0, "CVLTHistoryWriter %s is gone: its %d rows go", Describe(file).c_str(), deleted);
    part->hints[file] = Hint{};   // rests on no read
    return Step::Done;
}

CVLTHistoryWriter::Step CVLTHistoryWriter::Retrace(CVLTHistoryDatabase::WriteTransaction& tx, const std::string& folder,
                                                   const std::string& contact, Part* part)
{
    // The conversation's day files of both kinds (one table), in the order of their paths, as the conversion
    // and the store's index take them.
    std::vector<std::pair<std::string, DayFile>> files;
    bool listed = false;
    for (const int kind : {0, 1}) {
        const std::string dir = KindFolder(folder, kind) + "/" + contact;
        if (!IsFolder(KindFolder(folder, kind))) continue;
        listed = true;
        std::error_code ec;
        fs::directory_iterator day(Native(dir), ec);
        if (ec && ec != std::errc::no_such_file_or_directory) {
            CQDLogManager::WriteLog(1, "CVLTHistoryWriter cannot list %s (%s): its rows kept, tried again later", dir.c_str(), ec.message().c_str());
            return Step::Unreadable;
        }
        for (; !ec && day != fs::directory_iterator(); day.increment(ec)) {
            const std::string name = platform::FromNativeName(day->path().filename().string());
            if (CVLTChatHistoryList::IsDayFileName(name)) files.emplace_back(dir + "/" + name, DayFile{kind, contact, name});
        }
    }
    if (!listed) return Step::Unreadable;   // the data folder is not there now
    std::sort(files.begin(), files.end());
    int deleted = 0;
    if (tx.DeleteConversation(contact, &deleted) != SQLITE_OK) return Step::Failed;
    size_t inserted = 0, failed = 0;
    for (const auto& [path, file] : files) {
        OpenFile day;
        day.fd = ::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC);
        const int64_t lookedAt = WallClock();
        struct stat st {};
        std::string bytes;
        if (day.fd < 0 || ::fstat(day.fd, &st) != 0 || !S_ISREG(st.st_mode) || !ReadBytes(day.fd, 0, static_cast<size_t>(st.st_size), &bytes)) {
            // It fails alone: its rows went with the conversation's, and its place says that none of its records
            // is in, until it can be read (tried again later).
            CQDLogManager::WriteLog(1, "CVLTHistoryWriter cannot read %s (%s): the rest of its conversation goes in, it is tried again later",
                                    path.c_str(), day.fd < 0 || S_ISREG(st.st_mode) ? std::strerror(errno) : "not a file");
            if (tx.WritePlace(file, DayFilePlace{}) != SQLITE_OK) return Step::Failed;
            part->hints[file] = Hint{};
            part->unreadable.push_back(file);
            ++failed;
            continue;
        }
        const uint64_t read = Follow(file, StampOf(st), nullptr);
        std::vector<CVLTHistoryDatabase::Row> found;
        std::vector<size_t> ends;
        WholeRecords(bytes, &found, &ends);
        DayFilePlace place = PlaceOf(bytes, ends.empty() ? 0 : ends.back());
        place.stamp = PlaceStampOf(StampOf(st), lookedAt);
        if (const Step step = InsertFileRows(tx, file, found); step != Step::Done) return step;
        if (tx.WritePlace(file, place) != SQLITE_OK) return Step::Failed;
        inserted += found.size();
        part->hints[file] = Hint{place, read};
    }
    part->rows += inserted;
    CQDLogManager::WriteLog(1, "CVLTHistoryWriter %s: its %d rows went and the %zu records of %zu of its %zu day files went in", contact.c_str(),
                            deleted, inserted, files.size() - failed, files.size());
    return Step::Done;
}
