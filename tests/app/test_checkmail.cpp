// The check driver, screening and filing, without a window: the message
// key, the decision per server message, kill lists, the leave-on-server
// rules, filing fixtures, and whole checks against small POP3 servers on
// 127.0.0.1 (cancel, time-out, missing password, a message that cannot be
// filed).
#include "app/checkmail.h"
#include "app/database.h"
#include "app/filing.h"
#include "app/helpers.h"
#include "app/mailstatus.h"
#include "app/outgoing.h"
#include "app/screening.h"
#include "app/settings.h"
#include "fakewindow.h"
#include "mail/mspop3.h"
#include "mail/msutils.h"
#include "mailfixture.h"
#include "platform/os/clock.h"
#include "platform/os/datetime.h"
#include "platform/os/dialup.h"
#include "platform/text/sha256.h"
#include "support/files.h"
#include "support/minipop.h"
#include "support/otherprocess.h"
#include "support/scriptserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

using namespace mailfixture;
using testsupport::Slurp;
using testsupport::Spill;
namespace fs = std::filesystem;

namespace {

// Each string is one header line without its line end. A line that begins with a tab continues the
// field before it, and the folding cases below depend on that.
ms::TmsHeaders H(std::initializer_list<std::string> lines) { return ms::TmsHeaders(lines); }

// ------------------------------------------------------------ message key

TEST(MessageKey, TakesTheFirstSourceThatGivesText)
{
    // This Message-ID has no angle bracket, so it does not count as an id. The key then falls
    // through to the hash of the whole header.
    const ms::TmsHeaders noId = H({"Message-ID: no-bracket", "Received: from mx by here"});
    // The rows follow the order of the sources. X-UIDL wins over Message-ID and keeps its letter
    // case; a Message-ID gives only the text from "<" to ">", in upper case and without the
    // comment after it; failing both, the key is the SHA-256 of the header lines, each with CR LF.
    // An empty header still gets a key.
    struct Case {
        ms::TmsHeaders headers;
        std::string key;
    } cases[] = {
        {H({"X-UIDL: abc123", "Message-ID: <x@y>"}), "WORKabc123"},
        {H({"Message-ID: <a1@Host> (comment)", "Received: from x"}), "WORK<A1@HOST>"},
        {noId, "WORK" + txt::Sha256Hex("Message-ID: no-bracket\r\nReceived: from mx by here\r\n")},
        {H({}), "WORK" + txt::Sha256Hex("")},
    };
    // The account name goes in front, trimmed and in upper case: "Work   " becomes "WORK" in each
    // expected key.
    for (const Case &c : cases)
        EXPECT_EQ(MessageKey(c.headers, "Work   "), c.key) << c.key;
}

// Messages without X-UIDL and Message-ID, as Postfix hands a burst to
// Dovecot over one LMTP connection: the same sender, date and subject, and
// Received lines that differ only in the id on a folded line (":T2" on the
// reused connection) or in their last characters.
TEST(MessageKey, TellsMessagesWithoutIdApartAndStaysTheSame)
{
    // Only two places vary: id on a folded line in the middle of the Received field, and tail, the
    // last digit of the seconds in its final line. A key built from the first line of each field
    // alone would be the same for the whole burst.
    auto burst = [](const std::string &id, const std::string &tail) {
        return ms::StringList{
            "Return-Path: <sender@example.org>",
            "Delivered-To: dave@tarrow.test",
            "Received: from mail.tarrow.test",
            "\tby mx.tarrow.test with LMTP",
            "\tid " + id,
            "\t(envelope-from <sender@example.org>)",
            "\tfor <dave@tarrow.test>; Tue, 03 Mar 2026 09:15:0" + tail + " +0100",
            "From: Sender <sender@example.org>",
            "Subject: report",
            "Date: Tue, 3 Mar 2026 09:15:00 +0100",
        };
    };
    // Each message differs from its neighbour in one thing: the first two in ":T2", the second and
    // third in the id, the third and fourth in the seconds. The last two are equal until the next
    // statement.
    std::vector<ms::StringList> messages = {
        burst("wcyWN7YIJGsXLwAAg+zDdQ", "0"),    burst("wcyWN7YIJGsXLwAAg+zDdQ:T2", "0"),
        burst("xKq3OLYIJGsXLwAAg+zDdQ:T2", "0"), burst("xKq3OLYIJGsXLwAAg+zDdQ:T2", "1"),
        burst("xKq3OLYIJGsXLwAAg+zDdQ:T2", "1"),
    };
    // Without this added field the fifth message would equal the fourth, and the set would end
    // with four keys instead of five.
    messages.back().push_back("X-Spam: no");
    std::set<std::string> keys;
    for (const ms::StringList &lines : messages) {
        const std::string key = MessageKey(ms::TmsHeaders(lines), "Dave");
        // Four letters of "DAVE" and the 64 hex digits of a SHA-256: the length shows that the key
        // came from the hash and not from an id.
        EXPECT_EQ(key.size(), 4u + 64u);
        keys.insert(key);
        // The same block read again (as the reader keeps it, one copy of
        // the block) gives the same key.
        std::string block;
        // A span is the offset and length of one line inside block, its CR LF left out. The first
        // line is 33 characters long, so its span is {0, 33} and the next one starts at 35.
        std::vector<ms::TmsHeaders::Span> spans;
        for (const std::string &line : lines) {
            spans.push_back({block.size(), line.size()});
            block += line + "\r\n";
        }
        ms::TmsHeaders again;
        again.AssignBlock(block, spans);
        // The account name is given in lower case here and as "Dave" above. The keys must agree in
        // spite of that, since the name is put into upper case first.
        EXPECT_EQ(MessageKey(again, "dave"), key);
    }
    EXPECT_EQ(keys.size(), messages.size());
}

// A message left on the server is seen again at the next check, after the
// server added or rewrote its status and bookkeeping fields: its key stays
// the same. Other differences still tell messages apart.
TEST(MessageKey, LeavesOutFieldsThatServersRewrite)
{
    const ms::StringList base = {
        "Return-Path: <ann@example.com>",
        "Received: from mx.example.com",
        "\tby pop.example.org; Tue, 3 Mar 2026 09:15:00 +0100",
        "From: Ann <ann@example.com>",
        "Subject: report",
    };
    auto with = [&](std::initializer_list<std::string> extra, std::size_t at = 3) {
        ms::StringList lines = base;
        lines.insert(lines.begin() + std::ptrdiff_t(at), extra);
        return MessageKey(ms::TmsHeaders(lines), "Dave");
    };
    const std::string key = MessageKey(ms::TmsHeaders(base), "Dave");
    // A field is left out by its whole name, whatever its letter case and with a blank allowed
    // before the colon, and its folded lines go with it. The rows marked false show the limits:
    // "Status-Report" and "X-Mailer-Lines" only contain such a name, so they count towards the
    // key.
    const struct {
        const char *what;
        std::string key;
        bool same;
    } cases[] = {
        {"Status", with({"Status: RO"}), true},
        {"X-Status and X-UID", with({"X-Status: A", "X-UID: 17"}), true},
        {"X-Keywords folded", with({"X-Keywords: $Forwarded", "\tJunk"}), true},
        {"X-IMAP and X-IMAPbase", with({"X-IMAP: 1 2", "X-IMAPbase: 1234 5"}), true},
        {"Content-Length and Lines", with({"Content-Length: 120", "Lines: 4"}), true},
        {"names in other cases, a blank before the colon",
         with({"STATUS: O", "x-uid : 18", "content-length:9"}), true},
        {"at the end", with({"Status: RO", "X-UID: 19"}, base.size()), true},
        {"another Received id", [&] {
             ms::StringList lines = base;
             lines[2] = "\tby pop.example.org; Tue, 3 Mar 2026 09:15:01 +0100";
             return MessageKey(ms::TmsHeaders(lines), "Dave");
         }(), false},
        {"another subject", [&] {
             ms::StringList lines = base;
             lines[4] = "Subject: report 2";
             return MessageKey(ms::TmsHeaders(lines), "Dave");
         }(), false},
        {"a field whose name begins like one", with({"Status-Report: done"}), false},
        {"a field whose name ends like one", with({"X-Mailer-Lines: 3"}), false},
    };
    // The set starts with the key of the base message, so each row marked false has to differ from
    // that key and also from the other rows marked false.
    std::set<std::string> different{key};
    for (const auto &k : cases) {
        if (k.same) {
            EXPECT_EQ(k.key, key) << k.what;
        } else {
            EXPECT_NE(k.key, key) << k.what;
            EXPECT_TRUE(different.insert(k.key).second) << k.what;
        }
    }
    // A folded line belongs to the field before it, not to a field of its
    // own name.
    EXPECT_NE(with({"X-Mailer: a", "\tStatus: RO"}), with({"X-Mailer: a"}));
}

// A key holds at most 128 characters. At 129 the first 128 are kept and one is cut; at 200 the
// kept part starts at 200 - 130 = 70 and ends at 197, so the front and the last two characters go.
// Stored keys are compared with new ones, so a change to this cut would make known messages look
// new.
TEST(MessageKey, LongKeysKeepTheCharactersBeforeTheLastTwo)
{
    // The account "W" supplies the first character, so the loop adds n - 1 letters to reach a key
    // of n. The alphabet runs round, so a cut that is off by one gives visibly different text.
    auto keyOfLength = [](std::size_t n) {
        std::string uidl;
        for (std::size_t i = 0; i + 1 < n; ++i)
            uidl += char('a' + i % 26);
        return MessageKey(H({"X-UIDL: " + uidl}), "W");
    };
    const std::string full128 = keyOfLength(128);
    EXPECT_EQ(full128.size(), 128u);
    std::string k129 = "W";
    for (std::size_t i = 0; i < 128; ++i)
        k129 += char('a' + i % 26);
    EXPECT_EQ(keyOfLength(129), k129.substr(0, 128));
    // The expected text is built whole, with "W" in front as in the key, and only then cut, so the
    // positions in substr are positions in the uncut key.
    std::string k200 = "W";
    for (std::size_t i = 0; i < 199; ++i)
        k200 += char('a' + i % 26);
    EXPECT_EQ(keyOfLength(200), k200.substr(200 - 130, 128));
}

// ------------------------------------------------------ screening decisions

TEST(Screening, DecisionTable)
{
    using D = TScreenDecision;
    // The first columns are the input: the stored record, if there is one, with its status and
    // whether it is marked as on the server, then killed, tooLarge and leave. The rest is the
    // expected decision. A stored record is looked at first, then the kill list, then the size.
    // That is why "known, not leaving" has both killed and tooLarge set and still logs nothing.
    struct Case {
        const char *what;
        std::optional<TKnownMessage> known;
        bool killed, tooLarge, leave;
        bool retrieve, del, delRecord, notOnServer, isNew;
        D::Log log;
    } cases[] = {
        {"new, delete after filing", {}, false, false, false, true, true, false, false, true, D::None},
        {"new, leave", {}, false, false, true, true, false, false, false, true, D::None},
        {"killed even when leaving", {}, true, false, true, false, true, false, false, false, D::Killed},
        {"killed and too large: killed", {}, true, true, false, false, true, false, false, false,
         D::Killed},
        {"too large", {}, false, true, true, false, true, false, false, false, D::TooLarge},
        {"known, not leaving", TKnownMessage{3, true}, true, true, false, false, true, false, true,
         false, D::None},
        {"known, leaving, on server", TKnownMessage{3, true}, false, false, true, false, false,
         false, false, false, D::None},
        {"known, leaving, taken off before", TKnownMessage{1, false}, false, false, true, false,
         true, false, false, false, D::None},
        {"trash, not leaving", TKnownMessage{stTrash, true}, false, false, false, false, true, true,
         false, false, D::None},
        {"trash, leaving", TKnownMessage{stTrash, false}, false, false, true, false, false, false,
         false, false, D::None},
    };
    // The fifth argument is left out here, and no row may come out as Refused without it. The
    // calls after the loop pass it.
    for (const Case &c : cases) {
        const D d = DecideMessage(c.known, c.killed, c.tooLarge, c.leave);
        EXPECT_EQ(d.Retrieve, c.retrieve) << c.what;
        EXPECT_EQ(d.Delete, c.del) << c.what;
        EXPECT_EQ(d.DeleteRecord, c.delRecord) << c.what;
        EXPECT_EQ(d.MarkNotOnServer, c.notOnServer) << c.what;
        EXPECT_EQ(d.New, c.isNew) << c.what;
        EXPECT_EQ(d.Logged, c.log) << c.what;
        EXPECT_FALSE(d.Refused) << c.what;
    }
    // Larger than the largest message accepted: a new message stays on the
    // server untouched; killed, too large for the account and known ones
    // are decided as before.
    D d = DecideMessage({}, false, false, false, true);
    EXPECT_TRUE(d.Refused);
    // With New false the message does not enter the count of new mail, and with Delete false the
    // server copy remains for a later check.
    EXPECT_FALSE(d.Retrieve || d.Delete || d.New);
    d = DecideMessage({}, true, false, true, true);
    EXPECT_TRUE(d.Delete && d.Logged == D::Killed && !d.Refused);
    d = DecideMessage({}, false, true, false, true);
    EXPECT_TRUE(d.Delete && d.Logged == D::TooLarge && !d.Refused);
    // A message that is already filed needs no download, so its size no longer matters: the server
    // copy is deleted and the record marked, as in the table above.
    d = DecideMessage(TKnownMessage{3, true}, false, false, false, true);
    EXPECT_TRUE(d.Delete && d.MarkNotOnServer && !d.Refused);
}

// A limit of 10 KB lets through 12288 bytes, which is 12 * 1024, two KB above the figure set;
// 12289 is the first size that is too large. A limit of 0 means no limit, and so does the switch
// being off.
TEST(Screening, SizeLimitAndKillPhrases)
{
    EXPECT_FALSE(IsTooLarge(true, 10, 12288));
    EXPECT_TRUE(IsTooLarge(true, 10, 12289));
    EXPECT_FALSE(IsTooLarge(true, 0, 1 << 30));
    EXPECT_FALSE(IsTooLarge(false, 10, 1 << 30));

    // The sender is passed separately in lower case, while the header lines keep the case they
    // came in. Phrases are compared exactly as written, so "KING@" can match the header line but
    // not the lower-case sender.
    const ms::TmsHeaders headers = H({"From: Spam King <KING@spam.example>", "X-Bulk: YES"});
    const std::string from = "spam king <king@spam.example>";
    EXPECT_TRUE(IsKilled({"spam.example"}, from, "hello", headers, false));
    EXPECT_FALSE(IsKilled({"SPAM.EXAMPLE"}, from, "hello", headers, false));
    EXPECT_FALSE(IsKilled({"KING@"}, from, "hello", headers, false));
    // The last argument widens the search. When it is false only the sender is looked at; when
    // true the subject and the header lines are searched too. Hence "KING@" is found here, and
    // "hell" in the subject "hello" only in the call with true.
    EXPECT_TRUE(IsKilled({"KING@"}, from, "hello", headers, true));
    EXPECT_TRUE(IsKilled({"hell"}, from, "hello", headers, true));
    EXPECT_FALSE(IsKilled({"hell"}, from, "hello", headers, false));
    // An empty phrase must match nothing. Each text contains the empty string, so a plain search
    // would let one blank line in a kill list kill all mail, and BuildKillList does pass on blank
    // lines from the account's memo.
    EXPECT_FALSE(IsKilled({"", ""}, from, "hello", headers, true));
    // A folded field is one line as received: a phrase over the fold is
    // found, also when the folded line holds a colon.
    const ms::TmsHeaders folded =
        H({"Received: from relay.spam.example", "\tby mx; Tue, 3 Mar 2026 10:00:00", "X-A: b"});
    // The phrase holds the tab of the folded line but no CR LF: the two lines are joined directly,
    // so the text reads "spam.example", tab, "by mx".
    EXPECT_TRUE(IsKilled({"spam.example\tby mx; Tue"}, "", "", folded, true));
    EXPECT_TRUE(IsKilled({"10:00:00"}, "", "", folded, true));
    // Joining stops at the end of a field. X-A begins a new field, so a phrase that runs from the
    // Received line into it is not found.
    EXPECT_FALSE(IsKilled({"10:00:00X-A"}, "", "", folded, true));
}

// -------------------------------------------------------------- kill lists

class Scratch : public ::testing::Test {
public:
    // Settings such as AutoCheck, UseKillList and MaxMessageKb are globals that tests assign, so
    // each test begins by resetting them. The home member is constructed before SetUp runs, so it
    // is in place when the folders are set up.
    void SetUp() override
    {
        ResetSettings();
        InitAppDir();
        InitDataDir();
        InitDocDirs();
        InitAttachDir();
    }
    ScratchHome home;
};

using KillLists = Scratch;

TEST_F(KillLists, MergeMemoJunkAndGlobalFiles)
{
    const std::string junk = AppDir + "junkmail.txt", global = AppDir + "global.kil";
    // The lines cover what is skipped when a file is merged: a comment, an empty line, an entry
    // the memo already has in another letter case, and one that the file itself repeats. " SPACED"
    // shows that a leading blank is kept as part of the phrase.
    Spill(junk, "// comment\r\n\r\nbulk.example\r\n SPACED\r\nMEMO.EXAMPLE\r\nbulk.example\r\n");
    // This file ends its lines with LF alone and the other with CR LF. Both are read into the same
    // entries.
    Spill(global, "global.example\nBULK.EXAMPLE\n//x\nlast\n");
    const std::string memo = "memo.example\r\n\r\nmemo.example\r\n";
    // The memo's lines come first and unfiltered, with their blank line and their duplicate. The
    // junk file and then the global file add only entries that are not there yet, ignoring letter
    // case, so "MEMO.EXAMPLE" and "BULK.EXAMPLE" are dropped. In the call below that leaves out
    // the memo and the junk file, "BULK.EXAMPLE" has nothing to clash with and stays.
    EXPECT_EQ(BuildKillList(memo, true, junk, global),
              (std::vector<std::string>{"memo.example", "", "memo.example", "bulk.example",
                                        " SPACED", "global.example", "last"}));
    // Without the kill-list setting only the global file counts.
    EXPECT_EQ(BuildKillList(memo, false, junk, global),
              (std::vector<std::string>{"global.example", "BULK.EXAMPLE", "last"}));
    // Missing files are no error.
    EXPECT_EQ(BuildKillList("", true, AppDir + "none.txt", ""), std::vector<std::string>{});
}

// ---------------------------------------------------------- leave on server

TEST(LeaveMail, RulesAndTimeWindows)
{
    // 2026-03-05 is a Thursday, 2026-03-07 a Saturday.
    auto at = [](int day, int h, int m) { return os::EncodeDateTime(2026, 3, day, h, m, 0); };
    // The window begins later than it ends, so it runs over midnight: 23:30 and 05:59 are inside,
    // 12:00 is outside. A plain test for begin <= time <= end would never be true here.
    TCheckAccount night;
    night.LeaveWindow = true;
    night.LeaveBegin = "10:00 PM";
    night.LeaveEnd = "06:00 AM";
    // An ordinary window within one day. Both ends belong to it to the minute: 8:00 and 17:00
    // leave mail, 7:59 and 17:01 do not.
    TCheckAccount office;
    office.LeaveWindow = true;
    office.LeaveBegin = "08:00 AM";
    office.LeaveEnd = "05:00 PM";
    // Only the day counts for this account: the 7th and 8th, Saturday and Sunday, leave mail, and
    // Monday the 9th does not.
    TCheckAccount weekend;
    weekend.LeaveWeekend = true;
    TCheckAccount always;
    always.Leave = true;
    struct Case {
        const TCheckAccount &a;
        double when;
        bool leave;
    } cases[] = {
        {night, at(5, 23, 30), true},  {night, at(5, 5, 59), true},  {night, at(5, 6, 0), true},
        {night, at(5, 6, 1), false},   {night, at(5, 12, 0), false}, {night, at(5, 22, 0), true},
        {office, at(5, 8, 0), true},   {office, at(5, 17, 0), true}, {office, at(5, 7, 59), false},
        {office, at(5, 17, 1), false}, {weekend, at(7, 12, 0), true}, {weekend, at(8, 12, 0), true},
        {weekend, at(9, 12, 0), false}, {always, at(5, 3, 0), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetLeaveMail(c.a, c.when), c.leave) << os::DateTimeText(c.when);
    // A time that cannot be read stops the decision with an exception. Treating it as "do not
    // leave" would let the check delete mail from the server that the user meant to keep.
    TCheckAccount bad = office;
    bad.LeaveBegin = "soon";
    EXPECT_THROW(GetLeaveMail(bad, at(5, 12, 0)), std::runtime_error);
}

TEST(CheckHelpers, ServerTextDaytimeAndNames)
{
    // A trailing blank is trimmed. Port 110 and port 0 add nothing, another port is appended, and
    // a port already written in the name wins over the separate setting: "mail.example:2110" stays
    // although 995 is given.
    EXPECT_EQ(Pop3ServerFor("mail.example ", 110), "mail.example");
    EXPECT_EQ(Pop3ServerFor("mail.example", 995), "mail.example:995");
    EXPECT_EQ(Pop3ServerFor("mail.example:2110", 995), "mail.example:2110");
    EXPECT_EQ(Pop3ServerFor("mail.example", 0), "mail.example");

    double utc = 0;
    // The first field is the Modified Julian Date and has to agree with the date after it: 61104
    // is 5 March 2026.
    ASSERT_TRUE(ParseDaytimeAnswer("61104 26-03-05 14:07:09 00 0 0 123.4 UTC(NIST) *", utc));
    EXPECT_EQ(os::DateTimeText(utc), os::DateTimeText(os::EncodeDateTime(2026, 3, 5, 14, 7, 9)));
    // An answer is refused as a whole if one part does not hold: cut short, a day number one too
    // high for its date, a sixth field (the server's health) other than 0, month 13, hour 25, or
    // another format altogether. Otherwise a damaged answer could end up as the time of the
    // machine.
    for (const char *bad : {"", "61104 26-03-05 14:07:09", "61105 26-03-05 14:07:09 00 0 0 1.0 UTC(NIST) *",
                            "61104 26-03-05 14:07:09 00 0 4 1.0 UTC(NIST) *",
                            "61104 26-13-05 14:07:09 00 0 0 1.0 UTC(NIST) *",
                            "61104 26-03-05 25:07:09 00 0 0 1.0 UTC(NIST) *",
                            "Thu Mar  5 14:07:09 2026"})
        EXPECT_FALSE(ParseDaytimeAnswer(bad, utc)) << bad;

    // The number 0 returns the name itself, so a caller can count up from 0 until a name is free.
    // Otherwise the number goes before the last extension. "A.B.C" keeps only the part before its
    // first dot and its last extension, and a name without a dot gives just the number, as
    // AttachmentsGetFreeNames also expects on disk.
    struct {
        const char *name;
        int k;
        const char *out;
    } names[] = {{"N.ext", 0, "N.ext"}, {"N.ext", 2, "N(2).ext"}, {"A.B.C", 1, "A(1).C"},
                 {"plain", 1, "(1)"}, {"plain", 2, "(2)"}};
    for (const auto &n : names)
        EXPECT_EQ(NumberedName(n.name, n.k), n.out);
}

TEST(CheckHelpers, DaytimeQuerySetsTheClockAndEndsAtAbort)
{
    ScriptServer answer;
    // The server sends an empty line before its answer, so the query has to read past it instead
    // of taking the first line for the time.
    answer.Line("").Line("61104 26-03-05 14:07:09 00 0 0 123.4 UTC(NIST) *").Close();
    answer.Start();
    std::string error;
    double set = 0;
    EXPECT_TRUE(SetClockFromDaytimeServer(answer.Address(), 5, error,
                                          [&set](double utc, std::string &) {
                                              // The query hands the time it read to this function,
                                              // so the test can look at it without touching the
                                              // clock of the machine.
                                              set = utc;
                                              return true;
                                          }));
    answer.Finish();
    EXPECT_EQ(answer.Failures(), "");
    EXPECT_EQ(os::DateTimeText(set), os::DateTimeText(os::EncodeDateTime(2026, 3, 5, 14, 7, 9)));

    // A server that says nothing: Abort, seen between the slices of the
    // wait, ends the query long before its time-out.
    ScriptServer silent;
    silent.Hang();
    silent.Start();
    // The idle function answers false three times and true at the fourth call, which means abort.
    // The test therefore ends after a few slices of waiting and not after 30 seconds.
    int idles = 0;
    EXPECT_FALSE(SetClockFromDaytimeServer(
        silent.Address(), 30, error,
        [](double, std::string &) {
            ADD_FAILURE() << "the clock was set";
            return true;
        },
        [&idles] { return ++idles > 3; }));
    EXPECT_EQ(error, "Operation has been canceled"); // not the time-out of 30 s
    silent.Finish();
}

// ------------------------------------------------------------------ filing

class FilingTest : public Scratch {
public:
    // Scratch::SetUp has to come first because it sets DataDir and AttachDir. The table must be
    // made before it can be opened. The clock stands at 2:07pm on 5 March 2026, which is where the
    // received times in the tests come from.
    void SetUp() override
    {
        Scratch::SetUp();
        MakeMailData(DataDir);
        OpenOn(mail, DataDir, "maildata.dbf");
        clock.LocalNow = os::EncodeDateTime(2026, 3, 5, 14, 7, 0);
        // TFiling works on the same cursor that the tests read with. After filing, a test moves to
        // the returned RecNo before reading fields, and closing mail takes the table away from the
        // filing too.
        filing = std::make_unique<TFiling>(mail);
        filing->AttachDir = AttachDir;
        filing->AccountName = "Work";
    }
    TFiledMessage File(const std::string &text, const std::string &key = "WORKKEY")
    {
        // Splitting and joining turns the LF of the test texts into the CR LF of a received
        // message. Text that already has CR LF comes through unchanged, which the tests that count
        // or compare whole bodies depend on.
        ms::TMemoryStream s(ms::JoinLines(ms::SplitLines(text)));
        return filing->FileMessage(s, key);
    }

    // The members depend on one another in this order. The scoped clock refers to clock, so
    // setting LocalNow later takes effect at once, and filing uses mail. Members are destroyed in
    // reverse, so neither outlives what it uses.
    os::FixedClock clock;
    os::ScopedClock scoped{clock};
    xb::Cursor mail;
    std::unique_ptr<TFiling> filing;
};

// Builds a multipart message with a short text part and one base64 part for each name, each of
// which decodes to "hello". The encrypted flag adds only a header line; the text part stays
// readable, so a test can see where it is stored.
std::string WithAttachments(const std::vector<std::string> &names, bool encrypted = false)
{
    std::string m = "From: Ann <ann@example.com>\nSubject: Files\nDate: Tue, 3 Mar 2026 09:15:00 "
                    "+0100\nMIME-Version: 1.0\n";
    if (encrypted)
        m += "X-Encryption: Tarrow v1\n";
    m += "Content-Type: multipart/mixed; boundary=\"BB\"\n\n--BB\nContent-Type: text/plain\n\n"
         "see files\n";
    for (const std::string &n : names)
        m += "--BB\nContent-Type: application/octet-stream; name=\"" + n +
             "\"\nContent-Disposition: attachment; filename=\"" + n +
             "\"\nContent-Transfer-Encoding: base64\n\naGVsbG8=\n";
    return m + "--BB--\n";
}

TEST_F(FilingTest, PlainMessageBecomesANewInBoxRecord)
{
    // This setting is what makes ONSERVER true in the record, since the message will stay on the
    // server after it is filed.
    filing->LeaveMail = true;
    const TFiledMessage f = File("From: Ann <ann@example.com>\nSubject: Hi\nReturn-Path: "
                                 "<ann@example.com>\nDate: Tue, 3 Mar 2026 09:15:00 +0100\n\nline "
                                 "one\nline two\n");
    mail.Go(f.RecNo);
    EXPECT_EQ(mail.GetInteger("STATUS"), stNew);
    EXPECT_TRUE(mail.GetLogical("NEW"));
    EXPECT_TRUE(mail.GetLogical("ONSERVER"));
    EXPECT_EQ(mail.GetString("MBOX"), "In Box");
    EXPECT_EQ(mail.GetString("MSG_ID"), "WORKKEY");
    EXPECT_EQ(mail.GetString("ACCOUNT"), "Work");
    EXPECT_EQ(mail.GetString("NAME"), "Ann <ann@example.com>");
    EXPECT_EQ(mail.GetString("SUBJECT"), "Hi");
    EXPECT_EQ(mail.GetString("RETURNPATH"), "<ann@example.com>");
    // The date text keeps the clock time written in the Date field: 09:15 with +0100 is shown as
    // 9:15am, not as the time the message was received.
    EXPECT_EQ(mail.GetString("DATE_TIME"), "3/3/2026 9:15am");
    EXPECT_EQ(mail.GetMemo("BODY"), "line one\r\nline two\r\n");
    const std::string header = mail.GetMemo("HEADER");
    // Comparing rfind from position 0 with 0 asks whether the text begins with the phrase. The
    // tests below use the same form.
    EXPECT_EQ(header.rfind("[Original Message Headers]\r\nFrom: Ann", 0), 0u) << header;
    // After the received headers comes a line holding a single blank, then the activity section.
    // Its time comes from the fixed clock, not from the message.
    EXPECT_NE(header.find("\r\n \r\n[Tarrow Message Activity]\r\nReceived: Thursday, March 5, "
                          "2026 2:07pm local time.\r\n"),
              std::string::npos)
        << header;
}

TEST_F(FilingTest, DateTextWithoutOrWithBadDate)
{
    // With no Date field the time of filing is used, here the fixed clock's 2:07pm on 5 March.
    mail.Go(File("From: a@b\nSubject: x\n\nbody\n").RecNo);
    EXPECT_EQ(mail.GetString("DATE_TIME"), "3/5/2026 2:07pm");
    // A date that cannot be read is kept as text and not replaced by the current time. Of this one
    // the first 32 characters remain, up to "of".
    mail.Go(File("From: a@b\nDate: sometime around the full moon of spring\n\nbody\n").RecNo);
    EXPECT_EQ(mail.GetString("DATE_TIME"), "sometime around the full moon of");
}

TEST_F(FilingTest, AttachmentsGetFreeNames)
{
    // Names already in the folder force the numbering. "N.ext" and "N(1).ext" are taken, so the
    // first attachment becomes N(2); it is on disk when the second is named, so that one becomes
    // N(3).
    Spill(AttachDir + "N.ext", "old");
    Spill(AttachDir + "N(1).ext", "old1");
    Spill(AttachDir + "plain", "old");
    Spill(AttachDir + "A.B.C", "old");
    const TFiledMessage f = File(WithAttachments({"N.ext", "N.ext", "plain", "A.B.C"}));
    mail.Go(f.RecNo);
    EXPECT_EQ(mail.GetInteger("STATUS"), stNewAttach);
    const std::string a = AttachDir;
    EXPECT_EQ(mail.GetMemo("ATTACHMENT"),
              a + "N(2).ext\r\n" + a + "N(3).ext\r\n" + a + "(1)\r\n" + a + "A(1).C\r\n");
    // The body tells the reader where the file went under its final name, not under the name the
    // sender gave it.
    EXPECT_NE(mail.GetMemo("BODY").find("Attachment converted: " + a + "N(3).ext"),
              std::string::npos);
    // A file that was there before is never overwritten, although an attachment arrived with the
    // same name.
    EXPECT_EQ(Slurp(a + "N.ext"), "old");
    EXPECT_EQ(Slurp(a + "N(1).ext"), "old1");
    EXPECT_EQ(Slurp(a + "N(2).ext"), "hello");
    EXPECT_EQ(Slurp(a + "(1)"), "hello");
}

TEST_F(FilingTest, EncipheredMessageKeepsItsBodyEnciphered)
{
    // Encryption decides the status even though there is an attachment: the record gets
    // stNewEncrypted, not stNewAttach. The attachment is still saved and listed.
    const TFiledMessage f = File(WithAttachments({"x.bin"}, true));
    mail.Go(f.RecNo);
    EXPECT_EQ(mail.GetInteger("STATUS"), stNewEncrypted);
    EXPECT_TRUE(mail.GetLogical("ENCRYPTED"));
    // BODY holds only the notice, and the text as received goes to EBODY. No "Attachment
    // converted" line is added to either, so EBODY stays exactly what was sent and can be
    // deciphered later.
    EXPECT_EQ(mail.GetMemo("BODY"), kEncryptedNotice);
    EXPECT_EQ(mail.GetMemo("EBODY"), "see files\r\n");
    EXPECT_EQ(mail.GetMemo("ATTACHMENT"), AttachDir + "x.bin\r\n");
    EXPECT_EQ(mail.GetMemo("BODY").find("Attachment converted"), std::string::npos);
}

TEST_F(FilingTest, BodiesAroundTheLimit)
{
    // A body text of n characters: lines of 98 plus CR LF.
    auto message = [](std::size_t n) {
        // The lines of 100 characters fill up to the last full hundred, and a line of "y" takes
        // the rest. For 32768 that is 327 lines and a rest of 68, thus 66 letters and CR LF. A
        // rest below 2 would make the subtraction wrap around, so sizes such as 32700 cannot be
        // used here.
        std::string body;
        while (body.size() + 100 <= n)
            body += std::string(98, 'x') + "\r\n";
        body += std::string(n - body.size() - 2, 'y') + "\r\n";
        return "From: a@b\r\nSubject: big\r\n\r\n" + body;
    };
    // A file that belongs to the user lies in the same folder, to show that storing a large body
    // there leaves it alone.
    Spill(AttachDir + "keep.txt", "mine");
    // 32768 characters is the largest body kept in the memo. One character more moves the whole
    // text to a file, and BODY then holds only the notice and the path of that file.
    mail.Go(File(message(32768)).RecNo);
    EXPECT_EQ(mail.GetMemo("BODY").size(), 32768u);
    const TFiledMessage f = File(message(32769));
    mail.Go(f.RecNo);
    const std::string body = mail.GetMemo("BODY");
    ASSERT_EQ(body.rfind(kTooLargeNotice + AttachDir, 0), 0u) << body;
    ASSERT_EQ(f.Files.size(), 1u);
    // The file has all 32769 characters: nothing is cut at the limit.
    EXPECT_EQ(Slurp(f.Files[0]).size(), 32769u);
    EXPECT_EQ(body, std::string(kTooLargeNotice) + f.Files[0] + "\r\n");
    EXPECT_EQ(Slurp(AttachDir + "keep.txt"), "mine");
}

TEST_F(FilingTest, ForwardedMessageKeptWhole)
{
    const std::string text = "From: a@b\r\nSubject: fwd\r\nContent-Type: message/rfc822\r\n\r\n"
                             "From: c@d\r\nSubject: inner\r\n\r\ninner body\r\n";
    // The outer headers are stored in BODY too, so the forwarded message can be read in full
    // there. It is not split off as an attachment, and the status stays stNew.
    mail.Go(File(text).RecNo);
    EXPECT_EQ(mail.GetMemo("BODY"), text);
    EXPECT_EQ(mail.GetInteger("STATUS"), stNew);
    EXPECT_TRUE(mail.GetMemo("ATTACHMENT").empty());
}

TEST_F(FilingTest, FailureLeavesNothingBehind)
{
    // The folder does not exist, so the attachment cannot be written. The record count and the
    // Browse state then show that no half-made record stays and that the cursor is not left in the
    // middle of an edit.
    filing->AttachDir = AppDir + "missing/";
    const std::uint32_t before = mail.RecCount();
    EXPECT_ANY_THROW(File(WithAttachments({"a.txt"})));
    EXPECT_EQ(mail.RecCount(), before);
    EXPECT_EQ(mail.State(), xb::CursorState::Browse);
    // A clash in a folder that works: the written file goes again too.
    filing->AttachDir = AttachDir;
    mail.Close();
    EXPECT_ANY_THROW(File(WithAttachments({"gone.txt"})));
    EXPECT_FALSE(fs::exists(AttachDir + "gone.txt"));
}

// A full disk while the record is written: the message's record is not
// there, none of its attachment files stays, the cursor is ready for the
// next message, and filing the message again files it once, its attachment
// under its own name.
TEST_F(FilingTest, FullDiskLeavesNothingAndFilingAgainFilesItOnce)
{
    const struct {
        const char *what;
        const char *file; // its first write fails
    } cases[] = {
        {"the record, when it is posted", ".dbf"},
        {"the first memo of the record", ".fpt"},
    };
    // The order in which a directory is listed is not fixed, so the names are sorted before two
    // listings are compared.
    auto folder = [] {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(AttachDir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    Spill(AttachDir + "other.txt", "someone else's");
    const std::vector<std::string> before = folder();
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        const std::uint32_t records = mail.RecCount();
        bool failed = false;
        // Returning 0 lets a write through. The fault hits only the first write to the chosen file
        // and ENOSPC is given once, so the writes that undo the half-made record can succeed. The
        // function holds references to failed and k and must be removed before they go out of
        // scope.
        xb::SetWriteFault([&](const std::string &path, std::size_t) {
            if (failed || !path.ends_with(k.file))
                return 0;
            failed = true;
            return ENOSPC;
        });
        EXPECT_ANY_THROW(File(WithAttachments({"report.pdf"})));
        xb::SetWriteFault(nullptr);
        // Makes sure that the fault was really reached. Otherwise the test could pass because of
        // some other exception.
        EXPECT_TRUE(failed);
        EXPECT_EQ(mail.RecCount(), records);
        EXPECT_EQ(mail.State(), xb::CursorState::Browse);
        EXPECT_EQ(folder(), before);

        // The second attempt gets the name "report.pdf" and not "report(1).pdf", which is only
        // possible if the first attempt left no file behind.
        const TFiledMessage f = File(WithAttachments({"report.pdf"}));
        EXPECT_EQ(mail.RecCount(), records + 1);
        mail.Go(f.RecNo);
        EXPECT_EQ(mail.GetMemo("ATTACHMENT"), AttachDir + "report.pdf\r\n");
        std::vector<std::string> after = before;
        after.push_back("report.pdf");
        std::sort(after.begin(), after.end());
        EXPECT_EQ(folder(), after);
        // The folder must match the first listing again for the next case. The record stays in the
        // table, which is why the record count is read afresh in each round.
        fs::remove(AttachDir + "report.pdf");
    }
}

// A message that went from the server while it was listed is not decided
// on: no marks, no count, no key.
TEST_F(FilingTest, ScreeningPassesOverAMessageGoneWhileListed)
{
    ms::TmsRemotePOP pop;
    // The list is put together by hand, so the screening runs without a server or a session.
    for (const char *id : {"<1@x>", "<2@x>"}) {
        auto item = std::make_unique<ms::TmsRemoteInfoItem>();
        item->Headers = H({std::string("Message-ID: ") + id, "Subject: s"});
        pop.RemoteInfo.Add(std::move(item));
    }
    // The item is replaced by an empty one before it is marked as gone, so it has no headers
    // either. Screening it by mistake would show up as a hash key in the first place.
    pop.RemoteInfo.GetItem(0) = ms::TmsRemoteInfoItem();
    pop.RemoteInfo.GetItem(0).SetGone(true);
    TScreenState state;
    state.AccountName = "Work";
    FakeWindow window;
    // The keys stand at the same index as the messages in the list. The gone message keeps its
    // place with an empty key; leaving it out would shift the second key onto the wrong message.
    const std::vector<std::string> keys =
        ScreenMailbox(pop, mail, state, window, [](const std::string &) {});
    EXPECT_EQ(keys, (std::vector<std::string>{"", "WORK<2@X>"}));
    const ms::TmsRemoteInfoItem &gone = pop.RemoteInfo.GetItem(0);
    const ms::TmsRemoteInfoItem &here = pop.RemoteInfo.GetItem(1);
    EXPECT_FALSE(gone.RetrieveMark() || gone.DeleteMark());
    // The state does not ask to leave mail, so a new message gets both marks: fetch it, then
    // delete it on the server.
    EXPECT_TRUE(here.RetrieveMark() && here.DeleteMark());
    EXPECT_EQ(state.NewMsgCount, 1);
}

// ------------------------------------------------------------ whole checks

std::string Msg(const std::string &id, const std::string &subject, const std::string &from =
                                                                          "Ann <ann@example.com>")
{
    return "From: " + from + "\nSubject: " + subject + "\nMessage-ID: <" + id +
           "@example.com>\nDate: Tue, 3 Mar 2026 09:15:00 +0100\n\nText of " + subject + "\n";
}

class CheckTest : public Scratch {
public:
    void SetUp() override
    {
        // The password key is loaded before AddAccount scrambles a password with it, and both
        // tables are made before they are opened. Later steps rely on this order.
        Scratch::SetUp();
        LoadPasswordKey();
        MakeMailData(DataDir);
        MakeAccountData(DataDir);
        OpenOn(list, DataDir, "maildata.dbf");
        OpenOn(accounts, DataDir, "acctdata.dbf");
        // Tests find an account with Seek and its name in upper case, such as "WORK" for "Work",
        // which needs this order to be active.
        accounts.SetOrder(AccountOrderName);
        // The list and the filing use two cursors on the same mail table, so filing does not move
        // the position in the list. This one is only given its table here; it is not opened.
        filingCursor.SetDatabaseName(DataDir);
        filingCursor.SetTableName("maildata.dbf");
        clock.LocalNow = os::EncodeDateTime(2026, 3, 5, 14, 7, 0);
        chk = std::make_unique<TCheckMail>(TCheckMail::Tables{list, accounts, filingCursor}, pop,
                                           window);
        chk->BasePopTimeout = 10;
        chk->LogKilled = [this](const std::string &s) { killed.push_back(s); };
        chk->CheckOutgoing = [this] { ++outgoingRuns; };
        chk->RunMarkedRelNotes = [this] {
            ++relNotesRuns;
            return false;
        };
        // Records each prompt and returns the prepared answer. An empty optional means that the
        // user pressed Cancel, and this is the state each test starts in.
        chk->AskPassword = [this](const std::string &name) -> std::optional<std::string> {
            asked.push_back(name);
            return answer;
        };
        chk->InfoBeep = [this] { ++beeps; };
    }

    void AddAccount(const std::string &name, const MiniPop &srv, const std::string &password =
                                                                         "secret",
                    bool autoCheck = true, bool leave = false)
    {
        accounts.Append();
        accounts.Replace("ACCT_NAME", xb::xbCharacter, name);
        accounts.Replace("USER_ID", xb::xbCharacter, "joe");
        accounts.Replace("POP3_SERV", xb::xbCharacter, srv.Address());
        accounts.Replace("POP3_PORT", xb::xbInteger, 110);
        // An empty password is stored as empty text and not scrambled. Scrambled, it might no
        // longer be recognised as missing.
        accounts.Replace("PASSWORD", xb::xbCharacter,
                         password.empty() ? "" : ScrambleStr(password, PasswordKey));
        accounts.Replace("AUTO_CHK", xb::xbLogical, autoCheck);
        // The minutes between automatic checks. The tests on NEXT and on the timer count with this
        // 15.
        accounts.Replace("AUTO_FREQ", xb::xbInteger, 15);
        accounts.Replace("LEAVE", xb::xbLogical, leave);
        accounts.Post();
    }

    // Walks the whole table in its current order and leaves the cursor at the end. A test that
    // reads fields afterwards has to position list again.
    std::vector<std::string> Subjects()
    {
        std::vector<std::string> v;
        for (list.GoTop(); !list.Eof(); list.Skip())
            v.push_back(list.GetString("SUBJECT"));
        return v;
    }

    os::FixedClock clock;
    os::ScopedClock scoped{clock};
    xb::Cursor list, accounts, filingCursor;
    ms::TmsRemotePOP pop;
    FakeWindow window;
    std::unique_ptr<TCheckMail> chk;
    std::vector<std::string> killed, asked;
    std::optional<std::string> answer;
    int outgoingRuns = 0, relNotesRuns = 0, beeps = 0;
};

TEST_F(CheckTest, FilesEveryMessageAndDeletesOnlyFiledOnes)
{
    MiniPop srv({Msg("1", "one"), Msg("2", "two"), Msg("3", "three")});
    AddAccount("Work", srv);
    // The last argument is the place in the list of accounts: 0 stands for all accounts together
    // and 1 or more for a single one. It decides about prompts and about sending after a failure,
    // as later tests show.
    chk->Run(TCheckSource::CheckButton, {"Work"}, 1);
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(srv.Mailbox().empty());
    EXPECT_EQ(chk->NewMsgCount, 3);
    EXPECT_EQ(window.StatusText(), "Last checked: 2:07pm - New messages: 3");
    // The busy count must be back at 0 after each check, also after one that fails or is
    // cancelled; otherwise the window would go on showing that it is busy.
    EXPECT_EQ(window.busy, 0);
    EXPECT_EQ(outgoingRuns, 1);
    EXPECT_EQ(window.refreshes, 1);
    list.GoTop();
    EXPECT_EQ(list.GetString("MSG_ID"), "WORK<1@EXAMPLE.COM>");
    EXPECT_FALSE(list.GetLogical("ONSERVER"));
    // The next due time is written before the session.
    accounts.Seek("WORK");
    // Date values count in days and a day has 1440 minutes, so 15 / 1440.0 is the account's 15
    // minutes.
    EXPECT_EQ(accounts.GetString("NEXT"), os::DateTimeText(clock.LocalNow + 15 / 1440.0));
    // Nothing new: an attended check beeps; the list is read again all the
    // same (the queue may have sent what it showed).
    chk->Run(TCheckSource::CheckButton, {"Work"}, 1);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(window.refreshes, 2);
    EXPECT_EQ(Subjects().size(), 3u);
}

TEST_F(CheckTest, KnownKilledAndLeftMessages)
{
    MiniPop srv({Msg("1", "one"), Msg("2", "two"), Msg("3", "junk", "Spam <x@bulk.example>")});
    AddAccount("Work", srv, "secret", true, true);
    accounts.Seek("WORK");
    accounts.Edit();
    accounts.Replace("KILL_LIST", xb::xbMemo, "bulk.example\r\n");
    accounts.Post();
    // The account's own kill list counts only with this setting on; without it BuildKillList reads
    // the global file alone.
    UseKillList = true;
    // The second message was filed before, and taken off the server then.
    Mail known;
    known.subject = "two (filed)";
    AddMail(list, known);
    list.Edit();
    // The record gets the key that the second server message will produce, with ONSERVER false. By
    // the rule for "known, leaving, taken off before" the server copy is deleted although the
    // account leaves mail.
    list.Replace("MSG_ID", xb::xbCharacter, "WORK<2@EXAMPLE.COM>");
    list.Replace("ONSERVER", xb::xbLogical, false);
    list.Post();
    // A longer stored key that begins with a server message's key is
    // another message.
    Mail other;
    other.subject = "prefix";
    AddMail(list, other);
    list.Edit();
    list.Replace("MSG_ID", xb::xbCharacter, "WORK<1@EXAMPLE.COM>X");
    list.Post();

    chk->Run(TCheckSource::CheckButton, {"Work"}, 1);
    // The new record comes after the two stored ones. "two" is not filed a second time, and the
    // killed message is not filed at all.
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"two (filed)", "prefix", "one"}));
    // Leaving mail: the new one stays, the known one taken off before and
    // the killed one go.
    const auto box = srv.Mailbox();
    ASSERT_EQ(box.size(), 1u);
    EXPECT_NE(box[0].find("Subject: one"), std::string::npos);
    // The log line carries the sender in lower case, the form in which it is compared with the
    // kill list.
    EXPECT_EQ(killed, (std::vector<std::string>{"(Killed) spam <x@bulk.example> junk"}));
    EXPECT_EQ(window.StatusText(), "Last checked: 2:07pm - New messages: 1 Killed: 1");
    list.GoBottom();
    EXPECT_TRUE(list.GetLogical("ONSERVER"));

