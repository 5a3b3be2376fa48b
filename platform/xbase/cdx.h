// Structural compound index files (".cdx"): every tag of a table in one
// file of 512-byte pages. A file header and its directory (a compact index
// whose keys are the tag names and whose "record numbers" are the offsets of
// the tag headers) lead the file; each tag is a complete compact index of its
// own: a 1024-byte header holding the key expression, a root page that never
// moves, interior pages with full keys and compressed leaves.
//
// In shared mode every write happens under an exclusive lock of the index
// lock byte and raises the change counter in the file header (bytes 8-11,
// big-endian) before the lock goes, as other engines do. A handle keeps the
// pages it read; when the counter moved, it reads again, before it uses
// them, those another handle may have changed since: this engine's writers
// mark the pages they change in the change table below, and a counter the
// table does not account for (a write of another engine) drops every kept
// page. A write changes pages in
// memory first and puts them out together when it ends: first their marks in
// the change table, then the pages (new ones first), then the counter. A
// leaf is made from its bytes as last read or written where it can, only
// its changed entries compressed again. On a file system of this machine
// the pages are read again through a read-only mapping of the file (see
// io::FileView); every write is a pwrite.
//
// Reads take no lock. A read notes the counter, reads its pages (kept ones,
// or from the file) and holds when afterwards no writer holds the lock and
// the counter stands, or when the table shows that no write since (nor the
// one under way, which marks its pages before it changes any) changed a
// page the read looked at. Otherwise it is done again; when another engine
// holds the lock (a process's lock, not a handle's as this engine takes),
// or after a few tries, it waits under the shared lock. A page that cannot
// be decoded during such a read only sends it the long way: damage is
// found and marked under the lock. In exclusive mode nothing is locked and
// nothing counted.
//
// Change table, in reserved bytes of the file header (little-endian), which
// other engines leave alone:
//
//   32-35   "TCL3"
//   36-39   done: the counter after the last write of this engine that ended
//           (written with the counter; a counter that differs is another
//           engine's, and the table then tells nothing)
//   40-43   check word of bytes 44-495 (FNV-1a), so that a table read while
//           it was written shows
//   44-495  226 slots of 16 bits: the pages of the file fall into the slots
//           by their page number (offset / 512, modulo 226); a slot holds
//           the low 16 bits of the counter of the last write that changed
//           one of its pages. A write marks its slots with its counter
//           (done + 1) before it changes any page.
//
// A page may have changed after counter since when its slot lies in
// (since, counter + 1], counted modulo 2^16, which tells for as long as the
// counter moved less than 2^15 since; a slot shared with other pages only
// makes a page read again that did not change.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/xbase/xbexpr.h"
#include "platform/xbase/xbfile.h"
#include "platform/xbase/xbview.h"

namespace xb {

inline constexpr std::uint32_t kCdxPage = 512;
inline constexpr std::int64_t kCdxLockOffset = 0x7FFFFFFE;

// Stored form of a numeric key: the IEEE double big-endian, the sign bit
// flipped for values >= 0 and every bit inverted for negative ones, so that
// the bytes sort like the numbers.
std::string EncodeNumericKey(double v);
double DecodeNumericKey(std::string_view key);

// The index file beside a table: same name, extension cdx; an existing file
// is found in any letter case.
std::string CdxPathFor(const std::string &dbfPath);
// The mark left beside an index file that must be rebuilt.
std::string DamageMarkPathFor(const std::string &cdxPath);

// Keys for a tag built in one go: width bytes each, one after the other,
// in any order, with the record number of each.
struct KeyRun {
    int width = 0;
    std::string keys;
    std::vector<std::uint32_t> recnos;
    void Add(std::string_view key, std::uint32_t recno)
    {
        const std::size_t at = keys.size();
        keys.resize(at + std::size_t(width), ' ');
        keys.replace(at, std::min(key.size(), std::size_t(width)),
                     key.substr(0, std::size_t(width)));
        recnos.push_back(recno);
    }
};

struct CdxTag {
    std::string name;       // upper case, at most 10 characters
    std::string expression; // as written
    std::string forExpression;
    std::uint32_t header = 0; // offset of the tag header
    std::uint32_t root = 0;
    int keyLength = 0;
    bool numeric = false; // pad 0x00 instead of blanks
};

class CdxFile {
public:
    // Opens an index file. With create set, a missing file is written new
    // (header and empty directory); without it a missing file fails.
    CdxFile(const std::string &path, OpenMode mode, bool create);
    ~CdxFile();
    CdxFile(const CdxFile &) = delete;
    CdxFile &operator=(const CdxFile &) = delete;

