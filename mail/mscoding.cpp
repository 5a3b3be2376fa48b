#include "mail/mscoding.h"
#include "platform/text/ascii.h"

#include "mail/msstreams.h"
#include "platform/text/charset.h"
#include "platform/text/utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <cstdint>
#include <cstring>
#include <utility>

namespace ms {

namespace {

const char kInvalidCharacter[] = "Invalid Character";

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decoding table: 0-63 for the alphabet, the markers below for the rest.
constexpr std::int8_t kB64Invalid = -1;
constexpr std::int8_t kB64Space = -2;
constexpr std::int8_t kB64Pad = -3;

constexpr std::array<std::int8_t, 256> MakeBase64Table()
{
    std::array<std::int8_t, 256> t{};
    for (auto &v : t)
        v = kB64Invalid;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
    t[static_cast<unsigned char>('=')] = kB64Pad;
    for (unsigned char c : {' ', '\t', '\r', '\n', '\v', '\f'})
        t[c] = kB64Space;
    return t;
}
constexpr std::array<std::int8_t, 256> kBase64Table = MakeBase64Table();

const char kHexDigits[] = "0123456789ABCDEF";

std::function<void()> &ProcessMessagesHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

void SetProcessMessagesHook(std::function<void()> hook) { ProcessMessagesHook() = std::move(hook); }

void ProcessMessages()
{
    auto &hook = ProcessMessagesHook();
    if (hook)
        hook();
}

TProcessMessagesRoute::TProcessMessagesRoute(std::function<void()> hook)
    : saved_(std::move(ProcessMessagesHook()))
{
    ProcessMessagesHook() = std::move(hook);
}

TProcessMessagesRoute::~TProcessMessagesRoute() { ProcessMessagesHook() = std::move(saved_); }

// ---- Base64 ----

int Base64CharValue(char c)
{
    const std::int8_t v = kBase64Table[static_cast<unsigned char>(c)];
    if (v >= 0)
        return v;
    if (v == kB64Pad)
        return 0;
    throw EInOutError(kInvalidCharacter);
}

namespace {

// Tables for whole groups: the value of a character already shifted to its
// place in the 24 bits of a group; any character outside the alphabet sets
// bits above them.
constexpr std::uint32_t kB64Bad = 0x01FFFFFF;

constexpr std::array<std::uint32_t, 256> MakeGroupTable(int shift)
{
    std::array<std::uint32_t, 256> t{};
    for (std::size_t c = 0; c < 256; ++c) {
        const int v = kBase64Table[c];
        t[c] = v >= 0 ? static_cast<std::uint32_t>(v) << shift : kB64Bad;
    }
    return t;
}
constexpr std::array<std::uint32_t, 256> kB64D0 = MakeGroupTable(18);
constexpr std::array<std::uint32_t, 256> kB64D1 = MakeGroupTable(12);
constexpr std::array<std::uint32_t, 256> kB64D2 = MakeGroupTable(6);
constexpr std::array<std::uint32_t, 256> kB64D3 = MakeGroupTable(0);

const char kIncompleteBase64[] = "Incomplete Base64 data";

#if defined(__x86_64__) || defined(__i386__)
#define MS_BASE64_AVX2 1

bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Decodes blocks of 32 alphabet characters into 24 bytes each, 32 bytes
// stored at a time, while at least 48 characters are left; stops at the
// first block that holds anything else (a line end, a pad, a blank), for
// the caller to go on with. The caller's room for the bytes must exceed
// three quarters of the characters left by 32.
__attribute__((target("avx2"))) void DecodeBase64Avx2(const unsigned char *&p,
                                                      const unsigned char *end, char *&o)
{
    // Per character: its high nibble picks the value to add (two entries
    // for "+" and "/", which share one), and the two nibbles together tell
    // an alphabet character from anything else.
    const __m256i lutLo =
        _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                         0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                         0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi =
        _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lutRoll =
        _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                         -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask2F = _mm256_set1_epi8(0x2f);
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                          1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
    while (end - p >= 48) {
        __m256i str = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(str, 4), mask2F);
        const __m256i loNibbles = _mm256_and_si256(str, mask2F);
        const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
        const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
        if (!_mm256_testz_si256(lo, hi))
            break;
        const __m256i eq2F = _mm256_cmpeq_epi8(str, mask2F);
        const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(eq2F, hiNibbles));
        str = _mm256_add_epi8(str, roll); // the six-bit values
        // Four values to three bytes per group, then the groups together.
        const __m256i pairs = _mm256_maddubs_epi16(str, _mm256_set1_epi32(0x01400140));
        __m256i out = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        out = _mm256_shuffle_epi8(out, pack);
        out = _mm256_permutevar8x32_epi32(out, lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), out);
        o += 24;
        p += 32;
    }
}
#endif

