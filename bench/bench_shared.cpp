// Several processes on one message table, as several people sharing one
// program folder use it: 1, 2, 4 and 8 worker processes, each for the same
// time on its own copy of a seeded table with every tag of the program's
// message table. Each worker runs the mix
//   25 % appends with HEADER and BODY memos of 1-20 KB,
//   25 % edits of STATUS and MBOX under the record's lock,
//    5 % deletes,
//   25 % seeks by MSG_ID,
//   20 % walks of 20 records in a filtered view,
// and journals every committed change. Afterwards one reader checks the
// journals against the table (every append there with its memos whole, the
// last committed edit or delete of every record the one that stands, every
// tag sound) and the program fails loudly when anything was lost or undone.
//
// Targets: the total at 8 processes at least twice that of one process, and
// a seek at 8 processes taking at most 4 times as long as one alone. The
// machine's load is printed with the figures (other work on it slows the
// rows with more processes most).
//
//   bench_shared [--seconds S] [--processes 1,2,4,8] [--records N] [--folder DIR]
//
// The tables go to a scratch folder under DIR (/tmp unless told).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/xbase/cdx.h"
#include "platform/xbase/xbcursor.h"
#include "platform/xbase/xblock.h"
#include "tests/platform/xbase/maildata_shape.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock is one for the whole machine, so a time taken here by the parent or by one
// worker can be compared with a time taken by another. The common start and the ordering of the
// journals rely on that.
std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The memo text of an appended record, made again by the checker.
std::string Fill(const std::string &msgId, char part, std::size_t len)
{
    // The id and the part letter go into the repeated text, so a memo that belongs to another
    // record, or a header standing where a body should, compares unequal. Fill("W0-1", 'H', 10)
    // repeats "W0-1H|" and cuts it to "W0-1H|W0-1".
    std::string seed = msgId + part + "|";
    std::string out;
    out.reserve(len);
    while (out.size() < len)
        out += seed;
    out.resize(len);
    return out;
}

// The defaults hold for a run without arguments; ParseArgs overwrites single members and refuses
// values that aren't positive.
struct Options {
    double seconds = 60;
    std::vector<int> processes{1, 2, 4, 8};
    int records = 2000;
    std::string folder = "/tmp"; // where the scratch tables go
};

// Points a cursor at the maildata table in dir and opens it, shared unless told otherwise. The
// properties are set before Open, which acts on them.
void OpenOn(xb::Cursor &c, const std::string &dir, bool exclusive = false)
{
    c.SetDatabaseName(dir);
    c.SetTableName("maildata");
    c.SetExclusive(exclusive);
    c.Open();
}

std::string InitialId(int k) { return std::string("I").append(std::to_string(k)); }

// The first three fields of /proc/loadavg and a line end.
std::string LoadAverage()
{
    char buf[128] = {};
    FILE *in = std::fopen("/proc/loadavg", "r");
    if (!in)
        return "unknown\n";
    double a = 0, b = 0, c = 0;
    const int got = std::fscanf(in, "%lf %lf %lf", &a, &b, &c);
    std::fclose(in);
    if (got != 3)
        return "unknown\n";
    std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f\n", a, b, c);
    return buf;
}

