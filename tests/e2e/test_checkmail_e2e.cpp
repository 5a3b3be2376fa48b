// A check against the private Postfix and Dovecot: mail delivered through
// Postfix is filed in the In Box and gone from the server; with
// leave-on-server set a second check retrieves nothing new. The table is
// read back with Debian's dbfread.
#include "app/checkmail.h"
#include "app/database.h"
#include "app/fakewindow.h"
#include "app/helpers.h"
#include "app/mailfixture.h"
#include "app/mailstatus.h"
#include "app/outgoing.h"
#include "app/settings.h"
#include "mail/mspop3.h"
#include "platform/text/ascii.h"
#include "support/files.h"
#include "support/mailboxes.h"
#include "support/mailenv.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <memory>
#include <sstream>

extern char **environ;

using namespace mailfixture;
using namespace testsupport;

namespace {

// The filed records as dbfread sees them: MBOX|STATUS|ONSERVER|MSG_ID|SUBJECT.
std::vector<std::string> FiledByDbfread(const std::string &table)
{
    const char *src = std::getenv("TARROW_SOURCE_DIR");
    std::string out;
    EXPECT_EQ(RunProgram({"/usr/bin/python3",
                          std::string(src ? src : ".") + "/tests/e2e/filed_mail.py", table},
                         out),
              0);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Message(const std::string &subject)
{
    return "From: Sender <sender@example.org>\r\nTo: someone\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + subject + "@example.org>\r\nDate: Tue, 3 Mar 2026 09:15:00 "
           "+0100\r\n\r\nText of " + subject + ".\r\n";
}

class CheckOnDovecot : public ::testing::Test {
public:
    void SetUp() override
    {
        ResetSettings();
        InitAppDir();
        InitDataDir();
        InitDocDirs();
        InitAttachDir();
        LoadPasswordKey();
        MakeMailData(DataDir);
        MakeAccountData(DataDir);
        OpenOn(list, DataDir, "maildata.dbf");
        OpenOn(accounts, DataDir, "acctdata.dbf");
        accounts.SetOrder(AccountOrderName);
        filing.SetDatabaseName(DataDir);
        filing.SetTableName("maildata.dbf");
        chk = std::make_unique<TCheckMail>(TCheckMail::Tables{list, accounts, filing}, pop,
                                           window);
        chk->BasePopTimeout = 20;
    }
    void AddAccount(const MailEnv &env, const std::string &user, bool leave,
                    const std::string &name = "Dave")
    {
        accounts.Append();
        accounts.Replace("ACCT_NAME", xb::xbCharacter, name);
        accounts.Replace("USER_ID", xb::xbCharacter, user);
        accounts.Replace("POP3_SERV", xb::xbCharacter, env.Pop3Server());
        accounts.Replace("POP3_PORT", xb::xbInteger, 110);
        accounts.Replace("PASSWORD", xb::xbCharacter, ScrambleStr(env.password, PasswordKey));
        accounts.Replace("LEAVE", xb::xbLogical, leave);
        accounts.Post();
    }

    ScratchHome home;
    xb::Cursor list, accounts, filing;
    ms::TmsRemotePOP pop;
    FakeWindow window;
    std::unique_ptr<TCheckMail> chk;
};

TEST_F(CheckOnDovecot, FilesDeliveredMailAndLeavesNothingTwice)
{
    MailEnv env;
    TARROW_REQUIRE_MAIL_SERVERS(env);
    ASSERT_GE(env.users.size(), 5u);
    const std::string user = env.users[3];
    EmptyMailbox(env, user);
    AddAccount(env, user, false);

    Deliver(env, user + "@" + env.domain, {Message("first"), Message("second"), Message("third")});
    ASSERT_TRUE(env.WaitForMail(user, 3));
    chk->Run(TCheckSource::CheckButton, {"Dave"}, 1);
    const std::string report = window.StatusText();
    EXPECT_EQ(report.rfind("Last checked: ", 0), 0u) << report;
    EXPECT_NE(report.find(" - New messages: 3"), std::string::npos) << report;
    EXPECT_TRUE(env.WaitForMail(user, 0, 2000));
    std::vector<std::string> filed = FiledByDbfread(DataDir + "maildata.dbf");
    std::sort(filed.begin(), filed.end());
    EXPECT_EQ(filed, (std::vector<std::string>{
                         "In Box|1|False|DAVE<FIRST@EXAMPLE.ORG>|first",
                         "In Box|1|False|DAVE<SECOND@EXAMPLE.ORG>|second",
                         "In Box|1|False|DAVE<THIRD@EXAMPLE.ORG>|third",
                     }));

    // Leaving mail on the server: filed once, and a second check brings
    // nothing new.
    accounts.Seek("DAVE");
    accounts.Edit();
    accounts.Replace("LEAVE", xb::xbLogical, true);
    accounts.Post();
    Deliver(env, user + "@" + env.domain, {Message("fourth"), Message("fifth")});
    ASSERT_TRUE(env.WaitForMail(user, 2));
    chk->Run(TCheckSource::CheckButton, {"Dave"}, 1);
    EXPECT_EQ(chk->NewMsgCount, 2);
    chk->Run(TCheckSource::CheckButton, {"Dave"}, 1);
    EXPECT_EQ(chk->NewMsgCount, 0);
    EXPECT_EQ(env.MaildirFiles(user).size(), 2u);
    filed = FiledByDbfread(DataDir + "maildata.dbf");
    EXPECT_EQ(filed.size(), 5u);
    EXPECT_NE(std::find(filed.begin(), filed.end(),
                        "In Box|1|True|DAVE<FIFTH@EXAMPLE.ORG>|fifth"),
              filed.end());
    EmptyMailbox(env, user);
}

pid_t StartProbe(const std::string &account, bool afterCrash = false, int *writes = nullptr)
{
    const std::string probe = TARROW_CHECK_PROBE;
    std::string crashFlag = "--after-crash", writesFlag = "--report-writes";
    std::vector<char *> argv{const_cast<char *>(probe.c_str()),
                             const_cast<char *>(account.c_str())};
    if (afterCrash)
        argv.push_back(crashFlag.data());
    // Its report of every write comes through a pipe, on its descriptor 3.
    int p[2] = {-1, -1};
    if (writes) {
        if (pipe2(p, O_CLOEXEC) != 0)
            return -1;
        argv.push_back(writesFlag.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (writes)
        posix_spawn_file_actions_adddup2(&fa, p[1], 3);
    const int rc = posix_spawn(&pid, probe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (writes) {
        close(p[1]);
        if (rc == 0)
            *writes = p[0];
        else
            close(p[0]);
    }
    return rc == 0 ? pid : -1;
}

int WaitProbe(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The record count in a table's header (0 when there is no table).
std::uint32_t HeaderCount(const std::string &table)
{
    unsigned char c[4] = {};
    const int fd = ::open(table.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const bool read = ::pread(fd, c, 4, 4) == 4;
    ::close(fd);
    return read ? std::uint32_t(c[0] | c[1] << 8 | c[2] << 16 | std::uint32_t(c[3]) << 24) : 0;
}

// How often each subject is filed, from dbfread's reading.
std::map<std::string, int> FiledCounts(const std::string &table)
{
    std::map<std::string, int> counts;
    for (const std::string &line : FiledByDbfread(table))
        ++counts[line.substr(line.rfind('|') + 1)];
    return counts;
}

// Every record is found through the msg_id tag under its own key.
void ExpectIndexWhole(xb::Cursor &c)
{
    std::vector<std::string> keys;
    c.SetOrder(0);
    for (c.GoTop(); !c.Eof(); c.Skip())
        keys.push_back(c.GetFullString("MSG_ID"));
    c.SetOrder(MailOrderMsgId);
    std::size_t walked = 0;
    for (c.GoTop(); !c.Eof(); c.Skip())
        ++walked;
    EXPECT_EQ(walked, keys.size());
    for (const std::string &k : keys)
        EXPECT_TRUE(c.Seek(k)) << k;
    c.SetOrder(0);
}

// Messages without Message-ID, as a program that leaves it to the server
// sends them: the same sender, date and text but for the subject.
std::string MessageWithoutId(const std::string &subject)
{
    return "From: Sender <sender@example.org>\r\nTo: someone\r\nSubject: " + subject +
           "\r\nDate: Tue, 3 Mar 2026 09:15:00 +0100\r\n\r\nA report.\r\n";
}

// A burst of messages without Message-ID reaches Dovecot over Postfix's
// LMTP connection, and two checks fetch it: one while it still arrives, one
// after. A second burst is fetched by a third check. Every message is filed
// once, none is left on the server and none is lost: no message is taken
// for one filed by the check before.
TEST_F(CheckOnDovecot, BurstsWithoutMessageIdOverSeveralChecks)
{
    MailEnv env;
    TARROW_REQUIRE_MAIL_SERVERS(env);
    ASSERT_GE(env.users.size(), 8u);
    const std::string user = env.users[7];
    EmptyMailbox(env, user);
    AddAccount(env, user, false, "Frank");
    constexpr int kBurst = 30;
    auto burst = [&](int first) {
        std::vector<std::string> texts;
        for (int i = first; i < first + kBurst; ++i)
            texts.push_back(MessageWithoutId("burst" + std::to_string(100 + i)));
        return texts;
    };
    // Everything of the account is either filed or still on the server.
    auto settled = [&](std::size_t expected) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            if (FiledCounts(DataDir + "maildata.dbf").size() + env.MaildirFiles(user).size() >=
                expected)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };

    std::thread sender([&] { Deliver(env, user + "@" + env.domain, burst(0)); });
    ASSERT_TRUE(env.WaitForMail(user, 1));
    chk->Run(TCheckSource::CheckButton, {"Frank"}, 1);
    sender.join();
    ASSERT_TRUE(settled(kBurst));
    chk->Run(TCheckSource::CheckButton, {"Frank"}, 1);
    EXPECT_TRUE(env.MaildirFiles(user).empty());

    Deliver(env, user + "@" + env.domain, burst(kBurst));
    ASSERT_TRUE(settled(2 * kBurst));
    chk->Run(TCheckSource::CheckButton, {"Frank"}, 1);
    EXPECT_EQ(window.StatusText().rfind("Last checked: ", 0), 0u) << window.StatusText();

    const std::map<std::string, int> filed = FiledCounts(DataDir + "maildata.dbf");
    EXPECT_EQ(filed.size(), std::size_t(2 * kBurst));
    for (const auto &[subject, n] : filed)
        EXPECT_EQ(n, 1) << subject;
    EXPECT_TRUE(env.MaildirFiles(user).empty());
    EmptyMailbox(env, user);
}

TEST_F(CheckOnDovecot, KilledAtRandomMomentsLosesNothingAndFilesNothingTwice)
{
    MailEnv env;
    TARROW_REQUIRE_MAIL_SERVERS(env);
    ASSERT_GE(env.users.size(), 5u);
    const std::string user = env.users[4];
    EmptyMailbox(env, user);
    AddAccount(env, user, false, "Erin");
    constexpr int kMessages = 30;
    std::vector<std::string> texts;
    for (int i = 0; i < kMessages; ++i)
        texts.push_back(Message("crash" + std::to_string(100 + i)));
    Deliver(env, user + "@" + env.domain, texts);
    ASSERT_TRUE(env.WaitForMail(user, kMessages));

    // The copies started here open the tables themselves, and after a kill
    // they build the index files again, as the program does.
    accounts.Close();
    list.Close();
    const unsigned seed = unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::string table = DataDir + "maildata.dbf";
    for (int run = 0; run < 10; ++run) {
        // Killed once it got on (one more message filed) and then made a
        // random number of writes more; a copy that files nothing more ends
        // by itself. Never by the clock: on a busy machine it might not
        // have begun (a minute without a write only ends a hung run).
        const std::uint32_t before = HeaderCount(table);
        int writes = -1;
        const pid_t pid = StartProbe("Erin", run > 0, &writes);
        ASSERT_GT(pid, 0);
        const long more = long(rng() % 80);
        long counted = 0;
        bool filing = false;
        for (;;) {
            pollfd p{writes, POLLIN, 0};
            char buf[256];
            if (poll(&p, 1, 60000) != 1)
                break;
            const ssize_t n = read(writes, buf, sizeof buf);
            if (n <= 0)
                break; // it ended by itself
            if (filing)
                counted += n;
            else
                filing = HeaderCount(table) > before;
            if (filing && counted >= more)
                break;
        }
        kill(pid, SIGKILL);
        WaitProbe(pid);
        close(writes);
        // Whatever the moment: each message is on the server or filed, and
        // nothing is filed twice.
        const std::map<std::string, int> filed = FiledCounts(DataDir + "maildata.dbf");
        const std::size_t onServer = env.MaildirFiles(user).size();
        for (const auto &[subject, n] : filed)
            EXPECT_EQ(n, 1) << subject << " after run " << run;
        EXPECT_GE(filed.size() + onServer, std::size_t(kMessages)) << "after run " << run;
    }
    ASSERT_EQ(WaitProbe(StartProbe("Erin", true)), 0);
    const std::map<std::string, int> filed = FiledCounts(DataDir + "maildata.dbf");
    EXPECT_EQ(filed.size(), std::size_t(kMessages));
    for (const auto &[subject, n] : filed)
        EXPECT_EQ(n, 1) << subject;
    EXPECT_TRUE(env.WaitForMail(user, 0, 2000));
    OpenOn(list, DataDir, "maildata.dbf");
    ExpectIndexWhole(list);
}

TEST_F(CheckOnDovecot, TwoCopiesOnOneFolderFileEveryMessage)
{
    MailEnv env;
    TARROW_REQUIRE_MAIL_SERVERS(env);
    ASSERT_GE(env.users.size(), 5u);
    const std::string dave = env.users[3], erin = env.users[4];
    EmptyMailbox(env, dave);
    EmptyMailbox(env, erin);
    AddAccount(env, dave, false, "Dave");
    AddAccount(env, erin, false, "Erin");
    constexpr int kEach = 25;
    std::vector<std::string> forDave, forErin;
    for (int i = 0; i < kEach; ++i) {
        forDave.push_back(Message("dave" + std::to_string(100 + i)));
        forErin.push_back(Message("erin" + std::to_string(100 + i)));
    }
    Deliver(env, dave + "@" + env.domain, forDave);
    Deliver(env, erin + "@" + env.domain, forErin);
    ASSERT_TRUE(env.WaitForMail(dave, kEach));
    ASSERT_TRUE(env.WaitForMail(erin, kEach));

    const pid_t a = StartProbe("Dave"), b = StartProbe("Erin");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(WaitProbe(a), 0);
    EXPECT_EQ(WaitProbe(b), 0);
    const std::map<std::string, int> filed = FiledCounts(DataDir + "maildata.dbf");
    EXPECT_EQ(filed.size(), std::size_t(2 * kEach));
    for (const auto &[subject, n] : filed)
        EXPECT_EQ(n, 1) << subject;
    EXPECT_TRUE(env.WaitForMail(dave, 0, 2000));
    EXPECT_TRUE(env.WaitForMail(erin, 0, 2000));
    ExpectIndexWhole(list);
}

// Two copies of the program pressing Check Mail on the same account at
// once, round after round, through Postfix and Dovecot: only one of them
// checks it at a time (the other says so and leaves it), and every
// delivered message is filed exactly once, with and without Message-ID.
TEST_F(CheckOnDovecot, TwoCopiesCheckingOneAccountFileEachMessageOnce)
{
    MailEnv env;
    TARROW_REQUIRE_MAIL_SERVERS(env);
    ASSERT_GE(env.users.size(), 5u);
    const std::string user = env.users[3];
    EmptyMailbox(env, user);
    AddAccount(env, user, false, "Dave");
    accounts.Close();
    list.Close();
    constexpr int kRounds = 4, kEach = 20;
    int skips = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::string> texts;
        for (int i = 0; i < kEach; ++i) {
            const std::string subject = "r" + std::to_string(round) + "m" + std::to_string(100 + i);
            texts.push_back(i % 2 ? Message(subject) : MessageWithoutId(subject));
        }
        Deliver(env, user + "@" + env.domain, texts);
        ASSERT_TRUE(env.WaitForMail(user, kEach));
        const pid_t a = StartProbe("Dave"), b = StartProbe("Dave");
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        const int ra = WaitProbe(a), rb = WaitProbe(b);
        // Each either checked the account or found the other checking it.
        EXPECT_TRUE(ra == 0 || ra == 5) << ra;
        EXPECT_TRUE(rb == 0 || rb == 5) << rb;
        EXPECT_TRUE(ra == 0 || rb == 0);
        skips += (ra == 5) + (rb == 5);
        EXPECT_TRUE(env.WaitForMail(user, 0, 2000));
    }
    const std::map<std::string, int> filed = FiledCounts(DataDir + "maildata.dbf");
    EXPECT_EQ(filed.size(), std::size_t(kRounds * kEach));
    for (const auto &[subject, n] : filed)
        EXPECT_EQ(n, 1) << subject;
    RecordProperty("skips", skips);
    OpenOn(list, DataDir, "maildata.dbf");
    ExpectIndexWhole(list);
}

// Two accounts that forward to each other and answer automatically: every
// answer is marked as automatic, so after the first round nothing is
// answered again, however many checks follow.
TEST_F(CheckOnDovecot, TwoAccountsAnsweringEachOtherStayBounded)
{
    MailEnv env;
    TARROW_REQUIRE_MAIL_SERVERS(env);
    ASSERT_GE(env.users.size(), 8u);
    const std::string gina = env.users[5], hank = env.users[6];
    EmptyMailbox(env, gina);
    EmptyMailbox(env, hank);
    MakeAddBookData(DataDir);
    xb::Cursor queue, book, audit;
    OpenOn(queue, DataDir, "maildata.dbf");
    queue.SetOrder(MailOrderMsgId);
    OpenOn(book, DataDir, "addbook.dbf");
    book.SetOrder(AddBookOrderShortcut);
    audit.SetDatabaseName(DataDir);
    audit.SetTableName("maildata.dbf");
    ms::TmsMessage message;
    ms::TmsSMTP smtp;
    TOutgoingQueue out(TOutgoingQueue::Tables{queue, accounts, book, audit}, smtp, message,
                       window);
    out.SmtpTimeOut = 20;
    chk->CheckOutgoing = [&] { out.CheckOutgoing(); };
    const std::string replyFile = AppDir + "Documents/away.txt";
    {
        std::ofstream(replyFile, std::ios::binary) << "Away until Monday.\r\n";
    }
    for (const auto &[me, other] : {std::pair{gina, hank}, std::pair{hank, gina}}) {
        AddAccount(env, me, false, me);
        accounts.Seek(txt::UpperCase(me));
        accounts.Edit();
        accounts.Replace("RET_ADD", xb::xbCharacter, me + "@" + env.domain);
        accounts.Replace("SMTP_SERV", xb::xbCharacter, env.SmtpServer());
        accounts.Replace("SAVE_OUT", xb::xbLogical, false);
        accounts.Replace("FWD_MAIL", xb::xbLogical, true);
        accounts.Replace("FWD_TO", xb::xbCharacter, other + "@" + env.domain);
        accounts.Replace("AUTO_REP", xb::xbLogical, true);
        accounts.Replace("REP_FILE", xb::xbCharacter, replyFile);
        accounts.Post();
    }
    MainAccount = gina;
    auto letter = [&](const std::string &from, const std::string &subject) {
        return "Return-Path: <" + from + "@" + env.domain + ">\r\nFrom: " + from + " <" + from +
               "@" + env.domain + ">\r\nTo: someone\r\nSubject: " + subject +
               "\r\nMessage-ID: <" + subject + "@example.org>\r\n\r\nHello.\r\n";
    };
    Deliver(env, gina + "@" + env.domain, {letter(hank, "ping")});
    Deliver(env, hank + "@" + env.domain, {letter(gina, "pong")});
    ASSERT_TRUE(env.WaitForMail(gina, 1));
    ASSERT_TRUE(env.WaitForMail(hank, 1));

    // Each account files one letter and sends a forward and a reply to the
    // other; those four arrive and are filed without answers. Checks go on
    // until they are in (or a minute passes), then twice more.
    auto filed = [&] {
        std::map<std::string, int> count;
        for (list.GoTop(); !list.Eof(); list.Skip())
            ++count[list.GetString("ACCOUNT") + "/" + list.GetString("MBOX")];
        return count;
    };
    const std::map<std::string, int> expected = {{gina + "/In Box", 3}, {hank + "/In Box", 3}};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int extra = 2;
    while (extra > 0 && std::chrono::steady_clock::now() < until) {
        chk->Run(TCheckSource::CheckButton, {gina}, 1);
        chk->Run(TCheckSource::CheckButton, {hank}, 1);
        if (filed() == expected)
            --extra;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_FALSE(env.WaitForMail(gina, 1, 1500));
    EXPECT_FALSE(env.WaitForMail(hank, 1, 1500));
    const std::map<std::string, int> count = filed();
    EXPECT_EQ(count, (std::map<std::string, int>{{gina + "/In Box", 3}, {hank + "/In Box", 3}}));
}

} // namespace
