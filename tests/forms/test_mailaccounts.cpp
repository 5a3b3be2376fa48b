// The account editor: the first account on an empty table, the password
// stored scrambled by every path that posts, the checks and fills of the
// address, login name, server names and ports, the enable rules, Delete,
// Set to Default, Cancel, and the file choices.
#include "formfixture.h"
#include "forms/accountlogic.h"
#include "forms/mailaccounts.h"
#include "platform/os/clock.h"
#include "platform/os/datetime.h"
#include "platform/ui/recordbinding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

using namespace formfixture;
namespace fs = std::filesystem;

namespace {

// Works on a real account table in the test's own directory. The dialog is shown without a modal
// loop, and results are read back through separate cursors.
class Accounts : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        // A fixed time lets a test compare the stored time stamp exactly.
        clock.LocalNow = os::EncodeDateTime(2026, 3, 4, 9, 5, 7);
    }
    void TearDown() override { dlg.reset(); }

    // Accounts made with the engine, as another copy of the program would.
    void MakeAccounts(const std::vector<std::string> &names)
    {
        xb::Cursor c;
        mailfixture::OpenOn(c, home.Data(), "acctdata.dbf");
        for (const std::string &n : names) {
            c.Append();
            c.Replace("ACCT_NAME", xb::xbCharacter, n);
            c.Replace("USER_ID", xb::xbCharacter, "u" + n);
            c.Replace("RET_ADD", xb::xbCharacter, "u" + n + "@example.com");
            c.Replace("POP3_SERV", xb::xbCharacter, "pop.example.com");
            c.Replace("SMTP_SERV", xb::xbCharacter, "smtp.example.com");
            c.Replace("POP3_PORT", xb::xbInteger, 110);
            c.Replace("SMTP_PORT", xb::xbInteger, 25);
            c.Post();
        }
    }
    TMailAccounts &Show()
    {
        // On an empty table the dialog asks for the first account while it is being shown, so a
        // test must queue that answer before calling Show.
        dlg = std::make_unique<TMailAccounts>();
        dlg->show();
        QApplication::processEvents();
        return *dlg;
    }
    // A field of the account of that name, read from the table file.
    std::string Stored(const std::string &account, const char *field)
    {
        // A cursor of its own sees what has been posted, not what the dialog still holds in its
        // edit buffer. The two port fields are integers and are turned into text here, so callers
        // can compare strings throughout.
        xb::Cursor c;
        mailfixture::OpenOn(c, home.Data(), "acctdata.dbf");
        for (c.GoTop(); !c.Eof(); c.Skip())
            if (c.GetString("ACCT_NAME") == account)
                return field == std::string("POP3_PORT") || field == std::string("SMTP_PORT")
                           ? std::to_string(c.GetInteger(field))
                           : c.GetString(field);
        // A missing account gives a text that no test expects, so the failure message shows what
        // went wrong.
        return "<no account>";
    }
    int StoredCount()
    {
        xb::Cursor c;
        mailfixture::OpenOn(c, home.Data(), "acctdata.dbf");
        return int(c.Count());
    }
    void Select(const std::string &name)
    {
        for (int i = 0; i < dlg->AccountList->count(); ++i)
            if (dlg->AccountList->item(i)->text() == ui::ToQ(name)) {
                // Changing the row makes the dialog post the account being edited before it moves
                // on. If that post is refused, the dialog stays on the old account, so callers
                // check where it ended up.
                dlg->AccountList->setCurrentRow(i); // as the user's click
                return;
            }
        // FAIL returns from this helper alone. The test that called it goes on, already marked as
        // failed.
        FAIL() << "no account " << name << " in the list";
    }
    std::vector<std::string> ListNames()
    {
        std::vector<std::string> v;
        for (int i = 0; i < dlg->AccountList->count(); ++i)
            v.push_back(ui::FromQ(dlg->AccountList->item(i)->text()));
        return v;
    }

    // The order of these members matters. useClock refers to clock and so comes after it, and
    // since members are destroyed in reverse, the dialog goes first, then the override, then the
    // clock.
    os::FixedClock clock;
    os::ScopedClock useClock{clock};
    std::unique_ptr<TMailAccounts> dlg;
};

