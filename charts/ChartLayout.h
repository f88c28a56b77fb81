// Geometry and texts of the trend chart, without any drawing: where the plot, grid,
// axes and legend go for a client size, how samples map to pixels, which texts are
// placed where, and which sample a click reads out. The widget only paints these.
#pragma once

#include "TrendHistory.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct ChartRgb {
    uint8_t r, g, b;
    bool operator==(const ChartRgb&) const = default;
};

inline constexpr ChartRgb kChartWhite{255, 255, 255};
inline constexpr ChartRgb kChartBlack{0, 0, 0};
inline constexpr ChartRgb kChartGridGrey{130, 130, 130};  // border, major grid, axes
inline constexpr ChartRgb kChartMinorGrey{160, 160, 160}; // dashed minor grid
inline constexpr ChartRgb kChartReadoutBlue{0, 0, 255};

// Per channel 0..9 in TrendSample order: curve and legend colour, legend name, legend offset.
inline constexpr std::array<ChartRgb, kTrendChannels> kChannelColours = {{
    {237, 28, 36},
    {136, 0, 21},
    {34, 177, 76},
    {63, 72, 204},
    {163, 73, 164},
    {255, 127, 39},
    {112, 146, 190},
    {185, 122, 87},
    {255, 0, 128},
    {255, 0, 255},
}};
inline constexpr std::array<const char*, kTrendChannels> kChannelNames = [] {
    std::array<const char*, kTrendChannels> names{};
    for (std::size_t ch = 0; ch < kTrendChannels; ++ch) {
        names[ch] = kTrendChannelTable[ch].sampleName;
    }
    return names;
}();
inline constexpr std::array<int, kTrendChannels> kLegendOffsets = {0, 16, 30, 44, 60, 74, 88, 102, 116, 130};
inline constexpr int kLegendSwatchWidth = 14;
inline constexpr int kLegendSwatchHeight = 8;

// The four value axes on the left: temperature, acceleration, velocity, displacement.
struct ValueAxis {
    const char* header;
    const char* unit;
    int lineX;
    int labelX;
};
inline constexpr int kValueAxisCount = 4;
inline constexpr std::array<ValueAxis, kValueAxisCount> kValueAxes = {{
    {"Temp", kTrendChannelTable[0].unit, 6, 15},
    {"Acc", kTrendChannelTable[1].unit, 56, 65},
    {"Vel", kTrendChannelTable[4].unit, 106, 115},
    {"Disp", kTrendChannelTable[7].unit, 156, 165},
}};
inline constexpr int kAxisTickLength = 6;
// Axis of channel 0..9: temperature alone, then three channels per axis.
constexpr int AxisOfChannel(int channel) {
    return channel == 0 ? 0 : (channel - 1) / 3 + 1;
}

// The five axis ranges; lower ends of the three vibration axes are always 0.
struct ChartRanges {
    float TMin = 0.0f;
    float TMax = 100.0f;
    float AMax = 10.0f;
    float VMax = 10.0f;
    float DMax = 10.0f;

    float Lower(int axis) const { return axis == 0 ? TMin : 0.0f; }
    float Upper(int axis) const;
    bool operator==(const ChartRanges&) const = default;
};

using ChartShowFlags = std::array<int32_t, kTrendChannels>;

struct ChartLayout {
    static constexpr int kColumns = 25;
    static constexpr int kRows = 10;
    static constexpr int kTopMargin = 46;
    static constexpr int kRightMargin = 75;

    int width = 300;
    int height = 400;
    int rowHeight = 10;
    int colWidth = 10;
    int plotLeft = 0;
    int plotTop = 0;
    int plotRight = 0;
    int plotBottom = 0;

    // Layout of a client of w x h pixels (integer divisions truncate).
    static ChartLayout FromClient(int w, int h);

    int PlotWidth() const { return plotRight - plotLeft; }
    int PlotHeight() const { return plotBottom - plotTop; }
    // Inside the plot, right and bottom edges excluded: where a click sets the cursor.
    bool InPlot(int x, int y) const {
        return x >= plotLeft && x < plotRight && y >= plotTop && y < plotBottom;
    }
    bool operator==(const ChartLayout&) const = default;
};

// Sample time to plot x for one render's time window.
class TimeScale {
  public:
    TimeScale(const ChartLayout& layout, TrendHistory::Window window);
    int X(int32_t time) const;

