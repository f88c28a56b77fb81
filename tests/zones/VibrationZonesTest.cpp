/*
 * Checks how vibration readings are sorted into zones A–D and how each sensor's alarm settings are
 * kept in the [ALARM] section of the config file. The zone part covers every group's boundaries
 * from both sides, the strict-rise rule for custom limits, the choice of a sensor's worst axis,
 * and round trips of zone and axis texts. The file part saves and loads through an IniDir fixture
 * that writes raw text and reads it back. Sensor indexes are zero-based in calls but one-based in
 * keys, so index 1 reads GROUP2. Settings that cannot be used fall back to defaults and return
 * notices.
 */
#include "VibrationZones.h"

#include "Config.h"
#include "IniDirFixture.h"
#include "TrendSample.h"

#include <gtest/gtest.h>

#include <optional>

#include <cmath>

namespace {

using Z = VibrationZone;

// One group's settings and the three boundaries its Limits() must give.
struct GroupCase {
    const char* name;
    AlarmSettings settings;
    ZoneLimits expected;
};

// Fills the custom boundaries with the default group's. The expected limits come from `g` alone,
// so each case also shows that Limits() ignores the custom set unless the group is Custom.
AlarmSettings Group(MachineGroup g) {
    return AlarmSettings{g, GroupLimits(kDefaultMachineGroup)};
}

class GroupBoundaries : public testing::TestWithParam<GroupCase> {};

// Each boundary belongs to the zone above it; the float just below it to the zone below.
TEST_P(GroupBoundaries, EveryBoundaryFromBothSides) {
    // Stops before the edge checks if the table itself is wrong, since the edges are built from
    // `l`.
    const ZoneLimits l = GetParam().settings.Limits();
    ASSERT_EQ(l, GetParam().expected);
    const struct {
        float boundary;
        Z below, at;
    } edges[] = {{l.ab, Z::A, Z::B}, {l.bc, Z::B, Z::C}, {l.cd, Z::C, Z::D}};
    for (const auto& e : edges) {
        SCOPED_TRACE(e.boundary);
        // nextafter toward zero gives the largest float below the boundary. Example: the float
        // just under 2.8f must fall in B, while 2.8f itself is C.
        EXPECT_EQ(ZoneOf(std::nextafter(e.boundary, 0.0f), l), e.below);
        EXPECT_EQ(ZoneOf(e.boundary, l), e.at);
    }
    EXPECT_EQ(ZoneOf(0.0f, l), Z::A);
    EXPECT_EQ(ZoneOf(1000.0f, l), Z::D);
    // A missing reading has no zone at all rather than A.
    EXPECT_EQ(ZoneOf(kNoValue, l), Z::None);
}

INSTANTIATE_TEST_SUITE_P(
    AllGroups, GroupBoundaries,
    testing::Values(
        GroupCase{"Group1Rigid", Group(MachineGroup::Group1Rigid), {2.3f, 4.5f, 7.1f}},
        GroupCase{"Group1Flexible", Group(MachineGroup::Group1Flexible), {3.5f, 7.1f, 11.0f}},
        GroupCase{"Group2Rigid", Group(MachineGroup::Group2Rigid), {1.4f, 2.8f, 4.5f}},
        GroupCase{"Group2Flexible", Group(MachineGroup::Group2Flexible), {2.3f, 4.5f, 7.1f}},
        GroupCase{"Small", Group(MachineGroup::Small), {0.71f, 1.8f, 4.5f}},
        GroupCase{"Custom", AlarmSettings{MachineGroup::Custom, {0.5f, 6.25f, 30.0f}}, {0.5f, 6.25f, 30.0f}}),
    [](const testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.name); });

TEST(VibrationZones, DefaultIsGroup2Rigid) {
    EXPECT_EQ(AlarmSettings{}.Limits(), (ZoneLimits{1.4f, 2.8f, 4.5f}));
    EXPECT_STREQ(MachineGroupName(AlarmSettings{}.group), "第2组 15~300kW 刚性基础");
}

TEST(VibrationZones, CustomSetsMustRiseStrictly) {
    // Boundaries one hundredth apart, the smallest step two stored decimals can hold, are
    // accepted.
    EXPECT_TRUE(LimitsRise({0.01f, 0.02f, 0.03f}));
    // Refused: equal neighbours, a fall, a first boundary of zero or below, infinity and NaN in
    // any of the first two places.
    for (const ZoneLimits& bad :
         {ZoneLimits{2, 2, 3}, ZoneLimits{1, 3, 3}, ZoneLimits{3, 2, 1}, ZoneLimits{0, 1, 2},
          ZoneLimits{-1, 1, 2}, ZoneLimits{1, 2, INFINITY}, ZoneLimits{NAN, 2, 3}, ZoneLimits{1, NAN, 3}}) {
        EXPECT_FALSE(LimitsRise(bad)) << bad.ab << " " << bad.bc << " " << bad.cd;
    }
    // Two boundaries that differ only past the second decimal would be equal in the file.
    EXPECT_FALSE(LimitsRise(StoredLimits({1.231f, 1.234f, 5})));
}

