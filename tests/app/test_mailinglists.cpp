// Mailing-list files: adding and removing one address, adding every
// sender of a view, the list names the menus show, and the two commands
// with their questions.
#include "app/database.h"
#include "app/helpers.h"
#include "app/mailinglists.h"
#include "fakewindow.h"
#include "mail/msutils.h"
#include "mailfixture.h"
#include "platform/ui/scripteddialogs.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace mailfixture;
using testsupport::Slurp;
using testsupport::Spill;
namespace fs = std::filesystem;

namespace {

// Runs each test in a scratch home with the dialogs replaced by scripted ones. Answers are queued
// before a call, and the questions asked are read back from dialogs.Calls.
class MailingLists : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitAppDir();
        InitDataDir();
        InitDocDirs();
    }
    // DocDir already ends with a separator, so the name is simply appended. Usable only after
    // SetUp has run the Init calls.
    std::string List(const char *name) { return DocDir + name; }

    ScratchHome home;
    ui::ScriptedDialogs dialogs;
    // Puts the scripted dialogs in place for the life of the fixture. It has to be declared after
    // dialogs, which it refers to.
    ui::ScopedDialogs useDialogs{dialogs};
};

} // namespace

TEST_F(MailingLists, AddAndDeleteOneName)
{
    const std::string file = List("club.lst");
    // The steps run in order on one file, so each starts from the content the previous one left.
    // The result is the number of addresses added or removed, 0 or 1.
    struct Step {
        bool add;
        const char *address;
        int result;
        const char *after; // file content; nullptr: no file
    } steps[] = {
        {false, "ann@x.org", 0, nullptr},        // nothing to remove from
        {true, "not-an-address", 0, nullptr},    // no "@": no file either
        {true, "ann@localhost", 0, nullptr},     // no "."
        {true, "ann@x.org", 1, "ann@x.org\r\n"}, // created
        {true, "ANN@X.ORG", 0, "ann@x.org\r\n"}, // once, whatever the case
        {true, "bob@y.org", 1, "ann@x.org\r\nbob@y.org\r\n"},
        {true, "eve@y.org\r\nmal@z.org", 0, "ann@x.org\r\nbob@y.org\r\n"}, // one line only
        {true, "a b@y.org", 0, "ann@x.org\r\nbob@y.org\r\n"},
        {false, "nobody@y.org", 0, "ann@x.org\r\nbob@y.org\r\n"},
        {false, "Ann@X.org", 1, "bob@y.org\r\n"},
        {false, "bob", 0, "bob@y.org\r\n"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.address);
        EXPECT_EQ(s.add ? AddOneName(s.address, file) : DeleteOneName(s.address, file), s.result);
        // A null content means the file must not exist, so refused additions and a removal from a
        // missing list may not create one.
        if (s.after)
            EXPECT_EQ(Slurp(file), s.after);
        else
            EXPECT_FALSE(fs::exists(file));
    }
}

TEST_F(MailingLists, LinesWithoutADotStayAndAreNeverMatched)
{
    const std::string file = List("club.lst");
    // The file starts with bare LF line ends, a line that is no address and an empty line, to show
    // what a rewrite does to each.
    Spill(file, "bob\nann@x.org\n\n");
    // The line "bob" is there word for word, yet nothing is removed, because an entry without a
    // dot does not count as an address.
    EXPECT_EQ(DeleteOneName("bob", file), 0);
    EXPECT_EQ(AddOneName("carl@x.org", file), 1);
    // Rewritten whole with CR LF; the odd lines kept as they were.
    EXPECT_EQ(Slurp(file), "bob\r\nann@x.org\r\n\r\ncarl@x.org\r\n");
}

