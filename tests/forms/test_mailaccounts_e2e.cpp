// An account set up through the account editor, as a new user would, holds
// what a check of the private Dovecot needs: its server (with the test
// port), login name and password, which the table keeps scrambled. The
// check driver files the mail waiting there.
#include "app/checkmail.h"
#include "app/fakewindow.h"
#include "app/mailfixture.h"
#include "formfixture.h"
#include "forms/mailaccounts.h"
#include "mail/mspop3.h"
#include "support/mailboxes.h"
#include "support/mailenv.h"

#include <QLineEdit>

using namespace formfixture;
using namespace testsupport;

namespace {

class AccountsE2E : public FormTest {};

TEST_F(AccountsE2E, AccountMadeInTheEditorLogsInToDovecot)
{
    MailEnv env;
    TARROW_REQUIRE_MAIL_SERVERS(env);
    const std::string user = env.users.back();

    // The first showing asks for the account's name; the address fills the
    // login name and both servers, which then get the test ports.
    dialogs.InputAnswers.push_back(std::string("Test Mail"));
    TMailAccounts d;
    d.show();
    QApplication::processEvents();
    Type(d.RetAddress, user + "@" + env.domain);
    d.RetAddressExit();
    EXPECT_EQ(ui::FromQ(d.UserID->text()), user);
    EXPECT_EQ(ui::FromQ(d.POP3Server->text()), env.domain);
    Type(d.POP3Server, env.Pop3Server());
    Type(d.SMTPServer, env.SmtpServer());
    Type(d.RealName, "Test User");
    d.PasswordEnter();
    Type(d.Password, env.password);
    d.PasswordExit();
    d.OKBtnClick();
    ASSERT_FALSE(d.isVisible()) << (Errors().empty() ? "" : Errors().front());
    d.close();

    // What the check-mail driver reads from the table file.
    xb::Cursor c;
    mailfixture::OpenOn(c, home.Data(), "acctdata.dbf");
    c.SetOrder(1);
    ASSERT_TRUE(c.Seek("TEST MAIL"));
    const std::string stored = c.GetString("PASSWORD");
    EXPECT_NE(stored, env.password);
    EXPECT_EQ(stored.find(env.password), std::string::npos);
    EXPECT_EQ(MainAccount, "Test Mail");

    EXPECT_EQ(c.GetInteger("POP3_PORT"), 110);

    // A check of the new account through the check driver files the mail
    // waiting on the server and takes it off there.
    EmptyMailbox(env, user);
    Deliver(env, user + "@" + env.domain,
            {"From: Sender <sender@example.org>\r\nSubject: Welcome\r\nMessage-ID: "
             "<welcome@example.org>\r\n\r\nHello.\r\n"});
    ASSERT_TRUE(env.WaitForMail(user, 1));
    ASSERT_TRUE(CreateMailData());
    InitAttachDir();
    xb::Cursor list, filing;
    mailfixture::OpenOn(list, home.Data(), "maildata.dbf");
    filing.SetDatabaseName(home.Data());
    filing.SetTableName("maildata.dbf");
    ms::TmsRemotePOP pop;
    FakeWindow window;
    TCheckMail check(TCheckMail::Tables{list, c, filing}, pop, window);
    check.BasePopTimeout = 20;
    check.Run(TCheckSource::CheckButton, {"Test Mail"}, 1);
    EXPECT_NE(window.StatusText().find(" - New messages: 1"), std::string::npos)
        << window.StatusText();
    EXPECT_EQ(pop.Server, env.Pop3Server());
    list.GoTop();
    ASSERT_FALSE(list.Eof());
    EXPECT_EQ(list.GetString("SUBJECT"), "Welcome");
    EXPECT_EQ(list.GetString("ACCOUNT"), "Test Mail");
    EXPECT_TRUE(env.WaitForMail(user, 0, 2000));
}

} // namespace
