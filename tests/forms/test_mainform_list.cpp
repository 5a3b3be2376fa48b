// The main window's browsing surface, offscreen: tree clicks and counts,
// opening and reading messages, the pages, drops on the tree, thread order,
// rows read on demand, progress reports, and the layout kept across starts.
#include "app/helpers.h"
#include "app/mailfixture.h"
#include "app/mailstatus.h"
#include "app/settings.h"
#include "forms/mainform.h"
#include "forms/sndmailform.h"
#include "forms/startup.h"
#include "mainformfixture.h"
#include "platform/os/registry.h"
#include "platform/ui/qtext.h"
#include "platform/ui/scripteddialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace mailfixture;

namespace {

// Moves on by one character after each hit, so overlapping matches count: "aa" is found twice in
// "aaa". An empty part matches at each position and at the end, which gives the text's length plus
// one.
int CountOf(const std::string &text, const std::string &part)
{
    int n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
        ++n;
    return n;
}

// SetUp makes the mail data but leaves the window to the test, so that records, folders.dat and
// registry values can be in place before Make reads them.
class MainFormList : public MainFormTest {
protected:
    void SetUp() override
    {
        MainFormTest::SetUp();
        MakeMailData(home.Data());
    }
    // Writes through a cursor of its own and returns the new record's number. A window that is
    // already open shows the record only after RefreshList or a new query.
    std::uint32_t Add(int status, const std::string &mbox, const std::string &subject = "Hello",
                      const std::string &account = "Work")
    {
        xb::Cursor c;
        OpenOn(c, home.Data(), "maildata.dbf");
        Mail m = MailOf(status, account, mbox);
        m.subject = subject;
        m.header = "Subject: " + subject + "\r\n";
        return AddMail(c, m);
    }
    // Read messages in the In Box, subjects "n1" to "n<count>".
    void AddNumbered(int count)
    {
        // In an empty database "n1" becomes record 1 and "n1500" record 1500; the tests for long
        // lists compare record numbers on that ground.
        xb::Cursor c;
        OpenOn(c, home.Data(), "maildata.dbf");
        for (int i = 1; i <= count; ++i) {
            Mail m = MailOf(stRead, "Work", "In Box");
            m.subject = "n" + std::to_string(i);
            AddMail(c, m);
        }
    }
    // Hides the base class's Make to give the window a fixed user name, which the tests look for
    // as "Read by jo - " in the headers.
    TTarrowMainForm &Make()
    {
        MainFormTest::Make();
        NetUserName = "jo"; // the start reads the system's
        return *form;
    }
    // Searches all levels of the tree for the exact text and gives the first match, or null if
    // there is none.
    QTreeWidgetItem *Node(const char *text)
    {
        const auto found =
            form->TreeView1->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.front();
    }
    // setCurrentItem only moves the selection and sends no click, so the handler is called by hand
    // after it. The order matters: the handler finds the new node already current.
    void Click(const char *text)
    {
        form->TreeView1->setCurrentItem(Node(text));
        form->TreeView1Click();
    }
    std::string Caption() { return ui::FromQ(form->NavCaption->text()); }
    // Gives the subjects in row order, and only those of the rows the list has read so far; in a
    // long view that is a part of the messages.
    std::vector<std::string> Subjects()
    {
        std::vector<std::string> v;
        for (int r = 0; r < form->MailList->rowCount(); ++r)
            v.push_back(ui::FromQ(form->MailList->data(form->MailList->index(r, lcSubject),
                                                       Qt::DisplayRole)
                                      .toString()));
        return v;
    }
};

TEST_F(MainFormList, TreeClicksGiveTheirFilterAndCount)
{
    Add(stNew, "In Box");        // 1
    Add(stRead, "Projects");     // 2
    Add(stFollowUp, "In Box");   // 3
    Add(stTrash, "Trash");       // 4
    Add(stDraft, "Drafts");      // 5
    Add(stFollowUp, "Projects"); // 6
    // Written before Make, so that the tree has a "Projects" node to click.
    std::ofstream(home.Data() + "folders.dat", std::ios::binary) << "Projects\r\n";
    Make();
    // Follow Up filters on the status alone and finds records 3 and 6. Projects filters on the
    // folder alone and finds 2 and 6, so record 6 is counted in both views. The In Box finds 1 and
    // 3.
    struct Case {
        const char *node, *query, *caption;
    } cases[] = {
        {"In Box", "STATUS<13.and.mbox=\"In Box\"", "2 Messages"},
        {"Unread Mail", "status=1", "1 Messages"},
        {"Follow Up", "status=11", "2 Messages"}, // every folder
        {"Trash", "status=13", "1 Messages"},
        {"Drafts", "mbox=\"Drafts\"", "1 Messages"},
        {"Projects", "mbox=\"Projects\"", "2 Messages"},
        {"Kept Mail", "status=15", "0 Messages"},
    };
    for (const Case &k : cases) {
        Click(k.node);
        EXPECT_EQ(CurQuery, k.query) << k.node;
        EXPECT_EQ(Caption(), k.caption) << k.node;
        // stoi stops at the first character that is not a digit, so "2 Messages" also serves as
        // the row count 2.
        EXPECT_EQ(form->MailList->rowCount(), std::stoi(k.caption)) << k.node;
    }
    // "Folders" keeps the view; the next press on the grid selects the
    // previous node again without reading the view again.
    Click("Folders");
    // Kept Mail was the last case of the loop, so its query must still stand after the click on
    // "Folders".
    EXPECT_EQ(CurQuery, "status=15");
    Click("Trash");
    Click("Folders");
    EXPECT_EQ(Caption(), "1 Messages");
    form->OvcDbTable1MouseDown(Qt::LeftButton, true, 0);
    EXPECT_EQ(form->TreeView1->currentItem(), Node("Trash"));
    EXPECT_EQ(CurQuery, "status=13");
}

TEST_F(MainFormList, OpeningANewMessageReadsItOnce)
{
    const std::uint32_t r = Add(stNew, "In Box", "A long line");
    Make();
    ASSERT_EQ(form->dMail.RecNo(), r);
    form->OvcDbTable1DblClick();
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet2);
    EXPECT_EQ(form->dMail.GetInteger("STATUS"), stRead);
    const std::string header = form->dMail.GetMemo("HEADER");
    EXPECT_EQ(CountOf(header, "Read by jo - "), 1) << header;
    EXPECT_EQ(form->StatusBar->PanelText(0), "Ready");

