#include "data/CVLTChatHistoryList.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "data/CVLTDataManager.h"
#include "data/CVLTDayFileRecords.h"
#include "data/CVLTHistoryDatabase.h"
#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCname = "==Cname==";
constexpr const char* kTime = "==Time==";
constexpr const char* kTimeC = "==TimeC==";
constexpr const char* kFont = "==Font==";
constexpr size_t kMaxTextLen = CVLTChatHistoryInfo::kMaxTextLen;

std::string Native(const std::string& path) { return platform::ToNativePath(path); }

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Line starts that a reader or the recall scan would take for a marker line.
bool LooksLikeMarker(std::string_view line)
{
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) return false;
    const std::string_view rest = line.substr(start);
    return StartsWith(rest, "==!@#$%OneMsg") || StartsWith(rest, kCname) || StartsWith(rest, kTimeC);
}

// A single-line field loses its line breaks.
std::string SingleLine(std::string s)
{
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }), s.end());
    return s;
}

// The millisecond a time line's value ends in ("YYYY-MM-DD HH:MM:SS:mmm"); -1 when it ends in none.
int StoredMillisecond(std::string_view value)
{
    if (value.size() < 4 || value[value.size() - 4] != ':') return -1;
    int ms = 0;
    for (const char c : value.substr(value.size() - 3)) {
        if (c < '0' || c > '9') return -1;
        ms = ms * 10 + (c - '0');
    }
    return ms;
}

std::string Cut(const std::string& s, size_t max) { return s.size() > max ? s.substr(0, max) : s; }

// The lines of file bytes as views into them (see SplitLines).
std::vector<std::string_view> LineViews(const std::string& bytes)
{
    std::vector<std::string_view> lines;
    const std::string_view all(bytes);
    size_t pos = 0;
    while (pos < all.size()) {
        const size_t end = all.find('\n', pos);
        if (end == std::string_view::npos) {
            lines.push_back(all.substr(pos));
            break;
        }
        size_t len = end - pos;
        if (len > 0 && all[end - 1] == '\r') --len;
        lines.push_back(all.substr(pos, len));
        pos = end + 1;
    }
    return lines;
}

// Splits file bytes into lines: "\n" ends a line, and a "\r" right before it belongs to the line end.
std::vector<std::string> SplitLines(const std::string& bytes)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(pos));
            break;
        }
        size_t len = end - pos;
        if (len > 0 && bytes[end - 1] == '\r') --len;
        lines.push_back(bytes.substr(pos, len));
        pos = end + 1;
    }
    return lines;
}

bool ReadWholeFile(const std::string& path, std::string* bytes)
{
    const int fd = ::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bytes->clear();
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bytes->reserve(static_cast<size_t>(st.st_size));
    // Read to the end (a file may grow while it is read, or not be a plain file).
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes->append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            ok = n == 0;
            break;
        }
    }
    ::close(fd);
    return ok;
}

