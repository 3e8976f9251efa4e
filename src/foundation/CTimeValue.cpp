/*
 * Converts between a 32-bit count of UTC seconds and local calendar fields with plain integer
 * arithmetic. SetDateTime goes from fields to count and LocalParts goes back; both apply
 * GetTimeZoneBias, so a date reads back as written only while the bias stays the same.
 * ParseDateTime splits text and leaves the range checks to SetDateTime, and each field getter
 * works out LocalParts afresh and picks one member. The 64-bit constructor and the span operators
 * pass their results through Clamp.
 */
#include "foundation/CTimeValue.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/Clock.h"

namespace {

constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Out-of-range results become 0, not the nearest limit, so subtracting the same span again does
// not bring the earlier moment back.
int32_t Clamp(int64_t value)
{
    return value < 0 || value > kMax ? 0 : static_cast<int32_t>(value);
}

}  // namespace

CTimeValue::CTimeValue(int64_t time) : m_value(Clamp(time)) {}

bool CTimeValue::IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int CTimeValue::GetTimeZoneBias()
{
    return platform::TimeZoneBiasMinutes();
}

void CTimeValue::SetTimeZoneBiasForTest(int minutes)
{
    platform::SetTimeZoneBiasForTest(minutes);
}

void CTimeValue::ClearTimeZoneBiasForTest()
{
    platform::ClearTimeZoneBiasForTest();
}

int64_t CTimeValue::MakeSpan(int64_t days, int64_t hours, int64_t minutes, int64_t seconds)
{
    return ((days * 24 + hours) * 60 + minutes) * 60 + seconds;
}

CTimeValue CTimeValue::GetCurrentTime()
{
    int64_t ms = platform::NowMilliseconds();
    return CTimeValue(ms < 0 ? -1 : ms / 1000);
}

int CTimeValue::GetCurrentMilliseconds()
{
    return platform::LocalNow().milliseconds;
}

int CTimeValue::SetDateTime(int year, int month, int day, int hour, int minute, int second, int isDst)
{
    (void)isDst;
    if (year < 1970 || year > 2038 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return 0;
    // Whole years plus the leap days of earlier years: (1973 - 1969) / 4 is 1, for 1972. Dividing
    // by 4 is enough because 2000 was a leap year and 2038 is the limit. For 2024-08-15 this gives
    // 19710 + 13; the months add 212, the leap day 1 and day - 1 adds 14: 19950 days.
    int64_t days = static_cast<int64_t>(year - 1970) * 365 + (year - 1969) / 4;
    for (int m = 0; m < month - 1; ++m) days += kMonthDays[m];
    if (month > 2 && IsLeapYear(year)) days += 1;
    int64_t value = (days + day - 1) * 86400 + hour * 3600 + minute * 60 + second;
    value += static_cast<int64_t>(GetTimeZoneBias()) * 60;
    // Tested before m_value is written, so a refusal leaves the object unchanged. Below zero is no
    // refusal: local midnight of 1970-01-01 at bias -480 gives -28800, which is stored as 0.
    if (value > kMax) return 0;
    m_value = value < 0 ? 0 : static_cast<int32_t>(value);
    return 1;
}

int CTimeValue::ParseDateTime(const char* text)
{
    if (text == nullptr) return 0;
    char copy[32] = {};
    std::strncpy(copy, text, sizeof copy - 1);
    int parts[6] = {};
    int count = 0;
    for (char* p = copy; *p != '\0' && count < 6;) {
        if (std::strchr(" :/-", *p) != nullptr) {
            ++p;
            continue;
        }
        char* end = p;
        while (*end != '\0' && std::strchr(" :/-", *end) == nullptr) ++end;
        // Decimal digits up to the first non-digit, like atoi without a sign. No part of a date has more
        // than four digits: a longer run (a damaged or hostile history line) is refused, never multiplied on
        // into an overflow.
        int v = 0;
        int digits = 0;
        for (char* d = p; d < end && *d >= '0' && *d <= '9'; ++d, ++digits) {
            if (digits == 4) return 0;
            v = v * 10 + (*d - '0');
        }
        // Missing parts stay 0, so "2024-08-15" means midnight, while "2024-08" is refused for its
        // day 0.
        parts[count++] = v;
        p = end;
    }
    return SetDateTime(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);
}

CTimeValue::Parts CTimeValue::LocalParts() const
{
    int64_t local = static_cast<int64_t>(m_value) - static_cast<int64_t>(GetTimeZoneBias()) * 60;
    if (local < 0) local = 0;
    const int64_t days = local / 86400;
    int64_t y = days / 365;
    // Leap days make days / 365 run ahead near a year's end. For 1972-12-31 days is 1095, so y is
    // 3 with remainder 0, less than the one leap day passed, and y drops to 2. left is then 365,
    // which the month loop turns into 31 December.
    if (days % 365 < (y + 1) / 4) --y;
    Parts p{};
    p.year = static_cast<int>(1970 + y);
    int64_t left = days - (y * 365 + (y + 1) / 4);
    int month = 0;
    for (; month < 11; ++month) {
        int len = kMonthDays[month] + (month == 1 && IsLeapYear(p.year) ? 1 : 0);
        if (left < len) break;
        left -= len;
    }
    p.month = month + 1;
    p.day = static_cast<int>(left) + 1;
    const int64_t secondOfDay = local - days * 86400;
    p.hour = static_cast<int>(secondOfDay / 3600);
    p.minute = static_cast<int>(secondOfDay % 3600 / 60);
    p.second = static_cast<int>(secondOfDay % 60);
    const int rem = static_cast<int>(days % 7);   // 0 is a Thursday
    // Remainders 0 to 2 are Thursday to Saturday (5 to 7), 3 to 6 are Sunday to Wednesday (1 to
    // 4).
    p.dayOfWeek = rem < 3 ? rem + 5 : rem - 2;
    return p;
}

int CTimeValue::GetYear() const { return LocalParts().year; }
int CTimeValue::GetMonth() const { return LocalParts().month; }
int CTimeValue::GetDay() const { return LocalParts().day; }
int CTimeValue::GetHour() const { return LocalParts().hour; }
int CTimeValue::GetMinute() const { return LocalParts().minute; }
int CTimeValue::GetSecond() const { return LocalParts().second; }
int CTimeValue::GetDayOfWeek() const { return LocalParts().dayOfWeek; }

CTimeValue CTimeValue::operator+(int64_t span) const
{
    CTimeValue t;
    t.m_value = Clamp(static_cast<int64_t>(m_value) + span);
    return t;
}

CTimeValue CTimeValue::operator-(int64_t span) const
{
    CTimeValue t;
    t.m_value = Clamp(static_cast<int64_t>(m_value) - span);
    return t;
}