    // Escape goes back to the list without the page-change rules: nothing
    // more is written.
    form->MsgViewerKeyUp(Qt::Key_Escape);
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet1);
    form->OvcDbTable1DblClick();
    // The second opening met a message that was already read, so the header must still hold one
    // "Read by" line and not two.
    form->MsgDetailsKeyUp(Qt::Key_Escape);
    EXPECT_EQ(CountOf(form->dMail.GetMemo("HEADER"), "Read by"), 1);

    // Busy: nothing opens.
    BusyFlag = true;
    form->ShowPage(form->TabSheet1);
    form->OvcDbTable1DblClick();
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet1);
    // BusyFlag is a global and outlives the window, so each test that sets it clears it again. The
    // checks above are EXPECTs, which let the test run on to this line when they fail.
    BusyFlag = false;
}

TEST_F(MainFormList, OpeningASentMessageOpensTheComposer)
{
    Add(stSent, "Sent Mail");
    Make();
    Click("Sent Mail");
    ASSERT_EQ(form->MailList->rowCount(), 1);
    form->OvcDbTable1DblClick();
    // Not the full-text page: the composer takes the record.
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet1);
    // Unlike a new message, a sent one keeps its status and gets no "Read by" line when it is
    // opened.
    EXPECT_EQ(form->dMail.GetInteger("STATUS"), stSent);
    EXPECT_EQ(CountOf(form->dMail.GetMemo("HEADER"), "Read"), 0);
}

