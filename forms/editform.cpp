/*
 * Runs an editor window around one QPlainTextEdit: tool buttons, menu items and the pop-up lead to
 * the same slots, and the document's modified flag decides whether closing asks to save. LoadFile,
 * ClearText and a successful SaveTo clear that flag. FileName decides between saving in place and
 * asking for a name; callers set it before showing the window, because FormShow empties the editor
 * when there is no name. The editor holds line feeds, which become CR LF only on writing.
 */
#include "forms/editform.h"
#include "app/helpers.h"
#include "forms/editorlogic.h"
#include "forms/formutil.h"
#include "platform/os/filebytes.h"
#include "platform/os/paths.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/qtext.h"
#include "platform/ui/spelling.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QStatusBar>
#include <QStyle>
#include <QTextBlock>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

TEditForm *EditForm = nullptr;
// Shared by Find and Find Again; FormShow empties it, so a search text does not carry over from
// one showing to the next.
std::string LastSearchText;

TEditForm::TEditForm(QWidget *parent) : QDialog(parent)
{
    setObjectName("EditForm");
    setWindowTitle(editor::kCaption);
    Build();
}

TEditForm::~TEditForm() = default;

void TEditForm::Build()
{
    auto *top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);

    EditWindow = new QPlainTextEdit;
    EditWindow->setObjectName("EditWindow");
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setFamily("Courier");
    // Should the Courier family be missing, the hint asks Qt for another typewriter face, which
    // keeps columns aligned.
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSize(8);
    EditWindow->setFont(font);
    EditWindow->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab types a tab character instead of moving the focus.
    EditWindow->setTabChangesFocus(false);
    // Turns the editor's built-in menu into a signal, answered with PopupMenu1 further down.
    EditWindow->setContextMenuPolicy(Qt::CustomContextMenu);

    // Tool bar, left to right.
    Panel1 = new QToolBar;
    Panel1->setObjectName("Panel1");
    // Stores the new button in the member passed by reference and routes its click to fn. The
    // click handler captures this and fn by value, as it runs long after Build has returned.
    auto button = [&](QToolButton *&b, const char *name, const char *hint,
                      QStyle::StandardPixmap icon, void (TEditForm::*fn)()) {
        b = new QToolButton;
        b->setObjectName(name);
        b->setToolTip(hint);
        b->setText(hint);
        b->setIcon(style()->standardIcon(icon));
        // A button that took the focus would draw the keyboard away from the editor, and typing
        // could not go on after a click.
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QToolButton::clicked, this,
                [this, fn] { Guard([this, fn] { (this->*fn)(); }); });
        Panel1->addWidget(b);
    };
    button(SaveBtn, "SaveBtn", "Save", QStyle::SP_DialogSaveButton, &TEditForm::SaveBtnClick);
    button(SaveAsBtn, "SaveAsBtn", "Save as", QStyle::SP_DriveFDIcon, &TEditForm::SaveAsBtnClick);
    button(CutBtn, "CutBtn", "Cut", QStyle::SP_DialogDiscardButton, &TEditForm::CutBtnClick);
    button(CopyBtn, "CopyBtn", "Copy", QStyle::SP_FileDialogContentsView, &TEditForm::CopyBtnClick);
    button(PasteBtn, "PasteBtn", "Paste", QStyle::SP_DialogApplyButton, &TEditForm::PasteBtnClick);
    button(UndoBtn, "UndoBtn", "Undo", QStyle::SP_ArrowBack, &TEditForm::UndoBtnClick);
    button(RedoBtn, "RedoBtn", "Redo", QStyle::SP_ArrowForward, &TEditForm::RedoBtnClick);
    button(WWBtn, "WWBtn", "Word wrap", QStyle::SP_ToolBarHorizontalExtensionButton,
           &TEditForm::WWBtnClick);
    // A click toggles the button before the slot runs; SetWordWrap then sets the check mark from
    // wrap_, so the two agree.
    WWBtn->setCheckable(true);
    button(SearchBtn, "SearchBtn", "Search", QStyle::SP_FileDialogDetailedView,
           &TEditForm::SearchBtnClick);
    button(AgainBtn, "AgainBtn", "Search again", QStyle::SP_MediaSeekForward,
           &TEditForm::AgainBtnClick);
    button(SpellBtn, "SpellBtn", "Spell check", QStyle::SP_DialogHelpButton,
           &TEditForm::SpellBtnClick);
    button(ExitBtn, "ExitBtn", "Close", QStyle::SP_DialogCloseButton, &TEditForm::CloseBtnClick);

    // Menus.
    MainMenu1 = new QMenuBar;
    MainMenu1->setObjectName("MainMenu1");
    auto item = [&](QMenu *menu, const char *name, const char *text, const QKeySequence &keys,
                    void (TEditForm::*fn)()) {
        QAction *a = menu->addAction(text);
        a->setObjectName(name);
        if (!keys.isEmpty()) {
            a->setShortcut(keys);
            // The keys work wherever the focus is within this window.
            a->setShortcutContext(Qt::WindowShortcut);
        }
        connect(a, &QAction::triggered, this, [this, fn] { Guard([this, fn] { (this->*fn)(); }); });
        return a;
    };
    QMenu *file = MainMenu1->addMenu("&File");
    file->setObjectName("File1");
    item(file, "SaveFile1", "Save File", {}, &TEditForm::SaveBtnClick);
    item(file, "SaveFileAs1", "Save File As...", {}, &TEditForm::SaveAsBtnClick);
    item(file, "Exit1", "Exit", {}, &TEditForm::CloseBtnClick);
    QMenu *edit = MainMenu1->addMenu("&Edit");
    edit->setObjectName("Edit1");
    item(edit, "Undo1", "Undo", QKeySequence("Ctrl+Z"), &TEditForm::UndoBtnClick);
    item(edit, "Redo1", "Redo", QKeySequence("Shift+Ctrl+Z"), &TEditForm::RedoBtnClick);
    item(edit, "Cut1", "Cut", QKeySequence("Ctrl+X"), &TEditForm::CutBtnClick);
    item(edit, "Copy1", "Copy", QKeySequence("Ctrl+C"), &TEditForm::CopyBtnClick);
    item(edit, "Paste1", "Paste", QKeySequence("Ctrl+V"), &TEditForm::PasteBtnClick);
    W1 = item(edit, "W1", "Word Wrap", {}, &TEditForm::WWBtnClick);
    W1->setCheckable(true);
    // Matches the initial wrap_ and the wrap mode set above. setChecked does not emit triggered,
    // so no slot runs here.
    W1->setChecked(true);
    QMenu *tools = MainMenu1->addMenu("&Tools");
    tools->setObjectName("Tools1");
    item(tools, "CheckSpelling1", "Check Spelling", QKeySequence("Ctrl+S"),
         &TEditForm::SpellBtnClick);
    item(tools, "Find1", "Find", QKeySequence("Ctrl+F"), &TEditForm::SearchBtnClick);
    item(tools, "FindAgain1", "Find Again", QKeySequence("F3"), &TEditForm::AgainBtnClick);
    QAction *help = MainMenu1->addAction("&Help");
    help->setObjectName("H1");
    connect(help, &QAction::triggered, this, [this] { H1Click(); });

    // The pop-up of the editor (its shortcuts are those of the main menu).
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    // These items get no keys: the same sequence on two actions of one window is ambiguous to Qt,
    // which then triggers neither.
    Save2 = item(PopupMenu1, "Save2", "Save", {}, &TEditForm::SaveBtnClick);
    Save1 = item(PopupMenu1, "Save1", "Save As...", {}, &TEditForm::SaveAsBtnClick);
    item(PopupMenu1, "Cut2", "Cut", {}, &TEditForm::CutBtnClick);
    item(PopupMenu1, "Copy2", "Copy", {}, &TEditForm::CopyBtnClick);
    item(PopupMenu1, "Paste2", "Paste", {}, &TEditForm::PasteBtnClick);
    item(PopupMenu1, "Undo2", "Undo", {}, &TEditForm::UndoBtnClick);
    item(PopupMenu1, "Redo2", "Redo", {}, &TEditForm::RedoBtnClick);
    item(PopupMenu1, "Search2", "Search", {}, &TEditForm::SearchBtnClick);
    item(PopupMenu1, "Again2", "Search again...", {}, &TEditForm::AgainBtnClick);
    connect(EditWindow, &QPlainTextEdit::customContextMenuRequested, this,
            [this](const QPoint &p) { PopupMenu1->popup(EditWindow->mapToGlobal(p)); });

    StatusBar1 = new QStatusBar;
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(true);
    StatusLabel = new QLabel;
    StatusLabel->setObjectName("StatusLabel");
    StatusBar1->addWidget(StatusLabel, 1);

    // These four widgets were created without a parent; placing them in the layout makes the
    // dialog their owner.
    top->setMenuBar(MainMenu1);
    top->addWidget(Panel1);
    top->addWidget(EditWindow, 1);
    top->addWidget(StatusBar1);

    connect(EditWindow, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        const QTextCursor c = EditWindow->textCursor();
        EditWindowShowStatus(c.blockNumber() + 1, c.positionInBlock() + 1);
    });

    SpellDlg1 = new ui::SpellDialog(this);
    resize(640, 480);
}

