// A process killed at any moment while it appends messages with memos,
// edits them and packs the table: after the start that follows (index files
// discarded and rebuilt, as after every abnormal end) every message whose
// append had returned is there, every record is whole (its memos are the
// ones written with it), and every edit that had returned is kept.
//
// The kills go on until enough work was done, whatever the time it takes:
// each round lets the worker report a few finished operations, then kills it
// after a random number of the engine's writes more (anywhere in the next
// ones, a pack's among them), and the rounds go on
// until at least so many messages and packs were finished. XB_KILL_ROUNDS
// sets the least number of kills (a few dozen by default; more for a soak
// run).
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

#include "platform/xbase/cdx.h"
#include "xbtestutil.h"

using namespace xb;
using xbtest::OpenOn;
using xbtest::TempDir;

namespace {

std::string Subject(long n) { return "message " + std::to_string(n); }
std::string Body(const std::string &subject, long version)
{
    return "body of " + subject + " version " + std::to_string(version) + "\r\n" +
           std::string(std::size_t(40 + version * 13 % 300), '.');
}
std::string Header(const std::string &subject) { return "Subject: " + subject + "\r\n"; }

// The child: appends, edits and packs without end, writing a line to the
// pipe after each operation has returned ("A n", "E n v", "P"), and a "w"
// before every write the engine makes to a table, memo or index file.
[[noreturn]] void Worker(const std::string &dir, int out, long first, unsigned seed)
{
    std::mt19937 rng(seed);
    auto say = [&](const std::string &line) {
        std::string l = line + "\n";
        if (::write(out, l.data(), l.size()) != ssize_t(l.size()))
            ::_exit(3);
    };
    SetWriteFault([out](const std::string &, std::size_t) {
        if (::write(out, "w", 1) != 1)
            ::_exit(3);
        return 0;
    });
    try {
        for (long n = first;; ++n) {
            {
                Cursor c;
                OpenOn(c, dir, "maildata");
                const int batch = 1 + int(rng() % 4);
                for (int i = 0; i < batch; ++i, ++n) {
                    const std::string s = Subject(n);
                    c.Append();
                    c.Replace("STATUS", xbInteger, 1);
                    c.Replace("MBOX", xbCharacter, "In Box");
                    c.Replace("SUBJECT", xbCharacter, s);
                    c.Replace("MSG_ID", xbCharacter, "ID" + std::to_string(n));
                    c.Replace("HEADER", xbMemo, Header(s));
                    c.Replace("BODY", xbMemo, Body(s, 0));
                    c.Post();
                    say("A " + std::to_string(n));
                    // An edit of an earlier message: its status and a new body.
                    const std::uint32_t count = c.RecCount();
                    c.Go(1 + rng() % count);
                    if (!c.Eof()) {
                        const std::string es = c.GetString("SUBJECT");
                        const long v = long(rng() % 1000) + 1;
                        c.Edit();
                        c.Replace("STATUS", xbInteger, 3);
                        c.Replace("BODY", xbMemo, Body(es, v));
                        c.Post();
                        say("E " + es.substr(8) + " " + std::to_string(v));
                    }
                }
            }
            if (rng() % 2 == 0) {
                Cursor c;
                OpenOn(c, dir, "maildata", true);
                c.Pack();
                say("P");
            }
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "worker: %s\n", e.what());
        ::_exit(2);
    }
}

} // namespace

