// Maintenance and search on a message table of 100,000 records, 10 % of them
// due for the purge: compaction (purge and pack of the four tables) against
// copying the database's files, and a subject search (filter and count) and
// a body-text search over every live message against one sequential read of
// the table and memo files. Each pair is measured in turns in the same run.
#include "app/database.h"
#include "app/mailstatus.h"
#include "app/maintenance.h"
#include "app/search.h"
#include "app/windowlink.h"
#include "platform/os/datetime.h"
#include "platform/xbase/xbcursor.h"

#include "bench/benchsupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 100000;
// A fixed clock: Build dates the records back from it and Compact gets the same value, so the
// share of records due for the purge does not depend on the day of the run.
const double kNow = os::EncodeDateTime(2026, 12, 17, 12, 0, 0);

// Keeps the time at which each stage began.
class QuietWindow : public TWindowLink {
public:
    // One entry for each status call, with the time it arrived. A stage has no end time of its
    // own: it lasts until the next entry, so the last entry only closes the one before it.
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> stages;
    void SetStatusText(const std::string &text, int) override
    {
        stages.emplace_back(text, std::chrono::steady_clock::now());
    }
    std::string StatusText(int) const override { return {}; }
    void SetProgress(int) override {}
    void ProcessMessages() override {}
    bool AbortRequested() const override { return false; }
    void DisableInterface() override {}
    void EnableInterface() override {}
    bool Busy() const override { return false; }
    void RefreshList() override {}
};

// Fills dir with the tables, three accounts that purge after 60 days, and kRecords messages.
// Everything but the table layouts is computed from the record number, so each run gets the same
// data and the same hit counts.
void Build(const std::string &dir)
{
    for (const TTableLayout *t :
         {&MailDataLayout(), &AccountDataLayout(), &AddBookLayout(), &ColorDataLayout()})
        CreateTableIfMissing(*t, dir);
    xb::Cursor a, m;
    a.SetDatabaseName(dir);
    a.SetTableName("acctdata.dbf");
    a.Open();
    for (const char *n : {"Work", "Home", "Lists"}) {
        a.Append();
        a.Replace("ACCT_NAME", xb::xbCharacter, n);
        a.Replace("PURGE_DAYS", xb::xbInteger, 60);
        a.Post();
    }
    m.SetDatabaseName(dir);
    m.SetTableName("maildata.dbf");
    m.Open();
    const char *accounts[] = {"Work", "Home", "Lists"};
    std::string body;
    for (int l = 0; l < 12; ++l)
        body += "This is line " + std::to_string(l) + " of a message body of ordinary length.\r\n";
    for (int i = 0; i < kRecords; ++i) {
        const bool old = i % 10 == 3; // the tenth that the purge removes
        // Both ages stay clear of the 60-day limit, since the spread adds less than a day: record
        // 13 is 90.13 days old and due, record 96 is 5.96 days old and kept.
        const double when = kNow - (old ? 90 : 5) - (i % 97) / 100.0;
        m.Append();
        // Status and account both follow i % 3, so they go together: Work records have status 3,
        // Home 4 and Lists 5.
        m.Replace("STATUS", xb::xbInteger, 3 + i % 3);
        m.Replace("ACCOUNT", xb::xbCharacter, accounts[i % 3]);
        m.Replace("MBOX", xb::xbCharacter, "In Box");
        m.Replace("NAME", xb::xbCharacter,
                  "Sender " + std::to_string(i % 500) + " <s@example.com>");
        // Each number from 0 to 999 occurs 100 times. "number 77" is contained in the subjects for
        // 77 and for 770 to 779, which makes 11 numbers or 1,100 records.
        m.Replace("SUBJECT", xb::xbCharacter, "Report number " + std::to_string(i % 1000));
        m.Replace("DATE_TIME", xb::xbCharacter,
                  os::ShortDateText(when) + " " + os::ShortTimeText(when));
        m.Replace("MSG_ID", xb::xbCharacter,
                  std::string("<").append(std::to_string(i)).append("@bench>"));
        // Records 7, 1007, 2007 and so on carry the needle, 100 in all. None of them is an old
        // record, as those end in 3.
        m.Replace("BODY", xb::xbMemo, body + (i % 1000 == 7 ? "needle here\r\n" : ""));
        m.Post();
    }
}