TEST_F(MainFormList, UnreadViewKeepsAMessageReadInThePreview)
{
    Add(stNew, "In Box", "first");
    Add(stNew, "In Box", "second");
    Make();
    Click("Unread Mail");
    ASSERT_EQ(form->MailList->rowCount(), 2);
    // The last message, record 2, is the current one, so this marks record 2 as read. It no longer
    // matches status=1, yet its row stays until the view is queried again.
    form->DBMemo1MouseUp();
    EXPECT_EQ(form->MailList->rowCount(), 2); // still listed, and counted
    EXPECT_EQ(Caption(), "2 Messages");
    // A second cursor reads the record from the database, which shows that the change was written
    // and is not just held by the window's own cursor.
    xb::Cursor c;
    OpenOn(c, home.Data(), "maildata.dbf");
    c.Go(2);
    EXPECT_EQ(c.GetInteger("STATUS"), stRead);
    EXPECT_EQ(CountOf(c.GetMemo("HEADER"), "Read by jo - "), 1);
    Click("Unread Mail"); // the next query drops it
    EXPECT_EQ(form->MailList->rowCount(), 1);
    EXPECT_EQ(Caption(), "1 Messages");

}

TEST_F(MainFormList, FullTextTakesTheComposersWrapColumnOnceTurnedTo)
{
    // A line of 86 characters: whole at column 87, broken at the composer's 83.
    const std::string line = std::string(40, 'a') + " " + std::string(45, 'b');
    const std::uint32_t r = Add(stRead, "In Box");
    {
        // The cursor lives in a block of its own, before Make, so that the window finds the long
        // body when it starts.
        xb::Cursor c;
        OpenOn(c, home.Data(), "maildata.dbf");
        c.Go(r);
        c.Replace("BODY", xb::xbMemo, line + "\r\n");
    }
    Make();
    // The wrap puts real line breaks in the text. With wrapping done only on screen the first
    // block would still be the whole line of 86 characters.
    auto firstLine = [this] { return ui::FromQ(form->MsgViewer->document()->firstBlock().text()); };
    EXPECT_EQ(firstLine(), line);
    form->ShowPage(form->TabSheet2); // from the program: the column stays
    EXPECT_EQ(form->ViewerWrapColumn, kViewerWrapColumn);
    // Going back to the list first makes the next call a real change of page; setCurrentWidget on
    // the page already shown sends no signal.
    form->ShowPage(form->TabSheet1);
    form->PageControl1->setCurrentWidget(form->TabSheet2); // the user turns to it
    EXPECT_EQ(form->ViewerWrapColumn, 83);
    EXPECT_EQ(firstLine(), std::string(40, 'a'));
}

TEST_F(MainFormList, PagesRefuseToLeaveAnEmptyList)
{
    Make();
    bool allow = true;
    form->PageControl1Changing(allow);
    EXPECT_FALSE(allow);
    form->TabSheet1->setFocus();
    Add(stNew, "In Box");
    form->RefreshList();
    // Set to true again, since the variable still holds the refusal from the first call.
    allow = true;
    form->PageControl1Changing(allow);
    EXPECT_TRUE(allow);
    // A page change by the user marks the message read.
    form->PageControl1->setCurrentWidget(form->TabSheet3);
    EXPECT_EQ(form->dMail.GetInteger("STATUS"), stRead);
    // Copy takes the selection of the page's viewer.
    form->MsgDetails->selectAll();
    form->Copy1Click();
    // rfind with a start of 0 can match only at the very beginning, so this tests how the text
    // starts and leaves open what follows.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString().rfind("Subject: Hello", 0), 0u);
}

