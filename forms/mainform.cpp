/*
 * Runs the main window of the mail client: it builds menus, toolbar, folder tree, message grid and
 * viewers, and turns their signals into work on the mail tables. Controls are tied to handlers by
 * object name, and a wired command passes an exception guard and a test that its tables are open
 * before it runs. The list follows the record position of one mail cursor, so handlers query or
 * move that cursor and then have the list pane redraw. Long work holds a counted busy lock while
 * messages keep being pumped, which is why so many handlers test the busy flag first. Controls
 * must exist before the wiring, and the mail components before the settings and tables are read.
 * Closing reverses this: questions and maintenance first, then the tables, then the saved layout.
 */
#include "forms/mainform.h"
#include "app/actions.h"
#include "app/compose.h"
#include "app/database.h"
#include "app/helpers.h"
#include "app/mailinglists.h"
#include "app/mailstatus.h"
#include "app/maintenance.h"
#include "app/recentdocs.h"
#include "app/search.h"
#include "app/settings.h"
#include "app/webextras.h"
#include "forms/aboutbox.h"
#include "forms/addbk.h"
#include "forms/addbklogic.h"
#include "forms/editform.h"
#include "forms/fingerinfo.h"
#include "forms/folders.h"
#include "forms/formcursors.h"
#include "forms/formutil.h"
#include "forms/getpass.h"
#include "forms/getpw.h"
#include "forms/killdlg.h"
#include "forms/listpane.h"
#include "forms/mailaccounts.h"
#include "forms/opencomposer.h"
#include "forms/preferences.h"
#include "forms/searchdlg.h"
#include "forms/sndmailform.h"
#include "forms/sndmaillogic.h"
#include "forms/startup.h"
#include "mail/mscoding.h"
#include "mail/msutils.h"
#include "platform/os/clock.h"
#include "platform/os/dialup.h"
#include "platform/os/paths.h"
#include "platform/text/scope.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/printing.h"
#include "platform/ui/qtext.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <functional>

// While this is 0, DefaultHandler ignores text handed over to the window.
std::uint16_t InstanceMessage = 0;
// The compose request still waiting to be used. DefaultHandler stores it, OnAboutToBlock looks for
// it whenever the event loop is about to wait, and SendMail empties it when it takes the request.
std::string MailtoArg;
std::string AtomText;
// True while the outermost busy hold lasts. Handlers test it because ProcessMessages lets clicks
// and timers arrive in the middle of long work.
bool BusyFlag = false;
// Set and cleared together with BusyFlag by the busy lock, but read by the closing code:
// FormCloseQuery refuses to close while it is true.
bool BusyFlag2 = false;
TTarrowMainForm *TarrowMainForm = nullptr;

namespace {

using F = TTarrowMainForm;
using Plain = void (TTarrowMainForm::*)();
using WithSender = void (TTarrowMainForm::*)(QObject *);

// The window whose event pump the mail library and the sockets call.
TTarrowMainForm *PumpOwner = nullptr;

// The override cursor for the lifetime of the guard.
class CursorShape {
public:
    // Qt keeps override cursors on a stack, so this guard may be nested inside the busy lock or
    // another guard; each restore takes off just the shape that was pushed last.
    explicit CursorShape(Qt::CursorShape shape) { QApplication::setOverrideCursor(shape); }
    ~CursorShape() { QApplication::restoreOverrideCursor(); }
};

// Opens the file in the file editor, saving allowed.
void OpenInEditor(const std::string &path)
{
    // The callers test EditForm for null before coming here. The call returns when the modal
    // editor is closed, so code after it sees what the user left in the form.
    EditForm->SetSaveEnabled(true);
    EditForm->FileName = path;
    EditForm->LoadFile(path);
    EditForm->exec();
}

// When the composer is open, brings it to the front and says so.
bool ComposerToFront()
{
    // The result doubles as a refusal: callers that get true give up their own command, because
    // the composer is open and is now what the user should look at.
    if (!SndMailForm || !SndMailForm->isVisible())
        return false;
    SndMailForm->raise();
    SndMailForm->activateWindow();
    return true;
}

} // namespace

// =========================================================== main window

template <class F>
void TTarrowMainForm::Guarded(F &&fn)
{
    // Qt does not support exceptions that leave an event handler, so handlers run through here.
    // What fn did before it threw stays done, and the caller carries on as after a normal return;
    // results passed out by reference therefore need a sensible starting value.
    try {
        fn();
    } catch (const std::exception &e) {
        ShowErrorBox(e.what());
    }
}

// The order of the steps matters. Menus, toolbar and pages come before WireCommands, which looks
// the controls up by name, and FormCreate comes last because it uses the timers, the checker and
// the dial-up object made before it.
TTarrowMainForm::TTarrowMainForm(QWidget *parent) : QMainWindow(parent)
{
    setObjectName("TarrowMainForm");
    setWindowTitle(kMainCaption);
    // The function captures nothing and goes through the global pointer, which the destructor
    // clears, so a late call after the window is gone does nothing.
    LightTrayIcon = [] {
        if (TarrowMainForm)
            TarrowMainForm->SetTrayIconActive(true);
    };
    resize(1024, 700);
    BuildMainMenus(*this, *this);
    BuildMainToolBar(*this, *this);
    // Created before BuildPages, whose handlers for the navigator and the grid work through the
    // list pane.
    listPane_ = new TListPane(*this, dMail, ViewerWrapColumn, this);
    BuildPages();
    WireCommands();

    WebExtras = std::make_unique<TWebExtras>(*this, dMail);
    WebExtras->OnMarksChanged = [this] {
        if (auto *a = findChild<QAction *>("G1"))
            a->setChecked(WebExtras->RelNotesMarked());
        if (auto *a = findChild<QAction *>("G2"))
            a->setChecked(WebExtras->JunkListMarked());
    };

    // The timers are children of the window, which frees them, and they are created stopped. The
    // object name matters beyond look-up: CheckBtnClick derives the source of a check from the
    // name of its sender.
    auto timer = [this](const char *name, int interval, std::function<void()> run) {
        auto *t = new QTimer(this);
        t->setObjectName(name);
        t->setInterval(interval);
        connect(t, &QTimer::timeout, this, std::move(run));
        return t;
    };
    // The interval of 0 is a placeholder until the settings are read; StartTimer1 does not start
    // the timer for an interval of 0.
    Timer1 = timer("Timer1", 0, RunsHandler(&F::Timer1Timer));
    Timer3 = timer("Timer3", 1000, RunsHandler(&F::Timer3Timer));
    Timer4 = timer("Timer4", 2000, RunsHandler(&F::Timer4Timer));

    TrayIcon1 = new QSystemTrayIcon(this);
    TrayIcon1->setObjectName("TrayIcon1");
    TrayIcon1->setToolTip("You Have Mail");
    TrayIcon1->setIcon(QIcon(NewMailPicture()));
    connect(TrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) {
                if (r == QSystemTrayIcon::DoubleClick)
                    TrayIcon1DblClick();
            });

    // A wait for a table, memo or index lock that another copy of the
    // program holds keeps the window painting and stops at Abort.
    xb::SetWaitHandler([this] {
        // Messages are pumped before the flag is read, so that a click on Abort made during the
        // wait is seen in the same pass. True means keep waiting. Outside a busy hold there is no
        // abort request to find, and the wait goes on.
        ProcessMessages();
        return !(Busy() && AbortRequested());
    });

    // The idle event: when the loop is about to wait, one queued pass.
    if (auto *d = QAbstractEventDispatcher::instance())
        connect(d, &QAbstractEventDispatcher::aboutToBlock, this, &TTarrowMainForm::OnAboutToBlock);

    // The outgoing queue and the checker must exist before SetDialUp, which hands both of them a
    // pointer to the dial-up object. FormCreate then dereferences Ras when it reads the settings.
    InstallMailComponents();
    SetDialUp(std::make_unique<os::SystemDialUp>());

    try {
        FormCreate();
    } catch (const std::exception &e) {
        // The rest of the creation step is skipped; start-up goes on.
        ShowApplicationError(e.what());
    }
}

// Each EnableInterface call lowers the count by one, so the loop ends after as many calls as there
// were holds, and the last of them takes the busy cursor off Qt's stack.
TTarrowMainForm::~TTarrowMainForm()
{
    // A window freed without closing releases a busy cursor it still holds.
    while (busyCount_ > 0)
        EnableInterface();
    // The library hooks are static and capture this window, so they must be emptied before it is
    // gone. The test leaves them alone when another window has installed its own since.
    if (PumpOwner == this) {
        net::TagSocket::SetIdleHook({});
        ms::SetProcessMessagesHook({});
        PumpOwner = nullptr;
    }
    if (TarrowMainForm == this)
        TarrowMainForm = nullptr;
    // The wait handler captured this window as well and must not outlive it.
    xb::SetWaitHandler(nullptr);
}

std::vector<QMenu *> TTarrowMainForm::Menus() const
{
    return {FileMenu, MessageMenu, AccountMenu, Groups1, ToolsMenu, OptionsMenu, HelpMenu};
}

// ---------------------------------------------------------------- building

