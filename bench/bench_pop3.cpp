// Retrieving and deleting mail from the private Dovecot of
// scripts/mailservers.sh (run through scripts/bench.sh, which starts it):
// 1,000 messages of about 4 KB and 10 of about 5 MB, with TmsRemotePOP and,
// as the baseline in the same run, with Python's poplib. Each case reports
// messages per second and MB/s; the poplib cases report the same, and the
// ratio lines at the end compare the two.
#include "bench/benchmail.h"
#include "mail/mspop3.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace ms;
using namespace net;

namespace fs = std::filesystem;

namespace {

using benchmail::Env;

const Env &GetEnv()
{
    // Initialised on the first call and kept for the whole run, so every case sees the same server
    // settings and skips on the same condition.
    static const Env e = benchmail::ServerEnv(0);
    return e;
}

// count messages of about size bytes (some lines start with a dot).
int64_t Fill(int count, std::size_t size)
{
    // With its line break this is 73 bytes, so a text ends at most 73 bytes above size (the last
    // line may carry a dot).
    const std::string line =
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod.\n";
    return benchmail::FillMaildir(GetEnv(), count, [&](int i) {
        std::string text = "Message-ID: <bench-" + std::to_string(i) +
                           "@example.org>\nSubject: bench " + std::to_string(i) +
                           "\nFrom: a@example.org\n\n";
        // A dot goes in front when the length so far divides by 7. A dotted line adds 74 bytes
        // (remainder 4) and the plain one after it 73 (remainder 3), so once the first dot falls,
        // every second line has one. POP3 doubles a leading dot on the wire, so these lines make
        // the client undo that.
        while (text.size() < size)
            text += (text.size() % 7 == 0 ? "." : "") + line;
        return text;
    });
}

// Filled by Report and read by main after the run; a case that was skipped or filtered out has no
// entry.
std::map<std::string, double> g_rate; // messages per second by case

// Called once per iteration with seconds above zero. The counters and the g_rate entry are
// overwritten each time, so they show the last iteration, while the library averages the time over
// all of them.
void Report(benchmark::State &state, const std::string &key, int count, int64_t bytes,
            double seconds)
{
    state.SetIterationTime(seconds);
    state.counters["msgs_per_s"] = count / seconds;
    state.counters["MB_per_s"] = static_cast<double>(bytes) / 1e6 / seconds;
    g_rate[key] = count / seconds;
}

void RunTarrow(benchmark::State &state, int count, std::size_t size)
{
    const Env &e = GetEnv();
    if (!e.ok) {
        state.SkipWithError("mail servers not running: use scripts/bench.sh");
        return;
    }
    for (auto _ : state) {
        // Each pass deletes what it retrieves, so the mailbox is filled again every time, before
        // the clock starts.
        int64_t bytes = Fill(count, size);
        TmsRemotePOP pop;
        pop.Server = e.server;
        pop.UserName = e.user;
        pop.Password = e.password;
        pop.TimeOut = 60;
        int64_t got = 0;
        // Only the sizes are added up, so no storing of messages enters the time.
        pop.OnUserMessageSave = [&](TagSocket &, int32_t, TMemoryStream &s) { got += s.Size(); };
        auto t0 = std::chrono::steady_clock::now();
        pop.OpenSession();
        // Indexes start at 0 here, at 1 in the poplib script. Deleting inside the loop does not
        // shift them: POP3 only marks a message and keeps the numbering until the session ends.
        for (int i = 0; i < pop.MessageCount; ++i) {
            pop.RetrieveMessage(i);
            pop.DeleteMessage(i);
        }
        // Timed as well, because a POP3 server removes the marked messages at QUIT; the script's
        // clock likewise stops after p.quit().
        pop.CloseSession();
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (got < bytes)
            state.SkipWithError("retrieved less than was delivered");
        Report(state, "tarrow/" + std::to_string(size), count, bytes, secs);
    }
}

// The same loop (LIST, RETR, DELE for every message, then QUIT) in poplib;
// the script prints its own time so that start-up is not counted.
void RunPoplib(benchmark::State &state, int count, std::size_t size)
{
    const Env &e = GetEnv();
    if (!e.ok) {
        state.SkipWithError("mail servers not running: use scripts/bench.sh");
        return;
    }
    for (auto _ : state) {
        int64_t bytes = Fill(count, size);
        // The clock starts after the imports but before the connection, as in RunTarrow. The
        // password comes from the environment the child inherits; without that variable the script
        // stops before printing.
        std::string script = "import os,poplib,sys,time\n"
                             "t=time.perf_counter()\n"
                             "p=poplib.POP3('127.0.0.1'," +
                             std::to_string(e.port) +
                             ",timeout=60)\n"
                             "p.user(sys.argv[1]);p.pass_(os.environ['TARROW_MAIL_PASSWORD'])\n"
                             "n=p.stat()[0];got=0\n"
                             "for i in range(1,n+1):\n"
                             "  p.list(i);r=p.retr(i);got+=r[2];p.dele(i)\n"
                             "p.quit()\n"
                             "print(time.perf_counter()-t, got)\n";
        std::string path = "/tmp/tarrow-bench-poplib-" + std::to_string(::getpid()) + ".py";
        // The temporary stream closes at the end of this statement, so the script is fully on disk
        // before Python opens it.
        std::ofstream(path) << script;
        std::string cmd = "/usr/bin/python3 " + path + " " + e.user;
        FILE *f = ::popen(cmd.c_str(), "r");
        double secs = 0;
        long long got = 0;
        // Both figures must parse; a script that fails prints neither. A time of zero is refused
        // because Report divides by it.
        if (!f || std::fscanf(f, "%lf %lld", &secs, &got) != 2 || secs <= 0) {
            if (f)
                ::pclose(f);
            state.SkipWithError("poplib run failed");
            return;
        }
        ::pclose(f);
        fs::remove(path);
        Report(state, "poplib/" + std::to_string(size), count, bytes, secs);
    }
}

void BM_Pop3_Tarrow_1000x4KB(benchmark::State &s) { RunTarrow(s, 1000, 4096); }
void BM_Pop3_Poplib_1000x4KB(benchmark::State &s) { RunPoplib(s, 1000, 4096); }
void BM_Pop3_Tarrow_10x5MB(benchmark::State &s) { RunTarrow(s, 10, 5u << 20); }
void BM_Pop3_Poplib_10x5MB(benchmark::State &s) { RunPoplib(s, 10, 5u << 20); }

} // namespace

// Manual time keeps the mailbox filling out of the result and lets the poplib cases use the
// script's own figure.
BENCHMARK(BM_Pop3_Tarrow_1000x4KB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pop3_Poplib_1000x4KB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pop3_Tarrow_10x5MB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pop3_Poplib_10x5MB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // These must match the keys built from size in the Run functions: 4096 and 5u << 20, which is
    // 5242880.
    for (const std::string &size : {std::string("4096"), std::to_string(5u << 20)}) {
        auto a = g_rate.find("tarrow/" + size), b = g_rate.find("poplib/" + size);
        // A ratio needs both cases of a size; above 1 means TmsRemotePOP handled more messages per
        // second.
        if (a != g_rate.end() && b != g_rate.end())
            std::printf("ratio tarrow/poplib (messages of %s bytes): %.2f\n", size.c_str(),
                        a->second / b->second);
    }
    return 0;
}
