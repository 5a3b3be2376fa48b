// Settings files of the usual section/key form ("TARROW.INI" and friends).
//
// Every call reads the file afresh and every write rewrites it at once, so
// two objects on the same file never disagree and nothing waits in memory:
//
// - A line whose first non-blank character is "[" opens a section; its name
//   is the text up to "]", trimmed. A line "key=value" inside a section is an
//   entry; key and value are trimmed of blanks and tabs, and a value wrapped
//   in a matching pair of double or single quotes loses them on reading.
//   Lines starting with ";" and any other line are kept as they stand.
// - Section and key names are compared without regard to ASCII case; the
//   first matching section and, inside it, the first matching key win.
// - A missing file, section or key reads as the caller's default.
// - Writing replaces the value of an existing key in place and keeps every
//   other line, comments included; a new key goes after the last entry of
//   its section, a new section at the end of the file. The file is written
//   with CR LF line ends to a temporary file in the same folder, flushed to
//   disk and renamed over the old one, so a crash leaves the old or the new
//   file, never half of one. A missing file is created by the first write.
// - A value is written up to its first CR, LF or NUL: one setting is one
//   line, whatever text a dialog hands in.
#pragma once

#include "platform/os/oserror.h"
#include "platform/os/paths.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace os {

// Reads a whole number the way settings and registry values are read: an
// optional sign and decimal digits, or hexadecimal digits after "0x"
// (either case). Hexadecimal takes up to 32 bits, so "0xFFFFFFFF" is -1.
// Anything else, or a value out of range, fails.
bool TextToInt(std::string_view text, std::int32_t &value);

class IniFile {
public:
    explicit IniFile(std::string fileName);

    const std::string &FileName() const { return fileName_; }

    std::string ReadString(std::string_view section, std::string_view ident,
                           std::string_view defaultValue) const;
    // Decimal or "0x" hexadecimal; text that is no number gives the default.
    std::int32_t ReadInteger(std::string_view section, std::string_view ident,
                             std::int32_t defaultValue) const;
    // An integer that is True when not 0.
    bool ReadBool(std::string_view section, std::string_view ident, bool defaultValue) const;

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view ident) const;

    // Throw EIniFileError when the file cannot be written, or when the
    // section or key name could not be read back (empty, holding a line
    // break, "]" in a section name, "=" in a key name).
    void WriteString(std::string_view section, std::string_view ident, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view ident, std::int32_t value);
    // Stored as "1" or "0".
    void WriteBool(std::string_view section, std::string_view ident, bool value);

private:
    std::string fileName_;
};

} // namespace os