TEST_F(Accounts, FirstAccountOnAnEmptyTable)
{
    dialogs.InputAnswers.push_back(std::string("Work"));
    TMailAccounts &d = Show();
    ASSERT_EQ(dialogs.Of(ui::DialogKind::InputBox).size(), 1u);
    const ui::DialogCall ask = dialogs.Of(ui::DialogKind::InputBox)[0];
    EXPECT_EQ(ask.Caption, "First Mail Account");
    EXPECT_EQ(ask.Text, "What would you like to call your first mail account?");
    EXPECT_EQ(ask.Default, "");
    EXPECT_EQ(d.windowTitle(), "Account Properties");
    EXPECT_EQ(d.CurrentAccount, "Work");
    // The first account becomes the default as soon as it is named, both in memory and in the
    // settings, although its record has not been posted.
    EXPECT_EQ(MainAccount, "Work");
    EXPECT_EQ(IniValue("MainAccount"), "Work");
    EXPECT_EQ(d.Label11->text(), "Default Account: Work");
    // The new record is still being appended. It already shows in the list with its default ports,
    // while the table file has no record.
    EXPECT_EQ(d.Table2.State(), xb::CursorState::Append);
    EXPECT_EQ(ListNames(), std::vector<std::string>{"Work"});
    EXPECT_EQ(d.POP3Port->value(), 110);
    EXPECT_EQ(d.SMTPPort->value(), 25);
    EXPECT_TRUE(d.AutoCheck->isChecked());
    EXPECT_TRUE(d.AutoFreq->isEnabled());
    EXPECT_EQ(StoredCount(), 0); // not posted yet

    // OK wants a login name first.
    d.OKBtnClick();
    EXPECT_EQ(Errors(), std::vector<std::string>{"No User ID entered!"});
    EXPECT_TRUE(d.isVisible());
    Type(d.UserID, "ann");
    d.OKBtnClick();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(Stored("Work", "USER_ID"), "ann");
    EXPECT_EQ(Stored("Work", "POP3_PORT"), "110");
    EXPECT_EQ(Stored("Work", "SMTP_PORT"), "25");
    EXPECT_EQ(Stored("Work", "AUTO_CHK"), "T");
    // With the automatic check on, the saved account gets a time stamp, here exactly the fixed
    // clock's time.
    EXPECT_EQ(Stored("Work", "NEXT"), os::DateTimeText(clock.LocalNow));
}

TEST_F(Accounts, NoNameForTheFirstAccountClosesTheDialog)
{
    dialogs.InputAnswers.push_back(std::string(""));
    TMailAccounts &d = Show();
    // One more turn of the event loop lets a close that was requested during showing take effect.
    QApplication::processEvents();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(StoredCount(), 0);
    EXPECT_EQ(IniValue("MainAccount"), "<none>");
}

TEST_F(Accounts, CancelAfterNewDropsTheAccountButKeepsTheDefault)
{
    dialogs.InputAnswers.push_back(std::string("Work"));
    TMailAccounts &d = Show();
    Type(d.UserID, "ann");
    d.CancelBtnClick();
    EXPECT_FALSE(d.isVisible());
    // The record was never posted, so cancelling leaves the table empty. The default name was
    // written when the account was named, and Cancel does not take it back.
    EXPECT_EQ(StoredCount(), 0);
    EXPECT_EQ(IniValue("MainAccount"), "Work");
}

