// Several processes on one table: a change another process commits to a
// record that has just been appended (with its memos) is never undone by the
// appender; a count read while another process takes an append back is not
// taken for damage.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/text/byteorder.h"
#include "platform/text/scope.h"

#include "platform/xbase/cdx.h"
#include "support/otherprocess.h"
#include "support/proclocks.h"
#include "xbtestutil.h"

using namespace xb;
using testsupport::OtherProcess;
using xbtest::OpenOn;
using xbtest::TempDir;

namespace {

enum class Change { Edit, EditKey, Delete };

std::string Memo(char c, std::size_t n) { return std::string(n, c); }

constexpr std::uint32_t kSeeded = 20;

// A message table with every tag and kSeeded messages in dir.
void MakeTable(const TempDir &dir)
{
    TableFile::Create(dir.File("maildata.dbf"), xbtest::MailFields());
    {
        Cursor x;
        OpenOn(x, dir.Path(), "maildata", true);
        for (const auto &t : xbtest::kMailTags)
            x.IndexTag(t[0], t[1]);
    }
    Cursor c;
    OpenOn(c, dir.Path(), "maildata");
    for (std::uint32_t r = 1; r <= kSeeded; ++r)
        xbtest::AddMail(c, 1, "Home", "In Box", "sender", "subject " + std::to_string(r));
}

void PutCount(int fd, std::uint32_t count)
{
    unsigned char c[4];
    txt::PutLE32(c, count);
    if (::pwrite(fd, c, 4, 4) != 4)
        ::_exit(80);
}

bool HasText(const std::string &s, const std::string &part)
{
    return s.find(part) != std::string::npos;
}

} // namespace

// The appender stops in the middle of putting the new record's keys in (the
// record and its count are published by then). The other process finds the
// new record, changes or deletes it as soon as it may, and commits; when the
// appender is done the other process's change is what the table holds, and
// the memos written with the append are whole.
TEST(XbSharing, AChangeToAJustAppendedRecordSurvivesTheAppend)
{
    struct Case {
        const char *what;
        Change change;
    };
    const Case cases[] = {
        {"edit", Change::Edit},
        {"edit of a key", Change::EditKey},
        {"delete", Change::Delete},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        TableFile::Create(dir.File("maildata.dbf"), xbtest::MailFields());
        {
            Cursor x;
            OpenOn(x, dir.Path(), "maildata", true);
            for (const auto &t : xbtest::kMailTags)
                x.IndexTag(t[0], t[1]);
        }
        OtherProcess other([&](OtherProcess &self) {
            SetLockWait(30000);
            Cursor c;
            OpenOn(c, dir.Path(), "maildata");
            self.Send('r');
            const std::uint32_t recno = self.ReceiveNumber();
            c.Go(recno);
            if (c.Eof())
                return 1; // the published record cannot be read
            self.Send('t');
            switch (k.change) {
            case Change::Edit:
                c.Edit(); // fields no tag uses
                c.Replace("DATE_TIME", xbCharacter, "changed by the other");
                c.Replace("NEW", xbLogical, false);
                c.Post();
                break;
            case Change::EditKey:
                c.Edit();
                c.Replace("STATUS", xbInteger, 7);
                c.Replace("MSG_ID", xbCharacter, "other-key");
                c.Post();
                break;
            case Change::Delete: c.Delete(); break;
            }
            return 0;
        });

        ASSERT_EQ(other.Receive(), 'r');
        const std::string header = Memo('h', 3000), body = Memo('b', 17000);
        bool armed = true;
        Cursor c;
        OpenOn(c, dir.Path(), "maildata");
        const std::int64_t recordLock = c.File()->RecordLockAt(1);
        // Called before each write; the first index write comes after the
        // count is out.
        SetWriteFault([&](const std::string &path, std::size_t) {
            if (armed && path.size() > 4 && path.compare(path.size() - 4, 4, ".cdx") == 0) {
                armed = false;
                other.SendNumber(1); // the other process finds it only once it is counted
                EXPECT_EQ(other.Receive(), 't');
                // The other process waits for the record's lock, which the
                // append holds until its keys are in.
                EXPECT_TRUE(testsupport::WaitForLockWaiter(dir.File("maildata.dbf"), recordLock))
                    << "the other process never waited for the record";
            }
            return 0;
        });
        c.Append();
        c.Replace("STATUS", xbInteger, 1);
        c.Replace("MSG_ID", xbCharacter, "appended-key");
        c.Replace("NAME", xbCharacter, "appender");
        c.Replace("DATE_TIME", xbCharacter, "appended");
        c.Replace("NEW", xbLogical, true);
        c.Replace("HEADER", xbMemo, header);
        c.Replace("BODY", xbMemo, body);
        c.Post();
        SetWriteFault(nullptr);
        EXPECT_FALSE(armed);
        EXPECT_EQ(other.Finish(), 0);

        Cursor check;
        OpenOn(check, dir.Path(), "maildata");
        ASSERT_EQ(check.RecCount(), 1u);
        std::string img;
        ASSERT_TRUE(check.File()->ReadRecord(1, img));
        if (k.change == Change::Delete) {
            EXPECT_EQ(img[0], '*');
            EXPECT_EQ(check.Count(), 0u);
        } else {
            check.Go(1);
            ASSERT_FALSE(check.Eof());
            EXPECT_EQ(check.GetInteger("STATUS"), k.change == Change::EditKey ? 7 : 1);
            EXPECT_EQ(check.GetString("DATE_TIME"),
                      k.change == Change::Edit ? "changed by the other" : "appended");
            EXPECT_EQ(check.GetLogical("NEW"), k.change != Change::Edit);
            EXPECT_EQ(check.GetString("NAME"), "appender");
            EXPECT_EQ(check.GetMemo("HEADER"), header);
            EXPECT_EQ(check.GetMemo("BODY"), body);
            check.SetOrder(1); // msg_id
            EXPECT_EQ(check.Seek("other-key"), k.change == Change::EditKey);
            EXPECT_EQ(check.Seek("appended-key"), k.change != Change::EditKey);
        }
        auto *set = dynamic_cast<CdxIndexSet *>(check.File()->Indexes());
        ASSERT_NE(set, nullptr);
        for (int t = 0; t < set->OrderCount(); ++t)
            EXPECT_EQ(set->File().Verify(t), "");
    }
}

