// Every command of the menus, popups and toolbars of the main window, the
// composer and the text editor, triggered through its real menu item or
// button (and, where it has one, through its key) on the program's forms
// over a prepared database: one row per command, each with the effect the
// command must have. A misnamed item, an unwired one or one wired to the
// wrong work fails its row.
#include "app/compose.h"
#include "app/helpers.h"
#include "app/mailfixture.h"
#include "app/mailstatus.h"
#include "app/outgoing.h"
#include "app/settings.h"
#include "app/webextras.h"
#include "forms/attachdlg.h"
#include "forms/cclist.h"
#include "forms/editform.h"
#include "forms/fingerinfo.h"
#include "forms/getpass.h"
#include "forms/getpw.h"
#include "forms/killdlg.h"
#include "forms/mainform.h"
#include "forms/searchdlg.h"
#include "forms/sendwhen.h"
#include "forms/sndmailform.h"
#include "forms/startup.h"
#include "platform/os/programs.h"
#include "platform/ui/qtext.h"
#include "platform/ui/scripteddialogs.h"
#include "platform/ui/scriptedprinter.h"
#include "platform/ui/spelling.h"
#include "support/files.h"
#include "support/minipop.h"
#include "support/modalanswers.h"
#include "support/netcheck.h"
#include "support/scriptserver.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace mailfixture;
using testsupport::Slurp;
using testsupport::Spill;
namespace fs = std::filesystem;

