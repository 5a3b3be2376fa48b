/*
 * Implements the parts a mail message is made of: lists that own their addresses and attachments,
 * the store of header lines, and the routines that take header values apart. The header store has
 * two forms, spans into one block or separate strings, and packed_ tells which one holds; size()
 * and Line() hide the difference from the lookups. A lookup goes from a name to a line index, then
 * to the end of the field, and the joined text is cut to 255 characters before it is decoded.
 * Handing out a line for changing goes through Own(), which turns the block into strings and so
 * ends every view taken from it before.
 */
#include "mail/msmsgcls.h"

#include "mail/mscoding.h"
#include "mail/msmimetypes.h"
#include "platform/text/ascii.h"
#include "platform/text/charset.h"
#include "platform/text/daynum.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ms {

namespace {

[[noreturn]] void RaiseListIndex(int index)
{
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

// Finds the lines that begin with a name (ASCII case ignored), followed by
// a colon when colon is set. Most lines differ in the first character, so
// that one is compared first.
class FieldMatcher {
public:
    // A default matcher has need_ 0 and accepts every line. FindFields makes an array of them but
    // consults only the slots it has filled.
    FieldMatcher() = default;
    FieldMatcher(std::string_view name, bool colon)
        : name_(name), need_(name.size() + (colon ? 1 : 0)), colon_(colon)
    {
        if (!name.empty()) {
            upper_ = txt::UpperChar(name[0]);
            lower_ = txt::LowerChar(upper_);
        } else {
            // An empty name with the colon can only match a line that starts with ':', so the
            // colon stands in as the first character. Without the colon operator() returns before
            // it looks at these two.
            upper_ = lower_ = ':';
        }
    }

    bool operator()(std::string_view line) const
    {
        if (need_ == 0)
            return true; // an empty name without the colon: every line
        // need_ is at least 1 here, so the length test also covers the reads of line[0] and
        // line[n]. For "To" with the colon need_ is 3, and line[2] exists.
        if (line.size() < need_ || (line[0] != upper_ && line[0] != lower_))
            return false;
        const std::size_t n = name_.size();
        for (std::size_t k = 1; k < n; ++k)
            if (txt::UpperChar(line[k]) != txt::UpperChar(name_[k]))
                return false;
        return !colon_ || line[n] == ':';
    }

private:
    // Only a view: the text of the name must outlive the matcher.
    std::string_view name_;
    std::size_t need_ = 0;
    bool colon_ = false;
    char upper_ = 0, lower_ = 0;
};

// The index of the first line that starts the field called name (with or
// without the colon), or lines.size().
bool FieldNeedsColon(std::string_view name) { return name.empty() || name.back() != ':'; }

std::size_t FindField(const TmsHeaders &lines, std::string_view name)
{
    // "Subject" and "Subject:" find the same line. The first has the colon demanded by the
    // matcher, the second brings it along as its last character, so "Subject-X: a" matches
    // neither.
    const FieldMatcher matches(name, FieldNeedsColon(name));
    std::size_t i = 0;
    while (i < lines.size() && !matches(lines.Line(i)))
        ++i;
    return i;
}

// The text without leading and trailing codes <= 32, as txt::Trim cuts it.
std::string_view TrimmedView(std::string_view s)
{
    std::size_t b = 0, e = s.size();
    // Without the cast, bytes from 128 on would be negative where char is signed, and UTF-8 text
    // would be trimmed away as if it were blanks.
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return s.substr(b, e - b);
}

// A line folded from the one before it: it begins with a blank or a tab.
bool IsFolded(std::string_view line)
{
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// A run of decimal digits, with an optional sign, as a whole token.
bool ReadInt(std::string_view s, int &value)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    // A sign alone is no number, and ten or more digits are refused so that neither v nor the int
    // can overflow. On failure value keeps what it held.
    if (i == s.size() || s.size() - i > 9)
        return false;
    long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    value = static_cast<int>(negative ? -v : v);
    return true;
}

std::size_t FirstDigit(std::string_view s)
{
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] >= '0' && s[i] <= '9')
            return i;
    return std::string_view::npos;
}

// Splits text into the token before the first blank (or the whole text) and
// the rest after that blank, trimmed.
void TakeToken(std::string_view text, std::string &token, std::string &rest)
{
    // Only a blank splits, not a tab: "9 MAR 2021" gives "9" and "MAR 2021". token is written
    // while text is still needed for rest, so text must not be a view into token.
    std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) {
        token = txt::Trim(text);
        rest.clear();
    } else {
        token = txt::Trim(text.substr(0, blank));
        rest = txt::Trim(text.substr(blank + 1));
    }
}

