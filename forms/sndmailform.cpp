/*
 * Runs the composer window on one record of the message table. FormShow loads the record into the
 * bound controls, the CC list and the attachment dialog; sending and saving a draft gather a
 * TComposition, write it to that record and post it. Both set MessageSent before close(), which
 * makes FormCloseQuery let the window go without a question; closing in any other way cancels the
 * edit. A chosen recipient can set the account, and the account can set the signature.
 */
#include "forms/sndmailform.h"

#include "app/compose.h"
#include "app/helpers.h"
#include "app/settings.h"
#include "forms/attachdlg.h"
#include "forms/cclist.h"
#include "forms/editorlogic.h"
#include "forms/formutil.h"
#include "forms/getpw.h"
#include "forms/sendwhen.h"
#include "forms/sndmaillogic.h"
#include "platform/os/clock.h"
#include "platform/os/paths.h"
#include "platform/os/registry.h"
#include "platform/text/ascii.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/qtext.h"
#include "platform/ui/recordbinding.h"
#include "platform/ui/spelling.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QStatusBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

TSndMailForm *SndMailForm = nullptr;
// Shared by Find and Find Again; being global, it keeps its value when the composer is closed.
std::string ComposerSearchText;
// Means stored rather than sent, as saving a draft sets it too. FormCloseQuery reads it to skip
// the abandon question, and FormShow resets it, so that the value left by the last message does
// not let the next one close unasked.
bool MessageSent = false;

namespace {

constexpr const char *kRecentKey = "\\Software\\Fenwhistle\\tarrow\\MRU Attachments";
constexpr const char *kWarningCaption = "Warning";

// A combo box that tells when its list is about to open.
class TDropDownCombo : public QComboBox {
public:
    using QComboBox::QComboBox;
    std::function<void()> OnDropDown;
    void showPopup() override
    {
        // Comes before the base call, so a handler that refills the list does so before the popup
        // shows it.
        if (OnDropDown)
            Guard(OnDropDown);
        QComboBox::showPopup();
    }
};

void SetComboText(QComboBox *box, const std::string &text)
{
    QSignalBlocker hold(box);
    box->setEditText(ui::ToQ(text));
}

// Replaces a combo box's list, keeping its text.
void SetComboItems(QComboBox *box, const std::vector<std::string> &items)
{
    QSignalBlocker hold(box);
    // clear() also empties the edit text, and the first item added to an empty box can become its
    // text; hence the text is saved here and put back last.
    const QString text = box->currentText();
    box->clear();
    for (const std::string &i : items)
        box->addItem(ui::ToQ(i));
    box->setEditText(text);
}

// The lines of a block as the editor shows them (the whole block when it
// is not laid out).
std::vector<std::pair<int, int>> ShownSpans(const QTextBlock &b)
{
    // Each pair is a start and a length within the block. There is at least one pair, also for an
    // empty block; the cursor handler in Build indexes the result without testing for that.
    std::vector<std::pair<int, int>> out;
    const QTextLayout *layout = b.layout();
    if (layout && layout->lineCount() > 0) {
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine l = layout->lineAt(i);
            out.emplace_back(l.textStart(), l.textLength());
        }
    } else {
        // The length of a block counts its closing separator, so "hello" has length 6 and gives
        // the single pair 0, 5.
        out.emplace_back(0, b.length() - 1);
    }
    return out;
}

} // namespace

TSndMailForm::TSndMailForm(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName("SndMailForm");
    setWindowTitle(kComposerCaption);
    // The title bar's help button: clicking it and then any control of the
    // window opens the help on sending messages.
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    setAcceptDrops(true);
    // FormCreate binds the controls that Build makes, so Build has to come first.
    Build();
    FormCreate();
}

TSndMailForm::~TSndMailForm()
{
    std::fill(PassPhrase.begin(), PassPhrase.end(), '\0');
    // The binding works on Table1, so it goes before the tables are closed.
    dSendmail.reset();
    CloseTables();
}

