// "Add To Kill List": whether the sender's complete address or only its
// domain goes on the kill list. Shown modally by the main window's "Add
// Sender to Kill List" command, which reads RadioButton2 after OK. The
// choice is kept from one showing to the next.
#pragma once

#include <QDialog>

#include <optional>

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

class TKillDlg : public QDialog {
    Q_OBJECT
public:
    explicit TKillDlg(QWidget *parent = nullptr);

    QGroupBox *GroupBox1 = nullptr;              // "Options"
    QRadioButton *RadioButton1 = nullptr;        // the complete address
    QRadioButton *RadioButton2 = nullptr;        // the domain (chosen at first)
    QLabel *Label1 = nullptr, *Label2 = nullptr; // the notes under the choices
    QPushButton *OKBtn = nullptr, *CancelBtn = nullptr;

    // True when the domain is chosen, false for the complete address.
    bool DomainOnly() const;
};

extern TKillDlg *KillDlg;

// Shows KillDlg modally: true for the domain, false for the complete
// address; nothing when it was cancelled (or does not exist).
std::optional<bool> AskKillScope();
