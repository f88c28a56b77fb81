// The alarm judgement driven by a clock of the test's own: delays at both of their sides, the dead
// band (and its floor), episodes with their peak and duration, sensors lost and back, temperature
// levels and a change of limits.
#include "AlarmJudge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Each reading's time is this plus its t seconds, and Describe subtracts it again, so rows read in
// seconds from the start; a negative t still gives a valid absolute time.
constexpr int64_t kStartMs = 1700000000000;

// One reading of sensor 1 at `t` seconds after the start.
struct Reading {
    // Seconds from kStartMs; readings need not rise in time, and a negative value stands for a
    // clock set back before the start.
    double t;
    // Live readings are judged by their values; Lost readings carry zeros that the judge is
    // expected to ignore.
    SensorLink link;
    float velocity; // on Y; X and Z below it
    float temperature;
};

std::vector<Reading> Hold(double from, double to, float velocity, double step = 0.5, float temperature = 40) {
    std::vector<Reading> out;
    for (double t = from; t < to - 1e-9; t += step) {
        out.push_back({t, SensorLink::Live, velocity, temperature});
    }
    return out;
}

// Lost readings every 3 s by default: Lost(5, 60) gives 5, 8 … 59.
std::vector<Reading> Lost(double from, double to, double step = 3) {
    std::vector<Reading> out;
    for (double t = from; t < to - 1e-9; t += step) {
        out.push_back({t, SensorLink::Lost, 0, 0});
    }
    return out;
}

