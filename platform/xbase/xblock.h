// Byte-range locks of the table, memo and index files: taking one, and
// waiting for one that someone else holds while the program goes on
// painting and can be told to stop. Internal to the engine.
//
// The locks are open-file-description locks, so two handles of one process
// lock against each other the way two processes do, and a lock goes away
// with the descriptor that took it (also when the process dies).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace xb::lock {

enum class Kind { Read, Write };

struct Wait {
    Wait() = default;
    explicit Wait(int ms, std::function<std::uint64_t()> p = {})
        : limitMs(ms), progress(std::move(p))
    {}
    // Milliseconds to wait at most without seeing progress; 0: do not wait.
    int limitMs = 0;
    // A value that changes whenever the holder finished a piece of work
    // (a record count, a change counter); a change starts the limit anew,
    // so a busy neighbour is waited for as long as it gets on. May be empty.
    std::function<std::uint64_t()> progress;
    // Short work done between two asks while the wait asks again and
    // again (before it sleeps). May be empty.
    std::function<void()> meanwhile;
};

// Takes a lock on len bytes from start. Returns false when someone else
// holds it and it could not be had within the limit. While it waits it
// first asks again and again for a few milliseconds (most holds are
// shorter; longer, up to 50 ms, while the holders' progress shows that the
// lock changes hands), then sleeps in the kernel (woken as soon as the
// holder lets go) and calls the wait handler (SetWaitHandler) about every
// 50 ms; when the handler asks to stop, throws EXbaseAborted. A failure of
// the system itself throws EXbaseError naming path.
bool Take(int fd, Kind kind, std::int64_t start, std::int64_t len, const Wait &wait,
          const std::string &path);
// Lets go of len bytes from start; never fails.
void Release(int fd, std::int64_t start, std::int64_t len);
// Who holds a lock on len bytes from start that would stop this handle from
// taking one of the given kind: nobody, a handle's own lock (as this engine
// takes them), or a process's lock (as other engines take them; also what a
// failure of the system counts as).
enum class Holder { None, Handle, Process };
Holder HolderOf(int fd, Kind kind, std::int64_t start, std::int64_t len);

// Time this process spent waiting for locks, in nanoseconds (for the
// benchmarks).
std::uint64_t WaitedNanoseconds();

} // namespace xb::lock
