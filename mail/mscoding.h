// Transfer encodings of the mail library: Base64, RFC 2047 header words,
// quoted-printable and uuencode. The codecs work on bytes; header words
// decode to UTF-8 and are written from UTF-8.
//
// Nothing here knows about messages: the composer and the parser decide
// what is encoded how and what becomes of an error.
#pragma once

#include "mail/msutils.h"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ms {

class TStream;
class TMemoryStream;

// Long coding runs call ProcessMessages now and then so that the windows
// stay live: the mail text writer and the quoted-printable coder at least
// once per ProcessMessagesWork bytes of work (bytes scanned, copied, coded
// or written). The application installs its event pump here; by default it
// does nothing. Installing an empty function removes the hook.
inline constexpr std::size_t ProcessMessagesWork = 64 * 1024;
void SetProcessMessagesHook(std::function<void()> hook);
void ProcessMessages();
// Sends ProcessMessages to hook while the object lives (a mail client
// routes long coding runs to its own idle hook); the hook installed before
// comes back after.
class TProcessMessagesRoute {
public:
    explicit TProcessMessagesRoute(std::function<void()> hook);
    ~TProcessMessagesRoute();
    TProcessMessagesRoute(const TProcessMessagesRoute &) = delete;
    TProcessMessagesRoute &operator=(const TProcessMessagesRoute &) = delete;

private:
    std::function<void()> saved_;
};

// ---- Base64 (RFC 2045 alphabet, "=" pads) ----

// Value 0-63 of a Base64 character; "=" gives 0. Any other character
// throws EInOutError "Invalid Character".
int Base64CharValue(char c);

// Decodes Base64 text of any length. Blanks, tabs, CR and LF are skipped.
// A "=" ends the current group (the bits left in it are dropped), so
// padded texts and texts of several padded pieces decode alike; an
// unpadded group of two characters gives one byte and of three gives two.
// Any other character outside the alphabet throws EInOutError
// "Invalid Character".
std::string Base64DecodeStr(std::string_view text);
// The same, writing the bytes to dest at its position without a string in
// between (the parser's way with attachment lines). On an invalid
// character nothing is written.
void Base64DecodeStr(std::string_view text, TStream &dest);

// Decodes a whole Base64 run (a body or an attachment), like
// Base64DecodeStr, except that a group left with a single character (six
// bits, which make no byte) at a "=" or at the end of the text throws
// EInOutError "Incomplete Base64 data" instead of being dropped: such a run
// is no Base64 written whole. On an error nothing is written.
std::string Base64DecodeRun(std::string_view text);
void Base64DecodeRun(std::string_view text, TStream &dest);

// Encodes bytes of any length as one line of Base64 text, padded with "="
// to a multiple of four characters; 57 bytes give 76 characters. The
// composer calls it on chunks of at most 57 bytes.
std::string Base64EncodeStr(std::string_view bytes);

// Encodes bytes as Base64 lines of 76 characters (57 bytes each; the last
// line shorter and padded), each followed by CR LF, into out, which has room
// for Base64LinesSize(bytes.size()) characters. Returns the characters
// written. No bytes give no lines.
std::size_t Base64EncodeLines(std::string_view bytes, char *out);
constexpr std::size_t Base64LinesSize(std::size_t n) { return (n + 2) / 3 * 4 + (n + 56) / 57 * 2; }

// ---- RFC 2047 ----

// Decodes the encoded words ("=?charset?B?...?=", "=?charset?Q?...?=") in a
// header value. The bytes of each word are converted from its charset to
// UTF-8, those of adjacent words in one charset together (a character may
// be split between them); a charset that is not known leaves the bytes as
// they are. Text outside the words stays as it is. Blanks between two
// adjacent decoded words vanish; a blank between a word and ordinary text
// stays. A word that cannot be decoded (an unknown encoding letter, bad
// Base64, no closing "?=") stays as written. Decoded characters below 32
// become blanks, and so do CR, LF and NUL anywhere in the text, so no line
// break comes out of a header. The result is cut to 255 bytes, never inside
// a UTF-8 character. Never throws.
std::string DecodeHeaderText(std::string_view text);

