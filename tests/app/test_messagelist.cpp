// The message list without a window: rows read on demand around the current
// record, counts taken in steps, and the rules of opening, dropping, thread
// order, progress reports and the full-text page's line breaks.
#include "app/database.h"
#include "app/mailstatus.h"
#include "app/messagelist.h"
#include "mailfixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mailfixture;

namespace {

// Exercises the list's data side on a scratch mail table shared through one cursor. TListWindow
// reads rows around the cursor's current record and must leave the cursor where it was, while
// TViewCounter counts the filtered view in portions. Both follow the cursor's present filter, so
// after a new Query the tests call Reset or Start again. The remaining tests feed tables of cases
// to plain functions that decide how a message opens, what a drop changes and where text lines
// break.
class MessageList : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeMailData(home.Data());
        OpenOn(c, home.Data(), "maildata.dbf");
    }
    // n messages; every third one in the Trash.
    void Fill(int n)
    {
        // Starts at 1 in an empty table, so record i carries "Subject i" and the expected record
        // numbers below can be worked out from divisibility by 3.
        for (int i = 1; i <= n; ++i) {
            Mail m = MailOf(i % 3 == 0 ? stTrash : stRead, "Work", i % 3 == 0 ? "Trash" : "In Box");
            m.subject = "Subject " + std::to_string(i);
            AddMail(c, m);
        }
    }
    std::vector<std::uint32_t> RecNos(const TListWindow &w)
    {
        std::vector<std::uint32_t> v;
        for (int i = 0; i < w.Size(); ++i)
            v.push_back(w.RecNoAt(i));
        return v;
    }

    // Declared before the cursor, so the cursor is destroyed first.
    ScratchHome home;
    xb::Cursor c;
};

TEST_F(MessageList, WindowReadsOnlyTheRowsAroundTheCurrentRecord)
{
    Fill(300);
    c.Query("STATUS<13.and.mbox=\"In Box\"");
    c.GoBottom();
    // Record 300 is in the Trash and filtered out, so the last visible record is 299, one of 200
    // that pass the filter.
    ASSERT_EQ(c.RecNo(), 299u);
    TListWindow w(c);
    EXPECT_EQ(w.Reset(5), 5); // the current record is the sixth row
    // Five rows above 299 are read, passing over 294 and 297, which are in the Trash. Reset
    // returns the index of the current record's row, here 5.
    EXPECT_EQ(RecNos(w), (std::vector<std::uint32_t>{292, 293, 295, 296, 298, 299}));
    EXPECT_TRUE(w.AtBottom());
    EXPECT_FALSE(w.AtTop());
    EXPECT_EQ(c.RecNo(), 299u); // the cursor stays where it was

    // Growing up to the top of the view, in steps.
    EXPECT_EQ(w.GrowTop(10), 10);
    // Ten visible rows above 292 reach back to 277, because 291, 288, 285, 282 and 279 are
    // filtered out. The new rows go in at the front, so existing row indexes shift.
    EXPECT_EQ(w.RecNoAt(0), 277u);
    // 16 rows are loaded at this point. The loop adds 64, 64 and then the last 56, and the sum
    // must match both the window's size and the 200 visible records.
    int total = w.Size();
    while (!w.AtTop())
        total += w.GrowTop(64);
    EXPECT_EQ(total, 200);
    EXPECT_EQ(w.Size(), 200);
    EXPECT_EQ(w.RecNoAt(0), 1u);
    EXPECT_EQ(w.GrowBottom(5), 0);
    EXPECT_EQ(c.RecNo(), 299u);

    // Cells as the grid shows them; the status cell stays empty.
    const TListRow &r = w.Row(w.RowOf(299));
    EXPECT_EQ(r.Status, stRead);
    EXPECT_EQ(r.Cells[lcSubject], "Subject 299");
    EXPECT_EQ(r.Cells[lcFolder], "In Box");
    EXPECT_EQ(r.Cells[lcStatus], "");
}