// Decodes text into o, which has room for text.size() / 4 * 3 + 3 bytes;
// returns the end of the bytes written. With whole set, a group that ends
// (at a "=" or at the end of the text) after a single character, whose six
// bits make no byte, throws EInOutError instead of being dropped.
char *DecodeBase64Into(std::string_view text, char *o, bool whole)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char *const end = p + text.size();

    std::uint32_t acc = 0; // bits of the current group
    int bits = 0;          // how many of them

    while (p < end) {
        // Whole groups of four alphabet characters at a time.
        if (bits == 0) {
#ifdef MS_BASE64_AVX2
            if (end - p >= 48 && HasAvx2())
                DecodeBase64Avx2(p, end, o);
#endif
            if constexpr (std::endian::native == std::endian::little) {
                // Two groups a round, each stored as one 4-byte word; the
                // fourth byte is overwritten next (o has 3 bytes of room
                // to spare).
                while (end - p >= 8) {
                    const std::uint32_t v1 =
                        kB64D0[p[0]] | kB64D1[p[1]] | kB64D2[p[2]] | kB64D3[p[3]];
                    const std::uint32_t v2 =
                        kB64D0[p[4]] | kB64D1[p[5]] | kB64D2[p[6]] | kB64D3[p[7]];
                    if ((v1 | v2) >= kB64Bad)
                        break;
                    const std::uint32_t w1 = __builtin_bswap32(v1 << 8);
                    const std::uint32_t w2 = __builtin_bswap32(v2 << 8);
                    std::memcpy(o, &w1, 4);
                    std::memcpy(o + 3, &w2, 4);
                    o += 6;
                    p += 8;
                }
            }
            while (end - p >= 4) {
                const std::uint32_t v = kB64D0[p[0]] | kB64D1[p[1]] | kB64D2[p[2]] | kB64D3[p[3]];
                if (v >= kB64Bad)
                    break;
                o[0] = static_cast<char>(v >> 16);
                o[1] = static_cast<char>(v >> 8);
                o[2] = static_cast<char>(v);
                o += 3;
                p += 4;
            }
            if (p >= end)
                break;
        }
        const std::int8_t v = kBase64Table[*p++];
        if (v >= 0) {
            acc = (acc << 6) | static_cast<std::uint32_t>(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                *o++ = static_cast<char>(acc >> bits);
                acc &= (1u << bits) - 1;
            }
        } else if (v == kB64Pad) {
            // End of a group: bits that do not fill a byte are padding.
            if (whole && bits == 6)
                throw EInOutError(kIncompleteBase64);
            acc = 0;
            bits = 0;
        } else if (v == kB64Invalid) {
            throw EInOutError(kInvalidCharacter);
        }
    }
    if (whole && bits == 6)
        throw EInOutError(kIncompleteBase64);
    return o;
}

std::string DecodeBase64(std::string_view text, bool whole)
{
    // Lines of mail text fit a buffer on the stack: one allocation for the
    // result and no zero-filling.
    char small[1024];
    if (text.size() / 4 * 3 + 3 <= sizeof small) {
        const char *e = DecodeBase64Into(text, small, whole);
        return std::string(small, static_cast<std::size_t>(e - small));
    }
    std::string out;
    out.resize(text.size() / 4 * 3 + 3);
    const char *e = DecodeBase64Into(text, out.data(), whole);
    out.resize(static_cast<std::size_t>(e - out.data()));
    return out;
}