// Parts are appended in the order given with no sorting, which is what lets a case step the clock
// backwards.
std::vector<Reading> Join(std::initializer_list<std::vector<Reading>> parts) {
    std::vector<Reading> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Shows "-" for no zone, whatever ZoneLetter gives for None, so a row with no zone on one side
// reads "->B" or "B>-".
std::string Letter(VibrationZone z) {
    return z == VibrationZone::None ? "-" : ZoneLetter(z);
}

// "12.5 zone B>C! peak 3.10 40.0s": when, kind, zone left and entered, whether someone must
// acknowledge it, and an ended episode's peak and duration.
std::string Describe(const AlarmRecord& a) {
    char text[160];
    // Time holds whole seconds and msTime the milliseconds within them; Time is widened to 64 bits
    // before the multiplication. Example: a record at kStartMs + 12500 prints as 12.5.
    const double t = static_cast<double>(int64_t{a.Time} * 1000 + a.msTime - kStartMs) / 1000.0;
    // %g prints 12 rather than 12.000000, and -3580 for a time before the start.
    std::snprintf(text, sizeof text, "%g %s %s>%s%s", t, AlarmKindCode(a.kind), Letter(a.left).c_str(),
                  Letter(a.zone).c_str(), a.ackNeeded ? "!" : "");
    std::string out = text;
    // Only records that carry a peak get the tail, as the rows ending an episode do.
    if (HasValue(a.peak)) {
        std::snprintf(text, sizeof text, " peak %.2f %.1fs", static_cast<double>(a.peak), a.duration);
        out += text;
    }
    return out;
}

// `rows` must match the judge's output exactly and in order; settings left out mean the default
// group 2 rigid with its delays and band.
struct JudgeCase {
    const char* name;
    std::vector<Reading> readings;
    std::vector<std::string> rows;
    VibrationZone zoneAtEnd;
    AlarmSettings settings = {};
};

// Lets googletest print a failing case by its name.
void PrintTo(const JudgeCase& c, std::ostream* os) {
    *os << c.name;
}

// Default vibration limits with both temperature levels set. With 80 and 95, 85 °C is held from 5
// s and becomes C at 15 s; 78 stays inside the 5 % band below 80 (76), so only 70 from 60 s clears
// it, 30 s later at 90 s.
AlarmSettings WithTemperature(float high, float highHigh) {
    AlarmSettings s;
    s.tempHigh = high;
    s.tempHighHigh = highHigh;
    return s;
}

// The custom group with A/B at 0.71. 0.65 is already more than 5 % below 0.71 (0.6745), yet it
// does not clear; only 0.6 does, 30 s after it starts at 100 s, so the band has a minimum width.
AlarmSettings SmallLimits() {
    AlarmSettings s;
    s.group = MachineGroup::Custom;
    s.custom = {0.71f, 1.8f, 4.5f};
    return s;
}

// A machine hovering ±2 % around B/C (2.8 mm/s), above it for a minute at a time, for ten minutes.
std::vector<Reading> Hover() {
    // Readings every 3 s for 600 s: 2.856 for the first 60 s of each 120 and 2.744 for the rest.
    // The first rise reaches C at 12 s, the first reading at least 10 s after 0. The falls stay
    // above the band's 2.66, so no clear follows.
    std::vector<Reading> out;
    for (double t = 0; t < 600; t += 3) {
        const double phase = std::fmod(t, 120.0) < 60 ? 1 : -1;
        out.push_back({t, SensorLink::Live, static_cast<float>(2.8 * (1 + 0.02 * phase)), 40});
    }
    return out;
}

class Judgement : public testing::TestWithParam<JudgeCase> {};

TEST_P(Judgement, RowsAndZone) {
    AlarmJudge judge;
    // A fresh judge given its first settings reports no rows; only a change against settings it
    // already has can.
    EXPECT_TRUE(judge.SetSettings(0, GetParam().settings, kStartMs).empty());
    std::vector<std::string> rows;
    for (const Reading& r : GetParam().readings) {
        SensorData d;
        // X at half and Z at a third keep Y the worst axis, so the case's velocity alone decides
        // the zone.
        d.Xvel = r.velocity / 2;
        d.Yvel = r.velocity;
        d.Zvel = r.velocity / 3;
        d.Temp = r.temperature;
        // llround turns seconds into whole milliseconds, so a t of 14.9 becomes exactly 14900 ms
        // past the start.
        for (const AlarmRecord& a : judge.Judge(0, r.link, d, kStartMs + std::llround(r.t * 1000))) {
            rows.push_back(Describe(a));
        }
    }
    EXPECT_EQ(rows, GetParam().rows);
    // The zone the judge holds after the last reading, which can differ from the zone in the last
    // row when a rise is still pending.
    EXPECT_EQ(judge.Zone(0).zone, GetParam().zoneAtEnd);
}

// Group 2 rigid (the default): A/B 1.4, B/C 2.8, C/D 4.5; on-delay 10 s, off-delay 30 s, 5 %.
INSTANTIATE_TEST_SUITE_P(
    Cases, Judgement,
    testing::Values(
        JudgeCase{
            "HoverOnABoundaryRisesAtMostOnce", Hover(), {"0 zone ->B", "12 zone B>C!"}, VibrationZone::C},
        JudgeCase{"ARiseShorterThanTheOnDelayIsNone",
                  Join({Hold(0, 5, 1.0f), Hold(5, 14.9, 3.0f), Hold(14.9, 60, 1.0f)}),
                  {"0 zone ->A"},
                  VibrationZone::A},
        JudgeCase{"ARiseHeldForTheOnDelayIsOne",
                  Join({Hold(0, 5, 1.0f), Hold(5, 15.5, 3.0f)}),
                  {"0 zone ->A", "15 zone A>C!"},
                  VibrationZone::C},
        JudgeCase{"AClockSetBackAnHourRestartsTheDelayInsteadOfWaitingOutTheStep",
                  Join({Hold(0, 5, 1.0f), Hold(5, 10, 3.0f), Hold(-3590, -3575, 3.0f)}),
                  {"0 zone ->A", "-3580 zone A>C!"},
                  VibrationZone::C},
        JudgeCase{"AStayInDIsEnteredThroughItsOwnDelay",
                  Join({Hold(0, 5, 3.0f), Hold(5, 20, 5.0f)}),
                  {"0 zone ->B", "10 zone B>C!", "15 zone C>D!"},
                  VibrationZone::D},
        JudgeCase{"AFallInsideTheDeadBandDoesNotClear",
                  Join({Hold(0, 12, 3.0f), Hold(12, 400, 2.7f)}),
                  {"0 zone ->B", "10 zone B>C!"},
                  VibrationZone::C},
        JudgeCase{"ARealFallClearsAfterTheOffDelayWithPeakAndDuration",
                  Join({Hold(0, 12, 3.0f), Hold(12, 13, 3.3f), Hold(13, 20, 3.0f), Hold(20, 60, 2.0f)}),
                  {"0 zone ->B", "10 zone B>C!", "50 zone C>B peak 3.30 40.0s"},
                  VibrationZone::B},
        JudgeCase{"AFallBackAboveTheBandBeforeTheOffDelayStartsItAgain",
                  Join({Hold(0, 12, 3.0f), Hold(12, 40, 2.0f), Hold(40, 41, 2.7f), Hold(41, 75, 2.0f)}),
                  {"0 zone ->B", "10 zone B>C!", "71 zone C>B peak 3.00 61.0s"},
                  VibrationZone::B},
        JudgeCase{"TheDeadBandHasAFloor",
                  Join({Hold(0, 12, 0.8f), Hold(12, 100, 0.65f), Hold(100, 140, 0.6f)}),
                  {"0 zone ->B", "130 zone B>A"},
                  VibrationZone::A,
                  SmallLimits()},
        JudgeCase{"ALostSensorIsUnknownWithOneRow",
                  Join({Hold(0, 5, 3.0f), Lost(5, 60)}),
                  {"0 zone ->B", "5 offline B>-!"},
                  VibrationZone::None},
        JudgeCase{
            "ASensorBackIsOneRowInTheZoneItLeft",
            Join({Hold(0, 12, 3.0f), Lost(12, 30), Hold(30, 40, 3.0f), Hold(40, 75, 1.0f)}),
            {"0 zone ->B", "10 zone B>C!", "12 offline C>-!", "30 online ->C", "70 zone C>A peak 3.00 60.0s"},
            VibrationZone::A},
        JudgeCase{"ASensorSilentFromTheStartIsLostOnce",
                  Join({Lost(0, 30), Hold(30, 35, 1.0f)}),
                  {"0 offline ->-!", "30 online ->A"},
                  VibrationZone::A},
        JudgeCase{"TemperatureLevelsWithTheSameBandAndDelays",
                  Join({Hold(0, 5, 1.0f, 0.5, 70), Hold(5, 20, 1.0f, 0.5, 85), Hold(20, 60, 1.0f, 0.5, 78),
                        Hold(60, 100, 1.0f, 0.5, 70)}),
                  {"0 zone ->A", "15 temperature A>C!", "90 temperature C>A peak 85.00 75.0s"},
                  VibrationZone::A,
                  WithTemperature(80, 95)}),
    [](const auto& info) { return std::string(info.param.name); });

// The user's change of limits is one row of its own, judged at once; not a change of the machine.
TEST(AlarmJudge, ChangedLimitsAreOneRowAndJudgedAtOnce) {
    AlarmJudge judge;
    SensorData d;
    // All three axes at 2.0 lie in B under the default limits (1.4 ≤ 2.0 < 2.8) and in C under the
    // small ones (1.8 ≤ 2.0 < 4.5).
    d.Xvel = d.Yvel = d.Zvel = 2.0f;
    d.Temp = 40;
    judge.SetSettings(0, AlarmSettings{}, kStartMs);
    // The first reading gives only the entry row into B.
    ASSERT_EQ(judge.Judge(0, SensorLink::Live, d, kStartMs).size(), 1u);
    AlarmSettings tighter = SmallLimits();
    tighter.deadBand = 10;
    // The new limits move the zone at once, with no on-delay, and the row asks for no
    // acknowledgement.
    std::vector<AlarmRecord> rows = judge.SetSettings(0, tighter, kStartMs + 1000);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Describe(rows[0]), "1 limits B>C");
    // The row names the limits it switched to, at two decimals.
    EXPECT_EQ(rows[0].limits, "0.71/1.80/4.50");
    EXPECT_EQ(judge.Zone(0).zone, VibrationZone::C);
    // Already in C, the next reading adds nothing.
    EXPECT_TRUE(judge.Judge(0, SensorLink::Live, d, kStartMs + 2000).empty());
    // Only the dead band or a delay: nothing to record.
    tighter.onDelay = 3;
    // Changing only the dead band or a delay changes no zone, so no row is made.
    EXPECT_TRUE(judge.SetSettings(0, tighter, kStartMs + 3000).empty());
    // Back to the first limits: the episode the change began ends with it.
    rows = judge.SetSettings(0, AlarmSettings{}, kStartMs + 5000);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Describe(rows[0]), "5 limits C>B peak 2.00 4.0s");
}

TEST(AlarmJudge, TheLineIsARowOfItsOwn) {
    // A row for the serial line itself, tied to sensor 0 and carrying no zone on either side; its
    // text is kept unchanged in `words`.
    const AlarmRecord lost = AlarmJudge::LineRecord(true, "串口连接已断开: /dev/ttyUSB0", kStartMs + 1500);
    EXPECT_EQ(Describe(lost), "1.5 line_lost ->-!");
    EXPECT_EQ(lost.sensor, 0);
    EXPECT_EQ(lost.words, "串口连接已断开: /dev/ttyUSB0");
    // A restored line needs no acknowledgement, only a lost one does.
    EXPECT_FALSE(AlarmJudge::LineRecord(false, "串口已重新连接: /dev/ttyUSB0", kStartMs).ackNeeded);
}

} // namespace
