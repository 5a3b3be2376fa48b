// The mail database: creation of the four tables and their index files in
// an empty folder, an index file built over existing records, the discard
// and rebuild of the index files after an abnormal end, the cursors and
// their start orders, and owner-only files. The files are also checked by
// database_check.py with dbfread and index_dump.
#include "app/database.h"

#include "app/helpers.h"
#include "app/settings.h"
#include "platform/text/ascii.h"
#include "platform/xbase/cdx.h"
#include "platform/xbase/xbcursor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using xb::KeyEntry;

namespace {

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The start cursors as the main window opens them: the list in record
// order, accounts, the queue and the address book on their first tag.
struct StartCursors {
    xb::Cursor dMail, dAccount, dMailTemp, dAddBook;
    explicit StartCursors(bool safeExit = true)
    {
        StartTables(safeExit);
        Open(dMail, "maildata", 0);
        Open(dAccount, "acctdata", 1);
        Open(dMailTemp, "maildata", 1);
        Open(dAddBook, "addbook", 1);
    }
    static void Open(xb::Cursor &c, const char *table, int order)
    {
        c.SetDatabaseName(DataDir);
        c.SetTableName(table);
        c.Open();
        c.SetOrder(order);
    }
    void Close()
    {
        for (xb::Cursor *c : {&dMail, &dAccount, &dMailTemp, &dAddBook})
            c->Close();
    }
};

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "database.XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        ::setenv("TARROW_HOME", (root + "/home/").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        fs::create_directories(root + "/config");
        InitDataDir();
    }
    void TearDown() override { fs::remove_all(root); }

    std::string File(const std::string &name) const { return DataDir + name; }

    // The tags of an index file: name and expression, in creation order.
    std::vector<std::pair<std::string, std::string>> Tags(const std::string &cdx) const
    {
        xb::CdxFile f(File(cdx), xb::OpenMode::ReadOnly, false);
        std::vector<std::pair<std::string, std::string>> out;
        for (auto &t : f.Tags())
            out.emplace_back(t.name, t.expression);
        return out;
    }
    std::size_t Entries(const std::string &cdx, int tag) const
    {
        xb::CdxFile f(File(cdx), xb::OpenMode::ReadOnly, false);
        // Numeric keys are padded with zero bytes; the file does not say so.
        const std::string &expr = f.Tags()[std::size_t(tag)].expression;
        f.SetNumeric(tag, expr == "status" || expr == "times");
        EXPECT_EQ(f.Verify(tag), "") << cdx << " tag " << tag;
        return f.Entries(tag).size();
    }

    // A few records in the three indexed tables and one colour rule.
    void Fill(StartCursors &db, int messages)
    {
        for (int i = 0; i < messages; ++i) {
            db.dMail.Append();
            db.dMail.Replace("STATUS", xb::xbInteger, i % 15);
            db.dMail.Replace("ACCOUNT", xb::xbCharacter, "Home");
            db.dMail.Replace("MBOX", xb::xbCharacter, "In Box");
            db.dMail.Replace("SUBJECT", xb::xbCharacter,
                             (i % 2 ? "Re: Topic " : "Topic ") + std::to_string(i / 2));
            db.dMail.Replace("MSG_ID", xb::xbCharacter, "HOME" + std::to_string(1000 + i));
            db.dMail.Replace("NAME", xb::xbCharacter,
                             "sender" + std::to_string(i) + "@example.org");
            db.dMail.Replace("HEADER", xb::xbMemo, "From: sender\r\n");
            db.dMail.Post();
        }
        db.dAccount.Append();
        db.dAccount.Replace("ACCT_NAME", xb::xbCharacter, "Home");
        db.dAccount.Replace("POP3_PORT", xb::xbInteger, 110);
        db.dAccount.Replace("KILL_LIST", xb::xbMemo, "viagra\r\n");
        db.dAccount.Post();
        db.dAddBook.Append();
        db.dAddBook.Replace("SHORTCUT", xb::xbCharacter, "friends");
        db.dAddBook.Replace("RECIPIENTS", xb::xbMemo, "a@example.org\r\nb@example.org");
        db.dAddBook.Post();
        db.dAddBook.Append();
        db.dAddBook.Replace("SHORTCUT", xb::xbCharacter, "friend");
        db.dAddBook.Post();
        xb::Cursor colors;
        colors.SetDatabaseName(DataDir);
        colors.SetTableName("colorflt");
        colors.Open();
        colors.Append();
        colors.Replace("CFIELD", xb::xbCharacter, "Subject");
        colors.Replace("CCONTAINS", xb::xbCharacter, "urgent");
        colors.Replace("CCOLOR", xb::xbCharacter, "clRed");
        colors.Post();
        colors.Close();
    }

    // Runs the independent check over DataDir; Expect holds "table=count".
    void PythonCheck(const std::string &expect)
    {
        const char *py = std::getenv("TARROW_PYTHON");
        const char *src = std::getenv("TARROW_SOURCE_DIR");
        ASSERT_TRUE(py && src) << "TARROW_PYTHON and TARROW_SOURCE_DIR must be set";
        std::string cmd = std::string(py) + " " + src + "/tests/app/database_check.py '" + DataDir +
                          "' " + expect;
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    std::string root;
};

