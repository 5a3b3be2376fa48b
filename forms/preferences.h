// The preferences dialog: automatic checking, the connection type and the
// dial-up entries, off-line work, periodic compaction and trash emptying,
// quoting, the kill-list options, the clock update, the new-mail sound and
// the colour rules of the message list. Settings are read at every showing
// and written at every closing, whichever button closed it; the three
// registry options are stored the moment their box is clicked. The colour
// rules are edited in a grid on the dialog's own cursor on "colorflt.dbf",
// which the caller opens (OpenColorTable) before showing the dialog and
// which closing closes again.
//
// The dialog is created once and lives for the whole run.
#pragma once

#include "forms/prefslogic.h"
#include "platform/os/dialup.h"
#include "platform/xbase/xbcursor.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTabWidget;
class QToolButton;

class TPreferences : public QDialog {
    Q_OBJECT
public:
    explicit TPreferences(QWidget *parent = nullptr);
    ~TPreferences() override;

    // ---- data
    xb::Cursor Table6;
    xb::Cursor &dColors = Table6;
    // Lists the phone book's entries only; tests put a fake in its place.
    std::unique_ptr<os::DialUp> Ras;
    prefs::PrefsState State;

    // Opens the colour-rule table from the data folder and enables the
    // "Message Display" page; when that fails the page is disabled and the
    // grid empty. Returns whether the table is open.
    bool OpenColorTable();

    // ---- controls
    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *TabSheet3 = nullptr;
    QCheckBox *CheckMail = nullptr, *QuickConnectBox = nullptr, *CheckLaunch = nullptr,
              *OffLine = nullptr;
    QSpinBox *CheckFreq = nullptr, *PackFreq = nullptr, *TrashFreq = nullptr;
    QComboBox *ConnectType = nullptr, *Service = nullptr, *AltService = nullptr;
    QLabel *ServiceLabel = nullptr, *AltServiceLabel = nullptr;
    QCheckBox *PackData = nullptr, *EmptyTrash = nullptr, *QuoteMsg = nullptr,
              *UseKillList = nullptr, *NistBox = nullptr, *KillXBox = nullptr;
    QLineEdit *WAVFile = nullptr;
    QToolButton *SpeedButton2 = nullptr;
    QTableWidget *DBGrid1 = nullptr;
    QPushButton *BitBtn1 = nullptr, *DeleteBtn = nullptr;
    QPushButton *OKBtn = nullptr, *CancelBtn = nullptr, *HelpBtn = nullptr;

public Q_SLOTS:
    void FormShow();
    void FormClose();
    void ConnectTypeChange();
    void QuickConnectBoxClick();
    void UseKillListClick();
    void KillXBoxClick();
    void NistBoxClick();
    void SpeedButton2Click();
    void BitBtn1Click();
    void DeleteBtnClick();
    void OKBtnClick();
    void CancelBtnClick();
    void HelpBtnClick();

public:
    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void Build();
    // The controls from State, and State from the controls.
    void ShowState();
    void ReadControls();
    // The colour grid: rows from the table, the rule being edited.
    void LoadGrid();
    void GridCellChanged(int row, int column);
    void GridRowChanged(int row);
    bool PostRule();
    void CancelRule();
    std::uint32_t RowRecNo(int row) const;

    int editRow_ = -1;           // the grid row whose record is pending
    bool appendTouched_ = false; // the appended rule got a value
    bool gridSync_ = false;
    bool showing_ = false;
};

extern TPreferences *Preferences;