TEST(XbKill, KillsDuringAppendsEditsAndPacksLoseNothingThatWasDone)
{
    SetLockWait(2000);
    TempDir dir;
    TableFile::Create(dir.File("maildata.dbf"), xbtest::MailFields());
    auto rebuild = [&] {
        std::filesystem::remove(dir.File("maildata.cdx"));
        Cursor c;
        OpenOn(c, dir.Path(), "maildata", true);
        // (The open finishes a pack that was killed after its new set was
        // complete, index file included.)
        if (c.OrderCount() == 0)
            for (auto &t : xbtest::kMailTags)
                c.IndexTag(t[0], t[1]);
    };
    rebuild();
    int rounds = 30;
    if (const char *r = std::getenv("XB_KILL_ROUNDS"))
        rounds = std::max(1, std::atoi(r));
    constexpr std::size_t kMessages = 60; // finished appends, at least
    constexpr int kPacks = 5;             // finished packs, at least
    constexpr int kMostRounds = 3000;     // only a run that gets nowhere comes here
    std::mt19937 rng(20261217);
    std::map<long, long> done; // message -> the last edit that returned (0: none)
    long next = 1;
    int packs = 0;
    int round = 0;
    for (; round < rounds || done.size() < kMessages || packs < kPacks; ++round) {
        ASSERT_LT(round, kMostRounds) << done.size() << " messages, " << packs << " packs";
        SCOPED_TRACE("round " + std::to_string(round));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            Worker(dir.Path(), fds[1], next, unsigned(rng()));
        }
        ::close(fds[1]);
        // A few operations finished, then a few of the engine's writes more
        // (a generous limit ends a worker that hangs), then the kill.
        std::string text;
        char buf[4096];
        const long want = 1 + long(rng() % 6);
        const long writes = long(rng() % 40);
        auto enough = [&] {
            std::size_t at = 0;
            for (long k = 0; k < want; ++k) {
                at = text.find('\n', at);
                if (at == std::string::npos)
                    return false;
                ++at;
            }
            return std::count(text.begin() + long(at), text.end(), 'w') >= writes;
        };
        bool stuck = false;
        while (!enough()) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0) {
                stuck = true;
                break;
            }
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, std::size_t(n));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_FALSE(stuck) << "the worker reported nothing for a minute";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the worker ended by itself: " << status;
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            text.append(buf, std::size_t(n));
        ::close(fds[0]);
        std::size_t pos = 0;
        for (std::size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
            std::string line = text.substr(pos, nl - pos);
            line.erase(std::remove(line.begin(), line.end(), 'w'), line.end());
            long a = 0, b = 0;
            if (std::sscanf(line.c_str(), "A %ld", &a) == 1) {
                done[a] = std::max(done[a], 0L);
                next = std::max(next, a + 1);
            } else if (std::sscanf(line.c_str(), "E %ld %ld", &a, &b) == 2) {
                done[a] = b;
            } else if (line == "P") {
                ++packs;
            }
        }
        // A message appended but not reported may be there too.
        next += 20;

        // The start after an abnormal end: the index built anew.
        rebuild();
        Cursor c;
        OpenOn(c, dir.Path(), "maildata");
        std::map<long, long> found;
        for (c.GoTop(); !c.Eof(); c.Skip()) {
            const std::string s = c.GetString("SUBJECT");
            ASSERT_EQ(s.rfind("message ", 0), 0u) << "record " << c.RecNo() << ": \"" << s << '"';
            const long n = std::stol(s.substr(8));
            ASSERT_EQ(found.count(n), 0u) << s << " twice";
            ASSERT_EQ(c.GetMemo("HEADER"), Header(s)) << s;
            const std::string body = c.GetMemo("BODY");
            long v = -1;
            ASSERT_EQ(std::sscanf(body.c_str(), ("body of " + s + " version %ld").c_str(), &v), 1)
                << s << ": " << body.substr(0, 60);
            ASSERT_EQ(body, Body(s, v));
            found[n] = v;
        }
        for (auto [n, v] : done) {
            ASSERT_EQ(found.count(n), 1u) << Subject(n) << " was appended and is gone";
            if (v > 0 && found[n] != v) {
                // A later edit that had not returned may have overwritten it;
                // an edit that returned is never undone by a crash.
                ASSERT_NE(found[n], 0) << Subject(n) << " lost its edit " << v;
            }
        }
        c.SetOrder(1);
        for (auto [n, v] : done)
            ASSERT_TRUE(c.Seek("ID" + std::to_string(n))) << n;
    }
    EXPECT_GE(done.size(), kMessages);
    EXPECT_GE(packs, kPacks);
    std::printf("%zu messages, %d packs over %d kills\n", done.size(), packs, round);
}
