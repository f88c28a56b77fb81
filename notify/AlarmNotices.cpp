/*
 * Turns one judged alarm row into the desktop notice it calls for, or into none. Rows that need no
 * acknowledgement, zone or temperature falls, and kinds other than zone, temperature, offline and
 * line lost give nothing. Sensors 1 to 6 become sources 0 to 5 and anything else the line's
 * source, so the limiter paces each sensor on its own.
 */
#include "AlarmNotices.h"

#include <cstdio>

namespace {

std::string Sensor(const AlarmRecord& a) {
    return "传感器" + std::to_string(a.sensor);
}

std::string Number(const char* format, float value) {
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<double>(value));
    return text;
}

} // namespace

std::optional<DesktopNotice> NoticeFor(const AlarmRecord& a) {
    if (!AlarmNeedsAcknowledgement(a.kind, a.zone)) {
        return std::nullopt;
    }
    // Coming down from D to C is no news; coming from no zone (just online) into C is.
    const bool rise = a.left == VibrationZone::None || a.zone > a.left;
    DesktopNotice n;
    // Sensor 3 becomes source 2; a sensor number of 0 or 7 falls to the line's source.
    n.source = a.sensor >= 1 && a.sensor <= 6 ? a.sensor - 1 : DesktopNotice::kLineSource;
    n.critical = a.zone == VibrationZone::D || a.kind == AlarmKind::Offline || a.kind == AlarmKind::LineLost;
    std::string detail;
    switch (a.kind) {
    case AlarmKind::Zone:
        if (!rise) {
            return std::nullopt;
        }
        n.summary = Sensor(a) + " 进入" + ZoneLabel(a.zone);
        if (HasValue(a.value)) {
            detail = std::string(AxisLetter(a.axis)) + " 速度 " + Number("%1.2f", a.value) + " mm/s";
        }
        if (!a.limits.empty()) {
            // The limits follow the speed after a full-width comma, or stand alone when no value
            // is known.
            detail += (detail.empty() ? "" : "，") + std::string("界限 ") + a.limits + " mm/s";
        }
        break;
    case AlarmKind::Temperature:
        if (!rise) {
            return std::nullopt;
        }
        n.summary = Sensor(a) + " " + TemperatureLevelLabel(a.zone);
        if (HasValue(a.value)) {
            detail = "温度 " + Number("%1.1f", a.value) + " ℃";
        }
        break;
    case AlarmKind::Offline:
        n.summary = Sensor(a) + " 通信中断";
        break;
    case AlarmKind::LineLost:
        n.summary = "串口连接已断开";
        break;
    default:
        return std::nullopt;
    }
    // Offline and line-lost rows never build a detail, so they always carry the row's own words
    // when it has any.
    if (detail.empty()) {
        detail = a.words;
    }
    // The sample time comes first, then the detail on its own line when there is one.
    n.body = SampleTimeText(a.Time, a.msTime) + (detail.empty() ? "" : "\n" + detail);
    return n;
}
