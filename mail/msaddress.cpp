#include "mail/msaddress.h"

#include "mail/mserrors.h"
#include "platform/text/utf8.h"

#include <idn2.h>

namespace ms {

std::optional<std::string> AsciiMailAddress(std::string_view address, std::string *why)
{
    if (txt::IsAscii(address))
        return std::string(address);
    // The domain follows the last "@": a part before it may hold one
    // between quotes.
    const std::size_t at = address.rfind('@');
    const std::string_view local = at == std::string_view::npos ? address : address.substr(0, at);
    if (!txt::IsAscii(local)) {
        if (why)
            *why = "the part before \"@\" is not ASCII, and this program does not send to such "
                   "addresses (no SMTPUTF8)";
        return std::nullopt;
    }
    const std::string domain = txt::StoredTextToUtf8(address.substr(at + 1));
    // Without the STD3 rules: the library drops the characters those rules
    // forbid (a blank, "_") instead of refusing them, which would send to
    // another domain. What the server cannot take it refuses itself.
    char *ace = nullptr;
    const int rc =
        idn2_to_ascii_8z(domain.c_str(), &ace, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK || !ace) {
        idn2_free(ace);
        if (why)
            *why = std::string("its domain has no ASCII form (") + idn2_strerror(rc) + ")";
        return std::nullopt;
    }
    std::string out(local);
    out += '@';
    out += ace;
    idn2_free(ace);
    return out;
}

std::string WireMailAddress(std::string_view address)
{
    std::string why;
    if (std::optional<std::string> ascii = AsciiMailAddress(address, &why))
        return *ascii;
    std::string shown(address);
    for (char &c : shown)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    throw EMessageError(ErrorText(msErrInvalidAddress) + ": \"" + shown + "\": " + why,
                        msErrInvalidAddress);
}

} // namespace ms
