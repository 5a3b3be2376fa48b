// A cursor on one table: its own open file, position, order, query, scope
// and pending record. Several cursors may work on one table at once (in
// this process or in others); each sees the others' writes when it reads
// again, and deleted records are hidden from every navigation and count.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xbase/xbexpr.h"
#include "platform/xbase/xbfile.h"

namespace xb {

// Value kinds of Replace.
enum : int {
    xbInteger = 1,
    xbLogical = 128,
    xbCharacter = 1024,
    xbMemo = 3072,
};

enum class CursorState { Inactive, Browse, Edit, Append };

class Cursor {
public:
    Cursor();
    ~Cursor();
    Cursor(const Cursor &) = delete;
    Cursor &operator=(const Cursor &) = delete;

    // ---- set-up (only while closed)
    void SetDatabaseName(std::string folder);
    const std::string &DatabaseName() const { return folder_; }
    void SetTableName(std::string name);
    const std::string &TableName() const { return name_; }
    void SetExclusive(bool on);
    bool Exclusive() const { return exclusive_; }
    void SetReadOnly(bool on);
    bool ReadOnly() const { return readOnly_; }
    // The folder joined with the table name.
    std::string FilePath() const;

    void Open();
    // Drops a pending append or edit and closes.
    void Close();
    bool Active() const { return file_ != nullptr; }
    CursorState State() const;

    // Engine properties; kept, not interpreted.
    void SetSystemProperty(int id, std::string value);

    // ---- describing and writing a new table (at FilePath())
    void CreateNew();
    void CreateField(std::string name, char type, int width, int decimals);
    void CreateExec();

    // ---- navigation
    void GoTop();
    void GoBottom();
    void Skip(long n = 1);
    // Moves to a record by number; a deleted or missing record leaves the
    // cursor at the end.
    void Go(std::uint32_t recno);
    // Reads the current record again (what other cursors and processes
    // wrote since the last move).
    void Refresh() { Skip(0); }
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    // Current record number; 0 at the end and while appending.
    std::uint32_t RecNo() const;
    // Physical records, deleted ones included.
    std::uint32_t RecCount();
    // Records of the current query and scope.
    std::uint32_t Count();

    // ---- query
    // Restricts navigation and counts to records for which the expression is
    // true; an empty or blank text removes the restriction. Moves to the top.
    // Where the expression is an .AND. of terms and one compares a tag's key
    // expression with a constant ("=" or "=="), moves and counts find their
    // candidates through that tag, read anew at each move, so an empty or
    // sparse result costs a few index reads instead of a walk over the
    // table; the rows are those of the walk.
    void Query(std::string_view expression);
    const std::string &QueryText() const { return queryText_; }
    std::uint32_t QueryRecCount();
    // Records of the current query whose record numbers lie from first to
    // last (the scope is not applied): a long count can go in steps.
    std::uint32_t QueryRecCount(std::uint32_t first, std::uint32_t last);
    // Takes one record out of the query result (on = false) or lets it back.
    void SetQueryBit(std::uint32_t recno, bool on);
    // Reads the current query's result again (other handles' changes come
    // in, records that no longer match go) and moves to the top; the
    // records taken out one by one stay out.
    void Requery();

    // ---- orders (1..n come from the index layer)
    int SetOrder(int n);
    int IndexOrd() const { return order_; }
    int OrderCount() const;
    // First visible record whose key begins with key (compared over the
    // length of key); on failure the cursor is at the end.
    bool Seek(std::string_view key);
    bool Found() const { return found_; }
    // Limits navigation to keys from low to high (each compared over its own
    // length) on the current order and moves to the first record; blank
    // ends remove the limit.
    void SetScope(std::string_view low, std::string_view high);

    // ---- structural index (needs the table opened exclusively)
    // Adds a tag, writing the index file when there is none.
    void IndexTag(std::string_view name, std::string_view expression);
    // Removes the records marked deleted for good and rebuilds every tag;
    // progress goes to the handler set with SetProgressHandler.
    void Pack();
    // Rebuilds every tag from the records.
    void Reindex();
    // Forces what was written to the table's files onto the disk (TableFile's
    // Sync); the table must be open.
    void Sync();