TEST_F(MainFormList, ThreadOrderSortsRepliesBesideTheirMessage)
{
    for (const char *s : {"x", "Lunch", "RE: x", "RE: Lunch"})
        Add(stRead, "In Box", s);
    Make();
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"x", "Lunch", "RE: x", "RE: Lunch"}));
    form->ThreadClick();
    EXPECT_TRUE(form->Thread->isChecked());
    // The order goes by the subject without its "RE: ", the message before its reply: "Lunch"
    // comes before "x". In record numbers the rows run 2, 4, 1, 3.
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"Lunch", "RE: Lunch", "x", "RE: x"}));
    // The current record 4, "RE: Lunch", moves from the last row to the second, so the selection
    // has to follow the record and not the row number.
    EXPECT_EQ(form->dMail.RecNo(), 4u); // the same record, not queried again
    Click("In Box"); // the order survives a change of view
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"Lunch", "RE: Lunch", "x", "RE: x"}));
    form->ThreadClick();
    EXPECT_FALSE(form->Thread->isChecked());
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"x", "Lunch", "RE: x", "RE: Lunch"}));
    BusyFlag = true;
    form->ThreadClick();
    EXPECT_FALSE(form->Thread->isChecked());
    BusyFlag = false;
}

TEST_F(MainFormList, DropsComeOnlyFromTheGrid)
{
    Add(stTrash, "Trash");
    Make();
    Click("Trash");
    QObject stranger;
    EXPECT_FALSE(form->TreeView1DragOver(&stranger, true));
    EXPECT_FALSE(form->TreeView1DragOver(form->OvcDbTable1, false));
    EXPECT_TRUE(form->TreeView1DragOver(form->OvcDbTable1, true));
    BusyFlag = true;
    EXPECT_FALSE(form->TreeView1DragOver(form->OvcDbTable1, true));
    BusyFlag = false;

    // The drop has to write both fields. With only MBOX changed the record would keep STATUS 13,
    // stay in the Trash view and be left out of the In Box, whose filter asks for a status below
    // 13.
    form->TreeView1DragDrop(Node("In Box"));
    xb::Cursor c;
    OpenOn(c, home.Data(), "maildata.dbf");
    c.Go(1);
    EXPECT_EQ(c.GetInteger("STATUS"), stRead);
    EXPECT_EQ(c.GetString("MBOX"), "In Box");
    form->TreeView1DragDrop(nullptr); // no node under the pointer
    EXPECT_EQ(form->DatabaseError, "");
}

TEST_F(MainFormList, RowsAreReadAroundWhatIsShown)
{
    AddNumbered(1500);
    Make();
    // The count in the caption does not come from the rows read: it is 1500 here while the list
    // holds fewer than 300.
    form->FinishCount();
    EXPECT_EQ(Caption(), "1500 Messages");
    const int read = form->MailList->rowCount();
    EXPECT_LT(read, 300);
    EXPECT_TRUE(form->MailList->AtBottom());
    // The rows are read from the end of the view, so the last row holds the last record although
    // its row number is far lower.
    EXPECT_EQ(form->MailList->RecNoAt(read - 1), 1500u);

    // Scrolling to the top reads on, a screen's margin at a time.
    form->resize(800, 600);
    form->show();
    QScrollBar *bar = form->OvcDbTable1->verticalScrollBar();
    // More than 1200 rows are still to be read, so 40 passes are enough only if each reads about
    // 30 on average. The limit ends the loop if reading stops short of the top.
    for (int i = 0; i < 40 && !form->MailList->AtTop(); ++i) {
        bar->setValue(0);
        QApplication::processEvents();
    }
    EXPECT_TRUE(form->MailList->AtTop());
    EXPECT_EQ(form->MailList->rowCount(), 1500);
    EXPECT_EQ(form->MailList->RecNoAt(0), 1u);
    EXPECT_EQ(form->dMail.RecNo(), 1500u); // the current record stays
    form->close();
}

