// Settings files: see inifile.h for the rules.
#include "platform/os/inifile.h"

#include "platform/os/filebytes.h"

#include "platform/text/ascii.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace os {

namespace {

std::string_view TrimBlanks(std::string_view s)
{
    // Only blanks and tabs count; the result is a view into the caller's text and lives no longer
    // than it.
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// A line ends at CR LF, LF or a lone CR; a final line break gives no empty
// last line.
std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(text, start, i - start);
            // Steps over the LF of a CR LF pair so that it does not end a second, empty line:
            // "a\r\n\r\nb" gives "a", "" and "b".
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < text.size())
        lines.emplace_back(text, start);
    return lines;
}

// The file's text; nullopt when it does not exist or cannot be read.
std::optional<std::string> LoadFile(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    // An empty file gives an empty string, not nullopt, so WriteString can tell it from a file it
    // failed to load.
    return ss.str();
}

// What a line of the file is.
enum class LineKind { Other, Section, Entry };

// Both views point into the line given to ParseLine, so that string must stay alive and unchanged
// while they are in use.
struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string_view name;  // section or key name, trimmed
    std::string_view value; // entry value, trimmed (quotes kept)
};

ParsedLine ParseLine(std::string_view line)
{
    ParsedLine p;
    std::string_view t = TrimBlanks(line);
    if (t.empty() || t.front() == ';')
        return p;
    if (t.front() == '[') {
        std::size_t close = t.find(']');
        p.kind = LineKind::Section;
        // Text after "]" is ignored, and a header without "]" takes the rest of the line: "[ Main
        // ] x" and "[Main" both give "Main".
        p.name = TrimBlanks(
            t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        return p;
    }
    // The first "=" divides the line, so a value may hold more of them: "a=b=c" is key "a" with
    // value "b=c".
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return p;
    p.kind = LineKind::Entry;
    p.name = TrimBlanks(t.substr(0, eq));
    p.value = TrimBlanks(t.substr(eq + 1));
    return p;
}

// Holds line indices rather than views, so it outlasts the lines that were searched. After an
// insertion or removal the indices no longer fit.
struct Lookup {
    bool sectionFound = false;
    std::size_t sectionLine = 0;        // the header line
    std::size_t lastEntryLine = 0;      // the last entry of the section, or the header
    std::optional<std::size_t> keyLine; // the first matching entry
};

// Finds the first section of that name and, when ident is given, its first
// matching key.
Lookup Find(const std::vector<std::string> &lines, std::string_view section, std::string_view ident)
{
    Lookup r;
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ParsedLine p = ParseLine(lines[i]);
        if (p.kind == LineKind::Section) {
            if (inside)
                break; // only the first section of that name counts
            if (txt::SameText(p.name, section)) {
                inside = true;
                r.sectionFound = true;
                r.sectionLine = r.lastEntryLine = i;
            }
        } else if (inside && p.kind == LineKind::Entry) {
            // Tracked even after the key is found and without an ident. Comments and empty lines
            // do not move it, so a new key lands directly below the last entry and above any
            // trailing comments.
            r.lastEntryLine = i;
            if (!r.keyLine && !ident.empty() && txt::SameText(p.name, ident))
                r.keyLine = i;
        }
    }
    return r;
}

std::string StripQuotes(std::string_view v)
{
    // Takes off one matching pair at most. The size check keeps a lone quote from counting as both
    // ends, and mixed quotes such as "\"a'" stay.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

// One value is one line: cut at the first CR, LF or NUL.
std::string_view OneLine(std::string_view v)
{
    // The length is given because a plain literal would end at its NUL, and NUL would then not be
    // searched for.
    std::size_t cut = v.find_first_of(std::string_view("\r\n\0", 3));
    return cut == std::string_view::npos ? v : v.substr(0, cut);
}

// Always throws. WriteString relies on that: its checks have no return of their own after calling
// this.
void Fail(const std::string &file, const char *what, int err)
{
    std::string text = "Unable to write to " + file;
    if (what)
        text += std::string(": ") + what;
    if (err)
        text += std::string(" (") + std::strerror(err) + ")";
    throw EIniFileError(text);
}

// Replaces the file through the one atomic write; a failure is reported as
// an INI error that names the file.
void Save(const std::string &file, const std::string &text)
{
    try {
        WriteFileAtomically(file, text);
    } catch (const EFileError &e) {
        // Passes on the bare reason, as the error's full text already names the file and would
        // repeat it.
        Fail(file, e.Reason.c_str(), 0);
    }
}

// Gives every line a CR LF, the last one too, so a file with LF or mixed line ends comes out
// uniform after its first write.
std::string JoinCrLf(const std::vector<std::string> &lines)
{
    std::string out;
    for (const auto &l : lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

} // namespace

// Leaves value alone on failure. A sign is taken only before decimal digits, so "-0x10" fails, and
// a bare "0x" falls through to the decimal branch and fails at the "x".
bool TextToInt(std::string_view text, std::int32_t &value)
{
    std::string_view t = text;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        std::uint64_t v = 0;
        for (char c : t.substr(2)) {
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (txt::UpperChar(c) >= 'A' && txt::UpperChar(c) <= 'F')
                d = txt::UpperChar(c) - 'A' + 10;
            else
                return false;
            v = v * 16 + std::uint64_t(d);
            // Checked after each digit, so v never gets near the 64-bit limit however long the
            // text is; leading zeros do no harm.
            if (v > 0xFFFFFFFFull)
                return false;
        }
        // 32 bits taken as they stand: "0xFFFFFFFF" is -1.
        value = std::int32_t(std::uint32_t(v));
        return true;
    }
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty())
        return false;
    std::int64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
        // Lets 2147483648 through, one more than the largest positive value, because "-2147483648"
        // is valid. The range check after the sign is applied then rejects it without a minus.
        if (v > std::int64_t(INT32_MAX) + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v > INT32_MAX || v < INT32_MIN)
        return false;
    value = std::int32_t(v);
    return true;
}

