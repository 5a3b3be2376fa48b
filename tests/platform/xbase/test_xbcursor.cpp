// Cursors: navigation, live query, query bits, pending records and memo
// rules, locks, exclusive use, frozen controls, orders through the index
// hook, and two processes writing one table at once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "xbtestutil.h"

using namespace xb;
using xbtest::AddMail;
using xbtest::OpenOn;
using xbtest::TempDir;

namespace {

// An index stand-in for the tests: every lookup sorts the table afresh.
class ScanOrder : public KeyOrder {
public:
    ScanOrder(TableFile &f, const std::string &expr)
        : file_(f), text_(expr), expr_(Expr::Compile(expr, f.Fields()))
    {}
    std::string Expression() const override { return text_; }
    int KeyLength() const override { return expr_.Width(); }
    std::string KeyOf(std::uint32_t recno, std::string_view image) override
    {
        return expr_.EvalKey(EvalContext{image, recno});
    }
    bool SeekGE(std::string_view key, std::uint32_t recno, KeyEntry &out) override
    {
        for (auto &e : All())
            if (std::make_pair(std::string_view(e.key), e.recno) >= std::make_pair(key, recno)) {
                out = e;
                return true;
            }
        return false;
    }
    bool SeekLE(std::string_view key, std::uint32_t recno, KeyEntry &out) override
    {
        auto all = All();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (std::make_pair(std::string_view(it->key), it->recno) <=
                std::make_pair(key, recno)) {
                out = *it;
                return true;
            }
        return false;
    }

private:
    std::vector<KeyEntry> All()
    {
        std::vector<KeyEntry> v;
        std::string img;
        for (std::uint32_t r = 1; r <= file_.RecCount(); ++r)
            if (file_.ReadRecord(r, img))
                v.push_back(KeyEntry{KeyOf(r, img), r});
        std::sort(v.begin(), v.end(), [](const KeyEntry &a, const KeyEntry &b) {
            return a.key != b.key ? a.key < b.key : a.recno < b.recno;
        });
        return v;
    }
    TableFile &file_;
    std::string text_;
    Expr expr_;
};

class ScanIndexes : public IndexSet {
public:
    explicit ScanIndexes(TableFile &f)
    {
        orders_.push_back(std::make_unique<ScanOrder>(f, "msg_id"));
        orders_.push_back(std::make_unique<ScanOrder>(f, "upper(account)"));
    }
    int OrderCount() const override { return int(orders_.size()); }
    KeyOrder *Order(int n) override { return orders_[std::size_t(n - 1)].get(); }
    void RecordAppended(std::uint32_t, std::string_view) override { ++appends; }
    void RecordChanged(std::uint32_t, std::string_view, std::string_view) override { ++changes; }
    int appends = 0, changes = 0;

private:
    std::vector<std::unique_ptr<ScanOrder>> orders_;
};

class XbCursor : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLockWait(200);
        TableFile::Create(dir.File("maildata.dbf"), xbtest::MailFields());
        OpenOn(a, dir.Path(), "maildata");
        OpenOn(b, dir.Path(), "maildata");
    }
    void TearDown() override { SetIndexOpener(nullptr); }

    void Fill(int n)
    {
        for (int i = 1; i <= n; ++i)
            AddMail(a, i % 2 ? 1 : 13, i % 3 ? "Work" : "Home", i % 2 ? "In Box" : "Trash",
                    "n" + std::to_string(i), "s" + std::to_string(i));
    }

    std::vector<std::uint32_t> Walk(Cursor &c)
    {
        std::vector<std::uint32_t> v;
        for (c.GoTop(); !c.Eof(); c.Skip())
            v.push_back(c.RecNo());
        return v;
    }

    TempDir dir;
    Cursor a, b;
};

} // namespace

