// The long-term recording page without its window: the recording switch and insert counter,
// and the list window onto table `data` (count, first and last time, current block of 22).
#pragma once

#include "Database.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using RecordListRow = std::array<std::string, kRecordColumns>;

struct RecordListView {
    std::string firstTime = "-";
    std::string lastTime = "-";
    std::string count = "-";
    // Empty while the table is; otherwise 22 rows; a blank row has " " in cell 0.
    std::vector<RecordListRow> rows;
};

const std::array<std::string, kRecordColumns>& RecordListTitles();
int RecordListColumnWidth(int column);
// Local time "%Y-%m-%d %H:%M:%S".
std::string FormatRecordTime(int32_t t);
RecordListRow FormatRecordListRow(int64_t recordNumber, const RecordRow& row);
RecordListView BuildRecordListView(const RecordPage& page);

class LongTermRecording {
public:
    void Start() { m_bRecording = 1; }
    void Stop() { m_bRecording = 0; }
    bool Recording() const { return m_bRecording != 0; }
    void SetFastRefresh(int flag) { m_nFastRefresh = flag; }
    unsigned InsertCount() const { return m_nInsertCount; }
    // Appends the row while recording; returns whether the list is to be refreshed.
    bool InsertRecord(int32_t t, uint16_t ms, const std::array<TrendSample, kRecordSensors>& samples);

private:
    int m_bRecording = 0;
    unsigned m_nInsertCount = 0;
    int m_nFastRefresh = 0;
};
