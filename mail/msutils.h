// Byte-string helpers shared by the whole mail library. Text is a byte
// string, one byte a character; case rules are ASCII only and come from
// platform/text/ascii.h, which this header brings along.
#pragma once

#include "mail/mserrors.h"
#include "platform/text/ascii.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ms {

// Short texts of the library hold at most this many characters.
inline constexpr std::size_t kShortTextMax = 255;

// The first 255 characters of s: longer texts are cut, never refused.
std::string Cut255(std::string_view s);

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
