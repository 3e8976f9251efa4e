#include "data/CVLTKeepMsgQueue.h"

#include <algorithm>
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

#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"

namespace {

// A spill file begins with these 8 bytes; then come its entries, each appended whole in one write: the length
// (32 bits) of its body, the CRC-32 of the body, a mark (32 bits) and the body, which is the kind (one byte)
// and its fields:
//   'M' a message the queue took: the fields of Pack. Its mark is 0 while it waits (kShownMark for one the
//       main window showed before its record could be written) and kDoneMark once it is done, written in
//       place: a damaged or cut file keeps the marks of the messages before the damage.
//   'W' the record of the message whose 'M' entry starts at <place> is about to be written: the place (64
//       bits), the day file's name (its length, 32 bits, and text), the offset in the day file (64 bits) and
//       the record's bytes, to the entry's end.
// Integers in the machine's order: the file never leaves the machine. A stretch that is no whole and sound
// entry (a damaged file) is skipped to the next entry that is; what follows the last one (a run that ended in
// the middle of a write) is cut off.
constexpr char kMagic[8] = {'V', 'L', 'T', 'K', 'E', 'E', 'P', '2'};
constexpr int64_t kHeader = sizeof kMagic;
constexpr int64_t kEntryHead = 12;
constexpr int64_t kMarkAt = 8;   // in an entry
constexpr uint32_t kDoneMark = 0x454E4F44;   // "DONE"
constexpr uint32_t kShownMark = 0x4E574853;  // "SHWN"
constexpr uint32_t kMaxEntry = 1u << 20;
constexpr int64_t kRoomOfARun = int64_t{64} << 20;   // more than a file ever keeps ahead of its end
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

// The first place from `from` on where a whole and sound entry starts, -1 for none before `size`; *failed
// when the file could not be read there. The holes of a sparse file are passed without reading them.
int64_t NextEntry(int fd, int64_t from, int64_t size, bool* failed)
{
    constexpr int64_t kChunk = 1 << 16;
    std::string chunk;
    std::string body;
    for (int64_t at = from; size - at > kEntryHead;) {
        const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0 && errno == ENXIO) return -1;   // a hole to the end
        if (data > at) {
            at = data;
            continue;
        }
        chunk.resize(static_cast<std::size_t>(std::min(kChunk, size - at)));
        errno = 0;
        if (!platform::ReadAt(fd, chunk.data(), chunk.size(), static_cast<uint64_t>(at))) {
            *failed = errno != 0;
            return -1;
        }
        const std::size_t last = chunk.size() - kEntryHead;
        for (std::size_t i = 0; i < last; ++i) {
            uint32_t head[3];
            std::memcpy(head, chunk.data() + i, sizeof head);
            if (head[0] == 0 || head[0] > kMaxEntry || (head[2] != 0 && head[2] != kDoneMark && head[2] != kShownMark)) continue;
            if (chunk[i + kEntryHead] != kMessage && chunk[i + kEntryHead] != kWrite) continue;
            errno = 0;
            if (ReadEntry(fd, at + static_cast<int64_t>(i), size, &body)) return at + static_cast<int64_t>(i);
            if (errno != 0) {
                *failed = true;
                return -1;
            }
        }
        at += static_cast<int64_t>(last);
    }
    return -1;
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

// Claims `length` bytes of the disk for a file from `from` on without changing its size; 0, or the errno.
int Claim(int fd, int64_t from, int64_t length)
{
    if (length <= 0) return 0;
    int result = 0;
    while ((result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(length))) != 0 && errno == EINTR) {}
    return result == 0 ? 0 : errno;
}

