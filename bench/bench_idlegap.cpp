// The longest pause of the idle hook (the window's event pump) while a large
// message goes out or comes in, in wall time: a 20 MB message sent through
// SMTP to Postfix's smtp-sink on 127.0.0.1 (a 20 MiB file as Base64, and a
// body of 20 MB of text lines), and a 200 MB message retrieved over POP3
// from a small server of this program's own on 127.0.0.1. The tests count
// the hook's calls against the work done; this is where the time goes.
//
// Each case runs several times; the figures are the medians over the runs
// of the longest gap (from the start to the first call, between calls and
// from the last call to the end), of the 99th percentile of the gaps and of
// the whole run's time, against the promise of about 50 ms, with the
// memcpy of the message's bytes in the same run as the baseline of the
// machine's speed just now.
#include "bench/benchmail.h"
#include "bench/benchsupport.h"
#include "mail/mspop3.h"
#include "mail/mssmtp.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace ms;
using namespace net;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;
constexpr double kPromiseMs = 50;

// The gaps of one run: the calls of the idle hook between start and end.
struct Gaps {
    std::vector<Clock::time_point> calls;
    Clock::time_point start, end;
    double LongestMs() const { return Percentile(1.0); }
    double Percentile(double p) const
    {
        std::vector<double> ms;
        auto last = start;
        for (auto t : calls) {
            ms.push_back(std::chrono::duration<double, std::milli>(t - last).count());
            last = t;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(end - last).count());
        std::sort(ms.begin(), ms.end());
        const auto at = static_cast<std::size_t>(p * static_cast<double>(ms.size() - 1) + 0.5);
        return ms[std::min(at, ms.size() - 1)];
    }
    double TotalMs() const { return std::chrono::duration<double, std::milli>(end - start).count(); }
};

struct Figures {
    std::vector<double> longest, p99, total, memcpyMs;
    std::size_t calls = 0;
};

void Print(const char *what, const Figures &f)
{
    const double longest = Median(f.longest);
    std::printf("%-44s %9.1f %9.1f %10.0f %9.1f %8zu  %s\n", what, longest, Median(f.p99),
                Median(f.total), Median(f.memcpyMs), f.calls,
                longest <= kPromiseMs ? "within 50 ms" : "OVER 50 ms");
}

