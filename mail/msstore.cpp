/*
 * Turns a mail message into a flat run of bytes and back. The writer appends to one growing
 * buffer, and the reader moves one position forward through its data. Each value starts with a
 * one-byte tag that says how to read what follows, while a property name is bare text without a
 * tag. WriteMessage puts out name and value pairs closed by an end tag; ReadMessage picks the
 * target by name, so the order of the pairs is free. Malformed or truncated input ends in
 * EReadError, which leaves whatever was already read in place.
 */
#include "mail/msstore.h"

namespace ms {

namespace {

// Value tags.
enum : std::uint8_t {
    // These numbers are stored in the data, so changing one makes earlier data unreadable. Zero as
    // the end mark also matters to ReadMessage, which tests for it where a property name may
    // begin.
    vaEnd = 0,
    vaList = 1,
    vaInt = 2,
    vaString = 3,
    vaIdent = 4,
    vaFalse = 5,
    vaTrue = 6,
};

// The position in each of these tables is the enum's numeric value: WriteMessage indexes with the
// enum and ReadMessage casts the index back. "ptHigh" is found at 2 and becomes TPriority 2, so
// the order here must follow the enums.
const char *const kEncodingNames[] = {"meMIME", "meUU"};
const char *const kCharSetNames[] = {"csUSASCII", "csISO8859"};
const char *const kPriorityNames[] = {"ptLow", "ptNormal", "ptHigh"};

template <std::size_t N>
int IdentIndex(const char *const (&names)[N], const std::string &ident)
{
    for (std::size_t i = 0; i < N; ++i)
        if (txt::SameText(ident, names[i]))
            return static_cast<int>(i);
    // An unknown identifier stops the load instead of falling back to a default.
    throw EReadError("Invalid property value " + ident);
}

// lines: a string list or the header lines.
template <class Lines>
void WriteStrings(const Lines &lines, TStoreWriter &writer)
{
    writer.WriteListBegin();
    for (const std::string_view line : lines)
        writer.WriteString(line);
    writer.WriteListEnd();
}

// Replaces the content of lines. The list is cleared before the first tag is checked, so a failed
// read loses the old lines.
void ReadStrings(ms::StringList &lines, TStoreReader &reader)
{
    lines.clear();
    reader.ReadListBegin();
    while (!reader.EndOfList())
        lines.push_back(reader.ReadString());
    reader.ReadListEnd();
}

} // namespace

// ---------------------------------------------------------------------------
void TStoreWriter::WriteText(std::string_view text)
{
    // The length goes first as four bytes, lowest byte first, whatever the machine's byte order.
    // WriteString("Hi") thus gives 03, then 02 00 00 00, then the two characters.
    std::uint32_t n = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i)
        data_ += static_cast<char>((n >> (8 * i)) & 0xFF);
    data_.append(text);
}

void TStoreWriter::WritePropName(std::string_view name) { WriteText(name); }
void TStoreWriter::WriteListBegin() { data_ += static_cast<char>(vaList); }
void TStoreWriter::WriteListEnd() { data_ += static_cast<char>(vaEnd); }

void TStoreWriter::WriteString(std::string_view value)
{
    data_ += static_cast<char>(vaString);
    WriteText(value);
}

void TStoreWriter::WriteInteger(std::int64_t value)
{
    data_ += static_cast<char>(vaInt);
    // Shifting the unsigned form keeps the two's complement bits of a negative number: -1 is
    // stored as eight FF bytes, and ReadInteger's cast back restores it.
    std::uint64_t v = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        data_ += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void TStoreWriter::WriteBoolean(bool value)
{
    data_ += static_cast<char>(value ? vaTrue : vaFalse);
}

void TStoreWriter::WriteIdent(std::string_view value)
{
    data_ += static_cast<char>(vaIdent);
    WriteText(value);
}

// ---------------------------------------------------------------------------
std::uint8_t TStoreReader::PeekTag() const
{
    if (pos_ >= data_.size())
        throw EReadError("Stream read error");
    return static_cast<std::uint8_t>(data_[pos_]);
}

// At the end of the data PeekTag throws before the position moves. The typed readers below consume
// the tag before judging it, so after a wrong tag the position is already past it.
std::uint8_t TStoreReader::ReadTag()
{
    std::uint8_t tag = PeekTag();
    ++pos_;
    return tag;
}

std::string TStoreReader::ReadText()
{
    if (data_.size() - pos_ < 4)
        throw EReadError("Stream read error");
    std::uint32_t n = 0;
    // The inner cast to an unsigned byte is needed where char is signed: a length byte of C8 (200)
    // would otherwise extend to FFFFFFC8 and spoil the upper bytes.
    for (int i = 0; i < 4; ++i)
        n |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(data_[pos_ + i])) << (8 * i);
    pos_ += 4;
    // Compares with what remains rather than adding n to pos_, so a huge stored length cannot wrap
    // around and pass. pos_ never exceeds the size, which keeps the subtraction valid.
    if (data_.size() - pos_ < n)
        throw EReadError("Stream read error");
    std::string text(data_.substr(pos_, n));
    pos_ += n;
    return text;
}

