// Damaged files: one row per kind of damage to a message table, its memo
// file or its index, each made in a copy of a table of 600 messages. Every
// row is opened, walked in every order, read and appended to; the damage
// must give a clear error naming the damaged file (or none, where it can be
// worked around safely), nothing may crash, hang or cut a file short, and
// after the start-up check (and, for table and memo damage, with the
// damaged bytes put back) every message is there with its memos.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "platform/text/ascii.h"
#include "platform/text/byteorder.h"
#include "platform/xbase/cdx.h"
#include "xbtestutil.h"

using namespace xb;
using xbtest::OpenOn;
using xbtest::TempDir;

namespace {

constexpr std::uint32_t kMessages = 600;
constexpr std::uint32_t kNone = 0xFFFFFFFFu; // no page
const char *const kFiles[] = {"maildata.dbf", "maildata.fpt", "maildata.cdx"};

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Bytes(const std::string &path, off_t at, std::size_t n)
{
    std::string s(n, '\0');
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(::pread(fd, s.data(), n, at), ssize_t(n)) << path;
    ::close(fd);
    return s;
}

void Poke(const std::string &path, off_t at, const std::string &bytes)
{
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), ssize_t(bytes.size())) << path;
    ::close(fd);
}

// Cuts the end mark off a table: the file ends right after its last whole
// record, as a table another engine appended to in shared mode does.
void CutEndMark(const std::string &dbf)
{
    const auto size = std::filesystem::file_size(dbf);
    ASSERT_EQ(Bytes(dbf, off_t(size - 1), 1), "\x1a");
    std::filesystem::resize_file(dbf, size - 1);
}

std::string LE32(std::uint32_t v)
{
    std::string s(4, '\0');
    txt::PutLE32(reinterpret_cast<unsigned char *>(s.data()), v);
    return s;
}
std::string LE16(std::uint16_t v)
{
    std::string s(2, '\0');
    txt::PutLE16(reinterpret_cast<unsigned char *>(s.data()), v);
    return s;
}
std::string BE32(std::uint32_t v)
{
    std::string s(4, '\0');
    txt::PutBE32(reinterpret_cast<unsigned char *>(s.data()), v);
    return s;
}

std::string Subject(std::uint32_t r) { return "subject " + std::to_string(1000 + r); }
std::string Body(const std::string &subject) { return "body of " + subject + "\r\n"; }

// The tag of the index file at dir, and the pages its tree starts with.
struct TagPages {
    std::uint32_t root = 0, firstLeaf = 0;
    int keyLength = 0;
};
TagPages PagesOf(const std::string &dir, const char *tag)
{
    TagPages p;
    const std::string cdx = dir + "/maildata.cdx";
    CdxFile f(cdx, OpenMode::ReadOnly, false);
    for (const CdxTag &t : f.Tags())
        if (t.name == tag) {
            p.root = t.root;
            p.keyLength = t.keyLength;
        }
    EXPECT_NE(p.root, 0u) << tag;
    std::uint32_t off = p.root;
    for (;;) {
        const std::string page = Bytes(cdx, off, 512);
        if (page[0] & 2)
            break;
        off = txt::GetBE32(reinterpret_cast<const unsigned char *>(page.data()) + 12 + p.keyLength +
                           4);
    }
    p.firstLeaf = off;
    return p;
}

// A record's memo pointer field (BODY), as block number.
std::uint32_t BodyBlock(const std::string &dir, std::uint32_t recno)
{
    TableFile t(dir + "/maildata.dbf", OpenMode::ReadOnly);
    std::string img;
    EXPECT_TRUE(t.ReadRecord(recno, img));
    const FieldDef &f = t.Fields()[std::size_t(t.FieldIndex("BODY"))];
    return std::uint32_t(std::stoul(img.substr(std::size_t(f.offset), 10)));
}

off_t RecordOffset(const std::string &dir, std::uint32_t recno)
{
    TableFile t(dir + "/maildata.dbf", OpenMode::ReadOnly);
    return off_t(t.HeaderLength()) + off_t(recno - 1) * t.RecordLength();
}

