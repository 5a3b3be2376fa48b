// Header lookups, address splitting, parameters, dates and file types.
#include "mail/msmimetypes.h"
#include "mail/msmsg.h"
#include "mail/msmsgcls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>
#include <vector>

using namespace ms;
using namespace net;

namespace {

// Each string is one raw header line without its line break, so a folded field takes several
// entries in the list.
TmsHeaders H(std::initializer_list<std::string> lines) { return TmsHeaders(lines); }

} // namespace

TEST(GetFieldValue, Table)
{
    // The lines mix the two ways a field can go on: the Received line continues after leading
    // blanks, while "world" has neither a blank nor a colon and still joins the subject. The Long
    // value is 300 characters, so it also meets the 255 limit.
    const TmsHeaders h = H({
        "SUBJECT:   Hello  ",
        "   ",
        "world",
        "Subject-Extra: nope",
        "Received: from a.example",
        "  by b.example; Thu, 1 Jan 2004 10:00:00 +0000",
        "From: \"Ann\" <ann@example.com>",
        "X-Empty:",
        "Long: " + std::string(300, 'x'),
    });
    struct Case {
        const char *name;
        std::string want;
    };
    // Names match whatever their case and with or without a closing colon, but they must fill the
    // whole name before the colon. An absent field and a field with no value both give an empty
    // string.
    const Case cases[] = {
        {"subject", "Hello  world"}, // a line of blanks adds one blank, then "world"
        {"Subject:", "Hello  world"},
        {"Subject-Extra", "nope"},
        {"Received", "from a.example by b.example; Thu, 1 Jan 2004 10:00:00 +0000"},
        {"from", "\"Ann\" <ann@example.com>"},
        {"x-empty", ""},
        {"Long", std::string(255, 'x')},
        {"Absent", ""},
        {"Subj", ""}, // "Subj:" begins no line
    };
    for (const auto &c : cases)
        EXPECT_EQ(h.GetFieldValue(c.name), c.want) << c.name;
    // One pass over the lines finds every field where GetFieldValue does.
    std::vector<std::string_view> names;
    // The views point into string literals, so they stay valid for as long as the vector is used.
    for (const auto &c : cases)
        names.push_back(c.name);
    names.push_back(""); // no line begins with a colon
    std::vector<std::size_t> index(names.size());
    // One index is written for each name, in the order of the names, so the index array must be as
    // long as the name list.
    h.FindFields(names.data(), names.size(), index.data());
    // A name that was not found has h.size() as its index, and FieldValueAt must take that index
    // and return an empty string, as GetFieldValue does for "Absent" and "Subj".
    for (std::size_t k = 0; k < names.size(); ++k)
        EXPECT_EQ(h.FieldValueAt(index[k]), h.GetFieldValue(names[k])) << names[k];
    EXPECT_EQ(index.back(), h.size());
    // An empty name is looked up like any other: it finds ":b" here at index 1. The result
    // h.size() above therefore comes from the lines in h, not from a refusal of empty names.
    const TmsHeaders colon = H({"X: a", ":b", "From: c"});
    const std::string_view empty[] = {""};
    std::size_t at = 0;
    colon.FindFields(empty, 1, &at);
    EXPECT_EQ(at, 1u);
    EXPECT_EQ(colon.FieldValueAt(at), "b");

    EXPECT_EQ(H({"Subject: Hello", "   ", "world"}).GetFieldValue("Subject"), "Hello  world");
    // The whole run of leading blanks, or the tab in the next check, becomes a single blank in the
    // value. The blank line in the check before it adds a blank of its own, hence two there.
    EXPECT_EQ(H({"Subject: Hello", "   world"}).GetFieldValue("Subject"), "Hello world");
    EXPECT_EQ(H({"Subject: Hello", "\tworld"}).GetFieldValue("Subject"), "Hello world");
    EXPECT_EQ(TmsHeaders().GetFieldValue("Subject"), "");
    // Encoded words are decoded (to UTF-8) after the value is cut to 255
    // characters.
    EXPECT_EQ(H({"Subject: =?iso-8859-1?Q?Gr=FC=DFe?= aus", " =?utf-8?B?SGFsbG8=?="})
                  .GetFieldValue("subject"),
              "Gr\xc3\xbc\xc3\x9f"
              "e aus Hallo");
    // 250 letters and one blank make 251 characters, so four characters of the encoded word fit
    // under 255. The remaining "=?us" is no complete word any more and stays as plain text.
    EXPECT_EQ(
        H({"Subject: " + std::string(250, 'x') + " =?us-ascii?Q?abc?="}).GetFieldValue("Subject"),
        std::string(250, 'x') + " =?us");
    // Raw 8-bit text is cut on a character boundary: a UTF-8 value stays
    // UTF-8 (254 bytes, the character across byte 255 left out).
    std::string cyrillic;
    // Each letter is two bytes in UTF-8, so the value is 280 bytes long and byte 255 is the first
    // half of a letter.
    for (int k = 0; k < 140; ++k)
        cyrillic += "\xD0\x96";
    EXPECT_EQ(H({"Subject: " + cyrillic}).GetFieldValue("Subject"), cyrillic.substr(0, 254));
    // The limit counts the joined value, not each line: 1 + 200 + 1 bytes are used before the
    // second line's text, which leaves 53. Only 52 of them hold whole letters, so the result is
    // again 254 bytes.
    EXPECT_EQ(H({"Subject: x" + cyrillic.substr(0, 200), " " + cyrillic}).GetFieldValue("Subject"),
              "x" + cyrillic.substr(0, 200) + " " + cyrillic.substr(0, 52));
    // "Subject" does not find a line that begins "Subject-Extra:".
    EXPECT_EQ(H({"Subject-Extra: x"}).GetFieldValue("Subject"), "");
}

