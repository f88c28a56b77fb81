#include "Publisher.h"

#include "Payload.h"

#include <algorithm>
#include <cstdint>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Rows read from the outbox in one go: small enough that a read never holds the file for long.
constexpr int kReadBatch = 256;
// After the drain of an orderly stop, the broker has this long to acknowledge "offline".
constexpr int kOfflineAckMs = 500;

constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";

MqttConnectOptions ConnectOptions(const MqttSettings& s, const std::string& clientId, std::string& problem) {
    MqttConnectOptions o;
    o.host = s.host;
    o.port = s.port;
    o.clientId = clientId;
    o.keepaliveS = s.keepalive;
    o.user = s.user;
    o.caFile = s.caFile;
    o.certFile = s.certFile;
    o.keyFile = s.keyFile;
    // Read at each connect: a file mended after a refusal is taken at the next attempt.
    if (!s.user.empty() && !s.passwordFile.empty()) {
        PasswordFileResult password = ReadPasswordFile(s.passwordFile);
        if (!password.ok) {
            problem = password.problem;
        }
        o.password = password.password;
    }
    return o;
}

std::string Endpoint(const std::string& host, int port) {
    return host + ":" + std::to_string(port);
}

} // namespace

std::string PublisherStatusText(const PublisherStatus& s) {
    std::string text;
    switch (s.state) {
    case PublisherStatus::State::Off:
        return "MQTT: 未启用";
    case PublisherStatus::State::Connecting:
        text = "MQTT: 正在连接 " + Endpoint(s.host, s.port);
        break;
    case PublisherStatus::State::Connected:
        text = "MQTT: 已连接 " + Endpoint(s.host, s.port);
        break;
    case PublisherStatus::State::Disconnected:
        text = "MQTT: 未连接: " + s.reason;
        break;
    }
    if (s.backlogRows > 0) {
        text += "，待发送 " + std::to_string(s.backlogRows) + " 行";
    }
    return text;
}

std::string Publisher::ClientId(const MqttSettings& settings) {
    return settings.prefix + "-" + settings.station;
}

// The wake's descriptor lives as long as the publisher: a Wake from another thread (a recorder's
// notice) may come while Stop runs, and must never write to a closed or reused descriptor.
Publisher::Publisher() : m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    m_data.kind = PublishStream::Data;
    m_alarm.kind = PublishStream::Alarm;
    m_ack.kind = PublishStream::Ack;
}

Publisher::~Publisher() {
    Stop();
    if (m_wakeFd >= 0) {
        close(m_wakeFd);
    }
}

void Publisher::SetStatusSink(StatusSink sink) {
    m_sink = std::move(sink);
}

void Publisher::SetLog(Log log) {
    m_log = std::move(log);
}

void Publisher::SetAckedSink(AckedSink sink) {
    m_ackedSink = std::move(sink);
}

bool Publisher::Start(const PublisherConfig& config) {
    Stop();
    m_config = config;
    m_problem = CheckMqttSettings(config.mqtt);
    if (m_problem.empty()) {
        const DatabaseResult opened = m_outbox.Open(config.databasePath);
        if (!opened) {
            m_problem = "无法打开数据库 " + config.databasePath + "：" + opened.reason;
        }
    }
    if (!m_problem.empty()) {
        return false;
    }
    for (int n = 0; n < kSensorCount; ++n) {
        m_sensorTopics[static_cast<std::size_t>(n)] = Topic(kSensorTopic + std::to_string(n + 1));
    }
    m_alarmTopic = Topic(kAlarmTopic);
    m_ackTopic = Topic(kAckTopic);
    m_data = Stream{};
    m_data.kind = PublishStream::Data;
    m_alarm = Stream{};
    m_alarm.kind = PublishStream::Alarm;
    m_ack = Stream{};
    m_ack.kind = PublishStream::Ack;
    m_mids.clear();
    m_controlMids.clear();
    m_justConnected = false;
    m_retryMs = m_config.firstRetryMs;
    m_nextAttempt = Clock::now();
    m_loggedKey.clear();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = false;
        m_status = PublisherStatus{};
        m_status.host = config.mqtt.host;
        m_status.port = config.mqtt.port;
    }
    m_client.SetCallbacks({[this] { OnConnected(); }, [this](const std::string& why) { OnLost(why); },
                           [this](int mid) { OnAck(mid); }});
    m_thread = std::thread([this] { Run(); });
    return true;
}

