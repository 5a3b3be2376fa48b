// Message status actions, the list filter and the user-folder list.
#include "app/mailstatus.h"
#include "mail/msutils.h"
#include "mailfixture.h"
#include "platform/os/datetime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/otherprocess.h"
#include "support/proclocks.h"

using namespace mailfixture;

namespace {

// One fixed moment for all audit lines. The expected stamp is formatted by the library function
// from the same value, and it must be defined after kWhen, as globals in one file are initialised
// in order.
const double kWhen = os::EncodeDateTime(2026, 12, 7, 15, 7, 0);
const std::string kStamp = os::LongDateShortTimeText(kWhen);

// ------------------------------------------------------------ status rules

struct StatusCase {
    // One row is the current status, the action, whether the message has attachments and whether
    // the queue cursor's rules apply, followed by the expected decision.
    int status;
    int action;
    bool attach;
    bool temp;
    int expect;       // -1: untouched
    const char *text; // action text of the audit line
};

TEST(StatusRules, EveryTransition)
{
    // Statuses 1 and 3 are for messages without attachments, 2 and 4 for those with, so the attach
    // flag picks the result when a message is read or marked unread. Statuses 13 to 15 do not
    // change under the ordinary rules, but 13 and 15 can be viewed under the queue cursor's. An
    // empty text is not the same as an untouched message: a reply on status 8 keeps the 8 and
    // still yields a decision.
    const StatusCase cases[] = {
        // viewing (3)
        {1, 3, false, false, 3, "Read"},
        {1, 3, true, false, 4, "Read"},
        {2, 3, true, false, 4, "Read"},
        {8, 3, false, false, -1, ""},
        {3, 3, false, false, -1, ""},
        {4, 3, true, false, -1, ""},
        {11, 3, false, false, -1, ""},
        {12, 3, false, false, -1, ""},
        {0, 3, false, false, 3, "Read"},
        {99, 3, false, false, 3, "Read"},
        // mark read (20)
        {11, 20, false, false, 3, "Read"},
        {11, 20, true, false, 4, "Read"},
        {3, 20, false, false, 3, "Read"},
        {4, 20, true, false, 4, "Read"},
        {4, 20, false, false, 3, "Read"},
        {5, 20, false, false, -1, ""},
        {8, 20, false, false, -1, ""},
        // mark unread (1)
        {3, 1, false, false, 1, ""},
        {4, 1, true, false, 2, ""},
        {5, 1, false, false, 1, ""},
        {1, 1, false, false, -1, ""},
        // replied, forwarded, redirected
        {3, 5, false, false, 5, "Marked as replyed"},
        {1, 6, false, false, 6, "Marked as forwarded"},
        {11, 7, false, false, 7, "Marked as redirected"},
        {6, 5, false, false, 5, "Marked as replyed"},
        {8, 5, false, false, 8, ""},
        {9, 6, false, false, 9, ""},
        {12, 7, false, false, 12, ""},
        {5, 5, false, false, -1, ""},
        // printed, other actions
        {3, 22, false, false, 3, "Message printed"},
        {5, 22, false, false, 5, "Message printed"},
        {3, 11, false, false, 11, ""},
        {3, 13, false, false, 13, ""},
        {3, 15, false, false, 15, ""},
        // frozen statuses
        {13, 3, false, false, -1, ""},
        {14, 20, false, false, -1, ""},
        {15, 1, false, false, -1, ""},
        {13, 22, false, false, -1, ""},
        // the queue cursor's rules
        {4, 3, true, true, 4, "Read"},
        {3, 3, false, true, -1, ""},
        {4, 3, false, true, 3, "Read"},
        {5, 3, false, true, -1, ""},
        {12, 3, false, true, -1, ""},
        {13, 3, false, true, 3, "Read"},
        {15, 3, true, true, 4, "Read"},
        {14, 3, false, true, -1, ""},
        {3, 22, false, true, 22, ""},
        {3, 21, false, true, 21, ""},
    };
    for (const StatusCase &c : cases) {
        auto got = DecideStatus(c.status, c.action, c.attach, c.temp);
        SCOPED_TRACE(testing::Message() << "status " << c.status << " action " << c.action
                                        << " attach " << c.attach << " temp " << c.temp);
        // No value means that nothing may be written. This differs from a decision that keeps the
        // status: marking a status 3 message as read gives 3 again, with the text "Read".
        if (c.expect < 0) {
            EXPECT_FALSE(got.has_value());
        } else {
            // The result is dereferenced below, so the test has to stop here if it is empty.
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(got->NewStatus, c.expect);
            EXPECT_EQ(got->ActionText, c.text);
        }
    }
}

// An empty mail table in a scratch home with a cursor on it. The tests rely on AddMail leaving the
// cursor on the message it added.
class StatusOnTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeMailData(home.Data());
        OpenOn(c, home.Data(), "maildata.dbf");
    }
    ScratchHome home;
    xb::Cursor c;
};