TEST_F(Accounts, PasswordIsStoredScrambledOnEveryPath)
{
    // These are three ways to get the record posted: leaving the password field, pressing OK and
    // choosing another account. Each has to scramble the password before it reaches the file.
    enum class Path { LeaveField, OK, OtherAccount };
    const char *typed = "S3cret pass";
    for (Path path : {Path::LeaveField, Path::OK, Path::OtherAccount}) {
        SCOPED_TRACE(int(path));
        // The table, its index and its memo file are removed together, so a password from the
        // previous path cannot satisfy the checks.
        fs::remove(home.Data() + "acctdata.dbf");
        fs::remove(home.Data() + "acctdata.cdx");
        fs::remove(home.Data() + "acctdata.fpt");
        ASSERT_TRUE(CreateAccountData());
        MakeAccounts({"Alpha", "Beta"});
        TMailAccounts &d = Show();
        ASSERT_EQ(d.Table2.GetString("ACCT_NAME"), "Alpha");
        EXPECT_EQ(d.Password->echoMode(), QLineEdit::Password);
        // The enter and exit handlers are called by hand, so this test does not depend on the
        // window having the focus.
        d.PasswordEnter();
        Type(d.Password, typed);
        switch (path) {
        case Path::LeaveField: d.PasswordExit(); break;
        case Path::OK: d.OKBtnClick(); break;
        case Path::OtherAccount: Select("Beta"); break;
        }
        EXPECT_EQ(Stored("Alpha", "PASSWORD"), ScrambleStr(typed, PasswordKey));
        // Shows that scrambling changes the text. The line above would also pass if ScrambleStr
        // returned its input.
        EXPECT_NE(Stored("Alpha", "PASSWORD"), typed);
        // The raw bytes are searched, so a typed password would be found anywhere in the file and
        // not just in its own field.
        const std::string file = Slurp(home.Data() + "acctdata.dbf");
        EXPECT_EQ(file.find(typed), std::string::npos) << "the password is in the file";
        EXPECT_EQ(file.find("S3cret"), std::string::npos);
        // The dialog is destroyed before the next round deletes the table files that it works on.
        dlg.reset();
    }
    // The dialog shows the typed form again (hidden).
    TMailAccounts &d = Show();
    EXPECT_EQ(ui::FromQ(d.Password->text()), typed);
}

TEST_F(Accounts, PasswordEnteredAndLeftUntouchedStaysAsStored)
{
    MakeAccounts({"Alpha"});
    {
        xb::Cursor c;
        mailfixture::OpenOn(c, home.Data(), "acctdata.dbf");
        c.GoTop();
        c.Edit();
        c.Replace("PASSWORD", xb::xbCharacter, ScrambleStr("pw", PasswordKey));
        c.Post();
    }
    TMailAccounts &d = Show();
    EXPECT_EQ(ui::FromQ(d.Password->text()), "pw");
    // Entering and leaving without typing must not scramble the stored value a second time. It
    // also has to take the record out of editing again.
    d.PasswordEnter();
    d.PasswordExit();
    EXPECT_EQ(Stored("Alpha", "PASSWORD"), ScrambleStr("pw", PasswordKey));
    EXPECT_EQ(d.Table2.State(), xb::CursorState::Browse);
}

TEST_F(Accounts, ReturnAddressChecksAndFills)
{
    // The part before the "@" fills an empty login name and the part after it fills each empty
    // server field. Fields that already have a value are kept: in the second case "login" and
    // "smtp.x" stay and just the POP3 server is filled.
    struct Case {
        std::string address, user, pop, smtp;    // before
        std::string wantUser, wantPop, wantSmtp; // after
        bool refused;
    } cases[] = {
        {"ann@mail.example.com", "", "", "", "ann", "mail.example.com", "mail.example.com", false},
        {"ann@mail.example.com", "login", "", "smtp.x", "login", "mail.example.com", "smtp.x",
         false},
        {"ann@mail.example.com", "a", "b", "c", "a", "b", "c", false},
        {"first.last@localhost", "", "", "", "first.last", "localhost", "localhost", false},
        {"ann@localhost", "", "", "", "", "", "", true},
        {"ann.example.com", "", "", "", "", "", "", true},
        {"", "", "", "", "", "", "", true},
    };
    MakeAccounts({"Alpha"});
    TMailAccounts &d = Show();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        dialogs.Calls.clear();
        Type(d.UserID, c.user);
        Type(d.POP3Server, c.pop);
        Type(d.SMTPServer, c.smtp);
        Type(d.RetAddress, c.address);
        // Leaving the address field runs the check and the fills, so the other three fields must
        // be set before this call.
        d.RetAddressExit();
        if (c.refused) {
            ASSERT_EQ(Errors().size(), 1u);
            EXPECT_EQ(Errors()[0], "This does not seem to be a valid e-mail address.\n\r"
                                   "Please use the format \"username@domain.com\".");
        } else {
            EXPECT_TRUE(Errors().empty());
        }
        EXPECT_EQ(ui::FromQ(d.UserID->text()), c.wantUser);
        EXPECT_EQ(ui::FromQ(d.POP3Server->text()), c.wantPop);
        EXPECT_EQ(ui::FromQ(d.SMTPServer->text()), c.wantSmtp);
        // Filling the edit field on screen is not enough. The value must also be in the record, or
        // it would be missing when the record is posted.
        EXPECT_EQ(d.Table2.GetString("POP3_SERV"), c.wantPop);
    }
}

