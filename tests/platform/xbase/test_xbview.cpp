// The view the index engine reads its pages through: a read-only mapping of
// the file, guarded against a file cut short under it by a handler of the
// bus-error signal. The handler takes only a fault of a guarded copy at an
// address inside the view's mapping; every other bus error goes on as it
// would have gone without it. Signal actions belong to the whole process,
// so each case runs in a process of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/xbase/cdx.h"
#include "platform/xbase/xbview.h"
#include "xbtestutil.h"

using namespace xb;
using xbtest::TempDir;

namespace {

constexpr int kPage = 4096;
constexpr int kNotMapped = 77; // the child's status when files are not mapped here

// What the handler that was there before ours saw, written by it.
volatile sig_atomic_t gCalls = 0, gCode = 0, gOtherBlocked = 0, gBusBlocked = 0;
volatile sig_atomic_t gFault = 0; // the case raises a real fault: the handler leaves
sigjmp_buf gEscape;
constexpr int kNoCode = -1000;

void Note(int code)
{
    gCalls = gCalls + 1;
    gCode = code;
    sigset_t now;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
    gOtherBlocked = sigismember(&now, SIGUSR2);
    gBusBlocked = sigismember(&now, SIGBUS);
}

// A handler that returned from a fault would meet it again at once.
void PlainHandler(int)
{
    Note(kNoCode);
    if (gFault)
        siglongjmp(gEscape, 1);
}

void InfoHandler(int, siginfo_t *info, void *)
{
    Note(info->si_code);
    if (gFault)
        siglongjmp(gEscape, 1);
}

enum class Before { Default, Ignored, Plain, WithInfo };
enum class Act {
    GuardedFault,       // a file cut short under the view, read through it
    FaultOutside,       // a mapping of another file cut short, touched directly
    FaultInCopyOutside, // a guarded copy into such a mapping: the fault is not on the view
    Kill,               // the signal sent with kill
};

void Fill(const std::string &path, std::size_t n)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(n, 'x');
}

// A mapping of a file of two pages that is then cut to nothing: touching it
// faults.
char *MapGone(const std::string &path)
{
    Fill(path, 2 * kPage);
    const int fd = ::open(path.c_str(), O_RDWR);
    void *p = ::mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED || ::truncate(path.c_str(), 0) != 0)
        ::_exit(90);
    return static_cast<char *>(p);
}

struct Report {
    int calls, code, otherBlocked, busBlocked;
};

// The case, in the child: the handler before ours, the view (which puts
// ours after it), the act; then what the handler saw goes to the parent,
// and a copy from a file cut short under the view must still fail softly.
int RunCase(const std::string &dir, Before before, Act act, int reportFd)
{
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGUSR2); // its own mask
    switch (before) {
    case Before::Default: sa.sa_handler = SIG_DFL; break;
    case Before::Ignored: sa.sa_handler = SIG_IGN; break;
    case Before::Plain: sa.sa_handler = PlainHandler; break;
    case Before::WithInfo:
        sa.sa_sigaction = InfoHandler;
        sa.sa_flags = SA_SIGINFO;
        break;
    }
    if (::sigaction(SIGBUS, &sa, nullptr) != 0)
        return 91;
    const std::string file = dir + "/view";
    Fill(file, 3 * kPage);
    const int fd = ::open(file.c_str(), O_RDONLY);
    io::FileView view;
    char buf[16];
    if (!view.Read(fd, buf, sizeof buf, 0))
        return kNotMapped;
    gFault = act == Act::FaultOutside || act == Act::FaultInCopyOutside;
    if (sigsetjmp(gEscape, 1) == 0) {
        switch (act) {
        case Act::GuardedFault:
            if (::truncate(file.c_str(), 100) != 0)
                return 92;
            if (view.Read(fd, buf, sizeof buf, 2 * kPage))
                return 93;
            break;
        case Act::FaultOutside: {
            volatile char *gone = MapGone(dir + "/other");
            (void)gone[kPage];
            return 94; // never here
        }
        case Act::FaultInCopyOutside:
            view.Read(fd, MapGone(dir + "/other") + kPage, sizeof buf, 0);
            return 95; // never here
        case Act::Kill: ::kill(::getpid(), SIGBUS); break;
        }
    }
    gFault = 0;
    const Report r{gCalls, gCode, gOtherBlocked, gBusBlocked};
    if (::write(reportFd, &r, sizeof r) != ssize_t(sizeof r))
        return 96;
    // Still guarded.
    Fill(file, 3 * kPage);
    if (!view.Read(fd, buf, sizeof buf, 2 * kPage))
        return 97;
    if (::truncate(file.c_str(), 100) != 0)
        return 98;
    if (view.Read(fd, buf, sizeof buf, 2 * kPage))
        return 99;
    return 0;
}

struct Outcome {
    int killedBy = 0; // the signal that ended the child, or 0
    int status = -1;  // its exit status otherwise
    bool reported = false;
    Report report{};
};

