/*
 * Tests the trend history buffer, which holds up to kCapacity (1800) samples and drops the oldest
 * once full. It calls a redraw callback as samples arrive or are cleared, remembers gaps marked
 * between samples, and gives the time window a chart draws over. PlanCurvePieces turns those gaps
 * into runs of samples to be drawn as separate curve pieces. A last test checks how TrendSample
 * takes its ten values from SensorData and how an empty sample reports them.
 */
#include "TrendHistory.h"
#include "ChartLayout.h"
#include "SensorData.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TrendSample At(int32_t t, float temp = 0) {
    TrendSample s;
    s.Time = t;
    s.T_Shell = temp;
    return s;
}

class History : public testing::Test {
  protected:
    void SetUp() override {
        // Counts every redraw call, so the tests can check how often appending and clearing ask
        // for one.
        h.SetRedraw([this] { ++redraws; });
    }
    TrendHistory h;
    int redraws = 0;
};

TEST_F(History, FillsThenSlidesDroppingTheOldest) {
    for (int i = 0; i < 1800; ++i) {
        h.AddPoint(At(i, static_cast<float>(i)));
    }
    EXPECT_EQ(h.Count(), 1800u);
    EXPECT_EQ(h.At(0).Time, 0);
    h.AddPoint(At(1800, 1800));
    EXPECT_EQ(h.Count(), 1800u);
    std::vector<TrendSample> copy(TrendHistory::kCapacity);
    ASSERT_EQ(h.CopyPoints(copy.data()), 1800);
    // After 1801 appends the copy starts at time 1, so the first sample is gone and the copy runs
    // oldest to newest.
    EXPECT_EQ(copy.front().Time, 1);
    EXPECT_FLOAT_EQ(copy.front().T_Shell, 1.0f);
    EXPECT_EQ(copy.back().Time, 1800);
    // Without a reduced rate, there is one redraw per append, whether or not the buffer is full.
    EXPECT_EQ(redraws, 1801);
}

TEST_F(History, ReducedRedrawWhileFillingEveryAppendWhenFull) {
    // With reduced redraw set, a filling history redraws only on every third append (counts 0, 3
    // and 6 of seven); once full, it redraws on each append.
    h.SetReducedRedraw(1);
    std::vector<int> redrawnAt;
    h.SetRedraw([&] { redrawnAt.push_back(static_cast<int>(h.Count()) - 1); });
    for (int i = 0; i < 7; ++i) {
        h.AddPoint(At(i));
    }
    EXPECT_EQ(redrawnAt, (std::vector<int>{0, 3, 6})); // counts before the append
    while (h.Count() < 1800) {
        h.AddPoint(At(1));
    }
    redrawnAt.clear();
    for (int i = 0; i < 4; ++i) {
        h.AddPoint(At(2));
    }
    EXPECT_EQ(redrawnAt.size(), 4u);
}

TEST_F(History, ClearEmptiesResetsAndRedraws) {
    h.AddPoint(At(100, 5));
    h.AddPoint(At(200, 6));
    h.ClearPoints();
    EXPECT_EQ(h.Count(), 0u);
    EXPECT_EQ(redraws, 3);
    // After a clear, At still answers for earlier indices, with zeroed samples.
    EXPECT_EQ(h.At(0).Time, 0);
    EXPECT_FLOAT_EQ(h.At(1).T_Shell, 0.0f);
    std::vector<TrendSample> copy(TrendHistory::kCapacity);
    EXPECT_EQ(h.CopyPoints(copy.data()), 0);
}

