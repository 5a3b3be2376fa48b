// The main window's sending and mailing-list wiring: the Group menu and
// the message popup rebuilt when they open, the SMTP client's events on
// the status bar, Send Outgoing Mail through a scripted server, Abort
// during a send, and the event pumps the mail library and sockets call.
#include "app/helpers.h"
#include "app/mailfixture.h"
#include "app/mailinglists.h"
#include "app/mailstatus.h"
#include "app/outgoing.h"
#include "app/settings.h"
#include "forms/mainform.h"
#include "forms/sndmailform.h"
#include "mail/mscoding.h"
#include "mainformfixture.h"
#include "platform/os/dialup.h"
#include "platform/ui/scripteddialogs.h"
#include "support/files.h"
#include "support/minipop.h"
#include "support/netcheck.h"
#include "support/scriptserver.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

using namespace mailfixture;
using testsupport::Slurp;
using testsupport::Spill;
namespace fs = std::filesystem;
using namespace ms;
using net::TagSocket;

namespace {

// The texts of a menu's items ("-" for a separator).
std::vector<std::string> Items(QMenu *m)
{
    // The raw action texts are returned, in menu order, so a doubled ampersand stays doubled in
    // the result.
    std::vector<std::string> v;
    for (QAction *a : m->actions())
        v.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return v;
}

// Every test starts with fresh mail, account and address-book tables. Tests that need rows or INI
// files write them before Make() builds the form, and afterwards read the tables back through
// cursors of their own.
class MainFormMail : public MainFormTest {
protected:
    void SetUp() override
    {
        MainFormTest::SetUp();
        ResetSettings();
        MakeMailData(home.Data());
        MakeAccountData(home.Data());
        MakeAddBookData(home.Data());
    }

    // A message in the In Box (or queued with the given status).
    std::uint32_t AddMessage(int status, const std::string &name = "Ann <ann@example.com>",
                             bool onServer = false)
    {
        xb::Cursor c;
        OpenOn(c, home.Data(), "maildata.dbf");
        // Only stOutgoing goes to the Out Box folder. Every other status, stSent and stDraft
        // included, lands in the In Box, so callers vary the status without varying the folder.
        Mail m = MailOf(status, "Work", status == stOutgoing ? kOutgoing : kInBox);
        m.name = name;
        const std::uint32_t r = AddMail(c, m);
        // ONSERVER and NEXT_DATE are written in a second edit, on the record whose number AddMail
        // returned.
        c.Go(r);
        c.Edit();
        c.Replace("ONSERVER", xb::xbLogical, onServer);
        c.Replace("NEXT_DATE", xb::xbCharacter, "Fred");
        c.Post();
        return r;
    }
    void AddAccount(const std::string &server)
    {
        xb::Cursor c;
        OpenOn(c, home.Data(), "acctdata.dbf");
        c.Append();
        // This is the account name AddMessage passes to MailOf, which ties the queued messages to
        // this server.
        c.Replace("ACCT_NAME", xb::xbCharacter, "Work");
        c.Replace("RET_ADD", xb::xbCharacter, "work@example.org");
        c.Replace("SMTP_SERV", xb::xbCharacter, server);
        c.Replace("SAVE_OUT", xb::xbLogical, true);
        c.Post();
    }
    int Status(std::uint32_t recno)
    {
        // A separate cursor reads the stored value, so the result does not depend on where the
        // form's dMail stands. A record number past the end gives -1.
        xb::Cursor c;
        OpenOn(c, home.Data(), "maildata.dbf");
        c.Go(recno);
        return c.Eof() ? -1 : int(c.GetInteger("STATUS"));
    }
    // The lookup is by object name and gives null for an unknown one. The callers dereference it
    // directly, so renaming an action in the form means renaming it here, and Make() must have run
    // first.
    QAction *PopupItem(const char *name) { return form->MailboxPopup->findChild<QAction *>(name); }
    // Shows every message of the database in the list.
    void ShowAll() { form->QueryList(""); }
};

} // namespace

