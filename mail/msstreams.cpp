/*
 * Moves bytes between memory, open files and callers, and cuts a message held in memory into
 * lines. The base class builds exact reads, whole reads and copies out of the virtual Read, Write,
 * Seek and Size. The memory stream tracks content length, block capacity and position separately,
 * so it can shrink or empty without freeing. A temporary file is created first, then handed to the
 * file stream as an open descriptor. The line reader keeps its place in two parts: the stream
 * position marks the next block, LineIndex the line within the current one.
 */
#include "mail/msstreams.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace ms {

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// Shared by both Seek methods, so memory and file streams refuse a target below zero alike; a
// target past the end passes.
std::int64_t CheckedTarget(std::int64_t base, std::int64_t offset)
{
    const std::int64_t target = base + offset;
    if (target < 0)
        throw EStreamError("Stream position before its start");
    return target;
}

} // namespace

// ---- TStream ----

void TStream::ReadBuffer(void *buffer, std::size_t count)
{
    char *p = static_cast<char *>(buffer);
    // Read may return fewer bytes than asked before the end, so the loop goes on until count is
    // met. On failure the bytes already read stay in buffer and the position has moved past them.
    while (count > 0) {
        const std::size_t got = Read(p, count);
        if (got == 0)
            throw EReadError("Stream read error");
        p += got;
        count -= got;
    }
}

std::string TStream::ReadString(std::size_t count)
{
    std::string s;
    // The full count is allocated before reading, then trimmed to what came: asking for 10 with 4
    // left gives a string of 4.
    s.resize(count);
    std::size_t total = 0;
    while (total < count) {
        const std::size_t got = Read(s.data() + total, count - total);
        if (got == 0)
            break;
        total += got;
    }
    s.resize(total);
    return s;
}

std::string TStream::ReadRest()
{
    // A position past the end makes this negative; it then counts as nothing left.
    const std::int64_t left = Size() - Position();
    std::string s = ReadString(left > 0 ? static_cast<std::size_t>(left) : 0);
    // A stream that grew meanwhile (or reports no size) is read to its end.
    char buf[65536];
    for (;;) {
        const std::size_t got = Read(buf, sizeof buf);
        if (got == 0)
            break;
        s.append(buf, got);
    }
    return s;
}

std::int64_t TStream::CopyFrom(TStream &source, std::int64_t count)
{
    // Zero means everything, so a caller whose computed length may be 0 must skip the call itself,
    // or the whole source is copied.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // A memory source is written straight from its block. The length is checked first, so a source
    // that is too short leaves this stream untouched; the chunked path below may already have
    // written earlier chunks when it throws.
    if (auto *mem = dynamic_cast<TMemoryStream *>(&source)) {
        const std::int64_t pos = mem->Position();
        const std::int64_t avail = mem->Size() - pos;
        if (count > avail)
            throw EReadError("Stream read error");
        Write(mem->Bytes().data() + pos, static_cast<std::size_t>(count));
        mem->Seek(count, TSeekOrigin::soCurrent);
        return count;
    }
    // The buffer is no larger than the copy needs: 100 bytes take a buffer of 100, while 150000 go
    // as 65536, 65536 and 18928.
    std::string buf(count < 65536 ? static_cast<std::size_t>(count) : 65536, '\0');
    std::int64_t left = count;
    while (left > 0) {
        const std::size_t chunk = left < static_cast<std::int64_t>(buf.size())
                                      ? static_cast<std::size_t>(left)
                                      : buf.size();
        source.ReadBuffer(buf.data(), chunk);
        Write(buf.data(), chunk);
        left -= static_cast<std::int64_t>(chunk);
    }
    return count;
}

// ---- TMemoryStream ----

TMemoryStream::TMemoryStream(std::string_view content)
{
    // With no content no block is allocated and data_ stays null. Otherwise the position remains
    // 0, ready for reading, unlike after a Write.
    if (content.empty())
        return;
    Grow(content.size());
    std::memcpy(data_, content.data(), content.size());
    size_ = content.size();
}

TMemoryStream::~TMemoryStream() { std::free(data_); }

