/*
 * Checks the bearing arithmetic. BearingCoefficients turns ball count, ball and pitch diameters
 * and contact angle into the four fault-frequency multipliers. EncodeEquivalentGeometry and
 * DecodeEquivalentGeometry carry BPFO and FTF through integer registers as a zero-angle bearing.
 * RoundHalfUp rounds to a whole number.
 */
#include "Bearing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Bearing, DeepGrooveExampleAtZeroAngle) {
    const BearingCoeffs c = BearingCoefficients(9, 7.94, 39.04, DegreesToRadians(0));
    EXPECT_NEAR(c.BPFO, 3.585, 0.001);
    EXPECT_NEAR(c.BPFI, 5.415, 0.001);
    EXPECT_NEAR(c.FTF, 0.398, 0.001);
    EXPECT_NEAR(c.BSF, 2.357, 0.001);
    // The outer-race and inner-race multipliers add up to the ball count, here 9.
    EXPECT_NEAR(c.BPFO + c.BPFI, 9.0, 1e-5);
}

TEST(Bearing, WrittenRegistersReadBackAsTheEquivalentBearing) {
    const BearingCoeffs written = BearingCoefficients(12, 10, 52, DegreesToRadians(15));
    EXPECT_NEAR(written.BSF, 2.510, 0.001);
    // The 15° angle is folded into d/D: the registers hold d=1857 against D=10000 at angle 0. Of
    // the four multipliers, only BSF moves, from 2.510 to 2.600.
    const BearingRegisters regs = EncodeEquivalentGeometry(written.BPFO, written.FTF);
    EXPECT_EQ(regs.z, 12);
    EXPECT_EQ(regs.d, 1857);
    EXPECT_EQ(regs.D, 10000);
    EXPECT_EQ(regs.angle, 0);

    const BearingGeometry g = DecodeEquivalentGeometry(regs);
    const BearingCoeffs back = BearingCoefficients(g.Z, g.d, g.D, g.angleRad);
    EXPECT_NEAR(back.BPFO, written.BPFO, 0.01);
    EXPECT_NEAR(back.BPFI, written.BPFI, 0.01);
    EXPECT_NEAR(back.FTF, written.FTF, 0.001);
    EXPECT_NEAR(back.BSF, 2.600, 0.001);
}

TEST(Bearing, ZeroDiametersGiveNonFiniteCoefficients) {
    // D=0 makes BPFO non-finite and d=0 makes BSF non-finite; a value is still returned.
    EXPECT_FALSE(std::isfinite(BearingCoefficients(9, 7.94, 0, 0).BPFO));
    EXPECT_FALSE(std::isfinite(BearingCoefficients(9, 0, 39.04, 0).BSF));
}

struct RoundCase {
    double x;
    long expected;
};

class RoundHalfUpCases : public testing::TestWithParam<RoundCase> {};

TEST_P(RoundHalfUpCases, TruncatesThenRoundsHalfAwayFromTheTruncation) {
    EXPECT_EQ(RoundHalfUp(GetParam().x), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, RoundHalfUpCases,
                         testing::Values(RoundCase{8.49, 8}, RoundCase{8.5, 9}, RoundCase{9.0, 9},
                                         RoundCase{0.0, 0}, RoundCase{-1.2, -1}, RoundCase{-1.5, -1}));

} // namespace
