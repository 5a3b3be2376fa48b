// Byte-string helpers shared by the whole mail library. Text is a byte
// string, one byte a character; case rules are ASCII only and come from
// platform/text/ascii.h, which this header brings along.
#pragma once

#include <bit>
#include <cstddef>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mail/mserrors.h"
#include "platform/text/ascii.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ms {

// Short texts of the library hold at most this many bytes.
inline constexpr std::size_t kShortTextMax = 255;

// The first 255 bytes of s, never ending inside a UTF-8 character: longer
// texts are cut, never refused.
std::string Cut255(std::string_view s);

// A string list as the platform keeps one: one entry a line.
using StringList = std::vector<std::string>;

// The position of the first CR or LF in data[from, size), or size. One pass
// over the bytes, sixteen at a time where the processor can.
inline std::size_t FindLineBreak(const char *data, std::size_t from, std::size_t size)
{
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        const unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        if (mask != 0)
            return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
#endif
    for (; i < size; ++i)
        if (data[i] == '\r' || data[i] == '\n')
            return i;
    return size;
}

// Calls f(start, length) for every line of text, split as SplitLines
// splits it.
template <class F>
void ForEachLineSpan(std::string_view text, F &&f)
{
    const char *data = text.data();
    const std::size_t n = text.size();
    std::size_t start = 0;
    while (start < n) {
        const std::size_t end = FindLineBreak(data, start, n);
        f(start, end - start);
        if (end >= n)
            break;
        start = (data[end] == '\r' && end + 1 < n && data[end + 1] == '\n') ? end + 2 : end + 1;
    }
}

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
