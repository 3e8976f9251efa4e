#include "data/CVLTKeepMsgQueue.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"

namespace {

// A spill file begins with these 8 bytes; then come its entries, each appended whole in one write: the length
// (32 bits) of its body, the CRC-32 of the body, a mark (32 bits) and the body, which is the kind (one byte)
// and its fields:
//   'M' a message the queue took: the fields of Pack. Its mark is 0 while it waits and kDoneMark once it is
//       done, written in place: a damaged or cut file keeps the marks of the messages before the damage.
//   'W' the record of the message whose 'M' entry starts at <place> is about to be written: the place (64
//       bits), the day file's name (its length, 32 bits, and text), the offset in the day file (64 bits) and
//       the record's bytes, to the entry's end.
// Integers in the machine's order: the file never leaves the machine. Reading stops at the first entry that
// is not whole and sound (a run that ended in the middle of a write, a damaged file); the file is cut there.
constexpr char kMagic[8] = {'V', 'L', 'T', 'K', 'E', 'E', 'P', '2'};
constexpr int64_t kHeader = sizeof kMagic;
constexpr int64_t kEntryHead = 12;
constexpr int64_t kMarkAt = 8;   // in an entry
constexpr uint32_t kDoneMark = 0x454E4F44;   // "DONE"
constexpr uint32_t kMaxEntry = 1u << 20;
constexpr char kMessage = 'M';
constexpr char kWrite = 'W';

class Writer {
public:
    template <class T>
    Writer& Value(T v)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        m_bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
        return *this;
    }
    Writer& Raw(const void* data, std::size_t size)
    {
        m_bytes.append(static_cast<const char*>(data), size);
        return *this;
    }
    Writer& Text(std::string_view text) { return Value(static_cast<uint32_t>(text.size())).Raw(text.data(), text.size()); }
    std::string Take() { return std::move(m_bytes); }

private:
    std::string m_bytes;
};

class Reader {
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}
    template <class T>
    bool Value(T& v)
    {
        return Raw(&v, sizeof v);
    }
    bool Raw(void* out, std::size_t size)
    {
        if (m_bytes.size() - m_at < size) return false;
        std::memcpy(out, m_bytes.data() + m_at, size);
        m_at += size;
        return true;
    }
    bool Text(std::string& text, std::size_t limit)
    {
        uint32_t size = 0;
        if (!Value(size) || size > limit || m_bytes.size() - m_at < size) return false;
        text.assign(m_bytes.substr(m_at, size));
        m_at += size;
        return true;
    }
    std::string_view Rest()
    {
        const std::string_view rest = m_bytes.substr(m_at);
        m_at = m_bytes.size();
        return rest;
    }
    bool AtEnd() const { return m_at == m_bytes.size(); }

private:
    std::string_view m_bytes;
    std::size_t m_at = 0;
};

uint32_t Checksum(std::string_view bytes)
{
    return static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string Entry(char kind, std::string_view fields)
{
    std::string body(1, kind);
    body.append(fields);
    const auto length = static_cast<uint32_t>(body.size());
    const uint32_t crc = Checksum(body);
    return Writer().Value(length).Value(crc).Value(uint32_t{0}).Raw(body.data(), body.size()).Take();
}

// The body (kind and fields) and mark of the entry at `at` of a file whose whole entries end at `end`; false
// for none there.
bool ReadEntry(int fd, int64_t at, int64_t end, std::string* body, uint32_t* mark = nullptr)
{
    uint32_t head[3] = {};
    if (at < kHeader || end - at < kEntryHead || !platform::ReadAt(fd, head, sizeof head, static_cast<uint64_t>(at))) return false;
    if (head[0] == 0 || head[0] > kMaxEntry || end - at - kEntryHead < head[0]) return false;
    body->resize(head[0]);
    if (mark != nullptr) *mark = head[2];
    return platform::ReadAt(fd, body->data(), head[0], static_cast<uint64_t>(at + kEntryHead)) && Checksum(*body) == head[1];
}

// Marks the message whose entry starts at `place` done, in place.
bool MarkDone(int fd, int64_t place)
{
    return platform::WriteAt(fd, &kDoneMark, sizeof kDoneMark, static_cast<uint64_t>(place + kMarkAt));
}

int64_t PlaceOf(const std::string& body)
{
    int64_t place = -1;
    if (body.size() >= 1 + sizeof place) std::memcpy(&place, body.data() + 1, sizeof place);
    return place;
}

std::string FileName(const std::string& path, int n) { return n == 0 ? path : path + "." + std::to_string(n); }

// Opens a spill file and locks it for this process: its descriptor, or -1 with errno EWOULDBLOCK when another
// process holds it or it went (or was replaced) between the open and the lock, else the open's errno.
int OpenLocked(const std::string& path, bool create)
{
    const std::string native = platform::ToNativePath(path);
    // Never through a link: a name the queue takes over is its own file, which it may cut or remove.
    const int fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_EXCL : 0), 0600);
    if (fd < 0) return -1;
    struct stat held {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || ::stat(native.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
        ::close(fd);
        errno = EWOULDBLOCK;
        return -1;
    }
    return fd;
}

}  // namespace

