// The composer through the private Postfix into Dovecot's mailboxes: a
// message typed in the composer and sent now arrives with its attachment
// unchanged, and a reply to a message from a mailbox goes back to its
// sender with "Re:" and the quoted text.
#include "app/compose.h"
#include "app/database.h"
#include "app/fakewindow.h"
#include "app/helpers.h"
#include "app/mailfixture.h"
#include "app/mailstatus.h"
#include "app/outgoing.h"
#include "app/queuefixture.h"
#include "app/settings.h"
#include "forms/attachdlg.h"
#include "forms/cclist.h"
#include "forms/getpw.h"
#include "forms/opencomposer.h"
#include "forms/sendwhen.h"
#include "forms/sndmailform.h"
#include "support/composerwindows.h"
#include "support/files.h"
#include "support/mailboxes.h"
#include "support/mailenv.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace mailfixture;
using namespace testsupport;

namespace {

// Builds the one QApplication on the first call and returns that same object afterwards, since a
// process may hold only one. It is never deleted, so it outlives every test's windows.
QApplication &App()
{
    // QApplication keeps references to argc and argv instead of copying them, so all three must
    // live as long as the application does; locals would dangle once this function returned.
    static int argc = 1;
    static char name[] = "test_composer_e2e";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

// Subject, text part and the SHA-256 of each attachment and each file.
const char *kScript = R"PY(
import email, hashlib, sys
from email import policy
with open(sys.argv[1], 'rb') as f:
    msg = email.message_from_binary_file(f, policy=policy.default)
print('subject', msg['Subject'])
for part in msg.walk():
    if part.is_multipart():
        continue
    data = part.get_payload(decode=True) or b''
    if part.get_content_maintype() == 'text' and not part.get_filename():
        charset = part.get_content_charset() or 'latin-1'
        print('text', data.replace(b'\r\n', b'\n').decode(charset).replace('\n', '|'))
    else:
        print('file', part.get_filename(), hashlib.sha256(data).hexdigest())
for name in sys.argv[2:]:
    with open(name, 'rb') as f:
        print('sha', hashlib.sha256(f.read()).hexdigest())
)PY";

class ComposerOnPostfix : public QueueTest {
protected:
    void SetUp() override
    {
        // Qt needs its application object before any widget is constructed, so this has to precede
        // MakeComposerWindows below.
        App();
        TARROW_REQUIRE_MAIL_SERVERS(env);
        OpenTables();
        // The account sends as users[1], while the tests read the mailboxes of users[0] and
        // users[2], so sender and recipient are never the same mailbox.
        AddWorkAccount(env.users[1] + "@" + env.domain, env.SmtpServer());
        MakeQueue(20);
        testsupport::MakeComposerWindows();
        out->ComposerRecNo = [] { return SndMailForm->EditingRecNo(); };
        // Stands in for the main program's wiring: a click on send with Now passes the record
        // number to the queue, and the outcome is stored where the test can read it after
        // SendBtnClick returns.
        SndMailForm->SendNowHook = [this](std::uint32_t r) { result = out->SendOutgoing(r); };
        subject = UniqueSubject("Composer end to end");
    }
    void TearDown() override
    {
        // The composer's hook captures this fixture, so the windows go before the fixture's
        // members do.
        testsupport::FreeComposerWindows();
    }
    // Runs kScript on a delivered message and returns its output by line: the subject first, then
    // one line for each text part or file in message order, and last a "sha" line for the extra
    // file, if one is given.
    std::vector<std::string> Parts(const std::string &file, const std::string &extra = {})
    {
        const std::string script = AppDir + "parts.py";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the script before Python opens it.
        std::ofstream(script, std::ios::binary) << kScript;
        int status = 0;
        std::vector<std::string> args = {script, file};
        // An empty path must not be passed on, because the script opens every further argument and
        // would fail on it.
        if (!extra.empty())
            args.push_back(extra);
        const std::string text = RunPython(args, status);
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_EQ(status, 0) << text;
        std::istringstream in(text);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }

