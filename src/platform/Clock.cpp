#include "platform/Clock.h"

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <sys/prctl.h>

namespace platform {

namespace {

std::mutex g_clockLock;
std::shared_ptr<std::function<int64_t()>> g_clock;   // null: the system clock

constexpr int kNoBias = -200000;
std::atomic<int> g_cachedBias{kNoBias};
std::atomic<int> g_testBias{kNoBias};

int64_t SystemMilliseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int ReadSystemBias()
{
    // localtime_r reads the zone once for the whole process under the C library's own lock; tzset() here
    // would read it again while other threads convert times.
    time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local) == nullptr) return -480;
    if (local.tm_isdst > 0) return -480;
    // The bias is minutes west of UTC; the offset is seconds east.
    return static_cast<int>(-local.tm_gmtoff / 60);
}

}  // namespace

int64_t NowMilliseconds()
{
    std::shared_ptr<std::function<int64_t()>> clock;
    {
        std::lock_guard<std::mutex> guard(g_clockLock);
        clock = g_clock;
    }
    return clock ? (*clock)() : SystemMilliseconds();
}

LocalTime ToLocalTime(int64_t epochMilliseconds)
{
    int64_t ms = epochMilliseconds % 1000;
    int64_t secs = epochMilliseconds / 1000;
    if (ms < 0) {
        ms += 1000;
        secs -= 1;
    }
    time_t t = static_cast<time_t>(secs);
    tm local{};
    LocalTime out;
    if (localtime_r(&t, &local) == nullptr) return out;
    out.year = local.tm_year + 1900;
    out.month = local.tm_mon + 1;
    out.day = local.tm_mday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec;
    out.milliseconds = static_cast<int>(ms);
    out.dayOfWeek = local.tm_wday;
    return out;
}

LocalTime LocalNow()
{
    return ToLocalTime(NowMilliseconds());
}

void SetClockForTest(std::function<int64_t()> clock)
{
    std::lock_guard<std::mutex> guard(g_clockLock);
    g_clock = clock ? std::make_shared<std::function<int64_t()>>(std::move(clock)) : nullptr;
}

int TimeZoneBiasMinutes()
{
    int forced = g_testBias.load();
    if (forced != kNoBias) return forced;
    int bias = g_cachedBias.load();
    if (bias == kNoBias) {
        // Every first caller computes the same value, so the race is harmless.
        bias = ReadSystemBias();
        g_cachedBias.store(bias);
    }
    return bias;
}

void SetTimeZoneBiasForTest(int minutes)
{
    g_testBias.store(minutes);
}

void ClearTimeZoneBiasForTest()
{
    g_testBias.store(kNoBias);
}

void UsePreciseTimers() { ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

}  // namespace platform
