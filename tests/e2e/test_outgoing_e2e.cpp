// The outgoing queue through the private Postfix into Dovecot's mailboxes:
// a message to a mailing list of three users arrives once in each mailbox,
// addressed to that user alone, and a queued message with an attachment
// arrives with the same text and bytes, as Python's email package reads
// them.
#include "app/database.h"
#include "app/fakewindow.h"
#include "app/helpers.h"
#include "app/mailfixture.h"
#include "app/mailstatus.h"
#include "app/outgoing.h"
#include "app/queuefixture.h"
#include "app/settings.h"
#include "platform/os/clock.h"
#include "support/files.h"
#include "support/mailboxes.h"
#include "support/mailenv.h"
#include "support/mailtext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace mailfixture;
namespace fs = std::filesystem;
using namespace ms;
using net::TagSocket;
using namespace testsupport;

namespace {

// A program folder with the tables, an account on the private Postfix, and
// the queue working on them.
class QueueOnPostfix : public QueueTest {
protected:
    // Runs before each test, and the tables are opened before the account and the queue that use
    // them. The tests here do not empty the mailboxes; the unique subject is how Delivered picks
    // out this test's messages.
    void SetUp() override
    {
        TARROW_REQUIRE_MAIL_SERVERS(env);
        OpenTables();
        AddWorkAccount("wendy@example.org", env.SmtpServer());
        MakeQueue(20);
        subject = UniqueSubject("Queue end to end");
    }

    // Appends one outgoing record from the account "Work" and returns its number for Status. The
    // name may be an address, the path of a .lst file or an address-book shortcut; the tests use
    // all three. Nothing is sent until CheckOutgoing runs.
    std::uint32_t Queue(const std::string &name, const std::string &body,
                        const std::string &attachment = {})
    {
        queue.Append();
        queue.Replace("STATUS", xb::xbInteger, int(stOutgoing));
        queue.Replace("MBOX", xb::xbCharacter, kOutgoing);
        queue.Replace("ACCOUNT", xb::xbCharacter, "Work");
        queue.Replace("NAME", xb::xbCharacter, name);
        queue.Replace("SUBJECT", xb::xbCharacter, subject);
        queue.Replace("REPLYTO", xb::xbCharacter, kNoSignature);
        queue.Replace("PROTECTED", xb::xbLogical, true);
        queue.Replace("NEXT_DATE", xb::xbCharacter, "Fred");
        queue.Post();
        queue.Replace("BODY", xb::xbMemo, body);
        // The memo holds the attachment's path as a line ended by CR LF; without an attachment the
        // field is not written.
        if (!attachment.empty())
            queue.Replace("ATTACHMENT", xb::xbMemo, attachment + "\r\n");
        return queue.RecNo();
    }
    // Reads the status through a second cursor opened on the table, so the queue's own cursor
    // keeps its position. A record number past the end gives -1.
    int Status(std::uint32_t recno)
    {
        xb::Cursor c;
        OpenOn(c, DataDir, "maildata.dbf");
        c.Go(recno);
        return c.Eof() ? -1 : int(c.GetInteger("STATUS"));
    }

    MailEnv env;
    std::string subject;
};

// Prints the subject, then per leaf part its type, file name and the
// decoded text (line ends as "|") or the SHA-256 of the decoded bytes, then
// the SHA-256 of each file named after the message.
const char *kPartsScript = R"PY(
import email, hashlib, sys
from email import policy
with open(sys.argv[1], 'rb') as f:
    msg = email.message_from_binary_file(f, policy=policy.default)
print('subject', msg['Subject'])
print('to', msg['To'])
for part in msg.walk():
    if part.is_multipart():
        continue
    data = part.get_payload(decode=True) or b''
    if part.get_content_maintype() == 'text' and not part.get_filename():
        text = data.replace(b'\r\n', b'\n').decode('latin-1').replace('\n', '|')
        print('text', part.get_content_type(), text)
    else:
        print('file', part.get_content_type(), part.get_filename(), hashlib.sha256(data).hexdigest())
for name in sys.argv[2:]:
    with open(name, 'rb') as f:
        print('sha', hashlib.sha256(f.read()).hexdigest())
)PY";

// A delivered file (LF line ends) as it was sent, with CR LF.
std::string CrLf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        // An LF that already follows a CR is left alone, so "a\nb\r\n" becomes "a\r\nb\r\n". An LF
        // at the very start also gets its CR.
        if (c == '\n' && (out.empty() || out.back() != '\r'))
            out += '\r';
        out += c;
    }
    return out;
}

} // namespace