TEST_F(Accounts, LoginNameWithAnAtIsRefused)
{
    MakeAccounts({"Alpha"});
    TMailAccounts &d = Show();
    Type(d.UserID, "ann@example.com");
    d.UserIDExit();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "Do not use the \"@\" character or domain in your USER ID.\n\r"
                           "Use only use the User ID you normally use to access this account.");
    // An empty text from the check means that the name is accepted.
    EXPECT_TRUE(accounts::CheckUserId("ann").empty());
}

TEST_F(Accounts, ServerNamesAndPortsAreCheckedBeforePosting)
{
    MakeAccounts({"Alpha", "Beta"});
    TMailAccounts &d = Show();
    // The port cases sit just outside the range at both ends: 0 is below 1 and 65536 is above
    // 65535. A port without a name is refused, but an empty server field is accepted.
    struct Case {
        QLineEdit *field;
        std::string value;
        const char *message; // nullptr: accepted
    } cases[] = {
        {d.POP3Server, "mail host",
         "The POP3 server name may not contain blanks or control characters."},
        {d.SMTPServer, std::string("smtp\tx"),
         "The SMTP server name may not contain blanks or control characters."},
        {d.POP3Server, "host:0",
         "The port after the POP3 server name must be a number from 1 to 65535."},
        {d.POP3Server, "host:65536",
         "The port after the POP3 server name must be a number from 1 to 65535."},
        {d.SMTPServer, "host:x25",
         "The port after the SMTP server name must be a number from 1 to 65535."},
        {d.POP3Server, ":110", "The POP3 server name is missing before the port."},
        {d.POP3Server, "127.0.0.1:2110", nullptr},
        {d.SMTPServer, "smtp.example.com", nullptr},
        {d.SMTPServer, "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        dialogs.Calls.clear();
        Type(c.field, c.value);
        Select("Beta"); // posting by changing the account
        if (c.message) {
            EXPECT_EQ(Errors(), std::vector<std::string>{c.message});
            // The refused post must keep the dialog on the faulty account, otherwise the typed
            // value would be lost or would end up in another record.
            EXPECT_EQ(d.Table2.GetString("ACCT_NAME"), "Alpha"); // it stays
            EXPECT_EQ(d.PageControl1->currentWidget(), d.TabSheet1);
            // OK goes through the same check, so it adds a second message and leaves the dialog
            // open.
            d.OKBtnClick();
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(Errors().size(), 2u);
            // The empty value is valid, so the wrong one does not disturb the cases that follow.
            Type(c.field, "");
        } else {
            EXPECT_TRUE(Errors().empty());
            EXPECT_EQ(d.Table2.GetString("ACCT_NAME"), "Beta");
            // Each case expects to start on "Alpha", so the selection goes back after a successful
            // move to "Beta".
            Select("Alpha");
        }
    }
    EXPECT_EQ(Stored("Alpha", "POP3_SERV"), "127.0.0.1:2110");
    EXPECT_EQ(accounts::CheckPort("POP3", 0),
              "The POP3 server port must be a number from 1 to 65535.");
    EXPECT_TRUE(accounts::CheckPort("POP3", 65535).empty());
}

TEST_F(Accounts, PortAboveThreeDigitsIsRefusedNamingTheHostPortForm)
{
    MakeAccounts({"Alpha"});
    TMailAccounts &d = Show();
    // The port fields have to be on the visible page before they can take the focus.
    d.PageControl1->setCurrentWidget(d.TabSheet2);
    // Sends the digits as single key presses, because the refusal happens while typing. Setting
    // the value from code would not go through that input check.
    auto type = [](QWidget *w, const std::string &digits) {
        for (char ch : digits) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + (ch - '0'), Qt::NoModifier,
                            QString(QChar(ch)));
            QApplication::sendEvent(w, &press);
        }
    };
    struct Case {
        QSpinBox *field;
        const char *label, *stored;
    } cases[] = {{d.POP3Port, "POP3", "POP3_PORT"}, {d.SMTPPort, "SMTP", "SMTP_PORT"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        dialogs.Calls.clear();
        c.field->setFocus();
        // With the old value selected, the first digit replaces it instead of being added to it.
        c.field->selectAll();
        // The value grows from 4 to 44 to 444. The 9 would make a fourth digit and is refused, and
        // so is the 5 after it, yet one message is expected for both.
        type(c.field, "44495");
        QApplication::processEvents();
        // The fourth digit is refused, and said so once.
        EXPECT_EQ(c.field->value(), 444);
        const std::vector<std::string> told = Errors();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0], accounts::PortTooLarge(c.label));
        EXPECT_NE(told[0].find("\"host:port\""), std::string::npos) << told[0];
        EXPECT_NE(told[0].find(std::string("the ") + c.label + " server name"), std::string::npos);
    }
    d.OKBtnClick();
    EXPECT_EQ(Stored("Alpha", "POP3_PORT"), "444");
    EXPECT_EQ(Stored("Alpha", "SMTP_PORT"), "444");
}

