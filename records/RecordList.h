// The long-term recording page without its window: the recording switch and insert counter,
// and the list window onto table `data` (count, first and last time, current block of 22).
#pragma once

#include "Database.h"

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

// The recording switch, the insert counter and the rows the database has not taken yet: a
// locked, full or vanished database costs no row and no wait. Rows it refuses are kept in
// order and written, oldest first, as soon as it takes them again.
class LongTermRecording {
  public:
    // Rows kept back at most: one hour at the fastest record interval of 0.3 s.
    static constexpr std::size_t kMaxWaitingRows = 12000;
    // Rows written per attempt, so that catching up never holds the window for long.
    static constexpr std::size_t kRowsPerWrite = 600;

    // The rows go to `db`, which outlives this object.
    explicit LongTermRecording(RecordDatabase& db) : m_db(db) {}

    void Start() { m_bRecording = 1; }
    void Stop() { m_bRecording = 0; }
    bool Recording() const { return m_bRecording != 0; }
    void SetFastRefresh(int flag) { m_nFastRefresh = flag; }
    unsigned InsertCount() const { return m_nInsertCount; }
    // Appends the row while recording (after any that wait); returns whether the list is to be
    // refreshed.
    bool InsertRecord(int32_t t, uint16_t ms, const std::array<TrendSample, kRecordSensors>& samples);
    // Writes waiting rows, oldest first, if the database takes them; returns how many it wrote.
    std::size_t WriteWaiting();
    std::size_t Waiting() const { return m_waiting.size(); }
    // Forgets the waiting rows (the table was cleared, they would come back into it).
    void DiscardWaiting();
    // What the page is to say about waiting rows since the last call; empty when nothing new.
    std::string TakeNotice();
    // Why the database refused the rows that wait.
    const std::string& WaitReason() const { return m_strReason; }

  private:
    RecordDatabase& m_db;
    int m_bRecording = 0;
    unsigned m_nInsertCount = 0;
    int m_nFastRefresh = 0;
    std::deque<RecordRow> m_waiting;
    bool m_bHeld = false;           // rows have been kept back since all were last written
    std::size_t m_nWrittenLate = 0; // of them, written since
    std::size_t m_nDropped = 0;     // rows lost because the waiting rows filled their bound
    std::string m_strReason;
    std::string m_strNotice;
};