// The day number of a date, false when the date does not exist or lies
// outside the years 1 to 9999.
bool EncodeDate(int year, int month, int day, double &serial)
{
    if (!txt::IsValidCivilDate(year, month, day))
        return false;
    serial = static_cast<double>(txt::DayNumber(year, month, day));
    return true;
}

// A time of day: hours and minutes, optionally seconds, separated by ":",
// with an optional AM or PM right after. Gives the fraction of the day.
bool ReadTime(std::string_view s, double &fraction)
{
    int ampm = 0; // 1 = AM, 2 = PM
    // t is a view into this copy, which is why the uppercase text needs a name of its own.
    std::string up = txt::UpperCase(s);
    std::string_view t = up;
    if (t.size() > 2 && (t.ends_with("AM") || t.ends_with("PM"))) {
        ampm = t.ends_with("AM") ? 1 : 2;
        t.remove_suffix(2);
    } else if (t.size() > 1 && (t.ends_with("A") || t.ends_with("P"))) {
        ampm = t.ends_with("A") ? 1 : 2;
        t.remove_suffix(1);
    }
    int parts[3] = {0, 0, 0};
    int count = 0;
    while (true) {
        std::size_t colon = t.find(':');
        std::string_view piece = t.substr(0, colon);
        // The test for count == 3 comes first and keeps parts[count] inside the array when there
        // is a fourth piece. Signs are refused here because ReadInt would accept them.
        if (count == 3 || piece.empty() || piece.size() > 2 || piece[0] == '+' || piece[0] == '-' ||
            !ReadInt(piece, parts[count]))
            return false;
        ++count;
        if (colon == std::string_view::npos)
            break;
        t.remove_prefix(colon + 1);
    }
    if (count < 2)
        return false;
    int h = parts[0];
    if (ampm) {
        if (h < 1 || h > 12)
            return false;
        // On the 12-hour clock 12 counts as 0: 12 AM becomes 0, 12 PM becomes 12, and 1 PM becomes
        // 13.
        h = h % 12 + (ampm == 2 ? 12 : 0);
    }
    if (h > 23 || parts[1] > 59 || parts[2] > 59)
        return false;
    // "6:30 PM" gives h = 18, so 64800 + 1800 = 66600 seconds, about 0.7708 of a day.
    fraction = (h * 3600 + parts[1] * 60 + parts[2]) / 86400.0;
    return true;
}

std::string ErrnoText(int err) { return std::strerror(err); }

// Adds the pieces of one line of an address field to list. Commas between
// double quotes do not split when protect is set.
void AddAddressPieces(std::string_view text, bool protect, ms::StringList &list)
{
    // Becomes true only when protect is set; otherwise every comma splits. With protect, the text
    // "Sales, East" <a>, b, whose name stands in double quotes, gives two pieces rather than
    // three.
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (protect && quoted && text[i] == '\\')
            ++i; // an escaped character inside quotes, "\"" among them
        else if (protect && text[i] == '"')
            quoted = !quoted;
        else if (text[i] == ',' && !quoted) {
            // Two commas in a row add an entry for the nothing between them, whereas a comma that
            // ends the text adds nothing after it: "a,,b" gives three entries, "a," gives one.
            list.push_back(
                DecodeHeaderText(ms::Cut255(TrimmedView(text.substr(start, i - start)))));
            start = i + 1;
        }
    }
    std::string_view last = text.substr(start);
    if (!last.empty()) {
        std::string piece = DecodeHeaderText(ms::Cut255(TrimmedView(last)));
        // Decoding can bring out blanks that the encoded form hid, so the last piece is trimmed
        // once more. kept points into piece, hence the new string is built before piece is
        // replaced.
        const std::string_view kept = TrimmedView(piece);
        if (kept.size() != piece.size())
            piece = std::string(kept);
        list.push_back(std::move(piece));
    }
}

// One editor shared by every address object, null until SetEditor() installs one.
TmsMailAddress::EditorFunc g_editor = nullptr;

} // namespace

// ---------------------------------------------------------------------------
TmsMailAddress::TmsMailAddress(std::string_view address, std::string_view name)
    : name_(ms::Cut255(name)), address_(ms::Cut255(address))
{}

void TmsMailAddress::Assign(const TmsMailAddress &source)
{
    name_ = source.name_;
    address_ = source.address_;
}

void TmsMailAddress::Clear()
{
    name_.clear();
    address_.clear();
}

bool TmsMailAddress::Edit() { return g_editor ? g_editor(*this) : false; }

void TmsMailAddress::SetEditor(EditorFunc editor) { g_editor = editor; }

