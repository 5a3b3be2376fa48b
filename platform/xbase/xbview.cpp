#include "platform/xbase/xbview.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace xb::io {

namespace {

// A copy from a mapping under way on this thread: where a fault on its
// pages goes back to, and the mapping it reads from.
struct Copy {
    sigjmp_buf back;
    const char *first = nullptr, *last = nullptr; // [first, last)
};
// Read by the signal handler: a variable of the program's own TLS block,
// which needs no allocation when first touched.
[[gnu::tls_model("initial-exec")]] thread_local Copy *tCopy = nullptr;

// The action of the bus-error signal before ours, and whether a handler
// there that asked to be reset at its first call (SA_RESETHAND) has had it.
struct sigaction gBefore {};
std::atomic<bool> gBeforeSpent{false};

// What a bad access to a mapped file raises: an address the file no longer
// covers, or a page that cannot be read in.
bool FileFault(const siginfo_t *info)
{
    return info && (info->si_code == BUS_ADRERR || info->si_code == BUS_OBJERR);
}

// A fault of an access, which comes again when the access runs again.
bool FromAnAccess(const siginfo_t *info)
{
    if (!info)
        return false;
    switch (info->si_code) {
    case BUS_ADRALN:
    case BUS_ADRERR:
    case BUS_OBJERR:
    case BUS_MCEERR_AR: return true;
    default: return false;
    }
}

// The default action, as without us: the process ends (with a core where
// the system writes one).
void Default(int sig, const siginfo_t *info)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // A fault comes again at the access, which is then where the process
    // ends; a signal sent (kill) is sent again.
    if (!FromAnAccess(info))
        ::raise(sig);
}

// A bus error that is not ours: handled as it would have been before us.
void PassOn(int sig, siginfo_t *info, void *context)
{
    const struct sigaction &before = gBefore;
    const bool withInfo = (before.sa_flags & SA_SIGINFO) != 0;
    void *const handler = withInfo ? reinterpret_cast<void *>(before.sa_sigaction)
                                   : reinterpret_cast<void *>(before.sa_handler);
    const bool spent = (before.sa_flags & SA_RESETHAND) && gBeforeSpent.exchange(true);
    if (spent || handler == reinterpret_cast<void *>(SIG_DFL)) {
        Default(sig, info);
        return;
    }
    if (handler == reinterpret_cast<void *>(SIG_IGN)) {
        // A fault cannot be ignored: the system ends the process.
        if (FromAnAccess(info))
            Default(sig, info);
        return;
    }
    // Called with its own signal mask, as the system would have called it.
    sigset_t mask = before.sa_mask, old;
    if (!(before.sa_flags & SA_NODEFER))
        sigaddset(&mask, sig);
    ::pthread_sigmask(SIG_BLOCK, &mask, &old);
    if (withInfo)
        before.sa_sigaction(sig, info, context);
    else
        before.sa_handler(sig);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void OnBus(int sig, siginfo_t *info, void *context)
{
    const int savedErrno = errno;
    // Ours only when a guarded copy of this thread faulted on its mapping.
    if (Copy *copy = tCopy; copy && FileFault(info)) {
        const char *at = static_cast<const char *>(info->si_addr);
        if (at >= copy->first && at < copy->last) {
            tCopy = nullptr;
            errno = savedErrno;
            siglongjmp(copy->back, 1);
        }
    }
    PassOn(sig, info, context);
    errno = savedErrno;
}

// Whether faults on mapped pages come back to the copy.
bool Guarded()
{
    static const bool installed = [] {
        struct sigaction before {};
        if (::sigaction(SIGBUS, nullptr, &before) != 0)
            return false;
        gBefore = before;
        struct sigaction sa {};
        sa.sa_sigaction = OnBus;
        sigemptyset(&sa.sa_mask);
        // Not blocked while handled: the copy jumps back out of the handler
        // without the signal mask being saved and set again (a system call
        // per copy). The alternate stack and restarted calls as before.
        sa.sa_flags = SA_SIGINFO | SA_NODEFER | (before.sa_flags & (SA_ONSTACK | SA_RESTART));
        return ::sigaction(SIGBUS, &sa, nullptr) == 0;
    }();
    return installed;
}

// Copies n bytes from a mapping [first, last), in order with the reads and
// writes before and after it (as a read of the file would be, for other
// processes too); false, instead of the end of the process, when the pages
// are gone (a file cut short under the mapping, or a page that cannot be
// read in).
bool GuardedCopy(void *to, const void *from, std::size_t n, const char *first, const char *last)
{
    if (!Guarded())
        return false;
    Copy copy;
    copy.first = first;
    copy.last = last;
    if (sigsetjmp(copy.back, 0) != 0)
        return false;
    tCopy = &copy;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::memcpy(to, from, n);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    tCopy = nullptr;
    return true;
}

// Whether a file's mapped pages are the very bytes its reads and writes
// see, for every process that has it open: file systems of this machine's
// disks and memory. A network file system keeps its own copies of mapped
// pages, so another computer sharing the folder could read old bytes:
// there the view is not used.
bool LocalFileSystem(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:     // ext2, ext3, ext4
    case 0x58465342UL: // xfs
    case 0x9123683EUL: // btrfs
    case 0x01021994UL: // tmpfs
    case 0xF2F52010UL: // f2fs
    case 0x794C7630UL: // overlay (containers)
    case 0x2FC12FC1UL: // zfs
        return true;
    default:
        return false;
    }
}

} // namespace

FileView::~FileView() { Reset(); }

void FileView::Reset()
{
    if (base_)
        ::munmap(base_, length_);
    base_ = nullptr;
    length_ = 0;
    size_ = 0;
    fd_ = -1;
    usable_ = false;
}

bool FileView::Cover(int fd, std::uint64_t end)
{
    if (fd != fd_) {
        Reset();
        fd_ = fd;
        usable_ = LocalFileSystem(fd);
    }
    if (!usable_)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || std::uint64_t(st.st_size) < end)
        return false;
    size_ = std::uint64_t(st.st_size);
    if (base_ && size_ <= length_)
        return true;
    // Mapped with room to grow into: pages past the end of the file are
    // read only once the file reaches them.
    const std::uint64_t want = (size_ + size_ / 4 + (std::uint64_t(1) << 20) + 4095) / 4096 * 4096;
    if (want > std::uint64_t(SIZE_MAX))
        return false;
    // Read-only whatever the file was opened for: nothing is ever written
    // through the view.
    void *p = ::mmap(nullptr, std::size_t(want), PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return false;
    if (base_)
        ::munmap(base_, length_);
    base_ = static_cast<char *>(p);
    length_ = std::size_t(want);
    return true;
}

bool FileView::Reach(int fd, std::uint64_t off, std::size_t n)
{
    const std::uint64_t end = off + n;
    if (end < off)
        return false;
    return (base_ && fd == fd_ && end <= size_) || Cover(fd, end);
}

bool FileView::Read(int fd, void *buf, std::size_t n, std::uint64_t off)
{
    if (!Reach(fd, off, n))
        return false;
    if (GuardedCopy(buf, base_ + off, n, base_, base_ + length_))
        return true;
    // Cut short under the view: looked at again next time.
    size_ = 0;
    return false;
}

} // namespace xb::io
