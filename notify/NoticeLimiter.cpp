/*
 * Keeps one slot per source with when it last showed and the latest notice held back. Offers, due
 * takes and the next due time all read these slots.
 */
#include "NoticeLimiter.h"

#include <algorithm>

std::optional<DesktopNotice> NoticeLimiter::Offer(const DesktopNotice& notice, int64_t nowMs) {
    // Out-of-range sources are clamped: -1 goes to sensor 0 and 9 to the line.
    const auto index = static_cast<std::size_t>(std::clamp(notice.source, 0, DesktopNotice::kLineSource));
    Source& s = m_sources[index];
    if (s.shownAt && nowMs - *s.shownAt < kPeriodMs) {
        s.waiting = notice;
        return std::nullopt;
    }
    s.shownAt = nowMs;
    s.waiting.reset(); // this one is newer than any that waited
    return notice;
}

std::vector<DesktopNotice> NoticeLimiter::TakeDue(int64_t nowMs) {
    std::vector<DesktopNotice> due;
    for (Source& s : m_sources) {
        // A notice only waits after its source has shown one, so shownAt is set whenever waiting
        // is.
        if (s.waiting && nowMs - *s.shownAt >= kPeriodMs) {
            due.push_back(std::move(*s.waiting));
            s.waiting.reset();
            s.shownAt = nowMs;
        }
    }
    return due;
}

std::optional<int64_t> NoticeLimiter::NextDue() const {
    std::optional<int64_t> next;
    for (const Source& s : m_sources) {
        if (s.waiting) {
            // Shown at 10000 ms, a waiting notice is due at 70000 ms.
            const int64_t at = *s.shownAt + kPeriodMs;
            next = next ? std::min(*next, at) : at;
        }
    }
    return next;
}
