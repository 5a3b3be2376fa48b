// The compose commands: new message, mail-to request, reply, respond to
// postmaster, forward, redirect, technical support, and editing a stored
// outgoing, draft, sent or failed message again. Each prepares the
// composer's record and opening text and shows the composer.
//
// Planning needs no window: PlanCompose reads the message the list stands
// on, the message viewer's lines and the accounts, and says what the new
// record holds and what the editor starts with. OpenComposer carries a
// plan out on the composer.
#pragma once

#include "app/settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TSndMailForm;
enum class TComposeOpener;

namespace xb {
class Cursor;
}

enum class TComposeKind { New, Reply, Postmaster, Forward, Redirect, Support };

// The kind a control or menu item starts (by its object name); New for
// any other.
TComposeKind ComposeKindOf(std::string_view senderName);

// What the composer marks when a composition of this kind is stored.
TComposeOpener OpenerOf(TComposeKind kind);

// The message the list stands on.
struct TCurrentMessage {
    std::string MsgId, Account, Name, Subject, DateTime;
    std::vector<std::string> Attachments; // the ATTACHMENT memo's lines
};
// The current record of a maildata cursor.
TCurrentMessage CurrentMessage(xb::Cursor &list);

// A mail-to request taken apart: the recipient (empty unless it is one
// address: it holds "@" and no "|") and the subject.
struct TMailto {
    std::string Name, Subject;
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

// Prepares the composer for a plan and shows it: empties the CC, BCC and
// attachment lists, fills the From list, the letter box, the CC box and
// the editor, appends the record and shows the window.
void OpenComposer(TSndMailForm &form, const TComposePlan &plan, TComposeOpener opener,
                  const std::vector<std::string> &accountNames);
// Opens the composer on the stored record recno (outgoing, draft, sent or
// failed) for editing. An enciphered record asks for its pass phrase first
// and the editor gets its text deciphered; the message is sent enciphered
// with that pass phrase again.
void OpenComposerAgain(TSndMailForm &form, std::uint32_t recno,
                       const std::vector<std::string> &viewerLines,
                       const std::vector<std::string> &accountNames);