bool CannotClaim(int error) { return error == EOPNOTSUPP || error == ENOSYS; }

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
        if (fd < 0) {
            // None, or a live process's; any other is left for a start that can open it.
            if (errno != ENOENT && errno != EWOULDBLOCK)
                CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::SetSpillPath [%s] cannot be opened (%s): its stored messages wait "
                                        "for the next start", name.c_str(), std::strerror(errno));
            continue;
        }
        File file = TakeOver(fd, name, settler);
        if (file.fd < 0) continue;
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
        m_shown += file.shown;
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
    const auto unreadable = [&] {
        CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::SetSpillPath [%s] cannot be read (%s): its stored messages wait for the "
                                "next start", path.c_str(), std::strerror(errno));
        ::close(fd);
        file.fd = -1;
        return file;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return unreadable();
    const auto size = static_cast<int64_t>(st.st_size);
    char magic[sizeof kMagic] = {};
    errno = 0;
    if (size < kHeader || !platform::ReadAt(fd, magic, sizeof magic, 0) || std::memcmp(magic, kMagic, sizeof magic) != 0) {
        if (errno != 0) return unreadable();
        CQDLogManager::WriteLog(size == 0 ? 0 : 1, "CVLTKeepMsgQueue::SetSpillPath [%s] is no spill file: removed", path.c_str());
        return file;
    }
    std::vector<std::pair<int64_t, bool>> messages;   // not done, and whether marked shown
    std::map<int64_t, int64_t> notes;   // a message's place -> its last 'W' entry
    int64_t end = kHeader;              // where the last whole entry ends
    std::string body;
    uint32_t mark = 0;
    for (int64_t at = kHeader; at < size;) {
        errno = 0;
        if (ReadEntry(fd, at, size, &body, &mark)) {
            if (body[0] == kMessage && mark != kDoneMark) messages.emplace_back(at, mark == kShownMark);
            else if (body[0] == kWrite) notes[PlaceOf(body)] = at;
            at += kEntryHead + static_cast<int64_t>(body.size());
            end = at;
            continue;
        }
        bool failed = errno != 0;
        const int64_t next = failed ? -1 : NextEntry(fd, at + 1, size, &failed);
        if (failed) return unreadable();
        if (next < 0) break;
        // Whole entries follow a damaged stretch: each carries its own CRC.
        CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::SetSpillPath [%s]: %lld bytes from %lld are no whole entry: skipped",
                                path.c_str(), static_cast<long long>(next - at), static_cast<long long>(at));
        at = next;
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
    file.reserved = end + kRoomOfARun;
    GiveBackRoom(file);   // the room the run kept ahead of its end
    int inHistory = 0;
    for (const auto& [place, shown] : messages) {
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
        if (shown) ++file.shown;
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
    std::lock_guard<std::mutex> guard(m_lock);
    return PushLocked(std::move(item));
}

int CVLTKeepMsgQueue::PushLocked(std::unique_ptr<KEEP_MSG_ITEM> item, bool shown)
{
    item->message->nKeepTicket = 0;
    // The messages memory only holds go into the file first: the file keeps them in order.
    if (m_memoryOnly > 0) SpillMemoryOnlyLocked(false);
    const Place place = m_memoryOnly == 0 ? AppendMessageLocked(*item) : Place{};
    if (place.file >= 0) {
        ++m_files.at(place.file).open;
        // Memory holds the oldest messages: once some wait in a file only, every later one does too.
        if (m_unread == 0 && m_items.size() < kInMemory) {
            m_items.push_back({std::move(item), place.file, place.place, m_nextOrder++, shown});
        } else {
            File& file = m_files.at(place.file);
            // Read back with the rest: its mark says it was shown.
            if (shown && !platform::WriteAt(file.fd, &kShownMark, sizeof kShownMark, static_cast<uint64_t>(place.place + kMarkAt)))
                CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::NotWritten spill file [%s] not written", file.path.c_str());
            file.unread.push_back(place.place);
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
    m_items.push_back({std::move(item), -1, -1, m_nextOrder++, shown});
    ++m_memoryOnly;
    return 0;
}

CVLTKeepMsgQueue::Place CVLTKeepMsgQueue::AppendMessageLocked(const KEEP_MSG_ITEM& item, bool evenNow)
{
    if (m_spillPath.empty()) return {};
    const Clock::time_point now = Clock::now();
    // Not tried again for every message of a burst while the disk is full.
    if (m_fileFailed && !evenNow && now < m_fileRetry) return {};
    const auto failed = [&](const char* text, const std::string& path) {
        if (!m_fileFailed)
            CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::Push spill file [%s] %s: stored messages wait in memory only until it takes them",
                                    path.c_str(), text);
        m_fileFailed = true;
        m_fileRetry = now + m_retryInterval;
        return Place{};
    };
    if (m_live < 0 && !MakeLiveFileLocked()) return failed("not made", m_spillPath);
    File& file = m_files.at(m_live);
    const int64_t place = file.end;
    // A write that fails comes off again; the file stays the one new messages go to.
    if (!Append(file, Entry(kMessage, Pack(item)))) return failed("not written", file.path);
    if (m_fileFailed) CQDLogManager::WriteLog(0, "CVLTKeepMsgQueue::Push spill file [%s] written again", file.path.c_str());
    m_fileFailed = false;
    return {m_live, place};
}

void CVLTKeepMsgQueue::SpillMemoryOnlyLocked(bool atEnd)
{
    if (m_memoryOnly == 0 || (m_memoryOnlyOut > 0 && !atEnd)) return;
    for (Waiting& waiting : m_items) {
        if (waiting.file >= 0) continue;
        const Place place = AppendMessageLocked(*waiting.item, atEnd);
        if (place.file < 0) return;
        ++m_files.at(place.file).open;
        waiting.file = place.file;
        waiting.place = place.place;
        --m_memoryOnly;
    }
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
        file.reserved = kHeader;
        // Room for the messages to come, claimed while there is some: they still go in once the disk is full.
        const int claimed = Claim(fd, kHeader, m_reserve);
        if (claimed == 0) file.reserved = kHeader + m_reserve;
        else file.reservable = !CannotClaim(claimed);
        m_live = m_nextFile++;
        m_files.emplace(m_live, std::move(file));
        return true;
    }
    return false;
}

