// Sending speed of the SMTP client: 1,000 small messages over one session
// to Postfix's smtp-sink on 127.0.0.1 (started here on a free port and
// stopped at the end), in messages per second, against Python's smtplib
// sending the same messages over one session to the same sink in the same
// run, sessions of both taken in turns. The client writes each message
// with the mail text writer into a new temporary file and sends it from
// there. Python runs twice: building each message with its email package
// before smtplib sends it (what a mail client does, the baseline of the
// target), and handing smtplib the finished text (the protocol alone).
// Target: not slower than smtplib.
#include "mail/mssmtp.h"

#include "bench/benchmail.h"
#include "bench/benchsupport.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ms;
using namespace net;

namespace {

using benchmail::TheSink;

constexpr int kMessages = 1000;

void Fill(TmsMessage &m)
{
    m.Sender().SetAddress("bench@example.org");
    m.Sender().SetName("Bench Sender");
    m.Recipients().AddAddress("sink@example.org", "Sink");
    m.SetSubject("A small message");
    m.Body().push_back("Hello,");
    m.Body().push_back("");
    m.Body().push_back("this is one of a thousand small messages sent over one session.");
    m.Body().push_back("");
    m.Body().push_back("Regards");
}

void BM_TmsSMTP(benchmark::State &state)
{
    TmsMessage message;
    Fill(message);
    TmsSMTP smtp;
    smtp.Server = "127.0.0.1:" + std::to_string(TheSink().port);
    smtp.TimeOut = 30;
    smtp.SetMailMessage(&message);
    for (auto _ : state) {
        smtp.OpenSession();
        for (int i = 0; i < kMessages; ++i)
            smtp.SendMessage();
        smtp.CloseSession();
    }
    state.counters["messages_per_second"] = benchmark::Counter(
        static_cast<double>(kMessages), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TmsSMTP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The part of each send that happens before the network: the temporary
// file created, the mail text written into it, the file erased.
void BM_PrepareOnly(benchmark::State &state)
{
    TmsMessage message;
    Fill(message);
    for (auto _ : state) {
        for (int i = 0; i < kMessages; ++i) {
            TTempFileStream stream;
            message.SaveToStream(stream);
        }
    }
    state.counters["messages_per_second"] = benchmark::Counter(
        static_cast<double>(kMessages), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PrepareOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// smtplib over one session; prints messages/s. Mode "text" hands smtplib
// the finished text (the protocol alone); mode "compose" builds each
// message with the email package first (From, To, Subject, Date,
// Message-ID, the text), as a Python mail client would.
const char kPythonScript[] = R"(
import smtplib, sys, time
from email.mime.text import MIMEText
from email.utils import formatdate, make_msgid, formataddr
port, path, count, mode = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
with open(path, 'rb') as f:
    text = f.read()
body = 'Hello,\n\nthis is one of a thousand small messages sent over one session.\n\nRegards\n'
t = time.perf_counter()
s = smtplib.SMTP('127.0.0.1', port)
s.helo()
for i in range(count):
    if mode == 'compose':
        m = MIMEText(body, 'plain', 'us-ascii')
        m['From'] = formataddr(('Bench Sender', 'bench@example.org'))
        m['To'] = formataddr(('Sink', 'sink@example.org'))
        m['Subject'] = 'A small message'
        m['Date'] = formatdate(localtime=True)
        m['Message-ID'] = make_msgid(domain='example.org')
        s.send_message(m)
    else:
        s.sendmail('bench@example.org', ['sink@example.org'], text)
s.quit()
print(count / (time.perf_counter() - t))
)";

// The script and the finished text in a folder of their own, for the life
// of the program.
struct PythonFiles {
    std::string dir, script, data;
    PythonFiles()
    {
        char tmpl[] = "/tmp/benchsmtp.XXXXXX";
        if (!::mkdtemp(tmpl))
            return;
        dir = tmpl;
        script = dir + "/send.py";
        data = dir + "/message.eml";
        TmsMessage message;
        Fill(message);
        TMemoryStream text;
        message.SaveToStream(text);
        std::ofstream(script) << kPythonScript;
        std::ofstream(data, std::ios::binary) << text.Bytes();
    }
    ~PythonFiles()
    {
        if (dir.empty())
            return;
        std::remove(script.c_str());
        std::remove(data.c_str());
        ::rmdir(dir.c_str());
    }
};

double PythonRate(const PythonFiles &files, const char *mode)
{
    if (files.dir.empty())
        return 0;
    return PythonFigure(files.script + " " + std::to_string(TheSink().port) + " " + files.data +
                        " " + std::to_string(kMessages) + " " + mode);
}

constexpr int kRounds = 7;

// One session of kMessages sends; messages per second.
double OneSession()
{
    TmsMessage message;
    Fill(message);
    TmsSMTP smtp;
    smtp.Server = "127.0.0.1:" + std::to_string(TheSink().port);
    smtp.TimeOut = 30;
    smtp.SetMailMessage(&message);
    auto t = std::chrono::steady_clock::now();
    smtp.OpenSession();
    for (int i = 0; i < kMessages; ++i)
        smtp.SendMessage();
    smtp.CloseSession();
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - t;
    return kMessages / d.count();
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!TheSink().Start()) {
        std::fprintf(stderr, "bench_smtp: smtp-sink could not be started; nothing measured\n");
        return 0;
    }
    SummaryReporter reporter("messages_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    double ours = 0;
    for (const auto &[name, rate] : reporter.rates)
        if (name.rfind("BM_TmsSMTP", 0) == 0)
            ours = rate;
    // The machine's load changes while the benchmark runs: the ratios come
    // from sessions of the three clients taken in turns, median of each.
    PythonFiles files;
    std::vector<double> oursRuns, textRuns, composeRuns;
    for (int round = 0; round < kRounds; ++round) {
        textRuns.push_back(PythonRate(files, "text"));
        oursRuns.push_back(OneSession());
        composeRuns.push_back(PythonRate(files, "compose"));
    }
    const double turns = Median(oursRuns), text = Median(textRuns), compose = Median(composeRuns);

    std::printf("\n%-52s %12s %10s\n", "1,000 small messages over one session", "messages/s",
                "ratio");
    if (ours > 0)
        std::printf("%-52s %12.0f\n", "TmsSMTP, benchmark run", ours);
    std::printf("%-52s %12.0f\n", "TmsSMTP, taken in turns (median)", turns);
    if (compose > 0)
        std::printf("%-52s %12.0f %10.2f\n", "smtplib + email composing each message (median)",
                    compose, turns / compose);
    if (text > 0)
        std::printf("%-52s %12.0f %10.2f\n", "smtplib with the finished text (median)", text,
                    turns / text);
    std::printf("ratio = TmsSMTP / Python; TmsSMTP writes each message into a new temporary file "
                "and sends it\n");
    if (turns > 0 && compose > 0)
        std::printf("target not slower than smtplib (composing): %s\n",
                    turns >= compose ? "met" : "NOT met");
    if (turns > 0 && text > 0)
        std::printf("not slower than smtplib with the finished text: %s\n",
                    turns >= text ? "yes" : "no");
    return 0;
}