TEST(GetFieldAddresses, Table)
{
    struct Case {
        const char *name;
        TmsHeaders headers;
        ms::StringList want;
    };
    // The name is compared as a bare prefix without regard to case, so "Topic:" counts for "TO",
    // and the addresses of several matching fields are gathered in line order. An empty entry
    // between two commas is kept and one after a final comma is dropped, but blanks after that
    // comma do make an empty entry.
    const Case cases[] = {
        {"TO",
         H({"To: \"Doe, John\" <john@example.com>, ann@example.com"}),
         {"\"Doe, John\" <john@example.com>", "ann@example.com"}},
        {"TO", H({"To: a@x,,b@x"}), {"a@x", "", "b@x"}},
        {"TO", H({"To: a@x, b@x,"}), {"a@x", "b@x"}},
        {"TO", H({"To: a@x,   "}), {"a@x", ""}},
        {"TO", H({"To:"}), {}},
        {"TO", H({"To: a@x", "CC: c@x", "TO: b@x", "Topic: t@x"}), {"a@x", "b@x", "t@x"}},
        {"CC",
         H({"To: a@x", "Cc: c@x,", "  d@x, e@x,", "\t\"f, g\" <f@x>"}),
         {"c@x", "d@x", "e@x", "\"f, g\" <f@x>"}},
        // a continuation without a leading blank is split on its own, its
        // quotes not protecting a comma
        {"CC", H({"Cc: c@x", "\"f, g\" <f@x>"}), {"c@x", "\"f", "g\" <f@x>"}},
        // a matching line without a colon ends the routine
        {"TO", H({"To: a@x", "Subject: s", "TO nothing", "To: b@x"}), {"a@x"}},
        {"TO", H({}), {}},
        // escaped quotes inside a quoted name do not end the quotes
        {"TO",
         H({"To: \"Doe, \\\"J\\\", Jane\" <j@x>, b@x"}),
         {"\"Doe, \\\"J\\\", Jane\" <j@x>", "b@x"}},
        {"TO",
         H({"To: =?iso-8859-1?Q?J=F6rg?= <j@x>, =?us-ascii?B?QW5u?= <a@x>"}),
         {"J\xc3\xb6rg <j@x>", "Ann <a@x>"}},
    };
    for (const auto &c : cases) {
        // The old entry must be gone afterwards: the call replaces the contents of the list and
        // does not append to them, even when no address is found.
        ms::StringList got = {"stale"};
        c.headers.GetFieldAddresses(c.name, got);
        EXPECT_EQ(got, c.want) << c.headers.front();
        // The same from the first line FindFields finds for the bare prefix.
        const std::string_view names[] = {"Subject", c.name};
        std::size_t index[2] = {};
        // "Subject" is looked up as a full field name and c.name as a bare prefix, which the last
        // argument sets apart. Without that, "TO" would not find the "Topic:" and "TO nothing"
        // lines that GetFieldAddresses takes into account.
        c.headers.FindFields(names, 2, index, 1);
        got = {"stale"};
        // No line before index[1] matches the prefix, so starting there must give the same list as
        // a search from the top.
        c.headers.GetFieldAddresses(c.name, got, index[1]);
        EXPECT_EQ(got, c.want) << c.headers.front();
    }
}

