// The outgoing queue against a scripted SMTP server: for each kind of
// queued record the exchange the server sees, what the record becomes
// (sent and kept, deleted, failed, or still queued) and the send log; then
// the queue as a whole (due times, the composer's record, Abort, a send
// started during a send, dial-up) and the tag-line picker.
#include "app/database.h"
#include "app/helpers.h"
#include "app/mailstatus.h"
#include "app/outgoing.h"
#include "app/settings.h"
#include "fakewindow.h"
#include "mail/msutils.h"
#include "mailfixture.h"
#include "platform/os/clock.h"
#include "platform/os/datetime.h"
#include "platform/os/dialup.h"
#include "queuefixture.h"
#include "support/files.h"
#include "support/mailtext.h"
#include "support/scriptserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

using namespace mailfixture;
using testsupport::Slurp;
using testsupport::Spill;
namespace fs = std::filesystem;
using namespace ms;
using net::TagSocket;

namespace {

// Fate() returns this in the same int as a STATUS value, so a case can expect "deleted" in the
// field where it would otherwise expect stSent, stSendFailed or stOutgoing.
constexpr int kDeleted = -1; // the record is gone

// One row for the accounts table, which AddAccount writes. The defaults make an account that keeps
// sent mail, has no signature, tag line or standing copies, and bears the name "Work" that SetUp
// also makes the main account. A test changes just the fields it is about.
struct Acct {
    std::string name = "Work";
    std::string retAdd = "work@example.org";
    std::string realName = "Wendy Work";
    std::string company;
    // Left empty, it is replaced by the fixture's server string at the moment AddAccount runs. A
    // test must therefore set server before it adds the account; changing it afterwards does not
    // reach the stored row.
    std::string smtp; // the test's server unless set
    std::string pop3;
    int port = 0;
    bool saveOut = true;
    // The table's field names differ from these: ccAll is stored in LAST, sig in SIG_FILE and tag
    // in KILL_FILE. ccAll is a bar-separated address list, while sig and tag are paths of files.
    std::string ccAll, sig, tag;
};

// One record for the queue, which AddRecord writes. Unchanged, it is due, all ASCII and has a
// single recipient, so it needs one session with one RCPT. Several cases build it with designated
// initializers, which C++ requires in declaration order, so moving a field here can stop them
// compiling.
struct Rec {
    std::string name = "Ann <ann@example.com>";
    std::string account = "Work";
    std::string subject = "Hello";
    // The lines of this text end in CR LF, as do those of the cc, bcc and attachment memos, which
    // hold one entry to a line.
    std::string body = "Hi Ann,\r\nhow are you?\r\n";
    std::string cc = {}, bcc = {}, attachment = {};
    // The field carries the signature choice. kNoSignature leaves the signature out even if the
    // account has one; a path names the file to append, and a path with no file behind it falls
    // back to the account's signature.
    std::string replyto = kNoSignature;
    std::string due = {}; // empty: an hour ago
    bool encrypted = false;
    std::string ebody = {};
    // Stored in the PROTECTED field. False asks for the older form, in which files travel
    // uuencoded inside the text and an all-ASCII message has no MIME headers.
    bool mime = true;
    std::string msgId = {};
    // Stored in NEXT_DATE. "[Auto Reply]" and "[Auto Forward]" there lead to an Auto-Submitted
    // header; an ordinary value such as "Fred" turns up in the "Mailed by:" audit line of the
    // message being answered.
    std::string nextDate = "Fred";
};

// Adds table rows and reads the results back for the tests below. Its members are public because
// the setup functions of the table-driven cases are free lambdas that get the fixture by
// reference.
class OutgoingTest : public QueueTest {
public:
    // Opens the tables before the queue object is made, since a TOutgoingQueue is built on the
    // open cursors. The 5 is the time-out that the dial-up test later finds again as 5 + 120.
    void SetUp() override
    {
        OpenTables();
        // A fixed time makes due times, the DATE_TIME of sent mail and the audit lines exact. With
        // 14:07 on 5 March, a default record was due at 13:07, and one for 9:00 on 6 March is not
        // due yet.
        clock.LocalNow = os::EncodeDateTime(2026, 3, 5, 14, 7, 0);
        MakeQueue(5);
        // This account stands in when the one a record names no longer exists. Tests of that
        // fallback rely on it, and AccountNamesMatchWholly overrides it.
        MainAccount = "Work";
    }

    // Appends and posts one account, leaving the accounts cursor on it. Nothing checks for a
    // duplicate name, so tests that need a second account give it a name of its own.
    void AddAccount(const Acct &a)
    {
        accounts.Append();
        accounts.Replace("ACCT_NAME", xb::xbCharacter, a.name);
        accounts.Replace("RET_ADD", xb::xbCharacter, a.retAdd);
        accounts.Replace("REAL_NAME", xb::xbCharacter, a.realName);
        accounts.Replace("COMPANY", xb::xbCharacter, a.company);
        accounts.Replace("SMTP_SERV", xb::xbCharacter, a.smtp.empty() ? server : a.smtp);
        accounts.Replace("POP3_SERV", xb::xbCharacter, a.pop3);
        accounts.Replace("SMTP_PORT", xb::xbInteger, a.port);
        accounts.Replace("SAVE_OUT", xb::xbLogical, a.saveOut);
        accounts.Replace("LAST", xb::xbCharacter, a.ccAll);
        accounts.Replace("SIG_FILE", xb::xbCharacter, a.sig);
        accounts.Replace("KILL_FILE", xb::xbCharacter, a.tag);
        accounts.Post();
    }

    // Queues one record and returns its number, by which Fate() and Text() find it after the run.
    // The queue cursor stays on the new record, so a test that depends on the position must move
    // it itself.
    std::uint32_t AddRecord(const Rec &r)
    {
        queue.Append();
        queue.Replace("STATUS", xb::xbInteger, int(stOutgoing));
        queue.Replace("MBOX", xb::xbCharacter, kOutgoing);
        queue.Replace("ACCOUNT", xb::xbCharacter, r.account);
        queue.Replace("NAME", xb::xbCharacter, r.name);
        queue.Replace("SUBJECT", xb::xbCharacter, r.subject);
        // Times are counted in days, so 1.0 / 24 is one hour: at 14:07 the default record gets
        // 13:07 and is due. A given due text is stored unchecked, which lets a case store "soon".
        queue.Replace("DATE_TIME", xb::xbCharacter,
                      r.due.empty() ? QueueTimeText(clock.LocalNow - 1.0 / 24) : r.due);
        queue.Replace("MSG_ID", xb::xbCharacter, r.msgId);
        queue.Replace("REPLYTO", xb::xbCharacter, r.replyto);
        queue.Replace("ENCRYPTED", xb::xbLogical, r.encrypted);
        queue.Replace("PROTECTED", xb::xbLogical, r.mime);
        queue.Replace("NEXT_DATE", xb::xbCharacter, r.nextDate);
        queue.Post();
        // The memo fields are written after Post, as in AddShortcut, and an empty text is not
        // written at all. The first element spells out std::pair to give the list its type; the
        // braced ones after it convert to that type.
        for (const auto &[field, text] : {std::pair{"BODY", r.body},
                                          {"EBODY", r.ebody},
                                          {"CC", r.cc},
                                          {"BCC", r.bcc},
                                          {"ATTACHMENT", r.attachment}})
            if (!text.empty())
                queue.Replace(field, xb::xbMemo, text);
        return queue.RecNo();
    }

    // Adds one address-book entry. Recipients and cc are memos with one address to a line, blank
    // lines allowed; an empty cc leaves the CC memo unwritten.
    void AddShortcut(const std::string &name, const std::string &recipients,
                     const std::string &cc = {})
    {
        book.Append();
        book.Replace("SHORTCUT", xb::xbCharacter, name);
        book.Post();
        book.Replace("RECIPIENTS", xb::xbMemo, recipients);
        if (!cc.empty())
            book.Replace("CC", xb::xbMemo, cc);
    }

    // STATUS of a record as a fresh cursor reads it; kDeleted when gone.
    int Fate(std::uint32_t recno)
    {
        // A cursor of its own reads what was stored in the table and does not move the fixture's
        // queue cursor, whose place some tests check.
        xb::Cursor c;
        OpenOn(c, DataDir, "maildata.dbf");
        c.Go(recno);
        return c.Eof() ? kDeleted : int(c.GetInteger("STATUS"));
    }
    // Reads one field of a record, with memo choosing between a memo and a plain field. A deleted
    // record yields "<gone>", so a comparison fails with a readable text instead of an empty one.
    std::string Text(std::uint32_t recno, const char *field, bool memo = false)
    {
        xb::Cursor c;
        OpenOn(c, DataDir, "maildata.dbf");
        c.Go(recno);
        if (c.Eof())
            return "<gone>";
        return memo ? c.GetMemo(field) : c.GetString(field);
    }

    // The send log's texts, without their time stamps.
    std::vector<std::string> Log()
    {
        std::vector<std::string> out;
        // The stamp ends at the first ": ", and later colons belong to the text. An entry starts
        // with the address it concerns; where there is none to name, the text begins with a blank,
        // which is why some expected entries start with one, such as the one about "tea".
        for (const std::string &line : ms::SplitLines(Slurp(DocDir + "SendMail.log")))
            out.push_back(line.substr(line.find(": ") + 2));
        return out;
    }

