// The address book: the modal dialog that edits the shortcuts of
// "addbook.dbf" (a name standing for recipient, CC and BCC lists, with the
// account that mail to it is sent from). Its own cursor (Table4) is ordered
// by the upper-cased name; the letter tabs scope it. Unsaved changes are
// posted when the dialog closes; Cancel drops them first. "Msgs" closes it
// asking the caller to list the entry's messages.
//
// The caller fills the reply-account choices (SetAccountChoices) before
// showing it and reads FindMessages, Shortcut and Recipients afterwards.
// The dialog is created once and lives for the whole run.
#pragma once

#include "platform/xbase/xbcursor.h"

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabBar;

namespace ui {
class RecordBinding;
}

class TAddBk : public QDialog {
    Q_OBJECT
public:
    explicit TAddBk(QWidget *parent = nullptr);
    ~TAddBk() override;

    // ---- data
    xb::Cursor Table4;
    xb::Cursor &dAddBook = Table4;
    ui::RecordBinding *Binding = nullptr;
    bool FindMessages() const { return findMessages_; }

    // Opens Table4 from the data folder when closed; false (with the error
    // shown) when it cannot be opened.
    bool OpenTable();
    void SetAccountChoices(const std::vector<std::string> &accounts);

    // ---- controls
    QTabBar *Tabs = nullptr;
    QListWidget *List = nullptr;
    QLineEdit *Shortcut = nullptr;
    QPlainTextEdit *Recipients = nullptr, *CC = nullptr, *BCC = nullptr;
    QComboBox *AcctBox = nullptr;
    QPushButton *OKBtn = nullptr, *CancelBtn = nullptr, *DeleteBtn = nullptr, *BitBtn1 = nullptr,
                *BitBtn2 = nullptr, *BitBtn3 = nullptr;

public Q_SLOTS:
    void FormShow();
    // False when a pending change could not be posted (the dialog stays).
    bool FormClose();
    void TabsChange(int NewTab);
    void ListClick();
    void ShortcutExit();
    void DeleteBtnClick();
    void BitBtn1Click();
    void BitBtn2Click();
    void CancelBtnClick();
    void BitBtn3Click();

public:
    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void Build();
    bool PostPending();
    void SetScope(int tab);
    void RefreshList();
    void ShowRecord();

    bool findMessages_ = false;
    bool listSync_ = false;
    int scopeTab_ = 0; // the tab whose letter scopes the list
    bool cancelled_ = false;
};

extern TAddBk *AddBk;
