/*
 * Edits the accounts in acctdata.dbf through one cursor, Table2, while Binding carries values
 * between the current record and the controls. Showing the dialog opens the table, fills in zero
 * ports, rebuilds the list and loads the record; choosing or deleting an account ends with the
 * same last three steps. The cursor's state steers the handlers: Browse allows rereading the
 * table, Edit and Append mean a record is still unposted. PostPending comes before a change of
 * account and before OK closes the dialog, and its refusal stops both. Closing by any button
 * passes through done, which stores the window position.
 */
#include "forms/mailaccounts.h"
#include "app/helpers.h"
#include "app/settings.h"
#include "forms/accountlogic.h"
#include "forms/formutil.h"
#include "mail/msutils.h"
#include "platform/os/clock.h"
#include "platform/text/utf8.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/fieldevents.h"
#include "platform/ui/qtext.h"
#include "platform/ui/recordbinding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

// Starts null and is not set by the constructor, so the code that creates the dialog has to assign
// it.
TMailAccounts *MailAccounts = nullptr;

namespace {

// Label and pattern alternate between the bars, so this string offers three choices; the dialogs
// open with FilterIndex 1, here the *.sig pair.
constexpr const char *kSignatureFilter =
    "Signature Files (*.sig)|*.sig|Text files (*.txt)|*.txt|All Files (*.*)|*.*";
constexpr const char *kTagLineFilter = "Text files (*.txt)|*.txt|All Files (*.*)|*.*";
constexpr const char *kReplyFilter =
    "Tarrow Files (*.trw)|*.trw|Text files (*.txt)|*.txt|All Files (*.*)|*.*";
constexpr const char *kListFilter =
    "Mailing Lists (*.lst)|*.lst|Text Files (*.txt)|*.txt|All Files (*.*)|*.*";

QSpinBox *Spin(const char *name, int lo, int hi)
{
    auto *s = Named(new QSpinBox, name);
    s->setRange(lo, hi);
    s->setSingleStep(1);
    return s;
}

// A port field. A number above its three digits, typed or pasted, is
// refused with a message naming the "host:port" form (a plain spin box
// would drop the digit without a word).
class PortSpin : public QSpinBox {
public:
    // The label is the protocol name that goes into the message, so that the user can tell which
    // of the two ports was refused.
    PortSpin(const char *name, const char *label) : label_(label)
    {
        setObjectName(name);
        setRange(1, accounts::kMaxPortField);
        setSingleStep(1);
    }

protected:
    // Qt calls this for each change of the text before accepting it. Returning Invalid makes the
    // spin box keep its old text: with 110 in the field, a further 0 would give 1100, which is
    // above the three-digit limit, so 110 stays.
    QValidator::State validate(QString &text, int &pos) const override
    {
        bool ok = false;
        // Parsed as a 64-bit number so that a long pasted value is still compared with the maximum
        // instead of overflowing an int. Text that is no number leaves ok false and goes to the
        // ordinary check below.
        const qlonglong v = text.trimmed().toLongLong(&ok);
        if (ok && v > maximum()) {
            // Validation can run more than once for one key, so the flag lets a single message be
            // queued. It is cleared just before the box opens, and a later refusal can then queue
            // another.
            if (!pending_) {
                // Told once the key has been handled, not from inside it.
                pending_ = true;
                // validate is const, but the timer needs a non-const object as its context. With
                // the field as context, the queued call is dropped if the field is destroyed
                // first.
                auto *self = const_cast<PortSpin *>(this);
                QTimer::singleShot(0, self, [self] {
                    self->pending_ = false;
                    ShowErrorBox(accounts::PortTooLarge(self->label_));
                });
            }
            return QValidator::Invalid;
        }
        // Empty, partial and too small entries keep the usual spin box rules; only numbers above
        // the maximum are treated specially.
        return QSpinBox::validate(text, pos);
    }

private:
    std::string label_;
    // Mutable because validate, a const override, has to set it.
    mutable bool pending_ = false;
};

QLineEdit *Edit(const char *name) { return Named(new QLineEdit, name); }

QToolButton *Browse(const char *name, const char *text = "...")
{
    auto *b = Named(new QToolButton, name);
    b->setText(text);
    return b;
}

} // namespace

TMailAccounts::TMailAccounts(QWidget *parent) : QDialog(parent)
{
    setObjectName("MailAccounts");
    setWindowTitle(accounts::kCaption);
    Table2.SetSystemProperty(1009, "0");
    // Must exist before Build runs, since Build attaches the controls to it.
    Binding = new ui::RecordBinding(Table2, this);
    Binding->OnError = [](const std::exception &e) { ShowErrorBox(e.what()); };
    Build();
    try {
        // With no data folder set, the table stays closed here and FormShow opens it through
        // OpenTable.
        if (!DataDir.empty()) {
            Table2.SetDatabaseName(DataDir);
            Table2.SetTableName("acctdata.dbf");
            // Shared access lets other users work on the table at the same time, which is why
            // adding an account takes a file lock and why an edit can be refused.
            Table2.SetExclusive(false);
            Table2.Open();
        }
    } catch (const std::exception &) {
        // Opened again when the dialog is shown; the error is shown then.
    }
}