// Queues one record whose name is a list file and expects a separate message in each mailbox. The
// line that is no address is passed over: the record still ends as stSent and no SendMail.log is
// written.
TEST_F(QueueOnPostfix, ListSendReachesEveryMailboxOnce)
{
    ASSERT_GE(env.users.size(), 3u);
    std::string lines;
    for (std::size_t i = 0; i < 3; ++i) {
        lines += env.users[i] + "@" + env.domain + "\r\n";
        // The bad line sits after the first address, so a send that stopped there would miss the
        // other two users.
        if (i == 0)
            lines += "not an address\r\n";
    }
    Spill(DocDir + "team.lst", lines);
    const std::uint32_t rec = Queue(DocDir + "team.lst", "Hello, team.\r\n");
    EXPECT_TRUE(out->CheckOutgoing());
    EXPECT_EQ(Status(rec), stSent);
    EXPECT_FALSE(fs::exists(DocDir + "SendMail.log")) << Slurp(DocDir + "SendMail.log");
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string &user = env.users[i];
        SCOPED_TRACE(user);
        const std::vector<std::string> got = Delivered(env, user, subject);
        ASSERT_EQ(got.size(), 1u);
        const std::string text = Slurp(got[0]);
        // The leading line feed ties the match to the start of a header line, so "Delivered-To:"
        // cannot satisfy it.
        EXPECT_NE(text.find("\nTo:        <" + user + "@" + env.domain + ">\n"), std::string::npos)
            << text;
        for (std::size_t j = 0; j < 3; ++j)
            if (j != i) {
                // Searches the whole stored file, headers included, so another recipient's address
                // may not show up anywhere in this copy.
                EXPECT_EQ(text.find(env.users[j] + "@"), std::string::npos) << text;
            }
    }
}

// Lines "Name <address>" of a mailing list and of an address-book entry
// reach every address, each under its name; none is dropped.
TEST_F(QueueOnPostfix, NamedLinesOfAListAndAnAddressBookEntryReachEveryAddress)
{
    // Users 0 to 2 are reached through the list file and 3 to 5 through the address book, so the
    // failing index tells which way broke.
    ASSERT_GE(env.users.size(), 6u);
    auto at = [&](std::size_t i) { return env.users[i] + "@" + env.domain; };
    const std::string hank = "\xD0\xA5\xD1\x8D\xD0\xBD\xD0\xBA \xD0\xA8\xD1\x83\xD0\xBB"
                             "\xD1\x8C\xD1\x86"; // Хэнк Шульц
    Spill(DocDir + "named.lst",
          "Alice Example <" + at(0) + ">\r\n" + hank + " <" + at(1) + ">\r\n" + at(2) + "\r\n");
    const std::uint32_t list = Queue(DocDir + "named.lst", "Hello, list.\r\n");
    book.Append();
    book.Replace("SHORTCUT", xb::xbCharacter, "TEAM");
    book.Post();
    book.Replace("RECIPIENTS", xb::xbMemo,
                 hank + " <" + at(3) + ">\r\nErin Example <" + at(4) + ">\r\n" + at(5) + "\r\n");
    // Typed in lower case while the entry says "TEAM": the lookup has to ignore case.
    const std::uint32_t shortcut = Queue("team", "Hello, team.\r\n");
    EXPECT_TRUE(out->CheckOutgoing());
    EXPECT_EQ(Status(list), stSent);
    EXPECT_EQ(Status(shortcut), stSent);
    EXPECT_FALSE(fs::exists(DocDir + "SendMail.log")) << Slurp(DocDir + "SendMail.log");

    // Expected display names by user index. A bare address in the list file arrives with no name
    // (index 2), but a bare address under a shortcut carries the shortcut as it was typed in the
    // message, "team" (index 5).
    const std::string names[] = {"Alice Example", hank, "", hank, "Erin Example", "team"};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(env.users[i]);
        const std::vector<std::string> got = Delivered(env, env.users[i], subject);
        ASSERT_EQ(got.size(), 1u);
        // The parser gets the message with CR LF line ends, while the Maildir file has LF alone.
        const testsupport::TReadMail read =
            testsupport::ReadMailWithPython(CrLf(Slurp(got[0])), AppDir);
        ASSERT_EQ(read.failure, "");
        EXPECT_TRUE(read.headerAscii);
        bool found = false;
        // Name and address must match within the same entry; a right name beside another address
        // does not count.
        for (const auto &[name, address] : read.to)
            found = found || (address == at(i) && name == names[i]);
        EXPECT_TRUE(found) << Slurp(got[0]);
    }
}

