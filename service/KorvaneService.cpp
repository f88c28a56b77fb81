/*
 * Runs the acquisition session as a systemd service. Start takes the data-directory lock, prepares
 * the data locations, opens the record database, loads the INI settings and starts the session.
 * TryOpen opens the port and retries every 2 s on failure. Session signals become journal lines by
 * priority, STATUS= updates sent only when their text changes, and READY=1 once the first open
 * attempt has an outcome. Reload reopens the port only when line settings changed or the port is
 * closed, and the watchdog is fed only while work makes progress.
 */
#include "KorvaneService.h"

#include "AlarmList.h"
#include "AppPaths.h"
#include "BusTiming.h"
#include "PortMap.h"
#include "RegisterMap.h"

#include <QCoreApplication>

#include <systemd/sd-daemon.h>

namespace {

// The delay before another open attempt after a failure or a missing device. The timer is
// single-shot, so attempts never pile up.
constexpr int kRetryOpenMs = 2000;
// SendStatus notifies only when the text changed, so most ticks send nothing.
constexpr int kStatusMs = 5000;
// At exit the waiting rows get this long; the bus worker and the port need the rest of the 2 s
// a stop may take (the publisher's drain before it costs nothing when it is not connected).
constexpr int kFinishMs = 1000;

// Parity code 1 is odd and 2 is even; any other value is named as no parity.
const char* ParityName(uint8_t parity) {
    switch (parity) {
    case 1:
        return "奇校验";
    case 2:
        return "偶校验";
    default:
        return "无校验";
    }
}

// Turns a zero-based index into a one-based name: index 0 gives "传感器1".
std::string SensorName(int index) {
    return "传感器" + std::to_string(index + 1);
}

// Longer results are cut to the 32-byte buffer. Example: "%1.2f" with 3.456 gives "3.46".
std::string Number(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// An alarm row as the log says it: in the record's words, with the deciding value and, when an
// episode ended, its peak and how long it lasted. `who` names the sensor with its address.
std::string AlarmLogLine(const AlarmRecord& a, const std::string& who) {
    // Temperature values get one decimal in ℃; every other kind gets two decimals in mm/s.
    const bool temperature = a.kind == AlarmKind::Temperature;
    const char* format = temperature ? "%1.1f" : "%1.2f";
    const std::string unit = temperature ? " ℃" : " mm/s";
    // Line events are given as their words alone, and offline/online events carry `who`. Limits
    // rows name the sensor without its address. Zone and temperature rows fall through to the
    // detailed line below.
    switch (a.kind) {
    case AlarmKind::LineLost:
    case AlarmKind::LineBack:
        return a.words;
    case AlarmKind::Offline:
    case AlarmKind::Online:
        return who + ": " + a.words;
    case AlarmKind::Limits:
        return SensorName(a.sensor - 1) + ": " + a.words;
    case AlarmKind::Zone:
    case AlarmKind::Temperature:
        break;
    }
    // Example: a zone row for sensor 2 whose AxisLetter is "X" and whose value is 7.1 gives "传感器2:
    // 振动区域 <words> (X 7.10 mm/s)".
    std::string line = SensorName(a.sensor - 1) + (temperature ? ": " : ": 振动区域 ") + a.words;
    if (HasValue(a.value)) {
        const std::string axis = AxisLetter(a.axis);
        line += " (" + (axis.empty() ? "" : axis + " ") + Number(format, a.value) + unit + ")";
    }
    if (HasValue(a.peak)) {
        line += "，峰值 " + Number(format, a.peak) + unit + "，持续 " + FormatAlarmDuration(a.duration);
    }
    return line;
}

} // namespace

KorvaneService::KorvaneService(ServiceOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
    m_retryOpen.setSingleShot(true);
    connect(&m_retryOpen, &QTimer::timeout, this, [this] { TryOpen(); });
    connect(&m_status, &QTimer::timeout, this, [this] { SendStatus(); });
    connect(&m_watchdog, &QTimer::timeout, this, [this] { OnWatchdogTick(); });

    connect(&m_session, &AcquisitionSession::portStateChanged, this, [this](PortState s) { OnPortState(s); });
    // A failed open is logged and retried unless stopping. The first failure also sends READY=1,
    // so startup does not wait for a port that may never come.
    connect(&m_session, &AcquisitionSession::portOpenFailed, this, [this](const std::string& text) {
        m_openProblem.Say(LogPriority::Error, text);
        if (!m_stopping) {
            m_retryOpen.start(kRetryOpenMs);
        }
        if (!m_ready) {
            m_ready = true;
            Notify("READY=1");
        }
    });
    // Decided once at construction: frame logging follows the option as it stood then.
    if (m_options.logFrames) {
        connect(&m_session, &AcquisitionSession::frameLogged, this,
                [](const std::string& line) { ServiceLog(LogPriority::Notice, line); });
    }
    connect(&m_session, &AcquisitionSession::readingsChanged, this, [this] { OnReadings(); });
    connect(&m_session, &AcquisitionSession::recorderNotice, this,
            [this](const RecorderNotice& notice) { OnRecorderNotice(notice); });
    connect(&m_session, &AcquisitionSession::publisherLogged, this,
            [this](const std::string& line) { OnPublisherLog(line); });
    connect(&m_session, &AcquisitionSession::publisherStatusChanged, this, [this] { SendStatus(); });
    connect(&m_session, &AcquisitionSession::alarmsJudged, this,
            [this](const std::vector<AlarmRecord>& rows) { OnAlarms(rows); });
    // A failure is logged as a warning and completion as a notice; intermediate progress is not
    // logged.
    connect(&m_session, &AcquisitionSession::upkeepProgress, this,
            [](int, const std::string& failure, bool finished) {
                if (!failure.empty()) {
                    ServiceLog(LogPriority::Warning, failure);
                } else if (finished) {
                    ServiceLog(LogPriority::Notice, "历史曲线的汇总数据已整理");
                }
            });
    // Recording is the service's job: every row the session takes is recorded.
    m_session.SetRecording(true);
}

KorvaneService::~KorvaneService() = default;

int KorvaneService::Start() {
    ServiceLog(LogPriority::Notice, std::string("korvaned ") + KORVANE_VERSION + " 启动: 配置 " +
                                        m_options.configFile + ", 数据目录 " + m_options.dataDir);
    // The lock is taken first, so a second instance on the same directory exits with 1 before
    // touching the database.
    if (const std::string problem = m_lock.Acquire(m_options.dataDir, "korvaned"); !problem.empty()) {
        ServiceLog(LogPriority::Error, problem);
        return 1;
    }
    // Where there is no database yet, the empty one delivered with the program is copied.
    if (const std::string problem =
            PrepareAppLocations({m_options.dataDir, m_options.dataDir, true}, DeliveredDir());
        !problem.empty()) {
        ServiceLog(LogPriority::Error, problem);
        return 1;
    }
    const std::string db = m_options.dataDir + "/" + kRecordDatabaseFile;
    m_session.Records().SetErrorLog(
        [](const std::string& text) { ServiceLog(LogPriority::Warning, "数据库: " + text); });
    if (!m_session.Records().Open(db)) {
        // Rows wait in memory and the file is tried again; the service goes on polling.
        ServiceLog(LogPriority::Error, "数据库暂时无法写入: " + db + " " + m_session.Records().Problem());
    }

    // Settings must be loaded before Apply, since Apply with reopen calls TryOpen, which reads
    // m_settings.
    m_settings = LoadSettings();
    Apply(m_settings, true);
    m_session.SetPublishing(m_settings.mqtt, "korvaned", KORVANE_VERSION);
    m_session.Start();
    m_status.start(kStatusMs);
    uint64_t watchdogUsec = 0;
    // sd_watchdog_enabled gives the interval in microseconds when the unit asks for a watchdog.
    // The timer runs at half of it: 20,000,000 µs / 2000 gives 10,000 ms.
    if (sd_watchdog_enabled(0, &watchdogUsec) > 0 && watchdogUsec > 0) {
        m_watchdog.start(static_cast<int>(watchdogUsec / 2000));
    }
    return 0;
}

KorvaneService::Settings KorvaneService::LoadSettings() {
    Settings s;
    const CIniFile ini(m_options.configFile);
    s.config = LoadConfig(ini);
    for (int i = 0; i < kSensorCount; ++i) {
        const LoadedAlarmSettings alarm = LoadAlarmSettings(ini, i);
        s.alarms[static_cast<std::size_t>(i)] = alarm.settings;
        // A refused setting is logged as a warning but does not stop the load.
        for (const std::string& notice : alarm.refused) {
            ServiceLog(LogPriority::Warning, notice);
        }
    }
    for (const std::string& notice : s.config.notices) {
        ServiceLog(LogPriority::Warning, notice);
    }
    LoadedMqttSettings mqtt = LoadMqttSettings(ini);
    for (const std::string& notice : mqtt.refused) {
        ServiceLog(LogPriority::Warning, notice);
    }
    s.mqtt = std::move(mqtt.settings);
    const ConfigValues& c = s.config;
    // Returning here leaves s.line at its defaults; TryOpen sees lineProblem and does not use the
    // line.
    if (c.port <= 0) {
        s.lineProblem = "未选择串口: " + m_options.configFile + " [COMM] PORT=0";
        return s;
    }
    // Both indices must fall inside their tables before they are used to look up the line speed
    // and parity code.
    if (c.baud < 0 || c.baud >= static_cast<int>(BaudTable.size()) || c.parity < 0 ||
        c.parity >= static_cast<int>(ParityTable.size())) {
        s.lineProblem = "通信速率或校验方式无效: " + m_options.configFile + " [COMM] BAUD/PARITY";
        return s;
    }
    // A reply wait the line speed cannot meet loses every read: said before it does.
    if (const std::string hint = BusTimeoutHint(c.busTimeout, c.baud, c.parity); !hint.empty()) {
        ServiceLog(LogPriority::Warning,
                   hint + ": " + m_options.configFile + " [MB] OVERTIME=" + std::to_string(c.busTimeout));
    }
    // Turns the configured indices into the actual baud rate and parity code.
    s.line.baud = static_cast<uint32_t>(BaudTable[static_cast<std::size_t>(c.baud)]);
    s.line.parity = ParityTable[static_cast<std::size_t>(c.parity)];
    return s;
}

void KorvaneService::Apply(const Settings& s, bool reopen) {
    m_session.SetTiming(s.config.busTimeout, s.config.pollInterval, s.config.daqInterval);
    m_session.Records().SetRetentionDays(s.config.keepDays, s.config.keepSummaryDays);
    SensorAddresses addresses{};
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        addresses[i] = static_cast<unsigned>(s.config.ids[i]);
    }
    // SetAddresses is called only when the set differs, so a reload with the same addresses leaves
    // the session's set untouched.
    if (addresses != m_session.Addresses()) {
        m_session.SetAddresses(addresses);
    }
    // Only the first failing check is logged: out of range, then all zero, then duplicated
    // non-zero addresses.
    if (!m_session.AddressesInRange()) {
        ServiceLog(LogPriority::Error, "传感器地址只能在【0-247】内: " + m_options.configFile + " [SENSOR]");
    } else if (addresses == SensorAddresses{}) {
        ServiceLog(LogPriority::Error, "未设置传感器地址，不轮询: " + m_options.configFile + " [SENSOR]");
    } else if (!m_session.AddressesValid()) {
        ServiceLog(LogPriority::Error, "传感器地址存在相同的非零项: " + m_options.configFile + " [SENSOR]");
    }
    for (int i = 0; i < kSensorCount; ++i) {
        m_session.SetAlarmSettings(i, s.alarms[static_cast<std::size_t>(i)]);
    }
    // Reopening cancels a pending retry and forgets the last open problem before closing and
    // trying again.
    if (reopen) {
        m_retryOpen.stop();
        m_openProblem.Clear();
        if (m_session.State() != PortState::Closed) {
            m_session.Close();
        }
        TryOpen();
    }
}