// What the program does with a table: every order walked, every memo read,
// one message appended with its memos.
void UseEverything(Cursor &c)
{
    for (int order = 0; order <= c.OrderCount(); ++order) {
        c.SetOrder(order);
        std::uint32_t n = 0;
        for (c.GoTop(); !c.Eof(); c.Skip())
            ++n;
        EXPECT_EQ(n, c.RecCount()) << "order " << order;
        EXPECT_EQ(c.Count(), n);
        if (order)
            c.Seek("SUBJECT 1300");
    }
    c.SetOrder(0);
    for (c.GoTop(); !c.Eof(); c.Skip())
        EXPECT_EQ(c.GetMemo("BODY"), Body(c.GetString("SUBJECT"))) << c.RecNo();
    c.Append();
    c.Replace("SUBJECT", xbCharacter, "fresh message");
    c.Replace("MBOX", xbCharacter, "In Box");
    c.Replace("BODY", xbMemo, Body("fresh message"));
    c.Post();
}

// Every message sought by its subject, from the last to the first, so that
// a message lying beyond its page's parent key is sought before any seek
// passes through that page: each one is found, or the damage error comes.
void SeekEveryMessage(Cursor &c)
{
    c.SetOrder(5);
    for (std::uint32_t r = kMessages; r >= 1; --r) {
        ASSERT_TRUE(c.Seek(txt::UpperCase(Subject(r)))) << "message " << r << " not found";
        ASSERT_EQ(c.RecNo(), r);
    }
}

void WalkEveryOrder(Cursor &c)
{
    for (int order = 0; order <= c.OrderCount(); ++order) {
        c.SetOrder(order);
        for (c.GoBottom(); !c.Bof(); c.Skip(-1)) {
        }
        for (c.GoTop(); !c.Eof(); c.Skip()) {
        }
    }
}

// The start-up check: a record count that disagrees with the file is set
// to the records it holds (the files kept as they were), and an unsound
// index goes; a missing index is built anew.
struct Started {
    bool recounted = false, discarded = false;
    TableFile::CountRepair repair;
};
Started Start(const std::string &dir)
{
    Started s;
    const std::string dbf = dir + "/maildata.dbf";
    try {
        s.recounted = TableFile::RepairCount(dbf, s.repair);
    } catch (const EXbaseError &) {
    }
    if (s.recounted)
        std::filesystem::remove(dir + "/maildata.cdx");
    s.discarded = DiscardUnsoundIndex(dbf);
    if (!std::filesystem::exists(dir + "/maildata.cdx")) {
        Cursor c;
        OpenOn(c, dir, "maildata", true);
        for (auto &t : xbtest::kMailTags)
            c.IndexTag(t[0], t[1]);
    }
    return s;
}

// Every message of the fixture with its memos, and every order whole.
void ExpectEveryMessage(const std::string &dir, std::uint32_t extra)
{
    Cursor c;
    OpenOn(c, dir, "maildata");
    ASSERT_EQ(c.RecCount(), kMessages + extra);
    for (std::uint32_t r = 1; r <= kMessages; ++r) {
        c.Go(r);
        ASSERT_EQ(c.GetString("SUBJECT"), Subject(r));
        ASSERT_EQ(c.GetMemo("BODY"), Body(Subject(r))) << r;
        ASSERT_EQ(c.GetMemo("HEADER"), "Message-ID: <" + std::to_string(r) + "@here>\r\n");
    }
    for (int order = 1; order <= c.OrderCount(); ++order) {
        c.SetOrder(order);
        std::uint32_t n = 0;
        for (c.GoTop(); !c.Eof(); c.Skip())
            ++n;
        EXPECT_EQ(n, kMessages + extra) << "order " << order;
    }
}

