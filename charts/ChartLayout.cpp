/*
 * Turns a client size into the chart's pixel grid. TimeScale and ValueScale map sample times and
 * values onto that grid and clamp every result into the plot. The Plan functions fill vectors that
 * the caller owns with what the renderer draws: curve runs split at history gaps, velocity
 * boundary lines with their labels, and texts in a fixed order (time labels first, then title,
 * axis labels and legend names). Every function takes a ChartLayout, so FromClient must run for
 * the current size before any of them. ReadoutSample, ReadoutLines and PlaceReadout turn a cursor
 * x back into a sample, the texts that show it and the box those texts go in.
 */
#include "ChartLayout.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Truncates toward zero after clamping to [lo, hi], so that values far outside the
// plot (or NaN, which lands on lo) never overflow the conversion.
int ClampTrunc(float v, int lo, int hi) {
    if (!(v >= static_cast<float>(lo))) {
        return lo;
    }
    if (v > static_cast<float>(hi)) {
        return hi;
    }
    // Both bounds are ints, so the cast cannot overflow here; it truncates, so 250.9 becomes 250.
    return static_cast<int>(v);
}

// Formats one double into a 64-byte buffer; snprintf cuts longer output short instead of writing
// past the buffer.
std::string Format(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

} // namespace

// Axes 0..2 return TMax, AMax and VMax; any other index, not only 3, returns DMax.
float ChartRanges::Upper(int axis) const {
    switch (axis) {
    case 0:
        return TMax;
    case 1:
        return AMax;
    case 2:
        return VMax;
    default:
        return DMax;
    }
}

// Example: a client of 1000 x 600 gives rowHeight 520 / 10 = 52, colWidth 725 / 25 = 29, plotRight
// 925, plotLeft 200, plotTop 46 and plotBottom 566. plotLeft is counted back from plotRight, so
// the pixels that truncation drops go to the left margin.
ChartLayout ChartLayout::FromClient(int w, int h) {
    ChartLayout l;
    l.width = w;
    l.height = h;
    l.rowHeight = (h - 80) / kRows;
    l.colWidth = (w - 200 - kRightMargin) / kColumns;
    l.plotRight = w - kRightMargin;
    l.plotLeft = l.plotRight - kColumns * l.colWidth;
    l.plotTop = kTopMargin;
    l.plotBottom = kTopMargin + kRows * l.rowHeight;
    return l;
}

// The zero-span flag is set before the body runs, so the scale never divides by zero; X then puts
// every sample on the left edge.
TimeScale::TimeScale(const ChartLayout& layout, TrendHistory::Window window)
    : m_nLeft(layout.plotLeft), m_nRight(layout.plotRight), m_nStart(window.start), m_fScale(0.0f),
      m_bZeroSpan(window.end == window.start) {
    if (!m_bZeroSpan) {
        m_fScale = static_cast<float>(layout.PlotWidth()) / static_cast<float>(window.end - window.start);
    }
}

int TimeScale::X(int32_t time) const {
    if (m_bZeroSpan) {
        return m_nLeft;
    }
    // Example: plot width 725 and a window of 1450 s give a scale of 0.5, so a time 100 s after
    // the start maps to 100 * 0.5 + 200 = 250.
    const float x = static_cast<float>(time - m_nStart) * m_fScale + static_cast<float>(m_nLeft);
    return ClampTrunc(x, m_nLeft, m_nRight);
}

ValueScale::ValueScale(const ChartLayout& layout, float lower, float upper)
    : m_nTop(layout.plotTop), m_nBottom(layout.plotBottom), m_fLower(lower), m_fScale(0.0f),
      m_bZeroRange(upper - lower == 0.0f) {
    if (!m_bZeroRange) {
        m_fScale = static_cast<float>(layout.PlotHeight()) / (upper - lower);
    }
}

int ValueScale::Y(float value) const {
    if (m_bZeroRange) {
        return m_nTop;
    }
    // Larger values go up. Example: height 520 and range 0..20 give 26 px per unit, so the value 5
    // maps to 566 - 130 = 436. Values outside the range stick to the top or bottom edge.
    const float y = static_cast<float>(m_nBottom) - (value - m_fLower) * m_fScale;
    return ClampTrunc(y, m_nTop, m_nBottom);
}