TMailAccounts::~TMailAccounts()
{
    // An exception leaving a destructor would end the program, so an error while closing is
    // swallowed.
    try {
        if (Table2.Active())
            Table2.Close();
    } catch (...) {
    }
}

// Works in three stages: controls, then bindings, then handlers. The bindings and the lambdas use
// the member pointers, so a new control has to be created before it is bound or connected.
void TMailAccounts::Build()
{
    auto *top = new QVBoxLayout(this);
    auto *body = new QHBoxLayout;
    top->addLayout(body);

    // Installed accounts.
    auto *installed = new QGroupBox("Installed Accounts");
    auto *iv = new QVBoxLayout(installed);
    AccountList = Named(new QListWidget, "AccountList");
    iv->addWidget(AccountList);
    NewBtn = Named(new QPushButton("New"), "NewBtn");
    NewBtn->setToolTip("Add New Account");
    DeleteBtn = Named(new QPushButton("Delete"), "DeleteBtn");
    DeleteBtn->setToolTip("Delect Account");
    DefaultBtn = Named(new QPushButton("Set to Default Account"), "DefaultBtn");
    for (QPushButton *b : {NewBtn, DeleteBtn, DefaultBtn}) {
        // Push buttons in a QDialog are auto-default unless told otherwise; without this, Enter in
        // a text field could press New or Delete.
        b->setAutoDefault(false);
        iv->addWidget(b);
    }
    installed->setMaximumWidth(220);
    body->addWidget(installed);

    PageControl1 = Named(new QTabWidget, "PageControl1");
    body->addWidget(PageControl1, 1);

    // Configuration.
    TabSheet1 = Named(new QWidget, "TabSheet1");
    {
        auto *v = new QVBoxLayout(TabSheet1);
        auto *g = new QGroupBox("User Information");
        auto *f = new QFormLayout(g);
        UserID = Edit("UserID");
        RealName = Edit("RealName");
        Password = Edit("Password");
        Password->setEchoMode(QLineEdit::Password);
        // 42 is the character code of the asterisk, shown in place of each typed character.
        Password->setStyleSheet("lineedit-password-character: 42");
        Company = Edit("Company");
        RetAddress = Edit("RetAddress");
        POP3Server = Edit("POP3Server");
        SMTPServer = Edit("SMTPServer");
        Signature = Edit("Signature");
        DBEdit2 = Edit("DBEdit2");
        BrowseBtn = Browse("BrowseBtn");
        Browse2Btn = Browse("Browse2Btn");
        f->addRow("Login Name:", UserID);
        f->addRow("Real name:", RealName);
        f->addRow("Password:", Password);
        f->addRow("Company:", Company);
        f->addRow("E-Mail Address:", RetAddress);
        f->addRow("POP3 Server Name:", POP3Server);
        f->addRow("SMTP Server Name:", SMTPServer);
        f->addRow(new QLabel("Use signature file on outgoing mail:"));
        auto *sig = new QHBoxLayout;
        sig->addWidget(Signature);
        sig->addWidget(BrowseBtn);
        f->addRow(sig);
        f->addRow(new QLabel("Use random Tag Line file on outgoing mail:"));
        auto *tag = new QHBoxLayout;
        tag->addWidget(DBEdit2);
        tag->addWidget(Browse2Btn);
        f->addRow(tag);
        v->addWidget(g);
    }
    PageControl1->addTab(TabSheet1, "Configuration");

    // General options.
    TabSheet2 = Named(new QWidget, "TabSheet2");
    {
        auto *v = new QVBoxLayout(TabSheet2);
        auto *g = new QGroupBox("General Options for this Account");
        auto *gv = new QVBoxLayout(g);
        AutoCheck = Named(new QCheckBox("Check for new mail every"), "AutoCheck");
        AutoFreq = Spin("AutoFreq", 0, 1440);
        gv->addWidget(Row({AutoCheck, AutoFreq, new QLabel("minutes when connected")}));
        MailLeave = Named(new QCheckBox("Always leave mail on server"), "MailLeave");
        UnlessDeleted = Named(new QCheckBox("unless intentionally deleted"), "UnlessDeleted");
        gv->addWidget(Row({MailLeave, UnlessDeleted}));
        Weekends = Named(new QCheckBox("Leave mail on server on weekends"), "Weekends");
        gv->addWidget(Weekends);
        LeaveFrom = Named(new QCheckBox("Leave mail on server from:"), "LeaveFrom");
        LeaveBegin = Edit("LeaveBegin");
        LeaveEnd = Edit("LeaveEnd");
        for (QLineEdit *t : {LeaveBegin, LeaveEnd}) {
            // Two digits, a colon, two digits, a blank and two letters that are turned to
            // capitals: typing 0830pm gives "08:30 PM".
            t->setInputMask("99:99 >AA");
            t->setMaximumWidth(90);
        }
        gv->addWidget(Row({LeaveFrom, LeaveBegin, new QLabel("to"), LeaveEnd}));
        LeaveBig = Named(new QCheckBox("Kill messages with attachments larger than:"), "LeaveBig");
        LeaveSize = Spin("LeaveSize", 0, 999);
        gv->addWidget(Row({LeaveBig, LeaveSize, new QLabel("KBytes")}));
        SaveCopy = Named(new QCheckBox("Save copies of outgoing mail"), "SaveCopy");
        gv->addWidget(SaveCopy);
        AllowList = Named(new QCheckBox("Allow simple list server functions"), "AllowList");
        gv->addWidget(AllowList);
        v->addWidget(g);

        auto *p = new QGroupBox("Mail Server Port Assignments");
        auto *pf = new QFormLayout(p);
        // PortSpin in place of Spin, so that a number with too many digits is answered with a
        // message.
        POP3Port = new PortSpin("POP3Port", "POP3");
        SMTPPort = new PortSpin("SMTPPort", "SMTP");
        pf->addRow("POP3 Server Port:",
                   Row({POP3Port, new QLabel("(Port 110 is usually correct)")}));
        pf->addRow("SMTP Server Port:",
                   Row({SMTPPort, new QLabel("(Port 25 is usually correct)")}));
        v->addWidget(p);
    }
    PageControl1->addTab(TabSheet2, "General Options");

    // Advanced options.
    TabSheet3 = Named(new QWidget, "TabSheet3");
    {
        auto *v = new QVBoxLayout(TabSheet3);
        auto *g = new QGroupBox("Mail Sending Options");
        auto *f = new QFormLayout(g);
        ReplyFile = Edit("ReplyFile");
        SpeedButton2 = Browse("SpeedButton2");
        auto *reply = new QHBoxLayout;
        reply->addWidget(ReplyFile);
        reply->addWidget(SpeedButton2);
        f->addRow(new QLabel("File to use for automatic replies:"));
        f->addRow(reply);
        CCTo = Edit("CCTo");
        f->addRow("CC all outgoing mail to:", CCTo);
        AutoReply = Named(new QCheckBox("Reply automatically to all incoming mail"), "AutoReply");
        f->addRow(AutoReply);
        v->addWidget(g);
        auto *k = new QGroupBox("Kill List Contents");
        auto *kv = new QVBoxLayout(k);
        KillList = Named(new QPlainTextEdit, "KillList");
        kv->addWidget(KillList);
        v->addWidget(k, 1);
        auto *o = new QGroupBox("Old Messages");
        auto *ov = new QVBoxLayout(o);
        Purge = Spin("Purge", 0, 365);
        ov->addWidget(
            Row({new QLabel("Purge after"), Purge, new QLabel("days when compacting database")}));
        v->addWidget(o);
    }
    PageControl1->addTab(TabSheet3, "Advanced Options");

    // Message forwarding.
    TabSheet4 = Named(new QWidget, "TabSheet4");
    {
        auto *v = new QVBoxLayout(TabSheet4);
        auto *g = new QGroupBox("Options");
        auto *gv = new QVBoxLayout(g);
        ForwardMail = Named(new QCheckBox("Forward all incoming mail"), "ForwardMail");
        gv->addWidget(ForwardMail);
        ForwardTo = Named(new QComboBox, "ForwardTo");
        ForwardTo->setEditable(true);
        // Pressing Enter on a typed address does not add it to the drop-down, which holds only the
        // entries FormShow puts there.
        ForwardTo->setInsertPolicy(QComboBox::NoInsert);
        ForwardTo->setMinimumWidth(220);
        SpeedButton4 = Browse("SpeedButton4", "Use Mailing List");
        gv->addWidget(Row({new QLabel("Forward to:"), ForwardTo, SpeedButton4}));
        v->addWidget(g);
        auto *d = new QGroupBox("Do Not Forward Mail From:");
        auto *dv = new QVBoxLayout(d);
        DBMemo1 = Named(new QPlainTextEdit, "DBMemo1");
        dv->addWidget(DBMemo1);
        v->addWidget(d, 1);
    }
    PageControl1->addTab(TabSheet4, "Message Forwarding");

    // Bottom bar.
    auto *bar = new QHBoxLayout;
    Label11 = Named(new QLabel(accounts::kDefaultLabel), "Label11");
    bar->addWidget(Label11, 1);
    OKBtn = Named(new QPushButton("OK"), "OKBtn");
    CancelBtn = Named(new QPushButton("Cancel"), "CancelBtn");
    HelpBtn = Named(new QPushButton("Help"), "HelpBtn");
    // Cancel and Help work while a field holds a value it refuses.
    CancelBtn->setFocusPolicy(Qt::NoFocus);
    // A button that takes no focus leaves it in the field, so the field's exit handler does not
    // run before the click. From the password field that handler would post the record, and Cancel
    // would have nothing left to drop.
    HelpBtn->setFocusPolicy(Qt::NoFocus);
    for (QPushButton *b : {OKBtn, CancelBtn, HelpBtn}) {
        b->setAutoDefault(false);
        bar->addWidget(b);
    }
    top->addLayout(bar);

    // Bindings.
    ui::RecordBinding &b = *Binding;
    b.BindText(UserID, "USER_ID");
    b.BindText(RealName, "REAL_NAME");
    // The two functions convert between the typed form in the control and the scrambled form in
    // the record; a plain binding would show and store the text unchanged.
    b.BindText(Password, "PASSWORD", accounts::TypedPassword, accounts::StoredPassword);
    b.BindText(Company, "COMPANY");
    b.BindText(RetAddress, "RET_ADD");
    b.BindText(POP3Server, "POP3_SERV");
    b.BindText(SMTPServer, "SMTP_SERV");
    b.BindText(Signature, "SIG_FILE");
    // Some column names do not tell their content: the tag line file is kept in KILL_FILE, the CC
    // address in LAST and the senders not to forward in FOLDERS. Go by these bindings when reading
    // the table.
    b.BindText(DBEdit2, "KILL_FILE");
    b.BindCheck(AutoCheck, "AUTO_CHK");
    b.BindNumber(AutoFreq, "AUTO_FREQ");
    b.BindCheck(MailLeave, "LEAVE");
    b.BindCheck(UnlessDeleted, "REQ_PASS");
    b.BindCheck(Weekends, "LEAVE_WE");
    b.BindCheck(LeaveFrom, "LEAVE_FM");
    b.BindText(LeaveBegin, "LEAVE_BEG");
    b.BindText(LeaveEnd, "LEAVE_END");
    b.BindCheck(LeaveBig, "LEAVE_BIG");
    b.BindNumber(LeaveSize, "LEAVE_SIZE");
    b.BindCheck(SaveCopy, "SAVE_OUT");
    b.BindCheck(AllowList, "REQ_PASS");
    b.BindNumber(POP3Port, "POP3_PORT");
    b.BindNumber(SMTPPort, "SMTP_PORT");
    b.BindText(ReplyFile, "REP_FILE");
    b.BindText(CCTo, "LAST");
    b.BindCheck(AutoReply, "AUTO_REP");
    b.BindMemo(KillList, "KILL_LIST");
    b.BindNumber(Purge, "PURGE_DAYS");
    b.BindCheck(ForwardMail, "FWD_MAIL");
    b.BindCombo(ForwardTo, "FWD_TO");
    b.BindMemo(DBMemo1, "FOLDERS");

    // Handlers.
    connect(NewBtn, &QPushButton::clicked, this, [this] { Guard([this] { NewBtnClick(); }); });
    connect(DeleteBtn, &QPushButton::clicked, this,
            [this] { Guard([this] { DeleteBtnClick(); }); });
    connect(DefaultBtn, &QPushButton::clicked, this,
            [this] { Guard([this] { DefaultBtnClick(); }); });
    connect(AccountList, &QListWidget::itemSelectionChanged, this, [this] {
        // The signal also comes when RefreshList or SelectListRow changes the selection. Without
        // the flag, rebuilding the list would call AccountListClick, which rebuilds the list
        // again.
        if (!listSync_)
            Guard([this] { AccountListClick(); });
    });
    connect(OKBtn, &QPushButton::clicked, this, [this] { Guard([this] { OKBtnClick(); }); });
    connect(CancelBtn, &QPushButton::clicked, this,
            [this] { Guard([this] { CancelBtnClick(); }); });
    connect(HelpBtn, &QPushButton::clicked, this, [this] { HelpBtnClick(); });
    // The three buttons share one handler, which tells from the button passed to it which field
    // receives the file name.
    for (QToolButton *btn : {BrowseBtn, Browse2Btn, SpeedButton2})
        connect(btn, &QToolButton::clicked, this,
                [this, btn] { Guard([this, btn] { BrowseBtnClick(btn); }); });
    connect(SpeedButton4, &QToolButton::clicked, this,
            [this] { Guard([this] { SpeedButton4Click(); }); });
    // toggled is emitted for changes made by code as well as by the user, so loading a record also
    // updates the dependent fields. It stays silent when the box keeps its value, and
    // EnableControls covers that case.
    connect(AutoCheck, &QCheckBox::toggled, this, [this] { AutoCheckClick(); });
    connect(MailLeave, &QCheckBox::toggled, this, [this] { MailLeaveClick(); });
    connect(LeaveFrom, &QCheckBox::toggled, this, [this] { LeaveFromClick(); });
    connect(LeaveBig, &QCheckBox::toggled, this, [this] { LeaveBigClick(); });
    // The empty first argument means that nothing is done on entering the field; only leaving it
    // is handled.
    ui::OnEnterExit(UserID, {}, [this] { Guard([this] { UserIDExit(); }); });
    ui::OnEnterExit(RetAddress, {}, [this] { Guard([this] { RetAddressExit(); }); });
    ui::OnEnterExit(
        Password, [this] { Guard([this] { PasswordEnter(); }); },
        [this] { Guard([this] { PasswordExit(); }); });
}

