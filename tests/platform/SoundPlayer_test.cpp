#include "platform/SoundPlayer.h"

#include <canberra.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

using namespace platform;
using testing_support::TempDir;

namespace {

// A short valid WAVE file: 16-bit mono silence.
std::string Wave(int samples)
{
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    const std::string data(static_cast<std::size_t>(samples) * 2, '\0');
    return "RIFF" + u32(36 + static_cast<uint32_t>(data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
           u32(8000) + u32(16000) + u16(2) + u16(16) + "data" + u32(static_cast<uint32_t>(data.size())) + data;
}

TEST(CanberraSoundPlayer, PlaysOnTheNullDeviceAndReportsBadFiles)
{
    TempDir dir;
    testing_support::WriteFile(dir / "ok.wav", Wave(800));
    testing_support::WriteFile(dir / "bad.wav", "not a sound");
    CanberraSoundPlayer player("null");
    const struct { std::string path; int want; } cases[] = {
        {dir / "ok.wav", CA_SUCCESS},
        {dir / "missing.wav", CA_ERROR_NOTFOUND},
        {dir / "bad.wav", CA_ERROR_CORRUPT},
    };
    for (const auto& c : cases) {
        player.PlayFile(c.path);
        ASSERT_TRUE(player.WaitIdle(20000));
        EXPECT_EQ(player.LastResult(), c.want) << c.path;
    }
    player.PlayResource("sounds/not-embedded.wav");
    ASSERT_TRUE(player.WaitIdle(20000));
    EXPECT_EQ(player.LastResult(), CA_ERROR_NOTFOUND);
}

// Players made and ended one after another on several threads, each ending right after its sound: the sound
// library's own playing threads may still be running when a player ends, and must not be pulled from under
// them (the process crashed about once in 2,400 such players).
TEST(CanberraSoundPlayer, PlayersEndingRightAfterTheirSoundLeaveTheProcessWhole)
{
    TempDir dir;
    testing_support::WriteFile(dir / "ok.wav", Wave(80));
    std::atomic<int> played{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                CanberraSoundPlayer player("null");
                player.PlayFile(dir / "ok.wav");
                if (player.WaitIdle(20000) && player.LastResult() == CA_SUCCESS) ++played;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(played.load(), 8000);
}

TEST(CanberraSoundPlayer, NeverBlocksTheCaller)
{
    TempDir dir;
    testing_support::WriteFile(dir / "ok.wav", Wave(8000));
    CanberraSoundPlayer player;   // the default device: there is none on a test machine
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) player.PlayFile(dir / "ok.wav");   // more than the queue keeps
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));   // a blocked call takes seconds
    EXPECT_TRUE(player.WaitIdle(20000));
}

}  // namespace