TEST_F(MessageList, WindowInTheMiddleAndOnAnEmptyView)
{
    Fill(30);
    c.Go(10);
    TListWindow w(c);
    EXPECT_EQ(w.Reset(2), 2);
    // Reset(2) takes two rows on either side of record 10. No filter is set, so record numbers
    // follow one another without gaps.
    EXPECT_EQ(RecNos(w), (std::vector<std::uint32_t>{8, 9, 10, 11, 12}));
    // Asked for 100 rows, it returns the 18 that exist, records 13 to 30.
    EXPECT_EQ(w.GrowBottom(100), 18);
    EXPECT_TRUE(w.AtBottom());

    // A changed record is read again in its row.
    c.Go(11);
    c.Edit();
    c.Replace("SUBJECT", xb::xbCharacter, "Changed");
    c.Post();
    // The cursor goes back to 10 before the refresh, so RefreshRow has to fetch record 11 on its
    // own account and return the cursor afterwards.
    c.Go(10);
    w.RefreshRow(w.RowOf(11));
    EXPECT_EQ(w.Row(w.RowOf(11)).Cells[lcSubject], "Changed");
    EXPECT_EQ(c.RecNo(), 10u);

    c.Query("STATUS=999");
    // With no record to stand on, Reset gives -1 and drops the old rows. Both ends count as
    // reached, so a loop that grows until AtTop stops at once.
    EXPECT_EQ(w.Reset(10), -1);
    EXPECT_EQ(w.Size(), 0);
    EXPECT_TRUE(w.AtTop());
    EXPECT_TRUE(w.AtBottom());
    EXPECT_EQ(w.GrowTop(5) + w.GrowBottom(5), 0);
}

TEST_F(MessageList, ThreadOrderPutsRepliesBesideTheirMessage)
{
    // Replies are added away from their messages, so record order would not pass. A message has a
    // lower record number than its reply, which puts it first within the thread.
    for (const char *s : {"x", "Lunch", "RE: x", "Agenda", "RE: Agenda"}) {
        Mail m;
        m.subject = s;
        AddMail(c, m);
    }
    c.SetOrder(NextThreadOrder(c.IndexOrd()));
    ASSERT_EQ(c.IndexOrd(), MailOrderThread);
    c.GoTop();
    TListWindow w(c);
    w.Reset(10);
    std::vector<std::string> subjects;
    for (int i = 0; i < w.Size(); ++i)
        subjects.push_back(w.Row(i).Cells[lcSubject]);
    EXPECT_EQ(subjects, (std::vector<std::string>{"Agenda", "RE: Agenda", "Lunch", "x", "RE: x"}));
    EXPECT_EQ(NextThreadOrder(MailOrderThread), MailOrderRecord);
}

TEST_F(MessageList, CountsInStepsAsTheWholeCountWould)
{
    Fill(1000);
    c.Query("status=13");
    TViewCounter n;
    n.Start(c, 100);
    EXPECT_FALSE(n.Done());
    // Starts at 1 because the call that returns true does not enter the loop body. 1000 records in
    // portions of 128 take 8 calls, so a step counts records examined, not matches: 333 matches
    // would need only 3.
    int steps = 1;
    while (!n.Step(c, 128))
        ++steps;
    EXPECT_EQ(steps, 8);
    EXPECT_EQ(n.Result(), 333u);
    EXPECT_EQ(n.Result(), c.Count());

    // The second argument is the table size up to which Start counts straight away; 1000 records
    // are under 4096 but were over 100.
    n.Start(c, 4096); // a small table: done at once
    EXPECT_TRUE(n.Done());
    EXPECT_EQ(n.Result(), 333u);
}

TEST(MessageListRules, OpeningAMessage)
{
    // A busy list or an empty view wins over any status. Otherwise drafts, outgoing, failed and
    // sent messages go to the composer and the other statuses listed go to the viewer.
    struct Case {
        bool busy, empty;
        int status;
        OpenKind kind;
    } cases[] = {
        {true, false, stNew, OpenKind::Nothing},     {false, true, stNew, OpenKind::Nothing},
        {false, false, stNew, OpenKind::View},       {false, false, stReplied, OpenKind::View},
        {false, false, stTrash, OpenKind::View},     {false, false, stDraft, OpenKind::Compose},
        {false, false, stOutgoing, OpenKind::Compose}, {false, false, stSendFailed, OpenKind::Compose},
        {false, false, stSent, OpenKind::Compose},   {false, false, stKept, OpenKind::View},
    };
    for (const Case &k : cases)
        EXPECT_EQ(DecideOpen(k.busy, k.empty, k.status), k.kind) << k.status;
    EXPECT_TRUE(ReadsThroughQueue("Unread Mail"));
    EXPECT_FALSE(ReadsThroughQueue("In Box"));
}

