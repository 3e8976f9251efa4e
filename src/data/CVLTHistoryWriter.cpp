#include "data/CVLTHistoryWriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <set>

#include "data/CVLTChatHistoryList.h"
#include "foundation/CMD5.h"
#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"

namespace {

constexpr const char* kTag = "CVLTChatHistoryList::WriteHistory";
// A journal line is far shorter; a longer one is damage.
constexpr size_t kMaxLine = 512;
// Ended processes' journals held at once; more wait for a later look.
constexpr size_t kMaxEnded = 64;
// No record is longer (a text of at most 8,191 bytes, its line ends doubled, and its header lines).
constexpr uint64_t kMaxRecordBytes = 64 * 1024;

std::string Native(const std::string& path) { return platform::ToNativePath(path); }

// A number of a line: decimal digits only, at most 15 of them.
bool ParseNumber(std::string_view text, uint64_t* value)
{
    if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    return std::from_chars(text.data(), text.data() + text.size(), *value).ec == std::errc();
}

std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

// A place's fields (kind, contact, day file), as the note and the journal write them.
bool ParsePlace(std::string_view kind, std::string_view contact, std::string_view dayFile, CVLTHistoryWriter::Place* place)
{
    if ((kind != "0" && kind != "1") || !CVLTChatHistoryList::IsValidContact(std::string(contact)) ||
        !CVLTChatHistoryList::IsDayFileName(std::string(dayFile)))
        return false;
    *place = {kind == "1" ? 1 : 0, std::string(contact), std::string(dayFile)};
    return true;
}

// A journal's name: "<pid>-<16 lower-case hex digits>".
bool IsWriterName(std::string_view name)
{
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 7 || name.size() != dash + 17) return false;
    return name.substr(0, dash).find_first_not_of("0123456789") == std::string_view::npos &&
           name.substr(dash + 1).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string NewWriterName()
{
    std::random_device device;
    const uint64_t random = (static_cast<uint64_t>(device()) << 32) ^ device();
    char name[40];
    std::snprintf(name, sizeof name, "%d-%016llx", static_cast<int>(::getpid()), static_cast<unsigned long long>(random));
    return name;
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Sets a file aside under its name with ".bad" added: nothing of it is read again.
void SetAside(const std::string& path, const char* what, int64_t size)
{
    const bool moved = platform::Rename(path, path + ".bad");
    CQDLogManager::WriteLog(1, "CVLTHistoryWriter %s %s of %lld bytes %s", what, path.c_str(), static_cast<long long>(size),
                            moved ? "set aside (.bad)" : "not read (it cannot be set aside)");
}

// Reads journal lines from `*at` on: at most `max` lines with numbers past `after` and up to `upTo`, in
// order (a line whose number is not past the one before is damage, as is any line not of ours: skipped and
// counted). `*at` moves past what was read; a line past `upTo` is left unread. `*end`: the file's end (or,
// for a journal still written to, a line not ended yet) was reached.
std::vector<CVLTHistoryWriter::JournalLine> ReadLines(int fd, uint64_t* at, uint64_t after, uint64_t upTo, size_t max,
                                                      bool growing, bool* end, int* skipped)
{
    std::vector<CVLTHistoryWriter::JournalLine> lines;
    *end = false;
    std::string chunk(65536, '\0');
    while (lines.size() < max) {
        const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(*at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *end = true;
            return lines;
        }
        const std::string_view data(chunk.data(), static_cast<size_t>(n));
        size_t pos = 0;
        for (size_t nl; lines.size() < max && (nl = data.find('\n', pos)) != std::string_view::npos; pos = nl + 1) {
            const std::string_view text = data.substr(pos, nl - pos);
            const auto line = text.size() <= kMaxLine ? CVLTHistoryWriter::ParseJournalLine(text) : std::nullopt;
            if (line && line->seq > upTo) {
                *at += pos;
                return lines;
            }
            if (!line || line->seq <= after) {
                if (!line) ++*skipped;
                continue;
            }
            after = line->seq;
            lines.push_back(*line);
        }
        if (pos > 0) {
            *at += pos;
            continue;
        }
        // No line end in what was read: a line being written (this process's own journal), the last line of an
        // ended process cut by its end, or a damaged stretch longer than any line.
        if (growing) {
            *end = true;
            return lines;
        }
        ++*skipped;
        *at += static_cast<uint64_t>(n);
        if (static_cast<size_t>(n) < chunk.size()) {
            *end = true;
            return lines;
        }
    }
    return lines;
}

// The message text of a row as both a day file and the database hold it: line breaks made alike.
std::string Normalised(const std::string& msg)
{
    std::string out;
    out.reserve(msg.size());
    for (size_t i = 0; i < msg.size(); ++i) {
        if (msg[i] == '\r' && i + 1 < msg.size() && msg[i + 1] == '\n') continue;
        out += msg[i] == '\r' ? '\n' : msg[i];
    }
    return out;
}

// A row's every field: two rows are alike only when all agree.
std::string RowKey(const CVLTHistoryDatabase::Row& row)
{
    return row.ename + '\0' + row.cname + '\0' + row.timec + '\0' + row.font + '\0' + Normalised(row.msg);
}

}  // namespace

CVLTHistoryWriter::~CVLTHistoryWriter()
{
    Stop();
    std::lock_guard<std::mutex> commit(m_commitLock);
    std::lock_guard<std::mutex> guard(m_lock);
    CloseJournalLocked();
    for (Ended& ended : m_ended) ::close(ended.fd);
}

void CVLTHistoryWriter::SetDatabase(CVLTHistoryDatabase* database, std::function<bool()> enabled)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_database = database;
    m_enabled = std::move(enabled);
}