TEST_F(Accounts, EnableRulesFollowTheirBoxes)
{
    MakeAccounts({"Alpha"});
    TMailAccounts &d = Show();
    struct Rule {
        QCheckBox *box;
        std::vector<QWidget *> follow;
    } rules[] = {
        {d.AutoCheck, {d.AutoFreq}},
        {d.MailLeave, {d.UnlessDeleted}},
        {d.LeaveFrom, {d.LeaveBegin, d.LeaveEnd}},
        {d.LeaveBig, {d.LeaveSize}},
    };
    for (const Rule &r : rules) {
        SCOPED_TRACE(r.box->objectName().toStdString());
        // Two clicks take the box through both states, whichever it starts in, and leave it as it
        // was.
        for (int i = 0; i < 2; ++i) {
            r.box->click();
            for (QWidget *w : r.follow)
                EXPECT_EQ(w->isEnabled(), r.box->isChecked());
        }
    }
    // The two boxes on one field follow each other.
    d.MailLeave->click();
    const bool before = d.AllowList->isChecked();
    d.AllowList->click();
    // The click on AllowList turned both boxes to the opposite of the starting value. The click on
    // UnlessDeleted below turns both back.
    EXPECT_EQ(d.UnlessDeleted->isChecked(), !before);
    d.UnlessDeleted->click();
    EXPECT_EQ(d.AllowList->isChecked(), before);
}

TEST_F(Accounts, DeleteAsksWithTheNameInCapitals)
{
    MakeAccounts({"Alpha", "Beta"});
    TMailAccounts &d = Show();
    // The same command runs twice. No must leave both records in place, and Yes removes the
    // current one.
    dialogs.MessageAnswers = {ui::MsgResult::No, ui::MsgResult::Yes};
    d.DeleteBtnClick();
    auto boxes = dialogs.Of(ui::DialogKind::MessageBox);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Are you sure you want to delete the account ALPHA?");
    EXPECT_EQ(boxes[0].Buttons, ui::MsgButtons::YesNo);
    EXPECT_EQ(StoredCount(), 2);
    d.DeleteBtnClick();
    EXPECT_EQ(StoredCount(), 1);
    EXPECT_EQ(ListNames(), std::vector<std::string>{"Beta"});
    // After the deletion the fields show the account that is left, not the values of the deleted
    // one.
    EXPECT_EQ(ui::FromQ(d.UserID->text()), "uBeta");
}

TEST_F(Accounts, DeletingTheLastAccountDoesNotTrapTheDialog)
{
    MakeAccounts({"Alpha"});
    WriteMainAccount("Alpha");
    TMailAccounts &d = Show();
    dialogs.MessageAnswers = {ui::MsgResult::Yes};
    d.DeleteBtnClick();
    EXPECT_EQ(StoredCount(), 0);
    EXPECT_TRUE(ListNames().empty());
    EXPECT_FALSE(d.TabSheet1->isEnabled()); // nothing to edit
    d.RetAddressExit();                     // no address check without an account
    d.DefaultBtnClick();                    // nothing to make the default
    d.BrowseBtnClick(d.BrowseBtn);          // nothing to choose a file for
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(IniValue("MainAccount"), "Alpha"); // not touched by Delete
    // With no account there is no login name to ask for, so OK has to close without the "No User
    // ID entered!" message.
    d.OKBtnClick();
    EXPECT_FALSE(d.isVisible());
    // Also shows that emptying the table does not bring up the question for a first account, since
    // no answer was queued for it.
    EXPECT_EQ(dialogs.Unscripted, 0);
}

