/*
 * Puts mail into test mailboxes over SMTP, empties them over POP3 and finds delivered mail by
 * reading the Maildir files from disk. Delivery goes on after the SMTP session has ended, so a
 * test that has sent mail polls for it by a piece of its text.
 */
#include "support/mailboxes.h"

#include "mail/mspop3.h"
#include "platform/net/agsocket.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace testsupport {

std::string SmtpReply(net::TagSocket &s)
{
    std::string line;
    // A dash after the three-digit code marks a line that has more after it: "250-SIZE" is
    // skipped, "250 OK" ends the loop. The length test comes first, so a short line ends it too.
    do
        s.ReadLine(line);
    while (line.size() >= 4 && line[3] == '-');
    return line;
}

void Deliver(const MailEnv &env, const std::string &rcpt, const std::vector<std::string> &texts)
{
    net::TagSocket s;
    s.TimeOut = 20;
    s.Server = env.SmtpServer();
    s.Connect();
    s.OpenConnection();
    // A failed ASSERT returns from this function only; the caller runs on unless it checks for a
    // fatal failure itself.
    ASSERT_EQ(SmtpReply(s).substr(0, 3), "220");
    s.WriteLine("HELO " + s.LocalHostName);
    ASSERT_EQ(SmtpReply(s).substr(0, 3), "250");
    for (const auto &text : texts) {
        s.WriteLine("MAIL FROM:<sender@example.org>");
        ASSERT_EQ(SmtpReply(s).substr(0, 3), "250");
        s.WriteLine("RCPT TO:<" + rcpt + ">");
        ASSERT_EQ(SmtpReply(s).substr(0, 3), "250");
        s.WriteLine("DATA");
        ASSERT_EQ(SmtpReply(s).substr(0, 3), "354");
        std::string stuffed;
        // The start of the text counts as the start of a line, so ".a" followed by ".b" on the
        // next line goes out as "..a" and "..b".
        bool bol = true;
        for (char c : text) {
            if (bol && c == '.')
                stuffed += '.';
            stuffed += c;
            bol = c == '\n';
        }
        std::istringstream in(stuffed);
        s.WriteStream(in);
        s.WriteLine(".");
        ASSERT_EQ(SmtpReply(s).substr(0, 3), "250");
    }
    s.WriteLine("QUIT");
    SmtpReply(s);
    s.Disconnect();
}

void EmptyMailbox(const MailEnv &env, const std::string &user)
{
    ms::TmsRemotePOP pop;
    pop.Server = env.Pop3Server();
    pop.UserName = user;
    pop.Password = env.password;
    pop.TimeOut = 20;
    pop.OpenSession();
    // POP3 does not renumber messages within a session, so counting upwards reaches each one even
    // as earlier ones are marked deleted.
    for (int i = 0; i < pop.MessageCount; ++i)
        pop.DeleteMessage(i);
    pop.CloseSession();
}

std::vector<std::string> Delivered(const MailEnv &env, const std::string &user,
                                   const std::string &text, int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<std::string> found;
    for (;;) {
        for (const std::string &f : env.MaildirFiles(user))
            if (Slurp(f).find(text) != std::string::npos)
                found.push_back(f);
        // The deadline is checked after a search, so a wait of 0 still looks once.
        if (!found.empty() || std::chrono::steady_clock::now() >= until)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace testsupport
