// DBF and FPT files: the bytes we write, memos, damaged headers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/os/clock.h"
#include "platform/os/datetime.h"
#include "platform/xbase/xbfile.h"
#include "xbtestutil.h"

using namespace xb;
using xbtest::TempDir;

namespace {

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<FieldDef> SmallFields()
{
    std::vector<FieldDef> f(4);
    f[0].name = "name";
    f[0].type = 'C';
    f[0].length = 10;
    f[1].name = "qty";
    f[1].type = 'N';
    f[1].length = 3;
    f[2].name = "flag";
    f[2].type = 'L';
    f[3].name = "notes";
    f[3].type = 'M';
    return f;
}

unsigned U8(const std::string &s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

} // namespace

TEST(XbFile, CreatedTableHasTheDocumentedLayout)
{
    TempDir d;
    TableFile::Create(d.File("t.dbf"), SmallFields());
    std::string dbf = ReadAll(d.File("t.dbf"));
    const std::size_t hdr = 32 + 32 * 4 + 2;
    ASSERT_EQ(dbf.size(), hdr + 1);
    EXPECT_EQ(U8(dbf, 0), 0xF5u);
    EXPECT_EQ(U8(dbf, 4) | U8(dbf, 5) << 8, 0u);                     // no records
    EXPECT_EQ(U8(dbf, 8) | U8(dbf, 9) << 8, hdr);                    // header length
    EXPECT_EQ(U8(dbf, 10) | U8(dbf, 11) << 8, 1u + 10 + 3 + 1 + 10); // record length
    EXPECT_EQ(dbf.substr(32, 4), std::string("NAME"));
    EXPECT_EQ(dbf[32 + 11], 'C');
    EXPECT_EQ(U8(dbf, 32 + 16), 10u);
    EXPECT_EQ(dbf[32 + 3 * 32 + 11], 'M');
    EXPECT_EQ(U8(dbf, hdr - 2), 0x0Du);
    EXPECT_EQ(U8(dbf, hdr), 0x1Au);

    std::string fpt = ReadAll(d.File("t.fpt"));
    ASSERT_EQ(fpt.size(), 512u);
    EXPECT_EQ(std::string(fpt.data(), 4),
              std::string("\0\0\0\x08", 4));      // next free block, big-endian
    EXPECT_EQ(U8(fpt, 6) << 8 | U8(fpt, 7), 64u); // block size

    std::vector<FieldDef> plain(1);
    plain[0].name = "x";
    plain[0].type = 'C';
    plain[0].length = 5;
    TableFile::Create(d.File("p.dbf"), plain);
    EXPECT_EQ(U8(ReadAll(d.File("p.dbf")), 0), 0x03u);
    EXPECT_FALSE(std::filesystem::exists(d.File("p.fpt")));
    EXPECT_THROW(TableFile::Create(d.File("p.dbf"), plain), EXbaseError); // never overwritten
}

TEST(XbFile, AppendedRecordsAndMemosAreLaidOutAsStored)
{
    TempDir d;
    TableFile::Create(d.File("t.dbf"), SmallFields());
    {
        TableFile t(d.File("t.dbf"), OpenMode::Shared);
        std::string rec = t.BlankRecord();
        rec.replace(1, 3, "abc");
        rec.replace(11, 3, " 42");
        rec[14] = 'T';
        EXPECT_EQ(t.AppendRecord(rec), 1u);
        std::string memo(100, 'm'); // 8 + 100 bytes: two blocks
        EXPECT_EQ(t.WriteMemo(memo), 8u);
        EXPECT_EQ(t.WriteMemo("x"), 10u);
        EXPECT_EQ(t.ReadMemo(8), memo);
        EXPECT_EQ(t.ReadMemo(0), "");
    }
    std::string dbf = ReadAll(d.File("t.dbf"));
    const std::size_t hdr = 162;
    EXPECT_EQ(U8(dbf, 4), 1u);
    EXPECT_EQ(dbf.substr(hdr, 25), std::string(" abc        42T          "));
    EXPECT_EQ(U8(dbf, hdr + 25), 0x1Au);
    std::string fpt = ReadAll(d.File("t.fpt"));
    EXPECT_EQ(fpt.size(), 11u * 64);
    EXPECT_EQ(std::string(fpt.data(), 4), std::string("\0\0\0\x0B", 4));
    EXPECT_EQ(fpt.substr(512, 8),
              std::string("\0\0\0\x01\0\0\0\x64", 8)); // type 1, length 100, big-endian
}

TEST(XbFile, MemosAreBinarySafeAcrossBlocks)
{
    TempDir d;
    TableFile::Create(d.File("t.dbf"), SmallFields());
    TableFile t(d.File("t.dbf"), OpenMode::Shared);
    std::string all;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            all.push_back(static_cast<char>(b));
    std::uint32_t a = t.WriteMemo(all);
    std::uint32_t b = t.WriteMemo(std::string(56, 'z')); // exactly one block
    std::uint32_t c = t.WriteMemo(std::string("\0\r\n\x1A", 4));
    EXPECT_EQ(t.ReadMemo(a), all);
    EXPECT_EQ(t.ReadMemo(b), std::string(56, 'z'));
    EXPECT_EQ(c, b + 1);
    EXPECT_EQ(t.ReadMemo(c), std::string("\0\r\n\x1A", 4));
    EXPECT_THROW(t.ReadMemo(100000), EXbaseError);
    // The memo file is found whatever the letter case of its name.
    std::filesystem::rename(d.File("t.fpt"), d.File("T.FPT"));
    TableFile u(d.File("t.dbf"), OpenMode::Shared);
    EXPECT_EQ(u.ReadMemo(a), all);
}

// The header count and the file agree, but for what an append cut off by
// a crash leaves: one record beyond the count, which does not count. Any
// other disagreement is damage: an error, and the file is left as it is.
TEST(XbFile, HeaderThatDisagreesWithTheLengthIsDamage)
{
    TempDir d;
    TableFile::Create(d.File("t.dbf"), SmallFields());
    {
        TableFile t(d.File("t.dbf"), OpenMode::Shared);
        for (int i = 0; i < 3; ++i)
            t.AppendRecord(t.BlankRecord());
    }
    auto setCount = [&](unsigned char n) {
        int fd = ::open(d.File("t.dbf").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        unsigned char c[4] = {n, 0, 0, 0};
        ASSERT_EQ(::pwrite(fd, c, 4, 4), 4);
        ::close(fd);
    };
    // A header that claims ten records of a file that holds three, or one
    // that counts one of three.
    for (unsigned char n : {10, 1}) {
        SCOPED_TRACE(int(n));
        setCount(n);
        const auto size = std::filesystem::file_size(d.File("t.dbf"));
        for (OpenMode mode : {OpenMode::Shared, OpenMode::Exclusive, OpenMode::ReadOnly}) {
            try {
                TableFile t(d.File("t.dbf"), mode);
                ADD_FAILURE() << "opened";
            } catch (const EXbaseError &e) {
                EXPECT_NE(std::string(e.what()).find("is damaged (its header counts"),
                          std::string::npos)
                    << e.what();
            }
        }
        EXPECT_EQ(std::filesystem::file_size(d.File("t.dbf")), size);
    }
    // A header that claims one record fewer than the file holds (a crash
    // after the record was written): the extra record does not count.
    setCount(2);
    {
        TableFile t(d.File("t.dbf"), OpenMode::Exclusive);
        EXPECT_EQ(t.RecCount(), 2u);
    }
    TableFile t(d.File("t.dbf"), OpenMode::Shared);
    EXPECT_EQ(t.RecCount(), 2u);
    EXPECT_EQ(t.AppendRecord(t.BlankRecord()), 3u);
}

TEST(XbFile, DamagedFilesGiveClearErrors)
{
    TempDir d;
    {
        std::ofstream(d.File("short.dbf")) << "abc";
        std::ofstream(d.File("text.dbf")) << std::string(100, 'x');
    }
    EXPECT_THROW(TableFile(d.File("short.dbf"), OpenMode::Shared), EXbaseError);
    EXPECT_THROW(TableFile(d.File("text.dbf"), OpenMode::Shared), EXbaseError);
    EXPECT_THROW(TableFile(d.File("missing.dbf"), OpenMode::Shared), EXbaseError);
    TableFile::Create(d.File("t.dbf"), SmallFields());
    std::filesystem::remove(d.File("t.fpt"));
    EXPECT_THROW(TableFile(d.File("t.dbf"), OpenMode::Shared), EXbaseError);
}

// Create makes new files only: a table, a memo file or both that are there
// already stay byte for byte as they were, and nothing else is left behind.
TEST(XbFile, CreateNeverTouchesFilesThatExist)
{
    struct Case {
        const char *what;
        bool dbf, fpt;
    };
    const Case cases[] = {{"table and memo file", true, true},
                          {"memo file alone", false, true},
                          {"table alone", true, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        TempDir d;
        if (k.dbf)
            std::ofstream(d.File("t.dbf"), std::ios::binary) << "old table bytes";
        if (k.fpt)
            std::ofstream(d.File("t.fpt"), std::ios::binary) << "old memo bytes";
        EXPECT_THROW(TableFile::Create(d.File("t.dbf"), SmallFields()), EXbaseError);
        EXPECT_EQ(std::filesystem::exists(d.File("t.dbf")), k.dbf);
        EXPECT_EQ(std::filesystem::exists(d.File("t.fpt")), k.fpt);
        if (k.dbf) {
            EXPECT_EQ(ReadAll(d.File("t.dbf")), "old table bytes");
        }
        if (k.fpt) {
            EXPECT_EQ(ReadAll(d.File("t.fpt")), "old memo bytes");
        }
    }
    // A table with its memos survives a second Create through a cursor, as
    // a second copy of the program starting on the same folder would try.
    TempDir d;
    TableFile::Create(d.File("t.dbf"), SmallFields());
    {
        TableFile t(d.File("t.dbf"), OpenMode::Shared);
        std::string rec = t.BlankRecord();
        std::uint32_t block = t.WriteMemo("a memo worth keeping");
        std::string ptr = std::to_string(block);
        rec.replace(25 - ptr.size(), ptr.size(), ptr);
        t.AppendRecord(rec);
    }
    const std::string dbf = ReadAll(d.File("t.dbf")), fpt = ReadAll(d.File("t.fpt"));
    Cursor c;
    c.SetDatabaseName(d.Path());
    c.SetTableName("t");
    c.CreateNew();
    for (auto &f : SmallFields())
        c.CreateField(f.name, f.type, f.length, 0);
    EXPECT_THROW(c.CreateExec(), EXbaseError);
    EXPECT_EQ(ReadAll(d.File("t.dbf")), dbf);
    EXPECT_EQ(ReadAll(d.File("t.fpt")), fpt);
}

// Several people may share the program folder: new tables, memo and index
// files are for owner and group whatever the umask.
TEST(XbFile, NewFilesAreForOwnerAndGroup)
{
    TempDir d;
    const mode_t old = ::umask(022);
    TableFile::Create(d.File("t.dbf"), SmallFields());
    {
        Cursor c;
        xbtest::OpenOn(c, d.Path(), "t", true);
        c.IndexTag("name", "upper(name)");
    }
    ::umask(old);
    for (const char *f : {"t.dbf", "t.fpt", "t.cdx"}) {
        auto perms = std::filesystem::status(d.File(f)).permissions();
        EXPECT_EQ(unsigned(perms) & 0777u, 0660u) << f;
    }
}

// The date of the last update in the header is the program clock's.
TEST(XbFile, HeaderDateComesFromTheProgramClock)
{
    TempDir d;
    os::FixedClock clock;
    os::ScopedClock use(clock);
    clock.LocalNow = os::EncodeDateTime(2026, 12, 17, 23, 59, 0);
    TableFile::Create(d.File("t.dbf"), SmallFields());
    EXPECT_EQ(ReadAll(d.File("t.dbf")).substr(1, 3), "\x7E\x0C\x11");
    clock.LocalNow = os::EncodeDateTime(2031, 2, 3, 0, 1, 0);
    {
        TableFile t(d.File("t.dbf"), OpenMode::Shared);
        t.AppendRecord(t.BlankRecord());
    }
    const std::string h = ReadAll(d.File("t.dbf"));
    EXPECT_EQ(h.substr(1, 3), "\x83\x02\x03");
    EXPECT_EQ(U8(h, 4), 1u);
}