    // Checked again while leaving mail: nothing new, nothing deleted.
    chk->Run(TCheckSource::CheckButton, {"Work"}, 1);
    EXPECT_EQ(Subjects().size(), 3u);
    EXPECT_EQ(srv.Mailbox().size(), 1u);
}

TEST_F(CheckTest, CancelOnTheSecondOfThreeAccounts)
{
    MiniPop a({Msg("a", "from a")}), b({Msg("b", "from b")}), c({Msg("c", "from c")});
    // Server B stops answering from its first session on. The time-out of 30 seconds set below is
    // long enough that the cancel, not the time-out, ends the wait.
    b.StallFromSession = 1;
    AddAccount("A", a);
    AddAccount("B", b);
    AddAccount("C", c);
    chk->BasePopTimeout = 30;
    // The abort is armed only when the check reaches B, and comes five idle passes later, so it
    // falls into B's session after A has been completed.
    chk->ShowAccount = [this](const std::string &name) {
        if (name == "B")
            window.abortAfterPasses = window.idlePasses + 5;
    };
    chk->Run(TCheckSource::CheckButton, {"A", "B", "C"}, 0);
    EXPECT_EQ(Subjects(), std::vector<std::string>{"from a"});
    // A cancel ends the whole run: C is not even contacted and the queue is not sent. The marked
    // release notes run all the same.
    EXPECT_EQ(c.Sessions(), 0);
    EXPECT_EQ(outgoingRuns, 0);
    EXPECT_EQ(relNotesRuns, 1);
    EXPECT_EQ(window.StatusText().find("Last checked"), std::string::npos);
    EXPECT_EQ(window.busy, 0);
    // The text is looked for in the log because later steps may have put another status on screen.
    EXPECT_NE(std::find(window.statusLog.begin(), window.statusLog.end(), "Check mail canceled."),
              window.statusLog.end());
    // Abort ended the session it cancelled: the steps after it ran with no
    // Abort pending.
    EXPECT_EQ(window.abortsCleared, 1);
    EXPECT_FALSE(window.abort);
}