// The time memcpy takes over size bytes just now, in milliseconds.
double MemcpyMs(std::size_t size)
{
    static std::string from(std::size_t(256) << 20, 'x'), to(from.size(), '\0');
    const std::size_t n = std::min(size, from.size());
    const auto t = Clock::now();
    for (std::size_t done = 0; done < size; done += n)
        std::memcpy(to.data(), from.data(), std::min(n, size - done));
    benchmark::DoNotOptimize(to.data());
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// ---------------------------------------------------------------- SMTP

void FillSmtp(TmsMessage &m, bool attachment)
{
    m.Sender().SetAddress("bench@example.org");
    m.Recipients().AddAddress("sink@example.org", "Sink");
    m.SetSubject("A large message");
    if (attachment) {
        m.Body().push_back("The file is attached.");
        auto item = std::make_unique<TmsAttItem>();
        item->SetFileName("big.bin");
        item->SetContentType("application/octet-stream");
        item->SetEncoding(aeBase64);
        item->Data().WriteString(RandomBytes(20u << 20));
        m.Attachments().Add(std::move(item));
    } else {
        const std::string line =
            "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.";
        for (std::size_t size = 0; size < 20000000; size += line.size() + 2)
            m.Body().push_back(line);
    }
}

Figures SendRuns(bool attachment)
{
    Figures f;
    TmsMessage message;
    FillSmtp(message, attachment);
    for (int run = 0; run < kRuns; ++run) {
        TmsSMTP smtp;
        smtp.Server = "127.0.0.1:" + std::to_string(benchmail::TheSink().port);
        smtp.TimeOut = 60;
        smtp.SetMailMessage(&message);
        Gaps g;
        g.calls.reserve(100000);
        smtp.OnIdle = [&g] { g.calls.push_back(Clock::now()); };
        g.start = Clock::now();
        smtp.SendMail();
        g.end = Clock::now();
        f.longest.push_back(g.LongestMs());
        f.p99.push_back(g.Percentile(0.99));
        f.total.push_back(g.TotalMs());
        f.calls = g.calls.size();
        f.memcpyMs.push_back(MemcpyMs(20000000));
    }
    return f;
}

// ---------------------------------------------------------------- POP3

// A POP3 server for one session that holds one message.
class OneMessageServer {
public:
    explicit OneMessageServer(std::string text) : text_(std::move(text))
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        socklen_t len = sizeof sa;
        if (::bind(listen_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
            ::listen(listen_, 1) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
            return;
        port_ = ntohs(sa.sin_port);
        wire_.reserve(text_.size() + text_.size() / 50 + 8);
        bool bol = true;
        for (char c : text_) {
            if (bol && c == '.')
                wire_ += '.';
            wire_ += c;
            bol = c == '\n';
        }
        wire_ += ".\r\n";
    }
    ~OneMessageServer()
    {
        if (thread_.joinable())
            thread_.join();
        ::close(listen_);
    }
    uint16_t Port() const { return port_; }
    void Serve()
    {
        thread_ = std::thread([this] {
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0)
                return;
            std::string in;
            auto send = [fd](const std::string &s) {
                for (std::size_t at = 0; at < s.size();) {
                    const ssize_t n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
                    if (n <= 0)
                        return;
                    at += static_cast<std::size_t>(n);
                }
            };
            const std::string size = std::to_string(text_.size());
            send("+OK ready\r\n");
            for (;;) {
                const std::size_t lf = in.find("\r\n");
                if (lf == std::string::npos) {
                    char buf[512];
                    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0)
                        break;
                    in.append(buf, static_cast<std::size_t>(n));
                    continue;
                }
                const std::string cmd = in.substr(0, lf);
                in.erase(0, lf + 2);
                if (cmd == "STAT" || cmd == "LIST 1")
                    send("+OK 1 " + size + "\r\n");
                else if (cmd == "TOP 1 1")
                    send("+OK\r\n" + text_.substr(0, text_.find("\r\n\r\n") + 4) + "body\r\n.\r\n");
                else if (cmd == "RETR 1") {
                    send("+OK\r\n");
                    send(wire_);
                } else if (cmd == "QUIT") {
                    send("+OK bye\r\n");
                    break;
                } else
                    send("+OK\r\n");
            }
            ::close(fd);
        });
    }

private:
    std::string text_, wire_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

std::string BigMessage()
{
    std::string t = "Message-ID: <big@example.org>\r\nSubject: big\r\nFrom: a@example.org\r\n\r\n";
    const std::string line =
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod.\r\n";
    t.reserve(200000000 + line.size());
    for (int i = 0; t.size() < 200000000; ++i)
        t += (i % 100 == 0 ? "." : "") + line;
    return t;
}

Figures RetrieveRuns()
{
    Figures f;
    const std::string text = BigMessage();
    for (int run = 0; run < kRuns; ++run) {
        OneMessageServer server(text);
        server.Serve();
        TmsRemotePOP pop;
        pop.Server = "127.0.0.1:" + std::to_string(server.Port());
        pop.UserName = "bench";
        pop.Password = "bench";
        pop.TimeOut = 60;
        pop.KeepConnected = true;
        pop.OnInfoUpdated = [&pop](TagSocket &) { pop.MarkForRetrieve(0); };
        std::size_t got = 0;
        pop.OnUserMessageSave = [&got](TagSocket &, int32_t, TMemoryStream &s) {
            got = static_cast<std::size_t>(s.Size());
        };
        Gaps g;
        g.calls.reserve(100000);
        pop.OnIdle = [&g] { g.calls.push_back(Clock::now()); };
        g.start = Clock::now();
        pop.OpenSession();
        pop.UpdateInfo();
        pop.TransferData();
        g.end = Clock::now();
        if (got != text.size())
            std::fprintf(stderr, "bench_idlegap: retrieved %zu bytes of %zu\n", got, text.size());
        f.longest.push_back(g.LongestMs());
        f.p99.push_back(g.Percentile(0.99));
        f.total.push_back(g.TotalMs());
        f.calls = g.calls.size();
        f.memcpyMs.push_back(MemcpyMs(text.size()));
    }
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf("%-44s %9s %9s %10s %9s %8s\n", "longest gap of the idle hook (median of 5)",
                "max ms", "p99 ms", "run ms", "memcpy", "calls");
    if (benchmail::TheSink().Start()) {
        Print("send 20 MB: a 20 MiB file as Base64", SendRuns(true));
        Print("send 20 MB: a body of text lines", SendRuns(false));
    } else {
        std::fprintf(stderr, "bench_idlegap: smtp-sink could not be started; no send measured\n");
    }
    Print("retrieve 200 MB over POP3", RetrieveRuns());
    std::printf("memcpy = the time memcpy takes over the message's bytes in the same run\n");
    return 0;
}
