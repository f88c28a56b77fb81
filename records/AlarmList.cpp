#include "AlarmList.h"

#include <cstdio>

const AlarmListRow& AlarmListTitles() {
    static const AlarmListRow titles = {"时间", "传感器", "轴", "区域", "速度(mm/s)"};
    return titles;
}

int AlarmListColumnWidth(int column) {
    static constexpr int kWidths[kAlarmColumns] = {200, 90, 70, 120, 120};
    return column >= 0 && column < kAlarmColumns ? kWidths[column] : 0;
}

AlarmListRow FormatAlarmRow(const AlarmRecord& a) {
    char value[64] = "-";
    if (HasValue(a.value)) {
        std::snprintf(value, sizeof value, "%1.2f", static_cast<double>(a.value));
    }
    const std::string axis = AxisLetter(a.axis);
    return {SampleTimeText(a.Time, a.msTime), std::to_string(a.sensor), axis.empty() ? "-" : axis,
            ZoneLabel(a.zone), value};
}

std::string AlarmExportLine(const AlarmListRow& row) {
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
                result.file = writer.Open(path);
                if (result.file) {
                    writer.WriteLine(AlarmExportLine(AlarmListTitles()));
                }
            }
            return result.file && writer.WriteLine(AlarmExportLine(FormatAlarmRow(a)));
        },
        &result.readError);
    if (opened && result.file) {
        result.file = writer.Finish();
    }
    return result;
}
