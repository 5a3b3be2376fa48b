#include "app/splash.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

TSplash *Splash = nullptr;

TSplash::TSplash(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("Splash");
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel("Tarrow", this);
    title->setObjectName("TitleLabel");
    QFont f = title->font();
    f.setPointSize(f.pointSize() * 3);
    f.setBold(true);
    title->setFont(f);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto *sub = new QLabel("Starting...", this);
    sub->setAlignment(Qt::AlignCenter);
    layout->addWidget(sub);
    resize(360, 200);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}
