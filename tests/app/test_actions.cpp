// Commands on messages, driven without a window: the record commands and
// their questions, the group commands over views that change while they
// walk, printing through a scripted printer, saving and decoding, the kill
// list, the address book and the user-folder file.
#include "app/actions.h"
#include "app/helpers.h"
#include "app/mailstatus.h"
#include "app/settings.h"
#include "fakewindow.h"
#include "mail/msutils.h"
#include "mailfixture.h"
#include "platform/os/clock.h"
#include "platform/os/datetime.h"
#include "platform/os/filebytes.h"
#include "platform/text/scope.h"
#include "platform/ui/scripteddialogs.h"
#include "platform/ui/scriptedprinter.h"
#include "platform/xbase/xbcursor.h"
#include "support/files.h"
#include "support/otherprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace mailfixture;
using testsupport::Slurp;
using testsupport::Spill;
namespace fs = std::filesystem;

namespace {

// A fixed time handed to the commands, so that stamps can be compared as text: the print test
// expects it as 12/7/2026 3:07pm.
const double kWhen = os::EncodeDateTime(2026, 12, 7, 15, 7, 0);

// Two cursors stand on one message table. The commands work on list; writer sets up records, plays
// the other user and reads results back, so a check sees what reached the table and not what list
// remembers. The scratch home is declared first: it is built before anything opens a file in it
// and removed only after both cursors are gone.
class Actions : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitAppDir();
        InitDataDir();
        InitDocDirs();
        InitAttachDir();
        // These globals outlive a test, and one test below changes DefaultFolder, so each test
        // starts by setting them again.
        WindowShown = true;
        DefaultFolder = "In Box";
        MakeMailData(DataDir);
        MakeAccountData(DataDir);
        MakeAddBookData(DataDir);
        OpenOn(list, DataDir, "maildata.dbf");
        OpenOn(writer, DataDir, "maildata.dbf");
    }

    std::uint32_t Add(const Mail &m) { return AddMail(writer, m); }
    // Shows a view and puts the list on a record of it.
    void View(const std::string &query, std::uint32_t recno = 0)
    {
        // With recno 0 the list stays where the query put it, which is also how a view without
        // records is shown.
        list.Query(query);
        if (recno)
            list.Go(recno);
    }
    struct Row {
        int status;
        std::string mbox;
        bool isNew;
        std::string header;
    };
    // Moves writer to the record. A test that goes on to change something through writer has to
    // call Go first.
    Row Read(std::uint32_t recno)
    {
        writer.Go(recno);
        return {int(writer.GetInteger("STATUS")), writer.GetString("MBOX"),
                writer.GetLogical("NEW"), writer.GetMemo("HEADER")};
    }

    ScratchHome home;
    ui::ScriptedDialogs dialogs;
    ui::ScopedDialogs useDialogs{dialogs};
    FakeWindow window;
    xb::Cursor list, writer;
};

// Both questions are compared whole with the dialog's text, so the line break has to stay in the
// order \n\r.
const char *kKeptQuestion =
    "This message has been marked to keep.\n\rAre you sure you want to delete it?";
const char *kAttachQuestion =
    "This message has attached files.\n\rWould you like to delete these files too?";

} // namespace

// ------------------------------------------------------------ record commands

