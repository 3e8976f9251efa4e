/*
 * Checks the MD5 class against published digests, then against itself. The same message goes in
 * whole through the constructor, byte by byte through Update(), or from a file by path or open
 * stream, and must give one digest each way. Digests are compared as lower-case hex text from
 * ToString().
 */
#include "foundation/CMD5.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/TestSupport.h"

TEST(CMD5, Rfc1321Vectors)
{
    // MD5 works on 64-byte blocks. The 62-character message leaves no room for its padding in the
    // first block, and the 80-character one crosses a block boundary.
    const struct { std::string in, digest; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CMD5(c.in.data(), c.in.size()).ToString(), c.digest) << c.in;
        CMD5 bytewise;   // the same message fed in odd pieces
        for (char ch : c.in) bytewise.Update(&ch, 1);
        EXPECT_EQ(bytewise.ToString(), c.digest) << c.in;
    }
}

TEST(CMD5, DigestCanBeTakenMidway)
{
    CMD5 md5;
    md5.Update("ab");
    const std::string ab = md5.ToString();
    EXPECT_EQ(md5.ToString(), ab);   // twice the same
    EXPECT_EQ(ab, CMD5("ab", 2).ToString());
    // Feeding on after ToString() must continue from "ab" and arrive at the digest of "abc", so
    // taking a digest may not finish or alter the running state.
    md5.Update("c");
    EXPECT_EQ(md5.ToString(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(CMD5, FileDigestEqualsMemoryDigest)
{
    testing_support::TempDir tmp;
    std::string data;
    // 200,000 bytes are exactly 3,125 blocks of 64, so the padding falls in a block of its own.
    for (int i = 0; i < 200000; ++i) data.push_back(static_cast<char>((i * 7919) >> 3));
    ASSERT_TRUE(testing_support::WriteFile(tmp / "f.bin", data));

    CMD5 fromPath;
    ASSERT_TRUE(fromPath.UpdateFromFile(tmp / "f.bin"));
    CMD5 fromStream;
    std::ifstream stream(tmp / "f.bin", std::ios::binary);
    fromStream.UpdateFromFile(stream);
    // UpdateFromFile() closes the stream it was given, so a caller cannot read on from it.
    EXPECT_FALSE(stream.is_open());
    const std::string expected = CMD5(data.data(), data.size()).ToString();
    EXPECT_EQ(fromPath.ToString(), expected);
    EXPECT_EQ(fromStream.ToString(), expected);
    CMD5 missing;
    EXPECT_FALSE(missing.UpdateFromFile(tmp / "missing"));
}
