/*
 * Keeps the machine groups in one table with their names, basis texts and velocity boundaries. It
 * turns a velocity into a zone, and a sensor's three axes into the zone of its worst axis. It
 * converts zones and axes to and from their stored letters, and reads and writes each sensor's
 * alarm settings in the ini file's alarm section. Loading takes the group first, then the dead
 * band, the delays and the temperature limits, each on its own, so one unusable key falls back to
 * its default and adds a notice without spoiling the others. The Stored functions round settings
 * to exactly what the file would read back.
 */
#include "VibrationZones.h"

#include "Config.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

struct GroupRow {
    const char* name;
    const char* basis;
    ZoneLimits limits;
};

// Velocity boundaries of the evaluation zones (mm/s RMS): ISO 10816-3's groups by rated power and
// foundation, and ISO 10816-1's class I of small machines. A name says what decides the group,
// so that group 1 and class I cannot be taken for one another.
constexpr GroupRow kGroups[kMachineGroupCount] = {
    {"第1组 >300kW 刚性基础",
     "ISO 10816-3 第1组：额定功率300kW~50MW的大型机器（或轴中心高≥315mm的电机），刚性基础",
     {2.3f, 4.5f, 7.1f}},
    {"第1组 >300kW 柔性基础",
     "ISO 10816-3 第1组：额定功率300kW~50MW的大型机器（或轴中心高≥315mm的电机），柔性基础",
     {3.5f, 7.1f, 11.0f}},
    {"第2组 15~300kW 刚性基础",
     "ISO 10816-3 第2组：额定功率15kW~300kW的中型机器（或轴中心高160~315mm的电机），刚性基础",
     {1.4f, 2.8f, 4.5f}},
    {"第2组 15~300kW 柔性基础",
     "ISO 10816-3 第2组：额定功率15kW~300kW的中型机器（或轴中心高160~315mm的电机），柔性基础",
     {2.3f, 4.5f, 7.1f}},
    {"第I类 小型机器 ≤15kW", "ISO 10816-1 第I类：小型机器，如15kW及以下的电动机", {0.71f, 1.8f, 4.5f}},
    {"自定义", "自定义：三个界限由用户设定", {1.4f, 2.8f, 4.5f}},
};

// Indexes the table by the enum's value, so the table's rows must stay in MachineGroup's order,
// one per group.
const GroupRow& Row(MachineGroup group) {
    return kGroups[static_cast<int>(group)];
}

// Keys are numbered from 1: sensor index 0 with the key AB gives "AB1".
std::string Numbered(const char* key, int sensorIndex) {
    return key + std::to_string(sensorIndex + 1);
}

} // namespace

const char* MachineGroupName(MachineGroup group) {
    return Row(group).name;
}

const char* MachineGroupBasis(MachineGroup group) {
    return Row(group).basis;
}

ZoneLimits GroupLimits(MachineGroup group) {
    return Row(group).limits;
}

bool LimitsRise(const ZoneLimits& l) {
    // Only ab and cd need the finiteness test. A NaN bc fails both comparisons, and an infinite bc
    // cannot lie strictly between a finite ab and cd. {1.4, 2.8, 4.5} passes; {1.4, 1.4, 4.5}
    // fails.
    return std::isfinite(l.ab) && std::isfinite(l.cd) && l.ab > 0 && l.ab < l.bc && l.bc < l.cd;
}

VibrationZone ZoneOf(float v, const ZoneLimits& l) {
    if (std::isnan(v)) {
        return VibrationZone::None;
    }
    // Compared from the top, and each boundary belongs to the zone above it. With {1.4, 2.8, 4.5},
    // 2.8 is C, 2.79 is B and 0.5 is A.
    return v >= l.cd   ? VibrationZone::D
           : v >= l.bc ? VibrationZone::C
           : v >= l.ab ? VibrationZone::B
                       : VibrationZone::A;
}

SensorZone JudgeSensor(const SensorData& d, bool live, const ZoneLimits& limits) {
    if (!live) {
        return {};
    }
    const float v[3] = {d.Xvel, d.Yvel, d.Zvel};
    int worst = -1;
    for (int axis = 0; axis < 3; ++axis) {
        // NaN axes are skipped, and the strict > keeps the first of equal axes. X 3.0, Y 3.0, Z
        // NaN gives axis 0 with 3.0.
        if (!std::isnan(v[axis]) && (worst < 0 || v[axis] > v[worst])) {
            worst = axis;
        }
    }
    // All three velocities NaN: no zone and axis -1, the same as a sensor that is not live.
    if (worst < 0) {
        return {};
    }
    return {ZoneOf(v[worst], limits), worst, v[worst]};
}

