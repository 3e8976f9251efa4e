// The data manager's old chat logs: the conversion of a user's day files into the history database after
// log-in (with the loading of the day-file index), and the import of another installation's users folder
// before log-in.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_set>

#include "data/CVLTDataManager.h"
#include "data/CVLTDayFileRecords.h"
#include "data/FixedField.h"
#include "data/SqliteLibrary.h"
#include "foundation/CQDLogManager.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {

// GBK texts of the boxes and log lines.
constexpr const char* kTitleWarning = "\xCC\xE1\xCA\xBE\xBE\xAF\xB8\xE6";   // 提示警告
constexpr const char* kTitleInfo = "\xCC\xE1\xCA\xBE\xD0\xC5\xCF\xA2";      // 提示信息
constexpr const char* kDeleteFailedBox =
    "\xCA\xFD\xBE\xDD\xBF\xE2\xCE\xC4\xBC\xFE\xC9\xBE\xB3\xFD\xCA\xA7\xB0\xDC\xA3\xA1";   // 数据库文件删除失败！
// 本地日志尚未成功转换成数据库，请问是否进行转换（测试版用户需要重新转换）？ and its three notes.
constexpr const char* kConvertQuestion =
    "\xB1\xBE\xB5\xD8\xC8\xD5\xD6\xBE\xC9\xD0\xCE\xB4\xB3\xC9\xB9\xA6\xD7\xAA\xBB\xBB\xB3\xC9\xCA\xFD\xBE\xDD\xBF\xE2"
    "\xA3\xAC\xC7\xEB\xCE\xCA\xCA\xC7\xB7\xF1\xBD\xF8\xD0\xD0\xD7\xAA\xBB\xBB\xA3\xA8\xB2\xE2\xCA\xD4\xB0\xE6\xD3\xC3"
    "\xBB\xA7\xD0\xE8\xD2\xAA\xD6\xD8\xD0\xC2\xD7\xAA\xBB\xBB\xA3\xA9\xA3\xBF\r\n* \xD7\xAA\xBB\xBB\xD4\xDA\xBA\xF3"
    "\xCC\xA8\xD4\xCB\xD0\xD0\xA3\xAC\xC6\xDA\xBC\xE4\xC7\xEB\xB2\xBB\xD2\xAA\xCD\xCB\xB3\xF6Velinta\xA1\xA3\r\n* "
    "\xD7\xAA\xBB\xBB\xC6\xDA\xBC\xE4\xCA\xD5\xB7\xA2\xB5\xC4\xCF\xFB\xCF\xA2\xBF\xC9\xC4\xDC\xB2\xBB\xBB\xE1\xB4\xE6"
    "\xC8\xEB\xCA\xFD\xBE\xDD\xBF\xE2 \r\n* \xD7\xAA\xBB\xBB\xB2\xBB\xBB\xE1\xB6\xD4\xD4\xAD\xCA\xFD\xBE\xDD\xD4\xEC"
    "\xB3\xC9\xD3\xB0\xCF\xEC";
constexpr const char* kCreateFailedBox = "\xB4\xB4\xBD\xA8\xCA\xFD\xBE\xDD\xBF\xE2\xCA\xA7\xB0\xDC\xA3\xA1";   // 创建数据库失败！
constexpr const char* kConvertedBox =
    "\xB1\xBE\xB5\xD8\xC8\xD5\xD6\xBE\xD7\xAA\xBB\xBB\xCA\xFD\xBE\xDD\xBF\xE2\xB3\xC9\xB9\xA6\xA3\xA1";   // 本地日志转换数据库成功！
constexpr const char* kConvertTag = "CVLTDataManager::DBConvertCheackThread";
constexpr size_t kConvertBatchRows = 20000;   // rows of converted conversations written in one transaction

// The longest table name the conversion makes.
constexpr size_t kMaxTableName = 31;

fs::path Native(const std::string& gbkPath) { return fs::path(platform::ToNativePath(gbkPath)); }
std::string NameOf(const fs::directory_entry& entry) { return platform::Utf8StdToGbk(entry.path().filename().string()); }

// Kind of a folder entry without following a link.
enum class EntryKind { Missing, Folder, File, Link, Other };
EntryKind KindOf(const fs::path& path)
{
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st)) return EntryKind::Missing;
    if (fs::is_symlink(st)) return EntryKind::Link;
    if (fs::is_directory(st)) return EntryKind::Folder;
    if (fs::is_regular_file(st)) return EntryKind::File;
    return EntryKind::Other;
}

// Names in a folder (GBK), in name order; false when it cannot be listed.
bool ListFolder(const std::string& folder, std::vector<std::string>* names)
{
    std::error_code ec;
    fs::directory_iterator it(Native(folder), ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        names->push_back(NameOf(*it));
    }
    std::sort(names->begin(), names->end());
    return true;
}

