// The main window's commands that open the account editor, the
// preferences, the address book and the text editor: what they hand to the
// dialog, and what they do with it afterwards.
#include "formfixture.h"
#include "forms/addbk.h"
#include "forms/editform.h"
#include "forms/mailaccounts.h"
#include "forms/mainform.h"
#include "forms/preferences.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

using namespace formfixture;

namespace {

// Runs fn on the modal dialog as soon as it is shown.
void WhenShown(std::function<void(QWidget *)> fn)
{
    // The zero timer fires when an event loop next runs, which is the loop of the modal dialog
    // that the command under test opens. So WhenShown has to be called before that command. The
    // lambda keeps its own copy of fn, but locals that fn captures by reference must still be
    // alive when the dialog runs. If the assertion fails, fn is not called and the test is marked
    // failed.
    QTimer::singleShot(0, [fn] {
        QWidget *w = QApplication::activeModalWidget();
        ASSERT_NE(w, nullptr) << "no modal dialog";
        fn(w);
    });
}

class Wiring : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        ASSERT_TRUE(CreateMailData());
    }
    void TearDown() override
    {
        // The main form is destroyed before the global dialogs. Each global pointer is then set to
        // null, so the next test does not meet a dialog that has been deleted.
        main.reset();
        for (QDialog **d : {(QDialog **)&EditForm, (QDialog **)&MailAccounts,
                            (QDialog **)&Preferences, (QDialog **)&AddBk}) {
            delete *d;
            *d = nullptr;
        }
        // This pointer does not own the form that main has just destroyed, so it is cleared as
        // well.
        TarrowMainForm = nullptr;
    }
    // The main form is built on request and not in SetUp, so a test can first write the settings
    // and table records that the form is to start with.
    TTarrowMainForm &Main()
    {
        main = std::make_unique<TTarrowMainForm>();
        TarrowMainForm = main.get();
        return *main;
    }
    std::unique_ptr<TTarrowMainForm> main;
};

TEST_F(Wiring, FileNewOpensAnEmptyEditorAndRemembersTheSavedName)
{
    TTarrowMainForm &m = Main();
    EditForm = new TEditForm;
    // Wrap is turned off beforehand, so the later check for wrap shows that FileNew sets it rather
    // than finding it on.
    EditForm->SetWordWrap(false);
    bool seen = false;
    WhenShown([&](QWidget *w) {
        seen = w == EditForm;
        EXPECT_EQ(EditForm->Text(), "");
        EXPECT_FALSE(EditForm->SaveBtn->isEnabled());
        EXPECT_TRUE(EditForm->WordWrap());
        EXPECT_EQ(EditForm->StatusText(), "Editing new file: (Untitled)");
        EditForm->EditWindow->insertPlainText("Dear all");
        dialogs.SaveAnswers = {DocDir + "letter"};
        dialogs.SaveFilterAnswers = {1};
        EditForm->SaveAsBtnClick();
        // Closing ends the modal loop. Without it FileNew would not return and the test would
        // hang.
        EditForm->CloseBtnClick();
    });
    m.FileNew();
    EXPECT_TRUE(seen);
    // Filter 1 adds its extension to the name given, so "letter" is stored and remembered as
    // "letter.trw".
    EXPECT_EQ(Slurp(DocDir + "letter.trw"), "Dear all");
    ASSERT_FALSE(m.RecentDocuments.empty());
    EXPECT_EQ(m.RecentDocuments.front(), DocDir + "letter.trw");
}

TEST_F(Wiring, FileOpenLoadsTheFileAndClearsTheEditorAfter)
{
    TTarrowMainForm &m = Main();
    EditForm = new TEditForm;
    const std::string path = DocDir + "friends.lst";
    // The file has CR LF line ends, while the editor's text is expected with plain LF.
    std::ofstream(path, std::ios::binary) << "ann@example.com\r\nbob@example.com\r\n";
    dialogs.OpenAnswers = {{path}};
    WhenShown([&](QWidget *) {
        EXPECT_EQ(EditForm->Text(), "ann@example.com\nbob@example.com\n");
        EXPECT_TRUE(EditForm->SaveBtn->isEnabled());
        EXPECT_EQ(EditForm->StatusText(), "Editing Mailing List: " + path);
        EXPECT_FALSE(EditForm->WordWrap());
        EditForm->CloseBtnClick();
    });
    m.FileOpen();
    auto opens = dialogs.Of(ui::DialogKind::OpenFile);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].File.Title, "Open File");
    EXPECT_EQ(m.RecentDocuments.front(), path);
    // The form object outlives the closing, so its old text would remain if FileOpen did not clear
    // it.
    EXPECT_EQ(EditForm->Text(), "");
    EXPECT_FALSE(EditForm->isVisible());
}

