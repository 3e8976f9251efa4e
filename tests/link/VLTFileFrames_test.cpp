// The bytes of the newer file link: the requests as they go on the wire, the block reader's bounds, the part
// split of a transfer and the reduction of a peer's file name to one safe component.
#include <gtest/gtest.h>

#include "link/VLTFileFrames.h"
#include "support/TestSupport.h"

namespace {

using testing_support::Bytes;

std::vector<uint8_t> Head(uint16_t type, uint16_t length)
{
    return {0x56, 0x4C, 0x54, 0x20, static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8),
            static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
}

TEST(VLTFileFrames, SmallFramesAreByteExact)
{
    EXPECT_EQ(vlt::BuildFileKeepAlive(), Bytes("564C5420 2403 0000"));
    EXPECT_EQ(vlt::BuildFileBlockAck(), Bytes("564C5420 2A03 0000"));
    EXPECT_EQ(vlt::BuildFileStartPos(0x01020304), Bytes("564C5420 2603 0400 04030201"));
}

TEST(VLTFileFrames, LogInRequestLaysOutItsFields)
{
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    const vlt::Frame f = vlt::BuildFileLoginRequest("Alice", "BOB_WITH_A_LONG_NAME", md5, 1, "/tmp/x.bin", 2, 1,
                                                    0x00200000, 0x02100000);
    std::vector<uint8_t> want = Head(801, 372);
    std::vector<uint8_t> body(372, 0);
    std::memcpy(body.data(), "alice", 5);
    std::memcpy(body.data() + 12, "bob_with_a_", 11);           // 11 characters, lower-cased, terminated
    std::memcpy(body.data() + 24, md5.data(), 32);              // no terminator
    body[56] = 1;
    std::memcpy(body.data() + 60, "/tmp/x.bin", 10);
    body[360] = 2;
    body[362] = 1;
    body[364 + 2] = 0x20;
    body[368 + 2] = 0x10;
    body[368 + 3] = 0x02;
    want.insert(want.end(), body.begin(), body.end());
    EXPECT_EQ(f, want);
}

// The frame of a block as the sender writes it in place: fresh, and in a buffer that held another block
// (a longer one, another digest): every byte of the heads is written again, none is left from before.
TEST(VLTFileFrames, BlockHeadAndItsReader)
{
    const std::string md5 = "ffffffffffffffffffffffffffffffff";
    const std::vector<uint8_t> data = {1, 2, 3};
    std::vector<uint8_t> want = Head(805, 51);
    for (char c : md5) want.push_back(static_cast<uint8_t>(c));
    for (uint8_t b : {3, 0, 5, 0, 0, 0, 4, 0, 0, 0, 0x00, 0x40, 0, 0, 3, 0, 1, 2, 3}) want.push_back(b);
    std::vector<uint8_t> shortDigest = want;   // a digest text of three characters: zeros after it
    std::memcpy(shortDigest.data() + 8, "abc", 3);
    std::fill(shortDigest.begin() + 11, shortDigest.begin() + 40, 0);
    const struct { const char* what; std::vector<char> before; std::string md5; const std::vector<uint8_t>& bytes; } cases[] = {
        {"fresh", {}, md5, want},
        {"after a whole block", std::vector<char>(8 + 48 + 4096, '\x5A'), md5, want},
        {"after another digest", std::vector<char>(8 + 51, '\x5A'), "abc", shortDigest},
    };
    for (const auto& c : cases) {
        std::vector<char> frame = c.before;
        char* at = vlt::PrepareFileBlock(frame, c.md5, 3, 5, 4, 0x4000, static_cast<uint16_t>(data.size()));
        ASSERT_EQ(at, frame.data() + 8 + 48) << c.what;
        std::memcpy(at, data.data(), data.size());
        EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.end()), c.bytes) << c.what;
    }
    // A block is at most 4,096 bytes.
    std::vector<char> longest;
    vlt::PrepareFileBlock(longest, md5, 0, 1, 0, 0, 5000);
    EXPECT_EQ(longest.size(), 8u + 48 + 4096);

    const vlt::Frame f = want;
    vlt::FileBlockView view;
    ASSERT_TRUE(vlt::ReadFileBlock(std::span<const uint8_t>(f).subspan(8), view));
    EXPECT_EQ(view.md5, md5);
    EXPECT_EQ(view.partIndex, 3);
    EXPECT_EQ(view.blockCount, 5u);
    EXPECT_EQ(view.blockIndex, 4u);
    EXPECT_EQ(view.data.size(), 3u);
    // A length above what came, or above 4,096, is refused; so is a body shorter than its head.
    std::vector<uint8_t> body(f.begin() + 8, f.end());
    body[46] = 4;
    EXPECT_FALSE(vlt::ReadFileBlock(body, view));
    std::vector<uint8_t> big(48 + 4097, 0);
    big[46] = 0x01;
    big[47] = 0x10;
    EXPECT_FALSE(vlt::ReadFileBlock(big, view));
    EXPECT_FALSE(vlt::ReadFileBlock(std::vector<uint8_t>(47, 0), view));
}

TEST(VLTFileFrames, PartsOfATransfer)
{
    const struct {
        uint32_t size;
        std::vector<uint32_t> sizes;
    } cases[] = {
        {200000000u, {67108864u, 67108864u, 65782272u}},
        {67108865u, {34603008u, 32505857u}},
        {1000000000u, {200278016u, 200278016u, 200278016u, 200278016u, 198887936u}},
        {67108864u, {67108864u}},
        {1u, {1u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const uint16_t n = vlt::GetTransLinkCount(c.size);
        ASSERT_EQ(n, c.sizes.size());
        uint32_t size = 0, offset = 0, expectOffset = 0;
        for (uint16_t i = 0; i < n; ++i) {
            vlt::GetPartSizeAndOffset(c.size, n, i, size, offset);
            EXPECT_EQ(size, c.sizes[i]) << i;
            EXPECT_EQ(offset, expectOffset) << i;
            expectOffset += size;
        }
        EXPECT_EQ(expectOffset, c.size);
    }
    EXPECT_EQ(vlt::GetTransLinkCount(0), 0);
    EXPECT_EQ(vlt::GetTransLinkCount(4000000000u), 5);
}

TEST(VLTFileFrames, PeerNamesKeepOnlyASafeLastComponent)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a.jpg", "a.jpg"},
        {"C:\\Users\\x\\b.png", "b.png"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\x", "x"},
        {"dir/", ""},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"C:x", ""},
        {"a\nb", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(vlt::SafeFileNameComponent(c.in), c.out) << c.in;
}

}  // namespace

TEST(VLTFileFrames, VersionCheckAndUpdateBlockRequestsAreByteExact)
{
    // 901: the version's first 16 bytes without a terminator, then 1 (not asked by the user) or 0.
    EXPECT_EQ(vlt::BuildVersionCheckRequest("3.6.5", true),
              Bytes("564C5420 8503 1400 332E362E35 0000000000000000000000 01000000"));
    EXPECT_EQ(vlt::BuildVersionCheckRequest("3.6.5", false),
              Bytes("564C5420 8503 1400 332E362E35 0000000000000000000000 00000000"));
    EXPECT_EQ(vlt::BuildVersionCheckRequest("0123456789abcdefXYZ", true),
              Bytes("564C5420 8503 1400 30313233343536373839616263646566 01000000"));
    // 903: the wanted block's index.
    EXPECT_EQ(vlt::BuildUpdateBlockRequest(0x0102), Bytes("564C5420 8703 0400 02010000"));
}
