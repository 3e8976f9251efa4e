// Clock — the wall clock as the program reads it: local calendar parts with milliseconds and weekday,
// the current time in milliseconds since 1970 UTC, and the time-zone bias in minutes (UTC = local + bias,
// China is -480). Tests replace the clock and the bias so that dates and midnight roll-overs are exact.
//
// Threads: every function may be called from any thread. The overrides are meant to be set by a test
// before the threads that read them start, but reading them concurrently is safe.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

struct LocalTime {
    int year = 1970;
    int month = 1;          // 1 to 12
    int day = 1;            // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;   // 0 to 999
    int dayOfWeek = 4;      // 0 Sunday to 6 Saturday
};

// Milliseconds since 1970-01-01 00:00:00 UTC, from the injected clock when one is set.
int64_t NowMilliseconds();

// The local calendar parts of NowMilliseconds(), or of a given moment.
LocalTime LocalNow();
LocalTime ToLocalTime(int64_t epochMilliseconds);

// The calling thread's timed waits end as near their deadline as the system can manage, without the slack
// it otherwise adds to gather wake-ups: for a thread that keeps a pace.
void UsePreciseTimers();

// Replaces the clock (epoch milliseconds); an empty function restores the system clock.
void SetClockForTest(std::function<int64_t()> clock);

// The bias in minutes, read once and cached: the zone's standard bias, or -480 when daylight time is in
// force or the zone cannot be read (the rule the stored times were written with).
int TimeZoneBiasMinutes();

// Tests: force a bias (-480, 0, +300, -330 ...) until cleared.
void SetTimeZoneBiasForTest(int minutes);
void ClearTimeZoneBiasForTest();

}  // namespace platform