namespace {

// Creates the one QApplication of the process on the first call and hands out the same one
// afterwards. argc and argv are static because QApplication keeps referring to them for as long as
// it lives. The object is not deleted, so no case can be left without it.
QApplication &App()
{
    static int argc = 1;
    static char name[] = "test_mainform_commands";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

// The records of the prepared database.
enum : std::uint32_t {
    // These are record numbers, so they follow from the order of the add() calls in MakeTables().
    // A message inserted there in the middle shifts the later ones, and a message added at the end
    // moves kFresh.
    kNew = 1,     // In Box, new, still on the server
    kTrashed = 2, // in the trash, from the same sender
    kSent = 3,    // sent
    kQueued = 4,  // queued and due
    kSecret = 5,  // In Box, read, enciphered with "Secret"
    kOrphan = 6,  // In Box, read, of an account that no longer exists
};

// A record as stored.
struct Stored {
    // A number beyond the end of the file leaves both flags false. A deleted record has both set,
    // and its other fields keep their defaults, so test the flags before reading a status of 0 as
    // a stored one.
    bool exists = false, deleted = false;
    int status = 0;
    std::string mbox, header;
    bool onServer = false;
};

// Starts programs only on paper.
class FakePrograms : public os::ProgramRunner {
public:
    // One entry per started program: its path first, then its arguments, so a row can compare the
    // whole command line at once.
    std::vector<std::vector<std::string>> Started;
    bool Start(const std::string &program, const std::vector<std::string> &args) override
    {
        std::vector<std::string> v{program};
        v.insert(v.end(), args.begin(), args.end());
        Started.push_back(v);
        // Reporting success lets the caller go on as if the program were running. Run() likewise
        // reports exit code 0, but leaves no entry in Started.
        return true;
    }
    int Run(const std::string &, const std::vector<std::string> &) override { return 0; }
};

// The spelling questions asked, each answered by stopping the check.
class AskedWords : public ui::SpellPrompt {
public:
    std::vector<std::string> Asked;
    ui::SpellReply Ask(const ui::SpellQuestion &q) override
    {
        Asked.push_back(q.Word);
        // Stopping at the first question keeps the list to one word per check: "helo there" gives
        // just "helo".
        return {ui::SpellAction::Stop, {}};
    }
};

class Commands;

// One command: the control (a menu item or button by its name; a submenu
// item as "Menu>Submenu>caption", each menu opened on the way; in the
// composer or the text editor with "Composer:" or "Editor:" in front, the
// window then opened as the user opens it), the caption and the key it
// has, what the row needs beyond the prepared window, and the effect.
struct Row {
    // The row keeps bare pointers, so the texts must outlive the table. String literals do, and
    // AddEditing() keeps the names it puts together in a static container.
    const char *control;
    // An empty caption skips the comparison, for items whose text depends on the machine or is not
    // worth fixing in the table.
    const char *caption; // menu caption, or a button's hint
    // A key does two things: Run() compares it with the menu item's shortcut, and Cases() adds a
    // second case that presses it.
    const char *keys;    // "" none
    // Runs once the row's window is open but before its control is looked up, so what it prepares
    // is there when the menus on the way are opened.
    std::function<void(Commands &)> before;
    std::function<void(Commands &)> effect;
    // Where the key is pressed (a control's name); the list by default.
    const char *keyTarget = "OvcDbTable1";
    // Made before the forms are created (a marker file, settings).
    std::function<void(Commands &)> prepare = {};
};

// One row tried in one way. A row with a key yields two cases, each with a fresh set of forms and
// tables.
struct Case {
    Row row;
    bool viaKey = false;
};

// gtest finds this by argument-dependent lookup and shows the control's name in its messages, not
// a dump of the bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.row.control; }

// Runs one Case on the program's real forms. SetUp() fills a scratch home and its tables, creates
// the forms and puts the list on kNew. Run() then opens the row's window, triggers its control and
// checks the effect. Dialogs, printer, started programs and mail servers are replaced by scripted
// ones, so a row has to queue the answers its command will ask for.
class Commands : public ::testing::TestWithParam<Case> {
public:
    void SetUp() override
    {
        App();
        // These are globals that outlive a case in the same process, so they are put back before
        // the forms are created.
        BusyFlag = BusyFlag2 = false;
        MailtoArg.clear();
        WindowShown = true;
        ResetSettings();
        InitAppDir();
        // The key has to be loaded before MakeTables(), which uses it to scramble the password of
        // the Work account.
        LoadPasswordKey();
        docs = home.Home() + "Documents/";
        fs::create_directories(docs);
        // The rows read and change these files: letter.trw is opened, edited and attached, and
        // club.txt serves as an existing mailing list. The settings and the folder list must be on
        // disk before CreateForms().
        Spill(docs + "letter.trw", "Dear all,\r\n");
        Spill(docs + "club.txt", "old@example.org\r\n");
        Spill(home.Home() + "TARROW.INI", "[Settings]\r\nMainAccount=Work\r\n");
        Spill(home.Data() + "folders.dat", "Projects\r\n");
        MakeTables();
        // The last chance to change the surroundings before the forms exist. The marker file of
        // the two Flame rows is written here, since doing it in the row's before step would be too
        // late.
        if (GetParam().row.prepare)
            GetParam().row.prepare(*this);
        CreateForms();
        // CreateForms() sets the global form pointers. The fixture keeps a copy for the main
        // window, while the rows use the composer and the editor through their globals.
        form = TarrowMainForm;
        ASSERT_NE(form, nullptr);
        ASSERT_EQ(form->DatabaseError, "");
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        // Rows without a before step of their own act on this record, which is why most of them
        // expect an effect on kNew.
        At(kNew);
    }
    void TearDown() override
    {
        // A row may end with the composer or the editor still open, so they are hidden before the
        // forms are destroyed.
        if (SndMailForm)
            SndMailForm->hide();
        if (EditForm)
            EditForm->hide();
        DestroyForms();
        form = nullptr;
        // Events still waiting are handled now, while the scripted dialogs and printer exist: the
        // fixture's members are destroyed after TearDown().
        QApplication::processEvents();
    }

    // ---- the prepared database

    void MakeTables()
    {
        MakeMailData(home.Data());
        MakeAccountData(home.Data());
        MakeAddBookData(home.Data());
        {
            xb::Cursor a;
            OpenOn(a, home.Data(), "acctdata.dbf");
            // Appends one account. The accounts differ in name, user, POP3 server, password and
            // automatic check, and share the sender "Wendy Work" that the Re-direct row looks for.
            auto account = [&](const char *name, const char *user, const std::string &pop3,
                               const std::string &password, bool autoCheck) {
                a.Append();
                a.Replace("ACCT_NAME", xb::xbCharacter, name);
                a.Replace("USER_ID", xb::xbCharacter, user);
                a.Replace("POP3_SERV", xb::xbCharacter, pop3);
                a.Replace("POP3_PORT", xb::xbInteger, 110);
                a.Replace("PASSWORD", xb::xbCharacter, password);
                // The address names a local port with nothing behind it, so an attempt to send
                // ends in the "[10061] Connection refused" that the rows expect, and no mail
                // leaves the machine.
                a.Replace("SMTP_SERV", xb::xbCharacter,
                          "127.0.0.1:" + std::to_string(testsupport::ClosedPort()));
                a.Replace("SMTP_PORT", xb::xbInteger, 25);
                a.Replace("RET_ADD", xb::xbCharacter, "work@example.org");
                a.Replace("REAL_NAME", xb::xbCharacter, "Wendy Work");
                a.Replace("SAVE_OUT", xb::xbLogical, true);
                a.Replace("AUTO_CHK", xb::xbLogical, autoCheck);
                a.Post();
            };
            // Work has its password stored, in scrambled form. Home is stored without one, so
            // checking it brings up the "Password Required" dialog that the row for all accounts
            // answers with "pw".
            account("Work", "joe", workPop.Address(), ScrambleStr("secret", PasswordKey), true);
            account("Home", "hal", homePop.Address(), "", false);
        }
        xb::Cursor c;
        OpenOn(c, home.Data(), "maildata.dbf");
        // Adds a message and returns its record number. AddMail() stores the basic fields, and the
        // rest are then written to the record it returned.
        auto add = [&](int status, const char *account, const char *mbox, const char *name,
                       const char *subject, const std::string &body) {
            Mail m = MailOf(status, account, mbox);
            m.name = name;
            m.subject = subject;
            m.isNew = status == stNew;
            const std::uint32_t r = AddMail(c, m);
            c.Go(r);
            c.Replace("BODY", xb::xbMemo, body);
            c.Replace("HEADER", xb::xbMemo, "Subject: " + std::string(subject) + "\r\n");
            c.Edit();
            // A fixed date lets the rows compare the quoting line "On 1/2/2001 3:04pm ...
            // wrote..." literally.
            c.Replace("DATE_TIME", xb::xbCharacter, "1/2/2001 3:04pm");
            c.Replace("NEXT_DATE", xb::xbCharacter, "Fred");
            c.Post();
            return r;
        };
        // Several rows depend on this text: "noon" is selected and copied, "the" is searched for,
        // and the path of letter.trw is selected for Edit File. The sender's host is the local
        // machine, so the finger request reaches the row's own server.
        add(stNew, "Work", kInBox, "Ann Smith <ann@127.0.0.1>", "Hello",
            "Meet at noon.\r\nBring the plan: " + docs + "letter.trw\r\n");
        add(stTrash, "Work", kTrash, "Ann Smith <ann@127.0.0.1>", "Re: Hello again", "Old.\r\n");
        add(stSent, "Work", kSentMail, "cy@example.org", "Sent one", "Sent text.\r\n");
        add(stOutgoing, "Work", kOutgoing, "dee@example.org", "Queued", "Queued text.\r\n");
        add(stRead, "Work", kInBox, "Eve <eve@example.org>", "Secret plan", "Encrypted.\r\n");
        // No account is called "Gone". Compacting therefore drops this record, and a list limited
        // to the Work account leaves it out.
        add(stRead, "Gone", kInBox, "Old <old@example.org>", "From a gone account", "Gone.\r\n");
        c.Go(kNew);
        c.Edit();
        c.Replace("ONSERVER", xb::xbLogical, true);
        // The flag marks the message as still on the server, which Remove from Server has to
        // clear.
        c.Replace("MSG_ID", xb::xbCharacter, "WORK<1@X>");
        c.Post();
        c.Go(kSecret);
        c.Edit();
        c.Replace("ENCRYPTED", xb::xbLogical, true);
        c.Post();
        // Each line is enciphered on its own, and the same phrase "Secret" has to be typed to read
        // them. BODY holds just the placeholder "Encrypted.", so a test can tell the two apart.
        c.Replace("EBODY", xb::xbMemo,
                  CryptLine("Meet at noon.", "Secret") + "\r\n" + CryptLine("Bye", "Secret") +
                      "\r\n");
        xb::Cursor b;
        OpenOn(b, home.Data(), "addbook.dbf");
        b.Append();
        b.Replace("SHORTCUT", xb::xbCharacter, "team");
        b.Post();
    }

    Stored Record(std::uint32_t recno)
    {
        Stored s;
        // A cursor opened for this one reading sees what is in the table and leaves the form's
        // cursor where it is.
        xb::Cursor c;
        OpenOn(c, home.Data(), "maildata.dbf");
        if (recno > c.RecCount())
            return s;
        // Deleted records are hidden: a record in the file that cannot be
        // reached is a deleted one.
        c.Go(recno);
        s.exists = true;
        s.deleted = c.Eof();
        if (s.deleted)
            return s;
        s.status = int(c.GetInteger("STATUS"));
        s.mbox = c.GetString("MBOX");
        s.header = c.GetMemo("HEADER");
        s.onServer = c.GetLogical("ONSERVER");
        return s;
    }
    // Gives 0 for a missing or deleted record too, so an expected status also shows that the
    // record is still there.
    int Status(std::uint32_t recno) { return Record(recno).status; }
    std::uint32_t RecordCount()
    {
        xb::Cursor c;
        OpenOn(c, home.Data(), "maildata.dbf");
        // Deleted records are counted as well. The number is therefore that of the last record in
        // the file, which is how the rows find a message that was just stored.
        return c.RecCount();
    }
    // The subjects of the records that are not deleted, in record order.
    std::vector<std::string> Subjects()
    {
        xb::Cursor c;
        OpenOn(c, home.Data(), "maildata.dbf");
        std::vector<std::string> v;
        for (c.GoTop(); !c.Eof(); c.Skip())
            v.push_back(c.GetString("SUBJECT"));
        return v;
    }
    // The records the list shows, in its order.
    std::vector<std::uint32_t> View() { return Walk(form->dMail); }

    // ---- the window

    // The list on a record of the whole table: in the current view, else
    // in the view of every record.
    void At(std::uint32_t recno)
    {
        // The cursor may still hold another query than CurQuery, so the two are brought together
        // before the view is examined.
        if (form->dMail.QueryText() != CurQuery)
            form->QueryList(CurQuery);
        const std::vector<std::uint32_t> view = View();
        // Example: kTrashed is not in the In Box view, so At(kTrashed) switches to the query ""
        // that lists every record. kSecret is in it, so the view stays as it is.
        if (std::find(view.begin(), view.end(), recno) == view.end())
            form->QueryList("");
        // View() has moved the cursor, so the move to the record has to come last.
        form->dMail.Go(recno);
        form->UpdateCount();
    }
    // The full-text page from the program, the caret at the start.
    void FullText()
    {
        form->ShowPage(form->TabSheet2);
        form->MsgViewer->setFocus();
        // Searching starts from the caret. With the caret at the start, Search Again finds the
        // first match in the text.
        form->MsgViewer->moveCursor(QTextCursor::Start);
    }
    void SelectInViewer(const std::string &word)
    {
        const int at = form->MsgViewer->toPlainText().indexOf(ui::ToQ(word));
        // A failure here returns from this helper alone. The row goes on, and its effect will fail
        // as well.
        ASSERT_GE(at, 0) << word;
        QTextCursor c = form->MsgViewer->textCursor();
        c.setPosition(at);
        // The first position sets the anchor and the second moves the caret, which selects the
        // word. The length is counted in bytes, so it fits the ASCII words and paths the rows use.
        c.setPosition(at + int(word.size()), QTextCursor::KeepAnchor);
        form->MsgViewer->setTextCursor(c);
    }
    std::vector<std::string> Boxes()
    {
        std::vector<std::string> v;
        for (const ui::DialogCall &c : dialogs.Of(ui::DialogKind::MessageBox))
            v.push_back(c.Text);
        return v;
    }
    std::string Log() { return Slurp(docs + "SendMail.log"); }
    // The composer's record field.
    std::string Composing(const char *field) { return SndMailForm->Table1.GetString(field); }

    // ---- running the row

    bool InPopup(QObject *o) const
    {
        // Climbs the chain of parents, so an item in a submenu of the popup counts as being in the
        // popup. A null object gives false.
        for (; o; o = o->parent())
            if (o == form->MailboxPopup)
                return true;
        return false;
    }
    // The window a row's control is in ("Composer:", "Editor:" or the main
    // window), and the control's name without it.
    QWidget *Root(std::string &path)
    {
        // The windows are read from the globals on each call because every case creates them anew.
        // "Composer:CutBtn" returns the composer and leaves "CutBtn" in path, which is why path is
        // taken by reference.
        for (auto [prefix, window] : {std::pair<const char *, QWidget *>{"Composer:", SndMailForm},
                                      std::pair<const char *, QWidget *>{"Editor:", EditForm}})
            if (path.rfind(prefix, 0) == 0) {
                path.erase(0, std::string(prefix).size());
                return window;
            }
        return form;
    }
    // Opens the composer (a reply to the new message) or the text editor (on
    // a letter, saving allowed) as the user does.
    void OpenWindow(QWidget *root)
    {
        if (root == SndMailForm) {
            // The reply answers the record the list is on, which is kNew after SetUp(). The rows
            // rely on this for the recipient and for the source being marked as replied.
            form->ReplyBtn->click();
            ASSERT_TRUE(SndMailForm->isVisible());
        } else if (root == EditForm) {
            // The file name is set as well as loaded, because Save writes to FileName.
            EditForm->FileName = docs + "letter.trw";
            EditForm->SetSaveEnabled(true);
            EditForm->LoadFile(EditForm->FileName);
            EditForm->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(EditForm));
        }
        // The user works in it.
        if (root != form) {
            root->activateWindow();
            // Keys and focus go to the active window, so the row must not start before the window
            // system has made this one active.
            ASSERT_TRUE(QTest::qWaitForWindowActive(root));
        }
    }
    // The text editor of the window a row works in.
    QPlainTextEdit *Editor()
    {
        // Depends on opened, which Run() sets before the row's first step. For a row of the main
        // window the answer would be the composer's editor.
        return opened == EditForm ? EditForm->EditWindow : SndMailForm->EditWindow;
    }
    void EditorText(const std::string &text)
    {
        // setPlainText() also clears the undo history, so what a row types afterwards is the first
        // thing that Undo can take back.
        Editor()->setPlainText(ui::ToQ(text));
        Editor()->setFocus();
        Editor()->moveCursor(QTextCursor::End);
    }
    std::string EditorText() { return ui::FromQ(Editor()->toPlainText()); }

    // The control a row names, reached as the user reaches it: each menu on
    // the way opens ("Menu>Submenu>caption"), and so does the message popup
    // for its items.
    QObject *Control(std::string path)
    {
        // The path is passed by value because Root() strips the window's prefix from it.
        QWidget *root = Root(path);
        std::vector<std::string> parts;
        for (std::size_t from = 0;;) {
            // Without a further '>' the subtraction still leaves a huge length, and substr() stops
            // at the end of the string. "FileMenu>Reopen1>Reopen1" gives three parts, a plain name
            // gives one.
            const std::size_t gt = path.find('>', from);
            parts.push_back(path.substr(from, gt - from));
            if (gt == std::string::npos)
                break;
            from = gt + 1;
        }
        if (parts.size() == 1) {
            // Actions are tried first and buttons second, so a name shared by both would give the
            // action.
            QObject *c = root->findChild<QAction *>(ui::ToQ(parts[0]));
            if (!c)
                c = root->findChild<QAbstractButton *>(ui::ToQ(parts[0]));
            // A popup item is named without its menu, so the popup's opening signal is sent here
            // to let the form bring its items up to date first.
            if (c && InPopup(c))
                Q_EMIT form->MailboxPopup->aboutToShow();
            return c;
        }
        QMenu *menu = nullptr;
        // The last part is the item itself, so the loop stops before it. Each menu is looked up
        // from the window and not from the menu before it, so its object name must be unique
        // there.
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            menu = root->findChild<QMenu *>(ui::ToQ(parts[i]));
            if (!menu)
                return nullptr;
            // "FindRelated1>SameName1" begins inside the popup, so the popup opens first and then
            // the submenu. "MailboxPopup>Move2>Projects" names the popup itself, which the signal
            // below covers, so it does not open twice.
            if (i == 0 && menu != form->MailboxPopup && InPopup(menu))
                Q_EMIT form->MailboxPopup->aboutToShow();
            Q_EMIT menu->aboutToShow();
        }
        // Items made while a menu opens, such as a folder's, are found by their caption, and fixed
        // ones by their object name. The first match wins.
        for (QAction *a : menu->actions())
            if (a->text() == ui::ToQ(parts.back()) || a->objectName() == ui::ToQ(parts.back()))
                return a;
        return nullptr;
    }