TEST_F(MainFormList, CtrlHomeAndEndReachTheEndsOfTheView)
{
    AddNumbered(1500);
    Make();
    form->resize(800, 600);
    form->show();
    // With all rows read already, Ctrl+Home would have nothing to fetch and the test would prove
    // nothing.
    ASSERT_LT(form->MailList->rowCount(), 1500); // the first rows are not read yet
    auto key = [&](Qt::Key k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::ControlModifier);
        QApplication::sendEvent(form->OvcDbTable1, &press);
        QApplication::processEvents();
    };
    key(Qt::Key_Home);
    EXPECT_EQ(form->dMail.RecNo(), 1u);
    // The record and the grid's row are checked separately, because a row number leads to a record
    // only through RecNoAt: the same record can have another row number once more rows are read
    // above it.
    const QModelIndex at = form->OvcDbTable1->currentIndex();
    ASSERT_TRUE(at.isValid());
    EXPECT_EQ(form->MailList->RecNoAt(at.row()), 1u);
    key(Qt::Key_End);
    EXPECT_EQ(form->dMail.RecNo(), 1500u);
    EXPECT_EQ(form->MailList->RecNoAt(form->OvcDbTable1->currentIndex().row()), 1500u);
    form->close();
}

TEST_F(MainFormList, PopupAndMoveMenuFollowTheList)
{
    // The folders are stored as "b", "a", so the menu's order at the end of the test shows that it
    // sorts them and puts "<In Box>" in front.
    std::ofstream(home.Data() + "folders.dat", std::ios::binary) << "b\r\na\r\n";
    Make();
    // The popup opens by itself only after a right press on a row that holds
    // a message.
    EXPECT_FALSE(form->PopupAutoOpen());
    form->OvcDbTable1MouseDown(Qt::RightButton, true, 0);
    EXPECT_FALSE(form->PopupAutoOpen()); // the view is empty
    Add(stNew, "In Box");
    form->RefreshList();
    EXPECT_FALSE(form->OvcDbTable1MouseDown(Qt::RightButton, true, 0)); // no drag
    EXPECT_TRUE(form->PopupAutoOpen());
    EXPECT_TRUE(form->OvcDbTable1MouseDown(Qt::LeftButton, true, 0)); // a drag may start
    // Row -1 stands for a press where there is no row, so there is nothing to drag.
    EXPECT_FALSE(form->OvcDbTable1MouseDown(Qt::LeftButton, true, -1));
    EXPECT_FALSE(form->OvcDbTable1MouseDown(Qt::LeftButton, false, 0)); // not the grid
    BusyFlag = true;
    EXPECT_FALSE(form->OvcDbTable1MouseDown(Qt::LeftButton, true, 0));
    BusyFlag = false;

    // The Message menu's "Move to Folder" is filled each time it opens.
    QMenu *move = form->MessageMenu->findChild<QMenu *>("MoveToFolder1");
    ASSERT_NE(move, nullptr);
    // Emitting the signal fills the submenu as an opening menu would, without a menu popping up in
    // the test.
    Q_EMIT form->MessageMenu->aboutToShow();
    std::vector<std::string> items;
    for (QAction *a : move->actions())
        items.push_back(a->text().toStdString());
    EXPECT_EQ(items, (std::vector<std::string>{"<In Box>", "a", "b"}));
}

TEST_F(MainFormList, ProgressReportsMoveTheMeter)
{
    Make();
    // The action is made visible first, or its being hidden below would show nothing.
    form->SetNewMailVisible(true);
    // The handler takes the key by reference. A progress report, here 65496 for a meter at 40, is
    // used up by setting the key to 0; an ordinary key such as 'A' passes unchanged and leaves the
    // meter alone.
    int key = 65496;
    form->FormKeyDown(key);
    EXPECT_EQ(form->ProgressBar->value(), 40);
    EXPECT_EQ(key, 0);
    EXPECT_FALSE(form->NewMailAction->isVisible());
    key = 'A';
    form->FormKeyDown(key);
    EXPECT_EQ(key, 'A');
    EXPECT_EQ(form->ProgressBar->value(), 40);
}

