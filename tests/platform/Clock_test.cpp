/*
 * Checks that an injected clock and time zone bias replace the system's values until they are
 * cleared.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <ctime>

TEST(Clock, InjectedClockGivesLocalPartsWithMilliseconds)
{
    tm local{};
    local.tm_year = 2024 - 1900;
    // Months count from 0 here, so 1 is February and LocalNow must answer 2.
    local.tm_mon = 1;
    local.tm_mday = 29;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 58;
    local.tm_isdst = -1;
    const int64_t ms = static_cast<int64_t>(mktime(&local)) * 1000 + 987;
    platform::SetClockForTest([ms] { return ms; });
    const platform::LocalTime t = platform::LocalNow();
    // Cleared before the checks, so that the last one reads the system's clock, which is past this
    // date.
    platform::SetClockForTest({});
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 29);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 58);
    EXPECT_EQ(t.milliseconds, 987);
    EXPECT_EQ(t.dayOfWeek, 4);   // a Thursday
    EXPECT_GT(platform::NowMilliseconds(), ms);
}

TEST(Clock, BiasOverrideWinsUntilCleared)
{
    const int system = platform::TimeZoneBiasMinutes();
    platform::SetTimeZoneBiasForTest(-330);
    EXPECT_EQ(platform::TimeZoneBiasMinutes(), -330);
    platform::ClearTimeZoneBiasForTest();
    EXPECT_EQ(platform::TimeZoneBiasMinutes(), system);
}
