#include "platform/xbase/xblock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/xbase/xbfile.h"
#include "platform/xbase/xbio.h"

namespace xb {

namespace {

std::atomic<std::uint64_t> gWaited{0};

WaitHandler &HandlerSlot()
{
    static WaitHandler h;
    return h;
}

constexpr int kTickMs = 50;
// How long a wait asks again and again before it sleeps: a while after it
// began or after it last saw the holders get on (their work shows, the lock
// changes hands), at most kSpinMost in all.
constexpr std::chrono::microseconds kSpin{3000}, kSpinPause{10}, kSpinMost{50000};
constexpr int kTurnsPerLook = 10; // turns between two looks at the holders' work

// Tells the processor that this is a wait loop.
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

void OnTick(int) {}

// The signal that ends a blocking lock request after each tick: a real-time
// signal of our own, with a handler that does nothing and no restart, so
// the request returns EINTR. 0 when it cannot be had (another part of the
// program uses it); waits then poll.
int TickSignal()
{
    static const int sig = [] {
        const int s = SIGRTMIN + 5;
        if (s > SIGRTMAX)
            return 0;
        struct sigaction old {};
        if (::sigaction(s, nullptr, &old) != 0)
            return 0;
        if (old.sa_handler == OnTick)
            return s;
        if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO))
            return 0;
        struct sigaction sa {};
        sa.sa_handler = OnTick;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        return ::sigaction(s, &sa, nullptr) == 0 ? s : 0;
    }();
    if (sig == 0)
        return 0;
    sigset_t blocked;
    if (::pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, sig))
        return 0;
    return sig;
}

// A timer that sends the tick signal to this thread every kTickMs while it
// lives.
class Ticker {
public:
    Ticker()
    {
        const int sig = TickSignal();
        if (sig == 0)
            return;
        struct sigevent ev {};
        ev.sigev_notify = SIGEV_THREAD_ID;
        ev.sigev_signo = sig;
        ev._sigev_un._tid = ::gettid();
        if (::timer_create(CLOCK_MONOTONIC, &ev, &id_) != 0)
            return;
        if (!Set(kTickMs)) {
            ::timer_delete(id_);
            return;
        }
        armed_ = true;
    }
    ~Ticker()
    {
        if (armed_)
            ::timer_delete(id_);
    }
    Ticker(const Ticker &) = delete;
    Ticker &operator=(const Ticker &) = delete;
    bool Armed() const { return armed_; }

    // Stopped while the wait handler runs: what it does (the window's
    // event pump, a read from a pipe) must not see our signal break its
    // own system calls.
    class Pause {
    public:
        explicit Pause(Ticker &t) : t_(t)
        {
            if (t_.armed_)
                t_.Set(0);
        }
        ~Pause()
        {
            if (t_.armed_)
                t_.Set(kTickMs);
        }
        Pause(const Pause &) = delete;
        Pause &operator=(const Pause &) = delete;

    private:
        Ticker &t_;
    };

private:
    bool Set(int ms)
    {
        struct itimerspec its {};
        its.it_value.tv_nsec = ms * 1000000L;
        its.it_interval = its.it_value;
        return ::timer_settime(id_, 0, &its, nullptr) == 0;
    }

    timer_t id_{};
    bool armed_ = false;
};

struct flock Request(short type, std::int64_t start, std::int64_t len)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    fl.l_pid = 0;
    return fl;
}

bool Busy(int err) { return err == EAGAIN || err == EACCES; }

} // namespace

void SetWaitHandler(WaitHandler handler) { HandlerSlot() = std::move(handler); }
const WaitHandler &GetWaitHandler() { return HandlerSlot(); }