// Replaces a file by writing a temporary file beside it and renaming it over the old one, so a crash or
// a full disk never leaves half a day.
bool ReplaceFile(const std::string& path, const std::string& bytes)
{
    const std::string temp = Native(path + ".tmp");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        ::chmod(temp.c_str(), S_IRUSR | S_IWUSR);   // the user's history is his own
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            out.close();
            std::remove(temp.c_str());
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, Native(path), ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

// Opens a day file (made 0600 when missing and `create`) and holds it locked (flock) against the other copies of
// the program, as the file its path names: one replaced by another copy while this one waited is opened
// again. -1 when it cannot be opened.
int OpenLockedDayFile(const std::string& path, bool create, int lock)
{
    for (;;) {
        const int fd = ::open(Native(path).c_str(), create ? O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC : O_RDONLY | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        while (::flock(fd, lock) != 0 && errno == EINTR) {}
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(Native(path).c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
        if (!create && ::access(Native(path).c_str(), F_OK) != 0) return -1;
    }
}

std::string DayFileName(const CTimeValue& day)
{
    char name[32];
    std::snprintf(name, sizeof name, "%04d%02d%02d.dat", day.GetYear(), day.GetMonth(), day.GetDay());
    return name;
}

int32_t ReadInt32(const char* p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
    return static_cast<int32_t>(v);
}

}  // namespace

CVLTChatHistoryList::CVLTChatHistoryList() = default;

bool CVLTChatHistoryList::IsDayFileName(const std::string& name)
{
    if (name.size() != 12 || name.compare(8, 4, ".dat") != 0) return false;
    return std::all_of(name.begin(), name.begin() + 8, [](char c) { return c >= '0' && c <= '9'; });
}

CVLTChatHistoryList::~CVLTChatHistoryList() = default;

bool CVLTChatHistoryList::IsValidContact(const std::string& contact)
{
    return CVLTDataManager::IsValidFolderId(contact);
}

std::string CVLTChatHistoryList::MakeContactKey(const std::string& contact) { return Cut(contact, 15); }

void CVLTChatHistoryList::SetBaseDir(const std::string& baseDir)
{
    std::string dir = baseDir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    {
        std::lock_guard<std::recursive_mutex> guard(m_indexLock);
        m_strBaseDir = dir;
    }
    // Before any record of this folder is written: the writer takes over what a run before left out.
    m_writer.SetFolder(dir);
}

std::string CVLTChatHistoryList::GetBaseDir() const
{
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    return m_strBaseDir;
}

void CVLTChatHistoryList::SetDatabase(CVLTHistoryDatabase* database, std::function<bool()> dbEnabled)
{
    m_writer.SetDatabase(database, dbEnabled);
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    m_database = database;
    m_dbEnabled = std::move(dbEnabled);
}

void CVLTChatHistoryList::FlushDatabase() { m_writer.Flush(); }
void CVLTChatHistoryList::StopDatabaseWriter() { m_writer.Stop(); }
int CVLTChatHistoryList::ReconcileDatabase(const CVLTHistoryWriter::Converted* converted, bool* taken)
{
    // A write that found the database off, before the conversion turned it on, ends before the look over the day
    // files (the switch is asked under this lock): its record is then in its day file, where the look finds it.
    { std::lock_guard<std::recursive_mutex> fileGuard(m_fileLock); }
    return m_writer.Reconcile(converted, taken);
}
void CVLTChatHistoryList::DropLeftOutRows() { m_writer.Forget(); }

void CVLTChatHistoryList::SetHeaderSink(std::function<void(const std::string&, int, const std::string&)> sink)
{
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    m_headerSink = std::move(sink);
}

CVLTChatHistoryList::DatabaseSwitch CVLTChatHistoryList::Switch() const
{
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    return {m_database != nullptr, m_dbEnabled};
}

std::string CVLTChatHistoryList::ConversationDir(const std::string& contact, int flockFlag) const
{
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    return ConversationDirIn(m_strBaseDir, contact, flockFlag);
}

std::string CVLTChatHistoryList::ConversationDirIn(const std::string& baseDir, const std::string& contact, int flockFlag)
{
    if (baseDir.empty()) return std::string();
    return baseDir + (flockFlag ? "/flockmessages/" : "/usermessages/") + contact;
}

// ---- index ---------------------------------------------------------------------------------------------

bool CVLTChatHistoryList::LoadHistoryIndex(const std::string& baseDir, int flockFlag)
{
    if (baseDir.empty()) return false;
    SetBaseDir(baseDir);
    const std::string kindDir = GetBaseDir() + (flockFlag ? "/flockmessages" : "/usermessages");
    std::error_code ec;
    fs::directory_iterator it(Native(kindDir), ec);
    if (ec) return false;
    bool found = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec || m_bStop) break;
        const std::string name = platform::FromNativeName(it->path().filename().string());
        if (!IsValidContact(name)) {
            CQDLogManager::WriteLog(1, "CVLTChatHistoryList::LoadHistoryIndex skipped [%s]", name.c_str());
            continue;
        }
        found = true;
        const std::string dir = kindDir + "/" + name;
        std::string header;
        if (ReadWholeFile(dir + "/" + name + ".txt", &header)) {
            const size_t eol = header.find_first_of("\r\n");
            if (eol != std::string::npos) header.resize(eol);
            header = Cut(header, 39);
        }
        std::function<void(const std::string&, int, const std::string&)> sink;
        {
            std::lock_guard<std::recursive_mutex> guard(m_indexLock);
            sink = m_headerSink;
        }
        if (sink) sink(name, flockFlag, header);
        std::error_code dec;
        for (fs::directory_iterator files(Native(dir), dec); !dec && files != fs::directory_iterator(); files.increment(dec)) {
            if (files->path().extension() == ".dat" && files->is_regular_file(dec))
                AddDayFile(name, dir + "/" + platform::FromNativeName(files->path().filename().string()));
        }
    }
    SortDayFiles();
    return found;
}

void CVLTChatHistoryList::ClearHistoryIndex()
{
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    m_dayFiles.clear();
}

void CVLTChatHistoryList::SortDayFiles()
{
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    for (auto& entry : m_dayFiles) std::sort(entry.second.begin(), entry.second.end());
}

void CVLTChatHistoryList::AddDayFile(const std::string& contact, const std::string& path)
{
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    std::vector<std::string>& files = m_dayFiles[MakeContactKey(contact)];
    const auto at = std::lower_bound(files.begin(), files.end(), path);
    if (at == files.end() || *at != path) files.insert(at, path);
}

int CVLTChatHistoryList::GetDayFileCount(const std::string& contact)
{
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    const auto it = m_dayFiles.find(MakeContactKey(contact));
    return it == m_dayFiles.end() ? 0 : static_cast<int>(it->second.size());
}

