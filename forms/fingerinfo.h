// The finger window: created once at start and kept for the whole run.
// For now an empty window; its controls and handlers come with its own work.
#pragma once

#include <QWidget>

class TFingerInfo : public QWidget {
    Q_OBJECT
public:
    explicit TFingerInfo(QWidget *parent = nullptr);
};

extern TFingerInfo *FingerInfo;
