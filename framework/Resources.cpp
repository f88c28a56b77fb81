#include "Resources.h"

#include <QBitmap>
#include <QFile>
#include <QFont>

// Outside any namespace, as the resource macro requires.
static void InitKorvaneResources() {
    Q_INIT_RESOURCE(korvane);
}

void EnsureFrameworkResources() {
    static const bool done = [] {
        InitKorvaneResources();
        // The templates ask for the Windows UI font; fontconfig has no alias for it, so
        // point it at the CJK fonts Debian ships, or Chinese texts lose their metrics.
        QFont::insertSubstitutions(QStringLiteral("微软雅黑"),
                                   {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                                    QStringLiteral("Droid Sans Fallback")});
        return true;
    }();
    (void)done;
}

QString IconPath(int iconId) {
    return QStringLiteral(":/icons/%1.png").arg(iconId);
}

QString BitmapPath(int bitmapId) {
    return QStringLiteral(":/bitmaps/%1.png").arg(bitmapId);
}

QIcon LoadIconResource(int iconId) {
    EnsureFrameworkResources();
    const QString path = IconPath(iconId);
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

QPixmap LoadBitmapResource(int bitmapId) {
    EnsureFrameworkResources();
    return QPixmap(BitmapPath(bitmapId));
}

std::vector<QPixmap> SplitImageStrip(const QPixmap& strip, int width, QColor transparent) {
    std::vector<QPixmap> images;
    if (strip.isNull() || width <= 0) {
        return images;
    }
    for (int x = 0; x + width <= strip.width(); x += width) {
        QPixmap image = strip.copy(x, 0, width, strip.height());
        image.setMask(image.createMaskFromColor(transparent, Qt::MaskInColor));
        images.push_back(image);
    }
    return images;
}