std::string CVLTHistoryWriter::DayFilePath(const std::string& folder, const Place& place)
{
    return folder + (place.kind ? "/flockmessages/" : "/usermessages/") + place.contact + "/" + place.dayFile;
}

void CVLTHistoryWriter::SetFolder(const std::string& folder)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (folder == m_folder) return;
    }
    Stop();
    std::lock_guard<std::mutex> commit(m_commitLock);
    std::lock_guard<std::mutex> guard(m_lock);
    CloseJournalLocked();
    // What the folder before holds of ended processes is left for its next start.
    for (Ended& ended : m_ended) ::close(ended.fd);
    m_ended.clear();
    m_noted.clear();
    m_notePath.clear();
    m_writer.clear();
    m_journalTried = false;
    m_journalFullLogged = false;
    m_nextSeq = 1;
    m_inSeq = m_backlogEnd = m_backlogAt = 0;
    m_failing = false;
    m_pause = kFirstPause;
    m_writersForgotten = false;
    m_folder = folder;
    if (folder.empty()) return;

    // The version before's note: read only as far as such a note can reach.
    const std::string note = platform::JoinPath(folder, kNoteName);
    const int64_t size = platform::FileSize(note);
    if (size > static_cast<int64_t>(kMaxNoteBytes)) {
        SetAside(note, "note", size);
    } else if (size >= 0) {
        std::string text;
        if (std::FILE* file = std::fopen(Native(note).c_str(), "rb")) {
            text.resize(static_cast<size_t>(size));
            text.resize(std::fread(text.data(), 1, text.size(), file));
            std::fclose(file);
        }
        for (const auto& [place, offset] : ParseNote(text)) {
            // Only what the day file holds now was written by that run; a later record is this run's own.
            const int64_t end = platform::FileSize(DayFilePath(folder, place));
            if (end > 0 && offset < static_cast<uint64_t>(end)) m_noted.push_back({place, offset, static_cast<uint64_t>(end)});
        }
        CQDLogManager::WriteLog(m_noted.empty() ? 0 : 1, "CVLTHistoryWriter::SetFolder the version before's note names %d day files",
                                static_cast<int>(m_noted.size()));
        if (m_noted.empty()) std::remove(Native(note).c_str());
        else m_notePath = note;
    }
    FindEndedLocked();
}