// A field goes on over every line that begins with a blank or a tab,
// whatever that line holds, as mail folds it.
TEST(HeaderUnfolding, Table)
{
    // Several continuation lines hold a colon, such as the "id" line and " for Re: the weekend",
    // so a colon alone must not start a new field. The indexes matter further down: Received is at
    // 1, Subject at 6, Cc at 12, X-Old at 13 and X-Last at 15.
    const std::vector<std::string> lmtp = {
        "Return-Path: <sender@example.org>",
        "Received: from mail.tarrow.test",
        "\tby mx.tarrow.test with LMTP",
        "\tid wcyWN7YIJGsXLwAAg+zDdQ:T2",
        "\t(envelope-from <sender@example.org>)",
        "\tfor <dave@tarrow.test>; Tue, 03 Mar 2026 09:15:00 +0100",
        "Subject: Re: Fwd: plans",
        " for Re: the weekend",
        "To: Ann <ann@example.org>,",
        " \"Doe: John\" <john@example.org>,",
        "\t\"Long, Name\"",
        "  <long@example.org>, bob@example.org",
        "Cc: \"Time 10:00\" <t@example.org>",
        "X-Old: first",
        "second without colon",
        "X-Last: z",
    };
    const TmsHeaders h(lmtp);
    struct Value {
        const char *name;
        std::string want;
    };
    const Value values[] = {
        {"Received",
         "from mail.tarrow.test by mx.tarrow.test with LMTP id wcyWN7YIJGsXLwAAg+zDdQ:T2 "
         "(envelope-from <sender@example.org>) for <dave@tarrow.test>; Tue, 03 Mar 2026 "
         "09:15:00 +0100"},
        {"Subject", "Re: Fwd: plans for Re: the weekend"},
        {"X-Old", "first second without colon"},
        {"X-Last", "z"},
        // A folded line that looks like a field is no field of its own.
        {"id", ""},
    };
    for (const Value &v : values)
        EXPECT_EQ(h.GetFieldValue(v.name), v.want) << v.name;

    struct Addresses {
        const char *name;
        ms::StringList want;
    };
    // Commas are judged after the folded lines are joined, so the quotes around "Long, Name" still
    // hold although its address is on the next line. The two blanks that begin that line are kept
    // here, whereas GetFieldValue would reduce them to one.
    const Addresses lists[] = {
        {"TO",
         {"Ann <ann@example.org>", "\"Doe: John\" <john@example.org>",
          "\"Long, Name\"  <long@example.org>", "bob@example.org"}},
        {"CC", {"\"Time 10:00\" <t@example.org>"}},
    };
    for (const Addresses &a : lists) {
        ms::StringList got;
        h.GetFieldAddresses(a.name, got);
        EXPECT_EQ(got, a.want) << a.name;
    }

    // The lines as received, one per field; the continuation without a
    // blank stays a line of its own.
    const ms::StringList unfolded = h.Unfolded();
    ASSERT_EQ(unfolded.size(), 8u);
    // Unfolding joins the raw lines with their leading tabs intact and includes the field name,
    // unlike GetFieldValue, which puts one blank in place of each fold.
    EXPECT_EQ(unfolded[1], lmtp[1] + lmtp[2] + lmtp[3] + lmtp[4] + lmtp[5]);
    EXPECT_EQ(unfolded[2], "Subject: Re: Fwd: plans for Re: the weekend");
    EXPECT_EQ(unfolded[6], "second without colon");
    EXPECT_EQ(h.FieldEnd(1), 6u);
    // FieldEnd gives the index after the field's last line. For X-Old it counts the line without a
    // blank, 13 and 14, and so returns 15, although Unfolded keeps that line apart.
    EXPECT_EQ(h.FieldEnd(13), 15u);
    EXPECT_EQ(h.FieldEnd(15), h.size());

    // The reader takes the same header block and gives the same values (a
    // line without colon and blank would end its block: it is left out).
    std::string text;
    // Indexes 0 to 12 run from Return-Path to Cc; the block stops before X-Old, whose second line
    // is the one that would end it early.
    for (std::size_t i = 0; i < 13; ++i)
        text += lmtp[i] + "\r\n";
    text += "\r\nBody.\r\n";
    TmsMessage m;
    TMemoryStream stream(text);
    m.LoadFromStream(stream);
    EXPECT_EQ(m.Subject(), "Re: Fwd: plans for Re: the weekend");
    EXPECT_EQ(m.Headers().GetFieldValue("Received"), values[0].want);
    // The count must hold before the entries are indexed, so a wrong split stops the test here.
    ASSERT_EQ(m.Recipients().GetCount(), 4);
    EXPECT_EQ(m.Recipients()[1].Address(), "john@example.org");
    EXPECT_EQ(m.Recipients()[1].Name(), "Doe: John");
    EXPECT_EQ(m.Recipients()[2].Address(), "long@example.org");
    EXPECT_EQ(m.Recipients()[3].Address(), "bob@example.org");
    ASSERT_EQ(m.CC().GetCount(), 1);
    EXPECT_EQ(m.CC()[0].Name(), "Time 10:00");
}

