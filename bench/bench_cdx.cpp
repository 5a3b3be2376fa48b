// Compound index on a message table of 100,000 records: creating the seven
// message tags, opening the table with its index, 10,000 seeks of random
// message keys, and a filtered view walked in thread order; each against a
// plain sequential read of the table file in the same run. Then the same
// messages appended one by one to a table that has its tags, as mail comes
// in, and how full the pages of each tag are: the leaves (bytes in use of
// the 488 after the page header) and the interior pages (keys of the most
// a page takes), against the same tags built in one pass.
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
// Scratch folder that main creates before anything else and removes at the end; the benchmarks
// keep their tables in it.
std::string gDir;
// The MSG_ID of each record in the main table, filled by BuildTable, so that BM_Seek10000 can draw
// keys that exist.
std::vector<std::string> gIds;

// The pages of every tag of an index file.
struct TagPages {
    // One tag's page counts, with sums over its pages from which the two fill ratios (0 to 1) are
    // worked out. A tag without pages of a kind gives 0 instead of a division by zero.
    std::string name;
    std::size_t leaves = 0, interiors = 0;
    double leafBytes = 0, interiorKeys = 0; // in use, summed
    double LeafFill() const { return leaves ? leafBytes / (488.0 * double(leaves)) : 0; }
    double InteriorFill(int keyLength) const
    {
        // The inner division is meant to be whole: a page has 500 bytes after its 12-byte header,
        // and an entry takes the key and 8 bytes more. A 10-byte key gives 500 / 18 = 27 entries,
        // so two pages with 27 keys between them are half full.
        return interiors ? interiorKeys / (double(500 / (keyLength + 8)) * double(interiors)) : 0;
    }
    int keyLength = 0;
};

// Takes each tag's root and key length from CdxFile, then walks the raw bytes of the file level by
// level, from the root down to the leaves, counting pages and what they hold.
std::vector<TagPages> PagesOfTags(const std::string &cdx)
{
    const std::string bytes = [&] {
        std::string b;
        FILE *in = std::fopen(cdx.c_str(), "rb");
        if (!in)
            return b;
        char buf[1 << 16];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
            b.append(buf, n);
        std::fclose(in);
        return b;
    }();
    // The page header's numbers are little-endian, while be32 reads the big-endian page offsets in
    // interior entries. The uint8_t casts keep bytes from 0x80 up from being sign-extended.
    auto u16 = [&](std::size_t at) {
        return unsigned(std::uint8_t(bytes[at])) | unsigned(std::uint8_t(bytes[at + 1])) << 8;
    };
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(bytes[at])) << 24 |
               std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
               std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint8_t(bytes[at + 3]);
    };
    std::vector<TagPages> out;
    xb::CdxFile file(cdx, xb::OpenMode::ReadOnly, false);
    for (const xb::CdxTag &t : file.Tags()) {
        TagPages p;
        p.name = t.name;
        p.keyLength = t.keyLength;
        std::vector<std::uint32_t> level{t.root};
        while (!level.empty()) {
            std::vector<std::uint32_t> next;
            for (std::uint32_t off : level) {
                // Skips an offset whose 512-byte page would reach past the end of the file. The
                // sum is made in size_t, so a large 32-bit offset does not wrap.
                if (std::size_t(off) + 512 > bytes.size())
                    continue;
                const unsigned keys = u16(off + 2);
                // Bit 2 of the attributes marks a leaf.
                if (u16(off) & 2) {
                    ++p.leaves;
                    // The word at 12 holds the leaf's free bytes, so 100 free means 388 in use.
                    p.leafBytes += 488.0 - u16(off + 12);
                } else {
                    ++p.interiors;
                    p.interiorKeys += keys;
                    // The child's offset is the last 4 bytes of each entry. With a 10-byte key,
                    // entry 1 starts at 12 + 18 = 30 and its child offset at 44.
                    for (unsigned i = 0; i < keys; ++i)
                        next.push_back(be32(off + 12 + i * (t.keyLength + 8) + t.keyLength + 4));
                }
            }
            // Leaves add nothing to next, so the walk ends after the lowest level.
            level = std::move(next);
        }
        out.push_back(p);
    }
    return out;
}

// Left behind by BM_CreateSevenTags and BM_GrowSevenTags for the page table that main prints;
// either stays empty when its benchmark did not run.
std::vector<TagPages> gBuilt, gGrown;
double gBuiltMB = 0, gGrownMB = 0;

// Picked by i % 7, so three of every seven messages are in the In Box.
const char *kFolders[] = {"In Box", "In Box", "In Box", "Trash", "Sent Mail", "Outgoing", "Work"};

void Open(xb::Cursor &c, bool exclusive)
{
    c.SetDatabaseName(gDir);
    c.SetTableName("maildata");
    c.SetExclusive(exclusive);
    c.Open();
}

