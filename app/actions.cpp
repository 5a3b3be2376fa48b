/*
 * Carries out the commands a user gives on the messages of a list cursor. A record command asks
 * HasCurrentMessage, opens a RecordEdit that locks and rereads the record, replaces fields and
 * posts; where the change can take the record out of the view, StayInView then moves the cursor.
 * The group commands collect record numbers with ViewRecords, walk them inside a GroupRun and end
 * in ShowDefaultView. Leaving before Post, by return or by exception, makes RecordEdit drop the
 * change. The remaining functions work with printers, dialogs and files, or with a second cursor
 * for accounts or the address book.
 */
#include "app/actions.h"

#include "app/cipherlines.h"
#include "app/helpers.h"
#include "app/mailstatus.h"
#include "app/settings.h"
#include "app/windowlink.h"
#include "mail/msutils.h"
#include "platform/os/datetime.h"
#include "platform/os/filebytes.h"
#include "platform/os/paths.h"
#include "platform/text/ascii.h"
#include "platform/text/scope.h"
#include "platform/text/utf8.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/printing.h"
#include "platform/xbase/xbcursor.h"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace {

constexpr const char *kKeptQuestion =
    "This message has been marked to keep.\n\rAre you sure you want to delete it?";
constexpr const char *kAttachQuestion =
    "This message has attached files.\n\rWould you like to delete these files too?";

bool Confirm(const char *text)
{
    return ui::Dialogs().MessageBox(text, "Confirm", ui::MsgIcon::Question,
                                    ui::MsgButtons::YesNo) == ui::MsgResult::Yes;
}

// One edit of the current record: the record is locked and read again when
// it begins, and the edit is dropped (the lock released) unless posted.
class RecordEdit {
public:
    explicit RecordEdit(xb::Cursor &c) : c_(c) { c_.Edit(); }
    ~RecordEdit()
    {
        // When Post() throws, posted_ is still false, so a failed post is cancelled here too. The
        // state test keeps Cancel away from a cursor that has already left edit mode.
        if (!posted_ && c_.State() == xb::CursorState::Edit)
            c_.Cancel();
    }
    // Not copyable: a second object on the same cursor could cancel an edit that the first one
    // still has to post.
    RecordEdit(const RecordEdit &) = delete;
    RecordEdit &operator=(const RecordEdit &) = delete;
    void Post()
    {
        c_.Post();
        posted_ = true;
    }

private:
    xb::Cursor &c_;
    bool posted_ = false;
};

// A status action on a record being edited: the audit line, STATUS and NEW,
// as the status rules decide for the record as it is now. False when the
// rules leave the record alone.
bool StatusActionInEdit(xb::Cursor &c, int action, std::string_view user, double when)
{
    // The caller must have a RecordEdit open on c and must post it; this function only replaces
    // fields. STATUS and ATTACHMENT are read here, after the lock, so the decision fits the stored
    // record.
    const int current = int(c.GetInteger("STATUS"));
    const bool attached = !c.GetMemo("ATTACHMENT").empty();
    std::optional<StatusChange> change = DecideStatus(current, action, attached, false);
    // Nothing has been replaced at this point, so a caller that returns on false leaves the record
    // as it was.
    if (!change)
        return false;
    // HEADER is a text of lines. It is split, gets the audit line at its end and is joined again,
    // which keeps the earlier lines in their order.
    ms::StringList lines = ms::SplitLines(c.GetMemo("HEADER"));
    lines.push_back(AuditLine(change->ActionText, user, when));
    c.Replace("STATUS", xb::xbInteger, change->NewStatus);
    c.Replace("NEW", xb::xbLogical, false);
    c.Replace("HEADER", xb::xbMemo, ms::JoinLines(lines));
    return true;
}

// Messages this program wrote itself: their attachments are the user's own
// files, wherever they lie.
bool IsOwnMessage(int status)
{
    return status == stDraft || status == stOutgoing || status == stSendFailed ||
           status == stSent || status == stComposing;
}

