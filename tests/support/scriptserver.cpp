/*
 * Plays a fixed list of network steps against a real TCP client on the loopback address. The
 * builder methods only append to steps_; Start opens the listening socket and starts the thread in
 * which Run takes a connection and works through the list. Mismatches are collected as text and
 * the script goes on, so the caller reads them after Finish. The builder calls must come before
 * Start, because the thread reads steps_ without a lock. The stop flag, failures, lines and data
 * are shared under m_, while the connection and its read buffer belong to the thread until it is
 * joined.
 */
#include "support/scriptserver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

ScriptServer::ScriptServer() = default;

ScriptServer::~ScriptServer()
{
    // The thread must be joined before the sockets are closed, since Run still uses both
    // descriptors until it returns.
    Finish();
    if (connFd_ >= 0)
        ::close(connFd_);
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

ScriptServer &ScriptServer::Line(const std::string &text) { return Send(text + "\r\n"); }

ScriptServer &ScriptServer::Send(const std::string &bytes)
{
    steps_.push_back({Kind::Send, bytes, {}, 0, 0, {}});
    return *this;
}

ScriptServer &ScriptServer::SendSplit(const std::string &bytes,
                                      const std::vector<std::size_t> &cuts)
{
    steps_.push_back({Kind::SendSplit, bytes, cuts, 0, 0, {}});
    return *this;
}

ScriptServer &ScriptServer::Expect(const std::string &line)
{
    steps_.push_back({Kind::Expect, line, {}, 0, 0, {}});
    return *this;
}

ScriptServer &ScriptServer::ExpectAny()
{
    steps_.push_back({Kind::ExpectAny, {}, {}, 0, 0, {}});
    return *this;
}

ScriptServer &ScriptServer::ExpectCutData()
{
    steps_.push_back({Kind::ExpectCutData, {}, {}, 0, 0, {}});
    return *this;
}

ScriptServer &ScriptServer::ExpectData()
{
    steps_.push_back({Kind::ExpectData, {}, {}, 0, 0, {}});
    return *this;
}

ScriptServer &ScriptServer::Repeat(const std::string &bytes, int times, int pauseMs)
{
    // The pause goes in the fourth field and the count in the fifth, the reverse of the parameter
    // order.
    steps_.push_back({Kind::Repeat, bytes, {}, pauseMs, times, {}});
    return *this;
}

ScriptServer &ScriptServer::Stall(int ms)
{
    steps_.push_back({Kind::Stall, {}, {}, ms, 0, {}});
    return *this;
}

ScriptServer &ScriptServer::Hang()
{
    steps_.push_back({Kind::Hang, {}, {}, 0, 0, {}});
    return *this;
}

ScriptServer &ScriptServer::Until(std::function<bool()> ready)
{
    // The condition is called later on the server's thread, so whatever it refers to must outlive
    // that step and be readable from another thread.
    steps_.push_back({Kind::Until, {}, {}, 0, 0, std::move(ready)});
    return *this;
}

ScriptServer &ScriptServer::Close()
{
    steps_.push_back({Kind::Close, {}, {}, 0, 0, {}});
    return *this;
}

ScriptServer &ScriptServer::Accept()
{
    steps_.push_back({Kind::Accept, {}, {}, 0, 0, {}});
    return *this;
}

std::string ScriptServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

void ScriptServer::Start()
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw std::runtime_error("ScriptServer: socket failed");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port, so tests running side by side do not collide.
    // getsockname below reads back which one it was.
    sa.sin_port = 0;
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0 ||
        ::listen(listenFd_, 8) < 0)
        throw std::runtime_error("ScriptServer: bind/listen failed");
    socklen_t len = sizeof sa;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    // Started last: the socket already listens and port_ is set, so a client may connect as soon
    // as Start returns, even before the thread polls.
    thread_ = std::thread([this] { Run(); });
}

