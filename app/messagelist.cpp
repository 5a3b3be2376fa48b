/*
 * Holds a continuous run of the message list's view in memory, counts the view in pieces, and
 * decides what opening or dropping a message does. TListWindow starts from the current record in
 * Reset and then grows at either end, with top_ and bottom_ telling that no more rows can be read
 * there. It borrows a cursor that others use too, so each read that moves it puts it back on the
 * record it was on. The rules are plain functions of status and node name; DropOnNode applies one
 * of them to the current record.
 */
#include "app/messagelist.h"

#include "app/database.h"
#include "app/mailstatus.h"
#include "platform/text/utf8.h"
#include "platform/xbase/xbcursor.h"

#include <algorithm>

const char *const kListHeads[kListColumnCount] = {"Status", "Account", "Folder",
                                                  "Name",   "Date",    "Subject"};
const char *const kListFields[kListColumnCount] = {"STATUS", "ACCOUNT",   "MBOX",
                                                   "NAME",   "DATE_TIME", "SUBJECT"};

std::optional<int> StatusGlyphIndex(long long status)
{
    // Tested at full width before narrowing, so a huge value cannot wrap round to a valid index.
    if (status < 0 || status >= kStatusGlyphCount)
        return std::nullopt;
    return int(status);
}

// ------------------------------------------------------------ row window

bool TListWindow::Readable() const
{
    // Moving the cursor during an edit could disturb the unsaved record, so nothing is read
    // outside the browse state.
    return c_.Active() && c_.State() == xb::CursorState::Browse;
}

TListRow TListWindow::ReadCurrent()
{
    TListRow r;
    r.RecNo = c_.RecNo();
    r.Status = c_.GetInteger(kListFields[lcStatus]);
    // Starts after the status column, whose value is kept as a number in Status; its cell stays
    // empty.
    for (int i = lcAccount; i < kListColumnCount; ++i) {
        std::string v = c_.GetString(kListFields[i]);
        if (v.size() > kCellTextMax)
            v.resize(txt::CutPoint(v, kCellTextMax));
        r.Cells[i] = std::move(v);
    }
    return r;
}

void TListWindow::Return(std::uint32_t recno) { c_.Go(recno); }

void TListWindow::Clear()
{
    rows_.clear();
    // With no rows there is nothing to step from, so both ends are marked as reached until Reset
    // reads a first row.
    top_ = bottom_ = true;
}

// Returns the row of the current record, or -1 if there is none. That row equals the number of
// rows read above it: asking for 50 where the view has 12 above gives 12.
int TListWindow::Reset(int around)
{
    Clear();
    if (!Readable())
        return -1;
    const std::uint32_t at = c_.RecNo();
    if (at == 0) {
        // No current record: the last rows of the view, none of them current.
        c_.GoBottom();
        if (c_.Eof()) {
            Return(0);
            return -1;
        }
        rows_.push_back(ReadCurrent());
        // bottom_ stays true, since this row is already the last of the view.
        top_ = false;
        Return(rows_.back().RecNo);
        GrowTop(around);
        Return(0);
        return -1;
    }
    rows_.push_back(ReadCurrent());
    top_ = bottom_ = false;
    const int above = GrowTop(around);
    GrowBottom(around);
    return above;
}

int TListWindow::GrowTop(int n)
{
    std::vector<TListRow> rows = ReadAbove(n);
    // Rows added at the top shift the index of all rows already held by this amount.
    const int added = int(rows.size());
    Prepend(std::move(rows));
    return added;
}

int TListWindow::GrowBottom(int n)
{
    std::vector<TListRow> rows = ReadBelow(n);
    const int added = int(rows.size());
    Append(std::move(rows));
    return added;
}

// Reads up to n rows above the first one without adding them to the window, though top_ is
// updated. Fewer than n come back when the view's start is reached.
std::vector<TListRow> TListWindow::ReadAbove(int n)
{
    std::vector<TListRow> out;
    if (!Readable() || rows_.empty() || top_ || n <= 0)
        return out;
    const std::uint32_t saved = c_.RecNo();
    c_.Go(rows_.front().RecNo);
    if (c_.Eof()) {
        top_ = true; // the first row's record is gone: nothing to step from
    } else {
        while (int(out.size()) < n) {
            c_.Skip(-1);
            if (c_.Bof() || c_.Eof()) {
                top_ = true;
                break;
            }
            out.push_back(ReadCurrent());
        }
    }
    Return(saved);
    // The walk upwards collects the nearest row first. Rows read as 9, 8, 7 become 7, 8, 9, the
    // order Prepend needs.
    std::reverse(out.begin(), out.end());
    return out;
}