TEST_F(CheckTest, TimeOutFailsOneAccountAndTheOthersAreChecked)
{
    MiniPop a({Msg("a", "from a")}), b({Msg("b", "from b")});
    // A never answers and runs into the time-out. In contrast to a cancel, the run then goes on
    // with B.
    a.StallFromSession = 1;
    AddAccount("A", a);
    AddAccount("B", b);
    chk->BasePopTimeout = 5; // also the time B has to answer
    chk->Run(TCheckSource::CheckButton, {"A", "B"}, 0);
    EXPECT_EQ(Subjects(), std::vector<std::string>{"from b"});
    // In a check of all accounts one failure is enough to hold back the sending and the "Last
    // checked" text. RefusedLoginAndDialFailure shows that a check of one account sends even after
    // a failure.
    EXPECT_EQ(outgoingRuns, 0);
    EXPECT_EQ(window.StatusText().find("Last checked"), std::string::npos);
    EXPECT_EQ(window.busy, 0);
}

TEST_F(CheckTest, MissingPasswords)
{
    MiniPop a({Msg("a", "from a")});
    AddAccount("A", a, "");
    // "<All Accounts>" with Check Mail: no prompt, the session fails.
    chk->Run(TCheckSource::CheckButton, {"A"}, 0);
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(Subjects().empty());
    EXPECT_EQ(window.StatusText().find("Last checked"), std::string::npos);
    // One account: the prompt; Cancel ends the check quietly.
    chk->Run(TCheckSource::CheckButton, {"A"}, 1);
    EXPECT_EQ(asked, std::vector<std::string>{"A"});
    // Neither run contacted the server. Without a password there is nothing to log in with, so no
    // session is opened.
    EXPECT_EQ(a.Sessions(), 0);
    EXPECT_EQ(window.busy, 0);
    // "Check Mail (All Accounts)" prompts too; the typed text logs in.
    answer = "secret";
    // This source prompts as well. The answer set above is used for the login, while the stored
    // password remains empty.
    chk->Run(TCheckSource::AllAccountsMenu, {"A"}, 1);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(Subjects(), std::vector<std::string>{"from a"});
}