void DecodeBase64(std::string_view text, TStream &dest, bool whole)
{
    // Into a memory stream at its end: straight into its memory.
    if (auto *mem = dynamic_cast<TMemoryStream *>(&dest); mem && mem->Position() == mem->Size()) {
        char *o = mem->BeginWrite(text.size() / 4 * 3 + 3);
        const char *e = DecodeBase64Into(text, o, whole);
        mem->EndWrite(static_cast<std::size_t>(e - o));
        return;
    }
    char small[1024];
    if (text.size() / 4 * 3 + 3 <= sizeof small) {
        const char *e = DecodeBase64Into(text, small, whole);
        dest.Write(small, static_cast<std::size_t>(e - small));
    } else {
        const std::string bytes = DecodeBase64(text, whole);
        dest.Write(bytes.data(), bytes.size());
    }
}

} // namespace

void Base64DecodeStr(std::string_view text, TStream &dest) { DecodeBase64(text, dest, false); }

std::string Base64DecodeStr(std::string_view text) { return DecodeBase64(text, false); }

std::string Base64DecodeRun(std::string_view text) { return DecodeBase64(text, true); }

void Base64DecodeRun(std::string_view text, TStream &dest) { DecodeBase64(text, dest, true); }

namespace {

// The two characters of every 12-bit value, first character first.
struct PairTable {
    char pair[4096][2];
    constexpr PairTable() : pair()
    {
        for (int v = 0; v < 4096; ++v) {
            pair[v][0] = kBase64Alphabet[v >> 6];
            pair[v][1] = kBase64Alphabet[v & 63];
        }
    }
};
constexpr PairTable kB64Pairs;

// Whole groups: n bytes (a multiple of 3) into n / 3 * 4 characters.
inline char *EncodeGroups(const unsigned char *p, std::size_t n, char *o)
{
    for (const unsigned char *const end = p + n; p < end; p += 3, o += 4) {
        const std::uint32_t v = (static_cast<std::uint32_t>(p[0]) << 16) |
                                (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
        std::memcpy(o, kB64Pairs.pair[v >> 12], 2);
        std::memcpy(o + 2, kB64Pairs.pair[v & 4095], 2);
    }
    return o;
}

// The last one or two bytes, padded.
inline char *EncodeTail(const unsigned char *p, std::size_t n, char *o)
{
    if (n == 1) {
        o[0] = kBase64Alphabet[p[0] >> 2];
        o[1] = kBase64Alphabet[(p[0] & 3) << 4];
        o[2] = '=';
        o[3] = '=';
        return o + 4;
    }
    if (n == 2) {
        o[0] = kBase64Alphabet[p[0] >> 2];
        o[1] = kBase64Alphabet[((p[0] & 3) << 4) | (p[1] >> 4)];
        o[2] = kBase64Alphabet[(p[1] & 15) << 2];
        o[3] = '=';
        return o + 4;
    }
    return o;
}

} // namespace

std::string Base64EncodeStr(std::string_view bytes)
{
    std::string out;
    out.resize((bytes.size() + 2) / 3 * 4);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t whole = bytes.size() / 3 * 3;
    char *o = EncodeGroups(p, whole, out.data());
    EncodeTail(p + whole, bytes.size() - whole, o);
    return out;
}

std::size_t Base64EncodeLines(std::string_view bytes, char *out)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
    std::size_t n = bytes.size();
    char *o = out;
    for (; n >= 57; n -= 57, p += 57) {
        o = EncodeGroups(p, 57, o);
        o[0] = '\r';
        o[1] = '\n';
        o += 2;
    }
    if (n > 0) {
        const std::size_t whole = n / 3 * 3;
        o = EncodeTail(p + whole, n - whole, EncodeGroups(p, whole, o));
        o[0] = '\r';
        o[1] = '\n';
        o += 2;
    }
    return static_cast<std::size_t>(o - out);
}

// ---- RFC 2047 ----

