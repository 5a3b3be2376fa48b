// Text in a named character set to UTF-8, through the C library's iconv:
// how incoming mail text becomes the UTF-8 the program stores.
//
// A charset name comes from mail, so only a plain name (letters, digits and
// ". _ : + -", at most 40 characters) ever reaches iconv; any other name is
// unknown. An RFC 2231 language suffix ("utf-8*en") and parameters run
// together with the value ("utf-8;format=flowed") are dropped. As browsers
// do, "iso-8859-1" and "us-ascii" are read as Windows-1252, which holds them
// both and which is what such mail mostly is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace txt {

// The charset name trimmed, without surrounding double quotes and language
// suffix, in lower case; empty when it is no plain name.
std::string CharsetName(std::string_view charset);

// True unless an ASCII text may mean something else in the charset (it
// uses escape sequences or units wider than a byte: UTF-7, UTF-16, UTF-32,
// ISO-2022, HZ); an ASCII text in such a charset still needs converting.
bool AsciiStaysAscii(std::string_view charset);

// bytes in the charset as UTF-8; nothing when iconv does not know the
// charset. Bytes that are not valid in the charset are read as
// Windows-1252, one at a time, so nothing is lost.
std::optional<std::string> CharsetToUtf8(std::string_view bytes, std::string_view charset);

// A text body as the program stores it, from its declared charset:
//   none declared      ASCII stays; else UTF-8 when valid, else Windows-1252
//   utf-8              as it is; stray bytes read as Windows-1252
//   one iconv knows    converted
//   one iconv does not the bytes as they are (they show by the stored-text
//                      rule)
std::string IncomingTextToUtf8(std::string_view bytes, std::string_view charset);

// Header text outside encoded words, which should be ASCII: valid UTF-8
// stays; anything else is read in the message's declared charset (as
// IncomingTextToUtf8 reads it), or as Windows-1252 when none is declared
// or the declared one is UTF-8.
std::string HeaderTextToUtf8(std::string_view bytes, std::string_view charset);

} // namespace txt