TEST_F(CheckTest, AutomaticChecksVisitDueAccountsOnly)
{
    MiniPop a({Msg("a", "from a")}), b({Msg("b", "from b")});
    AddAccount("A", a, "secret", true);
    AddAccount("B", b, "secret", false);
    // The global setting comes before the accounts' own AUTO_CHK: with it off the timer checks
    // nothing, although A is due.
    AutoCheck = false;
    chk->Run(TCheckSource::Timer, {"A", "B"}, 0);
    EXPECT_EQ(a.Sessions() + b.Sessions(), 0);
    AutoCheck = true;
    // Only A is checked, because B has AUTO_CHK off. NEXT is still empty, and that counts as due.
    chk->Run(TCheckSource::Timer, {"A", "B"}, 0);
    EXPECT_EQ(Subjects(), std::vector<std::string>{"from a"});
    EXPECT_EQ(b.Sessions(), 0);
    EXPECT_EQ(beeps, 0); // unattended: no beep
    // Not due again before AUTO_FREQ minutes.
    a.Add(Msg("a2", "later"));
    chk->Run(TCheckSource::Timer, {"A", "B"}, 0);
    // The clock has not moved since the last check, so A is due only in 15 minutes and its new
    // message has to wait.
    EXPECT_EQ(a.Sessions(), 1);
    // Sixteen minutes later the 15 are over and the account is due again.
    clock.LocalNow += 16 / 1440.0;
    chk->Run(TCheckSource::Timer, {"A", "B"}, 0);
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"from a", "later"}));
}

