/*
 * Tests the pure layout and planning code behind the trend chart, with no drawing. It covers how
 * the client size sets the plot rectangle, which texts the planner emits and where, and how value
 * and time scales map into the plot. It also covers which sample a click selects for the read-out,
 * how that read-out is worded and placed, and how velocity boundary marks are planned. The fixed
 * start time kT0 makes the time labels predictable. Most cases use a 1000 x 300 client, whose plot
 * spans x 200..925 and y 46..266.
 */
#include "ChartLayout.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int32_t kT0 = 1741327509; // 2025-03-07 14:05:09 in Shanghai

// Expected layout for one client size; plotTop is 46 in every case, so it has no column here.
struct LayoutCase {
    int w, h;
    int rowHeight, colWidth, plotLeft, plotRight, plotBottom;
};

class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, FollowsTheClientSize) {
    const LayoutCase& c = GetParam();
    const ChartLayout l = ChartLayout::FromClient(c.w, c.h);
    EXPECT_EQ(l.rowHeight, c.rowHeight);
    EXPECT_EQ(l.colWidth, c.colWidth);
    EXPECT_EQ(l.plotLeft, c.plotLeft);
    EXPECT_EQ(l.plotRight, c.plotRight);
    EXPECT_EQ(l.plotTop, 46);
    EXPECT_EQ(l.plotBottom, c.plotBottom);
    // In all three cases the plot is 25 columns wide and ten rows tall. For 1000 x 300, 29 x 25 =
    // 725 = 925 - 200 and 266 - 46 = 220 = 10 x 22. For 952 x 320, 27 x 25 = 675 = 877 - 202 and
    // 286 - 46 = 240 = 10 x 24.
    EXPECT_EQ(l.PlotWidth(), 25 * c.colWidth);
}

INSTANTIATE_TEST_SUITE_P(Clients, Layout,
                         testing::Values(LayoutCase{400, 300, 22, 5, 200, 325, 266},
                                         LayoutCase{1000, 300, 22, 29, 200, 925, 266},
                                         LayoutCase{952, 320, 24, 27, 202, 877, 286}));

std::vector<ChartText> Plan(const ChartLayout& l, const ChartRanges& r, TrendHistory::Window w,
                            const ChartShowFlags& show) {
    std::vector<ChartText> out;
    PlanChartTexts(l, r, w, show, out);
    return out;
}

// Collects the texts whose x equals x exactly, in planning order; the axis test relies on that
// order being labels bottom to top, then header, then unit.
std::vector<const ChartText*> At(const std::vector<ChartText>& texts, double x) {
    std::vector<const ChartText*> found;
    for (const ChartText& t : texts) {
        if (t.x == x) {
            found.push_back(&t);
        }
    }
    return found;
}

struct AxisCase {
    float lower, upper;
    std::vector<std::string> labels; // bottom to top
};

class AxisLabels : public testing::TestWithParam<AxisCase> {};

// Each range goes on the temperature axis (the only one with a free lower end)
// and, when it starts at 0, on the acceleration axis too.
TEST_P(AxisLabels, StepDecidesTheFormat) {
    const AxisCase& c = GetParam();
    const ChartLayout l = ChartLayout::FromClient(1000, 300);
    ChartRanges r;
    r.TMin = c.lower;
    r.TMax = c.upper;
    r.AMax = c.upper;
    ChartShowFlags show{};
    const auto texts = Plan(l, r, {kT0, kT0 + 600}, show);
    for (int axis : {0, 1}) {
        if (axis == 1 && c.lower != 0) {
            continue;
        }
        const auto placed = At(texts, kValueAxes[static_cast<std::size_t>(axis)].labelX);
        ASSERT_EQ(placed.size(), 13u); // eleven labels, header, unit
        for (int j = 0; j <= 10; ++j) {
            EXPECT_EQ(placed[static_cast<std::size_t>(j)]->text, c.labels[static_cast<std::size_t>(j)])
                << "axis " << axis << " label " << j;
            // Label j is j rows above plotBottom, raised a further 7 px; for example, j = 2 on
            // 1000 x 300 gives 266 - 44 - 7 = 215.
            EXPECT_EQ(placed[static_cast<std::size_t>(j)]->y, l.plotBottom - j * l.rowHeight - 7);
        }
        EXPECT_EQ(placed[11]->text, kValueAxes[static_cast<std::size_t>(axis)].header);
        EXPECT_EQ(placed[11]->y, l.plotTop - 42);
        EXPECT_EQ(placed[12]->text, kValueAxes[static_cast<std::size_t>(axis)].unit);
        EXPECT_EQ(placed[12]->y, l.plotTop - 24);
    }
}