namespace {

// A command item or button and its handler; handlers shared by several
// items or buttons are told which one was chosen. The table follows the
// File, Message, Account, Group, Tools, Options and Help menus, the message
// popup (whose Send to... does nothing), the toolbar,
// the bottom panel, and the menus filled as they open.
struct Command {
    // The type of the handler picks the constructor, so exactly one of the two pointers is set and
    // the other stays null. WireCommands relies on this when it chooses how to call the handler.
    Command(const char *n, Plain h) : name(n), plain(h) {}
    Command(const char *n, WithSender h) : name(n), withSender(h) {}
    const char *name;
    Plain plain = nullptr;
    WithSender withSender = nullptr;
};

// clang-format off
const Command kCommands[] = {
    {"New1", &F::FileNew}, {"Open1", &F::FileOpen}, {"CheckMail1", &F::CheckBtnClick},
    {"C1", &F::CheckBtnClick}, {"S3", &F::SendWaiting1Click},
    {"EmptyTrash1", &F::EmptyTrash1Click}, {"CompactDatabase1", &F::CompactDatabase1Click},
    {"R2", &F::R2Click}, {"D1", &F::D1Click}, {"Print1", &F::PrintBtnClick},
    {"Exit1", &F::FileExit},
    {"NewMessage1", &F::SendMail}, {"Reply1", &F::SendMail}, {"Forward1", &F::SendMail},
    {"Redirect1", &F::SendMail}, {"FollowUp1", &F::FollowUpBtnClick},
    {"Archive1", &F::Archive1Click}, {"MarkasRead1", &F::MarkasRead1Click},
    {"MarkasUnread2", &F::MarkasUnread2Click}, {"S1", &F::S1Click}, {"Decode1", &F::Decode1Click},
    {"Search1", &F::FindBtnClick}, {"F3", &F::F3Click}, {"KeepMessage1", &F::Archive1Click},
    {"DeleteMessage1", &F::TrashBtnClick},
    {"Edit2", &F::Edit2Click}, {"DeleteAll1", &F::DeleteAll1Click},
    {"AddressBook1", &F::AddBookBtnClick}, {"pNewMailbox", &F::pNewMailboxClick},
    {"Filters2", &F::Filters2Click}, {"FingerSender1", &F::FingerBtnClick},
    {"KillSender1", &F::KillBtnClick}, {"S2", &F::S2Click}, {"G1", &F::G1Click},
    {"G2", &F::G2Click}, {"Preferences1", &F::Preferences1Click}, {"M1", &F::M1Click},
    {"Contents1", &F::Contents1Click}, {"Support", &F::SendMail}, {"About1", &F::About},
    {"Copy1", &F::Copy1Click}, {"FindAllMessages1", &F::FindAllMessages1Click},
    {"SameName1", &F::SameName1Click}, {"SameDomain1", &F::SameDomain1Click},
    {"SameSubject1", &F::SameSubject1Click}, {"FindAllMessages2", &F::FindAllMessages1Click},
    {"SameName2", &F::SameName1Click}, {"SameDomain2", &F::SameDomain1Click},
    {"SameSubject2", &F::SameSubject1Click}, {"Reply2", &F::SendMail},
    {"SendAgain1", &F::SendAgain1Click}, {"FollowUp2", &F::FollowUpBtnClick},
    {"MarkasNew2", &F::MarkasUnread2Click}, {"MarkasRead2", &F::MarkasRead1Click},
    {"KeepMessage2", &F::Archive1Click}, {"DeleteMessage2", &F::TrashBtnClick},
    {"UndeleteMessage2", &F::UndeleteMessage2Click},
    {"RemoveFromServer1", &F::MarkNotOnServer}, {"EditFile", &F::EditFileClick},
    {"A1", &F::A1Click},
    {"CheckMailBtn", &F::CheckBtnClick}, {"SendWaiting1", &F::SendWaiting1Click},
    {"NewMailBtn", &F::SendMail}, {"ReplyBtn", &F::SendMail}, {"ForwardBtn", &F::SendMail},
    {"RedirBtn", &F::SendMail}, {"TrashBtn", &F::TrashBtnClick},
    {"FollowUpBtn", &F::FollowUpBtnClick}, {"ArchiveBtn", &F::Archive1Click},
    {"PrintBtn", &F::PrintBtnClick}, {"FindBtn", &F::FindBtnClick},
    {"AddBookBtn", &F::AddBookBtnClick}, {"Thread", &F::ThreadClick},
    {"AbortBtn", &F::AbortBtnClick}, {"StayBtn", &F::StayBtnClick}, {"ExitBtn", &F::ExitBtnClick},
    {"FlameBtn", &F::SendMail},
    {"FileMenu", &F::FileMenuClick}, {"MessageMenu", &F::MessageMenuClick},
    {"Groups1", &F::Groups1Click}, {"MailboxPopup", &F::MailboxPopupPopup},
};
// clang-format on

// The tables a command works on. When one of them did not open, the command
// says so instead of running (TablesClosed); commands not listed need none.
enum : unsigned { kNeedsMail = 1, kNeedsAccounts = 2, kNeedsQueue = 4, kNeedsAddBook = 8 };

// The needs are bits that are combined: the entry for CheckBtnClick is 1 | 2 = 3, which asks for
// the mail table and the account table. A handler is found again by comparing member pointers, so
// an entry covers every control that shares the handler.
struct TableUse {
    TableUse(Plain h, unsigned n) : plain(h), needs(n) {}
    TableUse(WithSender h, unsigned n) : withSender(h), needs(n) {}
    Plain plain = nullptr;
    WithSender withSender = nullptr;
    unsigned needs;
};

// clang-format off
const TableUse kTableUses[] = {
    {&F::CheckBtnClick, kNeedsMail | kNeedsAccounts},
    {&F::SendWaiting1Click, kNeedsQueue | kNeedsAccounts},
    {&F::SendMail, kNeedsMail | kNeedsAccounts}, {&F::SendAgain1Click, kNeedsMail | kNeedsAccounts},
    {&F::KillBtnClick, kNeedsMail | kNeedsAccounts}, {&F::A1Click, kNeedsMail | kNeedsAddBook},
    {&F::Edit2Click, kNeedsAccounts}, {&F::AddBookBtnClick, kNeedsAddBook},
    {&F::EmptyTrash1Click, kNeedsMail}, {&F::CompactDatabase1Click, kNeedsMail},
    {&F::R2Click, kNeedsMail}, {&F::PrintBtnClick, kNeedsMail},
    {&F::FollowUpBtnClick, kNeedsMail}, {&F::Archive1Click, kNeedsMail},
    {&F::MarkasRead1Click, kNeedsMail}, {&F::MarkasUnread2Click, kNeedsMail},
    {&F::UndeleteMessage2Click, kNeedsMail}, {&F::MarkNotOnServer, kNeedsMail},
    {&F::TrashBtnClick, kNeedsMail}, {&F::DeleteAll1Click, kNeedsMail},
    {&F::MoveToFolderClick, kNeedsMail}, {&F::MoveAllToFolderClick, kNeedsMail},
    {&F::AddOne, kNeedsMail}, {&F::AddAll, kNeedsMail},
    {&F::S1Click, kNeedsMail}, {&F::Decode1Click, kNeedsMail},
    {&F::FindBtnClick, kNeedsMail}, {&F::ThreadClick, kNeedsMail},
    {&F::FingerBtnClick, kNeedsMail},
    {&F::FindAllMessages1Click, kNeedsMail}, {&F::SameName1Click, kNeedsMail},
    {&F::SameDomain1Click, kNeedsMail}, {&F::SameSubject1Click, kNeedsMail},
};
// clang-format on

unsigned NeedsOf(Plain handler)
{
    // Compares member pointers until the first match. A handler without an entry, such as About,
    // gives 0, which TablesClosed takes as nothing to test.
    for (const TableUse &u : kTableUses)
        if (u.plain && u.plain == handler)
            return u.needs;
    return 0;
}

unsigned NeedsOf(WithSender handler)
{
    for (const TableUse &u : kTableUses)
        if (u.withSender && u.withSender == handler)
            return u.needs;
    return 0;
}

} // namespace

// Returns true after telling the user, so the caller just has to stop. With needs of 6, as for
// SendWaiting1Click (4 | 2), the mail table is passed over because its bit 1 is missing, then
// accounts and queue are tested. The first closed table ends the search, so one command gives one
// message however many tables are closed.
bool TTarrowMainForm::TablesClosed(unsigned needs)
{
    // While busy the command's own busy test answers.
    if (needs == 0 || BusyFlag)
        return false;
    const std::pair<unsigned, const xb::Cursor *> tables[] = {{kNeedsMail, &dMail},
                                                              {kNeedsAccounts, &dAccount},
                                                              {kNeedsQueue, &dMailTemp},
                                                              {kNeedsAddBook, &dAddBook}};
    for (const auto &[bit, cursor] : tables)
        if ((needs & bit) && !cursor->Active()) {
            ShowApplicationError(DatabaseError.empty() ? std::string("Mail database not opened.")
                                                       : DatabaseError);
            return true;
        }
    return false;
}

// Joins each table entry to its control. The object name is the only link between the two, so
// renaming a control in the menu or toolbar code without changing the table breaks the command at
// start-up.
void TTarrowMainForm::WireCommands()
{
    for (const Command &c : kCommands) {
        // A name is tried as an action first, then as a button, then as a menu, so the same name
        // must not be used for two kinds of control when the later one is meant.
        QObject *control = findChild<QAction *>(c.name);
        if (!control)
            control = findChild<QAbstractButton *>(c.name);
        if (!control)
            control = findChild<QMenu *>(c.name);
        Q_ASSERT(control);
        // The needs depend on the handler alone, so they are worked out once here and captured;
        // whether the tables are open is asked anew at every use.
        const unsigned needs = c.plain ? NeedsOf(c.plain) : NeedsOf(c.withSender);
        // The control is captured as well and becomes the Sender argument. Handlers shared by
        // several items read its object name to tell which one was chosen.
        ConnectCommand(control, this, [this, control, c, needs] {
            Guarded([&] {
                if (!TablesClosed(needs))
                    c.plain ? (this->*c.plain)() : (this->*c.withSender)(control);
            });
        });
    }
    // A change made by the user only.
    connect(AcctCombo, &QComboBox::activated, this, RunsHandler(&F::AcctComboChange));
}

// Creates the outgoing queue and the checker and connects both to this window through callbacks.
// The callbacks capture this, so the window has to outlive any work these objects do.
void TTarrowMainForm::InstallMailComponents()
{
    // The SMTP client sends msMessage; its events show on the status bar.
    msSMTP.SetMailMessage(&msMessage);
    msSMTP.OnOpen = [this](net::TagSocket &) { msSMTPOpen(); };
    msSMTP.OnPrepare = [this](net::TagSocket &) { msSMTPPrepare(); };
    msSMTP.OnSending = [this](net::TagSocket &) { msSMTPSending(); };
    msSMTP.OnMailSent = [this](net::TagSocket &) { msSMTPMailSent(); };
    msSMTP.OnClosing = [this](net::TagSocket &) { msSMTPClosing(); };
    msSMTP.OnClosed = [this](net::TagSocket &) { msSMTPClosed(); };
    msSMTP.OnCancel = [this](net::TagSocket &) { msSMTPCancel(); };
    msSMTP.OnProgress = [this](net::TagSocket &, int32_t perc) { msSMTPProgress(perc); };
    msSMTP.OnError = [this](net::TagSocket &, std::string &msg) { msSMTPError(msg); };
    // While the library works (a network wait, a long coding run) the
    // window keeps painting and the Abort button stays live.
    PumpOwner = this;
    // Both hooks are shared by the whole library and not tied to one socket, so there is one pump
    // at a time; PumpOwner records whose it is for the destructor.
    net::TagSocket::SetIdleHook([this] { ProcessMessages(); });
    ms::SetProcessMessagesHook([this] { ProcessMessages(); });
    Outgoing = std::make_unique<TOutgoingQueue>(
        TOutgoingQueue::Tables{dMailTemp, dAccount, dAddBook, dMail2}, msSMTP, msMessage, *this);

    // The check driver runs the POP3 client; its events show on the
    // status bar through the driver's handlers.
    Checker =
        std::make_unique<TCheckMail>(TCheckMail::Tables{dMail, dAccount, dMail2}, POP3, *this);
    // The queue can be sent only through an open queue table, so a check on a database that failed
    // to open skips this part quietly.
    Checker->CheckOutgoing = [this] {
        if (Outgoing && dMailTemp.Active())
            Outgoing->CheckOutgoing();
    };
    Checker->RunMarkedRelNotes = [this] { return WebExtras && WebExtras->RunMarkedRelNotes(); };
    Checker->RunMarkedJunkList = [this] { return WebExtras && WebExtras->RunMarkedJunkList(); };
    // Without a password form the answer is an empty optional, the same type of answer the form
    // gives, so the checker needs no test for the form.
    Checker->AskPassword = [](const std::string &name) {
        return GetPass ? GetPass->Ask(name) : std::optional<std::string>();
    };
    Checker->ShowAccount = [this](const std::string &name) { WhatAcct->setText(ui::ToQ(name)); };
    // Showing the indicator also starts Timer3, which toggles it every second. Stopping the timer
    // when it is hidden is needed, as the next tick would bring it back.
    Checker->ShowNewMail = [this](bool on) {
        SetNewMailVisible(on);
        if (on)
            Timer3->start();
        else
            Timer3->stop();
    };
    Checker->NewMailArrived = [this] {
        if (isMinimized())
            SetTrayIconActive(true);
        NotifyNewMail();
    };
    Checker->InfoBeep = [] { ui::Dialogs().Beep(ui::BeepKind::Information); };
    Checker->UpdateCount = [this] { UpdateCount(); };
    // The server name is read when the query runs and not when the callback is set, since
    // FormCreate fills DaytimeServer later. The last function returns true to cancel, the opposite
    // sense of the database wait handler, where true means go on.
    Checker->SetClockFromDaytime = [this](std::string &error) {
        // The query keeps the window live, and Abort cancels it.
        return SetClockFromDaytimeServer(DaytimeServer.value_or(kBuiltInDaytimeServer),
                                         POP3.TimeOut, error, {}, [this] {
                                             ProcessMessages();
                                             return Busy() && AbortRequested();
                                         });
    };
    Checker->OnNistMarkChanged = [this] {
        if (auto *a = findChild<QAction *>("S2"))
            a->setChecked(Checker->NistRequested);
    };
}