namespace {

bool IsHeaderBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// An encoded word found at the start of text: its length, its charset and
// its decoded bytes. ok is false when text does not start with a word that
// decodes; length is then the length of a word that is kept as written (0
// when the text is no word at all), and unclosed tells that no "?=" follows,
// so no later word can end either.
struct EncodedWord {
    bool ok = false;
    bool unclosed = false;
    std::size_t length = 0;
    std::string_view charset;
    std::string decoded;
};

// Q text: "_" is a blank, "=" and two hexadecimal digits a byte; any other
// "=" stays.
std::string DecodeQWord(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < s.size() && txt::HexDigitValue(s[i + 1]) >= 0 &&
                   txt::HexDigitValue(s[i + 2]) >= 0) {
            out +=
                static_cast<char>(txt::HexDigitValue(s[i + 1]) * 16 + txt::HexDigitValue(s[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Parses "=?charset?X?text?=" at the start of s. The encoded text ends at
// the first "?=" after the "?" that follows the encoding letter, so a Q
// text that begins with "=" is not cut short.
EncodedWord ParseEncodedWord(std::string_view s)
{
    EncodedWord w;
    if (s.size() < 2 || s[0] != '=' || s[1] != '?')
        return w;
    const std::size_t q1 = s.find('?', 2);
    if (q1 == std::string_view::npos || q1 == 2)
        return w;
    for (std::size_t i = 2; i < q1; ++i)
        if (IsHeaderBlank(s[i]))
            return w;
    if (q1 + 2 >= s.size() || s[q1 + 2] != '?')
        return w;
    const char letter = s[q1 + 1];
    const bool isB = letter == 'B' || letter == 'b';
    if (!isB && letter != 'Q' && letter != 'q')
        return w;
    const std::size_t textStart = q1 + 3;
    const std::size_t close = s.find("?=", textStart);
    if (close == std::string_view::npos) {
        w.unclosed = true;
        return w;
    }
    const std::string_view text = s.substr(textStart, close - textStart);
    w.length = close + 2;
    if (isB) {
        try {
            w.decoded = Base64DecodeStr(text);
        } catch (const EInOutError &) {
            return w; // kept as written
        }
    } else {
        w.decoded = DecodeQWord(text);
    }
    w.charset = s.substr(2, q1 - 2);
    w.ok = true;
    return w;
}

} // namespace

std::string DecodeHeaderText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // The bytes of adjacent words in one charset are converted together: a
    // writer may split a character between two words.
    std::string_view runCharset;
    std::string runBytes;
    bool inRun = false;
    auto flush = [&] {
        if (!inRun)
            return;
        std::string decoded = txt::IncomingTextToUtf8(runBytes, runCharset);
        for (char &c : decoded)
            if (static_cast<unsigned char>(c) < 32)
                c = ' ';
        out += decoded;
        runBytes.clear();
        inRun = false;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = text.find("=?", i);
        const std::size_t plainEnd = start == std::string_view::npos ? text.size() : start;
        std::string_view plain = text.substr(i, plainEnd - i);
        if (start == std::string_view::npos) {
            flush();
            out.append(plain);
            break;
        }
        EncodedWord w = ParseEncodedWord(text.substr(start));
        if (w.unclosed) {
            flush();
            out.append(text.substr(i));
            break;
        }
        if (!w.ok) {
            // Not a word that decodes: keep it as written and go on after
            // the "=?" (or after the whole word when its end is known).
            const std::size_t skip = w.length ? w.length : 2;
            flush();
            out.append(plain);
            out.append(text.substr(start, skip));
            i = start + skip;
            continue;
        }
        // Blanks that separate two decoded words vanish.
        bool allBlank = true;
        for (char c : plain)
            if (!IsHeaderBlank(c)) {
                allBlank = false;
                break;
            }
        if (!(inRun && allBlank)) {
            flush();
            out.append(plain);
        } else if (!txt::SameText(w.charset, runCharset)) {
            flush();
        }
        if (!inRun) {
            runCharset = w.charset;
            inRun = true;
        }
        runBytes += w.decoded;
        i = start + w.length;
    }
    flush();
    if (out.size() > ms::kShortTextMax)
        out.resize(txt::CutPoint(out, ms::kShortTextMax));
    // Line breaks and NULs become blanks.
    for (const char bad : {'\r', '\n', '\0'}) {
        char *const data = out.data();
        const std::size_t size = out.size();
        for (void *hit = std::memchr(data, bad, size); hit != nullptr;) {
            char *const at = static_cast<char *>(hit);
            *at = ' ';
            const std::size_t next = static_cast<std::size_t>(at - data) + 1;
            hit = std::memchr(data + next, bad, size - next);
        }
    }
    return out;
}

ms::StringList EncodeHeaderWords(std::string_view lead, std::string_view text,
                                 std::string_view trail)
{
    static constexpr std::string_view kOpen = "=?utf-8?B?", kClose = "?=";
    // The longest encoded word is 75 characters: 63 of Base64, 47 bytes.
    static constexpr std::size_t kWordMax = 75;
    const std::string utf8 = txt::StoredTextToUtf8(text);
    ms::StringList lines;
    std::string line(lead);
    bool lineHasWord = false;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        // Every word after the first goes on a line of its own.
        if (lineHasWord) {
            lines.push_back(line);
            line.assign(1, ' ');
            lineHasWord = false;
        }
        const std::size_t fixed = line.size() + kOpen.size() + kClose.size();
        const std::size_t room = std::min(fixed < kHeaderLineMax ? kHeaderLineMax - fixed : 0,
                                          kWordMax - kOpen.size() - kClose.size());
        const std::size_t maxBytes = room / 4 * 3;
        // Whole characters only.
        std::size_t end = pos;
        while (end < utf8.size()) {
            const std::size_t len = std::max<std::size_t>(1, txt::Utf8SequenceAt(utf8, end));
            if (end + len - pos > maxBytes)
                break;
            end += len;
        }
        if (end == pos) {
            // The lead leaves no room for a character: the words begin on
            // the next line, which always has room.
            lines.push_back(txt::TrimRight(line));
            line.assign(1, ' ');
            continue;
        }
        line += kOpen;
        line += Base64EncodeStr(std::string_view(utf8).substr(pos, end - pos));
        line += kClose;
        lineHasWord = true;
        pos = end;
    }
    if (!trail.empty()) {
        if (line.size() + trail.size() > kHeaderLineMax && lineHasWord) {
            lines.push_back(line);
            line.assign(1, ' ');
            line += txt::TrimLeft(trail);
        } else {
            line += trail;
        }
    }
    lines.push_back(line);
    return lines;
}

// ---- Quoted-printable ----

namespace {

// Bytes the encoder writes as "=" and two hexadecimal digits.
constexpr std::array<bool, 256> MakeQPEscapeTable()
{
    std::array<bool, 256> t{};
    for (std::size_t c = 0; c < 256; ++c)
        t[c] = c < 32 || c == '=' || c >= 128;
    return t;
}
constexpr std::array<bool, 256> kQPEscape = MakeQPEscapeTable();

// Appends s escaped to out; with hardEnd a blank at its end is escaped too
// (a line must not end in white space).
// The first position at or after i where p[position] is escaped, or n;
// sixteen bytes at a time where the processor can.
std::size_t NextQPEscape(const unsigned char *p, std::size_t i, std::size_t n)
{
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(32);
    const __m128i equals = _mm_set1_epi8('=');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        // Signed: bytes from 128 up count as below 32.
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmplt_epi8(v, below), _mm_cmpeq_epi8(v, equals))));
        if (mask != 0)
            return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
#endif
    while (i < n && !kQPEscape[p[i]])
        ++i;
    return i;
}