void TSndMailForm::Build()
{
    auto *top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName("ToolBar1");
    // Makes one tool button and stores it in the member passed as b. The connection keeps its own
    // copy of fn, since the parameter is gone once the lambda returns.
    auto button = [&](QToolButton *&b, const char *name, const char *hint,
                      QStyle::StandardPixmap icon, std::function<void()> fn) {
        b = new QToolButton(this);
        b->setObjectName(name);
        b->setToolTip(hint);
        b->setText(hint);
        b->setIcon(style()->standardIcon(icon));
        // A click leaves the focus where it was; PasteBtnClick needs this, as it finds its target
        // from the focused control.
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QToolButton::clicked, this, [fn] { Guard(fn); });
        ToolBar1->addWidget(b);
    };
    auto send = [this](TSendKind k) { return [this, k] { SendBtnClick(k); }; };
    button(SendBtn, "SendBtn", "Send message now", QStyle::SP_DialogYesButton,
           send(TSendKind::Now));
    button(SendNext, "SendNext", "Put message in Outgoing folder", QStyle::SP_ArrowDown,
           send(TSendKind::Next));
    button(HoldBtn, "HoldBtn", "Schedule delivery of message", QStyle::SP_BrowserReload,
           send(TSendKind::Later));
    button(DraftBtn, "DraftBtn", "Save as draft", QStyle::SP_DialogSaveButton,
           [this] { DraftBtnClick(); });
    button(AbortBtn, "AbortBtn", "Cancel message", QStyle::SP_DialogCancelButton,
           [this] { AbortBtnClick(); });
    ToolBar1->addSeparator();
    button(UndoBtn, "UndoBtn", "Undo", QStyle::SP_ArrowBack, [this] { EditWindow->undo(); });
    button(RedoBtn, "RedoBtn", "Redo", QStyle::SP_ArrowForward, [this] { EditWindow->redo(); });
    button(CutBtn, "CutBtn", "Cut", QStyle::SP_DialogDiscardButton, [this] { EditWindow->cut(); });
    button(CopyBtn, "CopyBtn", "Copy", QStyle::SP_FileDialogContentsView,
           [this] { EditWindow->copy(); });
    button(PasteBtn, "PasteBtn", "Paste", QStyle::SP_DialogApplyButton,
           [this] { PasteBtnClick(); });
    button(WWBtn, "WWBtn", "Word wrap", QStyle::SP_ToolBarHorizontalExtensionButton,
           [this] { WWBtnClick(); });
    WWBtn->setCheckable(true);
    button(SpellBtn, "SpellBtn", "Spell check", QStyle::SP_DialogHelpButton,
           [this] { SpellBtnClick(); });
    button(SearchBtn, "SearchBtn", "Search", QStyle::SP_FileDialogDetailedView,
           [this] { SearchBtnClick(); });
    button(AgainBtn, "AgainBtn", "Search again", QStyle::SP_MediaSeekForward,
           [this] { AgainBtnClick(); });
    ToolBar1->addSeparator();
    button(CCBtn, "CCBtn", "View CC/BCC List", QStyle::SP_FileDialogListView,
           [this] { CCBtnClick(); });
    button(AttachBtn, "AttachBtn", "Attach file", QStyle::SP_FileIcon,
           [this] { AttachBtnClick(); });
    button(SpeedButton4, "SpeedButton4", "Use Mailing List", QStyle::SP_DirIcon,
           [this] { SpeedButton4Click(); });
    button(Flame2Btn, "Flame2Btn", "", QStyle::SP_MessageBoxWarning, [this] { Flame2BtnClick(); });
    Flame2Btn->setToolTip(QString());
    Flame2Btn->setText("Postmaster");
    // A widget in a tool bar is shown and hidden through the action that addWidget made for it,
    // here the last one added. FormCreate shows it when a certain file exists in the program's
    // folder.
    Flame2Action = ToolBar1->actions().last();
    Flame2Action->setVisible(false);

    // Header panel.
    auto *header = new QWidget(this);
    header->setObjectName("HeaderPanel");
    auto *form = new QFormLayout(header);
    auto combo = [&](const char *name, bool editable) {
        auto *c = new TDropDownCombo(header);
        c->setObjectName(name);
        c->setEditable(editable);
        c->setInsertPolicy(QComboBox::NoInsert);
        return c;
    };
    ToBox = combo("ToBox", true);
    FromBox = combo("FromBox", true);
    FromBox->setMaxVisibleItems(16);
    SubjectBox = new QLineEdit(header);
    SubjectBox->setObjectName("SubjectBox");
    CCBox = combo("CCBox", true);
    auto *sig = combo("Sig", true);
    Sig = sig;
    auto *redoc = combo("ReDoc", true);
    ReDoc = redoc;
    ReDoc->setMaxVisibleItems(16);
    form->addRow("To:", ToBox);
    form->addRow("From:", FromBox);
    form->addRow("Subject:", SubjectBox);
    form->addRow("CC:", CCBox);
    auto *row = new QHBoxLayout;
    row->addWidget(Sig, 1);
    row->addWidget(new QLabel("Letter:", header));
    row->addWidget(ReDoc, 1);
    form->addRow("Signature:", row);
    sig->OnDropDown = [this] { SigDropDown(); };
    redoc->OnDropDown = [this] { ReDocDropDown(); };
    // activated comes when the user picks an entry, so refilling the list or calling SetReDocText
    // inserts no letter. It also comes when the same entry is picked again, which inserts that
    // letter once more.
    connect(ReDoc, &QComboBox::activated, this, [this] { Guard([this] { ReDocChange(); }); });
    // The focus of an editable box rests in its line edit, so both are watched; eventFilter
    // decides whether the box was really left.
    CCBox->lineEdit()->installEventFilter(this);
    CCBox->installEventFilter(this);

    EditWindow = new QPlainTextEdit(this);
    EditWindow->setObjectName("EditWindow");
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setFamily("Courier New");
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSize(9);
    EditWindow->setFont(font);
    EditWindow->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    EditWindow->setTabChangesFocus(false);
    EditWindow->setContextMenuPolicy(Qt::CustomContextMenu);
    // The editor refuses drops so that they go up to the window, whose dropEvent attaches the
    // files instead of putting their names into the text.
    EditWindow->setAcceptDrops(false);

    // Menus.
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName("MainMenu1");
    auto item = [&](QMenu *menu, const char *name, const char *text, const QKeySequence &keys,
                    std::function<void()> fn) {
        QAction *a = menu->addAction(text);
        a->setObjectName(name);
        if (!keys.isEmpty()) {
            a->setShortcut(keys);
            a->setShortcutContext(Qt::WindowShortcut);
        }
        connect(a, &QAction::triggered, this, [fn] { Guard(fn); });
        return a;
    };
    QMenu *file = MainMenu1->addMenu("&File");
    file->setObjectName("File1");
    SendNow1 = item(file, "SendNow1", "Send Message Now", {}, send(TSendKind::Now));
    SendNext1 = item(file, "SendNext1", "Send Message on Next Connect", {}, send(TSendKind::Next));
    SendLater1 = item(file, "SendLater1", "Send Message Later", {}, send(TSendKind::Later));
    SaveDraft1 = item(file, "SaveDraft1", "Save as Draft", {}, [this] { DraftBtnClick(); });
    item(file, "Cancel1", "Cancel", {}, [this] { AbortBtnClick(); });
    QMenu *edit = MainMenu1->addMenu("&Edit");
    edit->setObjectName("Edit1");
    item(edit, "Undo1", "Undo", QKeySequence("Ctrl+Z"), [this] { EditWindow->undo(); });
    item(edit, "Redo1", "Redo", QKeySequence("Shift+Ctrl+Z"), [this] { EditWindow->redo(); });
    item(edit, "Cut1", "Cut", QKeySequence("Ctrl+X"), [this] { EditWindow->cut(); });
    item(edit, "Copy1", "Copy", QKeySequence("Ctrl+C"), [this] { EditWindow->copy(); });
    item(edit, "Paste1", "Paste", QKeySequence("Ctrl+V"), [this] { PasteBtnClick(); });
    W1 = item(edit, "W1", "Word Wrap", {}, [this] { WWBtnClick(); });
    W1->setCheckable(true);
    W1->setChecked(true);
    QMenu *tools = MainMenu1->addMenu("&Tools");
    tools->setObjectName("Tools1");
    item(tools, "CheckSpelling1", "Check Spelling", QKeySequence("Ctrl+S"),
         [this] { SpellBtnClick(); });
    item(tools, "Find1", "Find", QKeySequence("Ctrl+F"), [this] { SearchBtnClick(); });
    item(tools, "FindAgain1", "Find Again", QKeySequence("F3"), [this] { AgainBtnClick(); });
    QMenu *message = MainMenu1->addMenu("&Message");
    message->setObjectName("Message1");
    item(message, "AddCC1", "Add CC / BCC Recipients", {}, [this] { CCBtnClick(); });
    AttachMenu = message->addMenu("Attach File(s)");
    AttachMenu->setObjectName("AttachFiles1");
    connect(AttachMenu, &QMenu::aboutToShow, this, [this] { RebuildRecentMenu(); });
    Encrypt1 = item(message, "Encrypt1", "Encrypt Message", {}, [this] { SecretBtnClick(); });
    QAction *help = MainMenu1->addAction("Help");
    help->setObjectName("Help1");
    connect(help, &QAction::triggered, this, [this] { HelpClick(); });
    // FormCreate has yet to load the recent files; this call gives Browse1 its first value, and
    // the menu is built again each time it opens.
    RebuildRecentMenu();

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    item(PopupMenu1, "Undo2", "Undo", {}, [this] { EditWindow->undo(); });
    item(PopupMenu1, "Redo2", "Redo", {}, [this] { EditWindow->redo(); });
    item(PopupMenu1, "Cut2", "Cut", {}, [this] { EditWindow->cut(); });
    item(PopupMenu1, "Copy2", "Copy", {}, [this] { EditWindow->copy(); });
    item(PopupMenu1, "Paste2", "Paste", {}, [this] { PasteBtnClick(); });
    item(PopupMenu1, "Search2", "Search", {}, [this] { SearchBtnClick(); });
    item(PopupMenu1, "Again2", "Search again...", {}, [this] { AgainBtnClick(); });
    connect(EditWindow, &QPlainTextEdit::customContextMenuRequested, this,
            [this](const QPoint &p) { PopupMenu1->popup(EditWindow->mapToGlobal(p)); });

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusLabel = new QLabel(StatusBar1);
    StatusLabel->setObjectName("StatusLabel");
    StatusBar1->addWidget(StatusLabel, 1);

    top->setMenuBar(MainMenu1);
    top->addWidget(ToolBar1);
    top->addWidget(header);
    top->addWidget(EditWindow, 1);
    top->addWidget(StatusBar1);

    connect(EditWindow, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        // Lines and columns as the editor shows them.
        const QTextCursor c = EditWindow->textCursor();
        const QTextDocument *doc = EditWindow->document();
        int line = 0, lines = 0, column = c.positionInBlock() + 1;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            const auto spans = ShownSpans(b);
            if (b == c.block()) {
                int i = 0;
                for (; i + 1 < int(spans.size()); ++i)
                    if (c.positionInBlock() < spans[i + 1].first)
                        break;
                line = lines + i + 1;
                column = c.positionInBlock() - spans[i].first + 1;
            }
            lines += int(spans.size());
        }
        EditWindowShowStatus(line, column);
        (void)lines;
    });

    SpellDlg1 = new ui::SpellDialog(this);
    resize(640, 520);
}

