// Byte-string helpers shared by the whole mail library. Text is a byte
// string, one byte a character; case rules are ASCII only.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A text that is not a number where one is required.
class EConvertError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

namespace ms {

// Short texts of the library hold at most this many characters.
inline constexpr std::size_t kShortTextMax = 255;

// The first 255 characters of s: longer texts are cut, never refused.
std::string Cut255(std::string_view s);

// Remove leading and/or trailing characters of code 32 or less.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// ASCII-only case mapping: bytes outside A-Z / a-z are never changed.
char UpperChar(char c);
char LowerChar(char c);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);

// ASCII case-insensitive comparison: <0, 0 or >0 like strcmp on the
// upper-cased texts.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
// s begins with prefix, ASCII case ignored.
bool StartsText(std::string_view prefix, std::string_view s);
// 0-based position of sub in s, ASCII case ignored; npos when absent.
std::size_t FindText(std::string_view s, std::string_view sub, std::size_t from = 0);

// A string list as the platform keeps one: one entry a line.
using StringList = std::vector<std::string>;

// Splitting a text into a list: a line ends at CR LF, at a lone LF or at a
// lone CR; a text that ends with a line break has no empty last line; an
// empty text gives an empty list.
StringList SplitLines(std::string_view text);
// Joining a list into a text: every line followed by CR LF (the last too).
std::string JoinLines(const StringList &lines);

// A decimal integer: an optional sign and digits, nothing else, within the
// 32-bit range. TryStrToInt gives false, StrToInt raises EConvertError
// ("'abc' is not a valid integer value").
bool TryStrToInt(std::string_view s, int32_t &value);
int32_t StrToInt(std::string_view s);

} // namespace ms