// Builds the pages and connects their widgets. Signals go through Guarded or RunsHandler, and
// handlers that must answer something return a local variable whose starting value is the answer
// given after an exception.
void TTarrowMainForm::BuildPages()
{
    BuildMainPages(*this, *this, dMail, [this](TNavMove move) {
        Guarded([&] {
            listPane_->Move(move);
            DBNavigator1Click();
        });
    });
    connect(TreeView1, &QTreeWidget::itemClicked, this, RunsHandler(&F::TreeView1Click));
    // The tree reports the node being left. It is kept so that a press on the grid can go back to
    // it when the current node is the folder heading.
    connect(TreeView1, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *, QTreeWidgetItem *previous) { TreeView1Changing(previous); });
    // Messages dragged from the grid drop on the folder nodes.
    HookTreeDrops(
        TreeView1, [this](QObject *source, bool ours) { return TreeView1DragOver(source, ours); },
        [this](QTreeWidgetItem *node) { Guarded([&] { TreeView1DragDrop(node); }); });

    // The result tells the grid whether this press may start a drag. It starts as false, so a
    // press whose handler fails starts none.
    OvcDbTable1->OnMouseDown = [this](Qt::MouseButton b, int row) {
        bool drag = false;
        Guarded([&] { drag = OvcDbTable1MouseDown(b, true, row); });
        return drag;
    };
    OvcDbTable1->OnDoubleClick = RunsHandler(&F::OvcDbTable1DblClick);
    connect(OvcDbTable1, &QAbstractItemView::clicked, this, RunsHandler(&F::OvcDbTable1MouseUp));
    // Moves the mail cursor to the record of the new row and then has the record shown.
    // Selecting() breaks a circle: when the list pane sets the row itself, the cursor is already
    // where it belongs and must not be moved again.
    connect(OvcDbTable1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &cur) {
                if (listPane_->Selecting() || !cur.isValid())
                    return;
                Guarded([&] {
                    if (dMail.Active())
                        dMail.Go(MailList->RecNoAt(cur.row()));
                    listPane_->ShowRecord();
                    OvcDbTable1ActiveCellChanged();
                });
            });
    OvcDbTable1->OnGoToEnd = [this](bool last) {
        Guarded([&] {
            if (listPane_->Move(last ? TNavMove::Last : TNavMove::First))
                OvcDbTable1ActiveCellChanged();
        });
    };
    OvcDbTable1->OnError = [this](const std::exception &e) { ShowErrorBox(e.what()); };
    for (QSplitter *sp : {Splitter1, Splitter2})
        OnEvent(sp, QEvent::Resize, [this](QEvent *) { ApplyPendingSplitters(); });
    connect(Splitter2, &QSplitter::splitterMoved, this, RunsHandler(&F::Splitter2Resize));

    // Mouse presses on the pages and viewers, the preview's release, and
    // the viewers' key releases.
    for (QWidget *w :
         {static_cast<QWidget *>(PageControl1), MsgViewer->viewport(), MsgDetails->viewport()})
        OnEvent(w, QEvent::MouseButtonPress, [this](QEvent *e) {
            // A press outside the grid passes false and row -1, so the handler resets the status
            // bar and indicator and stops there, without touching the tree or starting a drag.
            Guarded(
                [&] { OvcDbTable1MouseDown(static_cast<QMouseEvent *>(e)->button(), false, -1); });
        });
    OnEvent(DBMemo1->viewport(), QEvent::MouseButtonRelease,
            [this](QEvent *) { Guarded([this] { DBMemo1MouseUp(); }); });
    OnEvent(MsgViewer, QEvent::KeyRelease, [this](QEvent *e) {
        Guarded([&] { MsgViewerKeyUp(static_cast<QKeyEvent *>(e)->key()); });
    });
    OnEvent(MsgDetails, QEvent::KeyRelease, [this](QEvent *e) {
        Guarded([&] { MsgDetailsKeyUp(static_cast<QKeyEvent *>(e)->key()); });
    });

    // A page change made by the user: first asked (leaving the list with an
    // empty view is refused), then reported. Pages shown by the program go
    // through ShowPage, which reports nothing.
    HookPageTurns(PageControl1, [this] {
        // The hook wants to know whether to refuse, so the answer is turned round. If the test
        // itself fails, allow is still true and the page turn goes ahead.
        bool allow = true;
        Guarded([&] { PageControl1Changing(allow); });
        return !allow;
    });
    connect(PageControl1, &QTabWidget::currentChanged, this, RunsHandler(&F::PageControl1Change));

    // The message popup opens on a right click in the list and both
    // viewers while its automatic opening is on (the last right press on a
    // grid row found a message).
    const std::vector<QWidget *> popupOwners{OvcDbTable1, MsgViewer, MsgDetails};
    for (QWidget *w : popupOwners) {
        // With this policy Qt sends a signal in place of opening a menu of its own, which lets
        // popupAuto_ decide whether a menu appears at all.
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this, [this, w](const QPoint &at) {
            if (popupAuto_)
                MailboxPopup->popup(w->mapToGlobal(at));
        });
    }
    // Its keys (Del: "Delete Message") work in the list and the viewers.
    AttachPopupKeys(MailboxPopup, popupOwners);

    // Both viewers share one handler, which gets the viewer as its sender: the preview uses the
    // selected text, the full viewer the word at the caret.
    for (QPlainTextEdit *t : {MsgViewer, DBMemo1})
        AfterDoubleClick(t, [this, t] { Guarded([&] { MsgViewerDblClick(t); }); });
}

// ---------------------------------------------------------------- creation

void TTarrowMainForm::FormCreate()
{
    // The help file (the idle, minimise and restore handlers are in place),
    // the folders and the settings.
    InitAppDir();
    HelpFile = AppDir + "tarrow.hlp";
    // The window's present place goes in with the request for the settings, so the size given in
    // the constructor is what the settings code has to start from.
    MainLayout current;
    current.Top = y();
    current.Left = x();
    current.Width = width();
    current.Height = height();
    ShowPage(TabSheet1);
    StartSettings st = ReadSettingsAtStart(current, *Ras);
    DaytimeServer = st.DaytimeServer;
    Checker->DaytimeServerName = DaytimeServer.value_or(kBuiltInDaytimeServer);
    setGeometry(st.Layout.Left, st.Layout.Top, st.Layout.Width, st.Layout.Height);
    // The splitters take their saved positions once they have their size.
    pendingBar_ = std::max(20, st.Layout.BarPos);
    pendingBar2_ = std::max(20, st.Layout.BarPos2);
    // The list side gets the saved position and the other side the rest, with at least 20 for
    // each. A width of 1024 and a saved 200 give 200 and 824; a saved 5 is raised to 20 and leaves
    // 1004. The pending values stay set, because these sizes are provisional until the window is
    // shown.
    Splitter2->setSizes({pendingBar2_, std::max(20, st.Layout.Width - pendingBar2_)});
    Splitter1->setSizes({pendingBar_, std::max(20, st.Layout.Height - pendingBar_)});
    ApplyPendingSplitters();
    OvcDbTable1->SetUserWidths(
        {st.Layout.Col[0], st.Layout.Col[1], st.Layout.Col[2], st.Layout.Col[3], st.Layout.Col[4]});
    // A negative setting becomes 0 here. The timer is not running yet; StartTimer1 sets the
    // interval again and decides whether to start it.
    Timer1->setInterval(std::max(0, TimerInterval));

    // The program folders.
    InitDataDir();
    InitDocDirs();
    InitFileReqDir();
    InitAttachDir();

    // The tables (their index files rebuilt after an abnormal end),
    // the list filter and the lists. A database that cannot be created or
    // opened is reported in the status bar; the window still opens.
    DatabaseError.clear();
    std::vector<std::string> repairs;
    // A failure here does not end the start. OpenDatabase is still tried, and it keeps this
    // message in place of its own, so the user sees the first cause.
    try {
        StartTables(st.SafeExit, &repairs);
    } catch (const std::exception &e) {
        DatabaseError = std::string("Mail database not opened: ") + e.what();
    }
    // The accounts and shortcuts are read through the cursors opened here, so this comes first.
    // With a closed table those two return at once; the folders come from a file and load
    // regardless.
    OpenDatabase();
    GetAccounts();
    GetFolders();
    GetShortcuts();

    // The Abort button waits for a long operation.
    AbortBtn->setEnabled(false);
    AbortBtn->setToolTip("");
    // A table repaired at the start (its files kept as they were, the log
    // says which) is news the user should see before "Ready".
    std::string repaired;
    // Joins the reports with a semicolon between them but none in front: two entries a and b
    // become "a; b".
    for (const std::string &r : repairs)
        repaired += (repaired.empty() ? "" : "; ") + r;
    // An error outranks a repair and a repair outranks "Ready", since the panel has room for one
    // message.
    StatusBar->SetPanelText(0, !DatabaseError.empty() ? DatabaseError
                               : !repaired.empty()    ? repaired
                                                      : std::string("Ready"));
    // A database that did not open is said once, with the file and why; the
    // commands that need it say so again when chosen.
    if (!DatabaseError.empty())
        ShowApplicationError(DatabaseError);

    // Every message sent carries the program's X-Mailer line; a message
    // the POP3 client saves itself goes into the temporary folder.
    msMessage.Headers().push_back(kXMailerLine);
    POP3.SetMessageDirectory(TempDir);

    LastForwardTo.clear();
    BusyFlag = false;
    JunkFile = AppDir + "junkmail.txt";
    PositionAccount(dAccount, MainAccount);

    // What ends a word in the body viewer (links and file names).
    MsgViewerWordDelims = std::string("\r\n ,;`\"{}[]=+|^!*", 17);

    // Only the existence of the file counts; its contents are not read here.
    if (os::PathExists(AppDir + "fen.whistle"))
        FlameBtn->show();

    GetGridColors();
    // Setting the current item raises the change signal but not the click signal, so the list that
    // OpenDatabase has already queried is not read a second time.
    TreeView1->setCurrentItem(TreeView1->topLevelItem(0));

    LoadRecentDocuments();

    // The check timer and the automatic check at launch.
    StartTimer1();
    // A waiting compose request goes first: it will open the composer, and CheckBtnClick gives up
    // while the composer is open. The delay lets the window appear before the check begins.
    if (MailtoArg.empty() && CheckOnLaunch)
        Timer4->start();
}