TEST_F(XbCursor, NavigationAndTheBlankRecordAtTheEnd)
{
    a.GoTop();
    EXPECT_TRUE(a.Eof());
    EXPECT_TRUE(a.Bof());
    EXPECT_EQ(a.RecNo(), 0u);
    Fill(3);
    a.GoTop();
    EXPECT_EQ(a.RecNo(), 1u);
    a.Skip(-1);
    EXPECT_TRUE(a.Bof());
    EXPECT_EQ(a.RecNo(), 1u); // stays on the first record
    a.Skip(2);
    EXPECT_EQ(a.RecNo(), 3u);
    a.Skip();
    EXPECT_TRUE(a.Eof());
    EXPECT_EQ(a.GetString("NAME"), "");
    EXPECT_EQ(a.GetFullString("MBOX"), std::string(32, ' '));
    EXPECT_EQ(a.GetInteger("STATUS"), 0);
    EXPECT_EQ(a.GetMemo("BODY"), "");
    EXPECT_TRUE(a.IsEmpty("SUBJECT"));
    a.Skip(-1);
    EXPECT_EQ(a.RecNo(), 3u);
    a.GoBottom();
    EXPECT_EQ(a.RecNo(), 3u);
    a.Go(2);
    EXPECT_EQ(a.GetString("NAME"), "n2");
    a.Go(99);
    EXPECT_TRUE(a.Eof());
    EXPECT_EQ(a.RecCount(), 3u);
    EXPECT_EQ(a.Count(), 3u);
}

TEST_F(XbCursor, DeletedRecordsAreInvisibleEverywhere)
{
    Fill(5);
    a.Go(2);
    a.Delete();
    EXPECT_EQ(a.RecNo(), 3u); // moved to the next visible record
    a.Go(5);
    a.Delete();
    EXPECT_TRUE(a.Eof());
    EXPECT_EQ(Walk(b), (std::vector<std::uint32_t>{1, 3, 4}));
    EXPECT_EQ(b.QueryRecCount(), 3u);
    EXPECT_EQ(b.RecCount(), 5u);
    b.Go(2);
    EXPECT_TRUE(b.Eof());
    b.GoBottom();
    EXPECT_EQ(b.RecNo(), 4u);
    b.Query("status=13");
    EXPECT_EQ(Walk(b), (std::vector<std::uint32_t>{4}));
    EXPECT_FALSE(b.Deleted());
}

TEST_F(XbCursor, LiveQueryAndQueryBits)
{
    Fill(6); // status 1 at odd records, 13 at even ones
    a.Query("status=1");
    EXPECT_EQ(a.QueryRecCount(), 3u);
    // A write through another cursor takes a record out at once.
    b.Go(3);
    b.Edit();
    b.Replace("STATUS", xbInteger, 14);
    b.Post();
    EXPECT_EQ(a.QueryRecCount(), 2u);
    EXPECT_EQ(Walk(a), (std::vector<std::uint32_t>{1, 5}));
    // New matching records join it.
    AddMail(b, 1, "Work", "In Box", "late", "late");
    EXPECT_EQ(a.QueryRecCount(), 3u);
    // Query bits: out and back in; a new query clears them.
    a.SetQueryBit(5, false);
    EXPECT_EQ(Walk(a), (std::vector<std::uint32_t>{1, 7}));
    a.SetQueryBit(5, true);
    EXPECT_EQ(a.QueryRecCount(), 3u);
    a.SetQueryBit(1, false);
    a.Query("status=1");
    EXPECT_EQ(a.QueryRecCount(), 3u);

    // The outgoing queue's loop: each pass removes one record from the set.
    a.Query("status=1.and..not.deleted()");
    int passes = 0;
    while (a.QueryRecCount() > 0 && passes < 10) {
        a.GoTop();
        std::uint32_t r = a.RecNo();
        if (r == 1)
            a.SetQueryBit(r, false); // not due yet
        else if (r == 5)
            a.Delete(); // sent, no copy kept
        else {
            a.Edit();
            a.Replace("STATUS", xbInteger, 14);
            a.Post();
        } // sent, copy kept
        ++passes;
    }
    EXPECT_EQ(passes, 3);
    a.Query(" ");
    EXPECT_EQ(a.QueryText(), "");
    EXPECT_EQ(a.QueryRecCount(), 6u);
}

TEST_F(XbCursor, CursorsSeeEachOthersWritesAtOnce)
{
    Fill(2);
    a.Go(1);
    b.Go(1);
    b.Edit();
    b.Replace("SUBJECT", xbCharacter, "changed");
    EXPECT_EQ(a.GetString("SUBJECT"), "s1"); // not yet posted
    b.Post();
    EXPECT_EQ(a.GetString("SUBJECT"), "changed");
    b.Replace("BODY", xbMemo, "body text"); // memo outside an edit: written at once
    EXPECT_EQ(a.GetMemo("BODY"), "body text");
    EXPECT_FALSE(a.IsEmpty("BODY"));
}