// The device is looked up again at each attempt: an adapter plugged in later takes its number then.
void KorvaneService::TryOpen() {
    // Once Stop has begun, any retry that still fires ends here.
    if (m_stopping) {
        return;
    }
    // No retry timer is started here; only a Reload that clears the problem tries again.
    if (!m_settings.lineProblem.empty()) {
        m_openProblem.Say(LogPriority::Error, m_settings.lineProblem);
        if (!m_ready) {
            m_ready = true;
            Notify("READY=1");
        }
        return; // nothing to try until the configuration changes
    }
    FileResult saved;
    // The port table is re-read at every attempt, and its refusals are warned through
    // m_portNotices.
    const PortTable table = LoadPortTable(CIniFile(m_options.configFile), saved);
    if (!saved) {
        // Under the unit the configuration is read-only: a new adapter's number cannot be kept.
        m_portNotices.Say(LogPriority::Warning, SaveFailureText(saved));
    }
    for (const std::string& notice : table.refused) {
        m_portNotices.Say(LogPriority::Warning, notice);
    }
    SessionLine line = m_settings.line;
    line.target = PortTargetOf(table, m_settings.config.port, m_settings.config.rs485);
    if (line.target.device.empty()) {
        m_openProblem.Say(LogPriority::Error, PortOpenFailureText(NoPortDevice(m_settings.config.port)));
        m_retryOpen.start(kRetryOpenMs);
        if (!m_ready) {
            m_ready = true;
            Notify("READY=1");
        }
        return;
    }
    // The outcome arrives later through portStateChanged or portOpenFailed.
    m_session.Open(line);
}