const std::vector<std::pair<std::string, std::string>> kMailTags = {
    {"MSG_ID", "msg_id"},
    {"ACCOUNT", "upper(account)"},
    {"MBOX", "mbox"},
    {"STATUS", "status"},
    {"SUBJECT", "upper(subject)"},
    {"NAME", "upper(name)"},
    {"THREAD", "iif(Rat(\"RE: \",upper(subject))>0,upper(Substr(subject,Rat(\"RE: "
               "\",upper(subject))+4,124))+Space(4),"
               "upper(subject))+Str(RecNo(),6,0)"},
};

TEST_F(DatabaseTest, FirstStartCreatesEveryTableTagAndMemoFile)
{
    ASSERT_TRUE(fs::is_empty(DataDir));
    StartCursors db;

    for (const char *name :
         {"maildata.dbf", "maildata.fpt", "maildata.cdx", "acctdata.dbf", "acctdata.fpt",
          "acctdata.cdx", "addbook.dbf", "addbook.fpt", "addbook.cdx", "colorflt.dbf"})
        EXPECT_TRUE(fs::exists(File(name))) << name;
    EXPECT_FALSE(fs::exists(File("colorflt.cdx")));
    EXPECT_FALSE(fs::exists(File("colorflt.fpt")));

    EXPECT_EQ(Tags("maildata.cdx"), kMailTags);
    EXPECT_EQ(Tags("acctdata.cdx"),
              (std::vector<std::pair<std::string, std::string>>{{"ACCTNAME", "upper(acct_name)"}}));
    EXPECT_EQ(Tags("addbook.cdx"), (std::vector<std::pair<std::string, std::string>>{
                                       {"SHORTCUT", "upper(shortcut)"}, {"TIMES", "times"}}));

    // The cursors on their start orders; all tables empty.
    struct {
        xb::Cursor *c;
        int order;
        int orders;
    } open[] = {
        {&db.dMail, 0, 7}, {&db.dAccount, 1, 1}, {&db.dMailTemp, 1, 7}, {&db.dAddBook, 1, 2}};
    for (auto &o : open) {
        EXPECT_EQ(o.c->IndexOrd(), o.order) << o.c->TableName();
        EXPECT_EQ(o.c->OrderCount(), o.orders) << o.c->TableName();
        EXPECT_EQ(o.c->RecCount(), 0u);
        EXPECT_TRUE(o.c->Eof());
    }
    db.Close();

    PythonCheck("maildata=0 acctdata=0 addbook=0 colorflt=0");
}

TEST_F(DatabaseTest, DatabaseFolderIsTheGroupsAndNothingIsOpenToOthers)
{
    StartCursors db;
    Fill(db, 3);
    db.Close();
    // The index files written again after an abnormal end as well.
    StartTables(false);

    struct stat st {};
    ASSERT_EQ(::stat(DataDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0770u) << std::oct << st.st_mode;
    int files = 0;
    for (auto &e : fs::directory_iterator(DataDir)) {
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0660u) << e.path() << " " << std::oct << st.st_mode;
        ++files;
    }
    EXPECT_EQ(files, 10);
}

