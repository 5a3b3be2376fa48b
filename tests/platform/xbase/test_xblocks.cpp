// Locks shared with other xBase engines: the byte offsets of both lock
// schemes, a foreign engine (a process of its own with classic fcntl locks)
// stopping our writes without any of them half done, the new record locked
// until its keys are in, and waits that keep the program responsive, can be
// cancelled and last as long as the holder gets on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/xbase/cdx.h"
#include "support/proclocks.h"
#include "xbtestutil.h"

using namespace xb;
using xbtest::AddMail;
using xbtest::OpenOn;
using xbtest::TempDir;

namespace {

struct Range {
    std::int64_t start, length;
};

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Another engine: a process of its own that takes classic (process) fcntl
// locks on a file and holds them until released. Asked to (Bump), it
// finishes one more piece of work under them: the change counter of the
// index file moves (it is getting on).
class Foreign {
public:
    Foreign(const std::string &path, std::vector<Range> ranges)
    {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(go[1]);
            int fd = open(path.c_str(), O_RDWR);
            bool ok = fd >= 0;
            for (auto &r : ranges) {
                struct flock fl {};
                fl.l_type = F_WRLCK;
                fl.l_whence = SEEK_SET;
                fl.l_start = r.start;
                fl.l_len = r.length;
                ok = ok && fcntl(fd, F_SETLK, &fl) == 0;
            }
            char c = ok ? 'y' : 'n';
            if (write(ready[1], &c, 1) != 1)
                _exit(2);
            for (std::uint32_t n = 1; read(go[0], &c, 1) == 1 && c == 'b'; ++n) {
                unsigned char v[4] = {std::uint8_t(n >> 24), std::uint8_t(n >> 16),
                                      std::uint8_t(n >> 8), std::uint8_t(n)};
                if (pwrite(fd, v, 4, 8) != 4)
                    _exit(3);
                c = 'k';
                if (write(ready[1], &c, 1) != 1)
                    _exit(4);
            }
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        release_ = go[1];
        done_ = ready[0];
        char c = 0;
        EXPECT_EQ(read(done_, &c, 1), 1);
        EXPECT_EQ(c, 'y') << "the foreign engine could not take its locks";
    }
    ~Foreign() { Release(); }
    // One more piece of work, done when this returns.
    void Bump()
    {
        char c = 'b';
        EXPECT_EQ(write(release_, &c, 1), 1);
        EXPECT_EQ(read(done_, &c, 1), 1);
        EXPECT_EQ(c, 'k');
    }
    void Release()
    {
        if (pid_ <= 0)
            return;
        char c = 'x';
        if (write(release_, &c, 1) != 1) {
        }
        close(release_);
        close(done_);
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1, done_ = -1;
};

// Whether another process finds any byte of the range locked.
bool LockedElsewhere(const std::string &path, Range r)
{
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(path.c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = r.start;
        fl.l_len = r.length;
        if (fd < 0 || fcntl(fd, F_GETLK, &fl) != 0)
            _exit(2);
        _exit(fl.l_type == F_UNLCK ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) < 2);
    return WIFEXITED(st) && WEXITSTATUS(st) == 1;
}

enum class Scheme { Structural, Plain };

// The byte offsets as other engines compute them.
struct Offsets {
    std::int64_t header;
    std::int64_t record(std::uint32_t n) const
    {
        return structural ? 0x7FFFFFFE - std::int64_t(n)
                          : 0x40000000 + std::int64_t(hdrLen) + std::int64_t(n - 1) * recLen;
    }
    Range file;
    bool structural;
    std::uint32_t hdrLen, recLen;
};

class XbLocks : public ::testing::TestWithParam<Scheme> {
protected:
    void SetUp() override
    {
        SetLockWait(150);
        TableFile::Create(dir.File("maildata.dbf"), xbtest::MailFields());
        structural = GetParam() == Scheme::Structural;
        if (structural) {
            Cursor x;
            OpenOn(x, dir.Path(), "maildata", true);
            x.IndexTag("msg_id", "msg_id");
            x.IndexTag("subject", "upper(subject)");
        }
        OpenOn(c, dir.Path(), "maildata");
        for (int i = 1; i <= 3; ++i)
            AddMail(c, 1, "Work", "In Box", "n", "s" + std::to_string(i));
        TableFile &f = *c.File();
        ASSERT_EQ(f.Structural(), structural);
        off = Offsets{structural ? 0x7FFFFFFE : 0x40000000,
                      structural ? Range{0x77FFFFFF, 0x07FFFFFF} : Range{0x40000001, 0x3FFFFFFD},
                      structural, f.HeaderLength(), f.RecordLength()};
    }
    void TearDown() override
    {
        SetWaitHandler(nullptr);
        SetLockWait(5000);
    }
    std::string Dbf() const { return dir.File("maildata.dbf"); }

