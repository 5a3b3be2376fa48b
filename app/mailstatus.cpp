/*
 * Builds the filter expressions that select the visible messages, and works out and records what a
 * user action does to a message's status. The filter functions overwrite the shared query parts
 * and then CurQuery, so the last call decides the view and some parts outlive it. Status changes
 * are split in two: DecideStatus holds the rules and touches no record, while ApplyStatusAction
 * feeds it values read under the record's lock and posts the outcome. The folder names for the
 * tree are loaded separately from a text file.
 */
#include "app/mailstatus.h"

#include "mail/msutils.h"
#include "platform/os/datetime.h"
#include "platform/os/paths.h"
#include "platform/xbase/xbcursor.h"
#include "platform/xbase/xbexpr.h"

#include <algorithm>
#include <fstream>
#include <sstream>

const FolderNodeDef kFixedFolderNodes[9] = {
    {kInBox, 0, 0},    {kUnreadMail, 1, 1}, {kFollowUp, 2, 2}, {kSentMail, 3, 3},    {kTrash, 4, 4},
    {kKeptMail, 5, 5}, {kOutgoing, 6, 6},   {kDrafts, 7, 7},   {kFoldersNode, 8, 9},
};

std::string QueryPart1;
std::string QueryPart2;
std::string QueryPart3;
std::string CurQuery;

namespace {

bool IsAllAccounts(std::string_view text)
{
    return txt::UpperCase(text) == txt::UpperCase(kAllAccounts);
}

// Nothing is put between the parts, so each brings its own ".and.": part 1 ends with one, part 3
// begins with one, and an empty part leaves no stray operator.
void Join3() { CurQuery = QueryPart1 + QueryPart2 + QueryPart3; }

} // namespace

// Account and folder names come from the user and from stored records: they
// always enter the expression as literals of the language, so a quote in a
// name cannot change what the filter does.
std::string AccountPrefixCondition(std::string_view account)
{
    if (IsAllAccounts(account))
        return {};
    return "Upper(ACCOUNT)=" + xb::QuoteLiteral(txt::UpperCase(account)) + ".and.";
}

// Has no trailing ".and.", unlike the prefix condition, so SetAccountFilter begins its second part
// with one.
std::string AccountExactCondition(std::string_view account)
{
    // "==" compares the whole name, blank-padded: "WORK" does not take
    // "WORK X" or "WORK2" (a plain "=" compares only as far as the literal).
    return "Upper(ACCOUNT)==" + xb::QuoteLiteral(txt::UpperCase(account));
}

std::string FolderCondition(std::string_view folder) { return "mbox=" + xb::QuoteLiteral(folder); }

void SetStartFilter(std::string_view defaultFolder)
{
    QueryPart1.clear();
    QueryPart3 = ".and." + FolderCondition(defaultFolder);
    // Keeps out Trash (13), Sent (14), Kept (15) and messages being composed (99).
    QueryPart2 = "STATUS<13";
    Join3();
}

bool SetTreeFilter(std::string_view nodeText, std::string_view selectorText)
{
    // Must return before the parts are assigned, so the current view stays intact.
    if (nodeText == kFoldersNode)
        return false;
    QueryPart1 = AccountPrefixCondition(selectorText);
    QueryPart3.clear();
    QueryPart2 = "STATUS<13";
    struct ByStatus {
        const char *node;
        int status;
    };
    // Each of these nodes shows one status across all folders. The status test replaces
    // "STATUS<13", which would hide Trash, Sent Mail and Kept Mail completely: a click on Trash
    // gives "status=13".
    static const ByStatus kByStatus[] = {
        {kUnreadMail, stNew}, {kFollowUp, stFollowUp}, {kOutgoing, stOutgoing},
        {kSentMail, stSent},  {kTrash, stTrash},       {kKeptMail, stKept},
    };
    if (nodeText == kInBox) {
        QueryPart3 = ".and." + FolderCondition(kInBox);
    } else {
        bool found = false;
        for (const ByStatus &b : kByStatus)
            if (nodeText == b.node) {
                QueryPart2 = "status=" + std::to_string(b.status);
                found = true;
            }
        // The folder test takes the place of the status test, so messages of 13 and above that
        // carry this folder value are shown as well.
        if (!found)
            QueryPart2 = FolderCondition(nodeText); // "Drafts" and user folders
    }
    Join3();
    return true;
}

void SetAccountFilter(std::string_view account)
{
    QueryPart1 = AccountExactCondition(account);
    QueryPart2 = ".and.STATUS<13";
    // Joined by hand to leave out part 3, which keeps its folder condition until
    // SetAllAccountsFilter joins it in again.
    CurQuery = QueryPart1 + QueryPart2;
}