TEST_F(DatabaseTest, SecondStartKeepsTablesAndIndexFiles)
{
    {
        StartCursors db;
        Fill(db, 4);
    }
    std::map<std::string, std::string> before;
    for (auto &e : fs::directory_iterator(DataDir))
        before[e.path().filename()] = ReadAll(e.path());
    StartCursors db;
    db.Close();
    for (auto &[name, bytes] : before)
        EXPECT_EQ(ReadAll(File(name)), bytes) << name;
}

TEST_F(DatabaseTest, SecondCopyStartsWhileTheFirstHasTheTablesOpen)
{
    StartCursors first;
    Fill(first, 2);
    EXPECT_NO_THROW(StartTables(true));
    StartCursors second;
    EXPECT_EQ(second.dMail.RecCount(), 2u);
}

TEST_F(DatabaseTest, TableWithoutIndexGetsItOverItsRecords)
{
    {
        StartCursors db;
        Fill(db, 25);
        db.dMail.Go(3);
        db.dMail.Delete();
    }
    const std::string acct = ReadAll(File("acctdata.cdx"));
    fs::remove(File("maildata.cdx"));
    fs::remove(File("addbook.cdx"));

    StartCursors db;
    EXPECT_EQ(ReadAll(File("acctdata.cdx")), acct); // present: left alone
    EXPECT_EQ(Tags("maildata.cdx"), kMailTags);
    for (int tag = 0; tag < 7; ++tag)
        EXPECT_EQ(Entries("maildata.cdx", tag), 25u) << tag;
    EXPECT_EQ(Entries("addbook.cdx", 0), 2u);
    EXPECT_EQ(Entries("addbook.cdx", 1), 2u);

    db.dMailTemp.SetOrder(MailOrderMsgId);
    EXPECT_TRUE(db.dMailTemp.Seek("HOME1017"));
    EXPECT_EQ(db.dMailTemp.RecNo(), 18u);
    EXPECT_FALSE(db.dMailTemp.Seek("HOME1002")); // deleted
    EXPECT_TRUE(db.dMailTemp.Eof());
    // A shortcut followed by one blank finds only that shortcut.
    EXPECT_TRUE(db.dAddBook.Seek("FRIEND "));
    EXPECT_EQ(db.dAddBook.GetString("SHORTCUT"), "friend");
    EXPECT_TRUE(db.dAddBook.Seek("FRIENDS"));
    EXPECT_EQ(db.dAddBook.GetString("SHORTCUT"), "friends");
    db.Close();

    PythonCheck("maildata=25 acctdata=1 addbook=2 colorflt=1");
}

TEST_F(DatabaseTest, AbnormalEndRebuildsTheThreeIndexFilesAndLeavesColorsAlone)
{
    {
        StartCursors db;
        Fill(db, 2);
    }
    // Index files as an earlier, interrupted run left them: older than the
    // records written since.
    for (const char *n : {"maildata.cdx", "acctdata.cdx", "addbook.cdx"})
        fs::copy_file(File(n), root + "/" + n);
    {
        StartCursors db;
        Fill(db, 8);
    }
    for (const char *n : {"maildata.cdx", "acctdata.cdx", "addbook.cdx"})
        fs::copy_file(root + "/" + n, File(n), fs::copy_options::overwrite_existing);
    const std::string colors = ReadAll(File("colorflt.dbf"));
    const auto colorsTime = fs::last_write_time(File("colorflt.dbf"));

    // A normal start keeps sound index files as they are; these miss the
    // records written since, so even a normal start builds them anew.
    {
        StartCursors db;
        EXPECT_EQ(Entries("maildata.cdx", 0), 10u);
    }
    for (const char *n : {"maildata.cdx", "acctdata.cdx", "addbook.cdx"})
        fs::copy_file(root + "/" + n, File(n), fs::copy_options::overwrite_existing);
    StartCursors db(false);
    for (int tag = 0; tag < 7; ++tag)
        EXPECT_EQ(Entries("maildata.cdx", tag), 10u) << tag;
    EXPECT_EQ(Entries("acctdata.cdx", 0), 2u);
    EXPECT_EQ(Entries("addbook.cdx", 0), 4u);
    EXPECT_EQ(Entries("addbook.cdx", 1), 4u);
    EXPECT_EQ(ReadAll(File("colorflt.dbf")), colors);
    EXPECT_EQ(fs::last_write_time(File("colorflt.dbf")), colorsTime);
    EXPECT_FALSE(fs::exists(File("colorflt.cdx")));
    db.dMail.SetOrder(MailOrderMsgId);
    EXPECT_TRUE(db.dMail.Seek("HOME1007"));
    db.Close();

    PythonCheck("maildata=10 acctdata=2 addbook=4 colorflt=2");
}