TEST_F(MailingLists, RewritingKeepsTheFilesMode)
{
    const std::string file = List("club.lst");
    Spill(file, "ann@x.org\r\n");
    // A mode of 0640 differs from the 0644 a new file gets under the usual umask of 022. A rewrite
    // that replaced the file without carrying over the mode would therefore show.
    fs::permissions(file, fs::perms(0640));
    EXPECT_EQ(AddOneName("bob@x.org", file), 1);
    struct stat st {};
    // An assertion rather than an expectation, because st says nothing about the file if the call
    // fails.
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // st_mode also holds the file type, which the mask 0777 removes.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No temporary file is left behind.
    int files = 0;
    for (const auto &e : fs::directory_iterator(DocDir))
        files += e.is_regular_file();
    // The one file is the list itself. A leftover from the rewrite would make it two.
    EXPECT_EQ(files, 1);
}

TEST_F(MailingLists, AddAllSendersOfTheView)
{
    MakeMailData(DataDir);
    xb::Cursor mail;
    OpenOn(mail, DataDir, "maildata.dbf");
    // 200 messages from 50 senders, 10 of whom are on the list already;
    // some names carry no usable address.
    const std::string file = List("club.lst");
    std::string listed;
    // Written with capitals, unlike the senders below, so the ten are recognised as present only
    // if case is ignored.
    for (int i = 0; i < 10; ++i)
        listed += "Sender" + std::to_string(i) + "@Example.org\r\n";
    Spill(file, listed);
    // The numbers modulo 50 give fifty senders with four messages each, so repeats have to be
    // dropped within one run as well.
    for (int i = 0; i < 200; ++i) {
        Mail m;
        m.name = "Person " + std::to_string(i % 50) + " <sender" + std::to_string(i % 50) +
                 "@example.org>";
        AddMail(mail, m);
    }
    // The first has no "@" and the second no dot after it. Both are passed over without ending the
    // run.
    for (const char *odd : {"Postmaster", "root@localhost"}) {
        Mail m;
        m.name = odd;
        AddMail(mail, m);
    }
    mail.Query("STATUS<13");
    // Puts the cursor on a record in the middle, so that the last check can tell whether the run
    // came back to it.
    mail.Go(7);
    FakeWindow window;
    // The count is of addresses added, not of messages read: 50 senders less the 10 already
    // listed.
    EXPECT_EQ(AddAllNames(file, mail, window), 40);
    const std::vector<std::string> lines = ms::SplitLines(Slurp(file));
    // Has to stop the test on failure, since the lines below index up to 49.
    ASSERT_EQ(lines.size(), 50u);
    // The ten old lines keep their places at the top, and new addresses follow in the order of the
    // view, so index 10 is the first one added.
    EXPECT_EQ(lines[10], "sender10@example.org");
    EXPECT_EQ(lines[49], "sender49@example.org");
    EXPECT_EQ(window.progress, 0);
    // The view has 202 records, so progress is reported many times during the walk and not just at
    // its ends.
    EXPECT_GT(window.progressLog.size(), 100u);
    EXPECT_EQ(window.holds, 1);
    // The busy state is back to zero and the controls are enabled again, so the window is usable
    // after the run.
    EXPECT_EQ(window.busy, 0);
    EXPECT_FALSE(mail.ControlsDisabled());
    // The walk moves the cursor through the whole view and then puts it back on the record the
    // user was on.
    EXPECT_EQ(mail.RecNo(), 7u);
}

TEST_F(MailingLists, AbortStopsAddingAllAndKeepsWhatWasAdded)
{
    MakeMailData(DataDir);
    xb::Cursor mail;
    OpenOn(mail, DataDir, "maildata.dbf");
    for (int i = 0; i < 20; ++i) {
        Mail m;
        m.name = "p" + std::to_string(i) + "@x.org";
        AddMail(mail, m);
    }
    const std::string file = List("club.lst");
    Spill(file, "");
    FakeWindow window;
    // Every message has a different sender, so each pass adds one address, and five passes leave
    // five lines in the file.
    window.abortAfterPasses = 5;
    EXPECT_EQ(AddAllNames(file, mail, window), 5);
    EXPECT_EQ(ms::SplitLines(Slurp(file)).size(), 5u);
}