// ---------------------------------------------------------------- tables

void TSndMailForm::OpenTables()
{
    struct Open {
        xb::Cursor *cursor;
        const char *table;
        bool readOnly;
    } opens[] = {{&Table1, "maildata.dbf", false},
                 {&Table4, "addbook.dbf", true},
                 {&Table2, "acctdata.dbf", true}};
    // Tables already open are passed over, so this can be called again after an attempt that
    // failed halfway. The message table alone is opened for writing; the other two serve look-ups.
    // None is opened exclusively, so other cursors can have the same tables open.
    for (const Open &o : opens) {
        if (o.cursor->Active())
            continue;
        o.cursor->SetSystemProperty(1009, "");
        o.cursor->SetDatabaseName(DataDir);
        o.cursor->SetTableName(o.table);
        o.cursor->SetExclusive(false);
        o.cursor->SetReadOnly(o.readOnly);
        o.cursor->Open();
        if (o.cursor != &Table1 && o.cursor->OrderCount() >= 1)
            o.cursor->SetOrder(1);
    }
}

void TSndMailForm::CloseTables()
{
    for (xb::Cursor *c : {&Table1, &Table4, &Table2})
        if (c->Active()) {
            // An edit still pending is cancelled before the table closes. An error in that is
            // swallowed, so that this table and the ones after it still get closed.
            try {
                if (c->State() != xb::CursorState::Browse)
                    c->Cancel();
            } catch (const std::exception &) {
            }
            c->Close();
        }
}