// The expected strings show the decimals following the step: step 1 gives two, steps 4, 8 and 10
// give one, step 0.005 gives three and step 50 none. Zero is written as plain "0" in every case.
INSTANTIATE_TEST_SUITE_P(
    Ranges, AxisLabels,
    testing::Values(
        AxisCase{0, 80, {"0", "8.0", "16.0", "24.0", "32.0", "40.0", "48.0", "56.0", "64.0", "72.0", "80.0"}},
        AxisCase{
            0, 10, {"0", "1.00", "2.00", "3.00", "4.00", "5.00", "6.00", "7.00", "8.00", "9.00", "10.00"}},
        AxisCase{
            0, 100, {"0", "10.0", "20.0", "30.0", "40.0", "50.0", "60.0", "70.0", "80.0", "90.0", "100.0"}},
        AxisCase{
            0,
            0.05f,
            {"0", "0.005", "0.010", "0.015", "0.020", "0.025", "0.030", "0.035", "0.040", "0.045", "0.050"}},
        AxisCase{0, 500, {"0", "50", "100", "150", "200", "250", "300", "350", "400", "450", "500"}},
        // Lower end above the upper: labels fall from the bottom of the plot to the top.
        AxisCase{80, 0, {"80.0", "72.0", "64.0", "56.0", "48.0", "40.0", "32.0", "24.0", "16.0", "8.0", "0"}},
        AxisCase{-20,
                 20,
                 {"-20.0", "-16.0", "-12.0", "-8.0", "-4.0", "0", "4.0", "8.0", "12.0", "16.0", "20.0"}}));

// With channel 4 hidden, nine legend names remain, and each keeps its own channel's offset rather
// than closing up.
TEST(ChartTexts, TimeLabelsTitlesAndLegendSitWhereTheLayoutPutsThem) {
    const ChartLayout l = ChartLayout::FromClient(1000, 300);
    ChartShowFlags show;
    show.fill(1);
    show[4] = 0; // a hidden channel leaves its legend place empty
    const auto texts = Plan(l, ChartRanges{}, {kT0, kT0 + 1001}, show);

    // Step ceil(1001 / 5) = 201 s; date above time.
    const char* times[] = {"2025-03-07\r\n14:05:09", "2025-03-07\r\n14:08:30", "2025-03-07\r\n14:11:51",
                           "2025-03-07\r\n14:15:12", "2025-03-07\r\n14:18:33", "2025-03-07\r\n14:21:54"};
    // The six labels sit every fifth column, 5 x 29 = 145 px apart, and 5 px under the plot bottom
    // (266 + 5 = 271); label 1 shows kT0 + 201 s.
    for (int i = 0; i < 6; ++i) {
        const ChartText& t = texts[static_cast<std::size_t>(i)];
        EXPECT_EQ(t.text, times[i]);
        EXPECT_EQ(t.x, 200 + 5 * i * 29);
        EXPECT_EQ(t.y, 271);
    }
    EXPECT_EQ(texts[6].text, kChartTitle);
    EXPECT_EQ(texts[6].font, ChartFont::Title);
    // The title starts ten columns plus 5 px into the plot: 200 + 290 + 5 = 495.
    EXPECT_EQ(texts[6].x, 200 + 290 + 5);
    EXPECT_EQ(texts[6].y, 4);
    EXPECT_EQ(texts[7].text, kChartSubtitle);
    // 7.5 columns is 217.5 px, so the subtitle's x has a fractional part and needs a double
    // comparison.
    EXPECT_DOUBLE_EQ(texts[7].x, 200 + 7.5 * 29 - 5);
    EXPECT_EQ(texts[7].y, 22);

    // Legend names sit 22 px right of the plot, at x 947 here.
    const auto legend = At(texts, l.plotRight + 22);
    ASSERT_EQ(legend.size(), 9u);
    for (const ChartText* t : legend) {
        int ch = 0;
        // Finds the channel by name; every planned legend text is expected to be one of
        // kChannelNames.
        while (kChannelNames[static_cast<std::size_t>(ch)] != t->text) {
            ++ch;
        }
        EXPECT_NE(ch, 4);
        EXPECT_EQ(t->y, l.plotTop + kLegendOffsets[static_cast<std::size_t>(ch)] - 2) << t->text;
        EXPECT_EQ(t->colour, kChannelColours[static_cast<std::size_t>(ch)]);
    }
}