TEST_F(MainFormMail, GroupMenuIsRebuiltEachTimeItOpens)
{
    TTarrowMainForm &f = Make();
    f.FolderList = {"Home", "Projects"};
    // Emitting the signal runs the rebuild without popping the menu up, so nothing waits for a
    // user.
    Q_EMIT f.Groups1->aboutToShow();
    // With no .lst file in DocDir there is no separator after the two fixed items.
    EXPECT_EQ(Items(f.AddAllOldGrp), (std::vector<std::string>{"New Mailing List", "Browse..."}));
    EXPECT_EQ(Items(f.MoveAllTo), (std::vector<std::string>{"<In Box>", "Home", "Projects"}));

    // Qt takes a single ampersand in an action text as the mark of a shortcut key, so the file b&b
    // must appear as "b&&b" to be drawn with one.
    Spill(DocDir + "b&b.lst", "");
    Spill(DocDir + "club.lst", "");
    // The shorter list shows that a rebuild replaces the old entries: "Projects" must be gone, not
    // merely followed by a second "Home".
    f.FolderList = {"Home"};
    Q_EMIT f.Groups1->aboutToShow();
    EXPECT_EQ(Items(f.AddAllOldGrp),
              (std::vector<std::string>{"New Mailing List", "Browse...", "-", "b&&b", "club"}));
    EXPECT_EQ(Items(f.MoveAllTo), (std::vector<std::string>{"<In Box>", "Home"}));
    // The lookup by name must give the very menu the member points to. A leftover menu of the same
    // name, found first, would fail here.
    EXPECT_EQ(f.findChild<QMenu *>("AddAllOldGrp"), f.AddAllOldGrp);
}

TEST_F(MainFormMail, AddAllFromTheGroupMenu)
{
    AddMessage(stRead, "Ann <ann@example.com>");
    AddMessage(stRead, "Bob <bob@example.org>");
    TTarrowMainForm &f = Make();
    ShowAll();
    // The list file has to exist before the menu opens, because its item is created in the
    // rebuild.
    Spill(DocDir + "club.lst", "");
    Q_EMIT f.Groups1->aboutToShow();
    // The answer is queued beforehand because the question comes up while trigger() is still
    // running.
    dialogs.MessageAnswers.push_back(ui::MsgResult::Yes);
    // List files follow the fixed items and the separator, so with one file the last action is
    // "club".
    f.AddAllOldGrp->actions().back()->trigger();
    EXPECT_EQ(Slurp(DocDir + "club.lst"), "ann@example.com\r\nbob@example.org\r\n");
    EXPECT_EQ(f.BusyCount(), 0);
    EXPECT_EQ(dialogs.Unscripted, 0);
}

TEST_F(MainFormMail, PopupShowsWhatFitsTheMessage)
{
    // Each row gives a message's status and server flag, then what the popup should offer. In
    // these rows "remove" follows onServer whatever the status: the draft and the read message are
    // on the server and both offer it.
    struct Row {
        int status;
        bool onServer;
        bool again;
        const char *againText;
        bool remove;
    } rows[] = {
        {stSent, false, true, "Send Again", false}, {stOutgoing, false, true, "Edit", false},
        {stDraft, true, true, "Edit", true},        {stSendFailed, false, true, "Edit", false},
        {stRead, true, false, nullptr, true},       {stTrash, false, false, nullptr, false},
    };
    // Records are added in the order of the rows, so recs[i] belongs to rows[i] in the loop below.
    std::vector<std::uint32_t> recs;
    for (const Row &r : rows)
        recs.push_back(AddMessage(r.status, "Ann <ann@example.com>", r.onServer));
    TTarrowMainForm &f = Make();
    ShowAll();
    Spill(DocDir + "club.lst", "");
    f.FolderList = {"Projects"};
    // One popup serves all rows, so each opening must also undo what the previous message showed
    // or hid.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row &r = rows[i];
        SCOPED_TRACE(r.status);
        f.dMail.Go(recs[i]);
        Q_EMIT f.MailboxPopup->aboutToShow();
        // isVisible() reports the action's own setting, so it can be checked although the popup is
        // never on screen.
        EXPECT_EQ(PopupItem("SendAgain1")->isVisible(), r.again);
        // The read and trash rows have a null againText, which must not be compared with a
        // std::string.
        if (r.again) {
            EXPECT_EQ(PopupItem("SendAgain1")->text().toStdString(), r.againText);
        }
        EXPECT_EQ(PopupItem("RemoveFromServer1")->isVisible(), r.remove);
        EXPECT_EQ(PopupItem("DeleteMessage2")->isVisible(), r.status != stTrash);
        EXPECT_EQ(PopupItem("UndeleteMessage2")->isVisible(), r.status == stTrash);
        // These items need the focus in the message viewer, which the next test arranges and this
        // one does not.
        for (const char *hidden : {"Copy1", "CopySep", "EditFile", "EditFileSep", "SendTo1"})
            EXPECT_FALSE(PopupItem(hidden)->isVisible()) << hidden;
        EXPECT_EQ(Items(f.Move2), (std::vector<std::string>{"<In Box>", "Projects"}));
        EXPECT_EQ(Items(f.AddToList),
                  (std::vector<std::string>{"New Mailing List", "Browse...", "-", "club"}));
    }
    // The sender of the current message goes to the chosen list.
    f.dMail.Go(recs[0]);
    Q_EMIT f.MailboxPopup->aboutToShow();
    // The last action is again "club", and only the sender's address, without the display name,
    // reaches the file.
    f.AddToList->actions().back()->trigger();
    EXPECT_EQ(Slurp(DocDir + "club.lst"), "ann@example.com\r\n");
}