// ---------------------------------------------------------------------------
TmsMailAddress &TmsAddressList::GetItem(int index)
{
    // The index is tested while still signed; after the cast a negative one would be a huge
    // position. The reference returned stays good while the list grows, since the vector holds
    // pointers, and ends with Clear() or Assign().
    if (index < 0 || index >= GetCount())
        RaiseListIndex(index);
    return *items_[static_cast<std::size_t>(index)];
}

const TmsMailAddress &TmsAddressList::GetItem(int index) const
{
    if (index < 0 || index >= GetCount())
        RaiseListIndex(index);
    return *items_[static_cast<std::size_t>(index)];
}

TmsMailAddress &TmsAddressList::Add(std::unique_ptr<TmsMailAddress> item)
{
    // A null pointer is replaced by a blank address, so items_ holds no null and GetItem() can
    // dereference without a test.
    if (!item)
        item = std::make_unique<TmsMailAddress>();
    items_.push_back(std::move(item));
    return *items_.back();
}

TmsMailAddress &TmsAddressList::AddAddress(std::string_view address, std::string_view name)
{
    return Add(std::make_unique<TmsMailAddress>(address, name));
}

void TmsAddressList::Clear()
{
    // Frees the addresses from the last to the first.
    while (!items_.empty())
        items_.pop_back();
}

void TmsAddressList::Assign(const TmsAddressList &source)
{
    // Assigning a list to itself would otherwise clear the source before anything is copied.
    if (&source == this)
        return;
    Clear();
    for (const auto &item : source.items_)
        items_.push_back(std::make_unique<TmsMailAddress>(*item));
}

// ---------------------------------------------------------------------------
void TmsAttItem::SetFileName(std::string_view value)
{
    // An empty name stops after this, leaving content type and encoding as they were. Otherwise
    // the type is looked up from the name as stored, after the cut.
    fileName_ = ms::Cut255(value);
    if (fileName_.empty())
        return;
    contentType_ = ms::Cut255(ContentTypeOfFile(fileName_));
    // The encoding follows from the type alone: text types go as quoted-printable, an enclosed
    // message stays raw, and the rest becomes Base64. A file with no registered extension is
    // "application/octet-stream" and so ends up as Base64.
    if (txt::SameText(contentType_, "TEXT/PLAIN") || txt::SameText(contentType_, "TEXT/RTF") ||
        txt::SameText(contentType_, "TEXT/HTML"))
        encoding_ = aeQuotedPrintable;
    else if (txt::SameText(contentType_, "MESSAGE/RFC822"))
        encoding_ = aeRaw;
    else
        encoding_ = aeBase64;
}

void TmsAttItem::Assign(const TmsAttItem &source)
{
    // Without this test Clear() would drop the very bytes that are to be copied.
    if (&source == this)
        return;
    data_.Clear();
    data_.WriteString(source.data_.Bytes());
    // Back to the start after the write, so that whoever reads the copy next begins at its first
    // byte. The position of source is not carried over.
    data_.SetPosition(0);
    contentType_ = source.contentType_;
    encoding_ = source.encoding_;
    fileName_ = source.fileName_;
}

// ---------------------------------------------------------------------------
TmsAttItem &TmsAttList::GetItem(int index)
{
    if (index < 0 || index >= GetCount())
        RaiseListIndex(index);
    return *items_[static_cast<std::size_t>(index)];
}

const TmsAttItem &TmsAttList::GetItem(int index) const
{
    if (index < 0 || index >= GetCount())
        RaiseListIndex(index);
    return *items_[static_cast<std::size_t>(index)];
}

TmsAttItem &TmsAttList::Add(std::unique_ptr<TmsAttItem> item)
{
    // As in the address list, a null pointer becomes a blank item, which keeps items_ free of
    // nulls.
    if (!item)
        item = std::make_unique<TmsAttItem>();
    items_.push_back(std::move(item));
    return *items_.back();
}

TmsAttItem &TmsAttList::AddFile(std::string_view path)
{
    // The item joins the list only after its bytes are loaded. If LoadFromFile throws, the
    // unique_ptr frees the item and the list stays as it was. NativePath is applied just for
    // opening; the item keeps the path as given.
    auto item = std::make_unique<TmsAttItem>();
    item->SetFileName(path);
    item->Data().LoadFromFile(NativePath(path));
    return Add(std::move(item));
}

void TmsAttList::Clear()
{
    while (!items_.empty())
        items_.pop_back();
}

void TmsAttList::Assign(const TmsAttList &source)
{
    if (&source == this)
        return;
    // Each item is copied with its bytes, so the two lists share nothing afterwards.
    Clear();
    for (const auto &item : source.items_)
        items_.push_back(std::make_unique<TmsAttItem>(*item));
}