void TMemoryStream::Grow(std::size_t need)
{
    if (need <= capacity_)
        return;
    // Growing by half keeps repeated small writes from reallocating each time: from 100, a need of
    // 120 gives 150, while a need of 400 gives exactly 400.
    std::size_t cap = capacity_ + capacity_ / 2;
    if (cap < need)
        cap = need;
    // The result goes into a separate pointer because a failed realloc leaves the old block
    // allocated; data_ must still own it when bad_alloc is thrown.
    void *p = std::realloc(data_, cap);
    if (!p)
        throw std::bad_alloc();
    data_ = static_cast<char *>(p);
    capacity_ = cap;
}

void TMemoryStream::Reserve(std::size_t capacity)
{
    if (capacity <= capacity_)
        return;
    // Allocates exactly the capacity asked for, without the extra half that Grow adds.
    void *p = std::realloc(data_, capacity);
    if (!p)
        throw std::bad_alloc();
    data_ = static_cast<char *>(p);
    capacity_ = capacity;
}

char *TMemoryStream::BeginWrite(std::size_t count)
{
    // Room is made after the content, wherever the position stands. The size is unchanged until
    // EndWrite, so an abandoned write adds nothing.
    Grow(size_ + count);
    return data_ + size_;
}

void TMemoryStream::EndWrite(std::size_t written)
{
    size_ += written;
    pos_ = size_;
}

std::size_t TMemoryStream::Read(void *buffer, std::size_t count)
{
    // A seek may have left the position past the end; without this test size_ - pos_ would wrap
    // round to a huge count.
    if (pos_ >= size_)
        return 0;
    const std::size_t n = std::min(count, size_ - pos_);
    std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return n;
}

void TMemoryStream::Write(const void *buffer, std::size_t count)
{
    if (count == 0)
        return;
    const std::size_t end = pos_ + count;
    // Must come before the gap is cleared and the bytes copied, since both need the enlarged
    // block. With size 4 and position 10, bytes 4 to 9 are then zeroed.
    Grow(end);
    if (pos_ > size_)
        std::memset(data_ + size_, 0, pos_ - size_); // the gap a seek left
    std::memcpy(data_ + pos_, buffer, count);
    pos_ = end;
    if (end > size_)
        size_ = end;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent)
        base = static_cast<std::int64_t>(pos_);
    else if (origin == TSeekOrigin::soEnd)
        base = static_cast<std::int64_t>(size_);
    pos_ = static_cast<std::size_t>(CheckedTarget(base, offset));
    return static_cast<std::int64_t>(pos_);
}

void TMemoryStream::SetSize(std::int64_t newSize)
{
    if (newSize < 0)
        throw EStreamError("Stream size below zero");
    const std::size_t n = static_cast<std::size_t>(newSize);
    if (n > size_) {
        Grow(n);
        // Memory beyond the size is either uninitialised or left from longer content, so it has to
        // be cleared before it becomes part of the stream.
        std::memset(data_ + size_, 0, n - size_);
    }
    size_ = n;
    if (pos_ > size_)
        pos_ = size_;
}

void TMemoryStream::Clear()
{
    size_ = 0;
    pos_ = 0;
}

void TMemoryStream::LoadFromStream(TStream &source)
{
    if (&source == this) {
        pos_ = 0;
        return;
    }
    source.SetPosition(0);
    // The source is read completely before this stream changes, so a failing read keeps the old
    // content.
    const std::string bytes = source.ReadRest();
    size_ = 0;
    Grow(bytes.size());
    if (!bytes.empty())
        std::memcpy(data_, bytes.data(), bytes.size());
    size_ = bytes.size();
    pos_ = 0;
}

void TMemoryStream::SaveToStream(TStream &dest) const { dest.Write(data_, size_); }

void TMemoryStream::LoadFromFile(const std::string &fileName)
{
    TFileStream f(fileName, TFileMode::fmOpenRead);
    LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const std::string &fileName) const
{
    TFileStream f(fileName, TFileMode::fmCreate);
    SaveToStream(f);
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string &fileName, TFileMode mode) : fileName_(fileName)
{
    int flags = O_CLOEXEC;
    switch (mode) {
    case TFileMode::fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case TFileMode::fmOpenRead: flags |= O_RDONLY; break;
    case TFileMode::fmOpenWrite: flags |= O_WRONLY; break;
    case TFileMode::fmOpenReadWrite: flags |= O_RDWR; break;
    }
    // An open interrupted by a signal is tried again; other failures are reported with the
    // system's text.
    do {
        fd_ = ::open(fileName.c_str(), flags, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        const std::string msg = ErrnoText(errno);
        if (mode == TFileMode::fmCreate)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + msg);
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + msg);
    }
}