TEST_F(Accounts, NewFromTheButtonAndSetToDefault)
{
    MakeAccounts({"Beta"});
    WriteMainAccount("Beta");
    TMailAccounts &d = Show();
    EXPECT_EQ(d.Label11->text(), "Default Account: Beta");
    dialogs.InputAnswers.push_back(std::string("Alpha"));
    d.NewBtnClick();
    const ui::DialogCall ask = dialogs.Of(ui::DialogKind::InputBox).back();
    EXPECT_EQ(ask.Caption, "Add Mail Account");
    EXPECT_EQ(ask.Text, "Name for the new mail account");
    // The new name stands before "Beta" although it was added later, so the list is in name order.
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(IniValue("MainAccount"), "Beta"); // only the first account becomes the default
    Type(d.UserID, "al");
    // Acts on the current account, which is the new one. The settings change at once, before OK
    // posts its record.
    d.DefaultBtnClick();
    EXPECT_EQ(IniValue("MainAccount"), "Alpha");
    EXPECT_EQ(MainAccount, "Alpha");
    EXPECT_EQ(d.Label11->text(), "Default Account: Alpha");
    d.OKBtnClick();
    EXPECT_EQ(Stored("Alpha", "USER_ID"), "al");
    EXPECT_EQ(StoredCount(), 2);
}

TEST_F(Accounts, NewIsSilentWhenTheTableIsLocked)
{
    MakeAccounts({"Beta"});
    TMailAccounts &d = Show();
    xb::Cursor other;
    mailfixture::OpenOn(other, home.Data(), "acctdata.dbf");
    // A second cursor holds the lock on the whole table, so the dialog cannot append its record.
    // It must drop the attempt without a message and go back to browsing.
    ASSERT_TRUE(other.Flock());
    dialogs.InputAnswers.push_back(std::string("Alpha"));
    d.NewBtnClick();
    EXPECT_EQ(d.Table2.State(), xb::CursorState::Browse);
    EXPECT_TRUE(Errors().empty());
    other.Unlock();
}

TEST_F(Accounts, PortZeroShowsTheUsualPort)
{
    MakeAccounts({"Alpha"});
    {
        xb::Cursor c;
        mailfixture::OpenOn(c, home.Data(), "acctdata.dbf");
        c.GoTop();
        c.Edit();
        // Port 0 would fail the range check on posting, so the dialog has to replace it with the
        // protocol's usual port.
        c.Replace("POP3_PORT", xb::xbInteger, 0);
        c.Replace("SMTP_PORT", xb::xbInteger, 0);
        c.Post();
    }
    TMailAccounts &d = Show();
    EXPECT_EQ(d.POP3Port->value(), 110);
    EXPECT_EQ(d.SMTPPort->value(), 25);
    d.OKBtnClick();
    // Pressing OK stores the port that is shown, even though nobody edited the field.
    EXPECT_EQ(Stored("Alpha", "POP3_PORT"), "110");
}

TEST_F(Accounts, FileChoicesFillTheirFields)
{
    MakeAccounts({"Alpha"});
    TMailAccounts &d = Show();
    struct Case {
        QToolButton *button;
        const char *filter;
        const char *field;
    } cases[] = {
        {d.BrowseBtn, "Signature Files (*.sig)|*.sig|Text files (*.txt)|*.txt|All Files (*.*)|*.*",
         "SIG_FILE"},
        {d.Browse2Btn, "Text files (*.txt)|*.txt|All Files (*.*)|*.*", "KILL_FILE"},
        {d.SpeedButton2, "Tarrow Files (*.trw)|*.trw|Text files (*.txt)|*.txt|All Files (*.*)|*.*",
         "REP_FILE"},
        {d.SpeedButton4, "Mailing Lists (*.lst)|*.lst|Text Files (*.txt)|*.txt|All Files (*.*)|*.*",
         "FWD_TO"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        dialogs.Calls.clear();
        // The path contains the field name, so a button wired to the wrong field would be caught.
        // The file is not created, as a choice simply fills in the path.
        const std::string path = DocDir + c.field + ".txt";
        dialogs.OpenAnswers.push_back({path});
        c.button->click();
        auto opens = dialogs.Of(ui::DialogKind::OpenFile);
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].File.Title, "Open File");
        EXPECT_EQ(opens[0].File.Filter, c.filter);
        EXPECT_EQ(opens[0].File.InitialDir, DocDir);
        // Read from the dialog's own record before OK, which shows that the choice reaches the
        // field and not just the screen.
        EXPECT_EQ(d.Table2.GetString(c.field), path);
    }
    d.OKBtnClick();
    EXPECT_EQ(Stored("Alpha", "KILL_FILE"), DocDir + "KILL_FILE.txt");
    // The box also shows a path that is not one of its listed entries.
    EXPECT_EQ(ui::FromQ(d.ForwardTo->currentText()), DocDir + "FWD_TO.txt");
}

