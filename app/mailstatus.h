// The mailbox vocabulary every view and action shares: the STATUS codes of
// a message, the folder values of MBOX, the fixed nodes of the folder tree
// and the user folders of "folders.dat", the three-part filter that selects
// what the message list shows, the status actions and their audit lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xb {
class Cursor;
}

// ---- STATUS codes (maildata field STATUS)
enum MsgStatus : int {
    stRemoved = 0, // never written; removed together with the trash
    stNew = 1,
    stNewAttach = 2,
    stRead = 3,
    stReadAttach = 4,
    stReplied = 5,
    stForwarded = 6,
    stRedirected = 7,
    stNewEncrypted = 8,
    stDraft = 9,
    stOutgoing = 10,
    stFollowUp = 11,
    stSendFailed = 12,
    stTrash = 13,
    stSent = 14,
    stKept = 15,
    stComposing = 99,
};
// Live messages are below this status.
inline constexpr int kFirstFrozenStatus = 13;

// Status actions of SetStatus / SetTempStatus.
enum StatusAction : int {
    saMarkUnread = 1,
    saRead = 3, // read on viewing
    saReplied = 5,
    saForwarded = 6,
    saRedirected = 7,
    saMarkRead = 20,
    saPrinted = 22,
};

// ---- Folder values (maildata field MBOX) and tree nodes
inline constexpr const char *kInBox = "In Box";
inline constexpr const char *kUnreadMail = "Unread Mail";
inline constexpr const char *kFollowUp = "Follow Up";
inline constexpr const char *kSentMail = "Sent Mail";
inline constexpr const char *kTrash = "Trash";
inline constexpr const char *kKeptMail = "Kept Mail";
inline constexpr const char *kOutgoing = "Outgoing";
inline constexpr const char *kDrafts = "Drafts";
inline constexpr const char *kFoldersNode = "Folders";
inline constexpr const char *kAllAccounts = "<All Accounts>";
inline constexpr const char *kFoldersFile = "folders.dat";

struct FolderNodeDef {
    const char *Text;
    int ImageIndex;
    int SelectedIndex;
};
// The nine root nodes of the folder tree, in order.
extern const FolderNodeDef kFixedFolderNodes[9];
// Image and selected image of a user folder (a child of "Folders").
inline constexpr int kUserFolderImage = 8;
inline constexpr int kUserFolderSelectedImage = 9;

// ---- The list filter. The parts always describe the current list view.
extern std::string QueryPart1; // account part
extern std::string QueryPart2; // status part
extern std::string QueryPart3; // folder part
extern std::string CurQuery;   // the expression last given to the list

// Account condition of a tree click or the check driver: every account
// whose name begins with the given one, followed by ".and."; empty for
// "<All Accounts>" (any letter case).
std::string AccountPrefixCondition(std::string_view account);
// Account condition of the account selector: that account only, its whole
// name in any letter case.
std::string AccountExactCondition(std::string_view account);
// "mbox=" and the folder name as a literal of the expression language.
std::string FolderCondition(std::string_view folder);

// The builders set the three parts and CurQuery.
// At start: live messages of the default folder, every account.
void SetStartFilter(std::string_view defaultFolder);
// A click on a tree node while the account selector shows selectorText.
// False (nothing changed) for the "Folders" node itself.
bool SetTreeFilter(std::string_view nodeText, std::string_view selectorText);
// The account selector: one account (its live messages of every folder;
// QueryPart3 is kept but not used), or "<All Accounts>".
void SetAccountFilter(std::string_view account);
void SetAllAccountsFilter();

// ---- Status actions
struct StatusChange {
    int NewStatus = 0;
    std::string ActionText; // may be empty: the audit line begins " by "
};
// What an action does to a record with the current status; nothing when
// the record stays untouched (no audit line either). temp: the rules of
// SetTempStatus.
std::optional<StatusChange> DecideStatus(int current, int action, bool hasAttachments, bool temp);

// One audit line: action text, " by ", the user, " - " and the stamp (the
// long date, a blank and "h:mm" with "am"/"pm").
std::string AuditLine(std::string_view actionText, std::string_view user, double when);

// Applies a status action to the current record of a cursor on maildata:
// nothing when the cursor is at the end; otherwise the audit line is
// appended to HEADER, STATUS and NEW are written and the record is posted.
// The decision is made from the record as it is once its lock is held (the
// lock is waited for like any record lock). True when the record was
// changed.
bool ApplyStatusAction(xb::Cursor &c, int action, bool temp, std::string_view user, double when);

// ---- User folders
// Reads folders.dat: one name a line, blank lines skipped, sorted without
// regard to ASCII case. False (list untouched) when the file does not exist.
bool LoadFolderList(const std::string &path, std::vector<std::string> &list);