// Opens all cursors and fills the list with the default folder through the callback. If the mail
// table stays closed, the filter is set here all the same and the count is refreshed, so that the
// window shows an empty list and later code finds a valid filter.
void TTarrowMainForm::OpenDatabase()
{
    const std::string error =
        OpenMainCursors({dMail, dAccount, dMailTemp, dAddBook, dMail2, dColors}, [this] {
            SetStartFilter(DefaultFolder);
            QueryList(CurQuery);
        });
    if (DatabaseError.empty())
        DatabaseError = error;
    if (!dMail.Active()) {
        SetStartFilter(DefaultFolder);
        UpdateCount();
    }
}

// May be called again, since closed cursors are passed over; closeEvent relies on that when it has
// to close after a failure. The reload follows so that the grid does not keep rows of a table that
// is no longer open.
void TTarrowMainForm::CloseDatabase()
{
    for (xb::Cursor *c : {&dMail, &dMailTemp, &dAccount, &dAddBook, &dMail2, &dColors})
        if (c->Active())
            c->Close();
    MailList->Reload();
}

void TTarrowMainForm::FormShow() { ShowPage(TabSheet1); }

// Without the blocker, the page change would run PageControl1Change, which moves the focus and
// marks the current message as read. Code that shows the message page on purpose has to do those
// steps itself, as OvcDbTable1DblClick does.
void TTarrowMainForm::ShowPage(QWidget *page)
{
    const QSignalBlocker quiet(PageControl1);
    PageControl1->setCurrentWidget(page);
}

void TTarrowMainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // A spontaneous event comes from the window system, for example when a minimised window
    // returns. Skipping it keeps the user on the page he was reading, where FormShow would switch
    // back to the list.
    if (!event->spontaneous())
        Guarded([this] {
            FormShow();
            ApplyPendingSplitters();
            FormResize();
        });
}

// ----------------------------------------------------------------- closing

void TTarrowMainForm::FormCloseQuery(bool &CanClose)
{
    // A running operation refuses the close, since its tables would be closed underneath it; the
    // user can abort it and close again.
    if (BusyFlag2) {
        ui::Dialogs().Beep(ui::BeepKind::Default);
        CanClose = false;
        return;
    }
    if (SndMailForm && SndMailForm->isVisible()) {
        ui::Dialogs().Beep(ui::BeepKind::Default);
        ComposerToFront();
        CanClose = false;
        return;
    }
    auto ask = [this](const char *text) {
        return ui::Dialogs().MessageBox(text, "Confirm", ui::MsgIcon::Question,
                                        ui::MsgButtons::YesNo, this) == ui::MsgResult::Yes;
    };
    const double now = os::CurrentClock().Now();
    // The question comes last in the condition, so it is asked only when it is due. With a last
    // run at 100 and a frequency of 7, it is due at 107.5 but not at exactly 107. A No or a
    // failure leaves the stored time alone, so the next close asks again.
    if (EmptyTrash && ReadLastTrash(now) + TrashFreq < now && ask("OK to empty trash?")) {
        if (EmptyTrashAtClose())
            WriteLastTrash(now);
    }
    if (PackData && ReadLastPack(now) + PackFreq < now && ask("OK to compact databases?")) {
        StatusBar->SetPanelText(0, "Compacting database... Please wait.");
        if (CompactAtClose())
            WriteLastPack(now);
    }
    // Comes after both maintenance steps, which work on the open tables. From here on the close is
    // certain.
    CloseDatabase();
    SetTrayIconActive(false);
    CanClose = true;
}

// Serves the closing window and the Empty Trash command. The result decides whether FormCloseQuery
// records the run, so a refusal or an error must give false. The list is not redrawn here; the
// menu command does that itself.
bool TTarrowMainForm::EmptyTrashAtClose()
{
    if (BusyFlag)
        return false;
    TBusyLock lock(*this);
    auto m = Maintenance();
    m->EmptyTrash(ui::StoredName(AcctCombo->currentData(), AcctCombo->currentText()),
                  DefaultFolder);
    if (!m->Error().empty())
        ShowErrorBox(m->Error());
    // Done also when there was nothing to do; not when refused or failed.
    return m->Error().empty();
}

bool TTarrowMainForm::CompactAtClose()
{
    if (BusyFlag)
        return false;
    TBusyLock lock(*this);
    // Must follow the lock: taking it enables the Abort button, so disabling it earlier would have
    // no effect. With the button off, no abort request can be made from it during the run.
    AbortBtn->setEnabled(false);
    auto m = Maintenance();
    MaintenanceDone(m->Compact(DefaultFolder, os::CurrentClock().Now()));
    if (!m->Error().empty())
        ShowErrorBox(m->Error());
    return m->Error().empty();
}

void TTarrowMainForm::FormClose()
{
    FolderList.clear();
    ShortcutList.clear();
    MainLayout l;
    // For a maximised or minimised window the normal geometry is the rectangle it returns to,
    // which is what the next start should use. The current one is the fallback when Qt knows no
    // normal one.
    const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
    l.Top = g.y();
    l.Left = g.x();
    l.Width = g.width();
    l.Height = g.height();
    // Positions never put in place (the window was not shown) are kept as
    // they were read.
    l.BarPos = pendingBar_ >= 0 ? pendingBar_ : Splitter1->sizes().value(0, l.BarPos);
    l.BarPos2 = pendingBar2_ >= 0 ? pendingBar2_ : Splitter2->sizes().value(0, l.BarPos2);
    // These are the five columns the user can size; FormCreate gives them back in the same order.
    // The Subject column is left out because its width is worked out from them.
    for (int i = 0; i < 5; ++i)
        l.Col[i] = OvcDbTable1->UserWidth(i);
    WriteClosingState(l);
}

// Asks FormCloseQuery first and writes the layout only once the close is certain. closed_ lets a
// second close event pass without asking again or writing twice.
void TTarrowMainForm::closeEvent(QCloseEvent *event)
{
    if (closed_) {
        event->accept();
        return;
    }
    bool can = true;
    try {
        FormCloseQuery(can);
    } catch (const std::exception &e) {
        // The window still closes; the tables must not stay open.
        ShowErrorBox(e.what());
        // FormCloseQuery may have failed before its own call to this, or after it; closing twice
        // does no harm. A running operation still keeps the window open.
        CloseDatabase();
        can = !BusyFlag2;
    }
    if (!can) {
        event->ignore();
        return;
    }
    // A failure to save the layout is shown but does not stop the close.
    Guarded([this] { FormClose(); });
    closed_ = true;
    event->accept();
    QMainWindow::closeEvent(event);
    // The other forms stay alive hidden: closing the main window ends the run.
    QCoreApplication::quit();
}

// ------------------------------------------------------------------ layout

void TTarrowMainForm::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    Guarded([this] { FormResize(); });
}

// Called when the window is shown and whenever a splitter is resized, because the real size may
// arrive at either moment. A negative pending value means there is nothing left to place.
void TTarrowMainForm::ApplyPendingSplitters()
{
    // Only once the window is shown do the splitters have their real size;
    // before that Qt would scale the saved positions to a guessed one.
    if (!isVisible())
        return;
    auto apply = [](QSplitter *sp, int &pending) {
        if (pending < 0)
            return;
        const QList<int> sizes = sp->sizes();
        const int total = sizes.value(0) + sizes.value(1);
        if (total <= 0)
            return;
        // With 700 in all and 300 pending, the parts become 300 and 400; the second part is asked
        // for at no less than 1. The value is then marked as used, so later resizes do not undo
        // what the user has dragged since. A splitter without a size returns earlier and keeps its
        // value for the next try.
        sp->setSizes({pending, std::max(1, total - pending)});
        pending = -1;
    };
    apply(Splitter1, pendingBar_);
    apply(Splitter2, pendingBar2_);
}

void TTarrowMainForm::FormResize()
{
    // The Subject column takes what the first five leave.
    OvcDbTable1->FitColumns();
    const int total = StatusBar->width();
    // A fifth of the width goes to panel 1, which holds the progress bar. For a width of 1000 the
    // panel gets 200 and the bar 198; a panel 24 high gives a bar 20 high, and a very low one
    // still gets 4.
    const int p1 = total / 5;
    StatusBar->SetPanelWidth(1, p1); // panel 0 stretches over the rest
    ProgressBar->setGeometry(1, 2, std::max(0, p1 - 2),
                             std::max(4, StatusBar->Panel(1)->height() - 4));
    // The 100 is used only when the splitter reports no sizes. The bottom panel is laid out from
    // the same position so that it follows the divider above it.
    const int pos = Splitter2->sizes().value(0, 100);
    LayOutBottomPanel(*this, pos, pos - 18);
}

void TTarrowMainForm::Splitter2Resize()
{
    OvcDbTable1->FitColumns();
    const int pos = Splitter2->sizes().value(0, 100);
    LayOutBottomPanel(*this, pos, pos + 6 - 20);
}

// ------------------------------------------------------------- busy lock