TEST_F(Actions, RecordCommandsTable)
{
    // The last two commands both move a message: one to a caption in angle brackets, the other to
    // a name that is too long for the field.
    enum Cmd { Trash, FollowUp, Keep, Undelete, MoveInBox, MoveLong };
    struct Case {
        Cmd cmd;
        int status;
        const char *mbox;
        bool attach;
        std::vector<ui::MsgResult> answers;
        int newStatus;
        std::string newMbox;
        bool newFlag;      // NEW afterwards (messages start with NEW set)
        const char *audit; // the audit line's beginning; "" none
        const char *asked; // the question asked; "" none
    };
    using R = ui::MsgResult;
    // Forty characters, of which the last row of the table expects 32 to be kept.
    const std::string longName(40, 'x');
    // Each row is one command on a fresh message. Taking follow-up away gives status 3, or 4 when
    // there are attachments, clears NEW and adds a "Read by" line; taking the keep mark away gives
    // 3 even with attachments and leaves NEW alone. Statuses 13, 14 and 15 are not touched by
    // follow-up. Trashing asks about a kept message (15) and about attached files, but not about
    // the files of statuses 14, 10 and 13.
    const Case cases[] = {
        {Trash, 3, "In Box", false, {}, 13, "Trash", true, "", ""},
        {Trash, 13, "Trash", false, {}, 13, "Trash", true, "", ""},
        {Trash, 15, "In Box", false, {R::No}, 15, "In Box", true, "", kKeptQuestion},
        {Trash, 15, "In Box", false, {R::Yes}, 13, "Trash", true, "", kKeptQuestion},
        {Trash, 4, "In Box", true, {R::No}, 13, "Trash", true, "", kAttachQuestion},
        {Trash, 14, "Sent Mail", true, {}, 13, "Trash", true, "", ""},
        {Trash, 10, "Outgoing", true, {}, 13, "Trash", true, "", ""},
        {FollowUp, 3, "In Box", false, {}, 11, "In Box", false, " by jo - ", ""},
        {FollowUp, 11, "Projects", false, {}, 3, "Projects", false, "Read by jo - ", ""},
        {FollowUp, 11, "In Box", true, {}, 4, "In Box", false, "Read by jo - ", ""},
        {FollowUp, 14, "Sent Mail", false, {}, 14, "Sent Mail", true, "", ""},
        {FollowUp, 13, "Trash", false, {}, 13, "Trash", true, "", ""},
        {FollowUp, 15, "In Box", false, {}, 15, "In Box", true, "", ""},
        {Keep, 3, "In Box", false, {}, 15, "In Box", true, "", ""},
        {Keep, 15, "In Box", false, {}, 3, "In Box", true, "", ""},
        {Keep, 13, "Trash", false, {}, 15, "Trash", true, "", ""},
        {Keep, 15, "Trash", true, {}, 3, "Trash", true, "", ""},
        {Undelete, 15, "Trash", false, {}, 3, "In Box", true, "", ""},
        {Undelete, 13, "Trash", true, {}, 3, "In Box", true, "", ""},
        {MoveInBox, 11, "Projects", false, {}, 11, "In Box", true, "", ""},
        {MoveLong, 3, "In Box", false, {}, 3, std::string(32, 'x'), true, "", ""},
    };
    NetUserName = "jo";
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "command " << c.cmd << " on status " << c.status);
        Mail m = MailOf(c.status, "Work", c.mbox);
        // Only a field that is not empty matters here: the row that gets the attachment question
        // answers No, so no file has to exist.
        if (c.attach)
            m.attachment = "/nowhere/a.txt\r\n";
        // Messages of earlier rows stay in the table, so the view is put on this row's own record.
        const std::uint32_t rec = Add(m);
        View("", rec);
        // Without this, Calls[0] would still be the question of an earlier row.
        dialogs.Calls.clear();
        for (R a : c.answers)
            dialogs.MessageAnswers.push_back(a);
        switch (c.cmd) {
        case Trash: SendToTrash(list); break;
        case FollowUp: ToggleFollowUp(list, "jo", kWhen); break;
        case Keep: ToggleKept(list); break;
        case Undelete: UndeleteMessage(list); break;
        case MoveInBox: MoveToFolder(list, "<In Box>"); break;
        case MoveLong: MoveToFolder(list, "<" + longName + ">"); break;
        }
        const Row r = Read(rec);
        EXPECT_EQ(r.status, c.newStatus);
        EXPECT_EQ(r.mbox, c.newMbox);
        EXPECT_EQ(r.isNew, c.newFlag);
        // The audit line is looked for anywhere in the header because its beginning differs
        // between the rows, but there must be exactly one line.
        if (*c.audit) {
            EXPECT_NE(r.header.find(c.audit), std::string::npos) << r.header;
            EXPECT_EQ(ms::SplitLines(r.header).size(), 1u);
        } else {
            EXPECT_EQ(r.header, "");
        }
        if (*c.asked) {
            ASSERT_FALSE(dialogs.Calls.empty());
            EXPECT_EQ(dialogs.Calls[0].Text, c.asked);
            EXPECT_EQ(dialogs.Calls[0].Buttons, ui::MsgButtons::YesNo);
        } else {
            EXPECT_TRUE(dialogs.Calls.empty());
        }
        // An answer left over means that an expected question was never asked; it would also be
        // taken by the next row's question.
        EXPECT_EQ(dialogs.MessageAnswers.size(), 0u);
        EXPECT_EQ(list.State(), xb::CursorState::Browse); // no lock left behind
    }
}

TEST_F(Actions, RecordCommandsDoNothingOnAnEmptyView)
{
    // The only message is a kept one and lies outside the view. A command that acted on it all the
    // same would ask a question or change its status, and both are checked.
    Add(MailOf(15, "Work", "In Box"));
    View("status=1");
    EXPECT_FALSE(SendToTrash(list));
    EXPECT_FALSE(ToggleFollowUp(list, "jo", kWhen));
    EXPECT_FALSE(ToggleKept(list));
    EXPECT_FALSE(UndeleteMessage(list));
    EXPECT_FALSE(MoveToFolder(list, "Projects"));
    EXPECT_TRUE(dialogs.Calls.empty());
    EXPECT_EQ(Read(1).status, 15);
}

TEST_F(Actions, AMessageThatLeavesTheViewGivesWayToTheNext)
{
    for (int i = 0; i < 4; ++i)
        Add(MailOf(3, "Work", "In Box"));
    // Four messages match, and the list starts on the second. Trashing it gives status 13, which
    // the view leaves out, so the list goes on to 3. Follow-up gives 11, which is below 13, so 3
    // stays.
    View("STATUS<13.and.mbox=\"In Box\"", 2);
    EXPECT_TRUE(SendToTrash(list));
    EXPECT_EQ(list.RecNo(), 3u);
    EXPECT_TRUE(ToggleFollowUp(list, "jo", kWhen)); // still in the view: stays
    EXPECT_EQ(list.RecNo(), 3u);
    list.Go(4);
    EXPECT_TRUE(ToggleKept(list)); // the last: the one before it
    EXPECT_EQ(list.RecNo(), 3u);
    // Record 3 leaves for another folder and 4 has left already, so the list goes back to 1, the
    // only one still in the view.
    EXPECT_TRUE(MoveToFolder(list, "Projects"));
    EXPECT_EQ(list.RecNo(), 1u);
    // Undelete also works on a message that is not in the trash: it ends with status 3 in the In
    // Box, still matches the view, and the list does not move.
    EXPECT_TRUE(UndeleteMessage(list));
    EXPECT_EQ(list.RecNo(), 1u);
    EXPECT_TRUE(SendToTrash(list));
    EXPECT_TRUE(list.Eof()); // the view is empty now
    EXPECT_FALSE(SendToTrash(list));
}