    const std::string &Path() const { return path_; }
    OpenMode Mode() const { return mode_; }

    // Tags in creation order. Whether a tag is numeric is not stored in the
    // file; the caller says so with SetNumeric after it compiled the key.
    const std::vector<CdxTag> &Tags() const { return tags_; }
    void SetNumeric(int tag, bool numeric);

    // Adds a tag holding the given entries (sorted here). Returns its number
    // (0-based). Fails when a tag of that name exists. A condition (FOR
    // expression) is only stored; the caller passes the entries it admits.
    int AddTag(const std::string &name, const std::string &expression, int keyLength, bool numeric,
               KeyRun run, const std::string &forExpression = std::string());

    // Key maintenance; keys are padded or cut to the tag's key length. A
    // group of changes goes under one lock with Begin/EndWrite (nested
    // calls are counted).
    void BeginWrite();
    void EndWrite();
    void Insert(int tag, std::string_view key, std::uint32_t recno);
    // False when the entry was not there.
    bool Remove(int tag, std::string_view key, std::uint32_t recno);

    // Before a write, without any lock: reads the pages that the descents
    // to these keys (tag and key, all of one record) pass, as a seek
    // would, so that the write finds them kept; those that change meanwhile
    // are read again under the lock. Only a help: does nothing in exclusive
    // mode or inside a section, and a read that does not hold is let go.
    // The keys are kept until the write: while it waits for the lock, the
    // pages that other writes change meanwhile are read again.
    void Warm(const std::vector<std::pair<int, std::string_view>> &keys, std::uint32_t recno);

    // First entry at or after (key, recno) / last at or before.
    bool SeekGE(int tag, std::string_view key, std::uint32_t recno, KeyEntry &out);
    bool SeekLE(int tag, std::string_view key, std::uint32_t recno, KeyEntry &out);

    // Every entry of a tag in order, by walking the leaves.
    std::vector<KeyEntry> Entries(int tag);
    // Checks the structure of a tag (order, parent keys, sibling chains);
    // returns an empty text when sound, else what is wrong.
    std::string Verify(int tag);

    // For a file written to replace another (reindex, pack): takes the
    // mode of the file at replaces (when there is one) and flushes it to
    // the disk.
    void Finish(const std::string &replaces);
    // Forces what was written to the file onto the disk; EXbaseError when
    // that fails.
    void Sync();

    // After a change that failed part way the file is unsound: this handle
    // refuses to use it any more, and a mark beside it (DamageMarkPathFor)
    // asks the next start to rebuild it.
    void MarkDamaged();
    bool Damaged() const { return damaged_; }
    // A handle opened beside the mark refuses the file too; once the file
    // has been checked and found sound (OpenStructuralIndex), it is used
    // like the handles that were open before (the mark stays for the start
    // that rebuilds it).
    void UseDespiteMark() { damaged_ = false; }
    // Marks the file for rebuilding and throws the damage error (what says
    // what is wrong).
    [[noreturn]] void Damage(const std::string &what);

    struct Node;
    // A read or write under the index lock: taken when made, let go at End
    // or when the scope is left. Sections nest.
    class Section {
    public:
        Section(CdxFile &file, bool write);
        ~Section();
        Section(const Section &) = delete;
        Section &operator=(const Section &) = delete;
        void End();

    private:
        CdxFile &file_;
        bool write_;
        bool open_ = false;
    };

private:
    struct Tree {
        std::uint32_t header;
        std::uint32_t root;
        int keyLength;
        char pad;
    };
    void CreateEmpty();
    void ReadDirectory();
    Tree TreeOf(int tag) const;
    Tree DirectoryTree() const;
    std::string Fit(const Tree &t, std::string_view key) const;

