// PeerFrame — the test peers' own "VLT " frame reader and writer. Deliberately written apart from the
// client's receive ring and send queue, so that a fault in the client's codec is not shared by the server
// that tests it.
//
// A frame is the magic "VLT " (56 4C 54 20), a 16-bit type, a 16-bit body length and the body; integers are
// little-endian, a frame is at most 32,767 bytes in all.
//
// Threads: a PeerFrameReader belongs to one connection's reader thread; the free functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peer {

constexpr std::size_t kFrameHead = 8;
constexpr std::size_t kMaxFrame = 32767;

struct PeerFrame {
    uint16_t type = 0;
    std::vector<uint8_t> body;
};

// The bytes of one frame. A body longer than the frame limit is still written as asked (the length field
// keeps its low 16 bits): fault injection needs frames the client must refuse.
std::vector<uint8_t> EncodeFrame(uint16_t type, const std::vector<uint8_t>& body);
// A frame head that announces `length` body bytes, without the body (for oversized-length faults).
std::vector<uint8_t> EncodeHead(uint16_t type, uint16_t length);

// Cuts frames out of a byte stream: skips bytes before a magic, waits for a whole frame.
class PeerFrameReader {
public:
    void Append(const uint8_t* data, std::size_t size);
    std::optional<PeerFrame> Next();
    std::size_t Held() const { return m_bytes.size() - m_start; }
    std::size_t Skipped() const { return m_skipped; }

private:
    std::vector<uint8_t> m_bytes;
    std::size_t m_start = 0;
    std::size_t m_skipped = 0;
};

// Little helpers to read and write packed little-endian bodies by offset.
class BodyWriter {
public:
    explicit BodyWriter(std::size_t size) : m_body(size, 0) {}
    BodyWriter& U8(std::size_t at, uint8_t v);
    BodyWriter& U16(std::size_t at, uint16_t v);
    BodyWriter& U32(std::size_t at, uint32_t v);
    // Copies at most width - 1 bytes of text; the field stays terminated.
    BodyWriter& Text(std::size_t at, std::size_t width, std::string_view text);
    BodyWriter& Raw(std::size_t at, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t>& Bytes() { return m_body; }
    std::vector<uint8_t> Take() { return std::move(m_body); }

private:
    std::vector<uint8_t> m_body;
};

uint16_t ReadU16(const std::vector<uint8_t>& body, std::size_t at);   // 0 past the end
uint32_t ReadU32(const std::vector<uint8_t>& body, std::size_t at);
// The text of a fixed-width field up to its first NUL, never past the field or the body.
std::string ReadText(const std::vector<uint8_t>& body, std::size_t at, std::size_t width);

}  // namespace peer
