/*
 * Blocking-style TCP client built on a non-blocking socket, so that an idle hook runs and cancel
 * and time-out work while it waits. Connect resolves the host and creates the socket;
 * OpenConnection then makes the connection, after which lines, streams and raw data can be written
 * or read. Reads go through Fill into rbuf_, whose unread part starts at rpos_, and waits go
 * through WaitFd with a deadline from Arm. Failures fire OnError and leave as exceptions.
 * ResetFlags must run before the object is used again after a cancel or a close by the peer.
 */
#include "platform/net/agsocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <istream>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace net {

namespace {

// The idle hook runs when this long has passed since it last ran (or
// IdleWork bytes of work were done); a wait sleeps no longer than until
// then. With the time a sleeping poll takes to wake and the hook's own
// time, the hook comes at least every 50 ms while the socket waits.
constexpr int kIdleMs = 40;
// Blocks of the stream writer.
constexpr std::size_t kWriteBlock = 2047;
// What one receive call takes at most.
constexpr std::size_t kReadBlock = 32768;
// Longest reply line the reader holds (CR LF included) before it gives up.
constexpr std::size_t kMaxLine = 65536;
// What a reply line hands over at most.
constexpr std::size_t kLineKeep = 255;

// A function-local static is built on first use, so a hook may be set during static initialisation
// of another source file.
std::function<void()> &GlobalIdle()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

// A host lookup runs on a thread of its own so that a wait can leave it
// behind on cancel or time-out; the thread then finishes alone.
struct TagSocket::Lookup {
    // m guards done, gaiError and address, which the lookup thread writes and ResolveHost reads.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int gaiError = 0;
    std::string address;
};

void TagSocket::SetIdleHook(std::function<void()> hook) { GlobalIdle() = std::move(hook); }

TagSocket::TagSocket() : lastIdle_(Clock::now()) {}

// Closes the descriptor directly instead of through Disconnect, so no OnClosing or OnClosed
// handler runs on an object being destroyed.
TagSocket::~TagSocket()
{
    AbandonLookup();
    if (fd_ >= 0)
        ::close(fd_);
}

// Clears state only and leaves the socket open. Without it a set peerClosed_ makes Fill return
// false at once, and a set canceled_ ends the next wait.
void TagSocket::ResetFlags()
{
    timedOut_ = canceled_ = hostResolved_ = serviceResolved_ = false;
    connectDone_ = readable_ = writable_ = peerClosed_ = false;
    failed_ = false;
    errorCode_ = 0;
    Busy = false;
}

// Accepts any reply. ReadLine calls it with each complete line, after the line has been taken from
// the buffer.
void TagSocket::CheckResponse(const std::string &) {}

// Msg is passed by reference so that the handler can change the text that is thrown afterwards.
// quiet_ silences the handler, but failed_ is still set.
void TagSocket::FireError(std::string &Msg)
{
    failed_ = true;
    if (!quiet_ && OnError)
        OnError(*this, Msg);
}

void TagSocket::FireNotify(const TNotifyEvent &e)
{
    if (e)
        e(*this);
}

void TagSocket::FireProgress(int32_t Perc)
{
    if (OnProgress)
        OnProgress(*this, Perc);
}

void TagSocket::SocketError(int Code)
{
    errorCode_ = Code;
    Raise<ESocketError>(ErrorText(Code), Code);
}

void TagSocket::CheckServer()
{
    if (Server.empty())
        SocketError(msErrServerRequired);
}

// Disconnects as well: after a broken-off wait the rest of an answer could still arrive and be
// taken for the next one.
void TagSocket::TimeOutError()
{
    timedOut_ = true;
    std::string msg = ErrorText(msErrTimedOut);
    FireError(msg);
    Disconnect();
    throw ETimedOutError(msg, msErrTimedOut);
}

void TagSocket::CancelError() { Raise<ECanceledError>(ErrorText(msErrCanceled), msErrCanceled); }

void TagSocket::SocketErrorAndClose(int Code)
{
    errorCode_ = Code;
    std::string msg = ErrorText(Code);
    FireError(msg);
    Disconnect();
    throw ESocketError(msg, Code);
}

void TagSocket::PeerClosedError()
{
    peerClosed_ = true;
    SocketErrorAndClose(msErrConnectionClosed);
}

// The hook may call Cancel, which also closes the socket. Testing canceled_ before fd_ makes that
// show as a cancel and not as "not connected".
void TagSocket::Tick()
{
    Idle(false);
    if (canceled_)
        CancelError();
    if (fd_ < 0)
        SocketError(msErrNotConnected);
}

// An errno without a mapped code is reported under its own number.
void TagSocket::ErrnoError(int err)
{
    int code = SocketCodeFromErrno(err);
    SocketError(code ? code : err);
}

void TagSocket::RequireConnected()
{
    if (fd_ < 0)
        SocketError(msErrNotConnected);
}

// Returns a fixed point in time, so a caller can spread one allowance over several waits. A
// TimeOut of 0 or less means no limit.
TagSocket::Clock::time_point TagSocket::Arm() const
{
    if (TimeOut <= 0)
        return Clock::time_point::max();
    return Clock::now() + std::chrono::seconds(TimeOut);
}

// Runs the hook when forced, after kIdleMs, or after IdleWork bytes, so a fast transfer that
// seldom waits still calls it. The object's own OnIdle replaces the global hook.
void TagSocket::Idle(bool force)
{
    auto now = Clock::now();
    if (!force && work_ < IdleWork && now - lastIdle_ < std::chrono::milliseconds(kIdleMs))
        return;
    // Both are reset before the hook runs, so a socket call made inside the hook does not start it
    // again at once.
    lastIdle_ = now;
    work_ = 0;
    if (OnIdle)
        OnIdle();
    else if (GlobalIdle())
        GlobalIdle()();
}

void TagSocket::Worked(std::size_t bytes)
{
    work_ += bytes;
    Idle(false);
    if (canceled_)
        CancelError();
}

// Gives the milliseconds until the hook or the deadline is due, whichever is first; 0 when that
// has passed. Taking the minimum first also keeps the "no limit" time point out of the
// subtraction.
int TagSocket::SliceMs(Clock::time_point deadline) const
{
    auto now = Clock::now();
    auto due = lastIdle_ + std::chrono::milliseconds(kIdleMs);
    auto until = std::min(due, deadline);
    if (until <= now)
        return 0;
    // Rounded up, so that the hook is due when the sleep ends.
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
    // 12300 microseconds give 13 ms; cutting down to 12 would wake too early and loop once more
    // with a tiny wait.
    return static_cast<int>((us + 999) / 1000);
}

// Returns once poll reports anything on the socket, errors and hang-ups included, so the caller's
// next system call shows what happened. Cancel, a closed socket, time-out and a failed poll leave
// by exception.
void TagSocket::WaitFd(short events, Clock::time_point deadline)
{
    for (;;) {
        Idle(false);
        if (canceled_)
            CancelError();
        if (fd_ < 0)
            SocketError(msErrNotConnected);
        if (Clock::now() >= deadline)
            TimeOutError();
        pollfd p{fd_, events, 0};
        int r = ::poll(&p, 1, SliceMs(deadline));
        if (r > 0) {
            if (p.revents & POLLIN)
                readable_ = true;
            if (p.revents & POLLOUT)
                writable_ = true;
            return;
        }
        // A signal only interrupts the sleep; the loop checks everything again and waits on
        // against the same deadline.
        if (r < 0 && errno != EINTR)
            ErrnoError(errno);
    }
}

void TagSocket::AbandonLookup()
{
    // The thread holds its own reference and ends by itself.
    lookup_.reset();
}

// Returns an IPv4 address as text. A dotted address comes back unchanged without starting a
// thread.
std::string TagSocket::ResolveHost(const std::string &host)
{
    in_addr a{};
    if (::inet_pton(AF_INET, host.c_str(), &a) == 1)
        return host;

    auto lk = std::make_shared<Lookup>();
    lookup_ = lk;
    // The thread gets copies of lk and host and does not touch the TagSocket, so it may outlive
    // the object.
    std::thread([lk, host] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *res = nullptr;
        int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
        std::string addr;
        if (rc == 0 && res) {
            char buf[INET_ADDRSTRLEN] = {};
            auto *sin = reinterpret_cast<sockaddr_in *>(res->ai_addr);
            ::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
            addr = buf;
        }
        if (res)
            ::freeaddrinfo(res);
        std::lock_guard<std::mutex> g(lk->m);
        lk->done = true;
        // A lookup that succeeds without an address is turned into an error, so gaiError 0 means
        // that address is filled.
        lk->gaiError = rc == 0 && addr.empty() ? EAI_NODATA : rc;
        lk->address = addr;
        lk->cv.notify_all();
    }).detach();

