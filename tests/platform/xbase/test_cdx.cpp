// Compound index files: the bytes of the file, trees of many levels kept in
// step with appends, edits and deletes, orders, seeks and scopes on real
// tags, the thread key, pack and reindex with progress, and two processes
// sharing one index.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "platform/text/byteorder.h"
#include "platform/xbase/cdx.h"
#include "platform/xbase/xblock.h"
#include "platform/xbase/xbview.h"
#include "xbtestutil.h"

using namespace xb;
using xbtest::AddMail;
using xbtest::OpenOn;
using xbtest::TempDir;

namespace {

std::string ReadBytes(const std::string &path, std::size_t off, std::size_t n)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(off));
    std::string s(n, '\0');
    in.read(s.data(), std::streamsize(n));
    s.resize(std::size_t(in.gcount()));
    return s;
}

std::string Hex(std::string_view s)
{
    static const char *d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

void CreateMailTags(Cursor &c)
{
    for (auto &t : xbtest::kMailTags)
        c.IndexTag(t[0], t[1]);
}

// Every tag's entries must be exactly the keys of every record (deleted
// ones included), in key order, and every tree sound.
void ExpectIndexMatchesTable(Cursor &c)
{
    auto *set = dynamic_cast<CdxIndexSet *>(c.File()->Indexes());
    ASSERT_NE(set, nullptr);
    for (int n = 1; n <= set->OrderCount(); ++n) {
        KeyOrder *o = set->Order(n);
        std::vector<KeyEntry> want;
        std::string img;
        for (std::uint32_t r = 1; r <= c.File()->RecCount(); ++r) {
            ASSERT_TRUE(c.File()->ReadRecord(r, img));
            want.push_back(KeyEntry{o->KeyOf(r, img), r});
        }
        std::sort(want.begin(), want.end(), [](const KeyEntry &a, const KeyEntry &b) {
            return a.key != b.key ? a.key < b.key : a.recno < b.recno;
        });
        auto got = set->File().Entries(n - 1);
        ASSERT_EQ(got.size(), want.size()) << "tag " << n;
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].key, want[i].key) << "tag " << n << " entry " << i;
            ASSERT_EQ(got[i].recno, want[i].recno) << "tag " << n << " entry " << i;
        }
        EXPECT_EQ(set->File().Verify(n - 1), "") << "tag " << n;
    }
}

class Cdx : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLockWait(2000);
        TableFile::Create(dir.File("maildata.dbf"), xbtest::MailFields());
    }
    void TearDown() override { SetProgressHandler(nullptr); }

    void MakeTags()
    {
        Cursor c;
        OpenOn(c, dir.Path(), "maildata", true);
        CreateMailTags(c);
        c.Close();
    }

    std::vector<std::uint32_t> Walk(Cursor &c)
    {
        std::vector<std::uint32_t> v;
        for (c.GoTop(); !c.Eof(); c.Skip())
            v.push_back(c.RecNo());
        return v;
    }

    TempDir dir;
};

} // namespace

TEST(CdxKeys, NumericKeysSortLikeTheirNumbers)
{
    EXPECT_EQ(Hex(EncodeNumericKey(1)), "bf f0 00 00 00 00 00 00");
    EXPECT_EQ(Hex(EncodeNumericKey(3)), "c0 08 00 00 00 00 00 00");
    EXPECT_EQ(Hex(EncodeNumericKey(15)), "c0 2e 00 00 00 00 00 00");
    EXPECT_EQ(Hex(EncodeNumericKey(0)), "80 00 00 00 00 00 00 00");
    EXPECT_EQ(Hex(EncodeNumericKey(-0.0)), "80 00 00 00 00 00 00 00");
    const double v[] = {-1e9, -13, -1, -0.5, 0, 0.25, 1, 2, 13, 99, 1e12};
    for (std::size_t i = 0; i + 1 < std::size(v); ++i) {
        EXPECT_LT(EncodeNumericKey(v[i]), EncodeNumericKey(v[i + 1])) << v[i];
        EXPECT_EQ(DecodeNumericKey(EncodeNumericKey(v[i])), v[i]);
    }
}

TEST_F(Cdx, FileLayoutOfTwoTagsAndTwoRecords)
{
    {
        Cursor c;
        OpenOn(c, dir.Path(), "maildata", true);
        c.IndexTag("account", "upper(account)");
        c.IndexTag("status", "status");
        c.Close();
    }
    EXPECT_EQ(ReadBytes(dir.File("maildata.dbf"), 28, 1), std::string(1, '\x01'));
    Cursor c;
    OpenOn(c, dir.Path(), "maildata");
    EXPECT_EQ(c.OrderCount(), 2);
    AddMail(c, 3, "Home", "In Box", "a", "s");
    AddMail(c, 1, "Work", "In Box", "b", "s");
    c.Close();
    const std::string cdx = dir.File("maildata.cdx");
    // Directory: tag names sorted, "record numbers" the header offsets.
    EXPECT_EQ(Hex(ReadBytes(cdx, 0x400, 30)), "03 00 02 00 ff ff ff ff ff ff ff ff d5 01 ff ff 00 "
                                              "00 0f 0f 10 04 04 03 00 06 30 00 0c 40");
    EXPECT_EQ(ReadBytes(cdx, 0x600 - 13, 13), "STATUSACCOUNT");
    // The ACCOUNT tag header and its key expression.
    EXPECT_EQ(Hex(ReadBytes(cdx, 0x600, 16)), "00 0a 00 00 00 00 00 00 00 00 00 00 80 00 60 01");
    EXPECT_EQ(Hex(ReadBytes(cdx, 0x7F8, 8)), "0f 00 01 00 00 00 0f 00");
    EXPECT_EQ(ReadBytes(cdx, 0x800, 16), std::string("upper(account)\0\0", 16));
    // STATUS: a root leaf with 3.0 (record 1) after 1.0 (record 2).
    EXPECT_EQ(Hex(ReadBytes(cdx, 0x1000, 30)), "03 00 02 00 ff ff ff ff ff ff ff ff de 01 ff ff 00 "
                                               "00 0f 0f 10 04 04 03 02 00 60 01 00 60");
    EXPECT_EQ(Hex(ReadBytes(cdx, 0x11FC, 4)), "c0 08 bf f0");
    // Shared writes count in the file header.
    EXPECT_EQ(Hex(ReadBytes(cdx, 8, 4)), "00 00 00 02");
    EXPECT_EQ(std::filesystem::file_size(cdx) % 512, 0u);
}

