/*
 * Builds the preferences window, moves settings between its controls and State, and edits the
 * colour rules in a grid over Table6. Each showing reads State afresh and paints it; a change that
 * affects other controls reads them back, lets the prefs functions adjust State and paints again.
 * The flags showing_ and gridSync_ mute the signals that such painting raises. A rule edit stays
 * pending in Table6, with its grid row in editRow_, until PostRule stores it or CancelRule drops
 * it. Accepting and rejecting both end in done, where FormClose settles the rule, closes the table
 * and writes the settings.
 */
#include "forms/preferences.h"
#include "app/helpers.h"
#include "forms/formutil.h"
#include "platform/text/utf8.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/qtext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

TPreferences *Preferences = nullptr;

namespace {

// Grid column c shows field kRuleColumns[c], whose value is cut to kRuleWidths[c]; both arrays
// must keep the order of the grid's headers.
const char *const kRuleColumns[3] = {"CFIELD", "CCONTAINS", "CCOLOR"};
const int kRuleWidths[3] = {7, 32, 12};

QSpinBox *Spin(const char *name)
{
    auto *s = Named(new QSpinBox, name);
    // A setting outside this range is pulled to the nearest end when shown, and ReadControls then
    // takes the pulled value: 2000 becomes 1440.
    s->setRange(0, 1440);
    return s;
}

// Editors of the colour grid: drop-down lists for the field and the colour,
// a text of at most 32 characters for what to look for.
class RuleDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &,
                          const QModelIndex &index) const override
    {
        if (index.column() == 1) {
            auto *e = new QLineEdit(parent);
            e->setMaxLength(kRuleWidths[1]);
            return e;
        }
        auto *box = new QComboBox(parent);
        if (index.column() == 0)
            for (const char *f : prefs::kRuleFields)
                box->addItem(f);
        else
            for (const char *c : prefs::kColorNames)
                box->addItem(c);
        return box;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        const QString v = index.data(Qt::EditRole).toString();
        // A value missing from the list, such as the empty text of a new rule, gives -1 from
        // findText; max turns that into 0, so the first entry is preselected.
        if (auto *box = qobject_cast<QComboBox *>(editor))
            box->setCurrentIndex(std::max(0, box->findText(v)));
        else
            static_cast<QLineEdit *>(editor)->setText(v);
    }
    // The item's new text raises cellChanged, and GridCellChanged carries it on to Table6; the
    // delegate itself does not touch the table.
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override
    {
        if (auto *box = qobject_cast<QComboBox *>(editor))
            model->setData(index, box->currentText(), Qt::EditRole);
        else
            model->setData(index, static_cast<QLineEdit *>(editor)->text(), Qt::EditRole);
    }
};

void SetItems(QComboBox *box, const std::vector<std::string> &items, const std::string &text)
{
    box->clear();
    for (const std::string &i : items)
        box->addItem(ui::ToQ(i));
    // Adding to an empty box selects the first entry by itself, so the index is set even when text
    // is not found: -1 leaves the box blank, and ReadControls then reads an empty string.
    box->setCurrentIndex(box->findText(ui::ToQ(text), Qt::MatchExactly));
}

} // namespace

TPreferences::TPreferences(QWidget *parent)
    : QDialog(parent), Ras(std::make_unique<os::SystemDialUp>())
{
    setObjectName("Preferences");
    setWindowTitle("Tarrow Preferences");
    Build();
}

TPreferences::~TPreferences()
{
    // An exception leaving a destructor would end the program, so a failing Close is swallowed.
    try {
        if (Table6.Active())
            Table6.Close();
    } catch (...) {
    }
}

