/*
 * Turns stored alarm records into the alarm page's eleven text cells and into the lines of a
 * tab-separated export file. FormatAlarmRow fills each cell through the small helpers in the
 * anonymous namespace: the kind label, the zone change, values with their unit, acknowledgement
 * state and duration. AlarmExportLine joins one row with tabs. ExportAlarms streams
 * RecordDatabase::ReadAlarms through a callback that opens the writer only at the first alarm,
 * writes the title line once and then one line per alarm. A false return from that callback ends
 * the read.
 */
#include "AlarmList.h"

#include <cmath>
#include <cstdio>

const AlarmListRow& AlarmListTitles() {
    static const AlarmListRow titles = {"时间", "传感器", "类型", "区域", "轴",  "数值",
                                        "界限", "峰值",   "持续", "确认", "说明"};
    return titles;
}

int AlarmListColumnWidth(int column) {
    static constexpr int kWidths[kAlarmColumns] = {158, 44, 62, 140, 28, 76, 134, 76, 92, 150, 300};
    // A column outside 0 to kAlarmColumns - 1 gets width 0 instead of reading past the table.
    return column >= 0 && column < kAlarmColumns ? kWidths[column] : 0;
}

namespace {

const char* KindLabel(AlarmKind kind) {
    switch (kind) {
    case AlarmKind::Zone:
        return "区域变化";
    case AlarmKind::Limits:
        return "界限更改";
    case AlarmKind::Offline:
        return "通信中断";
    case AlarmKind::Online:
        return "通信恢复";
    case AlarmKind::LineLost:
        return "串口断开";
    case AlarmKind::LineBack:
        return "串口恢复";
    case AlarmKind::Temperature:
        return "温度";
    }
    // A kind value outside the listed cases shows as "-".
    return "-";
}

bool IsTemperature(const AlarmRecord& a) {
    return a.kind == AlarmKind::Temperature;
}

// Zone left → entered; a sensor lost enters no zone: it is unknown, not fine.
std::string ZoneText(const AlarmRecord& a) {
    // Serial-line events concern no sensor and so have no zone.
    if (a.kind == AlarmKind::LineLost || a.kind == AlarmKind::LineBack) {
        return "-";
    }
    const auto label = [&](VibrationZone z) -> std::string {
        return IsTemperature(a) ? TemperatureLevelLabel(z) : ZoneLabel(z);
    };
    // Only a sensor going offline with no zone entered reads "未知"; any other None goes to the
    // label function.
    const bool unknown = a.kind == AlarmKind::Offline && a.zone == VibrationZone::None;
    const std::string entered = unknown ? "未知" : label(a.zone);
    // With no left zone recorded, only the zone entered is shown.
    if (a.left == VibrationZone::None) {
        return entered;
    }
    return label(a.left) + " → " + entered;
}

std::string Unit(const AlarmRecord& a) {
    return IsTemperature(a) ? " ℃" : " mm/s";
}

std::string ValueText(const AlarmRecord& a, float v) {
    if (!HasValue(v)) {
        return "-";
    }
    char text[64];
    // Temperature uses one decimal, vibration two: 3.456 becomes "3.46 mm/s".
    std::snprintf(text, sizeof text, IsTemperature(a) ? "%1.1f" : "%1.2f", static_cast<double>(v));
    return text + Unit(a);
}

std::string AckText(const AlarmRecord& a) {
    if (a.acknowledged) {
        return LocalTimeText(*a.acknowledged, "%Y-%m-%d %H:%M:%S");
    }
    return a.ackNeeded ? "待确认" : "-";
}

} // namespace

std::string FormatAlarmDuration(double seconds) {
    // The negated comparison also rejects NaN, which is what a NULL duration is read as; isfinite
    // rejects infinity.
    if (!(seconds >= 0) || !std::isfinite(seconds)) {
        return "-";
    }
    char text[64];
    // Rounding to tenths decides the branch, so 59.96 s gives round(599.6) = 600 and takes the
    // minute form, where llround gives 60 and the text "1分00秒".
    if (std::round(seconds * 10) < 600) { // "59.9秒", never "60.0秒"
        std::snprintf(text, sizeof text, "%1.1f秒", seconds);
        return text;
    }
    const auto whole = static_cast<int64_t>(std::llround(seconds));
    // For example, 93785 s gives 1 day, 2 hours, 3 minutes and 5 s; the day form drops the
    // seconds.
    const int64_t days = whole / 86400, hours = whole / 3600 % 24, minutes = whole / 60 % 60,
                  secs = whole % 60;
    if (days > 0) {
        std::snprintf(text, sizeof text, "%lld天%02lld小时%02lld分", static_cast<long long>(days),
                      static_cast<long long>(hours), static_cast<long long>(minutes));
    } else if (hours > 0) {
        std::snprintf(text, sizeof text, "%lld小时%02lld分%02lld秒", static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(secs));
    } else {
        std::snprintf(text, sizeof text, "%lld分%02lld秒", static_cast<long long>(minutes),
                      static_cast<long long>(secs));
    }
    return text;
}

AlarmListRow FormatAlarmRow(const AlarmRecord& a) {
    const std::string axis = AxisLetter(a.axis);
    // Sensor number 0 stands for the serial line itself.
    return {SampleTimeText(a.Time, a.msTime),
            a.sensor == 0 ? "串口" : std::to_string(a.sensor),
            KindLabel(a.kind),
            ZoneText(a),
            axis.empty() ? "-" : axis,
            ValueText(a, a.value),
            a.limits.empty() ? "-" : a.limits + Unit(a),
            ValueText(a, a.peak),
            FormatAlarmDuration(a.duration),
            AckText(a),
            a.words.empty() ? "-" : a.words};
}

std::string AlarmExportLine(const AlarmListRow& row) {
    // The row has a fixed size, so row[0] always exists and the line never starts with a tab.
    std::string line = row[0];
    for (std::size_t i = 1; i < row.size(); ++i) {
        line += "\t" + row[i];
    }
    return line;
}

AlarmExport ExportAlarms(RecordDatabase& db, const std::string& path) {
    AlarmExport result;
    TextLinesWriter writer;
    bool opened = false;
    // The file is made at the first row, so an empty table leaves nothing behind.
    result.rows = db.ReadAlarms(
        [&](const AlarmRecord& a) {
            if (!opened) {
                opened = true;
                // Open is tried once only; after a failed open each callback returns false, which
                // stops the read.
                result.file = writer.Open(path);
                if (result.file) {
                    writer.WriteLine(AlarmExportLine(AlarmListTitles()));
                }
            }
            return result.file && writer.WriteLine(AlarmExportLine(FormatAlarmRow(a)));
        },
        &result.readError);
    // Finish runs only for a file that opened, and its result replaces the open result, so a
    // failure at close is reported.
    if (opened && result.file) {
        result.file = writer.Finish();
    }
    return result;
}
