/*
 * SetImagePath stores the path and asks for a repaint, and paintEvent loads the file and stretches
 * it over the whole control.
 */
#include "DxPngCtl.h"

#include <QImage>
#include <QPainter>

void CDxPngCtl::SetImagePath(const QString& path) {
    m_strPath = path;
    // The parent also repaints the area under the control, since an image with transparent parts
    // does not cover what was drawn there before.
    if (QWidget* parent = parentWidget()) {
        parent->update(geometry());
    }
    update();
}

void CDxPngCtl::paintEvent(QPaintEvent*) {
    const QImage image(m_strPath);
    if (image.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.drawImage(rect(), image);
}