void Publisher::Wake() {
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(m_wakeFd, &one, sizeof one);
    }
}

void Publisher::Stop(int drainMs) {
    if (!m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_stopDeadline = Clock::now() + std::chrono::milliseconds(std::max(0, drainMs));
    }
    Wake();
    m_thread.join();
    m_outbox.Close();
}

PublisherStatus Publisher::Status() const {
    std::lock_guard lock(m_mutex);
    return m_status;
}

std::string Publisher::Topic(const std::string& leaf) const {
    return m_config.mqtt.prefix + "/" + m_config.mqtt.station + "/" + leaf;
}

void Publisher::Run() {
    // Named for top -H and the figures of the publishing benchmark.
    pthread_setname_np(pthread_self(), "publisher");
    m_lastPoll = Clock::now();
    bool stopping = false;
    bool stopSeen = false;
    Clock::time_point deadline;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            stopping = m_stopping;
            deadline = m_stopDeadline;
        }
        const auto now = Clock::now();
        const bool connected = m_client.GetState() == MqttClient::State::Connected;
        if (!m_data.loaded || !m_alarm.loaded || !m_ack.loaded) {
            LoadCursor(m_data);
            LoadCursor(m_alarm);
            LoadCursor(m_ack);
        }
        if (stopping && !stopSeen) {
            // Rows committed just before the stop may not have woken us yet: the outbox is looked
            // at once more before it can count as drained.
            stopSeen = true;
            m_data.more = m_alarm.more = m_ack.more = true;
        }
        if (stopping) {
            // A connection on its way is waited for too: what waits goes out if it comes in time.
            const bool drained = connected && m_mids.empty() && !m_data.more && !m_alarm.more && !m_ack.more;
            if ((!connected && m_client.GetState() != MqttClient::State::Connecting) || drained ||
                now >= deadline) {
                break;
            }
        }
        if (!stopping &&
            (m_client.GetState() == MqttClient::State::Idle ||
             m_client.GetState() == MqttClient::State::Failed) &&
            now >= m_nextAttempt) {
            TryConnect();
        }
        if (now - m_lastPoll >= std::chrono::milliseconds(m_config.pollMs)) {
            m_lastPoll = now;
            m_data.more = m_alarm.more = m_ack.more = true;
            // A clear since the last look starts over in the new table. Not at every read: the
            // look takes the file's write lock for a moment, which the recorder needs.
            LoadCursor(m_data);
            LoadCursor(m_alarm);
            LoadCursor(m_ack);
            UpdateBacklog(true);
        }
        if (m_client.GetState() == MqttClient::State::Connected) {
            Fill();
        }
        SaveCursors(false);
        UpdateBacklog(false);

        int timeoutMs = m_config.pollMs;
        if (m_client.GetState() == MqttClient::State::Failed ||
            m_client.GetState() == MqttClient::State::Idle) {
            timeoutMs = static_cast<int>(std::clamp<int64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(m_nextAttempt - Clock::now()).count(),
                0, timeoutMs));
        }
        if (m_data.acked != m_data.cursor || m_alarm.acked != m_alarm.cursor || m_ack.acked != m_ack.cursor) {
            timeoutMs = std::min(timeoutMs, m_config.cursorSaveMs);
        }
        if (stopping) {
            timeoutMs = std::min(timeoutMs, 50);
        }
        m_client.Service(timeoutMs, m_wakeFd);
        if (m_justConnected && m_client.GetState() == MqttClient::State::Connected) {
            Greet();
        }
        uint64_t woken = 0;
        if (read(m_wakeFd, &woken, sizeof woken) == static_cast<ssize_t>(sizeof woken)) {
            m_data.more = m_alarm.more = m_ack.more = true;
        }
    }

    // An orderly end: the retained status says so itself, then the connection is closed.
    if (m_client.GetState() == MqttClient::State::Connected) {
        const int mid = m_client.Publish(Topic(kStatusTopic), kOffline, true);
        const auto until = Clock::now() + std::chrono::milliseconds(kOfflineAckMs);
        m_controlMids[mid] = false;
        while (mid > 0 && m_controlMids.count(mid) && m_client.GetState() == MqttClient::State::Connected &&
               Clock::now() < until) {
            m_client.Service(50);
        }
        m_client.Disconnect();
    }
    SaveCursors(true);
    SetState(PublisherStatus::State::Off, {});
}