// Another copy of the program works with the tables while this one starts
// after an abnormal end: the index files stay (the other copy's cursors keep
// their orders), and both go on appending and seeking. The copy that next
// starts alone builds them anew.
TEST_F(DatabaseTest, AbnormalEndBesideAnotherCopyLeavesTheIndexToIt)
{
    StartCursors first;
    Fill(first, 6);
    // The change counter of the index file: raised by every write in
    // shared use, 0 in a file built anew.
    const auto counter = [&] { return ReadAll(File("maildata.cdx")).substr(8, 4); };
    const std::string before = counter();
    ASSERT_NE(before, std::string(4, '\0'));
    StartCursors second(false);
    EXPECT_EQ(counter(), before);
    EXPECT_EQ(second.dMailTemp.OrderCount(), 7);
    for (StartCursors *db : {&first, &second}) {
        db->dMail.Append();
        db->dMail.Replace("MSG_ID", xb::xbCharacter, db == &first ? "FIRST" : "SECOND");
        db->dMail.Post();
    }
    for (StartCursors *db : {&first, &second}) {
        db->dMailTemp.SetOrder(MailOrderMsgId);
        EXPECT_TRUE(db->dMailTemp.Seek("HOME1003"));
        EXPECT_TRUE(db->dMailTemp.Seek("FIRST"));
        EXPECT_TRUE(db->dMailTemp.Seek("SECOND"));
    }
    first.Close();
    second.Close();
    StartTables(false);
    EXPECT_EQ(counter(), std::string(4, '\0'));
    for (int tag = 0; tag < 7; ++tag)
        EXPECT_EQ(Entries("maildata.cdx", tag), 8u) << tag;
}

// A mark that asks for an index to be rebuilt, left while another copy
// works with the table: the starting copy checks the index and, when it is
// sound, uses it as the other copy does; the mark stays for the start that
// has the table alone. An index that is not sound is refused.
TEST_F(DatabaseTest, MarkedIndexBesideAnotherCopyIsUsedWhenSound)
{
    for (bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "sound" : "missing a message");
        StartCursors first;
        Fill(first, 5);
        if (!sound) {
            xb::CdxFile f(File("maildata.cdx"), xb::OpenMode::Shared, false);
            for (const KeyEntry &e : f.Entries(0))
                if (e.recno == 2) {
                    f.BeginWrite();
                    f.Remove(0, e.key, 2);
                    f.EndWrite();
                }
        }
        std::ofstream(File("maildata.cdx.damaged"));
        StartCursors second(false);
        bool appended = true;
        try {
            second.dMail.Append();
            second.dMail.Replace("MSG_ID", xb::xbCharacter, "SECOND");
            second.dMail.Post();
        } catch (const xb::EXbaseError &) {
            appended = false;
            second.dMail.Cancel();
        }
        EXPECT_EQ(appended, sound);
        // The other copy writes on all the while.
        first.dMail.Append();
        first.dMail.Replace("MSG_ID", xb::xbCharacter, "FIRST");
        first.dMail.Post();
        EXPECT_TRUE(fs::exists(File("maildata.cdx.damaged")));
        first.Close();
        second.Close();
        StartTables(true);
        EXPECT_FALSE(fs::exists(File("maildata.cdx.damaged")));
        const std::size_t records = sound ? 7u : 6u;
        for (int tag = 0; tag < 7; ++tag)
            EXPECT_EQ(Entries("maildata.cdx", tag), records) << tag;
        for (const char *f :
             {"maildata.dbf", "maildata.fpt", "maildata.cdx", "acctdata.dbf", "acctdata.fpt",
              "acctdata.cdx", "addbook.dbf", "addbook.fpt", "addbook.cdx", "colorflt.dbf"})
            fs::remove(File(f));
    }
}

