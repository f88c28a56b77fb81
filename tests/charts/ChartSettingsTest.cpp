/*
 * Tests loading and saving of per-sensor chart settings in an INI file supplied by the IniDir
 * fixture: five axis ranges and ten curve flags. Index n reads and writes section [CH n+1]. Saved
 * ranges carry one decimal, and values are read from their leading number. Anything absent falls
 * back to defaults that show only the three velocity curves.
 */
#include "ChartSettings.h"
#include "IniDirFixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

class ChartIni : public IniDir {
  protected:
    ChartIni() : IniDir(chartini::kFile) {}
};

TEST_F(ChartIni, MissingFileGivesDefaultRangesAndVelocityCurves) {
    const ChartSettings s = LoadChartSettings(m_ini, 0);
    EXPECT_EQ(s.ranges, (ChartRanges{0, 80, 10, 20, 50}));
    EXPECT_EQ(s.show, (ChartShowFlags{0, 0, 0, 0, 1, 1, 1, 0, 0, 0}));
}

// A saved choice stays the user's: hiding every curve is not undone by the defaults.
TEST_F(ChartIni, SavedHiddenVelocityStaysHidden) {
    SaveChartShowFlags(m_ini, 1, ChartShowFlags{});
    EXPECT_EQ(LoadChartSettings(m_ini, 1).show, ChartShowFlags{});
}

TEST_F(ChartIni, RangesRoundTripThroughOneDecimal) {
    // -12.25 is stored as -12.2 and 0.05 as 0.1, so the reloaded ranges differ from those saved.
    SaveChartRanges(m_ini, 2, ChartRanges{-12.25f, 80, 0.05f, 1e6f, 50});
    ChartShowFlags show{};
    show[0] = 1;
    show[9] = 1;
    SaveChartShowFlags(m_ini, 2, show);
    EXPECT_EQ(ReadRaw(),
              "[CH3]\r\nTMin=-12.2\r\nTMax=80.0\r\nAMax=0.1\r\nVMax=1000000.0\r\nDMax=50.0\r\n"
              "SHOW0=1\r\nSHOW1=0\r\nSHOW2=0\r\nSHOW3=0\r\nSHOW4=0\r\nSHOW5=0\r\nSHOW6=0\r\nSHOW7=0\r\n"
              "SHOW8=0\r\nSHOW9=1\r\n");
    const ChartSettings s = LoadChartSettings(m_ini, 2);
    EXPECT_EQ(s.ranges, (ChartRanges{-12.2f, 80, 0.1f, 1e6f, 50}));
    EXPECT_EQ(s.show, show);
    // Other sections are untouched and still read as defaults.
    EXPECT_EQ(LoadChartSettings(m_ini, 5).ranges, (ChartRanges{0, 80, 10, 20, 50}));
}

TEST_F(ChartIni, ValuesReadFromTheirLeadingNumber) {
    std::ofstream(m_ini.Path(), std::ios::binary)
        << "[CH1]\r\nTMin=-5.5C\r\nTMax=abc\r\nSHOW3=2x\r\nSHOW4=x\r\n";
    const ChartSettings s = LoadChartSettings(m_ini, 0);
    // TMax=abc is present but has no leading number, so it reads 0, not the default 80; keys that
    // are absent keep their defaults.
    EXPECT_EQ(s.ranges, (ChartRanges{-5.5f, 0, 10, 20, 50}));
    // Flags are not limited to 0 and 1: "2x" reads as 2.
    EXPECT_EQ(s.show[3], 2);
    EXPECT_EQ(s.show[4], 0); // there but not a number
    EXPECT_EQ(s.show[5], 1); // absent
}

} // namespace