TEST_F(Actions, ChangesAreMadeFromTheRecordAsItIsWhenLocked)
{
    // The list read the record before another user kept it.
    const std::uint32_t rec = Add(MailOf(3, "Work", "In Box"));
    // The list has status 3 in hand when writer changes the table to 15. Acting on the old value,
    // the trash command would not ask and the keep command would write 15 instead of 3.
    View("", rec);
    ASSERT_EQ(list.GetInteger("STATUS"), 3);
    writer.Go(rec);
    writer.Edit();
    writer.Replace("STATUS", xb::xbInteger, 15);
    writer.Post();
    // Keeping again gives read; trashing asks about the kept message.
    dialogs.MessageAnswers.push_back(ui::MsgResult::No);
    EXPECT_FALSE(SendToTrash(list));
    EXPECT_EQ(dialogs.Calls.size(), 1u);
    EXPECT_TRUE(ToggleKept(list));
    EXPECT_EQ(Read(rec).status, 3);
    // Follow-up on a message another user just sent to the trash: nothing.
    writer.Go(rec);
    writer.Edit();
    writer.Replace("STATUS", xb::xbInteger, 13);
    writer.Post();
    EXPECT_FALSE(ToggleFollowUp(list, "jo", kWhen));
    EXPECT_EQ(Read(rec).status, 13);
    EXPECT_EQ(Read(rec).header, "");
}