// Another process holds the header lock (as an engine does while it takes an
// append back: the count goes down first, the file is cut after) with a
// count one beyond the records the file holds. An open cursor counting
// again, and the start-time repair of a count, wait for the lock: a count
// put right before it is let go is no damage and nothing to repair; only one
// that stays wrong under the lock is.
TEST(XbSharing, OnlyACountThatStaysWrongUnderTheHeaderLockIsDamage)
{
    struct Case {
        const char *what;
        bool repair;   // the start-time repair; else an open cursor counting again
        bool putRight; // the holder puts the count right before it lets go
    };
    const Case cases[] = {
        {"counted again, put right under the lock", false, true},
        {"counted again, still wrong under the lock", false, false},
        {"repaired at the start, put right under the lock", true, true},
        {"repaired at the start, still wrong under the lock", true, false},
    };
    SetLockWait(30000);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        MakeTable(dir);
        const std::string dbf = dir.File("maildata.dbf");
        // The holder locks the header byte of its own descriptor, without
        // the whole-file lock (as an engine that does not take one).
        OtherProcess holder([&](OtherProcess &self) {
            if (self.Receive() != 'g')
                return 2;
            const int fd = ::open(dbf.c_str(), O_RDWR);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = kHeaderLockOffset;
            fl.l_len = 1;
            if (fd < 0 || ::fcntl(fd, F_OFD_SETLKW, &fl) != 0)
                return 3;
            PutCount(fd, kSeeded + 1);
            self.Send('h');
            if (self.Receive() != 'w') // the other side waits for the lock
                return 4;
            if (k.putRight)
                PutCount(fd, kSeeded);
            fl.l_type = F_UNLCK;
            ::fcntl(fd, F_OFD_SETLK, &fl);
            return 0;
        });
        bool told = false;
        SetWaitHandler([&] {
            if (!std::exchange(told, true))
                holder.Send('w');
            return true;
        });
        std::string error;
        std::uint32_t counted = 0;
        bool repaired = false;
        TableFile::CountRepair repair;
        try {
            if (k.repair) {
                holder.Send('g');
                ASSERT_EQ(holder.Receive(), 'h');
                repaired = TableFile::RepairCount(dbf, repair);
            } else {
                Cursor c;
                OpenOn(c, dir.Path(), "maildata");
                ASSERT_EQ(c.RecCount(), kSeeded);
                holder.Send('g');
                ASSERT_EQ(holder.Receive(), 'h');
                counted = c.RecCount();
            }
        } catch (const EXbaseError &e) {
            error = e.what();
        }
        SetWaitHandler(nullptr);
        EXPECT_TRUE(told) << "the header lock was not waited for";
        EXPECT_EQ(holder.Finish(), 0);
        if (k.repair) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(repaired, !k.putRight);
            EXPECT_EQ(repair.copies.size(), k.putRight ? 0u : 3u);
            EXPECT_EQ(std::filesystem::exists(dir.File("maildata~copy.dbf")), !k.putRight);
        } else if (k.putRight) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(counted, kSeeded);
        } else {
            EXPECT_TRUE(HasText(error, "is damaged (its header counts 21 records, the file holds 20)"))
                << error;
        }
        // Whole afterwards, with every message.
        if (k.putRight || k.repair) {
            try {
                Cursor c;
                OpenOn(c, dir.Path(), "maildata");
                EXPECT_EQ(c.RecCount(), kSeeded);
            } catch (const EXbaseError &e) {
                ADD_FAILURE() << e.what();
            }
        }
    }
}

