/*
 * Edits the address book table through a list of shortcuts, tabs that limit the list to a range,
 * and fields bound to the current record. The cursor Table4 is the state they share: Binding moves
 * values between it and the fields, and the list is rebuilt from it. Changing tab or row and
 * adding a record first store what was typed with PostPending(), then call RefreshList() and
 * ShowRecord(). Closing runs through done() and FormClose(), which store pending input too, so
 * reject() drops it beforehand.
 */
#include "forms/addbk.h"
#include "app/helpers.h"
#include "app/settings.h"
#include "forms/addbklogic.h"
#include "forms/formutil.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/fieldevents.h"
#include "platform/ui/qtext.h"
#include "platform/ui/recordbinding.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTabBar>
#include <QVBoxLayout>

TAddBk *AddBk = nullptr;

TAddBk::TAddBk(QWidget *parent) : QDialog(parent)
{
    setObjectName("AddBk");
    setWindowTitle("Address Book");
    setToolTip("Delete Current Shortcut");
    Table4.SetSystemProperty(1009, "");
    // Must exist before Build(), which binds the fields to it and connects to its signal.
    Binding = new ui::RecordBinding(Table4, this);
    Binding->OnError = [](const std::exception &e) { ShowErrorBox(e.what()); };
    Build();
    try {
        if (!DataDir.empty()) {
            Table4.SetDatabaseName(DataDir);
            Table4.SetTableName("addbook.dbf");
            Table4.SetExclusive(false);
            Table4.Open();
            if (Table4.OrderCount() >= 1)
                Table4.SetOrder(1);
        }
    } catch (const std::exception &) {
        // Opened again when the dialog is shown; the error is shown then.
    }
}

TAddBk::~TAddBk()
{
    // An exception leaving a destructor would end the program, so a failed close is dropped.
    try {
        if (Table4.Active())
            Table4.Close();
    } catch (...) {
    }
}