TEST(DeleteField, RemovesFieldAndContinuations)
{
    // Only the first matching field goes, together with the lines after it that begin with a blank
    // or a tab. The second "X-Test: 2" must survive, so a caller who wants every one gone has to
    // repeat the call.
    TmsHeaders h = H({"From: a", "x-test: 1", "\tmore", " more", "Subject: s", "X-Test: 2"});
    h.DeleteField("X-Test");
    EXPECT_EQ(h, H({"From: a", "Subject: s", "X-Test: 2"}));

    // The field is the last one, so the removal of its continuations has to stop at the end of the
    // list as well as at the next field.
    TmsHeaders tail = H({"From: a", "X-Test: 1", " more"});
    tail.DeleteField("X-Test:");
    EXPECT_EQ(tail, H({"From: a"}));

    TmsHeaders none = H({"X-Tested: 1"});
    none.DeleteField("X-Test");
    EXPECT_EQ(none.size(), 1u);
    TmsHeaders empty;
    empty.DeleteField("X");
    EXPECT_TRUE(empty.empty());
}

TEST(StripTopBody, Table)
{
    struct Case {
        TmsHeaders in, want;
    };
    // Everything from the first empty line on is cut, including that line. Without an empty line
    // nothing is removed, even if a line such as "body" does not look like a field.
    const Case cases[] = {
        {H({"Subject: s", "", "body"}), H({"Subject: s"})},
        {H({"Subject: s", "body"}), H({"Subject: s", "body"})},
        {H({"Subject: s", "", "   "}), H({"Subject: s"})},
        {H({}), H({})},
    };
    // The loop takes a copy because StripTopBody changes the headers in place and the table is
    // const.
    for (auto c : cases) {
        c.in.StripTopBody();
        EXPECT_EQ(c.in, c.want);
    }
}

TEST(StripQuotes, Table)
{
    EXPECT_EQ(StripQuotes("  \"John Doe\"  "), "John Doe");
    EXPECT_EQ(StripQuotes("\""), "");
    // Blanks outside the quotes are trimmed first, then every quote at either end is removed.
    // Blanks that the quotes enclosed are not trimmed afterwards, hence " a ".
    EXPECT_EQ(StripQuotes("\"\" a \"\""), " a ");
    EXPECT_EQ(StripQuotes("plain"), "plain");
}