CVLTKeepMsgQueue::~CVLTKeepMsgQueue() { Clear(); }

void CVLTKeepMsgQueue::SetSettler(Settler settler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_settler = std::move(settler);
}

void CVLTKeepMsgQueue::SetSpillPath(const std::string& path)
{
    Settler settler;
    std::set<std::string> held;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A file written so far keeps its name until its messages are done; new ones go to the new path.
        if (path != m_spillPath) m_live = -1;
        m_spillPath = path;
        m_fileFailed = false;
        settler = m_settler;
        for (const auto& entry : m_files) held.insert(entry.second.path);
    }
    if (path.empty()) return;
    // Without the queue's lock: the settler takes the history's file lock, under which NoteWrite is called.
    std::vector<File> taken;
    for (int n = 0; n < kFileNames; ++n) {
        const std::string name = FileName(path, n);
        if (held.count(name) != 0) continue;
        const int fd = OpenLocked(name, false);
        if (fd < 0) continue;   // none, or a live process's
        File file = TakeOver(fd, name, settler);
        if (file.open == 0) {
            ::unlink(platform::ToNativePath(name).c_str());
            ::close(fd);
        } else {
            taken.push_back(std::move(file));
        }
    }
    std::lock_guard<std::mutex> guard(m_lock);
    for (File& file : taken) {
        m_unread += file.unread.size();
        m_files.emplace(m_nextFile++, std::move(file));
    }
}

CVLTKeepMsgQueue::File CVLTKeepMsgQueue::TakeOver(int fd, const std::string& path, const Settler& settler)
{
    // A file no live process holds is a run's that ended before its messages were done (killed, a power cut);
    // the server handed them out and keeps them no more.
    File file;
    file.path = path;
    file.fd = fd;
    struct stat st {};
    const int64_t size = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    char magic[sizeof kMagic] = {};
    if (size < kHeader || !platform::ReadAt(fd, magic, sizeof magic, 0) || std::memcmp(magic, kMagic, sizeof magic) != 0) {
        CQDLogManager::WriteLog(size == 0 ? 0 : 1, "CVLTKeepMsgQueue::SetSpillPath [%s] is no spill file: removed", path.c_str());
        return file;
    }
    std::vector<int64_t> messages;      // not done
    std::map<int64_t, int64_t> notes;   // a message's place -> its last 'W' entry
    int64_t end = kHeader;
    std::string body;
    uint32_t mark = 0;
    for (; ReadEntry(fd, end, size, &body, &mark); end += kEntryHead + static_cast<int64_t>(body.size())) {
        if (body[0] == kMessage && mark != kDoneMark) messages.push_back(end);
        else if (body[0] == kWrite) notes[PlaceOf(body)] = end;
    }
    // What follows the last whole entry is cut off, so the entries added now are read after it.
    if (end < size) {
        CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::SetSpillPath [%s]: %lld bytes from %lld are no whole entry: cut", path.c_str(),
                                static_cast<long long>(size - end), static_cast<long long>(end));
        // Not cut: the entries added now overwrite those bytes, and a later start cuts what is left of them.
        if (::ftruncate(fd, static_cast<off_t>(end)) != 0)
            CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::SetSpillPath [%s] not cut", path.c_str());
    }
    file.end = end;
    int inHistory = 0;
    for (const int64_t place : messages) {
        // Its record may have been written: the run ended between the note and the mark.
        const auto note = notes.find(place);
        KEEP_MSG_ITEM item;
        std::string message, written, dayFile;
        int64_t at = -1;
        uint64_t offset = 0;
        if (note != notes.end() && settler && ReadEntry(fd, place, end, &message) && Unpack(message.substr(1), item) &&
            ReadEntry(fd, note->second, end, &written)) {
            Reader r(std::string_view(written).substr(1));
            if (r.Value(at) && r.Text(dayFile, 64) && r.Value(offset) && settler(item, dayFile, offset, std::string(r.Rest()))) {
                ++inHistory;
                // Marked, though a later look would find the same: the record stays where it stands.
                MarkDone(fd, place);
                continue;
            }
        }
        file.unread.push_back(place);
    }
    file.open = file.unread.size();
    CQDLogManager::WriteLog(file.open > 0 ? 1 : 0,
                            "CVLTKeepMsgQueue::SetSpillPath [%s] of a run that ended early: %d stored messages wait again, %d "
                            "found written in the history are done",
                            path.c_str(), static_cast<int>(file.open), inHistory);
    return file;
}