    // Must stay declared before useClock, which binds to it: members are built in this order and
    // destroyed in reverse, so the clock outlives the object that has it in use.
    os::FixedClock clock;
    os::ScopedClock useClock{clock};
    // Accounts get this address unless a test puts that of a running ScriptServer here. Cases
    // without a script leave it alone, as they must end before any connection is made.
    std::string server = "127.0.0.1:1";
};

// ------------------------------------------------------- server scripts

ScriptServer &Greet(ScriptServer &s) { return s.Line("220 test ready").ExpectAny().Line("250 hi"); }

// The rest of a session that takes the message for rcpts recipients.
ScriptServer &Deliver(ScriptServer &s, int rcpts)
{
    // The envelope commands are accepted whatever they say. Their exact text is compared
    // afterwards from what the server recorded, so a wrong address shows up as a readable
    // difference and not as a stuck dialogue.
    s.ExpectAny().Line("250 sender ok");
    for (int i = 0; i < rcpts; ++i)
        s.ExpectAny().Line("250 recipient ok");
    // The message text comes only after the 354 reply, and the 250 after it is what makes the
    // message count as taken. A refusal at that last point is the TextRefused case.
    return s.Expect("DATA")
        .Line("354 go ahead")
        .ExpectData()
        .Line("250 queued")
        .Expect("QUIT")
        .Line("221 bye");
}

// Scripts one whole accepted connection. For several connections in a row, Accept() goes after
// each session but the last, because it makes the script wait for the next client.
ScriptServer &Session(ScriptServer &s, int rcpts) { return Deliver(Greet(s), rcpts); }

// A session whose last step before QUIT answers reply.
ScriptServer &RefusedAt(ScriptServer &s, int okCommands, const std::string &reply)
{
    Greet(s);
    // okCommands counts the commands after HELO that are accepted before the refusal: 0 refuses
    // MAIL FROM, 1 refuses RCPT TO and 2 refuses DATA, given a single recipient. The client must
    // still say QUIT after the refusal.
    for (int i = 0; i < okCommands; ++i)
        s.ExpectAny().Line("250 ok");
    return s.ExpectAny().Line(reply).Expect("QUIT").Line("221 bye");
}

// ------------------------------------------------------ one record each

struct Case {
    // Also serves as the name of the generated test, so it has to be unique and may hold only
    // characters that are valid in an identifier.
    const char *what;
    // Runs after the server is up and its address is in the fixture, so the accounts it adds point
    // to that server. It must add exactly one queue record, since RecordFate takes the first one
    // in the table.
    std::function<void(OutgoingTest &)> setup;  // accounts, records, files
    std::function<void(ScriptServer &)> script; // empty: no connection
    // Compared whole and in order, across all connections of the case. An empty list therefore
    // states that the server read nothing.
    std::vector<std::string> commands;          // what the server read
    int fate;                                   // STATUS, or kDeleted
    // The cases are built when the tests are registered, before a fixture has set up its folders,
    // so paths are written as placeholders and filled in when the test runs.
    std::vector<std::string> log;               // send log texts ({docs}: DocDir, {app}: AppDir)
    // Plain substring checks on the text of all messages of the case joined together, headers
    // included.
    std::vector<std::string> inData, notInData; // in the mail text
};

// GoogleTest finds this through the type's namespace and prints the case's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

// Joins the fixture with the parameter, so one test body can run all the cases.
class QueueCase : public OutgoingTest, public ::testing::WithParamInterface<Case> {};

// The lines the server read, HELO with this machine's name as "HELO *".
std::vector<std::string> Commands(ScriptServer &srv)
{
    // The name after HELO depends on the machine, so it is masked. The comparison includes the
    // blank, which leaves a bare "HELO", the second try after a refusal, as it is and lets
    // BothHelosRefused tell the two apart.
    std::vector<std::string> v = srv.Received();
    for (std::string &l : v)
        if (l.rfind("HELO ", 0) == 0)
            l = "HELO *";
    return v;
}

const char *const kMailer = "X-Mailer: Tarrow Beta1 97-0507a Fenwhistle Software, Inc.";

// Addresses outside ASCII: a domain outside ASCII and its A-label, and a
// part before "@" outside ASCII, which cannot be sent.
const std::string kIdnDomain = "b\xC3\xBC"
                               "cher.test";
const std::string kIdnAce = "xn--bcher-kva.test";
const std::string kJuergen = "j\xC3\xBC"
                             "rgen@tarrow.test";
// The reason as it appears in the send log after "dropped: " and in brackets in the activity
// lines. Changing the wording in the program means changing it here too.
const std::string kNotAscii = "the part before \"@\" is not ASCII, and this program does not "
                              "send to such addresses (no SMTPUTF8)";
const std::string kBlanks = "an address may not hold blanks or control characters";

// The commands of one accepted session, with one RCPT line for each recipient in the order given.
// HELO is written the way Commands() masks it.
std::vector<std::string> Sent(std::initializer_list<std::string> rcpts,
                              const std::string &from = "work@example.org")
{
    std::vector<std::string> v{"HELO *", "MAIL FROM:<" + from + ">"};
    for (const std::string &r : rcpts)
        v.push_back("RCPT TO:<" + r + ">");
    v.push_back("DATA");
    v.push_back("QUIT");
    return v;
}

} // namespace

using T = OutgoingTest;

// Runs one case: start the server, fill the tables, run the queue once, then compare the dialogue,
// the record's fate, the log and the message text.
TEST_P(QueueCase, RecordFate)
{
    const Case &c = GetParam();
    ScriptServer srv;
    // The server has to be started before the setup runs, because its address is known only then
    // and AddAccount copies it into the account.
    if (c.script) {
        c.script(srv);
        srv.Start();
        server = srv.Address();
    }
    c.setup(*this);
    // The record is found by position because setup returns nothing. Its number is noted before
    // the run, which may delete the record or change its status.
    queue.GoTop();
    const std::uint32_t recno = queue.RecNo();
    ASSERT_NE(recno, 0u);
    // True means that the queue held a record, not that something was sent: the failing cases and
    // the one not yet due expect it as well.
    EXPECT_TRUE(out->CheckOutgoing());
    if (c.script) {
        // The server is brought to its end before its record of the dialogue is read. Without a
        // script it was never started, and its list of commands is simply empty.
        srv.Finish();
        EXPECT_EQ(srv.Failures(), "");
    }
    EXPECT_EQ(Commands(srv), c.commands);
    EXPECT_EQ(Fate(recno), c.fate);
    // A copy, because the parameter is const and the placeholders have to be replaced.
    std::vector<std::string> log = c.log;
    for (std::string &l : log) {
        // The lengths 6 and 5 are those of "{docs}" and "{app}". Just the first occurrence in an
        // entry is replaced, so an expected entry can use each placeholder once.
        if (auto at = l.find("{docs}"); at != std::string::npos)
            l.replace(at, 6, DocDir);
        if (auto at = l.find("{app}"); at != std::string::npos)
            l.replace(at, 5, AppDir);
    }
    EXPECT_EQ(Log(), log);
    std::string data;
    // A mailing list produces one message for each address; joining them lets a case look for the
    // header of any of them.
    for (const std::string &d : srv.Data())
        data += d;
    for (const std::string &s : c.inData)
        EXPECT_NE(data.find(s), std::string::npos) << "missing: " << s << "\n" << data;
    for (const std::string &s : c.notInData)
        EXPECT_EQ(data.find(s), std::string::npos) << "present: " << s << "\n" << data;
    // The window's busy count has to be back at zero and the queue ready for the next run, however
    // the send ended, including failures before connecting.
    EXPECT_EQ(window.busy, 0);
    EXPECT_FALSE(out->Sending());
}