// ---------------------------------------------------------------------------
TmsHeaders &TmsHeaders::operator=(const ms::StringList &lines)
{
    // The copy is made before anything is dropped, so when memory runs out here the old lines are
    // still in place.
    ms::StringList copy(lines);
    return *this = std::move(copy);
}

TmsHeaders &TmsHeaders::operator=(ms::StringList &&lines)
{
    lines_ = std::move(lines);
    // From here on size() and Line() read lines_. Block and spans are emptied along with the
    // switch, since only one form may hold lines at a time.
    packed_ = false;
    block_.clear();
    spans_.clear();
    return *this;
}

TmsHeaders &TmsHeaders::operator=(std::initializer_list<std::string> lines)
{
    return *this = ms::StringList(lines);
}

void TmsHeaders::AssignBlock(std::string_view block, const std::vector<Span> &spans)
{
    // Each span must lie inside block, and the spans must be in ascending order because
    // ShrinkToFit() takes the last one as the end of the text. Bytes between spans, such as line
    // breaks, are kept but never seen as part of a line.
    block_.assign(block);
    spans_.assign(spans.begin(), spans.end());
    lines_.clear();
    packed_ = true;
}

void TmsHeaders::AssignBlock(std::string &&block, std::vector<Span> &&spans)
{
    // Takes over both buffers instead of copying them; offsets count from the start of the block,
    // so they remain right after the move.
    block_ = std::move(block);
    spans_ = std::move(spans);
    lines_.clear();
    packed_ = true;
}

void TmsHeaders::ShrinkToFit()
{
    if (!packed_)
        return;
    // With a block of 100 bytes and a last line at offset 60 of length 20, the block is cut to 80.
    // Gaps left by lines erased further up remain.
    const std::size_t end = spans_.empty() ? 0 : spans_.back().offset + spans_.back().length;
    if (end < block_.size())
        block_.resize(end);
    block_.shrink_to_fit();
    spans_.shrink_to_fit();
}

std::size_t TmsHeaders::HeldBytes() const
{
    // Counts capacities rather than sizes, so the slack that ShrinkToFit() can give back shows in
    // the result.
    if (packed_)
        return block_.capacity() + spans_.capacity() * sizeof(Span);
    std::size_t n = lines_.capacity() * sizeof(std::string);
    for (const std::string &line : lines_)
        n += line.capacity();
    return n;
}

ms::StringList &TmsHeaders::Own()
{
    // The strings are built in a local list first, so a failed allocation leaves the packed form
    // whole. On a non-const object operator[], front(), back() and begin() come through here even
    // for mere reading; Line() does not.
    if (packed_) {
        ms::StringList lines;
        lines.reserve(spans_.size());
        for (const Span &s : spans_)
            lines.emplace_back(block_, s.offset, s.length);
        lines_ = std::move(lines);
        packed_ = false;
        // Swapping with an empty object frees the memory, which clear() need not do. Views from
        // Line() into the block are dead from here on.
        std::string().swap(block_);
        std::vector<Span>().swap(spans_);
    }
    return lines_;
}

void TmsHeaders::push_back(std::string_view line)
{
    if (packed_) {
        // The span must be recorded before the append, while block_.size() is still the offset
        // where the new line will start. No line break is stored: on a block of 50 bytes a 10-byte
        // line becomes the span 50, 10.
        spans_.push_back({block_.size(), line.size()});
        block_.append(line);
    } else {
        lines_.emplace_back(line);
    }
}

void TmsHeaders::pop_back()
{
    // In packed form only the place goes; the bytes stay in block_ until ShrinkToFit(). The list
    // must not be empty.
    if (packed_)
        spans_.pop_back();
    else
        lines_.pop_back();
}

void TmsHeaders::clear()
{
    // An emptied store is in string form, so lines pushed afterwards are kept as separate strings
    // until the next AssignBlock().
    packed_ = false;
    block_.clear();
    spans_.clear();
    lines_.clear();
}

void TmsHeaders::Erase(std::size_t index, std::size_t count)
{
    // index + count must not exceed size(). In packed form the bytes stay in block_, merely
    // without a span that leads to them.
    const auto first = static_cast<std::ptrdiff_t>(index);
    const auto last = static_cast<std::ptrdiff_t>(index + count);
    if (packed_)
        spans_.erase(spans_.begin() + first, spans_.begin() + last);
    else
        lines_.erase(lines_.begin() + first, lines_.begin() + last);
}

void TmsHeaders::swap(TmsHeaders &other) noexcept
{
    std::swap(packed_, other.packed_);
    block_.swap(other.block_);
    spans_.swap(other.spans_);
    lines_.swap(other.lines_);
}

