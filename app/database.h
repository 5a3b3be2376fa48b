// The mail database: four tables in DataDir and the cursors the main window
// works with.
//
//   maildata  one record per message      maildata.dbf/.fpt/.cdx (7 tags)
//   acctdata  one record per account      acctdata.dbf/.fpt/.cdx (1 tag)
//   addbook   one record per shortcut     addbook.dbf/.fpt/.cdx  (2 tags)
//   colorflt  one record per colour rule  colorflt.dbf (no index, no memo)
//
// Every table and index file is written owner-only (the database folder
// itself is made owner-only by InitDataDir).
//
// How the main window uses this unit during its creation step, after the
// settings have been read (ReadSettingsAtStart gives StartSettings.SafeExit)
// and InitDataDir has set DataDir:
//
//   TMailDatabase Db;                      // a member of the main window
//   if (!Settings.SafeExit)                // the last run did not close normally
//       DiscardIndexes();                  // maildata/acctdata/addbook .cdx
//   Db.CreateMailData();                   // create what is missing, in this
//   Db.CreateAccountData();                //   order; a missing index file is
//   Db.CreateAddBookData();                //   built over the existing records
//   Db.CreateColorData();
//   Db.OpenMailList();                     // Table1 (maildata, order 0)
//   ... the list filter: Db.dMail.Query(CurQuery); Db.dMail.GoBottom(); ...
//   Db.OpenOtherTables();                  // Table2, Table3, Table4; Table5 and
//                                          //   Table6 set up but left closed
//
// (StartDatabase(SafeExit) runs the discard, the four Create routines and
// both opening steps in one call, for callers with nothing to do between.)
// When the main window may close: Db.CloseTables().
//
// Errors of the table engine are xb::EXbaseError. A table that cannot be
// created is left uncreated (its Create routine returns false) and the open
// that follows fails with the engine's error, which the main window's
// creation shows.
#pragma once

#include <string>
#include <vector>

#include "platform/xbase/xbcursor.h"

// One field of a table as it is created.
struct TTableField {
    const char *Name;
    char Type;  // C, N, L, M
    int Width;  // M: 10, L: 1
};

// One index tag: its name and key expression.
struct TTableTag {
    const char *Name;
    const char *Expression;
};

// The layout of one table: file name without extension, fields in order,
// index tags in creation order (the order number n selects Tags[n - 1]).
struct TTableLayout {
    const char *FileName;
    std::vector<TTableField> Fields;
    std::vector<TTableTag> Tags;
};

const TTableLayout &MailDataLayout();
const TTableLayout &AccountDataLayout();
const TTableLayout &AddBookLayout();
const TTableLayout &ColorDataLayout();

// Order numbers of the message tags (0 is record-number order).
enum : int {
    MailOrderRecord = 0,
    MailOrderMsgId = 1,
    MailOrderAccount = 2,
    MailOrderMbox = 3,
    MailOrderStatus = 4,
    MailOrderSubject = 5,
    MailOrderName = 6,
    MailOrderThread = 7,
};
// acctdata: the account-name tag; addbook: the shortcut and times tags.
enum : int { AccountOrderName = 1 };
enum : int { AddBookOrderShortcut = 1, AddBookOrderTimes = 2 };

// The engine property set to an empty value on the message, account and
// address-book cursors before they are opened.
inline constexpr int EngineProperty1009 = 1009;

// Deletes maildata.cdx, acctdata.cdx and addbook.cdx in Folder (DataDir when
// empty), so that the Create routines build them again from the records.
// colorflt has no index file. Files that are not there are skipped.
void DiscardIndexes(const std::string &Folder = std::string());

// Creates a table of the given layout in Folder when its ".dbf" file is
// missing, and its index file (every tag, in order) when the table has tags
// and the ".cdx" file is missing. Returns false when the table could not be
// created (nothing else is done then). Index creation errors are thrown.
// Used by the Create routines; the cursor is left closed and not exclusive.
bool CreateTableIfMissing(xb::Cursor &Cursor, const TTableLayout &Layout, const std::string &Folder);

class TMailDatabase {
public:
    TMailDatabase();
    ~TMailDatabase();
    TMailDatabase(const TMailDatabase &) = delete;
    TMailDatabase &operator=(const TMailDatabase &) = delete;

    // The cursors. In this table engine a cursor is both the table object
    // and its record operations; the record-operation names refer to the
    // same cursors.
    xb::Cursor Table1; // maildata: the visible message list (order 0)
    xb::Cursor Table2; // acctdata: accounts (order 1)
    xb::Cursor Table3; // maildata: the outgoing queue (order 1)
    xb::Cursor Table4; // addbook: shortcuts (order 1)
    xb::Cursor Table5; // maildata: filing and the sending audit; opened when used
    xb::Cursor Table6; // colorflt: colour rules, read-only; opened when used
    xb::Cursor &dMail = Table1;
    xb::Cursor &dAccount = Table2;
    xb::Cursor &dMailTemp = Table3;
    xb::Cursor &dAddBook = Table4;
    xb::Cursor &dMail2 = Table5;
    xb::Cursor &dColors = Table6;

    // The Create routines, in the order the start step calls them: each
    // creates its table and index file when missing (in DataDir). False when
    // the table could not be created.
    bool CreateMailData();
    bool CreateAccountData();
    bool CreateAddBookData();
    bool CreateColorData();

    // Engine property 1009 on dMail, dMailTemp, dMail2, dAccount, dAddBook;
    // then Table1 opened shared from DataDir in record order.
    void OpenMailList();
    // Table2 (order 1), Table3 (order 1) and Table4 (order 1) opened shared
    // from DataDir; Table5 gets its folder and stays closed, Table6 gets its
    // folder and stays closed (read-only).
    void OpenOtherTables();
    // OpenMailList then OpenOtherTables.
    void OpenTables();
    // The whole start: the index files discarded when SafeExit is false, the
    // four Create routines, then OpenTables.
    void StartDatabase(bool SafeExit);
    // Closes every cursor (a pending record is dropped).
    void CloseTables();

private:
    void PrepareCursor(xb::Cursor &c, const char *table);
};