namespace {

// Builds the table of cases. It runs at registration, so nothing outside the lambdas may use the
// fixture, its clock or DocDir; inside them these are used at run time.
std::vector<Case> Cases()
{
    // Makes a setup that adds one account and one record. Both are captured by value because the
    // lambda runs long after this function has returned.
    auto simple = [](Acct a = {}, Rec r = {}) {
        return [a, r](T &t) {
            t.AddAccount(a);
            t.AddRecord(r);
        };
    };
    // Makes a script of a single accepted connection with the given number of recipients, again
    // holding its argument by value.
    auto session = [](int rcpts) { return [rcpts](ScriptServer &s) { Session(s, rcpts); }; };
    const std::vector<std::string> none;
    std::vector<Case> v;

    // The basic case, and the one that shows the absence of Auto-Submitted in ordinary mail. It
    // also puts control characters into fields that become headers.
    v.push_back({"OneAddressSentAndKept",
                 [](T &t) {
                     Acct a;
                     // The tab and the bell character are dropped, not replaced by blanks, so the
                     // header reads "WorkLtd". The \x01 in the subject goes the same way and
                     // leaves "Hello there".
                     a.company = "Work\tLtd\x07";
                     t.AddAccount(a);
                     Rec r;
                     r.subject = "Hello\x01 there";
                     t.AddRecord(r);
                 },
                 session(1),
                 Sent({"ann@example.com"}),
                 stSent,
                 none,
                 {kMailer, "Organization: WorkLtd", "X-Sender: Wendy Work", "Hello there",
                  "Ann <ann@example.com>", "Wendy Work <work@example.org>", "how are you?"},
                 {"Auto-Submitted"}});
    {
        Acct a;
        // With copies switched off, the record is deleted after the server has taken the message,
        // where it would otherwise stay with status stSent.
        a.saveOut = false;
        v.push_back({"NoCopiesKeptDeletesTheRecord",
                     simple(a),
                     session(1),
                     Sent({"ann@example.com"}),
                     kDeleted,
                     none,
                     {},
                     {}});
    }
    {
        Rec r;
        // The bar separates three entries. "word" holds no "@" and is passed over without a log
        // entry, and the blank before "Bee" does no harm, so two recipients remain.
        r.name = "a@x.org|word| Bee <b@y.org>";
        v.push_back({"BarSeparatedAddressesDropTheWord",
                     simple({}, r),
                     session(2),
                     Sent({"a@x.org", "b@y.org"}),
                     stSent,
                     none,
                     {},
                     {"word"}});
    }
    {
        Rec r;
        // Only the outgoing header gets the replacement text; the case makes no statement about
        // the stored subject.
        r.subject = "";
        v.push_back({"EmptySubjectGoesOutAsNoSubject",
                     simple({}, r),
                     session(1),
                     Sent({"ann@example.com"}),
                     stSent,
                     none,
                     {"No subject"},
                     {}});
    }
    v.push_back({"ShortcutSkipsBlankLines",
                 [](T &t) {
                     t.AddAccount({});
                     // Of the five lines two are blank, one of them holding just spaces, which
                     // leaves three recipients; with the CC address the session needs four RCPT
                     // commands. The shortcut is found as "team" though stored as "TEAM", and the
                     // header shows the name as typed.
                     t.AddShortcut("TEAM", "t1@x.org\r\n\r\nt2@x.org\r\n  \r\nt3@x.org\r\n",
                                   "c@x.org\r\n");
                     Rec r;
                     r.name = "team";
                     t.AddRecord(r);
                 },
                 session(4),
                 Sent({"t1@x.org", "t2@x.org", "t3@x.org", "c@x.org"}),
                 stSent,
                 none,
                 {"team <t1@x.org>"},
                 {}});
    // "tea" is the beginning of "TEAM", so a lookup satisfied by a prefix would mail the wrong
    // people. Since nothing matches, the record fails without a connection.
    v.push_back({"ShortcutMustMatchWholly",
                 [](T &t) {
                     t.AddAccount({});
                     t.AddShortcut("TEAM", "t1@x.org\r\n");
                     Rec r;
                     r.name = "tea";
                     t.AddRecord(r);
                 },
                 {},
                 {},
                 stSendFailed,
                 {" \"tea\" is no address, address-book shortcut or mailing list"},
                 {},
                 {}});
    {
        Acct a;
        // Fixes the order of the envelope: the record's own recipient, the account's standing
        // copies, then CC and BCC. "nobody" has no "@" and is skipped, so five remain. The BCC
        // address appears in the envelope but must not show in the text.
        a.ccAll = "boss@x.org|nobody|Cee <c@x.org>";
        Rec r;
        r.cc = "cc1@x.org\r\n\r\n";
        r.bcc = "bcc@x.org\r\n";
        v.push_back({"CcAllThenTheRecordsCcAndBcc",
                     simple(a, r),
                     session(5),
                     Sent({"ann@example.com", "boss@x.org", "c@x.org", "cc1@x.org", "bcc@x.org"}),
                     stSent,
                     none,
                     {"boss@x.org"},
                     {"nobody", "bcc@x.org"}});
    }
    {
        Rec r;
        // The good address stands between two bad ones to show that a dropped line neither ends
        // the list nor fails the message. Both bad lines are logged in their order.
        r.cc = "bad address@x.org\r\nok@x.org\r\ntab\t@x.org\r\n";
        v.push_back({"AddressesWithBlanksOrControlsAreDropped",
                     simple({}, r),
                     session(2),
                     Sent({"ann@example.com", "ok@x.org"}),
                     stSent,
                     {"bad address@x.org dropped: an address may not hold blanks or control "
                      "characters",
                      "tab\t@x.org dropped: an address may not hold blanks or control characters"},
                     {},
                     {}});
    }
    // Lines of a list, of an address-book entry and of the CC and BCC memos
    // in the form "Name <address>" (or "address (Name)") send to the
    // address under that name; a bare line is one address as it stands.
    v.push_back({"ListLinesWithNamesReachEveryAddress",
                 [](T &t) {
                     t.AddAccount({});
                     Spill(DocDir + "team.lst", "Hank Schulz <hank@x.org>\r\n"
                                                "\"Doe, Ann\" <ann@x.org>\r\n"
                                                "c@x.org\r\n"
                                                "dee@x.org (Dee)\r\n");
                     t.AddRecord(Rec{.name = DocDir + "team.lst"});
                 },
                 [](ScriptServer &s) {
                     // A list is sent in one connection for each address. Three sessions are
                     // followed by Accept() to wait for the next client; the fourth is the last
                     // and has none.
                     for (int i = 0; i < 3; ++i)
                         Session(s, 1).Accept();
                     Session(s, 1);
                 },
                 {"HELO *", "MAIL FROM:<work@example.org>", "RCPT TO:<hank@x.org>", "DATA", "QUIT",
                  "HELO *", "MAIL FROM:<work@example.org>", "RCPT TO:<ann@x.org>", "DATA", "QUIT",
                  "HELO *", "MAIL FROM:<work@example.org>", "RCPT TO:<c@x.org>", "DATA", "QUIT",
                  "HELO *", "MAIL FROM:<work@example.org>", "RCPT TO:<dee@x.org>", "DATA", "QUIT"},
                 stSent,
                 none,
                 {"\r\nTo:       Hank Schulz <hank@x.org>\r\n",
                  "\r\nTo:       \"Doe, Ann\" <ann@x.org>\r\n", "\r\nTo:        <c@x.org>\r\n",
                  "\r\nTo:       Dee <dee@x.org>\r\n"},
                 {}});
    // Unlike a list, a shortcut sends one message to all its addresses. The bare line takes the
    // shortcut's name as typed, "hank". The first name is Cyrillic and goes out as an encoded
    // word, of which only the closing "?=" is checked here.
    v.push_back({"ShortcutLinesWithNamesKeepTheirNames",
                 [](T &t) {
                     t.AddAccount({});
                     t.AddShortcut("HANK",
                                   "\xD0\xA5\xD1\x8D\xD0\xBD\xD0\xBA \xD0\xA8\xD1\x83\xD0\xBB"
                                   "\xD1\x8C\xD1\x86 <hank@example.test>\r\n"
                                   "Hank Schulz <hank2@example.test>\r\n"
                                   "bare@example.test\r\n",
                                   "Carl <carl@example.test>\r\n");
                     t.AddRecord(Rec{.name = "hank"});
                 },
                 session(4),
                 Sent({"hank@example.test", "hank2@example.test", "bare@example.test",
                       "carl@example.test"}),
                 stSent,
                 none,
                 {"?= <hank@example.test>,\r\n", "          Hank Schulz <hank2@example.test>,\r\n",
                  "          hank <bare@example.test>\r\n",
                  "\r\nCC:       Carl <carl@example.test>\r\n"},
                 {}});
    {
        Rec r;
        r.cc = "Cee Dee <cd@x.org>\r\n";
        // Neither the name nor the address of a BCC line may reach the text, though the address
        // gets its RCPT command.
        r.bcc = "Hidden Reader <h@x.org>\r\n";
        v.push_back({"CcAndBccLinesWithNames",
                     simple({}, r),
                     session(3),
                     Sent({"ann@example.com", "cd@x.org", "h@x.org"}),
                     stSent,
                     none,
                     {"\r\nCC:       Cee Dee <cd@x.org>\r\n"},
                     {"Hidden", "h@x.org"}});
    }
    // A domain outside ASCII goes as its A-label, in the envelope and in
    // the header; the sender's too.
    {
        Acct a;
        a.retAdd = "work@" + kIdnDomain;
        Rec r;
        r.name = "J\xC3\xBCrgen <gina@" + kIdnDomain + ">";
        // The capitals must give the same A-label as the small letters. The literal is split after
        // \x9C because the C of "CHER" is a hex digit and would be read into the escape. The
        // forbidden texts end in ">" so that they match an address and not the name before it.
        r.cc = "B\xC3\x9C" "CHER.test <cc@B\xC3\x9C" "CHER.test>\r\n";
        v.push_back({"DomainOutsideAsciiGoesAsItsALabel",
                     simple(a, r),
                     session(2),
                     Sent({"gina@" + kIdnAce, "cc@" + kIdnAce}, "work@" + kIdnAce),
                     stSent,
                     none,
                     {"<gina@" + kIdnAce + ">\r\n", "<cc@" + kIdnAce + ">\r\n",
                      "From:     Wendy Work <work@" + kIdnAce + ">\r\n"},
                     {"cher.test>", "CHER.test>"}});
    }
    // A part before "@" outside ASCII cannot be sent: the address is
    // left out, and a message left with nobody fails before connecting.
    v.push_back({"LocalPartOutsideAsciiFailsBeforeConnecting",
                 simple({}, Rec{.name = kJuergen}),
                 {},
                 {},
                 stSendFailed,
                 {kJuergen + " dropped: " + kNotAscii,
                  kJuergen + " No recipient left to send the message to"},
                 {},
                 {}});
    // Two bad CC lines, each with its own reason, do not hold back the good recipient. "rgen@"
    // must be missing from the text as well: a dropped address is left out of the headers too.
    v.push_back({"LocalPartOutsideAsciiLeavesTheOthers",
                 simple({}, Rec{.cc = kJuergen + "\r\nbad address@x.org\r\n"}),
                 session(1),
                 Sent({"ann@example.com"}),
                 stSent,
                 {kJuergen + " dropped: " + kNotAscii, "bad address@x.org dropped: " + kBlanks},
                 {},
                 {"rgen@"}});
    {
        Acct a;
        // A sender that cannot be written in the envelope fails the record although its recipient
        // is fine. The log entry begins with a blank because no recipient is named.
        a.retAdd = "w\xC3\xB6rk@example.org";
        v.push_back({"SenderOutsideAsciiFailsBeforeConnecting",
                     simple(a),
                     {},
                     {},
                     stSendFailed,
                     {" \"w\xC3\xB6rk@example.org\" cannot be the sender: " + kNotAscii},
                     {},
                     {}});
    }
    // The rules for addresses hold for list lines too: the bad line costs no connection, so one
    // session is enough, and the record still counts as sent.
    v.push_back({"ListLineOutsideAsciiIsLeftOut",
                 [](T &t) {
                     t.AddAccount({});
                     Spill(DocDir + "team.lst", "J\xC3\xBC <" + kJuergen + ">\r\nl2@x.org\r\n");
                     t.AddRecord(Rec{.name = DocDir + "team.lst"});
                 },
                 session(1),
                 Sent({"l2@x.org"}),
                 stSent,
                 {kJuergen + " dropped: " + kNotAscii},
                 {},
                 {}});
    // With the only line dropped, the list ends as failed with a second entry naming the list
    // file. This differs from ListNobodyTakesFails, where the server was asked and refused.
    v.push_back({"ListWithNoSendableLineFailsBeforeConnecting",
                 [](T &t) {
                     t.AddAccount({});
                     Spill(DocDir + "team.lst", kJuergen + "\r\n");
                     t.AddRecord(Rec{.name = DocDir + "team.lst"});
                 },
                 {},
                 {},
                 stSendFailed,
                 {kJuergen + " dropped: " + kNotAscii,
                  "{docs}team.lst No address of the mailing list can be sent to"},
                 {},
                 {}});
    // For an enciphered record EBODY is sent and BODY is not. Its raw bytes go as quoted-printable
    // under iso-8859-1: E9 becomes "=E9", the equals sign "=3D" and the control byte 01 "=01". The
    // account's signature stays out, since readable text added to an enciphered body would not
    // belong to it.
    v.push_back({"EncipheredBodyWithoutSignature",
                 [](T &t) {
                     Acct a;
                     a.sig = DocDir + "work.sig";
                     Spill(a.sig, "Wendy's signature\r\n");
                     t.AddAccount(a);
                     Rec r;
                     r.encrypted = true;
                     r.replyto = "";
                     r.body = "This message is enciphered.\r\n";
                     r.ebody = std::string("\xE9\xFF=ab\r\n\x01 cd\r\n");
                     t.AddRecord(r);
                 },
                 session(1),
                 Sent({"ann@example.com"}),
                 stSent,
                 none,
                 {"X-Encryption: Tarrow 1.0", "=E9=FF=3Dab", "=01 cd", "iso-8859-1"},
                 {"Wendy's signature", "enciphered"}});
    // The account has a signature file, but the default Rec carries kNoSignature, and the record's
    // choice wins.
    v.push_back({"NoSignatureChosen",
                 [](T &t) {
                     Acct a;
                     a.sig = DocDir + "work.sig";
                     Spill(a.sig, "Wendy's signature\r\n");
                     t.AddAccount(a);
                     t.AddRecord({});
                 },
                 session(1),
                 Sent({"ann@example.com"}),
                 stSent,
                 none,
                 {},
                 {"Wendy's signature"}});
    // gone.sig is never created, so the account's file is used in its place. The signature follows
    // the body after a line holding a single blank, which is why the expected text has a blank
    // between two line ends.
    v.push_back({"MissingSignatureFileFallsToTheAccounts",
                 [](T &t) {
                     Acct a;
                     a.sig = DocDir + "work.sig";
                     Spill(a.sig, "-- \r\nWendy\r\n");
                     t.AddAccount(a);
                     Rec r;
                     r.replyto = DocDir + "gone.sig";
                     t.AddRecord(r);
                 },
                 session(1),
                 Sent({"ann@example.com"}),
                 stSent,
                 none,
                 {"how are you?\r\n \r\n-- \r\nWendy\r\n"},
                 {}});
    // The record's own file replaces the account's, and the tag line comes last. The two lines of
    // the tag are joined with nothing between them, giving "Tag one,then two"; both additions are
    // preceded by a line of one blank.
    v.push_back({"OwnSignatureAndTagLine",
                 [](T &t) {
                     Acct a;
                     a.sig = DocDir + "work.sig";
                     Spill(a.sig, "Wendy's signature\r\n");
                     a.tag = DocDir + "tags.txt";
                     Spill(a.tag, "Tag one,\nthen two\n");
                     t.AddAccount(a);
                     Rec r;
                     r.replyto = DocDir + "own.sig";
                     Spill(r.replyto, "Own\r\n");
                     t.AddRecord(r);
                 },
                 session(1),
                 Sent({"ann@example.com"}),
                 stSent,
                 none,
                 {"how are you?\r\n \r\nOwn\r\n \r\nTag one,then two\r\n"},
                 {"Wendy's signature"}});
    // An empty account is an error even though "Work" exists and is the main account. A name that
    // is filled in but unknown is treated differently: see GoneAccountSendsFromTheMainAccount.
    v.push_back({"RecordWithoutAccountFails",
                 simple({}, Rec{.account = ""}),
                 {},
                 {},
                 stSendFailed,
                 {"Ann <ann@example.com> No account to send the message from"},
                 {},
                 {}});
    {
        // An account field that holds an address is a redirected message: that address becomes the
        // sender in the envelope and in the text. The account adds neither X-Sender nor its
        // standing copies, and the record is deleted although the account keeps copies.
        Rec r;
        r.account = "Old Friend <old@friend.org>";
        Acct a;
        a.ccAll = "boss@x.org";
        v.push_back({"RedirectKeepsTheOriginalSender",
                     simple(a, r),
                     session(1),
                     Sent({"ann@example.com"}, "old@friend.org"),
                     kDeleted,
                     none,
                     {"Old Friend <old@friend.org>"},
                     {"X-Sender", "work@example.org", "Wendy Work", "boss"}});
    }
    {
        // A name without an address that matches no account is sent from the main account. As with
        // a redirect there are no standing copies and no X-Sender, and the record is deleted
        // afterwards in spite of saveOut.
        Rec r;
        r.account = "Old Account";
        Acct a;
        a.ccAll = "boss@x.org";
        v.push_back({"GoneAccountSendsFromTheMainAccount",
                     simple(a, r),
                     session(1),
                     Sent({"ann@example.com"}),
                     kDeleted,
                     none,
                     {"Wendy Work <work@example.org>"},
                     {"X-Sender", "boss"}});
    }
    {
        // The record names "Work", the beginning of "Work2". A match by prefix would end in stSent
        // with an X-Sender header; the deleted record and the missing header show that the account
        // counted as gone. The main account does not exist either, and the mail goes out from the
        // one account there is.
        Acct a;
        a.name = "Work2";
        a.retAdd = "two@example.org";
        v.push_back({"AccountNamesMatchWholly",
                     [a](T &t) {
                         MainAccount = "Nobody";
                         t.AddAccount(a);
                         t.AddRecord({}); // account "Work": gone, not "Work2"
                     },
                     session(1),
                     Sent({"ann@example.com"}, "two@example.org"),
                     kDeleted,
                     none,
                     {},
                     {"X-Sender"}});
    }
    // A refusal in place of the greeting ends the session with QUIT, before any HELO.
    v.push_back({"GreetingRefused",
                 simple(),
                 [](ScriptServer &s) { s.Line("554 no service").Expect("QUIT").Line("221 bye"); },
                 {"QUIT"},
                 stSendFailed,
                 {"ann@example.com 554 no service"},
                 {},
                 {}});
    // A refused HELO with a name is tried once more without one. When that fails too, the second
    // reply is the one logged.
    v.push_back(
        {"BothHelosRefused",
         simple(),
         [](ScriptServer &s) {
             s.Line("220 ready").ExpectAny().Line("501 who?").Expect("HELO").Line("501 still who?");
             s.Expect("QUIT").Line("221 bye");
         },
         {"HELO *", "HELO", "QUIT"},
         stSendFailed,
         {"ann@example.com 501 still who?"},
         {},
         {}});
    v.push_back({"SenderRefused",
                 simple(),
                 [](ScriptServer &s) { RefusedAt(s, 0, "550 not you"); },
                 {"HELO *", "MAIL FROM:<work@example.org>", "QUIT"},
                 stSendFailed,
                 {"ann@example.com 550 not you"},
                 {},
                 {}});
    v.push_back({"RecipientRefused",
                 simple(),
                 [](ScriptServer &s) { RefusedAt(s, 1, "550 no such user"); },
                 {"HELO *", "MAIL FROM:<work@example.org>", "RCPT TO:<ann@example.com>", "QUIT"},
                 stSendFailed,
                 {"ann@example.com 550 no such user"},
                 {},
                 {}});
    v.push_back(
        {"DataRefused",
         simple(),
         [](ScriptServer &s) { RefusedAt(s, 2, "554 no data"); },
         {"HELO *", "MAIL FROM:<work@example.org>", "RCPT TO:<ann@example.com>", "DATA", "QUIT"},
         stSendFailed,
         {"ann@example.com 554 no data"},
         {},
         {}});
    // The commands are the same as in a successful session, so only the reply after the text tells
    // that the message was not taken. Going by the commands alone would mark it as sent.
    v.push_back({"TextRefused",
                 simple(),
                 [](ScriptServer &s) {
                     Greet(s).ExpectAny().Line("250 ok").ExpectAny().Line("250 ok");
                     s.Expect("DATA").Line("354 go").ExpectData().Line("552 too big");
                     s.Expect("QUIT").Line("221 bye");
                 },
                 Sent({"ann@example.com"}),
                 stSendFailed,
                 {"ann@example.com 552 too big"},
                 {},
                 {}});
    // The server accepts the connection and says nothing. The time-out is cut to 1 to keep the
    // test short, and no QUIT is expected from a server that never answered.
    v.push_back({"ServerSilent",
                 [](T &t) {
                     t.out->SmtpTimeOut = 1;
                     t.AddAccount({});
                     t.AddRecord({});
                 },
                 [](ScriptServer &s) { s.Hang(); },
                 {},
                 stSendFailed,
                 {"ann@example.com Operation timed out"},
                 {},
                 {}});
    // The first attachment exists and the second does not, so the check has to go through the
    // whole list. It happens before connecting, so that no session is begun for a message that
    // cannot be built.
    v.push_back({"MissingAttachmentFailsBeforeConnecting",
                 [](T &t) {
                     t.AddAccount({});
                     Rec r;
                     r.attachment = DocDir + "there.txt\r\n" + DocDir + "gone.bin\r\n";
                     Spill(DocDir + "there.txt", "here\r\n");
                     t.AddRecord(r);
                 },
                 {},
                 {},
                 stSendFailed,
                 {"ann@example.com Cannot open file \"{docs}gone.bin\". No such file or directory"},
                 {},
                 {}});
    v.push_back({"AttachmentGoesWithTheMessage",
                 [](T &t) {
                     t.AddAccount({});
                     Rec r;
                     // The memo starts with an empty line, which must be skipped and not taken for
                     // a file name.
                     r.attachment = "\r\n" + DocDir + "notes.txt\r\n";
                     Spill(DocDir + "notes.txt", "attached text\r\n");
                     t.AddRecord(r);
                 },
                 session(1),
                 Sent({"ann@example.com"}),
                 stSent,
                 none,
                 {"notes.txt", "multipart/mixed"},
                 {}});
    v.push_back({"AutomaticReplySaysSo",
                 simple({}, Rec{.nextDate = "[Auto Reply]"}),
                 session(1),
                 Sent({"ann@example.com"}),
                 stSent,
                 none,
                 {"Auto-Submitted: auto-replied"},
                 {}});
    v.push_back({"AutomaticForwardSaysSo",
                 simple({}, Rec{.nextDate = "[Auto Forward]"}),
                 session(1),
                 Sent({"ann@example.com"}),
                 stSent,
                 none,
                 {"Auto-Submitted: auto-generated"},
                 {}});
    // A file counts as a list only if it lies in the documents folder. Otherwise its path is
    // looked up like any other name and ends in the same failure as an unknown shortcut.
    v.push_back({"ListFileOutsideTheDocumentsIsNoList",
                 [](T &t) {
                     t.AddAccount({});
                     Spill(AppDir + "outside.lst", "l1@x.org\r\n");
                     Rec r;
                     r.name = AppDir + "outside.lst";
                     t.AddRecord(r);
                 },
                 {},
                 {},
                 stSendFailed,
                 {" \"{app}outside.lst\" is no address, address-book shortcut or mailing list"},
                 {},
                 {}});
    // The extension does not matter: a .txt file in the documents folder is read as a list as
    // well.
    v.push_back({"AnyFileOfTheDocumentsIsAList",
                 [](T &t) {
                     t.AddAccount({});
                     Spill(DocDir + "friends.txt", "l1@x.org\r\n");
                     Rec r;
                     r.name = DocDir + "friends.txt";
                     t.AddRecord(r);
                 },
                 session(1),
                 Sent({"l1@x.org"}),
                 stSent,
                 none,
                 {},
                 {}});
    // Five lines make four connections, as nodot@localhost is passed over without one. The refusal
    // of l2 does not stop l4 and l5, and one accepted address is enough for stSent. The record's
    // CC is not used for a list; otherwise its readers would get a copy for every member.
    v.push_back({"ListSendsEachAddressInASessionOfItsOwn",
                 [](T &t) {
                     t.AddAccount({});
                     Spill(DocDir + "friends.lst",
                           "l1@x.org\r\nl2@x.org\r\nnodot@localhost\r\nl4@x.org\r\n"
                           "l5@x.org\r\n");
                     Rec r;
                     r.name = DocDir + "friends.lst";
                     r.cc = "cc@x.org\r\n";
                     t.AddRecord(r);
                 },
                 [](ScriptServer &s) {
                     Session(s, 1).Accept();
                     RefusedAt(s, 1, "550 no such user").Accept();
                     Session(s, 1).Accept();
                     Session(s, 1);
                 },
                 {"HELO *", "MAIL FROM:<work@example.org>", "RCPT TO:<l1@x.org>", "DATA", "QUIT",
                  "HELO *", "MAIL FROM:<work@example.org>", "RCPT TO:<l2@x.org>", "QUIT", "HELO *",
                  "MAIL FROM:<work@example.org>", "RCPT TO:<l4@x.org>", "DATA", "QUIT", "HELO *",
                  "MAIL FROM:<work@example.org>", "RCPT TO:<l5@x.org>", "DATA", "QUIT"},
                 stSent,
                 {"l2@x.org 550 no such user"},
                 {"l5@x.org"},
                 {"cc@x.org", "nodot"}});
    // When no address is taken, the record fails and the log gets the refusal first and then an
    // entry for the list as a whole.
    v.push_back({"ListNobodyTakesFails",
                 [](T &t) {
                     t.AddAccount({});
                     Spill(DocDir + "friends.lst", "l1@x.org\r\n");
                     Rec r;
                     r.name = DocDir + "friends.lst";
                     t.AddRecord(r);
                 },
                 [](ScriptServer &s) { RefusedAt(s, 1, "550 no such user"); },
                 {"HELO *", "MAIL FROM:<work@example.org>", "RCPT TO:<l1@x.org>", "QUIT"},
                 stSendFailed,
                 {"l1@x.org 550 no such user",
                  "{docs}friends.lst No address of the mailing list accepted the message"},
                 {},
                 {}});
    // The time is written out because this line runs at registration, when there is no fixture
    // clock to add to. It lies after the 5 March that SetUp fixes.
    v.push_back({"NotDueStaysQueued",
                 simple({}, Rec{.due = QueueTimeText(os::EncodeDateTime(2026, 3, 6, 9, 0, 0))}),
                 {},
                 {},
                 stOutgoing,
                 none,
                 {},
                 {}});
    // A due text that cannot be read counts as due, so such a record is not left waiting in the
    // queue for ever.
    v.push_back({"UnreadableDueTimeSendsAtOnce",
                 simple({}, Rec{.due = "soon"}),
                 session(1),
                 Sent({"ann@example.com"}),
                 stSent,
                 none,
                 {},
                 {}});
    return v;
}

} // namespace

