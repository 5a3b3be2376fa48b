// Forcing a table's files onto the disk: every file of the table is synced
// once per call, through the handle that wrote it or any other, and a file
// that cannot be synced is named in the error.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/xbase/xbfile.h"
#include "xbtestutil.h"

using namespace xb;
using xbtest::AddMail;
using xbtest::OpenOn;
using xbtest::TempDir;

namespace {

std::string Name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

class XbSync : public ::testing::Test {
public:
    void SetUp() override
    {
        TableFile::Create(dir.File("maildata.dbf"), xbtest::MailFields());
        Cursor x;
        OpenOn(x, dir.Path(), "maildata", true);
        for (const auto &t : xbtest::kMailTags)
            x.IndexTag(t[0], t[1]);
    }
    void TearDown() override { SetSyncFault(nullptr); }

    TempDir dir;
};

TEST_F(XbSync, SyncsTableMemoAndIndexOncePerCall)
{
    Cursor writer, other;
    OpenOn(writer, dir.Path(), "maildata");
    OpenOn(other, dir.Path(), "maildata");
    AddMail(writer, 1, "Work", "In Box", "Ann", "one");
    writer.Edit();
    writer.Replace("BODY", xbMemo, "text");
    writer.Post();

    std::vector<std::string> synced;
    SetSyncFault([&](const std::string &path) {
        synced.push_back(Name(path));
        return 0;
    });
    // Either handle forces what the other wrote: one sync a file.
    other.Sync();
    EXPECT_EQ(synced, (std::vector<std::string>{"maildata.dbf", "maildata.fpt", "maildata.cdx"}));
    synced.clear();
    writer.Sync();
    EXPECT_EQ(synced.size(), 3u);

    Cursor closed;
    closed.SetDatabaseName(dir.Path());
    closed.SetTableName("maildata");
    EXPECT_THROW(closed.Sync(), EXbaseError);
}

TEST_F(XbSync, AFileThatCannotBeSyncedIsNamed)
{
    const struct {
        const char *file;
    } cases[] = {{"maildata.dbf"}, {"maildata.fpt"}, {"maildata.cdx"}};
    Cursor c;
    OpenOn(c, dir.Path(), "maildata");
    AddMail(c, 1, "Work", "In Box", "Ann", "one");
    for (const auto &k : cases) {
        SCOPED_TRACE(k.file);
        SetSyncFault([&](const std::string &path) { return Name(path) == k.file ? EIO : 0; });
        try {
            c.Sync();
            ADD_FAILURE() << "no error";
        } catch (const EXbaseError &e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(std::string(k.file) + "\""), std::string::npos) << text;
            EXPECT_NE(text.find(std::strerror(EIO)), std::string::npos) << text;
        }
    }
    // The table goes on working, and syncs once the disk does.
    SetSyncFault(nullptr);
    AddMail(c, 1, "Work", "In Box", "Ann", "two");
    EXPECT_NO_THROW(c.Sync());
    EXPECT_EQ(c.RecCount(), 2u);
}

} // namespace
