#include "data/CVLTKeepMsgQueue.h"

#include <cstring>
#include <type_traits>

#include <unistd.h>

#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"

namespace {

// The spill file begins with its header: these 8 bytes and the place (64 bits) of the first record not yet
// taken back into memory, kept up to date as records come back. A record is its length (32 bits) and then
// the fields in the order below; integers in the machine's order, since the file never leaves the machine
// (another run reads it only when this one ended early).
constexpr char kMagic[8] = {'V', 'L', 'T', 'K', 'E', 'E', 'P', '1'};
constexpr int64_t kHeader = sizeof kMagic + sizeof(int64_t);
constexpr uint32_t kMaxRecord = 1u << 16;

bool WritePlace(std::FILE* file, int64_t place)
{
    return std::fseek(file, static_cast<long>(sizeof kMagic), SEEK_SET) == 0 &&
           std::fwrite(&place, 1, sizeof place, file) == sizeof place && std::fflush(file) == 0;
}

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
    Writer& Text(const std::string& text) { return Value(static_cast<uint32_t>(text.size())).Raw(text.data(), text.size()); }
    std::string Take()
    {
        std::string record;
        const auto size = static_cast<uint32_t>(m_bytes.size());
        record.append(reinterpret_cast<const char*>(&size), sizeof size);
        return record + m_bytes;
    }

private:
    std::string m_bytes;
};

class Reader {
public:
    explicit Reader(const std::string& bytes) : m_bytes(bytes) {}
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
        text.assign(m_bytes, m_at, size);
        m_at += size;
        return true;
    }
    bool AtEnd() const { return m_at == m_bytes.size(); }

private:
    const std::string& m_bytes;
    std::size_t m_at = 0;
};

}  // namespace

CVLTKeepMsgQueue::~CVLTKeepMsgQueue()
{
    std::lock_guard<std::mutex> guard(m_lock);
    CloseSpillLocked();
}

void CVLTKeepMsgQueue::SetSpillPath(const std::string& path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_spilled > 0) return;   // the file in use keeps its path until it is taken back
    CloseSpillLocked();
    m_spillPath = path;
    if (!m_spillPath.empty()) TakeOverLeftSpillLocked();
}

void CVLTKeepMsgQueue::TakeOverLeftSpillLocked()
{
    // A file here now is a run's that ended before it took its messages back (killed, a power cut): the
    // server handed those messages out and keeps them no more. The records from the header's place on never
    // came into memory, so were never shown: they wait again, before any new one. Those before the place
    // came into memory and may have been shown; they are not shown twice.
    const std::string native = platform::ToNativePath(m_spillPath);
    std::FILE* file = std::fopen(native.c_str(), "r+b");
    if (file == nullptr) return;   // none: the run before ended well
    char magic[sizeof kMagic] = {};
    int64_t place = 0;
    int64_t size = -1;
    const bool ours = std::fread(magic, 1, sizeof magic, file) == sizeof magic && std::memcmp(magic, kMagic, sizeof magic) == 0 &&
                      std::fread(&place, 1, sizeof place, file) == sizeof place && std::fseek(file, 0, SEEK_END) == 0 &&
                      (size = std::ftell(file)) >= kHeader && place >= kHeader && place <= size;
    // Whole records only: one cut short by the end comes off the file, so the records added now follow whole ones.
    std::size_t records = 0;
    int64_t end = place;
    while (ours && end + 4 <= size) {
        uint32_t length = 0;
        if (std::fseek(file, static_cast<long>(end), SEEK_SET) != 0 || std::fread(&length, 1, sizeof length, file) != sizeof length ||
            length >= kMaxRecord || end + 4 + length > size)
            break;
        end += 4 + length;
        ++records;
    }
    if (records == 0 || std::fflush(file) != 0 || ::ftruncate(fileno(file), static_cast<off_t>(end)) != 0) {
        std::fclose(file);
        std::remove(native.c_str());
        CQDLogManager::WriteLog(ours ? 0 : 1, ours ? "CVLTKeepMsgQueue::SetSpillPath [%s] of a run that ended early held %d stored messages to take back: removed"
                                                   : "CVLTKeepMsgQueue::SetSpillPath [%s] is no spill file: removed",
                                m_spillPath.c_str(), static_cast<int>(records));
        return;
    }
    m_spill = file;
    m_readAt = place;
    m_spilled = records;
    m_spilledInBurst = records;
    CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::SetSpillPath %d stored messages of a run that ended early wait again in [%s]",
                            static_cast<int>(records), m_spillPath.c_str());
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
    w.Text(std::string(m.TextView()));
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
    // Once messages wait in the file, every later one goes after them, so the order holds.
    if ((m_items.size() >= kInMemory || m_spilled > 0) && SpillLocked(*item)) return 0;
    if (m_items.size() >= kInMemory && !m_overflowLogged) {
        m_overflowLogged = true;
        CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::Push more than %d stored messages wait and none can wait in a file: kept in memory",
                                static_cast<int>(kInMemory));
    }
    m_items.push_back(std::move(item));
    return 0;
}