bool TMailAccounts::OpenTable()
{
    // An open table is left alone, which keeps its current record and any edit in progress.
    if (Table2.Active())
        return true;
    try {
        Table2.SetDatabaseName(DataDir);
        Table2.SetTableName("acctdata.dbf");
        Table2.SetExclusive(false);
        Table2.Open();
        return true;
    } catch (const std::exception &e) {
        ShowErrorBox(e.what());
        return false;
    }
}

bool TMailAccounts::HasAccount()
{
    if (!Table2.Active())
        return false;
    // Append is tested first because the first account of an empty table is not stored yet while
    // it is being filled in, and it still has to count as an account.
    return Table2.State() == xb::CursorState::Append || Table2.Count() > 0;
}

// ------------------------------------------------------------------- showing

void TMailAccounts::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. Running FormShow then would reload the record in the middle of the user's work.
    if (!event->spontaneous())
        Guard([this] { FormShow(); });
}

void TMailAccounts::FormShow()
{
    RestoreFormPos(this, "Accts");
    // Read before the label is set, because the label's text is built from MainAccount.
    ReadMainAccount();
    Label11->setText(ui::ToQ(accounts::kDefaultLabel + MainAccount));
    PageControl1->setCurrentWidget(TabSheet1);
    setWindowTitle(accounts::kCaption);
    if (!OpenTable()) {
        EnableControls();
        // This runs inside the show event, before a modal loop has started that reject could end,
        // so closing waits until events are processed.
        QTimer::singleShot(0, this, [this] { reject(); });
        return;
    }
    // The first index gives the display order. When the table has none, RefreshList sees order 0
    // and sorts the names itself.
    if (Table2.OrderCount() >= 1)
        Table2.SetOrder(1);
    // Only a browsing cursor is refreshed, so a record being edited or added is not disturbed. A
    // cursor past the end is brought back to the first account.
    if (Table2.State() == xb::CursorState::Browse) {
        Table2.Refresh();
        if (Table2.Eof())
            Table2.GoTop();
    }
    // The order matters: the ports are filled in before ShowRecord so that the controls show them,
    // and the list comes before ShowRecord because its scan moves the cursor and returns it.
    UsualPorts();
    RefreshList();
    ShowRecord();

    // Clearing the combo box also clears its edit text, and the first item added can take its
    // place, so the text loaded from the record is kept here and put back after filling.
    const QString typed = ForwardTo->currentText();
    ForwardTo->clear();
    for (const std::string &s : Shortcuts)
        ForwardTo->addItem(ui::ToQ(s));
    ForwardTo->setCurrentText(typed);

    // An empty table leads straight to the prompt for the first account.
    if (!HasAccount())
        NewAccount(true);
    else
        RetAddress->setFocus();
}

