// The compose commands: the mail-to request, the record and opening text
// each command prepares, and the main window's commands with the composer
// open, without accounts and on an empty view.
#include "app/compose.h"
#include "app/helpers.h"
#include "app/mailfixture.h"
#include "app/mailstatus.h"
#include "app/outgoing.h"
#include "app/settings.h"
#include "forms/attachdlg.h"
#include "forms/cclist.h"
#include "forms/getpw.h"
#include "forms/mainform.h"
#include "forms/sendwhen.h"
#include "forms/sndmailform.h"
#include "platform/ui/qtext.h"
#include "platform/ui/scripteddialogs.h"
#include "support/composerwindows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QKeyEvent>
#include <QToolButton>

#include <filesystem>
#include <fstream>

using namespace mailfixture;
using Lines = std::vector<std::string>;

namespace {

// Makes the one QApplication on the first call and returns the same object afterwards. Qt keeps
// references to argc and argv for the life of the application, so they are static, and the object
// itself is left undeleted.
QApplication &App()
{
    static int argc = 1;
    static char name[] = "test_compose";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

} // namespace

TEST(Mailto, RequestsTakenApart)
{
    // The command line ends each word with a blank.
    struct Case {
        // An empty expected name means the address was refused. A "|" written as %7C is refused
        // like a plain one, so the check has to come after decoding. Decoding is done once:
        // "100%25+sure" gives "100%+sure", with the plus sign kept, and "%zz", being no hex
        // number, stays as it stands. CR LF and a lone LF in a body both become one "\n", while in
        // a subject each of the two characters becomes a blank.
        const char *request, *name, *subject, *body;
    } cases[] = {
        {"mailto:ann@example.com?subject=Hello ", "ann@example.com", "Hello", ""},
        // Escapes are UTF-8; the subject and the body are read, other
        // fields ignored, in any order and letter case.
        {"mailto:someone@example.test?subject=Gr%C3%BC%C3%9Fe&body=Hallo ",
         "someone@example.test", "Gr\xC3\xBC\xC3\x9F"
                                 "e",
         "Hallo"},
        {"mailto:ann@example.com?cc=bob@example.com&BODY=a%0D%0Ab%0Ac&Subject=x%20y ",
         "ann@example.com", "x y", "a\nb\nc"},
        {"mailto:%61nn@example.com?body=100%25+sure&subject=%zz ", "ann@example.com", "%zz",
         "100%+sure"},
        // Escapes outside UTF-8 are read as Windows-1252; a line break in
        // the subject becomes a blank.
        {"mailto:ann@example.com?subject=Caf%E9%0D%0ABcc:%20x ", "ann@example.com",
         "Caf\xC3\xA9  Bcc: x", ""},
        // No "?": the default subject. A "?" without a subject: none.
        {"ann@example.com ", "ann@example.com", "Mail link from your web site", ""},
        {"mailto:ann@example.com ", "ann@example.com", "Mail link from your web site", ""},
        {"mailto:ann@example.com?x ", "ann@example.com", "", ""},
        {"mailto:ann@example.com?body=only ", "ann@example.com", "", "only"},
        // Only one plain address becomes the recipient.
        {"mailto:ann@example.com|bob@example.com ", "", "Mail link from your web site", ""},
        {"mailto:ann@example.com%7Cbob@example.com ", "", "Mail link from your web site", ""},
        {"mailto:FRIENDS ", "", "Mail link from your web site", ""},
        {"mailto:?subject=Hi", "", "Hi", ""},
        {"mailto:", "", "Mail link from your web site", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        const TMailto m = ParseMailto(c.request);
        EXPECT_EQ(m.Name, c.name);
        EXPECT_EQ(m.Subject, c.subject);
        EXPECT_EQ(m.Body, c.body);
    }
    // A subject of at most 99 characters; a body of any length.
    const TMailto longOne = ParseMailto("mailto:a@b.example?subject=" + std::string(200, 's') +
                                        "&body=" + std::string(300, 'b'));
    // 200 characters go in and 99 remain; the limit does not touch the body that follows in the
    // same request.
    EXPECT_EQ(longOne.Subject, std::string(99, 's'));
    EXPECT_EQ(longOne.Body, std::string(300, 'b'));
}

TEST(Mailto, ReplySubjectsAndKinds)
{
    // A subject counts as a reply if it starts with "re:" in any letter case, with or without a
    // blank after the colon, and is then left alone. "Re" without the colon is an ordinary subject
    // and gets the prefix.
    EXPECT_EQ(ReplySubject("re: hello"), "re: hello");
    EXPECT_EQ(ReplySubject("RE:hello"), "RE:hello");
    EXPECT_EQ(ReplySubject("Fwd: hello"), "Re: Fwd: hello");
    EXPECT_EQ(ReplySubject("Re"), "Re: Re");
    // The kind follows from a name alone, and several names may lead to one kind, as Reply1 and
    // Reply2 do.
    EXPECT_EQ(ComposeKindOf("Reply2"), TComposeKind::Reply);
    EXPECT_EQ(ComposeKindOf("FlameBtn"), TComposeKind::Postmaster);
    EXPECT_EQ(ComposeKindOf("Forward1"), TComposeKind::Forward);
    EXPECT_EQ(ComposeKindOf("RedirBtn"), TComposeKind::Redirect);
    EXPECT_EQ(ComposeKindOf("Support"), TComposeKind::Support);
    EXPECT_EQ(ComposeKindOf("Reply1"), TComposeKind::Reply);
    EXPECT_EQ(ComposeKindOf("NewMessage1"), TComposeKind::New);
    EXPECT_EQ(ComposeKindOf("NewMailBtn"), TComposeKind::New);
}

namespace {

// Fixture for PlanCompose, which needs no window: it takes the accounts cursor and a TComposeInput
// and returns the finished record fields and text. SetUp provides two accounts and two files, and
// Input describes one message that the cases then vary.
class ComposePlans : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeAccountData(home.Data());
        OpenOn(accounts, home.Data(), "acctdata.dbf");
        // Under this order "Home" comes before "Work", although "Work" was appended first. The
        // test of missing accounts relies on that when it expects the first account.
        accounts.SetOrder(1);
        Add("Work", "/sigs/work.sig", "Wendy Work", "wendy@example.org");
        Add("Home", "", "Harry Home", "harry@example.org");
        a1 = home.Home() + "one.txt";
        a3 = home.Home() + "three.txt";
        // Only one.txt and three.txt are made. Input also names two.txt, which does not exist, so
        // the plans must leave it out. Each temporary stream closes its file at the end of the
        // statement.
        std::ofstream(a1) << "1";
        std::ofstream(a3) << "3";
    }
    // An empty sig stands for an account without a signature file, which a plan reports as "<No
    // Signature>".
    void Add(const char *name, const char *sig, const char *real, const char *ret)
    {
        accounts.Append();
        accounts.Replace("ACCT_NAME", xb::xbCharacter, name);
        accounts.Replace("SIG_FILE", xb::xbCharacter, sig);
        accounts.Replace("REAL_NAME", xb::xbCharacter, real);
        accounts.Replace("RET_ADD", xb::xbCharacter, ret);
        accounts.Post();
    }
    // The message belongs to "Home" while the main account is "Work", so each expected value shows
    // which of the two a command used. The viewer lines hold bytes above 0x7F, which must come
    // through unchanged.
    TComposeInput Input(TComposeKind kind)
    {
        TComposeInput in;
        in.Kind = kind;
        TCurrentMessage m;
        m.MsgId = "Work1234";
        m.Account = "Home";
        m.Name = "Ann Smith <ann@mail.example.com>";
        m.Subject = "Lunch";
        m.DateTime = "1/2/2001 3:05pm";
        m.Attachments = {a1, home.Home() + "two.txt", a3};
        in.Current = m;
        in.ViewerLines = {"Shall we meet?", "", "Caf\xe9 at noon \x80"};
        in.MainAccount = "Work";
        in.LastForwardTo = "fred@example.net";
        in.SupportAddress = "help@tarrow.invalid";
        return in;
    }

    // Members are destroyed in reverse order, so the cursor closes before the scratch folder goes.
    ScratchHome home;
    xb::Cursor accounts;
    std::string a1, a3;
};

} // namespace