    TempDir dir;
    Cursor c;
    bool structural = false;
    Offsets off{};
};

} // namespace

TEST_P(XbLocks, OurLocksSitWhereOtherEnginesLook)
{
    EXPECT_EQ(c.File()->HeaderLockAt(), off.header);
    c.Go(2);
    c.Edit();
    EXPECT_TRUE(LockedElsewhere(Dbf(), {off.record(2), 1}));
    EXPECT_FALSE(LockedElsewhere(Dbf(), {off.record(1), 1}));
    EXPECT_FALSE(LockedElsewhere(Dbf(), {off.record(3), 1}));
    EXPECT_FALSE(LockedElsewhere(Dbf(), {off.header, 1}));
    c.Post();
    EXPECT_FALSE(LockedElsewhere(Dbf(), {off.record(2), 1}));
    ASSERT_TRUE(c.Flock());
    const Range f = off.file;
    EXPECT_TRUE(LockedElsewhere(Dbf(), {f.start, 1}));
    EXPECT_TRUE(LockedElsewhere(Dbf(), {f.start + f.length - 1, 1}));
    EXPECT_TRUE(LockedElsewhere(Dbf(), {off.record(1), 1}));
    EXPECT_FALSE(LockedElsewhere(Dbf(), {f.start - 1, 1}));
    EXPECT_FALSE(LockedElsewhere(Dbf(), {f.start + f.length, 1}));
    // The file lock stays clear of the header byte, as other engines'.
    EXPECT_FALSE(LockedElsewhere(Dbf(), {off.header, 1}));
    c.Unlock();
    EXPECT_FALSE(LockedElsewhere(Dbf(), {f.start, f.length}));
}

// What a foreign engine's lock stops, and that whatever it stops leaves
// the files exactly as they were.
TEST_P(XbLocks, ForeignLocksStopOurWritesWithoutHalfDoneWork)
{
    struct Case {
        const char *what;
        bool onIndex; // the range is on the index file
        Range range;
        bool append, editTwo, editOne, editKey, flock;
    };
    const std::vector<Case> cases = {
        // held             index  range                    app   ed2    ed1   key    flock
        {"header byte", false, {off.header, 1}, false, true, true, true, true},
        {"record 2", false, {off.record(2), 1}, true, false, true, true, false},
        {"file lock", false, off.file, false, false, false, false, false},
        {"index lock", true, {0x7FFFFFFE, 1}, !structural, true, true, !structural, true},
    };
    c.Go(1);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        if (k.onIndex && !structural)
            continue;
        const std::string path = k.onIndex ? dir.File("maildata.cdx") : Dbf();
        const std::string dbfBefore = ReadAll(Dbf());
        const std::string cdxBefore = structural ? ReadAll(dir.File("maildata.cdx")) : "";
        {
            Foreign other(path, {k.range});
            bool ok = true;
            try {
                AddMail(c, 1, "Work", "In Box", "n", "new");
            } catch (const EXbaseError &) {
                ok = false;
                c.Cancel();
            }
            EXPECT_EQ(ok, k.append) << "append";
            if (!ok) {
                EXPECT_EQ(ReadAll(Dbf()), dbfBefore);
                if (structural) {
                    EXPECT_EQ(ReadAll(dir.File("maildata.cdx")), cdxBefore);
                }
            }
            for (std::uint32_t r : {2u, 1u}) {
                c.Go(r);
                const std::string before = ReadAll(Dbf());
                ok = true;
                try {
                    c.Edit();
                    c.Replace("NAME", xbCharacter, "edited " + std::to_string(r)); // no key
                    c.Post();
                } catch (const EXbaseError &) {
                    ok = false;
                    c.Cancel();
                }
                EXPECT_EQ(ok, r == 2 ? k.editTwo : k.editOne) << "edit " << r;
                if (!ok) {
                    EXPECT_EQ(ReadAll(Dbf()), before);
                }
            }
            c.Go(1);
            const std::string before = ReadAll(Dbf());
            ok = true;
            try {
                c.Edit();
                c.Replace("MSG_ID", xbCharacter, std::string("K-") + k.what); // a key
                c.Post();
            } catch (const EXbaseError &) {
                ok = false;
                c.Cancel();
            }
            EXPECT_EQ(ok, k.editKey) << "edit of a key";
            if (!ok) {
                EXPECT_EQ(ReadAll(Dbf()), before);
            }
            ok = c.Flock();
            EXPECT_EQ(ok, k.flock) << "file lock";
            if (ok)
                c.Unlock();
        }
        // Once the other engine let go, everything goes through again.
        AddMail(c, 1, "Work", "In Box", "n", std::string("after ") + k.what);
        if (structural) {
            c.SetOrder(1);
            EXPECT_TRUE(c.Seek(std::string("K-") + k.what) == k.editKey);
            c.SetOrder(0);
        }
    }
    if (structural) {
        auto *set = dynamic_cast<CdxIndexSet *>(c.File()->Indexes());
        ASSERT_NE(set, nullptr);
        for (int t = 0; t < set->OrderCount(); ++t)
            EXPECT_EQ(set->File().Verify(t), "");
        EXPECT_EQ(set->File().Entries(0).size(), c.RecCount());
    }
}

