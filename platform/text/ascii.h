// ASCII case rules: the one upper-casing and case-blind comparison of the
// program. Bytes outside A-Z and a-z are never changed, so lengths, keys and
// Windows-1252 letters stay as they are (no locale rules anywhere). Also the
// one trimming rule: characters of code 32 or less go.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace txt {

constexpr char UpperChar(char c) noexcept
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char LowerChar(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The value of a hexadecimal digit (either case), or -1 for any other byte.
constexpr int HexDigitValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);

// <0, 0 or >0 like strcmp on the upper-cased texts (bytes compared
// unsigned); a text that is a prefix of the other sorts first.
int CompareText(std::string_view a, std::string_view b) noexcept;
bool SameText(std::string_view a, std::string_view b) noexcept;
// s begins with prefix.
bool StartsText(std::string_view prefix, std::string_view s) noexcept;
// Position of sub in s at or after from; npos when absent. An empty sub is
// found at from (when from <= s.size()).
std::size_t FindText(std::string_view s, std::string_view sub, std::size_t from = 0) noexcept;

// Without leading and/or trailing characters of code 32 or less.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

} // namespace txt
