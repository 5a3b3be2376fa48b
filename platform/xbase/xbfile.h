// Record-level access to one FoxPro-format table: the .dbf file and its
// .fpt memo file, the byte-range locks that let several processes share
// them, and the hook through which an index layer follows every write.
//
// Every cursor opens its own TableFile (its own file descriptions), so two
// cursors lock against each other the way two processes do. Reads always go
// to the file: a cursor sees what another cursor or process wrote as soon as
// it reads again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/fd.h"

namespace xb {

// Every failure of the table engine: a bad or missing file, a lock that
// could not be had, a malformed expression, a value that does not fit.
class EXbaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A wait for a lock that the wait handler stopped (the user pressed Abort).
class EXbaseAborted : public EXbaseError {
public:
    using EXbaseError::EXbaseError;
};

enum class OpenMode { Shared, Exclusive, ReadOnly };

struct FieldDef {
    std::string name; // upper case, at most 10 characters
    char type = 'C';  // C, N, L, M (others are read as text)
    int length = 0;
    int decimals = 0;
    int offset = 0; // from the start of the record (the delete flag is byte 0)
};

// Lock offsets of the shared-access protocol, as other xBase engines use
// them. A table with a structural index locks its header byte at
// 0x7FFFFFFE and record n at the byte n below it; the file lock is the
// range below the header byte that covers every record byte.
inline constexpr std::int64_t kHeaderLockOffset = 0x7FFFFFFE;
inline constexpr std::int64_t RecordLockOffset(std::uint32_t recno)
{
    return kHeaderLockOffset - static_cast<std::int64_t>(recno);
}
inline constexpr std::int64_t kFileLockStart = 0x77FFFFFF;
inline constexpr std::int64_t kFileLockLength = 0x07FFFFFF;
// A table without one locks its header byte at 0x40000000, a record at
// 0x40000000 plus the record's offset in the file, and the file as
// 0x3FFFFFFD bytes from the byte after the header byte. Under either
// scheme the file lock leaves the header byte out: an append takes it all
// the same, so that another engine counting records under it never sees a
// count that an append of ours is about to change.
inline constexpr std::int64_t kPlainHeaderLockOffset = 0x40000000;
inline constexpr std::int64_t kPlainFileLockStart = 0x40000001;
inline constexpr std::int64_t kPlainFileLockLength = 0x3FFFFFFD;

// How long a lock that someone else holds is waited for before the
// operation fails (milliseconds). For the header, memo and index locks the
// time counts from the last progress seen (another writer finishing), so a
// busy neighbour is waited for as long as it gets on. Tests shorten it.
void SetLockWait(int milliseconds);
int LockWait();

// Called about every 50 ms while a lock held by someone else is waited
// for, so that the program can paint and take input; returns false when
// the user asked to stop (the operation then fails with EXbaseAborted and
// changes nothing). None by default.
using WaitHandler = std::function<bool()>;
void SetWaitHandler(WaitHandler handler);
const WaitHandler &GetWaitHandler();

// For tests: asked before every write the engine makes to a table, memo or
// index file; a non-zero errno value (ENOSPC: the disk is full) makes that
// write fail with it. None by default.
using WriteFault = std::function<int(const std::string &path, std::size_t bytes)>;
void SetWriteFault(WriteFault fault);
// For tests: asked before every rename the engine makes (a pack putting its
// new files in place, a rebuilt index replacing the old one); a non-zero
// errno value (EACCES: the folder may not be written) makes that rename
// fail with it. None by default.
using RenameFault = std::function<int(const std::string &from, const std::string &to)>;
void SetRenameFault(RenameFault fault);
// For tests: asked before every file that a table's Sync forces to disk
// (the table, its memo and its index file); a non-zero errno value (EIO)
// makes that sync fail with it. None by default.
using SyncFault = std::function<int(const std::string &path)>;
void SetSyncFault(SyncFault fault);

class TableFile;

// One entry of an index order.
struct KeyEntry {
    std::string key;
    std::uint32_t recno = 0;
};

// An index order: entries sorted by key (unsigned bytes) and, for equal
// keys, by record number. Keys compare bytewise; a key that is the leading
// part of a longer one sorts before it. Deleted records keep their entries;
// the cursor hides them.
class KeyOrder {
public:
    virtual ~KeyOrder() = default;
    // The key expression as written when the order was made.
    virtual std::string Expression() const = 0;
    // Key length in bytes (character keys are blank-padded to it).
    virtual int KeyLength() const = 0;
    // The key of a record image, in the stored form.
    virtual std::string KeyOf(std::uint32_t recno, std::string_view image) = 0;
    // First entry at or after (key, recno); false when there is none.
    virtual bool SeekGE(std::string_view key, std::uint32_t recno, KeyEntry &out) = 0;
    // Last entry at or before (key, recno); false when there is none.
    virtual bool SeekLE(std::string_view key, std::uint32_t recno, KeyEntry &out) = 0;
    // The stored form of a seek or scope text (numeric orders encode it).
    virtual std::string EncodeKey(std::string_view text) { return std::string(text); }
    // Whether every record has an entry (false for an order with a
    // condition that admits only some).
    virtual bool HoldsEveryRecord() const { return true; }
};

// Index layer hook: the orders of a table, and the notices of every write.
// A record write that changes keys goes like this: ChangesKeys (which works
// the changes out), BeginUpdate (the index's write lock, waited for like any
// lock; when it cannot be had nothing is written), the record write, the
// notice, EndUpdate. An append writes and counts its record first, then
// Prepare, BeginUpdate, the notice, EndUpdate (when the keys cannot be put
// in, the record goes again). The writer holds the record's lock
// throughout.
class IndexSet {
public:
    virtual ~IndexSet() = default;
    // Orders are numbered from 1 in creation order; 0 is record order.
    virtual int OrderCount() const = 0;
    virtual KeyOrder *Order(int n) = 0;
    virtual void BeginUpdate() {}
    virtual void EndUpdate() {}
    // Whether a change of a record moves any key; one that does not needs
    // no update. The changes worked out here serve the notice that follows
    // for the same record and images.
    virtual bool ChangesKeys(std::uint32_t, std::string_view, std::string_view) { return true; }
    // Works out the keys of an append (before is empty) ahead of its notice.
    virtual void Prepare(std::uint32_t, std::string_view, std::string_view) {}
    // Each either makes every change it has to or, when it fails, undoes
    // what it made before it throws.
    virtual void RecordAppended(std::uint32_t recno, std::string_view image) = 0;
    virtual void RecordChanged(std::uint32_t recno, std::string_view before,
                               std::string_view after) = 0;
    // Forces what was written to the index file onto the disk; raises
    // EXbaseError naming the file when that fails.
    virtual void Sync() {}
};

class TableFile {
public:
    struct Shared;
    // Writes a new empty table (and its memo file when a field is M). Fails
    // when the file exists.
    static void Create(const std::string &path, std::vector<FieldDef> fields);