bool Publisher::LoadCursor(Stream& s) {
    PublishCursor cursor;
    const DatabaseResult r = m_outbox.LoadCursor(s.kind, cursor);
    if (!r) {
        if (m_outboxProblem != r.reason && m_log) {
            m_log("MQTT: 读取发布位置失败：" + r.reason);
        }
        m_outboxProblem = r.reason;
        return false;
    }
    m_outboxProblem.clear();
    // While running, our own cursor is ahead of the stored one; only a clear (a new generation)
    // replaces it: the new table is published from its start.
    if (!s.loaded || cursor.generation != s.cursor.generation) {
        const bool cleared = s.loaded;
        s.cursor = cursor;
        s.acked = cursor;
        s.loaded = true;
        if (cleared) {
            // Numbers of rows of the old table that went out after the saved cursor are not
            // used again for the new one.
            for (std::size_t i = 0; i < s.acked.seq.size(); ++i) {
                s.acked.seq[i] = std::max(s.acked.seq[i], s.highest[i]);
            }
        }
        Resync(s);
    }
    return true;
}

void Publisher::Resync(Stream& s) {
    // Messages of rows still in flight are forgotten: their acknowledgements move nothing.
    for (auto it = m_mids.begin(); it != m_mids.end();) {
        it = it->second.first == &s ? m_mids.erase(it) : std::next(it);
    }
    s.inFlight.clear();
    s.sentRowid = s.acked.rowid;
    // The same numbers again for rows sent again: a historian sees a duplicate, not a gap.
    s.seq = s.acked.seq;
    s.more = true;
}

void Publisher::Advance(Stream& s) {
    const int64_t was = s.acked.rowid;
    while (!s.inFlight.empty() && s.inFlight.front().messages <= 0) {
        s.acked.rowid = s.inFlight.front().rowid;
        s.acked.seq = s.inFlight.front().seqAfter;
        s.inFlight.pop_front();
    }
    if (m_ackedSink && s.acked.rowid != was) {
        m_ackedSink(s.kind, s.acked.rowid);
    }
}

void Publisher::TryConnect() {
    std::string problem;
    MqttConnectOptions o = ConnectOptions(m_config.mqtt, ClientId(m_config.mqtt), problem);
    if (!problem.empty()) {
        OnLost(problem);
        return;
    }
    o.willTopic = Topic(kStatusTopic);
    o.willPayload = kOffline;
    o.connectTimeoutMs = m_config.connectTimeoutMs;
    if (Status().state == PublisherStatus::State::Off) {
        // Only the first attempt: between retries the status keeps saying why it is not connected.
        SetState(PublisherStatus::State::Connecting, {});
    }
    if (!m_client.Connect(o)) {
        OnLost(m_client.Reason());
    }
}

void Publisher::OnConnected() {
    // Sent after Service returns: libmosquitto calls this holding a lock of its own, and a publish
    // from here would take its locks in the other order than everywhere else.
    m_justConnected = true;
}

void Publisher::Greet() {
    m_justConnected = false;
    m_mids.clear();
    m_controlMids.clear();
    // What was in flight at the cut goes again, from the saved cursor, with the same numbers.
    SaveCursors(true);
    Resync(m_data);
    Resync(m_alarm);
    Resync(m_ack);
    m_controlMids[m_client.Publish(Topic(kStatusTopic), kOnline, true)] = false;
    m_controlMids[m_client.Publish(Topic(kBirthTopic),
                                   BirthPayload(m_config.program, m_config.version, m_config.recordIntervalS,
                                                m_config.addresses, m_config.alarm),
                                   true)] = false;
    // Connected once the broker takes a message: a broker whose rules refuse ours lets us in and
    // then refuses, and each retry must not say "connected" again nor start the back-off over.
    m_unconfirmed = true;
}