// -------------------------------------------------------------- for callers

void TEditForm::LoadFile(const std::string &path)
{
    // The read comes first, so when it throws the editor still has its former text. FileName is
    // left to the caller.
    const std::string bytes = os::ReadFileBytes(os::ResolvePath(path));
    EditWindow->setPlainText(ui::ToQ(ui::CrLfToLf(bytes)));
    // A text just loaded must not count as changed, or closing would ask to save it.
    EditWindow->document()->setModified(false);
    EditWindow->moveCursor(QTextCursor::Start);
}

void TEditForm::SetSaveEnabled(bool on)
{
    SaveBtn->setEnabled(on);
    Save2->setEnabled(on);
}

void TEditForm::SetWordWrap(bool on)
{
    // The only place that changes wrap_, so the editor, the button and the menu item stay in step.
    // setChecked emits neither clicked nor triggered, so these updates do not lead back into
    // WWBtnClick.
    wrap_ = on;
    EditWindow->setLineWrapMode(on ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    WWBtn->setChecked(!on); // down while word wrap is off
    W1->setChecked(on);
}

void TEditForm::ClearText()
{
    EditWindow->clear();
    // An emptied editor has nothing to save; with the flag left set the next close would ask.
    EditWindow->document()->setModified(false);
}

std::string TEditForm::Text() const { return ui::FromQ(EditWindow->toPlainText()); }

std::string TEditForm::StatusText() const { return ui::FromQ(StatusLabel->text()); }

void TEditForm::SetStatus(const std::string &text) { StatusLabel->setText(ui::ToQ(text)); }

std::string TEditForm::ShownName(const std::string &path) const
{
    return ui::FromQ(ui::PathToQ(path));
}

// ---------------------------------------------------------- show and close

void TEditForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A spontaneous event, as when a minimised window is restored, must not run FormShow: with no
    // FileName it would wipe the text typed so far.
    if (!event->spontaneous())
        Guard([this] { FormShow(); });
}