void AppendQPEscaped(std::string &out, std::string_view s, bool hardEnd)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
    const std::size_t n = s.size();
    std::size_t escapes = 0;
    for (std::size_t j = NextQPEscape(p, 0, n); j < n; j = NextQPEscape(p, j + 1, n))
        ++escapes;
    out.reserve(out.size() + n + 2 * escapes + 4);
    std::size_t i = 0;
    while (i < n) {
        const std::size_t j = NextQPEscape(p, i, n);
        out.append(s.data() + i, j - i);
        if (j >= n)
            break;
        const char esc[3] = {'=', kHexDigits[p[j] >> 4], kHexDigits[p[j] & 15]};
        out.append(esc, 3);
        i = j + 1;
    }
    if (hardEnd && n > 0 && p[n - 1] == ' ') {
        out.pop_back();
        out += "=20";
    }
}

} // namespace

std::string QPEscapeLine(std::string_view line, bool softBreak)
{
    std::string out;
    if (softBreak && !line.empty()) {
        AppendQPEscaped(out, line.substr(0, line.size() - 1), false);
        out += line.back();
    } else {
        AppendQPEscaped(out, line, true);
    }
    return out;
}

void QPEncodeParagraph(std::string_view paragraph, int limit, ms::StringList &lines)
{
    const std::size_t lim = limit > 0 ? static_cast<std::size_t>(limit) : 1;
    std::size_t start = 0;
    for (;;) {
        const std::size_t left = paragraph.size() - start;
        if (left < lim) {
            lines.emplace_back();
            AppendQPEscaped(lines.back(), paragraph.substr(start), true);
            return;
        }
        // The last blank at offsets 1 to lim from the start (offset lim is
        // the character just after a full-length piece) begins the next
        // piece.
        const std::size_t maxOff = left > lim ? lim : left - 1;
        const void *blank = memrchr(paragraph.data() + start + 1, ' ', maxOff);
        const std::size_t len = blank ? static_cast<std::size_t>(static_cast<const char *>(blank) -
                                                                 (paragraph.data() + start))
                                      : lim;
        lines.emplace_back();
        std::string &line = lines.back();
        AppendQPEscaped(line, paragraph.substr(start, len), false);
        line += '=';
        start += len;
    }
}