    auto deadline = Arm();
    for (;;) {
        {
            // The lock covers only this block. The hook below runs without it, so a slow hook does
            // not hold up the lookup thread.
            std::unique_lock<std::mutex> g(lk->m);
            lk->cv.wait_for(g, std::chrono::milliseconds(SliceMs(deadline)),
                            [&] { return lk->done; });
            if (lk->done) {
                lookup_.reset();
                if (lk->gaiError != 0) {
                    int code = SocketCodeFromGai(lk->gaiError);
                    SocketError(code ? code : msErrResolveHost);
                }
                return lk->address;
            }
        }
        Idle(false);
        // The hook may have called Cancel or Disconnect, which drop lookup_; a changed pointer
        // therefore counts as a cancel too.
        if (canceled_ || lookup_ != lk) {
            lookup_.reset();
            CancelError();
        }
        if (Clock::now() >= deadline) {
            lookup_.reset();
            TimeOutError();
        }
    }
}

// Prepares the connection but does not make it: afterwards address_ and port_ are set and fd_ is a
// fresh, unconnected socket for OpenConnection.
void TagSocket::Connect()
{
    FireNotify(OnOpen);
    CheckServer();

    std::string host = Server, portText;
    if (auto colon = Server.find(':'); colon != std::string::npos) {
        host = Server.substr(0, colon);
        portText = Server.substr(colon + 1);
    }

    // One byte less is offered than the buffer has, so the name stays terminated even when it is
    // cut.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && name[0])
        LocalHostName = name;
    else
        LocalHostName = host;

    address_ = ResolveHost(host);
    hostResolved_ = true;

    long port = 0;
    // "host:8080" gives port 8080. No port, text that is not a number, or 0 leads to the service
    // lookup by ServiceName and, if that finds nothing, to DefaultPort. Nine digits at most keep
    // stol within range.
    bool numeric =
        !portText.empty() && portText.size() <= 9 &&
        std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numeric)
        port = std::stol(portText);
    if (port > 65535)
        SocketError(msErrInvalidPort);
    if (port > 0) {
        port_ = static_cast<uint16_t>(port);
    } else {
        if (ServiceName.empty())
            SocketError(msErrServiceRequired);
        servent se{}, *found = nullptr;
        char buf[1024];
        if (::getservbyname_r(ServiceName.c_str(), "tcp", &se, buf, sizeof buf, &found) == 0 &&
            found) {
            // s_port is in network byte order, hence ntohs here and htons again in OpenConnection.
            port_ = ntohs(static_cast<uint16_t>(found->s_port));
            serviceResolved_ = true;
        } else {
            port_ = DefaultPort;
        }
    }

    if (fd_ >= 0)
        Disconnect();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        ErrnoError(errno);
    // Sends short lines at once instead of holding them back to join them with later data.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = fd;
    // Bytes left from an earlier connection must not be read as the start of the new one.
    rbuf_.clear();
    rpos_ = 0;
}