void TEditForm::FormShow()
{
    RestoreFormPos(this, "Editor", true);
    LastSearchText.clear();
    if (FileName.empty())
        ClearText();
    // Comes after ClearText, because a cursor move caused by clearing writes line and column into
    // this same label.
    SetStatus(editor::StatusFor(FileName, ShownName(FileName)));
    // Wrap is only switched off here; for other kinds the current setting stands.
    if (editor::WrapOff(editor::KindOf(FileName)))
        SetWordWrap(false);
    EditWindow->setFocus();
}

void TEditForm::reject()
{
    // Escape closes through the same questions as the close box.
    close();
}

void TEditForm::closeEvent(QCloseEvent *event)
{
    // The question and the closing step go in as callbacks. done() then ends the modal showing;
    // reject() would not do, as it calls close() and would come back into this event.
    if (CloseThrough(
            event, [this](bool &can) { FormCloseQuery(can); }, [this] { FormClose(); }))
        QDialog::done(QDialog::Rejected);
}

void TEditForm::FormClose() { StoreFormPos(this, "Editor"); }

void TEditForm::FormCloseQuery(bool &CanClose)
{
    CanClose = true;
    // Covers a new text nobody has typed into as well: it closes without a question.
    if (!EditWindow->document()->isModified())
        return;
    if (!FileName.empty()) {
        switch (ui::Dialogs().MessageBox(editor::SaveQuestion(ShownName(FileName)), "Confirm",
                                         ui::MsgIcon::Question, ui::MsgButtons::YesNoCancel,
                                         this)) {
        case ui::MsgResult::Yes:
            if (!SaveTo(FileName)) {
                CanClose = false; // the text stays; the reason was shown
                return;
            }
            ClearText();
            return;
        // The window closes with the unsaved text still in it; the next LoadFile, or FormShow
        // without a FileName, replaces it.
        case ui::MsgResult::No: return;
        // Any answer other than Yes or No keeps the window open, so the text is not given up
        // without a clear choice.
        default: CanClose = false; return;
        }
    }
    switch (ui::Dialogs().MessageBox(editor::kSaveNewQuestion, "Confirm", ui::MsgIcon::Question,
                                     ui::MsgButtons::YesNoCancel, this)) {
    case ui::MsgResult::Yes:
        // A cancelled or failed save keeps the window open with its text.
        CanClose = RunSaveAs() == SaveResult::Saved;
        return;
    case ui::MsgResult::No: return;
    default: CanClose = false; return;
    }
}

// ------------------------------------------------------------------ saving