std::vector<TListRow> TListWindow::ReadBelow(int n)
{
    std::vector<TListRow> out;
    if (!Readable() || rows_.empty() || bottom_ || n <= 0)
        return out;
    const std::uint32_t saved = c_.RecNo();
    c_.Go(rows_.back().RecNo);
    if (c_.Eof()) {
        // As at the top, a last row whose record is gone ends the growth on this side.
        bottom_ = true;
    } else {
        while (int(out.size()) < n) {
            c_.Skip(1);
            if (c_.Eof()) {
                bottom_ = true;
                break;
            }
            out.push_back(ReadCurrent());
        }
    }
    Return(saved);
    return out;
}

void TListWindow::Prepend(std::vector<TListRow> rows)
{
    rows_.insert(rows_.begin(), std::make_move_iterator(rows.begin()),
                 std::make_move_iterator(rows.end()));
}

void TListWindow::Append(std::vector<TListRow> rows)
{
    rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()),
                 std::make_move_iterator(rows.end()));
}

std::uint32_t TListWindow::RecNoAt(int row) const
{
    return row >= 0 && row < Size() ? rows_[std::size_t(row)].RecNo : 0;
}

int TListWindow::RowOf(std::uint32_t recno) const
{
    // 0 stands for no record, and RecNoAt gives it for a row out of range, so it must not match.
    if (recno == 0)
        return -1;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].RecNo == recno)
            return int(i);
    return -1;
}

void TListWindow::RefreshRow(int row)
{
    if (!Readable() || row < 0 || row >= Size())
        return;
    const std::uint32_t saved = c_.RecNo();
    c_.Go(rows_[std::size_t(row)].RecNo);
    // A record that can no longer be reached leaves the old row in place, so row numbers do not
    // shift.
    if (!c_.Eof())
        rows_[std::size_t(row)] = ReadCurrent();
    Return(saved);
}

// --------------------------------------------------------------- counting

void TViewCounter::Start(xb::Cursor &cursor, std::uint32_t firstStep)
{
    next_ = 1;
    count_ = 0;
    // The end is fixed at the start, so records appended during the count are not included. An
    // empty table gives 0 and the first step finishes at once.
    end_ = cursor.Active() ? cursor.RecCount() : 0;
    done_ = false;
    Step(cursor, firstStep);
}

bool TViewCounter::Step(xb::Cursor &cursor, std::uint32_t records)
{
    if (done_)
        return true;
    // A cursor closed between steps abandons the count instead of leaving it waiting.
    if (!cursor.Active()) {
        Reset();
        return true;
    }
    if (next_ <= end_ && records > 0) {
        // With next_ at 101, end_ at 250 and steps of 100, this step ends at 200. In the next one
        // 100 exceeds the 49 left, so it ends at 250 and the count is done.
        const std::uint32_t last =
            records > end_ - next_ ? end_ : next_ + records - 1; // no overflow
        count_ += cursor.QueryRecCount(next_, last);
        next_ = last + 1;
    }
    done_ = next_ > end_;
    return done_;
}

// ---------------------------------------------------------------- rules

OpenKind DecideOpen(bool busy, bool viewEmpty, long long status)
{
    if (busy || viewEmpty)
        return OpenKind::Nothing;
    switch (status) {
    case stDraft:
    case stOutgoing:
    case stSendFailed:
    case stSent: return OpenKind::Compose;
    default: return OpenKind::View;
    }
}

bool ReadsThroughQueue(std::string_view selectedNode) { return selectedNode == kUnreadMail; }