// Only the velocities are set; the temperature keeps whatever SensorData starts with.
SensorData Velocities(float x, float y, float z) {
    SensorData d;
    d.Xvel = x;
    d.Yvel = y;
    d.Zvel = z;
    return d;
}

TEST(VibrationZones, SensorTakesItsWorstAxisAndOnlyWhenLive) {
    const ZoneLimits l = GroupLimits(MachineGroup::Group2Rigid);
    // The result is the zone, the index of the worst axis (0 X, 1 Y, 2 Z) and its value, here Y at
    // 3.0 in C.
    EXPECT_EQ(JudgeSensor(Velocities(1.0f, 3.0f, 2.0f), true, l), (SensorZone{Z::C, 1, 3.0f}));
    EXPECT_EQ(JudgeSensor(Velocities(0.5f, 0.2f, 5.0f), true, l), (SensorZone{Z::D, 2, 5.0f}));
    // Missing axes are skipped, not read as zero.
    EXPECT_EQ(JudgeSensor(Velocities(kNoValue, 1.5f, kNoValue), true, l), (SensorZone{Z::B, 1, 1.5f}));
    // A sensor not live gives an empty result however high its values are.
    EXPECT_EQ(JudgeSensor(Velocities(9.0f, 9.0f, 9.0f), false, l), SensorZone{});
    EXPECT_EQ(JudgeSensor(Velocities(kNoValue, kNoValue, kNoValue), true, l), SensorZone{});
}

TEST(VibrationZones, TextsOfZonesAndAxesReadBack) {
    for (Z z : {Z::None, Z::A, Z::B, Z::C, Z::D}) {
        // Each zone, None included, must survive being turned into a letter and back.
        EXPECT_EQ(ZoneFromLetter(ZoneLetter(z)), z);
    }
    EXPECT_STREQ(ZoneLabel(Z::C), "C区 报警");
    EXPECT_STREQ(ZoneLabel(Z::None), "-");
    EXPECT_EQ(AxisFromLetter(AxisLetter(2)), 2);
    // An empty text is no axis, given as -1.
    EXPECT_EQ(AxisFromLetter(""), -1);
}

// Each test works on the config file inside the fixture's directory and uses its Write, ReadRaw
// and m_ini.
class AlarmIni : public IniDir {
  protected:
    AlarmIni() : IniDir(ini::kConfigFile) {}
};

TEST_F(AlarmIni, SettingsRoundTripBesideTheOtherKeys) {
    // The existing section must come through untouched, with [ALARM] added after it.
    Write("[SENSOR]\r\nID1=1\r\n");
    ASSERT_TRUE(SaveAlarmSettings(m_ini, 3, AlarmSettings{MachineGroup::Custom, {0.5f, 1.25f, 9.0f}}));
    ASSERT_TRUE(SaveAlarmSettings(m_ini, 0, AlarmSettings{MachineGroup::Small, {}}));
    // Keys are appended per sensor in the order of saving: limits with two decimals, the band with
    // one, delays in whole seconds, and unset temperature levels as empty values. Small is stored
    // as 4 and Custom as 5, and Small's own boundaries are written even though its custom set was
    // empty.
    EXPECT_EQ(ReadRaw(), "[SENSOR]\r\nID1=1\r\n[ALARM]\r\nGROUP4=5\r\nAB4=0.50\r\nBC4=1.25\r\nCD4=9.00\r\n"
                         "DEADBAND4=5.0\r\nONDELAY4=10\r\nOFFDELAY4=30\r\nTEMPHI4=\r\nTEMPHIHI4=\r\n"
                         "GROUP1=4\r\nAB1=0.71\r\nBC1=1.80\r\nCD1=4.50\r\n"
                         "DEADBAND1=5.0\r\nONDELAY1=10\r\nOFFDELAY1=30\r\nTEMPHI1=\r\nTEMPHIHI1=\r\n");
    const LoadedAlarmSettings custom = LoadAlarmSettings(m_ini, 3);
    EXPECT_TRUE(custom.refused.empty());
    EXPECT_EQ(custom.settings.Limits(), (ZoneLimits{0.5f, 1.25f, 9.0f}));
    EXPECT_EQ(LoadAlarmSettings(m_ini, 0).settings.group, MachineGroup::Small);
    // A sensor with no keys loads the defaults.
    EXPECT_EQ(LoadAlarmSettings(m_ini, 5).settings, AlarmSettings{}); // never set
}

