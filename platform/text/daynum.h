// Day numbers: whole days since 30 December 1899 (day 0), on the proleptic
// Gregorian calendar. A date-time value is a day number plus the fraction
// of the day; this unit does the calendar arithmetic for every layer.
#pragma once

#include <cstdint>

namespace txt {

// 1 January 1970, the start of POSIX time, as a day number.
inline constexpr std::int64_t kUnixEpochDay = 25569;

struct CivilDate {
    std::int64_t Year = 0;
    int Month = 0; // 1-12
    int Day = 0;   // 1-31
};

constexpr bool IsLeapYear(std::int64_t y) noexcept
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// 28-31; 0 for a month outside 1-12.
constexpr int DaysInMonth(std::int64_t y, int m) noexcept
{
    constexpr int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12)
        return 0;
    return kLen[m - 1] + (m == 2 && IsLeapYear(y) ? 1 : 0);
}

// A date that exists, in the years 1 to 9999.
constexpr bool IsValidCivilDate(std::int64_t y, int m, int d) noexcept
{
    return y >= 1 && y <= 9999 && d >= 1 && d <= DaysInMonth(y, m);
}

// The day number of a date. No check: a month of 1-12 and a day of 1-31 give
// the arithmetic result (31 April is 1 May).
constexpr std::int64_t DayNumber(std::int64_t y, int m, int d) noexcept
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const auto um = static_cast<unsigned>(m);
    const unsigned doy = (153 * (um > 2 ? um - 3 : um + 9) + 2) / 5 + static_cast<unsigned>(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468 + kUnixEpochDay;
}

constexpr CivilDate CivilFromDayNumber(std::int64_t day) noexcept
{
    const std::int64_t z = day - kUnixEpochDay + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    CivilDate c;
    c.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    c.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.Year = static_cast<std::int64_t>(yoe) + era * 400 + (c.Month <= 2);
    return c;
}

// 0 Sunday .. 6 Saturday (day 0 was a Saturday).
constexpr int WeekDay(std::int64_t day) noexcept { return static_cast<int>(((day % 7) + 13) % 7); }

} // namespace txt