std::optional<TDropChange> DecideDrop(std::string_view node, long long status)
{
    if (node.empty() || node == kFoldersNode || node == kSentMail || node == kOutgoing ||
        node == kDrafts || status == stKept)
        return std::nullopt;
    // A new or trashed message filed in a folder becomes a read one; other statuses are kept. This
    // value is used by the last return alone.
    int s = int(status);
    if (s == stNew || s == stNewAttach || s == stTrash)
        s = stRead;
    // An empty second part leaves the folder field as it is: follow-up, unread and kept change the
    // status alone, while trash changes both.
    if (node == kFollowUp)
        return TDropChange{stFollowUp, std::nullopt};
    if (node == kTrash)
        return TDropChange{stTrash, std::string(kTrash)};
    if (node == kUnreadMail)
        return TDropChange{stNew, std::nullopt};
    if (node == kKeptMail)
        return TDropChange{stKept, std::nullopt};
    return TDropChange{s, std::string(node)}; // "In Box" or a user folder
}

bool DropOnNode(xb::Cursor &list, std::string_view node)
{
    if (!list.Active() || list.Eof() || list.RecNo() == 0)
        return false;
    const std::optional<TDropChange> d = DecideDrop(node, list.GetInteger("STATUS"));
    if (!d)
        return false;
    list.Edit();
    try {
        list.Replace("STATUS", xb::xbInteger, d->Status);
        if (d->Mbox)
            list.Replace("MBOX", xb::xbCharacter, *d->Mbox);
        list.Post();
    } catch (...) {
        // Ends the edit before passing the error on; a cursor left in the edit state would stop
        // the list from reading rows.
        list.Cancel();
        throw;
    }
    return true;
}

int NextThreadOrder(int order) { return order == MailOrderRecord ? MailOrderThread : MailOrderRecord; }

std::optional<int> ProgressOfKey(int keyCode)
{
    // Keys with none of these bits set carry no progress. For the others the low 16 bits of the
    // negated code are the value: 0xFFCE gives 50. Negating as long long avoids overflow for the
    // smallest int.
    if ((keyCode & 0x7000) == 0)
        return std::nullopt;
    return int((-static_cast<long long>(keyCode)) & 0xFFFF);
}

std::string WrapAtColumn(std::string_view text, int column)
{
    const std::size_t width = column > 0 ? std::size_t(column) : 1;
    // Columns count characters as the viewer shows them: those of UTF-8, or
    // bytes for text in the old code page.
    const bool utf8 = txt::IsValidUtf8(text);
    // Gives the length in bytes of the first chars characters. The choice was made once for the
    // whole text, so one invalid sequence makes all lines count bytes.
    auto prefix = [utf8](std::string_view line, std::size_t chars) {
        if (!utf8)
            return std::min(chars, line.size());
        std::size_t at = 0;
        for (; chars > 0 && at < line.size(); --chars)
            at += txt::Utf8SequenceAt(line, at);
        return at;
    };
    std::string out;
    out.reserve(text.size() + text.size() / width + 1);
    std::size_t pos = 0;
    bool first = true;
    // The position may equal the size, so an empty text and a final line end both pass through the
    // loop once more.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        const bool last = nl == std::string_view::npos;
        std::string_view line = text.substr(pos, last ? std::string_view::npos : nl - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (last && line.empty() && !first)
            break; // the text ended with a line end
        // Runs at least once, so an empty line in the text still produces its line break.
        do {
            if (!first)
                out += '\n';
            first = false;
            const std::size_t fit = prefix(line, width);
            if (fit >= line.size()) {
                out.append(line);
                line = {};
                break;
            }
            // Looks one character past the width, since a blank there lets the full width be used.
            // "the quick fox" at 9 finds the blank at index 9 and gives "the quick" and "fox".
            const std::size_t blank = line.substr(0, prefix(line, width + 1)).rfind(' ');
            // A blank at index 0 is not used, as it would produce an empty line. Without a usable
            // blank the word is cut: "abcdefgh" at 3 gives "abc", "def" and "gh".
            if (blank != std::string_view::npos && blank > 0) {
                out.append(line.substr(0, blank));
                line.remove_prefix(blank + 1);
            } else {
                out.append(line.substr(0, fit));
                line.remove_prefix(fit);
            }
        } while (!line.empty());
        if (last)
            break;
        pos = nl + 1;
    }
    return out;
}