TFileStream::TFileStream(int fd, std::string fileName) : fd_(fd), fileName_(std::move(fileName)) {}

TFileStream::~TFileStream() { CloseHandle(); }

void TFileStream::CloseHandle()
{
    if (fd_ >= 0) {
        ::close(fd_);
        // Marks the descriptor as closed, so the base destructor does nothing after a derived one
        // has already called this.
        fd_ = -1;
    }
}

std::size_t TFileStream::Read(void *buffer, std::size_t count)
{
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, count);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throw EReadError("Error reading \"" + fileName_ + "\". " + ErrnoText(errno));
    }
}

void TFileStream::Write(const void *buffer, std::size_t count)
{
    const char *p = static_cast<const char *>(buffer);
    // The system may accept only part of the bytes, so the rest is offered again. An error can
    // therefore leave a partial write in the file.
    while (count > 0) {
        const ssize_t n = ::write(fd_, p, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw EWriteError("Error writing \"" + fileName_ + "\". " + ErrnoText(errno));
        }
        p += n;
        count -= static_cast<std::size_t>(n);
    }
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent)
        base = ::lseek(fd_, 0, SEEK_CUR);
    else if (origin == TSeekOrigin::soEnd)
        base = Size();
    if (base < 0)
        throw EStreamError("Cannot seek in \"" + fileName_ + "\". " + ErrnoText(errno));
    // The target is worked out here rather than by lseek, so a negative one is refused before the
    // file position moves.
    const std::int64_t target = CheckedTarget(base, offset);
    const off_t r = ::lseek(fd_, static_cast<off_t>(target), SEEK_SET);
    if (r < 0)
        throw EStreamError("Cannot seek in \"" + fileName_ + "\". " + ErrnoText(errno));
    return r;
}

std::int64_t TFileStream::Size()
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        throw EStreamError("Cannot read the size of \"" + fileName_ + "\". " + ErrnoText(errno));
    return st.st_size;
}

void TFileStream::SetSize(std::int64_t newSize)
{
    if (newSize < 0)
        throw EStreamError("Stream size below zero");
    // ftruncate leaves the file position alone, so it is noted first and pulled back if it would
    // lie past the new end.
    const std::int64_t pos = Position();
    if (::ftruncate(fd_, static_cast<off_t>(newSize)) != 0)
        throw EWriteError("Error writing \"" + fileName_ + "\". " + ErrnoText(errno));
    if (pos > newSize)
        SetPosition(newSize);
}

// ---- Temporary files ----

namespace {

std::string TempFolder()
{
    const char *dir = std::getenv("TMPDIR");
    std::string d = dir && *dir ? dir : "/tmp";
    // Trailing slashes go, but a lone "/" is kept: "/var/tmp//" becomes "/var/tmp".
    while (d.size() > 1 && d.back() == '/')
        d.pop_back();
    return d;
}

// Creates a new, empty, owner-only file "ms......" in the temporary folder;
// returns its open descriptor and sets name.
int CreateTempFile(std::string &name)
{
    std::string tmpl = TempFolder() + "/msXXXXXX";
    // mkostemp replaces the six X characters inside tmpl, so the final name is known only after
    // this call.
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        throw EFCreateError("Cannot create a temporary file in \"" + TempFolder() + "\". " +
                            ErrnoText(errno));
    // mkstemp already creates the file for the owner only; make sure of it
    // whatever the process's mask.
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    name = tmpl;
    return fd;
}

} // namespace

// The file stays on disk after its descriptor is closed, which keeps the name taken; removing it
// is left to the caller.
std::string MakeTempFileName()
{
    std::string name;
    const int fd = CreateTempFile(name);
    ::close(fd);
    return name;
}

TTempFileStream::Created TTempFileStream::Create()
{
    Created c;
    c.fd = CreateTempFile(c.name);
    return c;
}

// The base class needs descriptor and name together, so the file is created first and both travel
// through the private constructor.
TTempFileStream::TTempFileStream() : TTempFileStream(Create()) {}