TEST(GetHeaderParam, Table)
{
    struct Case {
        const char *name, *text, *want;
    };
    // A quoted value runs to the closing quote, or to the end of the text if there is none, and
    // may hold blanks; an unquoted one ends at a blank or semicolon. In the extended form an
    // escape with a missing digit, such as "%2" at the end, stays as written.
    const Case cases[] = {
        {"boundary", "multipart/mixed; boundary=\"=_abc 1\"", "=_abc 1"},
        {"boundary", "multipart/mixed; boundary=abc;", "abc"},
        {"Boundary", "multipart/mixed; BOUNDARY=abc def", "abc"},
        {"boundary", "multipart/mixed", ""},
        {"boundary", "multipart/mixed; boundary=", ""},
        {"boundary", "multipart/mixed; boundary=\"open", "open"},
        {"name", "attachment; filename=a.txt", "a.txt"}, // found inside "filename"
        {"name", "text/plain; name=\"my file.txt\"; x=1", "my file.txt"},
        // The extended form, decoded to UTF-8 from its charset.
        {"name", "text/plain; name*=utf-8''r%C3%A9sum%C3%A9%201.txt", "r\xc3\xa9sum\xc3\xa9 1.txt"},
        {"filename", "attachment; filename*=iso-8859-1'fr'caf%e9.txt; size=3", "caf\xc3\xa9.txt"},
        {"name", "x/y; name*=\"''plain%2\"", "plain%2"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetHeaderParam(c.name, c.text), c.want) << c.text;
}

TEST(AddBackSlash, Table)
{
    // An empty path stays empty, since a lone backslash would name the root of the drive instead
    // of the current directory.
    EXPECT_EQ(AddBackSlash(""), "");
    EXPECT_EQ(AddBackSlash("C:\\Temp\\"), "C:\\Temp\\");
    EXPECT_EQ(AddBackSlash("attach"), "attach\\");
}

TEST(ParseMailAddress, Table)
{
    struct Case {
        const char *text, *name, *address;
    };
    const Case cases[] = {
        {"John Doe <john@example.com>", "John Doe", "john@example.com"},
        {"\"Doe, John\" <john@example.com>", "Doe, John", "john@example.com"},
        {"john@example.com (John Doe)", "John Doe", "john@example.com"},
        {"john@example.com", "", "john@example.com"},
        {" john@example.com ", "", " john@example.com "}, // a bare address stays untrimmed
        {"<john@example.com>", "", "john@example.com"},
        {"x<", "x", ""},
        // the writer's escapes are undone; a bare name keeps its backslashes
        {"\"Max \\\"The Axe\\\" Power\" <m@x>", "Max \"The Axe\" Power", "m@x"},
        {"\"a\\\\b\" <m@x>", "a\\b", "m@x"},
        {"DOM\\user <m@x>", "DOM\\user", "m@x"},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        // The object starts with old values so that a missing name or address is seen to be
        // overwritten with an empty string.
        TmsMailAddress a("old", "old");
        ParseMailAddress(c.text, a);
        EXPECT_EQ(a.Name(), c.name) << c.text;
        EXPECT_EQ(a.Address(), c.address) << c.text;
    }
    TmsMailAddress a;
    // Name and address are each cut to 255 characters on their own, so a long name does not
    // shorten the address.
    ParseMailAddress(std::string(300, 'n') + " <" + std::string(300, 'a') + ">", a);
    EXPECT_EQ(a.Name(), std::string(255, 'n'));
    EXPECT_EQ(a.Address(), std::string(255, 'a'));
}

TEST(GetFirstWord, Table)
{
    EXPECT_EQ(GetFirstWord("text/plain; charset=us-ascii"), "text/plain");
    EXPECT_EQ(GetFirstWord("image/gif"), "image/gif");
    EXPECT_EQ(GetFirstWord("text/html charset=x"), "text/html");
    // The word ends at the first blank or semicolon and leading blanks are not skipped, so a text
    // that begins with a blank has an empty first word.
    EXPECT_EQ(GetFirstWord(" text/plain"), "");
    EXPECT_EQ(GetFirstWord(""), "");
}

TEST(FileNames, NamePartAndSafeName)
{
    struct Case {
        const char *fileName, *namePart, *safe;
    };
    // The name part starts after the last slash, backslash or colon, whichever system the name
    // came from. It may still be unusable: empty, made of dots, a device name or holding a line
    // break. Then "att." and the given number replace it. A device name counts even with an
    // extension, as in "NUL.txt", but "COM10" has one digit too many to be one.
    const Case cases[] = {
        {"C:\\Temp\\a.txt", "a.txt", "a.txt"},
        {"../../etc/passwd", "passwd", "passwd"},
        {"..\\..\\x.exe", "x.exe", "x.exe"},
        {"D:evil.bat", "evil.bat", "evil.bat"},
        {"plain.doc", "plain.doc", "plain.doc"},
        {"dir/", "", "att.3"},
        {"..", "..", "att.3"},
        {"a/.", ".", "att.3"},
        {"", "", "att.3"},
        {"con", "con", "att.3"},
        {"NUL.txt", "NUL.txt", "att.3"},
        {"lpt9", "lpt9", "att.3"},
        {"COM10", "COM10", "COM10"},
        {"CONsole.txt", "CONsole.txt", "CONsole.txt"},
        {"bad\nname.txt", "bad\nname.txt", "att.3"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ExtractNamePart(c.fileName), c.namePart) << c.fileName;
        EXPECT_EQ(SafeAttachmentName(c.fileName, 3), c.safe) << c.fileName;
    }
}

class MimeTypes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The key "gif" has no dot on purpose: the table must find it for ".GIF" just as it finds
        // the keys written with one.
        SetMimeTypeSource(std::make_shared<TMimeTypeTable>(TMimeTypeTable{
            {".txt", "Text/Plain"},
            {"gif", "image/gif"},
            {".eml", "message/rfc822"},
            {".htm", "text/html"},
            {".empty", ""},
        }));
    }
    // The type source is shared by the whole program. If this small table stayed in place, the
    // later lookup of "report.PDF" would not find the system's type.
    void TearDown() override { SetMimeTypeSource(nullptr); }
};

