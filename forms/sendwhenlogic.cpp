/*
 * Turns slider positions into dates and texts, and the texts back into a moment. A day offset is
 * added to a running day number, so the ends of months and years need no case of their own.
 */
#include "forms/sendwhenlogic.h"

#include "platform/os/datetime.h"

#include <cmath>

std::int64_t DateToJulianDay(double date)
{
    const os::DateTimeParts p = os::DecodeDateTime(std::floor(date));
    std::int64_t y = p.Year, m = p.Month;
    const std::int64_t d = p.Day;
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // last. 1 January 2000 becomes month 13 of 1999 and gives 306 + 1 + 1721119 + 36159 + 693960 =
    // 2451545.
    if (m <= 2) {
        y -= 1;
        m += 12;
    }
    return ((m - 3) * 153 + 2) / 5 + d + 1721119 + ((y % 100) * 1461) / 4 +
           ((y / 100) * 146097) / 4;
}

double JulianDayToDate(std::int64_t day)
{
    const std::int64_t j = (day - 1721119) * 4 - 1;
    std::int64_t r = j % 146097;
    r |= 3;
    const std::int64_t q = ((r % 1461) + 4) / 4 * 5 - 3;
    std::int64_t year = (j / 146097) * 100 + r / 1461;
    const int dayOfMonth = static_cast<int>(((q % 153) + 5) / 5);
    int month = static_cast<int>(q / 153 + 3);
    if (month >= 13) {
        year += 1;
        month -= 12;
    }
    return os::EncodeDate(static_cast<int>(year), month, dayOfMonth);
}

double SendDateFor(double now, int offset)
{
    return JulianDayToDate(DateToJulianDay(now) + offset);
}

std::string MinuteText(int minute)
{
    // Minute 905 is 15:05. The text must end in the two letters of am or pm, as the split below
    // counts from the end.
    const std::string t = os::ShortTimeText(os::EncodeTime(minute / 60 % 24, minute % 60, 0));
    // "3:05pm" -> "3:05 pm"
    return t.substr(0, t.size() - 2) + " " + t.substr(t.size() - 2);
}

int MinuteOfDay(double moment)
{
    const os::DateTimeParts p = os::DecodeDateTime(moment);
    return p.Hour * 60 + p.Minute;
}

bool ChosenMoment(const std::string &dateText, const std::string &timeText, double &moment)
{
    return os::ParseDateTime(dateText + " " + timeText, moment);
}
