#include "AlarmJudge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// One judged quantity's boundaries and how its levels are named and judged.
struct Scale {
    std::array<float, 3> bounds{};
    int count = 0;                           // boundaries in use; levels 0..count
    std::array<VibrationZone, 4> zones{};    // the zone each level is recorded as
    float percent = kDefaultDeadBandPercent; // dead band
    int64_t onMs = 0;
    int64_t offMs = 0;
    int startCap = 0;   // a first value enters at most this level at once; higher ones wait
    int alarmLevel = 0; // an episode is a stay at or above this level
};

Scale ZoneScale(const AlarmSettings& s) {
    const ZoneLimits l = s.Limits();
    Scale scale;
    scale.bounds = {l.ab, l.bc, l.cd};
    scale.count = 3;
    scale.zones = {VibrationZone::A, VibrationZone::B, VibrationZone::C, VibrationZone::D};
    scale.percent = s.deadBand;
    scale.onMs = static_cast<int64_t>(s.onDelay) * 1000;
    scale.offMs = static_cast<int64_t>(s.offDelay) * 1000;
    scale.startCap = 1; // A and B say nothing alarming: shown at once
    scale.alarmLevel = 2;
    return scale;
}

Scale TemperatureScale(const AlarmSettings& s) {
    Scale scale = ZoneScale(s);
    scale.count = 0;
    scale.zones = {VibrationZone::A, VibrationZone::None, VibrationZone::None, VibrationZone::None};
    if (s.tempHigh) {
        scale.bounds[static_cast<std::size_t>(scale.count)] = *s.tempHigh;
        scale.zones[static_cast<std::size_t>(++scale.count)] = VibrationZone::C;
    }
    if (s.tempHighHigh) {
        scale.bounds[static_cast<std::size_t>(scale.count)] = *s.tempHighHigh;
        scale.zones[static_cast<std::size_t>(++scale.count)] = VibrationZone::D;
    }
    scale.startCap = 0;
    scale.alarmLevel = 1;
    return scale;
}

int RawLevel(const Scale& s, float v) {
    int level = 0;
    while (level < s.count && v >= s.bounds[static_cast<std::size_t>(level)]) {
        ++level;
    }
    return level;
}

VibrationZone ZoneAt(const Scale& s, int level) {
    return level < 0 ? VibrationZone::None : s.zones[static_cast<std::size_t>(level)];
}

void Stamp(AlarmRecord& a, int64_t nowMs) {
    a.Time = static_cast<int32_t>(nowMs / 1000);
    a.msTime = static_cast<uint16_t>(nowMs % 1000);
}

// "B区 合格 → C区 报警"; a first judgement only what it entered.
std::string Change(const char* left, const char* entered, VibrationZone leftZone) {
    return leftZone == VibrationZone::None ? std::string(entered) : std::string(left) + " → " + entered;
}

std::string OneDecimal(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%1.1f", static_cast<double>(v));
    return text;
}

} // namespace

float DeadBand(float boundary, float percent) {
    return std::max(std::fabs(boundary) * percent / 100.0f, kDeadBandFloor);
}

std::string ZoneLimitsText(const ZoneLimits& l) {
    return FormatZoneLimit(l.ab) + "/" + FormatZoneLimit(l.bc) + "/" + FormatZoneLimit(l.cd);
}

std::string TemperatureLimitsText(const AlarmSettings& s) {
    if (!s.tempHigh && !s.tempHighHigh) {
        return "";
    }
    return (s.tempHigh ? OneDecimal(*s.tempHigh) : "-") + "/" +
           (s.tempHighHigh ? OneDecimal(*s.tempHighHigh) : "-");
}

