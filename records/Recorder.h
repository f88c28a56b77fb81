// The writer of the record database: data rows and alarm rows are handed over in a moment and
// written by a thread of its own on a connection of its own, so whoever records (the window's
// thread, the service's loop) never waits for a lock, a sync or a busy file. What the database
// refuses waits in order and is written when it takes rows again; a file moved, replaced or
// deleted is opened again at its path; what still cannot be written at exit goes to a side file
// beside the database that the next start imports. Nothing recorded is dropped without words.
#pragma once

#include "Database.h"
#include "DiskSpace.h"
#include "Retention.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the recorder tells its owner, on the writer thread; the owner carries it to where it is
// shown. `text` is what the pages say, in words.
struct RecorderNotice {
    enum class Kind {
        Written,         // rows and alarms just committed; no text
        RowsWait,        // the database refused rows; they wait
        RowsCaughtUp,    // every row that waited is written
        RowsDropped,     // the waiting rows filled their bound: new rows are lost
        AlarmsWait,      // the database refused alarms; they wait
        AlarmsCaughtUp,  // every alarm that waited is written
        AlarmsDropped,   // the waiting alarms filled their bound
        Reconnected,     // the file at the path was opened again
        Imported,        // the side file of an earlier run went into the database
        Problem,         // something else the user is to know (e.g. the side file cannot be read)
        Retained,        // a retention pass deleted rows older than the limit
        KeptUnpublished, // rows older than the limit stay until the broker has them
        DiskLow,         // the file system is short of room (rows wait below the floor)
        DiskOk,          // there is room again
    };
    Kind kind = Kind::Written;
    std::string text;
    std::size_t rows = 0;            // Written: data rows committed
    std::vector<AlarmRecord> alarms; // Written: the alarms committed, oldest first
};
using RecorderSink = std::function<void(const RecorderNotice&)>;

// Counts readable from any thread.
struct RecorderCounts {
    std::size_t waitingRows = 0;
    std::size_t waitingAlarms = 0;
    uint64_t rowsWritten = 0;
    uint64_t alarmsWritten = 0;
    uint64_t rowsDropped = 0;
    uint64_t alarmsDropped = 0;
    bool writable = false; // the connection takes rows, as far as the last attempt showed
    DiskState disk = DiskState::Ok;
    std::string reason; // why rows or alarms wait, or why the file is not writable
    std::string path;
};

// What Finish did with what waited.
struct RecorderFinish {
    std::size_t rowsToSideFile = 0;
    std::size_t alarmsToSideFile = 0;
    std::size_t rowsLost = 0; // only when the side file could not be written either
    std::size_t alarmsLost = 0;
    std::string sideFile;
    std::string text; // what the user is told; empty when everything reached the database
};

struct RecorderOptions {
    // How long the writer thread waits for another connection's lock before the rows wait: a
    // reader beside it (the publisher, the history) holds its shared lock for a moment, which a
    // commit must wait out; another program's long hold still makes them wait, said in words.
    // The connect of Open, on the caller's thread, never waits.
    int busyTimeoutMs = 1000;
    int retryMs = 500;      // a refused write is tried again this often
    int reconnectMs = 5000; // and the path opened again at most this often
    // A retention pass this often, in transactions of this many rows, between the writes.
    int retentionPeriodMs = 5 * 60 * 1000;
    int retentionBatchRows = 2000;
    // Free bytes of the file system holding the database (FreeDiskBytes when empty; tests give
    // their own figure).
    int64_t (*freeBytes)(const std::string& path) = nullptr;
};

class Recorder;

// A job runs on the writer's connection after every row and alarm appended before it was posted
// has been offered to the database once.
class RecorderJob {
  public:
    RecordDatabase& db;
    // Forgets the rows (alarms) appended before this job that still wait: after a clear they
    // would come back into the emptied table.
    void DiscardRowsBefore();
    void DiscardAlarmsBefore();
    // Opens the path again now (the user mended the file); returns whether it takes rows.
    bool Reconnect();

  private:
    friend class Recorder;
    RecorderJob(RecordDatabase& d, Recorder& r, uint64_t rows, uint64_t alarms)
        : db(d), m_recorder(r), m_rowMark(rows), m_alarmMark(alarms) {}
    Recorder& m_recorder;
    uint64_t m_rowMark;
    uint64_t m_alarmMark;
};

class Recorder {
  public:
    // Rows kept back at most: one hour at the fastest record interval of 0.3 s; alarms likewise.
    static constexpr std::size_t kMaxWaitingRows = 12000;
    static constexpr std::size_t kMaxWaitingAlarms = 12000;
    // Rows per transaction, so that catching up never holds a job back for long.
    static constexpr std::size_t kRowsPerWrite = 600;

    explicit Recorder(RecorderOptions options = {});
    // Finishes if Finish was not called (with its default time).
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Set before Open; called on the writer thread.
    void SetNoticeSink(RecorderSink sink);
    void SetErrorLog(DatabaseErrorLog log);

