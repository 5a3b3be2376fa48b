/*
 * Builds the about box in code as a column of picture, version text and centred OK button. The
 * constructor creates the widgets first, has FormCreate() fill them, and only then sizes and
 * places the window.
 */
#include "forms/aboutbox.h"

#include "forms/programpicture.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

TAboutBox *AboutBox = nullptr;

TAboutBox::TAboutBox(QWidget *parent) : QDialog(parent)
{
    setObjectName("AboutBox");
    setWindowTitle("About Tarrow");
    auto *layout = new QVBoxLayout(this);
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setFrameShape(QFrame::Panel);
    Image1->setFrameShadow(QFrame::Sunken);
    Image1->setAlignment(Qt::AlignCenter);
    layout->addWidget(Image1);
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setAlignment(Qt::AlignCenter);
    layout->addWidget(Label1);
    auto *buttons = new QHBoxLayout;
    OKBtn = new QPushButton("OK", this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addStretch();
    layout->addLayout(buttons);
    // The text and picture must be in before adjustSize(), which takes the size from the layout's
    // contents; the centring then uses that size.
    FormCreate();
    adjustSize();
    // rect() starts at 0,0, so its centre is half the box: 300 x 200 on a free area of 1920 x 1080
    // goes to 810,440.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TAboutBox::FormCreate()
{
    Label1->setText(kVersionText);
    Image1->setPixmap(ProgramPicture());
}
