#include "Skin.h"

#include "Resources.h"

#include <QApplication>
#include <QFile>
#include <QStyleFactory>

bool LoadSkin(const QString& path) {
    EnsureFrameworkResources();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    const QString sheet = QString::fromUtf8(file.readAll());
    // The sheet is written against Fusion, the one style every Qt build has.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
    }
    qApp->setStyleSheet(sheet);
    return true;
}
