/*
 * Runs the three upkeep commands on the mail tables, with Refused as the gate in front of each.
 * Compact and Reindex close the registered cursors into a list of Saved records, open the tables
 * exclusively, do the work, and reopen the cursors from that list. Empty Trash needs no exclusive
 * access and works through the list cursor itself. Scope guards put the list and the cursors back
 * when a command leaves early. The commands share error_: Refused clears it, later steps add to
 * it, and an empty text at the end means success.
 */
#include "app/maintenance.h"

#include "app/database.h"
#include "app/mailstatus.h"
#include "app/windowlink.h"
#include "platform/os/datetime.h"
#include "platform/text/ascii.h"
#include "platform/text/scope.h"
#include "platform/xbase/cdx.h"
#include "platform/xbase/xbcursor.h"
#include "platform/xbase/xbexpr.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <unordered_map>

namespace {

const char *FileOf(TDbTable t)
{
    switch (t) {
    case TDbTable::MailData: return "maildata.dbf";
    case TDbTable::AccountData: return "acctdata.dbf";
    case TDbTable::AddBook: return "addbook.dbf";
    case TDbTable::ColorData: return "colorflt.dbf";
    }
    return "";
}

// Multiplies in 64 bits, so a large count cannot overflow where size_t is narrower, and rounds
// down: 3 of 8 gives 37. An empty total gives 0 instead of a division by zero.
int Percent(std::size_t count, std::size_t total)
{
    return total ? int(std::uint64_t(count) * 100 / total) : 0;
}

// The window is the engine's progress display while a table is rebuilt.
class ProgressWindow {
public:
    // The handler keeps a reference to the window, so the window must outlive this object.
    explicit ProgressWindow(TWindowLink &window)
    {
        xb::SetProgressHandler([&window](int percent) {
            window.SetProgress(percent);
            window.ProcessMessages();
        });
    }
    // Clears the engine's handler on every way out, including an exception from a pack, so no call
    // can reach a window reference that is no longer valid.
    ~ProgressWindow() { xb::SetProgressHandler(nullptr); }
    // Not copyable: the first copy destroyed would remove the handler while the other still needs
    // it.
    ProgressWindow(const ProgressWindow &) = delete;
    ProgressWindow &operator=(const ProgressWindow &) = delete;
};

} // namespace

bool PurgeRemoves(int status, std::string_view dateTime, std::optional<int> purgeDays, double now)
{
    // The order of the tests matters: these two statuses go before the account or the date is
    // looked at, so even an account with purging off loses them.
    if (status == stRemoved || status == stComposing)
        return true;
    if (status == stKept)
        return false;
    // An empty value means the account is gone, which is different from 0, where the account
    // exists but does not purge by age.
    if (!purgeDays)
        return status != stDraft && status != stOutgoing && status != stSendFailed;
    if (*purgeDays <= 0)
        return false;
    double when = 0;
    // A date that parses to 0 is treated like an unreadable one; otherwise it would look extremely
    // old and the message would be removed.
    if (!os::ParseDateTime(txt::Trim(dateTime), when) || when == 0)
        return false;
    // Both values count days with fractions and the comparison is strict. With 30 purge days, a
    // message 30.5 days old goes and one exactly 30 days old stays.
    return now - when > double(*purgeDays);
}

std::string TrashQuery(std::string_view selectorText)
{
    if (selectorText == kAllAccounts)
        return "status=13.or. status=0";
    // "==" compares the whole name: "WORK" does not take "WORK2".
    return "Upper(ACCOUNT)==" + xb::QuoteLiteral(txt::UpperCase(selectorText)) +
           ".and.status=13.or. status=0";
}

// ------------------------------------------------------------------ cursors

struct TDatabaseMaintenance::Entry {
    // Does not own the cursor: whoever registers one must keep it alive as long as this object may
    // run a command.
    TDbTable Table;
    xb::Cursor *Cursor;
    std::function<void()> Reopen;
};

// What a closed cursor needs to come back as it was. What points into entries_, so no cursor may
// be registered between closing and reopening, as the vector could move its elements. A RecNo of 0
// means there is no place to return to.
struct TDatabaseMaintenance::Saved {
    Entry *What;
    int Order = 0;
    std::string Query;
    std::uint32_t RecNo = 0;
};

TDatabaseMaintenance::TDatabaseMaintenance(TWindowLink &window, xb::Cursor &list,
                                           std::string dataDir)
    : window_(window), list_(list), dataDir_(std::move(dataDir))
{
    // The list is registered first and without a reopen function, so it is closed first and comes
    // back by the plain shared open.
    AddCursor(TDbTable::MailData, list_);
}

