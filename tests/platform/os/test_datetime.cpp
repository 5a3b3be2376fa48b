// The date-time texts module and the injectable clock.
#include "platform/os/clock.h"
#include "platform/os/datetime.h"

#include <gtest/gtest.h>

namespace {

// Checks dates held as day numbers in a double: whole days count from 30 December 1899, and the
// fraction is the time of day. Calendar parts are encoded to such a number, turned into the short
// and long texts, and parsed back, so writer and parser are checked against each other. Texts the
// parser must refuse are listed apart. The last test puts a fixed clock in place of the current
// one for the length of a block.
TEST(DateTime, DayNumbersMatchTheCalendar)
{
    EXPECT_EQ(os::EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(os::EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(os::EncodeDate(2000, 2, 29), 36585.0);
    EXPECT_EQ(os::EncodeDate(1970, 1, 1), 25569.0);
    // The fraction .75 is three quarters of a day: 0.75 * 24 = 18 hours.
    os::DateTimeParts p = os::DecodeDateTime(36585.75);
    EXPECT_EQ(p.Year, 2000);
    EXPECT_EQ(p.Month, 2);
    EXPECT_EQ(p.Day, 29);
    EXPECT_EQ(p.Hour, 18);
    EXPECT_EQ(p.DayOfWeek, 2); // a Tuesday
    // A century year is a leap year only when 400 divides it: 2100 is not, 2400 is.
    EXPECT_FALSE(os::IsValidDate(2100, 2, 29));
    EXPECT_TRUE(os::IsValidDate(2400, 2, 29));
}

TEST(DateTime, TextsOfEveryForm)
{
    // The rows cover midnight and noon, which both show as 12 on the 12-hour clock. Short times
    // drop the seconds.
    struct Case {
        int y, mo, d, h, mi, s;
        const char *shortDate, *longDate, *shortTime, *longTime;
    } cases[] = {
        {2026, 12, 7, 15, 4, 5, "12/7/2026", "Monday, December 7, 2026", "3:04pm", "3:04:05 PM"},
        {2000, 1, 1, 0, 0, 0, "1/1/2000", "Saturday, January 1, 2000", "12:00am", "12:00:00 AM"},
        {1999, 6, 30, 12, 30, 59, "6/30/1999", "Wednesday, June 30, 1999", "12:30pm",
         "12:30:59 PM"},
        {1900, 3, 1, 11, 59, 0, "3/1/1900", "Thursday, March 1, 1900", "11:59am", "11:59:00 AM"},
    };
    for (const Case &c : cases) {
        double v = os::EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(os::ShortDateText(v), c.shortDate);
        EXPECT_EQ(os::LongDateText(v), c.longDate);
        EXPECT_EQ(os::ShortTimeText(v), c.shortTime);
        EXPECT_EQ(os::LongTimeText(v), c.longTime);
        EXPECT_EQ(os::DateTimeText(v), std::string(c.shortDate) + " " + c.longTime);
        EXPECT_EQ(os::LongDateShortTimeText(v), std::string(c.longDate) + " " + c.shortTime);

        // Everything written reads back.
        double back = 0;
        ASSERT_TRUE(os::ParseDateTime(os::DateTimeText(v), back)) << os::DateTimeText(v);
        EXPECT_NEAR(back, v, 1e-9);
        ASSERT_TRUE(os::ParseDateTime(os::LongDateShortTimeText(v), back));
        // The short time carries no seconds, so 15:04:05 comes back as 15:04:00 and the expected
        // value is built with 0 seconds.
        EXPECT_NEAR(back, os::EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, 0), 1e-9);
        ASSERT_TRUE(os::ParseDate(c.longDate, back));
        // A date alone is a whole number, so it can be compared exactly; times are fractions and
        // need the tolerance.
        EXPECT_EQ(back, os::EncodeDate(c.y, c.mo, c.d));
    }
}

TEST(DateTime, ParserTakesTheUsualVariants)
{
    // A time without a date gives only the fraction: 3:04pm is 904 of 1440 minutes, about 0.628.
    struct Case {
        const char *text;
        double value;
    } good[] = {
        {"3:04pm", os::EncodeTime(15, 4, 0)},
        {"3:04 pm", os::EncodeTime(15, 4, 0)},
        {"3:04 PM", os::EncodeTime(15, 4, 0)},
        {"12:15am", os::EncodeTime(0, 15, 0)},
        {"15:04", os::EncodeTime(15, 4, 0)},
        {"15:04:09", os::EncodeTime(15, 4, 9)},
        {" 12/7/2026 ", os::EncodeDate(2026, 12, 7)},
        {"12/7/2026 3:04 pm", os::EncodeDateTime(2026, 12, 7, 15, 4, 0)},
        {"Monday, December 7, 2026 3:04 pm", os::EncodeDateTime(2026, 12, 7, 15, 4, 0)},
    };
    for (const Case &c : good) {
        double v = -1;
        ASSERT_TRUE(os::ParseDateTime(c.text, v)) << c.text;
        EXPECT_NEAR(v, c.value, 1e-9) << c.text;
    }
    // With am or pm the hour must be 1 to 12, minutes need two digits and the year four. A weekday
    // that does not fit its date is refused too: 7 December 2026 is a Monday.
    const char *bad[] = {"",
                         "13:00pm",
                         "0:10am",
                         "24:00",
                         "3:4pm",
                         "2/30/2026",
                         "12/7/26",
                         "Tuesday, December 7, 2026",
                         "12/7/2026 3:04 xm",
                         "hello"};
    for (const char *t : bad) {
        double v = -1;
        EXPECT_FALSE(os::ParseDateTime(t, v)) << t;
        // A failed parse leaves the caller's variable as it was.
        EXPECT_EQ(v, -1);
    }
}

TEST(Clock, ScopedClockReplacesAndRestores)
{
    os::FixedClock fixed;
    fixed.LocalNow = 45000.5;
    fixed.Tick = 10;
    // The step is added after each reading, so the first call gives 10 and the second 13.
    fixed.TickStep = 3;
    {
        os::ScopedClock use(fixed);
        EXPECT_EQ(os::CurrentClock().Now(), 45000.5);
        EXPECT_EQ(os::CurrentClock().TickCount(), 10u);
        EXPECT_EQ(os::CurrentClock().TickCount(), 13u);
    }
    EXPECT_GT(os::CurrentClock().Now(), 45000.0); // the system clock again (after 2023)
}

} // namespace