// Deletes a file a message lists as its attachment, but only a regular file
// (not a link) that lies directly or deeper inside the attachments folder.
void DeleteAttachmentFile(const std::string &line, const fs::path &folder)
{
    const std::string name = txt::Trim(line);
    // AttachmentFolder() gives an empty path when no folder is set or it cannot be resolved;
    // nothing is deleted then.
    if (name.empty() || folder.empty())
        return;
    std::error_code ec;
    const fs::path file(os::ResolvePath(name));
    // symlink_status looks at the link itself. Plain status would follow it and report a link to a
    // regular file as a regular file.
    if (!fs::is_regular_file(fs::symlink_status(file, ec)))
        return;
    // The parent is resolved, with links and ".." worked out, because the comparison below is
    // purely textual. It needs both sides in canonical form.
    const fs::path parent = fs::canonical(file.parent_path(), ec);
    if (ec)
        return;
    // With folder /m/att, a parent /m/att/x gives "x" and /m/att itself gives ".", and both pass.
    // A parent /m/other gives "../other", whose first part is "..", so the file is left alone.
    auto rel = parent.lexically_relative(folder);
    if (rel.empty() || *rel.begin() == "..")
        return;
    fs::remove(file, ec); // a failed deletion is ignored
}

fs::path AttachmentFolder()
{
    std::error_code ec;
    if (AttachDir.empty())
        return {};
    // The non-throwing form is used: a folder that does not exist yields an empty path instead of
    // an exception in the middle of a trash command.
    fs::path p = fs::canonical(os::ResolvePath(AttachDir), ec);
    return ec ? fs::path() : p;
}

// The status a folder name gives every message moved there by Move All.
std::optional<int> StatusOfFolder(std::string_view folder)
{
    struct ByName {
        const char *name;
        int status;
    };
    // The names are compared exactly, including case. A folder not in this table, such as one the
    // user made, has no status of its own and gives nullopt.
    static const ByName kByName[] = {
        {kUnreadMail, stNew}, {kFollowUp, stFollowUp}, {kOutgoing, stOutgoing},
        {kSentMail, stSent},  {kTrash, stTrash},       {kKeptMail, stKept},
    };
    for (const ByName &b : kByName)
        if (folder == b.name)
            return b.status;
    return std::nullopt;
}

// The record numbers of the view, in view order; the cursor is back on its
// record afterwards (or at the end when it was there).
std::vector<std::uint32_t> ViewRecords(xb::Cursor &list)
{
    const std::uint32_t was = list.RecNo();
    std::vector<std::uint32_t> recnos;
    for (list.GoTop(); !list.Eof(); list.Skip())
        recnos.push_back(list.RecNo());
    // Record number 0 means there was no current record. The walk has then already ended at the
    // end of the view, which is where the cursor was.
    if (was != 0)
        list.Go(was);
    return recnos;
}

// The work around a group command: the busy lock held and the list's
// controls frozen.
class GroupRun {
public:
    GroupRun(xb::Cursor &list, TWindowLink &window) : list_(list), hold_(window)
    {
        // hold_ is taken in the initializer list, before the controls are frozen. On the way out
        // the destructor body thaws them first, and hold_ is released after that, so the lock
        // covers the whole frozen time.
        list_.DisableControls();
    }
    ~GroupRun() { list_.EnableControls(); }
    GroupRun(const GroupRun &) = delete;
    GroupRun &operator=(const GroupRun &) = delete;

private:
    xb::Cursor &list_;
    TBusyHold hold_;
};

} // namespace

void StayInView(xb::Cursor &list)
{
    const std::uint32_t rec = list.RecNo();
    // No current record, so there is nothing to keep in view.
    if (rec == 0)
        return;
    // Stepping forward and back shows whether the record still belongs to the view. In a view of
    // 5, 8, 9 where 8 has just left, Skip(1) reaches 9 and Skip(-1) lands on 5, not 8, so the
    // cursor goes to 9. Had 8 stayed, the step back would return to it.
    list.Skip(1);
    const std::uint32_t next = list.RecNo(); // 0 at the end
    list.Skip(-1);
    if (list.RecNo() == rec)
        return; // still in the view
    if (next != 0)
        list.Go(next);
    // else on the view's last record, or at the end of an empty view
}

