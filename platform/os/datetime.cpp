/*
 * Converts between day-number doubles and calendar parts, and prints and reads the US-style date
 * and time texts. The integer part of a value is the day and the size of its fraction is the time,
 * also for days before day 0. The text writers go through DecodeDateTime, while the parsers check
 * the fields first and then use EncodeDate and EncodeTime. A parser writes its result only on
 * success, which lets the combined ones try one form after another.
 */
#include "platform/os/datetime.h"

#include "platform/text/ascii.h"
#include "platform/text/daynum.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace os {

namespace {

// Indexed by DayOfWeek, so Sunday must stay at 0.
const char *const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                             "Thursday", "Friday", "Saturday"};
const char *const kMonths[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};

std::string Two(int v)
{
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

// Returns a view into the caller's characters, so the text must outlive the result.
std::string_view Strip(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Reads 1..maxDigits decimal digits at pos.
bool Number(std::string_view s, std::size_t &pos, int maxDigits, int &out)
{
    std::size_t start = pos;
    long v = 0;
    // The digit limit also keeps v from overflowing. Digits beyond it stay unread for the caller
    // to reject: "123" with a limit of 2 gives 12 and leaves "3", which then fails as a separator.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && int(pos - start) < maxDigits)
        v = v * 10 + (s[pos++] - '0');
    if (pos == start)
        return false;
    out = int(v);
    return true;
}

bool ShortDate(std::string_view s, double &value)
{
    std::size_t pos = 0;
    int m, d, y;
    if (!Number(s, pos, 2, m) || pos >= s.size() || s[pos++] != '/')
        return false;
    if (!Number(s, pos, 2, d) || pos >= s.size() || s[pos++] != '/')
        return false;
    std::size_t ys = pos;
    // Number accepts fewer digits than its limit, so the length is checked as well: "7/4/26" is
    // refused rather than read as the year 26.
    if (!Number(s, pos, 4, y) || pos - ys != 4 || pos != s.size())
        return false;
    if (!IsValidDate(y, m, d))
        return false;
    value = EncodeDate(y, m, d);
    return true;
}

// "Monday, December 7, 2026" (the weekday is checked against the date).
bool LongDate(std::string_view s, double &value)
{
    std::size_t comma = s.find(',');
    if (comma == std::string_view::npos)
        return false;
    std::string_view dayName = s.substr(0, comma);
    std::string_view rest = Strip(s.substr(comma + 1));
    std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos)
        return false;
    std::string_view monthName = rest.substr(0, blank);
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (txt::SameText(monthName, kMonths[i]))
            month = i + 1;
    if (!month)
        return false;
    rest = Strip(rest.substr(blank + 1));
    std::size_t pos = 0;
    int d, y;
    if (!Number(rest, pos, 2, d) || pos >= rest.size() || rest[pos++] != ',')
        return false;
    while (pos < rest.size() && rest[pos] == ' ')
        ++pos;
    std::size_t ys = pos;
    if (!Number(rest, pos, 4, y) || pos - ys != 4 || pos != rest.size())
        return false;
    if (!IsValidDate(y, month, d))
        return false;
    // The date has to be encoded first, because the weekday is derived from the day number.
    // "Monday, December 7, 2026" passes, while the same date with "Tuesday" is refused.
    double v = EncodeDate(y, month, d);
    if (!txt::SameText(dayName, kDays[DecodeDateTime(v).DayOfWeek]))
        return false;
    value = v;
    return true;
}

} // namespace

bool IsValidDate(int year, int month, int day) { return txt::IsValidCivilDate(year, month, day); }

double EncodeDate(int year, int month, int day) { return double(txt::DayNumber(year, month, day)); }

double EncodeTime(int hour, int minute, int second, int msec)
{
    // The 60.0 makes the whole sum floating point. 13:30 gives 48,600,000 ms, which is 0.5625 of a
    // day. Ranges are not checked here; ParseTime does that before calling.
    return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / 86400000.0;
}

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec)
{
    double d = EncodeDate(year, month, day);
    double t = EncodeTime(hour, minute, second, msec);
    // Before day 0 the time is subtracted, so that the integer part still names the day: day -1 at
    // 06:00 is -1.25. Adding would give -0.75, which decodes as day 0 at 18:00.
    return d < 0 ? d - t : d + t;
}

