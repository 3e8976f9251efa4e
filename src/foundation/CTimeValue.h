// CTimeValue — a moment as a signed 32-bit count of seconds since 1970-01-01 00:00:00 UTC, the number
// the chat protocol and the history carry. Local parts come from one cached time-zone bias
// (UTC = local + bias; -480 for China, and -480 whenever daylight time is in force or the zone cannot be
// read). A new value is 1, not 0. Differences and offsets are 64-bit spans of seconds.
//
// The value is kept in 0 ... 2^31-1: anything that would leave that range (a span added, a date after
// 2038-01-19 03:14:07 UTC, a 64-bit time) gives 0, and SetDateTime refuses such a date.
// Minute and second are the local ones (value - bias*60), like the hour, so that half-hour zones read
// back what they wrote.
//
// Threads: a plain value; share it only under its owner's lock. The static functions are thread-safe.
#pragma once

#include <cstdint>

class CTimeValue {
public:
    CTimeValue() = default;
    // The moment of a 64-bit time; 0 when it does not fit.
    CTimeValue(int64_t time);   // NOLINT: implicit, as the callers write "CTimeValue t = 0"

    void SetTime(int32_t seconds) { m_value = seconds; }
    int32_t GetTime() const { return m_value; }

    // From local calendar parts; 1 when set. Year 1970-2038, month 1-12, day 1-31 (not checked against the
    // month: 31 February is 2 or 3 March), hour 0-23, minute and second 0-59; otherwise (or past the
    // 32-bit range) the value is left as it was and 0 is returned. A time before 1970 UTC gives 0.
    // isDst is accepted for the callers' sake and ignored.
    int SetDateTime(int year, int month, int day, int hour, int minute, int second, int isDst = -1);
    // "2024-08-15 12:30:05", "2024/8/15 12:30:05", "2024-08-15 12-30-05" ...: split at " :/-".
    int ParseDateTime(const char* text);

    static CTimeValue GetCurrentTime();
    // Milliseconds part (0-999) of the current local time.
    static int GetCurrentMilliseconds();
    static int GetTimeZoneBias();
    // Tests only: force the bias (minutes), or go back to the system's.
    static void SetTimeZoneBiasForTest(int minutes);
    static void ClearTimeZoneBiasForTest();
    static bool IsLeapYear(int year);
    // A span of seconds built from its parts.
    static int64_t MakeSpan(int64_t days, int64_t hours, int64_t minutes, int64_t seconds);

    int GetYear() const;
    int GetMonth() const;       // 1-12
    int GetDay() const;         // 1-31
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const;   // 1 Sunday ... 7 Saturday

    CTimeValue operator+(int64_t span) const;
    CTimeValue operator-(int64_t span) const;
    int64_t operator-(const CTimeValue& other) const { return static_cast<int64_t>(m_value) - other.m_value; }
    CTimeValue& operator+=(int64_t span) { return *this = *this + span; }
    CTimeValue& operator-=(int64_t span) { return *this = *this - span; }

    bool operator==(const CTimeValue& o) const { return m_value == o.m_value; }
    bool operator!=(const CTimeValue& o) const { return m_value != o.m_value; }
    bool operator<(const CTimeValue& o) const { return m_value < o.m_value; }
    bool operator>(const CTimeValue& o) const { return m_value > o.m_value; }
    bool operator<=(const CTimeValue& o) const { return m_value <= o.m_value; }
    bool operator>=(const CTimeValue& o) const { return m_value >= o.m_value; }

private:
    struct Parts {
        int year, month, day, hour, minute, second, dayOfWeek;
    };
    Parts LocalParts() const;

    int32_t m_value = 1;
};

static_assert(sizeof(CTimeValue) == 4, "CTimeValue is the 32-bit count of the wire and the records");