bool CVLTKeepMsgQueue::Append(File& file, const std::string& entry, bool note) const
{
    const auto need = static_cast<int64_t>(entry.size());
    if (file.reservable) {
        const int64_t from = std::max(file.reserved, file.end);
        if (note) {
            // Room of its own, claimed beyond the room kept: a note on a full disk is not written (nor its record).
            const int claimed = Claim(file.fd, from, need);
            if (claimed == 0) file.reserved = from + need;
            else if (CannotClaim(claimed)) file.reservable = false;
            else return false;
        } else if (file.reserved - file.end < need + m_reserve / 2) {
            // Topped up while the disk has room; with less room the entry's own, and with none the room kept.
            int claimed = Claim(file.fd, from, m_reserve + need);
            if (claimed == 0) {
                file.reserved = from + m_reserve + need;
            } else if (!CannotClaim(claimed) && file.reserved - file.end < need) {
                claimed = Claim(file.fd, from, file.end + need - from);
                if (claimed == 0) file.reserved = file.end + need;
            }
            if (CannotClaim(claimed)) file.reservable = false;
            // Not tried: the write would fail, and its cut would give the room kept back.
            else if (file.reserved - file.end < need) return false;
        }
    }
    // Written through at once (no buffer of ours): a run that is killed leaves every entry it made. A write
    // cut short comes off again, so the next entry follows a whole one.
    if (!platform::WriteAt(file.fd, entry.data(), entry.size(), static_cast<uint64_t>(file.end))) {
        if (::ftruncate(file.fd, static_cast<off_t>(file.end)) != 0)
            CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue spill file [%s] not cut after a failed write", file.path.c_str());
        file.reserved = file.end;   // the cut gave the room back
        return false;
    }
    file.end += need;
    return true;
}

void CVLTKeepMsgQueue::GiveBackRoom(File& file)
{
    if (file.reserved <= file.end) return;
    // A file's size does not change when its room goes.
    if (::fallocate(file.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(file.end),
                    static_cast<off_t>(file.reserved - file.end)) != 0 && !CannotClaim(errno))
        CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue spill file [%s]: the room it kept is not given back (%s)", file.path.c_str(),
                                std::strerror(errno));
    file.reserved = file.end;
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
            uint32_t mark = 0;
            if (!ReadEntry(file.fd, place, file.end, &body, &mark) || body[0] != kMessage || !Unpack(body.substr(1), *item)) {
                CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::Pop spill file [%s]: the stored message at %lld is unreadable: lost",
                                        file.path.c_str(), static_cast<long long>(place));
                lost.push_back({id, place});
                continue;
            }
            m_items.push_back({std::move(item), id, place, m_nextOrder++, mark == kShownMark});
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
    m_handedOut[ticket] = {waiting.file, waiting.place, waiting.order, waiting.shown};
    if (waiting.file < 0) ++m_memoryOnlyOut;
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
    else GiveBackRoom(it->second);
    ::close(it->second.fd);
    m_unread -= it->second.unread.size();
    m_files.erase(it);
    if (m_live == id) m_live = -1;
}

std::unique_ptr<KEEP_MSG_ITEM> CVLTKeepMsgQueue::Pop()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_held || Clock::now() < m_retryAt) return nullptr;
    return HandOutLocked();
}

void CVLTKeepMsgQueue::GiveBack(std::unique_ptr<KEEP_MSG_ITEM> item)
{
    if (!item || !item->chatFlag || !item->message) return;
    std::lock_guard<std::mutex> guard(m_lock);
    GiveBackLocked(std::move(item));
}