TEST_F(MainFormMail, PopupInTheViewerOffersCopyAndEditFile)
{
    AddMessage(stRead);
    TTarrowMainForm &f = Make();
    f.show();
    f.activateWindow();
    // Qt reports a focus widget only while the application has an active window. The loop is
    // bounded so that a platform which never activates the window reaches the skip below instead
    // of hanging.
    for (int i = 0; i < 50 && !f.isActiveWindow(); ++i)
        QApplication::processEvents();
    ShowAll();
    // A widget on a hidden tab page cannot take the focus, so the page is brought forward before
    // setFocus().
    f.PageControl1->setCurrentWidget(f.TabSheet2);
    const std::string file = DocDir + "notes.txt";
    Spill(file, "x");
    // The path begins at position 4, after "see ", so the cursor at 8 is inside it. The comma
    // right after the name must not be taken as part of the file name, or no such file would be
    // found.
    f.MsgViewer->setPlainText(QString::fromStdString("see " + file + ", please"));
    QTextCursor at = f.MsgViewer->textCursor();
    at.setPosition(8);
    f.MsgViewer->setTextCursor(at);
    f.MsgViewer->setFocus();
    QApplication::processEvents();
    if (QApplication::focusWidget() != f.MsgViewer)
        GTEST_SKIP() << "this platform gives the viewer no focus";
    Q_EMIT f.MailboxPopup->aboutToShow();
    for (const char *shown : {"Copy1", "CopySep", "EditFile", "EditFileSep", "SendTo1"})
        EXPECT_TRUE(PopupItem(shown)->isVisible()) << shown;
    at.setPosition(1); // "see": no file
    f.MsgViewer->setTextCursor(at);
    Q_EMIT f.MailboxPopup->aboutToShow();
    // Copy depends on the viewer alone and stays, while the file item goes once the cursor has
    // left the path.
    EXPECT_TRUE(PopupItem("Copy1")->isVisible());
    EXPECT_FALSE(PopupItem("EditFile")->isVisible());
}