TEST_F(CheckTest, MessageThatCannotBeFiledStaysOnTheServer)
{
    MiniPop srv({Msg("1", "one"), WithAttachments({"a.txt"}), Msg("3", "three")});
    AddAccount("Work", srv);
    // The folder does not exist, so only the message with an attachment fails. The messages before
    // and after it are filed and deleted as usual.
    chk->AttachFolder = AppDir + "missing/";
    chk->Run(TCheckSource::CheckButton, {"Work"}, 1);
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"one", "three"}));
    const auto box = srv.Mailbox();
    ASSERT_EQ(box.size(), 1u);
    EXPECT_NE(box[0].find("Subject: Files"), std::string::npos);
    EXPECT_NE(window.StatusText().find("Message 2 not filed: "), std::string::npos)
        << window.StatusText();
    EXPECT_EQ(window.busy, 0);
    // With the folder back the next check files it, once.
    chk->AttachFolder.clear();
    chk->Run(TCheckSource::CheckButton, {"Work"}, 1);
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"one", "three", "Files"}));
    EXPECT_TRUE(srv.Mailbox().empty());
}

TEST_F(CheckTest, MessageLargerThanAnyAcceptedStaysOnTheServer)
{
    MiniPop srv(
        {Msg("1", "one"), Msg("2", "big") + std::string(3000, 'x') + "\r\n", Msg("3", "three")});
    AddAccount("Work", srv);
    // The limit is 2 KB, or 2048 bytes. The 3000 letters put the second message over it, and the
    // other two stay far below.
    MaxMessageKb = 2;
    chk->Run(TCheckSource::CheckButton, {"Work"}, 1);
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"one", "three"}));
    const auto box = srv.Mailbox();
    ASSERT_EQ(box.size(), 1u);
    EXPECT_NE(box[0].find("Subject: big"), std::string::npos);
    EXPECT_EQ(
        window.StatusText().rfind(net::ErrorText(net::msErrMessageTooLarge) + " (message 2, ", 0),
        0u)
        << window.StatusText();
    EXPECT_NE(window.StatusText().find("it stays on the server"), std::string::npos);
    // The refused message is not counted as new, so the total is 2 and not 3.
    EXPECT_EQ(chk->NewMsgCount, 2);
    // Nothing of it was asked for.
    for (const std::string &c : srv.Commands())
        EXPECT_NE(c, "RETR 2");
    // Accepted once the setting allows it.
    MaxMessageKb = 0;
    chk->Run(TCheckSource::CheckButton, {"Work"}, 1);
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"one", "three", "big"}));
    EXPECT_TRUE(srv.Mailbox().empty());
}

