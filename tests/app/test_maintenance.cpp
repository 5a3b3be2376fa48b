// Database maintenance without a window: the purge rules, Empty Trash,
// compaction and reindexing on a scratch database, refusals that change
// nothing, a pack that runs out of room, and packs killed part way.
#include "app/mailstatus.h"
#include "app/maintenance.h"
#include "fakewindow.h"
#include "mailfixture.h"
#include "platform/os/datetime.h"
#include "platform/text/ascii.h"
#include "platform/xbase/xbfile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mailfixture;
namespace fs = std::filesystem;

namespace {

// Checks database maintenance at three levels. The purge rule is called directly with a table of
// cases. The fixture tests fill scratch tables through open cursors, hand those cursors to a
// TDatabaseMaintenance, run EmptyTrash, Compact or Reindex, and then read the table back through a
// fresh cursor and look at the state of the old ones. The failure tests fork a child that compacts
// and reports through a pipe, so that a file size limit or a kill hits only the child. Message
// ages are offsets from this one fixed moment, which Compact also receives as its present time, so
// results do not depend on the clock.
const double kNow = os::EncodeDateTime(2026, 12, 17, 12, 0, 0);

// The purge rule takes the date as text, so a test date has to be written the way the rule can
// read it. With kNow at noon sharp, whole-day offsets lose nothing on the way through the text.
std::string DateText(double v) { return os::ShortDateText(v) + " " + os::ShortTimeText(v); }

// ------------------------------------------------------------ the rules

struct PurgeCase {
    int status;
    std::string date;
    // No value means the account no longer exists, which is a different case from 0 days: the
    // first lets a read message go at once, the second keeps it for good.
    std::optional<int> days;
    bool removed;
    const char *why;
};

TEST(PurgeRules, ByStatusDateAndAccount)
{
    // With kNow at noon on 17 December, 30 days back is noon on 17 November. d31 and d29 lie a day
    // to either side of that limit, and d30m lies one hour before it, at 11:00.
    const std::string d31 = DateText(kNow - 31), d29 = DateText(kNow - 29);
    const std::string d30 = DateText(kNow - 30), d30m = DateText(kNow - 30 - 1.0 / 24);
    // The rows also fix which rule wins. Status 15 stays even without an account, statuses 0 and
    // 99 go whatever the date or account, and 9, 10 and 12 survive the loss of their account.
    // Otherwise a missing account removes the message without its date being read, while with an
    // account an unreadable date keeps it.
    const PurgeCase cases[] = {
        {3, d31, 30, true, "older than the account's days"},
        {3, d29, 30, false, "younger"},
        {3, d30, 30, false, "exactly that many days is not older"},
        {3, d30m, 30, true, "fractions of days count"},
        {3, d31, 0, false, "0 days: never"},
        {3, d31, -5, false, "negative days: never"},
        {15, d31, 30, false, "kept"},
        {15, d31, std::nullopt, false, "kept, account gone"},
        {3, d29, std::nullopt, true, "account gone"},
        {13, "garbage", std::nullopt, true, "account gone, any date"},
        {9, "In progress...", std::nullopt, false, "draft without account"},
        {10, d31, std::nullopt, false, "outgoing without account"},
        {12, d31, std::nullopt, false, "failed without account"},
        {9, "In progress...", 30, false, "draft: its date never reads"},
        {3, "Tue, 3 Feb 1998 10:00 +0100", 30, false, "unreadable date"},
        {3, "", 30, false, "empty date"},
        {0, d29, 30, true, "status 0"},
        {99, "In progress...", 30, true, "abandoned composition"},
        {99, "", std::nullopt, true, "abandoned composition, account gone"},
        {3, DateText(kNow + 40), 30, false, "dated in the future"},
    };
    for (const PurgeCase &c : cases)
        EXPECT_EQ(PurgeRemoves(c.status, c.date, c.days, kNow), c.removed) << c.why;
}

// -------------------------------------------------------------- fixture

struct Msg {
    std::string id;
    int status;
    std::string account;
    // The defaults let a test name only the leading fields: {"w-live", 3, "Work"} is an In Box
    // message one day old, too young for an account that keeps 30 days.
    std::string mbox = "In Box";
    std::string subject = "Subject";
    std::string date = DateText(kNow - 1);
    // Left empty, AddMsg writes "Body of " and the id instead, so each such record has a memo of
    // its own to compare.
    std::string body = {};
};

void AddMsg(xb::Cursor &c, const Msg &m)
{
    // The record is filled between Append and Post on whichever cursor the test passes in, and
    // that cursor's position may move. Tests therefore set the order, filter and position they
    // want to check after adding records.
    c.Append();
    c.Replace("MSG_ID", xb::xbCharacter, m.id);
    c.Replace("STATUS", xb::xbInteger, m.status);
    c.Replace("ACCOUNT", xb::xbCharacter, m.account);
    c.Replace("MBOX", xb::xbCharacter, m.mbox);
    c.Replace("NAME", xb::xbCharacter, "Ann <ann@example.com>");
    c.Replace("SUBJECT", xb::xbCharacter, m.subject);
    c.Replace("DATE_TIME", xb::xbCharacter, m.date);
    c.Replace("BODY", xb::xbMemo, m.body.empty() ? "Body of " + m.id : m.body);
    c.Post();
}

void AddAccount(xb::Cursor &c, const std::string &name, int days)
{
    c.Append();
    c.Replace("ACCT_NAME", xb::xbCharacter, name);
    // These are the days the purge rule works with: a message must be older than this many days to
    // go, and 0 keeps messages of any age.
    c.Replace("PURGE_DAYS", xb::xbInteger, days);
    c.Post();
}

void AddShortcut(xb::Cursor &c, const std::string &name)
{
    c.Append();
    c.Replace("SHORTCUT", xb::xbCharacter, name);
    c.Replace("RECIPIENTS", xb::xbMemo, name + "@example.com");
    c.Post();
}

void MakeTables(const std::string &folder)
{
    MakeMailData(folder);
    MakeAccountData(folder);
    MakeAddBookData(folder);
    MakeColorData(folder);
}

struct Seen {
    int status;
    std::string subject, body;
    // Lets whole maps of records be compared with one ==, so a lost record, a changed status or a
    // mixed-up body each makes the comparison fail.
    bool operator==(const Seen &) const = default;
};

// The live records of maildata by MSG_ID, read through a fresh cursor;
// every one must also be found by its key on the MSG_ID tag.
std::map<std::string, Seen> LiveRecords(const std::string &folder)
{
    xb::Cursor c;
    OpenOn(c, folder, "maildata.dbf");
    // Keyed by id, so two records with the same MSG_ID would collapse into one entry. Ids within a
    // test have to be unique for the counts to mean anything.
    std::map<std::string, Seen> out;
    for (c.GoTop(); !c.Eof(); c.Skip())
        out[c.GetString("MSG_ID")] = {int(c.GetInteger("STATUS")), c.GetString("SUBJECT"),
                                      c.GetMemo("BODY")};
    // The tag is switched on only after the walk, so the records are collected without relying on
    // the index that is then checked against them.
    c.SetOrder(MailOrderMsgId);
    for (const auto &[id, seen] : out) {
        // The key is padded with blanks to 128 characters to ask for the whole id: "m1" becomes
        // "m1" and 126 blanks, which cannot match "m10". An id longer than 128 would make the
        // blank count wrap around.
        EXPECT_TRUE(c.Seek(id + std::string(128 - id.size(), ' '))) << id;
        EXPECT_EQ(c.GetString("MSG_ID"), id);
    }
    return out;
}

class MaintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = home.Data();
        MakeTables(folder);
    }

    void OpenAll()
    {
        // maildata and addbook are each opened twice, because maintenance must close and reopen
        // every cursor on a table, not just the first. The tags chosen here are what the tests
        // later expect to find restored.
        OpenOn(list, folder, "maildata.dbf");
        OpenOn(queue, folder, "maildata.dbf");
        queue.SetOrder(MailOrderMsgId);
        OpenOn(accounts, folder, "acctdata.dbf");
        accounts.SetOrder(AccountOrderName);
        OpenOn(addbook, folder, "addbook.dbf");
        addbook.SetOrder(AddBookOrderShortcut);
        OpenOn(dialogBook, folder, "addbook.dbf");
        dialogBook.SetOrder(AddBookOrderShortcut);
        // This cursor gets its names but is not opened, which makes it the case of a registered
        // cursor that was closed before maintenance began.
        colors.SetDatabaseName(folder);
        colors.SetTableName("colorflt.dbf");
    }

    std::unique_ptr<TDatabaseMaintenance> Make()
    {
        // The list goes in through the constructor, since it gets special treatment: Compact and
        // Reindex give it a new filter and record order. The other cursors are registered with the
        // table they stand on.
        auto m = std::make_unique<TDatabaseMaintenance>(window, list, folder);
        m->AddCursor(TDbTable::MailData, queue);
        m->AddCursor(TDbTable::AccountData, accounts);
        m->AddCursor(TDbTable::AddBook, addbook);
        // This cursor brings its own way of reopening. The callback must restore the tag itself,
        // and it counts its calls so that a test can tell one reopening from none or two. It
        // captures the fixture, which outlives the maintenance object in each test.
        m->AddCursor(TDbTable::AddBook, dialogBook, [this] {
            ++dialogReopens;
            OpenOn(dialogBook, folder, "addbook.dbf");
            dialogBook.SetOrder(AddBookOrderShortcut);
        });
        m->AddCursor(TDbTable::ColorData, colors);
        return m;
    }

    void Standard()
    {
        AddAccount(accounts, "Work", 30);
        // "Work" is the start of "Work2", and their days differ (30 and 0), so mixing up the two
        // names would show in what gets purged.
        AddAccount(accounts, "Work2", 0);
        AddAccount(accounts, "Home", 10);
        // Entered out of alphabetical order, so the shortcut tag has a different order from the
        // record numbers.
        for (const char *s : {"zed", "amy", "bob"})
            AddShortcut(addbook, s);
    }

    // Declared before the cursors, so it is destroyed after them: they are gone before the scratch
    // folder's owner is.
    ScratchHome home;
    std::string folder;
    FakeWindow window;
    xb::Cursor list, queue, accounts, addbook, dialogBook, colors;
    int dialogReopens = 0;
};