// Another engine appends the way it does beside us: under the header byte
// it reads the count, writes its record after the last one and raises the
// count. An append of ours while we hold the file lock (which leaves the
// header byte out, as the other engine's does) takes the header byte too,
// so it goes after the other engine's record instead of under it.
TEST_P(XbLocks, AnAppendUnderTheFileLockWaitsForTheHeaderByte)
{
    SetLockWait(3000);
    TableFile &f = *c.File();
    const std::uint32_t hdrLen = f.HeaderLength(), recLen = f.RecordLength();
    const FieldDef name = f.Fields()[std::size_t(f.FieldIndex("NAME"))];
    ASSERT_TRUE(c.Flock());
    int counted[2];
    ASSERT_EQ(pipe(counted), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(counted[0]);
        int fd = open(Dbf().c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = off.header;
        fl.l_len = 1;
        if (fd < 0 || fcntl(fd, F_SETLKW, &fl) != 0)
            _exit(2);
        unsigned char n[4];
        if (pread(fd, n, 4, 4) != 4)
            _exit(3);
        const std::uint32_t count = n[0] | n[1] << 8 | n[2] << 16 | std::uint32_t(n[3]) << 24;
        char c = 'y';
        if (write(counted[1], &c, 1) != 1)
            _exit(4);
        // Our append comes now: it waits for the header byte.
        if (!testsupport::WaitForLockWaiter(Dbf(), off.header))
            _exit(7);
        std::string rec(recLen, ' ');
        rec.replace(std::size_t(name.offset), 7, "FOREIGN");
        rec.push_back('\x1A');
        if (pwrite(fd, rec.data(), rec.size(), off_t(hdrLen) + off_t(count) * recLen) !=
            ssize_t(rec.size()))
            _exit(5);
        const std::uint32_t more = count + 1;
        unsigned char m[4] = {std::uint8_t(more), std::uint8_t(more >> 8), std::uint8_t(more >> 16),
                              std::uint8_t(more >> 24)};
        if (pwrite(fd, m, 4, 4) != 4)
            _exit(6);
        _exit(0); // the lock goes with the process
    }
    close(counted[1]);
    char got = 0;
    ASSERT_EQ(read(counted[0], &got, 1), 1);
    close(counted[0]);
    const std::uint32_t ours = AddMail(c, 1, "Work", "In Box", "ours", "our message");
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    c.Unlock();
    EXPECT_EQ(ours, 5u);
    EXPECT_EQ(c.RecCount(), 5u);
    c.Go(4);
    EXPECT_EQ(c.GetString("NAME"), "FOREIGN");
    c.Go(5);
    EXPECT_EQ(c.GetString("NAME"), "ours");
    if (structural) {
        c.SetOrder(2); // upper(subject)
        ASSERT_TRUE(c.Seek("OUR MESSAGE"));
        EXPECT_EQ(c.RecNo(), 5u);
    }
}

// While an append puts the new record's keys in, the record is locked (no
// other writer can change it before its keys are there) and the header is
// free again (others may append meanwhile).
TEST_P(XbLocks, AppendHoldsTheNewRecordUntilItsKeysAreIn)
{
    struct Probe : IndexSet {
        Probe(std::string p, Offsets o) : path(std::move(p)), off(o) {}
        int OrderCount() const override { return 0; }
        KeyOrder *Order(int) override { return nullptr; }
        void RecordAppended(std::uint32_t recno, std::string_view) override
        {
            ++calls;
            recordHeld = LockedElsewhere(path, {off.record(recno), 1});
            headerHeld = LockedElsewhere(path, {off.header, 1});
        }
        void RecordChanged(std::uint32_t, std::string_view, std::string_view) override {}
        std::string path;
        Offsets off;
        int calls = 0;
        bool recordHeld = false, headerHeld = true;
    };
    TableFile t(Dbf(), OpenMode::Shared);
    auto probe = std::make_unique<Probe>(Dbf(), off);
    Probe *p = probe.get();
    t.SetIndexSet(std::move(probe));
    EXPECT_EQ(t.AppendRecord(t.BlankRecord()), 4u);
    EXPECT_EQ(p->calls, 1);
    EXPECT_TRUE(p->recordHeld);
    EXPECT_FALSE(p->headerHeld);
    EXPECT_FALSE(LockedElsewhere(Dbf(), {off.record(4), 1})); // let go afterwards
}

// A wait calls the program's pump, and Abort stops it with nothing written.
TEST_P(XbLocks, WaitingCallsThePumpAndHonoursAbort)
{
    SetLockWait(20000);
    // An append waits for the index lock first, or for the header lock of a
    // table without an index.
    const std::string path = structural ? dir.File("maildata.cdx") : Dbf();
    const std::string before = ReadAll(Dbf());
    Foreign other(path, {{structural ? 0x7FFFFFFE : off.header, 1}});
    int calls = 0;
    SetWaitHandler([&] { return ++calls < 4; });
    c.Append();
    c.Replace("SUBJECT", xbCharacter, "waits");
    EXPECT_THROW(c.Post(), EXbaseAborted); // not the lock wait's end
    c.Cancel();
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(ReadAll(Dbf()), before);
    other.Release();
    SetWaitHandler(nullptr);
    AddMail(c, 1, "Work", "In Box", "n", "after");
    EXPECT_EQ(c.RecCount(), 4u);
}

// The index lock is waited for while its holder gets on (its change counter
// moves), and given up soon when it does not. The wait handler runs about
// every 50 ms of the wait: while the holder gets on, each call has it finish
// one more piece of work, until the wait has lasted far beyond its limit
// (20 calls, at least 950 ms, against a limit of 400 ms), and then it lets
// go. A holder that stands still never lets go: the wait ends by itself
// (the handler would end a hung run after 1200 calls).
TEST_P(XbLocks, WaitsLastWhileTheHolderGetsOn)
{
    if (!structural)
        GTEST_SKIP() << "the change counter belongs to the index file";
    SetLockWait(400);
    for (bool progress : {true, false}) {
        SCOPED_TRACE(progress ? "counter moving" : "counter still");
        Foreign other(dir.File("maildata.cdx"), {{0x7FFFFFFE, 1}});
        int calls = 0;
        SetWaitHandler([&] {
            ++calls;
            if (progress && calls < 20)
                other.Bump();
            else if (progress && calls == 20)
                other.Release();
            return calls < 1200;
        });
        bool ok = true, aborted = false;
        try {
            AddMail(c, 1, "Work", "In Box", "n", "patient");
        } catch (const EXbaseAborted &) {
            aborted = true;
            ok = false;
            c.Cancel();
        } catch (const EXbaseError &) {
            ok = false;
            c.Cancel();
        }
        SetWaitHandler(nullptr);
        EXPECT_FALSE(aborted) << "the wait did not end by itself";
        EXPECT_EQ(ok, progress);
        if (progress) {
            EXPECT_GE(calls, 20);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Schemes, XbLocks, ::testing::Values(Scheme::Structural, Scheme::Plain),
                         [](const auto &info) {
                             return info.param == Scheme::Structural ? "StructuralIndex"
                                                                     : "NoIndex";
                         });
