// The per-sensor data export file: fixed-width columns, CRLF lines, a trailing empty line.
#pragma once

#include "DesktopExport.h"
#include "TrendSample.h"

#include <cstdio>
#include <string>

// Streams rows into the file so that a series of any length needs no memory of its own.
class SensorDataFileWriter {
  public:
    // Creates a new file at path (or beside it under a numbered name, see CreateNewFile) and
    // writes the header line; the result names the file made.
    ExportResult Open(const std::string& path);
    void WriteRow(const TrendSample& row);
    // Writes the closing empty line and closes; reports any write failure on the way.
    ExportResult Finish();

  private:
    TextLinesWriter m_out;
};

// One data line without its line end: local time ".%.3d" in 30 columns, then ten "%g" values in 10
// ("-" for a value the sensor did not send).
std::string FormatSensorDataRow(const TrendSample& row);
std::string SensorDataHeader();

// Writes `count` rows (at least 1) to a new file at path (see Open) and, when that worked, opens
// the file made on the desktop. On failure nothing is opened and the reason comes back.
ExportResult WriteSensorDataFile(const std::string& path, const TrendSample* rows, int count);

// The prompt text for a failed export, naming the file and the reason.
std::string ExportFailureText(const std::string& path, const std::string& reason);