namespace {

// The level the track is judged at after a value at `now`: the new level, or the same.
template <class Track> int Step(Track& t, const Scale& s, float v, int64_t now) {
    for (int i = 0; i < 3; ++i) {
        const auto n = static_cast<std::size_t>(i);
        const bool inUse = i < s.count;
        const float b = s.bounds[n];
        // A "since" after now means the clock was set back: the delay starts again from now
        // rather than waiting out the step.
        t.above[n] = inUse && v >= b ? (t.above[n] < 0 || t.above[n] > now ? now : t.above[n]) : -1;
        t.below[n] = inUse && v < b - DeadBand(b, s.percent)
                         ? (t.below[n] < 0 || t.below[n] > now ? now : t.below[n])
                         : -1;
    }
    if (t.judged < 0) {
        // Back after a gap: where it was, left only by the same delays. New: what it reads, but
        // an alarm level only after the on-delay like any rise.
        return t.last >= 0 ? std::min(t.last, s.count) : std::min(RawLevel(s, v), s.startCap);
    }
    int level = t.judged;
    for (int i = t.judged; i < s.count; ++i) {
        const int64_t since = t.above[static_cast<std::size_t>(i)];
        if (since >= 0 && now - since >= s.onMs) {
            level = i + 1;
        }
    }
    if (level > t.judged) {
        return level;
    }
    for (int i = 0; i < t.judged; ++i) {
        const int64_t since = t.below[static_cast<std::size_t>(i)];
        if (since >= 0 && now - since >= s.offMs) {
            return i;
        }
    }
    return t.judged;
}

// The track goes unknown; it comes back where it was.
template <class Track> void Forget(Track& t) {
    if (t.judged >= 0) {
        t.last = t.judged;
    }
    t.judged = -1;
    t.above = {-1, -1, -1};
    t.below = {-1, -1, -1};
}

// Moves the track to `level`, following its episode; fills the row's zones and, when an episode
// ended, its peak and duration.
template <class Track>
void Move(Track& t, const Scale& s, int level, float v, int64_t now, AlarmRecord& row) {
    row.left = ZoneAt(s, t.judged >= 0 ? t.judged : t.last);
    row.zone = ZoneAt(s, level);
    if (t.episode && level < s.alarmLevel) {
        row.peak = std::max(t.peak, v);
        row.duration = static_cast<double>(std::max<int64_t>(now - t.episodeStart, 0)) / 1000.0;
        t.episode = false;
    } else if (!t.episode && level >= s.alarmLevel) {
        t.episode = true;
        t.episodeStart = now;
        t.peak = v;
    }
    t.judged = level;
    t.last = level;
}

} // namespace

std::vector<AlarmRecord> AlarmJudge::SetSettings(int sensor, const AlarmSettings& settings, int64_t nowMs) {
    Sensor& s = At(sensor);
    const AlarmSettings old = s.settings;
    s.settings = settings;
    const bool limitsChanged = old.group != settings.group || !(old.Limits() == settings.Limits()) ||
                               old.tempHigh != settings.tempHigh || old.tempHighHigh != settings.tempHighHigh;
    const bool first = !s.configured;
    s.configured = true;
    if (first || !limitsChanged) {
        return {};
    }
    AlarmRecord row;
    Stamp(row, nowMs);
    row.sensor = sensor + 1;
    row.kind = AlarmKind::Limits;
    row.limits = ZoneLimitsText(settings.Limits());
    row.words = std::string("报警界限已更改: ") + MachineGroupName(old.group) + " " +
                ZoneLimitsText(old.Limits()) + " → " + MachineGroupName(settings.group) + " " + row.limits;
    if (const std::string t = TemperatureLimitsText(settings);
        !t.empty() || !TemperatureLimitsText(old).empty()) {
        row.words += "，温度界限 " + (TemperatureLimitsText(old).empty() ? "-" : TemperatureLimitsText(old)) +
                     " → " + (t.empty() ? "-" : t) + " ℃";
    }
    // Judged against the new limits at once: the zone the row enters is the user's doing.
    const Scale zones = ZoneScale(settings);
    if (s.zone.judged >= 0) {
        const int level = RawLevel(zones, s.velocity);
        Forget(s.zone);
        s.zone.judged = s.zone.last;
        Move(s.zone, zones, level, s.velocity, nowMs, row);
        row.axis = s.axis;
        row.value = s.velocity;
    } else {
        row.left = ZoneAt(zones, s.zone.last);
        s.zone.last = -1; // judged afresh when it answers again
        s.zone.episode = false;
    }
    // The temperature track starts over under its new levels, without a row of its own.
    s.temperature = Track{};
    return {row};
}