void ScriptServer::Finish()
{
    // True before Start and after an earlier Finish, which lets the destructor call this again
    // after a test has done so.
    if (!thread_.joinable())
        return;
    {
        // The flag is set under the mutex so that a Stall or Hang that has just tested it cannot
        // go to sleep and miss the notification.
        std::lock_guard<std::mutex> g(m_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

bool ScriptServer::Stopping()
{
    std::lock_guard<std::mutex> g(m_);
    return stop_;
}

void ScriptServer::Fail(const std::string &what)
{
    std::lock_guard<std::mutex> g(m_);
    failures_ += what + "\n";
}

std::string ScriptServer::Failures()
{
    std::lock_guard<std::mutex> g(m_);
    return failures_;
}

std::vector<std::string> ScriptServer::Received()
{
    std::lock_guard<std::mutex> g(m_);
    // A copy made under the lock, so a test may look while the script is still running.
    return received_;
}

std::vector<std::string> ScriptServer::Data()
{
    std::lock_guard<std::mutex> g(m_);
    return data_;
}

bool ScriptServer::AcceptOne()
{
    if (connFd_ >= 0) {
        ::close(connFd_);
        connFd_ = -1;
    }
    // Bytes left over from the previous connection must not be read as the new client's first
    // line.
    rbuf_.clear();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitLimitMs);
    for (;;) {
        pollfd p{listenFd_, POLLIN, 0};
        // Waiting in slices of 50 ms lets the loop notice Finish. The poll comes before the stop
        // test, so a connection already queued is still taken after Finish was called.
        if (::poll(&p, 1, 50) > 0)
            break;
        if (Stopping() || std::chrono::steady_clock::now() >= until) {
            Fail("no connection came");
            return false;
        }
    }
    connFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connFd_ < 0) {
        Fail("accept failed");
        return false;
    }
    // Without this the kernel could hold back small writes and join them, which would undo the
    // separate pieces of SendSplit.
    int one = 1;
    ::setsockopt(connFd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++connections_;
    return true;
}

// One line from the connection; false when it closed or nothing came in
// time (the caller records what was expected).
bool ScriptServer::ReadLine(std::string &line)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitLimitMs);
    for (;;) {
        // The buffer is searched before the socket is touched, because one recv may bring several
        // lines. With "A\r\nB\r\n" the first call returns "A" and leaves "B\r\n" for the next.
        auto lf = rbuf_.find('\n');
        if (lf != std::string::npos) {
            line = rbuf_.substr(0, lf);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            rbuf_.erase(0, lf + 1);
            std::lock_guard<std::mutex> g(m_);
            received_.push_back(line);
            return true;
        }
        if (connFd_ < 0 || std::chrono::steady_clock::now() >= until)
            return false;
        pollfd p{connFd_, POLLIN, 0};
        int r = ::poll(&p, 1, 50);
        if (r <= 0) {
            // Finish is looked at only when nothing arrived in this slice, so input already under
            // way is still read.
            if (Stopping())
                return false;
            continue;
        }
        char buf[65536];
        ssize_t n = ::recv(connFd_, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        rbuf_.append(buf, static_cast<std::size_t>(n));
    }
}

bool ScriptServer::SendBytes(const std::string &bytes)
{
    std::size_t off = 0;
    while (off < bytes.size()) {
        if (connFd_ < 0)
            return false;
        // send may take only part of the bytes, hence the offset. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return instead of a SIGPIPE that would end the test
        // process.
        ssize_t n = ::send(connFd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// As above, but gives up at until or on Finish, so that a client that stops
// reading cannot hold the server in a full send buffer.
bool ScriptServer::SendBytes(const std::string &bytes, std::chrono::steady_clock::time_point until)
{
    std::size_t off = 0;
    while (off < bytes.size()) {
        if (connFd_ < 0 || Stopping() || std::chrono::steady_clock::now() >= until)
            return false;
        // MSG_DONTWAIT makes a full send buffer return at once, so control comes back to the
        // checks at the top of the loop. The poll below then waits at most 50 ms for room.
        ssize_t n =
            ::send(connFd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        pollfd p{connFd_, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
    return true;
}

void ScriptServer::Run()
{
    // With no first connection no step is played, and the failure is already recorded.
    if (!AcceptOne())
        return;
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        const Step &s = steps_[i];
        // Steps are numbered from 1 in the failure texts, in the order of the builder calls; Line
        // counts as one Send.
        std::string at = "step " + std::to_string(i + 1) + ": ";
        std::string line;
        switch (s.kind) {
        case Kind::Send:
            if (!SendBytes(s.text))
                Fail(at + "could not send " + s.text);
            break;
        case Kind::SendSplit: {
            std::size_t from = 0;
            auto cuts = s.cuts;
            // The end of the text acts as the last cut. Ten bytes with cuts 3 and 7 go out as
            // bytes 0 to 2, 3 to 6 and 7 to 9.
            cuts.push_back(s.text.size());
            for (std::size_t cut : cuts) {
                // A cut that lies before the previous one or beyond the text is skipped, which
                // keeps the substr range valid.
                if (cut < from || cut > s.text.size())
                    continue;
                if (cut > from && !SendBytes(s.text.substr(from, cut - from)))
                    Fail(at + "could not send a piece");
                from = cut;
                // Give the client time to take the piece on its own.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            break;
        }
        case Kind::Expect:
            if (!ReadLine(line))
                Fail(at + "expected \"" + s.text + "\", got nothing");
            else if (line != s.text)
                Fail(at + "expected \"" + s.text + "\", got \"" + line + "\"");
            break;
        case Kind::ExpectAny:
            if (!ReadLine(line))
                Fail(at + "expected a line, got nothing");
            break;
        case Kind::ExpectData:
        case Kind::ExpectCutData: {
            const bool cut = s.kind == Kind::ExpectCutData;
            std::string data;
            bool ended = false, closed = false;
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitLimitMs);
            while (!ended && std::chrono::steady_clock::now() < until) {
                // The whole lines received so far, taken in one pass.
                std::size_t taken = 0;
                for (auto lf = rbuf_.find('\n'); lf != std::string::npos;
                     lf = rbuf_.find('\n', taken)) {
                    // The view points into rbuf_, so the buffer is left unchanged until the pass
                    // is over and erased once afterwards. For "a\r\n.\r\nQUIT\r\n" the pass
                    // collects "a\r\n", stops at the dot line with taken at 6, and leaves
                    // "QUIT\r\n" for the next step.
                    const std::string_view l(rbuf_.data() + taken, lf + 1 - taken);
                    taken = lf + 1;
                    // Only a dot followed by CR LF ends the data. Other lines are kept as they
                    // came, line ends and doubled leading dots included.
                    if (l == ".\r\n") {
                        ended = true;
                        break;
                    }
                    data += l;
                }
                rbuf_.erase(0, taken);
                if (ended)
                    break;
                pollfd p{connFd_, POLLIN, 0};
                if (connFd_ < 0 || ::poll(&p, 1, 50) < 0)
                    break;
                // A slice that timed out has no event set. A hang-up is let through so that recv
                // can report the close.
                if (!(p.revents & (POLLIN | POLLHUP)))
                    continue;
                char buf[65536];
                ssize_t n = ::recv(connFd_, buf, sizeof buf, 0);
                if (n <= 0) {
                    closed = true;
                    break;
                }
                rbuf_.append(buf, static_cast<std::size_t>(n));
            }
            if (cut && ended)
                Fail(at + "the client ended the data with a \".\" line");
            else if (cut && !closed)
                Fail(at + "the client did not close the connection in the data");
            else if (!cut && !ended)
                Fail(at + "data did not end with a \".\" line");
            // The client has gone, so this side is closed too; a following Accept step then takes
            // the next connection.
            if (cut && closed) {
                ::close(connFd_);
                connFd_ = -1;
                rbuf_.clear();
            }
            std::lock_guard<std::mutex> g(m_);
            // Stored on failure as well, so entries stay in step with the data steps of both
            // kinds. An unfinished last line is not part of it.
            data_.push_back(data);
            break;
        }
        case Kind::Repeat: {
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitLimitMs);
            for (int n = 0; s.times == 0 || n < s.times; ++n) {
                if (Stopping() || (s.times == 0 && std::chrono::steady_clock::now() >= until))
                    break;
                // A failed send, such as after the client closed, ends the step without a failure.
                // The deadline is passed on so that a client that no longer reads cannot hold the
                // step.
                if (!SendBytes(s.text, until))
                    break;
                // Only complete rounds count: three rounds of a 7-byte text add 21.
                repeated_ += static_cast<int64_t>(s.text.size());
                if (s.ms > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(s.ms));
            }
            break;
        }
        case Kind::Stall: {
            std::unique_lock<std::mutex> g(m_);
            // The wait releases m_, so the test can still call Received or Failures meanwhile.
            // Nothing is read from the client during this time.
            cv_.wait_for(g, std::chrono::milliseconds(s.ms), [this] { return stop_; });
            break;
        }
        case Kind::Hang: {
            std::unique_lock<std::mutex> g(m_);
            cv_.wait(g, [this] { return stop_; });
            break;
        }
        case Kind::Until: {
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitLimitMs);
            // Called without m_ held, so the condition may itself use Received or Data.
            while (!s.ready()) {
                if (Stopping() || std::chrono::steady_clock::now() >= until) {
                    Fail(at + "the test's condition never came");
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            break;
        }
        case Kind::Close:
            if (connFd_ >= 0)
                ::close(connFd_);
            connFd_ = -1;
            rbuf_.clear();
            break;
        case Kind::Accept:
            // Without a new connection the remaining steps and the final drain are dropped.
            if (!AcceptOne())
                return;
            break;
        }
    }
    // Drain: the client should close without sending more.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitLimitMs);
    while (connFd_ >= 0 && std::chrono::steady_clock::now() < until) {
        auto lf = rbuf_.find('\n');
        if (lf != std::string::npos) {
            std::string l = rbuf_.substr(0, lf);
            rbuf_.erase(0, lf + 1);
            Fail("unexpected line after the script: \"" + l + "\"");
            continue;
        }
        pollfd p{connFd_, POLLIN, 0};
        int r = ::poll(&p, 1, 50);
        if (r == 0) {
            // After Finish, a client that keeps its connection open but quiet is no failure; the
            // loop ends after one empty slice.
            if (Stopping() && rbuf_.empty())
                break;
            continue;
        }
        char buf[4096];
        ssize_t n = ::recv(connFd_, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        rbuf_.append(buf, static_cast<std::size_t>(n));
    }
}
