// The mail text writer: golden files byte for byte, and the rules that the
// golden files do not show on their own.
#include "mail/mscoding.h"
#include "mail/msmsg.h"
#include "mail/mswriter.h"
#include "mail/writer/writer_cases.h"
#include "platform/text/utf8.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>

using namespace ms;
using namespace net;

using ::testing::Contains;
using ::testing::MatchesRegex;
using writercases::Attach;
using writercases::BasicHeaders;
using writercases::FixedSources;

namespace {

std::string GoldenPath(const std::string &name)
{
    // The variable, when set, wins over the folder compiled in as WRITER_GOLDEN_DIR, so the tests
    // can run against a source tree that lies elsewhere.
    const char *src = std::getenv("TARROW_SOURCE_DIR");
    const std::string dir = src ? std::string(src) + "/tests/mail/golden" : WRITER_GOLDEN_DIR;
    return dir + "/" + name + ".eml";
}

std::string ReadFile(const std::string &path)
{
    // Binary mode keeps CR LF as it is on every platform. A file that cannot be opened gives an
    // empty string, which the golden test catches by asserting that the text is not empty.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string Save(TmsMessage &m)
{
    TMemoryStream out;
    m.SaveToStream(out);
    // The bytes are copied into a string because the stream that holds them ends with this
    // function.
    return std::string(out.Bytes());
}

// The lines of a written text (split at CR LF only).
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Steps over the CR LF. A text that ends in CR LF gives no empty line after it, while a
        // last line without a break is still returned, since end was set to the size of the text.
        start = end + 2;
    }
    return lines;
}

std::vector<std::string> HeaderBlock(const std::string &text)
{
    // The header is what stands before the first empty line; a text without an empty line counts
    // as header as a whole.
    std::vector<std::string> lines = Lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].empty()) {
            lines.resize(i);
            break;
        }
    return lines;
}

std::string ReplaceAll(std::string text, const std::string &from, const std::string &to)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text cannot make the loop run forever.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool HasLine(const std::string &text, const std::string &line)
{
    for (const auto &l : Lines(text))
        if (l == line)
            return true;
    return false;
}

} // namespace

// ---- golden files ----

TEST(WriterGolden, EveryCaseMatchesItsGoldenBytes)
{
    for (const auto &c : writercases::AllCases()) {
        SCOPED_TRACE(c.name);
        const std::string want = ReadFile(GoldenPath(c.name));
        ASSERT_FALSE(want.empty()) << GoldenPath(c.name);
        const std::string got = writercases::Write(c);
        EXPECT_EQ(got, want);
        // Every line ends in CR LF; no bare CR or LF anywhere.
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The two checks work as a pair: each CR needs an LF after it and each LF a CR before
            // it, which leaves CR LF as the only possible break.
            if (got[i] == '\r') {
                ASSERT_TRUE(i + 1 < got.size() && got[i + 1] == '\n') << "bare CR at " << i;
            }
            if (got[i] == '\n') {
                ASSERT_TRUE(i > 0 && got[i - 1] == '\r') << "bare LF at " << i;
            }
        }
    }
}

// ---- the message after writing, and writing again ----

TEST(Writer, WritingLeavesBodyAndDropsStandardHeadersFromTheList)
{
    FixedSources fixed;
    TmsMessage m;
    BasicHeaders(m);
    // Subject and To are written from the message's own properties, so the entries of these names
    // in the list must not reach the text as well. The second Subject stays in the list, as only
    // one entry per name is taken out.
    m.Headers() = {"Subject: old", "X-Mailer: Tarrow", "To: someone@else", "Subject: second"};
    m.Body() = {".", ".x", "y"};
    const std::string text = Save(m);
    EXPECT_EQ(m.Body(), (ms::StringList{".", ".x", "y"}));
    // Only the first field of each name goes, and it stays gone.
    EXPECT_EQ(m.Headers(), (ms::StringList{"X-Mailer: Tarrow", "Subject: second"}));
    // A body line that begins with a dot gets a second one in the text, as mail transfer requires,
    // so "." becomes "..". The doubling happens on the way out and not in Body, or a second save
    // would double the dots again.
    EXPECT_TRUE(HasLine(text, ".."));
    EXPECT_TRUE(HasLine(text, "..x"));
}

