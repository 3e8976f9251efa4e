#include "data/CVLTHistoryWriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

std::string Native(const std::string& path) { return platform::ToNativePath(path); }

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

// Calls `visit` with each day file of the user's data folder (the friends' conversations, then the flocks')
// and its path; a false from `visit` ends the walk, and is what this returns.
bool ForEachDayFile(const std::string& folder,
                    const std::function<bool(CVLTHistoryDatabase::DayFile&&, const fs::path&)>& visit)
{
    for (const int kind : {0, 1}) {
        std::error_code ec;
        const std::string kindDir = folder + (kind ? "/flockmessages" : "/usermessages");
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
    return folder + (file.kind ? "/flockmessages/" : "/usermessages/") + file.contact + "/" + file.name;
}

void CVLTHistoryWriter::SetDatabase(CVLTHistoryDatabase* database, std::function<bool()> enabled)
{
    std::lock_guard<std::mutex> commit(m_commitLock);
    std::lock_guard<std::mutex> guard(m_lock);
    m_database = database;
    m_enabled = std::move(enabled);
    m_hints.clear();
    m_placesKept = false;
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

void CVLTHistoryWriter::Grew(const std::string& folder, const DayFile& file, uint64_t offset)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_database || folder != m_folder) return;
    if (!m_placesKept) {
        auto [it, added] = m_since.try_emplace(file, offset);
        if (!added) it->second = std::min(it->second, offset);
    }
    m_grown.insert(file);
    StartLocked();
    m_changed.notify_all();
}

void CVLTHistoryWriter::Replaced(const std::string& folder, const DayFile& file, const Recalled* recalled)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_database || folder != m_folder) return;
    if (recalled) m_recalled[file].push_back(*recalled);
    m_replaced.insert(file);
    m_grown.insert(file);
    StartLocked();
    m_changed.notify_all();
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
    m_recalled.clear();
    m_replaced.clear();
    m_since.clear();
    m_hints.clear();
    m_placesKept = false;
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

void CVLTHistoryWriter::FailedLocked()
{
    m_failing = true;
    m_retryAt = std::chrono::steady_clock::now() + m_pause;
    CQDLogManager::WriteLog(1, "CVLTHistoryWriter the database did not take the rows: tried again in %d ms", static_cast<int>(m_pause.count()));
    m_pause = std::min(m_pause * 2, kMaxPause);
}

void CVLTHistoryWriter::Flush()
{
    std::unique_lock<std::mutex> lock(m_lock);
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
        if (!HasWorkLocked()) {
            if (m_stopping) break;
            m_changed.wait(lock, [this] { return m_stopping || HasWorkLocked(); });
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
        const std::string folder = m_folder;
        std::vector<DayFile> files(m_grown.begin(), m_grown.end());
        m_grown.clear();
        const bool reconcile = m_reconcileWanted;
        m_reconcileWanted = false;
        lock.unlock();
        bool done;
        std::vector<DayFile> left;
        {
            std::lock_guard<std::mutex> commit(m_commitLock);
            int inserted = 0;
            std::vector<DayFile> behind;
            bool looked = true;
            if (reconcile) {
                looked = FilesBehind(folder, &behind);
                for (const DayFile& file : files)
                    if (std::find(behind.begin(), behind.end(), file) == behind.end()) behind.push_back(file);
            } else {
                behind = std::move(files);
            }
            done = looked && PutIn(folder, behind, &left, &inserted);
            if (!looked) left = std::move(behind);
        }
        lock.lock();
        m_busy = false;
        if (folder == m_folder) {
            m_grown.insert(left.begin(), left.end());
            if (reconcile && !done) m_reconcileWanted = true;
        }
        if (done) {
            m_failing = false;
            m_pause = kFirstPause;
        } else {
            FailedLocked();
        }
        ++m_passes;
        m_changed.notify_all();
        if (m_stopping) break;   // tried once more at the end: what is left goes in at the next start
    }
    CQDLogManager::WriteLog(0, "CVLTHistoryWriter::Run end");
}