std::vector<AlarmRecord> AlarmJudge::Judge(int sensor, SensorLink link, const SensorData& data,
                                           int64_t nowMs) {
    Sensor& s = At(sensor);
    std::vector<AlarmRecord> rows;
    const auto row = [&](AlarmKind kind) -> AlarmRecord& {
        AlarmRecord& a = rows.emplace_back();
        Stamp(a, nowMs);
        a.sensor = sensor + 1;
        a.kind = kind;
        return a;
    };
    const Scale zones = ZoneScale(s.settings);
    const Scale temps = TemperatureScale(s.settings);
    const SensorZone worst =
        link == SensorLink::Live ? JudgeSensor(data, true, s.settings.Limits()) : SensorZone{};
    if (link != SensorLink::Live || worst.axis < 0) {
        if (link == SensorLink::Lost && !s.lostSaid) {
            s.lostSaid = true;
            AlarmRecord& a = row(AlarmKind::Offline);
            a.left = ZoneAt(zones, s.zone.judged >= 0 ? s.zone.judged : s.zone.last);
            a.limits = ZoneLimitsText(s.settings.Limits());
            a.words = "通信中断";
        }
        Forget(s.zone);
        Forget(s.temperature);
        for (AlarmRecord& a : rows) {
            a.ackNeeded = AlarmNeedsAcknowledgement(a.kind, a.zone);
        }
        return rows;
    }
    s.axis = worst.axis;
    s.velocity = worst.value;
    const bool wasUnknown = s.zone.judged < 0;
    if (s.lostSaid) {
        s.lostSaid = false;
        row(AlarmKind::Online).words = "通信恢复";
    }
    if (s.zone.episode) {
        s.zone.peak = std::max(s.zone.peak, worst.value);
    }
    const int zoneLevel = Step(s.zone, zones, worst.value, nowMs);
    const bool resumed = wasUnknown && s.zone.last >= 0; // back where it was: nothing changed
    // Coming back is said by "通信恢复" alone, with the zone it comes back in.
    const bool back = wasUnknown && !rows.empty();
    if (resumed || zoneLevel != s.zone.judged) {
        AlarmRecord scratch;
        AlarmRecord& a = back ? rows.back() : resumed ? scratch : row(AlarmKind::Zone);
        Move(s.zone, zones, zoneLevel, worst.value, nowMs, a);
        a.axis = worst.axis;
        a.value = worst.value;
        a.limits = ZoneLimitsText(s.settings.Limits());
        if (back) {
            a.left = VibrationZone::None;
        } else {
            a.words = Change(ZoneLabel(a.left), ZoneLabel(a.zone), a.left);
        }
    }
    if (temps.count > 0 && HasValue(data.Temp)) {
        if (s.temperature.episode) {
            s.temperature.peak = std::max(s.temperature.peak, data.Temp);
        }
        const bool unknown = s.temperature.judged < 0;
        const int level = Step(s.temperature, temps, data.Temp, nowMs);
        if (unknown || level != s.temperature.judged) {
            // A first reading, or one after a gap, enters at once and says nothing: a high one
            // is said after the on-delay, like any rise.
            AlarmRecord scratch;
            AlarmRecord& a = unknown ? scratch : row(AlarmKind::Temperature);
            Move(s.temperature, temps, level, data.Temp, nowMs, a);
            a.value = data.Temp;
            a.limits = TemperatureLimitsText(s.settings);
            a.words = Change(TemperatureLevelLabel(a.left), TemperatureLevelLabel(a.zone), a.left);
        }
    }
    for (AlarmRecord& a : rows) {
        a.ackNeeded = AlarmNeedsAcknowledgement(a.kind, a.zone);
    }
    return rows;
}

SensorZone AlarmJudge::Zone(int sensor) const {
    const Sensor& s = At(sensor);
    if (s.zone.judged < 0) {
        return {};
    }
    return {ZoneAt(ZoneScale(s.settings), s.zone.judged), s.axis, s.velocity};
}

VibrationZone AlarmJudge::TemperatureLevel(int sensor) const {
    const Sensor& s = At(sensor);
    return ZoneAt(TemperatureScale(s.settings), s.temperature.judged);
}

AlarmRecord AlarmJudge::LineRecord(bool lost, const std::string& words, int64_t nowMs) {
    AlarmRecord a;
    Stamp(a, nowMs);
    a.sensor = 0;
    a.kind = lost ? AlarmKind::LineLost : AlarmKind::LineBack;
    a.words = words;
    a.ackNeeded = AlarmNeedsAcknowledgement(a.kind, a.zone);
    return a;
}
