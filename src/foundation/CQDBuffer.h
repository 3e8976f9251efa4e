// CQDBuffer — the receive ring of one socket. It takes the bytes as they arrive, in pieces of any size, and
// hands out whole "VLT " frames, skipping junk before a magic and resynchronising after garbage.
//
// The frame (every link, both directions, integers little-endian):
//   0  4  magic "VLT " (56 4C 54 20)
//   4  2  message type
//   6  2  body length n
//   8  n  body                     at most kMaxFrame bytes in all
//
// Threads: the socket's receive thread owns the ring: WriteBuffer(), GetAVLTFrame(), GetAVLTFrameView(),
// GetBufferSize() and GetDropCount() run there. Reset() may run on any thread (the socket's close): it only
// marks the ring, and the receive thread empties it at its next call, so a reset and the cutting of a
// frame never interleave and a frame is cut without any lock. Ownership: GetAVLTFrame() copies the frame
// out; GetAVLTFrameView() lends it in place, valid until the next WriteBuffer() (a reset never touches the
// bytes). The ring owns only its own storage (one fixed block, no allocation per frame).
//
// The held bytes always lie in one piece of the block, so a frame is never split: a piece that would run past
// the end first moves the held bytes (in practice the start of one frame) to the start of the block.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>

// The head of every frame.
#pragma pack(push, 1)
struct VLT_FRAME_HEAD {
    char     magic[4];    // "VLT "
    uint16_t wType;       // message type
    uint16_t wLength;     // body length
};
#pragma pack(pop)
static_assert(sizeof(VLT_FRAME_HEAD) == 8, "VLT_FRAME_HEAD is 8 bytes on the wire");

constexpr uint32_t kVltMagic = 0x20544C56;   // "VLT " read as a little-endian 32-bit number
constexpr int kVltHeadSize = 8;
constexpr int kMaxFrame = 32767;             // longest frame, head included (receiver's and send queue's limit)
constexpr int kFrameBuildSize = 8192;        // builders assemble frames in zero-filled buffers of this size

class CQDBuffer {
public:
    static constexpr int kSize = 0x11000;    // 69,632 bytes
    static constexpr int kMaxDrops = 100;    // the 101st refused piece since the last reset empties the ring

    CQDBuffer();
    virtual ~CQDBuffer() = default;
    CQDBuffer(const CQDBuffer&) = delete;
    CQDBuffer& operator=(const CQDBuffer&) = delete;

    // Empties the ring and clears the drop count.
    void Reset();
    // Bytes held.
    int GetBufferSize() const;
    // Pieces refused since the last reset.
    int GetDropCount() const;

    // Appends a received piece: length on success; 0 when it does not fit (held + length must stay below
    // kSize, so the ring is never completely full) and it is counted as dropped; -1 for a bad length.
    int WriteBuffer(const void* bytes, int length);

    // Takes the next complete frame out of the ring into buffer, zero-terminated (buffer holds capacity + 1
    // bytes). Returns the frame length; 0 when no whole frame is there yet; -1 when the stream made no
    // sense (no magic: the ring is emptied; or a length that can never fit capacity: the frame is dropped
    // and the ring moves on to the next magic). The caller repeats until 0 or -1.
    int GetAVLTFrame(char* buffer, int capacity);
    // The same without the copy: frame is the next complete frame inside the ring (not zero-terminated),
    // valid until the next WriteBuffer(); empty unless the result is a length.
    int GetAVLTFrameView(std::span<const uint8_t>& frame, int capacity);

private:
    void TakeReset();                                      // empties the ring when a reset is pending
    void Empty();
    int Cut(int capacity, const uint8_t*& frame);          // the result of GetAVLTFrame; frame set for a length
    void Consume(int count);

    std::atomic<bool> m_resetPending{false};
    uint8_t m_data[kSize];
    int m_read = 0;       // oldest unread byte
    int m_held = 0;       // bytes held: m_data[m_read, m_read + m_held)
    int m_drops = 0;
};

// The usual case, inline: the held bytes start with a whole frame.
inline int CQDBuffer::GetAVLTFrameView(std::span<const uint8_t>& frame, int capacity)
{
    if (m_held >= kVltHeadSize && capacity >= kVltHeadSize && !m_resetPending.load(std::memory_order_relaxed)) {
        const uint8_t* p = m_data + m_read;
        uint32_t magic;
        uint16_t length;
        std::memcpy(&magic, p, sizeof(magic));
        std::memcpy(&length, p + 6, sizeof(length));
        const int total = length + kVltHeadSize;
        if (magic == kVltMagic && total <= capacity && total <= m_held) {
            frame = std::span<const uint8_t>(p, static_cast<size_t>(total));
            Consume(total);
            return total;
        }
    }
    const uint8_t* start = nullptr;
    const int result = capacity > 0 ? Cut(capacity, start) : -1;
    frame = result > 0 ? std::span<const uint8_t>(start, static_cast<size_t>(result)) : std::span<const uint8_t>();
    return result;
}

inline void CQDBuffer::Consume(int count)
{
    m_read += count;
    m_held -= count;
    if (m_held == 0) m_read = 0;
}
