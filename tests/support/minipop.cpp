/*
 * Serves POP3 from a background thread, one connection at a time, while the test thread inspects
 * or extends the mailbox. A session works on its own copy of the messages and a set of deleted
 * indexes, and writes the result back when a logged-in client sends QUIT. The mutex guards the
 * mailbox and the command log, which both threads use. Waits on a socket last at most 100 ms each,
 * so the thread notices the stop flag soon.
 */
#include "minipop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <stdexcept>

namespace {

// Adds a CR only where one is lacking and makes sure the text ends with a line end: "a\nb" becomes
// "a\r\nb\r\n", while "a\r\n" stays as it is.
std::string ToCrLf(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)
        out += "\r\n";
    return out;
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that has gone
// into an error return; otherwise SIGPIPE could end the whole test process.
bool SendAll(int fd, const std::string &s)
{
    std::size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// The message dot-stuffed, as a multi-line answer's body.
std::string Stuffed(const std::string &crlf, std::size_t maxBodyLines, bool top)
{
    std::string out;
    std::size_t pos = 0;
    bool inBody = false;
    std::size_t bodyLines = 0;
    while (pos < crlf.size()) {
        std::size_t end = crlf.find("\r\n", pos);
        if (end == std::string::npos)
            end = crlf.size();
        std::string line = crlf.substr(pos, end - pos);
        pos = end + 2;
        // The blank line after the header is not counted, as inBody is set only after this check.
        // With a limit of 1, the result is the header, the blank line and one body line.
        if (top && inBody && bodyLines++ >= maxBodyLines)
            break;
        if (!inBody && line.empty())
            inBody = true;
        // Without the extra dot, a line holding only "." would end the answer early for the
        // client.
        if (!line.empty() && line[0] == '.')
            line = "." + line;
        out += line + "\r\n";
    }
    return out;
}

} // namespace

MiniPop::MiniPop(std::vector<std::string> messages, std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password))
{
    for (const std::string &m : messages)
        box_.push_back(ToCrLf(m));
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, so the system picks a free one and getsockname reads it back below; tests
    // running side by side do not collide.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 8) != 0)
        throw std::runtime_error("MiniPop: cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, once the mailbox, the socket and the port are set, because the thread uses
    // them at once.
    thread_ = std::thread([this] { Run(); });
}

MiniPop::~MiniPop()
{
    // The flag is set before the shutdown so that a woken thread sees it. The descriptor is closed
    // only after the join, while nothing polls it any more.
    stop_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
    ::close(listenFd_);
}

std::vector<std::string> MiniPop::Mailbox()
{
    std::lock_guard<std::mutex> lock(m_);
    return box_;
}

void MiniPop::Add(const std::string &message)
{
    std::lock_guard<std::mutex> lock(m_);
    box_.push_back(ToCrLf(message));
}

std::vector<std::string> MiniPop::Commands()
{
    std::lock_guard<std::mutex> lock(m_);
    return commands_;
}

void MiniPop::Run()
{
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0)
            continue;
        // Stalled sessions are counted too. With StallFromSession at 2, the first client is served
        // and the second gets no greeting; at 0 no session stalls.
        const int n = ++sessions_;
        if (StallFromSession > 0 && n >= StallFromSession) {
            // Say nothing until the client gives up.
            char buf[256];
            while (!stop_) {
                pollfd q{fd, POLLIN, 0};
                // What the client sends is read and dropped; the session ends when it closes the
                // connection or the server stops.
                if (::poll(&q, 1, 100) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0)
                    break;
            }
        } else {
            Serve(fd);
        }
        ::close(fd);
    }
}

