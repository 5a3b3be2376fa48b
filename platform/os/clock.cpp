/*
 * Reads the machine's time as day-number doubles and holds the pointer that decides which clock
 * the program sees. CurrentClock follows that pointer and falls back to the system clock while it
 * is null. Setting the machine's time bypasses an installed clock.
 */
#include "platform/os/clock.h"
#include "platform/os/datetime.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/time.h>

namespace os {

namespace {

double FromTm(const std::tm &t, long usec)
{
    // Microseconds are cut, not rounded: 999999 gives 999 ms and cannot spill into the next
    // second.
    return EncodeDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                          int(usec / 1000));
}

class RealClock : public Clock {
public:
    double Now() const override
    {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        std::tm t{};
        time_t secs = tv.tv_sec;
        localtime_r(&secs, &t);
        return FromTm(t, tv.tv_usec);
    }
    double NowUtc() const override
    {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        std::tm t{};
        time_t secs = tv.tv_sec;
        gmtime_r(&secs, &t);
        return FromTm(t, tv.tv_usec);
    }
    std::uint32_t TickCount() const override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Computed in 64 bits, then cut to 32, so it wraps after about 49.7 days; unsigned
        // subtraction of two readings still gives the elapsed time.
        return std::uint32_t(std::uint64_t(ts.tv_sec) * 1000u +
                             std::uint64_t(ts.tv_nsec) / 1000000u);
    }
};

RealClock g_system;
Clock *g_current = nullptr;

} // namespace

Clock &SystemClock() { return g_system; }
Clock &CurrentClock() { return g_current ? *g_current : g_system; }

Clock *SetClock(Clock *clock)
{
    Clock *prev = g_current;
    g_current = clock;
    return prev;
}



bool SetSystemClockUtc(double Utc, std::string &Error)
{
    // Days since 30 December 1899; the Unix epoch is day 25569.
    const double secs = (Utc - 25569.0) * 86400.0;
    // Written as a negation so that NaN is refused too.
    if (!(secs > 0) || secs > 4e12) {
        Error = "The time is out of range.";
        return false;
    }
    timespec ts{};
    ts.tv_sec = time_t(secs);
    ts.tv_nsec = long((secs - double(ts.tv_sec)) * 1e9);
    if (clock_settime(CLOCK_REALTIME, &ts) != 0) {
        Error = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace os