// ----------------------------------------------------------- empty trash

TEST_F(MaintTest, EmptyTrashMatchesTheWholeAccountName)
{
    OpenAll();
    // A prefix comparison with "Work" would also take the trash of "Work2" and "Work X". Those two
    // messages must outlast the first call and go only when the trash of all accounts is emptied.
    AddMsg(list, {"w-trash", 13, "Work", "Trash"});
    AddMsg(list, {"w2-trash", 13, "Work2", "Trash"});
    AddMsg(list, {"wx-trash", 13, "Work X", "Trash"});
    // Status 0 goes on any call, even when another account was named, as the check on "w2-zero"
    // shows.
    AddMsg(list, {"w2-zero", 0, "Work2"});
    AddMsg(list, {"w-live", 3, "Work"});
    SetStartFilter("In Box");
    list.Query("STATUS<13");
    // Kept as the cursor reports it, because EmptyTrash must put back the filter the list had
    // rather than the default for the folder passed in.
    const std::string before = list.QueryText();

    auto m = Make();
    ASSERT_TRUE(m->EmptyTrash("Work", "In Box"));
    auto live = LiveRecords(folder);
    EXPECT_EQ(live.count("w-trash"), 0u);
    EXPECT_EQ(live.count("w2-zero"), 0u);
    EXPECT_EQ(live.count("w2-trash"), 1u);
    EXPECT_EQ(live.count("wx-trash"), 1u);
    EXPECT_EQ(live.count("w-live"), 1u);
    // The list shows what it showed; the parts hold the default view.
    EXPECT_EQ(list.QueryText(), before);
    EXPECT_EQ(CurQuery, "STATUS<13.and.mbox=\"In Box\"");
    EXPECT_EQ(window.progress, 0);
    EXPECT_EQ(window.panels[0], "Ready");
    EXPECT_FALSE(list.ControlsDisabled());

    // With all accounts chosen, "w2-trash" and "wx-trash" go as well, leaving one of the five
    // messages.
    ASSERT_TRUE(m->EmptyTrash(kAllAccounts, "In Box"));
    live = LiveRecords(folder);
    EXPECT_EQ(live.size(), 1u);
    EXPECT_EQ(live.count("w-live"), 1u);
}

