/*
 * Checks conversion between calendar text, date parts and a 32-bit count of seconds since 1970
 * UTC, under several fixed time zones. Most tests first set a zone bias, then store a moment
 * through ParseDateTime or SetDateTime, and read it back both as seconds and as local parts. The
 * fixture removes the bias afterwards, because it belongs to the class and not to one value. The
 * remaining tests cover refused input, a year-by-year comparison with the C library, and span
 * arithmetic.
 */
#include "foundation/CTimeValue.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

class TimeTest : public ::testing::Test {
protected:
    // The bias is static, so one left set would shift the local parts read by whichever test runs
    // next. TearDown also runs after a failed ASSERT.
    void TearDown() override { CTimeValue::ClearTimeZoneBiasForTest(); }
};

// Expected local parts, in the order the table rows list them; weekday runs from 1 for Sunday to 7
// for Saturday.
struct PartsRow {
    int year, month, day, hour, minute, second, weekday;
};

// Uses EXPECT throughout, so one wrong part does not hide the others; the text in what tells which
// table row failed.
void ExpectParts(const CTimeValue& t, const PartsRow& p, const std::string& what)
{
    EXPECT_EQ(t.GetYear(), p.year) << what;
    EXPECT_EQ(t.GetMonth(), p.month) << what;
    EXPECT_EQ(t.GetDay(), p.day) << what;
    EXPECT_EQ(t.GetHour(), p.hour) << what;
    EXPECT_EQ(t.GetMinute(), p.minute) << what;
    EXPECT_EQ(t.GetSecond(), p.second) << what;
    EXPECT_EQ(t.GetDayOfWeek(), p.weekday) << what;
}

}  // namespace

TEST_F(TimeTest, ChinaTimeTable)
{
    // The bias is in minutes and is added to local time to get UTC, so -480 means eight hours
    // ahead: value 0 reads as 08:00.
    CTimeValue::SetTimeZoneBiasForTest(-480);
    EXPECT_EQ(CTimeValue().GetTime(), 1);
    ExpectParts(CTimeValue(0), {1970, 1, 1, 8, 0, 0, 5}, "value 0");

    // Rows mix separators and unpadded numbers. For the first, 23:59:59 local is 15:59:59 UTC,
    // giving 1709222399.
    const struct { const char* text; int32_t value; PartsRow parts; } cases[] = {
        {"2024-02-29 23:59:59", 1709222399, {2024, 2, 29, 23, 59, 59, 5}},
        {"2024/8/15 12:30:05", 1723696205, {2024, 8, 15, 12, 30, 5, 5}},
        {"2024-08-15 12-30-05", 1723696205, {2024, 8, 15, 12, 30, 5, 5}},
        {"2024-02-31 00:00:00", 1709308800, {2024, 3, 2, 0, 0, 0, 7}},   // 31 February runs into March
        {"2023-02-31 00:00:00", 1677772800, {2023, 3, 3, 0, 0, 0, 6}},
        {"2000-03-01 00:00:00", 951840000, {2000, 3, 1, 0, 0, 0, 4}},
        {"2024-09-01 10:00:00", 1725156000, {2024, 9, 1, 10, 0, 0, 1}},   // a Sunday is 1
        {"1970-01-01 07:00:00", 0, {1970, 1, 1, 8, 0, 0, 5}},             // before 1970 UTC: 0
        {"1970-01-01 08:00:00", 0, {1970, 1, 1, 8, 0, 0, 5}},
        {"2038-01-19 11:14:07", 2147483647, {2038, 1, 19, 11, 14, 7, 3}}, // the last 32-bit second
    };
    for (const auto& c : cases) {
        // Starts out as 1, so the rows expecting 0 prove that parsing stored a 0 and did not
        // merely leave the value alone.
        CTimeValue t;
        t.ParseDateTime(c.text);
        EXPECT_EQ(t.GetTime(), c.value) << c.text;
        ExpectParts(t, c.parts, c.text);
    }
}

TEST_F(TimeTest, OutOfRangeLeavesTheValue)
{
    CTimeValue::SetTimeZoneBiasForTest(-480);
    // Days are checked against 1 to 31 without regard to the month: 32 is refused here, while 31
    // February is accepted above and rolls over. The row 2038-01-19 11:14:08 is one second past
    // the last value that fits.
    const struct { int y, mo, d, h, mi, s; } bad[] = {
        {1969, 12, 31, 0, 0, 0}, {2039, 1, 1, 0, 0, 0}, {2024, 0, 1, 0, 0, 0}, {2024, 13, 1, 0, 0, 0},
        {2024, 1, 0, 0, 0, 0},   {2024, 1, 32, 0, 0, 0}, {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, 0, 60, 0},
        {2024, 1, 1, 0, 0, 60},  {2038, 1, 19, 11, 14, 8}, {2038, 12, 31, 23, 59, 59},   // past 2^31-1
    };
    for (const auto& b : bad) {
        // 12345 is an arbitrary marker; finding it again shows that a refused date changes
        // nothing.
        CTimeValue t(12345);
        EXPECT_EQ(t.SetDateTime(b.y, b.mo, b.d, b.h, b.mi, b.s), 0) << b.y << "-" << b.mo << "-" << b.d;
        EXPECT_EQ(t.GetTime(), 12345);
    }
    // Texts refused whole: nothing usable, or a part whose digit run is longer than any date part has (a
    // damaged history line; the run would otherwise overflow as it is multiplied up).
    for (const char* text : {"garbage", "2026-12-13 05:44444444444444444", "99999999999-01-01 00:00:00",
                             "2024-01-01 00:00:000000000000000000001", "02024-01-01 00:00:00"}) {
        CTimeValue t(12345);
        EXPECT_EQ(t.ParseDateTime(text), 0) << text;
        EXPECT_EQ(t.GetTime(), 12345) << text;
    }
}