TEST_F(MainFormList, DatabaseErrorStaysUntilTheDatabaseOpens)
{
    // Overwrites the database made in SetUp, so the window starts with a file it cannot open.
    std::ofstream(home.Data() + "maildata.dbf", std::ios::binary | std::ios::trunc) << "damaged";
    Make();
    const std::string error = form->StatusBar->PanelText(0);
    ASSERT_EQ(error.rfind("Mail database not opened: ", 0), 0u) << error;
    // Neither a return to "Ready" nor a press on the grid may wipe the error from the first panel.
    form->ShowReady();
    form->OvcDbTable1MouseDown(Qt::LeftButton, true, -1);
    EXPECT_EQ(form->StatusBar->PanelText(0), error);
}

TEST_F(MainFormList, LayoutSurvivesFiveStartsAndExits)
{
    RegWriteInt("Main", "Width", 900);
    RegWriteInt("Main", "Height", 640);
    RegWriteInt("Grid", "BarPos", 200);
    RegWriteInt("Grid", "BarPos2", 150);
    // Five widths are stored for a grid of six columns. They add up to 435, and each must come
    // back from the registry unchanged, whatever width the grid gave the column on screen.
    const int cols[5] = {40, 70, 65, 140, 120};
    for (int i = 0; i < 5; ++i)
        RegWriteInt("Grid", "Col" + std::to_string(i), cols[i]);
    // Each start reads what the exit before it wrote, so a width that is rounded or fitted to the
    // window and then saved would show up as a drift from one run to the next.
    for (int run = 0; run < 5; ++run) {
        Make();
        form->show();
        // The splitters and columns get their real sizes only when the layout has run, so pending
        // events are handled before anything is measured.
        QApplication::processEvents();
        EXPECT_EQ(form->Splitter1->sizes().value(0), 200) << run;
        EXPECT_EQ(form->Splitter2->sizes().value(0), 150) << run;
        // Every column inside the grid.
        int sum = 0;
        for (int i = 0; i < 6; ++i)
            sum += form->OvcDbTable1->columnWidth(i);
        EXPECT_LE(sum, form->OvcDbTable1->viewport()->width()) << run;
        ASSERT_TRUE(form->close());
        // The window is destroyed before the registry is read, so the checks see what is left
        // after both closing and destruction.
        form.reset();
        EXPECT_EQ(RegReadInt("Grid", "BarPos", 0), 200) << run;
        EXPECT_EQ(RegReadInt("Grid", "BarPos2", 0), 150) << run;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(RegReadInt("Grid", "Col" + std::to_string(i), 0), cols[i]) << run;
    }
}

TEST_F(MainFormList, ColumnsFitANarrowGrid)
{
    for (int i = 0; i < 3; ++i)
        Add(i + 1, "In Box", "A subject that is rather long for a narrow grid");
    {
        xb::Cursor c;
        OpenOn(c, home.Data(), "maildata.dbf");
        for (c.GoTop(); !c.Eof(); c.Skip()) {
            c.Edit();
            c.Replace("DATE_TIME", xb::xbCharacter, "12/15/2026 10:45am");
            c.Replace("NAME", xb::xbCharacter, "Annabel Longname-Smythe <annabel@example.com>");
            c.Post();
        }
    }
    // Splitter2 takes its first size from BarPos2, so it is asked for 600 in a window 800 wide.
    // The value must be stored before Make to count at the start.
    RegWriteInt("Grid", "BarPos2", 600);
    Make();
    form->resize(800, 600);
    form->show();
    QApplication::processEvents();
    auto fits = [&] {
        int sum = 0;
        for (int i = 0; i < 6; ++i)
            sum += form->OvcDbTable1->columnWidth(i);
        // Measured against the viewport and not the grid, because the grid's own width also holds
        // its frame and a vertical scroll bar.
        return sum <= form->OvcDbTable1->viewport()->width();
    };
    EXPECT_TRUE(fits());
    const int statusWidth = form->OvcDbTable1->columnWidth(lcStatus);
    // However narrow the grid, the Status column must keep room for its heading.
    EXPECT_GE(statusWidth,
              form->OvcDbTable1->horizontalHeader()->fontMetrics().horizontalAdvance("Status"));
    // A click on a cell does not scroll sideways.
    form->OvcDbTable1->scrollTo(form->MailList->index(1, lcSubject));
    EXPECT_EQ(form->OvcDbTable1->horizontalScrollBar()->value(), 0);
    form->Splitter2->setSizes({200, 600});
    // setSizes does not send the splitterMoved signal that a drag by the user does, so the handler
    // is called by hand.
    form->Splitter2Resize();
    EXPECT_TRUE(fits());
    // Under a real display (scripts/xcheck.sh) the window can be kept as a
    // picture for a look by eye.
    if (const char *dir = std::getenv("TARROW_SHOT_DIR")) {
        QApplication::processEvents();
        form->grab().save(QString::fromLocal8Bit(dir) + "/narrow-grid.png");
    }
    form->close();
}

