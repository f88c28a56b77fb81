// The acquisition session, the station: everything that polls, judges, records and publishes,
// without a window. It owns the bus worker link, the polling cycle and the acquisition state, the
// port's state machine (open, lost line, a retry every 2 s, close), the polling and record clocks,
// the alarm judgement, the recorder every row and alarm goes through (the record tick and the
// judgement hand them over themselves), the record file's upkeep and the publishing, with one
// start and one shutdown. The main window and the headless service are two views of it: they
// hand it settings, switch recording, and listen.
#pragma once

#include "AcquisitionState.h"
#include "AlarmJudge.h"
#include "BusLink.h"
#include "Database.h"
#include "JobThread.h"
#include "PollingCycle.h"
#include "PublishSupervisor.h"
#include "Publisher.h"
#include "RecordList.h"
#include "Recorder.h"
#include "VibrationZones.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What the port is opened with; a lost line is opened again with the same.
struct SessionLine {
    PortTarget target;
    uint32_t baud = 0;
    uint8_t parity = 0;
};

class AcquisitionSession : public QObject {
    Q_OBJECT
  public:
    static constexpr int kReopenPeriodMs = 2000;
    // Milliseconds since 1970: the time of every alarm row and of the judgement's delays.
    using Clock = std::function<int64_t()>;

    explicit AcquisitionSession(QObject* parent = nullptr);
    ~AcquisitionSession() override;

    // ---- settings ----
    // The polled addresses: a sensor whose address changed is a new sensor that has not answered.
    void SetAddresses(const SensorAddresses& addresses);
    const SensorAddresses& Addresses() const { return m_addresses; }
    // Every address within 0..247, and no two equal non-zero ones; polling needs both.
    bool AddressesInRange() const { return m_bAddrInRange; }
    bool AddressesValid() const { return m_bAddrValid; }
    // Bus time-out (ms), polling interval (ms) and record interval (s); the clocks restart with
    // them once started.
    void SetTiming(int busTimeoutMs, int pollIntervalMs, double recordIntervalS);
    // ms between record ticks: the one sampling clock of the charts and the recording.
    int RecordPeriod() const { return m_nRecordPeriodMs; }
    // What sensor 0..5 is judged against. The first settings are taken silently; a later change
    // of its group, zone limits or temperature limits writes the row that says so (alarmsJudged).
    void SetAlarmSettings(int sensor, const AlarmSettings& settings);
    const AlarmSettings& Alarm(int sensor) const { return m_judge.Settings(sensor); }
    // The wall clock unless a test gives its own.
    void SetClock(Clock clock);

    // ---- the port ----
    // Opens the line on the bus worker: Opening, then Open, or Closed with portOpenFailed.
    void Open(const SessionLine& line);
    // Closed at once; a polling job already on the line ends first, a waiting one is dropped,
    // and so are the retries of a lost line.
    void Close();
    PortState State() const { return m_acq.Port; }
    const SessionLine& Line() const { return m_line; }

    // Parameter dialogs and the bus scan use the bus through the session's link while they hold a
    // borrow; polling pauses until every borrow is returned.
    BusLink& Borrow();
    void Return();
    bool Borrowed() const { return m_nBorrows > 0; }
    // Every port and bus action goes through here; the session's own and the borrowers'.
    BusLink& Bus() { return m_link; }

    // ---- clocks ----
    // Starts the polling and record clocks (the service at once, the window when its pages exist)
    // and the upkeep of the record file the recorder has open.
    void Start();
    // The orderly end, in its one order for both programs: the clocks stop, the publisher sends
    // what waits (up to kPublishDrainMs), the recorder writes what waits (up to finishMs, the rest
    // to its side file), the port closes. Returns what the recorder did with what waited.
    static constexpr int kPublishDrainMs = 2000;
    RecorderFinish Shutdown(int finishMs);

    // ---- recording ----
    // While on, every record tick's row (port open) goes to the recorder: the service records
    // always, the window while its long-term page's recording runs. Alarm rows are recorded always.
    void SetRecording(bool on);
    bool Recording() const { return m_longTerm.Recording(); }
    // Whether the upkeep of the record file (emptying what a clear put aside, the history's
    // summaries brought in line with the rows) still runs.
    bool UpkeepRunning() const { return m_upkeep.Busy(); }
    // After a clear: what it put aside is emptied in batches between the recorder's writes.
    void PurgeCleared();

    // ---- clocks, by hand ----
    bool Started() const { return m_poll.isActive(); }
    // What each clock does, for tests and the service's first steps.
    void PollTick();
    void RecordTick();
    void ReopenTick();
    bool Reopening() const { return m_reopen.isActive(); }

    // The writer of the record database, with its own thread; its owner opens it. What it says
    // comes back as recorderNotice on the session's thread.
    Recorder& Records() { return m_recorder; }