    MailEnv env;
    std::string subject;
    // Starts as NotSent, so a click that never reaches the hook fails the tests' comparison with
    // Kept.
    TSendResult result = TSendResult::NotSent;
};

} // namespace

TEST_F(ComposerOnPostfix, TypedMessageWithAttachmentArrives)
{
    const std::string user = env.users[0];
    std::string bytes;
    // The fixed seed gives the same bytes on every run. Raw binary, unlike plain text, shows up
    // any line-ending or charset conversion on the way.
    std::mt19937 rng(7);
    for (int i = 0; i < 40000; ++i)
        bytes += static_cast<char>(rng() & 0xFF);
    const std::string attachment = DocDir + "photo.bin";
    std::ofstream(attachment, std::ios::binary) << bytes;

    TComposeInput in;
    in.Kind = TComposeKind::New;
    in.MainAccount = "Work";
    in.MailtoArg = "mailto:" + user + "@" + env.domain + "?subject=" + subject;
    const std::optional<TComposePlan> plan = PlanCompose(accounts, in);
    ASSERT_TRUE(plan);
    OpenComposer(*SndMailForm, *plan, OpenerOf(in.Kind), {"Work"});
    SndMailForm->SetText("Hello from the composer.\nSecond line.\n");
    AttachDlg->AddLine(attachment);
    SndMailForm->SendBtnClick(TSndMailForm::TSendKind::Now);
    EXPECT_EQ(result, TSendResult::Kept);
    EXPECT_FALSE(SndMailForm->isVisible());

    const std::vector<std::string> got = Delivered(env, user, subject);
    ASSERT_EQ(got.size(), 1u);
    const std::vector<std::string> parts = Parts(got[0], attachment);
    // Four lines: subject, text, the received file and the local file's hash. It is fatal because
    // parts[3] is read below.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0], "subject " + subject);
    EXPECT_EQ(parts[1], "text Hello from the composer.|Second line.|");
    // Dropping the four characters "sha " from parts[3] leaves the local file's digest, so
    // equality means that both the name and the content arrived unchanged.
    EXPECT_EQ(parts[2], "file photo.bin " + parts[3].substr(4));
}

TEST_F(ComposerOnPostfix, ReplyGoesBackToTheSender)
{
    const std::string sender = env.users[2] + "@" + env.domain;
    TComposeInput in;
    in.Kind = TComposeKind::Reply;
    in.MainAccount = "Work";
    TCurrentMessage m;
    m.MsgId = "Work00000001";
    m.Account = "Work";
    // The only place where the recipient's address is given; finding the reply in the mailbox of
    // users[2] shows that it was taken from here.
    m.Name = "Sam Sender <" + sender + ">";
    m.Subject = subject;
    m.DateTime = "1/2/2001 3:05pm";
    in.Current = m;
    in.ViewerLines = {"Are you coming?", "Caf\xc3\xa9 at noon."};
    const std::optional<TComposePlan> plan = PlanCompose(accounts, in);
    ASSERT_TRUE(plan);
    OpenComposer(*SndMailForm, *plan, OpenerOf(in.Kind), {"Work"});
    SndMailForm->SendBtnClick(TSndMailForm::TSendKind::Now);
    EXPECT_EQ(result, TSendResult::Kept);

    const std::vector<std::string> got = Delivered(env, env.users[2], "Re: " + subject);
    ASSERT_EQ(got.size(), 1u);
    const std::vector<std::string> parts = Parts(got[0]);
    ASSERT_GE(parts.size(), 2u);
    EXPECT_EQ(parts[0], "subject Re: " + subject);
    // The script turns line breaks into "|", so "text |On" means that the body starts with an
    // empty line. Cutting before "|>Caf" leaves the heading and the first quoted line.
    EXPECT_EQ(parts[1].substr(0, parts[1].find("|>Caf")),
              "text |On 1/2/2001 3:05pm you wrote...|>Are you coming?");
    // The script decodes the text by the charset its part declares, so a wrong label or a damaged
    // accent would fail here.
    EXPECT_NE(parts[1].find("|>Caf\xc3\xa9 at noon.|"), std::string::npos) << parts[1];
}
