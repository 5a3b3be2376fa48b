// UTF-8 and Windows-1252 byte helpers: the one rule by which stored text is
// read, and cutting text without splitting a character.
//
// Every text the program stores is UTF-8. Text written before (or by other
// tools) may be Windows-1252; the rule tells the two apart: a text that is
// valid UTF-8 is UTF-8, anything else is Windows-1252. ASCII is both, so it
// never changes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace txt {

// True when every byte is below 128.
bool IsAscii(std::string_view s) noexcept;

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at
// s[at]; 0 when the bytes there are none (a stray continuation byte, an
// overlong form, a surrogate, a code point above U+10FFFF or a sequence cut
// short). at must lie inside s.
std::size_t Utf8SequenceAt(std::string_view s, std::size_t at) noexcept;

// True when s is well-formed UTF-8 (the empty text and ASCII are).
bool IsValidUtf8(std::string_view s) noexcept;

// Appends the code point as UTF-8 (values above U+10FFFF and surrogates
// become U+FFFD).
void AppendUtf8(std::string &out, char32_t cp);

// The code point of one Windows-1252 byte. The five bytes the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 control
// of the same value, so every byte has one.
char32_t Cp1252CodePoint(unsigned char b) noexcept;

// Windows-1252 text as UTF-8.
std::string Cp1252ToUtf8(std::string_view s);

// Stored text as UTF-8 by the rule: valid UTF-8 stays as it is, anything
// else is read as Windows-1252.
std::string StoredTextToUtf8(std::string_view s);

// Text that should be UTF-8 but may hold stray bytes: every well-formed
// sequence stays, every other byte is read as Windows-1252. Valid UTF-8
// comes back unchanged.
std::string RepairUtf8(std::string_view s);

// How many bytes of s to keep so that at most max bytes remain and no
// UTF-8 character is cut in two: max itself, unless a well-formed
// sequence starts before max and ends after it, in which case the cut
// moves to its start. Bytes that are no UTF-8 (Windows-1252 text) are cut
// at max, one byte a character.
std::size_t CutPoint(std::string_view s, std::size_t max) noexcept;
// s cut to at most max bytes at CutPoint.
std::string CutText(std::string_view s, std::size_t max);

// The number of characters of s as a widget shows it: code points for
// valid UTF-8, bytes for anything else.
std::size_t CharCount(std::string_view s) noexcept;

} // namespace txt