// The result 0 stands for no record being composed, because the window is hidden or the table is
// closed. The cast lets this const method call RecNo on the cursor.
std::uint32_t TSndMailForm::EditingRecNo() const
{
    if (!isVisible() || !Table1.Active())
        return 0;
    return const_cast<xb::Cursor &>(Table1).RecNo();
}

void TSndMailForm::FormCreate()
{
    try {
        OpenTables();
    } catch (const std::exception &) {
        // Opened by the first compose command instead.
    }
    // Only recipient, account and subject pass through the binding. The CC and BCC lists, the
    // attachments and the signature are loaded by FormShow and gathered by Composition, so a new
    // field needs a place in one of these two ways.
    dSendmail = std::make_unique<ui::RecordBinding>(Table1, this);
    dSendmail->BindCombo(ToBox, "NAME");
    dSendmail->BindCombo(FromBox, "ACCOUNT");
    dSendmail->BindText(SubjectBox, "SUBJECT");
    dSendmail->OnError = [](const std::exception &e) { ShowErrorBox(e.what()); };
    connect(dSendmail.get(), &ui::RecordBinding::UserChanged, this, [this](QWidget *w) {
        Guard([&] {
            if (w == FromBox)
                FromBoxChange();
            else if (w == ToBox)
                ToBoxChange();
        });
    });
    Flame2Action->setVisible(os::PathExists(os::ResolvePath(AppDir + "fen.whistle")));
    LoadRecent();
}

// --------------------------------------------------------------- texts

std::string TSndMailForm::ToText() const { return ui::FromQ(ToBox->currentText()); }
std::string TSndMailForm::FromText() const { return ui::FromQ(FromBox->currentText()); }
std::string TSndMailForm::SubjectText() const { return ui::FromQ(SubjectBox->text()); }
std::string TSndMailForm::CCBoxText() const { return ui::FromQ(CCBox->currentText()); }
void TSndMailForm::SetCCBoxText(const std::string &text) { SetComboText(CCBox, text); }
void TSndMailForm::SetReDocText(const std::string &text) { SetComboText(ReDoc, text); }
std::string TSndMailForm::SigText() const { return ui::FromQ(Sig->currentText()); }
void TSndMailForm::SetSigText(const std::string &text) { SetComboText(Sig, text); }

void TSndMailForm::SetFromList(const std::vector<std::string> &accounts)
{
    SetComboItems(FromBox, accounts);
}

