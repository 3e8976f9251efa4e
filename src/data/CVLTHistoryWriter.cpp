#include "data/CVLTHistoryWriter.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "data/CVLTChatHistoryList.h"
#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"

namespace {

constexpr const char* kTag = "CVLTChatHistoryList::WriteHistory";

// Two rows are the same record when sender and time text (with its stamp) agree: the database's texts of
// a record and those read back from its day file differ in their line breaks, and an older row may hold
// its text unescaped.
bool SameRecord(const CVLTHistoryDatabase::Row& a, const CVLTHistoryDatabase::Row& b)
{
    return a.ename == b.ename && a.timec == b.timec;
}

// How many of `rows` (a conversation's records from the first one noted on) the database holds already:
// the database's newest row is found among them from the end, with the rows before it agreeing too (up to
// a few; the same sender can send twice in one second with one stamp). None found: none is there.
size_t AlreadyStored(const std::vector<CVLTHistoryDatabase::Row>& rows, const std::vector<CVLTHistoryDatabase::Row>& newest)
{
    constexpr size_t kCheck = 8;
    if (newest.empty()) return 0;
    for (size_t j = rows.size(); j-- > 0;) {
        bool same = true;
        for (size_t back = 0; back < kCheck && back <= j && back < newest.size() && same; ++back)
            same = SameRecord(rows[j - back], newest[newest.size() - 1 - back]);
        if (same) return j + 1;
    }
    return 0;
}

}  // namespace

CVLTHistoryWriter::~CVLTHistoryWriter() { Stop(); }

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
    std::lock_guard<std::mutex> guard(m_lock);
    m_folder = folder;
    m_noted.clear();
    m_inherited.clear();
    m_noteOnDisk = false;
    if (folder.empty()) return;
    std::string text;
    const std::string note = platform::JoinPath(folder, kNoteName);
    const int64_t size = platform::FileSize(note);
    if (size < 0) return;
    m_noteOnDisk = true;
    if (std::FILE* file = std::fopen(platform::ToNativePath(note).c_str(), "rb")) {
        text.resize(static_cast<size_t>(size));
        text.resize(std::fread(text.data(), 1, text.size(), file));
        std::fclose(file);
    }
    for (const auto& [place, offset] : ParseNote(text)) {
        // Only what the day file holds now was written by that run; a later record is this run's own.
        const int64_t end = platform::FileSize(DayFilePath(folder, place));
        if (end > 0 && offset < static_cast<uint64_t>(end)) m_inherited.push_back({place, offset, static_cast<uint64_t>(end)});
    }
    CQDLogManager::WriteLog(m_inherited.empty() ? 0 : 1, "CVLTHistoryWriter::SetFolder %d day files with rows a run before left out",
                            static_cast<int>(m_inherited.size()));
    if (m_inherited.empty()) WriteNoteLocked();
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

CVLTHistoryWriter::Slot CVLTHistoryWriter::Reserve(const Place& place, uint64_t offset, uint64_t length)
{
    std::unique_lock<std::mutex> lock(m_lock);
    StartLocked();
    // A writer faster than the disk waits for the next commit rather than gathering rows without end.
    m_changed.wait(lock, [this] { return m_rows.size() < kMaxWaiting || !m_running; });
    auto [it, added] = m_noted.try_emplace(place);
    if (added) {
        it->second.noted = offset;
        WriteNoteLocked();
    }
    return Slot(*this, std::move(lock), place, offset, offset + length);
}

void CVLTHistoryWriter::Slot::Queue(CVLTHistoryDatabase::Row row)
{
    if (!m_lock.owns_lock()) return;
    CVLTHistoryWriter& w = *m_writer;
    w.m_noted[m_place].waiting.push_back(m_offset);
    w.m_rows.push_back({m_place, m_offset, m_end, std::move(row)});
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
        m_changed.wait(lock, [this, target] { return m_committed >= target || !m_running; });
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
    m_changed.notify_all();
}

