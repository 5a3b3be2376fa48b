/*
 * Draws the program's picture in code, with no image file, and shows it in a frameless window that
 * stays on top. The constructor calls ProgramPicture itself, so a QGuiApplication must exist
 * before either is used.
 */
#include "app/splash.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

TSplash *Splash = nullptr;

QPixmap ProgramPicture()
{
    QPixmap p(360, 200);
    QPainter g(&p);
    QLinearGradient sky(0, 0, 0, p.height());
    sky.setColorAt(0, QColor(0, 0, 128));
    sky.setColorAt(1, QColor(0, 128, 128));
    g.fillRect(p.rect(), sky);
    g.setPen(Qt::white);
    QFont f = g.font();
    f.setPointSize(36);
    f.setBold(true);
    g.setFont(f);
    g.drawText(QRect(0, 30, p.width(), 90), Qt::AlignCenter, "Tarrow");
    f.setPointSize(10);
    f.setBold(false);
    g.setFont(f);
    g.drawText(QRect(0, 130, p.width(), 40), Qt::AlignCenter, "Fenwhistle Software, Inc.");
    return p;
}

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
    // The size must be set before the move, which centres by rect(). On a free area of 1920 by
    // 1080 at the origin, the 360 by 200 window lands at 780, 440.
    resize(Image1->pixmap().size());
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}