std::string TSndMailForm::Text() const { return ui::FromQ(EditWindow->toPlainText()); }

void TSndMailForm::SetText(const std::string &text) { EditWindow->setPlainText(ui::ToQ(text)); }

std::vector<std::string> TSndMailForm::ShownLines() const
{
    std::vector<std::string> out;
    const QTextDocument *doc = EditWindow->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const QString text = b.text();
        // Without word wrap a block is one line. With it, each line as broken on the screen
        // becomes its own entry, so the result depends on the width of the window.
        if (!wrap_) {
            out.push_back(ui::FromQ(text));
            continue;
        }
        for (const auto &[start, len] : ShownSpans(b))
            out.push_back(ui::FromQ(text.mid(start, len)));
    }
    // A text that ends with a line end has no empty last line.
    if (!out.empty() && out.back().empty() && doc->blockCount() > 1)
        out.pop_back();
    // So "abc" followed by a line end gives one line, while an empty text, which is a single
    // block, still gives one empty line.
    return out;
}

std::string TSndMailForm::StatusText() const { return ui::FromQ(StatusLabel->text()); }

// Gathers what the bound controls do not hold. CCList and AttachDlg must exist here: FormShow can
// do without them, sending and saving a draft cannot. Text carries the editor's text as typed,
// Shown the same text in the lines ShownLines gives.
TComposition TSndMailForm::Composition() const
{
    TComposition m;
    m.CC = CCList->CCLines();
    m.BCC = CCList->BCCLines();
    m.Attachments = AttachDlg->Lines();
    m.Signature = SigText();
    m.Encoding = AttachDlg->EncodingText();
    m.Text = Text();
    m.Shown = ShownLines();
    m.PassPhrase = PassPhrase;
    return m;
}

// ------------------------------------------------------- show and close

void TSndMailForm::showEvent(QShowEvent *event)
{
    // A spontaneous event, such as the window being restored after minimising, must not run
    // FormShow again: it would reload the record over what has been typed and drop the pass
    // phrase.
    if (!event->spontaneous())
        Guard([this] { FormShow(); });
    QWidget::showEvent(event);
}

void TSndMailForm::FormShow()
{
    closing_ = false;
    // The composer's dialogs exist for the whole run; a composer shown
    // without them (in a test of the main window) leaves them out.
    if (AttachDlg)
        AttachDlg->SetEncodingText(ReadAttachEncoding());
    RestoreFormPos(this, "SendMail", true);
    // Off-line, only sending at once is barred; the message can still be queued for the next
    // connection, scheduled or saved as a draft.
    SendBtn->setEnabled(!WorkOffLine);
    SendNow1->setEnabled(!WorkOffLine);
    MessageSent = false;
    DraftBtn->setEnabled(true);
    SaveDraft1->setEnabled(true);
    // Only the lists are replaced; a text put into either box before the window is shown stays.
    SetComboItems(ToBox, ShortcutList);
    SetComboItems(CCBox, ShortcutList);
    ForgetPassPhrase();
    // StartPassPhrase is good for one showing. It is cleared explicitly because a moved-from
    // string may still hold text, which would then pass to the next composition.
    PassPhrase = std::move(StartPassPhrase);
    StartPassPhrase.clear();
    if (!PassPhrase.empty()) {
        // Enciphered messages are not saved as drafts.
        DraftBtn->setEnabled(false);
        SaveDraft1->setEnabled(false);
    }
    dSendmail->Load();
    if (dSendmail->HasRecord() && CCList && AttachDlg) {
        CCList->SetCCLines(SplitLines(Table1.GetMemo("CC")));
        CCList->SetBCCLines(SplitLines(Table1.GetMemo("BCC")));
        AttachDlg->SetLines(SplitLines(Table1.GetMemo("ATTACHMENT")));
        SetSigText(txt::Trim(Table1.GetString("REPLYTO")));
    }
    // Comes after the record's own list has been set, so that the text of the CC box is added to
    // that list and not replaced by it.
    if (CCList && !CCBoxText().empty())
        CCList->AddCC(CCBoxText());
    if (ToText().empty())
        ToBox->setFocus();
    else
        EditWindow->setFocus();
}

void TSndMailForm::closeEvent(QCloseEvent *event)
{
    CloseThrough(
        event, [this](bool &can) { FormCloseQuery(can); }, [this] { FormClose(); });
}

void TSndMailForm::FormCloseQuery(bool &CanClose)
{
    CanClose = true;
    // The record has been posted by now, so there is neither a question to ask nor an edit to
    // cancel.
    if (MessageSent)
        return;
    if (!ToText().empty()) {
        ui::Dialogs().Beep(ui::BeepKind::Default);
        // The recipient alone decides whether this is asked. No keeps the window and its edit; any
        // other answer goes on to cancel the edit below.
        if (ui::Dialogs().MessageBox(kAbandonQuestion, kWarningCaption, ui::MsgIcon::Warning,
                                     ui::MsgButtons::YesNo, this) == ui::MsgResult::No) {
            CanClose = false;
            return;
        }
    }
    // An abandoned composition, also one without a recipient, leaves no
    // record in the middle of an edit (which would hold off the database
    // maintenance).
    dSendmail->Cancel();
    SetComboText(ToBox, "");
}

