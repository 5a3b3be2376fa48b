// Lock waiters as the kernel lists them in /proc/locks. A test that must
// know that another process (or another handle) is waiting for a lock,
// blocked in the kernel rather than merely about to ask, looks there
// instead of sleeping for a while: on a busy machine any while may be too
// short.
//
// A waiter's line reads "N: -> OFDLCK ADVISORY WRITE -1 fe:00:1234 5 5": the
// "->" marks a blocked request, then the lock's class, mode and type, the
// process (-1 for a lock of an open file description), the file as
// major:minor:inode and the first and last byte of the range.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace testsupport {

// Whether a blocked lock request on path, for a range that begins at start,
// is listed now.
inline bool LockWaiterListed(const std::string &path, std::int64_t start)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    const std::string inode = ":" + std::to_string(st.st_ino);
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream in(line);
        std::string id, arrow, cls, mode, type, pid, file;
        std::int64_t from = -1;
        if (!(in >> id >> arrow) || arrow != "->")
            continue;
        if (!(in >> cls >> mode >> type >> pid >> file >> from))
            continue;
        if (file.size() > inode.size() &&
            file.compare(file.size() - inode.size(), inode.size(), inode) == 0 && from == start)
            return true;
    }
    return false;
}

// Waits until such a request is listed; false after limitMs, a limit that
// only a hung run reaches.
inline bool WaitForLockWaiter(const std::string &path, std::int64_t start, int limitMs = 60000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!LockWaiterListed(path, start)) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace testsupport