std::string FolderOfCaption(std::string_view caption)
{
    // "<Sent Mail>" becomes "Sent Mail". The blanks are trimmed after the cut, because cutting at
    // 32 can leave a blank at the end that would spoil a comparison with a trimmed MBOX.
    std::string name = StripChars(caption, "<>");
    name = txt::CutText(name, kMboxWidth);
    return txt::TrimRight(name);
}

bool HasCurrentMessage(xb::Cursor &list)
{
    // Active() must come first: the other tests ask about a record and make sense only on an open
    // table.
    return list.Active() && !list.Eof() && list.RecNo() != 0 && list.Count() > 0;
}

// ------------------------------------------------------------ record commands

bool SendToTrash(xb::Cursor &list)
{
    if (!HasCurrentMessage(list))
        return false;
    // The lock is taken before STATUS is read and stays held while the questions are open. A "No"
    // to the first question returns, and the destructor releases the record unchanged.
    RecordEdit edit(list);
    const int status = int(list.GetInteger("STATUS"));
    if (status == stKept && !Confirm(kKeptQuestion))
        return false;
    const std::string attachments = list.GetMemo("ATTACHMENT");
    // The answer here decides about the files alone: on "No" they stay on disk and the message
    // still goes to the trash. For the user's own messages the question is not asked.
    if (!attachments.empty() && !IsOwnMessage(status) && Confirm(kAttachQuestion)) {
        const fs::path folder = AttachmentFolder();
        for (const std::string &line : ms::SplitLines(attachments))
            DeleteAttachmentFile(line, folder);
    }
    list.Replace("STATUS", xb::xbInteger, int(stTrash));
    list.Replace("MBOX", xb::xbCharacter, kTrash);
    // The post ends the edit before StayInView moves the cursor. StayInView also needs the new
    // values stored, since it tests whether the record still fits the view.
    edit.Post();
    StayInView(list);
    return true;
}

bool ToggleFollowUp(xb::Cursor &list, std::string_view user, double when)
{
    if (!HasCurrentMessage(list))
        return false;
    RecordEdit edit(list);
    // A message at 11 asks for the read mark and any other asks for 11. This is only a request:
    // DecideStatus may refuse it, and then the edit is dropped.
    const int action = list.GetInteger("STATUS") != stFollowUp ? int(stFollowUp) : int(saMarkRead);
    if (!StatusActionInEdit(list, action, user, when))
        return false;
    edit.Post();
    StayInView(list);
    return true;
}

bool ToggleKept(xb::Cursor &list)
{
    if (!HasCurrentMessage(list))
        return false;
    RecordEdit edit(list);
    // The earlier status is not remembered: a message at 11 becomes 15 when kept and 3 when
    // released, not 11 again. The status rules are not asked, so no audit line is written.
    const bool kept = list.GetInteger("STATUS") == stKept;
    list.Replace("STATUS", xb::xbInteger, kept ? int(stRead) : int(stKept));
    edit.Post();
    StayInView(list);
    return true;
}

bool UndeleteMessage(xb::Cursor &list)
{
    if (!HasCurrentMessage(list))
        return false;
    RecordEdit edit(list);
    // The folder the message was in before the trash is not stored anywhere here, so it returns to
    // the In Box as read.
    list.Replace("STATUS", xb::xbInteger, int(stRead));
    list.Replace("MBOX", xb::xbCharacter, kInBox);
    edit.Post();
    StayInView(list);
    return true;
}

bool MarkNotOnServer(xb::Cursor &list)
{
    if (!HasCurrentMessage(list))
        return false;
    RecordEdit edit(list);
    // The cursor is not moved afterwards; the list stays on this message.
    list.Replace("ONSERVER", xb::xbLogical, false);
    edit.Post();
    return true;
}

