// The account editor: created once at start and kept for the whole run.
// For now an empty dialog; its controls and handlers come with its own work.
#pragma once

#include <QDialog>

class TMailAccounts : public QDialog {
    Q_OBJECT
public:
    explicit TMailAccounts(QWidget *parent = nullptr);
};

extern TMailAccounts *MailAccounts;
