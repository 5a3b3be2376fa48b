// The text editor: the modal window in which the user edits letters
// ("*.trw"), signatures ("*.sig"), mailing lists ("*.lst") and other text
// files. The status line tells the kind of file; signatures and lists are
// edited without word wrap. Files are read and written as bytes with CR LF
// line ends, through a temporary file renamed into place; a save that
// fails keeps the text and says why.
//
// The callers (File | New, File | Open, the recent files) set FileName,
// load the file (LoadFile), enable saving (SetSaveEnabled) and show the
// window modally. The window is created once and lives for the whole run.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QStatusBar;
class QToolBar;
class QToolButton;

namespace ui {
class SpellChecker;
class SpellDialog;
class SpellPrompt;
} // namespace ui

// The text of the last search.
extern std::string LastSearchText;

class TEditForm : public QDialog {
    Q_OBJECT
public:
    explicit TEditForm(QWidget *parent = nullptr);
    ~TEditForm() override;

    // ---- for the callers
    std::string FileName; // bytes as the system names the file; empty for a new text
    // Loads the file into the editor; throws EInOutError when it cannot be read.
    void LoadFile(const std::string &path);
    // The save button and the pop-up's save item.
    void SetSaveEnabled(bool on);
    void SetWordWrap(bool on);
    bool WordWrap() const { return wrap_; }
    void ClearText();
    // The editor's text as bytes (line feeds).
    std::string Text() const;
    std::string StatusText() const;

    // The spell checker (opened with the English dictionary and the user
    // dictionary "USERDCT.TXT" in the program folder on first use) and who
    // answers about each word (the dialog, unless a test sets another).
    std::unique_ptr<ui::SpellChecker> Speller;
    ui::SpellPrompt *SpellPromptOverride = nullptr;

    // ---- controls
    QPlainTextEdit *EditWindow = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    QLabel *StatusLabel = nullptr;
    QToolBar *Panel1 = nullptr;
    QToolButton *SaveBtn = nullptr, *SaveAsBtn = nullptr, *CutBtn = nullptr, *CopyBtn = nullptr,
                *PasteBtn = nullptr, *UndoBtn = nullptr, *RedoBtn = nullptr, *WWBtn = nullptr,
                *SearchBtn = nullptr, *AgainBtn = nullptr, *SpellBtn = nullptr, *ExitBtn = nullptr;
    QMenuBar *MainMenu1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *W1 = nullptr, *Save2 = nullptr, *Save1 = nullptr;
    ui::SpellDialog *SpellDlg1 = nullptr;

public Q_SLOTS:
    void FormShow();
    void FormClose();
    void FormCloseQuery(bool &CanClose);
    void SaveBtnClick();
    void SaveAsBtnClick();
    void CloseBtnClick();
    void CutBtnClick();
    void CopyBtnClick();
    void PasteBtnClick();
    void UndoBtnClick();
    void RedoBtnClick();
    void WWBtnClick();
    void SearchBtnClick();
    void AgainBtnClick();
    void SpellBtnClick();
    void EditWindowShowStatus(int Line, int Column);
    void H1Click();

public:
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    enum class SaveResult { Saved, Cancelled, Failed };
    void Build();
    // Writes the text under FileName; false (with the reason shown) on failure.
    bool SaveTo(const std::string &path);
    // The save dialog and what it chose: name by filter, status, wrap, save.
    SaveResult RunSaveAs();
    void SetStatus(const std::string &text);
    std::string ShownName(const std::string &path) const;

    bool wrap_ = true;
};

extern TEditForm *EditForm;