int CVLTChatHistoryList::FindDayFileIndex(const std::string& contact, const std::string& dayFileName)
{
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    const auto it = m_dayFiles.find(MakeContactKey(contact));
    if (it == m_dayFiles.end()) return 0;
    for (size_t i = 0; i < it->second.size(); ++i) {
        const std::string& path = it->second[i];
        if (path.size() >= dayFileName.size() &&
            path.compare(path.size() - dayFileName.size(), dayFileName.size(), dayFileName) == 0 &&
            (path.size() == dayFileName.size() || path[path.size() - dayFileName.size() - 1] == '/'))
            return static_cast<int>(i);
    }
    return 0;
}

std::vector<std::string> CVLTChatHistoryList::GetDayFileList(const std::string& contact)
{
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    const auto it = m_dayFiles.find(MakeContactKey(contact));
    return it == m_dayFiles.end() ? std::vector<std::string>() : it->second;
}

// ---- header map and header files -------------------------------------------------------------------------

bool CVLTChatHistoryList::WriteContactHeader(const std::string& contact, const std::string& text, int flockFlag)
{
    if (!IsValidContact(contact)) return false;
    const std::string dir = ConversationDir(contact, flockFlag);
    if (dir.empty()) return false;
    platform::MakeDirs(dir);
    return ReplaceFile(dir + "/" + contact + ".txt", SingleLine(text));
}

// ---- record format ---------------------------------------------------------------------------------------

std::string CVLTChatHistoryList::FormatTimeC(const CTimeValue& time, int stamp)
{
    const int fields[] = {time.GetYear(), time.GetMonth(),  time.GetDay(),         time.GetHour(),
                          time.GetMinute(), time.GetSecond(), std::abs(stamp) % 1000};
    // "%04d-%02d-%02d %02d:%02d:%02d:%03d" written digit by digit for the times a calendar has.
    static constexpr int kWidths[] = {4, 2, 2, 2, 2, 2, 3};
    if (fields[0] < 0 || fields[0] > 9999 || fields[6] < 0 ||
        std::any_of(fields + 1, fields + 6, [](int f) { return f < 0 || f > 99; })) {
        char text[96];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d:%03d", fields[0], fields[1], fields[2], fields[3],
                      fields[4], fields[5], fields[6]);
        return text;
    }
    std::string text(23, ' ');
    size_t at = 0;
    for (int f = 0; f < 7; ++f) {
        for (int d = kWidths[f] - 1, v = fields[f]; d >= 0; --d, v /= 10) text[at + static_cast<size_t>(d)] = static_cast<char>('0' + v % 10);
        at += static_cast<size_t>(kWidths[f]);
        if (f < 6) text[at++] = f < 2 ? '-' : f == 2 ? ' ' : ':';
    }
    return text;
}

std::string CVLTChatHistoryList::StoredText(const CVLTChatHistoryInfo& record)
{
    const int len = record.TextLength();
    std::string text(record.Text(), strnlen(record.Text(), static_cast<size_t>(len)));
    if (record.nMsec >= 0) text = text.size() > 7 ? text.substr(7) : std::string();
    return text;
}