// Many opens of a table beside other processes whose appends are all taken
// back (their keys cannot be written): no open, and no appender, ever reads
// the count and the length of such a moment as damage, and the table shows
// what it held.
TEST(XbSharing, ManyOpensBesideAppendsTakenBackFindNoDamage)
{
    // Two appenders: an append taken back while the other's came behind it
    // stays, marked deleted, and only the last one's goes from the file.
    constexpr int kAppenders = 2, kOpens = 1000;
    SetLockWait(30000);
    TempDir dir;
    MakeTable(dir);
    const std::string stop = dir.File("stop");
    std::vector<std::unique_ptr<OtherProcess>> appenders;
    for (int a = 0; a < kAppenders; ++a)
        appenders.push_back(std::make_unique<OtherProcess>([&, a](OtherProcess &self) {
            SetLockWait(30000);
            SetWriteFault([](const std::string &path, std::size_t) {
                return path.size() > 4 && path.compare(path.size() - 4, 4, ".cdx") == 0 ? ENOSPC
                                                                                        : 0;
            });
            Cursor c;
            OpenOn(c, dir.Path(), "maildata");
            unsigned takenBack = 0, damaged = 0;
            while (!std::filesystem::exists(stop)) {
                try {
                    c.Append();
                    c.Replace("SUBJECT", xbCharacter, "from appender " + std::to_string(a));
                    c.Post();
                    return 5; // its keys cannot have gone in
                } catch (const EXbaseError &e) {
                    c.Cancel();
                    if (HasText(e.what(), "damaged")) {
                        std::fprintf(stderr, "appender: %s\n", e.what());
                        ++damaged;
                    } else if (++takenBack == 1) {
                        self.Send('r');
                    }
                }
                try {
                    c.GoBottom();
                    c.RecCount();
                } catch (const EXbaseError &e) {
                    std::fprintf(stderr, "appender: %s\n", e.what());
                    ++damaged;
                }
            }
            self.SendNumber(takenBack);
            return damaged ? 1 : 0;
        }));
    // They stop when the file is there, also when this test ends early.
    txt::ScopeGuard stopAppenders([&] { std::ofstream(stop) << "stop"; });
    for (auto &a : appenders)
        ASSERT_EQ(a->Receive(), 'r'); // each has taken an append back
    std::vector<std::string> errors;
    for (int i = 0; i < kOpens; ++i) {
        try {
            Cursor c;
            OpenOn(c, dir.Path(), "maildata");
            c.GoBottom();
            c.SetOrder(1);
            c.GoTop();
            if (c.RecCount() < kSeeded)
                errors.push_back("a count below the seeded records");
        } catch (const EXbaseError &e) {
            errors.push_back(e.what());
        }
    }
    stopAppenders.Dismiss();
    { std::ofstream(stop) << "stop"; }
    for (auto &a : appenders) {
        EXPECT_GT(a->ReceiveNumber(), 0u);
        EXPECT_EQ(a->Finish(), 0);
    }
    EXPECT_TRUE(errors.empty()) << errors.size() << " of " << kOpens << " opens failed, first: "
                                << errors.front();
    Cursor c;
    OpenOn(c, dir.Path(), "maildata");
    EXPECT_GE(c.RecCount(), kSeeded);
    EXPECT_EQ(c.Count(), kSeeded);
    auto *set = dynamic_cast<CdxIndexSet *>(c.File()->Indexes());
    ASSERT_NE(set, nullptr);
    for (int t = 0; t < set->OrderCount(); ++t)
        EXPECT_EQ(set->File().Verify(t), "");
}