Outcome InOwnProcess(Before before, Act act)
{
    TempDir dir;
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        ::_exit(RunCase(dir.Path(), before, act, p[1]));
    }
    ::close(p[1]);
    Outcome o;
    o.reported = ::read(p[0], &o.report, sizeof o.report) == ssize_t(sizeof o.report);
    ::close(p[0]);
    int st = 0;
    EXPECT_EQ(::waitpid(pid, &st, 0), pid);
    if (WIFSIGNALED(st))
        o.killedBy = WTERMSIG(st);
    else if (WIFEXITED(st))
        o.status = WEXITSTATUS(st);
    return o;
}

} // namespace

TEST(XbView, TheBusErrorHandlerTakesOnlyItsOwnFaults)
{
    struct Row {
        const char *what;
        Before before;
        Act act;
        int killedBy; // 0: the child goes on, still guarded
        int calls;    // of the handler before ours
        int code;
    };
    const Row rows[] = {
        {"a guarded fault", Before::Default, Act::GuardedFault, 0, 0, 0},
        {"a guarded fault, a handler before", Before::WithInfo, Act::GuardedFault, 0, 0, 0},
        {"a fault outside any copy", Before::Default, Act::FaultOutside, SIGBUS, 0, 0},
        {"a fault in a copy, outside the view", Before::Default, Act::FaultInCopyOutside, SIGBUS, 0,
         0},
        {"a signal sent with kill", Before::Default, Act::Kill, SIGBUS, 0, 0},
        {"a signal sent with kill, ignored before", Before::Ignored, Act::Kill, 0, 0, 0},
        {"a fault outside any copy, ignored before", Before::Ignored, Act::FaultOutside, SIGBUS, 0,
         0},
        {"a fault outside any copy, a handler with SA_SIGINFO before", Before::WithInfo,
         Act::FaultOutside, 0, 1, BUS_ADRERR},
        {"a fault in a copy outside the view, a handler with SA_SIGINFO before", Before::WithInfo,
         Act::FaultInCopyOutside, 0, 1, BUS_ADRERR},
        {"a signal sent with kill, a handler with SA_SIGINFO before", Before::WithInfo, Act::Kill,
         0, 1, SI_USER},
        {"a fault outside any copy, a plain handler before", Before::Plain, Act::FaultOutside, 0, 1,
         kNoCode},
        {"a signal sent with kill, a plain handler before", Before::Plain, Act::Kill, 0, 1,
         kNoCode},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const Outcome o = InOwnProcess(row.before, row.act);
        if (o.status == kNotMapped)
            GTEST_SKIP() << "files are not mapped on this file system";
        if (row.killedBy) {
            EXPECT_EQ(o.killedBy, row.killedBy) << "exit status " << o.status;
            EXPECT_FALSE(o.reported);
            continue;
        }
        EXPECT_EQ(o.killedBy, 0);
        EXPECT_EQ(o.status, 0);
        if (!o.reported) {
            ADD_FAILURE() << "the case ended before its report";
            continue;
        }
        EXPECT_EQ(o.report.calls, row.calls);
        if (row.calls) {
            EXPECT_EQ(o.report.code, row.code);
            // Called with its own mask: the signals it names and, without
            // SA_NODEFER, its own signal blocked.
            EXPECT_TRUE(o.report.otherBlocked);
            EXPECT_TRUE(o.report.busBlocked);
        }
    }
}

// The index as every shared handle maps it: read-only, so that a stray
// write anywhere in the process faults instead of landing in the file.
TEST(XbView, TheIndexMappingCannotBeWritten)
{
    TempDir dir;
    const std::string path = dir.File("index.cdx");
    {
        CdxFile f(path, OpenMode::Exclusive, true);
        f.AddTag("name", "name", 24, false, {});
    }
    CdxFile writer(path, OpenMode::Shared, false), reader(path, OpenMode::Shared, false);
    std::mt19937 rng(3);
    writer.BeginWrite();
    for (std::uint32_t r = 1; r <= 2000; ++r) {
        std::string key(24, ' ');
        for (char &c : key)
            c = char('A' + rng() % 26);
        writer.Insert(0, key, r);
    }
    writer.EndWrite();
    ASSERT_EQ(reader.Entries(0).size(), 2000u);
    writer.BeginWrite();
    writer.Insert(0, std::string(24, 'M'), 2001);
    writer.EndWrite();
    ASSERT_EQ(reader.Entries(0).size(), 2001u); // pages read again, through the view
    ASSERT_EQ(writer.Entries(0).size(), 2001u);

    // Every mapping of the file in this process.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    std::uintptr_t at = 0;
    int mappings = 0;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string range, perms, offset, device;
        unsigned long inode = 0;
        in >> range >> perms >> offset >> device >> inode;
        if (inode != st.st_ino || line.find(path) == std::string::npos)
            continue;
        ++mappings;
        EXPECT_EQ(perms, "r--s") << line;
        at = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    }
    if (mappings == 0)
        GTEST_SKIP() << "files are not mapped on this file system";

    // A write through it ends the writer and leaves the file as it was.
    std::ifstream in(path, std::ios::binary);
    const std::string before(std::istreambuf_iterator<char>(in), {});
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGSEGV, SIG_DFL);
        *reinterpret_cast<volatile char *>(at) = 'W';
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    std::ifstream again(path, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(again), {}) == before);
}