std::string CVLTChatHistoryList::FormatRecord(const CVLTChatHistoryInfo& record)
{
    const int32_t t = record.tmSendTime.GetTime();
    // The day number is the OLE date of the moment in UTC+8, whatever the local zone: the difference is
    // taken in 32 bits, then divided in double precision.
    const int32_t since = static_cast<int32_t>(static_cast<uint32_t>(t) - 1246809600u);
    // "%.9f" with the C locale's point whatever locale the desktop gave the process.
    char day[64];
    const auto made = std::to_chars(day, day + sizeof day - 1, since / 86400.0 + 40000, std::chars_format::fixed, 9);
    *made.ptr = '\0';

    std::string out;
    out.reserve(256 + static_cast<size_t>(record.TextLength()));
    out += kBeginMarker;
    out += SingleLine(std::string(record.szSendID, strnlen(record.szSendID, sizeof record.szSendID)));
    out += "\r\n";
    out += kCname;
    out += SingleLine(std::string(record.szSendName, strnlen(record.szSendName, sizeof record.szSendName)));
    out += "\r\n";
    out += kTime;
    out += day;
    out += "\r\n";
    out += kTimeC;
    out += FormatTimeC(record.tmSendTime, record.nMsec);
    out += "\r\n";
    out += kFont;
    out += SingleLine(CVLTDataManager::FontInfoToMsgFontText(record.fontInfo));
    out += "\r\n";
    // Every line feed of the text becomes CR LF; a line that would read as a marker gets one space more.
    const std::string text = StoredText(record);
    size_t pos = 0;
    for (;;) {
        const size_t nl = text.find('\n', pos);
        const std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (LooksLikeMarker(line)) out += ' ';
        out += line;
        out += "\r\n";
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    out += kEndMarker;
    out += "\r\n";
    return out;
}

void vlt::ForEachDayFileRecord(const std::string& bytes, const std::function<void(const CVLTChatHistoryInfo&)>& each)
{
    ForEachDayFileRecordSpan(bytes, [&each](const CVLTChatHistoryInfo& record, size_t, size_t) { each(record); });
}

void vlt::ForEachDayFileRecordSpan(const std::string& bytes,
                                   const std::function<void(const CVLTChatHistoryInfo&, size_t, size_t)>& each)
{
    const std::vector<std::string_view> lines = LineViews(bytes);
    // Where line `k` starts in the bytes, and where the bytes after it start (its line break included).
    auto startOf = [&](size_t k) { return k < lines.size() ? static_cast<size_t>(lines[k].data() - bytes.data()) : bytes.size(); };
    // A text line written with one space more than it had (see FormatRecord) reads back without it.
    auto textLine = [](std::string_view line) {
        return (line.size() > 1 && line[0] == ' ' && LooksLikeMarker(line)) ? line.substr(1) : line;
    };
    const char* const headers[] = {kCname, kTime, kTimeC, kFont};
    // One record, filled anew for every record read.
    auto record = std::make_unique<CVLTChatHistoryInfo>();
    std::string text;
    size_t i = 0;
    while (i < lines.size()) {
        const size_t first = i;
        const std::string_view begin = lines[i++];
        if (!StartsWith(begin, CVLTChatHistoryList::kBeginMarker)) continue;
        const std::string id(begin.substr(std::strlen(CVLTChatHistoryList::kBeginMarker), 11));
        std::string name;
        CQDFontInfo font;
        font.size = 0;   // as a new record has it
        font.faceName.clear();
        record->fontInfo = font;
        record->tmSendTime = CTimeValue();
        record->nStoredMsec = -1;
        // A begin line always starts a record: a record cut short (a truncated tail, a write stopped by a
        // full disk) is dropped and never swallows the one written after it. A text line never reads as a
        // begin line (FormatRecord gives such a line one space more).
        bool complete = true;
        for (const char* header : headers) {
            if (i >= lines.size()) return;                      // cut off by the end of the file
            const std::string_view line = lines[i];
            if (StartsWith(line, CVLTChatHistoryList::kBeginMarker)) {
                complete = false;
                break;
            }
            ++i;
            if (!StartsWith(line, header)) {                     // drop; go on after the offending line
                complete = false;
                break;
            }
            const std::string_view value = line.substr(std::strlen(header));
            if (header == kCname) name.assign(value.substr(0, 39));
            else if (header == kTimeC) {
                record->tmSendTime.ParseDateTime(std::string(value.substr(0, 31)).c_str());
                record->nStoredMsec = StoredMillisecond(value);
            }
            else if (header == kFont) CVLTDataManager::MsgFontTextToFontInfo(std::string(value).c_str(), &record->fontInfo);
        }
        if (!complete) continue;
        if (i >= lines.size()) return;
        if (StartsWith(lines[i], CVLTChatHistoryList::kBeginMarker)) continue;
        text.assign(textLine(lines[i++]).substr(0, kMaxTextLen));
        bool ended = false;
        while (i < lines.size()) {
            const std::string_view line = lines[i];
            if (StartsWith(line, CVLTChatHistoryList::kBeginMarker)) break;   // the end line is missing: drop this one
            ++i;
            if (StartsWith(line, CVLTChatHistoryList::kEndMarker)) {
                ended = true;
                break;
            }
            if (text.size() <= kMaxTextLen - 3) {
                text += '\r';
                text += textLine(line);
                if (text.size() > kMaxTextLen) text.resize(kMaxTextLen);
            }
        }
        if (!ended) continue;
        record->SetSender(id.c_str(), name.c_str());
        record->SetText(text.data(), static_cast<int>(text.size()));
        each(*record, startOf(first), startOf(i));
    }
}

bool vlt::ForEachDayFileRecordIn(const std::string& path, const std::function<void(const CVLTChatHistoryInfo&)>& each)
{
    std::string bytes;
    if (!CVLTChatHistoryList::ReadDayFileBytes(path, &bytes)) return false;
    ForEachDayFileRecord(bytes, each);
    return true;
}

void CVLTChatHistoryList::ParseDayFile(const std::string& bytes, ChatHistoryRecords* records)
{
    vlt::ForEachDayFileRecord(bytes, [records](const CVLTChatHistoryInfo& record) {
        records->push_back(std::make_unique<CVLTChatHistoryInfo>(record));
    });
}

bool CVLTChatHistoryList::ReadDayFile(ChatHistoryRecords* records, const std::string& path)
{
    std::string bytes;
    if (!ReadDayFileBytes(path, &bytes)) return false;
    ParseDayFile(bytes, records);
    return true;
}

std::unique_ptr<ChatHistoryRecords> CVLTChatHistoryList::GetHistory(const std::string& contact, int first, int last)
{
    if (contact.empty()) {
        CQDLogManager::WriteLog(1, "CVLTChatHistoryList::GetHistory return nullptr");
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> indexGuard(m_indexLock);
    const auto it = m_dayFiles.find(MakeContactKey(contact));
    if (it == m_dayFiles.end()) return nullptr;
    auto records = std::make_unique<ChatHistoryRecords>();
    const std::vector<std::string>& files = it->second;
    for (size_t i = static_cast<size_t>(std::max(first, 0)); i < files.size() && (last == -1 || static_cast<int>(i) <= last);
         ++i) {
        std::lock_guard<std::recursive_mutex> fileGuard(m_fileLock);
        ReadDayFile(records.get(), files[i]);
    }
    return records;
}

std::string CVLTChatHistoryList::GetLastMessageTime(const std::string& contact)
{
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    const auto it = m_dayFiles.find(MakeContactKey(contact));
    if (it == m_dayFiles.end() || it->second.empty()) return std::string();
    std::string bytes;
    if (!ReadWholeFile(it->second.back(), &bytes)) {
        CQDLogManager::WriteLog(1, "OpenFile ERROR [%s]", it->second.back().c_str());
        return std::string();
    }
    std::string last;
    for (const std::string& line : SplitLines(bytes))
        if (StartsWith(line, kTimeC)) last = line.substr(std::strlen(kTimeC));
    return last;
}

// ---- writing ---------------------------------------------------------------------------------------------

CVLTHistoryDatabase::Row CVLTChatHistoryList::RowOf(const CVLTChatHistoryInfo& record)
{
    CVLTHistoryDatabase::Row row;
    row.ename.assign(record.szSendID, strnlen(record.szSendID, sizeof record.szSendID));
    row.cname.assign(record.szSendName, strnlen(record.szSendName, sizeof record.szSendName));
    row.timec = FormatTimeC(record.tmSendTime, record.nMsec);
    row.font = CVLTDataManager::FontInfoToMsgFontText(record.fontInfo);
    row.msg = CVLTHistoryDatabase::EscapeForStorage(StoredText(record));
    return row;
}

std::vector<CVLTHistoryDatabase::Row> CVLTChatHistoryList::RowsOfDayFileBytes(const std::string& bytes)
{
    std::vector<CVLTHistoryDatabase::Row> rows;
    // The time and font texts as their lines hold them: a record read back has lost its stamp.
    auto lineValue = [&bytes](size_t begin, size_t end, const char* header) {
        const std::string key = std::string("\n") + header;
        const size_t at = bytes.find(key, begin);
        if (at == std::string::npos || at >= end) return std::string();
        const size_t from = at + key.size();
        size_t to = bytes.find('\n', from);
        if (to == std::string::npos || to > end) to = end;
        if (to > from && bytes[to - 1] == '\r') --to;
        return bytes.substr(from, to - from);
    };
    vlt::ForEachDayFileRecordSpan(bytes, [&](const CVLTChatHistoryInfo& record, size_t begin, size_t end) {
        CVLTHistoryDatabase::Row row = RowOf(record);
        // A text read back has its lines joined by CR; it was written with line feeds.
        std::replace(row.msg.begin(), row.msg.end(), '\r', '\n');
        row.timec = lineValue(begin, end, kTimeC);
        row.font = lineValue(begin, end, kFont);
        rows.push_back(std::move(row));
    });
    return rows;
}

bool CVLTChatHistoryList::WriteHistory(const std::string& contact, const CVLTChatHistoryInfo& record, int flockFlag,
                                       const BeforeWrite& beforeWrite)
{
    if (!IsValidContact(contact)) {
        CQDLogManager::WriteLog(1, "CVLTChatHistoryList::WriteHistory refused contact [%s]", contact.c_str());
        return false;
    }
    const std::string dir = ConversationDir(contact, flockFlag);
    if (dir.empty()) {
        CQDLogManager::WriteLog(1, "CVLTChatHistoryList::WriteHistory no user folder [%s]", contact.c_str());
        return false;
    }
    platform::MakeDirs(dir);
    // "Today" is the program's clock's.
    const CTimeValue today = CTimeValue::GetCurrentTime();
    const std::string path = dir + "/" + DayFileName(today);
    AddDayFile(contact, path);
    CQDLogManager::WriteLog(0, "AddNewHistoryFile  [%s]  [%s]", contact.c_str(), path.c_str());

    if (contact == record.szSendID) {
        // The header is rewritten only when the name changed since this store last wrote it.
        const std::string name = SingleLine(std::string(record.szSendName, strnlen(record.szSendName, sizeof record.szSendName)));
        bool changed;
        {
            std::lock_guard<std::recursive_mutex> guard(m_indexLock);
            std::string& last = m_writtenHeaders[dir];
            changed = last != name || !platform::FileExists(dir + "/" + contact + ".txt");
            last = name;
        }
        if (changed) WriteContactHeader(contact, name, flockFlag);
    }

    // Looked up before the file lock: the index lock never follows the file lock.
    const DatabaseSwitch database = Switch();
    const std::string base = GetBaseDir();
    std::lock_guard<std::recursive_mutex> fileGuard(m_fileLock);
    const bool tell = database.On();
    // Another copy of the program on this folder appends to the same day files: the file is held while the
    // record goes in, so that it goes in where its size said and whole (a recall of the other copy replaces
    // the file only while it holds it). Created 0600: the user's history is his own.
    const int fd = OpenLockedDayFile(path, true, LOCK_EX);
    if (fd < 0) {
        CQDLogManager::WriteLog(0, "OpenFileError  [%s]  [%s]", contact.c_str(), path.c_str());
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        CQDLogManager::WriteLog(1, "CVLTChatHistoryList::WriteHistory [%s] not read", path.c_str());
        ::close(fd);
        return false;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    std::string bytes;
    // A file whose last line has no end (a truncated tail, a write cut by a full disk) gets one first, so
    // the new record starts on a line of its own and is read back.
    char last = '\n';
    if (size > 0 && (!platform::ReadAt(fd, &last, 1, size - 1) || last != '\n')) bytes = "\r\n";
    bytes += FormatRecord(record);
    if (beforeWrite && !beforeWrite(DayFileName(today), size, bytes)) {
        CQDLogManager::WriteLog(1, "CVLTChatHistoryList::WriteHistory [%s]: the record's place was not noted, not written now", path.c_str());
        ::close(fd);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // A record cut short (a full disk) comes off again while the file is still held: the day file ends as it
    // did, and the record goes in whole when it is written again.
    const bool cutOff = done == bytes.size() || ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    // The record's row goes into the database with the writer's next transaction, which reads it from the day
    // file: told while the file is still held, with its stamps before and after (see CVLTHistoryWriter::Grew).
    // While the database is not written the writer only notes the change, for the look after the conversion.
    const CVLTHistoryDatabase::DayFile dayFile{flockFlag ? 1 : 0, contact, DayFileName(today)};
    if (tell && done == bytes.size()) TellGrew(base, dayFile, fd, st);
    else if (!tell) m_writer.Unwritten(base, dayFile);
    const bool closed = ::close(fd) == 0;
    if (done != bytes.size() || !closed) {
        CQDLogManager::WriteLog(1, "CVLTChatHistoryList::WriteHistory write failed [%s]%s", path.c_str(),
                                cutOff ? "" : ", the part written not cut off");
        return false;
    }
    CQDLogManager::WriteLog(0, "WriteHistoryFile end [%s]  [%s]", contact.c_str(), path.c_str());
    return true;
}

void CVLTChatHistoryList::TellGrew(const std::string& base, const CVLTHistoryDatabase::DayFile& file, int fd, const struct stat& before)
{
    struct stat after {};
    m_writer.Grew(base, file, CVLTHistoryWriter::StampOf(before),
                  ::fstat(fd, &after) == 0 ? CVLTHistoryWriter::StampOf(after) : CVLTHistoryWriter::FileStamp{});
}

bool CVLTChatHistoryList::SettleRecord(const std::string& dataDir, int flockFlag, const std::string& contact,
                                       const std::string& dayFile, uint64_t offset, const std::string& bytes)
{
    if (!IsValidContact(contact) || !IsDayFileName(dayFile) || bytes.empty()) return false;
    const std::string dir = ConversationDirIn(dataDir, contact, flockFlag);
    if (dir.empty()) return false;
    const std::string path = dir + "/" + dayFile;
    const DatabaseSwitch database = Switch();   // before the file lock, as the index lock comes first
    std::lock_guard<std::recursive_mutex> fileGuard(m_fileLock);
    const bool tell = database.On();
    int fd = -1;
    struct stat st {};
    bool whole = false;
    // Held as WriteHistory holds it: another copy appending now is not overwritten, and its record, once
    // in, shows that the day file no longer ends inside this one. Held as the file the path names: one another
    // copy replaced meanwhile (a recall) is opened again, so that nothing is finished in a file nobody reads.
    for (;;) {
        fd = ::open(Native(path).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) break;
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
        struct stat current {};
        if (::fstat(fd, &st) != 0) {
            st.st_size = -1;
            break;
        }
        const bool named = ::stat(Native(path).c_str(), &current) == 0;
        if (named && current.st_dev == st.st_dev && current.st_ino == st.st_ino) break;
        ::close(fd);
        if (!named) return false;   // gone: nothing stands there
    }
    if (S_ISREG(st.st_mode) && st.st_size >= 0 && offset <= static_cast<uint64_t>(st.st_size)) {
        const size_t there = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size) - offset, bytes.size()));
        std::string found(there, '\0');
        // Nothing there: the run ended before the write, and the record is not written here now (the history
        // database's writer knows of a record only once its write began).
        if (there > 0 && platform::ReadAt(fd, found.data(), there, offset) && bytes.compare(0, there, found) == 0) {
            // The rest of a record the day file ends inside: the run ended in the middle of its write.
            whole = there == bytes.size() || platform::WriteAt(fd, bytes.data() + there, bytes.size() - there, offset + there);
            // An end not written whole comes off again: the message waits, and goes in as a record of its own.
            if (!whole && ::ftruncate(fd, st.st_size) != 0)
                CQDLogManager::WriteLog(1, "CVLTChatHistoryList::SettleRecord [%s] not cut after a failed write", path.c_str());
            if (there < bytes.size())
                CQDLogManager::WriteLog(whole ? 0 : 1, "CVLTChatHistoryList::SettleRecord [%s] at %llu: %d of %d bytes were written, %s",
                                        path.c_str(), static_cast<unsigned long long>(offset), static_cast<int>(there),
                                        static_cast<int>(bytes.size()), whole ? "the rest now" : "the rest not written");
        }
    }
    // The day file may have grown (the rest of the record): its row goes in from it.
    if (whole && tell) TellGrew(dataDir, {flockFlag ? 1 : 0, contact, dayFile}, fd, st);
    else if (whole) m_writer.Unwritten(dataDir, {flockFlag ? 1 : 0, contact, dayFile});
    ::close(fd);
    return whole;
}

bool CVLTChatHistoryList::WriteNewHistory(const std::string& contact, const std::string& dayFileName,
                                          const std::vector<const CVLTChatHistoryInfo*>& records, int flockFlag)
{
    if (records.empty() || !IsValidContact(contact) || !IsDayFileName(dayFileName)) return false;
    const std::string dir = ConversationDir(contact, flockFlag);
    if (dir.empty()) return false;
    if (!platform::MakeDirs(dir)) return false;
    const std::string path = dir + "/" + dayFileName;
    AddDayFile(contact, path);
    if (records.front() && contact == records.front()->szSendID)
        WriteContactHeader(contact, records.front()->szSendID, flockFlag);

    const DatabaseSwitch database = Switch();
    BeforeReplace(GetBaseDir());
    std::string bytes;
    for (const CVLTChatHistoryInfo* record : records)
        if (record) bytes += FormatRecord(*record);
    bool tell = false;
    {
        const std::string base = GetBaseDir();
        std::lock_guard<std::recursive_mutex> fileGuard(m_fileLock);
        tell = database.On();
        if (!ReplaceDayFileLocked(base, tell, path, bytes)) return false;
    }
    // The records' rows go in from the day file (those of the file it replaced go), before this returns.
    if (tell) m_writer.Flush();
    return true;
}

bool CVLTChatHistoryList::DayFileOfPath(const std::string& baseDir, const std::string& path, CVLTHistoryDatabase::DayFile* file)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string dir = path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    const std::string contact = dir.substr(dir.rfind('/') + 1);
    if (!IsDayFileName(name) || !IsValidContact(contact)) return false;
    for (const int kind : {0, 1}) {
        if (dir != ConversationDirIn(baseDir, contact, kind)) continue;
        *file = {kind, contact, name};
        return true;
    }
    return false;
}