// Defined here because Entry is complete only in this file, and destroying the vector needs the
// complete type.
TDatabaseMaintenance::~TDatabaseMaintenance() = default;

void TDatabaseMaintenance::AddCursor(TDbTable table, xb::Cursor &cursor,
                                     std::function<void()> reopen)
{
    entries_.push_back(Entry{table, &cursor, std::move(reopen)});
}

bool TDatabaseMaintenance::Refused()
{
    // Clears the previous command's message; without this an old failure would make the next
    // command report failure too.
    error_.clear();
    if (Blocked)
        error_ = Blocked();
    if (!error_.empty())
        return true;
    // A record being edited would lose its changes when its cursor closes.
    for (const Entry &e : entries_)
        if (e.Cursor->State() == xb::CursorState::Edit ||
            e.Cursor->State() == xb::CursorState::Append) {
            error_ = "A record is being edited; finish it first.";
            return true;
        }
    if (!list_.Active() || list_.RecCount() == 0)
        return true; // nothing to do, nothing to say
    return false;
}

std::vector<TDatabaseMaintenance::Saved>
TDatabaseMaintenance::CloseCursors(std::initializer_list<TDbTable> tables)
{
    std::vector<Saved> saved;
    for (Entry &e : entries_) {
        // Cursors that are not open are left out of the result, so reopening does not open
        // something that was closed before the command.
        if (std::find(tables.begin(), tables.end(), e.Table) == tables.end() || !e.Cursor->Active())
            continue;
        // Taken before Close, while the order, query and position can still be read.
        Saved s{&e, e.Cursor->IndexOrd(), e.Cursor->QueryText(),
                e.Cursor->Eof() ? 0 : e.Cursor->RecNo()};
        e.Cursor->Close();
        saved.push_back(std::move(s));
    }
    return saved;
}

// Each cursor is handled on its own, so one that fails does not keep the rest closed. The first
// failure's message is kept and put on a new line after any error already there, so the cause of
// the command's failure stays on top.
void TDatabaseMaintenance::ReopenCursors(std::vector<Saved> &saved, bool rebuilt)
{
    std::string first;
    for (Saved &s : saved) {
        xb::Cursor &c = *s.What->Cursor;
        try {
            if (s.What->Reopen) {
                s.What->Reopen();
            } else {
                // Exclusive use is switched off explicitly, so the program's own cursors can share
                // the table again.
                c.SetExclusive(false);
                c.Open();
            }
            if (!c.Active())
                continue;
            // The table may come back with fewer tags than before. A saved order 3 on a table that
            // now has 2 is skipped, leaving the order the open gave.
            if (s.Order > 0 && s.Order <= c.OrderCount())
                c.SetOrder(s.Order);
            if (!s.Query.empty())
                c.Query(s.Query);
            // Record numbers change when a table is packed.
            if (!rebuilt && s.RecNo != 0) {
                // Done after the order and query are set, since those decide what the view holds.
                // If the record cannot be reached, the view starts at its top.
                c.Go(s.RecNo);
                if (c.Eof())
                    c.GoTop();
            }
        } catch (const std::exception &e) {
            if (first.empty())
                first = e.what();
        }
    }
    saved.clear();
    if (!first.empty()) {
        if (!error_.empty())
            error_ += "\n";
        error_ += first;
    }
}

void TDatabaseMaintenance::DefaultView(std::string_view defaultFolder)
{
    // Comes before the query because it sets the CurQuery used below, and it runs even if the list
    // failed to reopen.
    SetStartFilter(defaultFolder);
    if (!list_.Active())
        return;
    list_.SetOrder(0);
    list_.Query(CurQuery);
    list_.GoBottom();
}

// --------------------------------------------------------------- the trash

