// The composer's rules that need no window: storing a composition into its
// record (sent, queued, scheduled or draft), the look-ups of the From, To
// and CC boxes, the signature and letter lists, the recent attachments,
// paste into the To box and the postmaster copy.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xb {
class Cursor;
}

// The lines of a text (CR LF, LF or CR ends; no empty last line).
std::vector<std::string> SplitLines(std::string_view text);
// Each line followed by CR LF, as memo fields hold lists.
std::string JoinCrLf(const std::vector<std::string> &lines);

inline constexpr const char *kComposerCaption = "Tarrow E-Mail Editor";
inline constexpr const char *kNoDocument = "<No Document>";
inline constexpr const char *kEncryptedBody = "Encrypted message.";
inline constexpr const char *kDraftTime = "In progress...";
inline constexpr const char *kAbandonQuestion =
    "This message has not been sent.\n\rAbandon this message?";
inline constexpr const char *kNoLongerAvailable = "File is no longer available.";
// Of each editor line, at most this many characters are enciphered.
inline constexpr std::size_t kCipherLineMax = 1024;
// The recent attachments kept.
inline constexpr std::size_t kRecentMax = 10;
// The editor's wrap column (it wraps at the window's width; the main
// window's full-text page breaks its lines here once the user turns to it).
inline constexpr int kEditWrapColumn = 83;

// What the composer holds of a composition besides the bound fields.
struct TComposition {
    std::vector<std::string> CC, BCC, Attachments;
    std::string Signature;          // the Sig text
    std::string Encoding;           // the attachment dialog's encoding text
    std::string Text;               // the whole editor text, paragraphs ended by LF
    std::vector<std::string> Shown; // the editor's lines as shown (wrapped)
    std::string PassPhrase;         // empty: a plain message
};

// Send: DATE_TIME due (short date and "h:mmam/pm"), NEXT_DATE user, MBOX
// "Outgoing", STATUS 10, PROTECTED (encoding exactly "Mime"), CC, BCC,
// REPLYTO, ATTACHMENT, and the body: plain (BODY the text with CR LF, any
// earlier cipher dropped), or enciphered (BODY "Encrypted message.", EBODY
// one stored line for each shown line, ENCRYPTED). The cursor is left in
// edit state; the caller posts.
void StoreSend(xb::Cursor &c, const TComposition &m, double due, const std::string &user);
// Draft: REPLYTO, DATE_TIME "In progress...", MBOX "Drafts", STATUS 9, CC,
// BCC, ATTACHMENT, BODY.
void StoreDraft(xb::Cursor &c, const TComposition &m);
// The body text as BODY holds it: LF paragraph ends become CR LF.
std::string BodyText(std::string_view editorText);

// The recent attachments after a send: each attachment that exists, in
// list order, put first (an entry already there moves up); at most 10.
void AddRecent(std::vector<std::string> &recent, const std::string &path);

// The signature of an account (accounts cursor, order 1 or natural): its
// SIG_FILE trimmed, "<No Signature>" when empty; nothing when no account
// has the name. The cursor's position is kept.
std::optional<std::string> SignatureOf(xb::Cursor &accounts, const std::string &from);
// The From account a shortcut typed in the To box chooses: the shortcut's
// reply account (DATE_TIME, trimmed), or mainAccount when that is empty;
// nothing when the From text holds "@" or no shortcut has that name.
std::optional<std::string> AccountForShortcut(xb::Cursor &addbook, const std::string &from,
                                              const std::string &to,
                                              const std::string &mainAccount);
// The CC list after a CC entry is left: a shortcut's RECIPIENTS lines
// appended, or the text itself unless that line is there already.
std::vector<std::string> AddCCEntry(xb::Cursor &addbook, const std::string &text,
                                    std::vector<std::string> cc);
// The postmaster copy: "postmaster@" + the domain of NAME (trimmed).
std::string PostmasterCopy(const std::string &name);

// Signature choices: full paths of the "*.sig" files of the documents
// folder (names beginning with "." left out), then "<No Signature>";
// sorted.
std::vector<std::string> SignatureChoices(const std::string &docDir);
// Letter choices: "<No Document>" and the names (before the first ".") of
// the "*.trw" files; sorted.
std::vector<std::string> LetterChoices(const std::string &docDir);
// The text a letter inserts: each line followed by a line end, then one
// more line end; UTF-8 by the stored-text rule. Throws when the file cannot
// be read.
std::string LetterText(const std::string &docDir, const std::string &name);

// The To text after a paste: the text up to the caret (a byte offset into
// to), then the clipboard.
std::string PasteIntoTo(const std::string &to, int caret, const std::string &clip);