std::string CVLTKeepMsgQueue::Pack(const KEEP_MSG_ITEM& item)
{
    const CVLTChatHistoryInfo& m = *item.message;
    Writer w;
    w.Raw(item.chatFlag.get(), sizeof(CHAT_FLAG_INFO));
    w.Value(m.nMsgType).Value(m.nNoticeType).Value(m.nAtState).Value(m.nRecallState).Value(m.nMsec).Value(m.nReceiptState);
    w.Value(m.tmSendTime.GetTime());
    w.Raw(m.szSendID, sizeof m.szSendID).Raw(m.szSendName, sizeof m.szSendName);
    w.Value(m.fontInfo.size).Value(m.fontInfo.colour).Value(m.fontInfo.bold).Value(m.fontInfo.italic).Value(m.fontInfo.underline);
    w.Text(m.fontInfo.faceName);
    w.Text(m.TextView());
    return w.Take();
}

bool CVLTKeepMsgQueue::Unpack(const std::string& bytes, KEEP_MSG_ITEM& item)
{
    auto flag = std::make_unique<CHAT_FLAG_INFO>();
    auto m = std::make_unique<CVLTChatHistoryInfo>();
    Reader r(bytes);
    int32_t time = 0;
    std::string text;
    const bool whole = r.Raw(flag.get(), sizeof(CHAT_FLAG_INFO)) && r.Value(m->nMsgType) && r.Value(m->nNoticeType) &&
                       r.Value(m->nAtState) && r.Value(m->nRecallState) && r.Value(m->nMsec) && r.Value(m->nReceiptState) &&
                       r.Value(time) && r.Raw(m->szSendID, sizeof m->szSendID) && r.Raw(m->szSendName, sizeof m->szSendName) &&
                       r.Value(m->fontInfo.size) && r.Value(m->fontInfo.colour) && r.Value(m->fontInfo.bold) &&
                       r.Value(m->fontInfo.italic) && r.Value(m->fontInfo.underline) && r.Text(m->fontInfo.faceName, 64) &&
                       r.Text(text, CVLTChatHistoryInfo::kMaxTextLen) && r.AtEnd();
    if (!whole) return false;
    // The fixed fields end inside their width whatever the file held.
    flag->ChatFlag[sizeof flag->ChatFlag - 1] = '\0';
    m->szSendID[sizeof m->szSendID - 1] = '\0';
    m->szSendName[sizeof m->szSendName - 1] = '\0';
    m->tmSendTime.SetTime(time);
    m->SetText(text.data(), static_cast<int>(text.size()));
    item.chatFlag = std::move(flag);
    item.message = std::move(m);
    return true;
}