TEST(ChartTexts, ZeroSpanRepeatsTheStartTime) {
    // With a zero step, all six labels show the start time; none is skipped or left blank.
    const auto texts = Plan(ChartLayout::FromClient(400, 300), ChartRanges{}, {kT0, kT0}, ChartShowFlags{});
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(texts[static_cast<std::size_t>(i)].text, "2025-03-07\r\n14:05:09");
    }
}

struct ScaleCase {
    const char* name;
    float lower, upper, value;
    int expectedY; // 1000 x 300 plot: top 46, bottom 266
};

class Scales : public testing::TestWithParam<ScaleCase> {};

TEST_P(Scales, ValuesMapIntoThePlot) {
    const ScaleCase& c = GetParam();
    const ValueScale s(ChartLayout::FromClient(1000, 300), c.lower, c.upper);
    EXPECT_EQ(s.Y(c.value), c.expectedY) << c.name;
}

// Worked values on the 220 px plot: 3.3 of 10 lies 72.6 px above 266, and 193.4 truncates to 193.
// On the reversed 80..0 axis, 20 is three quarters of the way up, giving 266 - 165 = 101. Values
// beyond either end, equal ends and NaN all land on a plot edge rather than outside it.
INSTANTIATE_TEST_SUITE_P(Values, Scales,
                         testing::Values(ScaleCase{"bottom", 0, 10, 0, 266}, ScaleCase{"top", 0, 10, 10, 46},
                                         ScaleCase{"truncated", 0, 10, 3.3f, 193},
                                         ScaleCase{"above", 0, 10, 1e30f, 46},
                                         ScaleCase{"below", 0, 10, -7, 266},
                                         ScaleCase{"reversed", 80, 0, 20, 101},
                                         ScaleCase{"equal ends", 5, 5, 3, 46},
                                         ScaleCase{"not a number", 0, 10, __builtin_nanf(""), 46}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n) {
                                 // gtest accepts only letters, digits and underscores in parameter
                                 // names, so each other character becomes '_'.
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return n;
                         });

TEST(Scales, TimesMapAcrossThePlotAndAZeroSpanToTheLeftEdge) {
    const ChartLayout l = ChartLayout::FromClient(1000, 300);
    const TimeScale t(l, {kT0, kT0 + 1800});
    EXPECT_EQ(t.X(kT0), 200);
    EXPECT_EQ(t.X(kT0 + 1800), 925);
    EXPECT_EQ(t.X(kT0 + 900), 562); // 900 * (725 / 1800) + 200, truncated
    // Times before the window clamp to the left edge, and a zero span maps every time there.
    EXPECT_EQ(t.X(kT0 - 50), 200);
    EXPECT_EQ(TimeScale(l, {kT0, kT0}).X(kT0 + 3), 200);
}

// Builds a history with one otherwise empty sample per offset, each stamped start + offset.
TrendHistory EverySecondsFrom(int32_t start, std::initializer_list<int> offsets) {
    TrendHistory h;
    for (int o : offsets) {
        TrendSample s;
        s.Time = start + o;
        h.AddPoint(s);
    }
    return h;
}