const char* ZoneLabel(VibrationZone zone) {
    switch (zone) {
    case VibrationZone::A:
        return "A区 良好";
    case VibrationZone::B:
        return "B区 合格";
    case VibrationZone::C:
        return "C区 报警";
    case VibrationZone::D:
        return "D区 危险";
    case VibrationZone::None:
        break;
    }
    return "-";
}

const char* ZoneLetter(VibrationZone zone) {
    switch (zone) {
    case VibrationZone::A:
        return "A";
    case VibrationZone::B:
        return "B";
    case VibrationZone::C:
        return "C";
    case VibrationZone::D:
        return "D";
    case VibrationZone::None:
        break;
    }
    return "";
}

VibrationZone ZoneFromLetter(const std::string& letter) {
    // Only A to D are matched, so the empty letter stored for None, and any other text, gives
    // None.
    for (VibrationZone z : {VibrationZone::A, VibrationZone::B, VibrationZone::C, VibrationZone::D}) {
        if (letter == ZoneLetter(z)) {
            return z;
        }
    }
    return VibrationZone::None;
}

const char* AxisLetter(int axis) {
    static constexpr const char* kLetters[] = {"X", "Y", "Z"};
    // -1 and any other out-of-range axis give the empty letter, which AxisFromLetter matches with
    // no axis and so turns back into -1.
    return axis >= 0 && axis < 3 ? kLetters[axis] : "";
}

int AxisFromLetter(const std::string& letter) {
    for (int axis = 0; axis < 3; ++axis) {
        if (letter == AxisLetter(axis)) {
            return axis;
        }
    }
    return -1;
}

std::string FormatZoneLimit(float value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%1.2f", static_cast<double>(value));
    return buf;
}

ZoneLimits StoredLimits(const ZoneLimits& l) {
    // Formats each boundary as the file holds it and parses that text back. 1.404 becomes 1.40,
    // and 0.001 becomes 0, which LimitsRise then refuses.
    const auto stored = [](float v) { return static_cast<float>(ParseLeadingDouble(FormatZoneLimit(v))); };
    return {stored(l.ab), stored(l.bc), stored(l.cd)};
}