TEST_F(Wiring, ARecentFileThatIsGoneIsForgotten)
{
    TTarrowMainForm &m = Main();
    EditForm = new TEditForm;
    // The path is put on the list without making the file. Choosing it must report the error and
    // drop the entry.
    m.AddRecentDocument(DocDir + "gone.txt");
    m.MRUMRUItemClick(DocDir + "gone.txt");
    EXPECT_EQ(Errors(), std::vector<std::string>{"File not found."});
    EXPECT_TRUE(m.RecentDocuments.empty());
}

TEST_F(Wiring, AccountPropertiesStopsTheCheckTimerAndReloadsTheSelector)
{
    // The settings are written before Main() builds the form, because the timer must already be
    // running when the command starts.
    WriteIni("Timer=60000\r\n");
    TTarrowMainForm &m = Main();
    MailAccounts = new TMailAccounts;
    m.ShortcutList = {"friends", "family"};
    ASSERT_TRUE(m.Timer1->isActive());
    // The account table is empty, so the dialog asks for a first account name as it is shown. The
    // answer has to be queued before the command runs.
    dialogs.InputAnswers = {std::string("Work")};
    WhenShown([&](QWidget *w) {
        EXPECT_EQ(w, MailAccounts);
        EXPECT_FALSE(m.Timer1->isActive());
        EXPECT_EQ(MailAccounts->ForwardTo->count(), 2);
        Type(MailAccounts->UserID, "ann");
        MailAccounts->OKBtnClick();
    });
    m.Edit2Click();
    EXPECT_TRUE(m.Timer1->isActive());
    // Entry 0 is not an account, so one new account makes two entries and "Work" is at index 1.
    ASSERT_EQ(m.AcctCombo->count(), 2);
    EXPECT_EQ(m.AcctCombo->itemText(1), "Work");
}

TEST_F(Wiring, PreferencesReloadTheColourRules)
{
    TTarrowMainForm &m = Main();
    Preferences = new TPreferences;
    WhenShown([&](QWidget *) {
        EXPECT_TRUE(Preferences->PageControl1->isTabEnabled(2));
        Preferences->BitBtn1->click();
        Preferences->DBGrid1->item(0, 0)->setText("Subject");
        Preferences->DBGrid1->item(0, 1)->setText("invoice");
        Preferences->DBGrid1->item(0, 2)->setText("Teal");
        Preferences->OKBtn->click();
    });
    m.Preferences1Click();
    // Grid row 0 arrives at index 1 of ColorRules, with the search text in capitals and the colour
    // name turned into its RGB value.
    EXPECT_EQ(ColorRules[1].Field, "Subject");
    EXPECT_EQ(ColorRules[1].Contains, "INVOICE");
    ASSERT_TRUE(ColorRules[1].Color.has_value());
    EXPECT_EQ(*ColorRules[1].Color, QColor(0, 128, 128));
}

TEST_F(Wiring, AddressBookMessagesFilterTheList)
{
    {
        // The cursors live in inner blocks, so they are gone before the main form is built on the
        // same tables.
        xb::Cursor mail;
        mailfixture::OpenOn(mail, home.Data(), "maildata.dbf");
        for (const char *n :
             {"Beta <beta@example.com>", "Ann <ann@example.com>", "list of beta people"}) {
            mailfixture::Mail x;
            x.name = n;
            mailfixture::AddMail(mail, x);
        }
        xb::Cursor book;
        mailfixture::OpenOn(book, home.Data(), "addbook.dbf");
        book.Append();
        book.Replace("SHORTCUT", xb::xbCharacter, "beta");
        book.Post();
        book.Replace("RECIPIENTS", xb::xbMemo, "beta@example.com\r\nother@example.com");
    }
    {
        xb::Cursor acct;
        mailfixture::OpenOn(acct, home.Data(), "acctdata.dbf");
        acct.Append();
        acct.Replace("ACCT_NAME", xb::xbCharacter, "Work");
        acct.Post();
    }
    TTarrowMainForm &m = Main();
    AddBk = new TAddBk;
    EXPECT_EQ(m.NavCaption->text(), "3 Messages");
    WhenShown([&](QWidget *) {
        EXPECT_EQ(AddBk->AcctBox->count(), 1); // the accounts without "<All Accounts>"
        EXPECT_EQ(AddBk->AcctBox->itemText(0), "Work");
        AddBk->BitBtn2->click();
    });
    m.AddBookBtnClick();
    // Two of the three names contain "beta" when case is ignored, the first and the last. "Ann"
    // drops out, so the caption goes from 3 to 2.
    EXPECT_EQ(m.NavCaption->text(), "2 Messages");
    EXPECT_EQ(m.ShortcutList, std::vector<std::string>{"beta"});
}

} // namespace