TEST_F(MainFormMail, SmtpEventsShowOnTheStatusBar)
{
    TTarrowMainForm &f = Make();
    TmsSMTP &s = f.msSMTP;
    EXPECT_EQ(s.MailMessage(), &f.msMessage);
    // The rows hold references to the client's own events, so the calls below run the handlers the
    // form installed.
    struct Row {
        TagSocket::TNotifyEvent &event;
        const char *text;
    } rows[] = {
        {s.OnOpen, "Waiting..."},
        {s.OnPrepare, "Preparing message/attachment(s)..."},
        {s.OnSending, "Sending message"},
        {s.OnMailSent, "Message has been sent"},
        {s.OnClosing, "Closing connection"},
        {s.OnClosed, "Ready"},
        {s.OnCancel, "Send mail canceled"},
    };
    for (const Row &r : rows) {
        // An event with no handler ends the test here, before the next line would call it.
        ASSERT_TRUE(r.event);
        r.event(s);
        EXPECT_EQ(f.StatusText(0), r.text);
    }
    s.OnProgress(s, 42);
    EXPECT_EQ(f.ProgressBar->value(), 42);
    std::string msg = "550 no such user";
    // One error event must reach both places: the global LastErrorText and the status bar.
    s.OnError(s, msg);
    EXPECT_EQ(LastErrorText, "550 no such user");
    EXPECT_EQ(f.StatusText(0), "550 no such user");
    // The canceled send still holds its busy lock; the event leaves it.
    f.DisableInterface();
    s.OnCancel(s);
    EXPECT_EQ(f.BusyCount(), 1);
    // Gives back the lock taken for this check, so the count returns to zero.
    f.EnableInterface();
}

TEST_F(MainFormMail, SendOutgoingMailSendsTheQueue)
{
    ScriptServer srv;
    // The three commands accepted unread before DATA are, by the SMTP sequence, the greeting, the
    // sender and a single recipient. A second recipient would need another ExpectAny and "250 ok"
    // here.
    srv.Line("220 ready").ExpectAny().Line("250 hi").ExpectAny().Line("250 ok");
    srv.ExpectAny().Line("250 ok").Expect("DATA").Line("354 go").ExpectData().Line("250 queued");
    srv.Expect("QUIT").Line("221 bye");
    srv.Start();
    AddAccount(srv.Address());
    const std::uint32_t rec = AddMessage(stOutgoing);
    TTarrowMainForm &f = Make();
    // The whole send runs inside trigger(), so the results can be checked as soon as it returns.
    f.findChild<QAction *>("S3")->trigger();
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    EXPECT_EQ(Status(rec), stSent);
    // "Ready" is the text of the OnClosed event, so the last thing shown is the closed connection
    // and not the message sent.
    EXPECT_EQ(f.StatusText(0), "Ready");
    EXPECT_EQ(f.BusyCount(), 0);
    EXPECT_FALSE(f.dMail.ControlsDisabled());
    EXPECT_FALSE(BusyFlag);

    // The only queued message is now stSent, so a second send finds an empty queue and needs no
    // server.
    f.SendWaiting1->click();
    EXPECT_EQ(f.StatusText(0), "No mail due to be sent");
}

TEST_F(MainFormMail, AbortButtonCancelsASend)
{
    ScriptServer srv;
    srv.Hang(); // never greets
    srv.Start();
    AddAccount(srv.Address());
    const std::uint32_t first = AddMessage(stOutgoing);
    // Two messages are queued so that the abort can be seen to stop the queue, not just the
    // message being sent.
    const std::uint32_t second = AddMessage(stOutgoing);
    TTarrowMainForm &f = Make();
    bool enabled = false;
    // The send blocks its caller but lets window events through while it waits, so the click must
    // be scheduled before the send starts.
    QTimer::singleShot(300, &f, [&] {
        // The button's state is recorded in the middle of the send, since after it the state may
        // be different.
        enabled = f.AbortBtn->isEnabled();
        f.AbortBtn->click();
    });
    f.SendWaiting1Click();
    srv.Finish();
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(f.msSMTP.Canceled()); // not its time-out
    EXPECT_EQ(Status(first), stSendFailed);
    // The second message was never tried and keeps its status, so a later send can still take it.
    EXPECT_EQ(Status(second), stOutgoing);
    EXPECT_EQ(f.StatusText(0), "Send mail Operation has been canceled");
    EXPECT_EQ(f.BusyCount(), 0);
}