bool TDatabaseMaintenance::EmptyTrash(std::string_view selectorText, std::string_view defaultFolder)
{
    if (Refused())
        return false;
    {
        // The list comes back to the view it showed, on every way out.
        const std::string saved = list_.QueryText();
        list_.DisableControls();
        // The guard catches its own failures, since it may run while another exception is passing
        // through. An earlier message is not overwritten.
        txt::ScopeGuard restore([&] {
            SetStartFilter(defaultFolder);
            try {
                list_.Query(saved);
                list_.GoBottom();
            } catch (const std::exception &e) {
                if (error_.empty())
                    error_ = e.what();
            }
            list_.EnableControls();
            window_.SetProgress(0);
        });
        window_.SetStatusText("Emptying trash...");
        window_.SetProgress(0);
        list_.Query(TrashQuery(selectorText));
        // The numbers are collected before anything is deleted, so deleting cannot disturb the
        // walk through the filtered view, and the total for the meter is known.
        std::vector<std::uint32_t> records;
        for (list_.GoTop(); !list_.Eof(); list_.Skip())
            records.push_back(list_.RecNo());
        std::size_t count = 0;
        for (std::uint32_t recno : records) {
            if (window_.AbortRequested())
                break;
            list_.Go(recno); // a record deleted meanwhile is not found
            if (!list_.Eof() && list_.RecNo() == recno)
                list_.Delete();
            // Records that were not found count as well, so the meter still reaches the end: four
            // records give 25, 50, 75 and 100.
            ++count;
            window_.SetProgress(Percent(count, records.size()));
            window_.ProcessMessages();
        }
    }
    window_.SetStatusText("Ready");
    // Read after the inner block has closed, because the guard that restores the list runs there
    // and may set error_.
    return error_.empty();
}

// ------------------------------------------------------------------- purge

void TDatabaseMaintenance::Purge(xb::Cursor &mail, xb::Cursor *accounts, double now)
{
    // The accounts by upper-cased whole name.
    std::unordered_map<std::string, int> purgeDays;
    // emplace keeps the first entry for a name. If two accounts differ only in letter case, the
    // one met first decides the purge days for both.
    if (accounts)
        for (accounts->GoTop(); !accounts->Eof(); accounts->Skip())
            purgeDays.emplace(txt::UpperCase(accounts->GetString("ACCT_NAME")),
                              int(accounts->GetInteger("PURGE_DAYS")));
    // Walked in record order: the accounts are looked up in the map, so
    // the account order would only add index work to every step. The
    // record numbers are taken first, so a failure on one record never
    // loses the place.
    mail.SetOrder(0);
    std::vector<std::uint32_t> records;
    for (mail.GoTop(); !mail.Eof(); mail.Skip())
        records.push_back(mail.RecNo());
    std::size_t count = 1;
    for (std::uint32_t recno : records) {
        // One unreadable record does not stop the purge.
        try {
            mail.Go(recno);
            if (!mail.Eof() && mail.RecNo() == recno) {
                auto it = purgeDays.find(txt::UpperCase(mail.GetString("ACCOUNT")));
                // Three cases: a known account gives its days, a missing account table gives 0,
                // and an unknown name in an existing table stays empty, which PurgeRemoves takes
                // as a deleted account.
                std::optional<int> days;
                if (it != purgeDays.end())
                    days = it->second;
                else if (!accounts)
                    days = 0; // no account table at all: no account counts as gone
                if (PurgeRemoves(int(mail.GetInteger("STATUS")), mail.GetString("DATE_TIME"), days,
                                 now))
                    mail.Delete();
            }
        } catch (const std::exception &) {
        }
        ++count;
        window_.SetProgress(Percent(count, records.size()));
        window_.ProcessMessages();
    }
}

// ---------------------------------------------------------------- compact

namespace {

// Owns its cursor, so clearing the vector of these closes the tables.
struct Exclusive {
    TDbTable Table;
    std::unique_ptr<xb::Cursor> Cursor;
};

} // namespace

void TDatabaseMaintenance::RestoreAfterFailure(std::vector<Saved> &saved, bool rebuilt,
                                               std::string_view defaultFolder)
{
    // Any error of the command is already in error_ by now, so reopening failures are added below
    // it.
    ReopenCursors(saved, rebuilt);
    try {
        // If nothing was rebuilt, the cursors already have their old query and place back, and the
        // default view would throw that away.
        if (rebuilt)
            DefaultView(defaultFolder);
    } catch (const std::exception &e) {
        if (error_.empty())
            error_ = e.what();
    }
    list_.EnableControls();
    window_.SetProgress(0);
}

