#include "foundation/CQDBuffer.h"

#include <algorithm>
#include <cstring>

#include "foundation/CQDLogManager.h"

namespace {

constexpr char kMagic[4] = {'V', 'L', 'T', ' '};

// Offset of the first magic lying wholly in [from, end), or -1.
int FindMagic(const uint8_t* p, int from, int end)
{
    while (from + 4 <= end) {
        const void* v = std::memchr(p + from, kMagic[0], static_cast<size_t>(end - 3 - from));
        if (v == nullptr) return -1;
        const int at = static_cast<int>(static_cast<const uint8_t*>(v) - p);
        if (std::memcmp(p + at, kMagic, 4) == 0) return at;
        from = at + 1;
    }
    return -1;
}

}  // namespace

CQDBuffer::CQDBuffer()
{
    std::memset(m_data, 0, sizeof(m_data));
}

void CQDBuffer::Reset()
{
    m_resetPending.store(true, std::memory_order_release);
}

void CQDBuffer::TakeReset()
{
    if (m_resetPending.load(std::memory_order_relaxed) && m_resetPending.exchange(false, std::memory_order_acq_rel))
        Empty();
}

void CQDBuffer::Empty()
{
    // Only the positions: bytes past the held ones are never read, and a lent frame stays intact.
    m_read = 0;
    m_held = 0;
    m_drops = 0;
}

int CQDBuffer::GetBufferSize() const
{
    return m_resetPending.load(std::memory_order_acquire) ? 0 : m_held;
}

int CQDBuffer::GetDropCount() const
{
    return m_resetPending.load(std::memory_order_acquire) ? 0 : m_drops;
}

int CQDBuffer::WriteBuffer(const void* bytes, int length)
{
    if (length < 0 || length > kSize) return -1;
    if (length == 0) return 0;
    if (bytes == nullptr) return -1;
    TakeReset();
    if (m_held + length >= kSize) {
        // Refused and counted; a stuck partial frame must not block the link for ever.
        if (++m_drops > kMaxDrops) {
            CQDLogManager::WriteLog(1, "CQDBuffer::WriteBuffer %d pieces dropped, ring reset (held %d)", m_drops,
                                    m_held);
            Empty();
        }
        return 0;
    }
    if (m_read + m_held + length > kSize) {
        // No room behind the held bytes: they move to the start. Frames are cut as they complete, so this
        // is the tail of one frame, and it happens about once per block's worth of bytes.
        std::memmove(m_data, m_data + m_read, static_cast<size_t>(m_held));
        m_read = 0;
    }
    std::memcpy(m_data + m_read + m_held, bytes, static_cast<size_t>(length));
    m_held += length;
    return length;
}

int CQDBuffer::GetAVLTFrame(char* buffer, int capacity)
{
    if (buffer == nullptr || capacity <= 0) return -1;
    const uint8_t* frame = nullptr;
    const int result = Cut(capacity, frame);
    const int copied = result > 0 ? result : 0;
    if (copied > 0) std::memcpy(buffer, frame, static_cast<size_t>(copied));
    buffer[copied] = '\0';
    return result;
}

int CQDBuffer::Cut(int capacity, const uint8_t*& frame)
{
    TakeReset();
    const uint8_t* p = m_data + m_read;

    // The usual case: the held bytes start with a frame's head. Nothing is scanned.
    if (m_held >= kVltHeadSize && capacity >= kVltHeadSize && std::memcmp(p, kMagic, 4) == 0) {
        VLT_FRAME_HEAD head;
        std::memcpy(&head, p, sizeof(head));
        const int total = head.wLength + kVltHeadSize;
        if (total <= capacity) {
            if (m_held < total) {
                CQDLogManager::WriteLog(1, "CQDBuffer::GetAVLTFrame return 7");
                return 0;
            }
            frame = p;
            Consume(total);
            return total;
        }
    }

    // Junk first, or a frame too long: look at what the caller could take at most.
    int avail = std::min(m_held, capacity);
    if (avail < kVltHeadSize) return 0;

    // The magic is looked for only before the first zero byte: junk holding a zero before the next magic
    // means the stream cannot be made sense of, and the ring starts again empty.
    const void* zeroAt = std::memchr(p, 0, static_cast<size_t>(avail));
    const int zero = zeroAt != nullptr ? static_cast<int>(static_cast<const uint8_t*>(zeroAt) - p) : avail;
    const int found = FindMagic(p, 0, zero);
    if (found < 0) {
        Empty();
        CQDLogManager::WriteLog(1, "CQDBuffer::GetAVLTFrame return 5 \xA3\xAC" "CanReadNum\xA3\xBA%d", avail);   // ，CanReadNum：%d
        return -1;
    }
    if (found > 0) {
        Consume(found);   // bytes remain behind the magic: the read position just moves on
        p += found;
        avail -= found;
    }
    if (avail < kVltHeadSize) {
        CQDLogManager::WriteLog(1, "CQDBuffer::GetAVLTFrame return 6");
        return 0;
    }

    VLT_FRAME_HEAD head;
    std::memcpy(&head, p, sizeof(head));
    const int total = head.wLength + kVltHeadSize;
    if (total > capacity) {
        // Such a frame can never be complete: waiting for it would only stall the link until the ring
        // overflows and valid frames behind it are lost. Drop its head and move on to the next magic.
        const int next = FindMagic(p, 4, avail);
        const int skip = next >= 0 ? next : std::max(4, avail - 3);   // keep a magic that may be arriving
        Consume(skip);
        CQDLogManager::WriteLog(1, "CQDBuffer::GetAVLTFrame frame of %d bytes type %d exceeds %d, dropped", total,
                                static_cast<int>(head.wType), capacity);
        return -1;
    }
    if (avail < total) {
        CQDLogManager::WriteLog(1, "CQDBuffer::GetAVLTFrame return 7");
        return 0;
    }
    frame = p;
    Consume(total);
    return total;
}