// What the alarm settings dialog would refuse is not used at load either: the default group,
// with a message naming the sensor and what was refused.
struct AlarmLoadCase {
    const char* name;
    const char* lines; // of [ALARM], for sensor 2
    AlarmSettings expected;
    const char* refused; // "" when nothing is
};

// Each case writes its own [ALARM] lines and loads sensor index 1, whose keys end in 2.
class AlarmLoad : public AlarmIni, public testing::WithParamInterface<AlarmLoadCase> {};

TEST_P(AlarmLoad, AsTheDialogChecks) {
    Write(std::string("[ALARM]\r\n") + GetParam().lines);
    const LoadedAlarmSettings loaded = LoadAlarmSettings(m_ini, 1);
    EXPECT_EQ(loaded.settings, GetParam().expected);
    const std::string refused = GetParam().refused;
    // Each refused group or limit set ends with this fallback text, and the whole notice begins
    // with the sensor's number.
    const std::string fallback = "，已改用默认分组（第2组 15~300kW 刚性基础），请在报警设置中重新设置!";
    EXPECT_EQ(loaded.refused,
              refused.empty() ? SettingsNotices{} : SettingsNotices{"传感器2的" + refused + fallback});
}

#define LIMITS_REFUSED " 无效（须为大于0且严格递增的数，保留两位小数后比较）"

INSTANTIATE_TEST_SUITE_P(
    Cases, AlarmLoad,
    testing::Values(
        AlarmLoadCase{"NeverSet", "GROUP1=4\r\n", AlarmSettings{}, ""},
        AlarmLoadCase{"Small", "GROUP2=4\r\n", Group(MachineGroup::Small), ""},
        AlarmLoadCase{"GroupNotANumber", "GROUP2=abc\r\n", AlarmSettings{}, "报警分组 GROUP2=abc 无法识别"},
        AlarmLoadCase{"GroupWithATail", "GROUP2=1x\r\n", AlarmSettings{}, "报警分组 GROUP2=1x 无法识别"},
        AlarmLoadCase{"GroupPastTheList", "GROUP2=9\r\n", AlarmSettings{}, "报警分组 GROUP2=9 无法识别"},
        AlarmLoadCase{"NegativeGroup", "GROUP2=-1\r\n", AlarmSettings{}, "报警分组 GROUP2=-1 无法识别"},
        AlarmLoadCase{"Custom", "GROUP2=5\r\nAB2=0.50\r\nBC2=1.25\r\nCD2=9.00\r\n",
                      AlarmSettings{MachineGroup::Custom, {0.5f, 1.25f, 9.0f}}, ""},
        AlarmLoadCase{"CustomKeptToTwoDecimals", "GROUP2=5\r\nAB2=0.504\r\nBC2=1.256\r\nCD2=9\r\n",
                      AlarmSettings{MachineGroup::Custom, {0.5f, 1.26f, 9.0f}}, ""},
        AlarmLoadCase{"TinyLimitsShowAsZero", "GROUP2=5\r\nAB2=0.001\r\nBC2=0.002\r\nCD2=0.003\r\n",
                      AlarmSettings{}, "自定义报警界限 AB2=0.001 BC2=0.002 CD2=0.003" LIMITS_REFUSED},
        AlarmLoadCase{"Falling", "GROUP2=5\r\nAB2=3\r\nBC2=2\r\nCD2=4\r\n", AlarmSettings{},
                      "自定义报警界限 AB2=3 BC2=2 CD2=4" LIMITS_REFUSED},
        AlarmLoadCase{"BoundaryMissing", "GROUP2=5\r\nAB2=1\r\nCD2=4\r\n", AlarmSettings{},
                      "自定义报警界限 AB2=1 BC2= CD2=4" LIMITS_REFUSED},
        AlarmLoadCase{"BoundaryNotANumber", "GROUP2=5\r\nAB2=1x\r\nBC2=2\r\nCD2=4\r\n", AlarmSettings{},
                      "自定义报警界限 AB2=1x BC2=2 CD2=4" LIMITS_REFUSED}),
    [](const auto& info) { return std::string(info.param.name); });