void TTarrowMainForm::DisableInterface()
{
    // Holds are counted, so a command may take the lock while another one has it. The first call
    // finds 0, raises the count to 1 and does the work below; a second one raises it to 2 and
    // returns. An abort requested meanwhile is therefore not wiped out by the inner hold.
    if (busyCount_++ > 0)
        return; // already held: the outer holder releases it
    abortRequested_ = false;
    BusyFlag2 = true;
    WhatAcct->clear();
    WhatAcct->show();
    OvcDbTable1->setEnabled(false);
    // No automatic check may come due during the work; EnableInterface starts the timer again with
    // a full interval.
    Timer1->stop();
    MsgViewer->setEnabled(false);
    PageControl1->setEnabled(false);
    BusyFlag = true;
    AbortBtn->setEnabled(true);
    AbortBtn->setToolTip("Cancel operation");
    EnableCommands(*this, false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
}

void TTarrowMainForm::EnableInterface()
{
    if (busyCount_ == 0)
        return; // a release without a hold does nothing
    // With two holds, the inner release brings 2 down to 1 and leaves everything locked; the outer
    // one reaches 0 and unlocks.
    if (--busyCount_ > 0)
        return;
    // Must be cleared before StartTimer1 further down, which stops the timer instead of starting
    // it while this flag is set.
    BusyFlag = false;
    StayBtn->setEnabled(false);
    AbortBtn->setEnabled(false);
    AbortBtn->setToolTip("");
    WhatAcct->hide();
    StartTimer1();
    PageControl1->setEnabled(true);
    MsgViewer->setEnabled(true);
    BusyFlag2 = false;
    OvcDbTable1->setEnabled(true);
    QApplication::restoreOverrideCursor();
    // The grid has been enabled a few lines above, since a disabled widget cannot take the focus.
    // On the other pages the focus is left alone.
    if (PageControl1->currentWidget() == TabSheet1)
        OvcDbTable1->setFocus();
    EnableCommands(*this, true);
}

// ------------------------------------------------------------------ timers

void TTarrowMainForm::StartTimer1()
{
    // An interval of 0 means never: a running zero-interval timer would
    // fire on every pass of the loop.
    if (TimerInterval > 0 && !BusyFlag) {
        // Set on every start, so a changed preference takes effect with the next restart. Starting
        // a timer that already runs begins its interval anew.
        Timer1->setInterval(TimerInterval);
        Timer1->start();
    } else {
        Timer1->stop();
    }
}

// Called when the user works in the list, the tree or the account box, so that the automatic check
// waits a full interval after the last such action.
void TTarrowMainForm::ResetTimer()
{
    Timer1->stop();
    StartTimer1();
}

// The timer is passed as sender, so that CheckBtnClick can tell an automatic check from a click
// and stays silent when no accounts exist.
void TTarrowMainForm::Timer1Timer() { CheckBtnClick(Timer1); }

void TTarrowMainForm::Timer3Timer() { SetNewMailVisible(!NewMailAction->isVisible()); }

// The toolbar shows and hides its widgets through their actions.
void TTarrowMainForm::SetNewMailVisible(bool on)
{
    NewMailAction->setVisible(on);
    NewMail->setVisible(on);
}

void TTarrowMainForm::Timer4Timer()
{
    // Makes the timer run once. It has to stop before the check, which pumps messages and would
    // otherwise let it fire again during a long run.
    Timer4->stop();
    CheckBtnClick(Timer4);
}

// -------------------------------------------------------- list and counts

void TTarrowMainForm::ShowReady()
{
    // Until the database opens, its error stays in view.
    StatusBar->SetPanelText(0, DatabaseError.empty() ? std::string("Ready") : DatabaseError);
    SetNewMailVisible(false);
    Timer3->stop();
}

// Puts a new view in the list and ends on its last record. Callers that want another record have
// to move there afterwards, as the composer's closing hook does. With the mail table closed
// nothing happens, so the filter can be set without a test.
void TTarrowMainForm::QueryList(const std::string &query)
{
    if (!dMail.Active())
        return;
    CursorShape wait(Qt::WaitCursor);
    dMail.Query(query);
    if (!dMail.Eof()) // an empty view is not searched twice
        dMail.GoBottom();
    UpdateCount();
}

void TTarrowMainForm::SetStatusText(const std::string &text, int panel)
{
    StatusBar->SetPanelText(panel, text);
}

std::string TTarrowMainForm::StatusText(int panel) const { return StatusBar->PanelText(panel); }

void TTarrowMainForm::SetProgress(int percent)
{
    // Values outside the bar's range are brought to its ends: -5 shows as 0 and 130 as 100.
    ProgressBar->setValue(std::clamp(percent, 0, 100));
}

// Any handler of the window can run inside this call, including timers and clicks. Code that calls
// it, directly or through a library hook, should hold the busy lock, and must not count on the
// mail cursor staying put unless it does.
void TTarrowMainForm::ProcessMessages() { QCoreApplication::processEvents(); }

void TTarrowMainForm::RefreshList()
{
    if (!dMail.Active())
        return;
    // The position is taken before the query, which may move the cursor. A record number of 0
    // stands for no record and is not gone to. If the cursor then stands past the end, the last
    // record is used.
    const std::uint32_t recno = dMail.RecNo();
    dMail.Requery(); // a body search's result stays as it is
    if (recno != 0)
        dMail.Go(recno); // UpdateCount moves on from it when it has left the view
    if (dMail.Eof())
        dMail.GoBottom();
    UpdateCount();
}

void TTarrowMainForm::UpdateCount() { listPane_->Reload(); }

void TTarrowMainForm::FinishCount() { listPane_->FinishCount(); }

bool TTarrowMainForm::Counting() const { return listPane_->Counting(); }

std::string TTarrowMainForm::SelectedNodeText() const
{
    QTreeWidgetItem *it = TreeView1->currentItem();
    return NodeName(it);
}

// Works through the list's own cursor, so a message whose new status no longer fits the view can
// drop out of it. The list is redrawn only when the action reports a change.
void TTarrowMainForm::SetStatus(int Action)
{
    if (!dMail.Active() || dMail.Count() == 0)
        return;
    if (ApplyStatusAction(dMail, Action, false, NetUserName, os::CurrentClock().Now()))
        UpdateCount();
}

void TTarrowMainForm::SetTempStatus(int Action)
{
    if (!dMail.Active() || !dMailTemp.Active() || dMail.Count() == 0 || dMail.Eof())
        return;
    // dMailTemp is a second cursor on the mail table, so the same record number leads to the same
    // message while dMail stays where it is.
    dMailTemp.Go(dMail.RecNo());
    // Written through the queue cursor: the list itself is not re-read, so
    // the message stays in view, and in the count beside it, until the list
    // is queried again.
    ApplyStatusAction(dMailTemp, Action, true, NetUserName, os::CurrentClock().Now());
}

// ------------------------------------------------------ accounts and lists

void TTarrowMainForm::GetAccounts()
{
    if (!dAccount.Active() || dAccount.Count() == 0)
        return;
    AcctCombo->clear();
    // This entry stays at index 0. Other code relies on it: an index above 0 means one account is
    // chosen, and a count of 1 means there are no accounts.
    AcctCombo->addItem(kAllAccounts);
    // The item shows the converted name but carries the stored bytes as its data. StoredName is
    // given both, so a look-up can use the name as the table has it.
    for (const std::string &n : SortedFieldValues(dAccount, "ACCT_NAME"))
        AcctCombo->addItem(ui::ToQ(n), ui::StoredBytes(n));
    PositionAccount(dAccount, MainAccount);
    AcctCombo->setCurrentIndex(0);
}

void TTarrowMainForm::GetFolders()
{
    if (LoadFolderList(DataDir + kFoldersFile, FolderList))
        ShowUserFolders(TreeView1, FolderList, PrevTreeNode);
}

void TTarrowMainForm::GetShortcuts()
{
    if (!dAddBook.Active() || dAddBook.Count() == 0)
        return;
    ShortcutList = SortedFieldValues(dAddBook, "SHORTCUT");
}

void TTarrowMainForm::GetGridColors()
{
    ReadColorRules(dColors, ColorRules);
    // The rows are painted on the viewport and not on the grid widget itself, so the repaint is
    // asked for there. The colours are used in painting, and no new query is needed.
    OvcDbTable1->viewport()->update();
}

void TTarrowMainForm::AcctComboChange()
{
    ResetTimer();
    const std::string text = ui::StoredName(AcctCombo->currentData(), AcctCombo->currentText());
    if (text != kAllAccounts) {
        // The account table is searched with the upper-case name, and CurrentAccount keeps that
        // form; the filter gets the name as stored. The filter call comes before the query, which
        // is built from the parts kept for it.
        const std::string upper = txt::UpperCase(text);
        PositionAccount(dAccount, upper);
        CurrentAccount = upper;
        SetAccountFilter(text);
        QueryList(QueryPart1 + QueryPart2);
    } else {
        SetAllAccountsFilter();
        QueryList(CurQuery);
        PositionAccount(dAccount, MainAccount);
    }
    MarkTreeView(true);
}

void TTarrowMainForm::TreeView1Click()
{
    ShowReady();
    ResetTimer();
    const std::string node = SelectedNodeText();
    // The heading above the user's folders is not a folder, so the list keeps the view it had.
    // OvcDbTable1MouseDown later moves the mark back to that view's node.
    if (node.empty() || node == kFoldersNode)
        return;
    const std::string selector = ui::StoredName(AcctCombo->currentData(), AcctCombo->currentText());
    CurrentAccount = txt::UpperCase(selector.empty() ? std::string(kAllAccounts) : selector);
    SetTreeFilter(node, selector.empty() ? std::string(kAllAccounts) : selector);
    QueryList(CurQuery);
    MarkTreeView(true);
    if (PageControl1->currentWidget() == TabSheet1)
        OvcDbTable1->setFocus();
}

void TTarrowMainForm::TreeView1Changing(QTreeWidgetItem *Node) { PrevTreeNode = Node; }

bool TTarrowMainForm::TreeView1DragOver(QObject *Source, bool OurMessage)
{
    // Only a message dragged from the grid itself, and not while long work
    // holds the busy lock.
    return OurMessage && Source == OvcDbTable1 && !BusyFlag;
}

void TTarrowMainForm::TreeView1DragDrop(QTreeWidgetItem *Node)
{
    if (!Node || !dMail.Active())
        return;
    if (DropOnNode(dMail, NodeName(Node)))
        UpdateCount();
}

// Returns true when the press may start a drag: on a row of the grid, not with the right button,
// and not while busy. Every press first clears the new-mail indicator, also one made elsewhere.
bool TTarrowMainForm::OvcDbTable1MouseDown(Qt::MouseButton Button, bool Grid, int Row)
{
    ShowReady();
    if (BusyFlag || !Grid)
        return false;
    QTreeWidgetItem *node = TreeView1->currentItem();
    if (!node) {
        TreeView1->setCurrentItem(TreeView1->topLevelItem(0));
    } else if (node->text(0) == kFoldersNode && PrevTreeNode) {
        // Back to the node whose view the grid still shows; the view is not
        // read again.
        TreeView1->setCurrentItem(PrevTreeNode);
    }
    if (Row < 0)
        return false;
    if (Button == Qt::RightButton) {
        // Decides whether the context menu opens for this and later requests. The value stays
        // until the next right press on a row, so the viewers follow it too.
        popupAuto_ = dMail.Active() && MailList->rowCount() > 0;
        return false;
    }
    return true;
}

void TTarrowMainForm::OvcDbTable1DblClick()
{
    const bool empty = !dMail.Active() || dMail.Eof() || dMail.RecNo() == 0;
    // The status is read only when there is a record; otherwise 0 goes in and the empty flag
    // settles the answer.
    const OpenKind kind = DecideOpen(BusyFlag, empty, empty ? 0 : dMail.GetInteger("STATUS"));
    if (kind == OpenKind::Nothing)
        return;
    ResetTimer();
    // From here on the account is that of the message and no longer the one in the account box,
    // and the account cursor is moved along with it.
    CurrentAccount = txt::Trim(dMail.GetString("ACCOUNT"));
    PositionAccount(dAccount, CurrentAccount);
    ClearPendingNew();
    if (kind == OpenKind::Compose) {
        // Back into the composer on this very record.
        SendAgain1Click();
        return;
    }
    // ShowPage reports nothing, so the focus and the read mark that a page turn by the user would
    // bring are done here.
    ShowPage(TabSheet2);
    MsgViewer->setFocus();
    MarkCurrentRead();
    StatusBar->SetPanelText(0, "Ready");
}

// Chooses how the message is marked. For the nodes ReadsThroughQueue names, the direct way could
// take the message out of the list under the reader, so the second cursor is used.
void TTarrowMainForm::MarkCurrentRead()
{
    if (ReadsThroughQueue(SelectedNodeText()))
        SetTempStatus(saRead);
    else
        SetStatus(saRead);
}

void TTarrowMainForm::OvcDbTable1ActiveCellChanged() { ShowReady(); }

void TTarrowMainForm::DBMemo1MouseUp()
{
    ShowReady();
    MarkCurrentRead();
}

void TTarrowMainForm::MsgViewerKeyUp(int Key)
{
    ShowReady();
    if (Key == Qt::Key_Escape)
        ShowPage(TabSheet1);
}

void TTarrowMainForm::MsgDetailsKeyUp(int Key)
{
    if (Key == Qt::Key_Escape)
        ShowPage(TabSheet1);
}

void TTarrowMainForm::PageControl1Changing(bool &AllowChange)
{
    ShowReady();
    // Only leaving the list page can be refused, so the user is not held on a viewer page when the
    // list becomes empty.
    if (PageControl1->currentWidget() == TabSheet1 &&
        (!dMail.Active() || MailList->rowCount() == 0))
        AllowChange = false;
}

void TTarrowMainForm::PageControl1Change()
{
    // The decoded text lies over the message page and belongs to one message, so any page turn
    // takes it away.
    Decrypted->hide();
    QWidget *page = PageControl1->currentWidget();
    if (page == TabSheet2) {
        // The full text takes the composer's wrap column from now on.
        if (ViewerWrapColumn != kEditWrapColumn) {
            // Setting the column here makes the test false on later visits, so the message is laid
            // out again just once.
            ViewerWrapColumn = kEditWrapColumn;
            listPane_->ShowRecord();
        }
        MsgViewer->setFocus();
    } else if (page == TabSheet1)
        OvcDbTable1->setFocus();
    ClearPendingNew();
    ShowReady();
    MarkCurrentRead();
}

void TTarrowMainForm::DBNavigator1Click()
{
    ShowReady();
    Decrypted->hide();
    // Moving through the list does not count as reading; moving while the full text is in view
    // does.
    if (PageControl1->currentWidget() == TabSheet2)
        MarkCurrentRead();
}

void TTarrowMainForm::Copy1Click()
{
    QWidget *page = PageControl1->currentWidget();
    if (page == TabSheet2)
        MsgViewer->copy();
    else if (page == TabSheet3)
        MsgDetails->copy();
}

void TTarrowMainForm::ThreadClick()
{
    ShowReady();
    if (!BusyFlag && dMail.Active()) {
        // A number beyond the orders the table has means that index is not there, and the list
        // stays in its present order.
        const int next = NextThreadOrder(dMail.IndexOrd());
        if (next <= dMail.OrderCount()) {
            dMail.SetOrder(next);
            // The view is not queried again: the rows around the same
            // record in the other order.
            MailList->Reload();
            // The reload replaces the rows, so the row of the current record has to be selected
            // again at its new place.
            listPane_->SelectRow();
        }
    }
    // The click has already toggled the button, so its state is set from the order really in use.
    // This puts it right when nothing changed.
    Thread->setChecked(dMail.Active() && dMail.IndexOrd() == MailOrderThread);
}

void TTarrowMainForm::FormKeyDown(int &Key)
{
    SetNewMailVisible(false);
    Timer3->stop();
    if (const std::optional<int> percent = ProgressOfKey(Key)) {
        SetProgress(*percent);
        ProcessMessages();
        Key = 0;
    }
}

void TTarrowMainForm::keyPressEvent(QKeyEvent *event)
{
    // Keys typed in the grid or the viewers stay there; only keys the
    // window itself receives hide the new-mail indicator.
    int key = 0;
    Guarded([&] { FormKeyDown(key); });
    QMainWindow::keyPressEvent(event);
}

void TTarrowMainForm::AbortBtnMouseEnter() {}

void TTarrowMainForm::ClearPendingNew()
{
    if (Checker)
        Checker->PendingNewCount = 0;
}

void TTarrowMainForm::FileMenuClick() {}

void TTarrowMainForm::MessageMenuClick()
{
    // Filled whenever the menu opens, so folders the user has just added or removed are in it
    // without further work.
    if (auto *move = MessageMenu->findChild<QMenu *>("MoveToFolder1"))
        FillFolderItems(move, FolderList, this, RunsHandler(&F::MoveToFolderClick));
}

void TTarrowMainForm::Groups1Click()
{
    FillFolderItems(MoveAllTo, FolderList, this, RunsHandler(&F::MoveAllToFolderClick));
    FillListItems(AddAllOldGrp, MailingListNames(), this, RunsHandler(&F::AddAll));
}

// Gives handlers that are not in the command table the same protection as WireCommands does: the
// needs of the handler are looked up, closed tables are reported and exceptions are caught. Used
// for the items of menus filled on opening.
std::function<void(QAction *)> TTarrowMainForm::RunsHandler(WithSender handler)
{
    return [this, handler](QAction *a) {
        Guarded([&] {
            if (!TablesClosed(NeedsOf(handler)))
                (this->*handler)(a);
        });
    };
}

std::function<void()> TTarrowMainForm::RunsHandler(Plain handler)
{
    return [this, handler] {
        Guarded([&] {
            if (!TablesClosed(NeedsOf(handler)))
                (this->*handler)();
        });
    };
}

void TTarrowMainForm::MailboxPopupPopup()
{
    QWidget *active = QApplication::focusWidget();
    // The focus tells where the menu was asked for. The word at the caret is worked out only for a
    // viewer; for the list an empty word is passed.
    const bool inViewer = active == MsgViewer || active == MsgDetails;
    ShowPopupItems(MailboxPopup,
                   PopupStateFor(dMail, inViewer,
                                 inViewer ? ViewerWordAtCaret(MsgViewer, MsgViewerWordDelims)
                                          : std::string()));
    FillFolderItems(Move2, FolderList, this, RunsHandler(&F::MoveToFolderClick));
    FillListItems(AddToList, MailingListNames(), this, RunsHandler(&F::AddOne));
}

void TTarrowMainForm::AddOne(QObject *Sender)
{
    const auto [choice, name] = ListItemOf(Sender);
    const bool current = dMail.Active() && !dMail.Eof() && dMail.RecNo() != 0;
    // Without a current message the name is empty. The field is not read in that case, as the
    // cursor stands on no record.
    AddSenderToList(choice, name, current ? dMail.GetString("NAME") : std::string());
}

void TTarrowMainForm::AddAll(QObject *Sender)
{
    if (BusyFlag || !dMail.Active())
        return;
    const auto [choice, name] = ListItemOf(Sender);
    AddAllSendersToList(choice, name, dMail, *this);
}

// ------------------------------------------------------ SMTP client events

void TTarrowMainForm::msSMTPOpen() { SetStatusText("Waiting..."); }
void TTarrowMainForm::msSMTPPrepare() { SetStatusText("Preparing message/attachment(s)..."); }
void TTarrowMainForm::msSMTPSending() { SetStatusText("Sending message"); }
void TTarrowMainForm::msSMTPMailSent() { SetStatusText("Message has been sent"); }
void TTarrowMainForm::msSMTPClosing() { SetStatusText("Closing connection"); }
void TTarrowMainForm::msSMTPClosed() { SetStatusText("Ready"); }
// The busy lock belongs to the send that was canceled; it releases it.
void TTarrowMainForm::msSMTPCancel() { SetStatusText("Send mail canceled"); }
void TTarrowMainForm::msSMTPProgress(int Perc) { SetProgress(Perc); }

void TTarrowMainForm::msSMTPError(std::string &Msg)
{
    // Kept besides the status text, which the next event of the connection overwrites.
    LastErrorText = Msg;
    SetStatusText(Msg);
}

// The button is a one-time offer: clicking it sets StayConnected and disables it, and the end of
// the busy hold or the start of the next check takes it away unused.
void TTarrowMainForm::OfferStayConnected() { StayBtn->setEnabled(true); }

// Takes ownership of the object, which must not be null because it is used at once. The queue and
// the checker hold plain pointers to it, so both are given the new one in the same call; replacing
// Ras anywhere else would leave them pointing at a freed object.
void TTarrowMainForm::SetDialUp(std::unique_ptr<os::DialUp> ras)
{
    Ras = std::move(ras);
    Ras->OnStatusChange = [this](const std::string &text) { agRas1StatusChange(text); };
    if (Outgoing)
        Outgoing->Ras = Ras.get();
    if (Checker)
        Checker->Ras = Ras.get();
}

void TTarrowMainForm::agRas1StatusChange(const std::string &RASStatusStr)
{
    SetStatusText(RASStatusStr);
}

// ------------------------------------------------------ frame commands

void TTarrowMainForm::AbortBtnClick()
{
    // Nothing stops here: the running work sees the flag the next time it asks. A click outside a
    // hold is not recorded, and a new hold clears what an earlier one left.
    if (busyCount_ > 0)
        abortRequested_ = true;
    // Cancels the finger query, the POP3 exchange, the SMTP send, the HTTP
    // download, the daytime query and dialling, each where it runs.
}

void TTarrowMainForm::StayBtnClick()
{
    StayBtn->setEnabled(false);
    StayConnected = true;
}

void TTarrowMainForm::ExitBtnClick()
{
    if (BusyFlag || ComposerToFront())
        return;
    close();
}

void TTarrowMainForm::D1Click() { DeleteLogs(); }

void TTarrowMainForm::AddRecentDocument(const std::string &path)
{
    if (path.empty())
        return;
    // Puts the path at the front, then saves the list and rebuilds the menu from it, so the stored
    // list and the menu agree.
    PutRecentFirst(RecentDocuments, path);
    SaveRecentDocuments();
}

void TTarrowMainForm::SaveRecentDocuments()
{
    WriteRecentDocuments(RecentDocuments);
    RebuildRecentMenu();
}

void TTarrowMainForm::LoadRecentDocuments()
{
    RecentDocuments = ReadRecentDocuments();
    RebuildRecentMenu();
}

void TTarrowMainForm::RebuildRecentMenu()
{
    FillRecentItems(Reopen1, RecentDocuments, this,
                    [this](const std::string &path) { Guarded([&] { MRUMRUItemClick(path); }); });
}

void TTarrowMainForm::FileNew()
{
    if (!EditForm)
        return;
    EditForm->FileName.clear();
    EditForm->SetSaveEnabled(false);
    EditForm->SetWordWrap(true);
    EditForm->exec();
    // The name was cleared before the editor opened, so it is empty unless the editor set one, and
    // an empty name is not recorded.
    AddRecentDocument(EditForm->FileName);
}

void TTarrowMainForm::FileOpen()
{
    ui::FileDialogOptions o;
    o.Title = "Open File";
    o.InitialDir = DocDir;
    o.Filter = kOpenDialogFilter;
    o.FilterIndex = 1;
    std::vector<std::string> chosen = ui::Dialogs().OpenFile(o);
    if (chosen.empty())
        return;
    AddRecentDocument(chosen.front());
    if (!EditForm)
        return;
    OpenInEditor(chosen.front());
    EditForm->ClearText();
}

void TTarrowMainForm::FileExit() { close(); }

void TTarrowMainForm::About()
{
    if (AboutBox)
        AboutBox->exec();
}

void TTarrowMainForm::Contents1Click() { OpenHelpFile(HelpFile); }

void TTarrowMainForm::G1Click() { WebExtras->G1Click(); }

void TTarrowMainForm::G2Click() { WebExtras->G2Click(); }

void TTarrowMainForm::M1Click()
{
    MakeDefaultMailer(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());
}

void TTarrowMainForm::MsgViewerDblClick(QObject *Sender)
{
    if (Sender == DBMemo1) {
        QString sel = DBMemo1->textCursor().selectedText();
        // Qt returns the line breaks of a selection as paragraph separators (U+2029). A selection
        // over two lines thus arrives as one string with that character inside, and becomes two
        // lines again before it is converted.
        sel.replace(QChar::ParagraphSeparator, '\n');
        OpenNamedInMessage(ui::FromQ(sel));
        return;
    }
    OpenNamedInMessage(ViewerWordAtCaret(MsgViewer, MsgViewerWordDelims));
}

void TTarrowMainForm::EditFileClick()
{
    EditNamedFile(ViewerWordAtCaret(MsgViewer, MsgViewerWordDelims));
}

void TTarrowMainForm::FingerBtnClick()
{
    if (!FingerInfo || !dMail.Active() || dMail.Eof())
        return;
    try {
        // Finger errors get the application's error box here; other exceptions go on to Guarded.
        FingerInfo->FingerSender(dMail.GetString("NAME"), *this);
    } catch (const ms::EFingerError &e) {
        ShowApplicationError(e.what());
    }
}

void TTarrowMainForm::MRUMRUItemClick(const std::string &FileName)
{
    if (!os::PathExists(FileName)) {
        // A file that is gone is taken off the list and the menu is rebuilt, so the same dead
        // entry is not offered twice.
        DropRecent(RecentDocuments, FileName);
        SaveRecentDocuments();
        ShowErrorBox("File not found.");
        return;
    }
    if (EditForm)
        OpenInEditor(FileName);
}

// ------------------------------------------------------- the main dialogs

void TTarrowMainForm::Edit2Click()
{
    if (!MailAccounts)
        return;
    // Keeps an automatic check from coming due while the accounts are being edited. Reading the
    // accounts again afterwards puts the box back on its first entry.
    Timer1->stop();
    MailAccounts->Shortcuts = ShortcutList;
    MailAccounts->exec();
    StartTimer1();
    GetAccounts();
}

void TTarrowMainForm::Preferences1Click()
{
    if (!Preferences)
        return;
    Preferences->OpenColorTable();
    Preferences->exec();
    GetGridColors();
    try {
        // The user may have chosen another dial-up entry in the dialog, so it is set again. An
        // empty phone book is left alone.
        if (!Ras->PhoneBookEntries().empty())
            Ras->SetService(RasEntry);
    } catch (const os::EDialUpError &) {
        // No phone book: nothing to dial.
    }
    OvcDbTable1->viewport()->update();
}

void TTarrowMainForm::AddBookBtnClick()
{
    ShowReady();
    if (BusyFlag || ComposerToFront() || !AddBk)
        return;
    AddBk->SetAccountChoices(SelectorAccounts(AcctCombo));
    AddBk->exec();
    if (AddBk->FindMessages()) {
        // The dialog is closed but its fields can still be read. The query is built from the
        // shortcut and the first line of the recipients, and the tree mark is taken off because
        // the list no longer shows a folder.
        QueryList(
            addbk::MessagesQuery(txt::TrimRight(ui::FromQ(AddBk->Shortcut->text())),
                                 addbk::FirstLine(ui::FromQ(AddBk->Recipients->toPlainText()))));
        MarkTreeView(false);
    }
    UpdateCount();
    GetShortcuts();
}

// --------------------------------------------------------------- check and send

void TTarrowMainForm::CheckBtnClick(QObject *Sender)
{
    ShowReady();
    if (ComposerToFront() || BusyFlag || !Checker)
        return;
    // An earlier choice to stay connected applied to that check alone, so every check begins
    // without it.
    StayConnected = false;
    StayBtn->setEnabled(false);
    Timer4->stop();
    // The name of the control decides what kind of check this is, so the checks by timer, menu and
    // button can share one method. Without a sender the name is empty.
    const TCheckSource source =
        CheckSourceOfControl(Sender ? Sender->objectName().toStdString() : std::string());
    const bool timer = source == TCheckSource::Timer || source == TCheckSource::LaunchTimer;
    // One entry in the box means just the all-accounts line. A check started by a timer returns
    // without a message, so the user is not disturbed at every interval.
    if (AcctCombo->count() <= 1 || !dAccount.Active() || dAccount.Count() == 0) {
        if (!timer)
            ShowErrorBox("No mail accounts defined.");
        return;
    }
    // These forms work on accounts, addresses and settings, so no check starts while one of them
    // is open. A timer check simply waits for its next turn.
    for (QWidget *w : std::initializer_list<QWidget *>{MailAccounts, AddBk, Preferences})
        if (w && w->isVisible())
            return;
    std::optional<std::string> selected;
    if (AcctCombo->currentIndex() > 0)
        selected =
            txt::UpperCase(ui::StoredName(AcctCombo->currentData(), AcctCombo->currentText()));
    if (SetCheckFilter(source, selected)) {
        // Setting the index from code does not raise the signal that AcctComboChange listens to,
        // so the query and the tree mark are done here.
        AcctCombo->setCurrentIndex(0);
        QueryList(CurQuery);
        MarkTreeView(true);
    }
    // The mark on the menu item is the request, so it is read at the last moment, and its present
    // state replaces any earlier request.
    Checker->NistRequested = findChild<QAction *>("S2") && findChild<QAction *>("S2")->isChecked();
    Checker->Run(source, SelectorAccounts(AcctCombo), AcctCombo->currentIndex());
    if (AcctCombo->currentIndex() <= 0)
        PositionAccount(dAccount, txt::UpperCase(MainAccount));
}
void TTarrowMainForm::SendWaiting1Click()
{
    if (BusyFlag || !Outgoing || !dMailTemp.Active())
        return;
    TBusyLock lock(*this);
    dMail.DisableControls();
    // Destroyed before the lock because it was declared after it, so the list's controls are live
    // again before the interface is enabled. It also runs when sending throws; without it the list
    // would stay frozen.
    const txt::ScopeGuard thaw([this] { dMail.EnableControls(); });
    Outgoing->SendWaiting();
    RefreshList();
}

// ------------------------------------------------------- message commands

void TTarrowMainForm::TrashBtnClick()
{
    ShowReady();
    // The busy test comes first so that the record is not touched during long work. The list is
    // redrawn only when the helper reports a change, and the other message commands follow the
    // same pattern.
    if (!BusyFlag && SendToTrash(dMail))
        UpdateCount();
}

void TTarrowMainForm::FollowUpBtnClick()
{
    ShowReady();
    if (!BusyFlag && ToggleFollowUp(dMail, NetUserName, os::CurrentClock().Now()))
        UpdateCount();
}

void TTarrowMainForm::Archive1Click(QObject *)
{
    ShowReady();
    if (!BusyFlag && ToggleKept(dMail))
        UpdateCount();
}

void TTarrowMainForm::MarkasRead1Click() { SetStatus(saMarkRead); }

void TTarrowMainForm::MarkasUnread2Click() { SetStatus(saMarkUnread); }

void TTarrowMainForm::UndeleteMessage2Click()
{
    if (UndeleteMessage(dMail))
        UpdateCount();
}

void TTarrowMainForm::MarkNotOnServer()
{
    // The leading colons pick the free function; without them the member of the same name would be
    // found.
    if (::MarkNotOnServer(dMail))
        UpdateCount();
}

void TTarrowMainForm::MoveToFolderClick(QObject *Sender)
{
    if (MoveToFolder(dMail, FolderOfItem(Sender)))
        UpdateCount();
}

void TTarrowMainForm::MoveAllToFolderClick(QObject *Sender)
{
    MoveAllToFolder(dMail, FolderOfItem(Sender), *this, NetUserName, os::CurrentClock().Now());
}

void TTarrowMainForm::DeleteAll1Click() { SendAllToTrash(dMail, *this); }

void TTarrowMainForm::PrintBtnClick(QObject *Sender)
{
    ShowReady();
    if (BusyFlag)
        return;
    CursorShape wait(Qt::WaitCursor);
    // Print from the toolbar button passes false for the fourth argument, and the menu item passes
    // true. The list is redrawn when the call reports a change.
    if (PrintMessage(dMail, ShownLines(MsgViewer), ui::Printer(), Sender != PrintBtn, NetUserName,
                     os::CurrentClock().Now()))
        UpdateCount();
}

void TTarrowMainForm::S1Click()
{
    if (std::optional<std::string> file = SaveBodyToFile(dMail))
        AddRecentDocument(*file);
}

void TTarrowMainForm::Decode1Click()
{
    // The composer's pass-phrase prompt (at most 15 letters or digits).
    const std::optional<std::string> text = DecodeMessage(dMail, AskPassPhrase);
    // No text means there is nothing to show, and the current page stays as it is.
    if (!text)
        return;
    ShowPage(TabSheet2);
    Decrypted->setPlainText(ui::ToQ(ui::CrLfToLf(*text)));
    // The decoded text covers the whole page in front of the viewer, whose own text is left alone.
    // PageControl1Change and DBNavigator1Click hide it again.
    Decrypted->setGeometry(TabSheet2->rect());
    Decrypted->show();
    Decrypted->raise();
}

void TTarrowMainForm::KillBtnClick() { AddSenderToKillList(dMail, dAccount, AskKillScope); }

void TTarrowMainForm::A1Click()
{
    const bool current = dMail.Active() && !dMail.Eof() && dMail.RecNo() != 0;
    if (dAddBook.Active())
        AddSenderToAddressBook(dAddBook, current ? dMail.GetString("NAME") : std::string());
}

void TTarrowMainForm::pNewMailboxClick()
{
    if (!Folders)
        return;
    const std::string file = DataDir + kFoldersFile;
    if (std::optional<std::vector<std::string>> names = ReadUserFolders(file))
        Folders->SetNames(*names);
    // Cancelling leaves the file and the tree as they were. After OK the names are written first
    // and then read back by GetFolders, so the tree shows what the file holds.
    if (Folders->exec() != QDialog::Accepted)
        return;
    WriteUserFolders(file, Folders->Names());
    GetFolders();
}

// The item's own check mark, which choosing it toggles, is the request; the
// check reads and clears it.
void TTarrowMainForm::S2Click() {}

void TTarrowMainForm::Filters2Click() { ShowErrorBox("Not yet implemented"); }

void TTarrowMainForm::OvcDbTable1MouseUp()
{
    ClearPendingNew();
    ResetTimer();
    ShowReady();
}

// ------------------------------------------- hand-over and window state

void TTarrowMainForm::OnAboutToBlock()
{
    // The queued pass itself wakes the loop once more; that wake-up is not
    // a new message, so it gets no second pass (the loop then waits).
    if (idleRan_) {
        // An example with a request that cannot be served yet because work is running: the first
        // wait queues a pass, the pass sets idleRan_, the next wait clears it here and queues
        // nothing. Without this, every pass would queue another one and the loop would never rest.
        idleRan_ = false;
        return;
    }
    if (MailtoArg.empty())
        return;
    // Queued because the signal comes from inside the event dispatcher just before it waits.
    // Opening the modal composer there would run a new event loop within it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            idleRan_ = true;
            bool done = false;
            Guarded([&] { AppIdle(done); });
        },
        Qt::QueuedConnection);
}

