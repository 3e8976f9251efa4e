/*
 * Tests the receive ring that turns a byte stream into frames of an 8-byte head (magic, type,
 * length) and a body. WriteBuffer() takes pieces of any cut, and GetAVLTFrame() or
 * GetAVLTFrameView() then yields one whole frame per call: a positive length, 0 when more bytes
 * are needed, -1 when bytes were thrown away. Most tests take frames through Take() both as a copy
 * and in place, since the two ways must agree. Others cover refused pieces, frames near the end of
 * the block, a reset from another thread and the log lines written on loss.
 */
#include "foundation/CQDBuffer.h"
#include "foundation/CQDLogManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/Cp936.h"
#include "support/TestSupport.h"
#include "TestFrames.h"

using test_frames::Frame;

namespace {

// One scripted step: write a piece, or take a frame; then the ring holds `held` bytes.
struct Step {
    enum { WRITE, TAKE } op;
    std::string bytes;       // the piece written, or the frame expected (TAKE with result > 0)
    int result;
    int held;
};

// A script of steps on one ring. It is run twice, once for each way of taking frames, and each run
// starts with an empty ring.
struct RingCase {
    const char* name;
    std::vector<Step> steps;
};

// Takes the next frame the way the receive threads do (in place) or as a zero-terminated copy; the frame's
// bytes go to `got`.
int Take(CQDBuffer& ring, bool inPlace, std::string& got)
{
    got.clear();
    if (inPlace) {
        std::span<const uint8_t> frame;
        const int result = ring.GetAVLTFrameView(frame, kMaxFrame);
        // Without a frame the view must be empty too, so that a caller never sees bytes of an
        // earlier frame.
        EXPECT_EQ(frame.size(), result > 0 ? static_cast<size_t>(result) : 0u);
        got.assign(reinterpret_cast<const char*>(frame.data()), frame.size());
        return result;
    }
    // One byte more than the longest frame leaves room for the terminator. The filler is not zero,
    // so the check below proves that the ring wrote it.
    std::vector<char> out(kMaxFrame + 1, 'z');
    const int result = ring.GetAVLTFrame(out.data(), kMaxFrame);
    if (result > 0) {
        EXPECT_EQ(out[static_cast<size_t>(result)], '\0');   // zero-terminated
        got.assign(out.data(), static_cast<size_t>(result));
    }
    // With 0 or -1, got stays empty, which is what the TAKE steps expect with those results.
    return result;
}

}  // namespace

TEST(CQDBuffer, FrameHeadIsMagicTypeAndLengthLittleEndian)
{
    // Type 191 is 0xBF and is stored low byte first, as BF 00. The length counts the body alone,
    // so an empty frame has length 0 and still takes 8 bytes.
    EXPECT_EQ(Frame(191, ""), test_frames::Hex("56 4C 54 20 BF 00 00 00"));
    EXPECT_EQ(Frame(0x1234, std::string(0x0102, 'x')).substr(0, 8), test_frames::Hex("56 4C 54 20 34 12 02 01"));
    VLT_FRAME_HEAD head{};
    // A raw copy of 8 bytes has to fill the struct correctly, so its fields must lie in wire order
    // without padding between them.
    std::memcpy(&head, test_frames::Hex("56 4C 54 20 34 12 02 01").data(), 8);
    uint32_t magic;
    std::memcpy(&magic, head.magic, 4);
    EXPECT_EQ(magic, kVltMagic);
    EXPECT_EQ(head.wType, 0x1234);
    EXPECT_EQ(head.wLength, 0x0102);
}