void CVLTHistoryWriter::FindEndedLocked()
{
    if (m_folder.empty()) return;
    const std::string dir = platform::JoinPath(m_folder, kJournalFolder);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(Native(dir), ec), end; !ec && it != end && m_ended.size() < kMaxEnded;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool fresh = name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0 && IsWriterName(name.substr(0, name.size() - 4));
        if ((!IsWriterName(name) && !fresh) || name == m_writer ||
            std::any_of(m_ended.begin(), m_ended.end(), [&](const Ended& e) { return e.writer == name; }))
            continue;
        const std::string path = platform::JoinPath(dir, name);
        const int fd = ::open(Native(path).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // Held by the process that writes it (another copy of the program, or one still ending): its own.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        // Taken over and removed by another start meanwhile, or replaced: nothing of ours.
        struct stat held {}, named {};
        if (::fstat(fd, &held) != 0 || ::stat(Native(path).c_str(), &named) != 0 || held.st_ino != named.st_ino ||
            held.st_dev != named.st_dev || !S_ISREG(held.st_mode)) {
            ::close(fd);
            continue;
        }
        if (fresh) {
            // A journal whose making was cut short before it was named: it names nothing.
            ::unlink(Native(path).c_str());
            ::close(fd);
            continue;
        }
        if (held.st_size > static_cast<off_t>(kMaxJournalBytes)) {
            SetAside(path, "journal", held.st_size);
            ::close(fd);
            continue;
        }
        m_ended.push_back({name, path, fd, 0});
        CQDLogManager::WriteLog(1, "CVLTHistoryWriter journal %s of an ended process taken over (%lld bytes)", name.c_str(),
                                static_cast<long long>(held.st_size));
    }
}

void CVLTHistoryWriter::OpenJournalLocked()
{
    if (m_journalFd >= 0 || m_journalTried || m_folder.empty()) return;
    m_journalTried = true;
    const std::string dir = platform::JoinPath(m_folder, kJournalFolder);
    platform::MakeDirs(dir);
    // Made under a name no start takes over, locked, then named: a start never finds it unheld.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string name = NewWriterName();
        const std::string path = platform::JoinPath(dir, name);
        const std::string fresh = path + ".new";
        const int fd = ::open(Native(fresh).c_str(), O_CREAT | O_EXCL | O_RDWR | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !platform::Rename(fresh, path)) {
            ::unlink(Native(fresh).c_str());
            ::close(fd);
            continue;
        }
        m_journalFd = fd;
        m_writer = name;
        m_journalPath = path;
        m_journalBytes = 0;
        return;
    }
    CQDLogManager::WriteLog(1, "CVLTHistoryWriter no journal in %s: rows are not named until the next log-in", dir.c_str());
}