    TableFile(const std::string &path, OpenMode mode);
    ~TableFile();
    TableFile(const TableFile &) = delete;
    TableFile &operator=(const TableFile &) = delete;

    const std::string &Path() const { return path_; }
    OpenMode Mode() const { return mode_; }
    const std::vector<FieldDef> &Fields() const { return fields_; }
    // Index of a field by name (any case), -1 when there is none.
    int FieldIndex(std::string_view name) const;
    std::uint32_t RecordLength() const { return recLen_; }
    std::uint32_t HeaderLength() const { return hdrLen_; }
    bool HasMemo() const { return fptFd_.Valid(); }

    // Number of records, read from the header on every call in shared mode.
    // A header that claims more records than the file holds is damage (an
    // error); so is, when the table is opened, a file that holds more
    // records than its header counts beyond the one an append cut off by a
    // crash leaves. Damage only as the header lock shows it: a count and a
    // length read while another handle had an append half taken back are
    // read again under that lock.
    std::uint32_t RecCount();

    // Whether record recno is within the count (the header read again only
    // when it lies beyond the last count read).
    bool Counts(std::uint32_t recno);

    // Reads record recno (1-based) into buf; false when it does not exist.
    bool ReadRecord(std::uint32_t recno, std::string &buf);
    // Reads up to n records from first into buf (n * RecordLength bytes);
    // returns how many were read.
    std::uint32_t ReadRecords(std::uint32_t first, std::uint32_t n, std::string &buf);
    // A record of blanks (live, every field empty).
    std::string BlankRecord() const;

    // Rewrites a whole record and the keys it moves, or (when that fails)
    // nothing; the caller holds its lock (or the table).
    void WriteRecord(std::uint32_t recno, std::string_view image, std::string_view before);
    // Appends a record with its keys, or (when that fails) nothing; returns
    // its number. The header lock is held only to take the next number and
    // publish the new count, the index lock only to put the keys in, and the
    // new record is locked from before its number is published until its
    // keys are in. Should the keys fail after another append came behind
    // it, the record stays, marked deleted.
    std::uint32_t AppendRecord(std::string_view image);

    // Memo file. Block 0 (and a blank pointer) is the empty memo.
    std::string ReadMemo(std::uint32_t block);
    // Writes data into newly allocated blocks and returns the first; the
    // empty text gives 0 and writes nothing.
    std::uint32_t WriteMemo(std::string_view data);
    std::uint32_t MemoBlockSize() const { return blockSize_; }

