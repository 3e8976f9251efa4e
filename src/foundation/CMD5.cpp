/*
 * Computes the MD5 digest of data that arrives in pieces of any size. Update collects bytes in a
 * 64-byte buffer and runs Transform on each full block, which folds it into the four state words.
 * Asking for the digest pads and finishes a running state that is then restored, so more data may
 * follow; the finished digest is kept until the next Update or Reset makes it stale.
 */
#include "foundation/CMD5.h"

#include <cstring>
#include <fstream>
#include <vector>

#include "platform/FileSystem.h"

namespace {

// n must stay within 1 to 31, since a shift by 32 is undefined; the steps use 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The four rounds' functions and one step: a = b + ((a + f(b, c, d) + x + t) <<< s), written out for every
// one of the 64 steps so that the compiler keeps the words in registers.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// Takes the bits of x where z is 1 and those of y where z is 0.
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// The word and constant are added first: they do not wait for the previous step.
template <uint32_t (*Round)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t, int s)
{
    a += x + t;
    a += Round(b, c, d);
    a = b + Rotl(a, s);
}

// G as two independent terms added (they never share a bit), which shortens the chain.
template <>
inline void Step<G>(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t, int s)
{
    a += x + t;
    a += ~d & c;
    a += d & b;
    a = b + Rotl(a, s);
}

}  // namespace

CMD5::CMD5() { Reset(); }

CMD5::CMD5(const void* data, size_t length)
{
    Reset();
    Update(data, length);
}

void CMD5::Reset()
{
    // In little-endian byte order the four start words read 01 23 45 67 89 ab cd ef and then the
    // same bytes backwards.
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    m_count[0] = m_count[1] = 0;
    std::memset(m_buffer, 0, sizeof m_buffer);
    std::memset(m_digest, 0, sizeof m_digest);
    m_finalized = false;
}