TEST_F(MainFormMail, RecordWithoutAccountLeavesTheTimerRunning)
{
    Spill(home.Home() + "TARROW.INI", "[Settings]\r\nTimer=60000\r\n");
    // This account is named "Work" while the record below has an empty account name, so the two do
    // not match.
    AddAccount("127.0.0.1:1");
    xb::Cursor c;
    OpenOn(c, home.Data(), "maildata.dbf");
    Mail m = MailOf(stOutgoing, "", kOutgoing);
    const std::uint32_t rec = AddMail(c, m);
    TTarrowMainForm &f = Make();
    ASSERT_TRUE(f.Timer1->isActive());
    // As the composer sends: no busy lock of a caller around it.
    EXPECT_EQ(f.Outgoing->SendOutgoing(rec), TSendResult::Failed);
    EXPECT_EQ(Status(rec), stSendFailed);
    EXPECT_TRUE(f.Timer1->isActive());
}

TEST_F(MainFormMail, LibraryWaitsPumpTheWindow)
{
    {
        TTarrowMainForm &f = Make();
        (void)f;
        bool ran = false;
        // A zero timer runs only when events are processed, so the flag shows whether
        // ProcessMessages() pumped.
        QTimer::singleShot(0, [&] { ran = true; });
        ms::ProcessMessages();
        EXPECT_TRUE(ran);
    }
    form.reset();
    // The global pointer is cleared explicitly so that the pump finds no window rather than the
    // destroyed one.
    TarrowMainForm = nullptr;
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    ms::ProcessMessages(); // no window: nothing runs
    EXPECT_FALSE(ran);
    // The second timer is still pending and its lambda refers to the local "ran". It is run here,
    // while that variable still exists.
    QApplication::processEvents();
}

TEST_F(MainFormMail, CheckMailFilesTheSelectedAccountsMail)
{
    MiniPop srv({"From: Ann <ann@example.com>\nSubject: first\nMessage-ID: <1@x>\n\nOne.\n",
                 "From: Bob <bob@example.com>\nSubject: second\nMessage-ID: <2@x>\n\nTwo.\n"});
    InitAppDir();
    // The key must be loaded before ScrambleStr uses PasswordKey below, so that the check can
    // recover the password from the table.
    LoadPasswordKey();
    {
        xb::Cursor c;
        OpenOn(c, home.Data(), "acctdata.dbf");
        c.Append();
        c.Replace("ACCT_NAME", xb::xbCharacter, "Work");
        c.Replace("USER_ID", xb::xbCharacter, "joe");
        c.Replace("POP3_SERV", xb::xbCharacter, srv.Address());
        c.Replace("POP3_PORT", xb::xbInteger, 110);
        c.Replace("PASSWORD", xb::xbCharacter, ScrambleStr("secret", PasswordKey));
        c.Post();
    }
    TTarrowMainForm &f = Make();
    // The list holds one entry besides the single account, so index 1 is "Work".
    ASSERT_EQ(f.AcctCombo->count(), 2);
    f.AcctCombo->setCurrentIndex(1);
    f.findChild<QAction *>("CheckMail1")->trigger();
    // rfind with position 0 matches only at the start of the text. The time in between varies, so
    // just the beginning and the message count are compared.
    EXPECT_EQ(f.StatusText(0).rfind("Last checked: ", 0), 0u) << f.StatusText(0);
    EXPECT_NE(f.StatusText(0).find(" - New messages: 2"), std::string::npos);
    EXPECT_TRUE(srv.Mailbox().empty());
    EXPECT_EQ(f.BusyCount(), 0);
    EXPECT_FALSE(BusyFlag);
    EXPECT_FALSE(f.dMail.ControlsDisabled());
    xb::Cursor c;
    OpenOn(c, home.Data(), "maildata.dbf");
    EXPECT_EQ(Walk(c).size(), 2u);
}

TEST_F(MainFormMail, CheckWithoutAccountsSaysSoOnlyToTheUser)
{
    TTarrowMainForm &f = Make();
    // The same check runs twice without an account: started by the timer it must show no box,
    // started by the button exactly one.
    f.Timer1Timer();
    EXPECT_TRUE(dialogs.Of(ui::DialogKind::MessageBox).empty());
    f.CheckMailBtn->click();
    const auto boxes = dialogs.Of(ui::DialogKind::MessageBox);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "No mail accounts defined.");
    EXPECT_EQ(f.BusyCount(), 0);
}