void TPreferences::Build()
{
    auto *top = new QVBoxLayout(this);
    PageControl1 = Named(new QTabWidget, "PageControl1");
    top->addWidget(PageControl1, 1);

    TabSheet1 = Named(new QWidget, "TabSheet1");
    {
        auto *v = new QVBoxLayout(TabSheet1);
        auto *g = new QGroupBox("Automatic Mail Session Operations");
        auto *gv = new QVBoxLayout(g);
        CheckMail = Named(new QCheckBox("Auto connect to check and send mail every"), "CheckMail");
        CheckFreq = Spin("CheckFreq");
        gv->addWidget(Row({CheckMail, CheckFreq, new QLabel("minutes.")}));
        QuickConnectBox =
            Named(new QCheckBox("Auto connect/disconnect for manually initiated mail sessions"),
                  "QuickConnectBox");
        CheckLaunch =
            Named(new QCheckBox("Initiate a new mail session immediately on program start up"),
                  "CheckLaunch");
        OffLine = Named(new QCheckBox("Always read and compose new mail \"off-line\""), "OffLine");
        for (QCheckBox *b : {QuickConnectBox, CheckLaunch, OffLine})
            gv->addWidget(b);
        v->addWidget(g);

        auto *c = new QGroupBox("Connection Options");
        auto *f = new QFormLayout(c);
        ConnectType = Named(new QComboBox, "ConnectType");
        Service = Named(new QComboBox, "Service");
        AltService = Named(new QComboBox, "AltService");
        ServiceLabel = Named(new QLabel("Preferred Connection:"), "ServiceLabel");
        AltServiceLabel = Named(new QLabel("Alternate Connection:"), "AltServiceLabel");
        f->addRow("Connection Type:", ConnectType);
        f->addRow(ServiceLabel, Service);
        f->addRow(AltServiceLabel, AltService);
        v->addWidget(c);
        v->addStretch();
    }
    PageControl1->addTab(TabSheet1, "Connecting");

    TabSheet2 = Named(new QWidget, "TabSheet2");
    {
        auto *v = new QVBoxLayout(TabSheet2);
        auto *g = new QGroupBox("Misc");
        auto *gv = new QVBoxLayout(g);
        PackData = Named(new QCheckBox("Compact database every"), "PackData");
        PackFreq = Spin("PackFreq");
        gv->addWidget(Row({PackData, PackFreq, new QLabel("days automatically")}));
        EmptyTrash = Named(new QCheckBox("Empty trash every"), "EmptyTrash");
        TrashFreq = Spin("TrashFreq");
        gv->addWidget(Row({EmptyTrash, TrashFreq, new QLabel("days automatically")}));
        QuoteMsg = Named(new QCheckBox("Quote original message in replies"), "QuoteMsg");
        UseKillList =
            Named(new QCheckBox("Use kill lists to reject unwanted e-mail"), "UseKillList");
        NistBox = Named(new QCheckBox("Update system time to NIST standard daily"), "NistBox");
        KillXBox =
            Named(new QCheckBox("Check headers and subject for kill list phrases"), "KillXBox");
        for (QCheckBox *b : {QuoteMsg, UseKillList, NistBox, KillXBox})
            gv->addWidget(b);
        v->addWidget(g);
        auto *n = new QGroupBox("Notification");
        auto *nv = new QVBoxLayout(n);
        nv->addWidget(new QLabel("Sound to play when new mail arrives"));
        WAVFile = Named(new QLineEdit, "WAVFile");
        SpeedButton2 = Named(new QToolButton, "SpeedButton2");
        SpeedButton2->setText("...");
        auto *h = new QHBoxLayout;
        h->addWidget(WAVFile);
        h->addWidget(SpeedButton2);
        nv->addLayout(h);
        v->addWidget(n);
        v->addStretch();
    }
    PageControl1->addTab(TabSheet2, "Additional Settings");

    TabSheet3 = Named(new QWidget, "TabSheet3");
    {
        auto *v = new QVBoxLayout(TabSheet3);
        DBGrid1 = Named(new QTableWidget(0, 3), "DBGrid1");
        DBGrid1->setHorizontalHeaderLabels({"If field", "Contains the text", "Set color to"});
        DBGrid1->verticalHeader()->hide();
        DBGrid1->horizontalHeader()->setStretchLastSection(true);
        DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
        DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
        DBGrid1->setItemDelegate(new RuleDelegate(DBGrid1));
        v->addWidget(DBGrid1, 1);
        auto *h = new QHBoxLayout;
        BitBtn1 = Named(new QPushButton("New"), "BitBtn1");
        BitBtn1->setToolTip("Add New Filter");
        DeleteBtn = Named(new QPushButton("Delete"), "DeleteBtn");
        DeleteBtn->setToolTip("Delect Filter");
        for (QPushButton *b : {BitBtn1, DeleteBtn}) {
            // A focused auto-default button would take Enter away from OK, the dialog's default.
            b->setAutoDefault(false);
            h->addWidget(b);
        }
        h->addStretch();
        v->addLayout(h);
    }
    PageControl1->addTab(TabSheet3, "Message Display");

    auto *bar = new QHBoxLayout;
    bar->addStretch();
    OKBtn = Named(new QPushButton("OK"), "OKBtn");
    CancelBtn = Named(new QPushButton("Cancel"), "CancelBtn");
    HelpBtn = Named(new QPushButton("Help"), "HelpBtn");
    OKBtn->setDefault(true);
    CancelBtn->setAutoDefault(false);
    HelpBtn->setAutoDefault(false);
    // A click on Cancel or Help thus leaves the focus in an open cell editor, which would commit
    // its text on losing it.
    CancelBtn->setFocusPolicy(Qt::NoFocus);
    HelpBtn->setFocusPolicy(Qt::NoFocus);
    for (QPushButton *b : {OKBtn, CancelBtn, HelpBtn})
        bar->addWidget(b);
    top->addLayout(bar);

    // activated is raised only by the user's choice, unlike toggled below, so filling the box in
    // ShowState does not come back here.
    connect(ConnectType, &QComboBox::activated, this,
            [this] { Guard([this] { ConnectTypeChange(); }); });
    // toggled fires for setChecked too. Without the showing_ test, ShowState would be taken for a
    // click: ticking QuickConnectBox with a connection type above 0 would turn off-line work on
    // and start another ShowState inside the first.
    auto clicked = [this](QCheckBox *b, void (TPreferences::*fn)()) {
        connect(b, &QCheckBox::toggled, this, [this, fn] {
            if (!showing_)
                Guard([this, fn] { (this->*fn)(); });
        });
    };
    clicked(QuickConnectBox, &TPreferences::QuickConnectBoxClick);
    clicked(UseKillList, &TPreferences::UseKillListClick);
    clicked(KillXBox, &TPreferences::KillXBoxClick);
    clicked(NistBox, &TPreferences::NistBoxClick);
    connect(SpeedButton2, &QToolButton::clicked, this,
            [this] { Guard([this] { SpeedButton2Click(); }); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { Guard([this] { BitBtn1Click(); }); });
    connect(DeleteBtn, &QPushButton::clicked, this,
            [this] { Guard([this] { DeleteBtnClick(); }); });
    connect(OKBtn, &QPushButton::clicked, this, [this] { Guard([this] { OKBtnClick(); }); });
    connect(CancelBtn, &QPushButton::clicked, this,
            [this] { Guard([this] { CancelBtnClick(); }); });
    connect(HelpBtn, &QPushButton::clicked, this, [this] { HelpBtnClick(); });
    connect(DBGrid1, &QTableWidget::cellChanged, this, [this](int row, int column) {
        if (!gridSync_)
            Guard([&] { GridCellChanged(row, column); });
    });
    connect(DBGrid1, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int previousRow, int) {
                // Moves within one row keep the rule pending, so its three fields are stored
                // together.
                if (!gridSync_ && row != previousRow)
                    Guard([&] { GridRowChanged(row); });
            });
}

