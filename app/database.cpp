// The mail database's tables: their layouts, creation when missing, the
// discard of the index files after an abnormal end, and the cursors.
#include "app/database.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iterator>

#include "app/helpers.h"
#include "platform/os/paths.h"
#include "platform/text/ascii.h"
#include "platform/xbase/cdx.h"
#include "platform/xbase/xbcursor.h"

namespace {

std::string FolderOrDataDir(const std::string &folder) { return folder.empty() ? DataDir : folder; }

std::string TablePath(const std::string &folder, const char *fileName)
{
    return os::ResolvePath(os::WithSlash(folder) + fileName + ".dbf");
}

// Removes an index file when it is there; true when none is left.
bool RemoveIndexFile(const std::string &dbfPath)
{
    const std::string cdx = xb::CdxPathFor(dbfPath);
    return ::unlink(cdx.c_str()) == 0 || !os::PathExists(cdx);
}

} // namespace

// ---------------------------------------------------------------- layouts

const TTableLayout &MailDataLayout()
{
    static const TTableLayout layout{
        "maildata",
        {std::begin(kMailDataFields), std::end(kMailDataFields)},
        {std::begin(kMailDataTags), std::end(kMailDataTags)},
    };
    return layout;
}

const TTableLayout &AccountDataLayout()
{
    static const TTableLayout layout{
        "acctdata",
        {
            {"acct_name", 'C', 128}, {"ret_add", 'C', 128},   {"real_name", 'C', 128},
            {"company", 'C', 128},   {"user_id", 'C', 128},   {"pop3_serv", 'C', 128},
            {"pop3_port", 'N', 3},   {"password", 'C', 128},  {"req_pass", 'L', 1},
            {"auto_rep", 'L', 1},    {"auto_chk", 'L', 1},    {"auto_freq", 'N', 4},
            {"rep_file", 'C', 254},  {"kill_file", 'C', 254}, {"fwd_mail", 'L', 1},
            {"fwd_to", 'C', 128},    {"leave", 'L', 1},       {"leave_we", 'L', 1},
            {"leave_fm", 'L', 1},    {"leave_beg", 'C', 8},   {"leave_end", 'C', 8},
            {"leave_big", 'L', 1},   {"leave_size", 'N', 3},  {"sig_file", 'C', 254},
            {"smtp_serv", 'C', 128}, {"smtp_port", 'N', 3},   {"save_out", 'L', 1},
            {"kill_reply", 'L', 1},  {"last", 'C', 128},      {"next", 'C', 32},
            {"folders", 'M', 10},    {"kill_list", 'M', 10},  {"filters", 'M', 10},
            {"purge_days", 'N', 3},
        },
        {
            {"AcctName", "upper(acct_name)"},
        },
    };
    return layout;
}

const TTableLayout &AddBookLayout()
{
    static const TTableLayout layout{
        "addbook",
        {
            {"shortcut", 'C', 24},
            {"recipients", 'M', 10},
            {"cc", 'M', 10},
            {"bcc", 'M', 10},
            {"times", 'N', 6},
            {"date_time", 'C', 32},
        },
        {
            {"shortcut", "upper(shortcut)"},
            {"times", "times"},
        },
    };
    return layout;
}

const TTableLayout &ColorDataLayout()
{
    static const TTableLayout layout{
        "colorflt",
        {
            {"cField", 'C', 7},
            {"cContains", 'C', 32},
            {"cColor", 'C', 12},
        },
        {},
    };
    return layout;
}

// ---------------------------------------------------------------- creation

