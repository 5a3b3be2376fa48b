/*
 * Checks and converts the values of a mail account, mostly text in and text out. CheckServerName()
 * splits off a port and has PortNumber() read its digits, while CheckPort() judges a port that is
 * already a number. FillNewAccount() alone writes to a table, through a cursor the caller has
 * placed.
 */
#include "forms/accountlogic.h"
#include "app/helpers.h"
#include "mail/msutils.h"
#include "platform/os/datetime.h"
#include "platform/text/utf8.h"

namespace accounts {

std::string CheckUserId(std::string_view text)
{
    if (text.find('@') == std::string_view::npos)
        return {};
    return "Do not use the \"@\" character or domain in your USER ID.\n\r"
           "Use only use the User ID you normally use to access this account.";
}

std::string CheckRetAddress(std::string_view text)
{
    if (text.find('@') != std::string_view::npos && text.find('.') != std::string_view::npos)
        return {};
    return "This does not seem to be a valid e-mail address.\n\r"
           "Please use the format \"username@domain.com\".";
}

namespace {

// Takes plain digits, no sign or blank, and leaves the range to the caller. Five digits at most
// keep the value at 99999 or below; "1110" builds up as 1, 11, 111, 1110.
bool PortNumber(std::string_view digits, long long &port)
{
    if (digits.empty() || digits.size() > 5)
        return false;
    port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        port = port * 10 + (c - '0');
    }
    return true;
}

} // namespace

std::string CheckPort(std::string_view label, long long port)
{
    if (port >= 1 && port <= 65535)
        return {};
    return "The " + std::string(label) + " server port must be a number from 1 to 65535.";
}

std::string PortTooLarge(std::string_view label)
{
    const std::string l(label);
    return "A " + l + " port above 999 goes after the " + l +
           " server name, in the form \"host:port\" (as in \"mail.example.com:1110\").";
}

std::string CheckServerName(std::string_view label, std::string_view host)
{
    for (char c : host) {
        // Where char is signed, bytes from 0x80 up, as in UTF-8 letters, would compare as negative
        // and be refused as control characters without this cast.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7F)
            return "The " + std::string(label) +
                   " server name may not contain blanks or control characters.";
    }
    const std::size_t colon = host.find(':');
    if (colon == std::string_view::npos)
        return {};
    long long port = 0;
    if (colon == 0)
        return "The " + std::string(label) + " server name is missing before the port.";
    // The text after the first colon must be all digits, so "host:" and "host:1:2" are refused
    // here, and "host:70000" reads well but fails the range.
    if (!PortNumber(host.substr(colon + 1), port) || port < 1 || port > 65535)
        return "The port after the " + std::string(label) +
               " server name must be a number from 1 to 65535.";
    return {};
}

AddressFill FillFromAddress(std::string_view address, bool userIdEmpty, bool pop3Empty,
                            bool smtpEmpty)
{
    AddressFill f;
    // Both parts are extracted whatever the flags say, so the caller must look at the flag of a
    // field before filling it.
    f.User = ExtractUser(address);
    f.Domain = ExtractDomain(address);
    f.UserId = userIdEmpty;
    f.Pop3 = pop3Empty;
    f.Smtp = smtpEmpty;
    return f;
}

std::string StoredPassword(std::string_view typed) { return ScrambleStr(typed, PasswordKey); }

// The same call as in StoredPassword(): the typed text comes back because scrambling twice with
// one key is taken to undo itself.
std::string TypedPassword(std::string_view stored) { return ScrambleStr(stored, PasswordKey); }

std::string DeleteQuestion(std::string_view accountName)
{
    return "Are you sure you want to delete the account " + txt::UpperCase(accountName) + "?";
}

// Only sets fields: the record must already be open for appending, and storing it is left to the
// caller.
void FillNewAccount(xb::Cursor &c, const std::string &name, double now)
{
    c.Replace("ACCT_NAME", xb::xbCharacter, txt::CutText(name, 127));
    c.Replace("NEXT", xb::xbCharacter, os::DateTimeText(now).substr(0, 127));
    c.Replace("AUTO_CHK", xb::xbLogical, true);
    c.Replace("POP3_PORT", xb::xbInteger, kPop3Port);
    c.Replace("SMTP_PORT", xb::xbInteger, kSmtpPort);
}

} // namespace accounts