void TQuotedPrintable::Encode()
{
    // The bytes to encode, without a copy when they already are in memory.
    std::string copy;
    std::string_view data;
    if (auto *mem = dynamic_cast<TMemoryStream *>(&stream_)) {
        data = mem->Bytes();
        mem->SetPosition(mem->Size());
    } else {
        stream_.SetPosition(0);
        copy = stream_.ReadRest();
        data = copy;
    }

    // An empty stream gives no lines, so it decodes to no bytes.
    std::size_t start = 0;
    std::size_t sinceIdle = 0;
    const std::size_t n = data.size();
    while (start < n) {
        const std::size_t i = FindLineBreak(data.data(), start, n);
        const std::string_view paragraph = data.substr(start, i - start);
        if (i == n) {
            // No break after the last paragraph: it ends with a soft break,
            // so decoding gives back exactly these bytes.
            const std::size_t first = lines_.size();
            QPEncodeParagraph(paragraph, kQPLineLimit, lines_);
            std::string &last = lines_.back();
            if (lines_.size() - first > 1 && last.empty()) {
                lines_.pop_back();
                // The previous piece already ends with a soft break.
            } else {
                last += '=';
            }
            break;
        }
        QPEncodeParagraph(paragraph, kQPLineLimit, lines_);
        // CR LF is one break; a lone CR or LF is one break each.
        start = (data[i] == '\r' && i + 1 < n && data[i + 1] == '\n') ? i + 2 : i + 1;
        sinceIdle += paragraph.size() + 1;
        if (sinceIdle >= ProcessMessagesWork) {
            sinceIdle = 0;
            ms::ProcessMessages();
        }
    }
}