ms::StringList TmsHeaders::Lines() const
{
    if (!packed_)
        return lines_;
    // Builds the strings on the side; unlike Own(), the store keeps its packed form and views into
    // it remain good.
    ms::StringList lines;
    lines.reserve(spans_.size());
    for (std::size_t i = 0; i < spans_.size(); ++i)
        lines.emplace_back(Line(i));
    return lines;
}

bool operator==(const TmsHeaders &a, const TmsHeaders &b)
{
    // Text is compared, not form: a packed store equals one made of strings when the lines agree
    // in number, order and bytes.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a.Line(i) != b.Line(i))
            return false;
    return true;
}

bool operator==(const TmsHeaders &a, const ms::StringList &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a.Line(i) != b[i])
            return false;
    return true;
}

std::string TmsHeaders::GetFieldValue(std::string_view name) const
{
    // For a missing name FindField gives size(), which FieldValueAt answers with an empty string.
    return FieldValueAt(FindField(*this, name));
}

void TmsHeaders::FindFields(const std::string_view *names, std::size_t count, std::size_t *index,
                            std::size_t prefixes) const
{
    // Each name has one bit in a 32-bit mask and one slot in matchers, hence the limit. The second
    // test keeps count - prefixes below from wrapping around.
    if (count > 32 || prefixes > count)
        throw std::invalid_argument("TmsHeaders::FindFields: more than 32 names");
    // The names by the first byte of the lines they can match.
    std::uint32_t byFirst[256] = {};
    FieldMatcher matchers[32];
    // One bit for each name not found yet. A name leaves the mask at its first match, so later
    // duplicates of the field cannot overwrite its index.
    std::uint32_t open = 0;
    const std::size_t n = size();
    for (std::size_t k = 0; k < count; ++k) {
        // Preset to "not found", so names without a match need no handling after the loop.
        index[k] = n;
        const std::string_view name = names[k];
        // With 5 names and prefixes 2, the names at 3 and 4 are matched as bare prefixes.
        const bool prefix = k >= count - prefixes;
        if (prefix && name.empty()) {
            // Every line begins with the empty name.
            index[k] = 0;
            continue;
        }
        matchers[k] = FieldMatcher(name, !prefix && FieldNeedsColon(name));
        const char first = name.empty() ? ':' : name[0];
        const char lower = txt::LowerChar(first);
        // A name is entered under both cases of its first letter, so a line's first byte can be
        // looked up as it stands. For "To", "Subject" and "Sender" the entries 'S' and 's' both
        // hold bits 1 and 2, the value 6.
        byFirst[static_cast<unsigned char>(txt::UpperChar(first))] |= 1u << k;
        byFirst[static_cast<unsigned char>(lower)] |= 1u << k;
        open |= 1u << k;
    }
    for (std::size_t i = 0; i < n && open != 0; ++i) {
        const std::string_view line = Line(i);
        if (line.empty())
            continue; // no looked-up name matches an empty line
        // bits is a copy, so clearing a bit of open inside does not disturb the walk; bits & (bits
        // - 1) drops the lowest set bit. Several names can match the same line.
        for (std::uint32_t bits = byFirst[static_cast<unsigned char>(line[0])] & open; bits != 0;
             bits &= bits - 1) {
            const int k = std::countr_zero(bits);
            if (matchers[k](line)) {
                index[k] = i;
                open &= ~(1u << k);
            }
        }
    }
}

bool TmsHeaders::IsContinuation(std::string_view line)
{
    // An empty line holds no colon either, so it counts as a continuation.
    return IsFolded(line) || line.find(':') == std::string_view::npos;
}

std::size_t TmsHeaders::FieldEnd(std::size_t index) const
{
    const std::size_t n = size();
    std::size_t i = index + 1;
    while (i < n && IsContinuation(Line(i)))
        ++i;
    // For an index at or beyond the end, i starts past n, and the result is brought back to n.
    return i < n ? i : n;
}

ms::StringList TmsHeaders::Unfolded() const
{
    ms::StringList lines;
    for (std::size_t i = 0; i < size(); ++i) {
        const std::string_view line = Line(i);
        // A folded line at the very top has nothing before it to join, so it becomes an entry of
        // its own.
        if (IsFolded(line) && !lines.empty())
            lines.back() += line;
        else
            lines.emplace_back(line);
    }
    return lines;
}