TEST_F(ComposePlans, EachCommandPreparesItsRecordAndText)
{
    // After the kind and the quote flag, the fields stand in the order of the checks in the loop
    // below. The signature choice travels in replyTo, which holds a file path or "<No Signature>",
    // not an address.
    struct Case {
        const char *name;
        TComposeKind kind;
        bool quote = true;
        const char *msgId, *account, *returnPath, *replyTo, *to, *subject, *cc;
        Lines attachments;
        std::string text;
    };
    // Each line gets a ">" in front, the blank line too, which becomes ">" alone.
    const std::string quoted =
        "\nOn 1/2/2001 3:05pm you wrote...\n>Shall we meet?\n>\n>Caf\xe9 at noon \x80\n";
    const std::string body = "Shall we meet?\n\nCaf\xe9 at noon \x80\n";
    // New and support use the main account and carry no message id; the other commands keep the id
    // of the message. Postmaster builds its recipient from the sender's domain and puts the
    // sender's bare address in CC. Forward and redirect go to the last forward address and take
    // the attachments that exist. Redirect keeps the subject without "Re:" and gives the sender as
    // account and return path, so its text names the account that redirected.
    const Case cases[] = {
        {"new", TComposeKind::New, true, "", "Work", "", "/sigs/work.sig", "", "", "", {}, ""},
        {"reply",
         TComposeKind::Reply,
         true,
         "Work1234",
         "Home",
         "",
         "<No Signature>",
         "Ann Smith <ann@mail.example.com>",
         "Re: Lunch",
         "",
         {},
         quoted},
        {"reply unquoted",
         TComposeKind::Reply,
         false,
         "Work1234",
         "Home",
         "",
         "<No Signature>",
         "Ann Smith <ann@mail.example.com>",
         "Re: Lunch",
         "",
         {},
         ""},
        {"postmaster",
         TComposeKind::Postmaster,
         true,
         "Work1234",
         "Home",
         "",
         "<No Signature>",
         "postmaster@mail.example.com",
         "Unsolicited E-Mail",
         "ann@mail.example.com",
         {},
         "\nOn 1/2/2001 3:05pm Ann Smith <ann@mail.example.com> wrote...\n>Shall we meet?\n>\n"
         ">Caf\xe9 at noon \x80\n"},
        {"forward",
         TComposeKind::Forward,
         true,
         "Work1234",
         "Home",
         "",
         "<No Signature>",
         "fred@example.net",
         "Re: Lunch",
         "",
         {a1, a3},
         "\nOn 1/2/2001 3:05pm Ann Smith <ann@mail.example.com> wrote...\n" + body},
        {"redirect",
         TComposeKind::Redirect,
         true,
         "Work1234",
         "Ann Smith <ann@mail.example.com>",
         "Ann Smith <ann@mail.example.com>",
         "<No Signature>",
         "fred@example.net",
         "Lunch",
         "",
         {a1, a3},
         "\n[Redirected by: Harry Home <harry@example.org>]\n" + body},
        {"support",
         TComposeKind::Support,
         true,
         "",
         "Work",
         "",
         "/sigs/work.sig",
         "help@tarrow.invalid",
         "Technical support request",
         "",
         {},
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TComposeInput in = Input(c.kind);
        // This flag is all that separates "reply" from "reply unquoted"; when it is off, the
        // introducing line goes as well as the quoted text.
        in.QuoteMsg = c.quote;
        const std::optional<TComposePlan> p = PlanCompose(accounts, in);
        // Ends the test before an empty optional could be dereferenced below.
        ASSERT_TRUE(p);
        EXPECT_EQ(p->MsgId, c.msgId);
        EXPECT_EQ(p->Account, c.account);
        EXPECT_EQ(p->ReturnPath, c.returnPath);
        EXPECT_EQ(p->ReplyTo, c.replyTo);
        EXPECT_EQ(p->Name, c.to);
        EXPECT_EQ(p->Subject, c.subject);
        EXPECT_EQ(p->CCBoxText, c.cc);
        EXPECT_EQ(p->Attachments, c.attachments);
        EXPECT_EQ(p->Text, c.text);
    }
}

TEST_F(ComposePlans, AccountsMissingRequestsAndEmptyViews)
{
    // The message's account is gone: the main account's signature, the
    // message's account name kept.
    TComposeInput in = Input(TComposeKind::Reply);
    // Input always fills Current, so it can be changed in place here.
    in.Current->Account = "Gone";
    std::optional<TComposePlan> p = PlanCompose(accounts, in);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Account, "Gone");
    EXPECT_EQ(p->ReplyTo, "/sigs/work.sig");
    // Neither the message's nor the main account: the first account.
    in.MainAccount = "Nobody";
    // Redirect is used because its text names the account that was found, which makes the fallback
    // visible.
    in.Kind = TComposeKind::Redirect;
    p = PlanCompose(accounts, in);
    // The introducing line is 49 characters long with both of its line breaks; the message text
    // after it is not compared.
    EXPECT_EQ(p->Text.substr(0, 49), "\n[Redirected by: Harry Home <harry@example.org>]\n");

    // A mail-to request fills NAME and SUBJECT of a new message.
    in = Input(TComposeKind::New);
    // The blank that ends the request is dropped, and %0D%0A in the body arrives as a single "\n".
    in.MailtoArg = "mailto:ann@example.com?subject=Hello&body=Dear%20Ann%2C%0D%0Ahello ";
    p = PlanCompose(accounts, in);
    EXPECT_EQ(p->Name, "ann@example.com");
    EXPECT_EQ(p->Subject, "Hello");
    EXPECT_EQ(p->Text, "Dear Ann,\nhello");

    // An empty view: the answering commands and support do nothing; a new
    // message is made all the same.
    for (TComposeKind k : {TComposeKind::Reply, TComposeKind::Postmaster, TComposeKind::Forward,
                           TComposeKind::Redirect, TComposeKind::Support}) {
        in = Input(k);
        in.Current.reset();
        // Support is refused too, although its plan above takes nothing from the message.
        EXPECT_FALSE(PlanCompose(accounts, in));
    }
    in = Input(TComposeKind::New);
    in.Current.reset();
    EXPECT_TRUE(PlanCompose(accounts, in));
}

