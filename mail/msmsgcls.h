// Parts of a mail message: addresses, address lists, attachments, header
// lines, and the small routines that read and edit header lines and
// addresses.
//
// Every text is a byte string; the short text fields hold at most 255
// characters (longer values are cut, never refused).
#pragma once

#include "mail/msstreams.h"
#include "mail/msutils.h"

#include <cstdint>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ms {

// How a message is written (stored as one byte; the names are part of the
// stored form).
enum TMsgEncoding : std::uint8_t {
    meMIME = 0, // MIME message
    meUU = 1,   // plain text with uuencoded attachments
};

enum TCharSet : std::uint8_t {
    csUSASCII = 0, // body written as us-ascii
    csISO8859 = 1, // body written as iso-8859-1 in quoted-printable
};

enum TPriority : std::uint8_t {
    ptLow = 0,
    ptNormal = 1,
    ptHigh = 2,
};

// Transfer encoding of one attachment.
enum : std::uint8_t {
    aeRaw = 0,             // raw 7-bit text
    aeBase64 = 1,          // Base64
    aeQuotedPrintable = 2, // quoted-printable
};

// ---------------------------------------------------------------------------
// One mail address: display name and bare address.
class TmsMailAddress {
public:
    TmsMailAddress() = default;
    // Note the argument order: address first, as AddAddress takes them.
    TmsMailAddress(std::string_view address, std::string_view name);

    const std::string &Name() const { return name_; }
    const std::string &Address() const { return address_; }
    void SetName(std::string_view value) { name_ = ms::Cut255(value); }
    void SetAddress(std::string_view value) { address_ = ms::Cut255(value); }

    // Copies Name and Address.
    void Assign(const TmsMailAddress &source);
    // Empties Name and Address.
    void Clear();
    // Lets the user edit the address in the address dialog. Returns true
    // when the dialog closed with OK (the address then holds the edited
    // values). Without an installed editor nothing happens and the result is
    // false. The Qt dialog installs itself with InstallMailAddressEditor().
    bool Edit();

    // The editor Edit() uses; nullptr removes it.
    using EditorFunc = bool (*)(TmsMailAddress &address);
    static void SetEditor(EditorFunc editor);

private:
    std::string name_;
    std::string address_;
};

// ---------------------------------------------------------------------------
// An ordered list that owns its addresses.
class TmsAddressList {
public:
    TmsAddressList() = default;
    TmsAddressList(const TmsAddressList &other) { Assign(other); }
    TmsAddressList &operator=(const TmsAddressList &other)
    {
        Assign(other);
        return *this;
    }

    int GetCount() const { return static_cast<int>(items_.size()); }
    // Raises EListError for an index outside the list.
    TmsMailAddress &GetItem(int index);
    const TmsMailAddress &GetItem(int index) const;
    TmsMailAddress &operator[](int index) { return GetItem(index); }
    const TmsMailAddress &operator[](int index) const { return GetItem(index); }

    // Appends an existing address; the list owns it from then on.
    TmsMailAddress &Add(std::unique_ptr<TmsMailAddress> item);
    // Appends a new address (each text cut to 255 characters).
    TmsMailAddress &AddAddress(std::string_view address, std::string_view name);
    // Frees every address and empties the list.
    void Clear();
    // Empties this list, then appends a copy of each source address.
    void Assign(const TmsAddressList &source);

private:
    std::vector<std::unique_ptr<TmsMailAddress>> items_;
};

// ---------------------------------------------------------------------------
// One attachment: a named block of bytes with a content type and a transfer
// encoding.
class TmsAttItem {
public:
    TmsAttItem() = default;
    TmsAttItem(const TmsAttItem &other) { Assign(other); }
    TmsAttItem &operator=(const TmsAttItem &other)
    {
        Assign(other);
        return *this;
    }

    // The attachment's bytes.
    TMemoryStream &Data() { return data_; }
    const TMemoryStream &Data() const { return data_; }

    const std::string &FileName() const { return fileName_; }
    // Sets FileName (cut to 255 characters); a non-empty name also chooses
    // ContentType from the name's extension and Encoding from that type.
    void SetFileName(std::string_view value);

    const std::string &ContentType() const { return contentType_; }
    void SetContentType(std::string_view value) { contentType_ = ms::Cut255(value); }

    std::uint8_t Encoding() const { return encoding_; }
    void SetEncoding(std::uint8_t value) { encoding_ = value; }

    // Copies the bytes, ContentType, Encoding and FileName.
    void Assign(const TmsAttItem &source);

private:
    TMemoryStream data_;
    std::string fileName_;
    std::string contentType_;
    std::uint8_t encoding_ = aeRaw;
};

// ---------------------------------------------------------------------------
// An ordered list that owns its attachments.
class TmsAttList {
public:
    TmsAttList() = default;
    TmsAttList(const TmsAttList &other) { Assign(other); }
    TmsAttList &operator=(const TmsAttList &other)
    {
        Assign(other);
        return *this;
    }

