#include "platform/xbase/xbio.h"

#include "platform/os/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace xb {

namespace {
WriteFault &FaultSlot()
{
    static WriteFault f;
    return f;
}
} // namespace

void SetWriteFault(WriteFault fault) { FaultSlot() = std::move(fault); }

namespace io {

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
    if (const WriteFault &fault = FaultSlot()) {
        if (int err = fault(path, n)) {
            errno = err;
            throw EXbaseError(SysText("Cannot write", path));
        }
    }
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

txt::UniqueFd CreateNew(const std::string &path)
{
    txt::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode));
    if (!fd)
        throw EXbaseError(SysText("Cannot create", path));
    // The umask would take the group's write access away.
    if (::fchmod(fd.Get(), kNewFileMode) != 0) {
        std::string err = SysText("Cannot create", path);
        fd.Reset();
        ::unlink(path.c_str());
        throw EXbaseError(err);
    }
    return fd;
}

void KeepModeOf(int fd, int like, const std::string &path)
{
    struct stat st {};
    if (::fstat(like, &st) != 0)
        throw EXbaseError(SysText("Cannot examine", path));
    // The group first: changing it may clear set-id bits, which the mode
    // then puts back.
    if (::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
        // Not a member of that group: the file keeps ours.
    }
    if (::fchmod(fd, st.st_mode & 07777) != 0)
        throw EXbaseError(SysText("Cannot set the mode of", path));
}

void CloseWritten(txt::UniqueFd &fd, const std::string &path)
{
    if (int err = fd.Close(); err != 0) {
        errno = err;
        throw EXbaseError(SysText("Cannot write", path));
    }
}

} // namespace io
} // namespace xb