void Publisher::OnLost(const std::string& reason) {
    m_unconfirmed = false;
    m_nextAttempt = Clock::now() + std::chrono::milliseconds(m_retryMs);
    m_retryMs = std::min(m_retryMs * 2, m_config.maxRetryMs);
    m_mids.clear();
    m_controlMids.clear();
    SetState(PublisherStatus::State::Disconnected, reason);
}

void Publisher::OnAck(int mid) {
    if (m_unconfirmed) {
        m_unconfirmed = false;
        m_retryMs = m_config.firstRetryMs;
        SetState(PublisherStatus::State::Connected, {});
    }
    const auto it = m_mids.find(mid);
    if (it == m_mids.end()) {
        m_controlMids.erase(mid);
        return;
    }
    Stream& s = *it->second.first;
    const int64_t rowid = it->second.second;
    m_mids.erase(it);
    const auto p = std::lower_bound(s.inFlight.begin(), s.inFlight.end(), rowid,
                                    [](const Pending& a, int64_t r) { return a.rowid < r; });
    if (p != s.inFlight.end() && p->rowid == rowid) {
        --p->messages;
    }
    Advance(s);
}

void Publisher::Publish(Stream& s, Pending& p, const std::string& topic, const std::string& payload) {
    // A message that was not taken still counts: its row must not pass as done.
    ++p.messages;
    const int mid = m_client.Publish(topic, payload, false);
    if (mid > 0) {
        m_mids[mid] = {&s, p.rowid};
    }
}

void Publisher::Fill() {
    // An alarm goes before its acknowledgement when both wait.
    FillAlarms(m_alarm);
    FillAlarms(m_ack);
    FillData();
}

void Publisher::FillData() {
    Stream& s = m_data;
    std::vector<OutboxRow> rows;
    int perRow = 0;
    for (unsigned address : m_config.addresses) {
        perRow += address != 0 ? 1 : 0;
    }
    while (s.more && m_client.GetState() == MqttClient::State::Connected) {
        // Read in batches, not a row per acknowledgement: each read takes the file's shared lock.
        const int free = m_config.maxInFlight - InFlightMessages();
        const int room = free / std::max(1, perRow);
        if (room <= 0 || (free < m_config.maxInFlight / 4 && InFlightMessages() > 0)) {
            return;
        }
        const int want = std::min(room, kReadBatch);
        rows.clear();
        if (!m_outbox.ReadRows(s.sentRowid, want, rows)) {
            return;
        }
        s.more = static_cast<int>(rows.size()) == want;
        for (const OutboxRow& r : rows) {
            Pending& p = s.inFlight.emplace_back();
            p.rowid = r.rowid;
            for (int n = 0; n < kSensorCount; ++n) {
                const unsigned address = m_config.addresses[static_cast<std::size_t>(n)];
                if (address == 0) {
                    continue;
                }
                auto& seq = s.seq[static_cast<std::size_t>(n)];
                ++seq;
                s.highest[static_cast<std::size_t>(n)] =
                    std::max(s.highest[static_cast<std::size_t>(n)], seq);
                Publish(s, p, m_sensorTopics[static_cast<std::size_t>(n)],
                        SensorPayload(seq, r.row.Time, r.row.msTime,
                                      r.row.sensors[static_cast<std::size_t>(n)], address,
                                      m_config.alarm[static_cast<std::size_t>(n)].Limits()));
            }
            p.seqAfter = s.seq;
            s.sentRowid = r.rowid;
            if (m_client.GetState() != MqttClient::State::Connected) {
                return;
            }
        }
        Advance(s); // a row without configured sensors is done at once
    }
}