TEST_F(MaintTest, EmptyTrashWithNothingToDoChangesNothing)
{
    OpenAll();
    AddMsg(list, {"a", 3, "Work"});
    AddMsg(list, {"b", 14, "Work", "Sent Mail"});
    // The filter shows one of the two messages. It has to survive the call even though there was
    // nothing to remove.
    list.Query("status=14");
    const auto before = LiveRecords(folder);
    auto m = Make();
    // Finding no trash still counts as success. Only a table without records gives false, as the
    // next test shows.
    EXPECT_TRUE(m->EmptyTrash(kAllAccounts, "In Box"));
    EXPECT_EQ(LiveRecords(folder), before);
    EXPECT_EQ(list.QueryText(), "status=14");
    EXPECT_EQ(Walk(list).size(), 1u);
}

TEST_F(MaintTest, EmptyDatabaseDoesNothingAtAll)
{
    OpenAll();
    auto m = Make();
    // On an empty table the three calls return false yet leave Error empty and the status text
    // untouched. A caller therefore cannot take false alone to mean that there is a message to
    // show.
    EXPECT_FALSE(m->EmptyTrash(kAllAccounts, "In Box"));
    EXPECT_FALSE(m->Compact("In Box", kNow));
    EXPECT_FALSE(m->Reindex("In Box"));
    EXPECT_TRUE(m->Error().empty());
    EXPECT_TRUE(window.statusLog.empty());
}

TEST_F(MaintTest, AbortStopsEmptyTrashKeepingWhatWasDone)
{
    OpenAll();
    for (int i = 0; i < 10; ++i)
        AddMsg(list, {"t" + std::to_string(i), 13, "Work", "Trash"});
    // The stop comes after three passes of the event pump. One message goes per pass, so 7 of the
    // 10 remain, and the call still returns true.
    window.abortAfterPasses = 3;
    auto m = Make();
    EXPECT_TRUE(m->EmptyTrash(kAllAccounts, "In Box"));
    EXPECT_EQ(LiveRecords(folder).size(), 7u);
}

