// Publishes what the record database holds to an MQTT broker, store and forward: the database is
// the outbox. A thread of its own reads rows, alarms and acknowledgements of alarms after the
// cursors kept in the file, sends them in rowid (acknowledgement number) order with a bounded
// number in flight, and moves each cursor only past rows whose every message, and every earlier
// row's, got its PUBACK. After an outage, a refused login or our own crash it goes on after the
// cursor: rows recorded meanwhile first, oldest first. Duplicates are possible only of rows in
// flight at a cut; a gap never.
#pragma once

#include "MqttClient.h"
#include "MqttSettings.h"
#include "PublishOutbox.h"
#include "SensorData.h"
#include "VibrationZones.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

struct PublisherConfig {
    MqttSettings mqtt;
    std::string databasePath;
    SensorAddresses addresses{};                     // a sensor with address 0 is not configured: no topic
    std::array<AlarmSettings, kSensorCount> alarm{}; // what the birth says each sensor is judged by
    double recordIntervalS = 1.0;
    std::string program = "korvane";
    std::string version;
    // Tuning; the defaults are what the program uses.
    int maxInFlight = 1000;  // messages sent and not yet acknowledged
    int pollMs = 1000;       // the outbox is read at least this often without a Wake
    int firstRetryMs = 1000; // reconnect back-off, doubling up to maxRetryMs
    int maxRetryMs = 60000;
    int cursorSaveMs = 200; // the cursor is saved at most this often while it moves
    int connectTimeoutMs = 10000;
};

struct PublisherStatus {
    enum class State { Off, Connecting, Connected, Disconnected };
    State state = State::Off;
    std::string host;
    int port = 0;
    std::string reason; // Disconnected: why, in words
    uint64_t backlogRows = 0;
    uint64_t backlogAlarms = 0;
    uint64_t backlogAcks = 0; // acknowledgements of alarms
    bool operator==(const PublisherStatus&) const = default;
};

// "MQTT: 已连接 <host>:<port>", "MQTT: 未连接: <reason>", with "，待发送 <n> 行" while a backlog drains.
std::string PublisherStatusText(const PublisherStatus& status);

// The topics under <prefix>/<station>/, named once; a sensor's is kSensorTopic + its number.
inline constexpr const char* kStatusTopic = "status";
inline constexpr const char* kBirthTopic = "birth";
inline constexpr const char* kSensorTopic = "sensor/";
inline constexpr const char* kAlarmTopic = "alarm";
inline constexpr const char* kAckTopic = "alarm/ack";
inline constexpr const char* kTopics[] = {kStatusTopic, kBirthTopic, kSensorTopic, kAlarmTopic, kAckTopic};

class Publisher {
  public:
    using StatusSink = std::function<void(const PublisherStatus&)>;
    using Log = std::function<void(const std::string& line)>;
    // A stream's rows up to `rowid` are acknowledged in full (not yet saved).
    using AckedSink = std::function<void(PublishStream stream, int64_t rowid)>;

    Publisher();
    // Stops (with the default drain) if Stop was not called.
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // Set before Start; called on the publisher's thread. The sink gets each change of the status,
    // the log each change of the state or of the reason, in words.
    void SetStatusSink(StatusSink sink);
    void SetLog(Log log);
    // Set before Start; called on the publisher's thread each time an acknowledgement moves a
    // stream on: for figures of the time from a row's commit to its PUBACK.
    void SetAckedSink(AckedSink sink);

    // Checks the settings and opens the outbox on the calling thread, then starts the thread,
    // which connects. False with Problem() in words when the settings or the file are refused.
    bool Start(const PublisherConfig& config);
    const std::string& Problem() const { return m_problem; }
    // Rows were committed: read on now rather than at the next poll. Never waits; from any thread,
    // also while Stop runs.
    void Wake();
    // Sends what waits for up to drainMs, then "offline", disconnects and saves the cursors.
    void Stop(int drainMs = 2000);
    bool Running() const { return m_thread.joinable(); }

    PublisherStatus Status() const;

    // Connects with the settings (a client id of its own, so a running publisher is not thrown
    // off), waits for the broker's answer up to timeoutMs and disconnects; the result in words.
    static std::string TestConnection(const MqttSettings& settings, int timeoutMs);
    // The client id of a station: "<prefix>-<station>".
    static std::string ClientId(const MqttSettings& settings);

  private:
    using Clock = std::chrono::steady_clock;
    // A row (alarm) sent and not yet acknowledged in full.
    struct Pending {
        int64_t rowid = 0;
        int messages = 0; // still to be acknowledged
        std::array<int64_t, kPublishSeqs> seqAfter{};
    };
    struct Stream {
        PublishStream kind = PublishStream::Data;
        PublishCursor cursor;                        // as saved: every row up to it acknowledged
        PublishCursor acked;                         // as acknowledged; saved when it differs from `cursor`
        int64_t sentRowid = 0;                       // the last row sent on this connection
        std::array<int64_t, kPublishSeqs> seq{};     // the last sequence number sent, per topic
        std::array<int64_t, kPublishSeqs> highest{}; // the highest ever sent: never reused
        std::deque<Pending> inFlight;
        bool more = true; // rows may wait after sentRowid
        bool loaded = false;
    };

    void Run();
    bool LoadCursor(Stream& s);
    void Resync(Stream& s);  // from the acknowledged row again: after a (re)connect or a clear
    void Advance(Stream& s); // the acknowledged row past every row done in full
    void TryConnect();
    void OnConnected();
    void Greet(); // status, birth and the streams again after a connect
    void OnLost(const std::string& reason);
    void OnAck(int mid);
    void Fill();
    void FillData();
    void FillAlarms(Stream& s); // the alarm or the acknowledgement stream
    void SaveCursors(bool force);
    void UpdateBacklog(bool force);
    void SetState(PublisherStatus::State state, const std::string& reason);
    void Publish(Stream& s, Pending& p, const std::string& topic, const std::string& payload);
    int InFlightMessages() const { return static_cast<int>(m_mids.size()); }
    std::string Topic(const std::string& leaf) const;

    PublisherConfig m_config;
    std::string m_problem;
    StatusSink m_sink;
    Log m_log;
    AckedSink m_ackedSink;
    std::thread m_thread;
    const int m_wakeFd;

    mutable std::mutex m_mutex;
    PublisherStatus m_status;
    bool m_stopping = false;
    Clock::time_point m_stopDeadline;

    // The publisher thread's own.
    MqttClient m_client;
    PublishOutbox m_outbox;
    Stream m_data;
    Stream m_alarm;
    Stream m_ack;
    std::unordered_map<int, std::pair<Stream*, int64_t>> m_mids; // message id -> stream, rowid
    std::unordered_map<int, bool> m_controlMids;                 // status and birth messages
    std::array<std::string, kSensorCount> m_sensorTopics;        // made once: one a message otherwise
    std::string m_alarmTopic;
    std::string m_ackTopic;
    int m_retryMs = 0;
    bool m_justConnected = false;
    bool m_unconfirmed = false; // connected, and the broker has taken nothing yet
    Clock::time_point m_nextAttempt;
    Clock::time_point m_lastSave;
    Clock::time_point m_lastBacklog;
    Clock::time_point m_lastPoll;
    std::string m_loggedKey;
    std::string m_outboxProblem;
};