    // Locking, the change counter and its table.
    struct ChangeLog {
        static constexpr std::size_t kSlots = 226;
        bool valid = false;
        std::uint32_t counter = 0; // the file header's
        std::uint32_t done = 0;    // the last write of ours that ended
        std::array<std::uint16_t, kSlots> marks{};
        void Parse(const unsigned char *header);
        // A table that tells nothing of the writes up to at: every page
        // counts as changed by the write at.
        void Reset(std::uint32_t at);
        // Marks a page as changed by the write with the given counter.
        void Mark(std::uint32_t page, std::uint32_t write);
        // Whether the table tells of every write after since.
        bool Covers(std::uint32_t since) const;
        // The last write after since (up to the one that may be under way)
        // that changed a page of the slot; since when there is none
        // (Covers(since)).
        std::uint32_t LastWrite(std::size_t slot, std::uint32_t since) const;
        // Whether a page may have been changed (or be being changed) by a
        // write after since (Covers(since)).
        bool Changed(std::uint32_t page, std::uint32_t since) const;
    };
    void Lock(bool write);
    void Unlock();
    void ReadFileHeader(unsigned char *header);
    // Reads n bytes of the file at off (through the view where it can).
    void ReadBytes(void *buf, std::size_t n, std::uint64_t off);
    // Writes the change table.
    void WriteLog(const ChangeLog &log);
    // Notes the slots that writes after from changed, as far as the
    // header's table tells (their kept pages are read again before they are
    // used), else drops every kept page; returns the header's counter.
    std::uint32_t Invalidate(const unsigned char *header, std::uint32_t from, bool known);
    void Refresh();
    void BeginRead();
    void EndRead();
    void AbortWrite();
    struct ReadAgain {};
    template <typename Fn>
    bool Read(Fn fn);
    enum class Outcome { Holds, Again, Locked };
    template <typename Fn>
    Outcome ReadWithoutLock(Fn fn, bool &result);
    // Whether the pages a read without the lock looked at hold still, by
    // the log of the header read after it.
    bool ReadHolds(const unsigned char *header, std::uint32_t before, std::uint32_t seen) const;
    // A kept page, or null. A kept page a write may have changed is read
    // again first: kept when its bytes are as they were, else dropped (the
    // bytes read are then left in page, when given, and read is set).
    Node *Kept(std::uint32_t off, unsigned char *page = nullptr, bool *read = nullptr);
    template <typename Fn>
    void Change(Fn fn);
    void CheckSound() const;
    // The leaf to the right (or left) of from, linked back to it.
    Node &Sibling(const Tree &t, std::uint32_t from, std::uint32_t to, bool right);
    // A leaf without a neighbour on its right (left) must be the last
    // (first) of its tree: damage when it is not.
    void CheckEnd(const Tree &t, std::uint32_t off, bool right);
    // More steps than a walk can take over the pages of the file.
    std::uint64_t PageLimit();

    // Pages.
    Node &Load(const Tree &t, std::uint32_t off);
    void Store(const Tree &t, std::uint32_t off, const Node &n);
    bool TryStore(const Tree &t, std::uint32_t off, const Node &n);
    void WritePages(const void *data, std::size_t n, std::uint64_t off);
    std::uint32_t Allocate();
    void DropCache();
    Node *Hinted(const Tree &t, std::uint32_t &off);