    // Locks. Record and file locks wait up to LockWait() and return false when
    // they could not be had. In exclusive mode they always succeed.
    bool LockRecord(std::uint32_t recno);
    void UnlockRecord(std::uint32_t recno);
    bool LockFile();
    void UnlockFile();
    bool HasFileLock() const { return fileLocked_; }
    // Whether another handle or process holds the lock of a record (or the
    // file lock over it), as an append does until the record's keys are in.
    bool RecordLockedElsewhere(std::uint32_t recno) const;
    // Whether the table has a structural index (header flag), which decides
    // the lock offsets; and the offsets themselves.
    bool Structural() const { return structural_; }
    std::int64_t HeaderLockAt() const;
    std::int64_t RecordLockAt(std::uint32_t recno) const;
    std::int64_t FileLockStart() const;
    std::int64_t FileLockLength() const;

    // What RepairCount did: the count the header gave, the new one (the
    // whole records the file holds), and the copies kept of the table, memo
    // and index files as they were.
    struct CountRepair {
        std::uint32_t counted = 0, holds = 0;
        std::vector<std::string> copies;
    };
    // At start, before a table is used: when its header counts fewer or more
    // records than the file holds (beyond the one uncounted record an append
    // cut off by a crash leaves), copies the table, its memo and index files
    // beside them as "name~copy.ext" ("~copy2" and on when such copies are
    // there already), then sets the count to the whole records the file
    // holds, so that no record is lost or made up. Its index no longer fits
    // then: the caller builds it anew. Returns false, changing nothing, when
    // the count is right. Needs the table to itself, and looks at the count
    // under the header lock (an engine that does not lock the whole file
    // may be appending); throws EXbaseError when another handle has it open,
    // the header lock cannot be had, it is damaged in another way, or a
    // copy cannot be made (nothing is changed then).
    static bool RepairCount(const std::string &path, CountRepair &out);

    // Counts every write made through any TableFile of this table in this
    // process; a cursor re-reads its record when it changed.
    std::uint64_t Generation() const;

    // Forces everything written to the table, its memo and its index file
    // (through any handle, by any process) onto the disk: their data and
    // their length, so that a power cut keeps it. Raises EXbaseError naming
    // the file that could not be synced (the others may be synced already).
    void Sync();

    void SetIndexSet(std::unique_ptr<IndexSet> set) { index_ = std::move(set); }
    IndexSet *Indexes() const { return index_.get(); }

private:
    struct Unchecked {};
    // Opens without looking at the record count (RepairCount).
    TableFile(const std::string &path, OpenMode mode, Unchecked);
    void Open(bool checkCount);
    void ReadHeader();
    void CheckLength();
    void CheckWritable() const;
    // The header lock, taken when made and let go at Release or the end of
    // the scope.
    class HeaderHold {
    public:
        explicit HeaderHold(TableFile &t);
        ~HeaderHold();
        HeaderHold(const HeaderHold &) = delete;
        HeaderHold &operator=(const HeaderHold &) = delete;
        void Release();

    private:
        TableFile &table_;
        bool held_ = true;
    };
    std::uint32_t ReadCount();
    // The whole records the file holds, by its length.
    std::uint64_t RecordsHeld() const;
    void PublishCount(std::uint32_t count);
    void LockHeader();
    void UnlockHeader();
    bool TakeAppendLock(std::uint32_t recno);
    void ReleaseAppendLock(std::uint32_t recno);
    void WaitForRecordByte(std::uint32_t recno);
    void PutBack(std::uint32_t recno, std::uint64_t oldSize, const std::string &tail);
    void Retract(std::uint32_t recno, std::uint64_t oldSize, const std::string &tail,
                 const unsigned char *oldHead);
    void Bump();

    std::string path_;
    OpenMode mode_;
    txt::UniqueFd fd_, fptFd_;
    std::string fptPath_;
    std::vector<FieldDef> fields_;
    std::uint32_t hdrLen_ = 0;
    std::uint32_t recLen_ = 0;
    std::uint32_t count_ = 0;
    bool countChecked_ = false, countRead_ = false;
    std::uint32_t checkedCount_ = 0;
    std::uint32_t blockSize_ = 64;
    bool structural_ = false;
    bool fileLocked_ = false;
    bool headerHeld_ = false; // the header lock, by this handle
    std::vector<std::uint32_t> heldRecords_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<IndexSet> index_;
};

// Called by every cursor after it opened its table, so the index layer can
// attach its IndexSet. By default the structural index file (".cdx") is
// attached when it exists (cdx.h).
using IndexOpener = std::function<void(TableFile &)>;
void SetIndexOpener(IndexOpener opener);
const IndexOpener &GetIndexOpener();

} // namespace xb