bool MoveToFolder(xb::Cursor &list, std::string_view caption)
{
    if (!HasCurrentMessage(list))
        return false;
    // StatusOfFolder is not consulted, unlike in MoveAllToFolder: a read message moved to "Trash"
    // this way keeps STATUS 3.
    const std::string folder = FolderOfCaption(caption);
    RecordEdit edit(list);
    list.Replace("MBOX", xb::xbCharacter, folder);
    edit.Post();
    StayInView(list);
    return true;
}

// ------------------------------------------------------------- group commands

int MoveAllToFolder(xb::Cursor &list, std::string_view caption, TWindowLink &window,
                    std::string_view user, double when)
{
    if (!list.Active())
        return 0;
    const std::string folder = FolderOfCaption(caption);
    const std::optional<int> folderStatus = StatusOfFolder(folder);
    int moved = 0;
    {
        GroupRun run(list, window);
        // If an error ends this loop, the records already posted stay moved. GroupRun still thaws
        // the controls, but the default view is not set.
        for (std::uint32_t recno : ViewRecords(list)) {
            list.Go(recno);
            if (list.Eof())
                continue; // deleted meanwhile
            // The edit lives for one pass of the loop, so the continue below cancels it and frees
            // the lock before the next record.
            RecordEdit edit(list);
            if (txt::TrimRight(list.GetString("MBOX")) == kSentMail)
                continue;
            const int status = int(list.GetInteger("STATUS"));
            // The read mark comes before the target is worked out, because it changes STATUS in
            // the open edit.
            if (status == stNew || status == stNewAttach)
                StatusActionInEdit(list, saRead, user, when);
            // STATUS is read again on purpose: for a folder without a status of its own, a new
            // message must keep the value the read mark has just set, not the old one.
            const int target = folderStatus ? *folderStatus : int(list.GetInteger("STATUS"));
            list.Replace("MBOX", xb::xbCharacter, folder);
            list.Replace("STATUS", xb::xbInteger, target);
            edit.Post();
            ++moved;
        }
    }
    // GroupRun has ended with the block above, so the controls are live again when the list is
    // queried anew.
    ShowDefaultView(list, window);
    return moved;
}

int SendAllToTrash(xb::Cursor &list, TWindowLink &window)
{
    if (!list.Active())
        return 0;
    window.SetProgress(0);
    int trashed = 0;
    {
        GroupRun run(list, window);
        const std::vector<std::uint32_t> recnos = ViewRecords(list);
        const std::size_t total = recnos.size();
        std::size_t visited = 0;
        for (std::uint32_t recno : recnos) {
            list.Go(recno);
            // Go leaves the cursor at the end when the record is gone. Such a record is not
            // counted as trashed.
            if (!list.Eof()) { // else deleted meanwhile
                RecordEdit edit(list);
                // No status is looked at here, so kept messages go to the trash as well, and
                // attached files stay on disk.
                list.Replace("STATUS", xb::xbInteger, int(stTrash));
                list.Replace("MBOX", xb::xbCharacter, kTrash);
                edit.Post();
                ++trashed;
            }
            // Vanished records count as visited too, so the meter still ends at 100. With three
            // records it shows 33, 66 and 100; total cannot be 0 inside the loop.
            ++visited;
            window.SetProgress(int(visited * 100 / total));
            // Window messages are handled while GroupRun still holds the busy lock.
            window.ProcessMessages();
        }
    }
    ShowDefaultView(list, window);
    window.SetProgress(0);
    return trashed;
}

void ShowDefaultView(xb::Cursor &list, TWindowLink &window)
{
    // The filter must be set before the query, because it fills CurQuery, which the next lines
    // run.
    SetStartFilter(DefaultFolder);
    if (list.Active())
        list.Query(CurQuery);
    window.RefreshList();
}

// ------------------------------------------------------ print, save, decode