void TAddBk::Build()
{
    auto *top = new QVBoxLayout(this);
    auto *body = new QHBoxLayout;
    top->addLayout(body, 1);

    auto *left = new QVBoxLayout;
    left->addWidget(new QLabel("Shortcuts:"));
    List = Named(new QListWidget, "List");
    left->addWidget(List, 1);
    body->addLayout(left);

    auto *right = new QFormLayout;
    Shortcut = Named(new QLineEdit, "Shortcut");
    Recipients = Named(new QPlainTextEdit, "Recipients");
    Recipients->setLineWrapMode(QPlainTextEdit::NoWrap);
    CC = Named(new QPlainTextEdit, "CC");
    BCC = Named(new QPlainTextEdit, "BCC");
    AcctBox = Named(new QComboBox, "AcctBox");
    AcctBox->setInsertPolicy(QComboBox::NoInsert);
    right->addRow("Shortcut Name:", Shortcut);
    right->addRow("Recipients:", Recipients);
    right->addRow("CC:", CC);
    right->addRow("BCC:", BCC);
    right->addRow("Reply Account:", AcctBox);
    body->addLayout(right, 1);

    Tabs = Named(new QTabBar, "Tabs");
    Tabs->setShape(QTabBar::RoundedSouth);
    Tabs->setExpanding(false);
    Tabs->setUsesScrollButtons(true);
    for (int i = 0; i < addbk::kTabCount; ++i)
        Tabs->addTab(ui::ToQ(addbk::TabCaption(i)));
    top->addWidget(Tabs);

    auto *bar = new QHBoxLayout;
    BitBtn1 = Named(new QPushButton("New"), "BitBtn1");
    BitBtn1->setToolTip("Add New Shortcut");
    DeleteBtn = Named(new QPushButton("Delete"), "DeleteBtn");
    DeleteBtn->setToolTip("Delect Shortcut");
    BitBtn2 = Named(new QPushButton("Msgs"), "BitBtn2");
    BitBtn2->setToolTip("Find All Messages");
    OKBtn = Named(new QPushButton("OK"), "OKBtn");
    CancelBtn = Named(new QPushButton("Cancel"), "CancelBtn");
    BitBtn3 = Named(new QPushButton("Help"), "BitBtn3");
    // A button without focus policy leaves the focus where it is when clicked, so giving up or
    // asking for help does not set off the check in ShortcutExit().
    CancelBtn->setFocusPolicy(Qt::NoFocus);
    BitBtn3->setFocusPolicy(Qt::NoFocus);
    for (QPushButton *b : {BitBtn1, DeleteBtn, BitBtn2}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a field
        // would press one of them.
        b->setAutoDefault(false);
        bar->addWidget(b);
    }
    bar->addStretch();
    for (QPushButton *b : {OKBtn, CancelBtn, BitBtn3}) {
        b->setAutoDefault(false);
        bar->addWidget(b);
    }
    top->addLayout(bar);

    Binding->BindText(Shortcut, "SHORTCUT");
    Binding->BindMemo(Recipients, "RECIPIENTS");
    Binding->BindMemo(CC, "CC");
    Binding->BindMemo(BCC, "BCC");
    // The reply account lives in the field DATE_TIME; BitBtn1Click() fills the same field for a
    // new record.
    Binding->BindCombo(AcctBox, "DATE_TIME");

    // Whatever turned the tab (a click, the arrow keys, the wheel) scopes
    // the list.
    connect(Tabs, &QTabBar::currentChanged, this, [this](int tab) {
        if (tab >= 0 && tab != scopeTab_)
            Guard([&] { TabsChange(tab); });
    });
    connect(List, &QListWidget::itemSelectionChanged, this, [this] {
        // RefreshList() clears and selects rows itself; listSync_ keeps those changes from being
        // taken for a user's click.
        if (!listSync_)
            Guard([this] { ListClick(); });
    });
    // Needs no Guard() here: accept() leads to done(), which guards the storing itself.
    connect(OKBtn, &QPushButton::clicked, this, [this] { accept(); });
    connect(CancelBtn, &QPushButton::clicked, this,
            [this] { Guard([this] { CancelBtnClick(); }); });
    connect(DeleteBtn, &QPushButton::clicked, this,
            [this] { Guard([this] { DeleteBtnClick(); }); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { Guard([this] { BitBtn1Click(); }); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { Guard([this] { BitBtn2Click(); }); });
    connect(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
    // The list follows the name typed.
    connect(Binding, &ui::RecordBinding::UserChanged, this, [this](QWidget *w) {
        if (w == Shortcut && List->currentItem())
            List->currentItem()->setText(Shortcut->text());
    });
    ui::OnEnterExit(Shortcut, {}, [this] { Guard([this] { ShortcutExit(); }); });
}

bool TAddBk::OpenTable()
{
    // Lets every showing of the dialog call this: a table already open stays as it is, and one the
    // constructor could not open gets another try.
    if (Table4.Active())
        return true;
    try {
        Table4.SetDatabaseName(DataDir);
        Table4.SetTableName("addbook.dbf");
        Table4.SetExclusive(false);
        Table4.Open();
        if (Table4.OrderCount() >= 1)
            Table4.SetOrder(1);
        return true;
    } catch (const std::exception &e) {
        ShowErrorBox(e.what());
        return false;
    }
}

void TAddBk::SetAccountChoices(const std::vector<std::string> &accounts)
{
    // clear() drops the text shown as well, so it is kept and set again once the new choices are
    // in.
    const QString typed = AcctBox->currentText();
    AcctBox->clear();
    for (const std::string &a : accounts)
        AcctBox->addItem(ui::ToQ(a));
    AcctBox->setCurrentText(typed);
}

void TAddBk::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window
    // returns; they must not reset the tab and the flags of a dialog in use.
    if (!event->spontaneous())
        Guard([this] { FormShow(); });
}

void TAddBk::FormShow()
{
    RestoreFormPos(this, "Addbook");
    findMessages_ = false;
    cancelled_ = false;
    {
        // With signals on, turning the tab would run TabsChange() before the table is known to be
        // open.
        QSignalBlocker block(Tabs);
        Tabs->setCurrentIndex(0);
        scopeTab_ = 0; // closing left the list unscoped
    }
    // The list and fields are still brought up to date, which leaves them empty and disabled
    // without a table.
    if (!OpenTable()) {
        RefreshList();
        ShowRecord();
        return;
    }
    if (Table4.State() == xb::CursorState::Browse) {
        Table4.Refresh();
        if (Table4.Eof())
            Table4.GoTop();
    }
    RefreshList();
    ShowRecord();
}

bool TAddBk::PostPending()
{
    // True means the cursor may move on: nothing was changed, or it is stored. On false the error
    // has been shown, and the caller must stay on this record.
    if (!Table4.Active() || !Binding->Modified())
        return true;
    try {
        Binding->Post();
        return true;
    } catch (const std::exception &e) {
        ShowErrorBox(e.what());
        return false;
    }
}

void TAddBk::SetScope(int tab)
{
    const addbk::Scope s = addbk::TabScope(tab);
    Table4.SetScope(s.Low, s.High);
    // Set last, so that if the table refuses the scope by an exception, scopeTab_ still names the
    // tab in force.
    scopeTab_ = tab;
}

// Rebuilds the list by walking Table4 itself through the scope, then goes back to the record it
// stood on. Each row carries its record number; 0 marks the row of a record being appended, which
// has no number yet.
void TAddBk::RefreshList()
{
    listSync_ = true;
    List->clear();
    std::uint32_t current = 0;
    if (Table4.Active()) {
        const xb::CursorState state = Table4.State();
        if (state == xb::CursorState::Browse) {
            current = Table4.Eof() ? 0 : Table4.RecNo();
            for (Table4.GoTop(); !Table4.Eof(); Table4.Skip()) {
                auto *item = new QListWidgetItem(ui::ToQ(Table4.GetString("SHORTCUT")), List);
                item->setData(Qt::UserRole, QVariant::fromValue<quint32>(Table4.RecNo()));
            }
            if (current != 0)
                Table4.Go(current);
            // The walk ends past the last record, so without a record to return to the first one
            // becomes current. In an empty scope current stays 0 and no row is selected.
            if (Table4.Eof()) {
                Table4.GoTop();
                current = Table4.Eof() ? 0 : Table4.RecNo();
            }
        }
        if (state == xb::CursorState::Append) {
            auto *item = new QListWidgetItem(ui::ToQ(Table4.GetString("SHORTCUT")), List);
            item->setData(Qt::UserRole, QVariant::fromValue<quint32>(0));
        }
        for (int i = 0; i < List->count(); ++i)
            if (List->item(i)->data(Qt::UserRole).value<quint32>() == current)
                List->setCurrentRow(i);
    }
    listSync_ = false;
}

void TAddBk::ShowRecord()
{
    Binding->Load();
    // Without a record the fields are disabled, as anything typed would have nowhere to go.
    const bool on = Binding->HasRecord();
    for (QWidget *w : std::initializer_list<QWidget *>{Shortcut, Recipients, CC, BCC, AcctBox})
        w->setEnabled(on);
}

void TAddBk::TabsChange(int NewTab)
{
    const QSignalBlocker block(Tabs);
    // Storing comes before the new scope, while the cursor is still on the record that was edited.
    if (!Table4.Active() || !PostPending()) {
        // What was typed could not be stored: the tab goes back.
        Tabs->setCurrentIndex(scopeTab_);
        return;
    }
    Tabs->setCurrentIndex(NewTab);
    SetScope(NewTab);
    RefreshList();
    ShowRecord();
}

void TAddBk::ListClick()
{
    QListWidgetItem *item = List->currentItem();
    if (!item || !Table4.Active())
        return;
    const std::uint32_t target = item->data(Qt::UserRole).value<quint32>();
    const bool appending = Table4.State() == xb::CursorState::Append;
    // The row clicked is already the current record, so nothing is stored or reloaded. While
    // appending that is the row with 0; otherwise the numbers must match, such as 7 and 7.
    if ((appending && target == 0) || (!appending && !Table4.Eof() && Table4.RecNo() == target))
        return;
    if (!PostPending()) {
        // The click has already moved the selection; rebuilding the list sets it by the cursor
        // again.
        RefreshList();
        return;
    }
    if (target != 0)
        Table4.Go(target);
    if (Table4.Eof())
        Table4.GoTop();
    RefreshList();
    ShowRecord();
}

void TAddBk::ShortcutExit()
{
    if (!Binding->HasRecord())
        return;
    // The name is checked on leaving the field: a bad one brings a message and the focus back, but
    // the text stays for correction.
    const std::string m = addbk::CheckShortcut(ui::FromQ(Shortcut->text()));
    if (m.empty())
        return;
    ShowErrorBox(m);
    Shortcut->setFocus();
}

void TAddBk::DeleteBtnClick()
{
    if (!Table4.Active())
        return;
    const bool appending = Table4.State() == xb::CursorState::Append;
    // A record being appended can be dropped even from an empty table, so the count matters only
    // otherwise.
    if (!appending && Table4.Count() == 0)
        return;
    const std::string q = addbk::DeleteQuestion(Table4.GetString("SHORTCUT"));
    if (ui::Dialogs().MessageBox(q, "Confirm", ui::MsgIcon::Question, ui::MsgButtons::YesNo,
                                 this) != ui::MsgResult::Yes)
        return;
    // A new record is not in the table yet, so cancelling it is enough. For a stored one, an edit
    // under way is given up before the delete, and if the cursor then stands past the end, the
    // last remaining record becomes current.
    if (appending) {
        Binding->Cancel();
    } else {
        if (Table4.State() == xb::CursorState::Edit)
            Table4.Cancel();
        Table4.Delete();
        if (Table4.Eof())
            Table4.GoBottom();
    }
    RefreshList();
    ShowRecord();
}

void TAddBk::BitBtn1Click()
{
    if (!Table4.Active() || !PostPending())
        return;
    {
        QSignalBlocker block(Tabs);
        // New records start from the unscoped first tab, so the range of the tab shown before does
        // not apply to them.
        Tabs->setCurrentIndex(0);
    }
    SetScope(0);
    if (!Table4.Flock())
        return;
    try {
        Table4.Append();
    } catch (const std::exception &) {
        // A failed append ends the command silently.
        Table4.Unlock();
        RefreshList();
        ShowRecord();
        return;
    }
    // The lock guarded the append only: other cursors may append again.
    Table4.Unlock();
    RefreshList();
    ShowRecord();
    // A new shortcut starts with the main account as its reply account.
    Binding->SetFieldText("DATE_TIME", MainAccount);
    Shortcut->setFocus();
}

void TAddBk::BitBtn2Click()
{
    if (!Table4.Active())
        return;
    if (Table4.State() != xb::CursorState::Append && Table4.Count() == 0)
        return;
    // Must be set before accept(), which runs done() within the call: done() clears it again when
    // the record cannot be stored and the dialog stays open.
    findMessages_ = true;
    accept();
}

void TAddBk::CancelBtnClick() { reject(); }

// Escape and the window's close button arrive here too. The input is cancelled first because
// QDialog::reject() goes on to done() and FormClose(), which would store it.
void TAddBk::reject()
{
    Guard([this] {
        if (Table4.Active()) {
            Binding->Cancel();
            SetScope(0);
        }
    });
    cancelled_ = true;
    QDialog::reject();
}

void TAddBk::BitBtn3Click() { ShowHelpTopic("The_Address_Book"); }

void TAddBk::done(int result)
{
    // Starts as true, so only a plain false from FormClose() can hold the dialog open, and only
    // after OK; a cancelled dialog closes in any case.
    bool closed = true;
    Guard([&] { closed = FormClose(); });
    if (!closed && result == QDialog::Accepted) {
        findMessages_ = false;
        return; // what was typed could not be stored: the dialog stays
    }
    QDialog::done(result);
}

// Stores pending input and removes the scope, yet leaves the cursor on the record the user had
// chosen. Returns false only when the input could not be stored.
bool TAddBk::FormClose()
{
    StoreFormPos(this, "Addbook");
    if (!Table4.Active())
        return true;
    // Taken before storing and changing scope, either of which may move the cursor. A record being
    // appended has no number yet, so here stays 0 and is read after the post.
    std::uint32_t here = 0;
    if (Table4.State() != xb::CursorState::Append && !Table4.Eof())
        here = Table4.RecNo();
    if (!PostPending())
        return false;
    if (here == 0 && !Table4.Eof())
        here = Table4.RecNo(); // the record just added
    SetScope(0);
    if (here != 0)
        Table4.Go(here);
    if (Table4.Eof())
        Table4.GoTop();
    {
        QSignalBlocker block(Tabs);
        Tabs->setCurrentIndex(0);
    }
    return true;
}