// ---------------------------------------------------------------- compact

TEST_F(MaintTest, CompactPurgesPacksAndReopensEveryCursor)
{
    OpenAll();
    Standard();
    // Subjects repeat so that the thread tag orders by record number.
    const Msg msgs[] = {
        {"old-work", 3, "Work", "In Box", "Plan", DateText(kNow - 31)},
        {"new-work", 3, "Work", "In Box", "Plan", DateText(kNow - 29)},
        {"kept-work", 15, "Work", "In Box", "Re: Plan", DateText(kNow - 300)},
        {"old-work2", 3, "WORK2", "In Box", "Plan", DateText(kNow - 900)},
        {"gone-acct", 3, "Closed", "In Box", "Plan", DateText(kNow - 1)},
        {"gone-draft", 9, "Closed", "Drafts", "Plan", "In progress..."},
        {"gone-kept", 15, "Closed", "In Box", "Plan", DateText(kNow - 1)},
        {"zero", 0, "Home", "In Box", "Plan"},
        {"bad-date", 3, "Home", "In Box", "Plan", "yesterday, I think"},
        {"home-old", 14, "Home", "Sent Mail", "Re: Re: Plan", DateText(kNow - 11)},
        {"home-new", 14, "Home", "Sent Mail", "Plan", DateText(kNow - 9)},
    };
    for (const Msg &m : msgs)
        AddMsg(list, m);
    // A record already marked deleted goes with the pack.
    AddMsg(list, {"deleted", 3, "Work"});
    // The queue cursor is used because it stands on the MSG_ID tag that Seek needs. The assertion
    // stops the test before Delete could hit some other record.
    ASSERT_TRUE(queue.Seek("deleted"));
    queue.Delete();
    // The list gets a tag and a shorter filter first, so that the return to record order and to
    // the folder's default filter can be seen afterwards.
    list.SetOrder(MailOrderThread);
    list.Query("STATUS<13");

    auto m = Make();
    ASSERT_TRUE(m->Compact("In Box", kNow)) << m->Error();
    EXPECT_TRUE(m->Error().empty());

    const auto live = LiveRecords(folder);
    std::set<std::string> ids;
    for (const auto &[id, s] : live)
        ids.insert(id);
    // Comparing the exact set catches both a message purged wrongly and one left behind.
    EXPECT_EQ(ids, (std::set<std::string>{"new-work", "kept-work", "old-work2", "gone-draft",
                                          "gone-kept", "bad-date", "home-new"}));

    // Every cursor that was open is open again with its order.
    ASSERT_TRUE(list.Active());
    EXPECT_EQ(list.IndexOrd(), 0);
    EXPECT_EQ(list.QueryText(), "STATUS<13.and.mbox=\"In Box\"");
    EXPECT_EQ(CurQuery, list.QueryText());
    ASSERT_TRUE(queue.Active());
    EXPECT_EQ(queue.IndexOrd(), MailOrderMsgId);
    EXPECT_TRUE(queue.Seek("kept-work"));
    ASSERT_TRUE(accounts.Active());
    EXPECT_EQ(accounts.IndexOrd(), AccountOrderName);
    // The account was added as "Home" and the shortcut below as "bob", but their tags hold
    // upper-case keys, so Seek needs upper case.
    EXPECT_TRUE(accounts.Seek("HOME"));
    ASSERT_TRUE(addbook.Active());
    EXPECT_EQ(addbook.IndexOrd(), AddBookOrderShortcut);
    EXPECT_TRUE(addbook.Seek("BOB"));
    EXPECT_EQ(dialogReopens, 1);
    EXPECT_TRUE(dialogBook.Seek("ZED"));
    EXPECT_FALSE(colors.Active()); // it was closed and stays so
    EXPECT_FALSE(list.ControlsDisabled());

    // The packed file holds only live records, and the thread tag carries
    // the new record numbers.
    EXPECT_EQ(list.File()->RecCount(), live.size());
    xb::Cursor t;
    OpenOn(t, folder, "maildata.dbf");
    t.SetOrder(MailOrderThread);
    std::size_t n = 0;
    for (t.GoTop(); !t.Eof(); t.Skip(), ++n) {
        // Rebuilds the thread key by hand: the subject in upper case, cut after its last "RE: ",
        // padded to 128 characters, then the record number right-aligned in six. "Re: Plan" in
        // record 2 gives "PLAN", 124 blanks and "     2". A key still carrying the number from
        // before the pack would not be found.
        std::string subject = txt::UpperCase(t.GetString("SUBJECT"));
        if (auto p = subject.rfind("RE: "); p != std::string::npos)
            subject = subject.substr(p + 4);
        char num[8];
        std::snprintf(num, sizeof num, "%6u", unsigned(t.RecNo()));
        const std::string key = subject + std::string(128 - subject.size(), ' ') + num;
        const std::uint32_t at = t.RecNo();
        // A second cursor does the seeking, since a Seek on t would move the walk that the loop
        // depends on.
        xb::Cursor s;
        OpenOn(s, folder, "maildata.dbf");
        s.SetOrder(MailOrderThread);
        ASSERT_TRUE(s.Seek(key)) << at;
        EXPECT_EQ(s.RecNo(), at);
    }
    // The walk along the tag must meet as many records as are live, so the tag has neither lost
    // entries nor kept stale ones.
    EXPECT_EQ(n, live.size());

    // The order is part of the check: purging comes first, then each table in turn. The
    // configuration table is packed too, although its cursor was closed.
    const std::vector<std::string> stages = {
        "Purging old messages. Please wait...", "Compacting MESSAGES database...",
        "Compacting ACCOUNTS database...",      "Compacting ADDRESS BOOK database...",
        "Compacting CONFIGURATION database...", "Ready"};
    EXPECT_EQ(window.statusLog, stages);
    EXPECT_EQ(window.progress, 0);
}

