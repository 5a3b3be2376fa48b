// The outgoing queue on the tables of a scratch program folder, for the
// queue's own tests, the composer's and the end-to-end runs through the
// private Postfix.
#pragma once

#include "app/database.h"
#include "app/fakewindow.h"
#include "app/helpers.h"
#include "app/mailfixture.h"
#include "app/outgoing.h"
#include "app/settings.h"
#include "mail/msmsg.h"
#include "mail/mssmtp.h"
#include "platform/ui/scripteddialogs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <unistd.h>

namespace mailfixture {

class QueueTest : public ::testing::Test {
public:
    // The settings reset, the folders set up, and the tables made and
    // opened in the orders the queue uses (audit, its second cursor on the
    // messages, named but not opened).
    void OpenTables()
    {
        ResetSettings();
        InitAppDir();
        InitDataDir();
        InitDocDirs();
        MakeMailData(DataDir);
        MakeAccountData(DataDir);
        MakeAddBookData(DataDir);
        OpenOn(queue, DataDir, "maildata.dbf");
        queue.SetOrder(MailOrderMsgId);
        OpenOn(accounts, DataDir, "acctdata.dbf");
        accounts.SetOrder(AccountOrderName);
        OpenOn(book, DataDir, "addbook.dbf");
        book.SetOrder(AddBookOrderShortcut);
        audit.SetDatabaseName(DataDir);
        audit.SetTableName("maildata.dbf");
    }
    // The queue on the tables; a server gets smtpTimeOut seconds to answer.
    void MakeQueue(std::int32_t smtpTimeOut)
    {
        out = std::make_unique<TOutgoingQueue>(TOutgoingQueue::Tables{queue, accounts, book, audit},
                                               smtp, message, window);
        out->SmtpTimeOut = smtpTimeOut;
    }
    // The main account "Work" (Wendy Work, keeping what it sends), with its
    // return address, sending through smtpServer.
    void AddWorkAccount(const std::string &retAdd, const std::string &smtpServer)
    {
        accounts.Append();
        accounts.Replace("ACCT_NAME", xb::xbCharacter, "Work");
        accounts.Replace("RET_ADD", xb::xbCharacter, retAdd);
        accounts.Replace("REAL_NAME", xb::xbCharacter, "Wendy Work");
        accounts.Replace("SMTP_SERV", xb::xbCharacter, smtpServer);
        accounts.Replace("SAVE_OUT", xb::xbLogical, true);
        accounts.Post();
        MainAccount = "Work";
    }
    // A subject no other run on the same mailboxes uses.
    static std::string UniqueSubject(const std::string &prefix)
    {
        return prefix + " " + std::to_string(::getpid()) + "." +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    }

    ScratchHome home;
    // What the queue shows (the addresses a run left out) is recorded.
    ui::ScriptedDialogs dialogs;
    ui::ScopedDialogs useDialogs{dialogs};
    FakeWindow window;
    xb::Cursor queue, accounts, book, audit;
    ms::TmsMessage message;
    ms::TmsSMTP smtp;
    std::unique_ptr<TOutgoingQueue> out;
};

} // namespace mailfixture
