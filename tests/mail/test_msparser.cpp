// The mail text reader: header processing, the choice between MIME and
// plain messages, multipart and nested alternatives, part naming, plain
// bodies with uuencoded blocks, and the fallback that keeps the original.
#include "mail/mscoding.h"
#include "mail/msmimetypes.h"
#include "mail/msmsg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

using namespace ms;
using namespace net;

namespace {

const char *const kNotice1 = "The following error has been occured while processing the message:";
const char *const kNotice3 = "The original message will be stored as an attachment";

std::string FixturePath(const std::string &name)
{
    const char *src = std::getenv("TARROW_SOURCE_DIR");
    return std::string(src ? src : TARROW_SOURCE_DIR_FALLBACK) + "/tests/mail/fixtures/reader/" +
           name;
}

std::string ReadFixture(const std::string &name)
{
    std::ifstream in(FixturePath(name), std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Bytes(const TmsAttItem &item) { return std::string(item.Data().Bytes()); }

void Load(TmsMessage &m, const std::string &text)
{
    TMemoryStream stream(text);
    m.LoadFromStream(stream);
}

struct Att {
    std::string name;
    std::string type;
    int encoding;
    std::string data;
};

// A fixed type table so that the types chosen from extensions are known.
class Reader : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMimeTypeSource(std::make_shared<TMimeTypeTable>(TMimeTypeTable{
            {".txt", "text/plain"},
            {".gif", "image/gif"},
            {".eml", "message/rfc822"},
            {".exe", "application/x-msdownload"},
        }));
    }
    void TearDown() override { SetMimeTypeSource(nullptr); }

    static void ExpectAtts(const TmsMessage &m, const std::vector<Att> &want)
    {
        ASSERT_EQ(m.Attachments().GetCount(), static_cast<int>(want.size()));
        for (std::size_t i = 0; i < want.size(); ++i) {
            const TmsAttItem &item = m.Attachments()[static_cast<int>(i)];
            SCOPED_TRACE("attachment " + std::to_string(i));
            EXPECT_EQ(item.FileName(), want[i].name);
            EXPECT_EQ(item.ContentType(), want[i].type);
            EXPECT_EQ(item.Encoding(), want[i].encoding);
            EXPECT_EQ(Bytes(item), want[i].data);
        }
    }
    // The body ends with the three notice lines carrying errorText, and the
    // last attachment is the whole input.
    static void ExpectFallback(const TmsMessage &m, const std::string &errorText,
                               const std::string &input)
    {
        const auto &body = m.Body();
        ASSERT_GE(body.size(), 3u);
        EXPECT_EQ(body[body.size() - 3], kNotice1);
        EXPECT_EQ(body[body.size() - 2], errorText);
        EXPECT_EQ(body[body.size() - 1], kNotice3);
        ASSERT_GE(m.Attachments().GetCount(), 1);
        const TmsAttItem &orig = m.Attachments()[m.Attachments().GetCount() - 1];
        EXPECT_EQ(orig.FileName(), "original.eml");
        EXPECT_EQ(orig.ContentType(), "message/rfc822");
        EXPECT_EQ(orig.Encoding(), 0);
        EXPECT_EQ(Bytes(orig), input);
    }
};

// ---------------------------------------------------------------------------
// One fixture per case: body lines and attachments as they come out.
struct Case {
    const char *file;
    std::vector<std::string> body;
    std::vector<Att> atts;
    TMsgEncoding encoding = meMIME;
    TCharSet charSet = csUSASCII;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.file; }

class ReaderFixtures : public Reader, public ::testing::WithParamInterface<Case> {};

TEST_P(ReaderFixtures, BodyAndAttachments)
{
    const Case &c = GetParam();
    TmsMessage m;
    Load(m, ReadFixture(c.file));
    EXPECT_EQ(m.Body(), c.body);
    ExpectAtts(m, c.atts);
    EXPECT_EQ(m.Encoding(), c.encoding);
    EXPECT_EQ(m.CharSet(), c.charSet);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderFixtures,
    ::testing::Values(
        // No empty line after the headers: an empty body.
        Case{"headers_only.eml", {}, {}},
        // MIME-Version 1.1 is not MIME: the structure stays as body text.
        Case{"mime_11.eml", {"--b1", "Content-Type: text/plain", "", "Hello", "--b1--"}, {}},
        // Text after a uuencoded block does not reach the body.
        Case{"plain_uu.eml",
             {"Text before the block.", ""},
             {{"hello.txt", "text/plain", 2, "Hello, world!\n"}},
             meUU},
        Case{"mixed_text_only.eml", {"Just text."}, {}},
        // A named part takes the type of its extension; an unnamed one keeps
        // its declared type and is numbered by the attachments before it.
        Case{"mixed_named_unnamed.eml",
             {"See the picture."},
             {{"pic.gif", "image/gif", 1, std::string("GIF89a\x01\0\x01\0\0\0\0,", 14)},
              {"att.1", "application/x-unknown", 0, "raw line\r\n"}}},
        Case{"alternative.eml",
             {"Plain text."},
             {{"_alt.0", "text/html", 0, "<p>HTML text.</p>\r\n"}}},
        Case{"nested_alternative.eml",
             {"Plain body."},
             {{"_alt.0", "text/html", 0, "<b>HTML body.</b>\r\n"},
              {"doc.pdf", "application/octet-stream", 1, "%PDF-1.4"}}},
        // The outer closing line right after the inner one: nothing more.
        Case{"nested_alternative_last.eml",
             {"Plain body."},
             {{"_alt.0", "text/html", 0, "<b>HTML body.</b>\r\n"}}},
        // A base64 first part that is not plain text is the first
        // attachment, not the body.
        Case{"first_base64.eml",
             {},
             {{"data.bin", "application/octet-stream", 1, std::string("\0\1\2\3\4\5", 6)}}},
        // An unnamed plain-text first part in Base64 is the body, decoded,
        // in a mixed message, an alternative and a nested alternative (its
        // type may be left out); the charset stays for filing to apply.
        Case{"base64_first_text.eml",
             {"Привет, мир!", "Вторая строка."},
             {{"att.0", "application/octet-stream", 1, std::string("\0\1\2\3", 4)}}},
        Case{"base64_alternative.eml",
             {"Καλημέρα κόσμε"},
             {{"_alt.0", "text/html", 1, "<p>Привет, мир!</p>\r\n"}}},
        Case{"base64_nested_alternative.eml",
             {"Änderungen übernommen."},
             {{"_alt.0", "text/html", 1, "<p>Привет, мир!</p>\r\n"},
              {"doc.pdf", "application/octet-stream", 1, "%PDF-1.4"}}},
        // Named by "name" or "filename", or HTML: attachments as before.
        Case{"base64_named_text.eml",
             {},
             {{"notes.txt", "text/plain", 1, "Änderungen übernommen.\r\n"},
              {"more.txt", "text/plain", 1, "Καλημέρα κόσμε\r\n"}}},
        Case{"base64_filename_text.eml",
             {},
             {{"notes.txt", "text/plain", 1, "Änderungen übernommen.\r\n"}}},
        Case{"base64_html_first.eml", {}, {{"att.0", "text/html", 1, "<p>Привет, мир!</p>\r\n"}}},
        // Without its closing line, as with the parts after it.
        Case{"base64_text_truncated.eml", {"Καλημέρα κόσμε"}, {}},
        Case{"empty_first_part.eml", {}, {{"notes.txt", "text/plain", 2, "caf\xe9\r\n"}}},
        // Every line before a separator belongs to the part.
        Case{"trailing_empty_lines.eml",
             {"Body.", ""},
             {{"raw.dat", "application/octet-stream", 0, "one\r\n\r\n\r\n"}}},
        // Names from the wire are reduced to plain names; a name that leaves
        // nothing usable counts as no name.
        Case{"wire_names.eml",
             {"Body."},
             {{"evil.exe", "application/x-msdownload", 1, "MZ"},
              {"y.txt", "text/plain", 1, "y"},
              {"fromdisp.gif", "image/gif", 1, "G"},
              {"att.3", "application/x-thing", 1, "z"},
              // an encoded word in the name decodes to UTF-8
              {"r\xc3\xa9sum\xc3\xa9.txt", "text/plain", 1, "r"}}},
        // A missing closing line is accepted.
        Case{"truncated.eml",
             {"Body."},
             {{"part.bin", "application/octet-stream", 1, std::string("\0\1\2", 3)}}},
        // A single attachment keeps its declared type; "." ends Base64 data.
        Case{"single_attachment.eml", {}, {{"report.gif", "application/pdf", 1, "%PDF-1"}}},
        Case{"single_unnamed.eml", {}, {{"shot.png", "image/png", 2, "a=b\r\n"}}},
        Case{"qp_body.eml", {"Caf\xe9 au lait, soft break", "second=line"}, {}, meMIME, csISO8859},
        Case{"base64_body.eml", {"Hello,", "world!"}, {}},
        Case{"uue_part.eml", {"Body."}, {{"hi.bin", "application/octet-stream", 1, "hi!"}}},
        // Separator lines with transport padding (blanks, a tab) after the
        // boundary end their parts, in the nested alternative too.
        Case{"padded_separators.eml",
             {"First line.", "Second line."},
             {{"_alt.0", "text/html", 0, "<p>First line.</p>\r\n"},
              {"data.bin", "application/octet-stream", 1, std::string("\0\1\2\3", 4)},
              {"note.txt", "text/plain", 0, "note\r\n"}}},
        // Header blocks without the empty line end at the first line that
        // is neither a field nor a continuation: the message's own before
        // its first separator, the second part's before its text.
        Case{"headers_into_body.eml",
             {"Text of the first part."},
             {{"a.txt", "text/plain", 0, "attached\r\n"}}},
        // Bytes above 127 in text, names and raw data come through as they
        // are.
        Case{"eight_bit.eml",
             {"Caf\xe9 cr\xe8me \xff"},
             {{"r\xe9sum\xe9.bin", "application/octet-stream", 0, "na\xefve\r\n"}}}),
    [](const ::testing::TestParamInfo<Case> &info) {
        std::string n = info.param.file;
        n = n.substr(0, n.find('.'));
        for (char &ch : n)
            if (ch == '-')
                ch = '_';
        return n;
    });

// ---------------------------------------------------------------------------
// Failures end in the fallback; what was decoded before stays.
struct FallbackCase {
    const char *file;
    const char *error;
    std::vector<std::string> bodyBefore; // body lines before the notices
    std::vector<std::string> attsBefore; // names of attachments before original.eml
};

void PrintTo(const FallbackCase &c, std::ostream *os) { *os << c.file; }

class ReaderFallback : public Reader, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(ReaderFallback, KeepsTheOriginal)
{
    const FallbackCase &c = GetParam();
    const std::string input = ReadFixture(c.file);
    TmsMessage m;
    ASSERT_NO_THROW(Load(m, input));
    ExpectFallback(m, c.error, input);
    if (HasFatalFailure())
        return;
    std::vector<std::string> body(m.Body().begin(), m.Body().end() - 3);
    EXPECT_EQ(body, c.bodyBefore);
    std::vector<std::string> names;
    for (int i = 0; i + 1 < m.Attachments().GetCount(); ++i)
        names.push_back(m.Attachments()[i].FileName());
    EXPECT_EQ(names, c.attsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderFallback,
    ::testing::Values(
        FallbackCase{"bad_base64.eml", "Error decoding the attachment", {"Body text."}, {}},
        FallbackCase{"missing_boundary.eml", "Cannot find boundary", {}, {}},
        FallbackCase{
            "truncated_nested.eml", "Cannot find closing boundary", {"Plain."}, {"_alt.0"}},
        // An invalid character in a Base64 body is a decoding
        // failure like any other.
        FallbackCase{"bad_base64_body.eml", "Error decoding the attachment", {}, {}},
        FallbackCase{"bad_uu_plain.eml", "Error decoding the attachment", {"Before."}, {}},
        // A Base64 run with one character over (six bits, no byte) is no
        // Base64 written whole: text under a wrong label is kept, not
        // turned into noise.
        FallbackCase{"base64_leftover_body.eml", "Error decoding the attachment", {}, {}},
        FallbackCase{"base64_leftover_part.eml", "Error decoding the attachment", {"Body."}, {}},
        // The same for a Base64 text part read as the body.
        FallbackCase{"bad_base64_first_text.eml", "Error decoding the attachment", {}, {}},
        FallbackCase{"truncated_nested_base64.eml",
                     "Cannot find closing boundary",
                     {"Änderungen übernommen."},
                     {}}),
    [](const ::testing::TestParamInfo<FallbackCase> &info) {
        std::string n = info.param.file;
        return n.substr(0, n.find('.'));
    });

// ---------------------------------------------------------------------------
TEST_F(Reader, HeaderFieldsReachTheMessage)
{
    TmsMessage m;
    Load(m, ReadFixture("mime_comment.eml"));
    EXPECT_EQ(m.Sender().Address(), "ann@example.org");
    EXPECT_EQ(m.Subject(), "Caf\xc3\xa9 menu");
    ASSERT_EQ(m.Recipients().GetCount(), 2);
    EXPECT_EQ(m.Recipients()[0].Name(), "Smith, Bob");
    EXPECT_EQ(m.Recipients()[0].Address(), "bob@example.org");
    EXPECT_EQ(m.Recipients()[1].Address(), "carol@example.org");
    ASSERT_EQ(m.CC().GetCount(), 1);
    EXPECT_EQ(m.CC()[0].Name(), "Dan");
    EXPECT_EQ(m.BCC().GetCount(), 0);
    EXPECT_EQ(m.Priority(), ptHigh);
    EXPECT_TRUE(m.ReturnReceipt());
    // A MIME-Version with a comment is MIME: a single text body.
    EXPECT_EQ(m.Body(), (ms::StringList{"Line one", "Line two"}));
    EXPECT_EQ(m.Headers().size(), 8u);
    EXPECT_EQ(m.Headers()[3], "Subject: =?iso-8859-1?Q?Caf=E9?= menu");
}

// The reader notes the charset the body text declares and leaves the bytes
// as they came.
TEST_F(Reader, BodyCharsetIsTheBodyTextsOwn)
{
    struct Case {
        const char *what;
        std::string text, charset, firstLine;
    } cases[] = {
        {"single text",
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"KOI8-R\"\r\n\r\n"
         "\xF0\xD2\r\n",
         "KOI8-R", "\xF0\xD2"},
        {"first part",
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b;"
         " charset=utf-8\r\n\r\n--b\r\nContent-Type: text/plain; "
         "charset=iso-8859-2\r\n\r\n\xB1\r\n--b--\r\n",
         "iso-8859-2", "\xB1"},
        {"nested alternative",
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n"
         "\r\n--b\r\nContent-Type: multipart/alternative; boundary=c; "
         "charset=x-outer\r\n\r\n--c\r\nContent-Type: text/plain; "
         "charset=windows-1252\r\n\r\n\x80\r\n--c--\r\n--b--\r\n",
         "windows-1252", "\x80"},
        {"base64 first part",
         "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=b\r\n"
         "\r\n--b\r\nContent-Type: text/plain; charset=\"KOI8-R\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n8NINCg==\r\n--b--\r\n",
         "KOI8-R", "\xF0\xD2"},
        {"none declared", "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n\xE9\r\n", "",
         "\xE9"},
        {"no MIME", "Subject: x\r\n\r\n\xE9\r\n", "", "\xE9"},
    };
    for (const Case &c : cases) {
        TmsMessage m;
        Load(m, c.text);
        EXPECT_EQ(m.BodyCharset(), c.charset) << c.what;
        ASSERT_FALSE(m.Body().empty()) << c.what;
        EXPECT_EQ(m.Body()[0], c.firstLine) << c.what;
        m.Clear();
        EXPECT_EQ(m.BodyCharset(), "") << c.what;
    }
}

// The uuencode form with text outside ASCII goes as one MIME text part,
// marked as such; the blocks inside it are found once its transfer
// encoding is undone, and the body ends before them. Without the mark the
// same lines are text.
TEST_F(Reader, UuencodedBlocksInsideOneTextPart)
{
    const std::string text = "Gr\xC3\xBC\xC3\x9F"
                             "e\r\n\r\nbegin 600 a.bin\r\n" +
                             UUEncodeLine("abc=") + "\r\n`\r\nend\r\n\r\nbegin 600 b.bin\r\n" +
                             UUEncodeLine("xyz") + "\r\n`\r\nend\r\n";
    std::string qp;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        static const char kHex[] = "0123456789ABCDEF";
        if (u >= 128 || c == '=')
            qp += std::string("=") + kHex[u >> 4] + kHex[u & 15];
        else
            qp += c;
    }
    struct Case {
        const char *cte;
        std::string encoded;
    } cases[] = {
        {"8bit", text},
        {"quoted-printable", qp},
        {"base64", Base64EncodeStr(text)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cte);
        const std::string rest = std::string("MIME-Version: 1.0\r\n"
                                             "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                                             "Content-Transfer-Encoding: ") +
                                 c.cte + "\r\n\r\n" + c.encoded;
        TmsMessage plain;
        Load(plain, "From: a@b\r\n" + rest);
        EXPECT_EQ(plain.Body(), ms::SplitLines(text));
        EXPECT_EQ(plain.Attachments().GetCount(), 0);
        TmsMessage m;
        Load(m, "From: a@b\r\nX-Encoding: UU\r\n" + rest);
        EXPECT_EQ(m.Body(), (ms::StringList{"Gr\xC3\xBC\xC3\x9F"
                                            "e",
                                            ""}));
        EXPECT_EQ(m.Encoding(), meUU);
        ASSERT_EQ(m.Attachments().GetCount(), 2);
        EXPECT_EQ(m.Attachments()[0].FileName(), "a.bin");
        EXPECT_EQ(Bytes(m.Attachments()[0]), "abc=");
        EXPECT_EQ(m.Attachments()[1].FileName(), "b.bin");
        EXPECT_EQ(Bytes(m.Attachments()[1]), "xyz");
    }
}

TEST_F(Reader, HeadersOnlyMessage)
{
    TmsMessage m;
    Load(m, ReadFixture("headers_only.eml"));
    EXPECT_EQ(m.Sender().Name(), "Ann Example");
    EXPECT_EQ(m.Subject(), "Only headers");
    EXPECT_EQ(m.Headers().size(), 3u);
    EXPECT_TRUE(m.Body().empty());
}

TEST_F(Reader, Priority)
{
    const struct {
        const char *header;
        TPriority want;
    } cases[] = {{"X-Priority: 1\r\n", ptHigh},
                 {"X-Priority: 5\r\n", ptLow},
                 {"X-Priority: 2\r\n", ptNormal},
                 {"X-Priority: 1 (Highest)\r\n", ptNormal},
                 {"", ptNormal}};
    for (const auto &c : cases) {
        TmsMessage m;
        m.SetPriority(ptLow);
        Load(m, std::string("From: a@b\r\n") + c.header + "\r\nbody\r\n");
        EXPECT_EQ(m.Priority(), c.want) << c.header;
    }
}

TEST_F(Reader, AddsToWhatTheMessageHolds)
{
    TmsMessage m;
    m.Recipients().AddAddress("old@example.org", "");
    m.Attachments().Add(std::make_unique<TmsAttItem>());
    m.Headers().push_back("X-Old: 1");
    Load(m, ReadFixture("mixed_named_unnamed.eml"));
    EXPECT_EQ(m.Recipients().GetCount(), 1);
    ASSERT_EQ(m.Attachments().GetCount(), 3);
    // The unnamed part is numbered after the two attachments before it.
    EXPECT_EQ(m.Attachments()[2].FileName(), "att.2");
    EXPECT_EQ(m.Headers()[0], "From: ann@example.org");
}

TEST_F(Reader, ReadsTheWholeStreamFromItsStart)
{
    TMemoryStream stream(ReadFixture("base64_body.eml"));
    stream.Seek(0, TSeekOrigin::soEnd);
    TmsMessage m;
    m.LoadFromStream(stream);
    EXPECT_EQ(m.Body(), (ms::StringList{"Hello,", "world!"}));
}

TEST_F(Reader, LineBreaksOfEveryKind)
{
    TmsMessage m;
    Load(m, "Subject: a\rFrom: b@c\n\r\none\rtwo\n\nthree\r\n");
    EXPECT_EQ(m.Subject(), "a");
    EXPECT_EQ(m.Sender().Address(), "b@c");
    EXPECT_EQ(m.Body(), (ms::StringList{"one", "two", "", "three"}));
}

// A header line that looks like the end marker: the lines before it still
// give the sender, and the message is kept whole.
TEST_F(Reader, EndMarkerLookalikeInTheHeaders)
{
    const std::string input =
        "From: a@example.org\r\n\xff\xff\xff\xff\r\nSubject: x\r\n\r\nbody\r\n";
    TmsMessage m;
    ASSERT_NO_THROW(Load(m, input));
    EXPECT_EQ(m.Sender().Address(), "a@example.org");
    EXPECT_EQ(m.Headers().size(), 1u);
    ExpectFallback(m, "Unable to retrieve headers", input);
}

TEST_F(Reader, EndMarkerLookalikeInAPartHeader)
{
    const std::string input =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\n\r\ntext\r\n--b\r\n\xff\xff\xff\xff\r\n\r\ndata\r\n--b--\r\n";
    TmsMessage m;
    ASSERT_NO_THROW(Load(m, input));
    ExpectFallback(m, "Unable to retrieve headers", input);
}

// Only the real end ends the text: a body line of four 255 bytes is data.
TEST_F(Reader, EndMarkerLookalikeInTheBody)
{
    const std::string ff(4, '\xff');
    TmsMessage m;
    Load(m, "From: a@b\r\n\r\none\r\n" + ff + "\r\ntwo\r\n");
    EXPECT_EQ(m.Body(), (ms::StringList{"one", ff, "two"}));
    EXPECT_EQ(m.Attachments().GetCount(), 0);
}

// Raw and quoted-printable lines of any length come through whole, and so do
// Base64 lines longer than 255 characters and Base64 wrapped at a width that
// is not a multiple of four.
TEST_F(Reader, LongAndOddLines)
{
    std::string bin;
    for (int i = 0; i < 600; ++i)
        bin += static_cast<char>(i * 7);
    std::string b64;
    {
        TMemoryStream s;
        static const char tbl[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < bin.size(); i += 3) {
            const unsigned v = (static_cast<unsigned char>(bin[i]) << 16) |
                               (static_cast<unsigned char>(bin[i + 1]) << 8) |
                               static_cast<unsigned char>(bin[i + 2]);
            b64 += tbl[(v >> 18) & 63];
            b64 += tbl[(v >> 12) & 63];
            b64 += tbl[(v >> 6) & 63];
            b64 += tbl[v & 63];
        }
    }
    std::string wrapped; // 75 characters a line
    for (std::size_t i = 0; i < b64.size(); i += 75)
        wrapped += b64.substr(i, 75) + "\r\n";
    const std::string raw(300, 'r');
    const std::string qp = std::string(299, 'q') + "=3D";
    const std::string input =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n"
        "text\r\n--b\r\nContent-Type: application/x-a\r\n\r\n" +
        raw +
        "\r\n--b\r\nContent-Type: application/x-b\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
        qp +
        "\r\n--b\r\nContent-Type: application/x-c\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        b64 +
        "\r\n--b\r\nContent-Type: application/x-d\r\n"
        "Content-Transfer-Encoding: BASE64\r\n\r\n" +
        wrapped + "--b--\r\n";
    TmsMessage m;
    Load(m, input);
    ASSERT_EQ(m.Attachments().GetCount(), 4);
    EXPECT_EQ(Bytes(m.Attachments()[0]), raw + "\r\n");
    EXPECT_EQ(Bytes(m.Attachments()[1]), std::string(299, 'q') + "=\r\n");
    EXPECT_EQ(Bytes(m.Attachments()[2]), bin);
    EXPECT_EQ(Bytes(m.Attachments()[3]), bin);
}

// Neither a quoted-printable paragraph far longer than any line buffer nor a
// header word that cannot be decoded is a failure: the paragraph comes back
// whole and the word stays as written.
TEST_F(Reader, LongParagraphAndUndecodableWords)
{
    std::string qp;
    for (int i = 0; i < 2000; ++i)
        qp += std::string(60, static_cast<char>('a' + i % 26)) + "=\r\n";
    qp += "end\r\n";
    TmsMessage m;
    Load(m, "Subject: =?utf-8?B?####?= and =?x?Z?abc?=\r\nMIME-Version: 1.0\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                qp);
    ASSERT_EQ(m.Body().size(), 1u);
    EXPECT_EQ(m.Body()[0].size(), 2000u * 60 + 3);
    EXPECT_EQ(m.Attachments().GetCount(), 0);
    EXPECT_NE(m.Subject().find("=?utf-8?B?####?="), std::string::npos);
}

// Whatever the cut, a message is never lost: the reader either reads what
// is there or keeps the whole text.
TEST_F(Reader, EveryTruncationIsFiled)
{
    for (const char *file : {"nested_alternative.eml", "mixed_named_unnamed.eml", "plain_uu.eml",
                             "wire_names.eml", "uue_part.eml", "qp_body.eml"}) {
        const std::string whole = ReadFixture(file);
        for (std::size_t n = 0; n <= whole.size(); ++n) {
            const std::string input = whole.substr(0, n);
            TmsMessage m;
            ASSERT_NO_THROW(Load(m, input)) << file << " cut at " << n;
            const int count = m.Attachments().GetCount();
            if (count > 0 && m.Attachments()[count - 1].FileName() == "original.eml") {
                ASSERT_EQ(Bytes(m.Attachments()[count - 1]), input) << file << " cut at " << n;
            }
        }
    }
}

} // namespace