TEST(SupportAddressSetting, DefaultDeliversNowhere)
{
    ScratchHome home;
    // Settings are global, so values from an earlier test are cleared before the file name is
    // pointed at the scratch folder.
    ResetSettings();
    IniFileName = home.Home() + "TARROW.INI";
    // No settings file exists yet, so the built-in address is returned. The next check finds the
    // value written afterwards, so the first answer must not be kept.
    EXPECT_EQ(SupportAddress(), kTechSupportAddress);
    std::ofstream(IniFileName) << "[Settings]\r\nSupportAddress=help@example.org\r\n";
    EXPECT_EQ(SupportAddress(), "help@example.org");
    // The settings file found whatever the letter case of its name.
    std::filesystem::rename(IniFileName, home.Home() + "tarrow.ini");
    // IniFileName still says "TARROW.INI" while the file on disk is now "tarrow.ini".
    EXPECT_EQ(SupportAddress(), "help@example.org");
}

// ---------------------------------------------------------- the main window

namespace {

// Fixture for the commands as the main window runs them. SetUp clears the global flags and makes
// empty tables; a test adds its rows, calls Make for the main form and the composer windows, and
// then calls SendMail with the control that would have sent the command. Message boxes go to the
// scripted dialogs, where they can be counted.
class ComposeCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Widgets can only be made once a QApplication exists.
        App();
        BusyFlag = BusyFlag2 = false;
        MailtoArg.clear();
        WindowShown = true;
        ResetSettings();
        MakeMailData(home.Data());
        MakeAccountData(home.Data());
        MakeAddBookData(home.Data());
    }
    // The composer is hidden while the main form still exists; then the main form goes, and the
    // composer windows last. The test for SndMailForm covers a test that never called Make.
    void TearDown() override
    {
        if (SndMailForm)
            SndMailForm->hide();
        form.reset();
        testsupport::FreeComposerWindows();
    }
    // The account gets no signature file, which is why the composer later shows "<No Signature>".
    void AddAccount()
    {
        xb::Cursor c;
        OpenOn(c, home.Data(), "acctdata.dbf");
        c.Append();
        c.Replace("ACCT_NAME", xb::xbCharacter, "Work");
        c.Replace("RET_ADD", xb::xbCharacter, "work@example.org");
        c.Post();
    }
    // The global pointer is set before the composer windows are made, and it does not own the
    // form; the unique_ptr does.
    TTarrowMainForm &Make()
    {
        form = std::make_unique<TTarrowMainForm>();
        TarrowMainForm = form.get();
        testsupport::MakeComposerWindows();
        return *form;
    }
    // Counts through a new cursor, so a record that the composer has open but not stored is not
    // included.
    std::uint32_t Records()
    {
        xb::Cursor c;
        OpenOn(c, home.Data(), "maildata.dbf");
        return c.RecCount();
    }

    ScratchHome home;
    ui::ScriptedDialogs dialogs;
    // Declared after dialogs, which it refers to, so it is destroyed first. The form comes last
    // and goes before both.
    ui::ScopedDialogs useDialogs{dialogs};
    std::unique_ptr<TTarrowMainForm> form;
};

} // namespace

