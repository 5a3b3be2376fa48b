// A message with an attachment, sent by the SMTP client through the private
// Postfix, arrives in the Maildir exactly as written (below the trace lines
// Postfix and the delivery add, with LF line ends and the dots unstuffed),
// and Python's email package reads the same parts from what was sent and
// from what arrived.
#include "mail/mssmtp.h"
#include "support/files.h"
#include "support/mailenv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace ms;
using namespace net;
using namespace testsupport;

namespace fs = std::filesystem;

namespace {

// The mail text sent after DATA with the doubled dot at the start of a line
// taken away; with lf, also CR LF as LF (what a Maildir holds).
std::string Unstuffed(const std::string &wire, bool lf)
{
    std::string out;
    bool bol = true;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        char c = wire[i];
        if (bol && c == '.' && i + 1 < wire.size() && wire[i + 1] == '.') {
            bol = false;
            continue;
        }
        if (lf && c == '\r' && i + 1 < wire.size() && wire[i + 1] == '\n')
            continue;
        out += c;
        bol = c == '\n';
    }
    return out;
}

// Prints one line per leaf part: content type, file name and the decoded
// text (line ends as "|") or the SHA-256 of the decoded bytes; then the
// SHA-256 of each file named after the message.
const char *kPartsScript = R"PY(
import email, hashlib, sys
from email import policy
with open(sys.argv[1], 'rb') as f:
    msg = email.message_from_binary_file(f, policy=policy.compat32)
print('root', msg.get_content_type(), msg.get('Subject'))
for part in msg.walk():
    if part.is_multipart():
        continue
    data = part.get_payload(decode=True) or b''
    if part.get_content_maintype() == 'text':
        text = data.replace(b'\r\n', b'\n').decode('latin-1').replace('\n', '|')
        print('part', part.get_content_type(), part.get_filename(), text)
    else:
        print('part', part.get_content_type(), part.get_filename(), hashlib.sha256(data).hexdigest())
for name in sys.argv[2:]:
    with open(name, 'rb') as f:
        print('file', hashlib.sha256(f.read()).hexdigest())
)PY";

} // namespace

TEST(SmtpPostfix, MessageWithAttachmentArrivesUnchanged)
{
    MailEnv env;
    TARROW_REQUIRE_MAIL_SERVERS(env);
    const std::string user = env.users[0];
    const std::string other = env.users[1];
    // Other tests use the same mailboxes: this message is found by its
    // subject, and nothing is cleared.
    const std::string subject =
        "End to end " + std::to_string(::getpid()) + "." +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());

    std::string work = (fs::temp_directory_path() / "smtpe2e.XXXXXX").string();
    ASSERT_NE(::mkdtemp(work.data()), nullptr);
    struct Cleanup {
        std::string dir;
        ~Cleanup()
        {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{work};

    // Bytes of every value, with lines that look like dots and line ends.
    std::string bytes;
    std::mt19937 rng(5);
    for (int i = 0; i < 70000; ++i)
        bytes += static_cast<char>(rng() & 0xFF);
    bytes += "\r\n.\r\n..\r\nend";
    const std::string attachment = work + "/report.bin";
    Spill(attachment, bytes);

    TmsMessage message;
    message.Sender().SetAddress("sender@example.org");
    message.Sender().SetName("Ann Sender");
    message.Recipients().AddAddress(user + "@" + env.domain, "Alice");
    message.BCC().AddAddress(other + "@" + env.domain, "");
    message.SetSubject(subject);
    message.Body().push_back("Hello,");
    message.Body().push_back(".this line begins with a dot");
    message.Body().push_back(".");
    message.Body().push_back("");
    message.Body().push_back("Regards");
    message.Attachments().AddFile(attachment);

    TmsSMTP smtp;
    smtp.Server = env.SmtpServer();
    smtp.TimeOut = 10;
    smtp.SetMailMessage(&message);
    std::string written;
    std::vector<std::string> errors;
    smtp.OnSending = [&](TagSocket &) {
        smtp.TempStream->SetPosition(0);
        written = smtp.TempStream->ReadRest();
    };
    smtp.OnError = [&](TagSocket &, std::string &m) { errors.push_back(m); };
    ASSERT_NO_THROW(smtp.SendMail());
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(smtp.LastResponse.substr(0, 3), "221");
    ASSERT_FALSE(written.empty());
    // BCC goes into the envelope only.
    EXPECT_EQ(written.find(other + "@"), std::string::npos);

    for (const std::string &who : {user, other}) {
        SCOPED_TRACE(who);
        std::string file, stored;
        for (int i = 0; i < 1200 && file.empty(); ++i) { // a minute at most
            for (const auto &f : env.MaildirFiles(who)) {
                std::string text = Slurp(f);
                if (text.find(subject) != std::string::npos) {
                    file = f;
                    stored = text;
                }
            }
            if (file.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_FALSE(file.empty()) << "not delivered";
        const std::string expected = Unstuffed(written, true);
        ASSERT_GE(stored.size(), expected.size());
        // Everything in front is trace lines added on the way.
        EXPECT_EQ(stored.substr(stored.size() - expected.size()), expected);
        std::string trace = stored.substr(0, stored.size() - expected.size());
        std::istringstream lines(trace);
        for (std::string l; std::getline(lines, l);)
            EXPECT_TRUE(l.rfind("Return-Path:", 0) == 0 || l.rfind("Delivered-To:", 0) == 0 ||
                        l.rfind("Received:", 0) == 0 || l.rfind("\t", 0) == 0 ||
                        l.rfind(" ", 0) == 0)
                << l;
        // The same parts, read by an independent parser.
        const std::string sentFile = work + "/sent.eml";
        const std::string scriptFile = work + "/parts.py";
        Spill(sentFile, Unstuffed(written, false));
        Spill(scriptFile, kPartsScript);
        int st1 = 0, st2 = 0;
        std::string sentParts = RunPython({scriptFile, sentFile, attachment}, st1);
        std::string storedParts = RunPython({scriptFile, file, attachment}, st2);
        ASSERT_EQ(st1, 0) << sentParts;
        ASSERT_EQ(st2, 0) << storedParts;
        EXPECT_EQ(storedParts, sentParts);
        std::istringstream out(storedParts);
        std::vector<std::string> got;
        for (std::string l; std::getline(out, l);)
            got.push_back(l);
        ASSERT_EQ(got.size(), 4u) << storedParts;
        EXPECT_EQ(got[0], "root multipart/mixed " + subject);
        EXPECT_EQ(got[1], "part text/plain None Hello,|.this line begins with a dot|.||Regards|");
        const std::string fileHash = got[3].substr(5);
        EXPECT_EQ(got[2].rfind("part ", 0), 0u);
        EXPECT_NE(got[2].find(" report.bin " + fileHash), std::string::npos) << got[2];
    }
}