// A gap stays before the sample that followed it, also once older samples slide out; a gap
// before the first sample or after a clear means nothing.
TEST_F(History, GapsStayBeforeTheSampleThatFollowedThem) {
    h.MarkGap();
    // The gap marked before any sample is dropped, and two marks in a row count as one gap, before
    // sample 2.
    h.AddPoint(At(0));
    h.AddPoint(At(1));
    h.MarkGap();
    h.MarkGap();
    h.AddPoint(At(5));
    h.AddPoint(At(6));
    std::vector<bool> gaps;
    for (uint32_t i = 0; i < h.Count(); ++i) {
        gaps.push_back(h.GapBefore(i));
    }
    EXPECT_EQ(gaps, (std::vector<bool>{false, false, true, false}));
    std::vector<CurvePiece> pieces;
    PlanCurvePieces(h, pieces);
    // Pieces are {first index, count}: the gap splits the four samples into two runs of two.
    EXPECT_EQ(pieces, (std::vector<CurvePiece>{{0, 2}, {2, 2}}));

    while (h.Count() < TrendHistory::kCapacity) {
        h.AddPoint(At(7));
    }
    h.AddPoint(At(8)); // sample 0 slides out: the gap is now before sample 1
    EXPECT_FALSE(h.GapBefore(0));
    EXPECT_TRUE(h.GapBefore(1));
    h.AddPoint(At(9));
    EXPECT_TRUE(h.GapBefore(0)); // the oldest sample starts a run
    // Once the sample after the gap is the oldest, the gap splits nothing and the whole buffer is
    // one piece.
    PlanCurvePieces(h, pieces);
    EXPECT_EQ(pieces, (std::vector<CurvePiece>{{0, TrendHistory::kCapacity}}));

    h.MarkGap();
    h.ClearPoints();
    // The mark set just before ClearPoints is forgotten.
    h.AddPoint(At(10));
    h.AddPoint(At(11));
    EXPECT_FALSE(h.GapBefore(0) || h.GapBefore(1));
    h.MarkGap();
    h.AddPoint(At(12));
    h.MarkGap();
    h.AddPoint(At(13));
    PlanCurvePieces(h, pieces);
    EXPECT_EQ(pieces, (std::vector<CurvePiece>{{0, 2}, {2, 1}, {3, 1}})); // lone samples are runs of one
}

TEST_F(History, TimeWindowFromNowUntilTwoSamplesThenFirstToLast) {
    // With fewer than two samples, the window runs from now to now + 600; from two samples on, it
    // runs from the first sample's time to the last.
    EXPECT_EQ(h.TimeWindow(5000).start, 5000);
    EXPECT_EQ(h.TimeWindow(5000).end, 5600);
    h.AddPoint(At(100));
    EXPECT_EQ(h.TimeWindow(5000).start, 5000);
    h.AddPoint(At(100));
    EXPECT_EQ(h.TimeWindow(5000).start, 100);
    EXPECT_EQ(h.TimeWindow(5000).end, 100); // zero span is allowed
    h.AddPoint(At(160));
    EXPECT_EQ(h.TimeWindow(5000).end, 160);
}

TEST(TrendSample, TakesTheTenSteadyValuesInChannelOrder) {
    SensorData d;
    d.Temp = 1;
    d.Xacc = 2;
    d.Yacc = 3;
    d.Zacc = 4;
    d.Xvel = 5;
    d.Yvel = 6;
    d.Zvel = 7;
    d.Xdisp = 8;
    d.Ydisp = 9;
    d.Zdisp = 10;
    d.Spectrum.fill(99);
    // The spectrum is filled with 99 so that any of it leaking into a channel would show.
    const TrendSample s = TrendSample::FromSensor(d, 1700000000, 7);
    EXPECT_EQ(s.Time, 1700000000);
    EXPECT_EQ(s.msTime, 7);
    for (int ch = 0; ch < kTrendChannels; ++ch) {
        EXPECT_FLOAT_EQ(s.Value(ch), static_cast<float>(ch + 1)) << "channel " << ch;
    }
    TrendSample t;
    t.SetValue(9, 3.5f);
    EXPECT_FLOAT_EQ(t.Disp_Z, 3.5f);
    // An index past the last channel reads 0.
    EXPECT_FLOAT_EQ(t.Value(10), 0.0f);

    const TrendSample none = TrendSample::NoValues(1700000000, 7);
    EXPECT_EQ(none.Time, 1700000000);
    EXPECT_EQ(none.msTime, 7);
    for (int ch = 0; ch < kTrendChannels; ++ch) {
        EXPECT_FALSE(HasValue(none.Value(ch))) << "channel " << ch;
        EXPECT_TRUE(HasValue(s.Value(ch))) << "channel " << ch;
    }
}

} // namespace