TEST_F(Cdx, TreesOfManyLevelsFollowEveryWrite)
{
    MakeTags();
    Cursor c;
    OpenOn(c, dir.Path(), "maildata");
    ASSERT_EQ(c.OrderCount(), 7);
    std::mt19937 rng(7);
    const char *folders[] = {"In Box", "Trash", "Sent Mail", "Outgoing", "Drafts"};
    auto text = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s.push_back(char('A' + rng() % 26));
        return s;
    };
    for (int i = 1; i <= 1500; ++i) {
        std::string subj = (rng() % 3 == 0 ? "Re: " : "") + text(1 + rng() % 60);
        c.Append();
        c.Replace("STATUS", xbInteger, int(rng() % 16));
        c.Replace("ACCOUNT", xbCharacter, rng() % 2 ? "Work" : "home");
        c.Replace("MBOX", xbCharacter, folders[rng() % 5]);
        c.Replace("NAME", xbCharacter, text(5 + rng() % 100));
        c.Replace("SUBJECT", xbCharacter, subj);
        c.Replace("MSG_ID", xbCharacter, "WORK" + text(20 + rng() % 100));
        c.Post();
    }
    ExpectIndexMatchesTable(c);
    // Edits move keys about (and sometimes not at all); deletes keep them.
    for (int i = 0; i < 600; ++i) {
        c.Go(1 + rng() % 1500);
        if (c.Eof())
            continue;
        if (i % 5 == 0) {
            c.Delete();
            continue;
        }
        c.Edit();
        c.Replace("STATUS", xbInteger, int(rng() % 16));
        c.Replace("MBOX", xbCharacter, folders[rng() % 5]);
        if (i % 3 == 0)
            c.Replace("MSG_ID", xbCharacter, "HOME" + text(1 + rng() % 120));
        if (i % 4 == 0)
            c.Replace("SUBJECT", xbCharacter, "RE: " + text(3));
        c.Post();
    }
    ExpectIndexMatchesTable(c);
    c.Close();
    // A second open reads what the first wrote.
    Cursor d;
    OpenOn(d, dir.Path(), "maildata");
    ExpectIndexMatchesTable(d);
}

TEST_F(Cdx, KeysLeavingAPageEmptyTakeThePageOut)
{
    {
        Cursor c;
        OpenOn(c, dir.Path(), "maildata", true);
        c.IndexTag("msg_id", "msg_id");
        for (int i = 0; i < 400; ++i) {
            c.Append();
            char id[16];
            std::snprintf(id, sizeof id, "K%05d", i);
            c.Replace("MSG_ID", xbCharacter, std::string(id) + std::string(100, 'x'));
            c.Post();
        }
    }
    Cursor c;
    OpenOn(c, dir.Path(), "maildata");
    c.SetOrder(1);
    // Move a run of keys from the start to the end and back again.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint32_t r = 1; r <= 300; ++r) {
            c.Go(r);
            c.Edit();
            c.Replace("MSG_ID", xbCharacter, std::string(pass ? "A" : "Z") + std::to_string(r));
            c.Post();
        }
        ExpectIndexMatchesTable(c);
    }
    c.Seek("A1");
    EXPECT_EQ(c.RecNo(), 1u);
    c.GoBottom();
    EXPECT_EQ(c.GetString("MSG_ID").substr(0, 6), "K00399");
}

// Pages filled one key at a time by appends in key order (ascending keys,
// or records added to the end of runs of equal keys) end up as full as a
// one-pass build leaves them.
TEST_F(Cdx, AppendsInKeyOrderLeaveFullPages)
{
    const char *tags[][2] = {{"msg_id", "msg_id"}, {"mbox", "mbox"}, {"status", "status"}};
    for (auto &tag : tags) {
        SCOPED_TRACE(tag[0]);
        const std::string name = std::string("t_") + tag[0];
        TableFile::Create(dir.File(name + ".dbf"), xbtest::MailFields());
        {
            Cursor c;
            OpenOn(c, dir.Path(), name, true);
            c.IndexTag(tag[0], tag[1]);
        }
        Cursor c;
        OpenOn(c, dir.Path(), name);
        std::mt19937 rng(3);
        const char *folders[] = {"In Box", "In Box", "In Box", "Trash", "Sent Mail", "Work"};
        for (int i = 0; i < 3000; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "ID%06d", i);
            c.Append();
            c.Replace("MSG_ID", xbCharacter, id + std::string(60, 'x'));
            c.Replace("MBOX", xbCharacter, folders[rng() % 6]);
            c.Replace("STATUS", xbInteger, int(rng() % 4));
            c.Post();
        }
        ExpectIndexMatchesTable(c);
        c.Close();
        const auto appended = std::filesystem::file_size(dir.File(name + ".cdx"));
        OpenOn(c, dir.Path(), name, true);
        c.Reindex();
        c.Close();
        const auto rebuilt = std::filesystem::file_size(dir.File(name + ".cdx"));
        EXPECT_LE(double(appended), 1.1 * double(rebuilt)) << appended << " / " << rebuilt;
    }
}

namespace {

// How full the pages of a tag are: leaves by the bytes in use of the 488
// after the page header, interior pages by keys of the most a page takes.
struct Fill {
    double leaf = 0, interior = 0;
    std::size_t leaves = 0, interiors = 0;
};
Fill FillOf(const std::string &cdx, const std::string &tag)
{
    CdxFile f(cdx, OpenMode::ReadOnly, false);
    const CdxTag *t = nullptr;
    for (const CdxTag &x : f.Tags())
        if (x.name == tag)
            t = &x;
    EXPECT_NE(t, nullptr) << tag;
    Fill fill;
    if (!t)
        return fill;
    auto u16 = [](const std::string &p, std::size_t at) {
        return unsigned(std::uint8_t(p[at])) | unsigned(std::uint8_t(p[at + 1])) << 8;
    };
    double leafBytes = 0, interiorKeys = 0;
    std::vector<std::uint32_t> level{t->root};
    while (!level.empty()) {
        std::vector<std::uint32_t> next;
        for (std::uint32_t off : level) {
            const std::string p = ReadBytes(cdx, off, 512);
            if (u16(p, 0) & 2) {
                ++fill.leaves;
                leafBytes += 488.0 - u16(p, 12);
                continue;
            }
            ++fill.interiors;
            interiorKeys += u16(p, 2);
            for (unsigned i = 0; i < u16(p, 2); ++i)
                next.push_back(txt::GetBE32(reinterpret_cast<const unsigned char *>(p.data()) + 12 +
                                            i * (t->keyLength + 8) + t->keyLength + 4));
        }
        level = std::move(next);
    }
    fill.leaf = leafBytes / (488.0 * double(fill.leaves));
    if (fill.interiors)
        fill.interior = interiorKeys / (double(500 / (t->keyLength + 8)) * double(fill.interiors));
    return fill;
}

} // namespace

// Keys that come in no order (message keys), in many runs each in order
// (senders, each with its messages in turn) or with many of one value
// (subjects): pages grown one key at a time stay about four fifths full,
// as a one-pass build leaves them nearly whole; keys that go again (edits)
// leave their pages gathered up.
TEST_F(Cdx, PagesStayFullWhateverTheKeyOrder)
{
    {
        Cursor c;
        OpenOn(c, dir.Path(), "maildata", true);
        c.IndexTag("msg_id", "msg_id");
        c.IndexTag("name", "upper(name)");
        c.IndexTag("subject", "upper(subject)");
    }
    Cursor c;
    OpenOn(c, dir.Path(), "maildata");
    std::mt19937 rng(11);
    for (int i = 0; i < 4000; ++i) {
        c.Append();
        c.Replace("MSG_ID", xbCharacter, "ID" + std::to_string(rng()) + "." + std::to_string(i));
        c.Replace("NAME", xbCharacter,
                  "Sender " + std::to_string(i % 97) + " <s" + std::to_string(i) + "@here>");
        c.Replace("SUBJECT", xbCharacter, "Topic " + std::to_string(rng() % 700));
        c.Post();
    }
    ExpectIndexMatchesTable(c);
    const std::string cdx = dir.File("maildata.cdx");
    for (const char *tag : {"MSG_ID", "NAME", "SUBJECT"}) {
        SCOPED_TRACE(tag);
        const Fill f = FillOf(cdx, tag);
        EXPECT_GE(f.leaf, 0.78) << f.leaves << " leaves";
        EXPECT_GE(f.interior, 0.78) << f.interiors << " interior pages";
    }
    // Half the subjects change: their keys leave pages all over the tag.
    for (std::uint32_t r = 1; r <= 4000; r += 2) {
        c.Go(r);
        c.Edit();
        c.Replace("SUBJECT", xbCharacter, "Changed " + std::to_string(rng() % 700));
        c.Post();
    }
    ExpectIndexMatchesTable(c);
    const Fill f = FillOf(cdx, "SUBJECT");
    EXPECT_GE(f.leaf, 0.7) << f.leaves << " leaves";
}

