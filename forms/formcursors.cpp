/*
 * Tells the database maintenance which tables the existing forms hold open. It has to run after
 * the forms are created, since a null form pointer is skipped. The callbacks capture nothing and
 * read the global pointers when called, so those forms must still exist then.
 */
#include "forms/formcursors.h"

#include "app/maintenance.h"
#include "forms/addbk.h"
#include "forms/mailaccounts.h"
#include "forms/preferences.h"
#include "forms/sndmailform.h"

#include <string>

void AddFormCursors(TDatabaseMaintenance &m)
{
    if (MailAccounts)
        m.AddCursor(TDbTable::AccountData, MailAccounts->Table2, [] { MailAccounts->OpenTable(); });
    if (AddBk)
        m.AddCursor(TDbTable::AddBook, AddBk->Table4, [] { AddBk->OpenTable(); });
    if (Preferences)
        m.AddCursor(TDbTable::ColorData, Preferences->Table6);
    if (SndMailForm) {
        if (SndMailForm->Table1.Active())
            m.AddCursor(TDbTable::MailData, SndMailForm->Table1);
        if (SndMailForm->Table4.Active())
            m.AddCursor(TDbTable::AddBook, SndMailForm->Table4);
        if (SndMailForm->Table2.Active())
            m.AddCursor(TDbTable::AccountData, SndMailForm->Table2);
    }
    // Evaluated at each call; an empty string means no objection.
    m.Blocked = [] {
        return SndMailForm && SndMailForm->isVisible()
                   ? std::string("Close the message composer first.")
                   : std::string();
    };
}