TEST_F(XbCursor, PendingRecordsAndMemoRules)
{
    Fill(1);
    // Character values wait for Post; Cancel drops an append.
    a.Append();
    a.Replace("NAME", xbCharacter, "pending");
    EXPECT_EQ(a.GetString("NAME"), "pending");
    EXPECT_EQ(b.RecCount(), 1u);
    a.Cancel();
    EXPECT_EQ(a.RecCount(), 1u);

    // A memo of a pending append is written to the memo file at once, but
    // the record that points to it only at Post: the record arrives whole.
    a.Append();
    a.Replace("STATUS", xbInteger, 99);
    a.Replace("NAME", xbCharacter, "composer");
    a.Replace("BODY", xbMemo, "first memo");
    EXPECT_EQ(a.State(), CursorState::Append);
    EXPECT_EQ(a.GetMemo("BODY"), "first memo");
    EXPECT_EQ(b.RecCount(), 1u);
    a.Replace("SUBJECT", xbCharacter, "typed later");
    a.Replace("CC", xbMemo, "cc@x.org");
    a.Cancel(); // drops the record, memos and all
    EXPECT_EQ(a.RecCount(), 1u);
    a.Append();
    a.Replace("NAME", xbCharacter, "composer");
    a.Replace("BODY", xbMemo, "first memo");
    a.Replace("SUBJECT", xbCharacter, "typed later");
    a.Replace("CC", xbMemo, "cc@x.org");
    a.Post();
    EXPECT_EQ(a.RecNo(), 2u);
    b.Go(2);
    EXPECT_EQ(b.GetString("NAME"), "composer");
    EXPECT_EQ(b.GetString("SUBJECT"), "typed later");
    EXPECT_EQ(b.GetMemo("BODY"), "first memo");
    EXPECT_EQ(b.GetMemo("CC"), "cc@x.org");
    // Outside an append a memo is written into the record at once, while the
    // characters of a pending edit wait for Post.
    a.Edit();
    a.Replace("SUBJECT", xbCharacter, "edited");
    a.Replace("CC", xbMemo, "other@x.org");
    b.Refresh();
    EXPECT_EQ(b.GetMemo("CC"), "other@x.org");
    EXPECT_EQ(b.GetString("SUBJECT"), "typed later");
    a.Cancel();
    b.Refresh();
    EXPECT_EQ(b.GetString("SUBJECT"), "typed later");
    EXPECT_EQ(b.GetMemo("CC"), "other@x.org");

    // Edit, Replace, Post; a character value is cut to the field's width.
    a.Go(2);
    a.Edit();
    a.Replace("MBOX", xbCharacter, std::string(40, 'm'));
    a.Replace("NEW", xbLogical, true);
    a.Replace("STATUS", xbInteger, 10);
    a.Post();
    EXPECT_EQ(a.GetString("MBOX"), std::string(32, 'm'));
    EXPECT_TRUE(a.GetLogical("NEW"));
    EXPECT_EQ(a.GetFullString("STATUS"), "10");
    // Replacing a memo with an empty text empties it.
    a.Replace("BODY", xbMemo, "");
    EXPECT_TRUE(a.IsEmpty("BODY"));
    // Moving with a pending edit posts it.
    a.Edit();
    a.Replace("SUBJECT", xbCharacter, "moved");
    a.GoTop();
    b.Go(2);
    EXPECT_EQ(b.GetString("SUBJECT"), "moved");
}

TEST_F(XbCursor, ReplaceKindsAndBadValues)
{
    Fill(1);
    a.GoTop();
    a.Edit();
    EXPECT_THROW(a.Replace("STATUS", xbInteger, 100), EXbaseError); // N(2)
    EXPECT_THROW(a.Replace("STATUS", xbCharacter, "1"), EXbaseError);
    EXPECT_THROW(a.Replace("NAME", xbInteger, 1), EXbaseError);
    EXPECT_THROW(a.Replace("NAME", xbMemo, "x"), EXbaseError);
    EXPECT_THROW(a.Replace("NOSUCH", xbCharacter, "x"), EXbaseError);
    a.Replace("STATUS", xbInteger, -9);
    a.Replace("ONSERVER", xbLogical, 1);
    a.Post();
    EXPECT_EQ(a.GetInteger("STATUS"), -9);
    EXPECT_TRUE(a.GetLogical("ONSERVER"));
    EXPECT_THROW(a.GetString("NOSUCH"), EXbaseError);
}

