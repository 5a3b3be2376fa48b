// The address book: created once at start and kept for the whole run.
// For now an empty dialog; its controls and handlers come with its own work.
#pragma once

#include <QDialog>

class TAddBk : public QDialog {
    Q_OBJECT
public:
    explicit TAddBk(QWidget *parent = nullptr);
};

extern TAddBk *AddBk;
