// The long-term recording page without its window: the recording switch and insert counter,
// and the list window onto table `data` (count, first and last time, current block of 22).
#pragma once

#include "Database.h"
#include "Recorder.h"

#include <array>
#include <cstdint>
#include <deque>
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
// The cells of one record: number, time stamp, then the 60 values in their formats ("-" for NULL).
RecordListRow FormatRecordListRow(int64_t recordNumber, const RecordRow& row);
RecordListView BuildRecordListView(const RecordPage& page);

// The size of the database file and the time its rows span, for the page: "文件 135.2 MB，
// 跨度 1天2小时5分"; "-" for what is not known (bytes < 0; no rows).
std::string RecordFileText(int64_t bytes, const RecordPage& page);

// The recording switch and the insert counter; the rows go to the recorder, which keeps what the
// database refuses and writes it later, so a locked, full or vanished database costs no row and
// no wait.
class LongTermRecording {
  public:
    // The rows go to `recorder`, which outlives this object.
    explicit LongTermRecording(Recorder& recorder) : m_recorder(recorder) {}

    void Start() { m_bRecording = 1; }
    void Stop() { m_bRecording = 0; }
    bool Recording() const { return m_bRecording != 0; }
    void SetFastRefresh(int flag) { m_nFastRefresh = flag; }
    unsigned InsertCount() const { return m_nInsertCount; }
    // Hands the row to the recorder while recording; returns whether the list is to be refreshed.
    bool InsertRecord(int32_t t, uint16_t ms, const std::array<TrendSample, kRecordSensors>& samples);

  private:
    Recorder& m_recorder;
    int m_bRecording = 0;
    unsigned m_nInsertCount = 0;
    int m_nFastRefresh = 0;
};