  private:
    int m_nLeft, m_nRight;
    int64_t m_nStart;
    float m_fScale;
    bool m_bZeroSpan;
};

// Channel value to plot y for one axis range.
class ValueScale {
  public:
    ValueScale(const ChartLayout& layout, float lower, float upper);
    int Y(float value) const;

  private:
    int m_nTop, m_nBottom;
    float m_fLower;
    float m_fScale;
    bool m_bZeroRange;
};

// A run of samples that a curve joins with lines: samples first .. first + count - 1. A gap in
// the history ends one run and starts the next; a run of one sample is drawn as a dot.
struct CurvePiece {
    uint32_t first;
    uint32_t count;
    bool operator==(const CurvePiece&) const = default;
};
void PlanCurvePieces(const TrendHistory& history, std::vector<CurvePiece>& out);

// A velocity drawn across the plot as a thin dashed line (a zone boundary), and where it goes.
// The lines have a colour no curve has, and each a label with its name and value ("B/C 2.8").
inline constexpr ChartRgb kChartLimitColour{0, 128, 128};
struct VelocityMark {
    float value;      // mm/s
    std::string name; // "B/C"
    bool operator==(const VelocityMark&) const = default;
};
struct ChartMark {
    int y;
    std::string label;
    int labelX, labelY; // the label's top-left corner
    bool operator==(const ChartMark&) const = default;
};
// "2.8", "0.71", "11": a boundary without the zeros "%1.2f" would add.
std::string MarkValueText(float value);
// Only while a velocity curve is shown, and only marks inside the velocity axis's range: one at
// the edge would read as a boundary that is not there. A label sits just above its line at the
// plot's left (below it where the plot's top is too near), and beside the label of the mark
// before when the two would overlap.
void PlanVelocityMarks(const ChartLayout& layout, const ChartRanges& ranges, const ChartShowFlags& show,
                       const std::vector<VelocityMark>& marks, std::vector<ChartMark>& out);

// A text as the chart places it: top-left corner at (x, y), no alignment, no clipping.
// Two-line texts separate their lines with "\r\n".
enum class ChartFont { Label, Title };
struct ChartText {
    std::string text;
    double x = 0;
    double y = 0;
    ChartRgb colour = kChartBlack;
    ChartFont font = ChartFont::Label;
};

inline constexpr const char* kChartTitle = "三轴振动温度实时趋势曲线";
inline constexpr const char* kChartSubtitle = "Realtime Trend Plotting of Tri-Axis Vibration & Tempreature";

// One axis label: "%1.0f", "%1.1f", "%1.2f" or "%1.3f" by the size of the step; near-zero values read "0".
std::string AxisLabelText(float value, float step);
// Local time, date above time.
std::string TimeLabelText(int64_t seconds);

// The six time labels below the plot, oldest first.
void PlanTimeLabels(const ChartLayout& layout, TrendHistory::Window window, std::vector<ChartText>& out);
// What only the layout, ranges and show flags decide: title, subtitle, per axis its
// eleven labels (bottom up), header and unit, then the legend names of shown channels.
void PlanFixedTexts(const ChartLayout& layout, const ChartRanges& ranges, const ChartShowFlags& show,
                    std::vector<ChartText>& out);
// Every text of one full render: the time labels, then the fixed texts.
void PlanChartTexts(const ChartLayout& layout, const ChartRanges& ranges, TrendHistory::Window window,
                    const ChartShowFlags& show, std::vector<ChartText>& out);

// Cursor read-out: the sample nearest in time to the cursor's x (ties to the older
// sample), or -1 when nothing is to be shown (fewer than 3 samples, or sample 0).
int ReadoutSample(const TrendHistory& history, const ChartLayout& layout, TrendHistory::Window window,
                  int cursorX);

inline constexpr int kReadoutLines = 11;
// Time stamp with milliseconds, then the ten values with their units.
std::array<std::string, kReadoutLines> ReadoutLines(const TrendSample& sample);

// Where the read-out texts go: left-aligned right of the cursor in the left half of
// the plot, right-aligned left of it otherwise. Line r spans top(r) .. bottom(r).
struct ReadoutPlacement {
    int left;
    int right;
    bool alignLeft;
    static int Top(const ChartLayout& layout, int line) { return layout.plotTop + 2 + 20 * line; }
    static int Bottom(const ChartLayout& layout, int line) { return layout.plotTop + 20 + 20 * line; }
};
ReadoutPlacement PlaceReadout(const ChartLayout& layout, int cursorX);
