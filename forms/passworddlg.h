// One of the program's dialogs: created once at start and kept for the whole run.
// It has no controls, and no command shows it.
#pragma once

#include <QDialog>

class TPasswordDlg : public QDialog {
    Q_OBJECT
public:
    explicit TPasswordDlg(QWidget *parent = nullptr);
};

extern TPasswordDlg *PasswordDlg;
