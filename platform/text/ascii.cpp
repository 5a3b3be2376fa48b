/*
 * Compares, searches and trims byte strings under the ASCII-only rules of UpperChar and LowerChar.
 * StartsText and FindText cut a window out of the text and leave the comparison to SameText. No
 * state is kept; the trimming and case functions return new strings.
 */
#include "platform/text/ascii.h"

namespace txt {

std::string UpperCase(std::string_view s)
{
    std::string r(s);
    for (char &c : r)
        c = UpperChar(c);
    return r;
}

std::string LowerCase(std::string_view s)
{
    std::string r(s);
    for (char &c : r)
        c = LowerChar(c);
    return r;
}

int CompareText(std::string_view a, std::string_view b) noexcept
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned, so that bytes from 0x80 up sort after the ASCII ones. Upper-casing also fixes
        // where punctuation falls: "a_" sorts after "AB" because "_" (95) is above "B" (66).
        const auto x = static_cast<unsigned char>(UpperChar(a[i]));
        const auto y = static_cast<unsigned char>(UpperChar(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) noexcept
{
    // Case mapping never changes a length, so texts of different lengths cannot match.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperChar(a[i]) != UpperChar(b[i]))
            return false;
    return true;
}

bool StartsText(std::string_view prefix, std::string_view s) noexcept
{
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

std::size_t FindText(std::string_view s, std::string_view sub, std::size_t from) noexcept
{
    if (sub.empty())
        return from <= s.size() ? from : std::string_view::npos;
    if (s.size() < sub.size())
        return std::string_view::npos;
    // Looking for "re:" in "Re: RE: x" from 1 gives 4; from 0 it gives 0.
    for (std::size_t i = from; i + sub.size() <= s.size(); ++i)
        if (SameText(s.substr(i, sub.size()), sub))
            return i;
    return std::string_view::npos;
}

std::string TrimLeft(std::string_view s)
{
    std::size_t b = 0;
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
    // trimmed as blanks.
    while (b < s.size() && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s)
{
    std::size_t e = s.size();
    while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return std::string(s.substr(0, e));
}

std::string Trim(std::string_view s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    // Stops at b, so a text of blanks alone leaves b == e and gives an empty string.
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return std::string(s.substr(b, e - b));
}

} // namespace txt