// "YYYYMMDD.dat.<pid>.import": the name under which the import of process <pid> copies a day file before
// it takes the day file's name (CopyFileKeeping). The pid when `name` is of exactly that form, else 0.
pid_t ImportCopyPid(const std::string& name)
{
    constexpr size_t kDay = 12;   // "YYYYMMDD.dat"
    const std::string tail = ".import";
    if (name.size() <= kDay + 1 + tail.size() || name[kDay] != '.' || !CVLTChatHistoryList::IsDayFileName(name.substr(0, kDay)) ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    const std::string digits = name.substr(kDay + 1, name.size() - kDay - 1 - tail.size());
    if (digits.size() > 9 || digits[0] == '0' || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return static_cast<pid_t>(std::stol(digits));
}

// Removes the day-file copies under the folder that imports of this program left when they were ended
// between a copy and its rename; the copies of a process of this program that runs (another copy importing
// now) are kept, as are all when this program's file cannot be read.
void RemoveEndedImportCopies(const std::string& folder)
{
    const std::string program = platform::ExecutablePath();
    if (program.empty()) return;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(Native(folder), fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
        const pid_t pid = ImportCopyPid(it->path().filename().string());
        if (pid == 0 || KindOf(it->path()) != EntryKind::File || platform::MayRunFile(pid, program)) continue;
        std::error_code removed;
        fs::remove(it->path(), removed);
        CQDLogManager::WriteLog(1, "CVLTDataManager::ImportUserLogs the copy %s of an import that ended %s",
                                platform::Utf8StdToGbk(it->path().string()).c_str(), removed ? "could not be removed" : "removed");
    }
}

// What a copy does with a file that has the target's name already: keeps it as it is (no action), or brings
// the source into it (the import's merge of a day file); false when that failed.
using ExistingFile = std::function<bool(const std::string& from, const std::string& to)>;

bool CopyTree(const std::string& from, const std::string& to, const ExistingFile& existing);

// Copies one file without overwriting: true when it is there afterwards (copied now, or present and kept or
// merged into). The copy is made whole under a name of its own beside the target and then takes the target's
// name only while nothing has it, decided by the system at the rename: another copy of the program may make a
// day file there at any moment and append to it, and such a file is neither replaced nor written into.
bool CopyFileKeeping(const std::string& from, const std::string& to, const ExistingFile& existing)
{
    int placed = EEXIST;
    if (KindOf(Native(to)) == EntryKind::Missing) {
        const std::string temp = to + "." + std::to_string(::getpid()) + ".import";
        placed = platform::Copy(from, temp, true) ? platform::RenameNoReplace(temp, to) : -1;
        if (placed != 0) {
            std::error_code ec;
            fs::remove(Native(temp), ec);
        }
    }
    if (placed == 0) return true;
    if (placed == EEXIST) return existing ? existing(from, to) : true;
    CQDLogManager::WriteLog(1, "CVLTDataManager::CopyDirectory copy %s failed", from.c_str());
    return false;
}

// Copies a folder entry of either kind; links and other special files are skipped and logged, as is the
// copy an import of the installation `from` belongs to left when it was ended.
bool CopyEntry(const std::string& from, const std::string& to, const ExistingFile& existing)
{
    const EntryKind kind = KindOf(Native(from));
    if (kind == EntryKind::File && ImportCopyPid(from.substr(from.rfind('/') + 1)) != 0) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::CopyDirectory %s is an unfinished copy of an import: skipped", from.c_str());
        return true;
    }
    switch (kind) {
    case EntryKind::Folder: return CopyTree(from, to, existing);
    case EntryKind::File: return CopyFileKeeping(from, to, existing);
    case EntryKind::Missing: return false;
    default:
        CQDLogManager::WriteLog(1, "CVLTDataManager::CopyDirectory %s is a link or not a file: skipped", from.c_str());
        return true;
    }
}

// Where the import copies a file that has the target's name already: a conversation's day file (made by
// another copy of the program since the import looked, and written to by it) takes the backup's records it
// lacks, as a day file on both sides does; any other file is kept as it is.
ExistingFile MergingDayFiles(CVLTDataManager& manager)
{
    return [&manager](const std::string& from, const std::string& to) {
        // ".../usermessages/CONTACT/YYYYMMDD.dat" or ".../flockmessages/FLOCK/YYYYMMDD.dat"
        std::vector<std::string> parts;
        for (size_t at = to.size(), slash; parts.size() < 3 && at > 0; at = slash) {
            slash = to.rfind('/', at - 1);
            if (slash == std::string::npos) break;
            parts.push_back(to.substr(slash + 1, at - slash - 1));
        }
        if (parts.size() < 3 || !CVLTChatHistoryList::IsDayFileName(parts[0]) || (parts[2] != "usermessages" && parts[2] != "flockmessages") ||
            KindOf(Native(to)) != EntryKind::File)
            return true;
        return manager.MergeLogfiles(parts[1], parts[0], from, to, parts[2] == "flockmessages" ? 1 : 0) == 0;
    };
}

bool CopyTree(const std::string& from, const std::string& to, const ExistingFile& existing)
{
    if (!platform::MakeDirs(to)) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::CopyDirectory cannot make %s", to.c_str());
        return false;
    }
    std::vector<std::string> names;
    if (!ListFolder(from, &names)) return false;
    bool ok = true;
    for (const std::string& name : names)
        ok = CopyEntry(platform::JoinPath(from, name), platform::JoinPath(to, name), existing) && ok;
    return ok;
}