namespace {

// Appends the decoded bytes of one line to out (see QPDecodeLine).
void AppendQPDecoded(std::string &out, std::string_view line)
{
    const std::size_t n = line.size();
    std::size_t i = 0;
    while (i < n) {
        const char *eq = static_cast<const char *>(std::memchr(line.data() + i, '=', n - i));
        const std::size_t at = eq ? static_cast<std::size_t>(eq - line.data()) : n;
        out.append(line.data() + i, at - i);
        if (at >= n)
            break;
        // An escape needs two characters after the "=", so the last
        // character of the line never starts one.
        if (at + 2 < n) {
            const int hi = txt::HexDigitValue(line[at + 1]);
            const int lo = txt::HexDigitValue(line[at + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i = at + 3;
                continue;
            }
        }
        out += '=';
        i = at + 1;
    }
}

} // namespace

std::string QPDecodeLine(std::string_view line)
{
    std::string out;
    out.reserve(line.size());
    AppendQPDecoded(out, line);
    return out;
}

void TQuotedPrintable::Decode()
{
    std::string buf;
    const std::size_t flushAt = ProcessMessagesWork;
    for (const std::string &line : lines_) {
        const bool soft = !line.empty() && line.back() == '=';
        const std::size_t before = buf.size();
        AppendQPDecoded(buf, line);
        if (soft) {
            buf.pop_back(); // the soft break's "=", which decoding leaves alone
        } else if (buf.size() == before || buf.back() != '\x1a') {
            buf += "\r\n";
        }
        if (buf.size() >= flushAt) {
            stream_.Write(buf.data(), buf.size());
            buf.clear();
            ms::ProcessMessages();
        }
    }
    if (!buf.empty())
        stream_.Write(buf.data(), buf.size());
}

namespace {

constexpr std::array<std::int8_t, 256> MakeHexTable()
{
    std::array<std::int8_t, 256> t{};
    for (auto &v : t)
        v = -1;
    for (int c = 0; c < 256; ++c)
        if (txt::HexDigitValue(static_cast<char>(c)) >= 0)
            t[static_cast<std::size_t>(c)] =
                static_cast<std::int8_t>(txt::HexDigitValue(static_cast<char>(c)));
    return t;
}
constexpr std::array<std::int8_t, 256> kHexTable = MakeHexTable();

// Past the line end at p (CR LF, or a lone CR or LF).
const char *SkipLineEnd(const char *p, const char *end)
{
    return (p[0] == '\r' && p + 1 < end && p[1] == '\n') ? p + 2 : p + 1;
}

} // namespace

void QPDecodeText(std::string_view text, TMemoryStream &dest)
{
    const char *p = text.data();
    const char *const end = p + text.size();
    // Nothing decodes longer than it is but a lone CR or LF (which becomes
    // CR LF) and an open last line: the room is the text's size and a
    // little, grown only at a lone line end. The copy runs sixteen bytes at
    // a time and may write up to fifteen bytes past what it keeps, which
    // the room covers as long as it holds what is left of the text.
    std::size_t room = text.size() + 18;
    char *base = dest.BeginWrite(room);
    char *o = base;
    char *line = o;         // where the current line's bytes begin
    const char *lineIn = p; // where it begins in the text
    const char *idleAt = p + (1u << 20);
    bool soft = false; // the text ended in a soft break
    for (;;) {
        // Copy up to the next "=", CR or LF.
#if defined(__SSE2__)
        const __m128i eq = _mm_set1_epi8('=');
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        for (; end - p >= 16; p += 16, o += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
            const __m128i hit = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, eq), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, lf));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
            if (mask != 0) {
                const int n = std::countr_zero(mask);
                p += n;
                o += n;
                goto stop;
            }
        }
#endif
        while (p < end && *p != '=' && *p != '\r' && *p != '\n')
            *o++ = *p++;
        if (p == end)
            break;
#if defined(__SSE2__)
    stop:
#endif
        if (*p == '=') {
            // "=" and two hexadecimal digits (never a line end) is a byte.
            if (end - p >= 3) {
                const int hi = kHexTable[static_cast<unsigned char>(p[1])];
                const int lo = kHexTable[static_cast<unsigned char>(p[2])];
                if ((hi | lo) >= 0) {
                    *o++ = static_cast<char>(hi * 16 + lo);
                    p += 3;
                    continue;
                }
            }
            // A "=" that ends its line is a soft break: no line end.
            if (p + 1 == end) {
                soft = true;
                p = end;
                break;
            }
            if (p[1] == '\r' || p[1] == '\n') {
                p = SkipLineEnd(p + 1, end);
                line = o;
                lineIn = p;
                continue;
            }
            *o++ = '=';
            ++p;
            continue;
        }
        // A hard line end: CR LF, unless the line ends in byte 26.
        const char *next = SkipLineEnd(p, end);
        if (static_cast<std::size_t>(base + room - o) < static_cast<std::size_t>(end - p) + 3) {
            // Lone CRs or LFs: the decoded text outgrew the text.
            const std::size_t used = static_cast<std::size_t>(o - base);
            const std::size_t lineAt = static_cast<std::size_t>(line - base);
            room = used + static_cast<std::size_t>(end - p) + room / 4 + 18;
            base = dest.BeginWrite(room); // what is written so far stays
            o = base + used;
            line = base + lineAt;
        }
        if (o == line || o[-1] != '\x1a') {
            *o++ = '\r';
            *o++ = '\n';
        }
        p = next;
        line = o;
        lineIn = p;
        if (p >= idleAt) {
            idleAt = p + (1u << 20);
            ms::ProcessMessages();
        }
    }
    // An open last line ends like any other.
    if (!soft && lineIn < end && (o == line || o[-1] != '\x1a')) {
        *o++ = '\r';
        *o++ = '\n';
    }
    dest.EndWrite(static_cast<std::size_t>(o - base));
}