std::vector<PrintedLine> PrintLines(xb::Cursor &list, const std::vector<std::string> &viewerLines,
                                    double now)
{
    // A line of the viewer is read into a buffer of 1024 bytes.
    constexpr std::size_t kLineBuffer = 1023;
    // Trims the values, since stored fields may be padded with blanks that would push the heading
    // apart.
    auto field = [&](const char *name) { return txt::Trim(list.GetString(name)); };
    std::vector<PrintedLine> out = {
        {" ", true},
        {" ", true},
        {"   Tarrow E-Mail Message - Printed: " + os::ShortDateText(now) + " " +
             os::ShortTimeText(now),
         true},
        {"   Account: " + field("ACCOUNT") + "  Mail Folder: " + field("MBOX"), true},
        {"      From: " + field("NAME"), true},
        {"   Subject: " + field("SUBJECT"), true},
        {"      Date: " + field("DATE_TIME"), true},
        {" ", false},
    };
    // The line is cut before the indent is added, so the three blanks do not count towards the
    // limit.
    for (const std::string &line : viewerLines)
        out.push_back({"   " + txt::CutText(line, kLineBuffer), false});
    out.push_back({" ", true});
    out.push_back({" ", true});
    out.push_back({"   <End of Message>", true});
    return out;
}

bool PrintMessage(xb::Cursor &list, const std::vector<std::string> &viewerLines,
                  ui::TextPrinter &printer, bool askFirst, std::string_view user, double now)
{
    if (askFirst && !printer.ChoosePrinter())
        return false;
    // The lines are built before the job is opened: an error while reading the fields then leaves
    // no open print job behind.
    const std::vector<PrintedLine> lines = PrintLines(list, viewerLines, now);
    printer.Open("Tarrow E-Mail Message", "Courier New", 10);
    {
        // Aborts the job if WriteLine or Close throws. Dismiss comes after Close, so a failing
        // Close is covered as well.
        txt::ScopeGuard drop([&] { printer.Abort(); });
        for (const PrintedLine &l : lines)
            printer.WriteLine(l.Text, l.Bold);
        printer.Close();
        drop.Dismiss();
    }
    // Reached only after a print without an error. If the status rules refuse the action, the edit
    // is cancelled, yet the function still returns true because the pages were printed.
    if (HasCurrentMessage(list)) {
        RecordEdit edit(list);
        if (StatusActionInEdit(list, saPrinted, user, now))
            edit.Post();
    }
    return true;
}

std::optional<std::string> SaveBodyToFile(xb::Cursor &list)
{
    ui::FileDialogOptions o;
    o.DefaultExt = "txt";
    o.Filter = "Text File|*.txt";
    o.OverwritePrompt = true;
    std::optional<std::string> file = ui::Dialogs().SaveFile(o);
    if (!file || file->empty())
        return std::nullopt;
    // The body is read after the dialog closes, from the record that is current then.
    const std::string body = HasCurrentMessage(list) ? list.GetMemo("BODY") : std::string();
    os::WriteFileAtomically(*file, body);
    return file;
}

std::optional<std::string> DecodeMessage(xb::Cursor &list, const PassPhrasePrompt &askPhrase)
{
    const std::string encrypted = HasCurrentMessage(list) ? list.GetMemo("EBODY") : std::string();
    if (encrypted.empty()) {
        ShowInfoBox("Not encrypted");
        return std::nullopt;
    }
    // An empty std::function would throw when called, so a missing prompt is treated like Cancel.
    std::optional<std::string> phrase = askPhrase ? askPhrase() : std::nullopt;
    if (!phrase || phrase->empty())
        return std::nullopt;
    ms::StringList lines;
    // Each stored line is deciphered on its own with the same phrase, so the number and order of
    // the lines are kept.
    for (const std::string &line : ms::SplitLines(encrypted))
        lines.push_back(DecipherStoredLine(line, *phrase));
    return ms::JoinLines(lines);
}

// ------------------------------------------------- kill list and address book

