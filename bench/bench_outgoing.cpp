// Sending speed of the outgoing queue: 1,000 due records of maildata sent
// to Postfix's smtp-sink on 127.0.0.1 (started here on a free port and
// stopped at the end) through the program's own queue code: each record
// read, its account found, its message built and written into a temporary
// file, sent in an SMTP session of its own, and marked sent (STATUS 14,
// "Sent Mail", the time). Records per second, against Python sending the
// same 1,000 messages, each built by its email package and sent by smtplib
// in a session of its own, in the same run; rounds of both taken in turns.
// Target: at least as fast as the Python baseline.
#include "app/database.h"
#include "app/helpers.h"
#include "app/mailstatus.h"
#include "app/outgoing.h"
#include "app/settings.h"
#include "platform/xbase/xbcursor.h"

#include "bench/benchmail.h"
#include "bench/benchsupport.h"
#include "bench/benchwindow.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace ms;
using net::TagSocket;

namespace {

using benchmail::TheSink;

constexpr int kRecords = 1000;
constexpr int kRounds = 5;

const char *const kBody = "Hello,\r\n\r\nthis is one of a thousand queued messages, each sent in "
                          "a session of its own.\r\n\r\nRegards\r\n";

// A program folder with the tables, one account on the sink and 1,000
// queued records; the queue working on them.
struct Program {
    std::string home;
    xb::Cursor queue, accounts, book, audit;
    TmsMessage message;
    TmsSMTP smtp;
    QuietWindow window;
    std::unique_ptr<TOutgoingQueue> out;

