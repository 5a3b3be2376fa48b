// A query whose conjunct compares a tag's key with a constant is answered
// with that tag's help (an empty view in a few page reads, a sparse one
// through its entries). The rows must be exactly those of a plain walk over
// the records, in every order, and the index is read at every move, so
// another open's new or edited record shows at the next one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/xbase/cdx.h"
#include "xbtestutil.h"

using namespace xb;
using xbtest::OpenOn;
using xbtest::TempDir;

namespace {

constexpr int kRecords = 1500;
constexpr int kThreadOrder = 7;

// Mostly In Box mail; a few Drafts (some of another account spelled in
// lower case, some deleted), two in "Drafts2", every tenth one unread.
void Fill(Cursor &c)
{
    for (int i = 1; i <= kRecords; ++i) {
        std::string mbox = "In Box", account = i % 2 ? "Work" : "Home";
        int status = i % 10 == 0 ? 1 : 4;
        if (i % 97 == 5) {
            mbox = "Drafts";
            status = 7;
        }
        if (i % 250 == 3) {
            mbox = "Drafts";
            status = 7;
            account = "work";
        }
        if (i == 700 || i == 701)
            mbox = "Drafts2";
        c.Append();
        c.Replace("STATUS", xbInteger, status);
        c.Replace("ACCOUNT", xbCharacter, account);
        c.Replace("MBOX", xbCharacter, mbox);
        c.Replace("NAME", xbCharacter, "Sender " + std::to_string(i % 7));
        c.Replace("SUBJECT", xbCharacter,
                  (i % 3 == 0 ? "RE: Topic " : "Topic ") + std::to_string(i % 40));
        c.Replace("DATE_TIME", xbCharacter, i % 2 ? "2" : "1");
        c.Post();
    }
    for (int i = 5; i <= kRecords; i += 194) { // Drafts among them
        c.Go(std::uint32_t(i));
        c.Delete();
    }
}

class XbLeads : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLockWait(2000);
        TableFile::Create(dir.File("maildata.dbf"), xbtest::MailFields());
        Cursor c;
        OpenOn(c, dir.Path(), "maildata", true);
        Fill(c);
        for (auto &t : xbtest::kMailTags)
            c.IndexTag(t[0], t[1]);
    }

    // The records a filter admits, deleted ones left out, in the order's
    // key order, by evaluating it on every record.
    std::vector<std::uint32_t> Expected(Cursor &c, const std::string &filter, int order,
                                        std::uint32_t excluded)
    {
        Expr e = Expr::Compile(filter, c.Fields());
        KeyOrder *o = order ? c.File()->Indexes()->Order(order) : nullptr;
        std::vector<KeyEntry> hits;
        std::string img;
        for (std::uint32_t r = 1; r <= c.RecCount(); ++r) {
            EXPECT_TRUE(c.File()->ReadRecord(r, img));
            if (img[0] == '*' || r == excluded || !e.EvalBool(EvalContext{img, r}))
                continue;
            hits.push_back(KeyEntry{o ? o->KeyOf(r, img) : std::string(), r});
        }
        std::stable_sort(hits.begin(), hits.end(), [](const KeyEntry &a, const KeyEntry &b) {
            return a.key < b.key;
        });
        std::vector<std::uint32_t> out;
        for (auto &h : hits)
            out.push_back(h.recno);
        return out;
    }

    static std::vector<std::uint32_t> Forward(Cursor &c)
    {
        std::vector<std::uint32_t> v;
        for (c.GoTop(); !c.Eof(); c.Skip())
            v.push_back(c.RecNo());
        return v;
    }

    static std::vector<std::uint32_t> Backward(Cursor &c)
    {
        std::vector<std::uint32_t> v;
        for (c.GoBottom(); !c.Eof();) {
            v.push_back(c.RecNo());
            c.Skip(-1);
            if (c.Bof())
                break;
        }
        std::reverse(v.begin(), v.end());
        return v;
    }

    TempDir dir;
};

} // namespace

