// The alarm page's texts: its columns, one row of texts per zone change, and the export file's
// lines (the same columns, tab-separated, under a header line).
#pragma once

#include "Database.h"
#include "DesktopExport.h"

#include <array>
#include <string>
#include <vector>

constexpr int kAlarmColumns = 5;
using AlarmListRow = std::array<std::string, kAlarmColumns>;

// "时间", "传感器", "轴", "区域", "速度(mm/s)".
const AlarmListRow& AlarmListTitles();
int AlarmListColumnWidth(int column);
// Time with milliseconds, sensor number, axis, zone label, velocity "%1.2f"; "-" where a change
// to no zone has no axis, zone or value.
AlarmListRow FormatAlarmRow(const AlarmRecord& alarm);
std::string AlarmExportLine(const AlarmListRow& row);

// Every alarm, newest first, streamed under the header line into a new file at path (see
// TextLinesWriter): memory does not grow with the table. Without alarms no file is made; a read
// that fails part way leaves a complete file of the rows read and says why.
struct AlarmExport {
    int64_t rows = 0;
    ExportResult file;
    std::string readError;
};
AlarmExport ExportAlarms(RecordDatabase& db, const std::string& path);