TEST_F(ComposeCommands, NoAccountsDropsTheRequestAfterTheError)
{
    TTarrowMainForm &f = Make();
    MailtoArg = "mailto:ann@example.com ";
    f.SendMail(f.NewMailBtn);
    EXPECT_EQ(dialogs.Of(ui::DialogKind::MessageBox).size(), 1u);
    EXPECT_EQ(dialogs.Of(ui::DialogKind::MessageBox)[0].Text, "No mail accounts defined.");
    EXPECT_EQ(dialogs.Of(ui::DialogKind::MessageBox)[0].Caption, "Tarrow Error");
    // The request must be gone as well: if it stayed, the idle pass below would have it to act on
    // again.
    EXPECT_TRUE(MailtoArg.empty());
    EXPECT_FALSE(SndMailForm->isVisible());
    bool done = true;
    f.AppIdle(done); // the next idle pass asks nothing more
    EXPECT_EQ(dialogs.Of(ui::DialogKind::MessageBox).size(), 1u);
}

TEST_F(ComposeCommands, NewOpensOnceAndBringsTheComposerForward)
{
    AddAccount();
    TTarrowMainForm &f = Make();
    MainAccount = "Work";
    MailtoArg = "mailto:ann@example.com?subject=Gr%C3%BC%C3%9Fe&body=Hallo ";
    f.SendMail(f.NewMailBtn);
    ASSERT_TRUE(SndMailForm->isVisible());
    EXPECT_EQ(SndMailForm->ToText(), "ann@example.com");
    EXPECT_EQ(SndMailForm->SubjectText(), "Gr\xC3\xBC\xC3\x9F"
                                          "e");
    EXPECT_EQ(SndMailForm->FromText(), "Work");
    EXPECT_EQ(SndMailForm->SigText(), "<No Signature>");
    EXPECT_EQ(SndMailForm->Text(), "Hallo");
    // The caret stands before the "Hallo" of the request, so typing starts at the top of the text.
    EXPECT_EQ(SndMailForm->EditWindow->textCursor().position(), 0);
    EXPECT_EQ(ui::FromQ(SndMailForm->ReDoc->currentText()), "<No Document>");
    EXPECT_EQ(SndMailForm->FromBox->count(), 1);
    EXPECT_TRUE(MailtoArg.empty());

    // A second command only brings the composer forward: the composition
    // stays as it is and no record is added.
    SndMailForm->SetText("typed so far");
    QAction *newItem = f.MessageMenu->findChild<QAction *>("NewMessage1");
    // The menu item is looked up by its object name; findChild returns null if no action has that
    // name.
    ASSERT_NE(newItem, nullptr);
    newItem->trigger();
    f.SendAgain1Click();
    EXPECT_EQ(SndMailForm->Text(), "typed so far");
    // The composition is still an open append and has not reached the table.
    EXPECT_EQ(Records(), 0u);
    // While the composer shows, the queue leaves its record alone.
    EXPECT_EQ(f.Outgoing->ComposerRecNo(), SndMailForm->Table1.RecNo());

    // Storing the message adds the one record and sets the queue's composer record back to 0,
    // which means none.
    SndMailForm->SendBtnClick(TSndMailForm::TSendKind::Next);
    EXPECT_FALSE(SndMailForm->isVisible());
    EXPECT_EQ(Records(), 1u);
    EXPECT_EQ(f.Outgoing->ComposerRecNo(), 0u);
}