    void TreeInsert(const Tree &t, const KeyEntry &e);
    bool TreeRemove(const Tree &t, std::string_view key, std::uint32_t recno);
    bool TreeSeekGE(const Tree &t, std::string_view key, std::uint32_t recno, KeyEntry &out);
    bool TreeSeekLE(const Tree &t, std::string_view key, std::uint32_t recno, KeyEntry &out);
    std::vector<KeyEntry> TreeEntries(const Tree &t);
    void Descend(const Tree &t, std::string_view key, std::uint32_t recno,
                 std::vector<std::uint32_t> &path, std::vector<std::size_t> &slots);
    void FixParents(const Tree &t, const std::vector<std::uint32_t> &path,
                    const std::vector<std::size_t> &slots, std::size_t level);
    // Splits the page at path[level]; after is the slot of the entry just
    // put in when entries come in key order (the split goes right after it),
    // else ~0 (the middle).
    void Split(const Tree &t, std::vector<std::uint32_t> &path, std::vector<std::size_t> &slots,
               std::size_t level, std::size_t after);
    // Spreads the entries of the page at path[level] (one too many) and of
    // its neighbours under the same parent evenly over their pages, or one
    // page more.
    void Spread(const Tree &t, std::vector<std::uint32_t> &path, std::vector<std::size_t> &slots,
                std::size_t level);
    // After keys went from the page at path[level]: it and its neighbours go
    // into one page fewer when they fit.
    void Consolidate(const Tree &t, std::vector<std::uint32_t> &path,
                     std::vector<std::size_t> &slots, std::size_t level);
    // For Spread and Consolidate: the kept pages side by side (checked to
    // be each other's neighbours), with the pages before and after them;
    // returns whether they are leaves.
    bool Gather(const Tree &t, const std::vector<std::uint32_t> &pages, std::vector<Node *> &nodes,
                std::uint32_t &before, std::uint32_t &after);
    // Moves the entries of the pages, in order, into keys and kids.
    void TakeEntries(const std::vector<Node *> &nodes, std::vector<KeyEntry> &keys,
                     std::vector<std::uint32_t> &kids);
    // A new empty kept page of a tree.
    Node &NewPage(const Tree &t, std::uint32_t off);
    // Makes the pages anew from keys (moved) cut at starts, linked side by
    // side between before and after, each with its free bytes; written
    // when the write ends.
    void Refill(const Tree &t, const std::vector<std::uint32_t> &pages,
                const std::vector<Node *> &nodes, std::uint32_t before, std::uint32_t after,
                bool leaf, const std::vector<int> &frees, const std::vector<std::size_t> &starts,
                std::vector<KeyEntry> &keys, std::vector<std::uint32_t> &kids);
    bool AppendToLeft(const Tree &t, const KeyEntry &e, std::uint32_t leftOff);
    // Writes a run of entries (sorted here) as a fresh tree whose root is at
    // root; the other pages go to the end of the file.
    void Build(const Tree &t, const KeyRun &run);
    void WriteHeader(std::uint32_t at, std::uint32_t root, int keyLength, unsigned char options,
                     const std::string &expr, const std::string &forExpr);

    std::string path_;
    OpenMode mode_;
    txt::UniqueFd fd_;
    io::FileView view_; // the file mapped, for reading pages again
    bool damaged_ = false;
    std::vector<CdxTag> tags_;
    std::uint32_t dirRoot_ = 1024;
    int dirKeyLength_ = 10;
    std::unordered_map<std::uint32_t, std::unique_ptr<Node>> cache_;
    std::unordered_map<std::uint32_t, std::uint32_t> hint_; // tag root -> leaf of the last answer
    std::uint32_t counter_ = 0;
    bool counterKnown_ = false;
    // The length of the file as this handle last saw or made it: pages
    // within it are there unless another process cut the file short.
    std::uint64_t fileSize_ = 0;
    std::uint64_t sizeAtBegin_ = 0; // the length the write under way found
    std::uint32_t grownFrom_ = 0xFFFFFFFFu; // the first page the write under way added
    int depth_ = 0;                         // nested lock users
    bool writing_ = false;
    bool locked_ = false;
    std::int64_t lockedAt_ = 0;          // steady clock, ns, while a write lock is held
    ChangeLog log_;                      // of the write under way
    unsigned char headerStart_[32] = {}; // bytes 8-39 of the file header, as the write found them
    // The pages of the write under way (kept, with the layout of their
    // tree), written out when it ends.
    std::map<std::uint32_t, Tree> pending_;
    // Of pending leaves: the page as made when stored, and the version of
    // the entries it was made from.
    std::unordered_map<std::uint32_t, std::pair<std::uint64_t, std::array<unsigned char, kCdxPage>>>
        made_;
    // A read without the lock: the pages it read from the file (kept only
    // once the read holds) and every page it looked at (from the file or
    // not).
    bool unlocked_ = false;
    std::unordered_map<std::uint32_t, std::unique_ptr<Node>> staged_;
    // Pages dropped from the cache, to be read into again (with the offset
    // they had).
    std::vector<std::pair<std::uint32_t, std::unique_ptr<Node>>> spare_;
    void Retire(std::uint32_t off);
    // Of each slot of the change table, the latest write known to have
    // changed one of its pages; and the write the read or write under way
    // found the file at.
    std::array<std::uint32_t, ChangeLog::kSlots> slotChanged_{};
    std::uint32_t readAt_ = 0;
    // The keys of the write to come, as last warmed, and their record.
    std::vector<std::pair<int, std::string>> warmKeys_;
    std::uint32_t warmRecno_ = 0;
    void WarmKept();
    std::unique_ptr<Node> Spare(std::uint32_t off);
    std::vector<std::pair<std::uint32_t, bool>> visited_; // page, read from the file
    // Kept pages a read without the lock found as they were: believed
    // again once the read holds.
    std::vector<std::pair<std::uint32_t, Node *>> confirmed_;
};

// The index layer of one open table: one order per tag of the structural
// index, kept up to date by every append and record write.
class CdxIndexSet : public IndexSet {
public:
    CdxIndexSet(TableFile &table, std::unique_ptr<CdxFile> file);
    ~CdxIndexSet() override;

