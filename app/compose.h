// The compose commands: new message, mail-to request, reply, respond to
// postmaster, forward, redirect, technical support, and editing a stored
// outgoing, draft, sent or failed message again. Each prepares the
// composer's record and opening text and shows the composer.
//
// Planning needs no window: PlanCompose reads the message the list stands
// on, the message viewer's lines and the accounts, and says what the new
// record holds and what the editor starts with. The windows carry a plan
// out on the composer (forms/opencomposer.h).
#pragma once

#include "app/settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xb {
class Cursor;
}

enum class TComposeKind { New, Reply, Postmaster, Forward, Redirect, Support };

// The kind a control or menu item starts (by its object name); New for
// any other.
TComposeKind ComposeKindOf(std::string_view senderName);

// Character values the composer's record takes are cut to this many
// characters.
inline constexpr std::size_t kFieldTextMax = 127;
// A character value as the composer writes it (at most 127 characters).
std::string FieldText(std::string_view value);

// True for a path that names an existing regular file (after links).
bool IsAttachableFile(const std::string &path);

// The message the list stands on.
struct TCurrentMessage {
    std::string MsgId, Account, Name, Subject, DateTime;
    std::vector<std::string> Attachments; // the ATTACHMENT memo's lines
};
// The current record of a maildata cursor.
TCurrentMessage CurrentMessage(xb::Cursor &list);

// A mail-to request taken apart as RFC 6068 reads it: the recipient
// (empty unless it is one address: it holds "@" and no "|"), the subject
// (at most 99 characters; "Mail link from your web site" for a request
// without "?") and the body (line ends as LF), each with its %-escapes
// decoded as UTF-8. Fields other than subject and body are ignored.
struct TMailto {
    std::string Name, Subject, Body;
};
TMailto ParseMailto(std::string_view request);

inline constexpr const char *kNoAccounts = "No mail accounts defined.";
inline constexpr const char *kWebLinkSubject = "Mail link from your web site";
inline constexpr const char *kSupportSubject = "Technical support request";
inline constexpr const char *kPostmasterSubject = "Unsolicited E-Mail";
// The technical-support address when the settings name none: the maker's
// address under a reserved domain that delivers nowhere, the one the
// release notes are filed from.
inline constexpr const char *kDefaultSupportAddress = kTechSupportAddress;
// The settings key of the technical-support address ([Settings]).
inline constexpr const char *kSupportAddressKey = "SupportAddress";
// The technical-support address from the settings file.
std::string SupportAddress();

// "Re: " + subject, unless it begins with "RE:" in any case.
std::string ReplySubject(std::string_view subject);

struct TComposeInput {
    TComposeKind Kind = TComposeKind::New;
    // The list's current message; nothing when the view is empty.
    std::optional<TCurrentMessage> Current;
    std::vector<std::string> ViewerLines;
    std::string MailtoArg; // New only: the pending request
    std::string MainAccount;
    bool QuoteMsg = true;
    std::string LastForwardTo;
    std::string SupportAddress = kDefaultSupportAddress;
};

struct TComposePlan {
    std::string MsgId, Account, ReturnPath, ReplyTo, Name, Subject;
    std::vector<std::string> Attachments;
    std::string CCBoxText;
    std::string Text; // the editor's opening text
};

// The input of a compose command of the given kind: the list's current
// message (when its view has one), the viewer's lines, the pending mail-to
// request (New only), the last forwarding address, and the settings the
// plan reads (main account, quoting, the technical-support address).
TComposeInput ComposeInputFor(TComposeKind kind, xb::Cursor &list,
                              std::vector<std::string> viewerLines, std::string mailtoArg,
                              std::string lastForwardTo);

// What the command prepares; nothing when it does nothing (a command that
// answers a message, or technical support, with an empty view). accounts:
// the account table (order 1 or natural); its position is kept.
std::optional<TComposePlan> PlanCompose(xb::Cursor &accounts, const TComposeInput &in);

// The composer's opening text for editing a stored message again: the
// viewer's lines, each followed by a line end.
std::string AgainText(const std::vector<std::string> &viewerLines);

// Appends the record of a plan (STATUS 99) to the composer's cursor and
// leaves it pending.
void AppendComposeRecord(xb::Cursor &c, const TComposePlan &plan);
