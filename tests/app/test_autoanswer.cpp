// Automatic answers: for each incoming message and account switch, the
// answer records queued in "Outgoing", the list files afterwards, what the
// filed body holds, and the requests that must come to nothing (names
// leading out of their folder, forged or automatic senders).
#include "app/autoanswer.h"
#include "app/database.h"
#include "app/helpers.h"
#include "app/mailstatus.h"
#include "app/settings.h"
#include "mail/msmsg.h"
#include "mail/msutils.h"
#include "mailfixture.h"
#include "platform/os/clock.h"
#include "platform/os/datetime.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace mailfixture;
using testsupport::Slurp;
using testsupport::Spill;
namespace fs = std::filesystem;

namespace {

// One queued answer as File reads it back. The field order matters, because File fills it by
// position: source comes from the NEXT_DATE column, where a queued answer carries
// kAutoForwardSource or kAutoReplySource.
struct Answer {
    std::string name, subject, source, attachment, body, returnPath;
};

// File hands this to each TAutoAnswer. The send-file test also uses it as a body line, to see that
// it is masked.
constexpr const char *kPassword = "s3cret!";

class AutoAnswerTest : public ::testing::Test {
public:
    // The folders come first, since the mail table and the reply file are placed by DataDir and
    // AppDir. No switch is turned on here, so each test sets just the rules it needs.
    void SetUp() override
    {
        ResetSettings();
        InitAppDir();
        InitDataDir();
        InitDocDirs();
        InitFileReqDir();
        MakeMailData(DataDir);
        OpenOn(mail, DataDir, "maildata.dbf");
        // The clock stands still, so File can compare DATE_TIME with the exact minute instead of
        // allowing for time passing during the run.
        clock.LocalNow = os::EncodeDateTime(2026, 3, 5, 14, 7, 0);
        rules.AcctName = "Work";
        rules.OwnAddress = "work@example.org";
        rules.ReplyFile = AppDir + "Documents/reply.txt";
        Spill(rules.ReplyFile, "I am away.\r\nBack on Monday.\r\n");
    }

    // Headers of an ordinary incoming message, with extra lines.
    static ms::StringList Headers(const std::string &from, const std::string &subject,
                                  ms::StringList extra = {})
    {
        ms::StringList h = {"Return-Path: <" + ExtractAddress(from) + ">", "From: " + from,
                            "To: work@example.org", "Subject: " + subject};
        h.insert(h.end(), extra.begin(), extra.end());
        return h;
    }

    // Files the message as filing does around the answers and returns the
    // answers queued.
    std::vector<Answer> File(const ms::StringList &headers, ms::StringList body = {"Hello."},
                             bool encrypted = false, std::vector<std::string> attachments = {})
    {
        ms::TmsMessage m;
        m.Headers() = headers;
        m.Body() = std::move(body);
        // Each message gets a fresh TAutoAnswer, so nothing carries over from one call to the next
        // except the rules, the table and the files on disk.
        TAutoAnswer a(rules, mail, kPassword);
        a.ScreenForward(m.Headers());
        // Must run before the body is stored below: it may change lines of the message, and the
        // filed copy has to hold the changed text, not the original.
        a.PrepareBody(m);
        if (encrypted)
            a.MessageEncrypted();
        Mail in;
        in.name = m.Headers().GetFieldValue("From");
        in.subject = m.Headers().GetFieldValue("Subject");
        const std::uint32_t filed = AddMail(mail, in);
        // Replace names no record, so it writes to the one the cursor stands on, which has to be
        // the record AddMail has just appended.
        mail.Replace("BODY", xb::xbMemo, ms::JoinLines(m.Body()));
        // Kept for the tests that look at the stored text; the next call of File overwrites it.
        filedBody = ms::JoinLines(m.Body());
        a.Answer(m, "0A1B2C3D1@pop", attachments, filed);

        std::vector<Answer> out;
        // A second cursor over the same table reads what really reached it, independently of where
        // Answer left the first one.
        xb::Cursor c;
        OpenOn(c, DataDir, "maildata.dbf");
        for (c.GoTop(); !c.Eof(); c.Skip()) {
            // Answers are appended after the incoming record and so have higher record numbers.
            // With filed at 5, records 1 to 5 are skipped and 6 and 7 are returned. This lets one
            // test call File many times on a growing table.
            if (c.RecNo() <= filed)
                continue; // earlier runs and the incoming record
            // These columns must be the same for a forward and a reply, so they are checked here
            // for every test that uses File. They are EXPECT checks because the fatal ASSERT kind
            // cannot be used in a function that returns a value.
            EXPECT_EQ(c.GetString("MBOX"), kOutgoing);
            EXPECT_EQ(c.GetInteger("STATUS"), stOutgoing);
            EXPECT_EQ(c.GetString("MSG_ID"), "0A1B2C3D1@pop");
            EXPECT_EQ(c.GetString("ACCOUNT"), "Work");
            EXPECT_FALSE(c.GetLogical("PROTECTED"));
            EXPECT_EQ(c.GetString("DATE_TIME"),
                      os::ShortDateText(clock.LocalNow) + " " + os::ShortTimeText(clock.LocalNow));
            out.push_back({c.GetString("NAME"), c.GetString("SUBJECT"), c.GetString("NEXT_DATE"),
                           c.GetMemo("ATTACHMENT"), c.GetMemo("BODY"), c.GetString("RETURNPATH")});
        }
        return out;
    }

