// The message composer "Tarrow E-Mail Editor": one modeless window for the
// whole run, in which the user writes one outgoing message. It edits one
// record of maildata through its own cursor (Table1) and stores it as
// outgoing (STATUS 10, sent now, at the next connection or at a chosen
// time) or as a draft (STATUS 9), or drops the composition. Sending is the
// outgoing queue's work: Send now hides the window and hands the record's
// number to SendNowHook.
//
// The compose commands prepare the record (in edit state), the From list,
// the CC box text, the letter box text and the editor, set Opener, and
// show the window. What the composer needs of the main window comes
// through the hooks below.
#pragma once

#include "platform/xbase/xbcursor.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QStatusBar;
class QToolBar;
class QToolButton;

namespace ui {
class RecordBinding;
class SpellChecker;
class SpellDialog;
class SpellPrompt;
} // namespace ui

struct TComposition;

// The text of the last search in the composer.
extern std::string ComposerSearchText;
// The composition has been stored (sent, queued or saved as a draft).
extern bool MessageSent;

// What started the composition: the composer marks the message it answers
// as replied, forwarded or redirected when the composition is stored.
enum class TComposeOpener { None, New, Reply, Forward, Redirect };

class TSndMailForm : public QWidget {
    Q_OBJECT
public:
    explicit TSndMailForm(QWidget *parent = nullptr);
    ~TSndMailForm() override;

    // ---- the tables: maildata (the record composed), the address book and
    // the accounts (both read only)
    xb::Cursor Table1, Table4, Table2;
    void OpenTables();
    void CloseTables();
    std::unique_ptr<ui::RecordBinding> dSendmail;
    // The record being composed while the window shows; 0 otherwise.
    std::uint32_t EditingRecNo() const;

    // ---- what the main window provides
    // Sends the record with this number at once (the outgoing queue).
    std::function<void(std::uint32_t)> SendNowHook;
    // Marks the message the composition answers (5 replied, 6 forwarded,
    // 7 redirected).
    std::function<void(int)> MarkSourceHook;
    // The window closed: the check timer may run again, the list returns
    // to its view and record.
    std::function<void()> ClosedHook;
    // The address-book shortcuts for the To and CC lists.
    std::vector<std::string> ShortcutList;
    TComposeOpener Opener = TComposeOpener::None;
    // The To text of the last forward or redirect.
    std::string LastForwardTo;

    // ---- state
    std::string PassPhrase;
    // The pass phrase the next showing starts with (a stored enciphered
    // message opened again); emptied by the showing.
    std::string StartPassPhrase;
    std::vector<std::string> RecentAttachments; // "MRU Attachments", newest first

    // ---- controls
    QToolBar *ToolBar1 = nullptr;
    QToolButton *SendBtn = nullptr, *SendNext = nullptr, *HoldBtn = nullptr, *DraftBtn = nullptr,
                *AbortBtn = nullptr, *UndoBtn = nullptr, *RedoBtn = nullptr, *CutBtn = nullptr,
                *CopyBtn = nullptr, *PasteBtn = nullptr, *WWBtn = nullptr, *SpellBtn = nullptr,
                *SearchBtn = nullptr, *AgainBtn = nullptr, *CCBtn = nullptr, *AttachBtn = nullptr,
                *SpeedButton4 = nullptr, *Flame2Btn = nullptr;
    QAction *Flame2Action = nullptr; // Flame2Btn's place on the tool bar
    QComboBox *ToBox = nullptr, *FromBox = nullptr, *CCBox = nullptr, *Sig = nullptr,
              *ReDoc = nullptr;
    QLineEdit *SubjectBox = nullptr;
    QPlainTextEdit *EditWindow = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    QLabel *StatusLabel = nullptr;
    QMenuBar *MainMenu1 = nullptr;
    QMenu *PopupMenu1 = nullptr, *AttachMenu = nullptr;
    QAction *SendNow1 = nullptr, *SendNext1 = nullptr, *SendLater1 = nullptr, *SaveDraft1 = nullptr,
            *W1 = nullptr, *Encrypt1 = nullptr, *Browse1 = nullptr;
    ui::SpellDialog *SpellDlg1 = nullptr;
    std::unique_ptr<ui::SpellChecker> Speller;
    ui::SpellPrompt *SpellPromptOverride = nullptr;

    // ---- for the compose commands and tests
    std::string ToText() const;
    std::string FromText() const;
    std::string SubjectText() const;
    std::string CCBoxText() const;
    void SetCCBoxText(const std::string &text);
    void SetFromList(const std::vector<std::string> &accounts);
    void SetReDocText(const std::string &text);
    std::string SigText() const;
    void SetSigText(const std::string &text);
    // The editor's text (paragraphs ended by LF) and its lines as shown.
    std::string Text() const;
    void SetText(const std::string &text);
    std::vector<std::string> ShownLines() const;
    bool WordWrap() const { return wrap_; }
    std::string StatusText() const;
    // The composition as the store routines take it.
    TComposition Composition() const;
    void LoadRecent();
    void SaveRecent() const;

    enum class TSendKind { Now, Next, Later };

public Q_SLOTS:
    void FormCreate();
    void FormShow();
    void FormCloseQuery(bool &CanClose);
    void FormClose();
    void SendBtnClick(TSendKind kind);
    void DraftBtnClick();
    void AbortBtnClick();
    void SecretBtnClick();
    void FromBoxChange();
    void ToBoxChange();
    void SigDropDown();
    void ReDocDropDown();
    void ReDocChange();
    void CCBoxExit();
    void SpeedButton4Click();
    void Flame2BtnClick();
    void AttachBtnClick();
    void CCBtnClick();
    void MRUMRUItemClick(const std::string &FileName);
    void DropFile1DropFile(const std::vector<std::string> &files);
    void PasteBtnClick();
    // Paste by the control that has the focus.
    void PasteInto(QWidget *focus);
    void SearchBtnClick();
    void AgainBtnClick();
    void WWBtnClick();
    void SpellBtnClick();
    void EditWindowShowStatus(int Line, int Column);
    void HelpClick();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Build();
    void MarkSource();
    void RebuildRecentMenu();
    void ForgetPassPhrase();

    bool wrap_ = true;
    bool closing_ = false;
    QWidget *lastFocus_ = nullptr;
};

extern TSndMailForm *SndMailForm;
