// Base64 and RFC 2047 header-word decoding.
#include "mail/mscoding.h"
#include "mail/msstreams.h"
#include "platform/text/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

using namespace ms;
using namespace net;

using namespace std::string_literals;

namespace {

struct B64Case {
    std::string bytes;
    std::string text;
};

// RFC 4648 section 10, plus data that uses every alphabet character.
const B64Case kBase64Vectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\x00"s, "AA=="},
    {"\xff\xff\xff", "////"},
    {"\xfb\xef\xbe", "++++"},
    {"\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97\x61\x96\x9b\x71"
     "\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e"
     "\xbb\xf3\xdf\xbf"s,
     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
};

// A decoder written the plain way, one character at a time, for the fast
// one to agree with: nothing when a character is outside the alphabet.
std::optional<std::string> PlainDecode(std::string_view text)
{
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f')
            continue;
        if (c == '=') {
            acc = 0;
            bits = 0;
            continue;
        }
        const auto v = alphabet.find(c);
        if (v == std::string::npos)
            return std::nullopt;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

} // namespace

// Long runs go through the fast paths (blocks of characters at a time):
// every byte value at every place of a run gives what the plain decoder
// gives, or the same refusal; random data in lines comes back whole, into a
// string and into a memory stream at its end or elsewhere.
TEST(Base64, FastPathsAgreeWithThePlainDecoder)
{
    std::string run;
    for (int i = 0; i < 130; ++i)
        run += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 37) % 64];
    for (int c = 0; c < 256; ++c) {
        for (std::size_t at = 0; at < 100; ++at) {
            std::string text = run;
            text[at] = static_cast<char>(c);
            const auto want = PlainDecode(text);
            if (want) {
                EXPECT_EQ(Base64DecodeStr(text), *want) << c << " at " << at;
            } else {
                EXPECT_THROW(Base64DecodeStr(text), EInOutError) << c << " at " << at;
            }
        }
    }
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        std::string bytes(rng() % 3000, '\0');
        for (char &b : bytes)
            b = static_cast<char>(rng());
        std::string text;
        const std::size_t width = 4 + 4 * (rng() % 30);
        const std::string encoded = Base64EncodeStr(bytes);
        for (std::size_t i = 0; i < encoded.size(); i += width)
            text += encoded.substr(i, width) + (round % 2 ? "\r\n" : "\n");
        EXPECT_EQ(Base64DecodeRun(text), bytes);
        TMemoryStream atEnd("head"s);
        atEnd.Seek(0, TSeekOrigin::soEnd);
        Base64DecodeRun(text, atEnd);
        EXPECT_EQ(atEnd.Bytes(), "head" + bytes);
        EXPECT_EQ(atEnd.Position(), atEnd.Size());
        TMemoryStream inside(std::string(bytes.size() + 8, '#'));
        inside.SetPosition(4);
        Base64DecodeRun(text, inside);
        EXPECT_EQ(inside.Bytes(), "####" + bytes + "####");
    }
}

TEST(Base64, EncodeVectors)
{
    for (const auto &c : kBase64Vectors)
        EXPECT_EQ(Base64EncodeStr(c.bytes), c.text);
}

TEST(Base64, DecodeVectors)
{
    for (const auto &c : kBase64Vectors)
        EXPECT_EQ(Base64DecodeStr(c.text), c.bytes) << c.text;
}

TEST(Base64, EncodeLengths)
{
    // 57 bytes make one full 76-character line; longer input is not cut.
    EXPECT_EQ(Base64EncodeStr(std::string(57, 'x')).size(), 76u);
    EXPECT_EQ(Base64EncodeStr(std::string(300, 'x')).size(), 400u);
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    EXPECT_EQ(Base64DecodeStr(Base64EncodeStr(all)), all);
}

