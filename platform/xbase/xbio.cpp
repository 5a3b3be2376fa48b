/*
 * Moves whole buffers to and from files and puts a packed table's new files in place of the old
 * ones. Reads and writes loop until the request is met, and failures become EXbaseError with the
 * text of errno; writes and renames first ask a hook that can make them fail. The pack functions
 * derive their scratch names from the table's path alone, so whoever opens the table next can find
 * what a pack left. The mark file decides what happens then: with it FinishPack completes the
 * renames, without it RemovePackLeftovers deletes the scratch files.
 */
#include "platform/xbase/xbio.h"

#include "platform/os/paths.h"
#include "platform/xbase/cdx.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace xb {

namespace {
// A function-local static is built on first use, so the hook can be set even during static
// initialisation. An empty function tests false in PwriteAll, which then writes without asking.
WriteFault &FaultSlot()
{
    static WriteFault f;
    return f;
}
} // namespace

void SetWriteFault(WriteFault fault) { FaultSlot() = std::move(fault); }

namespace {
RenameFault &RenameFaultSlot()
{
    static RenameFault f;
    return f;
}
} // namespace

void SetRenameFault(RenameFault fault) { RenameFaultSlot() = std::move(fault); }

namespace io {

std::string SysText(const std::string &what, const std::string &path)
{
    // Reads errno at this point, so no call that could change it may come between the failure and
    // this one. Code that gets its error as a value stores it in errno first.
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
        // A zero return means end of file, and asking again would loop forever.
        if (r == 0)
            throw EXbaseError(shortText.empty() ? "Unexpected end of file in \"" + path + "\""
                                                : shortText);
        p += r;
        n -= std::size_t(r);
        off += r;
    }
}

// Goes on after a short read, so a result below n means that the file ended. With n = 100 at
// offset 50 of a 130-byte file, it gets 80 bytes, then 0, and returns 80.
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
    // Asked once per call with the full size, before any byte goes out, so an injected failure
    // leaves the file untouched. A real failure further down may come after part of the buffer was
    // written.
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

int Rename(const std::string &from, const std::string &to)
{
    if (const RenameFault &fault = RenameFaultSlot()) {
        if (int err = fault(from, to)) {
            errno = err;
            return -1;
        }
    }
    return ::rename(from.c_str(), to.c_str());
}

std::string MemoPathFor(const std::string &dbf)
{
    std::size_t slash = dbf.rfind('/');
    std::size_t dot = dbf.rfind('.');
    // A dot before the last slash belongs to a folder: "data.d/cust" has no extension and gives
    // "data.d/cust.fpt", while "data.d/cust.dbf" gives the same name by replacing its own.
    bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return os::ResolvePath((hasExt ? dbf.substr(0, dot) : dbf) + ".fpt");
}

txt::UniqueFd CreateNew(const std::string &path)
{
    txt::UniqueFd fd(os::CreateFileWithMode(path, O_RDWR, os::kSharedFileMode));
    if (!fd)
        throw EXbaseError(SysText("Cannot create", path));
    return fd;
}

void KeepModeOf(int fd, const std::string &like, const std::string &path)
{
    struct stat st {};
    if (::stat(like.c_str(), &st) != 0)
        throw EXbaseError(SysText("Cannot examine", like));
    // The group first: changing it may clear set-id bits, which the mode
    // then puts back.
    if (::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
        // Not a member of that group: the file keeps ours.
    }
    // The mask keeps the permission, set-id and sticky bits and drops the file type. fchmod is not
    // subject to the umask.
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

std::string ScratchName(const std::string &path, const std::string &tag)
{
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + tag;
    return path.substr(0, dot) + tag + path.substr(dot);
}

// For "cust.dbf" the set is "cust~pk.dbf", "cust~pk.fpt", "cust~pk.cdx" and the mark "cust~pk.ok".
PackSet PackSetFor(const std::string &dbf)
{
    PackSet s;
    s.dbf = ScratchName(dbf, "~pk");
    std::size_t slash = s.dbf.rfind('/'), dot = s.dbf.rfind('.');
    std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                           ? s.dbf.substr(0, dot)
                           : s.dbf;
    s.fpt = base + ".fpt";
    s.cdx = base + ".cdx";
    s.mark = base + ".ok";
    return s;
}

namespace {

bool Exists(const std::string &p)
{
    struct stat st {};
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // existing.
    return ::lstat(p.c_str(), &st) == 0;
}

} // namespace

void SyncFolderOf(const std::string &path)
{
    std::size_t slash = path.rfind('/');
    // Keeps the slash, so that a file in the root folder gives "/" and not an empty name.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    txt::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd && ::fsync(fd.Get()) != 0) {
        // Names are in place for every process; only a power cut could
        // still lose them.
    }
}

void FinishPack(const std::string &dbf)
{
    const PackSet set = PackSetFor(dbf);
    txt::UniqueFd mark(::open(set.mark.c_str(), O_RDWR | O_CLOEXEC));
    if (!mark)
        return; // no complete set waiting
    // The packer holds the mark while it renames.
    if (::flock(mark.Get(), LOCK_EX | LOCK_NB) != 0)
        throw EXbaseError("\"" + dbf + "\" is being packed");
    struct stat st {};
    // Another process may have finished the set and unlinked the mark between our open and our
    // lock. The descriptor then refers to a file without a name, which the link count of 0 shows.
    if (::fstat(mark.Get(), &st) != 0 || st.st_nlink == 0)
        return; // finished meanwhile
    // A scratch file that is no longer there was moved already and is skipped, so a run that
    // stopped halfway can be repeated: if the memo was moved and the index rename failed, the next
    // call starts with the index.
    const std::pair<std::string, std::string> moves[] = {
        {set.fpt, MemoPathFor(dbf)}, {set.cdx, CdxPathFor(dbf)}, {set.dbf, dbf}};
    for (const auto &[from, to] : moves)
        if (Exists(from) && Rename(from, to) != 0)
            throw EXbaseError(SysText("Cannot finish packing", dbf));
    // The new names go to disk before the mark is removed; the other way round, a power cut could
    // lose a rename together with the mark that would have it repeated.
    SyncFolderOf(dbf);
    ::unlink(set.mark.c_str());
}

bool PackPending(const std::string &dbf) { return Exists(PackSetFor(dbf).mark); }

void RemovePackLeftovers(const std::string &dbf)
{
    const PackSet set = PackSetFor(dbf);
    // With a mark present, the scratch files may be the only copy of the new data, and some may
    // already have replaced their old files, so none may be deleted.
    if (Exists(set.mark))
        return;
    for (const std::string *f : {&set.dbf, &set.fpt, &set.cdx})
        if (Exists(*f))
            ::unlink(f->c_str());
}

} // namespace io
} // namespace xb
