// korvaned's work: the acquisition session without a window. It opens the configured port at
// start and keeps trying every 2 s while it cannot, polls, records every row, judges zones and
// writes alarm rows as the window does, says all of it in the log, and speaks systemd's notify
// protocol (ready, status, watchdog, stopping).
#pragma once

#include "AcquisitionSession.h"
#include "Config.h"
#include "DataDirLock.h"
#include "MqttSettings.h"
#include "Recorder.h"
#include "ServiceLog.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <string>

struct ServiceOptions {
    std::string configFile; // "Config.ini"
    std::string dataDir;    // holds "DataRecord.mdb" and the instance lock
    bool logFrames = false; // every request and reply in the log too
};

class KorvaneService : public QObject {
    Q_OBJECT
  public:
    explicit KorvaneService(ServiceOptions options, QObject* parent = nullptr);
    ~KorvaneService() override;

    // Takes the data directory, opens the database and makes the first port attempt. Returns 0,
    // or the exit code when the service cannot run at all (another instance, no database).
    int Start();
    // SIGHUP: reads the configuration again; the port is opened again if its settings changed.
    void Reload();
    // SIGTERM/SIGINT: closes the port, writes what waits and ends the event loop with 0.
    void Stop();

  private:
    struct Settings {
        ConfigValues config;
        std::array<AlarmSettings, kSensorCount> alarms;
        SessionLine line;
        std::string lineProblem; // why there is no line to open, in words
        MqttSettings mqtt;
    };
    Settings LoadSettings();
    void Apply(const Settings& settings, bool reopen);
    void TryOpen();
    void OnPortState(PortState state);
    void OnReadings();
    void OnAlarms(const std::vector<AlarmRecord>& rows);
    // "传感器2(地址2)" for sensor index 1.
    std::string SensorAddressName(int index) const;
    void OnRecorderNotice(const RecorderNotice& notice);
    void OnPublisherLog(const std::string& line);
    void Notify(const std::string& state);
    void SendStatus();
    void OnWatchdogTick();

    ServiceOptions m_options;
    DataDirLock m_lock;
    AcquisitionSession m_session;
    Settings m_settings;
    QTimer m_retryOpen;
    QTimer m_status;
    QTimer m_watchdog;
    LogOnce m_openProblem;
    LogOnce m_portNotices;
    std::array<bool, kSensorCount> m_online{};
    std::array<bool, kSensorCount> m_heard{}; // answered at least once since the start
    bool m_ready = false;
    bool m_stopping = false;
    std::string m_lastStatus;
    uint64_t m_pollsAtLastPing = 0;
    bool m_probeAnswered = true;
};