TEST(Base64, DecodeLenient)
{
    const B64Case cases[] = {
        {"f", "Zg"},                    // unpadded two characters: one byte
        {"fo", "Zm8"},                  // unpadded three characters: two bytes
        {"f", "Zg="},                   // short padding
        {"foobar", "Zm9v\r\nYmFy\r\n"}, // line breaks in a body
        {"foobar", " Zm9v\tYm Fy "},    // blanks and tabs
        {"ff", "Zg==Zg=="},             // two padded pieces in a row
        {"fo", "Zm8=\r\n"},
        {"", "===="},
        {"", "Z"}, // six bits make no byte
    };
    for (const auto &c : cases)
        EXPECT_EQ(Base64DecodeStr(c.text), c.bytes) << c.text;
}

TEST(Base64, DecodeLongTextWhole)
{
    const std::string bytes(1000, '\x9c');
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 57)
        text += Base64EncodeStr(bytes.substr(i, 57)) + "\r\n";
    EXPECT_EQ(Base64DecodeStr(text), bytes);
}

TEST(Base64, InvalidCharacter)
{
    for (const char *text : {"Zm9*", "*", "Zm9v-YmFy", "Zg\x80="}) {
        try {
            Base64DecodeStr(text);
            ADD_FAILURE() << text;
        } catch (const EInOutError &e) {
            EXPECT_STREQ(e.what(), "Invalid Character");
        }
    }
    EXPECT_THROW(Base64DecodeStr("Zm\0v"s), EInOutError);
}

TEST(Base64, CharValue)
{
    EXPECT_EQ(Base64CharValue('A'), 0);
    EXPECT_EQ(Base64CharValue('Z'), 25);
    EXPECT_EQ(Base64CharValue('a'), 26);
    EXPECT_EQ(Base64CharValue('0'), 52);
    EXPECT_EQ(Base64CharValue('+'), 62);
    EXPECT_EQ(Base64CharValue('/'), 63);
    EXPECT_EQ(Base64CharValue('='), 0);
    EXPECT_THROW(Base64CharValue('*'), EInOutError);
    EXPECT_THROW(Base64CharValue(' '), EInOutError);
}

TEST(DecodeHeaderText, Cases)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        // RFC 2047 section 8.
        {"(=?ISO-8859-1?Q?a?=)", "(a)"},
        {"(=?ISO-8859-1?Q?a?= b)", "(a b)"},
        {"(=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)", "(ab)"},
        {"(=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=)", "(ab)"},
        {"(=?ISO-8859-1?Q?a?=\r\n    =?ISO-8859-1?Q?b?=)", "(ab)"},
        {"(=?ISO-8859-1?Q?a_b?=)", "(a b)"},
        {"(=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=)", "(a b)"},
        {"=?US-ASCII?Q?Keith_Moore?= <moore@cs.utk.edu>", "Keith Moore <moore@cs.utk.edu>"},
        {"=?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?= <keld@dkuug.dk>",
         "Keld J\xc3\xb8rn Simonsen <keld@dkuug.dk>"},
        {"=?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>",
         "Andr\xc3\xa9 Pirard <PIRARD@vm1.ulg.ac.be>"},
        {"=?ISO-8859-1?B?SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=?= "
         "=?ISO-8859-2?B?dSB1bmRlcnN0YW5kIHRoZSBleGFtcGxlLg==?=",
         "If you can read this you understand the example."},
        // Plain text comes back unchanged, underscores included.
        {"", ""},
        {"plain_text with = and ? and ?=", "plain_text with = and ? and ?="},
        // Q text beginning with "=", "_" and =5F, lower-case letters.
        {"=?iso-8859-1?q?=E9t=E9?=", "\xc3\xa9t\xc3\xa9"},
        {"=?iso-8859-1?Q?a_b?=", "a b"},
        {"=?iso-8859-1?Q?a=5Fb?=", "a_b"},
        {"=?utf-8?b?Zm9v?=", "foo"},
        {"=?x?Q?"
         "?=",
         ""},
        // A word between ordinary text keeps the blanks around it.
        {"Re: =?iso-8859-1?Q?caf=E9?= ok", "Re: caf\xc3\xa9 ok"},
        // Each word's charset to UTF-8; a character split between two words
        // of one charset comes out whole; a charset nobody knows keeps its
        // bytes; raw text outside words stays as it is.
        {"=?koi8-r?B?8NLJ18XU?=", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
        {"=?utf-8?B?4o?= =?UTF-8?B?gJM=?=", "\xe2\x80\x93"},
        {"=?utf-8?Q?=E2=80?= =?utf-8?Q?=93?= x", "\xe2\x80\x93 x"},
        {"=?iso-8859-1?Q?=E9?= =?koi8-r?Q?=F0?=", "\xc3\xa9\xd0\x9f"},
        {"=?windows-1252?Q?=80?=", "\xe2\x82\xac"},
        {"=?x-unknown?Q?=E9?=", "\xe9"},
        {"caf\xe9 =?utf-8?Q?=C3=A9?=", "caf\xe9 \xc3\xa9"},
        // Words that cannot be decoded stay as written.
        {"a =?iso-8859-1?Q?b c", "a =?iso-8859-1?Q?b c"},
        {"=?iso-8859-1?X?abc?= x", "=?iso-8859-1?X?abc?= x"},
        {"=?a?X?b =?a?Q?c?=", "=?a?X?b c"},
        {"=?a?B?Zm9v =?a?Q?c?= d", "=?a?B?Zm9v =?a?Q?c?= d"},
        {"=?iso-8859-1?B?Zm9*?= =?iso-8859-1?Q?x?=", "=?iso-8859-1?B?Zm9*?= x"},
        {"=?iso-8859-1?Q?x?= =?bad", "x =?bad"},
        {"=? nope ?= =?a?Q?y?=", "=? nope ?= y"},
        {"=?a?Q?x?==?a?Q?y?=", "xy"},
        // No control characters come out: decoded ones and raw CR, LF, NUL.
        {"=?a?Q?x=0D=0Ay=00z=09?=", "x  y z "},
        {"=?a?B?DQo=?=", "  "},
        {"a\r\nb\0c"s, "a  b c"},
        // The decoded text is not decoded again.
        {"=?a?Q?=3D=3Fa=3FQ=3Fx=3F=3D?=", "=?a?Q?x?="},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DecodeHeaderText(c.in), c.out) << c.in;
}

