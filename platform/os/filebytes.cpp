#include "platform/os/filebytes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace os {

namespace {

[[noreturn]] void Fail(const std::string &path, const char *what, int err)
{
    const std::string reason = err ? std::strerror(err) : "unknown error";
    throw EFileError("Cannot " + std::string(what) + " \"" + path + "\": " + reason, path, reason);
}

std::string FolderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

} // namespace

std::string ReadFileBytes(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail(path, "read", errno);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            Fail(path, "read", e);
        }
        if (n == 0)
            break;
        out.append(buf, std::size_t(n));
    }
    ::close(fd);
    return out;
}

void WriteFileAtomically(const std::string &path, std::string_view bytes)
{
    struct stat st;
    const bool existed = ::stat(path.c_str(), &st) == 0;
    if (existed && !S_ISREG(st.st_mode))
        Fail(path, "write", EISDIR);
    mode_t mode = existed ? (st.st_mode & 07777) : 0660;
    if (!existed) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }

    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        Fail(path, "write", errno);
    const std::string tmp(name.data());
    auto failed = [&](const char *what) {
        int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        Fail(path, what, e);
    };
    if (::fchmod(fd, mode) != 0)
        failed("write");
    const char *p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            failed("write");
        }
        p += n;
        left -= std::size_t(n);
    }
    if (::fsync(fd) != 0)
        failed("write");
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        Fail(path, "write", e);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        Fail(path, "write", e);
    }
    int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace os