// What is typed into the editor, from where the command leaves the caret,
// is the stored body from its first byte: no blank before it or after it.
TEST_F(ComposeCommands, TypedTextIsTheBodyFromItsFirstByte)
{
    AddAccount();
    {
        xb::Cursor c;
        OpenOn(c, home.Data(), "maildata.dbf");
        // Gives the reply a message to answer. A new message would do without it.
        Mail m = MailOf(stRead, "Work", kInBox);
        m.subject = "Lunch";
        AddMail(c, m);
    }
    TTarrowMainForm &f = Make();
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // escape before it.
    const QString typed = QString::fromUtf8("\xC3\xBC"
                                            "ber alles");
    // The two blanks after "On" enclose the message's date, which is empty here. The line breaks
    // are those of the stored memo, CR LF, not the editor's.
    const std::string reply = "\r\nOn  you wrote...\r\n>Shall we meet?\r\n";
    struct Case {
        QObject *command;
        std::string body;
    } cases[] = {
        {f.NewMailBtn, "\xC3\xBC"
                       "ber alles"},
        {f.ReplyBtn, "\xC3\xBC"
                     "ber alles" +
                         reply},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command->objectName().toStdString());
        // The view is set up afresh for each command, since the pass before has stored a record.
        // The viewer text is set by hand because that is what the reply quotes.
        f.QueryList("");
        f.dMail.GoTop();
        f.MsgViewer->setPlainText("Shall we meet?");
        f.SendMail(c.command);
        ASSERT_TRUE(SndMailForm->isVisible());
        SndMailForm->EditWindow->setFocus();
        // Key by key, as typed (letters outside ASCII too).
        for (const QChar ch : typed) {
            // The letter travels in the event's text; the key code stays unknown, so the same loop
            // serves letters that have no key code.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(SndMailForm->EditWindow, &press);
            QApplication::sendEvent(SndMailForm->EditWindow, &release);
        }
        ASSERT_EQ(SndMailForm->EditWindow->toPlainText().left(typed.size()), typed);
        SndMailForm->SendBtnClick(TSndMailForm::TSendKind::Next);
        ASSERT_FALSE(SndMailForm->isVisible());
        xb::Cursor r;
        OpenOn(r, home.Data(), "maildata.dbf");
        // The record just stored is the last one in the table.
        r.GoBottom();
        EXPECT_EQ(r.GetMemo("BODY"), c.body);
    }
}