std::string TmsHeaders::FieldValueAt(std::size_t i) const
{
    const std::size_t n = size();
    if (i >= n)
        return {};
    const std::string_view line = Line(i);
    // On a line without a colon find gives npos, and npos + 1 wraps to 0, so the whole line is
    // taken as the value.
    const std::string_view first = TrimmedView(line.substr(line.find(':') + 1));
    const std::size_t end = FieldEnd(i);
    ++i;
    // A field of one line is decoded straight from the view, without building a joined string.
    if (i == end)
        return DecodeHeaderText(ms::Cut255(first));
    // Only the first 255 characters are decoded, so the joined value stops
    // growing there.
    std::string value(first);
    for (; i < end; ++i) {
        if (value.size() >= ms::kShortTextMax)
            break;
        value += ' ';
        value += TrimmedView(Line(i));
    }
    return DecodeHeaderText(ms::Cut255(value));
}

void TmsHeaders::GetFieldAddresses(std::string_view name, ms::StringList &list) const
{
    GetFieldAddresses(name, list, 0);
}

void TmsHeaders::GetFieldAddresses(std::string_view name, ms::StringList &list,
                                   std::size_t from) const
{
    list.clear();
    // No colon is demanded, so one line can match here that GetFieldValue would pass over for the
    // same name.
    const FieldMatcher matches(name, false);
    const std::size_t n = size();
    std::size_t i = from;
    while (i < n) {
        const std::string_view line = Line(i);
        if (!matches(line)) {
            ++i;
            continue;
        }
        std::size_t colon = line.find(':');
        // A matching line without a colon ends the reading altogether; the addresses gathered so
        // far stay in list.
        if (colon == std::string_view::npos)
            return;
        // The field line and the folded lines after it are one text: a
        // quoted name or an address may go on over the fold. A continuation
        // that is not folded (no colon, no leading blank) is split on its
        // own, without protected quotes.
        const std::size_t end = FieldEnd(i);
        std::string text(line.substr(colon + 1));
        bool protect = true;
        for (++i; i < end; ++i) {
            const std::string_view next = Line(i);
            if (IsFolded(next)) {
                // Appended with its leading blank, which keeps the words on both sides of the fold
                // apart.
                text += next;
                continue;
            }
            // The text so far is split before the unfolded line replaces it. protect stays off for
            // the rest of this field, so folded lines that follow are joined to that line and
            // split at every comma too.
            AddAddressPieces(text, protect, list);
            text.assign(next);
            protect = false;
        }
        // Splits what is still held. i now stands on the line after the field, and the loop goes
        // on, so repeated fields add up in one list.
        AddAddressPieces(text, protect, list);
    }
}

void TmsHeaders::DeleteField(std::string_view name)
{
    const std::size_t i = FindField(*this, name);
    if (i == size())
        return;
    std::size_t last = i + 1;
    for (; last < size(); ++last) {
        const std::string_view line = Line(last);
        if (line.empty() || (line[0] != ' ' && line[0] != '\t'))
            break;
    }
    Erase(i, last - i);
}

void TmsHeaders::StripTopBody()
{
    // An empty line marks the end of the headers. When there is none, no body line followed, and
    // removing the last line would take a header away.
    bool separator = false;
    for (std::size_t i = 0; i < size(); ++i)
        if (Line(i).empty()) {
            separator = true;
            break;
        }
    if (!separator)
        return;
    pop_back();
    while (!empty() && TrimmedView(back()).empty())
        pop_back();
}

// ---------------------------------------------------------------------------
namespace {

// StripQuotes without a copy: a view into text.
std::string_view StripQuotesView(std::string_view text)
{
    // Any number of quotes goes from both ends, while quotes inside stay. Blanks within the quotes
    // are not trimmed again. Text made only of quotes gives an empty view.
    const std::string_view s = TrimmedView(text);
    const std::size_t first = s.find_first_not_of('"');
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = s.find_last_not_of('"');
    return s.substr(first, last - first + 1);
}

} // namespace

std::string StripQuotes(std::string_view text) { return std::string(StripQuotesView(text)); }

namespace {

// An RFC 2231 value (what follows "name*="): charset'language'text with
// "%" and two hexadecimal digits for a byte, as UTF-8.
std::string ExtendedParamValue(std::string_view raw)
{
    // The value ends at the first semicolon, blank or tab, since those characters stand
    // percent-coded inside an extended value.
    std::string_view v = TrimmedView(raw.substr(0, raw.find_first_of("; \t")));
    v = StripQuotesView(v);
    std::string_view charset;
    const std::size_t q1 = v.find('\'');
    const std::size_t q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
    // Both apostrophes are needed to split off the charset; the language between them is dropped.
    // With fewer, the charset stays empty and the whole text is the value.
    if (q2 != std::string_view::npos) {
        charset = v.substr(0, q1);
        v = v.substr(q2 + 1);
    }
    std::string bytes;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // A "%" without two hexadecimal digits after it is kept as it is. "%41" gives 4 * 16 + 1 =
        // 65, the letter A.
        if (v[i] == '%' && i + 2 < v.size() && txt::HexDigitValue(v[i + 1]) >= 0 &&
            txt::HexDigitValue(v[i + 2]) >= 0) {
            bytes +=
                static_cast<char>(txt::HexDigitValue(v[i + 1]) * 16 + txt::HexDigitValue(v[i + 2]));
            i += 2;
        } else {
            bytes += v[i];
        }
    }
    // The bytes are converted only when all are collected, because one character may be spread
    // over several escapes.
    return ms::Cut255(txt::IncomingTextToUtf8(bytes, charset));
}

} // namespace