CVLTKeepMsgQueue::Waiting& CVLTKeepMsgQueue::GiveBackLocked(std::unique_ptr<KEEP_MSG_ITEM> item)
{
    Place place;   // one not handed out: memory only, first of all
    const auto it = m_handedOut.find(item->message->nKeepTicket);
    if (item->message->nKeepTicket != 0 && it != m_handedOut.end()) {
        place = it->second;
        m_handedOut.erase(it);
        if (place.file < 0) --m_memoryOnlyOut;
    } else {
        ++m_memoryOnly;
    }
    item->message->nKeepTicket = 0;
    // Before every message that came after it: several may be handed out at once and come back in any order.
    auto at = m_items.begin();
    while (at != m_items.end() && at->order < place.order) ++at;
    return *m_items.insert(at, {std::move(item), place.file, place.place, place.order, place.shown});
}

bool CVLTKeepMsgQueue::ComesNext(uint64_t ticket) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_handedOut.find(ticket);
    return ticket == 0 || it == m_handedOut.end() || m_items.empty() || m_items.front().order > it->second.order;
}

int CVLTKeepMsgQueue::NotWritten(std::unique_ptr<KEEP_MSG_ITEM> item, bool shown)
{
    if (!item || !item->chatFlag || !item->message) return -1;
    std::lock_guard<std::mutex> guard(m_lock);
    const uint64_t ticket = item->message->nKeepTicket;
    if (ticket != 0 && m_handedOut.count(ticket) != 0) {
        Waiting& waiting = GiveBackLocked(std::move(item));
        if (shown && !waiting.shown) ++m_shown;
        waiting.shown = waiting.shown || shown;
    } else {
        PushLocked(std::move(item), shown);
        if (shown) ++m_shown;
    }
    m_retryAt = Clock::now() + m_retryInterval;
    SpillMemoryOnlyLocked(false);
    return 0;
}

bool CVLTKeepMsgQueue::HoldsShown() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_shown > 0;
}

bool CVLTKeepMsgQueue::Shown(uint64_t ticket) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_handedOut.find(ticket);
    return it != m_handedOut.end() && it->second.shown;
}

void CVLTKeepMsgQueue::SetRetryInterval(std::chrono::milliseconds interval)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_retryInterval = interval;
}

void CVLTKeepMsgQueue::SetReserve(int64_t bytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_reserve = std::max<int64_t>(bytes, 0);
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
    if (ticket == 0) return true;
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_handedOut.find(ticket);
    if (it == m_handedOut.end()) return true;
    // A message memory only holds has nothing to note: a kill loses it whatever happens.
    const auto file = m_files.find(it->second.file);
    if (file == m_files.end()) return true;
    const std::string fields = Writer().Value(it->second.place).Text(dayFile).Value(offset).Raw(bytes.data(), bytes.size()).Take();
    if (fields.size() + 1 > kMaxEntry || !Append(file->second, Entry(kWrite, fields), true)) {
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
    if (place.shown && m_shown > 0) --m_shown;
    if (place.file < 0) {
        --m_memoryOnly;
        --m_memoryOnlyOut;
        return;
    }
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
    // The last chance of the messages memory only holds (those still handed out are gone with the window).
    SpillMemoryOnlyLocked(true);
    int notKept = 0;
    for (const Waiting& waiting : m_items) {
        if (waiting.file >= 0) continue;
        ++m_notKept[{waiting.item->chatFlag->ChatType, vlt::FieldText(waiting.item->chatFlag->ChatFlag)}];
        ++notKept;
    }
    if (notKept > 0)
        CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::Clear %d messages not written to the history could be kept in no file: lost",
                                notKept);
    m_items.clear();
    m_handedOut.clear();
    m_memoryOnly = 0;
    m_memoryOnlyOut = 0;
    m_shown = 0;
    m_retryAt = {};
    while (!m_files.empty()) CloseFileLocked(m_files.begin()->first, m_files.begin()->second.open == 0);
    m_unread = 0;
    m_live = -1;
    m_overflowLogged = false;
}

std::map<std::pair<int, std::string>, int> CVLTKeepMsgQueue::TakeNotKept()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return std::exchange(m_notKept, {});
}

void CVLTKeepMsgQueue::SettleLeft(const std::string& path, const Settler& settler)
{
    if (path.empty() || !settler) return;
    for (int n = 0; n < kFileNames; ++n) {
        const std::string name = FileName(path, n);
        const int fd = OpenLocked(name, false);
        if (fd < 0) continue;   // none, a live process's, or one a log-in will say it cannot open
        File file = TakeOver(fd, name, settler);
        if (file.fd < 0) continue;
        if (file.open == 0) ::unlink(platform::ToNativePath(name).c_str());
        ::close(fd);
    }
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