TEST_F(MailingLists, NamesForTheMenus)
{
    for (const char *f : {"b.lst", "a.x.lst", ".hidden.lst", "c.txt", "D.LST", "e.lst.bak"})
        Spill(List(f), "");
    fs::create_directory(List("dir.lst"));
    // The extension is matched in any case, and a name is cut at its first dot, so "a.x.lst"
    // appears as "a". The hidden file, the folder and the other extensions are left out. The order
    // ignores case; by byte value "D" would come first.
    EXPECT_EQ(MailingListNames(), (std::vector<std::string>{"a", "b", "D"}));
    // Choosing "a" adds to a.lst (created), not to a.x.lst.
    AddSenderToList(ListChoice::List, "a", "Ann <ann@x.org>");
    EXPECT_EQ(Slurp(List("a.lst")), "ann@x.org\r\n");
    EXPECT_EQ(Slurp(List("a.x.lst")), "");
}

TEST_F(MailingLists, ListFileNamesStayInTheDocumentsFolder)
{
    // A name without an extension gets ".lst", and one that has an extension keeps it.
    EXPECT_EQ(MailingListFile("friends"), DocDir + "friends.lst");
    EXPECT_EQ(MailingListFile("notes.txt"), DocDir + "notes.txt");
    // Only the part after the last slash or backslash is used, so a typed path cannot lead out of
    // the folder.
    EXPECT_EQ(MailingListFile("../../etc/passwd"), DocDir + "passwd.lst");
    EXPECT_EQ(MailingListFile("..\\evil"), DocDir + "evil.lst");
    // Nothing usable remains of "..", or of a name made of blanks, and the empty result says so.
    EXPECT_EQ(MailingListFile(".."), "");
    EXPECT_EQ(MailingListFile(" "), "");
}

TEST_F(MailingLists, NewListAsksForANameAndBeforeOverwriting)
{
    // Cancel: nothing.
    AddSenderToList(ListChoice::NewList, "", "ann@x.org");
    // No answer was queued, so the scripted input box acts as cancelled. The single call shows
    // that nothing further was asked.
    ASSERT_EQ(dialogs.Calls.size(), 1u);
    EXPECT_EQ(dialogs.Calls[0].Kind, ui::DialogKind::InputBox);
    EXPECT_EQ(dialogs.Calls[0].Caption, "New Mailing List");
    EXPECT_EQ(dialogs.Calls[0].Text, "Name for the new mailing list");
    EXPECT_EQ(dialogs.Calls[0].Default, "");

    dialogs.InputAnswers.push_back("club");
    AddSenderToList(ListChoice::NewList, "", "Ann <ann@x.org>");
    EXPECT_EQ(Slurp(List("club.lst")), "ann@x.org\r\n");

    // The file exists: No keeps it, Yes empties it first.
    dialogs.Calls.clear();
    dialogs.InputAnswers.push_back("club");
    dialogs.MessageAnswers.push_back(ui::MsgResult::No);
    AddSenderToList(ListChoice::NewList, "", "bob@x.org");
    EXPECT_EQ(Slurp(List("club.lst")), "ann@x.org\r\n");
    // The input box is recorded as well, so the calls are filtered by kind to count the overwrite
    // question alone.
    ASSERT_EQ(dialogs.Of(ui::DialogKind::MessageBox).size(), 1u);
    EXPECT_EQ(dialogs.Of(ui::DialogKind::MessageBox)[0].Text,
              "A file with that name aready exists. Overwrite?");
    EXPECT_EQ(dialogs.Of(ui::DialogKind::MessageBox)[0].Buttons, ui::MsgButtons::YesNo);

    dialogs.InputAnswers.push_back("club");
    dialogs.MessageAnswers.push_back(ui::MsgResult::Yes);
    AddSenderToList(ListChoice::NewList, "", "bob@x.org");
    // Bob alone is in the file: after Yes the old content is gone, not added to.
    EXPECT_EQ(Slurp(List("club.lst")), "bob@x.org\r\n");

    // A name with an extension is used as it is.
    dialogs.InputAnswers.push_back("team.txt");
    AddSenderToList(ListChoice::NewList, "", "carl@x.org");
    EXPECT_EQ(Slurp(List("team.txt")), "carl@x.org\r\n");
    // Counts the questions that found no queued answer. A total of one proves that the later calls
    // asked nothing beyond what was scripted.
    EXPECT_EQ(dialogs.Unscripted, 1); // only the first, cancelled input
}