    // Carries out one row: open its window, prepare, find the control, compare caption and key,
    // trigger it, then check the effect. The control is looked up after the before step, since
    // opening its menus may build items from what that step prepared, such as a recent document.
    void Run(const Row &r, bool viaKey)
    {
        std::string path = r.control;
        // Root() shortens this copy. Control() below gets the row's full text again and finds the
        // window for itself.
        opened = Root(path);
        OpenWindow(opened);
        if (r.before)
            r.before(*this);
        QObject *control = Control(r.control);
        ASSERT_NE(control, nullptr) << "no control " << r.control;
        // Its caption or hint and its key.
        if (auto *a = qobject_cast<QAction *>(control)) {
            if (*r.caption) {
                EXPECT_EQ(ui::FromQ(a->text()), r.caption);
            }
            // A row with "" asserts that the item has no key at all, so a new shortcut must be
            // entered in the table. For a button, just the hint is compared.
            EXPECT_EQ(a->shortcut(), QKeySequence(r.keys));
        } else if (auto *b = qobject_cast<QAbstractButton *>(control)) {
            if (*r.caption) {
                EXPECT_EQ(ui::FromQ(b->toolTip()), r.caption);
            }
        }
        if (viaKey) {
            const bool main = opened == form;
            // In the main window the key goes to the list, unless the row names another widget
            // such as MsgViewer. In the composer and the editor it goes to the text.
            auto *target = main ? form->findChild<QWidget *>(r.keyTarget) : Editor();
            ASSERT_NE(target, nullptr) << r.keyTarget;
            opened->activateWindow();
            // A shortcut works in the active window, and a dialog or a menu signal before this
            // point may have changed which one that is.
            ASSERT_TRUE(QTest::qWaitForWindowActive(opened));
            target->setFocus();
            QTest::keySequence(target, QKeySequence(r.keys));
        } else if (auto *a = qobject_cast<QAction *>(control)) {
            a->trigger();
        } else {
            auto *b = qobject_cast<QAbstractButton *>(control);
            // click() does nothing on a disabled button, so the row fails here with the control's
            // name and not later with a missing effect.
            ASSERT_TRUE(b->isEnabled()) << r.control;
            b->click();
        }
        // Work that the command has put in the event queue is done before the effect is checked.
        QApplication::processEvents();
        r.effect(*this);
    }

    QApplication &app = App(); // before anything that needs it
    // Each server holds one message, so a check of Work files one record and a check of all
    // accounts files two. The second server expects the user "hal" and the password "pw", as in
    // the Home account and in the row that types it.
    MiniPop workPop{{"From: Fay <fay@example.org>\nSubject: Fresh\nMessage-ID: <w1@x>\n\nNew.\n"}};
    MiniPop homePop{{"From: Gus <gus@example.org>\nSubject: For home\nMessage-ID: <h1@x>\n\nH.\n"},
                    "hal",
                    "pw"};
    ScratchHome home;
    std::string docs;
    ui::ScriptedDialogs dialogs;
    ui::ScopedDialogs useDialogs{dialogs};
    ui::ScriptedPrinter printer;
    ui::ScopedPrinter usePrinter{printer};
    FakePrograms programs;
    os::ScopedPrograms usePrograms{programs};
    ModalAnswers modals;
    TTarrowMainForm *form = nullptr;
    // A finger server, and PATH while a row changes it.
    std::unique_ptr<ScriptServer> finger;
    // The old value has to be kept here because one function of the row changes PATH and another
    // puts it back.
    std::string path;
    // The window the row works in; the spelling questions of a row.
    QWidget *opened = nullptr;
    AskedWords spell;
};

using C = Commands;
using Strings = std::vector<std::string>;

// ---- effects shared by several rows

void StatusOf(C &t, std::uint32_t recno, int status, const char *mbox = nullptr)
{
    // The folder is compared just when one is given, since many commands change the status and
    // leave the message where it is.
    EXPECT_EQ(t.Status(recno), status);
    if (mbox) {
        EXPECT_EQ(t.Record(recno).mbox, mbox);
    }
}

auto Becomes(std::uint32_t recno, int status, const char *mbox = nullptr)
{
    return [=](C &t) { StatusOf(t, recno, status, mbox); };
}

auto Modal(const char *caption)
{
    // The whole list of captions is compared, so a command that opens no dialog, or a second one,
    // fails the row.
    return [caption](C &t) { EXPECT_EQ(t.modals.Captions, Strings{caption}); };
}

// The list as the user sees it after a command: the grid's rows and the
// cursor's view are these records in this order, the count under the list
// says how many, the current row (and the preview) is the given record (0:
// none), and the scroll bar reaches every row.
void ListShows(C &t, std::vector<std::uint32_t> rows, std::uint32_t current)
{
    TTarrowMainForm &f = *t.form;
    QApplication::processEvents();
    f.FinishCount();
    // The cursor and the current row are checked before View() below, which moves the cursor.
    EXPECT_EQ(f.dMail.RecNo(), current);
    const QModelIndex at = f.OvcDbTable1->currentIndex();
    if (current) {
        ASSERT_TRUE(at.isValid());
        EXPECT_EQ(f.MailList->RecNoAt(at.row()), current);
        xb::Cursor c;
        OpenOn(c, t.home.Data(), "maildata.dbf");
        c.Go(current);
        QString body = ui::ToQ(c.GetMemo("BODY"));
        // The stored text ends its lines with CR LF and the text widget gives back LF, so the CRs
        // are taken out on both sides.
        body.remove('\r');
        EXPECT_EQ(f.DBMemo1->toPlainText().remove('\r'), body);
    } else {
        // With 0 as the expected record there must be no current row, and the preview must be
        // empty rather than still show the last message.
        EXPECT_FALSE(at.isValid());
        EXPECT_EQ(ui::FromQ(f.DBMemo1->toPlainText()), "");
    }
    std::vector<std::uint32_t> shown;
    for (int r = 0; r < f.MailList->rowCount(); ++r)
        shown.push_back(f.MailList->RecNoAt(r));
    EXPECT_EQ(shown, rows);
    EXPECT_EQ(ui::FromQ(f.NavCaption->text()), std::to_string(rows.size()) + " Messages");
    // The cursor's view, walked, and the cursor put back.
    EXPECT_EQ(t.View(), rows);
    // For an empty list there is no record to go back to.
    if (current)
        f.dMail.Go(current);
}

