// The main window's wiring of the related-message queries, the search on
// the full-text page, and the maintenance commands and their close-time
// questions.
#include "app/helpers.h"
#include "app/mailfixture.h"
#include "app/mailstatus.h"
#include "app/settings.h"
#include "forms/addbk.h"
#include "forms/mailaccounts.h"
#include "forms/mainform.h"
#include "forms/searchdlg.h"
#include "forms/sndmailform.h"
#include "mainformfixture.h"
#include "platform/os/clock.h"
#include "platform/os/inifile.h"
#include "platform/ui/qtext.h"
#include "platform/ui/scripteddialogs.h"
#include "support/composerwindows.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace mailfixture;
namespace fs = std::filesystem;

namespace {

class MainFormSearch : public MainFormTest {
protected:
    void SetUp() override
    {
        MainFormTest::SetUp();
        MakeMailData(home.Data());
        MakeAccountData(home.Data());
        MakeAddBookData(home.Data());
        MakeColorData(home.Data());
        xb::Cursor c;
        OpenOn(c, home.Data(), "maildata.dbf");
        Mail m = MailOf(3, "Work", "In Box");
        m.name = "Ann Lee <ann@example.com>";
        AddMail(c, m); // 1
        m.mbox = "Work";
        AddMail(c, m);                           // 2
        AddMail(c, MailOf(13, "Work", "Trash")); // 3
        m = MailOf(3, "Work", "In Box");
        m.name = "Bob <bob@example.com>";
        AddMail(c, m); // 4
        xb::Cursor a;
        OpenOn(a, home.Data(), "acctdata.dbf");
        a.Append();
        a.Replace("ACCT_NAME", xb::xbCharacter, "Work");
        a.Post();
    }
};

TEST_F(MainFormSearch, PopupSubmenusRunTheRelatedQueries)
{
    Make();
    const char *items[] = {"FindAllMessages", "SameName", "SameDomain", "SameSubject"};
    for (const char *menu : {"FindRelated1", "FindAllRelated1"}) {
        auto *m = form->findChild<QMenu *>(menu);
        ASSERT_NE(m, nullptr) << menu;
        ASSERT_EQ(m->actions().size(), 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(m->actions()[i]->objectName().toStdString(),
                      std::string(items[i]) + (menu[4] == 'A' ? "2" : "1"));
    }
    // The list stands on Ann's In Box message (record 1).
    form->dMail.Go(1);
    Item("SameName2")->trigger(); // the whole table
    EXPECT_EQ(CurQuery, "\"ANN LEE\" $ UPPER(NAME)");
    EXPECT_EQ(form->NavCaption->text(), "2 Messages");

    form->dMail.Go(1);
    form->TreeView1->setCurrentItem(form->TreeView1->topLevelItem(0)); // In Box
    Item("SameName1")->trigger();
    EXPECT_EQ(CurQuery, "\"ANN LEE\" $ UPPER(name).and.STATUS<13.and.mbox=\"In Box\"");
    EXPECT_EQ(form->NavCaption->text(), "1 Messages");

    // The tree marks no view while the list shows a query's messages; the
    // In Box stays the scope of the next one, and is marked again once its
    // view, or an account's, shows.
    EXPECT_TRUE(form->TreeView1->selectedItems().isEmpty());
    EXPECT_EQ(form->TreeView1->currentItem(), form->TreeView1->topLevelItem(0));
    form->TreeView1Click();
    EXPECT_EQ(form->TreeView1->selectedItems(),
              QList<QTreeWidgetItem *>{form->TreeView1->topLevelItem(0)});
    Item("SameName1")->trigger();
    EXPECT_TRUE(form->TreeView1->selectedItems().isEmpty());
    form->AcctComboChange();
    EXPECT_EQ(form->TreeView1->selectedItems(),
              QList<QTreeWidgetItem *>{form->TreeView1->topLevelItem(0)});
}

TEST_F(MainFormSearch, SearchDialogFiltersTheList)
{
    if (!SearchDlg)
        SearchDlg = new TSearchDlg;
    Make();
    auto answer = [](const char *text, QRadioButton *choice, bool all) {
        QTimer::singleShot(0, [=] {
            SearchDlg->SearchText->setCurrentText(text);
            choice->setChecked(true);
            SearchDlg->AllFolders->setChecked(all);
            SearchDlg->OKBtnClick();
        });
    };
    form->TreeView1->setCurrentItem(form->TreeView1->topLevelItem(0)); // In Box
    answer("bob", SearchDlg->RadioButton2, false);
    form->FindBtnClick();
    EXPECT_EQ(CurQuery, "\"bob\" $ FOLD(name).and.mbox=\"In Box\"");
    EXPECT_EQ(form->NavCaption->text(), "1 Messages");

    // Bodies: CurQuery stays; no match gives an empty list.
    answer("no such text", SearchDlg->RadioButton3, true);
    form->FindBtnClick();
    EXPECT_EQ(CurQuery, "\"bob\" $ FOLD(name).and.mbox=\"In Box\"");
    EXPECT_EQ(form->NavCaption->text(), "0 Messages");
    EXPECT_EQ(form->StatusBar->PanelText(0), "Ready"); // the search has ended

    // Cancel ends the command.
    QTimer::singleShot(0, [] { SearchDlg->reject(); });
    form->FindBtnClick();
    EXPECT_EQ(form->NavCaption->text(), "0 Messages");
    EXPECT_EQ(form->StatusBar->PanelText(0), "Ready");

    // A body that matches: the list shows that one, also after the list is
    // read again as every check does.
    {
        xb::Cursor c;
        OpenOn(c, home.Data(), "maildata.dbf");
        c.Go(4);
        c.Edit();
        c.Replace("BODY", xb::xbMemo, "Your invoice is attached.");
        c.Post();
    }
    answer("INVOICE", SearchDlg->RadioButton3, true);
    form->FindBtnClick();
    EXPECT_EQ(form->NavCaption->text(), "1 Messages");
    form->RefreshList();
    EXPECT_EQ(form->NavCaption->text(), "1 Messages");
    EXPECT_EQ(form->dMail.RecNo(), 4u);
}

TEST_F(MainFormSearch, FullTextPageSearchAndSearchAgain)
{
    Make();
    form->PageControl1->setCurrentWidget(form->TabSheet2);
    form->MsgViewer->setPlainText("one Two three two TWO");

    // F3 without a text, and on the list page, does nothing.
    form->F3Click();
    EXPECT_TRUE(dialogs.Calls.empty());

    // The selection is proposed; Cancel still searches for it.
    QTextCursor c = form->MsgViewer->textCursor();
    c.setPosition(4);
    c.setPosition(7, QTextCursor::KeepAnchor);
    form->MsgViewer->setTextCursor(c);
    dialogs.InputAnswers.push_back(std::nullopt);
    form->FindBtnClick();
    ASSERT_EQ(dialogs.Of(ui::DialogKind::InputBox).size(), 1u);
    EXPECT_EQ(dialogs.Of(ui::DialogKind::InputBox)[0].Text, "Enter search text");
    EXPECT_EQ(dialogs.Of(ui::DialogKind::InputBox)[0].Caption, "Search");
    EXPECT_EQ(dialogs.Of(ui::DialogKind::InputBox)[0].Default, "Two");
    EXPECT_FALSE(dialogs.Of(ui::DialogKind::InputBox)[0].Password); // the text shows
    EXPECT_EQ(form->LastFindText, "Two");
    EXPECT_EQ(form->MsgViewer->textCursor().selectionStart(), 14);

    form->F3Click();
    EXPECT_EQ(form->MsgViewer->textCursor().selectionStart(), 18);
    form->PageControl1->setCurrentWidget(form->TabSheet1);
    form->F3Click(); // the list page: nothing
    form->PageControl1->setCurrentWidget(form->TabSheet2);
    dialogs.Calls.clear();
    dialogs.MessageAnswers.push_back(ui::MsgResult::Ok);
    form->F3Click();
    ASSERT_EQ(dialogs.Of(ui::DialogKind::MessageBox).size(), 1u);
    EXPECT_EQ(dialogs.Of(ui::DialogKind::MessageBox)[0].Text, "Text not found");
}

TEST_F(MainFormSearch, EmptyTrashFromTheMenuKeepsTheView)
{
    Make();
    const std::string before = CurQuery;
    Item("EmptyTrash1")->trigger();
    EXPECT_EQ(form->StatusBar->PanelText(0), "Ready");
    EXPECT_FALSE(BusyFlag);
    EXPECT_EQ(form->dMail.QueryText(), before);
    xb::Cursor c;
    OpenOn(c, home.Data(), "maildata.dbf");
    EXPECT_EQ(Walk(c).size(), 3u);
}

TEST_F(MainFormSearch, CompactReopensTheDialogTablesAndResetsTheView)
{
    if (!MailAccounts)
        MailAccounts = new TMailAccounts;
    if (!AddBk)
        AddBk = new TAddBk;
    Make();
    ASSERT_TRUE(MailAccounts->OpenTable());
    ASSERT_TRUE(AddBk->OpenTable());
    form->dMail.SetOrder(MailOrderThread);
    form->Thread->setChecked(true);
    form->AcctCombo->setCurrentIndex(1);
    Item("CompactDatabase1")->trigger();
    EXPECT_TRUE(dialogs.Of(ui::DialogKind::MessageBox).empty());
    EXPECT_TRUE(MailAccounts->Table2.Active());
    EXPECT_TRUE(AddBk->Table4.Active());
    EXPECT_EQ(AddBk->Table4.IndexOrd(), 1);
    EXPECT_TRUE(form->dAccount.Active() && form->dMailTemp.Active() && form->dAddBook.Active());
    EXPECT_EQ(form->dMail.IndexOrd(), 0);
    EXPECT_FALSE(form->Thread->isChecked());
    EXPECT_EQ(form->AcctCombo->currentIndex(), 0);
    EXPECT_FALSE(BusyFlag);
    EXPECT_EQ(form->StatusBar->PanelText(0), "Ready");
    // The trash record is kept (its account exists, no purge days); the
    // In Box view shows Bob's and Ann's In Box messages.
    EXPECT_EQ(form->NavCaption->text(), "2 Messages");
    MailAccounts->Table2.Close();
    AddBk->Table4.Close();
}

TEST_F(MainFormSearch, CompactAndReindexWithTheComposerCreatedButHidden)
{
    // The composer lives for the whole run; whatever it holds open on the
    // tables must not keep maintenance from having them exclusively.
    Make();
    SndMailForm = new TSndMailForm;
    Item("CompactDatabase1")->trigger();
    EXPECT_TRUE(dialogs.Of(ui::DialogKind::MessageBox).empty());
    Item("R2")->trigger();
    EXPECT_TRUE(dialogs.Of(ui::DialogKind::MessageBox).empty());
    EXPECT_EQ(form->StatusBar->PanelText(0), "Ready");
    EXPECT_EQ(form->NavCaption->text(), "2 Messages");
}

TEST_F(MainFormSearch, NewMessageCancelledLeavesTheDatabaseFree)
{
    // New, then Cancel on the empty composition: no question, and no record
    // left in the middle of an edit to hold off the maintenance.
    Make();
    testsupport::MakeComposerWindows();
    form->NewMailBtn->click();
    ASSERT_TRUE(SndMailForm->isVisible());
    EXPECT_EQ(SndMailForm->Table1.State(), xb::CursorState::Append);
    SndMailForm->AbortBtn->click();
    EXPECT_FALSE(SndMailForm->isVisible());
    EXPECT_EQ(SndMailForm->Table1.State(), xb::CursorState::Browse);
    for (const char *command : {"EmptyTrash1", "CompactDatabase1", "R2"}) {
        SCOPED_TRACE(command);
        Item(command)->trigger();
        EXPECT_TRUE(dialogs.Of(ui::DialogKind::MessageBox).empty());
        EXPECT_EQ(form->StatusBar->PanelText(0), "Ready");
    }
    // The trash is emptied and the database compacted.
    xb::Cursor c;
    OpenOn(c, home.Data(), "maildata.dbf");
    EXPECT_EQ(c.RecCount(), 3u);
    testsupport::FreeComposerWindows();
}

TEST_F(MainFormSearch, CompactRefusedWhileComposing)
{
    Make();
    SndMailForm = new TSndMailForm;
    SndMailForm->show();
    dialogs.MessageAnswers.push_back(ui::MsgResult::Ok);
    Item("CompactDatabase1")->trigger();
    ASSERT_EQ(dialogs.Of(ui::DialogKind::MessageBox).size(), 1u);
    EXPECT_EQ(dialogs.Of(ui::DialogKind::MessageBox)[0].Text, "Close the message composer first.");
    EXPECT_FALSE(BusyFlag);
    EXPECT_TRUE(form->dMail.Active());
    SndMailForm->hide();
}

} // namespace