// The ports of the current account: 0 means the usual one.
void TMailAccounts::UsualPorts()
{
    if (!Binding->HasRecord())
        return;
    try {
        // Tested before editing starts, so that a record with both ports set is not put into Edit
        // without need. With POP3_PORT 0 and SMTP_PORT 587, only the POP3 port is replaced.
        if (Table2.GetInteger("POP3_PORT") == 0 || Table2.GetInteger("SMTP_PORT") == 0) {
            // A record in Edit or Append is already writable. Nothing is posted here; the new
            // ports remain part of the pending record.
            if (Table2.State() == xb::CursorState::Browse)
                Table2.Edit();
            if (Table2.GetInteger("POP3_PORT") == 0)
                Table2.Replace("POP3_PORT", xb::xbInteger, accounts::kPop3Port);
            if (Table2.GetInteger("SMTP_PORT") == 0)
                Table2.Replace("SMTP_PORT", xb::xbInteger, accounts::kSmtpPort);
        }
    } catch (const std::exception &) {
        // Another user holds the record: it shows as it is.
    }
}

void TMailAccounts::RefreshList()
{
    // The scan moves the cursor through the whole table, which is allowed only while browsing. In
    // Edit or Append the names from the last scan are used again.
    if (Table2.Active() && Table2.State() == xb::CursorState::Browse) {
        // Remembers the place to return to after the scan; 0 stands for the end of the table, as
        // record numbers start at 1.
        const std::uint32_t here = Table2.Eof() ? 0 : Table2.RecNo();
        entries_.clear();
        for (Table2.GoTop(); !Table2.Eof(); Table2.Skip())
            entries_.push_back({Table2.GetString("ACCT_NAME"), Table2.RecNo()});
        // Without an index the rows arrive in record order. The comparison ignores case, and the
        // stable sort leaves equal names in record order.
        if (Table2.IndexOrd() == 0)
            std::stable_sort(entries_.begin(), entries_.end(), [](const Entry &a, const Entry &b) {
                return txt::UpperCase(a.Name) < txt::UpperCase(b.Name);
            });
        if (here != 0)
            Table2.Go(here);
        // Covers a scan that began at the end and a return that found no record; an empty table
        // stays at the end.
        if (Table2.Eof())
            Table2.GoTop();
    }
    // Clearing and filling the list must not be taken as the user choosing an account.
    listSync_ = true;
    AccountList->clear();
    // A copy, so that the row of an account not stored yet never enters entries_ and vanishes by
    // itself if the account is dropped.
    std::vector<Entry> shown = entries_;
    if (Table2.Active() && Table2.State() == xb::CursorState::Append) {
        Entry pending{Table2.GetString("ACCT_NAME"), 0};
        // Finds the first name that sorts after the new one: with Home and Work stored, "office"
        // goes before Work. When there is none, the new row goes last.
        auto at = std::find_if(shown.begin(), shown.end(), [&](const Entry &e) {
            return txt::UpperCase(pending.Name) < txt::UpperCase(e.Name);
        });
        shown.insert(at, pending);
    }
    for (const Entry &e : shown) {
        auto *item = new QListWidgetItem(ui::ToQ(e.Name), AccountList);
        // The row carries its record number, so choosing it does not depend on the name being
        // unique. The pending account carries 0.
        item->setData(Qt::UserRole, QVariant::fromValue<quint32>(e.RecNo));
    }
    listSync_ = false;
    // Clearing the list lost the selection, so it is set again from the cursor.
    SelectListRow();
}