TEST_F(MimeTypes, ContentTypeOfFile)
{
    struct Case {
        const char *fileName, *type;
    };
    // The extension is what follows the last dot, provided no slash, backslash or colon comes
    // after that dot: "dir.txt/file" has none. A type that is empty in the table counts as unknown
    // and gives the general binary type.
    const Case cases[] = {
        {"notes.txt", "Text/Plain"},
        {"NOTES.TXT", "Text/Plain"},
        {"C:\\dir.x\\pic.GIF", "image/gif"},
        {"noext", "application/octet-stream"},
        {"dir.txt\\file", "application/octet-stream"},
        {"dir.txt/file", "application/octet-stream"},
        {"c.txt:stream", "application/octet-stream"},
        {"a.unknown", "application/octet-stream"},
        {"a.empty", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ContentTypeOfFile(c.fileName), c.type) << c.fileName;
}

TEST(MimeTypesFile, ParsesSystemFormat)
{
    TMimeTypeTable table;
    // A line gives a type and then its extensions without dots. Text from "#" on is ignored, a
    // type without extensions adds nothing, and a first word without a slash voids the line. When
    // two types claim "dup", the first one stays.
    TMimeTypesFile::Parse("# comment line\n"
                          "text/plain\t\t\ttxt text # trailing comment\n"
                          "application/x-first  dup\n"
                          "application/x-second dup\n"
                          "image/none\n"
                          "notatype ext\n",
                          table);
    EXPECT_EQ(table.TypeOfExtension(".TXT"), "text/plain");
    EXPECT_EQ(table.TypeOfExtension(".text"), "text/plain");
    EXPECT_EQ(table.TypeOfExtension(".dup"), "application/x-first");
    EXPECT_EQ(table.TypeOfExtension(".comment"), "");
    EXPECT_EQ(table.TypeOfExtension(".ext"), "");
    // A file that cannot be opened acts as an empty table and raises no error.
    EXPECT_EQ(TMimeTypesFile("/nonexistent/mime.types").TypeOfExtension(".txt"), "");
}

TEST(MimeTypesFile, SystemTableKnowsCommonTypes)
{
    // media-types is installed by the project's scripts.
    TMimeTypesFile system;
    EXPECT_EQ(system.TypeOfExtension(".txt"), "text/plain");
    EXPECT_EQ(system.TypeOfExtension(".gif"), "image/gif");
    EXPECT_EQ(ContentTypeOfFile("report.PDF"), "application/pdf");
}

// ---------------------------------------------------------------------------
namespace {

// The day serial by the Julian-day formula (proleptic Gregorian calendar),
// written independently of the library's own date arithmetic.
double Serial(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0)
{
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year.
    if (m <= 2) {
        y -= 1;
        m += 12;
    }
    const long a = y / 100;
    const long b = 2 - a + a / 4;
    // Each product is cut to whole days before the sum. For 1 Jan 2004, y is 2003 and m is 13, so
    // b is 2 - 20 + 5 = -13 and jd is 2454114 + 428 + 1 - 13 - 1524 = 2453006.
    const long jd = static_cast<long>(365.25 * (y + 4716)) + static_cast<long>(30.6001 * (m + 1)) +
                    d + b - 1524;
    // Subtracting 2415019 makes 30 Dec 1899 day 0, so 1 Jan 2004 is 37987. The time is added as a
    // fraction of a day: noon on 31 Dec 1899 gives 1.5.
    return static_cast<double>(jd - 2415019) + (hh * 3600 + mm * 60 + ss) / 86400.0;
}

} // namespace

TEST(ParseMailDate, Table)
{
    struct Case {
        const char *text;
        double want;
        const char *rest;
    };
    // Reading starts at the first digit, so the weekday is not checked. The time is kept as
    // written, and the zone is handed back in rest without being applied. A date that cannot be
    // read gives 0 and an empty rest, while a bad time alone still leaves the date at midnight.
    const Case cases[] = {
        {"Thu, 01 Jan 2004 10:20:30 +0100", Serial(2004, 1, 1, 10, 20, 30), "+0100"},
        {"Tue, 29 Feb 2000 23:59:59 -0800 (PST)", Serial(2000, 2, 29, 23, 59, 59), "-0800 (PST)"},
        {"1 Jan 2000", Serial(2000, 1, 1), ""},
        {"\"Mon, 2 feb 1998 08:05 GMT\"", Serial(1998, 2, 2, 8, 5), "GMT"},
        {"2 Feb 1998 08:05, EST", Serial(1998, 2, 2, 8, 5), "EST"},
        {"2 Feb 1998 8:05pm", Serial(1998, 2, 2, 20, 5), ""},
        {"2 Feb 1998 25:00 +0000", Serial(1998, 2, 2), "+0000"}, // unreadable time: midnight
        {"2 Feb 1998 +0000", Serial(1998, 2, 2), ""},            // the zone was taken as the time
        {"Thu, 1 Jan 1970 00:00:00 +0000", Serial(1970, 1, 1), "+0000"},
        {"31 Dec 1899 12:00", 1.5, ""},
        {"31 Feb 2004 10:00 +0000", 0, ""}, // no such date
        {"no digits here", 0, ""},
        {"Thu, 1", 0, ""},           // first digit is the last character
        {"1 Foo 2004 10:00", 0, ""}, // no month
        {"x1 Jan 2004", Serial(2004, 1, 1), ""},
        {"1x Jan 2004", 0, ""},      // day not a number
        {"1 Jan 20o4 10:00", 0, ""}, // year not a number
        {"1 Jan 4", 0, ""},          // year digit is the last character
        {"", 0, ""},
    };
    for (const auto &c : cases) {
        // Both outputs start with values no case expects, so a failure that left them untouched
        // would show.
        double dt = -1;
        std::string rest = "stale";
        ParseMailDate(c.text, dt, rest);
        EXPECT_NEAR(dt, c.want, 1e-9) << c.text;
        EXPECT_EQ(rest, c.rest) << c.text;
    }
}

TEST(ParseMailDate, TwoDigitYearStaysBelow100)
{
    double dt = 0;
    std::string rest;
    ParseMailDate("Fri, 7 May 97 10:00:00 -0400", dt, rest);
    // The year is taken literally as 97, with no century added. The day is -658403 and ten hours
    // add 0.4167, giving about -658402.5833: the time counts forward even when the day is
    // negative.
    EXPECT_NEAR(dt, Serial(97, 5, 7, 10), 1e-6);
    EXPECT_LT(dt, -600000); // about 1800 years before 1899
    EXPECT_EQ(rest, "-0400");
}
