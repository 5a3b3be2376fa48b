// The account editor's rules that need no window: the checks of the login
// name, the e-mail address, the server names and ports, the fields an
// address fills, the stored form of the password and a new account's
// first values.
#pragma once

#include "platform/xbase/xbcursor.h"

#include <string>
#include <string_view>

namespace accounts {

// The messages of the checks; the empty text when the value is accepted.
std::string CheckUserId(std::string_view text);
std::string CheckRetAddress(std::string_view text);
// A server name may carry ":" and a port; it holds no blank or control
// character. Empty is accepted (the account is not usable yet). Label names
// the field in the message ("POP3", "SMTP").
std::string CheckServerName(std::string_view label, std::string_view host);
std::string CheckPort(std::string_view label, long long port);
// The port fields hold what the table holds: three digits. A larger port is
// written after the server name; the message says so.
inline constexpr int kMaxPortField = 999;
std::string PortTooLarge(std::string_view label);

// What leaving the e-mail address field fills: only fields that are empty,
// the login name with the address's user part, both servers with its
// domain part.
struct AddressFill {
    bool UserId = false, Pop3 = false, Smtp = false;
    std::string User, Domain;
};
AddressFill FillFromAddress(std::string_view address, bool userIdEmpty, bool pop3Empty,
                            bool smtpEmpty);

// The password as stored (scrambled with the installation's key) and as
// typed. The stored form never holds the typed text.
std::string StoredPassword(std::string_view typed);
std::string TypedPassword(std::string_view stored);

// The question Delete asks.
std::string DeleteQuestion(std::string_view accountName);

// A new account's first values in the record being appended: its name, the
// next check due now, automatic check on, the usual ports.
void FillNewAccount(xb::Cursor &accounts, const std::string &name, double now);

// The texts of the windows.
inline constexpr const char *kCaption = "Account Properties";
inline constexpr const char *kFirstCaption = "First Mail Account";
inline constexpr const char *kFirstPrompt = "What would you like to call your first mail account?";
inline constexpr const char *kAddCaption = "Add Mail Account";
inline constexpr const char *kAddPrompt = "Name for the new mail account";
inline constexpr const char *kNoUserId = "No User ID entered!";
inline constexpr const char *kDefaultLabel = "Default Account: ";
inline constexpr int kPop3Port = 110;
inline constexpr int kSmtpPort = 25;

} // namespace accounts
