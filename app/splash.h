// The splash window shown while the program starts.
#pragma once

#include <QWidget>

class TSplash : public QWidget {
    Q_OBJECT
public:
    explicit TSplash(QWidget *parent = nullptr);
};

// Exists only during start-up.
extern TSplash *Splash;
