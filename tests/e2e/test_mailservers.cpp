// The private Postfix and Dovecot answer on 127.0.0.1: a message sent with
// plain socket-layer calls to Postfix lands in the Maildir that Dovecot
// serves, mail for other domains is refused, and Dovecot logs in and lists.
#include "platform/net/agsocket.h"
#include "support/files.h"
#include "support/mailboxes.h"
#include "support/mailenv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace net;
using namespace testsupport;

namespace {

// Sends one message over SMTP by hand, then reads it back as a Maildir file and again over POP3,
// checking the line ends and leading dots at each stage. Command pairs one written line with one
// SmtpReply, so replies stay in step with commands; the greeting and the end of DATA have no such
// command and are read with SmtpReply directly. The Maildir is listed only after WaitForMail.
std::string Command(TagSocket &s, const std::string &cmd)
{
    s.WriteLine(cmd);
    return SmtpReply(s);
}

} // namespace

TEST(MailServers, SmtpDeliversIntoTheMaildirAndPop3LogsIn)
{
    MailEnv env;
    TARROW_REQUIRE_MAIL_SERVERS(env);
    const std::string user = env.users[1];
    // An emptied mailbox is what lets the checks below expect exactly one file and a STAT count of
    // 1.
    env.ClearMaildir(user);

    TagSocket smtp;
    smtp.TimeOut = 10;
    smtp.ServiceName = "smtp";
    smtp.Server = env.SmtpServer();
    smtp.Connect();
    smtp.OpenConnection();
    // The server speaks first; leaving this greeting unread would put every later reply one
    // command behind.
    EXPECT_EQ(SmtpReply(smtp).substr(0, 3), "220");
    EXPECT_EQ(Command(smtp, "HELO " + smtp.LocalHostName).substr(0, 3), "250");
    EXPECT_EQ(Command(smtp, "MAIL FROM:<sender@example.org>").substr(0, 3), "250");
    // Nothing is relayed: other domains are refused.
    EXPECT_EQ(Command(smtp, "RCPT TO:<someone@example.com>").substr(0, 3), "554");
    EXPECT_EQ(Command(smtp, "RCPT TO:<" + user + "@" + env.domain + ">").substr(0, 3), "250");
    EXPECT_EQ(Command(smtp, "DATA").substr(0, 3), "354");
    // Already in wire form: "..stuffed" stands for ".stuffed", and the final CR LF puts the
    // closing "." on a line of its own.
    const std::string body =
        "Subject: smoke\r\nFrom: sender@example.org\r\n\r\nline one\r\n..stuffed\r\n";
    std::istringstream in(body);
    smtp.WriteStream(in);
    smtp.WriteLine(".");
    EXPECT_EQ(SmtpReply(smtp).substr(0, 3), "250");
    EXPECT_EQ(Command(smtp, "QUIT").substr(0, 3), "221");
    smtp.Disconnect();

    // The 250 after DATA only means Postfix took the message; delivery follows later.
    ASSERT_TRUE(env.WaitForMail(user, 1));
    auto files = env.MaildirFiles(user);
    ASSERT_EQ(files.size(), 1u);
    std::string stored = Slurp(files[0]);
    EXPECT_NE(stored.find("Subject: smoke\nFrom: sender@example.org\n\nline one\n.stuffed\n"),
              std::string::npos)
        << stored;

    TagSocket pop;
    pop.TimeOut = 10;
    pop.ServiceName = "pop3";
    pop.Server = env.Pop3Server();
    pop.Connect();
    pop.OpenConnection();
    std::string line;
    pop.ReadLine(line);
    EXPECT_EQ(line.substr(0, 3), "+OK");
    pop.WriteLine("USER " + user);
    pop.ReadLine(line);
    EXPECT_EQ(line.substr(0, 3), "+OK");
    pop.WriteLine("PASS " + env.password);
    pop.ReadLine(line);
    EXPECT_EQ(line.substr(0, 3), "+OK");
    pop.WriteLine("STAT");
    pop.ReadLine(line);
    EXPECT_EQ(line.substr(0, 5), "+OK 1");
    pop.WriteLine("RETR 1");
    pop.ReadLine(line);
    EXPECT_EQ(line.substr(0, 3), "+OK");
    std::string msg;
    pop.ReadDotTerminated(msg, -1);
    EXPECT_NE(msg.find("Subject: smoke\r\n"), std::string::npos);
    // The 22 characters are 2 + 8 + 2 + 8 + 2: two eight-character lines and three CR LF pairs.
    EXPECT_EQ(msg.substr(msg.size() - 22), "\r\nline one\r\n.stuffed\r\n");
    pop.WriteLine("QUIT");
    pop.ReadLine(line);
    EXPECT_EQ(line.substr(0, 3), "+OK");
    pop.Disconnect();
}