    bool Make()
    {
        char tmpl[] = "/tmp/benchoutgoing.XXXXXX";
        if (!::mkdtemp(tmpl))
            return false;
        home = tmpl;
        ::setenv("TARROW_HOME", home.c_str(), 1);
        ResetSettings();
        InitAppDir();
        InitDataDir();
        InitDocDirs();
        for (const TTableLayout *l : {&MailDataLayout(), &AccountDataLayout(), &AddBookLayout()})
            if (!CreateTableIfMissing(*l))
                return false;
        auto open = [](xb::Cursor &c, const char *table, int order) {
            c.SetDatabaseName(DataDir);
            c.SetTableName(table);
            c.Open();
            c.SetOrder(order);
        };
        open(queue, "maildata.dbf", MailOrderMsgId);
        open(accounts, "acctdata.dbf", AccountOrderName);
        open(book, "addbook.dbf", AddBookOrderShortcut);
        audit.SetDatabaseName(DataDir);
        audit.SetTableName("maildata.dbf");
        accounts.Append();
        accounts.Replace("ACCT_NAME", xb::xbCharacter, "Work");
        accounts.Replace("RET_ADD", xb::xbCharacter, "bench@example.org");
        accounts.Replace("REAL_NAME", xb::xbCharacter, "Bench Sender");
        accounts.Replace("SMTP_SERV", xb::xbCharacter,
                         "127.0.0.1:" + std::to_string(TheSink().port));
        accounts.Replace("SAVE_OUT", xb::xbLogical, true);
        accounts.Post();
        MainAccount = "Work";
        for (int i = 0; i < kRecords; ++i) {
            queue.Append();
            queue.Replace("STATUS", xb::xbInteger, int(stOutgoing));
            queue.Replace("MBOX", xb::xbCharacter, kOutgoing);
            queue.Replace("ACCOUNT", xb::xbCharacter, "Work");
            queue.Replace("NAME", xb::xbCharacter, "Sink <sink@example.org>");
            queue.Replace("SUBJECT", xb::xbCharacter, "A queued message");
            queue.Replace("REPLYTO", xb::xbCharacter, kNoSignature);
            queue.Replace("PROTECTED", xb::xbLogical, true);
            queue.Replace("NEXT_DATE", xb::xbCharacter, "Bench");
            queue.Post();
            queue.Replace("BODY", xb::xbMemo, kBody);
        }
        out = std::make_unique<TOutgoingQueue>(TOutgoingQueue::Tables{queue, accounts, book, audit},
                                               smtp, message, window);
        out->SmtpTimeOut = 30;
        return true;
    }
    // Every record due again.
    void Requeue()
    {
        for (std::uint32_t r = 1; r <= std::uint32_t(kRecords); ++r) {
            queue.Go(r);
            queue.Edit();
            queue.Replace("STATUS", xb::xbInteger, int(stOutgoing));
            queue.Replace("MBOX", xb::xbCharacter, kOutgoing);
            queue.Replace("DATE_TIME", xb::xbCharacter, "");
            queue.Post();
        }
    }
    // Sent records (all of them after a round that went well).
    int Sent()
    {
        int n = 0;
        for (std::uint32_t r = 1; r <= std::uint32_t(kRecords); ++r) {
            queue.Go(r);
            n += queue.GetInteger("STATUS") == stSent;
        }
        return n;
    }
    ~Program()
    {
        out.reset();
        for (xb::Cursor *c : {&queue, &accounts, &book, &audit})
            if (c->Active())
                c->Close();
        std::error_code ec;
        if (!home.empty())
            fs::remove_all(home, ec);
    }
};

// Made and freed by main(): the tables close before the engine's own
// statics go away.
Program *ProgramInUse = nullptr;

Program &TheProgram() { return *ProgramInUse; }

// One round: the whole queue sent; records per second (0 when not all
// were sent).
double OneRound()
{
    Program &p = TheProgram();
    p.Requeue();
    auto t = std::chrono::steady_clock::now();
    p.out->CheckOutgoing();
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - t;
    return p.Sent() == kRecords ? kRecords / d.count() : 0;
}

void BM_OutgoingQueue(benchmark::State &state)
{
    Program &p = TheProgram();
    for (auto _ : state) {
        state.PauseTiming();
        p.Requeue();
        state.ResumeTiming();
        p.out->CheckOutgoing();
    }
    if (p.Sent() != kRecords)
        state.SkipWithError("not every record was sent");
    state.counters["records_per_second"] = benchmark::Counter(
        static_cast<double>(kRecords), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OutgoingQueue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Python: the same messages built by the email package and sent by smtplib,
// each in a session of its own; prints messages per second.
const char kPythonScript[] = R"(
import smtplib, sys, time
from email.mime.text import MIMEText
from email.utils import formatdate, make_msgid, formataddr
port, count = int(sys.argv[1]), int(sys.argv[2])
body = 'Hello,\n\nthis is one of a thousand queued messages, each sent in a session of its own.\n\nRegards\n'
t = time.perf_counter()
for i in range(count):
    m = MIMEText(body, 'plain', 'us-ascii')
    m['From'] = formataddr(('Bench Sender', 'bench@example.org'))
    m['To'] = formataddr(('Sink', 'sink@example.org'))
    m['X-Mailer'] = 'Tarrow Beta1 97-0507a Fenwhistle Software, Inc.'
    m['X-Sender'] = 'Bench Sender'
    m['Subject'] = 'A queued message'
    m['Date'] = formatdate(localtime=True)
    m['Message-ID'] = make_msgid(domain='example.org')
    s = smtplib.SMTP('127.0.0.1', port)
    s.helo()
    s.send_message(m)
    s.quit()
print(count / (time.perf_counter() - t))
)";

double PythonRate(const std::string &script)
{
    return PythonFigure(script + " " + std::to_string(TheSink().port) + " " +
                        std::to_string(kRecords));
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!TheSink().Start()) {
        std::fprintf(stderr, "bench_outgoing: smtp-sink could not be started; nothing measured\n");
        return 0;
    }
    auto program = std::make_unique<Program>();
    ProgramInUse = program.get();
    if (!TheProgram().Make()) {
        std::fprintf(stderr, "bench_outgoing: the program folder could not be made\n");
        return 1;
    }
    SummaryReporter reporter("records_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::string script = TheProgram().home + "/send.py";
    std::ofstream(script) << kPythonScript;
    std::vector<double> ours, python;
    for (int round = 0; round < kRounds; ++round) {
        python.push_back(PythonRate(script));
        ours.push_back(OneRound());
    }
    const double q = Median(ours), py = Median(python);
    std::printf("\n%-60s %12s %8s\n", "1,000 queued messages, one SMTP session each", "messages/s",
                "ratio");
    std::printf("%-60s %12.0f\n", "outgoing queue: read, build, send, mark sent (median)", q);
    if (py > 0)
        std::printf("%-60s %12.0f %8.2f\n", "smtplib + email composing each message (median)", py,
                    q / py);
    std::printf("ratio = queue / Python\n");
    if (q > 0 && py > 0)
        std::printf("target at least as fast as Python: %s\n", q >= py ? "met" : "NOT met");
    std::fflush(stdout);
    program.reset();
    return 0;
}