bool TStoreReader::EndOfList() const { return PeekTag() == vaEnd; }

std::string TStoreReader::ReadPropName() { return ReadText(); }

void TStoreReader::ReadListBegin()
{
    if (ReadTag() != vaList)
        throw EReadError("Invalid property value");
}

void TStoreReader::ReadListEnd()
{
    if (ReadTag() != vaEnd)
        throw EReadError("Invalid property value");
}

std::string TStoreReader::ReadString()
{
    if (ReadTag() != vaString)
        throw EReadError("Invalid property value");
    return ReadText();
}

std::int64_t TStoreReader::ReadInteger()
{
    // The order of the two tests matters: ReadTag has moved past the tag when the remaining bytes
    // are counted, so the eight are those of the number alone.
    if (ReadTag() != vaInt || data_.size() - pos_ < 8)
        throw EReadError("Invalid property value");
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(data_[pos_ + i])) << (8 * i);
    pos_ += 8;
    return static_cast<std::int64_t>(v);
}

bool TStoreReader::ReadBoolean()
{
    std::uint8_t tag = ReadTag();
    if (tag != vaTrue && tag != vaFalse)
        throw EReadError("Invalid property value");
    return tag == vaTrue;
}

std::string TStoreReader::ReadIdent()
{
    if (ReadTag() != vaIdent)
        throw EReadError("Invalid property value");
    return ReadText();
}

// Steps over one whole value of any type, calling itself for the elements of a list. The tag is
// only peeked at, because the reader chosen for it consumes the tag itself. An end tag here means
// a value is absent and is rejected.
void TStoreReader::SkipValue()
{
    switch (PeekTag()) {
    case vaList:
        ReadListBegin();
        while (!EndOfList())
            SkipValue();
        ReadListEnd();
        break;
    case vaInt: ReadInteger(); break;
    case vaString: ReadString(); break;
    case vaIdent: ReadIdent(); break;
    case vaFalse:
    case vaTrue: ReadBoolean(); break;
    default: throw EReadError("Invalid property value");
    }
}

// ---------------------------------------------------------------------------
void WriteAddressItems(const TmsAddressList &list, TStoreWriter &writer)
{
    // Items have no marks between them: two addresses are four strings in a row, name before
    // address. ReadAddressItems depends on exactly this order.
    writer.WriteListBegin();
    for (int i = 0; i < list.GetCount(); ++i) {
        writer.WriteString(list[i].Name());
        writer.WriteString(list[i].Address());
    }
    writer.WriteListEnd();
}

void ReadAddressItems(TmsAddressList &list, TStoreReader &reader)
{
    list.Clear();
    reader.ReadListBegin();
    // The end is looked for only between pairs, so a list with an odd number of strings fails in
    // ReadString when it meets the end tag.
    while (!reader.EndOfList()) {
        auto item = std::make_unique<TmsMailAddress>();
        item->SetName(reader.ReadString());
        item->SetAddress(reader.ReadString());
        // The list receives the item only once both strings are read; if a read throws earlier,
        // the unique_ptr frees the half-filled item.
        list.Add(std::move(item));
    }
    reader.ReadListEnd();
}

void WriteAttachmentItems(const TmsAttList &list, TStoreWriter &writer)
{
    writer.WriteListBegin();
    for (int i = 0; i < list.GetCount(); ++i) {
        writer.WriteString(list[i].FileName());
        writer.WriteString(list[i].ContentType());
        // Each attachment takes three values, file name, content type and encoding, and
        // ReadAttachmentItems must take them in the same order.
        writer.WriteInteger(list[i].Encoding());
    }
    writer.WriteListEnd();
}

void ReadAttachmentItems(TmsAttList &list, TStoreReader &reader)
{
    list.Clear();
    reader.ReadListBegin();
    while (!reader.EndOfList()) {
        auto item = std::make_unique<TmsAttItem>();
        item->SetFileName(reader.ReadString());
        item->SetContentType(reader.ReadString());
        item->SetEncoding(static_cast<std::uint8_t>(reader.ReadInteger()));
        list.Add(std::move(item));
    }
    reader.ReadListEnd();
}

