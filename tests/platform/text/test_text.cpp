// The bottom layer: ASCII case rules, day numbers, byte order, the
// descriptor owner and the scope guard.
#include "platform/text/ascii.h"
#include "platform/text/byteorder.h"
#include "platform/text/daynum.h"
#include "platform/text/fd.h"
#include "platform/text/scope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

using namespace std::string_literals;

// Pins down small helpers by fixed examples and by sweeps: all 256 byte values for case mapping,
// and a long run of days checked against std::chrono. Dates and integers are converted both ways,
// so each direction is checked by itself as well as against the other. The owner tests leave a
// scope normally or by exception, then look at what remains outside it: a descriptor number or a
// counter.
TEST(Ascii, CaseMappingTouchesOnlyAsciiLetters)
{
    // Windows-1252 letters (é 0xE9, É 0xC9, ÿ 0xFF) and every other byte
    // keep their value and the text its length.
    const std::string mixed = "aZ09 @[`{\xE9\xC9\xFF\x80\x00~"s;
    // The s suffix keeps the embedded zero byte inside the string; a plain literal converted to
    // std::string would end there and leave the tail untested.
    EXPECT_EQ(txt::UpperCase(mixed), "AZ09 @[`{\xE9\xC9\xFF\x80\x00~"s);
    EXPECT_EQ(txt::LowerCase(mixed), "az09 @[`{\xE9\xC9\xFF\x80\x00~"s);
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
        EXPECT_EQ(txt::UpperChar(ch), lower ? static_cast<char>(c - 32) : ch) << c;
        EXPECT_EQ(txt::LowerChar(ch), upper ? static_cast<char>(c + 32) : ch) << c;
    }
}

TEST(Ascii, CaseBlindComparison)
{
    struct Case {
        const char *a, *b;
        int order;
    } cases[] = {
        {"In Box", "IN BOX", 0}, {"", "", 0},       {"abc", "abd", -1},
        {"ABD", "abc", 1},       {"ab", "abc", -1}, // a prefix sorts first
        {"_", "a", 1},                              // compared upper-cased: '_' (95) after 'A' (65)
        {"\xE9", "\xC9", 1}, // é and É are different bytes, compared unsigned
        {"z", "\x80", -1},
    };
    for (const Case &c : cases) {
        const int r = txt::CompareText(c.a, c.b);
        // Reduces the result to -1, 0 or 1, because the table fixes only the sign; a comparison
        // returning -3 for "abc" and "abd" would pass too.
        EXPECT_EQ((r > 0) - (r < 0), c.order) << c.a << " / " << c.b;
        EXPECT_EQ(txt::SameText(c.a, c.b), c.order == 0) << c.a << " / " << c.b;
    }
    EXPECT_TRUE(txt::StartsText("content-", "Content-Type: text/plain"));
    EXPECT_FALSE(txt::StartsText("Content-Type:", "Content-Type"));
    EXPECT_EQ(txt::FindText("Subject: Re: RE: hello", "re:"), 9u);
    // The start offset moves the search, not the origin: from 10 the match at 9 is passed over,
    // and 13 still counts from the start of the text.
    EXPECT_EQ(txt::FindText("Subject: Re: RE: hello", "re:", 10), 13u);
    EXPECT_EQ(txt::FindText("abc", "abcd"), std::string::npos);
    // An empty pattern matches at any start up to and including the length, here 3; one past that
    // finds nothing.
    EXPECT_EQ(txt::FindText("abc", "", 3), 3u);
    EXPECT_EQ(txt::FindText("abc", "", 4), std::string::npos);
}

TEST(Ascii, TrimCutsCodes32AndBelowOnly)
{
    EXPECT_EQ(txt::Trim(" \t\x01 ab c\r\n\x1f"), "ab c");
    EXPECT_EQ(txt::Trim("\xA0x\xA0"), "\xA0x\xA0"); // a no-break space stays
    EXPECT_EQ(txt::TrimLeft("  a "), "a ");
    EXPECT_EQ(txt::TrimRight("  a "), "  a");
    EXPECT_EQ(txt::Trim("   "), "");
}

TEST(DayNumbers, KnownDays)
{
    // Day 0 is 1899-12-30 and weekday 0 is Sunday. 1900 is no leap year, so February 28 is day 60
    // and March 1 day 61.
    struct Case {
        std::int64_t y;
        int m, d;
        std::int64_t day;
        int weekDay;
    } cases[] = {
        {1899, 12, 30, 0, 6},       {1899, 12, 31, 1, 0},     {1900, 1, 1, 2, 1},
        {1900, 2, 28, 60, 3},       {1900, 3, 1, 61, 4},      {1970, 1, 1, 25569, 4},
        {2000, 2, 29, 36585, 2},    {2026, 12, 17, 46373, 4}, {1, 1, 1, -693593, 1},
        {9999, 12, 31, 2958465, 5},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(txt::DayNumber(c.y, c.m, c.d), c.day) << c.y << "-" << c.m << "-" << c.d;
        const txt::CivilDate back = txt::CivilFromDayNumber(c.day);
        EXPECT_EQ(back.Year, c.y);
        EXPECT_EQ(back.Month, c.m);
        EXPECT_EQ(back.Day, c.d);
        // Negative days need a remainder kept within 0 to 6. For -693593, adding 6 gives -693587,
        // which is -99085 * 7 + 8, or -99084 * 7 + 1, so Monday; the plain % operator would give
        // -6.
        EXPECT_EQ(txt::WeekDay(c.day), c.weekDay) << c.day;
    }
}

