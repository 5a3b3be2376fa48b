// The stored form of a message component: its published properties as a
// stream of named, tagged values. Each address list and the attachment list
// store one list property "Items", written only when the list is not empty:
// two strings per address (Name, then Address) and three values per
// attachment (FileName, ContentType, Encoding). Attachment bytes are not
// stored; reading a message ends by reloading them from their files.
#pragma once

#include "mail/msmsg.h"
#include "mail/msstreams.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ms {

// Writes values into a byte buffer.
class TStoreWriter {
public:
    void WritePropName(std::string_view name);
    void WriteListBegin();
    // Ends a list, and also the property list of an object.
    void WriteListEnd();
    void WriteString(std::string_view value);
    void WriteInteger(std::int64_t value);
    void WriteBoolean(bool value);
    void WriteIdent(std::string_view value);

    const std::string &Data() const { return data_; }

private:
    void WriteText(std::string_view text);
    std::string data_;
};

// Reads what TStoreWriter wrote. Every read raises EReadError when the next
// value is not of the kind asked for or the data ends early.
class TStoreReader {
public:
    explicit TStoreReader(std::string_view data) : data_(data) {}

    // True when the next value is the end marker of a list (or of the
    // properties of an object).
    bool EndOfList() const;
    std::string ReadPropName();
    void ReadListBegin();
    void ReadListEnd();
    std::string ReadString();
    std::int64_t ReadInteger();
    bool ReadBoolean();
    std::string ReadIdent();
    // Skips one value of any kind (lists included).
    void SkipValue();
    bool AtEnd() const { return pos_ >= data_.size(); }

private:
    std::uint8_t PeekTag() const;
    std::uint8_t ReadTag();
    std::string ReadText();
    std::string_view data_;
    std::size_t pos_ = 0;
};

// The "Items" property of the three list classes.
void WriteAddressItems(const TmsAddressList &list, TStoreWriter &writer);
// Empties list, then reads entries up to the list's end marker.
void ReadAddressItems(TmsAddressList &list, TStoreReader &reader);
void WriteAttachmentItems(const TmsAttList &list, TStoreWriter &writer);
// Empties list, then reads entries up to the list's end marker: FileName is
// set through SetFileName, then the stored ContentType and Encoding are
// written over the ones it chose.
void ReadAttachmentItems(TmsAttList &list, TStoreReader &reader);

// A message's published properties, defaults left out (ReturnReceipt is
// always written), closed by an end marker.
void WriteMessage(const TmsMessage &message, TStoreWriter &writer);
// Reads the properties WriteMessage wrote into message, then calls Loaded().
// Unknown properties are skipped.
void ReadMessage(TmsMessage &message, TStoreReader &reader);

} // namespace ms
