/*
 * Checks, builds, converts and cuts UTF-8, with Windows-1252 as the reading for bytes that are not
 * UTF-8. Utf8SequenceAt decides what counts as a well-formed sequence, and the validation, repair
 * and cutting functions rely on it. Conversions from Windows-1252 go through Cp1252CodePoint to a
 * code point and through AppendUtf8 to bytes.
 */
#include "platform/text/utf8.h"

namespace txt {

namespace {

// Code points of the bytes 0x80-0x9F; the bytes from 0xA0 up equal theirs.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Continuation bytes have the form 10xxxxxx, that is 0x80 to 0xBF.
inline bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

} // namespace

bool IsAscii(std::string_view s) noexcept
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

std::size_t Utf8SequenceAt(std::string_view s, std::size_t at) noexcept
{
    const auto b0 = static_cast<unsigned char>(s[at]);
    if (b0 < 0x80)
        return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF; // the allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0)
            lo = 0xA0; // no overlong forms
        else if (b0 == 0xED)
            hi = 0x9F; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Must come before the reads below, which go up to s[at + n - 1].
    if (s.size() - at < n)
        return 0;
    const auto b1 = static_cast<unsigned char>(s[at + 1]);
    // Only the second byte has a narrowed range; E0 80 80 fails here as overlong, and ED A0 80 as
    // a surrogate.
    if (b1 < lo || b1 > hi)
        return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (!IsContinuation(static_cast<unsigned char>(s[at + k])))
            return 0;
    return n;
}

bool IsValidUtf8(std::string_view s) noexcept
{
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // ASCII runs a word at a time.
        while (i + 8 <= n) {
            unsigned long long w = 0;
            for (int k = 0; k < 8; ++k)
                w |= static_cast<unsigned long long>(static_cast<unsigned char>(s[i + k]))
                     << (8 * k);
            // A set top bit in one of the eight bytes means non-ASCII. The sequence check then
            // takes one character, and the outer loop tries whole words again from there.
            if (w & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        // Also handles the last bytes when fewer than eight remain.
        const std::size_t len = Utf8SequenceAt(s, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

void AppendUtf8(std::string &out, char32_t cp)
{
    // Replaced before the length is chosen, so the branches below meet only encodable values.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC gives E2 82 AC: the top 4 bits, then 6 and 6.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

char32_t Cp1252CodePoint(unsigned char b) noexcept
{
    return b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char32_t(b);
}

std::string Cp1252ToUtf8(std::string_view s)
{
    std::string out;
    // A guess at the size, not a limit: a single byte can become up to three, as 0x80 becomes E2
    // 82 AC.
    out.reserve(s.size() + s.size() / 4);
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out += c;
        else
            AppendUtf8(out, Cp1252CodePoint(b));
    }
    return out;
}

std::string StoredTextToUtf8(std::string_view s)
{
    return IsValidUtf8(s) ? std::string(s) : Cp1252ToUtf8(s);
}

std::string RepairUtf8(std::string_view s)
{
    if (IsValidUtf8(s))
        return std::string(s);
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = Utf8SequenceAt(s, i);
        if (len == 0) {
            AppendUtf8(out, Cp1252CodePoint(static_cast<unsigned char>(s[i])));
            // Just one byte is given up, so a good sequence right after a stray byte is still
            // recognised: E9 C3 A9 comes out as two "é".
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::size_t CutPoint(std::string_view s, std::size_t max) noexcept
{
    if (s.size() <= max)
        return s.size();
    // s[max] is the first byte dropped. If it does not continue a character, the cut already lies
    // on a boundary; reading it is in range because s is longer than max.
    if (!IsContinuation(static_cast<unsigned char>(s[max])))
        return max;
    // s[max] continues a character: find where that character starts (at
    // most three bytes back) and whether it is a real UTF-8 sequence.
    for (std::size_t back = 1; back <= 3 && back <= max; ++back) {
        const std::size_t start = max - back;
        const auto b = static_cast<unsigned char>(s[start]);
        if (IsContinuation(b))
            continue;
        const std::size_t len = Utf8SequenceAt(s, start);
        // The sequence is cut only if it reaches past max. With 61 E2 82 AC and max 3, the start
        // is at 1, back is 2 and len is 3, so one byte is kept. A len of 0 means no UTF-8 there,
        // and max stands.
        return len > back ? start : max;
    }
    // Reached when no start byte lies within three bytes before max, or when max is 0.
    return max;
}

std::string CutText(std::string_view s, std::size_t max)
{
    return std::string(s.substr(0, CutPoint(s, max)));
}

std::size_t CharCount(std::string_view s) noexcept
{
    if (!IsValidUtf8(s))
        return s.size();
    std::size_t n = 0;
    // Each character has exactly one byte that is not a continuation, so 61 E2 82 AC counts as 2.
    for (char c : s)
        if (!IsContinuation(static_cast<unsigned char>(c)))
            ++n;
    return n;
}

} // namespace txt