// Builds the table that the runs copy. The tags are made through an exclusive cursor in a scope of
// its own, so that it is gone before the shared cursor opens the same table to fill it.
void Seed(const std::string &dir, int records)
{
    xb::TableFile::Create(dir + "/maildata.dbf", xbtest::MailFields());
    {
        xb::Cursor x;
        OpenOn(x, dir, true);
        for (const auto &t : xbtest::kMailTags)
            x.IndexTag(t[0], t[1]);
    }
    xb::Cursor c;
    OpenOn(c, dir);
    // The fixed seed gives the same records for the same count, so figures from separate runs of
    // the program start from equal data.
    std::mt19937 rng(7);
    for (int k = 1; k <= records; ++k) {
        const std::string id = InitialId(k);
        c.Append();
        // The status is 1 to 15, while the workers' view asks for STATUS<13, so about a fifth of
        // the seeded records falls outside the filter.
        c.Replace("STATUS", xb::xbInteger, int(1 + rng() % 15));
        c.Replace("ACCOUNT", xb::xbCharacter, k % 3 ? "Work" : "Home");
        c.Replace("MBOX", xb::xbCharacter, k % 4 ? "In Box" : "Sent Mail");
        c.Replace("NAME", xb::xbCharacter, "Sender " + std::to_string(k % 97));
        c.Replace("SUBJECT", xb::xbCharacter, "Subject " + std::to_string(k % 251));
        c.Replace("MSG_ID", xb::xbCharacter, id);
        c.Replace("HEADER", xb::xbMemo, Fill(id, 'H', 500 + rng() % 1500));
        c.Replace("BODY", xb::xbMemo, Fill(id, 'B', 500 + rng() % 3500));
        c.Post();
    }
}

// The values index the arrays in Tally and the names below, so both must keep this order. kKinds
// stays last because it serves as the number of kinds.
enum Kind { kAppend, kEdit, kDelete, kSeek, kWalk, kKinds };
const char *const kKindNames[kKinds] = {"append", "edit", "delete", "seek", "walk"};

// The figures of one worker, or the sum of several. Work fills one and writes it to a file as
// plain numbers; the parent reads those files back and adds them up.
struct Tally {
    // Committed operations, and the time spent in them and waiting for locks
    // in them, by kind (a failed or skipped attempt counts its time only).
    std::uint64_t count[kKinds] = {}, busyNs[kKinds] = {}, waitNs[kKinds] = {};
    // Refused counts the attempts that ended in a table error. Misses counts edits and deletes
    // that found no live record, and seeks that found no key.
    std::uint64_t refused = 0, misses = 0;
    std::uint64_t waitedNs = 0, elapsedNs = 0, cpuNs = 0;
    std::uint64_t heldNs = 0, holds = 0; // the index write lock
    std::uint64_t Ops() const
    {
        std::uint64_t n = 0;
        for (auto c : count)
            n += c;
        return n;
    }
    std::uint64_t Reads() const { return count[kSeek] + count[kWalk]; }
    // The one list that adding, writing and reading go through: three values for each of the five
    // kinds and seven more, 22 in all. A new counter must be put in here or it never reaches the
    // parent. The pointers lead into this object and are good only while it lives.
    std::vector<std::uint64_t *> Fields()
    {
        std::vector<std::uint64_t *> f;
        for (int k = 0; k < kKinds; ++k) {
            f.push_back(&count[k]);
            f.push_back(&busyNs[k]);
            f.push_back(&waitNs[k]);
        }
        for (auto *v : {&refused, &misses, &waitedNs, &elapsedNs, &cpuNs, &heldNs, &holds})
            f.push_back(v);
        return f;
    }
    // The other tally is taken by value because Fields hands out writable pointers and so can't be
    // called on a const object.
    void Add(Tally o)
    {
        auto mine = Fields(), theirs = o.Fields();
        for (std::size_t i = 0; i < mine.size(); ++i)
            *mine[i] += *theirs[i];
    }
};