// A text wider than its character field is cut at the field's width, but
// never inside a UTF-8 character; text in the old code page is cut a byte a
// character, as before.
TEST_F(XbCursor, CharacterFieldsAreCutOnACharacterBoundary)
{
    Fill(1);
    a.GoTop();
    const std::string x31(31, 'x');
    struct Case {
        std::string value, stored;
    } cases[] = {
        {x31 + "\xC3\xA9", x31 + " "},               // é would need bytes 32 and 33
        {"x" + x31 + "\xF0\x9F\x98\x80", "x" + x31}, // fits exactly before the emoji
        {std::string(30, 'x') + "\xF0\x9F\x98\x80", std::string(30, 'x') + "  "},
        {x31 + "\xE9\xE9", x31 + "\xE9"}, // Windows-1252
    };
    for (const Case &c : cases) {
        a.Edit();
        a.Replace("MBOX", xbCharacter, c.value); // C(32)
        a.Post();
        EXPECT_EQ(a.GetFullString("MBOX"), c.stored) << c.value;
    }
}

TEST_F(XbCursor, RecordAndTableLocks)
{
    Fill(3);
    a.Go(1);
    a.Edit();
    b.Go(1);
    EXPECT_THROW(b.Edit(), EXbaseError); // record in use
    b.Go(2);
    b.Edit(); // another record is free
    b.Post();
    EXPECT_FALSE(b.Flock()); // a holds a record
    a.Post();
    ASSERT_TRUE(a.Flock());
    EXPECT_FALSE(b.Flock());
    b.Append();
    b.Replace("NAME", xbCharacter, "x");
    EXPECT_THROW(b.Post(), EXbaseError); // appends wait for the table lock
    b.Cancel();
    AddMail(a, 1, "Work", "In Box", "holder", "appends");
    a.Go(2);
    a.Edit(); // record lock inside the table lock
    a.Unlock();
    b.Go(2);
    EXPECT_THROW(b.Edit(), EXbaseError); // still held after the table lock went
    a.Post();
    b.Edit();
    b.Post();
    AddMail(b, 1, "Work", "In Box", "after", "unlock");
    EXPECT_EQ(b.RecCount(), 5u);
}

TEST_F(XbCursor, ExclusiveAndReadOnlyUse)
{
    Cursor x;
    x.SetDatabaseName(dir.Path());
    x.SetTableName("maildata");
    x.SetExclusive(true);
    EXPECT_THROW(x.Open(), EXbaseError); // others have it open
    a.Close();
    b.Close();
    x.Open();
    EXPECT_THROW(x.SetExclusive(false), EXbaseError); // only while closed
    EXPECT_THROW(a.Open(), EXbaseError);
    AddMail(x, 1, "Work", "In Box", "solo", "x");
    x.Close();
    Cursor r;
    r.SetDatabaseName(dir.Path());
    r.SetTableName("MAILDATA.DBF"); // any letter case
    r.SetReadOnly(true);
    r.Open();
    EXPECT_EQ(r.RecCount(), 1u);
    EXPECT_THROW(r.Append(), EXbaseError);
    r.GoTop();
    EXPECT_THROW(r.Edit(), EXbaseError);
    EXPECT_EQ(r.GetString("NAME"), "solo");
}

TEST_F(XbCursor, FrozenControlsNestAndThawOnce)
{
    int calls = 0;
    int id = a.AddChangeListener([&] { ++calls; });
    Fill(2);
    calls = 0;
    a.GoTop();
    EXPECT_EQ(calls, 1);
    a.DisableControls();
    a.DisableControls();
    a.Skip();
    a.GoTop();
    a.EnableControls();
    EXPECT_TRUE(a.ControlsDisabled());
    EXPECT_EQ(calls, 1);
    a.EnableControls();
    EXPECT_FALSE(a.ControlsDisabled());
    EXPECT_EQ(calls, 2);
    a.EnableControls(); // an extra thaw changes nothing
    EXPECT_FALSE(a.ControlsDisabled());
    a.RemoveChangeListener(id);
    a.Skip();
    EXPECT_EQ(calls, 2);
}