void CVLTHistoryWriter::CloseJournalLocked()
{
    if (m_journalFd < 0) return;
    // Every row in: the journal names nothing (its place in the database is forgotten by a later start).
    if (m_rows.empty() && m_inSeq + 1 >= m_nextSeq) ::unlink(Native(m_journalPath).c_str());
    else CQDLogManager::WriteLog(1, "CVLTHistoryWriter rows up to %llu wait in %s for the next start",
                                 static_cast<unsigned long long>(m_nextSeq - 1), m_journalPath.c_str());
    ::close(m_journalFd);
    m_journalFd = -1;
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

CVLTHistoryWriter::Slot CVLTHistoryWriter::Reserve(const Place& place, uint64_t offset, std::string_view bytes)
{
    std::unique_lock<std::mutex> lock(m_lock);
    StartLocked();
    // A writer faster than the disk waits for the next commit rather than gathering rows without end.
    m_changed.wait(lock, [this] { return m_rows.size() < kMaxWaiting || !m_running; });
    OpenJournalLocked();
    const uint64_t seq = m_nextSeq++;
    const uint64_t at = m_journalBytes;
    bool journaled = false;
    if (m_journalFd >= 0) {
        CMD5 md5(bytes.data(), bytes.size());
        const std::string line = JournalText({seq, place, offset, bytes.size(), md5.ToString()});
        if (m_journalBytes + line.size() > kMaxJournalBytes) {
            if (!m_journalFullLogged)
                CQDLogManager::WriteLog(1, "CVLTHistoryWriter the journal %s is full: rows from %llu on are not named", m_journalPath.c_str(),
                                        static_cast<unsigned long long>(seq));
            m_journalFullLogged = true;
        } else if (WriteAll(m_journalFd, line)) {
            m_journalBytes += line.size();
            journaled = true;
        } else {
            // Half a line would spoil the next one.
            if (::ftruncate(m_journalFd, static_cast<off_t>(at)) != 0) {}
            CQDLogManager::WriteLog(1, "CVLTHistoryWriter the journal %s was not written (errno %d)", m_journalPath.c_str(), errno);
        }
    }
    return Slot(*this, std::move(lock), place, seq, at, journaled);
}

void CVLTHistoryWriter::Slot::Queue(CVLTHistoryDatabase::Row row)
{
    if (!m_lock.owns_lock()) return;
    CVLTHistoryWriter& w = *m_writer;
    w.m_rows.push_back({m_seq, m_place, m_journalAt, m_journaled, std::move(row)});
    ++w.m_queued;
    if (!w.m_running) w.StartLocked();
    m_lock.unlock();
    w.m_changed.notify_all();
}

void CVLTHistoryWriter::Flush()
{
    {
        std::unique_lock<std::mutex> lock(m_lock);
        const uint64_t target = m_queued;
        m_changed.wait(lock, [this, target] { return m_handled >= target || !m_running; });
    }
    Reconcile();
}

void CVLTHistoryWriter::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_running) return;
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.Stop();
    std::lock_guard<std::mutex> guard(m_lock);
    m_running = false;
    m_stopping = false;
    m_triedAtEnd = false;
    m_changed.notify_all();
}

void CVLTHistoryWriter::LeaveRowsLocked()
{
    int givenUp = 0;
    for (const Waiting& row : m_rows) {
        if (row.journaled) {
            if (m_backlogEnd <= m_inSeq) m_backlogAt = row.journalAt;
            m_backlogEnd = row.seq;
        } else {
            ++givenUp;
            if (m_backlogEnd <= m_inSeq) m_inSeq = row.seq;
        }
        ++m_handled;
    }
    if (givenUp > 0)
        CQDLogManager::WriteLog(1, "CVLTHistoryWriter %d rows given up: the database did not take them and no journal names them", givenUp);
    m_rows.clear();
}

void CVLTHistoryWriter::FailedLocked()
{
    CQDLogManager::WriteLog(1, "CVLTHistoryWriter the database did not take the rows: rows up to %llu wait in the journal, tried again in %lld ms",
                            static_cast<unsigned long long>(m_backlogEnd), static_cast<long long>(m_pause.count()));
    m_failing = true;
    m_retryAt = std::chrono::steady_clock::now() + m_pause;
    m_pause = std::min(m_pause * 2, kMaxPause);
}

