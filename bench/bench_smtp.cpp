// Sending speed of the SMTP client: 1,000 small messages over one session
// to Postfix's smtp-sink on 127.0.0.1 (started here on a free port and
// stopped at the end), in messages per second, against Python's smtplib
// sending the same messages over one session to the same sink in the same
// run. The client writes each message with the mail text writer into its
// temporary file and sends it from there; smtplib is handed the finished
// text. Target: not slower than smtplib.
#include "mail/mssmtp.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int kMessages = 1000;

uint16_t FreePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = 0;
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

bool Accepts(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

// smtp-sink on 127.0.0.1, for the life of the program.
struct Sink {
    pid_t pid = -1;
    uint16_t port = 0;

    bool Start()
    {
        port = FreePort();
        std::string where = "127.0.0.1:" + std::to_string(port);
        std::vector<std::string> args = {"/usr/sbin/smtp-sink"};
        if (::geteuid() == 0) {
            args.push_back("-u");
            args.push_back("nobody");
        }
        args.push_back(where);
        args.push_back("100");
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            pid = -1;
            return false;
        }
        for (int i = 0; i < 100; ++i) {
            if (Accepts(port))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    ~Sink()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

Sink &TheSink()
{
    static Sink sink;
    return sink;
}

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
    state.counters["messages_per_second"] =
        benchmark::Counter(static_cast<double>(kMessages), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TmsSMTP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// smtplib over one session with the finished text; prints messages/s of the
// best of three runs.
const char kPythonScript[] = R"(
import smtplib, sys, time
port, path, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
with open(path, 'rb') as f:
    text = f.read()
best = 0.0
for _ in range(3):
    t = time.perf_counter()
    s = smtplib.SMTP('127.0.0.1', port)
    s.helo()
    for i in range(count):
        s.sendmail('bench@example.org', ['sink@example.org'], text)
    s.quit()
    best = max(best, count / (time.perf_counter() - t))
print(best)
)";

double PythonRate()
{
    TmsMessage message;
    Fill(message);
    TMemoryStream text;
    message.SaveToStream(text);
    char dir[] = "/tmp/benchsmtp.XXXXXX";
    if (!::mkdtemp(dir))
        return 0;
    const std::string script = std::string(dir) + "/send.py";
    const std::string data = std::string(dir) + "/message.eml";
    std::ofstream(script) << kPythonScript;
    std::ofstream(data, std::ios::binary) << text.Bytes();
    const char *py = std::getenv("TARROW_PYTHON");
    const std::string cmd = std::string(py ? py : "/usr/bin/python3") + " " + script + " " +
                            std::to_string(TheSink().port) + " " + data + " " + std::to_string(kMessages);
    double rate = 0;
    if (FILE *p = ::popen(cmd.c_str(), "r")) {
        if (std::fscanf(p, "%lf", &rate) != 1)
            rate = 0;
        ::pclose(p);
    }
    std::remove(script.c_str());
    std::remove(data.c_str());
    ::rmdir(dir);
    return rate;
}

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration)
                continue;
            const auto it = r.counters.find("messages_per_second");
            if (it != r.counters.end())
                rates[r.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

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
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double ours = reporter.rates["BM_TmsSMTP"];
    const double py = PythonRate();
    std::printf("\n%-48s %12s %10s\n", "1,000 small messages, one session", "messages/s", "x smtplib");
    if (ours > 0)
        std::printf("%-48s %12.0f %10.2f\n", "TmsSMTP (writer + temporary file + send)", ours, py > 0 ? ours / py : 0.0);
    if (py > 0)
        std::printf("%-48s %12.0f\n", "Python smtplib (finished text)", py);
    if (ours > 0 && py > 0)
        std::printf("target not slower than smtplib: %s\n", ours >= py ? "met" : "NOT met");
    return 0;
}
