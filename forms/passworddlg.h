// One of the program's dialogs: created once at start and kept for the whole run.
// For now an empty dialog; its controls and handlers come with its own work.
#pragma once

#include <QDialog>

class TPasswordDlg : public QDialog {
    Q_OBJECT
public:
    explicit TPasswordDlg(QWidget *parent = nullptr);
};

extern TPasswordDlg *PasswordDlg;