// A header that counts fewer or more records than the table file holds
// (damage, an interrupted copy): the start keeps the three files as they
// were, counts the records the file holds, builds the index anew and says
// so in the log. While another copy has the table open it stays as it is.
TEST_F(DatabaseTest, RecordCountThatDisagreesIsRepairedAtStart)
{
    InitDocDirs();
    {
        StartCursors db;
        Fill(db, 12);
    }
    auto setCount = [&](std::uint32_t n) {
        std::fstream dbf(File("maildata.dbf"), std::ios::in | std::ios::out | std::ios::binary);
        const char c[4] = {char(n & 0xFF), char(n >> 8 & 0xFF), char(n >> 16 & 0xFF),
                           char(n >> 24 & 0xFF)};
        dbf.seekp(4);
        dbf.write(c, 4);
    };
    struct Case {
        std::uint32_t count;
        const char *copy;
    };
    for (const Case &k : {Case{5, "maildata~copy"}, Case{20, "maildata~copy2"}}) {
        SCOPED_TRACE(k.count);
        setCount(k.count);
        const std::string damaged = ReadAll(File("maildata.dbf"));
        const std::string memo = ReadAll(File("maildata.fpt"));
        std::vector<std::string> repairs;
        StartTables(true, &repairs);
        ASSERT_EQ(repairs.size(), 1u);
        EXPECT_EQ(repairs[0], "maildata.dbf repaired: its header counted " +
                                  std::to_string(k.count) +
                                  " records, the file holds 12; the files as they were are kept "
                                  "as " +
                                  k.copy + ".dbf, " + k.copy + ".fpt and " + k.copy +
                                  ".cdx, and the index is built anew");
        EXPECT_EQ(ReadAll(File(std::string(k.copy) + ".dbf")), damaged);
        EXPECT_EQ(ReadAll(File(std::string(k.copy) + ".fpt")), memo);
        EXPECT_TRUE(fs::exists(File(std::string(k.copy) + ".cdx")));
        StartCursors db;
        EXPECT_EQ(db.dMail.RecCount(), 12u);
        for (int tag = 0; tag < 7; ++tag)
            EXPECT_EQ(Entries("maildata.cdx", tag), 12u) << tag;
        EXPECT_TRUE(db.dMailTemp.Seek("HOME1011"));
        EXPECT_EQ(db.dMailTemp.GetMemo("HEADER"), "From: sender\r\n");
        const std::string log = ReadAll(DocDir + "Database.log");
        EXPECT_NE(log.find(": " + repairs[0] + "\r\n"), std::string::npos) << log;
    }
    // Counted right now: a start changes nothing.
    std::vector<std::string> repairs;
    StartTables(true, &repairs);
    EXPECT_TRUE(repairs.empty());
    // Another copy has the table open: it stays as it is.
    StartCursors other;
    setCount(3);
    const std::string damaged = ReadAll(File("maildata.dbf"));
    EXPECT_NO_THROW(StartTables(true, &repairs));
    EXPECT_TRUE(repairs.empty());
    EXPECT_EQ(ReadAll(File("maildata.dbf")), damaged);
    EXPECT_FALSE(fs::exists(File("maildata~copy3.dbf")));
}