TEST_F(ComposeCommands, BusyOrEmptyViewDoNothing)
{
    AddAccount();
    TTarrowMainForm &f = Make();
    // Even a new message, which needs no current message, is refused while the flag is set.
    BusyFlag = true;
    f.SendMail(f.NewMailBtn);
    EXPECT_FALSE(SndMailForm->isVisible());
    BusyFlag = false;
    f.QueryList("");
    // The casts give the list a single element type, which the loop needs to deduce it.
    for (QObject *sender :
         {static_cast<QObject *>(f.ReplyBtn), static_cast<QObject *>(f.ForwardBtn),
          static_cast<QObject *>(f.RedirBtn)}) {
        f.SendMail(sender);
        EXPECT_FALSE(SndMailForm->isVisible());
    }
    // The commands are refused silently, without an error box.
    EXPECT_TRUE(dialogs.Of(ui::DialogKind::MessageBox).empty());
    EXPECT_EQ(Records(), 0u);
}

TEST_F(ComposeCommands, ReplyMarksTheAnsweredMessage)
{
    AddAccount();
    {
        xb::Cursor c;
        OpenOn(c, home.Data(), "maildata.dbf");
        Mail m = MailOf(stRead, "Work", kInBox);
        m.subject = "Lunch";
        AddMail(c, m);
    }
    TTarrowMainForm &f = Make();
    f.QueryList("");
    f.dMail.GoTop();
    f.MsgViewer->setPlainText("Shall we meet?");
    f.SendMail(f.ReplyBtn);
    ASSERT_TRUE(SndMailForm->isVisible());
    EXPECT_EQ(SndMailForm->SubjectText(), "Re: Lunch");
    // The text starts with an empty line above the quotation, where the answer is typed.
    EXPECT_EQ(SndMailForm->Text().substr(0, 2), "\nO");
    EXPECT_NE(SndMailForm->Text().find("\n>Shall we meet?\n"), std::string::npos);
    SndMailForm->SendBtnClick(TSndMailForm::TSendKind::Next);
    xb::Cursor c;
    OpenOn(c, home.Data(), "maildata.dbf");
    // Record 1 is the message answered, which goes from stRead to stReplied. Record 2 is the
    // answer itself.
    c.Go(1);
    EXPECT_EQ(c.GetInteger("STATUS"), stReplied);
    c.Go(2);
    EXPECT_EQ(c.GetInteger("STATUS"), stOutgoing);
    EXPECT_EQ(c.GetString("SUBJECT"), "Re: Lunch");
}