namespace {

// A whole text that is a finite number, or NaN.
float Number(const std::string& text) {
    double value = 0;
    // The whole text must be consumed: "1.5x" and "" give NaN. "1e39" parses as a finite double
    // but exceeds FLT_MAX, so it also gives NaN instead of an infinite float.
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    const bool number = !text.empty() && err == std::errc() && end == text.data() + text.size() &&
                        std::isfinite(value) && std::fabs(value) <= FLT_MAX;
    return number ? static_cast<float>(value) : std::nanf("");
}

std::string OneDecimal(float v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%1.1f", static_cast<double>(v));
    return buf;
}

LoadedAlarmSettings LoadGroup(const IniSnapshot& ini, int sensorIndex) {
    LoadedAlarmSettings loaded;
    const std::string sensor = "传感器" + std::to_string(sensorIndex + 1);
    const std::string fallback = std::string("，已改用默认分组（") + MachineGroupName(kDefaultMachineGroup) +
                                 "），请在报警设置中重新设置!";
    const std::string groupKey = Numbered(ini::kGroup, sensorIndex);
    const std::string groupText = ini.ReadString(ini::kAlarm, groupKey, "");
    if (groupText.empty()) {
        return loaded; // never set: the default group
    }
    // One of the list's positions, as the dialog stores it; "abc" is no group at all (read as
    // a number it would be group 0, with higher limits than the default).
    int group = -1;
    // For an int, from_chars takes no leading '+' or spaces. "2.0" stops at the '.', so the end
    // check refuses it.
    const auto [groupEnd, groupErr] =
        std::from_chars(groupText.data(), groupText.data() + groupText.size(), group);
    if (groupErr != std::errc() || groupEnd != groupText.data() + groupText.size() || group < 0 ||
        group >= kMachineGroupCount) {
        // The settings are still the defaults here, so the default group applies along with the
        // notice.
        AddNotice(loaded.refused,
                  sensor + "的报警分组 " + groupKey + "=" + groupText + " 无法识别" + fallback);
        return loaded;
    }
    loaded.settings.group = static_cast<MachineGroup>(group);
    // A group from the table keeps the default custom field; its limits come from the table
    // through Limits().
    if (loaded.settings.group != MachineGroup::Custom) {
        return loaded;
    }
    // Each a whole number text, then kept to two decimals as the dialog keeps what is typed:
    // 0.001 would otherwise be judged against while the dialog shows 0.00.
    std::string texts;
    const auto read = [&](const char* key) {
        const std::string name = Numbered(key, sensorIndex);
        const std::string text = ini.ReadString(ini::kAlarm, name, "");
        texts += (texts.empty() ? "" : " ") + name + "=" + text;
        double value = 0;
        const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
        const bool number = !text.empty() && err == std::errc() && end == text.data() + text.size() &&
                            std::isfinite(value) && std::fabs(value) <= FLT_MAX;
        return number ? static_cast<float>(value) : std::nanf("");
    };
    // Rounded before the check: AB=1.401 and BC=1.404 rise as typed, but both become 1.40, so the
    // set is refused.
    const ZoneLimits custom = StoredLimits({read(ini::kAB), read(ini::kBC), read(ini::kCD)});
    if (!LimitsRise(custom)) {
        // The whole settings, the group included, go back to the defaults instead of keeping
        // Custom with limits it cannot use.
        loaded.settings = AlarmSettings{};
        AddNotice(loaded.refused, sensor + "的自定义报警界限 " + texts +
                                      " 无效（须为大于0且严格递增的数，保留两位小数后比较）" + fallback);
        return loaded;
    }
    loaded.settings.custom = custom;
    return loaded;
}

// The judgement's keys, each on its own: one that cannot be used keeps its default, said in words.
void LoadJudgement(const IniSnapshot& ini, int sensorIndex, LoadedAlarmSettings& loaded) {
    const std::string sensor = "传感器" + std::to_string(sensorIndex + 1);
    AlarmSettings& s = loaded.settings;
    const auto text = [&](const char* key) {
        return ini.ReadString(ini::kAlarm, Numbered(key, sensorIndex), "");
    };
    const auto entry = [&](const char* key) { return Numbered(key, sensorIndex) + "=" + text(key); };
    // A missing or empty key keeps its current value silently. Only text that is present but
    // unusable is reported.
    if (const std::string t = text(ini::kDeadBand); !t.empty()) {
        const float v = Number(t);
        // Unparsable text gives NaN from Number, which fails both comparisons and is refused like
        // an out-of-range percentage.
        if (v >= 0 && v <= kMaxDeadBandPercent) {
            s.deadBand = v;
        } else {
            AddNotice(loaded.refused, sensor + "的报警死区 " + entry(ini::kDeadBand) +
                                          " 无效（须为0到50之间的百分数），已改用默认值 5%");
        }
    }
    const auto delay = [&](const char* key, int& out, int fallback) {
        const std::string t = text(key);
        if (t.empty()) {
            return;
        }
        int v = -1;
        const auto [end, err] = std::from_chars(t.data(), t.data() + t.size(), v);
        // "-5" parses but fails v >= 0, and "3601" exceeds the maximum. On refusal `out` keeps its
        // value; `fallback` only words the notice.
        if (err == std::errc() && end == t.data() + t.size() && v >= 0 && v <= kMaxDelayS) {
            out = v;
        } else {
            AddNotice(loaded.refused, sensor + "的报警延时 " + entry(key) +
                                          " 无效（须为0到3600之间的整数秒），已改用默认值 " +
                                          std::to_string(fallback) + " 秒");
        }
    };
    delay(ini::kOnDelay, s.onDelay, kDefaultOnDelayS);
    delay(ini::kOffDelay, s.offDelay, kDefaultOffDelayS);
    const std::string hiText = text(ini::kTempHigh), hihiText = text(ini::kTempHighHigh);
    // Both limits are checked together on fresh settings, so JudgementProblem judges only them.
    // Unparsable text becomes NaN and fails the range test. On any problem neither limit is taken:
    // high 95 with high-high 80 leaves both off.
    AlarmSettings temps;
    if (!hiText.empty()) {
        temps.tempHigh = Number(hiText);
    }
    if (!hihiText.empty()) {
        temps.tempHighHigh = Number(hihiText);
    }
    if (JudgementProblem(temps).empty()) {
        s.tempHigh = temps.tempHigh;
        s.tempHighHigh = temps.tempHighHigh;
    } else {
        AddNotice(
            loaded.refused,
            sensor + "的温度报警界限 " + entry(ini::kTempHigh) + " " + entry(ini::kTempHighHigh) +
                " 无效（须为-50到300之间的数，高高限须高于高限），温度报警已关闭，请在报警设置中重新设置!");
    }
}

} // namespace

