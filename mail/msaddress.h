// Mail addresses as they go on the wire. The SMTP envelope and the address
// lines of the mail text carry ASCII only (the program does not speak
// SMTPUTF8): a domain outside ASCII goes as its IDNA A-label ("xn--..."),
// made by libidn2 (IDNA2008 with the UTS #46 mapping, so letter case and
// full-width forms are folded as a resolver would); a part before "@"
// outside ASCII has no ASCII form, and such an address cannot be sent.
// An address that is all ASCII is used byte for byte as given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ms {

// The ASCII form of address, or nothing when it has none; then why (when
// given) says what stands in the way, without the address itself. Text
// that is not valid UTF-8 is read as Windows-1252, as stored text is.
std::optional<std::string> AsciiMailAddress(std::string_view address, std::string *why = nullptr);

// The ASCII form of address; one that has none raises EMessageError
// (57112) whose text names the address and says why.
std::string WireMailAddress(std::string_view address);

} // namespace ms
