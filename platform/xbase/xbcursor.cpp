/*
 * Keeps a current position in a .dbf table and walks it in record order or by an index, showing
 * records that are not deleted, pass the filter and are not excluded one by one. Moves such as
 * GoTop, Skip and Seek first post a pending change, then search, and end in SetOn or SetEof, which
 * set the record number, image and key together. When a filter passes over many records, Leads
 * turns its conditions into index key ranges and LeadFind or LeadKeyFind searches those instead.
 * Edit and Append fill a pending copy, Replace changes it, Post writes it and Cancel drops it.
 * Work on the table goes through F(), which throws unless the table is open.
 */
#include "platform/xbase/xbcursor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/os/paths.h"
#include "platform/text/ascii.h"
#include "platform/text/scope.h"
#include "platform/text/utf8.h"

namespace xb {

namespace {

// NUL bytes count as blanks too, and an empty text is blank.
bool IsBlank(std::string_view s)
{
    for (char c : s)
        if (c != ' ' && c != '\0')
            return false;
    return true;
}

// Reads the block number out of a memo field's bytes, so "        12" gives 12. Blanks and NULs
// are skipped wherever they stand. Any other character, or a number beyond 32 bits, gives 0, the
// same answer as for an empty field.
std::uint32_t MemoBlock(std::string_view ptr)
{
    std::uint64_t v = 0;
    bool any = false;
    for (char c : ptr) {
        if (c >= '0' && c <= '9') {
            v = v * 10 + std::uint64_t(c - '0');
            any = true;
            // Tested after each digit, so v cannot grow far enough to wrap around in 64 bits
            // however long the text is.
            if (v > 0xFFFFFFFFu)
                return 0;
        } else if (c != ' ' && c != '\0') {
            return 0;
        }
    }
    return any ? std::uint32_t(v) : 0;
}

// The 10 bytes of a memo field: the block number right-aligned, blanks for
// the empty memo.
std::string MemoPointer(std::uint32_t block)
{
    char ptr[16];
    // The largest 32-bit number has exactly ten digits, so both branches produce ten characters
    // and the record keeps its layout.
    if (block)
        std::snprintf(ptr, sizeof ptr, "%10u", block);
    else
        std::snprintf(ptr, sizeof ptr, "%10s", "");
    return std::string(ptr, 10);
}

// Drops blanks and NULs and takes a comma as the decimal point, so "  12,5" reads as 12.5. An
// empty field, a text that does not begin with a number and a value that is not finite all give 0;
// characters after a valid number are ignored.
double ParseNum(std::string_view b)
{
    std::string t;
    for (char c : b)
        if (c != ' ' && c != '\0')
            t.push_back(c == ',' ? '.' : c);
    if (t.empty())
        return 0;
    char *end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    return (end == t.c_str() || !std::isfinite(v)) ? 0 : v;
}

// Right-aligns the value in the field's width. With length 5 and 2 decimals, 12 becomes "12.00",
// while 123 becomes "123.00", six characters, and throws.
std::string FormatNumber(long long v, const FieldDef &f)
{
    char buf[64];
    if (f.decimals > 0)
        std::snprintf(buf, sizeof buf, "%*.*f", f.length, f.decimals, double(v));
    else
        std::snprintf(buf, sizeof buf, "%*lld", f.length, v);
    std::string s(buf);
    // The width given to snprintf is only a minimum: a longer number is written out in full, so
    // its length shows that it does not fit and no digit is cut off.
    if (s.size() > std::size_t(f.length))
        throw EXbaseError("The value " + std::to_string(v) + " does not fit field " + f.name);
    return s;
}

// Records (or entries of an order) passed over by a plain walk before the
// index is asked for help: the next visible record is usually near.
constexpr std::uint32_t kWalkBeforeLead = 64;
// At most this many distinct keys of a lead's range are followed at once.
constexpr std::size_t kLeadKeys = 16;
// A lead's range with at most this many entries is read whole to step in
// another order.
constexpr std::size_t kLeadEntries = 64;

// Stricter than IsBlank: a NUL is not padding here, because constants are compared as if padded
// with blanks only.
bool AllSpaces(std::string_view s)
{
    for (char c : s)
        if (c != ' ')
            return false;
    return true;
}

// A key shorter than the prefix does not match, since compare then sees fewer characters than the
// prefix has.
bool HasPrefix(const std::string &key, const std::string &prefix)
{
    return key.compare(0, prefix.size(), prefix) == 0;
}

// Whether (ka, ra) sorts before (kb, rb) in an order.
bool EntryLess(const std::string &ka, std::uint32_t ra, const std::string &kb, std::uint32_t rb)
{
    // Equal keys are told apart by record number, so each entry has one definite place in an
    // order.
    int c = ka.compare(kb);
    return c < 0 || (c == 0 && ra < rb);
}

// The distinct keys of a range (keys beginning with prefix), read from the
// order now; false when there are more than limit (or the order answers
// oddly).
bool RangeKeys(KeyOrder &o, const std::string &prefix, bool exact, std::size_t limit,
               std::vector<std::string> &keys)
{
    keys.clear();
    // A whole key is its own range. It is handed back without asking the order, so it may turn out
    // to have no entries.
    if (exact) {
        keys.push_back(prefix);
        return true;
    }
    KeyEntry e;
    // Hops from one distinct key to the next without reading the entries between. With entries
    // (AB1,3), (AB1,9), (AB2,4) and prefix AB, the first seek gives AB1, and the next one, from
    // AB1 with the highest record number, lands on AB2.
    std::string at = prefix;
    std::uint32_t rec = 0;
    while (o.SeekGE(at, rec, e) && HasPrefix(e.key, prefix)) {
        // The same key coming back means the seek did not get past it; giving up here keeps the
        // loop from running forever.
        if (!keys.empty() && e.key == keys.back())
            return false;
        // Tested only once a further key has been found, so a range with exactly limit keys still
        // succeeds.
        if (keys.size() == limit)
            return false;
        keys.push_back(e.key);
        at = e.key;
        rec = 0xFFFFFFFFu; // past every entry of this key
    }
    return true;
}

} // namespace

Cursor::Cursor() = default;

Cursor::~Cursor()
{
    // Cancel, the unlocking and the change listeners run inside Close and may throw, and an
    // exception leaving a destructor would end the program.
    try {
        Close();
    } catch (...) {
    }
}

// ------------------------------------------------------------------ set-up

void Cursor::SetDatabaseName(std::string folder)
{
    // The path is built from folder_ and name_ when the table is opened, so changing either one
    // later would leave them naming a different file from the open one.
    if (Active())
        throw EXbaseError("Cannot change the folder of an open table");
    folder_ = std::move(folder);
}

void Cursor::SetTableName(std::string name)
{
    if (Active())
        throw EXbaseError("Cannot change the name of an open table");
    name_ = std::move(name);
}

void Cursor::SetExclusive(bool on)
{
    if (Active())
        throw EXbaseError("Cannot change the Exclusive flag of an open table");
    exclusive_ = on;
}

void Cursor::SetReadOnly(bool on)
{
    if (Active())
        throw EXbaseError("Cannot change the ReadOnly flag of an open table");
    readOnly_ = on;
}

// Adds ".dbf" only when the file name itself has no extension. A dot in a folder does not count:
// "data.old/items" becomes "data.old/items.dbf", while "items.dat" stays as it is.
std::string Cursor::FilePath() const
{
    std::string n = name_;
    std::size_t slash = n.find_last_of("/\\");
    std::size_t dot = n.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        n += ".dbf";
    return os::ResolvePath(folder_.empty() ? n : os::WithSlash(folder_) + n);
}

void Cursor::SetSystemProperty(int id, std::string value) { props_[id] = std::move(value); }

// Opening an open table does nothing, so the present position, filter and order survive a second
// call.
void Cursor::Open()
{
    if (Active())
        return;
    if (name_.empty())
        throw EXbaseError("No table name given");
    // Exclusive wins when both flags are set; ReadOnly then has no effect on the mode.
    OpenMode mode = exclusive_  ? OpenMode::Exclusive
                    : readOnly_ ? OpenMode::ReadOnly
                                : OpenMode::Shared;
    file_ = std::make_unique<TableFile>(FilePath(), mode);
    // If the index opener throws, the file is dropped again and the cursor does not stay half
    // open. The guard is dismissed once the indexes are attached, so an error in GoTop below
    // leaves the table open.
    txt::ScopeGuard close([&] { file_.reset(); });
    if (const auto &opener = GetIndexOpener())
        opener(*file_);
    close.Dismiss();
    state_ = CursorState::Browse;
    // Order 0 is plain record order. Scope, filter and exclusions belong to one opening of the
    // table and start empty each time.
    order_ = 0;
    scoped_ = false;
    filter_ = Expr();
    leadsKnown_ = false;
    leads_.clear();
    queryText_.clear();
    excluded_.clear();
    GoTop();
}

// Drops a pending edit instead of posting it; a caller who wants to keep the changes must call
// Post first.
void Cursor::Close()
{
    if (!Active())
        return;
    // Must come before file_ is released, because Cancel goes through F() and gives back the
    // record lock.
    if (state_ == CursorState::Edit || state_ == CursorState::Append)
        Cancel();
    file_->UnlockFile();
    file_.reset();
    state_ = CursorState::Inactive;
    recno_ = 0;
    eof_ = bof_ = true;
    found_ = false;
    image_.clear();
    filter_ = Expr();
    leadsKnown_ = false;
    leads_.clear();
    queryText_.clear();
    excluded_.clear();
    order_ = 0;
    scoped_ = false;
    Notify();
}

CursorState Cursor::State() const { return Active() ? state_ : CursorState::Inactive; }

// The common gate to the table. Methods that call F() as a statement of its own use it just for
// this check, before they touch any state.
TableFile &Cursor::F() const
{
    if (!file_)
        throw EXbaseError("The table \"" + name_ + "\" is not open");
    return *file_;
}

const std::vector<FieldDef> &Cursor::Fields() const { return F().Fields(); }

const FieldDef &Cursor::FieldOf(std::string_view name) const
{
    int i = F().FieldIndex(name);
    if (i < 0)
        throw EXbaseError("Field \"" + std::string(name) + "\" not found in \"" + name_ + "\"");
    return F().Fields()[std::size_t(i)];
}

// ------------------------------------------------------------------ creation

void Cursor::CreateNew()
{
    // Starts a fresh description and drops fields left from an earlier one. CreateField and
    // CreateExec throw unless this has been called first.
    newFields_.clear();
    describing_ = true;
}

void Cursor::CreateField(std::string name, char type, int width, int decimals)
{
    if (!describing_)
        throw EXbaseError("CreateField without CreateNew");
    FieldDef f;
    f.name = std::move(name);
    f.type = type;
    f.length = width;
    f.decimals = decimals;
    newFields_.push_back(std::move(f));
}

void Cursor::CreateExec()
{
    if (!describing_)
        throw EXbaseError("CreateExec without CreateNew");
    // Cleared before the file is made, so after a failed creation the description has to begin
    // again with CreateNew.
    describing_ = false;
    TableFile::Create(FilePath(), std::move(newFields_));
    newFields_.clear();
}

// ------------------------------------------------------------------ position

KeyOrder *Cursor::CurrentOrder() const
{
    // Null stands for record order, and callers choose between the key walks and the record walks
    // by it. Index orders are numbered from 1.
    if (order_ == 0)
        return nullptr;
    IndexSet *set = F().Indexes();
    return set ? set->Order(order_) : nullptr;
}

int Cursor::OrderCount() const
{
    IndexSet *set = F().Indexes();
    return set ? set->OrderCount() : 0;
}

// The one test for whether a record is shown, used by the walks, the index searches and the counts
// alike. The cheap checks come first, so the filter is evaluated only for records that are neither
// marked deleted with '*' nor excluded.
bool Cursor::Visible(std::uint32_t recno, std::string_view image)
{
    if (image.empty() || image[0] == '*')
        return false;
    if (!excluded_.empty() && excluded_.count(recno))
        return false;
    if (filter_.Valid() && !filter_.EvalBool(EvalContext{image, recno}))
        return false;
    return true;
}

// Each bound is compared over its own length only, so a short bound covers all keys that begin
// with it. With low "B" and high "C", the key "CZ" is inside and "D" is outside. An empty bound
// lets every key through.
bool Cursor::InScope(const std::string &key) const
{
    if (!scoped_)
        return true;
    if (key.compare(0, scopeLow_.size(), scopeLow_) < 0)
        return false;
    if (key.compare(0, scopeHigh_.size(), scopeHigh_) > 0)
        return false;
    return true;
}

// Leaves bof_ to the caller, since an empty result and a step past the last record need different
// values. The emptied image is filled with a blank record by CurrentImage when it is next read.
void Cursor::SetEof()
{
    eof_ = true;
    recno_ = 0;
    image_.clear();
    keyPos_ = KeyEntry{};
}

// Takes the generation together with the image, so CurrentImage can tell later whether the table
// has changed since. In record order the key stays empty.
void Cursor::SetOn(std::uint32_t recno, std::string image, std::string key)
{
    recno_ = recno;
    image_ = std::move(image);
    imageGen_ = F().Generation();
    eof_ = bof_ = false;
    keyPos_ = KeyEntry{std::move(key), recno};
}

// Hands out the record as last read while the table's generation is unchanged, and reads it again
// otherwise. Without a current record it gives a blank record, so field reads still work at the
// end of the table.
const std::string &Cursor::CurrentImage()
{
    static const std::string none;
    if (eof_ || recno_ == 0) {
        if (image_.size() != F().RecordLength())
            image_ = F().BlankRecord();
        return image_;
    }
    if (imageGen_ != F().Generation()) {
        std::string fresh;
        // When the read fails the old image stays, and it is not tried again until the generation
        // changes or imageGen_ is reset.
        if (F().ReadRecord(recno_, fresh))
            image_ = std::move(fresh);
        imageGen_ = F().Generation();
    }
    return image_;
}

// Finds the first visible record at or after from and moves there; when there is none it returns
// false and leaves the position alone. Chunks grow 1, 4, 16, 64, 256, 1024.
bool Cursor::FindForward(std::uint32_t from)
{
    TableFile &f = F();
    std::uint32_t n = f.RecCount();
    std::uint32_t len = f.RecordLength();
    // One record first (the usual step to the next one), then more and more
    // as records are passed over.
    std::uint32_t chunk = 1, passed = 0;
    // Leads come from the filter, so without one there is nothing to ask. The flag also limits the
    // question to once per walk.
    bool asked = !filter_.Valid();
    std::string buf;
    for (std::uint32_t r = from < 1 ? 1 : from; r <= n;) {
        // The chunks 1, 4, 16 and 64 add up to 85, so the index is first asked at from + 85. A
        // negative answer means it cannot tell, and the plain walk goes on from r.
        if (!asked && passed >= kWalkBeforeLead) {
            asked = true;
            int got = LeadFind(r, true);
            if (got >= 0)
                return got == 1;
        }
        std::uint32_t want = std::min(chunk, n - r + 1);
        std::uint32_t got = f.ReadRecords(r, want, buf);
        // A read that brings nothing must end the walk, because r would no longer advance.
        if (got == 0)
            break;
        for (std::uint32_t i = 0; i < got; ++i) {
            std::string_view img(buf.data() + std::size_t(i) * len, len);
            if (Visible(r + i, img)) {
                SetOn(r + i, std::string(img));
                return true;
            }
        }
        r += got;
        passed += got;
        if (chunk < 1024)
            chunk *= 4;
    }
    return false;
}

// Mirror of FindForward: finds the last visible record at or before from. A start beyond the end
// of the table is pulled back to the last record.
bool Cursor::FindBackward(std::uint32_t from)
{
    TableFile &f = F();
    std::uint32_t n = f.RecCount();
    if (from > n)
        from = n;
    std::uint32_t len = f.RecordLength();
    std::uint32_t chunk = 1, passed = 0;
    bool asked = !filter_.Valid();
    std::string buf;
    for (std::uint32_t r = from; r >= 1;) {
        if (!asked && passed >= kWalkBeforeLead) {
            asked = true;
            int got = LeadFind(r, false);
            if (got >= 0)
                return got == 1;
        }
        // Reads a block ending at r and looks through it from its end. With r = 100 and a chunk of
        // 4 it reads 97 to 100 and goes on with r = 96. Limiting want to r keeps first at 1 or
        // more, and r reaches 0 after the block that starts at record 1.
        std::uint32_t want = std::min(chunk, r);
        std::uint32_t first = r - want + 1;
        std::uint32_t got = f.ReadRecords(first, want, buf);
        for (std::uint32_t i = got; i-- > 0;) {
            std::string_view img(buf.data() + std::size_t(i) * len, len);
            if (Visible(first + i, img)) {
                SetOn(first + i, std::string(img));
                return true;
            }
        }
        r = first - 1;
        passed += want;
        if (chunk < 1024)
            chunk *= 4;
    }
    return false;
}

// Finds the next visible entry of the current order within the scope, from the given entry on or,
// when not inclusive, after it. Without an index order it falls back on record numbers.
bool Cursor::KeyForward(const KeyEntry &from, bool inclusive)
{
    KeyOrder *o = CurrentOrder();
    if (!o)
        return FindForward(inclusive ? from.recno : from.recno + 1);
    KeyEntry e;
    // Entries of one key come in record order, so the place right after (key, recno) is (key,
    // recno + 1). From the highest record number that sum wraps to 0, which the next line takes as
    // the end.
    std::uint32_t rec = inclusive ? from.recno : from.recno + 1;
    // from is not used after this seek. That matters because Skip passes keyPos_ itself, which
    // SetOn overwrites below.
    bool ok = (rec == 0 && !inclusive) ? false : o->SeekGE(from.key, rec, e);
    std::string img;
    std::uint32_t passed = 0;
    bool asked = !filter_.Valid();
    while (ok) {
        // Keys only rise from here, so the first one above the high bound ends the walk. Keys
        // below the low bound are merely passed over by InScope.
        if (scoped_ && e.key.compare(0, scopeHigh_.size(), scopeHigh_) > 0)
            return false;
        if (InScope(e.key) && F().ReadRecord(e.recno, img) && Visible(e.recno, img)) {
            SetOn(e.recno, std::move(img), std::move(e.key));
            return true;
        }
        if (e.recno == 0xFFFFFFFFu)
            return false;
        // After 64 entries passed over, the filter's own index ranges are tried once. The search
        // starts after e, which has just been looked at.
        if (!asked && ++passed >= kWalkBeforeLead) {
            asked = true;
            int got = LeadKeyFind(e, false, true);
            if (got >= 0)
                return got == 1;
        }
        // The key is copied because e is also where the seek puts its result.
        std::string k = e.key;
        ok = o->SeekGE(k, e.recno + 1, e);
    }
    return false;
}

// Mirror of KeyForward, seeking at or before a place in the order and ending at the first key
// below the low bound.
bool Cursor::KeyBackward(const KeyEntry &from, bool inclusive)
{
    KeyOrder *o = CurrentOrder();
    if (!o)
        return FindBackward(inclusive ? from.recno : from.recno - 1);
    KeyEntry e;
    bool ok;
    if (inclusive)
        ok = o->SeekLE(from.key, from.recno, e);
    else if (from.recno > 0)
        ok = o->SeekLE(from.key, from.recno - 1, e);
    else
        ok = false;
    std::string img;
    std::uint32_t passed = 0;
    bool asked = !filter_.Valid();
    while (ok) {
        if (scoped_ && e.key.compare(0, scopeLow_.size(), scopeLow_) < 0)
            return false;
        if (InScope(e.key) && F().ReadRecord(e.recno, img) && Visible(e.recno, img)) {
            SetOn(e.recno, std::move(img), std::move(e.key));
            return true;
        }
        // Taking 1 from record number 0 would wrap to the highest number and turn the walk back
        // into the same key.
        if (e.recno == 0)
            return false;
        if (!asked && ++passed >= kWalkBeforeLead) {
            asked = true;
            int got = LeadKeyFind(e, false, false);
            if (got >= 0)
                return got == 1;
        }
        std::string k = e.key;
        ok = o->SeekLE(k, e.recno - 1, e);
    }
    return false;
}

// Builds, and keeps until the filter or the indexes change, the key ranges that records must lie
// in to pass the filter. A range is only a necessary condition: candidates found through it still
// have to go through Visible.
std::vector<Cursor::Lead> &Cursor::Leads()
{
    IndexSet *set = F().Indexes();
    const int count = set ? set->OrderCount() : 0;
    // Indexes can change while the table is open, so the kept list counts only while the number of
    // orders is the same and each lead's order still has the expression it was built from.
    if (leadsKnown_ && count == leadsOrderCount_) {
        bool same = true;
        for (const Lead &l : leads_) {
            KeyOrder *o = set->Order(l.order);
            same = same && o && o->Expression() == l.expression;
        }
        if (same)
            return leads_;
    }
    leads_.clear();
    leadsKnown_ = true;
    leadsOrderCount_ = count;
    if (!filter_.Valid() || !set)
        return leads_;
    const std::vector<KeyCondition> conds = filter_.KeyConditions();
    if (conds.empty())
        return leads_;
    for (int n = 1; n <= count; ++n) {
        KeyOrder *o = set->Order(n);
        // An order that leaves records out cannot prove that no record matches, so it gives no
        // leads.
        if (!o || !o->HoldsEveryRecord())
            continue;
        Expr key;
        try {
            key = Expr::Compile(o->Expression(), F().Fields());
        } catch (const EXbaseError &) {
            // A key expression that does not compile here only rules out its own order; the others
            // may still help.
            continue;
        }
        const std::string shape = key.Shape();
        if (shape.empty())
            continue;
        const bool numeric = key.Type() == ExprType::Numeric;
        const std::size_t width = std::size_t(o->KeyLength());
        for (const KeyCondition &c : conds) {
            // A condition fits an order only when both have the same shape and the same kind of
            // value.
            if (c.shape != shape || c.numeric != numeric)
                continue;
            Lead l;
            l.order = n;
            l.expression = o->Expression();
            if (numeric) {
                // Numbers compare by value, and every value has one key; no
                // field holds a number too large to write.
                if (!std::isfinite(c.number)) {
                    l.never = true;
                    leads_.push_back(std::move(l));
                    continue;
                }
                char text[40];
                // Seventeen significant digits are enough to bring a double back exactly, so the
                // encoded key stands for the very number in the condition.
                std::snprintf(text, sizeof text, "%.17g", c.number);
                l.prefix = o->EncodeKey(text);
                l.exact = true;
                // A numeric range must be one whole key; an encoding of another length cannot be
                // used as one.
                if (l.prefix.size() != width)
                    continue;
            } else {
                if (key.Width() != int(width) || c.width != int(width))
                    continue;
                // "=" compares over the constant's length and "==" over
                // the longer of the two, the shorter padded with blanks:
                // either way a constant longer than the key must end in
                // blanks, and "==" wants the whole key.
                std::string t = c.text;
                // With a key width of 3, "ABCD" can never match, "ABC " is cut to "ABC", "AB"
                // compared with "==" is padded to "AB ", and "AB" compared with "=" stays a prefix
                // that covers every key beginning with AB.
                if (t.size() > width) {
                    l.never = !AllSpaces(std::string_view(t).substr(width));
                    t.resize(width);
                } else if (c.exact) {
                    t.resize(width, ' ');
                }
                if (t.empty() && !l.never)
                    continue; // every record
                l.prefix = std::move(t);
                l.exact = l.prefix.size() == width;
            }
            leads_.push_back(std::move(l));
        }
    }
    // A condition that never holds first, then whole keys.
    std::stable_sort(leads_.begin(), leads_.end(), [](const Lead &a, const Lead &b) {
        return (a.never ? 0 : a.exact ? 1 : 2) < (b.never ? 0 : b.exact ? 1 : 2);
    });
    return leads_;
}

// Every lead is a condition the filter requires, so a single empty range proves that no record can
// pass. False means only that nothing was proved, which is also the answer when the index throws.
bool Cursor::ProvedEmpty()
{
    if (!filter_.Valid())
        return false;
    try {
        IndexSet *set = F().Indexes();
        for (const Lead &l : Leads()) {
            if (l.never)
                return true;
            KeyEntry e;
            if (!set->Order(l.order)->SeekGE(l.prefix, 0, e) || !HasPrefix(e.key, l.prefix))
                return true;
        }
    } catch (const EXbaseError &) {
        // The index cannot tell now; the records will.
    }
    return false;
}

// Searches in record order through the index, from the given record on and including it. Returns 1
// after moving the cursor, 0 when no further record can match, and -1 when the index cannot tell
// and the caller must go on walking.
int Cursor::LeadFind(std::uint32_t from, bool forward)
{
    try {
        IndexSet *set = F().Indexes();
        for (Lead &l : Leads()) {
            if (l.never)
                return 0;
            KeyOrder *o = set->Order(l.order);
            std::vector<std::string> keys;
            // A range with more than 16 distinct keys would need too many seeks for each step, so
            // the next lead is tried.
            if (!RangeKeys(*o, l.prefix, l.exact, kLeadKeys, keys))
                continue;
            // The entries of each key come in record order: the nearest one
            // over all keys is the next candidate.
            std::string img;
            // Merges the keys' entries by record number. With key A on records 5 and 20, key B on
            // 9, and a forward search from 6, A offers 20 and B offers 9, so 9 is tried first; if
            // it is not visible, r becomes 10 and 20 is next.
            std::uint32_t r = from;
            for (;;) {
                std::uint32_t best = 0;
                bool any = false;
                for (const std::string &k : keys) {
                    KeyEntry e;
                    bool ok = forward ? o->SeekGE(k, r, e) : o->SeekLE(k, r, e);
                    // A seek may land on a neighbouring key once this one has no entries left in
                    // that direction, so the key must be compared.
                    if (ok && e.key == k &&
                        (!any || (forward ? e.recno < best : e.recno > best))) {
                        best = e.recno;
                        any = true;
                    }
                }
                if (!any)
                    return 0;
                if (F().ReadRecord(best, img) && Visible(best, img)) {
                    SetOn(best, std::move(img));
                    return 1;
                }
                // Stops at the ends of the record numbers, where stepping on would wrap around or
                // reach record 0.
                if (forward ? best == 0xFFFFFFFFu : best <= 1)
                    return 0;
                r = forward ? best + 1 : best - 1;
            }
        }
    } catch (const EXbaseError &) {
        // The index cannot tell now; the records will.
    }
    return -1;
}

// Does for a walk in an index order what LeadFind does for record order, with the same three
// results. The lead's entries come in the wrong order here, so it reads them all and picks the one
// nearest to from in the current order.
int Cursor::LeadKeyFind(const KeyEntry &from, bool inclusive, bool forward)
{
    KeyOrder *cur = CurrentOrder();
    if (!cur)
        return -1;
    try {
        IndexSet *set = F().Indexes();
        for (Lead &l : Leads()) {
            if (l.never)
                return 0;
            // A range once found too large is not read again for later steps; the mark lasts until
            // Leads rebuilds the list.
            if (l.crowded)
                continue;
            KeyOrder *o = set->Order(l.order);
            std::vector<std::uint32_t> recs;
            bool few = true;
            KeyEntry e;
            std::string at = l.prefix;
            std::uint32_t rec = 0;
            while (o->SeekGE(at, rec, e) && HasPrefix(e.key, l.prefix)) {
                // Only a 65th entry makes the range too large; exactly 64 are still handled.
                if (recs.size() == kLeadEntries) {
                    few = false;
                    break;
                }
                recs.push_back(e.recno);
                if (e.recno == 0xFFFFFFFFu)
                    break;
                at = std::move(e.key);
                rec = e.recno + 1;
            }
            if (!few) {
                l.crowded = true;
                continue;
            }
            // Each candidate at its place in the current order; the nearest
            // one past from wins.
            bool any = false;
            std::string bestKey, bestImg, img;
            std::uint32_t bestRec = 0;
            for (std::uint32_t r : recs) {
                if (!F().ReadRecord(r, img) || !Visible(r, img))
                    continue;
                std::string key = cur->KeyOf(r, img);
                if (!InScope(key))
                    continue;
                // Keeps the candidates beyond from in the walking direction, then the closest of
                // them. Going forward from (M,7) with candidates (P,2) and (N,30), the entry
                // (N,30) wins although its record number is higher.
                bool past = forward ? EntryLess(from.key, from.recno, key, r)
                                    : EntryLess(key, r, from.key, from.recno);
                bool here = key == from.key && r == from.recno;
                if (!past && !(inclusive && here))
                    continue;
                if (!any || (forward ? EntryLess(key, r, bestKey, bestRec)
                                     : EntryLess(bestKey, bestRec, key, r))) {
                    bestKey = std::move(key);
                    bestRec = r;
                    bestImg = img;
                    any = true;
                }
            }
            // Every match has to lie in this one range, so finding none in it settles the question
            // without looking at further leads.
            if (!any)
                return 0;
            SetOn(bestRec, std::move(bestImg), std::move(bestKey));
            return 1;
        }
    } catch (const EXbaseError &) {
        // The index cannot tell now; the records will.
    }
    return -1;
}

// Called before a move or a change of view. If Post throws, the move does not take place and the
// edit stays pending.
void Cursor::CheckBrowse()
{
    F();
    if (state_ == CursorState::Edit || state_ == CursorState::Append)
        Post();
}

void Cursor::GoTop()
{
    CheckBrowse();
    bool ok;
    if (CurrentOrder()) {
        // The low bound with record number 0 sorts before every entry that begins with that bound.
        ok = KeyForward(KeyEntry{scoped_ ? scopeLow_ : std::string(), 0}, true);
    } else {
        ok = FindForward(1);
    }
    if (!ok) {
        // With nothing visible, both eof_ and bof_ are set, which is how an empty view shows
        // itself.
        SetEof();
        bof_ = true;
    }
    Notify();
}

void Cursor::GoBottom()
{
    CheckBrowse();
    bool ok;
    if (KeyOrder *o = CurrentOrder()) {
        std::string top = scoped_ ? scopeHigh_ : std::string();
        std::size_t klen = std::size_t(o->KeyLength());
        // Padding with 0xFF to one byte more than the key length puts the start after every key
        // that begins with the high bound. With length 4 and high "AB" it becomes AB and three
        // 0xFF bytes, which sorts after "ABZZ" and even after AB followed by two 0xFF bytes.
        if (top.size() < klen + 1)
            top.resize(klen + 1, '\xFF');
        ok = KeyBackward(KeyEntry{top, 0xFFFFFFFFu}, true);
    } else {
        ok = FindBackward(F().RecCount());
    }
    if (!ok) {
        SetEof();
        bof_ = true;
    } else {
        eof_ = bof_ = false;
    }
    Notify();
}

// Moves by n visible records, stopping at either end. Going past the last one leaves the cursor at
// end of file without a record; going back past the first one sets bof_ and stays on that record.
void Cursor::Skip(long n)
{
    CheckBrowse();
    if (n == 0) {
        // Zero steps keep the position but make the next access read the record afresh, and the
        // listeners are told.
        imageGen_ = 0; // re-read
        Notify();
        return;
    }
    KeyOrder *o = CurrentOrder();
    if (n > 0) {
        for (long i = 0; i < n && !eof_; ++i) {
            bool ok = o ? KeyForward(keyPos_, false) : FindForward(recno_ + 1);
            if (!ok) {
                SetEof();
                bof_ = false;
            }
        }
    } else {
        for (long i = 0; i < -n; ++i) {
            // Coming back from end of file, the first step lands on the last visible record and
            // counts as one step, so Skip(-1) there is the same as going to the bottom.
            if (eof_) {
                bool ok;
                if (o) {
                    std::string top = scoped_ ? scopeHigh_ : std::string();
                    std::size_t klen = std::size_t(o->KeyLength());
                    if (top.size() < klen + 1)
                        top.resize(klen + 1, '\xFF');
                    ok = KeyBackward(KeyEntry{top, 0xFFFFFFFFu}, true);
                } else {
                    ok = FindBackward(F().RecCount());
                }
                if (!ok) {
                    bof_ = true;
                    break;
                }
                continue;
            }
            KeyEntry here = keyPos_;
            std::uint32_t rec = recno_;
            // Record 1 is tested first, since there is nothing in front of it to search.
            bool ok = o ? KeyBackward(here, false) : (rec > 1 && FindBackward(rec - 1));
            if (!ok) {
                bof_ = true; // stays on the first record
                break;
            }
        }
    }
    Notify();
}

// Goes to a record by number whatever the filter, scope and exclusions say. Only a deleted,
// unreadable or nonexistent record is refused, and the cursor is then at end of file.
void Cursor::Go(std::uint32_t recno)
{
    CheckBrowse();
    std::string img;
    if (recno >= 1 && recno <= F().RecCount() && F().ReadRecord(recno, img) && img[0] != '*') {
        std::string key;
        if (KeyOrder *o = CurrentOrder())
            key = o->KeyOf(recno, img);
        SetOn(recno, std::move(img), std::move(key));
    } else {
        SetEof();
        bof_ = false;
    }
    Notify();
}

std::uint32_t Cursor::RecNo() const
{
    // A record being appended has no number until Post, so 0 is given although recno_ still holds
    // the earlier position.
    if (!Active() || state_ == CursorState::Append || eof_)
        return 0;
    return recno_;
}

std::uint32_t Cursor::RecCount() { return F().RecCount(); }

std::uint32_t Cursor::QueryRecCount() { return QueryRecCount(1, 0xFFFFFFFFu); }

// Counts visible records between two record numbers, both included, without moving the cursor. The
// bounds are cut to the records that exist; the scope plays no part.
std::uint32_t Cursor::QueryRecCount(std::uint32_t first, std::uint32_t last)
{
    TableFile &f = F();
    if (ProvedEmpty())
        return 0;
    const std::uint32_t n = std::min(f.RecCount(), last);
    std::uint32_t len = f.RecordLength();
    std::string buf;
    std::uint32_t count = 0;
    // Reads about 256 KB at a time but at least 16 records. With records of 100 bytes that makes
    // 2621 for each read.
    const std::uint32_t chunk = std::max<std::uint32_t>(16, (256u * 1024u) / len);
    for (std::uint32_t r = std::max<std::uint32_t>(first, 1); r <= n;) {
        std::uint32_t got = f.ReadRecords(r, std::min(chunk, n - r + 1), buf);
        if (got == 0)
            break;
        for (std::uint32_t i = 0; i < got; ++i)
            if (Visible(r + i, std::string_view(buf.data() + std::size_t(i) * len, len)))
                ++count;
        r += got;
    }
    return count;
}

// Without a scope the count goes by records, whatever order is set. With one, it walks the entries
// from the low bound to the first key above the high bound and leaves the cursor where it is.
std::uint32_t Cursor::Count()
{
    KeyOrder *o = CurrentOrder();
    if (!o || !scoped_)
        return QueryRecCount();
    if (ProvedEmpty())
        return 0;
    std::uint32_t count = 0;
    KeyEntry e;
    bool ok = o->SeekGE(scopeLow_, 0, e);
    std::string img;
    while (ok) {
        if (e.key.compare(0, scopeHigh_.size(), scopeHigh_) > 0)
            break;
        if (InScope(e.key) && F().ReadRecord(e.recno, img) && Visible(e.recno, img))
            ++count;
        if (e.recno == 0xFFFFFFFFu)
            break;
        std::string k = e.key;
        ok = o->SeekGE(k, e.recno + 1, e);
    }
    return count;
}

// ------------------------------------------------------------------ query

void Cursor::Query(std::string_view expression)
{
    CheckBrowse();
    Expr e;
    // Compiled and checked before anything is replaced, so a faulty expression throws with the old
    // filter still in force. A blank expression removes the filter.
    if (!IsBlank(expression)) {
        e = Expr::Compile(expression, F().Fields());
        if (e.Type() != ExprType::Logical)
            throw EXbaseError("The query \"" + std::string(expression) +
                              "\" is not a logical expression");
    }
    filter_ = std::move(e);
    // The kept leads were drawn from the old filter and would send searches to the wrong key
    // ranges.
    leadsKnown_ = false;
    leads_.clear();
    // The new string is complete before the assignment; Requery passes a view of queryText_
    // itself, which must stay readable until then.
    queryText_ = IsBlank(expression) ? std::string() : std::string(expression);
    excluded_.clear();
    GoTop();
}

void Cursor::Requery()
{
    // Query clears the exclusions, so they are set aside and put back. The second GoTop is needed
    // because the first one ran without them.
    std::set<std::uint32_t> kept = std::move(excluded_);
    Query(queryText_);
    excluded_ = std::move(kept);
    GoTop();
}

// Shows or hides one record regardless of the filter expression. The cursor does not move, so it
// may go on standing on a record that has just been hidden.
void Cursor::SetQueryBit(std::uint32_t recno, bool on)
{
    F();
    if (on)
        excluded_.erase(recno);
    else
        excluded_.insert(recno);
}

// ------------------------------------------------------------------ orders

int Cursor::SetOrder(int n)
{
    CheckBrowse();
    if (n < 0 || n > OrderCount())
        throw EXbaseError("Order " + std::to_string(n) + " does not exist in \"" + name_ + "\"");
    // Returns the previous order number so that a caller can restore it. Choosing the order
    // already in use changes nothing, and its scope stays.
    int prev = order_;
    if (n == prev)
        return prev;
    order_ = n;
    // The bounds are encoded keys of the old order and mean nothing in another one.
    scoped_ = false;
    if (!eof_ && recno_) {
        // The record stays current, but its key has to be worked out for the new order or the next
        // Skip would start from a wrong place.
        std::string key;
        if (KeyOrder *o = CurrentOrder())
            key = o->KeyOf(recno_, CurrentImage());
        keyPos_ = KeyEntry{std::move(key), recno_};
    }
    Notify();
    return prev;
}

// Moves to the first visible entry in the scope whose key begins with the encoded value, so a
// short value finds longer keys. Without a match the cursor goes to end of file.
bool Cursor::Seek(std::string_view key)
{
    CheckBrowse();
    KeyOrder *o = CurrentOrder();
    if (!o)
        throw EXbaseError("Seek needs an index order");
    std::string k = o->EncodeKey(key);
    std::size_t klen = std::size_t(o->KeyLength());
    // A value longer than the key can match only if the surplus is blank. With a key length of 5,
    // "SMITH " is cut to "SMITH", while "SMITHS" is not found.
    if (k.size() > klen) {
        if (!IsBlank(std::string_view(k).substr(klen))) {
            found_ = false;
            SetEof();
            Notify();
            return false;
        }
        k.resize(klen);
    }
    found_ = false;
    KeyEntry e;
    bool ok = o->SeekGE(k, 0, e);
    std::string img;
    while (ok && e.key.compare(0, k.size(), k) == 0) {
        if (InScope(e.key) && F().ReadRecord(e.recno, img) && Visible(e.recno, img)) {
            SetOn(e.recno, std::move(img), std::move(e.key));
            found_ = true;
            break;
        }
        if (e.recno == 0xFFFFFFFFu)
            break;
        std::string kk = e.key;
        ok = o->SeekGE(kk, e.recno + 1, e);
    }
    if (!found_) {
        SetEof();
        bof_ = false;
    }
    Notify();
    return found_;
}

void Cursor::SetScope(std::string_view low, std::string_view high)
{
    CheckBrowse();
    // Two blank bounds remove the scope, and this works without an index order.
    if (IsBlank(low) && IsBlank(high)) {
        scoped_ = false;
    } else {
        KeyOrder *o = CurrentOrder();
        if (!o)
            throw EXbaseError("A scope needs an index order");
        // Encoded in the current order's form, because InScope compares them byte by byte with its
        // keys.
        scopeLow_ = o->EncodeKey(low);
        scopeHigh_ = o->EncodeKey(high);
        scoped_ = true;
    }
    GoTop();
}

// ------------------------------------------------------------------ changes

void Cursor::LockForEdit(std::uint32_t recno)
{
    // Turns a refused lock into an exception, so a caller that gets past this holds the lock and
    // has to release it.
    if (!F().LockRecord(recno))
        throw EXbaseError("The record is in use by another user");
}

void Cursor::Append()
{
    CheckBrowse();
    if (F().Mode() == OpenMode::ReadOnly)
        throw EXbaseError("\"" + name_ + "\" is open read-only");
    // Nothing is added to the table yet; the blank record lives in pending_ until Post, and Cancel
    // can drop it without a trace in the table.
    pending_ = F().BlankRecord();
    before_.clear();
    editRec_ = 0;
    state_ = CursorState::Append;
    Notify();
}

void Cursor::Edit()
{
    F();
    if (state_ == CursorState::Edit || state_ == CursorState::Append)
        return;
    if (F().Mode() == OpenMode::ReadOnly)
        throw EXbaseError("\"" + name_ + "\" is open read-only");
    if (eof_ || recno_ == 0)
        throw EXbaseError("There is no current record to edit");
    // Locked before reading, so that before_ is the record as it stands while nobody else holds it
    // for editing.
    LockForEdit(recno_);
    std::string img;
    if (!F().ReadRecord(recno_, img)) {
        // Edit mode has not begun yet, so no later Post or Cancel would give this lock back.
        F().UnlockRecord(recno_);
        throw EXbaseError("The current record no longer exists");
    }
    image_ = img;
    imageGen_ = F().Generation();
    pending_ = img;
    before_ = std::move(img);
    editRec_ = recno_;
    editLocked_ = true;
    state_ = CursorState::Edit;
    Notify();
}

void Cursor::Post()
{
    F();
    if (state_ == CursorState::Append) {
        std::uint32_t recno = F().AppendRecord(pending_);
        // Changed only after the write, so a failed append leaves the record pending and Post can
        // be tried again.
        state_ = CursorState::Browse;
        std::string key;
        // The key is taken before pending_ is moved into the cursor. The position goes to the new
        // record even if the filter would not show it.
        if (KeyOrder *o = CurrentOrder())
            key = o->KeyOf(recno, pending_);
        SetOn(recno, std::move(pending_), std::move(key));
        pending_.clear();
        Notify();
    } else if (state_ == CursorState::Edit) {
        std::uint32_t rec = editRec_;
        // On a failed write the edit stays pending, so nothing typed is lost.
        if (pending_ != before_)
            F().WriteRecord(rec, pending_, before_);
        if (editLocked_)
            F().UnlockRecord(rec);
        editLocked_ = false;
        state_ = CursorState::Browse;
        if (rec == recno_ && !eof_) {
            image_ = pending_;
            imageGen_ = F().Generation();
            // The edit may have changed the key, and later steps must start from the record's new
            // place in the order.
            if (KeyOrder *o = CurrentOrder())
                keyPos_ = KeyEntry{o->KeyOf(rec, image_), rec};
        }
        pending_.clear();
        before_.clear();
        Notify();
    }
}

// Also callable while browsing: it then only makes the next access read the record again and tells
// nobody.
void Cursor::Cancel()
{
    F();
    if (state_ == CursorState::Edit && editLocked_)
        F().UnlockRecord(editRec_);
    bool was = state_ != CursorState::Browse;
    editLocked_ = false;
    state_ = CursorState::Browse;
    pending_.clear();
    before_.clear();
    imageGen_ = 0;
    if (was)
        Notify();
}

void Cursor::Delete()
{
    F();
    // A record not yet posted has nothing on disk to mark, so deleting it is the same as dropping
    // it.
    if (state_ == CursorState::Append) {
        Cancel();
        return;
    }
    // Noted before the edit state is cleared, because the lock taken by Edit is used for the
    // deletion and must still be released.
    bool heldByEdit = state_ == CursorState::Edit && editLocked_;
    std::uint32_t rec = state_ == CursorState::Edit ? editRec_ : recno_;
    if (state_ == CursorState::Edit) {
        state_ = CursorState::Browse;
        pending_.clear();
        editLocked_ = false;
    }
    {
        // Releases the lock on every way out, including the exceptions below. If LockForEdit
        // itself fails, heldByEdit is still false and nothing is unlocked.
        txt::ScopeGuard unlock([&] {
            if (heldByEdit)
                F().UnlockRecord(rec);
        });
        if (eof_ || rec == 0)
            throw EXbaseError("There is no current record to delete");
        if (F().Mode() == OpenMode::ReadOnly)
            throw EXbaseError("\"" + name_ + "\" is open read-only");
        if (!heldByEdit) {
            LockForEdit(rec);
            heldByEdit = true;
        }
        // Read under the lock: the record as it is now, not as last seen.
        std::string img;
        // A record already marked, perhaps by another user, is left as it is, and the cursor still
        // moves on.
        if (F().ReadRecord(rec, img) && img[0] != '*') {
            std::string after = img;
            after[0] = '*';
            F().WriteRecord(rec, after, img);
        }
    }
    // Goes on to the next visible record from the old place, so after deleting record 7 in record
    // order the search starts at 8. When none follows, the cursor is at end of file.
    KeyEntry here = keyPos_;
    bool ok = CurrentOrder() ? KeyForward(here, false) : FindForward(rec + 1);
    if (!ok) {
        SetEof();
        bof_ = false;
    }
    Notify();
}

// The image is read again if the table has changed, so a mark set after the cursor arrived here is
// seen as well.
bool Cursor::Deleted()
{
    if (eof_ || recno_ == 0)
        return false;
    return CurrentImage()[0] == '*';
}

// A memo value goes straight to disk, whereas a character value changes the pending record and
// waits for Post.
void Cursor::Replace(std::string_view field, int kind, std::string_view value)
{
    const FieldDef &f = FieldOf(field);
    if (kind == xbMemo) {
        if (f.type != 'M')
            throw EXbaseError("Field " + f.name + " is not a memo field");
        if (F().Mode() == OpenMode::ReadOnly)
            throw EXbaseError("\"" + name_ + "\" is open read-only");
        if (state_ == CursorState::Append) {
            // The text goes to the memo file at once; the record that points
            // to it is written whole at Post, so that a crash leaves either
            // the whole record or none.
            std::uint32_t block = F().WriteMemo(value);
            pending_.replace(std::size_t(f.offset), 10, MemoPointer(block));
            Notify();
            return;
        }
        // While browsing, the record is locked just for this write. During an edit the lock is
        // already held and must stay held afterwards.
        bool browse = state_ != CursorState::Edit;
        std::uint32_t rec = browse ? recno_ : editRec_;
        if (rec == 0 || (browse && eof_))
            throw EXbaseError("There is no current record");
        if (browse)
            LockForEdit(rec);
        {
            txt::ScopeGuard unlock([&] {
                if (browse)
                    F().UnlockRecord(rec);
            });
            // Memo blocks first, then the pointer: a crash in between leaves
            // an unused block, never a pointer to missing data.
            const std::string ptr = MemoPointer(F().WriteMemo(value));
            std::string disk;
            if (!F().ReadRecord(rec, disk))
                throw EXbaseError("The current record no longer exists");
            // Starts from the record on disk and changes only the ten pointer bytes, so other
            // fields typed during an edit are not written early.
            std::string after = disk;
            after.replace(std::size_t(f.offset), 10, ptr);
            F().WriteRecord(rec, after, disk);
            if (!browse) {
                // The pointer is on disk already, so both copies must carry it: Post would
                // otherwise write the old pointer back or compare with an outdated record. Cancel
                // does not undo the new memo.
                pending_.replace(std::size_t(f.offset), 10, ptr);
                before_ = after;
            }
        }
        imageGen_ = 0;
        Notify();
        return;
    }
    if (kind != xbCharacter)
        throw EXbaseError("A text value needs the character or memo kind");
    if (f.type != 'C')
        throw EXbaseError("Field " + f.name + " is not a character field");
    // Changing a field while browsing starts an edit by itself, with its lock; the caller still
    // has to call Post.
    if (state_ == CursorState::Browse)
        Edit();
    // Cut to the field's width, never inside a UTF-8 character.
    std::string v = txt::CutText(value, std::size_t(f.length));
    // The padding overwrites what is left of a longer old value and keeps the fields behind it at
    // their offsets.
    v.resize(std::size_t(f.length), ' ');
    pending_.replace(std::size_t(f.offset), std::size_t(f.length), v);
    Notify();
}

void Cursor::Replace(std::string_view field, int kind, long long value)
{
    const FieldDef &f = FieldOf(field);
    if (kind == xbLogical) {
        Replace(field, kind, value != 0);
        return;
    }
    if (kind != xbInteger)
        throw EXbaseError("An integer value needs the integer kind");
    if (f.type != 'N' && f.type != 'F')
        throw EXbaseError("Field " + f.name + " is not a numeric field");
    // Formatted before Edit is called, so a value that does not fit throws without having locked
    // the record.
    std::string v = FormatNumber(value, f);
    if (state_ == CursorState::Browse)
        Edit();
    pending_.replace(std::size_t(f.offset), std::size_t(f.length), v);
    Notify();
}

void Cursor::Replace(std::string_view field, int kind, bool value)
{
    const FieldDef &f = FieldOf(field);
    if (kind == xbInteger) {
        // The cast selects the integer overload; a plain int would suit that one and the logical
        // one equally well.
        Replace(field, kind, static_cast<long long>(value ? 1 : 0));
        return;
    }
    if (kind != xbLogical)
        throw EXbaseError("A logical value needs the logical kind");
    if (f.type != 'L')
        throw EXbaseError("Field " + f.name + " is not a logical field");
    if (state_ == CursorState::Browse)
        Edit();
    pending_[std::size_t(f.offset)] = value ? 'T' : 'F';
    Notify();
}

bool Cursor::Flock() { return F().LockFile(); }
void Cursor::Unlock() { F().UnlockFile(); }

// ------------------------------------------------------------------ reads

std::string_view Cursor::FieldBytes(const FieldDef &f)
{
    // During an edit or append the getters see the values not yet posted. The result points into
    // pending_ or image_, so it has to be used before the cursor moves or the record changes.
    const std::string &img =
        (state_ == CursorState::Edit || state_ == CursorState::Append) ? pending_ : CurrentImage();
    // A record shorter than its layout gives an empty view, which the getters read as blank, 0 or
    // false.
    if (img.size() < std::size_t(f.offset + f.length))
        return {};
    return std::string_view(img).substr(std::size_t(f.offset), std::size_t(f.length));
}

// Only trailing blanks and NULs are removed; leading ones belong to the value.
std::string Cursor::GetString(std::string_view field)
{
    std::string_view b = FieldBytes(FieldOf(field));
    while (!b.empty() && (b.back() == ' ' || b.back() == '\0'))
        b.remove_suffix(1);
    return std::string(b);
}

std::string Cursor::GetFullString(std::string_view field)
{
    const FieldDef &f = FieldOf(field);
    std::string s(FieldBytes(f));
    // Brings the text back to the full field width even when FieldBytes had nothing to give.
    s.resize(std::size_t(f.length), ' ');
    return s;
}

std::string Cursor::GetMemo(std::string_view field)
{
    const FieldDef &f = FieldOf(field);
    if (f.type != 'M')
        throw EXbaseError("Field " + f.name + " is not a memo field");
    return F().ReadMemo(MemoBlock(FieldBytes(f)));
}

double Cursor::GetNumber(std::string_view field) { return ParseNum(FieldBytes(FieldOf(field))); }

long long Cursor::GetInteger(std::string_view field)
{
    const FieldDef &f = FieldOf(field);
    if (f.type == 'L')
        return GetLogical(field) ? 1 : 0;
    double v = ParseNum(FieldBytes(f));
    // A long long ends a little above 9.22e18, and rounding a larger number into it has no defined
    // result, so 0 is returned. Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    if (v > 9.2e18 || v < -9.2e18)
        return 0;
    return std::llround(v);
}

// Only the first byte counts; anything but T or Y in either case, a blank included, is false.
bool Cursor::GetLogical(std::string_view field)
{
    std::string_view b = FieldBytes(FieldOf(field));
    return !b.empty() && (b[0] == 'T' || b[0] == 't' || b[0] == 'Y' || b[0] == 'y');
}

// What is empty depends on the type: zero for numbers, false for logicals, and for memos either no
// block or a block whose text is empty.
bool Cursor::IsEmpty(std::string_view field)
{
    const FieldDef &f = FieldOf(field);
    std::string_view b = FieldBytes(f);
    switch (f.type) {
    case 'N':
    case 'F': return ParseNum(b) == 0;
    case 'L': return !GetLogical(field);
    case 'M': {
        std::uint32_t block = MemoBlock(b);
        return block == 0 || F().ReadMemo(block).empty();
    }
    default: return IsBlank(b);
    }
}

// ------------------------------------------------------------------ controls

void Cursor::DisableControls() { ++freeze_; }

void Cursor::EnableControls()
{
    // Calls nest, and only the one that matches the first DisableControls tells the listeners,
    // once and whether or not anything changed. Surplus calls are ignored.
    if (freeze_ == 0)
        return;
    if (--freeze_ == 0) {
        missed_ = false;
        Notify();
    }
}

int Cursor::AddChangeListener(std::function<void()> fn)
{
    // Ids count up, so the id of a removed listener is not handed to the next one.
    int id = nextListener_++;
    listeners_[id] = std::move(fn);
    return id;
}

void Cursor::RemoveChangeListener(int id) { listeners_.erase(id); }

void Cursor::Notify()
{
    if (freeze_ > 0) {
        missed_ = true;
        return;
    }
    // Works on a copy, so a listener may add or remove listeners while it runs. One removed during
    // the round can still be called once more.
    auto copy = listeners_;
    for (auto &l : copy)
        l.second();
}

} // namespace xb