// The identity of a record for the merge: time, stamp, sender and text.
std::string RecordKey(const CVLTChatHistoryInfo& record)
{
    std::string key = std::to_string(record.tmSendTime.GetTime()) + '\x01' + std::to_string(record.nMsec) + '\x01' +
                      vlt::FieldText(record.szSendID) + '\x01';
    key.append(record.TextView());
    return key;
}

// The local day file's bytes with the backup's records it lacks put in; false (nothing made) when it lacks
// none. The local bytes are not parsed and written again: they keep every byte they have, whatever a reader
// cannot take from them (a record that lacks a line, one cut short, a text longer than a record holds), and
// the backup's records that they lack go in between their records, each as the bytes the backup holds.
bool MergeDayBytes(const std::string& localBytes, const std::string& backupBytes, std::string* merged)
{
    using Order = std::pair<int32_t, int>;   // time, stamp: the order of CompareHistoryTime
    auto orderOf = [](const CVLTChatHistoryInfo& record) { return Order(record.tmSendTime.GetTime(), record.nMsec); };
    struct Span {
        Order order;
        size_t begin, end;
    };
    // A backup record is there already only when a local one has the same time, stamp, sender and text:
    // the stamps read back from day files are all -1, so time and stamp alone would drop a different
    // message of the same second.
    std::unordered_set<std::string> present;
    std::vector<Span> local, added;
    vlt::ForEachDayFileRecordSpan(localBytes, [&](const CVLTChatHistoryInfo& record, size_t begin, size_t end) {
        present.insert(RecordKey(record));
        local.push_back({orderOf(record), begin, end});
    });
    vlt::ForEachDayFileRecordSpan(backupBytes, [&](const CVLTChatHistoryInfo& record, size_t begin, size_t end) {
        if (present.insert(RecordKey(record)).second) added.push_back({orderOf(record), begin, end});
    });
    if (added.empty()) return false;
    std::stable_sort(added.begin(), added.end(), [](const Span& a, const Span& b) { return a.order < b.order; });
    // A backup record goes right after the last local record (in file order) that does not sort after it,
    // else before the first local record, else (no local record could be read) at the end. Through the
    // smallest order of each local record and those after it, that place is found by a binary search, and
    // it moves forward as the added records' order grows.
    std::vector<Order> laterMin(local.size());
    for (size_t i = local.size(); i-- > 0;)
        laterMin[i] = i + 1 < local.size() ? std::min(local[i].order, laterMin[i + 1]) : local[i].order;
    merged->clear();
    merged->reserve(localBytes.size() + backupBytes.size());
    size_t copied = 0;
    for (const Span& record : added) {
        const size_t after = static_cast<size_t>(std::upper_bound(laterMin.begin(), laterMin.end(), record.order) - laterMin.begin());
        const size_t at = after > 0 ? local[after - 1].end : local.empty() ? localBytes.size() : local.front().begin;
        merged->append(localBytes, copied, at - copied);
        copied = at;
        // Only the end of a file can lack its last line break; a record added there starts a line of its own.
        if (!merged->empty() && merged->back() != '\n') *merged += "\r\n";
        merged->append(backupBytes, record.begin, record.end - record.begin);
        if (merged->back() != '\n') *merged += "\r\n";
    }
    merged->append(localBytes, copied, std::string::npos);
    return true;
}

}  // namespace

// ---- DBFlag -------------------------------------------------------------------------------------

int CVLTDataManager::GetDBFlag() const
{
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(m_UserOptions.DBFlag)).load();
}

void CVLTDataManager::SetDBFlag(int flag) { std::atomic_ref<int32_t>(m_UserOptions.DBFlag).store(flag); }

// ---- Conversion ---------------------------------------------------------------------------------

bool CVLTDataManager::StartDBConvert()
{
    auto* thread = new (std::nothrow) CQDThread;
    if (thread == nullptr) return false;
    m_nDBConvertRuns.fetch_add(1);
    // The worker owns its thread object and frees it when the conversion has ended.
    const int started = thread->Start(
        [this, thread](void*) {
            DBConvertCheackThread();
            delete thread;
            m_nDBConvertRuns.fetch_sub(1);
        },
        nullptr, 0);
    if (started == 0) {
        m_nDBConvertRuns.fetch_sub(1);
        delete thread;
        CQDLogManager::WriteLog(1, "%s not started", kConvertTag);
        return false;
    }
    return true;
}