bool TEditForm::SaveTo(const std::string &path)
{
    try {
        // The text goes out with CR LF ends: "a\nb" is written as the four bytes a, CR, LF, b. An
        // exception other than EFileError passes on to the caller.
        os::WriteFileAtomically(os::ResolvePath(path), ui::LfToCrLf(Text()));
    } catch (const os::EFileError &e) {
        // The reason first: the error box shows only the start of a text.
        ShowErrorBox("Not saved (" + e.Reason + "): " + ShownName(path));
        return false;
    }
    // Reached only after the write succeeded; after a failure the flag stays as it was, so closing
    // a changed text asks again.
    EditWindow->document()->setModified(false);
    return true;
}

void TEditForm::SaveBtnClick()
{
    // SetSaveEnabled does not cover the File menu's item, so this can be called for a text without
    // a name; it then does nothing.
    if (FileName.empty())
        return;
    SaveTo(FileName);
}

TEditForm::SaveResult TEditForm::RunSaveAs()
{
    ui::FileDialogOptions o;
    o.Title = "Save as";
    o.InitialDir = DocDir;
    o.Filter = editor::kSaveFilter;
    o.FilterIndex = 1;
    o.OverwritePrompt = true;
    auto choice = ui::Dialogs().SaveFileAs(o);
    // Leaving here changes nothing: FileName, status and wrap are still those of the text before
    // the dialog.
    if (!choice || choice->FileName.empty())
        return SaveResult::Cancelled;
    // The chosen filter may change the extension. The question below is skipped when the name came
    // back unchanged, when it is the file already being edited, or when nothing exists under it.
    const std::string name = editor::NameForFilter(choice->FileName, choice->FilterIndex);
    // The dialog asked about the name typed; a changed extension may name
    // another file that exists.
    if (name != choice->FileName && name != FileName && os::PathExists(name) &&
        ui::Dialogs().MessageBox(editor::ReplaceQuestion(ShownName(name)), "Confirm",
                                 ui::MsgIcon::Question, ui::MsgButtons::YesNo,
                                 this) != ui::MsgResult::Yes)
        return SaveResult::Cancelled;
    FileName = name;
    SetStatus(editor::StatusFor(name, ShownName(name), choice->FilterIndex == 5));
    if (editor::WrapOff(editor::KindOf(name)))
        SetWordWrap(false);
    // Name, status and wrap are already those of the chosen file at this point, so after Failed
    // they stand while the modified flag has not been cleared.
    if (!SaveTo(name))
        return SaveResult::Failed;
    // The text now has a file behind it, so the save button and the pop-up item can write it in
    // place.
    SetSaveEnabled(true);
    return SaveResult::Saved;
}

// The result matters only to FormCloseQuery; here the window stays open whatever it is.
void TEditForm::SaveAsBtnClick() { RunSaveAs(); }

// Goes through closeEvent, so the button and the Exit item ask the same questions as the close
// box.
void TEditForm::CloseBtnClick() { close(); }

// ----------------------------------------------------------------- editing

void TEditForm::CutBtnClick() { EditWindow->cut(); }
void TEditForm::CopyBtnClick() { EditWindow->copy(); }
void TEditForm::PasteBtnClick() { EditWindow->paste(); }
void TEditForm::UndoBtnClick() { EditWindow->undo(); }
void TEditForm::RedoBtnClick() { EditWindow->redo(); }

// Flips wrap_ rather than reading a check mark, because the two marks are opposite: the button is
// down with wrap off, the menu item is ticked with wrap on.
void TEditForm::WWBtnClick() { SetWordWrap(!wrap_); }

void TEditForm::EditWindowShowStatus(int Line, int Column)
{
    // Replaces the file's status text from FormShow or RunSaveAs, since both use the one label; it
    // returns when either runs again.
    SetStatus(editor::LineColText(Line, EditWindow->document()->blockCount(), Column));
}

void TEditForm::H1Click() { ShowHelpTopic("FEATURES_AND_TIPS"); }

// ------------------------------------------------------------------ search

void TEditForm::SearchBtnClick() { SearchEditor(EditWindow, LastSearchText); }

void TEditForm::AgainBtnClick() { SearchEditorAgain(EditWindow, LastSearchText); }

// ------------------------------------------------------------------- spell

void TEditForm::SpellBtnClick()
{
    // Speller goes in as the pointer itself, which nothing in this class fills, so the helper can
    // open the checker on first use and later checks find it there. A prompt set from outside
    // takes precedence over the window's own dialog.
    SpellCheckEditor(EditWindow, Speller,
                     SpellPromptOverride ? *SpellPromptOverride
                                         : static_cast<ui::SpellPrompt &>(*SpellDlg1));
}