void SetAllAccountsFilter()
{
    QueryPart1.clear();
    QueryPart2 = "STATUS<13";
    Join3();
}

std::optional<StatusChange> DecideStatus(int current, int action, bool hasAttachments, bool temp)
{
    // Actions up to 7 share their numbers with the status they lead to, so marking a replied
    // message (5) as replied again changes nothing and adds no audit line.
    if (current == action)
        return std::nullopt;
    if (temp ? current == stSent : (current == stTrash || current == stSent || current == stKept))
        return std::nullopt;
    const int readStatus = hasAttachments ? stReadAttach : stRead;
    // Starts from the current status, so an action that matches no rule below still returns a
    // change. Replied on a draft (9) keeps 9 with an empty text, and the record still gets its
    // audit line.
    StatusChange out{current, {}};
    switch (action) {
    case saMarkUnread: out.NewStatus = hasAttachments ? stNewAttach : stNew; break;
    case saRead:
        // Viewing again must not undo a later state such as Replied (5) or Follow Up (11). With
        // temp the range starts at 5, so 4 is worked out anew from the attachment.
        if (temp ? (current >= 5 && current <= 12) : (current >= 3 && current <= 12))
            return std::nullopt;
        out.NewStatus = readStatus;
        out.ActionText = "Read";
        break;
    case saMarkRead:
        // Unlike reading by viewing, this also releases a Follow Up (11), which becomes 3, or 4
        // with an attachment.
        if (current > 4 && current != stFollowUp)
            return std::nullopt;
        out.NewStatus = readStatus;
        out.ActionText = "Read";
        break;
    case saReplied:
    case saForwarded:
    case saRedirected:
        if (current <= 7 || current == stFollowUp) {
            out.NewStatus = action;
            out.ActionText = action == saReplied     ? "Marked as replyed"
                             : action == saForwarded ? "Marked as forwarded"
                                                     : "Marked as redirected";
        }
        break;
    case saPrinted:
        if (temp) {
            out.NewStatus = action;
        } else {
            out.ActionText = "Message printed";
        }
        break;
    // Other action numbers are taken as the new status itself: 13 moves the message to the trash,
    // with no action text.
    default: out.NewStatus = action; break;
    }
    return out;
}

std::string AuditLine(std::string_view actionText, std::string_view user, double when)
{
    return std::string(actionText) + " by " + std::string(user) + " - " +
           os::LongDateShortTimeText(when);
}

bool ApplyStatusAction(xb::Cursor &c, int action, bool temp, std::string_view user, double when)
{
    if (!c.Active() || c.Eof() || c.RecNo() == 0)
        return false;
    // The record's lock first, then the values the change is made from: what
    // another user committed while this one waited is what counts.
    const bool editing = c.State() == xb::CursorState::Edit;
    // The state had to be read before this call, since afterwards it no longer tells whether the
    // caller was already editing.
    c.Edit();
    try {
        const int current = int(c.GetInteger("STATUS"));
        const bool attached = !c.GetMemo("ATTACHMENT").empty();
        std::optional<StatusChange> change = DecideStatus(current, action, attached, temp);
        if (!change) {
            // Only an edit begun here is cancelled; one the caller had open may hold values not
            // yet posted.
            if (!editing)
                c.Cancel();
            return false;
        }
        ms::StringList lines = ms::SplitLines(c.GetMemo("HEADER"));
        lines.push_back(AuditLine(change->ActionText, user, when));
        c.Replace("STATUS", xb::xbInteger, change->NewStatus);
        // Cleared for every action, mark unread included; there the unread state is carried by
        // STATUS 1 or 2.
        c.Replace("NEW", xb::xbLogical, false);
        c.Replace("HEADER", xb::xbMemo, ms::JoinLines(lines));
        c.Post();
    } catch (...) {
        // Drops the whole edit, even one the caller began, so status, flag and audit line are not
        // posted in part.
        c.Cancel();
        throw;
    }
    return true;
}

bool LoadFolderList(const std::string &path, std::vector<std::string> &list)
{
    const std::string resolved = os::ResolvePath(path);
    // On Linux a directory can be opened as a stream and then yields no text, which would replace
    // the list with an empty one.
    if (!os::PathExists(resolved) || os::DirExists(resolved))
        return false;
    std::ifstream in(resolved, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<std::string> names;
    // Trim serves only the blank test; a kept name retains its surrounding blanks.
    for (std::string &line : ms::SplitLines(text.str()))
        if (!txt::Trim(line).empty())
            names.push_back(std::move(line));
    std::stable_sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return txt::CompareText(a, b) < 0;
    });
    // Assigned last, so the caller's list survives a failure in the steps above.
    list = std::move(names);
    return true;
}
