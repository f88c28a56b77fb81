// Desktop notices through the freedesktop notification service on the session bus. The call is
// asynchronous: the caller's thread never waits for the service's answer. Without a session bus
// or without a service on it nothing is shown and no one is interrupted: `answered` says so.
#pragma once

#include "NoticeLimiter.h"

#include <QObject>
#include <QString>

class DesktopNotifier : public QObject {
    Q_OBJECT
  public:
    // `appName`: who the notices are from, as the service shows it.
    explicit DesktopNotifier(const QString& appName, QObject* parent = nullptr);

    // Sends the notice; the service's answer comes back as `answered`.
    void Show(const DesktopNotice& notice);

  signals:
    // The service's id of a notice shown, or 0 and why it could not be shown.
    void answered(uint id, const QString& failure);

  private:
    QString m_appName;
};