TEST(MessageListRules, DroppingOnANode)
{
    struct Case {
        const char *node;
        int status;
        // No value here means the drop is refused. No value in mbox means that the drop is
        // accepted but the message stays in its folder.
        std::optional<int> newStatus;
        std::optional<std::string> mbox;
    } cases[] = {
        {"Follow Up", stNew, stFollowUp, std::nullopt},
        {"Trash", stRead, stTrash, "Trash"},
        {"Unread Mail", stReadAttach, stNew, std::nullopt},
        {"Kept Mail", stTrash, stKept, std::nullopt},
        {"In Box", stTrash, stRead, "In Box"},
        {"In Box", stNewAttach, stRead, "In Box"},
        {"In Box", stReplied, stReplied, "In Box"},
        {"Projects", stNew, stRead, "Projects"},
        {"Folders", stNew, std::nullopt, std::nullopt},
        {"Sent Mail", stNew, std::nullopt, std::nullopt},
        {"Outgoing", stNew, std::nullopt, std::nullopt},
        {"Drafts", stNew, std::nullopt, std::nullopt},
        {"Trash", stKept, std::nullopt, std::nullopt},
        {"", stNew, std::nullopt, std::nullopt},
    };
    // Dropping on a folder turns new and trashed messages into read ones but leaves a replied one
    // as it is. A kept message refuses even the Trash.
    for (const Case &k : cases) {
        const auto d = DecideDrop(k.node, k.status);
        // Must be an assertion that stops the test, because the lines below read both optional
        // values.
        ASSERT_EQ(d.has_value(), k.newStatus.has_value()) << k.node << " " << k.status;
        if (d) {
            EXPECT_EQ(d->Status, *k.newStatus) << k.node;
            EXPECT_EQ(d->Mbox, k.mbox) << k.node;
        }
    }
}

TEST_F(MessageList, DropWritesStatusAndFolderOnce)
{
    Mail m = MailOf(stTrash, "Work", "Trash");
    m.header = "Subject: x\r\n";
    AddMail(c, m);
    c.Go(1);
    ASSERT_TRUE(DropOnNode(c, "Kept Mail"));
    EXPECT_EQ(c.GetInteger("STATUS"), stKept);
    // Kept Mail changes the status alone, so the message still names the Trash as its folder.
    EXPECT_EQ(c.GetString("MBOX"), "Trash");
    EXPECT_FALSE(DropOnNode(c, "In Box")); // kept: nothing
    EXPECT_EQ(c.GetInteger("STATUS"), stKept);
    EXPECT_EQ(c.GetMemo("HEADER"), "Subject: x\r\n"); // no audit line
    EXPECT_TRUE(c.GetLogical("NEW"));                 // NEW untouched

    c.Query("STATUS=999");
    // The filter leaves no current record, and the drop must return false rather than write
    // anywhere.
    EXPECT_FALSE(DropOnNode(c, "In Box")); // an empty view
}

TEST(MessageListRules, ProgressReportsAndGlyphs)
{
    // The percentage is counted down from 65536: 65536 - 65496 = 40 and 65536 - 65436 = 100. Small
    // values such as 65 are ordinary keys and give nothing.
    EXPECT_EQ(ProgressOfKey(65496), 40);
    EXPECT_EQ(ProgressOfKey(65436), 100);
    EXPECT_EQ(ProgressOfKey(65), std::nullopt);
    EXPECT_EQ(ProgressOfKey(0), std::nullopt);
    EXPECT_EQ(StatusGlyphIndex(0), 0);
    EXPECT_EQ(StatusGlyphIndex(15), 15);
    EXPECT_EQ(StatusGlyphIndex(99), std::nullopt);
    EXPECT_EQ(StatusGlyphIndex(-1), std::nullopt);
}

TEST(MessageListRules, FullTextBreaksLinesAtTheColumn)
{
    // A line breaks at the last blank that lets it fit: "three" would take "one two" to 13
    // characters, while "three four" fills exactly 10. A word longer than the column is cut, 16
    // letters at 5 giving 5, 5, 5 and 1. Line ends become single newlines, an empty line inside
    // the text stays, and a final one is dropped.
    struct Case {
        const char *text;
        int column;
        const char *wrapped;
    } cases[] = {
        {"", 10, ""},
        {"short", 10, "short"},
        {"one two three four", 10, "one two\nthree four"},
        {"abcdefghijklmnop", 5, "abcde\nfghij\nklmno\np"},
        {"line one\r\nline two\r\n", 87, "line one\nline two"},
        {"a\n\nb", 10, "a\n\nb"},
        {"0123456789 x", 10, "0123456789\nx"},
    };
    for (const Case &k : cases)
        EXPECT_EQ(WrapAtColumn(k.text, k.column), k.wrapped) << k.text;
    // A word of 87 characters must stay whole at the viewer's column, with the blank after it
    // replaced by the break instead of starting the next line.
    const std::string long87(87, 'x');
    EXPECT_EQ(WrapAtColumn(long87 + " y", kViewerWrapColumn), long87 + "\ny");
}

} // namespace
