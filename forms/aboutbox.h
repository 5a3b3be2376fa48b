// The about box: the program's picture and its version, with one OK
// button. Created once at start and shown modally by the Help menu's
// "About..." command.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget *parent = nullptr);

    QLabel *Image1 = nullptr; // the picture panel
    QLabel *Label1 = nullptr; // the version
    QPushButton *OKBtn = nullptr;

    static constexpr const char *kVersionText = "Tarrow Beta1 Build 97-0507a";

public Q_SLOTS:
    // Takes the version text and the program's picture (the one the splash
    // window shows).
    void FormCreate();
};

extern TAboutBox *AboutBox;
