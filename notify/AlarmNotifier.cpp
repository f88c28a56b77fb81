/*
 * Feeds judged alarm rows through NoticeFor and the limiter to the desktop. A single-shot timer
 * fires when the earliest held-back notice is due, and each offer and each firing re-arms it from
 * the limiter's next due time.
 */
#include "AlarmNotifier.h"

#include "AlarmNotices.h"

#include <algorithm>
#include <chrono>

namespace {

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

AlarmNotifier::AlarmNotifier(const QString& appName, Clock clock, QObject* parent)
    : QObject(parent), m_clock(clock ? std::move(clock) : Clock(SteadyMs)), m_desktop(appName) {
    m_due.setSingleShot(true);
    connect(&m_due, &QTimer::timeout, this, [this] { ShowDue(); });
}

void AlarmNotifier::Take(const std::vector<AlarmRecord>& alarms) {
    for (const AlarmRecord& a : alarms) {
        if (const auto notice = NoticeFor(a)) {
            Offer(*notice);
        }
    }
}

void AlarmNotifier::Offer(const DesktopNotice& notice) {
    // Attention is asked for on every offer, even one the limiter holds back.
    emit attentionWanted();
    if (const auto now = m_limiter.Offer(notice, m_clock())) {
        m_desktop.Show(*now);
    }
    ArmDue();
}

void AlarmNotifier::ShowDue() {
    for (const DesktopNotice& notice : m_limiter.TakeDue(m_clock())) {
        m_desktop.Show(notice);
    }
    ArmDue();
}

void AlarmNotifier::ArmDue() {
    const auto next = m_limiter.NextDue();
    if (!next) {
        m_due.stop();
        return;
    }
    // Clamped to 0..kPeriodMs: a due time of 5000 at a clock of 7000 gives 0 and fires at once.
    m_due.start(static_cast<int>(std::clamp<int64_t>(*next - m_clock(), 0, NoticeLimiter::kPeriodMs)));
}
