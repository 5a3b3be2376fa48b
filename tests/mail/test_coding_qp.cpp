// Quoted-printable: the encoder from bytes to lines, the decoder from lines
// to bytes, and the line-level steps.
#include "mail/mscoding.h"
#include "mail/msstreams.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace ms;
using namespace net;

using namespace std::string_literals;
using ms::StringList;

namespace {

StringList Encode(const std::string &bytes)
{
    TMemoryStream stream(bytes);
    StringList lines;
    TQuotedPrintable(stream, lines).Encode();
    return lines;
}

std::string Decode(const StringList &lines)
{
    TMemoryStream stream;
    StringList copy = lines;
    TQuotedPrintable(stream, copy).Decode();
    return std::string(stream.Bytes());
}

std::string Show(const StringList &lines)
{
    std::string s;
    for (const auto &l : lines)
        s += "[" + l + "]";
    return s;
}

} // namespace

TEST(QuotedPrintable, EncodeCases)
{
    struct Case {
        std::string bytes;
        StringList lines;
    };
    const Case cases[] = {
        {"a=b\r\n", {"a=3Db"}},
        {"\t\r\n", {"=09"}},
        {"\xe9\r\n", {"=E9"}},
        {"caf\xe9 \x7f~\r\n", {"caf=E9 \x7f~"}},
        // A blank at the end of a line is escaped; inside it stays.
        {"a b \r\n", {"a b=20"}},
        {"a b\t\r\n", {"a b=09"}},
        // NUL and what follows it are kept.
        {"a\0b\r\n"s, {"a=00b"}},
        // Every break counts: CR LF once, a lone CR or LF once each.
        {"one\r\n\r\ntwo\r\n", {"one", "", "two"}},
        {"one\n\ntwo\n", {"one", "", "two"}},
        {"one\r\rtwo\r", {"one", "", "two"}},
        {"a\n\rb\r\n", {"a", "", "b"}},
        {"a\rb\nc\r\n", {"a", "b", "c"}},
        {"\r\n", {""}},
        {"\r\n\r\n", {"", ""}},
        // A text without a final break ends with a soft break.
        {"abc", {"abc="}},
        {"a=b", {"a=3Db="}},
        {"abc\r", {"abc"}},
        {"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Show(Encode(c.bytes)), Show(c.lines)) << Show({c.bytes});
}

TEST(QuotedPrintable, EncodeLongParagraphs)
{
    // 70 characters with blanks: split before the last blank at offset 65
    // or less; the blank begins the next line.
    const std::string p70 = std::string(60, 'a') + " bbbb cccc"; // blanks at 60 and 65
    EXPECT_EQ(Show(Encode(p70 + "\r\n")), Show({std::string(60, 'a') + " bbbb=", " cccc"}));

    // Exactly 65 characters without a blank: a full line and an empty one.
    const std::string p65(65, 'x');
    EXPECT_EQ(Show(Encode(p65 + "\r\n")), Show({p65 + "=", ""}));
    // ... and without a final break the empty line is not needed.
    EXPECT_EQ(Show(Encode(p65)), Show({p65 + "="}));
    // 64 characters fit on one line.
    EXPECT_EQ(Show(Encode(std::string(64, 'x') + "\r\n")), Show({std::string(64, 'x')}));

    // The limit counts characters before escaping.
    const std::string high(70, '\xe9');
    const StringList lines = Encode(high + "\r\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 65u * 3 + 1);
    EXPECT_EQ(lines[1], "=E9=E9=E9=E9=E9");
}

TEST(QuotedPrintable, EncodeAppendsToLines)
{
    TMemoryStream stream("x\r\n"s);
    StringList lines{"kept"};
    TQuotedPrintable(stream, lines).Encode();
    EXPECT_EQ(Show(lines), Show({"kept", "x"}));
}

TEST(QuotedPrintable, NoParagraphLimit)
{
    std::string big;
    for (int i = 0; i < 40000; ++i)
        big += static_cast<char>('a' + i % 26);
    big += ' ';
    big += std::string(30000, '=');
    const std::string bytes = big + "\r\n" + big;
    EXPECT_EQ(Decode(Encode(bytes)), bytes);
}

TEST(QuotedPrintable, RoundTripKeepsEveryByte)
{
    // Every byte value, with blanks before breaks and at soft breaks.
    std::string bytes;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 256; ++i) {
            if (i == '\r' || i == '\n')
                continue;
            bytes += static_cast<char>(i);
            if (i % 7 == 0)
                bytes += ' ';
            if (i % 50 == 0)
                bytes += " \r\n";
        }
    EXPECT_EQ(Decode(Encode(bytes)), bytes);
    EXPECT_EQ(Decode(Encode(bytes + "\r\n")), bytes + "\r\n");
    for (const auto &line : Encode(bytes)) {
        EXPECT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << line;
        for (char c : line)
            EXPECT_TRUE(c >= 32 && c <= 127) << line; // DEL stays as it is
    }
}

TEST(QuotedPrintable, EncodeReadsFileStreamFromItsStart)
{
    TTempFileStream file;
    file.WriteString("caf\xe9\r\n");
    StringList lines;
    TQuotedPrintable(file, lines).Encode();
    EXPECT_EQ(Show(lines), Show({"caf=E9"}));
}

TEST(QuotedPrintable, DecodeCases)
{
    struct Case {
        StringList lines;
        std::string bytes;
    };
    const Case cases[] = {
        {{"abc=", "def"}, "abcdef\r\n"},
        {{"a=3D"}, "a=\r\n"},
        {{"a=3D="}, "a="},
        {{"=ZZ"}, "=ZZ\r\n"},
        {{"=e9"}, "\xe9\r\n"},
        {{"=E9t=e9"}, "\xe9t\xe9\r\n"},
        {{"a=4"}, "a=4\r\n"},
        {{"a=4=", "b"}, "a=4b\r\n"},
        {{"=3D41"}, "=41\r\n"},
        {{"==41"}, "=A\r\n"},
        {{"a=00b"}, "a\0b\r\n"s},
        {{"abc\x1a"}, "abc\x1a"},
        {{"abc=1A"}, "abc\x1a"},
        {{"", ""}, "\r\n\r\n"},
        {{"="}, ""},
        {{"a ", " b"}, "a \r\n b\r\n"},
        {{}, ""},
        {{"one=", "=", "two"}, "onetwo\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Decode(c.lines), c.bytes) << Show(c.lines);
}

// The one-pass decoder of a whole text gives what the line decoder gives
// for the text's lines, whatever ends them: the table's cases with every
// kind of line end (and an open last line), then random texts built from
// the characters that matter, appended to what the stream holds.
TEST(QuotedPrintable, DecodeTextAgreesWithTheLines)
{
    const StringList cases[] = {
        {"abc=", "def"},  {"a=3D"},      {"a=3D="}, {"=ZZ"},      {"=e9"},   {"=E9t=e9"},
        {"a=4"},          {"a=4=", "b"}, {"=3D41"}, {"==41"},     {"a=00b"}, {"abc\x1a"},
        {"abc=1A"},       {"", ""},      {"="},     {"a ", " b"}, {},        {"one=", "=", "two"},
        {"x=1A=", "=1A"}, {"=1A=", ""},
    };
    for (const StringList &lines : cases) {
        for (const std::string end : {"\r\n", "\n", "\r"}) {
            for (bool open : {false, true}) {
                std::string text;
                for (std::size_t i = 0; i < lines.size(); ++i)
                    text += lines[i] + (open && i + 1 == lines.size() ? "" : end);
                if (open && !lines.empty() && lines.back().empty())
                    continue; // an empty open line is no line at all
                TMemoryStream out("kept"s);
                QPDecodeText(text, out);
                EXPECT_EQ(out.Bytes(), "kept" + Decode(lines)) << Show(lines) << " " << open;
                EXPECT_EQ(out.Position(), out.Size());
            }
        }
    }
    std::mt19937 rng(5);
    const char pieces[] = "=aZ3D\r\n\x1a \xe9"
                          "F0";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i)
            text += pieces[rng() % (sizeof pieces - 1)];
        TMemoryStream out;
        QPDecodeText(text, out);
        EXPECT_EQ(out.Bytes(), Decode(SplitLines(text))) << "text [" << text << "]";
    }
    // Long texts: the room grows (lone line ends decode longer than they are).
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += i % 3 ? "ab=3D\n" : "\n";
    TMemoryStream out;
    QPDecodeText(text, out);
    EXPECT_EQ(out.Bytes(), Decode(SplitLines(text)));
}

TEST(QuotedPrintable, DecodeLongLineWhole)
{
    const std::string line = std::string(299, 'x') + "=41";
    EXPECT_EQ(Decode({line}), std::string(299, 'x') + "A\r\n");
}

TEST(QuotedPrintable, DecodeWritesAtPosition)
{
    TMemoryStream stream("0123456789"s);
    stream.SetPosition(2);
    StringList lines{"ab="};
    TQuotedPrintable(stream, lines).Decode();
    EXPECT_EQ(stream.Bytes(), "01ab456789");
    EXPECT_EQ(stream.Position(), 4);
}

TEST(QuotedPrintable, LineSteps)
{
    EXPECT_EQ(QPEscapeLine("a=b\t\xff", false), "a=3Db=09=FF");
    EXPECT_EQ(QPEscapeLine("a =", true), "a =");
    EXPECT_EQ(QPEscapeLine("x==", true), "x=3D=");
    EXPECT_EQ(QPEscapeLine("  ", false), " =20");
    EXPECT_EQ(QPEscapeLine("", false), "");

    StringList lines;
    QPEncodeParagraph("", 65, lines);
    EXPECT_EQ(Show(lines), "[]");
    lines.clear();
    QPEncodeParagraph("aaaa bb cc", 5, lines);
    EXPECT_EQ(Show(lines), "[aaaa=][ bb=][ cc]");

    EXPECT_EQ(QPDecodeLine("a=3Db="), "a=b=");
    EXPECT_EQ(QPDecodeLine("=4"), "=4");
    EXPECT_EQ(QPDecodeLine("=41"), "A");
}

TEST(QuotedPrintable, DecodeStr)
{
    EXPECT_EQ(QPDecodeStr("a=3Db"), "a=b");
    EXPECT_EQ(QPDecodeStr("abc="), "abc");
    EXPECT_EQ(QPDecodeStr("a=0Db"), "a");
    EXPECT_EQ(QPDecodeStr("a=0Ab"), "a");
    EXPECT_EQ(QPDecodeStr(""), "");
    EXPECT_EQ(QPDecodeStr("=E9t=E9"), "\xe9t\xe9");
}