TEST_F(MailingLists, BrowseOpensTheListsOfTheDocumentsFolder)
{
    const std::string file = List("club.lst");
    Spill(file, "");
    AddSenderToList(ListChoice::Browse, "", "ann@x.org"); // cancelled
    EXPECT_EQ(Slurp(file), "");
    // Taken before the second call, so it holds just the cancelled dialog.
    const auto opens = dialogs.Of(ui::DialogKind::OpenFile);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].File.Title, "Open File");
    EXPECT_EQ(opens[0].File.InitialDir, DocDir);
    // The filter index counts from one, while the list checked below counts from zero. Index 3 and
    // at(2) are thus the same entry.
    EXPECT_EQ(opens[0].File.FilterIndex, 3);
    EXPECT_EQ(opens[0].File.DefaultExt, "lst");
    EXPECT_EQ(opens[0].File.FileName, "");
    EXPECT_EQ(ui::QtFilterList(opens[0].File.Filter).at(2), "Mailing Lists (*.lst)");

    dialogs.OpenAnswers.push_back({file});
    AddSenderToList(ListChoice::Browse, "", "Ann <ann@x.org>");
    EXPECT_EQ(Slurp(file), "ann@x.org\r\n");
}

TEST_F(MailingLists, AddAllAsksFirstAndOnlyNoStops)
{
    MakeMailData(DataDir);
    xb::Cursor mail;
    OpenOn(mail, DataDir, "maildata.dbf");
    AddMail(mail, Mail{});
    FakeWindow window;
    const std::string file = List("club.lst");
    Spill(file, "");

    dialogs.MessageAnswers.push_back(ui::MsgResult::No);
    AddAllSendersToList(ListChoice::List, "club", mail, window);
    EXPECT_EQ(Slurp(file), "");
    ASSERT_EQ(dialogs.Calls.size(), 1u);
    EXPECT_EQ(dialogs.Calls[0].Text,
              "Are you sure you want to add all senders to the " + file + " list?");

    dialogs.MessageAnswers.push_back(ui::MsgResult::Yes);
    AddAllSendersToList(ListChoice::List, "club", mail, window);
    EXPECT_EQ(Slurp(file), "ann@example.com\r\n");

    // A new list: the question comes before the name.
    dialogs.Calls.clear();
    dialogs.MessageAnswers.push_back(ui::MsgResult::Yes);
    // Answers wait in separate queues by kind of dialog, so the order of these two lines does not
    // fix the order of the questions. That is checked through Calls[0] and Calls[1].
    dialogs.InputAnswers.push_back("fresh");
    AddAllSendersToList(ListChoice::NewList, "", mail, window);
    ASSERT_EQ(dialogs.Calls.size(), 2u);
    EXPECT_EQ(dialogs.Calls[0].Text,
              "Are you sure you want to add all senders to a new mailing list?");
    EXPECT_EQ(dialogs.Calls[1].Kind, ui::DialogKind::InputBox);
    EXPECT_EQ(Slurp(List("fresh.lst")), "ann@example.com\r\n");

    // Browse: the chosen file, then the question.
    dialogs.Calls.clear();
    const std::string other = List("other.lst");
    Spill(other, "");
    dialogs.OpenAnswers.push_back({other});
    dialogs.MessageAnswers.push_back(ui::MsgResult::Yes);
    AddAllSendersToList(ListChoice::Browse, "", mail, window);
    // The file dialog is the first call and the question the second, because the question names
    // the chosen file.
    ASSERT_EQ(dialogs.Calls.size(), 2u);
    EXPECT_EQ(dialogs.Calls[1].Text,
              "Are you sure you want to add all senders to the " + other + " list?");
    EXPECT_EQ(Slurp(other), "ann@example.com\r\n");
    EXPECT_EQ(window.busy, 0);
}