TEST_F(DatabaseTest, SafeExitFlagFromTheSettingsDrivesTheRebuild)
{
    {
        StartCursors db;
        Fill(db, 3);
    }
    // A stand-in for a damaged index left by a crash: a tag-less file.
    fs::remove(File("maildata.cdx"));
    {
        xb::CdxFile empty(File("maildata.cdx"), xb::OpenMode::Exclusive, true);
    }

    RegWriteBool("Settings", "SafeExit", false);
    const bool safe = ReadRegistryFlags();
    ASSERT_FALSE(safe);
    StartCursors db(safe);
    EXPECT_EQ(Tags("maildata.cdx"), kMailTags);
    EXPECT_EQ(db.dMail.OrderCount(), 7);
    EXPECT_EQ(Entries("maildata.cdx", MailOrderThread - 1), 3u);
}

TEST_F(DatabaseTest, ThreadOrderKeepsRepliesBesideTheirMessage)
{
    StartCursors db;
    const char *subjects[] = {"Lunch", "Budget", "RE: Lunch", "Lunch", "re: fw: Re: BUDGET",
                              "Agenda"};
    for (const char *s : subjects) {
        db.dMail.Append();
        db.dMail.Replace("SUBJECT", xb::xbCharacter, s);
        db.dMail.Post();
    }
    db.dMail.SetOrder(MailOrderThread);
    std::vector<std::uint32_t> order;
    for (db.dMail.GoTop(); !db.dMail.Eof(); db.dMail.Skip())
        order.push_back(db.dMail.RecNo());
    EXPECT_EQ(order, (std::vector<std::uint32_t>{6, 2, 5, 1, 3, 4}));
}

TEST_F(DatabaseTest, LeftoverIndexOfAMissingTableIsNotTaken)
{
    {
        StartCursors db;
        Fill(db, 5);
    }
    fs::remove(File("maildata.dbf"));
    fs::remove(File("maildata.fpt"));
    StartCursors db;
    EXPECT_EQ(db.dMail.RecCount(), 0u);
    EXPECT_EQ(Entries("maildata.cdx", 0), 0u);
    db.dMailTemp.SetOrder(MailOrderMsgId);
    EXPECT_FALSE(db.dMailTemp.Seek("HOME1001"));
}

TEST_F(DatabaseTest, TableThatCannotBeCreatedFailsAtTheOpen)
{
    // The database folder's place is taken by a plain file.
    fs::remove_all(DataDir);
    std::ofstream(root + "/home/DataBase") << "x";
    DataDir = root + "/home/DataBase/";
    EXPECT_FALSE(CreateMailData());
    EXPECT_FALSE(CreateColorData());
    EXPECT_NO_THROW(StartTables(false));
    xb::Cursor list;
    list.SetDatabaseName(DataDir);
    list.SetTableName("maildata");
    EXPECT_THROW(list.Open(), xb::EXbaseError);
    EXPECT_FALSE(list.Active());
}

} // namespace

TEST_F(DatabaseTest, PositionAccountFindsTheNameInEitherOrder)
{
    StartCursors db;
    for (const char *name : {"Work", "home", "Holiday"}) {
        db.dAccount.Append();
        db.dAccount.Replace("ACCT_NAME", xb::xbCharacter, name);
        db.dAccount.Post();
    }
    auto at = [&] {
        return db.dAccount.Eof() ? std::string("<end>")
                                 : txt::Trim(db.dAccount.GetString("ACCT_NAME"));
    };
    // In its tag (the usual open), and in record order (a table without its
    // index file), letter case aside; in record order a name's beginning
    // is enough, and the first record that has it wins.
    for (int order : {1, 0}) {
        db.dAccount.SetOrder(order);
        PositionAccount(db.dAccount, "HOME");
        EXPECT_EQ(at(), "home") << "order " << order;
        PositionAccount(db.dAccount, "holiday");
        EXPECT_EQ(at(), "Holiday") << "order " << order;
    }
    PositionAccount(db.dAccount, "ho");
    EXPECT_EQ(at(), "home");
    PositionAccount(db.dAccount, "Office");
    EXPECT_EQ(at(), "<end>");

    db.dAccount.Close();
    PositionAccount(db.dAccount, "home"); // a closed cursor stays as it is
    EXPECT_FALSE(db.dAccount.Active());
}