// The case names become test names, so a single case can be run with a filter such as one ending
// in "/GreetingRefused".
INSTANTIATE_TEST_SUITE_P(Queue, QueueCase, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.what; });

// ------------------------------------------------------------ the queue

// Text outside ASCII: a reader that knows MIME (Python's email package)
// gets back exactly the text of the record, and the header block holds no
// byte above 127. A record written before, in Windows-1252, goes out as the
// same text in UTF-8.
TEST_F(OutgoingTest, TextOutsideAsciiReadsBackWhole)
{
    // The first five texts are what is stored, the read ones are what must come back. For the
    // UTF-8 row the two sets are equal; for the Windows-1252 row they differ in bytes but not in
    // meaning.
    struct Text {
        const char *what;
        std::string subject, toName, realName, company, body;
        std::string readSubject, readTo, readReal, readCompany, readBody;
    };
    // "Grüße aus Köln – Привет ☕ 😀 café", long enough to be folded.
    const std::string subject =
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln \xE2\x80\x93 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2"
        "\xD0\xB5\xD1\x82 \xE2\x98\x95 \xF0\x9F\x98\x80 caf\xC3\xA9 und noch mehr Text, "
        "der nicht auf eine Zeile passt";
    const std::string toName = "J\xC3\xBCrgen \xD0\x81\xD0\xBB\xD0\xBA\xD0\xB8\xD0\xBD "
                               "\xF0\x9F\x98\x80";
    const std::string realName = "Wendy W\xC3\xB6rk \xD0\x96";
    const std::string company = "Caf\xC3\xA9 Z\xC3\xBCrich";
    const std::string body = "Liebe Gr\xC3\xBC\xC3\x9F"
                             "e,\r\n\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2"
                             "\xD0\xB5\xD1\x82 \xE2\x98\x95\xF0\x9F\x98\x80\r\n\xE2\x82\xAC 5\r\n";
    // In Windows-1252 the byte 96 is an en dash and 80 is the euro sign; they come back as E2 80
    // 93 and E2 82 AC. Reading these records as Latin-1 would turn both into control characters.
    const Text texts[] = {
        {"UTF-8 as stored now", subject, toName, realName, company, body, subject, toName, realName,
         company, body},
        {"Windows-1252 as stored before",
         "Gr\xFC\xDF"
         "e aus K\xF6ln \x96 caf\xE9",
         "J\xFCrgen", "Wendy W\xF6rk", "Caf\xE9",
         "Liebe Gr\xFC\xDF"
         "e,\r\n\x80 5\r\n",
         "Gr\xC3\xBC\xC3\x9F"
         "e aus K\xC3\xB6ln \xE2\x80\x93 caf\xC3\xA9",
         "J\xC3\xBCrgen", "Wendy W\xC3\xB6rk", "Caf\xC3\xA9",
         "Liebe Gr\xC3\xBC\xC3\x9F"
         "e,\r\n\xE2\x82\xAC 5\r\n"},
    };
    // Removes the CR of each CR LF, and is applied to both sides, so that the bodies are compared
    // by text and not by the line ends the reader happens to return.
    auto lf = [](std::string s) {
        for (std::size_t at; (at = s.find("\r\n")) != std::string::npos;)
            s.erase(at, 1);
        return s;
    };
    for (const Text &t : texts) {
        SCOPED_TRACE(t.what);
        ScriptServer srv;
        Session(srv, 1);
        srv.Start();
        server = srv.Address();
        Acct a;
        // Gives "WorkU" and "WorkW", the first letters of the two descriptions. The rounds share
        // one accounts table, and a repeated name could lead the second round to the first one's
        // server and texts.
        a.name = std::string("Work") + t.what[0];
        a.realName = t.realName;
        a.company = t.company;
        AddAccount(a);
        Rec r;
        r.account = a.name;
        r.name = t.toName + " <ann@example.com>";
        r.subject = t.subject;
        r.body = t.body;
        AddRecord(r);
        out->CheckOutgoing();
        srv.Finish();
        ASSERT_EQ(srv.Failures(), "");
        // Has to stop the test on failure, as the next line takes the first message without
        // looking.
        ASSERT_EQ(srv.Data().size(), 1u);
        const std::string data = srv.Data()[0];

        const testsupport::TReadMail read = testsupport::ReadMailWithPython(data, home.Home());
        ASSERT_EQ(read.failure, "");
        EXPECT_EQ(read.defects, std::vector<std::string>{});
        EXPECT_TRUE(read.headerAscii);
        EXPECT_EQ(read.subject, t.readSubject);
        ASSERT_EQ(read.from.size(), 1u);
        EXPECT_EQ(read.from[0], (std::pair{t.readReal, std::string("work@example.org")}));
        ASSERT_EQ(read.to.size(), 1u);
        EXPECT_EQ(read.to[0], (std::pair{t.readTo, std::string("ann@example.com")}));
        auto header = [&read](const char *name) {
            const auto it = read.headers.find(name);
            return it == read.headers.end() ? std::string("<none>") : it->second;
        };
        EXPECT_EQ(header("Organization"), t.readCompany);
        EXPECT_EQ(header("X-Sender"), t.readReal);
        EXPECT_EQ(lf(read.body), lf(t.readBody));
        EXPECT_EQ(read.charset, "utf-8");
        // Encoded words are folded within 76 characters.
        for (const std::string &line : ms::SplitLines(data.substr(0, data.find("\r\n\r\n"))))
            if (line.find("=?") != std::string::npos) {
                EXPECT_LE(line.size(), 76u) << line;
            }
        EXPECT_NE(data.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos);
    }
}

