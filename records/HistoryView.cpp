/*
 * Stateless arithmetic behind the history window, on time ranges in seconds and on value
 * envelopes. Each function takes a range or head and returns a new value, and AtLeastMinimum
 * widens spans, zooms and the all-rows preset about their midpoint to kHistoryMinWidth. Panned
 * keeps the width as it is, and timestamps are formatted in local time.
 */
#include "HistoryView.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

// Widths of the first four presets. Index 4 has no entry and is handled after the bounds check.
constexpr int kPresetSeconds[] = {3600, 86400, 7 * 86400, 30 * 86400};

HistoryRange AtLeastMinimum(HistoryRange r) {
    if (r.Width() < kHistoryMinWidth) {
        // Example: the range 100..100.5 becomes 99.25..101.25.
        const double mid = (r.from + r.to) / 2;
        r = {mid - kHistoryMinWidth / 2, mid + kHistoryMinWidth / 2};
    }
    return r;
}

} // namespace

HistoryRange PresetRange(int preset, const HistoryHead& head, double now) {
    // The newest row is inside the range: it ends just after it.
    const double end = head.count > 0 ? head.last + 0.001 : now;
    // Any preset outside 0..3, not only 4, falls through to all rows, or to the last hour when the
    // file is empty.
    if (preset >= 0 && preset < 4) {
        return {end - kPresetSeconds[preset], end};
    }
    if (head.count > 0) {
        return AtLeastMinimum({head.first, end});
    }
    return {now - 3600, now};
}

HistoryRange SpanOf(const HistoryRange& r, double a, double b) {
    const double lo = std::clamp(std::min(a, b), 0.0, 1.0);
    const double hi = std::clamp(std::max(a, b), 0.0, 1.0);
    return AtLeastMinimum({r.from + lo * r.Width(), r.from + hi * r.Width()});
}

HistoryRange Zoomed(const HistoryRange& r, double at, double factor) {
    const double pivot = r.from + std::clamp(at, 0.0, 1.0) * r.Width();
    // Both distances to the pivot scale by factor, so the pivot keeps its fraction. At 0.25 on
    // 0..100 with factor 0.5, the result is 12.5..62.5.
    return AtLeastMinimum({pivot - (pivot - r.from) * factor, pivot + (r.to - pivot) * factor});
}

HistoryRange Panned(const HistoryRange& r, double fraction) {
    const double d = fraction * r.Width();
    return {r.from + d, r.to + d};
}

bool ValueSpan(const Envelope& e, float& lo, float& hi) {
    bool any = false;
    for (const auto& series : e.points) {
        for (const EnvelopePoint& p : series) {
            if (p.has) {
                lo = any ? std::min(lo, p.lo) : p.lo;
                hi = any ? std::max(hi, p.hi) : p.hi;
                any = true;
            }
        }
    }
    // A flat set of values (spread under 0.001) is widened by half a unit each way so the plot has
    // height.
    if (any && hi - lo < 1e-3f) {
        lo -= 0.5f;
        hi += 0.5f;
    }
    return any;
}

bool Joined(const EnvelopePoint& a, const EnvelopePoint& b, double joinSeconds) {
    return a.has && b.has && b.firstTime - a.lastTime <= joinSeconds;
}

double JoinSeconds(const HistoryHead& head) {
    if (head.count < 2) {
        return 1.0;
    }
    // Example: 101 rows over 100 s give 3 * 100 / 100 = 3 s. Fewer than two rows give no interval,
    // so the result is 1 s.
    return std::max(1.0, 3 * (head.last - head.first) / static_cast<double>(head.count - 1));
}

std::string HistoryTimeText(double t, bool millis) {
    const double whole = std::floor(t);
    const auto seconds = static_cast<time_t>(whole);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[48];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::string out = text;
    if (millis) {
        char ms[16];
        std::snprintf(ms, sizeof ms, ".%03d",
                      std::min(999, static_cast<int>(std::lround((t - whole) * 1000))));
        out += ms;
    }
    return out;
}