void KorvaneService::Reload() {
    ServiceLog(LogPriority::Notice, "重新读取配置: " + m_options.configFile);
    const Settings next = LoadSettings();
    const SessionLine& a = m_settings.line;
    // Example: when only the poll interval changed and the port is open, lineChanged is false.
    // Apply then updates timing, retention, addresses and alarms without reopening.
    const bool lineChanged = next.lineProblem != m_settings.lineProblem ||
                             next.config.port != m_settings.config.port ||
                             next.config.rs485 != m_settings.config.rs485 || next.line.baud != a.baud ||
                             next.line.parity != a.parity;
    m_settings = next;
    Apply(m_settings, lineChanged || m_session.State() == PortState::Closed);
    // Started again only when the broker's settings or what the birth message says changed.
    m_session.SetPublishing(m_settings.mqtt, "korvaned", KORVANE_VERSION);
    SendStatus();
}

void KorvaneService::Stop() {
    if (m_stopping) {
        return;
    }
    // The flag is set before anything else, so the open-failure handler and TryOpen stop
    // scheduling retries.
    m_stopping = true;
    Notify("STOPPING=1");
    ServiceLog(LogPriority::Notice, "korvaned 正在停止");
    // The retry and watchdog timers are stopped before the shutdown wait, so neither fires during
    // it.
    m_retryOpen.stop();
    m_watchdog.stop();
    const RecorderFinish finish = m_session.Shutdown(kFinishMs);
    if (!finish.text.empty()) {
        // Lost rows or alarms are logged as an error; any other finish text is logged as a
        // warning.
        ServiceLog(finish.rowsLost || finish.alarmsLost ? LogPriority::Error : LogPriority::Warning,
                   finish.text);
    }
    ServiceLog(LogPriority::Notice,
               "korvaned 已停止: 共记录 " + std::to_string(m_session.Records().Counts().rowsWritten) + " 行");
    QCoreApplication::exit(0);
}

