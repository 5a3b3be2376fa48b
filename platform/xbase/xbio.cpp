#include "platform/xbase/xbio.h"

#include "platform/os/paths.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace xb::io {

std::string SysText(const std::string &what, const std::string &path)
{
    return what + " \"" + path + "\": " + std::strerror(errno);
}

void PreadAll(int fd, void *buf, std::size_t n, off_t off, const std::string &path,
              const std::string &shortText)
{
    auto *p = static_cast<char *>(buf);
    while (n > 0) {
        ssize_t r = ::pread(fd, p, n, off);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw EXbaseError(SysText("Cannot read", path));
        }
        if (r == 0)
            throw EXbaseError(shortText.empty() ? "Unexpected end of file in \"" + path + "\""
                                                : shortText);
        p += r;
        n -= std::size_t(r);
        off += r;
    }
}

std::size_t PreadSome(int fd, void *buf, std::size_t n, off_t off, const std::string &path)
{
    auto *p = static_cast<char *>(buf);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, p + got, n - got, off + off_t(got));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw EXbaseError(SysText("Cannot read", path));
        }
        if (r == 0)
            break;
        got += std::size_t(r);
    }
    return got;
}

void PwriteAll(int fd, const void *buf, std::size_t n, off_t off, const std::string &path)
{
    auto *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t r = ::pwrite(fd, p, n, off);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw EXbaseError(SysText("Cannot write", path));
        }
        p += r;
        n -= std::size_t(r);
        off += r;
    }
}

std::string MemoPathFor(const std::string &dbf)
{
    std::size_t slash = dbf.rfind('/');
    std::size_t dot = dbf.rfind('.');
    bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return os::ResolvePath((hasExt ? dbf.substr(0, dot) : dbf) + ".fpt");
}

} // namespace xb::io