TEST_F(TimeTest, OtherZonesReadBackWhatTheyWrote)
{
    // Minute and second are local: in India (-330) "12:30:05" reads back as 12:30:05, not 12:00:05.
    const struct { int bias; const char* text; int32_t value; PartsRow parts; } cases[] = {
        {0, "2024-02-29 23:59:59", 1709251199, {2024, 2, 29, 23, 59, 59, 5}},
        {300, "2024-02-29 23:59:59", 1709269199, {2024, 2, 29, 23, 59, 59, 5}},
        {-330, "2024-02-29 23:59:59", 1709231399, {2024, 2, 29, 23, 59, 59, 5}},
        {-330, "2024-08-15 12:30:05", 1723705205, {2024, 8, 15, 12, 30, 5, 5}},
        {-345, "2024-08-15 00:15:00", 1723660200, {2024, 8, 15, 0, 15, 0, 5}},
    };
    for (const auto& c : cases) {
        // Seconds are the local time read as UTC plus bias times 60: for 300, 1709251199 + 18000 =
        // 1709269199. The -345 row falls on the previous day in UTC, so its date must come from
        // local time too.
        CTimeValue::SetTimeZoneBiasForTest(c.bias);
        CTimeValue t;
        t.ParseDateTime(c.text);
        EXPECT_EQ(t.GetTime(), c.value) << c.bias << " " << c.text;
        ExpectParts(t, c.parts, std::to_string(c.bias) + " " + c.text);
    }
}

// Takes timegm as the reference. The four dates are the ends of the year and the days on either
// side of a possible 29 February, where a wrong leap year would show. 2037 is the last year that
// fits in 31 bits as a whole.
TEST_F(TimeTest, YearWalkAgreesWithTheCalendar)
{
    CTimeValue::SetTimeZoneBiasForTest(0);
    for (int year = 1970; year <= 2037; ++year) {
        for (auto [month, day] : {std::pair{1, 1}, std::pair{12, 31}, std::pair{2, 28}, std::pair{3, 1}}) {
            tm t{};
            t.tm_year = year - 1900;
            t.tm_mon = month - 1;
            t.tm_mday = day;
            t.tm_hour = 13;
            // timegm also fills in tm_wday, which the weekday check below relies on; it counts
            // from 0 for Sunday, hence the + 1 there.
            const time_t expected = timegm(&t);
            CTimeValue v;
            ASSERT_EQ(v.SetDateTime(year, month, day, 13, 0, 0), 1);
            EXPECT_EQ(v.GetTime(), expected) << year << "-" << month << "-" << day;
            EXPECT_EQ(v.GetYear(), year);
            EXPECT_EQ(v.GetMonth(), month);
            EXPECT_EQ(v.GetDay(), day);
            EXPECT_EQ(v.GetDayOfWeek(), t.tm_wday + 1);
        }
    }
}

// Arithmetic that leaves the range yields 0, unlike a refused SetDateTime, which keeps the old
// value.
TEST_F(TimeTest, SpansAndComparisons)
{
    CTimeValue a(1000000), b(1086400);
    EXPECT_EQ(b - a, 86400);
    EXPECT_EQ(a - b, -86400);
    EXPECT_EQ((a + CTimeValue::MakeSpan(1, 0, 0, 0)).GetTime(), 1086400);
    EXPECT_EQ((b - int64_t{86400}).GetTime(), 1000000);
    EXPECT_EQ((a - int64_t{1000001}).GetTime(), 0);          // below 0: 0, not wrapped
    EXPECT_EQ((CTimeValue(2147483000) + int64_t{1000}).GetTime(), 0);   // past 2^31-1: 0
    EXPECT_EQ(CTimeValue(int64_t{1} << 32).GetTime(), 0);
    EXPECT_EQ(CTimeValue(-5).GetTime(), 0);
    // 86400 + 2 * 3600 + 3 * 60 + 4 = 93784.
    EXPECT_EQ(CTimeValue::MakeSpan(1, 2, 3, 4), 93784);
    EXPECT_TRUE(a < b && b > a && a <= a && a >= a && a != b && a == CTimeValue(1000000));
    EXPECT_EQ(b - a, CTimeValue::MakeSpan(1, 0, 0, 0));

    const int64_t now = time(nullptr);
    // The clock can tick between the two readings, so a difference of up to two seconds passes.
    EXPECT_LE(std::llabs(CTimeValue::GetCurrentTime().GetTime() - now), 2);
    const int ms = CTimeValue::GetCurrentMilliseconds();
    EXPECT_TRUE(ms >= 0 && ms <= 999);
    EXPECT_TRUE(CTimeValue::IsLeapYear(2000) && CTimeValue::IsLeapYear(2024));
    EXPECT_FALSE(CTimeValue::IsLeapYear(1900) || CTimeValue::IsLeapYear(2023));
}