TEST_F(CheckTest, RefusedLoginAndDialFailure)
{
    MiniPop srv({Msg("1", "one")});
    AddAccount("Work", srv, "wrong");
    chk->Run(TCheckSource::CheckButton, {"Work"}, 1);
    EXPECT_NE(window.StatusText().find("Authentication failed"), std::string::npos)
        << window.StatusText();
    EXPECT_EQ(srv.Mailbox().size(), 1u);
    // The road for one account differs here from the one for all accounts, where a failure holds
    // back the sending.
    EXPECT_EQ(outgoingRuns, 1); // the one-account road sends anyway

    os::FakeDialUp ras;
    // Two failures, one for the main entry and one for the alternate, so both attempts are made.
    ras.DialResults = {false, false};
    chk->Ras = &ras;
    IsDialup = true;
    QuickConnect = true;
    RasEntry = "Main";
    AltDialup = "Backup";
    chk->Run(TCheckSource::CheckButton, {"Work"}, 1);
    // Each failed attempt is hung up before the next begins. The status names the main entry,
    // although the alternate was dialled last.
    EXPECT_EQ(ras.Calls, (std::vector<std::string>{"SetService Main", "Dial Main", "HangUp",
                                                   "SetService Backup", "Dial Backup", "HangUp"}));
    EXPECT_EQ(window.StatusText(), "Unable to connect to Main");
    // Still the one session of the refused login: without a line no server is contacted.
    EXPECT_EQ(srv.Sessions(), 1);
    EXPECT_EQ(window.busy, 0);
    // The time-out of a dialled check starts afresh from the base value.
    ras.DialResults = {true};
    chk->Run(TCheckSource::CheckButton, {"Work"}, 0);
    // The dialling time is added to the base value of 10. The second run must give the same sum;
    // adding to the last value instead would make the time-out grow with each check.
    EXPECT_EQ(pop.TimeOut, 10 + ras.TimeOut);
    chk->Run(TCheckSource::CheckButton, {"Work"}, 0);
    EXPECT_EQ(pop.TimeOut, 10 + ras.TimeOut);
}

