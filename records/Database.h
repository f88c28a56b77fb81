// The record database "DataRecord.mdb" (SQLite): one process-wide connection and the
// procedures of long-term recording. Every procedure catches its own database errors,
// writes the error text to standard error, abandons the rest of its work and hands back
// what it produced so far; none of them ever tells the user.
#pragma once

#include "DesktopExport.h"
#include "TrendSample.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr int kRecordSensors = 6;
constexpr int kRecordValueColumns = kRecordSensors * kTrendChannels; // 60
constexpr int kRecordColumns = 2 + kRecordValueColumns;              // 62
// The recording page shows the rows of the current block of this many records.
constexpr int kRecordBlockRows = 22;
// How long a write waits for another connection's lock before it gives up.
constexpr int kDefaultBusyTimeoutMs = 2000;

// One column of table `data` in canonical order (0 Time, 1 msTime, then Temp1 ... Zdisp6).
struct RecordColumn {
    std::string name;
    int sensor = 0;   // 1..6 for value columns, 0 for Time and msTime
    int channel = -1; // TrendSample channel of a value column
    int decimals = 0; // 1 ("%1.1f") or 2 ("%1.2f") for a value column
};
const std::array<RecordColumn, kRecordColumns>& RecordColumns();

// One row of table `data`: its time and the six sensors' samples (each stamped with it).
struct RecordRow {
    int32_t Time = 0;
    uint16_t msTime = 0;
    std::array<TrendSample, kRecordSensors> sensors;
};

// What the recording page shows: the row count, the first and last `Time` in time order,
// and the rows of the current block of 22 (positions blockStart .. count-1).
struct RecordPage {
    int64_t count = 0;
    int32_t firstTime = 0;
    int32_t lastTime = 0;
    int64_t blockStart = 0;
    std::vector<RecordRow> rows;
};

// Where the procedures' error texts go: standard error (the diagnostic log) unless replaced.
// An empty function restores standard error.
using DatabaseErrorLog = std::function<void(const std::string& text)>;
void SetDatabaseErrorLog(DatabaseErrorLog log);

// Opens the existing database file at path read-write (never creates it) and checks that it
// holds table `data` with every column and the row count table. On failure the error goes to
// standard error and the caller shows its connection prompt. An earlier connection is closed.
bool ConnectDatabase(const std::string& path, int busyTimeoutMs = kDefaultBusyTimeoutMs);
void CloseDatabase();
bool DatabaseConnected();

// Append row: Time = t, msTime = ms and the ten values of each sample, sensor 1 first, each
// rounded to the precision the table keeps. The samples' own times are not used.
// Committed durably when it returns true.
bool AppendRow(int32_t t, uint16_t ms, const std::array<TrendSample, kRecordSensors>& samples);

// Reads the page's view of the table in one consistent snapshot, at a cost that does not grow
// with the table. On failure page keeps what was read before it.
bool ReadRecordPage(RecordPage& page);

// Read sensor series: hands sensor 1..6's row of every row to `row`, in time order (equal
// times in insertion order), without holding the series in memory. Returns the number of
// rows handed over; a failure part way stops there. `row` returns false to stop early.
int64_t ReadSensorSeries(int sensor, const std::function<bool(const TrendSample&)>& row);

// Delete all rows, atomically: either every row goes or none.
bool DeleteAllRows();

// The series of one sensor streamed into a per-sensor data export file at path, which is then
// opened on the desktop. Without rows no file is made and nothing is opened; a read that fails
// part way (logged) leaves a complete file of the rows read.
struct SeriesExport {
    int64_t rows = 0;  // rows read from the database; 0: nothing to export
    ExportResult file; // outcome of writing the file when rows > 0
};
SeriesExport ExportSensorSeries(int sensor, const std::string& path);
