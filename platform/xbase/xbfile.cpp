#include "platform/xbase/xbfile.h"
#include "platform/xbase/xbio.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/os/clock.h"
#include "platform/os/datetime.h"
#include "platform/os/paths.h"
#include "platform/text/ascii.h"
#include "platform/xbase/cdx.h"
#include "platform/xbase/xblock.h"

namespace xb {

using namespace io;

namespace {

std::atomic<int> gLockWait{5000};

IndexOpener &OpenerSlot()
{
    static IndexOpener opener = OpenStructuralIndex;
    return opener;
}

// The date of the last update in the header: the local date of the
// program's clock, the year counted from 1900.
void StampDate(unsigned char *hdr)
{
    const os::DateTimeParts d = os::DecodeDateTime(os::CurrentClock().Now());
    hdr[1] = static_cast<unsigned char>(std::clamp(d.Year - 1900, 0, 255));
    hdr[2] = static_cast<unsigned char>(d.Month);
    hdr[3] = static_cast<unsigned char>(d.Day);
}

// One registry entry per table file (device and inode) of this process.
struct FileKey {
    dev_t dev;
    ino_t ino;
    bool operator<(const FileKey &o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// Whether a record count agrees with a table file of size bytes: the
// records it counts are all there, and beyond them lies at most the end
// mark, or what an append cut off by a crash left (one record, never
// counted). holds: the whole records the file holds.
bool CountFits(std::uint32_t count, std::uint64_t size, std::uint32_t hdrLen, std::uint32_t recLen,
               std::uint32_t &holds)
{
    const std::uint64_t whole = size > hdrLen ? (size - hdrLen) / recLen : 0;
    holds = std::uint32_t(std::min<std::uint64_t>(whole, 0xFFFFFFFFu));
    const std::uint64_t end = std::uint64_t(hdrLen) + std::uint64_t(count) * recLen;
    return size >= end && size <= end + recLen + 1;
}

} // namespace

struct TableFile::Shared {
    std::atomic<std::uint64_t> generation{1};
    // Locks held by the handles of this process, so that a conflict between
    // two cursors of one process fails at once instead of waiting.
    std::mutex mutex;
    std::map<std::uint32_t, const TableFile *> records;
    const TableFile *fileOwner = nullptr;

    bool RecordHeldByOther(std::uint32_t recno, const TableFile *me)
    {
        std::lock_guard<std::mutex> g(mutex);
        auto it = records.find(recno);
        return (it != records.end() && it->second != me) || (fileOwner && fileOwner != me);
    }
};

namespace {
std::mutex gRegistryMutex;
std::map<FileKey, std::weak_ptr<TableFile::Shared>> &Registry()
{
    static std::map<FileKey, std::weak_ptr<TableFile::Shared>> reg;
    return reg;
}
} // namespace

void SetLockWait(int milliseconds) { gLockWait = milliseconds; }
int LockWait() { return gLockWait; }
void SetIndexOpener(IndexOpener opener) { OpenerSlot() = std::move(opener); }
const IndexOpener &GetIndexOpener() { return OpenerSlot(); }

// ---------------------------------------------------------------- creation

void TableFile::Create(const std::string &path, std::vector<FieldDef> fields)
{
    if (fields.empty())
        throw EXbaseError("A table needs at least one field");
    if (fields.size() > 255)
        throw EXbaseError("Too many fields");
    bool memo = false;
    int offset = 1;
    for (auto &f : fields) {
        f.name = txt::UpperCase(f.name);
        if (f.name.empty() || f.name.size() > 10)
            throw EXbaseError("Bad field name \"" + f.name + "\"");
        f.type = txt::UpperChar(f.type);
        switch (f.type) {
        case 'C':
            if (f.length < 1 || f.length > 254)
                throw EXbaseError("Bad width of field " + f.name);
            break;
        case 'N':
            if (f.length < 1 || f.length > 20)
                throw EXbaseError("Bad width of field " + f.name);
            break;
        case 'L': f.length = 1; break;
        case 'M':
            f.length = 10;
            memo = true;
            break;
        default: throw EXbaseError(std::string("Unsupported field type ") + f.type);
        }
        if (f.type != 'N')
            f.decimals = 0;
        f.offset = offset;
        offset += f.length;
    }
    const std::uint32_t hdrLen = 32 + 32 * std::uint32_t(fields.size()) + 2;
    std::string hdr(hdrLen, '\0');
    auto *h = reinterpret_cast<unsigned char *>(hdr.data());
    h[0] = memo ? 0xF5 : 0x03;
    StampDate(h);
    PutLE32(h + 4, 0);
    PutLE16(h + 8, std::uint16_t(hdrLen));
    PutLE16(h + 10, std::uint16_t(offset));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        unsigned char *d = h + 32 + 32 * i;
        std::memcpy(d, fields[i].name.data(), fields[i].name.size());
        d[11] = static_cast<unsigned char>(fields[i].type);
        d[16] = static_cast<unsigned char>(fields[i].length);
        d[17] = static_cast<unsigned char>(fields[i].decimals);
    }
    h[hdrLen - 2] = 0x0D;
    hdr.push_back('\x1A');