void DiscardIndexes(const std::string &Folder)
{
    const std::string folder = FolderOrDataDir(Folder);
    for (const TTableLayout *t : {&MailDataLayout(), &AccountDataLayout(), &AddBookLayout()}) {
        const std::string dbf = TablePath(folder, t->FileName);
        if (!os::PathExists(dbf)) {
            if (!RemoveIndexFile(dbf))
                throw xb::EXbaseError("Cannot delete the index file \"" + xb::CdxPathFor(dbf) +
                                      "\"");
            continue;
        }
        // Only a copy that has the table to itself builds its index anew;
        // while another copy of the program works with it, the index stays
        // (checked, and marked when unsound) for the start that can.
        std::string failed;
        try {
            xb::DiscardIndexIfAlone(dbf);
        } catch (const xb::EXbaseError &e) {
            failed = e.what();
        }
        // A damaged table is reported by the steps that follow; an index
        // file that stays though it had to go is reported here.
        if (!failed.empty() && failed.rfind("Cannot delete", 0) == 0)
            throw xb::EXbaseError(failed);
    }
}

namespace {

// Writes a line to the database log, if it can be written.
void LogRepair(const std::string &text)
{
    try {
        LogDatabase(text);
    } catch (const std::exception &) {
        // The status bar says it all the same.
    }
}

std::string FileName(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A record count that disagrees with the table file: set to the records it
// holds, the files as they were kept beside it, the index file taken away
// so that it is built anew. Returns what was done, empty when nothing.
std::string RepairCount(const std::string &dbf)
{
    xb::TableFile::CountRepair r;
    try {
        if (!xb::TableFile::RepairCount(dbf, r))
            return {};
    } catch (const xb::EXbaseError &) {
        // In use elsewhere or damaged otherwise: the open reports it.
        return {};
    }
    RemoveIndexFile(dbf);
    std::string copies;
    for (std::size_t i = 0; i < r.copies.size(); ++i)
        copies += (i == 0 ? "" : i + 1 == r.copies.size() ? " and " : ", ") + FileName(r.copies[i]);
    std::string text = FileName(dbf) + " repaired: its header counted " +
                       std::to_string(r.counted) + " records, the file holds " +
                       std::to_string(r.holds) + "; the files as they were are kept as " + copies +
                       ", and the index is built anew";
    LogRepair(text);
    return text;
}

} // namespace

bool CreateTableIfMissing(const TTableLayout &Layout, const std::string &Folder,
                          std::string *Repaired)
{
    const std::string folder = FolderOrDataDir(Folder);
    const std::string dbf = TablePath(folder, Layout.FileName);
    if (!os::PathExists(dbf)) {
        // An index file left beside a table that is no longer there cannot
        // belong to the new one.
        if (!RemoveIndexFile(dbf))
            return false;
        xb::Cursor maker;
        maker.SetTableName(dbf);
        try {
            maker.CreateNew();
            for (const TTableField &f : Layout.Fields)
                maker.CreateField(f.Name, f.Type, f.Width, 0);
            maker.CreateExec();
        } catch (const xb::EXbaseError &) {
            return false;
        }
    } else if (std::string done = RepairCount(dbf); !done.empty() && Repaired) {
        *Repaired = std::move(done);
    }
    if (Layout.Tags.empty())
        return true;
    // An index file found damaged in use, or one that fails its checks now,
    // is built anew like a missing one.
    // The check needs the table to itself: while another copy of the program
    // on the same folder has it open, its index is in use and stays as it
    // is (a damaged table makes the open that follows report why).
    try {
        xb::DiscardUnsoundIndex(dbf);
    } catch (const xb::EXbaseError &) {
    }
    // Only a missing index needs the table to itself.
    if (os::PathExists(xb::CdxPathFor(dbf)))
        return true;

    xb::Cursor table;
    table.SetDatabaseName(folder);
    table.SetTableName(Layout.FileName);
    table.SetExclusive(true);
    table.Open();
    if (!os::PathExists(xb::CdxPathFor(table.File()->Path()))) {
        try {
            for (const TTableTag &t : Layout.Tags)
                table.IndexTag(t.Name, t.Expression);
        } catch (...) {
            // A half-made index file would never be completed: take it away
            // so that the next start builds it again.
            table.Close();
            RemoveIndexFile(dbf);
            throw;
        }
    }
    table.Close();
    return true;
}

bool CreateMailData(std::string *Repaired)
{
    return CreateTableIfMissing(MailDataLayout(), {}, Repaired);
}

bool CreateAccountData(std::string *Repaired)
{
    return CreateTableIfMissing(AccountDataLayout(), {}, Repaired);
}

bool CreateAddBookData(std::string *Repaired)
{
    return CreateTableIfMissing(AddBookLayout(), {}, Repaired);
}

bool CreateColorData(std::string *Repaired)
{
    return CreateTableIfMissing(ColorDataLayout(), {}, Repaired);
}

void StartTables(bool SafeExit, std::vector<std::string> *Repairs)
{
    // Every step runs even when one fails, so that the other tables are
    // ready; the first error is passed on at the end.
    std::exception_ptr first;
    auto step = [&](auto &&fn) {
        try {
            fn();
        } catch (const xb::EXbaseError &) {
            if (!first)
                first = std::current_exception();
        }
    };
    auto create = [&](bool (*fn)(std::string *)) {
        step([&] {
            std::string repaired;
            fn(&repaired);
            if (!repaired.empty() && Repairs)
                Repairs->push_back(std::move(repaired));
        });
    };
    if (!SafeExit)
        step([] { DiscardIndexes(); });
    create(CreateMailData);
    create(CreateAccountData);
    create(CreateAddBookData);
    create(CreateColorData);
    if (first)
        std::rethrow_exception(first);
}

std::string OpenMainCursors(const TMainCursors &c, const std::function<void()> &listOpened)
{
    for (xb::Cursor *cursor : {&c.List, &c.Queue, &c.Filing, &c.Accounts, &c.AddBook})
        cursor->SetSystemProperty(1009, "");
    struct Open {
        xb::Cursor &cursor;
        const char *table;
        int order;
    } opens[] = {
        {c.List, "maildata.dbf", 0},
        {c.Accounts, "acctdata.dbf", 1},
        {c.Queue, "maildata.dbf", 1},
        {c.AddBook, "addbook.dbf", 1},
    };
    std::string error;
    for (const Open &o : opens) {
        try {
            o.cursor.SetDatabaseName(DataDir);
            o.cursor.SetTableName(o.table);
            o.cursor.SetExclusive(false);
            o.cursor.Open();
            // Without its index file a table keeps the natural order.
            if (o.order > 0 && o.cursor.OrderCount() >= o.order)
                o.cursor.SetOrder(o.order);
            if (&o.cursor == &c.List && listOpened)
                listOpened();
        } catch (const std::exception &e) {
            if (o.cursor.Active())
                o.cursor.Close();
            if (error.empty())
                error = std::string("Mail database not opened: ") + e.what();
        }
    }
    c.Filing.SetDatabaseName(DataDir);
    c.Filing.SetTableName("maildata.dbf");
    c.Filing.SetExclusive(false);
    c.Colors.SetDatabaseName(DataDir);
    c.Colors.SetTableName("colorflt.dbf");
    c.Colors.SetReadOnly(true);
    return error;
}

void PositionAccount(xb::Cursor &accounts, const std::string &name)
{
    if (!accounts.Active())
        return;
    const std::string key = txt::UpperCase(name);
    if (accounts.IndexOrd() >= 1) {
        accounts.Seek(key);
        return;
    }
    for (accounts.GoTop(); !accounts.Eof(); accounts.Skip())
        if (txt::UpperCase(accounts.GetFullString("ACCT_NAME")).compare(0, key.size(), key) == 0)
            return;
}

std::vector<std::string> SortedFieldValues(xb::Cursor &cursor, const char *field)
{
    std::vector<std::string> values;
    for (cursor.GoTop(); !cursor.Eof(); cursor.Skip())
        values.push_back(cursor.GetString(field));
    std::stable_sort(values.begin(), values.end(), [](const std::string &a, const std::string &b) {
        return txt::UpperCase(a) < txt::UpperCase(b);
    });
    return values;
}