namespace {

// The account "Work": its mail on pop, its mail sent to smtp.
void AddPopAccount(const std::string &folder, const std::string &pop, const std::string &smtp)
{
    InitAppDir();
    LoadPasswordKey();
    xb::Cursor c;
    OpenOn(c, folder, "acctdata.dbf");
    c.Append();
    c.Replace("ACCT_NAME", xb::xbCharacter, "Work");
    c.Replace("USER_ID", xb::xbCharacter, "joe");
    c.Replace("POP3_SERV", xb::xbCharacter, pop);
    c.Replace("POP3_PORT", xb::xbInteger, 110);
    c.Replace("PASSWORD", xb::xbCharacter, ScrambleStr("secret", PasswordKey));
    c.Replace("SMTP_SERV", xb::xbCharacter, smtp);
    c.Replace("RET_ADD", xb::xbCharacter, "work@example.org");
    c.Replace("SAVE_OUT", xb::xbLogical, true);
    c.Post();
}

// Clicks Abort once the status bar shows a text that begins with one of
// the stages; the text it saw then.
struct AbortAt {
    // The object polls from a timer, so it acts only while the operation under test processes
    // events. Create it after the form and before the blocking call.
    AbortAt(TTarrowMainForm &f, std::vector<std::string> stages) : form(f), prefixes(stages)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const std::string now = form.StatusText(0);
            // An empty "seen" limits this to one click. The button must also be enabled, because
            // click() does nothing on a disabled one and the stage would be recorded without an
            // abort.
            for (const std::string &p : prefixes)
                if (seen.empty() && now.rfind(p, 0) == 0 && form.AbortBtn->isEnabled()) {
                    // Recorded before the click, so a tick that arrives while the click is handled
                    // cannot click again.
                    seen = now;
                    form.AbortBtn->click();
                }
        });
        timer.start();
    }
    TTarrowMainForm &form;
    std::vector<std::string> prefixes;
    std::string seen;
    // Declared last and therefore destroyed first, so no tick can reach the members above after
    // they are gone.
    QTimer timer;
};

} // namespace

TEST_F(MainFormMail, AbortEndsTheSessionAndTheRestOfTheCheckGoesOn)
{
    // The POP3 server accepts and says nothing; the queue and the marked
    // release notes come after the session.
    MiniPop pop({"From: Ann <ann@example.com>\nSubject: first\n\nOne.\n"});
    // The stall begins with the first session, so the check is held there until the abort.
    pop.StallFromSession = 1;
    ScriptServer web;
    const std::string notes = "What is new.\r\n";
    // The reply comes only after five reads from the client, so this count has to follow the
    // request it sends.
    web.ExpectAny().ExpectAny().ExpectAny().ExpectAny().ExpectAny();
    // The length is computed from the text, 14 bytes with its CR LF, so the notes can be changed
    // without touching the header.
    web.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(notes.size()) + "\r\n\r\n" +
             notes)
        .Close();
    web.Start();
    Spill(home.Home() + "TARROW.INI",
          "[Settings]\r\nRelNotesURL=http://" + web.Address() + "/notes.txt\r\n");
    // Nothing listens on the SMTP port, so the queued message fails at once. That failure, and its
    // line in the log, prove the queue was tried after the abort.
    AddPopAccount(home.Data(), pop.Address(),
                  "127.0.0.1:" + std::to_string(testsupport::ClosedPort()));
    const std::uint32_t queued = AddMessage(stOutgoing);
    TTarrowMainForm &f = Make();
    f.AcctCombo->setCurrentIndex(1);
    f.findChild<QAction *>("G1")->trigger();
    // Either text may be showing when the session stalls, so both count as the moment to abort.
    AbortAt abort(f, {"Waiting...", "Connecting..."});
    f.findChild<QAction *>("CheckMail1")->trigger();
    web.Finish();
    EXPECT_FALSE(abort.seen.empty());
    EXPECT_TRUE(f.POP3.Canceled()); // the session ended by Abort, not by its time-out
    EXPECT_FALSE(f.POP3.TimedOut());
    // The session ended; the queue was sent (the server refused it) and the
    // release notes were fetched and filed.
    EXPECT_EQ(Status(queued), stSendFailed);
    EXPECT_NE(Slurp(DocDir + "SendMail.log").find("[10061] Connection refused"), std::string::npos);
    EXPECT_EQ(web.Failures(), "");
    // The mark is cleared once the notes have been fetched, so the next check does not fetch them
    // again.
    EXPECT_FALSE(f.findChild<QAction *>("G1")->isChecked());
    xb::Cursor c;
    OpenOn(c, home.Data(), "maildata.dbf");
    // The table also holds the queued message, so every record is searched instead of relying on a
    // position.
    bool filed = false;
    for (c.GoTop(); !c.Eof(); c.Skip())
        filed = filed || c.GetString("SUBJECT") == "Latest Tarrow release notes";
    EXPECT_TRUE(filed);
    EXPECT_EQ(pop.Mailbox().size(), 1u); // nothing was taken
    EXPECT_EQ(f.BusyCount(), 0);
    // The request must not outlast the check, or it would still stand when the next operation
    // begins.
    EXPECT_FALSE(f.AbortRequested());
}