int CVLTHistoryWriter::Reconcile()
{
    std::string folder;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        folder = m_folder;
        if (!m_database || folder.empty()) return 0;
    }
    int inserted = 0;
    bool done;
    std::vector<DayFile> left;
    {
        std::lock_guard<std::mutex> commit(m_commitLock);
        std::vector<DayFile> behind;
        done = FilesBehind(folder, &behind) && PutIn(folder, behind, &left, &inserted);
        if (!done && left.empty()) left = std::move(behind);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (!done && folder == m_folder) {
        // The thread looks at every day file again after the pause.
        m_grown.insert(left.begin(), left.end());
        m_reconcileWanted = true;
        FailedLocked();
        StartLocked();
    }
    m_changed.notify_all();
    if (inserted > 0) CQDLogManager::WriteLog(0, "CVLTHistoryWriter::Reconcile %d rows put in", inserted);
    return inserted;
}

bool CVLTHistoryWriter::FilesBehind(const std::string& folder, std::vector<DayFile>* files)
{
    files->clear();
    CVLTHistoryDatabase* const database = WrittenDatabase();
    if (!database || folder.empty()) return true;
    std::map<DayFile, DayFilePlace> places;
    {
        CVLTHistoryDatabase::WriteTransaction tx(*database, kTag);
        bool kept = false;
        if (!tx.Begun() || tx.PlacesKept(&kept) != SQLITE_OK) return false;
        if (!kept) {
            // A database an earlier build wrote gets its places with the first rows that go in (its day files
            // are as it had them till then); an empty one from now on, and every day file goes in.
            bool has = false;
            if (tx.HasConversations(&has) != SQLITE_OK) return false;
            if (has) return true;
            if (tx.MakeTables() != SQLITE_OK || !tx.Commit()) return false;
            m_placesKept = true;
            std::lock_guard<std::mutex> guard(m_lock);
            m_since.clear();
        } else if (tx.ReadPlaces(&places) != SQLITE_OK) {
            return false;
        }
    }
    return ForEachDayFile(folder, [&](DayFile&& file, const fs::path& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return true;
        auto it = places.find(file);
        const int64_t at = it == places.end() ? 0 : it->second.offset;
        if (static_cast<int64_t>(st.st_size) != at) files->push_back(std::move(file));
        return true;
    });
}

bool CVLTHistoryWriter::PutIn(const std::string& folder, std::vector<DayFile> files, std::vector<DayFile>* left, int* inserted)
{
    left->clear();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (folder != m_folder) return true;
        // A replaced day file is read again from its start.
        for (const DayFile& file : m_replaced) m_hints.erase(file);
        m_replaced.clear();
    }
    CVLTHistoryDatabase* const database = WrittenDatabase();
    if (!database || folder.empty()) return true;
    size_t next = 0;
    while (next < files.size()) {
        CVLTHistoryDatabase::WriteTransaction tx(*database, kTag);
        bool failed = !tx.Begun();
        std::map<DayFile, Hint> hints;
        if (!failed && !m_placesKept) {
            bool kept = false;
            failed = tx.PlacesKept(&kept) != SQLITE_OK || (!kept && !KeepPlaces(tx, folder, &hints));
        }
        size_t rows = 0, at = next;
        std::map<DayFile, size_t> recalledTaken;
        while (!failed && at < files.size() && rows < kMaxBatch) {
            std::vector<Recalled> recalled;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (auto it = m_recalled.find(files[at]); it != m_recalled.end()) recalled = it->second;
            }
            const Step step = PutInFile(tx, folder, files[at], recalled, kMaxBatch - rows, &rows, &hints);
            if (step == Step::Failed) failed = true;
            else recalledTaken[files[at]] = recalled.size();
            if (step == Step::Done) ++at;
            if (step == Step::More) break;
        }
        if (failed || !tx.Commit()) {
            left->assign(files.begin() + static_cast<std::ptrdiff_t>(next), files.end());
            return false;
        }
        for (auto& [file, hint] : hints) m_hints[file] = hint;
        m_placesKept = true;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_since.clear();
            for (const auto& [file, taken] : recalledTaken) {
                auto it = m_recalled.find(file);
                if (it == m_recalled.end()) continue;
                it->second.erase(it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(std::min(taken, it->second.size())));
                if (it->second.empty()) m_recalled.erase(it);
            }
        }
        *inserted += static_cast<int>(rows);
        next = at;
    }
    return true;
}