std::string GetHeaderParam(std::string_view name, std::string_view text)
{
    std::size_t pos = txt::FindText(text, name);
    if (pos == std::string_view::npos)
        return {};
    // The extended form "name*=" (RFC 2231), as the writer gives a name
    // outside ASCII.
    const std::size_t after = pos + name.size();
    if (after + 1 < text.size() && text[after] == '*' && text[after + 1] == '=')
        return ExtendedParamValue(text.substr(after + 2));
    // Steps over the name and one more character for the "=". In text/plain; name="a.txt" the name
    // is at 12, so the value starts at 17, on the quote.
    std::size_t from = pos + name.size() + 1;
    if (from >= text.size())
        return {};
    std::string rest = txt::Trim(text.substr(from));
    if (rest.empty())
        return {};
    std::string value;
    if (rest[0] == '"') {
        std::size_t close = rest.find('"', 1);
        // A quoted value may hold blanks and semicolons and ends at the next quote, or at the end
        // of the text when no other follows.
        value = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
        value = rest.substr(0, rest.find(' '));
    }
    // A bare value is cut at the first blank, which leaves the separator on it: from "us-ascii;
    // format=flowed" comes "us-ascii;", and the semicolon is dropped here.
    if (!value.empty() && value.back() == ';')
        value.pop_back();
    return txt::Trim(value);
}

std::string AddBackSlash(std::string_view path)
{
    std::string s(path);
    if (!s.empty() && s.back() != '\\')
        s += '\\';
    return s;
}

namespace {

// A display name: a quoted string loses its quotes and its backslash
// escapes (the writer quotes names holding special characters), anything
// else loses only surrounding quotes.
std::string DisplayName(std::string_view text)
{
    const std::string_view s = TrimmedView(text);
    if (s.size() < 2 || s.front() != '"')
        return std::string(StripQuotesView(s));
    std::string name;
    std::size_t i = 1;
    for (; i < s.size() && s[i] != '"'; ++i) {
        // The backslash is passed over and the character after it taken as it is, so an escaped
        // quote does not end the name.
        if (s[i] == '\\' && i + 1 < s.size())
            ++i;
        name += s[i];
    }
    if (i >= s.size())
        return std::string(StripQuotesView(s)); // no closing quote: not a quoted string
    // Text after the closing quote belongs to the name too: "A" B, with quotes around the A, gives
    // A B.
    name.append(s.substr(i + 1));
    // Blanks that stood just before the closing quote are cut here; those right after the opening
    // quote stay.
    std::size_t e = name.size();
    while (e > 0 && static_cast<unsigned char>(name[e - 1]) <= 32)
        --e;
    name.resize(e);
    return name;
}

} // namespace

void ParseMailAddress(std::string_view text, TmsMailAddress &address)
{
    // The part after the opening bracket without the text's last character
    // (the closing bracket).
    auto inner = [text](std::size_t open) {
        // For "Al <x@y>" the size is 8 and open is 3, so 3 characters are taken: "x@y". When
        // nothing follows the bracket the length is 0 instead of wrapping around.
        std::size_t len = text.size() >= open + 2 ? text.size() - open - 2 : 0;
        return text.substr(open + 1, len);
    };
    // "<" is looked for first, so parentheses in a display name before it stay part of the name.
    // text must not be a view into address, whose fields are overwritten while text is still being
    // read.
    if (std::size_t lt = text.find('<'); lt != std::string_view::npos) {
        address.SetName(DisplayName(text.substr(0, lt)));
        address.SetAddress(StripQuotesView(inner(lt)));
    } else if (std::size_t paren = text.find('('); paren != std::string_view::npos) {
        address.SetAddress(StripQuotesView(text.substr(0, paren)));
        address.SetName(StripQuotesView(inner(paren)));
    } else {
        address.SetAddress(text);
        address.SetName("");
    }
}

