// The about box: created once at start and kept for the whole run.
// For now an empty dialog; its controls and handlers come with its own work.
#pragma once

#include <QDialog>

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget *parent = nullptr);
};

extern TAboutBox *AboutBox;
