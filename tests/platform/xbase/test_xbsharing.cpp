// Two processes on one table: a change another process commits to a record
// that has just been appended (with its memos) is never undone by the
// appender.
#include <gtest/gtest.h>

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