// ------------------------------------------------------------------ settings

void TPreferences::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window
    // returns; reloading then would throw away unsaved input.
    if (!event->spontaneous())
        Guard([this] { FormShow(); });
}

void TPreferences::FormShow()
{
    RestoreFormPos(this, "Prefs");
    State = prefs::ReadForShow(*Ras);
    PageControl1->setCurrentWidget(TabSheet1);
    ShowState();
    // Rows appear only if OpenColorTable has run since the last closing, because FormClose closes
    // Table6.
    LoadGrid();
}

void TPreferences::ShowState()
{
    showing_ = true;
    const prefs::PrefsState &s = State;
    ConnectType->clear();
    for (const std::string &t : s.ConnectTypes)
        ConnectType->addItem(ui::ToQ(t));
    ConnectType->setCurrentIndex(s.ConnectTypeIndex);
    SetItems(Service, s.ServiceItems, s.ServiceText);
    SetItems(AltService, s.AltServiceItems, s.AltServiceText);
    Service->setEnabled(s.ServiceEnabled);
    ServiceLabel->setEnabled(s.ServiceEnabled);
    AltService->setEnabled(s.AltServiceEnabled);
    AltServiceLabel->setEnabled(s.AltServiceEnabled);
    QuickConnectBox->setChecked(s.QuickConnect);
    QuickConnectBox->setEnabled(s.QuickConnectEnabled);
    OffLine->setChecked(s.OffLine);
    OffLine->setEnabled(s.OffLineEnabled);
    CheckMail->setChecked(s.CheckMail);
    CheckFreq->setValue(s.CheckFreq);
    CheckLaunch->setChecked(s.CheckLaunch);
    WAVFile->setText(ui::PathToQ(s.WAVFile));
    QuoteMsg->setChecked(s.QuoteMsg);
    PackData->setChecked(s.PackData);
    PackFreq->setValue(s.PackFreq);
    EmptyTrash->setChecked(s.EmptyTrash);
    TrashFreq->setValue(s.TrashFreq);
    NistBox->setChecked(s.Nist);
    UseKillList->setChecked(s.UseKillList);
    KillXBox->setChecked(s.KillX);
    KillXBox->setEnabled(s.KillXEnabled);
    showing_ = false;
}