void CVLTHistoryWriter::Run()
{
    CQDLogManager::WriteLog(0, "CVLTHistoryWriter::Run begin");
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_rows.empty(); });
        if (m_rows.empty()) break;
        std::vector<Waiting> batch;
        const size_t count = std::min(m_rows.size(), kMaxBatch);
        batch.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            batch.push_back(std::move(m_rows.front()));
            m_rows.pop_front();
        }
        lock.unlock();
        // What a run before left out goes in before anything new of its conversations.
        Reconcile();
        bool committed;
        {
            std::lock_guard<std::mutex> commit(m_commitLock);
            committed = CommitBatch(batch);
        }
        lock.lock();
        // A batch that did not go in is left out like a run's before: tried again before the next commit (and
        // at the next start, the note naming it meanwhile).
        if (!committed) {
            std::map<Place, Inherited> failed;
            for (const Waiting& row : batch) {
                auto [it, added] = failed.try_emplace(row.place, Inherited{row.place, row.offset, row.end});
                if (!added) it->second.end = row.end;
            }
            for (auto& [place, left] : failed) m_inherited.push_back(left);
        }
        for (const Waiting& row : batch) {
            auto it = m_noted.find(row.place);
            if (it != m_noted.end() && !it->second.waiting.empty()) it->second.waiting.pop_front();
        }
        // A day file whose rows are all in leaves the note; one with rows still waiting is named from the first
        // of them on. A place whose record never went in (its write failed) goes too.
        for (auto it = m_noted.begin(); it != m_noted.end();) {
            if (it->second.waiting.empty()) {
                it = m_noted.erase(it);
            } else {
                it->second.noted = it->second.waiting.front();
                ++it;
            }
        }
        m_committed += batch.size();
        WriteNoteLocked();
        m_changed.notify_all();
    }
    CQDLogManager::WriteLog(0, "CVLTHistoryWriter::Run end");
}

bool CVLTHistoryWriter::CommitBatch(std::vector<Waiting>& batch)
{
    if (!m_database) return true;
    // One transaction for the whole batch; each conversation's rows in the order they were written.
    std::vector<std::string> order;
    std::map<std::string, std::vector<CVLTHistoryDatabase::Row>> byTable;
    for (Waiting& w : batch) {
        auto [it, added] = byTable.try_emplace(w.place.contact);
        if (added) order.push_back(w.place.contact);
        it->second.push_back(std::move(w.row));
    }
    if (m_database->InsertBatch(order, byTable, CVLTHistoryDatabase::CreateText::SingleQuoted, kTag)) return true;
    CQDLogManager::WriteLog(1, "CVLTHistoryWriter::CommitBatch %d rows not written: tried again later", static_cast<int>(batch.size()));
    return false;
}

int CVLTHistoryWriter::Reconcile()
{
    std::lock_guard<std::mutex> commit(m_commitLock);
    std::vector<Inherited> inherited;
    std::string folder;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_inherited.empty() || !m_database || !m_enabled || !m_enabled()) return 0;
        inherited = m_inherited;
        folder = m_folder;
    }
    // Each conversation's day files in date order, their records from the first place noted on.
    std::map<std::pair<int, std::string>, std::vector<Inherited>> byConversation;
    for (const Inherited& i : inherited) byConversation[{i.place.kind, i.place.contact}].push_back(i);
    int inserted = 0;
    std::vector<Inherited> left;
    for (auto& [conversation, files] : byConversation) {
        std::sort(files.begin(), files.end(), [](const Inherited& a, const Inherited& b) {
            return std::tie(a.place.dayFile, a.offset) < std::tie(b.place.dayFile, b.offset);
        });
        std::vector<CVLTHistoryDatabase::Row> rows;
        for (const Inherited& file : files) {
            std::string bytes;
            if (!CVLTChatHistoryList::ReadDayFileBytes(DayFilePath(folder, file.place), &bytes)) continue;
            if (bytes.size() > file.end) bytes.resize(static_cast<size_t>(file.end));
            for (auto& row : CVLTChatHistoryList::RowsOfDayFileBytes(bytes.substr(std::min<size_t>(file.offset, bytes.size()))))
                rows.push_back(std::move(row));
        }
        std::vector<CVLTHistoryDatabase::Row> newest;
        if (!rows.empty() && !m_database->ReadNewestRows(conversation.second, std::min<size_t>(rows.size(), 64), &newest)) {
            left.insert(left.end(), files.begin(), files.end());   // the database does not open: later
            continue;
        }
        const size_t stored = AlreadyStored(rows, newest);
        const std::vector<CVLTHistoryDatabase::Row> missing(rows.begin() + static_cast<std::ptrdiff_t>(stored), rows.end());
        if (!missing.empty() &&
            !m_database->InsertRows(conversation.second, missing, CVLTHistoryDatabase::CreateText::SingleQuoted, kTag)) {
            left.insert(left.end(), files.begin(), files.end());
            continue;
        }
        inserted += static_cast<int>(missing.size());
        CQDLogManager::WriteLog(missing.empty() ? 0 : 1, "CVLTHistoryWriter::Reconcile [%s] %d records after the noted place, %d were in the database, %d put in",
                                conversation.second.c_str(), static_cast<int>(rows.size()), static_cast<int>(stored),
                                static_cast<int>(missing.size()));
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Those taken here are done (or left for later); a failed commit meanwhile may have added more.
    m_inherited.erase(m_inherited.begin(), m_inherited.begin() + static_cast<std::ptrdiff_t>(inherited.size()));
    m_inherited.insert(m_inherited.begin(), left.begin(), left.end());
    WriteNoteLocked();
    return inserted;
}

