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