// The judgement's keys are taken one by one: one that cannot be used keeps its default (or, for
// the temperature limits, leaves them off) and says so; the group is not touched.
struct JudgementLoadCase {
    const char* name;
    const char* lines; // of [ALARM], for sensor 2
    float deadBand;
    int onDelay;
    int offDelay;
    // Empty means that temperature level is off.
    std::optional<float> high;
    std::optional<float> highHigh;
    const char* refused; // "" when nothing is
};

class JudgementLoad : public AlarmIni, public testing::WithParamInterface<JudgementLoadCase> {};

TEST_P(JudgementLoad, EachKeyOnItsOwn) {
    // GROUP2=4 is always present, so each case also shows that a refused judgement key leaves the
    // group as Small.
    Write(std::string("[ALARM]\r\nGROUP2=4\r\n") + GetParam().lines);
    const LoadedAlarmSettings loaded = LoadAlarmSettings(m_ini, 1);
    const JudgementLoadCase& c = GetParam();
    EXPECT_EQ(loaded.settings.group, MachineGroup::Small);
    EXPECT_EQ(loaded.settings.deadBand, c.deadBand);
    EXPECT_EQ(loaded.settings.onDelay, c.onDelay);
    EXPECT_EQ(loaded.settings.offDelay, c.offDelay);
    EXPECT_EQ(loaded.settings.tempHigh, c.high);
    EXPECT_EQ(loaded.settings.tempHighHigh, c.highHigh);
    // An empty `refused` expects no notice; otherwise exactly that one text.
    EXPECT_EQ(loaded.refused, *c.refused ? SettingsNotices{c.refused} : SettingsNotices{});
}

// DeadBandTooWide shows that keys are taken one by one: 60 is over 50 and falls back to 5, while
// ONDELAY2=4 is still used. For temperature the two levels stand or fall together: equal levels,
// or one that is not a number, turn both off.
INSTANTIATE_TEST_SUITE_P(
    Cases, JudgementLoad,
    testing::Values(
        JudgementLoadCase{"Defaults", "", 5, 10, 30, {}, {}, ""},
        JudgementLoadCase{"AllSet",
                          "DEADBAND2=2.5\r\nONDELAY2=0\r\nOFFDELAY2=3600\r\nTEMPHI2=80\r\nTEMPHIHI2=95.5\r\n",
                          2.5f, 0, 3600, 80.0f, 95.5f, ""},
        JudgementLoadCase{"OnlyHighHigh", "TEMPHIHI2=90\r\n", 5, 10, 30, {}, 90.0f, ""},
        JudgementLoadCase{"DeadBandTooWide",
                          "DEADBAND2=60\r\nONDELAY2=4\r\n",
                          5,
                          4,
                          30,
                          {},
                          {},
                          "传感器2的报警死区 DEADBAND2=60 无效（须为0到50之间的百分数），已改用默认值 5%"},
        JudgementLoadCase{
            "DelayNotWholeSeconds",
            "OFFDELAY2=2.5\r\n",
            5,
            10,
            30,
            {},
            {},
            "传感器2的报警延时 OFFDELAY2=2.5 无效（须为0到3600之间的整数秒），已改用默认值 30 秒"},
        JudgementLoadCase{
            "HighHighNotAboveHigh",
            "TEMPHI2=90\r\nTEMPHIHI2=90\r\n",
            5,
            10,
            30,
            {},
            {},
            "传感器2的温度报警界限 TEMPHI2=90 TEMPHIHI2=90 无效（须为-50到300之间的数，高高限须高于高限），"
            "温度报警已关闭，请在报警设置中重新设置!"},
        JudgementLoadCase{
            "TemperatureNotANumber",
            "TEMPHI2=hot\r\n",
            5,
            10,
            30,
            {},
            {},
            "传感器2的温度报警界限 TEMPHI2=hot TEMPHIHI2= 无效（须为-50到300之间的数，高高限须高于高限），"
            "温度报警已关闭，请在报警设置中重新设置!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlarmIni, JudgementSettingsRoundTrip) {
    AlarmSettings s;
    s.deadBand = 7.5f;
    s.onDelay = 3;
    s.offDelay = 120;
    s.tempHigh = 75.0f;
    // tempHighHigh stays unset, so it is saved empty and must load back as unset.
    ASSERT_TRUE(SaveAlarmSettings(m_ini, 2, s));
    const LoadedAlarmSettings loaded = LoadAlarmSettings(m_ini, 2);
    EXPECT_TRUE(loaded.refused.empty());
    EXPECT_EQ(loaded.settings, s);
}

} // namespace