void TMailAccounts::SelectListRow()
{
    std::uint32_t current = 0;
    // In Append, current stays 0 and matches the pending row. At the end of the table it is also
    // 0, but then no row carries 0 and nothing is selected.
    if (Table2.Active() && Table2.State() != xb::CursorState::Append && !Table2.Eof())
        current = Table2.RecNo();
    // Set again here because this method is also called on its own, when AccountListClick puts a
    // refused selection back.
    listSync_ = true;
    AccountList->clearSelection();
    for (int i = 0; i < AccountList->count(); ++i)
        if (AccountList->item(i)->data(Qt::UserRole).value<quint32>() == current) {
            AccountList->setCurrentRow(i);
            break;
        }
    listSync_ = false;
}

void TMailAccounts::ShowRecord()
{
    Binding->Load();
    // Comes after loading, since it reads the check boxes that the load has just set.
    EnableControls();
}

void TMailAccounts::EnableControls()
{
    const bool on = Binding->HasRecord();
    // Disabling a page disables everything on it. The settings below are remembered by the fields
    // and take effect once the page is enabled.
    for (QWidget *page : {TabSheet1, TabSheet2, TabSheet3, TabSheet4})
        page->setEnabled(on);
    AutoFreq->setEnabled(AutoCheck->isChecked());
    UnlessDeleted->setEnabled(MailLeave->isChecked());
    LeaveBegin->setEnabled(LeaveFrom->isChecked());
    LeaveEnd->setEnabled(LeaveFrom->isChecked());
    LeaveSize->setEnabled(LeaveBig->isChecked());
}