TEST_F(MainFormMail, AbortCancelsTheDaytimeQueryOfTheServerNistIniNames)
{
    MiniPop pop(std::vector<std::string>{});
    ScriptServer daytime;
    daytime.Hang(); // answers nothing
    daytime.Start();
    // The INI file points the clock query at the silent local server, and is written before the
    // form is made.
    Spill(home.Home() + "NIST.INI", "[Nist Locations]\r\nDefault=" + daytime.Address() + "\r\n");
    AddPopAccount(home.Data(), pop.Address(), "");
    TTarrowMainForm &f = Make();
    f.AcctCombo->setCurrentIndex(1);
    f.findChild<QAction *>("S2")->trigger(); // set the clock at this check
    AbortAt abort(f, {"Updating system clock from "});
    std::string queryError;
    const auto query = f.Checker->SetClockFromDaytime;
    // The wrapper passes the call on unchanged and keeps a copy of the error text, which the test
    // could not see otherwise. It refers to locals of this test, so it must not be called after
    // the test ends.
    f.Checker->SetClockFromDaytime = [&](std::string &error) {
        const bool set = query(error);
        queryError = error;
        return set;
    };
    f.findChild<QAction *>("CheckMail1")->trigger();
    // Without the cancel the query would wait out its 60 s.
    EXPECT_EQ(queryError, "Operation has been canceled");
    daytime.Finish();
    // The abort matched only the beginning of the text; the full text shows that the address came
    // from NIST.INI.
    EXPECT_EQ(abort.seen, "Updating system clock from " + daytime.Address() + ".");
    EXPECT_TRUE(f.findChild<QAction *>("S2")->isChecked()); // not set: asked again next time
    EXPECT_EQ(f.BusyCount(), 0);
    EXPECT_FALSE(f.AbortRequested());
}

TEST_F(MainFormMail, DialUpTextsShowOnTheStatusBar)
{
    TTarrowMainForm &f = Make();
    f.Ras->Dial(); // this system's dial-up networking
    EXPECT_EQ(f.StatusText(0), "Dial-up networking is not available");
    auto fake = std::make_unique<os::FakeDialUp>();
    // The plain pointer is taken before the move, which leaves "fake" empty, and stays usable
    // because the object lives on in the form.
    os::FakeDialUp *ras = fake.get();
    ras->DialResults = {false};
    f.SetDialUp(std::move(fake));
    // The service is set after the exchange, since it has to reach the new object whose failure
    // text names it.
    f.Ras->SetService("Office");
    f.Ras->Dial();
    EXPECT_EQ(f.StatusText(0), "Unable to dial Office");
    // The checker and the sender keep Ras pointers of their own. Both must follow the exchange, or
    // they would go on using the replaced object.
    EXPECT_EQ(f.Checker->Ras, ras);
    EXPECT_EQ(f.Outgoing->Ras, ras);
}