bool CVLTDataManager::WaitForDBConvert(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_nDBConvertRuns.load() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Its boxes come by themselves, after every log-in, an automatic one amid a chat too: they stand above the
// main window and leave the keyboard where the user is typing (ShowUnaskedMessageBox).
CVLTDataManager::ConvertEnd CVLTDataManager::DBConvertCheackThread()
{
    CQDLogManager::WriteLog(0, "%s begin", kConvertTag);
    std::lock_guard<std::mutex> run(m_DBConvertLock);
    if (m_bDBConverted.load()) {
        CQDLogManager::WriteLog(0, "%s  end 1", kConvertTag);
        return ConvertEnd::AlreadyRan;
    }
    if (!LoadHistory()) {
        CQDLogManager::WriteLog(0, "%s LoadHistory fail", kConvertTag);
        return ConvertEnd::NoHistory;
    }
    m_bDBConverted.store(true);
    const std::string id = GetLocalUserID();
    const std::string dbPath = platform::JoinPath(platform::JoinPath(GetUserDir(), "data"), id + ".db");
    const fs::path dbFile = Native(dbPath);
    const bool exists = KindOf(dbFile) != EntryKind::Missing;
    if (exists && GetDBFlag() == 2) {
        // Rows of records a run before wrote to its day files and did not commit (it was killed) go in now.
        m_ChatHistoryList.ReconcileDatabase();
        CQDLogManager::WriteLog(0, "%s end DB already exist", kConvertTag);
        return ConvertEnd::DBComplete;
    }
    // The database is rebuilt from the day files or not written: what a run before left out is moot.
    m_ChatHistoryList.DropLeftOutRows();
    if (exists) {
        // The shared connection goes first, under the database lock: a file deleted while open would keep
        // taking the writes, which would then be lost with it.
        bool removed = false;
        {
            std::lock_guard<std::recursive_mutex> guard(m_DBLock);
            CloseHistoryDB();
            std::error_code ec;
            removed = fs::remove(dbFile, ec) && !ec;
            // The journal of a connection that ended abruptly would be replayed into the new file.
            fs::remove(Native(dbPath + "-journal"), ec);
        }
        if (!removed) {
            ShowUnaskedMessageBox(kDeleteFailedBox, kTitleWarning, 1, 1);
            CQDLogManager::WriteLog(0, "%s \xCE\xC4\xBC\xFE\xC9\xBE\xB3\xFD\xCA\xA7\xB0\xDC", kConvertTag);   // 文件删除失败
            return ConvertEnd::DeleteFailed;
        }
        // 文件已存在，删除重新创建
        CQDLogManager::WriteLog(0, "%s \xCE\xC4\xBC\xFE\xD2\xD1\xB4\xE6\xD4\xDA\xA3\xAC\xC9\xBE\xB3\xFD\xD6\xD8\xD0\xC2\xB4\xB4\xBD\xA8",
                                kConvertTag);
    }
    SetDBFlag(0);
    SaveUserConfig();
    ConvertEnd end = ConvertEnd::Declined;
    if (!IsClosing() && ShowUnaskedMessageBox(kConvertQuestion, kTitleInfo, 0, 1) == 1) {
        int rc = 0;
        if (GetHistoryDB(&rc) == nullptr) {
            SendErrorMsgToAdmin("\xCA\xFD\xBE\xDD\xBF\xE2\xB4\xB4\xBD\xA8\xCA\xA7\xB0\xDC ret=" + std::to_string(rc));   // 数据库创建失败
            ShowUnaskedMessageBox(kCreateFailedBox, kTitleWarning, 1, 1);
            end = ConvertEnd::OpenFailed;
        } else {
            CVLTHistoryWriter::Converted converted;
            const bool written = ConvertConversations(&converted);
            if (IsClosing()) {
                // Shut-down came between two conversations: DBFlag stays 0, the next log-in converts again.
                end = ConvertEnd::Stopped;
            } else {
                if (CVLTShellServices* shell = GetShellServices()) shell->SetTransferDBProgress(100);
                SetDBFlag(2);
                SaveUserConfig();
                // The store told the writer nothing while the day files were read: what came or was recalled
                // meanwhile made a day file differ from what the conversion read of it, and goes in now, before the
                // user is told that the database holds the history. The day files it put in and nobody changed
                // since are not read again.
                bool taken = false;
                m_ChatHistoryList.ReconcileDatabase(&converted, &taken);
                if (written && taken) {
                    end = ConvertEnd::Converted;
                    ShowUnaskedMessageBox(kConvertedBox, kTitleInfo, 0, 1);
                } else {
                    // The database holds less than the day files (full, for one): no box says otherwise. It follows
                    // the day files all the same; the history writer puts in what it lacks once it takes it, at
                    // the latest at a later start (the day files it lacks keep no place).
                    end = ConvertEnd::Incomplete;
                    CQDLogManager::WriteLog(1, "%s the database did not take %s: the history writer puts them in later", kConvertTag,
                                            written ? "every day file the look read" : "a batch of conversations");
                }
            }
            if (CVLTShellServices* shell = GetShellServices()) shell->CloseTransferDBWindow(1);
        }
    }
    CQDLogManager::WriteLog(0, "%s end", kConvertTag);
    return end;
}

bool CVLTDataManager::ConvertConversations(CVLTHistoryWriter::Converted* converted)
{
    if (CVLTShellServices* shell = GetShellServices()) {
        if (shell->HasMainWindow() && !IsClosing()) shell->OpenTransferDBWindow();
    }
    // Every conversation folder of both kinds and every friend and flock received by now, in key order.
    const std::map<std::string, CONTACT_HEADER> headers = GetContactHeaders();
    const int count = static_cast<int>(headers.size());
    int position = 0;
    // Conversations are read one at a time and written a few together, in one transaction per batch of
    // about kConvertBatchRows rows: a commit per conversation costs more than its rows. The history lock is
    // held only while a batch is written, so that a received message waits for one batch at most.
    // A day file's rows, and how far it was read: its rows are noted as its own and the history writer puts
    // in what comes after (CVLTHistoryWriter.h). `traced` false: a file whose rows cannot be noted (its path
    // names no day file of the writer's, or the conversation's table is not its contact's); its rows go in
    // as they are. `seen`: the file's stamp before it was read, for the look that follows (also one the
    // place cannot keep).
    struct Day {
        CVLTHistoryDatabase::DayFile file;
        CVLTHistoryDatabase::DayFilePlace place;
        CVLTHistoryWriter::FileStamp seen;
        std::vector<CVLTHistoryDatabase::Row> rows;
        bool traced = false;
    };
    struct Read {
        std::string table;
        std::vector<Day> days;
        size_t rows = 0;
    };
    std::vector<Read> batch;
    size_t batchRows = 0;
    bool written = true;
    auto rowFailed = [](int rc) { CQDLogManager::WriteLog(1, "%s insert error=%d", kConvertTag, rc); };
    auto write = [this, &batch, &batchRows, &position, count, &rowFailed, &written, converted] {
        if (batch.empty()) return;
        std::lock_guard<std::recursive_mutex> guard(m_HistoryDatabase.Lock());
        sqlite3* const db = GetHistoryDB();
        const bool joined = db && Sqlite()->exec(db, "begin;", nullptr, nullptr, nullptr) == SQLITE_OK;
        CVLTHistoryDatabase::WriteTransaction tx(m_HistoryDatabase, kConvertTag);   // joins the batch's
        // The writer's tables with the first batch: the database names the rows of every day file from the start.
        bool kept = false;
        if (tx.Begun() && tx.Tables(&kept) != SQLITE_OK) CQDLogManager::WriteLog(1, "%s the history writer's tables not made", kConvertTag);
        CVLTHistoryWriter::Converted put;   // what goes in with the batch
        for (const Read& read : batch) {
            std::string error;
            if (!m_HistoryDatabase.CreateTable(read.table, CVLTHistoryDatabase::CreateText::DoubleQuoted, &error)) {
                // Its day files keep no place: the history writer puts them in at a later start.
                SendErrorMsgToAdmin(std::string(kConvertTag) + " Table " + read.table + " created   SQL error: " + error.substr(0, 254));
                continue;
            }
            CQDLogManager::WriteLog(0, "%s Table %s created successfully\n", kConvertTag, read.table.c_str());
            for (const Day& day : read.days) {
                if (!day.traced) {
                    if (!day.rows.empty())
                        m_HistoryDatabase.InsertRows(read.table, day.rows, CVLTHistoryDatabase::CreateText::DoubleQuoted, kConvertTag, rowFailed);
                    continue;
                }
                // Rows and place together, or neither (the writer then puts the day file in later).
                const bool part = tx.Begun() && tx.BeginPart() == SQLITE_OK;
                const bool kept = part && tx.InsertRows(day.file, day.rows, rowFailed) == SQLITE_OK && tx.WritePlace(day.file, day.place) == SQLITE_OK;
                if (part && tx.EndPart(kept) == SQLITE_OK && kept)
                    put[day.file] = {day.place, day.seen};
                else
                    CQDLogManager::WriteLog(1, "%s place of %s %s not kept", kConvertTag, day.file.contact.c_str(), day.file.name.c_str());
            }
        }
        bool committed = tx.Commit();
        if (joined && Sqlite()->exec(db, "commit;", nullptr, nullptr, nullptr) != SQLITE_OK) {
            SendErrorMsgToAdmin(std::string(kConvertTag) + " commit error: " + Sqlite()->errmsg(db));
            Sqlite()->exec(db, "rollback;", nullptr, nullptr, nullptr);
            committed = false;
        }
        // A batch that did not commit took its tables, rows and places with it: the look that follows puts its day
        // files in.
        if (committed) converted->merge(put);
        written = written && committed;
        // Progress of the conversations written, up to a shut-down (which stops the run after this batch).
        for (size_t i = 0; i < batch.size() && !(i > 0 && IsClosing()); ++i) {
            ++position;
            if (CVLTShellServices* shell = GetShellServices()) shell->SetTransferDBProgress(position * 100 / count);
        }
        batch.clear();
        batchRows = 0;
    };
    for (const auto& [name, header] : headers) {
        if (IsClosing()) break;
        Read read{name.substr(0, kMaxTableName), {}, 0};
        // Every record of the conversation's day files, read one file at a time. A conversation's records
        // mostly share one font: its text is made again only when the font changes.
        std::optional<CQDFontInfo> lastFont;
        std::string lastFontText;
        auto toRow = [&lastFont, &lastFontText](const CVLTChatHistoryInfo& record) {
            CVLTHistoryDatabase::Row row;
            row.ename = vlt::FieldText(record.szSendID);
            row.cname = vlt::FieldText(record.szSendName);
            row.timec = CVLTChatHistoryList::FormatTimeC(record.tmSendTime, record.nMsec);
            const CQDFontInfo& font = record.fontInfo;
            if (!lastFont || lastFont->size != font.size || lastFont->colour != font.colour || lastFont->bold != font.bold ||
                lastFont->italic != font.italic || lastFont->underline != font.underline ||
                lastFont->faceName != font.faceName) {
                lastFont = font;
                lastFontText = FontInfoToMsgFontText(font);
            }
            row.font = lastFontText;
            // The whole text as it was read, not escaped.
            row.msg.assign(record.TextView());
            return row;
        };
        const std::string base = m_ChatHistoryList.GetBaseDir();
        for (const std::string& file : m_ChatHistoryList.GetDayFileList(name)) {
            // Stamped before it is read: bytes that come after the stamp make it differ at the next start (the
            // stamp a place keeps is decided at once, by the clock of the stat).
            struct stat st {};
            Day day;
            if (::stat(platform::ToNativePath(file).c_str(), &st) == 0) {
                day.place.stamp = CVLTHistoryWriter::PlaceStampOf(st);
                day.seen = CVLTHistoryWriter::StampOf(st);
            }
            std::string bytes;
            if (!CVLTChatHistoryList::ReadDayFileBytes(file, &bytes)) continue;
            vlt::ForEachDayFileRecordSpan(bytes, [&](const CVLTChatHistoryInfo& record, size_t, size_t end) {
                day.rows.push_back(toRow(record));
                day.place.offset = static_cast<int64_t>(end);
                ++day.place.records;
            });
            day.place.digest = CVLTHistoryDatabase::Fnv64(CVLTHistoryDatabase::kFnvStart, bytes.data(), static_cast<size_t>(day.place.offset));
            day.traced = CVLTChatHistoryList::DayFileOfPath(base, file, &day.file) && day.file.contact == read.table;
            read.rows += day.rows.size();
            read.days.push_back(std::move(day));
        }
        batchRows += read.rows;
        batch.push_back(std::move(read));
        if (batchRows >= kConvertBatchRows) write();
    }
    write();   // what was read before a shut-down is written too
    return written;
}

// ---- Import -------------------------------------------------------------------------------------

bool CVLTDataManager::CompareHistoryTime(const CVLTChatHistoryInfo& a, const CVLTChatHistoryInfo& b)
{
    if (a.tmSendTime.GetTime() != b.tmSendTime.GetTime()) return a.tmSendTime.GetTime() < b.tmSendTime.GetTime();
    return a.nMsec < b.nMsec;
}

bool CVLTDataManager::CopyDirectory(const std::string& from, const std::string& to) { return CopyTree(from, to, {}); }

bool CVLTDataManager::DeleteDirectory(const std::string& folder)
{
    // A link is removed as a link: what it points at is never touched.
    std::error_code ec;
    const fs::path path = Native(folder);
    if (KindOf(path) != EntryKind::Folder) return false;
    fs::remove_all(path, ec);
    if (ec) CQDLogManager::WriteLog(1, "CVLTDataManager::DeleteDirectory %s: %s", folder.c_str(), ec.message().c_str());
    return !ec;
}

int CVLTDataManager::MergeLogfiles(const std::string& conversation, const std::string& fileName,
                                   const std::string& backupFile, const std::string& localFile, int flockFlag)
{
    // Only a day file takes records; any other file of a conversation is kept as it is.
    if (!CVLTChatHistoryList::IsDayFileName(fileName)) {
        CQDLogManager::WriteLog(0, "CVLTDataManager::MergeLogfiles [%s] %s is not a day file: kept", conversation.c_str(), localFile.c_str());
        return 0;
    }
    std::string backupBytes;
    if (!CVLTChatHistoryList::ReadDayFileBytes(backupFile, &backupBytes)) return -1;
    // The local file is read while it is held, and replaced before it is let go: another copy of the program
    // appends to it under the same lock (WriteHistory), and a record it appended after an unheld read would
    // be replaced away.
    bool read = false, nothingToAdd = false;
    const bool written = m_ChatHistoryList.EditDayFile(localFile, [&](const std::string& localBytes, std::string* merged) {
        read = true;
        nothingToAdd = !MergeDayBytes(localBytes, backupBytes, merged);
        return !nothingToAdd;
    });
    if (nothingToAdd) {
        CQDLogManager::WriteLog(0, "CVLTDataManager::MergeLogfiles \xC8\xD5\xD6\xBE\xCE\xC4\xBC\xFE\xCF\xE0\xCD\xAC\xA3\xAC"
                                   "\xB2\xBB\xD0\xE8\xD2\xAA\xBA\xCF\xB2\xA2");   // 日志文件相同，不需要合并
        return 0;
    }
    if (!written) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::MergeLogfiles [%s] %s %d not %s", conversation.c_str(), localFile.c_str(),
                                flockFlag, read ? "written" : "read");
        return -1;
    }
    return 0;
}