void TMailAccounts::AutoCheckClick() { AutoFreq->setEnabled(AutoCheck->isChecked()); }
void TMailAccounts::MailLeaveClick() { UnlessDeleted->setEnabled(MailLeave->isChecked()); }
void TMailAccounts::LeaveFromClick()
{
    LeaveBegin->setEnabled(LeaveFrom->isChecked());
    LeaveEnd->setEnabled(LeaveFrom->isChecked());
}
void TMailAccounts::LeaveBigClick() { LeaveSize->setEnabled(LeaveBig->isChecked()); }

// ------------------------------------------------------------------- posting

bool TMailAccounts::PostPending()
{
    // Having nothing to post counts as success, so callers can go on without testing for it first.
    if (!Table2.Active() || !Binding->Modified())
        return true;
    auto refuse = [this](const std::string &message, QWidget *field, QWidget *page) {
        ShowErrorBox(message);
        // The page is turned first so that the field is visible when it receives the focus.
        PageControl1->setCurrentWidget(page);
        field->setFocus();
        return false;
    };
    // The checks read the record's fields, not the controls, so they judge what would be stored.
    // An empty message means the value passed; the first failure ends the checks before anything
    // is posted.
    for (auto [label, field, edit] :
         {std::tuple{"POP3", "POP3_SERV", POP3Server}, std::tuple{"SMTP", "SMTP_SERV", SMTPServer}})
        if (std::string m = accounts::CheckServerName(label, Table2.GetString(field)); !m.empty())
            return refuse(m, edit, TabSheet1);
    for (auto [label, field, spin] :
         {std::tuple{"POP3", "POP3_PORT", POP3Port}, std::tuple{"SMTP", "SMTP_PORT", SMTPPort}})
        if (std::string m = accounts::CheckPort(label, Table2.GetInteger(field)); !m.empty())
            return refuse(m, spin, TabSheet2);
    try {
        // A failed post returns false, which keeps the caller on this record so that the user can
        // try again or cancel.
        Binding->Post();
    } catch (const std::exception &e) {
        ShowErrorBox(e.what());
        return false;
    }
    // A newly added account now has a record number, so its row with 0 has to be replaced by one
    // read from the table.
    RefreshList();
    return true;
}

