// CMD5 — MD5 digests (RFC 1321) of memory and of files. Pictures are named by the digest of their
// content and transferred files are checked with it.
//
// GetDigest() finalises a copy of the state, so Update() may continue the same message afterwards; the
// digest is cached until the next Update(). ToString() is 32 lower-case hex digits.
//
// Threads: each caller uses its own instance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

class CMD5 {
public:
    CMD5();
    CMD5(const void* data, size_t length);

    void Reset();
    void Update(const void* data, size_t length);
    void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
    // Reads the stream in 65,536-byte pieces to its end, then closes it.
    void UpdateFromFile(std::ifstream& stream);
    // Opens the file (GBK path) and hashes it; false when it cannot be opened or read.
    bool UpdateFromFile(const std::string& path);

    const uint8_t* GetDigest();     // 16 bytes, owned by the object
    std::string ToString();

private:
    void Transform(const uint8_t block[64]);
    void Finalize();

    uint32_t m_state[4];
    uint32_t m_count[2];            // bit count, low and high
    uint8_t m_buffer[64];
    uint8_t m_digest[16];
    bool m_finalized;
};