int CVLTDataManager::ImportFile(const std::string& backupKindDir, const std::string& localKindDir, int flockFlag)
{
    std::map<std::string, std::set<std::string>> backup, local;
    if (LoadFilePath(backupKindDir, &backup) != 0) {
        // 读备份路径 文件失败=%s
        CQDLogManager::WriteLog(0, "CVLTDataManager::ImportFile  \xB6\xC1\xB1\xB8\xB7\xDD\xC2\xB7\xBE\xB6 \xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC=%s",
                                backupKindDir.c_str());
        return -1;
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::ImportFile \xB6\xC1\xB1\xB8\xB7\xDD\xC2\xB7\xBE\xB6 \xCE\xC4\xBC\xFE\xB3\xC9\xB9\xA6");   // 读备份路径 文件成功
    // Another copy of the program on this folder may make day files while they are copied in.
    const ExistingFile merge = MergingDayFiles(*this);
    if (KindOf(Native(localKindDir)) != EntryKind::Folder || LoadFilePath(localKindDir, &local) != 0) {
        const bool copied = CopyTree(backupKindDir, localKindDir, merge);
        // 导入文件 读取本地总文件夹 失败，直接复制备份
        CQDLogManager::WriteLog(0, "CVLTDataManager::\xB5\xBC\xC8\xEB\xCE\xC4\xBC\xFE \xB6\xC1\xC8\xA1\xB1\xBE\xB5\xD8\xD7\xDC\xCE\xC4\xBC\xFE\xBC\xD0 "
                                   "\xCA\xA7\xB0\xDC\xA3\xAC\xD6\xB1\xBD\xD3\xB8\xB4\xD6\xC6\xB1\xB8\xB7\xDD");
        return copied ? -1 : -2;
    }
    bool ok = true;
    for (const auto& [conversation, files] : backup) {
        const std::string from = platform::JoinPath(backupKindDir, conversation);
        const std::string to = platform::JoinPath(localKindDir, conversation);
        if (conversation.empty() || files.empty()) {
            // 导入文件 合并 备份路径用户 %s 日志不存在
            CQDLogManager::WriteLog(0, "CVLTDataManager::\xB5\xBC\xC8\xEB\xCE\xC4\xBC\xFE \xBA\xCF\xB2\xA2 \xB1\xB8\xB7\xDD\xC2\xB7\xBE\xB6"
                                       "\xD3\xC3\xBB\xA7 %s \xC8\xD5\xD6\xBE\xB2\xBB\xB4\xE6\xD4\xDA",
                                    conversation.c_str());
            continue;
        }
        const auto here = local.find(conversation);
        if (here == local.end()) {
            ok = CopyTree(from, to, merge) && ok;
            // 导入文件 本地usermessages中 用户信息不存在，直接复制备份
            CQDLogManager::WriteLog(0, "CVLTDataManager::\xB5\xBC\xC8\xEB\xCE\xC4\xBC\xFE \xB1\xBE\xB5\xD8usermessages\xD6\xD0 "
                                       "\xD3\xC3\xBB\xA7\xD0\xC5\xCF\xA2\xB2\xBB\xB4\xE6\xD4\xDA\xA3\xAC\xD6\xB1\xBD\xD3\xB8\xB4\xD6\xC6\xB1\xB8\xB7\xDD");
            continue;
        }
        for (const std::string& file : files) {
            const std::string source = platform::JoinPath(from, file);
            const std::string target = platform::JoinPath(to, file);
            if (here->second.count(file) != 0) {
                // Header files on both sides are left as they are; day files are merged.
                if (CVLTChatHistoryList::IsDayFileName(file) && KindOf(Native(source)) == EntryKind::File &&
                    KindOf(Native(target)) == EntryKind::File)
                    ok = MergeLogfiles(conversation, file, source, target, flockFlag) == 0 && ok;
                continue;
            }
            ok = CopyEntry(source, target, merge) && ok;
            // 导入文件 本地usermessages中 用户信息不存在，直接复制备份文件
            CQDLogManager::WriteLog(0, "CVLTDataManager::\xB5\xBC\xC8\xEB\xCE\xC4\xBC\xFE \xB1\xBE\xB5\xD8usermessages\xD6\xD0 "
                                       "\xD3\xC3\xBB\xA7\xD0\xC5\xCF\xA2\xB2\xBB\xB4\xE6\xD4\xDA\xA3\xAC\xD6\xB1\xBD\xD3\xB8\xB4\xD6\xC6"
                                       "\xB1\xB8\xB7\xDD\xCE\xC4\xBC\xFE");
        }
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::\xB5\xBC\xC8\xEB\xCE\xC4\xBC\xFE \xBA\xCF\xB2\xA2 \xCE\xC4\xBC\xFE\xCD\xEA\xB3\xC9 ");   // 导入文件 合并 文件完成
    return ok ? 0 : -2;
}

int CVLTDataManager::ImportUserLogs(const std::string& backupDir)
{
    std::error_code ec;
    const fs::path backup = fs::canonical(Native(backupDir), ec);
    if (ec || !fs::is_directory(backup, ec)) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::ImportUserLogs no folder %s", backupDir.c_str());
        return -1;
    }
    // A folder whose deletion would take this installation or the user's files with it is refused.
    const fs::path program = fs::weakly_canonical(Native(GetProgramDir()), ec);
    auto inside = [](const fs::path& inner, const fs::path& outer) {
        const std::string a = inner.string(), b = outer.string();
        return a.size() > b.size() && a.compare(0, b.size(), b) == 0 && (b.back() == '/' || a[b.size()] == '/');
    };
    const char* home = std::getenv("HOME");
    const fs::path homeDir = home ? fs::weakly_canonical(home, ec) : fs::path();
    if (backup == backup.root_path() || (!homeDir.empty() && backup == homeDir) || backup == program ||
        inside(program, backup) || inside(backup, program)) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::ImportUserLogs refused %s", backup.string().c_str());
        return -2;
    }
    const std::string from = platform::Utf8StdToGbk(backup.string());
    const std::string users = platform::JoinPath(GetProgramDir(), "users");
    platform::MakeDirs(users);
    RemoveEndedImportCopies(users);
    std::vector<std::string> names;
    bool ok = ListFolder(from, &names);
    const ExistingFile merge = MergingDayFiles(*this);
    for (const std::string& name : names) {
        if (name == "System") continue;
        const std::string source = platform::JoinPath(from, name);
        const std::string target = platform::JoinPath(users, name);
        if (KindOf(Native(target)) == EntryKind::Missing || KindOf(Native(source)) != EntryKind::Folder) {
            ok = CopyEntry(source, target, merge) && ok;
            continue;
        }
        std::vector<std::string> entries;
        ok = ListFolder(source, &entries) && ok;
        for (const std::string& entry : entries) {
            if (entry == "Log") continue;
            const std::string sourceEntry = platform::JoinPath(source, entry);
            if (entry == "data" && KindOf(Native(sourceEntry)) == EntryKind::Folder) {
                const std::string local = platform::JoinPath(target, "data");
                ok = ImportFile(platform::JoinPath(sourceEntry, "usermessages"), platform::JoinPath(local, "usermessages"), 0) != -2 && ok;
                CQDLogManager::WriteLog(0, "VLTClient \xB4\xA6\xC0\xED\xB5\xBC\xC8\xEB\xBA\xC3\xD3\xD1\xC8\xD5\xD6\xBE\xCD\xEA\xB3\xC9");   // 处理导入好友日志完成
                ok = ImportFile(platform::JoinPath(sourceEntry, "flockmessages"), platform::JoinPath(local, "flockmessages"), 1) != -2 && ok;
                CQDLogManager::WriteLog(0, "VLTClient \xB4\xA6\xC0\xED\xB5\xBC\xC8\xEB\xC8\xBA\xC8\xD5\xD6\xBE\xCD\xEA\xB3\xC9");   // 处理导入群日志完成
                continue;
            }
            ok = CopyEntry(sourceEntry, platform::JoinPath(target, entry), merge) && ok;
        }
    }
    if (!ok) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::ImportUserLogs not everything came in: %s kept", from.c_str());
        return -3;
    }
    if (!DeleteDirectory(from)) CQDLogManager::WriteLog(1, "CVLTDataManager::ImportUserLogs %s not deleted", from.c_str());
    return 0;
}