// The NIST box and the two kill-list boxes are left out because their click handlers have already
// put them into State.
void TPreferences::ReadControls()
{
    prefs::PrefsState &s = State;
    s.ConnectTypeIndex = ConnectType->currentIndex();
    s.ServiceText = ui::FromQ(Service->currentText());
    s.AltServiceText = ui::FromQ(AltService->currentText());
    s.QuickConnect = QuickConnectBox->isChecked();
    s.OffLine = OffLine->isChecked();
    s.CheckMail = CheckMail->isChecked();
    s.CheckFreq = CheckFreq->value();
    s.CheckLaunch = CheckLaunch->isChecked();
    s.WAVFile = ui::PathFromQ(WAVFile->text());
    s.QuoteMsg = QuoteMsg->isChecked();
    s.PackData = PackData->isChecked();
    s.PackFreq = PackFreq->value();
    s.EmptyTrash = EmptyTrash->isChecked();
    s.TrashFreq = TrashFreq->value();
}

void TPreferences::ConnectTypeChange()
{
    // ShowState repaints the settings from State, so input not yet collected there would be lost.
    ReadControls();
    prefs::ChangeConnectType(State, ConnectType->currentIndex());
    ShowState();
}

void TPreferences::QuickConnectBoxClick()
{
    ReadControls();
    prefs::ClickQuickConnect(State, QuickConnectBox->isChecked());
    ShowState();
}

void TPreferences::UseKillListClick()
{
    prefs::ClickUseKillList(State, UseKillList->isChecked());
    KillXBox->setEnabled(State.KillXEnabled);
}

void TPreferences::KillXBoxClick() { prefs::ClickKillX(State, KillXBox->isChecked()); }

void TPreferences::NistBoxClick() { prefs::ClickNist(State, NistBox->isChecked()); }

void TPreferences::SpeedButton2Click()
{
    ui::FileDialogOptions o;
    o.Title = "Open";
    o.Filter = "WAV Files|*.wav";
    o.DefaultExt = "wav";
    const std::vector<std::string> chosen = ui::Dialogs().OpenFile(o);
    if (!chosen.empty())
        WAVFile->setText(ui::PathToQ(chosen.front()));
}