TEST(Writer, WritingAgainGivesTheSameTextWithNewBoundaries)
{
    FixedSources fixed;
    TmsMessage m;
    BasicHeaders(m);
    m.Body() = {"text"};
    // The attachment named "_alt.0" goes into a multipart/alternative part inside the
    // multipart/mixed one, so each save needs two boundaries.
    Attach(m, "_alt.0", "text/html", aeQuotedPrintable, "<p>x</p>");
    Attach(m, "f.bin", "application/octet-stream", aeBase64, "abc");
    std::string first = Save(m);
    const std::string second = Save(m);
    // Makes sure that the second boundary is really in the text. Without it the replacements below
    // might change nothing and the comparison would prove less.
    ASSERT_NE(first.find("\"22222222\""), std::string::npos);
    // The first save used the boundaries 11111111 and 22222222, the second takes the next two.
    // Once these are exchanged, the texts have to agree in every byte.
    first = ReplaceAll(first, "11111111", "33333333");
    first = ReplaceAll(first, "22222222", "44444444");
    EXPECT_EQ(first, second);
}

TEST(Writer, StreamIsWrittenFromItsStartAndEndsWithTheText)
{
    FixedSources fixed;
    TmsMessage m;
    BasicHeaders(m);
    // The stream starts with 10000 bytes of old content and its position in the middle. The writer
    // has to go to the start and also cut off the old rest, or letters "z" would follow the
    // message.
    TMemoryStream out(std::string(10000, 'z'));
    out.SetPosition(500);
    m.SaveToStream(out);
    const std::string text(out.Bytes());
    EXPECT_EQ(text.rfind("From:", 0), 0u);
    EXPECT_EQ(text.find('z'), std::string::npos);
    // No body is set, so the text ends with the last header line's break and the empty line that
    // closes the header.
    EXPECT_TRUE(text.ends_with("\r\n\r\n"));
}

namespace {
// Refuses every write after the first limit bytes.
class FullDisk : public TMemoryStream {
public:
    explicit FullDisk(std::size_t limit) : limit_(limit) {}
    void Write(const void *buffer, std::size_t count) override
    {
        // The size after the write is checked before anything is stored, so a refused write leaves
        // no part of itself. With a limit of 100000 and 99995 bytes held, a write of 10 bytes
        // throws, while one of 5 still fits.
        if (Bytes().size() + count > limit_)
            throw EWriteError("Disk full");
        TMemoryStream::Write(buffer, count);
    }

private:
    std::size_t limit_;
};
} // namespace

TEST(Writer, WriteErrorOfTheStreamReachesTheCaller)
{
    FixedSources fixed;
    TmsMessage m;
    BasicHeaders(m);
    // Base64 turns 300000 bytes into 400000 characters and more with the line breaks, so the limit
    // of 100000 is met in the midst of the attachment. The stream's own exception has to come
    // through with its type unchanged.
    Attach(m, "big.bin", "application/octet-stream", aeBase64, writercases::Bytes(300000));
    FullDisk out(100000);
    EXPECT_THROW(m.SaveToStream(out), EWriteError);
}

// ---- header fields ----

