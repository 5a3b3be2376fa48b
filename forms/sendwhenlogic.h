// The send-when dialog's date rules: day numbers, the date a day offset
// from today gives, and the texts the dialog shows.
#pragma once

#include <cstdint>
#include <string>

// The Julian day number of a date (the standard astronomical day count:
// consecutive dates have consecutive numbers); the time of day is ignored.
std::int64_t DateToJulianDay(double date);
// The date (at midnight) of a Julian day number.
double JulianDayToDate(std::int64_t day);

// The date offset whole days from the day of now, at midnight.
double SendDateFor(double now, int offset);
// The time of day a minute of the day (0-1439) gives, as "h:mm am" or
// "h:mm pm".
std::string MinuteText(int minute);
// The minute of the day of a moment.
int MinuteOfDay(double moment);
// The moment the dialog's two texts name (the short date, a blank and the
// time text); false when they name none.
bool ChosenMoment(const std::string &dateText, const std::string &timeText, double &moment);
