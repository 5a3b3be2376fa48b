// Speed of the message list on a small and a large mail database: 1,000 and
// 100,000 messages in maildata (In Box, unread, follow-up, sent, trash and
// kept messages spread over the whole table, and ten in a user folder).
// Timed, as the main window does them with its list cursor and row window:
//   - a switch between folder views: the tree's filter, the query, the last
//     record, the rows around it and the first step of the count (the
//     empty Drafts and the user folder in thread order among them);
//   - the switch to thread order and back (the rows around the same record);
//   - scrolling from the top of the In Box to its end;
//   - the rest of the count, which runs while the window stays live.
// Target: rows are read on demand, so a view switch costs about the same on
// both databases (within 2x) and under 0.3 s on the large one.
#include "app/database.h"
#include "app/mailstatus.h"
#include "app/messagelist.h"
#include "platform/xbase/xbcursor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A user folder of ten messages spread over the whole table.
constexpr const char *kSparseFolder = "Projects";

using Clock = std::chrono::steady_clock;

// Seconds of the fastest of rounds passes of fn (setup runs untimed before
// each pass).
double Best(int rounds, const std::function<void()> &setup, const std::function<void()> &fn)
{
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        if (setup)
            setup();
        const auto t0 = Clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

// A mail database of n messages in folder, its index built over them.
void MakeDatabase(const std::string &folder, int n)
{
    fs::create_directories(folder);
    if (!CreateTableIfMissing(MailDataLayout(), folder))
        throw std::runtime_error("maildata not created");
    fs::remove(folder + "maildata.cdx"); // appends without index updates, then one build
    {
        xb::Cursor c;
        c.SetDatabaseName(folder);
        c.SetTableName("maildata.dbf");
        c.SetExclusive(true);
        c.Open();
        for (int i = 1; i <= n; ++i) {
            int status = stRead;
            std::string mbox = kInBox;
            switch (i % 20) {
            case 0: status = stNew; break;
            case 1: status = stFollowUp; break;
            case 2:
            case 3:
                status = stSent;
                mbox = kSentMail;
                break;
            case 4:
            case 5:
                status = stTrash;
                mbox = kTrash;
                break;
            case 6: status = stKept; break;
            default: break;
            }
            if (i % (n / 10) == n / 20) {
                status = stRead;
                mbox = kSparseFolder;
            }
            c.Append();
            c.Replace("STATUS", xb::xbInteger, status);
            c.Replace("ACCOUNT", xb::xbCharacter, i % 2 ? "Work" : "Home");
            c.Replace("MBOX", xb::xbCharacter, mbox);
            c.Replace("NAME", xb::xbCharacter,
                      "Sender " + std::to_string(i % 97) + " <s" + std::to_string(i % 97) +
                          "@example.com>");
            c.Replace("SUBJECT", xb::xbCharacter,
                      (i % 4 == 0 ? "RE: Topic " : "Topic ") + std::to_string(i / 4));
            c.Replace("DATE_TIME", xb::xbCharacter, "12/15/2026 10:45am");
            c.Post();
        }
        c.Close();
    }
    if (!CreateTableIfMissing(MailDataLayout(), folder))
        throw std::runtime_error("maildata index not built");
}

struct Figures {
    std::vector<double> perView;
    double switchMean = 0, switchMax = 0, thread = 0, scrollEnd = 0, countRest = 0;
    std::uint32_t inBoxCount = 0;
};

Figures Measure(const std::string &folder)
{
    xb::Cursor c;
    c.SetDatabaseName(folder);
    c.SetTableName("maildata.dbf");
    c.Open();
    TListWindow rows(c);
    TViewCounter count;
    Figures f;

    const char *nodes[] = {kInBox,   kUnreadMail, kFollowUp,    kSentMail,
                           kTrash,   kKeptMail,   kDrafts,      kSparseFolder};
    auto show = [&](const char *node) {
        SetTreeFilter(node, kAllAccounts);
        c.SetOrder(node == kSparseFolder ? MailOrderThread : MailOrderRecord);
        c.Query(CurQuery);
        if (!c.Eof())
            c.GoBottom();
        rows.Reset(kListAround);
        count.Start(c, kFirstCountStep);
        benchmark::DoNotOptimize(rows.Size());
    };
    double sum = 0;
    int n = 0;
    for (const char *node : nodes) {
        const double t = Best(15, {}, [&] { show(node); });
        sum += t;
        ++n;
        f.perView.push_back(t);
        f.switchMax = std::max(f.switchMax, t);
    }
    f.switchMean = sum / n;

    show(kInBox);
    f.thread = Best(5, {}, [&] {
        c.SetOrder(NextThreadOrder(c.IndexOrd()));
        rows.Reset(kListAround);
        c.SetOrder(NextThreadOrder(c.IndexOrd()));
        rows.Reset(kListAround);
    }) / 2;

    f.scrollEnd = Best(
        5,
        [&] {
            c.GoTop();
            rows.Reset(kListAround);
        },
        [&] {
            c.GoBottom();
            rows.Reset(kListAround);
        });

    f.countRest = Best(3, [&] { count.Start(c, kFirstCountStep); },
                       [&] {
                           while (!count.Step(c, kCountStep)) {
                           }
                       });
    f.inBoxCount = count.Result();
    return f;
}

} // namespace