TEST_F(Cdx, OrdersSeekAndScopeOnRealTags)
{
    MakeTags();
    Cursor c;
    OpenOn(c, dir.Path(), "maildata");
    const char *accounts[] = {"zed", "Bob", "alice", "Bobby", "bob", "Carl"};
    int status = 0;
    for (const char *acc : accounts)
        AddMail(c, (status += 5) % 16, acc, "In Box", acc, "s");
    c.Go(4);
    EXPECT_EQ(c.SetOrder(2), 0);
    EXPECT_EQ(c.IndexOrd(), 2);
    EXPECT_EQ(c.RecNo(), 4u);
    EXPECT_EQ(Walk(c), (std::vector<std::uint32_t>{3, 2, 5, 4, 6, 1}));
    EXPECT_TRUE(c.Seek("BOB"));
    EXPECT_EQ(c.RecNo(), 2u);
    EXPECT_TRUE(c.Seek("BOBB"));
    EXPECT_EQ(c.RecNo(), 4u);
    EXPECT_FALSE(c.Seek("BOBX"));
    EXPECT_TRUE(c.Eof());
    EXPECT_FALSE(c.Found());
    c.Go(2);
    c.Delete();
    EXPECT_TRUE(c.Seek("BOB ")); // exactly BOB, record 2 is deleted
    EXPECT_EQ(c.RecNo(), 5u);
    c.SetScope("B", "B");
    EXPECT_EQ(Walk(c), (std::vector<std::uint32_t>{5, 4}));
    EXPECT_EQ(c.Count(), 2u);
    c.GoBottom();
    EXPECT_EQ(c.RecNo(), 4u);
    c.SetScope(" ", " ");
    EXPECT_EQ(Walk(c), (std::vector<std::uint32_t>{3, 5, 4, 6, 1}));
    // Numbers: 5 10 15 4 9 14 in record order (record 2 is deleted).
    c.SetOrder(4);
    EXPECT_EQ(Walk(c), (std::vector<std::uint32_t>{4, 1, 5, 6, 3}));
    EXPECT_TRUE(c.Seek("9"));
    EXPECT_EQ(c.RecNo(), 5u);
    EXPECT_FALSE(c.Seek("11"));
    c.SetScope("9", "14");
    EXPECT_EQ(Walk(c), (std::vector<std::uint32_t>{5, 6}));
    c.SetScope(" ", " ");
    // A new record joins the order at its key; an edit moves it.
    c.SetOrder(1);
    AddMail(c, 2, "Dan", "Trash", "dan", "t");
    c.Edit();
    c.Replace("MSG_ID", xbCharacter, "M1");
    c.Post();
    EXPECT_TRUE(c.Seek("M1"));
    EXPECT_EQ(c.RecNo(), 7u);
    c.Edit();
    c.Replace("MSG_ID", xbCharacter, "M0");
    c.Post();
    EXPECT_FALSE(c.Seek("M1"));
    EXPECT_TRUE(c.Seek("M0"));
}

TEST_F(Cdx, ThreadOrderPutsRepliesNextToTheirMessage)
{
    MakeTags();
    Cursor c;
    OpenOn(c, dir.Path(), "maildata");
    AddMail(c, 1, "w", "In Box", "a", "Lunch");          // 1
    AddMail(c, 1, "w", "In Box", "a", "Budget");         // 2
    AddMail(c, 1, "w", "In Box", "a", "re: lunch");      // 3
    AddMail(c, 1, "w", "In Box", "a", "Lunch");          // 4
    AddMail(c, 1, "w", "In Box", "a", "RE: Re: BUDGET"); // 5
    AddMail(c, 1, "w", "In Box", "a", "Agenda");         // 6
    c.SetOrder(7);
    EXPECT_EQ(Walk(c), (std::vector<std::uint32_t>{6, 2, 5, 1, 3, 4}));
    EXPECT_EQ(c.File()->Indexes()->Order(7)->KeyLength(), 134);
}

