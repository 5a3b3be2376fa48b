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
#include "platform/net/agsocket.h"
#include "support/mailenv.h"

#include <QLineEdit>

#include <sstream>

using namespace formfixture;

namespace {

std::string Reply(net::TagSocket &s)
{
    std::string line;
    do
        s.ReadLine(line);
    while (line.size() >= 4 && line[3] == '-');
    return line;
}

// One message to rcpt through Postfix.
void Deliver(const MailEnv &env, const std::string &rcpt, const std::string &text)
{
    net::TagSocket s;
    s.TimeOut = 20;
    s.Server = env.SmtpServer();
    s.Connect();
    s.OpenConnection();
    ASSERT_EQ(Reply(s).substr(0, 3), "220");
    s.WriteLine("HELO " + s.LocalHostName);
    ASSERT_EQ(Reply(s).substr(0, 3), "250");
    s.WriteLine("MAIL FROM:<sender@example.org>");
    ASSERT_EQ(Reply(s).substr(0, 3), "250");
    s.WriteLine("RCPT TO:<" + rcpt + ">");
    ASSERT_EQ(Reply(s).substr(0, 3), "250");
    s.WriteLine("DATA");
    ASSERT_EQ(Reply(s).substr(0, 3), "354");
    std::istringstream in(text);
    s.WriteStream(in);
    s.WriteLine(".");
    ASSERT_EQ(Reply(s).substr(0, 3), "250");
    s.WriteLine("QUIT");
    Reply(s);
    s.Disconnect();
}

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
    {
        // Emptied through the server, which keeps its own index.
        ms::TmsRemotePOP empty;
        empty.Server = env.Pop3Server();
        empty.UserName = user;
        empty.Password = env.password;
        empty.TimeOut = 20;
        empty.OpenSession();
        for (int i = 0; i < empty.MessageCount; ++i)
            empty.DeleteMessage(i);
        empty.CloseSession();
    }
    Deliver(env, user + "@" + env.domain,
            "From: Sender <sender@example.org>\r\nSubject: Welcome\r\nMessage-ID: "
            "<welcome@example.org>\r\n\r\nHello.\r\n");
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