CVLTHistoryWriter::Step CVLTHistoryWriter::PutInFile(CVLTHistoryDatabase::WriteTransaction& tx, const std::string& folder,
                                                     const DayFile& file, const std::vector<Recalled>& recalled, size_t budget,
                                                     size_t* rows, std::map<DayFile, Hint>* hints)
{
    const std::string path = DayFilePath(folder, file);
    std::optional<DayFilePlace> stored;
    if (tx.ReadPlace(file, &stored) != SQLITE_OK) return Step::Failed;
    OpenFile day;
    day.fd = ::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (day.fd < 0 && errno == ENOENT) {
        // Nothing to put in (the day file was removed); what was recalled from it still goes.
        for (const Recalled& r : recalled)
            if (tx.DeleteRecalled(file.contact, r.timec, r.ename) != SQLITE_OK) return Step::Failed;
        return Step::Done;
    }
    if (day.fd < 0 || ::fstat(day.fd, &st) != 0) {
        // Not its end: tried again later, the place kept.
        CQDLogManager::WriteLog(1, "CVLTHistoryWriter cannot read %s (errno %d): tried again later", path.c_str(), errno);
        return Step::Failed;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Whether the bytes below the place are those it was set on: the hint's bytes, carried on to the place,
    // or else every byte below it read again.
    DayFilePlace from;
    bool rebuild = !stored;
    if (stored) {
        from = *stored;
        if (static_cast<uint64_t>(stored->offset) > size) {
            rebuild = true;
        } else {
            const Hint* hint = nullptr;
            if (auto it = hints->find(file); it != hints->end()) hint = &it->second;
            else if (auto it2 = m_hints.find(file); it2 != m_hints.end()) hint = &it2->second;
            DayFilePlace check;
            std::string bytes;
            if (hint && hint->dev == st.st_dev && hint->ino == st.st_ino && hint->place.offset <= stored->offset) {
                if (!ReadBytes(day.fd, static_cast<uint64_t>(hint->place.offset), static_cast<size_t>(stored->offset - hint->place.offset), &bytes))
                    return Step::Failed;
                check = PlaceOf(bytes, bytes.size());
                check.offset = hint->place.offset + static_cast<int64_t>(bytes.size());
                check.digest = CVLTHistoryDatabase::Fnv64(hint->place.digest, bytes.data(), bytes.size());
                check.records += hint->place.records;
            } else {
                if (!ReadBytes(day.fd, 0, static_cast<size_t>(stored->offset), &bytes)) return Step::Failed;
                check = PlaceOf(bytes, bytes.size());
                // And its rows are those of its records (none lost, none there twice).
                int64_t count = 0;
                if (stored->traced && tx.CountRowsOf(file, &count) != SQLITE_OK) return Step::Failed;
                if (stored->traced && count != stored->records) check.records = -1;
            }
            check.traced = stored->traced;
            rebuild = !(check == *stored);
        }
    }
    std::string whole;   // read for an untraced day file set again at its end
    if (rebuild) {
        if (stored && !stored->traced) {
            // Its rows are not told apart from the table's: its place is set again at its end, without rows.
            if (!ReadBytes(day.fd, 0, static_cast<size_t>(size), &whole)) return Step::Failed;
        } else {
            int deleted = 0;
            if (tx.DeleteRowsOf(file, &deleted) != SQLITE_OK) return Step::Failed;
            if (stored || deleted > 0)
                CQDLogManager::WriteLog(1, "CVLTHistoryWriter %s changed below its place (%lld of %llu bytes): its %d rows go in again from it",
                                        Describe(file).c_str(), static_cast<long long>(stored ? stored->offset : 0),
                                        static_cast<unsigned long long>(size), deleted);
            from = DayFilePlace{};
        }
    }
    // A recalled message's row goes by the recall's delete, but where the day file's rows go in again from it
    // (they are told apart from the table's): the file holds it no more.
    if (!rebuild || (stored && !stored->traced))
        for (const Recalled& r : recalled)
            if (tx.DeleteRecalled(file.contact, r.timec, r.ename) != SQLITE_OK) return Step::Failed;
    if (rebuild && stored && !stored->traced) {
        std::vector<size_t> ends;
        WholeRecords(whole, nullptr, &ends);
        DayFilePlace place = PlaceOf(whole, ends.empty() ? 0 : ends.back());
        place.traced = false;
        CQDLogManager::WriteLog(1, "CVLTHistoryWriter %s changed below its place (%lld of %llu bytes), its rows not told apart: set again at %lld",
                                Describe(file).c_str(), static_cast<long long>(stored->offset), static_cast<unsigned long long>(size),
                                static_cast<long long>(place.offset));
        if (tx.WritePlace(file, place) != SQLITE_OK) return Step::Failed;
        (*hints)[file] = Hint{place, st.st_dev, st.st_ino};
        return Step::Done;
    }
    // The whole records past the place, a chunk at a time (a longer one while no whole record is in it).
    DayFilePlace place = from;
    Step step = Step::Done;
    std::vector<CVLTHistoryDatabase::Row> found;
    for (size_t chunk = kChunk; static_cast<uint64_t>(place.offset) < size;) {
        std::string bytes;
        const uint64_t offset = static_cast<uint64_t>(place.offset);
        if (!ReadBytes(day.fd, offset, static_cast<size_t>(std::min<uint64_t>(chunk, size - offset)), &bytes)) {
            CQDLogManager::WriteLog(1, "CVLTHistoryWriter cannot read %s at %llu (errno %d): tried again later", path.c_str(),
                                    static_cast<unsigned long long>(offset), errno);
            return Step::Failed;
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
        size_t take = std::min(ends.size(), budget - std::min(budget, found.size()));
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
    if (tx.InsertRows(file, found) != SQLITE_OK) return Step::Failed;
    if ((!stored || !(place == *stored)) && tx.WritePlace(file, place) != SQLITE_OK) return Step::Failed;
    *rows += found.size();
    (*hints)[file] = Hint{place, st.st_dev, st.st_ino};
    return step;
}

bool CVLTHistoryWriter::KeepPlaces(CVLTHistoryDatabase::WriteTransaction& tx, const std::string& folder, std::map<DayFile, Hint>* hints)
{
    // A database without a conversation's table holds no row: every day file goes in from its start.
    bool has = false;
    if (tx.HasConversations(&has) != SQLITE_OK) return false;
    if (!has) return tx.MakeTables() == SQLITE_OK;
    // One an earlier build wrote: every day file's records are in as they stand (that build wrote their rows
    // with them), but those this run told of: they go in from where the first of them began.
    int files = 0;
    const bool walked = ForEachDayFile(folder, [&](DayFile&& file, const fs::path& path) {
        // Rows already noted as the day file's: its place was lost, and it is put in again from it.
        bool has = false;
        if (tx.HasRowsOf(file, &has) != SQLITE_OK) return false;
        if (has) return true;
        OpenFile f;
        f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
        // Held against the store's writes while read: a record in it was told of before (the store
        // tells under the same lock).
        while (::flock(f.fd, LOCK_SH) != 0 && errno == EINTR) {}
        std::optional<uint64_t> since;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (auto it = m_since.find(file); it != m_since.end()) since = it->second;
        }
        std::string bytes;
        if (!ReadBytes(f.fd, 0, static_cast<size_t>(st.st_size), &bytes)) return false;
        std::vector<size_t> ends;
        WholeRecords(bytes, nullptr, &ends);
        size_t end = ends.empty() ? 0 : ends.back();
        if (since) {
            // The last record end at or before where the first told of began.
            auto it = std::upper_bound(ends.begin(), ends.end(), static_cast<size_t>(*since));
            end = it == ends.begin() ? 0 : *(it - 1);
        }
        DayFilePlace place = PlaceOf(bytes, end);
        place.traced = end == 0;
        if (tx.WritePlace(file, place) != SQLITE_OK) return false;
        (*hints)[file] = Hint{place, st.st_dev, st.st_ino};
        ++files;
        return true;
    });
    if (!walked) return false;
    // The tables are made even for a folder without day files: the places are kept from now on.
    if (tx.MakeTables() != SQLITE_OK) return false;
    CQDLogManager::WriteLog(0, "CVLTHistoryWriter places kept for %d day files", files);
    return true;
}