TEST(DayNumbers, AgreeWithTheStandardCalendar)
{
    using namespace std::chrono;
    const sys_days base = year{1899} / December / 30;
    // The range runs from before year 1 to past year 9999, so the conversions must work beyond the
    // years IsValidCivilDate accepts. A step of 37 shares no factor with 7 and so meets every
    // weekday.
    for (std::int64_t day = -800000; day <= 3000000; day += 37) {
        const year_month_day ymd{base + days{day}};
        ASSERT_EQ(
            txt::DayNumber(int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))),
            day);
        const txt::CivilDate c = txt::CivilFromDayNumber(day);
        ASSERT_EQ(c.Year, int(ymd.year())) << day;
        ASSERT_EQ(c.Month, int(unsigned(ymd.month()))) << day;
        ASSERT_EQ(c.Day, int(unsigned(ymd.day()))) << day;
        ASSERT_EQ(txt::WeekDay(day), int(weekday{base + days{day}}.c_encoding())) << day;
    }
}

TEST(DayNumbers, ValidDates)
{
    EXPECT_TRUE(txt::IsValidCivilDate(2000, 2, 29));
    EXPECT_FALSE(txt::IsValidCivilDate(1900, 2, 29));
    EXPECT_TRUE(txt::IsValidCivilDate(2024, 2, 29));
    EXPECT_FALSE(txt::IsValidCivilDate(2023, 2, 29));
    EXPECT_FALSE(txt::IsValidCivilDate(2023, 4, 31));
    EXPECT_FALSE(txt::IsValidCivilDate(2023, 13, 1));
    EXPECT_FALSE(txt::IsValidCivilDate(2023, 0, 1));
    EXPECT_FALSE(txt::IsValidCivilDate(0, 1, 1));
    EXPECT_FALSE(txt::IsValidCivilDate(10000, 1, 1));
    EXPECT_FALSE(txt::IsValidCivilDate(2023, 1, 0));
}

TEST(ByteOrder, ExactBytesBothWays)
{
    unsigned char b[8] = {};
    txt::PutLE32(b, 0x11223344u);
    // The single bytes fix the order; a round trip alone would also pass if both functions had it
    // reversed.
    EXPECT_EQ(b[0], 0x44);
    EXPECT_EQ(b[3], 0x11);
    EXPECT_EQ(txt::GetLE32(b), 0x11223344u);
    txt::PutBE32(b, 0xFFEEDDCCu);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[3], 0xCC);
    EXPECT_EQ(txt::GetBE32(b), 0xFFEEDDCCu);
    txt::PutLE16(b, 0xA1B2);
    EXPECT_EQ(b[0], 0xB2);
    EXPECT_EQ(b[1], 0xA1);
    EXPECT_EQ(txt::GetLE16(b), 0xA1B2);
    txt::PutLE64(b, 0x0102030405060708ull);
    EXPECT_EQ(b[0], 0x08);
    EXPECT_EQ(b[7], 0x01);
    EXPECT_EQ(txt::GetLE64(b), 0x0102030405060708ull);
}

namespace {

// Reading the descriptor flags fails for a closed number and changes nothing on an open one.
// Numbers are reused, so ask before anything else is opened.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

} // namespace

TEST(Owners, DescriptorClosedOnEveryPath)
{
    int raw = -1;
    {
        txt::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        raw = fd.Get();
        ASSERT_TRUE(fd);
        txt::UniqueFd moved(std::move(fd));
        // The source must give up the descriptor, or both owners would close the same number.
        EXPECT_FALSE(fd.Valid());
        EXPECT_EQ(moved.Get(), raw);
    }
    EXPECT_FALSE(IsOpen(raw));

    // The handler matters: unwinding, and with it the destructor, is guaranteed only for an
    // exception that is caught.
    try {
        txt::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        raw = fd.Get();
        throw std::runtime_error("fail");
    } catch (const std::runtime_error &) {
    }
    EXPECT_FALSE(IsOpen(raw));

    txt::UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // After Release the descriptor stays open with no owner until the next one takes the number
    // over.
    raw = kept.Release();
    EXPECT_TRUE(IsOpen(raw));
    txt::UniqueFd again(raw);
    EXPECT_EQ(again.Close(), 0);
    EXPECT_FALSE(IsOpen(raw));
    EXPECT_EQ(again.Close(), 0); // nothing left to close
}

TEST(Owners, ScopeGuardRunsUnlessDismissed)
{
    int runs = 0;
    {
        txt::ScopeGuard g([&] { ++runs; });
    }
    EXPECT_EQ(runs, 1);
    {
        txt::ScopeGuard g([&] { ++runs; });
        g.Dismiss();
    }
    EXPECT_EQ(runs, 1);
    try {
        txt::ScopeGuard g([&] { ++runs; });
        throw std::runtime_error("fail");
    } catch (const std::runtime_error &) {
    }
    // The dismissed guard added nothing and the one left by exception added one, so the count goes
    // from 1 to 2.
    EXPECT_EQ(runs, 2);
}