bool CVLTKeepMsgQueue::SpillLocked(const KEEP_MSG_ITEM& item)
{
    if (m_spillPath.empty()) return false;
    if (m_spill == nullptr) {
        m_spill = std::fopen(platform::ToNativePath(m_spillPath).c_str(), "w+b");
        if (m_spill == nullptr) {
            CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::Push spill file [%s] not made", m_spillPath.c_str());
            m_spillPath.clear();   // not tried again for every message of the burst
            return false;
        }
        m_readAt = kHeader;
        m_spilledInBurst = 0;
        if (std::fwrite(kMagic, 1, sizeof kMagic, m_spill) != sizeof kMagic || !WritePlace(m_spill, kHeader)) {
            CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::Push spill file [%s] not written", m_spillPath.c_str());
            CloseSpillLocked();
            m_spillPath.clear();
            return false;
        }
        CQDLogManager::WriteLog(0, "CVLTKeepMsgQueue::Push more than %d stored messages: the later ones wait in [%s]",
                                static_cast<int>(kInMemory), m_spillPath.c_str());
    }
    const std::string record = Pack(item);
    // Written through at once: a run that ends early leaves every message it spilled.
    if (std::fseek(m_spill, 0, SEEK_END) != 0 || std::fwrite(record.data(), 1, record.size(), m_spill) != record.size() ||
        std::fflush(m_spill) != 0) {
        // The whole records come back into memory before this one, and the later ones follow it there: the
        // order holds. A record cut short at the end is not read.
        CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::Push spill file [%s] not written: the later messages stay in memory",
                                m_spillPath.c_str());
        RefillLocked(static_cast<std::size_t>(-1));
        CloseSpillLocked();
        m_spillPath.clear();
        return false;
    }
    ++m_spilled;
    ++m_spilledInBurst;
    return true;
}

void CVLTKeepMsgQueue::RefillLocked(std::size_t upTo)
{
    if (m_spilled == 0 || m_spill == nullptr || m_items.size() >= upTo / 2) return;
    if (std::fseek(m_spill, static_cast<long>(m_readAt), SEEK_SET) != 0) return;
    while (m_spilled > 0 && m_items.size() < upTo) {
        uint32_t size = 0;
        std::string bytes;
        auto item = std::make_unique<KEEP_MSG_ITEM>();
        bool read = std::fread(&size, 1, sizeof size, m_spill) == sizeof size && size < kMaxRecord;
        if (read) {
            bytes.resize(size);
            read = std::fread(bytes.data(), 1, size, m_spill) == size && Unpack(bytes, *item);
        }
        if (!read) {
            CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::Pop spill file [%s] unreadable: %d stored messages lost",
                                    m_spillPath.c_str(), static_cast<int>(m_spilled));
            m_spilled = 0;
            break;
        }
        m_readAt += static_cast<int64_t>(sizeof size + size);
        --m_spilled;
        m_items.push_back(std::move(item));
    }
    if (m_spilled == 0) {
        CQDLogManager::WriteLog(0, "CVLTKeepMsgQueue::Pop the %d stored messages that waited in a file are back",
                                static_cast<int>(m_spilledInBurst));
        CloseSpillLocked();
    } else if (!WritePlace(m_spill, m_readAt)) {
        // A run that ends early then shows again some of those now in memory: more, never fewer.
        CQDLogManager::WriteLog(1, "CVLTKeepMsgQueue::Pop spill file [%s]: its place not written", m_spillPath.c_str());
    }
}

void CVLTKeepMsgQueue::CloseSpillLocked()
{
    if (m_spill != nullptr) {
        std::fclose(m_spill);
        m_spill = nullptr;
        std::remove(platform::ToNativePath(m_spillPath).c_str());
    }
    m_spilled = 0;
    m_readAt = 0;
}

std::unique_ptr<KEEP_MSG_ITEM> CVLTKeepMsgQueue::Pop()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_held) return nullptr;
    RefillLocked(kInMemory);
    if (m_items.empty()) return nullptr;
    std::unique_ptr<KEEP_MSG_ITEM> item = std::move(m_items.front());
    m_items.pop_front();
    return item;
}

void CVLTKeepMsgQueue::GiveBack(std::unique_ptr<KEEP_MSG_ITEM> item)
{
    if (!item) return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_items.push_front(std::move(item));
}

std::deque<std::unique_ptr<KEEP_MSG_ITEM>> CVLTKeepMsgQueue::Take(std::size_t max)
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::deque<std::unique_ptr<KEEP_MSG_ITEM>> taken;
    while (taken.size() < max) {
        if (m_items.empty()) RefillLocked(kInMemory);
        if (m_items.empty()) break;
        taken.push_back(std::move(m_items.front()));
        m_items.pop_front();
    }
    return taken;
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
    CloseSpillLocked();
    m_overflowLogged = false;
}

std::size_t CVLTKeepMsgQueue::Count() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_items.size() + m_spilled;
}

std::size_t CVLTKeepMsgQueue::CountInMemory() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_items.size();
}