void TPreferences::OKBtnClick()
{
    // If the pending rule cannot be stored, PostRule has shown the error and the dialog stays
    // open.
    if (PostRule())
        accept();
}

void TPreferences::CancelBtnClick() { reject(); }

void TPreferences::reject()
{
    // FormClose, reached through QDialog::reject and done, would store a pending rule, so the rule
    // has to be dropped before that. The settings are written all the same. Escape and the
    // window's close button come through here as well.
    Guard([this] { CancelRule(); });
    QDialog::reject();
}

void TPreferences::HelpBtnClick() { ShowHelpTopic("Setting_Preferences"); }

void TPreferences::done(int result)
{
    Guard([this] { FormClose(); });
    QDialog::done(result);
}

void TPreferences::FormClose()
{
    // The colour rules first.
    if (Table6.Active()) {
        PostRule();
        // Whatever edit PostRule leaves open is given up here, since the dialog closes regardless.
        if (Table6.State() != xb::CursorState::Browse)
            Table6.Cancel();
        Table6.Close();
    }
    // Then the position and every setting.
    StoreFormPos(this, "Prefs");
    // Spin boxes and several check boxes have no handler, so their last values must be collected
    // before the write.
    ReadControls();
    prefs::WriteOnClose(State);
}

// -------------------------------------------------------------- colour rules

bool TPreferences::OpenColorTable()
{
    const int page = PageControl1->indexOf(TabSheet3);
    try {
        if (!Table6.Active()) {
            Table6.SetDatabaseName(DataDir);
            Table6.SetTableName("colorflt.dbf");
            Table6.SetExclusive(false);
            Table6.Open();
        }
        // Needed on each success, since an earlier failure may have left the page disabled.
        PageControl1->setTabEnabled(page, true);
        return true;
    } catch (const std::exception &) {
        PageControl1->setTabEnabled(page, false);
        gridSync_ = true;
        DBGrid1->setRowCount(0);
        gridSync_ = false;
        return false;
    }
}

// Column 0 carries the record number in its user role. xBase numbers start at 1, so 0 marks a row
// that is not stored yet, or one without an item.
std::uint32_t TPreferences::RowRecNo(int row) const
{
    const QTableWidgetItem *it = DBGrid1->item(row, 0);
    return it ? it->data(Qt::UserRole).value<quint32>() : 0;
}

// Replaces the rows in table order. editRow_ is cleared because an old row number means nothing
// afterwards. The loop leaves the cursor past the last record, so a later edit has to go to its
// own record first.
void TPreferences::LoadGrid()
{
    gridSync_ = true;
    DBGrid1->setRowCount(0);
    editRow_ = -1;
    appendTouched_ = false;
    if (Table6.Active()) {
        for (Table6.GoTop(); !Table6.Eof(); Table6.Skip()) {
            const int row = DBGrid1->rowCount();
            DBGrid1->insertRow(row);
            for (int c = 0; c < 3; ++c)
                DBGrid1->setItem(row, c,
                                 new QTableWidgetItem(ui::ToQ(Table6.GetString(kRuleColumns[c]))));
            DBGrid1->item(row, 0)->setData(Qt::UserRole,
                                           QVariant::fromValue<quint32>(Table6.RecNo()));
        }
    }
    gridSync_ = false;
}

// A different row means the user has left the rule, which stores it; if that fails, the grid is
// rebuilt from the table.
void TPreferences::GridRowChanged(int row)
{
    if (editRow_ >= 0 && row != editRow_ && !PostRule())
        LoadGrid();
}