void TMailAccounts::AccountListClick()
{
    QListWidgetItem *item = AccountList->currentItem();
    if (!item || !Table2.Active())
        return;
    // Copied before PostPending is called: that may rebuild the list, which deletes the item.
    const std::uint32_t target = item->data(Qt::UserRole).value<quint32>();
    const bool appending = Table2.State() == xb::CursorState::Append;
    // The chosen row is already the current record, the pending one when both are 0, so it is
    // neither posted nor loaded again.
    if ((appending && target == 0) || (!appending && !Table2.Eof() && Table2.RecNo() == target))
        return;
    if (!PostPending()) {
        // The list has already moved to the clicked row; this takes it back to the account that
        // could not be posted.
        SelectListRow();
        return;
    }
    if (target != 0)
        Table2.Go(target);
    // Falls back to the first account when the cursor ends up past the last record.
    if (Table2.Eof())
        Table2.GoTop();
    UsualPorts();
    RefreshList();
    ShowRecord();
}

// --------------------------------------------------------------- the buttons

void TMailAccounts::NewBtnClick()
{
    // The current account is posted before the prompt appears; if it is refused, the user stays on
    // it and no new one is started.
    if (!Table2.Active() || !PostPending())
        return;
    NewAccount(false);
}

void TMailAccounts::NewAccount(bool first)
{
    auto name = ui::Dialogs().InputBox(first ? accounts::kFirstCaption : accounts::kAddCaption,
                                       first ? accounts::kFirstPrompt : accounts::kAddPrompt, "");
    // A cancelled prompt gives no value and a confirmed blank one gives an empty string; both are
    // treated alike.
    if (!name || name->empty()) {
        // No name: the whole dialog closes, once its loop runs.
        QTimer::singleShot(0, this, [this] { reject(); });
        return;
    }
    CurrentAccount = *name;
    // The lock spans the test for an empty table and the append, so another user cannot add an
    // account in between. When it is refused, the method ends with the table unchanged.
    if (!Table2.Flock())
        return;
    PageControl1->setCurrentWidget(TabSheet1);
    try {
        // The very first account becomes the default. This is tested before Append, so the new
        // record cannot affect the count.
        if (Table2.Count() == 0) {
            WriteMainAccount(*name);
            Label11->setText(ui::ToQ(accounts::kDefaultLabel + MainAccount));
        }
        Table2.Append();
        accounts::FillNewAccount(Table2, *name, os::CurrentClock().Now());
    } catch (const std::exception &) {
        // A failed append is silent; nothing was added.
        if (Table2.State() == xb::CursorState::Append)
            Table2.Cancel();
        // The failure path must release the lock too, or other users would remain shut out.
        Table2.Unlock();
        RefreshList();
        ShowRecord();
        return;
    }
    // Released before the user starts typing, so the table is not locked while the dialog waits.
    // The new record stays in Append until PostPending stores it or Cancel drops it.
    Table2.Unlock();
    RefreshList();
    ShowRecord();
    RetAddress->setFocus();
}

void TMailAccounts::DeleteBtnClick()
{
    if (!HasAccount())
        return;
    const std::string question = accounts::DeleteQuestion(Table2.GetString("ACCT_NAME"));
    if (ui::Dialogs().MessageBox(question, "Confirm", ui::MsgIcon::Question, ui::MsgButtons::YesNo,
                                 this) != ui::MsgResult::Yes)
        return;
    if (Table2.State() == xb::CursorState::Append) {
        Binding->Cancel(); // the new account was never stored
    } else {
        // Unposted changes are dropped first, so that Delete starts from a browsing cursor.
        if (Table2.State() == xb::CursorState::Edit)
            Table2.Cancel();
        Table2.Delete();
        // When the deletion leaves the cursor past the end, the last remaining account is shown;
        // with none left, the pages become disabled.
        if (Table2.Eof())
            Table2.GoBottom();
    }
    UsualPorts();
    RefreshList();
    ShowRecord();
}

void TMailAccounts::DefaultBtnClick()
{
    if (!HasAccount())
        return;
    // Character fields in this table format are padded with blanks, so the name is trimmed before
    // it is stored. The choice takes effect at once and Cancel does not undo it.
    WriteMainAccount(txt::Trim(Table2.GetString("ACCT_NAME")));
    Label11->setText(ui::ToQ(accounts::kDefaultLabel + MainAccount));
}