    int GetCount() const { return static_cast<int>(items_.size()); }
    // Raises EListError for an index outside the list.
    TmsAttItem &GetItem(int index);
    const TmsAttItem &GetItem(int index) const;
    TmsAttItem &operator[](int index) { return GetItem(index); }
    const TmsAttItem &operator[](int index) const { return GetItem(index); }

    // Appends an existing item; the list owns it from then on.
    TmsAttItem &Add(std::unique_ptr<TmsAttItem> item);
    // Attaches the file at path: FileName is the path as given (cut to 255
    // characters, type and encoding chosen from it), Data the whole file.
    // Raises EFOpenError (or EReadError) when the file cannot be read;
    // nothing is added then.
    TmsAttItem &AddFile(std::string_view path);
    // Frees every item and empties the list.
    void Clear();
    // Empties this list, then appends a copy of each source item.
    void Assign(const TmsAttList &source);

private:
    std::vector<std::unique_ptr<TmsAttItem>> items_;
};

// ---------------------------------------------------------------------------
// The raw header lines of a message, one line per entry; a folded field
// occupies several entries, its continuation lines keeping their leading
// blanks.
//
// One rule tells where a field ends, for every reader of the lines (field
// values, address lists, the unfolded lines): a field goes on over every
// following line that begins with a blank or a tab, whatever that line
// holds, and over a line that holds no colon at all; the first other line
// begins the next field.
//
// It behaves as a list of strings. Lines read from a mail text are kept as
// one copy of the header block and the places of the lines in it; reading
// them (the const accessors, the field lookups) works on string views, and
// the lines become strings of their own only when one is handed out for
// changing (the non-const accessors). Adding, removing and deleting fields
// work on either form.
class TmsHeaders {
public:
    // Where a line lies in the block: offset and length.
    struct Span {
        std::size_t offset;
        std::size_t length;
    };

    // Walks the lines as string views.
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() = default;
        const_iterator(const TmsHeaders *owner, std::size_t index) : owner_(owner), index_(index)
        {}
        std::string_view operator*() const { return owner_->Line(index_); }
        std::string_view operator[](difference_type n) const
        {
            return owner_->Line(index_ + static_cast<std::size_t>(n));
        }
        const_iterator &operator++()
        {
            ++index_;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator old = *this;
            ++index_;
            return old;
        }
        const_iterator &operator--()
        {
            --index_;
            return *this;
        }
        const_iterator operator--(int)
        {
            const_iterator old = *this;
            --index_;
            return old;
        }
        const_iterator &operator+=(difference_type n)
        {
            index_ += static_cast<std::size_t>(n);
            return *this;
        }
        const_iterator &operator-=(difference_type n)
        {
            index_ -= static_cast<std::size_t>(n);
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b)
        {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b)
        {
            return a.index_ == b.index_;
        }
        friend auto operator<=>(const const_iterator &a, const const_iterator &b)
        {
            return a.index_ <=> b.index_;
        }