void TTarrowMainForm::AppIdle(bool &Done)
{
    if (!MailtoArg.empty())
        SendMail(NewMailBtn);
    Done = true;
}

void TTarrowMainForm::DefaultHandler(const std::string &text)
{
    if (InstanceMessage == 0 || text.empty())
        return;
    // Stored before the call, as SendMail takes the request from there. If work is running,
    // SendMail returns before taking it, and the idle pass tries again later.
    MailtoArg = text;
    BringToFront();
    SendMail(NewMailBtn);
}

void TTarrowMainForm::HandOverReceived(const std::string &text)
{
    Guarded([&] { DefaultHandler(text); });
    BringToFront();
}

void TTarrowMainForm::BringToFront()
{
    // A minimised window is restored first and nothing else is raised, as its dialogs come back
    // with it.
    if (isMinimized()) {
        showNormal();
        activateWindow();
        return;
    }
    // The window the user last worked in, when it is another of ours.
    QWidget *target = this;
    // A modal dialog goes before the composer because it blocks the other windows; raising one of
    // those would leave the user with a window that takes no input.
    if (QWidget *popup = QApplication::activeModalWidget();
        popup && popup->isVisible() && popup->isEnabled())
        target = popup;
    else if (SndMailForm && SndMailForm->isVisible() && SndMailForm->isEnabled())
        target = SndMailForm;
    target->show();
    target->raise();
    target->activateWindow();
}