// Turns an edited cell into a field of the pending record. Say row 2 holds record 7 and nothing is
// pending: its first change goes to record 7, opens the edit and replaces the field, and editRow_
// becomes 2. A second change in that row finds the edit open and only replaces another field. A
// change in another row first stores row 2.
void TPreferences::GridCellChanged(int row, int column)
{
    if (!Table6.Active() || column < 0 || column > 2)
        return;
    if (editRow_ != row && !PostRule()) {
        LoadGrid();
        return;
    }
    const std::uint32_t recno = RowRecNo(row);
    if (recno != 0 && Table6.State() == xb::CursorState::Browse) {
        Table6.Go(recno);
        Table6.Edit();
    } else if (recno == 0 && Table6.State() != xb::CursorState::Append) {
        // A row without a record number can be filled only while its append is open.
        return;
    }
    const QTableWidgetItem *it = DBGrid1->item(row, column);
    std::string value = ui::FromQ(it ? it->text() : QString());
    // The grid's editor limits the text column alone, so each value is cut here to its own field:
    // 7, 32 or 12.
    value = txt::CutText(value, std::size_t(kRuleWidths[column]));
    Table6.Replace(kRuleColumns[column], xb::xbCharacter, value);
    editRow_ = row;
    // From now on PostRule stores the appended rule instead of discarding it.
    if (recno == 0)
        appendTouched_ = true;
}

// False means the cursor threw: the error has been shown and editRow_ stays set, so that OK, New
// and Delete can stop before leaving the rule. With no rule pending the result is true at once.
bool TPreferences::PostRule()
{
    if (!Table6.Active() || editRow_ < 0)
        return true;
    try {
        if (Table6.State() == xb::CursorState::Append && !appendTouched_) {
            // An added rule left empty is not stored.
            Table6.Cancel();
            // Removing the current row moves the grid's current cell, which would call PostRule
            // again through GridRowChanged while editRow_ is still set.
            gridSync_ = true;
            DBGrid1->removeRow(editRow_);
            gridSync_ = false;
        } else if (Table6.State() != xb::CursorState::Browse) {
            const bool appended = Table6.State() == xb::CursorState::Append;
            Table6.Post();
            if (appended && DBGrid1->item(editRow_, 0))
                DBGrid1->item(editRow_, 0)
                    ->setData(Qt::UserRole, QVariant::fromValue<quint32>(Table6.RecNo()));
        }
    } catch (const std::exception &e) {
        ShowErrorBox(e.what());
        return false;
    }
    editRow_ = -1;
    appendTouched_ = false;
    return true;
}

void TPreferences::CancelRule()
{
    if (!Table6.Active() || editRow_ < 0)
        return;
    Table6.Cancel();
    // Brings back the stored texts, or drops the appended row, and clears editRow_.
    LoadGrid();
}

void TPreferences::BitBtn1Click()
{
    // PostRule first removes an added rule that is still empty, so pressing New twice leaves one
    // blank row, not two.
    if (!Table6.Active() || !PostRule())
        return;
    if (!prefs::CanAddColorRule(Table6)) {
        ShowErrorBox(prefs::kTooManyRules);
        return;
    }
    Table6.Append();
    // Under gridSync_ the blank items do not reach GridCellChanged, where they would mark the new
    // rule as touched.
    gridSync_ = true;
    const int row = DBGrid1->rowCount();
    DBGrid1->insertRow(row);
    for (int c = 0; c < 3; ++c)
        DBGrid1->setItem(row, c, new QTableWidgetItem);
    DBGrid1->item(row, 0)->setData(Qt::UserRole, QVariant::fromValue<quint32>(0));
    DBGrid1->setCurrentCell(row, 0);
    gridSync_ = false;
    editRow_ = row;
    appendTouched_ = false;
}

void TPreferences::DeleteBtnClick()
{
    if (!Table6.Active())
        return;
    const int row = DBGrid1->currentRow();
    if (row < 0 || row >= DBGrid1->rowCount())
        return;
    // An appended row has no record to delete yet; cancelling the append removes it.
    if (row == editRow_ && Table6.State() == xb::CursorState::Append) {
        CancelRule();
        return;
    }
    // Taken before PostRule, which can change the grid's rows.
    const std::uint32_t recno = RowRecNo(row);
    if (!PostRule())
        return;
    Table6.Go(recno);
    if (!Table6.Eof())
        Table6.Delete();
    LoadGrid();
}