    // Connects to the database at path on the calling thread (so that start-up can say at once
    // what is wrong), then starts the writer, which imports a side file of an earlier run. A file
    // that cannot be connected or written is tried again while rows wait. Returns whether the
    // file takes rows; Problem() says why not.
    bool Open(const std::string& path);
    const std::string& Problem() const { return m_openProblem; }
    // The side file of the database at path.
    static std::string SideFilePath(const std::string& path);

    // Never wait for the database: a hand-over under a mutex.
    void AppendRow(const RecordRow& row);
    void AppendAlarm(const AlarmRecord& alarm);
    // Runs job on the writer thread in order with the appends.
    void Run(std::function<void(RecorderJob&)> job);
    // Asks for an attempt to open the path again at once (e.g. the user mended the file).
    void ReconnectSoon();
    // Rows older than [DAQ] KEEP_DAYS (and summaries of rows gone older than KEEP_SUMMARY_DAYS)
    // are deleted by the writer in passes, the first at once, between its writes; a pass under
    // way keeps the limits it began with. 0 and 0 (the default) delete nothing.
    void SetRetentionDays(int keepDays, int keepSummaryDays);
    // No row with a rowid above this is deleted (the publisher's cursor: rows not yet published
    // stay); the default is no limit.
    void SetRetentionRowLimit(int64_t keepRowsAbove);
    // While publishing is on, no row after the file's publishing cursor is deleted. No pass runs
    // before this is said: the settings that switch publishing may be applied after the days.
    void SetRetentionKeepsUnpublished(bool publishing);

    RecorderCounts Counts() const;

    // Waits until everything handed over before the call has been offered to the database and
    // every job posted before it has run, or timeoutMs passed; returns whether it got there.
    bool Flush(int timeoutMs);

    // At exit: writes what waits, within timeoutMs; what still cannot be written goes to the side
    // file. The writer stops; later appends are refused. Returns what happened, in words.
    RecorderFinish Finish(int timeoutMs = 3000);

  private:
    friend class RecorderJob;
    struct Job {
        std::function<void(RecorderJob&)> fn;
        uint64_t rowMark = 0;   // rows appended before it
        uint64_t alarmMark = 0; // alarms appended before it
        uint64_t seq = 0;
    };

    void Writer();
    // One batch of the rows (alarms) appended before upTo; false when the database refused it.
    // With `hold`, what waits is kept back (the disk is short of room) and said as for a refusal.
    bool WriteRows(uint64_t upTo, bool hold = false);
    // Whether the file system has room for rows; says a change of its state.
    bool RoomForRows();
    bool WriteAlarms(uint64_t upTo);
    bool Connect(bool reconnect);
    void MaybeReconnect(bool force);
    void ImportSideFile();
    RecorderFinish DrainToSideFile();
    void Notify(RecorderNotice notice);
    void NoteRefused(bool rows, const DatabaseResult& result);
    // One batch of a retention pass, starting one when none runs.
    void RetentionStep();
    uint64_t RowsDoneLocked() const { return m_rowsIn - m_rows.size(); }
    uint64_t AlarmsDoneLocked() const { return m_alarmsIn - m_alarms.size(); }

    RecorderOptions m_options;
    RecordDatabase m_db; // used by the writer thread only, once it runs
    RecorderSink m_sink;
    std::string m_path;
    std::string m_openProblem;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake; // work for the writer
    std::condition_variable m_done; // the writer finished something
    std::deque<RecordRow> m_rows;
    std::deque<AlarmRecord> m_alarms;
    std::deque<Job> m_jobs;
    uint64_t m_rowsIn = 0;   // rows ever accepted into the queue
    uint64_t m_alarmsIn = 0; // alarms ever accepted
    uint64_t m_jobsIn = 0;
    uint64_t m_jobsDone = 0;
    RecorderCounts m_counts;
    bool m_stopping = false;
    bool m_finished = false;
    bool m_reconnectSoon = false;
    RetentionPolicy m_retention;
    bool m_retentionRuleSet = false; // SetRetentionKeepsUnpublished was called
    int64_t m_nextRetentionMs = 0; // the next batch or pass is due then
    int m_finishTimeoutMs = 0;
    RecorderFinish m_finish;
    std::thread m_thread;

    // Writer thread's own state.
    bool m_retaining = false; // a pass is under way
    DiskSpaceWatch m_disk;
    int64_t m_lastDiskCheckMs = -1000000;
    RetentionPass m_pass;
    int m_retentionDays = 0;           // of the pass under way, for its words
    int64_t m_keptUnpublishedSaid = 0; // said again only when the count changes (about hourly)
    bool m_rowsHeld = false;
    std::size_t m_rowsLate = 0;
    std::size_t m_rowsDroppedSinceHeld = 0;
    bool m_alarmsHeld = false;
    std::size_t m_alarmsLate = 0;
    std::string m_lastRowReason;
    std::size_t m_rowsDroppedSeen = 0;
    std::string m_alarmNoticeKey;
    std::size_t m_alarmsDroppedSeen = 0;
    bool m_needReconnect = false;
    bool m_connectedOnce = false;
    int64_t m_lastReconnectMs = -1000000;
};
