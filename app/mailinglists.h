// Mailing lists: text files of addresses in the documents folder, named
// after the list with the extension ".lst", one address a line (CR LF), in
// the order they were added. The outgoing queue sends one message per
// address when a message's recipient names such a file; the automatic
// answers add and remove subscribers; two commands fill a list from the
// message list.
//
// Only an address that holds both "@" and "." (and no blank or control
// character) is ever written to or removed from a list. Duplicates are
// avoided by a comparison that ignores ASCII case. A list file is always
// rewritten whole, through a temporary file renamed over the old one.
//
// File errors (a list that cannot be read or written) raise os::EInOutError;
// a list that cannot be written raises its kind os::EFileError, which names
// the file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TWindowLink;

namespace xb {
class Cursor;
}

// The extension of list files.
inline constexpr const char *kListExtension = ".lst";

// The filter list of the main window's file-open dialog; its third entry
// is the mailing lists.
inline constexpr const char *kOpenDialogFilter =
    "Tarrow Letters (*.trw)|*.trw|Signature Files (*.sig)|*.sig|Mailing Lists (*.lst)|*.lst|"
    "Text files (*.txt)|*.txt|Log Files (*.log)|*.log|All Files (*.*)|*.*";

// True when text may stand on a line of a list: it holds "@" and "."
// and no blank or control character.
bool IsListAddress(std::string_view Address);

// The lines of a text file: lists, kill files, signatures, tag lines (CR LF
// or LF line ends; no empty last line for a final line end), as UTF-8 by the
// stored-text rule (a file that is no valid UTF-8 is Windows-1252). Raises
// os::EInOutError when the file cannot be read.
std::vector<std::string> LoadListFile(const std::string &FileName);
// Writes the lines, each followed by CR LF, replacing the file.
void SaveListFile(const std::string &FileName, const std::vector<std::string> &Lines);

// Adds Address at the end of the list unless a line equals it (ASCII case
// ignored). A missing file is created first. 1 when the address was added,
// else 0; nothing happens (0) unless IsListAddress(Address).
int AddOneName(const std::string &Address, const std::string &FileName);
// Removes the first line equal to Address (ASCII case ignored). 1 when a
// line was removed, else 0; nothing happens (0) unless IsListAddress(Address)
// and the file exists.
int DeleteOneName(const std::string &Address, const std::string &FileName);

// Adds the sender (the bare address of NAME) of every message of the list
// cursor's current view, holding the window's busy lock and showing the
// progress. The file must exist. The cursor's controls are frozen while it
// walks, and it is back on its record afterwards. The number added.
int AddAllNames(const std::string &FileName, xb::Cursor &List, TWindowLink &Window);

// The list names for the menus: every "*.lst" file of the documents folder
// (names beginning with "." left out), as the name up to its first ".", in
// name order.
std::vector<std::string> MailingListNames();
// The file of a list name: the documents folder, the name reduced to a
// plain file name, and ".lst" unless that name already holds a ".".
std::string MailingListFile(std::string_view Name);

// What was chosen in a list submenu ("Add Sender to Mailing List" of the
// message popup, "Add All to Mailing List" of the Group menu).
enum class ListChoice { NewList, Browse, List };
inline constexpr const char *kNewMailingList = "New Mailing List";
inline constexpr const char *kBrowseList = "Browse...";

// "Add Sender to Mailing List": adds the bare address of SenderName (the
// current message's NAME) to the chosen list; NewList asks for the name
// (and whether to overwrite an existing file), Browse for the file.
void AddSenderToList(ListChoice Choice, const std::string &ListName, const std::string &SenderName);
// "Add All to Mailing List": the same choices, each confirmed first, then
// AddAllNames on the list cursor's view.
void AddAllSendersToList(ListChoice Choice, const std::string &ListName, xb::Cursor &List,
                         TWindowLink &Window);
