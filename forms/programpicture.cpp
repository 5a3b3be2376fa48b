/*
 * Paints a fixed 360 by 200 picture afresh at each call, white centred text over a vertical
 * blue-to-teal gradient; the GUI application object must exist first, as QPixmap and QFont need
 * one.
 */
#include "forms/programpicture.h"

#include <QLinearGradient>
#include <QPainter>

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