void CMD5::Transform(const uint8_t block[64])
{
    uint32_t x[16];
    // Words are assembled little-endian by shifts, so the result depends neither on the host's
    // byte order nor on the block's alignment: "abc" followed by 0x80 gives 0x80636261.
    for (int i = 0; i < 16; ++i)
        x[i] = static_cast<uint32_t>(block[i * 4]) | (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
               (static_cast<uint32_t>(block[i * 4 + 2]) << 16) | (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    // Round one takes the words in order. The variables change roles from step to step, so each
    // step updates the next of a, d, c, b, and the order of the calls must stay as it is.
    Step<F>(a, b, c, d, x[0], 0xd76aa478u, 7);
    Step<F>(d, a, b, c, x[1], 0xe8c7b756u, 12);
    Step<F>(c, d, a, b, x[2], 0x242070dbu, 17);
    Step<F>(b, c, d, a, x[3], 0xc1bdceeeu, 22);
    Step<F>(a, b, c, d, x[4], 0xf57c0fafu, 7);
    Step<F>(d, a, b, c, x[5], 0x4787c62au, 12);
    Step<F>(c, d, a, b, x[6], 0xa8304613u, 17);
    Step<F>(b, c, d, a, x[7], 0xfd469501u, 22);
    Step<F>(a, b, c, d, x[8], 0x698098d8u, 7);
    Step<F>(d, a, b, c, x[9], 0x8b44f7afu, 12);
    Step<F>(c, d, a, b, x[10], 0xffff5bb1u, 17);
    Step<F>(b, c, d, a, x[11], 0x895cd7beu, 22);
    Step<F>(a, b, c, d, x[12], 0x6b901122u, 7);
    Step<F>(d, a, b, c, x[13], 0xfd987193u, 12);
    Step<F>(c, d, a, b, x[14], 0xa679438eu, 17);
    Step<F>(b, c, d, a, x[15], 0x49b40821u, 22);
    // Round two starts at word 1 and goes on by 5 modulo 16: 1, 6, 11, 0, 5.
    Step<G>(a, b, c, d, x[1], 0xf61e2562u, 5);
    Step<G>(d, a, b, c, x[6], 0xc040b340u, 9);
    Step<G>(c, d, a, b, x[11], 0x265e5a51u, 14);
    Step<G>(b, c, d, a, x[0], 0xe9b6c7aau, 20);
    Step<G>(a, b, c, d, x[5], 0xd62f105du, 5);
    Step<G>(d, a, b, c, x[10], 0x02441453u, 9);
    Step<G>(c, d, a, b, x[15], 0xd8a1e681u, 14);
    Step<G>(b, c, d, a, x[4], 0xe7d3fbc8u, 20);
    Step<G>(a, b, c, d, x[9], 0x21e1cde6u, 5);
    Step<G>(d, a, b, c, x[14], 0xc33707d6u, 9);
    Step<G>(c, d, a, b, x[3], 0xf4d50d87u, 14);
    Step<G>(b, c, d, a, x[8], 0x455a14edu, 20);
    Step<G>(a, b, c, d, x[13], 0xa9e3e905u, 5);
    Step<G>(d, a, b, c, x[2], 0xfcefa3f8u, 9);
    Step<G>(c, d, a, b, x[7], 0x676f02d9u, 14);
    Step<G>(b, c, d, a, x[12], 0x8d2a4c8au, 20);
    // Round three starts at word 5 and goes on by 3 modulo 16.
    Step<H>(a, b, c, d, x[5], 0xfffa3942u, 4);
    Step<H>(d, a, b, c, x[8], 0x8771f681u, 11);
    Step<H>(c, d, a, b, x[11], 0x6d9d6122u, 16);
    Step<H>(b, c, d, a, x[14], 0xfde5380cu, 23);
    Step<H>(a, b, c, d, x[1], 0xa4beea44u, 4);
    Step<H>(d, a, b, c, x[4], 0x4bdecfa9u, 11);
    Step<H>(c, d, a, b, x[7], 0xf6bb4b60u, 16);
    Step<H>(b, c, d, a, x[10], 0xbebfbc70u, 23);
    Step<H>(a, b, c, d, x[13], 0x289b7ec6u, 4);
    Step<H>(d, a, b, c, x[0], 0xeaa127fau, 11);
    Step<H>(c, d, a, b, x[3], 0xd4ef3085u, 16);
    Step<H>(b, c, d, a, x[6], 0x04881d05u, 23);
    Step<H>(a, b, c, d, x[9], 0xd9d4d039u, 4);
    Step<H>(d, a, b, c, x[12], 0xe6db99e5u, 11);
    Step<H>(c, d, a, b, x[15], 0x1fa27cf8u, 16);
    Step<H>(b, c, d, a, x[2], 0xc4ac5665u, 23);
    // Round four starts at word 0 and goes on by 7 modulo 16.
    Step<I>(a, b, c, d, x[0], 0xf4292244u, 6);
    Step<I>(d, a, b, c, x[7], 0x432aff97u, 10);
    Step<I>(c, d, a, b, x[14], 0xab9423a7u, 15);
    Step<I>(b, c, d, a, x[5], 0xfc93a039u, 21);
    Step<I>(a, b, c, d, x[12], 0x655b59c3u, 6);
    Step<I>(d, a, b, c, x[3], 0x8f0ccc92u, 10);
    Step<I>(c, d, a, b, x[10], 0xffeff47du, 15);
    Step<I>(b, c, d, a, x[1], 0x85845dd1u, 21);
    Step<I>(a, b, c, d, x[8], 0x6fa87e4fu, 6);
    Step<I>(d, a, b, c, x[15], 0xfe2ce6e0u, 10);
    Step<I>(c, d, a, b, x[6], 0xa3014314u, 15);
    Step<I>(b, c, d, a, x[13], 0x4e0811a1u, 21);
    Step<I>(a, b, c, d, x[4], 0xf7537e82u, 6);
    Step<I>(d, a, b, c, x[11], 0xbd3af235u, 10);
    Step<I>(c, d, a, b, x[2], 0x2ad7d2bbu, 15);
    Step<I>(b, c, d, a, x[9], 0xeb86d391u, 21);
    // The block's result is added to the state it started from, which chains the blocks together.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void CMD5::Update(const void* data, size_t length)
{
    // Cleared even for an empty update; the next GetDigest then just computes the same digest
    // again.
    m_finalized = false;
    if (data == nullptr || length == 0) return;
    const auto* in = static_cast<const uint8_t*>(data);
    // The count is in bits, so this is the number of bytes waiting in the buffer, 0 to 63.
    size_t index = (m_count[0] >> 3) & 0x3F;
    // The 64-bit sum carries from the low count word into the high one.
    const uint64_t bits = (static_cast<uint64_t>(m_count[1]) << 32 | m_count[0]) + (static_cast<uint64_t>(length) << 3);
    m_count[0] = static_cast<uint32_t>(bits);
    m_count[1] = static_cast<uint32_t>(bits >> 32);
    size_t i = 0;
    const size_t partLen = 64 - index;
    // With 10 bytes waiting and 200 given, 54 complete the buffer, two blocks are taken straight
    // from the input (at 54 and 118), and the last 18 go to the start of the buffer.
    if (length >= partLen) {
        std::memcpy(&m_buffer[index], in, partLen);
        Transform(m_buffer);
        for (i = partLen; i + 63 < length; i += 64) Transform(&in[i]);
        index = 0;
    }
    std::memcpy(&m_buffer[index], &in[i], length - i);
}

void CMD5::UpdateFromFile(std::ifstream& stream)
{
    std::vector<char> piece(65536);
    while (stream) {
        stream.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        // The last, short read puts the stream in a failed state but still delivers bytes, so the
        // count decides here and not the stream's state.
        const std::streamsize got = stream.gcount();
        if (got <= 0) break;
        Update(piece.data(), static_cast<size_t>(got));
    }
    stream.close();
}

bool CMD5::UpdateFromFile(const std::string& path)
{
    // Binary mode keeps line ends as they are stored; a translated CR LF would change the digest.
    std::ifstream stream(platform::ToNativePath(path), std::ios::binary);
    if (!stream.is_open()) return false;
    UpdateFromFile(stream);
    return true;
}

void CMD5::Finalize()
{
    // Works on a copy of the running state, which is put back so that updates may continue.
    uint32_t savedState[4];
    uint32_t savedCount[2];
    uint8_t savedBuffer[64];
    std::memcpy(savedState, m_state, sizeof m_state);
    std::memcpy(savedCount, m_count, sizeof m_count);
    std::memcpy(savedBuffer, m_buffer, sizeof m_buffer);

    // The length is saved before padding, because Update counts the padding bytes as well.
    uint8_t bits[8];
    for (int i = 0; i < 4; ++i) {
        bits[i] = static_cast<uint8_t>(m_count[0] >> (8 * i));
        bits[i + 4] = static_cast<uint8_t>(m_count[1] >> (8 * i));
    }
    static const uint8_t kPadding[64] = {0x80};
    const size_t index = (m_count[0] >> 3) & 0x3F;
    // Padding ends 8 bytes short of a block, leaving room for the length. "abc" gets 53 bytes (3 +
    // 53 + 8 = 64); with 56 bytes waiting a second block is needed and the padding is 64 bytes,
    // the most kPadding has to supply.
    const size_t padLen = index < 56 ? 56 - index : 120 - index;
    Update(kPadding, padLen);
    Update(bits, 8);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) m_digest[i * 4 + k] = static_cast<uint8_t>(m_state[i] >> (8 * k));

    std::memcpy(m_state, savedState, sizeof m_state);
    std::memcpy(m_count, savedCount, sizeof m_count);
    std::memcpy(m_buffer, savedBuffer, sizeof m_buffer);
    // Set last, since the Update calls above clear it.
    m_finalized = true;
}

// The pointer leads into the object: a later Finalize or Reset overwrites the bytes, so copy them
// to keep them.
const uint8_t* CMD5::GetDigest()
{
    if (!m_finalized) Finalize();
    return m_digest;
}

std::string CMD5::ToString()
{
    static const char kHex[] = "0123456789abcdef";
    const uint8_t* d = GetDigest();
    std::string out(32, '0');
    // The high half of each byte comes first: 0xd4 becomes "d4".
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kHex[d[i] >> 4];
        out[2 * i + 1] = kHex[d[i] & 0x0F];
    }
    return out;
}