void CVLTHistoryWriter::Run()
{
    CQDLogManager::WriteLog(0, "CVLTHistoryWriter::Run begin");
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (m_failing && std::chrono::steady_clock::now() < m_retryAt) {
            if (m_stopping && !m_triedAtEnd) {
                // The program ends before the pause is over: what waits is tried once more, since the database
                // may take it by now (another process's lock gone), and only what it still refuses waits in
                // the journal for the next start.
                m_triedAtEnd = true;
                m_retryAt = std::chrono::steady_clock::now();
                continue;
            }
            // Until the database is tried again what arrives waits in the journal only: no writer of the
            // history waits for a database that does not take rows.
            LeaveRowsLocked();
            m_changed.notify_all();
            if (m_stopping) break;
            m_changed.wait_until(lock, m_retryAt, [this] { return m_stopping || !m_rows.empty(); });
            continue;
        }
        const bool backlog = m_backlogEnd > m_inSeq;
        if (m_rows.empty() && !backlog && !m_failing) {
            if (m_stopping) break;
            m_changed.wait(lock, [this] { return m_stopping || !m_rows.empty() || m_failing; });
            continue;
        }
        // Rows in memory go in only after those waiting in the journal, which are older.
        std::vector<Waiting> batch;
        for (size_t i = 0; !backlog && i < kMaxBatch && !m_rows.empty(); ++i) {
            batch.push_back(std::move(m_rows.front()));
            m_rows.pop_front();
        }
        CVLTHistoryDatabase* const database = m_database;
        const std::string writer = m_writer;
        lock.unlock();
        std::lock_guard<std::mutex> commit(m_commitLock);
        int inserted = 0;
        // What ended processes left out and what waits in the journal go in before anything newer.
        const bool committed = ReconcileLocked(&inserted) && (batch.empty() || CommitBatch(database, writer, batch));
        lock.lock();
        if (committed) {
            if (!batch.empty()) m_inSeq = std::max(m_inSeq, batch.back().seq);
            m_handled += batch.size();
            m_failing = false;
            m_pause = kFirstPause;
            // Every row in: the journal starts again empty.
            if (m_rows.empty() && m_inSeq + 1 >= m_nextSeq && m_journalFd >= 0 && m_journalBytes > 0) {
                if (::ftruncate(m_journalFd, 0) == 0) m_journalBytes = m_backlogAt = 0;
            }
        } else {
            // Nothing of it is in: its rows wait in the journal, before those in memory.
            m_rows.insert(m_rows.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
            LeaveRowsLocked();
            FailedLocked();
        }
        m_changed.notify_all();
    }
    CQDLogManager::WriteLog(0, "CVLTHistoryWriter::Run end");
}

bool CVLTHistoryWriter::CommitBatch(CVLTHistoryDatabase* database, const std::string& writer, std::vector<Waiting>& batch)
{
    if (!database) return true;
    // One transaction for the whole batch; each conversation's rows in the order they were written.
    std::vector<std::string> order;
    std::map<std::string, std::vector<CVLTHistoryDatabase::Row>> byTable;
    for (Waiting& w : batch) {
        auto [it, added] = byTable.try_emplace(w.place.contact);
        if (added) order.push_back(w.place.contact);
        it->second.push_back(std::move(w.row));
    }
    const CVLTHistoryDatabase::Progress progress{writer, static_cast<int64_t>(batch.back().seq)};
    if (database->InsertBatch(order, byTable, CVLTHistoryDatabase::CreateText::SingleQuoted, kTag, writer.empty() ? nullptr : &progress))
        return true;
    CQDLogManager::WriteLog(1, "CVLTHistoryWriter::CommitBatch %d rows not written: tried again later", static_cast<int>(batch.size()));
    return false;
}

int CVLTHistoryWriter::Reconcile()
{
    std::lock_guard<std::mutex> commit(m_commitLock);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        FindEndedLocked();
    }
    int inserted = 0;
    const bool done = ReconcileLocked(&inserted);
    std::lock_guard<std::mutex> guard(m_lock);
    if (!done) {
        // The thread tries again after the pause, rows or not.
        FailedLocked();
        StartLocked();
    } else if (m_backlogEnd <= m_inSeq) {
        m_failing = false;
        m_pause = kFirstPause;
    }
    m_changed.notify_all();
    return inserted;
}

bool CVLTHistoryWriter::ReconcileLocked(int* inserted)
{
    CVLTHistoryDatabase* database;
    std::function<bool()> enabled;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        database = m_database;
        enabled = m_enabled;
    }
    if (!database) return true;
    // Ended processes' rows and the version before's go in only while the database is written (and not
    // while it is being rebuilt from the day files, which holds them all).
    if ((!m_ended.empty() || !m_noted.empty() || !m_writersForgotten) && enabled && enabled()) {
        if (!m_writersForgotten) ForgetGoneWriters(database);
        while (!m_ended.empty()) {
            if (!TakeOverEnded(database, m_ended.front(), inserted)) return false;
            std::lock_guard<std::mutex> guard(m_lock);
            m_ended.erase(m_ended.begin());
        }
        if (!PutInNoted(database, inserted)) return false;
    }
    return PutInBacklog(database, inserted);
}