TEST_F(StatusOnTable, AppliesTheActionWithOneAuditLine)
{
    // Every message starts with its NEW flag set, so a cleared flag shows that the action was
    // taken. A line that starts with " by jo" comes from an action whose text is empty.
    struct Case {
        Mail mail;
        int action;
        int expect;
        std::string line; // "" none
    } cases[] = {
        {{1, "Work", "In Box", "a", "s", "", "Received: x\r\n", true},
         3,
         3,
         "Read by jo - " + kStamp},
        {{1, "Work", "In Box", "a", "s", "/tmp/file.zip\r\n", "", true},
         3,
         4,
         "Read by jo - " + kStamp},
        {{8, "Work", "In Box", "a", "s", "", "", true}, 5, 8, " by jo - " + kStamp},
        {{4, "Work", "In Box", "a", "s", "x\r\n", "", true}, 1, 2, " by jo - " + kStamp},
        {{5, "Work", "In Box", "a", "s", "", "", true}, 20, 5, ""},
        {{14, "Work", "Sent Mail", "a", "s", "", "", true}, 3, 14, ""},
        {{3, "Work", "In Box", "a", "s", "", "", true}, 22, 3, "Message printed by jo - " + kStamp},
    };
    for (const Case &k : cases) {
        // Kept so that the audit line can be checked as an addition at the end of the existing
        // header.
        const std::string before = k.mail.header;
        AddMail(c, k.mail);
        const bool changed = ApplyStatusAction(c, k.action, false, "jo", kWhen);
        SCOPED_TRACE(k.line);
        // The return value, the status, the flag and the header have to agree: either all show the
        // action, or the record stays as it was.
        EXPECT_EQ(changed, !k.line.empty());
        EXPECT_EQ(c.GetInteger("STATUS"), k.expect);
        EXPECT_EQ(c.GetLogical("NEW"), k.line.empty()); // cleared by every action taken
        EXPECT_EQ(c.GetMemo("HEADER"), k.line.empty() ? before : before + k.line + "\r\n");
    }
}

TEST_F(StatusOnTable, NothingAtTheEndOfTheView)
{
    AddMail(c, {});
    // No record matches, so the view is empty and the cursor is at its end from the start.
    c.Query("STATUS=999");
    EXPECT_TRUE(c.Eof());
    EXPECT_FALSE(ApplyStatusAction(c, 3, false, "jo", kWhen));
    c.Query("");
    c.GoBottom();
    c.Skip(); // past the last record
    // Here the table has a record but the cursor has moved past it. The action must not fall back
    // on the last message.
    EXPECT_FALSE(ApplyStatusAction(c, 3, false, "jo", kWhen));
    c.GoTop();
    EXPECT_EQ(c.GetInteger("STATUS"), 1);
    EXPECT_EQ(c.GetMemo("HEADER"), "");
}

TEST_F(StatusOnTable, ViewingTwiceWritesOneLine)
{
    AddMail(c, {});
    EXPECT_TRUE(ApplyStatusAction(c, saRead, false, "jo", kWhen));
    // The first view set the status to 3, and viewing a message in status 3 decides nothing.
    // Marking it read does yield a decision for status 3, hence the second line in the header.
    EXPECT_FALSE(ApplyStatusAction(c, saRead, false, "jo", kWhen));
    EXPECT_TRUE(ApplyStatusAction(c, saMarkRead, false, "jo", kWhen)); // again "Read"
    EXPECT_EQ(c.GetMemo("HEADER"),
              "Read by jo - " + kStamp + "\r\nRead by jo - " + kStamp + "\r\n");
}