void KorvaneService::OnPortState(PortState state) {
    if (state == PortState::Open) {
        m_openProblem.Clear();
        const SessionLine& l = m_session.Line();
        // Opening is logged before readiness is first signalled or while the poll count is zero.
        // The open is not logged if the count is non-zero.
        if (!m_ready || m_session.Polling().PollCount() == 0) {
            ServiceLog(LogPriority::Notice, "串口已打开: " + l.target.device + " " + std::to_string(l.baud) +
                                                " " + ParityName(l.parity));
        }
        if (!m_ready) {
            m_ready = true;
            Notify("READY=1");
        }
    }
    SendStatus();
}

// A sensor's first answer is said here; its losses and returns are alarm rows (OnAlarms).
void KorvaneService::OnReadings() {
    const AcquisitionState& acq = m_session.Acquisition();
    bool changed = false;
    for (int i = 0; i < kSensorCount; ++i) {
        const bool online = acq.SensorStates.Online(i);
        // m_online keeps the last state seen for each sensor, so only changes count toward a
        // status update.
        bool& was = m_online[static_cast<std::size_t>(i)];
        if (online == was) {
            continue;
        }
        was = online;
        bool& heard = m_heard[static_cast<std::size_t>(i)];
        // m_heard is never cleared here, so "在线" is logged at most once per sensor while the
        // service runs.
        if (online && !heard) {
            ServiceLog(LogPriority::Notice, SensorAddressName(i) + ": 在线");
            heard = true;
        }
        changed = true;
    }
    if (changed) {
        SendStatus();
    }
}

std::string KorvaneService::SensorAddressName(int index) const {
    return SensorName(index) + "(地址" +
           std::to_string(m_session.Addresses()[static_cast<std::size_t>(index)]) + ")";
}