TEST(CQDBuffer, CutsFramesOutOfPiecesAsTheyArrive)
{
    const std::string ping = Frame(191, "");
    const std::string msg = Frame(117, "hello");
    // The length bytes 40 9C read as 0x9C40 = 40,000. With the head that makes 40,008 bytes, over
    // the limit of 32,767.
    const std::string tooLong = test_frames::Hex("56 4C 54 20 01 00 40 9C");   // 40,000-byte body: can never fit
    const std::string longest = Frame(7, std::string(kMaxFrame - kVltHeadSize, 'L'));   // 32,767 bytes in all
    // F8 7F is 0x7FF8 = 32,760, and 8 more for the head gives 32,768. The limit applies to head
    // and body together.
    const std::string oneOver = test_frames::Hex("56 4C 54 20 07 00 F8 7F");          // 32,768 bytes in all
    // Results and held counts show what each call discards. After an oversized head, 36 bytes
    // shrink to 8: the head and the 20 bytes behind it go, up to the next magic. Junk before a
    // magic is dropped silently, even if the frame is incomplete, as when 11 bytes shrink to the 4
    // of the magic. A zero byte within the junk costs the whole ring, including the good frame
    // behind it: 18 bytes go to 0 with -1.
    const RingCase cases[] = {
        {"one empty frame", {{Step::WRITE, ping, 8, 8}, {Step::TAKE, ping, 8, 0}, {Step::TAKE, "", 0, 0}}},
        {"pieces of 5 and 3",
         {{Step::WRITE, ping.substr(0, 5), 5, 5},
          {Step::TAKE, "", 0, 5},
          {Step::WRITE, ping.substr(5), 3, 8},
          {Step::TAKE, ping, 8, 0}}},
        {"two frames in one piece",
         {{Step::WRITE, msg + ping, 21, 21}, {Step::TAKE, msg, 13, 8}, {Step::TAKE, ping, 8, 0}}},
        {"junk before the magic", {{Step::WRITE, "abc" + msg, 16, 16}, {Step::TAKE, msg, 13, 0}}},
        {"junk holding a zero empties the ring",
         {{Step::WRITE, std::string("ab\0cd", 5) + msg, 18, 18}, {Step::TAKE, "", -1, 0}}},
        {"frame one byte at a time", {}},   // filled below
        {"incomplete body waits", {{Step::WRITE, msg.substr(0, 10), 10, 10}, {Step::TAKE, "", 0, 10}}},
        {"length that can never fit is dropped at once and the next frame follows",
         {{Step::WRITE, tooLong + std::string(20, '\0') + ping, 36, 36},
          {Step::TAKE, "", -1, 8},
          {Step::TAKE, ping, 8, 0}}},
        {"junk before a frame still arriving: the junk goes, the frame waits",
         {{Step::WRITE, "abc" + msg.substr(0, 9), 12, 12},
          {Step::TAKE, "", 0, 9},
          {Step::WRITE, msg.substr(9), 4, 13},
          {Step::TAKE, msg, 13, 0}}},
        {"junk before fewer than 8 bytes of a head", {{Step::WRITE, "abcdefgVLT ", 11, 11}, {Step::TAKE, "", 0, 4}}},
        {"no magic at all empties the ring", {{Step::WRITE, "abcdefghijk", 11, 11}, {Step::TAKE, "", -1, 0}}},
        {"the longest frame in two pieces",
         {{Step::WRITE, longest.substr(0, 20000), 20000, 20000},
          {Step::TAKE, "", 0, 20000},
          {Step::WRITE, longest.substr(20000) + ping, kMaxFrame - 20000 + 8, kMaxFrame - 20000 + 8 + 20000},
          {Step::TAKE, longest, kMaxFrame, 8},
          {Step::TAKE, ping, 8, 0}}},
        {"one byte over the longest is dropped",
         {{Step::WRITE, oneOver + std::string(100, 'o') + ping, 116, 116},
          {Step::TAKE, "", -1, 8},
          {Step::TAKE, ping, 8, 0}}},
        {"piece as large as the ring is refused", {{Step::WRITE, std::string(CQDBuffer::kSize, 'x'), 0, 0}}},
        {"piece one byte smaller is taken", {{Step::WRITE, std::string(CQDBuffer::kSize - 1, 'x'), CQDBuffer::kSize - 1, CQDBuffer::kSize - 1}}},
    };
    for (const auto& c : cases) {
        std::vector<Step> steps = c.steps;
        if (std::string(c.name) == "frame one byte at a time") {
            // Builds 13 writes of one byte. After each but the last, a take must return 0 and
            // leave the bytes held so far; the final take gets all 13.
            for (size_t i = 0; i < msg.size(); ++i) {
                steps.push_back({Step::WRITE, msg.substr(i, 1), 1, static_cast<int>(i + 1)});
                if (i + 1 < msg.size()) steps.push_back({Step::TAKE, "", 0, static_cast<int>(i + 1)});
            }
            steps.push_back({Step::TAKE, msg, 13, 0});
        }
        for (const bool inPlace : {false, true}) {
            // A fresh ring for each way, so that neither read position nor leftovers carry over
            // from the previous run.
            auto ring = std::make_unique<CQDBuffer>();
            std::string got;
            int i = 0;
            for (const auto& s : steps) {
                // Names the case, the way of taking and the step in a failure message, as all the
                // scripts share the same checks.
                SCOPED_TRACE(std::string(c.name) + (inPlace ? " in place" : " copied") + " step " + std::to_string(i++));
                if (s.op == Step::WRITE) {
                    EXPECT_EQ(ring->WriteBuffer(s.bytes.data(), static_cast<int>(s.bytes.size())), s.result);
                } else {
                    EXPECT_EQ(Take(*ring, inPlace, got), s.result);
                    EXPECT_EQ(got, s.bytes);
                }
                // Checked after writes and takes alike, so a step that returns the right result
                // but drops or keeps too many bytes still fails.
                EXPECT_EQ(ring->GetBufferSize(), s.held);
            }
        }
    }
}