TEST_F(MaintTest, WithoutAnAccountTableNoAccountCountsAsGone)
{
    // The table goes with its memo and index files, and OpenAll is not used because it would open
    // the accounts.
    for (const char *ext : {".dbf", ".fpt", ".cdx"})
        fs::remove(folder + "acctdata" + ext);
    OpenOn(list, folder, "maildata.dbf");
    // At 400 days this message would go if its account counted as gone. Without the table there
    // are neither days nor missing accounts to judge by, so only the zero-status record is
    // removed.
    AddMsg(list, {"live", 3, "Work", "In Box", "S", DateText(kNow - 400)});
    AddMsg(list, {"zero", 0, "Work"});
    auto m = std::make_unique<TDatabaseMaintenance>(window, list, folder);
    ASSERT_TRUE(m->Compact("In Box", kNow)) << m->Error();
    const auto live = LiveRecords(folder);
    EXPECT_EQ(live.size(), 1u);
    EXPECT_EQ(live.count("live"), 1u);
}

TEST_F(MaintTest, ComposerOpenRefusesMaintenance)
{
    OpenAll();
    Standard();
    // Each message is bait for one call: Compact would purge "gone" and EmptyTrash would take "t".
    // Two records at the end show that neither call got as far as deleting.
    AddMsg(list, {"gone", 3, "Closed"});
    AddMsg(list, {"t", 13, "Work", "Trash"});
    auto m = Make();
    // A non-empty text from this hook refuses the work, and that same text becomes Error.
    m->Blocked = [] { return std::string("Close the message composer first."); };
    EXPECT_FALSE(m->Compact("In Box", kNow));
    EXPECT_EQ(m->Error(), "Close the message composer first.");
    EXPECT_FALSE(m->EmptyTrash(kAllAccounts, "In Box"));
    EXPECT_FALSE(m->Reindex("In Box"));
    EXPECT_EQ(LiveRecords(folder).size(), 2u);
    EXPECT_TRUE(list.Active() && queue.Active() && accounts.Active());
}

TEST_F(MaintTest, RecordBeingEditedRefusesMaintenance)
{
    OpenAll();
    Standard();
    AddMsg(list, {"gone", 3, "Closed"});
    accounts.GoTop();
    // The edit stays open and unposted across the call. Closing the cursor for maintenance would
    // lose it, so Compact must refuse and leave the cursor in its Edit state, where the Post below
    // still works.
    accounts.Edit();
    accounts.Replace("PURGE_DAYS", xb::xbInteger, 5);
    auto m = Make();
    EXPECT_FALSE(m->Compact("In Box", kNow));
    EXPECT_FALSE(m->Error().empty());
    EXPECT_EQ(accounts.State(), xb::CursorState::Edit);
    accounts.Post();
    EXPECT_EQ(LiveRecords(folder).size(), 1u);
}

// A second process that holds one table open.
class Holder {
public:
    Holder(const std::string &folder, const char *table)
    {
        // Two pipes keep the processes in step: ready tells the parent that the table is open, and
        // done keeps the child waiting until the parent closes its end.
        int ready[2], done[2];
        if (pipe(ready) != 0 || pipe(done) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The child must drop its own copy of this write end. Otherwise its read on done would
            // never see the end of the pipe and the child would not exit.
            close(done[1]);
            xb::Cursor c;
            c.SetDatabaseName(folder);
            c.SetTableName(table);
            c.Open();
            char b = 1;
            (void)!write(ready[1], &b, 1);
            (void)!read(done[0], &b, 1); // until the parent lets go
            // _exit leaves without running the exit handlers and destructors inherited from the
            // test process.
            _exit(0);
        }
        // With this copy closed, a child that dies early ends the pipe, so the read below returns
        // 0 and the constructor throws instead of hanging.
        close(ready[1]);
        close(done[0]);
        done_ = done[1];
        char b;
        if (read(ready[0], &b, 1) != 1)
            throw std::runtime_error("holder did not start");
        close(ready[0]);
    }
    ~Holder()
    {
        // Closing the pipe is what releases the child, so it has to come before waitpid, which
        // would otherwise wait for ever.
        close(done_);
        int st;
        waitpid(pid_, &st, 0);
    }

private:
    pid_t pid_ = -1;
    int done_ = -1;
};