TEST(Startup, GraphicalDisplayNeeded)
{
    // The environment belongs to the whole process, so these variables are put back at the end.
    // The flag keeps a variable that was unset apart from one that was set but empty; the first is
    // removed again, the second restored as empty.
    struct Saved {
        const char *name;
        std::string value;
        bool set;
    } saved[] = {{"QT_QPA_PLATFORM", "", false}, {"DISPLAY", "", false},
                 {"WAYLAND_DISPLAY", "", false}};
    for (Saved &s : saved) {
        if (const char *v = std::getenv(s.name)) {
            s.value = v;
            s.set = true;
        }
        unsetenv(s.name);
    }
    EXPECT_FALSE(GraphicalDisplayAvailable({}));
    // A platform named on the command line is enough, even with no display in the environment.
    EXPECT_TRUE(GraphicalDisplayAvailable({"-platform", "offscreen"}));
    setenv("DISPLAY", ":0", 1);
    EXPECT_TRUE(GraphicalDisplayAvailable({}));
    unsetenv("DISPLAY");
    // A variable that is set but empty counts as no display.
    setenv("WAYLAND_DISPLAY", "", 1);
    EXPECT_FALSE(GraphicalDisplayAvailable({}));
    for (const Saved &s : saved)
        if (s.set)
            setenv(s.name, s.value.c_str(), 1);
        else
            unsetenv(s.name);
}

} // namespace

// A command that changes the current message so that it leaves the view
// (marked read in the unread view, dropped on the trash, sent from the
// outgoing view) takes its row out of the list and its count; the list
// goes on to the next message, or the last one.
TEST_F(MainFormList, MessagesThatLeaveTheViewLeaveTheList)
{
    const std::uint32_t a = Add(stNew, "In Box", "first");
    const std::uint32_t b = Add(stNew, "In Box", "second");
    const std::uint32_t c = Add(stRead, "In Box", "third");
    Make();
    // Compares the rows, the caption, the window's record and the grid's current row, which must
    // all agree after each command. A grid without a current row counts as record 0.
    auto shows = [&](std::vector<std::uint32_t> rows, std::uint32_t current) {
        std::vector<std::uint32_t> shown;
        for (int r = 0; r < form->MailList->rowCount(); ++r)
            shown.push_back(form->MailList->RecNoAt(r));
        EXPECT_EQ(shown, rows);
        EXPECT_EQ(Caption(), std::to_string(rows.size()) + " Messages");
        EXPECT_EQ(form->dMail.RecNo(), current);
        const QModelIndex at = form->OvcDbTable1->currentIndex();
        EXPECT_EQ(at.isValid() ? form->MailList->RecNoAt(at.row()) : 0u, current);
    };
    Click("Unread Mail");
    shows({a, b}, b);
    Item("MarkasRead1")->trigger(); // from the menu: the view is read again
    shows({a}, a);

    Click("In Box");
    // Record b has been read and has left the unread view, but its status is still below 13, so
    // the In Box lists it with the others.
    shows({a, b, c}, c);
    // Moves the window's cursor directly; UpdateCount then brings the list along, so that the drop
    // acts on record a. With a gone from the top, the next row, b, becomes current.
    form->dMail.Go(a);
    form->UpdateCount();
    form->TreeView1DragDrop(Node("Trash"));
    shows({b, c}, b);
    // c is the last row, so when it leaves there is no next one and the list falls back to b.
    form->dMail.Go(c);
    form->UpdateCount();
    form->TreeView1DragDrop(Node("Kept Mail")); // no longer a live message
    shows({b}, b);
    form->TreeView1DragDrop(Node("Drafts")); // which takes no drop
    shows({b}, b);
}