void CVLTHistoryWriter::DropInherited()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_inherited.empty()) return;
    m_inherited.clear();
    WriteNoteLocked();
}

void CVLTHistoryWriter::WriteNoteLocked()
{
    if (m_folder.empty()) return;
    std::map<Place, uint64_t> places;
    for (const Inherited& i : m_inherited) places[i.place] = i.offset;
    for (const auto& [place, noted] : m_noted) {
        auto [it, added] = places.try_emplace(place, noted.noted);
        if (!added) it->second = std::min(it->second, noted.noted);
    }
    const std::string note = platform::JoinPath(m_folder, kNoteName);
    if (places.empty()) {
        if (m_noteOnDisk && std::remove(platform::ToNativePath(note).c_str()) != 0 && platform::FileExists(note))
            CQDLogManager::WriteLog(1, "CVLTHistoryWriter::WriteNote %s not removed", note.c_str());
        m_noteOnDisk = false;
        return;
    }
    // Through a file beside it and a rename: a kill never leaves half a note.
    const std::string temp = note + ".tmp";
    std::remove(platform::ToNativePath(temp).c_str());
    if (!platform::AppendFile(temp, NoteText(places)) || !platform::Rename(temp, note)) {
        CQDLogManager::WriteLog(1, "CVLTHistoryWriter::WriteNote %s not written", note.c_str());
        return;
    }
    m_noteOnDisk = true;
}

std::string CVLTHistoryWriter::NoteText(const std::map<Place, uint64_t>& places)
{
    std::string text;
    for (const auto& [place, offset] : places)
        text += std::to_string(place.kind) + "\t" + place.contact + "\t" + place.dayFile + "\t" + std::to_string(offset) + "\n";
    return text;
}

std::map<CVLTHistoryWriter::Place, uint64_t> CVLTHistoryWriter::ParseNote(const std::string& text)
{
    std::map<Place, uint64_t> places;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        std::vector<std::string> fields;
        size_t from = 0;
        for (;;) {
            const size_t tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        // A line that is not one of ours (a note cut or changed by hand) is skipped: it names nothing safely.
        if (fields.size() != 4 || (fields[0] != "0" && fields[0] != "1") || !CVLTChatHistoryList::IsValidContact(fields[1]) ||
            !CVLTChatHistoryList::IsDayFileName(fields[2]) || fields[3].empty() || fields[3].size() > 15 ||
            fields[3].find_first_not_of("0123456789") != std::string::npos) {
            CQDLogManager::WriteLog(1, "CVLTHistoryWriter::ParseNote skipped a line of %d bytes", static_cast<int>(line.size()));
            continue;
        }
        const Place place{fields[0] == "1" ? 1 : 0, fields[1], fields[2]};
        const uint64_t offset = std::stoull(fields[3]);
        auto [it, added] = places.try_emplace(place, offset);
        if (!added) it->second = std::min(it->second, offset);
    }
    return places;
}