int main()
{
    char tmpl[] = "/tmp/tarrow-bench-list-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string root = tmpl;
    int rc = 0;
    try {
        const int sizes[2] = {1000, 100000};
        Figures fig[2];
        for (int i = 0; i < 2; ++i) {
            const std::string folder = root + "/db" + std::to_string(sizes[i]) + "/";
            const auto t0 = Clock::now();
            MakeDatabase(folder, sizes[i]);
            std::printf("database of %d messages made in %.1f s\n", sizes[i],
                        std::chrono::duration<double>(Clock::now() - t0).count());
            fig[i] = Measure(folder);
        }
        std::printf("\n%-34s %12s %12s %8s\n", "", "1,000", "100,000", "ratio");
        auto line = [&](const char *what, double a, double b) {
            std::printf("%-34s %10.2f ms %10.2f ms %7.2fx\n", what, a * 1e3, b * 1e3,
                        a > 0 ? b / a : 0.0);
        };
        const char *views[] = {"In Box",    "Unread Mail",    "Follow Up",
                               "Sent Mail", "Trash",          "Kept Mail",
                               "Drafts (empty)", "a folder of 10 (thread)"};
        for (std::size_t v = 0; v < fig[0].perView.size(); ++v)
            line((std::string("switch to ") + views[v]).c_str(), fig[0].perView[v],
                 fig[1].perView[v]);
        line("view switch (mean of 8 views)", fig[0].switchMean, fig[1].switchMean);
        line("view switch (slowest view)", fig[0].switchMax, fig[1].switchMax);
        line("thread order on or off", fig[0].thread, fig[1].thread);
        line("scroll from top to end", fig[0].scrollEnd, fig[1].scrollEnd);
        line("rest of the count (while live)", fig[0].countRest, fig[1].countRest);
        std::printf("In Box counts: %u and %u\n", fig[0].inBoxCount, fig[1].inBoxCount);
        const bool ratioOk =
            fig[1].switchMax <= 2 * fig[0].switchMax && fig[1].switchMean <= 2 * fig[0].switchMean;
        const bool timeOk = fig[1].switchMax < 0.3 && fig[1].thread < 0.3 &&
                            fig[1].scrollEnd < 0.3;
        std::printf("target: within 2x %s, under 0.3 s on the large database %s\n",
                    ratioOk ? "met" : "NOT met", timeOk ? "met" : "NOT met");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_messagelist: %s\n", e.what());
        rc = 1;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return rc;
}