// Wherever the list stands in a view larger than the rows it has read, the
// scroll bar is at its top only while the view's first message shows, and
// at its end only while the view's last one does; the current row shows.
TEST_F(MainFormList, ScrollBarFollowsTheRowsShown)
{
    AddNumbered(1500);
    Make();
    form->resize(800, 600);
    form->show();
    QApplication::processEvents();
    QTableView *grid = form->OvcDbTable1;
    QScrollBar *bar = grid->verticalScrollBar();
    auto check = [&](const char *after) {
        SCOPED_TRACE(after);
        QApplication::processEvents();
        // Runs the window's own query on a separate cursor to learn the view's true first and last
        // records without relying on the list under test. It is done anew at each check, because
        // messages are added and deleted in between.
        xb::Cursor view;
        OpenOn(view, home.Data(), "maildata.dbf");
        view.Query(form->dMail.QueryText());
        view.GoTop();
        const std::uint32_t first = view.RecNo();
        view.GoBottom();
        const std::uint32_t last = view.RecNo();
        const int top = grid->rowAt(0);
        int bottom = grid->rowAt(grid->viewport()->height() - 1);
        // rowAt gives -1 below the last row, which happens when the rows do not fill the viewport;
        // the last row is then the lowest one shown.
        if (bottom < 0)
            bottom = form->MailList->rowCount() - 1;
        // An ASSERT in a lambda leaves only the lambda, so the later steps of the test still run.
        ASSERT_GE(top, 0);
        // Comparing the two conditions tests both directions: the bar may not stand at its top
        // while earlier messages exist, nor away from it while the first one shows.
        EXPECT_EQ(bar->value() == bar->minimum(), form->MailList->RecNoAt(top) == first)
            << "value " << bar->value() << ", first row shown " << form->MailList->RecNoAt(top);
        EXPECT_EQ(bar->value() == bar->maximum(), form->MailList->RecNoAt(bottom) == last)
            << "value " << bar->value() << " of " << bar->maximum() << ", last row shown "
            << form->MailList->RecNoAt(bottom);
        const QModelIndex at = grid->currentIndex();
        if (at.isValid()) {
            EXPECT_GE(at.row(), top);
            EXPECT_LE(at.row(), bottom);
        }
    };
    check("start");
    form->findChild<QToolButton *>("NavFirst")->click();
    check("first");
    form->findChild<QToolButton *>("NavLast")->click();
    check("last");
    // Record 1450 of 1500 is near the end but not at it, so neither end of the bar should be
    // reached unless the first or last message shows.
    form->dMail.Go(1450);
    form->UpdateCount();
    check("a message in the middle");
    AddNumbered(3);
    form->RefreshList();
    check("read again with new messages");
    // The deletion takes away the very record that marked the end of the view, so the list must
    // settle on a new last message.
    form->findChild<QToolButton *>("NavLast")->click();
    Item("DeleteMessage1")->trigger();
    check("the last message deleted");
    form->findChild<QToolButton *>("NavFirst")->click();
    // Record number 0 leaves the window without a current message. The check of the bar must still
    // hold, while that of the current row is skipped if the grid has none.
    form->dMail.Go(0); // the list's record gone
    form->UpdateCount();
    check("no current message");
    form->close();
}