// A record that is all ASCII goes out as it always did: us-ascii, 7bit, the
// subject and names as typed.
TEST_F(OutgoingTest, AsciiTextGoesOutAsBefore)
{
    ScriptServer srv;
    Session(srv, 1);
    srv.Start();
    server = srv.Address();
    AddAccount({});
    AddRecord({});
    out->CheckOutgoing();
    srv.Finish();
    ASSERT_EQ(srv.Data().size(), 1u);
    const std::string data = srv.Data()[0];
    // The line end is part of the search, so nothing may follow the expected text, such as a
    // second address or a further parameter.
    for (const char *line :
         {"From:     Wendy Work <work@example.org>", "To:       Ann <ann@example.com>",
          "Subject:  Hello", "Content-Type: text/plain; charset=\"us-ascii\"",
          "Content-Transfer-Encoding: 7bit"})
        EXPECT_NE(data.find(std::string(line) + "\r\n"), std::string::npos) << line;
    // "=?" opens an encoded word, which ASCII text has no need of.
    EXPECT_EQ(data.find("=?"), std::string::npos);
}

// Every address a run leaves out is named on screen: the status bar and,
// at the end of the run, one message; and on the record itself and beside
// the sending audit lines, as activity lines.
TEST_F(OutgoingTest, AddressesLeftOutAreReportedOnScreenAndOnTheRecord)
{
    WindowShown = true;
    ScriptServer srv;
    Session(srv, 1);
    srv.Start();
    server = srv.Address();
    AddAccount({});
    Mail answered;
    answered.header = "From: ann@example.com\r\n";
    // A stored message that plays the one being answered. It gets the same MSG_ID as the first
    // queued record, which is how the audit lines find their way to it. The second record's key
    // belongs to no stored message.
    const std::uint32_t filed = AddMail(queue, answered);
    queue.Go(filed);
    queue.Edit();
    queue.Replace("MSG_ID", xb::xbCharacter, "Work-key-1");
    queue.Post();
    const std::uint32_t partly =
        AddRecord(Rec{.cc = kJuergen + "\r\nbad address@x.org\r\n", .msgId = "Work-key-1"});
    const std::uint32_t nobody =
        AddRecord(Rec{.name = kJuergen, .subject = "Second", .msgId = "Work-key-2"});
    EXPECT_TRUE(out->CheckOutgoing());
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    // One session for two records: the second has no usable recipient and fails before it
    // connects.
    EXPECT_EQ(srv.Connections(), 1);
    EXPECT_EQ(Fate(partly), stSent);
    EXPECT_EQ(Fate(nobody), stSendFailed);
    WindowShown = false;

    const std::string notAscii = kJuergen + " (" + kNotAscii + ")";
    const std::string blanks = "bad address@x.org (" + kBlanks + ")";
    const std::vector<ui::DialogCall> boxes = dialogs.Of(ui::DialogKind::MessageBox);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "Tarrow Error");
    // One box covers the whole run. The same address appears twice because it was dropped from two
    // messages, and the subject in brackets tells them apart.
    EXPECT_EQ(boxes[0].Text, "These recipients did not get the mail:\n" + kJuergen +
                                 " (\"Hello\"): " + kNotAscii + "\nbad address@x.org (\"Hello\"): " +
                                 kBlanks + "\n" + kJuergen + " (\"Second\"): " + kNotAscii);
    EXPECT_EQ(window.panels[0],
              "Not sent to: " + kJuergen + ", bad address@x.org, " + kJuergen);
    // The queued record had no header text of its own, so the activity section starts with a
    // heading line. The stored message below already has a header, and its lines are appended
    // without the heading.
    EXPECT_EQ(Text(partly, "HEADER", true), "[Tarrow Message Activity]\r\nNot mailed to: " +
                                                notAscii + "\r\nNot mailed to: " + blanks + "\r\n");
    EXPECT_EQ(Text(nobody, "HEADER", true),
              "[Tarrow Message Activity]\r\nNot mailed to: " + notAscii + "\r\n");
    EXPECT_EQ(Text(filed, "HEADER", true),
              "From: ann@example.com\r\nMailed by: Fred - " +
                  os::LongDateShortTimeText(clock.LocalNow) +
                  "\r\nMailed to: Ann <ann@example.com>\r\nNot mailed to: " + notAscii +
                  "\r\nNot mailed to: " + blanks + "\r\n");

    // A list address the server refuses is one of them; a run without any
    // shows nothing.
    ScriptServer srv2;
    // Another server has another address, and the account holds the address as text. The account
    // row must therefore be rewritten below; setting the fixture's server string would change
    // nothing for an account that exists already.
    RefusedAt(srv2, 1, "550 no such user").Accept();
    Session(srv2, 1);
    srv2.Start();
    server = srv2.Address();
    accounts.GoTop();
    accounts.Edit();
    accounts.Replace("SMTP_SERV", xb::xbCharacter, server);
    accounts.Post();
    Spill(DocDir + "club.lst", "l1@x.org\r\nl2@x.org\r\n");
    WindowShown = true;
    const std::uint32_t list = AddRecord(Rec{.name = DocDir + "club.lst", .subject = "Club"});
    // Sends this one record directly, without going through the queue, and reports the addresses
    // left out in the same way.
    out->SendOutgoing(list);
    srv2.Finish();
    EXPECT_EQ(srv2.Failures(), "");
    const std::vector<ui::DialogCall> more = dialogs.Of(ui::DialogKind::MessageBox);
    // The recorded dialogs add up over the test, so this is the box from before plus one. After
    // the clean send further down the number must still be 2.
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(more[1].Text,
              "These recipients did not get the mail:\nl1@x.org (\"Club\"): 550 no such user");
    EXPECT_EQ(Text(list, "HEADER", true),
              "[Tarrow Message Activity]\r\nNot mailed to: l1@x.org (550 no such user)\r\n");
    ScriptServer srv3;
    Session(srv3, 1);
    srv3.Start();
    accounts.GoTop();
    accounts.Edit();
    accounts.Replace("SMTP_SERV", xb::xbCharacter, srv3.Address());
    accounts.Post();
    out->SendOutgoing(AddRecord({}));
    srv3.Finish();
    EXPECT_EQ(dialogs.Of(ui::DialogKind::MessageBox).size(), 2u);

    // A long list of which none can be sent: the first ones named, the rest
    // counted, on screen; the record names each.
    std::string lines;
    for (int i = 1; i <= 25; ++i)
        lines += "member " + std::to_string(i) + "@x.org\r\n";
    Spill(DocDir + "long.lst", lines);
    const std::uint32_t longList = AddRecord(Rec{.name = DocDir + "long.lst", .subject = "All"});
    out->SendOutgoing(longList);
    WindowShown = false;
    const std::vector<ui::DialogCall> boxes3 = dialogs.Of(ui::DialogKind::MessageBox);
    ASSERT_EQ(boxes3.size(), 3u);
    const std::vector<std::string> boxLines = ms::SplitLines(boxes3[2].Text);
    // One heading, 20 addresses and a closing line for the other 5 make 22.
    ASSERT_EQ(boxLines.size(), 22u);
    EXPECT_EQ(boxLines[1].rfind("member 1@x.org (\"All\"): ", 0), 0u) << boxLines[1];
    EXPECT_EQ(boxLines[20].rfind("member 20@x.org ", 0), 0u) << boxLines[20];
    EXPECT_EQ(boxLines[21], "and 5 more (see SendMail.log)");
    const std::string status = window.panels[0];
    // The status bar has less room and names 10 of the 25, so its count of the rest is 15. The
    // record's header has no such limit, as the check for member 25 shows.
    EXPECT_NE(status.find("member 10@x.org, and 15 more (see SendMail.log)"), std::string::npos)
        << status;
    const std::string activity = Text(longList, "HEADER", true);
    EXPECT_NE(activity.find("Not mailed to: member 25@x.org"), std::string::npos) << activity;
}

