// The MIME type registered for a file-name extension.
//
// The system's table is the mime.types file (/etc/mime.types): one type per
// line followed by its extensions, "#" starting a comment. Tests install a
// fixed table instead.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ms {

class IMimeTypeSource {
public:
    virtual ~IMimeTypeSource() = default;
    // The type registered for extension (with its leading dot, e.g. ".txt";
    // letter case ignored); empty when none is registered.
    virtual std::string TypeOfExtension(std::string_view extension) const = 0;
};

// A fixed table of extension (with or without the dot) and type.
class TMimeTypeTable : public IMimeTypeSource {
public:
    TMimeTypeTable() = default;
    TMimeTypeTable(std::initializer_list<std::pair<std::string, std::string>> entries);
    // Registers type for extension; a later entry replaces an earlier one.
    void Add(std::string_view extension, std::string_view type);
    std::string TypeOfExtension(std::string_view extension) const override;

private:
    std::map<std::string, std::string> types_; // upper-cased extension, no dot
};

// The table read from a mime.types file. A missing or unreadable file gives
// an empty table. When an extension is listed more than once, its first
// listing holds.
class TMimeTypesFile : public IMimeTypeSource {
public:
    explicit TMimeTypesFile(const std::string &path = "/etc/mime.types");
    std::string TypeOfExtension(std::string_view extension) const override;
    // Reads the text of a mime.types file into table.
    static void Parse(std::string_view text, TMimeTypeTable &table);

private:
    TMimeTypeTable table_;
};

// The source ContentTypeOfFile uses: the system's mime.types unless another
// one was installed.
std::shared_ptr<const IMimeTypeSource> MimeTypeSource();
// Installs source (nullptr goes back to the system's table).
void SetMimeTypeSource(std::shared_ptr<const IMimeTypeSource> source);

} // namespace ms