void CVLTHistoryWriter::ForgetGoneWriters(CVLTHistoryDatabase* database)
{
    std::vector<std::string> writers;
    if (!database->ReadProgressWriters(&writers)) return;
    std::string dir, own;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        dir = platform::JoinPath(m_folder, kJournalFolder);
        own = m_writer;
    }
    // A writer's place is written only while its journal exists (it is made before the first row): a place
    // without its journal is of a process whose rows are all in.
    for (const std::string& writer : writers) {
        if (writer == own || !IsWriterName(writer) ||
            std::any_of(m_ended.begin(), m_ended.end(), [&](const Ended& e) { return e.writer == writer; }))
            continue;
        if (!platform::FileExists(platform::JoinPath(dir, writer))) database->DeleteProgress(writer);
    }
    m_writersForgotten = true;
}

size_t CVLTHistoryWriter::RowsOfLines(const std::string& folder, const std::vector<JournalLine>& lines, std::vector<std::string>* order,
                                      std::map<std::string, std::vector<CVLTHistoryDatabase::Row>>* byTable)
{
    size_t rows = 0;
    int missing = 0;
    std::map<Place, int> files;
    for (const JournalLine& line : lines) {
        auto [file, opened] = files.try_emplace(line.place, -1);
        if (opened) file->second = ::open(Native(DayFilePath(folder, line.place)).c_str(), O_RDONLY | O_CLOEXEC);
        // The record is used only when the bytes at its place are those named: a line written just before a
        // kill names a record that never went in (and the bytes there, if any, are another's).
        std::string bytes;
        ssize_t n = -1;
        if (file->second >= 0 && line.length <= kMaxRecordBytes) {
            bytes.resize(static_cast<size_t>(line.length));
            do n = ::pread(file->second, bytes.data(), bytes.size(), static_cast<off_t>(line.offset));
            while (n < 0 && errno == EINTR);
        }
        std::vector<CVLTHistoryDatabase::Row> read;
        if (n == static_cast<ssize_t>(bytes.size()) && CMD5(bytes.data(), bytes.size()).ToString() == line.md5)
            read = CVLTChatHistoryList::RowsOfDayFileBytes(bytes);
        if (read.size() != 1) {
            ++missing;
            continue;
        }
        auto [table, added] = byTable->try_emplace(line.place.contact);
        if (added) order->push_back(line.place.contact);
        table->second.push_back(std::move(read.front()));
        ++rows;
    }
    for (const auto& [place, fd] : files)
        if (fd >= 0) ::close(fd);
    if (missing > 0)
        CQDLogManager::WriteLog(1, "CVLTHistoryWriter %d of %d journal lines name no record of their day file (written before a kill, or the file was rewritten)",
                                missing, static_cast<int>(lines.size()));
    return rows;
}

bool CVLTHistoryWriter::TakeOverEnded(CVLTHistoryDatabase* database, Ended& ended, int* inserted)
{
    int64_t seq = 0;
    switch (database->ReadProgress(ended.writer, &seq)) {
    case CVLTHistoryDatabase::ProgressRead::Failed:
        return false;
    case CVLTHistoryDatabase::ProgressRead::Damaged:
        // Which of its rows are in cannot be known: none is put in twice.
        SetAside(ended.path, "journal with a damaged place in the database", platform::FileSize(ended.path));
        ::close(ended.fd);
        return true;
    default:
        break;
    }
    std::string folder;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        folder = m_folder;
    }
    int put = 0, skipped = 0;
    for (bool end = false; !end;) {
        const uint64_t from = ended.read;
        const std::vector<JournalLine> lines = ReadLines(ended.fd, &ended.read, static_cast<uint64_t>(seq),
                                                         std::numeric_limits<uint64_t>::max(), kMaxBatch, false, &end, &skipped);
        if (lines.empty()) continue;
        std::vector<std::string> order;
        std::map<std::string, std::vector<CVLTHistoryDatabase::Row>> byTable;
        const size_t rows = RowsOfLines(folder, lines, &order, &byTable);
        const CVLTHistoryDatabase::Progress progress{ended.writer, static_cast<int64_t>(lines.back().seq)};
        if (!database->InsertBatch(order, byTable, CVLTHistoryDatabase::CreateText::SingleQuoted, kTag, &progress)) {
            ended.read = from;
            return false;
        }
        seq = progress.seq;
        put += static_cast<int>(rows);
    }
    *inserted += put;
    // Every row of it is in: the journal goes first, then its place (a start that finds the place without
    // its journal forgets it as well).
    ::unlink(Native(ended.path).c_str());
    ::close(ended.fd);
    database->DeleteProgress(ended.writer);
    CQDLogManager::WriteLog(put > 0 || skipped > 0 ? 1 : 0, "CVLTHistoryWriter journal %s of an ended process: %d rows put in, up to %lld; %d lines not of a journal",
                            ended.writer.c_str(), put, static_cast<long long>(seq), skipped);
    return true;
}

