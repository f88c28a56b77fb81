// The alarm page's texts: its columns, one row of texts per zone change, and the export file's
// lines (the same columns, tab-separated, under a header line).
#pragma once

#include "Database.h"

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
