// The mail database: the four tables in DataDir, their creation when
// missing, and the discard of their index files after an abnormal end.
//
//   maildata  one record per message      maildata.dbf/.fpt/.cdx (7 tags)
//   acctdata  one record per account      acctdata.dbf/.fpt/.cdx (1 tag)
//   addbook   one record per shortcut     addbook.dbf/.fpt/.cdx  (2 tags)
//   colorflt  one record per colour rule  colorflt.dbf (no index, no memo)
//
// The database folder is made 0770 by InitDataDir (the people who share the
// program folder are one group); nothing in it is open to others.
// Tables, memo and index files are made 0660 and keep their mode when
// rewritten.
//
// How the main window uses this unit during its creation step, after the
// settings have been read (ReadSettingsAtStart gives StartSettings.SafeExit)
// and InitDataDir has set DataDir, before it opens its cursors:
//
//   StartTables(st.SafeExit);   // = if (!SafeExit) DiscardIndexes();
//                               //   CreateMailData(); CreateAccountData();
//                               //   CreateAddBookData(); CreateColorData();
//   OpenMainCursors(...);       // the main window's cursors: dMail
//                               //   (order 0), dAccount (1), dMailTemp (1),
//                               //   dAddBook (1); dMail2 and dColors closed
//
// A table that cannot be created is left uncreated (its Create routine
// returns false) and the open that follows fails with the engine's error,
// which the main window shows. An index file that cannot be built, or one
// that cannot be deleted after an abnormal end, raises xb::EXbaseError
// (StartTables runs its other steps first, then passes the first error on);
// the caller reports it like a failed open.
#pragma once

#include "app/mailtable.h"
#include "platform/xbase/xbcursor.h"

#include <functional>

#include <string>
#include <vector>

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

// After an abnormal end: deletes maildata.cdx, acctdata.cdx and addbook.cdx
// in Folder (DataDir when empty), so that the Create routines build them
// again from the records. colorflt has no index file. Only a table this copy
// has to itself loses its index: while another copy of the program works
// with the table, its index stays (it is checked, and marked for rebuilding
// when unsound, for the start that has the table alone). Files that are not
// there are skipped; a file that cannot be deleted raises xb::EXbaseError (a
// stale index would otherwise stay in use).
void DiscardIndexes(const std::string &Folder = std::string());

// Creates a table of the given layout in Folder (DataDir when empty) when
// its ".dbf" file is missing, and its index file (every tag, in order,
// ascending, without condition) when the table has tags and the ".cdx" file
// is missing, or was found damaged in use, or fails its checks now; the
// index then covers the records already in the table. While
// the index file is written the table is open exclusively. An existing table
// whose header counts fewer or more records than its file holds is repaired
// first (when no other copy has it open): the table, memo and index files
// are kept as they were ("maildata~copy.dbf", ...), the count is set to the
// records the file holds and the index is built anew; Repaired then gets a
// line saying so, which is also written to the database log. Returns false
// when the table could not be created (nothing else is done then).
bool CreateTableIfMissing(const TTableLayout &Layout, const std::string &Folder = std::string(),
                          std::string *Repaired = nullptr);

// The Create routines, in the order the start step calls them.
bool CreateMailData(std::string *Repaired = nullptr);
bool CreateAccountData(std::string *Repaired = nullptr);
bool CreateAddBookData(std::string *Repaired = nullptr);
bool CreateColorData(std::string *Repaired = nullptr);

// The database part of the start step: the three index files discarded when
// the previous run did not end through the normal close (SafeExit false),
// then the four Create routines. Each step runs even when an earlier one
// failed; the first xb::EXbaseError is thrown at the end. Repairs gets the
// line of every table repaired (also when an error is thrown).
void StartTables(bool SafeExit, std::vector<std::string> *Repairs = nullptr);

// The main window's cursors on the tables.
struct TMainCursors {
    xb::Cursor &List, &Accounts, &Queue, &AddBook, &Filing, &Colors;
};
// Opens the list (maildata, record order), the accounts, the queue
// (maildata) and the address book shared in DataDir, each but the list in
// its first tag when the table has its index file, and sets up the filing
// cursor (maildata) and the colour table (read-only) without opening them.
// listOpened runs once the list is open. A cursor that fails to open (or
// whose listOpened fails) is left closed; the result is the first such
// error ("Mail database not opened: ..."), empty when every cursor opened.
std::string OpenMainCursors(const TMainCursors &c, const std::function<void()> &listOpened);

// Puts the accounts cursor on the account called name (letter case aside):
// a seek in its first tag, or in record order the first record whose name
// begins with name (the end when none does). A closed cursor stays as it is.
void PositionAccount(xb::Cursor &accounts, const std::string &name);

// The values of a field over the records of the cursor, sorted without
// regard to letter case (equal values keep their order in the file).
std::vector<std::string> SortedFieldValues(xb::Cursor &cursor, const char *field);