void TTarrowMainForm::Minimize() { WindowShown = false; }

void TTarrowMainForm::Restore()
{
    WindowShown = true;
    SetTrayIconActive(false);
}

void TTarrowMainForm::FormActivate() { SetTrayIconActive(false); }

void TTarrowMainForm::TrayIcon1DblClick()
{
    showNormal();
    raise();
    activateWindow();
}

void TTarrowMainForm::SetTrayIconActive(bool active)
{
    // The wanted state is kept even when the desktop has no tray to show it in.
    trayActive_ = active;
    if (TrayIcon1 && QSystemTrayIcon::isSystemTrayAvailable())
        TrayIcon1->setVisible(active);
}

// Serves New, Reply, Forward, Redirect and the other composing commands, and the requests handed
// over from outside. The name of the sender picks the kind; without a sender it is a new message.
void TTarrowMainForm::SendMail(QObject *Sender)
{
    ShowReady();
    if (BusyFlag || !SndMailForm)
        return;
    const TComposeKind kind =
        Sender ? ComposeKindOf(Sender->objectName().toStdString()) : TComposeKind::New;
    if (kind == TComposeKind::New)
        Q_EMIT ComposeRequested(QByteArray::fromStdString(MailtoArg));
    if (ComposerToFront())
        return;
    // A request is used once, also when it cannot be.
    std::string request;
    // Taken and emptied in one step, so the idle pass does not open a second composer for the same
    // request. For a reply or a forward the request stays for later.
    if (kind == TComposeKind::New)
        request = std::exchange(MailtoArg, std::string());
    // Asked here again because AppIdle and DefaultHandler call this method directly, without the
    // test that wired commands pass.
    if (TablesClosed(kNeedsMail | kNeedsAccounts))
        return;
    if (!dAccount.Active() || dAccount.Count() == 0) {
        ShowErrorBox(kNoAccounts);
        return;
    }
    Guarded([&] {
        const std::optional<TComposePlan> plan = PlanCompose(
            dAccount,
            ComposeInputFor(kind, dMail, ms::SplitLines(ui::FromQ(MsgViewer->toPlainText())),
                            request, LastForwardTo));
        // No plan means there is nothing to compose, and the composer's hooks are left untouched.
        if (!plan)
            return;
        WireComposer();
        OpenComposer(*SndMailForm, *plan, OpenerOf(kind), SelectorAccounts(AcctCombo));
    });
}

