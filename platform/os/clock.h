// The injectable clock. Everything that needs the time asks CurrentClock(),
// so tests can fix it with a ScopedClock.
//
// Date-time values are doubles: days since 30 December 1899 plus the
// fraction of the day; 0 means no date.
#pragma once

#include <cstdint>
#include <string>

namespace os {

class Clock {
public:
    virtual ~Clock() = default;
    // The local date and time.
    virtual double Now() const = 0;
    // The date and time in UTC.
    virtual double NowUtc() const = 0;
    // Milliseconds since some fixed moment (wraps at 2^32).
    virtual std::uint32_t TickCount() const = 0;
};

// The system's clock.
Clock &SystemClock();
// The clock in use: the system's unless a test installed another.
Clock &CurrentClock();
// Sets the system's clock to a UTC date-time. Only a process that already
// holds the right to set the clock succeeds; nothing asks for more. False,
// with the system's reason in Error, otherwise.
bool SetSystemClockUtc(double Utc, std::string &Error);

// Installs a clock (nullptr restores the system's); returns the previous one.
Clock *SetClock(Clock *clock);

// A clock that says what it is told; the tick advances by TickStep on every
// read.
class FixedClock : public Clock {
public:
    double LocalNow = 0;
    double UtcNow = 0;
    mutable std::uint32_t Tick = 0;
    std::uint32_t TickStep = 0;

    double Now() const override { return LocalNow; }
    double NowUtc() const override { return UtcNow; }
    std::uint32_t TickCount() const override
    {
        std::uint32_t t = Tick;
        Tick += TickStep;
        return t;
    }
};

// Installs a clock for the lifetime of the guard.
class ScopedClock {
public:
    explicit ScopedClock(Clock &clock) : previous_(SetClock(&clock)) {}
    ~ScopedClock() { SetClock(previous_); }
    ScopedClock(const ScopedClock &) = delete;
    ScopedClock &operator=(const ScopedClock &) = delete;

private:
    Clock *previous_;
};

} // namespace os