// Two users act on one message at once. The second one's action starts while
// the first one holds the record (its decision already made, its audit line
// about to be written): it waits for the lock and decides from what the first
// one committed, so neither the first one's status nor its audit line is lost.
TEST(StatusTwoUsers, TheSecondActionSeesTheFirst)
{
    // The expected status follows from running both actions in turn. For "view, then forward" it
    // goes from 1 to 3 and then to 6. In "reply, then view" bob finds status 5, which viewing
    // leaves alone, so he changes nothing.
    struct Case {
        const char *what;
        int first, second; // actions of ann, then bob
        bool secondChanges;
        int status;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"reply, then view",
         saReplied,
         saRead,
         false,
         5,
         {"Received: x", "Marked as replyed by ann - " + kStamp}},
        {"view, then forward",
         saRead,
         saForwarded,
         true,
         6,
         {"Received: x", "Read by ann - " + kStamp, "Marked as forwarded by bob - " + kStamp}},
        {"forward, then mark unread",
         saForwarded,
         saMarkUnread,
         true,
         1,
         {"Received: x", "Marked as forwarded by ann - " + kStamp, " by bob - " + kStamp}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ScratchHome home;
        MakeMailData(home.Data());
        {
            // The block closes this cursor before the second process starts, so neither user works
            // through it.
            xb::Cursor c;
            OpenOn(c, home.Data(), "maildata.dbf");
            Mail m;
            m.header = "Received: x\r\n";
            AddMail(c, m);
        }
        testsupport::OtherProcess bob([&](testsupport::OtherProcess &self) {
            // Set in bob's own process. The wait has to outlast the time ann holds the record, or
            // his action would fail instead of waiting.
            xb::SetLockWait(30000);
            xb::Cursor c;
            OpenOn(c, home.Data(), "maildata.dbf"); // on the message, as it was
            if (c.Eof())
                return 1;
            // Tells the test that bob has the record open in its old state. He then waits for 'g',
            // so his action cannot start before ann holds the lock.
            self.Send('r');
            if (self.Receive() != 'g')
                return 2;
            self.Send('t');
            // The exit code carries the result: 10 for changed and 11 for unchanged. The codes 1
            // and 2 above mean that the set-up went wrong.
            return ApplyStatusAction(c, k.second, false, "bob", kWhen) ? 10 : 11;
        });
        // Ann may not begin until bob has opened the table, or he would see her change from the
        // start and the test would prove nothing.
        ASSERT_EQ(bob.Receive(), 'r');
        bool armed = true;
        xb::Cursor ann;
        OpenOn(ann, home.Data(), "maildata.dbf");
        const std::string table = ann.File()->Path();
        // Worked out beforehand, so that the callback can recognise a process waiting for exactly
        // this record's lock.
        const std::int64_t recordLock = ann.File()->RecordLockAt(ann.RecNo());
        // Ann's first write (her audit line's memo): she holds the record and
        // has decided.
        xb::SetWriteFault([&](const std::string &, std::size_t) {
            // The callback runs on further writes too, but the exchange with bob may happen once.
            // The flag is cleared first, so a later write passes straight through.
            if (armed) {
                armed = false;
                bob.Send('g');
                EXPECT_EQ(bob.Receive(), 't');
                // Bob runs into the record's lock.
                EXPECT_TRUE(testsupport::WaitForLockWaiter(table, recordLock))
                    << "bob never waited for the record";
            }
            // Zero lets the write go ahead. Ann then finishes her action, releases the record, and
            // bob's waiting action continues.
            return 0;
        });
        EXPECT_TRUE(ApplyStatusAction(ann, k.first, false, "ann", kWhen));
        // The callback refers to local variables of this round, so it has to be removed before
        // they go out of scope.
        xb::SetWriteFault(nullptr);
        // If the callback had not run, bob would not have been let in during ann's write, and the
        // checks below would not cover two actions at once.
        EXPECT_FALSE(armed);
        EXPECT_EQ(bob.Finish(), k.secondChanges ? 10 : 11);

        // Bob wrote through another process, so ann's cursor has to read the record again.
        ann.Refresh();
        EXPECT_EQ(ann.GetInteger("STATUS"), k.status);
        // Compares the whole header, so a lost line, a doubled line or the wrong order would all
        // show.
        EXPECT_EQ(ms::SplitLines(ann.GetMemo("HEADER")), k.lines);
    }
}

// ------------------------------------------------------------------ filters