void TTarrowMainForm::SendAgain1Click()
{
    if (!SndMailForm || ComposerToFront())
        return;
    if (!dMail.Active() || dMail.Eof() || dMail.RecNo() == 0)
        return;
    Guarded([&] {
        // The hooks have to be in place before the composer opens, since it can send and mark
        // messages while it is open.
        WireComposer();
        OpenComposerAgain(*SndMailForm, dMail.RecNo(),
                          ms::SplitLines(ui::FromQ(MsgViewer->toPlainText())),
                          SelectorAccounts(AcctCombo));
    });
}

void TTarrowMainForm::WireComposer()
{
    TSndMailForm &f = *SndMailForm;
    // The record is noted now and captured by value, because the list may move while the composer
    // is open. 0 means the list had no current record.
    const std::uint32_t listRecNo = dMail.Active() && !dMail.Eof() ? dMail.RecNo() : 0;
    f.ShortcutList = ShortcutList;
    f.LastForwardTo = LastForwardTo;
    f.MarkSourceHook = [this](int action) { SetStatus(action); };
    f.SendNowHook = [this](std::uint32_t recno) {
        if (!Outgoing)
            return;
        // Taken for this one message, and released when the hook returns, also after an exception.
        // It nests if a hold exists already.
        TBusyLock lock(*this);
        Outgoing->SendOutgoing(recno);
    };
    // The order counts: QueryList ends on the last record, so the move back to the noted one has
    // to follow it, and RefreshList then reads the view again while keeping that record. The
    // forward address is taken over for the next composer.
    f.ClosedHook = [this, listRecNo] {
        LastForwardTo = SndMailForm->LastForwardTo;
        StartTimer1();
        QueryList(CurQuery);
        if (listRecNo && dMail.Active()) {
            try {
                dMail.Go(listRecNo);
            } catch (const std::exception &) {
                // The record left the view meanwhile: the list stays at its end.
            }
        }
        RefreshList();
    };
    // Lets the queue ask at any moment which record is being edited; without a composer the answer
    // is 0.
    if (Outgoing)
        Outgoing->ComposerRecNo = [] { return SndMailForm ? SndMailForm->EditingRecNo() : 0u; };
}

void TTarrowMainForm::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange) {
        auto *e = static_cast<QWindowStateChangeEvent *>(event);
        bool was = e->oldState() & Qt::WindowMinimized;
        bool now = windowState() & Qt::WindowMinimized;
        // Both states are compared, so that maximising or leaving full screen, which raise the
        // same event, are not taken for minimising or restoring.
        if (now && !was)
            Minimize();
        else if (was && !now)
            Restore();
    }
    QMainWindow::changeEvent(event);
}

bool TTarrowMainForm::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return QMainWindow::event(event);
}

// --------------------------------------------------- search and maintenance

void TTarrowMainForm::FindRelated(QObject *sender, int by)
{
    if (!dMail.Active())
        return;
    // The items of "Find All Related Messages" are children of its menu.
    auto *a = qobject_cast<QAction *>(sender);
    // The same handlers serve two menus, and the last character of the item's name tells them
    // apart: SameName2 gives true, SameName1 gives false.
    const bool whole = a && a->objectName().endsWith('2');
    CursorShape wait(Qt::WaitCursor);
    // The leading colons call the free function and not this method, which would call itself. A
    // true result means a new view, so the list goes to its end, as QueryList does.
    if (::FindRelated(dMail, TRelatedBy(by), whole, SelectedNodeText())) {
        dMail.GoBottom();
        UpdateCount();
        MarkTreeView(false);
    }
}

// Changes the highlight but not the current item, so SelectedNodeText still knows the folder after
// a search. Searches take the mark off because their result is not that folder's contents; folder
// views put it back.
void TTarrowMainForm::MarkTreeView(bool marked)
{
    if (QTreeWidgetItem *node = TreeView1->currentItem())
        node->setSelected(marked);
}

void TTarrowMainForm::FindAllMessages1Click(QObject *Sender)
{
    FindRelated(Sender, int(TRelatedBy::Address));
}
void TTarrowMainForm::SameName1Click(QObject *Sender)
{
    FindRelated(Sender, int(TRelatedBy::Name));
}
void TTarrowMainForm::SameDomain1Click(QObject *Sender)
{
    FindRelated(Sender, int(TRelatedBy::Domain));
}
void TTarrowMainForm::SameSubject1Click(QObject *Sender)
{
    FindRelated(Sender, int(TRelatedBy::Subject));
}

void TTarrowMainForm::FindBtnClick()
{
    if (PageControl1->currentWidget() == TabSheet2) {
        QTextCursor sel = MsgViewer->textCursor();
        // Text the user has selected becomes the suggestion in the box; otherwise the last search
        // text is offered.
        if (sel.hasSelection())
            LastFindText = ui::FromQ(sel.selectedText());
        if (auto answer = ui::Dialogs().InputBox("Search", "Enter search text", LastFindText))
            LastFindText = *answer;
        FindInViewer();
        return;
    }
    if (PageControl1->currentWidget() != TabSheet1)
        return;
    // On the list page the search runs over the table. It needs an open table with records in it
    // and the search dialog, and an empty search text ends it without changing the view.
    ShowReady();
    if (BusyFlag || !dMail.Active() || dMail.RecCount() == 0 || !SearchDlg)
        return;
    if (SearchDlg->exec() != QDialog::Accepted)
        return;
    const std::string text = SearchDlg->Text();
    if (text.empty())
        return;
    CursorShape wait(Qt::WaitCursor);
    SearchList(dMail, SearchDlg->SearchIn(), text, SearchDlg->AllFolders->isChecked(),
               SelectedNodeText(), *this);
    UpdateCount();
    MarkTreeView(false);
}

void TTarrowMainForm::F3Click()
{
    // Repeats the last search in the message without asking, and does nothing on other pages or
    // before a first search.
    if (PageControl1->currentWidget() == TabSheet2 && !LastFindText.empty())
        FindInViewer();
}

void TTarrowMainForm::FindInViewer()
{
    if (!LastFindText.empty() && !SelectNextInViewer(MsgViewer, LastFindText))
        ShowErrorBox("Text not found");
}

std::unique_ptr<TDatabaseMaintenance> TTarrowMainForm::Maintenance()
{
    // A run gets every cursor of this window: three of them stand on the mail table, the others on
    // accounts, addresses and colours, and the forms add their own. A cursor added to the window
    // later has to be listed here as well.
    auto m = std::make_unique<TDatabaseMaintenance>(*this, dMail, DataDir);
    m->AddCursor(TDbTable::MailData, dMailTemp);
    m->AddCursor(TDbTable::MailData, dMail2);
    m->AddCursor(TDbTable::AccountData, dAccount);
    m->AddCursor(TDbTable::AddBook, dAddBook);
    m->AddCursor(TDbTable::ColorData, dColors);
    AddFormCursors(*m);
    return m;
}

void TTarrowMainForm::MaintenanceDone(bool done)
{
    // A refused or failed run may leave the list in the order it had.
    Thread->setChecked(dMail.Active() && dMail.IndexOrd() != 0);
    if (done) {
        // The run was started for the default folder, so the box goes back to its first entry to
        // match. The blocker keeps the change from being reported to any listener.
        const QSignalBlocker quiet(AcctCombo);
        AcctCombo->setCurrentIndex(0);
    }
    UpdateCount();
}

void TTarrowMainForm::EmptyTrash1Click()
{
    if (BusyFlag)
        return;
    EmptyTrashAtClose();
    // EmptyTrashAtClose leaves the list alone, as a closing window needs no new count; the menu
    // command has to refresh it.
    UpdateCount();
}

void TTarrowMainForm::CompactDatabase1Click()
{
    if (!BusyFlag)
        CompactAtClose();
}

void TTarrowMainForm::R2Click()
{
    if (BusyFlag)
        return;
    TBusyLock lock(*this);
    // Comes after the lock, which enables the button, as in CompactAtClose.
    AbortBtn->setEnabled(false);
    auto m = Maintenance();
    // MaintenanceDone runs after a failure too, so that the list and the thread button match the
    // table again before the error is shown.
    MaintenanceDone(m->Reindex(DefaultFolder));
    if (!m->Error().empty())
        ShowErrorBox(m->Error());
}