TEST_F(Accounts, FieldsOfEveryPageAreStored)
{
    MakeAccounts({"Alpha"});
    TMailAccounts &d = Show();
    d.Shortcuts = {"friends"};
    Type(d.RealName, "Ann Smith");
    Type(d.Company, "Fen & Co");
    Type(d.CCTo, "copy@example.com");
    Type(d.LeaveBegin, "09:30 AM");
    d.LeaveFrom->click();
    d.LeaveSize->setValue(250);
    d.Purge->setValue(30);
    d.KillList->setPlainText("spam\njunk");
    d.DBMemo1->setPlainText("boss@example.com");
    d.ForwardTo->setCurrentText("friends");
    // Qt does not send textEdited when the text is set from code. It is sent by hand here, so that
    // the dialog takes the change as typed by the user.
    Q_EMIT d.ForwardTo->lineEdit()->textEdited("friends");
    d.OKBtnClick();
    EXPECT_EQ(Stored("Alpha", "REAL_NAME"), "Ann Smith");
    EXPECT_EQ(Stored("Alpha", "COMPANY"), "Fen & Co");
    // The field names differ from what the controls are called: CCTo is kept in LAST and DBMemo1
    // in FOLDERS.
    EXPECT_EQ(Stored("Alpha", "LAST"), "copy@example.com");
    EXPECT_EQ(Stored("Alpha", "LEAVE_BEG"), "09:30 AM");
    EXPECT_EQ(Stored("Alpha", "LEAVE_FM"), "T");
    EXPECT_EQ(Stored("Alpha", "FWD_TO"), "friends");
    xb::Cursor c;
    mailfixture::OpenOn(c, home.Data(), "acctdata.dbf");
    c.GoTop();
    EXPECT_EQ(c.GetInteger("LEAVE_SIZE"), 250);
    EXPECT_EQ(c.GetInteger("PURGE_DAYS"), 30);
    // The line end in the text box is a plain LF, and the memo stores it as CR LF.
    EXPECT_EQ(c.GetMemo("KILL_LIST"), "spam\r\njunk");
    EXPECT_EQ(c.GetMemo("FOLDERS"), "boss@example.com");
}

TEST_F(Accounts, LeavingTheFieldsThroughFocus)
{
    MakeAccounts({"Alpha"});
    TMailAccounts &d = Show();
    // Qt reports a focus widget just for the active window, so the window is activated before the
    // focus is checked.
    d.activateWindow();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), d.RetAddress);
    // Tabbing out of a wrong address brings the focus back with the message.
    Type(d.RetAddress, "nobody");
    d.Company->setFocus(Qt::TabFocusReason);
    // Events are processed before checking, so a focus change that was queued while the field was
    // being left has happened by then.
    QApplication::processEvents();
    EXPECT_EQ(Errors().size(), 1u);
    EXPECT_EQ(QApplication::focusWidget(), d.RetAddress);
    // Cancel works all the same (it takes no focus).
    EXPECT_EQ(d.CancelBtn->focusPolicy(), Qt::NoFocus);
    Type(d.RetAddress, "ann@example.com");
    d.PasswordExit(); // posts the address
    ASSERT_EQ(d.Table2.State(), xb::CursorState::Browse);
    d.Password->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), d.Password);
    // Entering the password field starts editing the record, and leaving it posts, which is why
    // the state goes from Edit back to Browse below.
    EXPECT_EQ(d.Table2.State(), xb::CursorState::Edit); // entering the field
    Type(d.Password, "focus-pw");
    d.RealName->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(d.Table2.State(), xb::CursorState::Browse);
    // The same scrambling as in the direct calls must happen when the handlers are reached through
    // real focus changes.
    EXPECT_EQ(Stored("Alpha", "PASSWORD"), ScrambleStr("focus-pw", PasswordKey));
}

} // namespace
