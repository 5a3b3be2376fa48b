// Compound index on a message table of 100,000 records: creating the seven
// message tags, opening the table with its index, 10,000 seeks of random
// message keys, and a filtered view walked in thread order; each against a
// plain sequential read of the table file in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "platform/xbase/cdx.h"
#include "platform/xbase/xbcursor.h"
#include "tests/platform/xbase/maildata_shape.h"

namespace {

constexpr int kRecords = 100000;
std::string gDir;
std::vector<std::string> gIds;

const char *kFolders[] = {"In Box", "In Box", "In Box", "Trash", "Sent Mail", "Outgoing", "Work"};

void Open(xb::Cursor &c, bool exclusive)
{
    c.SetDatabaseName(gDir);
    c.SetTableName("maildata");
    c.SetExclusive(exclusive);
    c.Open();
}

void BuildTable()
{
    xb::TableFile::Create(gDir + "/maildata.dbf", xbtest::MailFields());
    xb::Cursor c;
    Open(c, true);
    std::mt19937 rng(17);
    for (int i = 1; i <= kRecords; ++i) {
        std::string id =
            (i % 3 ? "WORK" : "HOME") + std::to_string(rng()) + "." + std::to_string(i);
        gIds.push_back(id);
        int topic = int(rng() % 20000);
        c.Append();
        c.Replace("STATUS", xb::xbInteger, i % 16);
        c.Replace("ACCOUNT", xb::xbCharacter, i % 3 ? "Work" : "Home");
        c.Replace("MBOX", xb::xbCharacter, kFolders[i % 7]);
        c.Replace("NAME", xb::xbCharacter,
                  "Sender " + std::to_string(i % 500) + " <s" + std::to_string(i) +
                      "@example.org>");
        c.Replace("SUBJECT", xb::xbCharacter,
                  (rng() % 3 ? "" : "Re: ") + std::string("Topic number ") + std::to_string(topic));
        c.Replace("DATE_TIME", xb::xbCharacter, "12/17/2026 4:05pm");
        c.Replace("MSG_ID", xb::xbCharacter, id);
        c.Replace("NEW", xb::xbLogical, true);
        c.Post();
    }
}

void BM_PlainReadTable(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadWhole(gDir + "/maildata.dbf"));
}
BENCHMARK(BM_PlainReadTable)->Unit(benchmark::kMillisecond);

void BM_CreateSevenTags(benchmark::State &state)
{
    for (auto _ : state) {
        std::filesystem::remove(gDir + "/maildata.cdx");
        xb::Cursor c;
        Open(c, true);
        for (auto &t : xbtest::kMailTags)
            c.IndexTag(t[0], t[1]);
    }
    state.counters["cdx_MB"] = double(std::filesystem::file_size(gDir + "/maildata.cdx")) / 1e6;
}
BENCHMARK(BM_CreateSevenTags)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_OpenTable(benchmark::State &state)
{
    for (auto _ : state) {
        xb::Cursor c;
        Open(c, false);
        benchmark::DoNotOptimize(c.OrderCount());
    }
}
BENCHMARK(BM_OpenTable)->Unit(benchmark::kMillisecond);

void BM_Seek10000(benchmark::State &state)
{
    xb::Cursor c;
    Open(c, false);
    c.SetOrder(1);
    std::mt19937 rng(5);
    int found = 0;
    for (auto _ : state) {
        found = 0;
        for (int i = 0; i < 10000; ++i)
            found += c.Seek(gIds[rng() % gIds.size()] + " ");
    }
    state.counters["found"] = found;
}
BENCHMARK(BM_Seek10000)->Unit(benchmark::kMillisecond);

void BM_ThreadOrderFilteredView(benchmark::State &state)
{
    xb::Cursor c;
    Open(c, false);
    c.SetOrder(7);
    std::size_t n = 0;
    for (auto _ : state) {
        c.Query("STATUS<13.and.mbox=\"In Box\"");
        n = 0;
        for (c.GoTop(); !c.Eof(); c.Skip())
            ++n;
    }
    state.counters["records"] = double(n);
}
BENCHMARK(BM_ThreadOrderFilteredView)->Unit(benchmark::kMillisecond);

// The same view in record order, for comparison.
void BM_RecordOrderFilteredView(benchmark::State &state)
{
    xb::Cursor c;
    Open(c, false);
    std::size_t n = 0;
    for (auto _ : state) {
        c.Query("STATUS<13.and.mbox=\"In Box\"");
        n = 0;
        for (c.GoTop(); !c.Eof(); c.Skip())
            ++n;
    }
    state.counters["records"] = double(n);
}
BENCHMARK(BM_RecordOrderFilteredView)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    char tmpl[] = "/tmp/bench-cdx-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    gDir = tmpl;
    BuildTable();
    benchmark::Initialize(&argc, argv);
    SecondsReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double plain = rep.seconds["BM_PlainReadTable"];
    if (plain > 0) {
        std::printf("\n%d records, table %.1f MB; plain sequential read of the table %.2f ms\n",
                    kRecords, double(std::filesystem::file_size(gDir + "/maildata.dbf")) / 1e6,
                    plain * 1e3);
        const char *names[][2] = {
            {"BM_CreateSevenTags", "creating the seven tags"},
            {"BM_OpenTable", "opening the table with its index"},
            {"BM_Seek10000", "10,000 seeks of random msg_id keys"},
            {"BM_ThreadOrderFilteredView", "filtered view walked in thread order"},
            {"BM_RecordOrderFilteredView", "(the same view walked in record order)"}};
        for (auto &n : names)
            if (rep.seconds.count(n[0]))
                std::printf("%s: %.2f ms = %.3f x plain read\n", n[1], rep.seconds[n[0]] * 1e3,
                            rep.seconds[n[0]] / plain);
    }
    std::filesystem::remove_all(gDir);
    return 0;
}
