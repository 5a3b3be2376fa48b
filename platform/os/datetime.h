// Date-time values and the one module that writes and reads their texts.
//
// A date-time value is a double: days since 30 December 1899 plus the
// fraction of the day (0 means no date). Texts follow the program's fixed
// English locale:
//   short date   "12/7/2026"                       month/day/four-digit year
//   long date    "Monday, December 7, 2026"
//   short time   "3:07pm"                          "h:mm" and "am"/"pm", no blank
//   long time    "3:07:09 PM"
// The parsers read every form written here; the time parser also takes
// "3:07 pm", a 24-hour "15:07" or "15:07:09", and am/pm in either case.
#pragma once

#include <string>
#include <string_view>

namespace os {

struct DateTimeParts {
    int Year = 0, Month = 0, Day = 0;
    int Hour = 0, Minute = 0, Second = 0, MSec = 0;
    int DayOfWeek = 0; // 0 Sunday .. 6 Saturday
};

bool IsValidDate(int year, int month, int day);
// Whole days for a calendar date (no validity check beyond arithmetic).
double EncodeDate(int year, int month, int day);
// The fraction of a day for a time of day.
double EncodeTime(int hour, int minute, int second, int msec = 0);
double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec = 0);
// The parts of a value, the time rounded to the millisecond.
DateTimeParts DecodeDateTime(double value);

std::string ShortDateText(double value);
std::string LongDateText(double value);
std::string ShortTimeText(double value);
std::string LongTimeText(double value);
// Short date, a blank and long time: the form of log lines.
std::string DateTimeText(double value);
// Long date, a blank and short time: the form of audit lines.
std::string LongDateShortTimeText(double value);

// Each returns false (and leaves value alone) when the text is not one of
// the forms above. Leading and trailing blanks are ignored.
bool ParseDate(std::string_view text, double &value);
bool ParseTime(std::string_view text, double &value);
// A date, optionally followed by a blank and a time; or a time alone.
bool ParseDateTime(std::string_view text, double &value);

} // namespace os