    // The table first and exclusively: when it exists (or another process
    // is making it) nothing is touched. A failure after that removes only
    // what this call made.
    txt::UniqueFd fd = CreateNew(path);
    std::string fpt;
    txt::ScopeGuard undo([&] {
        ::unlink(path.c_str());
        if (!fpt.empty())
            ::unlink(fpt.c_str());
    });
    if (memo) {
        const std::string memoPath = MemoPathFor(path);
        txt::UniqueFd mfd = CreateNew(memoPath); // an existing memo file is kept
        fpt = memoPath;
        unsigned char mh[512] = {};
        PutBE32(mh, 512 / 64);
        mh[6] = 0;
        mh[7] = 64;
        PwriteAll(mfd.Get(), mh, sizeof mh, 0, fpt);
        CloseWritten(mfd, fpt);
    }
    PwriteAll(fd.Get(), hdr.data(), hdr.size(), 0, path);
    CloseWritten(fd, path);
    undo.Dismiss();
}

// ---------------------------------------------------------------- opening

TableFile::TableFile(const std::string &path, OpenMode mode) : path_(path), mode_(mode)
{
    Open(true);
}

TableFile::TableFile(const std::string &path, OpenMode mode, Unchecked) : path_(path), mode_(mode)
{
    Open(false);
}

void TableFile::Open(bool checkCount)
{
    const std::string &path = path_;
    const OpenMode mode = mode_;
    // A pack that died after its new set was complete is finished first.
    FinishPack(path);
    const int flags = (mode == OpenMode::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    fd_.Reset(::open(path.c_str(), flags));
    if (!fd_)
        throw EXbaseError(SysText("Cannot open table", path));
    const int how = (mode == OpenMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (::flock(fd_.Get(), how) != 0)
        throw EXbaseError(mode == OpenMode::Exclusive
                              ? "Cannot open \"" + path + "\" exclusively: the table is in use"
                              : "Cannot open \"" + path +
                                    "\": the table is opened exclusively elsewhere");
    // Holding the table, no pack can be running: what one left unfinished
    // before its set was complete goes.
    if (mode != OpenMode::ReadOnly)
        RemovePackLeftovers(path);
    ReadHeader();
    if (checkCount)
        CheckLength();
    bool wantMemo = false;
    for (auto &f : fields_)
        wantMemo |= f.type == 'M';
    if (wantMemo) {
        const std::string fpt = MemoPathFor(path);
        fptFd_.Reset(::open(fpt.c_str(), flags));
        if (!fptFd_)
            throw EXbaseError(SysText("Cannot open memo file", fpt));
        fptPath_ = fpt;
        if (::flock(fptFd_.Get(), how) != 0)
            throw EXbaseError("The memo file \"" + fpt + "\" is in use");
        unsigned char mh[8];
        PreadAll(fptFd_.Get(), mh, 8, 0, fpt,
                 "The memo file \"" + fpt + "\" is damaged (its header is cut short)");
        blockSize_ = (std::uint32_t(mh[6]) << 8) | mh[7];
        // What the format allows: single bytes, or 33 bytes up to 32 blocks
        // of 512. Anything else would put new memos over old ones, or far
        // beyond the end of the file.
        if (blockSize_ != 1 && (blockSize_ < 33 || blockSize_ > 32 * 512))
            throw EXbaseError("The memo file \"" + fpt + "\" is damaged (block size " +
                              std::to_string(blockSize_) + ")");
    }
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0)
        throw EXbaseError(SysText("Cannot examine", path));
    std::lock_guard<std::mutex> g(gRegistryMutex);
    auto &w = Registry()[FileKey{st.st_dev, st.st_ino}];
    shared_ = w.lock();
    if (!shared_) {
        shared_ = std::make_shared<Shared>();
        w = shared_;
    }
}

TableFile::~TableFile()
{
    if (mode_ == OpenMode::Exclusive) {
        // A table closed from exclusive use ends with the end-of-file mark,
        // when nothing lies beyond its last record. A close never shortens
        // the file: only a pack removes records.
        try {
            const std::uint32_t n = RecCount();
            const off_t end = off_t(hdrLen_) + off_t(n) * recLen_;
            struct stat st {};
            if (::fstat(fd_.Get(), &st) == 0 && st.st_size <= end) {
                char eof = 0x1A;
                PwriteAll(fd_.Get(), &eof, 1, end, path_);
            }
        } catch (...) {
        }
    }
    index_.reset();
    if (shared_) {
        std::lock_guard<std::mutex> g(shared_->mutex);
        if (shared_->fileOwner == this)
            shared_->fileOwner = nullptr;
        for (auto it = shared_->records.begin(); it != shared_->records.end();)
            it = it->second == this ? shared_->records.erase(it) : std::next(it);
    }
    // The descriptors (and with them every lock) go with their owners.
    fptFd_.Reset();
    fd_.Reset();
    if (!shared_)
        return;
    shared_.reset();
    std::lock_guard<std::mutex> g(gRegistryMutex);
    auto &reg = Registry();
    for (auto it = reg.begin(); it != reg.end();)
        it = it->second.expired() ? reg.erase(it) : std::next(it);
}

void TableFile::ReadHeader()
{
    unsigned char h[32];
    if (PreadSome(fd_.Get(), h, 32, 0, path_) < 32)
        throw EXbaseError("\"" + path_ + "\" is not a table: header too short");
    switch (h[0]) {
    case 0x03:
    case 0x83:
    case 0xF5:
    case 0x30:
    case 0x31:
    case 0x8B:
    case 0x04: break;
    default: throw EXbaseError("\"" + path_ + "\" is not a FoxPro table (version byte)");
    }
    hdrLen_ = GetLE16(h + 8);
    recLen_ = GetLE16(h + 10);
    count_ = GetLE32(h + 4);
    structural_ = (h[28] & 0x01) != 0;
    auto damaged = [&](const std::string &what) {
        return EXbaseError("The table \"" + path_ + "\" is damaged (" + what + ")");
    };
    if (hdrLen_ < 33 || recLen_ < 2)
        throw damaged("header length " + std::to_string(hdrLen_) + ", record length " +
                      std::to_string(recLen_));
    std::string desc(hdrLen_ - 32, '\0');
    std::size_t got = PreadSome(fd_.Get(), desc.data(), desc.size(), 32, path_);
    desc.resize(got);
    std::uint32_t offset = 1;
    std::size_t p = 0;
    for (; p + 32 <= desc.size() && desc[p] != '\x0D'; p += 32) {
        const auto *d = reinterpret_cast<const unsigned char *>(desc.data() + p);
        FieldDef f;
        std::size_t n = 0;
        while (n < 11 && d[n] != 0)
            ++n;
        f.name = txt::UpperCase(std::string(reinterpret_cast<const char *>(d), n));
        f.type = txt::UpperChar(static_cast<char>(d[11]));
        f.length = d[16];
        f.decimals = d[17];
        if (f.type == 'C' && f.decimals)
            f.length += f.decimals * 256; // long character fields
        if (f.name.empty() || f.length < 1 || (f.type == 'M' && f.length != 10 && f.length != 4))
            throw damaged("field " + std::to_string(fields_.size() + 1));
        f.offset = int(offset);
        offset += std::uint32_t(f.length);
        fields_.push_back(std::move(f));
    }
    if (fields_.empty())
        throw EXbaseError("\"" + path_ + "\" has no fields");
    // The field list ends with a carriage return, followed by at most one
    // filler byte (and, as some writers do in every version, the 263 bytes
    // of a link to a database), and the records are exactly as long as
    // their fields.
    if (p >= desc.size())
        throw damaged("the field list has no end");
    const std::uint32_t listEnd = 32 + std::uint32_t(p) + 1;
    const std::uint32_t extra = hdrLen_ - listEnd;
    auto badLength = [&] {
        return damaged("header length " + std::to_string(hdrLen_) + " for " +
                       std::to_string(fields_.size()) + " fields");
    };
    if (hdrLen_ < listEnd || !(extra <= 1 || extra == 263 || extra == 264))
        throw badLength();
    // Some writers end the header right at the carriage return; then the
    // first record starts at once, with its delete flag (or the file ends
    // there). Anything else there is the filler byte of a header one byte
    // longer: taken at its word, every record would be read one byte off.
    if (extra == 0) {
        unsigned char first = 0;
        if (PreadSome(fd_.Get(), &first, 1, off_t(hdrLen_), path_) == 1 && first != ' ' &&
            first != '*' && first != 0x1A)
            throw badLength();
    }
    if (offset != recLen_)
        throw damaged("record length " + std::to_string(recLen_) + " for fields of " +
                      std::to_string(offset) + " bytes");
}

void TableFile::CheckLength()
{
    // The records the header counts are all in the file; beyond them lies
    // the end mark, or what an append that was cut off left (one record,
    // which was never counted). A count that disagrees with that is damage:
    // the table is not used, so that no record is lost by writing over it.
    // Looked at under the header lock, which every append holds from its
    // record to its count: no append of another handle is half done.
    const bool shared = mode_ != OpenMode::Exclusive;
    if (shared) {
        lock::Wait wait{LockWait(), [this] { return std::uint64_t(ReadCount()); }};
        if (!lock::Take(fd_.Get(), lock::Kind::Read, HeaderLockAt(), 1, wait, path_))
            throw EXbaseError("\"" + path_ + "\" is locked by another user");
    }
    txt::ScopeGuard unlock([&] {
        if (shared)
            lock::Release(fd_.Get(), HeaderLockAt(), 1);
    });
    count_ = ReadCount();
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0)
        throw EXbaseError(SysText("Cannot examine", path_));
    std::uint32_t holds = 0;
    if (!CountFits(count_, std::uint64_t(st.st_size), hdrLen_, recLen_, holds))
        throw EXbaseError("The table \"" + path_ + "\" is damaged (its header counts " +
                          std::to_string(count_) + " records, the file holds " +
                          std::to_string(holds) + ")");
    countRead_ = true;
    countChecked_ = true;
    checkedCount_ = count_;
}

namespace {

// Copies a file to a new one (which must not exist yet) with the same mode,
// flushed to the disk.
void CopyFile(const std::string &from, const std::string &to)
{
    txt::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        throw EXbaseError(SysText("Cannot open", from));
    txt::UniqueFd out = CreateNew(to);
    txt::ScopeGuard undo([&] { ::unlink(to.c_str()); });
    KeepModeOf(out.Get(), from, to);
    std::string buf(std::size_t(1) << 20, '\0');
    for (off_t at = 0;;) {
        const std::size_t got = PreadSome(in.Get(), buf.data(), buf.size(), at, from);
        if (got == 0)
            break;
        PwriteAll(out.Get(), buf.data(), got, at, to);
        at += off_t(got);
    }
    if (::fsync(out.Get()) != 0)
        throw EXbaseError(SysText("Cannot write", to));
    CloseWritten(out, to);
    undo.Dismiss();
}

bool PathThere(const std::string &p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

} // namespace

bool TableFile::RepairCount(const std::string &path, CountRepair &out)
{
    TableFile t(path, OpenMode::Exclusive, Unchecked{});
    // Looked at, and set, under the header lock, which an engine that
    // appends (or takes an append back) holds from its record to its count:
    // only a count that stays wrong under it is repaired.
    lock::Wait wait{LockWait(), [&t] { return std::uint64_t(t.ReadCount()); }};
    if (!lock::Take(t.fd_.Get(), lock::Kind::Write, t.HeaderLockAt(), 1, wait, path))
        throw EXbaseError("\"" + path + "\" is locked by another user");
    txt::ScopeGuard unlock([&] { lock::Release(t.fd_.Get(), t.HeaderLockAt(), 1); });
    const std::uint32_t counted = t.ReadCount();
    struct stat st {};
    if (::fstat(t.fd_.Get(), &st) != 0)
        throw EXbaseError(SysText("Cannot examine", path));
    std::uint32_t holds = 0;
    if (CountFits(counted, std::uint64_t(st.st_size), t.hdrLen_, t.recLen_, holds))
        return false;
    // The files as they are, kept under names that no earlier copy has.
    std::vector<std::string> files{path};
    if (t.HasMemo())
        files.push_back(t.fptPath_);
    if (const std::string cdx = CdxPathFor(path); PathThere(cdx))
        files.push_back(cdx);
    std::vector<std::string> copies;
    for (int n = 1;; ++n) {
        const std::string tag = n == 1 ? "~copy" : "~copy" + std::to_string(n);
        copies.clear();
        bool taken = false;
        for (const std::string &f : files) {
            copies.push_back(ScratchName(f, tag));
            taken |= PathThere(copies.back());
        }
        if (!taken)
            break;
        if (n == 1000)
            throw EXbaseError("Cannot keep a copy of \"" + path + "\": too many copies");
    }
    std::size_t made = 0;
    txt::ScopeGuard undo([&] {
        for (std::size_t i = 0; i < made; ++i)
            ::unlink(copies[i].c_str());
    });
    for (; made < files.size(); ++made)
        CopyFile(files[made], copies[made]);
    SyncFolderOf(path);
    undo.Dismiss();
    // The count of the records the file holds, for good.
    unsigned char c[4];
    PutLE32(c, holds);
    PwriteAll(t.fd_.Get(), c, 4, 4, path);
    if (::fsync(t.fd_.Get()) != 0)
        throw EXbaseError(SysText("Cannot write", path));
    out.counted = counted;
    out.holds = holds;
    out.copies = std::move(copies);
    return true;
}

int TableFile::FieldIndex(std::string_view name) const
{
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (txt::SameText(fields_[i].name, name))
            return int(i);
    return -1;
}

void TableFile::CheckWritable() const
{
    if (mode_ == OpenMode::ReadOnly)
        throw EXbaseError("\"" + path_ + "\" is open read-only");
}

std::uint64_t TableFile::Generation() const { return shared_->generation.load(); }
void TableFile::Bump() { shared_->generation.fetch_add(1); }

// ---------------------------------------------------------------- records

std::uint32_t TableFile::ReadCount()
{
    unsigned char c[4];
    PreadAll(fd_.Get(), c, 4, 4, path_);
    return GetLE32(c);
}

std::uint32_t TableFile::RecCount()
{
    if (mode_ != OpenMode::Exclusive || !countRead_) {
        count_ = ReadCount();
        countRead_ = true;
    }
    // The file length is looked at only when the count is new: records are
    // written before the count that covers them, so a count beyond the
    // file is damage (believing it, or the file, would hide records or
    // write over them).
    if (countChecked_ && count_ == checkedCount_)
        return count_;
    std::uint64_t holds = RecordsHeld();
    // Read without the header lock, the count and the length may come from
    // either side of another handle's work under it: taking an append back
    // lowers the count first and shortens the file after. Only a count that
    // stays beyond the file under the lock is damage. (This handle holding
    // it itself, nobody else is at work.)
    if (holds < count_ && mode_ != OpenMode::Exclusive && !headerHeld_) {
        lock::Wait wait{LockWait(), [this] { return std::uint64_t(ReadCount()); }};
        if (!lock::Take(fd_.Get(), lock::Kind::Read, HeaderLockAt(), 1, wait, path_))
            throw EXbaseError("\"" + path_ + "\" is locked by another user");
        txt::ScopeGuard unlock([&] { lock::Release(fd_.Get(), HeaderLockAt(), 1); });
        count_ = ReadCount();
        holds = RecordsHeld();
    }
    if (holds < count_)
        throw EXbaseError("The table \"" + path_ + "\" is damaged (its header counts " +
                          std::to_string(count_) + " records, the file holds " +
                          std::to_string(holds) + ")");
    countChecked_ = true;
    checkedCount_ = count_;
    return count_;
}

std::uint64_t TableFile::RecordsHeld() const
{
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0)
        throw EXbaseError(SysText("Cannot examine", path_));
    return std::uint64_t(st.st_size) > hdrLen_ ? (std::uint64_t(st.st_size) - hdrLen_) / recLen_
                                                : 0;
}

std::string TableFile::BlankRecord() const { return std::string(recLen_, ' '); }

bool TableFile::ReadRecord(std::uint32_t recno, std::string &buf)
{
    if (recno == 0)
        return false;
    buf.resize(recLen_);
    std::size_t got = PreadSome(fd_.Get(), buf.data(), recLen_,
                                off_t(hdrLen_) + off_t(recno - 1) * recLen_, path_);
    return got == recLen_ && Counts(recno);
}

bool TableFile::Counts(std::uint32_t recno)
{
    // Records only ever come to the end (a pack needs the table alone), so a
    // number within the last count read needs no new look at the header.
    return recno >= 1 && (recno <= count_ || recno <= RecCount());
}

std::uint32_t TableFile::ReadRecords(std::uint32_t first, std::uint32_t n, std::string &buf)
{
    if (first == 0 || n == 0)
        return 0;
    buf.resize(std::size_t(n) * recLen_);
    std::size_t got = PreadSome(fd_.Get(), buf.data(), buf.size(),
                                off_t(hdrLen_) + off_t(first - 1) * recLen_, path_);
    return std::uint32_t(got / recLen_);
}

namespace {

// An update of the index orders: the index's write lock from the start to
// the end (or the end of the scope).
class UpdateHold {
public:
    explicit UpdateHold(IndexSet *set) : set_(set)
    {
        if (set_)
            set_->BeginUpdate();
    }
    ~UpdateHold()
    {
        try {
            End();
        } catch (...) {
        }
    }
    UpdateHold(const UpdateHold &) = delete;
    UpdateHold &operator=(const UpdateHold &) = delete;
    void End()
    {
        if (IndexSet *s = std::exchange(set_, nullptr))
            s->EndUpdate();
    }

private:
    IndexSet *set_;
};

} // namespace

void TableFile::WriteRecord(std::uint32_t recno, std::string_view image, std::string_view before)
{
    CheckWritable();
    if (image.size() != recLen_)
        throw EXbaseError("Record image of the wrong length");
    const off_t at = off_t(hdrLen_) + off_t(recno - 1) * recLen_;
    // Which keys move is worked out here, before the index lock is taken.
    IndexSet *ix = index_ && index_->ChangesKeys(recno, before, image) ? index_.get() : nullptr;
    // The index lock before anything is written: when it cannot be had the
    // record stays as it was.
    UpdateHold hold(ix);
    // A failure puts the record back as it was (a write of it may have
    // gone part way, or its keys could not all move).
    txt::ScopeGuard restore([&] {
        if (before.size() == recLen_) {
            try {
                PwriteAll(fd_.Get(), before.data(), before.size(), at, path_);
            } catch (...) {
            }
        }
        Bump();
    });
    PwriteAll(fd_.Get(), image.data(), image.size(), at, path_);
    Bump();
    if (ix) {
        ix->RecordChanged(recno, before, image);
        hold.End();
    }
    restore.Dismiss();
}

void TableFile::PublishCount(std::uint32_t count)
{
    unsigned char h[8];
    h[0] = 0; // not written
    StampDate(h);
    PutLE32(h + 4, count);
    PwriteAll(fd_.Get(), h + 1, 7, 1, path_);
    count_ = count;
    countRead_ = true;
}

std::uint32_t TableFile::AppendRecord(std::string_view image)
{
    CheckWritable();
    if (image.size() != recLen_)
        throw EXbaseError("Record image of the wrong length");
    IndexSet *ix = index_.get();
    // The record and its count first, under the header lock only; then its
    // keys, under the index lock only. Each lock is held for its own few
    // writes, so one appender can count its record while another puts its
    // keys in. The new record stays locked until its keys are in.
    std::uint32_t recno = 0;
    std::uint64_t oldSize = 0;
    std::string tail;
    unsigned char oldHead[8];
    for (;;) {
        HeaderHold header(*this);
        const std::uint32_t n = RecCount();
        if (n == 0xFFFFFFFFu)
            throw EXbaseError("\"" + path_ + "\" is full");
        // The new record is ours before anybody can see it. Its byte is busy
        // only under a file lock held elsewhere: then everything is let go
        // and tried again once that lock is gone.
        if (!TakeAppendLock(n + 1)) {
            header.Release();
            WaitForRecordByte(n + 1);
            continue;
        }
        recno = n + 1;
        txt::ScopeGuard releaseRecord([&] { ReleaseAppendLock(recno); });
        // What the new record goes over (the end mark) and the header as it
        // was, so that a failure can put the file back exactly.
        struct stat st {};
        if (::fstat(fd_.Get(), &st) != 0)
            throw EXbaseError(SysText("Cannot examine", path_));
        oldSize = std::uint64_t(st.st_size);
        const off_t at = off_t(hdrLen_) + off_t(n) * recLen_;
        tail.assign(recLen_ + 1, '\0');
        tail.resize(PreadSome(fd_.Get(), tail.data(), tail.size(), at, path_));
        PreadAll(fd_.Get(), oldHead, 8, 0, path_);
        // The record (with the end mark) first, then the count: a crash in
        // between leaves the old count and an unused tail.
        txt::ScopeGuard putBack([&] { PutBack(recno, oldSize, tail); });
        std::string out(image);
        out.push_back('\x1A');
        PwriteAll(fd_.Get(), out.data(), out.size(), at, path_);
        PublishCount(recno);
        putBack.Dismiss();
        releaseRecord.Dismiss();
        break;
    }
    txt::ScopeGuard releaseRecord([&] { ReleaseAppendLock(recno); });
    Bump();
    // The keys could not all be written: the record goes again.
    txt::ScopeGuard retract([&] { Retract(recno, oldSize, tail, oldHead); });
    if (ix) {
        ix->Prepare(recno, {}, image); // keys made before the lock is taken
        UpdateHold hold(ix);
        ix->RecordAppended(recno, image);
        hold.End();
    }
    retract.Dismiss();
    return recno;
}

TableFile::HeaderHold::HeaderHold(TableFile &t) : table_(t) { t.LockHeader(); }

TableFile::HeaderHold::~HeaderHold() { Release(); }

void TableFile::HeaderHold::Release()
{
    if (std::exchange(held_, false))
        table_.UnlockHeader();
}

void TableFile::PutBack(std::uint32_t recno, std::uint64_t oldSize, const std::string &tail)
{
    if (::ftruncate(fd_.Get(), off_t(oldSize)) != 0) {
    }
    try {
        PwriteAll(fd_.Get(), tail.data(), tail.size(), off_t(hdrLen_) + off_t(recno - 1) * recLen_,
                  path_);
    } catch (...) {
    }
}

void TableFile::Retract(std::uint32_t recno, std::uint64_t oldSize, const std::string &tail,
                        const unsigned char *oldHead)
{
    // The keys could not all be written: the record goes again. While it
    // is still the last one the count and the file go back to what they
    // were; else (another engine appended meanwhile) it is marked deleted.
    bool gone = false;
    try {
        HeaderHold header(*this);
        if (ReadCount() == recno) {
            PwriteAll(fd_.Get(), oldHead + 1, 7, 1, path_); // date and count
            count_ = recno - 1;
            PutBack(recno, oldSize, tail);
            gone = true;
        }
    } catch (...) {
        // The header could not be had or written: the record stays, deleted.
    }
    if (!gone) {
        const char mark = '*';
        try {
            PwriteAll(fd_.Get(), &mark, 1, off_t(hdrLen_) + off_t(recno - 1) * recLen_, path_);
        } catch (...) {
        }
    }
    countChecked_ = false;
    Bump();
}

// ---------------------------------------------------------------- memos

std::string TableFile::ReadMemo(std::uint32_t block)
{
    if (block == 0)
        return {};
    if (!fptFd_)
        throw EXbaseError("\"" + path_ + "\" has no memo file");
    auto damaged = [&](const std::string &what) {
        return EXbaseError("Memo block " + std::to_string(block) + " of \"" + fptPath_ +
                           "\" is damaged (" + what + ")");
    };
    // Blocks start after the 512-byte header.
    if (std::uint64_t(block) * blockSize_ < 512)
        throw damaged("it lies in the file header");
    // One read usually brings the block header and the whole text.
    char first[4096];
    const off_t at = off_t(block) * blockSize_;
    std::size_t got = PreadSome(fptFd_.Get(), first, sizeof first, at, fptPath_);
    if (got < 8)
        throw damaged("it lies beyond the end of the file");
    const auto *bh = reinterpret_cast<unsigned char *>(first);
    const std::uint32_t type = GetBE32(bh);
    const std::uint32_t len = GetBE32(bh + 4);
    // Text (1) or picture (0); a header of nothing but zeros is no memo.
    if (type > 1 || (type == 0 && len == 0))
        throw damaged("no memo starts there");
    if (std::size_t(len) + 8 <= got)
        return std::string(first + 8, len);
    struct stat st {};
    if (::fstat(fptFd_.Get(), &st) != 0)
        throw EXbaseError(SysText("Cannot examine", fptPath_));
    if (std::uint64_t(at) + 8 + len > std::uint64_t(st.st_size))
        throw damaged("its text runs past the end of the file");
    std::string data(first + 8, got - 8);
    data.resize(len);
    std::size_t more = len - (got - 8);
    if (PreadSome(fptFd_.Get(), data.data() + (got - 8), more, at + off_t(got), fptPath_) < more)
        throw damaged("its text runs past the end of the file");
    return data;
}

std::uint32_t TableFile::WriteMemo(std::string_view data)
{
    CheckWritable();
    if (data.empty())
        return 0;
    if (!fptFd_)
        throw EXbaseError("\"" + path_ + "\" has no memo file");
    if (data.size() > 0x7FFFFFF0u)
        throw EXbaseError("Memo text too long");
    const int fd = fptFd_.Get();
    const bool shared = mode_ == OpenMode::Shared;
    auto nextFree = [&]() -> std::uint64_t {
        unsigned char h[4];
        PreadAll(fd, h, 4, 0, fptPath_);
        return GetBE32(h);
    };
    if (shared &&
        !lock::Take(fd, lock::Kind::Write, 0, 1, lock::Wait{LockWait(), nextFree}, fptPath_))
        throw EXbaseError("The memo file \"" + fptPath_ + "\" is locked by another user");
    txt::ScopeGuard unlock([&] {
        if (shared)
            lock::Release(fd, 0, 1);
    });
    // New blocks go after everything the file holds, whatever its header
    // says: a next-free pointer that was set back would put the new memo
    // over another one. (Blocks a crash left unclaimed at the end are
    // skipped; a pack takes them away.)
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw EXbaseError(SysText("Cannot examine", fptPath_));
    const std::uint64_t used = (std::uint64_t(st.st_size) + blockSize_ - 1) / blockSize_;
    const std::uint64_t minBlock = (512 + blockSize_ - 1) / blockSize_;
    const std::uint64_t block = std::max(used, minBlock);
    const std::uint64_t total = 8 + data.size();
    const std::uint64_t blocks = (total + blockSize_ - 1) / blockSize_;
    if (block + blocks > 0xFFFFFFFFu / blockSize_)
        throw EXbaseError("The memo file \"" + fptPath_ + "\" is full");
    std::string out(std::size_t(blocks * blockSize_), '\0');
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    PutBE32(o, 1);
    PutBE32(o + 4, std::uint32_t(data.size()));
    std::memcpy(o + 8, data.data(), data.size());
    // Data first, then the next-free pointer: a crash in between leaves
    // the blocks unclaimed. A write that fails takes back what it added.
    {
        txt::ScopeGuard putBack([&] {
            if (::ftruncate(fd, st.st_size) != 0) {
            }
        });
        PwriteAll(fd, out.data(), out.size(), off_t(block * blockSize_), fptPath_);
        unsigned char h[4];
        PutBE32(h, std::uint32_t(block + blocks));
        PwriteAll(fd, h, 4, 0, fptPath_);
        putBack.Dismiss();
    }
    return std::uint32_t(block);
}

// ---------------------------------------------------------------- locks

std::int64_t TableFile::HeaderLockAt() const
{
    return structural_ ? kHeaderLockOffset : kPlainHeaderLockOffset;
}

std::int64_t TableFile::RecordLockAt(std::uint32_t recno) const
{
    if (structural_)
        return RecordLockOffset(recno);
    return kPlainHeaderLockOffset + std::int64_t(hdrLen_) +
           std::int64_t(recno - 1) * std::int64_t(recLen_);
}

std::int64_t TableFile::FileLockStart() const
{
    return structural_ ? kFileLockStart : kPlainFileLockStart;
}

std::int64_t TableFile::FileLockLength() const
{
    return structural_ ? kFileLockLength : kPlainFileLockLength;
}

void TableFile::LockHeader()
{
    // Taken under the file lock too: the file lock does not cover it.
    if (mode_ != OpenMode::Shared)
        return;
    {
        std::lock_guard<std::mutex> g(shared_->mutex);
        if (shared_->fileOwner && shared_->fileOwner != this)
            throw EXbaseError("\"" + path_ + "\" is locked by another user");
    }
    // Waited for as long as the holder gets on: each append it finishes
    // raises the count.
    lock::Wait wait{LockWait(), [this] { return std::uint64_t(ReadCount()); }};
    if (!lock::Take(fd_.Get(), lock::Kind::Write, HeaderLockAt(), 1, wait, path_))
        throw EXbaseError("\"" + path_ + "\" is locked by another user");
    headerHeld_ = true;
}

void TableFile::UnlockHeader()
{
    if (mode_ != OpenMode::Shared)
        return;
    headerHeld_ = false;
    lock::Release(fd_.Get(), HeaderLockAt(), 1);
}

bool TableFile::TakeAppendLock(std::uint32_t recno)
{
    if (mode_ != OpenMode::Shared || fileLocked_)
        return true;
    return lock::Take(fd_.Get(), lock::Kind::Write, RecordLockAt(recno), 1, lock::Wait{}, path_);
}

void TableFile::ReleaseAppendLock(std::uint32_t recno)
{
    if (mode_ != OpenMode::Shared || fileLocked_)
        return;
    // A record this handle holds for an edit keeps its lock.
    for (auto r : heldRecords_)
        if (r == recno)
            return;
    lock::Release(fd_.Get(), RecordLockAt(recno), 1);
}

void TableFile::WaitForRecordByte(std::uint32_t recno)
{
    const std::int64_t at = RecordLockAt(recno);
    if (!lock::Take(fd_.Get(), lock::Kind::Write, at, 1, lock::Wait{LockWait()}, path_))
        throw EXbaseError("\"" + path_ + "\" is locked by another user");
    lock::Release(fd_.Get(), at, 1);
}

bool TableFile::RecordLockedElsewhere(std::uint32_t recno) const
{
    if (mode_ == OpenMode::Exclusive)
        return false;
    return lock::HolderOf(fd_.Get(), lock::Kind::Write, RecordLockAt(recno), 1) !=
           lock::Holder::None;
}

bool TableFile::LockRecord(std::uint32_t recno)
{
    if (mode_ != OpenMode::Shared)
        return mode_ == OpenMode::Exclusive;
    if (shared_->RecordHeldByOther(recno, this))
        return false;
    if (!fileLocked_ && !lock::Take(fd_.Get(), lock::Kind::Write, RecordLockAt(recno), 1,
                                    lock::Wait{LockWait()}, path_))
        return false;
    heldRecords_.push_back(recno);
    std::lock_guard<std::mutex> g(shared_->mutex);
    shared_->records[recno] = this;
    return true;
}

void TableFile::UnlockRecord(std::uint32_t recno)
{
    if (mode_ != OpenMode::Shared)
        return;
    for (auto it = heldRecords_.begin(); it != heldRecords_.end(); ++it)
        if (*it == recno) {
            heldRecords_.erase(it);
            break;
        }
    for (auto r : heldRecords_)
        if (r == recno)
            return; // still held by an outer user
    {
        std::lock_guard<std::mutex> g(shared_->mutex);
        auto it = shared_->records.find(recno);
        if (it != shared_->records.end() && it->second == this)
            shared_->records.erase(it);
    }
    if (fileLocked_)
        return; // covered by the file lock; keep it whole
    lock::Release(fd_.Get(), RecordLockAt(recno), 1);
}

bool TableFile::LockFile()
{
    if (mode_ == OpenMode::ReadOnly)
        return false;
    if (mode_ == OpenMode::Exclusive || fileLocked_)
        return true;
    {
        std::lock_guard<std::mutex> g(shared_->mutex);
        if (shared_->fileOwner)
            return false;
        for (auto &r : shared_->records)
            if (r.second != this)
                return false;
    }
    if (!lock::Take(fd_.Get(), lock::Kind::Write, FileLockStart(), FileLockLength(),
                    lock::Wait{LockWait()}, path_))
        return false;
    fileLocked_ = true;
    std::lock_guard<std::mutex> g(shared_->mutex);
    shared_->fileOwner = this;
    return true;
}

void TableFile::UnlockFile()
{
    if (!fileLocked_)
        return;
    fileLocked_ = false;
    {
        std::lock_guard<std::mutex> g(shared_->mutex);
        if (shared_->fileOwner == this)
            shared_->fileOwner = nullptr;
    }
    // Release the range around the records this handle still holds.
    std::vector<std::int64_t> keep;
    for (auto r : heldRecords_)
        keep.push_back(RecordLockAt(r));
    std::sort(keep.begin(), keep.end());
    std::int64_t from = FileLockStart();
    const std::int64_t end = FileLockStart() + FileLockLength();
    for (auto k : keep) {
        if (k < from || k >= end)
            continue;
        if (k > from)
            lock::Release(fd_.Get(), from, k - from);
        from = k + 1;
    }
    if (from < end)
        lock::Release(fd_.Get(), from, end - from);
}

} // namespace xb