    // ---- publishing ----
    // Publishes what the recorder commits to the broker of `mqtt` (nothing when it is not enabled),
    // from the file the recorder has open, with the session's addresses, zone limits and record
    // interval; a later change of any of them starts the publisher again (see PublishSupervisor,
    // which also keeps retention from deleting what the broker has not had).
    void SetPublishing(const MqttSettings& mqtt, const std::string& program, const std::string& version) {
        m_publishing.Set(mqtt, program, version);
    }
    // Sends what waits for up to drainMs, then "offline", and disconnects; returns when done. For
    // an orderly end, before the recorder finishes: the outbox's reads then no longer meet its
    // last writes.
    void StopPublishing(int drainMs) { m_publishing.Stop(drainMs); }
    // The publisher's state as last said (Off until publishing is set up).
    const PublisherStatus& Publishing() const { return m_publishing.Status(); }

    // ---- what it knows ----
    const AcquisitionState& Acquisition() const { return m_acq; }
    const PollingCycle& Polling() const { return m_cycle; }
    // What sensor 0..5's latest reads say: Live when its steady values are current, Lost after two
    // failed steady reads (also when it never answered since the port opened), Waiting otherwise
    // (the port not open or lost, no verdict yet): a lost line is the line's row, not six sensors'.
    SensorLink Link(int sensor) const;
    // The judged zone of sensor 0..5 (None while it is not Live) and its temperature level.
    SensorZone Zone(int sensor) const { return m_judge.Zone(sensor); }
    VibrationZone TemperatureLevel(int sensor) const { return m_judge.TemperatureLevel(sensor); }
    // Polling rounds whose reads came back (a watchdog counts these: a hung worker stops them).
    uint64_t CompletedPolls() const { return m_nCompletedPolls; }

  signals:
    // Every change of the port's state. Leaving Open means no sensor value is current any more.
    void portStateChanged(PortState state);
    // "打开" could not open the line; the text says why (see PortOpenFailureText).
    void portOpenFailed(const std::string& text);
    // A request or reply line for the message log ("Tx(稳态数据): …", "Rx(…)…").
    void frameLogged(const std::string& line);
    // The line lost ("串口连接已断开: …") or back ("串口已重新连接: …"), for the same log.
    void portEventLogged(const std::string& line);
    // Sensors' readings or their online states changed (after a poll, a port change, new addresses).
    void readingsChanged();
    // The alarms judged again (after reads, a port change, new addresses or settings), and the
    // line lost or back: `rows` are the alarm rows to write, in order, often none.
    void alarmsJudged(const std::vector<AlarmRecord>& rows);
    // Every record tick: the six samples (a sensor not online gives none). The charts take each.
    void samplesTaken(const SensorSamples& samples);
    // A record tick while the port is open: the row of that instant.
    void rowTaken(int32_t seconds, uint16_t ms, const SensorSamples& samples);
    // A row handed to the recorder; `insertCount` counts them since the program started.
    void rowRecorded(unsigned insertCount);
    // The record file's upkeep at start: its progress in percent, a failure in words, its end.
    void upkeepProgress(int percent, const std::string& failure, bool finished);
    // What the recorder said (rows written, waiting, a file found again ...), in its order.
    void recorderNotice(const RecorderNotice& notice);
    // The publisher's state changed (connected, lost with its reason, the backlog).
    void publisherStatusChanged(PublisherStatus status);
    // What the publisher says once per change of its state or reason, in words ("MQTT: ...").
    void publisherLogged(const std::string& line);

  private:
    Q_INVOKABLE void TakeRecorderNotices();
    // What the publisher says of the session's own state: addresses, limits, record interval.
    PublisherConfig PublishConfig() const;
    void SetPortState(PortState state);
    void JudgeAlarms();
    // Records the judged rows, then says them.
    void Judged(const std::vector<AlarmRecord>& rows);
    void StartUpkeep();
    void PurgeStep(const std::string& path);
    int64_t NowMs() const;
    void OnLineCheck(const LineCheck& line);
    void RunOpen(int run);
    void StartClocks();

    AcquisitionState m_acq;
    PollingCycle m_cycle;
    BusLink m_link;
    SensorAddresses m_addresses{1, 2, 3, 4, 5, 6};
    bool m_bAddrInRange = true;
    bool m_bAddrValid = false;
    int m_nBorrows = 0;
    int m_nRecordPeriodMs = 1000;
    SessionLine m_line;
    int m_reopenRun = 0;          // counts closes: an attempt begun before the last one is of no use
    bool m_bReopening = false;    // an attempt is with the bus worker
    bool m_bCheckingLine = false; // a tick without reads has its look at the line with the worker
    uint64_t m_nCompletedPolls = 0;
    AlarmJudge m_judge;
    Clock m_clock;
    QTimer m_poll;
    QTimer m_record;
    QTimer m_reopen;
    // The recorder's notices cross from its thread in a queue of their own.
    std::mutex m_noticeMutex;
    std::mutex m_postMutex; // cross-thread calls of the upkeep and the purge
    std::deque<RecorderNotice> m_notices;
    // The recorder wakes its publisher after each commit, on the recorder's thread.
    PublishSupervisor m_publishing;
    bool m_bShutDown = false;
    // The upkeep at start, on connections of its own beside the recorder's.
    JobThread m_upkeep;

    Recorder m_recorder; // last but one: its thread stops before the queue it fills goes
    LongTermRecording m_longTerm{m_recorder};
};
