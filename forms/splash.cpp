/*
 * Builds the splash window from one label in a margin-free layout, so the picture fills it edge to
 * edge.
 */
#include "forms/splash.h"

#include "forms/programpicture.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

TSplash *Splash = nullptr;

TSplash::TSplash(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("Splash");
    setWindowTitle("Splash");
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setPixmap(ProgramPicture());
    layout->addWidget(Image1);
    resize(Image1->pixmap().size());
    // Needs the resize above: subtracting rect().center() turns the screen's middle into the
    // window's top-left corner.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}