TEST_F(MaintTest, TableHeldElsewhereRefusesCompactAndReindexUntouched)
{
    {
        // The inner block closes these cursors before a Holder forks. "gone" has no account and
        // "old" is 50 days old against a limit of 1, so a compaction that went ahead would lose
        // both; "stay" is exactly one day old and would not be purged.
        xb::Cursor c, a;
        OpenOn(c, folder, "maildata.dbf");
        OpenOn(a, folder, "acctdata.dbf");
        AddAccount(a, "Work", 1);
        AddMsg(c, {"gone", 3, "Closed"});
        AddMsg(c, {"old", 3, "Work", "In Box", "S", DateText(kNow - 50)});
        AddMsg(c, {"stay", 3, "Work"});
    }
    // A table held late in the sequence matters as much as maildata. If the check came only when
    // that table's turn came, the messages would already have been purged.
    for (const char *held : {"addbook.dbf", "maildata.dbf", "colorflt.dbf"}) {
        SCOPED_TRACE(held);
        const auto before = LiveRecords(folder);
        Holder other(folder, held); // before this process opens anything
        OpenAll();
        list.SetOrder(MailOrderSubject);
        list.Query("STATUS<13");
        // Places the list on the second row in subject order, so that a position reset to the
        // first row would be noticed.
        list.GoTop();
        list.Skip();
        const std::uint32_t at = list.RecNo();
        auto m = Make();
        EXPECT_FALSE(m->Compact("In Box", kNow));
        EXPECT_NE(m->Error().find("cannot be compacted"), std::string::npos) << m->Error();
        EXPECT_EQ(LiveRecords(folder), before);
        // Usable as before: open, ordered, filtered and placed as they were.
        ASSERT_TRUE(list.Active());
        EXPECT_EQ(list.IndexOrd(), MailOrderSubject);
        EXPECT_EQ(list.QueryText(), "STATUS<13");
        EXPECT_EQ(list.RecNo(), at);
        EXPECT_EQ(queue.IndexOrd(), MailOrderMsgId);
        EXPECT_TRUE(queue.Seek("stay"));
        EXPECT_TRUE(accounts.Seek("WORK"));
        EXPECT_TRUE(addbook.Active() && dialogBook.Active());
        EXPECT_FALSE(list.ControlsDisabled());
        EXPECT_EQ(window.progress, 0);
        if (std::string(held) == "maildata.dbf") {
            // Reindex works on the messages alone, so it is tried only in the round where maildata
            // is the table being held.
            EXPECT_FALSE(m->Reindex("In Box"));
            EXPECT_NE(m->Error().find("reindexed"), std::string::npos);
            EXPECT_TRUE(queue.Seek("stay"));
        }
        // The cursors belong to the fixture and outlast the round. They are closed here because
        // the next Holder has to fork before this process has anything open.
        for (xb::Cursor *c : {&list, &queue, &accounts, &addbook, &dialogBook})
            c->Close();
    }
}

TEST_F(MaintTest, ReindexRebuildsTheMessageTagsAndReopens)
{
    OpenAll();
    Standard();
    // Four subjects shared by 30 messages give the thread tag many equal subjects that only the
    // record number tells apart.
    for (int i = 0; i < 30; ++i)
        AddMsg(list, {"id" + std::to_string(i), 3, "Work", "In Box", "S" + std::to_string(i % 4)});
    list.SetOrder(MailOrderThread);
    auto m = Make();
    ASSERT_TRUE(m->Reindex("In Box")) << m->Error();
    EXPECT_EQ(list.IndexOrd(), 0);
    EXPECT_EQ(list.QueryText(), "STATUS<13.and.mbox=\"In Box\"");
    EXPECT_EQ(queue.IndexOrd(), MailOrderMsgId);
    EXPECT_TRUE(queue.Seek("id17"));
    EXPECT_EQ(LiveRecords(folder).size(), 30u);
    EXPECT_EQ(dialogReopens, 0); // the address book was not touched
    EXPECT_EQ(window.statusLog.front(), "Reindexing database...");
}

// ------------------------------------------- failures and kills part way