TEST_F(XbCursor, OrdersSeekAndScopeThroughTheIndexHook)
{
    ScanIndexes *seen = nullptr;
    SetIndexOpener([&](TableFile &f) {
        auto set = std::make_unique<ScanIndexes>(f);
        seen = set.get();
        f.SetIndexSet(std::move(set));
    });
    Cursor c;
    OpenOn(c, dir.Path(), "maildata");
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(c.OrderCount(), 2);
    const char *accounts[] = {"zed", "Bob", "alice", "Bobby", "bob", "Carl"};
    for (const char *acc : accounts)
        AddMail(c, 1, acc, "In Box", acc, "s");
    EXPECT_EQ(seen->appends, 6);
    EXPECT_THROW(c.Seek("X"), EXbaseError); // record order has no keys
    EXPECT_THROW(c.SetScope("A", "B"), EXbaseError);
    c.Go(4);
    EXPECT_EQ(c.SetOrder(2), 0);
    EXPECT_EQ(c.IndexOrd(), 2);
    EXPECT_EQ(c.RecNo(), 4u); // the record stays current
    EXPECT_EQ(Walk(c), (std::vector<std::uint32_t>{3, 2, 5, 4, 6, 1}));
    EXPECT_TRUE(c.Seek("BOB")); // first key beginning with BOB
    EXPECT_EQ(c.RecNo(), 2u);
    EXPECT_TRUE(c.Seek("BOB ")); // a trailing blank: exactly BOB
    EXPECT_EQ(c.RecNo(), 2u);
    EXPECT_TRUE(c.Seek("BOBB"));
    EXPECT_EQ(c.RecNo(), 4u);
    EXPECT_FALSE(c.Seek("BOBX"));
    EXPECT_TRUE(c.Eof());
    EXPECT_FALSE(c.Found());
    c.Go(2);
    c.Delete(); // deleted keys are passed over
    EXPECT_EQ(c.RecNo(), 5u);
    EXPECT_TRUE(c.Seek("BOB "));
    EXPECT_EQ(c.RecNo(), 5u);
    c.SetScope("B", "B");
    EXPECT_EQ(Walk(c), (std::vector<std::uint32_t>{5, 4}));
    EXPECT_EQ(c.Count(), 2u);
    c.GoBottom();
    EXPECT_EQ(c.RecNo(), 4u);
    c.Skip(-1);
    EXPECT_EQ(c.RecNo(), 5u);
    c.Skip(-1);
    EXPECT_TRUE(c.Bof());
    c.Query("upper(name)<>\"BOBBY\"");
    EXPECT_EQ(Walk(c), (std::vector<std::uint32_t>{5}));
    c.SetScope(" ", " ");
    EXPECT_EQ(Walk(c), (std::vector<std::uint32_t>{3, 5, 6, 1}));
    c.Query(" ");
    c.Seek("CARL");
    c.Edit();
    c.Replace("ACCOUNT", xbCharacter, "aaron");
    c.Post();
    EXPECT_GE(seen->changes, 2);
    c.Skip(); // on from the record's new key
    EXPECT_EQ(c.RecNo(), 3u);
    EXPECT_EQ(c.SetOrder(0), 2);
    EXPECT_THROW(c.SetOrder(3), EXbaseError);
}

TEST_F(XbCursor, CreatesTablesFromADescription)
{
    Cursor c;
    c.SetDatabaseName(dir.Path());
    c.SetTableName("addbook.dbf");
    c.CreateNew();
    c.CreateField("shortcut", 'C', 24, 0);
    c.CreateField("recipients", 'M', 10, 0);
    c.CreateField("times", 'N', 6, 0);
    c.CreateExec();
    c.Open();
    EXPECT_EQ(c.Fields().size(), 3u);
    EXPECT_EQ(c.Fields()[0].name, "SHORTCUT");
    EXPECT_TRUE(c.Flock());
    c.Append();
    c.Replace("SHORTCUT", xbCharacter, "friends");
    c.Replace("RECIPIENTS", xbMemo, "a@x.org\r\nb@y.org\r\n");
    c.Post();
    c.Unlock();
    EXPECT_EQ(c.GetMemo("RECIPIENTS"), "a@x.org\r\nb@y.org\r\n");
    c.Close();
    c.CreateNew();
    c.CreateField("x", 'C', 5, 0);
    EXPECT_THROW(c.CreateExec(), EXbaseError); // never overwrites a table
}

