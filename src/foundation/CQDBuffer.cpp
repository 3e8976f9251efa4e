#include "foundation/CQDBuffer.h"

#include <algorithm>
#include <cstring>

#include "foundation/CQDLogManager.h"

namespace {

constexpr char kMagic[4] = {'V', 'L', 'T', ' '};

// Offset of the first magic in [from, end), or -1.
int FindMagic(const char* p, int from, int end)
{
    for (int i = from; i + 4 <= end; ++i) {
        if (std::memcmp(p + i, kMagic, 4) == 0) return i;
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
    std::lock_guard<std::mutex> guard(m_lock);
    ResetLocked();
}

void CQDBuffer::ResetLocked()
{
    std::memset(m_data, 0, sizeof(m_data));
    m_read = 0;
    m_held = 0;
    m_drops = 0;
}

int CQDBuffer::GetBufferSize() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_held;
}

int CQDBuffer::GetDropCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_drops;
}

int CQDBuffer::WriteBuffer(const void* bytes, int length)
{
    if (length < 0 || length > kSize) return -1;
    if (length == 0) return 0;
    if (bytes == nullptr) return -1;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_held + length >= kSize) {
        // Refused and counted; a stuck partial frame must not block the link for ever.
        if (++m_drops > kMaxDrops) {
            CQDLogManager::WriteLog(1, "CQDBuffer::WriteBuffer %d pieces dropped, ring reset (held %d)", m_drops,
                                    m_held);
            ResetLocked();
        }
        return 0;
    }
    const int write = (m_read + m_held) % kSize;
    const int first = std::min(length, kSize - write);
    std::memcpy(m_data + write, bytes, static_cast<size_t>(first));
    std::memcpy(m_data, static_cast<const uint8_t*>(bytes) + first, static_cast<size_t>(length - first));
    m_held += length;
    return length;
}

void CQDBuffer::CopyOut(char* dst, int count) const
{
    const int first = std::min(count, kSize - m_read);
    std::memcpy(dst, m_data + m_read, static_cast<size_t>(first));
    std::memcpy(dst + first, m_data, static_cast<size_t>(count - first));
}

void CQDBuffer::Consume(int count)
{
    m_read = (m_read + count) % kSize;
    m_held -= count;
    if (m_held == 0) m_read = 0;
}

int CQDBuffer::GetAVLTFrame(char* buffer, int capacity)
{
    if (buffer == nullptr || capacity <= 0) return -1;
    std::lock_guard<std::mutex> guard(m_lock);

    // The usual case: the ring starts with a frame's head. Only that frame is copied out; nothing is scanned.
    if (m_held >= kVltHeadSize && capacity >= kVltHeadSize) {
        char headBytes[kVltHeadSize];
        CopyOut(headBytes, kVltHeadSize);
        if (std::memcmp(headBytes, kMagic, 4) == 0) {
            VLT_FRAME_HEAD head;
            std::memcpy(&head, headBytes, sizeof(head));
            const int total = head.wLength + kVltHeadSize;
            if (total <= capacity) {
                if (m_held < total) {
                    buffer[0] = '\0';
                    CQDLogManager::WriteLog(1, "CQDBuffer::GetAVLTFrame return 7");
                    return 0;
                }
                CopyOut(buffer, total);
                buffer[total] = '\0';
                Consume(total);
                return total;
            }
        }
    }

    int avail = std::min(m_held, capacity);
    CopyOut(buffer, avail);
    buffer[avail] = '\0';
    if (avail < kVltHeadSize) return 0;

    // The magic is looked for only before the first zero byte: junk holding a zero before the next magic
    // means the stream cannot be made sense of, and the ring starts again empty.
    const int zero = static_cast<int>(std::find(buffer, buffer + avail, '\0') - buffer);
    const int found = FindMagic(buffer, 0, zero);
    if (found < 0) {
        ResetLocked();
        CQDLogManager::WriteLog(1, "CQDBuffer::GetAVLTFrame return 5 ，CanReadNum：%d", avail);
        return -1;
    }
    if (found > 0) {
        std::memmove(buffer, buffer + found, static_cast<size_t>(avail - found));
        avail -= found;
        buffer[avail] = '\0';
        Consume(found);
    }
    if (avail < kVltHeadSize) {
        CQDLogManager::WriteLog(1, "CQDBuffer::GetAVLTFrame return 6");
        return 0;
    }

    VLT_FRAME_HEAD head;
    std::memcpy(&head, buffer, sizeof(head));
    const int total = head.wLength + kVltHeadSize;
    if (total > capacity) {
        // Such a frame can never be complete: waiting for it would only stall the link until the ring
        // overflows and valid frames behind it are lost. Drop its head and move on to the next magic.
        const int next = FindMagic(buffer, 4, avail);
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
    buffer[total] = '\0';
    Consume(total);
    return total;
}
