// The per-user registry store: text values under named keys, kept in one
// file, by default ConfigFolder() + "registry". Key and value names are
// compared without regard to ASCII case; the spelling first written is kept.
// A key is a path such as "Software\Fenwhistle\Tarrow\Main" (a leading
// backslash and doubled separators do not count).
//
// Nothing is cached: every call reads the file, and every write rewrites it
// through a temporary file in the same folder that is renamed over the old
// one. The file and its folder are created owner-only.
//
// File format, one entry a line, CR LF or LF:
//   [key path]
//   name=value
// Bytes below 32, "\", "=", "[" and "]" in names and values are written as
// "\xHH"; anything the reader does not understand is skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace os {

class RegistryStore {
public:
    // The store in the given file.
    explicit RegistryStore(std::string file);
    // The current user's store.
    static RegistryStore ForUser();

    const std::string &File() const { return file_; }

    // The value, or nothing when the file, key or value is missing or
    // unreadable. Never throws.
    std::optional<std::string> Read(std::string_view key, std::string_view name) const;
    // Creates the key when missing and stores the value. False when the store
    // cannot be written (nothing is changed then). Never throws.
    bool Write(std::string_view key, std::string_view name, std::string_view value) const;
    // Removes a value; true when it is gone afterwards.
    bool Remove(std::string_view key, std::string_view name) const;

private:
    std::string file_;
};

} // namespace os