std::string JudgementProblem(const AlarmSettings& s) {
    // Written negated so that a NaN dead band fails too.
    if (!(s.deadBand >= 0 && s.deadBand <= kMaxDeadBandPercent)) {
        return "报警死区须为0到50之间的百分数";
    }
    if (s.onDelay < 0 || s.onDelay > kMaxDelayS || s.offDelay < 0 || s.offDelay > kMaxDelayS) {
        return "报警延时须为0到3600之间的整数秒";
    }
    // A limit that is off is not range-checked.
    for (const std::optional<float>& t : {s.tempHigh, s.tempHighHigh}) {
        if (t && !(*t >= kMinTemperatureLimit && *t <= kMaxTemperatureLimit)) {
            return "温度报警界限须为-50到300之间的数";
        }
    }
    // Checked only when both limits are set, so a high-high limit alone is allowed.
    if (s.tempHigh && s.tempHighHigh && !(*s.tempHighHigh > *s.tempHigh)) {
        return "温度高高限须高于高限";
    }
    return "";
}

AlarmSettings StoredAlarmSettings(const AlarmSettings& settings) {
    // One decimal, as the file keeps it: 80.04 becomes 80.0.
    const auto stored = [](float v) { return static_cast<float>(ParseLeadingDouble(OneDecimal(v))); };
    AlarmSettings s = settings;
    s.custom = StoredLimits(s.custom);
    s.deadBand = stored(s.deadBand);
    // Temperature limits that are off stay empty.
    for (std::optional<float>* t : {&s.tempHigh, &s.tempHighHigh}) {
        if (*t) {
            **t = stored(**t);
        }
    }
    return s;
}

LoadedAlarmSettings LoadAlarmSettings(const CIniFile& file, int sensorIndex) {
    const IniSnapshot ini = file.Load();
    LoadedAlarmSettings loaded;
    AddNotice(loaded.refused, ini.Problem());
    // The group comes first because LoadGroup may reset the whole settings to the defaults.
    // Loading the judgement keys afterwards into the same result keeps that reset from overwriting
    // them.
    const LoadedAlarmSettings group = LoadGroup(ini, sensorIndex);
    loaded.settings = group.settings;
    AddNotices(loaded.refused, group.refused);
    LoadJudgement(ini, sensorIndex, loaded);
    return loaded;
}

FileResult SaveAlarmSettings(const CIniFile& ini, int sensorIndex, const AlarmSettings& settings) {
    // For a group from the table, Limits() gives the table's boundaries. AB to CD therefore always
    // hold the limits in effect, and on loading they are read only for Custom.
    const ZoneLimits l = settings.Limits();
    // The group is written as its list index, which LoadGroup parses back. A temperature limit
    // that is off is written empty, which loading leaves off.
    return ini.WriteEntries({
        {ini::kAlarm, Numbered(ini::kGroup, sensorIndex), std::to_string(static_cast<int>(settings.group))},
        {ini::kAlarm, Numbered(ini::kAB, sensorIndex), FormatZoneLimit(l.ab)},
        {ini::kAlarm, Numbered(ini::kBC, sensorIndex), FormatZoneLimit(l.bc)},
        {ini::kAlarm, Numbered(ini::kCD, sensorIndex), FormatZoneLimit(l.cd)},
        {ini::kAlarm, Numbered(ini::kDeadBand, sensorIndex), OneDecimal(settings.deadBand)},
        {ini::kAlarm, Numbered(ini::kOnDelay, sensorIndex), std::to_string(settings.onDelay)},
        {ini::kAlarm, Numbered(ini::kOffDelay, sensorIndex), std::to_string(settings.offDelay)},
        {ini::kAlarm, Numbered(ini::kTempHigh, sensorIndex),
         settings.tempHigh ? OneDecimal(*settings.tempHigh) : ""},
        {ini::kAlarm, Numbered(ini::kTempHighHigh, sensorIndex),
         settings.tempHighHigh ? OneDecimal(*settings.tempHighHigh) : ""},
    });
}