std::string GetFirstWord(std::string_view text)
{
    std::size_t end = text.find_first_of(" ;");
    return txt::Trim(text.substr(0, end));
}

std::string ExtractNamePart(std::string_view fileName)
{
    // The colon covers a drive without a backslash, as in "C:a.txt". A name that ends with a
    // separator gives an empty result.
    std::size_t sep = fileName.find_last_of("\\/:");
    return std::string(sep == std::string_view::npos ? fileName : fileName.substr(sep + 1));
}

std::string SafeAttachmentName(std::string_view fileName, int index)
{
    static const char *const kDevices[] = {
        "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
        "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    std::string name = ExtractNamePart(fileName);
    bool usable = !name.empty() && name != "." && name != "..";
    for (char c : name)
        if (static_cast<unsigned char>(c) < 32)
            usable = false;
    if (usable) {
        // Only the part before the first dot counts, without blanks at its end, so both
        // "CON.tar.gz" and "COM1 .txt" are taken for device names.
        std::string base = txt::TrimRight(std::string_view(name).substr(0, name.find('.')));
        for (const char *device : kDevices)
            if (txt::SameText(base, device))
                usable = false;
    }
    // Equal usable names give equal results; only the fallback depends on index.
    return usable ? name : "att." + std::to_string(index);
}

std::string ContentTypeOfFile(std::string_view fileName)
{
    std::string type;
    std::size_t dot = fileName.rfind('.');
    // A dot with a separator after it belongs to a folder, so "a.b/readme" has no extension. The
    // extension is passed on with its dot.
    if (dot != std::string_view::npos &&
        fileName.find_first_of("\\/:", dot) == std::string_view::npos)
        type = MimeTypeSource()->TypeOfExtension(fileName.substr(dot));
    return type.empty() ? "application/octet-stream" : type;
}

void ParseMailDate(std::string_view text, double &dateTime, std::string &rest)
{
    static const char *const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                            "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    // Both results are reset first, so each early return below leaves 0 and an empty rest.
    dateTime = 0;
    rest.clear();
    // Uppercase to match the month table; the text handed back in rest is therefore uppercase as
    // well.
    std::string s = txt::UpperCase(StripQuotes(text));
    std::size_t digit = FirstDigit(s);
    if (digit == std::string::npos || digit + 1 == s.size())
        return;
    // Drops the weekday: "Tue, 9 Mar 2021 18:30:00 +0100" now starts with "9 MAR".
    s.erase(0, digit);

    std::string token, after;
    int day = 0, month = 0, year = 0;
    TakeToken(s, token, after);
    if (!ReadInt(token, day))
        return;
    // Looks anywhere after the day, trying the months in calendar order, so blanks or dashes
    // around the month do not matter.
    for (int m = 0; m < 12 && month == 0; ++m)
        if (after.find(kMonths[m]) != std::string::npos)
            month = m + 1;
    if (month == 0)
        return;
    digit = FirstDigit(after);
    if (digit == std::string::npos || digit + 1 == after.size())
        return;
    // The text is a view into after, so the remainder goes to s. In the example token becomes
    // "2021" and s "18:30:00 +0100".
    TakeToken(std::string_view(after).substr(digit), token, s);
    if (!ReadInt(token, year))
        return;
    double date = 0;
    if (!EncodeDate(year, month, day, date))
        return;

    TakeToken(s, token, after);
    if (!token.empty() && token.back() == ',')
        token.pop_back();
    double time = 0;
    if (!ReadTime(token, time))
        time = 0;
    // The whole part is the day number and the fraction the time, about 0.7708 for 18:30:00; rest
    // is "+0100".
    dateTime = date + time;
    rest = after;
}

void SaveStringsToFile(const ms::StringList &strings, const std::string &fileName)
{
    const std::string path = NativePath(fileName);
    // Binary mode keeps the C library from changing the CR LF written below on any system.
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw EFCreateError("Cannot create file \"" + fileName + "\". " + ErrnoText(errno));
    bool ok = true;
    for (const std::string &line : strings) {
        if (std::fwrite(line.data(), 1, line.size(), f) != line.size() ||
            std::fwrite("\r\n", 1, 2, f) != 2) {
            ok = false;
            break;
        }
    }
    // Saved before fclose, which may set errno itself.
    int err = ok ? 0 : errno;
    // The file is closed even after a failed write. Buffered bytes may reach the disk only now, so
    // a failure here counts as a write error too.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok)
        throw EWriteError("Cannot write file \"" + fileName + "\". " + ErrnoText(err));
}

std::string NativePath(std::string_view path)
{
    std::string s(path);
    for (char &c : s)
        if (c == '\\')
            c = '/';
    return s;
}

} // namespace ms