// User and system time of the calling process together, in nanoseconds. Seconds and microseconds
// are scaled apart: 1 s and 500000 us give 1,500,000,000.
std::uint64_t CpuNs()
{
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    return std::uint64_t(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000000ull +
           std::uint64_t(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1000ull;
}

// One worker process: runs the mix from start until the deadline, journals
// every committed change and writes its tally.
int Work(int id, const std::string &dir, const Options &opt, std::int64_t startNs)
{
    // Each worker writes files named by its own id, so journaling needs no lock between processes
    // and adds no waiting of its own to the figures.
    const std::string journalPath = dir + "/journal." + std::to_string(id);
    const std::string tallyPath = dir + "/tally." + std::to_string(id);
    FILE *journal = std::fopen(journalPath.c_str(), "w");
    if (!journal)
        return 3;
    // Three cursors on the same table: w makes the changes, s seeks by tag, v walks the filtered
    // view. Kept apart, a seek or a walk doesn't move the cursor that appends and edits.
    xb::Cursor w, s, v;
    OpenOn(w, dir);
    OpenOn(s, dir);
    s.SetOrder(1); // msg_id
    OpenOn(v, dir);
    v.Query("STATUS<13");
    // The worker's id is part of the seed, so the workers draw different sequences, and worker 3
    // draws the same one each time it is started.
    std::mt19937 rng(std::uint32_t(1000 + id));
    std::vector<std::string> mine;
    std::uint64_t seq = 0;
    Tally t;
    // The tables are already open at this point. Sleeping in short steps lets the workers leave
    // this loop close together, so the load is there from the first operation.
    while (NowNs() < startNs)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const std::int64_t deadline = startNs + std::int64_t(opt.seconds * 1e9);
    // These counters run on from whatever the process had gathered before, the opening of the
    // cursors included. The readings here are subtracted at the end, so the tally covers the mix
    // alone.
    const std::uint64_t waited0 = xb::lock::WaitedNanoseconds();
    const std::uint64_t held0 = xb::IndexWriteHeldNanoseconds(), holds0 = xb::IndexWriteHolds();
    const std::uint64_t cpu0 = CpuNs();
    const std::int64_t begun = NowNs();
    while (NowNs() < deadline) {
        // One draw from 0 to 99 picks the kind by cumulative limits: 0-24 append, 25-49 edit,
        // 50-54 delete, 55-79 seek, 80-99 walk. To change a share, move all the limits after it as
        // well.
        const unsigned r = rng() % 100;
        const Kind kind = r < 25   ? kAppend
                          : r < 50 ? kEdit
                          : r < 55 ? kDelete
                          : r < 80 ? kSeek
                                   : kWalk;
        const std::uint64_t w0 = xb::lock::WaitedNanoseconds();
        const std::int64_t t0 = NowNs();
        bool done = false;
        try {
            if (kind == kAppend) {
                // The worker's id and a running number make the key unique over all workers, such
                // as W3-12. Edits draw from the same running number, so the ids of the appends
                // have gaps.
                const std::string msgId =
                    std::string("W").append(std::to_string(id)).append("-").append(
                        std::to_string(++seq));
                // Both lengths lie between 1024 and 20479 bytes. They go into the journal, since
                // the checker needs them to make the same text again.
                const std::size_t hl = 1024 + rng() % (19 * 1024), bl = 1024 + rng() % (19 * 1024);
                w.Append();
                w.Replace("STATUS", xb::xbInteger, 1);
                w.Replace("ACCOUNT", xb::xbCharacter, "Work");
                w.Replace("MBOX", xb::xbCharacter, "In Box");
                w.Replace("NAME", xb::xbCharacter, "Worker " + std::to_string(id));
                w.Replace("SUBJECT", xb::xbCharacter, "Appended " + std::to_string(seq));
                w.Replace("MSG_ID", xb::xbCharacter, msgId);
                w.Replace("HEADER", xb::xbMemo, Fill(msgId, 'H', hl));
                w.Replace("BODY", xb::xbMemo, Fill(msgId, 'B', bl));
                w.Post();
                // The line is written only after Post has returned, so an append that threw leaves
                // no entry and the checker doesn't look for it. The record number is read here
                // too, once the record is in the table.
                std::fprintf(journal, "A %u %s %zu %zu\n", w.RecNo(), msgId.c_str(), hl, bl);
                mine.push_back(msgId);
                done = true;
            } else if (kind == kEdit || kind == kDelete) {
                // The count is asked anew for each attempt because the other workers keep
                // appending, so their new records come up for edits and deletes as well.
                const std::uint32_t n = w.RecCount();
                w.Go(1 + rng() % n);
                if (!w.Eof()) {
                    const std::uint32_t rec = w.RecNo();
                    w.Edit();
                    // What the record is now that it is ours.
                    if (w.Deleted()) {
                        // The record was deleted before this worker got hold of it. The edit is
                        // given up without a change or a journal line, and the attempt is counted
                        // as a miss below.
                        w.Cancel();
                    } else {
                        // Two workers can't hold the same record at once, so the times journaled
                        // for one record stand in the order of its commits. Taken after Post, a
                        // time could be later than that of the next holder, and the checker would
                        // choose the wrong change as the last.
                        const std::int64_t at = NowNs(); // while the lock is held
                        if (kind == kEdit) {
                            // The new status is 1 to 12, so an edited record always meets the
                            // filter STATUS<13. An edit can therefore bring a record into the
                            // walked view but not take it out.
                            const int status = int(1 + rng() % 12);
                            // The text is unique to this edit, for example E2-57, so the checker
                            // can tell which edit stands in the record even when two of them chose
                            // the same status.
                            const std::string mbox = std::string("E")
                                                         .append(std::to_string(id))
                                                         .append("-")
                                                         .append(std::to_string(++seq));
                            w.Replace("STATUS", xb::xbInteger, status);
                            w.Replace("MBOX", xb::xbCharacter, mbox);
                            w.Post();
                            std::fprintf(journal, "E %u %" PRId64 " %d %s\n", rec, at, status,
                                         mbox.c_str());
                        } else {
                            w.Delete();
                            std::fprintf(journal, "D %u %" PRId64 "\n", rec, at);
                        }
                        done = true;
                    }
                }
                if (!done)
                    ++t.misses; // deleted by someone
            } else if (kind == kSeek) {
                // Once the worker has appended something, about a quarter of its seeks go for its
                // own keys. That exercises index entries made during the run and not just the
                // seeded ones.
                const bool own = !mine.empty() && rng() % 4 == 0;
                const std::string key =
                    own ? mine[rng() % mine.size()] : InitialId(int(1 + rng() % opt.records));
                if (!s.Seek(key))
                    ++t.misses; // deleted meanwhile
                // A seek that finds nothing has still gone through the index, so it counts as an
                // operation like any other.
                done = true;
            } else {
                v.Go(1 + rng() % v.RecCount());
                // A walk that meets the end of the view stops early and still counts as one walk.
                for (int i = 0; i < 20 && !v.Eof(); ++i)
                    v.Skip();
                done = true;
            }
        } catch (const xb::EXbaseError &e) {
            // An error ends this attempt but not the worker. Cancel drops a half-made append or
            // edit, so the next operation doesn't begin with it pending.
            ++t.refused;
            w.Cancel();
            std::fprintf(stderr, "worker %d: %s\n", id, e.what());
        }
        if (done)
            ++t.count[kind];
        // The time is added whether or not the attempt succeeded, so time lost on misses and
        // refusals shows up in the mean of that kind.
        t.busyNs[kind] += std::uint64_t(NowNs() - t0);
        t.waitNs[kind] += xb::lock::WaitedNanoseconds() - w0;
    }
    t.elapsedNs = std::uint64_t(NowNs() - begun);
    t.waitedNs = xb::lock::WaitedNanoseconds() - waited0;
    t.cpuNs = CpuNs() - cpu0;
    t.heldNs = xb::IndexWriteHeldNanoseconds() - held0;
    t.holds = xb::IndexWriteHolds() - holds0;
    // The process ends through _exit, which doesn't flush stdio buffers. Without closing here, the
    // last journal lines would be lost and committed changes would look like nobody's.
    std::fclose(journal);
    FILE *out = std::fopen(tallyPath.c_str(), "w");
    if (!out)
        return 3;
    for (std::uint64_t *f : t.Fields())
        std::fprintf(out, "%" PRIu64 " ", *f);
    std::fclose(out);
    return 0;
}

Tally ReadTally(const std::string &path)
{
    // A missing or short tally file gives all zeros, so a worker that failed adds nothing to the
    // sums.
    Tally t;
    FILE *in = std::fopen(path.c_str(), "r");
    if (!in)
        return t;
    for (std::uint64_t *f : t.Fields())
        if (std::fscanf(in, "%" SCNu64, f) != 1) {
            // Values already read are thrown away, so a half-read tally never mixes with the sums.
            t = Tally{};
            break;
        }
    std::fclose(in);
    return t;
}

// The memo field holds the block number as text. Characters other than digits are passed over, so
// "       123" gives 123 and a blank field gives 0.
std::uint32_t MemoBlock(std::string_view ptr)
{
    std::uint32_t v = 0;
    for (char c : ptr)
        if (c >= '0' && c <= '9')
            v = v * 10 + std::uint32_t(c - '0');
    return v;
}

// Character fields are padded to their full width, so the padding must go before a value is
// compared with journal text. Only the end is trimmed; leading blanks stay.
std::string Trimmed(std::string_view s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.remove_suffix(1);
    return std::string(s);
}

// Checks the journals of a run against its table; returns the number of
// faults and prints each kind.
int Check(const std::string &dir, int processes)
{
    // The newest journaled edit or delete of one record. The time starts at -1 so that the first
    // line read for a record always replaces the empty entry.
    struct Last {
        std::int64_t at = -1;
        char kind = 0;
        int status = 0;
        std::string mbox;
    };
    struct Appended {
        std::string msgId;
        std::size_t hl, bl;
    };
    std::map<std::uint32_t, Last> last;
    std::map<std::uint32_t, Appended> appended;
    std::uint64_t edits = 0, deletes = 0;
    // All journals are read before the table is looked at, because the last change to a record may
    // be in any of them. A journal that is missing ends the check at once with one fault, since
    // nothing could be said about that worker's changes.
    for (int p = 0; p < processes; ++p) {
        FILE *in = std::fopen((dir + "/journal." + std::to_string(p)).c_str(), "r");
        if (!in) {
            std::printf("  journal of worker %d missing\n", p);
            return 1;
        }
        char line[512];
        while (std::fgets(line, sizeof line, in)) {
            std::istringstream ls(line);
            char kind = 0;
            std::uint32_t rec = 0;
            // The letter and the record number begin all three kinds of line. An append goes on
            // with id and two lengths, an edit with time, status and mailbox text, a delete with
            // the time alone.
            ls >> kind >> rec;
            if (kind == 'A') {
                Appended a;
                ls >> a.msgId >> a.hl >> a.bl;
                appended[rec] = a;
            } else {
                Last l;
                l.kind = kind;
                ls >> l.at;
                if (kind == 'E') {
                    ls >> l.status >> l.mbox;
                    ++edits;
                } else {
                    ++deletes;
                }
                // The latest time wins whichever file it comes from: with an edit at 100 in one
                // journal and a delete at 250 in another, the delete is what the table must show.
                Last &cur = last[rec];
                if (l.at > cur.at)
                    cur = l;
            }
        }
        std::fclose(in);
    }
    xb::Cursor c;
    OpenOn(c, dir);
    xb::TableFile &f = *c.File();
    auto field = [&](const char *name) { return f.Fields()[std::size_t(f.FieldIndex(name))]; };
    const xb::FieldDef status = field("STATUS"), mbox = field("MBOX"), msgId = field("MSG_ID"),
                       header = field("HEADER"), body = field("BODY");
    // The result is a view into the record image, not a copy. It is good only until the next
    // ReadRecord fills img again.
    auto bytes = [](const std::string &img, const xb::FieldDef &d) {
        return std::string_view(img).substr(std::size_t(d.offset), std::size_t(d.length));
    };
    int lostEdits = 0, lostDeletes = 0, badAppends = 0, badMemos = 0;
    std::string img;
    for (const auto &[rec, a] : appended) {
        // A record that can't be read or carries another id counts as missing, and its memos
        // aren't compared, as they would only report the same fault twice.
        if (!f.ReadRecord(rec, img) || Trimmed(bytes(img, msgId)) != a.msgId) {
            ++badAppends;
            continue;
        }
        // The workers never change HEADER or BODY after the append, so both must match byte for
        // byte even when the record was edited or deleted later.
        if (f.ReadMemo(MemoBlock(bytes(img, header))) != Fill(a.msgId, 'H', a.hl) ||
            f.ReadMemo(MemoBlock(bytes(img, body))) != Fill(a.msgId, 'B', a.bl))
            ++badMemos;
        // With no later change journaled, the record must still be live and hold the status 1 and
        // the mailbox that Work appends with. If those values change there, they must change here
        // too.
        if (!last.count(rec) &&
            (img[0] != ' ' || std::atoi(std::string(bytes(img, status)).c_str()) != 1 ||
             Trimmed(bytes(img, mbox)) != "In Box"))
            ++lostEdits; // an append undone or changed by nobody's journaled write
    }
    for (const auto &[rec, l] : last) {
        if (!f.ReadRecord(rec, img)) {
            ++(l.kind == 'E' ? lostEdits : lostDeletes);
            continue;
        }
        // The first byte of a record image is the delete mark, '*' for deleted and a blank for
        // live. A last edit thus needs a live record, since the workers don't edit deleted ones.
        if (l.kind == 'D') {
            if (img[0] != '*')
                ++lostDeletes;
        } else if (img[0] != ' ' ||
                   std::atoi(std::string(bytes(img, status)).c_str()) != l.status ||
                   Trimmed(bytes(img, mbox)) != l.mbox) {
            ++lostEdits;
        }
    }
    int badTags = 0;
    auto *set = dynamic_cast<xb::CdxIndexSet *>(f.Indexes());
    if (!set) {
        badTags = 1;
    } else {
        for (int t = 0; t < set->OrderCount(); ++t) {
            const std::string problem = set->File().Verify(t);
            // Besides being sound in itself, a tag must hold as many entries as the table has
            // records, deleted ones included. A lost or doubled key shows up here even when the
            // tag's structure is in order.
            if (!problem.empty() || set->File().Entries(t).size() != f.RecCount()) {
                ++badTags;
                std::printf("  tag %d: %s (%zu entries, %u records)\n", t + 1, problem.c_str(),
                            set->File().Entries(t).size(), f.RecCount());
            }
        }
    }
    std::printf("  checked: %zu appends, %" PRIu64 " edits and %" PRIu64
                " deletes journaled; lost edits %d, lost deletes %d, appends missing %d, "
                "memos torn or crossed %d, unsound tags %d\n",
                appended.size(), edits, deletes, lostEdits, lostDeletes, badAppends, badMemos,
                badTags);
    return lostEdits + lostDeletes + badAppends + badMemos + badTags;
}

// The result of one run: the tallies of its workers added up, and the mean time a worker ran.
struct Row {
    int processes;
    Tally sum;
    double seconds;
};

bool ParseArgs(int argc, char **argv, Options &opt)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // All options take a value, so a last argument without one makes the whole command line
        // invalid.
        if (i + 1 >= argc)
            return false;
        const std::string v = argv[++i];
        if (a == "--seconds") {
            opt.seconds = std::atof(v.c_str());
        } else if (a == "--folder") {
            opt.folder = v;
        } else if (a == "--records") {
            opt.records = std::atoi(v.c_str());
        } else if (a == "--processes") {
            // A given list replaces the default one. Text that isn't a number becomes 0 through
            // atoi, so "2,x" is refused by the test for positive counts below.
            opt.processes.clear();
            std::istringstream in(v);
            std::string n;
            while (std::getline(in, n, ','))
                opt.processes.push_back(std::atoi(n.c_str()));
        } else {
            return false;
        }
    }
    return opt.seconds > 0 && opt.records > 0 && !opt.processes.empty() &&
           std::all_of(opt.processes.begin(), opt.processes.end(), [](int p) { return p > 0; });
}

} // namespace

