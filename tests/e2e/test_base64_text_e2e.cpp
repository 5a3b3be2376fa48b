// Text that many mail programs send in Base64 (UTF-8 Cyrillic, Greek and
// German in a plain and an HTML alternative, written by Python's email
// package) goes through the private Postfix into Dovecot; a check through
// the main window files it, and the preview and the full text show the
// plain text, not a note of an attachment.
#include "app/helpers.h"
#include "app/mailfixture.h"
#include "app/settings.h"
#include "forms/mainform.h"
#include "forms/mainformfixture.h"
#include "platform/ui/qtext.h"
#include "support/files.h"
#include "support/mailboxes.h"
#include "support/mailenv.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QPlainTextEdit>

#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace mailfixture;
using namespace testsupport;

namespace {

// "Привет, мир!", "Καλημέρα κόσμε", "Änderungen übernommen."
const std::string kText = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, "
                          "\xD0\xBC\xD0\xB8\xD1\x80!\n"
                          "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 "
                          "\xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5\n"
                          "\xC3\x84nderungen \xC3\xBC"
                          "bernommen.\n";

class Base64Text : public MainFormTest {};

TEST_F(Base64Text, CheckedMessageShowsItsTextInThePreview)
{
    MailEnv env;
    TARROW_REQUIRE_MAIL_SERVERS(env);
    ASSERT_GE(env.users.size(), 6u);
    const std::string user = env.users[5]; // no other test uses this mailbox
    EmptyMailbox(env, user);

    const std::string subject =
        "Base64 " + std::to_string(::getpid()) + "." +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const char *src = std::getenv("TARROW_SOURCE_DIR");
    std::string sent;
    ASSERT_EQ(RunProgram({"/usr/bin/python3",
                          std::string(src ? src : ".") + "/tests/e2e/send_base64_text.py", env.host,
                          std::to_string(env.smtpPort), "sender@example.org",
                          user + "@" + env.domain, subject, kText},
                         sent),
              0)
        << sent;
    EXPECT_EQ(sent, "multipart/alternative base64\n");
    ASSERT_FALSE(Delivered(env, user, subject).empty());

    ResetSettings();
    InitAppDir();
    LoadPasswordKey();
    MakeMailData(home.Data());
    MakeAccountData(home.Data());
    MakeAddBookData(home.Data());
    {
        xb::Cursor a;
        OpenOn(a, home.Data(), "acctdata.dbf");
        a.Append();
        a.Replace("ACCT_NAME", xb::xbCharacter, "Gina");
        a.Replace("USER_ID", xb::xbCharacter, user);
        a.Replace("POP3_SERV", xb::xbCharacter, env.Pop3Server());
        a.Replace("POP3_PORT", xb::xbInteger, 110);
        a.Replace("PASSWORD", xb::xbCharacter, ScrambleStr(env.password, PasswordKey));
        a.Post();
    }
    TTarrowMainForm &f = Make();
    ASSERT_EQ(f.AcctCombo->count(), 2);
    f.AcctCombo->setCurrentIndex(1);
    f.findChild<QAction *>("CheckMail1")->trigger();
    EXPECT_NE(f.StatusText(0).find(" - New messages: 1"), std::string::npos) << f.StatusText(0);

    // The list stands on the new message; its text is the body.
    ASSERT_EQ(f.MailList->rowCount(), 1);
    ASSERT_NE(f.dMail.RecNo(), 0u);
    EXPECT_EQ(f.dMail.GetString("SUBJECT"), subject);
    const std::string preview = ui::FromQ(f.DBMemo1->toPlainText());
    EXPECT_EQ(preview.rfind(kText, 0), 0u) << preview;
    // The HTML alternative is kept as a file beside it.
    EXPECT_NE(preview.find("Attachment converted: "), std::string::npos) << preview;
    EXPECT_NE(ui::FromQ(f.MsgViewer->toPlainText()).find(kText), std::string::npos);
    EmptyMailbox(env, user);
}

} // namespace