// What a reader that knows MIME (Python's email package, policy default)
// gets of text that goes labelled: a UTF-8 text file, and the uuencode form
// (automatic answers always, composed messages when asked) with text
// outside ASCII, whose files our own reader still finds. No header byte is
// above 127; the files' bytes are never converted.
TEST_F(OutgoingTest, LabelledTextReadsBackWithPython)
{
    const std::string letter = "Vielen Dank f\xC3\xBCr Ihre Nachricht.\r\n"
                               "\xD0\xA1\xD0\xBF\xD0\xB0\xD1\x81\xD0\xB8\xD0\xB1\xD0\xBE!\r\n";
    const std::string utf8File = "Anhang Inhalt \xC3\xA4\xC3\xB6\xC3\xBC\r\n";
    const std::string oldFile = "Caf\xE9\r\n";
    Spill(DocDir + "inhalt.txt", utf8File);
    Spill(DocDir + "alt.txt", oldFile);
    Spill(DocDir + "plain.txt", "plain\r\n");
    // A local type that hides the Case of the table above. files lists the attachments the Python
    // reader should find, which applies to the MIME form only.
    struct Case {
        const char *what;
        Rec rec;
        std::string body; // as read
        std::vector<testsupport::TReadMail::Part> files;
    };
    auto file = [](const char *type, const char *charset, const char *name, std::string bytes) {
        return testsupport::TReadMail::Part{type, charset, name, std::move(bytes)};
    };
    // alt.txt holds the lone byte E9, which is not valid UTF-8, so it is expected with "-" in
    // place of a charset and with its bytes unchanged. The other two files can be labelled utf-8
    // and us-ascii.
    const Case cases[] = {
        {"text files in MIME",
         Rec{.body = "Siehe Anhang.\r\n",
             .attachment = DocDir + "inhalt.txt\r\n" + DocDir + "alt.txt\r\n" + DocDir +
                           "plain.txt\r\n"},
         "Siehe Anhang.\r\n",
         {file("text/plain", "utf-8", "inhalt.txt", utf8File),
          file("text/plain", "-", "alt.txt", oldFile),
          file("text/plain", "us-ascii", "plain.txt", "plain\r\n")}},
        {"automatic answer", Rec{.body = letter, .mime = false, .nextDate = "[Auto Reply]"},
         letter,
         {}},
        {"uuencode form with a file",
         Rec{.body = letter, .attachment = DocDir + "alt.txt\r\n", .mime = false}, letter, {}},
    };
    AddAccount({});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptServer srv;
        Session(srv, 1);
        srv.Start();
        // The single account is pointed at the server of this round, since each round starts a new
        // one with an address of its own.
        accounts.GoTop();
        accounts.Edit();
        accounts.Replace("SMTP_SERV", xb::xbCharacter, srv.Address());
        accounts.Post();
        const std::uint32_t rec = AddRecord(c.rec);
        out->SendOutgoing(rec);
        srv.Finish();
        ASSERT_EQ(srv.Failures(), "");
        ASSERT_EQ(srv.Data().size(), 1u);
        const std::string data = srv.Data()[0];
        const testsupport::TReadMail read = testsupport::ReadMailWithPython(data, home.Home());
        ASSERT_EQ(read.failure, "");
        EXPECT_EQ(read.defects, std::vector<std::string>{});
        EXPECT_TRUE(read.headerAscii);
        // Goes through the body as well as the headers: whatever is outside ASCII must have been
        // encoded for transport.
        for (char ch : data)
            ASSERT_LT(static_cast<unsigned char>(ch), 128u) << "an 8-bit byte in the text";
        if (c.rec.mime) {
            EXPECT_EQ(read.body, c.body);
            std::vector<testsupport::TReadMail::Part> files;
            // Parts without a file name are the message text, which was compared already; the ones
            // with a name are the attachments, in the order of the record.
            for (const auto &p : read.parts)
                if (!p.fileName.empty())
                    files.push_back(p);
            ASSERT_EQ(files.size(), c.files.size());
            for (std::size_t i = 0; i < files.size(); ++i) {
                EXPECT_EQ(files[i].type, c.files[i].type);
                EXPECT_EQ(files[i].charset, c.files[i].charset) << files[i].fileName;
                EXPECT_EQ(files[i].fileName, c.files[i].fileName);
                EXPECT_EQ(files[i].bytes, c.files[i].bytes);
            }
            continue;
        }
        // The uuencode form: labelled UTF-8 text, the letter first.
        EXPECT_EQ(read.charset, "utf-8");
        // Only the beginning is compared, because the uuencoded file follows the letter in the
        // same text.
        EXPECT_EQ(read.body.substr(0, c.body.size()), c.body);
        EXPECT_NE(data.find("Mime-Version: 1.0\r\n"), std::string::npos);
        // Our own reader gets the letter and the file back.
        TMemoryStream in(data);
        // The message is read back by the program's own reader, which has to undo the transfer
        // encoding before it can find the uuencoded file inside the text.
        TmsMessage got;
        got.LoadFromStream(in);
        EXPECT_EQ(ms::JoinLines(got.Body()).substr(0, letter.size()), letter);
        ASSERT_EQ(got.Attachments().GetCount(), c.rec.attachment.empty() ? 0 : 1);
        if (!c.rec.attachment.empty()) {
            EXPECT_EQ(got.Attachments()[0].FileName(), "alt.txt");
            EXPECT_EQ(got.Attachments()[0].Data().Bytes(), oldFile);
        }
    }
}