// Two processes append to and edit one table at the same time; nothing is
// lost and every memo stays whole.
TEST_F(XbCursor, TwoProcessesAppendAndEditConcurrently)
{
    SetLockWait(20000);
    AddMail(a, 0, "counter", "", "", "");
    a.Close();
    b.Close();
    const int kAppends = 150, kEdits = 100;
    auto work = [&](const std::string &who) {
        Cursor c;
        OpenOn(c, dir.Path(), "maildata");
        for (int i = 0; i < kAppends; ++i) {
            c.Append();
            c.Replace("NAME", xbCharacter, who);
            c.Replace("SUBJECT", xbCharacter, std::to_string(i));
            c.Replace("BODY", xbMemo, std::string(200 + i, who[0]) + std::to_string(i));
            c.Post();
            if (i < kEdits) {
                c.Go(1);
                c.Edit(); // waits for the record
                c.Replace("MSG_ID", xbCharacter,
                          std::to_string(std::stoi("0" + c.GetString("MSG_ID")) + 1));
                c.Post();
            }
        }
    };
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 0;
        try {
            work("child");
        } catch (...) {
            rc = 1;
        }
        _exit(rc);
    }
    work("parent");
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    Cursor c;
    OpenOn(c, dir.Path(), "maildata");
    EXPECT_EQ(c.RecCount(), 1u + 2 * kAppends);
    c.Go(1);
    EXPECT_EQ(c.GetString("MSG_ID"), std::to_string(2 * kEdits)); // no edit lost
    int seen[2] = {0, 0};
    for (c.Go(2); !c.Eof(); c.Skip()) {
        std::string who = c.GetString("NAME");
        ASSERT_TRUE(who == "child" || who == "parent") << who;
        int i = std::stoi(c.GetString("SUBJECT"));
        EXPECT_EQ(c.GetMemo("BODY"), std::string(200 + i, who[0]) + std::to_string(i));
        ++seen[who == "child"];
    }
    EXPECT_EQ(seen[0], kAppends);
    EXPECT_EQ(seen[1], kAppends);
}

// One process sees what another appended and changed at its next move.
TEST_F(XbCursor, AnotherProcessSeesChangesAtItsNextMove)
{
    Fill(2);
    a.Query("status=1");
    EXPECT_EQ(a.QueryRecCount(), 1u);
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 0;
        try {
            Cursor c;
            OpenOn(c, dir.Path(), "maildata");
            AddMail(c, 1, "Work", "In Box", "from", "child");
            c.Go(1);
            c.Edit();
            c.Replace("STATUS", xbInteger, 13);
            c.Post();
        } catch (...) {
            rc = 1;
        }
        _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Walk(a), (std::vector<std::uint32_t>{3}));
    a.GoTop();
    EXPECT_EQ(a.GetString("SUBJECT"), "child");
}

// Garbage in a record gives empty values or a clear error, never a crash.
TEST_F(XbCursor, DamagedRecordsReadSafely)
{
    Fill(3);
    a.Go(2);
    a.Replace("BODY", xbMemo, "fine");
    const FieldDef *status = nullptr, *body = nullptr;
    for (auto &f : a.Fields()) {
        if (f.name == "STATUS")
            status = &f;
        if (f.name == "BODY")
            body = &f;
    }
    ASSERT_TRUE(status && body);
    std::string img;
    ASSERT_TRUE(a.File()->ReadRecord(2, img));
    std::string bad = img;
    bad.replace(std::size_t(status->offset), 2, "x\x01");
    bad.replace(std::size_t(body->offset), 10, "    999999"); // points past the memo file
    a.File()->WriteRecord(2, bad, img);
    a.Query("status<13");
    EXPECT_EQ(a.QueryRecCount(), 3u); // the bad number reads as 0
    a.Go(2);
    EXPECT_EQ(a.GetInteger("STATUS"), 0);
    EXPECT_THROW(a.GetMemo("BODY"), EXbaseError);
    bad.replace(std::size_t(body->offset), 10, "12ab!?    ");
    a.File()->WriteRecord(2, bad, img);
    a.Refresh();
    EXPECT_EQ(a.GetMemo("BODY"), "");
    a.Skip();
    EXPECT_EQ(a.RecNo(), 3u);
}
