/*
 * Cuts the status strip resource once, on first use, into 16 by 16 pieces laid side by side, and
 * hands them out by index; if the resource is missing, every piece is a null pixmap.
 */
#include "views/SiteImages.h"

#include <QList>

namespace {
const QList<QPixmap> &strip()
{
    static const QList<QPixmap> images = [] {
        QList<QPixmap> out;
        const QPixmap all(QStringLiteral(":/images/status16.png"));
        for (int i = 0; i < SiteImage::Count; ++i)
            out.append(all.isNull() ? QPixmap() : all.copy(i * 16, 0, 16, 16));
        return out;
    }();
    return images;
}
} // namespace

QPixmap SiteStatusImage(int index)
{
    if (index < 0 || index >= SiteImage::Count)
        return {};
    return strip().at(index);
}