void TagSocket::OpenConnection()
{
    // Tested before the socket, because Cancel closes it and the caller should get the cancel
    // error.
    if (canceled_)
        CancelError();
    RequireConnected();
    Busy = true;
    struct BusyOff {
        TagSocket *s;
        ~BusyOff() { s->Busy = false; }
    } off{this};

    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port_);
    ::inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
    // A connection that cannot be made (refused: "[10061] Connection
    // refused") says why at once and leaves the socket closed.
    auto failed = [this](int err) {
        const int code = SocketCodeFromErrno(err);
        SocketErrorAndClose(code ? code : err);
    };
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            failed(errno);
        // A non-blocking connect is still under way here. The socket turns writable on success or
        // failure, and SO_ERROR then tells which.
        WaitFd(POLLOUT, Arm());
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0)
            failed(err);
    }
    connectDone_ = true;
}

// Can be called repeatedly: with no open socket the handlers do not fire. Unread data is dropped,
// while canceled_ and peerClosed_ stay for later calls to see.
void TagSocket::Disconnect()
{
    AbandonLookup();
    if (fd_ >= 0) {
        FireNotify(OnClosing);
        ::close(fd_);
        fd_ = -1;
        rbuf_.clear();
        rpos_ = 0;
        FireNotify(OnClosed);
    }
    Busy = false;
}