TEST_F(CheckTest, FiledMailGetsTheAccountsAutomaticAnswers)
{
    InitFileReqDir();
    Spill(FileReqDir + "price.txt", "1");
    // The body asks for a file that is on offer, gives the account's password on a line of its
    // own, and asks for a path outside the folder. Only price.txt may come back as an attachment.
    const std::string request =
        "Return-Path: <ann@example.com>\nFrom: Ann <ann@example.com>\nSubject: send file\n"
        "Message-ID: <9@example.com>\n\nprice.txt\nsecret\n../../etc/passwd\n";
    // A bounce has an empty return path. It gets neither a forward nor a reply, because answering
    // bounces can set two mail systems writing to each other without end.
    const std::string bounce = "Return-Path: <>\nFrom: MAILER-DAEMON@example.com\nSubject: "
                               "failure\nMessage-ID: <10@example.com>\n\nbounced\n";
    MiniPop srv({request, bounce});
    AddAccount("Work", srv);
    accounts.Seek("WORK");
    accounts.Edit();
    // With this flag a file request has to contain the password. The line is therefore part of the
    // message as received and must be gone from each stored body, the forwarded one included.
    accounts.Replace("REQ_PASS", xb::xbLogical, true);
    accounts.Replace("FWD_MAIL", xb::xbLogical, true);
    accounts.Replace("FWD_TO", xb::xbCharacter, "boss@example.org");
    accounts.Post();
    chk->Run(TCheckSource::CheckButton, {"Work"}, 1);
    EXPECT_TRUE(srv.Mailbox().empty());

    std::vector<std::string> rows;
    for (list.GoTop(); !list.Eof(); list.Skip()) {
        rows.push_back(list.GetString("MBOX") + "|" + list.GetString("NAME") + "|" +
                       list.GetString("NEXT_DATE") + "|" + list.GetMemo("ATTACHMENT"));
        // The session password never stays in a stored body.
        EXPECT_EQ(list.GetMemo("BODY").find("secret"), std::string::npos) << rows.back();
    }
    // The answers come directly after the message that caused them and before the next one, so
    // they are made while the messages are being filed, not at the end of the check. NEXT_DATE
    // carries the mark that tells an automatic message apart in the Outgoing box.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "In Box|Ann <ann@example.com>||",
                        "Outgoing|boss@example.org|[Auto Forward]|",
                        "Outgoing|ann@example.com|[Auto Reply]|" + FileReqDir + "price.txt\r\n",
                        "In Box|MAILER-DAEMON@example.com||",
                    }));
}


// ------------------------------------------------------ durable before QUIT

// Resets the engine's sync hook at the end of a test.
struct SyncHook {
    // The hook refers to local variables of the test. The destructor removes it even when the test
    // leaves early, so that no later sync calls a function whose variables are gone.
    explicit SyncHook(xb::SyncFault f) { xb::SetSyncFault(std::move(f)); }
    ~SyncHook() { xb::SetSyncFault(nullptr); }
};