TTempFileStream::TTempFileStream(Created file) : TFileStream(file.fd, std::move(file.name)) {}

TTempFileStream::~TTempFileStream()
{
    CloseHandle();
    ::unlink(FileName().c_str()); // a failure to erase is ignored
}

// ---- TLineStream ----

const std::string TLineStream::EndMarker(4, '\xff');

// Needed after loading by Write, which leaves the position at the end, where the first ReadLine
// would find nothing.
void TLineStream::Reset()
{
    SetPosition(0);
    Lines.clear();
    LineIndex = -1;
    EndOfData = false;
    LastBlock = false;
}

void TLineStream::FillBuffer()
{
    const std::string_view all = Bytes();
    const std::size_t pos = static_cast<std::size_t>(std::min<std::int64_t>(Position(), Size()));
    // A BlockSize of zero or less counts as 1, so every block with data left moves forward.
    const std::size_t block = BlockSize > 0 ? static_cast<std::size_t>(BlockSize) : 1;
    const std::size_t avail = all.size() - pos;
    std::size_t take = std::min(block, avail);
    LastBlock = take < block;
    if (!LastBlock) {
        // The block ends after its last LF; the bytes after it are read
        // again with the next block.
        const std::string_view b = all.substr(pos, take);
        // With blocks of 10, "abc CR LF defgh" is cut after the LF at index 4; the next block
        // starts at "d", so no line is split.
        const std::size_t lf = b.rfind('\n');
        if (lf != std::string_view::npos) {
            take = lf + 1;
        } else {
            // No LF in a whole block: a line longer than a block. Cut after
            // the last CR not followed by LF, else read on to the next line
            // break, so the long line comes out whole.
            std::size_t cr = b.rfind('\r');
            // A CR in the block's last byte does not count, because its LF may be the first byte
            // after the block.
            if (cr != std::string_view::npos && cr + 1 < take) {
                take = cr + 1;
            } else {
                std::size_t i = pos + take;
                while (i < all.size() && all[i] != '\r' && all[i] != '\n')
                    ++i;
                if (i < all.size() && all[i] == '\r')
                    ++i;
                if (i < all.size() && all[i] == '\n')
                    ++i;
                take = i - pos;
                if (i >= all.size())
                    LastBlock = true;
            }
        }
    }
    SplitBlock(all.substr(pos, take));
    Seek(static_cast<std::int64_t>(pos + take), TSeekOrigin::soBeginning);
}

void TLineStream::SplitBlock(std::string_view block)
{
    // The same lines as ms::SplitLines gives (a break at CR LF, at a lone CR
    // and at a lone LF; no empty line after a final break), found with
    // memchr and written into the strings already in Lines, so reading a
    // message allocates next to nothing per line.
    std::size_t count = 0;
    auto add = [&](const char *b, const char *e) {
        if (count < Lines.size())
            Lines[count].assign(b, e);
        else
            Lines.emplace_back(b, e);
        ++count;
    };
    const char *p = block.data();
    const char *const end = p + block.size();
    while (p < end) {
        const char *lf =
            static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char *stop = lf ? lf : end;
        const char *cr =
            static_cast<const char *>(std::memchr(p, '\r', static_cast<std::size_t>(stop - p)));
        if (cr) {
            add(p, cr);
            // A CR directly before the LF found is one break and both are skipped; a lone CR skips
            // just itself.
            p = (cr + 1 == lf) ? lf + 1 : cr + 1;
        } else {
            add(p, stop);
            p = lf ? lf + 1 : end;
        }
    }
    // Drops strings left over from an earlier block that had more lines.
    Lines.resize(count);
}

const std::string &TLineStream::ReadLine()
{
    if (EndOfData)
        return EndMarker;
    ++LineIndex;
    if (LineIndex >= 0 && static_cast<std::size_t>(LineIndex) < Lines.size())
        return Lines[static_cast<std::size_t>(LineIndex)];
    // Content that exactly fills its last block leaves LastBlock false; one more fill then brings
    // no lines and falls through to the end marker.
    if (!LastBlock) {
        FillBuffer();
        LineIndex = 0;
        if (!Lines.empty())
            return Lines[0];
    }
    EndOfData = true;
    return EndMarker;
}

} // namespace ms