int CVLTKeepMsgQueue::Push(std::unique_ptr<KEEP_MSG_ITEM> item)
{
    if (!item || !item->chatFlag || !item->message) return -1;
    item->message->nKeepTicket = 0;
    std::lock_guard<std::mutex> guard(m_lock);
    const Place place = AppendMessageLocked(*item);
    if (place.file >= 0) {
        ++m_files.at(place.file).open;
        // Memory holds the oldest messages: once some wait in a file only, every later one does too.
        if (m_unread == 0 && m_items.size() < kInMemory) {
            m_items.push_back({std::move(item), place.file, place.place});
        } else {
            m_files.at(place.file).unread.push_back(place.place);
            ++m_unread;
        }
        return 0;
    }
    // In memory only, after every message that waits in a file, so the order holds.
    RefillLocked(std::numeric_limits<std::size_t>::max());
    if (m_items.size() >= kInMemory && !m_overflowLogged) {
        m_overflowLogged = true;
        CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::Push more than %d stored messages wait and none can wait in a file: kept in memory",
                                static_cast<int>(kInMemory));
    }
    m_items.push_back({std::move(item)});
    return 0;
}

CVLTKeepMsgQueue::Place CVLTKeepMsgQueue::AppendMessageLocked(const KEEP_MSG_ITEM& item)
{
    if (m_spillPath.empty() || m_fileFailed) return {};
    if (m_live < 0 && !MakeLiveFileLocked()) {
        m_fileFailed = true;   // not tried again for every message of the burst
        CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::Push spill file [%s] not made: stored messages wait in memory only",
                                m_spillPath.c_str());
        return {};
    }
    const int id = m_live;
    File& file = m_files.at(id);
    const int64_t place = file.end;
    if (!Append(file, Entry(kMessage, Pack(item)))) {
        m_fileFailed = true;
        m_live = -1;
        CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::Push spill file [%s] not written: the later messages wait in memory only",
                                file.path.c_str());
        CloseIfFinishedLocked(id);
        return {};
    }
    return {id, place};
}

bool CVLTKeepMsgQueue::MakeLiveFileLocked()
{
    std::set<std::string> held;
    for (const auto& entry : m_files) held.insert(entry.second.path);
    for (int n = 0; n < kFileNames; ++n) {
        const std::string name = FileName(m_spillPath, n);
        if (held.count(name) != 0) continue;
        const int fd = OpenLocked(name, true);
        if (fd < 0) {
            if (errno == EEXIST || errno == EWOULDBLOCK) continue;   // another run's, live or left
            return false;
        }
        File file;
        file.path = name;
        file.fd = fd;
        if (!platform::WriteAt(fd, kMagic, sizeof kMagic, 0)) {
            ::unlink(platform::ToNativePath(name).c_str());
            ::close(fd);
            return false;
        }
        file.end = kHeader;
        m_live = m_nextFile++;
        m_files.emplace(m_live, std::move(file));
        return true;
    }
    return false;
}

bool CVLTKeepMsgQueue::Append(File& file, const std::string& entry)
{
    // Written through at once (no buffer of ours): a run that is killed leaves every entry it made. A write
    // cut short comes off again, so the next entry follows a whole one.
    if (!platform::WriteAt(file.fd, entry.data(), entry.size(), static_cast<uint64_t>(file.end))) {
        if (::ftruncate(file.fd, static_cast<off_t>(file.end)) != 0)
            CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue spill file [%s] not cut after a failed write", file.path.c_str());
        return false;
    }
    file.end += static_cast<int64_t>(entry.size());
    return true;
}

void CVLTKeepMsgQueue::RefillLocked(std::size_t upTo)
{
    if (m_unread == 0 || m_items.size() >= upTo / 2) return;
    std::vector<Place> lost;
    for (auto& [id, file] : m_files) {
        while (!file.unread.empty() && m_items.size() < upTo) {
            const int64_t place = file.unread.front();
            file.unread.pop_front();
            --m_unread;
            auto item = std::make_unique<KEEP_MSG_ITEM>();
            std::string body;
            if (!ReadEntry(file.fd, place, file.end, &body) || body[0] != kMessage || !Unpack(body.substr(1), *item)) {
                CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::Pop spill file [%s]: the stored message at %lld is unreadable: lost",
                                        file.path.c_str(), static_cast<long long>(place));
                lost.push_back({id, place});
                continue;
            }
            m_items.push_back({std::move(item), id, place});
        }
        if (m_items.size() >= upTo) break;
    }
    for (const Place& place : lost) DoneLocked(place);
}