void TSndMailForm::FormClose()
{
    if (Opener == TComposeOpener::Forward || Opener == TComposeOpener::Redirect)
        LastForwardTo = ToText();
    // A failure to store the encoding is shown but does not stop the closing: the window position,
    // the pass phrase and ClosedHook still get their turn.
    try {
        if (AttachDlg)
            WriteAttachEncoding(AttachDlg->EncodingText());
    } catch (const std::exception &e) {
        ShowErrorBox(e.what());
    }
    StoreFormPos(this, "SendMail");
    // The CC box is not bound to the record, so it has to be emptied by hand; FormShow would add a
    // text left here to the CC list of the next message.
    SetCCBoxText("");
    ForgetPassPhrase();
    if (ClosedHook)
        ClosedHook();
}

void TSndMailForm::ForgetPassPhrase()
{
    // The characters are overwritten first because clear() only resets the length and need not
    // touch the buffer. The password dialog holds a text of its own, which is cleared as well.
    std::fill(PassPhrase.begin(), PassPhrase.end(), '\0');
    PassPhrase.clear();
    PassPhrase.shrink_to_fit();
    if (GetPw)
        GetPw->ClearPassword();
}

void TSndMailForm::AbortBtnClick() { close(); }

// ----------------------------------------------------------------- store

void TSndMailForm::MarkSource()
{
    if (!MarkSourceHook)
        return;
    // The hook gets 5 for a reply, 6 for a forward and 7 for a redirect; the other openers do not
    // call it. SendBtnClick and DraftBtnClick run this only when they go on to store the message,
    // so an abandoned reply leaves its source unmarked.
    switch (Opener) {
    case TComposeOpener::Redirect: MarkSourceHook(7); break;
    case TComposeOpener::Reply: MarkSourceHook(5); break;
    case TComposeOpener::Forward: MarkSourceHook(6); break;
    default: break;
    }
}

// All three kinds fill and post the record in the same way; Now and Next use the present time,
// Later the moment picked. The order matters. The date dialog comes first, so that cancelling it,
// or a date that cannot be read, leaves the record, the source message and the window as they
// were. SendNowHook comes after Post, so the record number it gets belongs to a stored record.
void TSndMailForm::SendBtnClick(TSendKind kind)
{
    if (!dSendmail->HasRecord())
        return;
    double t = os::CurrentClock().Now();
    if (kind == TSendKind::Later) {
        if (SendWhen->exec() != QDialog::Accepted)
            return;
        if (!SendWhen->Chosen(t)) {
            ShowErrorBox("Not a valid date and time: " + SendWhen->SendDateText + " " +
                         SendWhen->AtTimeText());
            return;
        }
    }
    MarkSource();
    const TComposition m = Composition();
    dSendmail->UpdateRecord();
    StoreSend(Table1, m, t, NetUserName);
    // The recent list takes up files when their message is sent or queued, not when they are
    // attached; files that can no longer be attached are left out.
    for (const std::string &a : m.Attachments)
        if (IsAttachableFile(a))
            AddRecent(RecentAttachments, a);
    SaveRecent();
    dSendmail->Post();
    const std::uint32_t recno = Table1.RecNo();
    if (kind == TSendKind::Now) {
        hide();
        if (SendNowHook)
            SendNowHook(recno);
    }
    // Has to come before close(), or FormCloseQuery would ask whether to abandon a message that is
    // already stored.
    MessageSent = true;
    close();
}

void TSndMailForm::DraftBtnClick()
{
    if (!dSendmail->HasRecord())
        return;
    MarkSource();
    const TComposition m = Composition();
    dSendmail->UpdateRecord();
    StoreDraft(Table1, m);
    dSendmail->Post();
    // As in SendBtnClick, this lets close() pass without the abandon question, although nothing
    // was sent.
    MessageSent = true;
    close();
}

void TSndMailForm::SecretBtnClick()
{
    GetPw->exec();
    // Taken before ForgetPassPhrase runs, as that also clears the password dialog. The draft
    // commands are then switched off, as FormShow does for a message that starts with a pass
    // phrase.
    std::string typed = GetPw->PasswordText();
    ForgetPassPhrase();
    PassPhrase = std::move(typed);
    DraftBtn->setEnabled(false);
    SaveDraft1->setEnabled(false);
}

// --------------------------------------------------------------- look-ups

void TSndMailForm::FromBoxChange()
{
    // When no signature is found for the account, the one in the box stays.
    if (auto sig = SignatureOf(Table2, FromText()))
        SetSigText(*sig);
}

