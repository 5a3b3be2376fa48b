// Shared by the mail benchmarks: the private servers of scripts/mailservers.sh
// as scripts/bench.sh exports them, and a mailbox filled straight through
// its Maildir, as a delivery agent does (written under tmp/, renamed into
// new/), so a benchmark need not wait for a thousand SMTP deliveries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

} // namespace benchmail