TEST(CQDBuffer, HundredAndFirstRefusedPieceEmptiesTheRing)
{
    auto ring = std::make_unique<CQDBuffer>();
    // A frame head announcing 28,672 bytes of body, of which only part has come: the ring is nearly full.
    const std::string partial = std::string("VLT ") + test_frames::Hex("01 00 00 70") + std::string(20000, 'b') +
                                std::string(40000, 'c');
    // 8 + 20,000 + 40,000 = 60,008 bytes. No frame is taken in this test, so they stay put and
    // another 10,000 bytes cannot fit.
    ASSERT_EQ(ring->WriteBuffer(partial.data(), static_cast<int>(partial.size())), static_cast<int>(partial.size()));
    const std::string piece(10000, 'c');
    for (int i = 1; i <= 100; ++i) {
        // A refused piece is dropped whole: the result is 0, the drop count rises by one, and the
        // held bytes stay as they were.
        ASSERT_EQ(ring->WriteBuffer(piece.data(), 10000), 0);
        ASSERT_EQ(ring->GetDropCount(), i);
        ASSERT_EQ(ring->GetBufferSize(), static_cast<int>(partial.size()));
    }
    // The piece that triggers the emptying is itself lost, as the result 0 shows. The drop count
    // starts again from 0, and the same piece is accepted on the next call.
    EXPECT_EQ(ring->WriteBuffer(piece.data(), 10000), 0);   // the 101st
    EXPECT_EQ(ring->GetBufferSize(), 0);
    EXPECT_EQ(ring->GetDropCount(), 0);
    EXPECT_EQ(ring->WriteBuffer(piece.data(), 10000), 10000);
}

