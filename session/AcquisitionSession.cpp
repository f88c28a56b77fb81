#include "AcquisitionSession.h"

#include "PortMap.h"
#include "SettingsCheck.h"

namespace {

constexpr int kTrendSampleMsPerSecond = 1000;

// In single precision, so that 0.7 s gives 700 ms rather than 699.
int RecordPeriodMs(double seconds) {
    return static_cast<int>(static_cast<float>(seconds) * static_cast<float>(kTrendSampleMsPerSecond));
}

} // namespace

AcquisitionSession::AcquisitionSession(QObject* parent) : QObject(parent), m_cycle(m_acq) {
    m_limits.fill(GroupLimits(kDefaultMachineGroup));
    m_cycle.SetLogSink([this](std::string line) { emit frameLogged(line); });
    m_cycle.SetSampleSink([this](const SensorSamples& samples) { emit samplesTaken(samples); });
    m_cycle.SetRecordSink([this](int32_t seconds, uint16_t ms, const SensorSamples& samples) {
        emit rowTaken(seconds, ms, samples);
    });
    m_nRecordPeriodMs = RecordPeriodMs(m_acq.RecordInterval);
    connect(&m_poll, &QTimer::timeout, this, [this] { PollTick(); });
    connect(&m_record, &QTimer::timeout, this, [this] { RecordTick(); });
    connect(&m_reopen, &QTimer::timeout, this, [this] { ReopenTick(); });
    m_recorder.SetNoticeSink([this](const RecorderNotice& notice) {
        {
            const std::lock_guard<std::mutex> lock(m_noticeMutex);
            m_notices.push_back(notice);
        }
        QMetaObject::invokeMethod(this, "TakeRecorderNotices", Qt::QueuedConnection);
    });
    SetAddresses(m_addresses);
}

void AcquisitionSession::TakeRecorderNotices() {
    std::deque<RecorderNotice> notices;
    {
        const std::lock_guard<std::mutex> lock(m_noticeMutex);
        notices.swap(m_notices);
    }
    for (const RecorderNotice& notice : notices) {
        emit recorderNotice(notice);
    }
}

// The port is not closed here: the serial library does when the process ends. The bus worker
// stops with m_link; no result reaches the session after this.
AcquisitionSession::~AcquisitionSession() = default;

void AcquisitionSession::SetAddresses(const SensorAddresses& addresses) {
    m_addresses = addresses;
    m_bAddrInRange = ::AddressesInRange(addresses);
    m_bAddrValid = m_bAddrInRange && ::CheckAddresses(addresses);
    m_acq.SensorStates.FollowAddresses(addresses);
    emit readingsChanged();
    JudgeZones();
}

void AcquisitionSession::SetTiming(int busTimeoutMs, int pollIntervalMs, double recordIntervalS) {
    m_acq.BusTimeout = busTimeoutMs;
    m_acq.PollInterval = pollIntervalMs;
    m_acq.RecordInterval = recordIntervalS;
    m_nRecordPeriodMs = RecordPeriodMs(recordIntervalS);
    if (Started()) {
        StartClocks();
    }
}

void AcquisitionSession::SetZoneLimits(int sensor, const ZoneLimits& limits) {
    m_limits[static_cast<std::size_t>(sensor)] = limits;
    JudgeZones();
}

void AcquisitionSession::Start() {
    StartClocks();
}

void AcquisitionSession::StartClocks() {
    m_poll.start(m_acq.PollInterval);
    m_record.start(m_nRecordPeriodMs);
}

BusLink& AcquisitionSession::Borrow() {
    ++m_nBorrows;
    return m_link;
}

void AcquisitionSession::Return() {
    if (m_nBorrows > 0) {
        --m_nBorrows;
    }
}

// Every change of a sensor's zone becomes an alarm row.
void AcquisitionSession::JudgeZones() {
    int32_t seconds = 0;
    uint16_t ms = 0;
    CurrentTimeStamp(seconds, ms);
    std::vector<AlarmRecord> changes;
    for (int i = 0; i < kSensorCount; ++i) {
        const auto n = static_cast<std::size_t>(i);
        m_judged[n] = JudgeSensor(m_acq.SensorTable[n],
                                  m_acq.SensorStates.BlockValid(i, PollBlockKind::Steady), m_limits[n]);
        if (const auto change = m_zones.Follow(i, m_judged[n])) {
            AlarmRecord& a = changes.emplace_back();
            a.Time = seconds;
            a.msTime = ms;
            a.sensor = i + 1;
            a.axis = change->axis;
            a.zone = change->zone;
            a.value = change->zone == VibrationZone::None ? kNoValue : change->value;
            a.ackNeeded = AlarmNeedsAcknowledgement(a.kind, a.zone);
        }
    }
    emit zonesJudged(changes);
}