TEST(DecodeHeaderText, CutTo255)
{
    const std::string longText(300, 'x');
    EXPECT_EQ(DecodeHeaderText(longText), std::string(255, 'x'));
    EXPECT_EQ(DecodeHeaderText("=?a?Q?" + std::string(300, 'y') + "?="), std::string(255, 'y'));
}

TEST(DecodeHeaderText, CutNeverSplitsACharacter)
{
    // 127 two-byte characters fill 254 bytes; a third byte would split the
    // 128th.
    std::string word = "=?utf-8?Q?";
    for (int i = 0; i < 130; ++i)
        word += "=C3=A9";
    word += "?=";
    std::string want;
    for (int i = 0; i < 127; ++i)
        want += "\xc3\xa9";
    EXPECT_EQ(DecodeHeaderText(word), want);
}

TEST(EncodeHeaderWords, FoldedWordsReadBackWhole)
{
    // "Grüße aus Köln – café ☕" and Cyrillic and emoji, long and short.
    const std::string greeting = "Gr\xc3\xbc\xc3\x9f"
                                 "e aus K\xc3\xb6ln \xe2\x80\x93 caf\xc3\xa9 \xe2\x98\x95";
    const std::string cyrillic = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";
    const std::string emoji = "\xf0\x9f\x98\x80";
    std::string longText;
    for (int i = 0; i < 6; ++i)
        longText += greeting + " " + cyrillic + emoji + " ";
    struct Case {
        std::string lead, text, trail;
    } cases[] = {
        {"Subject:  ", greeting, ""},
        {"Subject:  ", longText, ""},
        {"From:     ", cyrillic + " " + emoji, " <ivan@example.ru>"},
        {"          ", longText.substr(0, 120), " <a-rather-long-address@example.org>,"},
        {"X-A-Very-Long-Field-Name-That-Leaves-No-Room-On-Its-Own-Line-At-All: ", emoji, ""},
        {"Subject:  ", std::string(40, 'a') + emoji + emoji + emoji + emoji, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const ms::StringList lines = EncodeHeaderWords(c.lead, c.text, c.trail);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().rfind(txt::TrimRight(c.lead), 0), 0u);
        std::string unfolded;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string &l = lines[i];
            for (char ch : l)
                EXPECT_LT(static_cast<unsigned char>(ch), 128u) << l;
            EXPECT_LE(l.size(), std::max(kHeaderLineMax, c.lead.size())) << l;
            if (i > 0) {
                EXPECT_EQ(l[0], ' ') << l;
            }
            // Every word decodes to whole characters on its own.
            for (std::size_t at = l.find("=?"), end; at != std::string::npos;
                 at = l.find("=?", end + 2)) {
                end = l.find("?=", at + 10);
                ASSERT_NE(end, std::string::npos) << l;
                EXPECT_TRUE(txt::IsValidUtf8(DecodeHeaderText(l.substr(at, end + 2 - at)))) << l;
            }
            unfolded += l; // a continuation line's blank is the folding blank
        }
        // The decoded value, blanks before it included, is cut at 255 bytes.
        const std::string value = unfolded.substr(txt::TrimRight(c.lead).size());
        const std::string blanks = value.substr(0, value.find_first_not_of(' '));
        EXPECT_EQ(txt::Trim(DecodeHeaderText(value)),
                  txt::Trim(txt::CutText(blanks + c.text + c.trail, 255)));
    }
    // Windows-1252 text is read as such.
    EXPECT_EQ(DecodeHeaderText(EncodeHeaderWords("", "caf\xe9").front()), "caf\xc3\xa9");
}

