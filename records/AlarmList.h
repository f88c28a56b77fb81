// The alarm page's texts: its columns, one row of texts per alarm row, and the export file's
// lines (the same columns, tab-separated, under a header line).
#pragma once

#include "Database.h"
#include "DesktopExport.h"

#include <array>
#include <string>
#include <vector>

enum AlarmColumn {
    kAlarmTimeColumn,
    kAlarmSensorColumn,
    kAlarmKindColumn,
    kAlarmZoneColumn,
    kAlarmAxisColumn,
    kAlarmValueColumn,
    kAlarmLimitsColumn,
    kAlarmPeakColumn,
    kAlarmDurationColumn,
    kAlarmAckColumn,
    kAlarmWordsColumn,
    kAlarmColumns
};
using AlarmListRow = std::array<std::string, kAlarmColumns>;

// "时间", "传感器", "类型", "区域", "轴", "数值", "界限", "峰值", "持续", "确认", "说明".
const AlarmListRow& AlarmListTitles();
int AlarmListColumnWidth(int column);
// Time with milliseconds; the sensor's number ("串口" for the line); what happened ("区域变化",
// "界限更改", "通信中断", "通信恢复", "串口断开", "串口恢复", "温度"); the zone or temperature level
// left → entered ("未知" once a sensor is lost); the axis; the deciding value, the limits in force
// and an ended episode's peak with their unit; the episode's duration; the time of
// acknowledgement, "待确认" while it waits; the words. "-" where the row has nothing, as rows written before
// these fields were kept have.
AlarmListRow FormatAlarmRow(const AlarmRecord& alarm);
// "12.5秒", "3分05秒", "2小时03分05秒", "1天02小时03分"; "-" without one.
std::string FormatAlarmDuration(double seconds);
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