void TSndMailForm::ToBoxChange()
{
    auto account = AccountForShortcut(Table4, FromText(), ToText(), MainAccount);
    if (!account)
        return;
    dSendmail->SetFieldText("ACCOUNT", FieldText(*account));
    // Called directly, so that the signature also follows an account set by the program and not
    // only one the user picks.
    FromBoxChange();
}

void TSndMailForm::SigDropDown()
{
    const QString text = Sig->currentText();
    SetComboItems(Sig, SignatureChoices(DocDir));
    Sig->setEditText(text);
}

void TSndMailForm::ReDocDropDown() { SetComboItems(ReDoc, LetterChoices(DocDir)); }

void TSndMailForm::ReDocChange()
{
    const std::string name = ui::FromQ(ReDoc->currentText());
    if (name == kNoDocument || name.empty())
        return;
    // Read before anything is changed: if reading throws, subject and text stay as they were.
    // After that the letter's name becomes the subject, but only where none has been entered.
    const std::string text = LetterText(DocDir, name);
    if (SubjectText().empty())
        dSendmail->SetFieldText("SUBJECT", FieldText(name));
    EditWindow->insertPlainText(ui::ToQ(text));
}

void TSndMailForm::CCBoxExit()
{
    // The text stays in the box after it has been taken into the list; FormClose empties it.
    const std::string text = CCBoxText();
    if (text.empty())
        return;
    CCList->SetCCLines(AddCCEntry(Table4, text, CCList->CCLines()));
}

bool TSndMailForm::event(QEvent *e)
{
    // In context-help mode a click on a control without help of its own
    // comes up to the window (the help request travels to the parents).
    if (e->type() == QEvent::QueryWhatsThis) {
        e->accept();
        return true;
    }
    if (e->type() == QEvent::WhatsThis) {
        e->accept();
        Guard([this] { HelpClick(); });
        return true;
    }
    return QWidget::event(e);
}

bool TSndMailForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut && (watched == CCBox || watched == CCBox->lineEdit())) {
        // Leaving the CC box (not into its own list).
        QWidget *now = QApplication::focusWidget();
        // Having no focused widget at all, as when another program comes to the front, counts as
        // leaving the box too.
        if (!now || (now != CCBox && !CCBox->isAncestorOf(now)))
            Guard([this] { CCBoxExit(); });
    }
    return QWidget::eventFilter(watched, event);
}

void TSndMailForm::SpeedButton4Click()
{
    ui::FileDialogOptions o;
    o.Title = "Open";
    o.InitialDir = DocDir;
    o.Filter = "Mailing Lists (*.lst)|*.lst|Text Files (*.txt)|*.txt|All Files (*.*)|*.*";
    o.FilterIndex = 1;
    const std::vector<std::string> chosen = ui::Dialogs().OpenFile(o);
    if (chosen.empty())
        return;
    // The recipient becomes the path of the list file itself, the first one if several were
    // chosen. A cancelled dialog gives an empty result and changes nothing.
    dSendmail->SetFieldText("NAME", FieldText(chosen.front()));
}

void TSndMailForm::Flame2BtnClick()
{
    if (ToText().find('@') == std::string::npos)
        return;
    const std::string copy = PostmasterCopy(Table1.GetString("NAME"));
    SetCCBoxText(copy);
    // Added only when the exact text is not on the list yet, so a second press makes no second
    // entry.
    std::vector<std::string> cc = CCList->CCLines();
    if (std::find(cc.begin(), cc.end(), copy) == cc.end())
        CCList->AddCC(copy);
}

// ------------------------------------------------------------ attachments

void TSndMailForm::AttachBtnClick() { AttachDlg->exec(); }

void TSndMailForm::CCBtnClick() { CCList->exec(); }

void TSndMailForm::DropFile1DropFile(const std::vector<std::string> &files)
{
    // Whatever IsAttachableFile refuses is passed over without a message, and the other files of
    // the same drop are still attached.
    for (const std::string &f : files)
        if (IsAttachableFile(f))
            AttachDlg->AddLine(f);
}

void TSndMailForm::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TSndMailForm::dropEvent(QDropEvent *event)
{
    const std::vector<std::string> files = DroppedFiles(event->mimeData());
    Guard([&] { DropFile1DropFile(files); });
    event->acceptProposedAction();
}

void TSndMailForm::MRUMRUItemClick(const std::string &FileName)
{
    // A file already attached is not added twice. One that is gone is reported and taken off the
    // recent list, which is stored at once so that the file is not offered again in the next run.
    if (AttachDlg->HasLine(FileName))
        return;
    if (IsAttachableFile(FileName)) {
        AttachDlg->AddLine(FileName);
        return;
    }
    ShowErrorBox(kNoLongerAvailable);
    RecentAttachments.erase(
        std::remove(RecentAttachments.begin(), RecentAttachments.end(), FileName),
        RecentAttachments.end());
    SaveRecent();
}

