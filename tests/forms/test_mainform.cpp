// The main window's frame: creation on an empty or filled database, the
// account selector and tree views, the busy lock, the timers, closing with
// its questions, and the colour rules.
#include "app/helpers.h"
#include "app/mailfixture.h"
#include "app/mailstatus.h"
#include "app/settings.h"
#include "forms/mainform.h"
#include "forms/sndmailform.h"
#include "platform/os/clock.h"
#include "platform/os/datetime.h"
#include "platform/os/inifile.h"
#include "platform/os/registry.h"
#include "platform/ui/qtext.h"
#include "platform/ui/scripteddialogs.h"
#include "platform/ui/scriptedprinter.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using namespace mailfixture;
namespace fs = std::filesystem;

namespace {

// Qt allows one application object per process, so it is made at the first call and shared by the
// later tests. It is not deleted, which keeps its destructor out of the teardown of static objects
// at exit.
QApplication &App()
{
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
    // static; locals would dangle once App returns.
    static int argc = 1;
    static char name[] = "test_mainform";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

// A window whose closing work can be watched.
class TestMainForm : public TTarrowMainForm {
public:
    // Both counters start at 0 with each window, so a test reads how often the closing work ran
    // for that one close.
    int trashRuns = 0, packRuns = 0;

protected:
    // Counts instead of emptying. Returning true reports the work as done, and the close then
    // stores LastTrash as it would after a real run.
    bool EmptyTrashAtClose() override
    {
        ++trashRuns;
        return true;
    }
    bool CompactAtClose() override
    {
        ++packRuns;
        return true;
    }
};

// Gives each test its own program folder, dialogs and printer. The usual order is to write
// settings and tables first, then call Make, since the window reads them while it is built.
class MainForm : public ::testing::Test {
protected:
    // These globals outlive a test, so a busy flag or mail-to request left by the test before
    // would change how the next window starts or closes.
    void SetUp() override
    {
        App();
        BusyFlag = BusyFlag2 = false;
        MailtoArg.clear();
        WindowShown = true;
    }
    // Tests create the compose form with plain new and leave it to this. The pointer goes back to
    // null so that the next test does not meet a deleted form; without a form, delete on null does
    // nothing.
    void TearDown() override
    {
        delete SndMailForm;
        SndMailForm = nullptr;
    }

    // Replaces the whole file, so keys stored by an earlier close, such as LastTrash, are gone
    // afterwards. The text holds the key lines alone, each ended by CR LF; the section line is
    // added here.
    void WriteIni(const std::string &text)
    {
        fs::create_directories(home.Home());
        std::ofstream(home.Home() + "TARROW.INI", std::ios::binary) << "[Settings]\r\n" << text;
    }
    std::string IniValue(const char *key)
    {
        return os::IniFile(home.Home() + "TARROW.INI").ReadString("Settings", key, "<none>");
    }
    // Starts from a newly made table and appends the names in the given order, byte for byte, so a
    // name may hold Windows-1252 bytes. The cursor is gone on return, before a window opens the
    // table.
    void MakeAccounts(const std::vector<std::string> &names)
    {
        MakeAccountData(home.Data());
        xb::Cursor c;
        OpenOn(c, home.Data(), "acctdata.dbf");
        for (const std::string &n : names) {
            c.Append();
            c.Replace("ACCT_NAME", xb::xbCharacter, n);
            c.Post();
        }
    }
    // The caller owns the window. TarrowMainForm is set once the constructor has returned and must
    // point at the window under test before its commands run.
    std::unique_ptr<TestMainForm> Make()
    {
        auto f = std::make_unique<TestMainForm>();
        TarrowMainForm = f.get();
        return f;
    }

    // The order matters: members are destroyed from the last to the first, so each Scoped object
    // goes before the scripted object it refers to, and the home is still there while they go.
    ScratchHome home;
    ui::ScriptedDialogs dialogs;
    ui::ScopedDialogs useDialogs{dialogs};
    ui::ScriptedPrinter printer;
    ui::ScopedPrinter usePrinter{printer};
};

// Nothing is written before Make, so every table and folder checked here was made by the window's
// own start.
TEST_F(MainForm, OpensOnAnEmptyDatabase)
{
    auto f = Make();
    EXPECT_EQ(f->windowTitle(), "Tarrow Beta1 Build 97-0507a");
    EXPECT_EQ(f->DatabaseError, "");
    EXPECT_EQ(f->StatusBar->PanelText(0), "Ready");
    EXPECT_EQ(f->NavCaption->text(), "0 Messages");
    // The start view is the In Box without trash: the trashed message in MainFormWithMail has
    // status 13, which the limit keeps out.
    EXPECT_EQ(CurQuery, "STATUS<13.and.mbox=\"In Box\"");
    for (const char *t :
         {"maildata.dbf", "maildata.cdx", "acctdata.dbf", "addbook.dbf", "colorflt.dbf"})
        EXPECT_TRUE(fs::exists(home.Data() + t)) << t;
    for (const char *d : {"Documents", "Temp", "FileReq", "Attachments"})
        EXPECT_TRUE(fs::is_directory(home.Home() + d)) << d;
    EXPECT_TRUE(f->dMail.Active());
    EXPECT_EQ(f->dMailTemp.IndexOrd(), 1);
    EXPECT_EQ(f->dAccount.IndexOrd(), 1);
    EXPECT_EQ(f->dAddBook.IndexOrd(), 1);
    EXPECT_FALSE(f->dMail2.Active());
    EXPECT_EQ(f->AcctCombo->count(), 0); // no account: the selector stays as it is
    EXPECT_EQ(dialogs.Unscripted, 0);
}

TEST_F(MainForm, OpensWithADamagedTableAndSaysSo)
{
    // A stream does not create folders. Without this one it would fail silently, and the window
    // would start on an empty database instead of a damaged one.
    fs::create_directories(home.Data());
    std::ofstream(home.Data() + "maildata.dbf", std::ios::binary) << "not a table";
    auto f = Make();
    // rfind with position 0 can match at the very start alone, so a result of 0 means "begins
    // with". The tests below use the same form.
    EXPECT_EQ(f->StatusBar->PanelText(0).rfind("Mail database not opened: ", 0), 0u)
        << f->StatusBar->PanelText(0);
    // Said once in a box as well, with the file and why.
    const std::vector<ui::DialogCall> boxes = dialogs.Of(ui::DialogKind::MessageBox);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, f->StatusBar->PanelText(0));
    EXPECT_EQ(boxes[0].Caption, "Tarrow");
    EXPECT_NE(boxes[0].Text.find(home.Data() + "maildata.dbf\" is not a table"), std::string::npos)
        << boxes[0].Text;
    EXPECT_FALSE(f->dMail.Active());
    EXPECT_TRUE(f->dAccount.Active());
    EXPECT_EQ(f->NavCaption->text(), "0 Messages");
    f->SetStatus(saRead); // nothing to act on
    f->show();
    f->ShowReady(); // the error stays until the database opens
    EXPECT_EQ(f->StatusBar->PanelText(0).rfind("Mail database not opened: ", 0), 0u);
    // A table that did not open must not keep the user from leaving the program.
    EXPECT_TRUE(f->close());
}

// While the message table is not open, every command that works on it says
// why, through its real item or button, instead of doing nothing; commands
// that need no table, and the timers, run as always.
TEST_F(MainForm, CommandsThatNeedAClosedTableSaySo)
{
    // With an account in place dAccount opens, so the one table missing is the message table and a
    // refusal must come from that.
    MakeAccounts({"Work"});
    std::ofstream(home.Data() + "folders.dat", std::ios::binary) << "Projects\r\n";
    std::ofstream(home.Data() + "maildata.dbf", std::ios::binary) << "not a table";
    auto f = Make();
    SndMailForm = new TSndMailForm;
    ASSERT_FALSE(f->dMail.Active());
    ASSERT_TRUE(f->dAccount.Active());
    const std::string error = f->DatabaseError;
    ASSERT_EQ(error.rfind("Mail database not opened: ", 0), 0u) << error;
    auto boxes = [&] { return dialogs.Of(ui::DialogKind::MessageBox); };
    // The start has already shown its own box, so the loop below compares counts before and after
    // a command rather than totals.
    ASSERT_EQ(boxes().size(), 1u);
    // Sends aboutToShow by hand, as opening the menu would, before it looks for the entry by
    // caption. It returns null when the caption is not there, and the caller triggers the result
    // unchecked, so folders.dat has to name the folder.
    auto menuItem = [&](const char *menu, const char *submenu, const char *caption) {
        Q_EMIT f->findChild<QMenu *>(menu)->aboutToShow();
        for (QAction *a : f->findChild<QMenu *>(submenu)->actions())
            if (a->text() == caption)
                return a;
        return static_cast<QAction *>(nullptr);
    };
    // The rows run in order on one window, and "idle again" depends on the row before it: the
    // request set there must be used up by the first idle pass, or the second would show another
    // box.
    const struct {
        const char *what;
        std::function<void()> run;
        bool says;
    } cases[] = {
        {"Check Mail", [&] { f->findChild<QAction *>("CheckMail1")->trigger(); }, true},
        {"check button", [&] { f->CheckMailBtn->click(); }, true},
        {"trash button", [&] { f->TrashBtn->click(); }, true},
        {"new message", [&] { f->NewMailBtn->click(); }, true},
        {"Mark as Read", [&] { f->findChild<QAction *>("MarkasRead1")->trigger(); }, true},
        {"Empty Trash", [&] { f->findChild<QAction *>("EmptyTrash1")->trigger(); }, true},
        {"Move to Projects",
         [&] { menuItem("MessageMenu", "MoveToFolder1", "Projects")->trigger(); }, true},
        // A mail-to request is said once, not at every idle pass.
        {"mail-to request",
         [&] {
             MailtoArg = "ann@example.org ";
             bool done = false;
             f->AppIdle(done);
         },
         true},
        {"idle again",
         [&] {
             bool done = false;
             f->AppIdle(done);
         },
         false},
        {"Delete Log Files", [&] { f->findChild<QAction *>("D1")->trigger(); }, false},
        {"check timer", [&] { f->Timer1Timer(); }, false},
    };
    for (const auto &c : cases) {
        // Taken anew for each row. The first row starts with the box from the start, so its count
        // goes from 1 to 2; a row with says false must leave the count alone.
        const std::size_t before = boxes().size();
        c.run();
        ASSERT_EQ(boxes().size(), before + (c.says ? 1 : 0)) << c.what;
        if (c.says) {
            EXPECT_EQ(boxes().back().Text, error) << c.what;
        }
        // A command that refuses must not keep the busy lock. A leftover hold would disable the
        // buttons, and click() on a disabled button does nothing, so later rows would fail for the
        // wrong reason.
        EXPECT_EQ(f->BusyCount(), 0) << c.what;
    }
}

// The commands behind the menus, the popup and the buttons, with their
// captions and keys: test_mainform_commands.cpp.
TEST_F(MainForm, FrameHoldsItsControlsMenusAndTimers)
{
    // The controls are looked up by object name and type, so renaming one or changing its class
    // breaks this test even if the window looks the same.
    auto f = Make();
    for (const char *name :
         {"AcctCombo",  "CheckMailBtn", "SendWaiting1", "NewMailBtn",   "ReplyBtn",
          "ForwardBtn", "RedirBtn",     "TrashBtn",     "FollowUpBtn",  "ArchiveBtn",
          "PrintBtn",   "FindBtn",      "AddBookBtn",   "Thread",       "AbortBtn",
          "StayBtn",    "ExitBtn",      "NewMail",      "PageControl1", "TabSheet1",
          "TabSheet2",  "TabSheet3",    "TreeView1",    "OvcDbTable1",  "DBMemo1",
          "MsgViewer",  "Decrypted",    "MsgDetails",   "WhatAcct",     "DBNavigator1",
          "NavCaption", "FlameBtn",     "StatusBar",    "ProgressBar",  "Splitter1",
          "Splitter2"})
        EXPECT_NE(f->findChild<QWidget *>(name), nullptr) << name;
    // Looked up as QObject because a timer is no widget; a search for QWidget would not find it.
    for (const char *name : {"Timer1", "Timer3", "Timer4", "TrayIcon1", "MailboxPopup"})
        EXPECT_NE(f->findChild<QObject *>(name), nullptr) << name;

    QStringList menus;
    for (QAction *a : f->menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, QStringList({"&File", "&Message", "&Account", "&Group", "&Tools", "&Options",
                                  "&Help"}));

    for (const char *sub :
         {"Reopen1", "ChangeStatus1", "MoveToFolder1", "AddAllOldGrp", "MoveAllTo"})
        EXPECT_NE(f->findChild<QMenu *>(sub), nullptr) << sub;
    EXPECT_FALSE(f->AbortBtn->isEnabled());
    EXPECT_FALSE(f->StayBtn->isEnabled());
    EXPECT_FALSE(f->NewMailAction->isVisible());
    EXPECT_EQ(f->NewMail->size(), QSize(16, 16));
    // The value has equal first and last bytes, 80 00 80, so it means red 128, green 0, blue 128
    // whichever end red is stored at.
    EXPECT_EQ(f->NewMail->TransparentColor(), 0x800080);
    // isHidden reads the widget's own state. isVisible would be false for any child here, since
    // the window itself has not been shown.
    EXPECT_TRUE(f->FlameBtn->isHidden());
    EXPECT_EQ(f->TrayIcon1->toolTip(), "You Have Mail");
    EXPECT_FALSE(f->TrayIconActive());
    EXPECT_EQ(f->Timer3->interval(), 1000);
    EXPECT_EQ(f->Timer4->interval(), 2000);
    EXPECT_EQ(f->AcctCombo->toolTip(), "Current Account");
    EXPECT_EQ(f->AcctCombo->maxVisibleItems(), 20);
    EXPECT_EQ(f->AbortBtn->toolTip(), ""); // the hint follows the enabled state
    EXPECT_EQ(f->PageControl1->currentWidget(), f->TabSheet1);
    EXPECT_EQ(f->PageControl1->tabText(1), "Full Message Text");
    EXPECT_EQ(f->PageControl1->tabText(2), "Message Details");
    // The tests below pick nodes by position: 0 is In Box, 1 the unread mail, 4 Trash and 8
    // Folders. A node added or moved shifts those numbers.
    ASSERT_EQ(f->TreeView1->topLevelItemCount(), 9);
    EXPECT_EQ(f->TreeView1->currentItem()->text(0), "In Box");
    // The program's own X-Mailer line has to be the last header, after whatever else the message
    // object sets up.
    std::string x = f->msMessage.Headers().back();
    EXPECT_EQ(x, "X-Mailer: Tarrow Beta1 97-0507a Fenwhistle Software, Inc.");
    EXPECT_EQ(f->MsgViewerWordDelims.size(), 17u);
    // A message the POP3 client saves itself goes to the temporary folder.
    EXPECT_EQ(f->POP3.MessageDirectory(), TempDir);
}

TEST_F(MainForm, WindowShrinksWhateverTheStatusText)
{
    auto f = Make();
    f->show();
    // If the text counted toward the panel's minimum width, 300 characters would hold the window
    // wider than the 560 asked for below.
    f->StatusBar->SetPanelText(0, std::string(300, 'x'));
    f->resize(560, 400);
    // Lets the pending layout and resize events run, so that the sizes read next are the settled
    // ones.
    QApplication::processEvents();
    EXPECT_LE(f->minimumSizeHint().width(), 560);
    EXPECT_EQ(f->width(), 560);
    f->resize(1000, 600);
    QApplication::processEvents();
    // The second panel follows the bar by whole-number division: a bar 1000 wide gives it 200. The
    // third keeps its 140 at whatever width.
    EXPECT_EQ(f->StatusBar->PanelWidth(1), f->StatusBar->width() / 5);
    EXPECT_EQ(f->StatusBar->PanelWidth(2), 140);
}

TEST_F(MainForm, MarkerFileShowsTheFlameButton)
{
    fs::create_directories(home.Home());
    // Opening the stream creates the file, which stays empty: its presence is what counts, not its
    // content.
    std::ofstream(home.Home() + "fen.whistle") << "";
    auto f = Make();
    EXPECT_FALSE(f->FlameBtn->isHidden());
}

// Five messages that each view cuts differently: records 1, 2 and 5 are live In Box mail, 3 is
// live in a user folder, 4 is trash. The counts expected in the tests follow from this table, so a
// new record changes them.
class MainFormWithMail : public MainForm {
protected:
    void SetUp() override
    {
        // Must come first: it makes the application object and clears the globals.
        MainForm::SetUp();
        MakeMailData(home.Data());
        xb::Cursor c;
        OpenOn(c, home.Data(), "maildata.dbf");
        AddMail(c, MailOf(1, "Work", "In Box"));    // 1
        AddMail(c, MailOf(3, "Work2", "In Box"));   // 2
        AddMail(c, MailOf(11, "Work", "Projects")); // 3
        AddMail(c, MailOf(13, "Work", "Trash"));    // 4
        AddMail(c, MailOf(1, "Home", "In Box"));    // 5
        // Neither sorted nor in one case, and "work" differs from the "Work" in the messages. The
        // selector must list Home, work, Work2, and its choice must still find the mail.
        MakeAccounts({"Work2", "work", "Home"});
        MakeAddBookData(home.Data());
        xb::Cursor b;
        OpenOn(b, home.Data(), "addbook.dbf");
        for (const char *s : {"team", "Bob"}) {
            b.Append();
            b.Replace("SHORTCUT", xb::xbCharacter, s);
            b.Post();
        }
    }
};

TEST_F(MainFormWithMail, SelectorAndTreeChooseTheViews)
{
    auto f = Make();
    EXPECT_EQ(f->DatabaseError, "");
    EXPECT_EQ(f->StatusBar->PanelText(0), "Ready");
    // Records 1, 2 and 5; record 3 lies in Projects and record 4 in Trash.
    EXPECT_EQ(f->NavCaption->text(), "3 Messages");
    EXPECT_EQ(f->dMail.RecNo(), 5u); // the last record of the view
    EXPECT_EQ(f->MailList->rowCount(), 3);
    ASSERT_EQ(f->AcctCombo->count(), 4);
    EXPECT_EQ(f->AcctCombo->itemText(0), "<All Accounts>");
    EXPECT_EQ(f->AcctCombo->itemText(1), "Home");
    EXPECT_EQ(f->AcctCombo->itemText(2), "work");
    EXPECT_EQ(f->AcctCombo->itemText(3), "Work2");
    EXPECT_EQ(f->AcctCombo->currentIndex(), 0);
    EXPECT_EQ(f->ShortcutList, (std::vector<std::string>{"Bob", "team"}));

    // One account: its live mail of every folder; Work2 is not Work.
    f->AcctCombo->setCurrentIndex(2);
    // The handler works from the current index, so the index has to be set before the call. The
    // tree clicks below follow the same order.
    f->AcctComboChange();
    // The double equals sign compares the whole name, so WORK takes records 1 and 3 and leaves
    // Work2 out. Upper on the field lets "work" from the selector match "Work".
    EXPECT_EQ(CurQuery, "Upper(ACCOUNT)==\"WORK\".and.STATUS<13");
    EXPECT_EQ(f->CurrentAccount, "WORK");
    EXPECT_EQ(f->NavCaption->text(), "2 Messages");

    // A tree click takes every account that begins with the name.
    f->TreeView1->setCurrentItem(f->TreeView1->topLevelItem(0));
    f->TreeView1Click();
    // The single equals sign matches the beginning, so WORK takes Work and Work2. With the In Box
    // condition that leaves records 1 and 2: again two, but not the same two.
    EXPECT_EQ(CurQuery, "Upper(ACCOUNT)=\"WORK\".and.STATUS<13.and.mbox=\"In Box\"");
    EXPECT_EQ(f->NavCaption->text(), "2 Messages");

    // "Folders" leaves the view as it was.
    f->TreeView1->setCurrentItem(f->TreeView1->topLevelItem(8));
    f->TreeView1Click();
    EXPECT_EQ(f->NavCaption->text(), "2 Messages");

    f->TreeView1->setCurrentItem(f->TreeView1->topLevelItem(4)); // Trash
    f->TreeView1Click();
    EXPECT_EQ(f->NavCaption->text(), "1 Messages");

    f->AcctCombo->setCurrentIndex(0);
    f->AcctComboChange();
    // Choosing all accounts drops the folder condition too, so record 3 joins 1, 2 and 5; the
    // trash in record 4 stays out.
    EXPECT_EQ(CurQuery, "STATUS<13");
    EXPECT_EQ(f->NavCaption->text(), "4 Messages");
}

TEST_F(MainFormWithMail, StatusActionsOnTheList)
{
    auto f = Make();
    NetUserName = "jo";
    ASSERT_EQ(f->dMail.RecNo(), 5u);
    // Record 5 goes from status 1 to 3, and a line with the user's name is put at the front of its
    // header memo.
    f->SetStatus(saRead);
    EXPECT_EQ(f->dMail.GetInteger("STATUS"), 3);
    EXPECT_EQ(f->dMail.GetMemo("HEADER").rfind("Read by jo - ", 0), 0u);

    // The unread view: read through the queue cursor, the row stays.
    f->TreeView1->setCurrentItem(f->TreeView1->topLevelItem(1));
    // Record 5 has just been read and record 2 had status 3 from the start, so record 1 is the one
    // unread message left in the In Box.
    f->TreeView1Click();
    ASSERT_EQ(f->MailList->rowCount(), 1);
    // The change is written through a cursor other than dMail, so dMail holds the old record until
    // Refresh reads it again. The row stays because the view is not rebuilt.
    f->SetTempStatus(saRead);
    EXPECT_EQ(f->MailList->rowCount(), 1);
    f->dMail.Refresh();
    EXPECT_EQ(f->dMail.GetInteger("STATUS"), 3);

    // At the end of the view nothing happens.
    f->TreeView1Click();
    EXPECT_EQ(f->NavCaption->text(), "0 Messages");
    // The view is empty, so there is no current record. An action that still changed one to unread
    // could bring a row back and alter the count.
    f->SetStatus(saMarkUnread);
    f->SetTempStatus(saMarkUnread);
    EXPECT_EQ(f->NavCaption->text(), "0 Messages");
}

TEST_F(MainFormWithMail, UserFoldersUnderTheFoldersNode)
{
    // Written as b, then a, so the order checked below comes from sorting and not from the file.
    std::ofstream(home.Data() + "folders.dat", std::ios::binary) << "b\r\na\r\n";
    auto f = Make();
    QTreeWidgetItem *folders = f->TreeView1->topLevelItem(8);
    // Stops the test on a wrong count, since child() returns null past the end and the lines below
    // use its result directly.
    ASSERT_EQ(folders->childCount(), 2);
    EXPECT_EQ(folders->child(0)->text(0), "a");
    EXPECT_EQ(folders->child(1)->text(0), "b");
    EXPECT_EQ(folders->child(0)->data(0, Qt::UserRole).toInt(), 8);
    EXPECT_EQ(folders->child(0)->data(0, Qt::UserRole + 1).toInt(), 9);
    EXPECT_EQ(f->FolderList, (std::vector<std::string>{"a", "b"}));
}

// Folder and account names written before, in Windows-1252, show as they
// read and still select their messages.
TEST_F(MainForm, NamesWrittenBeforeStillSelectTheirMessages)
{
    MakeMailData(home.Data());
    {
        // The block closes the cursor before the window opens the same table.
        xb::Cursor c;
        OpenOn(c, home.Data(), "maildata.dbf");
        AddMail(c, MailOf(3, "B\xFCro", "Priv\xE9"));
        AddMail(c, MailOf(3, "B\xFCro", "In Box"));
        AddMail(c, MailOf(3, "Work", "In Box"));
    }
    MakeAccounts({"B\xFCro", "Work"});
    std::ofstream(home.Data() + "folders.dat", std::ios::binary) << "Priv\xE9\r\n";
    auto f = Make();
    QTreeWidgetItem *folders = f->TreeView1->topLevelItem(8);
    ASSERT_EQ(folders->childCount(), 1);
    // The single Windows-1252 byte E9 in folders.dat must show as one accented letter, which is C3
    // A9 in UTF-8.
    EXPECT_EQ(folders->child(0)->text(0), QString::fromUtf8("Priv\xC3\xA9"));
    f->TreeView1->setCurrentItem(folders->child(0));
    f->TreeView1Click();
    // The click has to turn the shown name back into the table's byte E9; a query holding the
    // UTF-8 bytes would find no message.
    EXPECT_EQ(f->NavCaption->text(), "1 Messages");

    ASSERT_EQ(f->AcctCombo->count(), 3);
    EXPECT_EQ(f->AcctCombo->itemText(1), QString::fromUtf8("B\xC3\xBCro"));
    f->AcctCombo->setCurrentIndex(1);
    f->AcctComboChange();
    // The letters r and o are raised but byte FC stays, although Windows-1252 has a capital for it
    // at DC. The name and the Upper() in the query must treat such bytes alike, or the two
    // messages would not be found.
    EXPECT_EQ(f->CurrentAccount, "B\xFCRO");
    EXPECT_EQ(f->NavCaption->text(), "2 Messages");
}

TEST_F(MainFormWithMail, AbnormalEndRebuildsTheIndexFiles)
{
    // Cuts each index file down to the 7 bytes of "damaged". It must run with no window open on
    // these files.
    auto spoil = [&] {
        for (const char *n : {"maildata.cdx", "acctdata.cdx", "addbook.cdx"})
            std::ofstream(home.Data() + n, std::ios::binary | std::ios::trunc) << "damaged";
    };
    {
        auto f = Make();
        EXPECT_EQ(f->DatabaseError, "");
        EXPECT_TRUE(f->close()); // a normal end
    }
    // The default is the opposite of what is expected, here and in the check below, so a missing
    // value fails the test instead of passing by chance.
    EXPECT_TRUE(RegReadBool("Settings", "SafeExit", false));
    {
        auto f = Make();
        EXPECT_FALSE(RegReadBool("Settings", "SafeExit", true)); // false while running
    } // ends without closing, as a crash would
    // The window before this was destroyed without close(), so SafeExit is still false. That is
    // what makes the next start rebuild the index files rather than open the spoiled ones.
    spoil();
    auto f = Make();
    EXPECT_EQ(f->DatabaseError, "");
    EXPECT_EQ(f->NavCaption->text(), "3 Messages");
    EXPECT_EQ(f->dAccount.IndexOrd(), 1);
    EXPECT_TRUE(f->dAccount.Seek("WORK2"));
    // The spoiled file was 7 bytes long, so anything larger was written by the rebuild.
    EXPECT_GT(fs::file_size(home.Data() + "addbook.cdx"), 7u);
}

// A message table whose header counts fewer records than it holds (an
// interrupted copy): the start keeps the files as they were, counts every
// record, builds the index anew and says so in the status bar and the log.
TEST_F(MainFormWithMail, ACountThatDisagreesIsRepairedAndSaidSo)
{
    {
        // A full start and a normal close leave whole files and SafeExit true, so the repair below
        // is due to the record count and not to an abnormal end.
        auto f = Make();
        EXPECT_TRUE(f->close());
    }
    {
        // Opened for reading and writing, because a stream opened for output alone would empty the
        // table.
        std::fstream dbf(home.Data() + "maildata.dbf",
                         std::ios::in | std::ios::out | std::ios::binary);
        // Bytes 4 to 7 of a dBASE header hold the record count, lowest byte first, so this writes
        // 2 over 5. The length is given since the text holds zero bytes.
        dbf.seekp(4);
        dbf.write("\x02\0\0\0", 4);
    }
    auto f = Make();
    EXPECT_EQ(f->DatabaseError, "");
    const std::string said = f->StatusBar->PanelText(0);
    EXPECT_EQ(
        said.rfind("maildata.dbf repaired: its header counted 2 records, the file holds 5;", 0), 0u)
        << said;
    EXPECT_NE(said.find("maildata~copy.dbf"), std::string::npos) << said;
    // Had the count of 2 been believed, the view would hold records 1 and 2 alone; the third
    // message is record 5.
    EXPECT_EQ(f->NavCaption->text(), "3 Messages");
    EXPECT_EQ(f->dMail.RecCount(), 5u);
    // Table, memo and index are kept together, since a table copy without its memo file would lack
    // the long texts.
    for (const char *copy : {"maildata~copy.dbf", "maildata~copy.fpt", "maildata~copy.cdx"})
        EXPECT_TRUE(fs::exists(home.Data() + copy)) << copy;
    std::ifstream log(home.Home() + "Documents/Database.log");
    const std::string logged((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(logged.find(": maildata.dbf repaired: its header counted 2 records"),
              std::string::npos)
        << logged;
}

// ------------------------------------------------------------- busy lock

TEST_F(MainForm, BusyLockCountsAndRestoresTheTaggedControls)
{
    // Without an interval Timer1 stays off even when idle, and the check that the lock stops and
    // restarts it could not hold.
    WriteIni("Timer=60000\r\n");
    auto f = Make();
    f->FlameBtn->show();
    std::vector<QWidget *> tagged = {
        f->CheckMailBtn, f->SendWaiting1, f->NewMailBtn,  f->ReplyBtn,   f->ForwardBtn,
        f->RedirBtn,     f->TrashBtn,     f->FollowUpBtn, f->ArchiveBtn, f->PrintBtn,
        f->FindBtn,      f->AddBookBtn,   f->Thread,      f->ExitBtn,    f->FlameBtn};
    // Checks the whole state at once. Most controls are enabled when free; Abort goes the other
    // way, and the WhatAcct label is shown during the hold.
    auto expectFree = [&](bool free) {
        EXPECT_EQ(BusyFlag, !free);
        EXPECT_EQ(BusyFlag2, !free);
        for (QWidget *w : tagged)
            EXPECT_EQ(w->isEnabled(), free) << w->objectName().toStdString();
        for (QMenu *m : f->Menus())
            EXPECT_EQ(m->menuAction()->isEnabled(), free);
        EXPECT_EQ(f->AbortBtn->isEnabled(), !free);
        EXPECT_EQ(f->OvcDbTable1->isEnabled(), free);
        EXPECT_EQ(f->PageControl1->isEnabled(), free);
        EXPECT_EQ(f->WhatAcct->isHidden(), free);
        EXPECT_EQ(f->Timer1->isActive(), free);
    };
    expectFree(true);
    {
        TBusyLock outer(*f);
        // Switched on by hand as an operation might do, so the check after the last release shows
        // that the release turns it off again.
        f->StayBtn->setEnabled(true);
        expectFree(false);
        EXPECT_EQ(f->AbortBtn->toolTip(), "Cancel operation");
        {
            TBusyLock inner(*f); // a shorter operation inside the long one
        }
        // The count goes 1, 2, 1 here, and the controls come back when it reaches 0, not at the
        // first release.
        expectFree(false); // its release does not free the outer hold
        EXPECT_EQ(f->BusyCount(), 1);
    }
    expectFree(true);
    EXPECT_FALSE(f->StayBtn->isEnabled());

    // A failure inside the operation still releases the lock.
    try {
        TBusyLock lock(*f);
        // The lock is destroyed while the exception leaves the try block, so the interface is free
        // before the handler is entered.
        throw std::runtime_error("socket closed");
    } catch (const std::runtime_error &) {
    }
    expectFree(true);
    // The count must stay at 0. Were it to fall to -1, the next lock would bring it just to 0 and
    // might not count as a hold; the lock taken below checks this.
    f->EnableInterface(); // a release without a hold changes nothing
    EXPECT_EQ(f->BusyCount(), 0);
    // Declared after the window, so it is released first, while the window it refers to still
    // exists.
    TBusyLock again(*f);
    EXPECT_TRUE(BusyFlag);
}

// A wait for a table lock held by another copy of the program keeps the
// window painting, and Abort during a long operation stops it.
TEST_F(MainForm, TableLockWaitsPumpTheWindowAndStopAtAbort)
{
    {
        auto f = Make();
        // The window installs this handler when built and removes it when destroyed. True means go
        // on waiting for the table, false means give up. The reference is to the global handler,
        // not to a copy.
        const xb::WaitHandler &wait = xb::GetWaitHandler();
        ASSERT_TRUE(wait);
        EXPECT_TRUE(wait()); // nothing to abort while idle
        TBusyLock lock(*f);
        EXPECT_TRUE(wait());
        f->AbortBtnClick();
        EXPECT_FALSE(wait());
    }
    EXPECT_FALSE(xb::GetWaitHandler()); // gone with the window
}

TEST_F(MainForm, ExitButtonDoesNothingWhileBusy)
{
    auto f = Make();
    f->show();
    TBusyLock lock(*f);
    // Calls the handler directly, because the button is disabled during the hold and a click would
    // not arrive. The handler itself has to refuse.
    f->ExitBtnClick();
    EXPECT_TRUE(f->isVisible());
}

// ----------------------------------------------------------------- timers

TEST_F(MainForm, TimerSettingZeroNeverRuns)
{
    // A missing, zero or negative setting all mean no timer. The positive value is used as
    // milliseconds: 300000 is five minutes.
    struct Case {
        const char *ini;
        bool running;
    } cases[] = {
        {"", false}, {"Timer=0\r\n", false}, {"Timer=-5\r\n", false}, {"Timer=300000\r\n", true}};
    for (const Case &c : cases) {
        WriteIni(c.ini);
        auto f = Make();
        EXPECT_EQ(f->Timer1->isActive(), c.running) << c.ini;
        {
            // Releasing the lock restarts the timer, as does ResetTimer below, so both must
            // respect the setting: a Qt timer with interval 0 would fire at every pass of the
            // event loop.
            TBusyLock lock(*f);
        }
        EXPECT_EQ(f->Timer1->isActive(), c.running) << c.ini;
        f->ResetTimer();
        EXPECT_EQ(f->Timer1->isActive(), c.running) << c.ini;
        if (c.running) {
            EXPECT_EQ(f->Timer1->interval(), 300000);
        }
    }
}

TEST_F(MainForm, LaunchCheckOnlyWithoutARequest)
{
    WriteIni("CheckOnLaunch=1\r\n");
    {
        auto f = Make();
        EXPECT_TRUE(f->Timer4->isActive());
        // Called directly, so the test need not wait for the two-second interval.
        f->Timer4Timer(); // one check, then the timer stops
        EXPECT_FALSE(f->Timer4->isActive());
    }
    // Set before Make, because the window decides while it is built whether the launch check is
    // due.
    MailtoArg = "a@example.com ";
    auto f = Make();
    EXPECT_FALSE(f->Timer4->isActive());
    MailtoArg.clear();
}

TEST_F(MainForm, NewMailBlinksUntilShowReady)
{
    auto f = Make();
    f->show();
    auto shown = [&] { return f->NewMailAction->isVisible() && !f->NewMail->isHidden(); };
    EXPECT_FALSE(shown());
    f->Timer3->start();
    f->Timer3Timer();
    EXPECT_TRUE(f->NewMailAction->isVisible());
    EXPECT_FALSE(f->NewMail->isHidden());
    EXPECT_TRUE(shown());
    f->Timer3Timer();
    EXPECT_FALSE(shown());
    // The ticks go on, off, on, so the picture is lit when ShowReady has to hide it; after an even
    // number of ticks it would be hidden already.
    f->Timer3Timer();
    f->ShowReady();
    EXPECT_FALSE(shown());
    EXPECT_FALSE(f->Timer3->isActive());
}

// ---------------------------------------------------------------- closing

TEST_F(MainForm, ClosingRefusedWhileBusyOrComposing)
{
    auto f = Make();
    f->show();
    {
        TBusyLock lock(*f);
        EXPECT_FALSE(f->close());
        EXPECT_TRUE(f->isVisible());
    }
    SndMailForm = new TSndMailForm;
    SndMailForm->show();
    EXPECT_FALSE(f->close());
    EXPECT_TRUE(f->isVisible());
    auto beeps = dialogs.Of(ui::DialogKind::Beep);
    // One beep for each refused close, first for the busy lock and then for the open compose form.
    ASSERT_EQ(beeps.size(), 2u);
    EXPECT_EQ(beeps[0].Beep, ui::BeepKind::Default);
    EXPECT_TRUE(dialogs.Of(ui::DialogKind::MessageBox).empty()); // nothing else is shown
    // Hiding is enough to let the window close: the form still exists, so it is its visibility
    // that blocks, not the pointer.
    SndMailForm->hide();
    EXPECT_TRUE(f->close());
    EXPECT_FALSE(f->dMail.Active());
    EXPECT_TRUE(RegReadBool("Settings", "SafeExit", false));
}

TEST_F(MainForm, TrashAndCompactionQuestionsAtClose)
{
    // Time stands still until the test sets LocalNow, so two closes can happen at exactly the same
    // moment.
    os::FixedClock clock;
    os::ScopedClock useClock(clock);
    const double day1 = os::EncodeDateTime(2026, 12, 7, 10, 0, 0);
    clock.LocalNow = day1;
    WriteIni("EmptyTrash=1\r\nTrashFreq=0\r\nPackData=1\r\nPackFreq=2\r\n");

    // Runs one start and close on a new window and returns the questions asked with the counts of
    // trash and compaction runs. The settings file is left between calls, so times stored by one
    // close decide what is due in the next.
    auto closeOnce = [&](std::vector<ui::MsgResult> answers) {
        dialogs.Calls.clear();
        for (auto a : answers)
            dialogs.MessageAnswers.push_back(a);
        auto f = Make();
        f->show();
        EXPECT_TRUE(f->close());
        std::vector<std::string> asked;
        for (const auto &c : dialogs.Of(ui::DialogKind::MessageBox)) {
            asked.push_back(c.Text);
            EXPECT_EQ(c.Buttons, ui::MsgButtons::YesNo);
        }
        // An answer left over means a question was not asked, and it would also answer the first
        // question of the next close.
        EXPECT_TRUE(dialogs.MessageAnswers.empty());
        return std::make_pair(asked, std::make_pair(f->trashRuns, f->packRuns));
    };
    using Texts = std::vector<std::string>;

    // First close: nothing stored yet, both are due; No stores nothing.
    auto r = closeOnce({ui::MsgResult::No, ui::MsgResult::No});
    EXPECT_EQ(r.first, (Texts{"OK to empty trash?", "OK to compact databases?"}));
    EXPECT_EQ(r.second, std::make_pair(0, 0));
    EXPECT_EQ(IniValue("LastTrash"), "<none>");

    // Asked again; Yes runs the work and stores the time.
    r = closeOnce({ui::MsgResult::Yes, ui::MsgResult::Yes});
    EXPECT_EQ(r.second, std::make_pair(1, 1));
    // The stored value is the clock's time as a day number, written as text; the fraction is the
    // time of day.
    EXPECT_EQ(IniValue("LastTrash"), DateTimeNumberToText(day1));
    EXPECT_EQ(IniValue("LastPack"), DateTimeNumberToText(day1));

    // Same moment: nothing is due.
    r = closeOnce({});
    EXPECT_TRUE(r.first.empty());

    // A minute later the trash (every 0 days) is due, compaction (2 days) not.
    clock.LocalNow = day1 + 1.0 / 1440;
    r = closeOnce({ui::MsgResult::Yes});
    EXPECT_EQ(r.first, (Texts{"OK to empty trash?"}));
    // Two and a half days after the last compaction, so that is due again as well. The No for the
    // trash and the Yes for compaction give the counts 0 and 1.
    clock.LocalNow = day1 + 2.5;
    r = closeOnce({ui::MsgResult::No, ui::MsgResult::Yes});
    EXPECT_EQ(r.first, (Texts{"OK to empty trash?", "OK to compact databases?"}));
    EXPECT_EQ(r.second, std::make_pair(0, 1));

    // A stored time that is no number counts as now: nothing is due.
    WriteIni("EmptyTrash=1\r\nTrashFreq=0\r\nLastTrash=soon\r\n");
    r = closeOnce({});
    EXPECT_TRUE(r.first.empty());
}

// ------------------------------------------------------------ colour rules

TEST(ColorRules, LaterRulesWinAndOnlyTheirColumn)
{
    TColorRules rules;
    // With no table, slot 0 still gets the built-in rule, which colours the program maker's name
    // red in the Name column.
    LoadColorRules(nullptr, rules);
    const QColor red(255, 0, 0), navy(0, 0, 128), lime(0, 255, 0);
    // Rule texts are held in capitals and compared with the capitals of the cell text, so "urgent:
    // lunch" matches.
    rules[1] = {"Subject", "URGENT", navy};
    // "Re: Urgent reply needed" fits this rule and the one before, and the later slot decides:
    // lime, not navy.
    rules[2] = {"Subject", "URGENT REPLY", lime};
    rules[3] = {"Name", "BOB", navy};
    rules[4] = {"Subject", "", lime};
    // An empty text with a field still set does not end the list; slot 5, left wholly blank, does.
    rules[6] = {"Subject", "LOST", lime}; // after a blank entry: never reached
    struct Case {
        const char *field, *text;
        std::optional<QColor> color;
    } cases[] = {
        {"Name", "Fenwhistle Support <help@fenwhistle.com>", red},
        {"Name", "Bob Smith", navy},
        {"Name", "Urgent", std::nullopt},
        {"Subject", "urgent: lunch", navy},
        {"Subject", "Re: Urgent reply needed", lime},
        {"Subject", "Bob", std::nullopt},
        {"Subject", "lost", std::nullopt},
        {"Subject", "", std::nullopt},
        {"Subject", "anything at all", std::nullopt}, // an empty Contains matches nothing
    };
    for (const Case &c : cases)
        EXPECT_EQ(RuleColorFor(rules, c.field, c.text), c.color) << c.field << " " << c.text;
}

TEST(ColorRules, NamesAndTheFirstNineteenRecords)
{
    EXPECT_EQ(ColorByName("Teal"), QColor(0, 128, 128));
    EXPECT_EQ(ColorByName("Silver"), QColor(192, 192, 192));
    EXPECT_EQ(ColorByName("Fuchsia"), QColor(255, 0, 255));
    // An unknown name gives no colour at all, not black, so the cell keeps its normal look.
    EXPECT_EQ(ColorByName("Pink"), std::nullopt);

    ScratchHome home;
    MakeColorData(home.Data());
    xb::Cursor c;
    OpenOn(c, home.Data(), "colorflt.dbf");
    // The texts run from ka to kt. Slot 0 is taken by the built-in rule, so records 1 to 19 fill
    // slots 1 to 19 and the twentieth, kt, is dropped.
    for (int i = 0; i < 20; ++i) {
        c.Append();
        c.Replace("CFIELD", xb::xbCharacter, "Subject");
        c.Replace("CCONTAINS", xb::xbCharacter, std::string("k") + char('a' + i));
        c.Replace("CCOLOR", xb::xbCharacter, i == 3 ? "Pink" : "Blue");
        c.Post();
    }
    TColorRules rules;
    LoadColorRules(&c, rules);
    EXPECT_EQ(rules[0].Field, "Name");
    EXPECT_EQ(rules[1].Contains, "KA");
    EXPECT_EQ(rules[19].Contains, "KS");
    // The fourth record, kd, names Pink and lands in slot 4. A rule without a colour does not stop
    // the search, since slot 19 is still reached below.
    EXPECT_FALSE(rules[4].Color.has_value()); // an unknown name: no colour
    EXPECT_EQ(RuleColorFor(rules, "Subject", "a ks here"), QColor(0, 0, 255));
    EXPECT_EQ(RuleColorFor(rules, "Subject", "a kt here"), std::nullopt);
}

TEST(Picture, TransparentColourShowsTheBackground)
{
    // This test has no fixture to make the application object, and a QPixmap needs one.
    App();
    TLrsBmp b;
    EXPECT_EQ(b.size(), QSize(32, 32));
    QPixmap pic(4, 3);
    // The picture is filled with the colour later made transparent, with one black point at (1, 1)
    // that has to survive.
    pic.fill(QColor(128, 0, 128));
    {
        QPainter p(&pic);
        p.setPen(Qt::black);
        p.drawPoint(1, 1);
    }
    b.SetBitMap(pic);
    EXPECT_EQ(b.size(), QSize(4, 3)); // sized to the picture
    QPalette pal = b.palette();
    // A background unlike both picture colours, so a pixel taken from it cannot be mistaken for
    // the picture.
    pal.setColor(b.backgroundRole(), QColor(10, 200, 30));
    b.setPalette(pal);
    // Draws the widget into an image without showing it, anew at each call, so it reflects the
    // colour set just before.
    auto shot = [&] { return b.grab().toImage(); };
    EXPECT_EQ(QColor(shot().pixel(0, 0)), QColor(128, 0, 128)); // opaque
    b.SetTransparentColor(0x800080);
    EXPECT_EQ(QColor(shot().pixel(0, 0)), QColor(10, 200, 30));
    EXPECT_EQ(QColor(shot().pixel(1, 1)), QColor(0, 0, 0));
    // An empty picture brings back the starting size instead of shrinking the widget to nothing.
    b.SetBitMap(QPixmap());
    EXPECT_EQ(b.size(), QSize(32, 32));
}

TEST(ColorRules, GridPaintsTheRuleColours)
{
    App();
    ScratchHome home;
    MakeMailData(home.Data());
    MakeColorData(home.Data());
    {
        // Both cursors are closed at the end of the block, before the window opens the tables.
        xb::Cursor c;
        OpenOn(c, home.Data(), "colorflt.dbf");
        c.Append();
        c.Replace("CFIELD", xb::xbCharacter, "Subject");
        c.Replace("CCONTAINS", xb::xbCharacter, "urgent");
        c.Replace("CCOLOR", xb::xbCharacter, "Green");
        c.Post();
        xb::Cursor m;
        OpenOn(m, home.Data(), "maildata.dbf");
        Mail mail;
        mail.subject = "Urgent: call";
        AddMail(m, mail);
    }
    TTarrowMainForm f;
    ASSERT_EQ(f.MailList->rowCount(), 1);
    // Column 5 shows the subject, which the rule names; Green is 0, 128, 0. Column 3 gives an
    // invalid value, which leaves the view to use its own text colour.
    EXPECT_EQ(f.MailList->data(f.MailList->index(0, 5), Qt::ForegroundRole).value<QColor>(),
              QColor(0, 128, 0));
    EXPECT_FALSE(f.MailList->data(f.MailList->index(0, 3), Qt::ForegroundRole).isValid());
}

} // namespace

// File paths are bytes the OS takes unchanged (UTF-8 here): File > Open
// starts in the documents folder of a program folder with such a name, and
// the recent-documents list keeps and shows the path whole.
TEST_F(MainForm, FileOpenAndRecentDocumentsKeepAUnicodeProgramFolder)
{
    // The literal is split because a hex escape takes in every hex digit after it: "\xAF" followed
    // directly by "c" would be read as one longer escape. The folder lies beside the scratch home.
    const std::string unicodeHome = home.Home() + "../Mail \xC3\x9C"
                                                  "n\xC3\xAF"
                                                  "c\xC3\xB8"
                                                  "d\xC3\xA9 "
                                                  "\xE6\x97\xA5\xE6\x9C\xAC/";
    // Has to be set before Make, since the window works out DocDir and its other folders from it
    // while starting.
    setenv("TARROW_HOME", unicodeHome.c_str(), 1);
    auto f = Make();
    ASSERT_EQ(DocDir.rfind(unicodeHome, 0), 0u) << DocDir;
    const std::string letter = DocDir + "Br\xC3\xBC"
                                        "cke.trw";
    dialogs.OpenAnswers.push_back({letter});
    f->FileOpen();
    const auto opens = dialogs.Of(ui::DialogKind::OpenFile);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].File.InitialDir, DocDir);

    auto *first = f->findChild<QAction *>("Reopen1");
    ASSERT_NE(first, nullptr);
    // The caption adds the number with its shortcut key, while the item's data holds the bare path
    // that reopening needs.
    EXPECT_EQ(first->text(), "&1 " + QString::fromUtf8(letter));
    EXPECT_EQ(ui::PathFromQ(first->data().toString()), letter);
    EXPECT_EQ(
        os::RegistryStore::ForUser().Read("\\Software\\Fenwhistle\\tarrow\\MRU Documents", "1"),
        letter);
    // Read back by the next window.
    f.reset();
    // The first window is gone by now, so the entry must come from the stored list and not from
    // memory.
    auto again = Make();
    auto *reopened = again->findChild<QAction *>("Reopen1");
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->text(), "&1 " + QString::fromUtf8(letter));
}
