// A check of 1,000 messages of about 4 KB from the private Dovecot of
// scripts/mailservers.sh (run through scripts/bench.sh) into a scratch
// mail database: the check driver lists, screens, retrieves, files and
// deletes every message. The baseline in the same run is Python's poplib
// fetching (LIST, RETR, DELE) the same messages without filing them; a
// second baseline sends the check's own commands (three times as many)
// with poplib. Each case reports messages per second; the ratio lines at
// the end compare the check with both (the target is at least 0.5 of the
// plain fetch).
#include "app/checkmail.h"
#include "app/database.h"
#include "app/helpers.h"
#include "app/settings.h"
#include "bench/benchmail.h"
#include "bench/benchwindow.h"
#include "mail/mspop3.h"
#include "platform/xbase/xbcursor.h"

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

namespace fs = std::filesystem;

namespace {

using benchmail::Env;

// The fourth test user's mailbox (the first is the POP3 benchmark's).
const Env &GetEnv()
{
    static const Env e = benchmail::ServerEnv(3);
    return e;
}

// count messages of about size bytes.
int64_t Fill(int count, std::size_t size)
{
    const std::string line =
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod.\n";
    return benchmail::FillMaildir(GetEnv(), count, [&](int i) {
        std::string text = "Message-ID: <check-" + std::to_string(i) +
                           "@example.org>\nSubject: check " + std::to_string(i) +
                           "\nFrom: Ann <a@example.org>\nDate: Tue, 3 Mar 2026 09:15:00 +0100\n\n";
        while (text.size() < size)
            text += line;
        return text;
    });
}

std::size_t MaildirCount() { return benchmail::MaildirCount(GetEnv()); }

std::map<std::string, double> g_rate;

void BM_Check_Tarrow_1000x4KB(benchmark::State &state)
{
    const Env &e = GetEnv();
    if (!e.ok) {
        state.SkipWithError("mail servers not running: use scripts/bench.sh");
        return;
    }
    for (auto _ : state) {
        char tmpl[] = "/tmp/tarrow-bench-check-XXXXXX";
        if (!::mkdtemp(tmpl)) {
            state.SkipWithError("mkdtemp failed");
            return;
        }
        const std::string root = tmpl;
        ::setenv("TARROW_HOME", (root + "/home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/cfg").c_str(), 1);
        ResetSettings();
        InitAppDir();
        InitDataDir();
        InitDocDirs();
        InitAttachDir();
        LoadPasswordKey();
        StartTables(true);
        xb::Cursor list, accounts, filing;
        for (xb::Cursor *c : {&list, &accounts}) {
            c->SetDatabaseName(DataDir);
            c->SetTableName(c == &list ? "maildata.dbf" : "acctdata.dbf");
            c->Open();
        }
        accounts.SetOrder(AccountOrderName);
        accounts.Append();
        accounts.Replace("ACCT_NAME", xb::xbCharacter, "Bench");
        accounts.Replace("USER_ID", xb::xbCharacter, e.user);
        accounts.Replace("POP3_SERV", xb::xbCharacter, e.server);
        accounts.Replace("POP3_PORT", xb::xbInteger, 110);
        accounts.Replace("PASSWORD", xb::xbCharacter, ScrambleStr(e.password, PasswordKey));
        accounts.Post();
        filing.SetDatabaseName(DataDir);
        filing.SetTableName("maildata.dbf");
        ms::TmsRemotePOP pop;
        QuietWindow window;
        TCheckMail check(TCheckMail::Tables{list, accounts, filing}, pop, window);
        check.BasePopTimeout = 60;
        const int count = 1000;
        Fill(count, 4096);

        const auto t0 = std::chrono::steady_clock::now();
        check.Run(TCheckSource::CheckButton, {"Bench"}, 1);
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::uint32_t filed = list.Active() ? (list.Query(""), list.Count()) : 0;
        if (filed != std::uint32_t(count) || MaildirCount() != 0)
            state.SkipWithError(("filed " + std::to_string(filed) + ": " + window.status).c_str());
        state.SetIterationTime(secs);
        state.counters["msgs_per_s"] = count / secs;
        g_rate["tarrow"] = count / secs;
        list.Close();
        accounts.Close();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
}

// Python's poplib on the same 1,000 messages: `loop` is the Python text that
// fetches and deletes them (p is the session, n the count).
void RunPoplib(benchmark::State &state, const std::string &key, const std::string &loop)
{
    const Env &e = GetEnv();
    if (!e.ok) {
        state.SkipWithError("mail servers not running: use scripts/bench.sh");
        return;
    }
    for (auto _ : state) {
        Fill(1000, 4096);
        std::string script = "import os,poplib,sys,time\n"
                             "t=time.perf_counter()\n"
                             "p=poplib.POP3('127.0.0.1'," +
                             std::to_string(e.port) +
                             ",timeout=60)\n"
                             "p.user(sys.argv[1]);p.pass_(os.environ['TARROW_MAIL_PASSWORD'])\n"
                             "n=p.stat()[0]\n" +
                             loop +
                             "p.quit()\n"
                             "print(time.perf_counter()-t, n)\n";
        std::string path = "/tmp/tarrow-bench-check-poplib-" + std::to_string(::getpid()) + ".py";
        std::ofstream(path) << script;
        std::string cmd = "/usr/bin/python3 " + path + " " + e.user;
        FILE *f = ::popen(cmd.c_str(), "r");
        double secs = 0;
        long long n = 0;
        if (!f || std::fscanf(f, "%lf %lld", &secs, &n) != 2 || secs <= 0 || n != 1000) {
            if (f)
                ::pclose(f);
            state.SkipWithError("poplib run failed");
            return;
        }
        ::pclose(f);
        fs::remove(path);
        state.SetIterationTime(secs);
        state.counters["msgs_per_s"] = 1000 / secs;
        g_rate[key] = 1000 / secs;
    }
}

// The plain fetch: LIST, RETR and DELE for each message.
void BM_Check_Poplib_1000x4KB(benchmark::State &state)
{
    RunPoplib(state, "poplib",
              "for i in range(1,n+1):\n"
              "  p.list(i);r=p.retr(i);p.dele(i)\n");
}

// The check's own exchange: LIST and TOP for each message while listing,
// then for each message LIST and TOP (verified), LIST and RETR, LIST and
// TOP (verified again), DELE. It shows what the filing and the client cost
// over the commands themselves.
void BM_Check_PoplibSameExchange_1000x4KB(benchmark::State &state)
{
    RunPoplib(state, "poplib-same",
              "for i in range(1,n+1):\n"
              "  p.list(i);p.top(i,1)\n"
              "for i in range(1,n+1):\n"
              "  p.list(i);p.top(i,1);p.list(i);r=p.retr(i);p.list(i);p.top(i,1);p.dele(i)\n");
}

} // namespace

BENCHMARK(BM_Check_Tarrow_1000x4KB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Check_Poplib_1000x4KB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Check_PoplibSameExchange_1000x4KB)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto a = g_rate.find("tarrow"), b = g_rate.find("poplib");
    if (a != g_rate.end() && b != g_rate.end())
        std::printf("ratio check filed/poplib fetched (1000 messages of 4 KB): %.2f (target 0.5)\n",
                    a->second / b->second);
    auto c = g_rate.find("poplib-same");
    if (a != g_rate.end() && c != g_rate.end())
        std::printf("ratio check filed/poplib with the same commands: %.2f\n",
                    a->second / c->second);
    return 0;
}
