/*
 * Reads a whole file into memory and replaces a whole file in one step. A replacement is built in
 * full under a temporary name beside the target, given its group and mode, filled, flushed and
 * closed; only then does a rename put it in place, followed by a flush of the folder. The order
 * matters, since the rename is the moment other readers see the new content. Failures on the way
 * surface as EFileError through one helper.
 */
#include "platform/os/filebytes.h"

#include "platform/text/fd.h"
#include "platform/text/scope.h"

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
            // Saved first because close may overwrite errno.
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

void WriteFileAtomically(const std::string &path, std::string_view bytes, unsigned newFileMode)
{
    struct stat st;
    const bool existed = ::stat(path.c_str(), &st) == 0;
    // A folder, device or pipe is refused here; the rename further down could otherwise put a
    // plain file in a device's place.
    if (existed && !S_ISREG(st.st_mode))
        Fail(path, "write", EISDIR);
    const mode_t mode = existed ? (st.st_mode & 07777) : mode_t(newFileMode);

    // Same folder as the target, because rename cannot move a file across file systems.
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    txt::UniqueFd fd(::mkstemp(name.data()));
    if (!fd)
        Fail(path, "write", errno);
    const std::string tmp(name.data());
    // Removes the temporary file on every throw below, until Dismiss is called.
    txt::ScopeGuard removeTmp([&] { ::unlink(tmp.c_str()); });
    // The group first: changing it may clear set-id bits, which the mode
    // then puts back. The new file has the folder's group (a folder shared
    // through its set-group-ID bit) or this user's; an old file's group
    // stays.
    struct stat made;
    if (existed && ::fstat(fd.Get(), &made) == 0 && made.st_gid != st.st_gid) {
        if (::fchown(fd.Get(), uid_t(-1), st.st_gid) != 0) {
            // Not a member of the file's group: the file keeps the one it got.
        }
    }
    // mkstemp creates the file for its owner only. fchmod sets the bits exactly, without the umask
    // taking any away.
    if (::fchmod(fd.Get(), mode) != 0)
        Fail(path, "write", errno);
    const char *p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd.Get(), p, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so it is reported as a full disk.
        if (n <= 0)
            Fail(path, "write", n == 0 ? ENOSPC : errno);
        p += n;
        left -= std::size_t(n);
    }
    // Must come before the rename, or a crash could leave the new name pointing at data that never
    // reached the disk.
    if (::fsync(fd.Get()) != 0)
        Fail(path, "write", errno);
    if (const int err = fd.Close(); err != 0)
        Fail(path, "write", err);
    if (::rename(tmp.c_str(), path.c_str()) != 0)
        Fail(path, "write", errno);
    removeTmp.Dismiss();
    SyncParentFolder(path);
}

void SyncParentFolder(const std::string &file)
{
    const std::size_t slash = file.rfind('/');
    // "a/b.ini" gives "a/", "/b.ini" gives "/" and a bare "b.ini" gives the current folder.
    const std::string dir =
        slash == std::string::npos ? std::string(".") : file.substr(0, slash + 1);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace os