bool TDatabaseMaintenance::Compact(std::string_view defaultFolder, double now)
{
    if (Refused())
        return false;
    list_.DisableControls();
    window_.SetStatusText("Purging old messages. Please wait...");
    window_.SetProgress(0);
    // Must come before the exclusive opens: the program's own shared cursors would otherwise make
    // them fail.
    std::vector<Saved> saved = CloseCursors(
        {TDbTable::MailData, TDbTable::AccountData, TDbTable::AddBook, TDbTable::ColorData});
    // Declared before the guard, which uses it: locals are destroyed in reverse order, so the
    // guard still finds these variables alive.
    std::vector<Exclusive> tables;
    bool rebuilt = false;
    txt::ScopeGuard reopen([&] {
        // The exclusive cursors have to go first, or the shared reopening that follows would be
        // refused.
        tables.clear(); // closes the exclusive cursors
        RestoreAfterFailure(saved, rebuilt, defaultFolder);
    });

    // Every table is had exclusively before anything changes, so a table
    // that another process holds refuses the whole command.
    try {
        for (TDbTable t :
             {TDbTable::MailData, TDbTable::AccountData, TDbTable::AddBook, TDbTable::ColorData}) {
            auto c = std::make_unique<xb::Cursor>();
            c->SetDatabaseName(dataDir_);
            c->SetTableName(FileOf(t));
            // The message table gets no existence check, so a missing file fails at Open and
            // refuses the command. This is why its lookup for the purge below cannot give null.
            if (t != TDbTable::MailData && !std::filesystem::exists(c->FilePath()))
                continue; // a table never created has nothing to compact
            c->SetExclusive(true);
            c->Open();
            tables.push_back({t, std::move(c)});
        }
    } catch (const std::exception &e) {
        error_ = std::string("The databases cannot be compacted now: ") + e.what();
        return false;
    }
    auto table = [&](TDbTable t) -> xb::Cursor * {
        for (Exclusive &x : tables)
            if (x.Table == t)
                return x.Cursor.get();
        return nullptr;
    };

    xb::Cursor *accounts = table(TDbTable::AccountData);
    if (accounts && accounts->OrderCount() >= AccountOrderName)
        accounts->SetOrder(AccountOrderName);
    // Stands outside the try blocks: an exception here leaves through the guard. Nothing is packed
    // yet, so rebuilt is still false and the saved record numbers remain usable.
    Purge(*table(TDbTable::MailData), accounts, now);

    struct Step {
        TDbTable Table;
        const char *Status;
        bool Reindex;
    };
    static const Step kSteps[] = {
        {TDbTable::MailData, "Compacting MESSAGES database...", false},
        {TDbTable::AccountData, "Compacting ACCOUNTS database...", true},
        {TDbTable::AddBook, "Compacting ADDRESS BOOK database...", true},
        {TDbTable::ColorData, "Compacting CONFIGURATION database...", false},
    };
    try {
        for (const Step &s : kSteps) {
            xb::Cursor *c = table(s.Table);
            if (!c)
                continue;
            window_.SetStatusText(s.Status);
            // Made anew for each table, so the handler is gone again before the next one starts.
            ProgressWindow progress(window_);
            c->Pack();
            // The pack rebuilt the tags already: the reindex is for
            // indexes that were damaged beyond what a pack repairs.
            if (s.Reindex && c->OrderCount() > 0)
                c->Reindex();
            window_.SetProgress(0);
        }
    } catch (const std::exception &e) {
        error_ = std::string("The databases could not be compacted: ") + e.what();
        // The table that failed keeps its old files; those packed before it
        // are packed.
        rebuilt = true;
        return false;
    }
    rebuilt = true;
    // From here the same restoring is done by hand; leaving the guard armed would run it a second
    // time.
    reopen.Dismiss();
    tables.clear();
    ReopenCursors(saved, true);
    DefaultView(defaultFolder);
    list_.EnableControls();
    window_.SetProgress(0);
    window_.SetStatusText("Ready");
    return error_.empty();
}

// ---------------------------------------------------------------- reindex

bool TDatabaseMaintenance::Reindex(std::string_view defaultFolder)
{
    if (Refused())
        return false;
    list_.DisableControls();
    window_.SetStatusText("Reindexing database...");
    // Only the cursors on the message table are closed; the other tables stay open throughout.
    std::vector<Saved> saved = CloseCursors({TDbTable::MailData});
    bool done = false;
    txt::ScopeGuard reopen([&] { RestoreAfterFailure(saved, done, defaultFolder); });
    try {
        // Lives inside the try block, so it is closed before the shared cursors are reopened,
        // whether the reindex succeeds or throws.
        xb::Cursor c;
        c.SetDatabaseName(dataDir_);
        c.SetTableName(FileOf(TDbTable::MailData));
        c.SetExclusive(true);
        c.Open();
        ProgressWindow progress(window_);
        c.Reindex();
    } catch (const std::exception &e) {
        error_ = std::string("The database could not be reindexed: ") + e.what();
        return false;
    }
    done = true;
    reopen.Dismiss();
    // Passing true skips the return to the old record, since the default view moves to the last
    // one anyway.
    ReopenCursors(saved, true);
    DefaultView(defaultFolder);
    list_.EnableControls();
    window_.SetProgress(0);
    window_.SetStatusText("Ready");
    return error_.empty();
}