// The list on the view of a tree node.
void ShowNode(C &t, const char *node)
{
    const auto found = t.form->TreeView1->findItems(node, Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_FALSE(found.isEmpty()) << node;
    t.form->TreeView1->setCurrentItem(found.front());
    // Selecting the item in code is not a click, so the click handler that loads the node's view
    // is called as well.
    t.form->TreeView1Click();
}

// A mail check: the account's message is filed, the queued message tried
// (the SMTP server refuses the connection) and the result reported.
void Checked(C &t)
{
    const Strings subjects = t.Subjects();
    // The message has to be in the table and gone from the server, so filing it and removing it
    // are both tested.
    EXPECT_NE(std::find(subjects.begin(), subjects.end(), "Fresh"), subjects.end());
    EXPECT_TRUE(t.workPop.Mailbox().empty());
    // A refused message returns to the In Box with its failed status. That is why the lists
    // expected after a check contain kQueued.
    StatusOf(t, kQueued, stSendFailed, kInBox);
    EXPECT_NE(t.Log().find("dee@example.org [10061] Connection refused"), std::string::npos)
        << t.Log();
    EXPECT_EQ(t.form->StatusText(0).rfind("Last checked: ", 0), 0u) << t.form->StatusText(0);
    EXPECT_EQ(t.form->BusyCount(), 0);
}

void CheckOneAccount(C &t)
{
    t.form->AcctCombo->setCurrentIndex(t.form->AcctCombo->findText("Work"));
    t.form->AcctComboChange();
    // Changing the account changes the view, so the list is put back on the record that the check
    // must not move away from.
    t.At(kNew);
}

// The new message of the check (filed after the prepared ones).
constexpr std::uint32_t kFresh = kOrphan + 1;

// After a check of one account the list shows that account's live
// messages, the new one among them, and stays on its record.
void CheckedInList(C &t)
{
    Checked(t);
    // kQueued is here because sending it failed and put it in the In Box. kOrphan is left out
    // because it belongs to the account "Gone". kFresh is record 7, after the six prepared ones.
    ListShows(t, {kNew, kQueued, kSecret, kFresh}, kNew);
}

// The queue sent: the SMTP server refuses, the record fails with its reason
// and leaves the Outgoing view the list shows, which is then empty.
void QueueTried(C &t)
{
    StatusOf(t, kQueued, stSendFailed, kInBox);
    EXPECT_NE(t.Log().find("dee@example.org [10061] Connection refused"), std::string::npos)
        << t.Log();
    EXPECT_EQ(t.form->StatusText(0), "Send mail [10061] Connection refused");
    ListShows(t, {}, 0);
}

void OutgoingView(C &t)
{
    ShowNode(t, "Outgoing");
    // Shows that the queued message is in the view beforehand, so that the empty list after
    // sending means something.
    ListShows(t, {kQueued}, kQueued);
}

// The composer open on a new record with these recipients and subject.
auto Composer(std::string to, std::string subject, std::string text = "")
{
    return [=](C &t) {
        ASSERT_TRUE(SndMailForm->isVisible());
        EXPECT_EQ(SndMailForm->ToText(), to);
        EXPECT_EQ(SndMailForm->SubjectText(), subject);
        EXPECT_EQ(t.Composing("STATUS"), "99");
        // An empty text means that the row does not care about the body, so it is not compared.
        if (!text.empty()) {
            EXPECT_NE(SndMailForm->Text().find(text), std::string::npos) << SndMailForm->Text();
        }
    };
}

// An answer stored with "Put message in Outgoing folder" marks the message
// answered.
auto MarksWhenSent(int status)
{
    return [status](C &t) {
        // Queuing the message marks its source without an attempt to send. It also closes the
        // composer, so in All() this has to come after the checks of the open composer.
        SndMailForm->SendNext->click();
        QApplication::processEvents();
        EXPECT_FALSE(SndMailForm->isVisible());
        EXPECT_EQ(t.Status(kNew), status);
    };
}

template <class... F>
auto All(F... fs)
{
    // The fold runs the checks from left to right. A fatal failure in one returns from that one
    // alone, so the later ones still run.
    return [=](C &t) { (fs(t), ...); };
}

// The view after a related-message query: its records and CurQuery.
auto Related(std::vector<std::uint32_t> records, std::string query)
{
    return [=](C &t) {
        // The query text and its result are both compared: two different queries could pick the
        // same records from so small a table.
        EXPECT_EQ(CurQuery, query);
        EXPECT_EQ(t.View(), records);
    };
}

void Nothing(C &) {}

// A message box the row expects, answered.
void Told(C &t) { t.dialogs.MessageAnswers.push_back(ui::MsgResult::Ok); }

// What every help command says: there is no help file.
void NoHelpFile(C &t)
{
    EXPECT_EQ(t.Boxes(),
              Strings{"No help file is installed: \"" + AppDir + "tarrow.hlp\" was not found."});
}

// ---- the composer (opened as a reply to the new message) and the editor

// The reply stored: the last record of the table, the source marked.
auto Stored(int status, const char *mbox)
{
    // From here on the plain name Stored means this function, which hides the struct of the same
    // name. The fixture's uses of the struct stand above it.
    return [=](C &t) {
        EXPECT_FALSE(SndMailForm->isVisible());
        const std::uint32_t last = t.RecordCount();
        // A number above kOrphan proves that a record was added. Without this check the last
        // prepared message would be examined instead.
        ASSERT_GT(last, kOrphan);
        StatusOf(t, last, status, mbox);
        EXPECT_EQ(t.Status(kNew), stReplied);
    };
}

// The reply sent at once: the SMTP server refuses it, so it fails with its
// reason.
void SentNow(C &t)
{
    // Stored() returns the check as a function, which is called at once. The log then has to name
    // the recipient along with the reason.
    Stored(stSendFailed, kInBox)(t);
    EXPECT_NE(t.Log().find("ann@127.0.0.1 [10061] Connection refused"), std::string::npos)
        << t.Log();
}

// The editing commands both windows share, with their effects.
void AddEditing(std::vector<Row> &v, const std::string &w, bool composer)
{
    // Row holds pointers, so the composed names must stay put for the rest of the run. A deque
    // leaves its elements in place when it grows at the end. A vector would move them, and the
    // pointers handed out earlier would dangle.
    auto name = [&w](const std::string &n) {
        static std::deque<std::string> keep; // the rows point into it
        keep.push_back(w + n);
        return keep.back().c_str();
    };
    auto typed = [](C &t) {
        t.EditorText("abc");
        // Inserted through a cursor, the "d" becomes one undoable step: Undo gives "abc" and Redo
        // "abcd" again.
        t.Editor()->textCursor().insertText("d");
    };
    auto undone = [typed](C &t) {
        typed(t);
        t.Editor()->undo();
    };
    auto all = [](C &t) {
        t.EditorText("abc");
        t.Editor()->selectAll();
        // With the clipboard emptied, the "abc" expected later can have come from the command
        // alone.
        QApplication::clipboard()->clear();
    };
    auto clip = [](C &t) {
        t.EditorText("");
        QApplication::clipboard()->setText("xyz");
    };
    auto textIs = [](const char *s) { return [s](C &t) { EXPECT_EQ(t.EditorText(), s); }; };
    auto cut = [](C &t) {
        EXPECT_EQ(t.EditorText(), "");
        EXPECT_EQ(QApplication::clipboard()->text(), "abc");
    };
    auto copied = [](C &t) {
        EXPECT_EQ(t.EditorText(), "abc");
        EXPECT_EQ(QApplication::clipboard()->text(), "abc");
    };
    auto unwrapped = [composer](C &) {
        // Word wrap starts switched on, so one use of the command turns it off. The menu item is
        // checked while wrapping is on and the button is down while it is off, which is why the
        // two are expected to differ.
        QAction *w1 = composer ? SndMailForm->W1 : EditForm->W1;
        QAbstractButton *ww = composer ? static_cast<QAbstractButton *>(SndMailForm->WWBtn)
                                       : static_cast<QAbstractButton *>(EditForm->WWBtn);
        EXPECT_FALSE(w1->isChecked());
        EXPECT_TRUE(ww->isChecked()); // down while word wrap is off
    };
    auto spelling = [composer](C &t) {
        // Both windows take their questions to the fixture's prompt, which stops at "helo" without
        // going on to "there".
        if (composer)
            SndMailForm->SpellPromptOverride = &t.spell;
        else
            EditForm->SpellPromptOverride = &t.spell;
        t.EditorText("helo there");
    };
    auto asked = [](C &t) { EXPECT_EQ(t.spell.Asked, Strings{"helo"}); };
    auto search = [](C &t) {
        // With no remembered text, Search Again has to ask as well, so the same steps serve the
        // rows for Search and for Search Again.
        ComposerSearchText.clear(); // kept from one composition to the next
        t.EditorText("find the noon here");
        // EditorText() leaves the caret at the end, where a forward search would have nothing left
        // to find.
        t.Editor()->moveCursor(QTextCursor::Start);
        t.dialogs.InputAnswers.push_back(std::string("noon"));
    };
    auto found = [](C &t) {
        const auto asked = t.dialogs.Of(ui::DialogKind::InputBox);
        // Exactly one question is expected. The assertion must be fatal, because the lines below
        // read the first element.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].Caption, "Search");
        EXPECT_EQ(asked[0].Text, "Enter search criteria");
        EXPECT_EQ(ui::FromQ(t.Editor()->textCursor().selectedText()), "noon");
    };
    // Most commands appear three times, as a button, a main menu item and a popup item, and share
    // their steps. The key is entered for the main menu item, the one expected to carry it.
    const std::vector<Row> rows = {
        {name("UndoBtn"), "Undo", "", typed, textIs("abc")},
        {name("Edit1>Undo1"), "Undo", "Ctrl+Z", typed, textIs("abc")},
        {name("Undo2"), "Undo", "", typed, textIs("abc")},
        {name("RedoBtn"), "Redo", "", undone, textIs("abcd")},
        {name("Edit1>Redo1"), "Redo", "Shift+Ctrl+Z", undone, textIs("abcd")},
        {name("Redo2"), "Redo", "", undone, textIs("abcd")},
        {name("CutBtn"), "Cut", "", all, cut},
        {name("Edit1>Cut1"), "Cut", "Ctrl+X", all, cut},
        {name("Cut2"), "Cut", "", all, cut},
        {name("CopyBtn"), "Copy", "", all, copied},
        {name("Edit1>Copy1"), "Copy", "Ctrl+C", all, copied},
        {name("Copy2"), "Copy", "", all, copied},
        {name("PasteBtn"), "Paste", "", clip, textIs("xyz")},
        {name("Edit1>Paste1"), "Paste", "Ctrl+V", clip, textIs("xyz")},
        {name("Paste2"), "Paste", "", clip, textIs("xyz")},
        {name("WWBtn"), "Word wrap", "", Nothing, unwrapped},
        {name("Edit1>W1"), "Word Wrap", "", Nothing, unwrapped},
        {name("SpellBtn"), "Spell check", "", spelling, asked},
        {name("Tools1>CheckSpelling1"), "Check Spelling", "Ctrl+S", spelling, asked},
        {name("SearchBtn"), "Search", "", search, found},
        {name("Tools1>Find1"), "Find", "Ctrl+F", search, found},
        {name("Search2"), "Search", "", search, found},
        {name("AgainBtn"), "Search again", "", search, found},
        {name("Tools1>FindAgain1"), "Find Again", "F3", search, found},
        {name("Again2"), "Search again...", "", search, found},
    };
    v.insert(v.end(), rows.begin(), rows.end());
}

std::vector<Row> ComposerRows()
{
    auto answer = [](C &t) { t.dialogs.MessageAnswers.push_back(ui::MsgResult::Yes); };
    auto abandoned = [](C &t) {
        EXPECT_EQ(t.Boxes(), Strings{"This message has not been sent.\n\rAbandon this message?"});
        EXPECT_FALSE(SndMailForm->isVisible());
        // The count is still the six prepared records, and the cursor is back in Browse, so the
        // half-made record has been dropped and not just hidden.
        EXPECT_EQ(t.RecordCount(), std::uint32_t(kOrphan)); // nothing stored
        EXPECT_EQ(SndMailForm->Table1.State(), xb::CursorState::Browse);
    };
    auto later = [](C &t) {
        // OK is pressed with the dialog as it opens, so the row tests the way to the Outgoing
        // folder and not the choice of a time.
        t.modals.Then([](QDialog &d) { qobject_cast<TSendWhen *>(&d)->OKBtn->click(); });
    };
    auto scheduled = All([](C &t) { EXPECT_EQ(t.modals.Captions, Strings{"Send Message When?"}); },
                         Stored(stOutgoing, kOutgoing));
    auto draft = All(Stored(stDraft, "Drafts"), [](C &t) {
        xb::Cursor c;
        OpenOn(c, t.home.Data(), "maildata.dbf");
        // Stored() has already shown that a record was added, so the last number is the draft's.
        c.Go(t.RecordCount());
        EXPECT_EQ(c.GetString("DATE_TIME"), "In progress...");
    });
    std::vector<Row> v = {
        {"Composer:SendBtn", "Send message now", "", Nothing, SentNow},
        {"Composer:File1>SendNow1", "Send Message Now", "", Nothing, SentNow},
        {"Composer:SendNext", "Put message in Outgoing folder", "", Nothing,
         Stored(stOutgoing, kOutgoing)},
        {"Composer:File1>SendNext1", "Send Message on Next Connect", "", Nothing,
         Stored(stOutgoing, kOutgoing)},
        {"Composer:HoldBtn", "Schedule delivery of message", "", later, scheduled},
        {"Composer:File1>SendLater1", "Send Message Later", "", later, scheduled},
        {"Composer:DraftBtn", "Save as draft", "", Nothing, draft},
        {"Composer:File1>SaveDraft1", "Save as Draft", "", Nothing, draft},
        {"Composer:AbortBtn", "Cancel message", "", answer, abandoned},
        {"Composer:File1>Cancel1", "Cancel", "", answer, abandoned},
        {"Composer:CCBtn", "View CC/BCC List", "", Nothing, Modal("CC/BCC Lists")},
        {"Composer:Message1>AddCC1", "Add CC / BCC Recipients", "", Nothing, Modal("CC/BCC Lists")},
        {"Composer:AttachBtn", "Attach file", "", Nothing, Modal("Attachments")},
        {"Composer:Message1>AttachFiles1>Browse1", "Browse...", "", Nothing, Modal("Attachments")},
        {"Composer:Message1>AttachFiles1>Recent1", "", "",
         [](C &t) { SndMailForm->RecentAttachments = {t.docs + "letter.trw"}; },
         [](C &t) { EXPECT_EQ(AttachDlg->Lines(), Strings{t.docs + "letter.trw"}); }},
        {"Composer:Message1>Encrypt1", "Encrypt Message", "",
         [](C &t) {
             // The phrase is queued before the item is triggered, as the prompt is modal and is
             // answered while the command runs.
             t.modals.Then([](QDialog &d) {
                 auto *p = qobject_cast<TGetPw *>(&d);
                 p->Password->setText("Secret");
                 p->OKBtn->click();
             });
         },
         [](C &t) {
             EXPECT_EQ(t.modals.Captions, Strings{"Encrypted Message"});
             EXPECT_EQ(SndMailForm->PassPhrase, "Secret");
             // Once a phrase is set, saving as a draft is no longer on offer.
             EXPECT_FALSE(SndMailForm->DraftBtn->isEnabled());
         }},
        {"Composer:SpeedButton4", "Use Mailing List", "",
         [](C &t) { t.dialogs.OpenAnswers.push_back({t.docs + "club.txt"}); },
         [](C &t) {
             EXPECT_EQ(t.dialogs.Of(ui::DialogKind::OpenFile).at(0).File.InitialDir, DocDir);
             // The list is not expanded into its addresses: the recipient field takes the path of
             // the file.
             EXPECT_EQ(SndMailForm->ToText(), t.docs + "club.txt");
         }},
        {"Composer:Flame2Btn", "", "", Nothing,
         [](C &) {
             EXPECT_EQ(SndMailForm->CCBoxText(), "postmaster@127.0.0.1");
             EXPECT_EQ(CCList->CCLines(), Strings{"postmaster@127.0.0.1"});
         },
         "OvcDbTable1", [](C &t) { Spill(t.home.Home() + "fen.whistle", ""); }},
        {"Composer:Help1", "Help", "", Told, NoHelpFile},
    };
    AddEditing(v, "Composer:", true);
    return v;
}

std::vector<Row> EditorRows()
{
    auto modified = [](C &t) {
        t.EditorText("Dear all,\nfriends\n");
        // setPlainText() leaves the document unmodified, so the flag is set by hand, as typing
        // would have done.
        EditForm->EditWindow->document()->setModified(true);
    };
    // The editor works with LF, and saving has to turn each one back into CR LF.
    auto saved = [](C &t) { EXPECT_EQ(Slurp(t.docs + "letter.trw"), "Dear all,\r\nfriends\r\n"); };
    auto saveAs = [](C &t) {
        t.dialogs.SaveAnswers.push_back(t.docs + "copy.trw");
        // The chosen filter outranks the typed extension: copy.trw with the text filter is written
        // as copy.txt. The editor then carries the new name, so a later Save goes there.
        t.dialogs.SaveFilterAnswers.push_back(4); // text file
    };
    auto savedAs = [](C &t) {
        EXPECT_EQ(Slurp(t.docs + "copy.txt"), "Dear all,\r\n");
        EXPECT_EQ(EditForm->FileName, t.docs + "copy.txt");
    };
    auto closed = [](C &) { EXPECT_FALSE(EditForm->isVisible()); };
    std::vector<Row> v = {
        {"Editor:SaveBtn", "Save", "", modified, saved},
        {"Editor:File1>SaveFile1", "Save File", "", modified, saved},
        {"Editor:Save2", "Save", "", modified, saved},
        {"Editor:SaveAsBtn", "Save as", "", saveAs, savedAs},
        {"Editor:File1>SaveFileAs1", "Save File As...", "", saveAs, savedAs},
        {"Editor:Save1", "Save As...", "", saveAs, savedAs},
        {"Editor:ExitBtn", "Close", "", Nothing, closed},
        {"Editor:File1>Exit1", "Exit", "", Nothing, closed},
        {"Editor:H1", "&Help", "", Told, NoHelpFile},
    };
    AddEditing(v, "Editor:", false);
    return v;
}

std::vector<Row> Rows()
{
    // The first group of related searches adds this to its query and the second does not. Ann's
    // trashed message therefore turns up in the second group alone, as {kNew, kTrashed} against
    // {kNew}.
    const std::string inBoxScope = ".and.STATUS<13.and.mbox=\"In Box\"";
    // gtest builds this table before a fixture exists. Forms, scratch paths and the clipboard may
    // therefore be touched inside a row's functions, but not in the values written directly into
    // the row.
    std::vector<Row> v = {
        // ---------------------------------------------------------- File
        {"New1", "&New...", "", Nothing, Modal("Tarrow File Editor")},
        {"Open1", "&Open...", "",
         [](C &t) { t.dialogs.OpenAnswers.push_back({t.docs + "letter.trw"}); },
         [](C &t) {
             const auto asked = t.dialogs.Of(ui::DialogKind::OpenFile);
             ASSERT_EQ(asked.size(), 1u);
             EXPECT_EQ(asked[0].Caption, "Open File");
             EXPECT_EQ(asked[0].File.InitialDir, DocDir);
             EXPECT_EQ(t.modals.Captions, Strings{"Tarrow File Editor"});
             // The list has to be known to hold something before front() is called on it.
             ASSERT_FALSE(t.form->RecentDocuments.empty());
             EXPECT_EQ(t.form->RecentDocuments.front(), t.docs + "letter.trw");
         }},
        {"FileMenu>Reopen1>Reopen1", "", "",
         [](C &t) { t.form->AddRecentDocument(t.docs + "letter.trw"); },
         Modal("Tarrow File Editor")},
        {"CheckMail1", "Check Mail", "Ctrl+M", CheckOneAccount, CheckedInList},
        {"C1", "Check Mail (All Accounts)", "",
         [](C &t) {
             // One dialog is answered because one account has no stored password. Work logs in
             // with the password in its record.
             t.modals.Then([](QDialog &d) {
                 auto *p = qobject_cast<TGetPass *>(&d);
                 p->Password->setText("pw");
                 p->OKBtn->click();
             });
         },
         [](C &t) {
             EXPECT_EQ(t.modals.Captions, Strings{"Password Required"});
             EXPECT_EQ(t.form->AcctCombo->currentIndex(), 0);
             const Strings subjects = t.Subjects();
             EXPECT_NE(std::find(subjects.begin(), subjects.end(), "For home"), subjects.end());
             Checked(t);
             // Every account's In Box, the new messages and the failed one
             // among them; the list stays on the record it stood on (the
             // last of the In Box when the check began).
             ListShows(t, {kNew, kQueued, kSecret, kOrphan, kFresh, kFresh + 1}, kOrphan);
         }},
        {"S3", "Send Outgoing Mail", "Ctrl+S", OutgoingView, QueueTried},
        {"EmptyTrash1", "Empty Trash", "", Nothing,
         [](C &t) {
             // The record is marked as deleted but still in the file. Taking it out is the work of
             // Compact Databases.
             EXPECT_TRUE(t.Record(kTrashed).deleted);
             EXPECT_FALSE(t.Record(kNew).deleted);
             EXPECT_EQ(t.form->StatusText(0), "Ready");
         }},
        {"CompactDatabase1", "Compact Databases", "", Nothing,
         [](C &t) {
             // The gone account's message is purged and the file packed.
             EXPECT_EQ(t.RecordCount(), 5u);
             const Strings subjects = t.Subjects();
             EXPECT_EQ(std::find(subjects.begin(), subjects.end(), "From a gone account"),
                       subjects.end());
             EXPECT_EQ(t.form->StatusText(0), "Ready");
             EXPECT_EQ(t.form->AcctCombo->currentIndex(), 0);
         }},
        {"R2", "Reindex Databases", "", [](C &t) { t.form->Thread->click(); },
         [](C &t) {
             // Threading is switched on beforehand, so the plain order, the raised button and the
             // In Box query show that reindexing goes back to the default view.
             EXPECT_EQ(t.form->dMail.IndexOrd(), 0);
             EXPECT_FALSE(t.form->Thread->isChecked());
             EXPECT_EQ(CurQuery, "STATUS<13.and.mbox=\"In Box\"");
             EXPECT_EQ(t.form->StatusText(0), "Ready");
         }},
        {"D1", "Delete Log Files", "",
         [](C &t) {
             // The files are written just before the command, so their absence afterwards is its
             // doing.
             Spill(t.docs + "SendMail.log", "x\r\n");
             Spill(t.docs + "Killed Mail.log", "y\r\n");
         },
         [](C &t) {
             EXPECT_FALSE(fs::exists(t.docs + "SendMail.log"));
             EXPECT_FALSE(fs::exists(t.docs + "Killed Mail.log"));
         }},
        {"Print1", "&Print", "", [](C &t) { t.printer.DialogAnswers.push_back(true); },
         [](C &t) {
             // Unlike the toolbar button, this item asks first, so the row queues the dialog's
             // answer and counts one dialog.
             EXPECT_EQ(t.printer.Dialogs, 1);
             ASSERT_EQ(t.printer.Documents.size(), 1u);
             EXPECT_EQ(t.printer.Documents[0].Lines[5].Text, "   Subject: Hello");
             EXPECT_NE(t.Record(kNew).header.find("Message printed"), std::string::npos);
         }},
        {"Exit1", "E&xit", "Alt+X", Nothing,
         [](C &t) {
             EXPECT_FALSE(t.form->isVisible());
             // Closing the window must also close the message table, not just hide the form.
             EXPECT_FALSE(t.form->dMail.Active());
         }},

        // ------------------------------------------------------- Message
        {"NewMessage1", "New Message", "Ctrl+N", Nothing,
         All(Composer("", ""), [](C &t) { EXPECT_EQ(t.Composing("ACCOUNT"), "Work"); })},
        {"Reply1", "Reply To Sender", "Ctrl+R", Nothing,
         All(Composer("Ann Smith <ann@127.0.0.1>", "Re: Hello", ">Meet at noon."),
             MarksWhenSent(stReplied))},
        {"Forward1", "Forward", "", Nothing,
         All(Composer("", "Re: Hello", "On 1/2/2001 3:04pm Ann Smith <ann@127.0.0.1> wrote..."),
             MarksWhenSent(stForwarded))},
        {"Redirect1", "Re-direct", "", Nothing,
         All(Composer("", "Hello", "[Redirected by: Wendy Work <work@example.org>]"),
             [](C &t) {
                 // A redirected message keeps its first sender in these fields. The person who
                 // redirects it appears in the bracketed line of the text.
                 EXPECT_EQ(t.Composing("ACCOUNT"), "Ann Smith <ann@127.0.0.1>");
                 EXPECT_EQ(t.Composing("RETURNPATH"), "Ann Smith <ann@127.0.0.1>");
             },
             MarksWhenSent(stRedirected))},
        {"FollowUp1", "Follow-Up", "", Nothing, Becomes(kNew, stFollowUp)},
        {"MessageMenu>ChangeStatus1>Archive1", "Archive Message", "", Nothing,
         Becomes(kNew, stKept)},
        {"MessageMenu>ChangeStatus1>MarkasRead1", "Mark as \"Read\"", "", Nothing,
         Becomes(kNew, stRead)},
        {"MessageMenu>ChangeStatus1>MarkasUnread2", "Mark as \"New\"", "",
         [](C &t) { t.At(kSecret); }, Becomes(kSecret, stNew)},
        {"MessageMenu>MoveToFolder1>Projects", "Projects", "", Nothing,
         Becomes(kNew, stNew, "Projects")},
        {"S1", "Save to file", "",
         [](C &t) { t.dialogs.SaveAnswers.push_back(t.docs + "saved.txt"); },
         [](C &t) {
             // The body is written as stored, with its CR LF line ends, and the file becomes the
             // most recent document.
             EXPECT_EQ(Slurp(t.docs + "saved.txt"),
                       "Meet at noon.\r\nBring the plan: " + t.docs + "letter.trw\r\n");
             EXPECT_EQ(t.form->RecentDocuments.front(), t.docs + "saved.txt");
         }},
        {"Decode1", "Decode Encrypted", "F9",
         [](C &t) {
             t.At(kSecret);
             t.modals.Then([](QDialog &d) {
                 auto *p = qobject_cast<TGetPw *>(&d);
                 p->Password->setText("Secret");
                 p->OKBtn->click();
             });
         },
         [](C &t) {
             EXPECT_EQ(t.modals.Captions, Strings{"Encrypted Message"});
             EXPECT_EQ(t.form->PageControl1->currentWidget(), t.form->TabSheet2);
             EXPECT_FALSE(t.form->Decrypted->isHidden());
             EXPECT_EQ(ui::FromQ(t.form->Decrypted->toPlainText()), "Meet at noon.\nBye\n");
             EXPECT_EQ(GetPw->PasswordText(), ""); // not left in the prompt
         }},
        // A name search over every folder: both of Ann's messages, the list
        // on the last; the tree no longer marks the In Box.
        {"Search1", "Search", "Ctrl+F",
         [](C &t) {
             t.modals.Then([](QDialog &d) {
                 auto *s = qobject_cast<TSearchDlg *>(&d);
                 // The odd mixture of cases shows that the search ignores it: the query holds "ann
                 // smith" and compares it with the folded name.
                 s->SearchText->setEditText("ANN smith");
                 s->RadioButton2->setChecked(true);
                 s->AllFolders->setChecked(true);
                 s->OKBtn->click();
             });
         },
         [](C &t) {
             EXPECT_EQ(t.modals.Captions, Strings{"Search Messages"});
             EXPECT_EQ(CurQuery, "\"ann smith\" $ FOLD(name)");
             ListShows(t, {kNew, kTrashed}, kTrashed);
             EXPECT_TRUE(t.form->TreeView1->selectedItems().isEmpty());
         }},
        {"F3", "Search Again", "F3",
         [](C &t) {
             t.FullText();
             // With a text remembered from before, the command has to search at once. The row
             // therefore also checks that no box came up.
             t.form->LastFindText = "the";
         },
         [](C &t) {
             EXPECT_EQ(ui::FromQ(t.form->MsgViewer->textCursor().selectedText()), "the");
             EXPECT_TRUE(t.Boxes().empty());
         },
         "MsgViewer"},
        {"KeepMessage1", "Keep Message", "", Nothing, Becomes(kNew, stKept)},
        {"DeleteMessage1", "Delete Message", "Ctrl+D", Nothing, Becomes(kNew, stTrash, kTrash)},

        // ------------------------------------------------------- Account
        {"Edit2", "Account Properties", "Ctrl+A", Nothing, Modal("Account Properties")},

        // --------------------------------------------------------- Group
        {"Groups1>AddAllOldGrp>New Mailing List", "New Mailing List", "",
         [](C &t) {
             // Two questions follow each other, a confirmation and then the name of the list.
             // "club" becomes club.lst, so the existing club.txt is not touched.
             t.dialogs.MessageAnswers.push_back(ui::MsgResult::Yes);
             t.dialogs.InputAnswers.push_back(std::string("club"));
         },
         [](C &t) {
             EXPECT_EQ(t.Boxes(),
                       Strings{"Are you sure you want to add all senders to a new mailing list?"});
             // The addresses are taken from the messages in the In Box view and stored without the
             // names, one to a line.
             EXPECT_EQ(Slurp(t.docs + "club.lst"),
                       "ann@127.0.0.1\r\neve@example.org\r\nold@example.org\r\n");
         }},
        {"Groups1>MoveAllTo>Projects", "Projects", "", Nothing,
         [](C &t) {
             // Moving the whole group also marks a new message as read, whereas moving a single
             // one leaves it new. kSent is not in the view and must stay as it was.
             StatusOf(t, kNew, stRead, "Projects");
             StatusOf(t, kSecret, stRead, "Projects");
             StatusOf(t, kOrphan, stRead, "Projects");
             StatusOf(t, kSent, stSent, kSentMail);
         }},
        {"DeleteAll1", "Send All to Trash", "", Nothing,
         [](C &t) {
             // The view's records go to the trash whatever their status was. The sent message,
             // outside the view, shows that the command stops there.
             for (std::uint32_t r : {kNew, kSecret, kOrphan})
                 StatusOf(t, r, stTrash, kTrash);
             StatusOf(t, kSent, stSent, kSentMail);
         }},

        // --------------------------------------------------------- Tools
        {"AddressBook1", "Address Book", "Ctrl+B", Nothing, Modal("Address Book")},
        {"pNewMailbox", "Message Folders", "", Nothing, Modal("Folders")},
        {"Filters2", "Filters", "", Told,
         [](C &t) { EXPECT_EQ(t.Boxes(), Strings{"Not yet implemented"}); }},
        {"FingerSender1", "Finger Sender", "",
         [](C &t) {
             t.finger = std::make_unique<ScriptServer>();
             t.finger->Expect("ann").Send("Login: ann   Name: Ann Smith\r\n").Close();
             t.finger->Start();
             FingerInfo->Finger1.Port = t.finger->Port();
         },
         [](C &t) {
             // Finishing the script comes first, as its failures can be read reliably once it has
             // ended.
             t.finger->Finish();
             EXPECT_EQ(t.finger->Failures(), "");
             EXPECT_TRUE(FingerInfo->isVisible());
             EXPECT_EQ(FingerInfo->windowTitle(), "Finger Information");
             EXPECT_NE(FingerInfo->Terminal->toPlainText().indexOf("Name: Ann Smith"), -1);
             FingerInfo->hide();
         }},
        {"KillSender1", "Add Sender to Kill List", "Ctrl+K",
         [](C &t) {
             t.modals.Then([](QDialog &d) { qobject_cast<TKillDlg *>(&d)->OKBtn->click(); });
         },
         [](C &t) {
             EXPECT_EQ(t.modals.Captions, Strings{"Add To Kill List"});
             xb::Cursor a;
             OpenOn(a, t.home.Data(), "acctdata.dbf");
             a.GoTop();
             // With the dialog confirmed as it opens, the sender's host is stored and not the full
             // address. The first account record is Work, the one the message belongs to.
             EXPECT_EQ(a.GetMemo("KILL_LIST"), "127.0.0.1\r\n");
         }},
        {"S2", "Get NIST Time Next Check", "", Nothing,
         [](C &t) { EXPECT_TRUE(t.form->findChild<QAction *>("S2")->isChecked()); }},
        {"G1", "Get Latest Release Notes", "", Nothing,
         [](C &t) {
             EXPECT_TRUE(t.form->findChild<QAction *>("G1")->isChecked());
             // The check mark on the menu and the request held by WebExtras are separate, and both
             // have to change.
             EXPECT_TRUE(t.form->WebExtras->RelNotesMarked());
         }},
        {"G2", "Get Latest Junk Mail List", "", Nothing,
         [](C &t) {
             EXPECT_TRUE(t.form->findChild<QAction *>("G2")->isChecked());
             EXPECT_TRUE(t.form->WebExtras->JunkListMarked());
         }},

        // ------------------------------------------------------- Options
        {"Preferences1", "Preferences", "", Nothing, Modal("Tarrow Preferences")},
        {"M1", "Make Tarrow Default E-mail ", "",
         [](C &t) { t.dialogs.MessageAnswers.push_back(ui::MsgResult::No); },
         [](C &t) {
             EXPECT_EQ(t.Boxes(), Strings{"Are you sure you want to make Tarrow the default "
                                          "e-mail application for your browser?"});
             // The answer is No, so the program must not start anything to change the desktop's
             // settings.
             EXPECT_TRUE(t.programs.Started.empty()); // answered No
         }},

        // ---------------------------------------------------------- Help
        {"Contents1", "Help Topics", "F1", Told, NoHelpFile},
        {"Support", "Technical Support", "", Nothing,
         Composer(kDefaultSupportAddress, "Technical support request")},
        {"About1", "&About...", "", Nothing, Modal("About Tarrow")},

        // ------------------------------------------------- message popup
        {"Copy1", "Copy", "Ctrl+C",
         [](C &t) {
             t.FullText();
             t.SelectInViewer("noon");
             QApplication::clipboard()->clear();
         },
         [](C &) { EXPECT_EQ(QApplication::clipboard()->text(), "noon"); }, "MsgViewer"},
        {"FindRelated1>FindAllMessages1", "Same E-Mail Address", "", Nothing,
         Related({kNew}, "\"ANN@127.0.0.1\" $ UPPER(NAME)" + inBoxScope)},
        {"FindRelated1>SameName1", "Same Name", "", Nothing,
         Related({kNew}, "\"ANN SMITH\" $ UPPER(name)" + inBoxScope)},
        {"FindRelated1>SameDomain1", "Same Domain", "", Nothing,
         Related({kNew}, "\"127.0.0.1\" $ UPPER(NAME)" + inBoxScope)},
        {"FindRelated1>SameSubject1", "Similar Subject", "", Nothing,
         Related({kNew}, "\"HELLO\" $ UPPER(subject)" + inBoxScope)},
        {"FindAllRelated1>FindAllMessages2", "Same E-Mail Address", "", Nothing,
         Related({kNew, kTrashed}, "\"ANN@127.0.0.1\" $ UPPER(NAME)")},
        {"FindAllRelated1>SameName2", "Same Name", "", Nothing,
         Related({kNew, kTrashed}, "\"ANN SMITH\" $ UPPER(NAME)")},
        {"FindAllRelated1>SameDomain2", "Same Domain", "", Nothing,
         Related({kNew, kTrashed}, "\"127.0.0.1\" $ UPPER(NAME)")},
        {"FindAllRelated1>SameSubject2", "Similar Subject", "", Nothing,
         Related({kNew, kTrashed}, "\"HELLO\" $ UPPER(subject)")},
        {"Reply2", "Reply to Message", "", Nothing,
         All(Composer("Ann Smith <ann@127.0.0.1>", "Re: Hello", ">Meet at noon."),
             MarksWhenSent(stReplied))},
        {"SendAgain1", "Send Again", "", [](C &t) { t.At(kSent); },
         [](C &) {
             ASSERT_TRUE(SndMailForm->isVisible());
             // The composer works on the sent record itself and not on a new one, so the shared
             // Composer() check, which expects a record with status 99, does not fit here.
             EXPECT_EQ(SndMailForm->EditingRecNo(), kSent);
             EXPECT_EQ(SndMailForm->ToText(), "cy@example.org");
             EXPECT_NE(SndMailForm->Text().find("Sent text."), std::string::npos);
         }},
        {"FollowUp2", "Follow-Up", "", Nothing, Becomes(kNew, stFollowUp)},
        {"ChangeStatus2>MarkasNew2", "Mark as New", "", [](C &t) { t.At(kSecret); },
         Becomes(kSecret, stNew)},
        {"ChangeStatus2>MarkasRead2", "Mark as Read", "", Nothing, Becomes(kNew, stRead)},
        {"ChangeStatus2>KeepMessage2", "Keep Message", "", Nothing, Becomes(kNew, stKept)},
        {"MailboxPopup>Move2>Projects", "Projects", "", Nothing,
         Becomes(kNew, stNew, "Projects")},
        {"RemoveFromServer1", "Remove from Server", "", Nothing,
         [](C &t) {
             EXPECT_FALSE(t.Record(kNew).onServer);
             // The item must still be visible after the flag is cleared, since the popup is not
             // opened again in between.
             EXPECT_TRUE(t.form->findChild<QAction *>("RemoveFromServer1")->isVisible());
         }},
        {"DeleteMessage2", "Delete Message", "Del", Nothing, Becomes(kNew, stTrash, kTrash)},
        {"UndeleteMessage2", "Un-delete Message", "", [](C &t) { t.At(kTrashed); },
         Becomes(kTrashed, stRead, kInBox)},
        {"EditFile", "Edit File", "",
         [](C &t) {
             t.FullText();
             t.SelectInViewer(t.docs + "letter.trw");
             // The desktop's text editor.
             fs::create_directories(t.home.Home() + "bin");
             // An empty script is enough, because the program is looked up but FakePrograms starts
             // nothing. The execute permission set below makes it count as a program.
             Spill(t.home.Home() + "bin/gedit", "#!/bin/sh\n");
             fs::permissions(t.home.Home() + "bin/gedit", fs::perms::owner_all);
             t.path = std::getenv("PATH") ? std::getenv("PATH") : "";
             // With PATH cut down to this one directory, the lookup finds the row's gedit whatever
             // is installed on the machine.
             setenv("PATH", (t.home.Home() + "bin").c_str(), 1);
         },
         [](C &t) {
             // PATH belongs to the whole process, so it is put back before anything is checked and
             // the cases that follow see the old value.
             setenv("PATH", t.path.c_str(), 1);
             EXPECT_EQ(t.programs.Started,
                       (std::vector<Strings>{{t.home.Home() + "bin/gedit", t.docs + "letter.trw"}}));
         }},
        {"MailboxPopup>AddToList>New Mailing List", "New Mailing List", "",
         [](C &t) { t.dialogs.InputAnswers.push_back(std::string("pals")); },
         [](C &t) { EXPECT_EQ(Slurp(t.docs + "pals.lst"), "ann@127.0.0.1\r\n"); }},
        {"MailboxPopup>AddToList>Browse...", "Browse...", "",
         [](C &t) { t.dialogs.OpenAnswers.push_back({t.docs + "club.txt"}); },
         [](C &t) {
             EXPECT_EQ(t.dialogs.Of(ui::DialogKind::OpenFile).at(0).File.InitialDir, DocDir);
             // The new address is appended, and the one already in the file stays first.
             EXPECT_EQ(Slurp(t.docs + "club.txt"), "old@example.org\r\nann@127.0.0.1\r\n");
         }},
        {"A1", "Add Sender to Address Book", "", Nothing,
         [](C &t) {
             xb::Cursor b;
             OpenOn(b, t.home.Data(), "addbook.dbf");
             Strings shortcuts;
             for (b.GoTop(); !b.Eof(); b.Skip())
                 shortcuts.push_back(b.GetString("SHORTCUT"));
             // "team" was there before, so the row shows that the entry is added and nothing is
             // replaced.
             EXPECT_EQ(shortcuts, (Strings{"team", "Ann Smith"}));
         }},

        // --------------------------------------------------------- toolbar
        {"CheckMailBtn", "Check & send mail", "", CheckOneAccount, CheckedInList},
        {"SendWaiting1", "Send outgoing mail", "", OutgoingView, QueueTried},
        {"NewMailBtn", "Compose new message", "", Nothing, Composer("", "")},
        {"ReplyBtn", "Reply to message", "", Nothing,
         All(Composer("Ann Smith <ann@127.0.0.1>", "Re: Hello", ">Meet at noon."),
             MarksWhenSent(stReplied))},
        {"ForwardBtn", "Forward message", "", Nothing,
         All(Composer("", "Re: Hello", "wrote..."), MarksWhenSent(stForwarded))},
        {"RedirBtn", "Redirect message", "", Nothing,
         All(Composer("", "Hello", "[Redirected by: "), MarksWhenSent(stRedirected))},
        {"TrashBtn", "Send to trash", "", Nothing, Becomes(kNew, stTrash, kTrash)},
        {"FollowUpBtn", "Follow up", "", Nothing, Becomes(kNew, stFollowUp)},
        {"ArchiveBtn", "Keep message", "", Nothing, Becomes(kNew, stKept)},
        {"PrintBtn", "Print message", "", Nothing,
         [](C &t) {
             EXPECT_EQ(t.printer.Dialogs, 0); // prints at once
             EXPECT_EQ(t.printer.Documents.size(), 1u);
             EXPECT_NE(t.Record(kNew).header.find("Message printed"), std::string::npos);
         }},
        // A body search over every live message: the records whose text
        // holds an "n" in either case, the list on the first of them.
        {"FindBtn", "Find messages", "",
         [](C &t) {
             t.modals.Then([](QDialog &d) {
                 auto *s = qobject_cast<TSearchDlg *>(&d);
                 // The bodies that match are "noon", "Encrypted" and "Gone". "Sent text." holds an
                 // "n" too but is not expected, as the sent message lies outside this search.
                 s->SearchText->setEditText("N");
                 s->RadioButton3->setChecked(true);
                 s->AllFolders->setChecked(true);
                 s->OKBtn->click();
             });
         },
         [](C &t) {
             EXPECT_EQ(t.modals.Captions, Strings{"Search Messages"});
             ListShows(t, {kNew, kSecret, kOrphan}, kNew);
             EXPECT_TRUE(t.form->TreeView1->selectedItems().isEmpty());
         }},
        {"AddBookBtn", "Address book", "", Nothing, Modal("Address Book")},
        {"Thread", "Thread messages", "", Nothing,
         [](C &t) {
             EXPECT_EQ(t.form->dMail.IndexOrd(), MailOrderThread);
             EXPECT_TRUE(t.form->Thread->isChecked());
         }},
        {"AbortBtn", "Cancel operation", "", [](C &t) { t.form->DisableInterface(); },
         [](C &t) {
             EXPECT_TRUE(t.form->AbortRequested());
             // The lock was taken in the row's before step, so the row has to release it: the test
             // expects a busy count of 0 at the end. Releasing it also turns the button off again.
             t.form->EnableInterface();
             EXPECT_FALSE(t.form->AbortBtn->isEnabled());
         }},
        {"StayBtn", "Stay connected", "", [](C &t) { t.form->OfferStayConnected(); },
         [](C &t) {
             // The button is offered by the before step, as Run() refuses to click a disabled one.
             // Used once, it is off again.
             EXPECT_TRUE(t.form->StayConnected);
             EXPECT_FALSE(t.form->StayBtn->isEnabled());
         }},
        {"ExitBtn", "Exit application", "", Nothing,
         [](C &t) { EXPECT_FALSE(t.form->isVisible()); }},
        // After a check that filed new mail, Last reaches the new message.
        {"NavLast", "Last record", "",
         [](C &t) {
             CheckOneAccount(t);
             t.form->CheckMailBtn->click();
             QApplication::processEvents();
             // The list is shown to be on kNew after the check, so that reaching kFresh is the
             // work of the button and not of the check.
             ListShows(t, {kNew, kQueued, kSecret, kFresh}, kNew);
         },
         [](C &t) { ListShows(t, {kNew, kQueued, kSecret, kFresh}, kFresh); }},
        {"FlameBtn", "Respond to Postmaster", "", Nothing,
         All(Composer("postmaster@127.0.0.1", "Unsolicited E-Mail",
                      "On 1/2/2001 3:04pm Ann Smith <ann@127.0.0.1> wrote..."),
             [](C &) { EXPECT_EQ(SndMailForm->CCBoxText(), "ann@127.0.0.1"); }),
         "OvcDbTable1",
         [](C &t) { Spill(t.home.Home() + "fen.whistle", ""); }},
    };
    for (Row &r : ComposerRows())
        v.push_back(std::move(r));
    for (Row &r : EditorRows())
        v.push_back(std::move(r));
    return v;
}

std::vector<Case> Cases()
{
    std::vector<Case> v;
    // A row with a key is entered twice, so CheckMail1 runs once through trigger() and once
    // through Ctrl+M, each time with a fresh fixture.
    for (const Row &r : Rows()) {
        v.push_back({r, false});
        if (*r.keys)
            v.push_back({r, true});
    }
    return v;
}

std::string CaseName(const ::testing::TestParamInfo<Case> &i)
{
    std::string n;
    // gtest takes letters, digits and underscores in a test name, and the names must differ.
    // "Composer:Edit1>Undo1" becomes Composer_Edit1_Undo1, with _ByKey for the key. Two controls
    // that differ in punctuation alone would clash.
    for (const char *p = i.param.row.control; *p; ++p)
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n + (i.param.viaKey ? "_ByKey" : "");
}

} // namespace