void TMailAccounts::BrowseBtnClick(QObject *Sender)
{
    if (!HasAccount())
        return;
    // The signature file is the default case, used for BrowseBtn and also when no sender is given.
    const char *filter = kSignatureFilter;
    const char *field = "SIG_FILE";
    if (Sender == Browse2Btn) {
        filter = kTagLineFilter;
        field = "KILL_FILE";
    } else if (Sender == SpeedButton2) {
        filter = kReplyFilter;
        field = "REP_FILE";
    }
    ui::FileDialogOptions o;
    o.Title = "Open File";
    o.InitialDir = DocDir;
    o.Filter = filter;
    o.FilterIndex = 1;
    const std::vector<std::string> chosen = ui::Dialogs().OpenFile(o);
    if (chosen.empty())
        return;
    // Only the first name is used. An empty result, when the user cancels, has returned above and
    // leaves the field as it was.
    Binding->SetFieldText(field, chosen.front());
}

void TMailAccounts::SpeedButton4Click()
{
    if (!HasAccount())
        return;
    ui::FileDialogOptions o;
    o.Title = "Open File";
    o.InitialDir = DocDir;
    o.Filter = kListFilter;
    o.FilterIndex = 1;
    const std::vector<std::string> chosen = ui::Dialogs().OpenFile(o);
    if (chosen.empty())
        return;
    // The path of the list file goes into the same field as a typed address, so FWD_TO can hold
    // either.
    Binding->SetFieldText("FWD_TO", chosen.front());
}

void TMailAccounts::OKBtnClick()
{
    // Catches a login name that was never visited and so never checked by UserIDExit. With no
    // account at all there is nothing to require, and OK just closes.
    if (HasAccount() && UserID->text().isEmpty()) {
        ShowErrorBox(accounts::kNoUserId);
        PageControl1->setCurrentWidget(TabSheet1);
        UserID->setFocus();
        return;
    }
    if (!PostPending())
        return;
    accept();
}

void TMailAccounts::CancelBtnClick() { reject(); }

void TMailAccounts::HelpBtnClick() { ShowHelpTopic("Account_Properties"); }

void TMailAccounts::reject()
{
    // Escape, the Cancel button and the window's close box all drop what
    // was not posted.
    Guard([this] {
        // Comes before RefreshList, which rereads the table only in Browse and would otherwise
        // still list an account that was never stored.
        if (Table2.Active())
            Binding->Cancel();
        RefreshList();
    });
    // The base class goes on to call done, so the window position is stored on this path too.
    QDialog::reject();
}

void TMailAccounts::done(int result)
{
    // accept and reject both end here, which makes it the one place to store the position, before
    // the base class hides the window.
    Guard([this] { FormClose(); });
    QDialog::done(result);
}

// The key must match the one FormShow passes to RestoreFormPos, or the position would not be found
// again.
void TMailAccounts::FormClose() { StoreFormPos(this, "Accts"); }

// ------------------------------------------------------------ field events

void TMailAccounts::UserIDExit()
{
    if (!Binding->HasRecord())
        return;
    const std::string m = accounts::CheckUserId(ui::FromQ(UserID->text()));
    if (m.empty())
        return;
    ShowErrorBox(m);
    UserID->setFocus();
}

void TMailAccounts::RetAddressExit()
{
    if (!Binding->HasRecord())
        return;
    const std::string address = ui::FromQ(RetAddress->text());
    if (std::string m = accounts::CheckRetAddress(address); !m.empty()) {
        ShowErrorBox(m);
        RetAddress->setFocus();
        return;
    }
    // The three flags report which fields are still empty, so the fill can leave alone what the
    // user has already entered.
    const accounts::AddressFill f =
        accounts::FillFromAddress(address, UserID->text().isEmpty(), POP3Server->text().isEmpty(),
                                  SMTPServer->text().isEmpty());
    // Each filled field passes the focus to the next, and the last one wins: with all three filled
    // it ends on RealName, with only the login name filled it stays on POP3Server.
    if (f.UserId) {
        Binding->SetFieldText("USER_ID", txt::CutText(f.User, 127));
        POP3Server->setFocus();
    }
    if (f.Pop3) {
        Binding->SetFieldText("POP3_SERV", txt::CutText(f.Domain, 127));
        SMTPServer->setFocus();
    }
    if (f.Smtp) {
        Binding->SetFieldText("SMTP_SERV", txt::CutText(f.Domain, 127));
        RealName->setFocus();
    }
}

void TMailAccounts::PasswordEnter()
{
    // The field holds the typed form already; the record becomes editable.
    if (Binding->HasRecord() && Table2.State() == xb::CursorState::Browse)
        Table2.Edit();
}

void TMailAccounts::PasswordExit()
{
    // Posts the whole record, not just the password, so Cancel can no longer take back what was
    // typed up to here. The result is ignored because PostPending has already shown the reason
    // and, for a refused value, moved the focus.
    if (Binding->HasRecord())
        PostPending();
}