bool CVLTHistoryWriter::PutInBacklog(CVLTHistoryDatabase* database, int* inserted)
{
    for (;;) {
        uint64_t after, upTo, at;
        int fd;
        std::string folder, writer;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            after = m_inSeq;
            upTo = m_backlogEnd;
            at = m_backlogAt;
            fd = m_journalFd;
            folder = m_folder;
            writer = m_writer;
        }
        if (upTo <= after || fd < 0) return true;
        bool end = false;
        int skipped = 0;
        const std::vector<JournalLine> lines = ReadLines(fd, &at, after, upTo, kMaxBatch, true, &end, &skipped);
        // Fewer lines than a batch: every line up to the last waiting row was read (one the journal lacks was
        // never named).
        const uint64_t last = lines.size() < kMaxBatch ? upTo : lines.back().seq;
        std::vector<std::string> order;
        std::map<std::string, std::vector<CVLTHistoryDatabase::Row>> byTable;
        const size_t rows = RowsOfLines(folder, lines, &order, &byTable);
        const CVLTHistoryDatabase::Progress progress{writer, static_cast<int64_t>(last)};
        if (!database->InsertBatch(order, byTable, CVLTHistoryDatabase::CreateText::SingleQuoted, kTag, &progress)) return false;
        *inserted += static_cast<int>(rows);
        std::lock_guard<std::mutex> guard(m_lock);
        m_inSeq = std::max(m_inSeq, last);
        m_backlogAt = at;
    }
}

bool CVLTHistoryWriter::PutInNoted(CVLTHistoryDatabase* database, int* inserted)
{
    if (m_noted.empty()) return true;
    std::string folder;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        folder = m_folder;
    }
    std::map<std::pair<int, std::string>, std::vector<Noted>> byConversation;
    for (const Noted& noted : m_noted) byConversation[{noted.place.kind, noted.place.contact}].push_back(noted);
    for (auto& [conversation, files] : byConversation) {
        std::sort(files.begin(), files.end(), [](const Noted& a, const Noted& b) { return a.place.dayFile < b.place.dayFile; });
        // The records from the noted places on, and every record of those day files as they were then.
        std::vector<CVLTHistoryDatabase::Row> range;
        std::map<std::string, int> inFiles;
        for (const Noted& file : files) {
            std::string bytes;
            if (!CVLTChatHistoryList::ReadDayFileBytes(DayFilePath(folder, file.place), &bytes)) continue;
            if (bytes.size() > file.end) bytes.resize(static_cast<size_t>(file.end));
            for (const auto& row : CVLTChatHistoryList::RowsOfDayFileBytes(bytes)) ++inFiles[RowKey(row)];
            for (auto& row : CVLTChatHistoryList::RowsOfDayFileBytes(bytes.substr(std::min<size_t>(file.offset, bytes.size()))))
                range.push_back(std::move(row));
        }
        std::vector<CVLTHistoryDatabase::Row> missing;
        if (!range.empty()) {
            // What the database holds of those times; a row is in as often as a row equal in every field is.
            auto [low, high] = std::minmax_element(range.begin(), range.end(), [](const auto& a, const auto& b) { return a.timec < b.timec; });
            std::vector<CVLTHistoryDatabase::Row> stored;
            if (!database->ReadRowsWithTimes(conversation.second, low->timec, high->timec, &stored)) return false;
            std::map<std::string, int> lacking = inFiles;
            for (const auto& row : stored) --lacking[RowKey(row)];
            // Of records alike the later ones are the ones a run had not committed.
            std::vector<bool> put(range.size(), false);
            for (size_t i = range.size(); i-- > 0;) {
                int& lack = lacking[RowKey(range[i])];
                if (lack > 0) {
                    put[i] = true;
                    --lack;
                }
            }
            for (size_t i = 0; i < range.size(); ++i)
                if (put[i]) missing.push_back(std::move(range[i]));
            if (!missing.empty() &&
                !database->InsertRows(conversation.second, missing, CVLTHistoryDatabase::CreateText::SingleQuoted, kTag))
                return false;
        }
        *inserted += static_cast<int>(missing.size());
        CQDLogManager::WriteLog(missing.empty() ? 0 : 1, "CVLTHistoryWriter::Reconcile [%s] %d records after the noted place, %d put in",
                                conversation.second.c_str(), static_cast<int>(range.size()), static_cast<int>(missing.size()));
        std::lock_guard<std::mutex> guard(m_lock);
        m_noted.erase(std::remove_if(m_noted.begin(), m_noted.end(),
                                     [&](const Noted& n) { return n.place.kind == conversation.first && n.place.contact == conversation.second; }),
                      m_noted.end());
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_notePath.empty()) std::remove(Native(m_notePath).c_str());
    m_notePath.clear();
    return true;
}