bool CVLTChatHistoryList::ReadDayFileBytes(const std::string& path, std::string* bytes)
{
    if (ReadWholeFile(path, bytes)) return true;
    CQDLogManager::WriteLog(1, "OpenFile ERROR [%s]", path.c_str());
    return false;
}

void CVLTChatHistoryList::SetBeforeReplace(std::function<void(const std::string& dataDir)> hook)
{
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    m_beforeReplace = std::move(hook);
}

void CVLTChatHistoryList::BeforeReplace(const std::string& dataDir) const
{
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::recursive_mutex> guard(m_indexLock);
        hook = m_beforeReplace;
    }
    if (hook && !dataDir.empty()) hook(dataDir);
}

bool CVLTChatHistoryList::EditDayFile(const std::string& path, const DayFileEdit& edit)
{
    // "<data>/usermessages/CONTACT/YYYYMMDD.dat": the data folder is three up (the import writes before log-in).
    std::string dataDir = path;
    for (int up = 0; up < 3 && !dataDir.empty(); ++up) {
        const size_t slash = dataDir.rfind('/');
        dataDir = slash == std::string::npos ? std::string() : dataDir.substr(0, slash);
    }
    BeforeReplace(dataDir);
    // Looked up before the file lock: the index lock never follows the file lock.
    const std::string base = GetBaseDir();
    const DatabaseSwitch database = Switch();
    std::lock_guard<std::recursive_mutex> fileGuard(m_fileLock);
    return ReplaceDayFileLocked(base, database.On(), path, std::string(), edit);
}