// What a sync hook saw: the synced file's name (or "folder" for the
// attachment folder) and the last command the server had received then.
std::string Seen(const std::string &path, MiniPop &srv)
{
    // The search for the slash starts one character before the end, so a slash that closes the
    // path is passed over. "x/maildata.dbf" gives "maildata.dbf". The path needs at least two
    // characters.
    const std::string name =
        path == AttachDir ? "folder" : path.substr(path.rfind('/', path.size() - 2) + 1);
    const std::vector<std::string> commands = srv.Commands();
    return name + "|" + (commands.empty() ? "" : commands.back());
}

// Before the QUIT of a session that deleted messages, the table's files,
// the files filed and their folder are forced onto the disk: once for the
// session, after the last DELE. A session that deletes nothing syncs
// nothing.
TEST_F(CheckTest, FiledMailIsOnDiskBeforeTheQuitThatDeletesIt)
{
    MiniPop srv({Msg("1", "one"), WithAttachments({"a.txt"}), Msg("3", "three")});
    AddAccount("Work", srv);
    std::vector<std::string> synced;
    // Two hooks are needed: this one sees the files of the table, and the one on chk sees the
    // attachments and their folder. Both write to the same list, so their order can be checked
    // together.
    SyncHook tables([&](const std::string &path) {
        synced.push_back(Seen(path, srv));
        return 0;
    });
    chk->SyncFault = [&](const std::string &path) {
        synced.push_back(Seen(path, srv));
        return 0;
    };
    chk->Run(TCheckSource::CheckButton, {"Work"}, 1);
    // "DELE 3" on each entry places the sync after the last deletion and before QUIT. The folder
    // comes after its file, since the name of a new file is kept in the folder.
    EXPECT_EQ(synced, (std::vector<std::string>{"maildata.dbf|DELE 3", "maildata.fpt|DELE 3",
                                                "maildata.cdx|DELE 3", "a.txt|DELE 3",
                                                "folder|DELE 3"}));
    EXPECT_EQ(srv.Commands().back(), "QUIT");
    EXPECT_TRUE(srv.Mailbox().empty());
    EXPECT_EQ(window.StatusText(), "Last checked: 2:07pm - New messages: 3");

    // Leaving mail on the server: nothing deleted, nothing synced.
    synced.clear();
    accounts.Seek("WORK");
    accounts.Edit();
    accounts.Replace("LEAVE", xb::xbLogical, true);
    accounts.Post();
    // The new message is filed but not deleted. If the disk failed now, the server would still
    // have it, so no sync is needed.
    srv.Add(Msg("4", "four"));
    chk->Run(TCheckSource::CheckButton, {"Work"}, 1);
    EXPECT_EQ(Subjects().size(), 4u);
    EXPECT_TRUE(synced.empty());
}

// A sync that fails ends the session without QUIT: the server keeps every
// message, and the check says why. The next check, with the disk back,
// deletes the server copies of what it filed (once) and syncs the files the
// failed one left.
TEST_F(CheckTest, ASyncThatFailsKeepsEveryMessageOnTheServer)
{
    // The field fails is the name as Seen gives it, and table chooses which of the two hooks is
    // active. "Acct2.txt" fits only the second row, because the attachment is named after the
    // account and the account after the row's number.
    const struct {
        const char *what;
        const char *fails; // the name Seen gives
        bool table;
    } cases[] = {
        {"the memo file", "maildata.fpt", true},
        {"an attachment", "Acct2.txt", false},
        {"the attachment folder", "folder", false},
    };
    int n = 0;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        // A separate account for each round keeps the servers and the counts apart, as the mail
        // table is shared by all three rounds.
        const std::string account = "Acct" + std::to_string(++n);
        MiniPop srv({Msg(account, "one"), WithAttachments({account + ".txt"})});
        AddAccount(account, srv);
        std::vector<std::string> synced;
        bool faulty = true;
        auto hook = [&](const std::string &path) {
            const std::string seen = Seen(path, srv);
            synced.push_back(seen);
            // Each sync is recorded, but only the one for the chosen file fails, and only while
            // faulty is set. The comparison includes the "|" so that it covers the whole name.
            return faulty && seen.rfind(std::string(k.fails) + "|", 0) == 0 ? EIO : 0;
        };
        SyncHook tables(k.table ? xb::SyncFault(hook) : xb::SyncFault());
        chk->SyncFault = k.table ? std::function<int(const std::string &)>() : hook;
        chk->Run(TCheckSource::CheckButton, {account}, 1);

        EXPECT_EQ(srv.Mailbox().size(), 2u);
        const std::vector<std::string> commands = srv.Commands();
        // In POP3 the server carries out deletions only at QUIT. The connection ends after the
        // last DELE without one, so both messages are still in the mailbox.
        EXPECT_EQ(commands.back(), "DELE 2");
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "QUIT"), 1); // the listing's
        const std::string text = window.StatusText();
        EXPECT_EQ(text.rfind("Filed mail could not be saved to disk, so the server keeps it: "
                             "Cannot write to disk \"",
                             0),
                  0u)
            << text;
        EXPECT_NE(text.find(std::strerror(EIO)), std::string::npos) << text;
        EXPECT_EQ(LastErrorText, text);
        auto filed = [&] {
            int count = 0;
            for (list.GoTop(); !list.Eof(); list.Skip())
                count += list.GetString("ACCOUNT") == account;
            return count;
        };
        // The records remain filed although the sync failed. For a while a message is both here
        // and on the server, which is better than in neither place.
        EXPECT_EQ(filed(), 2);

        faulty = false;
        synced.clear();
        chk->Run(TCheckSource::CheckButton, {account}, 1);
        EXPECT_TRUE(srv.Mailbox().empty());
        EXPECT_EQ(srv.Commands().back(), "QUIT");
        EXPECT_EQ(filed(), 2);
        // The messages are known by their keys now, so the second check only deletes the server
        // copies: no new mail is counted and no second record made.
        EXPECT_EQ(window.StatusText(), "Last checked: 2:07pm - New messages: 0");
        // This check files nothing itself, so the attachment can be in the list only if the failed
        // session's files were remembered for the next sync.
        if (!k.table) {
            EXPECT_NE(std::find(synced.begin(), synced.end(), account + ".txt|DELE 2"),
                      synced.end());
        }
        // The hook refers to variables of this round and must not outlive them.
        chk->SyncFault = nullptr;
    }
}

// ------------------------------------------------------ one copy at a time

// An account that another copy is checking is skipped with a word on
// screen, and the other accounts are checked; a copy that dies leaves no
// lock behind.
TEST_F(CheckTest, AccountThatAnotherCopyChecksIsSkipped)
{
    const std::string table = accounts.File()->Path();
    // The other copy holds the lock of the first account record, and dies
    // holding it.
    testsupport::OtherProcess other([&](testsupport::OtherProcess &self) {
        TAccountCheckLock lock(table, 1);
        self.Send(lock.Held() ? 'l' : 'n');
        self.Receive();
        ::raise(SIGKILL);
        return 0;
    });
    // Waiting for this answer makes sure that the lock is held before the check starts; without it
    // the result would depend on which process is faster.
    ASSERT_EQ(other.Receive(), 'l');
    MiniPop a({Msg("a", "from a")}), b({Msg("b", "from b")});
    // A is the account whose record the other process has locked. B has a record of its own and
    // stays free.
    AddAccount("A", a);
    AddAccount("B", b);
    {
        // Another checker of this process meets the lock as well.
        TAccountCheckLock again(table, 1);
        EXPECT_FALSE(again.Held());
    }
    const std::string skipped =
        "Account \"A\" skipped: another copy of the program is checking it.";
    chk->Run(TCheckSource::CheckButton, {"A", "B"}, 0);
    EXPECT_EQ(a.Sessions(), 0);
    EXPECT_EQ(Subjects(), std::vector<std::string>{"from b"});
    EXPECT_EQ(window.StatusText(), skipped);
    EXPECT_EQ(outgoingRuns, 1); // a skip is no failure
    chk->Run(TCheckSource::CheckButton, {"A", "B"}, 1);
    EXPECT_EQ(a.Sessions(), 0);
    // With A chosen alone the message is the same, and again no session is opened.
    EXPECT_EQ(window.StatusText(), skipped);
    EXPECT_EQ(window.busy, 0);
    // NEXT stays: the account is still due.
    accounts.Seek("A");
    EXPECT_EQ(accounts.GetString("NEXT"), "");

    other.Send('k');
    // The result is -1 because the process ended by a signal and did not return a value.
    EXPECT_EQ(other.Finish(), -1);
    chk->Run(TCheckSource::CheckButton, {"A", "B"}, 1);
    // Only A is asked for this time. Its message was left untouched on the server by the skipped
    // checks and is filed now.
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"from b", "from a"}));
    EXPECT_EQ(window.StatusText(), "Last checked: 2:07pm - New messages: 1");
    // The check has to give its own lock back when it ends, or the account would stay closed to
    // other copies.
    TAccountCheckLock free(table, 1);
    EXPECT_TRUE(free.Held());
}

} // namespace