TEST(CQDBuffer, FrameAcrossTheEndOfTheRingComesOutWhole)
{
    auto ring = std::make_unique<CQDBuffer>();
    std::vector<char> out(kMaxFrame + 1);
    const std::string filler = Frame(2, std::string(992, 'f'));   // 1,000 bytes
    std::string first;
    for (int i = 0; i < 69; ++i) first += filler;
    ASSERT_EQ(ring->WriteBuffer(first.data(), 69000), 69000);
    // Draining moves the read position forward by 69,000 bytes while the ring becomes empty, which
    // sets up the crossing below.
    for (int i = 0; i < 69; ++i) ASSERT_EQ(ring->GetAVLTFrame(out.data(), kMaxFrame), 1000);
    ASSERT_EQ(ring->GetBufferSize(), 0);
    // The read position now stands 632 bytes before the end; both frames cross it.
    std::string body(3000, '\0');
    // The alphabet pattern makes a wrongly joined or shifted part visible; a body of one repeated
    // letter would hide it.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('A' + i % 26);
    const std::string crossing = Frame(300, body) + Frame(301, "tail");
    ASSERT_EQ(ring->WriteBuffer(crossing.data(), static_cast<int>(crossing.size())), static_cast<int>(crossing.size()));
    // 8 + 3,000 bytes, far more than the 632 left before the end. The 12-byte frame after it
    // checks that the read position is right once the long one is out.
    ASSERT_EQ(ring->GetAVLTFrame(out.data(), kMaxFrame), 3008);
    EXPECT_EQ(std::string(out.data(), 3008), Frame(300, body));
    ASSERT_EQ(ring->GetAVLTFrame(out.data(), kMaxFrame), 12);
    EXPECT_EQ(std::string(out.data(), 12), Frame(301, "tail"));
}

TEST(CQDBuffer, PartialFrameAtTheEndOfTheBlockComesOutWholeAfterTheNextPiece)
{
    const std::string filler = Frame(2, std::string(992, 'f'));   // 1,000 bytes
    std::string body(3000, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('A' + i % 26);
    const std::string big = Frame(300, body);
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "copied");
        auto ring = std::make_unique<CQDBuffer>();
        std::string first;
        for (int i = 0; i < 68; ++i) first += filler;
        first += filler.substr(0, 500);   // the held bytes end 1,132 bytes before the end of the block
        ASSERT_EQ(ring->WriteBuffer(first.data(), 68500), 68500);
        std::string got;
        for (int i = 0; i < 68; ++i) ASSERT_EQ(Take(*ring, inPlace, got), 1000);
        // The 500 bytes left are half a filler frame. Taking returns 0 and must keep them for the
        // next piece.
        ASSERT_EQ(Take(*ring, inPlace, got), 0);
        ASSERT_EQ(ring->GetBufferSize(), 500);
        // 3,508 more bytes do not fit behind the held 500: those move to the start of the block first.
        const std::string rest = filler.substr(500) + big;
        // The other 500 bytes of the filler and the 3,008-byte frame make 3,508, while only 1,132
        // bytes are left at the end of the block.
        ASSERT_EQ(ring->WriteBuffer(rest.data(), static_cast<int>(rest.size())), 3508);
        ASSERT_EQ(ring->GetBufferSize(), 4008);
        ASSERT_EQ(Take(*ring, inPlace, got), 1000);
        EXPECT_EQ(got, filler);
        ASSERT_EQ(Take(*ring, inPlace, got), 3008);
        // Taken in place, the frame has to be one unbroken run of bytes, because a span cannot
        // describe two parts.
        EXPECT_EQ(got, big);
        EXPECT_EQ(ring->GetBufferSize(), 0);
    }
}

TEST(CQDBuffer, FrameLentInPlaceOutlivesAResetFromAnotherThread)
{
    // The socket's close resets the ring from another thread while the receive thread handles a frame.
    auto ring = std::make_unique<CQDBuffer>();
    const std::string msg = Frame(117, "hello");
    const std::string both = msg + Frame(191, "");
    ASSERT_EQ(ring->WriteBuffer(both.data(), static_cast<int>(both.size())), 21);
    std::span<const uint8_t> frame;
    ASSERT_EQ(ring->GetAVLTFrameView(frame, kMaxFrame), 13);
    std::thread closer([&] { ring->Reset(); });
    // Joining first makes sure the reset has finished before the lent bytes are read, so the check
    // covers the time after it.
    closer.join();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame.data()), frame.size()), msg);
    // The held count drops to 0 at once, although the lent frame is still readable.
    EXPECT_EQ(ring->GetBufferSize(), 0);
    EXPECT_EQ(ring->GetAVLTFrameView(frame, kMaxFrame), 0);   // the frame behind it went with the reset
    EXPECT_TRUE(frame.empty());
    // The next connection's bytes start afresh.
    const std::string next = Frame(3, "again");
    ASSERT_EQ(ring->WriteBuffer(next.data(), static_cast<int>(next.size())), 13);
    std::thread([&] { ring->Reset(); }).join();
    // The same 13 bytes were written just before the reset. Had they survived it, the take below
    // would leave 13 bytes held instead of 0.
    ASSERT_EQ(ring->WriteBuffer(next.data(), static_cast<int>(next.size())), 13);
    ASSERT_EQ(ring->GetAVLTFrameView(frame, kMaxFrame), 13);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame.data()), frame.size()), next);
    EXPECT_EQ(ring->GetBufferSize(), 0);
}

