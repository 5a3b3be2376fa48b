// Incoming text in any charset: each message is filed, and the record's
// bytes (UTF-8, or the bytes as they came for a charset nobody knows) and
// what controls bound to the record show are compared with the text the
// sender wrote. Attachments and enciphered bodies stay bytes. Records
// written before, in Windows-1252, still show as they did.
#include "app/database.h"
#include "app/filing.h"
#include "app/helpers.h"
#include "app/screening.h"
#include "app/settings.h"
#include "mail/msutils.h"
#include "mailfixture.h"
#include "platform/os/clock.h"
#include "platform/os/datetime.h"
#include "platform/text/ascii.h"
#include "platform/text/utf8.h"
#include "platform/ui/qtext.h"
#include "platform/ui/recordbinding.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <memory>

using namespace mailfixture;

namespace {

// The first call builds the one QApplication of the test program, and later calls return the same
// object. Qt needs it before a widget is constructed, so the fixture calls this at the top of
// SetUp. It is allocated and not deleted, which keeps it alive past the last test.
QApplication &App()
{
    // QApplication keeps using argc and argv for as long as it lives, so all three are static. The
    // name is a char array because argv takes writable strings, and argv ends with a null pointer,
    // as in main.
    static int argc = 1;
    static char name[] = "tarrow_test";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

// "Grüße aus Köln – café ☕" and the words of the bodies, in UTF-8.
const std::string kGreeting = "Gr\xC3\xBC\xC3\x9F"
                              "e aus K\xC3\xB6ln \xE2\x80\x93 caf\xC3\xA9 \xE2\x98\x95";
const std::string kPrivet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"; // Привет
const std::string kCafe = "Caf\xC3\xA9 cr\xC3\xA8me \xE2\x82\xAC 5"; // Café crème € 5

// One message and what filing it must leave in the record. The text has LF line ends, while the
// expected bodies end their lines with CR LF.
struct Incoming {
    const char *what;
    std::string text;                // the message as retrieved (LF line ends)
    std::string name, subject, body; // the record's bytes
    // What the controls show, as UTF-8, when it is not the stored bytes
    // read as UTF-8.
    std::string shownBody = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the case's title as the parameter
// value. Without it a failure would show the struct's raw bytes.
void PrintTo(const Incoming &c, std::ostream *os) { *os << c.what; }

// Ends with a line feed, so a case can add its Subject line directly. The cases that test the
// sender's own charset write out their From line instead.
const std::string kHead = "From: Ann <ann@example.com>\nDate: Tue, 3 Mar 2026 09:15:00 +0100\n";

// The expected strings follow from the charset declared nearest the text. For example, byte B1 in
// ISO-8859-2 is U+0105 and is expected as C4 85. In the ISO-8859-1 case, byte 80 is expected as
// the euro sign, E2 82 AC, so that label is read as Windows-1252. With no charset declared, bytes
// that form valid UTF-8 are kept and others are read as Windows-1252. The {attach} marker stands
// for a folder that is not known until SetUp has run.
std::vector<Incoming> Cases()
{
    // Where one character is split between two encoded words, the decoded bytes have to be joined
    // before they are converted. Converting the words one by one would meet an incomplete UTF-8
    // sequence in both.
    return {
        {"UTF-8, 8-bit",
         kHead + "Subject: " + kGreeting +
             "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
             "Content-Transfer-Encoding: 8bit\n\n" +
             kGreeting + "\n" + kPrivet + "\n",
         "Ann <ann@example.com>", kGreeting, kGreeting + "\r\n" + kPrivet + "\r\n"},
        {"UTF-8, Base64",
         kHead + "Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4g4oCTIGNhZsOpIOKYlQ==?=\n"
                 "MIME-Version: 1.0\nContent-Type: text/plain; charset=\"UTF-8\"\n"
                 "Content-Transfer-Encoding: base64\n\n"
                 "R3LDvMOfZSBhdXMgS8O2bG4g4oCTIGNhZsOpIOKYlQrQn9GA0LjQstC10YIK\n",
         "Ann <ann@example.com>", kGreeting, kGreeting + "\r\n" + kPrivet + "\r\n"},
        {"ISO-8859-1, quoted-printable",
         kHead + "Subject: =?ISO-8859-1?Q?Caf=E9_cr=E8me?=\nMIME-Version: 1.0\n"
                 "Content-Type: text/plain; charset=iso-8859-1\n"
                 "Content-Transfer-Encoding: quoted-printable\n\n"
                 "Caf=E9 cr=E8me =80 5\n",
         "Ann <ann@example.com>", "Caf\xC3\xA9 cr\xC3\xA8me", kCafe + "\r\n"},
        {"Windows-1252, raw bytes in the subject too",
         kHead + "Subject: \x93"
                 "Caf\xE9\x94\nMIME-Version: 1.0\n"
                 "Content-Type: text/plain; charset=windows-1252\n\n"
                 "Caf\xE9 cr\xE8me \x80 5\n",
         "Ann <ann@example.com>",
         "\xE2\x80\x9C"
         "Caf\xC3\xA9\xE2\x80\x9D",
         kCafe + "\r\n"},
        {"KOI8-R, raw subject and encoded sender",
         "From: =?koi8-r?B?8NLJ18XU?= <ivan@example.ru>\nDate: Tue, 3 Mar 2026 09:15:00 +0100\n"
         "Subject: \xF0\xD2\xC9\xD7\xC5\xD4\nMIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=KOI8-R\nContent-Transfer-Encoding: 8bit\n\n"
         "\xF0\xD2\xC9\xD7\xC5\xD4\n",
         kPrivet + " <ivan@example.ru>", kPrivet, kPrivet + "\r\n"},
        {"an unknown charset keeps its bytes",
         kHead + "Subject: =?x-klingon?Q?Qapla=E9?=\nMIME-Version: 1.0\n"
                 "Content-Type: text/plain; charset=x-klingon\n\n"
                 "Qapla\xE9\n",
         "Ann <ann@example.com>", "Qapla\xE9", "Qapla\xE9\r\n",
         // shown by the stored-text rule: Windows-1252
         "Qapla\xC3\xA9\r\n"},
        {"none declared: Windows-1252 bytes", kHead + "Subject: plain\n\nCaf\xE9 cr\xE8me \x80 5\n",
         "Ann <ann@example.com>", "plain", kCafe + "\r\n"},
        {"none declared: UTF-8 bytes", kHead + "Subject: plain\n\n" + kCafe + "\n",
         "Ann <ann@example.com>", "plain", kCafe + "\r\n"},
        {"encoded words in Q and B, a character split between two words",
         "From: =?iso-8859-1?Q?J=FCrgen_M=FCller?= <jm@example.de>\n"
         "Date: Tue, 3 Mar 2026 09:15:00 +0100\n"
         "Subject: Re: =?utf-8?B?R3LDvMOfZSBhdXMgS8O2bG4g4g==?=\n =?utf-8?B?gJMgY2Fmw6kg4piV?=\n"
         "\nok\n",
         "J\xC3\xBCrgen M\xC3\xBCller <jm@example.de>", "Re: " + kGreeting, "ok\r\n"},
        {"the text part of a multipart from its own charset",
         kHead + "Subject: parts\nMIME-Version: 1.0\n"
                 "Content-Type: multipart/alternative; boundary=\"BB\"\n\n"
                 "--BB\nContent-Type: text/plain; charset=iso-8859-2\n\n\xB1\n"
                 "--BB\nContent-Type: text/html; charset=iso-8859-2\n\n<p>\xB1</p>\n--BB--\n",
         "Ann <ann@example.com>", "parts", "\xC4\x85\r\nAttachment converted: {attach}_alt.0\r\n"},
        {"a Base64 text part of a multipart from its own charset",
         kHead + "Subject: parts\nMIME-Version: 1.0\n"
                 "Content-Type: multipart/alternative; boundary=\"BB\"\n\n"
                 "--BB\nContent-Type: text/plain; charset=KOI8-R\n"
                 "Content-Transfer-Encoding: base64\n\n8NLJ18XUCg==\n"
                 "--BB\nContent-Type: text/html; charset=KOI8-R\n"
                 "Content-Transfer-Encoding: base64\n\nPHA+8NLJ18XUPC9wPgo=\n--BB--\n",
         "Ann <ann@example.com>", "parts",
         kPrivet + "\r\nAttachment converted: {attach}_alt.0\r\n"},
    };
}

// Gives a test an empty mail table in a scratch home, a filing object that writes to it and a
// fixed clock. The parameter is read in the TEST_P body alone, which is why plain TEST_F tests can
// share this class through an alias.
class IncomingText : public ::testing::TestWithParam<Incoming> {
public:
    void SetUp() override
    {
        App();
        ResetSettings();
        InitAppDir();
        InitDataDir();
        InitDocDirs();
        InitAttachDir();
        // DataDir and AttachDir are read from here on, so the Init calls above have to come first.
        // The table must also exist before OpenOn can open it.
        MakeMailData(DataDir);
        OpenOn(mail, DataDir, "maildata.dbf");
        // The time is fixed so that filing gives the same result whenever the test runs. It lies
        // two days after the Date header of the sample messages.
        clock.LocalNow = os::EncodeDateTime(2026, 3, 5, 14, 7, 0);
        filing = std::make_unique<TFiling>(mail);
        filing->AttachDir = AttachDir;
        filing->AccountName = "Work";
    }

    // Declared first, so it is destroyed last, after the cursor and the filing object that work on
    // files inside it.
    ScratchHome home;
    os::FixedClock clock;
    // Must follow clock, since members are initialised in the order of declaration. It is also
    // destroyed before the clock it refers to.
    os::ScopedClock scoped{clock};
    xb::Cursor mail;
    // Works through the mail cursor above and is destroyed before it. It is a pointer because it
    // can be built only once SetUp has opened the table.
    std::unique_ptr<TFiling> filing;
};

// Controls bound to the current record's name, subject and body, as a form
// shows them.
struct Shown {
    // Load runs after the three binds and fills the controls from the record the cursor is on. The
    // cursor therefore has to be positioned before a Shown is made.
    explicit Shown(xb::Cursor &c) : binding(c)
    {
        binding.BindText(&name, "NAME");
        binding.BindText(&subject, "SUBJECT");
        binding.BindMemo(&memo, "BODY");
        binding.Load();
    }
    QLineEdit name, subject;
    QPlainTextEdit memo;
    // Declared last, so it goes first on destruction, while the controls whose addresses it was
    // given still exist.
    ui::RecordBinding binding;
};

// Replaces the first occurrence only and returns the text unchanged if there is none. Bodies
// without the {attach} marker can thus go through it like the others.
std::string Replace(std::string s, const std::string &from, const std::string &to)
{
    if (const std::size_t at = s.find(from); at != std::string::npos)
        s.replace(at, from.size(), to);
    return s;
}

} // namespace

TEST_P(IncomingText, StoredAsUtf8AndShownWhole)
{
    const Incoming &c = GetParam();
    // Splitting and joining replaces the LF line ends of the literal before the message is filed.
    ms::TMemoryStream s(ms::JoinLines(ms::SplitLines(c.text)));
    const TFiledMessage f = filing->FileMessage(s, "KEY");
    // The checks below read through the cursor, so it has to stand on the record that was just
    // filed.
    mail.Go(f.RecNo);
    const std::string body = Replace(c.body, "{attach}", AttachDir);
    // These comparisons are on raw bytes. In the unknown-charset case the subject must still hold
    // the single byte E9, not the C3 A9 that a conversion would give.
    EXPECT_EQ(mail.GetString("NAME"), c.name);
    EXPECT_EQ(mail.GetString("SUBJECT"), c.subject);
    EXPECT_EQ(mail.GetMemo("BODY"), body);
    // The header lines are stored as UTF-8 too.
    EXPECT_TRUE(txt::IsValidUtf8(mail.GetMemo("HEADER")));

    // What controls bound to the record show.
    const Shown widgets(mail);
    EXPECT_EQ(widgets.name.text(), QString::fromStdString(c.name));
    // The subject goes through the stored-text rule first, because the unknown-charset case stores
    // a byte that is not valid UTF-8. The names can be compared directly, as every expected name
    // in the table is valid UTF-8.
    EXPECT_EQ(widgets.subject.text(), QString::fromUtf8(txt::StoredTextToUtf8(c.subject)));
    // An empty shownBody means that the control shows the stored body as it is.
    const std::string shown = c.shownBody.empty() ? body : c.shownBody;
    // QPlainTextEdit returns its text with LF between lines, so the CR LF of the record is reduced
    // before comparing.
    EXPECT_EQ(widgets.memo.toPlainText(), QString::fromStdString(ui::CrLfToLf(shown)));
}

// Turns each element of Cases() into a test of its own. Without an instantiation the TEST_P body
// would not run.
INSTANTIATE_TEST_SUITE_P(Charsets, IncomingText, ::testing::ValuesIn(Cases()));

using IncomingBytes = IncomingText;

// The alias gives these tests a suite name of their own, since GoogleTest does not let TEST_F and
// TEST_P share one. GetParam must not be called here, because no parameter is set.
TEST_F(IncomingBytes, AttachmentsAndEncipheredBodiesAreNeverConverted)
{
    // Both parts are text/plain in ISO-8859-1. What sets the second apart is its name parameter,
    // which makes it an attachment.
    const std::string attached =
        kHead + "Subject: files\nMIME-Version: 1.0\n"
                "Content-Type: multipart/mixed; boundary=\"BB\"\n\n"
                "--BB\nContent-Type: text/plain; charset=iso-8859-1\n\ncaf\xE9\n"
                "--BB\nContent-Type: text/plain; charset=iso-8859-1; name=\"notes.txt\"\n"
                "Content-Transfer-Encoding: 8bit\n\ncr\xE8me\n--BB--\n";
    ms::TMemoryStream s1(ms::JoinLines(ms::SplitLines(attached)));
    const TFiledMessage f1 = filing->FileMessage(s1, "K1");
    mail.Go(f1.RecNo);
    // Seven bytes cover the first line: three letters, two bytes for the converted E9 and CR LF.
    // The rest of the body is left out of the comparison.
    EXPECT_EQ(mail.GetMemo("BODY").substr(0, 7), "caf\xC3\xA9\r\n");
    // The file keeps E8 as one byte although its part declares a charset. Converted text would
    // have C3 A8 there.
    EXPECT_EQ(testsupport::Slurp(AttachDir + "notes.txt"), "cr\xE8me\r\n");

    const std::string enciphered = kHead + "Subject: secret\nX-Encryption: Tarrow 1.0\n"
                                           "MIME-Version: 1.0\n"
                                           "Content-Type: text/plain; charset=iso-8859-1\n\n"
                                           "\xE9\xFE\x81\n";
    ms::TMemoryStream s2(ms::JoinLines(ms::SplitLines(enciphered)));
    const TFiledMessage f2 = filing->FileMessage(s2, "K2");
    mail.Go(f2.RecNo);
    // The X-Encryption header sends the body to EBODY, byte for byte. Converting it by the
    // declared charset would turn E9 into C3 A9 and ruin the ciphertext.
    EXPECT_EQ(mail.GetMemo("EBODY"), "\xE9\xFE\x81\r\n");
}

TEST_F(IncomingBytes, RecordsWrittenBeforeStillShowAsTheyDid)
{
    // Windows-1252, as the program stored text before.
    mail.Append();
    // The record is written straight to the table, bypassing filing, so nothing converts it. FC
    // followed by "r" is not valid UTF-8, and the controls are expected to fall back to
    // Windows-1252, where FC is U+00FC.
    mail.Replace("NAME", xb::xbCharacter, "J\xFCrgen <j@example.de>");
    mail.Replace("SUBJECT", xb::xbCharacter,
                 "\x93"
                 "Caf\xE9\x94 \x80 5");
    mail.Replace("BODY", xb::xbMemo,
                 "Gr\xFC\xDF"
                 "e\r\n");
    mail.Post();
    // The cursor is still on the record just posted, so the controls load that one.
    const Shown widgets(mail);
    EXPECT_EQ(widgets.name.text(), QString::fromUtf8("J\xC3\xBCrgen <j@example.de>"));
    EXPECT_EQ(widgets.subject.text(), QString::fromUtf8("\xE2\x80\x9C"
                                                        "Caf\xC3\xA9\xE2\x80\x9D \xE2\x82\xAC 5"));
    EXPECT_EQ(widgets.memo.toPlainText(), QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                                                            "e\n"));
}

// Kill phrases meet the decoded UTF-8 text of the headers, whatever charset
// the sender chose.
TEST(KillPhrases, NonAsciiPhrasesMatchTheDecodedHeaders)
{
    const ms::TmsHeaders h{"From: =?iso-8859-1?Q?J=FCrgen?= <j@example.de>",
                           "Subject: =?utf-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?="};
    // The sender is lower-cased before the call and its phrase is written in lower case. The
    // subject is passed as decoded, and its phrase has the same capital K.
    const std::string from = txt::LowerCase(h.GetFieldValue("From"));
    const std::string subject = h.GetFieldValue("Subject");
    EXPECT_TRUE(IsKilled({"j\xC3\xBCrgen"}, from, subject, h, false));
    EXPECT_TRUE(IsKilled({"K\xC3\xB6ln"}, from, subject, h, true));
    // The last argument decides whether text outside the sender counts: this phrase occurs in the
    // subject and matches with true but not with false.
    EXPECT_FALSE(IsKilled({"K\xC3\xB6ln"}, from, subject, h, false));
    // F6 is the Windows-1252 byte for the letter that the decoded subject holds as C3 B6. The
    // comparison is between UTF-8 texts, so the single byte finds nothing.
    EXPECT_FALSE(IsKilled({"K\xF6ln"}, from, subject, h, true));
}