    // ---- changing records
    void Append();
    void Edit();
    void Post();
    void Cancel();
    // Marks the current record deleted and moves to the next visible one.
    void Delete();
    bool Deleted();
    // A text into a character field (cut to its width, never inside a UTF-8
    // character, and padded with blanks) or a memo field.
    void Replace(std::string_view field, int kind, std::string_view value);
    void Replace(std::string_view field, int kind, const char *value)
    {
        Replace(field, kind, std::string_view(value));
    }
    void Replace(std::string_view field, int kind, const std::string &value)
    {
        Replace(field, kind, std::string_view(value));
    }
    void Replace(std::string_view field, int kind, long long value);
    void Replace(std::string_view field, int kind, int value)
    {
        Replace(field, kind, static_cast<long long>(value));
    }
    void Replace(std::string_view field, int kind, bool value);

    // Table lock for appends; false when another holder keeps it.
    bool Flock();
    void Unlock();

    // ---- field reads (the pending record while editing or appending; the
    // blank record at the end)
    std::string GetString(std::string_view field);     // without trailing blanks
    std::string GetFullString(std::string_view field); // at full width
    std::string GetMemo(std::string_view field);
    long long GetInteger(std::string_view field);
    double GetNumber(std::string_view field);
    bool GetLogical(std::string_view field);
    bool IsEmpty(std::string_view field);
    const std::vector<FieldDef> &Fields() const;

    // ---- bound controls: counted freeze and thaw
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return freeze_ > 0; }
    // Called after the cursor moved or its record changed, unless frozen;
    // the last thaw calls it once.
    int AddChangeListener(std::function<void()> fn);
    void RemoveChangeListener(int id);

    // The record-level file (for the index layer and tests).
    TableFile *File() const { return file_.get(); }

private:
    TableFile &F() const;
    const FieldDef &FieldOf(std::string_view name) const;
    bool Visible(std::uint32_t recno, std::string_view image);
    bool InScope(const std::string &key) const;
    KeyOrder *CurrentOrder() const;
    // Positions on the first/last visible record at or after/before a place.
    bool FindForward(std::uint32_t from);
    bool FindBackward(std::uint32_t from);
    bool KeyForward(const KeyEntry &from, bool inclusive);
    bool KeyBackward(const KeyEntry &from, bool inclusive);
    // Index help for a query: a range of one order's keys that holds every
    // record the query can show (one of its conjuncts compares that order's
    // key expression with a constant). The index is read live at every use.
    struct Lead {
        int order = 0;
        std::string expression; // the order's key expression
        std::string prefix;     // the range: keys beginning with it
        bool exact = false;     // the prefix is a whole key
        bool never = false;     // the query can never be true
        // Found to hold too many entries to step through it (only a hint
        // of which way is quicker: the answers never depend on it).
        bool crowded = false;
    };
    std::vector<Lead> &Leads();
    // Whether the index proves that no record can show (false when it
    // cannot tell).
    bool ProvedEmpty();
    // The first visible record from (forward) or the last up to (backward)
    // from in record order, found through a lead; nothing when no lead can
    // be used here (the caller scans).
    int LeadFind(std::uint32_t from, bool forward);
    // The next visible record after or before a key place in the current
    // order, found among the few entries of a lead; -1 when the lead holds
    // too many of them (or cannot be used).
    int LeadKeyFind(const KeyEntry &from, bool inclusive, bool forward);
    void SetEof();
    void SetOn(std::uint32_t recno, std::string image, std::string key = {});
    const std::string &CurrentImage();
    std::string_view FieldBytes(const FieldDef &f);
    void CheckBrowse(); // posts a pending record before moving
    void Notify();
    void LockForEdit(std::uint32_t recno);

    std::string folder_, name_;
    bool exclusive_ = false, readOnly_ = false;
    std::unique_ptr<TableFile> file_;
    std::map<int, std::string> props_;
    std::vector<FieldDef> newFields_;
    bool describing_ = false;

    // position
    std::uint32_t recno_ = 0;
    KeyEntry keyPos_;
    bool eof_ = true, bof_ = true, found_ = false;
    std::string image_;
    std::uint64_t imageGen_ = 0;

    // query, order, scope
    std::string queryText_;
    Expr filter_;
    std::set<std::uint32_t> excluded_;
    std::vector<Lead> leads_;
    bool leadsKnown_ = false;
    int leadsOrderCount_ = 0;
    int order_ = 0;
    bool scoped_ = false;
    std::string scopeLow_, scopeHigh_;

    // pending record
    CursorState state_ = CursorState::Inactive;
    std::string pending_, before_;
    std::uint32_t editRec_ = 0;
    bool editLocked_ = false;

    // bound controls
    int freeze_ = 0;
    bool missed_ = false;
    int nextListener_ = 1;
    std::map<int, std::function<void()>> listeners_;
};

} // namespace xb