// Another user holds the message when a command on it begins, and changes
// it while the command waits for the lock: the command acts on the message
// as that user left it, not as the list read it.
TEST_F(Actions, ChangesMadeWhileTheCommandWaitsForTheLockCount)
{
    enum Cmd { Trash, FollowUp, Keep };
    using R = ui::MsgResult;
    // Each case pairs the status the list has read with the one found after the wait. The expected
    // results fit only the second: for 15 changed to 3 the old value would bring up the question
    // about a kept message, the new one goes to the trash without asking.
    const struct Case {
        const char *what;
        Cmd cmd;
        int read;      // STATUS as the list read it
        int changedTo; // STATUS the other user writes while the command waits
        std::vector<R> answers;
        bool acts;
        int status;
        std::vector<std::string> asked;
    } cases[] = {
        {"trash a message the other user kept: asked, No",
         Trash,
         3,
         15,
         {R::No},
         false,
         15,
         {kKeptQuestion}},
        {"trash a message the other user un-kept: not asked", Trash, 15, 3, {}, true, 13, {}},
        {"keep a message the other user kept: read again", Keep, 3, 15, {}, true, 3, {}},
        {"follow up a message the other user trashed: nothing", FollowUp, 3, 13, {}, false, 13, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const std::uint32_t rec = Add(MailOf(k.read, "Work", "In Box"));
        // The other user works in a process of its own, forked while this
        // one has the table closed.
        list.Close();
        writer.Close();
        // The two processes take turns by single letters: the child sends h once it holds the
        // record, waits for c, writes and lets go, then sends d. Any letter other than c ends it
        // with 1, while the test expects Finish to give 0.
        testsupport::OtherProcess other([&](testsupport::OtherProcess &self) {
            // Set after the fork, so the long wait applies to the child alone and the commands
            // under test keep their own limit.
            xb::SetLockWait(30000);
            xb::Cursor c;
            OpenOn(c, DataDir, "maildata.dbf");
            c.Go(rec);
            c.Edit(); // holds the message
            self.Send('h');
            if (self.Receive() != 'c')
                return 1;
            c.Replace("STATUS", xb::xbInteger, k.changedTo);
            c.Post(); // and lets it go
            self.Send('d');
            return 0;
        });
        OpenOn(list, DataDir, "maildata.dbf");
        OpenOn(writer, DataDir, "maildata.dbf");
        View("", rec);
        // The child writes nothing before it is sent c, so the old status is certain here, whether
        // or not the child has its lock yet.
        ASSERT_EQ(list.GetInteger("STATUS"), k.read);
        ASSERT_EQ(other.Receive(), 'h');

        // The first time the command waits for the message, the other user
        // changes it and lets it go.
        int waits = 0;
        // Called from inside the command's wait for the lock. Only the first call sends c, and it
        // does not return before d has come, so the change is posted and the lock free when the
        // wait goes on. Returning true keeps the wait going; a request to stop would end the
        // command with EXbaseAborted.
        xb::SetWaitHandler([&] {
            if (waits++ == 0) {
                other.Send('c');
                EXPECT_EQ(other.Receive(), 'd');
            }
            return true;
        });
        // The handler refers to waits and other, which end with this round of the loop. The guard
        // was made after them and so runs before they go, also when a command throws.
        txt::ScopeGuard noHandler([] { xb::SetWaitHandler(nullptr); });
        dialogs.Calls.clear();
        // Assigning, not appending, drops whatever an earlier case left unanswered.
        dialogs.MessageAnswers.assign(k.answers.begin(), k.answers.end());
        bool acted = false;
        switch (k.cmd) {
        case Trash: acted = SendToTrash(list); break;
        case FollowUp: acted = ToggleFollowUp(list, "jo", kWhen); break;
        case Keep: acted = ToggleKept(list); break;
        }
        // Without a wait the record would not have changed under the command, and the case would
        // show nothing.
        EXPECT_GE(waits, 1) << "the command never waited for the other user";
        EXPECT_EQ(other.Finish(), 0);
        EXPECT_EQ(acted, k.acts);
        EXPECT_EQ(Read(rec).status, k.status);
        // All questions are compared as one list, so an extra question fails the case as surely as
        // a missing one.
        std::vector<std::string> asked;
        for (const auto &call : dialogs.Calls)
            asked.push_back(call.Text);
        EXPECT_EQ(asked, k.asked);
    }
}

TEST_F(Actions, FolderNamesFromCaptions)
{
    // Angle brackets are dropped wherever they stand, not only around the whole caption.
    const struct {
        const char *caption;
        std::string folder;
    } cases[] = {
        {"<In Box>", "In Box"},
        {"Projects", "Projects"},
        {"a<b>c", "abc"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FolderOfCaption(c.caption), c.folder) << c.caption;
    // The cut at 32 comes before the trimming: 31 letters, a blank and a z are 33 characters, the
    // cut takes the z, and the blank now at the end goes too, leaving 31.
    EXPECT_EQ(FolderOfCaption(std::string(31, 'y') + " z"), std::string(31, 'y'));
    EXPECT_EQ(FolderOfCaption(std::string(50, 'y')), std::string(32, 'y'));
}

// ------------------------------------------------------- attachments on trash

TEST_F(Actions, TrashDeletesOnlyRegularFilesInsideTheAttachmentsFolder)
{
    const std::string inside = AttachDir + "report.pdf";
    const std::string nested = AttachDir + "sub/deep.txt";
    // This file has to survive three ways of reaching it: by its own path, through a symbolic link
    // in the attachments folder, and by a path that starts with that folder and climbs out with
    // "..".
    const std::string outside = home.Home() + "keep.txt";
    const std::string link = AttachDir + "link.txt";
    fs::create_directories(AttachDir + "sub");
    for (const std::string &f : {inside, nested, outside})
        Spill(f, "data");
    fs::create_symlink(outside, link);
    const std::string escape = AttachDir + "../keep.txt";
    // The list also names a missing file and ends with an empty line. Neither may keep the message
    // from going to the trash.
    const std::string lines = inside + "\r\n" + nested + "\r\n" + outside + "\r\n" + link + "\r\n" +
                              escape + "\r\n" + AttachDir + "missing.txt\r\n\r\n";

    // The files are made once, before the loop, so the one case that deletes them has to come
    // last. Where no question is expected the answer is Yes, so that a question asked by mistake
    // would delete the files and show up.
    struct Case {
        int status;
        ui::MsgResult answer;
        bool asked;
        bool deleted;
    } cases[] = {
        {1, ui::MsgResult::No, true, false},
        {14, ui::MsgResult::Yes, false, false}, // the user's own files
        {12, ui::MsgResult::Yes, false, false},
        {9, ui::MsgResult::Yes, false, false},
        {4, ui::MsgResult::Yes, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        Mail m = MailOf(c.status, "Work", "In Box");
        m.attachment = lines;
        View("", Add(m));
        dialogs.Calls.clear();
        dialogs.MessageAnswers = {c.answer};
        EXPECT_TRUE(SendToTrash(list));
        EXPECT_EQ(dialogs.Calls.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(dialogs.Calls[0].Text, kAttachQuestion);
        }
        // Cases without a question leave their answer behind; it must not wait for a later dialog.
        dialogs.MessageAnswers.clear();
        EXPECT_EQ(fs::exists(inside), !c.deleted);
        EXPECT_EQ(fs::exists(nested), !c.deleted);
        EXPECT_TRUE(fs::exists(outside));
        // Looks at the link itself, where fs::exists would follow it and only tell about the file
        // it points to.
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

// ------------------------------------------------------------- group commands

TEST_F(Actions, MoveAllVisitsTheViewAsItWasOnce)
{
    NetUserName = "jo";
    struct Case {
        const char *query;   // the view
        const char *caption; // the item chosen
        std::vector<Mail> mail;
        std::vector<std::pair<int, std::string>> after;
        std::vector<int> auditLines; // "Read by" lines per record
    };
    // M makes a plain message and MA one with an attachment, which decides whether a new message
    // ends as 3 or 4 once it is read.
    auto M = [](int s, const char *box) { return MailOf(s, "Work", box); };
    auto MA = [](int s, const char *box) {
        Mail m = MailOf(s, "Work", box);
        m.attachment = "/nowhere/a.txt\r\n";
        return m;
    };
    // Between them the cases cover records that still match the view after the move, records that
    // leave it, and records that refuse to move. Status 1 becomes 3 and status 2 with an
    // attachment becomes 4, each with one "Read by" line; messages already at 3 or 11 get none.
    // Moving to Follow Up writes 11 and the line, while moving to the trash writes 13 and no line.
    const Case cases[] = {
        // The In Box to itself: new ones read, all stay; the walk ends.
        {"STATUS<13.and.mbox=\"In Box\"",
         "<In Box>",
         {M(1, "In Box"), MA(2, "In Box"), M(3, "In Box"), M(11, "In Box")},
         {{3, "In Box"}, {4, "In Box"}, {3, "In Box"}, {11, "In Box"}},
         {1, 1, 0, 0}},
        // Unread to Follow Up: each leaves the view as it is moved.
        {"status=1",
         "Follow Up",
         {M(1, "In Box"), M(1, "Projects"), M(1, "In Box")},
         {{11, "Follow Up"}, {11, "Follow Up"}, {11, "Follow Up"}},
         {1, 1, 1}},
        // Sent mail stays where it is.
        {"status=14",
         "Projects",
         {M(14, "Sent Mail"), M(14, "Sent Mail")},
         {{14, "Sent Mail"}, {14, "Sent Mail"}},
         {0, 0}},
        // To the trash; a record of another view is not touched.
        {"mbox=\"Projects\"",
         "Trash",
         {M(3, "Projects"), M(5, "Projects"), M(3, "In Box")},
         {{13, "Trash"}, {13, "Trash"}, {3, "In Box"}},
         {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        list.Query("");
        // There is no Skip in this loop: it ends because Delete takes the record out of the view
        // and the list goes on to the next. A Skip would pass over every other record.
        for (list.GoTop(); !list.Eof();)
            list.Delete();
        std::vector<std::uint32_t> recs;
        for (const Mail &m : c.mail)
            recs.push_back(Add(m));
        View(c.query);
        // The window serves all cases and its counters keep growing, so the checks below compare
        // with the values from before the command.
        const int holds = window.holds, refreshes = window.refreshes;
        MoveAllToFolder(list, c.caption, window, "jo", kWhen);
        for (std::size_t i = 0; i < recs.size(); ++i) {
            const Row r = Read(recs[i]);
            EXPECT_EQ(r.status, c.after[i].first) << i;
            EXPECT_EQ(r.mbox, c.after[i].second) << i;
            int reads = 0;
            // The comparison gives 0 or 1, so the sum counts the lines that begin with the audit
            // text.
            for (const std::string &l : ms::SplitLines(r.header))
                reads += l.rfind("Read by jo - ", 0) == 0;
            EXPECT_EQ(reads, c.auditLines[i]) << i;
        }
        // The whole walk is one hold and one refresh, however many messages it moves, and the hold
        // is given back at the end.
        EXPECT_EQ(window.holds, holds + 1);
        EXPECT_EQ(window.busy, 0);
        EXPECT_EQ(window.refreshes, refreshes + 1);
        EXPECT_FALSE(list.ControlsDisabled());
        // The list returns to the default view.
        EXPECT_EQ(CurQuery, "STATUS<13.and.mbox=\"In Box\"");
        EXPECT_EQ(list.QueryText(), CurQuery);
        EXPECT_EQ(QueryPart1, "");
    }
}

TEST_F(Actions, SendAllToTrashWritesEachOnceAndShowsProgress)
{
    // Records 1 and 3 are kept messages in the In Box, 2 and 4 are in the trash already. All four
    // still match the view after being written, so a walk that went on until the view was empty
    // would never end.
    for (int i = 0; i < 4; ++i)
        Add(MailOf(i % 2 ? 13 : 15, "Work", i % 2 ? "Trash" : "In Box"));
    Add(MailOf(3, "Work", "In Box"));
    // Differs from the fixture's folder, to show that the view restored at the end is built from
    // this setting.
    DefaultFolder = "Projects";
    View("status=13.or.status=15");
    // The count takes in the two messages that were in the trash before.
    EXPECT_EQ(SendAllToTrash(list, window), 4);
    for (std::uint32_t r = 1; r <= 4; ++r) {
        EXPECT_EQ(Read(r).status, 13);
        EXPECT_EQ(Read(r).mbox, "Trash");
    }
    EXPECT_EQ(Read(5).status, 3);
    // The bar starts at 0, moves by a quarter for each of the four records and is set back to 0
    // when the work is done.
    EXPECT_EQ(window.progressLog, (std::vector<int>{0, 25, 50, 75, 100, 0}));
    EXPECT_EQ(window.idlePasses, 4);
    EXPECT_EQ(window.busy, 0);
    EXPECT_TRUE(dialogs.Calls.empty()); // kept messages are not asked about
    EXPECT_EQ(list.QueryText(), "STATUS<13.and.mbox=\"Projects\"");

    // An empty view: nothing to do, and the default view again.
    View("status=1");
    window.progressLog.clear();
    EXPECT_EQ(SendAllToTrash(list, window), 0);
    // With no records only the first and the last 0 remain.
    EXPECT_EQ(window.progressLog, (std::vector<int>{0, 0}));
}

TEST_F(Actions, GroupCommandsSkipRecordsDeletedWhileTheyWalk)
{
    for (int i = 0; i < 3; ++i)
        Add(MailOf(3, "Work", "In Box"));
    View("");
    // Another user deletes the second message while the first is written.
    struct DeletingWindow : FakeWindow {
        xb::Cursor *other = nullptr;
        void ProcessMessages() override
        {
            // The base class counts the pass first, so idlePasses is 1 during the first call, when
            // one message has been written and the second has not been reached.
            FakeWindow::ProcessMessages();
            if (idlePasses == 1) {
                other->Go(2);
                other->Delete();
            }
        }
    } w;
    w.other = &writer;
    EXPECT_EQ(SendAllToTrash(list, w), 2);
    // The progress still counts three records, the deleted one included, while the result counts
    // the two that were written. The shares are rounded down: 100/3 gives 33 and 200/3 gives 66.
    EXPECT_EQ(w.progressLog, (std::vector<int>{0, 33, 66, 100, 0}));
    EXPECT_EQ(Read(1).status, 13);
    EXPECT_EQ(Read(3).status, 13);
    // Going to a deleted record leaves the cursor at the end, which shows that the command did not
    // bring it back.
    writer.Go(2);
    EXPECT_TRUE(writer.Eof());
}

// ------------------------------------------------------------------- printing

TEST_F(Actions, PrintGoesThroughTheChannelAndAddsOneAuditLine)
{
    Mail m = MailOf(5, "Work", "Projects");
    m.name = "Ann <ann@example.com>";
    m.subject = "Plans";
    const std::uint32_t rec = Add(m);
    writer.Go(rec);
    writer.Edit();
    // AddMail does not fill in the date, so it is written here for the heading to show.
    writer.Replace("DATE_TIME", xb::xbCharacter, "12/1/2026 9:15am");
    writer.Post();
    View("", rec);
    // An empty line and one of 1500 characters: the first has to keep its place on the paper, the
    // second is cut to 1023.
    const std::vector<std::string> viewer = {"First line", "", std::string(1500, 'w')};

    ui::ScriptedPrinter printer;
    // The File menu asks first: Cancel prints nothing.
    EXPECT_FALSE(PrintMessage(list, viewer, printer, true, "jo", kWhen));
    EXPECT_EQ(printer.Dialogs, 1);
    EXPECT_TRUE(printer.Documents.empty());

    printer.DialogAnswers = {true};
    EXPECT_TRUE(PrintMessage(list, viewer, printer, true, "jo", kWhen));
    ASSERT_EQ(printer.Documents.size(), 1u);
    const ui::ScriptedPrinter::Document &d = printer.Documents[0];
    EXPECT_EQ(d.Font, "Courier New");
    EXPECT_EQ(d.PointSize, 10);
    EXPECT_TRUE(d.Closed);
    // The heading and the closing lines are bold, the text of the message is not. Text gets a
    // margin of three blanks, also when the line is empty; the spacing lines around it are a
    // single blank.
    const std::vector<std::pair<std::string, bool>> expect = {
        {" ", true},
        {" ", true},
        {"   Tarrow E-Mail Message - Printed: 12/7/2026 3:07pm", true},
        {"   Account: Work  Mail Folder: Projects", true},
        {"      From: Ann <ann@example.com>", true},
        {"   Subject: Plans", true},
        {"      Date: 12/1/2026 9:15am", true},
        {" ", false},
        {"   First line", false},
        {"   ", false},
        {"   " + std::string(1023, 'w'), false},
        {" ", true},
        {" ", true},
        {"   <End of Message>", true},
    };
    // Has to stop the test on a mismatch, because the loop below uses the expected size to index
    // the printed lines.
    ASSERT_EQ(d.Lines.size(), expect.size());
    for (std::size_t i = 0; i < expect.size(); ++i) {
        EXPECT_EQ(d.Lines[i].Text, expect[i].first) << i;
        EXPECT_EQ(d.Lines[i].Bold, expect[i].second) << i;
    }

    // The toolbar prints at once.
    EXPECT_TRUE(PrintMessage(list, viewer, printer, false, "jo", kWhen));
    // Still 2, one for each call that asked first: the third call opened no dialog.
    EXPECT_EQ(printer.Dialogs, 2);
    EXPECT_EQ(printer.Documents.size(), 2u);

    const Row r = Read(rec);
    EXPECT_EQ(r.status, 5);
    const ms::StringList audit = ms::SplitLines(r.header);
    // Two documents were printed, and the cancelled attempt left no line.
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(audit[0].rfind("Message printed by jo - ", 0), 0u);
}

TEST_F(Actions, FailedPrintClosesTheChannelAndWritesNoAuditLine)
{
    const std::uint32_t rec = Add(MailOf(3, "Work", "In Box"));
    View("", rec);
    // The printer fails once on opening, once at a line in the middle and once on closing. Even
    // the last writes no audit line, so the line has to come after a successful close.
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        // A new printer for each round, so that no failure setting or document carries over.
        ui::ScriptedPrinter printer;
        printer.FailOpen = mode == 0;
        printer.FailAtLine = mode == 1 ? 4 : -1;
        printer.FailClose = mode == 2;
        EXPECT_THROW(PrintMessage(list, {"x"}, printer, false, "jo", kWhen), ui::EPrintError);
        EXPECT_FALSE(printer.IsOpen());
        if (mode == 1) {
            EXPECT_TRUE(printer.Documents.at(0).Aborted);
        }
        EXPECT_EQ(Read(rec).header, "");
    }
}

// ---------------------------------------------------------------- save, decode

TEST_F(Actions, SaveWritesTheBodyWhereTheUserChose)
{
    const std::uint32_t rec = Add(MailOf(3, "Work", "In Box"));
    writer.Go(rec);
    writer.Replace("BODY", xb::xbMemo, "Line one\r\nLine two\r\n");
    View("", rec);

    // With no file name scripted the save dialog counts as cancelled.
    EXPECT_EQ(SaveBodyToFile(list), std::nullopt); // cancelled
    ASSERT_EQ(dialogs.Calls.size(), 1u);
    EXPECT_EQ(dialogs.Calls[0].Kind, ui::DialogKind::SaveFile);
    EXPECT_EQ(dialogs.Calls[0].File.DefaultExt, "txt");
    EXPECT_EQ(dialogs.Calls[0].File.Filter, "Text File|*.txt");
    EXPECT_TRUE(dialogs.Calls[0].File.OverwritePrompt);

    const std::string file = DocDir + "saved.txt";
    // The old text is longer than the new, so a save that wrote over it without cutting the file
    // would leave a tail behind.
    Spill(file, "older and longer text");
    dialogs.SaveAnswers.push_back(file);
    EXPECT_EQ(SaveBodyToFile(list), file);
    EXPECT_EQ(Slurp(file), "Line one\r\nLine two\r\n");
    EXPECT_EQ(fs::directory_iterator(DocDir)->path().filename(), "saved.txt"); // no scratch file

    // A folder that cannot be written: an error, nothing else written.
    dialogs.SaveAnswers.push_back(home.Home() + "no/such/folder/x.txt");
    EXPECT_THROW(SaveBodyToFile(list), os::EFileError);
}

TEST_F(Actions, DecodeDeciphersWhatTheComposerEnciphered)
{
    // An empty line and bytes above 127 have to come through as well. The hex escape ends before
    // the t, which is not a hex digit.
    const std::vector<std::string> plain = {"Meet at noon.", "", "Bring the key: \xe9t\xe9."};
    ms::StringList cipher;
    for (const std::string &l : plain)
        cipher.push_back(CryptLine(l, "Secret"));
    // One record has status 8 and the enciphered lines in EBODY; the other is an ordinary message
    // with status 3.
    Mail m = MailOf(8, "Work", "In Box");
    const std::uint32_t rec = Add(m);
    writer.Go(rec);
    writer.Replace("EBODY", xb::xbMemo, ms::JoinLines(cipher));
    const std::uint32_t plainRec = Add(MailOf(3, "Work", "In Box"));

    int asked = 0;
    // Makes the callback that asks for the pass phrase and counts its calls. The answer is
    // captured by value because the parameter is gone by the time the callback runs.
    auto phrase = [&](std::optional<std::string> answer) {
        return [&asked, answer] {
            ++asked;
            return answer;
        };
    };
    View("", rec);
    EXPECT_EQ(DecodeMessage(list, phrase("Secret")), ms::JoinLines(plain));
    EXPECT_EQ(DecodeMessage(list, phrase("SECRET")), ms::JoinLines(plain)); // case is not kept
    EXPECT_NE(DecodeMessage(list, phrase("wrong")), ms::JoinLines(plain));
    // An empty phrase is treated like a cancelled question: no text comes back and no message is
    // shown.
    EXPECT_EQ(DecodeMessage(list, phrase("")), std::nullopt);
    EXPECT_EQ(DecodeMessage(list, phrase(std::nullopt)), std::nullopt);
    EXPECT_EQ(asked, 5);
    EXPECT_TRUE(dialogs.Calls.empty());
    EXPECT_EQ(Read(rec).status, 8); // nothing written

    View("", plainRec);
    EXPECT_EQ(DecodeMessage(list, phrase("Secret")), std::nullopt);
    // Still 5: a message that is not encrypted is turned down before the user is asked for a
    // phrase.
    EXPECT_EQ(asked, 5);
    ASSERT_EQ(dialogs.Calls.size(), 1u);
    EXPECT_EQ(dialogs.Calls[0].Text, "Not encrypted");
    EXPECT_EQ(dialogs.Calls[0].Caption, "Tarrow Message");
}

// -------------------------------------------------- kill list and address book

TEST_F(Actions, AccountsAreFoundByTheirWholeName)
{
    xb::Cursor accounts;
    OpenOn(accounts, DataDir, "acctdata.dbf");
    // The longer name is stored before the one it begins with, so a search that stopped at the
    // first matching beginning would find Work2 when asked for Work.
    for (const char *n : {"Work2", "Work", "Home", "Workshop"}) {
        accounts.Append();
        accounts.Replace("ACCT_NAME", xb::xbCharacter, n);
        accounts.Post();
    }
    // The result must not depend on the order the cursor is in.
    for (int order : {0, 1}) {
        accounts.SetOrder(order);
        // Letter case and a blank at the end do not count, but a mere beginning such as Wor or
        // Works finds nothing, and neither does an empty name.
        const struct {
            const char *name;
            const char *found;
        } cases[] = {
            {"Work", "Work"},         {"WORK", "Work"},   {"work2", "Work2"}, {"Wor", nullptr},
            {"Workshop", "Workshop"}, {"Works", nullptr}, {"", nullptr},      {"Home ", "Home"},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(::testing::Message() << order << " " << c.name);
            EXPECT_EQ(FindAccountExact(accounts, c.name), c.found != nullptr);
            if (c.found) {
                EXPECT_EQ(accounts.GetString("ACCT_NAME"), c.found);
            } else {
                // A miss leaves the cursor at the end, not on some account that a caller could
                // change by mistake.
                EXPECT_TRUE(accounts.Eof());
            }
        }
    }
}

TEST_F(Actions, KillListTakesTheSenderOrTheDomainOnce)
{
    xb::Cursor accounts;
    OpenOn(accounts, DataDir, "acctdata.dbf");
    accounts.SetOrder(1);
    // Work2 becomes record 1 and Work record 2; the numbers are used below to tell the two kill
    // lists apart.
    for (const char *n : {"Work2", "Work"}) {
        accounts.Append();
        accounts.Replace("ACCT_NAME", xb::xbCharacter, n);
        accounts.Post();
    }
    accounts.Go(2);
    accounts.Replace("KILL_LIST", xb::xbMemo, "spam.example\r\n");
    // Moves the accounts cursor, so the commands above it must have found their account on their
    // own.
    auto killList = [&](std::uint32_t recno) {
        accounts.Go(recno);
        return accounts.GetMemo("KILL_LIST");
    };

    Mail m = MailOf(3, "Work", "In Box");
    m.name = "Eve Mallory <Eve.M@Mail.Example.ORG>";
    const std::uint32_t rec = Add(m);
    // A beginning of both account names but the whole name of neither.
    m.account = "Wor";
    const std::uint32_t noAccount = Add(m);

    int asked = 0;
    // The choice is true for the domain, false for the whole address and empty for Cancel.
    auto choose = [&](std::optional<bool> answer) {
        return [&asked, answer] {
            ++asked;
            return answer;
        };
    };
    View("", rec);
    EXPECT_FALSE(AddSenderToKillList(list, accounts, choose(std::nullopt))); // Cancel
    EXPECT_TRUE(AddSenderToKillList(list, accounts, choose(true)));
    // The question comes before the look at the list: this call adds nothing, yet it is one of the
    // four counted below.
    EXPECT_FALSE(AddSenderToKillList(list, accounts, choose(true))); // once
    EXPECT_TRUE(AddSenderToKillList(list, accounts, choose(false)));
    EXPECT_EQ(asked, 4);
    // New entries go in lower case behind those already there, in the order they were added.
    EXPECT_EQ(killList(2), "spam.example\r\nmail.example.org\r\neve.m@mail.example.org\r\n");
    EXPECT_EQ(killList(1), ""); // Work2 is another account

    // A message whose account does not exist: nothing, not even the question.
    View("", noAccount);
    EXPECT_FALSE(AddSenderToKillList(list, accounts, choose(true)));
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(killList(1), "");

    // Without an @ there is no domain to take, so the whole text is the entry. In the next line a
    // domain of 120 letters is put in lower case and cut to 99.
    EXPECT_EQ(KillEntryOf("bob", true), "bob");
    EXPECT_EQ(KillEntryOf("x@" + std::string(120, 'D'), true), std::string(99, 'd'));
}

TEST_F(Actions, AddressBookEntryOfTheSender)
{
    xb::Cursor book;
    OpenOn(book, DataDir, "addbook.dbf");
    // Quotes around the name are dropped, and a long name is cut to its first 24 characters. A
    // bare address has no name to make a shortcut from and is turned down like an empty sender.
    const struct {
        std::string sender;
        bool added;
        std::string shortcut, recipients;
    } cases[] = {
        {"Ann Smith <ann@example.com>", true, "Ann Smith", "ann@example.com\r\n"},
        {"\"Bob\" <bob@example.com>", true, "Bob", "bob@example.com\r\n"},
        {"A very long display name indeed <long@example.com>", true, "A very long display name",
         "long@example.com\r\n"},
        {"ann@example.com", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sender);
        dialogs.Calls.clear();
        const std::uint32_t before = book.RecCount();
        EXPECT_EQ(AddSenderToAddressBook(book, c.sender), c.added);
        if (c.added) {
            EXPECT_TRUE(dialogs.Calls.empty());
            EXPECT_EQ(book.RecCount(), before + 1);
            // Read without moving the cursor: after adding, the book stands on the new entry.
            EXPECT_EQ(book.GetString("SHORTCUT"), c.shortcut);
            EXPECT_EQ(book.GetMemo("RECIPIENTS"), c.recipients);
        } else {
            EXPECT_EQ(book.RecCount(), before);
            ASSERT_EQ(dialogs.Calls.size(), 1u);
            EXPECT_EQ(dialogs.Calls[0].Text, "Could not extract valid information.");
            EXPECT_EQ(dialogs.Calls[0].Caption, "Tarrow Error");
        }
    }
}

// ---------------------------------------------------------------- user folders

TEST_F(Actions, UserFolderFileRoundTrip)
{
    const std::string file = DataDir + "folders.dat";
    // A missing file gives no list at all, while the empty file at the end gives an empty list, so
    // a caller can tell the two apart.
    EXPECT_EQ(ReadUserFolders(file), std::nullopt);
    // Written in the order given and sorted only on reading, which is why the file's text and the
    // list read back differ.
    WriteUserFolders(file, {"zeta", "Alpha", "beta"});
    EXPECT_EQ(Slurp(file), "zeta\r\nAlpha\r\nbeta\r\n");
    EXPECT_EQ(ReadUserFolders(file), (std::vector<std::string>{"Alpha", "beta", "zeta"}));
    WriteUserFolders(file, {});
    EXPECT_EQ(Slurp(file), "");
    EXPECT_EQ(ReadUserFolders(file), std::vector<std::string>{});
}