// The lines of one header field whose text holds characters outside ASCII:
// lead (the field name, its colon and blanks; or the blanks of a further
// address line), the text as RFC 2047 encoded words in UTF-8 ("=?utf-8?B?"
// ... "?="), each holding whole characters, then trail (such as
// " <address>,"). The field is folded: every line after the first begins
// with one blank, and no line is longer than 76 characters unless lead or
// trail alone make it so. Text that is not valid UTF-8 is read as
// Windows-1252. An empty text gives lead and trail on one line.
ms::StringList EncodeHeaderWords(std::string_view lead, std::string_view text,
                                 std::string_view trail = {});
// The longest line EncodeHeaderWords writes.
inline constexpr std::size_t kHeaderLineMax = 76;

// ---- Quoted-printable ----

// The line length limit of the encoder, in characters before escaping.
inline constexpr int kQPLineLimit = 65;

// Encodes a byte stream into text lines and decodes text lines into a byte
// stream. Holds the stream and the line list, owning neither; used for one
// Encode or one Decode.
class TQuotedPrintable {
public:
    TQuotedPrintable(TStream &stream, ms::StringList &lines) : stream_(stream), lines_(lines) {}

    // Reads the whole stream from its start and appends the encoded lines
    // to the list (lines already there stay). Every byte and line break is
    // kept: CR LF is one break, any other CR or LF one break each; a
    // stream that does not end with a break ends with a soft break, so it
    // decodes to exactly its bytes; an empty stream gives no lines.
    void Encode();
    // Decodes all lines and writes the bytes to the stream at its
    // position. A line ending in "=" continues without a break; every
    // other line gets CR LF, unless it decodes to a last byte of 26.
    void Decode();

private:
    TStream &stream_;
    ms::StringList &lines_;
};

// Decodes a whole quoted-printable text, its lines ended by CR LF, a lone
// CR or a lone LF (the last line may lack its end), into dest at its end,
// exactly as Decode decodes those lines. One pass over the text, straight
// into the stream's memory.
void QPDecodeText(std::string_view text, TMemoryStream &dest);

// Escapes one line: bytes below 32, "=" and bytes of 128 and above become
// "=" and two upper-case hexadecimal digits; a blank at the end of the
// line becomes =20. With softBreak the line's last character is the "=" of
// a soft line break and is left as it is.
std::string QPEscapeLine(std::string_view line, bool softBreak);

// Splits one paragraph (the bytes between two line breaks) into pieces of
// at most limit characters before escaping, breaking before the last blank
// where there is one; every piece but the last gets a soft break. The
// escaped pieces are appended to lines. An empty paragraph gives one empty
// line.
void QPEncodeParagraph(std::string_view paragraph, int limit, ms::StringList &lines);

// Decodes the escapes of one line: "=" and two hexadecimal digits (either
// case) give that byte; any other "=" stays. The last character of the
// line is never taken as the start of an escape, so a soft-break "=" stays
// for the caller to remove.
std::string QPDecodeLine(std::string_view line);

// Decodes one quoted-printable text as a single line: the bytes up to the
// first decoded CR or LF; a final "=" is a soft break and disappears.
std::string QPDecodeStr(std::string_view text);

// ---- uuencode ----

// Value 0-63 of a uuencode character: the grave accent and the blank give
// 0, "!" to "_" give 1 to 63. Any other character throws EInOutError
// "Invalid Character".
int UUCharValue(char c);

// One uuencoded line for 1 to 45 bytes: the count character and the data
// characters (60 for 45 bytes, else count * 4 / 3 + 1). The composer calls
// it on chunks of at most 45 bytes. No bytes give the count-zero line "`";
// more than 45 throw std::invalid_argument.
std::string UUEncodeLine(std::string_view bytes);

// Decodes one uuencoded line of any length: the first character gives the
// byte count n; a count of 45 decodes exactly the 60 characters after it,
// any other count every character after it. The result is n bytes; bytes
// the line holds no bits for are 0. An empty line gives no bytes. A
// character outside the alphabet throws EInOutError "Invalid Character".
std::string UUDecodeLine(std::string_view line);

// True for a "begin" line: "begin" in any case, then (after blanks) a file
// mode of at least three digits, on a line of at least 9 characters.
bool IsUUBeginLine(std::string_view line);

// The file name of a "begin" line: the rest of the line after "begin", the
// mode and the blanks, with trailing blanks removed and surrounding
// double quotes taken off ("begin 644 my report.doc" gives
// "my report.doc"). Empty when nothing is left.
std::string GetUUFileName(std::string_view line);

} // namespace ms
