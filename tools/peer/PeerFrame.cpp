/*
 * Encodes frames, cuts them back out of a byte stream and reads or writes body fields by offset.
 * The reader keeps the received bytes in one buffer with m_start marking the first unread one:
 * Append adds at the end, and Next moves m_start past junk and finished frames. One Append can
 * complete several frames, so callers repeat Next until it returns nothing. The field helpers
 * check offsets against the body's size.
 */
#include "peer/PeerFrame.h"

#include <algorithm>
#include <cstring>

namespace peer {

namespace {
constexpr uint8_t kMagic[4] = {0x56, 0x4C, 0x54, 0x20};
}

std::vector<uint8_t> EncodeHead(uint16_t type, uint16_t length)
{
    return {kMagic[0], kMagic[1], kMagic[2], kMagic[3], static_cast<uint8_t>(type & 0xFF),
            static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
}

std::vector<uint8_t> EncodeFrame(uint16_t type, const std::vector<uint8_t>& body)
{
    // The cast wraps: a body of 70,000 bytes is written whole but announced as 4,464.
    std::vector<uint8_t> out = EncodeHead(type, static_cast<uint16_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void PeerFrameReader::Append(const uint8_t* data, std::size_t size)
{
    if (m_start > 0 && m_start == m_bytes.size()) {
        m_bytes.clear();
        m_start = 0;
    }
    m_bytes.insert(m_bytes.end(), data, data + size);
}

std::optional<PeerFrame> PeerFrameReader::Next()
{
    for (;;) {
        const std::size_t held = m_bytes.size() - m_start;
        // Up to three bytes are held back unskipped, as they may be the start of a magic whose
        // rest is still to come.
        if (held < 4)
            return std::nullopt;
        const uint8_t* p = m_bytes.data() + m_start;
        if (std::memcmp(p, kMagic, 4) != 0) {
            ++m_start;
            ++m_skipped;
            continue;
        }
        if (held < kFrameHead)
            return std::nullopt;
        const uint16_t type = static_cast<uint16_t>(p[4] | (p[5] << 8));
        const std::size_t length = static_cast<std::size_t>(p[6] | (p[7] << 8));
        // Tested before waiting for the body, so the largest accepted body is 32,759 bytes.
        // Waiting first would let a bad length hold back the good frames behind it.
        if (kFrameHead + length > kMaxFrame) {
            // Cannot be a frame of ours: drop the magic and look for the next one.
            m_start += 4;
            m_skipped += 4;
            continue;
        }
        if (held < kFrameHead + length)
            return std::nullopt;
        PeerFrame frame;
        frame.type = type;
        frame.body.assign(p + kFrameHead, p + kFrameHead + length);
        m_start += kFrameHead + length;
        // Used bytes are removed only after more than 64 KB of them, which saves moving the
        // remainder for every frame. The body was copied out above, so the erase cannot disturb
        // it.
        if (m_start > 65536) {
            m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_start));
            m_start = 0;
        }
        return frame;
    }
}

BodyWriter& BodyWriter::U8(std::size_t at, uint8_t v)
{
    // A byte past the end is dropped and the body never grows. U16, U32 and Raw write through
    // here, so a value across the end is cut: U32 at 4 in a 6-byte body keeps its two low bytes.
    if (at < m_body.size())
        m_body[at] = v;
    return *this;
}

BodyWriter& BodyWriter::U16(std::size_t at, uint16_t v)
{
    U8(at, static_cast<uint8_t>(v & 0xFF));
    return U8(at + 1, static_cast<uint8_t>(v >> 8));
}

BodyWriter& BodyWriter::U32(std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        U8(at + static_cast<std::size_t>(i), static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

BodyWriter& BodyWriter::Text(std::size_t at, std::size_t width, std::string_view text)
{
    if (width == 0 || at >= m_body.size())
        return *this;
    const std::size_t n = std::min({text.size(), width - 1, m_body.size() - at});
    std::memcpy(m_body.data() + at, text.data(), n);
    // The rest of the field is zeroed so that a shorter text leaves nothing of an earlier one:
    // "ab" in a field of 5 gives two letters and three zeros.
    for (std::size_t i = at + n; i < at + width && i < m_body.size(); ++i)
        m_body[i] = 0;
    return *this;
}

BodyWriter& BodyWriter::Raw(std::size_t at, const std::vector<uint8_t>& bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i)
        U8(at + i, bytes[i]);
    return *this;
}

uint16_t ReadU16(const std::vector<uint8_t>& body, std::size_t at)
{
    if (at + 2 > body.size())
        return 0;
    return static_cast<uint16_t>(body[at] | (body[at + 1] << 8));
}

uint32_t ReadU32(const std::vector<uint8_t>& body, std::size_t at)
{
    if (at + 4 > body.size())
        return 0;
    // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or
    // more would not fit when shifted by 24.
    return static_cast<uint32_t>(body[at]) | (static_cast<uint32_t>(body[at + 1]) << 8) |
           (static_cast<uint32_t>(body[at + 2]) << 16) | (static_cast<uint32_t>(body[at + 3]) << 24);
}

std::string ReadText(const std::vector<uint8_t>& body, std::size_t at, std::size_t width)
{
    std::string out;
    for (std::size_t i = at; i < at + width && i < body.size() && body[i] != 0; ++i)
        out.push_back(static_cast<char>(body[i]));
    return out;
}

}  // namespace peer