namespace lock {

bool Take(int fd, Kind kind, std::int64_t start, std::int64_t len, const Wait &wait,
          const std::string &path)
{
    struct flock fl = Request(kind == Kind::Write ? F_WRLCK : F_RDLCK, start, len);
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0)
            return true;
        if (errno != EINTR)
            break;
    }
    if (!Busy(errno))
        throw EXbaseError(io::SysText("Cannot lock", path));
    if (wait.limitMs <= 0)
        return false;

    using Clock = std::chrono::steady_clock;
    const auto begun = Clock::now();
    struct Tally {
        Clock::time_point from;
        ~Tally()
        {
            gWaited += std::uint64_t(
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - from).count());
        }
    } tally{begun};
    const auto limit = std::chrono::milliseconds(wait.limitMs);
    auto deadline = begun + limit;
    auto nextTick = begun + std::chrono::milliseconds(kTickMs);
    std::uint64_t seen = wait.progress ? wait.progress() : 0;
    // Most holds last well under a millisecond: asked for again at once, the
    // lock changes hands without the sleeping waiter's wake-up, which takes
    // longer than many holds. So it is asked for a short while, and longer
    // while the holders get on (the lock would stand idle at every late
    // wake-up).
    const auto spinMost = std::min(begun + kSpinMost, deadline);
    auto spinUntil = std::min(begun + kSpin, deadline);
    for (int turn = 1; Clock::now() < spinUntil; ++turn) {
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0)
            return true;
        if (!Busy(errno) && errno != EINTR)
            throw EXbaseError(io::SysText("Cannot lock", path));
        // Asked again only after a pause: every ask takes the kernel's lock
        // of the file's locks, which the holder needs to let go.
        const auto asked = Clock::now();
        if (wait.progress && turn % kTurnsPerLook == 0) {
            if (const std::uint64_t v = wait.progress(); v != seen) {
                seen = v;
                deadline = asked + limit;
                spinUntil = std::min(asked + kSpin, spinMost);
            }
        }
        if (wait.meanwhile)
            wait.meanwhile();
        // One yield (a holder on this processor runs), then the processor's
        // own wait hint: a system call at every turn loads the kernel the
        // holder needs.
        ::sched_yield();
        while (Clock::now() - asked < kSpinPause)
            for (int i = 0; i < 32; ++i)
                CpuRelax();
    }
    Ticker ticker;
    auto pause = std::chrono::microseconds(20);
    for (;;) {
        int rc;
        if (ticker.Armed()) {
            // Sleeps until the holder lets go or the next tick.
            rc = ::fcntl(fd, F_OFD_SETLKW, &fl);
        } else {
            rc = ::fcntl(fd, F_OFD_SETLK, &fl);
            if (rc != 0 && Busy(errno)) {
                std::this_thread::sleep_for(pause);
                if (pause < std::chrono::milliseconds(1))
                    pause *= 2;
                errno = EINTR;
            }
        }
        if (rc == 0)
            return true;
        if (errno != EINTR)
            throw EXbaseError(io::SysText("Cannot lock", path));
        const auto now = Clock::now();
        if (now < nextTick)
            continue;
        nextTick = now + std::chrono::milliseconds(kTickMs);
        if (const WaitHandler &h = GetWaitHandler(); h) {
            bool goOn;
            {
                Ticker::Pause quiet(ticker);
                goOn = h();
            }
            if (!goOn)
                throw EXbaseAborted("Waiting for \"" + path + "\" was cancelled");
        }
        if (wait.progress) {
            std::uint64_t v = wait.progress();
            if (v != seen) {
                seen = v;
                deadline = Clock::now() + limit;
            }
        }
        if (Clock::now() >= deadline)
            return false;
    }
}

void Release(int fd, std::int64_t start, std::int64_t len)
{
    struct flock fl = Request(F_UNLCK, start, len);
    while (::fcntl(fd, F_OFD_SETLK, &fl) != 0 && errno == EINTR) {
    }
}

Holder HolderOf(int fd, Kind kind, std::int64_t start, std::int64_t len)
{
    struct flock fl = Request(kind == Kind::Write ? F_WRLCK : F_RDLCK, start, len);
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0)
        return Holder::Process;
    if (fl.l_type == F_UNLCK)
        return Holder::None;
    // A lock of an open file description reports no process.
    return fl.l_pid == -1 ? Holder::Handle : Holder::Process;
}

std::uint64_t WaitedNanoseconds() { return gWaited.load(); }

} // namespace lock
} // namespace xb
