// Single running copy and the hand-over from a second copy.
//
// The first copy takes an exclusive lock on a file in the per-user run-time
// folder; the system releases it when the process ends, however it ends. It
// then listens on a local socket beside the lock. A second copy finds the
// lock taken, connects to the socket, writes its request text (at most
// HandOverSendMax characters), closes its side and waits until the running
// copy has handled the request and answered, as a synchronous window message
// would. The running copy accepts only peers of the same user and reads at
// most HandOverSendMax characters, of which it keeps HandOverReceiveMax.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace os {

inline constexpr std::size_t HandOverSendMax = 255;
inline constexpr std::size_t HandOverReceiveMax = 254;

// The file names for an instance name such as "PREVINST:Tarrow": every
// character other than a letter, digit, "-" or "." becomes "_".
std::string InstanceFileStem(std::string_view name);

class InstanceLock {
public:
    // folder: where the lock lives (default: RuntimeFolder()).
    explicit InstanceLock(std::string name, std::string folder = {});
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Tries to take the lock. True when this is the first copy; false when
    // another copy holds it or the lock cannot be made at all.
    bool Acquire();
    bool IsFirst() const { return fd_ >= 0; }
    void Release();
    // Where the hand-over socket of this instance name lives.
    const std::string &SocketPath() const { return socket_; }
    const std::string &Error() const { return error_; }

private:
    std::string name_, folder_, lockFile_, socket_, error_;
    int fd_ = -1;
};

// The running copy's end of the hand-over channel.
class HandOverServer {
public:
    HandOverServer() = default;
    ~HandOverServer();
    HandOverServer(const HandOverServer &) = delete;
    HandOverServer &operator=(const HandOverServer &) = delete;

    // Listens on the path (a stale socket file there is replaced: the caller
    // holds the instance lock). False when it cannot listen.
    bool Listen(const std::string &path);
    void Close();
    // The listening descriptor (non-blocking), for an event-loop notifier;
    // -1 when not listening.
    int Fd() const { return fd_; }

    // Accepts one waiting connection, if any. A peer of another user is
    // refused. The text read (cut at a NUL and to HandOverReceiveMax
    // characters) goes to handle; the peer is answered after handle
    // returns. Returns true when a request was handed to handle.
    bool AcceptOne(const std::function<void(const std::string &)> &handle, int timeoutMs = 2000);

private:
    int fd_ = -1;
    std::string path_;
};

// The second copy's end: sends the request (cut to HandOverSendMax
// characters) and waits for the answer. Connecting is retried until
// timeoutMs has passed (the running copy may still be starting). True when
// the running copy answered.
bool SendHandOver(const std::string &socketPath, std::string_view text, int timeoutMs = 10000);

} // namespace os
