/*
 * Builds the program's icon once from bundled PNGs in eight sizes, and a second icon that paints a
 * white-ringed red dot over each of those sizes.
 */
#include "app/AppIcon.h"

#include <QPainter>

QIcon AppIcon()
{
    // Built only on the first call, then reused.
    static const QIcon icon = [] {
        QIcon i;
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
            i.addFile(QStringLiteral(":/icons/OrvenManager-%1.png").arg(size), QSize(size, size));
        return i;
    }();
    return icon;
}

QIcon AppIconWithMark()
{
    static const QIcon icon = [] {
        QIcon i;
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            QPixmap pm = AppIcon().pixmap(size, size);
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            // A dot of about half the icon, ringed in white so it reads on dark and light panels.
            const qreal d = size * 0.5;
            // For size 32: d is 16 and the inset is 0.64, so the dot spans 15.36 to 31.36 on both
            // axes, in the lower right corner.
            const QRectF dot(size - d - size * 0.02, size - d - size * 0.02, d, d);
            p.setPen(QPen(Qt::white, qMax(1.0, size / 16.0)));
            p.setBrush(QColor(220, 30, 30));
            p.drawEllipse(dot);
            p.end();
            i.addPixmap(pm);
        }
        return i;
    }();
    return icon;
}
