// Desktop notices through the freedesktop notification service on the session bus. The bus is
// reached from a thread of its own, so the window's thread never waits for it. Without a session
// bus or without a service on it nothing is shown and no one is interrupted: `answered` says so.
#pragma once

#include "NoticeLimiter.h"

#include <QObject>
#include <QString>
#include <QThread>

class NoticeSender;

class DesktopNotifier : public QObject {
    Q_OBJECT
  public:
    // `appName`: who the notices are from, as the service shows it.
    explicit DesktopNotifier(const QString& appName, QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // Hands the notice to the bus thread; its answer comes back as `answered`.
    void Show(const DesktopNotice& notice);

  signals:
    // The service's id of a notice shown, or 0 and why it could not be shown.
    void answered(uint id, const QString& failure);

  private:
    QThread m_thread;
    NoticeSender* m_sender = nullptr; // lives on m_thread
};