bool FindAccountExact(xb::Cursor &accounts, std::string_view name)
{
    if (!accounts.Active())
        return false;
    const std::string wanted = txt::Trim(name);
    const std::string key = txt::UpperCase(wanted);
    if (!wanted.empty()) {
        // An index order of 1 or more allows a Seek on the upper-case name. Without an index the
        // whole table is read from the top.
        if (accounts.IndexOrd() >= 1) {
            // The key order puts the exact name first among those that
            // begin with it; walk on while they begin with it.
            for (accounts.Seek(key); !accounts.Eof(); accounts.Skip()) {
                const std::string acct = txt::Trim(accounts.GetString("ACCT_NAME"));
                if (txt::SameText(acct, wanted))
                    return true;
                // Looking for "Work" where only "Work2" exists: "Work2" is no match but begins
                // with WORK, so the walk goes on; the first name with another beginning ends it.
                if (!txt::StartsText(key, acct))
                    break;
            }
        } else {
            for (accounts.GoTop(); !accounts.Eof(); accounts.Skip())
                if (txt::SameText(txt::Trim(accounts.GetString("ACCT_NAME")), wanted))
                    return true;
        }
    }
    // Not found: the cursor is put past the last record, so that no caller takes a leftover record
    // for the account. An empty table is at its end already.
    accounts.GoBottom();
    if (!accounts.Eof())
        accounts.Skip();
    return false;
}

std::string KillEntryOf(std::string_view sender, bool domainOnly)
{
    const std::string address = txt::LowerCase(ExtractAddress(sender));
    return domainOnly ? ExtractDomain(address) : address;
}

bool AddSenderToKillList(xb::Cursor &list, xb::Cursor &accounts, const KillChoicePrompt &ask)
{
    if (!HasCurrentMessage(list))
        return false;
    // Sender and account number are noted before the dialog opens, since either cursor may stand
    // elsewhere when it closes.
    const std::string sender = list.GetString("NAME");
    if (!FindAccountExact(accounts, list.GetString("ACCOUNT")))
        return false;
    const std::uint32_t account = accounts.RecNo();
    std::optional<bool> domainOnly = ask ? ask() : std::nullopt;
    if (!domainOnly)
        return false;
    const std::string entry = KillEntryOf(sender, *domainOnly);
    // The dialog may have let other work move the cursor.
    accounts.Go(account);
    if (accounts.Eof())
        return false;
    RecordEdit edit(accounts);
    // The list is read under the lock, after the dialog, so lines added by others in the meantime
    // are kept.
    ms::StringList lines = ms::SplitLines(accounts.GetMemo("KILL_LIST"));
    const bool listed = std::any_of(lines.begin(), lines.end(),
                                    [&](const std::string &l) { return txt::SameText(l, entry); });
    // If the entry is listed already or is empty, the same lines are written back and the result
    // is false.
    const bool add = !listed && !entry.empty();
    if (add)
        lines.push_back(entry);
    accounts.Replace("KILL_LIST", xb::xbMemo, ms::JoinLines(lines));
    edit.Post();
    return add;
}

bool AddSenderToAddressBook(xb::Cursor &book, std::string_view sender)
{
    std::string name = ExtractName(sender);
    const std::string address = ExtractAddress(sender);
    if (name.empty() || address.empty()) {
        ShowErrorBox("Could not extract valid information.");
        return false;
    }
    name = txt::CutText(name, kShortcutWidth);
    // RecordEdit does not fit here, as it starts an edit of an existing record. The try block does
    // its work for the appended one: any error cancels the new record and is passed on.
    book.Append();
    try {
        book.Replace("SHORTCUT", xb::xbCharacter, name);
        book.Replace("RECIPIENTS", xb::xbMemo, ms::JoinLines({address}));
        book.Post();
    } catch (...) {
        book.Cancel();
        throw;
    }
    return true;
}

// ------------------------------------------------------------- user folders

std::optional<std::vector<std::string>> ReadUserFolders(const std::string &path)
{
    std::vector<std::string> names;
    // An absent file gives nullopt, which a caller can tell apart from a list without names.
    if (!LoadFolderList(path, names))
        return std::nullopt;
    return names;
}

void WriteUserFolders(const std::string &path, const std::vector<std::string> &names)
{
    os::WriteFileAtomically(os::ResolvePath(path), ms::JoinLines(names));
}
