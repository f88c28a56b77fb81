// Alarms that call for someone to look become desktop notices: at most one per sensor (and one
// for the line) a minute, the rest waiting their turn (see NoticeLimiter). The window asks the
// taskbar for attention when told to; everything else happens here, without a window.
#pragma once

#include "AlarmRecord.h"
#include "DesktopNotifier.h"
#include "NoticeLimiter.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <vector>

class AlarmNotifier : public QObject {
    Q_OBJECT
  public:
    // Milliseconds of a clock that never goes back.
    using Clock = std::function<int64_t()>;

    // `appName`: who the notices are from; `clock`: a monotonic clock unless one is given.
    explicit AlarmNotifier(const QString& appName, Clock clock = {}, QObject* parent = nullptr);

    // Alarm rows as judged: those that call for a look (see NoticeFor) are offered.
    void Take(const std::vector<AlarmRecord>& alarms);
    // A notice of something that calls for a look: shown now, or when its source's minute is up.
    void Offer(const DesktopNotice& notice);
    // Shows the waiting notices that are due (the due clock's work; tests call it).
    void ShowDue();
    DesktopNotifier& Desktop() { return m_desktop; }

  signals:
    // Something calls for a look: the window's taskbar entry should ask for attention.
    void attentionWanted();

  private:
    void ArmDue();

    Clock m_clock;
    NoticeLimiter m_limiter;
    QTimer m_due;
    DesktopNotifier m_desktop;
};