bool CVLTChatHistoryList::ReplaceDayFileLocked(const std::string& base, bool tell, const std::string& path, const std::string& bytes,
                                               const DayFileEdit& edit)
{
    // Held while it is read and replaced: another copy's record waits and goes into the new file.
    const int fd = OpenLockedDayFile(path, !edit, LOCK_EX);
    if (fd < 0) return false;
    std::string out = bytes;
    bool replaced = true;
    if (edit) {
        std::string old;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) old.append(buffer, static_cast<size_t>(n));
            else if (n < 0 && errno == EINTR) continue;
            else {
                replaced = n == 0;
                break;
            }
        }
        if (!replaced) CQDLogManager::WriteLog(1, "OpenFile ERROR [%s]", path.c_str());
        replaced = replaced && edit(old, &out);
    }
    replaced = replaced && ReplaceFile(path, out);
    // What the database holds of the file goes in again from it (see CVLTHistoryWriter::Replaced); while it is
    // not written the writer notes the change.
    CVLTHistoryDatabase::DayFile file;
    if (replaced && DayFileOfPath(base, path, &file)) {
        if (tell) m_writer.Replaced(base, file);
        else m_writer.Unwritten(base, file);
    }
    ::close(fd);
    return replaced;
}

bool CVLTChatHistoryList::DeleteHistory(const std::string& contact, const CVLTChatHistoryInfo& notice, int flockFlag)
{
    CQDLogManager::WriteLog(0, "CVLTChatHistoryList::DeleteHistory begin");
    // "[ch000]" and the 36-byte recall record: the recalled message's time at byte 28, its stamp at 32.
    if (notice.TextLength() < 43 || std::strncmp(notice.Text(), "[ch000]", 7) != 0) {
        CQDLogManager::WriteLog(1, "CVLTChatHistoryList::DeleteHistory short recall notice [%d]", notice.TextLength());
        return false;
    }
    if (!IsValidContact(contact)) return false;
    const std::string dir = ConversationDir(contact, flockFlag);
    if (dir.empty()) return false;

    CTimeValue sent;
    sent.SetTime(ReadInt32(notice.Text() + 7 + 28));
    const int32_t stamp = ReadInt32(notice.Text() + 7 + 32);
    const std::string senderId(notice.szSendID, strnlen(notice.szSendID, sizeof notice.szSendID));
    const std::string senderName(notice.szSendName, strnlen(notice.szSendName, sizeof notice.szSendName));
    if (contact == senderId) WriteContactHeader(contact, senderName, flockFlag);

    const std::string timec = FormatTimeC(sent, stamp);
    const std::string nameLine = kCname + SingleLine(senderName);
    const std::string timeLine = kTimeC + timec;

    // The message sits in the file of the day it was written, which is its send date or a later one
    // (stored messages, midnight, a skewed clock): try the send date first, then the later files.
    const std::string sendDay = DayFileName(sent);
    std::vector<std::string> candidates;
    std::error_code ec;
    for (fs::directory_iterator it(Native(dir), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = platform::FromNativeName(it->path().filename().string());
        if (IsDayFileName(name) && name >= sendDay) candidates.push_back(name);
    }
    std::sort(candidates.begin(), candidates.end());

    // The recalled message's row goes with the rows of the day file it was removed from, which go in again
    // from the file (CVLTHistoryWriter::Replaced).
    const std::string base = GetBaseDir();
    const DatabaseSwitch database = Switch();
    if (!candidates.empty()) BeforeReplace(base);
    bool readAny = false;
    {
        std::lock_guard<std::recursive_mutex> fileGuard(m_fileLock);
        const bool tell = database.On();
        for (const std::string& name : candidates) {
            const std::string path = dir + "/" + name;
            bool removed = false;
            auto remove = [&](const std::string& bytes, std::string* output) {
                readAny = true;
                std::string block, blockId;
                int state = 0;                   // 0 none, 1 name matched, 2 record to be removed
                for (const std::string& line : SplitLines(bytes)) {
                    if (StartsWith(line, kBeginMarker)) {
                        block = line + "\r\n";
                        blockId = Cut(line.substr(std::strlen(kBeginMarker)), 11);
                        state = 0;
                    } else if (line == nameLine) {
                        block += line + "\r\n";
                        state = 1;
                    } else if (StartsWith(line, kEndMarker)) {
                        // Only the recalling sender's own message goes.
                        if (state == 2 && blockId == senderId) removed = true;
                        else *output += block + line + "\r\n";
                        block.clear();
                        state = 0;
                    } else if (state == 1 && line == timeLine) {
                        block += line + "\r\n";
                        state = 2;
                    } else {
                        block += line + "\r\n";
                    }
                }
                CQDLogManager::WriteLog(0, "CVLTChatHistoryList::DeleteHistory read file end");
                return removed;
            };
            const bool replaced = ReplaceDayFileLocked(base, tell, path, std::string(), remove);
            if (!removed) continue;
            if (!replaced) return false;
            CQDLogManager::WriteLog(0, "CVLTChatHistoryList::DeleteHistory write file end");
            break;
        }
    }
    CQDLogManager::WriteLog(0, "CVLTChatHistoryList::DeleteHistory end");
    return readAny;
}