    // Counts the answers of one kind by comparing the text of their source; each match adds one.
    static int Count(const std::vector<Answer> &answers, const char *source)
    {
        int n = 0;
        for (const Answer &a : answers)
            n += a.source == source;
        return n;
    }

    // Members are destroyed in reverse order, so being declared first keeps this alive until the
    // cursor below is gone.
    ScratchHome home;
    os::FixedClock clock;
    // Holds on to clock, so it must be declared after it.
    os::ScopedClock useClock{clock};
    xb::Cursor mail;
    // Tests change this between calls of File, and the next TAutoAnswer is built from the changed
    // values.
    TAnswerRules rules;
    std::string filedBody;
};

// Which answers an incoming message gets, by account switch and by what
// the message is.
struct Row {
    const char *what;
    bool forward, autoReply;
    std::string from, subject;
    ms::StringList extra;
    bool encrypted;
    // The expected number of answers of each kind.
    int forwards, replies;
};

TEST_F(AutoAnswerTest, WhichMessagesAreAnswered)
{
    const std::string ann = "Ann Smith <ann@example.com>";
    // The rows show that the two kinds stop for different reasons. Reply subjects, daemon-like
    // senders, Precedence and List-Id stop only the reply. Encryption, an Auto-Submitted value
    // other than "no" and the account's own address, matched whatever its case, stop both. "Fwd:
    // re: Hello" shows that the reply mark counts inside the subject too.
    const Row rows[] = {
        {"nothing switched on", false, false, ann, "Hello", {}, false, 0, 0},
        {"forward only", true, false, ann, "Hello", {}, false, 1, 0},
        {"reply only", false, true, ann, "Hello", {}, false, 0, 1},
        {"both", true, true, ann, "Hello", {}, false, 1, 1},
        {"encrypted", true, true, ann, "Hello", {}, true, 0, 0},
        {"a reply with a blank", true, true, ann, "Re: Hello", {}, false, 1, 0},
        {"a reply without a blank", true, true, ann, "RE:Hello", {}, false, 1, 0},
        {"a reply inside the subject", true, true, ann, "Fwd: re: Hello", {}, false, 1, 0},
        {"returned mail", true, true, ann, "Returned mail: see transcript", {}, false, 1, 0},
        {"a daemon",
         true,
         true,
         "Mail Delivery Subsystem <MAILER-Daemon@example.com>",
         "Hi",
         {},
         false,
         1,
         0},
        {"the postmaster", true, true, "postmaster@example.com", "Hi", {}, false, 1, 0},
        {"an error address", true, true, "errors@example.com", "Hi", {}, false, 1, 0},
        {"a mail administrator",
         true,
         true,
         "Mail Admin <admin@example.com>",
         "Hi",
         {},
         false,
         1,
         0},
        {"auto-replied", true, true, ann, "Away", {"Auto-Submitted: auto-replied"}, false, 0, 0},
        {"auto-generated with a comment",
         true,
         true,
         ann,
         "Note",
         {"Auto-Submitted: Auto-Generated (forwarded)"},
         false,
         0,
         0},
        {"auto-submitted no", true, true, ann, "Hello", {"Auto-Submitted: no"}, false, 1, 1},
        {"bulk", true, true, ann, "News", {"Precedence: bulk"}, false, 1, 0},
        {"junk", true, true, ann, "News", {"Precedence: JUNK"}, false, 1, 0},
        {"list precedence", true, true, ann, "News", {"Precedence: list"}, false, 1, 0},
        {"a list id", true, true, ann, "News", {"List-Id: <news.example.com>"}, false, 1, 0},
        {"the account's own address",
         true,
         true,
         "Wendy <WORK@example.org>",
         "Hello",
         {},
         false,
         0,
         0},
        {"a list file as sender",
         false,
         true,
         "Ann <ann@example.com|bob@example.com>",
         "Hello",
         {},
         false,
         0,
         0},
        {"a sender without a domain", false, true, "ann", "Hello", {}, false, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        rules.ForwardMail = r.forward;
        rules.ForwardTo = "Team  ";
        rules.AutoReply = r.autoReply;
        const auto answers = File(Headers(r.from, r.subject, r.extra), {"Hello."}, r.encrypted);
        EXPECT_EQ(Count(answers, kAutoForwardSource), r.forwards);
        EXPECT_EQ(Count(answers, kAutoReplySource), r.replies);
        // The two counts would miss an answer with some other source; the total catches it.
        EXPECT_EQ(answers.size(), std::size_t(r.forwards + r.replies));
    }
}

// Both switches are on, so an empty result shows that neither kind was queued. The last case
// leaves the header out altogether.
TEST_F(AutoAnswerTest, EmptyOrMissingReturnPathGetsNoAnswer)
{
    rules.ForwardMail = true;
    rules.ForwardTo = "team@example.org";
    rules.AutoReply = true;
    for (const char *path : {"Return-Path: <>", "Return-Path:"}) {
        SCOPED_TRACE(path);
        ms::StringList h = {path, "From: ann@example.com", "Subject: Hi"};
        EXPECT_TRUE(File(h).empty());
    }
    EXPECT_TRUE(File({"From: ann@example.com", "Subject: Hi"}).empty());
}

TEST_F(AutoAnswerTest, ForwardAndReplyRecords)
{
    rules.ForwardMail = true;
    rules.ForwardTo = "Team  ";
    rules.AutoReply = true;
    const auto answers =
        File(Headers("Ann Smith <ann@example.com>", "Plans"), {"Line one", "Line two"}, false,
             {AppDir + "Attachments/a.pdf", AppDir + "Attachments/b.txt"});
    // Fatal on purpose: with fewer than two answers, the indexing below would run past the end.
    ASSERT_EQ(answers.size(), 2u);
    // The forward is queued before the reply, so it has the lower record number and is read first.
    const Answer &fwd = answers[0], &rep = answers[1];
    EXPECT_EQ(fwd.source, kAutoForwardSource);
    // The trailing blanks of ForwardTo are gone by the time the name is read back.
    EXPECT_EQ(fwd.name, "Team");
    EXPECT_EQ(fwd.subject, "Plans");
    // The forward keeps the original sender's path, brackets included; the reply below leaves it
    // empty.
    EXPECT_EQ(fwd.returnPath, "<ann@example.com>");
    // Each path is followed by a line break, the last one included.
    EXPECT_EQ(fwd.attachment, AppDir + "Attachments/a.pdf\r\n" + AppDir + "Attachments/b.txt\r\n");
    EXPECT_EQ(fwd.body, "Line one\r\nLine two\r\n");

    EXPECT_EQ(rep.source, kAutoReplySource);
    EXPECT_EQ(rep.name, "ann@example.com"); // the bare address only
    EXPECT_EQ(rep.subject, "Re: Plans");
    EXPECT_EQ(rep.returnPath, "");
    EXPECT_EQ(rep.attachment, "");
    EXPECT_EQ(rep.body, "I am away.\r\nBack on Monday.\r\n");
}

TEST_F(AutoAnswerTest, DoNotForwardListMatchesTheSenderIgnoringCase)
{
    rules.ForwardMail = true;
    rules.ForwardTo = "team@example.org";
    rules.DoNotForward = {"", "nobody@nowhere.test", "EXAMPLE.COM"};
    EXPECT_EQ(Count(File(Headers("ann@example.com", "Hi")), kAutoForwardSource), 0);
    rules.DoNotForward = {"", "nobody@nowhere.test"};
    EXPECT_EQ(Count(File(Headers("bob@example.com", "Hi")), kAutoForwardSource), 1);
}

// Neither a path with no file behind it nor an empty path may queue a reply with an empty body,
// even though the switch is on.
TEST_F(AutoAnswerTest, MissingReplyFileTurnsTheReplyOff)
{
    rules.AutoReply = true;
    rules.ReplyFile = AppDir + "Documents/gone.txt";
    EXPECT_TRUE(File(Headers("ann@example.com", "Hi")).empty());
    rules.ReplyFile = "";
    EXPECT_TRUE(File(Headers("ann@example.com", "Hi")).empty());
}

TEST_F(AutoAnswerTest, SubscribeAndUnsubscribeChangeThePlainListFile)
{
    rules.ListServer = true;
    const std::string news = DocDir + "NEWS.lst";
    EXPECT_TRUE(File(Headers("Ann <Ann@Example.com>", "subscribe news")).empty());
    EXPECT_EQ(Slurp(news), "ann@example.com\r\n");
    File(Headers("bob@example.com", "Subscribe News"));
    File(Headers("ann@example.com", "SUBSCRIBE news")); // already there
    EXPECT_EQ(Slurp(news), "ann@example.com\r\nbob@example.com\r\n");
    File(Headers("ann@example.com", "unsubscribe news"));
    EXPECT_EQ(Slurp(news), "bob@example.com\r\n");

    // Only the word: the list is named after it.
    File(Headers("cy@example.com", "subscribe"));
    EXPECT_EQ(Slurp(DocDir + "SUBSCRIBE.lst"), "cy@example.com\r\n");

    // Names leading elsewhere do nothing; nor does the switch being off.
    std::size_t files = std::distance(fs::directory_iterator(DocDir), fs::directory_iterator());
    for (const char *subject : {"subscribe ../../evil", "subscribe a/b", "subscribe c:\\x",
                                "subscribe ..", "subscribe /etc/passwd", "subscribe x\x01y"}) {
        SCOPED_TRACE(subject);
        File(Headers("dee@example.com", subject));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(DocDir), fs::directory_iterator()),
              std::ptrdiff_t(files));
    EXPECT_FALSE(fs::exists(AppDir + "evil.lst"));
    rules.ListServer = false;
    File(Headers("eve@example.com", "subscribe news"));
    EXPECT_EQ(Slurp(news), "bob@example.com\r\n");
}

TEST_F(AutoAnswerTest, RequestSendsTheLetterEvenWithTheReplyOff)
{
    rules.ListServer = true;
    rules.AutoReply = false;
    // "request prices" looks for the upper-case name with .trw. The letter's text then replaces
    // the reply file as the body, and the whole request becomes the subject after "Re: ".
    Spill(DocDir + "PRICES.trw", "Prices:\r\nall free\r\n");
    auto answers = File(Headers("ann@example.com", "request prices"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].subject, "Re: request prices");
    EXPECT_EQ(answers[0].body, "Prices:\r\nall free\r\n");
    EXPECT_EQ(answers[0].name, "ann@example.com");

    // A missing letter, or one outside the documents folder: nothing.
    Spill(AppDir + "secret.trw", "secret");
    EXPECT_TRUE(File(Headers("ann@example.com", "request nothing")).empty());
    EXPECT_TRUE(File(Headers("ann@example.com", "request ../secret")).empty());
    // The name is plain and lies in the documents folder, but the link points outside it, so the
    // target counts and not the name.
    fs::create_symlink(AppDir + "secret.trw", DocDir + "LINK.trw");
    EXPECT_TRUE(File(Headers("ann@example.com", "request link")).empty());
    // Requests from automatic mail get no answer either.
    EXPECT_TRUE(File(Headers("ann@example.com", "request prices", {"Precedence: bulk"})).empty());
}

TEST_F(AutoAnswerTest, SendFileTakesPlainNamesFromTheRequestFolderAndMasksThePassword)
{
    rules.ListServer = true;
    rules.ForwardMail = true;
    rules.ForwardTo = "team@example.org";
    Spill(FileReqDir + "price.txt", "1");
    Spill(FileReqDir + "menu.pdf", "2");
    Spill(AppDir + "private.txt", "3");
    fs::create_symlink(AppDir + "private.txt", FileReqDir + "link.txt");
    // Only price.txt and menu.pdf may be attached. Both forms of private.txt are looked up by bare
    // name in the request folder, where there is none; ".." and "menu.pdf:" leave no name at all;
    // link.txt is there but points outside.
    const ms::StringList body = {"C:\\Somewhere\\price.txt", // a bare name after the last backslash
                                 kPassword,              // once a key to any path; now only masked
                                 AppDir + "private.txt", // a full path: only its name is looked up
                                 "../private.txt",
                                 "..",
                                 "link.txt",
                                 "missing.txt",
                                 "menu.pdf",
                                 "menu.pdf:"};
    const auto answers = File(Headers("ann@example.com", "Send File"), body);
    ASSERT_EQ(answers.size(), 2u);
    const Answer &fwd = answers[0], &rep = answers[1];
    EXPECT_EQ(rep.source, kAutoReplySource);
    // The attachments keep the order of the body lines, and lines that yield nothing leave no gap.
    EXPECT_EQ(rep.attachment, FileReqDir + "price.txt\r\n" + FileReqDir + "menu.pdf\r\n");
    EXPECT_EQ(rep.body, "I am away.\r\nBack on Monday.\r\n"); // the reply file, though off
    // The masked text must be in both the filed record and the forward. The line breaks around it
    // show that the whole line was replaced. This has to come before the next call of File, which
    // overwrites filedBody.
    for (const std::string *copy :
         std::initializer_list<const std::string *>{&filedBody, &fwd.body}) {
        EXPECT_EQ(copy->find(kPassword), std::string::npos);
        EXPECT_NE(copy->find(std::string("\r\n") + kMaskedPassword + "\r\n"), std::string::npos);
    }

    // Nothing that exists: no reply.
    EXPECT_EQ(
        Count(File(Headers("ann@example.com", "send file"), {"missing.txt"}), kAutoReplySource), 0);
}

TEST_F(AutoAnswerTest, EmptyPasswordMasksNothing)
{
    rules.ListServer = true;
    ms::TmsMessage m;
    m.Headers() = Headers("ann@example.com", "send file");
    // The blank middle line equals an empty password, so a plain line-by-line comparison would
    // mask it. The body has to come back unchanged.
    m.Body() = {"a", "", "b"};
    TAutoAnswer a(rules, mail, "");
    a.PrepareBody(m);
    EXPECT_EQ(m.Body(), (ms::StringList{"a", "", "b"}));
}

TEST_F(AutoAnswerTest, EncryptedMessageStillRunsItsListCommand)
{
    rules.ListServer = true;
    rules.ForwardMail = true;
    rules.ForwardTo = "team@example.org";
    rules.AutoReply = true;
    // Encryption holds back both answers, though both switches are on, but the subject is still
    // readable, so the address is added to the list.
    EXPECT_TRUE(File(Headers("ann@example.com", "subscribe news"), {"x"}, true).empty());
    EXPECT_EQ(Slurp(DocDir + "NEWS.lst"), "ann@example.com\r\n");
}

TEST_F(AutoAnswerTest, AnswerThatCannotBeWrittenIsLoggedAndTheOthersGoOn)
{
    rules.ForwardMail = true;
    rules.ForwardTo = "team@example.org";
    rules.AutoReply = true;
    rules.ListServer = true;
    // The forward cannot be appended: the cursor is read-only.
    ms::TmsMessage m;
    m.Headers() = Headers("ann@example.com", "subscribe news");
    // The incoming record goes in through the writable cursor, as the read-only one could not
    // append it. File is not used here because it always answers through mail.
    const std::uint32_t filed = AddMail(mail, Mail{});
    xb::Cursor ro;
    // Set before opening, so that the table is opened in this mode.
    ro.SetReadOnly(true);
    OpenOn(ro, DataDir, "maildata.dbf");
    TAutoAnswer a(rules, ro, kPassword);
    a.ScreenForward(m.Headers());
    a.PrepareBody(m);
    // A failed append must not leave Answer as an exception, or filing the message would break off
    // with it.
    EXPECT_NO_THROW(a.Answer(m, "K1", {}, filed));
    EXPECT_EQ(Slurp(DocDir + "NEWS.lst"), "ann@example.com\r\n");
    const std::string log = Slurp(DocDir + "SendMail.log");
    // The forward and the reply each fail and each leave their own line under the message key, so
    // the first failure did not keep the second from being tried. On a mismatch the whole log is
    // printed.
    EXPECT_NE(log.find("Auto Forward of K1:"), std::string::npos) << log;
    EXPECT_NE(log.find("Auto Reply to K1:"), std::string::npos) << log;
}

// Needs no folders or tables, so it runs without the fixture. The name is what follows the last
// slash, backslash or colon, with outer blanks removed: "C:\dir\price.txt" gives "price.txt" and
// "dir/" gives nothing. Dot names and names with control characters give an empty string, which
// stands for no usable name.
TEST(AutoAnswerNames, PlainRequestNames)
{
    const std::pair<const char *, const char *> rows[] = {
        {"price.txt", "price.txt"},
        {"C:\\dir\\price.txt", "price.txt"},
        {"/etc/passwd", "passwd"},
        {"a:b", "b"},
        {"  spaced.txt ", "spaced.txt"},
        {"..", ""},
        {".", ""},
        {"dir/", ""},
        {"", ""},
        {"bad\tname", ""},
        {"bell\x07", ""},
    };
    for (const auto &[in, out] : rows)
        EXPECT_EQ(PlainRequestName(in), out) << in;
}

} // namespace