    int OrderCount() const override;
    KeyOrder *Order(int n) override;
    void BeginUpdate() override;
    void EndUpdate() override;
    bool ChangesKeys(std::uint32_t recno, std::string_view before, std::string_view after) override;
    void Prepare(std::uint32_t recno, std::string_view before, std::string_view after) override;
    void RecordAppended(std::uint32_t recno, std::string_view image) override;
    void RecordChanged(std::uint32_t recno, std::string_view before,
                       std::string_view after) override;
    void Sync() override;

    CdxFile &File() { return *file_; }
    // Adds a tag over every record of the table.
    void AddTag(const std::string &name, const std::string &expression);
    class TagOrder;

private:
    void Attach(int tag);
    // The key changes of one write, worked out before the index lock.
    struct Plan {
        bool valid = false;
        std::uint32_t recno = 0;
        std::string before, after;
        struct Step {
            int tag;
            bool remove, insert;
            std::string oldKey, newKey;
        };
        std::vector<Step> steps;
    };
    void MakePlan(std::uint32_t recno, std::string_view before, std::string_view after);
    // Reads the pages the planned changes go to, before the lock.
    void Warm();
    void Apply(std::uint32_t recno, std::string_view before, std::string_view after);
    TableFile &table_;
    std::unique_ptr<CdxFile> file_;
    std::vector<std::unique_ptr<TagOrder>> orders_;
    Plan plan_;
};

// Time this process held index write locks in shared mode, in nanoseconds,
// and how many such holds there were (for the benchmarks).
std::uint64_t IndexWriteHeldNanoseconds();
std::uint64_t IndexWriteHolds();

// Progress of pack and reindex, in percent; the owner of a progress display
// sets it while such an operation runs and removes it (nullptr) after.
using ProgressHandler = std::function<void(int percent)>;
void SetProgressHandler(ProgressHandler handler);
const ProgressHandler &GetProgressHandler();

// Attaches the structural index of a table when its file exists; the
// default index opener of every cursor. A file marked for rebuilding is
// checked first when the table is shared (once per process and mark): a
// sound one is used like by the handles that were open before the mark;
// only an unsound one is refused.
void OpenStructuralIndex(TableFile &table);

// What is wrong with the structural index of a table: the structure of
// every tag, each record held once (each one a condition admits; every one
// for a tag without), none that is not there, and with keys set, each
// entry's key that of its record. Empty when sound. Looked at under one
// read lock of the index, so another handle's writes do not interleave.
std::string IndexProblem(TableFile &table, CdxIndexSet &set, bool keys);

// At start, before a table's index is used: an index file that was marked
// damaged, cannot be opened, or fails its checks (IndexProblem, without the
// keys) is deleted, so that it is built anew as a missing one is. Opens the
// table exclusively for the time of the check. Returns whether it deleted
// the file (why says what was wrong).
bool DiscardUnsoundIndex(const std::string &dbfPath, std::string *why = nullptr);

// At start after an abnormal end: deletes the index file of a table (and
// its mark), so that it is built anew, when nobody else has the table open.
// While another handle (another copy of the program) has it open, the index
// is in use and stays: it is checked instead (IndexProblem, keys included)
// and, when unsound, marked for the start that has the table alone.
// Returns whether it deleted the file.
bool DiscardIndexIfAlone(const std::string &dbfPath);

// Adds a tag to the structural index of a table opened exclusively, writing
// the index file (and marking the table as having one) when it is missing.
void CreateTag(TableFile &table, const std::string &name, const std::string &expression);

// Rebuilds every tag of the structural index from the table (opened
// exclusively) into a new file that replaces the old one.
void RebuildIndex(TableFile &table, const ProgressHandler &progress);

// Writes the live records of a table (opened exclusively) and their memos
// to new files that replace the old ones. The caller reopens the table and
// then rebuilds its index.
void PackFiles(TableFile &table, const ProgressHandler &progress);

} // namespace xb