std::string MarkValueText(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%1.2f", static_cast<double>(value));
    std::string s = text;
    // Example: 2.80 becomes "2.8", and 11.00 becomes "11." and then "11". The '.' check keeps the
    // zeros of a text that has no decimal point.
    if (s.find('.') != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') {
            s.pop_back();
        }
    }
    return s;
}

void PlanVelocityMarks(const ChartLayout& layout, const ChartRanges& ranges, const ChartShowFlags& show,
                       const std::vector<VelocityMark>& marks, std::vector<ChartMark>& out) {
    out.clear();
    // Index 2 is the axis that AxisOfChannel gives to channels 4..6.
    constexpr int kVelocityAxis = 2;
    // Room for one line of the label font, and for the widest label beside another.
    constexpr int kLabelHeight = 13;
    constexpr int kLabelStep = 64;
    bool shown = false;
    for (int ch = 0; ch < kTrendChannels; ++ch) {
        // True as soon as any one of the three velocity channels is shown.
        shown = shown || (AxisOfChannel(ch) == kVelocityAxis && show[static_cast<std::size_t>(ch)] != 0);
    }
    if (!shown) {
        return;
    }
    const float lower = ranges.Lower(kVelocityAxis), upper = ranges.Upper(kVelocityAxis);
    const ValueScale scale(layout, lower, upper);
    for (const VelocityMark& m : marks) {
        // Written as a negated test, so a NaN value is skipped as well.
        if (!(m.value > lower && m.value < upper)) {
            continue;
        }
        const int y = scale.Y(m.value);
        // Example: a line at y 50 with plotTop 46 would put its label at 37, above the plot, so
        // the label goes to 52 instead.
        const int labelY = y - kLabelHeight < layout.plotTop ? y + 2 : y - kLabelHeight;
        int labelX = layout.plotLeft + 4;
        // Only the label pushed just before is compared. Example: lines at y 300 and 310 give
        // labels at 287 and 297; they are 10 apart, less than 13, so the second label moves 64
        // pixels right.
        if (!out.empty() && std::abs(out.back().labelY - labelY) < kLabelHeight) {
            labelX = out.back().labelX + kLabelStep;
        }
        out.push_back({y, m.name + " " + MarkValueText(m.value), labelX, labelY});
    }
}

void PlanCurvePieces(const TrendHistory& history, std::vector<CurvePiece>& out) {
    out.clear();
    for (uint32_t i = 0; i < history.Count(); ++i) {
        // Sample 0 always opens a piece, so out.back() exists before the first increment. Example:
        // 5 samples with a gap before sample 3 give {0,3} and {3,2}. An empty history gives no
        // pieces.
        if (i == 0 || history.GapBefore(i)) {
            out.push_back({i, 0});
        }
        ++out.back().count;
    }
}

std::string AxisLabelText(float value, float step) {
    // Values this close to zero read "0", never "-0.00".
    if (std::fabs(static_cast<double>(value)) < 0.00001) {
        return "0";
    }
    const double s = std::fabs(static_cast<double>(step));
    // Example: range 0..80 gives a step of 8 and "%1.1f", so labels read "8.0"; range 0..10 gives
    // a step of 1 and "%1.2f", so labels read "1.00".
    const char* format = s > 10 ? "%1.0f" : s > 1 ? "%1.1f" : s > 0.01 ? "%1.2f" : "%1.3f";
    return Format(format, static_cast<double>(value));
}

std::string TimeLabelText(int64_t seconds) {
    return LocalTimeText(seconds, "%Y-%m-%d\r\n%H:%M:%S");
}

void PlanTimeLabels(const ChartLayout& layout, TrendHistory::Window window, std::vector<ChartText>& out) {
    // Rounding up makes five steps cover at least the whole span. Example: a span of 1799 s gives
    // a step of 360, so the last label reads start + 1800.
    const int64_t timeStep =
        static_cast<int64_t>(std::ceil(static_cast<double>(window.end - window.start) / 5.0));
    // Labels go at every fifth column, on the solid major grid lines; the function appends without
    // clearing out.
    for (int i = 0; i <= 5; ++i) {
        out.push_back({TimeLabelText(window.start + i * timeStep),
                       double(layout.plotLeft + 5 * i * layout.colWidth), double(layout.plotBottom + 5),
                       kChartBlack, ChartFont::Label});
    }
}