struct ReadoutCase {
    const char* name;
    int cursorX;
    int expected; // sample index, -1 for none
};

class Readout : public testing::TestWithParam<ReadoutCase> {};

// 1000 x 300: plot 200..925; samples at 0, 10, 20, 30 s over a 30 s window.
TEST_P(Readout, NearestSampleTiesToTheOlder) {
    const ReadoutCase& c = GetParam();
    const ChartLayout l = ChartLayout::FromClient(1000, 300);
    const TrendHistory h = EverySecondsFrom(kT0, {0, 10, 20, 30});
    EXPECT_EQ(ReadoutSample(h, l, h.TimeWindow(0), c.cursorX), c.expected) << c.name;
}

// On the 725 px plot one second is about 24.2 px. x 563 is 363 px in, about 15 s, halfway between
// the 10 s and 20 s samples, and the older one, index 1, is expected. x 600 is about 16.6 s and
// picks index 2. x 0 lies outside the plot and x 200 on its left edge; both give no sample.
INSTANTIATE_TEST_SUITE_P(Clicks, Readout,
                         testing::Values(ReadoutCase{"no_click", 0, -1}, ReadoutCase{"left_edge", 200, -1},
                                         ReadoutCase{"tie_15s", 563, 1}, ReadoutCase{"past_tie_16s", 600, 2},
                                         ReadoutCase{"right_edge", 924, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two samples are not enough: no index comes back, even for a click well inside the plot.
TEST(Readout, NeedsThreeSamples) {
    const ChartLayout l = ChartLayout::FromClient(1000, 300);
    const TrendHistory h = EverySecondsFrom(kT0, {0, 30});
    EXPECT_EQ(ReadoutSample(h, l, h.TimeWindow(0), 900), -1);
}

TEST(Readout, LinesAndPlacement) {
    TrendSample s;
    s.Time = kT0;
    s.msTime = 7;
    for (int ch = 0; ch < kTrendChannels; ++ch) {
        // Channel ch gets 1.005 (ch + 1) - 0.5, which is 1.51, 4.525, 7.54 and 9.55 for channels
        // 1, 4, 7 and 9. The expected texts therefore show the rounding: two decimals for
        // acceleration and velocity, whole numbers for displacement.
        s.SetValue(ch, 1.005f * static_cast<float>(ch + 1) - 0.5f);
    }
    const auto lines = ReadoutLines(s);
    // lines[0] is the time with its milliseconds; lines[ch + 1] belongs to channel ch.
    EXPECT_EQ(lines[0], "2025-03-07 14:05:09.007");
    EXPECT_EQ(lines[1], "T_Shell = 0.50 ℃");
    EXPECT_EQ(lines[2], "Acc_X = 1.51 m/ss");
    EXPECT_EQ(lines[5], "Vel_X = 4.53 mm/s");
    EXPECT_EQ(lines[8], "Disp_X = 8 um");
    EXPECT_EQ(lines[10], "Disp_Z = 10 um");

    const ChartLayout l = ChartLayout::FromClient(1000, 300); // plot 200..925, middle 562
    // The plot's middle is 200 + 725 / 2 = 562 after truncation. A cursor left of it puts the text
    // on its right, from cursor + 5 (566) to plotRight. At or past the middle, the text goes left,
    // from plotLeft to cursor - 5 (557).
    const ReadoutPlacement left = PlaceReadout(l, 561);
    EXPECT_TRUE(left.alignLeft);
    EXPECT_EQ(left.left, 566);
    EXPECT_EQ(left.right, 925);
    const ReadoutPlacement right = PlaceReadout(l, 562);
    EXPECT_FALSE(right.alignLeft);
    EXPECT_EQ(right.left, 200);
    EXPECT_EQ(right.right, 557);
    // Read-out line n spans 20 px: its top is plotTop + 2 + 20 n and its bottom plotTop + 20 + 20
    // n.
    EXPECT_EQ(ReadoutPlacement::Top(l, 10), 46 + 2 + 200);
    EXPECT_EQ(ReadoutPlacement::Bottom(l, 10), 46 + 20 + 200);
}

} // namespace

namespace {

// Each velocity channel on its own turns boundaries on; marks at the axis ends, 0 and VMax = 10,
// are left out.
TEST(VelocityMarks, OnlyWhileAVelocityCurveShowsAndInsideTheAxis) {
    const ChartLayout l = ChartLayout::FromClient(1000, 300);
    ChartRanges r;
    r.VMax = 10.0f;
    const std::vector<VelocityMark> marks = {{2.8f, "B/C"}, {4.5f, "C/D"}, {10.0f, "X"}, {0.0f, "Y"}};
    const ValueScale v(l, 0.0f, 10.0f);
    std::vector<ChartMark> out;
    ChartShowFlags show{};
    for (int ch : {4, 5, 6}) {
        show = ChartShowFlags{};
        show[static_cast<std::size_t>(ch)] = 1;
        // The same out vector is passed every time and still holds exactly two marks, so planning
        // replaces its contents rather than appending.
        PlanVelocityMarks(l, r, show, marks, out);
        ASSERT_EQ(out.size(), 2u) << ch;
        EXPECT_EQ(out[0].y, v.Y(2.8f));
        EXPECT_EQ(out[1].y, v.Y(4.5f));
    }
    show = ChartShowFlags{};
    show.fill(1);
    for (int ch : {4, 5, 6}) {
        show[static_cast<std::size_t>(ch)] = 0;
    }
    PlanVelocityMarks(l, r, show, marks, out);
    EXPECT_TRUE(out.empty()) << "no velocity curve, no boundary";
    show[6] = 1;
    // VMax 3 keeps only 2.8, because 4.5 and 10 lie above the axis and 0 is at its bottom.
    r.VMax = 3.0f;
    PlanVelocityMarks(l, r, show, marks, out);
    EXPECT_EQ(out.size(), 1u) << "a boundary above the axis is not drawn at its top";
}

// Each line says which boundary it is and where: above its line at the plot's left, below it
// when the top is too near, beside the label before when two lines lie close.
TEST(VelocityMarks, LabelsNameTheBoundaryAndStayReadable) {
    // Values are written without trailing zeros, as 2.8 and 11 rather than 2.80 or 11.0.
    EXPECT_EQ(MarkValueText(2.8f), "2.8");
    EXPECT_EQ(MarkValueText(0.71f), "0.71");
    EXPECT_EQ(MarkValueText(11.0f), "11");
    EXPECT_EQ(MarkValueText(1.25f), "1.25");
    for (const ChartRgb& curve : kChannelColours) {
        EXPECT_NE(curve, kChartLimitColour) << "a boundary must not read as a curve";
    }

    const ChartLayout l = ChartLayout::FromClient(1000, 300);
    ChartShowFlags show{};
    show[5] = 1;
    std::vector<ChartMark> out;
    ChartRanges r;
    r.VMax = 10.0f;
    PlanVelocityMarks(l, r, show, {{2.8f, "B/C"}, {4.5f, "C/D"}}, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].label, "B/C 2.8");
    EXPECT_EQ(out[1].label, "C/D 4.5");
    for (const ChartMark& m : out) {
        EXPECT_EQ(m.labelX, l.plotLeft + 4);
        EXPECT_LT(m.labelY, m.y);
        EXPECT_GE(m.labelY, l.plotTop);
    }

    r.VMax = 100.0f; // 2.8 and 4.5 two pixels apart
    PlanVelocityMarks(l, r, show, {{2.8f, "B/C"}, {4.5f, "C/D"}}, out);
    ASSERT_EQ(out.size(), 2u);
    // The second label moves right of the first instead of being drawn over it.
    EXPECT_GT(out[1].labelX, out[0].labelX) << "overlapping labels side by side";

    r.VMax = 4.6f; // C/D right under the plot's top
    // 4.5 of 4.6 puts the line at about y 50, only 4 px under plotTop 46, which leaves no room for
    // a label above it.
    PlanVelocityMarks(l, r, show, {{4.5f, "C/D"}}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_GT(out[0].labelY, out[0].y) << "below the line, inside the plot";
}

} // namespace
