// The preferences dialog: created once at start and kept for the whole run.
// For now an empty dialog; its controls and handlers come with its own work.
#pragma once

#include <QDialog>

class TPreferences : public QDialog {
    Q_OBJECT
public:
    explicit TPreferences(QWidget *parent = nullptr);
};

extern TPreferences *Preferences;
