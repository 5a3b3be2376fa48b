// Write, then read: what the writer puts on the wire, taken back as a POP3
// server hands it over (the extra leading dots removed), reads back into the
// same body lines, attachment names and attachment bytes. The contents hold
// lines that look like protocol or format lines: ".", "..x", "--", a
// boundary-like "--=_", "begin 644 x" and "end".
#include "mail/msmimetypes.h"
#include "mail/msmsg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ms;
using namespace net;

namespace {

const std::vector<std::string> kTrickyLines = {".",
                                               "..x",
                                               ".hidden",
                                               "--",
                                               "--=_boundary",
                                               "-- ",
                                               "begin 644 x",
                                               "begin 644 x.bin",
                                               "end",
                                               "`",
                                               "",
                                               "From the start",
                                               "=3D not an escape",
                                               "=?iso-8859-1?Q?word?=",
                                               "last line"};

std::string TrickyText()
{
    std::string t;
    for (const auto &l : kTrickyLines)
        t += l + "\r\n";
    return t;
}

std::string AllBytes()
{
    std::string b;
    for (int r = 0; r < 40; ++r)
        for (int i = 0; i < 256; ++i)
            b += static_cast<char>(i ^ r);
    return b;
}

// The mail text after a POP3 transfer: a line that begins with "." loses
// the dot the writer added.
std::string AsRetrieved(const std::string &text)
{
    std::string out;
    for (const auto &l : ms::SplitLines(text))
        out += (l.starts_with(".") ? l.substr(1) : l) + "\r\n";
    return out;
}

void AddAttachment(TmsMessage &m, const std::string &path, const std::string &bytes)
{
    auto item = std::make_unique<TmsAttItem>();
    item->SetFileName(path);
    item->Data().WriteString(bytes);
    item->Data().SetPosition(0);
    m.Attachments().Add(std::move(item));
}

struct RoundTrip {
    const char *name;
    TMsgEncoding encoding;
    TCharSet charSet;
    bool bodyBeginLine; // the body may hold "begin 644 x" (not in uuencode form)
};

class ReaderRoundTrip : public ::testing::TestWithParam<RoundTrip> {
protected:
    void SetUp() override
    {
        SetMimeTypeSource(std::make_shared<TMimeTypeTable>(TMimeTypeTable{
            {".txt", "text/plain"},
            {".gif", "image/gif"},
            {".eml", "message/rfc822"},
            {".bin", "application/octet-stream"},
        }));
    }
    void TearDown() override { SetMimeTypeSource(nullptr); }
};

void PrintTo(const RoundTrip &r, std::ostream *os) { *os << r.name; }

TEST_P(ReaderRoundTrip, BodyNamesAndBytesComeBack)
{
    const RoundTrip &c = GetParam();
    TmsMessage sent;
    sent.Sender().SetAddress("ann@example.org");
    sent.Sender().SetName("Ann Example");
    sent.Recipients().AddAddress("bob@example.org", "Bob");
    sent.SetSubject("Round trip");
    sent.SetEncoding(c.encoding);
    sent.SetCharSet(c.charSet);
    for (const auto &l : kTrickyLines)
        if (c.bodyBeginLine || !l.starts_with("begin"))
            sent.Body().push_back(l);
    if (c.charSet == csISO8859)
        sent.Body().push_back("Caf\xe9 cr\xe8me \xff");
    AddAttachment(sent, "C:\\Data\\photo.gif", AllBytes());
    AddAttachment(sent, "/home/ann/notes.txt", TrickyText());
    AddAttachment(sent, "copy.eml", TrickyText());
    AddAttachment(sent, "tail.bin", "no line break at the end\r\n--\r\n.");

    TMemoryStream wire;
    sent.SaveToStream(wire);
    TMemoryStream retrieved(AsRetrieved(std::string(wire.Bytes())));
    TmsMessage got;
    got.LoadFromStream(retrieved);

    // No fallback, and the body whole (the line the writer puts before a
    // part boundary or a uuencoded block may come back as a last empty
    // line).
    std::vector<std::string> body(got.Body().begin(), got.Body().end());
    while (body.size() > sent.Body().size() && body.back().empty())
        body.pop_back();
    EXPECT_EQ(body, sent.Body());

    ASSERT_EQ(got.Attachments().GetCount(), sent.Attachments().GetCount());
    for (int i = 0; i < sent.Attachments().GetCount(); ++i) {
        const TmsAttItem &a = sent.Attachments()[i];
        const TmsAttItem &b = got.Attachments()[i];
        SCOPED_TRACE(a.FileName());
        EXPECT_EQ(b.FileName(), ExtractNamePart(a.FileName()));
        const std::string_view want = a.Data().Bytes();
        const std::string_view have = b.Data().Bytes();
        if (c.encoding == meUU || a.Encoding() == aeBase64) {
            EXPECT_EQ(have, want);
        } else {
            // A text part may gain line breaks at its end.
            ASSERT_TRUE(have.starts_with(want)) << have;
            EXPECT_EQ(have.substr(want.size()).find_first_not_of("\r\n"), std::string::npos);
        }
    }
    EXPECT_EQ(got.Encoding(), c.encoding);
    EXPECT_EQ(got.Sender().Address(), "ann@example.org");
    EXPECT_EQ(got.Subject(), "Round trip");
}

INSTANTIATE_TEST_SUITE_P(Forms, ReaderRoundTrip,
                         ::testing::Values(RoundTrip{"mime_ascii", meMIME, csUSASCII, true},
                                           RoundTrip{"mime_latin1", meMIME, csISO8859, true},
                                           RoundTrip{"uuencode", meUU, csUSASCII, false}),
                         [](const ::testing::TestParamInfo<RoundTrip> &info) {
                             return info.param.name;
                         });

// An alternative (every attachment named "_alt.") and a single attachment
// without a body come back as they went.
TEST_F(ReaderRoundTrip, AlternativeAndSingleAttachment)
{
    {
        TmsMessage sent;
        sent.Sender().SetAddress("ann@example.org");
        sent.Recipients().AddAddress("bob@example.org", "");
        sent.Body().push_back("Plain text.");
        sent.Body().push_back("--");
        AddAttachment(sent, "_alt.0", "<p>HTML</p>\r\n.\r\n");
        TMemoryStream wire;
        sent.SaveToStream(wire);
        TMemoryStream retrieved(AsRetrieved(std::string(wire.Bytes())));
        TmsMessage got;
        got.LoadFromStream(retrieved);
        ASSERT_EQ(got.Attachments().GetCount(), 1);
        EXPECT_EQ(got.Attachments()[0].FileName(), "_alt.0");
        EXPECT_TRUE(got.Attachments()[0].Data().Bytes().starts_with("<p>HTML</p>\r\n.\r\n"));
        EXPECT_EQ(got.ContentType(), "multipart/alternative");
        ASSERT_GE(got.Body().size(), 2u);
        EXPECT_EQ(got.Body()[1], "--");
    }
    {
        TmsMessage sent;
        sent.Sender().SetAddress("ann@example.org");
        sent.Recipients().AddAddress("bob@example.org", "");
        AddAttachment(sent, "photo.gif", AllBytes());
        TMemoryStream wire;
        sent.SaveToStream(wire);
        TMemoryStream retrieved(AsRetrieved(std::string(wire.Bytes())));
        TmsMessage got;
        got.LoadFromStream(retrieved);
        EXPECT_TRUE(got.Body().empty());
        ASSERT_EQ(got.Attachments().GetCount(), 1);
        EXPECT_EQ(got.Attachments()[0].FileName(), "photo.gif");
        EXPECT_EQ(got.Attachments()[0].Data().Bytes(), AllBytes());
    }
}

} // namespace