TEST_F(Cdx, PackRemovesDeletedRecordsAndRebuildsEveryTag)
{
    MakeTags();
    {
        Cursor c;
        OpenOn(c, dir.Path(), "maildata");
        for (int i = 1; i <= 300; ++i) {
            AddMail(c, i % 16, "acc" + std::to_string(i % 7), "In Box", "n" + std::to_string(i),
                    "subject " + std::to_string(i));
            c.Replace("BODY", xbMemo, "body of " + std::to_string(i));
        }
        for (std::uint32_t r = 1; r <= 300; r += 3) {
            c.Go(r);
            c.Delete();
        }
    }
    std::vector<int> seen;
    SetProgressHandler([&](int p) { seen.push_back(p); });
    Cursor c;
    OpenOn(c, dir.Path(), "maildata");
    EXPECT_THROW(c.Pack(), EXbaseError); // shared
    EXPECT_THROW(c.Reindex(), EXbaseError);
    c.Close();
    OpenOn(c, dir.Path(), "maildata", true);
    c.SetOrder(7);
    c.Pack();
    EXPECT_EQ(c.RecCount(), 200u);
    EXPECT_EQ(c.IndexOrd(), 7);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    ExpectIndexMatchesTable(c);
    // Record numbers moved; memos went with their records.
    c.SetOrder(0);
    c.Go(1);
    EXPECT_EQ(c.GetString("SUBJECT"), "subject 2");
    EXPECT_EQ(c.GetMemo("BODY"), "body of 2");
    c.Go(200);
    EXPECT_EQ(c.GetString("SUBJECT"), "subject 300");
    EXPECT_EQ(c.GetMemo("BODY"), "body of 300");
    c.SetOrder(7);
    c.GoTop();
    EXPECT_EQ(c.GetString("SUBJECT"), "subject 101");
    c.SetOrder(1);
    // Reindex rebuilds a damaged tree.
    seen.clear();
    c.Close();
    {
        std::fstream f(dir.File("maildata.cdx"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0xA00 + 2); // the key count of the first root
        f.put('\x7f');
    }
    OpenOn(c, dir.Path(), "maildata", true);
    c.Reindex();
    EXPECT_EQ(seen.back(), 100);
    ExpectIndexMatchesTable(c);
    EXPECT_EQ(c.OrderCount(), 7);
    // No scratch files are left behind.
    int files = 0;
    for (auto &e : std::filesystem::directory_iterator(dir.Path())) {
        ++files;
        EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << e.path();
    }
    EXPECT_EQ(files, 3);
}

TEST_F(Cdx, MissingOrDamagedIndexFiles)
{
    {
        Cursor c;
        OpenOn(c, dir.Path(), "maildata");
        AddMail(c, 1, "Work", "In Box", "a", "one");
        AddMail(c, 2, "Home", "In Box", "b", "two");
    }
    // Tags made on a table with records index those records.
    MakeTags();
    Cursor c;
    OpenOn(c, dir.Path(), "maildata");
    ExpectIndexMatchesTable(c);
    c.SetOrder(2);
    c.GoTop();
    EXPECT_EQ(c.RecNo(), 2u);
    EXPECT_THROW(c.IndexTag("x", "msg_id"), EXbaseError); // shared
    c.Close();
    // Without its index file a table opens with no orders.
    std::filesystem::remove(dir.File("maildata.cdx"));
    OpenOn(c, dir.Path(), "maildata");
    EXPECT_EQ(c.OrderCount(), 0);
    c.Close();
    // A file that is no index file fails with a clear error.
    {
        std::ofstream(dir.File("maildata.cdx")) << "garbage";
    }
    EXPECT_THROW(OpenOn(c, dir.Path(), "maildata"), EXbaseError);
    std::filesystem::remove(dir.File("maildata.cdx"));
    OpenOn(c, dir.Path(), "maildata", true);
    c.IndexTag("msg_id", "msg_id");
    EXPECT_THROW(c.IndexTag("MSG_ID", "account"), EXbaseError);
    EXPECT_THROW(c.IndexTag("bad", "nosuchfield"), EXbaseError);
    EXPECT_THROW(c.IndexTag("long", "account+account"), EXbaseError); // 256 bytes
    EXPECT_EQ(c.OrderCount(), 1);
}

TEST_F(Cdx, TwoProcessesShareOneIndex)
{
    MakeTags();
    Cursor c;
    OpenOn(c, dir.Path(), "maildata");
    c.SetOrder(1);
    EXPECT_FALSE(c.Seek("CHILD-7"));
    // Both processes append at once; every key must arrive whole.
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 0;
        try {
            Cursor w;
            OpenOn(w, dir.Path(), "maildata");
            for (int i = 0; i < 250; ++i) {
                w.Append();
                w.Replace("MSG_ID", xbCharacter, "CHILD-" + std::to_string(i));
                w.Replace("SUBJECT", xbCharacter, "child " + std::to_string(i));
                w.Post();
            }
        } catch (...) {
            rc = 1;
        }
        _exit(rc);
    }
    for (int i = 0; i < 250; ++i) {
        c.Append();
        c.Replace("MSG_ID", xbCharacter, "PARENT-" + std::to_string(i));
        c.Replace("SUBJECT", xbCharacter, "parent " + std::to_string(i));
        c.Post();
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    ASSERT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(c.RecCount(), 500u);
    ASSERT_TRUE(c.Seek("CHILD-7 "));
    EXPECT_EQ(c.GetString("SUBJECT"), "child 7");
    ExpectIndexMatchesTable(c);
    EXPECT_NE(ReadBytes(dir.File("maildata.cdx"), 8, 4), std::string(4, '\0'));
    // A reader that keeps pages sees another process's edit at once.
    ASSERT_TRUE(c.Seek("PARENT-3 "));
    const std::uint32_t rec = c.RecNo();
    pid = fork();
    if (pid == 0) {
        int rc = 0;
        try {
            Cursor w;
            OpenOn(w, dir.Path(), "maildata");
            w.Go(rec);
            w.Edit();
            w.Replace("MSG_ID", xbCharacter, "EDITED");
            w.Post();
        } catch (...) {
            rc = 1;
        }
        _exit(rc);
    }
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    ASSERT_EQ(WEXITSTATUS(st), 0);
    EXPECT_FALSE(c.Seek("PARENT-3 "));
    ASSERT_TRUE(c.Seek("EDITED"));
    EXPECT_EQ(c.RecNo(), rec);
}

// Readers take no lock. While a writer of this engine holds the index lock
// a seek goes on at once and finds what the last finished write left; a
// lock another engine holds (a process's lock) is waited for. And while
// another process splits pages all over the tree, every seek finds its
// record.
TEST_F(Cdx, ReadersGoOnBesideWriters)
{
    MakeTags();
    {
        Cursor c;
        OpenOn(c, dir.Path(), "maildata");
        for (int i = 0; i < 300; ++i) {
            c.Append();
            c.Replace("MSG_ID", xbCharacter, "SEED-" + std::to_string(i));
            c.Replace("SUBJECT", xbCharacter, "seed " + std::to_string(i));
            c.Post();
        }
    }
    SetLockWait(300);
    Cursor c;
    OpenOn(c, dir.Path(), "maildata");
    c.SetOrder(1);
    {
        TableFile w(dir.File("maildata.dbf"), OpenMode::Shared);
        OpenStructuralIndex(w);
        auto *set = dynamic_cast<CdxIndexSet *>(w.Indexes());
        ASSERT_NE(set, nullptr);
        set->BeginUpdate();
        set->File().Insert(0, "HALF-DONE", 7);
        // At once: without waiting for any lock.
        const std::uint64_t waited = lock::WaitedNanoseconds();
        EXPECT_TRUE(c.Seek("SEED-17 "));
        EXPECT_EQ(c.GetString("SUBJECT"), "seed 17");
        EXPECT_FALSE(c.Seek("HALF-DONE"));
        EXPECT_EQ(lock::WaitedNanoseconds(), waited);
        set->EndUpdate();
        EXPECT_TRUE(c.Seek("HALF-DONE"));
        EXPECT_EQ(c.RecNo(), 7u);
        set->BeginUpdate();
        set->File().Remove(0, "HALF-DONE", 7);
        set->EndUpdate();
    }
    {
        // Another engine's write lock: the seek waits for it, in vain.
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            int fd = open(dir.File("maildata.cdx").c_str(), O_RDWR);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = 0x7FFFFFFE;
            fl.l_len = 1;
            char x = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
            if (write(ready[1], &x, 1) != 1 || read(go[0], &x, 1) != 1)
                _exit(1);
            _exit(0);
        }
        char x = 0;
        ASSERT_EQ(read(ready[0], &x, 1), 1);
        ASSERT_EQ(x, 'y');
        EXPECT_THROW(c.Seek("SEED-17 "), EXbaseError);
        ASSERT_EQ(write(go[1], &x, 1), 1);
        int st = 0;
        waitpid(pid, &st, 0);
        for (int fd : {ready[0], ready[1], go[0], go[1]})
            close(fd);
    }
    SetLockWait(5000);
    // A process appends keys that land all over the tree.
    const pid_t pid = fork();
    if (pid == 0) {
        int rc = 0;
        try {
            Cursor w;
            OpenOn(w, dir.Path(), "maildata");
            std::mt19937 rng(5);
            for (int i = 0; i < 1500; ++i) {
                w.Append();
                w.Replace("MSG_ID", xbCharacter,
                          "SEED-" + std::to_string(rng() % 300) + "-" + std::to_string(i));
                w.Replace("SUBJECT", xbCharacter, "child " + std::to_string(rng()));
                w.Post();
            }
        } catch (...) {
            rc = 1;
        }
        _exit(rc);
    }
    std::mt19937 rng(9);
    int seeks = 0, wrong = 0;
    for (;;) {
        const int k = int(rng() % 300);
        ++seeks;
        if (!c.Seek("SEED-" + std::to_string(k) + " ") ||
            c.GetString("SUBJECT") != "seed " + std::to_string(k))
            ++wrong;
        int st = 0;
        const pid_t done = waitpid(pid, &st, WNOHANG);
        if (done == pid) {
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
            break;
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << seeks << " seeks";
    EXPECT_GT(seeks, 0);
    EXPECT_EQ(c.RecCount(), 1800u);
    ExpectIndexMatchesTable(c);
}

TEST_F(Cdx, TwoCursorsOfOneProcessSeeEachOthersKeys)
{
    MakeTags();
    Cursor a, b;
    OpenOn(a, dir.Path(), "maildata");
    OpenOn(b, dir.Path(), "maildata");
    a.SetOrder(1);
    b.SetOrder(1);
    for (int i = 0; i < 200; ++i)
        AddMail(a, 1, "w", "In Box", "n", "s"), a.Replace("BODY", xbMemo, "x");
    for (int i = 0; i < 200; ++i) {
        a.Go(std::uint32_t(i + 1));
        a.Edit();
        a.Replace("MSG_ID", xbCharacter, "ID" + std::to_string(1000 + i));
        a.Post();
        ASSERT_TRUE(b.Seek("ID" + std::to_string(1000 + i)))
            << i; // b keeps its pages between seeks
        EXPECT_EQ(b.RecNo(), std::uint32_t(i + 1));
    }
    b.GoBottom();
    EXPECT_EQ(b.RecNo(), 200u);
    b.Skip(-1);
    EXPECT_EQ(b.RecNo(), 199u);
}

TEST_F(Cdx, PackWithoutIndexOrMemoAndReadingReadOnly)
{
    // A small table of colour rules: no memo field, no index.
    std::vector<FieldDef> fields(3);
    fields[0].name = "cField";
    fields[0].type = 'C';
    fields[0].length = 7;
    fields[1].name = "cContains";
    fields[1].type = 'C';
    fields[1].length = 32;
    fields[2].name = "cColor";
    fields[2].type = 'C';
    fields[2].length = 12;
    TableFile::Create(dir.File("colorflt.dbf"), fields);
    Cursor c;
    OpenOn(c, dir.Path(), "colorflt", true);
    for (const char *w : {"a", "b", "c", "d"}) {
        c.Append();
        c.Replace("CCONTAINS", xbCharacter, w);
        c.Post();
    }
    c.Go(2);
    c.Delete();
    c.Pack();
    EXPECT_EQ(c.RecCount(), 3u);
    EXPECT_EQ(c.OrderCount(), 0);
    c.Go(2);
    EXPECT_EQ(c.GetString("CCONTAINS"), "c");
    c.Close();
    EXPECT_FALSE(std::filesystem::exists(dir.File("colorflt.cdx")));

    // A read-only cursor seeks on the tags of another one's table.
    MakeTags();
    Cursor w, r;
    OpenOn(w, dir.Path(), "maildata");
    AddMail(w, 4, "Work", "In Box", "x", "one");
    AddMail(w, 2, "Home", "In Box", "y", "two");
    r.SetReadOnly(true);
    OpenOn(r, dir.Path(), "maildata");
    r.SetOrder(2);
    EXPECT_TRUE(r.Seek("WORK"));
    EXPECT_EQ(r.RecNo(), 1u);
    AddMail(w, 3, "Away", "In Box", "z", "three");
    EXPECT_TRUE(r.Seek("AWAY"));
    EXPECT_EQ(r.RecNo(), 3u);
    EXPECT_THROW(r.Reindex(), EXbaseError);
}

TEST_F(Cdx, TagWithAConditionHoldsOnlyTheRecordsItAdmits)
{
    // The program makes no such tags, but an index file may bring one.
    {
        CdxFile f(dir.File("maildata.cdx"), OpenMode::Exclusive, true);
        f.AddTag("outgoing", "msg_id", 128, false, {}, "status=10");
    }
    Cursor c;
    OpenOn(c, dir.Path(), "maildata");
    ASSERT_EQ(c.OrderCount(), 1);
    AddMail(c, 10, "a", "Outgoing", "x", "one");
    AddMail(c, 1, "a", "In Box", "y", "two");
    AddMail(c, 10, "a", "Outgoing", "z", "three");
    c.Go(2);
    c.Edit();
    c.Replace("STATUS", xbInteger, 10); // now admitted
    c.Post();
    c.Go(1);
    c.Edit();
    c.Replace("STATUS", xbInteger, 3); // no longer
    c.Post();
    auto entries = [&]() {
        std::vector<std::uint32_t> v;
        for (auto &e : dynamic_cast<CdxIndexSet *>(c.File()->Indexes())->File().Entries(0))
            v.push_back(e.recno);
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(entries(), (std::vector<std::uint32_t>{2, 3}));
    c.Close();
    OpenOn(c, dir.Path(), "maildata", true);
    c.Reindex();
    EXPECT_EQ(entries(), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(dynamic_cast<CdxIndexSet *>(c.File()->Indexes())->File().Tags()[0].forExpression,
              "status=10");
    EXPECT_EQ(ReadBytes(dir.File("maildata.cdx"), 0x600 + 14, 1), std::string(1, '\x68'));
}

// An append or an edit reaches the table and every tag, or neither: a write
// that fails part way (a full disk) leaves the table as it was, and the
// index either as it was or marked to be rebuilt at the next start.
TEST_F(Cdx, FailedWritesLeaveTableAndTagsAsTheyWere)
{
    MakeTags();
    {
        Cursor c;
        OpenOn(c, dir.Path(), "maildata");
        for (int i = 1; i <= 40; ++i)
            AddMail(c, i % 4, "acc", i % 2 ? "In Box" : "Trash", "n" + std::to_string(i),
                    "subject " + std::to_string(i));
    }
    enum class Op { Append, Edit };
    struct Target {
        const char *ext;
        Op op;
    };
    const Target targets[] = {
        {".cdx", Op::Append}, {".cdx", Op::Edit}, {".dbf", Op::Append}, {".dbf", Op::Edit}};
    for (const Target &target : targets) {
        for (int k = 1;; ++k) {
            SCOPED_TRACE(std::string(target.ext) + (target.op == Op::Append ? " append" : " edit") +
                         ", write " + std::to_string(k));
            TempDir copy;
            for (const char *f : {"maildata.dbf", "maildata.fpt", "maildata.cdx"})
                std::filesystem::copy_file(dir.File(f), copy.File(f));
            const std::string dbfBefore = ReadBytes(copy.File("maildata.dbf"), 0, 1 << 20);
            Cursor c;
            OpenOn(c, copy.Path(), "maildata");
            int writes = 0;
            SetWriteFault([&](const std::string &path, std::size_t) {
                bool mine = path.size() > 4 && path.substr(path.size() - 4) == target.ext;
                return mine && ++writes == k ? ENOSPC : 0;
            });
            bool failed = false;
            try {
                if (target.op == Op::Append) {
                    c.Append();
                    c.Replace("STATUS", xbInteger, 7);
                    c.Replace("MSG_ID", xbCharacter, "NEW-ID");
                    c.Replace("SUBJECT", xbCharacter, "zz new subject");
                    c.Replace("MBOX", xbCharacter, "Work");
                    c.Post();
                } else {
                    c.Go(17);
                    c.Edit();
                    c.Replace("STATUS", xbInteger, 9);
                    c.Replace("MSG_ID", xbCharacter, "EDITED-ID");
                    c.Replace("SUBJECT", xbCharacter, "aa edited subject");
                    c.Post();
                }
            } catch (const EXbaseError &e) {
                failed = true;
                EXPECT_NE(std::string(e.what()).find("Cannot write"), std::string::npos)
                    << e.what();
                c.Cancel();
            }
            SetWriteFault(nullptr);
            if (!failed) {
                EXPECT_LT(writes, k);
                ExpectIndexMatchesTable(c);
                break; // every write of this operation has failed once
            }
            const std::string dbfAfter = ReadBytes(copy.File("maildata.dbf"), 0, 1 << 20);
            EXPECT_TRUE(dbfAfter == dbfBefore)
                << "table changed: " << dbfBefore.size() << " bytes before, " << dbfAfter.size()
                << " after, first difference at "
                << std::mismatch(dbfBefore.begin(), dbfBefore.end(), dbfAfter.begin(),
                                 dbfAfter.end())
                           .first -
                       dbfBefore.begin();
            const bool marked = std::filesystem::exists(copy.File("maildata.cdx.damaged"));
            c.Close();
            if (marked) {
                // A marked index is used again only where it checks sound,
                // keys and all; the next start builds it anew.
                Cursor d;
                OpenOn(d, copy.Path(), "maildata");
                d.SetOrder(1);
                bool used = true;
                try {
                    d.Seek("ID");
                } catch (const EXbaseError &) {
                    used = false;
                }
                if (used) {
                    ExpectIndexMatchesTable(d);
                }
                d.Close();
                EXPECT_TRUE(DiscardUnsoundIndex(copy.File("maildata.dbf")));
                OpenOn(d, copy.Path(), "maildata", true);
                CreateMailTags(d);
            }
            Cursor d;
            OpenOn(d, copy.Path(), "maildata");
            ExpectIndexMatchesTable(d);
            d.SetOrder(1);
            EXPECT_FALSE(d.Seek(target.op == Op::Append ? "NEW-ID" : "EDITED-ID"));
        }
    }
}

// A pack replaces table, memo and index files as one set: whatever instant
// a crash hits, the next open finds the old set whole or the new set whole.
TEST_F(Cdx, PackIsWholeOrNotAtAllAfterACrash)
{
    MakeTags();
    {
        Cursor c;
        OpenOn(c, dir.Path(), "maildata");
        for (int i = 1; i <= 30; ++i) {
            AddMail(c, 1, "acc", "In Box", "n", "subject " + std::to_string(i));
            c.Replace("BODY", xbMemo, "body of subject " + std::to_string(i));
        }
        for (std::uint32_t r = 3; r <= 30; r += 3) {
            c.Go(r);
            c.Delete();
        }
    }
    const char *names[] = {"maildata.fpt", "maildata.cdx", "maildata.dbf"};
    const char *scratch[] = {"maildata~pk.fpt", "maildata~pk.cdx", "maildata~pk.dbf"};
    std::map<std::string, std::string> oldSet, newSet;
    for (const char *n : names)
        oldSet[n] = ReadBytes(dir.File(n), 0, 1 << 22);
    {
        Cursor c;
        OpenOn(c, dir.Path(), "maildata", true);
        c.Pack();
    }
    for (const char *n : names)
        newSet[n] = ReadBytes(dir.File(n), 0, 1 << 22);

    struct Case {
        const char *when;
        bool marked;
        int renamed; // of fpt, cdx, dbf in that order
    };
    const Case cases[] = {
        {"while the new files were written", false, 0},
        {"after the set was marked complete", true, 0},
        {"after the memo file was renamed", true, 1},
        {"after the index file was renamed", true, 2},
        {"after the table was renamed", true, 3},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.when);
        TempDir d;
        for (int i = 0; i < 3; ++i) {
            const bool moved = i < k.renamed;
            std::ofstream(d.File(names[i]), std::ios::binary)
                << (moved ? newSet[names[i]] : oldSet[names[i]]);
            if (!moved)
                std::ofstream(d.File(scratch[i]), std::ios::binary) << newSet[names[i]];
        }
        if (k.marked)
            std::ofstream(d.File("maildata~pk.ok"));
        Cursor c;
        OpenOn(c, d.Path(), "maildata");
        EXPECT_EQ(c.RecCount(), k.marked ? 20u : 30u);
        int live = 0;
        for (c.GoTop(); !c.Eof(); c.Skip(), ++live)
            EXPECT_EQ(c.GetMemo("BODY"), "body of " + c.GetString("SUBJECT"));
        EXPECT_EQ(live, 20);
        ExpectIndexMatchesTable(c);
        int files = 0;
        for (auto &e : std::filesystem::directory_iterator(d.Path())) {
            ++files;
            EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << e.path();
        }
        EXPECT_EQ(files, 3);
    }
}

// A pack whose renames fail (the folder may no longer be written): the pack
// reports it, and every open after it finds the old set whole or the new
// set whole, never the old table beside the new memo file. While the renames
// still fail, a table whose new set is partly in place does not open at all.
TEST_F(Cdx, PackWhoseRenameFailsLeavesOneSetWhole)
{
    MakeTags();
    {
        Cursor c;
        OpenOn(c, dir.Path(), "maildata");
        for (int i = 1; i <= 30; ++i) {
            AddMail(c, 1, "acc", "In Box", "n", "subject " + std::to_string(i));
            c.Replace("BODY", xbMemo,
                      "body of subject " + std::to_string(i) + std::string(i * 7, 'x'));
        }
        for (std::uint32_t r = 3; r <= 30; r += 3) {
            c.Go(r);
            c.Delete();
        }
    }
    const char *names[] = {"maildata.fpt", "maildata.cdx", "maildata.dbf"};
    // The renames go in this order; from the failing one on, every rename
    // fails until the folder may be written again.
    for (int failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE("rename " + std::to_string(failing) + " fails");
        TempDir d;
        for (const char *n : names)
            std::filesystem::copy_file(dir.File(n), d.File(n));
        int renames = 0;
        SetRenameFault([&](const std::string &, const std::string &) {
            return ++renames >= failing ? EACCES : 0;
        });
        Cursor c;
        OpenOn(c, d.Path(), "maildata", true);
        std::string error;
        try {
            c.Pack();
        } catch (const EXbaseError &e) {
            error = e.what();
        }
        EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
        // Nothing moved yet: the old set stands and the handle goes on.
        EXPECT_EQ(c.Active(), failing == 1);
        if (c.Active()) {
            EXPECT_EQ(c.RecCount(), 30u);
        }
        c.Close();
        const bool newSet = failing > 1;
        // Still not writable: the old set opens; a set half in place does not.
        {
            Cursor s;
            if (newSet) {
                EXPECT_THROW(OpenOn(s, d.Path(), "maildata"), EXbaseError);
            } else {
                OpenOn(s, d.Path(), "maildata");
                EXPECT_EQ(s.RecCount(), 30u);
            }
        }
        SetRenameFault(nullptr);
        Cursor s;
        OpenOn(s, d.Path(), "maildata");
        EXPECT_EQ(s.RecCount(), newSet ? 20u : 30u);
        int live = 0;
        for (s.GoTop(); !s.Eof(); s.Skip(), ++live) {
            const std::string subject = s.GetString("SUBJECT");
            const int i = std::stoi(subject.substr(8));
            EXPECT_EQ(s.GetMemo("BODY"), "body of " + subject + std::string(i * 7, 'x'));
        }
        EXPECT_EQ(live, 20);
        ExpectIndexMatchesTable(s);
        int files = 0;
        for (auto &e : std::filesystem::directory_iterator(d.Path())) {
            ++files;
            EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << e.path();
        }
        EXPECT_EQ(files, 3);
    }
}

// Pack and reindex write new files in place of the old ones: each keeps the
// mode of the file it replaces.
TEST_F(Cdx, RewrittenFilesKeepTheirModes)
{
    MakeTags();
    {
        Cursor c;
        OpenOn(c, dir.Path(), "maildata");
        AddMail(c, 1, "acc", "In Box", "n", "s");
        c.Replace("BODY", xbMemo, "b");
        AddMail(c, 1, "acc", "In Box", "n", "t");
        c.Delete();
    }
    const std::pair<const char *, unsigned> modes[] = {
        {"maildata.dbf", 0664}, {"maildata.fpt", 0640}, {"maildata.cdx", 0604}};
    for (auto &[f, m] : modes)
        std::filesystem::permissions(dir.File(f), std::filesystem::perms(m));
    // And their groups, where the folder would give new files another one
    // (a folder shared through its set-group-ID bit). Only root may hand
    // out strangers' groups.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(dir.Path().c_str(), uid_t(-1), 4300), 0);
        ASSERT_EQ(::chmod(dir.Path().c_str(), 02770), 0);
        gid_t g = 4301;
        for (auto &[f, m] : modes) {
            ASSERT_EQ(::chown(dir.File(f).c_str(), uid_t(-1), g++), 0);
            std::filesystem::permissions(dir.File(f), std::filesystem::perms(m));
        }
    }
    Cursor c;
    OpenOn(c, dir.Path(), "maildata", true);
    c.Reindex();
    c.Pack();
    c.Close();
    gid_t g = 4301;
    for (auto &[f, m] : modes) {
        EXPECT_EQ(unsigned(std::filesystem::status(dir.File(f)).permissions()), m) << f;
        struct stat st {};
        ASSERT_EQ(::stat(dir.File(f).c_str(), &st), 0);
        if (root) {
            EXPECT_EQ(st.st_gid, g++) << f;
        }
    }
}

// Walking an order over runs of equal keys visits every record of the run
// once, forwards and backwards, in every tag: on a single page, and where
// long runs cross page boundaries of a tree of several levels (the walk
// then goes on from the page it remembered, or its neighbour).
TEST_F(Cdx, WalksOverRunsOfEqualKeysVisitEveryRecord)
{
    MakeTags();
    struct Case {
        const char *what;
        int records;
        int kinds; // different values per field
    };
    const Case cases[] = {{"one page", 3, 1}, {"across pages", 1500, 3}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove(dir.File("maildata.dbf"));
        std::filesystem::remove(dir.File("maildata.fpt"));
        std::filesystem::remove(dir.File("maildata.cdx"));
        TableFile::Create(dir.File("maildata.dbf"), xbtest::MailFields());
        MakeTags();
        Cursor c;
        OpenOn(c, dir.Path(), "maildata");
        for (int i = 0; i < k.records; ++i) {
            const int v = (i / 7) % k.kinds; // runs of consecutive records
            c.Append();
            c.Replace("STATUS", xbInteger, 1 + v);
            c.Replace("ACCOUNT", xbCharacter, "Work");
            c.Replace("MBOX", xbCharacter, v ? "Trash" : "In Box");
            c.Replace("NAME", xbCharacter, "Sender " + std::to_string(v));
            c.Replace("SUBJECT", xbCharacter, "Re: same subject " + std::to_string(v));
            c.Replace("MSG_ID", xbCharacter, "ID-" + std::to_string(v) + std::string(100, 'x'));
            c.Post();
        }
        if (k.records > 10)
            for (std::uint32_t r = 5; r <= std::uint32_t(k.records); r += 11) {
                c.Go(r);
                c.Delete();
            }
        auto *set = dynamic_cast<CdxIndexSet *>(c.File()->Indexes());
        ASSERT_NE(set, nullptr);
        for (int n = 1; n <= set->OrderCount(); ++n) {
            SCOPED_TRACE("order " + std::to_string(n));
            // What the walk must give: the live records by key, then number.
            std::vector<KeyEntry> want;
            std::string img;
            for (std::uint32_t r = 1; r <= c.RecCount(); ++r) {
                ASSERT_TRUE(c.File()->ReadRecord(r, img));
                if (img[0] != '*')
                    want.push_back(KeyEntry{set->Order(n)->KeyOf(r, img), r});
            }
            std::stable_sort(want.begin(), want.end(), [](const KeyEntry &a, const KeyEntry &b) {
                return a.key != b.key ? a.key < b.key : a.recno < b.recno;
            });
            std::vector<std::uint32_t> forward, backward, expected;
            for (auto &e : want)
                expected.push_back(e.recno);
            c.SetOrder(n);
            for (c.GoTop(); !c.Eof(); c.Skip())
                forward.push_back(c.RecNo());
            for (c.GoBottom(); !c.Bof(); c.Skip(-1))
                backward.push_back(c.RecNo());
            std::reverse(backward.begin(), backward.end());
            EXPECT_EQ(forward, expected);
            EXPECT_EQ(backward, expected);
            EXPECT_EQ(c.Count(), expected.size());
        }
        c.SetOrder(0);
    }
}

// Two handles on one file, each keeping the pages it read, take turns
// changing it; after every change the other one must see every entry. The
// changes do all a page goes through: an entry in at its start, middle or
// end, one out, runs of equal keys that grow and shrink, record numbers
// that need wider entries, pages split and merged. (A debug build also
// checks every page read again against reading it whole.)
TEST_F(Cdx, HandlesFollowEachOthersChangesToEveryPage)
{
    const std::string path = dir.File("pages.cdx");
    {
        CdxFile f(path, OpenMode::Exclusive, true);
        f.AddTag("name", "name", 24, false, {});
        f.AddTag("folder", "mbox", 12, false, {});
    }
    CdxFile one(path, OpenMode::Shared, false), two(path, OpenMode::Shared, false);
    CdxFile *handles[] = {&one, &two};
    std::set<std::pair<std::string, std::uint32_t>> model[2];
    auto pad = [](std::string key, std::size_t n) {
        key.resize(n, ' ');
        return key;
    };
    std::mt19937 rng(11);
    std::uint32_t recno = 0;
    const char *folders[] = {"In Box", "Sent", "Trash"};
    for (int step = 0; step < 3000; ++step) {
        CdxFile &w = *handles[step % 2], &r = *handles[1 - step % 2];
        const unsigned what = rng() % 10;
        w.BeginWrite();
        if (what < 6 || model[0].empty()) {
            // Record numbers jump now and then, so that entries widen.
            recno += step == 1500 ? 70000 : 1 + rng() % 3;
            const std::string name =
                pad("N" + std::to_string(rng() % (step < 1000 ? 40 : 4000)), 24);
            const std::string folder = pad(folders[rng() % 3], 12);
            w.Insert(0, name, recno);
            w.Insert(1, folder, recno);
            model[0].emplace(name, recno);
            model[1].emplace(folder, recno);
        } else {
            // One out, from anywhere (whole stretches in the third thousand,
            // so that pages merge).
            for (int n = step >= 2000 ? 6 : 1; n > 0 && !model[0].empty(); --n) {
                auto it = std::next(model[0].begin(), long(rng() % model[0].size()));
                const std::uint32_t gone = it->second;
                auto f = std::find_if(model[1].begin(), model[1].end(),
                                      [&](const auto &e) { return e.second == gone; });
                ASSERT_TRUE(w.Remove(0, it->first, gone));
                ASSERT_TRUE(w.Remove(1, f->first, gone));
                model[0].erase(it);
                model[1].erase(f);
            }
        }
        w.EndWrite();
        for (int t = 0; t < 2; ++t) {
            std::vector<std::pair<std::string, std::uint32_t>> seen;
            for (const KeyEntry &e : r.Entries(t))
                seen.emplace_back(e.key, e.recno);
            ASSERT_EQ(seen, std::vector(model[t].begin(), model[t].end()))
                << "step " << step << ", tag " << t;
        }
    }
    EXPECT_EQ(one.Verify(0), "");
    EXPECT_EQ(two.Verify(1), "");
}

// The same, one change at a time on a page the other handle holds, with the
// changes that leave most of the page's bytes as they were.
TEST_F(Cdx, AHandleSeesChangesThatLeaveMostOfAPageAsItWas)
{
    using Entries = std::vector<std::pair<std::string, std::uint32_t>>;
    struct Case {
        const char *what;
        Entries before, out, in;
    };
    const Entries abc = {{"AAB", 1}, {"AAC", 2}, {"AAD", 3}, {"AAE", 4}};
    const Case cases[] = {
        {"one in at the start", abc, {}, {{"AAA", 9}}},
        {"one in the middle", abc, {}, {{"AAC", 9}}},
        {"one in at the end", abc, {}, {{"AAF", 9}}},
        {"one out of the middle", abc, {{"AAC", 2}}, {}},
        {"a key changed where it stands", abc, {{"AAB", 1}}, {{"AAA", 1}}},
        {"keys after a changed one keep their stored bytes",
         {{"AAW", 1}, {"AAY", 2}, {"AAZ", 3}},
         {{"AAW", 1}, {"AAY", 2}, {"AAZ", 3}},
         {{"ABW", 4}, {"ABY", 2}, {"ABZ", 3}}},
        {"a record number that widens every entry", abc, {}, {{"AAF", 70000}}},
        {"a run of one key grows",
         {{"RUN", 1}, {"RUN", 2}, {"RUN", 3}, {"ZZZ", 4}},
         {},
         {{"RUN", 5}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const std::string path = dir.File("page.cdx");
        std::filesystem::remove(path);
        {
            CdxFile f(path, OpenMode::Exclusive, true);
            f.AddTag("name", "name", 24, false, {});
        }
        CdxFile writer(path, OpenMode::Shared, false), reader(path, OpenMode::Shared, false);
        std::set<std::pair<std::string, std::uint32_t>> model;
        auto pad = [](const std::string &key) { return key + std::string(24 - key.size(), ' '); };
        writer.BeginWrite();
        for (const auto &[key, recno] : k.before) {
            writer.Insert(0, pad(key), recno);
            model.emplace(pad(key), recno);
        }
        writer.EndWrite();
        ASSERT_EQ(reader.Entries(0).size(), model.size()); // the page is now kept
        writer.BeginWrite();
        for (const auto &[key, recno] : k.out) {
            ASSERT_TRUE(writer.Remove(0, pad(key), recno));
            model.erase({pad(key), recno});
        }
        for (const auto &[key, recno] : k.in) {
            writer.Insert(0, pad(key), recno);
            model.emplace(pad(key), recno);
        }
        writer.EndWrite();
        Entries seen;
        for (const KeyEntry &e : reader.Entries(0))
            seen.emplace_back(e.key, e.recno);
        EXPECT_EQ(seen, Entries(model.begin(), model.end()));
    }
}

// A write that takes new pages and fails (the disk is full) leaves the
// handle knowing the file as long as it is, also when its length is no
// whole number of pages: the next write finds nothing cut short.
TEST_F(Cdx, AFailedWriteOnAFileOfPartPagesIsNoDamage)
{
    const std::string path = dir.File("index.cdx");
    {
        CdxFile f(path, OpenMode::Exclusive, true);
        f.AddTag("name", "name", 24, false, {});
    }
    {
        std::ofstream tail(path, std::ios::binary | std::ios::app);
        tail << std::string(100, '\0'); // bytes after the last page
    }
    CdxFile f(path, OpenMode::Shared, false);
    auto key = [](std::uint32_t r) {
        std::string k = "key " + std::to_string(r);
        return k + std::string(24 - k.size(), ' ');
    };
    SetWriteFault([](const std::string &, std::size_t) { return ENOSPC; });
    f.BeginWrite();
    for (std::uint32_t r = 1; r <= 200; ++r) // more than one page holds
        f.Insert(0, key(r), r);
    EXPECT_THROW(f.EndWrite(), EXbaseError);
    SetWriteFault(nullptr);
    f.BeginWrite();
    f.Insert(0, key(1), 1);
    f.EndWrite();
    ASSERT_EQ(f.Entries(0).size(), 1u);
    EXPECT_EQ(f.Entries(0)[0].recno, 1u);
}

// Another process cuts the index file short under a handle that reads its
// pages through a mapping: the handle reports a damaged file, and the
// process goes on (a read of a mapped page past the new end would end it).
TEST_F(Cdx, AFileCutShortUnderAHandleIsDamageNotAnEnd)
{
    const std::string path = dir.File("cut.cdx");
    {
        CdxFile f(path, OpenMode::Exclusive, true);
        f.AddTag("name", "name", 24, false, {});
    }
    CdxFile one(path, OpenMode::Shared, false), two(path, OpenMode::Shared, false);
    std::mt19937 rng(5);
    one.BeginWrite();
    for (std::uint32_t r = 1; r <= 3000; ++r) {
        std::string key(24, ' ');
        for (char &c : key)
            c = char('A' + rng() % 26);
        one.Insert(0, key, r);
    }
    one.EndWrite();
    ASSERT_EQ(two.Entries(0).size(), 3000u); // its pages kept, the file mapped
    one.BeginWrite();
    one.Insert(0, "N500" + std::string(20, ' '), 401);
    one.EndWrite(); // two's pages are now doubted: read again before use
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_GT(st.st_size, 8 * 4096);
    ASSERT_EQ(::truncate(path.c_str(), 1024), 0);
    EXPECT_THROW(two.Entries(0), EXbaseError);

    // A view of a file cut short, read directly.
    const std::string bytes = dir.File("bytes");
    {
        std::ofstream(bytes) << std::string(3 * 4096, 'x');
    }
    const int fd = ::open(bytes.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    {
        io::FileView view;
        char buf[16] = {};
        if (!view.Read(fd, buf, sizeof buf, 2 * 4096)) {
            ::close(fd);
            GTEST_SKIP() << "files are not mapped on this file system";
        }
        EXPECT_EQ(std::string(buf, sizeof buf), std::string(16, 'x'));
        // What a write puts in the file the view shows at once.
        ASSERT_EQ(::pwrite(fd, "written", 7, 2 * 4096 + 3), 7);
        ASSERT_TRUE(view.Read(fd, buf, 10, 2 * 4096));
        EXPECT_EQ(std::string(buf, 10), "xxxwritten");
        EXPECT_FALSE(view.Read(fd, buf, sizeof buf, 3 * 4096 - 4)); // past the end
        ASSERT_EQ(::truncate(bytes.c_str(), 100), 0);
        EXPECT_FALSE(view.Read(fd, buf, sizeof buf, 2 * 4096));
        EXPECT_FALSE(view.Read(fd, buf, sizeof buf, 200));
        EXPECT_TRUE(view.Read(fd, buf, 10, 0));
    }
    struct stat after {};
    ASSERT_EQ(::fstat(fd, &after), 0);
    EXPECT_EQ(after.st_size, 100);
    ::close(fd);
}