// Each alarm row (the session has recorded it) is said once; those that wait for
// acknowledgement as warnings.
void KorvaneService::OnAlarms(const std::vector<AlarmRecord>& rows) {
    for (const AlarmRecord& a : rows) {
        ServiceLog(a.ackNeeded ? LogPriority::Warning : LogPriority::Notice,
                   AlarmLogLine(a, a.sensor > 0 ? SensorAddressName(a.sensor - 1) : std::string()));
    }
}

void KorvaneService::OnRecorderNotice(const RecorderNotice& notice) {
    using K = RecorderNotice::Kind;
    if (notice.text.empty()) {
        return;
    }
    // Dropped rows or alarms and problems are logged as errors, waits and low disk as warnings,
    // and everything else as notices.
    const bool bad =
        notice.kind == K::RowsDropped || notice.kind == K::AlarmsDropped || notice.kind == K::Problem;
    const bool waits = notice.kind == K::RowsWait || notice.kind == K::AlarmsWait ||
                       notice.kind == K::DiskLow || notice.kind == K::KeptUnpublished;
    ServiceLog(bad ? LogPriority::Error : waits ? LogPriority::Warning : LogPriority::Notice, notice.text);
    // Refreshed because a recorder notice can come with changed row counts.
    SendStatus();
}

// A connection made or publishing switched off is news; every other change is a warning.
void KorvaneService::OnPublisherLog(const std::string& line) {
    // rfind with position 0 tests whether the line starts with the given text.
    const bool fine = line.rfind("MQTT: 已连接", 0) == 0 || line.rfind("MQTT: 正在连接", 0) == 0 ||
                      line.rfind("MQTT: 未启用", 0) == 0;
    ServiceLog(fine ? LogPriority::Notice : LogPriority::Warning, line);
}

void KorvaneService::Notify(const std::string& state) {
    // The 0 keeps NOTIFY_SOCKET in the environment for the later notifications.
    sd_notify(0, state.c_str());
}

void KorvaneService::SendStatus() {
    int online = 0;
    int configured = 0;
    for (int i = 0; i < kSensorCount; ++i) {
        // Sensors with a non-zero address count as configured.
        configured += m_session.Addresses()[static_cast<std::size_t>(i)] != 0;
        online += m_session.Acquisition().SensorStates.Online(i);
    }
    const RecorderCounts counts = m_session.Records().Counts();
    // Example: 3 of 4 configured sensors online, 120 rows written, 5 waiting and the port closed
    // give "传感器在线 3/4, 已记录 120 行, 待写入 5 行, 串口未打开".
    std::string status = "传感器在线 " + std::to_string(online) + "/" + std::to_string(configured) +
                         ", 已记录 " + std::to_string(counts.rowsWritten) + " 行";
    if (counts.waitingRows > 0) {
        status += ", 待写入 " + std::to_string(counts.waitingRows) + " 行";
    }
    if (m_session.State() != PortState::Open) {
        status += ", 串口未打开";
    }
    // Publisher text is added only while publishing is not Off.
    if (m_session.Publishing().state != PublisherStatus::State::Off) {
        status += ", " + PublisherStatusText(m_session.Publishing());
    }
    if (status != m_lastStatus) {
        m_lastStatus = status;
        Notify("STATUS=" + status);
    }
}

// The watchdog is fed only while the work goes on: with the port open, polling rounds must have
// come back since the last feed; otherwise the bus worker must have answered a probe. A hung bus
// worker or a stuck loop lets the watchdog fire.
void KorvaneService::OnWatchdogTick() {
    // Polling counts only with the port open and a valid address set; otherwise liveness rests on
    // the probe.
    const bool polling = m_session.State() == PortState::Open && m_session.AddressesValid();
    bool alive = false;
    if (polling) {
        // Feeding requires strictly more completed polls than at the previous tick; an unchanged
        // count means no round finished in between.
        alive = m_session.CompletedPolls() > m_pollsAtLastPing;
        m_pollsAtLastPing = m_session.CompletedPolls();
    } else {
        alive = m_probeAnswered;
    }
    // The flag is cleared and a no-op job is queued, whose completion sets the flag again. The
    // next tick without polling feeds only if the worker ran that job in time.
    m_probeAnswered = false;
    m_session.Bus().Run(
        this, [](BusTransport&) { return 0; }, [this](int) { m_probeAnswered = true; });
    if (alive) {
        Notify("WATCHDOG=1");
    }
}
