// A mapped view of a file's bytes, for reads that would otherwise each be a
// system call (the index engine reads pages again after other handles'
// writes, many times a second). The mapping is read-only: a stray write
// anywhere in the process faults instead of landing in the file. Writes go
// through pwrite, whose bytes the mapping shows at once (one page cache).
// Used only on file systems of this machine (see LocalFileSystem). Internal
// to the engine.
//
// A file cut short under the mapping (by another process) would end the
// process at the next access. Each copy from the mapping is therefore
// guarded by a handler of the bus-error signal, installed on first use: it
// takes only a fault raised by a guarded copy of its own thread at an
// address inside the view's mapping (the copy then fails and the caller
// reads with a system call, which says what is wrong). Any other bus error
// (a fault elsewhere, a signal sent with kill) goes to the handler that was
// there before, with that handler's own flags and signal mask, or gets the
// default action, so that the process ends as it would have without us.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xb::io {

class FileView {
public:
    FileView() = default;
    ~FileView();
    FileView(const FileView &) = delete;
    FileView &operator=(const FileView &) = delete;

    // Copies n bytes at off of the file open as fd when they lie within it;
    // false when they do not, or the view cannot be had or read (another
    // process cut the file short): the caller then reads them with a
    // system call, which says what is wrong.
    bool Read(int fd, void *buf, std::size_t n, std::uint64_t off);

private:
    // Lets the mapping go.
    void Reset();
    // Whether bytes [off, off + n) lie within the file and the view.
    bool Reach(int fd, std::uint64_t off, std::size_t n);
    bool Cover(int fd, std::uint64_t end);
    char *base_ = nullptr;
    std::size_t length_ = 0; // mapped
    std::uint64_t size_ = 0; // of the file, as last looked at
    int fd_ = -1;
    bool usable_ = false; // the file lies where its mapping can be used
};

} // namespace xb::io