// The uuencode form that is all ASCII goes out as before: no MIME labels.
TEST_F(OutgoingTest, AsciiUuencodeFormCarriesNoMimeLabels)
{
    ScriptServer srv;
    Session(srv, 1);
    srv.Start();
    server = srv.Address();
    AddAccount({});
    AddRecord(Rec{.mime = false});
    out->CheckOutgoing();
    srv.Finish();
    ASSERT_EQ(srv.Data().size(), 1u);
    const std::string data = srv.Data()[0];
    // Asks for no MIME header of any kind; the blank line before the body shows that the text
    // starts directly after the header block.
    EXPECT_EQ(data.find("Mime-Version"), std::string::npos);
    EXPECT_EQ(data.find("Content-"), std::string::npos);
    EXPECT_NE(data.find("\r\n\r\nHi Ann,\r\nhow are you?\r\n"), std::string::npos);
}

TEST_F(OutgoingTest, EmptyQueueSaysNothingIsDue)
{
    AddAccount({});
    // False, as opposed to the true for a queue that holds records of which none is due.
    // SendWaiting shows the same words in both situations.
    EXPECT_FALSE(out->CheckOutgoing());
    out->SendWaiting();
    EXPECT_EQ(window.panels[0], "No mail due to be sent");
    EXPECT_EQ(window.busy, 0);
}

TEST_F(OutgoingTest, DueRecordGoesAndTomorrowsStays)
{
    ScriptServer srv;
    Session(srv, 1);
    srv.Start();
    server = srv.Address();
    AddAccount({});
    const std::uint32_t now = AddRecord({});
    // A whole day is added, so the record is due at 14:07 on 6 March.
    const std::uint32_t later = AddRecord(Rec{.due = QueueTimeText(clock.LocalNow + 1)});
    out->SendWaiting();
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    EXPECT_EQ(srv.Connections(), 1);
    EXPECT_EQ(Fate(now), stSent);
    EXPECT_EQ(Text(now, "MBOX"), kSentMail);
    // The due time of 13:07 is replaced by the time of sending, 14:07, and the record moves to the
    // sent mailbox.
    EXPECT_EQ(Text(now, "DATE_TIME"), QueueTimeText(clock.LocalNow));
    EXPECT_EQ(Fate(later), stOutgoing);
    // Stops the test before the two entries below are taken by position. The number in the second
    // message counts the due records only, 1 of the 2 in the queue.
    ASSERT_GE(window.statusLog.size(), 2u);
    EXPECT_EQ(window.statusLog[0], "Checking for outgoing mail...");
    EXPECT_EQ(window.statusLog[1], "Sending 1 outgoing messages...");
    for (const std::string &s : window.statusLog)
        EXPECT_NE(s, "No mail due to be sent");
}

TEST_F(OutgoingTest, QueueWithNothingDueSaysSo)
{
    AddAccount({});
    const std::uint32_t later = AddRecord(Rec{.due = QueueTimeText(clock.LocalNow + 1)});
    EXPECT_TRUE(out->CheckOutgoing()); // the queue held a record
    EXPECT_EQ(window.panels[0], "No mail due to be sent");
    out->SendWaiting();
    EXPECT_EQ(window.panels[0], "No mail due to be sent");
    // Looks for a message that starts with "Sending ", so neither call may announce a send before
    // finding out that nothing is due.
    for (const std::string &s : window.statusLog)
        EXPECT_EQ(s.rfind("Sending ", 0), std::string::npos) << s;
    EXPECT_EQ(Fate(later), stOutgoing);
    EXPECT_EQ(window.busy, 0);
}

TEST_F(OutgoingTest, TheComposersRecordIsNeverSent)
{
    ScriptServer srv;
    Session(srv, 1);
    srv.Start();
    server = srv.Address();
    AddAccount({});
    const std::uint32_t editing = AddRecord({});
    const std::uint32_t other = AddRecord({});
    // The queue asks this function for the record that is open in the composer and passes it over.
    // Sending it would take it away from under the person writing it. The server is scripted for
    // one session, so a second send would show as well.
    out->ComposerRecNo = [editing] { return editing; };
    EXPECT_TRUE(out->CheckOutgoing());
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    EXPECT_EQ(Fate(editing), stOutgoing);
    EXPECT_EQ(Fate(other), stSent);
}

TEST_F(OutgoingTest, ListCounterShowsEveryAddressLine)
{
    ScriptServer srv;
    Session(srv, 1).Accept();
    Session(srv, 1).Accept();
    Session(srv, 1).Accept();
    Session(srv, 1);
    srv.Start();
    server = srv.Address();
    AddAccount({});
    // "bob" is no address and gets no connection, hence four sessions for five lines. The counter
    // still counts it, so it jumps from 2/5 to 4/5, and the last, empty entry clears the display.
    Spill(DocDir + "club.lst", "a@x.org\r\nb@x.org\r\nbob\r\nd@x.org\r\ne@x.org\r\n");
    const std::uint32_t rec = AddRecord(Rec{.name = DocDir + "club.lst"});
    EXPECT_TRUE(out->CheckOutgoing());
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    EXPECT_EQ(window.counterLog,
              (std::vector<std::string>{"List: 1/5", "List: 2/5", "List: 4/5", "List: 5/5", ""}));
    EXPECT_EQ(Fate(rec), stSent);
}

TEST_F(OutgoingTest, AuditLinesGoToTheAnsweredMessageOnly)
{
    ScriptServer srv;
    Session(srv, 1).Accept();
    Session(srv, 1);
    srv.Start();
    server = srv.Address();
    Acct a;
    // Without copies the sent records are deleted, so the first one does not remain in the table
    // with the same MSG_ID when the second is sent.
    a.saveOut = false;
    AddAccount(a);
    // Stores a received message under the given MSG_ID and returns its number, so that the test
    // can read its header later.
    auto filed = [&](const std::string &id) {
        Mail m;
        m.header = "From: ann@example.com\r\n";
        const std::uint32_t r = AddMail(queue, m);
        queue.Go(r);
        queue.Edit();
        queue.Replace("MSG_ID", xb::xbCharacter, id);
        queue.Post();
        return r;
    };
    // "Work-key-10" begins with the key of the queued record. A lookup by prefix would write the
    // audit lines into the wrong message, so its header must stay the same after both sends.
    const std::uint32_t longer = filed("Work-key-10");
    AddRecord(Rec{.msgId = "Work-key-1", .nextDate = "Fred"}); // answers nothing stored
    EXPECT_TRUE(out->CheckOutgoing());
    EXPECT_EQ(Text(longer, "HEADER", true), "From: ann@example.com\r\n");

    const std::uint32_t answered = filed("Work-key-1");
    AddRecord(Rec{.msgId = "Work-key-1", .nextDate = "Fred"});
    EXPECT_TRUE(out->CheckOutgoing());
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    EXPECT_EQ(Text(answered, "HEADER", true), "From: ann@example.com\r\nMailed by: Fred - " +
                                                  os::LongDateShortTimeText(clock.LocalNow) +
                                                  "\r\nMailed to: Ann <ann@example.com>\r\n");
    EXPECT_EQ(Text(longer, "HEADER", true), "From: ann@example.com\r\n");
    // The cursor used for the audit lines is closed again once the run is over.
    EXPECT_FALSE(audit.Active());
}

TEST_F(OutgoingTest, AbortCancelsTheSendAndStopsTheQueue)
{
    ScriptServer srv;
    srv.Hang(); // no greeting
    srv.Start();
    server = srv.Address();
    out->SmtpTimeOut = 30; // an Abort that went unseen would end in the time-out
    AddAccount({});
    const std::uint32_t first = AddRecord({});
    const std::uint32_t second = AddRecord({});
    // The window reports Abort after three passes of its event pump, while the client is waiting
    // for a greeting that never comes.
    window.abortAfterPasses = 3;
    EXPECT_TRUE(out->CheckOutgoing());
    srv.Finish();
    // The second record was due too, but no connection is made for it: Abort ends the run, failing
    // the record in progress and leaving the other one queued.
    EXPECT_EQ(srv.Connections(), 1);
    EXPECT_EQ(Fate(first), stSendFailed);
    EXPECT_EQ(Fate(second), stOutgoing);
    EXPECT_EQ(Log(), std::vector<std::string>{"ann@example.com Operation has been canceled"});
    EXPECT_EQ(window.panels[0], "Send mail Operation has been canceled");
    EXPECT_EQ(window.busy, 0);
}

// A window whose event pump runs something once, as a click would.
class PumpingWindow : public FakeWindow {
public:
    std::function<void()> during;
    // The function is taken out of the member before it runs. What it starts may pump events
    // again, and with the member still set it would be called over and over.
    void ProcessMessages() override
    {
        FakeWindow::ProcessMessages();
        if (during) {
            auto run = std::move(during);
            during = nullptr;
            run();
        }
    }
};