// The walk happens here; the three reads run on the bus worker and come back as one result.
// Every tick of an open port also looks at the line, reads or not.
void AcquisitionSession::PollTick() {
    if (m_link.PollWaiting()) {
        return; // a tick already waits behind the running one: this one is not queued twice
    }
    const auto request = m_cycle.NextRequest(m_addresses, m_bAddrValid, m_nBorrows == 0);
    if (m_acq.Port != PortState::Open) {
        return;
    }
    if (!request) {
        // Not a polling job: a look that waits must not make the next tick's reads be dropped.
        if (!m_bCheckingLine) {
            m_bCheckingLine = true;
            m_link.Run(
                this, [](BusTransport& bus) { return PollingCycle::CheckLine(bus); },
                [this](const LineCheck& line) {
                    m_bCheckingLine = false;
                    OnLineCheck(line);
                });
        }
        return;
    }
    BusLink* link = &m_link;
    m_link.RunPoll(
        this,
        [request = *request, link](BusTransport& bus) {
            return PollingCycle::ReadSensor(bus, request, [link](int ms) { link->Pause(ms); });
        },
        [this](const PollResult& result) {
            ++m_nCompletedPolls;
            m_cycle.Apply(result);
            emit readingsChanged();
            JudgeZones();
            OnLineCheck(result.line);
        });
}

void AcquisitionSession::RecordTick() {
    m_cycle.RecordTick();
}

// The line is gone: said once, the dead device let go at once (so the adapter can come back
// under its old name), and the same device tried again every 2 s.
void AcquisitionSession::OnLineCheck(const LineCheck& line) {
    if (!line.lost || m_acq.Port != PortState::Open) {
        return; // a tick that was on its way when the port was closed or already found lost
    }
    emit portEventLogged(LineLostText(m_line.target.device, line.reason));
    m_link.CancelPoll();
    m_link.Run([](BusTransport& bus) { bus.ClosePort(); });
    SetPortState(PortState::Reconnecting);
}

void AcquisitionSession::ReopenTick() {
    if (m_acq.Port != PortState::Reconnecting || m_bReopening) {
        return;
    }
    m_bReopening = true;
    RunOpen(m_reopenRun);
}

// Opens the line on the bus worker; `run` is the count of closes when the attempt began.
void AcquisitionSession::RunOpen(int run) {
    m_link.Run(
        this,
        [line = m_line](BusTransport& bus) {
            const PortOpenResult opened = bus.OpenPort(line.target);
            if (opened.ok) {
                bus.ConfigureLine(line.baud, line.parity);
            }
            return opened;
        },
        [this, run](const PortOpenResult& result) {
            if (run != m_reopenRun) {
                return; // closed meanwhile: the close behind it on the worker closes it again
            }
            if (m_acq.Port == PortState::Opening) {
                SetPortState(result.ok ? PortState::Open : PortState::Closed);
                if (!result.ok) {
                    emit portOpenFailed(PortOpenFailureText(result));
                }
                return;
            }
            m_bReopening = false;
            if (m_acq.Port != PortState::Reconnecting || !result.ok) {
                return; // not back yet
            }
            emit portEventLogged(LineBackText(m_line.target.device));
            SetPortState(PortState::Open);
        });
}

void AcquisitionSession::Open(const SessionLine& line) {
    m_line = line;
    // Nothing of the port can be used until the worker has opened it.
    SetPortState(PortState::Opening);
    RunOpen(m_reopenRun);
}

void AcquisitionSession::Close() {
    ++m_reopenRun;
    m_bReopening = false;
    m_link.CancelPoll();
    m_link.Run([](BusTransport& bus) { bus.ClosePort(); });
    SetPortState(PortState::Closed);
}

void AcquisitionSession::SetPortState(PortState state) {
    if (state == m_acq.Port) {
        return;
    }
    if (state == PortState::Open) {
        m_acq.SensorStates.Restart(); // nothing read before counts: sampling starts with the first answer
    } else if (m_acq.Port == PortState::Open) {
        // No sensor can be heard any more; a reply still on its way from the running poll is ignored.
        m_acq.SensorStates.MarkAllOffline();
    }
    m_acq.Port = state;
    if (state == PortState::Reconnecting) {
        m_reopen.start(kReopenPeriodMs);
    } else {
        m_reopen.stop();
    }
    emit portStateChanged(state);
    emit readingsChanged();
    JudgeZones();
}
