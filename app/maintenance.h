// Keeping the mail database small and its indexes sound: Empty Trash (the
// trashed messages marked deleted), Compact Databases (old messages purged
// account by account, then the four tables packed) and Reindex Databases
// (the message table's tags rebuilt).
//
// Packing and reindexing need a table opened exclusively, so every cursor
// the program holds on it is registered here (AddCursor), closed first and
// opened again afterwards, shared, with the order and query it had. When a
// table cannot be had exclusively (another process holds it open) the
// command is refused before anything changes: the cursors are reopened and
// Error() tells why. A pack or reindex that fails leaves the old files in
// use, whole (the engine replaces a table's files as one set); the cursors
// are reopened on them and Error() tells why.
//
// The caller holds the busy lock; the commands show their stage in status
// panel 0 and their progress on the meter, and let the window paint.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TWindowLink;

namespace xb {
class Cursor;
}

enum class TDbTable { MailData, AccountData, AddBook, ColorData };

// Whether the purge removes a record: STATUS 0 and 99 always go; a kept
// message (15) always stays; a message of an account that no longer exists
// (purgeDays empty) goes unless it is a draft, outgoing or failed (9, 10,
// 12); otherwise it goes when the account's purgeDays is above 0 and the
// record's DATE_TIME reads as a date older than that many days before now.
// A date that cannot be read never removes a record.
bool PurgeRemoves(int status, std::string_view dateTime, std::optional<int> purgeDays, double now);

// The list filter of Empty Trash: the trashed messages of every account, or
// of the one account selectorText names (its whole name, any letter case);
// in both cases every STATUS 0 record.
std::string TrashQuery(std::string_view selectorText);

class TDatabaseMaintenance {
public:
    // list: the message list's cursor (registered on maildata here).
    TDatabaseMaintenance(TWindowLink &window, xb::Cursor &list, std::string dataDir);
    ~TDatabaseMaintenance();
    TDatabaseMaintenance(const TDatabaseMaintenance &) = delete;
    TDatabaseMaintenance &operator=(const TDatabaseMaintenance &) = delete;

    // A cursor of the program on a table. reopen, when given, opens it again
    // instead of a plain shared open (a dialog's own opening).
    void AddCursor(TDbTable table, xb::Cursor &cursor, std::function<void()> reopen = {});
    // Asked first: a non-empty answer refuses the command with that reason
    // (for instance while the composer is open).
    std::function<std::string()> Blocked;

    // Each returns true when the work was done; false when maildata holds
    // no record (Error() empty), or when it was refused or failed (Error()
    // tells why). Afterwards the filter parts and CurQuery hold the default
    // view of defaultFolder.
    //
    // Empty Trash: the list is queried with the saved filter again, so it
    // shows what it showed before; Abort stops it (what is deleted stays).
    bool EmptyTrash(std::string_view selectorText, std::string_view defaultFolder);
    // Compact: purge, then pack every table. The list shows the default view
    // in natural order.
    bool Compact(std::string_view defaultFolder, double now);
    // Reindex: the message table's tags rebuilt. The list shows the default
    // view in natural order.
    bool Reindex(std::string_view defaultFolder);

    const std::string &Error() const { return error_; }

private:
    struct Entry;
    struct Saved;
    bool Refused();
    std::vector<Saved> CloseCursors(std::initializer_list<TDbTable> tables);
    void ReopenCursors(std::vector<Saved> &saved, bool rebuilt);
    void DefaultView(std::string_view defaultFolder);
    // After a command that failed or stopped: the cursors reopened (the
    // default view when the tables were rebuilt, an error of that kept
    // unless one is already), the list's controls on, the progress cleared.
    void RestoreAfterFailure(std::vector<Saved> &saved, bool rebuilt,
                             std::string_view defaultFolder);
    void Purge(xb::Cursor &mail, xb::Cursor *accounts, double now);

    TWindowLink &window_;
    xb::Cursor &list_;
    std::string dataDir_;
    std::vector<Entry> entries_;
    std::string error_;
};