void CVLTHistoryWriter::DropInherited()
{
    std::lock_guard<std::mutex> commit(m_commitLock);
    std::lock_guard<std::mutex> guard(m_lock);
    for (Ended& ended : m_ended) {
        ::unlink(Native(ended.path).c_str());
        ::close(ended.fd);
    }
    m_ended.clear();
    m_noted.clear();
    if (!m_notePath.empty()) std::remove(Native(m_notePath).c_str());
    m_notePath.clear();
}

std::string CVLTHistoryWriter::JournalText(const JournalLine& line)
{
    return std::to_string(line.seq) + "\t" + std::to_string(line.place.kind) + "\t" + line.place.contact + "\t" + line.place.dayFile +
           "\t" + std::to_string(line.offset) + "\t" + std::to_string(line.length) + "\t" + line.md5 + "\n";
}

std::optional<CVLTHistoryWriter::JournalLine> CVLTHistoryWriter::ParseJournalLine(std::string_view text)
{
    const std::vector<std::string_view> fields = Fields(text);
    JournalLine line;
    if (fields.size() != 7 || !ParseNumber(fields[0], &line.seq) || line.seq == 0 ||
        !ParsePlace(fields[1], fields[2], fields[3], &line.place) || !ParseNumber(fields[4], &line.offset) ||
        !ParseNumber(fields[5], &line.length) || line.length == 0 || fields[6].size() != 32 ||
        fields[6].find_first_not_of("0123456789abcdef") != std::string_view::npos)
        return std::nullopt;
    line.md5 = std::string(fields[6]);
    return line;
}

std::map<CVLTHistoryWriter::Place, uint64_t> CVLTHistoryWriter::ParseNote(const std::string& text)
{
    std::map<Place, uint64_t> places;
    int skipped = 0;
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const std::vector<std::string_view> fields = Fields(line);
        Place place;
        uint64_t offset = 0;
        // A line that is not one of its (a note cut or changed by hand) is skipped: it names nothing safely.
        if (fields.size() != 4 || !ParsePlace(fields[0], fields[1], fields[2], &place) || !ParseNumber(fields[3], &offset)) {
            ++skipped;
            continue;
        }
        auto [it, added] = places.try_emplace(place, offset);
        if (!added) it->second = std::min(it->second, offset);
    }
    if (skipped > 0) CQDLogManager::WriteLog(1, "CVLTHistoryWriter::ParseNote skipped %d lines", skipped);
    return places;
}