class XbDamage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SetLockWait(2000);
        fixture = new TempDir;
        TableFile::Create(fixture->File("maildata.dbf"), xbtest::MailFields());
        Cursor c;
        OpenOn(c, fixture->Path(), "maildata", true);
        for (auto &t : xbtest::kMailTags)
            c.IndexTag(t[0], t[1]);
        const char *boxes[] = {"In Box", "Trash", "Work"};
        for (std::uint32_t r = 1; r <= kMessages; ++r) {
            c.Append();
            c.Replace("STATUS", xbInteger, int(r % 15));
            c.Replace("ACCOUNT", xbCharacter, r % 2 ? "Home" : "Work");
            c.Replace("MBOX", xbCharacter, boxes[r % 3]);
            c.Replace("NAME", xbCharacter, "sender" + std::to_string(r % 50) + "@example.org");
            c.Replace("SUBJECT", xbCharacter, Subject(r));
            c.Replace("MSG_ID", xbCharacter, "HOME" + std::to_string(r));
            c.Replace("HEADER", xbMemo, "Message-ID: <" + std::to_string(r) + "@here>\r\n");
            c.Replace("BODY", xbMemo, Body(Subject(r)));
            c.Post();
        }
    }
    static void TearDownTestSuite()
    {
        delete fixture;
        fixture = nullptr;
    }
    void SetUp() override
    {
        for (const char *f : kFiles)
            std::filesystem::copy_file(fixture->File(f), dir.File(f));
    }

    static TempDir *fixture;
    TempDir dir;
};
TempDir *XbDamage::fixture = nullptr;

enum class Repair {
    Start,   // the start-up check rebuilds the index
    Recount, // the start-up check sets the count, keeps copies, rebuilds the index
    PutBack, // the damaged bytes put back, the files are whole again
    Nothing, // worked around: nothing to repair
};

struct Row {
    const char *what;
    std::function<void(const std::string &dir)> damage;
    const char *names; // the file the error names; nullptr: no error
    Repair repair;
    std::uint32_t kept; // messages appended despite the damage
    std::function<void(Cursor &)> use = UseEverything;
    bool errorOptional = false;
    bool cutInUse = false; // the use cuts the index file short
};

} // namespace