TEST(Writer, NoLineBreakFromAFieldReachesTheText)
{
    FixedSources fixed;
    TmsMessage m;
    m.Sender().SetName("Eve\r\nBcc: victim@example.com");
    m.Sender().SetAddress("eve@example.com\r\nX-Evil: 1");
    m.Recipients().AddAddress("bob@example.org", "Bob\nReader");
    m.SetSubject("Hi\r\nBcc: victim@example.com");
    // Written as they stand, the empty entry and the double LF would each end the header early and
    // turn the fields after them into body text.
    m.Headers() = {"X-A: 1\r\nBcc: victim@example.com", "", "   ", "X-B: 2\n\nbody"};
    m.Body() = {"a\rb\nc\r\nd"};
    const std::string text = Save(m);
    const auto header = HeaderBlock(text);
    for (const auto &l : header) {
        EXPECT_FALSE(txt::StartsText("Bcc:", l)) << l;
        EXPECT_FALSE(txt::StartsText("X-Evil:", l)) << l;
        // The length is given because the set contains a NUL, at which a plain literal would end.
        EXPECT_EQ(l.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
    }
    // A CR LF becomes one blank, not two. The two LF in "X-B: 2\n\nbody" are separate breaks and
    // give two blanks.
    EXPECT_TRUE(HasLine(text, "Subject:  Hi Bcc: victim@example.com"));
    // Either form of the name is accepted, quoted or not; what counts is that name and address
    // stay on one line.
    EXPECT_TRUE(
        HasLine(text, "From:     Eve Bcc: victim@example.com <eve@example.com X-Evil: 1>") ||
        HasLine(text, "From:     \"Eve Bcc: victim@example.com\" <eve@example.com X-Evil: 1>"));
    EXPECT_TRUE(HasLine(text, "X-A: 1 Bcc: victim@example.com"));
    EXPECT_TRUE(HasLine(text, "X-B: 2  body"));
    // The header block ends only where the writer ends it.
    EXPECT_TRUE(std::find(header.begin(), header.end(), "Mime-Version: 1.0") != header.end());
    // Body lines with breaks of their own become separate lines.
    const std::string body = text.substr(text.find("\r\n\r\n") + 4);
    EXPECT_EQ(body, "a\r\nb\r\nc\r\nd\r\n");
}

TEST(Writer, DisplayNames)
{
    // A name gets quotes only when it holds a special character such as a dot, a comma or "@", and
    // quotes and backslashes inside get a backslash. Quotes already around the name are taken off
    // first, so "Doe, Jane" is not quoted twice and "Quoted" comes out bare. Bytes above 127 pass
    // through unchanged at this step.
    struct Row {
        const char *name;
        const char *written;
    } rows[] = {
        {"Plain Name", "Plain Name"},
        {"", ""},
        {"J. Doe", "\"J. Doe\""},
        {"Doe, Jane", "\"Doe, Jane\""},
        {"a@b", "\"a@b\""},
        {"Max \"The Axe\" Power", "\"Max \\\"The Axe\\\" Power\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"\"Doe, Jane\"", "\"Doe, Jane\""},
        {"\"Quoted\"", "Quoted"},
        {"x (y) <z> [w] a:b c;d", "\"x (y) <z> [w] a:b c;d\""},
        {"Line\r\nbreak", "Line break"},
        {"Caf\xe9", "Caf\xe9"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(ms::QuoteDisplayName(r.name), r.written) << r.name;
}

TEST(Writer, EmptySenderNameKeepsTheBlankBeforeTheAddress)
{
    FixedSources fixed;
    TmsMessage m;
    m.Sender().SetAddress("a@example.com");
    m.Recipients().AddAddress("b@example.com", "");
    const auto header = HeaderBlock(Save(m));
    // The field name is padded to ten columns; then come the empty name and the blank that always
    // stands before "<". After "From:" that makes six blanks.
    EXPECT_EQ(header[0], "From:      <a@example.com>");
    EXPECT_EQ(header[1], "To:        <b@example.com>");
}

TEST(Writer, LongFieldsAreWrittenWhole)
{
    FixedSources fixed;
    TmsMessage m;
    m.Sender().SetAddress("a@example.com");
    m.Recipients().AddAddress(std::string(200, 'r') + "@example.com", std::string(200, 'n'));
    m.SetSubject(std::string(300, 's'));
    const std::string text = Save(m);
    // Of the 300 letters 255 arrive: a subject is limited to that length. What is left stands on
    // one line and is not folded.
    EXPECT_TRUE(HasLine(text, "Subject:  " + std::string(255, 's')));
    // This line is 425 characters long and still goes out in one piece, with neither name nor
    // address cut.
    EXPECT_TRUE(HasLine(text, "To:       " + std::string(200, 'n') + " <" + std::string(200, 'r') +
                                  "@example.com>"));
}

TEST(Writer, CallersOwnDateAndMessageIdAreKept)
{
    FixedSources fixed;
    TmsMessage m;
    BasicHeaders(m);
    m.Headers() = {"Date: Mon, 2 Mar 2026 08:00:00 +0000", "Message-ID: <own@example.com>"};
    const auto header = HeaderBlock(Save(m));
    int dates = 0, ids = 0;
    for (const auto &l : header) {
        // StartsText gives a bool, which adds 0 or 1. A count of 1 shows that the caller's field
        // was not lost and that the writer added none of its own.
        dates += txt::StartsText("Date:", l);
        ids += txt::StartsText("Message-ID:", l);
    }
    EXPECT_EQ(dates, 1);
    EXPECT_EQ(ids, 1);
    EXPECT_TRUE(std::find(header.begin(), header.end(), "Message-ID: <own@example.com>") !=
                header.end());
}

TEST(Writer, AttachmentNamesCarryNoPathAndStayQuoted)
{
    FixedSources fixed;
    TmsMessage m;
    BasicHeaders(m);
    m.Body() = {"x"};
    // Both kinds of separator count, whatever the platform: the name is what follows the last
    // backslash here and the last slash in the next file. The quotes that belong to the name are
    // escaped in the parameter.
    Attach(m, "C:\\Users\\ann\\..\\secret\\a \"b\".txt", "text/plain", aeQuotedPrintable, "t");
    Attach(m, "../../etc/passwd", "application/octet-stream", aeBase64, "p");
    const std::string text = Save(m);
    EXPECT_TRUE(
        HasLine(text, "Content-Type: text/plain; charset=\"us-ascii\"; name=\"a \\\"b\\\".txt\""));
    EXPECT_TRUE(HasLine(text, "Content-Disposition: attachment; filename=\"passwd\""));
    EXPECT_EQ(text.find("Users"), std::string::npos);
    EXPECT_EQ(text.find("etc"), std::string::npos);
}

TEST(Writer, EmptyBodyWithOneTextFileWritesTheFileAsTheBody)
{
    FixedSources fixed;
    TmsMessage m;
    BasicHeaders(m);
    Attach(m, "readme.txt", "text/plain", aeQuotedPrintable, "hello\r\n");
    const std::string text = Save(m);
    // 19 is the length of the searched line with its CR LF, so tail begins with the field after
    // it. The comparison up to the end shows that there is no multipart wrapper and no empty body
    // part.
    const std::string tail = text.substr(text.find("Mime-Version: 1.0\r\n") + 19);
    EXPECT_EQ(tail, "Content-Type: text/plain; charset=\"us-ascii\"; name=\"readme.txt\"\r\n"
                    "Content-Transfer-Encoding: Quoted-Printable\r\n"
                    "Content-Disposition: attachment; filename=\"readme.txt\"\r\n"
                    "\r\n"
                    "hello\r\n");
}

// ---- boundaries ----

TEST(Writer, BoundaryIsDrawnAgainUntilItOccursNowhere)
{
    // The outer boundary takes the first four draws: "1234", "12345678" and "5" clash with the
    // content and "777" is free. The nested one takes the other three: "777" equals the outer one,
    // "77" is a prefix of it and "9" is accepted. One draw more than these would make at() throw.
    std::vector<std::string> draws = {"1234", "12345678", "5", "777", "777", "77", "9"};
    std::size_t next = 0;
    ms::SetBoundarySource([&] { return draws.at(next++); });
    TmsMessage m;
    BasicHeaders(m);
    // "1234" and "12345678" begin a body line; "5" begins a line of the
    // file. The nested boundary must be neither the outer one nor a prefix
    // of it, nor have it as prefix.
    m.Body() = {"--12345678 and more"};
    Attach(m, "_alt.0", "text/html", aeQuotedPrintable, "--5\r\n");
    Attach(m, "f.bin", "application/octet-stream", aeBase64, "abc");
    const std::string text = Save(m);
    // The source refers to variables of this test, so it has to be taken out before they go out of
    // scope.
    ms::SetBoundarySource({});
    EXPECT_TRUE(HasLine(text, "Content-Type: multipart/mixed; boundary=\"777\""));
    EXPECT_TRUE(HasLine(text, "Content-Type:  multipart/alternative; boundary=\"9\""));
    EXPECT_EQ(next, draws.size());
}

TEST(Writer, BoundarySourceThatAlwaysClashesGivesAnError)
{
    // Every draw clashes with the body line "--same", so the writer has to give up after some
    // number of tries and not loop forever.
    ms::SetBoundarySource([] { return std::string("same"); });
    TmsMessage m;
    BasicHeaders(m);
    m.Body() = {"--same"};
    Attach(m, "f.bin", "application/octet-stream", aeBase64, "abc");
    EXPECT_THROW(Save(m), EMailError);
    ms::SetBoundarySource({});
}

TEST(Writer, DefaultSources)
{
    for (int i = 0; i < 50; ++i)
        EXPECT_THAT(ms::RandomBoundary(), MatchesRegex("[0-8]{8}"));
    // Two draws are joined on each side, so 16 digits are compared. A match by chance is then far
    // less likely than with 8.
    EXPECT_NE(ms::RandomBoundary() + ms::RandomBoundary(),
              ms::RandomBoundary() + ms::RandomBoundary());
    // The domain of the id is the part of the address after "@".
    EXPECT_THAT(ms::RandomMessageId("ann@mail.example.com"),
                MatchesRegex("<[0-9a-f]{32}\\.[0-9]+@mail\\.example\\.com>"));
    // Without an "@" there is no domain to take over, and the id still needs something of that
    // form after its own "@".
    const std::string local = ms::RandomMessageId("no-domain");
    EXPECT_THAT(local, MatchesRegex("<[0-9a-f]{32}\\.[0-9]+@[A-Za-z0-9.-]+>"));
    EXPECT_NE(ms::RandomMessageId("a@b.c"), ms::RandomMessageId("a@b.c"));
    // A bad domain never reaches the field.
    EXPECT_EQ(ms::RandomMessageId("a@b>\r\nX: y").find('\r'), std::string::npos);

    // No FixedSources here: date and id come from the default sources, so only the form of the
    // date can be checked and not its value.
    TmsMessage m;
    BasicHeaders(m);
    const auto header = HeaderBlock(Save(m));
    EXPECT_THAT(header, Contains(MatchesRegex("Date:     (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{1,2} "
                                              "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                              "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} [-+][0-9]{4}")));
}

TEST(Writer, DateFormat)
{
    struct Row {
        // Days since 30 December 1899, with the time of day as the fraction: 45351 is 29 February
        // 2024, and 0.5 more is noon. The time is rounded to whole seconds, so 86399.6 seconds
        // into 5 March 2026 is written as midnight of 6 March, with the date carried along.
        double dateTime;
        // Minutes from UTC, which are printed but not added to the time: -330 gives -0530 and 840
        // gives +1400, while the clock time stays that of dateTime.
        int offset;
        const char *text;
    } rows[] = {
        {0, 0, "Sat, 30 Dec 1899 00:00:00 +0000"},
        {45351 + 0.5, 0, "Thu, 29 Feb 2024 12:00:00 +0000"},
        {46086 + 86399.6 / 86400, -330, "Fri, 6 Mar 2026 00:00:00 -0530"},
        {46022 + (23 * 3600 + 59 * 60 + 59) / 86400.0, 840, "Wed, 31 Dec 2025 23:59:59 +1400"},
        {46023, 60, "Thu, 1 Jan 2026 00:00:00 +0100"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(ms::FormatMailDate({r.dateTime, r.offset}), r.text);
}

// ---- what the reader makes of it ----

namespace {
// The text as a POP3 server hands it back: the extra dots removed.
std::string Unstuff(const std::string &text)
{
    // One dot is removed from each line that begins with one, so "..x" becomes ".x" again. This
    // undoes what the writer does and has to come before the text goes to the reader.
    std::string out;
    for (const auto &l : Lines(text))
        out += (l.starts_with(".") ? l.substr(1) : l) + "\r\n";
    return out;
}
} // namespace

// Header text outside ASCII goes as folded encoded words (UTF-8), an
// attachment name as an RFC 2231 parameter, so no byte above 127 is in any
// header line; the reader gets the text back. Addresses stay as they are.
TEST(Writer, TextOutsideAsciiInTheHeadersIsEncoded)
{
    FixedSources fixed;
    const std::string cyrillic = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    // The literal is split after \x9F because the "e" that follows is a hex digit and would be
    // read as part of the escape.
    const std::string longSubject = "Gr\xC3\xBC\xC3\x9F"
                                    "e aus K\xC3\xB6ln \xE2\x80\x93 " +
                                    cyrillic +
                                    " \xE2\x98\x95\xF0\x9F\x98\x80 und ein langer Rest, der "
                                    "gefaltet werden muss";
    TmsMessage m;
    m.Sender().SetName("J. M\xC3\xBCller");
    m.Sender().SetAddress("jm@example.com");
    m.Recipients().AddAddress("ivan@example.ru", cyrillic + " \xF0\x9F\x98\x80");
    m.Recipients().AddAddress("ann@example.org", "Ann");
    m.CC().AddAddress("cafe@example.org", "Caf\xE9"); // the old code page
    m.Headers() = {"Organization: Caf\xC3\xA9 Z\xC3\xBCrich", "X-Mailer: Tarrow"};
    m.SetSubject(longSubject);
    m.Body() = {"x"};
    auto item = std::make_unique<TmsAttItem>();
    item->SetFileName("r\xC3\xA9sum\xC3\xA9 1.txt");
    item->SetContentType("text/plain");
    item->SetEncoding(aeBase64);
    item->Data().WriteString("r");
    m.Attachments().Add(std::move(item));
    const std::string text = Save(m);

    for (const std::string &line : Lines(text)) {
        // Leaves out the empty lines, the part boundaries and the body line "x". The lines that
        // remain are header lines and the Base64 text of the file, which must be ASCII too.
        if (line.empty() || line.rfind("--", 0) == 0 || line == "x")
            continue;
        // The cast matters: where char is signed, a byte above 127 is negative and would pass the
        // comparison without it.
        for (char c : line)
            ASSERT_LT(static_cast<unsigned char>(c), 128u) << line;
        // A line with an encoded word may have at most 76 characters, the limit of RFC 2047, so
        // the long subject has to be spread over several lines.
        if (line.find("=?") != std::string::npos) {
            EXPECT_LE(line.size(), 76u) << line;
        }
    }
    EXPECT_TRUE(HasLine(text, "X-Mailer: Tarrow"));
    // In the RFC 2231 form each byte outside ASCII is written as a percent sign and two hex
    // digits, and so is the blank: "\xC3\xA9 1" becomes "%C3%A9%201".
    EXPECT_NE(text.find("; name*=utf-8''r%C3%A9sum%C3%A9%201.txt"), std::string::npos) << text;
    EXPECT_NE(text.find("; filename*=utf-8''r%C3%A9sum%C3%A9%201.txt"), std::string::npos);

    TMemoryStream in(Unstuff(text));
    TmsMessage got;
    got.LoadFromStream(in);
    EXPECT_EQ(got.Subject(), longSubject);
    EXPECT_EQ(got.Sender().Name(), "J. M\xC3\xBCller");
    EXPECT_EQ(got.Sender().Address(), "jm@example.com");
    ASSERT_EQ(got.Recipients().GetCount(), 2);
    EXPECT_EQ(got.Recipients()[0].Name(), cyrillic + " \xF0\x9F\x98\x80");
    EXPECT_EQ(got.Recipients()[0].Address(), "ivan@example.ru");
    EXPECT_EQ(got.Recipients()[1].Name(), "Ann");
    ASSERT_EQ(got.CC().GetCount(), 1);
    // The single byte E9 is not valid UTF-8, so the writer took it as the old code page and sent
    // it as UTF-8. It therefore comes back as the two bytes C3 A9.
    EXPECT_EQ(got.CC()[0].Name(), "Caf\xC3\xA9");
    EXPECT_EQ(got.Headers().GetFieldValue("Organization"), "Caf\xC3\xA9 Z\xC3\xBCrich");
    ASSERT_EQ(got.Attachments().GetCount(), 1);
    EXPECT_EQ(got.Attachments()[0].FileName(), "r\xC3\xA9sum\xC3\xA9 1.txt");
}

// Addresses go in ASCII: a domain outside ASCII as its A-label in every
// address line; an address with a part before "@" outside ASCII is refused
// rather than written as 8-bit bytes.
TEST(Writer, AddressesGoInTheirAsciiForm)
{
    FixedSources fixed;
    TmsMessage m;
    m.Sender().SetName("Ann");
    m.Sender().SetAddress("ann@b\xC3\xBC" "cher.test");
    // The receipt line repeats the sender's address, so its domain needs the same conversion as in
    // the From line.
    m.SetReturnReceipt(true);
    // The capitals are lowered before the conversion, so the A-label is that of the domain in
    // small letters.
    m.Recipients().AddAddress("bob@M\xC3\x9C" "NCHEN.example", "Bob");
    m.CC().AddAddress("cy@example.org", "");
    m.Body() = {"x"};
    const std::string text = Save(m);
    EXPECT_TRUE(HasLine(text, "From:     Ann <ann@xn--bcher-kva.test>")) << text;
    EXPECT_TRUE(HasLine(text, "To:       Bob <bob@xn--mnchen-3ya.example>")) << text;
    EXPECT_TRUE(HasLine(text, "CC:        <cy@example.org>")) << text;
    EXPECT_TRUE(HasLine(text, "Return-Receipt-To: <ann@xn--bcher-kva.test>")) << text;

    // The first address has a letter outside ASCII before the "@", for which there is no ASCII
    // form. The second has U+202E in its domain, a direction control that is not allowed in a
    // domain name.
    for (const char *address : {"j\xC3\xBCrgen@example.org", "bob@\xE2\x80\xAE.org"}) {
        SCOPED_TRACE(address);
        m.Recipients().Clear();
        m.Recipients().AddAddress(address, "");
        // Stays empty when Save does not throw, and then the check after the catch block fails, so
        // a missing exception is noticed.
        std::string msg;
        try {
            Save(m);
        } catch (const EMessageError &e) {
            msg = e.what();
            EXPECT_EQ(e.Code(), msErrInvalidAddress);
        }
        // Searching backwards from position 0 finds the text only at the very start. The reason
        // after the colon is not compared.
        EXPECT_EQ(msg.rfind("Invalid address in the envelope: \"" + std::string(address) + "\": ",
                            0),
                  0u)
            << msg;
    }
}

// A text file that is the whole message is labelled as in a multipart one.
TEST(Writer, TextFileAloneIsLabelled)
{
    FixedSources fixed;
    // The charset comes from the bytes of the file: ASCII gives us-ascii, valid UTF-8 gives utf-8,
    // and bytes that are neither get no charset, as none could be stated with certainty. A charset
    // already in the type is kept, and a type other than text gets none.
    struct Case {
        std::string type, data, line;
    } cases[] = {
        {"text/plain", "Inhalt \xC3\xA4\r\n",
         "Content-Type: text/plain; charset=\"utf-8\"; name=\"a.txt\""},
        {"text/html", "<p>x</p>", "Content-Type: text/html; charset=\"us-ascii\"; name=\"a.txt\""},
        {"text/plain", "Caf\xE9", "Content-Type: text/plain; name=\"a.txt\""},
        {"text/plain; charset=koi8-r", "\xF0",
         "Content-Type: text/plain; charset=koi8-r; name=\"a.txt\""},
        {"application/octet-stream", "abc", "Content-Type: application/octet-stream; name=\"a.txt\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        TmsMessage m;
        BasicHeaders(m);
        Attach(m, "a.txt", c.type, aeBase64, c.data);
        const std::string text = Save(m);
        EXPECT_TRUE(HasLine(text, c.line)) << text;
    }
}

TEST(WriterAndReader, ReaderGetsBackAddressesSubjectBodyAndFiles)
{
    for (const auto &c : writercases::AllCases()) {
        SCOPED_TRACE(c.name);
        // Write returns only the text, so the same case is built a second time to have a message
        // to compare with.
        TmsMessage sent;
        c.build(sent);
        TMemoryStream text(Unstuff(writercases::Write(c)));
        TmsMessage got;
        got.LoadFromStream(text);

        EXPECT_EQ(got.Sender().Address(), sent.Sender().Address());
        EXPECT_EQ(got.Sender().Name(), sent.Sender().Name());
        ASSERT_EQ(got.Recipients().GetCount(), sent.Recipients().GetCount());
        for (int i = 0; i < sent.Recipients().GetCount(); ++i) {
            EXPECT_EQ(got.Recipients()[i].Address(), sent.Recipients()[i].Address());
            // The reader keeps the backslashes of a quoted name as written.
            if (sent.Recipients()[i].Name().find('"') == std::string::npos) {
                EXPECT_EQ(got.Recipients()[i].Name(), sent.Recipients()[i].Name());
            }
        }
        EXPECT_EQ(got.CC().GetCount(), sent.CC().GetCount());
        // Blind copies must not show in the text, whether or not the message that was sent had
        // any.
        EXPECT_EQ(got.BCC().GetCount(), 0);
        EXPECT_EQ(got.Subject(), sent.Subject());

        // The body comes back whole; the reader may add empty lines at its
        // end (the line before a part boundary or a uuencoded block).
        // Text outside ASCII goes as UTF-8 (a line in the old code page too)
        // unless the message is marked iso-8859-1.
        ASSERT_GE(got.Body().size(), sent.Body().size());
        // Gives a sent body line as it should come back: unchanged when the message is marked
        // iso-8859-1, and otherwise turned into UTF-8.
        auto wire = [&](const std::string &line) {
            return sent.CharSet() == csISO8859 ? line : txt::StoredTextToUtf8(line);
        };
        // Runs over all lines that came back. Those beyond the sent body are allowed but have to
        // be empty.
        for (std::size_t i = 0; i < got.Body().size(); ++i)
            EXPECT_EQ(got.Body()[i], i < sent.Body().size() ? wire(sent.Body()[i]) : "") << i;

        ASSERT_EQ(got.Attachments().GetCount(), sent.Attachments().GetCount());
        for (int i = 0; i < sent.Attachments().GetCount(); ++i) {
            const TmsAttItem &a = sent.Attachments()[i];
            const TmsAttItem &b = got.Attachments()[i];
            // The writer sends file names without their path, so the sent name is reduced in the
            // same way before the comparison.
            EXPECT_EQ(b.FileName(), ExtractNamePart(a.FileName()));
            const std::string_view want = a.Data().Bytes();
            const std::string_view have = b.Data().Bytes();
            if (a.Encoding() == aeBase64) {
                EXPECT_EQ(have, want);
            } else {
                // Text files may gain line breaks at their end.
                ASSERT_TRUE(have.starts_with(want));
                // The rest after the sent bytes may hold only CR and LF; an empty rest passes as
                // well.
                EXPECT_EQ(have.substr(want.size()).find_first_not_of("\r\n"), std::string::npos);
            }
        }
    }
}

// ---- keeping the windows live ----

// Preparing a large message asks for the event pump at least once per block
// of work, counted by the work done (never by the clock): between two calls
// at most ProcessMessagesWork and one step of the writer (a line, or a block
// of Base64 text) reach the stream, and the body that must be looked at
// before its first line is written (to choose its encoding and the part
// boundaries) is looked at with the pump called meanwhile.
TEST(Writer, APumpCallPerBlockOfWork)
{
    // The largest stretch allowed between two calls: one full block of work, plus 80 KiB for the
    // single step that goes over its edge.
    constexpr int64_t kMost = int64_t{ProcessMessagesWork} + 80 * 1024;
    constexpr std::size_t kBody = 4u * 1024 * 1024;
    auto body = [](const std::string &extra) {
        ms::StringList lines;
        std::size_t size = 0;
        for (int i = 0; size < kBody; ++i) {
            // Every fiftieth line begins with "--" and so has to be compared with a boundary; the
            // others begin with a dot that has to be doubled. The number keeps the lines
            // different.
            lines.push_back((i % 50 == 0 ? "--" : ".") + std::to_string(i) + extra +
                            std::string(64, 'x'));
            // The 2 stands for CR LF. Doubled dots are not counted, so the written text is larger
            // than kBody.
            size += lines.back().size() + 2;
        }
        return lines;
    };
    const struct Case {
        const char *what;
        std::function<void(TmsMessage &)> make;
        // For uuencode this is false, and no call before the first written byte is then demanded.
        bool lookedAtFirst; // the whole body is looked at before it is written
    } cases[] = {
        {"7bit body", [&](TmsMessage &m) { m.Body() = body(""); }, true},
        {"utf-8 body, quoted-printable",
         [&](TmsMessage &m) { m.Body() = body("\xC3\xA9"); }, true},
        {"7bit body and a 7bit file",
         [&](TmsMessage &m) {
             m.Body() = body("");
             // The file is as large as the body and also text, so it has to be looked through as
             // well before writing starts.
             Attach(m, "notes.txt", "text/plain", aeRaw, ms::JoinLines(body("")));
         },
         true},
        {"uuencode",
         [&](TmsMessage &m) {
             m.SetEncoding(meUU);
             m.Body() = body("");
         },
         false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        FixedSources fixed;
        TmsMessage m;
        BasicHeaders(m);
        k.make(m);
        TMemoryStream out;
        std::vector<int64_t> calls; // the stream's size at each call
        {
            // The pump notes how much has reached the stream so far. It lives only in this inner
            // scope, so the checks below run after it is gone.
            TProcessMessagesRoute pump([&] { calls.push_back(out.Size()); });
            m.SaveToStream(out);
        }
        const int64_t size = out.Size();
        ASSERT_GT(size, static_cast<int64_t>(kBody));
        // If no stretch may be wider than kMost, a text of this size needs at least this many
        // calls; the division rounds down.
        EXPECT_GE(static_cast<int64_t>(calls.size()), size / kMost);
        // The first stretch is counted from 0, the start of the text, up to the first call.
        int64_t last = 0, widest = 0;
        for (int64_t c : calls) {
            widest = std::max(widest, c - last);
            last = c;
        }
        // The stretch from the last call to the end is added here. With calls at 10 and 30 and a
        // size of 45 the stretches are 10, 20 and 15, and the widest is 20.
        EXPECT_LE(std::max(widest, size - last), kMost);
        if (k.lookedAtFirst) {
            // Calls made at size 0 came before the first byte was written, thus while the body was
            // only being looked at. That pass has to call the pump as often as its own size
            // demands.
            const auto before = std::count(calls.begin(), calls.end(), int64_t{0});
            EXPECT_GE(before, static_cast<int64_t>(kBody) / kMost);
        }
    }
}
