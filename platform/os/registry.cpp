/*
 * Stores named text values under keys in a single text file, which is read afresh for every call
 * and rewritten whole after a change. Read, Write and Remove each load the file into a list of
 * keys and compare canonical paths without regard to letter case. Write and Remove then hand the
 * changed list to SaveFile. Escape and Unescape keep the line format intact, whatever bytes a name
 * or value holds. The object itself keeps only the file name.
 */
#include "platform/os/registry.h"

#include "platform/os/filebytes.h"
#include "platform/os/paths.h"
#include "platform/text/ascii.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace os {

namespace {

struct Value {
    std::string name, value;
};
// The path is unescaped and in CanonicalKey form. LoadFile and Write both search before adding, so
// no two keys in a list differ only by letter case.
struct Key {
    std::string path;
    std::vector<Value> values;
};

// "\Software\\X\" -> "Software\X"
std::string CanonicalKey(std::string_view key)
{
    std::string out;
    for (char c : key) {
        if (c == '/')
            c = '\\';
        // Leading and doubled separators are dropped here, a closing one below. A key made only of
        // separators becomes empty.
        if (c == '\\' && (out.empty() || out.back() == '\\'))
            continue;
        out += c;
    }
    while (!out.empty() && out.back() == '\\')
        out.pop_back();
    return out;
}

std::string Escape(std::string_view s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps bytes from 128 up out of the "below 32" test, so they pass
    // unchanged. Line ends and the characters that carry the format are written as hex: "a=b"
    // becomes "a\x3Db".
    for (unsigned char c : s) {
        if (c < 32 || c == '\\' || c == '=' || c == '[' || c == ']') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

bool Unescape(std::string_view s, std::string &out)
{
    out.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        // An escape is four characters long, so three more must follow the backslash. A cut or
        // unknown escape makes the whole text invalid.
        if (i + 3 >= s.size() || s[i + 1] != 'x')
            return false;
        int h = txt::HexDigitValue(s[i + 2]), l = txt::HexDigitValue(s[i + 3]);
        if (h < 0 || l < 0)
            return false;
        out += char(h * 16 + l);
        // With the loop's own step this moves past all four characters.
        i += 3;
    }
    return true;
}

bool LoadFile(const std::string &file, std::vector<Key> &keys)
{
    keys.clear();
    FILE *f = std::fopen(file.c_str(), "rb");
    // A missing file is an empty store, not a failure; this lets the first Write create it.
    if (!f)
        return errno == ENOENT;
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    // fread returns 0 at the end and on an error alike, so ferror must be asked before the file is
    // closed.
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok)
        return false;

    // Points into keys, whose elements may move when one is added; it is therefore set again after
    // each push_back.
    Key *cur = nullptr;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        // SaveFile ends lines with CR and LF; lines ending in LF alone are read too.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        // A lone "[" fails the second test, so the length minus 2 below cannot wrap around.
        if (line.front() == '[' && line.back() == ']') {
            std::string path;
            if (!Unescape(line.substr(1, line.size() - 2), path)) {
                // Without a current key, the lines under an unreadable heading are skipped instead
                // of joining the key before it.
                cur = nullptr;
                continue;
            }
            path = CanonicalKey(path);
            // A repeated heading continues the key already in the list.
            cur = nullptr;
            for (Key &k : keys)
                if (txt::SameText(k.path, path))
                    cur = &k;
            if (!cur) {
                keys.push_back({path, {}});
                cur = &keys.back();
            }
            continue;
        }
        // Escape leaves no bare "=" in a name, so the first one is the divider: "a\x3Db=c" gives
        // the name "a=b" and the value "c".
        std::size_t eq = line.find('=');
        if (!cur || eq == std::string_view::npos)
            continue;
        Value v;
        // A line that cannot be decoded is left out of the list, and so also out of the next save.
        if (!Unescape(line.substr(0, eq), v.name) || !Unescape(line.substr(eq + 1), v.value))
            continue;
        bool seen = false;
        for (const Value &old : cur->values)
            seen = seen || txt::SameText(old.name, v.name);
        if (!seen) // the first of several spellings wins
            cur->values.push_back(std::move(v));
    }
    return true;
}

bool SaveFile(const std::string &file, const std::vector<Key> &keys)
{
    std::string text;
    for (const Key &k : keys) {
        // A key without values is not written, so removing its last value drops the key from the
        // file.
        if (k.values.empty())
            continue;
        text.append("[").append(Escape(k.path)).append("]\r\n");
        for (const Value &v : k.values)
            text += Escape(v.name) + "=" + Escape(v.value) + "\r\n";
        text += "\r\n";
    }
    std::size_t slash = file.rfind('/');
    // A file name without a slash lies in the current folder.
    std::string dir = slash == std::string::npos ? std::string(".") : file.substr(0, slash);
    try {
        // The owner-only mode applies to folders made here; existing ones keep theirs.
        CreateDirTree(dir, 0700);
    } catch (...) {
        return false;
    }
    try {
        WriteFileAtomically(file, text, 0600);
    } catch (const EFileError &) {
        return false;
    }
    return true;
}

} // namespace

RegistryStore::RegistryStore(std::string file) : file_(std::move(file)) {}

RegistryStore RegistryStore::ForUser() { return RegistryStore(ConfigFolder() + "registry"); }

// An unreadable file, an unknown key and an unknown name all give nullopt; a stored empty value
// gives an empty string.
std::optional<std::string> RegistryStore::Read(std::string_view key, std::string_view name) const
{
    std::vector<Key> keys;
    if (!LoadFile(file_, keys))
        return std::nullopt;
    std::string path = CanonicalKey(key);
    for (const Key &k : keys) {
        if (!txt::SameText(k.path, path))
            continue;
        for (const Value &v : k.values)
            if (txt::SameText(v.name, name))
                return v.value;
    }
    return std::nullopt;
}

bool RegistryStore::Write(std::string_view key, std::string_view name, std::string_view value) const
{
    std::vector<Key> keys;
    if (!LoadFile(file_, keys))
        return false; // an unreadable store is never overwritten
    std::string path = CanonicalKey(key);
    // A key such as "\\" is empty in canonical form and is refused before anything is written.
    if (path.empty())
        return false;
    Key *cur = nullptr;
    for (Key &k : keys)
        if (txt::SameText(k.path, path))
            cur = &k;
    if (!cur) {
        keys.push_back({path, {}});
        cur = &keys.back();
    }
    Value *val = nullptr;
    for (Value &v : cur->values)
        if (txt::SameText(v.name, name))
            val = &v;
    // An existing entry keeps the spelling of its name; only the value is replaced.
    if (val)
        val->value = std::string(value);
    else
        cur->values.push_back({std::string(name), std::string(value)});
    return SaveFile(file_, keys);
}

bool RegistryStore::Remove(std::string_view key, std::string_view name) const
{
    std::vector<Key> keys;
    if (!LoadFile(file_, keys))
        return false;
    std::string path = CanonicalKey(key);
    bool changed = false;
    for (Key &k : keys) {
        if (!txt::SameText(k.path, path))
            continue;
        for (auto it = k.values.begin(); it != k.values.end();) {
            if (txt::SameText(it->name, name)) {
                // erase returns the entry after the removed one, so the iterator advances by
                // itself only when an entry is kept.
                it = k.values.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
    }
    // Removing something absent succeeds without writing, so it neither creates nor touches the
    // file.
    return !changed || SaveFile(file_, keys);
}

} // namespace os
