// Stored text: the UTF-8 / Windows-1252 rule, cutting on a character
// boundary, and incoming text from a declared charset through iconv.
#include "platform/text/charset.h"
#include "platform/text/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace std::string_literals;

namespace {

// "Grüße aus Köln – café ☕" in UTF-8.
const std::string kGreeting = "Gr\xC3\xBC\xC3\x9F"
                              "e aus K\xC3\xB6ln \xE2\x80\x93 caf\xC3\xA9 \xE2\x98\x95";

} // namespace

TEST(Utf8, ValidityOfSequences)
{
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII, with \x01 controls \x7F", true},
        {kGreeting, true},
        {"\xF0\x9F\x98\x80", true},         // an emoji, four bytes
        {"\xF4\x8F\xBF\xBF", true},         // U+10FFFF
        {"caf\xE9", false},                 // Windows-1252
        {"\x80", false},                    // a stray continuation byte
        {"\xC3", false},                    // cut short
        {"\xE2\x82", false},                // cut short
        {"\xC0\xAF", false},                // overlong "/"
        {"\xE0\x80\xAF", false},            // overlong
        {"\xED\xA0\x80", false},            // a surrogate
        {"\xF4\x90\x80\x80", false},        // above U+10FFFF
        {"\xF5\x80\x80\x80", false},        // no such lead byte
        {"abcdefgh\xC3\xA9ijklmnop", true}, // across the eight-byte steps
        {"abcdefghijklmno\xE9", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(txt::IsValidUtf8(c.text), c.valid) << c.text;
}

TEST(Utf8, StoredTextRule)
{
    // Valid UTF-8 stays; anything else is Windows-1252, the bytes 0x80-0x9F
    // included (and the five undefined ones as C1 controls).
    EXPECT_EQ(txt::StoredTextToUtf8(kGreeting), kGreeting);
    EXPECT_EQ(txt::StoredTextToUtf8("ASCII only"), "ASCII only");
    EXPECT_EQ(txt::StoredTextToUtf8("Gr\xFC\xDF"
                                    "e \x80 5 \x93q\x94"),
              "Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x82\xAC 5 \xE2\x80\x9Cq\xE2\x80\x9D");
    EXPECT_EQ(txt::StoredTextToUtf8("\x81\x8D\x8F\x90\x9D"),
              "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");
    // One invalid byte makes the whole text Windows-1252.
    EXPECT_EQ(txt::StoredTextToUtf8("\xC3\xA9 \xE9"), "\xC3\x83\xC2\xA9 \xC3\xA9");
    // Repair keeps the good sequences and reads only the stray bytes.
    EXPECT_EQ(txt::RepairUtf8("\xC3\xA9 \xE9"), "\xC3\xA9 \xC3\xA9");
    EXPECT_EQ(txt::RepairUtf8(kGreeting), kGreeting);
}

TEST(Utf8, CutNeverSplitsACharacter)
{
    // "é" is two bytes, "☕" three, the emoji four.
    const std::string s = "ab\xC3\xA9\xE2\x98\x95\xF0\x9F\x98\x80z";
    struct Case {
        std::size_t max, keep;
    } cases[] = {{0, 0}, {2, 2}, {3, 2},  {4, 4},   {5, 4},   {6, 4},  {7, 7},
                 {8, 7}, {9, 7}, {10, 7}, {11, 11}, {12, 12}, {99, 12}};
    for (const Case &c : cases) {
        EXPECT_EQ(txt::CutPoint(s, c.max), c.keep) << c.max;
        EXPECT_TRUE(txt::IsValidUtf8(txt::CutText(s, c.max))) << c.max;
    }
    // Windows-1252 text is cut a byte a character, as always.
    EXPECT_EQ(txt::CutText("caf\xE9\xE9\xE9", 5), "caf\xE9\xE9");
    EXPECT_EQ(txt::CutText("\xC3\xA9\x80\x80", 3), "\xC3\xA9\x80");
    EXPECT_EQ(txt::CharCount(kGreeting), 23u);
    EXPECT_EQ(txt::CharCount("caf\xE9"), 4u);
}

TEST(Charset, IncomingTextFromItsDeclaredCharset)
{
    struct Case {
        const char *what;
        std::string bytes, charset, utf8;
    } cases[] = {
        {"none declared, ASCII", "plain", "", "plain"},
        {"none declared, UTF-8", kGreeting, "", kGreeting},
        {"none declared, other bytes", "caf\xE9 \x80", "", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"utf-8", kGreeting, "UTF-8", kGreeting},
        {"utf-8 with a stray byte", "\xC3\xA9t\xE9", "utf-8", "\xC3\xA9t\xC3\xA9"},
        {"iso-8859-1 read as Windows-1252", "caf\xE9 \x80", "ISO-8859-1",
         "caf\xC3\xA9 \xE2\x82\xAC"},
        {"quoted name", "caf\xE9", "\"iso-8859-1\"", "caf\xC3\xA9"},
        {"windows-1252", "\x93q\x94", "windows-1252", "\xE2\x80\x9Cq\xE2\x80\x9D"},
        {"us-ascii holding 8-bit", "caf\xE9", "us-ascii", "caf\xC3\xA9"},
        {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "koi8-r",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"iso-8859-2", "\xB1", "iso-8859-2", "\xC4\x85"},
        {"parameters run on", "caf\xE9", "iso-8859-15;format=flowed", "caf\xC3\xA9"},
        {"language suffix", "caf\xE9", "iso-8859-1*fr", "caf\xC3\xA9"},
        {"utf-16 even when the bytes are ASCII", "\x00h\x00i"s, "utf-16be", "hi"},
        {"iso-2022-jp escapes", "\x1b$B$3\x1b(B", "iso-2022-jp", "\xE3\x81\x93"},
        {"unknown charset keeps its bytes", "caf\xE9", "x-no-such-set", "caf\xE9"},
        {"a name that is no name keeps the bytes", "caf\xE9", "../../etc/x", "caf\xE9"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(txt::IncomingTextToUtf8(c.bytes, c.charset), c.utf8) << c.what;
}

TEST(Charset, InvalidBytesOfAKnownCharsetAreKept)
{
    // Shift_JIS lead byte without its second byte, then text.
    const std::optional<std::string> got = txt::CharsetToUtf8("a\x81", "shift_jis");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "a\xC2\x81");
    EXPECT_FALSE(txt::CharsetToUtf8("x", "no-such-charset"));
    EXPECT_FALSE(txt::CharsetToUtf8("x", "utf-8//TRANSLIT"));
    EXPECT_EQ(txt::CharsetName("  \"UTF-8\" "), "utf-8");
    EXPECT_EQ(txt::CharsetName("a/b"), "");
}

TEST(Charset, HeaderTextOutsideEncodedWords)
{
    // Raw UTF-8 stays whatever the body says; other bytes follow the
    // declared charset, or Windows-1252 without one.
    EXPECT_EQ(txt::HeaderTextToUtf8(kGreeting, "koi8-r"), kGreeting);
    EXPECT_EQ(txt::HeaderTextToUtf8("\xF0\xD2\xC9\xD7\xC5\xD4", "koi8-r"),
              "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
    EXPECT_EQ(txt::HeaderTextToUtf8("caf\xE9", ""), "caf\xC3\xA9");
    EXPECT_EQ(txt::HeaderTextToUtf8("caf\xE9", "utf-8"), "caf\xC3\xA9");
    EXPECT_EQ(txt::HeaderTextToUtf8("caf\xE9", "x-unknown"), "caf\xE9");
}