TEST_F(XbDamage, EveryDamageGivesAClearErrorAndLosesNoMessage)
{
    const std::string dbf = "/maildata.dbf", fpt = "/maildata.fpt", cdx = "/maildata.cdx";
    const auto LowerFirstParentKey = [&](const std::string &d) {
        const TagPages p = PagesOf(d, "SUBJECT");
        ASSERT_NE(p.root, p.firstLeaf) << "SUBJECT needs an interior root";
        const std::uint32_t entry = p.root + 12;
        const std::string rec = Bytes(d + cdx, entry + 128, 4);
        const std::uint32_t last =
            txt::GetBE32(reinterpret_cast<const unsigned char *>(rec.data()));
        ASSERT_GT(last, 1u);
        std::string key = "SUBJECT " + std::to_string(1000 + last - 1);
        key.resize(128, ' ');
        Poke(d + cdx, entry, key + BE32(last - 1));
    };
    const Row rows[] = {
        // ---- index
        {"a child pointer of the 32-byte MBOX tag leads into a leaf of the 128-byte SUBJECT tag",
         [&](const std::string &d) {
             const TagPages mbox = PagesOf(d, "MBOX"), subject = PagesOf(d, "SUBJECT");
             ASSERT_NE(mbox.root, mbox.firstLeaf) << "MBOX needs an interior root";
             Poke(d + cdx, mbox.root + 12 + 32 + 4, BE32(subject.firstLeaf));
         },
         "maildata.cdx", Repair::Start, 0,
         [](Cursor &c) {
             // The SUBJECT leaf is read first with its own layout, then the
             // MBOX key of the new message is to go into it.
             c.SetOrder(5);
             for (c.GoTop(); !c.Eof(); c.Skip()) {
             }
             c.Append();
             c.Replace("SUBJECT", xbCharacter, "fresh message");
             c.Replace("MBOX", xbCharacter, "Archive");
             c.Post();
         }},
        // The SUBJECT root's key for its first child lowered to the key
        // before that child's last one: the child's last message lies beyond
        // its parent's key, where a descent from the root never looks.
        {"a SUBJECT page whose keys run beyond its parent's key, walked", LowerFirstParentKey,
         "maildata.cdx", Repair::Start, 0},
        {"a SUBJECT page whose keys run beyond its parent's key, sought", LowerFirstParentKey,
         "maildata.cdx", Repair::Start, 0, SeekEveryMessage},
        {"the key count of a SUBJECT leaf lowered by one (would hide a message)",
         [&](const std::string &d) {
             const TagPages p = PagesOf(d, "SUBJECT");
             const std::string n = Bytes(d + cdx, p.firstLeaf + 2, 2);
             Poke(d + cdx, p.firstLeaf + 2, LE16(std::uint16_t(std::uint8_t(n[0]) - 1)));
         },
         "maildata.cdx", Repair::Start, 0},
        // Walks go down from the root, so a bad link between leaves may
        // never be followed; where it is, it is an error, and the start
        // finds it in any case.
        {"a SUBJECT leaf whose right neighbour is itself",
         [&](const std::string &d) {
             const TagPages p = PagesOf(d, "SUBJECT");
             Poke(d + cdx, p.firstLeaf + 8, LE32(p.firstLeaf));
         },
         "maildata.cdx", Repair::Start, 0, WalkEveryOrder, true},
        // A leaf that says it has no neighbour on one side while it is not
        // the last (first) of its tag would end every walk there.
        {"a THREAD leaf that is not the last whose right link says there is none",
         [&](const std::string &d) { Poke(d + cdx, PagesOf(d, "THREAD").firstLeaf + 8, LE32(kNone)); },
         "maildata.cdx", Repair::Start, 0},
        {"a THREAD leaf that is not the first whose left link says there is none",
         [&](const std::string &d) {
             const std::string first = Bytes(d + cdx, PagesOf(d, "THREAD").firstLeaf, 12);
             const std::uint32_t second =
                 txt::GetLE32(reinterpret_cast<const unsigned char *>(first.data()) + 8);
             Poke(d + cdx, second + 4, LE32(kNone));
         },
         "maildata.cdx", Repair::Start, 0, WalkEveryOrder},
        // The key bytes of the first key of the second SUBJECT leaf changed
        // so that its keys, still in order, start below those of the leaf
        // before: a seek of a message of that leaf would miss it.
        {"three key bytes of a SUBJECT leaf changed, its first keys below its parent's bound",
         [&](const std::string &d) {
             const std::string first = Bytes(d + cdx, PagesOf(d, "SUBJECT").firstLeaf, 12);
             const std::uint32_t second =
                 txt::GetLE32(reinterpret_cast<const unsigned char *>(first.data()) + 8);
             ASSERT_NE(second, kNone);
             // The first key is stored whole at the end of the page:
             // "SUBJECT 1nnn", its digits made "000".
             ASSERT_EQ(Bytes(d + cdx, second + 500, 9), "SUBJECT 1");
             Poke(d + cdx, second + 509, "000");
         },
         "maildata.cdx", Repair::Start, 0, SeekEveryMessage},
        {"a MSG_ID leaf entry whose record number lies beyond the table",
         [&](const std::string &d) {
             // A leaf whose entries can hold record numbers beyond the table.
             std::uint32_t leaf = PagesOf(d, "MSG_ID").firstLeaf;
             std::string head = Bytes(d + cdx, leaf, 24);
             const auto *h = reinterpret_cast<const unsigned char *>(head.data());
             while (txt::GetLE32(h + 14) <= kMessages) {
                 leaf = txt::GetLE32(h + 8);
                 ASSERT_NE(leaf, kNone);
                 head = Bytes(d + cdx, leaf, 24);
                 h = reinterpret_cast<const unsigned char *>(head.data());
             }
             const std::uint32_t mask = txt::GetLE32(h + 14), count = txt::GetLE16(h + 2);
             const off_t at = off_t(leaf + 24 + (count / 2) * h[23]);
             std::string entry = Bytes(d + cdx, at, 4);
             std::uint32_t v = txt::GetLE32(reinterpret_cast<const unsigned char *>(entry.data()));
             v |= mask; // the highest record number the entry can hold
             entry = LE32(v).substr(0, h[23]);
             Poke(d + cdx, at, entry);
         },
         "maildata.cdx", Repair::Start, 0},
        // Another process cuts the index file short under a handle that
        // writes to it: the handle must not go on writing pages into what is
        // left (the file would be unsound at the next open, with nothing
        // marked).
        {"the index file cut short under a writer",
         [](const std::string &) {}, "maildata.cdx", Repair::Start, 0,
         [](Cursor &c) {
             for (int order = 0; order <= c.OrderCount(); ++order) {
                 c.SetOrder(order);
                 for (c.GoTop(); !c.Eof(); c.Skip()) {
                 }
             }
             const std::string index = CdxPathFor(c.File()->Path());
             const auto size = std::filesystem::file_size(index);
             ASSERT_EQ(::truncate(index.c_str(), off_t(size / 2 / 512 * 512)), 0);
             for (int k = 0; k < 200; ++k) {
                 c.Append();
                 c.Replace("SUBJECT", xbCharacter, "fresh message " + std::to_string(k));
                 c.Replace("MBOX", xbCharacter, "In Box");
                 c.Replace("BODY", xbMemo, Body("fresh message"));
                 c.Post();
             }
         },
         false, true},
        {"an interior SUBJECT page whose first child is the root",
         [&](const std::string &d) {
             const TagPages p = PagesOf(d, "SUBJECT");
             Poke(d + cdx, p.root + 12 + 128 + 4, BE32(p.root));
         },
         "maildata.cdx", Repair::Start, 0},
        {"an interior THREAD page claiming more keys than a page holds",
         [&](const std::string &d) { Poke(d + cdx, PagesOf(d, "THREAD").root + 2, LE16(200)); },
         "maildata.cdx", Repair::Start, 0},
        {"the record-number width of a STATUS leaf changed",
         [&](const std::string &d) {
             const TagPages p = PagesOf(d, "STATUS");
             const std::string rb = Bytes(d + cdx, p.firstLeaf + 20, 1);
             Poke(d + cdx, p.firstLeaf + 20, std::string(1, char(rb[0] + 1)));
         },
         "maildata.cdx", Repair::Start, 0},
        {"the THREAD root pointing into the file header",
         [&](const std::string &d) {
             CdxFile f(d + cdx, OpenMode::ReadOnly, false);
             std::uint32_t header = 0;
             for (const CdxTag &t : f.Tags())
                 if (t.name == "THREAD")
                     header = t.header;
             Poke(d + cdx, header, LE32(512));
         },
         "maildata.cdx", Repair::Start, 0},
        // A handle that finds it sound uses it, as those open before the
        // mark do; the start that has the table alone builds it anew.
        {"a sound index marked for rebuilding after a failed write",
         [&](const std::string &d) { std::ofstream(d + cdx + ".damaged"); }, nullptr,
         Repair::Start, 1},
        {"an index that misses a message (sound in itself)",
         [&](const std::string &d) {
             Cursor c;
             OpenOn(c, d, "maildata", true);
             auto *set = dynamic_cast<CdxIndexSet *>(c.File()->Indexes());
             std::string img;
             c.File()->ReadRecord(77, img);
             ASSERT_TRUE(set->File().Remove(4, set->Order(5)->KeyOf(77, img), 77));
         },
         nullptr, Repair::Start, 1,
         [](Cursor &c) {
             c.Append();
             c.Replace("SUBJECT", xbCharacter, "fresh message");
             c.Replace("BODY", xbMemo, Body("fresh message"));
             c.Post();
         }},
        // ---- table
        {"a record count of 0xFFFFFFFF",
         [&](const std::string &d) { Poke(d + dbf, 4, LE32(0xFFFFFFFFu)); }, "maildata.dbf",
         Repair::Recount, 0},
        {"a record count 100 short of the records",
         [&](const std::string &d) { Poke(d + dbf, 4, LE32(kMessages - 100)); }, "maildata.dbf",
         Repair::Recount, 0},
        {"a record count one beyond the records",
         [&](const std::string &d) { Poke(d + dbf, 4, LE32(kMessages + 1)); }, "maildata.dbf",
         Repair::Recount, 0},
        {"a record count one beyond the records, the end mark cut off",
         [&](const std::string &d) {
             CutEndMark(d + dbf);
             Poke(d + dbf, 4, LE32(kMessages + 1));
         },
         "maildata.dbf", Repair::Recount, 0},
        {"a record count 100 short of the records, the end mark cut off",
         [&](const std::string &d) {
             CutEndMark(d + dbf);
             Poke(d + dbf, 4, LE32(kMessages - 100));
         },
         "maildata.dbf", Repair::Recount, 0},
        {"a record count of 0 with 600 records in the file (an interrupted copy)",
         [&](const std::string &d) { Poke(d + dbf, 4, LE32(0)); }, "maildata.dbf", Repair::Recount,
         0},
        {"a header length one byte short (the filler byte taken for record 1)",
         [&](const std::string &d) {
             TableFile t(d + dbf, OpenMode::ReadOnly);
             const std::uint16_t h = std::uint16_t(t.HeaderLength());
             Poke(d + dbf, 8, LE16(std::uint16_t(h - 1)));
         },
         "maildata.dbf", Repair::PutBack, 0},
        {"a header length 32 bytes too long",
         [&](const std::string &d) {
             TableFile t(d + dbf, OpenMode::ReadOnly);
             const std::uint16_t h = std::uint16_t(t.HeaderLength());
             Poke(d + dbf, 8, LE16(std::uint16_t(h + 32)));
         },
         "maildata.dbf", Repair::PutBack, 0},
        {"a record length one byte too long",
         [&](const std::string &d) {
             TableFile t(d + dbf, OpenMode::ReadOnly);
             Poke(d + dbf, 10, LE16(std::uint16_t(t.RecordLength() + 1)));
         },
         "maildata.dbf", Repair::PutBack, 0},
        {"the SUBJECT field one byte shorter than the records",
         [&](const std::string &d) { Poke(d + dbf, 32 + 32 * 4 + 16, std::string(1, char(127))); },
         "maildata.dbf", Repair::PutBack, 0},
        // ---- memo file
        {"the next-free pointer of the memo file set back to the first block",
         [&](const std::string &d) { Poke(d + fpt, 0, BE32(8)); }, nullptr, Repair::Nothing, 1},
        {"a memo block size of 32",
         [&](const std::string &d) { Poke(d + fpt, 6, std::string("\x00\x20", 2)); },
         "maildata.fpt", Repair::PutBack, 0},
        {"a memo block size of 33825",
         [&](const std::string &d) { Poke(d + fpt, 6, std::string("\x84\x21", 2)); },
         "maildata.fpt", Repair::PutBack, 0},
        {"a zeroed memo block header",
         [&](const std::string &d) {
             Poke(d + fpt, off_t(BodyBlock(d, 7)) * 64, std::string(8, '\0'));
         },
         "maildata.fpt", Repair::PutBack, 0},
        {"a memo pointer beyond the end of the memo file",
         [&](const std::string &d) {
             TableFile t(d + dbf, OpenMode::ReadOnly);
             const FieldDef &f = t.Fields()[std::size_t(t.FieldIndex("BODY"))];
             Poke(d + dbf, RecordOffset(d, 9) + f.offset, "   9999999");
         },
         "maildata.fpt", Repair::PutBack, 0},
        {"a memo pointer into the memo file's header",
         [&](const std::string &d) {
             TableFile t(d + dbf, OpenMode::ReadOnly);
             const FieldDef &f = t.Fields()[std::size_t(t.FieldIndex("BODY"))];
             Poke(d + dbf, RecordOffset(d, 9) + f.offset, "         1");
         },
         "maildata.fpt", Repair::PutBack, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TempDir d;
        std::map<std::string, std::string> before;
        for (const char *f : kFiles) {
            std::filesystem::copy_file(dir.File(f), d.File(f));
            before[f] = ReadFile(d.File(f));
        }
        row.damage(d.Path());
        std::map<std::string, std::string> damaged;
        for (const char *f : kFiles)
            damaged[f] = ReadFile(d.File(f));

        std::string error;
        try {
            Cursor c;
            OpenOn(c, d.Path(), "maildata");
            row.use(c);
        } catch (const EXbaseError &e) {
            error = e.what();
        }
        if (row.names && !(row.errorOptional && error.empty())) {
            EXPECT_NE(error.find("damaged"), std::string::npos) << error;
            EXPECT_NE(error.find(row.names), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "");
        }
        // Index damage found in use is marked, so that the next start
        // rebuilds the index without having to find the damage itself.
        if (!error.empty() && row.names && std::string(row.names) == "maildata.cdx") {
            EXPECT_TRUE(std::filesystem::exists(d.File("maildata.cdx.damaged"))) << error;
        }
        // Opening it alone, as the start does, changes nothing either.
        try {
            Cursor c;
            OpenOn(c, d.Path(), "maildata", true);
        } catch (const EXbaseError &) {
        }
        // No file got shorter (but the one the row cut); table and memo
        // damage left both untouched.
        for (const char *f : kFiles) {
            if (!(row.cutInUse && std::string(f) == "maildata.cdx")) {
                EXPECT_GE(std::filesystem::file_size(d.File(f)), damaged[f].size()) << f;
            }
        }
        if (row.repair == Repair::PutBack) {
            EXPECT_TRUE(ReadFile(d.File("maildata.dbf")) == damaged["maildata.dbf"]);
            EXPECT_TRUE(ReadFile(d.File("maildata.fpt")) == damaged["maildata.fpt"]);
            for (const char *f : {"maildata.dbf", "maildata.fpt"})
                std::ofstream(d.File(f), std::ios::binary | std::ios::trunc) << before[f];
        }
        const Started started = Start(d.Path());
        EXPECT_EQ(started.discarded, row.repair == Repair::Start);
        EXPECT_EQ(started.recounted, row.repair == Repair::Recount);
        if (started.recounted) {
            // The files as they were are kept beside the table.
            EXPECT_EQ(started.repair.holds, kMessages);
            ASSERT_EQ(started.repair.copies.size(), 3u);
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(started.repair.copies[i],
                          d.File(std::string("maildata~copy") + std::strchr(kFiles[i], '.')));
                EXPECT_TRUE(ReadFile(started.repair.copies[i]) == damaged[kFiles[i]]) << kFiles[i];
            }
        }
        EXPECT_FALSE(std::filesystem::exists(d.File("maildata.cdx.damaged")));
        ExpectEveryMessage(d.Path(), row.kept);
        const Started again = Start(d.Path()); // sound now
        EXPECT_FALSE(again.discarded || again.recounted);
    }
}

