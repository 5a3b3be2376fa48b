// The send-when dialog: created once at start and kept for the whole run.
// For now an empty dialog; its controls and handlers come with its own work.
#pragma once

#include <QDialog>

class TSendWhen : public QDialog {
    Q_OBJECT
public:
    explicit TSendWhen(QWidget *parent = nullptr);
};

extern TSendWhen *SendWhen;