// Appends the messages of the benchmark (the same every run) to the table
// in folder dir, opened exclusively.
void AppendMessages(const std::string &dir, bool keepIds)
{
    xb::Cursor c;
    c.SetDatabaseName(dir);
    c.SetTableName("maildata");
    c.SetExclusive(true);
    c.Open();
    // The fixed seed makes the built and the grown table hold the same messages. Each draw moves
    // the sequence on, so adding, dropping or reordering an rng() call changes all the data after
    // it.
    std::mt19937 rng(17);
    for (int i = 1; i <= kRecords; ++i) {
        // The number at the end keeps ids distinct even if the random part repeats; message 3 gets
        // "HOME", the random number and ".3".
        std::string id =
            (i % 3 ? "WORK" : "HOME") + std::to_string(rng()) + "." + std::to_string(i);
        // Off for the grown table, whose ids are the same and would otherwise be listed twice.
        if (keepIds)
            gIds.push_back(id);
        int topic = int(rng() % 20000);
        c.Append();
        // Values 0 to 12 pass the views' STATUS<13, that is 13 of 16. Together with the folder
        // that selects 39 of every 112 messages in a row, about 34,800 in all.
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

// Creates the table without tags; BM_CreateSevenTags adds the index later.
void BuildTable()
{
    xb::TableFile::Create(gDir + "/maildata.dbf", xbtest::MailFields());
    AppendMessages(gDir, true);
}

void BM_PlainReadTable(benchmark::State &state)
{
    // The baseline that main divides the other times by. DoNotOptimize keeps the compiler from
    // dropping a read whose result is unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadWhole(gDir + "/maildata.dbf"));
}
BENCHMARK(BM_PlainReadTable)->Unit(benchmark::kMillisecond);

void BM_CreateSevenTags(benchmark::State &state)
{
    for (auto _ : state) {
        // Each iteration starts without an index file, so the tags are built anew and not added to
        // the last run's.
        std::filesystem::remove(gDir + "/maildata.cdx");
        xb::Cursor c;
        Open(c, true);
        for (auto &t : xbtest::kMailTags)
            c.IndexTag(t[0], t[1]);
    }
    // The cursor of the last iteration is destroyed by now, and the measuring is over, so neither
    // the size nor the page walk counts in the time.
    gBuiltMB = double(std::filesystem::file_size(gDir + "/maildata.cdx")) / 1e6;
    gBuilt = PagesOfTags(gDir + "/maildata.cdx");
    state.counters["cdx_MB"] = gBuiltMB;
}
// Registered ahead of the open, seek and view benchmarks because they work with the index this one
// leaves behind.
BENCHMARK(BM_CreateSevenTags)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same messages appended one by one to a table that has its tags.
void BM_GrowSevenTags(benchmark::State &state)
{
    const std::string dir = gDir + "/grown";
    for (auto _ : state) {
        // Creating the empty table and its tags is not timed, only the appending that follows.
        state.PauseTiming();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        xb::TableFile::Create(dir + "/maildata.dbf", xbtest::MailFields());
        {
            // The inner block destroys this cursor, which holds the table exclusively, before
            // AppendMessages opens the same table exclusively again.
            xb::Cursor c;
            c.SetDatabaseName(dir);
            c.SetTableName("maildata");
            c.SetExclusive(true);
            c.Open();
            for (auto &t : xbtest::kMailTags)
                c.IndexTag(t[0], t[1]);
        }
        state.ResumeTiming();
        AppendMessages(dir, false);
    }
    // Size and pages have to be taken before the folder is removed below.
    gGrownMB = double(std::filesystem::file_size(dir + "/maildata.cdx")) / 1e6;
    gGrown = PagesOfTags(dir + "/maildata.cdx");
    state.counters["cdx_MB"] = gGrownMB;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GrowSevenTags)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenTable(benchmark::State &state)
{
    for (auto _ : state) {
        // The cursor lives inside the loop, so its destruction is timed along with the opening.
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
    // Seeded once, outside the loop: the keys are the same from run to run, but each iteration
    // seeks the next 10,000 of the sequence.
    std::mt19937 rng(5);
    int found = 0;
    for (auto _ : state) {
        // Starts again in each iteration, so the counter shows the hits of the last one, 10,000
        // when every key was found.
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
        // Inside the loop, so the time covers setting the filter as well as the walk.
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
    // No SetOrder here, the one difference from the thread-order view. The filter is the same, so
    // both should report the same number of records.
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
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char tmpl[] = "/tmp/bench-cdx-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    gDir = tmpl;
    // Must come before the benchmarks run, since they read the table and gIds; its time is not
    // part of any result.
    BuildTable();
    benchmark::Initialize(&argc, argv);
    SecondsReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    // Gives 0 when the baseline was filtered out on the command line; the test below then skips
    // the ratios, which would divide by it.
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
    // Rows pair the two lists by position, which works because both tables get their tags from
    // kMailTags in the same order. With either benchmark left out, the table is not printed.
    if (!gGrown.empty() && gGrown.size() == gBuilt.size()) {
        std::printf("\npages per tag, grown message by message against built in one pass\n");
        std::printf("| tag | leaves | leaf fill | interior pages | interior fill | built: leaves "
                    "| interior pages |\n|---|---:|---:|---:|---:|---:|---:|\n");
        for (std::size_t i = 0; i < gGrown.size(); ++i) {
            const TagPages &g = gGrown[i], &b = gBuilt[i];
            std::printf("| %s | %zu | %.0f %% | %zu | %.0f %% | %zu | %zu |\n", g.name.c_str(),
                        g.leaves, 100 * g.LeafFill(), g.interiors,
                        100 * g.InteriorFill(g.keyLength), b.leaves, b.interiors);
        }
        std::printf("index file: grown %.1f MB, built %.1f MB (%.2f x)\n", gGrownMB, gBuiltMB,
                    gBuiltMB > 0 ? gGrownMB / gBuiltMB : 0);
    }
    // Shows how busy the machine was, as other work at the same time distorts the figures. Where
    // /proc/loadavg cannot be opened, the label stands alone.
    std::printf("load average: ");
    if (FILE *in = std::fopen("/proc/loadavg", "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, in))
            std::printf("%s", line);
        std::fclose(in);
    }
    // Comes last because the report above still reads the size of the table file.
    std::filesystem::remove_all(gDir);
    return 0;
}