// A full disk while a message's memos are written: the append fails with
// the error, and the table and the memo file are as they were (the blocks
// written before the failure are taken back).
TEST_F(XbDamage, AFullDiskLeavesTheMemoFileAsItWas)
{
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE("memo write " + std::to_string(k));
        TempDir d;
        for (const char *f : kFiles)
            std::filesystem::copy_file(dir.File(f), d.File(f));
        const std::string dbfBefore = ReadFile(d.File("maildata.dbf"));
        const std::string fptBefore = ReadFile(d.File("maildata.fpt"));
        Cursor c;
        OpenOn(c, d.Path(), "maildata");
        int writes = 0;
        SetWriteFault([&](const std::string &path, std::size_t) {
            return path.size() > 4 && path.substr(path.size() - 4) == ".fpt" && ++writes == k
                       ? ENOSPC
                       : 0;
        });
        std::string error;
        try {
            c.Append();
            c.Replace("SUBJECT", xbCharacter, "fresh message");
            c.Replace("HEADER", xbMemo, "Message-ID: <fresh@here>\r\n");
            c.Replace("BODY", xbMemo, Body("fresh message"));
            c.Post();
        } catch (const EXbaseError &e) {
            error = e.what();
            c.Cancel();
        }
        SetWriteFault(nullptr);
        c.Close();
        EXPECT_NE(error.find("Cannot write"), std::string::npos) << error;
        EXPECT_NE(error.find("maildata.fpt"), std::string::npos) << error;
        EXPECT_TRUE(ReadFile(d.File("maildata.dbf")) == dbfBefore);
        // Blocks of a memo written before the failing one stay, unclaimed
        // by any record; the ones of the failed write are gone.
        const std::string fptAfter = ReadFile(d.File("maildata.fpt"));
        if (k <= 2) {
            EXPECT_TRUE(fptAfter == fptBefore);
        }
        EXPECT_EQ(fptAfter.compare(4, fptBefore.size() - 4, fptBefore, 4), 0);
        ExpectEveryMessage(d.Path(), 0);
    }
}