TEST(Filter, TextsOfEveryView)
{
    SetStartFilter("In Box");
    EXPECT_EQ(CurQuery, "STATUS<13.and.mbox=\"In Box\"");

    // The tree compares accounts with "=", the selector further down with "==". A folder name
    // containing both kinds of quotation mark is put in square brackets, since either quote would
    // end the literal too early.
    struct Case {
        const char *node;
        const char *selector;
        const char *query;
    } cases[] = {
        {"In Box", "<All Accounts>", "STATUS<13.and.mbox=\"In Box\""},
        {"In Box", "Work", "Upper(ACCOUNT)=\"WORK\".and.STATUS<13.and.mbox=\"In Box\""},
        {"Unread Mail", "<All Accounts>", "status=1"},
        {"Follow Up", "work", "Upper(ACCOUNT)=\"WORK\".and.status=11"},
        {"Outgoing", "<All Accounts>", "status=10"},
        {"Sent Mail", "<All Accounts>", "status=14"},
        {"Trash", "<ALL ACCOUNTS>", "status=13"},
        {"Kept Mail", "<All Accounts>", "status=15"},
        {"Drafts", "<All Accounts>", "mbox=\"Drafts\""},
        {"Projects", "Home", "Upper(ACCOUNT)=\"HOME\".and.mbox=\"Projects\""},
        {"Bob's \"best\"", "<All Accounts>", "mbox=[Bob's \"best\"]"},
    };
    for (const Case &k : cases) {
        ASSERT_TRUE(SetTreeFilter(k.node, k.selector));
        EXPECT_EQ(CurQuery, k.query) << k.node;
        // The query is kept in three parts as well as in one piece, and after a tree click the
        // parts joined must give the whole.
        EXPECT_EQ(CurQuery, QueryPart1 + QueryPart2 + QueryPart3);
    }

    // "Folders" itself changes nothing.
    SetTreeFilter("Drafts", "<All Accounts>");
    EXPECT_FALSE(SetTreeFilter("Folders", "Work"));
    EXPECT_EQ(CurQuery, "mbox=\"Drafts\"");

    // The selector: one account lists its live mail of every folder.
    SetTreeFilter("In Box", "<All Accounts>");
    SetAccountFilter("Work");
    // The mailbox condition is missing from the query but stays in QueryPart3. That is how
    // SetAllAccountsFilter can bring the In Box view back afterwards.
    EXPECT_EQ(CurQuery, "Upper(ACCOUNT)==\"WORK\".and.STATUS<13");
    EXPECT_EQ(QueryPart3, ".and.mbox=\"In Box\"");
    SetAllAccountsFilter();
    EXPECT_EQ(CurQuery, "STATUS<13.and.mbox=\"In Box\"");
}

class FilterOnTable : public StatusOnTable {
protected:
    void SetUp() override
    {
        // The base class creates the table and opens the cursor, so it has to run before messages
        // are added.
        StatusOnTable::SetUp();
        // The number at the end of each line is the record number, which the expected lists of the
        // next test refer to.
        AddMail(c, MailOf(1, "Work", "In Box"));     // 1
        AddMail(c, MailOf(3, "Work2", "In Box"));    // 2
        AddMail(c, MailOf(11, "Work", "Projects"));  // 3
        AddMail(c, MailOf(13, "Work", "Trash"));     // 4
        AddMail(c, MailOf(14, "Home", "Sent Mail")); // 5
        AddMail(c, MailOf(9, "Home", "Drafts"));     // 6
        AddMail(c, MailOf(1, "Home", "In Box"));     // 7
        AddMail(c, MailOf(15, "Work2", "In Box"));   // 8
        AddMail(c, MailOf(10, "Work", "Outgoing"));  // 9
        AddMail(c, MailOf(3, "A\"B'C]", "In Box"));  // 10
    }
    // Applies the current query to the cursor and returns the record numbers it lets through, in
    // order.
    std::vector<std::uint32_t> View()
    {
        c.Query(CurQuery);
        return Walk(c);
    }
};

