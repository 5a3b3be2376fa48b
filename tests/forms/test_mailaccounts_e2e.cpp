// An account set up through the account editor, as a new user would, holds
// what a POP3 login to the private Dovecot needs: its server (with the
// test port), login name and password, which the table keeps scrambled.
#include "formfixture.h"
#include "forms/mailaccounts.h"
#include "mail/mspop3.h"
#include "support/mailenv.h"

#include <QLineEdit>

using namespace formfixture;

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

    ms::TmsRemotePOP pop;
    pop.Server = c.GetString("POP3_SERV");
    pop.DefaultPort = uint16_t(c.GetInteger("POP3_PORT"));
    pop.UserName = c.GetString("USER_ID");
    pop.Password = ScrambleStr(TrimBlanks(c.GetFullString("PASSWORD")), PasswordKey);
    pop.TimeOut = 20;
    EXPECT_EQ(pop.DefaultPort, 110);
    ASSERT_NO_THROW(pop.OpenSession());
    EXPECT_GE(pop.MessageCount, 0); // the mailbox answered STAT
    pop.CloseSession();
}

} // namespace
