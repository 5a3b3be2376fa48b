// Commands on messages: those that act on the current message of the list
// (send to trash, follow up, keep, mark read or new, un-delete, move to a
// folder, print, save, decode, add the sender to the kill list or to the
// address book), the two group commands that act on every message of the
// list's view (move all, send all to trash), and the file work of the user
// folder list.
//
// The list is the main message cursor on maildata, positioned on the
// current message. A record command does nothing (returns false) when the
// view is empty; after a change that takes the message out of the view the
// list moves on to the next one (StayInView). Every change locks the record first and decides from
// the record as it is once the lock is held: what another user wrote while this one waited is what
// counts. A change is one edit and one post.
//
// The group commands first take the record numbers of the view, in view
// order, and then visit each of those once: changing a record may take it
// out of the view (or bring others in) without changing what is visited.
//
// Questions and file dialogs go through ui::Dialogs(), printing through
// ui::Printer(). Table errors (a record another user holds, a failed
// write) raise xb::EXbaseError; file errors raise os::EFileError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TWindowLink;

namespace xb {
class Cursor;
}
namespace ui {
class TextPrinter;
}

// The width of maildata's MBOX field: longer folder names are stored cut.
inline constexpr std::size_t kMboxWidth = 32;
// The width of addbook's SHORTCUT field.
inline constexpr std::size_t kShortcutWidth = 24;

// The folder a "Move to Folder" or "Move All To..." item names: its caption
// without "<" and ">", cut to the width of MBOX (so the name compared and
// stored is the one a view of that folder finds).
std::string FolderOfCaption(std::string_view caption);

// True when the list has a current record to act on.
bool HasCurrentMessage(xb::Cursor &list);
// After a change: when the current record has left the view, the list moves
// to the next record of the view, or to the last one when there is no next.
void StayInView(xb::Cursor &list);

// ---- Record commands (the current record of the list)

// Send to trash. A kept message (STATUS 15) is sent only when the user
// confirms. A received message with attachments asks whether its files go
// too; on Yes each listed file that is a regular file inside the
// attachments folder is deleted (a failed deletion is ignored). Then STATUS
// 13 and MBOX "Trash".
bool SendToTrash(xb::Cursor &list);

// Follow up: STATUS 11 with an audit line, or back to read when it is 11
// already (the status rules refuse trashed, sent and kept messages).
bool ToggleFollowUp(xb::Cursor &list, std::string_view user, double when);

// Keep: STATUS 15 becomes 3, any other STATUS becomes 15; nothing else.
bool ToggleKept(xb::Cursor &list);

// Un-delete: STATUS 3 and MBOX "In Box", whatever the message's state.
bool UndeleteMessage(xb::Cursor &list);

// Move to a folder: MBOX := FolderOfCaption(caption); STATUS stays.
bool MoveToFolder(xb::Cursor &list, std::string_view caption);

// Remove from Server: ONSERVER := false, so that the next check deletes the
// server copy even when the account leaves mail on the server.
bool MarkNotOnServer(xb::Cursor &list);

// ---- Group commands (every record of the list's view)

// Move all: holds the busy lock and freezes the list's controls while it
// walks. A message in "Sent Mail" stays; a new one is marked read (with its
// audit line); then MBOX := the folder and STATUS := the folder's status
// ("Unread Mail" 1, "Follow Up" 11, "Outgoing" 10, "Sent Mail" 14,
// "Trash" 13, "Kept Mail" 15, any other folder keeps the STATUS), in one
// edit with the read mark. Afterwards the list shows the default view
// (ShowDefaultView). The number of messages moved.
int MoveAllToFolder(xb::Cursor &list, std::string_view caption, TWindowLink &window,
                    std::string_view user, double when);

// Send all to trash, without a question: STATUS 13 and MBOX "Trash" for
// every message of the view, the meter showing how far it got and the
// window kept live after each message. Afterwards the default view. The
// number of messages sent to the trash.
int SendAllToTrash(xb::Cursor &list, TWindowLink &window);

// The list's default view: live messages of the default folder, every
// account (the filter parts and CurQuery set accordingly); the window
// then refreshes the list.
void ShowDefaultView(xb::Cursor &list, TWindowLink &window);

// ---- Print, save, decode

// The print job of the current message: the heading lines, the viewer's
// lines as wrapped there, the closing lines.
struct PrintedLine {
    std::string Text;
    bool Bold = false;
    bool operator==(const PrintedLine &) const = default;
};
std::vector<PrintedLine> PrintLines(xb::Cursor &list, const std::vector<std::string> &viewerLines,
                                    double now);
// Prints them through printer in "Courier New" 10. With askFirst the print
// dialog comes first and Cancel prints nothing (false). The channel is
// closed also when printing fails (the error is passed on, and no audit
// line written); after a print without failure the "Message printed"
// audit line is added (STATUS stays). True when printed.
bool PrintMessage(xb::Cursor &list, const std::vector<std::string> &viewerLines,
                  ui::TextPrinter &printer, bool askFirst, std::string_view user, double now);

// Save to file: asks for a file ("Text File|*.txt", default extension
// "txt"; the dialog asks before replacing a file) and writes the BODY of
// the current message there (an empty text when the view is empty). The
// file written, or nothing when the dialog was cancelled.
std::optional<std::string> SaveBodyToFile(xb::Cursor &list);

// The pass-phrase prompt: the phrase typed, or nothing on Cancel.
using PassPhrasePrompt = std::function<std::optional<std::string>()>;
// Decode: "Not encrypted" (information box) when EBODY is empty; otherwise
// asks for the phrase and deciphers each line of EBODY with it. Nothing
// when there is nothing to show (not encrypted, no phrase). The text is for
// showing only: nothing is written.
std::optional<std::string> DecodeMessage(xb::Cursor &list, const PassPhrasePrompt &askPhrase);

// ---- Kill list and address book

// The kill-list dialog: true for the domain only, false for the complete
// address, nothing on Cancel.
using KillChoicePrompt = std::function<std::optional<bool>()>;
// Finds the account named exactly as the message's ACCOUNT (ASCII case
// ignored; "Work" never finds "Work2") on the account cursor; without one
// nothing happens. Otherwise asks, and adds the sender's address (or its
// domain, at most 99 characters) in lower case as the last line of the
// account's KILL_LIST unless a line equals it (case ignored). True when a
// line was added.
bool AddSenderToKillList(xb::Cursor &list, xb::Cursor &accounts, const KillChoicePrompt &ask);
// The account record of that name, or false (cursor at the end).
bool FindAccountExact(xb::Cursor &accounts, std::string_view name);
// The kill entry of a sender: the bare address in lower case, or the part
// after its first "@" (at most 99 characters; the whole address without
// "@").
std::string KillEntryOf(std::string_view sender, bool domainOnly);

// Appends an address-book entry for the sender: SHORTCUT its display name
// (cut to the field), RECIPIENTS its address. Without a name or an address:
// the error box "Could not extract valid information." and false.
bool AddSenderToAddressBook(xb::Cursor &book, std::string_view sender);

// ---- User folders

// The names of folders.dat, sorted; nothing when the file does not exist.
std::optional<std::vector<std::string>> ReadUserFolders(const std::string &path);
// Writes the names, one a line in the order given, replacing the file.
void WriteUserFolders(const std::string &path, const std::vector<std::string> &names);
