// uuencode lines and "begin" lines.
#include "mail/mscoding.h"

#include <gtest/gtest.h>

#include <string>

using namespace ms;
using namespace net;

using namespace std::string_literals;

TEST(UUEncode, Lines)
{
    struct Case {
        std::string bytes, line;
    };
    // The count and each six-bit value are written as value + 32, with zero as '`' instead of a
    // blank. "A" is 0x41: its bits, filled up with zeros, split into 010000 and 010000, so 16 and
    // 16 give "00" after the count '!'.
    const Case cases[] = {
        {"A", "!00"},
        {"Ca", "\"0V$"},
        {"Cat", "#0V%T`"},
        {"\0"s, "!``"},
        {"\xff\xff\xff", "#____`"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UUEncodeLine(c.bytes), c.line) << c.bytes;

    const std::string b45(45, '\x5a');
    const std::string l45 = UUEncodeLine(b45);
    // One count character and 45 / 3 * 4 = 60 data characters; the count is 45 + 32 = 77, 'M'.
    EXPECT_EQ(l45.size(), 61u);
    EXPECT_EQ(l45[0], 'M');
    // Fourteen groups make 56 characters, the two bytes left over 3 more, and the count makes 60.
    EXPECT_EQ(UUEncodeLine(std::string(44, 'x')).size(), 60u);
    EXPECT_EQ(UUEncodeLine(std::string(1, 'x')).size(), 3u);
    EXPECT_EQ(UUEncodeLine(std::string(3, 'x')).size(), 6u);
    EXPECT_EQ(UUEncodeLine(""), "`");
    EXPECT_THROW(UUEncodeLine(std::string(46, 'x')), std::invalid_argument);
}

TEST(UUDecode, Lines)
{
    struct Case {
        std::string line, bytes;
    };
    // "#0V" promises three bytes but holds the values 16 and 54; with two zeros behind them they
    // join to 0x43, 0x60 and 0x00.
    const Case cases[] = {
        {"!00", "A"},       {"#0V%T`", "Cat"}, {"#0V%T", "Cat"}, // the common four-character group
        {"#0V%T``", "Cat"},                                      // padding after the data
        {"!  ", "\0"s},                                          // a blank decodes as 0
        {"`", ""},                                               // the count of zero
        {"", ""},           {"#0V", "C`\0"s}, // bits the line does not hold count as 0
    };
    for (const auto &c : cases)
        EXPECT_EQ(UUDecodeLine(c.line), c.bytes) << c.line;
}

TEST(UUDecode, CountOf45ReadsExactly60Characters)
{
    const std::string bytes(45, '\xa5');
    const std::string line = UUEncodeLine(bytes);
    // The lower-case letters would be refused if they were looked at, so this passes only when
    // reading stops after 60 characters.
    EXPECT_EQ(UUDecodeLine(line + "garbage~~~"), bytes);
    // Short: the missing characters count as zero bits.
    EXPECT_EQ(UUDecodeLine(line.substr(0, 41)), bytes.substr(0, 30) + std::string(15, '\0'));
}

TEST(UUDecode, CountAbove45IsNotCut)
{
    std::string want;
    // Each '!' is 1, and 000001 four times regroups as 0x04 0x10 0x41. The count 'N' is 46, two
    // bytes fewer than 16 groups hold, hence the resize.
    for (int i = 0; i < 16; ++i)
        want += "\x04\x10\x41";
    want.resize(46);
    EXPECT_EQ(UUDecodeLine("N" + std::string(64, '!')), want);
}

TEST(UUDecode, InvalidCharacter)
{
    // A short line is checked behind its data too, so a CR left on it is an error.
    for (const char *line : {"!a0", "a00", "#0V%T~", "\x7f", "#0V%T\r"}) {
        try {
            UUDecodeLine(line);
            ADD_FAILURE() << line;
        } catch (const EInOutError &e) {
            EXPECT_STREQ(e.what(), "Invalid Character");
        }
    }
    EXPECT_EQ(UUCharValue('`'), 0);
    EXPECT_EQ(UUCharValue(' '), 0);
    EXPECT_EQ(UUCharValue('!'), 1);
    EXPECT_EQ(UUCharValue('_'), 63);
    EXPECT_THROW(UUCharValue('a'), EInOutError);
}

TEST(UUDecode, RoundTripAllLengths)
{
    std::string data;
    // Seven is odd, so i * 7 modulo 256 gives every byte value once.
    for (int i = 0; i < 256; ++i)
        data += static_cast<char>(i * 7);
    for (std::size_t n = 1; n <= 45; ++n)
        EXPECT_EQ(UUDecodeLine(UUEncodeLine(data.substr(n, n))), data.substr(n, n)) << n;
}

TEST(UUBeginLine, Recognition)
{
    struct Case {
        const char *line;
        bool begin;
    };
    // The mode needs three digits, and the word counts only at the start of the line, in either
    // case.
    const Case cases[] = {
        {"begin 644 file.txt", true},
        {"BEGIN 600 file.txt", true},
        {"Begin 0644 file.txt", true},
        {"begin 644 ", true},
        {"begin 64 file.txt", false},
        {"begin 6", false},
        {"begin", false},
        {"", false},
        {"beginning of the end", false},
        {"begin abc file", false},
        {"the begin 644 x", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsUUBeginLine(c.line), c.begin) << c.line;
}

TEST(UUBeginLine, FileName)
{
    struct Case {
        const char *line, *name;
    };
    // A quoted name ends at its closing quote, or at the end of the line when there is none.
    const Case cases[] = {
        {"begin 644 file.txt", "file.txt"},
        {"begin 644 my report.doc", "my report.doc"},
        {"begin 0644 file.txt", "file.txt"},
        {"begin 600   spaced.bin  ", "spaced.bin"},
        {"begin 644 \"with blanks.txt\"", "with blanks.txt"},
        {"begin 644 \"quoted.txt\" more", "quoted.txt"},
        {"begin 644 \"unclosed.txt", "unclosed.txt"},
        {"begin 644", ""},
        {"begin 644 ", ""},
        {"BEGIN 755 a", "a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetUUFileName(c.line), c.name) << c.line;
}