TEST(DecodeHeaderText, LongDamagedTextInLinearTime)
{
    // Many openings without an end, and many words without a letter.
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text += "=?a?Q?x";
    EXPECT_EQ(DecodeHeaderText(text), text.substr(0, 255));
    text.clear();
    for (int i = 0; i < 200000; ++i)
        text += "=?a?";
    EXPECT_EQ(DecodeHeaderText(text + "?="), text.substr(0, 255));
}

TEST(DecodeHeaderText, NeverThrowsOnDamagedWords)
{
    // Every prefix of a few words, cut anywhere.
    const std::string text = "=?iso-8859-1?B?w6k=?= =?iso-8859-1?Q?=E9_x?= =?a?B?*?=";
    for (std::size_t n = 0; n <= text.size(); ++n)
        EXPECT_NO_THROW(DecodeHeaderText(text.substr(0, n))) << n;
}

TEST(Base64, DecodeToStream)
{
    TMemoryStream out("xx"s);
    out.SetPosition(2);
    Base64DecodeStr("Zm9v\r\n", out);
    Base64DecodeStr("YmFy", out);
    EXPECT_THROW(Base64DecodeStr("Zm9v*", out), EInOutError);
    Base64DecodeStr(std::string(4000, 'A'), out);
    EXPECT_EQ(out.Bytes(), "xxfoobar" + std::string(3000, '\0'));
}

// A whole run may not end a group after one character: those six bits make
// no byte, and the lenient decoder drops them without a word.
TEST(Base64, WholeRunRefusesASixBitLeftover)
{
    struct Case {
        std::string text;
        bool whole;
    } cases[] = {
        {"", true},
        {"Zm9v", true},
        {"Zm9vYg==", true},
        {"Zm9vYmE=", true},
        {"Zm9vYmE", true},          // unpadded two-byte tail
        {"Zg==Zg==", true},         // padded pieces
        {"Zm9v\r\nYmFy\r\n", true}, // line breaks between groups
        {"Hello", false},           // five letters: one over
        {"Zm9vY", false},
        {"Zm9vY===", false}, // the leftover before the padding
        {"Zg==Z\r\n", false},
        {"Zm9v Y", false},
        {std::string(4001, 'A'), false},
    };
    for (const Case &c : cases) {
        if (c.whole) {
            EXPECT_EQ(Base64DecodeRun(c.text), Base64DecodeStr(c.text)) << c.text;
        } else {
            EXPECT_THROW(Base64DecodeRun(c.text), EInOutError) << c.text.substr(0, 20);
            TMemoryStream out("keep"s);
            EXPECT_THROW(Base64DecodeRun(c.text, out), EInOutError);
            EXPECT_EQ(out.Bytes(), "keep"); // nothing written
        }
    }
}
