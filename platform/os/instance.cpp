/*
 * Keeps one running copy per name and lets a later copy hand its text to the first. InstanceLock
 * holds an exclusive lock on a file and derives the socket path from the same stem. The lock
 * holder listens through HandOverServer and takes one message per AcceptOne; SendHandOver is the
 * other end. The sender closes its writing side to mark the end of the text, then waits for the
 * one-byte reply that follows the handler. Listen removes whatever stands at its path, so the lock
 * should be held first.
 */
#include "platform/os/instance.h"

#include "platform/os/paths.h"
#include "platform/text/fd.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace os {

namespace {

bool MakeAddress(const std::string &path, sockaddr_un &addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The path needs room for its closing NUL; a longer one is refused rather than cut, which
    // would name a different socket.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

using SteadyClock = std::chrono::steady_clock;

int MsLeft(SteadyClock::time_point deadline)
{
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    // Never negative, because poll takes a negative time-out as "wait for ever".
    return left.count() > 0 ? int(left.count()) : 0;
}

// Waits until fd is readable; false on time-out or error.
bool WaitReadable(int fd, SteadyClock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The time left is worked out afresh each round, so repeated signals cannot stretch the
        // wait.
        int r = poll(&p, 1, MsLeft(deadline));
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

// Replaces each other byte with "_", slashes included, so the stem stays one name inside the
// folder: "My App/2" gives "My_App_2". Different names can meet in one stem, as "a b" and "a_b"
// do, and then share a lock.
std::string InstanceFileStem(std::string_view name)
{
    std::string out;
    for (char c : name) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.';
        out += keep ? c : '_';
    }
    return out;
}

InstanceLock::InstanceLock(std::string name, std::string folder)
    : name_(std::move(name)), folder_(std::move(folder))
{}

InstanceLock::~InstanceLock() { Release(); }

bool InstanceLock::Acquire()
{
    if (fd_ >= 0)
        return true;
    try {
        if (folder_.empty())
            folder_ = RuntimeFolder();
    } catch (const std::exception &e) {
        error_ = e.what();
        return false;
    }
    folder_ = WithSlash(folder_);
    std::string stem = InstanceFileStem(name_);
    lockFile_ = folder_ + stem + ".lock";
    socket_ = folder_ + stem + ".sock";
    // O_NOFOLLOW makes the open fail if the lock file's name is a symbolic link.
    txt::UniqueFd fd(open(lockFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        error_ = "Cannot open " + lockFile_ + ": " + std::strerror(errno);
        return false;
    }
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting for
    // that copy to end.
    while (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        error_ = errno == EWOULDBLOCK ? "Another copy is running." : std::strerror(errno);
        return false;
    }
    fd_ = fd.Release();
    return true;
}

// The lock file stays on disk. Only the lock on it counts, and the system drops that when a
// process dies, so a leftover file does not block the next start.
void InstanceLock::Release()
{
    if (fd_ >= 0) {
        close(fd_); // closing the last descriptor releases the lock
        fd_ = -1;
    }
}

HandOverServer::~HandOverServer() { Close(); }

bool HandOverServer::Listen(const std::string &path)
{
    Close();
    sockaddr_un addr{};
    if (!MakeAddress(path, addr))
        return false;
    // Non-blocking, so AcceptOne returns false at once when nobody is waiting to connect.
    txt::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return false;
    // bind fails when the path exists, even if it is only left over from a copy that crashed.
    unlink(path.c_str());
    // Created owner-only from the start: no moment where others may connect.
    mode_t old = umask(077);
    int rc = bind(fd.Get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    umask(old);
    if (rc != 0 || listen(fd.Get(), 8) != 0)
        return false;
    fd_ = fd.Release();
    path_ = path;
    return true;
}

void HandOverServer::Close()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
        unlink(path_.c_str());
    }
}

bool HandOverServer::AcceptOne(const std::function<void(const std::string &)> &handle,
                               int timeoutMs)
{
    if (fd_ < 0)
        return false;
    const txt::UniqueFd conn(accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn)
        return false;
    const int c = conn.Get();

    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies the peer's user id; a connection from another user is dropped before any
    // of its text is read.
    if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid())
        return false;

    // One deadline covers the whole message, so a peer sending a byte at a time cannot extend it.
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    std::string text;
    char buf[HandOverSendMax];
    // Ends when the sender closes its writing side or HandOverSendMax bytes have arrived, which is
    // also the size of buf.
    while (text.size() < HandOverSendMax) {
        if (!WaitReadable(c, deadline))
            return false; // a peer that never finishes gets nothing done
        ssize_t n = recv(c, buf, HandOverSendMax - text.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, std::size_t(n));
    }
    if (std::size_t nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    if (text.size() > HandOverReceiveMax)
        text.resize(HandOverReceiveMax);
    // Runs before the reply, so its running time counts against the sender's time-out, and if it
    // throws no reply is sent.
    handle(text);
    const char ack = 'K';
    // MSG_NOSIGNAL keeps a sender that has already gone from raising SIGPIPE here.
    send(c, &ack, 1, MSG_NOSIGNAL);
    return true;
}

// True only once the other side has confirmed. False does not prove the text went unhandled, as
// the time may run out while the handler is still working.
bool SendHandOver(const std::string &socketPath, std::string_view text, int timeoutMs)
{
    sockaddr_un addr{};
    if (!MakeAddress(socketPath, addr))
        return false;
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    txt::UniqueFd conn;
    for (;;) {
        conn.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!conn)
            return false;
        if (connect(conn.Get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            break;
        int err = errno;
        conn.Reset();
        // These errors may pass: the other copy may not be listening yet, or its queue may be
        // full. Others end the attempt at once.
        if ((err != ENOENT && err != ECONNREFUSED && err != EAGAIN && err != EINTR) ||
            MsLeft(deadline) == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int fd = conn.Get();

    // Longer text is cut to HandOverSendMax bytes without an error.
    std::string_view out = text.substr(0, HandOverSendMax);
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    // Tells the receiver that the text is complete; without it a short message would keep
    // AcceptOne waiting until its deadline.
    shutdown(fd, SHUT_WR);
    if (!WaitReadable(fd, deadline))
        return false;
    char ack = 0;
    return recv(fd, &ack, 1, 0) == 1 && ack == 'K';
}

} // namespace os