// ---------------------------------------------------------------------------
void WriteMessage(const TmsMessage &m, TStoreWriter &w)
{
    // Empty or default properties are left out, while ContentType and ReturnReceipt are always
    // written. ReadMessage resets nothing for an absent name, so the message being filled should
    // start with its defaults.
    if (m.Attachments().GetCount() > 0) {
        w.WritePropName("Attachments.Items");
        WriteAttachmentItems(m.Attachments(), w);
    }
    w.WritePropName("ContentType");
    w.WriteString(m.ContentType());
    if (m.Encoding() != meMIME) {
        w.WritePropName("Encoding");
        w.WriteIdent(kEncodingNames[m.Encoding()]);
    }
    if (!m.Sender().Name().empty()) {
        w.WritePropName("Sender.Name");
        w.WriteString(m.Sender().Name());
    }
    if (!m.Sender().Address().empty()) {
        w.WritePropName("Sender.Address");
        w.WriteString(m.Sender().Address());
    }
    if (!m.Subject().empty()) {
        w.WritePropName("Subject");
        w.WriteString(m.Subject());
    }
    if (m.CharSet() != csUSASCII) {
        w.WritePropName("CharSet");
        w.WriteIdent(kCharSetNames[m.CharSet()]);
    }
    if (!m.Headers().empty()) {
        w.WritePropName("Headers.Strings");
        WriteStrings(m.Headers(), w);
    }
    if (!m.Body().empty()) {
        w.WritePropName("Body.Strings");
        WriteStrings(m.Body(), w);
    }
    if (m.Recipients().GetCount() > 0) {
        w.WritePropName("Recipients.Items");
        WriteAddressItems(m.Recipients(), w);
    }
    w.WritePropName("ReturnReceipt");
    w.WriteBoolean(m.ReturnReceipt());
    if (m.Priority() != ptNormal) {
        w.WritePropName("Priority");
        w.WriteIdent(kPriorityNames[m.Priority()]);
    }
    if (m.CC().GetCount() > 0) {
        w.WritePropName("CC.Items");
        WriteAddressItems(m.CC(), w);
    }
    if (m.BCC().GetCount() > 0) {
        w.WritePropName("BCC.Items");
        WriteAddressItems(m.BCC(), w);
    }
    // Closes the run of properties. It has no matching WriteListBegin, since a message starts
    // directly with its first property name.
    w.WriteListEnd();
}

void ReadMessage(TmsMessage &m, TStoreReader &r)
{
    // This peeks at the low byte of the next name's length, not at a tag. "Subject" begins with 7,
    // so it is not taken for the end; an empty name, or one whose length is a multiple of 256,
    // would be.
    while (!r.EndOfList()) {
        const std::string name = r.ReadPropName();
        if (name == "Attachments.Items")
            ReadAttachmentItems(m.Attachments(), r);
        else if (name == "ContentType")
            m.SetContentType(r.ReadString());
        else if (name == "Encoding")
            m.SetEncoding(static_cast<TMsgEncoding>(IdentIndex(kEncodingNames, r.ReadIdent())));
        else if (name == "Sender.Address")
            m.Sender().SetAddress(r.ReadString());
        else if (name == "Sender.Name")
            m.Sender().SetName(r.ReadString());
        else if (name == "Subject")
            m.SetSubject(r.ReadString());
        else if (name == "CharSet")
            m.SetCharSet(static_cast<TCharSet>(IdentIndex(kCharSetNames, r.ReadIdent())));
        else if (name == "Headers.Strings") {
            // Read into a separate list first, so the message keeps its old headers if the read
            // fails.
            ms::StringList lines;
            ReadStrings(lines, r);
            m.Headers() = std::move(lines);
        }
        else if (name == "Body.Strings")
            ReadStrings(m.Body(), r);
        else if (name == "Recipients.Items")
            ReadAddressItems(m.Recipients(), r);
        else if (name == "ReturnReceipt")
            m.SetReturnReceipt(r.ReadBoolean());
        else if (name == "Priority")
            m.SetPriority(static_cast<TPriority>(IdentIndex(kPriorityNames, r.ReadIdent())));
        else if (name == "CC.Items")
            ReadAddressItems(m.CC(), r);
        else if (name == "BCC.Items")
            ReadAddressItems(m.BCC(), r);
        else
            r.SkipValue();
    }
    r.ReadListEnd();
    // Called only after the end tag has been consumed, when all stored properties are set; a
    // failed read never gets here.
    m.Loaded();
}

} // namespace ms
