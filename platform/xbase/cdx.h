// Structural compound index files (".cdx"): every tag of a table in one
// file of 512-byte pages. A file header and its directory (a compact index
// whose keys are the tag names and whose "record numbers" are the offsets of
// the tag headers) lead the file; each tag is a complete compact index of its
// own: a 1024-byte header holding the key expression, a root page that never
// moves, interior pages with full keys and compressed leaves.
//
// In shared mode every read of the tree happens under a shared lock and every
// write under an exclusive lock of the index lock byte; a change counter in
// the file header tells a handle that another one wrote, so it drops the
// pages it keeps. In exclusive mode nothing is locked and nothing counted.
#pragma once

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
               std::vector<KeyEntry> entries, const std::string &forExpression = std::string());

    // Key maintenance; keys are padded or cut to the tag's key length. A
    // group of changes goes under one lock with Begin/EndWrite (nested
    // calls are counted).
    void BeginWrite();
    void EndWrite();
    void Insert(int tag, std::string_view key, std::uint32_t recno);
    // False when the entry was not there.
    bool Remove(int tag, std::string_view key, std::uint32_t recno);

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

    // After a change that failed part way the file is unsound: this handle
    // refuses to use it any more, and a mark beside it (DamageMarkPathFor)
    // asks the next start to rebuild it.
    void MarkDamaged();
    bool Damaged() const { return damaged_; }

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

    // Locking and the change counter.
    void Lock(bool write);
    void Unlock();
    void Refresh();
    void BeginRead();
    void EndRead();
    struct CacheMiss {};
    template <typename Fn>
    bool Read(Fn fn);
    template <typename Fn>
    void Change(Fn fn);
    void CheckSound() const;
    // Marks the file for rebuilding and throws the damage error.
    [[noreturn]] void Damage(const std::string &what);
    // The leaf to the right (or left) of from, linked back to it.
    Node &Sibling(const Tree &t, std::uint32_t from, std::uint32_t to, bool right);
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
    bool AppendToLeft(const Tree &t, const KeyEntry &e, std::uint32_t leftOff);
    // Writes a sorted run of entries as a fresh tree whose root is at root;
    // the other pages go to the end of the file.
    void Build(const Tree &t, const std::vector<KeyEntry> &entries);
    void WriteHeader(std::uint32_t at, std::uint32_t root, int keyLength, unsigned char options,
                     const std::string &expr, const std::string &forExpr);

    std::string path_;
    OpenMode mode_;
    txt::UniqueFd fd_;
    bool damaged_ = false;
    bool writeFailed_ = false;
    std::uint64_t pagesWritten_ = 0;
    std::vector<CdxTag> tags_;
    std::uint32_t dirRoot_ = 1024;
    int dirKeyLength_ = 10;
    std::unordered_map<std::uint32_t, std::unique_ptr<Node>> cache_;
    std::unordered_map<std::uint32_t, std::uint32_t> hint_; // tag root -> leaf of the last answer
    std::uint32_t counter_ = 0;
    bool counterKnown_ = false;
    std::uint64_t fileSize_ = 0;
    int depth_ = 0; // nested lock users
    bool writing_ = false;
    bool locked_ = false;
    bool dirty_ = false;     // something written in this write
    bool cacheOnly_ = false; // a read without the lock: kept pages only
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
    void RecordAppended(std::uint32_t recno, std::string_view image) override;
    void RecordChanged(std::uint32_t recno, std::string_view before,
                       std::string_view after) override;

    CdxFile &File() { return *file_; }
    // Adds a tag over every record of the table.
    void AddTag(const std::string &name, const std::string &expression);
    class TagOrder;

private:
    void Attach(int tag);
    TableFile &table_;
    std::unique_ptr<CdxFile> file_;
    std::vector<std::unique_ptr<TagOrder>> orders_;
};

// Progress of pack and reindex, in percent; the owner of a progress display
// sets it while such an operation runs and removes it (nullptr) after.
using ProgressHandler = std::function<void(int percent)>;
void SetProgressHandler(ProgressHandler handler);
const ProgressHandler &GetProgressHandler();

// Attaches the structural index of a table when its file exists; the
// default index opener of every cursor.
void OpenStructuralIndex(TableFile &table);

// At start, before a table's index is used: an index file that was marked
// damaged, cannot be opened, or fails its checks (the structure of every
// tag, and each record held once) is deleted, so that it is built anew as a
// missing one is. Opens the table exclusively for the time of the check.
// Returns whether it deleted the file (why says what was wrong).
bool DiscardUnsoundIndex(const std::string &dbfPath, std::string *why = nullptr);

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
