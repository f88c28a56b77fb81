// Rows of table `data` over a time range as a CSV file for spreadsheets: every column at the
// precision the table holds, UTF-8, comma-separated, "." decimals whatever the locale, `time` in
// local ISO 8601 with milliseconds, an empty field for a value a sensor did not send. Streamed
// in short reads on a connection of its own, so that an export of months neither holds the
// rows in memory nor keeps the recorder from writing.
#pragma once

#include "DesktopExport.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

// "time,Temp1,Xacc1,...,Zdisp6": the table's column names.
std::string RecordCsvHeader();
// Local time as "2025-03-07T14:05:09.007".
std::string CsvTimeText(int64_t seconds, int ms);
// desktopDir + "/历史数据<yyyyMMddhhmmss>.csv" for the local time `now`.
std::string HistoryCsvPath(const std::string& desktopDir, std::time_t now);

struct CsvExport {
    int64_t rows = 0;       // data rows written
    bool cancelled = false; // stopped by `progress`; no file is left
    ExportResult file;      // the file made, or why writing it failed (no file is left then)
    std::string reason;     // why the export failed, in words; empty when it worked or was cancelled
    bool ok() const { return reason.empty() && !cancelled; }
};

// Writes the rows whose time (with milliseconds) is in [from, to) to a new file at csvPath (or a
// numbered name beside it when the name is taken), in time order, equal times in insertion order.
// `progress` gets the rows written and an estimate of all of them (from the summaries; 0 when
// unknown) and returns false to stop; a stopped or failed export removes its partial file.
CsvExport ExportRecordsCsv(const std::string& dbPath, const std::string& csvPath, double from, double to,
                           const std::function<bool(int64_t done, int64_t expected)>& progress = nullptr);