// A database whose compaction removes every tenth message.
void MakeBig(const std::string &folder, int count, std::size_t bodySize)
{
    MakeTables(folder);
    xb::Cursor c, a, b;
    OpenOn(c, folder, "maildata.dbf");
    OpenOn(a, folder, "acctdata.dbf");
    OpenOn(b, folder, "addbook.dbf");
    AddAccount(a, "Work", 30);
    for (int i = 0; i < 20; ++i)
        AddShortcut(b, "s" + std::to_string(i));
    std::string body;
    // The body is filled up to at least bodySize, and the message number is added to each copy
    // below. No two bodies are equal, so a pack that attached a memo to the wrong record would be
    // caught.
    for (std::size_t i = 0; body.size() < bodySize; ++i)
        body += "line " + std::to_string(i) + " of the body\r\n";
    // Numbers divisible by 10 get status 0: of 200 messages 20 are purged and 180 stay. The others
    // are a day old in an account that keeps 30 days.
    for (int i = 0; i < count; ++i)
        AddMsg(c, {"m" + std::to_string(i), i % 10 == 0 ? 0 : 3, "Work", "In Box",
                   "S" + std::to_string(i % 7), DateText(kNow - 1), body + std::to_string(i)});
}

std::map<std::string, Seen> Survivors(const std::map<std::string, Seen> &all)
{
    std::map<std::string, Seen> out;
    for (const auto &[id, s] : all)
        if (s.status != 0)
            out[id] = s;
    return out;
}

// Runs a compaction in a child process; its report comes back on a pipe.
// A window that tells the test of every pass of its event pump (one "."
// each): the compaction's work, step by step.
class TellingWindow : public FakeWindow {
public:
    explicit TellingWindow(int fd) : fd_(fd) {}
    void ProcessMessages() override
    {
        FakeWindow::ProcessMessages();
        // With fd -1 the window is an ordinary fake one, so the same child code also serves runs
        // that should report nothing but the result.
        if (fd_ >= 0)
            (void)!write(fd_, ".", 1);
    }

private:
    int fd_;
};

// Compacts the folder's tables in a child process. Its report through
// reportFd: the byte 1 once the cursors are open, with tellWork a "." per
// pass of the event pump, then the result.
pid_t CompactInChild(const std::string &folder, int &reportFd,
                     const std::function<void()> &before = {}, bool tellWork = false)
{
    int p[2];
    if (pipe(p) != 0)
        return -1;
    // A failed fork gives -1, the same value as a failed pipe, so callers need only check that the
    // result is above 0.
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        // Runs in the child before any table is opened, so a limit set here covers the whole
        // compaction and does not touch the test process.
        if (before)
            before();
        TellingWindow w(tellWork ? p[1] : -1);
        xb::Cursor list, queue, accounts;
        OpenOn(list, folder, "maildata.dbf");
        OpenOn(queue, folder, "maildata.dbf");
        queue.SetOrder(MailOrderMsgId);
        OpenOn(accounts, folder, "acctdata.dbf");
        accounts.SetOrder(AccountOrderName);
        TDatabaseMaintenance m(w, list, folder);
        m.AddCursor(TDbTable::MailData, queue);
        m.AddCursor(TDbTable::AccountData, accounts);
        // Sent before Compact starts, so this byte comes ahead of any dot and a reader can count
        // steps from the second byte on.
        char go = 1;
        (void)!write(p[1], &go, 1);
        const bool ok = m.Compact("In Box", kNow);
        // A good run reads "ok|open|1|seek|" with no error text after it. Message m1 is a
        // survivor, since 1 is not divisible by 10, so the queue's tag must still find it after
        // success or failure.
        std::string report =
            std::string(ok ? "ok" : "failed") + "|" +
            (list.Active() && queue.Active() && accounts.Active() ? "open" : "closed") + "|" +
            std::to_string(queue.IndexOrd()) + "|" + (queue.Seek("m1") ? "seek" : "noseek") + "|" +
            m.Error();
        (void)!write(p[1], report.data(), report.size());
        _exit(0);
    }
    // The parent must give up its write end, or ReadAll would not see the end of the pipe when the
    // child exits.
    close(p[1]);
    reportFd = p[0];
    return pid;
}

std::string ReadAll(int fd)
{
    std::string s;
    char buf[512];
    ssize_t n;
    // Reads until the child's end is closed. Callers do this before waitpid, because a child
    // blocked on a full pipe could not exit.
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, std::size_t(n));
    close(fd);
    return s;
}

