// The message composer: created once at start and kept for the whole run.
// For now an empty window; its controls and handlers come with its own work.
#pragma once

#include <QWidget>

class TSndMailForm : public QWidget {
    Q_OBJECT
public:
    explicit TSndMailForm(QWidget *parent = nullptr);
};

extern TSndMailForm *SndMailForm;