std::string QPDecodeStr(std::string_view text)
{
    TMemoryStream stream;
    ms::StringList lines{std::string(text)};
    TQuotedPrintable(stream, lines).Decode();
    const std::string_view bytes = stream.Bytes();
    const std::size_t end = bytes.find_first_of("\r\n");
    return std::string(bytes.substr(0, end));
}

// ---- uuencode ----

namespace {

constexpr std::array<std::int8_t, 256> MakeUUTable()
{
    std::array<std::int8_t, 256> t{};
    for (auto &v : t)
        v = -1;
    for (int c = 33; c <= 95; ++c)
        t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 32);
    t[32] = 0;
    t[96] = 0;
    return t;
}
constexpr std::array<std::int8_t, 256> kUUTable = MakeUUTable();

char UUChar(unsigned v) { return v == 0 ? '`' : static_cast<char>(32 + v); }

} // namespace

int UUCharValue(char c)
{
    const int v = kUUTable[static_cast<unsigned char>(c)];
    if (v < 0)
        throw EInOutError(kInvalidCharacter);
    return v;
}

std::string UUEncodeLine(std::string_view bytes)
{
    const std::size_t n = bytes.size();
    if (n > 45)
        throw std::invalid_argument("A uuencoded line holds at most 45 bytes");
    if (n == 0)
        return "`";
    const std::size_t keep = n == 45 ? 60 : n * 4 / 3 + 1;
    std::string out;
    out.reserve(keep + 1);
    out += UUChar(static_cast<unsigned>(n & 63));
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t i = 0;
    while (out.size() < keep + 1) {
        if (bits < 6) {
            const unsigned byte = i < n ? static_cast<unsigned char>(bytes[i]) : 0u;
            ++i;
            acc = (acc << 8) | byte;
            bits += 8;
        }
        bits -= 6;
        out += UUChar((acc >> bits) & 63);
        acc &= (1u << bits) - 1;
    }
    return out;
}

std::string UUDecodeLine(std::string_view line)
{
    if (line.empty())
        return {};
    const std::size_t n = static_cast<std::size_t>(UUCharValue(line[0]));
    std::string_view data = line.substr(1);
    if (n == 45 && data.size() > 60)
        data = data.substr(0, 60);
    std::string out;
    out.reserve(n);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : data) {
        acc = (acc << 6) | static_cast<std::uint32_t>(UUCharValue(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (out.size() < n)
                out += static_cast<char>(acc >> bits);
            acc &= (1u << bits) - 1;
        }
    }
    // A last partial byte is completed with zero bits, and bytes the line
    // holds no bits for are 0.
    if (bits > 0 && out.size() < n)
        out += static_cast<char>(acc << (8 - bits));
    out.resize(n, '\0');
    return out;
}

bool IsUUBeginLine(std::string_view line)
{
    if (line.size() < 9 || !txt::StartsText("BEGIN", line))
        return false;
    const std::string rest = txt::Trim(line.substr(5));
    if (rest.size() < 3)
        return false;
    for (int i = 0; i < 3; ++i)
        if (rest[i] < '0' || rest[i] > '9')
            return false;
    return true;
}

std::string GetUUFileName(std::string_view line)
{
    std::size_t i = line.size() >= 5 ? 5 : line.size();
    while (i < line.size() && IsHeaderBlank(line[i]))
        ++i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    while (i < line.size() && IsHeaderBlank(line[i]))
        ++i;
    std::string name = txt::TrimRight(line.substr(i));
    if (!name.empty() && name.front() == '"') {
        const std::size_t close = name.find('"', 1);
        name = close == std::string::npos ? name.substr(1) : name.substr(1, close - 1);
    }
    return name;
}

} // namespace ms