TEST_F(FilterOnTable, EveryViewSelectsItsRecords)
{
    using V = std::vector<std::uint32_t>;
    SetStartFilter("In Box");
    // Record 8 is also in the In Box but has status 15, and the view takes only statuses below 13.
    EXPECT_EQ(View(), (V{1, 2, 7, 10}));
    // The last case uses an account name with a double quote, an apostrophe and a closing bracket,
    // so no single kind of delimiter could hold it. It must still find record 10.
    struct Case {
        const char *node;
        const char *selector;
        V records;
    } cases[] = {
        {"In Box", "<All Accounts>", {1, 2, 7, 10}},
        {"In Box", "Work", {1, 2}}, // a tree click takes every name beginning with it
        {"Unread Mail", "<All Accounts>", {1, 7}},
        {"Follow Up", "<All Accounts>", {3}},
        {"Outgoing", "Work", {9}},
        {"Sent Mail", "<All Accounts>", {5}},
        {"Trash", "<All Accounts>", {4}},
        {"Kept Mail", "Work2", {8}},
        {"Drafts", "<All Accounts>", {6}},
        {"Projects", "<All Accounts>", {3}},
        {"In Box", "A\"B'C]", {10}},
    };
    for (const Case &k : cases) {
        SetTreeFilter(k.node, k.selector);
        EXPECT_EQ(View(), k.records) << k.node << " / " << k.selector;
    }

    // The selector's condition is exact: Work, not Work2.
    SetTreeFilter("In Box", "<All Accounts>");
    SetAccountFilter("work");
    // One account across all folders: 1, 3 and 9 are Work's messages with a status below 13.
    // Record 4 has status 13, and records 2 and 8 belong to Work2.
    EXPECT_EQ(View(), (V{1, 3, 9}));
    SetAccountFilter("Work2");
    EXPECT_EQ(View(), (V{2}));
    SetAccountFilter("A\"B'C]");
    EXPECT_EQ(View(), (V{10}));
    SetAllAccountsFilter();
    EXPECT_EQ(View(), (V{1, 2, 7, 10}));
}

// The selector takes the account with that whole name, in any letter case
// (account names are compared upper-cased everywhere): never one that only
// begins with it.
TEST_F(StatusOnTable, AccountSelectorTakesTheWholeNameOnly)
{
    using V = std::vector<std::uint32_t>;
    AddMail(c, MailOf(1, "Work", "In Box"));   // 1
    AddMail(c, MailOf(1, "Work X", "In Box")); // 2
    AddMail(c, MailOf(1, "work", "In Box"));   // 3
    // "Wor" is shorter than the stored names and "Work X Y" longer than all of them, so a match on
    // a common beginning would show in either direction.
    struct Case {
        const char *selector;
        V records;
    } cases[] = {
        {"Work", {1, 3}}, {"Work X", {2}}, {"work", {1, 3}},
        {"WORK X", {2}},  {"Wor", {}},     {"Work X Y", {}},
    };
    for (const Case &k : cases) {
        SetAccountFilter(k.selector);
        c.Query(CurQuery);
        EXPECT_EQ(Walk(c), k.records) << k.selector;
    }
}

// ------------------------------------------------------------- folders.dat

TEST(FolderList, SortedNamesOrUnchangedWithoutTheFile)
{
    ScratchHome home;
    std::vector<std::string> list = {"old"};
    // A missing file is reported and leaves the caller's list alone, so "old" survives.
    EXPECT_FALSE(LoadFolderList(home.Data() + "folders.dat", list));
    EXPECT_EQ(list, (std::vector<std::string>{"old"}));
    {
        // The file is written with different capitals from the name asked for, so it has to be
        // found without regard to case.
        std::ofstream f(home.Data() + "Folders.DAT", std::ios::binary);
        f << "b\r\nProjects\r\n\r\na\r\nZoo\n";
    }
    EXPECT_TRUE(LoadFolderList(home.Data() + "folders.dat", list));
    // The old entry is replaced, the empty line dropped, and both kinds of line end accepted.
    // Sorting ignores case, as "b" comes before "Projects".
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "Projects", "Zoo"}));
}

TEST(FolderTree, FixedNodesInOrder)
{
    const char *names[] = {"In Box",    "Unread Mail", "Follow Up", "Sent Mail", "Trash",
                           "Kept Mail", "Outgoing",    "Drafts",    "Folders"};
    for (int i = 0; i < 9; ++i) {
        EXPECT_STREQ(kFixedFolderNodes[i].Text, names[i]);
        EXPECT_EQ(kFixedFolderNodes[i].ImageIndex, i);
        // For the first eight nodes the image stays the same when selected. The last, "Folders",
        // changes from image 8 to 9.
        EXPECT_EQ(kFixedFolderNodes[i].SelectedIndex, i == 8 ? 9 : i);
    }
}

} // namespace
