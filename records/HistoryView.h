// What the history window shows, without the window: the time range and how presets, a dragged
// span, the wheel and panning change it; the value range of an envelope; which neighbouring
// pixel columns are joined; and the readout under the cursor.
#pragma once

#include "RecordHistory.h"

#include <string>
#include <vector>

struct HistoryRange {
    double from = 0;
    double to = 0;
    double Width() const { return to - from; }
    bool operator==(const HistoryRange&) const = default;
};

// "最近1小时", "最近1天", "最近7天", "最近30天", "全部": the index of each in kHistoryPresets.
inline constexpr const char* kHistoryPresets[] = {"最近1小时", "最近1天", "最近7天", "最近30天", "全部"};
inline constexpr int kHistoryPresetCount = 5;
inline constexpr int kDefaultHistoryPreset = 1;
// The shortest range shown: below it a pixel column would hold less than a millisecond.
inline constexpr double kHistoryMinWidth = 2.0;

// A preset ends at the newest row; "全部" spans every row. An empty file gives the hour before
// `now`.
HistoryRange PresetRange(int preset, const HistoryHead& head, double now);
// The part [a, b] (fractions of the width, either order) of the range.
HistoryRange SpanOf(const HistoryRange& r, double a, double b);
// Zoomed by `factor` (< 1 in, > 1 out) about the point at fraction `at`.
HistoryRange Zoomed(const HistoryRange& r, double at, double factor);
// Moved by `fraction` of its width (positive: later).
HistoryRange Panned(const HistoryRange& r, double fraction);

// Smallest and largest value of the shown series, a little apart when they are equal; false
// without any value.
bool ValueSpan(const Envelope& e, float& lo, float& hi);

// Whether the line goes on from column a to the later column b: nothing recorded between them
// for longer than `joinSeconds` is a gap.
bool Joined(const EnvelopePoint& a, const EnvelopePoint& b, double joinSeconds);
// How far apart rows may be and still be joined: three record intervals as the file holds them
// on average, at least a second.
double JoinSeconds(const HistoryHead& head);

// Local time "%Y-%m-%d %H:%M:%S" with ".%03d" milliseconds when `millis`.
std::string HistoryTimeText(double t, bool millis);