TEST_F(OutgoingTest, SendStartedDuringASendDoesNothing)
{
    // Written by the test's thread and read by the server's, so it has to be atomic. The server
    // holds back its greeting until it is set, which makes sure that the nested call happens while
    // the first send is under way.
    std::atomic<bool> ran{false};
    ScriptServer srv;
    srv.Until([&] { return ran.load(); }); // greets once the click came
    Session(srv, 1).Accept();
    Session(srv, 1);
    srv.Start();
    server = srv.Address();
    AddAccount({});
    const std::uint32_t first = AddRecord({});
    const std::uint32_t second = AddRecord({});
    PumpingWindow pumping;
    // A queue of its own, because the window is given at construction. It shares the fixture's
    // tables, smtp and message objects with the one in out.
    TOutgoingQueue q(TOutgoingQueue::Tables{queue, accounts, book, audit}, smtp, message, pumping);
    // Starts as a value other than the expected one, so that NotSent can only come from the nested
    // call.
    TSendResult nested = TSendResult::Kept;
    pumping.during = [&] {
        nested = q.SendOutgoing(second);
        ran = true;
    };
    EXPECT_TRUE(q.CheckOutgoing());
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    EXPECT_EQ(nested, TSendResult::NotSent);
    EXPECT_EQ(Fate(first), stSent);
    EXPECT_EQ(Fate(second), stSent); // sent in its turn afterwards
}

// Another copy of the program deletes the record while it is being sent:
// the record ends as not sent (it stays deleted, neither sent nor failed),
// and the run goes on with the next due record.
TEST_F(OutgoingTest, RecordDeletedByAnotherCopyWhileSentEndsNotSent)
{
    const struct Case {
        const char *what;
        bool saveOut;
        bool refused; // the server refuses the first message
    } cases[] = {
        {"the account keeps copies", true, false},
        {"the account keeps no copies", false, false},
        {"the server refuses it", true, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::atomic<bool> ran{false};
        ScriptServer srv;
        srv.Until([&] { return ran.load(); }); // greets once the other copy is done
        // In two of the three rounds the server sees a complete first session: the deletion
        // happens in the table and does not break off the dialogue.
        if (k.refused)
            RefusedAt(srv, 1, "550 no such user").Accept();
        else
            Session(srv, 1).Accept();
        Session(srv, 1);
        srv.Start();
        server = srv.Address();
        Acct a;
        // Each round has an account of its own, which leads to that round's server and holds its
        // saveOut.
        a.name = std::string("Work ") + k.what;
        a.saveOut = k.saveOut;
        AddAccount(a);
        Rec r;
        r.account = a.name;
        const std::uint32_t first = AddRecord(r);
        const std::uint32_t second = AddRecord(r);

        // A second cursor on the same file, as another copy of the program would have. The queue's
        // own cursor learns of the deletion only by looking at the table again.
        xb::Cursor otherCopy;
        OpenOn(otherCopy, DataDir, "maildata.dbf");
        PumpingWindow pumping;
        TOutgoingQueue q(TOutgoingQueue::Tables{queue, accounts, book, audit}, smtp, message,
                         pumping);
        // Runs at the first pass of the event pump, before the greeting, so the record is gone by
        // the time the queue wants to note the result of the send.
        pumping.during = [&] {
            otherCopy.Go(first);
            otherCopy.Delete();
            ran = true;
        };
        bool queued = false;
        EXPECT_NO_THROW(queued = q.CheckOutgoing());
        EXPECT_TRUE(queued);
        srv.Finish();
        EXPECT_EQ(srv.Failures(), "");
        EXPECT_EQ(srv.Connections(), 2);
        // The member is cleared when it runs, so an empty function proves that the deletion took
        // place during the send.
        EXPECT_FALSE(pumping.during) << "the other copy never ran";
        EXPECT_EQ(Fate(first), kDeleted);
        // The next record is sent normally and ends as its account says: kept as sent, or deleted.
        EXPECT_EQ(Fate(second), k.saveOut ? stSent : kDeleted);
        EXPECT_EQ(pumping.busy, 0);
        EXPECT_FALSE(q.Sending());
    }
}

TEST_F(OutgoingTest, DialUpLengthensTheTimeOutOnceAndHangsUp)
{
    ScriptServer srv;
    Session(srv, 1).Accept();
    Session(srv, 1);
    srv.Start();
    server = srv.Address();
    AddAccount({});
    os::FakeDialUp ras;
    ras.Entries = {"Office"};
    ras.SetService("Office");
    // Added to the queue's time-out when a connection is dialled. The test runs two sends to show
    // that the sum stays 125 and does not grow to 245.
    ras.TimeOut = 120;
    IsDialup = QuickConnect = true;
    RasEntry = "Office";
    out->Ras = &ras;

    AddRecord({});
    out->SendWaiting();
    EXPECT_EQ(smtp.TimeOut, 5 + 120);
    EXPECT_TRUE(window.stayOffered);
    // Set after the first run, which therefore hangs up; the second leaves the link open. That is
    // why the expected calls end in a dial without a hang-up.
    window.stayConnected = true; // the user keeps this link up
    AddRecord({});
    out->SendWaiting();
    EXPECT_EQ(smtp.TimeOut, 5 + 120);
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    EXPECT_EQ(ras.Calls, (std::vector<std::string>{"SetService Office", "Dial Office", "HangUp",
                                                   "Dial Office"}));
}

TEST_F(OutgoingTest, FailedDialSendsNothing)
{
    AddAccount({});
    const std::uint32_t rec = AddRecord({});
    os::FakeDialUp ras;
    ras.SetService("Office");
    // The one dial attempt fails. The queue still hangs up, shows the entry's name in the status
    // bar and leaves the record queued, so that a later run can send it.
    ras.DialResults = {false};
    IsDialup = QuickConnect = true;
    RasEntry = "Office";
    out->Ras = &ras;
    out->SendWaiting();
    EXPECT_EQ(window.panels[0], "Unable to connect to Office");
    EXPECT_EQ(ras.Calls, (std::vector<std::string>{"SetService Office", "Dial Office", "HangUp"}));
    EXPECT_EQ(Fate(rec), stOutgoing);
    EXPECT_FALSE(window.stayOffered);
    EXPECT_EQ(window.busy, 0);
}

// Acts on the record the queue cursor stands on. The record under test is the second one, so a
// cursor sent back to the top would be noticed. A failed record moves to the in-box.
TEST_F(OutgoingTest, MarkSendFailedKeepsThePlace)
{
    AddAccount({});
    AddRecord({});
    const std::uint32_t rec = AddRecord({});
    queue.Go(rec);
    out->MarkSendFailed();
    EXPECT_EQ(queue.RecNo(), rec);
    EXPECT_EQ(Fate(rec), stSendFailed);
    EXPECT_EQ(Text(rec, "MBOX"), kInBox);
}

TEST_F(OutgoingTest, AnyFileInTheDocumentsFolderIsAList)
{
    Spill(DocDir + "club.lst", "a@x.org\r\n");
    Spill(DocDir + "club.txt", "a@x.org\r\n");
    Spill(AppDir + "away.lst", "a@x.org\r\n");
    fs::create_directory(DocDir + "sub");
    Spill(DocDir + "sub/deep.lst", "a@x.org\r\n");
    // The link lies in the documents folder but its target does not, so the place of the link
    // alone must not be enough.
    fs::create_symlink(AppDir + "away.lst", DocDir + "link.lst");
    // Upper and lower case are treated alike. Files in a subfolder, missing files and bare names
    // without a folder are no lists. The last row leaves the folder and comes back through "..",
    // so paths are compared after they have been resolved.
    struct Row {
        std::string name;
        bool list;
    } rows[] = {
        {DocDir + "club.lst", true},
        {DocDir + "CLUB.LST", true},
        {DocDir + "club.txt", true},
        {AppDir + "away.lst", false},
        {DocDir + "sub/deep.lst", false},
        {DocDir + "link.lst", false},
        {DocDir + "none.lst", false},
        {"club.lst", false},
        {DocDir + "../Documents/club.lst", true},
    };
    for (const Row &r : rows)
        EXPECT_EQ(IsMailingListFile(r.name), r.list) << r.name;
}

TEST(OutgoingHelpers, ServerTextNamesTheAccountsPort)
{
    // Port 0 means not set and 25 is the SMTP default, so neither is appended. The POP3 server
    // stands in for an empty SMTP server, a port already in the name wins over the port field, and
    // blanks around the name are removed. With no server at all the result is empty whatever the
    // port.
    struct Row {
        const char *smtp, *pop3;
        int port;
        const char *server;
    } rows[] = {
        {"mail.example.org", "", 0, "mail.example.org"},
        {"mail.example.org", "", 25, "mail.example.org"},
        {"mail.example.org", "", 587, "mail.example.org:587"},
        {"", "pop.example.org", 0, "pop.example.org"},
        {"", "pop.example.org", 26, "pop.example.org:26"},
        {"mail.example.org:2525", "", 587, "mail.example.org:2525"},
        {" mail.example.org ", "", 0, "mail.example.org"},
        {"", "", 587, ""},
    };
    for (const Row &r : rows)
        EXPECT_EQ(SmtpServerFor(r.smtp, r.pop3, r.port), r.server) << r.smtp << "/" << r.port;
}

TEST(OutgoingHelpers, TagLineParagraphs)
{
    using L = std::vector<std::string>;
    const L three = {"one a", "one b", "", "two", "", "", "three a", "three b"};
    struct Row {
        L lines;
        std::size_t line;
        const char *paragraph;
    } rows[] = {
        {{}, 0, ""},
        {{"first", "second"}, 1, "firstsecond"}, // fewer than 3 lines: always the first
        {three, 0, "one aone b"},
        {three, 1, "two"}, // a line inside a paragraph picks the next one
        {three, 2, "two"},
        {three, 3, ""}, // two empty lines in a row give nothing
        {three, 5, "three athree b"},
        {three, 6, "one aone b"}, // the last paragraph has no empty line after it
        {three, 7, "one aone b"},
        {{"", "a", "b"}, 0, ""},
        {{"a", "b", ""}, 1, ""}, // the end of the file comes right after
    };
    for (const Row &r : rows)
        EXPECT_EQ(PickParagraph(r.lines, r.line), r.paragraph) << r.line;
}

TEST(OutgoingHelpers, TagLineFromAFile)
{
    // The scratch home has to exist before InitAppDir works out the folder, so that the files
    // below are not written into the real one.
    ScratchHome home;
    InitAppDir();
    EXPECT_EQ(GetParagraph(AppDir + "missing.txt"), "");
    Spill(AppDir + "tags.txt", "Only one,\r\nparagraph\r\n");
    // Repeated because the result must not depend on which line is picked: a file of fewer than 3
    // lines gives its first paragraph at any line.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(GetParagraph(AppDir + "tags.txt"), "Only one,paragraph");
    Spill(AppDir + "empty.txt", "");
    EXPECT_EQ(GetParagraph(AppDir + "empty.txt"), "");
}
