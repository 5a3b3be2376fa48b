#include "platform/xbase/xbview.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace xb::io {

namespace {

// A copy from a mapping under way on this thread: where a fault on its
// pages goes back to.
thread_local sigjmp_buf *tCopy = nullptr;
struct sigaction gBefore {};
bool gInstalled = false;

void OnBus(int sig, siginfo_t *info, void *context)
{
    if (sigjmp_buf *back = tCopy) {
        tCopy = nullptr;
        siglongjmp(*back, 1);
    }
    // Not one of our copies: handled as it was before us.
    if ((gBefore.sa_flags & SA_SIGINFO) && gBefore.sa_sigaction) {
        gBefore.sa_sigaction(sig, info, context);
        return;
    }
    if (!(gBefore.sa_flags & SA_SIGINFO) && gBefore.sa_handler != SIG_DFL &&
        gBefore.sa_handler != SIG_IGN) {
        gBefore.sa_handler(sig);
        return;
    }
    // The default: the faulting access runs again and ends the process.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
}

// Whether faults on mapped pages come back to the copy.
bool Guarded()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_sigaction = OnBus;
        sigemptyset(&sa.sa_mask);
        // Not blocked while handled: the copy jumps back out of the handler
        // without the signal mask being saved and set again (a system call
        // per copy).
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        gInstalled = ::sigaction(SIGBUS, &sa, &gBefore) == 0;
    });
    return gInstalled;
}

// Copies n bytes to or from a mapping, in order with the reads and writes
// before and after it (as a read or write of the file would be, for other
// processes too); false, instead of the end of the process, when the pages
// are gone (a file cut short under the mapping, or a page the file system
// cannot give room for).
bool GuardedCopy(void *to, const void *from, std::size_t n)
{
    if (!Guarded())
        return false;
    sigjmp_buf back;
    if (sigsetjmp(back, 0) != 0)
        return false;
    tCopy = &back;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::memcpy(to, from, n);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    tCopy = nullptr;
    return true;
}

// Whether a file's mapped pages are the very bytes its reads and writes
// see, for every process that has it open: file systems of this machine's
// disks and memory. A network file system keeps its own copies of mapped
// pages and writes them back later, so another computer sharing the folder
// would read old bytes: there the view is not used.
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
    writable_ = false;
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
    const int flags = ::fcntl(fd, F_GETFL);
    const bool writable = flags >= 0 && (flags & O_ACCMODE) == O_RDWR;
    void *p = ::mmap(nullptr, std::size_t(want), writable ? PROT_READ | PROT_WRITE : PROT_READ,
                     MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return false;
    if (base_)
        ::munmap(base_, length_);
    base_ = static_cast<char *>(p);
    length_ = std::size_t(want);
    writable_ = writable;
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
    if (GuardedCopy(buf, base_ + off, n))
        return true;
    // Cut short under the view: looked at again next time.
    size_ = 0;
    return false;
}

bool FileView::Write(int fd, const void *buf, std::size_t n, std::uint64_t off)
{
    if (!Reach(fd, off, n) || !writable_)
        return false;
    if (GuardedCopy(base_ + off, buf, n))
        return true;
    size_ = 0;
    return false;
}

} // namespace xb::io