void PlanFixedTexts(const ChartLayout& layout, const ChartRanges& ranges, const ChartShowFlags& show,
                    std::vector<ChartText>& out) {
    // The title starts 10 columns in, the subtitle 7.5 columns in; both sit in the top margin.
    out.push_back({kChartTitle, double(layout.plotLeft + 10 * layout.colWidth + 5),
                   double(layout.plotTop - 42), kChartBlack, ChartFont::Title});
    out.push_back({kChartSubtitle, layout.plotLeft + 7.5 * layout.colWidth - 5, double(layout.plotTop - 24),
                   kChartBlack, ChartFont::Label});

    for (int axis = 0; axis < kValueAxisCount; ++axis) {
        const ValueAxis& a = kValueAxes[static_cast<std::size_t>(axis)];
        const float lower = ranges.Lower(axis);
        // The divisor 10 equals kRows, so label j sits on grid line j.
        const float step = (ranges.Upper(axis) - lower) / 10;
        for (int j = 0; j <= ChartLayout::kRows; ++j) {
            // Label j is raised 7 pixels so that it sits about level with its tick.
            out.push_back({AxisLabelText(lower + static_cast<float>(j) * step, step), double(a.labelX),
                           double(layout.plotBottom - j * layout.rowHeight - 7), kChartBlack,
                           ChartFont::Label});
        }
        out.push_back(
            {a.header, double(a.labelX), double(layout.plotTop - 42), kChartBlack, ChartFont::Label});
        out.push_back({a.unit, double(a.labelX), double(layout.plotTop - 24), kChartBlack, ChartFont::Label});
    }

    for (std::size_t ch = 0; ch < kTrendChannels; ++ch) {
        if (show[ch] != 0) {
            // The name starts at plotRight + 22, just right of the 14-pixel swatch that DrawLegend
            // paints at plotRight + 5.
            out.push_back({kChannelNames[ch], double(layout.plotRight + 22),
                           double(layout.plotTop + kLegendOffsets[ch] - 2), kChannelColours[ch],
                           ChartFont::Label});
        }
    }
}

void PlanChartTexts(const ChartLayout& layout, const ChartRanges& ranges, TrendHistory::Window window,
                    const ChartShowFlags& show, std::vector<ChartText>& out) {
    PlanTimeLabels(layout, window, out);
    PlanFixedTexts(layout, ranges, show, out);
}

int ReadoutSample(const TrendHistory& history, const ChartLayout& layout, TrendHistory::Window window,
                  int cursorX) {
    const uint32_t n = history.Count();
    if (n < 3) {
        return -1;
    }
    const double span = static_cast<double>(window.end - window.start);
    // A plot with no width maps every x to the window start instead of dividing by zero.
    const double perPixel = layout.PlotWidth() > 0 ? span / layout.PlotWidth() : 0.0;
    // Example: plot width 725 and a span of 1450 s give 2 s per pixel, so a cursor at x 300 with
    // plotLeft 200 reads the time start + 200.
    const int64_t t =
        static_cast<int64_t>((cursorX - layout.plotLeft) * perPixel + static_cast<double>(window.start));
    uint32_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        const int64_t d = std::llabs(history.At(i).Time - t);
        // Strict less-than keeps the first, older sample of equally near ones.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    // Sample 0 is never read out, even when it is the nearest one.
    return best == 0 ? -1 : static_cast<int>(best);
}

std::array<std::string, kReadoutLines> ReadoutLines(const TrendSample& s) {
    std::array<std::string, kReadoutLines> lines;
    lines[0] = SampleTimeText(s.Time, s.msTime);
    for (int ch = 0; ch < kTrendChannels; ++ch) {
        const TrendChannel& c = kTrendChannelTable[static_cast<std::size_t>(ch)];
        char value[64];
        // "%1.*f" takes the channel's readoutDecimals as the number of digits after the point;
        // line ch + 1 holds channel ch.
        std::snprintf(value, sizeof value, "%1.*f", c.readoutDecimals, static_cast<double>(s.Value(ch)));
        lines[static_cast<std::size_t>(ch) + 1] = std::string(c.sampleName) + " = " + value + " " + c.unit;
    }
    return lines;
}

ReadoutPlacement PlaceReadout(const ChartLayout& layout, int cursorX) {
    // Example: plotLeft 200 and plot width 725 put the split at 562. A cursor left of that puts
    // the text between the cursor and the right edge.
    if (cursorX < layout.plotLeft + layout.PlotWidth() / 2) {
        return {cursorX + 5, layout.plotRight, true};
    }
    return {layout.plotLeft, cursorX - 5, false};
}