TEST(MaintFailure, PackOutOfRoomKeepsTheOldFilesInUse)
{
    ScratchHome home;
    const std::string folder = home.Data();
    MakeBig(folder, 200, 4000);
    const auto before = LiveRecords(folder);
    const auto dbf = fs::file_size(folder + "maildata.dbf");
    const auto fpt = fs::file_size(folder + "maildata.fpt");
    // The memo file has to be well above the table in size, or the limit below might leave room
    // for a new one and the pack would succeed.
    ASSERT_LT(dbf * 2, fpt);
    // Room for the table's own writes, none for the new memo file.
    const rlim_t limit =
        rlim_t(std::max<std::uintmax_t>(dbf, fs::file_size(folder + "maildata.cdx")) + 4096);
    int fd = -1;
    const pid_t pid = CompactInChild(folder, fd, [limit] {
        // By default this signal would kill the child. Ignored, it turns a write beyond the limit
        // into an ordinary write error that Compact has to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
    });
    ASSERT_GT(pid, 0);
    const std::string report = ReadAll(fd);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    // 27 characters cover the start byte, the 19 of "failed|open|1|seek|" and the first 7 of the
    // error text. The pack failed, yet the cursors are open again and the queue has its tag back.
    EXPECT_EQ(report.substr(0, 27), "\001failed|open|1|seek|The dat") << report;
    EXPECT_NE(report.find("could not be compacted"), std::string::npos) << report;
    // Every live record is there, in the old files; the purge marks stay.
    EXPECT_EQ(LiveRecords(folder), Survivors(before));
    // An unchanged size shows that the old memo file is still in place and was neither cut short
    // nor replaced.
    EXPECT_EQ(fs::file_size(folder + "maildata.fpt"), fpt);
}

// Killed anywhere in its work: the kill points are counted in steps of the
// work (passes of the event pump), never in time. A whole run counts its
// steps; each trial kills the compaction just after a random one of them.
TEST(MaintFailure, PackKilledAnywhereLeavesEveryLiveRecord)
{
    ScratchHome home;
    const std::string base = home.Data() + "base/";
    fs::create_directories(base);
    // MakeBig closes its cursors on return, so the finished files can be copied for each trial
    // without being built again.
    MakeBig(base, 400, 1500);
    const auto expected = Survivors(LiveRecords(base));

    auto copy = [&](const std::string &to) {
        fs::remove_all(to);
        fs::copy(base, to);
    };
    // The report: the byte 1, a "." per step, the result.
    auto steps = [](const std::string &report) {
        std::size_t n = 0;
        // Counts the dots after the start byte: "\001...ok|" gives 3. The result itself does not
        // begin with a dot, so the count stops there.
        while (1 + n < report.size() && report[1 + n] == '.')
            ++n;
        return n;
    };
    const std::string whole = home.Data() + "whole/";
    copy(whole);
    int fd = -1;
    pid_t pid = CompactInChild(whole, fd, {}, true);
    ASSERT_GT(pid, 0);
    const std::string report = ReadAll(fd);
    int st = 0;
    waitpid(pid, &st, 0);
    const std::size_t total = steps(report);
    ASSERT_EQ(report.substr(0, 1) + report.substr(1 + total, 2), "\001ok") << report;
    // With only a few steps the random kill points would fall close together and miss most of the
    // work.
    ASSERT_GT(total, 100u);
    EXPECT_EQ(LiveRecords(whole), expected);

    // A fixed seed repeats the same kill points in each run with the same library, so a failing
    // trial can be run again.
    std::mt19937 rng(20261217);
    for (int trial = 0; trial < 12; ++trial) {
        const std::string dir = home.Data() + "kill" + std::to_string(trial) + "/";
        copy(dir);
        // Both ends are included: 0 kills before the first step is awaited, and total kills after
        // the last one.
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, total)(rng);
        SCOPED_TRACE("killed after step " + std::to_string(at) + " of " + std::to_string(total));
        pid = CompactInChild(dir, fd, {}, true);
        ASSERT_GT(pid, 0);
        char step;
        ASSERT_EQ(read(fd, &step, 1), 1); // the child has opened its cursors
        // Reads one byte at a time so as not to run past the chosen step, and also ends if the
        // result or the end of the pipe turns up early. The child does not wait for the reader, so
        // it may be further on than this count.
        for (std::size_t n = 0; n < at && read(fd, &step, 1) == 1 && step == '.'; ++n) {
        }
        kill(pid, SIGKILL); // in the step after
        // The child must be gone before its files are opened, so that nothing it held is still in
        // the way.
        waitpid(pid, &st, 0);
        close(fd);
        const auto live = LiveRecords(dir);
        // Every survivor whole; nothing but purged records missing.
        for (const auto &[id, s] : expected) {
            auto it = live.find(id);
            ASSERT_NE(it, live.end()) << id;
            EXPECT_EQ(it->second, s) << id;
        }
        // A record beyond the expected ones is allowed only with status 0: the kill came before
        // the purge reached it.
        for (const auto &[id, s] : live)
            EXPECT_TRUE(expected.count(id) || s.status == 0) << id;
        // And it compacts again.
        pid = CompactInChild(dir, fd);
        const std::string again = ReadAll(fd);
        waitpid(pid, &st, 0);
        EXPECT_EQ(again.substr(0, 3), "\001ok") << again;
        EXPECT_EQ(LiveRecords(dir), expected);
    }
}

} // namespace