double Seconds(const std::function<void()> &f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main()
{
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/bench-maint-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string root = tmpl;
    // The trailing slashes matter: file names are appended directly to base further down.
    const std::string base = root + "/base/", work = root + "/work/", copy = root + "/copy/";
    fs::create_directories(base);
    Build(base);

    // Compaction against a copy of the same files, in turns; each
    // compaction starts from a fresh copy (not timed).
    double bestCompact = 0, bestCopy = 0;
    std::vector<std::pair<std::string, double>> stageSeconds;
    for (int round = 0; round < 3; ++round) {
        // fs::copy without options throws when a target file already exists, so the previous
        // round's directory has to go first, outside the timed part.
        fs::remove_all(copy);
        const double c = Seconds([&] { fs::copy(base, copy); });
        fs::remove_all(work);
        fs::copy(base, work);
        QuietWindow w;
        xb::Cursor list;
        list.SetDatabaseName(work);
        list.SetTableName("maildata.dbf");
        list.Open();
        TDatabaseMaintenance m(w, list, work);
        bool ok = false;
        const double k = Seconds([&] { ok = m.Compact("In Box", kNow); });
        if (!ok) {
            std::printf("compaction failed: %s\n", m.Error().c_str());
            return 1;
        }
        // Compares with the best of the earlier rounds, so it has to run before bestCompact is
        // updated below. The stage times printed thus belong to the fastest compaction.
        if (round == 0 || k < bestCompact) {
            stageSeconds.clear();
            for (std::size_t i = 0; i + 1 < w.stages.size(); ++i)
                stageSeconds.emplace_back(
                    w.stages[i].first,
                    std::chrono::duration<double>(w.stages[i + 1].second - w.stages[i].second)
                        .count());
        }
        // Round 0 sets the starting value; the initial 0 would otherwise win every std::min.
        bestCompact = round == 0 ? k : std::min(bestCompact, k);
        bestCopy = round == 0 ? c : std::min(bestCopy, c);
    }

    // The searches against one sequential read of the table and memo file.
    xb::Cursor list;
    // The compactions ran on work, so base still holds all the records for the searches.
    list.SetDatabaseName(base);
    list.SetTableName("maildata.dbf");
    list.Open();
    QuietWindow w;
    std::uint32_t subjectHits = 0, bodyHits = 0;
    SideBySide s;
    s.Add("read", 1, [&] {
        ReadWhole(base + "maildata.dbf", 1 << 20);
        ReadWhole(base + "maildata.fpt", 1 << 20);
    });
    s.Add("subject", 1, [&] {
        list.Query(SearchFilter(TSearchIn::Subjects, "NUMBER 77", true, "In Box"));
        subjectHits = list.Count();
    });
    s.Add("body", 1, [&] {
        // Both searches share one cursor, so this pass sets its own query instead of inheriting
        // the subject filter.
        list.Query("");
        bodyHits = SearchBodies(list, "NEEDLE", true, w);
    });
    s.Run(3, 5);
    // Each pass was added with an amount of 1, so its rate is passes per second and the inverse is
    // seconds per pass: a rate of 20 gives 0.05 s, printed as 50.0 ms.
    const double read = 1 / s.Rate("read");
    const double subject = 1 / s.Rate("subject"), body = 1 / s.Rate("body");

    std::printf("%d records, table %.1f MB, memo file %.1f MB, 10 %% purged\n", kRecords,
                double(fs::file_size(base + "maildata.dbf")) / 1e6,
                double(fs::file_size(base + "maildata.fpt")) / 1e6);
    std::printf("compaction: %.2f s = %.2f x copying the database's files (%.2f s)\n", bestCompact,
                bestCompact / bestCopy, bestCopy);
    for (const auto &[stage, secs] : stageSeconds)
        std::printf("  %-40s %.2f s\n", stage.c_str(), secs);
    std::printf(
        "subject search (%u hits): %.1f ms = %.2f x one read of table and memos (%.1f ms)\n",
        subjectHits, subject * 1e3, subject / read, read * 1e3);
    std::printf("body search (%u hits): %.1f ms = %.2f x one read of table and memos\n", bodyHits,
                body * 1e3, body / read);
    // Also clears the work and copy directories of the last round, which no later round has
    // removed.
    fs::remove_all(root);
    return 0;
}