// Seeds one table, then for each process count copies it, forks the workers, adds up their tallies
// and checks their journals. The exit code is 2 for bad arguments, 1 for a missing scratch folder
// or any fault, and 0 otherwise.
int main(int argc, char **argv)
{
    Options opt;
    if (!ParseArgs(argc, argv, opt)) {
        std::fprintf(stderr,
                     "usage: %s [--seconds S] [--processes 1,2,4,8] [--records N] "
                     "[--folder DIR]\n",
                     argv[0]);
        return 2;
    }
    std::string tmpl = opt.folder + "/bench-shared-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so from here on tmpl holds the real
    // folder name.
    if (!mkdtemp(tmpl.data())) {
        std::perror(tmpl.c_str());
        return 1;
    }
    const std::string root = tmpl;
    const std::string seed = root + "/seed";
    fs::create_directories(seed);
    Seed(seed, opt.records);
    std::printf("seed: %d messages with every tag; %.0f s per run; %ld processors; load average "
                "%s",
                opt.records, opt.seconds, ::sysconf(_SC_NPROCESSORS_ONLN), LoadAverage().c_str());

    std::vector<Row> rows;
    int faults = 0;
    for (int p : opt.processes) {
        // Each run gets a fresh copy, so it doesn't start with the records and index growth left
        // by the run before, which would make the rows hard to compare.
        const std::string dir = root + "/run" + std::to_string(p);
        fs::create_directories(dir);
        for (const char *ext : {".dbf", ".fpt", ".cdx"})
            fs::copy_file(seed + "/maildata" + ext, dir + "/maildata" + ext);
        // The output so far goes out before the fork, so the children don't inherit it in their
        // buffers and it can be read while the run lasts.
        std::fflush(stdout);
        // The 0.3 s give the workers time to be forked and to open their cursors before the clock
        // starts for all of them.
        const std::int64_t start = NowNs() + 300'000'000; // all begin together
        std::vector<pid_t> pids;
        for (int id = 0; id < p; ++id) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                // The code stays 99 if Work throws, which the parent counts as a failure. The
                // child leaves by _exit in either case, so it never goes on with the parent's loop
                // or runs its destructors.
                int rc = 99;
                try {
                    rc = Work(id, dir, opt, start);
                } catch (const std::exception &e) {
                    std::fprintf(stderr, "worker %d: %s\n", id, e.what());
                }
                ::_exit(rc);
            }
            pids.push_back(pid);
        }
        int failed = 0;
        // All workers must have ended before their files are read: until then a journal or tally
        // may be incomplete and the table may still change.
        for (pid_t pid : pids) {
            int st = 0;
            ::waitpid(pid, &st, 0);
            if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
                ++failed;
        }
        Row row{p, {}, 0};
        for (int id = 0; id < p; ++id)
            row.sum.Add(ReadTally(dir + "/tally." + std::to_string(id)));
        // The elapsed times are summed over the workers, so dividing by p gives the mean: four
        // workers of 60 s each sum to 240 s and give 60.
        row.seconds = double(row.sum.elapsedNs) / 1e9 / p;
        std::printf("%d process%s: %" PRIu64 " appends, %" PRIu64 " edits, %" PRIu64
                    " deletes, %" PRIu64 " seeks, %" PRIu64 " walks, %" PRIu64 " refused\n",
                    p, p == 1 ? "" : "es", row.sum.count[kAppend], row.sum.count[kEdit],
                    row.sum.count[kDelete], row.sum.count[kSeek], row.sum.count[kWalk],
                    row.sum.refused);
        if (failed) {
            std::printf("  %d worker%s failed\n", failed, failed == 1 ? "" : "s");
            faults += failed;
        }
        // The check needs the run's folder, so it comes before the removal below. Its faults are
        // added to those of earlier runs and decide the exit code.
        faults += Check(dir, p);
        rows.push_back(row);
        fs::remove_all(dir);
    }

    std::printf("\n| processes | total ops/s | per process | per process vs one | lock wait "
                "share | seeks+walks/s per process | vs one |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    // The reference figures come from the row with one process. Rows printed before it, as with
    // --processes 2,1, show a dash in place of a ratio.
    double oneTotal = 0, oneReads = 0;
    for (const Row &r : rows) {
        const double total = double(r.sum.Ops()) / r.seconds;
        const double per = total / r.processes;
        const double reads = double(r.sum.Reads()) / r.seconds / r.processes;
        if (r.processes == 1) {
            oneTotal = total;
            oneReads = reads;
        }
        // Both times are sums over the same workers, so their quotient is the mean share of its
        // time that a worker spent waiting.
        const double wait = r.sum.elapsedNs ? double(r.sum.waitedNs) / double(r.sum.elapsedNs) : 0;
        std::printf("| %d | %.0f | %.0f | %s | %.0f %% | %.0f | %s |\n", r.processes, total, per,
                    oneTotal > 0 ? std::to_string(per / oneTotal).substr(0, 4).c_str() : "-",
                    wait * 100, reads,
                    oneReads > 0 ? std::to_string(reads / oneReads).substr(0, 4).c_str() : "-");
    }
    // Where the time goes: the mean time of each kind of operation, the part
    // of it spent waiting for locks, and how much of the run the workers had
    // a processor (on a loaded machine the rest is mostly the run queue).
    std::printf("\n| processes |");
    for (const char *n : kKindNames)
        std::printf(" %s us (lock wait) |", n);
    std::printf(" cpu share | index write lock held | per hold |\n|---|");
    for (int k = 0; k < kKinds; ++k)
        std::printf("---:|");
    std::printf("---:|---:|---:|\n");
    for (const Row &r : rows) {
        std::printf("| %d |", r.processes);
        for (int k = 0; k < kKinds; ++k) {
            // At least 1, so a kind that was never completed doesn't divide by zero.
            const double n = double(std::max<std::uint64_t>(r.sum.count[k], 1));
            std::printf(" %.0f (%.0f %%) |", double(r.sum.busyNs[k]) / n / 1e3,
                        r.sum.busyNs[k] ? 100.0 * double(r.sum.waitNs[k]) / double(r.sum.busyNs[k])
                                        : 0.0);
        }
        // The processor time is divided by the workers' summed time, the lock time by the length
        // of the run. Four workers with 30 s of processor and 6 s of holding each in a 60 s run
        // show 50 % and 40 %.
        std::printf(" %.0f %% | %.0f %% | %.0f us |\n",
                    r.sum.elapsedNs ? 100.0 * double(r.sum.cpuNs) / double(r.sum.elapsedNs) : 0.0,
                    r.seconds > 0 ? 100.0 * double(r.sum.heldNs) / 1e9 / r.seconds : 0.0,
                    double(r.sum.heldNs) / double(std::max<std::uint64_t>(r.sum.holds, 1)) / 1e3);
    }
    // The pointers lead into rows, which no longer grows here. Both stay null unless the list of
    // counts held 1 and 8, and then no targets are judged.
    const Row *one = nullptr, *eight = nullptr;
    for (const Row &r : rows) {
        if (r.processes == 1)
            one = &r;
        if (r.processes == 8)
            eight = &r;
    }
    if (one && eight) {
        const double t1 = double(one->sum.Ops()) / one->seconds;
        const double t8 = double(eight->sum.Ops()) / eight->seconds;
        auto seekUs = [](const Row &r) {
            return double(r.sum.busyNs[kSeek]) /
                   double(std::max<std::uint64_t>(r.sum.count[kSeek], 1)) / 1e3;
        };
        const double s1 = seekUs(*one), s8 = seekUs(*eight);
        // A missed target is only printed. The exit code depends on the faults alone, as speed
        // varies with the machine and its load.
        std::printf("\ntotal at 8 processes vs one: %.2f (target >= 2): %s\n", t8 / t1,
                    t8 >= 2 * t1 ? "met" : "NOT MET");
        std::printf("seek at 8 processes vs one: %.0f us vs %.0f us = %.2f (target <= 4): %s\n", s8,
                    s1, s8 / s1, s8 <= 4 * s1 ? "met" : "NOT MET");
    }
    std::printf("load average after the runs: %s", LoadAverage().c_str());
    // The scratch folder goes even when faults were found, so what the check printed is all that
    // remains of a failed run.
    fs::remove_all(root);
    if (faults) {
        std::printf("\nFAILED: %d fault%s found in the journals or the workers\n", faults,
                    faults == 1 ? "" : "s");
        return 1;
    }
    std::printf("\nnothing lost or undone\n");
    return 0;
}
