// Helpers for Qt tests of dialogs (header-only; the support library itself has no Qt).
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>

// Runs `action` on the modal dialog once it is up (queue it, then start the modal run).
inline void OnModal(std::function<void(QWidget*)> action) {
    QTimer::singleShot(0, [action] {
        QWidget* modal = QApplication::activeModalWidget();
        QVERIFY(modal);
        action(modal);
    });
}

// Saves a picture of the widget as <name>.png when KORVANE_SCREENSHOTS names a directory.
inline void Screenshot(QWidget* w, const char* name) {
    const QByteArray dir = qgetenv("KORVANE_SCREENSHOTS");
    if (!dir.isEmpty()) {
        w->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
    }
}

// The window skin as shipped, read from the source tree.
inline QString SkinFile() {
    return qEnvironmentVariable("KORVANE_SOURCE_DIR") + "/resources/skin/office2010.cjstyles";
}

// A bool column "skinned" with the rows "plain" and "skinned": a layout checked as it is
// and under the skin.
inline void AddSkinnedRows() {
    QTest::addColumn<bool>("skinned");
    QTest::newRow("plain") << false;
    QTest::newRow("skinned") << true;
}
