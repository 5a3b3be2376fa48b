// Table engine on a message table of 100,000 records: appending, the In Box
// filter with its count, and reading a memo of every record, each against a
// plain sequential read of the same files in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "platform/xbase/xbcursor.h"
#include "tests/platform/xbase/maildata_shape.h"

namespace {

constexpr int kRecords = 100000;
// Set by main before the table is built; the benchmark functions get no argument but the state, so
// they find the files through it.
std::string gDir;
double gAppendSeconds = 0;

// Indexed by i % 7, so three records in seven land in the In Box.
const char *kFolders[] = {"In Box", "In Box", "In Box", "Trash", "Sent Mail", "Outgoing", "Work"};

// Creates the table, then times only the appending: creating and opening come before the clock
// starts, and the cursor is destroyed after it stops.
void BuildTable()
{
    xb::TableFile::Create(gDir + "/maildata.dbf", xbtest::MailFields());
    xb::Cursor c;
    c.SetDatabaseName(gDir);
    c.SetTableName("maildata");
    c.Open();
    auto start = std::chrono::steady_clock::now();
    std::string header =
        "Received: from mail.example.org\r\nFrom: someone@example.org\r\nSubject: hello\r\n";
    for (int i = 1; i <= kRecords; ++i) {
        c.Append();
        c.Replace("STATUS", xb::xbInteger, i % 16);
        c.Replace("ACCOUNT", xb::xbCharacter, i % 3 ? "Work" : "Home");
        c.Replace("MBOX", xb::xbCharacter, kFolders[i % 7]);
        c.Replace("NAME", xb::xbCharacter,
                  "Sender " + std::to_string(i % 500) + " <s" + std::to_string(i) +
                      "@example.org>");
        c.Replace("SUBJECT", xb::xbCharacter, "Message number " + std::to_string(i));
        c.Replace("DATE_TIME", xb::xbCharacter, "12/17/2026 4:05pm");
        // The product differs for each record, and its largest value, 791,900,000, still fits a
        // 32-bit int.
        c.Replace("MSG_ID", xb::xbCharacter, "WORK" + std::to_string(i * 7919));
        c.Replace("NEW", xb::xbLogical, true);
        c.Post();
        c.Replace("HEADER", xb::xbMemo, header);
        // Bodies run from 302 to 1,001 bytes with the line end, so memo lengths vary from record
        // to record: i = 700 gives 302, i = 699 gives 1,001.
        c.Replace("BODY", xb::xbMemo, std::string(300 + i % 700, 'b') + "\r\n");
    }
    gAppendSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PlainReadTable(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadWhole(gDir + "/maildata.dbf"));
}
BENCHMARK(BM_PlainReadTable)->Unit(benchmark::kMillisecond);

// The yardstick for work that touches both files, which is appending and reading memos; the filter
// is compared with the table file alone.
void BM_PlainReadTableAndMemos(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadWhole(gDir + "/maildata.dbf"));
        benchmark::DoNotOptimize(ReadWhole(gDir + "/maildata.fpt"));
    }
}
BENCHMARK(BM_PlainReadTableAndMemos)->Unit(benchmark::kMillisecond);

void BM_InBoxFilterCount(benchmark::State &state)
{
    xb::Cursor c;
    c.SetDatabaseName(gDir);
    c.SetTableName("maildata");
    c.Open();
    std::uint32_t n = 0;
    for (auto _ : state) {
        // The query is set anew in each pass, so filtering and counting are timed together.
        // Statuses 0 to 12 are 13 of 16 values and the In Box is 3 of 7 folders, which makes 39
        // records in every 112, or 34,820 in the whole table.
        c.Query("STATUS<13.and.mbox=\"In Box\"");
        n = c.QueryRecCount();
        benchmark::DoNotOptimize(n);
    }
    state.counters["matches"] = n;
}
BENCHMARK(BM_InBoxFilterCount)->Unit(benchmark::kMillisecond);

void BM_MemoReadEveryRecord(benchmark::State &state)
{
    xb::Cursor c;
    c.SetDatabaseName(gDir);
    c.SetTableName("maildata");
    c.Open();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Starting from zero each pass keeps the counter at the size of one walk through the
        // table, however many passes run. The bodies written add up to 65,120,600 bytes.
        bytes = 0;
        for (c.GoTop(); !c.Eof(); c.Skip())
            bytes += c.GetMemo("BODY").size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["memo_bytes"] = double(bytes);
}
BENCHMARK(BM_MemoReadEveryRecord)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/bench-xbase-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    gDir = tmpl;
    // Has to come before the benchmarks run, as they open the finished files. The table is built
    // even if a filter selects none of them.
    BuildTable();
    benchmark::Initialize(&argc, argv);
    SecondsReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    // A benchmark that did not run reads as 0 here, and the check below then skips the summary,
    // which divides by both baselines.
    double plain = rep.seconds["BM_PlainReadTable"];
    double plainAll = rep.seconds["BM_PlainReadTableAndMemos"];
    if (plain > 0 && plainAll > 0) {
        std::printf("\n%d records, table %.1f MB, memo file %.1f MB\n", kRecords,
                    double(std::filesystem::file_size(gDir + "/maildata.dbf")) / 1e6,
                    double(std::filesystem::file_size(gDir + "/maildata.fpt")) / 1e6);
        std::printf("append: %.0f records/s, %.2f s = %.1f x plain read of both files\n",
                    kRecords / gAppendSeconds, gAppendSeconds, gAppendSeconds / plainAll);
        // Tested with count because a filter may have left this benchmark out while both baselines
        // ran. Seconds become milliseconds in the output: 0.030 against a plain read of 0.012
        // prints 30.0 ms and 2.50 x.
        if (rep.seconds.count("BM_InBoxFilterCount"))
            std::printf("filter STATUS<13.and.mbox=\"In Box\" with count: %.1f ms = %.2f x plain "
                        "read of the table (target <= 3)\n",
                        rep.seconds["BM_InBoxFilterCount"] * 1e3,
                        rep.seconds["BM_InBoxFilterCount"] / plain);
        if (rep.seconds.count("BM_MemoReadEveryRecord"))
            std::printf("memo read of every record: %.1f ms = %.2f x plain read of both files\n",
                        rep.seconds["BM_MemoReadEveryRecord"] * 1e3,
                        rep.seconds["BM_MemoReadEveryRecord"] / plainAll);
    }
    // The cursors were locals of the functions above and are gone by now, so the folder goes last,
    // after file_size has read from it.
    std::filesystem::remove_all(gDir);
    return 0;
}
