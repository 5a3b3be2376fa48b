// The browsing surface of the main window, without the widgets: the rows of
// the message list, read on demand from the list cursor's view; the count of
// a view, taken in steps when the view is large; and the rules of opening a
// message, marking it read, dropping it on a folder node, the thread order,
// the engine's progress reports and the full-text page's wrapping.
//
// The list never reads a whole view. TListWindow keeps a run of rows around
// the record the grid shows (a few screens' worth) and grows it at either
// end when the grid scrolls there, so opening a folder of 100,000 messages
// reads as many records as opening one of 100. The count of the view is the
// one thing that needs every record: TViewCounter takes it in steps, the
// first of them at once, so a small view has its count at once and a large
// one gets it while the window stays live.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xb {
class Cursor;
}

// ---- The list's columns
inline constexpr int kListColumnCount = 6;
enum ListColumn : int {
    lcStatus = 0, // drawn as a glyph
    lcAccount = 1,
    lcFolder = 2,
    lcName = 3,
    lcDate = 4,
    lcSubject = 5,
};
extern const char *const kListHeads[kListColumnCount];  // "Status" ... "Subject"
extern const char *const kListFields[kListColumnCount]; // STATUS ... SUBJECT
// Glyphs of the status column: numbers 0 to 15; any other STATUS has none.
inline constexpr int kStatusGlyphCount = 16;
std::optional<int> StatusGlyphIndex(long long status);
// The text of a cell is cut to this many characters.
inline constexpr std::size_t kCellTextMax = 128;

struct TListRow {
    std::uint32_t RecNo = 0;
    long long Status = 0;
    std::string Cells[kListColumnCount]; // the status cell stays empty
};

// A run of consecutive rows of the cursor's view (in its current order and
// query). Reading moves the cursor and puts it back on its record; nothing
// is read while the cursor edits or appends.
class TListWindow {
public:
    explicit TListWindow(xb::Cursor &cursor) : c_(cursor) {}

    // Reads the rows around the cursor's record afresh: up to `around` rows
    // on either side. Returns the row of the current record; -1 when the
    // cursor is at the end of the view (the window is then the last rows,
    // or empty when the view is).
    int Reset(int around);
    void Clear();
    // Reads up to n more rows above the first (below the last); returns how
    // many were added.
    int GrowTop(int n);
    int GrowBottom(int n);
    // The same in two steps, for views that must be told before rows come:
    // the rows above the first (below the last), in view order, then their
    // addition.
    std::vector<TListRow> ReadAbove(int n);
    std::vector<TListRow> ReadBelow(int n);
    void Prepend(std::vector<TListRow> rows);
    void Append(std::vector<TListRow> rows);
    // No row of the view lies above the first (below the last).
    bool AtTop() const { return top_; }
    bool AtBottom() const { return bottom_; }

    int Size() const { return int(rows_.size()); }
    const TListRow &Row(int row) const { return rows_[std::size_t(row)]; }
    std::uint32_t RecNoAt(int row) const;
    int RowOf(std::uint32_t recno) const; // -1 when not in the window
    // Reads one row's record again (it was changed through the cursor).
    void RefreshRow(int row);

private:
    bool Readable() const;
    TListRow ReadCurrent();
    // Puts the cursor back on recno (at the end of the view for 0).
    void Return(std::uint32_t recno);

    xb::Cursor &c_;
    std::deque<TListRow> rows_;
    bool top_ = true, bottom_ = true;
};

// Rows read on either side of the current record when a view is shown.
inline constexpr int kListAround = 100;
// Table records counted at once when a view is counted; a larger table is
// counted on in steps of kCountStep while the window stays live.
inline constexpr std::uint32_t kFirstCountStep = 1024;
inline constexpr std::uint32_t kCountStep = 32768;

// The number of records of a cursor's view, counted in steps of a number of
// table records. A new view or changed records start it again.
class TViewCounter {
public:
    // Begins a count of the cursor's view and takes the first step.
    void Start(xb::Cursor &cursor, std::uint32_t firstStep);
    // Counts up to `records` more table records; true once the count is done.
    bool Step(xb::Cursor &cursor, std::uint32_t records);
    bool Done() const { return done_; }
    std::uint32_t Result() const { return count_; }
    void Reset()
    {
        done_ = true;
        count_ = 0;
    }

private:
    std::uint32_t next_ = 1, end_ = 0, count_ = 0;
    bool done_ = true;
};

// ---- Opening a message (double click, Enter)
enum class OpenKind {
    Nothing, // busy, or the view is empty
    Compose, // draft, outgoing, send failed or sent: back into the composer
    View,    // any other: the full text, marked read
};
OpenKind DecideOpen(bool busy, bool viewEmpty, long long status);

// ---- Marking read: through the queue cursor in the "Unread Mail" view (so
// the row stays until the next query), else through the list cursor.
bool ReadsThroughQueue(std::string_view selectedNode);

// ---- Dropping the current message on a tree node
struct TDropChange {
    int Status = 0;
    std::optional<std::string> Mbox; // nothing: MBOX stays
};
// What a drop of a message with the given STATUS on the node writes; nothing
// for "Folders", "Sent Mail", "Outgoing", "Drafts" and for a kept message.
std::optional<TDropChange> DecideDrop(std::string_view node, long long status);
// Applies a drop to the cursor's current record: one edit and post, no
// audit line, NEW untouched. True when the record was changed.
bool DropOnNode(xb::Cursor &list, std::string_view node);

// ---- Thread order: the order the Thread button switches to from `order`.
int NextThreadOrder(int order);

// ---- Progress reports of the table engine as key codes: the percentage
// when the code carries any of the bits 0x7000, else nothing.
std::optional<int> ProgressOfKey(int keyCode);

// ---- The full-text page: the body with its lines broken at the column
// (at a blank where the line has one, else within the word), CR LF or LF
// line ends read alike.
inline constexpr int kViewerWrapColumn = 87;
std::string WrapAtColumn(std::string_view text, int column);
