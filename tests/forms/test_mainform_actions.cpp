// The main window's wiring of the message commands: popup, menu and toolbar
// items reach their handlers, the Message menu's folder submenu, printing
// from the toolbar and from the File menu, and the handlers that refuse to
// act while the busy lock is held.
#include "app/helpers.h"
#include "app/mailfixture.h"
#include "app/mailstatus.h"
#include "app/settings.h"
#include "forms/folders.h"
#include "forms/getpw.h"
#include "forms/mainform.h"
#include "forms/sndmailform.h"
#include "mail/msutils.h"
#include "mainformfixture.h"
#include "platform/ui/scripteddialogs.h"
#include "platform/ui/scriptedprinter.h"
#include "support/modalanswers.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <fstream>
#include <sstream>

#include <memory>

using namespace mailfixture;

namespace {

// Adds to MainFormTest a database whose two records the tests name by number: record 1 is Ann
// Smith's message in the In Box with status 3, record 2 lies in the Trash with status 13. Commands
// act on the form, and Stored() then shows what reached the table.
class MainFormActions : public MainFormTest {
protected:
    void SetUp() override
    {
        MainFormTest::SetUp();
        MakeMailData(home.Data());
        MakeAccountData(home.Data());
        MakeAddBookData(home.Data());
        {
            xb::Cursor c;
            // This cursor has a block of its own, so it is gone before Make() creates the form
            // that works on the same table.
            OpenOn(c, home.Data(), "maildata.dbf");
            Mail m = MailOf(3, "Work", "In Box");
            m.name = "Ann Smith <ann@example.com>";
            AddMail(c, m);                           // 1
            AddMail(c, MailOf(13, "Work", "Trash")); // 2
        }
        Make();
        // The print test looks for this name in the note that printing adds to the message header.
        NetUserName = "jo";
        // A fatal failure in SetUp() makes gtest skip the test body, so no test runs on a form
        // without its database.
        ASSERT_EQ(form->DatabaseError, "");
    }
    // STATUS, MBOX and HEADER of a record as stored.
    std::tuple<int, std::string, std::string> Stored(std::uint32_t recno)
    {
        // A fresh cursor reads the table itself, so the result does not depend on where the form's
        // own cursor stands.
        xb::Cursor c;
        OpenOn(c, home.Data(), "maildata.dbf");
        c.Go(recno);
        return {int(c.GetInteger("STATUS")), c.GetString("MBOX"), c.GetMemo("HEADER")};
    }
    void ShowView(const std::string &query, std::uint32_t recno)
    {
        // The query comes first and the move second, so the command under test acts on recno
        // whatever record the query made current.
        form->QueryList(query);
        form->dMail.Go(recno);
    }

    // The printer is declared before the guard that refers to it: members are destroyed in reverse
    // order, so the guard goes first.
    ui::ScriptedPrinter printer;
    ui::ScopedPrinter usePrinter{printer};
};

} // namespace

TEST_F(MainFormActions, PopupItemsReachTheirCommands)
{
    ShowView("", 2);
    Item("UndeleteMessage2")->trigger();
    EXPECT_EQ(std::get<0>(Stored(2)), 3);
    EXPECT_EQ(std::get<1>(Stored(2)), "In Box");

    ShowView("", 1);
    Item("A1")->trigger();
    form->dAddBook.GoTop();
    ASSERT_FALSE(form->dAddBook.Eof());
    EXPECT_EQ(form->dAddBook.GetString("SHORTCUT"), "Ann Smith");
    EXPECT_EQ(form->dAddBook.GetMemo("RECIPIENTS"), "ann@example.com\r\n");

    Item("KeepMessage2")->trigger();
    EXPECT_EQ(std::get<0>(Stored(1)), 15);
    // The answer is queued before the trigger because the box is answered while trigger() runs.
    // The single call counted below also shows that Undelete, A1 and Keep asked nothing.
    dialogs.MessageAnswers.push_back(ui::MsgResult::No);
    Item("DeleteMessage2")->trigger(); // kept: asks, and No keeps it
    EXPECT_EQ(std::get<0>(Stored(1)), 15);
    ASSERT_EQ(dialogs.Calls.size(), 1u);
    EXPECT_EQ(dialogs.Calls[0].Text,
              "This message has been marked to keep.\n\rAre you sure you want to delete it?");
}

