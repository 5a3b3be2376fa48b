// The account editor: the modal dialog that creates, edits, deletes and
// chooses the default among the accounts of "acctdata.dbf". It works on the
// table in place through its own cursor (Table2, ordered by account name):
// what the user types goes into the current record, which is posted when
// the password field is left, on OK and when another account is chosen;
// Cancel drops only what was not posted yet. The password is kept
// scrambled in the record on every path; the field shows the typed form
// hidden.
//
// The main window fills Shortcuts (its shortcut list) before showing it.
// The dialog is created once and lives for the whole run.
#pragma once

#include "platform/xbase/xbcursor.h"

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace ui {
class RecordBinding;
}

class TMailAccounts : public QDialog {
    Q_OBJECT
public:
    explicit TMailAccounts(QWidget *parent = nullptr);
    ~TMailAccounts() override;

    // ---- data
    xb::Cursor Table2;
    xb::Cursor &dAccount = Table2;
    ui::RecordBinding *Binding = nullptr;
    std::vector<std::string> Shortcuts; // drop-down of ForwardTo, set by the caller
    std::string CurrentAccount;         // the name last given to New

    // Opens Table2 from the data folder when closed; false (with the error
    // shown) when it cannot be opened.
    bool OpenTable();
    // The table holds an account (or one is being added).
    bool HasAccount();

    // ---- controls
    QListWidget *AccountList = nullptr;
    QPushButton *NewBtn = nullptr, *DeleteBtn = nullptr, *DefaultBtn = nullptr;
    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *TabSheet3 = nullptr, *TabSheet4 = nullptr;
    QLineEdit *UserID = nullptr, *RealName = nullptr, *Password = nullptr, *Company = nullptr,
              *RetAddress = nullptr, *POP3Server = nullptr, *SMTPServer = nullptr,
              *Signature = nullptr, *DBEdit2 = nullptr, *LeaveBegin = nullptr, *LeaveEnd = nullptr,
              *ReplyFile = nullptr, *CCTo = nullptr;
    QToolButton *BrowseBtn = nullptr, *Browse2Btn = nullptr, *SpeedButton2 = nullptr,
                *SpeedButton4 = nullptr;
    QCheckBox *AutoCheck = nullptr, *MailLeave = nullptr, *UnlessDeleted = nullptr,
              *Weekends = nullptr, *LeaveFrom = nullptr, *LeaveBig = nullptr, *SaveCopy = nullptr,
              *AllowList = nullptr, *AutoReply = nullptr, *ForwardMail = nullptr;
    QSpinBox *AutoFreq = nullptr, *LeaveSize = nullptr, *POP3Port = nullptr, *SMTPPort = nullptr,
             *Purge = nullptr;
    QPlainTextEdit *KillList = nullptr, *DBMemo1 = nullptr;
    QComboBox *ForwardTo = nullptr;
    QLabel *Label11 = nullptr;
    QPushButton *OKBtn = nullptr, *CancelBtn = nullptr, *HelpBtn = nullptr;

public Q_SLOTS:
    void FormShow();
    void FormClose();
    void NewBtnClick();
    void DeleteBtnClick();
    void DefaultBtnClick();
    void AccountListClick();
    void UserIDExit();
    void RetAddressExit();
    void PasswordEnter();
    void PasswordExit();
    void BrowseBtnClick(QObject *Sender = nullptr);
    void SpeedButton4Click();
    void OKBtnClick();
    void CancelBtnClick();
    void HelpBtnClick();
    void AutoCheckClick();
    void MailLeaveClick();
    void LeaveFromClick();
    void LeaveBigClick();

public:
    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void Build();
    // Adds an account: the name prompt, the table lock and the new record.
    void NewAccount(bool first);
    // Checks and posts the pending record; false (with the reason shown and
    // the focus on the field concerned) when it was refused or failed.
    bool PostPending();
    void ShowRecord();
    void RefreshList();
    void EnableControls();
    void SelectListRow();
    void UsualPorts();

    struct Entry {
        std::string Name;
        std::uint32_t RecNo;
    };
    std::vector<Entry> entries_;
    bool listSync_ = false;
};

extern TMailAccounts *MailAccounts;