void MiniPop::Serve(int fd)
{
    // Keeps bytes received beyond the current line, so commands that arrive together in one packet
    // are answered one by one.
    std::string buf;
    auto readLine = [&](std::string &line) {
        for (;;) {
            std::size_t nl = buf.find("\r\n");
            if (nl != std::string::npos) {
                line = buf.substr(0, nl);
                buf.erase(0, nl + 2);
                return true;
            }
            if (stop_)
                return false;
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 100) <= 0)
                continue;
            char tmp[4096];
            ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
            if (n <= 0)
                return false;
            buf.append(tmp, std::size_t(n));
        }
    };
    if (!SendAll(fd, "+OK MiniPop ready\r\n"))
        return;
    std::vector<std::string> box;
    {
        std::lock_guard<std::mutex> lock(m_);
        // Message numbers refer to this copy, so they hold for the whole session even if the test
        // adds mail meanwhile.
        box = box_;
    }
    std::set<std::size_t> deleted;
    bool authed = false;
    std::string user;
    std::string line;
    while (readLine(line)) {
        {
            // Logged before it is handled, so refused commands show up as well.
            std::lock_guard<std::mutex> lock(m_);
            commands_.push_back(line);
        }
        const std::string cmd = line.substr(0, line.find(' '));
        const std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
        auto number = [&](std::size_t &idx) {
            char *end = nullptr;
            // strtol stops at the first character that is no digit, so the "2 1" of a TOP command
            // selects message 2; no number at all gives 0 and is refused.
            long v = std::strtol(arg.c_str(), &end, 10);
            // Clients count from 1, the vector from 0. A message already deleted in this session
            // is refused, and the false return lets the command fall through to the final -ERR.
            if (v < 1 || std::size_t(v) > box.size() || deleted.count(std::size_t(v - 1)))
                return false;
            idx = std::size_t(v - 1);
            return true;
        };
        std::string reply;
        std::size_t idx = 0;
        if (cmd == "USER") {
            user = arg;
            reply = "+OK\r\n";
        } else if (cmd == "PASS") {
            authed = user == user_ && arg == password_;
            reply = authed ? "+OK logged in\r\n" : "-ERR [AUTH] Authentication failed.\r\n";
        } else if (cmd == "QUIT") {
            // Only this path writes the mailbox back, so a connection that drops before QUIT
            // deletes nothing.
            if (authed) {
                std::lock_guard<std::mutex> lock(m_);
                std::vector<std::string> keep;
                for (std::size_t i = 0; i < box.size(); ++i)
                    if (!deleted.count(i))
                        keep.push_back(box[i]);
                // Messages added during the session stay too.
                for (std::size_t i = box.size(); i < box_.size(); ++i)
                    keep.push_back(box_[i]);
                // Stored before the goodbye is sent, so a test whose client has read that answer
                // finds Mailbox up to date.
                box_ = keep;
            }
            SendAll(fd, "+OK bye\r\n");
            return;
        } else if (!authed) {
            reply = "-ERR not logged in\r\n";
        } else if (cmd == "STAT") {
            std::size_t n = 0, size = 0;
            for (std::size_t i = 0; i < box.size(); ++i)
                if (!deleted.count(i)) {
                    ++n;
                    // The size counts the CR LF line ends but not the dots that Stuffed adds for
                    // the transfer.
                    size += box[i].size();
                }
            reply = "+OK " + std::to_string(n) + " " + std::to_string(size) + "\r\n";
        } else if (cmd == "LIST" && number(idx)) {
            reply = "+OK " + arg + " " + std::to_string(box[idx].size()) + "\r\n";
        } else if (cmd == "TOP" && number(idx)) {
            reply = "+OK\r\n" + Stuffed(box[idx], 1, true) + ".\r\n";
        } else if (cmd == "RETR" && number(idx)) {
            reply = "+OK\r\n" + Stuffed(box[idx], 0, false) + ".\r\n";
        } else if (cmd == "DELE" && number(idx)) {
            deleted.insert(idx);
            reply = "+OK deleted\r\n";
        } else if (cmd == "RSET") {
            deleted.clear();
            reply = "+OK\r\n";
        } else if (cmd == "NOOP") {
            reply = "+OK\r\n";
        } else {
            reply = "-ERR unknown command or message\r\n";
        }
        if (!SendAll(fd, reply))
            return;
    }
}