TEST_F(MainFormActions, MessageMenuBuildsTheFolderSubmenuWhenItOpens)
{
    form->FolderList = {"Projects", "Travel"};
    // Emitting the signal by hand runs the code that fills the submenu without opening a menu on
    // the screen.
    Q_EMIT form->MessageMenu->aboutToShow();
    auto *move = form->MessageMenu->findChild<QMenu *>("MoveToFolder1");
    ASSERT_TRUE(move);
    QStringList captions;
    for (QAction *a : move->actions())
        captions << a->text();
    EXPECT_EQ(captions, (QStringList{"<In Box>", "Projects", "Travel"}));

    ShowView("", 1);
    move->actions()[2]->trigger();
    EXPECT_EQ(std::get<1>(Stored(1)), "Travel");
    EXPECT_EQ(std::get<0>(Stored(1)), 3);
    // Opening it again rebuilds it, without the old items.
    form->FolderList = {"Projects"};
    Q_EMIT form->MessageMenu->aboutToShow();
    // One folder plus the "<In Box>" entry makes 2. Had the three old items stayed, the count
    // would be 5.
    EXPECT_EQ(move->actions().size(), 2);
}

TEST_F(MainFormActions, ToolbarPrintsAtOnceTheFileMenuAsksFirst)
{
    ShowView("", 1);
    // Printing takes the body from the viewer, so the text set here is what has to appear on the
    // page.
    form->MsgViewer->setPlainText("Body text");
    form->PrintBtn->click();
    EXPECT_EQ(printer.Dialogs, 0);
    ASSERT_EQ(printer.Documents.size(), 1u);
    EXPECT_EQ(printer.Documents[0].Lines.at(8).Text, "   Body text");

    // No answer is queued for this dialog, so it counts as Unscripted and acts as Cancel. That is
    // why the test ends with Unscripted at 1 and with two documents: the toolbar's and the
    // accepted one.
    Item("Print1")->trigger(); // Cancel: nothing
    EXPECT_EQ(printer.Dialogs, 1);
    printer.DialogAnswers.push_back(true);
    Item("Print1")->trigger();
    EXPECT_EQ(printer.Documents.size(), 2u);

    int printed = 0;
    for (const std::string &l : ms::SplitLines(std::get<2>(Stored(1))))
        printed += l.rfind("Message printed by jo - ", 0) == 0;
    EXPECT_EQ(printed, 2);
    EXPECT_EQ(printer.Unscripted, 1);
}

TEST_F(MainFormActions, CommandsWaitForTheBusyLockToBeFree)
{
    ShowView("", 1);
    form->DisableInterface();
    // The handlers are called directly, so their own refusal is tested and not the state of a
    // button. Had one acted, record 1 would no longer have status 3 or a document would have been
    // printed.
    form->TrashBtnClick();
    form->Archive1Click();
    form->FollowUpBtnClick();
    form->PrintBtnClick(form->PrintBtn);
    form->EnableInterface();
    EXPECT_EQ(std::get<0>(Stored(1)), 3);
    EXPECT_TRUE(printer.Documents.empty());
    EXPECT_EQ(form->StatusText(0), "Ready");
}