void TagSocket::Cancel()
{
    // Set before the socket is closed, so a wait that called this through the hook finds the flag
    // when it resumes. The exception comes from that wait, not from here.
    canceled_ = true;
    FireNotify(OnCancel);
    AbandonLookup();
    Disconnect();
}

// Adds one block to rbuf_. A close by the peer returns false, leaving it to the caller whether
// that is an error. rpos_ may move, so positions kept across this call need adjusting.
bool TagSocket::Fill(Clock::time_point deadline)
{
    if (peerClosed_)
        return false;
    Tick();
    // Moves the unread bytes only when at least half the buffer is used up, which keeps the
    // copying small.
    if (rpos_ > 0 && rpos_ >= rbuf_.size() / 2) {
        rbuf_.erase(0, rpos_);
        rpos_ = 0;
    }
    char block[kReadBlock];
    for (;;) {
        ssize_t n = ::recv(fd_, block, sizeof block, 0);
        if (n > 0) {
            rbuf_.append(block, static_cast<std::size_t>(n));
            work_ += static_cast<std::size_t>(n); // the hook sees it at the next call
            received_ += n;
            return true;
        }
        if (n == 0) {
            peerClosed_ = true;
            return false;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            ErrnoError(errno);
        WaitFd(POLLIN, deadline);
    }
}

void TagSocket::ReadLine(std::string &Line)
{
    RequireConnected();
    Tick();
    Line.clear();
    // The wait for the first data, then for the rest of the line.
    if (rpos_ >= rbuf_.size() && !Fill(Arm()))
        PeerClosedError();
    // One deadline for the rest of the line, so a server sending it byte by byte cannot stretch
    // the wait.
    auto deadline = Arm();
    std::size_t scan = rpos_;
    for (;;) {
        auto lf = rbuf_.find('\n', scan);
        if (lf != std::string::npos) {
            std::size_t end = lf + 1;
            std::size_t stop = end;
            // Strips all CR and LF at the end, but not past rpos_, so an empty line gives an empty
            // string.
            while (stop > rpos_ && (rbuf_[stop - 1] == '\n' || rbuf_[stop - 1] == '\r'))
                --stop;
            // A longer line is cut to kLineKeep bytes, yet rpos_ moves past the whole line and the
            // next read starts cleanly.
            Line.assign(rbuf_, rpos_, std::min(stop - rpos_, kLineKeep));
            rpos_ = end;
            break;
        }
        scan = rbuf_.size();
        if (rbuf_.size() - rpos_ > kMaxLine)
            SocketErrorAndClose(msErrLineTooLong);
        std::size_t before = rpos_;
        if (!Fill(deadline))
            PeerClosedError();  // in the middle of a line: the part is not judged
        // With 150 bytes buffered and rpos_ at 100, Fill drops the first 100; rpos_ becomes 0 and
        // scan goes from 150 to 50.
        scan -= before - rpos_; // Fill may have moved the unread part
    }
    CheckResponse(Line);
}

bool TagSocket::DataWaiting()
{
    if (fd_ < 0)
        return false;
    if (rpos_ < rbuf_.size())
        return true;
    if (peerClosed_)
        return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
        return false;
    // poll also reports a closed connection as readable. Peeking one byte tells data from a close
    // and leaves the byte in place.
    char c;
    return ::recv(fd_, &c, 1, MSG_PEEK) > 0;
}

// Looks without waiting. Unread data may still be there when this returns true, as a peer can send
// and then close.
bool TagSocket::PeerGone()
{
    if (fd_ < 0 || peerClosed_)
        return true;
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    return (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0;
}

void TagSocket::SendAll(const char *data, std::size_t len, Clock::time_point deadline)
{
    Tick();
    while (len > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that
        // would end the process.
        ssize_t n = ::send(fd_, data, len, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            len -= static_cast<std::size_t>(n);
            work_ += static_cast<std::size_t>(n); // the hook sees it at the next call
            sent_ += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EPIPE)
            PeerClosedError(); // a reset stays a socket error of its own
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            ErrnoError(errno);
        // Reached when the send buffer is full. The deadline covers the whole block, not each
        // partial send.
        WaitFd(POLLOUT, deadline);
    }
}

void TagSocket::WriteLine(const std::string &Text)
{
    RequireConnected();
    // A CR or LF inside the text would make two lines of one. The length 3 is needed because the
    // literal would otherwise end at its NUL.
    if (Text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        SocketError(msErrInvalidCommand);
    std::string line = Text;
    line += "\r\n";
    SendAll(line.data(), line.size(), Arm());
}

// Sends the source from its start, each block with a fresh time-out, so TimeOut limits a stall and
// not the whole transfer.
void TagSocket::WriteStream(TagByteSource &Source)
{
    RequireConnected();
    Source.Rewind();
    int64_t total = Source.Size();
    int64_t sent = 0;
    char block[kWriteBlock];
    for (;;) {
        std::size_t got = Source.Read(block, sizeof block);
        if (got == 0)
            break;
        SendAll(block, got, Arm());
        sent += static_cast<int64_t>(got);
        // Rounded to the nearest percent: 2047 of 4000 bytes give 206700 / 4000 = 51. A size of 0
        // reports 100 for each block.
        int32_t perc = total > 0 ? static_cast<int32_t>((sent * 100 + total / 2) / total) : 100;
        FireProgress(perc);
    }
    FireProgress(0);
}

void TagSocket::WriteStream(std::istream &Stream)
{
    struct Source : TagByteSource {
        std::istream &in;
        explicit Source(std::istream &s) : in(s) {}
        int64_t Size() override
        {
            // A stream that has hit its end refuses to seek until its state is cleared. The old
            // position is restored afterwards.
            in.clear();
            auto here = in.tellg();
            in.seekg(0, std::ios::end);
            auto end = in.tellg();
            in.seekg(here);
            return end > 0 ? static_cast<int64_t>(end) : 0;
        }
        void Rewind() override
        {
            in.clear();
            in.seekg(0, std::ios::beg);
        }
        std::size_t Read(char *buffer, std::size_t count) override
        {
            in.read(buffer, static_cast<std::streamsize>(count));
            // The last read is usually short and sets the fail state; gcount still gives the bytes
            // it got, and 0 on the next call ends the loop.
            return static_cast<std::size_t>(in.gcount());
        }
    } source(Stream);
    WriteStream(source);
}

bool TagSocket::ReadDotTerminated(std::string &Contents, int64_t Size, int64_t Limit)
{
    struct StringSink : TagByteSink {
        std::string &out;
        explicit StringSink(std::string &s) : out(s) {}
        void Append(const char *data, std::size_t count) override { out.append(data, count); }
    } sink(Contents);
    // Contents may already hold text; only what this call added is removed when memory runs out.
    const std::size_t base = Contents.size();
    try {
        return ReadDotTerminated(sink, Size, Limit);
    } catch (const ESocketError &e) {
        if (e.Code() == 10055)
            Contents.resize(base); // what was stored is given up
        throw;
    }
}

// Reads lines up to one holding a single dot, which is consumed but not stored. Line ends are
// kept. Returns true at that line and false when Limit would be passed; a Limit of 0 or less means
// none.
bool TagSocket::ReadDotTerminated(TagByteSink &Contents, int64_t Size, int64_t Limit)
{
    RequireConnected();
    int64_t stored = 0;
    bool bol = true; // at the start of a line
    // What arrived with the status line counts as the first block.
    bool buffered = rpos_ < rbuf_.size();
    try {
        for (;;) {
            if (!buffered && !Fill(Arm()))
                PeerClosedError(); // closed without the terminating line
            buffered = false;
            if (Size > 0) {
                // Only multiples of ten are reported: with Size 1000, 204 stored bytes give 20 and
                // fire, while 250 give 25 and do not.
                int64_t perc = (stored * 100 + Size / 2) / Size;
                if (perc % 10 == 0)
                    FireProgress(static_cast<int32_t>(perc));
            }
            // Take apart what is buffered.
            while (rpos_ < rbuf_.size()) {
                char *p = rbuf_.data() + rpos_;
                std::size_t n = rbuf_.size() - rpos_;
                if (bol && p[0] == '.') {
                    if (n >= 2 && p[1] == '\n') {
                        rpos_ += 2;
                        return true;
                    }
                    if (n >= 3 && p[1] == '\r' && p[2] == '\n') {
                        rpos_ += 3;
                        return true;
                    }
                    // "." or ".\r" at the end of the buffer may be the terminator or a stuffed
                    // dot. rpos_ stays on it, so the test repeats once Fill has added more.
                    if (n == 1 || (n == 2 && p[1] == '\r'))
                        break; // wait for the next bytes to decide
                    ++rpos_;   // a stuffed dot
                    // No longer at a line start, so the line "..\r\n" loses one dot and is stored
                    // as ".\r\n" instead of ending the text.
                    bol = false;
                    continue;
                }
                const void *lf = std::memchr(p, '\n', n);
                std::size_t take =
                    lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - p) + 1 : n;
                // Tested before storing, so Contents does not grow past Limit. The unread rest
                // would be taken for the next reply, hence the disconnect.
                if (Limit > 0 && stored + static_cast<int64_t>(take) > Limit) {
                    Disconnect();
                    return false;
                }
                std::replace(p, p + take, '\0', ' ');
                Contents.Append(p, take);
                stored += static_cast<int64_t>(take);
                rpos_ += take;
                // A piece without LF is the first part of a line, and a dot at the start of the
                // next block is then ordinary text.
                bol = lf != nullptr;
            }
        }
    } catch (const std::bad_alloc &) {
        // An answer too large for memory: given up with the connection,
        // which is out of step now.
        SocketErrorAndClose(10055);
    }
}

// Appends to Data without clearing it. Buffered bytes are handed out at once, and the socket is
// read only when there are none. False means the peer has closed; a time-out or cancel is thrown.
bool TagSocket::ReadAvailable(std::string &Data, std::size_t MaxBytes)
{
    RequireConnected();
    if (rpos_ >= rbuf_.size() && !Fill(Arm()))
        return false;
    std::size_t n = std::min(MaxBytes, rbuf_.size() - rpos_);
    Data.append(rbuf_, rpos_, n);
    rpos_ += n;
    return true;
}

} // namespace net