    private:
        const TmsHeaders *owner_ = nullptr;
        std::size_t index_ = 0;
    };

    using value_type = std::string;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using iterator = ms::StringList::iterator;

    TmsHeaders() = default;
    TmsHeaders(std::initializer_list<std::string> lines) : lines_(lines) {}
    TmsHeaders(const ms::StringList &lines) : lines_(lines) {}
    TmsHeaders(ms::StringList &&lines) : lines_(std::move(lines)) {}
    TmsHeaders &operator=(const ms::StringList &lines);
    TmsHeaders &operator=(ms::StringList &&lines);
    TmsHeaders &operator=(std::initializer_list<std::string> lines);

    // Replaces the lines by the lines of block at the given places (one
    // copy of the block is kept).
    void AssignBlock(std::string_view block, const std::vector<Span> &spans);
    void AssignBlock(std::string &&block, std::vector<Span> &&spans);
    // Gives back what the block holds beyond the end of its last line (a
    // body line removed by StripTopBody, say).
    void ShrinkToFit();
    // About the memory the lines take: their bytes and their places.
    std::size_t HeldBytes() const;

    std::size_t size() const { return packed_ ? spans_.size() : lines_.size(); }
    bool empty() const { return size() == 0; }
    // Line index (no bounds check, as for a vector).
    std::string_view Line(std::size_t index) const
    {
        if (packed_) {
            const Span &s = spans_[index];
            return std::string_view(block_).substr(s.offset, s.length);
        }
        return lines_[index];
    }
    std::string_view operator[](std::size_t index) const { return Line(index); }
    std::string_view front() const { return Line(0); }
    std::string_view back() const { return Line(size() - 1); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    // Lines for changing: the lines become strings of their own first.
    std::string &operator[](std::size_t index) { return Own()[index]; }
    std::string &front() { return Own().front(); }
    std::string &back() { return Own().back(); }
    iterator begin() { return Own().begin(); }
    iterator end() { return Own().end(); }

    void push_back(std::string_view line);
    void emplace_back(std::string_view line) { push_back(line); }
    void pop_back();
    void clear();
    // Removes count lines from index on.
    void Erase(std::size_t index, std::size_t count = 1);
    iterator erase(iterator where) { return lines_.erase(where); }
    iterator erase(iterator first, iterator last) { return lines_.erase(first, last); }
    void swap(TmsHeaders &other) noexcept;
    // A copy of the lines as a string list.
    ms::StringList Lines() const;

    friend bool operator==(const TmsHeaders &a, const TmsHeaders &b);
    friend bool operator==(const TmsHeaders &a, const ms::StringList &b);

    // Whether line continues the field of the lines before it: it begins
    // with a blank or a tab, or it holds no colon.
    static bool IsContinuation(std::string_view line);
    // The index of the first line after the field that begins at index (its
    // continuation lines passed over); size() at the end.
    std::size_t FieldEnd(std::size_t index) const;
    // The lines with every folded line joined to the line before it as it
    // stands (only the line break goes): one entry per field, except that a
    // continuation without a leading blank stays an entry of its own.
    ms::StringList Unfolded() const;

    // The decoded value of the first field called name (given with or
    // without the colon); empty when there is none. At most 255 characters
    // are decoded. The field's continuation lines are joined, trimmed, with
    // one blank.
    std::string GetFieldValue(std::string_view name) const;
    // For each of count names (at most 32), the index of the line where
    // GetFieldValue finds that field, or size() when there is none; one pass
    // over the lines for all of them. The last prefixes names are taken as
    // GetFieldAddresses takes them: the first line that begins with the
    // name, no colon appended.
    void FindFields(const std::string_view *names, std::size_t count, std::size_t *index,
                    std::size_t prefixes = 0) const;
    // The decoded value of the field whose first line is at index, as
    // GetFieldValue gives it; empty for an index at or beyond size().
    std::string FieldValueAt(std::size_t index) const;
    // Empties list, then adds the single addresses of every field whose line
    // begins with name (no colon appended: "TO" also matches "Topic:"). The
    // field line and its folded lines are split as one text at every comma
    // outside double quotes; a continuation without a leading blank is
    // split on its own at every comma.
    void GetFieldAddresses(std::string_view name, ms::StringList &list) const;
    // The same, reading from line from on: no line before it may begin
    // with name (FindFields tells where the first one is).
    void GetFieldAddresses(std::string_view name, ms::StringList &list, std::size_t from) const;
    // Deletes the first field called name with its continuation lines.
    void DeleteField(std::string_view name);
    // Removes the body line that follows the headers in the answer to a TOP
    // command for one body line (and the blank lines before it).
    void StripTopBody();

private:
    // The lines as strings of their own (read from the block first).
    ms::StringList &Own();

    bool packed_ = false;        // the lines are spans_ of block_, else lines_
    std::string block_;          // the header block the spans point into
    std::vector<Span> spans_;    // the places of the lines in block_
    ms::StringList lines_;       // the lines, when not packed
};

// ---------------------------------------------------------------------------
// Free routines.

// The text trimmed, then leading and trailing double quotes removed.
std::string StripQuotes(std::string_view text);
// The value of parameter name (given without "=") in the field value text;
// empty when absent. The name may be found inside a longer word. A value in
// the extended form name*=charset'language'text (RFC 2231, one piece) comes
// back decoded, as UTF-8.
std::string GetHeaderParam(std::string_view name, std::string_view text);
// path with a backslash appended, unless it is empty or already ends with one.
std::string AddBackSlash(std::string_view path);
// Fills address from one address text: Name <Address>, Address (Name) or a
// bare address.
void ParseMailAddress(std::string_view text, TmsMailAddress &address);
// The media type at the start of a Content-Type value.
std::string GetFirstWord(std::string_view text);
// The name part of a file name: everything after its last backslash, slash
// or colon.
std::string ExtractNamePart(std::string_view fileName);
// The name under which an attachment is saved into a folder: the name part
// of fileName, or "att." followed by index when that part is unusable (empty,
// "." or "..", a control character, or a device name such as CON, NUL, COM1
// or LPT1, also with an extension), so a file always lands inside the folder.
std::string SafeAttachmentName(std::string_view fileName, int index);
// The MIME type registered for the file's extension (see msmimetypes.h);
// "application/octet-stream" when none is registered.
std::string ContentTypeOfFile(std::string_view fileName);
// Reads the value of a Date field. dateTime becomes the date and time as
// written (no zone applied; two-digit years stay below 100) and rest the text
// after the time (normally the zone). Any failure gives 0 and an empty rest;
// a time that cannot be read only makes the time midnight. Never raises.
void ParseMailDate(std::string_view text, double &dateTime, std::string &rest);
// Creates or replaces the file and writes every line followed by CR LF.
// Raises EFCreateError when the file cannot be created and EWriteError when
// it cannot be written or closed.
void SaveStringsToFile(const ms::StringList &strings, const std::string &fileName);

// A file path as this system writes it (backslashes) in the form the file
// system takes: every backslash becomes a slash.
std::string NativePath(std::string_view path);

} // namespace ms