void TSndMailForm::LoadRecent()
{
    RecentAttachments.clear();
    const os::RegistryStore store = os::RegistryStore::ForUser();
    for (std::size_t i = 0; i < kRecentMax; ++i)
        if (auto v = store.Read(kRecentKey, std::to_string(i + 1)); v && !v->empty())
            RecentAttachments.push_back(*v);
}

void TSndMailForm::SaveRecent() const
{
    const os::RegistryStore store = os::RegistryStore::ForUser();
    // Places beyond the end of the list are removed. When the second of three files is dropped,
    // the third moves to "2"; were "3" left in the store, LoadRecent would read that file twice.
    for (std::size_t i = 0; i < kRecentMax; ++i) {
        const std::string name = std::to_string(i + 1);
        if (i < RecentAttachments.size())
            store.Write(kRecentKey, name, RecentAttachments[i]);
        else
            store.Remove(kRecentKey, name);
    }
}

void TSndMailForm::RebuildRecentMenu()
{
    // clear() deletes the menu's old actions, so Browse1 is set anew and a pointer kept from
    // before a rebuild must not be used.
    AttachMenu->clear();
    Browse1 = AttachMenu->addAction("Browse...");
    Browse1->setObjectName("Browse1");
    connect(Browse1, &QAction::triggered, this, [this] { Guard([this] { AttachBtnClick(); }); });
    if (!RecentAttachments.empty())
        AttachMenu->addSeparator();
    int i = 0;
    for (const std::string &p : RecentAttachments) {
        QAction *a = AttachMenu->addAction(QString("&%1 %2").arg(++i).arg(ui::PathToQ(p)));
        a->setObjectName(QString("Recent%1").arg(i));
        a->setData(ui::PathToQ(p));
        connect(a, &QAction::triggered, this, [this, a] {
            // A copy, because MRUMRUItemClick may erase the entry from RecentAttachments while it
            // works with the path.
            const std::string path = ui::PathFromQ(a->data().toString());
            Guard([&] { MRUMRUItemClick(path); });
        });
    }
}

// ------------------------------------------------------------------ editing

void TSndMailForm::PasteBtnClick() { PasteInto(QApplication::focusWidget()); }

void TSndMailForm::PasteInto(QWidget *focus)
{
    // True when the focus is on w itself or on something inside it, such as the line edit of a
    // combo box. Without a focused control it is false for each target, and nothing is pasted.
    auto within = [focus](QWidget *w) { return focus && (focus == w || w->isAncestorOf(focus)); };
    const std::string clip = ui::FromQ(QApplication::clipboard()->text());
    if (within(EditWindow)) {
        EditWindow->paste();
    } else if (within(CCBox)) {
        SetCCBoxText(clip);
    } else if (within(ToBox)) {
        // The line edit counts the caret in QString characters while PasteIntoTo works on a
        // std::string, so the position is converted to a byte offset.
        const int caret =
            ToBox->lineEdit()
                ? int(ui::ByteOffset(ToBox->currentText(), ToBox->lineEdit()->cursorPosition()))
                : 0;
        dSendmail->SetFieldText("NAME", FieldText(PasteIntoTo(ToText(), caret, clip)));
        ToBoxChange();
    } else if (within(SubjectBox)) {
        SubjectBox->paste();
        Q_EMIT SubjectBox->textEdited(SubjectBox->text());
    }
}

void TSndMailForm::SearchBtnClick() { SearchEditor(EditWindow, ComposerSearchText); }

void TSndMailForm::AgainBtnClick() { SearchEditorAgain(EditWindow, ComposerSearchText); }

void TSndMailForm::WWBtnClick()
{
    // Word wrap also affects what is stored, since ShownLines follows wrap_ and fills the Shown
    // part of the composition. Button and menu entry are both set because a click changes only the
    // one that was clicked.
    wrap_ = !wrap_;
    EditWindow->setLineWrapMode(wrap_ ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    WWBtn->setChecked(!wrap_); // down while word wrap is off
    W1->setChecked(wrap_);
}

void TSndMailForm::EditWindowShowStatus(int Line, int Column)
{
    int lines = 0;
    // The total is counted in shown lines, like the Line passed in, so a long wrapped paragraph
    // adds several to both.
    for (QTextBlock b = EditWindow->document()->begin(); b.isValid(); b = b.next())
        lines += int(ShownSpans(b).size());
    StatusLabel->setText(ui::ToQ(editor::LineColText(Line, lines, Column)));
}

void TSndMailForm::SpellBtnClick()
{
    // When SpellPromptOverride is set, it answers for the user in place of the dialog made in
    // Build.
    SpellCheckEditor(EditWindow, Speller,
                     SpellPromptOverride ? *SpellPromptOverride
                                         : static_cast<ui::SpellPrompt &>(*SpellDlg1));
}

void TSndMailForm::HelpClick() { ShowHelpTopic("Sending_Messages"); }
