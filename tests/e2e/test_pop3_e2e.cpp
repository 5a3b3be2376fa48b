// The POP3 client against the real Dovecot: mail delivered through Postfix
// is listed, read, retrieved and deleted; a session cut before QUIT deletes
// nothing.
#include "mail/mspop3.h"
#include "support/files.h"
#include "support/mailboxes.h"
#include "support/mailenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

using namespace ms;
using namespace net;
using namespace testsupport;

namespace {

// A Maildir file (LF line ends) as POP3 hands it out (CR LF).
std::string AsCrLf(const std::string &lf)
{
    std::string out;
    for (char c : lf) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

struct Pop : TmsRemotePOP {
    std::vector<std::string> saved;
    explicit Pop(const MailEnv &env, const std::string &user)
    {
        Server = env.Pop3Server();
        UserName = user;
        Password = env.password;
        TimeOut = 20;
        OnUserMessageSave = [this](TagSocket &, int32_t, TMemoryStream &s) {
            s.SetPosition(0);
            saved.push_back(s.ReadRest());
        };
    }
};

} // namespace

TEST(Pop3Dovecot, ListReadRetrieveDelete)
{
    MailEnv env;
    TARROW_REQUIRE_MAIL_SERVERS(env);
    const std::string user = env.users[0];
    const std::string rcpt = user + "@" + env.domain;
    EmptyMailbox(env, user);
    ASSERT_EQ(env.MaildirFiles(user).size(), 0u);

    std::string big;
    for (int i = 0; i < 3000; ++i)
        big += "line " + std::to_string(i) + " of a longer body, with some text to fill it up\r\n";
    std::vector<std::string> texts = {
        "Message-ID: <e2e-1@example.org>\r\nSubject: first\r\n\r\nHello\r\n.leading dot\r\n..two "
        "dots\r\n",
        "Message-ID: <e2e-2@example.org>\r\nSubject: second\r\n\r\n" + big,
        "Subject: third, no id\r\n\r\n",
    };
    Deliver(env, rcpt, texts);
    ASSERT_TRUE(env.WaitForMail(user, 3));

    // Listing reads every message's header lines.
    Pop pop(env, user);
    std::vector<int> progress;
    pop.OnProgress = [&](TagSocket &, int32_t p) { progress.push_back(p); };
    pop.KeepConnected = true;
    pop.OpenSession();
    EXPECT_EQ(pop.MessageCount, 3);
    pop.UpdateInfo();
    ASSERT_EQ(pop.RemoteInfo.GetCount(), 3);
    // Postfix may hand the three over in any order.
    std::map<std::string, int> bySubject;
    for (int i = 0; i < 3; ++i)
        bySubject[pop.RemoteInfo.GetItem(i).Headers.GetFieldValue("Subject")] = i;
    ASSERT_EQ(bySubject.size(), 3u);
    ASSERT_TRUE(bySubject.count("first") && bySubject.count("second") &&
                bySubject.count("third, no id"));
    const auto &second = pop.RemoteInfo.GetItem(bySubject["second"]);
    EXPECT_EQ(second.Headers.GetFieldValue("Message-ID"), "<e2e-2@example.org>");
    EXPECT_GT(second.Size, static_cast<int32_t>(big.size()));

    // A session cut before QUIT: the deletions sent never take effect.
    for (int i = 0; i < 3; ++i)
        pop.MarkForDelete(i);
    pop.OnDataTransfered = [&](TagSocket &) { pop.Cancel(); };
    pop.TransferData();
    EXPECT_FALSE(pop.Connected());
    EXPECT_EQ(env.MaildirFiles(user).size(), 3u);

    // Now retrieve and delete all of them for real, in a fresh session.
    pop.OnDataTransfered = nullptr;
    pop.KeepConnected = false;
    pop.RemoteInfo.Clear();
    pop.UpdateInfo();
    ASSERT_EQ(pop.RemoteInfo.GetCount(), 3);
    auto files = env.MaildirFiles(user);
    ASSERT_EQ(files.size(), 3u);
    std::vector<std::string> stored;
    for (const auto &f : files)
        stored.push_back(AsCrLf(Slurp(f)));
    for (int i = 0; i < 3; ++i) {
        pop.MarkForRetrieve(i);
        pop.MarkForDelete(i);
    }
    progress.clear();
    pop.TransferData();
    EXPECT_FALSE(pop.Connected());
    ASSERT_EQ(pop.saved.size(), 3u);
    // Every retrieved message is byte for byte what the Maildir held, and
    // ends with the text that was sent.
    std::vector<std::string> got = pop.saved, want = stored;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    for (const auto &text : texts) {
        const std::string subject = text.substr(0, text.find("\r\n\r\n"));
        const std::string body = text.substr(text.find("\r\n\r\n"));
        int found = 0;
        for (const auto &m : pop.saved)
            if (m.find(subject) != std::string::npos && m.size() >= body.size() &&
                m.compare(m.size() - body.size(), body.size(), body) == 0)
                ++found;
        EXPECT_EQ(found, 1) << subject;
    }
    EXPECT_NE(std::find(progress.begin(), progress.end(), 0), progress.end());
    EXPECT_TRUE(env.WaitForMail(user, 0));
    EXPECT_EQ(env.MaildirFiles(user).size(), 0u);

    // The mailbox is empty now.
    Pop again(env, user);
    again.OpenSession();
    EXPECT_EQ(again.MessageCount, 0);
    again.CloseSession();
}

TEST(Pop3Dovecot, WrongPasswordIsRefused)
{
    MailEnv env;
    TARROW_REQUIRE_MAIL_SERVERS(env);
    Pop pop(env, env.users[0]);
    pop.Password = "not-the-password";
    std::string err;
    pop.OnError = [&](TagSocket &, std::string &m) { err = m; };
    EXPECT_THROW(pop.OpenSession(), ESocketError);
    EXPECT_EQ(err.substr(0, 4), "-ERR");
    pop.CloseSession();
    EXPECT_FALSE(pop.Connected());
}