TEST_P(Commands, ReachesItsWork)
{
    Run(GetParam().row, GetParam().viaKey);
    // Holds for every row: a command must have given back the busy lock by the time its effect has
    // been checked.
    EXPECT_EQ(form->BusyCount(), 0);
    // A box or print dialog without a queued answer is counted, so an unexpected question fails
    // the row even if its effect came about.
    EXPECT_EQ(dialogs.Unscripted + printer.Unscripted, 0)
        << "a question that the row did not expect";
}

INSTANTIATE_TEST_SUITE_P(MainWindow, Commands, ::testing::ValuesIn(Cases()), CaseName);

// Every item of the menus and popups and every toolbar button of the main
// window, the composer and the text editor is in the table.
TEST(CommandTable, CoversEveryItemAndButton)
{
    // The forms created below are widgets, which need a QApplication. This test does not use the
    // Commands fixture, so it asks for one itself.
    App();
    ScratchHome home;
    ui::ScriptedDialogs dialogs;
    ui::ScopedDialogs use(dialogs);
    ResetSettings();
    CreateForms();
    std::set<std::string> listed;
    for (const Row &r : Rows()) {
        std::string c = r.control;
        const std::size_t colon = c.find(':');
        const std::string window = colon == std::string::npos ? "" : c.substr(0, colon + 1);
        const std::size_t gt = c.rfind('>');
        // Keeps the window and the last part of the path, as the objects below are known by that
        // name: "Composer:Edit1>Undo1" is entered as "Composer:Undo1" and
        // "FileMenu>Reopen1>Reopen1" as "Reopen1".
        listed.insert(window + c.substr(gt != std::string::npos      ? gt + 1
                                        : colon != std::string::npos ? colon + 1
                                                                     : 0));
    }
    std::vector<std::string> missing;
    auto check = [&](QWidget *root, const std::string &window, QWidget *toolbar) {
        for (QAction *a : root->findChildren<QAction *>()) {
            const std::string name = a->objectName().toStdString();
            // Left out are actions without a name, separators, and those that merely open a
            // submenu. The names given literally are exceptions, so a new one needs a reason to be
            // added here.
            if (name.empty() || a->menu() || a->isSeparator() || name == "NewMailAction" ||
                name == "Flame2Action" || name == "SendTo1" /* no command */)
                continue;
            // The window is part of the key, so a Cut2 in the composer does not vouch for the one
            // in the editor.
            if (!listed.count(window + name))
                missing.push_back(window + name);
        }
        for (QAbstractButton *b : root->findChildren<QAbstractButton *>()) {
            const std::string name = b->objectName().toStdString();
            // The toolbars' and the bottom panel's, but the record navigator's.
            const bool command =
                b->parentWidget() == toolbar ||
                (root == TarrowMainForm && TarrowMainForm->BottomPanel->isAncestorOf(b));
            // Names beginning with "qt_" belong to widgets that Qt makes for itself. The buttons
            // of the record navigator need no row, though NavLast has one.
            if (!command || name.empty() || name.rfind("qt_", 0) == 0 || name.rfind("Nav", 0) == 0)
                continue;
            if (!listed.count(window + name))
                missing.push_back(window + name);
        }
    };
    check(TarrowMainForm, "", TarrowMainForm->ToolBar);
    check(SndMailForm, "Composer:", SndMailForm->ToolBar1);
    check(EditForm, "Editor:", EditForm->Panel1);
    // Comparing with an empty list makes a failure print the names of the controls that still need
    // a row.
    EXPECT_EQ(missing, std::vector<std::string>{});
    DestroyForms();
}
