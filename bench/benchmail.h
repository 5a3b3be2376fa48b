// Shared by the mail benchmarks: the private servers of scripts/mailservers.sh
// as scripts/bench.sh exports them, a mailbox filled straight through its
// Maildir, as a delivery agent does (written under tmp/, renamed into new/),
// so a benchmark need not wait for a thousand SMTP deliveries, and Postfix's
// smtp-sink for the sending benchmarks.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace benchmail {

struct Env {
    std::string server, user, password, maildir;
    uint16_t port = 0;
    bool ok = false; // false when the servers are not running
};

// The servers, with the test user number `user` (0 is the first).
inline Env ServerEnv(std::size_t user)
{
    auto var = [](const char *n) {
        const char *v = std::getenv(n);
        return std::string(v ? v : "");
    };
    Env e;
    const std::string port = var("TARROW_POP3_PORT"), users = var("TARROW_MAIL_USERS"),
                      root = var("TARROW_MAILDIR_ROOT");
    e.password = var("TARROW_MAIL_PASSWORD");
    if (port.empty() || users.empty() || e.password.empty() || root.empty())
        return e;
    std::vector<std::string> names;
    for (std::size_t p = 0; p < users.size();) {
        std::size_t q = users.find(' ', p);
        if (q == std::string::npos)
            q = users.size();
        if (q > p)
            names.push_back(users.substr(p, q - p));
        p = q + 1;
    }
    if (names.empty())
        return e;
    e.user = names[user < names.size() ? user : 0];
    e.port = static_cast<uint16_t>(std::atoi(port.c_str()));
    e.server = "127.0.0.1:" + port;
    e.maildir = root + "/" + e.user + "/Maildir";
    e.ok = true;
    return e;
}

// Messages in new/ and cur/.
inline std::size_t MaildirCount(const Env &e)
{
    namespace fs = std::filesystem;
    std::size_t n = 0;
    std::error_code ec;
    for (const char *sub : {"new", "cur"})
        for (fs::directory_iterator it(fs::path(e.maildir) / sub, ec), end; !ec && it != end;
             it.increment(ec))
            ++n;
    return n;
}

// Empties the mailbox and puts count messages into it, message i being
// text(i). The Maildir is made when the server has not made it yet (it
// does so at the first login), owned like the user's folder. Returns the
// bytes written.
inline int64_t FillMaildir(const Env &e, int count, const std::function<std::string(int)> &text)
{
    namespace fs = std::filesystem;
    const fs::path box(e.maildir);
    struct stat owner {};
    ::stat(box.parent_path().c_str(), &owner);
    for (const fs::path &dir : {box, box / "tmp", box / "new", box / "cur"})
        if (!fs::exists(dir)) {
            fs::create_directory(dir);
            ::chmod(dir.c_str(), 0700);
            ::chown(dir.c_str(), owner.st_uid, owner.st_gid);
        }
    for (const char *sub : {"new", "cur"})
        for (const auto &f : fs::directory_iterator(box / sub))
            fs::remove(f.path());
    int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        const std::string body = text(i);
        // A name never used before in this mailbox: the server remembers the
        // names of messages it has seen, so a name used again after a delete
        // may not come up as a new message.
        static unsigned long serial = 0;
        const std::string name = std::to_string(1700000000 + i) + ".P" +
                                 std::to_string(::getpid()) + "Q" + std::to_string(++serial) +
                                 ".bench";
        const fs::path tmp = box / "tmp" / name, dst = box / "new" / name;
        std::ofstream(tmp, std::ios::binary) << body;
        ::chown(tmp.c_str(), owner.st_uid, owner.st_gid);
        fs::rename(tmp, dst);
        total += static_cast<int64_t>(body.size());
    }
    return total;
}

// A port on 127.0.0.1 that nothing listens on just now.
inline uint16_t FreePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// True when something accepts a connection on 127.0.0.1:port.
inline bool Accepts(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

// Postfix's smtp-sink on a free port of 127.0.0.1 (as nobody when run as
// root), taking up to 100 sessions at once; stopped when this goes away.
struct Sink {
    pid_t pid = -1;
    uint16_t port = 0;

    // False when it could not be started or did not answer within 5 s.
    bool Start()
    {
        port = FreePort();
        std::vector<std::string> args = {"/usr/sbin/smtp-sink"};
        if (::geteuid() == 0)
            args.insert(args.end(), {"-u", "nobody"});
        args.push_back("127.0.0.1:" + std::to_string(port));
        args.push_back("100");
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            pid = -1;
            return false;
        }
        for (int i = 0; i < 100; ++i) {
            if (Accepts(port))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    ~Sink()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// The one sink of the program, for its whole life.
inline Sink &TheSink()
{
    static Sink sink;
    return sink;
}

} // namespace benchmail
