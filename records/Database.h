// The record database "DataRecord.mdb" (SQLite): an object owning its connection, with the
// procedures of long-term recording. Every procedure catches its own database errors,
// writes the error text to standard error, abandons the rest of its work and hands back
// what it produced so far, with the reason in words for the user where the caller shows it.
// No procedure waits for another program's lock unless the connection was told to: the
// window's thread runs them.
#pragma once

#include "AlarmRecord.h"
#include "DesktopExport.h"
#include "TrendSample.h"
#include "VibrationZones.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct RetentionPolicy;
struct RetentionPass;

constexpr int kRecordSensors = 6;
constexpr int kRecordValueColumns = kRecordSensors * kTrendChannels; // 60
constexpr int kRecordColumns = 2 + kRecordValueColumns;              // 62
// The recording page shows the rows of the current block of this many records.
constexpr int kRecordBlockRows = 22;
// How long a procedure waits for another connection's lock before it gives up: not at all,
// the caller keeps what it could not write and tries again later.
constexpr int kDefaultBusyTimeoutMs = 0;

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

// Outcome of a procedure whose failure the user is told about: the reason in words.
struct DatabaseResult {
    bool ok = true;
    std::string reason;
    int code = 0; // SQLite's result code of the failure
    explicit operator bool() const { return ok; }
};

// The series of one sensor streamed into a new per-sensor data export file at path (see
// SensorDataFileWriter::Open), which is then opened on the desktop. Without rows no file is
// made and nothing is opened; a read that fails part way (logged) leaves a complete file of
// the rows read.
struct SeriesExport {
    int64_t rows = 0;      // rows read from the database; 0: nothing to export
    ExportResult file;     // outcome of writing the file when rows > 0
    std::string readError; // why reading the rows failed, when it did
};

// The alarm page shows this many of the latest changes.
constexpr int kAlarmListRows = 100;

struct PublishBacklog; // PublishOutbox.h

// One connection to the record database, closed with the object. Not copied: the statements it
// prepared belong to that connection alone.
class RecordDatabase {
  public:
    RecordDatabase();
    ~RecordDatabase();
    RecordDatabase(const RecordDatabase&) = delete;
    RecordDatabase& operator=(const RecordDatabase&) = delete;

    void SetErrorLog(DatabaseErrorLog log);

    // Opens the existing database file at path read-write (never creates it) and checks that it
    // holds table `data` with every column. What the program keeps beside it (time index, row
    // count and its triggers) is added in one transaction when missing, recounting the rows. Then
    // the file is put in rollback-journal mode with synchronous=FULL, so the file alone holds
    // every committed row, and a write that is rolled back tells whether it can take rows at all.
    // Returns whether it is connected: a file it cannot write (read-only file or directory) is
    // connected for reading, with Writable() false. Problem() says why it is not connected or not
    // writable; the error also goes to the error log. An earlier connection is closed.
    // With `repair`, a file that is missing is made, and table `data` is made in a database that
    // lacks it (e.g. an empty file put in its place); a file that is not a database is left alone.
    bool Connect(const std::string& path, int busyTimeoutMs = kDefaultBusyTimeoutMs, bool repair = false);
    // How long each procedure waits for another connection's lock from now on, also after a
    // Reconnect.
    void SetBusyTimeout(int busyTimeoutMs);
    // Connects again to the path of the last Connect, e.g. after the user mended the file.
    bool Reconnect(bool repair = false);
    void Close();
    bool Connected() const;
    bool Writable() const;
    // The file of the last Connect, and why it is not connected or not writable (empty when it
    // is both).
    const std::string& Path() const;
    const std::string& Problem() const;

    // Append row: Time = t, msTime = ms and the ten values of each sample, sensor 1 first, each
    // rounded to the precision the table keeps; a value a sample lacks (kNoValue) is stored as
    // NULL, and a NULL reads back as kNoValue. The samples' own times are not used.
    // Committed durably when it returns true.
    bool AppendRow(int32_t t, uint16_t ms, const std::array<TrendSample, kRecordSensors>& samples);
    // Appends the first `count` rows in order, each as AppendRow would, in one transaction: all
    // of them or none.
    DatabaseResult AppendRows(const std::deque<RecordRow>& rows, std::size_t count);

    // Reads the page's view of the table in one consistent snapshot, at a cost that does not
    // grow with the table. On failure page keeps what was read before it and, when `failure` is
    // given, it says why.
    bool ReadRecordPage(RecordPage& page, std::string* failure = nullptr);

    // Read sensor series: hands sensor 1..6's row of every row to `row`, in time order (equal
    // times in insertion order), without holding the series in memory. Returns the number of
    // rows handed over; a failure part way stops there and, when `failure` is given, says why.
    // `row` returns false to stop early.
    int64_t ReadSensorSeries(int sensor, const std::function<bool(const TrendSample&)>& row,
                             std::string* failure = nullptr);

    // Delete all rows, atomically: either every row goes or none.
    DatabaseResult DeleteAllRows();

    // Retention (see Retention.h) on this connection: a pass's limits at `now`, then one short
    // transaction of it at a time.
    DatabaseResult BeginRetention(const RetentionPolicy& policy, int64_t now, RetentionPass& pass);
    DatabaseResult RetentionBatch(RetentionPass& pass, int batchRows);

    // `open`: the file made is opened on the desktop from here; callers off the window's thread
    // open it themselves.
    SeriesExport ExportSensorSeries(int sensor, const std::string& path, bool open = true);

    // Table `alarm` is made by Connect when the file lacks it (table `data` is not touched);
    // a file it cannot be made in (read-only) is connected without it, and these procedures then
    // fail with the reason.
    // Appends the first `count` records in order, in one transaction: all of them or none. The
    // rows' ids go to `ids` when given. The columns a table of an earlier version lacks are added
    // at Connect (or here, when Connect could not); its rows read back with those fields empty.
    DatabaseResult AppendAlarms(const std::deque<AlarmRecord>& records, std::size_t count,
                                std::vector<int64_t>* ids = nullptr);
    // The latest `limit` changes, newest first, from one snapshot, with the table's row count.
    bool ReadLatestAlarms(int limit, std::vector<AlarmRecord>& out, int64_t& total,
                          std::string* failure = nullptr);
    // Every change, newest first, handed to `row` one by one; returns how many were handed over.
    int64_t ReadAlarms(const std::function<bool(const AlarmRecord&)>& row, std::string* failure = nullptr);
    // Deletes every alarm row, atomically; table `data` keeps its rows.
    DatabaseResult DeleteAllAlarms();
    // Marks one row (by its id) or every row that waits for acknowledgement as acknowledged at
    // `time`; a row acknowledged before keeps its time, and nothing is ever deleted.
    DatabaseResult AcknowledgeAlarm(int64_t id, int32_t time);
    DatabaseResult AcknowledgeAllAlarms(int32_t time);
    // How many rows wait for acknowledgement; false (and why) when it cannot be read.
    bool UnacknowledgedAlarmCount(int64_t& count, std::string* failure = nullptr);

    // How many rows and alarms the publisher has not yet delivered (what a clear would take
    // from it), at a cost that does not grow with them.
    bool ReadPublishBacklog(PublishBacklog& out, std::string* failure = nullptr);

    struct Connection; // the connection, its statements and what the last Connect found

  private:
    std::unique_ptr<Connection> m_c;
};