DateTimeParts DecodeDateTime(double value)
{
    DateTimeParts p;
    double whole = std::trunc(value);
    double frac = std::fabs(value - whole);
    // Most times have no exact binary fraction, so the product can fall just short of a whole
    // millisecond. Rounding recovers it where cutting would show one less.
    std::int64_t ms = std::llround(frac * 86400000.0);
    std::int64_t days = std::int64_t(whole);
    if (ms >= 86400000) { // rounding reached the next day
        ms -= 86400000;
        days += value < 0 ? -1 : 1;
    }
    const txt::CivilDate c = txt::CivilFromDayNumber(days);
    p.Year = int(c.Year);
    p.Month = c.Month;
    p.Day = c.Day;
    p.Hour = int(ms / 3600000);
    p.Minute = int(ms / 60000 % 60);
    p.Second = int(ms / 1000 % 60);
    p.MSec = int(ms % 1000);
    p.DayOfWeek = txt::WeekDay(days);
    return p;
}

std::string ShortDateText(double value)
{
    DateTimeParts p = DecodeDateTime(value);
    std::string y = std::to_string(p.Year);
    // ShortDate and LongDate accept exactly four year digits, so a shorter year needs the zeros to
    // be readable again.
    while (y.size() < 4)
        y = "0" + y;
    return std::to_string(p.Month) + "/" + std::to_string(p.Day) + "/" + y;
}

std::string LongDateText(double value)
{
    DateTimeParts p = DecodeDateTime(value);
    std::string y = std::to_string(p.Year);
    while (y.size() < 4)
        y = "0" + y;
    return std::string(kDays[p.DayOfWeek]) + ", " + kMonths[p.Month - 1] + " " +
           std::to_string(p.Day) + ", " + y;
}

std::string ShortTimeText(double value)
{
    DateTimeParts p = DecodeDateTime(value);
    int h = p.Hour % 12;
    // Hours 0 and 12 both print as 12: midnight is "12:00am" and 13:05 is "1:05pm". Seconds are
    // dropped, not rounded, so 13:05:59 prints the same.
    return std::to_string(h == 0 ? 12 : h) + ":" + Two(p.Minute) + (p.Hour < 12 ? "am" : "pm");
}

std::string LongTimeText(double value)
{
    DateTimeParts p = DecodeDateTime(value);
    int h = p.Hour % 12;
    return std::to_string(h == 0 ? 12 : h) + ":" + Two(p.Minute) + ":" + Two(p.Second) +
           (p.Hour < 12 ? " AM" : " PM");
}

std::string DateTimeText(double value) { return ShortDateText(value) + " " + LongTimeText(value); }

std::string LongDateShortTimeText(double value)
{
    return LongDateText(value) + " " + ShortTimeText(value);
}

bool ParseTime(std::string_view text, double &value)
{
    std::string_view s = Strip(text);
    std::size_t pos = 0;
    int h, m, sec = 0;
    if (!Number(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':')
        return false;
    std::size_t ms = pos;
    if (!Number(s, pos, 2, m) || pos - ms != 2)
        return false;
    if (pos < s.size() && s[pos] == ':') {
        ++pos;
        std::size_t ss = pos;
        if (!Number(s, pos, 2, sec) || pos - ss != 2)
            return false;
    }
    // The suffix is all that remains, so stray characters are refused here: "9:305" reads 30
    // minutes and fails on the "5".
    std::string_view suffix = Strip(s.substr(pos));
    if (suffix.empty()) {
        if (h > 23)
            return false;
    } else {
        bool am = txt::SameText(suffix, "am"), pm = txt::SameText(suffix, "pm");
        if (!am && !pm)
            return false;
        if (h < 1 || h > 12)
            return false;
        // The remainder turns 12 into 0 before the afternoon is added: 12am becomes 0, 12pm
        // becomes 12 and 1pm becomes 13.
        h = h % 12 + (pm ? 12 : 0);
    }
    if (m > 59 || sec > 59)
        return false;
    value = EncodeTime(h, m, sec);
    return true;
}

bool ParseDate(std::string_view text, double &value)
{
    std::string_view s = Strip(text);
    return ShortDate(s, value) || LongDate(s, value);
}

bool ParseDateTime(std::string_view text, double &value)
{
    std::string_view s = Strip(text);
    double d = 0, t = 0;
    if (ParseDate(s, d)) {
        value = d;
        return true;
    }
    if (ParseTime(s, t)) {
        // A time alone yields a bare fraction, the same value as that time on day 0, so the caller
        // cannot tell the two apart.
        value = t;
        return true;
    }
    // A date, a blank and a time: try every blank as the split point (the
    // long date holds blanks of its own, the time may hold one before am/pm).
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != ' ')
            continue;
        // Both halves must parse, so a wrong split is passed over. In "Monday, December 7, 2026
        // 1:30pm" the first three blanks leave an incomplete date and the fourth one fits.
        if (ParseDate(s.substr(0, i), d) && ParseTime(s.substr(i + 1), t)) {
            // Same sign rule as EncodeDateTime, so a parsed text and an encoded one agree for days
            // before day 0.
            value = d < 0 ? d - t : d + t;
            return true;
        }
    }
    return false;
}

} // namespace os