void Publisher::FillAlarms(Stream& s) {
    const bool acks = s.kind == PublishStream::Ack;
    std::vector<OutboxAlarm> alarms;
    while (s.more && m_client.GetState() == MqttClient::State::Connected) {
        const int room = m_config.maxInFlight - InFlightMessages();
        if (room <= 0 || (room < m_config.maxInFlight / 4 && InFlightMessages() > 0)) {
            return;
        }
        const int want = std::min(room, kReadBatch);
        alarms.clear();
        if (!(acks ? m_outbox.ReadAcks(s.sentRowid, want, alarms)
                   : m_outbox.ReadAlarms(s.sentRowid, want, alarms))) {
            return;
        }
        s.more = static_cast<int>(alarms.size()) == want;
        for (const OutboxAlarm& a : alarms) {
            Pending& p = s.inFlight.emplace_back();
            p.rowid = a.rowid;
            ++s.seq[0];
            s.highest[0] = std::max(s.highest[0], s.seq[0]);
            if (acks) {
                Publish(s, p, m_ackTopic, AckPayload(s.seq[0], a.alarm));
            } else {
                Publish(s, p, m_alarmTopic, AlarmPayload(s.seq[0], a.alarm));
            }
            p.seqAfter = s.seq;
            s.sentRowid = a.rowid;
            if (m_client.GetState() != MqttClient::State::Connected) {
                return;
            }
        }
    }
}

void Publisher::SaveCursors(bool force) {
    const auto now = Clock::now();
    if (!force && now - m_lastSave < std::chrono::milliseconds(m_config.cursorSaveMs)) {
        return;
    }
    for (Stream* s : {&m_data, &m_alarm, &m_ack}) {
        if (!s->loaded || s->acked == s->cursor) {
            continue;
        }
        const CursorSave saved = m_outbox.SaveCursor(s->kind, s->acked);
        m_lastSave = now;
        if (saved.stale) {
            LoadCursor(*s); // cleared meanwhile: the new table from its start
        } else if (saved) {
            s->cursor = s->acked;
        } else if (m_log && saved.reason != m_outboxProblem) {
            m_outboxProblem = saved.reason;
            m_log("MQTT: 保存发布位置失败：" + saved.reason);
        }
    }
}

void Publisher::UpdateBacklog(bool force) {
    const auto now = Clock::now();
    if (!force && now - m_lastBacklog < std::chrono::milliseconds(m_config.pollMs)) {
        return;
    }
    m_lastBacklog = now;
    PublishBacklog backlog;
    if (!m_outbox.Backlog(backlog)) {
        return;
    }
    PublisherStatus status;
    {
        std::lock_guard lock(m_mutex);
        if (m_status.backlogRows == static_cast<uint64_t>(backlog.rows) &&
            m_status.backlogAlarms == static_cast<uint64_t>(backlog.alarms) &&
            m_status.backlogAcks == static_cast<uint64_t>(backlog.acks)) {
            return;
        }
        m_status.backlogRows = static_cast<uint64_t>(backlog.rows);
        m_status.backlogAlarms = static_cast<uint64_t>(backlog.alarms);
        m_status.backlogAcks = static_cast<uint64_t>(backlog.acks);
        status = m_status;
    }
    if (m_sink) {
        m_sink(status);
    }
}

void Publisher::SetState(PublisherStatus::State state, const std::string& reason) {
    PublisherStatus status;
    {
        std::lock_guard lock(m_mutex);
        if (m_status.state == state && m_status.reason == reason) {
            return;
        }
        m_status.state = state;
        m_status.reason = reason;
        status = m_status;
    }
    // Said once per change: the retries of the same reason are quiet.
    const std::string key = std::to_string(static_cast<int>(state)) + reason;
    if (m_log && key != m_loggedKey) {
        m_log(PublisherStatusText(PublisherStatus{state, status.host, status.port, reason, 0, 0, 0}));
    }
    m_loggedKey = key;
    if (m_sink) {
        m_sink(status);
    }
}

std::string Publisher::TestConnection(const MqttSettings& settings, int timeoutMs) {
    if (std::string problem = CheckMqttSettings(settings); !problem.empty()) {
        return problem;
    }
    std::string problem;
    MqttConnectOptions o = ConnectOptions(settings, ClientId(settings) + "-test", problem);
    if (!problem.empty()) {
        return problem;
    }
    o.keepSession = false;
    o.connectTimeoutMs = timeoutMs;
    MqttClient client;
    if (client.Connect(o)) {
        while (client.GetState() == MqttClient::State::Connecting) {
            client.Service(50);
        }
    }
    if (client.GetState() == MqttClient::State::Connected) {
        client.Disconnect();
        return "连接成功：" + Endpoint(settings.host, settings.port);
    }
    return "连接失败：" + client.Reason();
}
