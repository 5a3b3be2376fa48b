// The cursors the dialogs and the composer hold on the mail database, for
// the work that needs a table to itself (compacting, reindexing, emptying
// the trash): each goes to the maintenance with its table, and a dialog
// that opens its own cursor is opened again its own way afterwards.
#pragma once

class TDatabaseMaintenance;

// Registers the cursors of the account and address-book dialogs, of the
// preferences (the colour table) and of the composer (those it has open:
// it closes them while hidden), and refuses the work while the composer is
// shown.
void AddFormCursors(TDatabaseMaintenance &maintenance);
