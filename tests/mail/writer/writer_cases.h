// The messages of the writer's golden files, shared by the byte comparison
// test and the tool that feeds the Python cross-check. Each case builds a
// message and says what a MIME reader must find in the written text: the
// part tree with content types, file names and decoded bytes, and the
// addresses of the header.
#pragma once

#include "mail/msmsg.h"
#include "mail/mswriter.h"

#include <functional>
#include <string>
#include <vector>

namespace writercases {

using namespace ms;

// One node of the expected part tree. A multipart node has parts; a leaf
// has its decoded bytes (and a file name when it carries one).
struct Node {
    std::string type;
    std::string fileName;
    std::string bytes;
    std::vector<Node> parts;
    bool multipart = false;
    // message/rfc822: the Subject of the enclosed message.
    std::string innerSubject;
};

struct Address {
    std::string name;
    std::string address;
};

struct UUFile {
    std::string name;
    std::string bytes;
};

struct Expected {
    Address from;
    std::vector<Address> to;
    std::vector<Address> cc;
    std::string subject;
    Node root;
    // uuencode mode: the body text before the first block and the files.
    bool uu = false;
    std::vector<UUFile> uuFiles;
};

struct Case {
    std::string name;
    std::function<void(TmsMessage &)> build;
    std::function<Expected(TmsMessage &)> expect;
};

// ---- fixed sources ----

// Boundaries "11111111", "22222222", ... "99999999", then again.
class SequenceBoundaries {
public:
    std::string operator()() { return std::string(8, static_cast<char>('1' + (n_++ % 9))); }

private:
    int n_ = 0;
};

// 5 March 2026, 14:07:09, one hour east of UTC.
inline TmsMailTime FixedTime()
{
    TmsMailTime t;
    t.DateTime = 46086 + (14 * 3600 + 7 * 60 + 9) / 86400.0;
    t.UtcOffsetMinutes = 60;
    return t;
}

inline const char *kFixedDate = "Thu, 5 Mar 2026 14:07:09 +0100";
inline const char *kFixedMessageId = "<20260305140709.1@example.com>";

// Installs the fixed sources for as long as it lives.
class FixedSources {
public:
    FixedSources()
    {
        ms::SetBoundarySource(SequenceBoundaries());
        ms::SetClockSource(FixedTime);
        ms::SetMessageIdSource([](std::string_view) { return std::string(kFixedMessageId); });
    }
    ~FixedSources()
    {
        ms::SetBoundarySource({});
        ms::SetClockSource({});
        ms::SetMessageIdSource({});
    }
    FixedSources(const FixedSources &) = delete;
    FixedSources &operator=(const FixedSources &) = delete;
};

// ---- building blocks ----

inline std::string Bytes(std::size_t n, unsigned seed = 1)
{
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 12345u;
    for (auto &c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>((x >> 16) & 0xFF);
    }
    return s;
}

inline TmsAttItem &Attach(TmsMessage &m, const std::string &fileName, const std::string &type,
                          std::uint8_t encoding, const std::string &data)
{
    auto item = std::make_unique<TmsAttItem>();
    item->SetFileName(fileName);
    item->SetContentType(type);
    item->SetEncoding(encoding);
    item->Data().WriteString(data);
    item->Data().SetPosition(0);
    return m.Attachments().Add(std::move(item));
}

inline void BasicHeaders(TmsMessage &m)
{
    m.Sender().SetName("Ann Sender");
    m.Sender().SetAddress("ann@example.com");
    m.Recipients().AddAddress("bob@example.org", "Bob Reader");
}

inline Expected BasicExpected(const TmsMessage &m)
{
    Expected e;
    e.from = {m.Sender().Name(), m.Sender().Address()};
    for (int i = 0; i < m.Recipients().GetCount(); ++i)
        e.to.push_back({m.Recipients()[i].Name(), m.Recipients()[i].Address()});
    for (int i = 0; i < m.CC().GetCount(); ++i)
        e.cc.push_back({m.CC()[i].Name(), m.CC()[i].Address()});
    e.subject = m.Subject();
    return e;
}

inline Node Leaf(const std::string &type, const std::string &bytes,
                 const std::string &fileName = "")
{
    Node n;
    n.type = type;
    n.bytes = bytes;
    n.fileName = fileName;
    return n;
}

inline Node Multi(const std::string &type, std::vector<Node> parts)
{
    Node n;
    n.type = type;
    n.multipart = true;
    n.parts = std::move(parts);
    return n;
}

inline std::string BodyText(const TmsMessage &m) { return ms::JoinLines(m.Body()); }
inline std::string Data(const TmsMessage &m, int i)
{
    return std::string(m.Attachments()[i].Data().Bytes());
}

// ---- the cases ----

inline std::vector<Case> AllCases()
{
    std::vector<Case> cases;

    // Plain text with every header field the message can carry: quoted
    // display names, three recipients, CC, priority, return receipt, the
    // caller's own lines (standard ones among them are dropped) and a BCC
    // that must not show.
    cases.push_back({"plain",
                     [](TmsMessage &m) {
                         m.Sender().SetName("J. R. Sender");
                         m.Sender().SetAddress("jr@example.com");
                         m.Recipients().AddAddress("jane@example.org", "Doe, Jane");
                         m.Recipients().AddAddress("max@example.org", "Max \"The Axe\" Power");
                         m.Recipients().AddAddress("plain@example.org", "Plain Name");
                         m.CC().AddAddress("carol@example.net", "Carol");
                         m.BCC().AddAddress("hidden@example.net", "Hidden Reader");
                         m.SetReturnReceipt(true);
                         m.SetPriority(ptHigh);
                         m.Headers() = {"Subject: old subject", "X-Mailer: Tarrow",
                                        "To: someone@else", "Bcc: hidden@example.net",
                                        "Organization: Example Co."};
                         m.SetSubject("Plain hello");
                         m.Body() = {"Hello Jane,", "", "three lines of text.", "-- ", "J. R."};
                     },
                     [](TmsMessage &m) {
                         Expected e = BasicExpected(m);
                         e.root = Leaf("text/plain", BodyText(m));
                         return e;
                     }});

    cases.push_back({"empty_body",
                     [](TmsMessage &m) {
                         BasicHeaders(m);
                         m.SetSubject("Nothing");
                     },
                     [](TmsMessage &m) {
                         Expected e = BasicExpected(m);
                         e.root = Leaf("text/plain", "");
                         return e;
                     }});

    // One line of 255 characters keeps 7bit; the second message has one of
    // 256 and goes quoted-printable (us-ascii).
    cases.push_back({"line_255",
                     [](TmsMessage &m) {
                         BasicHeaders(m);
                         m.SetSubject("Line of 255");
                         m.Body() = {std::string(250, 'a') + " bbbb", "short"};
                     },
                     [](TmsMessage &m) {
                         Expected e = BasicExpected(m);
                         e.root = Leaf("text/plain", BodyText(m));
                         return e;
                     }});
    cases.push_back({"long_lines",
                     [](TmsMessage &m) {
                         BasicHeaders(m);
                         m.SetSubject("Long lines");
                         std::string words;
                         while (words.size() < 300)
                             words += "word" + std::to_string(words.size()) + " ";
                         m.Body() = {"before", words, std::string(256, 'x'), "a=b\tc  ", "after"};
                     },
                     [](TmsMessage &m) {
                         Expected e = BasicExpected(m);
                         e.root = Leaf("text/plain", BodyText(m));
                         return e;
                     }});

    // The 8-bit character set asked for, and 8-bit bytes in a body left at
    // us-ascii: both go quoted-printable as iso-8859-1.
    cases.push_back({"iso_8859_1",
                     [](TmsMessage &m) {
                         BasicHeaders(m);
                         m.SetSubject("Accents");
                         m.SetCharSet(csISO8859);
                         m.Body() = {"Caf\xe9 cr\xe8me br\xfbl\xe9"
                                     "e",
                                     "x = y", "trailing blank "};
                     },
                     [](TmsMessage &m) {
                         Expected e = BasicExpected(m);
                         e.root = Leaf("text/plain", BodyText(m));
                         return e;
                     }});
    // Text outside ASCII is UTF-8 and goes as quoted-printable; a line in
    // the old code page (Windows-1252) goes as the same text in UTF-8.
    cases.push_back({"eight_bit_utf8",
                     [](TmsMessage &m) {
                         BasicHeaders(m);
                         m.SetSubject("8-bit");
                         m.Body() = {"Gr\xc3\xbc\xc3\x9f"
                                     "e aus K\xc3\xb6ln \xd0\x9f\xd1\x80\xd0\xb8",
                                     "\xe2\x82\xac 5 \xf0\x9f\x98\x80"};
                     },
                     [](TmsMessage &m) {
                         Expected e = BasicExpected(m);
                         e.root = Leaf("text/plain", BodyText(m));
                         return e;
                     }});
    cases.push_back({"eight_bit_cp1252",
                     [](TmsMessage &m) {
                         BasicHeaders(m);
                         m.SetSubject("8-bit");
                         m.Body() = {"Gr\xfc\xdf"
                                     "e aus K\xf6ln",
                                     "\x80 5"};
                     },
                     [](TmsMessage &) {
                         Expected e;
                         e.from = {"Ann Sender", "ann@example.com"};
                         e.to = {{"Bob Reader", "bob@example.org"}};
                         e.subject = "8-bit";
                         e.root = Leaf("text/plain", "Gr\xc3\xbc\xc3\x9f"
                                                     "e aus K\xc3\xb6ln\r\n\xe2\x82\xac 5\r\n");
                         return e;
                     }});

    // An empty body and one attachment: the attachment is the whole body,
    // named without the folder it was attached from.
    cases.push_back({"one_attachment",
                     [](TmsMessage &m) {
                         BasicHeaders(m);
                         m.SetSubject("Report");
                         Attach(m, "C:\\Documents\\Q1\\report.pdf", "application/pdf", aeBase64,
                                Bytes(200));
                     },
                     [](TmsMessage &m) {
                         Expected e = BasicExpected(m);
                         e.root = Leaf("application/pdf", Data(m, 0), "report.pdf");
                         return e;
                     }});

    // Text and two attachments: a quoted-printable text file (which must
    // decode to exactly its bytes although another part follows) and Base64.
    cases.push_back(
        {"mixed_two",
         [](TmsMessage &m) {
             BasicHeaders(m);
             m.CC().AddAddress("cc@example.net", "");
             m.SetSubject("Two files");
             m.Body() = {"Two files attached."};
             Attach(m, "notes.txt", "text/plain", aeQuotedPrintable,
                    "first line\r\nsecond = line\r\n.dot line\r\nlast line without break");
             Attach(m, "/home/ann/pictures/photo.jpg", "image/jpeg", aeBase64, Bytes(300, 7));
         },
         [](TmsMessage &m) {
             Expected e = BasicExpected(m);
             e.root = Multi("multipart/mixed", {Leaf("text/plain", BodyText(m)),
                                                Leaf("text/plain", Data(m, 0), "notes.txt"),
                                                Leaf("image/jpeg", Data(m, 1), "photo.jpg")});
             return e;
         }});

    // Text and an HTML alternative.
    cases.push_back({"alternative",
                     [](TmsMessage &m) {
                         BasicHeaders(m);
                         m.SetSubject("Alternative");
                         m.Body() = {"Plain version."};
                         Attach(m, "_alt.0", "text/html", aeQuotedPrintable,
                                "<html><body><p>HTML version.</p></body></html>\r\n");
                     },
                     [](TmsMessage &m) {
                         Expected e = BasicExpected(m);
                         e.root = Multi("multipart/alternative", {Leaf("text/plain", BodyText(m)),
                                                                  Leaf("text/html", Data(m, 0))});
                         return e;
                     }});

    // Text, an HTML alternative and a file: mixed around a nested
    // alternative.
    cases.push_back(
        {"nested_alternative",
         [](TmsMessage &m) {
             BasicHeaders(m);
             m.SetSubject("Nested");
             m.Body() = {"Plain version.", ""};
             Attach(m, "_alt.0", "text/html", aeQuotedPrintable, "<p>HTML version.</p>\r\n");
             Attach(m, "data.bin", "application/octet-stream", aeBase64, Bytes(58, 3));
         },
         [](TmsMessage &m) {
             Expected e = BasicExpected(m);
             e.root = Multi("multipart/mixed",
                            {Multi("multipart/alternative", {Leaf("text/plain", BodyText(m)),
                                                             Leaf("text/html", Data(m, 0))}),
                             Leaf("application/octet-stream", Data(m, 1), "data.bin")});
             return e;
         }});

    // uuencode mode: the body, then a 45-byte file, a file whose last line
    // holds 14 bytes (count character "."), and an empty file.
    cases.push_back(
        {"uuencode",
         [](TmsMessage &m) {
             BasicHeaders(m);
             m.SetSubject("Old style");
             m.SetEncoding(meUU);
             m.Body() = {"Files follow.", ".hidden dot line"};
             Attach(m, "C:\\tmp\\a45.bin", "application/octet-stream", aeBase64, Bytes(45, 5));
             Attach(m, "b59.bin", "application/octet-stream", aeBase64, Bytes(59, 6));
             Attach(m, "empty.dat", "application/octet-stream", aeBase64, "");
         },
         [](TmsMessage &m) {
             Expected e = BasicExpected(m);
             e.uu = true;
             e.root = Leaf("text/plain", BodyText(m));
             e.uuFiles = {{"a45.bin", Data(m, 0)}, {"b59.bin", Data(m, 1)}, {"empty.dat", ""}};
             return e;
         }});

    // Lines that begin with "." in the body and in a quoted-printable file.
    cases.push_back(
        {"dot_rule",
         [](TmsMessage &m) {
             BasicHeaders(m);
             m.SetSubject("Dots");
             m.Body() = {"Line one", ".", ".. two dots", ".leading", "end"};
             Attach(m, "dots.txt", "text/plain", aeQuotedPrintable, ".\r\n.x\r\nplain\r\n");
         },
         [](TmsMessage &m) {
             Expected e = BasicExpected(m);
             e.root = Multi("multipart/mixed", {Leaf("text/plain", BodyText(m)),
                                                Leaf("text/plain", Data(m, 0), "dots.txt")});
             return e;
         }});

    // Base64 files of 0, 57, 58 and 114 bytes: no line, one line of 76
    // characters, two lines (the second "==" padded), exactly two lines.
    cases.push_back({"base64_lines",
                     [](TmsMessage &m) {
                         BasicHeaders(m);
                         m.SetSubject("Base64 line counts");
                         m.Body() = {"Four files."};
                         Attach(m, "zero.bin", "application/octet-stream", aeBase64, "");
                         Attach(m, "b57.bin", "application/octet-stream", aeBase64, Bytes(57, 11));
                         Attach(m, "b58.bin", "application/octet-stream", aeBase64, Bytes(58, 12));
                         Attach(m, "b114.bin", "application/octet-stream", aeBase64,
                                Bytes(114, 13));
                     },
                     [](TmsMessage &m) {
                         Expected e = BasicExpected(m);
                         e.root = Multi("multipart/mixed",
                                        {Leaf("text/plain", BodyText(m)),
                                         Leaf("application/octet-stream", "", "zero.bin"),
                                         Leaf("application/octet-stream", Data(m, 1), "b57.bin"),
                                         Leaf("application/octet-stream", Data(m, 2), "b58.bin"),
                                         Leaf("application/octet-stream", Data(m, 3), "b114.bin")});
                         return e;
                     }});

    // Body lines that begin with the first boundaries drawn: the writer
    // draws again until a boundary occurs nowhere.
    cases.push_back({"boundary_redraw",
                     [](TmsMessage &m) {
                         BasicHeaders(m);
                         m.SetSubject("Boundary in the text");
                         m.Body() = {"--11111111", "--22222222--", "text"};
                         Attach(m, "forwarded.eml", "message/rfc822", aeRaw,
                                "From: x@example.com\r\nSubject: inner\r\n\r\n--33333333\r\n");
                     },
                     [](TmsMessage &m) {
                         Expected e = BasicExpected(m);
                         e.root = Multi("multipart/mixed",
                                        {Leaf("text/plain", BodyText(m)),
                                         Leaf("message/rfc822", "", "forwarded.eml")});
                         e.root.parts[1].innerSubject = "inner";
                         return e;
                     }});

    // uuencode mode with text outside ASCII (an automatic answer in German
    // and Russian, a line in the old code page, a file name with an
    // umlaut): one text/plain part in UTF-8 and quoted-printable, the
    // uuencoded blocks inside it, where a reader finds them once the text
    // is decoded.
    cases.push_back({"uuencode_utf8",
                     [](TmsMessage &m) {
                         BasicHeaders(m);
                         m.SetSubject("Gr\xc3\xbc\xc3\x9f"
                                      "e");
                         m.SetEncoding(meUU);
                         m.Body() = {"Gr\xc3\xbc\xc3\x9f"
                                     "e aus K\xc3\xb6ln,",
                                     "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
                                     ".dot line", "a=b and =3D stay as written ",
                                     "Caf\xe9 in the old code page"};
                         Attach(m, "C:\\tmp\\Bericht \xc3\xbc.bin", "application/octet-stream",
                                aeBase64, Bytes(100, 9));
                         Attach(m, "eq.bin", "application/octet-stream", aeBase64,
                                std::string(45, '\x75'));
                     },
                     [](TmsMessage &m) {
                         Expected e = BasicExpected(m);
                         e.uu = true;
                         e.root = Leaf("text/plain", "Gr\xc3\xbc\xc3\x9f"
                                                     "e aus K\xc3\xb6ln,\r\n"
                                                     "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5"
                                                     "\xd1\x82\r\n.dot line\r\n"
                                                     "a=b and =3D stay as written \r\n"
                                                     "Caf\xc3\xa9 in the old code page");
                         e.uuFiles = {{"Bericht \xc3\xbc.bin", Data(m, 0)}, {"eq.bin", Data(m, 1)}};
                         return e;
                     }});

    // Text files are labelled with the charset their bytes are in when it
    // is certain (UTF-8 outside ASCII, ASCII); other bytes go unlabelled,
    // and no file is converted.
    cases.push_back({"text_files_labelled",
                     [](TmsMessage &m) {
                         BasicHeaders(m);
                         m.SetSubject("Text files");
                         m.Body() = {"Three text files."};
                         Attach(m, "inhalt.txt", "text/plain", aeQuotedPrintable,
                                "Anhang Inhalt \xc3\xa4\xc3\xb6\xc3\xbc "
                                "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\r\n");
                         Attach(m, "plain.txt", "text/plain", aeQuotedPrintable, "plain\r\n");
                         Attach(m, "old.txt", "text/plain", aeQuotedPrintable, "Caf\xe9\r\n");
                     },
                     [](TmsMessage &m) {
                         Expected e = BasicExpected(m);
                         e.root = Multi("multipart/mixed",
                                        {Leaf("text/plain", BodyText(m)),
                                         Leaf("text/plain", Data(m, 0), "inhalt.txt"),
                                         Leaf("text/plain", Data(m, 1), "plain.txt"),
                                         Leaf("text/plain", Data(m, 2), "old.txt")});
                         return e;
                     }});

    return cases;
}

// The message of one case written with the fixed sources.
inline std::string Write(const Case &c)
{
    FixedSources fixed;
    TmsMessage m;
    c.build(m);
    TMemoryStream out;
    m.SaveToStream(out);
    return std::string(out.Bytes());
}

} // namespace writercases
