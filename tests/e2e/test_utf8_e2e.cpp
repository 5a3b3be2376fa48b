// Text in any language through the private Postfix and Dovecot: a message
// whose subject, names and body hold Latin letters, Cyrillic and an emoji
// leaves through the outgoing queue, arrives as Python's email package
// reads back the same text, and comes in again through a check, filed with
// the same UTF-8 text it was sent with.
#include "app/checkmail.h"
#include "app/database.h"
#include "app/fakewindow.h"
#include "app/helpers.h"
#include "app/mailfixture.h"
#include "app/mailstatus.h"
#include "app/outgoing.h"
#include "app/queuefixture.h"
#include "app/settings.h"
#include "mail/mspop3.h"
#include "support/files.h"
#include "support/mailboxes.h"
#include "support/mailenv.h"
#include "support/mailtext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace mailfixture;
using namespace testsupport;

namespace {

// "Grüße aus Köln – Привет ☕😀" and a body of the same kind.
const std::string kSubject = "Gr\xC3\xBC\xC3\x9F"
                             "e aus K\xC3\xB6ln \xE2\x80\x93 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2"
                             "\xD0\xB5\xD1\x82 \xE2\x98\x95\xF0\x9F\x98\x80";
const std::string kRealName = "Wendy W\xC3\xB6rk \xD0\x96";
const std::string kToName = "J\xC3\xBCrgen \xD0\x81\xD0\xBB\xD0\xBA\xD0\xB8\xD0\xBD";
const std::string kBody = "Liebe Gr\xC3\xBC\xC3\x9F"
                          "e aus K\xC3\xB6ln,\r\n\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
                          "\xD0\xBC\xD0\xB8\xD1\x80 \xE2\x98\x95\xF0\x9F\x98\x80\r\n"
                          "\xE2\x82\xAC 5 = caf\xC3\xA9 cr\xC3\xA8me\r\n";

class Utf8RoundTrip : public QueueTest {
protected:
    void SetUp() override
    {
        TARROW_REQUIRE_MAIL_SERVERS(env);
        OpenTables();
        InitAttachDir();
        LoadPasswordKey();
        AddWorkAccount("wendy@example.org", env.SmtpServer());
        accounts.Seek("WORK");
        accounts.Edit();
        accounts.Replace("REAL_NAME", xb::xbCharacter, kRealName);
        accounts.Post();
        MakeQueue(20);
        OpenOn(list, DataDir, "maildata.dbf");
        filing.SetDatabaseName(DataDir);
        filing.SetTableName("maildata.dbf");
        chk = std::make_unique<TCheckMail>(TCheckMail::Tables{list, accounts, filing}, pop, window);
        chk->BasePopTimeout = 20;
    }

    MailEnv env;
    xb::Cursor list, filing;
    ms::TmsRemotePOP pop;
    std::unique_ptr<TCheckMail> chk;
};

} // namespace

TEST_F(Utf8RoundTrip, SentAndCheckedMessageKeepsItsText)
{
    ASSERT_GE(env.users.size(), 5u);
    const std::string user = env.users[4];
    EmptyMailbox(env, user);
    // The token finds the message in the mailbox: the subject goes encoded,
    // the body's ASCII lines as they are.
    const std::string token = UniqueSubject("utf8");
    const std::string subject = kSubject + " " + token;
    const std::string sentBody = kBody + token + "\r\n";

    // Out through the queue.
    queue.Append();
    queue.Replace("STATUS", xb::xbInteger, int(stOutgoing));
    queue.Replace("MBOX", xb::xbCharacter, kOutgoing);
    queue.Replace("ACCOUNT", xb::xbCharacter, "Work");
    queue.Replace("NAME", xb::xbCharacter, kToName + " <" + user + "@" + env.domain + ">");
    queue.Replace("SUBJECT", xb::xbCharacter, subject);
    queue.Replace("REPLYTO", xb::xbCharacter, kNoSignature);
    queue.Replace("PROTECTED", xb::xbLogical, true);
    queue.Replace("NEXT_DATE", xb::xbCharacter, "Fred");
    queue.Post();
    queue.Replace("BODY", xb::xbMemo, sentBody);
    EXPECT_TRUE(out->CheckOutgoing());
    EXPECT_FALSE(std::filesystem::exists(DocDir + "SendMail.log"))
        << Slurp(DocDir + "SendMail.log");

    // As it arrived, read by another program.
    const std::vector<std::string> got = Delivered(env, user, token);
    ASSERT_EQ(got.size(), 1u);
    const TReadMail read = ReadMailWithPython(Slurp(got[0]), home.Home());
    ASSERT_EQ(read.failure, "");
    EXPECT_TRUE(read.headerAscii);
    EXPECT_EQ(read.defects, std::vector<std::string>{});
    EXPECT_EQ(read.subject, subject);
    ASSERT_EQ(read.from.size(), 1u);
    EXPECT_EQ(read.from[0].first, kRealName);
    ASSERT_EQ(read.to.size(), 1u);
    EXPECT_EQ(read.to[0].first, kToName);
    std::string body;
    for (char c : read.body)
        if (c == '\n')
            body += "\r\n";
        else if (c != '\r')
            body += c;
    EXPECT_EQ(body, sentBody);

    // In again through a check of the same mailbox.
    accounts.Append();
    accounts.Replace("ACCT_NAME", xb::xbCharacter, "Dave");
    accounts.Replace("USER_ID", xb::xbCharacter, user);
    accounts.Replace("POP3_SERV", xb::xbCharacter, env.Pop3Server());
    accounts.Replace("POP3_PORT", xb::xbInteger, 110);
    accounts.Replace("PASSWORD", xb::xbCharacter, ScrambleStr(env.password, PasswordKey));
    accounts.Post();
    chk->Run(TCheckSource::CheckButton, {"Dave"}, 1);
    EXPECT_EQ(chk->NewMsgCount, 1) << window.StatusText();
    bool found = false;
    list.SetOrder(0);
    for (list.GoTop(); !list.Eof(); list.Skip()) {
        if (list.GetString("MBOX") != "In Box")
            continue;
        found = true;
        EXPECT_EQ(list.GetString("SUBJECT"), subject);
        EXPECT_EQ(list.GetString("NAME"), kRealName + " <wendy@example.org>");
        EXPECT_EQ(list.GetMemo("BODY"), sentBody);
    }
    EXPECT_TRUE(found);
    EmptyMailbox(env, user);
}