TEST(CQDBuffer, RandomPiecesOfAFrameStreamGiveEveryFrameInOrder)
{
    // A fixed seed gives the same frames and cuts on each run. The generator is not restarted
    // between the two passes, so the copied pass sees other piece sizes than the one in place.
    std::mt19937 rng(7);
    std::string stream;
    std::vector<std::string> sent;
    for (int i = 0; i < 300; ++i) {
        // Bodies have 0 to 8,999 bytes of a single lower-case letter, so the upper-case magic
        // never turns up inside one.
        std::string body(rng() % 9000, static_cast<char>('a' + i % 26));
        sent.push_back(Frame(static_cast<uint16_t>(i), body));
        stream += sent.back();
    }
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "copied");
        auto ring = std::make_unique<CQDBuffer>();
        std::vector<std::string> got;
        std::string frame;
        size_t pos = 0;
        while (pos < stream.size()) {
            const size_t n = std::min<size_t>(1 + rng() % 20000, stream.size() - pos);
            // Frames are drained after each piece, so at most 9,007 bytes of an unfinished one
            // remain. With a piece of up to 20,000 that is 29,007, which the ring must take in
            // full.
            ASSERT_EQ(ring->WriteBuffer(stream.data() + pos, static_cast<int>(n)), static_cast<int>(n));
            pos += n;
            int len;
            while ((len = Take(*ring, inPlace, frame)) > 0) got.push_back(frame);
            // The drain has to end with 0, meaning more bytes are needed; -1 would mean that part
            // of a sound stream was thrown away.
            ASSERT_EQ(len, 0);
        }
        EXPECT_EQ(got, sent);
    }
}

TEST(CQDBuffer, LossesAreLoggedOnTheErrorChannel)
{
    testing_support::TempDir dir;
    // The logger must be running before the ring loses anything, since lines written earlier go
    // nowhere.
    CQDLogManager::InitLog(dir.Path());
    auto ring = std::make_unique<CQDBuffer>();
    std::vector<char> out(kMaxFrame + 1);
    const std::string tooLong = test_frames::Hex("56 4C 54 20 01 00 40 9C");
    // The head alone is enough for the ring to drop the frame; it does not wait for a body.
    ring->WriteBuffer(tooLong.data(), 8);
    EXPECT_EQ(ring->GetAVLTFrame(out.data(), kMaxFrame), -1);
    // 14 bytes without a magic and with a zero among them, which makes the ring empty itself and
    // log a second kind of line.
    const std::string junk = std::string("x\0yz", 4) + std::string(10, 'q');
    ring->WriteBuffer(junk.data(), static_cast<int>(junk.size()));
    EXPECT_EQ(ring->GetAVLTFrame(out.data(), kMaxFrame), -1);
    CQDLogManager::UninitLog();

    std::string log;
    // The file name carries the date, so the folder is searched instead of building the name from
    // today's clock.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path() + "/Log/Error")) {
        log += testing_support::ReadFile(e.path().string());
    }
    EXPECT_NE(log.find("CQDBuffer::GetAVLTFrame frame of 40008 bytes type 1 exceeds 32767, dropped"), std::string::npos);
    // The log is GBK like the rest of the program's text: a reader sees the full-width marks, not mojibake.
    EXPECT_NE(log.find(platform::Utf8StdToGbk("CQDBuffer::GetAVLTFrame return 5 ，CanReadNum：")), std::string::npos);
}