// A domain outside ASCII arrives at its A-label; a part before "@" outside
// ASCII is refused before anything is sent, and says so.
TEST_F(QueueOnPostfix, DomainOutsideAsciiArrivesAtItsALabel)
{
    if (env.idnDomain.empty())
        GTEST_SKIP() << "the mail servers were started without a domain outside ASCII";
    // Takes the seventh user if there is one and wraps round otherwise: six users give index 0,
    // five give index 1.
    const std::string user = env.users[6 % env.users.size()];
    const std::uint32_t rec = Queue("J\xC3\xBCrgen <" + user + "@" + env.idnDomain + ">", "Hi.\r\n");
    // Queued in the same pass as the good message, to show that a refusal does not hold up the
    // other. Its only recipient is dropped, so the record ends as stSendFailed, unlike the list
    // with one bad line among good ones.
    const std::uint32_t refused = Queue("j\xC3\xBCrgen@" + env.domain, "Hi.\r\n");
    EXPECT_TRUE(out->CheckOutgoing());
    EXPECT_EQ(Status(rec), stSent);
    EXPECT_EQ(Status(refused), stSendFailed);
    const std::string log = Slurp(DocDir + "SendMail.log");
    EXPECT_NE(log.find("j\xC3\xBCrgen@" + env.domain + " dropped: the part before \"@\" is not ASCII"),
              std::string::npos)
        << log;

    const std::vector<std::string> got = Delivered(env, user, subject);
    ASSERT_EQ(got.size(), 1u);
    const std::string text = Slurp(got[0]);
    // Checks the address used for delivery; the parsed To below checks the one written in the
    // message header.
    EXPECT_NE(text.find("Delivered-To: " + user + "@" + env.idnAce + "\n"), std::string::npos)
        << text;
    const testsupport::TReadMail read = testsupport::ReadMailWithPython(CrLf(text), AppDir);
    ASSERT_EQ(read.failure, "");
    EXPECT_TRUE(read.headerAscii);
    ASSERT_EQ(read.to.size(), 1u);
    EXPECT_EQ(read.to[0], (std::pair<std::string, std::string>{"J\xC3\xBCrgen",
                                                               user + "@" + env.idnAce}));
}

// Sends text and binary data that SMTP would damage if they were not protected, then has a Python
// script take the delivered message apart and compares its report line by line.
TEST_F(QueueOnPostfix, QueuedMessageWithAttachmentArrivesUnchanged)
{
    const std::string user = env.users[0];
    std::string bytes;
    // The fixed seed makes the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(11);
    for (int i = 0; i < 50000; ++i)
        bytes += static_cast<char>(rng() & 0xFF);
    // Adds lines made only of dots and an end without a line feed, both easily changed on the way
    // through SMTP.
    bytes += "\r\n.\r\n..\r\nend";
    const std::string attachment = DocDir + "report.bin";
    Spill(attachment, bytes);
    // The third line is a lone dot, which would end the message early if it were sent without
    // being doubled.
    const std::string body = "Hello,\r\n.a line that begins with a dot\r\n.\r\n\r\nRegards\r\n";
    const std::uint32_t rec = Queue(user + "@" + env.domain, body, attachment);
    EXPECT_TRUE(out->CheckOutgoing());
    EXPECT_EQ(Status(rec), stSent);

    const std::vector<std::string> got = Delivered(env, user, subject);
    ASSERT_EQ(got.size(), 1u);
    const std::string script = AppDir + "parts.py";
    Spill(script, kPartsScript);
    int status = 0;
    // The script reads the delivered file as its first argument and hashes every file named after
    // it, here the original attachment.
    const std::string parts = RunPython({script, got[0], attachment}, status);
    ASSERT_EQ(status, 0) << parts;
    std::istringstream in(parts);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    // One line each for subject, recipient, text part, file part and the original's hash; an extra
    // part in the message would make the count wrong.
    ASSERT_EQ(lines.size(), 5u) << parts;
    EXPECT_EQ(lines[0], "subject " + subject);
    EXPECT_EQ(lines[1], "to " + user + "@" + env.domain);
    // Each "|" is a line end, so the lone dot followed by an empty line reads ".||".
    EXPECT_EQ(lines[2], "text text/plain Hello,|.a line that begins with a dot|.||Regards|");
    // Skips the four characters of "sha " to get the hash of the file on disk, which the decoded
    // attachment's hash must equal.
    const std::string sha = lines[4].substr(4);
    EXPECT_EQ(lines[3], "file application/octet-stream report.bin " + sha);
}