std::unique_ptr<KEEP_MSG_ITEM> CVLTKeepMsgQueue::HandOutLocked()
{
    RefillLocked(kInMemory);
    if (m_items.empty()) return nullptr;
    Waiting waiting = std::move(m_items.front());
    m_items.pop_front();
    const uint64_t ticket = ++m_lastTicket;
    waiting.item->message->nKeepTicket = ticket;
    m_handedOut[ticket] = {waiting.file, waiting.place};
    return std::move(waiting.item);
}

void CVLTKeepMsgQueue::DoneLocked(const Place& place)
{
    const auto it = m_files.find(place.file);
    if (it == m_files.end()) return;
    if (!MarkDone(it->second.fd, place.place))
        CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::Done spill file [%s] not written", it->second.path.c_str());
    if (it->second.open > 0) --it->second.open;
    CloseIfFinishedLocked(place.file);
}

void CVLTKeepMsgQueue::CloseIfFinishedLocked(int id)
{
    const auto it = m_files.find(id);
    if (it != m_files.end() && it->second.open == 0 && it->second.unread.empty()) CloseFileLocked(id, true);
}

void CVLTKeepMsgQueue::CloseFileLocked(int id, bool remove)
{
    const auto it = m_files.find(id);
    if (it == m_files.end()) return;
    // Removed while still locked: a process that opened it meanwhile finds the name gone once it has the lock.
    if (remove) ::unlink(platform::ToNativePath(it->second.path).c_str());
    ::close(it->second.fd);
    m_unread -= it->second.unread.size();
    m_files.erase(it);
    if (m_live == id) m_live = -1;
}

std::unique_ptr<KEEP_MSG_ITEM> CVLTKeepMsgQueue::Pop()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_held) return nullptr;
    return HandOutLocked();
}

void CVLTKeepMsgQueue::GiveBack(std::unique_ptr<KEEP_MSG_ITEM> item)
{
    if (!item || !item->chatFlag || !item->message) return;
    std::lock_guard<std::mutex> guard(m_lock);
    Place place;
    const auto it = m_handedOut.find(item->message->nKeepTicket);
    if (item->message->nKeepTicket != 0 && it != m_handedOut.end()) {
        place = it->second;
        m_handedOut.erase(it);
    }
    item->message->nKeepTicket = 0;
    m_items.push_front({std::move(item), place.file, place.place});
}

std::deque<std::unique_ptr<KEEP_MSG_ITEM>> CVLTKeepMsgQueue::Take(std::size_t max)
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::deque<std::unique_ptr<KEEP_MSG_ITEM>> taken;
    while (taken.size() < max) {
        auto item = HandOutLocked();
        if (!item) break;
        taken.push_back(std::move(item));
    }
    return taken;
}

bool CVLTKeepMsgQueue::NoteWrite(uint64_t ticket, const std::string& dayFile, uint64_t offset, std::string_view bytes)
{
    if (ticket == 0) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_handedOut.find(ticket);
    if (it == m_handedOut.end()) return false;
    const auto file = m_files.find(it->second.file);
    if (file == m_files.end()) return false;
    const std::string fields = Writer().Value(it->second.place).Text(dayFile).Value(offset).Raw(bytes.data(), bytes.size()).Take();
    if (fields.size() + 1 > kMaxEntry || !Append(file->second, Entry(kWrite, fields))) {
        CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::NoteWrite spill file [%s] not written", file->second.path.c_str());
        return false;
    }
    return true;
}

void CVLTKeepMsgQueue::Done(uint64_t ticket)
{
    if (ticket == 0) return;
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_handedOut.find(ticket);
    if (it == m_handedOut.end()) return;
    const Place place = it->second;
    m_handedOut.erase(it);
    DoneLocked(place);
}

void CVLTKeepMsgQueue::Hold(bool held)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_held = held;
}

void CVLTKeepMsgQueue::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_items.clear();
    m_handedOut.clear();
    while (!m_files.empty()) CloseFileLocked(m_files.begin()->first, m_files.begin()->second.open == 0);
    m_unread = 0;
    m_live = -1;
    m_overflowLogged = false;
}

std::size_t CVLTKeepMsgQueue::Count() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_items.size() + m_unread;
}

std::size_t CVLTKeepMsgQueue::CountInMemory() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_items.size();
}