IniFile::IniFile(std::string fileName) : fileName_(std::move(fileName)) {}

std::string IniFile::ReadString(std::string_view section, std::string_view ident,
                                std::string_view defaultValue) const
{
    auto text = LoadFile(fileName_);
    if (!text)
        return std::string(defaultValue);
    auto lines = SplitLines(*text);
    Lookup r = Find(lines, section, ident);
    if (!r.keyLine)
        return std::string(defaultValue);
    // The line is parsed again here because Find returns only its index.
    return StripQuotes(ParseLine(lines[*r.keyLine]).value);
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view ident,
                                  std::int32_t defaultValue) const
{
    std::string s = ReadString(section, ident, "");
    std::int32_t v;
    // v has no starting value; it is read only when TextToInt has succeeded and set it.
    return TextToInt(s, v) ? v : defaultValue;
}

bool IniFile::ReadBool(std::string_view section, std::string_view ident, bool defaultValue) const
{
    // "2" and "-1" read as true; a word such as "yes" is no number and gives the default.
    return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

bool IniFile::SectionExists(std::string_view section) const
{
    auto text = LoadFile(fileName_);
    return text && Find(SplitLines(*text), section, {}).sectionFound;
}

bool IniFile::ValueExists(std::string_view section, std::string_view ident) const
{
    auto text = LoadFile(fileName_);
    return text && Find(SplitLines(*text), section, ident).keyLine.has_value();
}

// Checks the names before touching the file, loads all lines, changes or adds one and saves the
// whole. The load and the save are separate steps with no lock between them, so a change another
// process makes in the meantime is overwritten.
void IniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value)
{
    std::string_view sec = TrimBlanks(section), key = TrimBlanks(ident);
    auto bad = [](std::string_view s, std::string_view forbidden) {
        return s.empty() || s.find_first_of(forbidden) != std::string_view::npos;
    };
    // The explicit length makes the closing NUL one of the forbidden characters.
    if (bad(sec, std::string_view("]\r\n\0", 4)) || sec.front() == '[' || sec.front() == ';')
        Fail(fileName_, "bad section name", 0);
    // A key starting with "[" would read back as a section header, and one starting with ";" as a
    // comment.
    if (bad(key, std::string_view("=\r\n\0", 4)) || key.front() == '[' || key.front() == ';')
        Fail(fileName_, "bad key name", 0);
    std::string line = std::string(key) + "=" + std::string(OneLine(value));

    auto text = LoadFile(fileName_);
    std::vector<std::string> lines;
    // A file that does not exist leaves lines empty and is created by Save. One that exists but
    // did not load stops the write.
    if (text)
        lines = SplitLines(*text);
    else if (::access(fileName_.c_str(), F_OK) == 0)
        Fail(fileName_, "cannot read the file", errno); // never overwrite what we cannot read

    Lookup r = Find(lines, sec, key);
    if (r.keyLine) {
        // Keep the key as the file spells it.
        ParsedLine p = ParseLine(lines[*r.keyLine]);
        // The right side is built in full before the assignment; p.name is a view into the very
        // line being replaced.
        lines[*r.keyLine] = std::string(p.name) + "=" + std::string(OneLine(value));
    } else if (r.sectionFound) {
        // With the header on index 3, entries on 4 and 6 and a comment on 7, the new line becomes
        // index 7 and the comment moves to 8.
        lines.insert(lines.begin() + std::ptrdiff_t(r.lastEntryLine + 1), line);
    } else {
        // Sets the new section off with one empty line, unless the file is empty or already ends
        // in a blank one.
        if (!lines.empty() && !TrimBlanks(lines.back()).empty())
            lines.emplace_back();
        lines.push_back(std::string("[").append(sec).append("]"));
        lines.push_back(line);
    }
    Save(fileName_, JoinCrLf(lines));
}

void IniFile::WriteInteger(std::string_view section, std::string_view ident, std::int32_t value)
{
    WriteString(section, ident, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view ident, bool value)
{
    WriteString(section, ident, value ? "1" : "0");
}

} // namespace os