TEST_F(MainFormActions, SmallMenuCommands)
{
    QAction *s2 = Item("S2");
    ASSERT_TRUE(s2);
    EXPECT_FALSE(s2->isChecked());
    s2->trigger();
    EXPECT_TRUE(s2->isChecked());
    s2->trigger();
    EXPECT_FALSE(s2->isChecked());

    Item("Filters2")->trigger();
    ASSERT_EQ(dialogs.Calls.size(), 1u);
    EXPECT_EQ(dialogs.Calls[0].Text, "Not yet implemented");
    EXPECT_EQ(dialogs.Calls[0].Caption, "Tarrow Error");

    // Send All to Trash from the Group menu, then the default view.
    Item("DeleteAll1")->trigger();
    EXPECT_EQ(std::get<0>(Stored(1)), 13);
    EXPECT_EQ(form->BusyCount(), 0);
    EXPECT_EQ(form->NavCaption->text(), "0 Messages");
}

TEST_F(MainFormActions, DecodeAsksThroughThePassPhrasePrompt)
{
    {
        xb::Cursor c;
        OpenOn(c, home.Data(), "maildata.dbf");
        c.Go(1);
        c.Replace(
            "EBODY", xb::xbMemo,
            ms::JoinLines({CryptLine("Meet at noon.", "Secret"), CryptLine("Bye", "Secret")}));
    }
    // The form asks through the global GetPw, which the test owns here: it is deleted and set back
    // to null at the end, so no later test meets a stale pointer.
    GetPw = new TGetPw;
    ModalAnswers modals;
    auto type = [](const char *phrase) {
        return [phrase](QDialog &d) {
            auto *p = qobject_cast<TGetPw *>(&d);
            ASSERT_NE(p, nullptr);
            p->Password->setText(phrase);
            p->OKBtn->click();
        };
    };
    ShowView("", 1);
    modals.Then(type("")); // no pass phrase: nothing to show
    Item("Decode1")->trigger();
    // isHidden() looks at the widget's own flag, so the answer holds even if the window around it
    // is not on the screen.
    EXPECT_TRUE(form->Decrypted->isHidden());
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet1);
    modals.Then(type("Secret"));
    Item("Decode1")->trigger();
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet2);
    EXPECT_FALSE(form->Decrypted->isHidden());
    EXPECT_EQ(form->Decrypted->toPlainText(), "Meet at noon.\nBye\n");
    // The composer's prompt, and no other box; the phrase is not left in it.
    EXPECT_EQ(modals.Captions,
              (std::vector<std::string>{"Encrypted Message", "Encrypted Message"}));
    EXPECT_TRUE(dialogs.Calls.empty());
    EXPECT_EQ(GetPw->PasswordText(), "");
    delete GetPw;
    GetPw = nullptr;
}

TEST_F(MainFormActions, FolderDialogRewritesTheListOnOkOnly)
{
    const std::string file = home.Data() + "folders.dat";
    std::ofstream(file, std::ios::binary) << "zeta\r\nAlpha\r\n";
    TFolders dlg;
    Folders = &dlg;
    std::vector<std::string> shown;
    // pNewMailboxClick() does not return until the dialog closes, so the step is queued beforehand
    // and runs inside the dialog's event loop. The locals it captures by reference are still alive
    // then.
    QTimer::singleShot(0, [&] {
        shown = dlg.Names();
        dlg.SetNames({"Alpha", "beta", "zeta"});
        dlg.accept();
    });
    form->pNewMailboxClick();
    EXPECT_EQ(shown, (std::vector<std::string>{"Alpha", "zeta"}));
    auto read = [&] {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    };
    EXPECT_EQ(read(), "Alpha\r\nbeta\r\nzeta\r\n");
    EXPECT_EQ(form->FolderList, (std::vector<std::string>{"Alpha", "beta", "zeta"}));
    QTreeWidgetItem *folders = form->TreeView1->topLevelItem(8);
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->childCount(), 3);

    QTimer::singleShot(0, [&] {
        dlg.SetNames({});
        dlg.reject();
    });
    form->pNewMailboxClick();
    EXPECT_EQ(read(), "Alpha\r\nbeta\r\nzeta\r\n");
    Folders = nullptr;
}
