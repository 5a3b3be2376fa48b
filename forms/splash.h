// The splash window shown while the program starts: a borderless window in
// the middle of the screen whose only content is the program's picture.
#pragma once

#include <QWidget>

class QLabel;

class TSplash : public QWidget {
    Q_OBJECT
public:
    explicit TSplash(QWidget *parent = nullptr);
    // The picture.
    QLabel *Image1 = nullptr;
};

// Exists only during start-up.
extern TSplash *Splash;