TEST_F(XbLeads, RowsAreThoseOfAPlainWalkInEveryOrder)
{
    struct Case {
        std::string filter;
        std::uint32_t exclude; // a record taken out with SetQueryBit
    };
    const Case cases[] = {
        {"mbox=\"Drafts\"", 0},                   // a prefix: Drafts and Drafts2
        {"mbox==\"Drafts\"", 0},                  // exact
        {"mbox=\"Drafts \"", 0},                  // a trailing blank: exact
        {"mbox=\"Drafts2\"", 0},                  //
        {"mbox=\"Drafts\"", 102},                 // one taken out of the result
        {"status=7", 0},                          // a number
        {"status=3", 0},                          // no record
        {"status=-0.and.mbox=\"In\"", 0},         // -0 is 0
        {"status=" + std::string(400, '9'), 0}, // beyond any number
        {"mbox=\"Nowhere\"", 0},                  // empty
        {"mbox=\"Drafts                          x\"", 0}, // longer than the key
        {"mbox=\"Drafts                            \"", 0}, // longer, blanks only
        {"Upper(ACCOUNT)=\"WORK\".and.mbox=\"Drafts\"", 0}, // .AND. chain
        {"status=7.and.(mbox=\"Drafts\".and.date_time=\"2\")", 0}, // untagged field
        {"mbox=\"Drafts\".and.name=\"Sender 3\"", 0},      // name is tagged upper
        {"mbox=\"Drafts\".or.status=1", 0},               // .OR.: no help
        {".not.mbox=\"In Box\"", 0},                       // .NOT.: no help
        {"upper(account)=\"work\"", 0},                   // never a key
        {"upper(subject)=\"RE: TOPIC 1\"", 0},            // many keys in range
        {"mbox=\"\".and.status=1", 0},                    // every folder
        {"mbox=\"In Box\"", 0},                           // most records
        {".not.deleted().and.mbox=\"Drafts\"", 0},
    };
    Cursor c, plain;
    OpenOn(c, dir.Path(), "maildata");
    OpenOn(plain, dir.Path(), "maildata");
    for (const Case &k : cases) {
        // The same filter behind a double negation takes no index help.
        c.Query(k.filter);
        plain.Query(std::string(".not.(.not.(") + k.filter + "))");
        if (k.exclude) {
            c.SetQueryBit(k.exclude, false);
            plain.SetQueryBit(k.exclude, false);
        }
        for (int order : {0, 3, 4, kThreadOrder}) {
            SCOPED_TRACE(k.filter.substr(0, 60) + " in order " + std::to_string(order));
            c.SetOrder(order);
            plain.SetOrder(order);
            const auto want = Expected(c, k.filter, order, k.exclude);
            EXPECT_EQ(Forward(c), want);
            EXPECT_EQ(Backward(c), want);
            EXPECT_EQ(Forward(plain), want);
            EXPECT_EQ(c.Count(), want.size());
        }
        EXPECT_EQ(c.QueryRecCount(), plain.QueryRecCount()) << k.filter.substr(0, 60);
        c.SetOrder(0);
        plain.SetOrder(0);
    }
}

TEST_F(XbLeads, SteppingFromTheMiddleAndAScope)
{
    Cursor c;
    OpenOn(c, dir.Path(), "maildata");
    c.Query("mbox=\"Drafts\"");
    const auto all = Expected(c, "mbox=\"Drafts\"", 0, 0);
    ASSERT_GT(all.size(), 4u);
    // From a record outside the view, a step goes to its neighbours in it.
    c.Go(all[2] + 1);
    c.Skip(1);
    EXPECT_EQ(c.RecNo(), all[3]);
    c.Go(all[2] + 1);
    c.Skip(-1);
    EXPECT_EQ(c.RecNo(), all[2]);
    // A scope on another order limits the rows and the count.
    c.SetOrder(4); // status
    c.SetScope("7", "7");
    EXPECT_EQ(c.Count(), all.size() - 2); // not the two in Drafts2
    c.SetScope("1", "1");
    EXPECT_EQ(c.Count(), 1u);
    EXPECT_EQ(c.RecNo(), 700u);
    c.SetScope("3", "3");
    EXPECT_EQ(c.Count(), 0u);
    EXPECT_TRUE(c.Eof());
}

TEST_F(XbLeads, AnotherOpensNewOrEditedRecordShowsAtTheNextMove)
{
    Cursor c;
    OpenOn(c, dir.Path(), "maildata");
    c.Query("mbox=\"Outbox\"");
    EXPECT_TRUE(c.Eof());
    EXPECT_EQ(c.Count(), 0u);
    // Another process appends a record into the view.
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 0;
        try {
            Cursor w;
            OpenOn(w, dir.Path(), "maildata");
            xbtest::AddMail(w, 4, "Work", "Outbox", "n", "new one");
        } catch (...) {
            rc = 1;
        }
        _exit(rc);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    ASSERT_EQ(WEXITSTATUS(st), 0);
    c.GoTop();
    ASSERT_FALSE(c.Eof());
    EXPECT_EQ(c.RecNo(), std::uint32_t(kRecords + 1));
    EXPECT_EQ(c.Count(), 1u);

    // Another open of the table in this process edits an old record into
    // the view; the next move in thread order sees both.
    c.SetOrder(kThreadOrder);
    c.GoTop();
    Cursor w;
    OpenOn(w, dir.Path(), "maildata");
    w.Go(300);
    w.Edit();
    w.Replace("MBOX", xbCharacter, "Outbox");
    w.Post();
    EXPECT_EQ(Forward(c), Expected(c, "mbox=\"Outbox\"", kThreadOrder, 0));
    EXPECT_EQ(Forward(c).size(), 2u);
    c.SetOrder(0);
    EXPECT_EQ(Forward(c), (std::vector<std::uint32_t>{300, std::uint32_t(kRecords + 1)}));
    EXPECT_EQ(c.Count(), 2u);
    // And out of it again.
    w.Edit();
    w.Replace("MBOX", xbCharacter, "In Box");
    w.Post();
    EXPECT_EQ(Forward(c), (std::vector<std::uint32_t>{std::uint32_t(kRecords + 1)}));
}
